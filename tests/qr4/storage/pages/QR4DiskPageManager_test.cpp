// The disk page manager on hand-made format-4 files: the header search and its
// validation, opening, the change counters, the lock bytes against a second
// process, removing a database from an executable, and the page level with and
// without encryption.

#include "qr4/storage/pages/QR4DiskPageManager.h"

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <limits>
#include <string>
#include <vector>

#include "platform/text/Unicode.h"
#include "qr4/foundation/QR4Const.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qr4/foundation/ContainersTestSupport.h"
#include "tests/qr4/storage/pages/Format4FileBuilder.h"
#include "tests/qr4/storage/pages/RecordingClock.h"
#include "tests/qr4/storage/pages/StoragePeerProcess.h"

namespace {

using qr4::TQR4DiskPageManager;
using qr4::test_support::Raised;
using qr4_storage_test::Bytes;
using qr4_storage_test::Format4File;

class DiskPageManagerTest : public qr4::test_support::WithMemoryManager {
protected:
    void SetUp() override {
        WithMemoryManager::SetUp();
        ASSERT_TRUE(FFolder.Valid());
    }
    std::string Path(const std::string& name = "x.qr4") const { return FFolder / name; }

    // Opens the file in a fresh manager; the manager stays for the test's checks.
    qr4::test_support::RaisedError Open(const std::string& path, bool readOnly = false, bool exclusive = false,
                                        const std::string& password = "", bool doNotCheck = false) {
        FManager = std::make_unique<TQR4DiskPageManager>(qr4::TQR4LockParams{5, 3});
        FManager->CryptoInfo().SetPassword(password);
        FReadOnly = readOnly;
        return Raised([&] { FManager->OpenDatabase(path, u"", FReadOnly, exclusive, doNotCheck); });
    }

    // A file enciphered with Rijndael (128) in CBC mode under the password "secret".
    static std::string WriteEncipheredFile(const std::string& path) {
        qr4::TQR4CryptoInfo info;
        info.CryptoAlgorithm = qr4::craRijndael_128;
        info.CryptoMode = qr4::qcmCBC;
        info.SetPassword("secret");
        Format4File enciphered;
        enciphered.Encipher(info);
        return enciphered.WriteTo(path);
    }

