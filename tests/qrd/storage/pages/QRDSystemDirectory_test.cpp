// The system directory: the list on page 3 of where the database-wide files start.

#include "qrd/storage/pages/QRDSystemDirectory.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "qrd/storage/pages/QRDActiveSessionFile.h"
#include "tests/qrd/storage/pages/DatabaseFileTestSupport.h"
#include "tests/qrd/storage/pages/InternalFileTestSupport.h"

namespace {

using dbfile_test::ErrorOf;
using dbfile_test::RaisedError;
using dbfile_test::WithCode;
using ifile_test::DiskDatabase;
using qrd::TQRDSystemDirectory;
using qrd::TQRDSystemDirectoryListItem;

// An item is stored as the page number, low byte first, followed by one byte for the file type.
// Page 0x01020304 of type 1 therefore becomes 4, 3, 2, 1, 1, and page -1 becomes four 0xFF bytes
// before its type, which shows that the sign survives the round trip.
TEST(SystemDirectoryListItemTest, FiveLittleEndianBytes) {
    struct Case {
        int32_t FirstPageNo;
        qrd::TQRDDBFileType FileID;
        std::array<uint8_t, 5> Bytes;
    };
    const Case cases[] = {
        {4, qrd::dbftActiveSessionsList, {4, 0, 0, 0, 2}},
        {0x01020304, qrd::dbftTablesList, {4, 3, 2, 1, 1}},
        {-1, qrd::dbftStoredFunctionManager, {0xFF, 0xFF, 0xFF, 0xFF, 3}},
        {7, qrd::dbftUnknown, {7, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        TQRDSystemDirectoryListItem item;
        item.FirstPageNo = c.FirstPageNo;
        item.FileID = c.FileID;
        std::array<uint8_t, 5> bytes{};
        item.Write(bytes.data());
        EXPECT_EQ(bytes, c.Bytes) << c.FirstPageNo;
        // Reading starts from the expected bytes rather than from the buffer just written, so a
        // matching mistake in Write and Read cannot cancel out.
        EXPECT_EQ(TQRDSystemDirectoryListItem::Read(c.Bytes.data()), item);
    }
}

// CreateDirectory has to come first on a new database: it takes page 3, and the session file
// created next gets page 4.
TEST(SystemDirectoryTest, NewDatabaseGetsPagesThreeAndFour) {
    DiskDatabase db;
    auto manager = db.Open(true);
    TQRDSystemDirectory directory(manager.get());
    directory.CreateDirectory();
    EXPECT_EQ(directory.Handle()->StartPageNo(), 3);
    qrd::TQRDActiveSessionFile sessions(manager.get(), {});
    EXPECT_EQ(sessions.CreateFile(100), 4);
}

// Saves a directory through one manager and loads it through a second one on the same database, so
// the items can only come from what was stored. An item takes 5 bytes, and the cases lie on both
// sides of the size at which the list is packed, with and without a cipher.
TEST(SystemDirectoryTest, SavedItemsLoadInOrder) {
    struct Case {
        uint8_t Cipher;
        int32_t ItemCount;
        uint8_t StoredAlgorithm;
    };
    // 286 items are 1430 bytes, stored as they are; 300 items (1500 bytes) are packed.
    const Case cases[] = {{0, 3, 0}, {0, 286, 0}, {0, 300, 1}, {2, 3, 0}, {2, 300, 1}};
    for (const Case& c : cases) {
        DiskDatabase db(100, c.Cipher);
        std::vector<TQRDSystemDirectoryListItem> items;
        {
            auto manager = db.Open(true);
            TQRDSystemDirectory directory(manager.get());
            directory.CreateDirectory();
            for (int32_t i = 0; i < c.ItemCount; ++i) {
                // The types cycle through 1, 2, 3 while the pages count up from 4. Item 0 is thus
                // the first tables list at page 4 and item 1 the first sessions list at page 5,
                // the answers expected after loading. Type 0 is never generated, so dbftUnknown
                // must give -1.
                const auto type = static_cast<qrd::TQRDDBFileType>(i % 3 + 1);
                directory.CreateFile(type, 4 + i);
                items.push_back({4 + i, type});
            }
            directory.SaveDirectory();
            EXPECT_EQ(directory.Handle()->CompressionAlgorithm(), c.StoredAlgorithm) << c.ItemCount;
            manager->CloseDatabase();
        }
        auto manager = db.Open(true);
        TQRDSystemDirectory directory(manager.get());
        directory.LoadDirectory();
        EXPECT_EQ(directory.FileList(), items) << c.ItemCount << " " << int{c.Cipher};
        EXPECT_EQ(directory.Handle()->CompressionAlgorithm(), c.StoredAlgorithm);
        EXPECT_EQ(directory.GetFileFirstPageNo(qrd::dbftTablesList), 4);
        EXPECT_EQ(directory.GetFileFirstPageNo(qrd::dbftActiveSessionsList), 5);
        EXPECT_EQ(directory.GetFileFirstPageNo(qrd::dbftUnknown), -1);
    }
}

// A type may be listed more than once, and the lookup then answers with the earliest entry: the
// tables list is added at pages 5 and 9, and 5 wins. A type without an entry gives -1 instead of
// raising an error.
TEST(SystemDirectoryTest, UnlistedTypeAnswersMinusOne) {
    DiskDatabase db;
    auto manager = db.Open(true);
    TQRDSystemDirectory directory(manager.get());
    directory.CreateDirectory();
    directory.CreateFile(qrd::dbftTablesList, 5);
    directory.CreateFile(qrd::dbftActiveSessionsList, 4);
    directory.CreateFile(qrd::dbftTablesList, 9);
    directory.SaveDirectory();
    directory.LoadDirectory();
    EXPECT_EQ(directory.GetFileFirstPageNo(qrd::dbftTablesList), 5);  // the first of its type
    EXPECT_EQ(directory.GetFileFirstPageNo(qrd::dbftActiveSessionsList), 4);
    EXPECT_EQ(directory.GetFileFirstPageNo(qrd::dbftStoredFunctionManager), -1);
}

// Saving a list of zero or one items succeeds; the count is checked on loading, and the message
// names both the count and the page.
TEST(SystemDirectoryTest, TooFewItemsAreRefused) {
    struct Case {
        int32_t ItemCount;
    };
    const Case cases[] = {{0}, {1}};
    for (const Case& c : cases) {
        DiskDatabase db;
        auto manager = db.Open(true);
        TQRDSystemDirectory directory(manager.get());
        directory.CreateDirectory();
        for (int32_t i = 0; i < c.ItemCount; ++i) directory.CreateFile(qrd::dbftTablesList, 4);
        directory.SaveDirectory();
        TQRDSystemDirectory reader(manager.get());
        const std::string text =
            "Error loading system directory, files count - " + std::to_string(c.ItemCount) + ", PageNo = 3";
        EXPECT_EQ(ErrorOf([&] { reader.LoadDirectory(); }), (RaisedError{10633, WithCode(text, 10633)}));
    }
}

TEST(SystemDirectoryTest, CreateRefusesAnyPageButThree) {
    DiskDatabase db;
    auto manager = db.Open(true);
    // Taking page 3 beforehand leaves page 4 as the next one for the directory, which
    // CreateDirectory must refuse. The message shows the page it got, 4, and the page it needs, 3.
    ASSERT_EQ(manager->DirectAddPage(), 3);
    TQRDSystemDirectory directory(manager.get());
    const std::string text = "Error Creating SystemDirectory. SystemDirectoryPageNo=4. Real PageNo=3.";
    EXPECT_EQ(ErrorOf([&] { directory.CreateDirectory(); }), (RaisedError{30392, WithCode(text, 30392)}));
}

}  // namespace
