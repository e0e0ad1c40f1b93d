#include "converter/window/QtText.h"

#include <gtest/gtest.h>

#include <string>

namespace converter {
namespace {

// The direct copy gives what Qt's UTF-16 decoding gives, byte-order marks, lone
// surrogates and pairs included.
TEST(QtText, GivesWhatQtsUtf16DecodingGives) {
    const std::u16string cases[] = {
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
    };
    for (const std::u16string& text : cases) {
        const QString expected = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
        EXPECT_EQ(WideToQString(text), expected) << expected.toStdString();
    }
}

}  // namespace
}  // namespace converter
