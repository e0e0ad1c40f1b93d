// Internal files in a database made by the manager: chained files written, grown,
// shrunk, emptied and read, damaged chains refused before memory is taken, and
// locked files made past the cache, opened and deleted, plain and enciphered.

#include "qr4/storage/pages/QR4InternalFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qr4/foundation/QR4Const.h"
#include "qr4/foundation/QR4Memory.h"
#include "qr4/storage/pages/QR4DiskPageManager.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qr4/foundation/ContainersTestSupport.h"

namespace {

using qr4::TQR4DiskPageManager;
using qr4::TQR4InternalDBFile;
using qr4::TQR4InternalLockedDBFile;
using qr4::test_support::Raised;
using Bytes = std::vector<uint8_t>;

// A page is 4096 bytes with a 40-byte page header, which leaves 4056 for data. The first page of
// an internal file also spends 12 of them on the file's own header, so it holds 4044 bytes of
// content and each later page 4056. The sizes and error texts below follow from these two numbers.
constexpr int32_t DataSize = 4096 - 40;

// Each test gets its own folder and, once it calls Create, its own database. The helpers do their
// writes under session -2, and they look at the results either through a fresh file object or as
// raw page images, so a test does not merely see the writer's own buffer.
class InternalFileTest : public qr4::test_support::WithMemoryManager {
protected:
    void SetUp() override {
        WithMemoryManager::SetUp();
        ASSERT_TRUE(FFolder.Valid());
    }
    // Changes still pending in session -2 are dropped before the manager is destroyed, also when
    // an assertion has ended the test early. EncryptionInUse is global, so it is put back here to
    // keep an enciphered test from affecting the next one.
    void TearDown() override {
        if (FManager) FManager->CancelChanges(-2);
        qr4::EncryptionInUse.store(false);
    }
    TQR4DiskPageManager& Create(const qr4::TQR4CryptoInfo* info = nullptr) {
        FManager = std::make_unique<TQR4DiskPageManager>(qr4::TQR4LockParams{5, 3});
        // The crypto settings must be in place before the database is created on the next line,
        // because its pages are written under them. With a null info the manager keeps its
        // defaults.
        if (info != nullptr) FManager->CryptoInfo() = *info;
        FManager->CreateAndOpenDatabase(FFolder / "x.qr4", u"", 4096, 8);
        return *FManager;
    }
    // A chained file of the given bytes, applied.
    std::unique_ptr<TQR4InternalDBFile> Chained(const Bytes& bytes) {
        // The file object works through the raw FManager pointer and must not be used after the
        // manager is gone. Tests that ignore the returned object lose only the object: the pages
        // are already applied and stay in the database.
        auto file = std::make_unique<TQR4InternalDBFile>(FManager.get(), qr4::PageTypeIDFileSystemDirectory);
        file->CreateFile(-2, -2);
        Write(*file, bytes);
        return file;
    }
    void Write(TQR4InternalDBFile& file, const Bytes& bytes) {
        // The resize comes first because it gives Buffer() the room that the copy fills. The copy
        // is skipped for no bytes, since both pointers may then be null, which memcpy does not
        // allow even for a length of zero.
        file.ResizeFileData(static_cast<int32_t>(bytes.size()));
        if (!bytes.empty()) std::memcpy(file.Buffer(), bytes.data(), bytes.size());
        file.WriteFile(-2);
        // WriteFile works within session -2, so the same session has to apply the changes before
        // the tests look at the stored pages.
        FManager->ApplyChanges(-2);
    }
    Bytes StoredPage(int32_t pageNo) {
        Bytes page(4096);
        // Region offsets count from the end of the page header, so -40 is the first byte of the
        // page. In the returned image, data offset n therefore lies at index 40 + n.
        FManager->ReadPageRegion(page.data(), pageNo, -40, 4096);
        return page;
    }
    // Overwrites four bytes behind the back of the file objects, lowest byte first: 4000 is stored
    // as A0 0F 00 00. Offsets are those of WritePageRegion, so 4 hits the size in the file header
    // and -30 the next-page link in the page header.
    void Patch(int32_t pageNo, int32_t offset, int32_t value) {
        uint8_t bytes[4];
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
        FManager->WritePageRegion(bytes, pageNo, offset, 4);
        // Without this a later read could be served from the cached page and miss the patched
        // bytes.
        FManager->ClearCache();
    }
    static Bytes Pattern(size_t n) {
        Bytes bytes(n);
        // The values start 7, 38, 69 and repeat only after 256 bytes. As 4044 and 4056 are not
        // multiples of 256, a page read twice, left out or swapped changes the result. A shorter
        // pattern is always the beginning of a longer one.
        for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 7);
        return bytes;
    }
    Bytes ReadBack(int32_t startPageNo) {
        // A new object has no buffer from an earlier write, so the bytes must come through the
        // page manager.
        TQR4InternalDBFile file(FManager.get(), qr4::PageTypeIDFileSystemDirectory);
        file.OpenFile(startPageNo, false);
        file.ReadFile(-2);
        return Bytes(file.Buffer(), file.Buffer() + file.Size());
    }

