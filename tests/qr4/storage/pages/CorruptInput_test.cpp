// Damaged format-4 files: a small database made by the manager (header, maps,
// system directory, sessions file, a table list of three items, a chained file of
// three pages and a PFS-map file) with hostile values in every length and link and
// with seeded single-byte changes. Opening, loading the directory and the table
// list, reading each file, one allocation and one release end in success or an
// engine error, without a sanitizer report, and keep no memory sized by the damage.
// The stream forms of the memory and temporary page stores get the same treatment:
// hand-made forms with hostile counts and seeded single-byte changes load or end in an
// engine error, a failed load leaves an empty store, and a load that succeeds reads
// every page it claims.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "qr4/foundation/QR4Memory.h"
#include "qr4/storage/pages/QR4DiskPageManager.h"
#include "qr4/storage/pages/QR4MemoryPageManager.h"
#include "qr4/storage/pages/QR4SystemFiles.h"
#include "qr4/storage/pages/QR4TableFiles.h"
#include "qr4/storage/pages/QR4TemporaryPageManager.h"
#include "tests/platform/os/CorruptInputSupport.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qr4/crypto/streams/QR4TempFolder.h"
#include "tests/qr4/foundation/ContainersTestSupport.h"
#include "tests/qr4/storage/pages/Format4FileBuilder.h"
#include "tests/qr4/storage/pages/PageStoreTestSupport.h"

namespace {

using corrupt_test::Bytes;
using qr4_storage_test::Format4File;

// File offset of page 0. The bytes before it belong to the file header, where the header fields of
// the damage table lie.
constexpr int64_t FirstPage = 298;
// Must equal the page size given to CreateAndOpenDatabase, or the computed offsets would miss the
// fields they are meant to damage.
constexpr int64_t PageSize = 4096;
// Where the files of the small database start.
constexpr int32_t SessionsPage = 4;
constexpr int32_t TableListPage = 5;
// The chain takes pages 6, 7 and 8, which is why the map file starts at 9.
constexpr int32_t ChainPage = 6;  // three pages
constexpr int32_t PFSMapPage = 9;

// Holds one valid database image per test, made in SetUp. The tests copy it, damage the copy and
// pass that to Exercise, so damage does not add up from run to run.
class CorruptDatabaseTest : public qr4::test_support::WithMemoryManager {
protected:
    void SetUp() override {
        WithMemoryManager::SetUp();
        // Without a folder the assertion ends SetUp here, before MakeDatabase tries to write into
        // it.
        ASSERT_TRUE(FFolder.Valid());
        FValid = MakeDatabase();
    }

    // Builds the database through the manager's own classes and returns the bytes of the closed
    // file. The order of creation decides the page numbers: sessions 4, table list 5, chain 6 to
    // 8, map 9. The expectations on the start pages pin this, since the offsets of the damaged
    // fields are computed from those numbers; a file added in between would shift them.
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
        // The directory only records where the two files start, so they are created first and
        // entered afterwards; SaveDirectory then writes the entries.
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
        // 2 * 4056 + 100 is 8212 bytes, just over what two pages can carry at 4056 each, so the
        // file needs a third page. That gives the chain two links to damage, the one from page 6
        // and the one from page 7.
        chain.ResizeFileData(2 * 4056 + 100);
        // Each byte holds the low eight bits of its index, so byte 300 holds 44.
        for (int32_t i = 0; i < chain.Size(); ++i) chain.Buffer()[i] = static_cast<uint8_t>(i);
        chain.WriteFile(-2);
        qr4::TQR4TablePFSMapFile map(&manager, {});
        EXPECT_EQ(map.CreateFile(1), PFSMapPage);
        map.AddPage(-2, 40);
        map.AddPage(-2, 90);
        map.SaveFile(-2);
        // The chain and the map were written under -2, so their changes are applied under the same
        // number. This comes before the close, and the file is read back only after the close.
        manager.ApplyChanges(-2);
        manager.CloseDatabase();
        return Format4File::Read(path);
    }

