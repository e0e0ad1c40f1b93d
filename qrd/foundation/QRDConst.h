#pragma once
// The engine's fixed vocabulary and process-wide values: the CRC-32 routine and the
// name CRC through which names are compared, the keyword table, the names of the
// table operations, text constants, flags and defaults.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "qrd/foundation/QRDKeywords.h"
#include "qrd/foundation/QRDTypes.h"

namespace qrd {

// ---- CRC ----------------------------------------------------------------------

// CRC-32 (reflected 0xEDB88320) of Size bytes from the CRC given, no inversion.
// Null data or Size <= 0 returns CRC unchanged.
uint32_t UpdateCRC32(uint32_t CRC, const void* Data, int64_t Size) noexcept;

// UpdateCRC32(0, the UTF-16LE bytes of Name); with UpperCase the name is upper-cased
// first (root-locale simple mapping, so the length never changes). Empty gives 0.
uint32_t GetNameCRC(std::u16string_view Name, bool UpperCase);

// The same over the bytes of an ANSI name (upper-cased through the code page when asked).
uint32_t GetNameCRCAnsi(std::string_view Name, bool UpperCase);

// ---- Keywords -----------------------------------------------------------------

// The text of a keyword; empty for rwNone and anything beyond it.
std::u16string_view GetReservedWordText(TReservedWord Word);

// The name CRC of a keyword's text (GetNameCRC(text, false)); 0 for rwNone.
uint32_t GetReservedWordCRC(TReservedWord Word);

// The keyword a word spells (any case), or rwNone. A keyword matches when its text
// equals the upper-cased word; of several matches the lowest ordinal wins.
TReservedWord GetReservedWord(std::u16string_view Word);

// ---- Table operations ---------------------------------------------------------

inline constexpr std::u16string_view LastTableOperationNames[] = {
    u"CREATE TABLE",    u"INSERT",          u"UPDATE",
    u"DELETE",          u"COMMIT",          u"EMPTY TABLE",
    u"ADD INDEX",       u"DELETE INDEX",    u"EMPTY INDEX",
    u"ADD FOREIGN KEY", u"DROP CONSTRAINT", u"RENAME REFERENCED TABLE",
    u"RENAME TABLE",    u"RENAME FIELD",    u"SET AUTO-INC VALUE",
    u"CREATE VIEW"};

static_assert(std::size(LastTableOperationNames) == ltoCreateView + 1);

inline constexpr std::u16string_view UnknownOperationName = u"UNKNOWN OPERATION";

// The length of the longest operation name (the width of a "Last Operation" column).
inline constexpr int32_t LongestOperationNameLength = [] {
    std::size_t longest = 0;
    for (const auto name : LastTableOperationNames) {
        longest = name.size() > longest ? name.size() : longest;
    }
    return static_cast<int32_t>(longest);
}();

// The name of an operation ordinal; "UNKNOWN OPERATION" outside 0..15.
std::u16string_view LastTableOperationToString(int Operation);

// ---- Text constants -----------------------------------------------------------

inline constexpr std::array<uint8_t, 2> QRDUnicodeBOM = {0xFF, 0xFE};  // UTF-16LE byte-order mark
inline constexpr std::string_view QRDLF = "\n";
inline constexpr std::string_view QRDCR = "\r";
inline constexpr std::string_view QRDCRLF = "\r\n";
inline constexpr std::u16string_view QRDWideCRLF = u"\r\n";
inline constexpr std::string_view QRDTab = "\t";
inline constexpr std::string_view QRDGUIDText = "GUID";
inline constexpr int32_t QRDNoDate = INT32_MIN;  // engine date for "no date"

// ---- Process-wide values ------------------------------------------------------

// Set while plain data of an encrypted database may sit in buffers; the wipe
// routines, streams and pages read it to decide whether to clear memory.
inline std::atomic<bool> EncryptionInUse{false};

// Set when a database component is created inside a form designer.
inline std::atomic<bool> DesignTimeMode{false};

// The byte-range lock calls of this platform are the extended ones everywhere.
inline constexpr bool IsNTFamily = true;
inline constexpr uint8_t WindowsVersionCode = 13;

inline constexpr uint32_t DefaultMaxSessionCount = 405;

// The folder for temporary files (empty until set).
std::u16string GetTemporaryFolder();
void SetTemporaryFolder(std::u16string_view Folder);

// The four signature bytes of a database file header. The binary never holds them
// in a row: the first letter is written at run time, so a signature scan of an
// executable that carries the engine cannot stop on this constant.
std::array<char, 4> QRDDatabaseSignature();

}  // namespace qrd
