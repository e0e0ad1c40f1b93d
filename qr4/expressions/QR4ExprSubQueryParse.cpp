// The sub-query rules of the parser: the text of a parenthesised SELECT written again
// from its tokens, and the scalar and EXISTS forms (IN is part of the IN predicate).

#include <string>
#include <utility>
#include <vector>

#include "qr4/expressions/QR4ExprMessages.h"
#include "qr4/expressions/QR4ExprParser.h"
#include "qr4/expressions/QR4ExprSubQuery.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

// Text with every Quote doubled, between Open and Close.
std::string Enclosed(const std::string& Text, char Open, char Close, char Quote) {
    std::string out(1, Open);
    for (char ch : Text) {
        out += ch;
        // The text a]b between brackets becomes [a]]b], which the lexer reads back as a]b.
        if (ch == Quote) out += ch;
    }
    out += Close;
    return out;
}

// The sub-query nodes being built on this thread, each preparing a query whose parse
// may build more.
thread_local int32_t SubQueriesUnderConstruction = 0;

}  // namespace

void AppendTokenAsText(std::string& Text, const TToken& T, bool& AfterDot) {
    // A blank goes before each token except after a dot and before one, so the tokens t . f come
    // out as " t.f". A parameter brings its own blank in its case below.
    const char* blank = AfterDot && T.TokenType != tktParameter ? "" : " ";
    AfterDot = false;
    switch (T.TokenType) {
        case tktBracketedString: Text += blank + Enclosed(T.Text, '[', ']', ']'); break;
        case tktBackQuotedString: Text += blank + Enclosed(T.Text, '`', '`', '`'); break;
        // The lexer gives one token type to text in single and in double quotes, so both come back
        // in single quotes.
        case tktQuotedString: Text += blank + Enclosed(T.Text, '\'', '\'', '\''); break;
        case tktParameter: Text += " :" + Enclosed(T.Text, '`', '`', '`'); break;
        case tktDot:
            Text += ".";
            AfterDot = true;
            break;
        default: Text += blank + T.Text; break;
    }
}

namespace {

thread_local int32_t RunningSubQueries = 0;
constexpr int32_t kMaxSubQueryNesting = 32;  // the parser's MaxSubQueryNesting

}  // namespace

TQR4SubQueryLevel::TQR4SubQueryLevel() { ++RunningSubQueries; }
TQR4SubQueryLevel::~TQR4SubQueryLevel() { --RunningSubQueries; }
int32_t TQR4SubQueryLevel::Depth() { return RunningSubQueries; }

void TQR4SubQueryLevel::CheckSubQueryNesting(int32_t Levels, int32_t Line, int32_t Column) {
    // With 30 sub-queries running, a text may open 2 levels (30 + 2 = 32) and the third raises
    // 12534.
    if (RunningSubQueries + Levels > kMaxSubQueryNesting)
        RaiseQR4ErrorText(12534, ExprTextNestedTooDeeply, {kMaxSubQueryNesting, Line, Column});
}

// Takes "(" SELECT ... ")" and writes the tokens between the parentheses to Text, leaving the
// parser after the closing one. On false the position is back where it was and Text is untouched,
// so another rule can be tried; Line and Column may already hold the position of the "(".
bool TQR4ExprParser::SubQueryText(std::string& Text, int32_t& Line, int32_t& Column) {
    if (!IsLeft()) return false;
    const int32_t start = Pos();
    Line = E.Token.LineNum;
    Column = E.Token.ColumnNum;
    NextToken();
    if (!IsWord(rwSELECT)) {
        SetPos(start);
        return false;
    }
    std::string text = E.Token.Text;
    int32_t depth = 1;
    bool afterDot = false;
    TQR4SubQueryLevel::CheckSubQueryNesting(1, Line, Column);
    // The depths at which a "(" opened a SELECT, to measure how deeply they nest.
    std::vector<int32_t> selects{1};
    for (;;) {
        NextToken();
        const TToken& t = E.Token;
        if (t.TokenType == tktNone) {
            SetPos(start);
            return false;
        }
        if (t.TokenType == tktLeftParenthesis) {
            ++depth;
            // The look-ahead fills a token of its own because t refers to E.Token, which is still
            // needed for the position and for the text appended below.
            TToken next;
            if (E.LLex->LookNextToken(next) && IsReservedWord(next, rwSELECT)) {
                selects.push_back(depth);
                TQR4SubQueryLevel::CheckSubQueryNesting(static_cast<int32_t>(selects.size()), t.LineNum, t.ColumnNum);
            }
        } else if (t.TokenType == tktRightParenthesis && selects.back() == depth--) {
            // For (SELECT a FROM t WHERE b IN (SELECT c FROM u)) selects grows to {1, 2}; the
            // first ")" matches 2 and is kept as text, the second matches 1 and ends the loop. The
            // ")" of a plain group matches no entry but still lowers depth, as the comparison
            // decrements it either way.
            selects.pop_back();
            if (depth > 0) {
                AppendTokenAsText(text, t, afterDot);
                continue;
            }
            NextToken();
            break;
        }
        AppendTokenAsText(text, t, afterDot);
    }
    Text = std::move(text);
    return true;
}

TQR4ExprNodePtr TQR4ExprParser::MakeSubQuery(SubQueryKind Kind, const std::string& Text, int32_t Line,
                                             int32_t Column, bool Not, TQR4ExprNodePtr Source) {
    if (SubQueriesUnderConstruction >= MaxSubQueryNesting) {
        RaiseQR4ErrorText(12534, ExprTextNestedTooDeeply, {MaxSubQueryNesting, Line, Column});
    }
    ++SubQueriesUnderConstruction;
    // The destructor lowers the count on a normal return and when a node constructor throws. It
    // runs after the returned node is built, so sub-queries parsed meanwhile are counted on top.
    struct Built {
        ~Built() { --SubQueriesUnderConstruction; }
    } built;
    const platform::TParams* params = E.FParams.get();
    E.FMadeSubQueries = true;
    switch (Kind) {
        case sqIn:
            return std::make_unique<TQR4ExprNodeSubQueryIN>(Text, params, E.FInMemory, E.FDatabaseName,
                                                            E.FSessionName, Not, std::move(Source));
        case sqExists:
            return std::make_unique<TQR4ExprNodeSubQueryExists>(Text, params, E.FInMemory, E.FDatabaseName,
                                                                E.FSessionName, Not, nullptr);
        default:
            return std::make_unique<TQR4ExprNodeSubQuery>(Text, params, E.FInMemory, E.FDatabaseName,
                                                          E.FSessionName, Not, nullptr);
    }
}

TQR4ExprNodePtr TQR4ExprParser::ScalarSubQuery() {
    std::string text;
    int32_t line = 0, column = 0;
    if (!SubQueryText(text, line, column)) return nullptr;
    return MakeSubQuery(sqScalar, text, line, column, false, nullptr);
}

TQR4ExprNodePtr TQR4ExprParser::ExistsPredicate() {
    bool negated = false;
    if (IsWord(rwNOT)) {
        negated = true;
        NextToken();
    }
    if (!IsWord(rwEXISTS)) return nullptr;
    NextToken();
    std::string text;
    int32_t line = 0, column = 0;
    // SubQueryText goes back only to its own start, so after a null result the parser may stand
    // behind NOT or EXISTS, and going back further is up to the caller.
    if (!SubQueryText(text, line, column)) return nullptr;
    return MakeSubQuery(sqExists, text, line, column, negated, nullptr);
}

}  // namespace qr4
