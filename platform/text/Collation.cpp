#include "platform/text/Collation.h"

#include <unicode/ucol.h>

#include <climits>
#include <memory>

#include "platform/text/CodePage.h"

namespace platform {

namespace {

struct CollatorCloser {
    void operator()(UCollator* c) const noexcept { ucol_close(c); }
};
using CollatorPtr = std::unique_ptr<UCollator, CollatorCloser>;

// A root-locale collator with the given strength; punctuation is never ignored.
// Configured here once, then only read.
CollatorPtr OpenCollator(UColAttributeValue strength) {
    UErrorCode status = U_ZERO_ERROR;
    CollatorPtr collator(ucol_open("", &status));
    if (U_FAILURE(status) || !collator) throw CollationError{static_cast<int>(status)};
    ucol_setAttribute(collator.get(), UCOL_STRENGTH, strength, &status);
    ucol_setAttribute(collator.get(), UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    if (U_FAILURE(status)) throw CollationError{static_cast<int>(status)};
    return collator;
}

// Created on first use (thread-safe); a failed creation is tried again by the next call.
const UCollator* CaseSensitiveCollator() {
    static const CollatorPtr collator = OpenCollator(UCOL_TERTIARY);
    return collator.get();
}

const UCollator* CaseInsensitiveCollator() {
    static const CollatorPtr collator = OpenCollator(UCOL_SECONDARY);
    return collator.get();
}

int32_t IcuLength(size_t size) {
    if (size > static_cast<size_t>(INT32_MAX)) throw CollationError{static_cast<int>(U_ILLEGAL_ARGUMENT_ERROR)};
    return static_cast<int32_t>(size);
}

// ICU refuses a null pointer even with length 0; an empty view may have one.
const UChar* IcuText(std::u16string_view s) { return s.data() ? s.data() : u""; }

}  // namespace

int CompareText(std::u16string_view a, std::u16string_view b, bool caseInsensitive) {
    const UCollator* collator = caseInsensitive ? CaseInsensitiveCollator() : CaseSensitiveCollator();
    const UCollationResult r = ucol_strcoll(collator, IcuText(a), IcuLength(a.size()), IcuText(b), IcuLength(b.size()));
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

int CompareTextAnsi(std::string_view a, std::string_view b, bool caseInsensitive) {
    return CompareText(AnsiToWide(a), AnsiToWide(b), caseInsensitive);
}

std::string CollationKey(std::u16string_view text, bool caseInsensitive) {
    const UCollator* collator = caseInsensitive ? CaseInsensitiveCollator() : CaseSensitiveCollator();
    const int32_t length = IcuLength(text.size());
    // Short texts fit the first try; the size ICU reports counts the key's closing zero.
    std::string key(32, '\0');
    for (;;) {
        const int32_t needed = ucol_getSortKey(collator, IcuText(text), length, reinterpret_cast<uint8_t*>(key.data()),
                                               static_cast<int32_t>(key.size()));
        if (needed <= 0) throw CollationError{static_cast<int>(U_INTERNAL_PROGRAM_ERROR)};
        if (static_cast<size_t>(needed) <= key.size()) {
            key.resize(static_cast<size_t>(needed) - 1);
            return key;
        }
        key.assign(static_cast<size_t>(needed), '\0');
    }
}

}  // namespace platform
