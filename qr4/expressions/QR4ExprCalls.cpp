// The function calls of the expression grammar: each function word commits its rule,
// so a missing "(", argument, separator or ")" raises at the current token.

#include <utility>

#include "qr4/expressions/QR4ExprAggregate.h"
#include "qr4/expressions/QR4ExprArith.h"
#include "qr4/expressions/QR4ExprFunctions.h"
#include "qr4/expressions/QR4ExprMessages.h"
#include "qr4/expressions/QR4ExprNodes.h"
#include "qr4/expressions/QR4ExprParser.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

// doUNDEFINED means the word is no numeric function; NumericFunctionCall then returns nullptr with
// the token still unread, so another rule can try it. Synonyms such as POW and POWER share one
// operator, and later code cannot tell them apart.
TQR4DataOperator NumericFunctionOf(TReservedWord Word) {
    switch (Word) {
        case rwABS: return doABS;
        case rwCEIL:
        case rwCEILING: return doCEILING;
        case rwFLOOR: return doFLOOR;
        case rwSIGN: return doSIGN;
        case rwCUMSUM: return doCUMSUM;
        case rwCUMPROD: return doCUMPROD;
        case rwMOD: return doMOD;
        case rwPOWER:
        case rwPOW: return doPOWER;
        case rwROUND: return doROUND;
        case rwTRUNCATE:
        case rwTRUNC: return doTRUNCATE;
        case rwHEX: return doHEX;
        case rwRANDOM:
        case rwRAND: return doRANDOM;
        default: return doUNDEFINED;
    }
}

// Serves two spellings in DateFunctionCall: the word as a function name, as in YEAR(d), and the
// word as the unit inside EXTRACT(YEAR FROM d). A part added here becomes available in both.
TQR4DataOperator DatePartOf(TReservedWord Word) {
    switch (Word) {
        case rwYEAR: return doYEAR;
        case rwQUARTER: return doQUARTER;
        case rwMONTH: return doMONTH;
        case rwDAY: return doDAY;
        case rwWEEKDAY: return doWEEKDAY;
        case rwDAYOFWEEK: return doDAYOFWEEK;
        case rwDAYNAME: return doDAYNAME;
        case rwMONTHNAME: return doMONTHNAME;
        case rwHOUR: return doHOUR;
        case rwMINUTE: return doMINUTE;
        case rwSECOND: return doSECOND;
        case rwMSECOND: return doMSECOND;
        default: return doUNDEFINED;
    }
}

}  // namespace

// Parses a numeric function with one or two arguments. For ROUND(x, 2) it takes the word, the "(",
// x as first child, the comma, 2 as second child and the ")", and leaves the token after the ")"
// current. The number of children matters later: the node's value and its type both depend on it.
TQR4ExprNodePtr TQR4ExprParser::NumericFunctionCall() {
    if (E.Token.TokenType != tktReservedWord) return nullptr;
    const TQR4DataOperator op = NumericFunctionOf(E.Token.ReservedWord);
    if (op == doUNDEFINED) return nullptr;
    NextToken();
    // RANDOM may stand without parentheses and then has no child, which the node evaluates as a
    // random value without an argument. Once a "(" follows, an argument is required and RANDOM()
    // raises 11640.
    if (op == doRANDOM && !IsLeft()) return std::make_unique<TQR4ExprNodeArithmetic>(doRANDOM, true, false);
    if (!IsLeft()) RaiseFound(11639, ExprMsgOpenExpected);
    // The guard lives until the function returns, so it spans the argument expressions, which may
    // themselves contain further calls.
    Level level(*this);
    NextToken();
    TQR4ExprNodePtr first = ValueExpression();
    if (!first) RaiseArgument(11640, OperatorToText(op));
    auto node = std::make_unique<TQR4ExprNodeArithmetic>(op, std::move(first));
    // Both operators read a second operand when evaluated, so its absence is reported here, at
    // parse time, rather than on the first row.
    if (op == doMOD || op == doPOWER) {
        if (!IsComma()) RaiseTokenExpected(11641, ",");
        NextToken();
        TQR4ExprNodePtr second = ValueExpression();
        if (!second) RaiseArgument(11642, OperatorToText(op));
        node->AddChild(std::move(second));
    } else if ((op == doROUND || op == doTRUNCATE || op == doHEX) && IsComma()) {
        NextToken();
        TQR4ExprNodePtr second = ValueExpression();
        if (!second) RaiseArgument(11643, OperatorToText(op));
        node->AddChild(std::move(second));
    }
    // A comma after a function that takes one argument is not consumed above, so ABS(x, y) stops
    // here with 11644.
    if (!IsRight()) RaiseFound(11644, ExprMsgCloseExpected);
    NextToken();
    return node;
}

