/*
 * Parses a table reference of a SELECT into a tree of plain tables, derived tables and joins, and
 * later turns that tree into table and join operators. ParseTableReference reads one operand and
 * passes it to ParseJoins, which calls back for each right operand and uses MakeJoin to turn the
 * same node into the join. The parsing functions share the SELECT's current Token and leave it on
 * the first token after what they read. BuildReferenceAO releases parameters and hands over join
 * conditions as it goes, so a tree is meant to be built once.
 */
#include "qr4/query/QR4TableReference.h"

#include <utility>

#include "qr4/components/QR4Query.h"
#include "qr4/expressions/QR4Expression.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/query/QR4AOJoin.h"
#include "qr4/query/QR4AOTable.h"
#include "qr4/query/QR4SQLSelect.h"

namespace qr4 {

namespace {

constexpr const char* TokenExpected = "Token '%s' expected, but '%s' found at line %d, column %d";
constexpr const char* UnexpectedToken = "Unexpected token '%s' found at line %d, column %d";
constexpr const char* PseudonymExpected = "Field pseudonym expected, but '%s' found at line %d, column %d";

bool IsJoinWord(const TToken& Token) {
    for (TReservedWord word : {rwCROSS, rwNATURAL, rwINNER, rwLEFT, rwRIGHT, rwFULL, rwOUTER, rwJOIN})
        if (IsReservedWord(Token, word)) return true;
    return false;
}

// AS makes the name mandatory, and its absence raises Code. Without AS only a token of the Name
// kind is taken, so a following keyword stays current and Pseudonym is left as it was.
void ParseAlias(TQR4SQLSelect& S, TQR4TableReference& Ref, int32_t Code) {
    if (IsReservedWord(S.Token, rwAS)) {
        S.ExpectNextToken(TQR4TokenKinds::Name, Code, PseudonymExpected);
        Ref.Pseudonym = S.Token.Text;
        S.ReadNextToken();
    } else if (TokenIsOf(S.Token, TQR4TokenKinds::Name)) {
        Ref.Pseudonym = S.Token.Text;
        S.ReadNextToken();
    }
}

constexpr int32_t MaxTableReferences = 64;

// Counts one more table reference of the statement.
void CountReference(TQR4SQLSelect& S) {
    // Join nodes are not counted: A JOIN B adds two references, and the 65th table or derived
    // table raises 12634.
    if (++S.ReferenceCount > MaxTableReferences)
        RaiseQR4ErrorText(12634, "Error - statement too complex: more than %d %s at line %d, column %d",
                          {MaxTableReferences, "table references", S.Token.LineNum, S.Token.ColumnNum});
}

void ParsePlainTable(TQR4SQLSelect& S, TQR4TableReference& Ref) {
    CountReference(S);
    TQR4Query& query = *S.LQuery;
    if (IsReservedWord(S.Token, rwMEMORY)) {
        Ref.InMemory = true;
        Ref.DatabaseName = "MEMORY";
        S.ReadNextToken();
    } else {
        Ref.InMemory = query.InMemory();
        Ref.DatabaseName = query.DatabaseName();
    }
    Ref.TableName = S.Token.Text;
    S.ReadNextToken();
    // Only the dot shows that the name just read was the database. For db.orders, TableName is
    // first db, then moves to DatabaseName and gives way to orders.
    if (S.Token.TokenType == tktDot) {
        S.ReadNextToken();
        Ref.DatabaseName = Ref.TableName;
        Ref.TableName = S.Token.Text;
        S.ReadNextToken();
    }
    ParseAlias(S, Ref, 30177);
    if (IsReservedWord(S.Token, rwPASSWORD)) {
        S.ReadNextToken();
        if (S.Token.TokenType != tktQuotedString)
            S.RaiseAtToken(30178, "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, "
                                  "column %d");
        Ref.Password = S.Token.Text;
        S.ReadNextToken();
    }
    Ref.TableType = attTable;
    // The query's session applies only to tables in the query's own database; for another database
    // SessionName stays unset here.
    if (!query.SessionName().empty() && Ref.DatabaseName == query.DatabaseName()) Ref.SessionName = query.SessionName();
}

// Expects "(" as the current token with SELECT after it. The sub-query is not parsed here: its
// tokens are gathered as text in SubQuerySQL, which BuildReferenceAO passes to the table operator.
void ParseDerivedTable(TQR4SQLSelect& S, TQR4TableReference& Ref) {
    CountReference(S);
    TQR4Query& query = *S.LQuery;
    TQR4SubQueryLevel::CheckSubQueryNesting(1, S.Token.LineNum, S.Token.ColumnNum);
    S.ReadNextToken();  // SELECT
    TToken next;
    if (!S.LLex->LookNextToken(next))
        RaiseQR4ErrorText(11656, "Error parsing sub-query - invalid SQL statement: \r\n%s", {S.Token.Text});
    Ref.TableType = attSubQuery;
    Ref.DatabaseName = query.DatabaseName();
    Ref.SessionName = query.SessionName();
    Ref.Params = std::make_unique<platform::TParams>(nullptr);
    if (query.Params().Count() > 0) Ref.Params->Assign(query.Params());
    std::string text = S.Token.Text;
    int32_t depth = 1;
    bool afterDot = false;
    // The depths at which a "(" opened a SELECT, to measure how deeply they nest.
    std::vector<int32_t> selects{1};
    for (;;) {
        const TToken last = S.Token;
        if (!S.ReadNextToken())
            RaiseQR4ErrorText(11657, "Missing symbol ')' at line %d, column %d", {last.LineNum, last.ColumnNum});
        if (S.Token.TokenType == tktLeftParenthesis) {
            ++depth;
            TToken next;
            // Peeking leaves SELECT to be appended on the next round. In (SELECT a FROM (SELECT b
            // FROM t WHERE c IN (1))), the second "(" makes selects {1, 2} and checks level 2,
            // while the one before 1 raises depth to 3 without a push.
            if (S.LLex->LookNextToken(next) && IsReservedWord(next, rwSELECT)) {
                selects.push_back(depth);
                TQR4SubQueryLevel::CheckSubQueryNesting(static_cast<int32_t>(selects.size()), S.Token.LineNum,
                                                        S.Token.ColumnNum);
            }
        } else if (S.Token.TokenType == tktRightParenthesis) {
            // Compared before the decrement, because selects holds the depth inside the
            // parenthesis now closing.
            if (selects.back() == depth) selects.pop_back();
            // Leaves before the append, so the text carries neither of the outer parentheses.
            if (--depth == 0) break;
        }
        AppendTokenAsText(text, S.Token, afterDot);
    }
    Ref.SubQuerySQL = text;
    const TToken closing = S.Token;
    if (!S.ReadNextToken())
        RaiseQR4ErrorText(11658, "Missing symbol ')' at line %d, column %d", {closing.LineNum, closing.ColumnNum});
    ParseAlias(S, Ref, 11659);
}

// Grouping follows from where the conditions stand, as the right operand runs through this
// function too. In A JOIN B ON x JOIN C ON y, the first ON stops B's own call, giving (A JOIN B)
// JOIN C. In A NATURAL JOIN B NATURAL JOIN C nothing stops it, so B takes C first and the result
// is A with (B, C).
void ParseJoins(TQR4SQLSelect& S, TQR4TableReference& Ref) {
    while (S.Token.TokenType == tktReservedWord) {
        TQR4JoinType type = ajtInner;
        bool natural = false, wordRead = false;
        const auto expectKeyword = [&S](int32_t Code) {
            S.ExpectNextToken(TQR4TokenKinds::Keyword, Code, UnexpectedToken);
        };
        if (IsReservedWord(S.Token, rwCROSS)) {
            type = ajtCross;
            wordRead = true;
            expectKeyword(30168);
        } else {
            if (IsReservedWord(S.Token, rwNATURAL)) {
                natural = true;
                wordRead = true;
                expectKeyword(30169);
            }
            const struct {
                TReservedWord Word;
                TQR4JoinType Type;
                int32_t Code;
            } kinds[] = {{rwINNER, ajtInner, 30170}, {rwLEFT, ajtLeftOuter, 30171}, {rwRIGHT, ajtRightOuter, 30172},
                         {rwFULL, ajtFullOuter, 30173}};
            for (const auto& kind : kinds)
                if (IsReservedWord(S.Token, kind.Word)) {
                    type = kind.Type;
                    wordRead = true;
                    expectKeyword(kind.Code);
                    break;
                }
            if (wordRead && IsReservedWord(S.Token, rwOUTER)) expectKeyword(30174);
        }
        if (!IsReservedWord(S.Token, rwJOIN)) {
            // wordRead separates the end of the joins from a broken one: WHERE returns quietly
            // with the token kept, whereas LEFT without a JOIN after it raises 30175.
            if (!wordRead) return;
            RaiseQR4ErrorText(30175, TokenExpected, {"JOIN", S.Token.Text, S.Token.LineNum, S.Token.ColumnNum});
        }
        S.ReadNextToken();
        auto right = std::make_unique<TQR4TableReference>();
        if (!ParseTableReference(S, *right)) S.RaiseAtToken(30176, "Table name expected, but '%s' found at line %d, column %d");
        std::unique_ptr<std::vector<std::string>> usingFields;
        std::unique_ptr<TQR4Expression> on;
        if (IsReservedWord(S.Token, rwON)) {
            // Kept because parsing moves Token on, and error 12640 reports where ON stood.
            const TToken keyword = S.Token;
            on = S.NewExpression();
            S.ReadNextToken();
            on->ParseForBooleanExpression(S.LLex);
            // The expression read straight from the lexer, so S.Token has to be brought up to date
            // before it is tested again.
            S.ReadCurrentToken();
            if (!S.AllFields) on->ReplacePseudonyms(S.SelectList);
            // Tested after pseudonyms are replaced, so that a select list alias standing for an
            // aggregate is refused as well.
            if (on->IsAggregated())
                RaiseQR4ErrorText(12640, "Error - aggregate function not allowed in %s at line %d, column %d",
                                  {"ON", keyword.LineNum, keyword.ColumnNum});
        } else if (IsReservedWord(S.Token, rwUSING)) {
            S.ExpectNextToken(TQR4TokenKinds::Any, 30167, TokenExpected);
            if (S.Token.TokenType != tktLeftParenthesis)
                RaiseQR4ErrorText(30167, TokenExpected, {"(", S.Token.Text, S.Token.LineNum, S.Token.ColumnNum});
            S.ReadNextToken();
            usingFields = std::make_unique<std::vector<std::string>>();
            S.ParseNameList(*usingFields);
            if (S.Token.TokenType == tktRightParenthesis) S.ReadNextToken();
        }
        Ref.MakeJoin(std::move(right), type, natural, std::move(usingFields), std::move(on));
        if (!IsJoinWord(S.Token)) return;
    }
}

// The name a reference's columns are qualified with: its alias, else its table name.
std::string QualifierOf(const TQR4TableReference& Ref) {
    return !Ref.Pseudonym.empty() ? Ref.Pseudonym : Ref.TableName;
}

}  // namespace

TQR4TableReference::~TQR4TableReference() = default;

// Turns this node into the join in place and moves its former content to a new left child, so a
// reference held by the caller still denotes the root. A field added to the class has to be
// carried over here too. Line and Column stay, giving the join the position of its first operand.
void TQR4TableReference::MakeJoin(std::unique_ptr<TQR4TableReference> RightNode, TQR4JoinType JType, bool IsNatural,
                                  std::unique_ptr<std::vector<std::string>> Fields,
                                  std::unique_ptr<TQR4Expression> OnCondition) {
    auto left = std::make_unique<TQR4TableReference>();
    left->TableType = TableType;
    left->SessionName = std::move(SessionName);
    left->DatabaseName = std::move(DatabaseName);
    left->TableName = std::move(TableName);
    left->SubQuerySQL = std::move(SubQuerySQL);
    left->Params = std::move(Params);
    left->Pseudonym = std::move(Pseudonym);
    left->Password = std::move(Password);
    left->InMemory = InMemory;
    left->NaturalJoin = NaturalJoin;
    left->JoinType = JoinType;
    left->LeftTable = std::move(LeftTable);
    left->RightTable = std::move(RightTable);
    left->UsingFields = std::move(UsingFields);
    left->SearchCondition = std::move(SearchCondition);
    left->Line = Line;
    left->Column = Column;
    // Moved-from strings have no guaranteed content, and QualifierOf relies on a join node having
    // neither alias nor table name.
    SessionName.clear();
    DatabaseName.clear();
    TableName.clear();
    SubQuerySQL.clear();
    Pseudonym.clear();
    Password.clear();
    InMemory = false;
    LeftTable = std::move(left);
    RightTable = std::move(RightNode);
    TableType = attJoinedTable;
    JoinType = JType;
    NaturalJoin = IsNatural;
    UsingFields = std::move(Fields);
    SearchCondition = std::move(OnCondition);
}

// Returns false without consuming a token when no reference starts here, which lets each caller
// raise its own error.
bool ParseTableReference(TQR4SQLSelect& S, TQR4TableReference& Ref) {
    Ref.Line = S.Token.LineNum;
    Ref.Column = S.Token.ColumnNum;
    if (TokenIsOf(S.Token, TQR4TokenKinds::NameOrKeyword)) {
        ParsePlainTable(S, Ref);
    } else if (S.Token.TokenType == tktLeftParenthesis) {
        TToken next;
        S.LLex->LookNextToken(next);
        if (IsReservedWord(next, rwSELECT)) {
            ParseDerivedTable(S, Ref);
        } else {
            TQR4ParseNestingGuard level(S.Token.LineNum, S.Token.ColumnNum);
            S.ReadNextToken();
            // Parses into the same Ref, so parentheses add no node. After (A JOIN B ON x), a
            // following JOIN C finds the finished join in Ref and makes it the left child.
            if (!ParseTableReference(S, Ref)) S.RaiseAtToken(30179, "Field name expected, but '%s' found at line %d, column %d");
            if (S.Token.TokenType == tktRightParenthesis) S.ReadNextToken();
        }
    } else {
        return false;
    }
    ParseJoins(S, Ref);
    return true;
}

std::unique_ptr<TQR4AO> BuildReferenceAO(TQR4SQLSelect& S, TQR4TableReference& Ref, TQR4Query* ResultDataset) {
    if (Ref.TableType != attJoinedTable) {
        const std::string database = !Ref.DatabaseName.empty() ? Ref.DatabaseName : ResultDataset->DatabaseName();
        std::unique_ptr<TQR4AO> ao;
        try {
            auto leaf = std::make_unique<TQR4AOTable>(database, Ref.SessionName, Ref.TableName, Ref.Pseudonym,
                                                      Ref.SubQuerySQL, Ref.Params.get(), Ref.InMemory,
                                                      S.RequestLiveFlag(), Ref.Password);
            // Points at the parameters of the statement's query itself, not at the set in
            // Ref.Params, which is released below.
            leaf->SetParamsSource(&S.LQuery->Params());
            ao = std::move(leaf);
        } catch (...) {
            Ref.Params.reset();
            throw;
        }
        Ref.Params.reset();
        return ao;
    }
    // Both operands are built first because ExtractJoinConditions works on their operators.
    std::unique_ptr<TQR4AO> left = BuildReferenceAO(S, *Ref.LeftTable, ResultDataset);
    std::unique_ptr<TQR4AO> right = BuildReferenceAO(S, *Ref.RightTable, ResultDataset);
    TQR4Fields fields1, fields2;
    if (!Ref.NaturalJoin && Ref.JoinType != ajtCross) {
        if (Ref.UsingFields) {
            for (const std::string& name : *Ref.UsingFields) {
                TQR4SelectListItem item1, item2;
                // For orders o JOIN items USING (id) the lists receive o.id and items.id at the
                // same index. An operand that is itself a join has an empty qualifier.
                item1.TableName = QualifierOf(*Ref.LeftTable);
                item1.FieldName = name;
                item2.TableName = QualifierOf(*Ref.RightTable);
                item2.FieldName = name;
                fields1.Append(item1);
                fields2.Append(item2);
            }
        } else {
            if (Ref.SearchCondition) {
                Ref.SearchCondition->ExtractJoinConditions(left.get(), right.get(), fields1, fields2);
            } else {
                for (TQR4TableReference* side : {Ref.LeftTable.get(), Ref.RightTable.get()})
                    if (side->SearchCondition)
                        side->SearchCondition->ExtractJoinConditions(left.get(), right.get(), fields1, fields2);
            }
            // WHERE may supply join fields for an inner join only, as in A JOIN B WHERE A.id =
            // B.id. An outer join has to keep its unmatched rows until WHERE filters the result,
            // so using the condition for matching would change the rows.
            if (Ref.JoinType == ajtInner && S.SearchCondition)
                S.SearchCondition->ExtractJoinConditions(left.get(), right.get(), fields1, fields2);
        }
    }
    return NewJoinAO(std::move(left), std::move(right), Ref.JoinType, Ref.NaturalJoin, fields1, fields2,
                     std::move(Ref.SearchCondition));
}

}  // namespace qr4
