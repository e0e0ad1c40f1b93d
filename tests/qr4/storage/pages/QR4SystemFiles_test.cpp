// The system directory, the sessions file and the table list in a database made by
// the manager.

#include "qr4/storage/pages/QR4SystemFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qr4/foundation/QR4Like.h"
#include "qr4/storage/pages/QR4DiskPageManager.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qr4/foundation/ContainersTestSupport.h"

namespace {

using qr4::TQR4TableListFile;
using qr4::TQR4TableListItem;
using qr4::test_support::Raised;
using Bytes = std::vector<uint8_t>;

// Each test gets its own database with 4096-byte pages, builds system files in it, and checks them
// through a second set of objects or by reading raw page bytes. Apart from the test of unusable
// directories, the tests start with MakeSystemFiles, which puts the files on pages 3, 4 and 5, so
// those numbers are written out below. Changes are made under -2, and ApplyChanges(-2) comes
// before a test looks at the stored pages.
class SystemFilesTest : public qr4::test_support::WithMemoryManager {
protected:
    void SetUp() override {
        WithMemoryManager::SetUp();
        ASSERT_TRUE(FFolder.Valid());
        FManager = std::make_unique<qr4::TQR4DiskPageManager>(qr4::TQR4LockParams{5, 3});
        FManager->CreateAndOpenDatabase(FFolder / "x.qr4", u"", 4096, 8);
    }
    void TearDown() override { FManager->CancelChanges(-2); }

    // The offsets give each page number field its own value, so two swapped fields would show: id
    // 2 gives 12, 22, 32 and 42, and a crypto header filled with 2.
    static TQR4TableListItem Item(const std::string& name, int32_t id) {
        TQR4TableListItem item;
        item.TableName = name;
        item.TableID = id;
        item.TableMetaDataFilePageNo = 10 + id;
        item.MostUpdatedTableMetadataFilePageNo = 20 + id;
        item.PFSPageMapFilePageNo = 30 + id;
        item.LockFilePageNo = 40 + id;
        item.CryptoHeader.fill(static_cast<uint8_t>(id));
        return item;
    }
    // A database's three files: directory on 3, sessions file on 4, table list on 5.
    void MakeSystemFiles(qr4::TQR4SystemDirectory& directory, TQR4TableListFile& tables) {
        // The order of the three creations decides the page numbers, and the directory has to get
        // page 3. directory.CreateFile below notes the type and first page of a file made before
        // it.
        directory.CreateDirectory();
        qr4::TQR4ActiveSessionsFile sessions(FManager.get(), {5, 3});
        const int32_t sessionsPage = sessions.CreateFile(1000);
        const int32_t tablesPage = tables.CreateFile();
        directory.CreateFile(qr4::dbftActiveSessionsList, sessionsPage);
        directory.CreateFile(qr4::dbftTablesList, tablesPage);
        directory.SaveDirectory();
        FManager->ApplyChanges(-2);
    }

