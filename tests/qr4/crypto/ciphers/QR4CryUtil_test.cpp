#include "qr4/crypto/ciphers/QR4CryUtil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/text/Unicode.h"
#include "tests/qr4/crypto/ciphers/CipherStartUp.h"

namespace qr4 {
namespace {

std::string Utf8(const platform::Exception& e) { return e.what(); }

class CryUtilTest : public ::testing::Test {
protected:
    void SetUp() override { StartCipherUnits(); }
};

// ---- Text formats -----------------------------------------------------------------

struct FormatCase {
    const char* Label;
    std::string Bytes;
    int32_t Format;
    std::string Text;
};

class BytesToTextTest : public CryUtilTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(BytesToTextTest, GivesTheFormatsText) {
    const FormatCase& c = GetParam();
    EXPECT_EQ(BytesToFormatText(c.Bytes, c.Format), c.Text);
}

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

class TextToBytesTest : public CryUtilTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(TextToBytesTest, GivesTheBytes) {
    const FormatCase& c = GetParam();
    EXPECT_EQ(FormatTextToBytes(c.Text, c.Format), c.Bytes);
}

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
    bool ToText;
    std::string Message;
};

class FormatErrorTest : public CryUtilTest, public ::testing::WithParamInterface<FormatErrorCase> {};

TEST_P(FormatErrorTest, RaisesEStringFormat) {
    const FormatErrorCase& c = GetParam();
    try {
        if (c.ToText) {
            BytesToFormatText(c.Input, c.Format);
        } else {
            FormatTextToBytes(c.Input, c.Format);
        }
        FAIL() << "no exception";
    } catch (const EStringFormat& e) {
        EXPECT_EQ(Utf8(e), c.Message);
    }
}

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

std::string PatternBytes(size_t count) {
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 37 + 11) & 0xFF);
    return bytes;
}

TEST_F(CryUtilTest, UULinesHoldFortyFiveBytes) {
    const struct {
        size_t Bytes;
        size_t Chars;
    } rows[] = {{1, 5}, {3, 5}, {4, 9}, {45, 61}, {46, 66}, {90, 122}};
    for (const auto& row : rows) {
        const std::string text = BytesToFormatText(PatternBytes(row.Bytes), 21845);
        EXPECT_EQ(text.size(), row.Chars) << row.Bytes;
    }
}

TEST_F(CryUtilTest, EveryFormatRoundTrips) {
    for (int32_t format : {1, 16, 1016, 4196, 21845, 22616}) {
        for (size_t size : {1u, 2u, 3u, 4u, 44u, 45u, 46u, 47u, 100u, 256u}) {
            std::string bytes = PatternBytes(size);
            if (size == 256)
                for (size_t i = 0; i < 256; ++i) bytes[i] = static_cast<char>(i);
            const std::string text = BytesToFormatText(bytes, format);
            EXPECT_EQ(FormatTextToBytes(text, format), bytes) << format << " " << size;
        }
    }
}

TEST_F(CryUtilTest, RegistryHoldsTheSixFormatsByNumber) {
    const struct {
        int32_t Format;
        const char* ClassName;
        const char* Name;
        const char* Short;
    } rows[] = {
        {1, "TStringFormat", "copy Input to Output", "TStringFormat"},
        {16, "TStringFormat_HEX", "Hexadecimal", "HEX"},
        {1016, "TStringFormat_HEXL", "Hexadecimal lowercase", "HEXL"},
        {4196, "TStringFormat_MIME64", "MIME Base 64", "MIME64"},
        {-1, "TStringFormat_MIME64", "MIME Base 64", "MIME64"},
        {21845, "TStringFormat_UU", "UU Coding", "UU"},
        {22616, "TStringFormat_XX", "XX Coding", "XX"},
    };
    for (const auto& row : rows) {
        TStringFormatClass cls = FindStringFormat(row.Format);
        ASSERT_NE(cls, nullptr) << row.Format;
        EXPECT_EQ(cls->ClassName(), row.ClassName);
        EXPECT_EQ(cls->Name(), row.Name);
        EXPECT_EQ(ShortClassName(cls), row.Short);
    }
    EXPECT_EQ(FindStringFormat(7), nullptr);
    EXPECT_TRUE(IsObjectOfClass<TStringFormat_HEX>(FindStringFormat(1016)));
    EXPECT_TRUE(IsObjectOfClass<TStringFormat_UU>(FindStringFormat(22616)));
    EXPECT_FALSE(IsObjectOfClass<TStringFormat_UU>(FindStringFormat(16)));
    EXPECT_FALSE(IsObjectOfClass<TStringFormat_UU>(static_cast<const TStringFormat*>(nullptr)));
}

