// The disk record manager: slot and large records, data items on shared pages and in
// chains, record numbers, positioning, compression, and corrupt items and records.

#include "qrd/storage/tables/QRDDiskRecordManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <tuple>
#include <vector>

#include "qrd/crypto/streams/QRDCompression.h"
#include "qrd/crypto/streams/QRDStreams.h"
#include "qrd/foundation/QRDDamage.h"
#include "qrd/foundation/QRDMemory.h"
#include "tests/common/AllocationCap.h"
#include "tests/qrd/core/base/DatabaseDataDoubles.h"
#include "tests/qrd/storage/tables/TableStorageTestSupport.h"

namespace qrd {
namespace {

using tables_test::Bytes;
using tables_test::ErrorOf;

// The writing session. Changes it makes stay its own until ApplyChanges shares the pages, so tests
// that read as session 2 call ApplyChanges first.
constexpr int32_t Session = 1;

class TableDouble : public core_test::TTableDataDouble {
public:
    using core_test::TTableDataDouble::TTableDataDouble;
    // The corrupt-page cases set a page's object id to 78 and expect it to be refused as another
    // table's. That holds only while this id is a different number.
    int32_t GetTableID() override { return 77; }
};

// One column of a test table. Size is handed to SetFieldDefDataType as it is. The tests pass 0 for
// numbers, dates and BLOBs, and the length for texts and byte fields.
struct FieldSpec {
    const char16_t* Name;
    TQRDBaseFieldType Type;
    int32_t Size;
    TQRDCompressionAlgorithm Algorithm = qcaNone;
    uint8_t Mode = 0;
};

// A disk database, a table with the given fields and its record manager.
struct RecordFixture {
    // With fields, both record sizes come from the field definitions and diskSizeWithoutFields is
    // overwritten. Without fields, the manager gets no definitions, and the memory and disk
    // records are one opaque run of diskSizeWithoutFields bytes, which lets a test choose the
    // exact slot size.
    explicit RecordFixture(std::initializer_list<FieldSpec> fields, int32_t diskSizeWithoutFields = 0) {
        // The page manager is passed as a raw pointer. It stays valid because its owner is
        // declared before Data, and members are destroyed in reverse order.
        Data.SetPageManager(Db.Manager.get());
        Table = std::make_unique<TableDouble>(&Data, u"T");
        int32_t memorySize = diskSizeWithoutFields;
        int32_t diskSize = diskSizeWithoutFields;
        TQRDFieldDefs* defs = nullptr;
        if (fields.size() > 0) {
            for (const FieldSpec& wanted : fields) {
                TQRDFieldDef* def = Defs.AddCreated();
                def->SetName(wanted.Name);
                def->SetFieldDefDataType(wanted.Type, wanted.Size);
                def->BLOBCompressionAlgorithm = wanted.Algorithm;
                def->BLOBCompressionMode = wanted.Mode;
            }
            // This has to come after the last field is added and before any offset or size is
            // read. The lines below and every Field(i).MemoryOffset or DiskOffset in the tests
            // depend on it.
            Defs.RecalcFieldOffsets();
            memorySize = Defs.GetMemoryRecordBufferSize();
            diskSize = 0;
            // The disk record ends where its furthest field ends. The maximum of offset plus size
            // therefore also counts whatever lies in front of the fields, such as the NULL bitmap,
            // which a sum of the field sizes would miss.
            for (int32_t i = 0; i < Defs.Count(); ++i)
                diskSize = std::max(diskSize, Defs.FieldDef(i)->DiskOffset + Defs.FieldDef(i)->DiskDataSize);
            defs = &Defs;
        }
        Manager = std::make_unique<TQRDDiskRecordManager>(memorySize, diskSize, Table.get(), 10, defs);
        // All zero bits mean that no field is NULL. A test that leaves a varchar field alone
        // therefore stores an empty text, not a NULL.
        Record.assign(static_cast<size_t>(memorySize), 0);
    }
    // The manager holds raw pointers to the table and to Defs, so it goes first. Resetting the
    // table here also destroys it before Defs, whereas the plain reverse order of the members
    // would destroy Defs ahead of the table.
    ~RecordFixture() {
        Manager.reset();
        Table.reset();
    }
    const TQRDFieldDef& Field(int32_t i) { return *Defs.FieldDef(i); }
    // A set bit means NULL, and bits are numbered from the lowest of each byte: field 1 is mask
    // 0x02 in byte 0, and field 9 is mask 0x02 in byte 1. The field's own bytes are left as they
    // were, so a NULL field can still hold an old value in memory.
    void SetNull(int32_t field, bool null) {
        if (null)
            Record[field / 8] |= static_cast<uint8_t>(1 << (field % 8));
        else
            Record[field / 8] &= static_cast<uint8_t>(~(1 << (field % 8)));
    }
    // Copies the text with its terminator and marks the field not NULL. Nothing checks the length,
    // so the caller keeps the text within the field. Bytes behind the terminator keep their former
    // content, which some tests rely on. To store a NULL, call SetNull after this and not before.
    void SetText(int32_t field, const std::string& text) {
        SetNull(field, false);
        std::memcpy(Record.data() + Field(field).MemoryOffset, text.c_str(), text.size() + 1);
    }
    // Reads up to the first zero byte and does not look at the NULL bit. Callers that may meet a
    // NULL field test the bitmap first, as in (r[0] & 2) for field 1.
    std::string Text(const Bytes& record, int32_t field) {
        return std::string(reinterpret_cast<const char*>(record.data() + Field(field).MemoryOffset));
    }
    // Writes exactly four bytes, so it suits only the bftSignedInt32 fields.
    void SetInt(int32_t field, int32_t value) {
        SetNull(field, false);
        std::memcpy(Record.data() + Field(field).MemoryOffset, &value, 4);
    }
    // Besides returning the id, this leaves the manager's disk record buffer holding the record
    // just written. Tests read that buffer straight after Add to learn which item a varchar went
    // to, and any other record operation in between would replace it.
    TQRDRecordID Add() {
        TQRDRecordID id;
        Manager->AddRecord(Record.data(), id, Session);
        return id;
    }
    // Reads a record by id (grmCurrent).
    Bytes Read(const TQRDRecordID& id) {
        // Bytes that the read does not write stay 0xAA. Two reads of the same record therefore
        // compare equal as whole buffers, even behind a varchar's terminator.
        Bytes out(Record.size(), 0xAA);
        TQRDNavigationInfo info;
        info.SessionID = Session;
        info.GetRecordMode = grmCurrent;
        info.RecordID = id;
        info.RecordBuffer = out.data();
        Manager->GetRecordBuffer(info);
        EXPECT_EQ(info.GetRecordResult, grrOK);
        return out;
    }
    // The page's data as the session sees it; Change, when given, edits it in place.
    Bytes PageData(int32_t pageNo, TQRDDBStateType type, const std::function<void(TQRDPage*)>& change = {}) {
        TQRDPage* page = Table->GetPage(Session, pageNo, type, Table->TableState().TableState, true,
                                        static_cast<bool>(change), false);
        if (change) change(page);
        // Copied after the change and before PutPage gives the page back, since the pointer is
        // ours only in between. The result shows the page as edited, which the write tests use as
        // their starting picture.
        Bytes data(page->PageData(), page->PageData() + page->PageDataSize());
        Table->PutPage(page);
        return data;
    }
    uint16_t PageType(int32_t pageNo, TQRDDBStateType type) {
        TQRDPage* page = Table->GetPage(Session, pageNo, type, Table->TableState().TableState, true, false, false);
        const uint16_t result = page->PageHeader().PageType();
        Table->PutPage(page);
        return result;
    }

    tables_test::OpenDatabase Db;
    core_test::TDatabaseDataDouble Data;
    std::unique_ptr<TableDouble> Table;
    // The manager keeps a pointer to these definitions, so they must neither move nor change once
    // it has been built.
    TQRDFieldDefs Defs;
    std::unique_ptr<TQRDDiskRecordManager> Manager;
    // The memory record that the setters edit and that Add and UpdateRecord store. It keeps its
    // values from one Add to the next, so a loop sets only what differs, and a field set NULL once
    // stays NULL until a setter clears the bit.
    Bytes Record;
};

// A row page holds a bitmap of one bit for each slot, followed by the slots. A record is large
// when fewer than two would fit on a page, and it then gets pages of its own.
TEST(DiskRecordLayoutTest, SlotsPerPageAndLargeRecords) {
    // 40 slots of 100 bytes need 4000 bytes plus a 5-byte bitmap, 4005 of 4075. A 41st slot would
    // need 4100 bytes for the slots alone.
    EXPECT_EQ(TQRDDiskRecordManager::SlotsPerPage(100, 4075), 40);
    // 1917 slots take 3834 bytes plus 240 for the bitmap, which is 4074. One more slot makes 3836
    // + 240 = 4076, a byte too many.
    EXPECT_EQ(TQRDDiskRecordManager::SlotsPerPage(2, 4075), 1917);
    // These sizes sit on the limits of a 4075-byte page. Two slots of 2037 bytes and one bitmap
    // byte fill it exactly, while 2038 would need 4077 and becomes large. A record of 4076 bytes
    // no longer fits one page and takes two.
    const struct {
        int32_t DiskSize;
        bool Large;
        int32_t PerPage;
        int32_t Pages;
    } cases[] = {{2037, false, 2, 1}, {2038, true, 1, 1}, {4076, true, 1, 2}, {100, false, 40, 1}};
    for (const auto& c : cases) {
        RecordFixture f({}, c.DiskSize);
        EXPECT_EQ(f.Manager->LargeRows(), c.Large) << c.DiskSize;
        EXPECT_EQ(f.Manager->RecordsPerPage(), c.PerPage) << c.DiskSize;
        // Since 7 is odd, i * 7 runs through all 256 byte values before it repeats. A piece stored
        // at a wrong offset or cut at a wrong page border shows up in the comparison.
        for (int32_t i = 0; i < c.DiskSize; ++i) f.Record[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7);
        // Counted after the fixture is built, so that the difference holds only the pages that
        // this one Add brings.
        const int32_t before = f.Db.Manager->GetTotalPageCount();
        const TQRDRecordID id = f.Add();
        // Data pages plus one table PFS page.
        EXPECT_EQ(f.Db.Manager->GetTotalPageCount() - before, c.Pages + 1) << c.DiskSize;
        EXPECT_EQ(f.Read(id), f.Record) << c.DiskSize;
        EXPECT_EQ(f.Manager->GetRecordCount(), 1);
    }
}

// The page map written straight into a memory stream holds the bytes of its stream
// form, at the stream's position: over former content, past the end (the stream grows)
// and on an empty map as on a filled one; the position ends after it.
TEST(DiskRecordLayoutTest, ThePageMapInMemoryIsItsStreamForm) {
    RecordFixture f({}, 100);
    // Runs twice, with 0 and then 45 records. At 40 slots to a page the 45 records need two row
    // pages, so the second round checks a map that has entries.
    for (int records = 0; records <= 45; records += 45) {
        for (int i = 0; i < records; ++i) f.Add();
        platform::TMemoryStream expected;
        f.Manager->SaveTablePFSMapToStream(expected);
        const Bytes form = core_test::Content(expected);
        ASSERT_EQ(form.size(), records == 0 ? 8u : 16u);
        struct Case {
            int64_t Size;  // the stream's former content, bytes of 0xEE
            int64_t At;
        };
        // The four positions are an empty stream, a spot inside the old content (3 + 16 is still
        // below 40), a start inside that runs past the end (6 + 8 is beyond 10), and an append
        // exactly at the end.
        for (const Case c : {Case{0, 0}, Case{40, 3}, Case{10, 6}, Case{5, 5}}) {
            TQRDMemoryStream stream;
            const Bytes former(static_cast<size_t>(c.Size), 0xEE);
            if (c.Size > 0) stream.Write(former.data(), c.Size);
            stream.SetPosition(c.At);
            f.Manager->SaveTablePFSMapToMemory(stream);
            const int64_t end = c.At + static_cast<int64_t>(form.size());
            EXPECT_EQ(stream.Position(), end) << records << " " << c.At;
            // An assertion that stops the test, because the byte comparison below reads StreamSize
            // bytes from the buffer and needs the size to be right.
            ASSERT_EQ(stream.StreamSize(), std::max(end, c.Size)) << records << " " << c.At;
            // The expected stream is modelled apart from the engine: the old bytes, grown if the
            // map passes their end, with the map's stream form laid over them at the start
            // position.
            Bytes wanted = former;
            wanted.resize(static_cast<size_t>(std::max(end, c.Size)), 0);
            std::copy(form.begin(), form.end(), wanted.begin() + c.At);
            EXPECT_EQ(Bytes(stream.Buffer(), stream.Buffer() + stream.StreamSize()), wanted) << records << " " << c.At;
        }
    }
}

TEST(DiskRecordLayoutTest, ANewSlotPageStartsWithAFreeBitmap) {
    RecordFixture f({}, 100);
    f.Record.assign(100, 0x11);
    const TQRDRecordID id = f.Add();
    EXPECT_EQ(id.PageItemNo, 0);
    const Bytes data = f.PageData(id.PageNo, dbstRow);
    // 40 slots give a bitmap of 5 bytes in which a set bit is a free slot. Slot 0 is taken, so the
    // lowest bit of the first byte is clear: FE, then FF four times.
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 5), core_test::Hex("FE FF FF FF FF"));
    // Slot 0 begins right behind the bitmap, with no gap or alignment bytes.
    EXPECT_EQ(Bytes(data.begin() + 5, data.begin() + 105), Bytes(100, 0x11));
    EXPECT_EQ(f.PageType(id.PageNo, dbstRow), QRDPageTypeRow);
}

