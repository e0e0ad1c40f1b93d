// The in-memory record store: slot growth, deletes and navigation, record numbers and
// the store's stream section.

#include "qr4/storage/tables/QR4MemoryRecordManager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/os/Stream.h"
#include "qr4/foundation/QR4Memory.h"
#include "tests/qr4/core/base/CoreTestSupport.h"

namespace {

using qr4::TQR4MemoryRecordManager;
using qr4::TQR4NavigationInfo;
using qr4::TQR4RecordID;
using qr4::core_test::ErrorOf;
using qr4::core_test::WithCode;
using Bytes = std::vector<uint8_t>;

// Drives the store through small helpers: Fill adds numbered records and deletes chosen slots,
// WalkForward lists what navigation reaches, and Saved captures the stream section. Because Fill
// puts record n in slot n, the number inside a record tells which slot it should come from, and
// WalkForward checks that on the way. The stream section carries the slot layout but not the
// records, so a load takes two steps: LoadFromStream first, then one AddLoadedRecord call per
// record in slot order.
constexpr int32_t RecordSize = 8;

// A record whose first four bytes hold its number.
Bytes Record(int32_t n) {
    Bytes bytes(RecordSize, 0);
    // Copies the number in the host's byte order, as NumberIn reads it back; the other four bytes
    // stay zero.
    std::memcpy(bytes.data(), &n, 4);
    return bytes;
}

int32_t NumberIn(const uint8_t* record) {
    int32_t n = 0;
    std::memcpy(&n, record, 4);
    return n;
}

// Adds records numbered 0 .. count - 1, then deletes the slots given.
void Fill(TQR4MemoryRecordManager& store, int32_t count, const std::vector<int32_t>& deleted = {}) {
    // The store must be empty at the start, since record n is expected in slot n. A failed ASSERT
    // leaves this helper but not the test that called it.
    for (int32_t n = 0; n < count; ++n) {
        Bytes record = Record(n);
        TQR4RecordID id;
        ASSERT_TRUE(store.AddRecord(record.data(), id, -1));
        ASSERT_EQ(id.PageNo, n);
    }
    for (int32_t slot : deleted) {
        // DeleteRecord can write to the id it is given, so it gets a local copy and the caller's
        // list stays as it was.
        TQR4RecordID id{slot, 0};
        ASSERT_TRUE(store.DeleteRecord(id, -1));
    }
}

// The slots, in order, that next-navigation from the first position visits.
std::vector<int32_t> WalkForward(TQR4MemoryRecordManager& store) {
    std::vector<int32_t> slots;
    Bytes buffer(RecordSize);
    TQR4NavigationInfo info;
    info.RecordBuffer = buffer.data();
    info.FirstPosition = true;
    info.GetRecordMode = qr4::grmNext;
    // The loop does not change info itself: it relies on GetRecordBuffer to move past the first
    // position and to carry RecordID on from call to call.
    for (;;) {
        store.GetRecordBuffer(info);
        if (info.GetRecordResult != qr4::grrOK) break;
        // Holds only for stores whose records carry their own slot number, as Fill and RoundTrip
        // make them.
        EXPECT_EQ(NumberIn(buffer.data()), info.RecordID.PageNo);
        slots.push_back(info.RecordID.PageNo);
    }
    return slots;
}

Bytes Saved(TQR4MemoryRecordManager& store) {
    platform::TMemoryStream stream;
    store.SaveToStream(stream);
    // The bytes are copied out because the stream and its memory end with this function.
    return Bytes(stream.Memory(), stream.Memory() + stream.Size());
}

TEST(QR4MemoryRecordManager, CreateRefusesRecordSizeZero) {
    EXPECT_EQ(ErrorOf([] { TQR4MemoryRecordManager store(nullptr, 0, 10); }).Message,
              WithCode("Invalid record size = 0", 10011));
}

TEST(QR4MemoryRecordManager, SlotsGrowByTheFirstAllocationThenByTheMemoryStep) {
    TQR4MemoryRecordManager store(nullptr, 100, 1000);
    Bytes record(100, 7);
    TQR4RecordID id;
    ASSERT_TRUE(store.AddRecord(record.data(), id, -1));
    EXPECT_EQ(id, (TQR4RecordID{0, 0}));
    EXPECT_EQ(store.AllocatedRecordCount(), 1000);
    // Records 2 to 1001 go in here. The first 999 of them fill the 1000 slots already allocated,
    // and the last one needs slot 1000 and so forces one growth step.
    for (int32_t n = 1; n < 1001; ++n) ASSERT_TRUE(store.AddRecord(record.data(), id, -1));
    EXPECT_EQ(id.PageNo, 1000);
    // One step of 10,240 bytes: 102 slots of 100 bytes.
    EXPECT_EQ(store.AllocatedRecordCount(), 1102);
    EXPECT_EQ(store.GetRecordCount(), 1001);
}

TEST(QR4MemoryRecordManager, WithoutFirstAllocationEachRecordAddsOneSlot) {
    TQR4MemoryRecordManager store(nullptr, RecordSize, 0);
    for (int32_t n = 0; n < 20; ++n) {
        Bytes record = Record(n);
        TQR4RecordID id;
        ASSERT_TRUE(store.AddRecord(record.data(), id, -1));
        EXPECT_EQ(store.AllocatedRecordCount(), n + 1);
    }
}

TEST(QR4MemoryRecordManager, RecordNumbersSkipDeletedSlots) {
    TQR4MemoryRecordManager store(nullptr, RecordSize, 1000);
    Fill(store, 10, {2, 5});
    // The two conversions count differently. GetRecordIDByRecNo takes a number from 0, so 2 is the
    // third live record, in slot 3. GetRecNoByRecordID answers from 1, so slot 6, the fifth live
    // record, gives 5.
    EXPECT_EQ(store.GetRecordIDByRecNo(2), 3);
    EXPECT_EQ(store.GetRecNoByRecordID(6), 5);
    // Eight records are live, numbered 0 to 7, so 8 is one too many. Slot 1000 below is likewise
    // just past the 1000 allocated slots.
    EXPECT_EQ(store.GetRecordIDByRecNo(8), -1);
    EXPECT_EQ(store.GetRecordIDByRecNo(-1), -1);
    EXPECT_EQ(store.GetRecNoByRecordID(1000), -1);
    // Every record number and slot convert both ways.
    const std::vector<int32_t> live = {0, 1, 3, 4, 6, 7, 8, 9};
    for (size_t n = 0; n < live.size(); ++n) {
        EXPECT_EQ(store.GetRecordIDByRecNo(static_cast<int64_t>(n)), live[n]);
        EXPECT_EQ(store.GetRecNoByRecordID(live[n]), static_cast<int64_t>(n) + 1);
    }
    EXPECT_EQ(WalkForward(store), live);
    // Slots allocated beyond the last record hold none.
    TQR4RecordID beyond{10, 0};
    EXPECT_FALSE(store.IsRecordExists(beyond, -1));
    // An allocated slot past the last record is not an error here: it gives the count of live
    // records before it, which is 8, while slot 1000 gives -1.
    EXPECT_EQ(store.GetRecNoByRecordID(500), 8);
    TQR4RecordID deleted{5, 0};
    EXPECT_FALSE(store.IsRecordExists(deleted, -1));
    TQR4RecordID kept{9, 0};
    EXPECT_TRUE(store.IsRecordExists(kept, -1));
}

TEST(QR4MemoryRecordManager, RecordNumbersWithoutDeletesAreSlotsPlusOne) {
    TQR4MemoryRecordManager store(nullptr, RecordSize, 0);
    Fill(store, 100);
    EXPECT_TRUE(store.NoRecordsDeleted());
    EXPECT_EQ(store.GetRecordIDByRecNo(42), 42);
    EXPECT_EQ(store.GetRecNoByRecordID(42), 43);
    EXPECT_EQ(store.GetApproximateRecNo({0, 0}, -1), 1);
    // The approximate number is not the exact one: slot 99 gives 99 here, where slot plus one
    // would be 100. A slot past the last record gives -1.
    EXPECT_EQ(store.GetApproximateRecNo({99, 0}, -1), 99);
    EXPECT_EQ(store.GetApproximateRecNo({100, 0}, -1), -1);
}

TEST(QR4MemoryRecordManager, DeletingTheFirstOrLastMovesTheEnds) {
    TQR4MemoryRecordManager store(nullptr, RecordSize, 1000);
    Fill(store, 6);
    TQR4RecordID first{0, 0};
    ASSERT_TRUE(store.DeleteRecord(first, -1));
    EXPECT_EQ(store.FirstRecordID(), 1);
    EXPECT_EQ(WalkForward(store).front(), 1);
    TQR4RecordID fourth{4, 0};
    // Slot 4 lies inside the live range, so this delete leaves the ends alone. It matters for the
    // next one: when slot 5 goes, the new end must skip the gap at 4 and land on 3.
    ASSERT_TRUE(store.DeleteRecord(fourth, -1));
    TQR4RecordID last{5, 0};
    ASSERT_TRUE(store.DeleteRecord(last, -1));
    // The new last slot comes back in the record id.
    EXPECT_EQ(last.PageNo, 3);
    EXPECT_EQ(store.LastRecordID(), 3);
    // A deleted slot or one outside the live range is refused and changes nothing.
    for (int32_t slot : {0, 4, 5, 6}) {
        TQR4RecordID id{slot, 0};
        EXPECT_FALSE(store.DeleteRecord(id, -1)) << slot;
    }
    EXPECT_EQ(store.GetRecordCount(), 3);
}

TEST(QR4MemoryRecordManager, DeletingTheOnlyRecordReleasesTheArrays) {
    // The total is taken before the store exists, so the equality below also covers what its
    // constructor may have allocated.
    const int64_t before = qr4::MemoryManager->TotalMemAllocated();
    TQR4MemoryRecordManager store(nullptr, RecordSize, 1000);
    Fill(store, 1);
    EXPECT_GT(qr4::MemoryManager->TotalMemAllocated(), before);
    TQR4RecordID only{0, 0};
    ASSERT_TRUE(store.DeleteRecord(only, -1));
    EXPECT_EQ(store.AllocatedRecordCount(), 0);
    EXPECT_EQ(qr4::MemoryManager->TotalMemAllocated(), before);
    EXPECT_FALSE(store.NoRecordsDeleted());
    Bytes record = Record(0);
    // The odd starting values show that AddRecord overwrites both parts of the id.
    TQR4RecordID id{7, 3};
    ASSERT_TRUE(store.AddRecord(record.data(), id, -1));
    EXPECT_EQ(id, (TQR4RecordID{0, 0}));
    // The mark that something was deleted outlives the release of the arrays: a new first record
    // in slot 0 does not reset it.
    EXPECT_FALSE(store.NoRecordsDeleted());
}

TEST(QR4MemoryRecordManager, NavigationStepsAtTheEnds) {
    TQR4MemoryRecordManager store(nullptr, RecordSize, 1000);
    // Slots 0 to 2 stay live, 3 is deleted, and 4 to 999 are allocated but empty.
    Fill(store, 4, {3});
    struct Case {
        int32_t Slot;
        qr4::TQR4GetRecordMode Mode;
        qr4::TQR4GetRecordResult Result;
        // Compared only when Result is grrOK; for the other results the slot is left unchecked.
        int32_t SlotAfter;
    };
    // A start slot need not hold a record: from empty slot 900 a prior step goes back over the gap
    // to slot 2, and from 999 a next step ends at grrEOF. Only grmCurrent needs a live slot, so
    // deleted slot 3 gives grrError.
    const Case cases[] = {
        {2, qr4::grmNext, qr4::grrEOF, 3},    {0, qr4::grmPrior, qr4::grrBOF, 0},
        {1, qr4::grmPrior, qr4::grrOK, 0},    {0, qr4::grmNext, qr4::grrOK, 1},
        {3, qr4::grmCurrent, qr4::grrError, 3}, {1, qr4::grmCurrent, qr4::grrOK, 1},
        {999, qr4::grmNext, qr4::grrEOF, 999}, {900, qr4::grmPrior, qr4::grrOK, 2},
    };
    for (const Case& c : cases) {
        int32_t slot = c.Slot;
        EXPECT_EQ(store.MoveFromRecord(c.Mode, slot), c.Result) << c.Slot << " " << c.Mode;
        if (c.Result == qr4::grrOK) {
            EXPECT_EQ(slot, c.SlotAfter) << c.Slot << " " << c.Mode;
        }
    }
    int32_t slot = 0;
    EXPECT_EQ(store.MoveFromFirstPosition(qr4::grmPrior, slot), qr4::grrBOF);
    EXPECT_EQ(store.MoveFromLastPosition(qr4::grmNext, slot), qr4::grrEOF);
    // Moving back from the last position lands on the last live record, slot 2, not on the deleted
    // slot 3.
    EXPECT_EQ(store.MoveFromLastPosition(qr4::grmPrior, slot), qr4::grrOK);
    EXPECT_EQ(slot, 2);
}

TEST(QR4MemoryRecordManager, StreamSectionBytes) {
    TQR4MemoryRecordManager tenSlots(nullptr, RecordSize, 0);
    Fill(tenSlots, 10, {1});
    // The section starts with 10, the number of slots and not of the 9 live records. The single
    // byte after it is 0x00 once something was deleted and 0xFF if nothing was. The 9 is the last
    // slot. The closing bytes hold one bit per slot, lowest bit first, set for a deleted slot:
    // slot 1 gives 0x02, and ten slots need two bytes.
    EXPECT_EQ(Saved(tenSlots), (Bytes{0x0A, 0, 0, 0, 0x00, 0, 0, 0, 0, 0x09, 0, 0, 0, 0x02, 0x00}));
    TQR4MemoryRecordManager threeSlots(nullptr, RecordSize, 0);
    Fill(threeSlots, 3);
    EXPECT_EQ(Saved(threeSlots), (Bytes{0x03, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0x02, 0, 0, 0, 0x00}));
}

// Saves the store, then loads the section and places its records in a new store.
std::vector<int32_t> RoundTrip(TQR4MemoryRecordManager& source) {
    platform::TMemoryStream stream;
    source.SaveToStream(stream);
    const auto count = static_cast<int32_t>(source.GetRecordCount());
    stream.SetPosition(0);
    TQR4MemoryRecordManager loaded(nullptr, RecordSize, 1000);
    loaded.LoadFromStream(stream, count);
    // The load must use up exactly the section, or whatever follows it in a larger stream would be
    // read from the wrong place.
    EXPECT_EQ(stream.Position(), stream.Size());
    // Position starts before slot 0 and goes back in with each call, which moves it to the next
    // slot not flagged as deleted: with slots 2 and 5 deleted it runs 0, 1, 3, 4, 6 and on.
    int64_t position = -1;
    for (int32_t slot : WalkForward(source)) {
        Bytes record = Record(slot);
        loaded.AddLoadedRecord(record.data(), position);
        EXPECT_EQ(position, slot);
    }
    EXPECT_EQ(loaded.GetRecordCount(), count);
    // The flags decide the allocation, not the 1000 given to the constructor: a source whose last
    // record is in slot 4 gives five slots.
    EXPECT_EQ(loaded.AllocatedRecordCount(), source.LastRecordID() + 1);
    return WalkForward(loaded);
}

TEST(QR4MemoryRecordManager, LoadedRecordsGoBackToTheirSlots) {
    TQR4MemoryRecordManager ten(nullptr, RecordSize, 0);
    Fill(ten, 10, {2, 5});
    EXPECT_EQ(RoundTrip(ten), (std::vector<int32_t>{0, 1, 3, 4, 6, 7, 8, 9}));
    // The last five records come from the second, partial flag byte.
    TQR4MemoryRecordManager thirteen(nullptr, RecordSize, 0);
    Fill(thirteen, 13, {0});
    EXPECT_EQ(RoundTrip(thirteen), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    // Slots allocated beyond the last record are not made again.
    TQR4MemoryRecordManager spare(nullptr, RecordSize, 1000);
    Fill(spare, 5);
    EXPECT_EQ(RoundTrip(spare), (std::vector<int32_t>{0, 1, 2, 3, 4}));
}

TEST(QR4MemoryRecordManager, PlacingMoreRecordsThanTheFlagsHoldIsRefused) {
    TQR4MemoryRecordManager source(nullptr, RecordSize, 0);
    // Three slots with slot 0 deleted leave room for two records, in slots 1 and 2. The third
    // placement runs on to slot 3, past the flags, and that is the number in the message.
    Fill(source, 3, {0});
    platform::TMemoryStream stream;
    source.SaveToStream(stream);
    stream.SetPosition(0);
    TQR4MemoryRecordManager loaded(nullptr, RecordSize, 0);
    loaded.LoadFromStream(stream);
    int64_t position = -1;
    Bytes record = Record(0);
    loaded.AddLoadedRecord(record.data(), position);
    loaded.AddLoadedRecord(record.data(), position);
    EXPECT_EQ(ErrorOf([&] { loaded.AddLoadedRecord(record.data(), position); }).Message,
              WithCode("Invalid record No = 3", 10847));
}

}  // namespace
