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

}  // namespace platform
