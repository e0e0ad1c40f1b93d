#pragma once
// LIKE pattern matching: "%" matches any run of characters (the empty run too),
// "_" any one character, every other pattern character itself. With an escape
// character, the pattern character after it is taken literally ("%", "_" and the
// escape character itself included); an escape character at the pattern's end stands
// for itself.
// Text ends at its end or at its first zero character. A pattern that ends in "%"
// after its first run reads no further into the value than that run; otherwise the
// time taken grows with the value's length, and at worst with value length x pattern
// length.

#include <string_view>

namespace qrd {

// 8-bit text in the ANSI code page. With CaseInsensitive, characters are equal when
// the collator of platform/text finds them equal ignoring case, save characters the
// collator ignores altogether (control characters among them): each of those equals
// only itself (platform/text/CharClasses.h). Throws platform::CollationError when the
// collator fails.
bool MatchLikePattern(std::string_view Value, std::string_view Pattern, bool CaseInsensitive,
                      bool HasEscape = false, char Escape = 0);
bool MatchLikePatternWide(std::u16string_view Value, std::u16string_view Pattern, bool CaseInsensitive,
                          bool HasEscape = false, char16_t Escape = 0);

}  // namespace qrd
