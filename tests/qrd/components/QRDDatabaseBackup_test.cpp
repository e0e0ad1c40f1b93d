/*
 * Checks that databases survive the way into a file or stream and back, and that a refused or
 * broken transfer leaves the target as it was. The disk tests work on a copy of a database file
 * through the component "db": its BackupParams steer Backup, GetBackupInfo and Restore, and the
 * results are compared as file bytes, as rows and by the work files left in the folder. The
 * in-memory tests build the databases "S1" and "S2" and move tables, or the whole of "S1", between
 * them. Tables find their database by its component name, so that component has to exist before
 * they open.
 */
#include "qrd/components/QRDDatabaseBackup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/Stream.h"
#include "platform/text/DateTime.h"
#include "qrd/components/QRDDatabaseWorkFiles.h"
#include "qrd/components/QRDDefinitionModel.h"
#include "qrd/components/QRDTable.h"
#include "qrd/crypto/streams/QRDWideStringList.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qrd/components/ComponentsFixture.h"
#include "tests/qrd/components/ComponentsTestSupport.h"

namespace qrd {
namespace {

using components_test::DiskDatabase;
using components_test::ErrorOf;
using Error = std::pair<int32_t, std::string>;

// Reads the file in binary so that each byte counts; a file that cannot be opened gives an empty
// string.
std::string Contents(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the whole file. The temporary stream is closed at the end of the statement, so the
// bytes are on hand for the next reader.
void Write(const std::string& Path, const std::string& Bytes) {
    std::ofstream(Path, std::ios::binary | std::ios::trunc) << Bytes;
}

// Copies four bytes out in the machine's own byte order. The caller must make sure that Offset + 4
// lies within the bytes, since nothing is checked here.
int32_t Int32At(const std::string& Bytes, size_t Offset) {
    int32_t value = 0;
    std::memcpy(&value, Bytes.data() + Offset, 4);
    return value;
}

// Turns the list into a vector that can be compared in one step.
std::vector<std::u16string> Names(const TQRDWideStringList& List) {
    std::vector<std::u16string> names;
    for (int32_t i = 0; i < List.Count(); ++i) names.push_back(List.GetStrings(i));
    return names;
}

// A database component "db" on a copy of the fixture, backed up with the description "Hello".
class DatabaseBackup : public components_test::ComponentsFixture {
protected:
    // The component gets a copy of the fixture's file, so that a test may overwrite or damage it.
    void SetUp() override {
        path = CopyOfFixture("db.qrd");
        database = DiskDatabase("db", path);
        database->BackupParams()->SetDescription(u"Hello");
    }

    // Sets the cipher in the component's BackupParams, where it serves later backups as well as
    // the reading of enciphered ones. It stays in force until it is changed.
    void UseCipher(const std::string& Password) {
        TQRDCryptoParamsEditor* crypto = database->BackupParams()->CryptoParams();
        crypto->SetCryptoAlgorithm(craRijndael_128);
        crypto->SetPassword(Password);
    }
    // "id:name" of the customers and the ids of the orders.
    std::vector<std::u16string> Rows() {
        std::vector<std::u16string> rows;
        // Each table object ends with its round of the loop, before the database is closed below.
        for (const char16_t* name : {u"customers", u"orders"}) {
            TQRDTable table(nullptr);
            table.SetDatabaseName("db");
            table.SetTableName(name);
            table.Open();
            for (; !table.Eof(); table.Next())
                rows.push_back(table.Fields()[0]->AsString() + u":" + table.Fields()[1]->AsString());
        }
        database->Close();  // kept connected otherwise
        return rows;
    }
    // The hidden work files left in the folder.
    int WorkFilesLeft() const {
        // Files are counted by their name alone, so a count of 0 after an operation means that no
        // work file was left, whatever its content.
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(Folder.Path()))
            if (IsWorkFileName(entry.path().filename().string())) ++count;
        return count;
    }

    std::string path;
    std::string backup = Folder / "db.bak";
    // Destroyed before the base class and its folder, so the component has let go of its file by
    // the time the folder goes.
    std::unique_ptr<TQRDDatabase> database;
};

// Checks the fixed places of the header in a plain backup, then reads the same facts through
// GetBackupInfo.
TEST_F(DatabaseBackup, HeaderHoldsTheSizesAndTheDescription) {
    database->Backup(backup);
    const std::string bytes = Contents(backup);
    // The checks below read up to offset 320, where the five characters of the description end.
    ASSERT_GT(bytes.size(), 310u);
    EXPECT_EQ(bytes.substr(0, 4), "QRDB");
    // This byte is 0 in a plain backup and differs from 0 in an enciphered one.
    EXPECT_EQ(bytes[270], 0);
    // The length counts bytes and not characters: "Hello" has 5 UTF-16 units of 2 bytes, which
    // gives 10.
    EXPECT_EQ(Int32At(bytes, 298), 10);
    EXPECT_EQ(Int32At(bytes, 306), 10);  // the description's byte count opens the info block
    EXPECT_EQ(bytes.substr(310, 10), std::string("H\0e\0l\0l\0o\0", 10));
    // The number of tables: customers and orders.
    EXPECT_EQ(Int32At(bytes, 294), 2);
    int64_t size = 0;
    // The database's size takes eight bytes, more than Int32At reads, so it is copied here.
    std::memcpy(&size, bytes.data() + 286, 8);
    EXPECT_EQ(size, static_cast<int64_t>(std::filesystem::file_size(path)));

    TQRDWideStringList tables;
    const TQRDBackupInfo info = database->GetBackupInfo(backup, &tables);
    EXPECT_FALSE(info.Encrypted);
    EXPECT_EQ(info.Description, u"Hello");
    EXPECT_EQ(info.TableCount, 2);
    EXPECT_EQ(info.FileSize, size);
    // Dates count in days, so 1.0 / 24 allows a difference of one hour.
    EXPECT_LT(std::fabs(info.Date - platform::Now()), 1.0 / 24);
    EXPECT_EQ(Names(tables), (std::vector<std::u16string>{u"customers", u"orders"}));
}

// The same database is backed up with and without a cipher and compared piece by piece, then read
// with the right and with a wrong password.
TEST_F(DatabaseBackup, ACipherSealsTheHeaderAndTheInfoBlock) {
    database->Backup(backup);
    const std::string plain = Contents(backup);
    const std::string sealedPath = Folder / "sealed.bak";
    UseCipher("secret");
    database->Backup(sealedPath);
    const std::string sealed = Contents(sealedPath);
    EXPECT_NE(sealed[270], 0);
    EXPECT_NE(sealed.substr(286, 20), plain.substr(286, 20));  // size, count and info size
    // The length of the info block comes from the plain backup, because the sealed header's own
    // number is enciphered.
    const int32_t infoSize = Int32At(plain, 302);
    EXPECT_NE(sealed.substr(306, static_cast<size_t>(infoSize)), plain.substr(306, static_cast<size_t>(infoSize)));

    const TQRDBackupInfo info = database->GetBackupInfo(sealedPath, nullptr);
    EXPECT_TRUE(info.Encrypted);
    EXPECT_TRUE(info.EncryptedByPassword);
    EXPECT_EQ(info.TableCount, 2);
    EXPECT_EQ(info.Description, u"Hello");
    EXPECT_EQ(info.FileSize, static_cast<int64_t>(std::filesystem::file_size(path)));
    EXPECT_LT(std::fabs(info.Date - platform::Now()), 1.0 / 24);
    EXPECT_TRUE(database->IsQuorandelBackupFileCryptoParamsValid(sealedPath));

    // With the wrong password GetBackupInfo does not raise. It still tells that the backup is
    // enciphered and by a password, and leaves the sealed facts at zero or empty.
    database->BackupParams()->CryptoParams()->SetPassword("wrong");
    const TQRDBackupInfo refused = database->GetBackupInfo(sealedPath, nullptr);
    EXPECT_TRUE(refused.Encrypted);
    EXPECT_TRUE(refused.EncryptedByPassword);
    EXPECT_EQ(refused.Date, 0);
    EXPECT_EQ(refused.FileSize, 0);
    EXPECT_EQ(refused.TableCount, 0);
    EXPECT_EQ(refused.Description, u"");
    EXPECT_FALSE(database->IsQuorandelBackupFileCryptoParamsValid(sealedPath));
    // A plain backup needs no key, so it passes whatever password is set.
    EXPECT_TRUE(database->IsQuorandelBackupFileCryptoParamsValid(backup));  // not enciphered

    // Restore, unlike GetBackupInfo, raises on a wrong password, and does so before the database
    // file is changed.
    const std::string before = Contents(path);
    EXPECT_EQ(ErrorOf([&] { database->Restore(sealedPath); }),
              Error(0, "Error - invalid crypto parameters for the backup file"));
    EXPECT_EQ(Contents(path), before);
    EXPECT_EQ(WorkFilesLeft(), 0);
}

// The file tests answer with false, while GetBackupInfo and Restore raise for the same files.
TEST_F(DatabaseBackup, FileTestsAnswerFalseForShortAndForeignFiles) {
    database->Backup(backup);
    const std::string bytes = Contents(backup);
    const std::string shortFile = Folder / "short.bak", foreign = Folder / "foreign.bak";
    // The header is 306 bytes long and the info block starts right behind it; 305 bytes are one
    // too few.
    Write(shortFile, bytes.substr(0, 305));
    // Everything but the fourth letter of the signature is as in the good backup, so the signature
    // alone leads to the refusal.
    Write(foreign, "QRDX" + bytes.substr(4));
    EXPECT_FALSE(database->IsQuorandelBackupFile(shortFile));
    EXPECT_FALSE(database->IsQuorandelBackupFile(foreign));
    EXPECT_FALSE(database->IsQuorandelBackupFile(Folder / "missing.bak"));
    EXPECT_TRUE(database->IsQuorandelBackupFile(backup));
    // The name may also come as the second, wide argument when the first one is empty.
    EXPECT_TRUE(database->IsQuorandelBackupFile("", platform::Utf8ToWide(backup)));

    EXPECT_EQ(ErrorOf([&] { database->GetBackupInfo(foreign, nullptr); }), Error(0, "Error - invalid backup file"));
    EXPECT_EQ(ErrorOf([&] { database->Restore(shortFile); }), Error(0, "Error - invalid backup file"));
    EXPECT_EQ(ErrorOf([&] { database->Restore(Folder / "missing.bak"); }),
              Error(0, "Error - backup file does not exists"));
}

TEST_F(DatabaseBackup, EmptyNamesAreRefused) {
    // The three calls share one message; just the native code shows which of them was refused.
    const auto text = [](int32_t Code) {
        return Error(Code, "Error - backup file name is empty - Native error: " + std::to_string(Code));
    };
    EXPECT_EQ(ErrorOf([&] { database->Backup(""); }), text(11745));
    EXPECT_EQ(ErrorOf([&] { database->Restore(""); }), text(11746));
    EXPECT_EQ(ErrorOf([&] { database->GetBackupInfo("", nullptr); }), text(11747));
}

// The failure must not leave a half-made backup that could be taken for a usable one.
TEST_F(DatabaseBackup, AFailedBackupLeavesNoFile) {
    database->BackupParams()->SetBlockSize(0);  // refused by the block writer
    EXPECT_EQ(ErrorOf([&] { database->Backup(backup); }).first, 11378);
    EXPECT_FALSE(std::filesystem::exists(backup));
}

TEST_F(DatabaseBackup, ExportsTheDatabaseAsSQLAndClosesAgain) {
    const std::u16string script = database->ExportDatabaseToSQL(true, false, true, false, true, false, true, true,
                                                                true, true);
    EXPECT_NE(script.find(u"[customers]"), std::u16string::npos);
    EXPECT_NE(script.find(u"[orders]"), std::u16string::npos);
    // The export opened the database for itself and has closed it again.
    EXPECT_FALSE(database->Connected());
}

// Takes the compressed route: back up, empty a table, restore, and find both the file and its rows
// as they were.
TEST_F(DatabaseBackup, RestoreBringsBackTheBackedUpDatabase) {
    database->BackupParams()->SetCompressionAlgorithm(caZLIB);
    database->BackupParams()->SetBlockSize(4096);
    // The file is read before Rows opens the database, and again right after the restore, before
    // anything else opens it.
    const std::string saved = Contents(path);
    const std::vector<std::u16string> rows = Rows();
    std::vector<double> progress;
    database->OnProgress = [&](platform::TComponent*, double Progress, TQRDDatabaseOperation Operation, bool&) {
        // The handler also hears of the backup, so the operation is checked to collect the
        // restore's progress alone.
        if (Operation == dbopRestore) progress.push_back(Progress);
    };
    database->Backup(backup);
    {
        // The block ends the table object before the database is closed.
        TQRDTable orders(nullptr);
        orders.SetDatabaseName("db");
        orders.SetTableName(u"orders");
        orders.EmptyTable();
    }
    database->Close();
    // Proves that the data really changed; otherwise the comparisons after the restore would pass
    // even if it did nothing.
    EXPECT_NE(Rows(), rows);
    database->Restore(backup);
    EXPECT_EQ(Contents(path), saved);
    EXPECT_EQ(Rows(), rows);
    ASSERT_FALSE(progress.empty());
    // The last report is 100, the value of a finished operation.
    EXPECT_EQ(progress.back(), 100);
    EXPECT_EQ(WorkFilesLeft(), 0);
}

// Without a progress handler the plain body moves in runs of blocks; the backup holds the
// same bytes as one made with a handler (all but its date), and restores the same file.
TEST_F(DatabaseBackup, APlainBackupWithoutAHandlerHoldsTheSameBytes) {
    database->BackupParams()->SetBlockSize(1000);
    const std::string saved = Contents(path);
    std::vector<double> progress;
    database->OnProgress = [&](platform::TComponent*, double Progress, TQRDDatabaseOperation, bool&) {
        progress.push_back(Progress);
    };
    const std::string reported = Folder / "reported.bak";
    database->Backup(reported);
    // Shows that the first backup really took the way with a handler; without this the two files
    // would prove nothing about the difference.
    ASSERT_FALSE(progress.empty());
    database->OnProgress = nullptr;
    database->Backup(backup);
    std::string withHandler = Contents(reported);
    std::string without = Contents(backup);
    ASSERT_EQ(without.size(), withHandler.size());
    ASSERT_GT(without.size(), saved.size());
    // The date takes the eight bytes from 278 up to 286 and differs between two backups made one
    // after the other, so it is blanked in both.
    for (size_t i = 278; i < 286; ++i) without[i] = withHandler[i] = 0;  // the date
    EXPECT_EQ(without, withHandler);
    // With neither compression nor cipher the database file stands byte for byte at the end of the
    // backup.
    EXPECT_EQ(without.substr(without.size() - saved.size()), saved);
    // The restore does not need a readable database in the place it writes to: even a file of
    // plain text is replaced.
    Write(path, "not the database any more");
    database->Restore(backup);
    EXPECT_EQ(Contents(path), saved);
    EXPECT_EQ(WorkFilesLeft(), 0);
}

// A bad backup costs the database nothing.
TEST_F(DatabaseBackup, ABadBackupLeavesTheDatabaseUntouched) {
    database->BackupParams()->SetCompressionAlgorithm(caZLIB);
    database->BackupParams()->SetBlockSize(4096);
    database->Backup(backup);
    const std::string bytes = Contents(backup);
    // The body starts behind the 306 bytes of the header and the info block, whose length is
    // stored at offset 302.
    const auto dataStart = static_cast<size_t>(306 + Int32At(bytes, 302));
    std::string flipped = bytes;
    flipped[dataStart + 8 + 20] ^= 0x5A;  // inside the first compressed block
    const struct {
        // One backup ends 100 bytes into its body, the other has its full length but one changed
        // byte.
        const char* Name;
        std::string Bytes;
    } cases[] = {{"cut", bytes.substr(0, dataStart + 100)}, {"flipped", flipped}};
    const std::string before = Contents(path);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string bad = Folder / (std::string(c.Name) + ".bak");
        Write(bad, c.Bytes);
        // ErrorOf gives -1 when nothing was raised, so any other code means that the restore was
        // refused.
        EXPECT_NE(ErrorOf([&] { database->Restore(bad); }).first, -1);
        EXPECT_EQ(Contents(path), before);
        EXPECT_EQ(WorkFilesLeft(), 0);
    }
}

// ---- Database and table streams of in-memory databases -----------------------------------------

// In-memory databases "S1" (customers with a key, orders with a foreign key to it,
// three rows each) and "S2" (empty).
// ---- Whole-database streams of databases that have none ----

TEST_F(DatabaseBackup, ARefusedWholeDatabaseSaveLeavesTheTargetAsItWas) {
    const std::string kept = Folder / "kept.bin";
    Write(kept, std::string(28, 'k'));
    std::filesystem::permissions(kept, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read);
    const Error refused{0, "Abstract method called: TQRDDiskDatabaseData.SaveDatabaseToStream"};
    EXPECT_EQ(ErrorOf([&] { database->SaveDatabaseToFile(kept, u"", caNone, 0, 0); }), refused);
    EXPECT_EQ(Contents(kept), std::string(28, 'k'));
    // A target that did not exist does not exist afterwards either.
    const std::string fresh = Folder / "fresh.bin";
    // The target is named through the wide argument this time, the narrow one being empty.
    EXPECT_EQ(ErrorOf([&] { database->SaveDatabaseToFile("", platform::Utf8ToWide(fresh), caNone, 0, 0); }), refused);
    EXPECT_FALSE(std::filesystem::exists(fresh));
    EXPECT_EQ(WorkFilesLeft(), 0);
    EXPECT_FALSE(database->Connected());
}

TEST_F(DatabaseBackup, ALoadIntoADiskDatabaseIsRefusedWithItsReason) {
    const std::vector<std::u16string> rows = Rows();
    platform::TMemoryStream stream;
    // The stream holds four bytes and is wound back to its start, so the refusal is due to the
    // kind of database and not to a lack of data.
    const int32_t none = 0;
    stream.WriteBuffer(&none, 4);
    stream.SetPosition(0);
    EXPECT_EQ(ErrorOf([&] { database->LoadDatabaseFromStream(stream); }),
              Error(0, "Abstract method called: TQRDDiskDatabaseData.LoadDatabaseFromStream"));
    EXPECT_EQ(WorkFilesLeft(), 0);
    EXPECT_EQ(Rows(), rows);
}

// A temporary database refuses the same two operations under its own class name. The stream stays
// empty, and an existing target file keeps its content.
TEST(TemporaryDatabaseStreams, WholeDatabaseSaveAndLoadAreRefused) {
    platform_test::TempFolder folder;
    auto temporary = std::make_unique<TQRDDatabase>(nullptr);
    temporary->SetDatabaseName("TEMP");
    temporary->SetTemporary(true);
    platform::TMemoryStream stream;
    EXPECT_EQ(ErrorOf([&] { temporary->SaveDatabaseToStream(stream, caNone, 0, 0); }),
              Error(0, "Abstract method called: TQRDTemporaryDatabaseData.SaveDatabaseToStream"));
    EXPECT_EQ(stream.Size(), 0);
    const std::string kept = folder / "kept.bin";
    Write(kept, "temporary");
    EXPECT_NE(ErrorOf([&] { temporary->SaveDatabaseToFile(kept, u"", caNone, 0, 0); }).second, "");
    EXPECT_EQ(Contents(kept), "temporary");
    EXPECT_NE(ErrorOf([&] { temporary->LoadDatabaseFromStream(stream); }).second, "");
}

// "S1" is filled and "S2" stays empty, so that it can take what is moved out of "S1".
class MemoryDatabaseStreams : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"S1", "S2"}) {
            auto database = std::make_unique<TQRDDatabase>(nullptr);
            database->SetDatabaseName(name);
            database->SetInMemory(true);
            database->Open();
            databases.push_back(std::move(database));
        }
        auto customers = NewTable("S1", u"customers");
        customers->FieldDefs().Add(u"id", platform::ftInteger, 0, true);
        customers->FieldDefs().Add(u"name", platform::ftString, 10);
        // The foreign key of orders refers to customers through this primary key, so customers has
        // to be created first.
        customers->IndexDefs().Add(u"PK_C", u"id", platform::TIndexOptions{platform::ixPrimary});
        customers->CreateTable();
        auto orders = NewTable("S1", u"orders");
        orders->FieldDefs().Add(u"id", platform::ftInteger, 0, true);
        orders->FieldDefs().Add(u"cust", platform::ftInteger);
        orders->CreateTable();
        // Names the column in orders and the table it refers to; the order's customer must exist
        // there.
        TQRDForeignKeyDef key;
        key.Name = u"FK_ORDERS_CUST";
        key.Columns = u"cust";
        key.ReferencedTableName = u"customers";
        orders->AddForeignKey(key);
        // Gives the customers 1:n1, 2:n2 and 3:n3 and the orders 1:1, 2:1 and 3:2. A customer goes
        // in before an order needs it: order 3 refers to customer 2, who is there since the second
        // round.
        for (int32_t id : {1, 2, 3}) {
            Insert("S1", u"customers", id, u"n" + std::u16string(1, static_cast<char16_t>(u'0' + id)));
            Insert("S1", u"orders", id, id == 3 ? u"2" : u"1");
        }
    }
    // The databases are deleted after closing, so that the next test can create "S1" and "S2"
    // afresh.
    void TearDown() override {
        for (auto& database : databases) {
            database->Close();
            database->DeleteDatabase();
        }
    }

    // An empty table name is allowed as long as the table is not opened; the tests use such a
    // table to reach the streams of the whole database.
    std::unique_ptr<TQRDTable> NewTable(const std::string& Database, const std::u16string& Name) {
        auto table = std::make_unique<TQRDTable>(nullptr);
        table->SetInMemory(true);
        table->SetDatabaseName(Database);
        table->SetTableName(Name);
        return table;
    }
    // Opens a table of its own for one record and drops it on return. The second value is given as
    // text, which the integer column of orders converts.
    void Insert(const std::string& Database, const std::u16string& Name, int32_t Id, const std::u16string& Second) {
        auto table = NewTable(Database, Name);
        table->Open();
        table->Append();
        table->Fields()[0]->SetAsInteger(Id);
        table->Fields()[1]->SetAsString(Second);
        table->Post();
    }
    // "table id:second" of every record of both tables.
    std::vector<std::u16string> Rows(const std::string& Database) {
        std::vector<std::u16string> rows;
        for (const char16_t* name : {u"customers", u"orders"}) {
            auto table = NewTable(Database, name);
            table->Open();
            for (; !table->Eof(); table->Next())
                rows.push_back(std::u16string(name) + u" " + table->Fields()[0]->AsString() + u":" +
                               table->Fields()[1]->AsString());
        }
        return rows;
    }

    // Index 0 is "S1" and index 1 is "S2".
    std::vector<std::unique_ptr<TQRDDatabase>> databases;
};

