/*
 * Pins the exact text that the hex dump functions produce and the input that the hexadecimal
 * reader and the UTF-8 check accept. Expected lines are spelled out in full, so a change in
 * spacing, letter case or offset width fails here. The whole dump, its line count and a single
 * line fetched by index are checked against one layout, because code that asks for lines by index
 * relies on all three agreeing.
 */
#include "converter/core/HexDump.h"

#include <gtest/gtest.h>

#include <numeric>

namespace converter_test {
namespace {

// Copies by the string's own length, so a NUL inside survives when the string was built with an
// explicit length.
std::vector<uint8_t> Bytes(const std::string& Text) { return {Text.begin(), Text.end()}; }

TEST(HexDump, LinesHaveTheOffsetTwoGroupsOfEightAndTheText) {
    std::vector<uint8_t> sixteen(16);
    std::iota(sixteen.begin(), sixteen.end(), uint8_t{0});
    const struct {
        const char* Name;
        std::vector<uint8_t> Bytes;
        std::vector<std::string> Lines;
    } cases[] = {
        {"none", {}, {}},
        {"Hello", Bytes("Hello"), {"00000000  48 65 6c 6c 6f                                    |Hello|"}},
        {"00..0F",
         sixteen,
         {"00000000  00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f  |................|"}},
        {"17 letters",
         Bytes("ABCDEFGHIJKLMNOPQ"),
         {"00000000  41 42 43 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50  |ABCDEFGHIJKLMNOP|",
          "00000010  51                                                |Q|"}},
        {"high bytes and DEL", {0x7F, 0x80, 0xFF, 0x20, 0x7E},
         {"00000000  7f 80 ff 20 7e                                    |... ~|"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(converter::HexDump(c.Bytes), c.Lines) << c.Name;
        // The count is the size divided by sixteen, rounded up: 0 bytes give 0 lines, 16 give 1
        // and 17 give 2.
        EXPECT_EQ(converter::HexDumpLineCount(c.Bytes.size()), c.Lines.size()) << c.Name;
    }
}

TEST(HexDump, TheOffsetCountsLinesOfSixteenBytes) {
    // 0x12345 full lines and three bytes more, so the last line has index 0x12345 and starts at
    // 0x12345 * 16 = 0x123450.
    const std::vector<uint8_t> bytes(0x12345 * 16 + 3, 0x41);
    const size_t last = converter::HexDumpLineCount(bytes.size()) - 1;
    EXPECT_EQ(last, 0x12345u);
    EXPECT_EQ(converter::HexDumpLine(bytes, last),
              "00123450  41 41 41                                          |AAA|");
}

TEST(HexDump, BytesAreWrittenAndReadAsHexadecimalPairs) {
    // Upper-case digits here, unlike the lower-case ones of the dump.
    EXPECT_EQ(converter::BytesToHex(std::vector<uint8_t>{0x00, 0x01, 0xFF}), "00 01 FF");
    EXPECT_EQ(converter::BytesToHex({}), "");
    const struct {
        const char16_t* Text;
        bool Valid;
        std::vector<uint8_t> Bytes;
    } cases[] = {
        {u"0a 0B", true, {0x0A, 0x0B}}, {u"00 01 FF", true, {0x00, 0x01, 0xFF}}, {u"0a0b", true, {0x0A, 0x0B}},
        {u"", true, {}},                {u"  ", true, {}},                    {u"xyz", false, {}},
        {u"0a 0", false, {}},           {u"0g", false, {}},                   {u"0a,0b", false, {}},
    };
    for (const auto& c : cases) {
        // The stray byte must be gone after valid text, even when that text is empty; the content
        // after a refusal is not checked.
        std::vector<uint8_t> bytes{0x99};
        EXPECT_EQ(converter::HexToBytes(c.Text, bytes), c.Valid);
        if (c.Valid) {
            EXPECT_EQ(bytes, c.Bytes);
        }
    }
}

TEST(HexDump, TextIsValidUtf8WithoutNul) {
    const struct {
        std::vector<uint8_t> Bytes;
        bool Text;
    } cases[] = {
        {Bytes("plain"), true},
        {Bytes("\xC5\x81x \xE2\x82\xAC \xF0\x9F\x98\x80"), true},
        {Bytes(std::string("a\0b", 3)), false},
        {{0xC3}, false},               // cut short
        {{0xC0, 0x80}, false},         // overlong
        {{0xED, 0xA0, 0x80}, false},   // a surrogate
        {{0xE9, 0x74, 0xE9}, false},   // Windows-1252
        {{}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(converter::IsUtf8Text(c.Bytes), c.Text);
}

}  // namespace
}  // namespace converter_test
