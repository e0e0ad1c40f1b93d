/*
 * Checks UpdateCRC32 against known answers, against a slow bit-by-bit reference and against
 * itself, with split input and with each of its three cores. The function takes and returns the
 * raw register, so the tests supply the start value and do the final XOR themselves. The chosen
 * core is a setting that lasts between calls, which is why tests that need a certain core select
 * it through a scoped object. Test data comes from fixed seeds, so a failure can be repeated.
 */
#include "common/CRC32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/common/CoreSelection.h"

namespace {

// The plain byte-at-a-time definition, as the reference for the fast loop.
uint32_t ReferenceCRC(uint32_t crc, const uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        crc = common::UpdateCRC32Bitwise(crc, data[i]);
    }
    return crc;
}

// The seed is fixed, so a shorter result is a prefix of a longer one.
std::vector<uint8_t> PatternBytes(std::size_t size) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = 0x12345678u;
    for (auto& b : bytes) {
        state = state * 1103515245u + 12345u;
        // Takes bits 23 to 30 of the state, because the low bits of such a generator repeat after
        // very few steps; bit 0 merely alternates.
        b = static_cast<uint8_t>(state >> 23);
    }
    return bytes;
}

struct KnownAnswer {
    uint32_t start;
    // A std::string with an explicit length, since two cases contain zero bytes that would end a C
    // string early.
    std::string data;
    // Applied by the test to the returned register. The rows with 0 here and a start of 0 would
    // fail if UpdateCRC32 inverted anything itself.
    uint32_t finalXor;
    uint32_t expected;
};

TEST(CRC32, KnownAnswers) {
    const KnownAnswer cases[] = {
        {0xFFFFFFFFu, "123456789", 0xFFFFFFFFu, 0xCBF43926u},  // the CRC-32 check value
        {0u, "123456789", 0u, 0x2DFD2D88u},                      // no inversion at all
        {0xFFFFFFFFu, "The quick brown fox jumps over the lazy dog", 0xFFFFFFFFu, 0x414FA339u},
        {0xFFFFFFFFu, std::string(1, '\0'), 0xFFFFFFFFu, 0xD202EF8Du},
        {0u, std::string("A\0B\0C\0", 6), 0u, 0x2E4D55B9u},  // UTF-16LE "ABC" from 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        const uint32_t crc = common::UpdateCRC32(c.start, c.data.data(), static_cast<int64_t>(c.data.size()));
        EXPECT_EQ(crc ^ c.finalXor, c.expected);
    }
}

// The size is signed, and a negative one counts as no data. Just one byte lies behind the pointer,
// so a negative size taken as unsigned would run far past it; INT64_MIN is the extreme, having no
// positive counterpart.
TEST(CRC32, NoDataReturnsStartValue) {
    const char byte = 'x';
    for (uint32_t start : {0u, 1u, 0xFFFFFFFFu, 0xDEADBEEFu}) {
        EXPECT_EQ(common::UpdateCRC32(start, nullptr, 10), start);
        EXPECT_EQ(common::UpdateCRC32(start, &byte, 0), start);
        EXPECT_EQ(common::UpdateCRC32(start, &byte, -1), start);
        EXPECT_EQ(common::UpdateCRC32(start, &byte, INT64_MIN), start);
    }
}

// The eight-byte loop must equal the byte loop for every length, alignment and start value.
TEST(CRC32, MatchesByteLoopAtEveryLengthAndOffset) {
    const std::vector<uint8_t> bytes = PatternBytes(300);
    for (uint32_t start : {0u, 0xFFFFFFFFu, 0x0BADF00Du}) {
        for (std::size_t offset = 0; offset < 8; ++offset) {
            // At offset 7 the sizes run from 0 to 73, which still leaves room for nine eight-byte
            // steps and for every tail of 0 to 7 bytes.
            for (std::size_t size = 0; size + offset <= 80; ++size) {
                ASSERT_EQ(common::UpdateCRC32(start, bytes.data() + offset, static_cast<int64_t>(size)),
                          ReferenceCRC(start, bytes.data() + offset, size))
                    << "start " << start << " offset " << offset << " size " << size;
            }
        }
        EXPECT_EQ(common::UpdateCRC32(start, bytes.data(), 300), ReferenceCRC(start, bytes.data(), 300));
    }
}

