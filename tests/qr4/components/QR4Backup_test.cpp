// The backup file: its header and information stream byte by byte, backup and restore
// with compression and encryption, the backup's information and the signature tests,
// and restores from damaged backups, which leave the database file as it was.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "qr4/components/QR4Backup.h"
#include "tests/qr4/components/ComponentsFixture.h"

namespace qr4::components_test {
namespace {

std::string FileBytes(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& Path, const std::string& Bytes) {
    std::ofstream out(Path, std::ios::binary | std::ios::trunc);
    out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

std::string Hex(const std::string& Bytes) {
    std::string hex;
    for (const unsigned char b : Bytes) {
        if (!hex.empty()) hex += ' ';
        hex += "0123456789ABCDEF"[b >> 4];
        hex += "0123456789ABCDEF"[b & 15];
    }
    return hex;
}

void PutInt32(std::string& Bytes, size_t Offset, uint32_t Value) { std::memcpy(&Bytes[Offset], &Value, 4); }

class BackupTest : public ComponentsTest {
protected:
    void SetUp() override {
        ComponentsTest::SetUp();
        File = Path("d.qr4");
        Bak = Path("d.bak");
    }
    void TearDown() override {
        Db.reset();
        ComponentsTest::TearDown();
    }
    // The database d.qr4 with the tables A and BC, and its component.
    void MakeTwoTables() {
        MakeIdNameTable(File, "A", {1, 2, 3});
        MakeIdNameTable(File, "BC", {4, 5});
        Db = NewDatabase("D", File);
    }
    void UseCipher(TQR4CryptoAlgorithm Algorithm, TQR4CryptoMode Mode, const std::string& Password) {
        Db->BackupParams().CryptoParams().SetCryptoAlgorithm(Algorithm);
        Db->BackupParams().CryptoParams().SetCryptoMode(Mode);
        Db->BackupParams().CryptoParams().SetPassword(Password);
    }

    std::string File, Bak;
    std::unique_ptr<TQR4Database> Db;
};

// A plain backup is the header, the information stream and the database's bytes.
TEST_F(BackupTest, PlainBackupLayout) {
    MakeTwoTables();
    Db->BackupParams().Description = "Nightly";
    Db->BackupParams().BlockSize = 102400;
    const std::string database = FileBytes(File);
    Db->Backup(Bak, u"");
    const std::string b = FileBytes(Bak);
    ASSERT_EQ(b.size(), 324 + database.size());
    EXPECT_EQ(b.substr(0, 4), "QR4B");
    EXPECT_EQ(Hex(b.substr(4, 4)), "00 90 01 00");
    EXPECT_EQ(Hex(b.substr(8, 2)), "00 01");
    EXPECT_EQ(Hex(b.substr(294, 4)), "02 00 00 00");
    EXPECT_EQ(Hex(b.substr(298, 4)), "07 00 00 00");
    EXPECT_EQ(Hex(b.substr(302, 4)), "12 00 00 00");
    EXPECT_EQ(Hex(b.substr(306, 18)), "4E 69 67 68 74 6C 79 01 00 00 00 41 02 00 00 00 42 43");
    EXPECT_EQ(b.substr(324), database);
    int64_t size = 0;
    std::memcpy(&size, &b[286], 8);
    EXPECT_EQ(size, static_cast<int64_t>(database.size()));

    std::vector<std::string> tables{"stale"};
    const TQR4BackupInfo info = Db->GetBackupInfo(Bak, &tables);
    EXPECT_EQ(info.Description, "Nightly");
    EXPECT_EQ(info.TableCount, 2);
    EXPECT_EQ(info.FileSize, static_cast<int64_t>(database.size()));
    EXPECT_FALSE(info.Encrypted);
    EXPECT_GT(info.Date, 0.0);
    EXPECT_EQ(tables, (std::vector<std::string>{"A", "BC"}));
}

// The backup lists the tables through a read-only open (the file is only read, and
// closing a database opened for writing flushes it), and ReadOnly is as it was after.
TEST_F(BackupTest, TablesAreListedThroughAReadOnlyOpen) {
    MakeTwoTables();
    for (const bool readOnly : {false, true}) {
        Db->SetReadOnly(readOnly);
        std::vector<bool> seen;
        Db->AfterConnect = [&](platform::TComponent&) { seen.push_back(Db->ReadOnly()); };
        Db->Backup(Bak, u"");
        EXPECT_EQ(seen, std::vector<bool>{true}) << readOnly;
        EXPECT_EQ(Db->ReadOnly(), readOnly);
        const std::string b = FileBytes(Bak), database = FileBytes(File);
        EXPECT_TRUE(b.size() > database.size() && b.substr(b.size() - database.size()) == database) << readOnly;
    }
}

// A database without tables: TableCount 0, only the description in the information.
TEST_F(BackupTest, EmptyDatabaseHoldsOnlyTheDescription) {
    MakeDatabase(File);
    Db = NewDatabase("D", File);
    Db->BackupParams().Description = "x";
    Db->Backup("", platform::Utf8ToWide(Bak));
    const std::string b = FileBytes(Bak);
    EXPECT_EQ(Hex(b.substr(294, 12)), "00 00 00 00 01 00 00 00 01 00 00 00");
    EXPECT_EQ(b.substr(306, 1), "x");
    EXPECT_EQ(b.substr(307), FileBytes(File));
}

// Backups with each compression, with and without a cipher, restore byte for byte
// (blocks of 5000 bytes, so the last block is shorter); an enciphered header names
// the cipher and the password.
TEST_F(BackupTest, RestoresEveryKindByteForByte) {
    MakeTwoTables();
    const std::string database = FileBytes(File);
    ASSERT_NE(database.size() % 5000, 0u);
    struct Case {
        TCompressionAlgorithm Compression;
        TQR4CryptoAlgorithm Cipher;
        TQR4CryptoMode Mode;
    };
    const Case cases[] = {{caNone, craNone, qcmCTS},         {caZLIB, craNone, qcmCTS},
                          {caBZIP, craNone, qcmCTS},         {caZLIB, craRijndael_128, qcmCBC},
                          {caNone, craRijndael_128, qcmCBC}, {caBZIP, craTwofish_256, qcmCTS}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Compression) + "/" + std::to_string(c.Cipher));
        Db->BackupParams().CompressionAlgorithm = c.Compression;
        Db->BackupParams().BlockSize = 5000;
        Db->BackupParams().Description = "d";
        UseCipher(c.Cipher, c.Mode, c.Cipher == craNone ? "" : "secret");
        std::vector<double> progress;
        Db->OnProgress = [&](platform::TComponent*, double p, TQR4DatabaseOperation op, bool&) {
            EXPECT_TRUE(op == dbopBackup || op == dbopRestore);
            progress.push_back(p);
        };
        Db->Backup(Bak);
        const std::string b = FileBytes(Bak);
        EXPECT_EQ(static_cast<uint8_t>(b[8]), c.Compression);
        EXPECT_EQ(static_cast<uint8_t>(b[270]), c.Cipher);
        if (c.Cipher != craNone) {
            EXPECT_NE(b[272], 0);
            EXPECT_NE(b.substr(306, 12), std::string("d\x01\0\0\0A\x02\0\0\0BC", 12));
        }
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back(), 100.0);
        WriteBytes(File, "overwritten");
        Db->Restore(Bak);
        EXPECT_EQ(FileBytes(File), database);
        Db->OnProgress = nullptr;
    }
    EXPECT_EQ(IdsOf(File, "BC"), (std::vector<int32_t>{4, 5}));
}

