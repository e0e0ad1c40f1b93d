// The table list: its stored records, its content and header, the state slots, the
// catalog operations, reloading, and lists read from corrupt files.

#include "qrd/storage/tables/QRDTableListFile.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "qrd/foundation/QRDConst.h"
#include "tests/qrd/storage/pages/DiskEngineTestSupport.h"
#include "tests/qrd/storage/tables/TableStorageTestSupport.h"

namespace qrd {
namespace {

using tables_test::Bytes;
using tables_test::Error;
using tables_test::ErrorOf;
using tables_test::InternalFileData;
using tables_test::Le32;
using tables_test::OpenDatabase;
using tables_test::RaisedError;

// Serialises a name array on its own, so tests can build the expected list bytes and work out how
// far the name and comment blocks push the table items into the file data.
Bytes SavedNames(TQRDObjectNameArray& names) {
    platform::TMemoryStream s;
    names.SaveToStream(s, false);
    return core_test::Content(s);
}

// The field widths add up to the size: 4 for the CRC, 4 for the ID, 4 + 2 for the state address, 8
// for the date and 3 x 4 for the pages, which makes 34. The list tests step through stored items
// by that same stride.
TEST(TableListItemTest, ThirtyFourLittleEndianBytes) {
    TQRDTableListItem item;
    item.TableNameCRC = 0x04030201;
    item.TableID = -2;
    item.TableStateAddress = {0x0A0B0C0D, 0x1020};
    item.CreationDate = 1.5;
    item.MetaDataFilePageNo = 7;
    item.MostUpdatedDataFilePageNo = 8;
    item.LockFilePageNo = 0x01000009;
    std::array<uint8_t, 34> bytes{};
    item.Write(bytes.data());
    // The date 1.5 is the double 3FF8000000000000, hence the trailing F8 3F. The negative ID shows
    // that the sign survives the round trip.
    const Bytes expected = core_test::Hex(
        "01 02 03 04  FE FF FF FF  0D 0C 0B 0A 20 10  00 00 00 00 00 00 F8 3F  07 00 00 00  08 00 00 00  09 00 00 01");
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), expected);
    EXPECT_EQ(TQRDTableListItem::Read(bytes.data()), item);
}

// The widths are 4 + 1 + 2 + 1 + 8 = 16 with no padding, so the flags start at the odd offset 5.
// State slots are spaced by this size, which is why a page item number is a multiple of 16.
TEST(TableStateTest, SixteenLittleEndianBytes) {
    TQRDTableState state;
    state.TableState = 0x11223344;
    state.TableMetaDataState = 0x55;
    state.TableFailureFlags = 0x7766;
    state.LastTableOperation = ltoCreateView;
    state.LastModificationDate = -2.0;
    std::array<uint8_t, 16> bytes{};
    WriteTableState(bytes.data(), state);
    Bytes expected = core_test::Hex("44 33 22 11 55 66 77 00 00 00 00 00 00 00 00 C0");
    // The hex text leaves a zero at offset 7. The enum value is patched in there, so the
    // expectation holds whatever number the operation has.
    expected[7] = static_cast<uint8_t>(ltoCreateView);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), expected);
    const TQRDTableState back = ReadTableState(bytes.data());
    EXPECT_EQ(back.TableState, state.TableState);
    EXPECT_EQ(back.TableMetaDataState, state.TableMetaDataState);
    EXPECT_EQ(back.TableFailureFlags, state.TableFailureFlags);
    EXPECT_EQ(back.LastTableOperation, state.LastTableOperation);
    EXPECT_EQ(back.LastModificationDate, state.LastModificationDate);
}

TEST(TableListFileTest, NoPageManagerRaises11857) {
    EXPECT_EQ(ErrorOf([] { TQRDTableListFile list(nullptr); }), Error(11857, "Nil pointer occured"));
}

