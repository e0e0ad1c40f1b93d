// The built-in function forms of the expression grammar: each recognised by its
// keyword, with its arguments and its errors.

#include <string>
#include <vector>

#include "platform/text/CodePage.h"
#include "platform/text/Exception.h"
#include "qrd/expressions/QRDExprParserImpl.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {

// Message numbers, apart from the error code that each raise passes beside them. The argument list
// of a raise has to match the placeholders of its message: this one and the next take the found
// text, then line and column.
constexpr int32_t MsgLeftSymbolExpected = 64699;   // "'(' symbol expected, but '%s' found at ..."
constexpr int32_t MsgRightSymbolExpected = 64700;  // "')' symbol expected, but '%s' found at ..."
constexpr int32_t MsgDateFormatExpected = 64704;
// Raised with line and column only, so it cannot go through RaiseFound, which puts the token text
// first.
constexpr int32_t MsgMissingRight = 64724;
constexpr int32_t MsgTokenExpected = 64730;
constexpr int32_t MsgArgumentExpected = 64731;
constexpr int32_t MsgCannotConvertToType = 64732;
constexpr int32_t MsgStringArgumentExpected = 64735;
// Takes line, column and the text of the inner error; MsgCaseWrapped is filled the same way.
constexpr int32_t MsgCoalesceWrapped = 64821;
constexpr int32_t MsgCoalesceEmpty = 64822;
constexpr int32_t MsgCaseWrapped = 64823;
constexpr int32_t MsgCaseEmpty = 64824;
constexpr int32_t MsgNumericArgumentExpected = 64827;
constexpr int32_t MsgFromOrCommaExpected = 64922;
constexpr int32_t MsgBLOBFormatExpected = 65118;
constexpr int32_t MsgBLOBValueExpected = 65119;
constexpr int32_t MsgNilPointer = 64980;

// One keyword and the operator it stands for. Several words may share an operator, as CEIL and
// CEILING do, so the node built later does not tell which spelling was used.
struct TWordOperator {
    TReservedWord Word;
    TQRDDataOperator Operator;
};

// The date-part functions; EXTRACT takes the same words.
constexpr TWordOperator DatePartWords[] = {
    {rwYEAR, doYEAR},           {rwQUARTER, doQUARTER},     {rwMONTH, doMONTH},         {rwDAY, doDAY},
    {rwWEEK, doWEEK},           {rwISOWEEK, doISOWEEK},     {rwWEEKDAY, doWEEKDAY},     {rwDAYOFWEEK, doDAYOFWEEK},
    {rwDAYOFYEAR, doDAYOFYEAR}, {rwDAYNAME, doDAYNAME},     {rwMONTHNAME, doMONTHNAME}, {rwHOUR, doHOUR},
    {rwMINUTE, doMINUTE},       {rwSECOND, doSECOND},       {rwMSECOND, doMSECOND}};

// The table a word stands in decides how many arguments ParseMath demands. Moving a word to
// another table changes its grammar, not just its lookup.
constexpr TWordOperator OneArgumentMath[] = {
    {rwABS, doABS},       {rwCEILING, doCEILING}, {rwCEIL, doCEILING}, {rwFLOOR, doFLOOR},     {rwSIGN, doSIGN},
    {rwCUMSUM, doCUMSUM}, {rwCUMPROD, doCUMPROD}, {rwEXP, doEXP},      {rwLOG10, doLOG10},     {rwCOS, doCOS},
    {rwSIN, doSIN},       {rwACOS, doACOS},       {rwASIN, doASIN},    {rwATAN, doATAN},       {rwCOT, doCOT},
    {rwTAN, doTAN},       {rwSQR, doSQR},         {rwSQUARE, doSQR},   {rwSQRT, doSQRT},       {rwDEGREES, doDEGREES},
    {rwRADIANS, doRADIANS}};

constexpr TWordOperator TwoArgumentMath[] = {
    {rwMOD, doMOD}, {rwPOWER, doPOWER}, {rwPOW, doPOWER}, {rwATAN2, doATAN2}};

// One argument, or two after a comma. RANDOM, RAND and PI may also stand alone without
// parentheses, which ParseMath handles before it asks for "(".
constexpr TWordOperator OptionalSecondMath[] = {
    {rwROUND, doROUND}, {rwTRUNCATE, doTRUNCATE}, {rwTRUNC, doTRUNCATE}, {rwHEX, doHEX}, {rwLOG, doLOG},
    {rwLN, doLOG},      {rwRANDOM, doRANDOM},     {rwRAND, doRANDOM},    {rwPI, doPI}};

constexpr TWordOperator Aggregates[] = {{rwCOUNT, doCOUNT},   {rwAVG, doAVG},
                                        {rwMIN, doMIN},       {rwMAX, doMAX},
                                        {rwSUM, doSUM},       {rwGROUP_CONCAT, doGROUP_CONCAT},
                                        {rwSTDDEV, doSTDDEV}, {rwSTDEV, doSTDDEV}};