// The slot searches answer what a walk over the slots one by one answers.
int32_t FreeSlotByWalk(const Bytes& Bitmap, int32_t Count) {
    for (int32_t s = 0; s < Count; ++s)
        if ((Bitmap[static_cast<size_t>(s / 8)] >> (s % 8) & 1) != 0) return s;
    return -1;
}

// The plain model for NearestUsedRowSlot. A start outside the page is pulled in on the side the
// search leaves from: searching down from 20 with 9 slots begins at 8. A start already past the
// end in the search direction finds nothing, such as -1 going down or Count going up.
int32_t UsedSlotByWalk(const Bytes& Bitmap, int32_t Count, int32_t From, bool Down) {
    const auto used = [&](int32_t s) { return (Bitmap[static_cast<size_t>(s / 8)] >> (s % 8) & 1) == 0; };
    if (Down) {
        for (int32_t s = std::min(From, Count - 1); s >= 0; --s)
            if (used(s)) return s;
    } else {
        for (int32_t s = std::max(From, 0); s < Count; ++s)
            if (used(s)) return s;
    }
    return -1;
}

TEST(DiskRecordLayoutTest, SlotSearchesOfARowPageBitmap) {
    // Bits beyond Count in the last byte count for nothing, whatever they hold.
    const struct {
        const char* Bitmap;
        int32_t Count;
        int32_t FirstFree;
        int32_t From;
        bool Down;
        int32_t Used;
    } cases[] = {
        {"FF", 1, 0, 0, false, -1},
        {"FE", 1, -1, 0, true, 0},
        {"FE", 1, -1, 5, true, 0},
        {"FE", 1, -1, -1, false, 0},
        {"FE", 1, -1, 1, false, -1},
        {"00 FE", 9, -1, 20, true, 8},
        {"00 00 00 00 00 00 00 00 FE", 65, -1, 64, true, 64},
        {"00 00 00 00 00 00 00 00 02", 65, -1, 64, false, 64},
        {"FF FF FF FF FF FF FF FF FF", 65, 0, 64, true, -1},
        {"00 00 00 00 00 00 00 00 00 F0", 75, -1, 74, true, 74},
        {"00 00 00 00 00 00 00 00 00 F0", 77, 76, 70, false, 70},
        {"FF FF FF FF FF FF FF FF FF 0F", 78, 0, 77, true, 77},
        {"FF FF FF FF FF FF FF FF FF 0F", 76, 0, 75, true, -1},
        {"00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 FE", 129, -1, 128, false, 128},
        {"F7 FF", 16, 0, 15, true, 3},
        {"F7 FF", 16, 0, 4, false, -1},
        {"F7 FF", 16, 0, 3, false, 3},
        {"F7 FF", 16, 0, 2, true, -1},
        {"00 00 00 00 00 00 00 80 FF", 66, 63, 65, true, 62},
    };
    // Many cases sit around slots 64 and 128, where a search that works on wider words has to
    // change words. In the last one slots 0 to 62 are used and 63 to 65 are free, so the first
    // free slot is 63 and the search down from 65 must step over three free slots to reach 62.
    for (const auto& c : cases) {
        const Bytes bitmap = core_test::Hex(c.Bitmap);
        EXPECT_EQ(FirstFreeRowSlot(bitmap.data(), c.Count), c.FirstFree) << c.Bitmap << " " << c.Count;
        EXPECT_EQ(NearestUsedRowSlot(bitmap.data(), c.Count, c.From, c.Down), c.Used)
            << c.Bitmap << " " << c.Count << " " << c.From << " " << c.Down;
    }
    // Every count and start over bitmaps of few, many and mixed free slots.
    std::mt19937 random(11);
    // The seed is constant, so a failing round comes back the same on every run.
    for (int round = 0; round < 300; ++round) {
        const int32_t count = 1 + static_cast<int32_t>(random() % 200);
        const unsigned freeShare = random() % 4;  // of 4: none, some, most, all but a few
        Bytes bitmap(static_cast<size_t>((count + 7) / 8));
        // Whole bytes are filled, so the last one also gets random bits beyond count, and the
        // searches must ignore them.
        for (auto& b : bitmap) {
            b = 0;
            // A slot is free with a chance of freeShare in 4. At 3, the second draw frees 7 of 8
            // of the remaining slots, about 31 of 32 in all, so that used slots become rare and
            // the searches have to cross long free stretches.
            for (int bit = 0; bit < 8; ++bit)
                if (random() % 4 < freeShare || (freeShare == 3 && random() % 8 != 0)) b |= uint8_t(1u << bit);
        }
        ASSERT_EQ(FirstFreeRowSlot(bitmap.data(), count), FreeSlotByWalk(bitmap, count)) << count;
        // The starts go two below the first slot and one beyond count, so out-of-range starts on
        // both sides are compared with the walk as well.
        for (int32_t from = -2; from <= count + 1; ++from)
            for (const bool down : {false, true})
                ASSERT_EQ(NearestUsedRowSlot(bitmap.data(), count, from, down),
                          UsedSlotByWalk(bitmap, count, from, down))
                    << count << " " << from << " " << down;
    }
}

// Total is the item with its 20-byte header. At 4068 the item and its 6 bytes of map (a 4-byte
// entry and the 2-byte count) take 4074 of 4075 bytes on a shared page. At 4069 it goes to a chain
// of one page, and at 4076 it no longer fits one page's data and the chain has two.
TEST(DataItemTest, ItemsGoToSharedPagesOrChainsBySize) {
    RecordFixture f({{u"V", bftVarchar, 10}});
    const struct {
        int64_t Total;
        uint16_t PageType;
        int32_t Pages;
    } cases[] = {{4068, QRDPageTypeDataItem, 1}, {4069, QRDPageTypeDataItemContinue, 1},
                 {4076, QRDPageTypeDataItemContinue, 2}};
    for (const auto& c : cases) {
        Bytes stored(static_cast<size_t>(c.Total - 20));
        for (size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<uint8_t>(i);
        TQRDDataItemHeader header;
        header.UncompressedSize = c.Total - 20;
        header.CompressedSize = c.Total - 20;
        TQRDRecordID id;
        const int32_t before = f.Db.Manager->GetTotalPageCount();
        f.Manager->WriteDataItem(Session, header, id, true, stored.data());
        EXPECT_EQ(f.PageType(id.PageNo, dbstVarchar), c.PageType) << c.Total;
        // This is an upper bound, not an exact count: the cases share one table, and the extra
        // page is a table PFS page that later cases may already find in place.
        EXPECT_LE(f.Db.Manager->GetTotalPageCount() - before, c.Pages + 1) << c.Total;
        std::vector<uint8_t> back;
        int64_t size = 0;
        TQRDDataItemHeader read;
        f.Manager->ReadDataItem(Session, id, size, back, read, true);
        EXPECT_EQ(size, c.Total - 20);
        EXPECT_EQ(Bytes(back.begin(), back.end()), stored) << c.Total;
    }
}

TEST(DataItemTest, SharedPageItemMapAndItemIdReuse) {
    RecordFixture f({{u"V", bftVarchar, 10}});
    // Totals with the 20-byte header, as the page's map records them, so the stored bytes are 10,
    // 20 and 30.
    const int32_t sizes[] = {30, 40, 50};
    TQRDRecordID ids[3];
    for (int i = 0; i < 3; ++i) {
        Bytes stored(static_cast<size_t>(sizes[i] - 20), static_cast<uint8_t>('a' + i));
        TQRDDataItemHeader header;
        header.UncompressedSize = header.CompressedSize = sizes[i] - 20;
        f.Manager->WriteDataItem(Session, header, ids[i], true, stored.data());
    }
    ASSERT_EQ(ids[0].PageNo, ids[2].PageNo);
    const Bytes data = f.PageData(ids[0].PageNo, dbstVarchar);
    // The map sits at the very end of the page, in little-endian 16-bit numbers: id 0 with size 30
    // (1E), id 1 with size 40 (28), id 2 with size 50 (32), and last the count of 3. Three entries
    // of 4 bytes and the count make 14.
    EXPECT_EQ(Bytes(data.end() - 14, data.end()), core_test::Hex("00 00 1E 00 01 00 28 00 02 00 32 00 03 00"));
    // For an item page this number is the free space in bytes and not a count of items: 4075 less
    // 120 bytes of items less 14 bytes of map, which is 3941.
    EXPECT_EQ(f.Manager->PageMaps()->GetPageRecordCount(Session, ids[0].PageNo), 4075 - 120 - 14);

    // Delete item 0 through a disk record holding its id, then add one more.
    WriteQRDRecordID(f.Manager->DiskRecordBuffer() + f.Field(0).DiskOffset, ids[0]);
    // The item to delete is taken from the manager's disk record buffer, which is why the id was
    // written there first.
    f.Manager->DeleteFieldDataItem(Session, f.Field(0));
    Bytes stored(10, 'z');
    TQRDDataItemHeader header;
    header.UncompressedSize = header.CompressedSize = 10;
    TQRDRecordID again;
    f.Manager->WriteDataItem(Session, header, again, true, stored.data());
    // Id 0 was freed, so the new item gets it again although the page still holds ids 1 and 2.
    EXPECT_EQ(again, (TQRDRecordID{ids[0].PageNo, 0}));
    const Bytes after = f.PageData(ids[0].PageNo, dbstVarchar);
    // The id is reused but not the position in the map: the entries now run 1, 2, 0, because a new
    // entry always goes in front of the count.
    EXPECT_EQ(Bytes(after.end() - 14, after.end()), core_test::Hex("01 00 28 00 02 00 32 00 00 00 1E 00 03 00"));
    // Deleting moved the remaining items together at the start of the page, 40 + 50 = 90 bytes.
    // The new item lies behind them, with its 20-byte header first and its data from 110 on.
    EXPECT_EQ(Bytes(after.begin() + 90 + 20, after.begin() + 90 + 30), stored);
}

// A new item takes the smallest id that the page's map does not hold: checked against
// a plain search over maps of random ids, with gaps, repeats and ids beyond the count.
TEST(DataItemTest, ANewItemTakesTheSmallestFreeId) {
    std::mt19937 random(20261213);
    // One scratch vector serves all the calls, so whatever an earlier round left in it must not
    // influence a later answer.
    std::vector<uint8_t> seen;
    for (int round = 0; round < 2000; ++round) {
        TQRDDataItemsMap map(random() % 40);
        // Ids are drawn below spread while the map has up to 39 entries. A small spread gives many
        // repeats, a large one gives gaps and ids beyond the number of entries.
        const uint32_t spread = 1 + random() % 60;
        for (TQRDDataItem& item : map) item.ItemID = static_cast<uint16_t>(random() % spread);
        if (round % 7 == 0 && !map.empty()) map.back().ItemID = 65535;
        uint16_t expected = 0;
        // The search always ends: a map of n entries can hold at most n different ids, so one of 0
        // to n is free.
        while (std::any_of(map.begin(), map.end(), [&](const TQRDDataItem& i) { return i.ItemID == expected; }))
            ++expected;
        ASSERT_EQ(SmallestFreeItemID(map, seen), expected) << "round " << round;
    }
    TQRDDataItemsMap full(65535);
    // The ids run from 65534 down to 0, so every value but 65535 is taken and the answer is the
    // last number a 16-bit id can hold.
    for (size_t i = 0; i < full.size(); ++i) full[i].ItemID = static_cast<uint16_t>(full.size() - 1 - i);
    EXPECT_EQ(SmallestFreeItemID(full, seen), 65535);
}

TEST(DataItemTest, AnEmptyVarcharIsAnItemOfItsTerminator) {
    RecordFixture f({{u"V", bftVarchar, 10}});
    f.SetText(0, "");
    const TQRDRecordID id = f.Add();
    const TQRDRecordID item = ReadQRDRecordID(f.Manager->DiskRecordBuffer() + f.Field(0).DiskOffset);
    const Bytes data = f.PageData(item.PageNo, dbstVarchar);
    // The 20-byte header holds NumBlocks as -1 (FF four times), then UncompressedSize 1 and
    // CompressedSize 1 in 8 bytes each. The 21st byte is the terminator, which is counted in both
    // sizes.
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 21),
              core_test::Hex("FF FF FF FF 01 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00"));
    EXPECT_EQ(f.Text(f.Read(id), 0), "");
}