class TableList : public ::testing::Test {
protected:
    // CreateFile yields the start page that ListData and Other need to find the same list again,
    // so it has to run before either of them.
    void SetUp() override {
        list = std::make_unique<TQRDTableListFile>(db.Manager.get());
        startPage = list->CreateFile();
        list->Load();
    }
    // Adds a table with the given name and comment; answers its item.
    TQRDTableListItem Add(const std::u16string& name, const std::u16string& comment = u"",
                          TQRDTableListFile* on = nullptr) {
        // The state address is not filled in here, yet callers read a real slot from the returned
        // item: the list assigns it. CreateTable therefore runs before SaveTableState, which
        // writes to that slot. Nothing here saves the list itself; a test that wants the table in
        // the stored content must call Save.
        TQRDTableListFile& target = on != nullptr ? *on : *list;
        TQRDTableListItem item;
        item.TableNameCRC = GetNameCRC(name, true);
        item.TableID = target.GetNewTableID();
        item.CreationDate = 45000.25;
        item.MetaDataFilePageNo = 100;
        item.MostUpdatedDataFilePageNo = 101;
        item.LockFilePageNo = 102;
        TQRDTableState state;
        state.LastModificationDate = item.CreationDate;
        target.CreateTable(item, state, name, comment);
        target.SaveTableState(item, state);
        return item;
    }
    void AddView(const std::u16string& name, std::initializer_list<std::u16string> reads = {},
                 const std::u16string& comment = u"", TQRDTableListFile* on = nullptr) {
        TQRDObjectNameArray children;
        // These names become the view's children, the objects it depends on. DropView and
        // DeleteViewsByTable refuse to work without cascade while such a dependency exists.
        for (const auto& r : reads) children.Add(r);
        (on != nullptr ? on : list.get())
            ->CreateView(name, std::make_unique<TQRDViewDef>(name, u"select 1", children, nullptr, false, comment));
    }
    // Reads the stored bytes through the page manager, not the list in memory, so it shows what
    // the last Save wrote.
    Bytes ListData() { return InternalFileData(db.Manager.get(), QRDPageTypeTableList, startPage); }
    // The header as stored. Compare it with list->Header(), which already reflects changes that
    // have not been saved.
    TQRDTLHeader StoredHeader() {
        TQRDTLHeader h;
        db.Manager->ReadTLHeader(h);
        return h;
    }
    // Opens a second, independent copy of the list over the same page manager. It sees only what
    // was saved, so tests use it to play another user of the same database.
    std::unique_ptr<TQRDTableListFile> Other() {
        auto other = std::make_unique<TQRDTableListFile>(db.Manager.get());
        other->OpenFile(startPage);
        other->Load();
        return other;
    }

    // Declared before the list because the list works on this database's page manager through a
    // plain pointer. Members are destroyed in reverse order, so the list goes first.
    OpenDatabase db;
    std::unique_ptr<TQRDTableListFile> list;
    int32_t startPage = -1;
};

TEST_F(TableList, SavedContentIsNamesCommentsItemsAndViews) {
    const TQRDTableListItem a = Add(u"A", u"c1");
    const TQRDTableListItem b = Add(u"B");
    list->Save();
    TQRDObjectNameArray names, comments;
    names.Add(u"A");
    names.Add(u"B");
    comments.Add(u"c1");
    comments.Add(u"");
    TQRDViewDefs noViews;
    // Two items of 34 bytes, with the second starting at offset 34.
    Bytes items(68);
    a.Write(items.data());
    b.Write(items.data() + 34);
    EXPECT_EQ(ListData(), core_test::Concat({SavedNames(names), SavedNames(comments), items,
                                             core_test::Saved(noViews)}));
    // Item 0: the name key, the id, the state address, the date and the three pages.
    EXPECT_EQ(a.TableNameCRC, GetNameCRC(u"A", true));
    EXPECT_EQ(a.TableStateAddress.PageItemNo, 0);
    // PageItemNo is a byte offset into the page, not a slot index: the second slot is 16, not 1.
    EXPECT_EQ(b.TableStateAddress, (TQRDRecordID{a.TableStateAddress.PageNo, 16}));
    TQRDTLHeader header = StoredHeader();
    EXPECT_EQ(header.TableCount, 2u);
    EXPECT_EQ(header.StatePageCount, 1u);
    EXPECT_EQ(header.State, 1u);
    // A save raises the counter even when nothing has changed. Load relies on this counter to
    // notice that the stored list is newer.
    list->Save();
    EXPECT_EQ(StoredHeader().State, 2u);

    // B's state slot is plain bytes at its page offset + 16.
    TQRDTableState state;
    state.TableState = 0xA1B2C3D4;
    state.LastModificationDate = 3.0;
    // The state goes straight to its slot: the file is checked below with no Save of the list in
    // between.
    list->SaveTableState(b, state);
    const Bytes file = disk_test::ReadFileBytes(db.Path());
    std::array<uint8_t, 16> expected{};
    WriteTableState(expected.data(), state);
    const auto pageOffset = static_cast<size_t>(db.Manager->GetPageOffset(b.TableStateAddress.PageNo));
    EXPECT_EQ(disk_test::Slice(file, pageOffset + 16, 16), Bytes(expected.begin(), expected.end()));
    EXPECT_EQ(list->LoadTableState(b).TableState, 0xA1B2C3D4u);
}