    platform_test::TempFolder FFolder;
    std::unique_ptr<TQR4DiskPageManager> FManager;
    bool FReadOnly = false;
};

double FromBits(uint64_t bits) { return std::bit_cast<double>(bits); }

TEST_F(DiskPageManagerTest, HeaderSearchAndValidation) {
    struct Case {
        const char* Name;
        std::function<void(Format4File&)> Shape;
        int32_t Code;       // 0: opens
        int64_t Offset;     // H when it opens
    };
    const Case cases[] = {
        {"plain file", [](Format4File&) {}, 0, 0},
        {"appended behind 100,000 bytes", [](Format4File& f) { f.Prefix.assign(100000, 0x20); }, 0, 100000},
        {"straddling the chunk boundary", [](Format4File& f) { f.Prefix.assign(65533, 0); }, 0, 65533},
        {"signature at the end of the first chunk", [](Format4File& f) { f.Prefix.assign(65531, 0); }, 0, 65531},
        {"version just below the lowest", [](Format4File& f) { f.Header.Version = FromBits(0x3FF4CCCBC05D52C1); }, 11289, 0},
        {"version at the lowest", [](Format4File& f) { f.Header.Version = FromBits(0x3FF4CCCBC05D52C2); }, 0, 0},
        {"version just above the highest", [](Format4File& f) { f.Header.Version = FromBits(0x4059000029F16B12); }, 11289, 0},
        {"version at the highest", [](Format4File& f) { f.Header.Version = FromBits(0x4059000029F16B11); }, 0, 0},
        {"version 1.3", [](Format4File& f) { f.Header.Version = 1.3; }, 0, 0},
        {"version 100", [](Format4File& f) { f.Header.Version = 100; }, 0, 0},
        {"version NaN", [](Format4File& f) { f.Header.Version = std::nan(""); }, 11289, 0},
        {"page size 40", [](Format4File& f) { f.Header.PageSize = 40; }, 11289, 0},
        // A page whose data cannot hold an internal file's 12-byte header.
        {"page size 41", [](Format4File& f) { f.Header.PageSize = 41; }, 11289, 0},
        {"page size 42", [](Format4File& f) { f.Header.PageSize = 42; }, 11289, 0},
        {"page size 51", [](Format4File& f) { f.Header.PageSize = 51; }, 11289, 0},
        {"extent of 3 pages", [](Format4File& f) { f.Header.ExtentPageCount = 3; }, 11289, 0},
        {"extent past Int32 pages", [](Format4File& f) {
             f.Header.PageSize = 8192;
             f.Header.ExtentPageCount = 65535;
             f.Header.TotalPageCount = 0;
         }, 11289, 0},
        {"signature only behind", [](Format4File& f) { f.Header.Signature = {'Q', 'R', 'S', '3'}; }, 11289, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Format4File file;
        c.Shape(file);
        const std::string path = file.WriteTo(Path());
        const auto error = Open(path);
        EXPECT_EQ(error.Code, c.Code);
        if (c.Code == 11289) {
            EXPECT_EQ(error.Message,
                      "Invalid database file " + path + " - Quorandel signature not found - Native error: 11289");
        }
        if (c.Code == 0) {
            EXPECT_EQ(FManager->OffsetToDBHeader(), c.Offset);
            EXPECT_EQ(FManager->GetPageOffset(0), c.Offset + 298);
            EXPECT_EQ(FManager->PageSize(), file.Header.PageSize);
            EXPECT_EQ(FManager->PageDataSize(), file.Header.PageSize - 40);
            EXPECT_EQ(FManager->PageCount(), 3);
        }
        FManager.reset();
    }
}

TEST_F(DiskPageManagerTest, AHeaderEndingAtTheEndOfTheFileIsNoHeader) {
    Format4File file;
    Bytes bytes = file.Build();
    bytes.resize(100 + 294);
    bytes.insert(bytes.begin(), 100, 0x41);
    bytes.resize(100 + 294);
    const std::string path = Format4File::Write(Path(), bytes);
    EXPECT_EQ(Open(path).Code, 11289);
    bytes.push_back(0);  // one byte more: found, but the lock-byte count is cut
    Format4File::Write(path, bytes);
    EXPECT_EQ(Open(path).Code, 11673);
    bytes.push_back(0);  // the count whole: refused for what it lacks
    Format4File::Write(path, bytes);
    EXPECT_EQ(Open(path).Code, 11290);
    FManager.reset();
    EXPECT_EQ(Format4File::Read(path), bytes);
}

TEST_F(DiskPageManagerTest, HeadersThatBreakTheGeometryAreRefused) {
    struct Case {
        const char* Name;
        std::function<void(Format4File&)> Shape;
        std::string Reason;
    };
    const Case cases[] = {
        {"header size 293", [](Format4File& f) { f.Header.HeaderSize = 293; },
         "HeaderSize = 293, LockedByteCount = 2, TotalPageCount = 3"},
        {"one lock byte", [](Format4File& f) { f.LockedByteCount = 1; },
         "HeaderSize = 294, LockedByteCount = 1, TotalPageCount = 3"},
        {"two pages", [](Format4File& f) { f.Header.TotalPageCount = 2; },
         "HeaderSize = 294, LockedByteCount = 2, TotalPageCount = 2"},
        {"lock bytes past the end", [](Format4File& f) {
             f.LockedByteCount = 65535;
             f.Header.TotalPageCount = 3;
         }, "HeaderSize = 294, LockedByteCount = 65535, TotalPageCount = 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Format4File file;
        c.Shape(file);
        Bytes bytes = file.Build();
        if (file.LockedByteCount == 65535) bytes.resize(298 + 3 * 4096);
        const std::string path = Format4File::Write(Path(), bytes);
        const auto error = Open(path);
        EXPECT_EQ(error.Code, 11290);
        EXPECT_EQ(error.Message, "Cannot open database file '" + path + "' due to error: invalid header, " + c.Reason +
                                     " - Native error: 11290");
        FManager.reset();
        EXPECT_EQ(Format4File::Read(path), bytes);
    }
}

TEST_F(DiskPageManagerTest, RemovingADatabaseFromAnExecutable) {
    Format4File appended;
    appended.Prefix.assign(100000, 0x7E);
    const std::string path = appended.WriteTo(Path("app"));
    TQR4DiskPageManager manager({5, 3});
    manager.RemoveDatabaseFromExe(path, u"");
    EXPECT_EQ(Format4File::Read(path), Bytes(100000, 0x7E));

    // Open in this manager: refused.
    appended.WriteTo(path);
    bool readOnly = false;
    manager.OpenDatabase(path, u"", readOnly, false, false);
    const auto error = Raised([&] { manager.RemoveDatabaseFromExe(path, u""); });
    EXPECT_EQ(error.Message, "Error - database file " + path + " is in use. - Native error: 11832");
    manager.CloseDatabase();
    EXPECT_EQ(Format4File::Read(path), appended.Build());

    // Headers that do not pass: left as they are.
    for (auto shape : std::vector<std::function<void(Format4File&)>>{
             [](Format4File& f) { f.Header.PageSize = 40; },
             [](Format4File& f) { f.Header.HeaderSize = 200; },
             [](Format4File& f) { f.Header.CryptoHeader[qr4::TQR4CryptoHeader::OffsetCryptoAlgorithm] = 13; },
             [](Format4File& f) { f.Header.CryptoHeader[qr4::TQR4CryptoHeader::OffsetCryptoMode] = 4; },
             [](Format4File& f) { f.Header.TotalPageCount = 2; }}) {
        Format4File broken = appended;
        shape(broken);
        const std::string brokenPath = broken.WriteTo(Path("broken"));
        manager.RemoveDatabaseFromExe(brokenPath, u"");
        EXPECT_EQ(Format4File::Read(brokenPath), broken.Build());
    }
    // A missing file: nothing; an ordinary database: emptied.
    manager.RemoveDatabaseFromExe(Path("missing"), u"");
    EXPECT_FALSE(std::filesystem::exists(Path("missing")));
    const std::string plain = Format4File().WriteTo(Path("plain"));
    manager.RemoveDatabaseFromExe(plain, u"");
    EXPECT_TRUE(Format4File::Read(plain).empty());
}

TEST_F(DiskPageManagerTest, ChangeCounters) {
    TQR4DiskPageManager manager({1, 1});
    EXPECT_EQ(manager.GenerateNewState(0x1234FF56, qr4::dbstFreeSpaceManager), 0x12340056u);
    EXPECT_EQ(manager.GenerateNewState(0xFFFF0102, qr4::dbstData), 0x00000102u);
    EXPECT_EQ(manager.GenerateNewState(0x000001FF, qr4::dbstTableList), 0x00000100u);
    EXPECT_TRUE(manager.IsStateChanged(0x00000001, 0x00000002, qr4::dbstTableList));
    EXPECT_FALSE(manager.IsStateChanged(0xFFFFFF01, 0x00000001, qr4::dbstTableList));
    EXPECT_TRUE(manager.IsStateChanged(0x00000100, 0x00000000, qr4::dbstFreeSpaceManager));
    EXPECT_FALSE(manager.IsStateChanged(0xFFFF00FF, 0x00000000, qr4::dbstFreeSpaceManager));
    EXPECT_TRUE(manager.IsStateChanged(0x80000000, 0x00000000, qr4::dbstData));
    EXPECT_FALSE(manager.IsStateChanged(0x0000FFFF, 0x00000000, qr4::dbstData));

    const std::string path = Format4File().WriteTo(Path());
    ASSERT_EQ(Open(path).Code, 0);
    EXPECT_EQ(FManager->UpdateState(qr4::dbstData), 0x00010000u);
    EXPECT_EQ(FManager->UpdateState(qr4::dbstTableList), 0x00010001u);
    FManager->CloseDatabase();
    EXPECT_EQ(Format4File::Read(path)[22], 0x01);
    EXPECT_EQ(Format4File::Read(path)[24], 0x01);
}

TEST_F(DiskPageManagerTest, AReadOnlyDatabaseKeepsItsStateInMemory) {
    const std::string path = Format4File().WriteTo(Path());
    const Bytes before = Format4File::Read(path);
    ASSERT_EQ(Open(path, true).Code, 0);
    EXPECT_TRUE(FReadOnly);
    EXPECT_EQ(FManager->UpdateState(qr4::dbstData), 0x00010000u);
    EXPECT_EQ(FManager->DBHeader().State, 0x00010000u);
    EXPECT_EQ(FManager->GetState(), 0u);
    FManager->CloseDatabase();
    EXPECT_EQ(Format4File::Read(path), before);
}

TEST_F(DiskPageManagerTest, PasswordCheckAndTheEncryptionFlag) {
    const std::string path = WriteEncipheredFile(Path());
    const std::string plain = Format4File().WriteTo(Path("plain.qr4"));
    struct Case {
        const char* Name;
        std::string File;
        std::string Password;
        bool DoNotCheck;
        int32_t Code;
        bool FlagAfter;
    };
    const Case cases[] = {
        {"wrong password", path, "guess", false, 10712, false},
        {"right password", path, "secret", false, 0, true},
        {"plain file", plain, "", false, 0, true},
        {"no check", path, "guess", true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        qr4::EncryptionInUse.store(false);
        const auto error = Open(c.File, false, false, c.Password, c.DoNotCheck);
        EXPECT_EQ(error.Code, c.Code);
        if (c.Code == 10712) {
            EXPECT_EQ(error.Message,
                      "Error opening database file '" + path + "', invalid encryption key - Native error: 10712");
        }
        EXPECT_EQ(qr4::EncryptionInUse.load(), c.FlagAfter);
        FManager.reset();
    }
    // A file named by its wide name only is named in the message all the same.
    FManager = std::make_unique<TQR4DiskPageManager>(qr4::TQR4LockParams{5, 3});
    FManager->CryptoInfo().SetPassword("guess");
    const auto wide = Raised([&] { FManager->OpenDatabase("", platform::Utf8ToWide(path), FReadOnly, false, false); });
    EXPECT_EQ(wide.Message, "Error opening database file '" + path + "', invalid encryption key - Native error: 10712");
    FManager.reset();
    qr4::EncryptionInUse.store(false);
    qr4::EncryptionInUse.store(false);
}

// A page buffer leaving its page is wiped while encryption is in use when the store's
// pages may hold deciphered bytes: always for an enciphered file, never for a plain one,
// whose bytes anyone reads in the file (the flag itself stays set by the plain open).
TEST_F(DiskPageManagerTest, PageBuffersWipedOnlyWhereTheFileIsEnciphered) {
    const std::string cipherPath = WriteEncipheredFile(Path());
    const std::string plainPath = Format4File().WriteTo(Path("plain.qr4"));
    struct Case {
        const char* Name;
        std::string File;
        std::string Password;
        bool FlagSet;
        bool Wiped;
    };
    const Case cases[] = {
        {"plain file, flag set", plainPath, "", true, false},
        {"plain file, flag clear", plainPath, "", false, false},
        {"enciphered file, flag set", cipherPath, "secret", true, true},
        {"enciphered file, flag clear", cipherPath, "secret", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_EQ(Open(c.File, false, false, c.Password).Code, 0);
        EXPECT_EQ(FManager->PagesMayHoldSecrets(), c.File == cipherPath);
        qr4::EncryptionInUse.store(c.FlagSet);
        qr4::TQR4Page page(FManager.get());
        page.SetPageNo(2);
        FManager->InternalInitPage(&page);
        std::fill(page.PageData(), page.PageData() + page.PageDataSize(), uint8_t{0x5A});
        uint8_t* taken = page.TakeOwnPageBuffer();
        ASSERT_NE(taken, nullptr);
        EXPECT_EQ(page.PageBuffer(), nullptr);
        const Bytes left(taken + 40, taken + 4096);
        EXPECT_EQ(left, Bytes(4056, c.Wiped ? 0 : 0x5A));
        EXPECT_EQ(qr4::EncryptionInUse.load(), c.FlagSet);
        qr4::MemoryManager->FreeAndNilMem(taken);
        FManager->CloseDatabase();
        // Closed, the store of an enciphered file still counts its pages as secret.
        EXPECT_EQ(FManager->PagesMayHoldSecrets(), c.File == cipherPath);
        FManager.reset();
    }
    qr4::EncryptionInUse.store(false);
}

// Pages and regions of one enciphered database for each cipher choice and mode.
TEST_F(DiskPageManagerTest, EncryptionOnDisk) {
    std::vector<qr4::TQR4CryptoInfo> infos;
    for (uint8_t choice : {1, 2, 5, 8, 12}) {
        for (uint8_t mode = 0; mode <= 3; ++mode) {
            qr4::TQR4CryptoInfo info;
            info.CryptoAlgorithm = choice;
            info.CryptoMode = mode;
            info.SetPassword("pass word");
            infos.push_back(info);
        }
    }
    qr4::TQR4CryptoInfo raw;
    raw.CryptoAlgorithm = 2;
    raw.CryptoMode = 1;
    for (size_t i = 0; i < 32; ++i) raw.KeyInfo.Key[i] = static_cast<uint8_t>(i * 7 + 1);
    raw.KeyInfo.KeySize = 32;
    raw.UseInitVector = true;
    raw.InitVector.fill(0x42);
    infos.push_back(raw);

    for (const qr4::TQR4CryptoInfo& info : infos) {
        SCOPED_TRACE(testing::Message() << "choice " << int(info.CryptoAlgorithm) << " mode " << int(info.CryptoMode));
        Format4File file;
        file.Encipher(info);
        const std::string path = file.WriteTo(Path());
        TQR4DiskPageManager manager({5, 3});
        manager.CryptoInfo() = info;
        bool readOnly = false;
        manager.OpenDatabase(path, u"", readOnly, false, false);

        // A whole page: the stored bytes are EncryptBuffer of all 4096.
        qr4::TQR4Page page(&manager);
        page.SetPageNo(2);
        manager.InternalInitPage(&page);
        for (int i = 0; i < page.PageDataSize(); ++i) page.PageData()[i] = static_cast<uint8_t>(i);
        const Bytes plainPage(page.PageBuffer(), page.PageBuffer() + 4096);
        manager.InternalWritePage(&page);
        EXPECT_EQ(Bytes(page.PageBuffer(), page.PageBuffer() + 4096), plainPage);  // never enciphered in place
        Bytes expected = plainPage;
        qr4::QR4Crypto::EncryptBuffer(info, expected.data(), 4096);
        Bytes stored(4096);
        manager.DatabaseFile().ReadBuffer(stored.data(), 4096, manager.GetPageOffset(2), 1);
        EXPECT_EQ(stored, expected);
        qr4::TQR4Page back(&manager);
        back.SetPageNo(2);
        manager.InternalReadPage(&back);
        EXPECT_EQ(Bytes(back.PageBuffer(), back.PageBuffer() + 4096), plainPage);

        // A region reads back only as it was written.
        const Bytes region = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        manager.WritePageRegion(region.data(), 1, 0, 12);
        Bytes got(12);
        manager.ReadPageRegion(got.data(), 1, 0, 12);
        EXPECT_EQ(got, region);
        Bytes whole(4096);
        manager.ReadPageRegion(whole.data(), 1, -40, 4096);
        if (info.CryptoMode != qr4::qcmCFB && info.CryptoMode != qr4::qcmOFB) {
            EXPECT_NE(Bytes(whole.begin() + 40, whole.begin() + 52), region);
        }

        // A new page's bytes that no owner wrote are random.
        qr4::TQR4Page fresh(&manager);
        manager.InternalInitPage(&fresh);
        int zeroRun = 0;
        int longest = 0;
        for (int i = 40; i < 4096; ++i) {
            zeroRun = fresh.PageBuffer()[i] == 0 ? zeroRun + 1 : 0;
            longest = std::max(longest, zeroRun);
        }
        EXPECT_LT(longest, 16);
        manager.CloseDatabase();
    }
    qr4::EncryptionInUse.store(false);
}

TEST_F(DiskPageManagerTest, RegionBoundsAndPlainPages) {
    const std::string path = Format4File().WriteTo(Path());
    ASSERT_EQ(Open(path).Code, 0);
    Bytes whole(4096, 0xEE);
    FManager->ReadPageRegion(whole.data(), 0, -40, 4096);
    EXPECT_EQ(whole, Bytes(4096, 0));
    Bytes data(4057, 0xEE);
    const auto error = Raised([&] { FManager->ReadPageRegion(data.data(), 0, 0, 4057); });
    EXPECT_EQ(error.Message, "Error - invalid page offset = 4097, page size = 4096 - Native error: 10476");
    EXPECT_EQ(Raised([&] { FManager->WritePageRegion(data.data(), 0, 0, 4057); }).Code, 10477);
    EXPECT_EQ(Raised([&] { FManager->ReadPageRegion(data.data(), 0, -41, 4); }).Code, 10476);
    EXPECT_EQ(Raised([&] { FManager->ReadPageRegion(data.data(), 0, 0, -1); }).Code, 10476);
    EXPECT_EQ(Raised([&] { FManager->GetPageOffset(-1); }).Message, "Invalid PageNo = -1 - Native error: 10471");
    // A page past the end of the file: 11673, the buffer untouched.
    EXPECT_EQ(Raised([&] { FManager->ReadPageRegion(data.data(), 3, 0, 4); }).Code, 11673);
    EXPECT_EQ(data, Bytes(4057, 0xEE));

    qr4::TQR4Page fresh(FManager.get());
    FManager->InternalInitPage(&fresh);
    const qr4::TQR4DiskPageHeader header = fresh.PageHeader();
    EXPECT_EQ(header.PageType, qr4::PageTypeIDEmpty);
    EXPECT_EQ(header.ObjectID, -1);
    EXPECT_EQ(header.NextPageNo, -1);
    EXPECT_TRUE(std::all_of(fresh.PageData(), fresh.PageData() + fresh.PageDataSize(), [](uint8_t b) { return b == 0; }));
}

TEST_F(DiskPageManagerTest, GrowingAndShrinkingTheFile) {
    const std::string path = Format4File().WriteTo(Path());
    ASSERT_EQ(Open(path, false, true).Code, 0);
    const Bytes before = Format4File::Read(path);
    FManager->ExtendFile(0);
    EXPECT_EQ(Format4File::Read(path), before);
    FManager->ExtendFile(2);
    EXPECT_EQ(FManager->DBHeader().TotalPageCount, 5);
    EXPECT_EQ(std::filesystem::file_size(path), 298u + 5 * 4096);
    // The header on disk moves only with the caller's header write.
    EXPECT_EQ(Format4File::Read(path)[18], 3);
    FManager->SetPageCount(3);
    EXPECT_EQ(std::filesystem::file_size(path), 298u + 4 * 4096);
    EXPECT_EQ(Format4File::Read(path)[18], 4);
}

// An open that writes the file answers the page count the file holds without reading
// it again: an unwritten change in memory, and a header write that failed, leave the
// count (and the copy in memory) at what the file holds. A reading open reads it again.
TEST_F(DiskPageManagerTest, ThePageCountIsTheOneTheFileHolds) {
    const std::string path = Format4File().WriteTo(Path());
    ASSERT_EQ(Open(path).Code, 0);
    ASSERT_EQ(FManager->PageCount(), 3);
    FManager->ExtendFile(2);  // the caller's header write is still to come
    EXPECT_EQ(FManager->PageCount(), 3);
    EXPECT_EQ(FManager->DBHeader().TotalPageCount, 3);

    FManager->DBHeader().TotalPageCount = 5;
    qr4::TQR4DatabaseFile::FailWrite(1, EIO);
    EXPECT_EQ(Raised([&] { FManager->WriteDBHeader(false); }).Code, 10462);
    qr4::TQR4DatabaseFile::FailWrite(0, 0);
    EXPECT_EQ(Format4File::Read(path)[18], 3);
    EXPECT_EQ(FManager->PageCount(), 3);

    FManager->DBHeader().TotalPageCount = 5;
    FManager->WriteDBHeader(false);
    EXPECT_EQ(FManager->PageCount(), 5);
    FManager->SetPageCount(3);
    EXPECT_EQ(FManager->PageCount(), 4);
    FManager->CloseDatabase();
    EXPECT_EQ(Format4File::Read(path)[18], 4);

    for (const bool exclusive : {false, true}) {
        SCOPED_TRACE(exclusive);
        ASSERT_EQ(Open(path, true, exclusive).Code, 0);
        FManager->DBHeader().TotalPageCount = 9;  // a read-only open writes nothing
        EXPECT_EQ(FManager->PageCount(), 4);
        FManager->CloseDatabase();
    }
    // Behind a reading open the count changes: it reads it again.
    ASSERT_EQ(Open(path, true).Code, 0);
    {
        std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(18);
        out.put(static_cast<char>(3));
    }
    EXPECT_EQ(FManager->PageCount(), 3);
}

TEST_F(DiskPageManagerTest, CachedPagesAreReadAgainWhenTheirCounterMoved) {
    Format4File file;
    Bytes tableListPage(4096, 0);
    qr4::TQR4DiskPageHeader header;
    header.Signature = {'Q', 'R', 'S', 'P'};
    header.ObjectID = -4;
    header.WriteTo(tableListPage.data());
    tableListPage[40] = 1;
    file.Pages[2] = tableListPage;
    const std::string path = file.WriteTo(Path());
    ASSERT_EQ(Open(path).Code, 0);
    qr4::TQR4Page* page = FManager->GetPage(1, 2);
    EXPECT_EQ(page->StateType(), qr4::dbstTableList);
    FManager->PutPage(page);
    // Behind the manager: the page changes, the data counter moves.
    const auto patch = [&](int64_t offset, uint8_t value) {
        std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(offset);
        out.put(static_cast<char>(value));
    };
    patch(298 + 2 * 4096 + 40, 2);
    patch(24, 1);  // the data counter
    page = FManager->GetPage(1, 2);
    EXPECT_EQ(page->PageData()[0], 1);
    FManager->PutPage(page);
    patch(22, 1);  // the table-list counter
    page = FManager->GetPage(1, 2);
    EXPECT_EQ(page->PageData()[0], 2);
    FManager->PutPage(page);
}

// More pages than the cache holds, read in orders that make the cache let pages go and
// read others into the buffers they leave: each page read answers its own bytes and
// its own state type, while a held page keeps its bytes.
TEST_F(DiskPageManagerTest, PagesReadPastTheCacheCapacityHoldTheirOwnBytes) {
    const int32_t count = qr4::DefaultPageCacheCapacity + 60;
    Format4File file;
    file.Header.TotalPageCount = count;
    const auto fill = [](int32_t pageNo) {
        Bytes page(4096, 0);
        qr4::TQR4DiskPageHeader header;
        header.Signature = {'Q', 'R', 'S', 'P'};
        header.ObjectID = pageNo % 7 == 0 ? -4 : pageNo;
        header.WriteTo(page.data());
        for (size_t i = 40; i < page.size(); ++i) page[i] = static_cast<uint8_t>(pageNo * 31 + i);
        return page;
    };
    for (int32_t pageNo = 3; pageNo < count; ++pageNo) file.Pages[pageNo] = fill(pageNo);
    const std::string path = file.WriteTo(Path());
    struct Case {
        const char* Name;
        std::vector<int32_t> Order;
    };
    std::vector<int32_t> forward, backward, strided;
    for (int32_t pageNo = 3; pageNo < count; ++pageNo) forward.push_back(pageNo);
    backward.assign(forward.rbegin(), forward.rend());
    for (int32_t step = 0; step < 2; ++step)
        for (int32_t pageNo = 3 + step; pageNo < count; pageNo += 2) strided.push_back(pageNo);
    const std::vector<Case> cases = {{"forward twice", forward}, {"backward", backward}, {"strided", strided}};
    for (const bool exclusive : {false, true}) {
        ASSERT_EQ(Open(path, false, exclusive).Code, 0);
        qr4::TQR4Page* held = FManager->GetPage(1, 5);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.Name << (exclusive ? " exclusive" : " shared"));
            for (int32_t pass = 0; pass < 2; ++pass) {
                for (const int32_t pageNo : c.Order) {
                    qr4::TQR4Page* page = FManager->GetPage(1, pageNo);
                    EXPECT_EQ(Bytes(page->PageBuffer(), page->PageBuffer() + 4096), fill(pageNo)) << pageNo;
                    EXPECT_EQ(page->StateType(), pageNo % 7 == 0 ? qr4::dbstTableList : qr4::dbstData) << pageNo;
                    FManager->PutPage(page);
                }
                EXPECT_LE(FManager->SharedPages().size(), static_cast<size_t>(qr4::DefaultPageCacheCapacity));
            }
        }
        EXPECT_EQ(Bytes(held->PageBuffer(), held->PageBuffer() + 4096), fill(5));
        FManager->PutPage(held);
        FManager->CloseDatabase();
    }
}

// A page of Version: a page of table rows with its page number in the header, data bytes
// from the number and the version.
Bytes VersionedPage(int32_t pageNo, int32_t version) {
    Bytes page(4096, 0);
    qr4::TQR4DiskPageHeader header;
    header.Signature = {'Q', 'R', 'S', 'P'};
    header.PageType = qr4::PageTypeIDTableRows;
    header.ObjectID = pageNo;
    header.WriteTo(page.data());
    for (size_t i = 40; i < page.size(); ++i) page[i] = static_cast<uint8_t>(pageNo * 31 + i + version * 101);
    return page;
}

// The cipher settings the tests below run each case under: none, and a cipher.
std::vector<qr4::TQR4CryptoInfo> PlainAndEnciphered() {
    qr4::TQR4CryptoInfo enciphered;
    enciphered.CryptoAlgorithm = 2;
    enciphered.CryptoMode = 1;
    enciphered.SetPassword("pass word");
    return {qr4::TQR4CryptoInfo(), enciphered};
}

std::unique_ptr<TQR4DiskPageManager> OpenFile(const std::string& path, const qr4::TQR4CryptoInfo& info,
                                              bool readOnly) {
    auto manager = std::make_unique<TQR4DiskPageManager>(qr4::TQR4LockParams{5, 3});
    manager->CryptoInfo() = info;
    manager->OpenDatabase(path, u"", readOnly, false, false);
    return manager;
}

// Writes a file of Count pages, enciphered as Info says, and returns a writing open of
// it whose pages 3 .. Count - 1 hold their VersionedPage of version 0.
std::unique_ptr<TQR4DiskPageManager> MakeVersionedFile(const std::string& path, const qr4::TQR4CryptoInfo& info,
                                                       int32_t count) {
    Format4File file;
    file.Header.TotalPageCount = count;
    for (int32_t pageNo = 3; pageNo < count; ++pageNo) file.Pages[pageNo] = Bytes(4096, 0);
    if (info.CryptoAlgorithm != 0) file.Encipher(info);
    std::unique_ptr<TQR4DiskPageManager> w = OpenFile(file.WriteTo(path), info, false);
    for (int32_t pageNo = 3; pageNo < count; ++pageNo) {
        qr4::TQR4Page page(w.get());
        page.SetPageNo(pageNo);
        w->InternalInitPage(&page);
        const Bytes bytes = VersionedPage(pageNo, 0);
        std::copy(bytes.begin(), bytes.end(), page.PageBuffer());
        w->InternalWritePage(&page);
    }
    return w;
}

// A versioned file of Count pages with its writing open, and the open a read-ahead case
// reads through: the writer itself, or a second, read-only open of the file.
// The bytes a get of PageNo answers.
Bytes ReadPageBytes(TQR4DiskPageManager& m, int32_t pageNo) {
    qr4::TQR4Page* page = m.GetPage(1, pageNo);
    const Bytes bytes(page->PageBuffer(), page->PageBuffer() + 4096);
    m.PutPage(page);
    return bytes;
}

// Where a read-ahead case's probed page is answered from: its version 0 in memory, the
// patched file, what a fresh open reads of the file left as it is, or the same failure as
// a fresh open's read.
enum class TReadFrom { Memory, File, Fresh, Gone };
using TReadAheadStep = std::function<void(TQR4DiskPageManager& w, TQR4DiskPageManager& r)>;

struct TReadAheadOpens {
    std::unique_ptr<TQR4DiskPageManager> Writer;
    std::unique_ptr<TQR4DiskPageManager> Other;
    TQR4DiskPageManager& Reader() const { return Other ? *Other : *Writer; }
};

// Opens a case's file and runs its Before step with a page-operation hook set on both
// opens, so that the step reads nothing ahead; no hook is left set.
template <typename Step>
TReadAheadOpens OpenForReadAhead(const std::string& path, const qr4::TQR4CryptoInfo& info, int32_t count,
                                 bool ownOpen, const Step& before) {
    TReadAheadOpens opens;
    opens.Writer = MakeVersionedFile(path, info, count);
    if (!ownOpen) opens.Other = OpenFile(path, info, true);
    qr4::TQR4PageOperationHook hook;
    opens.Writer->SetPageOperationHook(&hook);
    opens.Reader().SetPageOperationHook(&hook);
    before(*opens.Writer, opens.Reader());
    opens.Writer->SetPageOperationHook(nullptr);
    opens.Reader().SetPageOperationHook(nullptr);
    return opens;
}

// Pages that the cache let go come back from memory only while they are what the file
// holds: after another open's commit of the page or of another one, its cancelled change,
// this open's own commit, a write that failed, a region written over the page, or a cut
// of the file, each page reads what a fresh open of the file reads, plain or enciphered.
TEST_F(DiskPageManagerTest, PagesLetGoByTheCacheComeBackAsTheFileHoldsThem) {
    const int32_t count = qr4::DefaultPageCacheCapacity + 60;
    const std::vector<int32_t> targets = {10, 11};
    // Writes a page's bytes through the open W, as a session of it does.
    const auto change = [](TQR4DiskPageManager& w, int32_t pageNo, int32_t version) {
        qr4::TQR4Page* page = w.GetPage(1, pageNo);
        page->SetIsDirty(true);
        const Bytes bytes = VersionedPage(pageNo, version);
        std::copy(bytes.begin(), bytes.end(), page->PageBuffer());
        w.PutPage(page);
    };
    struct Case {
        const char* Name;
        bool OwnOpen;  // the reader is the writing open itself
        std::function<void(TQR4DiskPageManager& w)> Step;
        std::vector<int32_t> Versions;  // of the targets; -1: whatever a fresh open reads
    };
    const std::vector<Case> cases = {
        {"nothing changed", false, [](TQR4DiskPageManager&) {}, {0, 0}},
        {"the other open commits the page", false,
         [&](TQR4DiskPageManager& w) {
             change(w, 10, 1);
             w.ApplyChanges(1);
         },
         {1, 0}},
        {"the other open commits another page", false,
         [&](TQR4DiskPageManager& w) {
             change(w, 12, 1);
             w.ApplyChanges(1);
         },
         {0, 0}},
        {"the other open cancels its change", false,
         [&](TQR4DiskPageManager& w) {
             change(w, 10, 1);
             w.CancelChanges(1);
         },
         {0, 0}},
        {"own commit", true,
         [&](TQR4DiskPageManager& w) {
             change(w, 11, 1);
             w.ApplyChanges(1);
         },
         {0, 1}},
        {"own write of the page", true,
         [](TQR4DiskPageManager& w) {
             qr4::TQR4Page page(&w);
             page.SetPageNo(10);
             w.InternalInitPage(&page);
             const Bytes bytes = VersionedPage(10, 2);
             std::copy(bytes.begin(), bytes.end(), page.PageBuffer());
             w.InternalWritePage(&page);
         },
         {2, 0}},
        {"own commit whose second write fails", true,
         [&](TQR4DiskPageManager& w) {
             change(w, 10, 1);
             change(w, 11, 1);
             qr4::TQR4DatabaseFile::FailWrite(2, EIO);
             EXPECT_NE(Raised([&] { w.ApplyChanges(1); }).Code, 0);
             qr4::TQR4DatabaseFile::FailWrite(0, 0);
         },
         {-1, -1}},
        {"own region written over the page", true,
         [](TQR4DiskPageManager& w) {
             const Bytes region(12, 0xEE);
             w.WritePageRegion(region.data(), 11, 0, 12);
         },
         {0, -1}},
        {"the file cut before the pages and grown again", true,
         [](TQR4DiskPageManager& w) {
             w.SetPageCount(9);
             w.ExtendFile(count - 10);
             w.WriteDBHeader(true);
         },
         {-1, -1}},
    };
    for (const qr4::TQR4CryptoInfo& info : PlainAndEnciphered()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.Name << (info.CryptoAlgorithm != 0 ? ", enciphered" : ""));
            const std::string path = Path();
            const auto open = [&](bool readOnly) { return OpenFile(path, info, readOnly); };
            std::unique_ptr<TQR4DiskPageManager> w = MakeVersionedFile(path, info, count);
            std::unique_ptr<TQR4DiskPageManager> other = c.OwnOpen ? nullptr : open(true);
            TQR4DiskPageManager& r = c.OwnOpen ? *w : *other;
            const auto read = [&](TQR4DiskPageManager& m, int32_t pageNo) {
                qr4::TQR4Page* page = m.GetPage(1, pageNo);
                const Bytes bytes(page->PageBuffer(), page->PageBuffer() + 4096);
                m.PutPage(page);
                return bytes;
            };
            for (int32_t pageNo : targets) ASSERT_EQ(read(r, pageNo), VersionedPage(pageNo, 0));
            for (int32_t pageNo = 20; pageNo < count; ++pageNo) read(r, pageNo);
            ASSERT_GT(r.CleanPageCount(), 0);
            for (int32_t pageNo : targets) ASSERT_EQ(r.SharedPages().Find(pageNo), nullptr);
            c.Step(*w);
            std::unique_ptr<TQR4DiskPageManager> fresh = open(true);
            for (size_t i = 0; i < targets.size(); ++i) {
                const Bytes got = read(r, targets[i]);
                EXPECT_EQ(got, read(*fresh, targets[i])) << targets[i];
                if (c.Versions[i] >= 0) {
                    EXPECT_EQ(got, VersionedPage(targets[i], c.Versions[i])) << targets[i];
                }
            }
            fresh->CloseDatabase();
            if (other) other->CloseDatabase();
            w->CloseDatabase();
        }
    }
    qr4::EncryptionInUse.store(false);
}

// An apply writes each run of consecutive page numbers among the changed pages, in the
// order they were changed, in one transfer (a bounded run); the file ends as writing each
// page in turn would leave it, also when the n-th write fails: the pages before it hold
// their new bytes and the rest their old ones. Enciphered pages go one by one.
TEST_F(DiskPageManagerTest, AnApplyWritesRunsOfConsecutivePagesTogether) {
    const int32_t count = 80;
    const auto range = [](int32_t from, int32_t to) {
        std::vector<int32_t> pages;
        for (int32_t pageNo = from; pageNo <= to; ++pageNo) pages.push_back(pageNo);
        return pages;
    };
    struct Case {
        const char* Name;
        std::vector<int32_t> Pages;  // in the order they are changed
        int32_t Failing;             // the write that fails, 0: none
        int64_t Runs;                // transfers of pages when none fails
    };
    const std::vector<Case> cases = {
        {"one run", range(10, 19), 0, 1},
        {"two runs and a page", {10, 11, 12, 30, 31, 5}, 0, 3},
        {"pages in descending order", {12, 11, 10}, 0, 3},
        {"a run longer than the bound", range(3, 72), 0, 3},
        {"the fourth write of a run fails", range(10, 19), 4, 0},
        {"the first write fails", {10, 11, 12}, 1, 0},
        {"the last write fails", {10, 11, 12}, 3, 0},
    };
    for (const qr4::TQR4CryptoInfo& info : PlainAndEnciphered()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.Name << (info.CryptoAlgorithm != 0 ? ", enciphered" : ""));
            const std::string path = Path();
            const auto open = [&](bool readOnly) { return OpenFile(path, info, readOnly); };
            std::unique_ptr<TQR4DiskPageManager> w = MakeVersionedFile(path, info, count);
            for (int32_t pageNo : c.Pages) {
                qr4::TQR4Page* page = w->GetPage(1, pageNo);
                page->SetIsDirty(true);
                const Bytes bytes = VersionedPage(pageNo, 1);
                std::copy(bytes.begin(), bytes.end(), page->PageBuffer());
                w->PutPage(page);
            }
            const int64_t transfers = qr4::TQR4DatabaseFile::WriteTransfers();
            qr4::TQR4DatabaseFile::FailWrite(c.Failing, EIO);
            const auto error = Raised([&] { w->ApplyChanges(1); });
            qr4::TQR4DatabaseFile::FailWrite(0, 0);
            EXPECT_EQ(error.Code, c.Failing > 0 ? 10469 + (info.CryptoAlgorithm != 0 ? 246 : 0) : 0);
            // The pages, then the header's counter.
            if (c.Failing == 0 && info.CryptoAlgorithm == 0) {
                EXPECT_EQ(qr4::TQR4DatabaseFile::WriteTransfers() - transfers, c.Runs + 1);
            }
            w->CloseDatabase();
            std::unique_ptr<TQR4DiskPageManager> fresh = open(true);
            for (size_t i = 0; i < c.Pages.size(); ++i) {
                const bool written = c.Failing == 0 || static_cast<int32_t>(i) < c.Failing - 1;
                qr4::TQR4Page* page = fresh->GetPage(1, c.Pages[i]);
                EXPECT_EQ(Bytes(page->PageBuffer(), page->PageBuffer() + 4096),
                          VersionedPage(c.Pages[i], written ? 1 : 0))
                    << c.Pages[i];
                fresh->PutPage(page);
            }
            fresh->CloseDatabase();
        }
    }
    qr4::EncryptionInUse.store(false);
}

