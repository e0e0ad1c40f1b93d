/*
 * Checks the small shared helpers: bits in a byte buffer, wrapping tick counts, unique names,
 * wiping and comparing strings, case mapping and record defaults. Most tests walk a table of
 * inputs and expected results chosen at the edges, such as byte borders and counter overflow. The
 * tests that depend on time put a test clock in place first, so their results do not vary with the
 * real one.
 */
#include "qr4/foundation/QR4Types.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/os/Clock.h"
#include "platform/os/Thread.h"

namespace qr4 {
namespace {

TEST(QR4TypesTest, GetBufferBit) {
    // Bits count from the lowest of each byte. A5 is 10100101, so bits 0, 2, 5 and 7 are set; 3C
    // is 00111100, which sets bits 10 to 13 of the buffer.
    const std::array<uint8_t, 2> buffer = {0xA5, 0x3C};
    const std::pair<int32_t, bool> cases[] = {
        {0, true},  {1, false}, {2, true},  {5, true},   {6, false},  {7, true},
        {8, false}, {9, false}, {10, true}, {13, true},  {14, false}, {15, false},
    };
    for (const auto& [bitNo, expected] : cases) EXPECT_EQ(GetBufferBit(bitNo, buffer.data()), expected) << bitNo;
}

TEST(QR4TypesTest, SetBufferBit) {
    struct Case {
        std::array<uint8_t, 2> Before;
        bool Value;
        int32_t BitNo;
        std::array<uint8_t, 2> After;
    };
    // Only the addressed bit may change: clearing bit 12 is bit 4 of the second byte and turns FF
    // into EF. The last two rows write the value a bit already has and must leave the buffer
    // alone.
    const Case cases[] = {
        {{0x00, 0x00}, true, 0, {0x01, 0x00}},  {{0x00, 0x00}, true, 7, {0x80, 0x00}},
        {{0x00, 0x00}, true, 8, {0x00, 0x01}},  {{0x00, 0x00}, true, 15, {0x00, 0x80}},
        {{0xFF, 0xFF}, false, 0, {0xFE, 0xFF}}, {{0xFF, 0xFF}, false, 12, {0xFF, 0xEF}},
        {{0x01, 0x00}, true, 0, {0x01, 0x00}},  {{0x00, 0x00}, false, 3, {0x00, 0x00}},
    };
    for (const auto& c : cases) {
        auto buffer = c.Before;
        SetBufferBit(c.Value, c.BitNo, buffer.data());
        EXPECT_EQ(buffer, c.After) << c.BitNo << " := " << c.Value;
        EXPECT_EQ(GetBufferBit(c.BitNo, buffer.data()), c.Value);
    }
}

TEST(QR4TypesTest, TicksFollowThePlatformClock) {
    // Starts 16 ticks before the 32-bit counter overflows, so advancing by 32 ends at 16.
    platform::TestClock clock(0xFFFFFFF0);
    platform::ScopedClock scoped(clock);
    const uint32_t start = GetTicks();
    EXPECT_EQ(start, 0xFFFFFFF0u);
    clock.Advance(0x20);  // wraps
    EXPECT_EQ(GetTicks(), 0x10u);
    EXPECT_EQ(GetTicksElapsed(GetTicks(), start), 0x20u);
}

TEST(QR4TypesTest, GetTicksElapsed) {
    struct Case {
        uint32_t Now, Start, Expected;
    };
    // The difference is taken modulo 2^32, so one overflow between the two readings does no harm:
    // from FFFFFFFE to 5 is 7 ticks. Equal readings give 0, so a full turn of the counter cannot
    // be told from no time at all.
    const Case cases[] = {
        {5, 0xFFFFFFFE, 7}, {10, 4, 6}, {4, 4, 0}, {0, 0xFFFFFFFF, 1}, {0xFFFFFFFF, 0, 0xFFFFFFFF},
    };
    for (const auto& c : cases) EXPECT_EQ(GetTicksElapsed(c.Now, c.Start), c.Expected) << c.Now << " " << c.Start;
}

TEST(QR4TypesTest, MakeUniqueName) {
    platform::TestClock clock(1000);
    platform::ScopedClock scoped(clock);
    const std::string threadId = std::to_string(platform::CurrentThreadId());
    // The expected form is the prefix, a decimal number that fits 32 bits, one dash and the
    // current thread's id. An empty prefix is allowed, and the name then starts with the number.
    for (const std::string prefix : {"T", "Expr", ""}) {
        const std::string name = MakeUniqueName(prefix);
        ASSERT_EQ(name.compare(0, prefix.size(), prefix), 0) << name;
        const std::string rest = name.substr(prefix.size());
        const size_t dash = rest.find('-');
        ASSERT_NE(dash, std::string::npos) << name;
        EXPECT_EQ(rest.find('-', dash + 1), std::string::npos) << name;
        const std::string number = rest.substr(0, dash);
        ASSERT_FALSE(number.empty()) << name;
        EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << name;
        EXPECT_LE(std::stoull(number), 0xFFFFFFFFull);
        EXPECT_EQ(rest.substr(dash + 1), threadId);
    }
}

TEST(QR4TypesTest, WipeAnsiStringLeavesCopiesIntact) {
    // Short texts usually lie inside the string object and long ones on the heap, so the wipe is
    // tried on both kinds of storage.
    for (const std::string text : {"", "s", "a password longer than the short-string buffer"}) {
        std::string s = text;
        const std::string copy = s;
        WipeAnsiString(s);
        EXPECT_TRUE(s.empty());
        EXPECT_EQ(copy, text);
    }
}

TEST(QR4TypesTest, CaseMapping) {
    struct Case {
        std::u16string Text, Upper, Lower;
    };
    // Letters outside ASCII are mapped too, while digits and spaces stay as they are and the
    // length does not change.
    const Case cases[] = {
        {u"", u"", u""},
        {u"abc XYZ 123", u"ABC XYZ 123", u"abc xyz 123"},
        {u"\u00E4\u00D6\u03A9\u03C9", u"\u00C4\u00D6\u03A9\u03A9", u"\u00E4\u00F6\u03C9\u03C9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UpperCaseWide(c.Text), c.Upper);
        EXPECT_EQ(LowerCaseWide(c.Text), c.Lower);
    }
}

TEST(QR4TypesTest, AnsiStrLen) {
    const char embedded[] = {'a', 'b', 0, 'c', 0};
    struct Case {
        const char* Text;
        int32_t Expected;
    };
    // Counting stops at the first zero byte, so the embedded text gives 2. A null pointer counts
    // as empty, and bytes above 7F count one each.
    const Case cases[] = {{"abc", 3}, {"", 0}, {nullptr, 0}, {embedded, 2}, {"\xFF\x80", 2}};
    for (const auto& c : cases) EXPECT_EQ(AnsiStrLen(c.Text), c.Expected);
}

TEST(QR4TypesTest, SameName) {
    // Every length path: bytes one by one, two 4-byte loads, two 8-byte loads, memcmp.
    const std::string lengths[] = {"",
                                   "T",
                                   "abc",
                                   "abcd",
                                   "abcdefg",
                                   "abcdefgh",
                                   "abcdefghi",
                                   "abcdefghijklmnop",
                                   "abcdefghijklmnopq",
                                   std::string("ab\0cd\0efgh\0ijklmnopqrstuvwxyz0123456789", 39)};
    for (const std::string& name : lengths) {
        SCOPED_TRACE(name.size());
        const std::string copy(name.data(), name.size());  // another buffer, same bytes
        EXPECT_TRUE(SameName(name, copy));
        // A name that is only the beginning of the other must not match, whichever side is the
        // shorter.
        EXPECT_FALSE(SameName(name, name + "x"));
        if (!name.empty()) {
            EXPECT_FALSE(SameName(name, name.substr(0, name.size() - 1)));
        }
        // One byte changed at each place in turn: the first, every middle one, the last.
        for (size_t i = 0; i < name.size(); ++i) {
            std::string changed = name;
            // Flipping this bit turns 'a' into 'A', so the test also shows that the comparison
            // respects case. In the longest name it turns zero bytes into spaces, which proves
            // that bytes behind a zero still count.
            changed[i] = static_cast<char>(changed[i] ^ 0x20);
            EXPECT_FALSE(SameName(name, changed)) << "byte " << i;
            EXPECT_FALSE(SameName(changed, name)) << "byte " << i;
        }
    }
}

// The objects are declared without values, so what is checked are the records' own defaults.
TEST(QR4TypesTest, InMemoryRecordDefaults) {
    const TQR4SortSpecification sort;
    EXPECT_EQ(sort.ColumnNumber, -1);  // a named column until a number is given
    const TQR4NavigationInfo nav;
    EXPECT_EQ(nav.GetRecordMode, grmCurrent);
    EXPECT_EQ(nav.GetRecordResult, grrOK);
    EXPECT_EQ(nav.RecordBuffer, nullptr);
}

}  // namespace
}  // namespace qr4
