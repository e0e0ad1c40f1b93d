/*
 * Checks how the engine's exception builds its message: the text, formatted when arguments are
 * given, followed by the native error code. It then checks the two raising helpers, one that looks
 * the text up by number and one that takes it directly, and that handlers for the platform's base
 * exception catch the result.
 */
#include "qrd/foundation/QRDExcept.h"

#include <gtest/gtest.h>

#include "qrd/foundation/QRDMessages.h"

namespace qrd {
namespace {

// The size test must come first, or the subtraction would wrap for a text shorter than the tail.
bool EndsWith(const std::u16string& s, std::u16string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(QRDExceptTest, PlainMessageAppendsFiveDigitCode) {
    struct Case {
        int32_t Code;
        std::u16string_view Text;
        std::u16string_view Expected;
    };
    // Codes are padded to five digits, so 2011 prints as 02011. Without arguments a %d stays as
    // written.
    const Case cases[] = {
        {2011, u"Some error", u"Some error - Native error: 02011"},
        {11638, u"Other", u"Other - Native error: 11638"},
        {30004, u"", u" - Native error: 30004"},
        {11613, u"Keeps %d as it is", u"Keeps %d as it is - Native error: 11613"},
    };
    for (const Case& c : cases) {
        EQRDException e(c.Code, c.Text);
        EXPECT_EQ(e.Message(), c.Expected);
        EXPECT_EQ(e.NativeError, c.Code);
    }
}

TEST(QRDExceptTest, FormattingConstructor) {
    EQRDException ok(30004, u"Memory limit exceeded (Limit = %d bytes)", {1000});
    EXPECT_EQ(ok.Message(), u"Memory limit exceeded (Limit = 1000 bytes) - Native error: 30004");

    // One argument for two placeholders: the text stays unformatted and gets a note, and no second
    // error is raised.
    EQRDException tooFew(11611, u"Invalid index %d, count = %d", {5});
    EXPECT_EQ(tooFew.Message(),
              u"Invalid index %d, count = %d Arguments are invalid! - Native error: 11611");

    EQRDException dollar(11613, u"Invalid capacity = $d", {7});
    EXPECT_EQ(dollar.Message(), u"Invalid capacity = $d - Native error: 11613");
}

TEST(QRDExceptTest, RaiseFetchesTextFromTable) {
    try {
        RaiseQRDError(30004, 64765, {1000});
        FAIL() << "no exception";
    } catch (const EQRDException& e) {
        EXPECT_EQ(e.NativeError, 30004);
        EXPECT_TRUE(EndsWith(e.Message(), u" - Native error: 30004"));
        // rfind from position 0 tests for a prefix. Only ten characters are compared, because the
        // arguments change the text further on.
        EXPECT_EQ(e.Message().rfind(QRDMessageText(64765).substr(0, 10), 0), 0u);
    }
}

TEST(QRDExceptTest, CaughtAsPlatformException) {
    try {
        RaiseQRDErrorText(12345, u"abc");
    } catch (const platform::Exception& e) {
        EXPECT_STREQ(e.what(), "abc - Native error: 12345");
        // Reaching the end of the test means that nothing was raised, so success has to leave
        // here.
        return;
    }
    FAIL() << "not caught as platform::Exception";
}

}  // namespace
}  // namespace qrd
