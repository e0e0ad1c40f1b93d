/*
 * Drives a database component through its public interface against real files in a test folder,
 * in-memory databases and a second process, and checks the state, messages and files that result.
 * A database is normally made by one component, which creation leaves closed, and then opened
 * again by the same component or by another one on the same path. Errors are caught as a record of
 * kind, code and message, so a refusal is compared by its exact text as well as by its type.
 * Several tests also check that a refused call leaves the file, the names and the locks as they
 * were. The components share the process-wide default session unless a test opens another one, so
 * database names and lock counts are visible from one component to the next.
 */
#include "qr4/components/QR4Database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/Collation.h"
#include "qr4/components/QR4Table.h"
#include "qr4/core/local/QR4LocalSession.h"
#include "qr4/foundation/QR4Records.h"
#include "qr4/storage/pages/QR4DatabaseFile.h"
#include "tests/platform/os/CorruptInputSupport.h"
#include "tests/qr4/components/ComponentsPeerProcess.h"
#include "tests/qr4/components/ComponentsTestSupport.h"
#include "tests/qr4/core/local/LocalCursorFixture.h"

namespace qr4::components_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Reads through stream buffer iterators, so no byte is skipped or translated. A file that cannot
// be opened gives an empty vector, just as an empty file does, so tests that care about the
// difference ask the file system separately.
Bytes ReadFile(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncation matters when a shorter content replaces a longer one: without it the old tail would
// stay behind the new bytes. The stream closes on return, so the content is written out before a
// component opens the file.
void WriteFile(const std::string& Path, const Bytes& Data) {
    std::ofstream out(Path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
}

// Adds two makers of components to the started fixture. Both hand ownership to the caller and
// return a closed component, so a test decides itself when the file is held open, and dropping the
// result of Created leaves just the file.
class DatabaseTest : public StartedComponentsTest {
protected:
    // A database component on the file Name of the test's folder.
    std::unique_ptr<TQR4Database> OnFile(const std::string& Name) {
        // Without an owner the component belongs to the default session, and the unique pointer
        // alone decides how long it lives.
        auto database = std::make_unique<TQR4Database>(nullptr);
        database->SetDatabaseFileNameAnsi(PathOf(Name));
        database->LockParams().SetLockParams({100, 1});
        return database;
    }
    // A new database file Name, with a table T (ID integer) when WithTable is set.
    std::unique_ptr<TQR4Database> Created(const std::string& Name, bool WithTable = false) {
        // The steps depend on each other: CreateDatabase leaves the component closed, so adding
        // the table needs an open of its own, and the close afterwards gives every caller the same
        // starting state with or without a table.
        auto database = OnFile(Name);
        database->CreateDatabase();
        if (WithTable) {
            database->Open();
            // The table is made directly on the engine session behind the handle. The cast holds
            // because a new component is a local database by default and OnFile does not change
            // that.
            auto* session = dynamic_cast<TQR4LocalSession*>(database->Handle());
            local_test::CreateTable(*session, "T", {{"ID", aftInteger, 0}});
            database->Close();
        }
        return database;
    }
};

// ---- A transaction on a shared open ------------------------------------------------------

// Rows appended in key order inside one transaction of a shared open grow the primary
// index past its first root split, many times over: each insert finds its place (the
// kept rightmost descent is dropped whenever the table must be read again, and the search
// then starts at the root), the commit keeps every row, in order.
TEST_F(DatabaseTest, ASharedOpenTransactionGrowsItsIndexPastTheRootAndCommitsEveryRow) {
    auto database = OnFile("shared.qr4");
    // This name is the only link between the table component and the database: the table carries
    // the same name and finds the database through it.
    database->SetDatabaseName("shared");
    // A new component is exclusive, so sharing has to be asked for before the file is opened.
    database->SetExclusive(false);
    database->CreateDatabase();
    database->Open();
    TQR4Table table(nullptr);
    table.SetDatabaseName("shared");
    table.SetTableName("t");
    table.AdvFieldDefs().Add("id", aftInteger, 0, true);
    table.AdvFieldDefs().Add("name", aftString, 40);
    // The primary index on id is the one under test; the keys 1 to 3000 arrive in rising order, so
    // each new key belongs at its right end.
    table.IndexDefs().Add(u"PK", u"id", {platform::ixPrimary, platform::ixUnique});
    table.CreateTable();
    table.Open();
    constexpr int32_t rows = 3000;
    database->StartTransaction();
    for (int32_t i = 1; i <= rows; ++i) {
        table.Append();
        table.FieldByName(u"id")->SetAsInteger(i);
        table.FieldByName(u"name")->SetAsString(u"row");
        // The assertion stops at the first row that fails and names it, since a damaged index
        // would otherwise make thousands of later rows fail as well.
        ASSERT_NO_THROW(table.Post()) << "row " << i;
    }
    database->Commit(true);
    EXPECT_EQ(table.RecordCount(), rows);
    // Counts along with the walk: the first row must hold 1 and raises the counter to 2, the last
    // must hold 3000 and leaves 3001. A gap, a duplicate or a swapped pair breaks the comparison
    // at that row.
    int32_t expected = 1;
    for (table.First(); !table.Eof(); table.Next()) ASSERT_EQ(table.FieldByName(u"id")->AsInteger(), expected++);
    // Needed besides the loop, because a walk that ends early, say after row 2999, passes each
    // comparison but leaves the counter at 3000 instead of 3001.
    EXPECT_EQ(expected, rows + 1);
    table.Close();
    database->Close();
}

// ---- Creation stopped at any write -----------------------------------------------------

// A creation stopped at any of its writes (a kill) leaves at the database's name no file,
// or a file that opens: the one made, once whole, or the one it was to replace. The file
// at the name is kept as it is before each write, then each kept file is opened.
TEST_F(DatabaseTest, ACreationStoppedAtAnyWriteLeavesNoFileOrOneThatOpens) {
    for (const bool over : {false, true}) {
        SCOPED_TRACE(over ? "over a database with a table" : "a new file");
        const std::string name = over ? "over.qdb" : "new.qdb";
        // The component returned is dropped at once, so what remains is a closed file with table T
        // for the creation to replace.
        if (over) Created(name, true);
        const Bytes before = over ? ReadFile(PathOf(name)) : Bytes();
        // One entry for each write of the creation. An empty optional stands for no file at the
        // name, which differs from a file of zero bytes.
        std::vector<std::optional<Bytes>> seen;
        // The callback looks at the disk just before a write takes place, so entry k is what a
        // process killed at that moment would leave at the name.
        TQR4DatabaseFile::WatchWrites([&] {
            seen.push_back(std::filesystem::exists(PathOf(name)) ? std::optional<Bytes>(ReadFile(PathOf(name)))
                                                                 : std::nullopt);
        });
        OnFile(name)->CreateDatabase();
        // The watch is set on the class and its callback refers to locals of this loop pass. It
        // has to go before they do, and before the opens below cause writes that would add
        // entries.
        TQR4DatabaseFile::WatchWrites(nullptr);
        // Shows that the watch was really called; with an empty list the loop below would pass
        // without testing anything.
        ASSERT_GT(seen.size(), 3u);
        for (size_t k = 0; k < seen.size(); ++k) {
            SCOPED_TRACE("before write " + std::to_string(k + 1));
            // In the first pass no write may find a file at the name, in the second each write
            // must find one. The finished database therefore appears at its name only after the
            // last watched write.
            EXPECT_EQ(seen[k].has_value(), over);
            if (!seen[k]) continue;
            // Byte equality with the old content means that the replaced database is not touched
            // while its successor is being written.
            EXPECT_EQ(*seen[k], before);
            // The state is opened from a copy under another name, so opening it cannot disturb the
            // database just made, which is examined after the loop.
            WriteFile(PathOf("kept.qdb"), *seen[k]);
            auto kept = OnFile("kept.qdb");
            EXPECT_NO_THROW(kept->Open());
            // Stays empty when the open failed, so the comparison with T below reports that case
            // too, without calling into a closed component.
            std::vector<std::string> tables;
            if (kept->Connected()) {
                kept->GetTablesList(&tables);
                kept->Close();
            }
            EXPECT_EQ(tables, std::vector<std::string>{"T"});
        }
        // The database made opens, without the table of the file it replaced.
        auto made = OnFile(name);
        made->Open();
        std::vector<std::string> tables;
        made->GetTablesList(&tables);
        made->Close();
        EXPECT_TRUE(tables.empty());
        // The name with the creating suffix belongs to the file under construction; a completed
        // creation must leave nothing there.
        EXPECT_FALSE(std::filesystem::exists(PathOf(name) + TQR4DatabaseFile::CreatingSuffix));
    }
}

// ---- Properties ------------------------------------------------------------------------

TEST_F(DatabaseTest, NewComponentDefaults) {
    TQR4Database database(nullptr);
    EXPECT_TRUE(database.Exclusive());
    EXPECT_TRUE(database.LocalDatabase());
    EXPECT_TRUE(database.KeepConnection());
    EXPECT_FALSE(database.InMemory());
    EXPECT_FALSE(database.ReadOnly());
    EXPECT_FALSE(database.Connected());
    // A generated name is a fixed prefix and two decimal numbers joined by a dash. The pattern is
    // matched as a whole, so extra text on either side would fail.
    EXPECT_TRUE(std::regex_match(database.DatabaseName(), std::regex("^QuorandelDB_[0-9]+-[0-9]+$")))
        << database.DatabaseName();
    EXPECT_EQ(database.FormatVersion(), 4.97);
    // The setter takes the value without an error and changes nothing: the version still reads
    // 4.97 after 5 was set.
    database.SetFormatVersion(5);
    EXPECT_EQ(database.FormatVersion(), 4.97);
    EXPECT_EQ(database.SessionName(), "Default");
    EXPECT_EQ(database.Session(), DefaultSession());
    EXPECT_EQ(database.Options().PageSize(), 4096);
    EXPECT_EQ(database.LockParams().RetryCount(), 20000);
    EXPECT_EQ(database.CryptoParams().Password(), "");
    EXPECT_EQ(database.BackupParams().BlockSize, 102400);
    EXPECT_EQ(database.ConnectionParams().RemotePort, 12007);

    // Both components live in the same session, where names must differ, so the generated name has
    // to be new for each of them.
    TQR4Database another(nullptr);
    EXPECT_NE(another.DatabaseName(), database.DatabaseName());
}

// At most one of the two names is filled at a time, so there is no question which file is meant.
// DatabaseFileName reads and writes the wide one: it is empty after the narrow setter, and setting
// it empties the narrow name.
TEST_F(DatabaseTest, EachFileNameSetterEmptiesTheOther) {
    TQR4Database database(nullptr);
    database.SetDatabaseFileNameUnicode(u"wide.qr4");
    EXPECT_EQ(database.DatabaseFileName(), u"wide.qr4");
    database.SetDatabaseFileNameAnsi("narrow.qr4");
    EXPECT_EQ(database.DatabaseFileNameAnsi(), "narrow.qr4");
    EXPECT_EQ(database.DatabaseFileNameUnicode(), u"");
    EXPECT_EQ(database.DatabaseFileName(), u"");
    database.SetDatabaseFileName(u"again.qr4");
    EXPECT_EQ(database.DatabaseFileNameAnsi(), "");
    EXPECT_EQ(database.DatabaseFileNameUnicode(), u"again.qr4");
}

// ---- Creating, opening and closing -----------------------------------------------------

TEST_F(DatabaseTest, EncipheredDatabaseIsMadeClosedAndChecksItsPassword) {
    auto database = OnFile("e.qr4");
    // Page size and cipher are chosen before CreateDatabase because the file is laid out and
    // enciphered with them as it is made.
    database->Options().SetPageSize(8192);
    database->CryptoParams().SetCryptoAlgorithm(craRijndael_256);
    database->CryptoParams().SetCryptoMode(qcmCBC);
    database->CryptoParams().SetPassword("pw");
    database->CreateDatabase();
    const Bytes bytes = ReadFile(PathOf("e.qr4"));
    ASSERT_GE(bytes.size(), 4u);
    // The first four bytes are readable although the database is enciphered, so the signature can
    // be recognised without a password.
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "QRS2");
    EXPECT_FALSE(database->Connected());
    // The three checks run on a closed component, read what they need from the file and leave the
    // component closed.
    EXPECT_TRUE(database->IsDatabaseEncrypted());
    EXPECT_TRUE(database->IsDatabaseEncryptedByPassword());
    EXPECT_TRUE(database->IsCryptoParamsValid());
    // A wrong password is answered with false and not with an exception, and the component can go
    // on to try the right one.
    database->CryptoParams().SetPassword("px");
    EXPECT_FALSE(database->IsCryptoParamsValid());
    EXPECT_FALSE(database->Connected());

    database->CryptoParams().SetPassword("pw");
    database->Open();
    EXPECT_EQ(database->Options().PageSize(), 8192);
    EXPECT_EQ(database->CryptoParams().CryptoAlgorithm(), craRijndael_256);
    database->Close();

    auto plain = Created("p.qr4");
    EXPECT_FALSE(plain->IsDatabaseEncrypted());
    EXPECT_FALSE(plain->Connected());
}

// The refusal must come before the file is created, otherwise a failed call would leave a file at
// the name. The same component then succeeds with a key, so the failure leaves no state behind
// that blocks a second attempt.
TEST_F(DatabaseTest, ACipherWithoutPasswordOrKeyIsRefusedAndNoFileIsMade) {
    auto database = OnFile("b.qr4");
    database->CryptoParams().SetCryptoAlgorithm(craBlowfish);
    const Raised raised = RaisedBy([&] { database->CreateDatabase(); });
    EXPECT_EQ(raised.Kind, "database");
    EXPECT_EQ(raised.Message, "Error - a password or key is required for encryption");
    EXPECT_FALSE(std::filesystem::exists(PathOf("b.qr4")));

    // A key given instead of a password makes it.
    std::vector<uint8_t> key(16, 0x42);
    database->CryptoParams().SetKey(key.data(), 16);
    database->CreateDatabase();
    EXPECT_TRUE(database->IsDatabaseEncrypted());
    // The file records which kind of secret it was made with: a database made with a key counts as
    // encrypted, but not as encrypted by a password.
    EXPECT_FALSE(database->IsDatabaseEncryptedByPassword());
}

// Opening twice raises the reference count to 2, yet a single Close takes it to 0 and disconnects.
// Close ends the connection whatever the count is; it does not undo one Open.
TEST_F(DatabaseTest, OpenCountsAndOneCloseEnds) {
    auto database = Created("o.qr4");
    database->Open();
    database->Open();
    EXPECT_EQ(database->RefCount(), 2);
    EXPECT_TRUE(database->Connected());
    database->Close();
    EXPECT_FALSE(database->Connected());
    EXPECT_EQ(database->RefCount(), 0);
}

TEST_F(DatabaseTest, MissingFileChecksRaiseTheirOwnCodes) {
    TQR4Database database(nullptr);
    // A bare name without a folder, so the expected message can be written out in full. No file of
    // that name may exist in the working directory.
    database.SetDatabaseFileNameAnsi("m.qr4");
    struct Case {
        const char* Name;
        std::function<bool()> Check;
        int32_t Code;
    };
    // The message text is the same for the three calls and only the native code differs, so the
    // code is what tells a maintainer which check was refused.
    const std::vector<Case> cases = {
        {"IsDatabaseEncrypted", [&] { return database.IsDatabaseEncrypted(); }, 10735},
        {"IsDatabaseEncryptedByPassword", [&] { return database.IsDatabaseEncryptedByPassword(); }, 10736},
        {"IsCryptoParamsValid", [&] { return database.IsCryptoParamsValid(); }, 10737},
    };
    for (const Case& c : cases) {
        const Raised raised = RaisedBy([&] { c.Check(); });
        EXPECT_EQ(raised.Code, c.Code) << c.Name;
        EXPECT_EQ(raised.Message, "Database file 'm.qr4' does not exists - Native error: " + std::to_string(c.Code))
            << c.Name;
    }
    EXPECT_FALSE(database.Connected());
}

TEST_F(DatabaseTest, StateChecksRaiseTheComponentsMessages) {
    auto database = Created("s.qr4");
    // Points at an existing, sound file, so its refusals come from the local flag alone and not
    // from the file.
    TQR4Database remote(nullptr);
    remote.SetDatabaseFileNameAnsi(PathOf("s.qr4"));
    remote.SetLocalDatabase(false);
    struct Case {
        const char* Name;
        std::function<void()> Action;
        std::string Kind;
        std::string Message;
    };
    // The kind separates errors raised by the component itself from those passed on with a native
    // error code. The actions run in this order on the same two components, so none of them may
    // change their state.
    const std::vector<Case> cases = {
        {"StartTransaction closed", [&] { database->StartTransaction(); }, "database", "Database is not opened"},
        {"Commit closed", [&] { database->Commit(true); }, "database", "Database is not opened"},
        {"FlushFileBuffers closed", [&] { database->FlushFileBuffers(); }, "database", "Database is not opened"},
        {"SendMessage closed", [&] { database->SendMessage(std::string("x")); }, "database",
         "Database is not opened"},
        {"GetTablesList nil", [&] { database->GetTablesList(nullptr); }, "engine",
         "Nil pointer occured - Native error: 10877"},
        {"Open not local", [&] { remote.Open(); }, "database", "Database open error"},
        {"ClearCache not local", [&] { remote.ClearCache(); }, "engine",
         "Error - operation is not supported - Native error: 11674"},
        {"name missing", [&] {
             // This component has no file name either, so the message shows that the database name
             // is looked at first.
             TQR4Database unnamed(nullptr);
             unnamed.SetDatabaseName("");
             unnamed.Open();
         },
         "database", "Database name missing"},
    };
    for (const Case& c : cases) {
        const Raised raised = RaisedBy(c.Action);
        EXPECT_EQ(raised.Kind, c.Kind) << c.Name;
        EXPECT_EQ(raised.Message, c.Message) << c.Name;
    }
    EXPECT_FALSE(remote.Connected());

    database->Open();
    const Raised open = RaisedBy([&] { database->CreateDatabase(); });
    EXPECT_EQ(open.Message, "Cannot perform this operation on an open database");
    // On the closed database above the complaint was that it is not opened; once it is open, the
    // call is refused as unsupported. The open state is thus tested before the support for
    // messages.
    const Raised send = RaisedBy([&] { database->SendMessage(u"x"); });
    EXPECT_EQ(send.Message, "Error - operation is not supported");
    database->StartTransaction();
    EXPECT_TRUE(database->InTransaction());
    database->Rollback();
    EXPECT_FALSE(database->InTransaction());
    database->Close();
}

TEST_F(DatabaseTest, TablesListOfAClosedDatabaseLeavesItClosed) {
    auto database = Created("t.qr4", true);
    // The old entry shows that the list is replaced and not appended to.
    std::vector<std::string> names{"stale"};
    database->GetTablesList(&names);
    EXPECT_EQ(names, std::vector<std::string>{"T"});
    // The call opens the database for itself when it has to and restores the closed state, so a
    // mere query leaves no connection and no hold on the file.
    EXPECT_FALSE(database->Connected());
    EXPECT_TRUE(database->TableExists("T"));
    EXPECT_FALSE(database->TableExists("U"));
    EXPECT_FALSE(database->TableExists(""));
    EXPECT_FALSE(database->Connected());
    EXPECT_TRUE(database->Exists());
    EXPECT_FALSE(OnFile("none.qr4")->Exists());
    EXPECT_FALSE(OnFile("none.qr4")->TableExists("T"));
}

TEST_F(DatabaseTest, PageStatisticsComeFromTheOpenDatabase) {
    // A fresh database takes 6 pages, each table 4 more; a dropped table's pages stay
    // free while a later table follows them.
    auto database = Created("ps.qr4", true);
    struct Case {
        const char* Name;
        std::function<void(TQR4LocalSession&)> Change;
        int32_t Total, Free, Used;
        double Density;
    };
    // Deletes the table through an engine cursor, which has to be open first. The cursor lives
    // only inside this lambda, so it is gone before the page counts are read.
    auto dropTable = [](TQR4LocalSession& Session, const std::string& Name) {
        local_test::Cursor cursor(Session, Name, true);
        cursor.Open();
        cursor->DeleteTable(false);
    };
    // The cases build on each other, since they change the same file. One table gives 6 + 4 = 10
    // pages and two give 14. Dropping T frees 4 of them but leaves the total at 14, so 10 are used
    // and the density is 100 * 10 / 14, about 71.4.
    const std::vector<Case> cases = {
        {"one table", [](TQR4LocalSession&) {}, 10, 0, 10, 100.0},
        {"a second table", [](TQR4LocalSession& s) { local_test::CreateTable(s, "U", {{"ID", aftInteger, 0}}); },
         14, 0, 14, 100.0},
        {"the first table dropped", [&](TQR4LocalSession& s) { dropTable(s, "T"); }, 14, 4, 10, 1000.0 / 14},
    };
    for (const Case& c : cases) {
        // A closed database reports zeros, also after an earlier pass had it open, so the figures
        // of the last connection are not kept.
        EXPECT_EQ(database->TotalPageCount(), 0) << c.Name;
        EXPECT_EQ(database->FreePageCount(), 0) << c.Name;
        EXPECT_EQ(database->UsedPageCount(), 0) << c.Name;
        EXPECT_EQ(database->Density(), 0.0) << c.Name;
        database->Open();
        c.Change(*dynamic_cast<TQR4LocalSession*>(database->Handle()));
        EXPECT_EQ(database->TotalPageCount(), c.Total) << c.Name;
        EXPECT_EQ(database->FreePageCount(), c.Free) << c.Name;
        EXPECT_EQ(database->UsedPageCount(), c.Used) << c.Name;
        EXPECT_DOUBLE_EQ(database->Density(), c.Density) << c.Name;
        database->Close();
    }
}

TEST_F(DatabaseTest, ACorruptHeaderIsRefusedWithItsCauseAndLeavesNothingLocked) {
    auto database = Created("c.qr4");
    // Each damaged file is built from this sound copy, so just one field is wrong at a time and
    // damage does not add up over the passes.
    const Bytes good = ReadFile(PathOf("c.qr4"));
    struct Field {
        const char* Name;
        int32_t Offset;
        int32_t Size;
    };
    const std::vector<Field> fields = {{"HeaderSize", TQR4DBHeader::OffsetHeaderSize, 2},
                                       {"PageSize", TQR4DBHeader::OffsetPageSize, 2},
                                       {"ExtentPageCount", TQR4DBHeader::OffsetExtentPageCount, 2},
                                       {"TotalPageCount", TQR4DBHeader::OffsetTotalPageCount, 4}};
    int iteration = 0;
    int refused = 0;
    for (const Field& field : fields) {
        for (uint32_t value : corrupt_test::NastyLengths) {
            Bytes bad = good;
            // Writes the value with its lowest byte first. A field of two bytes takes only the low
            // half: 0x00012345 is stored as 45 23.
            for (int32_t i = 0; i < field.Size; ++i)
                bad[static_cast<size_t>(field.Offset + i)] = static_cast<uint8_t>(value >> (8 * i));
            // Some values, cut to the size of the field, equal what is already there. The file
            // would then be sound and would rightly open, so it is not counted.
            if (bad == good) continue;
            WriteFile(PathOf("c.qr4"), bad);
            ++iteration;
            const Raised raised = RaisedBy([&] { database->Open(); });
            // An open that succeeds is allowed here, as not every odd value has to be refused.
            // What is fixed is the form of the refusal: a database error that starts with the
            // general text and carries a native error number.
            if (raised.Kind != "none") {
                ++refused;
                EXPECT_EQ(raised.Kind, "database") << field.Name << " " << value;
                EXPECT_EQ(raised.Message.rfind("Database open error: ", 0), 0u) << raised.Message;
                EXPECT_NE(raised.Message.find(" - Native error: "), std::string::npos) << raised.Message;
            }
            // Called after a refused open as well as after a successful one, so the checks below
            // hold for both outcomes.
            database->Close();
            EXPECT_FALSE(database->Connected());
            EXPECT_EQ(DefaultSession()->LockCount(), 0);
            bool entered = false;
            // A second thread has to try the lock: if this thread still held it and the lock were
            // recursive, a try from here would succeed and hide it. The join comes before the flag
            // is read, so the two threads do not race.
            std::thread other([&] {
                entered = SessionLock().try_lock();
                if (entered) SessionLock().unlock();
            });
            other.join();
            EXPECT_TRUE(entered) << field.Name << " " << value;
        }
    }
    // Guards against a reader that takes nearly everything: more than half of the damaged headers
    // must be refused. With 41 passes the bound is 20, so at least 21 refusals are needed.
    EXPECT_GT(refused, iteration / 2);
}

// ---- Deleting and renaming -------------------------------------------------------------

TEST_F(DatabaseTest, DeletingAMemoryDatabaseThatSessionsUseIsRefused) {
    // The user of the database sits in a session of its own, since the refusal under test is about
    // use by other sessions.
    TQR4Session* other = Sessions()->OpenSession("Other");
    auto* user = new TQR4Database(other);
    user->SetDatabaseName("M");
    user->SetInMemory(true);
    user->Open();

    // The refusal must be the same with the name check switched off, so skipping that check does
    // not also skip the check for use.
    for (bool skip : {false, true}) {
        TQR4Database database(nullptr);
        database.SetDatabaseName("M");
        database.SetInMemory(true);
        database.SetSkipDatabaseNameCheck(skip);
        const Raised raised = RaisedBy([&] { database.DeleteDatabase(); });
        EXPECT_EQ(raised.Code, 11747) << skip;
        EXPECT_EQ(raised.Message, "Error - database 'M' is used by other sessions - Native error: 11747") << skip;
    }
    EXPECT_TRUE(user->Connected());
    EXPECT_TRUE(user->Exists());
    user->Close();

    // Unused: the registered object goes.
    TQR4Database database(nullptr);
    database.SetDatabaseName("M2");
    database.SetInMemory(true);
    database.Open();
    // Closing is not enough to remove a memory database: it still exists afterwards and goes only
    // with DeleteDatabase.
    database.Close();
    EXPECT_TRUE(database.Exists());
    database.DeleteDatabase();
    EXPECT_FALSE(database.Exists());
}

TEST_F(DatabaseTest, DeletingAFileRemovesItAndAMissingFileIsNoError) {
    auto database = Created("d.qr4");
    database->DeleteDatabase();
    EXPECT_FALSE(std::filesystem::exists(PathOf("d.qr4")));
    database->DeleteDatabase();

    // Registered in this process by an open component: in use, kept.
    auto open = Created("u.qr4");
    open->Open();
    // A second component on the same path, so it is the open one next to it that stands in the way
    // and not its own state.
    auto second = OnFile("u.qr4");
    const Raised raised = RaisedBy([&] { second->DeleteDatabase(); });
    EXPECT_EQ(raised.Kind, "database");
    EXPECT_EQ(raised.Message, "Error - database file '" + PathOf("u.qr4") + "' is in use");
    EXPECT_TRUE(std::filesystem::exists(PathOf("u.qr4")));
}

// Here the hold on the file comes from outside this process, so it can only be noticed through the
// file itself. The peer lists its table after the refusal, which shows that the attempt did not
// disturb its connection.
TEST_F(DatabaseTest, DeletingAFileAnotherProcessHoldsIsRefusedAndThePeerReadsOn) {
    auto database = Created("h.qr4", true);
    ComponentsPeerProcess peer;
    ASSERT_TRUE(peer.Valid());
    ASSERT_EQ(peer.Ask("dbopen " + PathOf("h.qr4")), "ok");
    const Raised raised = RaisedBy([&] { database->DeleteDatabase(); });
    EXPECT_EQ(raised.Kind, "database");
    EXPECT_EQ(raised.Message, "Error - database file '" + PathOf("h.qr4") + "' is in use");
    EXPECT_TRUE(std::filesystem::exists(PathOf("h.qr4")));
    EXPECT_EQ(peer.Ask("tables"), "ok T");
    EXPECT_EQ(peer.Ask("quit"), "ok");
}

TEST_F(DatabaseTest, AnotherProcessOpensAnEncipheredDatabaseOnlyWithItsPassword) {
    auto database = OnFile("bf.qr4");
    database->CryptoParams().SetCryptoAlgorithm(craBlowfish);
    database->CryptoParams().SetPassword("right");
    database->CreateDatabase();
    // The middle of the peer's command: algorithm and mode as numbers with blanks around them,
    // between the path and the password.
    const std::string cipher = " " + std::to_string(craBlowfish) + " " + std::to_string(qcmCTS) + " ";
    struct Case {
        const char* Password;
        std::string Start;  // the answer starts so
    };
    // Only the start of the answer is compared, because the cause that follows the general text is
    // not fixed here.
    const std::vector<Case> cases = {{"right", "ok"}, {"wrong", "error 0 Database open error: "}};
    for (const Case& c : cases) {
        // A new process for each password, so nothing from the successful open can help the one
        // that has to fail.
        ComponentsPeerProcess peer;
        ASSERT_TRUE(peer.Valid());
        const std::string answer = peer.Ask("dbopen " + PathOf("bf.qr4") + cipher + c.Password);
        EXPECT_EQ(answer.rfind(c.Start, 0), 0u) << c.Password << ": " << answer;
        EXPECT_EQ(peer.Ask("quit"), "ok");
    }
}

TEST_F(DatabaseTest, AFileThatCannotBeRemovedIsReportedAndKept) {
    // The peer gives up root, so the folder's permissions hold for it.
    auto database = Created("r.qr4");
    // The file is moved into a folder of its own, because removing a file needs write permission
    // on the folder that holds it and not on the file.
    const std::string folder = PathOf("ro");
    std::filesystem::create_directory(folder);
    std::filesystem::rename(PathOf("r.qr4"), folder + "/r.qr4");
    // The outer folder must be passable for a user without rights, otherwise the peer would fail
    // to reach the file instead of failing to remove it. The inner folder loses its write bits
    // last, after the file has been moved in.
    ASSERT_EQ(::chmod(Folder.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((folder + "/r.qr4").c_str(), 0644), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    ComponentsPeerProcess peer;
    ASSERT_TRUE(peer.Valid());
    // Permission bits do not stop root, so without this step the deletion could succeed when the
    // tests run as root.
    ASSERT_EQ(peer.Ask("nobody"), "ok");
    const std::string answer = peer.Ask("deletedb " + folder + "/r.qr4");
    EXPECT_EQ(answer.rfind("error 0 Cannot delete database file '" + folder + "/r.qr4': ", 0), 0u) << answer;
    EXPECT_TRUE(std::filesystem::exists(folder + "/r.qr4"));
    EXPECT_EQ(peer.Ask("quit"), "ok");
    ::chmod(folder.c_str(), 0755);
}

// A refused rename must leave three things alone: both files, byte for byte, and the name held by
// the component. After a successful one the component already carries the new name, so it can be
// opened without being told again.
TEST_F(DatabaseTest, RenamingNeverReplacesAFileAndChangesNamesOnlyOnSuccess) {
    auto first = Created("a.qr4");
    auto second = Created("b.qr4", true);
    const Bytes a = ReadFile(PathOf("a.qr4"));
    const Bytes b = ReadFile(PathOf("b.qr4"));
    const Raised raised = RaisedBy([&] { first->RenameDatabase(PathOf("b.qr4"), u""); });
    EXPECT_EQ(raised.Kind, "database");
    EXPECT_EQ(raised.Message, "Cannot rename database file '" + PathOf("a.qr4") + "' to '" + PathOf("b.qr4") + "'");
    EXPECT_EQ(ReadFile(PathOf("a.qr4")), a);
    EXPECT_EQ(ReadFile(PathOf("b.qr4")), b);
    EXPECT_EQ(first->DatabaseFileNameAnsi(), PathOf("a.qr4"));

    first->RenameDatabase(PathOf("c.qr4"), u"");
    EXPECT_EQ(first->DatabaseFileNameAnsi(), PathOf("c.qr4"));
    EXPECT_FALSE(std::filesystem::exists(PathOf("a.qr4")));
    EXPECT_EQ(ReadFile(PathOf("c.qr4")), a);

    const std::u16string wide = platform::Utf8ToWide(PathOf("d.qr4"));
    // An empty narrow name makes the wide one count, and the component then holds its file name in
    // the wide property.
    first->RenameDatabase("", wide);
    EXPECT_EQ(first->DatabaseFileNameUnicode(), wide);
    EXPECT_EQ(ReadFile(PathOf("d.qr4")), a);
    first->Open();
    first->Close();
}

// ---- Names and handles within a session -----------------------------------------------

TEST_F(DatabaseTest, NamesAreUniqueInASessionUnlessTheHandleIsShared) {
    auto first = Created("n.qr4", true);
    first->SetDatabaseName("N");
    first->Open();
    TQR4Database second(nullptr);
    // The name differs from N only in case and is still taken, so names are compared without
    // regard to case within a session.
    const Raised taken = RaisedBy([&] { second.SetDatabaseName("n"); });
    EXPECT_EQ(taken.Kind, "database");
    EXPECT_EQ(taken.Message, "Cannot perform this operation on an open database");
    EXPECT_NE(second.DatabaseName(), "n");

    // Both sharing: the second uses the first's handle and never frees it.
    first->Close();
    // Sharing is switched on while the database is closed and has to be set on both components
    // before the second one asks for the name.
    first->SetHandleShared(true);
    first->Open();
    second.SetHandleShared(true);
    second.SetDatabaseName("N");
    second.Open();
    EXPECT_EQ(second.Handle(), first->Handle());
    EXPECT_TRUE(second.AcquiredHandle());
    // Closing the borrower gives up its use of the handle only; the owner stays connected and can
    // still list its tables.
    second.Close();
    EXPECT_TRUE(first->Connected());
    std::vector<std::string> names;
    first->GetTablesList(&names);
    EXPECT_EQ(names, std::vector<std::string>{"T"});

    // A temporary database of that name, unused, gives way.
    TQR4Session* session = DefaultSession();
    TQR4Database* temporary = session->OpenDatabase("MEMORY");
    ASSERT_NE(temporary, nullptr);
    // Gives back the reference that OpenDatabase took. The temporary database is then unused,
    // which is the condition for giving way to a component that wants its name.
    temporary->DecRefCount();
    const int32_t count = session->DatabaseCount();
    TQR4Database third(nullptr);
    third.SetDatabaseName("MEMORY");
    EXPECT_EQ(session->DatabaseCount(), count);  // the temporary one went, this one came
    EXPECT_EQ(session->FindDatabase("MEMORY"), &third);

    std::vector<std::string> sorted;
    session->GetDatabaseNames(sorted);
    // Uses a strict less-than, as is_sorted requires: it reports a fault only where a later name
    // sorts before an earlier one.
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
        return platform::CompareTextAnsi(a, b, true) < 0;
    }));
    first->Close();
}