// Parses the case and trim functions, SUBSTRING and TOSTRING. Any other word gives nullptr before
// a token is consumed.
TQR4ExprNodePtr TQR4ExprParser::StringFunctionCall() {
    if (E.Token.TokenType != tktReservedWord) return nullptr;
    switch (E.Token.ReservedWord) {
        case rwUPPER:
        case rwLOWER:
        case rwTRIM:
        case rwLTRIM:
        case rwRTRIM: {
            const TReservedWord w = E.Token.ReservedWord;
            const TQR4DataOperator op = w == rwUPPER ? doUPPER : w == rwLOWER ? doLOWER : w == rwTRIM ? doTRIM
                                        : w == rwLTRIM ? doLTRIM : doRTRIM;
            NextToken();
            if (!IsLeft()) RaiseTokenExpected(30090, "(");
            Level level(*this);
            NextToken();
            TQR4ExprNodePtr argument = StringExpression();
            if (!IsRight()) RaiseTokenExpected(30091, ")");
            NextToken();
            // The missing argument is checked after the ")" has been consumed, so UPPER() raises
            // 30092 with the text and position of the token that follows the ")". With something
            // unparsed before the ")", 30091 comes first.
            if (!argument) {
                RaiseQR4Error(30092, ExprMsgStringArgumentExpected,
                              {OperatorToText(op), E.Token.Text, E.Token.LineNum, E.Token.ColumnNum});
            }
            return std::make_unique<TQR4ExprNodeStringFunction>(op, std::move(argument), true, false);
        }
        case rwSUBSTRING: {
            NextToken();
            if (!IsLeft()) RaiseTokenExpected(30098, "(");
            Level level(*this);
            NextToken();
            TQR4ExprNodePtr text = StringExpression();
            if (!text) RaiseArgument(30099, OperatorToText(doSUBString));
            // The comma and the keyword are interchangeable at each separator, so SUBSTRING(s, 2,
            // 3), SUBSTRING(s FROM 2 FOR 3) and a mixture of the two build the same node.
            if (!(IsComma() || IsWord(rwFROM))) RaiseTokenExpected(30100, ",' or 'from");
            NextToken();
            TQR4ExprNodePtr start = Attempt(rNumeric, cNone, [&] { return NumericExpression(); });
            if (!start) RaiseArgument(30101, OperatorToText(doSUBString));
            auto node = std::make_unique<TQR4ExprNodeStringFunction>(doSUBString, std::move(text), std::move(start),
                                                                     true, false);
            // Without a length the node keeps two children, text and start; a length is appended
            // as the third.
            if (!IsRight()) {
                if (!(IsComma() || IsWord(rwFOR))) RaiseTokenExpected(30103, ")' or ',' or 'FOR");
                NextToken();
                node->AddChild(Attempt(rNumeric, cNone, [&] { return NumericExpression(); }));
                if (!IsRight()) RaiseTokenExpected(30104, ")");
            }
            NextToken();
            return node;
        }
        case rwTOSTRING: {
            NextToken();
            if (!IsLeft()) RaiseTokenExpected(30093, "(");
            Level level(*this);
            NextToken();
            TQR4ExprNodePtr value = ValueExpression();
            if (!value) RaiseArgument(30094, OperatorToText(doTOString));
            if (!(IsComma() || IsWord(rwFROM))) RaiseTokenExpected(30095, ",");
            NextToken();
            // The format has to be a quoted literal, not an expression, because the node takes it
            // as a fixed string when it is built.
            if (E.Token.TokenType != tktQuotedString) RaiseFound(30096, ExprMsgDateFormatExpected);
            // Copied before NextToken, which moves the token on to the ")".
            const std::string format = E.Token.Text;
            NextToken();
            if (!IsRight()) RaiseTokenExpected(30097, ")");
            NextToken();
            return std::make_unique<TQR4ExprNodeDateFunction>(doTOString, std::move(value), format);
        }
        default:
            return nullptr;
    }
}

