/*
 * Evaluates the function nodes of an expression tree: text functions, date functions, decoded BLOB
 * literals and the last autoincrement value of a column. A text or date node asks its children for
 * their values, builds the result in its own Value and returns a pointer to it, so a result lasts
 * only until the node is evaluated again. The BLOB node does its decoding in the constructor, and
 * the autoincrement node opens its source there, so both can fail before any evaluation. One
 * process-wide limit, held in an atomic, bounds text results; concatenation tests it before each
 * part is appended.
 */
#include "qr4/expressions/QR4ExprFunctions.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

#include "platform/text/CaseMap.h"
#include "platform/text/DateTime.h"
#include "platform/text/Errors.h"
#include "qr4/expressions/QR4ExprLinks.h"
#include "qr4/expressions/QR4ExprMessages.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Like.h"
#include "qr4/foundation/QR4Memory.h"
#include "qr4/foundation/QR4StringFormats.h"
#include "qr4/foundation/QR4Types.h"

namespace qr4 {

namespace {

constexpr int64_t DefaultConcatenationLimit = 2147483647;
// Shared by all expressions in the process. Each check loads it once, so the comparison and the
// error message show the same limit even if it changes in between.
std::atomic<int64_t> ConcatenationLimit{DefaultConcatenationLimit};

bool IsWideText(TQR4BaseFieldType t) { return IsWideStringFieldType(t); }

// The text of a value; a memo read from a record carries a terminator, which is no
// character of its text.
std::string AnsiText(const TQR4Variant& v) {
    std::string text = v.AsString();
    // Only one trailing zero goes, and only for BLOB types: a memo "ab\0" gives "ab", while a zero
    // at the end of another text type is kept.
    if (IsBLOBFieldType(v.DataType()) && !text.empty() && text.back() == '\0') text.pop_back();
    return text;
}
std::u16string WideText(const TQR4Variant& v) {
    std::u16string text = v.AsWideString();
    if (IsBLOBFieldType(v.DataType()) && !text.empty() && text.back() == u'\0') text.pop_back();
    return text;
}

// The characters of a text value: wide units for wide types, bytes otherwise.
int64_t TextCharacters(const TQR4Variant& v) {
    // NULL adds no characters, so a NULL part does not lengthen a concatenation when its size is
    // worked out.
    if (v.IsNull()) return 0;
    switch (v.DataType()) {
        // Memos are measured through their text and not by their stored size, so that the
        // terminator is not counted.
        case bftClob: return static_cast<int64_t>(AnsiText(v).size());
        case bftWideClob: return static_cast<int64_t>(WideText(v).size());
        // A value that is not text counts as the text it converts to: the integer 125 has 3
        // characters.
        default: return IsStringFieldType(v.DataType()) ? v.StrLen() : static_cast<int64_t>(v.AsString().size());
    }
}

// Serves byte and wide strings alike. The kept range is [b, e): trimming both sides of "  ab "
// moves b to 2 and e to 4, which gives "ab". For a text of blanks only, the first loop brings b up
// to e, the second stops at once and the result is empty.
template <class S>
S Trimmed(const S& text, bool left, bool right) {
    size_t b = 0, e = text.size();
    // Every code up to 32 is a blank, so tabs, line breaks and zero characters are trimmed too.
    // The unsigned step makes a byte such as 0xE9 compare as 233 whether or not char is signed.
    auto blank = [](auto ch) { return static_cast<uint32_t>(static_cast<std::make_unsigned_t<decltype(ch)>>(ch)) <= 32; };
    if (left) {
        while (b < e && blank(text[b])) ++b;
    }
    if (right) {
        while (e > b && blank(text[e - 1])) --e;
    }
    return text.substr(b, e - b);
}

}  // namespace

void SetConcatenationLimit(int64_t Bytes) { ConcatenationLimit = Bytes > 0 ? Bytes : DefaultConcatenationLimit; }

void CheckResultSize(int64_t Bytes, std::string_view OperatorText) {
    const int64_t limit = ConcatenationLimit.load();
    // A result of exactly the limit still passes.
    if (Bytes > limit) {
        RaiseQR4ErrorText(12542, ExprTextResultTooLong, {OperatorText, static_cast<long long>(Bytes),
                                                         static_cast<long long>(limit)});
    }
}

void CheckConcatenationSize(const TQR4Variant& Text, const TQR4Variant& Part, std::string_view OperatorText) {
    // With no text on either side there is no text result to measure, so the check lets the pair
    // through.
    if (!Text.IsStringDataType() && !Part.IsStringDataType()) return;
    // One wide side makes the whole result wide, so the characters of both sides then count two
    // bytes each.
    const bool wide = Text.IsWideStringDataType() || Part.IsWideStringDataType();
    const int64_t width = wide ? 2 : 1;
    // The 1 is the terminator. A narrow text of 3 characters and a wide one of 4 need (3 + 4 + 1)
    // * 2 = 16 bytes. The sum is kept in 64 bits, so two texts near the limit do not overflow it.
    const int64_t bytes = (TextCharacters(Text) + TextCharacters(Part) + 1) * width;
    const int64_t limit = ConcatenationLimit.load();
    if (bytes > limit) {
        RaiseQR4ErrorText(12542, ExprTextResultTooLong, {OperatorText, static_cast<long long>(bytes),
                                                         static_cast<long long>(limit)});
    }
}

// ---- String functions -------------------------------------------------------------------

void TQR4ExprNodeStringFunction::PrepareText() {
    const TQR4Variant* v = Children.at(0)->GetDataValue();
    if (v->IsNull()) {
        // A NULL argument still gives Value a text type: its own if it has one, else bftVarchar.
        // Callers test Value.IsNull() afterwards and can return the typed NULL as it is.
        Value.Clear(IsStringFieldType(v->DataType()) ? v->DataType() : bftVarchar);
        return;
    }
    Value.Assign(*v, false);
    if (!Value.IsStringDataType()) Value.Cast(bftVarchar);
}

// Folds the children from left to right into Value, which starts as the first child's text.
void TQR4ExprNodeStringFunction::EvaluateConcat() {
    PrepareText();
    for (size_t i = 1; i < Children.size(); ++i) {
        const TQR4Variant& part = *Children[i]->GetDataValue();
        // The check must come before Add, because it measures Value as built so far. With a limit
        // of 10 and narrow parts of 4, 4 and 2 characters, the second part needs 9 bytes and
        // passes; the third needs 11 and raises before it is appended.
        CheckConcatenationSize(Value, part, "||");
        Value.Add(part);
    }
}

void TQR4ExprNodeStringFunction::EvaluateLength() {
    const TQR4Variant* v = Children.at(0)->GetDataValue();
    int64_t length = 0;
    // The length of NULL is 0 and not NULL.
    if (!v->IsNull()) {
        if (v->IsStringDataType()) {
            length = TextCharacters(*v);
        } else {
            // The conversion to text happens in a local variant, so the child's value keeps its
            // own type for others that read it.
            TQR4Variant text(bftUnknown);
            text.Assign(*v, true);
            text.Cast(bftVarchar);
            length = text.StrLen();
        }
    }
    Value.Clear(bftSignedInt32);
    Value.SetAsInteger(static_cast<int32_t>(length));
}

// The position counts from 1, and 0 means not found: "lo" in "Hello" is found at offset 3 and
// gives 4. A NULL on either side gives 0 as well, and an empty search text is found at 1.
void TQR4ExprNodeStringFunction::EvaluatePos() {
    const TQR4Variant* sub = Children.at(0)->GetDataValue();
    const TQR4Variant* text = Children.at(1)->GetDataValue();
    int32_t position = 0;
    if (!sub->IsNull() && !text->IsNull()) {
        // If one side is wide, both are read as wide text, so that the search compares like units
        // and the position counts wide units.
        if (IsWideText(sub->DataType()) || IsWideText(text->DataType())) {
            const std::u16string s = WideText(*sub), t = WideText(*text);
            const size_t at = t.find(s);
            position = at == std::u16string::npos ? 0 : static_cast<int32_t>(at + 1);
        } else {
            const std::string s = AnsiText(*sub), t = AnsiText(*text);
            const size_t at = t.find(s);
            position = at == std::string::npos ? 0 : static_cast<int32_t>(at + 1);
        }
    }
    Value.Clear(bftSignedInt32);
    Value.SetAsInteger(position);
}

void TQR4ExprNodeStringFunction::EvaluateSubString() {
    const TQR4Variant* startValue = Children.at(1)->GetDataValue();
    // A NULL start means the first character, while a NULL count below means no characters and so
    // an empty text, not NULL.
    const int64_t start = startValue->IsNull() ? 1 : startValue->AsInt64();
    int64_t count = 0;
    if (Children.size() >= 3) {
        const TQR4Variant* c = Children[2]->GetDataValue();
        count = c->IsNull() ? 0 : c->AsInt64();
    } else {
        // Without a count the whole length is taken. That may run past the end when the start is
        // above 1, but substr stops at the end of the text.
        count = TextCharacters(*Children[0]->GetDataValue());
    }
    PrepareText();
    if (Value.IsNull()) return;
    // Turns the position, which counts from 1, into an offset from 0. A start below 1 is raised to
    // 1 and the count is not shortened for it: start -2 with count 3 on "Hello" gives "Hel".
    const int64_t first = std::max<int64_t>(start, 1) - 1;
    const TQR4BaseFieldType type = Value.DataType();
    if (IsWideText(type)) {
        const std::u16string text = WideText(Value);
        std::u16string part;
        // Both tests are needed: substr throws for an offset past the end, and a negative count
        // would turn into a huge unsigned one. Start 2 with count 3 on "Hello" takes offset 1 and
        // gives "ell"; a start past the end gives an empty text.
        if (count > 0 && first < static_cast<int64_t>(text.size())) part = text.substr(static_cast<size_t>(first), static_cast<size_t>(count));
        // The part is already a separate string here, so clearing Value does not lose it. Passing
        // the saved type keeps the result in the type of the argument.
        Value.Clear(type);
        Value.SetAsWideString(part);
    } else {
        const std::string text = AnsiText(Value);
        std::string part;
        if (count > 0 && first < static_cast<int64_t>(text.size())) part = text.substr(static_cast<size_t>(first), static_cast<size_t>(count));
        Value.Clear(type);
        Value.SetAsString(part);
    }
}

TQR4Variant* TQR4ExprNodeStringFunction::GetDataValue() {
    switch (Operator) {
        case doCONCAT: EvaluateConcat(); break;
        case doLENGTH: EvaluateLength(); break;
        case doPOS: EvaluatePos(); break;
        case doSUBString: EvaluateSubString(); break;
        case doUPPER:
        case doLOWER:
        case doTRIM:
        case doLTRIM:
        case doRTRIM: {
            PrepareText();
            if (Value.IsNull()) break;
            const TQR4BaseFieldType type = Value.DataType();
            // TRIM sets both flags, LTRIM only the left one and RTRIM only the right one. The case
            // conversions do not read them.
            const bool left = Operator != doRTRIM, right = Operator != doLTRIM;
            if (IsWideText(type)) {
                std::u16string text = WideText(Value);
                if (Operator == doUPPER) text = UpperCaseWide(text);
                else if (Operator == doLOWER) text = LowerCaseWide(text);
                else text = Trimmed(text, left, right);
                Value.Clear(type);
                Value.SetAsWideString(text);
            } else {
                std::string text = AnsiText(Value);
                if (Operator == doUPPER) text = platform::UpperCaseAnsi(text);
                else if (Operator == doLOWER) text = platform::LowerCaseAnsi(text);
                else text = Trimmed(text, left, right);
                Value.Clear(type);
                Value.SetAsString(text);
            }
            break;
        }
        default:
            RaiseQR4Error(30131, ExprMsgUnknownOperator, {OperatorToText(Operator)});
    }
    return &Value;
}

TQR4AdvancedFieldType TQR4ExprNodeStringFunction::GetDataType() {
    switch (Operator) {
        case doLENGTH:
        case doPOS: return aftInteger;
        case doCONCAT: return TQR4ExprNode::GetDataType();
        default: return Children.at(0)->GetDataType();
    }
}

int32_t TQR4ExprNodeStringFunction::GetDataSize() {
    switch (Operator) {
        case doCONCAT: {
            int64_t size = 0;
            for (auto& child : Children) {
                const int32_t s = child->GetDataSize();
                // A child that reports no size is counted as 1024, so children of 20 and 0 give
                // 1044. This is an estimate for the declared size; the real length is checked
                // during evaluation.
                size += s <= 0 ? 1024 : s;
            }
            // The sum is made in 64 bits and capped, so many large children cannot turn the size
            // negative.
            return static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
        }
        case doUPPER:
        case doLOWER:
        case doTRIM:
        case doLTRIM:
        case doRTRIM:
        case doSUBString: return Children.at(0)->GetDataSize();
        default: return 0;
    }
}

// ---- Date functions ----------------------------------------------------------------------

TQR4ExprNodeDateFunction::TQR4ExprNodeDateFunction(TQR4DataOperator Op, TQR4ExprNodePtr Node,
                                                   std::string_view FormatStr)
    : TQR4ExprNode(Op, std::move(Node), true, false), DateFormater(std::make_unique<TDateFormater>(FormatStr)) {}

TQR4Variant* TQR4ExprNodeDateFunction::GetDataValue() {
    switch (Operator) {
        case doSYSDATE:
            Value.Clear(bftDateTime);
            Value.SetAsTDateTime(platform::Now());
            return &Value;
        case doCURRENT_DATE:
            Value.Clear(bftDate);
            Value.SetAsTDate(platform::Now());
            return &Value;
        case doCURRENT_TIME:
            Value.Clear(bftTime);
            Value.SetAsTTime(platform::Now());
            return &Value;
        case doTODATE: {
            // Cleared before the argument is looked at, so a NULL argument returns a NULL
            // date-time.
            Value.Clear(bftDateTime);
            const TQR4Variant* v = Children.at(0)->GetDataValue();
            if (v->IsNull()) return &Value;
            const double x = DateFormater->ToDate(v->AsString());
            Value.SetAsTDateTime(x);
            double whole = 0;
            const double fraction = std::modf(x, &whole);
            // The whole part holds the days and the fraction the time of day, and the result takes
            // the narrowest type that fits: 0.25 becomes a time, 45000.0 a date, and 45000.25
            // stays a date-time. Exactly 0 is left out of the first test and so becomes a date.
            if (x != 0 && whole == 0) {
                Value.Cast(bftTime);
            } else if (fraction == 0) {
                Value.Cast(bftDate);
            }
            return &Value;
        }
        case doTOString: {
            Value.Clear(bftVarchar);
            const TQR4Variant* v = Children.at(0)->GetDataValue();
            if (!v->IsNull()) Value.SetAsString(DateFormater->TOString(v->AsTDateTime()));
            return &Value;
        }
        default:
            break;
    }
    // Relies on the order of the enumeration: every date part operator, the two name operators
    // included, must lie between doYEAR and doMSECOND. An operator added inside that range without
    // its own case below would be treated as doMONTHNAME.
    if (Operator < doYEAR || Operator > doMSECOND) {
        RaiseQR4Error(30130, ExprMsgUnknownOperator, {OperatorToText(Operator)});
    }
    if (Children.empty()) RaiseQR4Error(11606, ExprMsgArgumentExpectedIn, {OperatorToText(Operator)});
    const TQR4Variant* v = Children[0]->GetDataValue();
    const bool name = Operator == doDAYNAME || Operator == doMONTHNAME;
    // An empty argument is handled like NULL, and the NULL returned has the type that a real
    // result of this operator would have.
    if (v->IsNull() || v->DataSize() == 0) {
        Value.Clear(name ? bftVarchar : bftUnsignedInt16);
        return &Value;
    }
    const platform::TDateTime dt = v->AsTDateTime();
    int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    platform::DecodeDate(dt, year, month, day);
    platform::DecodeTime(dt, hour, minute, second, msec);
    int32_t part = 0;
    switch (Operator) {
        case doYEAR: part = year; break;
        // Integer division groups the months by three: May gives 4 / 3 + 1 = 2 and December 11 / 3
        // + 1 = 4.
        case doQUARTER: part = (month - 1) / 3 + 1; break;
        case doMONTH: part = month; break;
        case doDAY: part = day; break;
        case doWEEKDAY: part = QR4DateFormat::GetDayOfWeek(dt); break;
        case doDAYOFWEEK: part = QR4DateFormat::GetISODayOfWeek(dt); break;
        case doHOUR: part = hour; break;
        case doMINUTE: part = minute; break;
        case doSECOND: part = second; break;
        case doMSECOND: part = msec; break;
        case doDAYNAME:
            Value.Clear(bftVarchar);
            // The weekday number is used directly as an index, so DayNames must follow the
            // numbering of GetDayOfWeek and not the ISO one. at() throws if the two ever disagree
            // in range.
            Value.SetAsString(QR4DateFormat::DayNames.at(static_cast<size_t>(QR4DateFormat::GetDayOfWeek(dt))));
            return &Value;
        default:  // doMONTHNAME
            Value.Clear(bftVarchar);
            // The month is not shifted, so MonthNames must hold January at index 1.
            Value.SetAsString(QR4DateFormat::MonthNames.at(static_cast<size_t>(month)));
            return &Value;
    }
    Value.Clear(bftUnsignedInt16);
    Value.SetAsWord(static_cast<uint16_t>(part));
    return &Value;
}

TQR4AdvancedFieldType TQR4ExprNodeDateFunction::GetDataType() {
    switch (Operator) {
        case doSYSDATE:
        case doCURRENT_DATE:
        case doCURRENT_TIME:
        // One type is declared for all four, although the value may be a plain date or time: for
        // TODATE that depends on the text, which is known only at evaluation.
        case doTODATE: return aftDateTime;
        case doTOString:
        case doDAYNAME:
        case doMONTHNAME: return aftString;
        default:
            if (Operator >= doYEAR && Operator <= doMSECOND) return aftWord;
            RaiseQR4Error(30287, ExprMsgUnknownOperator, {OperatorToText(Operator)});
    }
}

int32_t TQR4ExprNodeDateFunction::GetDataSize() {
    // The formatter exists only in nodes made by the constructor that takes a format string; the
    // inherited constructors leave it null.
    if (Operator == doTOString) return DateFormater ? DateFormater->GetStringMaxSize() : 0;
    if (Operator == doDAYNAME || Operator == doMONTHNAME) return 9;
    return 0;
}

// ---- BLOB literal --------------------------------------------------------------------------

TQR4ExprNodeBLOBFunction::TQR4ExprNodeBLOBFunction(TQR4DataOperator Op, std::string_view BLOBValue,
                                                   TQR4BLOBValueFormat BLOBValueFormat)
    : TQR4ExprNode(Op, false, false) {
    Value.Clear(bftBlob);
    void* buffer = nullptr;
    int32_t size = 0;
    try {
        // The decoder returns a new buffer and writes its length to size; its format error is
        // turned into an expression error below.
        buffer = BLOBValueFormat == bvfHEX ? DecodeHEXToBuffer(BLOBValue, &size) : DecodeMIME64ToBuffer(BLOBValue, &size);
    } catch (const EStringFormat&) {
        RaiseQR4Error(11344, ExprMsgCannotConvertBLOB, {BLOBValue, static_cast<int>(BLOBValueFormat)});
    }
    // The buffer is not freed here but handed over to Value. If there is none, Value stays as it
    // was cleared above.
    if (buffer != nullptr) Value.InternalSetBuffer(buffer, size);
}

TQR4Variant* TQR4ExprNodeBLOBFunction::GetDataValue() {
    // The value was decoded in the constructor, so each call returns the same bytes without
    // decoding again.
    if (Operator != doTOBLOB) RaiseQR4Error(11343, ExprMsgUnknownOperator, {OperatorToText(Operator)});
    return &Value;
}

// ---- LASTAUTOINC -------------------------------------------------------------------------

TQR4ExprNodeSystem::TQR4ExprNodeSystem(TQR4DataOperator Op, std::string TableName, std::string ColumnName,
                                       bool InMemory, std::string SessionName, std::string DatabaseName)
    : TQR4ExprNode(Op, false, false),
      FSessionName(std::move(SessionName)),
      FDatabaseName(std::move(DatabaseName)),
      FTableName(std::move(TableName)),
      FColumnName(std::move(ColumnName)),
      FInMemory(InMemory) {
    const auto& create = QR4ExprLinkCreators().LastAutoincSourceCreator;
    if (!create) throw platform::EAbstractError("TQR4Table", "Create");
    // The members are passed because the constructor's parameters have already been moved from.
    FTable = create(FSessionName, FDatabaseName, FTableName, FInMemory);
    // Looked up now so that a wrong column name fails while the node is built, and so that
    // GetDataType can answer without asking the source.
    FFieldType = FTable->ColumnType(FColumnName);
}

// Defined here because the header only declares TQR4LastAutoincSource, and the unique_ptr needs
// the complete type to destroy it.
TQR4ExprNodeSystem::~TQR4ExprNodeSystem() = default;

TQR4Variant* TQR4ExprNodeSystem::GetDataValue() {
    if (Operator != doLASTAUTOINC) {
        RaiseQR4Error(30338, ExprMsgUnknownOperator, {std::string(OperatorToText(Operator))});
    }
    Value.Clear(AdvancedToBaseFieldType(FFieldType));
    // The source is asked on each evaluation and nothing is cached.
    Value.SetAsInt64(FTable->LastAutoincValue(FColumnName));
    return &Value;
}

}  // namespace qr4