TEST(DataItemTest, DeletingTheOnlyItemOrRecordReleasesThePage) {
    RecordFixture f({{u"V", bftVarchar, 10}});
    f.SetText(0, "abc");
    const TQRDRecordID id = f.Add();
    const TQRDRecordID item = ReadQRDRecordID(f.Manager->DiskRecordBuffer() + f.Field(0).DiskOffset);
    // A copy goes to DeleteRecord, so that id stays usable for the checks that follow.
    TQRDRecordID doomed = id;
    f.Manager->DeleteRecord(doomed, Session);
    // 0xFFFF is what the page maps give for a released page. Both the row page and the varchar's
    // item page must reach it, since each held nothing else.
    EXPECT_EQ(f.Manager->PageMaps()->GetPageRecordCount(Session, id.PageNo), 0xFFFF);
    EXPECT_EQ(f.Manager->PageMaps()->GetPageRecordCount(Session, item.PageNo), 0xFFFF);
    EXPECT_EQ(f.Manager->GetRecordCount(), 0);
    // A freed row page comes back for the next record: its bitmap starts again.
    f.SetText(0, "next");
    const TQRDRecordID next = f.Add();
    EXPECT_EQ(next.PageItemNo, 0);
    EXPECT_EQ(f.Manager->PageMaps()->GetPageRecordCount(Session, next.PageNo), 1);
}

TEST(DiskRecordTest, NullFieldsAreZerosOnDiskAndRecordsReadBack) {
    RecordFixture f({{u"ID", bftSignedInt32, 0}, {u"NAME", bftVarchar, 100}, {u"CODE", bftChar, 10}});
    f.SetInt(0, 1234);
    f.SetText(1, "hello world");
    f.SetText(2, "abc");
    TQRDRecordID first = f.Add();
    const Bytes back = f.Read(first);
    EXPECT_EQ(f.Text(back, 1), "hello world");
    EXPECT_EQ(f.Text(back, 2), "abc");
    // Frees the slot so that the all-NULL record lands where the old values were. Leftovers of the
    // first record would then show in the page bytes below.
    f.Manager->DeleteRecord(first, Session);
    // SetNull changes only the bitmap, so Record still holds 1234, the name and the code. The disk
    // record must nevertheless have zeros there.
    f.SetNull(0, true);
    f.SetNull(1, true);
    f.SetNull(2, true);
    const TQRDRecordID second = f.Add();
    EXPECT_EQ(second, first);
    const Bytes slot = f.PageData(second.PageNo, dbstRow);
    // The bitmap takes one bit for each slot, rounded up to whole bytes. The record is the page's
    // only one and sits in slot 0, directly behind it.
    const int32_t offset = (f.Manager->RecordsPerPage() + 7) / 8;
    Bytes expected(static_cast<size_t>(f.Manager->DiskRecordBufferSize()), 0);
    // Three fields, three NULL bits: 1 + 2 + 4. Every other byte of the disk record must be zero,
    // the varchar's item reference included.
    expected[0] = 0x07;
    EXPECT_EQ(Bytes(slot.begin() + offset, slot.begin() + offset + f.Manager->DiskRecordBufferSize()), expected);
}

// Fixed fields of every width (with a two-byte NULL bitmap) come back byte for byte,
// the NULL ones as NULL, and a text field without its terminator is refused.
TEST(DiskRecordTest, FixedFieldsOfEveryWidthReadBackByteForByte) {
    RecordFixture f({{u"I8", bftSignedInt8, 0},      {u"I16", bftSignedInt16, 0}, {u"I32", bftSignedInt32, 0},
                     {u"I64", bftSignedInt64, 0},    {u"DBL", bftDouble, 0},      {u"DT", bftDateTime, 0},
                     {u"TXT", bftChar, 13},          {u"NAME", bftVarchar, 20},   {u"U16", bftUnsignedInt16, 0},
                     {u"LATE", bftSignedInt32, 0}});
    std::mt19937 random(5);
    for (int32_t i = 0; i < f.Defs.Count(); ++i) {
        f.SetNull(i, false);
        uint8_t* bytes = f.Record.data() + f.Field(i).MemoryOffset;
        // The | 1 keeps every byte from being zero, so neither the unused tail of a text nor a
        // number can look right merely because the buffers are zero there.
        for (int32_t b = 0; b < f.Field(i).MemoryDataSize; ++b) bytes[b] = static_cast<uint8_t>(random() | 1);
    }
    f.SetText(6, "twelve chars");
    f.SetText(7, "varchar");
    // Fields 3 and 9 have their bits in different bytes of the bitmap, so both bytes are
    // exercised.
    f.SetNull(3, true);
    f.SetNull(9, true);
    const TQRDRecordID id = f.Add();
    const Bytes back = f.Read(id);
    EXPECT_EQ(back[0], f.Record[0]);
    EXPECT_EQ(back[1], f.Record[1]);
    for (int32_t i = 0; i < f.Defs.Count(); ++i) {
        if (i == 3 || i == 9) continue;
        const auto from = static_cast<size_t>(f.Field(i).MemoryOffset);
        // "varchar" and its terminator make 8 bytes. What lies behind them is not compared,
        // because a varchar read writes only the item's own bytes and the rest of the buffer stays
        // 0xAA.
        const auto size = static_cast<size_t>(i == 7 ? 8 : f.Field(i).MemoryDataSize);
        Bytes expected(f.Record.begin() + from, f.Record.begin() + from + size);
        // A fixed text comes back up to its terminator, and zeros after it: nothing the
        // buffer held past the text's end was stored.
        if (i == 6) std::fill(std::find(expected.begin(), expected.end(), 0), expected.end(), 0);
        EXPECT_EQ(Bytes(back.begin() + from, back.begin() + from + size), expected) << i;
    }
    // Fills the stored CODE-like text of field 6 with 'x' to its last byte, so no terminator is
    // left. The slot's place is the bitmap's size plus the slot number times the disk record size.
    f.PageData(id.PageNo, dbstRow, [&](TQRDPage* p) {
        const int32_t offset = (f.Manager->RecordsPerPage() + 7) / 8 + id.PageItemNo * f.Manager->DiskRecordBufferSize();
        std::memset(p->PageData() + offset + f.Field(6).DiskOffset, 'x', static_cast<size_t>(f.Field(6).DiskDataSize));
    });
    // Reading and converting are called one by one here, so the conversion's own code 10548 comes
    // through. GetRecordBuffer reports such a failure as 10519 for the record.
    f.Manager->ReadDiskRecord(Session, id, nullptr);
    Bytes out(f.Record.size(), 0);
    EXPECT_EQ(ErrorOf([&] { f.Manager->ConvertToMemoryRecord(Session, out.data()); }).Code, 10548);
}

TEST(DiskRecordTest, UpdatingReplacesVarcharItemsAndKeepsUnmodifiedBLOBs) {
    RecordFixture f({{u"NAME", bftVarchar, 20}, {u"DATA", bftBlob, 0}});
    f.SetText(0, "first");
    f.SetNull(1, false);
    // This id names an item that was never written. If the update followed, copied or deleted the
    // BLOB instead of carrying the reference over, the test would fail.
    const TQRDRecordID blobItem{123456, 7};
    WriteQRDRecordID(f.Record.data() + f.Field(1).MemoryOffset, blobItem);
    const TQRDRecordID id = f.Add();
    const TQRDRecordID oldItem = ReadQRDRecordID(f.Manager->DiskRecordBuffer() + f.Field(0).DiskOffset);
    // The record is stored again with the same values. The varchar still gets a new item and its
    // old one is deleted, while the BLOB reference is only copied.
    f.Manager->UpdateRecord(f.Record.data(), id, Session);
    const TQRDRecordID newItem = ReadQRDRecordID(f.Manager->DiskRecordBuffer() + f.Field(0).DiskOffset);
    EXPECT_EQ(newItem.PageNo, oldItem.PageNo);
    EXPECT_EQ(ReadQRDRecordID(f.Manager->DiskRecordBuffer() + f.Field(1).DiskOffset), blobItem);
    EXPECT_EQ(f.Text(f.Read(id), 0), "first");
    // The old item went: only one item is left on its page.
    const Bytes data = f.PageData(newItem.PageNo, dbstVarchar);
    // The last two bytes of the 4075-byte page are the item count, low byte first. A leftover old
    // item would make it 2.
    EXPECT_EQ(data[4073] | data[4074] << 8, 1);
}

// Deleting every third of 10,000 records leaves 6,666 spread over many pages with gaps in each.
// For each one left, record id to number and back must give the same id.
TEST(DiskRecordTest, RecordNumbersOverManyRecordsWithGaps) {
    RecordFixture f({{u"ID", bftSignedInt32, 0}});
    std::vector<TQRDRecordID> ids;
    for (int32_t i = 0; i < 10000; ++i) {
        f.SetInt(0, i);
        ids.push_back(f.Add());
    }
    std::vector<TQRDRecordID> kept;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i % 3 == 0)
            f.Manager->DeleteRecord(ids[i], Session);
        else
            kept.push_back(ids[i]);
    }
    EXPECT_EQ(f.Manager->GetRecordCount(), static_cast<int64_t>(kept.size()));
    for (const TQRDRecordID& id : kept) {
        const int64_t recNo = f.Manager->GetRecNoByRecordID(id, Session);
        ASSERT_EQ(f.Manager->GetRecordIDByRecNo(recNo, Session), id);
    }
    // One number past the last record is not an error: the answer is an id whose PageNo is -1.
    EXPECT_EQ(f.Manager->GetRecordIDByRecNo(static_cast<int64_t>(kept.size()) + 1, Session).PageNo, -1);
}