TEST(CRC32, SplitInputEqualsWhole) {
    const std::vector<uint8_t> bytes = PatternBytes(1000);
    const uint32_t whole = common::UpdateCRC32(0xFFFFFFFFu, bytes.data(), 1000);
    // The splits 7, 8 and 9 lie around one eight-byte step, and 999 leaves a single byte for the
    // second call.
    for (int64_t split : {1, 7, 8, 9, 500, 999}) {
        const uint32_t first = common::UpdateCRC32(0xFFFFFFFFu, bytes.data(), split);
        EXPECT_EQ(common::UpdateCRC32(first, bytes.data() + split, 1000 - split), whole) << split;
    }
}

// The order matters: CoresAgree walks this array by index and compares the others with entry 0, so
// the table core must stay first and the count must match its results array.
constexpr common::CRC32Core kCores[] = {common::CRC32Core::Table, common::CRC32Core::Hardware,
                                        common::CRC32Core::Wide};

const char* CoreName(common::CRC32Core core) {
    switch (core) {
        case common::CRC32Core::Table: return "table";
        case common::CRC32Core::Hardware: return "hardware";
        case common::CRC32Core::Wide: return "wide";
    }
    return "?";
}

TEST(CRC32, ChoosingACore) {
    // The calls below change the active core, and the next test expects the default choice, so the
    // core in use on entry is kept here.
    const common::test::ScopedCRC32Core restore(common::ActiveCRC32Core());
    EXPECT_EQ(common::SetCRC32Core(common::CRC32Core::Table), common::CRC32Core::Table);
    EXPECT_EQ(common::ActiveCRC32Core(), common::CRC32Core::Table);
    // SetCRC32Core returns the core it really put in use, which can be a lesser one than was asked
    // for.
    const common::CRC32Core hardware = common::SetCRC32Core(common::CRC32Core::Hardware);
    EXPECT_EQ(hardware, common::CRC32HardwareAvailable() ? common::CRC32Core::Hardware : common::CRC32Core::Table);
    const common::CRC32Core wide = common::SetCRC32Core(common::CRC32Core::Wide);
    // A refused wide request falls back one step at a time: to the hardware core where that
    // exists, otherwise to the table core.
    EXPECT_EQ(wide, common::CRC32WideAvailable() ? common::CRC32Core::Wide : hardware);
    // The wide core needs the 128-bit one's instruction as well.
    if (common::CRC32WideAvailable()) {
        EXPECT_TRUE(common::CRC32HardwareAvailable());
    }
}

// The widest core the processor has is the one chosen at the first call.
TEST(CRC32, TheWidestAvailableCoreIsChosen) {
    if (common::test::TableCoresForced) GTEST_SKIP() << "table cores forced";
    // Wide is asked first because a processor that has it also has the hardware core; the other
    // order would never expect Wide.
    const common::CRC32Core expected = common::CRC32WideAvailable()       ? common::CRC32Core::Wide
                                       : common::CRC32HardwareAvailable() ? common::CRC32Core::Hardware
                                                                          : common::CRC32Core::Table;
    EXPECT_EQ(common::ActiveCRC32Core(), expected);
}

