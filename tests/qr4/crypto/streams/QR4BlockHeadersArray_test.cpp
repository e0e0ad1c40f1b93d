#include "qr4/crypto/streams/QR4BlockHeadersArray.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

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

// Counts that go into the 20 headers kept in the array itself, over them to the heap, back
// below them and to nothing, by SetSize and by appends: the reserved count follows the
// shared growth policy, and every header and position set before a change is kept by it
// (a model vector holds what the array must).
TEST(QR4BlockHeadersArray, HeadersKeptAcrossTheInlineLimit) {
    TQR4CompressedStreamBlockHeadersArray headers;
    std::vector<std::pair<int32_t, int64_t>> model;
    int32_t next = 1;
    const auto fill = [&] {
        for (int64_t i = 0; i < headers.ItemCount; ++i) {
            headers.Items[i].UncompressedSize = next;
            headers.Items[i].OffsetToNextHeader = -next;
            headers.Positions[i] = int64_t{next} * 1000;
            model[static_cast<size_t>(i)] = {next, int64_t{next} * 1000};
            ++next;
        }
    };
    const auto check = [&] {
        ASSERT_EQ(headers.ItemCount, static_cast<int64_t>(model.size()));
        EXPECT_GE(headers.Items.Capacity(), headers.ItemCount);
        EXPECT_EQ(headers.Items.Capacity(), headers.AllocItemCount);
        EXPECT_EQ(headers.Positions.Capacity(), headers.AllocItemCount);
        for (int64_t i = 0; i < headers.ItemCount; ++i) {
            EXPECT_EQ(headers.Items[i].UncompressedSize, model[static_cast<size_t>(i)].first) << i;
            EXPECT_EQ(headers.Items[i].OffsetToNextHeader, -model[static_cast<size_t>(i)].first) << i;
            EXPECT_EQ(headers.Positions[i], model[static_cast<size_t>(i)].second) << i;
        }
    };
    for (const int64_t size : {1, 19, 20, 21, 5, 40, 41, 100, 3, 0, 25, 2, 60}) {
        SCOPED_TRACE(size);
        if (headers.ItemCount > 0) fill();
        headers.SetSize(size);
        model.resize(static_cast<size_t>(size));
        for (int64_t i = 0; i < size; ++i)
            if (model[static_cast<size_t>(i)].first == 0) {
                // New items are undefined: set them before they are compared.
                headers.Items[i].UncompressedSize = next;
                headers.Items[i].OffsetToNextHeader = -next;
                headers.Positions[i] = int64_t{next} * 1000;
                model[static_cast<size_t>(i)] = {next, int64_t{next} * 1000};
                ++next;
            }
        check();
    }
    headers.SetSize(0);
    model.clear();
    for (int32_t i = 0; i < 45; ++i) {
        TQR4CompressedStreamBlockHeader header;
        header.UncompressedSize = next;
        header.OffsetToNextHeader = -next;
        headers.AppendItem(header, int64_t{next} * 1000);
        model.emplace_back(next, int64_t{next} * 1000);
        ++next;
        check();
    }
    EXPECT_EQ(headers.FindPosition(int64_t{model[30].second}), 30);
}

}  // namespace
}  // namespace qr4