TEST_F(TableList, ViewsSurviveAListWithoutTables) {
    AddView(u"V");
    list->Save();
    // Without tables the name, comment and item blocks are left out altogether, so the views start
    // at the first byte. Once the last view is gone too, the stored content is empty.
    EXPECT_EQ(ListData(), core_test::Saved(list->Views()));
    auto other = Other();
    EXPECT_TRUE(other->ViewExists(u"V"));
    other->DropView(u"V", false);
    other->Save();
    EXPECT_EQ(ListData(), Bytes());

    // The views left after the last table is deleted are the whole list.
    const TQRDTableListItem t = Add(u"T", u"comment", other.get());
    AddView(u"W", {}, u"", other.get());
    other->Save();
    other->DeleteTable(t.TableNameCRC, u"T");
    other->Save();
    EXPECT_EQ(ListData(), core_test::Saved(other->Views()));
    // This copy still holds V in memory. The other copy's saves moved the counter on, so Load
    // replaces the old content.
    list->Load();
    EXPECT_FALSE(list->ViewExists(u"V"));
}

TEST_F(TableList, StateSlotsFillPagesAndEmptiedPagesGoAfterTheSave) {
    std::vector<TQRDTableListItem> items;
    for (int i = 0; i < 256; ++i) items.push_back(Add(u"T" + platform::Utf8ToWide(std::to_string(i))));
    EXPECT_EQ(list->StatePages().size(), 1u);
    // One bit per slot: 256 slots of 16 bytes fill a 4096-byte page, and 256 bits take 32 bytes.
    // The 257th table therefore opens a second page at offset 0.
    EXPECT_EQ(list->StateMapSize(), 32u);
    const TQRDTableListItem extra = Add(u"EXTRA");
    EXPECT_EQ(list->StatePages().size(), 2u);
    EXPECT_EQ(extra.TableStateAddress, (TQRDRecordID{list->StatePages()[1], 0}));
    list->Save();
    const int32_t used = db.PagesInUse();

    // EXTRA is alone on the second page, so deleting it empties that page. The count in memory
    // drops at once, but the page stays allocated until Save, because the stored list still refers
    // to it.
    list->DeleteTable(extra.TableNameCRC, u"EXTRA");
    EXPECT_EQ(list->Header().StatePageCount, 1u);
    EXPECT_EQ(db.PagesInUse(), used);  // not before the save
    list->Save();
    EXPECT_EQ(db.PagesInUse(), used - 1);
    EXPECT_EQ(StoredHeader().StatePageCount, 1u);

    for (int i = 0; i < 256; ++i) {
        const std::u16string name = u"T" + platform::Utf8ToWide(std::to_string(i));
        list->DeleteTable(GetNameCRC(name, true), name);
    }
    EXPECT_EQ(list->Header().StatePageCount, 0u);
    // With no state page left the bitmap is empty as well, and the next table has to begin again
    // with a first page at offset 0.
    EXPECT_EQ(list->StateMapSize(), 0u);
    const TQRDTableListItem again = Add(u"AGAIN");
    EXPECT_EQ(list->StatePages().size(), 1u);
    EXPECT_EQ(again.TableStateAddress, (TQRDRecordID{list->StatePages()[0], 0}));
}