// Recognises COUNT(*) only. The word COUNT does not commit this rule: the nullptr results after
// the first NextToken leave COUNT, and perhaps the "(", consumed. AggregateCall tests for the word
// itself, so the position has to be back at COUNT before it can take COUNT(x).
TQR4ExprNodePtr TQR4ExprParser::CountAll() {
    if (!IsWord(rwCOUNT)) return nullptr;
    NextToken();
    if (!IsLeft()) return nullptr;
    Level level(*this);
    NextToken();
    if (!IsOp("*")) return nullptr;  // COUNT with an argument is an aggregate call
    NextToken();
    if (!IsRight()) RaiseTokenExpected(30073, ")");
    NextToken();
    return std::make_unique<TQR4ExprNodeAggregated>(doCOUNTALL);
}

// Parses an aggregate with its argument, its DISTINCT and order words and, for GROUP_CONCAT, a
// separator. COUNT(*) has to be tried through CountAll, since this rule requires a value
// expression as argument.
TQR4ExprNodePtr TQR4ExprParser::AggregateCall() {
    if (E.Token.TokenType != tktReservedWord) return nullptr;
    TQR4DataOperator op = doUNDEFINED;
    switch (E.Token.ReservedWord) {
        case rwAVG: op = doAVG; break;
        case rwCOUNT: op = doCOUNT; break;
        case rwMAX: op = doMAX; break;
        case rwMIN: op = doMIN; break;
        case rwSUM: op = doSUM; break;
        case rwGROUP_CONCAT: op = doGROUP_CONCAT; break;
        default: return nullptr;
    }
    // Kept now because the nested-aggregate error is raised after the argument has been read, when
    // the current token is already past it; the error then points to the outer function's word.
    const int32_t line = E.Token.LineNum;
    const int32_t column = E.Token.ColumnNum;
    NextToken();
    bool distinct = false, desc = false;
    // DISTINCT is accepted before the "(" as well as after it, so SUM DISTINCT (x) and
    // SUM(DISTINCT x) give the same node.
    if (IsWord(rwDISTINCT)) {
        distinct = true;
        NextToken();
    }
    if (!IsLeft()) RaiseTokenExpected(30074, "(");
    Level level(*this);
    NextToken();
    if (IsWord(rwDISTINCT)) {
        distinct = true;
        NextToken();
    }
    // ASC only needs to be consumed, as desc is already false.
    if (IsWord(rwASC)) NextToken();
    if (IsWord(rwDESC)) {
        desc = true;
        NextToken();
    }
    TQR4ExprNodePtr argument = ValueExpression();
    if (!argument) RaiseArgument(30102, OperatorToText(op));
    // An aggregate cannot be fed by another one: SUM(MAX(x)) raises here, with the position of
    // SUM.
    if (argument->IsAggregated()) {
        const std::string where = "the argument of " + std::string(OperatorToText(op));
        RaiseQR4ErrorText(ExprErrNestedAggregate, ExprTextNestedAggregate, {where, line, column});
    }
    TQR4ExprNodePtr separator;
    // Other aggregates leave the comma unread, so SUM(a, b) raises 30075 at the comma. The
    // separator is a full value expression and becomes the node's second child.
    if (op == doGROUP_CONCAT && IsComma()) {
        NextToken();
        separator = ValueExpression();
        if (!separator) RaiseArgument(11769, OperatorToText(op));
    }
    if (!IsRight()) RaiseTokenExpected(30075, ")");
    NextToken();
    if (separator) {
        return std::make_unique<TQR4ExprNodeAggregated>(op, distinct, std::move(argument), std::move(separator), desc);
    }
    return std::make_unique<TQR4ExprNodeAggregated>(op, distinct, std::move(argument), desc);
}

