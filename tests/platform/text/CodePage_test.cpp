#include "platform/text/CodePage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using platform::AnsiCharToWide;
using platform::AnsiToWide;
using platform::WideCharToAnsi;
using platform::WideToAnsi;

TEST(CodePage, IsWindows1252) { EXPECT_EQ(platform::AnsiCodePage, 1252u); }

TEST(CodePage, EveryByteRoundTrips) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    const std::u16string wide = AnsiToWide(all);
    ASSERT_EQ(wide.size(), 256u);
    EXPECT_EQ(WideToAnsi(wide), all);
    for (int b = 0; b < 256; ++b) {
        unsigned char back = 0;
        ASSERT_TRUE(WideCharToAnsi(AnsiCharToWide(static_cast<unsigned char>(b)), back)) << b;
        EXPECT_EQ(back, b);
    }
}

// Text of every length up to past four blocks converted at once (so every cut of the
// last block, which the widening may take again over the one before), with a byte from
// 0x80 up at each place (or none): each unit must be the single-byte mapping of its byte.
TEST(CodePage, TextOfAnyLengthWidensByteByByte) {
    const unsigned char highBytes[] = {0x80, 0x9F, 0xA0, 0xFF};
    for (size_t length = 0; length <= 66; ++length) {
        std::string ascii;
        for (size_t i = 0; i < length; ++i) ascii.push_back(static_cast<char>(0x20 + (i * 7) % 0x60));
        std::vector<std::string> texts{ascii};
        for (size_t place = 0; place < length; ++place) {
            for (unsigned char high : highBytes) {
                std::string text = ascii;
                text[place] = static_cast<char>(high);
                texts.push_back(text);
            }
        }
        for (const std::string& text : texts) {
            std::u16string expected;
            for (const char c : text) expected.push_back(AnsiCharToWide(static_cast<unsigned char>(c)));
            ASSERT_EQ(AnsiToWide(text), expected) << "length " << length << ": " << text;
        }
    }
    // A view into a longer string reads only its own bytes.
    const std::string padded = "\x80" "abcdefghijklmnopqrstuvwxyz0123456789" "\x80";
    EXPECT_EQ(AnsiToWide(std::string_view(padded).substr(1, 36)), u"abcdefghijklmnopqrstuvwxyz0123456789");
}

// The widening into a caller's string gives AnsiToWide's text whatever the string held,
// in the room it had when the text fits.
TEST(CodePage, WideningIntoAStringIsAnsiToWide) {
    struct Case {
        std::string Text;
        std::u16string Before;
    };
    const Case cases[] = {
        {"", u""},
        {"", u"old text"},
        {"name A-a", u""},
        {"name A-a", u"x"},
        {"name A-a", u"a much longer text than the new one"},
        {"\x80" "abc\xFF", u"12345"},
        {"abcdefghijklmnopqrstuvwxyz0123456789\x9F", u"short"},
    };
    for (const Case& c : cases) {
        std::u16string out = c.Before;
        platform::AnsiToWideInto(c.Text, out);
        EXPECT_EQ(out, AnsiToWide(c.Text)) << c.Text;
    }
    std::u16string out(40, u'x');
    const char16_t* room = out.data();
    platform::AnsiToWideInto("name A-a", out);
    EXPECT_EQ(out, u"name A-a");
    EXPECT_EQ(out.data(), room);
}

TEST(CodePage, KnownBytes) {
    struct Case {
        unsigned char Byte;
        char16_t Wide;
    };
    const Case cases[] = {
        {0x00, 0x0000}, {0x41, 0x0041}, {0x7F, 0x007F},
        {0x80, 0x20AC}, {0x81, 0x0081}, {0x82, 0x201A}, {0x8A, 0x0160}, {0x8D, 0x008D},
        {0x8F, 0x008F}, {0x90, 0x0090}, {0x93, 0x201C}, {0x99, 0x2122}, {0x9D, 0x009D},
        {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xB5, 0x00B5}, {0xE9, 0x00E9}, {0xFF, 0x00FF},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AnsiCharToWide(c.Byte), c.Wide) << int(c.Byte);
        unsigned char back = 0;
        EXPECT_TRUE(WideCharToAnsi(c.Wide, back));
        EXPECT_EQ(back, c.Byte);
    }
}