TEST(DiskRecordTest, PositioningInAnEmptyTableAndThroughTheRecords) {
    RecordFixture f({{u"ID", bftSignedInt32, 0}});
    TQRDNavigationInfo info;
    info.SessionID = Session;
    info.RecordBuffer = f.Record.data();
    // An empty table answers a move forward from the first position with grrEOF, and a move back
    // from the last position with grrBOF. The two position flags are never set together.
    info.FirstPosition = true;
    info.GetRecordMode = grmNext;
    f.Manager->GetRecordBuffer(info);
    EXPECT_EQ(info.GetRecordResult, grrEOF);
    info.FirstPosition = false;
    info.LastPosition = true;
    info.GetRecordMode = grmPrior;
    f.Manager->GetRecordBuffer(info);
    EXPECT_EQ(info.GetRecordResult, grrBOF);

    for (int32_t i = 0; i < 100; ++i) {
        f.SetInt(0, i);
        f.Add();
    }
    Bytes out(f.Record.size());
    TQRDNavigationInfo walk;
    walk.SessionID = Session;
    walk.RecordBuffer = out.data();
    walk.FirstPosition = true;
    walk.GetRecordMode = grmNext;
    int32_t seen = 0;
    // The loop never touches walk between calls. GetRecordBuffer itself has to drop the
    // first-position flag and move on from the record it returned last.
    for (f.Manager->GetRecordBuffer(walk); walk.GetRecordResult == grrOK; f.Manager->GetRecordBuffer(walk)) {
        int32_t value;
        std::memcpy(&value, out.data() + f.Field(0).MemoryOffset, 4);
        // Without deletions the slots fill in order, so the physical order is the order in which
        // the records were added.
        EXPECT_EQ(value, seen);
        ++seen;
    }
    EXPECT_EQ(walk.GetRecordResult, grrEOF);
    EXPECT_EQ(seen, 100);
}

// A read run keeps the last row page and item page pinned from one read to the next:
// a walk in a run reads what a walk outside one reads, sees the records changed during
// the run, and leaves no page pinned once its last (outermost) run ends.
TEST(DiskRecordTest, AReadRunReadsWhatSingleReadsReadAndPutsItsPagesBack) {
    RecordFixture f({{u"ID", bftSignedInt32, 0}, {u"NAME", bftVarchar, 24}, {u"CODE", bftChar, 6}});
    std::mt19937 random(7171);
    std::vector<TQRDRecordID> ids;
    for (int32_t i = 0; i < 600; ++i) {
        f.SetInt(0, i);
        f.SetText(1, std::string(random() % 20, 'n') + std::to_string(i));
        // Has to follow SetText, which clears the NULL bit.
        f.SetNull(1, i % 7 == 0);
        f.SetText(2, std::to_string(i % 1000));
        ids.push_back(f.Add());
    }
    // The pins on a page besides this look's own.
    auto pins = [&](int32_t pageNo, TQRDDBStateType type) {
        TQRDPage* page = f.Table->GetPage(Session, pageNo, type, f.Table->TableState().TableState, true, false, false);
        // Looking at the page pins it once, so that pin is taken off. The result is what others
        // hold: 0 for a page nobody keeps, 1 for a page kept by the run.
        const int32_t count = page->UseCount() - 1;
        f.Table->PutPage(page);
        return count;
    };
    // Every record in physical order, NAME's item page of the last one with a value.
    auto walk = [&](const std::function<void(int32_t seen, const TQRDRecordID&)>& between) {
        std::vector<Bytes> records;
        // The buffer starts as zeros in each walk and is reused for all its records. Two walks
        // over the same records leave the same old bytes behind short texts, so whole buffers can
        // be compared.
        Bytes out(f.Record.size());
        TQRDNavigationInfo info;
        info.SessionID = Session;
        info.RecordBuffer = out.data();
        info.FirstPosition = true;
        info.GetRecordMode = grmNext;
        for (f.Manager->GetRecordBuffer(info); info.GetRecordResult == grrOK; f.Manager->GetRecordBuffer(info)) {
            records.push_back(out);
            // Called while the walk stands on the record just read. seen counts that record too,
            // so at 300 the records 0 to 299 have been returned and 300 comes next.
            if (between) between(static_cast<int32_t>(records.size()), info.RecordID);
        }
        EXPECT_EQ(info.GetRecordResult, grrEOF);
        return records;
    };
    const std::vector<Bytes> single = walk({});
    ASSERT_EQ(single.size(), 600u);
    {
        TQRDReadRun run(f.Manager.get());
        EXPECT_EQ(walk([&](int32_t seen, const TQRDRecordID& at) {
                      if (seen % 50 == 0) {
                          EXPECT_EQ(pins(at.PageNo, dbstRow), 1) << seen;
                      }
                  }),
                  single);
        {
            // A nested run must not end the outer one. When it goes out of scope, the pages stay
            // pinned, which the check below shows.
            TQRDReadRun inner(f.Manager.get());
            EXPECT_EQ(walk({}), single);
        }
        EXPECT_EQ(pins(ids[599].PageNo, dbstRow), 1) << "the outer run still keeps its last page";
        // Records changed, added and deleted in the middle of a walk in the run.
        const std::vector<Bytes> changed = walk([&](int32_t seen, const TQRDRecordID&) {
            // The walk stands on record 299. The updated record 301 and the deleted 302 both lie
            // ahead of it, so the rest of the walk must meet the new state even though pages are
            // being kept.
            if (seen != 300) return;
            f.SetInt(0, 301);
            f.SetText(1, "changed");
            f.SetText(2, "c");
            f.Manager->UpdateRecord(f.Record.data(), ids[301], Session);
            TQRDRecordID doomed = ids[302];
            f.Manager->DeleteRecord(doomed, Session);
            f.SetInt(0, 600);
            f.SetText(1, "added");
            // The new record may take the slot that 302 gave up and not the end of the table, so
            // the later comparisons sort by ID.
            f.Add();
        });
        // The records read before the change, then the table as changed, in some order.
        EXPECT_EQ(std::vector<Bytes>(changed.begin(), changed.begin() + 300),
                  std::vector<Bytes>(single.begin(), single.begin() + 300));
        auto named = [&](const std::vector<Bytes>& records) {
            std::vector<std::pair<int32_t, std::string>> out;
            for (const Bytes& r : records) {
                int32_t id;
                std::memcpy(&id, r.data() + f.Field(0).MemoryOffset, 4);
                // Mask 2 in the first byte is NAME's NULL bit. Its text bytes mean nothing when
                // the bit is set.
                out.emplace_back(id, (r[0] & 2) != 0 ? "<null>" : f.Text(r, 1));
            }
            std::sort(out.begin(), out.end());
            return out;
        };
        const std::vector<Bytes> after = walk({});
        // Sorted by ID, the original records sit at the index equal to their ID. Removing 302
        // leaves index 301 in place, so that the next line still changes the right one.
        std::vector<std::pair<int32_t, std::string>> want = named(single);
        want.erase(want.begin() + 302);
        want[301].second = "changed";
        want.emplace_back(600, "added");
        EXPECT_EQ(named(after), want);
        EXPECT_EQ(named(changed), named(after)) << "the rest of the walk read the records as changed";

        // A change of records puts the kept pages back.
        TQRDRecordID last;
        walk([&](int32_t, const TQRDRecordID& at) { last = at; });
        // The disk record buffer still holds the last record the walk read, which gives the item
        // page that the run is keeping.
        const TQRDRecordID lastItem = ReadQRDRecordID(f.Manager->DiskRecordBuffer() + f.Field(1).DiskOffset);
        // The update below touches the row page of ids[0]. Were the kept page the same one, the
        // pin counts would not tell whether it had really been put back.
        ASSERT_NE(last.PageNo, ids[0].PageNo);
        EXPECT_EQ(pins(last.PageNo, dbstRow), 1);
        EXPECT_EQ(pins(lastItem.PageNo, dbstVarchar), 1);
        f.SetInt(0, 0);
        f.SetNull(1, true);
        f.Manager->UpdateRecord(f.Record.data(), ids[0], Session);
        // The run is still open here. The update alone makes the manager drop both kept pages.
        EXPECT_EQ(pins(last.PageNo, dbstRow), 0);
        EXPECT_EQ(pins(lastItem.PageNo, dbstVarchar), 0);
    }
    const TQRDRecordID item = ReadQRDRecordID(f.Manager->DiskRecordBuffer() + f.Field(1).DiskOffset);
    // The outer run has ended by now, so no pin may remain.
    EXPECT_EQ(pins(ids[599].PageNo, dbstRow), 0);
    EXPECT_EQ(pins(item.PageNo, dbstVarchar), 0);
}

// A walk outside a read run, in either direction, by a session with no changes of its
// own.
std::vector<Bytes> WalkRecords(RecordFixture& f, int32_t SessionID, bool Down) {
    std::vector<Bytes> records;
    Bytes out(f.Record.size());
    TQRDNavigationInfo info;
    info.SessionID = SessionID;
    info.RecordBuffer = out.data();
    // Exactly one of the two flags is set and it has to match the direction: first with grmNext,
    // last with grmPrior.
    info.FirstPosition = !Down;
    info.LastPosition = Down;
    info.GetRecordMode = Down ? grmPrior : grmNext;
    for (f.Manager->GetRecordBuffer(info); info.GetRecordResult == grrOK; f.Manager->GetRecordBuffer(info))
        records.push_back(out);
    EXPECT_EQ(info.GetRecordResult, Down ? grrBOF : grrEOF);
    return records;
}

