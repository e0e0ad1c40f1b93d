#pragma once
// SQL LIKE over 8-bit and UTF-16 text: "%" matches any run of characters (the empty run
// too, also at the end of the text), "_" any one character, every other pattern
// character itself; there is no escape character. Text and pattern end at their given
// length or at their first zero character, whichever comes first; ZeroTerminated as the
// length leaves only the zero.
//
// The pattern is taken as the literal runs between its "%": the run before the first
// "%" must start the text, the run after the last one must end it, and each run between
// is placed at its leftmost place after the one before (the place that leaves the most
// text to the rest). The text is read only as far as needed: a pattern that ends in "%"
// after its first run never looks past that run. A run is looked for with a vector scan
// for its first and last literal characters, then compared; the whole match costs at
// most text length x pattern length character comparisons, never more.
//
// Case-insensitive matching compares characters by their class in a table: two
// characters are equal when their classes are equal.

#include <cstddef>
#include <cstdint>

namespace common {

inline constexpr size_t ZeroTerminated = static_cast<size_t>(-1);

// Class[c] is the smallest character of c's class, Next[c] the next larger one of the
// class, the largest wrapping round to the smallest (see platform/text/CharClasses.h).
template <class Unit>
struct TLikeClasses {
    const Unit* Class;
    const Unit* Next;
};

// Classes nil: characters are equal only when they are the same.
bool MatchLike(const char* Value, size_t ValueLength, const char* Pattern, size_t PatternLength,
               const TLikeClasses<uint8_t>* Classes);
bool MatchLike(const char16_t* Value, size_t ValueLength, const char16_t* Pattern, size_t PatternLength,
               const TLikeClasses<char16_t>* Classes);

}  // namespace common
