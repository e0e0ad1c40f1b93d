#pragma once
// LIKE pattern matching: "%" matches any run of characters (the empty run too),
// "_" any one character, every other pattern character itself; no escape character.
// Text ends at its end or at its first zero character. The time taken grows with
// value length x pattern length, whatever the pattern.

#include <string_view>

namespace qrd {

// 8-bit text in the ANSI code page. With CaseInsensitive, characters are equal when
// the collator of platform/text finds them equal ignoring case.
bool MatchLikePattern(std::string_view Value, std::string_view Pattern, bool CaseInsensitive);
bool MatchLikePatternWide(std::u16string_view Value, std::u16string_view Pattern, bool CaseInsensitive);

}  // namespace qrd
