#include "qr4/crypto/streams/QR4BlockHeadersArray.h"

#include <gtest/gtest.h>

namespace qr4 {
namespace {

TEST(QR4BlockHeadersArray, FindPosition) {
    TQR4CompressedStreamBlockHeadersArray headers;
    EXPECT_EQ(headers.FindPosition(50), 0);
    for (int64_t start : {0, 100, 200}) {
        TQR4CompressedStreamBlockHeader header;
        header.UncompressedSize = 100;
        headers.AppendItem(header, start);
    }
    EXPECT_EQ(headers.AllocItemCount, 20);
    struct Case {
        int64_t Pos;
        int32_t Index;
    };
    const Case cases[] = {{-1, 0}, {0, 0}, {99, 0}, {100, 1}, {150, 1}, {200, 2}, {5000, 2}};
    for (const Case& c : cases) EXPECT_EQ(headers.FindPosition(c.Pos), c.Index) << c.Pos;
    EXPECT_EQ(headers.Items[2].UncompressedSize, 100);
    headers.SetSize(0);
    EXPECT_EQ(headers.ItemCount, 0);
    EXPECT_EQ(headers.AllocItemCount, 0);
}

}  // namespace
}  // namespace qr4
