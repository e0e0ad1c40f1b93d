#pragma once
// The engine's message texts, ids 64608..65167.

#include <cstdint>
#include <string_view>

namespace qrd {

inline constexpr int32_t QRDFirstMessageId = 64608;
inline constexpr int32_t QRDLastMessageId = 65167;
inline constexpr int32_t QRDMessageCount = QRDLastMessageId - QRDFirstMessageId + 1;

// The text of a message id; an id outside the table gives an empty text.
std::u16string_view QRDMessageText(int32_t id);

}  // namespace qrd
