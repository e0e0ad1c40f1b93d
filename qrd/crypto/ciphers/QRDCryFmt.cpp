/*
 * Turns bytes into text and back through stateless class descriptors for raw copy, hexadecimal and
 * Base64. A caller takes a descriptor from a ClassRef, or passes a possibly null one through
 * FormatOrCopy, and calls Encode, Decode or IsValid; these forward to the virtual EncodeData,
 * DecodeData and CheckData. In both alphabets a digit's position is its value, so encoding indexes
 * the table and decoding searches it. Hex and Base64 share one CheckData, which gets its alphabet
 * from the virtual CharTable.
 */
#include "qrd/crypto/ciphers/QRDCryFmt.h"

#include <cstdint>

#include "platform/text/Errors.h"
#include "platform/text/Format.h"
#include "platform/text/Unicode.h"

namespace qrd {

namespace {

// Alphabets: the digits first, then the characters that are tolerated in text.
constexpr std::string_view HEXTable =
    "0123456789ABCDEFX$"
    " abcdefhHx()[]{},;:-_/\\*+\"'\t\n\r";
constexpr int HEXDigitCount = 16;    // 0..F
constexpr int HEXSignCount = 18;     // the digits, X (value 16) and $
constexpr int HEXRestartIndex = 17;  // $

// A is 0, a is 26, 0 is 52 and / is 63. The = must stay at index 64, where the decoder takes it as
// the end of input; the characters after it matter only to CheckData.
constexpr std::string_view MIME64Table =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="
    " $()[]{},;:-_\\*\"'\t\n\r";
constexpr int MIME64DigitCount = 64;
constexpr int MIME64SignCount = 65;  // the digits and =
constexpr char MIME64Pad = '=';

// Position of c among the first count characters of table, or -1.
int TableFind(char c, std::string_view table, int count) {
    const std::size_t pos = table.substr(0, static_cast<std::size_t>(count)).find(c);
    return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

char UpCase(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

[[noreturn]] void RaiseInvalidFormat(std::string_view className) {
    const std::string shortName = GetShortClassName(className);
    auto message = platform::Format(u"Input is not an valid %s format.", {shortName});
    // If formatting yields no message, the exception still carries the short class name.
    throw ECryException(message ? *message : platform::Utf8ToWide(shortName));
}

struct TFormatCopyClass : TCryFormatClass {
    using TCryFormatClass::TCryFormatClass;

    void EncodeData(const void* Value, int Size, std::string& Result) const override {
        Copy(Value, Size, Result);
    }
    void DecodeData(const void* Value, int Size, std::string& Result) const override {
        Copy(Value, Size, Result);
    }
    bool CheckData(const void*, int Size) const override { return Size >= 0; }

private:
    static void Copy(const void* Value, int Size, std::string& Result) {
        // The size is tested before the pointer is used, so an empty input may come with a null
        // Value.
        if (Size <= 0) {
            Result.clear();
            return;
        }
        Result.assign(static_cast<const char*>(Value), static_cast<std::size_t>(Size));
    }
};

template <class TInstance>
std::unique_ptr<TCryObject> MakeInstance() {
    return std::make_unique<TInstance>();
}

}  // namespace

// ---- TCryFormatClass -------------------------------------------------------

TCryFormatClass::TCryFormatClass(std::string_view name,
                                           std::unique_ptr<TCryObject> (*factory)())
    : TCryClass{name, factory} {}

// The length is narrowed to int here and in the Decode and IsValid counterparts, so a view must
// not exceed INT_MAX bytes.
std::string TCryFormatClass::Encode(std::string_view Value) const {
    return Encode(Value.data(), static_cast<int>(Value.size()));
}

std::string TCryFormatClass::Encode(const void* Value, int Size) const {
    // A fresh string cannot overlap the input, which matters because the hex and Base64 codecs
    // clear Result before they read Value.
    std::string result;
    EncodeData(Value, Size, result);
    return result;
}

std::string TCryFormatClass::Decode(std::string_view Value) const {
    return Decode(Value.data(), static_cast<int>(Value.size()));
}

std::string TCryFormatClass::Decode(const void* Value, int Size) const {
    std::string result;
    DecodeData(Value, Size, result);
    return result;
}

bool TCryFormatClass::IsValid(std::string_view Value) const {
    return IsValid(Value.data(), static_cast<int>(Value.size()));
}

bool TCryFormatClass::IsValid(const void* Value, int Size) const {
    return CheckData(Value, Size);
}

void TCryFormatClass::EncodeData(const void*, int, std::string&) const {}

void TCryFormatClass::DecodeData(const void*, int, std::string&) const {}

bool TCryFormatClass::CheckData(const void*, int) const { return false; }

// ---- TFormatHEXClass -------------------------------------------------------

std::string_view TFormatHEXClass::CharTable() const { return HEXTable; }

void TFormatHEXClass::EncodeData(const void* Value, int Size, std::string& Result) const {
    Result.clear();
    if (Size <= 0) return;
    const std::string_view table = CharTable();
    const auto* bytes = static_cast<const uint8_t*>(Value);
    Result.resize(2 * static_cast<std::size_t>(Size));
    for (int i = 0; i < Size; ++i) {
        // Byte 0x4F becomes the characters 4 and F.
        Result[2 * i] = table[bytes[i] >> 4];
        Result[2 * i + 1] = table[bytes[i] & 0x0F];
    }
}

void TFormatHEXClass::DecodeData(const void* Value, int Size, std::string& Result) const {
    Result.clear();
    if (Size <= 0) return;
    const std::string_view table = CharTable();
    const auto* text = static_cast<const char*>(Value);
    bool restarted = false;
    // Digits pair up across the loop: the first is parked in current as a multiple of 16, the
    // second is or-ed in and the byte pushed. "4f" gives 4 * 16 = 64, then 64 | 15 = 79, which is
    // 0x4F.
    bool lowNibble = false;  // the next digit completes the current byte
    unsigned current = 0;
    for (int i = 0; i < Size; ++i) {
        // The exact search finds $ and upper-case X. The second one covers only the 16 digits, so
        // f is taken as F while a lower-case x is refused.
        int index = TableFind(text[i], table, HEXSignCount);
        if (index < 0) index = TableFind(UpCase(text[i]), table, HEXDigitCount);
        if (index < 0) RaiseInvalidFormat(Name);
        // The first $ discards all that came before, a pending nibble included: "12$34" yields the
        // single byte 0x34. A later $ is skipped and leaves the pairing as it is.
        if (index == HEXRestartIndex) {
            if (!restarted) {
                restarted = true;
                Result.clear();
                lowNibble = false;
            }
            continue;
        }
        if (lowNibble) {
            Result.push_back(static_cast<char>(current | static_cast<unsigned>(index)));
        } else {
            current = static_cast<unsigned>(index) * 16;
            // A digit up to F gives at most 15 * 16 = 240; only X, with 16 * 16 = 256, exceeds a
            // byte.
            if (current > 0xFF) throw platform::EArithmeticError(platform::ArithmeticErrorKind::RangeError);
        }
        lowNibble = !lowNibble;
    }
}

// Searches the whole table, tolerated characters included, whereas DecodeData looks only at the
// digits and signs. A Size of 0 or less skips the loop and counts as valid.
bool TFormatHEXClass::CheckData(const void* Value, int Size) const {
    const std::string_view table = CharTable();
    const auto* text = static_cast<const char*>(Value);
    for (int i = 0; i < Size; ++i)
        if (table.find(text[i]) == std::string_view::npos) return false;
    return true;
}

// ---- TFormatMIME64Class ----------------------------------------------------

std::string_view TFormatMIME64Class::CharTable() const { return MIME64Table; }

void TFormatMIME64Class::EncodeData(const void* Value, int Size, std::string& Result) const {
    Result.clear();
    if (Size <= 0) return;
    const std::string_view table = CharTable();
    const auto* bytes = static_cast<const uint8_t*>(Value);
    const std::size_t size = static_cast<std::size_t>(Size);
    Result.reserve((size + 2) / 3 * 4);
    for (std::size_t i = 0; i < size; i += 3) {
        // A group of count bytes fills count + 1 digits and the rest is padding. The lone byte
        // 0x4D makes the group 0x4D0000, whose first 6-bit pieces are 19 and 16, so the text is
        // "TQ==".
        const std::size_t count = size - i < 3 ? size - i : 3;
        uint32_t group = uint32_t{bytes[i]} << 16;
        if (count > 1) group |= uint32_t{bytes[i + 1]} << 8;
        if (count > 2) group |= bytes[i + 2];
        for (std::size_t k = 0; k < 4; ++k)
            Result.push_back(k <= count ? table[(group >> (18 - 6 * k)) & 0x3F] : MIME64Pad);
    }
}

void TFormatMIME64Class::DecodeData(const void* Value, int Size, std::string& Result) const {
    Result.clear();
    if (Size < 1) return;
    const std::string_view table = CharTable();
    const auto* text = static_cast<const char*>(Value);
    uint32_t group = 0;
    int count = 0;  // values in the current group
    for (int i = 0; i < Size; ++i) {
        // The limit of 65 includes = but leaves out the tolerated characters, so blanks and line
        // breaks are skipped just like unknown ones.
        const int index = TableFind(text[i], table, MIME64SignCount);
        if (index < 0) continue;
        if (index >= MIME64DigitCount) break;  // "=" ends the input
        group = (group << 6) | static_cast<uint32_t>(index);
        if (++count == 4) {
            Result.push_back(static_cast<char>(group >> 16));
            Result.push_back(static_cast<char>(group >> 8));
            Result.push_back(static_cast<char>(group));
            group = 0;
            count = 0;
        }
    }
    // Aligns a partial group to 24 bits, as if the missing digits were zero, and emits its whole
    // bytes. For "TQ", 19 * 64 + 16 = 0x4D0 is shifted by 12 to 0x4D0000 and yields 0x4D. A single
    // leftover digit holds only 6 bits and yields nothing.
    if (count > 0) {
        group <<= 6 * (4 - count);
        for (int k = 0; k < count - 1; ++k) Result.push_back(static_cast<char>(group >> (16 - 8 * k)));
    }
}

// ---- Instance classes and class references ---------------------------------------

const TCryFormatClass* TCryFormat::ClassRef() {
    // Initialised once, on the first call, even when threads race for it; the address then stays
    // the same and can be kept.
    static const TCryFormatClass descriptor("TCryFormat", &MakeInstance<TCryFormat>);
    return &descriptor;
}

const TCryClass& TCryFormat::ClassType() const { return *ClassRef(); }

const TCryFormatClass* TFormat_Copy::ClassRef() {
    static const TFormatCopyClass descriptor("TFormat_Copy", &MakeInstance<TFormat_Copy>);
    return &descriptor;
}

const TCryClass& TFormat_Copy::ClassType() const { return *ClassRef(); }

const TFormatHEXClass* TFormat_HEX::ClassRef() {
    static const TFormatHEXClass descriptor("TFormat_HEX", &MakeInstance<TFormat_HEX>);
    return &descriptor;
}

const TCryClass& TFormat_HEX::ClassType() const { return *ClassRef(); }

const TFormatMIME64Class* TFormat_MIME64::ClassRef() {
    static const TFormatMIME64Class descriptor("TFormat_MIME64", &MakeInstance<TFormat_MIME64>);
    return &descriptor;
}

const TCryClass& TFormat_MIME64::ClassType() const { return *ClassRef(); }

const TCryFormatClass* FormatOrCopy(const TCryFormatClass* FormatClass) {
    // Lets a caller such as TCryHash::DigestStr pass nullptr to get raw bytes.
    return FormatClass != nullptr ? FormatClass : TFormat_Copy::ClassRef();
}

}  // namespace qrd