constexpr TWordOperator OneArgumentText[] = {{rwUPPER, doUPPER}, {rwLOWER, doLOWER}, {rwLTRIM, doLTRIM},
                                             {rwRTRIM, doRTRIM}, {rwASCII, doASCII}, {rwCHR, doCHR},
                                             {rwCHAR, doCHR}};

// Scans the table in order and returns the first match. doUNDEFINED means that the token belongs
// to no word of this table; callers take it as "not this form" and consume nothing on its account.
template <size_t N>
TQRDDataOperator Lookup(const TToken& Token, const TWordOperator (&Table)[N]) {
    for (const TWordOperator& entry : Table)
        if (IsReservedWord(Token, entry.Word)) return entry.Operator;
    return doUNDEFINED;
}

}  // namespace

// ---- Helpers --------------------------------------------------------------------------------------

TQRDExprNodePtr TQRDExpressionParser::Argument() {
    Current();
    // Null means that no argument stands here: the input ended or the list closes. It is not an
    // error yet, because each caller reports it with its own code. In UPPER() the token is already
    // ")", so the result is null and the ")" is left for the caller.
    if (Token->TokenType == tktNone || IsRight()) return nullptr;
    NestingGuard nesting(*this);  // an argument list is one nesting level
    return ParseExpression(true, true, false);
}

// The position and the found text come from the current token, so a check has to raise before Next
// moves past the offending token. The same holds for the other raise helpers below.
void TQRDExpressionParser::RaiseTokenExpected(int32_t Code, std::u16string_view Expected) {
    RaiseQRDError(Code, MsgTokenExpected, {Expected, Token->Text, Token->LineNum, Token->ColumnNum});
}

void TQRDExpressionParser::RaiseArgumentMissing(int32_t Code, std::u16string_view Name) {
    RaiseQRDError(Code, MsgArgumentExpected, {Name, Token->LineNum, Token->ColumnNum});
}

void TQRDExpressionParser::RaiseFound(int32_t Code, int32_t MessageId) {
    RaiseQRDError(Code, MessageId, {Token->Text, Token->LineNum, Token->ColumnNum});
}

// For messages that name the function ahead of the found text. With the shorter overload the
// placeholders would shift by one.
void TQRDExpressionParser::RaiseFound(int32_t Code, int32_t MessageId, std::u16string_view Name) {
    RaiseQRDError(Code, MessageId, {Name, Token->Text, Token->LineNum, Token->ColumnNum});
}

// The caller passes its own error code, so the code in a report tells which form failed although
// the check is shared. On return the current token is the first one inside the parentheses.
void TQRDExpressionParser::OpenParenthesis(int32_t Code) {
    Current();
    if (!IsLeft()) RaiseTokenExpected(Code, u"(");
    Next();
}

// Also rejects surplus arguments: a comma left over after the last argument a form accepts is not
// ")" and raises here.
void TQRDExpressionParser::CloseParenthesis(int32_t Code) {
    Current();
    if (!IsRight()) RaiseTokenExpected(Code, u")");
    Next();
}

// ---- ISNULL, NULLIF, COALESCE, CASE ----------------------------------------------------------------

TQRDExprNodePtr TQRDExpressionParser::ParseNullFunctions() {
    // Returns null with the keyword unconsumed when none of these forms begins here. Once a
    // keyword has matched, a mistake raises instead of returning null.
    Current();
    if (IsWord(rwISNULL) || IsWord(rwNULLIF)) {
        // Taken before Next, because IsWord tests the current token and the keyword is gone
        // afterwards. The flag then picks the error codes and the node class for the two forms
        // that share this path.
        const bool isNull = IsWord(rwISNULL);
        const TQRDDataOperator op = isNull ? doISNULLFUNCTION : doNULLIFFUNCTION;
        const std::u16string_view name = isNull ? u"ISNULL" : u"NULLIF";
        Next();
        if (!IsLeft()) RaiseFound(isNull ? 11597 : 12467, MsgLeftSymbolExpected);
        Next();
        TQRDExprNodePtr first = Argument();
        if (!first) RaiseArgumentMissing(isNull ? 11598 : 12468, name);
        TQRDExprNodePtr second;
        Current();
        // ISNULL takes one or two arguments, NULLIF exactly two. ISNULL(a) reaches the node with a
        // null second child, while NULLIF(a) raises 12469.
        if (IsComma()) {
            Next();
            second = Argument();
            if (!second) RaiseArgumentMissing(isNull ? 11598 : 12469, name);
        } else if (!isNull) {
            RaiseArgumentMissing(12469, name);
        }
        Current();
        if (!IsRight()) RaiseQRDError(isNull ? 11599 : 12470, MsgMissingRight, {Token->LineNum, Token->ColumnNum});
        Next();
        if (isNull) {
            return Checked(std::make_unique<TQRDExprNodeIsNullFunction>(&E, op, std::move(first), std::move(second)));
        }
        return Checked(std::make_unique<TQRDExprNodeNullIfFunction>(&E, op, std::move(first), std::move(second)));
    }
    if (IsWord(rwCOALESCE) || IsWord(rwIFNULL)) return ParseCoalesce();
    if (IsWord(rwCASE)) return ParseCase();
    return nullptr;
}