// The rows arrive unchanged, and the last step shows that the foreign key works in the new
// database as well.
TEST_F(MemoryDatabaseStreams, AllTablesMoveIntoAnEmptyDatabaseWithTheirKeys) {
    const std::vector<std::u16string> rows = Rows("S1");
    ASSERT_EQ(rows.size(), 6u);
    platform::TMemoryStream stream;
    NewTable("S1", u"")->SaveAllTablesToStream(stream, caZLIB, 1, 4096);
    ASSERT_GE(stream.Size(), 4);
    // The stream opens with the number of tables in four bytes, lowest byte first: 2.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), 4), std::string("\x02\0\0\0", 4));
    // Saving leaves the position at the end; loading reads from the current position, so the
    // stream is wound back first.
    stream.SetPosition(0);
    NewTable("S2", u"")->LoadAllTablesFromStream(stream);
    EXPECT_EQ(Rows("S2"), rows);
    auto orders = NewTable("S2", u"orders");
    orders->Open();
    EXPECT_NE(ErrorOf([&] {
                  orders->Append();
                  // Id 9 is still free and customer 99 does not exist, so the foreign key is what
                  // refuses this order.
                  orders->Fields()[0]->SetAsInteger(9);
                  orders->Fields()[1]->SetAsInteger(99);
                  orders->Post();
              }).first,
              -1);  // the foreign key came along
}

