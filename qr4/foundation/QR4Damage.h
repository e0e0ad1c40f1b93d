#pragma once
// Damage found in a table's stored structures where no code of its own names it: counts
// that the file holds twice and disagree, a table-list name its stored CRC contradicts.
// The message names the table and says what was found.

#include <cstdint>
#include <string_view>

namespace qr4 {

inline constexpr int32_t QR4ErrStoredCountMismatch = 12704;
inline constexpr int32_t QR4ErrDamagedTableName = 12705;

// Raises "Error - table '%s' is damaged: %s" with the code.
[[noreturn]] void RaiseTableDamaged(int32_t NativeErrorCode, std::string_view TableName, std::string_view Reason);

}  // namespace qr4
