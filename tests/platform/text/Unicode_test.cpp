#include "platform/text/Unicode.h"

#include <gtest/gtest.h>

namespace {

using platform::LEBytesToWide;
using platform::Utf8ToWide;
using platform::WideToLEBytes;
using platform::WideToUtf8;

struct RoundTripCase {
    std::string Utf8;
    std::u16string Wide;
};

TEST(Unicode, WellFormedTextRoundTrips) {
    const RoundTripCase cases[] = {
        {"", u""},
        {"abc", u"abc"},
        {"\xC3\xA9", u"\u00E9"},                             // two bytes
        {"\xE2\x82\xAC", u"\u20AC"},                         // three bytes
        {"\xEF\xBF\xBF", u"\uFFFF"},                         // last of the basic plane
        {"\xF0\x9F\x98\x80", u"\U0001F600"},                 // four bytes: a surrogate pair
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},                 // the last code point
        {"a\xF0\x90\x80\x80z", u"a\U00010000z"},             // the first pair between text
        {std::string("x\0y", 3), std::u16string(u"x\0y", 3)},  // NUL is text like any other
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToWide(c.Utf8), c.Wide) << c.Utf8;
        EXPECT_EQ(WideToUtf8(c.Wide), c.Utf8) << c.Utf8;
    }
    EXPECT_EQ(std::u16string(u"\U0001F600").size(), 2u);
}

TEST(Unicode, IllFormedUtf8BecomesReplacementChar) {
    const RoundTripCase cases[] = {
        {"\x80", u"\uFFFD"},                       // lone continuation byte
        {"a\xFF" "b", u"a\uFFFDb"},                // byte never used in UTF-8
        {"\xC0\xAF", u"\uFFFD\uFFFD"},             // overlong two-byte form
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},   // overlong three-byte form
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},   // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xE2\x82", u"\uFFFD"},                   // truncated at the end
        {"\xE2\x82z", u"\uFFFDz"},                 // truncated: the next byte survives
        {"\xF0\x9F\x98", u"\uFFFD"},               // truncated four-byte form
        {"\xC3\xA9\xC3", u"\u00E9\uFFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(Utf8ToWide(c.Utf8), c.Wide) << testing::PrintToString(c.Utf8);
}

TEST(Unicode, LoneSurrogatesBecomeReplacementCharInUtf8) {
    const std::string fffd = "\xEF\xBF\xBD";
    EXPECT_EQ(WideToUtf8(std::u16string(1, char16_t(0xD800))), fffd);
    EXPECT_EQ(WideToUtf8(std::u16string(1, char16_t(0xDC00))), fffd);
    EXPECT_EQ(WideToUtf8(std::u16string{char16_t(0xD83D), u'a'}), fffd + "a");
    EXPECT_EQ(WideToUtf8(std::u16string{char16_t(0xDE00), char16_t(0xD83D)}), fffd + fffd);  // reversed pair
}

TEST(Unicode, LittleEndianPacking) {
    const std::u16string text = u"A\u20AC\U0001F600";
    const std::string bytes = WideToLEBytes(text);
    EXPECT_EQ(bytes, std::string("\x41\x00\xAC\x20\x3D\xD8\x00\xDE", 8));
    EXPECT_EQ(LEBytesToWide(bytes), text);
    EXPECT_EQ(LEBytesToWide(std::string("\x41\x00\x42", 3)), u"A");  // odd trailing byte dropped
    EXPECT_EQ(LEBytesToWide(""), u"");
}

}  // namespace