    // Everything a session reads of the database, each step on its own.
    void Exercise(const Bytes& bytes, int iteration) {
        const std::string path = Format4File::Write(FFolder / "damaged.qr4", bytes);
        // Taken before the manager exists, so the later comparison counts what the manager and the
        // directory hold as well.
        const int64_t before = qr4::MemoryManager->TotalMemAllocated();
        corrupt_test::ExpectCleanOutcome(
            [&] {
                // Made inside the checked call, so that a failure to open the damaged file is
                // judged as an outcome too, and the manager is destroyed on the way out.
                qr4::TQR4DiskPageManager manager({2, 1});
                bool readOnly = false;
                manager.OpenDatabase(path, u"", readOnly, false, false);
                // The directory stays alive until the end of the run, so whatever it loaded is
                // still held when memory is measured below. The file objects of the other steps
                // are gone by then, because each lives inside its own step.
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
                // Allocation and release change the page maps, so they follow the reads, which
                // thus see the damage as it was written.
                corrupt_test::Try([&] { manager.DirectAddPage(); });
                // Page 8, the last page of the chain.
                corrupt_test::Try([&] { manager.InternalRemovePage(ChainPage + 2); });
                // Drops what the allocation and the release left pending under -2, before memory
                // is measured and the database is closed.
                manager.CancelChanges(-2);
                // The growth is bounded by the size of the damaged file. A length field that
                // claims far more than the file holds must not leave a buffer of the claimed size
                // behind.
                EXPECT_LE(qr4::MemoryManager->TotalMemAllocated() - before, static_cast<int64_t>(bytes.size()))
                    << "iteration " << iteration;
                // Closing has its own step because it also works on the damaged database and may
                // end in an engine error. It comes after the measurement, which has to see the
                // database open.
                corrupt_test::Try([&] { manager.CloseDatabase(); });
            },
            iteration);
    }

    platform_test::TempFolder FFolder;
    Bytes FValid;
};

// Overwrites width bytes at offset, lowest byte first. Bits above the width are dropped:
// 0x12345678 with width 2 writes 78 56. The caller must keep offset + width inside the buffer, and
// width at most 4, the size of value.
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
    // The map file takes the last page in use, so the next allocation must give page 10. A
    // different number means that the layout has changed and the page constants need another look.
    EXPECT_EQ(manager.DirectAddPage(), PFSMapPage + 1);
    manager.InternalRemovePage(ChainPage + 2);
    manager.CloseDatabase();
}

TEST_F(CorruptDatabaseTest, HostileValuesInEveryLengthAndLink) {
    // Offset counts from the start of the file, not of a page; Name appears in the failure trace.
    struct Field {
        const char* Name;
        int64_t Offset;
        int Width;
    };
    // Turns a page number and an offset in that page into a file offset. For the directory link,
    // page(3, 10) is 298 + 3 * 4096 + 10 = 12596.
    const auto page = [](int32_t pageNo, int64_t offset) { return FirstPage + pageNo * PageSize + offset; };
    // Offsets below 298 are in the file header and are written as plain numbers. In the pages, the
    // type is at 8, the link to the next page at 10 and the size of a file at 44 of its first
    // page.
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
    // Runs on across the fields, so the number in a failure message names one pair of field and
    // value.
    int iteration = 0;
    for (const Field& field : fields) {
        SCOPED_TRACE(field.Name);
        for (uint32_t value : corrupt_test::NastyLengths) {
            // A fresh copy per value keeps the damage to one field at a time.
            Bytes bytes = FValid;
            Put(bytes, field.Offset, field.Width, value);
            Exercise(bytes, iteration++);
        }
    }
}

TEST_F(CorruptDatabaseTest, SeededSingleByteChanges) {
    // The fixed seed repeats the same changes on each run, so a failing iteration can be
    // reproduced. The raw output is reduced with % because the standard fixes the sequence of
    // mt19937 but not the results of its distributions.
    std::mt19937 generator(20261213);
    for (int iteration = 0; iteration < 2000; ++iteration) {
        Bytes bytes = FValid;
        const size_t at = generator() % bytes.size();
        // The mask lies between 1 and 255, never 0, so the byte really changes. A remainder of 0
        // gives mask 1 and flips the lowest bit.
        bytes[at] = static_cast<uint8_t>(bytes[at] ^ (1 + generator() % 255));
        Exercise(bytes, iteration);
    }
}

// ---- Stream forms of the page stores --------------------------------------------------

using qr4::test_support::Raised;
using qr4_storage_test::MemoryForm;
using qr4_storage_test::TemporaryForm;