TQRDExprNodePtr TQRDExpressionParser::ParseCoalesce() {
    std::vector<TQRDExprNodePtr> list;
    // A platform exception raised in this block, also one from a nested argument, is reported
    // again as 12406 with its text embedded. The inner codes such as 12403 are therefore not the
    // code the caller receives.
    try {
        Next();
        if (!IsLeft()) RaiseFound(12403, MsgLeftSymbolExpected);
        Next();
        if (Token->TokenType == tktNone) RaiseArgumentMissing(12407, u"COALESCE");
        // Each pass starts on the first token of an argument. For COALESCE(a,,b) the first pass
        // stores a, steps over the first comma, finds the second and steps over it too; the next
        // pass stores b, so the list holds two nodes.
        while (!IsRight()) {
            TQRDExprNodePtr item = Argument();
            if (!item) RaiseQRDError(12412, MsgNilPointer);
            list.push_back(std::move(item));
            Current();
            if (Token->TokenType == tktNone) RaiseArgumentMissing(12404, u"COALESCE");
            if (IsRight()) break;
            Next();  // the separator
            if (IsComma()) {
                Next();  // an empty argument between two commas is skipped
                if (Token->TokenType == tktNone) RaiseArgumentMissing(12405, u"COALESCE");
            }
        }
        // COALESCE() arrives here: the loop is never entered because ")" follows "(" at once.
        if (list.empty()) RaiseQRDError(12410, MsgCoalesceEmpty, {Token->LineNum, Token->ColumnNum});
        Next();
    } catch (const platform::Exception& e) {
        list.clear();
        RaiseQRDError(12406, MsgCoalesceWrapped, {Token->LineNum, Token->ColumnNum, e.Message()});
    }
    return Checked(std::make_unique<TQRDExprNodeCoalesceFunction>(&E, std::move(list)));
}

TQRDExprNodePtr TQRDExpressionParser::ParseCase() {
    // One flat list carries the whole form: the operand if there is one, then a condition and a
    // result for each WHEN, then the ELSE value. CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c'
    // END gives 6 nodes with numWhen 2: 1 + 2 * 2 = 5, so the sixth is the ELSE value. Neither the
    // order nor the count may change alone.
    std::vector<TQRDExprNodePtr> list;
    bool simple = false;
    int32_t numWhen = 0;
    try {
        Next();
        if (Token->TokenType == tktNone) RaiseArgumentMissing(12408, u"CASE");
        // Without WHEN directly after CASE, an operand comes first and takes the first place in
        // the list. With WHEN the list starts with a condition, and simple stays false so that the
        // node can tell the two layouts apart.
        if (!IsWord(rwWHEN)) {
            simple = true;
            TQRDExprNodePtr operand = Argument();
            if (!operand) RaiseQRDError(12413, MsgNilPointer);
            list.push_back(std::move(operand));
        }
        for (;;) {
            Current();
            if (IsWord(rwEND)) break;
            // Kept across the Next and Argument calls below, which move the token on; it decides
            // later whether THEN or END has to follow.
            const bool isWhen = IsWord(rwWHEN);
            if (!isWhen && !IsWord(rwELSE)) RaiseTokenExpected(12414, u"WHEN");
            Next();
            if (Token->TokenType == tktNone) RaiseArgumentMissing(12415, u"CASE");
            TQRDExprNodePtr expression = Argument();
            if (!expression) RaiseQRDError(12416, MsgNilPointer);
            list.push_back(std::move(expression));
            Current();
            // ELSE closes the form: after its value only END is accepted, so a further WHEN raises
            // 12417. The ELSE value is not counted in numWhen.
            if (!isWhen) {
                if (!IsWord(rwEND)) RaiseTokenExpected(12417, u"END");
                break;
            }
            if (!IsWord(rwTHEN)) RaiseTokenExpected(12418, u"THEN");
            Next();
            if (Token->TokenType == tktNone) RaiseArgumentMissing(12419, u"CASE");
            TQRDExprNodePtr result = Argument();
            if (!result) RaiseQRDError(12420, MsgNilPointer);
            list.push_back(std::move(result));
            // Counted only once both the condition and the result are in the list, so the number
            // stands for complete pairs.
            ++numWhen;
        }
        // Both exits of the loop leave END as the current token, so this one step consumes it for
        // a form with ELSE and for one without.
        Next();  // END
        if (list.empty()) RaiseQRDError(12411, MsgCaseEmpty, {Token->LineNum, Token->ColumnNum});
    } catch (const platform::Exception& e) {
        list.clear();
        RaiseQRDError(12409, MsgCaseWrapped, {Token->LineNum, Token->ColumnNum, e.Message()});
    }
    return Checked(std::make_unique<TQRDExprNodeCase>(&E, simple, numWhen, std::move(list)));
}

