/*
 * Holds the CRC-16 routine and the general table builder to fixed answers. UpdateCRC16 is called
 * directly, while BuildCRCTable is tried in two stages: first single entries of several tables,
 * then whole checksums over nine digits, which also use entries the first stage does not look at.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "common/CRC16.h"
#include "common/CRCTable.h"
#include "tests/common/CipherTestBytes.h"

namespace common::test {
namespace {

TEST(CRC16, CheckValueAndContinuation) {
  const Bytes digits = Text("123456789");
  EXPECT_EQ(UpdateCRC16(0, digits.data(), digits.size()), 0xBB3D);
  // Continuing over two chunks gives the same value.
  const std::uint16_t half = UpdateCRC16(0, digits.data(), 4);
  EXPECT_EQ(UpdateCRC16(half, digits.data() + 4, 5), 0xBB3D);
}

TEST(CRC16, NothingToDoReturnsTheStartValue) {
  const Bytes digits = Text("123456789");
  EXPECT_EQ(UpdateCRC16(0x1234, digits.data(), 0), 0x1234);
  // A null pointer counts as no data even with length 9, so no byte may be read.
  EXPECT_EQ(UpdateCRC16(0x1234, nullptr, 9), 0x1234);
}

TEST(CRC16, TableIsTheReflectedA001Table) {
  EXPECT_EQ(CRC16Table()[0], 0u);
  EXPECT_EQ(CRC16Table()[1], 0xC0C1u);
  // Index 0x80 has one bit, which seven right shifts bring to bit 0; the eighth shifts it out and
  // leaves just 0xA001, which is 0x8005 with its bits reversed.
  EXPECT_EQ(CRC16Table()[128], 0xA001u);
  EXPECT_EQ(CRC16Table()[255], 0x4040u);
}

struct TableCase {
  const char* name;
  std::uint32_t polynomial;
  std::uint32_t bits;
  bool reflected;
  std::uint32_t entry1;
  std::uint32_t entry255;
};

// Polynomials are written unreflected, also in the reflected rows. In the normal rows entry 1 is
// the polynomial itself.
const TableCase kTables[] = {
    {"Crc32Reflected", 0x04C11DB7, 32, true, 0x77073096, 0x2D02EF8D},
    {"Crc16Reflected8005", 0x8005, 16, true, 0xC0C1, 0x4040},
    {"Crc16Normal1021", 0x1021, 16, false, 0x1021, 0x1EF0},
    {"Crc32Normal", 0x04C11DB7, 32, false, 0x04C11DB7, 0xB1F740B4},
};

class CRCTableBuild : public testing::TestWithParam<TableCase> {};

TEST_P(CRCTableBuild, Entries) {
  const TableCase& c = GetParam();
  CRCTable table{};
  ASSERT_TRUE(BuildCRCTable(table, c.polynomial, c.bits, c.reflected));
  EXPECT_EQ(table[0], 0u);
  EXPECT_EQ(table[1], c.entry1);
  EXPECT_EQ(table[255], c.entry255);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CRCTableBuild, testing::ValuesIn(kTables),
                         [](const testing::TestParamInfo<TableCase>& info) { return info.param.name; });

TEST(CRCTableBuild, RefusesWidthsOutsideEightToThirtyTwoAndLeavesTheTable) {
  CRCTable table{};
  // The marker shows any write by a refused call; 7 and 33 lie just outside the range.
  table.fill(0xDEADBEEF);
  EXPECT_FALSE(BuildCRCTable(table, 0x07, 7, true));
  EXPECT_FALSE(BuildCRCTable(table, 0x07, 33, false));
  EXPECT_TRUE(std::all_of(table.begin(), table.end(), [](std::uint32_t v) { return v == 0xDEADBEEF; }));
}

// Full check values through tables from the builder, reflected and not.
struct CheckCase {
  const char* name;
  std::uint32_t polynomial;
  std::uint32_t bits;
  std::uint32_t initial;
  std::uint32_t finalXor;
  bool reflected;
  std::uint32_t check;  // over "123456789"
};

std::uint32_t Compute(const CheckCase& c, const Bytes& data) {
  CRCTable table{};
  BuildCRCTable(table, c.polynomial, c.bits, c.reflected);
  // Width 32 is handled apart because shifting a 32-bit 1 by 32 is undefined; 24 gives 0xFFFFFF.
  const std::uint32_t mask = c.bits == 32 ? 0xFFFFFFFFu : (1u << c.bits) - 1;
  std::uint32_t crc = c.initial;
  for (std::uint8_t b : data) {
    // Reflected registers take the index from the low byte, normal ones from the top byte of their
    // width: Crc24 starts at 0xB704CE, so the digit '1' (0x31) picks entry 0xB7 ^ 0x31 = 0x86. The
    // mask drops bits shifted beyond the width.
    if (c.reflected)
      crc = (crc >> 8) ^ table[(crc ^ b) & 0xFF];
    else
      crc = ((crc << 8) ^ table[((crc >> (c.bits - 8)) ^ b) & 0xFF]) & mask;
  }
  return (crc ^ c.finalXor) & mask;
}

const CheckCase kChecks[] = {
    {"Crc32", 0x04C11DB7, 32, 0xFFFFFFFF, 0xFFFFFFFF, true, 0xCBF43926},
    {"Crc16Arc", 0x8005, 16, 0, 0, true, 0xBB3D},
    {"Crc16CcittFalse", 0x1021, 16, 0xFFFF, 0, false, 0x29B1},
    {"Crc16AugCcitt", 0x1021, 16, 0x1D0F, 0, false, 0xE5CC},
    {"Crc24", 0x864CFB, 24, 0xB704CE, 0, false, 0x21CF02},
};

class CRCCheckValues : public testing::TestWithParam<CheckCase> {};

TEST_P(CRCCheckValues, OverTheDigits) {
  EXPECT_EQ(Compute(GetParam(), Text("123456789")), GetParam().check);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, CRCCheckValues, testing::ValuesIn(kChecks),
                         [](const testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

}  // namespace
}  // namespace common::test