TEST_F(TableList, AFailedSaveOrAReloadKeepsAnEmptiedStatePage) {
    const TQRDTableListItem t = Add(u"T");
    list->Save();
    const int32_t used = db.PagesInUse();
    list->DeleteTable(t.TableNameCRC, u"T");
    ASSERT_EQ(list->StatePagesToRelease(), (std::vector<int32_t>{t.TableStateAddress.PageNo}));
    // The stored counter has not moved since this list's own save, so a plain Load would keep the
    // deletion in memory. The flag forces a real read, which brings T back and must also forget
    // the pending release; otherwise the next Save would free a page that T still uses.
    list->SetNotLoaded(true);
    list->Load();
    EXPECT_TRUE(list->StatePagesToRelease().empty());
    EXPECT_TRUE(list->TableExists(u"T"));
    list->Save();
    EXPECT_EQ(db.PagesInUse(), used);
}

TEST_F(TableList, CatalogOperations) {
    Add(u"b");
    Add(u"A", u"ca");
    AddView(u"c", {u"A"}, u"cv");
    AddView(u"d", {u"c"});
    // Tables and views share one set of names, compared without regard to case, so the view c
    // blocks a table C. DeleteTable looks among tables only and does not find that view.
    EXPECT_EQ(ErrorOf([&] { Add(u"C"); }), Error(30394, "Cannot create table. Table 'C' already exists"));
    EXPECT_EQ(ErrorOf([&] { list->DeleteTable(GetNameCRC(u"c", true), u"c"); }),
              Error(40003, "Table 'c' does not exist"));
    EXPECT_EQ(ErrorOf([&] { list->RenameTable(u"zz", u"y"); }), Error(40003, "Table 'zz' does not exist"));
    EXPECT_TRUE(list->TableExists(u"C"));
    EXPECT_FALSE(list->TableExists(u"e"));

    TQRDWideStringList names;
    list->GetTablesList(&names);
    // The plain list keeps the order of creation, while GetTablesInfo(true) below sorts by name
    // and puts A before b.
    EXPECT_EQ(names.GetText(), u"b\r\nA\r\nc\r\nd\r\n");
    const TQRDTableInfoArray info = list->GetTablesInfo(true);
    ASSERT_EQ(info.size(), 4u);
    EXPECT_EQ(info[0].TableName, u"A");
    EXPECT_EQ(info[1].TableName, u"b");
    EXPECT_EQ(info[2].TableName, u"c");
    EXPECT_EQ(info[2].Comment, u"cv");
    EXPECT_EQ(info[2].TableState.LastTableOperation, ltoCreateView);
    EXPECT_EQ(info[2].CreationDate, info[2].TableState.LastModificationDate);
    EXPECT_EQ(info[0].CreationDate, 45000.25);

    TQRDTableListItem before;
    int32_t index = -1;
    ASSERT_TRUE(list->GetTableItemIfExists(GetNameCRC(u"A", true), u"A", before, index));
    // A rename that changes only the case must not collide with the table's own entry. Position,
    // ID and state slot stay the same, so the stored state needs no move.
    list->RenameTable(u"A", u"a");
    TQRDTableListItem after;
    ASSERT_TRUE(list->GetTableItemIfExists(GetNameCRC(u"a", true), u"a", after));
    EXPECT_EQ(list->TableName(index), u"a");
    EXPECT_EQ(after.TableID, before.TableID);
    EXPECT_EQ(after.TableStateAddress, before.TableStateAddress);

    list->SetTableComment(u"C", u"new view comment");
    EXPECT_EQ(list->GetTableComment(u"c"), u"new view comment");
    EXPECT_EQ(list->GetTableComment(u"A"), u"ca");
    // Reading the comment of an unknown name gives an empty string, but setting one raises an
    // error.
    EXPECT_EQ(list->GetTableComment(u"nothing"), u"");
    EXPECT_EQ(ErrorOf([&] { list->SetTableComment(u"nothing", u"x"); }), Error(11964, "Table 'nothing' does not exist"));

    EXPECT_EQ(ErrorOf([&] { list->DropView(u"c", false); }),
              Error(12583, "Error - cannot delete view 'c' as it is referenced by some views. Use CASCADE option to "
                           "delete all of them."));
    // The view c was defined as reading A, and the table is now called a: the dependency is still
    // found. Neither refused call may delete anything, which the lookup of D confirms for the view
    // d.
    EXPECT_EQ(ErrorOf([&] { list->DeleteViewsByTable(u"a", false); }),
              Error(12580, "Error - cannot delete table 'a' as it is referenced by some views. Use CASCADE option to "
                           "delete all of them."));
    ASSERT_NE(list->FindView(u"D"), nullptr);
    // The cascade follows the dependency: d reads c, so it goes as well.
    list->DropView(u"c", true);
    EXPECT_FALSE(list->ViewExists(u"c"));
    EXPECT_FALSE(list->ViewExists(u"d"));
    EXPECT_EQ(list->FindView(u"d"), nullptr);
}

