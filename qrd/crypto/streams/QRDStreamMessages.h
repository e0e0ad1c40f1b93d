#pragma once
// Message ids of the stream errors (texts in the engine's message table).

#include <cstdint>

namespace qrd {

inline constexpr int32_t QRDMsgCannotCreateFileName = 64950;  // "Cannot create file. FileName = %s"
inline constexpr int32_t QRDMsgCannotOpenFileMode = 64951;    // "Cannot open file. FileName = %s, Mode = %d"
inline constexpr int32_t QRDMsgCannotSetPosition = 64971;     // "Cannot set stream position to %d. ..."
inline constexpr int32_t QRDMsgCannotReadBlock = 64974;       // "Cannot read from stream. Position = %d, ..."
inline constexpr int32_t QRDMsgCannotWriteBlock = 64975;      // "Cannot write to stream. Position = %d, ..."
inline constexpr int32_t QRDMsgBlockSizeZero = 65017;         // "Stream block size = 0 is not allowed"
inline constexpr int32_t QRDMsgSavingCryptoParams = 65094;    // "Error saving crypto params: %s"

}  // namespace qrd