TEST_F(CryUtilTest, LineBreaks) {
    const struct {
        std::string Value;
        int32_t Length;
        std::string Expected;
    } rows[] = {
        {"abcdefgh", 4, "abcd\r\nefgh\r\n"}, {"abcd", 4, "abcd"}, {"abcdefghij", 4, "abcd\r\nefgh\r\nij"},
        {"abcdef", 0, "abcdef"},          {"abcdef", -3, "abcdef"}, {"", 4, ""},
    };
    for (const auto& row : rows) EXPECT_EQ(InsertLineBreaks(row.Value, row.Length), row.Expected) << row.Value;
    EXPECT_EQ(RemoveLineBreaks("ab\r\ncd\ne\rf"), "abcdef");
}

TEST_F(CryUtilTest, LibraryMessages) {
    EXPECT_EQ(CryMessageText(64144), "String Format \"%d\" not exists.");
    EXPECT_EQ(CryMessageText(64153),
              "Length from Encryptionkey is invalid.\r\nKeysize for %s must be to %d-%d bytes");
    EXPECT_EQ(CryMessageText(64157), "Random Data are protected.");
    EXPECT_EQ(CryMessageText(64143), "");
    EXPECT_EQ(CryMessageText(64158), "");
}

// ---- Checksums and small routines ---------------------------------------------------

TEST(CryUtilRoutines, CRCCheckValues) {
    const char* digits = "123456789";
    EXPECT_EQ(UpdateCRC32(0, digits, 9), 0x2DFD2D88u);
    EXPECT_EQ(UpdateCRC32(0xFFFFFFFFu, digits, 9) ^ 0xFFFFFFFFu, 0xCBF43926u);
    EXPECT_EQ(UpdateCRC16(0, digits, 9), 0xBB3D);
    const struct {
        const void* Data;
        int32_t Size;
    } untouched[] = {{nullptr, 9}, {digits, 0}, {digits, -1}};
    for (const auto& row : untouched) {
        EXPECT_EQ(UpdateCRC32(0x12345678u, row.Data, row.Size), 0x12345678u);
        EXPECT_EQ(UpdateCRC16(0x1234, row.Data, row.Size), 0x1234);
    }
}

TEST(CryUtilRoutines, StirBufferOfZerosIsTheCongruentialStream) {
    std::vector<uint8_t> buffer(16, 0);
    const uint32_t seed = StirBuffer(0x01020304u, buffer.data(), 16);
    uint32_t x = 0x01020304u;
    for (int i = 0; i < 16; ++i) {
        x = x * 134775813u + 1u;
        EXPECT_EQ(buffer[i], x >> 24) << i;
    }
    EXPECT_EQ(seed, x);
    // A non-zero byte enters the low byte of the seed.
    uint8_t one = 0x05;
    EXPECT_EQ(StirBuffer(0x100u, &one, 1), (0x105u * 134775813u) + 1u);
}

TEST(CryUtilRoutines, BytesAndBits) {
    uint8_t a[4] = {1, 2, 3, 4};
    const uint8_t b[4] = {0xFF, 0x02, 0x10, 0x04};
    XorBuffers(a, b, 4, a);
    EXPECT_EQ(std::vector<uint8_t>(a, a + 4), (std::vector<uint8_t>{0xFE, 0x00, 0x13, 0x00}));

    const uint8_t p[3] = {1, 0x80, 3};
    const uint8_t q[3] = {1, 0x01, 9};
    EXPECT_EQ(CompareMemory(p, q, 3), 0x7F);
    EXPECT_EQ(CompareMemory(q, p, 3), -0x7F);
    EXPECT_EQ(CompareMemory(p, q, 1), 0);

    EXPECT_EQ(RotateLeft(0x80000001u, 1), 0x00000003u);
    EXPECT_EQ(RotateLeft(0x12345678u, 36), RotateLeft(0x12345678u, 4));
    EXPECT_EQ(RotateRight(0x00000003u, 1), 0x80000001u);
    EXPECT_EQ(RotateRight(0x12345678u, 0), 0x12345678u);
    EXPECT_EQ(SwapBytes32(0x11223344u), 0x44332211u);

    uint8_t words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    SwapBytes32Buffer(words, words, 2);
    EXPECT_EQ(std::vector<uint8_t>(words, words + 8), (std::vector<uint8_t>{4, 3, 2, 1, 8, 7, 6, 5}));

    EXPECT_EQ(IndexOfChar('c', "abcabc", 6), 2);
    EXPECT_EQ(IndexOfChar('c', "abcabc", 2), -1);
    EXPECT_EQ(IndexOfChar('z', "abc", 3), -1);
}

TEST(CryUtilRoutines, TimeSeedVaries) {
    // Two seeds a moment apart differ in the counter half.
    const uint32_t first = TimeSeed();
    uint32_t second = first;
    for (int i = 0; i < 1000 && second == first; ++i) second = TimeSeed();
    EXPECT_NE(first, second);
}

}  // namespace
}  // namespace qr4