// Once the pages are shared, a read outside a read run copies the record and its varchar
// straight from the cache's pages under the cache's brief hold, unpinned: it reads what
// the pinned reads of a read run read, in both directions and by id, and leaves no pin.
TEST(DiskRecordTest, RecordsOnSharedPagesReadUnpinnedReadWhatPinnedReadsRead) {
    RecordFixture f({{u"ID", bftSignedInt32, 0}, {u"NAME", bftVarchar, 24}, {u"CODE", bftChar, 6}});
    std::mt19937 random(3434);
    std::vector<TQRDRecordID> ids;
    for (int32_t i = 0; i < 400; ++i) {
        f.SetInt(0, i);
        f.SetText(1, std::string(random() % 20, 'n') + std::to_string(i));
        // Set after SetText, which would otherwise clear the bit again. Every ninth record has a
        // NULL name.
        f.SetNull(1, i % 9 == 0);
        f.SetText(2, std::to_string(i % 1000));
        ids.push_back(f.Add());
    }
    for (int32_t i = 0; i < 400; i += 13) {
        TQRDRecordID doomed = ids[i];
        f.Manager->DeleteRecord(doomed, Session);  // gaps among the slots
    }
    // Read before the changes are applied, while the pages still belong to the writing session. It
    // is the reference for the reads from the shared pages.
    const std::vector<Bytes> pinnedByWriter = WalkRecords(f, Session, false);
    // From here on the pages are shared ones, which session 2 can see and which the unpinned read
    // needs.
    f.Table->ApplyChanges(f.Table->TableState().TableState, dbstNone, 0);
    std::vector<Bytes> pinned;
    std::vector<Bytes> pinnedDown;
    {
        TQRDReadRun run(f.Manager.get());
        pinned = WalkRecords(f, 2, false);
        pinnedDown = WalkRecords(f, 2, true);
    }
    EXPECT_EQ(pinned, pinnedByWriter);
    // The deleted records are 0, 13, 26 and so on up to 390, which makes 31.
    ASSERT_EQ(pinned.size(), 400u - 31u);
    // Compared as whole buffers. Both walks start from a zeroed buffer and take the same order, so
    // even the bytes behind the texts must agree.
    EXPECT_EQ(WalkRecords(f, 2, false), pinned);
    EXPECT_EQ(WalkRecords(f, Session, false), pinned);
    EXPECT_EQ(WalkRecords(f, 2, true), pinnedDown);
    // Both directions read the same values (the bytes behind a text's terminator are
    // what the buffer held before).
    auto values = [&](const std::vector<Bytes>& records) {
        std::vector<std::tuple<int32_t, std::string, std::string>> out;
        for (const Bytes& r : records) {
            int32_t id;
            std::memcpy(&id, r.data() + f.Field(0).MemoryOffset, 4);
            out.emplace_back(id, (r[0] & 2) != 0 ? "<null>" : f.Text(r, 1), f.Text(r, 2));
        }
        // The two directions deliver the records in opposite order, so the values are sorted by ID
        // before they are compared.
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(values(pinnedDown), values(pinned));
    for (int32_t i = 1; i < 400; i += 37) {
        // The multiples of 13 were deleted. Of the numbers this loop visits, that is 260.
        if (i % 13 == 0) continue;
        const Bytes byId = f.Read(ids[i]);
        int32_t id;
        std::memcpy(&id, byId.data() + f.Field(0).MemoryOffset, 4);
        EXPECT_EQ(id, i);
    }
    // The index runs over the cache's entries and is not a page number. Every shared page is
    // checked, row and item pages alike.
    for (int32_t i = 0; i < f.Table->Cache()->SharedPages().Count(); ++i)
        EXPECT_EQ(f.Table->Cache()->SharedPages().ValueAt(i)->UseCount(), 0) << "page " << i;
}

// A varchar item page that is shared and whose map is kept, edited in place afterwards:
// the unpinned read finds the edit and leaves the record to the pinned read, so that the
// read raises what a pinned read raises (10519 for the record, the record buffer as that
// read leaves it), or reads the same bytes.
TEST(CorruptRecordTest, SharedItemPagesEditedAfterALookupReadAsPinnedReadsDo) {
    // Little-endian, as the page stores its 16-bit numbers.
    auto put16 = [](uint8_t* p, int32_t v) {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    };
    // The item page's bytes; Text is the item's text with its terminator.
    struct Case {
        const char* Name;
        // Text points at the item's first data byte, so its header lies just in front. End is one
        // past the page's data, so the item count is at End - 2 and the map's entries lie before
        // that.
        std::function<void(TQRDPage* Page, uint8_t* Text, uint8_t* End, uint16_t ItemID)> Edit;
        int32_t Code;  // -1: reads Expected
        const char* Expected;
    };
    const Case cases[] = {
        {"unchanged", [](TQRDPage*, uint8_t*, uint8_t*, uint16_t) {}, -1, "text-07"},
        {"the text changed, its size kept", [](TQRDPage*, uint8_t* t, uint8_t*, uint16_t) { t[0] = 'T'; }, -1,
         "Text-07"},
        {"the terminator overwritten", [](TQRDPage*, uint8_t* t, uint8_t*, uint16_t) { t[7] = 'x'; }, 10519, nullptr},
        {"a terminator inside the text", [](TQRDPage*, uint8_t* t, uint8_t*, uint16_t) { t[2] = 0; }, 10519, nullptr},
        {"the header's size unlike the map's",
         [&](TQRDPage*, uint8_t* t, uint8_t*, uint16_t) { put16(t - TQRDDataItemHeader::Size + 12, 3); }, 10519,
         nullptr},
        {"the item's id gone from the map",
         [&](TQRDPage*, uint8_t*, uint8_t* e, uint16_t id) {
             // The map is searched for the entry with this id, and the id is replaced by 900,
             // which no item on the page has. The entry's size and the item's bytes stay valid, so
             // only the lookup can notice.
             const int32_t count = e[-2] | e[-1] << 8;
             for (uint8_t* entry = e - 2 - 4 * count; entry < e - 2; entry += 4)
                 if ((entry[0] | entry[1] << 8) == id) put16(entry, 900);
         },
         10519, nullptr},
        {"a page of another table", [](TQRDPage* p, uint8_t*, uint8_t*, uint16_t) { p->PageHeader().SetObjectID(78); },
         10519, nullptr},
    };
    for (const Case& c : cases) {
        // Each edit is read once without a run and once within one, against the same expected code
        // and text. That is what shows that the two ways of reading agree.
        for (const bool run : {false, true}) {
            SCOPED_TRACE(std::string(c.Name) + (run ? ", pinned in a read run" : ", unpinned"));
            RecordFixture f({{u"ID", bftSignedInt32, 0}, {u"V", bftVarchar, 10}});
            std::vector<TQRDRecordID> ids;
            std::vector<TQRDRecordID> items;
            for (int i = 0; i < 20; ++i) {
                f.SetInt(0, i);
                f.SetText(1, std::string("text-") + (i < 10 ? "0" : "") + std::to_string(i));
                ids.push_back(f.Add());
                items.push_back(ReadQRDRecordID(f.Manager->DiskRecordBuffer() + f.Field(1).DiskOffset));
            }
            ASSERT_EQ(items.front().PageNo, items.back().PageNo);
            // Moves the pages to the shared ones, where the edit below finds the item page and
            // where an unpinned read is possible.
            f.Table->ApplyChanges(f.Table->TableState().TableState, dbstNone, 0);
            // Declared after the fixture and so destroyed before it, which ends the run while the
            // manager still exists.
            std::optional<TQRDReadRun> inRun;
            if (run) inRun.emplace(f.Manager.get());
            EXPECT_EQ(f.Text(f.Read(ids[3]), 1), "text-03");  // the map kept
            TQRDPage* page = nullptr;
            // The page is taken directly from the cache and changed there, without going through
            // the table. Nothing tells the manager that the map it kept is out of date, so it has
            // to find out itself.
            f.Table->Cache()->SharedPages().Find(items[7].PageNo, page);
            ASSERT_NE(page, nullptr);
            uint8_t* end = page->PageData() + page->PageDataSize();
            const std::string text = "text-07";
            // The search includes the terminator. It finds the item's data without assuming where
            // the page put it.
            uint8_t* at = std::search(page->PageData(), end, text.c_str(), text.c_str() + text.size() + 1);
            ASSERT_NE(at, end);
            c.Edit(page, at, end, items[7].PageItemNo);
            // The fill shows whether a failed read wrote to the varchar's bytes: after an error
            // they must still be 0xAA.
            Bytes out(f.Record.size(), 0xAA);
            TQRDNavigationInfo info;
            info.SessionID = 2;
            info.GetRecordMode = grmCurrent;
            info.RecordID = ids[7];
            info.RecordBuffer = out.data();
            EXPECT_EQ(ErrorOf([&] { f.Manager->GetRecordBuffer(info); }).Code, c.Code);
            if (c.Code == -1) {
                EXPECT_EQ(f.Text(out, 1), c.Expected);
            } else {
                const auto from = static_cast<size_t>(f.Field(1).MemoryOffset);
                EXPECT_EQ(Bytes(out.begin() + from, out.begin() + from + 10), Bytes(10, 0xAA));
            }
        }
    }
}

TEST(DiskRecordTest, ReadingADeletedSlotRaises) {
    RecordFixture plain({{u"ID", bftSignedInt32, 0}});
    plain.SetInt(0, 1);
    TQRDRecordID a = plain.Add();
    plain.SetInt(0, 2);
    // The second record keeps the page in use. Without it, deleting the first would release the
    // whole page and the read would not meet a deleted slot.
    plain.Add();
    plain.Manager->DeleteRecord(a, Session);
    TQRDNavigationInfo info;
    info.SessionID = Session;
    info.RecordID = a;
    info.RecordBuffer = plain.Record.data();
    // The code depends on the table: 10518 here, where the record has only fixed fields, and 10519
    // below, where it has a varchar. Updating a deleted record gives 10525.
    EXPECT_EQ(ErrorOf([&] { plain.Manager->GetRecordBuffer(info); }).Code, 10518);

    RecordFixture varchar({{u"NAME", bftVarchar, 10}});
    varchar.SetText(0, "x");
    TQRDRecordID b = varchar.Add();
    varchar.Add();
    varchar.Manager->DeleteRecord(b, Session);
    info.RecordID = b;
    info.RecordBuffer = varchar.Record.data();
    EXPECT_EQ(ErrorOf([&] { varchar.Manager->GetRecordBuffer(info); }).Code, 10519);
    EXPECT_EQ(ErrorOf([&] { varchar.Manager->UpdateRecord(varchar.Record.data(), b, Session); }).Code, 10525);
}

// A read asked for deferred texts lists its non-NULL varchars and leaves their bytes
// alone; a later load reads them as the whole read would have; a read of another record
// in between changes nothing of them; a load of a deleted item raises the read's 10519.
TEST(DiskRecordTest, DeferredTextsAreListedAndReadLaterAsAWholeReadReadsThem) {
    RecordFixture f({{u"ID", bftSignedInt32, 0}, {u"NAME", bftVarchar, 24}, {u"NOTE", bftVarchar, 12}});
    f.SetInt(0, 7);
    f.SetText(1, "seventh");
    f.SetNull(2, true);
    const TQRDRecordID first = f.Add();
    f.SetInt(0, 8);
    f.SetText(1, "eighth");
    f.SetText(2, "note");
    const TQRDRecordID second = f.Add();

    struct Deferred : TQRDDeferredFields {};
    Deferred deferred;
    Bytes out(f.Record.size(), 0xAA);
    TQRDNavigationInfo info;
    info.SessionID = Session;
    info.RecordID = second;
    info.RecordBuffer = out.data();
    {
        // The request is handed over out of band and not as an argument of the read. The next
        // GetRecordBuffer takes it, so exactly one read is deferred, and TakeRequest finds nothing
        // left even within this scope.
        TQRDDeferredFields::TRequest request(&deferred);
        f.Manager->GetRecordBuffer(info);
        EXPECT_EQ(TQRDDeferredFields::TakeRequest(), nullptr);  // taken by the read
    }
    ASSERT_EQ(info.GetRecordResult, grrOK);
    ASSERT_EQ(deferred.Items.size(), 2u);
    EXPECT_EQ(deferred.Items[0].FieldNo, 1);
    EXPECT_EQ(deferred.Items[1].FieldNo, 2);
    EXPECT_EQ(deferred.RecordID, second);
    // The list names the record and the manager that can load it, so the holder needs nothing else
    // to finish the read later.
    EXPECT_EQ(deferred.Reader, f.Manager.get());
    EXPECT_EQ(out[static_cast<size_t>(f.Field(1).MemoryOffset)], 0xAA);  // not read yet
    int32_t id = 0;
    std::memcpy(&id, out.data() + f.Field(0).MemoryOffset, 4);
    // Only the varchars wait. Fixed fields are in the buffer as soon as the read returns.
    EXPECT_EQ(id, 8);

    const Bytes firstBack = f.Read(first);  // another read between: nothing asked, all read
    EXPECT_EQ(f.Text(firstBack, 1), "seventh");
    deferred.Reader->LoadDeferredFields(Session, deferred, out.data());
    // Both buffers were filled with 0xAA before their reads, so equality here covers the untouched
    // bytes behind the texts as well.
    EXPECT_EQ(out, f.Read(second));

    // The NULL text of the first record is not listed.
    info.RecordID = first;
    {
        TQRDDeferredFields::TRequest request(&deferred);
        f.Manager->GetRecordBuffer(info);
    }
    // The list is made anew by each read. The two entries of the earlier read are gone, and NOTE,
    // NULL in this record, is not among them.
    ASSERT_EQ(deferred.Items.size(), 1u);
    EXPECT_EQ(deferred.Items[0].FieldNo, 1);

    // A listed item that is gone raises the record read's error.
    info.RecordID = second;
    {
        // Lists the second record again before it is deleted, so that the load below works from a
        // reference that was valid when it was taken.
        TQRDDeferredFields::TRequest request(&deferred);
        f.Manager->GetRecordBuffer(info);
    }
    TQRDRecordID gone = second;
    f.Manager->DeleteRecord(gone, Session);
    EXPECT_EQ(ErrorOf([&] { deferred.Reader->LoadDeferredFields(Session, deferred, out.data()); }).Code, 10519);
}

TEST(DiskRecordTest, CompressedVarcharsReadBackUnchanged) {
    const struct {
        TQRDCompressionAlgorithm Algorithm;
        uint8_t Mode;
    } cases[] = {{qcaZLIB, 1}, {qcaZLIB, 9}, {qcaBZIP, 1}, {qcaBZIP, 9}, {qcaPPM, 1}, {qcaPPM, 9}};
    std::string text;
    // The 300 pieces come to 2,520 characters, which fits the field of 4000 and repeats enough to
    // compress well.
    for (int i = 0; i < 300; ++i) text += "value " + std::to_string(i % 17) + ";";
    for (const auto& c : cases) {
        // Each text is read back beside a NULL PAD of size 0 and beside one of 3000 bytes that is
        // not NULL.
        for (int32_t bytesField : {0, 3000}) {
            RecordFixture f({{u"NOTE", bftVarchar, 4000, c.Algorithm, c.Mode}, {u"PAD", bftBytes, bytesField}});
            f.SetText(0, text);
            f.SetNull(1, bytesField == 0);
            const TQRDRecordID id = f.Add();
            EXPECT_EQ(f.Text(f.Read(id), 0), text) << int(c.Algorithm) << " " << int(c.Mode) << " " << bytesField;
        }
    }
}

// ---- Corrupt items and records ------------------------------------------------------

// Adding and reading records reuses the manager's buffers: heap blocks are asked for
// per page (new row and item pages), never per record.
TEST(DiskRecordTest, AddingAndReadingRecordsAllocatesPerPageNotPerRecord) {
    RecordFixture f({{u"ID", bftSignedInt32, 0}, {u"NAME", bftVarchar, 100}, {u"CODE", bftChar, 10}});
    constexpr int32_t Records = 2000;
    std::vector<std::string> names;  // made before anything is counted
    // Lengths run from 10 to 99, within the field's 100 characters. Building the strings inside
    // the measured part would count their heap blocks as the manager's.
    for (int32_t n = 0; n < 90; ++n) names.emplace_back(static_cast<size_t>(10 + n), static_cast<char>('a' + n % 26));
    auto add = [&](int32_t i) {
        f.SetInt(0, i);
        f.SetText(1, names[static_cast<size_t>(i % 90)]);
        // Clears or sets the bit first, and SetText then runs only for the records that have a
        // code. The NULL ones must not call it, since it would clear the bit.
        f.SetNull(2, i % 3 == 0);
        if (i % 3 != 0) f.SetText(2, "code");
        return f.Add();
    };
    for (int32_t i = 0; i < 20; ++i) add(i);  // the manager's buffers are made here
    std::vector<TQRDRecordID> ids;
    // Reserved before counting, so the vector does not grow and add blocks of its own to the
    // measured loop.
    ids.reserve(Records);
    size_t addBlocks = 0;
    {
        common::test::LargestAllocation count;
        // Without the hooks the count would say nothing, so the test is skipped and does not pass
        // emptily.
        if (!count.Measured()) GTEST_SKIP() << "needs the sanitizer runtime's allocation hooks";
        for (int32_t i = 0; i < Records; ++i) ids.push_back(add(i));
        addBlocks = count.Count();
    }
    // About 45 new pages with their free-space transactions; one block per record would be 2,000 more.
    EXPECT_LT(addBlocks, static_cast<size_t>(Records / 4));

    Bytes out(f.Record.size());
    TQRDNavigationInfo info;
    info.SessionID = Session;
    info.RecordBuffer = out.data();
    info.GetRecordMode = grmCurrent;
    size_t readBlocks = 0;
    {
        common::test::LargestAllocation count;
        for (const TQRDRecordID& id : ids) {
            info.RecordID = id;
            f.Manager->GetRecordBuffer(info);
            ASSERT_EQ(info.GetRecordResult, grrOK);
        }
        readBlocks = count.Count();
    }
    // At most 19 blocks for 2,000 reads. The limit is far tighter than for adding, because reading
    // makes no new pages.
    EXPECT_LT(readBlocks, static_cast<size_t>(Records / 100));
    int32_t last;
    std::memcpy(&last, out.data() + f.Field(0).MemoryOffset, 4);
    EXPECT_EQ(last, Records - 1);
}

TEST(CorruptRecordTest, ItemsReadFromTheFileAreCheckedFirst) {
    struct Case {
        const char* Name;
        std::function<void(RecordFixture&, const TQRDRecordID& item)> Corrupt;
        int32_t Code;
    };
    // Writes all eight bytes, low byte first, as the item header stores its sizes.
    auto putI64 = [](uint8_t* p, int64_t v) {
        for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
    };
    const Case cases[] = {
        {"CompressedSize 2^40",
         [&](RecordFixture& f, const TQRDRecordID& item) {
             // Offset 12 is CompressedSize: NumBlocks takes the first 4 bytes of the header and
             // UncompressedSize the next 8.
             f.PageData(item.PageNo, dbstVarchar, [&](TQRDPage* p) { putI64(p->PageData() + 12, int64_t{1} << 40); });
         },
         10538},
        {"chain page pointing back to the first",
         [&](RecordFixture& f, const TQRDRecordID& item) {
             // The text of 6,001 bytes and its header of 20 make 6,021, more than one page's 4075,
             // so the item is a chain of two pages. Pointing the second back at the first makes an
             // endless loop, which the read must refuse by its sizes and not follow.
             f.PageData(item.PageNo, dbstVarchar, [&](TQRDPage* p) {
                 const int32_t second = p->PageHeader().NextPageNo();
                 f.PageData(second, dbstVarchar, [&](TQRDPage* q) { q->PageHeader().SetNextPageNo(item.PageNo); });
             });
         },
         10538},
        {"chain page of another table",
         [&](RecordFixture& f, const TQRDRecordID& item) {
             // Only the second page is changed. The first still passes its check, so the error
             // shows that each further page of a chain is checked too.
             f.PageData(item.PageNo, dbstVarchar, [&](TQRDPage* p) {
                 const int32_t second = p->PageHeader().NextPageNo();
                 f.PageData(second, dbstVarchar, [&](TQRDPage* q) { q->PageHeader().SetObjectID(78); });
             });
         },
         10536},
        {"next chain page beyond the file",
         [&](RecordFixture& f, const TQRDRecordID& item) {
             f.PageData(item.PageNo, dbstVarchar, [&](TQRDPage* p) { p->PageHeader().SetNextPageNo(1 << 30); });
         },
         10247},
    };
    std::string text(6000, 'q');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        RecordFixture f({{u"NOTE", bftVarchar, 8000}});
        f.SetText(0, text);
        f.Add();
        const TQRDRecordID item = ReadQRDRecordID(f.Manager->DiskRecordBuffer() + f.Field(0).DiskOffset);
        c.Corrupt(f, item);
        std::vector<uint8_t> buffer;
        int64_t size = 0;
        TQRDDataItemHeader header;
        TQRDMemoryManagerHolder memory;
        // The totals are taken and the peak reset directly before the read, so that the limits
        // below measure this call and not the setup.
        const int64_t total = memory.Manager().TotalMemAllocated();
        memory.Manager().ResetPeak();
        common::test::LargestAllocation largest;
        EXPECT_EQ(ErrorOf([&] { f.Manager->ReadDataItem(Session, item, size, buffer, header, true); }).Code, c.Code);
        // A read that fails leaves the caller's buffer empty.
        EXPECT_TRUE(buffer.empty());
        // Nothing is sized from what the page claims: neither the engine's memory nor the heap.
        EXPECT_LT(memory.Manager().MaxMemAllocated() - total, 1 << 20);
        EXPECT_LT(largest.Largest(), size_t{1} << 20);
        // What the engine allocated on the way to the error has been given back.
        EXPECT_EQ(memory.Manager().TotalMemAllocated(), total);
    }
    RecordFixture f({{u"NOTE", bftVarchar, 10}});
    std::vector<uint8_t> buffer;
    int64_t size = 0;
    TQRDDataItemHeader header;
    // Here the item's first page already lies beyond the file, which gives 10248. The same page
    // number reached through a chain's next pointer gives 10247.
    EXPECT_EQ(ErrorOf([&] { f.Manager->ReadDataItem(Session, {1 << 30, 0}, size, buffer, header, true); }).Code,
              10248);
}

