// Damaged rows and items in a real file: item maps, item headers, chains, values longer
// than their field, values that do not decompress, large rows, a table map that promises
// room a page lacks, and seeded byte changes over a whole table. Each damage ends in an
// engine error or a clean answer; nothing is read or written out of bounds.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/platform/os/CorruptInputSupport.h"
#include "tests/qr4/foundation/ContainersTestSupport.h"
#include "tests/qr4/storage/tables/RecordFixture.h"

namespace qr4_tables_test {
namespace {

using qr4::test_support::Raised;
using qr4::TQR4RecordID;

// Column 1 is the one stored as a separate item; the row itself holds the item's address, which
// Fill reads back.
const std::vector<FieldSpec> NoteTable = {{"ID", qr4::bftSignedInt32, 0}, {"NOTE", qr4::bftVarchar, 100}};

class CorruptRecordsTest : public ::testing::Test {
protected:
    // One record per text; answers the ids and keeps the item addresses.
    void Fill(const std::vector<std::string>& Texts) {
        // Can be called repeatedly: ids and addresses are appended, while the ID values start
        // again at 0. The item address is taken from the manager's disk record buffer right after
        // the add, at the offset of field 1, because the next add fills that buffer again.
        for (size_t i = 0; i < Texts.size(); ++i) {
            TRecord r = F.NewRecord();
            r.SetInt32(0, static_cast<int32_t>(i));
            r.SetText(1, Texts[i]);
            TQR4RecordID id;
            F.Manager->AddRecord(r.Data(), id, F.S);
            Ids.push_back(id);
            Addresses.push_back(
                TQR4RecordID::ReadFrom(F.Manager->DiskRecordBuffer() + F.Owner.Defs->GetItem(1)->DiskOffset));
        }
        // Committed, so that the damage done later lands on stored pages and a Cancel in a test
        // does not take the rows away.
        F.Commit();
    }

    // ReadDataItem raises Code in both modes; the record read raises 10519 outside repair
    // mode and gives a NULL note in repair mode (when NullInRepair).
    void ExpectItemError(size_t Row, int32_t Code, const std::string& Message = {}, bool NullInRepair = true) {
        // The item is read first by its address, then through its row. The two differ: the item
        // read reports its own code whatever the repair mode, while the row read turns the failure
        // into 10519 or, under repair, into a NULL note. An empty Message leaves the text
        // unchecked.
        for (const bool repair : {false, true}) {
            F.Manager->SetRepair(repair);
            int64_t size = 0;
            std::vector<uint8_t> data;
            qr4::TQR4DataItemHeader header;
            const auto raised = Raised([&] { F.Manager->ReadDataItem(F.S, Addresses[Row], size, data, header); });
            EXPECT_EQ(raised.Code, Code) << "repair " << repair;
            if (!Message.empty()) {
                EXPECT_EQ(raised.Message, Message + " - Native error: " + std::to_string(Code));
            }
            // A new record for each mode, so a value left by the first read cannot pass for the
            // result of the second.
            TRecord back = F.NewRecord();
            qr4::TQR4NavigationInfo info;
            info.SessionID = F.S;
            info.RecordID = Ids[Row];
            info.RecordBuffer = back.Data();
            const auto read = Raised([&] { F.Manager->GetRecordBuffer(info); });
            if (!repair) {
                EXPECT_EQ(read.Code, 10519);
            } else if (NullInRepair) {
                EXPECT_EQ(read.Code, 0);
                EXPECT_TRUE(back.IsNull(1));
            }
        }
        // Left on, repair mode would hide errors from the calls a test makes after this helper.
        F.Manager->SetRepair(false);
    }

