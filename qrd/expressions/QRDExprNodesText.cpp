// The string functions other than concatenation: case mapping, trimming, LENGTH,
// POS, SUBSTRING, ASCII, CHR, REPEAT and REPLACE.

#include <cstring>
#include <climits>
#include <string>
#include <type_traits>
#include <string_view>

#include "platform/text/CaseMap.h"
#include "platform/text/CodePage.h"
#include "qrd/expressions/QRDExprMessages.h"
#include "qrd/expressions/QRDExprNodesScalar.h"
#include "qrd/expressions/QRDExprValueHelpers.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"

namespace qrd {

using expr_detail::StartFrom;

namespace {

// The wide memo is tested by name, so that it takes the wide path whatever IsWideStringFieldType
// answers for memo types.
bool IsWideValue(const TQRDVariant& Value) {
    return IsWideStringFieldType(Value.DataType()) || Value.DataType() == bftWideClob;
}

bool IsMemo(const TQRDVariant& Value) { return Value.DataType() == bftClob || Value.DataType() == bftWideClob; }

// The text of a memo value: up to its first zero character, never past its data.
std::string MemoAnsi(const TQRDVariant& Value) {
    const auto* data = static_cast<const char*>(Value.PData());
    return std::string(data, static_cast<size_t>(TextBufferLength(data, aftMemo, Value.DataSize())));
}

// Copied byte by byte: a memo's data may start at any byte of its buffer.
std::u16string MemoWide(const TQRDVariant& Value) {
    const void* data = Value.PData();
    // TextBufferLength answers in bytes here, so 10 bytes make 5 characters.
    std::u16string text(static_cast<size_t>(TextBufferLength(data, aftWideMemo, Value.DataSize()) / 2), u'\0');
    std::memcpy(text.data(), data, text.size() * sizeof(char16_t));
    return text;
}

std::string TextAnsi(const TQRDVariant& Value) {
    if (Value.DataType() == bftClob) return MemoAnsi(Value);
    if (Value.DataType() == bftWideClob) return platform::WideToAnsi(MemoWide(Value));
    return Value.AsString();
}

// A narrow memo is cut at its zero character first and converted afterwards, so bytes behind the
// text are not converted along with it.
std::u16string TextWide(const TQRDVariant& Value) {
    if (Value.DataType() == bftClob) return platform::AnsiToWide(MemoAnsi(Value));
    if (Value.DataType() == bftWideClob) return MemoWide(Value);
    return Value.AsWideString();
}

// Writes a text result into Value in its own width; the empty text gives NULL. A
// varying text reuses the block the value owns when the result fits in it.
template <class S>
void SetText(TQRDVariant& Value, const S& Text) {
    // Read before Value changes: a NULL result must keep the type of the text it came from.
    const TQRDBaseFieldType type = Value.DataType();
    if (Text.empty()) {
        Value.Clear(type);
        return;
    }
    using C = typename S::value_type;
    constexpr bool wide = std::is_same_v<C, char16_t>;
    // The size test keeps the byte count below within int32_t. For wide text INT32_MAX / 2 is
    // 1073741823, so the longest text let through has 1073741822 characters, or 2147483646 bytes
    // with its terminator.
    if (type == (wide ? bftWideVarchar : bftVarchar) && Text.size() < INT32_MAX / sizeof(C)) {
        // The byte count includes the terminator, which c_str() guarantees to be there.
        Value.SetData(const_cast<C*>(Text.c_str()), static_cast<int32_t>((Text.size() + 1) * sizeof(C)), type, true);
        return;
    }
    // Has to be decided at compile time, as the two setters take different string types.
    if constexpr (wide) {
        Value.SetAsWideString(Text);
    } else {
        Value.SetAsString(Text);
    }
}

template <class C>
bool IsBlank(C Ch) {
    // Compared as unsigned, because where char is signed the bytes from 128 up are negative and
    // would pass as blanks: 0xE9 would read as -23. Tabs, line ends and the other control
    // characters count as blanks along with the space.
    return static_cast<std::make_unsigned_t<C>>(Ch) <= 32;
}

template <class S>
S TrimBlanks(const S& Text, bool Leading, bool Trailing) {
    size_t start = 0;
    size_t end = Text.size();
    if (Leading)
        while (start < end && IsBlank(Text[start])) ++start;
    // This pass stops at start, so a text of nothing but blanks ends with start equal to end and
    // gives the empty text. For two blanks, "ab" and one blank, start is 2 and end is 4, which
    // leaves "ab".
    if (Trailing)
        while (end > start && IsBlank(Text[end - 1])) --end;
    return Text.substr(start, end - start);
}

template <class S>
S TrimChar(const S& Text, typename S::value_type Ch, TQRDTrimType Type) {
    const int64_t length = static_cast<int64_t>(Text.size());
    // Both positions count from 1 and include their character. Trimming x from both ends of
    // "xxabx" sets start to 3 and end to 4, so two characters are taken from index 2.
    int64_t start = 1;
    int64_t end = length;
    if (Type != attTrailing) {
        // One past the end marks a text that holds nothing but Ch, and it stands if the loop finds
        // no other character; end uses 0 in the same way.
        start = length + 1;
        for (int64_t i = 0; i < length; ++i)
            if (Text[static_cast<size_t>(i)] != Ch) {
                start = i + 1;
                break;
            }
    }
    if (Type != attLeading) {
        end = 0;
        for (int64_t i = length; i >= 1; --i)
            if (Text[static_cast<size_t>(i - 1)] != Ch) {
                end = i;
                break;
            }
    }
    if (Type == attLeading) return start > length ? S() : Text.substr(static_cast<size_t>(start - 1));
    if (Type == attTrailing) return end < 1 ? S() : Text.substr(0, static_cast<size_t>(end));
    // One test is enough for both ends: if no other character was found from the left, none was
    // found from the right.
    if (start > length) return S();
    return Text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(end - start + 1));
}

template <class S>
S ReplaceAll(const S& Text, const S& Old, const S& New, std::u16string_view Function) {
    // An empty pattern would be found at the same place again and again, and the loops below would
    // not advance.
    if (Old.empty()) return Text;
    // The result's size is known before anything is built.
    int64_t count = 0;
    // Matches do not overlap, so "aa" in "aaa" counts once. The building loop below moves on past
    // a match in the same way, which keeps its result in step with this count.
    for (size_t at = Text.find(Old); at != S::npos; at = Text.find(Old, at + Old.size())) ++count;
    if (count == 0) return Text;
    // Signed arithmetic, because a shorter replacement shrinks the text. Replacing "a" by "xyz" in
    // "banana" gives 6 + 3 * (3 - 1) = 12 characters.
    const int64_t chars = static_cast<int64_t>(Text.size()) +
                          count * (static_cast<int64_t>(New.size()) - static_cast<int64_t>(Old.size()));
    // One character is added for the terminator, which the limit includes.
    CheckTextResultSize((chars + 1) * static_cast<int64_t>(sizeof(typename S::value_type)), Function);
    S result;
    result.reserve(static_cast<size_t>(chars));
    size_t from = 0;
    for (size_t at = Text.find(Old); at != S::npos; at = Text.find(Old, from)) {
        result.append(Text, from, at - from);
        result.append(New);
        from = at + Old.size();
    }
    // Copies what follows the last match.
    result.append(Text, from, S::npos);
    return result;
}

template <class S>
S RepeatText(const S& Text, int64_t Count, std::u16string_view Function) {
    // Count is above zero here, because Repeat deals with the other cases itself. "ab" three times
    // makes 6 characters, checked as 7 bytes when narrow and 14 when wide, terminator included.
    const int64_t chars = static_cast<int64_t>(Text.size()) * Count;
    CheckTextResultSize((chars + 1) * static_cast<int64_t>(sizeof(typename S::value_type)), Function);
    S result;
    result.reserve(static_cast<size_t>(chars));
    for (int64_t i = 0; i < Count; ++i) result.append(Text);
    return result;
}

}  // namespace