TEST_F(MemoryDatabaseStreams, ChosenTablesMoveThroughAFile) {
    platform_test::TempFolder folder;
    // The name holds a letter outside ASCII and goes through the wide argument on both ways.
    const std::u16string file = platform::Utf8ToWide(folder / "tables \u00E9.bin");
    TQRDWideStringList chosen;
    // Customers refers to no other table, so it can move without orders.
    chosen.Add(u"customers");
    NewTable("S1", u"")->SaveTablesToFile(&chosen, "", caBZIP, 1, 4096, file);
    NewTable("S2", u"")->LoadAllTablesFromFile("", file);
    std::vector<std::u16string> names;
    databases[1]->GetTablesList(&names);
    EXPECT_EQ(names, std::vector<std::u16string>{u"customers"});
    platform::TMemoryStream stream;
    // A missing list is refused with an error of its own and does not count as an empty choice.
    EXPECT_EQ(ErrorOf([&] { NewTable("S1", u"")->SaveTablesToStream(nullptr, stream, caNone, 0, 0); }),
              Error(11609, "Nil pointer occured - Native error: 11609"));
}

// Saving over an existing file must exchange its content, keep its permissions and leave no second
// file in the folder.
TEST_F(MemoryDatabaseStreams, ASavedFileReplacesAnOldOneWithItsPermissions) {
    platform_test::TempFolder folder;
    const std::string file = folder / "whole.bin";
    Write(file, std::string(28, 'o'));
    const auto mode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                      std::filesystem::perms::others_read;
    std::filesystem::permissions(file, mode);
    databases[0]->SaveDatabaseToFile(file, u"", caNone, 0, 0);
    platform::TMemoryStream whole;
    // The same save into a stream gives the bytes to expect, so the file must hold exactly those
    // and nothing of the old content.
    databases[0]->SaveDatabaseToStream(whole, caNone, 0, 0);
    EXPECT_EQ(Contents(file), std::string(reinterpret_cast<const char*>(whole.Memory()),
                                          static_cast<size_t>(whole.Size())));
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all, mode);
    // The folder holds the saved file and nothing else.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), std::filesystem::directory_iterator()),
              1);
    databases[1]->LoadDatabaseFromFile(file, u"");
    EXPECT_EQ(Rows("S2"), Rows("S1"));
}

