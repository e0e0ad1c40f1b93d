// The block-header index of compressed chains.

#include <gtest/gtest.h>

#include <cstdint>

#include "qrd/crypto/streams/QRDBlobHeader.h"
#include "qrd/crypto/streams/QRDBlockHeadersArray.h"

namespace {

using qrd::TQRDCompressedStreamBlockHeader;
using qrd::TQRDCompressedStreamBlockHeadersArray;

// The lookup returns the number of the last block whose start is not above the given position. The
// three starts 0, 100 and 250 are appended in rising order.
TEST(BlockHeadersArrayTest, FindPosition) {
    TQRDCompressedStreamBlockHeadersArray headers;
    // An index without items also answers 0, the number of the first block, so a 0 alone does not
    // prove that a block exists.
    EXPECT_EQ(headers.FindPosition(0), 0);
    EXPECT_EQ(headers.FindPosition(500), 0);
    const int64_t starts[] = {0, 100, 250};
    for (int64_t start : starts) {
        TQRDCompressedStreamBlockHeader header;
        // The size is start + 1, so Items[1] must hold 101 if headers keep the order of appending.
        header.UncompressedSize = static_cast<int32_t>(start + 1);
        headers.AppendItem(header, start);
    }
    ASSERT_EQ(headers.ItemCount, 3);
    EXPECT_EQ(headers.Items[1].UncompressedSize, 101);
    struct Row {
        int64_t Pos;
        int32_t Block;
    };
    // Each start is checked from both sides: 99 is still block 0, 100 is block 1. A position past
    // the last start stays in block 2, and a negative one falls to block 0.
    const Row rows[] = {{0, 0}, {99, 0}, {100, 1}, {249, 1}, {250, 2}, {10000, 2}, {-5, 0}};
    for (const Row& row : rows) EXPECT_EQ(headers.FindPosition(row.Pos), row.Block) << row.Pos;
}

TEST(BlockHeadersArrayTest, GrowthPolicyKeepsBothArraysTogether) {
    TQRDCompressedStreamBlockHeadersArray headers;
    headers.AppendItem({}, 0);
    EXPECT_EQ(headers.AllocItemCount, 20);
    // The 21st item no longer fits the first 20 slots, and the capacity goes to 60. Item i starts
    // at i * 10, so position 205 lies in item 20, which starts at 200.
    for (int i = 1; i < 21; ++i) headers.AppendItem({}, i * 10);
    EXPECT_EQ(headers.AllocItemCount, 60);
    EXPECT_EQ(headers.Items.size(), 60u);
    EXPECT_EQ(headers.Positions.size(), 60u);
    EXPECT_EQ(headers.FindPosition(205), 20);
    headers.SetSize(5);  // 55 spare > 10: cut to 5
    EXPECT_EQ(headers.AllocItemCount, 5);
    EXPECT_EQ(headers.DeAllocBy, 20);
    // Items 0 to 4 survive the cut, with starts 0 to 40, so a far position now ends in item 4.
    EXPECT_EQ(headers.FindPosition(1000), 4);
    headers.SetSize(0);
    EXPECT_EQ(headers.ItemCount, 0);
    EXPECT_TRUE(headers.Positions.empty());
}

}  // namespace