// Changed pages parked beyond a small bound, in a plain file (their bytes as they are)
// and in an enciphered one (enciphered on the way out), come back as changed for a read
// in the session and for the apply, which writes them where the file holds them.
TEST_F(DiskPageManagerTest, ParkedChangedPagesComeBackAsChangedPlainAndEnciphered) {
    const int32_t count = 60;
    for (const qr4::TQR4CryptoInfo& info : PlainAndEnciphered()) {
        SCOPED_TRACE(info.CryptoAlgorithm != 0 ? "enciphered" : "plain");
        const std::string path = Path();
        std::unique_ptr<TQR4DiskPageManager> w = MakeVersionedFile(path, info, count);
        w->SetChangedPageLimit(4);
        for (int32_t pageNo = 3; pageNo < count; ++pageNo) {
            qr4::TQR4Page* page = w->GetPage(1, pageNo);
            page->SetIsDirty(true);
            const Bytes bytes = VersionedPage(pageNo, 1);
            std::copy(bytes.begin(), bytes.end(), page->PageBuffer());
            w->PutPage(page);
        }
        EXPECT_GT(w->SpilledPageCount(), count / 2);
        for (int32_t pageNo = 3; pageNo < count; pageNo += 7) {
            qr4::TQR4Page* page = w->GetPage(1, pageNo);
            EXPECT_EQ(Bytes(page->PageBuffer(), page->PageBuffer() + 4096), VersionedPage(pageNo, 1)) << pageNo;
            w->PutPage(page);
        }
        w->ApplyChanges(1);
        EXPECT_EQ(w->SpilledPageCount(), 0);
        w->CloseDatabase();
        std::unique_ptr<TQR4DiskPageManager> fresh = OpenFile(path, info, true);
        for (int32_t pageNo = 3; pageNo < count; ++pageNo) {
            qr4::TQR4Page* page = fresh->GetPage(1, pageNo);
            EXPECT_EQ(Bytes(page->PageBuffer(), page->PageBuffer() + 4096), VersionedPage(pageNo, 1)) << pageNo;
            fresh->PutPage(page);
        }
        fresh->CloseDatabase();
    }
    qr4::EncryptionInUse.store(false);
}

