// The stored layout of the block header of compressed chains.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "qrd/crypto/streams/QRDBlobHeader.h"

namespace {

using qrd::TQRDCompressedStreamBlockHeader;
using Bytes = std::vector<uint8_t>;

// Writing and reading are checked against literal bytes as well as each other, because a round
// trip alone would pass if both used the same wrong order. The fields lie at offsets 0, 4, 8 and
// 12, the last one eight bytes wide.
TEST(BlockHeaderTest, TwentyByteLittleEndianLayout) {
    const TQRDCompressedStreamBlockHeader header{0x01020304, 0x05060708, 0xA1B2C3D4u, 0x0102030405060708LL};
    uint8_t bytes[qrd::QRDBlockHeaderSize] = {};
    qrd::WriteBlockHeader(header, bytes);
    const Bytes expected = {0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05, 0xD4, 0xC3,
                            0xB2, 0xA1, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(Bytes(bytes, bytes + 20), expected);
    const TQRDCompressedStreamBlockHeader back = qrd::ReadBlockHeader(bytes);
    EXPECT_EQ(back.CompressedSize, header.CompressedSize);
    EXPECT_EQ(back.UncompressedSize, header.UncompressedSize);
    EXPECT_EQ(back.Crc32, header.Crc32);
    EXPECT_EQ(back.OffsetToNextHeader, header.OffsetToNextHeader);

    // The sizes and the offset are signed: FF FF FF FF reads as -1, 00 00 00 80 as the smallest
    // 32-bit value, and FE followed by seven FF as -2.
    const uint8_t negative[20] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x80, 0, 0, 0, 0,
                                  0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const TQRDCompressedStreamBlockHeader signedValues = qrd::ReadBlockHeader(negative);
    EXPECT_EQ(signedValues.CompressedSize, -1);
    EXPECT_EQ(signedValues.UncompressedSize, INT32_MIN);
    EXPECT_EQ(signedValues.OffsetToNextHeader, -2);
}

}  // namespace
