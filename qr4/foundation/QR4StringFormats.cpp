/*
 * Turns bytes into text of a numbered format and back: hexadecimal, Base 64, UU, XX or a plain
 * copy. BytesToFormatText and FormatTextToBytes settle the length, look the format's object up in
 * a registry, ask its IsValid and then run StrTo or ToStr, so a direct call to a format object
 * skips that check. The formats differ mainly in their character tables, which list the digits in
 * order of value and then the separators tolerated when reading. The registry sits behind one lock
 * and has to be filled before non-empty input is converted, or the look-up raises EStringFormat.
 */
#include "qr4/foundation/QR4StringFormats.h"

#include <cstring>
#include <iterator>
#include <mutex>
#include <vector>

#include "platform/text/CodePage.h"
#include "platform/text/Format.h"

namespace qr4 {
namespace {

// The position in this array is the message id minus 64144, so entries may not be reordered.
constexpr std::string_view CryMessages[] = {
    "String Format \"%d\" not exists.",                                   // 64144
    "Input is not an valid %s Format.",                                   // 64145
    "Input can not be convert to %s Format.",                             // 64146
    "copy Input to Output",                                               // 64147
    "Hexadecimal",                                                        // 64148
    "Hexadecimal lowercase",                                              // 64149
    "MIME Base 64",                                                       // 64150
    "UU Coding",                                                          // 64151
    "XX Coding",                                                          // 64152
    "Length from Encryptionkey is invalid.\r\nKeysize for %s must be to %d-%d bytes",  // 64153
    "%s is not initialized call Init() or InitKey() before.",             // 64154
    "Invalid Ciphermode selected to produce a MAC.\r\nPlease use Modes cmCBC, cmCTS, cmCFB, "
    "cmCBCMAC, cmCFBMAC or cmCTSMAC for CalcMAC.",                        // 64155
    "Invalid Random Data detected.",                                      // 64156
    "Random Data are protected.",                                         // 64157
};
// 64157 - 64144 + 1 = 14 entries. A forgotten comma would join two neighbouring literals and is
// caught here.
static_assert(std::size(CryMessages) == CryLastMessageId - CryFirstMessageId + 1);

}  // namespace

std::string_view CryMessageText(int32_t id) {
    if (id < CryFirstMessageId || id > CryLastMessageId) return {};
    return CryMessages[id - CryFirstMessageId];
}

int32_t IndexOfChar(char C, const char* Table, int32_t Count) {
    if (Table == nullptr) return -1;
    for (int32_t i = 0; i < Count; ++i)
        if (Table[i] == C) return i;
    return -1;
}

namespace {

// Message ids of the text formats.
constexpr int32_t MsgFormatNotExists = 64144;
constexpr int32_t MsgNotValidFormat = 64145;
constexpr int32_t MsgCannotConvert = 64146;

// The first 16 characters are the digits StrTo writes; the whole table is what IsValid accepts.
// Both hexadecimal tables hold the letters in both cases, so either format reads the other's text.
constexpr char HexTable[] =
    "0123456789ABCDEFX$ abcdefhHx()[]{},;:-_/\\*+\"'\t\n\r";
constexpr char HexLowerTable[] =
    "0123456789abcdefX$ ABCDEFhHx()[]{},;:-_/\\*+\"'\t\n\r";
// Positions 0 to 63 are the digit values and "=" sits at 64, which ToStr relies on to recognise
// padding. What follows is accepted but carries no bits.
constexpr char Mime64Table[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
    "= $()[]{},;:-_\\*\"'\t\n\r";
// Here "`" is digit 0, and the space comes only after the 64 digits, so it counts as a separator
// and not as zero.
constexpr char UUTable[] =
    "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"
    " \t\n\r";
constexpr char XXTable[] =
    "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
    " \"()[]'\t\n\r";
// sizeof counts the terminating zero, hence the - 1. CharTable leaves it out as well, so a zero
// byte in a text is not a table character.
static_assert(sizeof(HexTable) - 1 == 48 && sizeof(HexLowerTable) - 1 == 48);
static_assert(sizeof(Mime64Table) - 1 == 85);
static_assert(sizeof(UUTable) - 1 == 68 && sizeof(XXTable) - 1 == 74);

// Hexadecimal digits and the two prefix marks, looked up after upper-casing.
constexpr char HexDigitsAndMarks[] = "0123456789ABCDEFX$";

// A multiple of three, so a full line is 15 whole groups, 60 characters after its length
// character, and only the last line can need zero filling.
constexpr int32_t UULineBytes = 45;

std::mutex RegistryLock;
std::vector<TStringFormatClass>& Registry() {
    // Built on first use, so registration during another file's static initialisation finds a
    // constructed list. Callers hold RegistryLock while they use the reference.
    static std::vector<TStringFormatClass> registry;
    return registry;
}

[[noreturn]] void RaiseFormatError(int32_t messageId, std::initializer_list<platform::FormatArg> args) {
    // If formatting yields no value, the raw pattern becomes the message, so the exception still
    // tells what went wrong.
    const std::u16string pattern = platform::AnsiToWide(CryMessageText(messageId));
    throw EStringFormat(platform::Format(pattern, args).value_or(pattern));
}

// count selects the part of the table that matters: 64 for digits only, 65 to include the Base 64
// "=", the full size to accept separators too.
int32_t IndexIn(std::string_view table, char c, size_t count) {
    return IndexOfChar(c, table.data(), static_cast<int32_t>(std::min(count, table.size())));
}

bool AllInTable(const char* value, int32_t len, std::string_view table) {
    for (int32_t i = 0; i < len; ++i)
        if (IndexIn(table, value[i], table.size()) < 0) return false;
    return true;
}

// Changes ASCII letters only, whatever the locale, and leaves negative char values alone.
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Four characters of the table's first 64 for three bytes, most significant bits first.
void AppendSixBitGroup(std::string& out, std::string_view table, uint8_t b0, uint8_t b1, uint8_t b2) {
    // Bytes 4D 61 6E give the indexes 19, 22, 5 and 46, which is "TWFu" in the Base 64 table.
    out += table[b0 >> 2];
    out += table[((b0 & 0x03) << 4) | (b1 >> 4)];
    out += table[((b1 & 0x0F) << 2) | (b2 >> 6)];
    out += table[b2 & 0x3F];
}

int32_t ResolveLength(const char* value, int32_t len) {
    return len < 0 ? static_cast<int32_t>(std::strlen(value)) : len;
}

TStringFormatClass FindOrRaise(int32_t format) {
    TStringFormatClass cls = FindStringFormat(format);
    if (cls == nullptr) RaiseFormatError(MsgFormatNotExists, {format});
    return cls;
}

}  // namespace

EStringFormat::EStringFormat(std::string_view ansiText) : Exception(platform::AnsiToWide(ansiText)) {}

// ---- TStringFormat (copy) --------------------------------------------------------

std::string TStringFormat::ToStr(const char* Value, int32_t Len) const { return std::string(Value, Len); }
// Zero bytes inside the value are kept because the length is explicit; Len must not be negative
// here.
std::string TStringFormat::StrTo(const char* Value, int32_t Len) const { return std::string(Value, Len); }
std::string TStringFormat::Name() const { return std::string(CryMessageText(64147)); }
bool TStringFormat::IsValid(const char*, int32_t, bool) const { return true; }
const TStringFormat* TStringFormat::Class() {
    // The object lives until the program ends, so the pointers held by the registry stay valid.
    // The other Class methods work the same way.
    static const TStringFormat instance;
    return &instance;
}

// ---- Hexadecimal -----------------------------------------------------------------

std::string TStringFormat_HEX::ToStr(const char* Value, int32_t Len) const {
    std::string out;
    bool prefixSeen = false;
    bool highNibbleDone = false;
    for (int32_t i = 0; i < Len; ++i) {
        // 18 covers the sixteen digits and the marks "X" and "$". Upper-casing first lets one
        // table serve both hexadecimal formats.
        const int32_t idx = IndexOfChar(AsciiUpper(Value[i]), HexDigitsAndMarks, 18);
        if (idx < 0) continue;
        if (idx >= 16) {
            // The first prefix mark drops what came before it ("0" of "0x").
            if (!prefixSeen) {
                prefixSeen = true;
                out.clear();
                highNibbleDone = false;
            }
            // Later marks are skipped without clearing. "0x1F" first stores a zero byte for "0",
            // drops it at "x" and ends as the single byte 1F.
            continue;
        }
        if (!highNibbleDone) {
            // A digit opens a byte as its high half and the next one fills the low half. With an
            // odd count the last byte keeps a zero low half: "ABC" gives AB C0.
            out += static_cast<char>(idx << 4);
        } else {
            out.back() = static_cast<char>(static_cast<uint8_t>(out.back()) | idx);
        }
        highNibbleDone = !highNibbleDone;
    }
    return out;
}

std::string TStringFormat_HEX::StrTo(const char* Value, int32_t Len) const {
    const std::string_view table = CharTable();
    std::string out;
    out.reserve(static_cast<size_t>(Len) * 2);
    for (int32_t i = 0; i < Len; ++i) {
        const auto b = static_cast<uint8_t>(Value[i]);
        out += table[b >> 4];
        out += table[b & 0x0F];
    }
    return out;
}

std::string TStringFormat_HEX::Name() const { return std::string(CryMessageText(64148)); }

bool TStringFormat_HEX::IsValid(const char* Value, int32_t Len, bool ToStr) const {
    // Any bytes can be written as digits, so only reading is checked. CharTable is virtual, so the
    // Base 64 class inherits this test with its own table.
    return !ToStr || AllInTable(Value, Len, CharTable());
}

std::string_view TStringFormat_HEX::CharTable() const { return {HexTable, sizeof(HexTable) - 1}; }

const TStringFormat* TStringFormat_HEX::Class() {
    static const TStringFormat_HEX instance;
    return &instance;
}

std::string TStringFormat_HEXL::Name() const { return std::string(CryMessageText(64149)); }
std::string_view TStringFormat_HEXL::CharTable() const { return {HexLowerTable, sizeof(HexLowerTable) - 1}; }
const TStringFormat* TStringFormat_HEXL::Class() {
    static const TStringFormat_HEXL instance;
    return &instance;
}

// ---- MIME Base 64 ----------------------------------------------------------------

std::string TStringFormat_MIME64::StrTo(const char* Value, int32_t Len) const {
    const std::string_view table = CharTable();
    std::string out;
    out.reserve((static_cast<size_t>(Len) + 2) / 3 * 4);
    const auto* bytes = reinterpret_cast<const uint8_t*>(Value);
    int32_t i = 0;
    for (; i + 3 <= Len; i += 3) AppendSixBitGroup(out, table, bytes[i], bytes[i + 1], bytes[i + 2]);
    const int32_t rest = Len - i;
    if (rest > 0) {
        // Absent bytes are passed as zero, which gives a full group of four; the next line then
        // overwrites the characters that carry no data. One byte 4D becomes "TQAA" and then
        // "TQ==".
        AppendSixBitGroup(out, table, bytes[i], rest > 1 ? bytes[i + 1] : 0, 0);
        out.replace(out.size() - (3 - rest), 3 - rest, static_cast<size_t>(3 - rest), '=');
    }
    return out;
}

std::string TStringFormat_MIME64::ToStr(const char* Value, int32_t Len) const {
    const std::string_view table = CharTable();
    // The byte count comes from the characters that carry bits, so skipped separators
    // and line breaks add no bytes.
    int64_t carried = 0;
    for (int32_t i = 0; i < Len; ++i)
        if (IndexIn(table, Value[i], 65) >= 0) ++carried;
    // Rounded up to whole groups, three bytes each; every "=" taken later lowers it by one. "TQ=="
    // starts at 3 and ends at 1.
    int64_t byteCount = 3 * ((carried + 3) / 4);
    std::string out;
    uint32_t bits = 0;
    int taken = 0;
    auto flush = [&]() {
        // Stops at byteCount, so the zero bytes that padding brings into the last group are not
        // written. This needs take to lower the count before it flushes.
        for (int k = 0; k < 3 && static_cast<int64_t>(out.size()) < byteCount; ++k)
            out += static_cast<char>((bits >> (16 - 8 * k)) & 0xFF);
        bits = 0;
        taken = 0;
    };
    auto take = [&](int32_t idx) {
        bits <<= 6;
        if (idx == 64) {
            --byteCount;  // "=" adds zero bits and one byte less
        } else {
            bits |= static_cast<uint32_t>(idx);
        }
        if (++taken == 4) flush();
    };
    for (int32_t i = 0; i < Len; ++i) {
        // Separators give -1 and are passed over, even in the middle of a group.
        const int32_t idx = IndexIn(table, Value[i], 65);
        if (idx >= 0) take(idx);
    }
    // The text counts as extended with "=" to whole groups.
    while (taken != 0) take(64);
    return out;
}

std::string TStringFormat_MIME64::Name() const { return std::string(CryMessageText(64150)); }
std::string_view TStringFormat_MIME64::CharTable() const { return {Mime64Table, sizeof(Mime64Table) - 1}; }
const TStringFormat* TStringFormat_MIME64::Class() {
    static const TStringFormat_MIME64 instance;
    return &instance;
}

// ---- UU and XX -------------------------------------------------------------------

std::string TStringFormat_UU::StrTo(const char* Value, int32_t Len) const {
    const std::string_view table = CharTable();
    const auto* bytes = reinterpret_cast<const uint8_t*>(Value);
    std::string out;
    for (int32_t start = 0; start < Len; start += UULineBytes) {
        const int32_t n = std::min(UULineBytes, Len - start);
        // Each line starts with its byte count written as a digit, and no line break follows. The
        // bytes of "Cat" become "#0V%T": "#" for 3, then one group.
        out += table[n];
        for (int32_t g = 0; g < n; g += 3) {
            const uint8_t* p = bytes + start + g;
            AppendSixBitGroup(out, table, p[0], g + 1 < n ? p[1] : 0, g + 2 < n ? p[2] : 0);
        }
    }
    return out;
}

std::string TStringFormat_UU::ToStr(const char* Value, int32_t Len) const {
    const std::string_view table = CharTable();
    std::string out;
    int32_t pos = 0;
    while (pos < Len) {
        const int32_t n = IndexIn(table, Value[pos++], 64);
        // The length place must hold a digit of at most 45. Separators are skipped only between
        // the data characters, not here.
        if (n < 0 || n > UULineBytes) RaiseFormatError(MsgNotValidFormat, {Name()});
        int32_t kept = 0;
        while (kept < n) {
            uint32_t bits = 0;
            for (int k = 0; k < 4; ++k) {
                int32_t idx = -1;
                while (pos < Len && (idx = IndexIn(table, Value[pos++], 64)) < 0) {
                }
                // Text that ends inside a group is filled up with zero bits.
                bits = (bits << 6) | static_cast<uint32_t>(idx < 0 ? 0 : idx);
            }
            // kept stops at the line's count, so the filler bytes of its last group are dropped.
            for (int k = 0; k < 3 && kept < n; ++k, ++kept) out += static_cast<char>((bits >> (16 - 8 * k)) & 0xFF);
        }
    }
    return out;
}

bool TStringFormat_UU::IsValid(const char* Value, int32_t Len, bool ToStr) const {
    if (!ToStr) return true;
    const std::string_view table = CharTable();
    if (!AllInTable(Value, Len, table)) return false;
    int32_t pos = 0;
    while (pos < Len) {
        // Searching the whole table gives separators an index of 64 or more, so one at the length
        // place fails the same limit as a count that is too large.
        const int32_t n = IndexIn(table, Value[pos++], table.size());
        if (n > UULineBytes) return false;
        // A line holds four characters per started group of three bytes; the text may
        // end once the characters that carry the line's bits are there.
        const int32_t whole = 4 * ((n + 2) / 3);
        // This is 8 * n / 6 rounded up, the digits needed for n bytes. For n = 1 it is 2 while
        // whole is 4; for n = 3 both are 4.
        const int32_t least = (4 * n + 2) / 3;
        int32_t counted = 0;
        while (counted < whole && pos < Len)
            if (IndexIn(table, Value[pos++], table.size()) < 64) ++counted;
        if (counted < least) return false;
    }
    return true;
}

std::string TStringFormat_UU::Name() const { return std::string(CryMessageText(64151)); }
std::string_view TStringFormat_UU::CharTable() const { return {UUTable, sizeof(UUTable) - 1}; }
const TStringFormat* TStringFormat_UU::Class() {
    static const TStringFormat_UU instance;
    return &instance;
}

// Only the name, number and table differ from UU; line layout, reading and checking are inherited.
std::string TStringFormat_XX::Name() const { return std::string(CryMessageText(64152)); }
std::string_view TStringFormat_XX::CharTable() const { return {XXTable, sizeof(XXTable) - 1}; }
const TStringFormat* TStringFormat_XX::Class() {
    static const TStringFormat_XX instance;
    return &instance;
}

// ---- Registry and conversions ------------------------------------------------------

void RegisterStringFormats(std::initializer_list<TStringFormatClass> Formats) {
    std::lock_guard guard(RegistryLock);
    auto& registry = Registry();
    for (TStringFormatClass cls : Formats) {
        // -1 is the look-up's alias for the default format, so a class with that number could not
        // be found.
        if (cls == nullptr || cls->Format() == -1) continue;
        bool replaced = false;
        for (auto& entry : registry) {
            if (entry->Format() == cls->Format()) {
                entry = cls;
                replaced = true;
                break;
            }
        }
        if (!replaced) registry.push_back(cls);
    }
}

TStringFormatClass FindStringFormat(int32_t Format) {
    // The default is resolved by number, so a class registered in place of 4196 also becomes the
    // default.
    if (Format == -1) Format = DefaultStringFormat;
    std::lock_guard guard(RegistryLock);
    for (TStringFormatClass cls : Registry())
        if (cls->Format() == Format) return cls;
    return nullptr;
}

void ClearStringFormats() {
    std::lock_guard guard(RegistryLock);
    Registry().clear();
}

void RegisterStandardStringFormats() {
    // Both calls take the lock themselves. The mutex is not recursive, so it may not be held here.
    ClearStringFormats();
    RegisterStringFormats({TStringFormat::Class(), TStringFormat_HEX::Class(), TStringFormat_HEXL::Class(),
                           TStringFormat_MIME64::Class(), TStringFormat_UU::Class(), TStringFormat_XX::Class()});
}

std::string BytesToFormatText(const char* Value, int32_t Len, int32_t Format) {
    // These exits come before the look-up, so empty input gives "" even for an unregistered format
    // number.
    if (Value == nullptr || Format == 0) return {};
    Len = ResolveLength(Value, Len);
    if (Len == 0) return {};
    TStringFormatClass cls = FindOrRaise(Format);
    if (!cls->IsValid(Value, Len, false)) RaiseFormatError(MsgCannotConvert, {cls->Name()});
    return cls->StrTo(Value, Len);
}

std::string BytesToFormatText(std::string_view Value, int32_t Format) {
    return BytesToFormatText(Value.data() ? Value.data() : "", static_cast<int32_t>(Value.size()), Format);
}

std::string FormatTextToBytes(const char* Value, int32_t Len, int32_t Format) {
    if (Value == nullptr || Format == 0) return {};
    Len = ResolveLength(Value, Len);
    if (Len == 0) return {};
    TStringFormatClass cls = FindOrRaise(Format);
    // Checked before ToStr because the hexadecimal and Base 64 readers silently skip characters
    // they do not know.
    if (!cls->IsValid(Value, Len, true)) RaiseFormatError(MsgNotValidFormat, {cls->Name()});
    return cls->ToStr(Value, Len);
}

std::string FormatTextToBytes(std::string_view Value, int32_t Format) {
    return FormatTextToBytes(Value.data() ? Value.data() : "", static_cast<int32_t>(Value.size()), Format);
}

std::string ShortClassName(TStringFormatClass FormatClass) {
    if (FormatClass == nullptr) return {};
    const std::string_view name = FormatClass->ClassName();
    const size_t underscore = name.find('_');
    // "TStringFormat_HEX" gives "HEX"; a name without an underscore, such as "TStringFormat", is
    // returned whole.
    return std::string(underscore == std::string_view::npos ? name : name.substr(underscore + 1));
}

}  // namespace qr4