// While its counter stands, a page that the cache let go comes back from memory (here
// the file is changed behind the counter's back, which only shows where the bytes come
// from); once the counter moves, or while a page-operation hook is set, the file is read.
TEST_F(DiskPageManagerTest, APageLetGoComesBackFromMemoryWhileItsCounterStands) {
    const int32_t count = qr4::DefaultPageCacheCapacity + 60;
    Format4File file;
    file.Header.TotalPageCount = count;
    for (int32_t pageNo = 3; pageNo < count; ++pageNo) file.Pages[pageNo] = VersionedPage(pageNo, 0);
    const std::string path = file.WriteTo(Path());
    const auto patch = [&](int64_t offset, uint8_t value) {
        std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(offset);
        out.put(static_cast<char>(value));
    };
    const int64_t firstByteOf10 = 298 + 10 * 4096 + 40;
    for (const bool hooked : {false, true}) {
        SCOPED_TRACE(hooked ? "hook set" : "no hook");
        patch(firstByteOf10, VersionedPage(10, 0)[40]);
        patch(24, 0);
        ASSERT_EQ(Open(path, true).Code, 0);
        qr4::TQR4PageOperationHook hook;
        if (hooked) FManager->SetPageOperationHook(&hook);
        const auto firstByte = [&](int32_t pageNo) {
            qr4::TQR4Page* page = FManager->GetPage(1, pageNo);
            const uint8_t value = page->PageData()[0];
            FManager->PutPage(page);
            return value;
        };
        const auto letGo = [&] {
            for (int32_t pageNo = 20; pageNo < count; ++pageNo) firstByte(pageNo);
            ASSERT_EQ(FManager->SharedPages().Find(10), nullptr);
        };
        EXPECT_EQ(firstByte(10), VersionedPage(10, 0)[40]);
        letGo();
        EXPECT_EQ(FManager->CleanPageCount() > 0, !hooked);
        patch(firstByteOf10, 0x5A);
        EXPECT_EQ(firstByte(10), hooked ? 0x5A : VersionedPage(10, 0)[40]);
        letGo();
        patch(24, 1);  // the data counter
        EXPECT_EQ(firstByte(10), 0x5A);
        FManager->SetPageOperationHook(nullptr);
        FManager->CloseDatabase();
    }
}