// ---- Aggregates and numeric functions -------------------------------------------------------------

TQRDExprNodePtr TQRDExpressionParser::ParseNumericFunctions() {
    // ParseAggregate and ParseMath look at the token directly without a Current call of their own,
    // so it has to be made current first.
    Current();
    if (TQRDExprNodePtr node = ParseAggregate()) return node;
    return ParseMath();
}

TQRDExprNodePtr TQRDExpressionParser::ParseAggregate() {
    const TQRDDataOperator op = Lookup(*Token, Aggregates);
    if (op == doUNDEFINED) return nullptr;
    Next();
    // COUNT(*) has no operand expression, so it is recognised by looking one token ahead. Nothing
    // is consumed by the look; COUNT(x) goes on below with "(" still current. For the star form
    // the first Next moves to "*" and the second to what must be ")".
    if (op == doCOUNT && IsLeft()) {
        const TToken* look = LookNext();
        if (look != nullptr && look->Text == u"*") {
            Next();
            Next();
            if (!IsRight()) RaiseTokenExpected(30073, u")");
            Next();
            return Checked(std::make_unique<TQRDExprNodeAggregated>(&E, doCOUNTALL));
        }
    }
    bool distinct = false;
    bool desc = false;
    // DISTINCT is accepted on either side of the parenthesis, so COUNT DISTINCT (x) and
    // COUNT(DISTINCT x) build the same node.
    if (IsWord(rwDISTINCT)) {
        distinct = true;
        Next();
    }
    if (!IsLeft()) RaiseTokenExpected(30074, u"(");
    Next();
    if (IsWord(rwDISTINCT)) {
        distinct = true;
        Next();
    }
    // ASC is the default and only skipped; DESC sets the flag. Both stand ahead of the operand,
    // not after it.
    if (IsWord(rwASC)) Next();
    if (IsWord(rwDESC)) {
        desc = true;
        Next();
    }
    TQRDExprNodePtr operand = Argument();
    if (!operand) RaiseArgumentMissing(30102, DataOperatorToText(op));
    TQRDExprNodePtr second;
    Current();
    // Only these two operators accept a second argument. For the others the comma stays current
    // and CloseParenthesis rejects it: SUM(a, b) raises 30075.
    if ((op == doGROUP_CONCAT || op == doSTDDEV) && IsComma()) {
        Next();
        second = Argument();
        if (!second) RaiseArgumentMissing(11769, DataOperatorToText(op));
        if (op == doSTDDEV) second.reset();  // parsed, without effect
    }
    CloseParenthesis(30075);
    return Checked(std::make_unique<TQRDExprNodeAggregated>(&E, op, distinct, std::move(operand), std::move(second),
                                                            desc));
}

TQRDExprNodePtr TQRDExpressionParser::ParseMath() {
    // 1 and 2 are exact argument counts. 0 does not mean "no argument"; it marks the table whose
    // second argument is optional.
    int arity = 1;
    TQRDDataOperator op = Lookup(*Token, OneArgumentMath);
    if (op == doUNDEFINED) {
        op = Lookup(*Token, TwoArgumentMath);
        arity = 2;
    }
    if (op == doUNDEFINED) {
        op = Lookup(*Token, OptionalSecondMath);
        arity = 0;  // one, or two with ","
    }
    if (op == doUNDEFINED) return nullptr;
    // The name in an error comes from the operator and not from the word typed, so aliases such as
    // POW and POWER are reported alike.
    const std::u16string_view name = DataOperatorToText(op);
    Next();
    // The keyword has been consumed, so a bare RAND or PI is complete at this point and its node
    // has no children. The token that follows belongs to the surrounding expression.
    if ((op == doRANDOM || op == doPI) && !IsLeft()) {
        return Checked(std::make_unique<TQRDExprNodeArithmetic>(&E, op, true, false));
    }
    if (!IsLeft()) RaiseFound(11639, MsgLeftSymbolExpected);
    Next();
    // Children are added in the order written, which is how the node tells its operands apart:
    // MOD(7, 3) gets 7 as child 0 and 3 as child 1. The smart pointer frees the partly filled node
    // if a later check raises.
    auto node = std::make_unique<TQRDExprNodeArithmetic>(&E, op, true, false);
    TQRDExprNodePtr first = Argument();
    if (!first) RaiseArgumentMissing(11640, name);
    node->AddChild(std::move(first));
    Current();
    // A missing comma is an error only for the two-argument table: MOD(7) raises 11641, while
    // ROUND(x) passes. For a one-argument word neither branch runs, so the comma in ABS(x, y)
    // fails the ")" check with 11644.
    if (arity == 2) {
        if (!IsComma()) RaiseTokenExpected(11641, u",");
        Next();
        TQRDExprNodePtr second = Argument();
        if (!second) RaiseArgumentMissing(11642, name);
        node->AddChild(std::move(second));
    } else if (arity == 0 && IsComma()) {
        Next();
        TQRDExprNodePtr second = Argument();
        if (!second) RaiseArgumentMissing(11643, name);
        node->AddChild(std::move(second));
    }
    Current();
    if (!IsRight()) RaiseFound(11644, MsgRightSymbolExpected);
    Next();
    return Checked(std::move(node));
}

