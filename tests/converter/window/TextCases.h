// Texts of every kind a field may give, for the tests of the window's text handling.
#pragma once

#include <string>
#include <vector>

namespace converter::text_cases {

// Empty, plain, long, byte-order marks (which Qt's decoding takes as one), lone
// surrogates, a pair and zeros inside the text.
inline std::vector<std::u16string> AllKindsOfTexts() {
    return {
        u"",
        u"A",
        u"2011-03-05 14:30:00",
        u"P\u00E4ss\u20AC",
        std::u16string(u"\xFEFF") + u"mark",
        std::u16string(u"\xFFFE") + u"swapped",
        std::u16string(u"x\xFEFF"),
        std::u16string(1, char16_t{0xD800}) + u"lone high",
        u"lone low " + std::u16string(1, char16_t{0xDC00}),
        u"pair \U0001F600",
        std::u16string(3, char16_t{0}),
        std::u16string(5000, u'w'),
        u"",
    };
}

}  // namespace converter::text_cases