TEST_F(DatabaseTest, AHandleIsTakenOnlyFromTheComponentsOwnSession) {
    Created("hs.qr4");
    TQR4Session* other = Sessions()->OpenSession("Other");
    auto* foreign = new TQR4Database(other);
    foreign->SetDatabaseFileNameAnsi(PathOf("hs.qr4"));
    // Both connections have to be shared, since two sessions hold the same file open at once.
    foreign->SetExclusive(false);
    foreign->Open();
    auto* own = new TQR4Database(nullptr);
    std::unique_ptr<TQR4Database> owned(own);
    own->SetDatabaseFileNameAnsi(PathOf("hs.qr4"));
    own->SetExclusive(false);
    own->Open();

    TQR4Database taker(nullptr);
    // The handle is valid and open; only the session it belongs to makes the difference, as the
    // same call with the handle of the own session succeeds below.
    const Raised raised = RaisedBy([&] { taker.SetHandle(foreign->Handle()); });
    EXPECT_EQ(raised.Kind, "database");
    EXPECT_EQ(raised.Message, "Database handle owned by a different session");
    EXPECT_FALSE(taker.Connected());
    taker.SetHandle(own->Handle());
    EXPECT_TRUE(taker.Connected());
    EXPECT_TRUE(taker.AcquiredHandle());
    // The taker merely borrowed the handle, so its Close must leave the component that opened it
    // connected.
    taker.Close();
    EXPECT_TRUE(own->Connected());
    EXPECT_TRUE(own->TableExists("nothing") == false);
}

