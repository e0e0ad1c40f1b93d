#include "converter/window/QtText.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/converter/window/TextCases.h"

namespace converter {
namespace {

// The direct copy gives what Qt's UTF-16 decoding gives, byte-order marks, lone
// surrogates, pairs and long texts included.
TEST(QtText, GivesWhatQtsUtf16DecodingGives) {
    for (const std::u16string& text : text_cases::AllKindsOfTexts()) {
        const QString expected = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
        EXPECT_EQ(WideToQString(text), expected) << expected.toStdString();
    }
}

}  // namespace
}  // namespace converter