// A varchar field is read from its item straight into the record buffer when the item
// lies on a shared page, through a scratch buffer when it is a chain or compressed. Each
// case writes one item (the first on its page), points a record's field at it, changes
// the page as the case says, and reads the record: the text back, or the error with the
// field's bytes in the record buffer left as they were.
TEST(CorruptRecordTest, VarcharItemsReadIntoTheRecordAreCheckedFirst) {
    auto putI64 = [](uint8_t* p, int64_t v) {
        for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
    };
    struct Case {
        const char* Name;
        int32_t FieldSize;
        TQRDCompressionAlgorithm Algorithm;
        std::string Stored;  // the item's bytes, terminator included when the case has one
        std::function<void(uint8_t* Data, uint8_t* End, TQRDPage* Page)> Corrupt;
        int32_t Code;  // -1: reads Stored back
    };
    const auto none = [](uint8_t*, uint8_t*, TQRDPage*) {};
    // With the terminator and the header this is 6,021 bytes, so the item becomes a chain and
    // takes the path through the scratch buffer.
    const std::string longText = std::string(6000, 'q') + '\0';
    // The field of 10 takes 10 characters and a terminator. In the edited cases the only item has
    // id 0: its map entry starts at e[-6] and the count at e[-2], so writing 9 to e[-6] removes id
    // 0 from the map. Writing 3 at d + 12 makes the header disagree with the map, which says 24
    // bytes, 20 of header and 4 of text.
    const Case cases[] = {
        {"short text", 10, qcaNone, std::string("abc") + '\0', none, -1},
        {"text filling the field", 10, qcaNone, std::string("abcdefghij") + '\0', none, -1},
        {"one byte: the terminator", 10, qcaNone, std::string(1, '\0'), none, -1},
        {"no terminator", 10, qcaNone, "abcde", none, 10548},
        {"no bytes", 10, qcaNone, "", none, 10548},
        {"longer than the field", 10, qcaNone, std::string("abcdefghijklmnop") + '\0', none, 10548},
        {"a terminator before the end", 10, qcaNone, std::string("ab") + '\0' + "cd" + '\0', none, 10548},
        {"header size unlike the map's", 10, qcaNone, std::string("abc") + '\0',
         [&](uint8_t* d, uint8_t*, TQRDPage*) { putI64(d + 12, 3); }, 10538},
        {"item id gone from the map", 10, qcaNone, std::string("abc") + '\0',
         [](uint8_t*, uint8_t* e, TQRDPage*) { e[-6] = 9; }, 10549},
        {"map count 0", 10, qcaNone, std::string("abc") + '\0',
         [](uint8_t*, uint8_t* e, TQRDPage*) { e[-2] = e[-1] = 0; }, 10537},
        {"page of another table", 10, qcaNone, std::string("abc") + '\0',
         [](uint8_t*, uint8_t*, TQRDPage* p) { p->PageHeader().SetObjectID(78); }, 10536},
        {"chain of pages", 8000, qcaNone, longText, none, -1},
        {"chain without terminator", 8000, qcaNone, std::string(6000, 'q'), none, 10548},
        {"chain longer than the field", 5000, qcaNone, longText, none, 10548},
        {"chain page of another table", 8000, qcaNone, longText,
         [](uint8_t*, uint8_t*, TQRDPage* p) { p->PageHeader().SetObjectID(78); }, 10536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        RecordFixture f({{u"ID", bftSignedInt32, 0}, {u"NAME", bftVarchar, c.FieldSize, c.Algorithm, 0}});
        f.SetInt(0, 5);
        f.SetNull(1, true);  // no item of its own: the case's item is the first on its page
        const TQRDRecordID id = f.Add();
        TQRDDataItemHeader header;
        header.UncompressedSize = header.CompressedSize = static_cast<int64_t>(c.Stored.size());
        TQRDRecordID item;
        f.Manager->WriteDataItem(Session, header, item, true, reinterpret_cast<const uint8_t*>(c.Stored.data()));
        f.PageData(item.PageNo, dbstVarchar, [&](TQRDPage* p) {
            c.Corrupt(p->PageData(), p->PageData() + p->PageDataSize(), p);
        });
        f.PageData(id.PageNo, dbstRow, [&](TQRDPage* p) {
            const int32_t offset =
                (f.Manager->RecordsPerPage() + 7) / 8 + id.PageItemNo * f.Manager->DiskRecordBufferSize();
            // The bitmap is at the start of the disk record. NAME was stored as NULL, and unless
            // its bit is cleared the conversion would never look at the item.
            p->PageData()[offset] &= static_cast<uint8_t>(~0x02);  // NAME not NULL
            WriteQRDRecordID(p->PageData() + offset + f.Field(1).DiskOffset, item);
        });
        // The cases address the item at the start of the page and its entry at the end, which is
        // right only for the first item on a page.
        ASSERT_EQ(item.PageItemNo, 0);
        // Loads the slot as just edited into the manager's disk record buffer, from which
        // ConvertToMemoryRecord works.
        f.Manager->ReadDiskRecord(Session, id, nullptr);
        Bytes out(f.Record.size(), 0xAA);
        const auto from = static_cast<size_t>(f.Field(1).MemoryOffset);
        const auto size = static_cast<size_t>(f.Field(1).MemoryDataSize);
        const int32_t code = ErrorOf([&] { f.Manager->ConvertToMemoryRecord(Session, out.data()); }).Code;
        EXPECT_EQ(code, c.Code);
        if (c.Code == -1) {
            EXPECT_EQ(Bytes(out.begin() + from, out.begin() + from + c.Stored.size()),
                      Bytes(c.Stored.begin(), c.Stored.end()));
        } else {
            // The whole field must be untouched, so a text is checked in full before its first
            // byte goes into the record.
            EXPECT_EQ(Bytes(out.begin() + from, out.begin() + from + size), Bytes(size, 0xAA));
        }
    }
}

// Item lookups keep the last map they found valid. Each case reads one item of a shared
// page (its map kept), edits the page, then reads another: the edit's result must be
// the one a first read of the edited page gives, by a manager that kept nothing.
TEST(CorruptRecordTest, AnItemMapEditedAfterALookupIsCheckedAgain) {
    // Entry e of the map of Count entries whose count ends at End: its id, then its size.
    auto entry = [](uint8_t* End, int32_t Count, int32_t e) { return End - 2 - 4 * Count + 4 * e; };
    auto put16 = [](uint8_t* p, int32_t v) {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    };
    struct Case {
        const char* Name;
        std::function<void(uint8_t* Data, uint8_t* End, int32_t Count)> Edit;
        int32_t Read;  // the entry whose item is read after the edit
        int32_t Code;  // -1: reads Text
        const char* Text;
    };
    // Each item is 28 bytes, 20 of header and 8 of text, so item 7 has its text at 7 * 28 + 20 =
    // 216. A size of 19 cannot hold a header. With one size at 3000 the items add up to 39 * 28 +
    // 3000 = 4092, more than the page has. When two entries carry id 7, the earlier one wins, and
    // it is the entry of "text-02".
    const Case cases[] = {
        {"unchanged", [](uint8_t*, uint8_t*, int32_t) {}, 7, -1, "text-07"},
        {"item bytes changed, map unchanged", [](uint8_t* d, uint8_t*, int32_t) { d[7 * 28 + 20] = 'T'; }, 7, -1, "Text-07"},
        {"count 0", [&](uint8_t*, uint8_t* e, int32_t) { put16(e - 2, 0); }, 7, 10537, nullptr},
        {"a size below the header", [&](uint8_t*, uint8_t* e, int32_t n) { put16(entry(e, n, 30) + 2, 19); }, 7, 10538, nullptr},
        {"sizes beyond the page", [&](uint8_t*, uint8_t* e, int32_t n) { put16(entry(e, n, 30) + 2, 3000); }, 7, 10538, nullptr},
        {"the item's id gone", [&](uint8_t*, uint8_t* e, int32_t n) { put16(entry(e, n, 7), 900); }, 7, 10549, nullptr},
        {"an earlier entry with the item's id", [&](uint8_t*, uint8_t* e, int32_t n) { put16(entry(e, n, 2), 7); }, 7, -1,
         "text-02"},
        {"ids far beyond the count", [&](uint8_t*, uint8_t* e, int32_t n) { put16(entry(e, n, 7), 60000); }, 7, 10549, nullptr},
        {"an entry now with an id far beyond the count", [&](uint8_t*, uint8_t* e, int32_t n) { put16(entry(e, n, 7), 60000); },
         3, -1, "text-03"},
    };
    for (const Case& c : cases) {
        // The first round reads the edited page with no lookup before it, and the second has the
        // old map kept. Both must give the same result, so a kept map cannot hide an edit.
        for (const bool keptBefore : {false, true}) {
            SCOPED_TRACE(std::string(c.Name) + (keptBefore ? ", map kept before the edit" : ", first read"));
            RecordFixture f({{u"V", bftVarchar, 10}});
            std::vector<TQRDRecordID> items;
            for (int i = 0; i < 40; ++i) {
                f.SetText(0, std::string("text-") + (i < 10 ? "0" : "") + std::to_string(i));
                f.Add();
                items.push_back(ReadQRDRecordID(f.Manager->DiskRecordBuffer() + f.Field(0).DiskOffset));
            }
            ASSERT_EQ(items.front().PageNo, items.back().PageNo);
            std::vector<uint8_t> buffer;
            int64_t size = 0;
            TQRDDataItemHeader header;
            // Item 20 and not the one read later, so the kept map is what carries over and not a
            // copy of the item.
            if (keptBefore) f.Manager->ReadDataItem(Session, items[20], size, buffer, header, true);
            f.PageData(items[0].PageNo, dbstVarchar, [&](TQRDPage* p) { c.Edit(p->PageData(), p->PageData() + p->PageDataSize(), 40); });
            const int32_t code =
                ErrorOf([&] { f.Manager->ReadDataItem(Session, items[c.Read], size, buffer, header, true); }).Code;
            EXPECT_EQ(code, c.Code);
            if (c.Code == -1) {
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data())), c.Text);
            }
        }
    }
}