// The kept pages reach CleanPageStoreBytes beyond the cache: a page comes back from memory
// after hundreds of other pages were read past it, and from the file once more pages than
// the cache and the store together hold were (the file is changed behind the counter's
// back to show where the bytes come from).
TEST_F(DiskPageManagerTest, KeptPagesReachTheStoreBoundBeyondTheCache) {
    const int32_t kept = qr4::CleanPageStoreBytes / 4096;
    const int32_t inMemory = qr4::DefaultPageCacheCapacity + kept;
    const int32_t count = 20 + inMemory + 20;
    Format4File file;
    file.Header.TotalPageCount = count;
    for (int32_t pageNo = 3; pageNo < count; ++pageNo) file.Pages[pageNo] = VersionedPage(pageNo, 0);
    const std::string path = file.WriteTo(Path());
    const int64_t firstByteOf10 = 298 + 10 * 4096 + 40;
    const auto patch = [&](uint8_t value) {
        std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(firstByteOf10);
        out.put(static_cast<char>(value));
    };
    const uint8_t stored = VersionedPage(10, 0)[40];
    struct Case {
        int32_t ReadPast;  // other pages read after page 10
        bool FromMemory;
    };
    const std::vector<Case> cases = {
        {qr4::DefaultPageCacheCapacity + 600, true},
        {inMemory - 10, true},
        {inMemory + 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ReadPast << " pages read past page 10");
        patch(stored);
        ASSERT_EQ(Open(path, true).Code, 0);
        const auto firstByte = [&](int32_t pageNo) {
            qr4::TQR4Page* page = FManager->GetPage(1, pageNo);
            const uint8_t value = page->PageData()[0];
            FManager->PutPage(page);
            return value;
        };
        EXPECT_EQ(firstByte(10), stored);
        for (int32_t pageNo = 20; pageNo < 20 + c.ReadPast; ++pageNo) firstByte(pageNo);
        ASSERT_EQ(FManager->SharedPages().Find(10), nullptr);
        EXPECT_LE(FManager->CleanPageCount(), kept);
        patch(0x5A);
        EXPECT_EQ(firstByte(10), c.FromMemory ? stored : 0x5A);
        FManager->CloseDatabase();
    }
}

// A miss reads the pages after the missed one in the same transfer and keeps them as clean
// images, those that the file holds and that nothing in memory holds; an image comes back
// from memory only while its counter stands, as one the cache let go, and only for a page
// that the data counter governs (an enciphered file's pages are kept as stored, and told
// apart when taken). A page is missed (the steps before it run with a page-operation hook
// set, so that they read no runs), then page 12 and the pages Refused are read after their
// bytes in the file were changed behind the counter's back, which only shows where the
// bytes come from.
TEST_F(DiskPageManagerTest, PagesReadWithAMissComeBackAsTheFileHoldsThem) {
    const int32_t count = 60;
    // Writes version 0 of a page through the open W, with another object id and page type.
    const auto writeAs = [](TQR4DiskPageManager& w, int32_t pageNo, int32_t objectID, uint16_t pageType) {
        qr4::TQR4Page page(&w);
        page.SetPageNo(pageNo);
        w.InternalInitPage(&page);
        Bytes bytes = VersionedPage(pageNo, 0);
        qr4::TQR4DiskPageHeader header = qr4::TQR4DiskPageHeader::ReadFrom(bytes.data());
        header.ObjectID = objectID;
        header.PageType = pageType;
        header.WriteTo(bytes.data());
        std::copy(bytes.begin(), bytes.end(), page.PageBuffer());
        w.InternalWritePage(&page);
    };
    constexpr auto read = &ReadPageBytes;
    // Page 12: its version 0 from memory, the patched file, what a fresh open reads of the
    // file left as it is, or the same failure as a fresh open's read.
    using From = TReadFrom;
    using Step = TReadAheadStep;
    struct Case {
        const char* Name;
        bool OwnOpen;  // the reader is the writing open itself
        int32_t Missed;
        Step Before;  // the miss
        Step After;
        int32_t Kept;  // clean images the miss added (plain file)
        From Page12;
        std::vector<int32_t> Refused = {};  // pages read from the file all the same
        int32_t KeptEnciphered = -1;        // -1: Kept
    };
    const Step none = [](TQR4DiskPageManager&, TQR4DiskPageManager&) {};
    const int32_t all = qr4::ReadAheadPages;
    const std::vector<Case> cases = {
        {"nothing changed", false, 10, none, none, all, From::Memory},
        {"nothing changed, own open", true, 10, none, none, all, From::Memory},
        {"the run reaches the page count", false, count - 5, none, none, 4, From::Fresh},
        {"the page in the cache", false, 10, [&](TQR4DiskPageManager&, TQR4DiskPageManager& r) { read(r, 12); },
         none, all - 1, From::Memory},
        {"the page changed by a session of the open", true, 10,
         [](TQR4DiskPageManager& w, TQR4DiskPageManager&) {
             qr4::TQR4Page* page = w.GetPage(2, 12);
             page->SetIsDirty(true);
             w.PutPage(page);
         },
         [](TQR4DiskPageManager& w, TQR4DiskPageManager&) { w.CancelChanges(2); }, all - 1, From::File},
        {"the counter moved by another open's commit", false, 10, none,
         [](TQR4DiskPageManager& w, TQR4DiskPageManager&) {
             qr4::TQR4Page* page = w.GetPage(1, 40);
             page->SetIsDirty(true);
             w.PutPage(page);
             w.ApplyChanges(1);
         },
         all, From::File},
        {"pages of the free-space map, the table list and internal files in the run", false, 10,
         [&](TQR4DiskPageManager& w, TQR4DiskPageManager&) {
             writeAs(w, 13, -5, qr4::PageTypeIDPFS);
             writeAs(w, 15, -4, qr4::PageTypeIDTableList);
             writeAs(w, 16, 7, qr4::PageTypeIDTableLocks);
             writeAs(w, 17, 7, qr4::PageTypeIDActiveSessionList);
         },
         none, all - 4, From::Memory, {13, 15, 16, 17}, all},
        {"pages of table items and page maps in the run", false, 10,
         [&](TQR4DiskPageManager& w, TQR4DiskPageManager&) {
             writeAs(w, 13, 7, qr4::PageTypeIDTableDataSmall);
             writeAs(w, 15, 7, qr4::PageTypeIDTableDataLarge);
             writeAs(w, 16, 7, qr4::PageTypeIDTablePFS);
         },
         none, all, From::Memory},
        {"a page without a page signature in the run", false, 10,
         [&](TQR4DiskPageManager& w, TQR4DiskPageManager&) {
             qr4::TQR4Page page(&w);
             page.SetPageNo(14);
             w.InternalInitPage(&page);
             std::fill(page.PageBuffer(), page.PageBuffer() + 4096, uint8_t{0});
             w.InternalWritePage(&page);
         },
         none, all - 1, From::Memory, {14}, all},
        {"the file shrunk under the run", false, 10,
         [](TQR4DiskPageManager& w, TQR4DiskPageManager&) { w.SetPageCount(14); }, none, 4, From::Fresh},
        {"the file ends with the missed page", false, 10,
         [](TQR4DiskPageManager& w, TQR4DiskPageManager&) { w.SetPageCount(10); }, none, 0, From::Gone},
    };
    for (const qr4::TQR4CryptoInfo& info : PlainAndEnciphered()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.Name << (info.CryptoAlgorithm != 0 ? ", enciphered" : ""));
            const std::string path = Path();
            TReadAheadOpens opens = OpenForReadAhead(path, info, count, c.OwnOpen, c.Before);
            std::unique_ptr<TQR4DiskPageManager>& w = opens.Writer;
            std::unique_ptr<TQR4DiskPageManager>& other = opens.Other;
            TQR4DiskPageManager& r = opens.Reader();
            const int32_t before = r.CleanPageCount();
            ASSERT_EQ(read(r, c.Missed), VersionedPage(c.Missed, 0));
            const bool enciphered = info.CryptoAlgorithm != 0;
            EXPECT_EQ(r.CleanPageCount() - before, enciphered && c.KeptEnciphered >= 0 ? c.KeptEnciphered : c.Kept);
            c.After(*w, r);
            std::vector<int32_t> patched = c.Refused;
            if (c.Page12 == From::Memory || c.Page12 == From::File) patched.push_back(12);
            for (int32_t pageNo : patched) {
                std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
                out.seekp(r.OffsetToFirstPage() + pageNo * 4096 + 100);
                out.put(0x5A);
            }
            std::unique_ptr<TQR4DiskPageManager> fresh = OpenFile(path, info, true);
            for (int32_t pageNo : c.Refused) EXPECT_EQ(read(r, pageNo), read(*fresh, pageNo)) << pageNo;
            if (c.Page12 == From::Gone) {
                const int32_t code = Raised([&] { read(r, 12); }).Code;
                EXPECT_NE(code, 0);
                EXPECT_EQ(code, Raised([&] { read(*fresh, 12); }).Code);
            } else {
                const Bytes got = read(r, 12);
                const Bytes stored = read(*fresh, 12);
                if (c.Page12 == From::Memory) {
                    EXPECT_EQ(got, VersionedPage(12, 0));
                    EXPECT_NE(got, stored);
                } else {
                    EXPECT_EQ(got, stored);
                    if (c.Page12 == From::File) {
                        EXPECT_NE(got, VersionedPage(12, 0));
                    }
                }
            }
            fresh->CloseDatabase();
            if (other) other->CloseDatabase();
            w->CloseDatabase();
        }
    }
    qr4::EncryptionInUse.store(false);
}