// Parses POSITION or POS and LENGTH itself and hands ISNULL and LAST_AUTOINC on. Those two methods
// consume the function word as their first step, so they must be called while it is still the
// current token.
TQR4ExprNodePtr TQR4ExprParser::SpecialFunctionCall() {
    if (IsWord(rwPOSITION) || IsWord(rwPOS)) {
        NextToken();
        if (!IsLeft()) RaiseTokenExpected(30078, "(");
        Level level(*this);
        NextToken();
        // The text to look for comes first, then the text to search, as in POS('b' IN 'abc'); the
        // children keep that order.
        TQR4ExprNodePtr sub = StringExpression();
        if (!sub) RaiseArgument(30079, "POS");
        if (!(IsComma() || IsWord(rwIN))) RaiseTokenExpected(30080, ",' or 'IN");
        NextToken();
        TQR4ExprNodePtr text = StringExpression();
        if (!text) RaiseArgument(30081, "POS");
        if (!IsRight()) RaiseTokenExpected(30082, ")");
        NextToken();
        return std::make_unique<TQR4ExprNodeStringFunction>(doPOS, std::move(sub), std::move(text), true, false);
    }
    if (IsWord(rwLENGTH)) {
        NextToken();
        if (!IsLeft()) RaiseTokenExpected(30083, "(");
        Level level(*this);
        NextToken();
        TQR4ExprNodePtr text = StringExpression();
        if (!text) RaiseArgument(30085, "LENGTH");
        if (!IsRight()) RaiseTokenExpected(30084, ")");
        NextToken();
        return std::make_unique<TQR4ExprNodeStringFunction>(doLENGTH, std::move(text), true, false);
    }
    if (IsWord(rwISNULL)) return IsNullFunction();
    if (IsWord(rwLAST_AUTOINC)) return LastAutoincCall();
    return nullptr;
}

// Takes its arguments as the text of single tokens, not as expressions. LAST_AUTOINC(t, c) means
// table t and column c in the expression's own database; LAST_AUTOINC(d t, c) names database d
// first, with no comma after it. In (d, t, c) d would be read as the table and t as the column,
// and the second comma raises 30089.
TQR4ExprNodePtr TQR4ExprParser::LastAutoincCall() {
    NextToken();
    if (!IsLeft()) RaiseTokenExpected(30086, "(");
    Level level(*this);
    NextToken();
    // MEMORY can only switch the in-memory setting on; without the word the expression's own
    // setting holds.
    bool inMemory = E.FInMemory;
    if (IsWord(rwMEMORY)) {
        inMemory = true;
        NextToken();
    }
    std::string database = E.FDatabaseName;
    std::string table = E.Token.Text;
    NextToken();
    // Only the token after the first name shows what that name was. If it is not a comma, the name
    // was the database, so it moves over and the current token becomes the table.
    if (!IsComma()) {
        database = std::move(table);
        table = E.Token.Text;
        NextToken();
        if (!IsComma()) RaiseTokenExpected(30334, ",");
    }
    NextToken();
    std::string column = E.Token.Text;
    NextToken();
    if (!IsRight()) RaiseTokenExpected(30089, ")");
    NextToken();
    return std::make_unique<TQR4ExprNodeSystem>(doLASTAUTOINC, std::move(table), std::move(column), inMemory,
                                                E.FSessionName, std::move(database));
}

// Expects ISNULL as the current token. One argument and two arguments give the same node class and
// operator but different constructors, so the node can tell the forms apart by its children.
TQR4ExprNodePtr TQR4ExprParser::IsNullFunction() {
    NextToken();
    if (!IsLeft()) RaiseFound(11597, ExprMsgOpenExpected);
    Level level(*this);
    NextToken();
    TQR4ExprNodePtr first = ValueExpression();
    if (!first) RaiseArgument(11598, "ISNULL");
    TQR4ExprNodePtr second;
    if (IsComma()) {
        NextToken();
        second = ValueExpression();
    }
    if (!IsRight()) RaiseQR4Error(11599, ExprMsgMissingRightParenthesis, {E.Token.LineNum, E.Token.ColumnNum});
    NextToken();
    if (second) return std::make_unique<TQR4ExprNodeIsNullFunction>(doISNULLFUNCTION, std::move(first), std::move(second));
    return std::make_unique<TQR4ExprNodeIsNullFunction>(doISNULLFUNCTION, std::move(first), true, false);
}

// Parses TOBLOB with a quoted literal and an optional format word; the text is passed to the node
// undecoded together with the format.
TQR4ExprNodePtr TQR4ExprParser::BlobFunctionCall() {
    if (!IsWord(rwTOBLOB)) return nullptr;
    NextToken();
    if (!IsLeft()) RaiseTokenExpected(11345, "(");
    Level level(*this);
    NextToken();
    if (E.Token.TokenType != tktQuotedString) RaiseFound(11346, ExprMsgBLOBValueExpected);
    // Moving avoids copying a literal that may be long. A moved-from string has unspecified
    // contents, so the token's text is cleared explicitly.
    std::string text = std::move(E.Token.Text);
    E.Token.Text.clear();
    NextToken();
    // Stands when no format is given, so TOBLOB('...') and TOBLOB('...', MIME64) are equivalent.
    TQR4BLOBValueFormat format = bvfMIME64;
    if (IsComma()) {
        NextToken();
        if (IsWord(rwHEX)) format = bvfHEX;
        else if (!IsWord(rwMIME64)) RaiseFound(11347, ExprMsgBLOBFormatExpected);
        NextToken();
    }
    if (!IsRight()) RaiseTokenExpected(11348, ")");
    NextToken();
    return std::make_unique<TQR4ExprNodeBLOBFunction>(doTOBLOB, text, format);
}

