/*
 * Converts bytes to text and back through one stateless object per format, found by number in a
 * registry built on first use. The Convert functions settle the length, look up the format, let
 * its IsValid judge the input and then call StrTo or ToStr. The coders work from an alphabet in
 * which a character's position is its value, followed by characters that validation accepts but
 * decoding skips. Derived formats mostly swap the alphabet through the virtual CharTable and
 * inherit the algorithm. The line break helpers at the end stand apart from the registry.
 */
#include "qrd/crypto/ciphers/QRDCryStringFormats.h"

#include <cstdint>
#include <cstring>

#include "platform/text/Format.h"

namespace qrd {

namespace {

// Alphabets: the coding characters first, then the characters tolerated in text.
constexpr std::string_view HEXTable =
    "0123456789ABCDEFX$"
    " abcdefhHx()[]{},;:-_/\\*+\"'\t\n\r";
constexpr std::string_view HEXLTable =
    "0123456789abcdefX$"
    " ABCDEFhHx()[]{},;:-_/\\*+\"'\t\n\r";
// Limits the decoder's search to the leading part of the table; whatever lies behind it passes
// IsValid but carries no value.
constexpr int HEXSignCount = 18;     // 16 digits, X (value 16) and $
constexpr int HEXRestartIndex = 17;  // $

constexpr std::string_view MIME64Table =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="
    " $()[]{},;:-_\\*\"'\t\n\r";
constexpr int MIME64DigitCount = 64;
// Includes "=", whose index 64 equals MIME64DigitCount and so marks padding in the decoder. The
// characters "-" and "_" lie further back and are skipped, not read as digits.
constexpr int MIME64SignCount = 65;  // the digits and =

constexpr std::string_view UUTable =
    "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"
    " \t\n\r";
constexpr std::string_view XXTable =
    "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
    " \"()[]'\t\n\r";
constexpr int UUDigitCount = 64;
constexpr int UULineBytes = 45;

// A character lost or added in these literals would shift the coding values behind it. The sizes
// are 64 coding characters plus 4 tolerated ones for UU and 10 for XX.
static_assert(UUTable.size() == 68 && XXTable.size() == 74);

// The length to work on: Len, or up to the zero byte for a negative Len;
// 0 for a null value.
int EffectiveLength(const char* Value, int Len) {
    if (Value == nullptr) return 0;
    // Binary data must come with an explicit length, since a negative one stops at the first zero
    // byte.
    if (Len < 0) return static_cast<int>(std::strlen(Value));
    return Len;
}

// Position of c among the first count characters of table, or -1.
int TableFind(char c, std::string_view table, int count) {
    // Cutting the table first makes a tolerated character give -1, just like one that is absent
    // from the table.
    const std::size_t pos = table.substr(0, static_cast<std::size_t>(count)).find(c);
    return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

bool AllInTable(const char* Value, int Len, std::string_view table) {
    // Empty input passes, and so does a null value, because EffectiveLength has already turned its
    // length into 0. A zero byte is refused, as the tables contain none.
    for (int i = 0; i < Len; ++i)
        if (table.find(Value[i]) == std::string_view::npos) return false;
    return true;
}

char UpCase(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

[[noreturn]] void RaiseFormat(std::u16string_view pattern, const platform::FormatArg& arg) {
    // If formatting yields no message, the raw pattern is used, so the caller still gets an
    // EStringFormat.
    auto message = platform::Format(pattern, {arg});
    throw EStringFormat(message ? *message : std::u16string(pattern));
}

// Reads the coding characters of a UU or XX text one by one, skipping every
// character that is not among the table's first 64.
class UUReader {
public:
    UUReader(const char* text, int len, std::string_view table) : FText(text), FLen(len), FTable(table) {}

    // The next coding value, or -1 at the end of the text.
    int Next() {
        while (FPos < FLen) {
            // The position moves on before the test, so skipped characters are consumed too. Count
            // characters and data characters come from this same sequence, which is why line
            // breaks between or inside lines do not matter.
            const int index = TableFind(FText[FPos++], FTable, UUDigitCount);
            if (index >= 0) return index;
        }
        return -1;
    }

private:
    const char* FText;
    int FLen;
    std::string_view FTable;
    int FPos = 0;
};

}  // namespace

// ---- TStringFormat (copy) -----------------------------------------------------

const TStringFormat* TStringFormat::ClassRef() {
    // Created on the first call and shared from then on, so the returned pointer can serve as the
    // identity of the class. The other ClassRef methods work the same way.
    static const TStringFormat instance;
    return &instance;
}

std::string_view TStringFormat::ClassName() const { return "TStringFormat"; }

std::string TStringFormat::ToStr(const char* Value, int Len) const {
    const int len = EffectiveLength(Value, Len);
    return len > 0 ? std::string(Value, static_cast<std::size_t>(len)) : std::string();
}

// Goes through the virtual ToStr, so a descendant that overrides ToStr alone changes both
// directions.
std::string TStringFormat::StrTo(const char* Value, int Len) const { return ToStr(Value, Len); }

std::string TStringFormat::Name() const { return "copy Input to Output"; }

int TStringFormat::Format() const { return 1; }

bool TStringFormat::IsValid(const char*, int, bool) const { return true; }

// ---- TStringFormat_HEX --------------------------------------------------------

const TStringFormat_HEX* TStringFormat_HEX::ClassRef() {
    static const TStringFormat_HEX instance;
    return &instance;
}

std::string_view TStringFormat_HEX::ClassName() const { return "TStringFormat_HEX"; }

std::string TStringFormat_HEX::ToStr(const char* Value, int Len) const {
    const int len = EffectiveLength(Value, Len);
    const std::string_view table = CharTable();
    std::string result;
    bool restarted = false;
    bool lowNibble = false;
    unsigned current = 0;
    for (int i = 0; i < len; ++i) {
        const int index = TableFind(UpCase(Value[i]), table, HEXSignCount);
        if (index < 0) continue;
        // Text before the first $ is thrown away, including a pending high nibble: "12$34" gives
        // the single byte 0x34. Later $ signs are skipped and leave a pending nibble as it is.
        if (index == HEXRestartIndex) {
            if (!restarted) {
                restarted = true;
                result.clear();
                lowNibble = false;
            }
            continue;
        }
        // A byte is stored only when its second digit arrives, so with "4F" the first digit leaves
        // 0x40 in current and the second completes 0x4F. X counts as 16: "4X" gives 0x50, while in
        // "X4" the high part is cut to 0 and the result is 0x04.
        if (lowNibble)
            result.push_back(static_cast<char>((current | static_cast<unsigned>(index)) & 0xFF));
        else
            current = (static_cast<unsigned>(index) << 4) & 0xFF;
        lowNibble = !lowNibble;
    }
    return result;
}

std::string TStringFormat_HEX::StrTo(const char* Value, int Len) const {
    const int len = EffectiveLength(Value, Len);
    const std::string_view table = CharTable();
    std::string result(2 * static_cast<std::size_t>(len), '\0');
    for (int i = 0; i < len; ++i) {
        // The unsigned type matters: a negative char would shift to a negative table index. The
        // byte 0x4F takes entries 4 and 15 of the table.
        const auto b = static_cast<uint8_t>(Value[i]);
        result[2 * i] = table[b >> 4];
        result[2 * i + 1] = table[b & 0x0F];
    }
    return result;
}

std::string TStringFormat_HEX::Name() const { return "Hexadecimal"; }

int TStringFormat_HEX::Format() const { return 16; }

bool TStringFormat_HEX::IsValid(const char* Value, int Len, bool ToStr) const {
    if (!ToStr) return true;
    // CharTable is virtual, so the Base64 class, which inherits this method, is checked against
    // its own alphabet. Passing says nothing about the number of digits; text made up of tolerated
    // characters alone is valid and decodes to nothing.
    return AllInTable(Value, EffectiveLength(Value, Len), CharTable());
}

std::string_view TStringFormat_HEX::CharTable() const { return HEXTable; }

// ---- TStringFormat_HEXL -------------------------------------------------------

const TStringFormat_HEXL* TStringFormat_HEXL::ClassRef() {
    static const TStringFormat_HEXL instance;
    return &instance;
}

std::string_view TStringFormat_HEXL::ClassName() const { return "TStringFormat_HEXL"; }

std::string TStringFormat_HEXL::Name() const { return "Hexadecimal lowercase"; }

int TStringFormat_HEXL::Format() const { return 1016; }

std::string_view TStringFormat_HEXL::CharTable() const { return HEXLTable; }

// ---- TStringFormat_MIME64 -----------------------------------------------------

const TStringFormat_MIME64* TStringFormat_MIME64::ClassRef() {
    static const TStringFormat_MIME64 instance;
    return &instance;
}

std::string_view TStringFormat_MIME64::ClassName() const { return "TStringFormat_MIME64"; }

std::string TStringFormat_MIME64::ToStr(const char* Value, int Len) const {
    const int len = EffectiveLength(Value, Len);
    if (len == 0) return {};
    // The padding counts all characters, skipped ones too, so line breaks can lead to surplus or
    // missing "=" signs. The flush below copes with both.
    std::string text(Value, static_cast<std::size_t>(len));
    while (text.size() % 4 != 0) text.push_back('=');

    const std::string_view table = CharTable();
    std::string result;
    uint32_t group = 0;
    int count = 0;    // values in the current group
    int padding = 0;  // "=" in the current group
    auto flush = [&] {
        // Brings a short group to the full 24 bits, so the byte shifts below fit groups of any
        // length.
        group <<= 6 * (4 - count);
        // Each "=" and each missing value costs one byte. "QUI=" has one "=" and gives the 2 bytes
        // "AB"; a group of just two "=" signs gives -1, and the loop writes nothing.
        const int bytes = 3 - padding - (4 - count);
        for (int k = 0; k < bytes; ++k) result.push_back(static_cast<char>(group >> (16 - 8 * k)));
        group = 0;
        count = 0;
        padding = 0;
    };
    for (const char c : text) {
        const int index = TableFind(c, table, MIME64SignCount);
        if (index < 0) continue;
        if (index == MIME64DigitCount) {
            ++padding;
            group <<= 6;
        } else {
            group = (group << 6) | static_cast<uint32_t>(index);
        }
        if (++count == 4) flush();
    }
    // Handles text whose total length is a multiple of 4 only because of skipped characters: "QU",
    // a line feed and "I" leave three values here, which give 2 bytes.
    if (count > 0) flush();
    return result;
}

std::string TStringFormat_MIME64::StrTo(const char* Value, int Len) const {
    const int len = EffectiveLength(Value, Len);
    const std::string_view table = CharTable();
    const auto* bytes = reinterpret_cast<const uint8_t*>(Value);
    std::string result;
    result.reserve((static_cast<std::size_t>(len) + 2) / 3 * 4);
    for (int i = 0; i < len; i += 3) {
        const int count = len - i < 3 ? len - i : 3;
        uint32_t group = uint32_t{bytes[i]} << 16;
        if (count > 1) group |= uint32_t{bytes[i + 1]} << 8;
        if (count > 2) group |= bytes[i + 2];
        for (int k = 0; k < 4; ++k)
            result.push_back(k <= count ? table[(group >> (18 - 6 * k)) & 0x3F] : '=');
    }
    return result;
}

std::string TStringFormat_MIME64::Name() const { return "MIME Base 64"; }

int TStringFormat_MIME64::Format() const { return 4196; }

std::string_view TStringFormat_MIME64::CharTable() const { return MIME64Table; }

// ---- TStringFormat_UU ---------------------------------------------------------

const TStringFormat_UU* TStringFormat_UU::ClassRef() {
    static const TStringFormat_UU instance;
    return &instance;
}

std::string_view TStringFormat_UU::ClassName() const { return "TStringFormat_UU"; }

std::string TStringFormat_UU::ToStr(const char* Value, int Len) const {
    const int len = EffectiveLength(Value, Len);
    UUReader reader(Value, len, CharTable());
    std::string result;
    for (;;) {
        // The first coding character of a line is its byte count. A count of 0 adds nothing, and
        // the next character is then read as a new count.
        const int count = reader.Next();
        if (count < 0) break;
        // Needed for direct callers; ConvertFromStringFormat has already had IsValid refuse such a
        // count.
        if (count > UULineBytes) RaiseFormat(u"Input is not an valid %s Format.", ClassName());
        int done = 0;
        bool ended = false;
        while (done < count && !ended) {
            uint32_t group = 0;
            int values = 0;
            for (; values < 4; ++values) {
                const int v = reader.Next();
                if (v < 0) break;
                group = (group << 6) | static_cast<uint32_t>(v);
            }
            if (values < 4) {
                ended = true;
                if (values == 0) break;
                // When the text stops inside a group, the missing low bits are taken as zero,
                // which lets a last group without its filler characters decode.
                group <<= 6 * (4 - values);
            }
            // The limit on done drops the filler bytes of the last group: a line with count 4
            // takes two groups, but only one byte of the second.
            for (int k = 0; k < 3 && done < count; ++k, ++done)
                result.push_back(static_cast<char>(group >> (16 - 8 * k)));
        }
        if (ended) break;
    }
    return result;
}

std::string TStringFormat_UU::StrTo(const char* Value, int Len) const {
    const int len = EffectiveLength(Value, Len);
    const std::string_view table = CharTable();
    const auto* bytes = reinterpret_cast<const uint8_t*>(Value);
    std::string result;
    for (int line = 0; line < len; line += UULineBytes) {
        const int count = len - line < UULineBytes ? len - line : UULineBytes;
        // The count doubles as a table index, so a full line of 45 bytes starts with "M" in the UU
        // alphabet.
        result.push_back(table[static_cast<std::size_t>(count)]);
        for (int i = 0; i < count; i += 3) {
            const int n = count - i < 3 ? count - i : 3;
            uint32_t group = uint32_t{bytes[line + i]} << 16;
            if (n > 1) group |= uint32_t{bytes[line + i + 1]} << 8;
            if (n > 2) group |= bytes[line + i + 2];
            // Four characters are written even for a short group, the unused bits being zero, and
            // no "=" is used. The single byte 0x41 becomes "!00``" in UU: count 1, then the values
            // 16, 16, 0 and 0.
            for (int k = 0; k < 4; ++k) result.push_back(table[(group >> (18 - 6 * k)) & 0x3F]);
        }
    }
    return result;
}

std::string TStringFormat_UU::Name() const { return "UU Coding"; }

int TStringFormat_UU::Format() const { return 21845; }

bool TStringFormat_UU::IsValid(const char* Value, int Len, bool ToStr) const {
    if (!ToStr) return true;
    const int len = EffectiveLength(Value, Len);
    if (!AllInTable(Value, len, CharTable())) return false;
    // Repeats the line walk of ToStr without producing output, so both must agree on how lines and
    // groups are laid out.
    UUReader reader(Value, len, CharTable());
    for (;;) {
        const int count = reader.Next();
        if (count < 0) return true;
        if (count > UULineBytes) return false;
        // A count of 4 needs 6 characters for its 32 bits, while its two complete groups have 8.
        // Fewer than 6 is refused; 6 or 7 are accepted only because the text ends there, as the
        // loop above stops short of coded for no other reason.
        const int needed = (count * 4 + 2) / 3;  // characters that carry the line's bits
        const int coded = (count + 2) / 3 * 4;   // characters of its complete groups
        int taken = 0;
        while (taken < coded && reader.Next() >= 0) ++taken;
        if (taken < needed) return false;
        if (taken < coded) return true;  // the text ends inside this line
    }
}

std::string_view TStringFormat_UU::CharTable() const { return UUTable; }

// ---- TStringFormat_XX ---------------------------------------------------------

const TStringFormat_XX* TStringFormat_XX::ClassRef() {
    static const TStringFormat_XX instance;
    return &instance;
}

std::string_view TStringFormat_XX::ClassName() const { return "TStringFormat_XX"; }

std::string TStringFormat_XX::Name() const { return "XX Coding"; }

int TStringFormat_XX::Format() const { return 22616; }

std::string_view TStringFormat_XX::CharTable() const { return XXTable; }

// ---- Registry -------------------------------------------------------------------

void RegisterStringFormats(TStringFormatList& Registry, std::span<const TStringFormatClass> Classes) {
    for (const TStringFormatClass cls : Classes) {
        // The number -1 cannot be registered because FindStringFormat reads it as a request for
        // the default format.
        if (cls == nullptr || cls->Format() == -1) continue;
        bool replaced = false;
        for (TStringFormatClass& entry : Registry) {
            if (entry->Format() == cls->Format()) {
                // The replacement takes over the old position, which keeps the numbers unique and
                // the order of the list stable.
                entry = cls;
                replaced = true;
                break;
            }
        }
        if (!replaced) Registry.push_back(cls);
    }
}

const TStringFormatList& StringFormats() {
    static const TStringFormatList registry = [] {
        const TStringFormatClass classes[] = {
            TStringFormat::ClassRef(),        TStringFormat_HEX::ClassRef(), TStringFormat_HEXL::ClassRef(),
            TStringFormat_MIME64::ClassRef(), TStringFormat_UU::ClassRef(),  TStringFormat_XX::ClassRef()};
        TStringFormatList list;
        // Initialising the local static runs this once, even when several threads make the first
        // call together. Later calls read a finished list.
        RegisterStringFormats(list, classes);
        return list;
    }();
    return registry;
}

TStringFormatClass FindStringFormat(int Format) {
    if (Format == -1) Format = DefaultStringFormat;
    for (const TStringFormatClass cls : StringFormats())
        if (cls->Format() == Format) return cls;
    return nullptr;
}

namespace {

TStringFormatClass RequireStringFormat(int Format) {
    const TStringFormatClass cls = FindStringFormat(Format);
    // The number in the message is the one the caller passed, because FindStringFormat replaces -1
    // in its own copy only.
    if (cls == nullptr) RaiseFormat(u"String Format \"%d\" not exists.", Format);
    return cls;
}

}  // namespace

std::string ConvertToStringFormat(const char* Value, int Len, int Format) {
    const int len = EffectiveLength(Value, Len);
    // Tested before the lookup, so empty input gives an empty result even for a number that is not
    // registered.
    if (Format == 0 || len == 0) return {};
    const TStringFormatClass cls = RequireStringFormat(Format);
    if (!cls->IsValid(Value, len, false)) RaiseFormat(u"Input can not be convert to %s Format.", cls->ClassName());
    // Passes the settled length, so StrTo does not measure the text again and works on the very
    // bytes that IsValid saw.
    return cls->StrTo(Value, len);
}

std::string ConvertToStringFormat(std::string_view Value, int Format) {
    // The explicit size keeps zero bytes inside the data, where a negative length would stop at
    // the first one.
    return ConvertToStringFormat(Value.data(), static_cast<int>(Value.size()), Format);
}

std::string ConvertFromStringFormat(const char* Value, int Len, int Format) {
    const int len = EffectiveLength(Value, Len);
    if (Format == 0 || len == 0) return {};
    const TStringFormatClass cls = RequireStringFormat(Format);
    // Must come before ToStr, because the decoders skip unknown characters silently instead of
    // reporting them.
    if (!cls->IsValid(Value, len, true)) RaiseFormat(u"Input is not an valid %s Format.", cls->ClassName());
    return cls->ToStr(Value, len);
}

std::string ConvertFromStringFormat(std::string_view Value, int Format) {
    return ConvertFromStringFormat(Value.data(), static_cast<int>(Value.size()), Format);
}

// ---- Line breaks ----------------------------------------------------------------

std::string InsertLineBreaks(const std::string& S, int Width) {
    // A text exactly as long as Width comes back without any break, although longer texts end with
    // one.
    if (Width <= 0 || static_cast<std::size_t>(Width) >= S.size()) return S;
    const std::size_t width = static_cast<std::size_t>(Width);
    std::string result;
    // Room for one CR LF per piece: 10 characters at width 4 make 3 pieces and need 10 + 3 * 2 =
    // 16.
    result.reserve(S.size() + (S.size() / width + 1) * 2);
    for (std::size_t pos = 0; pos < S.size(); pos += width) {
        // The last piece may be shorter than width; append stops at the end of S.
        result.append(S, pos, width);
        result.append("\r\n");
    }
    return result;
}

std::string RemoveLineBreaks(const std::string& S) {
    std::string result;
    result.reserve(S.size());
    for (const char c : S)
        if (c != '\r' && c != '\n') result.push_back(c);
    return result;
}

}  // namespace qrd