// A miss reads the run after its page only while the misses walk the file: the first
// miss of an open, or one within ReadAheadPages + 1 pages after one of the last
// RecentMisses misses. Look-ups at random read their own page alone. Kept: the clean
// images each miss added, in order; every page reads its own bytes.
TEST_F(DiskPageManagerTest, OnlyMissesThatWalkTheFileReadAhead) {
    const int32_t count = 200;
    const int32_t all = qr4::ReadAheadPages;
    struct Case {
        const char* Name;
        std::vector<int32_t> Misses;
        std::vector<int32_t> Kept;
    };
    const std::vector<Case> cases = {
        {"a walk", {10, 10 + all + 1, 10 + 2 * (all + 1)}, {all, all, all}},
        {"look-ups at random", {10, 150, 60, 100}, {all, 0, 0, 0}},
        {"a miss right after a random one starts a walk", {10, 150, 151}, {all, 0, all}},
        {"a miss before a recent one", {100, 90}, {all, 0}},
        {"a miss too far after a recent one", {100, 150, 100 + all + 2}, {all, 0, 0}},
        {"a walk among look-ups at random", {10, 100, 70, 10 + all + 1, 180, 10 + 2 * (all + 1)},
         {all, 0, 0, all, 0, all}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = Path();
        std::unique_ptr<TQR4DiskPageManager> w = MakeVersionedFile(path, {}, count);
        std::unique_ptr<TQR4DiskPageManager> r = OpenFile(path, {}, true);
        for (size_t i = 0; i < c.Misses.size(); ++i) {
            const int32_t before = r->CleanPageCount();
            EXPECT_EQ(ReadPageBytes(*r, c.Misses[i]), VersionedPage(c.Misses[i], 0)) << i;
            EXPECT_EQ(r->CleanPageCount() - before, c.Kept[i]) << i;
        }
        r->CloseDatabase();
        w->CloseDatabase();
    }
}

// Named pages are read into clean images in runs, by the rules of the pages a miss reads:
// only pages that the file holds (below the page count and the file's size as last seen)
// and that nothing in memory holds (the cache, a session's changes, a kept image), runs
// that take up to two pages between named ones, nothing while a page-operation hook is
// set, a failure that raises nothing and keeps nothing of its run. Kept: the images the
// read added (plain file; an enciphered file's pages are kept as stored, told apart when
// taken). Probe: a page read afterwards, after its bytes in the file were changed behind
// the counter's back (Memory: it still reads version 0).
TEST_F(DiskPageManagerTest, NamedPagesReadInRunsComeBackAsTheFileHoldsThem) {
    const int32_t count = 60;
    constexpr auto read = &ReadPageBytes;
    using From = TReadFrom;
    using Step = TReadAheadStep;
    struct Case {
        const char* Name;
        bool OwnOpen;  // the reader is the writing open itself
        std::vector<int32_t> Named;
        Step Before;  // run with a page-operation hook set, so that it reads no runs
        Step After;
        int32_t Kept;
        int32_t Probe;
        From ProbeFrom;
        bool Hooked = false;        // the hook stays set over the read of the named pages
        int32_t KeptEnciphered = -1;  // -1: Kept
    };
    const Step none = [](TQR4DiskPageManager&, TQR4DiskPageManager&) {};
    const std::vector<Case> cases = {
        {"named pages kept, in any order and repeated", false, {30, 10, 20, 10}, none, none, 3, 20, From::Memory},
        {"own open", true, {10, 20}, none, none, 2, 10, From::Memory},
        {"a run takes up to two pages between named ones", false, {10, 12, 15}, none, none, 6, 14, From::Memory},
        {"three pages between named ones start a second run", false, {10, 14}, none, none, 2, 12, From::File},
        {"a run ends after a bounded length", false, {10, 12, 14, 16, 18, 20, 22, 24, 26, 28}, none, none, 18, 28,
         From::Memory},
        {"the page in the cache", false, {12, 13}, [&](TQR4DiskPageManager&, TQR4DiskPageManager& r) { read(r, 12); },
         none, 1, 13, From::Memory},
        {"the page kept already", false, {12, 13},
         [&](TQR4DiskPageManager&, TQR4DiskPageManager& r) {
             std::vector<int32_t> twelve = {12};
             r.SetPageOperationHook(nullptr);
             r.ReadNamedPages(twelve);
         },
         none, 1, 13, From::Memory},
        {"the page changed by a session of the open", true, {12},
         [](TQR4DiskPageManager& w, TQR4DiskPageManager&) {
             qr4::TQR4Page* page = w.GetPage(2, 12);
             page->SetIsDirty(true);
             w.PutPage(page);
         },
         [](TQR4DiskPageManager& w, TQR4DiskPageManager&) { w.CancelChanges(2); }, 0, 12, From::File},
        {"pages beyond the page count or negative", false, {-3, count, count + 4}, none, none, 0, -1, From::Fresh},
        {"the file shrunk: a page beyond its end reads nothing", false, {12, 20},
         [](TQR4DiskPageManager& w, TQR4DiskPageManager&) { w.SetPageCount(14); }, none, 1, 20, From::Gone},
        {"the counter moved by another open's commit", false, {12}, none,
         [](TQR4DiskPageManager& w, TQR4DiskPageManager&) {
             qr4::TQR4Page* page = w.GetPage(1, 40);
             page->SetIsDirty(true);
             w.PutPage(page);
             w.ApplyChanges(1);
         },
         1, 12, From::File},
        {"a page of the free-space map", false, {12},
         [](TQR4DiskPageManager& w, TQR4DiskPageManager&) {
             qr4::TQR4Page page(&w);
             page.SetPageNo(12);
             w.InternalInitPage(&page);
             Bytes bytes = VersionedPage(12, 0);
             qr4::TQR4DiskPageHeader header = qr4::TQR4DiskPageHeader::ReadFrom(bytes.data());
             header.ObjectID = -5;
             header.PageType = qr4::PageTypeIDPFS;
             header.WriteTo(bytes.data());
             std::copy(bytes.begin(), bytes.end(), page.PageBuffer());
             w.InternalWritePage(&page);
         },
         none, 0, 12, From::Fresh, false, 1},
        {"a page-operation hook set", false, {12, 13}, none, none, 0, 12, From::File, true},
    };
    for (const qr4::TQR4CryptoInfo& info : PlainAndEnciphered()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.Name << (info.CryptoAlgorithm != 0 ? ", enciphered" : ""));
            const std::string path = Path();
            TReadAheadOpens opens = OpenForReadAhead(path, info, count, c.OwnOpen, c.Before);
            std::unique_ptr<TQR4DiskPageManager>& w = opens.Writer;
            std::unique_ptr<TQR4DiskPageManager>& other = opens.Other;
            TQR4DiskPageManager& r = opens.Reader();
            qr4::TQR4PageOperationHook hook;
            if (c.Hooked) r.SetPageOperationHook(&hook);
            const int32_t before = r.CleanPageCount();
            std::vector<int32_t> named = c.Named;
            r.ReadNamedPages(named);
            r.SetPageOperationHook(nullptr);
            const bool enciphered = info.CryptoAlgorithm != 0;
            EXPECT_EQ(r.CleanPageCount() - before, enciphered && c.KeptEnciphered >= 0 ? c.KeptEnciphered : c.Kept);
            c.After(*w, r);
            if (c.Probe < 0) {
                if (other) other->CloseDatabase();
                w->CloseDatabase();
                continue;
            }
            if (c.ProbeFrom == From::Memory || c.ProbeFrom == From::File) {
                std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
                out.seekp(r.OffsetToFirstPage() + c.Probe * 4096 + 100);
                out.put(0x5A);
            }
            std::unique_ptr<TQR4DiskPageManager> fresh = OpenFile(path, info, true);
            if (c.ProbeFrom == From::Gone) {
                const int32_t code = Raised([&] { read(r, c.Probe); }).Code;
                EXPECT_NE(code, 0);
                EXPECT_EQ(code, Raised([&] { read(*fresh, c.Probe); }).Code);
            } else {
                const Bytes got = read(r, c.Probe);
                const Bytes stored = read(*fresh, c.Probe);
                if (c.ProbeFrom == From::Memory) {
                    EXPECT_EQ(got, VersionedPage(c.Probe, 0));
                    EXPECT_NE(got, stored);
                } else {
                    EXPECT_EQ(got, stored);
                    if (c.ProbeFrom == From::File) {
                        EXPECT_NE(got, VersionedPage(c.Probe, 0));
                    }
                }
            }
            fresh->CloseDatabase();
            if (other) other->CloseDatabase();
            w->CloseDatabase();
        }
    }
    qr4::EncryptionInUse.store(false);
}

