// The disk page manager: the bytes of a new database, whole-page encryption and parts
// of pages, area offsets of the file layouts, lock bytes seen from a second process,
// bounded lock waits on a fake clock, executables and corrupt headers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <utility>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/text/Unicode.h"
#include "qrd/crypto/ciphers/QRDCrypto.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/storage/pages/QRDDiskEngine.h"
#include "qrd/storage/pages/QRDSystemDirectory.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qrd/storage/pages/StorageClockScope.h"
#include "tests/qrd/storage/pages/DatabaseFileTestSupport.h"
#include "tests/qrd/storage/pages/DiskEngineTestSupport.h"

namespace {

using dbfile_test::ErrorOf;
using dbfile_test::OtherProcess;
using dbfile_test::RaisedError;
using dbfile_test::WithCode;
using disk_test::Bytes;
using disk_test::ReadFileBytes;
using disk_test::Slice;
using qrd::TQRDDiskPageManager;
using qrd::TQRDPage;

constexpr int64_t FirstPage = 333;
constexpr int64_t PageSize = 4096;

// ---- A new database ----

struct ByteRow {
    size_t Offset;
    Bytes Expected;
};

TEST(QRDDiskPageManagerCreate, NewPlainDatabaseHasTheDocumentedBytes) {
    platform_test::TempFolder folder;
    const std::string path = folder / "new.qrd";
    disk_test::MakeDatabase(path);
    const Bytes file = ReadFileBytes(path);
    ASSERT_EQ(file.size(), 12621u);
    const std::vector<ByteRow> rows = {
        {0, {0x51, 0x52, 0x44, 0x35}},
        {4, {0, 0, 0, 0, 0, 0, 0x18, 0x40}},
        {12, {0x00, 0x10}},
        {14, {0x2A, 0x01}},
        {16, {0x08, 0x00}},
        {18, {0xA0, 0x86, 0x01, 0x00}},
        {22, {0, 0, 0, 0}},
        {286, {0x00}},
        {294, {0x0C, 0x0C, 0x03, 0xFF}},
        {298, {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {333, {0x51, 0x52, 0x53, 0x50, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0x07}},
        {4450, {0x01}},
        {8546, {0x00}},
    };
    for (const ByteRow& row : rows)
        EXPECT_EQ(Slice(file, row.Offset, row.Expected.size()), row.Expected) << "offset " << row.Offset;
}

TEST(QRDDiskPageManagerCreate, SmallHeadersGoToTheirAreas) {
    platform_test::TempFolder folder;
    const std::string path = folder / "areas.qrd";
    {
        TQRDDiskPageManager manager(disk_test::DefaultLockParams());
        manager.CreateAndOpenDatabase(path, u"", 100, 4096, 8, false);
        manager.WriteTLHeader(qrd::TQRDTLHeader{0x01020304, 5, 6});
        manager.WriteSFMHeader(qrd::TQRDSFMHeader{-2, 0xA0B0C0D0});
        qrd::TQRDTLHeader tl;
        manager.ReadTLHeader(tl);
        EXPECT_EQ(tl.TableCount, 0x01020304u);
        EXPECT_EQ(tl.StatePageCount, 6u);
        manager.CloseDatabase();
    }
    const Bytes file = ReadFileBytes(path);
    EXPECT_EQ(file[297], 0x00);  // UnicodeNames false
    EXPECT_EQ(Slice(file, 310, 20), (Bytes{4, 3, 2, 1, 5, 0, 0, 0, 6, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xD0, 0xC0,
                                           0xB0, 0xA0}));
}

TEST(QRDDiskPageManagerCreate, RefusalsAndClosedStateCarryTheirTexts) {
    platform_test::TempFolder folder;
    const std::string path = folder / "a.qrd";
    TQRDDiskPageManager manager(disk_test::DefaultLockParams());
    EXPECT_EQ(ErrorOf([&] { manager.GetTotalPageCount(); }),
              (RaisedError{11778, WithCode("Database is not opened", 11778)}));
    EXPECT_EQ(ErrorOf([&] { manager.GetFreePageCount(); }),
              (RaisedError{11779, WithCode("Database is not opened", 11779)}));
    EXPECT_EQ(ErrorOf([&] { manager.ReadDBHeader(); }),
              (RaisedError{10459, WithCode("Error - database file is not opened.", 10459)}));
    manager.CreateAndOpenDatabase(path, u"", 10, 4096, 8, true);
    EXPECT_EQ(ErrorOf([&] { manager.CreateAndOpenDatabase(folder / "b.qrd", u"", 10, 4096, 8, true); }),
              (RaisedError{10461, WithCode("Error - database file " + path + " is in use.", 10461)}));
    EXPECT_EQ(ErrorOf([&] { manager.GetPageOffset(-1); }), (RaisedError{10471, WithCode("Invalid PageNo = -1", 10471)}));
    EXPECT_EQ(manager.GetPageOffset(2), FirstPage + 2 * PageSize);
    EXPECT_EQ(manager.GetTotalPageCount(), 3);
    EXPECT_EQ(manager.GetFreePageCount(), 0);
    EXPECT_EQ(manager.DBHeader().MaxSessionCount, 10u);
    manager.CloseDatabase();
    EXPECT_FALSE(std::filesystem::exists(folder / "b.qrd"));

    const std::string plain = folder / "plain.bin";
    disk_test::WriteFileBytes(plain, Bytes(5000, 0x11));
    bool readOnly = false;
    EXPECT_EQ(ErrorOf([&] { manager.OpenDatabase(plain, u"", readOnly, true, false); }),
              (RaisedError{11289, WithCode("Invalid database file " + plain + " - Quorandel signature not found", 11289)}));
    // Opened by its wide name only, the message names that.
    const std::string wideName = folder / "wide.bin";
    disk_test::WriteFileBytes(wideName, Bytes(5000, 0x11));
    TQRDDiskPageManager wide(disk_test::DefaultLockParams());
    EXPECT_EQ(ErrorOf([&] { wide.OpenDatabase("", platform::Utf8ToWide(wideName), readOnly, true, false); }),
              (RaisedError{11289, WithCode("Invalid database file " + wideName + " - Quorandel signature not found",
                                           11289)}));
}

// A page object taken for another page (PrepareForReuse, then ReinitPage) holds what
// InitPage gives a new object, in the buffer it had; a borrowed buffer is refused.
TEST(QRDDiskPageManagerCreate, ReinitPageGivesWhatInitPageGivesInTheSameBuffer) {
    platform_test::TempFolder folder;
    TQRDDiskPageManager manager(disk_test::DefaultLockParams());
    manager.CreateAndOpenDatabase(folder / "reinit.qrd", u"", 5, 4096, 8, true);
    TQRDPage fresh(&manager, nullptr);
    fresh.SetPageNo(9);
    manager.InitPage(&fresh);
    TQRDPage used(&manager, nullptr);
    used.SetPageNo(3);
    manager.InitPage(&used);
    std::fill(used.PageBuffer(), used.PageBuffer() + used.PageSize(), uint8_t{0xA5});
    used.SetState(44);
    used.SetTableID(8);
    used.SetUpdated(true);
    used.SetContentsChecked(true);
    used.SetLastUse(12);
    const uint8_t* buffer = used.PageBuffer();
    used.PrepareForReuse(9);
    ASSERT_TRUE(manager.ReinitPage(&used));
    EXPECT_EQ(used.PageBuffer(), buffer);
    EXPECT_EQ(Bytes(used.PageBuffer(), used.PageBuffer() + used.PageSize()),
              Bytes(fresh.PageBuffer(), fresh.PageBuffer() + fresh.PageSize()));
    EXPECT_EQ(used.PageNo(), 9);
    EXPECT_EQ(used.State(), 0u);
    EXPECT_EQ(used.TableID(), -1);
    EXPECT_FALSE(used.Updated());
    EXPECT_FALSE(used.ContentsChecked());
    EXPECT_EQ(used.LastUse(), 0u);
    EXPECT_EQ(used.UseCount(), 0);
    Bytes outside(static_cast<size_t>(manager.PageSize()), 0x5A);
    TQRDPage borrowed(&manager, nullptr);
    borrowed.SetPageBuffer(outside.data());
    borrowed.SetOwnBuffer(false);
    EXPECT_FALSE(manager.ReinitPage(&borrowed));
    EXPECT_EQ(outside, Bytes(outside.size(), 0x5A));
    manager.CloseDatabase();
}

TEST(QRDDiskPageManagerCreate, RecognisesDatabaseFiles) {
    platform_test::TempFolder folder;
    const std::string path = folder / "a.qrd";
    const std::string other = folder / "other.bin";
    disk_test::MakeDatabase(path);
    disk_test::WriteFileBytes(other, Bytes(9000, 0x22));
    TQRDDiskPageManager manager(disk_test::DefaultLockParams());
    EXPECT_TRUE(manager.IsQuorandelDatabaseFile(path, u""));
    EXPECT_FALSE(manager.IsQuorandelDatabaseFile(other, u""));
    EXPECT_FALSE(manager.IsQuorandelDatabaseFile(folder / "missing.qrd", u""));
    bool readOnly = false;
    manager.OpenDatabase(path, u"", readOnly, true, false);
    EXPECT_TRUE(manager.IsQuorandelDatabaseFile(path, u""));
    EXPECT_EQ(ErrorOf([&] { manager.IsQuorandelDatabaseFile(other, u"/elsewhere"); }),
              (RaisedError{11296, WithCode("Invalid parameter DatabaseFileName = " + other +
                                               ", FDatabaseFile.FileName = " + path, 11296)}));
}

// ---- Encryption ----

struct CipherRow {
    uint8_t Choice;
    uint8_t Mode;
    bool RawKey;
};

void SetCipher(qrd::TQRDCryptoInfo& info, const CipherRow& row, bool wrong) {
    info.CryptoAlgorithm = row.Choice;
    info.CryptoMode = row.Mode;
    if (!row.RawKey) {
        info.SetPassword(wrong ? "not the password" : "the password");
        return;
    }
    info.SetPassword("");
    for (int i = 0; i < 32; ++i) info.KeyInfo.Key[i] = static_cast<uint8_t>(i * 7 + 1);
    if (wrong) info.KeyInfo.Key[0] ^= 0x5A;
    info.KeyInfo.KeySize = 16;
    for (int i = 0; i < 16; ++i) info.InitVector[i] = static_cast<uint8_t>(0xA0 + i);
    info.InitVectorSize = 16;
    info.UseInitVector = true;
}

bool HasZeroRun(const Bytes& bytes, size_t run) {
    size_t current = 0;
    for (uint8_t b : bytes) {
        current = b == 0 ? current + 1 : 0;
        if (current >= run) return true;
    }
    return false;
}

class QRDDiskPageManagerCipher : public ::testing::TestWithParam<CipherRow> {};

TEST_P(QRDDiskPageManagerCipher, PagesAreEncipheredWholeAndMapPagesStayPlain) {
    const CipherRow row = GetParam();
    platform_test::TempFolder folder;
    const std::string path = folder / "enc.qrd";
    {
        TQRDDiskPageManager manager(disk_test::DefaultLockParams());
        SetCipher(manager.CryptoInfo(), row, false);
        manager.CreateAndOpenDatabase(path, u"", 5, 4096, 8, true);

        // A written page is the cipher of all 4096 bytes, and reads back plain.
        TQRDPage page(&manager, nullptr);
        manager.InternalAddPage(&page);
        ASSERT_EQ(page.PageNo(), 3);
        for (int i = 0; i < page.PageDataSize(); ++i) page.PageData()[i] = static_cast<uint8_t>(i * 31);
        manager.InternalWritePage(&page);
        Bytes expected(page.PageBuffer(), page.PageBuffer() + PageSize);
        qrd::QRDCrypto::EncryptBuffer(manager.CryptoInfo(), expected.data(), PageSize);
        EXPECT_EQ(Slice(ReadFileBytes(path), FirstPage + 3 * PageSize, PageSize), expected);

        // Decided by the bytes read, never by what the buffer held before.
        TQRDPage reread(&manager, nullptr);
        reread.AllocPageBuffer();
        reread.PageHeader().SetPageType(qrd::QRDPageTypeActiveSessions);
        reread.SetPageNo(3);
        manager.InternalReadPage(&reread);
        EXPECT_EQ(Bytes(reread.PageBuffer(), reread.PageBuffer() + PageSize),
                  Bytes(page.PageBuffer(), page.PageBuffer() + PageSize));

        // A new page leaves no run of zeros in the file.
        TQRDPage fresh(&manager, nullptr);
        manager.InternalAddPage(&fresh);
        manager.InternalWritePage(&fresh);
        EXPECT_FALSE(HasZeroRun(Slice(ReadFileBytes(path), FirstPage + fresh.PageNo() * PageSize, PageSize), 16));

        // Map pages and pages of type 6 or 9 are stored plain.
        const Bytes file = ReadFileBytes(path);
        EXPECT_EQ(Slice(file, FirstPage, 4), (Bytes{'Q', 'R', 'S', 'P'}));
        EXPECT_EQ(file[FirstPage + 21], 0x1F);  // pages 0 to 4 in use
        for (uint16_t pageType : {qrd::QRDPageTypeActiveSessions, qrd::QRDPageTypeTableLock}) {
            TQRDPage plainPage(&manager, nullptr);
            manager.InternalAddPage(&plainPage);
            plainPage.PageHeader().SetPageType(pageType);
            plainPage.PageData()[0] = 0x42;
            manager.InternalWritePage(&plainPage);
            EXPECT_EQ(Slice(ReadFileBytes(path), FirstPage + plainPage.PageNo() * PageSize, PageSize),
                      Bytes(plainPage.PageBuffer(), plainPage.PageBuffer() + PageSize));
            TQRDPage back(&manager, nullptr);
            back.SetPageNo(plainPage.PageNo());
            manager.InternalReadPage(&back);
            EXPECT_EQ(back.PageData()[0], 0x42);
        }

        // Parts of pages.
        Bytes part(100);
        for (size_t i = 0; i < part.size(); ++i) part[i] = static_cast<uint8_t>(i + 1);
        manager.WritePageBuffer(part.data(), 4, 3996, 100, false);
        Bytes partBack(100);
        manager.ReadPageBuffer(partBack.data(), 4, 3996, 100, false);
        EXPECT_EQ(partBack, part);
        EXPECT_NE(Slice(ReadFileBytes(path), FirstPage + 4 * PageSize + 3996, 100), part);
        const std::string text = "Error - invalid page offset = 4097, page size = 4096";
        EXPECT_EQ(ErrorOf([&] { manager.ReadPageBuffer(partBack.data(), 4, 3997, 100, false); }),
                  (RaisedError{10476, WithCode(text, 10476)}));
        EXPECT_EQ(ErrorOf([&] { manager.WritePageBuffer(part.data(), 4, 3997, 100, false); }),
                  (RaisedError{10477, WithCode(text, 10477)}));
        // An end past the largest Int32 is shown as it is.
        const std::string farText = "Error - invalid page offset = 2147483652, page size = 4096";
        EXPECT_EQ(ErrorOf([&] { manager.ReadPageBuffer(partBack.data(), 4, 5, 0x7FFFFFFF, false); }),
                  (RaisedError{10476, WithCode(farText, 10476)}));
        EXPECT_EQ(ErrorOf([&] { manager.WritePageBuffer(part.data(), 4, 5, 0x7FFFFFFF, false); }),
                  (RaisedError{10477, WithCode(farText, 10477)}));

        // A page without its signature is never written.
        page.PageBuffer()[0] = 'X';
        EXPECT_EQ(ErrorOf([&] { manager.InternalWritePage(&page); }),
                  (RaisedError{12291, WithCode("Error - cannot write page. Page header is corrupted, pageNo = 3, "
                                               "StateType = 3, PageManager.ClassName = TQRDDiskPageManager, "
                                               "PageManager = " + qrd::ObjectIdentityText(&manager), 12291)}));
        manager.CloseDatabase();
    }
    {
        TQRDDiskPageManager manager(disk_test::DefaultLockParams());
        SetCipher(manager.CryptoInfo(), row, false);
        bool readOnly = false;
        manager.OpenDatabase(path, u"", readOnly, true, false);
        EXPECT_EQ(manager.CryptoInfo().CryptoAlgorithm, row.Choice);
        EXPECT_EQ(manager.CryptoInfo().CryptoMode, row.Mode);
        TQRDPage page(&manager, nullptr);
        page.SetPageNo(3);
        manager.InternalReadPage(&page);
        EXPECT_EQ(page.PageData()[1], 31);
        manager.CloseDatabase();
    }
    {
        auto manager = std::make_unique<TQRDDiskPageManager>(disk_test::DefaultLockParams());
        SetCipher(manager->CryptoInfo(), row, true);
        bool readOnly = false;
        EXPECT_EQ(ErrorOf([&] { manager->OpenDatabase(path, u"", readOnly, false, false); }),
                  (RaisedError{10712, WithCode("Error opening database file '" + path + "', invalid encryption key",
                                               10712)}));
        manager.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(Choices, QRDDiskPageManagerCipher,
                         ::testing::Values(CipherRow{1, qrd::qcmCTS, false}, CipherRow{3, qrd::qcmCBC, false},
                                           CipherRow{12, qrd::qcmCBC, false}, CipherRow{8, qrd::qcmCFB, false},
                                           CipherRow{7, qrd::qcmOFB8, false}, CipherRow{1, qrd::qcmCBC, true}));

// Pages handed over together land as DirectWritePage of each would put them, plain
// or enciphered: a run of consecutive numbers, a gap, and a page that its own write
// refuses, which is refused after the pages before it with the same error.
TEST(QRDDiskPageManagerWriteRuns, PagesWrittenTogetherAsOneByOne) {
    struct Case {
        const char* Name;
        bool Enciphered;
        int32_t Corrupt;  // the index of the page whose signature is spoilt, -1 none
        int32_t Written;
    };
    const Case cases[] = {{"plain", false, -1, 5},     {"plain, third refused", false, 2, 2},
                          {"plain, first refused", false, 0, 0}, {"enciphered", true, -1, 5},
                          {"enciphered, fourth refused", true, 3, 3}};
    for (const Case& c : cases) {
        platform_test::TempFolder folder;
        const std::string path = folder / "runs.qrd";
        TQRDDiskPageManager manager(disk_test::DefaultLockParams());
        if (c.Enciphered) SetCipher(manager.CryptoInfo(), CipherRow{1, qrd::qcmCBC, false}, false);
        manager.CreateAndOpenDatabase(path, u"", 5, 4096, 8, true);
        std::vector<std::unique_ptr<TQRDPage>> pages;
        for (int i = 0; i < 6; ++i) {
            pages.push_back(std::make_unique<TQRDPage>(&manager, nullptr));
            manager.InternalAddPage(pages.back().get());
            for (int k = 0; k < pages.back()->PageDataSize(); ++k)
                pages.back()->PageData()[k] = static_cast<uint8_t>(k * 7 + i);
        }
        // Pages 3, 4, 5 and 6 follow on; 8 is after a gap (7 stays as added).
        std::vector<TQRDPage*> run = {pages[0].get(), pages[1].get(), pages[2].get(), pages[3].get(),
                                      pages[5].get()};
        ASSERT_EQ(run[0]->PageNo(), 3);
        ASSERT_EQ(run[4]->PageNo(), 8);
        // The bytes each page's own write puts in the file, made in a copy first.
        std::vector<Bytes> expected;
        for (TQRDPage* page : run) {
            Bytes bytes(page->PageBuffer(), page->PageBuffer() + PageSize);
            if (c.Enciphered) qrd::QRDCrypto::EncryptBuffer(manager.CryptoInfo(), bytes.data(), PageSize);
            expected.push_back(bytes);
        }
        const Bytes before = ReadFileBytes(path);
        RaisedError refusal{-1, ""};
        if (c.Corrupt >= 0) {
            run[static_cast<size_t>(c.Corrupt)]->PageBuffer()[0] = 'X';
            refusal = ErrorOf([&] { manager.DirectWritePage(run[static_cast<size_t>(c.Corrupt)]); });
            ASSERT_EQ(refusal.Code, 12291);
        }
        int32_t written = -1;
        EXPECT_EQ(ErrorOf([&] { manager.DirectWritePages(run.data(), static_cast<int32_t>(run.size()), written); }),
                  refusal)
            << c.Name;
        EXPECT_EQ(written, c.Written) << c.Name;
        const Bytes file = ReadFileBytes(path);
        for (size_t i = 0; i < run.size(); ++i) {
            const int64_t at = FirstPage + run[i]->PageNo() * PageSize;
            const Bytes now = Slice(file, static_cast<size_t>(at), PageSize);
            if (static_cast<int32_t>(i) < c.Written)
                EXPECT_EQ(now, expected[i]) << c.Name << ", page " << i;
            else
                EXPECT_EQ(now, Slice(before, static_cast<size_t>(at), PageSize)) << c.Name << ", page " << i;
        }
        // Asking for pages to start going out is a hint: the file stays as it is, and
        // odd ranges or a closed database raise nothing.
        for (const auto& range : {std::pair{3, 8}, {8, 3}, {-1, 4}, {0, 1 << 30}})
            manager.StartWriteBack(range.first, range.second);
        EXPECT_EQ(ReadFileBytes(path), file) << c.Name;
        manager.CloseDatabase();
        const Bytes closed = ReadFileBytes(path);
        manager.StartWriteBack(3, 8);
        EXPECT_EQ(ReadFileBytes(path), closed) << c.Name;
    }
}

TEST(QRDDiskPageManagerCipherFlag, OpeningAPlainDatabaseKeepsTheFlag) {
    platform_test::TempFolder folder;
    const std::string encrypted = folder / "enc.qrd";
    const std::string plain = folder / "plain.qrd";
    {
        TQRDDiskPageManager manager(disk_test::DefaultLockParams());
        SetCipher(manager.CryptoInfo(), CipherRow{2, qrd::qcmCBC, false}, false);
        manager.CreateAndOpenDatabase(encrypted, u"", 5, 4096, 8, true);
    }
    disk_test::MakeDatabase(plain);
    TQRDDiskPageManager first(disk_test::DefaultLockParams());
    SetCipher(first.CryptoInfo(), CipherRow{2, qrd::qcmCBC, false}, false);
    bool readOnly = false;
    first.OpenDatabase(encrypted, u"", readOnly, true, false);
    EXPECT_TRUE(qrd::EncryptionInUse.load());
    auto second = disk_test::OpenDatabase(plain);
    EXPECT_TRUE(qrd::EncryptionInUse.load());
}

// ---- Layouts ----

// The bytes of a database rewritten in another layout: the header area of a version
// 5.0 file lacks the stored-functions header; ReservedSize bytes precede page 0; an
// executable precedes everything.
Bytes Relayout(const Bytes& original, double version, uint32_t reserved, size_t executable) {
    Bytes out;
    std::mt19937 random(7);
    for (size_t i = 0; i < executable; ++i) out.push_back(static_cast<uint8_t>('a' + random() % 20));
    Bytes header = Slice(original, 0, 298);
    qrd::TQRDDBHeader h = qrd::TQRDDBHeader::Read(std::span<const uint8_t, 298>(header.data(), 298));
    h.Version = version;
    h.ReservedSize = reserved;
    h.Write(std::span<uint8_t, 298>(header.data(), 298));
    out.insert(out.end(), header.begin(), header.end());
    const size_t areas = version < 5.05 ? 24 : 32;  // FSM + TL (+ SFM) headers
    Bytes rest = Slice(original, 298, areas);
    out.insert(out.end(), rest.begin(), rest.end());
    out.insert(out.end(), 3 + reserved, 0);
    const Bytes pages = Slice(original, FirstPage, original.size());
    out.insert(out.end(), pages.begin(), pages.end());
    return out;
}

struct LayoutRow {
    const char* Name;
    double Version;
    uint32_t Reserved;
    size_t Executable;
    int64_t LockBytes;
    int64_t FirstPage;
    int32_t LastSystemPage;
};

class QRDDiskPageManagerLayout : public ::testing::TestWithParam<LayoutRow> {};

TEST_P(QRDDiskPageManagerLayout, AreasAndLockBytesLieWhereTheHeaderSays) {
    const LayoutRow row = GetParam();
    platform_test::TempFolder folder;
    const std::string source = folder / "source.qrd";
    const std::string path = folder / "layout.qrd";
    disk_test::MakeDatabase(source);
    disk_test::WriteFileBytes(path, Relayout(ReadFileBytes(source), row.Version, row.Reserved, row.Executable));

    OtherProcess other;
    ASSERT_TRUE(other.Valid());
    ASSERT_EQ(other.Open(path, true), "ok rw");
    auto manager = disk_test::OpenDatabase(path, false);
    EXPECT_EQ(manager->OffsetToDBHeader(), static_cast<int64_t>(row.Executable));
    EXPECT_EQ(manager->OffsetToLockedBytes(), row.LockBytes);
    EXPECT_EQ(manager->OffsetToFirstPage(), row.FirstPage);
    EXPECT_EQ(manager->GetPageOffset(1), row.FirstPage + PageSize);
    EXPECT_TRUE(manager->IsSystemPage(row.LastSystemPage));
    EXPECT_FALSE(manager->IsSystemPage(row.LastSystemPage + 1));
    EXPECT_EQ(manager->GetTotalPageCount(), 3);

    TQRDPage page(manager.get(), nullptr);
    page.SetPageNo(0);
    page.SetStateType(qrd::dbstFreeSpaceManager);
    manager->InternalReadPage(&page);
    EXPECT_EQ(page.PageData()[0], 0x07);

    const struct {
        std::function<bool()> Lock;
        std::function<bool()> Unlock;
        int64_t Byte;
    } locks[] = {
        {[&] { return manager->LockFreeSpaceManager(true); }, [&] { return manager->UnlockFreeSpaceManager(); }, 0},
        {[&] { return manager->LockTableList(true); }, [&] { return manager->UnlockTableList(); }, 1},
        {[&] { return manager->LockStoredFunctions(); }, [&] { return manager->UnlockStoredFunctions(); }, 2},
    };
    for (const auto& lock : locks) {
        ASSERT_TRUE(lock.Lock());
        EXPECT_TRUE(other.Probe(row.LockBytes + lock.Byte)) << lock.Byte;
        EXPECT_FALSE(other.Probe(row.LockBytes + 3));
        EXPECT_TRUE(lock.Unlock());
        EXPECT_FALSE(other.Probe(row.LockBytes + lock.Byte)) << lock.Byte;
    }

    qrd::TQRDSFMHeader sfm{7, 9};
    manager->WriteSFMHeader(sfm);
    qrd::TQRDSFMHeader back{-1, 1};
    manager->ReadSFMHeader(back);
    if (row.Version < 5.05) {
        EXPECT_EQ(manager->OffsetToSFMHeader(), -1);
        EXPECT_EQ(back.Count, -1);
    } else {
        EXPECT_EQ(back.Count, 7);
        EXPECT_EQ(back.State, 9u);
    }
    manager->CloseDatabase();
}

INSTANTIATE_TEST_SUITE_P(Files, QRDDiskPageManagerLayout,
                         ::testing::Values(LayoutRow{"v60", 6.0, 0, 0, 330, 333, 6},
                                           LayoutRow{"v50", 5.0, 0, 0, 322, 325, 5},
                                           LayoutRow{"reserved", 6.0, 1000, 0, 330, 1333, 6},
                                           LayoutRow{"executable", 6.0, 0, 5000, 5330, 5333, 6}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A database opened read-only and shared takes its lock bytes as read locks, which
// still keep a read-write process out, and never writes its header.
TEST(QRDDiskPageManagerReadOnly, LockBytesExcludeWritersAndTheHeaderStays) {
    platform_test::TempFolder folder;
    const std::string path = folder / "ro.qrd";
    disk_test::MakeDatabase(path);
    const Bytes before = ReadFileBytes(path);
    OtherProcess other;
    ASSERT_TRUE(other.Valid());
    ASSERT_EQ(other.Open(path, true), "ok rw");

    TQRDDiskPageManager manager(disk_test::DefaultLockParams());
    bool readOnly = true;
    manager.OpenDatabase(path, u"", readOnly, false, false);
    EXPECT_TRUE(readOnly);
    EXPECT_TRUE(manager.ReadOnly());
    EXPECT_EQ(manager.DatabaseFile().AccessMode(), qrd::amReadOnly);
    ASSERT_TRUE(manager.LockFreeSpaceManager(false));
    EXPECT_FALSE(other.Lock(330));
    EXPECT_TRUE(manager.UnlockFreeSpaceManager());
    EXPECT_TRUE(other.Lock(330));
    EXPECT_TRUE(other.Unlock(330));
    manager.WriteDBHeader();
    manager.CloseDatabase();
    EXPECT_EQ(ReadFileBytes(path), before);
}

// ---- Executables and corrupt headers ----

TEST(QRDDiskPageManagerExecutable, RemovalLeavesExactlyTheExecutable) {
    platform_test::TempFolder folder;
    const std::string source = folder / "source.qrd";
    const std::string path = folder / "program";
    disk_test::MakeDatabase(source);
    const Bytes joined = Relayout(ReadFileBytes(source), 6.0, 0, 5000);
    disk_test::WriteFileBytes(path, joined);

    {
        auto manager = disk_test::OpenDatabase(path);
        EXPECT_EQ(ErrorOf([&] { manager->RemoveDatabaseFromExe(path, u""); }),
                  (RaisedError{11832, WithCode("Error - database file " + path + " is in use.", 11832)}));
    }
    TQRDDiskPageManager manager(disk_test::DefaultLockParams());
    manager.RemoveDatabaseFromExe(folder / "missing", u"");
    manager.RemoveDatabaseFromExe(path, u"");
    EXPECT_EQ(ReadFileBytes(path), Slice(joined, 0, 5000));
}

struct CorruptRow {
    const char* Name;
    size_t Offset;  // from the header
    Bytes Value;
};

class QRDDiskPageManagerCorrupt : public ::testing::TestWithParam<CorruptRow> {};

TEST_P(QRDDiskPageManagerCorrupt, RemovalLeavesTheFileAsItIs) {
    const CorruptRow row = GetParam();
    platform_test::TempFolder folder;
    const std::string source = folder / "source.qrd";
    const std::string path = folder / "program";
    disk_test::MakeDatabase(source);
    Bytes joined = Relayout(ReadFileBytes(source), 6.0, 0, 5000);
    std::copy(row.Value.begin(), row.Value.end(), joined.begin() + 5000 + static_cast<std::ptrdiff_t>(row.Offset));
    if (std::string(row.Name) == "short") joined.resize(5000 + FirstPage + 2 * PageSize);
    disk_test::WriteFileBytes(path, joined);
    TQRDDiskPageManager manager(disk_test::DefaultLockParams());
    manager.RemoveDatabaseFromExe(path, u"");
    EXPECT_EQ(ReadFileBytes(path), joined);
}

INSTANTIATE_TEST_SUITE_P(Headers, QRDDiskPageManagerCorrupt,
                         ::testing::Values(CorruptRow{"total2", 298, {2, 0, 0, 0}},
                                           CorruptRow{"freeTooLarge", 302, {3, 0, 0, 0}},
                                           CorruptRow{"headerSize", 14, {0x2B, 0x01}},
                                           CorruptRow{"lockedBytes", 296, {4}},
                                           CorruptRow{"cipherChoice", 286, {13}},
                                           CorruptRow{"cipherMode", 286, {1, 9}},
                                           CorruptRow{"pageSize", 12, {21, 0}},
                                           CorruptRow{"short", 0, {}}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(QRDDiskPageManagerCorruptOpen, BadFreeSpaceHeaderIsRefusedAndNeverTruncates) {
    platform_test::TempFolder folder;
    const std::string path = folder / "bad.qrd";
    disk_test::MakeDatabase(path);
    Bytes file = ReadFileBytes(path);
    disk_test::PutInt32(file, 298, 2);
    file.resize(file.size() + 3 * PageSize, 0);
    disk_test::WriteFileBytes(path, file);
    for (bool exclusive : {true, false}) {
        auto manager = std::make_unique<TQRDDiskPageManager>(disk_test::DefaultLockParams());
        bool readOnly = false;
        EXPECT_EQ(ErrorOf([&] { manager->OpenDatabase(path, u"", readOnly, exclusive, false); }),
                  (RaisedError{11290, WithCode("Cannot open database file '" + path +
                                                   "' due to error: invalid free-space header, TotalPageCount = 2, "
                                                   "FreePageCount = 0",
                                               11290)}));
        manager->CloseDatabase();
        manager.reset();
        EXPECT_EQ(ReadFileBytes(path).size(), file.size());
    }
}

// ---- File length at open and close ----

struct LengthRow {
    const char* Name;
    int32_t HeaderTotal;  // the free-space header's page count; 0 keeps the file's 3
    int32_t StalePages;   // pages after page 2 that the file holds beyond its count
    bool Exclusive;
    bool ReadOnly;
    int32_t WrittenPages;    // pages added and written by this process
    bool FreeWritten;        // then freed again, so that the maps trim them
    int32_t UnwrittenPages;  // pages added and never written
    int64_t PagesAfter;      // the file's length after the close, in pages
};

// An open never changes the file's length, and a close only where this process knows
// the pages: it cuts pages that its own trim dropped when nothing lies after them, and
// extends over pages it handed out and never wrote. A shared or read-only open leaves
// the length as it is.
TEST(QRDDiskPageManagerFileLength, ChangesOnlyWhatThisProcessGrewOrTrimmed) {
    const LengthRow rows[] = {
        {"trimmed pages go", 0, 0, true, false, 4, true, 0, 3},
        {"trimmed pages stay in a shared file", 0, 0, false, false, 4, true, 0, 7},
        {"a tail older than the trimmed pages stays", 0, 6, true, false, 2, true, 0, 9},
        {"a tail inside the trimmed pages goes", 0, 2, true, false, 4, true, 0, 3},
        {"a tail stays after an open and close", 0, 2, true, false, 0, false, 0, 5},
        {"pages handed out here are written at the close", 0, 0, true, false, 0, false, 2, 5},
        {"pages handed out elsewhere are not", 6, 0, true, false, 0, false, 0, 3},
        {"nor in a shared file", 6, 0, false, false, 0, false, 2, 3},
        {"nor in a read-only file", 6, 0, true, true, 0, false, 0, 3},
    };
    for (const LengthRow& row : rows) {
        SCOPED_TRACE(row.Name);
        platform_test::TempFolder folder;
        const std::string path = folder / "length.qrd";
        disk_test::MakeDatabase(path);
        Bytes file = ReadFileBytes(path);
        if (row.HeaderTotal != 0) {
            disk_test::PutInt32(file, 298, row.HeaderTotal);
            // Handed out: their bits are set in the PFS page.
            constexpr int64_t PFSBits = FirstPage + 21;
            for (int32_t p = 3; p < row.HeaderTotal; ++p)
                file[static_cast<size_t>(PFSBits + p / 8)] |= static_cast<uint8_t>(1 << (p % 8));
        }
        file.resize(file.size() + static_cast<size_t>(row.StalePages * PageSize), 0x5A);
        disk_test::WriteFileBytes(path, file);

        TQRDDiskPageManager manager(disk_test::DefaultLockParams());
        bool readOnly = row.ReadOnly;
        manager.OpenDatabase(path, u"", readOnly, row.Exclusive, false);
        EXPECT_EQ(ReadFileBytes(path), file);
        std::vector<int32_t> written;
        for (int32_t i = 0; i < row.WrittenPages; ++i) {
            TQRDPage page(&manager, nullptr);
            manager.InternalAddPage(&page);
            page.PageData()[0] = static_cast<uint8_t>(i + 1);
            manager.InternalWritePage(&page);
            written.push_back(page.PageNo());
        }
        for (int32_t i = 0; i < row.UnwrittenPages; ++i) manager.DirectAddPage();
        if (row.FreeWritten)
            for (auto it = written.rbegin(); it != written.rend(); ++it) manager.InternalRemovePage(*it);
        manager.CloseDatabase();
        EXPECT_EQ(static_cast<int64_t>(ReadFileBytes(path).size()), FirstPage + row.PagesAfter * PageSize);
    }
}

// A trim stops at the pages the file's own structures use: freeing pages after a
// database's system directory and session file gives back those pages only.
TEST(QRDDiskPageManagerFileLength, TrimsStopAtTheSystemDirectory) {
    platform_test::TempFolder folder;
    const std::string path = folder / "directory.qrd";
    disk_test::MakeDatabase(path);
    {
        auto manager = disk_test::OpenDatabase(path);
        qrd::TQRDSystemDirectory directory(manager.get());
        directory.CreateDirectory();
        directory.CreateFile(qrd::dbftActiveSessionsList, 4);
        directory.CreateFile(qrd::dbftTablesList, 5);
        directory.SaveDirectory();
        manager->CloseDatabase();
    }
    const Bytes before = ReadFileBytes(path);
    auto manager = disk_test::OpenDatabase(path);
    std::vector<int32_t> pages;
    for (int i = 0; i < 5; ++i) {
        TQRDPage page(manager.get(), nullptr);
        manager->InternalAddPage(&page);
        manager->InternalWritePage(&page);
        pages.push_back(page.PageNo());
    }
    EXPECT_EQ(pages.front(), 4);
    for (auto it = pages.rbegin(); it != pages.rend(); ++it) manager->InternalRemovePage(*it);
    EXPECT_EQ(manager->GetTotalPageCount(), 4);
    manager->CloseDatabase();
    const Bytes after = ReadFileBytes(path);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(Slice(after, FirstPage + 3 * PageSize, PageSize), Slice(before, FirstPage + 3 * PageSize, PageSize));
    auto again = disk_test::OpenDatabase(path);
    qrd::TQRDSystemDirectory directory(again.get());
    directory.LoadDirectory();
    EXPECT_EQ(directory.GetFileFirstPageNo(qrd::dbftTablesList), 5);
}

// ---- Lock-byte waits ----

struct WaitRow {
    int32_t RetryCount;
    int32_t Delay;
    uint32_t Limit;
};

class QRDDiskPageManagerLockWait : public ::testing::TestWithParam<WaitRow> {};

TEST_P(QRDDiskPageManagerLockWait, GivesUpOnceTheWaitTimeHasPassed) {
    const WaitRow row = GetParam();
    platform_test::TempFolder folder;
    const std::string path = folder / "wait.qrd";
    disk_test::MakeDatabase(path);
    OtherProcess other;
    ASSERT_TRUE(other.Valid());
    ASSERT_EQ(other.Open(path, true), "ok rw");

    TQRDDiskPageManager manager(qrd::TQRDLockParams{row.RetryCount, row.Delay});
    bool readOnly = false;
    manager.OpenDatabase(path, u"", readOnly, false, false);
    ASSERT_TRUE(other.Lock(330));

    const uint32_t start = 0xFFFFF000u;  // the wait crosses the wrap of the tick count
    disk_test::RecordingClock clock(start);
    {
        storage_test::StorageClockScope scoped(clock);
        EXPECT_FALSE(manager.LockFreeSpaceManager(true));
    }
    const uint32_t waited = clock.Ticks() - start;
    EXPECT_GT(waited, row.Limit);
    EXPECT_LE(waited, row.Limit + 10);
    ASSERT_FALSE(clock.Pauses.empty());
    EXPECT_EQ(*std::min_element(clock.Pauses.begin(), clock.Pauses.end()), 1u);
    EXPECT_EQ(*std::max_element(clock.Pauses.begin(), clock.Pauses.end()), 10u);
    EXPECT_TRUE(other.Unlock(330));
}

INSTANTIATE_TEST_SUITE_P(Params, QRDDiskPageManagerLockWait,
                         ::testing::Values(WaitRow{1000, 1, 10000}, WaitRow{120000, 1, 120000},
                                           WaitRow{20000, 0, 20000}, WaitRow{5, 3, 10000}));

TEST(QRDDiskPageManagerLockWaitOutcome, RefusalRaisesAndAReleaseLetsTheLockThrough) {
    platform_test::TempFolder folder;
    const std::string path = folder / "wait.qrd";
    disk_test::MakeDatabase(path);
    OtherProcess other;
    ASSERT_TRUE(other.Valid());
    ASSERT_EQ(other.Open(path, true), "ok rw");
    auto manager = disk_test::OpenDatabase(path, false);
    ASSERT_TRUE(other.Lock(330));
    disk_test::RecordingClock clock(100);
    storage_test::StorageClockScope scoped(clock);
    EXPECT_EQ(ErrorOf([&] { manager->GetTotalPageCount(); }),
              (RaisedError{12299, WithCode("Error locking FreeSpaceManager in database '" + path + "'", 12299)}));

    clock.Pauses.clear();
    clock.HookAfter = 5;
    clock.Hook = [&] { other.Unlock(330); };
    EXPECT_EQ(manager->GetTotalPageCount(), 3);
    EXPECT_EQ(clock.Pauses.size(), 5u);
    // Once the count is read the manager holds none of its lock bytes: the other process
    // takes and gives back each of them.
    for (int64_t lockByte : {330, 331, 332}) {
        EXPECT_TRUE(other.Lock(lockByte)) << lockByte;
        EXPECT_TRUE(other.Unlock(lockByte)) << lockByte;
    }
}

// ---- Corrupt and unusual headers, and a destructor without a close ---------------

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
TEST(QRDDiskPageManagerCorruptOpen, CorruptHeadersAreRefusedAtOpenAndLeftAlone) {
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
TEST(QRDDiskPageManagerOpenAndClose, ExistingFileWithAnUndividedExtentStillOpens) {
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
TEST(QRDDiskPageManagerOpenAndClose, DestructorClosesTheFileQuietly) {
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

// ---- The page-number bound ----

int32_t ReplyNumber(const std::string& Reply) {
    EXPECT_EQ(Reply.rfind("ok ", 0), 0u) << Reply;
    return Reply.rfind("ok ", 0) == 0 ? std::stoi(Reply.substr(3)) : -1;
}

// On a file open to another process the bound answers yes from the count this
// process last saw under the free-space lock, without the lock; a page the other
// process added since, or a page past the count, makes it ask the header again, and
// the public count is always asked.
TEST(QRDDiskPageManagerPageBound, YesFromTheKnownCountNoOnlyFromTheFile) {
    platform_test::TempFolder folder;
    const std::string path = folder / "bound.qrd";
    disk_test::MakeDatabase(path);
    TQRDDiskPageManager here(disk_test::DefaultLockParams());
    bool readOnly = false;
    here.OpenDatabase(path, u"", readOnly, false, false);
    OtherProcess other;
    ASSERT_TRUE(other.Valid());
    ASSERT_EQ(other.OpenDatabase(path, true), "ok rw");
    const int32_t known = here.GetTotalPageCount();
    ASSERT_EQ(here.KnownPageCount(), known);

    // Known pages pass while the other process holds the free-space lock byte: the
    // check does not take it (taking it would wait and raise 12299).
    ASSERT_TRUE(other.Lock(here.OffsetToLockedBytes()));
    EXPECT_TRUE(here.IsPageNoInFile(0));
    EXPECT_TRUE(here.IsPageNoInFile(known - 1));
    EXPECT_FALSE(here.IsPageNoInFile(-1));
    ASSERT_TRUE(other.Unlock(here.OffsetToLockedBytes()));

    // Pages the other process adds lie past the known count; they pass, asked anew.
    std::vector<int32_t> added;
    for (int i = 0; i < 3; ++i) added.push_back(ReplyNumber(other.Ask("add-page")));
    const int32_t grown = ReplyNumber(other.Ask("page-count"));
    ASSERT_GT(grown, known);
    EXPECT_EQ(here.KnownPageCount(), known);
    EXPECT_TRUE(here.IsPageNoInFile(added.back()));
    EXPECT_EQ(here.KnownPageCount(), grown);
    EXPECT_FALSE(here.IsPageNoInFile(grown));

    // Pages it gives back shrink the count; the public count and every no see it.
    for (auto it = added.rbegin(); it != added.rend(); ++it)
        EXPECT_EQ(other.Ask("remove-page " + std::to_string(*it)), "ok");
    const int32_t trimmed = ReplyNumber(other.Ask("page-count"));
    ASSERT_LT(trimmed, grown);
    EXPECT_FALSE(here.IsPageNoInFile(grown));
    EXPECT_EQ(here.KnownPageCount(), trimmed);
    EXPECT_EQ(here.GetTotalPageCount(), trimmed);
    EXPECT_FALSE(here.IsPageNoInFile(trimmed));
    other.Close();
    here.CloseDatabase();
    EXPECT_EQ(here.KnownPageCount(), 0);
    EXPECT_EQ(ErrorOf([&] { here.IsPageNoInFile(0); }),
              (RaisedError{11778, WithCode("Database is not opened", 11778)}));
}

// An exclusive open knows the count of its own header: pages it adds and trims are
// answered at once.
TEST(QRDDiskPageManagerPageBound, ExclusiveOpenFollowsItsOwnHeader) {
    platform_test::TempFolder folder;
    const std::string path = folder / "bound.qrd";
    disk_test::MakeDatabase(path);
    TQRDDiskPageManager manager(disk_test::DefaultLockParams());
    bool readOnly = false;
    manager.OpenDatabase(path, u"", readOnly, true, false);
    const int32_t page = manager.DirectAddPage();
    EXPECT_EQ(manager.KnownPageCount(), manager.GetTotalPageCount());
    EXPECT_TRUE(manager.IsPageNoInFile(page));
    manager.InternalRemovePage(page);
    EXPECT_EQ(manager.KnownPageCount(), manager.GetTotalPageCount());
    EXPECT_FALSE(manager.IsPageNoInFile(page));
}

}  // namespace

// ---- Page gains of an exclusive open ----

namespace {

// Count page gains, each in a page-gain frame as a cache makes them; the numbers of the
// pages gained. With WriteOut each gain's writes go to the file at once, as they did
// before gains kept them back.
std::vector<int32_t> GainPages(TQRDDiskPageManager& manager, int32_t count, bool writeOut = false) {
    std::vector<int32_t> gained;
    for (int32_t i = 0; i < count; ++i) {
        {
            const TQRDDiskPageManager::TPageGainFrame gain(&manager);
            gained.push_back(manager.DirectAddPage());
        }
        if (writeOut) manager.WriteOutDeferredWrites();
    }
    return gained;
}

// Writes a gained page whole, its bytes from its number.
void WriteGainedPage(TQRDDiskPageManager& manager, int32_t pageNo) {
    TQRDPage page(&manager, nullptr);
    page.SetPageNo(pageNo);
    manager.InitPage(&page);
    for (int k = 0; k < page.PageDataSize(); ++k) page.PageData()[k] = static_cast<uint8_t>(k + pageNo);
    manager.InternalWritePage(&page);
}

}  // namespace

// What makes the file hold the kept-back writes, given the pages gained.
using TGainEnd = std::function<void(TQRDDiskPageManager&, const std::vector<int32_t>&)>;

// Two exclusive opens gain Gains pages in copies of one file, the eager one writing out
// after each gain, then both End: the checks of the test below.
void CompareKeptWithEager(int32_t Gains, bool Enciphered, const TGainEnd& End, bool StillKept) {
    using Manager = TQRDDiskPageManager;
    platform_test::TempFolder folder;
    const std::string keptPath = folder / "kept.qrd";
    const std::string eagerPath = folder / "eager.qrd";
    bool readOnly = false;
    const auto open = [&](const std::string& path, bool exclusive) {
        auto manager = std::make_unique<Manager>(disk_test::DefaultLockParams());
        if (Enciphered) SetCipher(manager->CryptoInfo(), CipherRow{1, qrd::qcmCBC, false}, false);
        if (!path.empty()) manager->OpenDatabase(path, u"", readOnly, exclusive, false);
        return manager;
    };
    {
        std::unique_ptr<Manager> maker = open("", true);
        maker->CreateAndOpenDatabase(keptPath, u"", 5, 4096, 8, true);
        maker->CloseDatabase();
    }
    disk_test::WriteFileBytes(eagerPath, ReadFileBytes(keptPath));
    const Bytes start = ReadFileBytes(keptPath);
    std::unique_ptr<Manager> kept = open(keptPath, true);
    std::unique_ptr<Manager> eager = open(eagerPath, true);
    EXPECT_TRUE(kept->DefersPageGains());
    const std::vector<int32_t> gained = GainPages(*kept, Gains);
    EXPECT_EQ(GainPages(*eager, Gains, true), gained);
    EXPECT_TRUE(kept->HasDeferredWrites());
    EXPECT_FALSE(eager->HasDeferredWrites());
    EXPECT_EQ(ReadFileBytes(keptPath), start);
    EXPECT_NE(ReadFileBytes(eagerPath), start);
    EXPECT_EQ(kept->GetTotalPageCount(), eager->GetTotalPageCount());
    EXPECT_EQ(kept->GetFreePageCount(), eager->GetFreePageCount());
    End(*kept, gained);
    End(*eager, gained);
    EXPECT_EQ(kept->HasDeferredWrites(), StillKept);
    EXPECT_EQ(ReadFileBytes(keptPath) == ReadFileBytes(eagerPath), !StillKept);
    if (StillKept) {
        EXPECT_EQ(ReadFileBytes(keptPath), start);
    }
    kept->CloseDatabase();
    eager->CloseDatabase();
    EXPECT_FALSE(kept->HasDeferredWrites());
    EXPECT_EQ(ReadFileBytes(keptPath), ReadFileBytes(eagerPath));
    // Reopened, the file's counts are those the gains reached.
    std::unique_ptr<Manager> again = open(keptPath, false);
    std::unique_ptr<Manager> other = open(eagerPath, false);
    EXPECT_EQ(again->GetTotalPageCount(), other->GetTotalPageCount());
    EXPECT_EQ(again->GetFreePageCount(), other->GetFreePageCount());
    EXPECT_GE(again->GetTotalPageCount(), gained.back());
    again->CloseDatabase();
    other->CloseDatabase();
}

// Two exclusive opens gain the same pages in copies of one file, one of them writing out
// after each gain: the other keeps its map page and header writes back (the file stays as
// it was, the counts answer from memory), and wherever the file must hold them (a page
// write, a read of their bytes, a freed page, a flush, the close) the two files hold the
// same bytes, plain or enciphered.
TEST(QRDDiskPageManagerPageGains, AnExclusiveOpenKeepsThemBackUntilTheFileMustHoldThem) {
    using Manager = TQRDDiskPageManager;
    struct Case {
        const char* Name;
        int32_t Gains;
        TGainEnd End;
        bool StillKept;  // the end leaves them kept back
    };
    const auto header = [](Manager& m, const std::vector<int32_t>&) {
        qrd::TQRDFSMHeader h;
        m.ReadFSMHeader(h);
    };
    const std::vector<Case> cases = {
        {"one gain, then its page written", 1, [](Manager& m, const auto& g) { WriteGainedPage(m, g.back()); }, false},
        {"gains over three extents, then a page written", 20,
         [](Manager& m, const auto& g) { WriteGainedPage(m, g[7]); }, false},
        {"many gains, then a flush", 300, [](Manager& m, const auto&) { m.FlushFileBuffers(); }, false},
        {"gains, then the free-space header read", 20, header, false},
        {"gains, then a map page read", 20,
         [](Manager& m, const auto&) {
             Bytes map(PageSize);
             m.ReadFileBuffer(map.data(), 1, FirstPage, PageSize);
         },
         false},
        {"gains, then the last freed", 20, [](Manager& m, const auto& g) { m.InternalRemovePage(g.back()); }, false},
        {"gains, then the database header read", 20, [](Manager& m, const auto&) { m.ReadDBHeader(); }, true},
        {"gains, then the close", 20, [](Manager& m, const auto&) { m.CloseDatabase(); }, false},
    };
    for (const bool enciphered : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (enciphered ? ", enciphered" : ""));
            CompareKeptWithEager(c.Gains, enciphered, c.End, c.StillKept);
        }
}

// A created file, a shared open and a read-only exclusive one write at once; so does an
// exclusive open for a gain outside a page-gain frame, or in a frame of another manager.
TEST(QRDDiskPageManagerPageGains, OnlyAnExclusiveOpenForWritingKeepsThemBack) {
    struct Case {
        const char* Name;
        bool Exclusive;
        bool ReadOnly;
    };
    const Case cases[] = {{"shared", false, false}, {"exclusive, read-only", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        platform_test::TempFolder folder;
        const std::string path = folder / "modes.qrd";
        disk_test::MakeDatabase(path);
        TQRDDiskPageManager manager(disk_test::DefaultLockParams());
        bool readOnly = c.ReadOnly;
        manager.OpenDatabase(path, u"", readOnly, c.Exclusive, false);
        EXPECT_FALSE(manager.DefersPageGains());
        manager.CloseDatabase();
    }
    {
        platform_test::TempFolder folder;
        const std::string path = folder / "frames.qrd";
        disk_test::MakeDatabase(path);
        std::unique_ptr<TQRDDiskPageManager> manager = disk_test::OpenDatabase(path, true);
        TQRDDiskPageManager other(disk_test::DefaultLockParams());
        EXPECT_TRUE(manager->DefersPageGains());
        Bytes before = ReadFileBytes(path);
        manager->DirectAddPage();
        EXPECT_FALSE(manager->HasDeferredWrites());
        EXPECT_NE(ReadFileBytes(path), before);
        before = ReadFileBytes(path);
        {
            const TQRDDiskPageManager::TPageGainFrame gain(&other);
            manager->DirectAddPage();
        }
        EXPECT_FALSE(manager->HasDeferredWrites());
        EXPECT_NE(ReadFileBytes(path), before);
        manager->CloseDatabase();
    }
    platform_test::TempFolder folder;
    const std::string path = folder / "created.qrd";
    TQRDDiskPageManager manager(disk_test::DefaultLockParams());
    manager.CreateAndOpenDatabase(path, u"", 5, 4096, 8, true);
    EXPECT_FALSE(manager.DefersPageGains());
    const Bytes before = ReadFileBytes(path);
    GainPages(manager, 1);
    EXPECT_FALSE(manager.HasDeferredWrites());
    EXPECT_NE(ReadFileBytes(path), before);
    manager.CloseDatabase();
}

// A write of the write-out that fails raises and keeps itself and what follows: the
// next write-out (here the close) puts them in the file, which then holds what a
// write-out without the failure leaves.
TEST(QRDDiskPageManagerPageGains, AFailedWriteOutKeepsWhatItDidNotWrite) {
    platform_test::TempFolder folder;
    const std::string expectedPath = folder / "expected.qrd";
    disk_test::MakeDatabase(expectedPath);
    {
        std::unique_ptr<TQRDDiskPageManager> manager = disk_test::OpenDatabase(expectedPath, true);
        GainPages(*manager, 20);
        manager->CloseDatabase();
    }
    const Bytes expected = ReadFileBytes(expectedPath);
    for (int32_t n = 1; n <= 3; ++n) {
        SCOPED_TRACE("write " + std::to_string(n));
        const std::string path = folder / "failing.qrd";
        disk_test::MakeDatabase(path);
        std::unique_ptr<TQRDDiskPageManager> manager = disk_test::OpenDatabase(path, true);
        GainPages(*manager, 20);
        qrd::TQRDDatabaseFile::FailWrite(n, ENOSPC);
        const int32_t code = ErrorOf([&] { manager->WriteOutDeferredWrites(); }).Code;
        EXPECT_TRUE(code == 10469 || code == 11781) << code;  // a map page's write, the header's
        qrd::TQRDDatabaseFile::FailWrite(0, 0);
        EXPECT_TRUE(manager->HasDeferredWrites());
        manager->CloseDatabase();
        EXPECT_FALSE(manager->HasDeferredWrites());
        EXPECT_EQ(ReadFileBytes(path), expected);
    }
}