// Helpers for loading a page store from hand-made bytes. Exercise accepts either outcome of a load
// and checks the state that belongs to it; the tests with exact error codes use ExpectRefusedLoads
// instead.
class CorruptPageStoreFormTest : public qr4::test_support::WithMemoryManager {
protected:
    static int64_t Total() { return qr4::MemoryManager->TotalMemAllocated(); }

    // Every page the store claims, read once through the cache.
    template <class Store>
    static void ReadEverySetPage(Store& store) {
        // AllocatedPageCount bounds the slots here, and a slot may be unused, so the map is asked
        // about each one before the page is fetched.
        for (int32_t n = 0; n < store.AllocatedPageCount(); ++n) {
            if (!store.IsPageAllocated(n)) continue;
            corrupt_test::Try([&] {
                qr4::TQR4Page* page = store.GetPage(1, n);
                EXPECT_NE(page->PageBuffer(), nullptr);
                // Touches the first and the last byte of a 4096-byte page, so that a sanitizer can
                // report a buffer that is too short. The volatile target keeps the compiler from
                // removing the reads.
                volatile uint8_t sink = page->PageBuffer()[0] ^ page->PageBuffer()[4095];
                (void)sink;
                // Gives back the page taken by GetPage, so that pages do not stay in use while the
                // loop goes on.
                store.PutPage(page);
            });
        }
    }

    static void ExpectEmpty(const qr4::TQR4MemoryPageManager& store) {
        EXPECT_EQ(store.AllocatedPageCount(), 0);
        EXPECT_EQ(store.AllocatedPageMap().Size(), 0);
        EXPECT_EQ(store.DataPtrCount(), 0);
        EXPECT_EQ(store.LastAllocatedPageNo(), 0);
    }
    // Checks the outer store and then, through the other overload, the memory store inside it. A
    // failed load may have filled the inner store before the outer part was refused, so both must
    // be empty.
    static void ExpectEmpty(qr4::TQR4TemporaryPageManager& store) {
        EXPECT_EQ(store.PageCount(), 0);
        EXPECT_EQ(store.AllocatedPageCount(), 0);
        EXPECT_EQ(store.AllocatedPageMap().Size(), 0);
        EXPECT_EQ(store.TempPageFile(), nullptr);
        ExpectEmpty(store.MemoryPageManager());
    }

    // Loads Bytes into a new store: an engine error leaves it empty with the memory
    // total where it was; a load that succeeds reads every page it claims.
    template <class Store>
    void Exercise(const Bytes& bytes, int iteration) {
        qr4::TQR4MemoryStream stream;
        qr4_storage_test::FillStream(stream, bytes);
        // The store and the filled stream exist before the total is taken, so the difference shows
        // only what loading and reading add.
        Store store(1000);
        const int64_t before = Total();
        bool loaded = false;
        corrupt_test::ExpectCleanOutcome(
            [&] {
                store.LoadFromStream(stream);
                // Set straight after the load, so trouble while reading pages is not mistaken for
                // a refused load.
                loaded = true;
                ReadEverySetPage(store);
            },
            iteration);
        if (!loaded) {
            SCOPED_TRACE(iteration);
            ExpectEmpty(store);
            EXPECT_EQ(store.PageCount(), 0);
            EXPECT_EQ(Total(), before);
        } else {
            // A successful load may hold up to twice the size of the form, which ties memory to
            // the bytes really present and not to the counts they claim.
            EXPECT_LE(Total() - before, 2 * static_cast<int64_t>(bytes.size())) << "iteration " << iteration;
        }
    }
};

// The memory store as the tests make it: with a budget argument like its twin.
class MemoryStore : public qr4::TQR4MemoryPageManager {
public:
    explicit MemoryStore(int32_t) {}
};

// One refused form with the exact error code and full message expected for it.
struct FormCase {
    const char* Name;
    Bytes Form;
    int32_t Code;
    std::string Message;
};

