// The value viewer's hexadecimal dump and its text test, without any widget.
//
// The dump has the classic canonical layout: each line an 8-digit offset, two groups
// of eight lower-case byte pairs and the line's printable ASCII between bars.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace converter {

// Bytes shown on one line of the dump.
inline constexpr size_t HexDumpWidth = 16;

// The number of lines the dump of Size bytes has (no line for no bytes).
size_t HexDumpLineCount(size_t Size);
// Line Line of the dump of Bytes (0 <= Line < HexDumpLineCount(Bytes.size())).
std::string HexDumpLine(std::span<const uint8_t> Bytes, size_t Line);
// Every line of the dump, without a closing offset line.
std::vector<std::string> HexDump(std::span<const uint8_t> Bytes);

// Bytes as hexadecimal pairs separated by spaces: "00 01 FF".
std::string BytesToHex(std::span<const uint8_t> Bytes);
// Pairs of hexadecimal digits (either case) into bytes; spaces are ignored. False for
// anything else or an odd number of digits.
bool HexToBytes(std::u16string_view Text, std::vector<uint8_t>& Bytes);

// The bytes are valid UTF-8 and hold no NUL byte.
bool IsUtf8Text(std::span<const uint8_t> Bytes);

}  // namespace converter