// ---- POSITION, LENGTH, LASTAUTOINC -------------------------------------------------------------------

TQRDExprNodePtr TQRDExpressionParser::ParsePosition() {
    Current();
    if (!IsWord(rwPOSITION) && !IsWord(rwPOS)) return nullptr;
    Next();
    OpenParenthesis(30078);
    TQRDExprNodePtr sub;
    {
        // The old value is put back, not simply false. In POS(POS(a IN b) IN c) the inner call
        // saves true and restores true, so the outer call still reads its own IN as the separator.
        const bool saved = FNoInOperator;
        FNoInOperator = true;  // IN separates the two texts here
        // The destructor resets the flag also when Argument raises. The block ends before the
        // second argument is parsed, so that one follows the setting in force outside this call.
        struct Restore {
            bool& flag;
            bool value;
            ~Restore() { flag = value; }
        } restore{FNoInOperator, saved};
        sub = Argument();
    }
    if (!sub) RaiseArgumentMissing(30079, u"POS");
    Current();
    // IN and the comma are equal here: POS('a' IN t) and POS('a', t) build the same node, with the
    // searched text as first child.
    if (!IsComma() && !IsWord(rwIN)) RaiseTokenExpected(30080, u",");
    Next();
    TQRDExprNodePtr text = Argument();
    if (!text) RaiseArgumentMissing(30081, u"POS");
    CloseParenthesis(30082);
    return Checked(std::make_unique<TQRDExprNodeStringFunction>(&E, doPOS, std::move(sub), std::move(text), attBoth,
                                                                true, false));
}

TQRDExprNodePtr TQRDExpressionParser::ParseLength() {
    Current();
    if (!IsWord(rwLENGTH)) return nullptr;
    Next();
    OpenParenthesis(30083);
    // LENGTH() yields null here and is reported as a missing argument, before the ")" is checked.
    TQRDExprNodePtr operand = Argument();
    if (!operand) RaiseArgumentMissing(30085, u"LENGTH");
    CloseParenthesis(30084);
    return Checked(std::make_unique<TQRDExprNodeStringFunction>(&E, doLENGTH, std::move(operand), nullptr, attBoth,
                                                                true, false));
}

TQRDExprNodePtr TQRDExpressionParser::ParseLastAutoinc() {
    Current();
    if (!IsWord(rwLAST_AUTOINC)) return nullptr;
    Next();
    OpenParenthesis(30086);
    // Without a qualifier the function refers to the database of the expression itself. MEMORY
    // switches to the in-memory side and drops that database name.
    bool inMemory = E.FInMemory;
    std::string database = E.FDatabaseName;
    if (IsWord(rwMEMORY)) {
        inMemory = true;
        database.clear();
        Next();
    }
    // Names are read as raw token text, not as expressions, and copied because the token moves on.
    std::u16string table = Token->Text;
    Next();
    // A second name shows that the first was the database. For LAST_AUTOINC(main orders, id) table
    // is first "main"; the next token is no comma, so "main" becomes the database and "orders" the
    // table.
    if (!IsComma() && !IsRight() && Token->TokenType != tktNone) {
        database = platform::WideToAnsi(table);
        table = Token->Text;
        Next();
    }
    if (!IsComma()) RaiseTokenExpected(30334, u",");
    Next();
    const std::u16string column = Token->Text;
    Next();
    CloseParenthesis(30089);
    return Checked(std::make_unique<TQRDExprNodeSystem>(&E, doLASTAUTOINC, table, column, inMemory, E.FSessionName,
                                                        database));
}

// ---- String functions ------------------------------------------------------------------------------