// A load replaces the database under tables that are open. If it fails they stay open on the old
// data; if it succeeds they are open again on the new data.
TEST_F(MemoryDatabaseStreams, LoadingADatabaseReopensItsTables) {
    platform::TMemoryStream whole;
    databases[0]->SaveDatabaseToStream(whole, caNone, 0, 0);
    const std::vector<std::u16string> rows = Rows("S1");
    // Added after the save, customer 4 tells the two states apart: 4 records mean the old data, 3
    // the loaded one.
    Insert("S1", u"customers", 4, u"n4");

    auto customers = NewTable("S1", u"customers");
    auto orders = NewTable("S1", u"orders");
    customers->Open();
    orders->Open();
    platform::TMemoryStream half;
    // Half of the stream makes the load fail after it has started well.
    half.WriteBuffer(whole.Memory(), whole.Size() / 2);
    half.SetPosition(0);
    EXPECT_GT(ErrorOf([&] { databases[0]->LoadDatabaseFromStream(half); }).first, 0);  // an engine error
    EXPECT_TRUE(databases[0]->Connected());
    EXPECT_TRUE(customers->Active());
    EXPECT_TRUE(orders->Active());
    EXPECT_EQ(customers->RecordCount(), 4);  // the old database as it was

    // The save left the position at the end, so the stream is wound back before it is read.
    whole.SetPosition(0);
    databases[0]->LoadDatabaseFromStream(whole);
    EXPECT_TRUE(databases[0]->Connected());
    // The count below needs an open table, so the test stops here if the load did not reopen it.
    ASSERT_TRUE(customers->Active());
    EXPECT_TRUE(orders->Active());
    EXPECT_EQ(customers->RecordCount(), 3);
    customers->Close();
    orders->Close();
    EXPECT_EQ(Rows("S1"), rows);
}

}  // namespace
}  // namespace qrd
