/*
 * Gives the older engine its text helpers as thin layers over shared routines. LIKE matching goes
 * to one common matcher, which gets a table of character classes only when case is to be ignored.
 * The decoders first turn text into a byte string and then copy it into a block of the engine's
 * guarded heap, starting that heap if need be. Name keys are running CRCs, fed in pieces when the
 * name must be upper-cased.
 */
#include "qr4/foundation/QR4Like.h"

#include <algorithm>
#include <cstring>

#include "common/CRC32.h"
#include "common/LikeMatch.h"
#include "platform/text/CaseMap.h"
#include "platform/text/CharClasses.h"
#include "platform/text/Collation.h"
#include "qr4/foundation/QR4StringFormats.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Memory.h"

namespace qr4 {

namespace {

constexpr int32_t MsgUnknownReturnCode = 64270;  // "Unknown return code: %d"
constexpr int32_t HexFormat = 16;
constexpr int32_t MIME64Format = 4196;

// Size is written before the allocation, so it is already set if GetMem raises. The caller owns
// the returned block.
void* CopyToEngineBlock(const std::string& bytes, int32_t* Size) {
    if (Size != nullptr) *Size = static_cast<int32_t>(bytes.size());
    // GetMem refuses 0 bytes with error 30286, so an empty result has to leave here as nil with
    // Size 0.
    if (bytes.empty()) return nullptr;
    if (MemoryManager == nullptr) QR4MemoryStartUp();
    void* block = MemoryManager->GetMem(static_cast<int64_t>(bytes.size()));
    std::memcpy(block, bytes.data(), bytes.size());
    return block;
}

}  // namespace

bool MatchLikePattern(const char* Value, const char* Pattern, bool CaseInsensitive) {
    const char* value = Value != nullptr ? Value : "";
    const char* pattern = Pattern != nullptr ? Pattern : "";
    // Without classes the collator is never consulted, so the collation error below can arise only
    // in the case-insensitive branch.
    if (!CaseInsensitive) return common::MatchLike(value, common::ZeroTerminated, pattern, common::ZeroTerminated, nullptr);
    try {
        const platform::TAnsiCharClasses& table = platform::IgnoreCaseClassesAnsi();
        // Holds bare pointers into the table, which must outlive the match.
        const common::TLikeClasses<uint8_t> classes{table.Class.data(), table.Next.data()};
        return common::MatchLike(value, common::ZeroTerminated, pattern, common::ZeroTerminated, &classes);
    } catch (const platform::CollationError& e) {
        RaiseQR4Error(30045, MsgUnknownReturnCode, {e.Status});
    }
}

bool MatchLikePatternWide(const char16_t* Value, const char16_t* Pattern, bool CaseInsensitive) {
    const char16_t* value = Value != nullptr ? Value : u"";
    const char16_t* pattern = Pattern != nullptr ? Pattern : u"";
    if (!CaseInsensitive) return common::MatchLike(value, common::ZeroTerminated, pattern, common::ZeroTerminated, nullptr);
    try {
        const platform::TWideCharClasses& table = platform::IgnoreCaseClassesWide();
        const common::TLikeClasses<char16_t> classes{table.Class.data(), table.Next.data()};
        return common::MatchLike(value, common::ZeroTerminated, pattern, common::ZeroTerminated, &classes);
    } catch (const platform::CollationError& e) {
        RaiseQR4Error(30046, MsgUnknownReturnCode, {e.Status});
    }
}

int32_t TextBufferLength(const void* Buffer, TQR4AdvancedFieldType AdvancedType) {
    if (Buffer == nullptr) return 0;
    const auto* bytes = static_cast<const uint8_t*>(Buffer);
    if (IsWideStringAdvancedFieldType(AdvancedType)) {
        // Steps by whole code units, so the zero high byte of a Latin letter does not end the
        // text: 41 00 42 00 00 00 gives 4, a count of bytes and not of characters.
        int32_t n = 0;
        while (bytes[n] != 0 || bytes[n + 1] != 0) n += 2;
        return n;
    }
    return static_cast<int32_t>(std::strlen(static_cast<const char*>(Buffer)));
}

std::string_view GetReservedWordText(TReservedWord Word) {
    const auto index = static_cast<size_t>(Word);
    // The index is unsigned, so this one test covers both ends of the table.
    if (index >= ReservedWordTexts.size()) return {};
    return ReservedWordTexts[index];
}

std::string EncodeMIME64(const void* Data, int32_t Length) {
    if (Data == nullptr || Length <= 0) return {};
    return BytesToFormatText(static_cast<const char*>(Data), Length, MIME64Format);
}

void* DecodeHEXToBuffer(std::string_view Text, int32_t* Size) {
    // Decoding comes first: invalid text raises before Size is touched or a block exists.
    return CopyToEngineBlock(FormatTextToBytes(Text, HexFormat), Size);
}

void* DecodeMIME64ToBuffer(std::string_view Text, int32_t* Size) {
    return CopyToEngineBlock(FormatTextToBytes(Text, MIME64Format), Size);
}

uint32_t GetNameCRC(std::string_view Name, bool UpperCase) {
    if (Name.empty()) return 0;
    if (!UpperCase) return common::UpdateCRC32(0, Name.data(), static_cast<int64_t>(Name.size()));
    // Upper-cased a piece at a time into a buffer on the stack: no allocation for a
    // name of any length (the mapping is one byte to one byte).
    constexpr size_t PieceLength = 128;
    char piece[PieceLength];
    uint32_t crc = 0;
    while (!Name.empty()) {
        const size_t n = std::min(Name.size(), PieceLength);
        platform::UpperCaseAnsiTo(Name.substr(0, n), piece);
        // Each result seeds the next call, so the pieces give the key of the whole name: 300 bytes
        // go through as 128, 128 and 44.
        crc = common::UpdateCRC32(crc, piece, static_cast<int64_t>(n));
        Name.remove_prefix(n);
    }
    return crc;
}

}  // namespace qr4