TQRDExprNodePtr TQRDExpressionParser::ParseStringFunctions() {
    Current();
    if (IsWord(rwTRIM)) return ParseTrim();
    if (IsWord(rwSUBSTRING)) return ParseSubstring();
    if (const TQRDDataOperator op = Lookup(*Token, OneArgumentText); op != doUNDEFINED) {
        Next();
        OpenParenthesis(30090);
        TQRDExprNodePtr operand = Argument();
        // The parenthesis is checked before the operand, so UPPER() passes this line and then
        // raises 30092, with the position of the token after ")". Input that ends after "(" raises
        // 30091 instead.
        CloseParenthesis(30091);
        if (!operand) RaiseFound(30092, MsgStringArgumentExpected, DataOperatorToText(op));
        return Checked(std::make_unique<TQRDExprNodeStringFunction>(&E, op, std::move(operand), nullptr, attBoth, true,
                                                                    false));
    }
    if (IsWord(rwCONCAT) || IsWord(rwREPEAT) || IsWord(rwTOSTRING)) {
        // Settled while the keyword is still current; the rest of the block asks op and not the
        // token.
        const TQRDDataOperator op = IsWord(rwCONCAT) ? doCONCAT : IsWord(rwREPEAT) ? doREPEAT : doTOString;
        Next();
        OpenParenthesis(30093);
        TQRDExprNodePtr first = Argument();
        if (!first) RaiseArgumentMissing(30094, DataOperatorToText(op));
        Current();
        if (!IsComma() && !IsWord(rwFROM)) RaiseTokenExpected(30095, u",");
        Next();
        if (op == doTOString) {
            // The format has to be a quoted literal. It is stored in the node as a string, so an
            // expression that differs from record to record cannot supply it.
            if (Token->TokenType != tktQuotedString) RaiseFound(30096, MsgDateFormatExpected);
            const std::u16string format = Token->Text;
            Next();
            CloseParenthesis(30097);
            return Checked(std::make_unique<TQRDExprNodeDateFunction>(&E, doTOString, std::move(first), format));
        }
        TQRDExprNodePtr second = Argument();
        if (!second) RaiseArgumentMissing(12477, DataOperatorToText(op));
        CloseParenthesis(30097);
        auto node = std::make_unique<TQRDExprNodeStringFunction>(&E, op, std::move(first), std::move(second), attBoth,
                                                                 true, false);
        // Has to follow the construction, when both operands are in place; REPEAT does without
        // this step.
        if (op == doCONCAT) node->DetectConcatResultType(true);
        return Checked(std::move(node));
    }
    if (IsWord(rwREPLACE)) {
        Next();
        OpenParenthesis(12478);
        TQRDExprNodePtr text = Argument();
        if (!text) RaiseArgumentMissing(12479, u"REPLACE");
        Current();
        if (!IsComma()) RaiseTokenExpected(12480, u",");
        Next();
        TQRDExprNodePtr from = Argument();
        if (!from) RaiseArgumentMissing(12481, u"REPLACE");
        Current();
        if (!IsComma()) RaiseTokenExpected(12482, u",");
        Next();
        TQRDExprNodePtr to = Argument();
        if (!to) RaiseArgumentMissing(12483, u"REPLACE");
        CloseParenthesis(12484);
        auto node = std::make_unique<TQRDExprNodeStringFunction>(&E, doREPLACE, std::move(text), std::move(from),
                                                                 attBoth, true, false);
        // The constructor takes two operands, so the replacement is added as the third child. The
        // order text, searched text, replacement is the one the node receives.
        node->AddChild(std::move(to));
        return Checked(std::move(node));
    }
    return nullptr;
}

TQRDExprNodePtr TQRDExpressionParser::ParseTrim() {
    Next();
    OpenParenthesis(30090);
    TQRDTrimType type = attBoth;
    // Tells TRIM(s) from TRIM(BOTH 'x' FROM s). Both end with attBoth, so the trim type alone
    // could not separate them.
    bool directed = true;
    if (IsWord(rwLEADING)) type = attLeading;
    else if (IsWord(rwTRAILING)) type = attTrailing;
    else if (!IsWord(rwBOTH)) directed = false;
    if (!directed) {
        TQRDExprNodePtr operand = Argument();
        CloseParenthesis(30091);
        if (!operand) RaiseFound(30092, MsgStringArgumentExpected, u"TRIM");
        return Checked(std::make_unique<TQRDExprNodeStringFunction>(&E, doTRIM, std::move(operand), nullptr, attBoth,
                                                                    true, false));
    }
    Next();
    TQRDExprNodePtr chars = Argument();
    if (!chars) RaiseArgumentMissing(12453, u"TRIM");
    Current();
    if (!IsWord(rwFROM)) RaiseTokenExpected(12454, u"FROM");
    Next();
    TQRDExprNodePtr text = Argument();
    if (!text) RaiseArgumentMissing(12455, u"TRIM");
    CloseParenthesis(12456);
    // The first child differs between the two forms: here it holds the characters to trim and the
    // second holds the text, while the plain form passes the text first and no second child. This
    // form also takes the case and partial-key settings of the expression instead of fixed values.
    return Checked(std::make_unique<TQRDExprNodeStringFunction>(&E, doTRIM, std::move(chars), std::move(text), type,
                                                                E.FCaseInsensitive, E.FPartialKey));
}

