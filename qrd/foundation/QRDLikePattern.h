#pragma once
// LIKE pattern matching: "%" matches any run of characters (the empty run too),
// "_" any one character, every other pattern character itself; no escape character.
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
bool MatchLikePattern(std::string_view Value, std::string_view Pattern, bool CaseInsensitive);
bool MatchLikePatternWide(std::u16string_view Value, std::u16string_view Pattern, bool CaseInsensitive);

}  // namespace qrd