// Wrong crypto parameters: the information holds only the two flags, a restore is
// refused and leaves the database as it was; the crypto test says so.
TEST_F(BackupTest, WrongCryptoParameters) {
    MakeTwoTables();
    UseCipher(craRijndael_128, qcmCBC, "right");
    Db->BackupParams().Description = "secret text";
    Db->Backup(Bak);
    EXPECT_TRUE(Db->IsQuorandelBackupFileCryptoParamsValid(Bak));
    std::vector<std::string> names;
    const TQR4BackupInfo right = Db->GetBackupInfo(Bak, &names);
    EXPECT_EQ(right.Description, "secret text");
    EXPECT_EQ(right.TableCount, 2);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "BC"}));
    EXPECT_EQ(FileBytes(Bak).find("secret text"), std::string::npos);
    UseCipher(craRijndael_128, qcmCBC, "wrong");
    EXPECT_FALSE(Db->IsQuorandelBackupFileCryptoParamsValid(Bak));
    std::vector<std::string> tables{"kept"};
    const TQR4BackupInfo info = Db->GetBackupInfo(Bak, &tables);
    EXPECT_TRUE(info.Encrypted);
    EXPECT_TRUE(info.EncryptedByPassword);
    EXPECT_EQ(info.Description, "");
    EXPECT_EQ(info.TableCount, 0);
    EXPECT_EQ(tables, std::vector<std::string>{"kept"});
    const std::string before = FileBytes(File);
    EXPECT_EQ(Failure([&] { Db->Restore(Bak); }), "Error - invalid crypto parameters for the backup file");
    EXPECT_EQ(FileBytes(File), before);
}