TQRDExprNodePtr TQRDExpressionParser::ParseSubstring() {
    const std::u16string_view name = DataOperatorToText(doSUBString);
    Next();
    OpenParenthesis(30098);
    TQRDExprNodePtr text = Argument();
    if (!text) RaiseArgumentMissing(30099, name);
    Current();
    // The comma and FROM are interchangeable, and so are the comma and FOR below. SUBSTRING(s, 2,
    // 3) and SUBSTRING(s FROM 2 FOR 3) give the same three children.
    if (!IsComma() && !IsWord(rwFROM)) RaiseTokenExpected(30100, u",");
    Next();
    TQRDExprNodePtr start = Argument();
    if (!start) RaiseArgumentMissing(30101, name);
    auto node = std::make_unique<TQRDExprNodeStringFunction>(&E, doSUBString, std::move(text), std::move(start),
                                                             attBoth, true, false);
    Current();
    // Without a length the node keeps two children, and their count is what shows that it was left
    // out.
    if (IsComma() || IsWord(rwFOR)) {
        Next();
        TQRDExprNodePtr length = Argument();
        if (!length) RaiseArgumentMissing(30101, name);
        node->AddChild(std::move(length));
        CloseParenthesis(30104);
    } else {
        CloseParenthesis(30103);
    }
    return Checked(std::move(node));
}

// ---- Date functions --------------------------------------------------------------------------------

TQRDExprNodePtr TQRDExpressionParser::ParseDateFunctions() {
    Current();
    if (IsWord(rwSYSDATE) || IsWord(rwNOW) || IsWord(rwCURRENT_TIMESTAMP) || IsWord(rwCURRENT_DATE) ||
        IsWord(rwCURRENT_TIME)) {
        // SYSDATE, NOW and CURRENT_TIMESTAMP fall through to the same operator. These words are
        // complete without parentheses, so only the keyword is consumed.
        const TQRDDataOperator op =
            IsWord(rwCURRENT_DATE) ? doCURRENT_DATE : IsWord(rwCURRENT_TIME) ? doCURRENT_TIME : doSYSDATE;
        Next();
        return std::make_unique<TQRDExprNodeDateFunction>(&E, op, nullptr, u"");
    }
    if (IsWord(rwTODATE)) {
        Next();
        OpenParenthesis(30105);
        TQRDExprNodePtr operand = Argument();
        if (!operand) RaiseArgumentMissing(30107, u"ToDate");
        Current();
        if (!IsComma()) RaiseTokenExpected(30108, u",");
        Next();
        if (Token->TokenType != tktQuotedString) RaiseFound(30109, MsgDateFormatExpected);
        const std::u16string format = Token->Text;
        Next();
        CloseParenthesis(30106);
        return Checked(std::make_unique<TQRDExprNodeDateFunction>(&E, doTODATE, std::move(operand), format));
    }
    if (IsWord(rwDATEADD) || IsWord(rwDATEDIFF)) return ParseDateArithmetic();
    // Remembered for the way back: EXTRACT and its "(" are consumed before it is known whether a
    // date-part word follows. If none does, Restore returns to this token and null reports that no
    // date form was found.
    const int32_t start = Lex.GetCurrentTokenNo();
    const bool extract = IsWord(rwEXTRACT);
    if (extract) {
        Next();
        OpenParenthesis(11601);
    }
    const TQRDDataOperator op = Lookup(*Token, DatePartWords);
    if (op == doUNDEFINED) {
        Restore(start);
        return nullptr;
    }
    Next();
    // EXTRACT has opened its parenthesis already and now needs a separator after the part, while
    // the direct form opens its own here. EXTRACT(YEAR FROM d), EXTRACT(YEAR, d) and YEAR(d) all
    // build a doYEAR node over d.
    if (extract) {
        if (!IsComma() && !IsWord(rwFROM)) RaiseFound(11602, MsgFromOrCommaExpected);
        Next();
    } else {
        OpenParenthesis(11603);
    }
    TQRDExprNodePtr operand = Argument();
    if (!operand) RaiseArgumentMissing(11604, DataOperatorToText(op));
    CloseParenthesis(11605);
    return Checked(std::make_unique<TQRDExprNodeDateFunction>(&E, op, std::move(operand), u""));
}