    // Offsets given to Change count from the start of the page's data, behind the page header. The
    // first item's header begins at 0 and takes 20 bytes, with its 64-bit size at offset 12.
    void ChangeData(int32_t PageNo, const std::function<void(uint8_t*)>& Change) {
        F.ChangePage(PageNo, [&](qr4::TQR4Page& page) { Change(page.PageData()); });
    }
    void ChangeHeader(int32_t PageNo, const std::function<void(qr4::TQR4DiskPageHeader&)>& Change) {
        // The header is changed in a local copy, so it must be set back on the page to take
        // effect.
        F.ChangePage(PageNo, [&](qr4::TQR4Page& page) {
            qr4::TQR4DiskPageHeader header = page.PageHeader();
            Change(header);
            page.SetPageHeader(header);
        });
    }

    RecordFixture F;
    // Ids and Addresses run in parallel: the same index gives a row and the item that holds its
    // note.
    std::vector<TQR4RecordID> Ids;
    std::vector<TQR4RecordID> Addresses;
};

// The map lies at the end of the page data and is built from 4-byte entries, followed by a 2-byte
// count. An offset of 4046 hits the first half of an entry and 4048 its second half. A count of
// 2000 would need 8000 bytes of entries, more than lie in front of the count.
struct ItemMapDamage {
    const char* Name;
    void (*Damage)(uint8_t*);
    // The code expected from ReadDataItem; adding to the page reports 10535 for the map damages
    // instead.
    int32_t Code;
    // Left empty where just the code is compared.
    const char* Message;
};

// Two items on one shared page: the map's entries at 4046 and 4050, the count at 4054.
const ItemMapDamage ItemMapDamages[] = {
    {"count 0", [](uint8_t* d) { qr4::pagebytes::PutUInt16(d + 4054, 0); }, 10537,
     "Invalid item count - ItemCount = 0"},
    {"count 2000", [](uint8_t* d) { qr4::pagebytes::PutUInt16(d + 4054, 2000); }, 10537,
     "Invalid item count - ItemCount = 2000"},
    {"entry of 10 bytes", [](uint8_t* d) { qr4::pagebytes::PutUInt16(d + 4048, 10); }, 10537, ""},
    {"entries past the map", [](uint8_t* d) { qr4::pagebytes::PutUInt16(d + 4048, 4030); }, 10537, ""},
    {"header size", [](uint8_t* d) { qr4::pagebytes::PutInt64(d + 12, 77); }, 10538, ""},
    {"item id", [](uint8_t* d) { qr4::pagebytes::PutUInt16(d + 4046, 9); }, 10549, ""},
};

// The parameter is an index into ItemMapDamages, so the ranges of the instantiations have to
// follow the table's size and order.
class CorruptItemMapTest : public CorruptRecordsTest, public ::testing::WithParamInterface<int> {};

TEST_P(CorruptItemMapTest, ADamagedItemMapIsRefused) {
    const ItemMapDamage& c = ItemMapDamages[GetParam()];
    SCOPED_TRACE(c.Name);
    F.Open(NoteTable);
    Fill({"first", "second"});
    // Both items sit on this page, and the offsets in the table hold just for a map of two
    // entries; another number of rows would shift them.
    ChangeData(Addresses[0].PageNo, c.Damage);
    ExpectItemError(0, c.Code, c.Message);
}

// The same damages after both items were read, so that the page's map was checked
// once already: the change of the page is seen and the map is checked again.
TEST_P(CorruptItemMapTest, ADamagedItemMapIsRefusedAfterItsItemsWereRead) {
    const ItemMapDamage& c = ItemMapDamages[GetParam()];
    SCOPED_TRACE(c.Name);
    F.Open(NoteTable);
    Fill({"first", "second"});
    for (const char* text : {"first", "second", "first"}) {
        const size_t row = std::string(text) == "first" ? 0 : 1;
        int64_t size = 0;
        std::vector<uint8_t> data;
        qr4::TQR4DataItemHeader header;
        F.Manager->ReadDataItem(F.S, Addresses[row], size, data, header);
        // Building the string from a plain char pointer works because the stored value includes
        // its terminator.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data())), text);
    }
    ChangeData(Addresses[0].PageNo, c.Damage);
    ExpectItemError(0, c.Code, c.Message);
}

// Covers the six rows of the table; a row added there runs only when this range grows with it.
INSTANTIATE_TEST_SUITE_P(Damages, CorruptItemMapTest, ::testing::Range(0, 6));

// An item added to a shared page whose map is damaged: the add checks the map before it
// grows it, refuses with 10535, and the page keeps its bytes once the session cancels.
// The first four damages are the map's own.
class CorruptItemMapAddTest : public CorruptItemMapTest {};

TEST_P(CorruptItemMapAddTest, AnItemIsNotAddedToADamagedMap) {
    const ItemMapDamage& c = ItemMapDamages[GetParam()];
    SCOPED_TRACE(c.Name);
    F.Open(NoteTable);
    Fill({"first", "second"});
    // The page is the one that already holds both items, and a third short note would normally go
    // there too.
    const int32_t page = Addresses[0].PageNo;
    ChangeData(page, c.Damage);
    // Copied after the damage: the comparison is with the damaged page, not with the sound one
    // before it.
    const std::vector<uint8_t> damaged = F.PageData(page);
    TRecord r = F.NewRecord();
    r.SetInt32(0, 2);
    r.SetText(1, "third");
    TQR4RecordID id;
    // The code belongs to the add, not to the map check: reading the same pages gives 10537.
    EXPECT_EQ(Raised([&] { F.Manager->AddRecord(r.Data(), id, F.S); }).Code, 10535);
    F.Cancel();
    EXPECT_EQ(F.PageData(page), damaged);
}

// Takes rows 0 to 3, so the map's own damages must stay at the front of the table.
INSTANTIATE_TEST_SUITE_P(MapDamages, CorruptItemMapAddTest, ::testing::Range(0, 4));

TEST_F(CorruptRecordsTest, DeletingFromADamagedSharedPageIsRefused) {
    F.Open(NoteTable);
    Fill({"first", "second"});
    ChangeData(Addresses[0].PageNo, [](uint8_t* d) { qr4::pagebytes::PutUInt16(d + 4054, 0); });
    const int32_t inUse = F.PagesInUse();
    // The row reads first, so the item's own code shows through ReadDataItem's reader;
    // a delete of the item itself raises the delete code.
    TQR4RecordID id = Ids[0];
    const auto raised = Raised([&] { F.Manager->DeleteRecord(id, F.S); });
    // The text is the one the reader gives for the same damage, but with the delete's code 10545
    // in place of 10537.
    EXPECT_EQ(raised.Message, "Invalid item count - ItemCount = 0 - Native error: 10545");
    F.Cancel();
    // Compared after the cancel, so pages released before the refusal must have been taken back.
    EXPECT_EQ(F.PagesInUse(), inUse);
}

TEST_F(CorruptRecordsTest, AddressesOutsideTheFileOrOnOtherPagesAreRefused) {
    F.Open(NoteTable);
    Fill({"first"});
    int64_t size;
    std::vector<uint8_t> data;
    qr4::TQR4DataItemHeader header;
    EXPECT_EQ(Raised([&] { F.Manager->ReadDataItem(F.S, {0, 0}, size, data, header); }).Message,
              "Error - invalid page type = 4, table name = 'T', pageNo = 0 - Native error: 10536");
    // Pages are numbered from 0, so the page count itself is the first number beyond the file.
    const int32_t total = F.TotalPageCount();
    EXPECT_EQ(Raised([&] { F.Manager->ReadDataItem(F.S, {total, 0}, size, data, header); }).Message,
              "Invalid PageNo = " + std::to_string(total) + " - Native error: 10248");
    EXPECT_EQ(Raised([&] { F.Manager->ReadDataItem(F.S, {-1, 0}, size, data, header); }).Code, 10248);
}

class CorruptChainTest : public CorruptRecordsTest {
protected:
    // 5000 characters, a terminator and the 20-byte header make 5021 bytes, too many for one page
    // but not for two, so the item becomes a chain of First and Second. The tests damage one of
    // these two pages. InUse is taken while the chain is still sound.
    void SetUp() override {
        F.Open({{"ID", qr4::bftSignedInt32, 0}, {"NOTE", qr4::bftVarchar, 9000}});
        Fill({std::string(5000, 'c')});
        First = Addresses[0].PageNo;
        Second = F.PageHeader(First).NextPageNo;
        ASSERT_NE(Second, -1);
        InUse = F.PagesInUse();
    }
    // The id is copied because DeleteRecord takes it by reference. The cancel comes before the
    // count, and it also leaves the session ready for the next damage in a loop.
    void ExpectDeleteRefused(int32_t Code) {
        TQR4RecordID id = Ids[0];
        EXPECT_EQ(Raised([&] { F.Manager->DeleteRecord(id, F.S); }).Code, Code);
        F.Cancel();
        EXPECT_EQ(F.PagesInUse(), InUse);
    }
    int32_t First = 0;
    int32_t Second = 0;
    int32_t InUse = 0;
};

TEST_F(CorruptChainTest, AHugeHeaderSizeIsRefusedBeforeAnyAllocation) {
    // A size of 1 TB: allocating by the header alone would ask for all of it.
    ChangeData(First, [](uint8_t* d) { qr4::pagebytes::PutInt64(d + 12, int64_t{1} << 40); });
    ExpectItemError(0, 10538);
}

// A chain holds only items too large for a shared page: a smaller stored size (0, or
// one byte below the bound) is refused before a byte is copied.
TEST_F(CorruptChainTest, AHeaderSizeThatFitsASharedPageIsRefused) {
    // The 6 bytes are a map of one entry, 4 for the entry and 2 for the count, and the 20 are the
    // item header. A data area of 4056 bytes gives 4030, so the sizes tried are 0, 1 and 4029.
    const int64_t smallest = F.Pages()->PageDataSize() - 6 - 20;
    for (const int64_t size : {int64_t{0}, int64_t{1}, smallest - 1}) {
        SCOPED_TRACE(size);
        ChangeData(First, [&](uint8_t* d) { qr4::pagebytes::PutInt64(d + 12, size); });
        ExpectItemError(0, 10538);
        ExpectDeleteRefused(10546);
    }
}

TEST_F(CorruptChainTest, AChainLoopingToItsFirstPageIsRefused) {
    // Second is the last page and should end the chain. Linked back to First, it would let a
    // reader that follows links without a bound go round for good.
    ChangeHeader(Second, [&](qr4::TQR4DiskPageHeader& h) { h.NextPageNo = First; });
    ExpectItemError(0, 10538);
    ExpectDeleteRefused(10546);
}

TEST_F(CorruptChainTest, AChainPageBeyondTheFileIsRefused) {
    const int32_t total = F.TotalPageCount();
    ChangeHeader(First, [&](qr4::TQR4DiskPageHeader& h) { h.NextPageNo = total + 5; });
    // A bad page reached through a link gives 10247, while a bad page in the address itself gives
    // 10248.
    ExpectItemError(0, 10247, "Invalid PageNo = " + std::to_string(total + 5));
}

TEST_F(CorruptChainTest, AChainPageOfAnotherTableIsRefused) {
    // The page number is good and the page exists, so the owner's id in the page header is what
    // gives the foreign page away.
    ChangeHeader(Second, [](qr4::TQR4DiskPageHeader& h) { h.ObjectID = 99; });
    ExpectItemError(0, 10536);
    ExpectDeleteRefused(10544);
}

TEST_F(CorruptRecordsTest, ValuesLongerThanTheirFieldAreRefused) {
    // Written through a field of 300 characters, read through one of 100.
    F.Open({{"ID", qr4::bftSignedInt32, 0}, {"NOTE", qr4::bftVarchar, 300}});
    Fill({std::string(249, 'x'), "fine"});
    // The file keeps the value written through the wide field, while the new definitions allow 100
    // characters. They must be in place before MakeManager, and the new manager then has to read
    // the table's map before it is used.
    F.Owner.Defs = std::make_unique<qr4::TQR4FieldDefs>();
    FillFieldDefs(*F.Owner.Defs, NoteTable);
    F.MakeManager();
    F.Manager->ReadTablePFSMapFile(F.S);
    ExpectItemError(0, 0);  // the item itself reads
    TRecord back = F.NewRecord();
    qr4::TQR4NavigationInfo info;
    info.SessionID = F.S;
    info.RecordID = Ids[0];
    info.RecordBuffer = back.Data();
    EXPECT_EQ(Raised([&] { F.Manager->GetRecordBuffer(info); }).Code, 10519);
    F.Manager->SetRepair(true);
    EXPECT_EQ(Raised([&] { F.Manager->GetRecordBuffer(info); }).Code, 0);
    EXPECT_TRUE(back.IsNull(1));
    F.Manager->SetRepair(false);
    // A varchar without its terminator.
    ChangeData(Addresses[1].PageNo, [&](uint8_t* d) {
        // The first item takes 20 + 249 + 1 = 270 bytes and the second header ends at 290, so
        // "fine" fills 290 to 293 and the byte changed, 294, is its terminator.
        const int32_t offset = 20 + 249 + 1 + 20;  // the second item's data
        d[offset + 4] = 'x';
    });
    info.RecordID = Ids[1];
    // The item is now short enough for the field, so this refusal comes from the missing
    // terminator and not from the length.
    EXPECT_EQ(Raised([&] { F.Manager->GetRecordBuffer(info); }).Code, 10519);
    F.Manager->SetRepair(true);
    EXPECT_EQ(Raised([&] { F.Manager->GetRecordBuffer(info); }).Code, 0);
    EXPECT_TRUE(back.IsNull(1));
}

TEST_F(CorruptRecordsTest, ACharFieldWithoutTerminatorIsRefused) {
    F.Open({{"NAME", qr4::bftChar, 10}});
    TRecord r = F.NewRecord();
    r.SetText(0, "abc");
    TQR4RecordID id;
    F.Manager->AddRecord(r.Data(), id, F.S);
    F.Commit();
    // Eleven bytes are the ten characters and the terminator, so no zero byte is left inside the
    // field.
    ChangeData(id.PageNo, [&](uint8_t* d) { std::memset(d + F.Manager->BitmapSize() + 1, 'x', 11); });
    TRecord back = F.NewRecord();
    qr4::TQR4NavigationInfo info;
    info.SessionID = F.S;
    info.RecordID = id;
    info.RecordBuffer = back.Data();
    // The text lies in the row and not in an item of its own, hence 10518 where a bad varchar
    // gives 10519.
    EXPECT_EQ(Raised([&] { F.Manager->GetRecordBuffer(info); }).Code, 10518);
}

TEST_F(CorruptRecordsTest, AVarcharThatDoesNotDecompressIsRefused) {
    F.Open({{"ID", qr4::bftSignedInt32, 0}, {"NOTE", qr4::bftVarchar, 1000, qr4::qcaZLIB, 6}});
    Fill({std::string(500, 'q')});
    ChangeData(Addresses[0].PageNo, [](uint8_t* d) {
        // Past the 20-byte item header and the first two bytes of the stored value. XOR with a
        // value other than zero is certain to change all eight bytes.
        for (int i = 0; i < 8; ++i) d[20 + 2 + i] ^= 0x5A;
    });
    TRecord back = F.NewRecord();
    qr4::TQR4NavigationInfo info;
    info.SessionID = F.S;
    info.RecordID = Ids[0];
    info.RecordBuffer = back.Data();
    EXPECT_EQ(Raised([&] { F.Manager->GetRecordBuffer(info); }).Code, 10519);
    F.Manager->SetRepair(true);
    EXPECT_EQ(Raised([&] { F.Manager->GetRecordBuffer(info); }).Code, 0);
    EXPECT_TRUE(back.IsNull(1));
}

TEST_F(CorruptRecordsTest, ALargeRowChainOfTheWrongLengthIsRefused) {
    F.Open({{"B", qr4::bftBytes, 9999}});
    TRecord r = F.NewRecord();
    std::vector<uint8_t> value(9999, 7);
    r.SetBytes(0, value.data(), value.size());
    TQR4RecordID id;
    F.Manager->AddRecord(r.Data(), id, F.S);
    F.Commit();
    // A row of 9999 bytes needs three pages of about 4000 bytes of data; the two links read here
    // lead to the middle page and the last.
    const int32_t second = F.PageHeader(id.PageNo).NextPageNo;
    const int32_t third = F.PageHeader(second).NextPageNo;
    const int32_t inUse = F.PagesInUse();
    const struct {
        const char* Name;
        int32_t Page;
        int32_t Next;
    } cases[] = {{"ends early", second, -1}, {"loops", third, id.PageNo}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        int32_t old = F.PageHeader(c.Page).NextPageNo;
        ChangeHeader(c.Page, [&](qr4::TQR4DiskPageHeader& h) { h.NextPageNo = c.Next; });
        TRecord back = F.NewRecord();
        qr4::TQR4NavigationInfo info;
        info.SessionID = F.S;
        info.RecordID = id;
        info.RecordBuffer = back.Data();
        EXPECT_EQ(Raised([&] { F.Manager->GetRecordBuffer(info); }).Code, 10518);
        // Read, delete and update each report a code of their own for the same chain. The delete
        // works on a copy of the id, since the update below needs the original.
        TQR4RecordID del = id;
        EXPECT_EQ(Raised([&] { F.Manager->DeleteRecord(del, F.S); }).Code, 10542);
        TRecord update = F.NewRecord();
        EXPECT_EQ(Raised([&] { F.Manager->UpdateRecord(update.Data(), id, F.S); }).Code, 10547);
        F.Cancel();
        EXPECT_EQ(F.PagesInUse(), inUse);
        // Puts the link back, so that the next case starts from a sound chain; the cancel does not
        // undo a page change made this way.
        ChangeHeader(c.Page, [&](qr4::TQR4DiskPageHeader& h) { h.NextPageNo = old; });
    }
}

TEST_F(CorruptRecordsTest, ATableMapThatPromisesRoomAPageLacksIsRefused) {
    F.Open(NoteTable);
    Fill({std::string(99, 'a')});
    for (int i = 0; i < 31; ++i) Fill({std::string(99, 'b')});
    // Each note takes 99 + 1 bytes, a 20-byte header and a 4-byte map entry, 124 in all. 32 of
    // them and the count fill 3970 bytes, which leaves too little of a 4056-byte page for one
    // more.
    ASSERT_EQ(Addresses.back().PageNo, Addresses[0].PageNo);
    const int32_t page = Addresses[0].PageNo;
    const std::vector<uint8_t> before = F.PageData(page);
    F.Maps().SetPageRecordCount(F.S, page, 4000, qr4::tptVarchar);
    // The false map entry is committed, so the add relies on it and the later cancel does not
    // remove it.
    F.Commit();
    TRecord r = F.NewRecord();
    r.SetText(1, std::string(99, 'z'));
    TQR4RecordID id;
    EXPECT_EQ(Raised([&] { F.Manager->AddRecord(r.Data(), id, F.S); }).Code, 10535);
    F.Cancel();
    EXPECT_EQ(F.PageData(page), before);
}

TEST(CorruptRecordsSeeded, SeededByteChangesEndCleanly) {
    RecordFixture f;
    f.Open({{"ID", qr4::bftSignedInt32, 0}, {"NOTE", qr4::bftVarchar, 200}, {"DATA", qr4::bftBlob, 0}});
    // The seed is fixed and the generator's output is defined by the standard, so an iteration
    // number that is reported can be run again with the same damage.
    std::mt19937 random(2026);
    std::vector<TQR4RecordID> ids;
    for (int32_t i = 0; i < 500; ++i) {
        TRecord r = f.NewRecord();
        r.SetInt32(0, i);
        r.SetText(1, std::string(static_cast<size_t>(random() % 150), static_cast<char>('a' + i % 26)));
        std::vector<uint8_t> stream(static_cast<size_t>(random() % 300 + 1), static_cast<uint8_t>(i));
        r.SetBLOBHandle(2, f.Owner.AddBLOBValueBlock(1, static_cast<int64_t>(stream.size()), stream));
        TQR4RecordID id;
        f.Manager->AddRecord(r.Data(), id, f.S);
        // Called once the row is added and is to be kept; the damaged loop calls
        // ForgetWrittenBLOBFields instead, because its rows are cancelled.
        f.Manager->AcceptWrittenBLOBFields(r.Data());
        ids.push_back(id);
    }
    f.Commit();
    const int32_t total = f.TotalPageCount();
    const int32_t dataSize = f.Pages()->PageDataSize();
    const int64_t memoryBase = qr4::MemoryManager->TotalMemAllocated();
    const auto fileSize = static_cast<int64_t>(std::filesystem::file_size(f.Path()));
    for (int iteration = 0; iteration < 2000; ++iteration) {
        // Pages 7 to the last one are hit; the first seven stay as they are.
        const int32_t pageNo = 7 + static_cast<int32_t>(random() % static_cast<uint32_t>(total - 7));
        // Ranges from -40 to dataSize - 1. A negative offset falls in the bytes in front of the
        // page data, so the page header is damaged as well.
        const int32_t offset = static_cast<int32_t>(random() % static_cast<uint32_t>(dataSize + 40)) - 40;
        const uint8_t value = static_cast<uint8_t>(random());
        // Nothing restores the byte, so the damage builds up over the 2000 iterations.
        f.ChangePage(pageNo, [&](qr4::TQR4Page& page) { page.PageData()[offset] = value; });
        const TQR4RecordID id = ids[random() % ids.size()];
        corrupt_test::ExpectCleanOutcome(
            [&] {
                TRecord back = f.NewRecord();
                qr4::TQR4NavigationInfo info;
                info.SessionID = f.S;
                info.RecordID = id;
                info.RecordBuffer = back.Data();
                // Repair mode is on in odd iterations and stays set for the write below. As the
                // write goes by iteration modulo 3, six iterations in a row cover each operation
                // in both modes.
                f.Manager->SetRepair(iteration % 2 == 1);
                f.Manager->GetRecordBuffer(info);
            },
            iteration);
        corrupt_test::ExpectCleanOutcome(
            [&] {
                TRecord r = f.NewRecord();
                r.SetInt32(0, -1);
                r.SetText(1, "updated");
                switch (iteration % 3) {
                    case 0: f.Manager->UpdateRecord(r.Data(), id, f.S); break;
                    case 1: {
                        TQR4RecordID del = id;
                        f.Manager->DeleteRecord(del, f.S);
                        break;
                    }
                    default: {
                        TQR4RecordID added;
                        f.Manager->AddRecord(r.Data(), added, f.S);
                    }
                }
            },
            iteration);
        f.Manager->ForgetWrittenBLOBFields();
        // The cancel may meet damaged pages too, so its outcome is checked in the same way.
        corrupt_test::ExpectCleanOutcome([&] { f.Cancel(); }, iteration);
        // Memory may grow by no more than the size of the file, which catches both a leak that
        // builds up and an allocation kept on the word of a damaged size.
        ASSERT_LE(qr4::MemoryManager->TotalMemAllocated() - memoryBase, fileSize) << iteration;
    }
}

}  // namespace
}  // namespace qr4_tables_test