// Loads each form into a new store and expects the given error, an empty store and no memory left
// over. The flag selects the store type for the whole list, so a list must not mix the two kinds
// of form.
void ExpectRefusedLoads(const std::vector<FormCase>& cases, bool temporary) {
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.Name);
        qr4::test_support::ScopedTempFolder folder;
        qr4::TQR4MemoryStream stream;
        qr4_storage_test::FillStream(stream, c.Form);
        const int64_t before = qr4::MemoryManager->TotalMemAllocated();
        std::unique_ptr<qr4::TQR4PageManager> store;
        if (temporary)
            store = std::make_unique<qr4::TQR4TemporaryPageManager>(1000);
        else
            store = std::make_unique<qr4::TQR4MemoryPageManager>();
        // Two marks are needed: a failed load must return to this one, with the empty store still
        // alive, and destroying the store must return to the one before it.
        const int64_t made = qr4::MemoryManager->TotalMemAllocated();
        const auto r = Raised([&] { store->LoadFromStream(stream); });
        EXPECT_EQ(r.Code, c.Code);
        EXPECT_EQ(r.Message, c.Message);
        EXPECT_EQ(qr4::MemoryManager->TotalMemAllocated(), made);
        EXPECT_EQ(store->PageCount(), 0);
        if (temporary) {
            // The cast is valid because the same flag chose the type that was created above.
            auto& temp = static_cast<qr4::TQR4TemporaryPageManager&>(*store);
            EXPECT_EQ(temp.TempPageFile(), nullptr);
            EXPECT_EQ(temp.MaxMemoryPageCount(), 1000);  // the budget stays
            EXPECT_EQ(temp.AllocatedPageCount(), 0);
            EXPECT_EQ(temp.MemoryPageManager().DataPtrCount(), 0);
        } else {
            auto& memory = static_cast<qr4::TQR4MemoryPageManager&>(*store);
            EXPECT_EQ(memory.AllocatedPageCount(), 0);
            EXPECT_EQ(memory.DataPtrCount(), 0);
        }
        EXPECT_EQ(folder.Count(), 0u) << "no temporary file is written";
        store.reset();
        EXPECT_EQ(qr4::MemoryManager->TotalMemAllocated(), before);
    }
}

// Builds the expected text: 100 and 10369 give "Invalid data size = 100 - Native error: 10369".
std::string InvalidSize(int64_t value, int32_t code) {
    return "Invalid data size = " + std::to_string(value) + " - Native error: " + std::to_string(code);
}

TEST_F(CorruptPageStoreFormTest, TheUndamagedFormsLoadWhole) {
    qr4::TQR4MemoryStream stream;
    qr4_storage_test::FillStream(stream, MemoryForm{}.Bytes());
    qr4::TQR4MemoryPageManager memory;
    memory.LoadFromStream(stream);
    EXPECT_EQ(memory.PageCount(), 2);
    EXPECT_EQ(qr4_storage_test::PageBytes(memory, 1), Bytes(4096, 2));
    qr4_storage_test::FillStream(stream, TemporaryForm{}.Bytes());
    qr4::TQR4TemporaryPageManager temporary(1000);
    temporary.LoadFromStream(stream);
    // A successful load takes the budget from the form, 2 in place of the 1000 given to the
    // constructor. A refused load keeps the 1000.
    EXPECT_EQ(temporary.MaxMemoryPageCount(), 2);
    EXPECT_EQ(temporary.PageCount(), 3);
    EXPECT_EQ(qr4_storage_test::PageBytes(temporary, 1), Bytes(4096, 2));
    EXPECT_EQ(qr4_storage_test::PageBytes(temporary, 3), Bytes(4096, 0xA1));
}

