/*
 * Turns the text of one SELECT into a tree of query operators, in two phases. Parse walks the
 * clauses from left to right on the shared current Token; expressions move the lexer themselves,
 * so Token is read again after them. BuildAOTree then joins the FROM tables, places the WHERE
 * parts and adds grouping, row limit, result fields, HAVING and order. It uses up what Parse
 * stored: the select-list expressions pass to the tree, and condition parts that find no place
 * raise an error.
 */
#include "qr4/query/QR4SQLSelect.h"

#include <utility>

#include "qr4/components/QR4Query.h"
#include "qr4/expressions/QR4Expression.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/query/QR4AO.h"
#include "qr4/query/QR4AOGroupBy.h"
#include "qr4/query/QR4AOJoin.h"

namespace qr4 {

namespace {

constexpr const char* TokenExpected = "Token '%s' expected, but '%s' found at line %d, column %d";
constexpr const char* TableNameExpected = "Table name expected, but '%s' found at line %d, column %d";
constexpr const char* UnexpectedToken = "Unexpected token '%s' found at line %d, column %d";
constexpr const char* SortExpected = "Sort specification expected, but '%s' found at line %d, column %d";

}  // namespace

TQR4SQLSelect::TQR4SQLSelect(TQR4Lexer* Lexer, TQR4Query* Query) : TQR4SQLCursorCommand(Lexer, Query) {}

TQR4SQLSelect::~TQR4SQLSelect() {
    // The tree goes first: its operators read the statement's tables no more.
    RootAO.reset();
}

// Hands out borrowed pointers: the statement still owns both conditions, and an absent clause adds
// nothing.
void TQR4SQLSelect::CollectExpressions(std::vector<TQR4Expression*>& List) {
    TQR4SQLCursorCommand::CollectExpressions(List);
    if (SearchCondition) List.push_back(SearchCondition.get());
    if (HavingCondition) List.push_back(HavingCondition.get());
}

// ---- Grammar ----------------------------------------------------------------------------------

void TQR4SQLSelect::Parse() {
    if (!ReadCurrentToken()) RaiseQR4ErrorText(30155, "Blank SQL command");
    if (!IsReservedWord(Token, rwSELECT)) RaiseAtToken(30156, "SQL token expected, but '%s' found at line %d, column %d");
    ReadNextToken();
    if (IsReservedWord(Token, rwALL)) {
        ReadNextToken();
    } else if (IsReservedWord(Token, rwDISTINCT)) {
        Distinct = true;
        ReadNextToken();
    }
    // TOP 10, 5 gives TopRowCount 10 and FirstRowNo 5. Without the comma FirstRowNo stays -1, and
    // without TOP the count stays -1, which BuildAOTree takes as no limit; TOP 0 is passed on as a
    // limit.
    if (IsReservedWord(Token, rwTOP)) {
        const auto readInteger = [this](int32_t Code) {
            // Reads on first, so the caller must still stand on TOP or on the comma.
            ReadNextToken();
            if (Token.TokenType != tktInt) RaiseAtToken(Code, "Integer expected, but '%s' found at line %d, column %d");
            TQR4Variant value(bftUnknown);
            value.SetAsString(Token.Text);
            value.Cast(bftSignedInt32);
            return value.AsInteger();
        };
        TopRowCount = readInteger(30158);
        ReadNextToken();
        if (Token.TokenType == tktComma) {
            FirstRowNo = readInteger(30159);
            ReadNextToken();
        }
    }
    ParseSelectList();
    if (IsReservedWord(Token, rwINTO)) {
        IntoLine = Token.LineNum;
        IntoColumn = Token.ColumnNum;
        ExpectNextToken(TQR4TokenKinds::NameOrKeyword, 30165, TableNameExpected);
        // ParseTableName leaves its result in the statement's own TableName and DatabaseName. They
        // are cleared before, so that nothing older gets into the target, and again after the
        // copy, so that the INTO table does not stay behind as the statement's table.
        TableName.clear();
        DatabaseName.clear();
        IntoMemory = false;
        ParseTableName();
        IntoTable = TableName;
        IntoDatabase = DatabaseName;
        TableName.clear();
        DatabaseName.clear();
    }
    if (!IsReservedWord(Token, rwFROM))
        RaiseQR4ErrorText(30184, TokenExpected, {"FROM", Token.Text, Token.LineNum, Token.ColumnNum});
    ParseFrom();
    if (IsReservedWord(Token, rwINTO))
        RaiseQR4ErrorText(11337, "INTO clause should be before FROM, line %d, column %d", {Token.LineNum, Token.ColumnNum});
    if (IsReservedWord(Token, rwWHERE)) {
        // Kept before ParseCondition moves Token on, so that the error names the place of WHERE
        // and not the end of the condition.
        FWhereLine = Token.LineNum;
        FWhereColumn = Token.ColumnNum;
        SearchCondition = ParseCondition();
        // WHERE picks rows before they are grouped, so an aggregate has no value yet. HAVING has
        // no such check: an aggregate there turns grouping on in BuildAOTree.
        if (SearchCondition->IsAggregated())
            RaiseQR4ErrorText(12640, "Error - aggregate function not allowed in %s at line %d, column %d",
                              {"WHERE", FWhereLine, FWhereColumn});
    }
    if (IsReservedWord(Token, rwGROUP)) {
        if (!ReadNextToken() || !IsReservedWord(Token, rwBY))
            RaiseQR4ErrorText(30185, TokenExpected, {"BY", Token.Text, Token.LineNum, Token.ColumnNum});
        ReadNextToken();
        ParseFieldList(GroupByFields);
    }
    if (IsReservedWord(Token, rwHAVING)) {
        FHavingLine = Token.LineNum;
        FHavingColumn = Token.ColumnNum;
        HavingCondition = ParseCondition();
    }
    if (IsReservedWord(Token, rwORDER)) ParseOrderBy();
}

// Token stands on WHERE or HAVING at entry and on the first token after the condition at exit.
// Pseudonyms are replaced before the caller tests IsAggregated, so the test sees the final
// condition; with * the select list is empty and there is nothing to replace.
std::unique_ptr<TQR4Expression> TQR4SQLSelect::ParseCondition() {
    std::unique_ptr<TQR4Expression> condition = NewExpression();
    ReadNextToken();
    condition->ParseForBooleanExpression(LLex);
    ReadCurrentToken();
    if (!AllFields) condition->ReplacePseudonyms(SelectList);
    return condition;
}

void TQR4SQLSelect::ParseSelectList() {
    // The star arrives as a tktString token and must stand alone: no comma is read after it, so
    // SELECT *, a fails in Parse where FROM is expected.
    if (Token.TokenType == tktString && Token.Text == "*") {
        AllFields = true;
        ReadNextToken();
        return;
    }
    for (;;) {
        ParseSelectItem();
        if (Token.TokenType != tktComma) return;
        ReadNextToken();
    }
}

void TQR4SQLSelect::ParseSelectItem() {
    TQR4SelectListItem item;
    // table.* is no expression: it names every field of one table.
    const TSQLCommand& command = LLex->CurrentCommand();
    // Looks two tokens ahead without moving the lexer. In SELECT t.* FROM x, counted from 0, no is
    // 1, 3 is below the 6 tokens, and tokens 2 and 3 are the dot and the star. The bound keeps a
    // short command from being read past its end.
    const int32_t no = LLex->GetCurrentTokenNo();
    if (TokenIsOf(Token, TQR4TokenKinds::NameOrKeyword) && no + 2 < command.NumTokens &&
        command.Tokens[static_cast<size_t>(no + 1)].TokenType == tktDot &&
        command.Tokens[static_cast<size_t>(no + 2)].Text == "*" &&
        command.Tokens[static_cast<size_t>(no + 2)].TokenType == tktString) {
        item.TableName = Token.Text;
        item.FieldName = "*";
        item.AllFields = true;
        ReadNextToken();
        ReadNextToken();
        ReadNextToken();
    } else {
        std::unique_ptr<TQR4Expression> expression = NewExpression();
        expression->ParseForValueExpression(LLex);
        ReadCurrentToken();
        if (expression->IsEmpty()) RaiseAtToken(30160, "Expression expected, but '%s' found at line %d, column %d");
        // A plain field keeps only its names, and the expression is freed here. For anything else
        // ValueExpr is a bare pointer to an expression that FSelectExprs owns until BuildAOTree.
        if (expression->IsField()) {
            expression->GetFieldInfo(item.TableName, item.FieldName);
        } else {
            item.IsExpression = true;
            item.ValueExpr = expression.get();
            FSelectExprs.push_back(std::move(expression));
        }
    }
    if (IsReservedWord(Token, rwAS)) {
        ExpectNextToken(TQR4TokenKinds::Name, 30162, "Field pseudonym expected, but '%s' found at line %d, column %d");
        item.Pseudonym = Token.Text;
        ReadNextToken();
    } else if (TokenIsOf(Token, TQR4TokenKinds::Name)) {
        item.Pseudonym = Token.Text;
        ReadNextToken();
    }
    SelectList.push_back(std::move(item));
}

void TQR4SQLSelect::ParseFrom() {
    bool first = true;
    for (;;) {
        // Steps over FROM on the first pass and over the comma later. The error codes tell a
        // problem at the first table (30180, 30183) from one behind a comma (30181, 30182).
        ReadNextToken();
        if (!TokenIsOf(Token, TQR4TokenKinds::NameOrKeyword) && Token.TokenType != tktLeftParenthesis)
            RaiseAtToken(first ? 30180 : 30181, TableNameExpected);
        auto reference = std::make_unique<TQR4TableReference>();
        if (!ParseTableReference(*this, *reference)) RaiseAtToken(first ? 30183 : 30182, TableNameExpected);
        FromTables.push_back(std::move(reference));
        ReadCurrentToken();
        if (Token.TokenType != tktComma) return;
        first = false;
    }
}

void TQR4SQLSelect::ParseOrderBy() {
    if (!ReadNextToken() || !IsReservedWord(Token, rwBY))
        RaiseQR4ErrorText(30188, TokenExpected, {"BY", Token.Text, Token.LineNum, Token.ColumnNum});
    ReadNextToken();
    if (IsReservedWord(Token, rwINDEX)) {
        ExpectNextToken(TQR4TokenKinds::Name, 11244, UnexpectedToken);
        OrderByIndex = Token.Text;
        ReadNextToken();
        return;
    }
    if (Token.TokenType == tktNone) RaiseAtToken(30191, SortExpected);
    for (;;) {
        ParseSortSpecification();
        if (Token.TokenType != tktComma) return;
        if (!ReadNextToken()) RaiseAtToken(30190, SortExpected);
        if (!TokenIsOf(Token, TQR4TokenKinds::NameOrKeyword) && Token.TokenType != tktInt)
            RaiseAtToken(30189, UnexpectedToken);
    }
}

void TQR4SQLSelect::ParseSortSpecification() {
    TQR4SortSpecification sortItem;
    if (Token.TokenType == tktInt) {
        // A position; 0 and below stay numbers, so that they raise as positions.
        TQR4Variant value(bftUnknown);
        value.SetAsString(Token.Text);
        value.Cast(bftSignedInt32);
        sortItem.ColumnNumber = value.AsInteger();
    } else if (TokenIsOf(Token, TQR4TokenKinds::NameOrKeyword)) {
        CheckKeyColumnName(Token.Text, Token.LineNum, Token.ColumnNum);
        sortItem.ColumnName = Token.Text;
        sortItem.ColumnNumber = 0;
        TToken next;
        // In ORDER BY t.a the first word is stored as the column until the dot shows up; then t
        // moves to TableName and a takes its place. Both words pass CheckKeyColumnName.
        if (LLex->LookNextToken(next) && next.TokenType == tktDot) {
            ReadNextToken();
            ExpectNextToken(TQR4TokenKinds::NameOrKeyword, 30186, UnexpectedToken);
            sortItem.TableName = sortItem.ColumnName;
            CheckKeyColumnName(Token.Text, Token.LineNum, Token.ColumnNum);
            sortItem.ColumnName = Token.Text;
        }
    } else {
        RaiseAtToken(30187, "Field name expected, but '%s' found at line %d, column %d");
    }
    ReadNextToken();
    if (IsReservedWord(Token, rwASC) || IsReservedWord(Token, rwDESC)) {
        sortItem.Descending = IsReservedWord(Token, rwDESC);
        ReadNextToken();
    }
    if (IsReservedWord(Token, rwNOCASE)) {
        sortItem.CaseInsensitive = true;
        ReadNextToken();
    }
    OrderBySpecs.push_back(std::move(sortItem));
}

// ---- The operator tree ------------------------------------------------------------------------

std::unique_ptr<TQR4AO> TQR4SQLSelect::BuildAOTree(TQR4Query* Query) {
    ResultDataset = Query;
    std::unique_ptr<TQR4AO> source = BuildReferenceAO(*this, *FromTables[0], Query);
    // FROM a, b, c becomes ((a, b), c). ExtractJoinConditions looks in WHERE for pairs that link
    // the tree so far with the next table: a.id = b.id makes the first join inner, while a table
    // without a pair is joined as a cross product.
    for (size_t i = 1; i < FromTables.size(); ++i) {
        std::unique_ptr<TQR4AO> right = BuildReferenceAO(*this, *FromTables[i], Query);
        TQR4Fields fields1, fields2;
        int32_t pairs = 0;
        if (SearchCondition) pairs = SearchCondition->ExtractJoinConditions(source.get(), right.get(), fields1, fields2);
        source = NewJoinAO(std::move(source), std::move(right), pairs > 0 ? ajtInner : ajtCross, false, fields1,
                           fields2, nullptr);
    }
    // Grouping is needed for GROUP BY, for an aggregate in the select list or for one in HAVING.
    // SELECT COUNT(*) FROM t therefore groups without GROUP BY, while HAVING a > 1 with none of
    // these raises 12639.
    bool grouping = GroupByFields.ItemCount() > 0;
    if (!AllFields)
        for (const TQR4SelectListItem& item : SelectList)
            grouping = grouping || (item.IsExpression && item.ValueExpr->IsAggregated());
    if (HavingCondition && HavingCondition->IsAggregated()) grouping = true;
    if (HavingCondition && !grouping)
        RaiseQR4ErrorText(12639, "Error - HAVING clause requires GROUP BY or an aggregate at line %d, column %d",
                          {FHavingLine, FHavingColumn});
    // Applied below the grouping operator, so that rows are dropped before they are counted or
    // summed.
    if (SearchCondition) SearchCondition->ApplyFilterParts(source.get(), false);
    if (grouping) source = NewGroupByAO(std::move(source), GroupByFields);
    if (TopRowCount >= 0) source->SetTopRowCount(FirstRowNo, TopRowCount);
    // From here the tree owns the select-list expressions.
    for (std::unique_ptr<TQR4Expression>& expression : FSelectExprs) expression.release();  // NOLINT
    FSelectExprs.clear();
    source->SetResultFields(SelectList, Distinct);
    if (grouping && HavingCondition) {
        HavingCondition->ApplyFilterParts(source.get(), true);
        if (!HavingCondition->IsEmpty()) {
            HavingCondition->CheckInvalidFieldNames();
            RaiseQR4ErrorText(12428, "Search condition is not applicable");
        }
    }
    if (!OrderBySpecs.empty() || !OrderByIndex.empty()) {
        // Only a bare table passes; with a join or a grouping operator on top there is no single
        // table whose index could give the order.
        if (!OrderByIndex.empty() && !source->IsAOTable())
            RaiseQR4ErrorText(12643, "Error - ORDER BY INDEX '%s' needs a single table in FROM", {OrderByIndex});
        source->SetOrderBy(OrderBySpecs, OrderByIndex);
    }
    if (SearchCondition) {
        // Second pass, now against the finished tree, for WHERE parts the first pass did not
        // place. Whatever is still left would be a condition silently ignored, so it raises.
        SearchCondition->ApplyFilterParts(source.get(), false);
        if (!SearchCondition->IsEmpty()) {
            SearchCondition->CheckInvalidFieldNames();
            RaiseQR4ErrorText(30144, "Search condition is not applicable");
        }
    }
    return source;
}

}  // namespace qr4