// Puts a copy of the operand into Value, so the functions change the copy and not the operand.
// False means that Value is NULL; callers can then return at once, with that NULL as the result. A
// number is cast to narrow text and so takes the narrow path.
bool TQRDExprNodeStringFunction::LoadText(int32_t Index) {
    StartFrom(Value, Child(Index)->GetDataValue());
    if (!Value.IsNull() && !Value.IsStringDataType()) Value.Cast(bftVarchar);
    return !Value.IsNull();
}

TQRDVariant* TQRDExprNodeStringFunction::GetDataValue() {
    switch (Operator) {
        case doCONCAT: Concatenate(); break;
        case doUPPER: case doLOWER: CaseMap(); break;
        case doTRIM:
            // With two operands the first is the trim text and the second the text to be trimmed;
            // with one, blanks are trimmed.
            if (ChildrenCount() > 1) TrimCharacter();
            else Trim();
            break;
        case doLTRIM: case doRTRIM: Trim(); break;
        case doLENGTH: Length(); break;
        case doPOS: Position(); break;
        case doSUBString: Substring(); break;
        case doASCII: Ascii(); break;
        case doCHR: Chr(); break;
        case doREPEAT: Repeat(); break;
        case doREPLACE: Replace(); break;
        default: RaiseQRDError(30131, ExprMsgUnknownOperator, {DataOperatorToText(Operator)});
    }
    return &Value;
}