TEST_F(CorruptPageStoreFormTest, MemoryFormValuesAreCheckedBeforeAnythingIsMade) {
    // The remaining counts are made consistent with an empty map, so the load gets past their
    // checks and fails on the missing images.
    MemoryForm huge;
    huge.AllocatedPageCount = 1000000;
    huge.LastAllocatedPageNo = 0;
    huge.PageCount = 0;
    huge.SetBits = {};
    huge.Images = 0;
    Bytes hugeForm = huge.Bytes();
    hugeForm.insert(hugeForm.end(), 300, 0x11);
    // Where the images start: 20 bytes of fixed fields, 8 bytes for the two map counts and 1000000
    // / 8 = 125000 bytes of map, so 125028. The block expected there is 1000000 * 4096 =
    // 4096000000 bytes, more than a signed 32-bit number can hold, while 300 are left.
    const int64_t hugeAt = 20 + 8 + 125000;
    // Applies one change to a default form, so each case differs from a loadable form just where
    // its name says.
    const auto form = [](auto change) {
        MemoryForm f;
        change(f);
        return f.Bytes();
    };
    const std::vector<FormCase> cases = {
        {"a million slots, 300 bytes of images", hugeForm, 10375,
         "Cannot read from stream. Position = " + std::to_string(hugeAt) +
             ", Stream size = " + std::to_string(hugeAt + 300) +
             ", Block size = 4096000000, Bytes Read = 300 - Native error: 10375"},
        {"a map of 100 bits for 50 slots", form([](MemoryForm& f) {
             f.AllocatedPageCount = 50;
             f.MapBits = 100;
             // Bit 70 fits the map of 100 bits but lies past the 50 slots, so accepting this map
             // would mark a page that has no slot.
             f.SetBits = {0, 1, 70};
         }),
         10369, InvalidSize(100, 10369)},
        {"a negative slot count", form([](MemoryForm& f) { f.AllocatedPageCount = -1; }), 10369,
         InvalidSize(-1, 10369)},
        {"page size 0", form([](MemoryForm& f) { f.PageSize = 0; }), 10372, InvalidSize(0, 10372)},
        {"page size 8192", form([](MemoryForm& f) { f.PageSize = 8192; }), 10372, InvalidSize(8192, 10372)},
        {"a page header", form([](MemoryForm& f) { f.PageHeaderSize = 40; }), 10373, InvalidSize(40, 10373)},
        {"last page number 2147483647", form([](MemoryForm& f) { f.LastAllocatedPageNo = 2147483647; }), 10370,
         InvalidSize(2147483647, 10370)},
        {"last page number past the slots", form([](MemoryForm& f) { f.LastAllocatedPageNo = 3; }), 10370,
         InvalidSize(3, 10370)},
        {"allocation step 0", form([](MemoryForm& f) { f.AllocateBy = 0; }), 10371, InvalidSize(0, 10371)},
        {"more pages than slots", form([](MemoryForm& f) { f.PageCount = 4; }), 10374, InvalidSize(4, 10374)},
        {"a negative page count", form([](MemoryForm& f) { f.PageCount = -2; }), 10374, InvalidSize(-2, 10374)},
    };
    ExpectRefusedLoads(cases, false);
}

TEST_F(CorruptPageStoreFormTest, TemporaryFormValuesAreCheckedBeforeAnythingIsMade) {
    const auto form = [](auto change) {
        TemporaryForm f;
        change(f);
        return f.Bytes();
    };
    TemporaryForm big;
    big.StreamSize = int64_t{1} << 40;
    big.StreamBytesPresent = 100;
    // The stream bytes follow 24 bytes of fixed fields: two of 4, two of 2, one of 4 and the
    // stream size of 8.
    const int64_t bigAt = static_cast<int64_t>(big.FixedAt()) + 24;
    // The outer fields are refused with codes from 11202 to 11207. The last case expects 10372,
    // the memory store's own code for a page size, because the inner form is loaded by that store
    // and its error comes through unchanged.
    const std::vector<FormCase> cases = {
        {"budget -1", form([](TemporaryForm& f) { f.MaxMemoryPageCount = -1; }), 11203, InvalidSize(-1, 11203)},
        {"a stream of 2^40 bytes with 100 left", big.Bytes(), 11207,
         "Cannot read from stream. Position = " + std::to_string(bigAt) +
             ", Stream size = " + std::to_string(bigAt + 100) +
             ", Block size = 1099511627776, Bytes Read = 100 - Native error: 11207"},
        {"a map of 5 bits for 4 pages", form([](TemporaryForm& f) { f.MapBits = 5; }), 11202, InvalidSize(5, 11202)},
        {"a negative count of numbers", form([](TemporaryForm& f) { f.AllocatedPageCount = -4; }), 11202,
         InvalidSize(-4, 11202)},
        {"page size 512", form([](TemporaryForm& f) { f.PageSize = 512; }), 11204, InvalidSize(512, 11204)},
        {"a page header", form([](TemporaryForm& f) { f.PageHeaderSize = 1; }), 11205, InvalidSize(1, 11205)},
        {"more pages than numbers", form([](TemporaryForm& f) { f.PageCount = 5; }), 11206, InvalidSize(5, 11206)},
        {"an inner form with page size 0", form([](TemporaryForm& f) { f.Inner.PageSize = 0; }), 10372,
         InvalidSize(0, 10372)},
    };
    ExpectRefusedLoads(cases, true);
}

