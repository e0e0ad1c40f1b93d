/*
 * Pins the results of the low-level cipher helpers against literal values: text format lookup by
 * number, line breaks, checksums, buffer stirring, and byte and bit operations. The format and
 * line break tests run on a fixture that starts the cipher units first, while the routine tests
 * are plain functions of their arguments and run without it. Several cases use one buffer as both
 * source and target, because in-place work is part of what is checked.
 */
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

// SetUp runs once per test, so StartCipherUnits has to tolerate repeated calls in one process.
class CryUtilTest : public ::testing::Test {
protected:
    void SetUp() override { StartCipherUnits(); }
};

// ---- Text format registry ---------------------------------------------------------

TEST_F(CryUtilTest, RegistryHoldsTheSixFormatsByNumber) {
    // Number -1 finds the same format as 4196, so it serves as an alias and not as an error.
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
        // Must be an ASSERT, since the following lines dereference cls.
        ASSERT_NE(cls, nullptr) << row.Format;
        EXPECT_EQ(cls->ClassName(), row.ClassName);
        EXPECT_EQ(cls->Name(), row.Name);
        EXPECT_EQ(ShortClassName(cls), row.Short);
    }
    EXPECT_EQ(FindStringFormat(7), nullptr);
    // The class test follows descent: 1016 counts as HEX and 22616 as UU, but 16 does not count as
    // UU. A null format answers false.
    EXPECT_TRUE(IsObjectOfClass<TStringFormat_HEX>(FindStringFormat(1016)));
    EXPECT_TRUE(IsObjectOfClass<TStringFormat_UU>(FindStringFormat(22616)));
    EXPECT_FALSE(IsObjectOfClass<TStringFormat_UU>(FindStringFormat(16)));
    EXPECT_FALSE(IsObjectOfClass<TStringFormat_UU>(static_cast<const TStringFormat*>(nullptr)));
}

// A text that fits on one line stays bare ("abcd" at 4), but a longer one gets a break after each
// full line, even the last: eight characters give two breaks, and ten leave "ij" without one. A
// length of zero or less turns breaking off.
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

// ---- Checksums and small routines ---------------------------------------------------

TEST(CryUtilRoutines, CRCCheckValues) {
    const char* digits = "123456789";
    EXPECT_EQ(UpdateCRC32(0, digits, 9), 0x2DFD2D88u);
    // The routine neither presets nor inverts the value, so a caller wanting the common CRC-32
    // does both, as here.
    EXPECT_EQ(UpdateCRC32(0xFFFFFFFFu, digits, 9) ^ 0xFFFFFFFFu, 0xCBF43926u);
    EXPECT_EQ(UpdateCRC16(0, digits, 9), 0xBB3D);
    const struct {
        const void* Data;
        int32_t Size;
    } untouched[] = {{nullptr, 9}, {digits, 0}, {digits, -1}};
    // Null data or a size of zero or less hands the starting value back unchanged.
    for (const auto& row : untouched) {
        EXPECT_EQ(UpdateCRC32(0x12345678u, row.Data, row.Size), 0x12345678u);
        EXPECT_EQ(UpdateCRC16(0x1234, row.Data, row.Size), 0x1234);
    }
}

TEST(CryUtilRoutines, StirBufferOfZerosIsTheCongruentialStream) {
    // With zero bytes nothing is mixed into the seed, so each output byte is the top byte of the
    // seed after one multiply-and-add step.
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
    // The target is also the first source. For example 0x03 xor 0x10 gives 0x13, and equal bytes
    // give 0.
    XorBuffers(a, b, 4, a);
    EXPECT_EQ(std::vector<uint8_t>(a, a + 4), (std::vector<uint8_t>{0xFE, 0x00, 0x13, 0x00}));

    const uint8_t p[3] = {1, 0x80, 3};
    const uint8_t q[3] = {1, 0x01, 9};
    // The result is the unsigned difference at the first unequal pair, 0x80 - 0x01 = 0x7F; the
    // later pair 3 and 9 has no say.
    EXPECT_EQ(CompareMemory(p, q, 3), 0x7F);
    EXPECT_EQ(CompareMemory(q, p, 3), -0x7F);
    EXPECT_EQ(CompareMemory(p, q, 1), 0);

    EXPECT_EQ(RotateLeft(0x80000001u, 1), 0x00000003u);
    // Counts wrap at 32, so 36 acts as 4.
    EXPECT_EQ(RotateLeft(0x12345678u, 36), RotateLeft(0x12345678u, 4));
    EXPECT_EQ(RotateRight(0x00000003u, 1), 0x80000001u);
    EXPECT_EQ(RotateRight(0x12345678u, 0), 0x12345678u);
    EXPECT_EQ(SwapBytes32(0x11223344u), 0x44332211u);

    uint8_t words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The count is in 32-bit words, not bytes: 2 covers all eight bytes.
    SwapBytes32Buffer(words, words, 2);
    EXPECT_EQ(std::vector<uint8_t>(words, words + 8), (std::vector<uint8_t>{4, 3, 2, 1, 8, 7, 6, 5}));

    EXPECT_EQ(IndexOfChar('c', "abcabc", 6), 2);
    // The last argument bounds the search, so the 'c' at index 2 lies just outside a length of 2.
    EXPECT_EQ(IndexOfChar('c', "abcabc", 2), -1);
    EXPECT_EQ(IndexOfChar('z', "abc", 3), -1);
}

TEST(CryUtilRoutines, TimeSeedVaries) {
    // Two seeds a moment apart differ in the counter half.
    const uint32_t first = TimeSeed();
    uint32_t second = first;
    // Two calls may fall within one clock step, so the loop retries up to 1000 times and stops at
    // the first different seed.
    for (int i = 0; i < 1000 && second == first; ++i) second = TimeSeed();
    EXPECT_NE(first, second);
}

}  // namespace
}  // namespace qr4