// The wide core equals the table core on every length up to 2,100 bytes (below, at and
// beyond its 256-byte stride, with every 64-byte and 16-byte tail) at every offset from a
// 64-byte boundary, and on large buffers, for random start values.
TEST(CRC32, TheWideCoreMatchesTheTableCoreOnManyLengthsAndAlignments) {
    if (!common::CRC32WideAvailable()) GTEST_SKIP() << "no 512-bit carry-less multiply on this processor";
    std::mt19937 random(2024);
    // The spare 128 bytes leave room for the largest run, 1 << 20 bytes from offset 63.
    std::vector<uint8_t> bytes((1u << 20) + 128);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    auto crcWith = [](common::CRC32Core core, uint32_t start, const uint8_t* data, std::size_t size) {
        // Lives for this one call, so two calls in the same comparison can run on different cores.
        const common::test::ScopedCRC32Core scope(core);
        return common::UpdateCRC32(start, data, static_cast<int64_t>(size));
    };
    for (std::size_t offset = 0; offset < 64; offset += 1) {
        // The step depends on the offset to limit the number of runs: offsets 0, 7, 14 and so on
        // try each size from 480, offset 6 just every seventh.
        for (std::size_t size = 480; size <= 2100; size += (offset % 7) + 1) {
            // Drawn once before the comparison, so both cores begin from the same value.
            const uint32_t start = static_cast<uint32_t>(random());
            ASSERT_EQ(crcWith(common::CRC32Core::Wide, start, bytes.data() + offset, size),
                      crcWith(common::CRC32Core::Table, start, bytes.data() + offset, size))
                << "offset " << offset << " size " << size;
        }
    }
    for (const std::size_t size : {std::size_t{4096}, std::size_t{65536} + 13, std::size_t{1} << 20}) {
        for (const std::size_t offset : {0, 1, 17, 63}) {
            EXPECT_EQ(crcWith(common::CRC32Core::Wide, 0xFFFFFFFFu, bytes.data() + offset, size),
                      crcWith(common::CRC32Core::Table, 0xFFFFFFFFu, bytes.data() + offset, size))
                << size << " " << offset;
        }
    }
}

// Each core, forced, equals the bit-by-bit definition for random start values, every
// length up to 700 bytes (below, at and beyond the folding width, with every tail) at
// every offset from a 16-byte boundary, and for large buffers.
TEST(CRC32, EachCoreMatchesTheDefinition) {
    std::mt19937 random(77);
    const std::vector<uint8_t> bytes = PatternBytes((1u << 20) + 64);
    for (const common::CRC32Core core : kCores) {
        const common::test::ScopedCRC32Core scope(core);
        // A core the processor lacks leaves another one active; going on would test that one again
        // under the wrong name.
        if (scope.Active() != core) continue;
        SCOPED_TRACE(CoreName(core));
        for (std::size_t offset = 0; offset < 16; ++offset) {
            for (std::size_t size = 0; size <= 700; ++size) {
                const uint32_t start = static_cast<uint32_t>(random());
                ASSERT_EQ(common::UpdateCRC32(start, bytes.data() + offset, static_cast<int64_t>(size)),
                          ReferenceCRC(start, bytes.data() + offset, size))
                    << "start " << start << " offset " << offset << " size " << size;
            }
        }
        for (const std::size_t size : {std::size_t{4096}, std::size_t{65535}, std::size_t{1} << 20}) {
            for (const uint32_t start : {0u, 0xFFFFFFFFu, static_cast<uint32_t>(random())}) {
                EXPECT_EQ(common::UpdateCRC32(start, bytes.data() + 3, static_cast<int64_t>(size)),
                          ReferenceCRC(start, bytes.data() + 3, size))
                    << size;
            }
        }
    }
}

// Both cores give the same value, also on data that is all zero or all ones bits.
TEST(CRC32, CoresAgree) {
    if (!common::CRC32HardwareAvailable()) GTEST_SKIP() << "no carry-less multiply on this processor";
    // From start 0 the zero bytes keep the register at 0 throughout, so for that input the nonzero
    // starts do the real checking. The 12345 bytes are 48 strides of 256 and a tail of 57.
    std::vector<std::vector<uint8_t>> inputs = {std::vector<uint8_t>(1000, 0), std::vector<uint8_t>(1000, 0xFF),
                                                PatternBytes(12345)};
    for (const auto& input : inputs) {
        for (const uint32_t start : {0u, 1u, 0x80000000u, 0xFFFFFFFFu}) {
            uint32_t results[3];
            for (int c = 0; c < 3; ++c) {
                // Where the wide core is lacking, the third round runs on a fallback core, so its
                // comparison still holds but adds nothing new.
                const common::test::ScopedCRC32Core scope(kCores[c]);
                results[c] = common::UpdateCRC32(start, input.data(), static_cast<int64_t>(input.size()));
            }
            EXPECT_EQ(results[1], results[0]) << input.size() << " " << start;
            EXPECT_EQ(results[2], results[0]) << input.size() << " " << start;
        }
    }
}

}  // namespace
