/*
 * Checks the slot bookkeeping of the in-memory record manager: adding, deleting, numbering,
 * walking, saving and loading fixed-size records. Several tests fill a new manager so that slot
 * number and tag agree, delete some slots, and check that the rest keep their places while numbers
 * and navigation step over the holes. The stream tests write the slot section and read it into a
 * second manager, or feed in sections that contradict themselves. Loading has an order: the
 * section comes first, because it tells AddLoadedRecord which slots to pass over.
 */
#include "qrd/storage/tables/QRDMemEngineRecords.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/os/Stream.h"
#include "tests/qrd/foundation/RaisedError.h"

namespace qrd {
namespace {

using test_support::Raised;
using Bytes = std::vector<uint8_t>;

constexpr int32_t RecordSize = 8;

// A record whose first byte tells it apart.
Bytes Record(uint8_t Tag) {
    Bytes r(RecordSize, 0);
    r[0] = Tag;
    // The last byte is the complement of the tag (tag 9 gives 0xF6), so comparing whole records
    // also notices a copy that stops short of the record's end.
    r[7] = static_cast<uint8_t>(~Tag);
    return r;
}

// Slots 0 .. Count - 1 with tags 0 .. Count - 1.
void Fill(TQRDMemoryRecordManager& Manager, int32_t Count) {
    // Needs a manager without records, since record i is expected to land in slot i. A failed
    // ASSERT leaves this helper but not the test that called it.
    for (int32_t i = 0; i < Count; ++i) {
        Bytes r = Record(static_cast<uint8_t>(i));
        TQRDRecordID id;
        ASSERT_TRUE(Manager.AddRecord(r.data(), id, 0));
        ASSERT_EQ(id, (TQRDRecordID{i, 0}));
    }
}

Bytes Content(platform::TMemoryStream& Stream) {
    Bytes bytes(static_cast<size_t>(Stream.GetSize()));
    Stream.SetPosition(0);
    Stream.Read(bytes.data(), static_cast<int64_t>(bytes.size()));
    return bytes;
}

TEST(MemoryRecordManager, ARecordSizeOfZeroIsRefused) {
    const auto error = Raised([] { TQRDMemoryRecordManager manager(nullptr, 0, 0); });
    EXPECT_EQ(error.code, 10011);
    EXPECT_EQ(error.message, "Invalid record size = 0 - Native error: 10011");
}

TEST(MemoryRecordManager, GrowsOneSlotAtATimeOrByTheFirstAllocation) {
    struct Case {
        int32_t AllocRecordsBy;
        int32_t AfterFirst;
    };
    // With no allocation size the first record allocates one slot; with 100 it allocates a hundred
    // at once.
    for (const Case& c : {Case{0, 1}, Case{100, 100}}) {
        TQRDMemoryRecordManager manager(nullptr, RecordSize, c.AllocRecordsBy);
        Fill(manager, 1);
        EXPECT_EQ(manager.AllocatedRecordCount(), c.AfterFirst);
        Fill(manager, 0);
    }
    TQRDMemoryRecordManager stepped(nullptr, RecordSize, 100);
    for (int32_t i = 0; i < 101; ++i) {
        Bytes r = Record(1);
        TQRDRecordID id;
        stepped.AddRecord(r.data(), id, 0);
    }
    // The first 100 slots come from the initial allocation. Record 101 grows the block by a step
    // computed in bytes for 101 * 8 = 808 bytes, so the step is divided by the record size to get
    // slots.
    EXPECT_EQ(stepped.AllocatedRecordCount(), 100 + static_cast<int32_t>(GetAllocationStep(101 * RecordSize)) / RecordSize);
}

TEST(MemoryRecordManager, RecordNumbersSkipDeletedSlots) {
    TQRDMemoryRecordManager manager(nullptr, RecordSize, 0);
    Fill(manager, 5);
    // The two functions count differently: a slot turns into a one-based number (slot 3 is record
    // 4), while the lookup back takes a zero-based one (1 is slot 1).
    EXPECT_EQ(GetRecNoByRecordPos(&manager, 3), 4);
    EXPECT_EQ(GetRecordPosByRecNo(&manager, 1), 1);
    TQRDRecordID one{1, 0};
    ASSERT_TRUE(manager.DeleteRecord(one, 0));
    EXPECT_FALSE(manager.DeleteRecord(one, 0));  // already deleted
    // Live slots are now 0, 2, 3 and 4: slot 3 becomes the third record, and zero-based number 1
    // lands on slot 2. Number 4 and slot 5 lie past the end and give -1.
    EXPECT_EQ(GetRecNoByRecordPos(&manager, 3), 3);
    EXPECT_EQ(GetRecordPosByRecNo(&manager, 1), 2);
    EXPECT_EQ(GetRecordPosByRecNo(&manager, 4), -1);
    EXPECT_EQ(GetRecNoByRecordPos(&manager, 5), -1);
    EXPECT_FALSE(manager.IsRecordExists(one, 0));
    TQRDRecordID two{2, 0};
    EXPECT_TRUE(manager.IsRecordExists(two, 0));
}

TEST(MemoryRecordManager, DeletingTheEndsMovesThemAndTheOnlyRecordEmpties) {
    TQRDMemoryRecordManager manager(nullptr, RecordSize, 0);
    Fill(manager, 4);
    TQRDRecordID first{0, 0};
    ASSERT_TRUE(manager.DeleteRecord(first, 0));
    EXPECT_EQ(manager.FirstRecordID(), 1);
    TQRDRecordID two{2, 0};
    ASSERT_TRUE(manager.DeleteRecord(two, 0));
    TQRDRecordID last{3, 0};
    ASSERT_TRUE(manager.DeleteRecord(last, 0));
    // Slot 2 is already a hole, so the last record moves from slot 3 past it to slot 1.
    EXPECT_EQ(manager.LastRecordID(), 1);
    EXPECT_EQ(last.PageNo, 1);  // the caller's id moves back
    TQRDRecordID only{1, 0};
    ASSERT_TRUE(manager.DeleteRecord(only, 0));
    EXPECT_EQ(manager.GetRecordCount(), 0);
    // Removing the only live record also gives up the allocated slots, which is why the next
    // record starts again at slot 0.
    EXPECT_EQ(manager.AllocatedRecordCount(), 0);
    Bytes r = Record(9);
    TQRDRecordID id;
    ASSERT_TRUE(manager.AddRecord(r.data(), id, 0));
    EXPECT_EQ(id, (TQRDRecordID{0, 0}));
}

TEST(MemoryRecordManager, NavigatesInSlotOrderOverDeletedSlots) {
    TQRDMemoryRecordManager manager(nullptr, RecordSize, 0);
    Fill(manager, 5);
    TQRDRecordID gone{2, 0};
    manager.DeleteRecord(gone, 0);
    Bytes buffer(RecordSize);
    TQRDNavigationInfo info;
    info.RecordBuffer = buffer.data();
    info.FirstPosition = true;
    info.GetRecordMode = grmNext;
    std::vector<int32_t> seen;
    // FirstPosition is set once before the loop and not touched here, so GetRecordBuffer has to
    // clear it itself; otherwise the walk would return slot 0 forever.
    for (manager.GetRecordBuffer(info); info.GetRecordResult == grrOK; manager.GetRecordBuffer(info))
        seen.push_back(buffer[0]);
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 1, 3, 4}));
    EXPECT_EQ(info.GetRecordResult, grrEOF);
    info.GetRecordMode = grmPrior;
    // Going back from slot 3 skips the hole at 2 and reaches 1, and going back from slot 0 reports
    // the beginning. Asking for the hole itself as the current record is an error, not a move to a
    // neighbour.
    info.RecordID = {3, 0};
    manager.GetRecordBuffer(info);
    EXPECT_EQ(info.RecordID.PageNo, 1);
    info.RecordID = {0, 0};
    manager.GetRecordBuffer(info);
    EXPECT_EQ(info.GetRecordResult, grrBOF);
    info.GetRecordMode = grmCurrent;
    info.RecordID = {2, 0};
    manager.GetRecordBuffer(info);
    EXPECT_EQ(info.GetRecordResult, grrError);
}

