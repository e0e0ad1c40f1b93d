#pragma once
// Text comparison through one ICU root collator, the same on every machine.
// Tertiary strength when case matters, secondary when it does not; punctuation is never ignored.

#include <string>
#include <string_view>

namespace platform {

// Raised when the collator cannot be created or fails; carries ICU's status code.
struct CollationError {
    int Status;
};

// -1, 0 or 1. Throws CollationError on an ICU failure.
int CompareText(std::u16string_view a, std::u16string_view b, bool caseInsensitive);
// ANSI text is compared after conversion through the code page.
int CompareTextAnsi(std::string_view a, std::string_view b, bool caseInsensitive);
// The collator's sort key of the text: two texts compare equal exactly when their keys
// are equal. Throws CollationError on an ICU failure.
std::string CollationKey(std::u16string_view text, bool caseInsensitive);
// A cheaper key for text of printable ASCII only (U+0020 to U+007E), built from the
// case-sensitive collator's weights of those characters: among such texts these keys
// order and compare equal exactly as CollationKey's (case-sensitive) do. The two kinds
// of key are not comparable with each other. False, Key unspecified, when the text holds
// another character, or when the collator does not weigh each printable ASCII character
// as one element of common secondary weight. Throws CollationError on an ICU failure.
bool AsciiCollationKey(std::string_view text, std::string& key);
bool AsciiCollationKey(std::u16string_view text, std::string& key);
// CompareText's answer for two texts of printable ASCII only, taken from the same
// weights as AsciiCollationKey, without the collator: false, Result unchanged, when
// either text holds another character or the weights are not usable. Throws
// CollationError on an ICU failure.
bool CompareAsciiText(std::string_view a, std::string_view b, bool caseInsensitive, int& result);
bool CompareAsciiText(std::u16string_view a, std::u16string_view b, bool caseInsensitive, int& result);
// The same for two 8-bit texts where they lie, each ending at its first zero or after
// bound bytes, whichever comes first; the bound bytes of each are read, but nothing
// after the first zero decides. The answer is CompareAsciiText's for those two texts.
bool CompareAsciiTextInPlace(const char* a, const char* b, size_t bound, bool caseInsensitive, int& result);
// Whether AsciiCollationKey keys printable ASCII text (the collator's weights allow it).
// Throws CollationError on an ICU failure.
bool AsciiCollationKeysUsable();

}  // namespace platform
