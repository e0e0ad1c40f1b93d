#pragma once
// BLOB literals: bytes to Base64 text, and hexadecimal or Base64 text to a new
// engine buffer (its size is the buffer's recorded size, GetMemoryBufferSize).

#include <cstdint>
#include <string>
#include <string_view>

namespace qrd {

// The Base64 text of Size bytes ("=" padding, no line breaks); empty for Size <= 0.
void EncodeMIME64(const void* Value, int32_t Size, std::u16string& Text);

// Hexadecimal text: digits in either case, X counting as the digit 16, the first "$"
// restarting the result, a final lone digit dropped. Any other character raises
// platform::EConversionError "Input is not an valid HEX format."; X as the high digit
// of a byte raises the range error. An empty result gives nil.
void* DecodeHEXToBuffer(std::string_view Text);
void* DecodeHEXToBuffer(std::u16string_view Text);

// Base64 text: characters outside the alphabet are skipped, "=" ends the input, a
// last group of k characters gives k - 1 bytes. Never fails on the text. An empty
// result gives nil.
void* DecodeMIME64ToBuffer(std::string_view Text);
void* DecodeMIME64ToBuffer(std::u16string_view Text);

}  // namespace qrd