void TQRDExprNodeStringFunction::CaseMap() {
    if (!LoadText(0)) return;
    const bool upper = Operator == doUPPER;
    if (IsWideValue(Value)) {
        // Value is read into a string of its own first, since SetText writes the result back into
        // Value.
        const std::u16string text = Value.AsWideString();
        SetText(Value, upper ? UpperCaseWide(text) : LowerCaseWide(text));
    } else {
        const std::string text = Value.AsString();
        SetText(Value, upper ? platform::UpperCaseAnsi(text) : platform::LowerCaseAnsi(text));
    }
}

void TQRDExprNodeStringFunction::Trim() {
    if (!LoadText(0)) return;
    // Plain doTRIM is neither of the one-sided operators, so both flags are true for it.
    const bool leading = Operator != doRTRIM;
    const bool trailing = Operator != doLTRIM;
    if (IsWideValue(Value)) SetText(Value, TrimBlanks(Value.AsWideString(), leading, trailing));
    else SetText(Value, TrimBlanks(Value.AsString(), leading, trailing));
}

void TQRDExprNodeStringFunction::TrimCharacter() {
    const TQRDVariant* character = Child(0)->GetDataValue();
    if (character->IsNull()) {
        // Loaded for its type alone: a NULL trim text makes the result NULL, and that NULL should
        // have the type of the text operand.
        LoadText(1);
        Value.Clear(Value.DataType());
        return;
    }
    // The trim text is held in FScratch because Value is about to take the text to be trimmed.
    FScratch.Assign(character, true, true);
    if (!FScratch.IsStringDataType()) FScratch.Cast(bftVarchar);
    if (!LoadText(1)) return;
    if (IsWideValue(Value)) {
        const std::u16string chars = FScratch.AsWideString();
        if (chars.empty()) return;  // an empty trim text trims nothing
        // Just the first character of the trim text counts, so trimming with "ab" removes a's and
        // leaves b's. A text trimmed down to nothing becomes NULL in SetText.
        SetText(Value, TrimChar(Value.AsWideString(), chars[0], FTrimType));
    } else {
        const std::string chars = FScratch.AsString();
        if (chars.empty()) return;
        SetText(Value, TrimChar(Value.AsString(), chars[0], FTrimType));
    }
}

void TQRDExprNodeStringFunction::Length() {
    const TQRDVariant* operand = Child(0)->GetDataValue();
    // A NULL operand has length 0 here, not a NULL length.
    int32_t length = 0;
    if (!operand->IsNull()) {
        if (IsMemo(*operand)) {
            length = TextBufferLength(operand->PData(), operand->DataType() == bftWideClob ? aftWideMemo : aftMemo,
                                      operand->DataSize());
            // The length of a memo comes back in bytes, so a wide one is halved to count
            // characters.
            if (operand->DataType() == bftWideClob) length /= 2;
        } else if (operand->IsStringDataType() || IsBLOBFieldType(operand->DataType())) {
            length = operand->StrLen();
        } else {
            // A number is measured by its text, so 125 has length 3. The conversion is done in
            // FScratch because the operand belongs to the child node.
            FScratch.Assign(operand, true, true);
            FScratch.Cast(bftVarchar);
            length = FScratch.StrLen();
        }
    }
    // Skipped once Value has the integer type, so repeated evaluations just overwrite the number.
    if (Value.DataType() != bftSignedInt32) Value.Clear(bftSignedInt32);
    Value.SetAsInteger(length);
}