TEST(CodePage, CharacterWithoutByteBecomesQuestionMark) {
    const char16_t noByte[] = {0x4E00, 0x0080, 0x0082, 0x009F, 0x0100, 0xFFFD, 0xD800};
    for (char16_t c : noByte) {
        unsigned char out = 0x55;
        EXPECT_FALSE(WideCharToAnsi(c, out)) << int(c);
        EXPECT_EQ(out, 0x55) << "left alone";
        EXPECT_EQ(WideToAnsi(std::u16string(1, c)), "?");
    }
    EXPECT_EQ(WideToAnsi(u"a\u4E00b"), "a?b");
    EXPECT_EQ(WideToAnsi(u"a\U0001F600b"), "a?b");  // one character, one '?'
}

TEST(CodePage, TextsConvertCharacterByCharacter) {
    // Every UTF-16 unit between two ASCII letters comes out as its own byte or one '?'
    // (a lone surrogate half too), as the single-character mapping says.
    for (char32_t u = 0; u <= 0xFFFF; ++u) {
        const auto c = static_cast<char16_t>(u);
        unsigned char byte = 0;
        const char expected = WideCharToAnsi(c, byte) ? static_cast<char>(byte) : '?';
        const std::u16string text{u'x', c, u'y'};
        ASSERT_EQ(WideToAnsi(text), (std::string{'x', expected, 'y'})) << int(u);
    }
    struct Case {
        std::u16string Wide;
        std::string Ansi;
    };
    const Case cases[] = {
        {u"", ""},
        {u"plain ASCII text, longer than a short string", "plain ASCII text, longer than a short string"},
        {u"\u20AC 5 \u2122", "\x80 5 \x99"},
        {u"\U0001F600\U0001F600", "??"},
        {u"a\xDC00" u"b", "a?b"},  // a low half alone
        {u"\xD800", "?"},          // a high half at the end
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WideToAnsi(c.Wide), c.Ansi);
        if (c.Ansi.find('?') == std::string::npos) {
            EXPECT_EQ(AnsiToWide(c.Ansi), c.Wide);
        }
    }
}

// Text of every length around the widths narrowed at once, with a unit from 0x80 up at each
// place (or none), against the one-by-one mapping; then every cut of it into a short buffer.
TEST(CodePage, TextOfAnyLengthNarrowsCharacterByCharacter) {
    // Units with a byte of their own, without one, and the halves of a pair (one '?' for both).
    const std::u16string highUnits[] = {u"\u00E9", u"\u20AC", u"\u0080", u"\u4E00", u"\u0100", u"\U0001F600"};
    for (size_t length : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 24u, 31u, 32u, 33u, 40u, 47u, 64u}) {
        std::u16string ascii;
        for (size_t i = 0; i < length; ++i) ascii.push_back(static_cast<char16_t>(0x20 + (i * 7) % 0x60));
        std::vector<std::u16string> texts{ascii};
        for (size_t place = 0; place < length; ++place) {
            for (const std::u16string& high : highUnits) texts.push_back(ascii.substr(0, place) + high + ascii.substr(place + 1));
        }
        for (const std::u16string& text : texts) {
            std::string expected;
            for (size_t i = 0; i < text.size(); ++i) {
                unsigned char byte = 0;
                const bool pair = text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size();
                expected.push_back(!pair && WideCharToAnsi(text[i], byte) ? static_cast<char>(byte) : '?');
                if (pair) ++i;
            }
            ASSERT_EQ(WideToAnsi(text), expected) << "length " << length;
            for (size_t capacity = 0; capacity <= expected.size() + 1; ++capacity) {
                std::string out(capacity + 1, '#');
                const size_t written = platform::WideToAnsiInto(text, out.data(), capacity);
                ASSERT_EQ(written, std::min(capacity, expected.size())) << "length " << length << ", cut " << capacity;
                EXPECT_EQ(out.substr(0, written), expected.substr(0, written));
                EXPECT_EQ(out[written], '#') << "nothing written beyond the bytes given";
            }
        }
    }
    // A view into a longer text reads only its own units.
    const std::u16string padded = u"\u4E00abcdefghijklmnopqrstuvwxyz0123456789\u4E00";
    EXPECT_EQ(WideToAnsi(std::u16string_view(padded).substr(1, 36)), "abcdefghijklmnopqrstuvwxyz0123456789");
}

}  // namespace
