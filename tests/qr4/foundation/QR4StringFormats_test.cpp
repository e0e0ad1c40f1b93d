// The cipher library's text formats (copy, HEX, lowercase HEX, MIME64, UU, XX) and
// its message texts.

#include "qr4/foundation/QR4StringFormats.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "qr4/foundation/QR4Messages.h"
#include "tests/qr4/foundation/FoundationStartUp.h"

namespace qr4 {
namespace {

std::string Utf8(const platform::Exception& e) { return e.what(); }

// The parameterized suites below inherit this start-up, so it also runs before each of their rows.
class StringFormatsTest : public ::testing::Test {
protected:
    void SetUp() override { StartFoundationUnits(); }
};

// ---- Text formats -----------------------------------------------------------------

struct FormatCase {
    // Serves as the test's name within its suite, so it must be unique there and hold no spaces or
    // signs.
    const char* Label;
    // The binary side of the pair; Text is the written side. Encoding goes from this field to Text
    // and decoding the other way, so both suites share the type.
    std::string Bytes;
    int32_t Format;
    std::string Text;
};

class BytesToTextTest : public StringFormatsTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(BytesToTextTest, GivesTheFormatsText) {
    const FormatCase& c = GetParam();
    EXPECT_EQ(BytesToFormatText(c.Bytes, c.Format), c.Text);
}

// Format -1 gives the same text as 4196, and format 0 gives an empty text without an error. The
// copy row passes its length, since a literal alone would end at the zero byte. In the UU row '#'
// is 32 + 3 for three bytes, and the sixes of bits 24, 22, 9 and 35, each plus 32, give "86)C".
INSTANTIATE_TEST_SUITE_P(
    Rows, BytesToTextTest,
    ::testing::Values(FormatCase{"HexUpper", "abc", 16, "616263"}, FormatCase{"HexLower", "abc", 1016, "616263"},
                      FormatCase{"Mime", "abc", 4196, "YWJj"}, FormatCase{"DefaultIsMime", "abc", -1, "YWJj"},
                      FormatCase{"MimeTwoBytes", "ab", 4196, "YWI="}, FormatCase{"MimeOneByte", "a", 4196, "YQ=="},
                      FormatCase{"HexFF", "\xFF", 16, "FF"}, FormatCase{"HexLowerFF", "\xFF", 1016, "ff"},
                      FormatCase{"Copy", std::string("a\0b", 3), 1, std::string("a\0b", 3)},
                      FormatCase{"FormatZero", "abc", 0, ""}, FormatCase{"EmptyInput", "", 16, ""},
                      FormatCase{"UUThreeBytes", "abc", 21845, "#86)C"}),
    [](const auto& info) { return std::string(info.param.Label); });

class TextToBytesTest : public StringFormatsTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(TextToBytesTest, GivesTheBytes) {
    const FormatCase& c = GetParam();
    EXPECT_EQ(FormatTextToBytes(c.Text, c.Format), c.Bytes);
}

// Decoding is looser than encoding: hex prefixes, spaces and later '$' marks are skipped, and
// either case is read in both hex formats. An odd last digit becomes the high half of a byte, so
// "123" gives 12 30. MIME text may lack its padding or contain line breaks.
INSTANTIATE_TEST_SUITE_P(
    Rows, TextToBytesTest,
    ::testing::Values(FormatCase{"DollarPrefix", "\x1F", 16, "$1F"}, FormatCase{"ZeroXPrefix", "\x1F", 16, "0x1F"},
                      FormatCase{"MixedCase", "\x1F\x2E", 16, "1f 2E"},
                      FormatCase{"MixedCaseLower", "\x1F\x2E", 1016, "1F 2e"},
                      FormatCase{"LaterMarkSkipped", "\x12\x34", 16, "$12$34"},
                      FormatCase{"OddDigit", std::string("\x12\x30", 2), 16, "123"},
                      FormatCase{"Mime", "abc", 4196, "YWJj"}, FormatCase{"MimeShort", "ab", 4196, "YWI"},
                      FormatCase{"MimePadded", "a", 4196, "YQ=="}, FormatCase{"MimeWithBreak", "abcd", 4196, "YWJj\r\nZA=="},
                      FormatCase{"FormatZero", "", 0, "616263"}, FormatCase{"UU", "abc", 21845, "#86)C"}),
    [](const auto& info) { return std::string(info.param.Label); });

struct FormatErrorCase {
    const char* Label;
    std::string Input;
    int32_t Format;
    // Chooses the direction: true encodes Input, false decodes it.
    bool ToText;
    std::string Message;
};

class FormatErrorTest : public StringFormatsTest, public ::testing::WithParamInterface<FormatErrorCase> {};

TEST_P(FormatErrorTest, RaisesEStringFormat) {
    const FormatErrorCase& c = GetParam();
    try {
        if (c.ToText) {
            BytesToFormatText(c.Input, c.Format);
        } else {
            FormatTextToBytes(c.Input, c.Format);
        }
        // Reached only when the call returns normally. An exception of another type is not caught
        // below and fails the test as well.
        FAIL() << "no exception";
    } catch (const EStringFormat& e) {
        EXPECT_EQ(Utf8(e), c.Message);
    }
}

// In UU text the first character gives the line's byte count: "Z" is 90 - 32 = 58, more than the
// 45 a line may hold, while "#8" announces three bytes and ends after one character. An unknown
// format number fails in both directions with the same message.
INSTANTIATE_TEST_SUITE_P(
    Rows, FormatErrorTest,
    ::testing::Values(
        FormatErrorCase{"HexBadDigit", "12G", 16, false, "Input is not an valid Hexadecimal Format."},
        FormatErrorCase{"HexLowerBadDigit", "12G", 1016, false, "Input is not an valid Hexadecimal lowercase Format."},
        FormatErrorCase{"MimeBadChar", "YW!j", 4196, false, "Input is not an valid MIME Base 64 Format."},
        FormatErrorCase{"UnknownToText", "abc", 7, true, "String Format \"7\" not exists."},
        FormatErrorCase{"UnknownToBytes", "abc", 7, false, "String Format \"7\" not exists."},
        FormatErrorCase{"UULineTooLong", "Z", 21845, false, "Input is not an valid UU Coding Format."},
        FormatErrorCase{"UUEndsInsideLine", "#8", 21845, false, "Input is not an valid UU Coding Format."},
        FormatErrorCase{"XXForeignChar", "!", 22616, false, "Input is not an valid XX Coding Format."}),
    [](const auto& info) { return std::string(info.param.Label); });

// Gives repeatable bytes: 11, 48, 85 and so on. As 37 is odd, the values repeat only after 256
// bytes, so a swapped or dropped byte shows up.
std::string PatternBytes(size_t count) {
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 37 + 11) & 0xFF);
    return bytes;
}

