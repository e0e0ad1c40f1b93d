#pragma once
// The ANSI code page of the system: Windows-1252, fixed. Every byte string
// round-trips through AnsiToWide/WideToAnsi; a character without a byte becomes '?'.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

inline constexpr unsigned AnsiCodePage = 1252;

char16_t AnsiCharToWide(unsigned char c);
// Returns false (and leaves `out` alone) when the character has no byte.
bool WideCharToAnsi(char16_t c, unsigned char& out);

std::u16string AnsiToWide(std::string_view text);
// AnsiToWide(text) into `out`, reusing its capacity: nothing is allocated when the
// text fits in what `out` already holds.
void AnsiToWideInto(std::string_view text, std::u16string& out);
std::string WideToAnsi(std::u16string_view text);
// Writes the first `capacity` bytes (or fewer) of WideToAnsi(text) to `out` and
// returns how many were written; nothing is allocated.
size_t WideToAnsiInto(std::u16string_view text, char* out, size_t capacity);

}  // namespace platform
