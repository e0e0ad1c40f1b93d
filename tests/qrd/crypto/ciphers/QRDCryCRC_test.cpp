/*
 * Checks the CRC functions and the table definitions against known values and then against each
 * other. The three Calc functions run straight over a nine-digit text, whole or in two parts.
 * Definitions filled by InitCRCKind are compared field by field, and RunDefinition turns them into
 * a CRC without using the Calc functions. The last test joins the two sides: the table built for
 * kind 8 must predict what CalcCRC32 returns for every single byte. Each test fills its own
 * definition record, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "qrd/crypto/ciphers/QRDCryCRC.h"
#include "qrd/crypto/ciphers/QRDCryUtil3.h"

namespace qrd {
namespace {

const std::string Check = "123456789";
const int CheckSize = static_cast<int>(Check.size());

// Runs a definition over bytes the way a table CRC of either form does.
uint32_t RunDefinition(const TCRCDef& def, const std::string& data) {
    // Starts from InitVector and keeps the running value in a local variable, so the definition
    // can be used again.
    uint32_t crc = def.InitVector;
    for (unsigned char b : data) {
        // The inverse form shifts right and picks the entry by the low byte; the other shifts left
        // and picks it by the top byte of the register. With 24 bits Shift is 16, so bits 16 to 23
        // select the entry, and the mask drops what moves past bit 23.
        if (def.Inverse)
            crc = (crc >> 8) ^ def.Table[(crc ^ b) & 0xFF];
        else
            crc = ((crc << 8) ^ def.Table[((crc >> def.Shift) ^ b) & 0xFF]) & def.Mask;
    }
    // Kinds 8 and 9 differ just here: 0x340BC6D9 xor 0xFFFFFFFF is 0xCBF43926.
    return (crc ^ def.FinalVector) & def.Mask;
}

TEST(CryCRC, CheckValues) {
    EXPECT_EQ(CalcCRC32(0, Check.data(), CheckSize), 0xCBF43926u);
    EXPECT_EQ(CalcCRC16(0, Check.data(), CheckSize), 0xBB3Du);
    EXPECT_EQ(CalcCRC32NoInversion(0, Check.data(), CheckSize), 0x2DFD2D88u);
    // Continuing from a previous result gives the CRC of the whole.
    EXPECT_EQ(CalcCRC32(CalcCRC32(0, Check.data(), 4), Check.data() + 4, CheckSize - 4), 0xCBF43926u);
    EXPECT_EQ(CalcCRC16(CalcCRC16(0, Check.data(), 4), Check.data() + 4, CheckSize - 4), 0xBB3Du);
}

TEST(CryCRC, NothingToDoReturnsTheStartValue) {
    const struct {
        const char* Data;
        int Size;
    } cases[] = {{"abc", 0}, {"abc", -1}, {nullptr, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(CalcCRC32(0x12345678, c.Data, c.Size), 0x12345678u);
        EXPECT_EQ(CalcCRC16(0x1234, c.Data, c.Size), 0x1234u);
        EXPECT_EQ(CalcCRC32NoInversion(0x12345678, c.Data, c.Size), 0x12345678u);
    }
    // A null pointer returns the start value even when the size is positive.
    EXPECT_EQ(CalcCRC16(0x1234, nullptr, 5), 0x1234u);
    EXPECT_EQ(CalcCRC32NoInversion(0x12345678, nullptr, 5), 0x12345678u);
}

TEST(CryCRC, KindTableEntries) {
    const struct {
        int Kind;
        uint32_t Entry1;
        uint32_t Entry255;
    } cases[] = {
        {8, 0x77073096, 0x2D02EF8D},
        {3, 0xC0C1, 0x4040},
        {4, 0x1021, 0x1EF0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Kind);
        TCRCDef def;
        ASSERT_TRUE(InitCRCKind(def, c.Kind));
        EXPECT_EQ(def.Table[0], 0u);
        // In the form that shifts left, entry 1 is the polynomial itself: seven shifts bring the
        // bit to the top and the eighth xors the polynomial in, hence 0x1021 for kind 4.
        EXPECT_EQ(def.Table[1], c.Entry1);
        EXPECT_EQ(def.Table[255], c.Entry255);
    }
}

TEST(CryCRC, KindParameters) {
    const struct {
        int Kind;
        uint32_t Polynomial, Bits, Init, Final;
        bool Inverse;
    } cases[] = {
        {0, 0xD1, 8, 0, 0, true},
        {1, 0x233, 10, 0, 0, true},
        {2, 0x80F, 12, 0, 0, true},
        {3, 0x8005, 16, 0, 0, true},
        {4, 0x1021, 16, 0x1D0F, 0, false},
        {5, 0x8408, 16, 0, 0, true},
        {6, 0x864CFB, 24, 0xB704CE, 0, false},
        {7, 0x9DB11213, 32, 0xFFFFFFFF, 0xFFFFFFFF, true},
        {8, 0x04C11DB7, 32, 0xFFFFFFFF, 0xFFFFFFFF, true},
        {9, 0x04C11DB7, 32, 0xFFFFFFFF, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Kind);
        TCRCDef def;
        ASSERT_TRUE(InitCRCKind(def, c.Kind));
        EXPECT_EQ(def.Polynomial, c.Polynomial);
        EXPECT_EQ(def.Bits, c.Bits);
        EXPECT_EQ(def.InitVector, c.Init);
        // The running value of a new definition equals its start vector.
        EXPECT_EQ(def.CRC, c.Init);
        EXPECT_EQ(def.FinalVector, c.Final);
        EXPECT_EQ(def.Inverse, c.Inverse);
        EXPECT_EQ(def.Shift, c.Bits - 8);
        // Shifting a 32-bit 1 by 32 is undefined in C++, so the full width has its own case. Ten
        // bits give 0x3FF.
        EXPECT_EQ(def.Mask, c.Bits == 32 ? 0xFFFFFFFFu : (1u << c.Bits) - 1);
        for (uint32_t entry : def.Table) EXPECT_EQ(entry & ~def.Mask, 0u);
    }
}

// Catalogued check values of the kinds that match well-known CRCs.
TEST(CryCRC, KindCheckValues) {
    const struct {
        int Kind;
        uint32_t Check;
    } cases[] = {
        {3, 0xBB3D},      // CRC-16/ARC
        {4, 0xE5CC},      // CRC-16 0x1021 from 0x1D0F
        {6, 0x21CF02},    // CRC-24 0x864CFB from 0xB704CE
        {8, 0xCBF43926},  // CRC-32
        {9, 0x340BC6D9},  // CRC-32 without the final inversion
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Kind);
        TCRCDef def;
        ASSERT_TRUE(InitCRCKind(def, c.Kind));
        EXPECT_EQ(RunDefinition(def, Check), c.Check);
    }
}

TEST(CryCRC, RefusedDefinitionsLeaveTheRecordUntouched) {
    // The record is filled first, since a refused call that wrote some of the fields would go
    // unnoticed in an empty one.
    TCRCDef filled;
    ASSERT_TRUE(InitCRCKind(filled, 6));
    // Widths 0, 7 and 33 are refused, as are the kinds just outside 0 to 9.
    const struct {
        const char* Name;
        bool (*Build)(TCRCDef&);
    } cases[] = {
        {"7 bits", [](TCRCDef& d) { return BuildCRCTable(d, 0x07, 7, 0, 0, true); }},
        {"0 bits", [](TCRCDef& d) { return BuildCRCTable(d, 0x07, 0, 0, 0, false); }},
        {"33 bits", [](TCRCDef& d) { return BuildCRCTable(d, 0x07, 33, 0, 0, false); }},
        {"kind -1", [](TCRCDef& d) { return InitCRCKind(d, -1); }},
        {"kind 10", [](TCRCDef& d) { return InitCRCKind(d, 10); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TCRCDef def = filled;
        EXPECT_FALSE(c.Build(def));
        EXPECT_EQ(def.Table, filled.Table);
        EXPECT_EQ(def.CRC, filled.CRC);
        EXPECT_EQ(def.Inverse, filled.Inverse);
        EXPECT_EQ(def.Shift, filled.Shift);
        EXPECT_EQ(def.InitVector, filled.InitVector);
        EXPECT_EQ(def.FinalVector, filled.FinalVector);
        EXPECT_EQ(def.Mask, filled.Mask);
        EXPECT_EQ(def.Bits, filled.Bits);
        EXPECT_EQ(def.Polynomial, filled.Polynomial);
    }
}

TEST(CryCRC, DefaultTableIsKindEight) {
    TCRCDef def;
    ASSERT_TRUE(InitCRCKind(def, 8));
    for (int b = 0; b < 256; ++b) {
        // Start 0 is inverted to 0xFFFFFFFF before the byte enters. For byte 0x00 the index is
        // 0xFF and the entry 0x2D02EF8D; xored with 0x00FFFFFF it gives 0x2DFD1072, and the final
        // inversion 0xD202EF8D.
        const unsigned char byte = static_cast<unsigned char>(b);
        // One byte from start 0: not (table[0xFF xor b] xor 0x00FFFFFF).
        EXPECT_EQ(CalcCRC32(0, &byte, 1), ~(0x00FFFFFFu ^ def.Table[0xFF ^ b])) << b;
    }
}

}  // namespace
}  // namespace qrd
