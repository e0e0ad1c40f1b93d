/*
 * Runs the whole-file operations of a disk database (compact, repair, copy, change of settings,
 * joining to an executable, restore) against real files and judges them by what is left on disk. A
 * test starts from a fresh copy of the fixture, calls the operation on the exclusive component
 * "db", then compares raw bytes, the folder listing and the rows read back. Rows are read through
 * separate components, which tables find by database name, so the result does not lean on state
 * inside "db". Failures are provoked through the progress events, a page read hook shared by the
 * whole process, or real damage to the file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/text/Unicode.h"
#include "qrd/components/QRDDatabase.h"
#include "qrd/components/QRDDatabaseWorkFiles.h"
#include "qrd/components/QRDTable.h"
#include "qrd/storage/pages/QRDCache.h"
#include "qrd/storage/pages/QRDDBHeader.h"
#include "tests/platform/os/PeerProcess.h"
#include "tests/qrd/core/base/StoredFunctionDoubles.h"
#include "tests/qrd/components/ComponentsFixture.h"
#include "tests/qrd/components/ComponentsTestSupport.h"
#include "tests/qrd/components/OverwrittenPageSupport.h"

namespace qrd {
namespace {

using components_test::DiskDatabase;
using components_test::ErrorOf;
using Error = std::pair<int32_t, std::string>;

// Binary mode keeps the bytes exact, so two results can be compared for identity. A file that
// cannot be opened gives an empty string rather than an error.
std::string Contents(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Native("x", 10743) gives "x - Native error: 10743", the form in which most of the raised errors
// below carry their code.
std::string Native(const std::string& Text, int32_t Code) { return Text + " - Native error: " + std::to_string(Code); }

// A database component "db" on a copy of the fixture, opened exclusively by the
// maintenance operations.
class DatabaseMaintenance : public components_test::ComponentsFixture {
protected:
    void SetUp() override {
        path = CopyOfFixture("db.qrd");
        database = DiskDatabase("db", path);
        database->SetExclusive(true);
    }
    void TearDown() override {
        // The hook is static, so it outlives the test that set it, and its lambdas hold references
        // to that test's locals. Clearing it here also covers a test that left early through an
        // ASSERT.
        TQRDCache::SetTablePageReadHook(nullptr);
        database.reset();
    }

    // "table id:second field" of every record of both tables of the database at Path.
    std::vector<std::u16string> Rows(const std::string& Path, const std::string& Password = "") {
        auto reader = DiskDatabase("reader", Path);
        // The cipher is fixed, so a password only fits a file encrypted with craRijndael_128, as
        // the settings test makes it.
        if (!Password.empty()) {
            reader->CryptoParams()->SetCryptoAlgorithm(craRijndael_128);
            reader->CryptoParams()->SetPassword(Password);
        }
        std::vector<std::u16string> rows;
        // The order of the names sets the order of the result: customers first, then orders, as
        // the expected list in the rows member has it.
        for (const char16_t* name : {u"customers", u"orders"}) {
            TQRDTable table(nullptr);
            table.SetDatabaseName("reader");
            table.SetTableName(name);
            table.Open();
            for (; !table.Eof(); table.Next())
                rows.push_back(std::u16string(name) + u" " + table.Fields()[0]->AsString() + u":" +
                               table.Fields()[1]->AsString());
        }
        reader->Close();
        return rows;
    }
    // Inserts an order into the database at Path; the error it raises, {-1, ""} for none.
    Error InsertOrder(const std::string& Path, int32_t Id, int32_t Cust) {
        auto writer = DiskDatabase("writer", Path);
        TQRDTable orders(nullptr);
        orders.SetDatabaseName("writer");
        orders.SetTableName(u"orders");
        orders.Open();
        // Only the append and the post are guarded. An error while opening the file or the table
        // leaves this method as an exception instead of coming back as the result.
        Error error = ErrorOf([&] {
            orders.Append();
            orders.FieldByName(u"id")->SetAsInteger(Id);
            orders.FieldByName(u"cust")->SetAsInteger(Cust);
            orders.Post();
        });
        orders.Close();
        writer->Close();
        return error;
    }
    // The order of a directory iterator is unspecified; sorting lets two listings be compared with
    // ==. Names alone are compared, so a changed file has to be checked through Contents.
    std::vector<std::string> FilesInFolder() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Folder.Path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    int WorkFilesLeft() const {
        int count = 0;
        for (const std::string& name : FilesInFolder()) count += IsWorkFileName(name) ? 1 : 0;
        return count;
    }
    // A compaction in which orders fails with Failure (its step text, cause and line
    // break) raises 10739 with the log and leaves the file as it was and no work file.
    void ExpectCompactionStopsAtOrders(const std::string& Failure) {
        // Failure has to bring its own closing line break. With "cause\r\n" the log part reads
        // "Error - repair table 'orders' failed. cause\r\n\r\nOperation aborted", and the code
        // 10739 follows at the very end.
        const std::string before = Contents(path);
        const auto [code, text] = ErrorOf([&] { database->CompactDatabase(); });
        EXPECT_EQ(code, 10739);
        EXPECT_EQ(text, Native("Cannot compact database file '" + path +
                                   "', repair database is recommended. Error log: Error - repair table 'orders' "
                                   "failed. " + Failure + "\r\nOperation aborted",
                               10739));
        // Comparing bytes rather than rows also catches a change in the header or in pages that no
        // row shows.
        EXPECT_EQ(Contents(path), before);
        EXPECT_EQ(WorkFilesLeft(), 0);
    }
    // After a repair that lost orders: the source kept beside as "<path>.bak" with the
    // bytes Before, no work file, customers alone in the result (opened as "repaired").
    std::unique_ptr<TQRDDatabase> ExpectOrdersLeftOut(const std::string& Before) {
        // The caller takes ownership of the returned component and has to keep it alive while its
        // tables refer to the name "repaired"; a caller that needs no more checks can drop it.
        EXPECT_EQ(Contents(path + ".bak"), Before);
        EXPECT_EQ(WorkFilesLeft(), 0);
        auto repaired = DiskDatabase("repaired", path);
        std::vector<std::u16string> tables;
        repaired->GetTablesList(&tables);
        EXPECT_EQ(tables, std::vector<std::u16string>{u"customers"});
        return repaired;
    }
    // Reads the two bytes from the raw header with memcpy, as the offset need not be aligned for a
    // uint16_t. Bytes must reach beyond that field. It works on an encrypted database as well,
    // because the tests find the page size in clear there.
    static uint16_t PageSizeOf(const std::string& Bytes) {
        uint16_t size = 0;
        std::memcpy(&size, Bytes.data() + QRDDBHeaderPageSizeOffset, 2);
        return size;
    }
    // The crypto header lies inside the database header, so the two offsets add up. The cast keeps
    // values above 127 from turning negative where char is signed.
    static uint8_t CipherOf(const std::string& Bytes) {
        return static_cast<uint8_t>(Bytes[QRDDBHeaderCryptoHeaderOffset + CryptoHeaderAlgorithmOffset]);
    }

    std::string path;
    std::unique_ptr<TQRDDatabase> database;
    const std::vector<std::u16string> rows{u"customers 1:Ann", u"customers 2:Bob", u"customers 3:Cid",
                                           u"orders 1:1",      u"orders 2:1",      u"orders 3:2"};
};

TEST_F(DatabaseMaintenance, CompactingNeedsAnExclusiveDiskDatabase) {
    database->SetExclusive(false);
    EXPECT_EQ(ErrorOf([&] { database->CompactDatabase(); }),
              Error(10743, Native("Database 'db' is not opened in exclusive mode", 10743)));

    TQRDDatabase memory(nullptr);
    memory.SetDatabaseName("mem");
    memory.SetInMemory(true);
    EXPECT_EQ(ErrorOf([&] { memory.CompactDatabase(); }),
              Error(10740, Native("Operation can be performed only on disk database", 10740)));
    TQRDDatabase temporary(nullptr);
    temporary.SetDatabaseName("tmp");
    temporary.SetTemporary(true);
    TQRDOptionsEditor options;
    // The same sentence as for compacting comes with a different code, 50029 instead of 10740, so
    // the code tells which operation refused.
    EXPECT_EQ(ErrorOf([&] { temporary.ChangeDatabaseSettings(&options, nullptr); }),
              Error(50029, Native("Operation can be performed only on disk database", 50029)));
    // The component is still in shared mode from the start of the test.
    EXPECT_EQ(ErrorOf([&] { database->MakeExeDatabase(Folder / "app", ""); }).first, 11287);

    // Exclusive mode is set, so the refusal comes from the absent file and not from the mode.
    auto missing = DiskDatabase("missing", Folder / "missing.qrd");
    missing->SetExclusive(true);
    EXPECT_EQ(ErrorOf([&] { missing->MakeExeDatabase(Folder / "app", ""); }),
              Error(11286, Native("Database file '" + (Folder / "missing.qrd") + "' does not exists", 11286)));
    EXPECT_EQ(ErrorOf([&] { missing->RemoveDatabaseFromExe(); }).first, 11297);
}

TEST_F(DatabaseMaintenance, ADatabaseGoesIntoAnExecutableAndOutAgain) {
    const std::string exe = Folder / "app", joined = Folder / "app-with-db";
    // The temporary stream is destroyed at the end of the statement, so the bytes are on disk
    // before the next line reads them.
    std::ofstream(exe, std::ios::binary) << "EXE-BYTES";
    database->MakeExeDatabase(exe, joined);
    // The database is appended unchanged: the executable takes the first 9 bytes and the database
    // starts at offset 9. Reading the rows then shows that a component can open it from there.
    EXPECT_EQ(Contents(joined), "EXE-BYTES" + Contents(path));
    EXPECT_EQ(Rows(joined), rows);
    auto inExe = DiskDatabase("in-exe", joined);
    inExe->SetExclusive(true);
    inExe->RemoveDatabaseFromExe();
    EXPECT_EQ(Contents(joined), "EXE-BYTES");
}

TEST_F(DatabaseMaintenance, CompactingKeepsTablesRowsFunctionsAndKeys) {
    // Has to stay in scope for the whole test, as the function is created before the compaction
    // and looked up again after it.
    core_test::TWordCompileHookScope compiler;
    database->Open();
    database->CreateStoredFunction(u"CREATE FUNCTION F() RETURN 1");
    database->Close();
    const std::vector<std::string> files = FilesInFolder();
    std::vector<double> progress;
    database->OnProgress = [&](platform::TComponent*, double Progress, TQRDDatabaseOperation Operation, bool&) {
        EXPECT_EQ(Operation, dbopCompact);
        progress.push_back(Progress);
    };
    database->CompactDatabase();
    EXPECT_FALSE(database->Connected());
    EXPECT_EQ(database->DatabaseFileNameAnsi(), path);
    EXPECT_EQ(FilesInFolder(), files);  // no work file left
    // The exact sequence is pinned, with 100 reported twice, so a listener cannot take the first
    // 100 for the last call.
    EXPECT_EQ(progress, (std::vector<double>{0, 50, 100, 100}));
    EXPECT_EQ(Rows(path), rows);
    // Customer 99 does not exist and customer 3 does. Using order id 9 both times shows that the
    // first refusal was about the customer and not about the id.
    EXPECT_NE(InsertOrder(path, 9, 99).first, -1);  // the foreign key came along
    EXPECT_EQ(InsertOrder(path, 9, 3).first, -1);
    database->Open();
    EXPECT_EQ(database->FindStoredFunction(u"F"), u"CREATE FUNCTION F() RETURN 1");
    database->Close();
}

TEST_F(DatabaseMaintenance, ALowLevelRepairOfASoundDatabaseKeepsEverything) {
    std::string log;
    EXPECT_TRUE(database->RepairDatabase(log, true));
    // Nothing was lost, so no copy of the source is kept, unlike in the failing repairs below.
    EXPECT_FALSE(std::filesystem::exists(path + ".bak"));
    EXPECT_EQ(WorkFilesLeft(), 0);
    EXPECT_EQ(Rows(path), rows);
    EXPECT_NE(InsertOrder(path, 9, 99).first, -1);
}

TEST_F(DatabaseMaintenance, ACopyLeavesTheSourceAndNeverOverwrites) {
    database->SetExclusive(false);
    const std::string before = Contents(path);
    // The name holds a character beyond U+00FF, so it survives only if the wide name is carried
    // through without narrowing to a single-byte code page.
    const std::u16string wide = platform::Utf8ToWide(Folder / "copy \u00E9\u4E2D.qrd");
    EXPECT_TRUE(database->CopyDatabase("", wide));
    EXPECT_EQ(Contents(path), before);
    EXPECT_EQ(Rows(platform::WideToUtf8(wide)), rows);

    const std::string existing = Folder / "existing.qrd";
    std::ofstream(existing) << "mine";
    std::string log;
    EXPECT_FALSE(database->CopyDatabase(log, existing, u""));
    // rfind with position 0 can match only at the start, which makes this a prefix test; the
    // reason that follows the prefix is left open.
    EXPECT_EQ(log.rfind("Cannot create database file '" + existing + "' due to error: ", 0), 0u) << log;
    EXPECT_EQ(Contents(existing), "mine");
}

TEST_F(DatabaseMaintenance, SettingsChangeWhatIsGivenAndKeepTheRest) {
    TQRDOptionsEditor options;
    options.SetPageSize(8192);
    TQRDCryptoParamsEditor crypto;
    crypto.SetCryptoAlgorithm(craRijndael_128);
    // A cipher without a password is refused before anything is left behind. This message has no
    // native error suffix, so the text is compared as it stands.
    EXPECT_EQ(ErrorOf([&] { database->ChangeDatabaseSettings(&options, &crypto); }).second,
              "Error - a password or key is required for encryption");
    EXPECT_EQ(WorkFilesLeft(), 0);
    crypto.SetPassword("secret");
    ASSERT_TRUE(database->ChangeDatabaseSettings(&options, &crypto));
    std::string bytes = Contents(path);
    EXPECT_EQ(PageSizeOf(bytes), 8192);
    EXPECT_EQ(CipherOf(bytes), craRijndael_128);
    EXPECT_NE(ErrorOf([&] { Rows(path); }).first, -1);  // not without the password
    EXPECT_EQ(Rows(path, "secret"), rows);

    // Only the page size: the encryption stays.
    database->CryptoParams()->Assign(&crypto);
    options.SetPageSize(16384);
    // A null crypto argument means that the encryption is kept, not that it is removed.
    ASSERT_TRUE(database->ChangeDatabaseSettings(&options, nullptr));
    bytes = Contents(path);
    EXPECT_EQ(PageSizeOf(bytes), 16384);
    EXPECT_EQ(CipherOf(bytes), craRijndael_128);
    EXPECT_EQ(Rows(path, "secret"), rows);
    EXPECT_EQ(WorkFilesLeft(), 0);
}

TEST_F(DatabaseMaintenance, ARepairKeepsTheSourceOfATableItLost) {
    // The table ids whose pages the orders alone read.
    std::set<int32_t> customerTables, orderTables;
    // Switches the recording: the hook stays installed, but notes table ids only while this points
    // to a set. It is null between the two scans, so opening and closing the probes adds nothing.
    std::set<int32_t>* seen = nullptr;
    TQRDCache::SetTablePageReadHook([&](int32_t Table, int32_t) {
        if (seen != nullptr) seen->insert(Table);
    });
    for (auto [name, set] : {std::pair{u"customers", &customerTables}, std::pair{u"orders", &orderTables}}) {
        auto reader = DiskDatabase("probe", path);
        TQRDTable table(nullptr);
        table.SetDatabaseName("probe");
        table.SetTableName(name);
        seen = set;
        table.Open();
        for (; !table.Eof(); table.Next()) {
        }
        seen = nullptr;
        table.Close();
        reader->Close();
    }
    // Ids read for both tables are shared and have to stay readable. If customers read {1, 5} and
    // orders {1, 6}, only 6 remains and only its pages fail below.
    for (int32_t id : customerTables) orderTables.erase(id);
    // With no id left, the hook below would never raise and the repair would simply succeed.
    ASSERT_FALSE(orderTables.empty());
    // Takes the place of the recording hook and raises from within the page read, so the file
    // itself stays undamaged.
    TQRDCache::SetTablePageReadHook([&](int32_t Table, int32_t) {
        if (orderTables.count(Table) != 0) RaiseQRDErrorText(99001, u"damaged page");
    });
    const std::string before = Contents(path);
    ExpectCompactionStopsAtOrders("Cannot create structure for new table due to error: \r\n"
                                  "damaged page - Native error: 99001\r\n");

    std::string log;
    EXPECT_FALSE(database->RepairDatabase(log, false));
    // Has to be cleared before the rows are read back, or the orders in the .bak file would fail
    // in the same way.
    TQRDCache::SetTablePageReadHook(nullptr);
    // The repair logs the same table failure as the compaction but goes on to the end, so
    // "Operation aborted" is missing and the place of the kept source is named instead.
    EXPECT_EQ(log,
              "Error - repair table 'orders' failed. Cannot create structure for new table due to error: \r\n"
              "damaged page - Native error: 99001\r\n"
              "Original database kept as '" + path + ".bak'\r\n");
    EXPECT_EQ(Rows(path + ".bak"), rows);
    ExpectOrdersLeftOut(before);
}

// A table whose copy fails after some of its records went over: the compaction stops
// with the source as it was; the repair leaves that table out whole and carries on.
TEST_F(DatabaseMaintenance, ATableCopyFailingHalfWayLeavesNoPartOfIt) {
    const std::string before = Contents(path);
    // Assigned anew on every call: customers at 50 and orders at 0 give false, orders at 50 gives
    // true. The abort therefore falls after the copy of orders has begun and before it is
    // complete.
    database->OnTableProgress = [](platform::TComponent* Sender, double Progress, TQRDTableOperation, bool& Abort) {
        Abort = static_cast<TQRDTable*>(Sender)->TableName() == u"orders" && Progress > 0 && Progress < 100;
    };
    // An abort has no cause text of its own, hence the empty line after "due to error:". The full
    // message says "Operation aborted" twice, once for the table and once for the compaction.
    ExpectCompactionStopsAtOrders("Cannot copy data due to error: \r\n\r\nOperation aborted\r\n");

    std::string log;
    EXPECT_FALSE(database->RepairDatabase(log, false));
    // Here the repair still tries the foreign key of orders after the table was left out, which
    // adds a second error. The structure failure in the test above leaves no such line.
    EXPECT_EQ(log,
              "Error - repair table 'orders' failed. Cannot copy data due to error: \r\n\r\nOperation aborted\r\n"
              "Cannot add foreign key 'FK_ORDERS_CUST' to table 'orders' due to error: \r\n"
              "Table 'orders' does not exist\r\n"
              "Original database kept as '" + path + ".bak'\r\n");
    // Kept in a variable because the customers table below finds this component by its name.
    auto repaired = ExpectOrdersLeftOut(before);
    TQRDTable customers(nullptr);
    customers.SetDatabaseName("repaired");
    customers.SetTableName(u"customers");
    customers.Open();
    std::vector<std::u16string> names;
    for (; !customers.Eof(); customers.Next())
        names.push_back(customers.Fields()[0]->AsString() + u":" + customers.Fields()[1]->AsString());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"1:Ann", u"2:Bob", u"3:Cid"}));
    customers.Append();  // the autoincrement goes on after the copied ids
    customers.FieldByName(u"name")->SetAsString(u"Dee");
    customers.Post();
    EXPECT_EQ(customers.FieldByName(u"id")->AsInteger(), 4);
    customers.Close();
}

// A file damaged on the disk: the row page of the first order overwritten, or the file
// cut short. A repair that cannot bring every table over whole answers false, through
// the rebuild and through the engine's own table repair, and says why in its log.
TEST_F(DatabaseMaintenance, ARepairOfADamagedFileAnswersFalse) {
    int32_t page = -1;
    {
        TQRDTable orders(nullptr);
        orders.SetDatabaseName("db");
        orders.SetTableName(u"orders");
        orders.Open();
        // An opened table stands on its first record, so this is the page holding the first order.
        // It has to be asked while the file is still intact.
        page = orders.GetCurrentRecordID().PageNo;
        orders.Close();
    }
    // The component is closed before its file is read as the template and then rewritten
    // underneath it.
    database->Close();
    const std::string pristine = Contents(path);
    struct Case {
        const char* Name;
        bool Cut;
        bool LowLevel;
    };
    // Both kinds of damage are paired with both kinds of repair; LowLevel is passed on as the
    // second argument of RepairDatabase.
    const Case cases[] = {{"row page overwritten, rebuild", false, false},
                          {"row page overwritten, engine's repair", false, true},
                          {"cut short, rebuild", true, false},
                          {"cut short, engine's repair", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A .bak file from the case before must not be mistaken for one of this case. The names
        // come from a finished list, so removing files does not disturb the loop.
        for (const std::string& name : FilesInFolder())
            if (name.find(".bak") != std::string::npos)
                std::filesystem::remove(std::filesystem::path(Folder.Path()) / name);
        // Each case starts from the pristine bytes, since the previous repair may have replaced
        // the file. The stream is closed at the end of the statement, before the damage is done.
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(pristine.data(), static_cast<std::streamsize>(pristine.size()));
        // The cut takes off the last fifth, rounded down: 1003 bytes become 803. In the other
        // branch the page type is checked, so the test stops if the overwritten page was not a row
        // page.
        if (c.Cut)
            std::filesystem::resize_file(path, pristine.size() - pristine.size() / 5);
        else
            ASSERT_EQ(components_test::OverwritePage(path, page), QRDPageTypeRow);
        std::string log;
        EXPECT_FALSE(database->RepairDatabase(log, c.LowLevel)) << log;
        EXPECT_FALSE(log.empty());
    }
}

TEST_F(DatabaseMaintenance, AnAbortLeavesTheSourceAndNoNewFile) {
    const std::vector<std::string> files = FilesInFolder();
    const std::string before = Contents(path);
    // Set on every call, so each operation below stops at the first progress report it makes.
    database->OnProgress = [&](platform::TComponent*, double, TQRDDatabaseOperation, bool& Abort) { Abort = true; };
    std::string log;
    EXPECT_FALSE(database->RepairDatabase(log, false));
    EXPECT_EQ(log, "\r\nOperation aborted");
    // An aborted repair keeps no .bak either, as the source was never replaced.
    EXPECT_EQ(FilesInFolder(), files);
    EXPECT_EQ(Contents(path), before);
    EXPECT_FALSE(database->Connected());
    EXPECT_FALSE(database->ReadOnly());

    std::string copyLog;
    // The handler is still in place, so the copy aborts too, and the unchanged listing shows that
    // no partial target remains.
    EXPECT_FALSE(database->CopyDatabase(copyLog, Folder / "aborted.qrd", u""));
    EXPECT_EQ(FilesInFolder(), files);
    const auto [code, text] = ErrorOf([&] { database->CompactDatabase(); });
    EXPECT_EQ(code, 10739);
    EXPECT_EQ(text, Native("Cannot compact database file '" + path +
                               "', repair database is recommended. Error log: \r\nOperation aborted",
                           10739));
}

#ifdef QRD_COMPONENTS_PEER
TEST_F(DatabaseMaintenance, AFileAnotherProcessHoldsIsNeitherCompactedNorRestored) {
    const std::string backup = Folder / "db.bak";
    // Made before the other process opens the file and before the listing is taken, so the backup
    // counts among the expected files.
    database->Backup(backup);
    peer_test::PeerProcess peer{QRD_COMPONENTS_PEER};
    // The other process holds the database and a table in shared mode only, which is already
    // enough to refuse both operations.
    ASSERT_EQ(peer.Ask("db-open " + path + " shared"), "ok");
    ASSERT_EQ(peer.Ask("tbl-open orders shared"), "ok");
    const std::vector<std::string> files = FilesInFolder();
    const std::string before = Contents(path);
    const Error held(12166, Native("Error - cannot delete database file '" + path +
                                       "'. It is probably opened by other sessions",
                                   12166));
    EXPECT_EQ(ErrorOf([&] { database->CompactDatabase(); }), held);
    EXPECT_EQ(ErrorOf([&] { database->Restore(backup); }), held);
    EXPECT_EQ(FilesInFolder(), files);
    EXPECT_EQ(Contents(path), before);
    // The other session has to come through both refusals unharmed: the table it opened before
    // them still takes an insert.
    EXPECT_EQ(peer.Ask("tbl-insert 10 2 1"), "ok");
    EXPECT_EQ(peer.Ask("tbl-count"), "ok 5");
    EXPECT_EQ(peer.Ask("quit"), "ok");
}
#endif

}  // namespace
}  // namespace qrd
