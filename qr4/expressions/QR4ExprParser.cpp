/*
 * Turns the token stream of an SQL condition or value into a tree of expression nodes by recursive
 * descent. Conditions go from OR through AND and NOT to predicates, whose operands are values read
 * first as numbers, then as text, BLOB, date, Boolean or NULL. The rules share E.Token, a copy of
 * the lexer's current token that NextToken and SetPos keep in step with the lexer. A rule returns
 * nullptr when the text is not its kind, so that another can start from the same token, and in
 * places raises a coded error instead. Finished nodes pass upwards as owning pointers.
 */
#include "qr4/expressions/QR4ExprParser.h"

#include <utility>

#include "qr4/expressions/QR4ExprArith.h"
#include "qr4/expressions/QR4ExprFunctions.h"
#include "qr4/expressions/QR4ExprMessages.h"
#include "qr4/expressions/QR4ExprNodes.h"
#include "qr4/expressions/QR4Expression.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Like.h"

namespace qr4 {

namespace {

// A word made only of operator characters is an operator, never a name.
bool IsOperatorText(std::string_view Text) {
    // Without this test an empty text would run through the loop untouched and count as an
    // operator. One character outside the set is enough to make a name: "<>" is an operator, "a*"
    // is not.
    if (Text.empty()) return false;
    for (char ch : Text) {
        if (std::string_view("+-*/=<>!|&^~%").find(ch) == std::string_view::npos) return false;
    }
    return true;
}

bool IsTextType(TQR4BaseFieldType t) {
    return t == bftChar || t == bftVarchar || t == bftWideChar || t == bftWideVarchar;
}

}  // namespace

TQR4ExprParser::TQR4ExprParser(TQR4Expression& Expression) : E(Expression) {}

// ---- Tokens ---------------------------------------------------------------------------

void TQR4ExprParser::LoadToken() {
    if (E.LLex == nullptr || E.LLex->GetCurrentToken(E.Token)) return;
    // Past the end the copy names the command's last token, so that messages point there.
    const TSQLCommand& cmd = E.LLex->CurrentCommand();
    // The token type stays at its default instead of being copied from the last token; only the
    // text and position needed by error messages are carried over. An empty command leaves even
    // those blank.
    E.Token = TToken{};
    if (cmd.NumTokens > 0) {
        const TToken& last = cmd.Tokens[static_cast<size_t>(cmd.NumTokens - 1)];
        E.Token.Text = last.Text;
        E.Token.LineNum = last.LineNum;
        E.Token.ColumnNum = last.ColumnNum;
    }
}

// The token handed back by the lexer is dropped because LoadToken also deals with the end of the
// command. Every call overwrites E.Token, so a reference to it or to its text shows the next token
// afterwards; whatever is still needed must be used or copied first.
void TQR4ExprParser::NextToken() {
    TToken ignored;
    E.LLex->GetNextToken(ignored);
    LoadToken();
}

int32_t TQR4ExprParser::Pos() const { return E.LLex->GetCurrentTokenNo(); }

// Going back moves the lexer and the copy in E.Token together. Setting only the lexer would leave
// IsWord and IsOp testing a token from the abandoned attempt.
void TQR4ExprParser::SetPos(int32_t TokenNo) {
    TToken ignored;
    E.LLex->SetCurrentTokenNo(TokenNo, ignored);
    LoadToken();
}

bool TQR4ExprParser::IsWord(TReservedWord Word) const { return IsReservedWord(E.Token, Word); }

// The token type matters as much as the text: a quoted '=' has another type and stays a value. The
// whole text must match, so "<" does not match a "<=" token.
bool TQR4ExprParser::IsOp(std::string_view Text) const {
    return E.Token.TokenType == tktString && E.Token.Text == Text;
}

// Must not return: BooleanTest ends with this call and has no value to return after it. The same
// holds for RaiseFound, since LikePredicate would otherwise go on to build a node without a
// pattern.
void TQR4ExprParser::RaiseTokenExpected(int32_t Code, std::string_view Expected) const {
    RaiseQR4Error(Code, ExprMsgTokenExpected, {Expected, E.Token.Text, E.Token.LineNum, E.Token.ColumnNum});
}

void TQR4ExprParser::RaiseFound(int32_t Code, int32_t MessageId) const {
    RaiseQR4Error(Code, MessageId, {E.Token.Text, E.Token.LineNum, E.Token.ColumnNum});
}

void TQR4ExprParser::RaiseArgument(int32_t Code, std::string_view Function) const {
    RaiseQR4Error(Code, ExprMsgArgumentExpected, {Function, E.Token.LineNum, E.Token.ColumnNum});
}

// Limits the height of the tree, which Level cannot see. A chain such as a * b * c is built in a
// loop that puts each result under a new node, so the tree grows by one level per operator while
// the recursion depth stays the same.
void TQR4ExprParser::CheckHeight(const TQR4ExprNode& Node) const {
    if (Node.Height() > MaxHeight) {
        RaiseQR4ErrorText(12534, ExprTextNestedTooDeeply, {MaxHeight, E.Token.LineNum, E.Token.ColumnNum});
    }
}

namespace {

// One count per thread, shared by TQR4ParseNestingGuard and TQR4ExprParser::Level. A parser
// started inside another on the same thread therefore continues the count, although its own FDepth
// is separate.
thread_local int32_t ThreadParseDepth = 0;

}  // namespace

TQR4ParseNestingGuard::TQR4ParseNestingGuard(int32_t Line, int32_t Column) {
    // The test comes before the increment because a constructor that throws gets no destructor
    // call. Counting first would leave the thread's depth one too high for good after each
    // refusal.
    if (ThreadParseDepth >= TQR4ExprParser::MaxNesting)
        RaiseQR4ErrorText(12534, ExprTextNestedTooDeeply, {TQR4ExprParser::MaxNesting, Line, Column});
    ++ThreadParseDepth;
}

TQR4ParseNestingGuard::~TQR4ParseNestingGuard() { --ThreadParseDepth; }

int32_t TQR4ParseNestingGuard::Depth() { return ThreadParseDepth; }

// The parser's levels count on the thread's count, so that the levels a statement opened
// around the expression count too.
TQR4ExprParser::Level::Level(TQR4ExprParser& Parser) : FParser(Parser) {
    // Both counts are tested before either is raised, so a refused level leaves both unchanged.
    // Once constructed, the destructor takes both back, also when an error unwinds through the
    // rule that opened the level.
    if (FParser.FDepth >= MaxNesting || ThreadParseDepth >= MaxNesting) {
        RaiseQR4ErrorText(12534, ExprTextNestedTooDeeply,
                          {MaxNesting, FParser.E.Token.LineNum, FParser.E.Token.ColumnNum});
    }
    ++FParser.FDepth;
    ++ThreadParseDepth;
}

TQR4ExprParser::Level::~Level() {
    --FParser.FDepth;
    --ThreadParseDepth;
}

// ---- Conditions -------------------------------------------------------------------------

TQR4ExprNodePtr TQR4ExprParser::SearchCondition() {
    TQR4ExprNodePtr left = BooleanTerm();
    while (left && IsWord(rwOR)) {
        // Remembers the place of OR itself. If nothing usable follows, the position returns there
        // and the terms read so far are the result, with OR left unread for the caller.
        const int32_t save = Pos();
        NextToken();
        TQR4ExprNodePtr right = BooleanTerm();
        if (!right) {
            SetPos(save);
            break;
        }
        // Each OR wraps the result so far, so a OR b OR c becomes OR(OR(a, b), c). The height
        // grows with every round and has to be checked here.
        left = std::make_unique<TQR4ExprNodeBoolean>(doOR, std::move(left), std::move(right), E.FCaseInsensitive,
                                                     false);
        CheckHeight(*left);
    }
    return left;
}

// A single factor is returned without a wrapper. Several factors become children of one AND node,
// so a AND b AND c is AND(a, b, c); a long chain adds no height, which is why the loop needs no
// CheckHeight.
TQR4ExprNodePtr TQR4ExprParser::BooleanTerm() {
    TQR4ExprNodePtr first = BooleanFactor();
    if (!first || !(IsWord(rwAND) || IsOp("&&"))) return first;
    auto node = std::make_unique<TQR4ExprNodeBoolean>(doAND, std::move(first), E.FCaseInsensitive, false);
    while (IsWord(rwAND) || IsOp("&&")) {
        const int32_t save = Pos();
        NextToken();
        TQR4ExprNodePtr factor = BooleanFactor();
        if (!factor) {
            SetPos(save);
            break;
        }
        node->AddChild(std::move(factor));
    }
    return node;
}

TQR4ExprNodePtr TQR4ExprParser::BooleanFactor() {
    if (auto n = Attempt(rExists, cNone, [&] { return ExistsPredicate(); })) return n;
    // NOT covers one test only: NOT a = 1 AND b = 2 is read as (NOT a = 1) AND b = 2, because the
    // AND is left for BooleanTerm.
    if (IsWord(rwNOT) || IsOp("!")) {
        Level level(*this);
        NextToken();
        TQR4ExprNodePtr test = BooleanTest();
        return std::make_unique<TQR4ExprNodeBoolean>(doNOT, std::move(test), E.FCaseInsensitive, false);
    }
    return BooleanTest();
}

TQR4ExprNodePtr TQR4ExprParser::BooleanTest() {
    if (IsWord(rwISNULL)) return IsNullFunction();
    TQR4ExprNodePtr primary = BooleanPrimary();
    if (!primary) RaiseFound(30066, ExprMsgBooleanExpected);
    if (!IsWord(rwIS)) return primary;
    NextToken();
    bool negated = false;
    if (IsWord(rwNOT) || IsOp("!")) {
        negated = true;
        NextToken();
    }
    if (IsWord(rwTRUE) || IsWord(rwFALSE)) {
        const bool wantTrue = IsWord(rwTRUE) != negated;
        NextToken();
        if (wantTrue) return primary;
        return std::make_unique<TQR4ExprNodeBoolean>(doNOT, std::move(primary), E.FCaseInsensitive, false);
    }
    // An unknown condition is carried as NULL, so asking whether it is UNKNOWN becomes a NULL test
    // on the condition's own value.
    if (IsWord(rwUNKNOWN)) {
        NextToken();
        return std::make_unique<TQR4ExprNodeBoolean>(negated ? doISNOTNULL : doISNULL, std::move(primary),
                                                     E.FCaseInsensitive, false);
    }
    RaiseTokenExpected(30067, "TRUE, FALSE or UNKNOWN");
}

TQR4ExprNodePtr TQR4ExprParser::BooleanPrimary() {
    if (!IsLeft()) return Predicate();
    // Held until the function returns, so the parenthesis counts as a nesting level for as long as
    // the condition inside it is being parsed.
    Level level(*this);
    NextToken();
    TQR4ExprNodePtr condition = SearchCondition();
    if (!condition) return nullptr;
    if (!IsRight()) RaiseFound(12518, ExprMsgCloseExpected);
    NextToken();
    return condition;
}

// From the comparison to IN, each alternative reads an operand and then looks for its own operator
// or keyword. One that gives up has already moved past the operand, so the next needs the position
// back at the start; that is the reason for running them through Attempt. EXISTS is repeated here
// because the text after NOT goes straight to BooleanTest.
TQR4ExprNodePtr TQR4ExprParser::Predicate() {
    if (auto n = BooleanLiteral()) return n;
    if (auto n = Attempt(rComparison, cNone, [&] { return ComparisonPredicate(); })) return n;
    if (auto n = Attempt(rLike, cNone, [&] { return LikePredicate(); })) return n;
    if (auto n = Attempt(rNull, cNone, [&] { return NullPredicate(); })) return n;
    if (auto n = Attempt(rBetween, cNone, [&] { return BetweenPredicate(); })) return n;
    if (auto n = Attempt(rIn, cNone, [&] { return InPredicate(); })) return n;
    return Attempt(rExists, cNone, [&] { return ExistsPredicate(); });
}

TQR4ExprNodePtr TQR4ExprParser::Operand() {
    return Attempt(rOperand, cNone, [&]() -> TQR4ExprNodePtr {
        if (auto n = NullLiteral()) return n;
        return ValueExpression();
    });
}

// Cuts one trailing star from a text constant: 'abc*' becomes 'abc', and 'ab**' becomes 'ab*'.
// Trimmed is only ever set to true, so one flag can collect the result of both operands. NULL,
// non-text values and nodes that are no constants stay as they are.
void TQR4ExprParser::TrimPartialKey(TQR4ExprNode* Node, bool& Trimmed) {
    auto* constant = dynamic_cast<TQR4ExprNodeConst*>(Node);
    if (constant == nullptr || constant->Value.IsNull()) return;
    const TQR4BaseFieldType type = constant->Value.DataType();
    if (!IsTextType(type)) return;
    if (IsWideStringFieldType(type)) {
        std::u16string text = constant->Value.AsWideString();
        if (text.empty() || text.back() != u'*') return;
        text.pop_back();
        // Clearing with the old type first keeps the constant's own text type when the shortened
        // text is stored.
        constant->Value.Clear(type);
        constant->Value.SetAsWideString(text);
    } else {
        std::string text = constant->Value.AsString();
        if (text.empty() || text.back() != '*') return;
        text.pop_back();
        constant->Value.Clear(type);
        constant->Value.SetAsString(text);
    }
    Trimmed = true;
}

TQR4ExprNodePtr TQR4ExprParser::ComparisonPredicate() {
    TQR4ExprNodePtr left = Operand();
    if (!left || E.Token.TokenType != tktString) return nullptr;
    TQR4DataOperator op;
    // A reference into E.Token, valid for this purpose only until NextToken below; the operator
    // must be decided before that call.
    const std::string& t = E.Token.Text;
    if (t == "<") op = doLT;
    else if (t == ">") op = doGT;
    else if (t == "=" || t == "==") op = doEQ;
    else if (t == "<>" || t == "!=") op = doNE;
    else if (t == "<=") op = doLE;
    else if (t == ">=") op = doGE;
    else return nullptr;
    NextToken();
    // Looks at the right side without consuming it. An equality then becomes a NULL test, an
    // inequality its negation, and the other operators stay. Operand still reads the token, so the
    // node has two children as in any comparison.
    if (IsWord(rwNULL) || IsEmptyQuotedString(E.Token)) {
        if (op == doEQ) op = doISNULL;
        if (op == doNE) op = doISNOTNULL;
    }
    TQR4ExprNodePtr right = Operand();
    if (!right) return nullptr;
    // Becomes true only when a star was really cut off, so with partial keys enabled 'abc' is
    // still compared in full while 'abc*' is compared as a prefix key.
    bool partial = false;
    if (E.FPartialKey) {
        TrimPartialKey(left.get(), partial);
        TrimPartialKey(right.get(), partial);
    }
    return std::make_unique<TQR4ExprNodeComparison>(op, std::move(left), std::move(right), E.F3ValueLogic,
                                                    E.FCaseInsensitive, partial);
}

TQR4ExprNodePtr TQR4ExprParser::LikePredicate() {
    TQR4ExprNodePtr value = Operand();
    if (!value) return nullptr;
    const bool negated = IsWord(rwNOT);
    if (negated) NextToken();
    if (!IsWord(rwLIKE)) return nullptr;
    NextToken();
    TQR4ExprNodePtr pattern = Operand();
    // Once LIKE has been read no other predicate can fit, so a missing pattern is an error. Before
    // that point the method returns nullptr, which leaves a NOT for BETWEEN or IN to read again.
    if (!pattern) RaiseFound(12540, ExprMsgExpressionExpected);
    return std::make_unique<TQR4ExprNodeBoolean>(negated ? doNOTLIKE : doLIKE, std::move(value), std::move(pattern),
                                                 E.FCaseInsensitive, E.FPartialKey);
}

TQR4ExprNodePtr TQR4ExprParser::NullPredicate() {
    TQR4ExprNodePtr value = Operand();
    if (!value || !IsWord(rwIS)) return nullptr;
    NextToken();
    const bool negated = IsWord(rwNOT);
    if (negated) NextToken();
    if (!IsWord(rwNULL)) return nullptr;
    NextToken();
    return std::make_unique<TQR4ExprNodeBoolean>(negated ? doISNOTNULL : doISNULL, std::move(value),
                                                 E.FCaseInsensitive, E.FPartialKey);
}

TQR4ExprNodePtr TQR4ExprParser::BetweenPredicate() {
    TQR4ExprNodePtr value = Operand();
    if (!value) return nullptr;
    const bool negated = IsWord(rwNOT);
    if (negated) NextToken();
    if (!IsWord(rwBETWEEN)) return nullptr;
    NextToken();
    TQR4ExprNodePtr low = Operand();
    // This AND separates the bounds and is consumed here, since Operand stops in front of it. In a
    // BETWEEN 1 AND 5 AND b = 2 the first AND belongs to the range and the second is left for
    // BooleanTerm.
    if (!low || !IsWord(rwAND)) return nullptr;
    NextToken();
    TQR4ExprNodePtr high = Operand();
    if (!high) return nullptr;
    return std::make_unique<TQR4ExprNodeBoolean>(negated ? doNOTBETWEEN : doBETWEEN, std::move(value), std::move(low),
                                                 std::move(high), true, false);
}

TQR4ExprNodePtr TQR4ExprParser::InPredicate() {
    TQR4ExprNodePtr value = Operand();
    if (!value) return nullptr;
    const bool negated = IsWord(rwNOT);
    if (negated) NextToken();
    if (!IsWord(rwIN)) return nullptr;
    NextToken();
    if (!IsLeft()) return nullptr;
    std::string text;
    int32_t line = 0, column = 0;
    // The parenthesis must still be the current token here, because a subquery is told from a
    // value list before anything inside is consumed. The tested value moves into the subquery
    // node, so this path has to return at once.
    if (SubQueryText(text, line, column)) {
        return MakeSubQuery(sqIn, text, line, column, negated, std::move(value));
    }
    Level level(*this);
    NextToken();
    auto node = std::make_unique<TQR4ExprNodeBoolean>(negated ? doNOTIN : doIN, std::move(value), E.FCaseInsensitive,
                                                      E.FPartialKey);
    // The tested value is the node's first child and the list elements follow it. The loop ends
    // only at the closing parenthesis or with error 12538, which an empty list or a comma without
    // a following element raises.
    for (;;) {
        TQR4ExprNodePtr element = ValueExpression();
        if (!element) RaiseFound(12538, ExprMsgExpressionExpected);
        node->AddChild(std::move(element));
        if (IsRight()) break;
        if (IsComma()) NextToken();
    }
    NextToken();
    return node;
}

TQR4ExprNodePtr TQR4ExprParser::BooleanLiteral() {
    return Attempt(rBooleanLiteral, cNone, [&]() -> TQR4ExprNodePtr {
        if (IsWord(rwTRUE) || IsWord(rwFALSE)) {
            auto node = std::make_unique<TQR4ExprNodeConst>();
            node->Value.Clear(bftLogical);
            // Has to come before NextToken, which replaces the word that decides between true and
            // false.
            node->Value.SetAsBoolean(IsWord(rwTRUE));
            NextToken();
            return node;
        }
        if (E.Token.TokenType == tktParameter && E.Token.ParamValue != nullptr &&
            E.Token.ParamValue->DataType() == bftLogical) {
            return MakeParameter(E.Token);
        }
        return nullptr;
    });
}

TQR4ExprNodePtr TQR4ExprParser::NullLiteral() {
    if (!IsWord(rwNULL)) return nullptr;
    auto node = std::make_unique<TQR4ExprNodeConst>();
    // NULL has no type of its own in the text; the constant gets a 32-bit integer type without a
    // value.
    node->Value.Clear(bftSignedInt32);
    NextToken();
    return node;
}

TQR4ExprNodePtr TQR4ExprParser::MakeParameter(const TToken& T) {
    auto node = std::make_unique<TQR4ExprNodeConst>();
    node->Value.Assign(*T.ParamValue, true);
    // A NULL parameter is cleared again with its declared type, so the constant is NULL of that
    // type.
    if (node->Value.IsNull()) node->Value.Clear(T.ParamValue->DataType());
    node->SetIsParameter(true);
    node->SetParamCRC(GetNameCRC(T.Text, true));
    node->SetParamName(T.Text);
    // Must stay the last use of T: callers pass E.Token itself, and this call overwrites it, name
    // and value pointer included.
    NextToken();
    return node;
}

// ---- Values --------------------------------------------------------------------------------

TQR4ExprNodePtr TQR4ExprParser::ValueExpression() {
    // The numeric reading comes first and fails on text constants, which decides what "+" means.
    // With a field, name + 'x' fails as a sum because Factor refuses 'x', and is then read as a
    // concatenation; name + 5 stays a sum.
    return Attempt(rValueExpression, cNone, [&]() -> TQR4ExprNodePtr {
        if (auto n = Attempt(rNumeric, cNone, [&] { return NumericExpression(); })) return n;
        if (auto n = StringExpression()) return n;
        if (auto n = Attempt(rBlobFunction, cNone, [&] { return BlobFunctionCall(); })) return n;
        if (auto n = DateValue()) return n;
        if (auto n = BooleanLiteral()) return n;
        return NullLiteral();
    });
}

TQR4ExprNodePtr TQR4ExprParser::NumericExpression() {
    TQR4ExprNodePtr first = Term();
    if (!first) return nullptr;
    if (IsOp("+") || IsOp("-")) {
        // The loop does not consume the sign; Term reads it through SignedFactor. So a - b + c
        // becomes ADD(a, SUB(b), c), one flat sum whose subtracted terms are negated children.
        // Skipping the sign here would turn every minus into a plus.
        auto sum = std::make_unique<TQR4ExprNodeArithmetic>(doADD, std::move(first), true, false);
        while (IsOp("+") || IsOp("-")) {
            TQR4ExprNodePtr term = Term();
            if (!term) return nullptr;
            sum->AddChild(std::move(term));
        }
        first = std::move(sum);
    }
    // A numeric start followed by "||" is really the first part of a concatenation. Giving up here
    // lets StringExpression read the same text from its beginning.
    if (IsOp("||")) return nullptr;
    return first;
}

TQR4ExprNodePtr TQR4ExprParser::Term() {
    return Attempt(rTerm, cNone, [&]() -> TQR4ExprNodePtr {
        if (IsOp("!")) {
            const int32_t save = Pos();
            {
                // The inner block closes this level before the position is restored, so that the
                // reading below does not run with an extra level counted.
                Level level(*this);
                NextToken();
                if (TQR4ExprNodePtr factor = SignedFactor()) {
                    return std::make_unique<TQR4ExprNodeBoolean>(doNOT, std::move(factor), E.FCaseInsensitive, false);
                }
            }
            SetPos(save);
        } else if (IsOp("~")) {
            Level level(*this);
            NextToken();
            TQR4ExprNodePtr factor = SignedFactor();
            if (!factor) return nullptr;
            return std::make_unique<TQR4ExprNodeArithmetic>(doBitwiseNOT, std::move(factor));
        }
        TQR4ExprNodePtr left = SignedFactor();
        // All these operators have one precedence and group from the left: 1 | 2 * 4 is (1 | 2) *
        // 4 = 12. Sums bind more loosely, so 1 + 2 | 4 is 1 + (2 | 4) = 7. An operator without a
        // right operand makes the whole term fail.
        while (left) {
            TQR4DataOperator op = doUNDEFINED;
            if (IsOp("*")) op = doMUL;
            else if (IsOp("/")) op = doDIV;
            else if (IsOp("%") || IsWord(rwMOD)) op = doMOD;
            else if (IsOp("&")) op = doBitwiseAND;
            else if (IsOp("|")) op = doBitwiseOR;
            else if (IsOp("<<") || IsWord(rwSHL)) op = doSHL;
            else if (IsOp(">>") || IsWord(rwSHR)) op = doSHR;
            else if (IsOp("^") || IsWord(rwXOR)) op = doXOR;
            else break;
            NextToken();
            TQR4ExprNodePtr right = SignedFactor();
            if (!right) return nullptr;
            left = std::make_unique<TQR4ExprNodeArithmetic>(op, std::move(left), std::move(right), true, false);
            CheckHeight(*left);
        }
        return left;
    });
}

TQR4ExprNodePtr TQR4ExprParser::SignedFactor() {
    return Attempt(rSignedFactor, cNone, [&]() -> TQR4ExprNodePtr {
        if (IsOp("+") || IsOp("-")) {
            const bool minus = IsOp("-");
            Level level(*this);
            NextToken();
            TQR4ExprNodePtr factor = Factor();
            // A plus adds no node, and a missing factor is passed on as nullptr. Only one sign is
            // read, as Factor takes none itself; a second one needs parentheses, as in -(-5).
            if (!factor || !minus) return factor;
            return std::make_unique<TQR4ExprNodeArithmetic>(doSUB, std::move(factor));
        }
        return Factor();
    });
}

TQR4ExprNodePtr TQR4ExprParser::Factor() {
    return Attempt(rFactor, cNone, [&]() -> TQR4ExprNodePtr {
        const int32_t start = Pos();
        if (TQR4ExprNodePtr primary = Primary(cFactor)) {
            // A constant holding text or a BLOB is no numeric factor.
            auto* constant = dynamic_cast<TQR4ExprNodeConst*>(primary.get());
            // Literal accepts quoted text for any caller, so the refusal happens here, after the
            // fact. It also catches ('a'), because Parenthesized hands up the bare constant. NULL
            // constants pass.
            const bool refused = constant != nullptr && !constant->Value.IsNull() &&
                                 (constant->Value.IsStringDataType() || constant->Value.IsBlobDataType());
            if (!refused) return primary;
            SetPos(start);
        }
        return Attempt(rSpecialFunction, cNone, [&] { return SpecialFunctionCall(); });
    });
}

// C matters only to Literal, which accepts different parameters for a factor and for a text
// operand. It is also given to Attempt, because the same token can succeed for one caller and fail
// for the other.
TQR4ExprNodePtr TQR4ExprParser::Primary(Caller C) {
    return Attempt(rPrimary, C, [&]() -> TQR4ExprNodePtr {
        if (auto n = Literal(C)) return n;
        if (auto n = Attempt(rFieldReference, cNone, [&] { return FieldReference(); })) return n;
        if (auto n = Attempt(rSubQuery, cNone, [&] { return ScalarSubQuery(); })) return n;
        if (auto n = Attempt(rCountAll, cNone, [&] { return CountAll(); })) return n;
        if (auto n = Attempt(rAggregate, cNone, [&] { return AggregateCall(); })) return n;
        if (auto n = Attempt(rNumericFunction, cNone, [&] { return NumericFunctionCall(); })) return n;
        if (auto n = Attempt(rParenthesized, cNone, [&] { return Parenthesized(); })) return n;
        return Attempt(rCast, cNone, [&] { return CastCall(); });
    });
}

TQR4ExprNodePtr TQR4ExprParser::Literal(Caller C) {
    return Attempt(rLiteral, C, [&]() -> TQR4ExprNodePtr {
        const TToken& t = E.Token;
        if (t.TokenType == tktInt || t.TokenType == tktFloat || t.TokenType == tktQuotedString) {
            auto node = std::make_unique<TQR4ExprNodeConst>();
            node->Value.Clear(t.TokenType == tktInt ? bftSignedInt64 : t.TokenType == tktFloat ? bftDouble : bftVarchar);
            // The type is set before the text is stored, so the digits of an integer token go into
            // a 64-bit integer and those of a float token into a double.
            node->Value.SetAsString(t.Text);
            NextToken();
            return node;
        }
        if (t.TokenType != tktParameter || t.ParamValue == nullptr) return nullptr;
        const TQR4Variant& v = *t.ParamValue;
        // A NULL parameter fits only as a factor, whatever its type, so it is taken by the numeric
        // reading. Parameters that fit neither case are left to DateValue and BooleanLiteral.
        const bool fits = C == cFactor ? (v.IsNull() || v.IsNumericDataType() || v.DataType() == bftBytes)
                                       : (!v.IsNull() && (v.IsStringDataType() || v.IsBlobDataType()));
        return fits ? MakeParameter(t) : nullptr;
    });
}

TQR4ExprNodePtr TQR4ExprParser::FieldReference() {
    auto isName = [](const TToken& t, bool keywordAllowed) {
        switch (t.TokenType) {
            case tktString: return !IsOperatorText(t.Text);
            case tktBracketedString:
            case tktBackQuotedString: return true;
            case tktReservedWord: return keywordAllowed;
            default: return false;
        }
    };
    // A reserved word is let through for now because it may be a table name in front of a dot.
    // Operators share the token type of plain names and are kept out by IsOperatorText.
    if (!isName(E.Token, true)) return nullptr;
    // A copy, not a reference: the name is needed after NextToken has replaced E.Token.
    const TToken first = E.Token;
    std::string tableName, fieldName;
    NextToken();
    if (E.Token.TokenType == tktDot) {
        NextToken();
        if (!isName(E.Token, false)) return nullptr;
        tableName = first.Text;
        fieldName = E.Token.Text;
        NextToken();
    } else {
        // Without a dot a reserved word keeps its own meaning, so that words such as NULL or CAST
        // are not taken as fields.
        if (first.TokenType == tktReservedWord) return nullptr;
        fieldName = first.Text;
    }
    // A name in front of an opening parenthesis is a function call. Primary tries fields before
    // functions, so without this test the name would be used up as a field.
    if (IsLeft()) return nullptr;
    return std::make_unique<TQR4ExprNodeField>(E.LCursor, std::move(fieldName), std::move(tableName));
}

TQR4ExprNodePtr TQR4ExprParser::Parenthesized() {
    if (!IsLeft()) return nullptr;
    Level level(*this);
    NextToken();
    TQR4ExprNodePtr value = ValueExpression();
    if (!value) return nullptr;
    // A value has been read inside the parenthesis, so a missing end is reported as an error and
    // not tried as something else.
    if (!IsRight()) RaiseTokenExpected(30071, ")");
    NextToken();
    return value;
}

TQR4ExprNodePtr TQR4ExprParser::CastCall() {
    if (!IsWord(rwCAST)) return nullptr;
    NextToken();
    if (!IsLeft()) return nullptr;
    Level level(*this);
    NextToken();
    TQR4ExprNodePtr operand = NullLiteral();
    if (!operand) operand = ValueExpression();
    // Both CAST(x AS type) and CAST(x, type) are accepted.
    if (!operand || !(IsComma() || IsWord(rwAS))) return nullptr;
    NextToken();
    const TQR4AdvancedFieldType type = GetAdvancedFieldTypeBySQLName(E.Token.Text);
    // The test relies on the order of the enumeration: every type from aftChar to aftTimeStamp is
    // a permitted target, so a type inserted between them becomes permitted too.
    if (type < aftChar || type > aftTimeStamp) {
        RaiseQR4Error(30077, ExprMsgCannotConvertToType, {AdvancedFieldTypeToSQLName(type)});
    }
    NextToken();
    if (!IsRight()) RaiseTokenExpected(30076, ")");
    NextToken();
    return std::make_unique<TQR4ExprNodeCast>(std::move(operand), type);
}

TQR4ExprNodePtr TQR4ExprParser::StringExpression() {
    return Attempt(rStringExpression, cNone, [&]() -> TQR4ExprNodePtr {
        // Concatenation gives up when no operator follows its first part, and the single operand
        // is then read again on its own. In the opposite order 'a' || 'b' would end after 'a'.
        if (auto n = Attempt(rConcatenation, cNone, [&] { return Concatenation(); })) return n;
        return StringPrimary();
    });
}

TQR4ExprNodePtr TQR4ExprParser::Concatenation() {
    TQR4ExprNodePtr first = StringPrimary();
    if (!first || !(IsOp("||") || IsOp("+"))) return nullptr;
    // All parts become children of one node, so 'a' || 'b' || 'c' gives CONCAT('a', 'b', 'c') and
    // the height does not grow with the number of parts.
    auto node = std::make_unique<TQR4ExprNodeStringFunction>(doCONCAT, std::move(first), true, false);
    while (IsOp("||") || IsOp("+")) {
        NextToken();
        // A part that does not parse is passed over.
        node->AddChild(StringPrimary());
    }
    return node;
}

TQR4ExprNodePtr TQR4ExprParser::StringPrimary() {
    return Attempt(rStringPrimary, cNone, [&]() -> TQR4ExprNodePtr {
        if (auto n = Primary(cString)) return n;
        return Attempt(rStringFunction, cNone, [&] { return StringFunctionCall(); });
    });
}

TQR4ExprNodePtr TQR4ExprParser::DateValue() {
    return Attempt(rDateValue, cNone, [&]() -> TQR4ExprNodePtr {
        if (auto n = DateFunctionCall()) return n;
        const TToken& t = E.Token;
        // Date parameters get their turn here, after the numeric and text readings, and only when
        // the token carries a value object; its type is asked even if the value is NULL.
        if (t.TokenType == tktParameter && t.ParamValue != nullptr && t.ParamValue->IsDateTimeDataType()) {
            return MakeParameter(t);
        }
        return nullptr;
    });
}

}  // namespace qr4
