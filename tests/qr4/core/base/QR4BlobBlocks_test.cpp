// The table of live BLOB value blocks: handles, stale handles and the release.

#include <gtest/gtest.h>

#include "qr4/core/base/QR4BlobBlocks.h"
#include "qr4/foundation/QR4Memory.h"

namespace qr4::core_test {
namespace {

uint8_t* NewBlock(uint8_t Fill) {
    auto* block = static_cast<uint8_t*>(MemoryManager->GetMem(16));
    std::fill(block, block + 16, Fill);
    return block;
}

TEST(QR4BlobBlocks, HandlesFindTheirBlockUntilRemoved) {
    const int64_t before = TQR4BlobBlocks::Count();
    uint8_t* a = NewBlock(1);
    const uint32_t handle = TQR4BlobBlocks::Add(a);
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(TQR4BlobBlocks::Find(handle), a);
    EXPECT_EQ(TQR4BlobBlocks::Find(0), nullptr);
    EXPECT_EQ(TQR4BlobBlocks::Count(), before + 1);
    TQR4BlobBlocks::Remove(handle);
    EXPECT_EQ(TQR4BlobBlocks::Find(handle), nullptr);
    // The slot is reused, but the stale handle never reaches the new block.
    uint8_t* b = NewBlock(2);
    const uint32_t next = TQR4BlobBlocks::Add(b);
    EXPECT_NE(next, handle);
    EXPECT_EQ(TQR4BlobBlocks::Find(handle), nullptr);
    TQR4BlobBlocks::Remove(handle);  // ignored
    EXPECT_EQ(TQR4BlobBlocks::Find(next), b);
    TQR4BlobBlocks::Remove(next);
    EXPECT_EQ(TQR4BlobBlocks::Count(), before);
}

TEST(QR4BlobBlocks, SlotHandleBytes) {
    uint8_t slot[8] = {9, 9, 9, 9, 9, 9, 0x0F, 0x0F};
    WriteBlobSlotHandle(slot, 0x04030201u);
    const uint8_t expected[8] = {1, 2, 3, 4, 0, 0, 0x0F, 0x0F};
    EXPECT_TRUE(std::equal(slot, slot + 8, expected));
    EXPECT_EQ(ReadBlobSlotHandle(slot), 0x04030201u);
}

}  // namespace
}  // namespace qr4::core_test
