#pragma once
// Damage found in a table's stored structures: definitions, pages, data items and
// counts, index entries against their records. Each kind has its own code; the message
// names the table and says what was found. (A damaged index node raises the index's own
// integrity error.)

#include <cstdint>
#include <string_view>

namespace qrd {

inline constexpr int32_t QRDErrDamagedDefinitions = 12700;
inline constexpr int32_t QRDErrForeignPage = 12701;
// An index entry names a record that does not hold the entry's key.
inline constexpr int32_t QRDErrIndexRecordMismatch = 12702;
inline constexpr int32_t QRDErrDamagedBLOB = 12703;
inline constexpr int32_t QRDErrStoredCountMismatch = 12704;

// Raises "Error - table '%s' is damaged: %s" with the code.
[[noreturn]] void RaiseTableDamaged(int32_t NativeErrorCode, std::u16string_view TableName, std::string_view Reason);
// Raises 12702, the reason "index '%s' lists the record at page %d, item %d" followed by What.
[[noreturn]] void RaiseIndexRecordDamaged(std::u16string_view TableName, std::u16string_view IndexName, int32_t PageNo,
                                          int32_t PageItemNo, std::string_view What);

}  // namespace qrd
