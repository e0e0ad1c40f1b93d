#pragma once
// What the whole older engine shares: the file signature, the page-type names, the
// keyword table, line-break and tab texts, engine constants and two process-wide flags.

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

#include "qr4/foundation/QR4Keywords.h"

namespace qr4 {

// ---- Signature ----------------------------------------------------------------

using TQR4Signature = std::array<char, 4>;

// The signature at the start of a format-4 database header. The program image holds
// its first byte as zero; QR4ConstStartUp writes the first letter, so a search for a
// database appended to an executable never stops on this constant.
extern TQR4Signature DatabaseSignature;

// ---- Process-wide flags (start false; once set, never reset during the run) ------

// Set when an encrypted database is opened: from then on buffers that held data are
// cleared before release and temporary files are enciphered.
inline std::atomic<bool> EncryptionInUse{false};

// Set when an older dataset component is created inside a form designer.
inline std::atomic<bool> DesignTimeMode{false};

// ---- Engine constants ---------------------------------------------------------

inline constexpr uint32_t NullValueHash = 0x73B58EAF;   // the hash of a NULL value
inline constexpr uint32_t ValueHashSeed = 0xDE3C6A08;   // CRC start value of a value's hash
inline constexpr uint32_t RecordHashSeed = 0xF37ADE3B;  // start of parameter-list and record hashes
inline constexpr int32_t DefaultPageCacheCapacity = 200;
inline constexpr int32_t MemoryTablePageSize = 4096;
inline constexpr int32_t TemporaryTablePageSize = 4096;
inline constexpr int32_t MemoryTableAllocBy = 1000;

// Pages a temporary table keeps in memory before it spills to its file; the memory
// manager's start-up replaces the default from the free memory of the machine.
inline constexpr int32_t DefaultTemporaryPageBudget = 1000;
inline std::atomic<int32_t> TemporaryPageBudget{DefaultTemporaryPageBudget};

// ---- Text constants (ANSI) ----------------------------------------------------

inline constexpr std::string_view LineFeed = "\n";
inline constexpr std::string_view CarriageReturn = "\r";
inline constexpr std::string_view LineBreak = "\r\n";
inline constexpr std::string_view Tab = "\t";

// ---- Page types ---------------------------------------------------------------

inline constexpr int32_t PageTypeCount = 16;

// The name of each page type number kept in a page header.
inline constexpr std::array<std::string_view, PageTypeCount> PageTypeNames = {
    "PageTypeIDUnknown",
    "PageTypeIDEmpty",
    "PageTypeIDGAM",
    "PageTypeIDSGAM",
    "PageTypeIDPFS",
    "PageTypeIDFileSystemDirectory",
    "PageTypeIDActiveSessionList",
    "PageTypeIDTableList",
    "PageTypeIDTablePFSMap",
    "PageTypeIDTableLocks",
    "PageTypeIDTableDataSmall",
    "PageTypeIDTableDataLarge",
    "PageTypeIDTableRows",
    "PageTypeIDTablePFS",
    "QR4PageTypeIDTableMetadata",
    "QR4PageTypeIDTableMostUpdated",
};

// ---- Keywords -----------------------------------------------------------------

// The keyword a word spells: the word is upper-cased and compared with the texts in
// ordinal order; rwNone when it equals none of them.
TReservedWord FindReservedWord(std::string_view Word);

// ---- Start-up -----------------------------------------------------------------

// Completes the signature. Runs before every other unit of the older engine.
void QR4ConstStartUp();
// Nothing to release (the tables are constant); kept for the shut-down order.
void QR4ConstShutDown();

}  // namespace qr4