TEST_F(TableList, ATableAndAViewWithOneNameCRCAreTwoObjects) {
    const std::u16string view = u"SELEKT\u7C75\u58B7";
    // The rest of the test depends on this collision. A lookup by CRC alone would mix up the two
    // objects, so the name has to be compared too.
    ASSERT_EQ(GetNameCRC(u"SELECT", true), GetNameCRC(view, true));
    Add(u"SELECT", u"table comment");
    AddView(view, {}, u"view comment");
    EXPECT_EQ(list->GetTableComment(u"SELECT"), u"table comment");
    EXPECT_EQ(list->GetTableComment(view), u"view comment");
    list->SetTableComment(view, u"changed");
    EXPECT_EQ(list->GetTableComment(u"SELECT"), u"table comment");
    list->DeleteTable(GetNameCRC(u"SELECT", true), u"SELECT");
    EXPECT_TRUE(list->TableExists(view));
    EXPECT_EQ(list->GetTableComment(view), u"changed");
}

TEST_F(TableList, LoadReadsTheListAgainOnlyWhenItsCounterChanged) {
    list->Save();
    auto other = Other();
    Add(u"X", u"", other.get());
    other->Save();
    TQRDTLHeader header = StoredHeader();
    // With the counter put back, the list in memory stands: only the header was read.
    TQRDTLHeader old = header;
    // One save by each copy takes the counter from 1 to 2. Putting back 1 matches what this list
    // last saw, so Load skips the content although X is already stored.
    --old.State;
    db.Manager->WriteTLHeader(old);
    list->Load();
    EXPECT_FALSE(list->TableExists(u"X"));
    db.Manager->WriteTLHeader(header);
    list->Load();
    EXPECT_TRUE(list->TableExists(u"X"));
}

TEST_F(TableList, LoadWithoutAChangeReadsOnlyTheHeader) {
    Add(u"A");
    list->Save();
    // This load comes before the count is taken, so any read still due after the save does not
    // disturb the comparison.
    list->Load();
    const int64_t reads = list->Handle()->ReadCount();
    list->Load();
    list->Load();
    EXPECT_EQ(list->Handle()->ReadCount(), reads);
    EXPECT_TRUE(list->TableExists(u"A"));
    // Another copy's save raises the counter: the next load reads the file once.
    auto other = Other();
    Add(u"X", u"", other.get());
    other->Save();
    list->Load();
    EXPECT_EQ(list->Handle()->ReadCount(), reads + 1);
    EXPECT_TRUE(list->TableExists(u"X"));
}

// ---- Lists read from corrupt files ------------------------------------------------

class CorruptTableList : public TableList {
protected:
    // A saved list of two tables, whose data and header the row then changes.
    void SetUp() override {
        TableList::SetUp();
        Add(u"A");
        Add(u"B");
        list->Save();
    }
    // Uses a new list object because one that is already loaded could skip the read on an
    // unchanged counter. Only Load runs inside ErrorOf, so the error reported comes from reading
    // the content.
    RaisedError Reload() {
        auto fresh = std::make_unique<TQRDTableListFile>(db.Manager.get());
        fresh->OpenFile(startPage);
        return ErrorOf([&] { fresh->Load(); });
    }
    core_test::EngineMemory memory;
};


