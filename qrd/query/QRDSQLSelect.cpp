// The SELECT statement: its grammar, its table references and joins, and the operator
// tree built from them.

#include "qrd/query/QRDSQLSelect.h"

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/text/Unicode.h"
#include "qrd/components/QRDTable.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/query/QRDAOGroupBy.h"
#include "qrd/query/QRDAOJoin.h"
#include "qrd/query/QRDAOTable.h"
#include "qrd/query/QRDQueryMessages.h"
#include "qrd/query/QRDQueryNesting.h"

namespace qrd {

namespace {

// Parses SELECT and GET TABLES and builds the operator tree that runs them. The constructor starts
// the parse, which fills the select list, table references, conditions and grouping fields; a
// sub-query in FROM is kept as text. BuildAOTree later copies the statement and builds from the
// copy: leaves and joins first, then WHERE filters, grouping, row limit, result fields and HAVING.
// The filter steps take out of a condition the parts they can place, and whatever remains at the
// end is an error. Building therefore uses up its conditions, and running it on the parsed
// statement itself would spoil the next run.
constexpr int32_t MaxTableReferences = 64;

// Null in gives null out, so optional conditions can be copied without a test. The copy still
// names the source's statement; TQRDSQLSelect::Assign corrects that through NameOwner.
std::unique_ptr<TQRDExpression> CopyExpression(const TQRDExpression* Source) {
    if (Source == nullptr) return nullptr;
    auto copy = std::make_unique<TQRDExpression>(Source->Session(), Source->LocalParams(), nullptr, Source->SQLCommand());
    copy->Assign(Source, true);
    return copy;
}

// The lexer reads a doubled delimiter as one character of the content, so doubling it again
// restores the source form: it's becomes it''s.
std::u16string Doubled(std::u16string_view Text, char16_t Delimiter) {
    std::u16string result;
    for (char16_t ch : Text) {
        result += ch;
        if (ch == Delimiter) result += ch;
    }
    return result;
}

// Every expression of a copied statement names the copy as its statement, not the
// source, which may be freed first.
void NameOwner(TQRDExpression* Expression, TQRDSQLCommandBase* Owner) {
    if (Expression != nullptr) Expression->SetSQLCommand(Owner);
}

void NameOwner(TQRDTableReference* Reference, TQRDSQLCommandBase* Owner) {
    // Ends the recursion: a plain table or sub-query has no left or right side.
    if (Reference == nullptr) return;
    NameOwner(Reference->SearchCondition.get(), Owner);
    NameOwner(Reference->LeftTable.get(), Owner);
    NameOwner(Reference->RightTable.get(), Owner);
}

}  // namespace

// A token's Text lacks its delimiters, so they are put back for the text to be read again as the
// same kind of token. The name a]b in brackets becomes [a]]b]. A parameter is written in its
// quoted form, so a name with a space in it stays one token.
std::u16string TokenSourceText(const TToken& Token) {
    switch (Token.TokenType) {
        case tktQuotedString: return u"'" + Doubled(Token.Text, u'\'') + u"'";
        case tktBracketedString: return u"[" + Doubled(Token.Text, u']') + u"]";
        case tktBackQuotedString: return u"`" + Doubled(Token.Text, u'`') + u"`";
        case tktParameter: return u":'" + Doubled(Token.Text, u'\'') + u"'";
        default: return Token.Text;
    }
}

// ---- Table references ------------------------------------------------------------------------

TQRDTableReference::~TQRDTableReference() = default;

// Turns this node into a join in place: its present content moves into a new left node, and the
// caller's reference keeps pointing at the root. For a JOIN b ON x JOIN c ON y, the first call
// makes the root (a, b) and the second makes it ((a, b), c).
void TQRDTableReference::MakeJoin(std::unique_ptr<TQRDTableReference> RightNode, TQRDJoinType JType, bool IsNatural,
                                  std::unique_ptr<TQRDWideStringList> Fields,
                                  std::unique_ptr<TQRDExpression> OnCondition) {
    auto left = std::make_unique<TQRDTableReference>();
    left->TableType = TableType;
    left->SessionName = SessionName;
    left->DatabaseName = DatabaseName;
    left->TableName = TableName;
    left->SubQuerySQL = SubQuerySQL;
    // The owned parts are moved, not copied, and this has to happen before the root's members are
    // given their new values below. The earlier join's children, USING list and ON condition thus
    // travel down with it.
    left->Params = std::move(Params);
    left->Pseudonym = Pseudonym;
    left->InMemory = InMemory;
    left->NaturalJoin = NaturalJoin;
    left->JoinType = JoinType;
    left->LeftTable = std::move(LeftTable);
    left->RightTable = std::move(RightTable);
    left->UsingFields = std::move(UsingFields);
    left->SearchCondition = std::move(SearchCondition);
    left->SystemTable = SystemTable;
    left->OnLine = OnLine;
    left->OnColumn = OnColumn;
    LeftTable = std::move(left);
    RightTable = std::move(RightNode);
    // The root's table name and pseudonym are not cleared. BuildJoin reads them when one side of a
    // USING join is itself a join: in a JOIN b ON x JOIN c USING (id), the left side goes by the
    // name of a.
    TableType = attJoinedTable;
    JoinType = JType;
    NaturalJoin = IsNatural;
    UsingFields = std::move(Fields);
    SearchCondition = std::move(OnCondition);
}

// Makes a deep copy of the whole subtree and replaces whatever this node held, so source and copy
// can be changed or freed independently.
void TQRDTableReference::Assign(const TQRDTableReference* Source) {
    if (Source == nullptr) RaiseQRDError(12189, query_msg::NilPointer);
    TableType = Source->TableType;
    SessionName = Source->SessionName;
    DatabaseName = Source->DatabaseName;
    TableName = Source->TableName;
    SubQuerySQL = Source->SubQuerySQL;
    Params.reset();
    if (Source->Params != nullptr) {
        Params = std::make_unique<platform::TParams>();
        Params->Assign(*Source->Params);
    }
    Pseudonym = Source->Pseudonym;
    InMemory = Source->InMemory;
    NaturalJoin = Source->NaturalJoin;
    JoinType = Source->JoinType;
    LeftTable.reset();
    RightTable.reset();
    if (Source->LeftTable != nullptr) {
        LeftTable = std::make_unique<TQRDTableReference>();
        LeftTable->Assign(Source->LeftTable.get());
    }
    if (Source->RightTable != nullptr) {
        RightTable = std::make_unique<TQRDTableReference>();
        RightTable->Assign(Source->RightTable.get());
    }
    UsingFields.reset();
    if (Source->UsingFields != nullptr) {
        UsingFields = std::make_unique<TQRDWideStringList>(0, 100, 10);
        UsingFields->Assign(Source->UsingFields.get());
    }
    // The copied condition still belongs to the source's statement until the statement's Assign
    // renames the owners.
    SearchCondition = CopyExpression(Source->SearchCondition.get());
    SystemTable = Source->SystemTable;
    OnLine = Source->OnLine;
    OnColumn = Source->OnColumn;
}

void TQRDTableReference::UpdateExpressionParams(TQRDStoredFunctionBase* StoredFunction, TQRDBaseSession* Session,
                                                TQRDSQLParams* Params) {
    // Goes down both sides before this node's own ON condition. The text of a sub-query is not
    // touched, as its parameters travel separately in Params.
    if (LeftTable != nullptr) LeftTable->UpdateExpressionParams(StoredFunction, Session, Params);
    if (RightTable != nullptr) RightTable->UpdateExpressionParams(StoredFunction, Session, Params);
    if (SearchCondition != nullptr) SearchCondition->UpdateExpressionParams(StoredFunction, Session, Params);
}

void TQRDTableReference::CollectParamNodes(std::vector<TQRDExprNode*>& Nodes) {
    if (LeftTable != nullptr) LeftTable->CollectParamNodes(Nodes);
    if (RightTable != nullptr) RightTable->CollectParamNodes(Nodes);
    if (SearchCondition != nullptr) SearchCondition->ExtractAllParameterNodes(Nodes);
}

// ---- The statement -------------------------------------------------------------------------------

TQRDSQLSelect::TQRDSQLSelect(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                             TQRDStoredFunctionBase* aStoredFunction, bool DoNotParseOrderBy, bool aSubQuery)
    : TQRDSQLCursorCommand(Lexer, aDatabaseParams, aStoredFunction), FDoNotParseOrderBy(DoNotParseOrderBy || aSubQuery) {
    // These members are set before StartParse because parsing runs inside this constructor and
    // reads them. A sub-query also leaves ORDER BY unparsed. CreateCopy and BuildAOTree pass a
    // null lexer and fill the object through Assign instead.
    FSubQuery = aSubQuery;
    SelectList.CaseInsensitive = FDatabaseParams.CaseInsensitive;
    GroupByFields.CaseInsensitive = FDatabaseParams.CaseInsensitive;
    StartParse();
}

TQRDSQLSelect::~TQRDSQLSelect() {
    // The expressions point back at this statement, so they are released here explicitly, ahead of
    // the table references, and not in whatever order the members are declared.
    SearchCondition.reset();
    GroupByFields.Clear();
    HavingCondition.reset();
    SelectList.Clear();
    FromTables.clear();
}

std::unique_ptr<TQRDSQLCommand> TQRDSQLSelect::CreateCopy() const {
    // An empty shell with the same settings. Both flags are given as false because Assign copies
    // the real values over them.
    return std::make_unique<TQRDSQLSelect>(nullptr, FDatabaseParams, LStoredFunction, false, false);
}

void TQRDSQLSelect::Assign(const TQRDSQLCommand* Source) {
    TQRDSQLCursorCommand::Assign(Source);
    if (Source == nullptr) return;
    // The cast is unchecked: Source has to be a TQRDSQLSelect.
    const auto& source = static_cast<const TQRDSQLSelect&>(*Source);
    Distinct = source.Distinct;
    TopRowCount = source.TopRowCount;
    FirstRowNo = source.FirstRowNo;
    AllFields = source.AllFields;
    // The flag is set before the items arrive, and it comes from this statement's settings, not
    // from the source's list.
    SelectList.CaseInsensitive = FDatabaseParams.CaseInsensitive;
    SelectList.Assign(&source.SelectList);
    FromTables.clear();
    for (const auto& reference : source.FromTables) {
        auto copy = std::make_unique<TQRDTableReference>();
        copy->Assign(reference.get());
        FromTables.push_back(std::move(copy));
    }
    SearchCondition = CopyExpression(source.SearchCondition.get());
    HavingCondition = CopyExpression(source.HavingCondition.get());
    GroupByFields.CaseInsensitive = FDatabaseParams.CaseInsensitive;
    GroupByFields.Assign(&source.GroupByFields);
    FDoNotParseOrderBy = source.FDoNotParseOrderBy;
    FSubQuery = source.FSubQuery;
    IntoLine = source.IntoLine;
    IntoColumn = source.IntoColumn;
    FWhereLine = source.FWhereLine;
    FWhereColumn = source.FWhereColumn;
    FHavingLine = source.FHavingLine;
    FHavingColumn = source.FHavingColumn;
    // Comes last, once all expressions have been copied, and has to reach each place that holds
    // one: the select list, grouping fields, WHERE, HAVING and the ON conditions inside the joins.
    // An expression missed here would keep pointing at the source statement. A new expression
    // member needs a line here too.
    for (TQRDSelectListItem& item : SelectList.Items()) NameOwner(item.ValueExpr, this);
    for (TQRDSelectListItem& item : GroupByFields.Items()) NameOwner(item.ValueExpr, this);
    NameOwner(SearchCondition.get(), this);
    NameOwner(HavingCondition.get(), this);
    for (auto& reference : FromTables) NameOwner(reference.get(), this);
}

void TQRDSQLSelect::UpdateExpressionParams() {
    TQRDBaseSession* session = FDatabaseParams.Session;
    // Plain field items have no ValueExpr; those with a computed value do, hence the null test.
    for (TQRDSelectListItem& item : SelectList.Items())
        if (item.ValueExpr != nullptr) item.ValueExpr->UpdateExpressionParams(LStoredFunction, session, LParams);
    if (SearchCondition != nullptr) SearchCondition->UpdateExpressionParams(LStoredFunction, session, LParams);
    if (HavingCondition != nullptr) HavingCondition->UpdateExpressionParams(LStoredFunction, session, LParams);
    for (auto& reference : FromTables) reference->UpdateExpressionParams(LStoredFunction, session, LParams);
    GroupByFields.UpdateExpressionParams(LStoredFunction, session, LParams);
}

// The nodes are not collected in text order: parameters in ON conditions follow those in WHERE and
// HAVING, although they are written earlier.
void TQRDSQLSelect::CollectParamNodes(std::vector<TQRDExprNode*>& Nodes) {
    for (TQRDSelectListItem& item : SelectList.Items())
        if (item.ValueExpr != nullptr) item.ValueExpr->ExtractAllParameterNodes(Nodes);
    if (SearchCondition != nullptr) SearchCondition->ExtractAllParameterNodes(Nodes);
    if (HavingCondition != nullptr) HavingCondition->ExtractAllParameterNodes(Nodes);
    for (auto& reference : FromTables) reference->CollectParamNodes(Nodes);
}

// ---- Grammar -------------------------------------------------------------------------------------

int32_t TQRDSQLSelect::ReadTopNumber(int32_t Code) {
    // Moves to the next token itself, so the caller stands on the word before the number. Code is
    // the caller's error for a token that is not an integer; the end of the text has its own,
    // 30161.
    if (!GetNextToken() || Token.TokenType != tktInt) {
        if (Token.TokenType == tktNone) RaiseQRDError(30161, query_msg::UnexpectedEnd, {Token.LineNum, Token.ColumnNum});
        RaiseAtToken(Code, query_msg::IntegerExpected);
    }
    int64_t value = 0;
    try {
        value = std::stoll(platform::WideToUtf8(Token.Text));
    } catch (...) {
        // Digits that do not fit Int64 make stoll throw. The largest Int64 stands in for them, so
        // they fail the Int32 test below in the same way as 3000000000 does.
        value = std::numeric_limits<int64_t>::max();
    }
    if (value > std::numeric_limits<int32_t>::max()) {
        // The range-checked conversion raises its own error for a count past Int32.
        TQRDVariant count;
        count.SetAsInt64(value);
        count.Cast(bftSignedInt32);
    }
    return static_cast<int32_t>(value);
}

void TQRDSQLSelect::ParseGetTables() {
    // GET TABLES is turned into the equivalent of SELECT * FROM TABLES with one sort column, so
    // that the rest of the class needs no special case for it.
    if (!GetNextToken() || !IsReservedWord(Token, rwTABLES)) {
        if (Token.TokenType == tktNone) RaiseQRDError(30161, query_msg::UnexpectedEnd, {Token.LineNum, Token.ColumnNum});
        RaiseExpected(11978, u"TABLES");
    }
    AllFields = true;
    auto reference = std::make_unique<TQRDTableReference>();
    reference->TableName = u"TABLES";
    // Marks the name as a system table, which also keeps BuildReference from looking for it among
    // the kept sources.
    reference->SystemTable = true;
    reference->InMemory = GetInMemory();
    reference->DatabaseName = GetDatabaseName();
    reference->SessionName = GetSessionName();
    FromTables.push_back(std::move(reference));
    TQRDSortSpecification sortItem;
    // Column 1 is the default order; GET TABLES 2 sorts by column number 2 instead.
    sortItem.ColumnNumber = 1;
    if (GetNextToken()) {
        if (Token.TokenType == tktInt) sortItem.ColumnNumber = std::stoi(platform::WideToUtf8(Token.Text));
        GetNextToken();
    }
    OrderBySpecs.push_back(sortItem);
}

void TQRDSQLSelect::ParseSelectList() {
    // The test is on the token's text, so the quoted kinds must be excluded: '*' is a string and
    // [*] is a name, and neither selects all fields.
    if (Token.TokenType != tktNone && Token.Text == u"*" && Token.TokenType != tktQuotedString &&
        Token.TokenType != tktBracketedString && Token.TokenType != tktBackQuotedString) {
        AllFields = true;
        GetNextToken();
        return;
    }
    for (;;) {
        // Parsing the expression moves Token on. The first token is kept so that the error for an
        // empty expression can name the place where one was expected.
        const TToken start = Token;
        std::unique_ptr<TQRDExpression> expression = NewExpression();
        // At the end of the text nothing is parsed, the expression stays empty and the check below
        // raises 30160.
        if (Token.TokenType != tktNone) expression->ParseForValueExpression(LLex);
        // The expression parser works on the lexer directly, so Token is out of date until it is
        // read again. The same call follows the parsing of ON, WHERE and HAVING.
        GetCurrentToken();
        if (expression->IsEmpty()) RaiseQRDError(30160, query_msg::ExpressionExpected, {start.Text, start.LineNum, start.ColumnNum});
        TQRDSelectListItem item;
        if (IsReservedWord(Token, rwAS)) {
            ExpectNextToken(NameOrKeywordKinds, 30162, query_msg::PseudonymExpected);
            item.Pseudonym = Token.Text;
            GetNextToken();
        } else if (IsNameOrKeywordToken(Token) && !IsReservedWord(Token, rwFROM) && !IsReservedWord(Token, rwINTO)) {
            // An alias without AS may even be a keyword, but FROM and INTO are excluded because
            // they end the list. SELECT a total FROM t names the column total, while SELECT a FROM
            // t gives it no alias.
            item.Pseudonym = Token.Text;
            GetNextToken();
        }
        // A bare column is kept as names and its expression object is dropped. For t.* the table
        // name is t, the field name is * and the item stands for all fields of that table.
        if (expression->IsField()) {
            expression->GetFieldInfo(item.TableName, item.FieldName);
            item.AllFields = item.FieldName == u"*";
        } else {
            item.IsExpression = true;
            // From here on the list item holds the raw pointer; the unique_ptr must let go of it
            // or the expression would be freed at the end of this round.
            item.ValueExpr = expression.release();
        }
        SelectList.Append(item);
        if (Token.TokenType != tktComma) break;
        GetNextToken();
    }
}

std::u16string TQRDSQLSelect::ReadSubQueryText() {
    // At "(", with SELECT next. The sub-queries nested in its text count now, with the
    // levels already open on this thread, so that text nested too deeply is refused
    // before any of it is parsed.
    const auto checkLevel = [this](int32_t Level) {
        if (Level > QRDMaxNestedSubQueries)
            RaiseQRDErrorText(12534, u"Expression is nested too deeply (more than %d levels) at line %d, column %d",
                              {QRDMaxNestedSubQueries, Token.LineNum, Token.ColumnNum});
    };
    // This sub-query counts as a level itself. With 2 levels open on the thread it is level 3, and
    // one SELECT in parentheses inside its text is checked as level 4.
    const int32_t outer = OpenSubQueryLevels() + 1;
    checkLevel(outer);
    // Per open "(" inside the text: whether it opened a sub-query.
    std::vector<bool> opened;
    // Counts the sub-queries open at this point, not all those seen: it falls again at each
    // closing parenthesis, so sub-queries standing side by side do not add up.
    int32_t subQueries = 0;
    GetNextToken();
    std::u16string text = Token.Text;
    // The parenthesis in front of SELECT is already counted, and it has no entry in opened.
    int32_t depth = 1;
    if (!GetNextToken()) RaiseQRDError(11656, query_msg::SubQueryInvalid, {text});
    for (;;) {
        if (Token.TokenType == tktLeftParenthesis) {
            ++depth;
            TToken next;
            LLex->LookNextToken(next);
            const bool select = IsReservedWord(next, rwSELECT);
            if (select) checkLevel(outer + ++subQueries);
            opened.push_back(select);
        }
        // The depth test leaves out the parenthesis that ends this sub-query, since it was never
        // pushed.
        if (Token.TokenType == tktRightParenthesis && depth > 1 && !opened.empty()) {
            if (opened.back()) --subQueries;
            opened.pop_back();
        }
        // The depth falls only on a right parenthesis, because of the order of the tests. In
        // (SELECT a FROM (SELECT b FROM t) x) the inner one takes it from 2 to 1 and is added to
        // the text. The last takes it to 0, is left out, and Token moves past it.
        if (Token.TokenType == tktRightParenthesis && --depth == 0) {
            GetNextToken();
            return text;
        }
        // Tokens are joined by one space and quoted again. Line breaks and comments of the source
        // are gone, so positions in this text differ from those in the script.
        text += u' ';
        text += TokenSourceText(Token);
        if (!GetNextToken()) RaiseQRDError(11657, query_msg::MissingParenthesis, {Token.LineNum, Token.ColumnNum});
    }
}

std::unique_ptr<TQRDTableReference> TQRDSQLSelect::ParseTableReference() {
    auto reference = std::make_unique<TQRDTableReference>();
    const auto countReference = [this] {
        // FTableReferences is a member, so the limit covers the whole statement and not one FROM
        // item: the 64th reference passes and the 65th raises 12634. Tables and sub-queries count;
        // join nodes and plain parentheses do not.
        if (++FTableReferences > MaxTableReferences)
            RaiseQRDErrorText(12634, query_msg::TextTooComplex,
                              {MaxTableReferences, u"table references", Token.LineNum, Token.ColumnNum});
    };
    if (Token.TokenType != tktNone && IsNameOrKeywordToken(Token)) {
        countReference();
        // MEMORY in front of a name chooses the in-memory database, so MEMORY t is table t there.
        // A name must follow.
        if (IsReservedWord(Token, rwMEMORY)) {
            reference->InMemory = true;
            reference->DatabaseName = "MEMORY";
            ExpectNextToken(NameOrKeywordKinds, 30230, query_msg::TableNameExpected);
        } else {
            reference->InMemory = GetInMemory();
            reference->DatabaseName = GetDatabaseName();
        }
        reference->TableName = Token.Text;
        GetNextToken();
        if (Token.TokenType == tktDot) {
            ExpectNextToken(NameOrKeywordKinds, 30230, query_msg::TableNameExpected);
            // In db.t the first name was stored as the table before the dot was seen, so it now
            // becomes the database and the name after the dot becomes the table.
            reference->DatabaseName = platform::WideToUtf8(reference->TableName);
            reference->TableName = Token.Text;
            GetNextToken();
        }
        if (IsReservedWord(Token, rwAS)) {
            ExpectNextToken(NameKinds, 30177, query_msg::PseudonymExpected);
            reference->Pseudonym = Token.Text;
            GetNextToken();
        } else if (IsNameToken(Token)) {
            reference->Pseudonym = Token.Text;
            GetNextToken();
        }
        reference->SessionName = GetSessionName();
        CheckDatabaseReachable(FDatabaseParams, reference->DatabaseName, reference->InMemory);
    } else if (Token.TokenType == tktLeftParenthesis) {
        TToken next;
        // Looks ahead without moving Token, because ReadSubQueryText expects to start on the left
        // parenthesis.
        LLex->LookNextToken(next);
        if (IsReservedWord(next, rwSELECT)) {
            countReference();
            reference->TableType = attSubQuery;
            reference->DatabaseName = GetDatabaseName();
            reference->SessionName = GetSessionName();
            reference->InMemory = GetInMemory();
            if (FDatabaseParams.Params != nullptr && FDatabaseParams.Params->Count() > 0) {
                // The reference gets its own copy of the parameters as they are now.
                // BuildReference prefers the values current at execution when the statement has
                // them.
                reference->Params = std::make_unique<platform::TParams>();
                reference->Params->Assign(*FDatabaseParams.Params);
            }
            reference->SubQuerySQL = ReadSubQueryText();
            if (IsReservedWord(Token, rwAS)) {
                ExpectNextToken(NameKinds, 11659, query_msg::PseudonymExpected);
                reference->Pseudonym = Token.Text;
                GetNextToken();
            } else if (IsNameToken(Token)) {
                reference->Pseudonym = Token.Text;
                GetNextToken();
            }
        } else {
            // Each plain parenthesis is one more recursive call, and the guard limits how deep
            // that may go while it lives.
            TQRDParseNestingGuard guard(Token.LineNum, Token.ColumnNum);
            GetNextToken();
            std::unique_ptr<TQRDTableReference> inner = ParseTableReference();
            if (inner == nullptr) RaiseAtToken(30179, query_msg::FieldNameExpected);
            if (Token.TokenType == tktRightParenthesis) GetNextToken();
            // Parentheses add no node of their own: the inner reference takes the place of the
            // outer one, and joins written after the closing parenthesis are attached to it below.
            reference = std::move(inner);
        }
    } else {
        return nullptr;
    }
    // Joins that follow are read here for a table, a sub-query and a parenthesised reference
    // alike, so the returned node may already be a join.
    ParseJoinChain(*reference);
    return reference;
}

void TQRDSQLSelect::ParseJoinChain(TQRDTableReference& Reference) {
    bool joinWordRead = false;
    // A token that is not a reserved word, such as a comma or a right parenthesis, ends the chain
    // and is left for the caller.
    while (Token.TokenType == tktReservedWord) {
        bool natural = false;
        bool innerRead = false;
        bool any = false;
        // A plain JOIN with no word in front of it is an inner join.
        TQRDJoinType type = ajtInner;
        const auto nextKeyword = [this](int32_t Code) {
            ExpectNextToken({tktReservedWord}, Code, query_msg::UnexpectedToken);
        };
        if (IsReservedWord(Token, rwCROSS)) {
            type = ajtCross;
            any = true;
            nextKeyword(30168);
        } else {
            // NATURAL can be combined with INNER, LEFT, RIGHT or FULL, but not with CROSS. NATURAL
            // LEFT OUTER JOIN sets natural, then the left outer type, steps over OUTER and arrives
            // at JOIN.
            if (IsReservedWord(Token, rwNATURAL)) {
                natural = true;
                any = true;
                nextKeyword(30169);
            }
            if (IsReservedWord(Token, rwINNER)) {
                innerRead = true;
                any = true;
                nextKeyword(30170);
            } else if (IsReservedWord(Token, rwLEFT)) {
                type = ajtLeftOuter;
                any = true;
                nextKeyword(30171);
            } else if (IsReservedWord(Token, rwRIGHT)) {
                type = ajtRightOuter;
                any = true;
                nextKeyword(30172);
            } else if (IsReservedWord(Token, rwFULL)) {
                type = ajtFullOuter;
                any = true;
                nextKeyword(30173);
            }
            if (!innerRead && IsReservedWord(Token, rwOUTER) && (any || joinWordRead)) nextKeyword(30174);
        }
        if (any) joinWordRead = true;
        if (!IsReservedWord(Token, rwJOIN)) {
            // Once a join word has been read, JOIN must follow. Without one, the reserved word is
            // something like WHERE or ON and belongs to the caller.
            if (any) RaiseExpected(30175, u"JOIN");
            return;
        }
        if (!GetNextToken()) RaiseQRDError(30161, query_msg::UnexpectedEnd, {Token.LineNum, Token.ColumnNum});
        // This call reads a join chain of its own, so the place of ON decides the shape. In a JOIN
        // b ON x JOIN c ON y the inner chain stops at the first ON, giving ((a, b), c). In a JOIN
        // b JOIN c ON y ON x it takes c as well, giving (a, (b, c)).
        std::unique_ptr<TQRDTableReference> right = ParseTableReference();
        if (right == nullptr) RaiseAtToken(30176, query_msg::TableNameExpected);
        std::unique_ptr<TQRDExpression> on;
        std::unique_ptr<TQRDWideStringList> usingFields;
        int32_t onLine = 0, onColumn = 0;
        if (IsReservedWord(Token, rwON)) {
            onLine = Token.LineNum;
            onColumn = Token.ColumnNum;
            GetNextToken();
            on = NewExpression();
            on->ParseForBooleanExpression(LLex);
            GetCurrentToken();
            // ON is tested on single rows, before any groups exist, so an aggregate has no value
            // there.
            if (on->IsAggregated())
                RaiseQRDErrorText(12640, query_msg::TextAggregateNotAllowed, {u"ON", onLine, onColumn});
        } else if (IsReservedWord(Token, rwUSING)) {
            if (!GetNextToken() || Token.TokenType != tktLeftParenthesis) {
                if (Token.TokenType == tktNone)
                    RaiseQRDError(30161, query_msg::UnexpectedEnd, {Token.LineNum, Token.ColumnNum});
                RaiseExpected(30167, u"(");
            }
            GetNextToken();
            ParseFieldNameList(usingFields);
            if (Token.TokenType == tktRightParenthesis) GetNextToken();
        }
        Reference.MakeJoin(std::move(right), type, natural, std::move(usingFields), std::move(on));
        // Set after MakeJoin, which moves the root's old position into the left node; set earlier,
        // the new position would end up on the wrong join.
        Reference.OnLine = onLine;
        Reference.OnColumn = onColumn;
    }
}

void TQRDSQLSelect::ParseFrom() {
    if (!GetNextToken() || !(IsNameOrKeywordToken(Token) || Token.TokenType == tktLeftParenthesis)) {
        if (Token.TokenType == tktNone) RaiseQRDError(30161, query_msg::UnexpectedEnd, {Token.LineNum, Token.ColumnNum});
        RaiseAtToken(30180, query_msg::TableNameExpected);
    }
    std::unique_ptr<TQRDTableReference> first = ParseTableReference();
    if (first == nullptr) RaiseAtToken(30183, query_msg::TableNameExpected);
    FromTables.push_back(std::move(first));
    // Each item between commas becomes an entry with its own join tree: a, b JOIN c ON x gives two
    // entries, a and (b, c). BuildConsuming joins the entries later.
    while (Token.TokenType == tktComma) {
        if (!GetNextToken() || !(IsNameOrKeywordToken(Token) || Token.TokenType == tktLeftParenthesis)) {
            if (Token.TokenType == tktNone)
                RaiseQRDError(30161, query_msg::UnexpectedEnd, {Token.LineNum, Token.ColumnNum});
            RaiseAtToken(30181, query_msg::TableNameExpected);
        }
        std::unique_ptr<TQRDTableReference> next = ParseTableReference();
        if (next == nullptr) RaiseAtToken(30182, query_msg::TableNameExpected);
        FromTables.push_back(std::move(next));
    }
}

bool TQRDSQLSelect::NeedsGrouping() {
    // GROUP BY is not required: SELECT COUNT(*) FROM t groups because its item is aggregated, and
    // an aggregate in HAVING has the same effect. With * there are no items to look at.
    if (GroupByFields.ItemCount() > 0) return true;
    if (!AllFields)
        for (TQRDSelectListItem& item : SelectList.Items())
            if (item.IsExpression && item.ValueExpr != nullptr && item.ValueExpr->IsAggregated()) return true;
    return HavingCondition != nullptr && HavingCondition->IsAggregated();
}

void TQRDSQLSelect::Parse() {
    if (!GetCurrentToken()) RaiseQRDError(30155, query_msg::BlankCommand);
    if (IsReservedWord(Token, rwGET)) {
        ParseGetTables();
        return;
    }
    if (!IsReservedWord(Token, rwSELECT)) RaiseAtToken(30156, query_msg::SQLTokenExpected);
    GetNextToken();
    if (IsReservedWord(Token, rwALL)) {
        GetNextToken();
    } else if (IsReservedWord(Token, rwDISTINCT)) {
        Distinct = true;
        GetNextToken();
    }
    if (IsReservedWord(Token, rwTOP)) {
        TopRowCount = ReadTopNumber(30158);
        GetNextToken();
        if (Token.TokenType != tktNone && Token.Text == u",") {
            // The number after the comma is the first row, not a second count: TOP 10, 21 gives
            // TopRowCount 10 and FirstRowNo 21.
            FirstRowNo = ReadTopNumber(30159);
            GetNextToken();
        }
    }
    ParseSelectList();
    TableName.clear();
    DatabaseName.clear();
    IntoMemory = false;
    if (IsReservedWord(Token, rwINTO)) {
        IntoLine = Token.LineNum;
        IntoColumn = Token.ColumnNum;
        if (!GetNextToken() || !IsNameOrKeywordToken(Token)) {
            if (Token.TokenType == tktNone)
                RaiseQRDError(30161, query_msg::UnexpectedEnd, {Token.LineNum, Token.ColumnNum});
            RaiseAtToken(30165, query_msg::TableNameExpected);
        }
        ParseTableName();
        // ParseTableName delivers its result in TableName and DatabaseName. It is copied to the
        // INTO members and the shared ones are cleared, so the target is not mistaken for a table
        // being read.
        IntoTable = TableName;
        IntoDatabase = DatabaseName;
        TableName.clear();
        DatabaseName.clear();
        TableAlias.clear();
    }
    if (!IsReservedWord(Token, rwFROM)) {
        if (Token.TokenType == tktNone) RaiseQRDError(30161, query_msg::UnexpectedEnd, {Token.LineNum, Token.ColumnNum});
        RaiseExpected(30184, u"FROM");
    }
    ParseFrom();
    // INTO is read between the select list and FROM; after FROM it gets an error of its own that
    // says so.
    if (IsReservedWord(Token, rwINTO)) RaiseQRDError(11337, query_msg::IntoBeforeFrom, {Token.LineNum, Token.ColumnNum});
    if (IsReservedWord(Token, rwWHERE)) {
        FWhereLine = Token.LineNum;
        FWhereColumn = Token.ColumnNum;
        GetNextToken();
        SearchCondition = NewExpression();
        SearchCondition->ParseForBooleanExpression(LLex);
        GetCurrentToken();
        // WHERE is applied to rows before they are grouped, so aggregates are refused here, while
        // HAVING accepts them.
        if (SearchCondition->IsAggregated())
            RaiseQRDErrorText(12640, query_msg::TextAggregateNotAllowed, {u"WHERE", FWhereLine, FWhereColumn});
    }
    if (IsReservedWord(Token, rwGROUP)) {
        if (!GetNextToken() || !IsReservedWord(Token, rwBY)) {
            if (Token.TokenType == tktNone)
                RaiseQRDError(30161, query_msg::UnexpectedEnd, {Token.LineNum, Token.ColumnNum});
            RaiseExpected(30185, u"BY");
        }
        GetNextToken();
        ParseFieldList(GroupByFields);
        GetCurrentToken();
    }
    if (IsReservedWord(Token, rwHAVING)) {
        FHavingLine = Token.LineNum;
        FHavingColumn = Token.ColumnNum;
        GetNextToken();
        HavingCondition = NewExpression();
        HavingCondition->ParseForBooleanExpression(LLex);
        GetCurrentToken();
    }
    // When this is skipped, ORDER BY stays unread at the current token for whoever called the
    // parser.
    if (!FDoNotParseOrderBy) ParseOrderBy();
    if (!AllFields) {
        const auto& items = SelectList.Items();
        // Done after the clauses are parsed, so that conditions can use names given in the select
        // list: with price * 2 AS d, a test on d becomes one on the expression. With * there are
        // no such names.
        if (SearchCondition != nullptr) SearchCondition->ReplacePseudonyms(items);
        if (HavingCondition != nullptr) HavingCondition->ReplacePseudonyms(items);
    }
    // HAVING filters groups, so it is refused when there is neither a GROUP BY nor an aggregate to
    // form them.
    if (HavingCondition != nullptr && !NeedsGrouping())
        RaiseQRDErrorText(12639, query_msg::TextHavingWithoutGrouping, {FHavingLine, FHavingColumn});
}

// ---- Operator tree ----------------------------------------------------------------------------------

std::unique_ptr<TQRDAO> TQRDSQLSelect::BuildAOTree(TQRDBaseSession* Session, TQRDSQLParams* Params) {
    // The parsed statement stays as it is: the tree is built from a working copy,
    // whose expressions the operators take over.
    auto work = std::make_unique<TQRDSQLSelect>(nullptr, FDatabaseParams, LStoredFunction, false, FSubQuery);
    work->LParams = LParams;
    work->Assign(this);
    work->FRequestLive = FRequestLive;
    // Hands on the store of tables kept from an earlier run, from which BuildReference can take
    // them.
    work->KeptSources = KeptSources;
    std::unique_ptr<TQRDAO> tree = work->BuildConsuming(Session, Params);
    // Correlation is discovered while the copy is being built, so the answer is brought back
    // before the copy is destroyed.
    FCorrelated = work->FCorrelated;
    return tree;
}

std::unique_ptr<TQRDAO> TQRDSQLSelect::BuildReference(TQRDTableReference& Reference, TQRDBaseSession* Session,
                                                      TQRDSQLParams* Params) {
    if (Reference.TableType == attJoinedTable) {
        // Both sides are built completely before their join, since BuildJoin needs the two
        // finished trees to decide which conditions relate them.
        std::unique_ptr<TQRDAO> left = BuildReference(*Reference.LeftTable, Session, Params);
        std::unique_ptr<TQRDAO> right = BuildReference(*Reference.RightTable, Session, Params);
        return BuildJoin(std::move(left), std::move(right), &Reference, Session, Params);
    }
    // A named table was already checked when it was parsed, but a sub-query reference was not, so
    // this is its first check.
    CheckDatabaseReachable(FDatabaseParams, Reference.DatabaseName, Reference.InMemory);
    const std::string database = Reference.DatabaseName.empty() ? GetDatabaseName() : Reference.DatabaseName;
    // A sub-query in FROM runs with the parameter values of this execution.
    const platform::TParams* params = Reference.Params.get();
    if (Reference.TableType == attSubQuery && FDatabaseParams.Params != nullptr) params = FDatabaseParams.Params;
    std::unique_ptr<TQRDTable> kept;
    // Only a plain table can reuse a kept one. Sub-queries and system tables leave kept null, and
    // so does a statement without KeptSources.
    if (KeptSources != nullptr && Reference.TableType == attTable && Reference.SubQuerySQL.empty() &&
        !Reference.SystemTable)
        kept = KeptSources->Take(database, Reference.SessionName, Reference.TableName, Reference.InMemory);
    auto leaf = std::make_unique<TQRDAOTable>(Session, Params, database, Reference.SessionName, Reference.TableName,
                                              Reference.Pseudonym, Reference.SubQuerySQL, params,
                                              Reference.InMemory, FRequestLive, Reference.SystemTable, std::move(kept));
    Reference.Params.reset();
    leaf->SetCaseInsensitive(FDatabaseParams.CaseInsensitive);
    return leaf;
}

std::unique_ptr<TQRDAO> TQRDSQLSelect::BuildConsuming(TQRDBaseSession* Session, TQRDSQLParams* Params) {
    std::unique_ptr<TQRDAO> tree;
    try {
        for (auto& reference : FromTables) {
            std::unique_ptr<TQRDAO> item = BuildReference(*reference, Session, Params);
            // Entries separated by commas are joined from the left: a, b, c becomes ((a, b), c).
            // The null reference tells BuildJoin that there is no JOIN clause and that pairs can
            // come from WHERE alone.
            tree = tree == nullptr ? std::move(item) : BuildJoin(std::move(tree), std::move(item), nullptr, Session, Params);
        }
    } catch (...) {
        SelectList.Clear();
        throw;
    }
    // Decided before the steps below start to take expressions out of the select list and the
    // conditions, since the answer depends on both.
    const bool grouping = NeedsGrouping();
    // The first pass over WHERE runs before the grouping operator is put on top, so rows are
    // filtered before they are grouped. Parts that cannot be placed yet stay in the condition for
    // the second pass.
    if (SearchCondition != nullptr) FCorrelated = SearchCondition->ApplyFilterParts(tree.get(), false, false, FSubQuery, true);
    if (grouping) tree = MakeGroupingOperator(std::move(tree), Session, Params);
    // A negative count means that no TOP was given, while TOP 0 is a real limit. Set after
    // grouping, the limit applies to the groups and not to the rows beneath them.
    if (TopRowCount >= 0) tree->SetTopRowCount(FirstRowNo, TopRowCount);
    tree->SetResultFields(SelectList.Items(), Distinct);
    // HAVING is applied when the grouping operator is already on top and the result fields are
    // known, because its aggregates get their values there.
    if (grouping && HavingCondition != nullptr && !HavingCondition->IsEmpty()) {
        // The result is stored only while FCorrelated is still false, so a later pass cannot turn
        // off a correlation found earlier.
        if (FCorrelated)
            HavingCondition->ApplyFilterParts(tree.get(), true, false, true, false);
        else
            FCorrelated = HavingCondition->ApplyFilterParts(tree.get(), true, false, FSubQuery, true);
        // Anything left could not be placed on an operator. A wrong field name is looked for
        // first, as that gives the more useful error; 12428 covers the remaining cases.
        if (!HavingCondition->IsEmpty()) {
            HavingCondition->CheckInvalidFieldNames();
            RaiseQRDError(12428, query_msg::ConditionNotApplicable);
        }
    }
    // The second pass takes what the first one left in WHERE, now that the result fields are set.
    // Whatever still remains is an error, because ignoring it would return rows the condition
    // should have removed.
    if (SearchCondition != nullptr && !SearchCondition->IsEmpty()) {
        if (FCorrelated)
            SearchCondition->ApplyFilterParts(tree.get(), false, false, true, false);
        else
            FCorrelated = SearchCondition->ApplyFilterParts(tree.get(), false, false, FSubQuery, false);
        if (!SearchCondition->IsEmpty()) {
            SearchCondition->CheckInvalidFieldNames();
            RaiseQRDError(30144, query_msg::ConditionNotApplicable);
        }
    }
    return tree;
}

std::unique_ptr<TQRDAO> TQRDSQLSelect::BuildJoin(std::unique_ptr<TQRDAO> Left, std::unique_ptr<TQRDAO> Right,
                                                 TQRDTableReference* Reference, TQRDBaseSession* Session,
                                                 TQRDSQLParams* Params) {
    // The two lists run in parallel: entry i of list1 names the left field that is compared with
    // entry i of list2 on the right, so they must always grow together.
    TQRDFields list1;
    TQRDFields list2;
    list1.CaseInsensitive = list2.CaseInsensitive = FDatabaseParams.CaseInsensitive;
    TQRDJoinType type = ajtCross;
    bool natural = false;
    bool isUsing = false;
    if (Reference != nullptr) {
        type = Reference->JoinType;
        natural = Reference->NaturalJoin;
        isUsing = Reference->UsingFields != nullptr;
        // CROSS has no pairs, and for NATURAL the join operator is told through its flag, so both
        // leave the lists empty.
        if (type != ajtCross && !natural) {
            if (isUsing) {
                // Each side by its alias when it has one: t x JOIN t y USING (id) tells
                // the two apart.
                const auto sideName = [](const TQRDTableReference* Side) {
                    return Side == nullptr ? std::u16string() : Side->Pseudonym.empty() ? Side->TableName : Side->Pseudonym;
                };
                for (int32_t i = 0; i < Reference->UsingFields->Count(); ++i) {
                    TQRDSelectListItem item1;
                    // For orders o JOIN items USING (id) this yields the pair o.id and items.id.
                    item1.TableName = sideName(Reference->LeftTable.get());
                    item1.FieldName = Reference->UsingFields->GetStrings(i);
                    TQRDSelectListItem item2;
                    item2.TableName = sideName(Reference->RightTable.get());
                    item2.FieldName = item1.FieldName;
                    list1.Append(item1);
                    list2.Append(item2);
                }
            } else {
                if (Reference->SearchCondition != nullptr)
                    Reference->SearchCondition->ExtractJoinConditions(Left.get(), Right.get(), list1, list2);
                // Only an inner join takes its pairs from WHERE too: an outer join would
                // turn rows WHERE removes into rows with NULLs.
                if (type == ajtInner && SearchCondition != nullptr)
                    SearchCondition->ExtractJoinConditions(Left.get(), Right.get(), list1, list2, true);
            }
        }
    } else if (SearchCondition != nullptr &&
               SearchCondition->ExtractJoinConditions(Left.get(), Right.get(), list1, list2, true) > 0) {
        // A comma join becomes an inner join as soon as WHERE supplies one pair, as in FROM a, b
        // WHERE a.id = b.id. Without a pair it stays a cross join and WHERE filters its rows.
        type = ajtInner;
    }
    auto join = std::make_unique<TQRDAOJoin>(Session, Params, std::move(Left), std::move(Right), type, natural, isUsing,
                                             &list1, &list2);
    join->SetCaseInsensitive(FDatabaseParams.CaseInsensitive);
    join->RequestJoinIndex();
    if (Reference != nullptr && Reference->SearchCondition != nullptr) {
        // Takes what is left of ON after the pairs were extracted. In a.id = b.id AND a.x > b.y,
        // the comparison of x and y is applied here. It goes to the join itself, because in an
        // outer join it decides which rows match, not which rows are returned.
        std::unique_ptr<TQRDExpression> on = std::move(Reference->SearchCondition);
        if (!on->IsEmpty()) {
            on->ApplyFilterParts(join.get(), false, true, false, false);
            // A remaining part refers to something this join cannot evaluate, and dropping it
            // silently would change the result.
            if (!on->IsEmpty()) RaiseQRDError(12230, query_msg::ConditionNotApplicable);
        }
    }
    return join;
}

std::unique_ptr<TQRDAO> TQRDSQLSelect::MakeGroupingOperator(std::unique_ptr<TQRDAO> Tree, TQRDBaseSession* Session,
                                                            TQRDSQLParams* Params) {
    // The finished join tree becomes the source of the grouping operator, which is then the new
    // top. For aggregates without GROUP BY the field list is empty.
    auto grouping = std::make_unique<TQRDAOGroupBy>(Session, Params, std::move(Tree), &GroupByFields);
    grouping->SetCaseInsensitive(FDatabaseParams.CaseInsensitive);
    return grouping;
}

}  // namespace qrd
