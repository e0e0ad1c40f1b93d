// The disk page manager on corrupt and unusual headers, its destructor without a
// close, and the identity of a table cache in the modification error.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qrd/foundation/QRDRoutines.h"
#include "qrd/storage/pages/QRDCache.h"
#include "qrd/storage/pages/QRDDiskEngine.h"
#include "qrd/storage/pages/QRDPage.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qrd/storage/pages/DatabaseFileTestSupport.h"
#include "tests/qrd/storage/pages/DiskEngineTestSupport.h"

namespace {

using dbfile_test::ErrorOf;
using dbfile_test::RaisedError;
using dbfile_test::WithCode;
using disk_test::Bytes;
using disk_test::ReadFileBytes;
using qrd::TQRDDiskPageManager;

void PutUInt16(Bytes& bytes, size_t offset, uint16_t value) {
    bytes[offset] = static_cast<uint8_t>(value);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

struct CorruptOpenRow {
    const char* Name;
    size_t Offset;
    int32_t Value;
    bool Int16;  // a 16-bit header field, else a 32-bit one
    int32_t Code;
    std::string Detail;  // the 11290 detail; empty for 11289
};

// Every header that the open refuses: nothing is written and the size stays.
TEST(DiskPageManagerAuditTest, CorruptHeadersAreRefusedAtOpenAndLeftAlone) {
    const CorruptOpenRow rows[] = {
        {"free count equal to the total", 302, 3, false, 11290, "TotalPageCount = 3, FreePageCount = 3"},
        {"negative free count", 302, -1, false, 11290, "TotalPageCount = 3, FreePageCount = -1"},
        {"negative total", 298, -5, false, 11290, "TotalPageCount = -5, FreePageCount = 0"},
        {"page size 21", 12, 21, true, 11289, ""},
        {"page size 0", 12, 0, true, 11289, ""},
        {"extent page count 0", 16, 0, true, 11289, ""},
        {"extent page count 3", 16, 3, true, 11289, ""},
    };
    for (const CorruptOpenRow& row : rows) {
        SCOPED_TRACE(row.Name);
        platform_test::TempFolder folder;
        const std::string path = folder / "corrupt.qrd";
        disk_test::MakeDatabase(path);
        Bytes file = ReadFileBytes(path);
        if (row.Int16)
            PutUInt16(file, row.Offset, static_cast<uint16_t>(row.Value));
        else
            disk_test::PutInt32(file, row.Offset, row.Value);
        disk_test::WriteFileBytes(path, file);

        const RaisedError expected =
            row.Code == 11290
                ? RaisedError{11290, WithCode("Cannot open database file '" + path +
                                                  "' due to error: invalid free-space header, " + row.Detail,
                                              11290)}
                : RaisedError{11289,
                              WithCode("Invalid database file " + path + " - Quorandel signature not found", 11289)};
        for (bool exclusive : {true, false}) {
            auto manager = std::make_unique<TQRDDiskPageManager>(disk_test::DefaultLockParams());
            bool readOnly = false;
            EXPECT_EQ(ErrorOf([&] { manager->OpenDatabase(path, u"", readOnly, exclusive, false); }), expected)
                << exclusive;
            manager->CloseDatabase();
            manager.reset();
            EXPECT_EQ(ReadFileBytes(path), file);
        }
        // The removal from an executable leaves such a file as it is too.
        TQRDDiskPageManager remover(disk_test::DefaultLockParams());
        remover.RemoveDatabaseFromExe(path, u"");
        EXPECT_EQ(ReadFileBytes(path), file);
    }
}

// A file made elsewhere with an extent that does not divide the map interval still
// opens, and pages come and go in its first interval.
TEST(DiskPageManagerAuditTest, ExistingFileWithAnUndividedExtentStillOpens) {
    platform_test::TempFolder folder;
    const std::string path = folder / "extent16.qrd";
    disk_test::MakeDatabase(path);
    Bytes file = ReadFileBytes(path);
    PutUInt16(file, 16, 16);
    disk_test::WriteFileBytes(path, file);

    auto manager = disk_test::OpenDatabase(path);
    EXPECT_EQ(manager->DBHeader().ExtentPageCount, 16);
    std::vector<int32_t> pages;
    for (int i = 0; i < 20; ++i) pages.push_back(manager->DirectAddPage());
    for (int i = 0; i < 20; ++i) EXPECT_EQ(pages[static_cast<size_t>(i)], 3 + i);
    EXPECT_EQ(manager->GetTotalPageCount(), 23);
    manager->InternalRemovePage(10);
    EXPECT_EQ(manager->GetFreePageCount(), 1);
    EXPECT_EQ(manager->DirectAddPage(), 10);
    for (auto it = pages.rbegin(); it != pages.rend(); ++it) manager->InternalRemovePage(*it);
    EXPECT_EQ(manager->GetTotalPageCount(), 3);
    manager->CloseDatabase();
    EXPECT_EQ(ReadFileBytes(path).size(), file.size());
}

// Destroying an open manager without CloseDatabase raises nothing and lets the file go.
TEST(DiskPageManagerAuditTest, DestructorClosesTheFileQuietly) {
    platform_test::TempFolder folder;
    const std::string path = folder / "destroy.qrd";
    disk_test::MakeDatabase(path);
    for (bool exclusive : {true, false}) {
        SCOPED_TRACE(exclusive);
        {
            auto manager = disk_test::OpenDatabase(path, exclusive);
            EXPECT_GE(manager->DirectAddPage(), 3);
        }
        qrd::TQRDDatabaseFile file;
        qrd::TQRDAccessMode access = qrd::amReadWrite;
        qrd::TQRDShareMode share = qrd::smExclusive;
        EXPECT_EQ(ErrorOf([&] { file.OpenFile(path, u"", access, share, false); }).Code, -1);
    }
    auto manager = disk_test::OpenDatabase(path);
    EXPECT_EQ(manager->GetTotalPageCount(), 5);
    manager->CloseDatabase();
}

// A table cache names itself in the error of a second changing session.
TEST(DiskPageManagerAuditTest, TableCacheNamesItselfWhenASecondSessionChanges) {
    platform_test::TempFolder folder;
    const std::string path = folder / "table.qrd";
    disk_test::MakeDatabase(path);
    auto manager = disk_test::OpenDatabase(path);
    {
        qrd::TQRDTableCache table(manager.get(), manager->Cache());
        table.SetTableID(5);
        qrd::TQRDPage* page = table.AddPage(1, qrd::dbstData, 5, false);
        EXPECT_EQ(ErrorOf([&] { table.AddPage(2, qrd::dbstData, 5, false); }),
                  (RaisedError{11828, WithCode("Error in TQRDCache - data modification already started. SessionID = 2, "
                                               "FActiveSessionID = 1, StateType = 3, State = 5, "
                                               "ClassName = TQRDTableCache, Self = " +
                                                   qrd::ObjectIdentityText(&table),
                                               11828)}));
        table.PutPage(page);
        table.CancelChanges();
    }
    EXPECT_EQ(manager->GetTotalPageCount(), 3);
    manager->CloseDatabase();
}

}  // namespace