TEST(MemoryRecordManager, ApproximateRecordNumbers) {
    TQRDMemoryRecordManager manager(nullptr, RecordSize, 0);
    Fill(manager, 10);
    struct Case {
        int32_t Slot;
        int64_t Expected;
    };
    // The estimate need not be the exact number: slot 5 of ten gives 5 where counting from one
    // would give 6. Slot 0 is raised to 1, and slot 10, past the end, gives -1.
    for (const Case& c : {Case{5, 5}, Case{9, 9}, Case{0, 1}, Case{10, -1}})
        EXPECT_EQ(manager.GetApproximateRecNo({c.Slot, 0}, 0), c.Expected) << c.Slot;
}

TEST(MemoryRecordManager, StreamSectionAndLoadedRecordsKeepTheirSlots) {
    TQRDMemoryRecordManager manager(nullptr, RecordSize, 0);
    Fill(manager, 10);
    TQRDRecordID one{1, 0};
    manager.DeleteRecord(one, 0);
    platform::TMemoryStream stream;
    manager.SaveToStream(stream);
    // Ten slots, last slot 9, then one deletion bit per slot with the lowest bit first: 0x02 marks
    // slot 1. Ten bits take two bytes, hence the trailing zero.
    EXPECT_EQ(Content(stream),
              (Bytes{0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x02, 0x00}));
    TQRDMemoryRecordManager loaded(nullptr, RecordSize, 0);
    stream.SetPosition(0);
    loaded.LoadFromStream(stream, 9);
    // Starts before slot 0. Each call moves the position to the next live slot, so it runs 0, 2, 3
    // up to 9; one more call would need slot 10 and is refused.
    int32_t position = -1;
    for (int32_t slot = 0; slot < 10; ++slot) {
        if (slot == 1) continue;
        Bytes r = Record(static_cast<uint8_t>(slot));
        loaded.AddLoadedRecord(r.data(), position);
        EXPECT_EQ(position, slot);
        EXPECT_EQ(Bytes(loaded.SlotBuffer(slot), loaded.SlotBuffer(slot) + RecordSize), r);
    }
    EXPECT_EQ(loaded.GetRecordCount(), 9);
    Bytes r = Record(0);
    const auto error = Raised([&] { loaded.AddLoadedRecord(r.data(), position); });
    EXPECT_EQ(error.code, 10847);
    EXPECT_EQ(error.message, "Invalid record No = 10 - Native error: 10847");
}

TEST(MemoryRecordManager, RefusesStreamSectionsThatDisagree) {
    struct Case {
        const char* Name;
        Bytes Section;
        int64_t RecordCount;
        int32_t Expected;
    };
    const std::vector<Case> cases = {
        {"last at the allocated count", {0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0}, 11, 10452},
        {"live slots not the record count", {0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0x09, 0, 0, 0, 0x02, 0}, 10, 10453},
        {"flags missing", {0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0x09, 0, 0, 0, 0x02}, 9, 10453},
        {"huge count in a short stream", {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0x09, 0, 0, 0, 0x02, 0}, 9, 10453},
    };
    for (const Case& c : cases) {
        platform::TMemoryStream stream;
        stream.Write(c.Section.data(), static_cast<int64_t>(c.Section.size()));
        stream.SetPosition(0);
        TQRDMemoryRecordManager manager(nullptr, RecordSize, 0);
        EXPECT_EQ(Raised([&] { manager.LoadFromStream(stream, c.RecordCount); }).code, c.Expected) << c.Name;
        // A refused section must leave the manager without slots, even where the count read from
        // it was huge.
        EXPECT_EQ(manager.AllocatedRecordCount(), 0) << c.Name;
    }
}

}  // namespace
}  // namespace qrd