TEST_F(CorruptTableList, ATableCountBeyondTheItemBytesRaises11957BeforeAllocating) {
    TQRDTLHeader header = StoredHeader();
    header.TableCount = 1000000;
    db.Manager->WriteTLHeader(header);
    const int64_t total = memory.Total();
    TQRDMemoryManagerHolder holder;
    // Clears the peak left by the setup, so that the last check measures this load alone. The
    // claimed items need 1000000 x 34 = 34000000 bytes; a peak growth below 1 MiB shows that the
    // block was never allocated, and the unchanged total shows that the failed load gave back what
    // it took.
    holder.Manager().ResetPeak();
    const RaisedError e = Reload();
    EXPECT_EQ(e.Code, 11957);
    EXPECT_NE(e.Message.find("Block size = 34000000"), std::string::npos) << e.Message;
    EXPECT_EQ(memory.Total(), total);
    EXPECT_LT(holder.Manager().MaxMemAllocated() - total, 1 << 20);
}

TEST_F(CorruptTableList, NameAndCommentCountsMustMatchTheTableCount) {
    Bytes data = ListData();
    // The item bytes of two tables are enough for one more, which the header claims.
    data.insert(data.end() - 4, 34, 0);
    tables_test::WriteInternalFileData(db.Manager.get(), QRDPageTypeTableList, startPage, data);
    TQRDTLHeader header = StoredHeader();
    header.TableCount = 3;
    db.Manager->WriteTLHeader(header);
    EXPECT_EQ(Reload(), Error(11864, "Error - invalid table count = 2"));
}

TEST_F(CorruptTableList, AStateSlotOutsideItsPageRaises11866) {
    Bytes data = ListData();
    TQRDObjectNameArray names, comments;
    names.Add(u"A");
    names.Add(u"B");
    comments.Add(u"");
    comments.Add(u"");
    // The names and comments must match those of the setup, since their saved sizes locate the
    // items. Adding 34 skips A and reaches B.
    const size_t itemsAt = SavedNames(names).size() + SavedNames(comments).size();
    TQRDTableListItem item = TQRDTableListItem::Read(data.data() + itemsAt + 34);
    // Slots run from 0 to 255 at offsets 0 to 4080. Offset 4096 gives 4096 / 16 = 256, the first
    // bit past the end of the page's map.
    item.TableStateAddress.PageItemNo = 4096;
    item.Write(data.data() + itemsAt + 34);
    tables_test::WriteInternalFileData(db.Manager.get(), QRDPageTypeTableList, startPage, data);
    EXPECT_EQ(Reload(), Error(11866, "Invalid bit no = 256, number of bits = 256"));
}

TEST_F(CorruptTableList, MoreStatePagesThanTheHeaderSaysAreCounted) {
    // 257 tables need two state pages; the header then claims one.
    for (int i = 0; i < 255; ++i) Add(u"T" + platform::Utf8ToWide(std::to_string(i)));
    list->Save();
    TQRDTLHeader header = StoredHeader();
    ASSERT_EQ(header.StatePageCount, 2u);
    header.StatePageCount = 1;
    db.Manager->WriteTLHeader(header);
    // The counter in the changed header is still the one this list saved, so without the flag Load
    // would keep its content and never meet the wrong page count.
    list->SetNotLoaded(true);
    list->Load();
    // The pages are counted from the state addresses of the items, so the map covers both: 2 x 32
    // = 64 bytes.
    EXPECT_EQ(list->Header().StatePageCount, 2u);
    EXPECT_EQ(list->StateMapSize(), 64u);
    const TQRDTableListItem more = Add(u"MORE");
    // The first page is full and the 257th table holds offset 0 of the second, so 16 is the first
    // free slot. A map sized from the header's count would have no bits for that page.
    EXPECT_EQ(more.TableStateAddress, (TQRDRecordID{list->StatePages()[1], 16}));
    list->Save();
    EXPECT_EQ(StoredHeader().StatePageCount, 2u);
}

}  // namespace
}  // namespace qrd