TEST_F(StringFormatsTest, UULinesHoldFortyFiveBytes) {
    const struct {
        size_t Bytes;
        size_t Chars;
    } rows[] = {{1, 5}, {3, 5}, {4, 9}, {45, 61}, {46, 66}, {90, 122}};
    // A line is one length character plus four characters for each group of up to three bytes: 45
    // bytes give 1 + 60 = 61. The 46th opens a second line of 5, hence 66, which leaves no room
    // for a break between the lines.
    for (const auto& row : rows) {
        const std::string text = BytesToFormatText(PatternBytes(row.Bytes), 21845);
        EXPECT_EQ(text.size(), row.Chars) << row.Bytes;
    }
}

TEST_F(StringFormatsTest, EveryFormatRoundTrips) {
    for (int32_t format : {1, 16, 1016, 4196, 21845, 22616}) {
        // The sizes cover each remainder of three, which decides the padding, and both sides of
        // the 45-byte UU line.
        for (size_t size : {1u, 2u, 3u, 4u, 44u, 45u, 46u, 47u, 100u, 256u}) {
            std::string bytes = PatternBytes(size);
            // This size holds each byte value once, so no value can be lost unnoticed in any of
            // the formats.
            if (size == 256)
                for (size_t i = 0; i < 256; ++i) bytes[i] = static_cast<char>(i);
            const std::string text = BytesToFormatText(bytes, format);
            EXPECT_EQ(FormatTextToBytes(text, format), bytes) << format << " " << size;
        }
    }
}

// ---- Library messages ---------------------------------------------------------------

TEST_F(StringFormatsTest, LibraryMessages) {
    // The text comes back with its placeholders unfilled; putting in the values is left to the
    // caller.
    EXPECT_EQ(CryMessageText(64144), "String Format \"%d\" not exists.");
    EXPECT_EQ(CryMessageText(64153),
              "Length from Encryptionkey is invalid.\r\nKeysize for %s must be to %d-%d bytes");
    EXPECT_EQ(CryMessageText(64157), "Random Data are protected.");
    EXPECT_EQ(CryMessageText(64143), "");
    EXPECT_EQ(CryMessageText(64158), "");
}

// Uses no fixture, so this test itself asks for no start-up before reading the texts.
TEST(LibraryMessagesTest, EveryTextByteForByte) {
    struct Case {
        int32_t Id;
        std::string_view Text;
    };
    const Case cases[] = {
        {64144, "String Format \"%d\" not exists."},
        {64145, "Input is not an valid %s Format."},
        {64146, "Input can not be convert to %s Format."},
        {64147, "copy Input to Output"},
        {64148, "Hexadecimal"},
        {64149, "Hexadecimal lowercase"},
        {64150, "MIME Base 64"},
        {64151, "UU Coding"},
        {64152, "XX Coding"},
        {64153, "Length from Encryptionkey is invalid.\r\nKeysize for %s must be to %d-%d bytes"},
        {64154, "%s is not initialized call Init() or InitKey() before."},
        {64155,
         "Invalid Ciphermode selected to produce a MAC.\r\nPlease use Modes cmCBC, cmCTS, cmCFB, cmCBCMAC, "
         "cmCFBMAC or cmCTSMAC for CalcMAC."},
        {64156, "Invalid Random Data detected."},
        {64157, "Random Data are protected."},
    };
    EXPECT_EQ(CryFirstMessageId, 64144);
    EXPECT_EQ(CryLastMessageId, 64157);
    // An id belongs to just one of the two tables, so asking the other gives an empty text and not
    // a wrong message.
    for (const Case& c : cases) {
        EXPECT_EQ(CryMessageText(c.Id), c.Text) << c.Id;
        // The engine's table keeps exactly its own 448 ids; the library's lie below them.
        EXPECT_TRUE(QR4MessageText(c.Id).empty()) << c.Id;
    }
    // The neighbours of the range and ids far from it give an empty text and raise nothing.
    for (const int32_t id : {64143, 64158, 64160, 0, -1}) EXPECT_TRUE(CryMessageText(id).empty()) << id;
}

}  // namespace
}  // namespace qr4