void TQRDExprNodeStringFunction::Position() {
    const TQRDVariant* sub = Child(0)->GetDataValue();
    const TQRDVariant* text = Child(1)->GetDataValue();
    // Stays 0 when an operand is NULL or the text is not found.
    int32_t position = 0;
    if (!sub->IsNull() && !text->IsNull()) {
        auto isText = [](const TQRDVariant* v) { return v->IsStringDataType() || IsMemo(*v); };
        // Operands that are no text are read as wide text.
        const bool wide = !isText(sub) || !isText(text) || IsWideValue(*sub) || IsWideValue(*text);
        // The text is returned by value, so reading the second operand through the same FScratch
        // does not disturb the first.
        auto readWide = [&](const TQRDVariant* v) {
            if (isText(v)) return TextWide(*v);
            FScratch.Assign(v, true, true);
            FScratch.Cast(bftWideVarchar);
            return FScratch.AsWideString();
        };
        size_t at;
        if (wide) {
            const std::u16string s = readWide(sub);
            const std::u16string t = readWide(text);
            at = t.find(s);
        } else {
            // Reached when both operands are narrow texts or narrow memos, so neither loses a
            // letter in the 8-bit search.
            at = TextAnsi(*text).find(TextAnsi(*sub));
        }
        // The index found counts from 0 and the result from 1: "cd" in "abcd" is found at 2 and
        // gives 3. An empty pattern that is not NULL is found at 0 and gives 1.
        if (at != std::string::npos) position = static_cast<int32_t>(at) + 1;
    }
    if (Value.DataType() != bftSignedInt32) Value.Clear(bftSignedInt32);
    Value.SetAsInteger(position);
}

void TQRDExprNodeStringFunction::Substring() {
    const int64_t start = Child(1)->GetDataValue()->AsInt64();
    int64_t count = -1;
    if (ChildrenCount() > 2) count = Child(2)->GetDataValue()->AsInt64();
    if (!LoadText(0)) return;
    auto cut = [&](const auto& text) {
        using S = std::decay_t<decltype(text)>;
        const int64_t length = static_cast<int64_t>(text.size());
        // Without a third operand the whole length is wanted, and the minimum below cuts it to
        // what remains.
        const int64_t want = ChildrenCount() > 2 ? count : length;
        // A start below 1 is moved to 1 without shortening the count: start -2 and count 3 on
        // "abcdef" give "abc".
        const int64_t from = start < 1 ? 1 : start;
        // A start beyond the text or a negative count gives the empty text, which SetText turns
        // into NULL.
        if (from > length || want < 0) return S();
        // The count is cut to the characters left, so start 5 and count 10 on "abcdef" take
        // min(10, 2) and give "ef".
        return text.substr(static_cast<size_t>(from - 1), static_cast<size_t>(std::min(want, length - from + 1)));
    };
    if (IsWideValue(Value)) SetText(Value, cut(Value.AsWideString()));
    else SetText(Value, cut(Value.AsString()));
}

void TQRDExprNodeStringFunction::Ascii() {
    const TQRDVariant* operand = Child(0)->GetDataValue();
    std::u16string text;
    if (!operand->IsNull()) {
        FScratch.Assign(operand, true, true);
        if (!FScratch.IsStringDataType()) FScratch.Cast(bftVarchar);
        // The text goes through the 8-bit code page and back to wide, so the number reported is
        // the character's UTF-16 code and not its byte in the code page.
        text = platform::AnsiToWide(FScratch.AsString());
    }
    if (text.empty()) {
        // NULL and empty text both give a NULL integer, unlike Length, which gives 0 for NULL.
        Value.Clear(bftSignedInt32);
        return;
    }
    if (Value.DataType() != bftSignedInt32) Value.Clear(bftSignedInt32);
    Value.SetAsInteger(text[0]);
}

void TQRDExprNodeStringFunction::Chr() {
    const int64_t code = Child(0)->GetDataValue()->AsInt64();
    // The remainder in C++ keeps the sign of the code, so 256 is added and the remainder taken
    // again: -1 becomes 255 and 300 becomes 44.
    const char16_t ch = static_cast<char16_t>(((code % 256) + 256) % 256);
    Value.Clear(bftVarchar);
    const std::string text = platform::WideToAnsi(std::u16string_view(&ch, 1));
    // Code 0 and the other multiples of 256 give a zero character, for which Value stays as Clear
    // left it.
    if (!text.empty() && text[0] != '\0') Value.SetAsString(text);
}