TQRDExprNodePtr TQRDExpressionParser::ParseDateArithmetic() {
    const bool add = IsWord(rwDATEADD);
    const std::u16string_view name = add ? u"DATEADD" : u"DATEDIFF";
    Next();
    if (!IsLeft()) RaiseFound(add ? 12439 : 12443, MsgLeftSymbolExpected);
    Next();
    TQRDDatePart part = dpUNDEFINED;
    // The part is matched as a bare word and not parsed with Argument, since YEAR and its like are
    // also function names that demand "(" after them. DAYOFWEEK and WEEKDAY count as plain days
    // here, and both spellings of the millisecond are accepted.
    if (IsWord(rwYEAR)) part = dpYEAR;
    else if (IsWord(rwQUARTER)) part = dpQUARTER;
    else if (IsWord(rwMONTH)) part = dpMONTH;
    else if (IsWord(rwDAY) || IsWord(rwDAYOFWEEK) || IsWord(rwWEEKDAY)) part = dpDAY;
    else if (IsWord(rwWEEK)) part = dpWEEK;
    else if (IsWord(rwHOUR)) part = dpHOUR;
    else if (IsWord(rwMINUTE)) part = dpMINUTE;
    else if (IsWord(rwSECOND)) part = dpSECOND;
    else if (IsWord(rwMILLISECOND) || IsWord(rwMSECOND)) part = dpMILLISECOND;
    Next();
    if (!IsComma()) RaiseTokenExpected(add ? 12435 : 12444, u",");
    Next();
    TQRDExprNodePtr first = Argument();
    // The same place holds different things: the amount to add for DATEADD, hence the numeric
    // message, and the first date for DATEDIFF. The second raise is reached only for DATEDIFF,
    // because the first does not return.
    if (!first) {
        if (add) RaiseFound(12436, MsgNumericArgumentExpected, name);
        RaiseArgumentMissing(12448, name);
    }
    Current();
    if (!IsComma()) RaiseTokenExpected(add ? 12437 : 12445, u",");
    Next();
    TQRDExprNodePtr second = Argument();
    if (!second) RaiseArgumentMissing(add ? 12441 : 12446, name);
    Current();
    if (!IsRight()) RaiseFound(add ? 12440 : 12447, MsgRightSymbolExpected);
    Next();
    if (add) {
        return Checked(std::make_unique<TQRDExprNodeDateAddFunction>(&E, part, std::move(first), std::move(second)));
    }
    return Checked(std::make_unique<TQRDExprNodeDateDiffFunction>(&E, part, std::move(first), std::move(second)));
}

// ---- TOBLOB and CAST -------------------------------------------------------------------------------

TQRDExprNodePtr TQRDExpressionParser::ParseToBLOB() {
    Current();
    if (!IsWord(rwTOBLOB)) return nullptr;
    Next();
    OpenParenthesis(11345);
    if (Token->TokenType != tktQuotedString) RaiseFound(11346, MsgBLOBValueExpected);
    // Copied and narrowed before Next replaces the token. The text is still encoded at this point;
    // the node receives it together with its format.
    const std::string literal = platform::WideToAnsi(Token->Text);
    Next();
    // MIME64 applies when no format is given. Naming it explicitly changes nothing, and a word
    // other than HEX or MIME64 raises 11347.
    TQRDBLOBValueFormat format = bvfMIME64;
    if (IsComma()) {
        Next();
        if (IsWord(rwHEX)) format = bvfHEX;
        else if (!IsWord(rwMIME64)) RaiseFound(11347, MsgBLOBFormatExpected);
        Next();
    }
    CloseParenthesis(11348);
    return std::make_unique<TQRDExprNodeBLOBFunction>(&E, doTOBLOB, literal, format);
}

TQRDExprNodePtr TQRDExpressionParser::ParseCast() {
    Current();
    if (!IsWord(rwCAST)) return nullptr;
    // Until a separator has been seen this may not be the CAST form at all, so failures go back to
    // this token and return null instead of raising.
    const int32_t start = Lex.GetCurrentTokenNo();
    Next();
    if (!IsLeft()) {
        Restore(start);
        return nullptr;
    }
    Next();
    TQRDExprNodePtr operand = Argument();
    Current();
    if (!IsComma() && !IsWord(rwAS)) {
        Restore(start);  // no CAST form; the other alternatives are tried
        return nullptr;
    }
    // From here the form is certain: a wrong type, size or parenthesis raises and no other
    // alternative is tried.
    Next();
    // The type name is a single token. One that maps to no simple type raises 30077, and the
    // message shows the SQL name of the mapped type, not the text typed.
    const TQRDAdvancedFieldType type = GetAdvancedFieldTypeBySQLName(platform::WideToAnsi(Token->Text));
    if (!IsSimpleAdvancedFieldType(type)) {
        RaiseQRDError(30077, MsgCannotConvertToType, {AdvancedFieldTypeToSQLName(type)});
    }
    Next();
    TQRDExprNodePtr size;
    // The size has its own parentheses inside those of CAST, so two are closed in VARCHAR(20)):
    // one here, the other below under the same code. Without a size the node gets null. A second
    // number, as in (10, 2), fails at the comma with 30076.
    if (IsLeft()) {
        Next();
        size = Argument();
        if (!size) RaiseFound(12466, MsgNumericArgumentExpected, u"CAST");
        CloseParenthesis(30076);
    }
    CloseParenthesis(30076);
    return Checked(std::make_unique<TQRDExprNodeCast>(&E, std::move(operand), type, std::move(size)));
}

}  // namespace qrd