// Varchar and BLOB items lie on pages of their own, and a lookup of each kind keeps the
// map it found valid. Each case reads an item of both kinds (both maps kept), edits one
// kind's page, reads the other kind's item again, then reads an item of the edited page:
// the edit must show as a first read of the edited page shows it.
TEST(CorruptRecordTest, ItemMapsOfBothKindsEditedAfterLookupsAreCheckedAgain) {
    auto put16 = [](uint8_t* p, int32_t v) {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    };
    // The id of entry e of the map of Count entries whose count ends at End.
    auto entryID = [](uint8_t* End, int32_t Count, int32_t e) { return End - 2 - 4 * Count + 4 * e; };
    struct Case {
        const char* Name;
        bool EditVarchar;  // else the BLOB page
        std::function<void(uint8_t* Data, uint8_t* End, int32_t Count)> Edit;
        int32_t Code;  // -1: reads Text
        const char* Text;
    };
    const Case cases[] = {
        {"varchar page unchanged", true, [](uint8_t*, uint8_t*, int32_t) {}, -1, "text-05"},
        {"BLOB page unchanged", false, [](uint8_t*, uint8_t*, int32_t) {}, -1, "blob-05"},
        {"varchar item's id gone", true, [&](uint8_t*, uint8_t* e, int32_t n) { put16(entryID(e, n, 5), 900); }, 10549,
         nullptr},
        {"BLOB item's id gone", false, [&](uint8_t*, uint8_t* e, int32_t n) { put16(entryID(e, n, 5), 900); }, 10549,
         nullptr},
        {"an earlier BLOB entry with the item's id", false,
         [&](uint8_t*, uint8_t* e, int32_t n) { put16(entryID(e, n, 2), 5); }, -1, "blob-02"},
        {"BLOB map's count 0", false, [&](uint8_t*, uint8_t* e, int32_t) { put16(e - 2, 0); }, 10537, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        RecordFixture f({{u"V", bftVarchar, 10}});
        std::vector<TQRDRecordID> texts, blobs;
        for (int i = 0; i < 10; ++i) {
            // The two kinds are written in turn. Each must still find its own page, as the
            // assertions on the page numbers check below.
            for (const bool varchar : {true, false}) {
                const std::string value = std::string(varchar ? "text-0" : "blob-0") + std::to_string(i);
                TQRDDataItemHeader header;
                // A text's item stores -1 blocks, a BLOB's its block count.
                header.NumBlocks = varchar ? -1 : 1;
                // The terminator is stored as well, because the read lambda builds its string up
                // to the first zero byte.
                header.UncompressedSize = header.CompressedSize = static_cast<int64_t>(value.size() + 1);
                TQRDRecordID id;
                f.Manager->WriteDataItem(Session, header, id, varchar, reinterpret_cast<const uint8_t*>(value.c_str()));
                (varchar ? texts : blobs).push_back(id);
            }
        }
        ASSERT_EQ(texts.front().PageNo, texts.back().PageNo);
        ASSERT_EQ(blobs.front().PageNo, blobs.back().PageNo);
        ASSERT_NE(texts.front().PageNo, blobs.front().PageNo);
        std::vector<uint8_t> buffer;
        int64_t size = 0;
        TQRDDataItemHeader header;
        auto read = [&](bool varchar, int32_t i) {
            f.Manager->ReadDataItem(Session, (varchar ? texts : blobs)[i], size, buffer, header, varchar);
            return std::string(reinterpret_cast<const char*>(buffer.data()));
        };
        // These two reads make the manager keep a map for each kind before either page is edited.
        EXPECT_EQ(read(true, 7), "text-07");
        EXPECT_EQ(read(false, 7), "blob-07");
        const TQRDRecordID& page = (c.EditVarchar ? texts : blobs)[0];
        f.PageData(page.PageNo, c.EditVarchar ? dbstVarchar : dbstBLOB,
                   [&](TQRDPage* p) { c.Edit(p->PageData(), p->PageData() + p->PageDataSize(), 10); });
        // Reading the other kind in between must neither fail because of the edit nor make the
        // manager trust the old map of the edited page.
        EXPECT_EQ(read(!c.EditVarchar, 6), c.EditVarchar ? "blob-06" : "text-06");
        std::string text;
        // text is assigned only when the read succeeds, so it is compared only for the cases that
        // expect no error.
        const int32_t code = ErrorOf([&] { text = read(c.EditVarchar, 5); }).Code;
        EXPECT_EQ(code, c.Code);
        if (c.Code == -1) {
            EXPECT_EQ(text, c.Text);
        }
    }
}

// A text's item and a BLOB's never share a page: an item of the other kind where a
// record names one (pages swapped, a reference changed) is a damaged table, 12703.
TEST(CorruptRecordTest, AnItemOfTheOtherKindIsADamagedTable) {
    RecordFixture f({{u"V", bftVarchar, 10}});
    TQRDRecordID ids[2];
    for (const bool varchar : {true, false}) {
        const std::string value = varchar ? "text" : "blob";
        TQRDDataItemHeader header;
        header.NumBlocks = varchar ? -1 : 1;
        header.UncompressedSize = header.CompressedSize = static_cast<int64_t>(value.size() + 1);
        f.Manager->WriteDataItem(Session, header, ids[varchar ? 0 : 1], varchar,
                                 reinterpret_cast<const uint8_t*>(value.c_str()));
    }
    std::vector<uint8_t> buffer;
    int64_t size = 0;
    TQRDDataItemHeader header;
    for (const bool varchar : {true, false}) {
        // The right item is read first, so the lookup is warmed up for this kind. The id of the
        // other kind, read with the same varchar flag, must then still be refused.
        f.Manager->ReadDataItem(Session, ids[varchar ? 0 : 1], size, buffer, header, varchar);
        EXPECT_EQ(ErrorOf([&] { f.Manager->ReadDataItem(Session, ids[varchar ? 1 : 0], size, buffer, header, varchar); })
                      .Code,
                  QRDErrDamagedBLOB)
            << varchar;
    }
}

// A write adds its item to the map the last lookup or write of the page kept, while the
// page still holds that map. Each case fills a shared page (each write keeps the map),
// edits the page, optionally reads an item (keeping the edited map), then writes one
// more item: the result must be the one a manager that kept nothing gives: the smallest
// free id, the item behind the others, the map grown by one entry, or the error.
TEST(CorruptRecordTest, AWriteAfterTheMapWasEditedChecksItAgain) {
    auto entry = [](uint8_t* End, int32_t Count, int32_t e) { return End - 2 - 4 * Count + 4 * e; };
    auto put16 = [](uint8_t* p, int32_t v) {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    };
    struct Case {
        const char* Name;
        std::function<void(uint8_t* End, int32_t Count)> Edit;
        int32_t Code;  // -1: the write succeeds with Id
        uint16_t Id;
    };
    // The page holds ids 0 to 39, so an unchanged map gives 40. Renaming entry 5 to 45 or 60000
    // leaves 5 as the smallest free id. A count of 0 raises 10535 on a write, while a read of such
    // a page raises 10537.
    const Case cases[] = {
        {"unchanged", [](uint8_t*, int32_t) {}, -1, 40},
        {"an id freed", [&](uint8_t* e, int32_t n) { put16(entry(e, n, 5), 45); }, -1, 5},
        {"the only free id far beyond the count", [&](uint8_t* e, int32_t n) { put16(entry(e, n, 5), 60000); }, -1, 5},
        {"count 0", [&](uint8_t* e, int32_t) { put16(e - 2, 0); }, 10535, 0},
        {"a size below the header", [&](uint8_t* e, int32_t n) { put16(entry(e, n, 30) + 2, 19); }, 10538, 0},
        {"sizes beyond the page", [&](uint8_t* e, int32_t n) { put16(entry(e, n, 30) + 2, 3000); }, 10538, 0},
    };
    for (const Case& c : cases) {
        for (const bool readAfterEdit : {false, true}) {
            // On the pages that must raise an error, the extra read could raise one itself before
            // the write is tried, so those cases run only without it.
            if (readAfterEdit && c.Code != -1) continue;
            SCOPED_TRACE(std::string(c.Name) + (readAfterEdit ? ", map read after the edit" : ", map kept by the writes"));
            RecordFixture f({{u"V", bftVarchar, 10}});
            std::vector<TQRDRecordID> items;
            for (int i = 0; i < 40; ++i) {
                f.SetText(0, std::string("text-") + (i < 10 ? "0" : "") + std::to_string(i));
                f.Add();
                items.push_back(ReadQRDRecordID(f.Manager->DiskRecordBuffer() + f.Field(0).DiskOffset));
            }
            ASSERT_EQ(items.front().PageNo, items.back().PageNo);
            const int32_t pageNo = items[0].PageNo;
            // The page as it stands after the edit and before the write. The expected map is built
            // from these bytes.
            const Bytes edited =
                f.PageData(pageNo, dbstVarchar, [&](TQRDPage* p) { c.Edit(p->PageData() + p->PageDataSize(), 40); });
            std::vector<uint8_t> buffer;
            int64_t size = 0;
            TQRDDataItemHeader header;
            if (readAfterEdit) f.Manager->ReadDataItem(Session, items[3], size, buffer, header, true);
            const Bytes stored(10, 'w');
            header.UncompressedSize = header.CompressedSize = 10;
            TQRDRecordID id;
            const int32_t code = ErrorOf([&] { f.Manager->WriteDataItem(Session, header, id, true, stored.data()); }).Code;
            ASSERT_EQ(code, c.Code);
            if (c.Code != -1) continue;
            EXPECT_EQ(id, (TQRDRecordID{pageNo, c.Id}));
            Bytes expected = edited;
            const size_t mapAt = expected.size() - 2 - 4 * 40;
            // The new entry, its id and the size 30 (20 of header and 10 of data), goes between
            // the last entry and the count.
            expected.insert(expected.end() - 2, {static_cast<uint8_t>(c.Id), static_cast<uint8_t>(c.Id >> 8), 30, 0});
            // Takes four bytes of the free space in front of the old map, which brings the picture
            // back to the page's size. The map thus starts four bytes earlier and still ends at
            // the page's end.
            expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(mapAt) - 4,
                           expected.begin() + static_cast<std::ptrdiff_t>(mapAt));
            put16(&expected[expected.size() - 2], 41);
            const Bytes after = f.PageData(pageNo, dbstVarchar);
            // Only the map is compared, 41 entries and the count, which is 166 bytes. The item's
            // own bytes are checked next.
            EXPECT_EQ(Bytes(after.end() - 2 - 4 * 41, after.end()), Bytes(expected.end() - 2 - 4 * 41, expected.end()));
            // The items lie one after another in map order: 40 of 28 bytes before the new one.
            EXPECT_EQ(Bytes(after.begin() + 40 * 28 + 20, after.begin() + 40 * 28 + 30), stored);
            f.Manager->ReadDataItem(Session, id, size, buffer, header, true);
            EXPECT_EQ(Bytes(buffer.begin(), buffer.end()), stored);
            // An item from before the write must still be found, through the map as it has grown.
            f.Manager->ReadDataItem(Session, items[7], size, buffer, header, true);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data())), "text-07");
        }
    }
}

