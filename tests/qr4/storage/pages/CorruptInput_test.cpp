// Damaged format-4 files: a small database made by the manager (header, maps,
// system directory, sessions file, a table list of three items, a chained file of
// three pages and a PFS-map file) with hostile values in every length and link and
// with seeded single-byte changes. Opening, loading the directory and the table
// list, reading each file, one allocation and one release end in success or an
// engine error, without a sanitizer report, and keep no memory sized by the damage.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qr4/foundation/QR4Memory.h"
#include "qr4/storage/pages/QR4DiskPageManager.h"
#include "qr4/storage/pages/QR4SystemFiles.h"
#include "qr4/storage/pages/QR4TableFiles.h"
#include "tests/platform/os/CorruptInputSupport.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qr4/foundation/ContainersTestSupport.h"
#include "tests/qr4/storage/pages/Format4FileBuilder.h"

namespace {

using corrupt_test::Bytes;
using qr4_storage_test::Format4File;

constexpr int64_t FirstPage = 298;
constexpr int64_t PageSize = 4096;
// Where the files of the small database start.
constexpr int32_t SessionsPage = 4;
constexpr int32_t TableListPage = 5;
constexpr int32_t ChainPage = 6;  // three pages
constexpr int32_t PFSMapPage = 9;

class CorruptDatabaseTest : public qr4::test_support::WithMemoryManager {
protected:
    void SetUp() override {
        WithMemoryManager::SetUp();
        ASSERT_TRUE(FFolder.Valid());
        FValid = MakeDatabase();
    }

    Bytes MakeDatabase() {
        const std::string path = FFolder / "valid.qr4";
        qr4::TQR4DiskPageManager manager({2, 1});
        manager.CreateAndOpenDatabase(path, u"", 4096, 8);
        qr4::TQR4SystemDirectory directory(&manager);
        directory.CreateDirectory();
        qr4::TQR4ActiveSessionsFile sessions(&manager, {2, 1});
        EXPECT_EQ(sessions.CreateFile(1000), SessionsPage);
        qr4::TQR4TableListFile tables(&manager);
        EXPECT_EQ(tables.CreateFile(), TableListPage);
        directory.CreateFile(qr4::dbftActiveSessionsList, SessionsPage);
        directory.CreateFile(qr4::dbftTablesList, TableListPage);
        directory.SaveDirectory();
        for (int32_t id = 1; id <= 3; ++id) {
            qr4::TQR4TableListItem item;
            item.TableName = "T" + std::to_string(id);
            item.TableID = id;
            tables.CreateTable(item);
        }
        qr4::TQR4InternalDBFile chain(&manager, qr4::QR4PageTypeIDTableMetadata);
        chain.CreateFile(-2, 1);
        EXPECT_EQ(chain.StartPageNo(), ChainPage);
        chain.ResizeFileData(2 * 4056 + 100);
        for (int32_t i = 0; i < chain.Size(); ++i) chain.Buffer()[i] = static_cast<uint8_t>(i);
        chain.WriteFile(-2);
        qr4::TQR4TablePFSMapFile map(&manager, {});
        EXPECT_EQ(map.CreateFile(1), PFSMapPage);
        map.AddPage(-2, 40);
        map.AddPage(-2, 90);
        map.SaveFile(-2);
        manager.ApplyChanges(-2);
        manager.CloseDatabase();
        return Format4File::Read(path);
    }

    // Everything a session reads of the database, each step on its own.
    void Exercise(const Bytes& bytes, int iteration) {
        const std::string path = Format4File::Write(FFolder / "damaged.qr4", bytes);
        const int64_t before = qr4::MemoryManager->TotalMemAllocated();
        corrupt_test::ExpectCleanOutcome(
            [&] {
                qr4::TQR4DiskPageManager manager({2, 1});
                bool readOnly = false;
                manager.OpenDatabase(path, u"", readOnly, false, false);
                qr4::TQR4SystemDirectory directory(&manager);
                corrupt_test::Try([&] { directory.LoadDirectory(); });
                corrupt_test::Try([&] {
                    qr4::TQR4TableListFile tables(&manager);
                    tables.OpenFile(TableListPage);
                    std::vector<std::string> names;
                    tables.GetTablesList(names);
                });
                corrupt_test::Try([&] {
                    qr4::TQR4InternalDBFile chain(&manager, qr4::QR4PageTypeIDTableMetadata);
                    chain.OpenFile(ChainPage, false);
                    chain.ReadFile(-2);
                });
                corrupt_test::Try([&] {
                    qr4::TQR4ActiveSessionsFile sessions(&manager, {2, 1});
                    sessions.OpenFile(SessionsPage);
                });
                corrupt_test::Try([&] {
                    qr4::TQR4TablePFSMapFile map(&manager, {});
                    map.OpenFile(PFSMapPage, false);
                    map.LoadFile(-2);
                });
                corrupt_test::Try([&] { manager.DirectAddPage(); });
                corrupt_test::Try([&] { manager.InternalRemovePage(ChainPage + 2); });
                manager.CancelChanges(-2);
                EXPECT_LE(qr4::MemoryManager->TotalMemAllocated() - before, static_cast<int64_t>(bytes.size()))
                    << "iteration " << iteration;
                corrupt_test::Try([&] { manager.CloseDatabase(); });
            },
            iteration);
    }