// Parses three groups: the current date and time words, TODATE, and the date parts, either as
// functions or through EXTRACT.
TQR4ExprNodePtr TQR4ExprParser::DateFunctionCall() {
    if (E.Token.TokenType != tktReservedWord) return nullptr;
    const TReservedWord word = E.Token.ReservedWord;
    switch (word) {
        case rwSYSDATE:
        case rwNOW:
        case rwCURRENT_TIMESTAMP:
        case rwCURRENT_TIME:
        case rwCURRENT_DATE: {
            // SYSDATE, NOW and CURRENT_TIMESTAMP all become doSYSDATE. No parentheses are read for
            // this group, so a "(" after the word is left to the caller.
            const TQR4DataOperator op = word == rwCURRENT_TIME ? doCURRENT_TIME
                                        : word == rwCURRENT_DATE ? doCURRENT_DATE : doSYSDATE;
            NextToken();
            return std::make_unique<TQR4ExprNodeDateFunction>(op, true, false);
        }
        case rwTODATE: {
            NextToken();
            if (!IsLeft()) RaiseTokenExpected(30105, "(");
            Level level(*this);
            NextToken();
            TQR4ExprNodePtr text = StringExpression();
            if (!text) RaiseArgument(30107, "ToDate");
            if (!IsComma()) RaiseTokenExpected(30108, ",");
            NextToken();
            if (E.Token.TokenType != tktQuotedString) RaiseFound(30109, ExprMsgDateFormatExpected);
            const std::string format = E.Token.Text;
            NextToken();
            if (!IsRight()) RaiseTokenExpected(30106, ")");
            NextToken();
            return std::make_unique<TQR4ExprNodeDateFunction>(doTODATE, std::move(text), format);
        }
        default:
            break;
    }
    // Gives doUNDEFINED for EXTRACT itself, so that word has to be tested before the check that
    // gives up on an undefined part.
    TQR4DataOperator part = DatePartOf(word);
    if (word == rwEXTRACT) {
        NextToken();
        if (!IsLeft()) RaiseTokenExpected(11601, "(");
        Level level(*this);
        NextToken();
        part = E.Token.TokenType == tktReservedWord ? DatePartOf(E.Token.ReservedWord) : doUNDEFINED;
        // An unknown unit returns nullptr although EXTRACT and the "(" are already consumed;
        // unlike the nullptr for an unrelated word, it does not leave the position where it was.
        if (part == doUNDEFINED) return nullptr;
        NextToken();
        if (!(IsComma() || IsWord(rwFROM))) RaiseFound(11602, ExprMsgFromOrCommaExpected);
        NextToken();
        TQR4ExprNodePtr value = ValueExpression();
        if (!value) RaiseArgument(11604, OperatorToText(part));
        if (!IsRight()) RaiseTokenExpected(11605, ")");
        NextToken();
        // The same node as for the direct call: EXTRACT(MONTH FROM d) and MONTH(d) cannot be told
        // apart after parsing.
        return std::make_unique<TQR4ExprNodeDateFunction>(part, std::move(value), true, false);
    }
    if (part == doUNDEFINED) return nullptr;
    NextToken();
    if (!IsLeft()) RaiseTokenExpected(11603, "(");
    Level level(*this);
    NextToken();
    TQR4ExprNodePtr value = ValueExpression();
    // Shares its error numbers for the argument and the ")" with the EXTRACT form; only a missing
    // "(" tells them apart, 11603 here and 11601 there.
    if (!value) RaiseArgument(11604, OperatorToText(part));
    if (!IsRight()) RaiseTokenExpected(11605, ")");
    NextToken();
    return std::make_unique<TQR4ExprNodeDateFunction>(part, std::move(value), true, false);
}

}  // namespace qr4
