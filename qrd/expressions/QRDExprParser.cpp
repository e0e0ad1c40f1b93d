// The expression grammar: operands with their prefix and suffix forms, operator
// chains grouped by level, and the nodes the operators build.

#include <algorithm>
#include <climits>
#include <vector>

#include "platform/text/Errors.h"
#include "qrd/expressions/QRDExprMessages.h"
#include "qrd/expressions/QRDExprParserImpl.h"
#include "qrd/expressions/QRDExpressions.h"
#include "qrd/expressions/QRDParseNesting.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDTypeConversion.h"

namespace qrd {

namespace {

// Message ids, passed beside an error code. Many codes share MsgExpressionExpected, so the code,
// not the text, tells which form was refused.
constexpr int32_t MsgExpressionExpected = 64688;
constexpr int32_t MsgRightParenthesisExpected = 64700;
constexpr int32_t MsgErrorParsingOperator = 64831;

// Shared by NestingGuard and TQRDParseNestingLevel, so parsers that run inside one another on a
// thread draw on one allowance instead of each starting from zero.
thread_local int32_t ParseNesting = 0;
thread_local uint32_t LastParse = 0;

uint32_t NewParse() {
    // Zero is skipped when the counter wraps: after 4294967295 comes 1. HeightOf and Checked read
    // a recorded height of 0 as "none recorded", and the parse number that goes with it must stay
    // distinct from an unset one.
    if (++LastParse == 0) ++LastParse;
    return LastParse;
}

bool IsTextType(TQRDAdvancedFieldType Type) {
    return Type == aftChar || Type == aftString || Type == aftWideChar || Type == aftWideString;
}

// Relies on the order of the enumeration: whatever stands from doEQ to doLE counts as a
// comparison, so an operator inserted between them would be accepted here too.
bool IsComparison(TQRDDataOperator Op) { return Op >= doEQ && Op <= doLE; }

// The operator a keyword spells (NOT and IS begin longer forms and are read apart).
TQRDDataOperator WordOperator(TReservedWord Word) {
    switch (Word) {
        case rwAND: return doAND;
        case rwOR: return doOR;
        case rwSHL: return doSHL;
        case rwSHR: return doSHR;
        case rwXOR: return doXOR;
        case rwMOD: return doMOD;
        case rwDIV: return doDIV;
        case rwLIKE: return doLIKE;
        case rwIN: return doIN;
        case rwBETWEEN: return doBETWEEN;
        // NOT and IS also end up here; ReadOperator starts from doUNDEFINED for them and replaces
        // it only when the words that follow complete a form.
        default: return doUNDEFINED;
    }
}

// The operator a symbol spells, whatever the token's type.
TQRDDataOperator SymbolOperator(std::u16string_view Text) {
    if (Text.size() == 1) {
        switch (Text[0]) {
            case u'<': return doLT;
            case u'>': return doGT;
            case u'=': return doEQ;
            case u'~': return doBitwiseNOT;
            case u'&': return doBitwiseAND;
            case u'|': return doBitwiseOR;
            case u'^': return doXOR;
            case u'+': return doADD;
            case u'-': return doSUB;
            case u'*': return doMUL;
            case u'%': return doMOD;
            case u'/': return doDIV;
            default: return doUNDEFINED;
        }
    }
    if (Text.size() != 2) return doUNDEFINED;
    if (Text == u"==") return doEQ;
    if (Text == u"<>" || Text == u"!=") return doNE;
    if (Text == u"<=") return doLE;
    if (Text == u">=") return doGE;
    if (Text == u"&&") return doAND;
    if (Text == u"||") return doOR;
    if (Text == u"<<") return doSHL;
    if (Text == u">>") return doSHR;
    return doUNDEFINED;
}

}  // namespace

TQRDExpressionParser::NestingGuard::NestingGuard(TQRDExpressionParser& Parser) {
    // The test comes before the increment because a constructor that throws gets no destructor
    // call. Counting first would leave the thread one level too high after each refusal.
    if (ParseNesting >= QRDMaxParseNesting) Parser.RaiseTooDeep();
    ++ParseNesting;
}

TQRDExpressionParser::NestingGuard::~NestingGuard() { --ParseNesting; }

// The same count and bound for callers that have a line and column but no parser to report
// through. As in NestingGuard, the level is taken only once the test has passed.
TQRDParseNestingLevel::TQRDParseNestingLevel(int32_t Line, int32_t Column) {
    if (ParseNesting >= QRDMaxParseNesting)
        RaiseQRDErrorText(12534, u"Expression is nested too deeply (more than %d levels) at line %d, column %d",
                          {QRDMaxParseNesting, Line, Column});
    ++ParseNesting;
}

TQRDParseNestingLevel::~TQRDParseNestingLevel() { --ParseNesting; }

TQRDExpressionParser::TQRDExpressionParser(TQRDExpression& Expression)
    : E(Expression), Lex(*Expression.LLex), Token(&Expression.Token), FParse(NewParse()) {}

bool TQRDExpressionParser::PastTheEnd() {
    // Past the end the messages still give the text and position of the last token read.
    if (Token != &E.Token) E.Token = *Token;
    // Only the type changes, so tests for the end see tktNone while Text, LineNum and ColumnNum
    // stay available to the Raise methods. Returning false lets Current pass the result straight
    // on.
    E.Token.TokenType = tktNone;
    Token = &E.Token;
    return false;
}

bool TQRDExpressionParser::Next() {
    // The position moves as GetNextToken moves it.
    const int32_t no = Lex.GetCurrentTokenNo();
    // At INT32_MAX the number stays where it is, since adding one would overflow a signed integer.
    Lex.MoveToToken(no < INT32_MAX ? no + 1 : no);
    return Current();
}

void TQRDExpressionParser::Restore(int32_t TokenNo) {
    // Moving the lexer alone leaves Token on the old token; the call to Current that follows
    // brings the two back into step.
    Lex.MoveToToken(TokenNo);
    Current();
}

void TQRDExpressionParser::RaiseExpected(int32_t Code) {
    RaiseQRDError(Code, MsgExpressionExpected, {Token->Text, Token->LineNum, Token->ColumnNum});
}

void TQRDExpressionParser::RaiseRightParenthesisExpected() {
    RaiseQRDError(12518, MsgRightParenthesisExpected, {Token->Text, Token->LineNum, Token->ColumnNum});
}

void TQRDExpressionParser::RaiseTooDeep() {
    RaiseQRDErrorText(12534, u"Expression is nested too deeply (more than %d levels) at line %d, column %d",
                      {QRDMaxParseNesting, Token->LineNum, Token->ColumnNum});
}

// Height counts levels of nodes: nil is 0, a leaf whose QueryHeight is 0 is 1, and a node over two
// such leaves is 2. A height recorded in this parse ends the descent, so subtrees that Checked has
// already measured are not walked again.
int32_t TQRDExpressionParser::HeightOf(TQRDExprNode* Node) {
    if (Node == nullptr) return 0;
    if (const int32_t known = Node->ParseHeight(FParse)) return known;
    // A leaf (a field, a constant) is not worth remembering: its height is at hand.
    if (Node->Children.empty()) return Node->QueryHeight() + 1;
    // QueryHeight competes with the children for the maximum, so a node can be high through what
    // it reports there even when its children are shallow.
    int32_t height = Node->QueryHeight();
    for (auto& child : Node->Children) height = std::max(height, HeightOf(child.get()));
    Node->SetParseHeight(FParse, height + 1);
    return height + 1;
}

TQRDExprNodePtr TQRDExpressionParser::Checked(TQRDExprNodePtr Node, int32_t InnerHeight) {
    // The flag is taken and cleared before the nil test, so a fold reported by CreateOperatorNode
    // applies to this node alone and cannot reach the next one checked.
    const bool folded = FFolded;
    FFolded = false;
    if (Node == nullptr) return Node;
    int32_t height = InnerHeight + 1;
    int32_t known = 0;
    int32_t last = 0;
    if (folded && Node->ChildrenCount() > 0) {
        // An operand appended to a folded chain: only the new child can raise it.
        last = HeightOf(Node->Child(Node->ChildrenCount() - 1)) + 1;
        // A height of 0 means this parse has not measured the chain, and the full scan below is
        // used. Otherwise the old height stands unless the new child exceeds it: with 2 recorded,
        // a leaf gives max(2, 2) = 2 and a child of height 4 gives max(2, 5) = 5. Without this
        // shortcut a long chain would rescan its operands on each append.
        known = Node->ParseHeight(FParse);
    }
    if (known != 0) {
        height = std::max(known, last);
    } else {
        int32_t below = Node->QueryHeight();
        for (auto& child : Node->Children) below = std::max(below, HeightOf(child.get()));
        height = std::max(height, below + 1);
    }
    Node->SetParseHeight(FParse, height);
    // The nesting count does not cover this case: a - b - c - d is read by a loop at one nesting
    // level, yet its tree grows to 2, 3, then 4 as each subtraction becomes the left child of the
    // next.
    if (height > QRDMaxTreeHeight) {
        RaiseQRDErrorText(12534, u"Expression is nested too deeply (more than %d levels) at line %d, column %d",
                          {QRDMaxTreeHeight, Token->LineNum, Token->ColumnNum});
    }
    return Node;
}

// ---- Operators ------------------------------------------------------------------------

TQRDDataOperator TQRDExpressionParser::TokenToOperator() {
    if (Token->TokenType == tktNone || Token->TokenType == tktRightParenthesis) return doUNDEFINED;
    const int32_t start = Lex.GetCurrentTokenNo();
    // Both the number and the address of the token must match before the kept reading is used.
    // Moving to End leaves the position where a fresh reading would, for example on IN after NOT
    // IN.
    if (FLastOperator.At == start && FLastOperator.Token == Token) {
        if (FLastOperator.End != start) Restore(FLastOperator.End);
        return FLastOperator.Op;
    }
    // Taken before ReadOperator, which may move Token on to a later word of the form.
    const TToken* const at = Token;
    const TQRDDataOperator op = ReadOperator();
    // Only a reading that ends on a token of the command is kept (the token in place
    // names it); past the end the position's copy would not.
    if (Token != &E.Token) FLastOperator = {start, at, op, Lex.GetCurrentTokenNo()};
    return op;
}

TQRDDataOperator TQRDExpressionParser::ReadOperator() {
    const int32_t start = Lex.GetCurrentTokenNo();
    TQRDDataOperator op = Token->TokenType == tktReservedWord ? WordOperator(Token->ReservedWord)
                                                                : SymbolOperator(Token->Text);
    // The position stays on the second word when a form matches, so one Next by the caller steps
    // past the operator. A NOT followed by anything else is put back and gives doUNDEFINED.
    if (IsWord(rwNOT)) {
        Next();
        if (IsWord(rwBETWEEN)) op = doNOTBETWEEN;
        else if (IsWord(rwIN)) op = doNOTIN;
        else if (IsWord(rwLIKE)) op = doNOTLIKE;
        else Restore(start);
        return op;
    } else if (IsWord(rwIS)) {
        Next();
        // A negated truth test turns into its opposite: IS NOT TRUE gives doFALSE and IS NOT FALSE
        // gives doTRUE. UNKNOWN is read exactly as NULL.
        bool negated = false;
        if (IsWord(rwNOT)) {
            negated = true;
            Next();
        }
        if (IsWord(rwNULL) || IsWord(rwUNKNOWN)) op = negated ? doISNOTNULL : doISNULL;
        else if (IsWord(rwTRUE)) op = negated ? doFALSE : doTRUE;
        else if (IsWord(rwFALSE)) op = negated ? doTRUE : doFALSE;
        else Restore(start);
        return op;
    }
    // x = NULL becomes the IS NULL test and x <> NULL the IS NOT NULL test. LookNext peeks without
    // moving, so an ordinary comparison keeps its position on the sign; only a match steps on to
    // the second token.
    if (op == doEQ || op == doNE) {
        const TToken* next = LookNext();
        if (next != nullptr && (IsReservedWord(*next, rwNULL) || IsEmptyStringToken(*next))) {
            Next();
            return op == doEQ ? doISNULL : doISNOTNULL;
        }
    }
    return op;
}

// A higher number binds tighter. ParseExpression reduces waiting operators of equal or higher
// level first, which makes a - b - c group as (a - b) - c.
int32_t TQRDExpressionParser::GetOperatorPriority(TQRDDataOperator Op) {
    switch (Op) {
        case doMUL: case doDIV: case doMOD: case doBitwiseAND: case doSHL: case doSHR: case doBitwiseNOT:
            return 3;
        case doADD: case doSUB: case doBitwiseOR: case doXOR: case doCONCAT:
            return 2;
        case doEQ: case doNE: case doGT: case doLT: case doGE: case doLE: case doIN: case doNOTIN: case doBETWEEN:
        case doNOTBETWEEN: case doLIKE: case doNOTLIKE: case doISNULL: case doISNOTNULL: case doTRUE: case doFALSE:
            return 1;
        default:
            return 0;
    }
}

void TQRDExpressionParser::RaiseOperator(int32_t Code, const TQRDExprNode* Left, const TQRDExprNode* Right,
                                         TQRDDataOperator Op) {
    RaiseQRDError(Code, MsgErrorParsingOperator,
                  {GetExprNodeDescription(Left), GetExprNodeDescription(Right), DataOperatorToText(Op), Token->Text,
                   Token->LineNum, Token->ColumnNum});
}

bool TQRDExpressionParser::IsStringOperand(TQRDExprNode* Node) {
    // A string function is text whatever its type: a long concatenation is not scanned.
    return ExactNodeCast<TQRDExprNodeStringFunction>(Node) != nullptr || IsTextType(Node->GetDataType());
}

// Takes a type the caller has already read, so doADD can test for text and compute the sum's type
// from a single GetDataType call per operand.
bool TQRDExpressionParser::IsStringOperand(TQRDExprNode* Node, TQRDAdvancedFieldType Type) {
    return ExactNodeCast<TQRDExprNodeStringFunction>(Node) != nullptr || IsTextType(Type);
}

TQRDExprNodePtr TQRDExpressionParser::CreateOperatorNode(TQRDExprNodePtr Left, TQRDExprNodePtr Right,
                                                         TQRDDataOperator Op) {
    // Builds the node for an operator, or appends Right to the chain in Left and sets FFolded. The
    // caller should pass the result to Checked at once, as Checked consumes that flag. Operators
    // of one operand take it in Left, with Right nil.
    const bool ci = E.FCaseInsensitive;
    const bool pk = E.FPartialKey;
    auto both = [&](int32_t Code) {
        if (!Left || !Right) RaiseOperator(Code, Left.get(), Right.get(), Op);
    };
    auto concat = [&]() -> TQRDExprNodePtr {
        // Folding keeps a || b || c as one node with three operands instead of two nested ones, so
        // a long concatenation does not run into the height bound.
        if (Left->Operator == doCONCAT && ExactNodeCast<TQRDExprNodeStringFunction>(Left.get()) != nullptr) {
            static_cast<TQRDExprNodeStringFunction*>(Left.get())->AppendConcatOperand(std::move(Right));
            FFolded = true;
            // The explicit move is needed because Left belongs to the enclosing function; a
            // captured variable is not moved implicitly on return.
            return std::move(Left);
        }
        auto node = std::make_unique<TQRDExprNodeStringFunction>(&E, doCONCAT, std::move(Left),
                                                                 std::move(Right), attBoth, ci, pk);
        node->DetectConcatResultType(true);
        return node;
    };
    switch (Op) {
        case doEQ: case doNE: case doGT: case doLT: case doGE: case doLE:
            both(12528);
            return std::make_unique<TQRDExprNodeComparison>(&E, Op, std::move(Left), std::move(Right), E.F3ValueLogic,
                                                            ci, pk);
        // IS FALSE has no node of its own: it is built as the negation of its operand, and doTRUE
        // below gives the operand back unchanged.
        case doNOT: case doFALSE:
            if (!Left) RaiseOperator(12529, Left.get(), Right.get(), Op);
            return std::make_unique<TQRDExprNodeBoolean>(&E, doNOT, std::move(Left), ci, pk);
        case doTRUE:
            return Left;
        case doISNULL: case doISNOTNULL:
            if (!Left) RaiseOperator(12532, Left.get(), Right.get(), Op);
            return std::make_unique<TQRDExprNodeBoolean>(&E, Op, std::move(Left), ci, pk);
        case doAND: case doOR: {
            both(12530);
            // The word OR and the sign || both arrive as doOR, so the operands decide: if either
            // one is text the result is a concatenation, otherwise a boolean node.
            if (Op == doOR && (IsStringOperand(Left.get()) || IsStringOperand(Right.get()))) return concat();
            // a AND b AND c becomes one node with three children. The exact type is tested as well
            // as the operator, so only a boolean node is extended.
            if (Left->Operator == Op && ExactNodeCast<TQRDExprNodeBoolean>(Left.get()) != nullptr) {
                Left->AddChild(std::move(Right));
                FFolded = true;
                return Left;
            }
            return std::make_unique<TQRDExprNodeBoolean>(&E, Op, std::move(Left), std::move(Right), ci, pk);
        }
        case doADD: {
            both(12530);
            // A sum built here knows its operands' common type: a long chain reads each
            // operand's type once.
            auto* sum = Left->Operator == doADD ? ExactNodeCast<TQRDExprNodeArithmetic>(Left.get()) : nullptr;
            // Tested before any type is read: a string function on the left settles the matter,
            // and a long text chain is not asked for its type at each step.
            if (ExactNodeCast<TQRDExprNodeStringFunction>(Left.get()) != nullptr) return concat();
            const TQRDAdvancedFieldType leftType =
                sum != nullptr && sum->ParsedSumType ? *sum->ParsedSumType : Left->GetDataType();
            // Must be read before Right is moved into a node below, after which there is nothing
            // left to ask.
            const TQRDAdvancedFieldType rightType = Right->GetDataType();
            if (IsStringOperand(Left.get(), leftType) || IsStringOperand(Right.get(), rightType)) return concat();
            const TQRDAdvancedFieldType sumType = GetCompatibleAdvancedFieldType(leftType, rightType);
            // In 1 + 2 + 3 the first + builds a node over 1 and 2; the second adds 3 to that node
            // and updates ParsedSumType, which the next + reads in place of the left operand's
            // type.
            if (sum != nullptr) {
                sum->AddChild(std::move(Right));
                sum->ParsedSumType = sumType;
                FFolded = true;
                return Left;
            }
            auto node = std::make_unique<TQRDExprNodeArithmetic>(&E, Op, std::move(Left), std::move(Right), ci, pk);
            node->ParsedSumType = sumType;
            return node;
        }
        case doSUB: case doMUL: case doDIV: case doMOD:
            both(12530);
            return std::make_unique<TQRDExprNodeArithmetic>(&E, Op, std::move(Left), std::move(Right), ci, pk);
        case doBitwiseNOT:
            if (!Left) RaiseOperator(12545, Left.get(), Right.get(), Op);
            return std::make_unique<TQRDExprNodeArithmetic>(&E, Op, std::move(Left), ci, pk);
        case doBitwiseAND: case doBitwiseOR: case doSHL: case doSHR: case doXOR:
            both(12546);
            return std::make_unique<TQRDExprNodeArithmetic>(&E, Op, std::move(Left), std::move(Right), ci, pk);
        // IN, BETWEEN and LIKE have no case here: ParseInList, ParseBetween and ParseLike build
        // their nodes, and ParseExpression refuses these operators before it would ask for one.
        default:
            return nullptr;
    }
}

// ---- Chains -------------------------------------------------------------------------------

TQRDExprNodePtr TQRDExpressionParser::ParseExpression(bool IsComplex, bool MustExist, bool OnlyConcat) {
    Current();
    // An empty expression is an error only when MustExist is set. Otherwise the caller gets nil
    // and raises its own code, as ParseParenthesized does with EmptyCode.
    if (Token->TokenType == tktRightParenthesis || Token->TokenType == tktNone) {
        if (MustExist) RaiseExpected(12527);
        return nullptr;
    }
    // The simple form reads one operand with its suffix and leaves an operator after it to the
    // caller.
    if (!IsComplex) {
        TQRDExprNodePtr node = ParseOperand();
        if (!node && MustExist) RaiseExpected(12527);
        return node;
    }
    bool parenthesized = false;
    TQRDExprNodePtr first = ParseTerm(parenthesized);
    if (!first) {
        if (MustExist) RaiseExpected(12525);
        return nullptr;
    }
    // Two stacks hold what is not yet grouped. At the top of the loop there is one more operand
    // than there are operators, which is what lets reduce pop two operands for each operator.
    std::vector<TQRDExprNodePtr> operands;
    std::vector<TQRDDataOperator> operators;
    operands.push_back(std::move(first));
    // The right operand was pushed last and so comes off first; swapping the two pops would turn a
    // - b into b - a.
    auto reduce = [&] {
        TQRDExprNodePtr right = std::move(operands.back());
        operands.pop_back();
        TQRDExprNodePtr left = std::move(operands.back());
        operands.pop_back();
        const TQRDDataOperator op = operators.back();
        operators.pop_back();
        operands.push_back(Checked(CreateOperatorNode(std::move(left), std::move(right), op)));
    };
    for (;;) {
        Current();
        // Kept because reading the operator may move over several words; a chain that stops here
        // must give them all back to the caller.
        const int32_t before = Lex.GetCurrentTokenNo();
        const TQRDDataOperator op = TokenToOperator();
        if (op == doUNDEFINED) {
            Restore(before);
            break;
        }
        // Used for a LIKE pattern: + and the sign || continue it, while the word OR, also doOR,
        // ends it and stays for the outer chain. That is why the token's text is compared.
        if (OnlyConcat && op != doADD && !(op == doOR && Token->Text == u"||")) {
            Restore(before);
            break;
        }
        if (op == doISNULL || op == doISNOTNULL || op == doTRUE || op == doFALSE) {
            // IS forms after a parenthesised term apply to what the chain grouped at level 1.
            while (!operators.empty() && GetOperatorPriority(operators.back()) >= 1) reduce();
            // These operators take one operand. In (a) = (b) IS NULL the comparison has level 1
            // and is reduced first, so the test covers its result; in (a) AND (b) IS NULL the AND
            // waits at level 0 and the test covers b alone.
            TQRDExprNodePtr left = std::move(operands.back());
            operands.pop_back();
            operands.push_back(Checked(CreateOperatorNode(std::move(left), nullptr, op)));
            Next();
            continue;
        }
        if (FNoInOperator && (op == doIN || op == doNOTIN)) {
            Restore(before);
            break;
        }
        if (op == doIN || op == doNOTIN || op == doBETWEEN || op == doNOTBETWEEN || op == doLIKE ||
            op == doNOTLIKE) {
            // Only after a parenthesised term: IN, BETWEEN and LIKE build no node there.
            Restore(before);
            // The position is back on the first word of the operator, so for NOT IN the message
            // names NOT and its place.
            RaiseExpected(12533);
        }
        Next();
        if (Token->TokenType == tktNone) {
            // Called for its error: an operator of two operands raises on the missing right one,
            // so a lone "a +" is refused with 12530.
            if (operators.empty()) CreateOperatorNode(std::move(operands.back()), nullptr, op);
            break;  // a dangling operator after a later term is dropped
        }
        TQRDExprNodePtr right = ParseTerm(parenthesized);
        // Again called for the error, so that a missing right operand is reported under the
        // operator's own code, such as 12528 for a comparison.
        if (!right) CreateOperatorNode(std::move(operands.back()), nullptr, op);
        while (!operators.empty() && GetOperatorPriority(operators.back()) >= GetOperatorPriority(op)) reduce();
        // For a - b * c + d, the * is pushed over the waiting - because 3 is above 2. The + then
        // reduces b * c and after it the subtraction, leaving one operand on the stack before d is
        // added.
        operators.push_back(op);
        operands.push_back(std::move(right));
    }
    while (!operators.empty()) reduce();
    return std::move(operands.back());
}

TQRDExprNodePtr TQRDExpressionParser::ParseParenthesized(int32_t EmptyCode) {
    // Expects the position on "(" and leaves it after the matching ")". The guard bounds the
    // recursion through ParseExpression for text such as ((((a)))).
    NestingGuard nesting(*this);
    const bool noIn = FNoInOperator;
    FNoInOperator = false;  // inside parentheses IN is an operator again
    // A destructor puts the flag back, so the outer value returns on a raised error as well as on
    // the normal way out.
    struct RestoreFlag {
        bool& flag;
        bool value;
        ~RestoreFlag() { flag = value; }
    } restoreFlag{FNoInOperator, noIn};
    Next();
    TQRDExprNodePtr node = ParseExpression(true, false, false);
    if (!node) RaiseExpected(EmptyCode);
    Current();
    if (Token->TokenType != tktRightParenthesis) RaiseRightParenthesisExpected();
    Next();
    return node;
}

TQRDExprNodePtr TQRDExpressionParser::ParseTerm(bool& Parenthesized) {
    Current();
    Parenthesized = false;
    // A parenthesised term goes back without ParseSuffix, which is why the chain loop handles IS
    // forms itself. A parenthesis that opens a sub-query is an operand and takes the other path.
    if (Token->TokenType == tktLeftParenthesis && !IsSubQueryAhead()) {
        Parenthesized = true;
        return ParseParenthesized(12524);
    }
    return ParseOperand();
}

TQRDExprNodePtr TQRDExpressionParser::ParseOperand() {
    Current();
    if (IsWord(rwNOT) || IsSign(u"!")) {
        const int32_t start = Lex.GetCurrentTokenNo();
        Next();
        // NOT EXISTS is one form: ParseExists gets the negation as a flag, with the position on
        // EXISTS, and no NOT node is wrapped around it.
        if (IsWord(rwEXISTS)) {
            Restore(start);
            Next();
            return ParseExists(true);
        }
        NestingGuard nesting(*this);
        if (Token->TokenType == tktNone) RaiseExpected(12520);
        TQRDExprNodePtr child = ParseExpression(true, false, false);
        if (!child) RaiseExpected(12520);
        return Checked(std::make_unique<TQRDExprNodeBoolean>(&E, doNOT, std::move(child), E.FCaseInsensitive,
                                                             E.FPartialKey));
    }
    if (IsSign(u"~")) {
        NestingGuard nesting(*this);
        Next();
        if (Token->TokenType == tktNone) RaiseExpected(12521);
        TQRDExprNodePtr child = ParseExpression(true, false, false);
        if (!child) RaiseExpected(12521);
        return Checked(CreateOperatorNode(std::move(child), nullptr, doBitwiseNOT));
    }
    // A leading plus adds no node, so the height check would not notice a run such as + + + a; the
    // guard is what limits that recursion.
    if (IsSign(u"+")) {
        NestingGuard nesting(*this);
        Next();
        TQRDExprNodePtr child = Token->TokenType == tktNone ? nullptr : ParseOperand();
        if (!child) RaiseExpected(12522);
        return child;
    }
    if (IsSign(u"-")) {
        NestingGuard nesting(*this);
        Next();
        // The smallest Int64 is written as the negation of a number one past the largest.
        if (Token->TokenType == tktInt && Token->Text == u"9223372036854775808") return ParseSmallestInt64();
        TQRDExprNodePtr child;
        // The parenthesised operand is read here rather than by ParseOperand so that an empty one,
        // -(), is reported with 12537.
        if (Token->TokenType == tktLeftParenthesis && !IsSubQueryAhead()) {
            child = ParseParenthesized(12537);
        } else {
            child = Token->TokenType == tktNone ? nullptr : ParseOperand();
            if (!child) RaiseExpected(12523);
        }
        return Checked(std::make_unique<TQRDExprNodeArithmetic>(&E, doSUB, std::move(child)));
    }
    TQRDExprNodePtr primary = ParsePrimary();
    // Nil means that no operand starts at this token. No error is raised here, as the caller knows
    // which code fits.
    if (!primary) return nullptr;
    return ParseSuffix(std::move(primary));
}

TQRDExprNodePtr TQRDExpressionParser::ParseSuffix(TQRDExprNodePtr Operand) {
    Current();
    // Marks the operator's first token. When no suffix form applies, the position returns here and
    // the chain loop reads the same operator again, served from FLastOperator.
    const int32_t start = Lex.GetCurrentTokenNo();
    const TQRDDataOperator op = TokenToOperator();
    switch (op) {
        case doISNULL: case doISNOTNULL: case doTRUE: case doFALSE:
            Next();
            return Checked(CreateOperatorNode(std::move(Operand), nullptr, op));
        case doIN: case doNOTIN:
            // While the flag is set IN is not a suffix: the position is put back on it for the
            // form that set the flag.
            if (FNoInOperator) break;
            return ParseInList(std::move(Operand), op);
        case doBETWEEN: case doNOTBETWEEN:
            return ParseBetween(std::move(Operand), op);
        case doLIKE: case doNOTLIKE:
            return ParseLike(std::move(Operand), op);
        default:
            break;
    }
    // A comparison is a suffix only before ANY, SOME or ALL, with an optional NOT between. For a
    // plain a = b the words read ahead are given back by the Restore below. SOME is treated as
    // ANY.
    if (IsComparison(op)) {
        Next();
        bool negated = false;
        if (IsWord(rwNOT)) {
            negated = true;
            Next();
        }
        if (IsWord(rwANY) || IsWord(rwSOME) || IsWord(rwALL)) {
            const TQRDDataOperator kind = IsWord(rwALL) ? doSubQueryALL : doSubQueryANY;
            Next();
            return CreateSubQuery(kind, negated, std::move(Operand), op);
        }
    }
    Restore(start);
    return Operand;
}

TQRDExprNodePtr TQRDExpressionParser::ParseInList(TQRDExprNodePtr Operand, TQRDDataOperator Op) {
    Next();
    if (Token->TokenType != tktLeftParenthesis) RaiseExpected(12538);
    // IN over a sub-query is passed on as an equality test, with NOT IN carried as a flag. The
    // Operand is moved only on this return, so the list form below still owns it.
    if (IsSubQueryAhead()) return CreateSubQuery(doSubQueryIN, Op == doNOTIN, std::move(Operand), doEQ);
    NestingGuard nesting(*this);
    auto node = std::make_unique<TQRDExprNodeBoolean>(&E, Op, std::move(Operand), E.FCaseInsensitive, E.FPartialKey);
    Next();
    for (;;) {
        TQRDExprNodePtr item = ParseExpression(true, false, false);
        // Each pass needs an item, so both an empty list and a comma just before ")" end in 12538.
        if (!item) RaiseExpected(12538);
        node->AddChild(std::move(item));
        Current();
        if (Token->TokenType == tktComma) {
            Next();
            continue;
        }
        if (Token->TokenType == tktRightParenthesis) {
            Next();
            break;
        }
        if (Token->TokenType == tktNone) RaiseExpected(12538);
    }
    // Checked once, after the last item, so that a single scan covers the operand and the whole
    // list.
    return Checked(std::move(node));
}

// A bound is one operand or a parenthesised expression, not an open chain: a chain would take the
// AND between the two bounds as its own operator.
TQRDExprNodePtr TQRDExpressionParser::ParseBound(int32_t Code) {
    Current();
    if (Token->TokenType == tktLeftParenthesis && !IsSubQueryAhead()) return ParseParenthesized(Code);
    TQRDExprNodePtr node = Token->TokenType == tktNone ? nullptr : ParseOperand();
    if (!node) RaiseExpected(Code);
    return node;
}

TQRDExprNodePtr TQRDExpressionParser::ParseBetween(TQRDExprNodePtr Operand, TQRDDataOperator Op) {
    Next();
    TQRDExprNodePtr low = ParseBound(12539);
    Current();
    // In x BETWEEN 1 AND 5, ParseBound stops after 1 with the position on AND, which is consumed
    // here as part of the form.
    if (!IsWord(rwAND)) RaiseExpected(12539);
    Next();
    TQRDExprNodePtr high = ParseBound(12539);
    return Checked(std::make_unique<TQRDExprNodeBoolean>(&E, Op, std::move(Operand), std::move(low), std::move(high),
                                                         E.FCaseInsensitive, E.FPartialKey));
}

TQRDExprNodePtr TQRDExpressionParser::ParseLike(TQRDExprNodePtr Operand, TQRDDataOperator Op) {
    Next();
    TQRDExprNodePtr pattern;
    if (Token->TokenType == tktLeftParenthesis) {
        // A "(" that is the last token gets its own code, 12544, before ParseParenthesized would
        // report an empty pattern with 12540.
        if (LookNext() == nullptr) RaiseExpected(12544);
        pattern = ParseParenthesized(12540);
    } else {
        // OnlyConcat lets 'a' + 'b' form the pattern while a following AND or OR stays with the
        // surrounding condition.
        pattern = Token->TokenType == tktNone ? nullptr : ParseExpression(true, false, true);
        if (!pattern) RaiseExpected(12540);
    }
    // Stays nil without an ESCAPE clause and is handed to the node that way.
    TQRDExprNodePtr escape;
    Current();
    if (IsWord(rwESCAPE)) {
        Next();
        // A single operand, not a chain, so an AND after the escape text is left for the condition
        // around the LIKE.
        escape = Token->TokenType == tktNone ? nullptr : ParseOperand();
        if (!escape) RaiseExpected(12540);
    }
    auto node = std::make_unique<TQRDExprNodeBoolean>(&E, Op, std::move(Operand), std::move(pattern), std::move(escape),
                                                      E.FCaseInsensitive, E.FPartialKey);
    return Checked(std::move(node));
}

}  // namespace qrd