    platform_test::TempFolder FFolder;
    Bytes FValid;
};

void Put(Bytes& bytes, int64_t offset, int width, uint32_t value) {
    for (int i = 0; i < width; ++i)
        bytes[static_cast<size_t>(offset + i)] = static_cast<uint8_t>(value >> (8 * i));
}

// The undamaged database reads whole, so the damaged runs start from a working file.
TEST_F(CorruptDatabaseTest, TheUndamagedDatabaseReadsWhole) {
    const std::string path = Format4File::Write(FFolder / "whole.qr4", FValid);
    qr4::TQR4DiskPageManager manager({2, 1});
    bool readOnly = false;
    manager.OpenDatabase(path, u"", readOnly, false, false);
    qr4::TQR4SystemDirectory directory(&manager);
    directory.LoadDirectory();
    EXPECT_EQ(directory.GetFileFirstPageNo(qr4::dbftTablesList), TableListPage);
    qr4::TQR4TableListFile tables(&manager);
    tables.OpenFile(TableListPage);
    std::vector<std::string> names;
    tables.GetTablesList(names);
    EXPECT_EQ(names, (std::vector<std::string>{"T1", "T2", "T3"}));
    qr4::TQR4InternalDBFile chain(&manager, qr4::QR4PageTypeIDTableMetadata);
    chain.OpenFile(ChainPage, false);
    chain.ReadFile(-2);
    EXPECT_EQ(chain.Size(), 2 * 4056 + 100);
    EXPECT_EQ(chain.Pages().ItemCount, 3);
    qr4::TQR4ActiveSessionsFile sessions(&manager, {2, 1});
    sessions.OpenFile(SessionsPage);
    EXPECT_EQ(sessions.Handle()->Size(), 1000);
    qr4::TQR4TablePFSMapFile map(&manager, {});
    map.OpenFile(PFSMapPage, false);
    map.LoadFile(-2);
    EXPECT_EQ(map.TablePFSPageCount, 2);
    EXPECT_EQ(manager.DirectAddPage(), PFSMapPage + 1);
    manager.InternalRemovePage(ChainPage + 2);
    manager.CloseDatabase();
}

TEST_F(CorruptDatabaseTest, HostileValuesInEveryLengthAndLink) {
    struct Field {
        const char* Name;
        int64_t Offset;
        int Width;
    };
    const auto page = [](int32_t pageNo, int64_t offset) { return FirstPage + pageNo * PageSize + offset; };
    const Field fields[] = {
        {"HeaderSize", 4, 2},
        {"PageSize", 14, 2},
        {"ExtentPageCount", 16, 2},
        {"TotalPageCount", 18, 4},
        {"lock-byte count", 294, 2},
        {"PFS page type", page(0, 8), 2},
        {"GAM page type", page(1, 8), 2},
        {"SGAM page type", page(2, 8), 2},
        {"directory NextPageNo", page(3, 10), 4},
        {"table list NextPageNo", page(TableListPage, 10), 4},
        {"chain NextPageNo 1", page(ChainPage, 10), 4},
        {"chain NextPageNo 2", page(ChainPage + 1, 10), 4},
        {"chain size", page(ChainPage, 44), 4},
        {"directory size", page(3, 44), 4},
        {"table list size", page(TableListPage, 44), 4},
        {"PFS map size", page(PFSMapPage, 44), 4},
        {"sessions file size", page(SessionsPage, 44), 4},
        {"sessions NextPageNo", page(SessionsPage, 10), 4},
    };
    int iteration = 0;
    for (const Field& field : fields) {
        SCOPED_TRACE(field.Name);
        for (uint32_t value : corrupt_test::NastyLengths) {
            Bytes bytes = FValid;
            Put(bytes, field.Offset, field.Width, value);
            Exercise(bytes, iteration++);
        }
    }
}

TEST_F(CorruptDatabaseTest, SeededSingleByteChanges) {
    std::mt19937 generator(20261213);
    for (int iteration = 0; iteration < 2000; ++iteration) {
        Bytes bytes = FValid;
        const size_t at = generator() % bytes.size();
        bytes[at] = static_cast<uint8_t>(bytes[at] ^ (1 + generator() % 255));
        Exercise(bytes, iteration);
    }
}

}  // namespace