TEST_F(CorruptPageStoreFormTest, HostileCountsInBothForms) {
    struct Field {
        const char* Name;
        bool Temporary;
        size_t Offset;
        int Width;
    };
    // The offsets below are taken from this default form, so they hold for temporaryForm, which is
    // made from the same object.
    const TemporaryForm temporary;
    const size_t innerSize = temporary.Inner.Bytes().size();
    const size_t fixedAt = temporary.FixedAt();
    // The inner form comes first in a temporary form, so the inner fields use the memory offsets
    // as they are, and the outer map counts start at innerSize. The stream size has 8 bytes but
    // Put writes at most 4, so its halves are separate entries; a 1 in the high half would add
    // 4294967296.
    const Field fields[] = {
        {"slot count", false, MemoryForm::AllocatedAt, 4},
        {"last page number", false, MemoryForm::LastAt, 4},
        {"allocation step", false, MemoryForm::AllocateByAt, 4},
        {"page size", false, MemoryForm::PageSizeAt, 2},
        {"page header size", false, MemoryForm::HeaderAt, 2},
        {"page count", false, MemoryForm::PageCountAt, 4},
        {"map bits", false, MemoryForm::MapBitsAt, 4},
        {"map ones", false, MemoryForm::MapOnesAt, 4},
        {"inner slot count", true, MemoryForm::AllocatedAt, 4},
        {"inner page count", true, MemoryForm::PageCountAt, 4},
        {"inner map bits", true, MemoryForm::MapBitsAt, 4},
        {"map bits", true, innerSize, 4},
        {"map ones", true, innerSize + 4, 4},
        {"page numbers", true, fixedAt, 4},
        {"budget", true, fixedAt + 4, 4},
        {"page size", true, fixedAt + 8, 2},
        {"page header size", true, fixedAt + 10, 2},
        {"page count", true, fixedAt + 12, 4},
        {"stream size", true, fixedAt + 16, 4},
        {"stream size, high half", true, fixedAt + 20, 4},
    };
    const Bytes memoryForm = MemoryForm{}.Bytes();
    const Bytes temporaryForm = temporary.Bytes();
    int iteration = 0;
    for (const Field& field : fields) {
        SCOPED_TRACE(field.Name);
        for (uint32_t value : corrupt_test::NastyLengths) {
            Bytes bytes = field.Temporary ? temporaryForm : memoryForm;
            Put(bytes, static_cast<int64_t>(field.Offset), field.Width, value);
            // The flag chose the bytes above and must choose the matching store here.
            if (field.Temporary)
                Exercise<qr4::TQR4TemporaryPageManager>(bytes, iteration++);
            else
                Exercise<MemoryStore>(bytes, iteration++);
        }
    }
}

TEST_F(CorruptPageStoreFormTest, SeededSingleByteChangesInBothForms) {
    std::mt19937 generator(20261226);
    const TemporaryForm temporary;
    const Bytes memoryForm = MemoryForm{}.Bytes();
    const Bytes temporaryForm = temporary.Bytes();
    const size_t innerSize = temporary.Inner.Bytes().size();
    for (int iteration = 0; iteration < 2000; ++iteration) {
        // Odd iterations take the temporary form, which gives each form 1000 of the 2000 runs.
        const bool isTemporary = iteration % 2 == 1;
        Bytes bytes = isTemporary ? temporaryForm : memoryForm;
        // Most changes hit the counts and maps, the rest fall anywhere.
        size_t at = 0;
        // The first 29 bytes cover the fixed fields, the map counts and the byte at 28, where the
        // map starts. In a temporary form they belong to the inner form, so the second case aims
        // at the 33 bytes after it, where the outer counts begin. For a memory form the first two
        // cases are the same.
        switch (generator() % 3) {
            case 0: at = generator() % 29; break;
            case 1: at = isTemporary ? innerSize + generator() % 33 : generator() % 29; break;
            default: at = generator() % bytes.size(); break;
        }
        bytes[at] = static_cast<uint8_t>(bytes[at] ^ (1 + generator() % 255));
        if (isTemporary)
            Exercise<qr4::TQR4TemporaryPageManager>(bytes, iteration);
        else
            Exercise<MemoryStore>(bytes, iteration);
    }
}

}  // namespace