TEST_F(DiskPageManagerTest, IsQuorandelDatabaseFile) {
    const std::string plain = Format4File().WriteTo(Path("plain.qr4"));
    Format4File appended;
    appended.Prefix.assign(100000, 0x20);
    const std::string behind = appended.WriteTo(Path("behind.exe"));
    const std::string text = Path("text.txt");
    std::ofstream(text) << std::string(5000, 'q');
    Format4File broken;
    broken.Header.PageSize = 40;
    const std::string invalid = broken.WriteTo(Path("invalid.qr4"));

    struct Case {
        const char* Name;
        std::string File;
        int32_t Code;  // 0: answers
        bool Answer;
    };
    const Case cases[] = {
        {"a database file", plain, 0, true},
        {"a database behind other data", behind, 0, true},
        {"a text file", text, 0, false},
        {"a header that fails validation", invalid, 0, false},
        {"a missing file", Path("missing.qr4"), 11351, false},
    };
    TQR4DiskPageManager manager({5, 3});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        bool answer = !c.Answer;
        const auto error = Raised([&] { answer = manager.IsQuorandelDatabaseFile(c.File, u""); });
        EXPECT_EQ(error.Code, c.Code) << error.Message;
        if (c.Code == 0) {
            EXPECT_EQ(answer, c.Answer);
        }
        EXPECT_FALSE(manager.IsOpened());  // the file it opened is closed again
    }

    // On a manager with a file open: that file is asked as it stands; names of which
    // both forms differ from the open file's are refused.
    ASSERT_EQ(Open(plain).Code, 0);
    EXPECT_TRUE(FManager->IsQuorandelDatabaseFile(plain, u""));
    EXPECT_TRUE(FManager->IsOpened());
    const std::u16string behindUnicode(behind.begin(), behind.end());  // an ASCII path
    EXPECT_EQ(Raised([&] { FManager->IsQuorandelDatabaseFile("", behindUnicode); }).Message,
              "Invalid parameter DatabaseFileName = " + behind + ", FDatabaseFile.FileName = " + plain +
                  " - Native error: 11296");
    EXPECT_TRUE(FManager->IsOpened());
    FManager->CloseDatabase();
}

// ---- Page gains of an exclusive open ----------------------------------------------------------

// A new empty file at Path enciphered as Info says (made, then closed).
std::string MakeEmptyFile(const std::string& path, const qr4::TQR4CryptoInfo& info) {
    std::filesystem::remove(path);
    TQR4DiskPageManager maker(qr4::TQR4LockParams{5, 3});
    maker.CryptoInfo() = info;
    maker.CreateAndOpenDatabase(path, u"", 4096, 8);
    maker.CloseDatabase();
    return path;
}

std::unique_ptr<TQR4DiskPageManager> OpenWriting(const std::string& path, const qr4::TQR4CryptoInfo& info,
                                                 bool exclusive) {
    auto manager = std::make_unique<TQR4DiskPageManager>(qr4::TQR4LockParams{5, 3});
    manager->CryptoInfo() = info;
    bool readOnly = false;
    manager->OpenDatabase(path, u"", readOnly, exclusive, false);
    return manager;
}

// Count pages added by session 1, each filled whole with its number and Salt.
void GainPages(TQR4DiskPageManager& manager, int32_t count, uint8_t salt) {
    for (int32_t i = 0; i < count; ++i) {
        qr4::TQR4Page* page = manager.AddPage(1);
        std::memset(page->PageBuffer(), static_cast<uint8_t>(page->PageNo() * 7 + salt), 4096);
        manager.PutPage(page);
    }
}

// A file is this open's alone while it is open and was made by it or opened exclusively,
// for writing or for reading; a shared open and a closed manager are not alone.
TEST_F(DiskPageManagerTest, AFileIsTheOpensAloneOnlyWhenMadeOrOpenedExclusively) {
    struct Case {
        const char* Name;
        std::function<std::unique_ptr<TQR4DiskPageManager>(const std::string&)> Open;
        bool Alone;
    };
    const auto opened = [](bool ReadOnly, bool Exclusive) {
        return [ReadOnly, Exclusive](const std::string& FileName) {
            auto manager = std::make_unique<TQR4DiskPageManager>(qr4::TQR4LockParams{5, 3});
            bool readOnly = ReadOnly;
            manager->OpenDatabase(FileName, u"", readOnly, Exclusive, false);
            return manager;
        };
    };
    const std::vector<Case> cases = {
        {"made", [](const std::string& FileName) {
             std::filesystem::remove(FileName);
             auto manager = std::make_unique<TQR4DiskPageManager>(qr4::TQR4LockParams{5, 3});
             manager->CreateAndOpenDatabase(FileName, u"", 4096, 8);
             return manager;
         }, true},
        {"opened exclusively for writing", opened(false, true), true},
        {"opened exclusively for reading", opened(true, true), true},
        {"opened shared for writing", opened(false, false), false},
        {"opened shared for reading", opened(true, false), false},
    };
    for (const Case& c : cases) {
        const std::string path = MakeEmptyFile(Path("alone.qr4"), {});
        std::unique_ptr<TQR4DiskPageManager> manager = c.Open(path);
        EXPECT_EQ(manager->FileIsExclusive(), c.Alone) << c.Name;
        manager->CloseDatabase();
        EXPECT_FALSE(manager->FileIsExclusive()) << c.Name;
    }
}

// An exclusive open and a shared one do the same work on copies of one file: whatever the
// exclusive open keeps back of its page gains, the two files hold the same bytes wherever
// the file must hold them (after a commit, a rollback, a read of the header or of a map
// page, a flush, a close), and the exclusive file reopens with what was committed.
TEST_F(DiskPageManagerTest, AnExclusiveOpenKeepsPageGainsBackUntilTheFileMustHoldThem) {
    using Manager = TQR4DiskPageManager;
    struct Case {
        const char* Name;
        int32_t Gains;                          // pages added before the end
        std::function<void(Manager&)> End;      // what makes the file hold them
        bool Committed;                         // the pages are in the file afterwards
    };
    const std::vector<Case> cases = {
        {"one gain, then a commit", 1, [](Manager& m) { m.ApplyChanges(1); }, true},
        {"gains over three extents, then a commit", 20, [](Manager& m) { m.ApplyChanges(1); }, true},
        {"many gains, then one commit", 300, [](Manager& m) { m.ApplyChanges(1); }, true},
        {"gains, then a rollback", 20, [](Manager& m) { m.CancelChanges(1); }, false},
        {"gains, then a flush", 20, [](Manager& m) { m.FlushFileBuffers(); }, false},
        {"gains, then the header read back", 20, [](Manager& m) { (void)m.GetState(); }, false},
        {"gains, then a map page read back",
         20,
         [](Manager& m) {
             uint8_t map[4096];
             m.ReadPageRegion(map, 0, -40, 4096);
         },
         false},
        {"gains, then a close", 20, [](Manager& m) { m.CloseDatabase(); }, false},
    };
    for (const qr4::TQR4CryptoInfo& info : PlainAndEnciphered()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.Name << (info.CryptoAlgorithm != 0 ? ", enciphered" : ""));
            const std::string exclusivePath = MakeEmptyFile(Path("exclusive.qr4"), info);
            const std::string sharedPath = Path("shared.qr4");
            std::filesystem::copy_file(exclusivePath, sharedPath, std::filesystem::copy_options::overwrite_existing);
            const Bytes start = Format4File::Read(exclusivePath);
            std::unique_ptr<Manager> exclusive = OpenWriting(exclusivePath, info, true);
            std::unique_ptr<Manager> shared = OpenWriting(sharedPath, info, false);
            EXPECT_TRUE(exclusive->DefersPageGains());
            EXPECT_FALSE(shared->DefersPageGains());
            // Pages committed first, so that a rollback has something to keep.
            GainPages(*exclusive, 2, 1);
            GainPages(*shared, 2, 1);
            exclusive->ApplyChanges(1);
            shared->ApplyChanges(1);
            const Bytes committed = Format4File::Read(sharedPath);
            ASSERT_EQ(Format4File::Read(exclusivePath), committed);
            GainPages(*exclusive, c.Gains, 2);
            GainPages(*shared, c.Gains, 2);
            // Kept back: the file still holds the commit's bytes, but the page count is known.
            EXPECT_TRUE(exclusive->HasDeferredWrites());
            EXPECT_FALSE(shared->HasDeferredWrites());
            EXPECT_EQ(Format4File::Read(exclusivePath), committed);
            EXPECT_EQ(exclusive->QueryPageCount(), shared->QueryPageCount());
            c.End(*exclusive);
            c.End(*shared);
            EXPECT_FALSE(exclusive->HasDeferredWrites());
            EXPECT_EQ(Format4File::Read(exclusivePath), Format4File::Read(sharedPath));
            if (exclusive->IsOpened()) exclusive->CloseDatabase();
            if (shared->IsOpened()) shared->CloseDatabase();
            const Bytes closed = Format4File::Read(sharedPath);
            EXPECT_EQ(Format4File::Read(exclusivePath), closed);
            EXPECT_NE(closed, start);
            // Reopened, the file reads what was committed.
            std::unique_ptr<Manager> again = OpenFile(exclusivePath, info, true);
            const int32_t last = again->QueryPageCount() - 1;
            qr4::TQR4Page* page = again->GetPage(1, c.Committed ? last : 4);
            EXPECT_EQ(page->PageBuffer()[100], static_cast<uint8_t>(page->PageNo() * 7 + (c.Committed ? 2 : 1)));
            again->PutPage(page);
            again->CloseDatabase();
        }
    }
    qr4::EncryptionInUse.store(false);
}

// Sessions share the manager, so every apply names how its change ends: a commit's
// journal reaches the disk before its writes whatever the apply of another session
// (a write outside a transaction) asked just before it, and the other way round.
TEST_F(DiskPageManagerTest, EveryApplyEndsItsChangeAsItAsks) {
    using qr4::TQR4PageManager;
    struct Step {
        int32_t Session;
        TQR4PageManager::TQR4ApplyEnd End;
        bool Durable;        // the journal syncs while the apply writes
        bool JournalStays;   // the change goes on after the apply
    };
    const Step steps[] = {
        {2, TQR4PageManager::aeQuick, false, false}, {1, TQR4PageManager::aeFlush, true, false},
        {2, TQR4PageManager::aeQuick, false, false}, {1, TQR4PageManager::aeKeep, true, true},
        // A change made durable stays so until it ends, here with the quick apply's end.
        {2, TQR4PageManager::aeQuick, true, false},  {1, TQR4PageManager::aeFlush, true, false},
    };
    const qr4::TQR4CryptoInfo plain;
    std::unique_ptr<TQR4DiskPageManager> manager = OpenWriting(MakeEmptyFile(Path(), plain), plain, false);
    std::vector<bool> durable;
    TQR4PageManager::SetApplyChangesHook([&] { durable.push_back(manager->DatabaseFile().ChangeDurable()); });
    for (const Step& step : steps) {
        qr4::TQR4Page* page = manager->AddPage(step.Session);
        std::memset(page->PageBuffer(), 0x5A, 4096);
        manager->PutPage(page);
        manager->ApplyChanges(step.Session, step.End);
        EXPECT_EQ(manager->DatabaseFile().ChangeJournaled(), step.JournalStays);
    }
    TQR4PageManager::SetApplyChangesHook({});
    std::vector<bool> expected;
    for (const Step& step : steps) expected.push_back(step.Durable);
    EXPECT_EQ(durable, expected);
    manager->CloseDatabase();
}