// The signature test, the name and existence checks, and an open database.
TEST_F(BackupTest, SignatureAndArgumentChecks) {
    MakeTwoTables();
    Db->Backup(Bak);
    EXPECT_TRUE(Db->IsQuorandelBackupFile(Bak));
    const std::string b = FileBytes(Bak);
    WriteBytes(Path("short.bak"), b.substr(0, 305));
    EXPECT_FALSE(Db->IsQuorandelBackupFile(Path("short.bak")));
    WriteBytes(Path("x.bak"), "QR4X" + b.substr(4));
    EXPECT_FALSE(Db->IsQuorandelBackupFile(Path("x.bak")));
    EXPECT_FALSE(Db->IsQuorandelBackupFile(Path("none.bak")));
    EXPECT_EQ(Failure([&] { Db->Restore(Path("x.bak")); }), "Error - invalid backup file");
    EXPECT_EQ(Failure([&] { Db->GetBackupInfo(Path("short.bak"), nullptr); }), "Error - invalid backup file");

    EXPECT_EQ(ErrorOf([&] { Db->Backup(""); }).Code, 11745);
    EXPECT_EQ(ErrorOf([&] { Db->Restore(""); }).Code, 11746);
    EXPECT_EQ(ErrorOf([&] { Db->Backup(""); }).Message, "Error - backup file name is empty - Native error: 11745");
    EXPECT_EQ(Failure([&] { Db->Restore(Path("none.bak")); }), "Error - backup file does not exists");
    EXPECT_EQ(Failure([&] { Db->GetBackupInfo("", nullptr); }), "Error - backup file does not exists");
    Db->Open();
    EXPECT_EQ(Failure([&] { Db->Backup(Bak); }), "Cannot perform this operation on an open database");
    EXPECT_EQ(Failure([&] { Db->Restore(Bak); }), "Cannot perform this operation on an open database");
}

// Damaged backups: cut inside the block part, or with nasty stored sizes in the header,
// the information stream and the compressed blocks' headers. Each restore raises an
// engine or database error or restores the right bytes; the database file is never
// left damaged and no new file is left behind.
TEST_F(BackupTest, DamagedBackupLeavesDatabaseAsItWas) {
    MakeTwoTables();
    const std::string database = FileBytes(File);
    for (const TCompressionAlgorithm compression : {caNone, caZLIB}) {
        Db->BackupParams().CompressionAlgorithm = compression;
        Db->BackupParams().BlockSize = 8192;
        Db->BackupParams().Description = "dd";
        Db->Backup(Bak);
        const std::string good = FileBytes(Bak);
        std::vector<std::string> damaged;
        for (const size_t cut : {good.size() - 1, good.size() - 100, size_t{400}, size_t{330}})
            damaged.push_back(good.substr(0, cut));
        // InfoSize, DescriptionLength, TableCount, BlockSize, the first name length and
        // (compressed) the first block's two sizes.
        const size_t infoStart = 306, blocks = 306 + 2 + 4 + 1 + 4 + 2;
        std::vector<size_t> fields{302, 298, 294, 4, infoStart + 2};
        if (compression != caNone) fields.insert(fields.end(), {blocks, blocks + 4});
        for (const size_t field : fields)
            for (const uint32_t nasty : corrupt_test::NastyLengths) {
                std::string bad = good;
                PutInt32(bad, field, nasty);
                damaged.push_back(bad);
            }
        int iteration = 0;
        for (const std::string& bad : damaged) {
            WriteBytes(Bak, bad);
            corrupt_test::ExpectCleanOutcome([&] { Db->Restore(Bak); }, iteration);
            corrupt_test::ExpectCleanOutcome([&] { Db->GetBackupInfo(Bak, nullptr); }, iteration);
            EXPECT_EQ(FileBytes(File), database) << "iteration " << iteration;
            ++iteration;
        }
    }
    for (const auto& entry : std::filesystem::directory_iterator(std::string(Folder / "")))
        EXPECT_EQ(entry.path().filename().string().rfind("QRD", 0), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace qr4::components_test
