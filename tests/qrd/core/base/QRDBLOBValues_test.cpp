// The table of live BLOB value blocks and the BLOB slot of a record buffer.

#include "qrd/core/base/QRDBLOBValues.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "qrd/foundation/QRDMemory.h"
#include "tests/qrd/core/base/CoreTestSupport.h"

namespace qrd {
namespace {

// Checks the table that turns 32-bit handles into memory blocks, and the eight-byte record slot
// that holds a handle together with a marker. Blocks come from MemoryManager and are handed to
// Add. The tests free nothing themselves, so equal memory totals before and after show that Remove
// releases the block. The table is static and shared between tests, and the thread test expects it
// to end empty, so tests have to remove what they add.
TEST(BLOBValueTable, HandlesFindTheirBlocksUntilRemoved) {
    core_test::EngineMemory memory;
    const int64_t before = memory.Total();
    void* block = MemoryManager().GetMem(32);
    const uint32_t handle = TQRDBLOBValueTable::Add(block);
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(TQRDBLOBValueTable::Find(handle), block);
    EXPECT_EQ(TQRDBLOBValueTable::Find(0), nullptr);
    EXPECT_EQ(TQRDBLOBValueTable::Add(nullptr), 0u);
    EXPECT_TRUE(TQRDBLOBValueTable::Remove(handle));
    const uint32_t next = TQRDBLOBValueTable::Add(MemoryManager().GetMem(16));
    EXPECT_NE(next, handle);
    EXPECT_EQ(TQRDBLOBValueTable::Find(handle), nullptr) << "a stale handle never reaches the new block";
    EXPECT_FALSE(TQRDBLOBValueTable::Remove(handle));
    EXPECT_FALSE(TQRDBLOBValueTable::Remove(0xFFFFFFF0u));
    EXPECT_TRUE(TQRDBLOBValueTable::Remove(next));
    EXPECT_EQ(memory.Total(), before);
}

TEST(BLOBValueTable, SlotLayout) {
    core_test::EngineMemory memory;
    TQRDFieldDefs fields;
    fields.AddCreated()->SetFieldDefDataType(aftInteger, 0);
    fields.AddCreated()->SetFieldDefDataType(aftString, 10);
    fields.AddCreated()->SetFieldDefDataType(aftBlob, 0);
    fields.RecalcFieldOffsets();
    const TQRDFieldDef& blob = *fields.FieldDef(2);
    // The byte indexes below are written out for a slot at 16: handle in 16 to 19, zeros in 20 and
    // 21, marker in 22 and 23.
    ASSERT_EQ(blob.MemoryOffset, 16);
    // The 0xEE filling shows which bytes were written: 20 and 21 must become 0, while 15 must stay
    // 0xEE.
    std::vector<uint8_t> record(24, 0xEE);
    const uint32_t handle = TQRDBLOBValueTable::Add(MemoryManager().GetMem(8));
    WriteBLOBSlotHandle(record.data(), blob, handle);
    WriteBLOBSlotMarker(record.data(), blob, QRDBLOBMarkerModified);
    // The handle is stored low byte first: 0x01020304 would put 04 at 16 and 01 at 19.
    EXPECT_EQ(record[16], handle & 0xFF);
    EXPECT_EQ(record[19], handle >> 24);
    EXPECT_EQ(record[20], 0);
    EXPECT_EQ(record[21], 0);
    EXPECT_EQ(record[22], 0x0F);
    EXPECT_EQ(record[23], 0x0F);
    EXPECT_EQ(record[15], 0xEE) << "the field before is untouched";
    EXPECT_EQ(ReadBLOBSlotHandle(record.data(), blob), handle);
    EXPECT_EQ(ReadBLOBSlotMarker(record.data(), blob), QRDBLOBMarkerModified);
    WriteBLOBSlotMarker(record.data(), blob, QRDBLOBMarkerNotModified);
    EXPECT_EQ(record[22], 0xF0);
    EXPECT_EQ(ReadBLOBSlotHandle(record.data(), blob), handle) << "the marker leaves the handle";
    EXPECT_TRUE(TQRDBLOBValueTable::Remove(handle));
}

TEST(BLOBValueTable, FourThreadsAddAndRemove) {
    core_test::EngineMemory memory;
    const int64_t before = memory.Total();
    std::mutex liveLock;
    std::set<uint32_t> live;
    std::atomic<int> duplicates{0};
    auto work = [&] {
        std::vector<uint32_t> mine;
        for (int i = 0; i < 100000; ++i) {
            // Add runs outside liveLock, so the four threads meet inside the table and its own
            // locking is what gets tested.
            const uint32_t handle = TQRDBLOBValueTable::Add(MemoryManager().GetMem(8));
            {
                std::lock_guard guard(liveLock);
                if (!live.insert(handle).second) ++duplicates;
            }
            mine.push_back(handle);
            if (mine.size() >= 16) {
                for (uint32_t h : mine) {
                    {
                        std::lock_guard guard(liveLock);
                        // The handle leaves the set before Remove. In the other order another
                        // thread could be given the freed handle while it was still listed, and a
                        // false duplicate would be counted.
                        live.erase(h);
                    }
                    TQRDBLOBValueTable::Remove(h);
                }
                mine.clear();
            }
        }
        // Removes a last batch of fewer than 16. With 100,000 rounds, exactly 6,250 full batches,
        // nothing is left here.
        for (uint32_t h : mine) {
            {
                std::lock_guard guard(liveLock);
                live.erase(h);
            }
            TQRDBLOBValueTable::Remove(h);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(work);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(duplicates.load(), 0);
    EXPECT_EQ(TQRDBLOBValueTable::Count(), 0);
    EXPECT_EQ(memory.Total(), before);
}

}  // namespace
}  // namespace qrd
