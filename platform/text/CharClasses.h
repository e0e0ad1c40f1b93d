#pragma once
// Equality of single characters ignoring case, fixed in tables: two characters are
// equal when the case-insensitive comparison (Collation.h) finds the one-character
// texts equal, so "a" equals "A", and also the feminine ordinal, the full-width letter
// and the circled letter a, "2" equals the superscript two, and the final sigma equals
// the capital sigma. A character that the comparison ignores altogether (control
// characters, the soft hyphen, zero-width spaces) equals only itself: the comparison
// finds any two of them equal only because both vanish.
//
// Class[c] is the smallest character of c's class; Next[c] the next larger character of
// the class, the largest one wrapping round to the smallest.

#include <array>
#include <cstdint>

namespace platform {

struct TWideCharClasses {
    std::array<char16_t, 65536> Class;
    std::array<char16_t, 65536> Next;
};

// ANSI characters: bytes, compared as the characters of the code page.
struct TAnsiCharClasses {
    std::array<uint8_t, 256> Class;
    std::array<uint8_t, 256> Next;
};

// Built once, on first use, from then on only read (safe from any thread). A collator
// failure throws CollationError, and the next call tries again.
const TWideCharClasses& IgnoreCaseClassesWide();
const TAnsiCharClasses& IgnoreCaseClassesAnsi();

}  // namespace platform