void TQRDExprNodeStringFunction::Repeat() {
    const int64_t count = Child(1)->GetDataValue()->AsInt64();
    if (!LoadText(0)) return;
    // Zero or fewer repeats give NULL in the text's own type, and RepeatText relies on getting a
    // positive count.
    if (count <= 0) {
        Value.Clear(Value.DataType());
        return;
    }
    const std::u16string_view name = DataOperatorToText(Operator);
    if (IsWideValue(Value)) SetText(Value, RepeatText(Value.AsWideString(), count, name));
    else SetText(Value, RepeatText(Value.AsString(), count, name));
}

void TQRDExprNodeStringFunction::Replace() {
    if (!LoadText(0)) return;
    const TQRDVariant* oldText = Child(1)->GetDataValue();
    const TQRDVariant* newText = Child(2)->GetDataValue();
    // A NULL or empty pattern leaves the text as it is; a NULL replacement is the empty text.
    if (oldText->IsNull()) return;
    const std::u16string_view name = DataOperatorToText(Operator);
    // Returns wide text by value whatever the operand's type, so FScratch can serve the pattern
    // and the replacement in turn. NULL becomes the empty text, which makes a NULL replacement
    // delete the matches.
    auto read = [&](const TQRDVariant* v, bool wide) {
        FScratch.Assign(v, true, true);
        if (!FScratch.IsNull() && !FScratch.IsStringDataType()) FScratch.Cast(wide ? bftWideVarchar : bftVarchar);
        return FScratch.IsNull() ? std::u16string() : FScratch.AsWideString();
    };
    if (IsWideValue(Value)) {
        const std::u16string from = read(oldText, true);
        const std::u16string to = read(newText, true);
        SetText(Value, ReplaceAll(Value.AsWideString(), from, to, name));
    } else {
        // The pattern and replacement are brought to the width of the text, as ReplaceAll takes
        // one string type for all three. A narrow text therefore stays narrow even when the
        // pattern is wide.
        const std::string from = platform::WideToAnsi(read(oldText, false));
        const std::string to = platform::WideToAnsi(read(newText, false));
        SetText(Value, ReplaceAll(Value.AsString(), from, to, name));
    }
}

TQRDAdvancedFieldType TQRDExprNodeStringFunction::GetDataType() {
    // An operand that is not there answers aftUnknown, so the type can be asked for while the node
    // has no children yet.
    auto childType = [this](int32_t i) { return i < ChildrenCount() ? Child(i)->GetDataType() : aftUnknown; };
    switch (Operator) {
        case doCONCAT:
            // Asking for the type can change the tree, since detection wraps operands that are no
            // text in casts.
            DetectConcatResultType(false);
            return FConcatDataType;
        case doTRIM:
            // The text to be trimmed is the second operand when a trim text is given, as in
            // TrimCharacter.
            return childType(ChildrenCount() > 1 ? 1 : 0);
        case doUPPER: case doLOWER: case doLTRIM: case doRTRIM: case doSUBString: case doREPEAT: case doREPLACE:
            return childType(0);
        case doLENGTH: case doPOS: case doASCII:
            return aftInteger;
        case doCHR:
            return aftWideChar;
        default:
            return TQRDExprNode::GetDataType();
    }
}

int32_t TQRDExprNodeStringFunction::GetDataSize() {
    auto childSize = [this](int32_t i) { return i < ChildrenCount() ? Child(i)->GetDataSize() : 0; };
    switch (Operator) {
        case doCONCAT:
            DetectConcatResultType(false);
            return FConcatDataSize;
        case doTRIM:
            return childSize(ChildrenCount() > 1 ? 1 : 0);
        case doUPPER: case doLOWER: case doLTRIM: case doRTRIM: case doSUBString:
            return childSize(0);
        case doLENGTH: case doPOS: case doASCII:
            return 0;
        case doCHR:
            return 1;
        case doREPEAT: case doREPLACE:
            // These results can outgrow the operand, so its size is not passed on and a fixed
            // figure is given instead.
            return 1024;
        default:
            return TQRDExprNode::GetDataSize();
    }
}

}  // namespace qrd