    platform_test::TempFolder FFolder;
    // Declared after FFolder so that it is destroyed first, while the folder object still exists.
    std::unique_ptr<qr4::TQR4DiskPageManager> FManager;
};

TEST_F(SystemFilesTest, ANewDatabasesDirectoryAndSessionsFile) {
    qr4::TQR4SystemDirectory directory(FManager.get());
    TQR4TableListFile tables(FManager.get());
    MakeSystemFiles(directory, tables);
    qr4::TQR4SystemDirectory loaded(FManager.get());
    loaded.LoadDirectory();
    ASSERT_EQ(loaded.FileList().size(), 2u);
    EXPECT_EQ(loaded.FileList()[0], (qr4::TQR4SystemDirectoryListItem{qr4::dbftActiveSessionsList, 4}));
    EXPECT_EQ(loaded.FileList()[1], (qr4::TQR4SystemDirectoryListItem{qr4::dbftTablesList, 5}));
    EXPECT_EQ(loaded.GetFileFirstPageNo(qr4::dbftTablesList), 5);
    EXPECT_EQ(loaded.GetFileFirstPageNo(qr4::dbftUnknown), -1);
    Bytes size(4);
    // Offset 0 lies just after the 40-byte page header, and the file's size sits 4 bytes further
    // on, low byte first. Two entries take 10 bytes, 5 for each.
    FManager->ReadPageRegion(size.data(), 3, 4, 4);
    EXPECT_EQ(size, (Bytes{10, 0, 0, 0}));

    qr4::TQR4ActiveSessionsFile sessions(FManager.get(), {5, 3});
    sessions.OpenFile(4);
    ASSERT_NE(sessions.Handle(), nullptr);
    EXPECT_EQ(sessions.Handle()->Size(), 1000);
    EXPECT_EQ(sessions.Handle()->Pages().ItemCount, 1);
    sessions.CloseFile();
    EXPECT_EQ(sessions.Handle(), nullptr);
}

TEST_F(SystemFilesTest, DirectoriesThatCannotBeUsed) {
    qr4::TQR4SystemDirectory directory(FManager.get());
    directory.CreateDirectory();
    directory.CreateFile(qr4::dbftTablesList, 9);
    directory.SaveDirectory();
    FManager->ApplyChanges(-2);
    qr4::TQR4SystemDirectory loaded(FManager.get());
    EXPECT_EQ(Raised([&] { loaded.LoadDirectory(); }).Message,
              "Error loading system directory, files count - 1, PageNo = 3 - Native error: 10633");
    qr4::TQR4SystemDirectory second(FManager.get());
    // Page 3 belongs to the first directory, so the second is given page 4 and raises: a directory
    // must start on page 3.
    EXPECT_EQ(Raised([&] { second.CreateDirectory(); }).Message,
              "Error Creating SystemDirectory. SystemDirectoryPageNo=4. Real PageNo=3. - Native error: 30392");
}

TEST_F(SystemFilesTest, TableListItemsAndNames) {
    qr4::TQR4SystemDirectory directory(FManager.get());
    TQR4TableListFile tables(FManager.get());
    MakeSystemFiles(directory, tables);
    EXPECT_EQ(tables.CreateTable(Item("Orders", 1)), 1);
    EXPECT_EQ(Raised([&] { tables.CreateTable(Item("ORDERS", 2)); }).Message,
              "Cannot create table. Table 'ORDERS' already exists - Native error: 30394");
    EXPECT_TRUE(tables.IsTableExist("orders"));
    // Both names must share a CRC, or the lookups below would not show that equal CRCs are settled
    // by comparing the names.
    ASSERT_EQ(qr4::GetNameCRC("KADTATI", true), qr4::GetNameCRC("HOSDWBV", true));
    tables.CreateTable(Item("KADTATI", 2));
    tables.CreateTable(Item("HOSDWBV", 3));
    // Case is ignored beyond ASCII too: E9 and C9 are the small and capital form of one accented
    // letter in Latin-1, so the second is a duplicate. Code 0 means nothing was raised.
    EXPECT_EQ(Raised([&] { tables.CreateTable(Item("\xE9", 4)); }).Code, 0);
    EXPECT_EQ(Raised([&] { tables.CreateTable(Item("\xC9", 5)); }).Code, 30394);
    FManager->ApplyChanges(-2);

    // The stored layout of the second item.
    Bytes page(4096);
    FManager->ReadPageRegion(page.data(), 5, -40, 4096);
    // Skips the 40-byte page header, the 12-byte file header and the 544 bytes of the first item,
    // Orders; the second item starts at byte 596.
    const uint8_t* item = page.data() + 40 + 12 + 544;
    // The name is a length byte with room for 255 characters, five 4-byte numbers follow from 256,
    // and the crypto header fills 276 to 543.
    EXPECT_EQ(item[0], 7);
    EXPECT_EQ(std::string(item + 1, item + 8), "KADTATI");
    EXPECT_EQ(item[256], 2);
    EXPECT_EQ(item[260], 12);
    EXPECT_EQ(item[264], 22);
    EXPECT_EQ(item[268], 32);
    EXPECT_EQ(item[272], 42);
    EXPECT_EQ(Bytes(item + 276, item + 544), Bytes(268, 2));

    TQR4TableListItem found;
    EXPECT_TRUE(tables.GetTableItemIfExists("hosdwbv", found));
    EXPECT_EQ(found, Item("HOSDWBV", 3));
    tables.DeleteTable("KADTATI");
    EXPECT_TRUE(tables.IsTableExist("HOSDWBV"));
    EXPECT_FALSE(tables.IsTableExist("KADTATI"));
    EXPECT_EQ(Raised([&] { tables.DeleteTable("X"); }).Message, "Table 'X' is not found - Native error: 40003");
    EXPECT_EQ(Raised([&] { tables.RenameTable("X", "Y"); }).Code, 40003);
    EXPECT_FALSE(tables.IsTableExist(""));
}

TEST_F(SystemFilesTest, TableIdsRenamesAndTheLastTable) {
    qr4::TQR4SystemDirectory directory(FManager.get());
    TQR4TableListFile tables(FManager.get());
    MakeSystemFiles(directory, tables);
    EXPECT_EQ(tables.GetNextTableID(), 1);
    tables.CreateTable(Item("A", 1));
    tables.CreateTable(Item("B", 2));
    tables.CreateTable(Item("C", 3));
    tables.DeleteTable("A");
    // The next ID is one above the highest in the list, 3 + 1. It is neither the freed 1 nor the
    // item count plus one, which would be 3.
    EXPECT_EQ(tables.GetNextTableID(), 4);
    // The stored length is a single byte, so the new name is cut to 255 characters, and the later
    // delete has to use the cut name. The item keeps its place before C.
    tables.RenameTable("B", std::string(300, 'n'));
    std::vector<std::string> names;
    tables.GetTablesList(names);
    EXPECT_EQ(names, (std::vector<std::string>{std::string(255, 'n'), "C"}));
    tables.DeleteTable("C");
    tables.DeleteTable(std::string(255, 'n'));
    FManager->ApplyChanges(-2);
    names.clear();
    tables.GetTablesList(names);
    EXPECT_TRUE(names.empty());
    Bytes header(40);
    FManager->ReadPageRegion(header.data(), 5, -40, 40);
    EXPECT_EQ(qr4::TQR4DiskPageHeader::ReadFrom(header.data()).NextPageNo, -1);
    Bytes size(4);
    FManager->ReadPageRegion(size.data(), 5, 4, 4);
    EXPECT_EQ(size, Bytes(4, 0));
}

TEST_F(SystemFilesTest, TheListIsReadAgainOnlyWhenItsCounterMoved) {
    qr4::TQR4SystemDirectory directory(FManager.get());
    TQR4TableListFile tables(FManager.get());
    MakeSystemFiles(directory, tables);
    tables.CreateTable(Item("A", 1));
    FManager->ApplyChanges(-2);
    TQR4TableListFile reader(FManager.get());
    reader.OpenFile(5);
    EXPECT_TRUE(reader.IsTableExist("A"));
    EXPECT_EQ(reader.LoadCount(), 1);
    EXPECT_TRUE(reader.IsTableExist("A"));
    EXPECT_EQ(reader.GetNextTableID(), 2);
    FManager->UpdateState(qr4::dbstData);  // another counter: no reload
    EXPECT_TRUE(reader.IsTableExist("A"));
    EXPECT_EQ(reader.LoadCount(), 1);
    tables.CreateTable(Item("B", 2));
    FManager->ApplyChanges(-2);
    // The other object's applied CreateTable moved the counter, so this lookup loads the list a
    // second time.
    EXPECT_TRUE(reader.IsTableExist("B"));
    EXPECT_EQ(reader.LoadCount(), 2);
}

TEST_F(SystemFilesTest, ATableListOfAWrongSizeIsRefused) {
    qr4::TQR4SystemDirectory directory(FManager.get());
    TQR4TableListFile tables(FManager.get());
    MakeSystemFiles(directory, tables);
    qr4::TQR4InternalDBFile raw(FManager.get(), qr4::PageTypeIDTableList);
    raw.OpenFile(5, false);
    // 1000 is no multiple of 544: it is one item and 456 bytes over.
    raw.ResizeFileData(1000);
    raw.WriteFile(-2);
    FManager->ApplyChanges(-2);
    TQR4TableListFile reader(FManager.get());
    reader.OpenFile(5);
    // OpenFile accepts the file; the size is checked when the first lookup loads the list.
    EXPECT_EQ(Raised([&] { reader.IsTableExist("A"); }).Message,
              "Invalid structure of TableListFile. File size = 1000, record size = 544 - Native error: 40002");
}

}  // namespace