    // Members are destroyed in reverse order, so the manager below goes before the folder that
    // holds its database file. Keep this order.
    platform_test::TempFolder FFolder;
    std::unique_ptr<TQR4DiskPageManager> FManager;
};

TEST_F(InternalFileTest, AnEmptyChainedFile) {
    Create();
    auto file = Chained({});
    // The new database itself takes pages 0 to 2, which makes 3 the first number a file can get.
    EXPECT_EQ(file->StartPageNo(), 3);
    const Bytes page = StoredPage(3);
    // The file header follows the 40-byte page header: four letters, then the size from index 44,
    // whose low byte is zero here.
    EXPECT_EQ(std::string(page.begin() + 40, page.begin() + 44), "QRSF");
    EXPECT_EQ(page[44], 0);
    EXPECT_EQ(page[48], 0);
    const qr4::TQR4DiskPageHeader header = qr4::TQR4DiskPageHeader::ReadFrom(page.data());
    EXPECT_EQ(header.PageType, qr4::PageTypeIDFileSystemDirectory);
    EXPECT_EQ(header.ObjectID, -2);
    // -1 marks the end of a chain.
    EXPECT_EQ(header.NextPageNo, -1);
    EXPECT_TRUE(ReadBack(3).empty());
}

TEST_F(InternalFileTest, GrowingAndShrinkingAChain) {
    Create();
    // 4044 bytes fill the first page exactly.
    auto file = Chained(Pattern(DataSize - 12));
    EXPECT_EQ(file->Pages().ItemCount, 1);
    EXPECT_EQ(ReadBack(3), Pattern(DataSize - 12));
    // One byte more no longer fits, so a second page is linked for that single byte.
    Write(*file, Pattern(DataSize - 11));
    ASSERT_EQ(file->Pages().ItemCount, 2);
    EXPECT_EQ(qr4::TQR4DiskPageHeader::ReadFrom(StoredPage(3).data()).NextPageNo, 4);
    EXPECT_EQ(qr4::TQR4DiskPageHeader::ReadFrom(StoredPage(4).data()).PageType, qr4::PageTypeIDFileSystemDirectory);
    EXPECT_EQ(ReadBack(3), Pattern(DataSize - 11));
    Write(*file, Pattern(DataSize - 12));
    EXPECT_EQ(file->Pages().ItemCount, 1);
    EXPECT_EQ(qr4::TQR4DiskPageHeader::ReadFrom(StoredPage(3).data()).NextPageNo, -1);
    EXPECT_EQ(FManager->PageCount(), 4);  // page 4 was freed and cut off
    // Repeated growth and shrinking keeps the chain whole.
    for (size_t n : {size_t{3 * DataSize}, size_t{10}, size_t{2 * DataSize + 5}, size_t{0}, size_t{5 * DataSize}}) {
        // The sizes take 4, 1, 3, 1 and 6 pages in turn. For example, 3 * 4056 = 12168 leaves 8124
        // after the first page, which is 12 more than two further pages hold.
        Write(*file, Pattern(n));
        EXPECT_EQ(ReadBack(3), Pattern(n));
        // Pages given up by a shrink must leave the database file, not stay behind in it as free
        // pages.
        EXPECT_EQ(FManager->FreeSpaceManager()->GetFreePageCount(), 0);
    }
    file->EmptyFile(-2);
    FManager->ApplyChanges(-2);
    EXPECT_TRUE(ReadBack(3).empty());
    // Emptying keeps page 3, so the file can still be opened by the same start page.
    EXPECT_EQ(FManager->PageCount(), 4);
}

