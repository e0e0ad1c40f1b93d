// The text and byte fields.

#include <algorithm>
#include <cstring>

#include "platform/db/DataSet.h"
#include "platform/db/FieldBuffer.h"
#include "platform/db/Fields.h"
#include "platform/db/VariantConvert.h"
#include "platform/text/CodePage.h"

namespace platform {

// ---- TStringField ----------------------------------------------------------

std::string TStringField::AsAnsiString() const {
    TFieldBuffer buffer(static_cast<size_t>(DataSize()));
    if (!ReadNative(buffer.Data())) return std::string();
    const char* text = reinterpret_cast<const char*>(buffer.Data());
    // The text ends at the first zero byte, or after Size bytes when there is none, so a
    // completely filled field needs no terminator to be read.
    size_t length = strnlen(text, static_cast<size_t>(Size()));
    return std::string(text, length);
}

// With a Size of 5, "abcdefg" is stored as "abcde". Empty text is written as a value; the field is
// not cleared.
void TStringField::SetAsAnsiString(std::string_view Value) {
    // Cut to Size bytes without error: the batch moves find a cut by comparing.
    size_t length = std::min(Value.size(), static_cast<size_t>(Size()));
    TFieldBuffer buffer(static_cast<size_t>(DataSize()));
    std::memcpy(buffer.Data(), Value.data(), length);
    WriteNative(buffer.Data());
}

std::u16string TStringField::AsString() const {
    std::u16string text;
    AsStringInto(text);
    return text;
}

// The caller's string is overwritten and can be reused across records; NULL leaves it empty.
void TStringField::AsStringInto(std::u16string& Value) const {
    // Widened straight from the field's bytes, without a byte string between.
    TFieldBuffer buffer(static_cast<size_t>(DataSize()));
    if (!ReadNative(buffer.Data())) return Value.clear();
    const char* text = reinterpret_cast<const char*>(buffer.Data());
    AnsiToWideInto(std::string_view(text, strnlen(text, static_cast<size_t>(Size()))), Value);
}

void TStringField::SetAsString(std::u16string_view Value) {
    // Converted straight into the field's bytes, cut to Size as SetAsAnsiString cuts.
    TFieldBuffer buffer(static_cast<size_t>(DataSize()));
    // The limit is Size and not the buffer's DataSize, the same bound the readers use.
    WideToAnsiInto(Value, reinterpret_cast<char*>(buffer.Data()), static_cast<size_t>(Size()));
    WriteNative(buffer.Data());
}

// The bytes stay ANSI in both variant methods, so a copy between ANSI fields makes no round trip
// through wide text.
Variant TStringField::GetVariant() const { return Variant::FromAnsiString(AsAnsiString()); }

void TStringField::SetVariant(const Variant& Value) { SetAsAnsiString(VarToAnsiString(Value)); }

void TGuidField::SetSize(int64_t Value) {
    // Tested before the inherited method runs, so a refused size leaves the current one in place.
    if (Value != 38) DatabaseErrorFmt(u"Invalid size %d for field '%s'", {static_cast<long long>(Value), FieldName()});
    TStringField::SetSize(Value);
}

// ---- TWideStringField ------------------------------------------------------

std::u16string TWideStringField::AsString() const {
    std::u16string text;
    AsStringInto(text);
    return text;
}

void TWideStringField::AsStringInto(std::u16string& Value) const {
    TFieldBuffer buffer(static_cast<size_t>(DataSize()));
    if (!ReadNative(buffer.Data())) return Value.clear();
    // The units up to the first zero one within Size (the buffer may be unaligned for them).
    const size_t size = static_cast<size_t>(Size());
    size_t length = 0;
    // Both bytes of a unit must be zero to end the text: "A" is held as 41 00 and has one zero
    // byte of its own. Comparing bytes avoids reading a 16-bit unit from an unaligned address.
    for (const uint8_t* unit = buffer.Data(); length < size && (unit[0] != 0 || unit[1] != 0); unit += 2) ++length;
    Value.resize(length);
    std::memcpy(Value.data(), buffer.Data(), length * 2);
}

void TWideStringField::SetAsString(std::u16string_view Value) {
    // Size counts UTF-16 units, not bytes, hence the doubled length in the copy. With a Size of 3,
    // two letters followed by a surrogate pair are first cut to 3 units, then to 2, since the
    // third is the first half of the pair.
    size_t length = std::min(Value.size(), static_cast<size_t>(Size()));
    // Never split a surrogate pair.
    if (length < Value.size() && length > 0 && Value[length - 1] >= 0xD800 && Value[length - 1] <= 0xDBFF) --length;
    TFieldBuffer buffer(static_cast<size_t>(DataSize()));
    std::memcpy(buffer.Data(), Value.data(), length * 2);
    WriteNative(buffer.Data());
}

Variant TWideStringField::GetVariant() const { return Variant::FromWideString(AsString()); }

void TWideStringField::SetVariant(const Variant& Value) { SetAsString(VarToWideString(Value)); }

// ---- TBytesField -----------------------------------------------------------

std::vector<uint8_t> TBytesField::AsBytes() const {
    // The result has the full DataSize even when a shorter value was set, because the field does
    // not record how many bytes were given.
    std::vector<uint8_t> bytes(static_cast<size_t>(DataSize()));
    if (!ReadNative(bytes.data())) return {};
    return bytes;
}

void TBytesField::SetAsBytes(std::span<const uint8_t> Value) {
    // Longer input is cut to the field's width without an error.
    size_t length = std::min(Value.size(), static_cast<size_t>(DataSize()));
    TFieldBuffer buffer(static_cast<size_t>(DataSize()));
    // An empty span may carry a null pointer, which must not reach memcpy.
    if (length > 0) std::memcpy(buffer.Data(), Value.data(), length);
    WriteNative(buffer.Data());
}

std::u16string TBytesField::AsString() const {
    TFieldBuffer buffer(static_cast<size_t>(DataSize()));
    if (!ReadNative(buffer.Data())) return std::u16string();
    // All bytes are converted, zero bytes included; there is no search for a terminator as in the
    // string field.
    return AnsiToWide(std::string_view(reinterpret_cast<const char*>(buffer.Data()), buffer.Size()));
}

void TBytesField::SetAsString(std::u16string_view Value) {
    // Empty text clears the field, whereas an empty span given to SetAsBytes writes a value.
    if (Value.empty()) return Clear();
    std::string bytes = WideToAnsi(Value);
    SetAsBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

void TBytesField::SetVariant(const Variant& Value) {
    // Wide text takes the SetAsString path for its code page conversion and its rule for empty
    // text; the other kinds become bytes directly.
    if (Value.Kind() == VariantKind::WideString) return SetAsString(Value.WideStringValue());
    std::vector<uint8_t> bytes = VarToBytes(Value);
    SetAsBytes(bytes);
}

}  // namespace platform
