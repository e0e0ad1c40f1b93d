/*
 * Pins small helper routines to known answers: unique names, tick arithmetic, lock waits, wiping,
 * hash mixing, division and month lengths among them. Most tests run a table of inputs and
 * expected results through one routine. Some tick tests install a settable clock for the length of
 * a scope, so no real time has to pass. One wipe test changes a shared encryption flag and puts it
 * back at its end.
 */
#include "qrd/foundation/QRDRoutines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/os/Clock.h"
#include "platform/text/Unicode.h"
#include "qrd/foundation/QRDConst.h"

namespace {

using namespace qrd;

// An empty text is not a run, which makes the shape check below refuse T_12 and T12_.
bool IsDigitRun(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// "<prefix><digits>_<digits>"
bool IsNameDigitsUnderscoreDigits(std::string_view text, std::string_view prefix) {
    // substr shortens itself when the text is shorter than the prefix, so the comparison fails
    // without an exception and remove_prefix cannot cut more than is there.
    if (text.substr(0, prefix.size()) != prefix) return false;
    text.remove_prefix(prefix.size());
    const size_t underscore = text.find('_');
    if (underscore == std::string_view::npos) return false;
    // The split is at the first underscore, so T12_3_4 leaves 3_4 as the second part and fails
    // there.
    return IsDigitRun(text.substr(0, underscore)) && IsDigitRun(text.substr(underscore + 1));
}

TEST(QRDRoutinesNames, ShapeCheckRejectsOtherShapes) {
    const char* bad[] = {"T", "T12", "T_12", "T12_", "X12_3", "T1a_2", "T12_3_4"};
    for (const char* text : bad) EXPECT_FALSE(IsNameDigitsUnderscoreDigits(text, "T")) << text;
    EXPECT_TRUE(IsNameDigitsUnderscoreDigits("T0_1", "T"));
}

// The difference is taken modulo 2^32: from 0xFFFFFFFE to 5 is 2 ticks up to zero and 5 more, 7 in
// all.
TEST(QRDRoutinesTicks, ElapsedKnownAnswers) {
    struct Case {
        uint32_t now, start, elapsed;
    };
    const Case cases[] = {
        {5, 0xFFFFFFFEu, 7},
        {10, 10, 0},
        {0, 0xFFFFFFFFu, 1},
        {1000, 1, 999},
        {0xFFFFFFFFu, 0, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetTicksElapsed(c.now, c.start), c.elapsed) << c.now << " - " << c.start;
    }
}

TEST(QRDRoutinesTicks, TestClockWrapMeasuredAcrossZero) {
    platform::TestClock clock(0xFFFFFFF0u);
    platform::ScopedClock installed(clock);
    const uint32_t start = GetTicks();
    EXPECT_EQ(start, 0xFFFFFFF0u);
    clock.Advance(32);
    EXPECT_EQ(GetTicks(), 0x10u);
    EXPECT_EQ(GetTicksElapsed(GetTicks(), start), 32u);
}

// Waiting as long as MaxWait or longer gives 255. Below that, apart from 1 tick of 100 giving 0,
// the rows fit elapsed / (MaxWait / 256 + 1) in whole numbers: 40960 gives the divisor 161, so 161
// ticks are level 1 and 40959 are 254, while 256 gives the divisor 2 and 255 ticks are 127.
TEST(QRDRoutinesTicks, WaitLevelKnownAnswers) {
    struct Case {
        uint32_t maxWait, elapsed;
        uint8_t level;
    };
    const Case cases[] = {
        {100, 50, 50},       {100, 1, 0},           {100, 99, 99},        {100, 100, 255},
        {40960, 0, 0},       {40960, 1, 0},         {40960, 2, 0},        {40960, 161, 1},
        {40960, 1000, 6},    {40960, 40959, 254},   {40960, 40960, 255},  {40960, 100000, 255},
        {0, 0, 255},         {0, 500, 255},         {255, 254, 254},      {256, 255, 127},
    };
    for (const Case& c : cases) {
        // Starting just below the wrap also checks that the level uses wrap-around arithmetic.
        platform::TestClock clock(0xFFFFFF00u);
        platform::ScopedClock installed(clock);
        const uint32_t start = GetTicks();
        clock.Advance(c.elapsed);
        EXPECT_EQ(GetWaitLevel(start, c.maxWait), c.level) << "MaxWait " << c.maxWait << ", elapsed " << c.elapsed;
    }
}

// A delay of zero or less counts as 1, so 7 retries with -3 wait 7; negative retries count as
// none. A product beyond 32 bits is capped instead of wrapping: 65536 x 65535 still fits, 65536 x
// 65536 would wrap to 0.
TEST(QRDRoutinesTicks, LockWaitTime) {
    struct Case {
        int32_t retries, delay;
        uint32_t total;
    };
    const Case cases[] = {
        {100000, 100000, 0xFFFFFFFFu},  // the product does not fit 32 bits
        {10, 0, 10},
        {10, 50, 500},
        {0, 50, 0},
        {-5, 50, 0},
        {7, -3, 7},
        {65536, 65535, 0xFFFF0000u},
        {65536, 65536, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        TQRDLockParams params;
        params.RetryCount = c.retries;
        params.Delay = c.delay;
        EXPECT_EQ(GetLockWaitTime(params), c.total) << c.retries << " x " << c.delay;
    }
}

TEST(QRDRoutinesNames, UniqueNameHasNameDigitsUnderscoreThreadId) {
    const std::string name = platform::WideToUtf8(MakeUniqueName(u"T"));
    EXPECT_TRUE(IsNameDigitsUnderscoreDigits(name, "T")) << name;
}

TEST(QRDRoutinesNames, UniqueNamesDifferAndCarryTheThreadId) {
    std::vector<std::u16string> names;
    for (int i = 0; i < 20; ++i) names.push_back(MakeUniqueName(u"Tmp"));
    std::u16string other;
    // join makes sure that other is written before it is read. The calling thread stays alive
    // meanwhile, so the two ids cannot be the same.
    std::thread([&] { other = MakeUniqueName(u"Tmp"); }).join();
    names.push_back(other);
    for (size_t i = 0; i < names.size(); ++i) {
        for (size_t j = i + 1; j < names.size(); ++j) EXPECT_NE(names[i], names[j]);
    }
    // The thread ids of the two threads differ, so the suffixes after "_" differ.
    EXPECT_NE(names[0].substr(names[0].find(u'_')), other.substr(other.find(u'_')));
}

TEST(QRDRoutinesWipe, WipeMemoryFillsWithFF) {
    unsigned char buffer[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The first and last byte lie outside the wiped span and would show a write past either end.
    WipeMemory(buffer + 1, 7);
    const unsigned char expected[9] = {1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 9};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(buffer[i], expected[i]) << i;
}

TEST(QRDRoutinesWipe, TextsAreReleasedWithAndWithoutOnlyIfEncrypted) {
    struct Case {
        bool encryptionInUse, onlyIfEncrypted;
    };
    const Case cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    // The checks in the loop are EXPECTs, which do not leave the function, so the flag is restored
    // at the end even after a failed check.
    const bool saved = EncryptionInUse.load();
    for (const Case& c : cases) {
        EncryptionInUse.store(c.encryptionInUse);
        std::string ansi = "secret password that is longer than a small buffer";
        std::string shortAnsi = "pw";
        std::u16string wide = u"secret wide password that is longer than a small buffer";
        WipeAnsiString(ansi, c.onlyIfEncrypted);
        WipeAnsiString(shortAnsi, c.onlyIfEncrypted);
        WipeWideString(wide, c.onlyIfEncrypted);
        EXPECT_TRUE(ansi.empty());
        EXPECT_TRUE(shortAnsi.empty());
        EXPECT_TRUE(wide.empty());
        std::string empty;
        WipeAnsiString(empty, c.onlyIfEncrypted);
        EXPECT_TRUE(empty.empty());
    }
    EncryptionInUse.store(saved);
}

// The index modulo 12 picks an order for the four bytes of the value, which is then XORed into the
// hash: index 12 repeats 0 and 23 repeats 11. With index 0 the value 0x11223344 becomes
// 0x44332211, and 0xFFFFFFFF XOR that is 0xBBCCDDEE.
TEST(QRDRoutinesHash, CombineHashValuesKnownAnswers) {
    struct Case {
        uint32_t hash, value;
        int32_t index;
        uint32_t result;
    };
    const Case cases[] = {
        {0, 0x11223344u, 0, 0x44332211u},
        {0, 0x11223344u, 12, 0x44332211u},
        {0, 0x11223344u, 1, 0x44113322u},
        {0, 0x11223344u, 2, 0x11332244u},
        {0, 0x11223344u, 3, 0x22113344u},
        {0, 0x11223344u, 4, 0x22441133u},
        {0, 0x11223344u, 5, 0x22334411u},
        {0, 0x11223344u, 6, 0x11442233u},
        {0, 0x11223344u, 7, 0x33114422u},
        {0, 0x11223344u, 8, 0x33441122u},
        {0, 0x11223344u, 9, 0x44112233u},
        {0, 0x11223344u, 10, 0x22331144u},
        {0, 0x11223344u, 11, 0x33442211u},
        {0, 0x11223344u, 23, 0x33442211u},
        {0xFFFFFFFFu, 0x11223344u, 0, 0xBBCCDDEEu},
        {0x01020304u, 0, 5, 0x01020304u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CombineHashValues(c.hash, c.value, c.index), c.result) << "index " << c.index;
    }
}

// The limit is U+00FF: one character above it makes the text wide, so U+0100 counts.
TEST(QRDRoutinesMisc, HasWideChars) {
    struct Case {
        std::u16string text;
        bool wide;
    };
    const Case cases[] = {
        {u"", false}, {u"abc", false}, {u"caf\u00E9\u00FF", false}, {u"a\u0100", true}, {u"\u20AC", true},
    };
    for (const Case& c : cases) EXPECT_EQ(HasWideChars(c.text), c.wide);
}

TEST(QRDRoutinesMisc, IsSameRecordID) {
    struct Case {
        TQRDRecordID a, b;
        bool same;
    };
    const Case cases[] = {
        {{1, 2}, {1, 2}, true},
        {{1, 2}, {1, 3}, false},
        {{1, 2}, {2, 2}, false},
        {{-1, 0xFFFF}, {-1, 0xFFFF}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(IsSameRecordID(c.a, c.b), c.same);
}

// Zero is the answer for a zero divisor and also when one operand is negative, so -7 / 2 gives 0
// and not -3.
TEST(QRDRoutinesMisc, DivideOrZero) {
    struct Case {
        int32_t a, b, result;
    };
    const Case cases[] = {
        {7, 0, 0}, {7, 2, 3}, {0, 5, 0}, {-7, 2, 0}, {7, -2, 0}, {6, 3, 2}, {2147483647, 1, 2147483647},
    };
    for (const Case& c : cases) EXPECT_EQ(DivideOrZero(c.a, c.b), c.result) << c.a << " / " << c.b;
}

// Century years are leap years when divisible by 400, hence 28 days for 1900 and 29 for 2000.
// Month 13 gives 31 instead of an error.
TEST(QRDRoutinesMisc, DaysInMonth) {
    struct Case {
        int32_t month, year, days;
    };
    const Case cases[] = {
        {2, 1900, 28}, {2, 2000, 29}, {2, 2024, 29}, {2, 2023, 28}, {13, 2000, 31}, {1, 2001, 31},
        {4, 2001, 30}, {6, 2001, 30}, {9, 2001, 30}, {11, 2001, 30}, {12, 2001, 31}, {7, 2001, 31},
    };
    for (const Case& c : cases) EXPECT_EQ(DaysInMonth(c.month, c.year), c.days) << c.month << "/" << c.year;
}

}  // namespace