TEST_F(InternalFileTest, AnExclusiveFileIsReadOnce) {
    Create();
    Chained(Pattern(100));
    TQR4InternalDBFile file(FManager.get(), qr4::PageTypeIDFileSystemDirectory);
    file.OpenFile(3, true);
    file.ReadFile(-2);
    // Offset 12 is the first content byte after the file header, so the patch changes data and
    // leaves the header valid.
    Patch(3, 12, 0x01010101);
    file.ReadFile(-2);
    EXPECT_EQ(Bytes(file.Buffer(), file.Buffer() + 100), Pattern(100));
    // A shared reader does see the patch. This proves that the stored page changed and that the
    // exclusive file answered from its buffer.
    EXPECT_NE(ReadBack(3), Pattern(100));
}

TEST_F(InternalFileTest, DamagedChainsAreRefusedBeforeMemoryIsTaken) {
    Create();
    // 8112 bytes are stored as 4044 + 4056 + 12. A chain broken after page 4 therefore yields 8100
    // bytes, and one broken after page 3 yields 4044.
    Chained(Pattern(2 * DataSize));  // pages 3, 4, 5
    struct Case {
        const char* Name;
        int32_t PageNo;
        int32_t Offset;
        int32_t Value;
        std::string Message;
    };
    const Case cases[] = {
        {"one page short", 4, -30, -1, "Cannot read file. Size = 8112, BytesRead = 8100"},
        {"a loop", 4, -30, 3, "Cannot read file. Size = 8112, BytesRead = 8100"},
        {"a link out of the file", 4, -30, 99, "Cannot read file. Size = 8112, BytesRead = 8100"},
        {"a link to a map page", 3, -30, 1, "Cannot read file. Size = 8112, BytesRead = 4044"},
        {"a huge size", 3, 4, 2147483000, "Cannot read file. Size = 2147483000, BytesRead = 0"},
        {"a negative size", 3, 4, -5, "Cannot read file. Size = -5, BytesRead = 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const Bytes before = StoredPage(c.PageNo);
        // Puts the old value together from the page image, lowest byte first, so that it can be
        // patched back after the case.
        const int32_t old = static_cast<int32_t>(before[40 + c.Offset] | before[41 + c.Offset] << 8 |
                                                 before[42 + c.Offset] << 16 | before[43 + c.Offset] << 24);
        Patch(c.PageNo, c.Offset, c.Value);
        // Taken after Patch has emptied the cache, so pages cached by an earlier case do not hide
        // what this read allocates.
        const int64_t memory = qr4::MemoryManager->TotalMemAllocated();
        TQR4InternalDBFile file(FManager.get(), qr4::PageTypeIDFileSystemDirectory);
        file.OpenFile(3, false);
        const auto error = Raised([&] { file.ReadFile(-2); });
        EXPECT_EQ(error.Message, c.Message + " - Native error: 10663");
        EXPECT_EQ(file.Buffer(), nullptr);
        EXPECT_EQ(file.Size(), 0);
        if (c.Value == 2147483000) {
            // Nothing sized by the declared size: at most the page the cache read and the
            // pages after it that the miss read with it, kept as clean images.
            EXPECT_LE(qr4::MemoryManager->TotalMemAllocated() - memory, 4096 * (1 + FManager->CleanPageCount()));
        }
        // Every case must start from an intact chain; the read after the loop confirms that the
        // last repair worked too.
        Patch(c.PageNo, c.Offset, old);
    }
    EXPECT_EQ(ReadBack(3), Pattern(2 * DataSize));
}

TEST_F(InternalFileTest, ClosedAndMisplacedFiles) {
    Create();
    TQR4InternalDBFile chained(FManager.get(), qr4::PageTypeIDFileSystemDirectory);
    EXPECT_EQ(Raised([&] { chained.ReadFile(-2); }).Message,
              "Cannot perform this operation (ReadFile) on closed internal file - Native error: 30389");
    EXPECT_EQ(Raised([&] { chained.WriteFile(-2); }).Code, 30389);
    // Page 2 exists but is not the start of a chained file, so the open itself is refused.
    EXPECT_EQ(Raised([&] { chained.OpenFile(2, false); }).Message,
              "Error - cannot open internal file, type = 5, pageNo = 2 - Native error: 10698");
    TQR4InternalLockedDBFile locked(FManager.get(), qr4::PageTypeIDActiveSessionList);
    // In a database without files, page 3 is the first number past the end.
    EXPECT_EQ(Raised([&] { locked.OpenFile(3); }).Message,
              "Error - cannot open internal file, type = 6, pageNo = 3 - Native error: 10697");
    // Naming a start page is not enough: a locked file must have been opened before it can be
    // deleted.
    EXPECT_EQ(Raised([&] { locked.DeleteFile(3); }).Message,
              "Cannot perform this operation (DeleteFile) on closed internal file - Native error: 10642");
}

TEST_F(InternalFileTest, LockedFilesInAPlainDatabase) {
    Create();
    Chained({});  // page 3
    TQR4InternalLockedDBFile made(FManager.get(), qr4::PageTypeIDActiveSessionList);
    made.CreateFile(1000, -3);
    // No ApplyChanges follows CreateFile, yet the page is already counted and can be read from the
    // database.
    EXPECT_EQ(made.StartPageNo(), 4);
    EXPECT_EQ(FManager->PageCount(), 5);
    const Bytes page = StoredPage(4);
    EXPECT_EQ(std::string(page.begin() + 40, page.begin() + 44), "QRSF");
    // 1000 is 0x03E8, stored as E8 03 00 00; the other four bytes of the file header are zero.
    EXPECT_EQ(Bytes(page.begin() + 44, page.begin() + 52), (Bytes{0xE8, 0x03, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(page.begin() + 52, page.end()), Bytes(4096 - 52, 0));
    TQR4InternalLockedDBFile opened(FManager.get(), qr4::PageTypeIDActiveSessionList);
    EXPECT_TRUE(opened.OpenFile(4));
    EXPECT_EQ(opened.Size(), 1000);
    EXPECT_EQ(opened.Pages().ItemCount, 1);

    // A chain one page longer than its size.
    TQR4InternalLockedDBFile two(FManager.get(), qr4::PageTypeIDTableLocks);
    // 5000 bytes exceed the 4044 of one page, so the file takes pages 5 and 6. The creating object
    // lists no pages; the list is filled by OpenFile.
    two.CreateFile(5000, 7);
    ASSERT_EQ(two.Pages().ItemCount, 0);
    TQR4InternalLockedDBFile reader(FManager.get(), qr4::PageTypeIDTableLocks);
    ASSERT_TRUE(reader.OpenFile(5));
    ASSERT_EQ(reader.Pages().ItemCount, 2);
    // 4000 bytes would fit on page 5 alone, but the chain still has two pages with room for 8100,
    // and the mismatch is refused.
    Patch(5, 4, 4000);
    EXPECT_EQ(Raised([&] { reader.OpenFile(5); }).Message,
              "Cannot read file. Size = 4000, BytesRead = 8100 - Native error: 10646");
    // This size would need 25 pages while the database has 7.
    Patch(5, 4, 100000);  // more pages than the file holds
    EXPECT_EQ(Raised([&] { reader.OpenFile(5); }).Message, "Error - invalid file size = 100000 - Native error: 10645");
    // The true size goes back in, because the file must open properly before it can be deleted.
    Patch(5, 4, 5000);
    ASSERT_TRUE(reader.OpenFile(5));
    EXPECT_EQ(Raised([&] { opened.OpenFile(5); }).Message,
              "Error - invalid page type = 9 instead of 6, pageNo = 5 - Native error: 10643");
    reader.DeleteFile(5);
    FManager->ApplyChanges(-2);
    // Deleting frees both pages of the chain, and applying the changes cuts them off the end.
    EXPECT_EQ(FManager->PageCount(), 5);
}

TEST_F(InternalFileTest, LockedFilesInAnEncipheredDatabase) {
    qr4::TQR4CryptoInfo info;
    info.CryptoAlgorithm = qr4::craBlowfish;
    info.CryptoMode = qr4::qcmCBC;
    info.SetPassword("locked");
    Create(&info);
    Chained({});  // page 3
    TQR4InternalLockedDBFile made(FManager.get(), qr4::PageTypeIDActiveSessionList);
    made.CreateFile(1000, -3);
    ASSERT_EQ(made.StartPageNo(), 4);
    Bytes stored(4096);
    // Reads the bytes straight from the database file, since the page manager would hand them out
    // deciphered.
    FManager->DatabaseFile().ReadBuffer(stored.data(), 4096, FManager->GetPageOffset(4), 1);
    // The 12-byte file header and the 40-byte page header are enciphered as separate units, so
    // each is copied out and deciphered by itself.
    Bytes fileHeader(stored.begin() + 40, stored.begin() + 52);
    qr4::QR4Crypto::DecryptBuffer(info, fileHeader.data(), 12);
    EXPECT_EQ(std::string(fileHeader.begin(), fileHeader.begin() + 4), "QRSF");
    EXPECT_EQ(Bytes(fileHeader.begin() + 4, fileHeader.begin() + 9), (Bytes{0xE8, 0x03, 0, 0, 0}));
    Bytes pageHeader(stored.begin(), stored.begin() + 40);
    qr4::QR4Crypto::DecryptBuffer(info, pageHeader.data(), 40);
    const qr4::TQR4DiskPageHeader header = qr4::TQR4DiskPageHeader::ReadFrom(pageHeader.data());
    EXPECT_EQ(header.PageType, qr4::PageTypeIDActiveSessionList);
    EXPECT_EQ(header.ObjectID, -3);
    EXPECT_EQ(header.NextPageNo, -1);
    TQR4InternalLockedDBFile opened(FManager.get(), qr4::PageTypeIDActiveSessionList);
    EXPECT_TRUE(opened.OpenFile(4));
    EXPECT_EQ(opened.Size(), 1000);
    // The data bytes after the header are random, not zero.
    int zeroRun = 0;
    int longest = 0;
    Bytes data(stored.begin() + 52, stored.end());
    for (uint8_t b : data) {
        zeroRun = b == 0 ? zeroRun + 1 : 0;
        longest = std::max(longest, zeroRun);
    }
    // The area is 4044 bytes long. Sixteen zeros in a row are practically impossible in random
    // bytes, while an area left at zero would give one run over its whole length.
    EXPECT_LT(longest, 16);
}

TEST_F(InternalFileTest, ALockedFileCannotBeMadeInModeFourWithEightByteBlocks) {
    qr4::TQR4CryptoInfo info;
    info.CryptoAlgorithm = qr4::craBlowfish;
    info.CryptoMode = 4;
    info.SetPassword("ecb");
    Create(&info);
    TQR4InternalLockedDBFile made(FManager.get(), qr4::PageTypeIDActiveSessionList);
    // The file header is enciphered by itself, and its 12 bytes are one and a half blocks of 8.
    // The CBC test above creates the same file with the same cipher, so it is the mode that makes
    // the difference.
    EXPECT_EQ(Raised([&] { made.CreateFile(1000, -3); }).Message,
              "Error - crypto mode = 4 cannot encipher 12 bytes: the size is not a multiple of the cipher block "
              "size 8 - Native error: 10703");
}

}  // namespace
