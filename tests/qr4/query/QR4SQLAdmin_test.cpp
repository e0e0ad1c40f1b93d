// The transaction statements on the query's database component, and CREATE and DROP
// DATABASE: the forms and their errors, files that are not the statement's to empty or
// delete, and the query's own component left as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "qr4/components/QR4Database.h"
#include "qr4/components/QR4ParamsEditors.h"
#include "qr4/storage/pages/QR4DatabaseFile.h"
#include "tests/qr4/components/ComponentsPeerProcess.h"
#include "tests/qr4/query/DMLFixture.h"

namespace qr4::query_test {
namespace {

using IndexStatementTest = DMLTest;
using TransactionTest = DMLTest;
using DatabaseStatementTest = DMLTest;

// Reads the file in binary mode, so that comparisons before and after a statement see the raw
// bytes. A file that cannot be opened gives an empty string, not an error.
std::string FileBytes(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces whatever the file held. The stream is closed when the function returns, so the bytes
// are in the file before the next SQL statement looks at it.
void WriteFile(const std::string& Path, const std::string& Bytes) {
    std::ofstream out(Path, std::ios::binary);
    out << Bytes;
}

// The definition of index Name of t, or nullptr.
const platform::TIndexDef* FindIndexDef(TQR4Table& Table, const std::u16string& Name) {
    // The name must match exactly, case included. The pointer comes from the table's own
    // IndexDefs, so the caller finishes with it before closing the table.
    for (int i = 0; i < Table.IndexDefs().Count(); ++i)
        if (Table.IndexDefs().Items(i)->Name() == Name) return Table.IndexDefs().Items(i);
    return nullptr;
}

TEST_F(IndexStatementTest, CreateIndexWithItsOptions) {
    // DESC and NOCASE stand after a and not after b, so both columns appear in Fields, joined by
    // ';', while DescFields and CaseInsFields hold a alone.
    Exec("CREATE UNIQUE INDEX i ON t (a DESC NOCASE, b)");
    TQR4Table table(nullptr);
    table.SetDatabaseName("QDB");
    table.SetTableName("t");
    table.Open();
    const platform::TIndexDef* index = FindIndexDef(table, u"i");
    // An ASSERT, because the checks below dereference the pointer.
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->Fields(), u"a;b");
    EXPECT_EQ(index->DescFields(), u"a");
    EXPECT_EQ(index->CaseInsFields(), u"a");
    EXPECT_TRUE(index->Options().Contains(platform::ixUnique));
    table.Close();
    // Rows keep agreeing through the new index.
    EXPECT_EQ(TableRows("t"), FixtureT());
}

TEST_F(IndexStatementTest, IfNotExistsAndIfExists) {
    // The first statement makes i2, the second finds it and must pass silently. The same name
    // without the clause then raises 20022, which shows that the clause is what kept the second
    // one quiet.
    Exec("CREATE INDEX IF NOT EXISTS i2 ON t (a)");
    Exec("CREATE INDEX IF NOT EXISTS i2 ON t (a)");
    EXPECT_EQ(ExecError("CREATE INDEX i2 ON t (a)"), "Cannot create index 'i2'. Index already exists - Native error: 20022");
    // The same pattern for dropping: the first DROP removes i2, IF EXISTS accepts that it is gone,
    // and the plain form must raise. The text of that last error is left open.
    Exec("DROP INDEX t.i2");
    Exec("DROP INDEX IF EXISTS t.i2");
    EXPECT_NE(ExecError("DROP INDEX t.i2"), "");
    std::vector<std::string> names;
    TQR4Table table(nullptr);
    table.SetDatabaseName("QDB");
    table.SetTableName("t");
    table.GetIndexNames(names);
    EXPECT_EQ(std::count(names.begin(), names.end(), "i2"), 0);
}

TEST_F(IndexStatementTest, Errors) {
    // The DROP INDEX cases below name this existing index, so a statement that dropped it before
    // noticing its bad tail would show in the count at the end.
    Exec("CREATE INDEX i ON t (a)");
    const ErrorCase cases[] = {
        {"CREATE INDEX i3 t (a)", "'ON' keyword expected, but 't' found at line 1, column 17 - Native error: 30271"},
        // The lexer refuses an unclosed list before the statement sees it.
        {"CREATE INDEX i3 ON t (a DESC", "Missing symbol ')' at line 1, column 22 - Native error: 30059"},
        {"CREATE INDEX i3 ON t a", "'(' symbol expected, but 'a' found at line 1, column 22 - Native error: 30273"},
        {"CREATE INDEX i3 ON t ([a;b])",
         "Error - column name 'a;b' cannot be used in a key or index (it contains ';' or ',') at line 1, column 23 - "
         "Native error: 12632"},
        {"CREATE INDEX i3 ON t (a) x", "Unexpected token 'x' found at line 1, column 26 - Native error: 12616"},
        {"CREATE INDEX IF EXISTS i3 ON t (a)", "'NOT' keyword expected, but 'EXISTS' found at line 1, column 17 - Native error: 11237"},
        {"DROP INDEX t i", "Token '.' expected, but 'i' found at line 1, column 14 - Native error: 30280"},
        {"DROP INDEX t.i garbage", "Unexpected token 'garbage' found at line 1, column 16 - Native error: 12616"},
        {"DROP INDEX t.i PASSWORD x", "Quoted password expected (for PASSWORD \"passwordData\"), but 'x' found at line 1, "
                                      "column 25 - Native error: 30282"},
    };
    // Messages are compared whole, position included. Columns count from 1: in "CREATE INDEX i3 t
    // (a)" the words and spaces before t take 16 characters, so t is reported at column 17.
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        EXPECT_EQ(ExecError(c.Sql), c.Message);
    }
    // Nothing changed: i is still there, i3 never made.
    std::vector<std::string> names;
    TQR4Table table(nullptr);
    table.SetDatabaseName("QDB");
    table.SetTableName("t");
    table.GetIndexNames(names);
    EXPECT_EQ(std::count(names.begin(), names.end(), "i"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "i3"), 0);
}

// A format-4 file has one writing process: the peer opens it read-only and reads t. While
// it does, CREATE INDEX cannot have t exclusively: the component's error, and nothing
// changes, in either process. Once the peer lets t go the index is made; and a table this
// process holds exclusively is refused to the peer.
TEST_F(IndexStatementTest, CreateIndexWhileAnotherProcessHoldsTheTable) {
    // The fixture's database is reopened without exclusive use, so that the peer process can open
    // the same file beside it.
    Db->Close();
    Db->SetExclusive(false);
    Db->Open();
    components_test::ComponentsPeerProcess peer;
    ASSERT_TRUE(peer.Valid());
    ASSERT_EQ(peer.Ask("dbopenro " + File), "ok");
    ASSERT_EQ(peer.Ask("topen t shared"), "ok");
    // Each call asks a new table component, so that the names come from the database as it is at
    // that moment and not from a list an earlier component read.
    const auto indexNames = [] {
        std::vector<std::string> names;
        TQR4Table table(nullptr);
        table.SetDatabaseName("QDB");
        table.SetTableName("t");
        table.GetIndexNames(names);
        return names;
    };
    const std::vector<std::string> before = indexNames();
    // The peer still has t open in shared mode here, so the exclusive use that the index needs is
    // refused. Just the error number is pinned, and the full message is printed if it differs.
    const std::string refused = ExecError("CREATE INDEX i5 ON t (a)");
    EXPECT_NE(refused.find("Native error: 10799"), std::string::npos) << refused;
    EXPECT_EQ(indexNames(), before);
    EXPECT_EQ(TableRows("t"), FixtureT());
    // The peer's open table must survive the refused statement and still count the four rows of t.
    EXPECT_EQ(peer.Ask("tcount"), "ok 4");
    // The peer closes the table but keeps the database open, so the statement below succeeds with
    // another process still attached to the file.
    ASSERT_EQ(peer.Ask("tclose"), "ok");

    Exec("CREATE INDEX i5 ON t (a)");
    const std::vector<std::string> after = indexNames();
    EXPECT_EQ(std::count(after.begin(), after.end(), "i5"), 1);

    TQR4Table held(nullptr);
    held.SetDatabaseName("QDB");
    held.SetTableName("t");
    // Set before Open, which is where the table is taken exclusively.
    held.SetExclusive(true);
    held.Open();
    // rfind with position 0 is a test for a prefix: 0 means that the reply starts with this text,
    // and any other reply gives npos.
    EXPECT_EQ(peer.Ask("topen t shared").rfind("error 10800 ", 0), 0u);
    held.Close();
    EXPECT_EQ(peer.Ask("topen t shared"), "ok");
    EXPECT_EQ(peer.Ask("tcount"), "ok 4");
    EXPECT_EQ(peer.Ask("quit"), "ok");
}

TEST_F(TransactionTest, ScriptsEndTheirTransaction) {
    struct Case {
        const char* Script;
        Rows W;
    };
    // The cases share one table and run in order, so each expected W includes what earlier cases
    // committed: the rolled back 7 leaves 10 and 30, the second case adds 7, the third adds 8.
    // Reordering them breaks the expectations.
    const Case cases[] = {
        {"START TRANSACTION; INSERT INTO w VALUES (7); ROLLBACK", {{"10"}, {"30"}}},
        {"START TRANSACTION; INSERT INTO w VALUES (7); COMMIT", {{"10"}, {"30"}, {"7"}}},
        {"START TRANSACTION; INSERT INTO w VALUES (8); COMMIT NOFLUSH", {{"10"}, {"30"}, {"7"}, {"8"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Script);
        Exec(c.Script);
        EXPECT_FALSE(Db->InTransaction());
        EXPECT_EQ(TableRows("w"), Sorted(c.W));
    }
    // After reopening, the rows must come back from the database, those of COMMIT NOFLUSH
    // included.
    Reopen();
    EXPECT_EQ(TableRows("w"), Sorted({{"10"}, {"30"}, {"7"}, {"8"}}));
}

// COMMIT flushes the database file to the disk; COMMIT NOFLUSH writes the same rows and
// leaves the flush out.
TEST_F(TransactionTest, CommitFlushesTheFileAndNoflushDoesNot) {
    struct Case {
        const char* Script;
        int64_t Flushes;
    };
    // Flushes works as a yes or no: 1 stands for at least one flush, since the check below
    // compares both sides with zero. A commit that flushed three times would pass too.
    const Case cases[] = {
        {"START TRANSACTION; INSERT INTO w VALUES (8); COMMIT NOFLUSH", 0},
        {"START TRANSACTION; INSERT INTO w VALUES (7); COMMIT", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Script);
        // The counter belongs to the class and keeps running, so each case measures the difference
        // across its own script.
        const int64_t before = TQR4DatabaseFile::Flushes();
        Exec(c.Script);
        EXPECT_EQ(TQR4DatabaseFile::Flushes() - before > 0, c.Flushes > 0);
    }
    EXPECT_EQ(TableRows("w"), Sorted({{"10"}, {"30"}, {"7"}, {"8"}}));
}

TEST_F(TransactionTest, Errors) {
    const ErrorCase cases[] = {
        {"START WORK", "SQL token expected, but 'WORK' found at line 1, column 7 - Native error: 10846"},
        {"START", "Unexpected end of SQL command found at line 1, column 1 - Native error: 10845"},
        {"COMMIT WORK", "Unexpected token 'WORK' found at line 1, column 8 - Native error: 12616"},
        {"START TRANSACTION NOW", "Unexpected token 'NOW' found at line 1, column 19 - Native error: 12616"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        EXPECT_EQ(ExecError(c.Sql), c.Message);
        // A refused START must not have taken effect: with "START TRANSACTION NOW" the extra word
        // has to be found before a transaction is opened.
        EXPECT_FALSE(Db->InTransaction());
    }
    // The database component's own errors pass unchanged.
    EXPECT_NE(ExecError("COMMIT").find("Native error: 10816"), std::string::npos);
    Exec("START TRANSACTION");
    // The second START is refused and the first transaction stays open, as the next check
    // confirms.
    EXPECT_NE(ExecError("START TRANSACTION").find("Native error: 10814"), std::string::npos);
    EXPECT_TRUE(Db->InTransaction());
    // The statement must fail as a whole. If ROLLBACK ran before the rest was read, the open
    // transaction and its changes would be lost, so InTransaction is checked again.
    EXPECT_EQ(ExecError("ROLLBACK TO SAVEPOINT s"), "Unexpected token 'TO' found at line 1, column 10 - Native error: 12616");
    EXPECT_TRUE(Db->InTransaction());
    Exec("ROLLBACK");
    EXPECT_FALSE(Db->InTransaction());
}

TEST_F(TransactionTest, FailingStatementInsideTheTransactionLeavesItOpen) {
    // The third statement fails after the second has inserted 8. The script neither commits nor
    // rolls back by itself, so the caller has to end the transaction, and the ROLLBACK below takes
    // the 8 away.
    EXPECT_NE(ExecError("START TRANSACTION; INSERT INTO w VALUES (8); INSERT INTO w VALUES ('x')"), "");
    EXPECT_TRUE(Db->InTransaction());
    Exec("ROLLBACK");
    EXPECT_EQ(TableRows("w"), Sorted({{"10"}, {"30"}}));
}

TEST_F(TransactionTest, TableStructureIsNotPartOfTheTransaction) {
    // CREATE TABLE runs inside the transaction and stays after ROLLBACK (its rows go);
    // dropping a disk table inside a transaction is refused.
    Exec("START TRANSACTION; CREATE TABLE n (a INTEGER); INSERT INTO n VALUES (1)");
    // The transaction opened by the script above is still running, which is the reason for the
    // refusal; w is checked again after the rollback.
    EXPECT_NE(ExecError("DROP TABLE w").find("10838"), std::string::npos);
    Exec("ROLLBACK");
    TQR4Table n(nullptr);
    n.SetDatabaseName("QDB");
    n.SetTableName("n");
    EXPECT_TRUE(n.Exists());
    EXPECT_EQ(TableRows("n"), Rows{});
    EXPECT_EQ(TableRows("w"), Sorted({{"10"}, {"30"}}));
}

TEST_F(DatabaseStatementTest, CreatesAFileDatabase) {
    const std::string path = Folder / "n.qdb";
    Exec("CREATE DATABASE FILE '" + path + "' PAGESIZE 8192");
    // Stops the test here if no file was made, before a component tries to open it.
    ASSERT_TRUE(std::filesystem::exists(path));
    auto database = NewDatabase("N", path);
    database->Open();
    // The size is read through a second component that opened the new file, so it shows what the
    // file was created with.
    EXPECT_EQ(database->Options().PageSize(), 8192);
    database->Close();
}

TEST_F(DatabaseStatementTest, CreatesAUtf8Path) {
    // The two bytes are the UTF-8 form of U+0416. The escape ends at the dot, which is not a
    // hexadecimal digit.
    const std::string path = Folder / "\xD0\x96.qdb";
    Exec("CREATE DATABASE FILE '" + path + "'");
    // u8path reads the bytes as UTF-8 on every platform, where a plain narrow string would be
    // taken in the platform's own encoding and could name a different file.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::u8path(path)));
}

TEST_F(DatabaseStatementTest, RefusesAnExistingFile) {
    const std::string text = Folder / "notes.txt";
    WriteFile(text, "keep me");
    // One path is the database that the fixture has open, the other a plain text file. Both give
    // the same error, so it is the existence of the file that counts and not its contents.
    for (const std::string& path : {File, text}) {
        SCOPED_TRACE(path);
        // Comparing the bytes as well as the message catches a statement that empties the file
        // first and complains afterwards.
        const std::string before = FileBytes(path);
        EXPECT_EQ(ExecError("CREATE DATABASE FILE '" + path + "'"),
                  "Error - cannot create database file '" + path + "': the file already exists - Native error: 12621");
        EXPECT_EQ(FileBytes(path), before);
    }
}

TEST_F(DatabaseStatementTest, ParseErrors) {
    // A bare name after DATABASE is answered with the expected MEMORY keyword, while a number,
    // which cannot be a name, gets an error of its own. The last case has a valid beginning and
    // fails on its extra word.
    const ErrorCase cases[] = {
        {"CREATE DATABASE x", "Token 'MEMORY' expected, but 'x' found at line 1, column 17 - Native error: 11756"},
        {"CREATE DATABASE", "Blank SQL command - Native error: 11748"},
        {"CREATE DATABASE 5", "Error - database name or MEMORY keyword expected, but '5' found at line 1, column 17 - "
                              "Native error: 11749"},
        {"DROP DATABASE x", "Token 'MEMORY' expected, but 'x' found at line 1, column 15 - Native error: 11757"},
        {"DROP DATABASE MEMORY m x", "Unexpected token 'x' found at line 1, column 24 - Native error: 12616"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        EXPECT_EQ(ExecError(c.Sql), c.Message);
    }
}

TEST_F(DatabaseStatementTest, InMemoryDatabaseCreatedAndDropped) {
    Exec("CREATE DATABASE MEMORY m1");
    // This component is not opened. It names the in-memory database so that Exists can be asked
    // before and after the drop.
    auto m = std::make_unique<TQR4Database>(nullptr);
    m->SetInMemory(true);
    m->SetDatabaseName("m1");
    EXPECT_TRUE(m->Exists());
    // Dropped from a query of the disk database: m1 goes, the query's component stays.
    Exec("DROP DATABASE MEMORY m1");
    EXPECT_FALSE(m->Exists());
    EXPECT_TRUE(Db->Connected());
    EXPECT_EQ(Db->DatabaseName(), "QDB");
    EXPECT_EQ(Db->DatabaseFileNameAnsi(), File);
}

// DROP DATABASE MEMORY m from a query of m's own component: the component is closed
// before the drop and keeps its properties; m is gone.
TEST_F(DatabaseStatementTest, InMemoryDatabaseDroppedFromItsOwnQuery) {
    Exec("CREATE DATABASE MEMORY m");
    TQR4Database m(nullptr);
    m.SetInMemory(true);
    m.SetDatabaseName("m");
    m.Open();
    {
        // The inner scope destroys the table component before the database it belongs to is
        // dropped.
        TQR4Table table(nullptr);
        table.SetDatabaseName("m");
        table.SetInMemory(true);
        table.SetTableName("mt");
        table.AdvFieldDefs().Add("ID", aftInteger);
        table.CreateTable();
    }
    // Exec would run the statement through the fixture's query, so a query naming m is built here,
    // which ties the statement to the very component whose database it drops.
    TQR4Query query(nullptr);
    query.SetDatabaseName("m");
    query.SetSQLText("DROP DATABASE MEMORY m");
    // An empty text means that nothing was raised.
    EXPECT_EQ(ErrorOf([&] { query.ExecSQL(); }), "");
    EXPECT_FALSE(m.Connected());
    EXPECT_TRUE(m.InMemory());
    EXPECT_EQ(m.DatabaseName(), "m");
    EXPECT_FALSE(m.Exists());
    EXPECT_TRUE(Db->Connected());
    EXPECT_EQ(Db->DatabaseName(), "QDB");
}

TEST_F(DatabaseStatementTest, DropsOnlyDatabaseFiles) {
    const std::string path = Folder / "d.qdb";
    Exec("CREATE DATABASE FILE '" + path + "'");
    const std::string text = Folder / "notes.txt";
    WriteFile(text, "keep me");
    EXPECT_EQ(ExecError("DROP DATABASE FILE '" + text + "'"),
              "Error - file '" + text + "' is not a database file - Native error: 12622");
    EXPECT_TRUE(std::filesystem::exists(text));
    // An executable with a database appended starts with the program, not a header.
    const std::string exe = Folder / "app.bin";
    // The literal is split because E is a hexadecimal digit: in one piece, the escape would run on
    // into "ELF". The real database bytes follow after 18 bytes of program text, so a check that
    // searched the file for a header, and did not look at its start, would delete it.
    WriteFile(exe, "\x7f" "ELF program bytes" + FileBytes(path));
    EXPECT_NE(ExecError("DROP DATABASE FILE '" + exe + "'").find("Native error: 12622"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(exe));
    // The genuine database file goes with the same form of statement, so the two refusals above
    // were due to the files' contents.
    Exec("DROP DATABASE FILE '" + path + "'");
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(Db->Connected());
    EXPECT_EQ(Db->DatabaseFileNameAnsi(), File);
}

}  // namespace
}  // namespace qr4::query_test