// Items read in and out of page order, from pages of many items and maps with gaps
// left by deletions, read back what was written.
TEST(DataItemTest, ItemsReadInAnyOrderFromPagesWithGapsReadBackTheirValues) {
    RecordFixture f({{u"V", bftVarchar, 40}, {u"N", bftSignedInt32, 0}});
    std::mt19937 random(424242);
    std::vector<TQRDRecordID> records;
    std::vector<std::string> texts;
    for (int i = 0; i < 1500; ++i) {
        // At most 30 letters and 4 digits, which fits the field of 40. The number at the end makes
        // each text different, so a mix-up of items cannot pass.
        texts.push_back(std::string(1 + random() % 30, static_cast<char>('a' + random() % 26)) + std::to_string(i));
        f.SetText(0, texts.back());
        f.SetInt(1, i);
        records.push_back(f.Add());
    }
    // All deletions come before the new additions, so the additions meet item maps with many free
    // ids and row pages with free slots.
    for (int i = 0; i < 1500; i += 3) f.Manager->DeleteRecord(records[static_cast<size_t>(i)], Session);
    for (int i = 0; i < 1500; i += 3) {
        f.SetText(0, texts[static_cast<size_t>(i)] = "again" + std::to_string(i));
        f.SetInt(1, i);
        records[static_cast<size_t>(i)] = f.Add();
    }
    std::vector<size_t> order(records.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The first pass goes through the records by index, and the second jumps between pages, so
    // that a kept map is replaced again and again.
    for (const bool shuffled : {false, true}) {
        if (shuffled) std::shuffle(order.begin(), order.end(), random);
        for (const size_t i : order) {
            const Bytes record = f.Read(records[i]);
            ASSERT_EQ(f.Text(record, 0), texts[i]) << i << (shuffled ? " shuffled" : "");
        }
    }
}

TEST(CorruptRecordTest, DeletingThroughALoopedChainRaises10546AndReleasesNothing) {
    RecordFixture f({{u"NOTE", bftVarchar, 8000}});
    f.SetText(0, std::string(6000, 'q'));
    TQRDRecordID id = f.Add();
    const TQRDRecordID item = ReadQRDRecordID(f.Manager->DiskRecordBuffer() + f.Field(0).DiskOffset);
    // The chain's second page is made to point back at the first, so that following it never
    // reaches an end.
    f.PageData(item.PageNo, dbstVarchar, [&](TQRDPage* p) {
        const int32_t second = p->PageHeader().NextPageNo();
        f.PageData(second, dbstVarchar, [&](TQRDPage* q) { q->PageHeader().SetNextPageNo(item.PageNo); });
    });
    EXPECT_EQ(ErrorOf([&] { f.Manager->DeleteRecord(id, Session); }).Code, 10546);
    // 0 and not 0xFFFF: the chain's first page is still in use. The loop must be noticed before
    // any page is released, or a failed delete would leave the chain half freed.
    EXPECT_EQ(f.Manager->PageMaps()->GetPageRecordCount(Session, item.PageNo), 0);
}

TEST(CorruptRecordTest, ValuesLongerThanTheirFieldRaise10548OrBecomeNullInRepairMode) {
    // A varchar of 250 bytes stored for a field of 100 characters.
    RecordFixture f({{u"ID", bftSignedInt32, 0}, {u"NAME", bftVarchar, 100}});
    f.SetInt(0, 9);
    f.SetText(1, "short");
    const TQRDRecordID id = f.Add();
    Bytes stored(250, 'x');
    // 249 letters and a terminator. The item is well formed, and its only trouble is that it does
    // not fit the field it is read into.
    stored.back() = 0;
    TQRDDataItemHeader header;
    header.UncompressedSize = header.CompressedSize = 250;
    TQRDRecordID longItem;
    f.Manager->WriteDataItem(Session, header, longItem, true, stored.data());
    // The record now points at the long item.
    f.PageData(id.PageNo, dbstRow, [&](TQRDPage* p) {
        const int32_t offset = (f.Manager->RecordsPerPage() + 7) / 8 + id.PageItemNo * f.Manager->DiskRecordBufferSize();
        WriteQRDRecordID(p->PageData() + offset + f.Field(1).DiskOffset, longItem);
    });
    f.Manager->ReadDiskRecord(Session, id, nullptr);
    Bytes out(f.Record.size(), 0);
    EXPECT_EQ(ErrorOf([&] { f.Manager->ConvertToMemoryRecord(Session, out.data()); }).Code, 10548);
    TQRDNavigationInfo info;
    info.SessionID = Session;
    info.RecordID = id;
    info.RecordBuffer = out.data();
    // The same trouble as above, but GetRecordBuffer reports it as an error of the whole record.
    EXPECT_EQ(ErrorOf([&] { f.Manager->GetRecordBuffer(info); }).Code, 10519);
    // In repair mode the value that cannot be read becomes NULL and the rest of the record is
    // still delivered, which the ID of 9 shows.
    f.Manager->SetRepair(true);
    f.Manager->GetRecordBuffer(info);
    EXPECT_EQ(info.GetRecordResult, grrOK);
    EXPECT_EQ(out[0] & 0x02, 0x02);  // NAME is NULL
    int32_t value;
    std::memcpy(&value, out.data() + f.Field(0).MemoryOffset, 4);
    EXPECT_EQ(value, 9);
}

TEST(CorruptRecordTest, ACompressorThatFailsRaises10521BeforeAnyItemIsWritten) {
    RecordFixture f({{u"NOTE", bftVarchar, 100, qcaZLIB, 1}});
    f.SetText(0, "text");
    // Arms a failure for the next compression only, so it stands right before the Add that is
    // meant to meet it.
    FailNextCompressBuffer();
    const int32_t before = f.Db.Manager->GetTotalPageCount();
    EXPECT_EQ(ErrorOf([&] { f.Add(); }),
              tables_test::Error(10521, "Error - cannot compress value of field 'NOTE'. CompressionAlgorithm = 1, "
                                        "CompressionMode = 1"));
    // No page was added: the value is compressed before any space is taken for it, so the failure
    // leaves nothing to undo.
    EXPECT_EQ(f.Db.Manager->GetTotalPageCount(), before);
}

TEST(CorruptRecordTest, AnItemThatDoesNotDecompressRaises10530) {
    RecordFixture f({{u"NOTE", bftVarchar, 100, qcaZLIB, 1}});
    f.SetText(0, "some text that compresses");
    const TQRDRecordID id = f.Add();
    const TQRDRecordID item = ReadQRDRecordID(f.Manager->DiskRecordBuffer() + f.Field(0).DiskOffset);
    // Byte 22 is the third byte of the compressed data, behind the 20-byte header. The header and
    // the map still agree on the sizes, so the item passes those checks and fails only when it is
    // decompressed.
    f.PageData(item.PageNo, dbstVarchar, [&](TQRDPage* p) { p->PageData()[22] ^= 0xFF; });
    f.Manager->ReadDiskRecord(Session, id, nullptr);
    Bytes out(f.Record.size(), 0);
    EXPECT_EQ(ErrorOf([&] { f.Manager->ConvertToMemoryRecord(Session, out.data()); }).Code, 10530);
}

}  // namespace
}  // namespace qrd