TEST_F(DatabaseTest, TableNamesOfADatabaseNamedInTheSession) {
    auto database = Created("tn.qr4", true);
    database->SetDatabaseName("TN");
    // The session opens the database for the call and releases it: a component that
    // keeps its connection stays open, one that does not closes.
    for (bool keep : {true, false}) {
        // The first pass leaves the database connected, so it is closed here to let both passes
        // start alike.
        database->Close();
        database->SetKeepConnection(keep);
        std::vector<std::string> names{"stale"};
        DefaultSession()->GetTableNames("TN", names);
        EXPECT_EQ(names, std::vector<std::string>{"T"}) << keep;
        EXPECT_EQ(database->Connected(), keep);
        // The count returns to 0 in both passes, even where the connection is kept: a kept
        // connection is open without being in use.
        EXPECT_EQ(database->RefCount(), 0);
    }
    std::vector<std::string> names;
    // A name the session does not know gives an empty list and no error.
    DefaultSession()->GetTableNames("unknown-name", names);
    EXPECT_TRUE(names.empty());
}

// ---- Event relays ----------------------------------------------------------------------

TEST_F(DatabaseTest, BeforeRelaysResetAbortAndEventsSeeTheirArguments) {
    TQR4Database database(nullptr);
    std::vector<std::string> calls;
    // Starts as true so that the reset can be seen: the relay has to clear it even when no event
    // is attached.
    bool abort = true;
    database.DoBeforeInsertRecord(nullptr, "T", {}, abort);
    EXPECT_FALSE(abort);  // no event: only reset
    // The handler notes the flag as it arrives and then sets it, so one call shows both
    // directions: it comes in cleared and its new value reaches the caller.
    database.BeforeInsertRecord = [&](TQR4DataSet*, const std::string& Table, const TQR4ArrayOfTQR4Variant& Values,
                                      bool& Abort) {
        calls.push_back("insert " + Table + " " + std::to_string(Values.size()) + (Abort ? " set" : " clear"));
        Abort = true;
    };
    database.BeforeUpdateRecord = [&](TQR4DataSet*, const std::string&, const TQR4ArrayOfTQR4Variant&,
                                      const TQR4ArrayOfTQR4Variant&, bool& Abort) {
        calls.push_back(Abort ? "update set" : "update clear");
    };
    database.BeforeDeleteRecord = [&](TQR4DataSet*, const std::string&, const TQR4ArrayOfTQR4Variant&, bool& Abort) {
        calls.push_back(Abort ? "delete set" : "delete clear");
    };
    database.OnProgress = [&](platform::TComponent* Sender, double Progress, TQR4DatabaseOperation Operation,
                              bool&) {
        calls.push_back(std::string(Sender == &database ? "self " : "other ") + std::to_string(int(Progress)) + " " +
                        std::to_string(Operation));
    };
    abort = true;
    database.DoBeforeInsertRecord(nullptr, "T", TQR4ArrayOfTQR4Variant(2), abort);
    EXPECT_TRUE(abort);
    abort = true;
    database.DoBeforeUpdateRecord(nullptr, "T", {}, {}, abort);
    abort = true;
    database.DoBeforeDeleteRecord(nullptr, "T", {}, abort);
    database.DoProgress(dbopBackup, abort, 50);
    // The insert entry holds the table T, the 2 values passed and the cleared flag. The progress
    // entry shows the database itself as sender, 50 as progress and 4 as the number of the backup
    // operation.
    EXPECT_EQ(calls, (std::vector<std::string>{"insert T 2 clear", "update clear", "delete clear", "self 50 4"}));
}

}  // namespace
}  // namespace qr4::components_test