// A write that fails while the kept-back writes go to the file raises from the commit before
// any of its pages is written, and loses nothing committed before: for each write of the
// write-out a dry run counted, the file reopens with the pages committed earlier; once the
// failure is gone the commit goes through.
TEST_F(DiskPageManagerTest, AFailedWriteOutRaisesAndLosesNothingCommitted) {
    const qr4::TQR4CryptoInfo plain;
    const auto prepare = [&]() {
        std::unique_ptr<TQR4DiskPageManager> manager =
            OpenWriting(MakeEmptyFile(Path(), plain), plain, true);
        GainPages(*manager, 5, 1);
        manager->ApplyChanges(1);
        GainPages(*manager, 12, 2);
        return manager;
    };
    int32_t writes = 0;
    {
        std::unique_ptr<TQR4DiskPageManager> manager = prepare();
        qr4::TQR4DatabaseFile::FailWrite(0, 0);
        manager->WriteOutDeferredWrites();
        writes = static_cast<int32_t>(qr4::TQR4DatabaseFile::WritesLetPass().size());
        ASSERT_GE(writes, 2);  // a map page and the header at least
        manager->CloseDatabase();
    }
    for (int32_t n = 1; n <= writes; ++n) {
        SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(writes));
        std::unique_ptr<TQR4DiskPageManager> manager = prepare();
        qr4::TQR4DatabaseFile::FailWrite(n, ENOSPC);
        const auto error = Raised([&] { manager->ApplyChanges(1); });
        qr4::TQR4DatabaseFile::FailWrite(0, 0);
        EXPECT_TRUE(error.Code == 10475 || error.Code == 10462) << error.Code;
        // What was not written is still kept back, and goes at the close.
        EXPECT_TRUE(manager->HasDeferredWrites());
        manager->CloseDatabase();
        std::unique_ptr<TQR4DiskPageManager> again = OpenFile(Path(), plain, true);
        for (int32_t pageNo = 3; pageNo < 8; ++pageNo) {
            qr4::TQR4Page* page = again->GetPage(1, pageNo);
            EXPECT_EQ(page->PageBuffer()[100], static_cast<uint8_t>(pageNo * 7 + 1)) << pageNo;
            again->PutPage(page);
        }
        again->CloseDatabase();
    }
    // The same failure, then the commit again: it goes through.
    std::unique_ptr<TQR4DiskPageManager> manager = prepare();
    qr4::TQR4DatabaseFile::FailWrite(1, ENOSPC);
    EXPECT_NE(Raised([&] { manager->WriteOutDeferredWrites(); }).Code, 0);
    qr4::TQR4DatabaseFile::FailWrite(0, 0);
    EXPECT_TRUE(manager->HasDeferredWrites());
    manager->WriteOutDeferredWrites();
    EXPECT_FALSE(manager->HasDeferredWrites());
    manager->CloseDatabase();
}

class DiskPageManagerPeerTest : public DiskPageManagerTest {
protected:
    void SetUp() override {
        DiskPageManagerTest::SetUp();
        ASSERT_TRUE(FOther.Valid());
        FPath = Format4File().WriteTo(Path());
    }
    qr4_storage_test::PeerProcess FOther;
    std::string FPath;
};

TEST_F(DiskPageManagerPeerTest, TheFreeSpaceLockWaitsForAnotherProcess) {
    ASSERT_EQ(FOther.OpenFile(FPath, true, false), "ok ro");
    ASSERT_EQ(Open(FPath).Code, 0);
    ASSERT_TRUE(FOther.Lock(296));
    {
        qr4_storage_test::RecordingClock clock;
        const auto error = Raised([&] { FManager->GetState(); });
        EXPECT_EQ(error.Message, "Error locking FreeSpaceManager in database '" + FPath +
                                     "' - Native error: 11702");
        EXPECT_EQ(clock.Sleeps(), (std::vector<uint32_t>{3, 3, 3, 3, 3}));
    }
    EXPECT_TRUE(FManager->DatabaseFile().IsByteLocked(296));
    ASSERT_TRUE(FOther.Unlock(296));
    EXPECT_EQ(FManager->GetState(), 0u);
    EXPECT_FALSE(FOther.Probe(296));  // released after use

    ASSERT_TRUE(FOther.Lock(297));
    EXPECT_FALSE(FManager->InternalLockTableList(true));
    EXPECT_FALSE(FManager->InternalLockTableList(false));
    ASSERT_TRUE(FOther.Unlock(297));
    EXPECT_TRUE(FManager->InternalLockTableList(false));
    EXPECT_TRUE(FOther.Probe(297));
    EXPECT_TRUE(FManager->InternalUnlockTableList(false));
}

// A clock that runs an action at one of its sleeps (counted from 1), then sleeps as asked.
class ActingClock : public platform::Clock {
public:
    ActingClock(size_t at, std::function<void()> action) : FAt(at), FAction(std::move(action)) {
        FPrevious = platform::SetClock(this);
    }
    ~ActingClock() override { platform::SetClock(FPrevious); }
    ActingClock(const ActingClock&) = delete;
    ActingClock& operator=(const ActingClock&) = delete;

    uint32_t Ticks() override { return FNow; }
    void Sleep(uint32_t milliseconds) override {
        FNow += milliseconds;
        FSleeps.push_back(milliseconds);
        if (FSleeps.size() == FAt) FAction();
    }
    const std::vector<uint32_t>& Sleeps() const { return FSleeps; }

private:
    size_t FAt;
    std::function<void()> FAction;
    uint32_t FNow = 1000;
    std::vector<uint32_t> FSleeps;
    platform::Clock* FPrevious = nullptr;
};

TEST_F(DiskPageManagerPeerTest, AReleaseByTheOtherProcessDuringTheWaitLetsItThrough) {
    ASSERT_EQ(FOther.OpenFile(FPath, true, false), "ok ro");
    ASSERT_EQ(Open(FPath).Code, 0);
    ASSERT_TRUE(FOther.Lock(296));
    bool released = false;
    ActingClock clock(2, [&] { released = FOther.Unlock(296); });
    uint32_t state = 0xFFFFFFFF;
    const auto error = Raised([&] { state = FManager->GetState(); });
    EXPECT_EQ(error.Code, 0) << error.Message;
    EXPECT_TRUE(released);
    EXPECT_EQ(state, 0u);
    EXPECT_EQ(clock.Sleeps(), (std::vector<uint32_t>{3, 3}));  // the third try took the byte
    EXPECT_FALSE(FOther.Probe(296));                            // and let it go after the read
}

TEST_F(DiskPageManagerPeerTest, ASecondWriterIsRefused) {
    ASSERT_EQ(FOther.OpenFile(FPath, true, true), "ok rw");
    const Bytes before = Format4File::Read(FPath);
    const auto error = Open(FPath);
    EXPECT_EQ(error.Code, 30364);
    EXPECT_NE(error.Message.find("Error code: " + std::to_string(EBUSY)), std::string::npos);
    EXPECT_EQ(Open(FPath, true).Code, 0);
    EXPECT_EQ(Format4File::Read(FPath), before);
}

// Page buffers come from the slab with whatever bytes an earlier owner left: a run read
// ahead that the file ends within, a page added after them and pages taken again after a
// free answer the file's bytes, all-zero bytes or the read's failure, never those bytes.
TEST_F(DiskPageManagerTest, BuffersTakenAgainShowNoneOfTheirOldBytes) {
    const auto poisonSlab = [] {
        std::vector<void*> taken;
        for (int i = 0; i < 64; ++i) {
            taken.push_back(qr4::MemoryManager->GetMemFromSlab(4096));
            std::memset(taken.back(), 0xA5, 4096);
        }
        for (void*& buffer : taken) qr4::MemoryManager->FreeAndNilMem(buffer);
    };
    const int32_t count = qr4::DefaultPageCacheCapacity + 60;
    for (const qr4::TQR4CryptoInfo& info : PlainAndEnciphered()) {
        SCOPED_TRACE(info.CryptoAlgorithm != 0 ? "enciphered" : "plain");
        const std::string path = Path();
        std::unique_ptr<TQR4DiskPageManager> w = MakeVersionedFile(path, info, count);
        std::unique_ptr<TQR4DiskPageManager> r = OpenFile(path, info, true);
        // The file ends 100 bytes into page 14, after the reader learnt its size.
        std::filesystem::resize_file(path, static_cast<uintmax_t>(r->OffsetToFirstPage() + 14 * 4096 + 100));
        poisonSlab();
        ASSERT_EQ(ReadPageBytes(*r, 10), VersionedPage(10, 0));
        for (int32_t pageNo = 11; pageNo < 14; ++pageNo) EXPECT_EQ(ReadPageBytes(*r, pageNo), VersionedPage(pageNo, 0));
        std::unique_ptr<TQR4DiskPageManager> fresh = OpenFile(path, info, true);
        for (int32_t pageNo = 14; pageNo < 17; ++pageNo) {
            const int32_t code = Raised([&] { ReadPageBytes(*r, pageNo); }).Code;
            EXPECT_NE(code, 0) << pageNo;
            EXPECT_EQ(code, Raised([&] { ReadPageBytes(*fresh, pageNo); }).Code) << pageNo;
        }
        fresh->CloseDatabase();
        r->CloseDatabase();
        w->CloseDatabase();
        // A page added after a free: every byte past its header is zero (plain file).
        std::filesystem::remove(path);
        std::unique_ptr<TQR4DiskPageManager> again = MakeVersionedFile(path, info, 8);
        poisonSlab();
        qr4::TQR4Page page(again.get());
        page.SetPageNo(5);
        again->InternalInitPage(&page);
        if (info.CryptoAlgorithm == 0) {
            const Bytes data(page.PageData(), page.PageData() + page.PageDataSize());
            EXPECT_EQ(data, Bytes(data.size(), 0));
        }
        again->CloseDatabase();
        std::filesystem::remove(path);
    }
    qr4::EncryptionInUse.store(false);
}

// A store destroyed while its cache, its clean images and the runs' spares hold buffers
// gives every one of them back once.
TEST_F(DiskPageManagerTest, AStoreDestroyedWithPagesHeldGivesEveryBufferBack) {
    for (const qr4::TQR4CryptoInfo& info : PlainAndEnciphered()) {
        SCOPED_TRACE(info.CryptoAlgorithm != 0 ? "enciphered" : "plain");
        const std::string path = Path();
        const int32_t count = qr4::DefaultPageCacheCapacity + 60;
        MakeVersionedFile(path, info, count)->CloseDatabase();
        const int64_t before = qr4::MemoryManager->TotalMemAllocated();
        {
            std::unique_ptr<TQR4DiskPageManager> r = OpenFile(path, info, true);
            for (int32_t pageNo = 3; pageNo < count; ++pageNo) ASSERT_EQ(ReadPageBytes(*r, pageNo), VersionedPage(pageNo, 0));
            qr4::TQR4Page* held = r->GetPage(1, 5);
            (void)held;
            EXPECT_GT(r->CleanPageCount(), 0);
            EXPECT_GT(qr4::MemoryManager->TotalMemAllocated(), before);
        }
        EXPECT_EQ(qr4::MemoryManager->TotalMemAllocated(), before);
        std::filesystem::remove(path);
    }
    qr4::EncryptionInUse.store(false);
}

}  // namespace
