// CREATE and DROP INDEX, START TRANSACTION, COMMIT and ROLLBACK, CREATE and DROP DATABASE
// on a private copy of fixture F: their forms and errors, that a failing statement
// changes nothing, and that files which are not the statement's stay as they were.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/os/File.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/components/QRDParamEditors.h"
#include "qrd/storage/pages/QRDDBHeader.h"
#include "tests/platform/os/PeerProcess.h"
#include "tests/qrd/query/QueryFixture.h"

namespace qrd::query_test {
namespace {

// Reads the whole file in binary mode, so no byte is translated and two reads can be compared byte
// for byte. A file that cannot be opened gives an empty string, not an error, so a
// before-and-after comparison means something only once the file is known to exist.
std::string FileBytes(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces whatever the file held. The stream writes Bytes.size() bytes, zero bytes included,
// which the copied database image below needs; its destructor closes the file before the caller
// goes on to read it.
void WriteFile(const std::string& Path, const std::string& Bytes) {
    std::ofstream out(Path, std::ios::binary);
    out << Bytes;
}

class ControlStatements : public QueryFixture {
protected:
    // The base set-up has to come first; UseCopy then turns the test to its private copy, so what
    // a test creates, drops or commits does not reach the shared fixture.
    void SetUp() override {
        QueryFixture::SetUp();
        UseCopy();
    }

    // The query is held by the fixture and outlives this call, which is why tests that close the
    // database clear queries first.
    void Exec(const std::u16string& SQL) {
        TQRDQuery& query = NewQuery(SQL);
        query.ExecSQL();
    }
    // Gives the error text, or an empty string if the statement ran. The code can be dropped
    // because the text already ends with the native error number, so comparing texts compares
    // codes too.
    std::string ExecError(const std::u16string& SQL) {
        auto [code, text] = ErrorOf([&] { Exec(SQL); });
        (void)code;
        return text;
    }

    // Holds copies of the strings, so the list stays usable after the table it was read from is
    // closed. Column lists are one string with semicolons, as in "a;b".
    struct IndexDef {
        std::u16string Name, Fields, DescFields, CaseInsFields;
        bool Unique = false;
    };
    // The index definitions of table t as stored.
    std::vector<IndexDef> IndexesOfT() {
        // A table component of its own reads the definitions, independent of the query that ran
        // the statement. It has to be closed again before returning: CREATE INDEX needs t
        // exclusively, and a table left open here would get in the way of the next statement.
        TQRDTable table(nullptr);
        table.SetDatabaseName("qdb");
        table.SetTableName(u"t");
        table.Open();
        std::vector<IndexDef> indexes;
        for (int i = 0; i < table.IndexDefs().Count(); ++i) {
            const platform::TIndexDef& index = *table.IndexDefs().Items(i);
            indexes.push_back({index.Name(), index.Fields(), index.DescFields(), index.CaseInsFields(),
                               index.Options().Contains(platform::ixUnique)});
        }
        table.Close();
        return indexes;
    }
    // Counts exact matches of the name instead of stopping at the first, so an index stored twice
    // shows up as 2 and not as present.
    int IndexCount(const std::u16string& Name) {
        int count = 0;
        for (const IndexDef& index : IndexesOfT()) count += index.Name == Name ? 1 : 0;
        return count;
    }
    // Rows 1 to 4 are the fixture's, so id 9 marks a test's own row: the result is {{"9"}} while
    // that row is visible and empty when it is not.
    Rows Nine() { return Run(u"SELECT id FROM t WHERE id = 9"); }
};

// ---- Indexes ----------------------------------------------------------------------------------

TEST_F(ControlStatements, CreateUniqueIndexWithItsColumnOptionsOnce) {
    // The first run makes the index; the second finds it there and has to pass silently because of
    // IF NOT EXISTS.
    for (int run = 0; run < 2; ++run) Exec(u"CREATE UNIQUE INDEX IF NOT EXISTS IX ON t (a DESC, b NOCASE)");
    int found = 0;
    for (const IndexDef& index : IndexesOfT()) {
        // Other indexes of t are passed over, so the test does not depend on which ones the
        // fixture defines.
        if (index.Name != u"IX") continue;
        ++found;
        // Both columns are in the key, and each option must land on its own column: DESC on a
        // alone, NOCASE on b alone.
        EXPECT_EQ(index.Fields, u"a;b");
        EXPECT_EQ(index.DescFields, u"a");
        EXPECT_EQ(index.CaseInsFields, u"b");
        EXPECT_TRUE(index.Unique);
    }
    // Without this count the test would pass if IX were missing, as the checks inside the loop
    // would not run at all. It also catches a second IX made by the second run.
    EXPECT_EQ(found, 1);
    // The rows read the same through the new index.
    EXPECT_EQ(Sorted(Run(u"SELECT * FROM t")), Sorted(Run(u"SELECT * FROM t ORDER BY a DESC, b")));
    // Without IF NOT EXISTS the component refuses the second one.
    EXPECT_NE(ExecError(u"CREATE UNIQUE INDEX IX ON t (a)"), "");
    EXPECT_EQ(IndexCount(u"IX"), 1);
}

TEST_F(ControlStatements, IndexStatementsAndTheirErrors) {
    // The DROP cases below need an existing index to name. Since those that name IX are malformed,
    // it must still be there after the loop.
    Exec(u"CREATE INDEX IX ON t (a)");
    struct Case {
        const char16_t* SQL;
        std::string Error;  // empty: runs; "*": any error
    };
    // The expected columns count from 1 and point at the offending token: in "CREATE UNIQUE TABLE
    // x" the words start at 1, 8 and 15, so TABLE is reported at 15. Where the text ends too early
    // the position is that of the last token read, so "CREATE UNIQUE" gives 8. All cases run on
    // the same table, so what one leaves behind is there for the next.
    const Case cases[] = {
        {u"CREATE INDEX IX2 ON t (a COLLATE X)", ""},
        {u"CREATE INDEX IX5 ON MEMORY t (a)", "*"},
        {u"CREATE UNIQUE TABLE x (a INTEGER)",
         Native("'INDEX' keyword expected, but 'TABLE' found at line 1, column 15", 30268)},
        {u"CREATE UNIQUE", Native("Unexpected end of SQL command found at line 1, column 8", 30161)},
        {u"CREATE INDEX IF EXISTS IX3 ON t (a)",
         Native("'NOT' keyword expected, but 'EXISTS' found at line 1, column 17", 11237)},
        {u"CREATE INDEX IX3 t (a)", Native("'ON' keyword expected, but 't' found at line 1, column 18", 30270)},
        {u"CREATE INDEX IX3 ON t a", Native("'(' symbol expected, but 'a' found at line 1, column 23", 30273)},
        {u"CREATE INDEX IX3 ON t (1)", Native("Field name expected, but '1' found at line 1, column 24", 30274)},
        {u"CREATE INDEX IX3 ON t ([a;b])",
         Native("Error - column name 'a;b' cannot be used in a key or index (it contains ';' or ',') at line 1, "
                "column 24",
                12632)},
        {u"CREATE INDEX IX3 ON t (a) x", Native("Unexpected token 'x' found at line 1, column 27", 12616)},
        {u"DROP INDEX IF EXISTS t.NOPE", ""},
        {u"DROP INDEX IX", Native("Unexpected end of SQL command found at line 1, column 12", 30279)},
        {u"DROP INDEX t IX", Native("Token '.' expected, but 'IX' found at line 1, column 14", 30280)},
        {u"DROP INDEX t.", Native("Unexpected end of SQL command found at line 1, column 13", 30281)},
        {u"DROP INDEX IF t.IX", Native("'EXISTS' keyword expected, but 't' found at line 1, column 15", 11241)},
        {u"DROP INDEX t.IX garbage", Native("Unexpected token 'garbage' found at line 1, column 17", 12616)},
    };
    for (const Case& c : cases) {
        // Names the statement in the message when an expectation in this pass fails; without it
        // the failing case could not be told from the others.
        SCOPED_TRACE(platform::WideToUtf8(c.SQL));
        const std::string error = ExecError(c.SQL);
        // For these cases just the refusal matters, and the wording is left open.
        if (c.Error == "*") {
            EXPECT_NE(error, "");
        } else {
            EXPECT_EQ(error, c.Error);
        }
    }
    // The failed statements made nothing and dropped nothing.
    EXPECT_EQ(IndexCount(u"IX"), 1);
    // An empty error alone would not show that the COLLATE form did its work; the index has to be
    // stored as well.
    EXPECT_EQ(IndexCount(u"IX2"), 1);
    // One of the IX3 statements is complete except for a trailing x. A count of 0 shows that the
    // rest of the text is checked before an index is made, just as IX surviving "DROP INDEX t.IX
    // garbage" shows it for the drop.
    EXPECT_EQ(IndexCount(u"IX3"), 0);
    Exec(u"DROP INDEX t.IX");
    EXPECT_EQ(IndexCount(u"IX"), 0);
    // Dropping a missing index is an error here, whereas the IF EXISTS case above passed without
    // one.
    EXPECT_NE(ExecError(u"DROP INDEX t.IX"), "");
}

TEST_F(ControlStatements, AFailedCreateIndexAddsNoIndex) {
    const std::vector<IndexDef> before = IndexesOfT();
    // A missing column, first or after an existing one.
    for (const char16_t* sql : {u"CREATE INDEX IX3 ON t (NOSUCH)", u"CREATE UNIQUE INDEX IX3 ON t (a, NOSUCH)"}) {
        SCOPED_TRACE(platform::WideToUtf8(sql));
        EXPECT_NE(ExecError(sql), "");
        // The total catches an index left behind under any name, the count by name one left as
        // IX3.
        EXPECT_EQ(IndexesOfT().size(), before.size());
        EXPECT_EQ(IndexCount(u"IX3"), 0);
    }
    // The table opens and reads as before; a later statement adds the index.
    queries.clear();
    // Closing and opening makes the next statements read the stored file again instead of state
    // kept by the open database.
    database->Close();
    database->Open();
    EXPECT_EQ(Run(u"SELECT COUNT(*) FROM t"), Rows{{"4"}});
    // The name refused twice above must be free, which it would not be if a failed statement had
    // left a part of the index behind.
    Exec(u"CREATE INDEX IX3 ON t (a)");
    EXPECT_EQ(IndexCount(u"IX3"), 1);
}

// Column a holds 20 twice: a unique index on it is refused with the insert's error.
TEST_F(ControlStatements, CreateUniqueIndexOverDuplicateKeysAddsNoIndex) {
    const std::vector<IndexDef> before = IndexesOfT();
    EXPECT_EQ(ExecError(u"CREATE UNIQUE INDEX IX ON t (a)"),
              "Constraint unique 'IX' violated. Duplicate found. - Native error: 30320");
    // The keys are found to clash while the index is being built, so this checks that the partly
    // done work is taken back.
    EXPECT_EQ(IndexesOfT().size(), before.size());
    EXPECT_EQ(IndexCount(u"IX"), 0);
    // No key check was left behind: t takes another 20, and a unique index on distinct keys.
    Exec(u"INSERT INTO t (id, a) VALUES (9, 20)");
    // Rows 2 and 4 hold 20 in the fixture and the new row 9 makes three, so uniqueness on a is not
    // enforced.
    EXPECT_EQ(Run(u"SELECT COUNT(*) FROM t WHERE a = 20"), Rows{{"3"}});
    // Uses the refused name again on id, whose values 1, 2, 3, 4 and 9 differ.
    Exec(u"CREATE UNIQUE INDEX IX ON t (id)");
    EXPECT_EQ(IndexCount(u"IX"), 1);
    // The value 1 for a is new to the table, so the clash can come from id 9 alone.
    EXPECT_NE(ExecError(u"INSERT INTO t (id, a) VALUES (9, 1)"), "");
}

// While another process holds t open, CREATE INDEX cannot open it exclusively: the
// component's error, and nothing changes.
TEST_F(ControlStatements, CreateIndexWhileAnotherProcessHoldsTheTable) {
    // A second process is needed because the lock has to come from outside this one. The peer
    // takes one text command at a time and answers "ok"; ASSERT stops the test if it does not, as
    // the later checks would then prove nothing.
    peer_test::PeerProcess peer{QRD_COMPONENTS_PEER};
    ASSERT_TRUE(peer.Valid());
    ASSERT_EQ(peer.Ask("db-open " + database->DatabaseFileNameAnsi() + " shared"), "ok");
    ASSERT_EQ(peer.Ask("tbl-open t shared"), "ok");
    const std::vector<IndexDef> before = IndexesOfT();
    // Calls ErrorOf directly because this case is checked by its code; the text is printed if the
    // code differs.
    const auto [code, text] = ErrorOf([&] { Exec(u"CREATE INDEX IX4 ON t (a)"); });
    EXPECT_EQ(code, 10799) << text;
    // IndexesOfT can open t while the peer holds it, since neither open is exclusive.
    EXPECT_EQ(IndexesOfT().size(), before.size());
    EXPECT_EQ(IndexCount(u"IX4"), 0);
    // The peer closes the table but keeps the database open. The same statement then runs, so it
    // was the open table that stood in the way and not the open database.
    ASSERT_EQ(peer.Ask("tbl-close"), "ok");
    Exec(u"CREATE INDEX IX4 ON t (a)");
    EXPECT_EQ(IndexCount(u"IX4"), 1);
}

// ---- Transactions -----------------------------------------------------------------------------

TEST_F(ControlStatements, ScriptsEndTheirTransactionThroughOneQuery) {
    // End is the closing statement of the script, Kept whether row 9 is there afterwards, and
    // Flushes whether the run must raise the file flush count.
    struct Case {
        const char16_t* End;
        bool Kept;
        bool Flushes;
    };
    // Every commit that writes in place flushes the file before its journal goes (a
    // stop of the machine never leaves it half written); FLUSH also makes the journal's
    // removal durable. A rollback writes nothing.
    const Case cases[] = {
        {u"ROLLBACK", false, false},     {u"ROLLBACK WORK", false, false}, {u"COMMIT", true, true},
        {u"COMMIT WORK", true, true},    {u"COMMIT NOFLUSH", true, true},  {u"COMMIT FLUSH", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.End));
        // Clears the row a previous commit kept, which would clash with the insert. It must run
        // before the flush count is read, or its own flushes would be counted for the script.
        Exec(u"DELETE FROM t WHERE id = 9");
        const uint64_t flushes = platform::File::FlushCount();
        Exec(u"START TRANSACTION; INSERT INTO t VALUES (9, 1, 'a', 1.0); " + std::u16string(c.End));
        // Compares two truth values, flushed or not, so the test does not fix how many flushes a
        // commit makes.
        EXPECT_EQ(platform::File::FlushCount() > flushes, c.Flushes);
        EXPECT_FALSE(database->InTransaction());
        EXPECT_EQ(Nine(), c.Kept ? Rows{{"9"}} : Rows{});
    }
    // What was committed is in the file.
    queries.clear();
    // This relies on the order of the cases: the last one commits, so row 9 is there to be found.
    // A list ending in a rollback would leave nothing to read.
    database->Close();
    database->Open();
    EXPECT_EQ(Nine(), Rows{{"9"}});
}

TEST_F(ControlStatements, TransactionStatementErrors) {
    const std::pair<const char16_t*, std::string> cases[] = {
        {u"START WORK", Native("SQL token expected, but 'WORK' found at line 1, column 7", 10846)},
        {u"START", Native("Unexpected end of SQL command found at line 1, column 1", 10845)},
        {u"START TRANSACTION NOW", Native("Unexpected token 'NOW' found at line 1, column 19", 12616)},
        {u"COMMIT RETAINING", Native("Unexpected token 'RETAINING' found at line 1, column 8", 12616)},
    };
    for (const auto& [sql, error] : cases) {
        SCOPED_TRACE(platform::WideToUtf8(sql));
        EXPECT_EQ(ExecError(sql), error);
        // "START TRANSACTION NOW" is a complete statement with a word too many. That no
        // transaction is open shows the extra word is found before the start takes effect.
        EXPECT_FALSE(database->InTransaction());
    }
    // The session's own errors pass unchanged: nothing to commit, a second start.
    const std::string noTransaction = ExecError(u"COMMIT");
    EXPECT_NE(noTransaction, "");
    // The expected text comes from the component's own Commit, which fails in the same state, so
    // the message is not written out here.
    EXPECT_EQ(noTransaction, ErrorOf([&] { database->Commit(false); }).second);
    Exec(u"START TRANSACTION");
    EXPECT_TRUE(database->InTransaction());
    const std::string twice = ExecError(u"START TRANSACTION");
    EXPECT_NE(twice, "");
    // Both attempts at a second start fail and must leave the first transaction open for the
    // statements that follow.
    EXPECT_EQ(twice, ErrorOf([&] { database->StartTransaction(); }).second);
    // ROLLBACK TO SAVEPOINT is no statement of the dialect: the transaction stays open.
    Exec(u"INSERT INTO t VALUES (9, 1, 'a', 1.0)");
    EXPECT_EQ(ExecError(u"ROLLBACK TO SAVEPOINT s"), Native("Unexpected token 'TO' found at line 1, column 10", 12616));
    EXPECT_TRUE(database->InTransaction());
    // The row is visible to the session that inserted it, which gives the ROLLBACK below something
    // to take back.
    EXPECT_EQ(Nine(), Rows{{"9"}});
    Exec(u"ROLLBACK");
    EXPECT_FALSE(database->InTransaction());
    EXPECT_EQ(Nine(), Rows{});
}

// A disk table's structure is no part of a transaction: CREATE TABLE inside one is
// refused as DROP TABLE is, so that no table outlives the rollback of its rows; an
// in-memory table is made.
TEST_F(ControlStatements, CreateTableInsideATransactionIsRefused) {
    Exec(u"START TRANSACTION");
    EXPECT_EQ(ExecError(u"CREATE TABLE tx (a INTEGER)"),
              Native("Cannot perform this operation inside a transaction", 10838));
    EXPECT_EQ(ExecError(u"CREATE TABLE MEMORY mx (a INTEGER)"), "");
    // A refused statement must not end the caller's transaction, or the ROLLBACK below would fail.
    EXPECT_TRUE(database->InTransaction());
    Exec(u"ROLLBACK");
    EXPECT_NE(ExecError(u"SELECT * FROM tx"), "");
    // The very statement refused above runs once the transaction has ended, so the refusal came
    // from the transaction and not from the statement's form.
    Exec(u"CREATE TABLE tx (a INTEGER)");
    EXPECT_EQ(Run(u"SELECT COUNT(*) FROM tx"), (Rows{{"0"}}));
    Exec(u"DROP TABLE MEMORY mx");  // the in-memory database outlives the test
}

// ---- Databases --------------------------------------------------------------------------------

class DatabaseStatements : public ControlStatements {
protected:
    std::string PathOf(const std::string& Name) { return Folder / Name; }
    // Widens the UTF-8 path and sets it in single quotes as an SQL string. No quote is doubled, so
    // the path must not contain one.
    std::u16string Quoted(const std::string& Name) { return u"'" + platform::Utf8ToWide(PathOf(Name)) + u"'"; }
    // Header fields of a database file.
    static uint32_t HeaderNumber(const std::string& Bytes, int32_t Offset, size_t Size) {
        // Reads an unsigned number stored lowest byte first; Size can be 4 at most. The bytes 00
        // 20 give 0 | (0x20 << 8) = 8192.
        uint32_t value = 0;
        // The cast through uint8_t keeps bytes from 0x80 up from being sign-extended over the rest
        // of the value, and at() throws if the file is too short to hold the field.
        for (size_t i = 0; i < Size; ++i)
            value |= static_cast<uint32_t>(static_cast<uint8_t>(Bytes.at(static_cast<size_t>(Offset) + i))) << (8 * i);
        return value;
    }
    // Opens the file as a database and closes it again.
    void OpenAndClose(const std::string& Path) {
        // Goes through a separate component named "made", so the fixture's own connection is
        // untouched. Open raises, and so fails the test, if the file is not a usable database.
        auto other = components_test::DiskDatabase("made", Path);
        other->Open();
        other->Close();
    }
};

TEST_F(DatabaseStatements, CreateDatabaseFileWithItsOptions) {
    Exec(u"CREATE DATABASE FILE " + Quoted("data.qdb") + u" PAGESIZE 8192 MAXSESSIONSCOUNT 20");
    OpenAndClose(PathOf("data.qdb"));
    const std::string bytes = FileBytes(PathOf("data.qdb"));
    EXPECT_EQ(HeaderNumber(bytes, QRDDBHeaderPageSizeOffset, 2), 8192u);
    EXPECT_EQ(HeaderNumber(bytes, QRDDBHeaderMaxSessionCountOffset, 4), 20u);

    // A non-integer after PAGESIZE leaves the default.
    Exec(u"CREATE DATABASE FILE " + Quoted("x.qdb") + u" PAGESIZE abc");
    OpenAndClose(PathOf("x.qdb"));
    // Takes the expected default from the options editor, so the test follows a change of the
    // default page size.
    EXPECT_EQ(HeaderNumber(FileBytes(PathOf("x.qdb")), QRDDBHeaderPageSizeOffset, 2), TQRDOptionsEditor().PageSize());

    // A UTF-8 path.
    Exec(u"CREATE DATABASE FILE " + Quoted("Ж.qdb"));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(PathOf("Ж.qdb"))));
    OpenAndClose(PathOf("Ж.qdb"));
}

TEST_F(DatabaseStatements, CreateDatabaseRefusesAnExistingFile) {
    Exec(u"CREATE DATABASE FILE " + Quoted("data.qdb"));
    WriteFile(PathOf("notes.txt"), "some notes\n");
    for (const char* name : {"data.qdb", "notes.txt"}) {
        SCOPED_TRACE(name);
        // The content is read before the attempt, so the check afterwards shows more than that the
        // file still exists: not a byte was rewritten.
        const std::string before = FileBytes(PathOf(name));
        EXPECT_EQ(ExecError(u"CREATE DATABASE FILE " + Quoted(name)),
                  Native("Error - cannot create database file '" + PathOf(name) + "': the file already exists", 12621));
        EXPECT_EQ(FileBytes(PathOf(name)), before);
    }
}

TEST_F(DatabaseStatements, DropDatabaseDeletesOnlyDatabaseFiles) {
    Exec(u"CREATE DATABASE FILE " + Quoted("x.qdb"));
    Exec(u"DROP DATABASE FILE " + Quoted("x.qdb"));
    EXPECT_FALSE(std::filesystem::exists(PathOf("x.qdb")));

    // A text file, and a program with a database appended to it.
    WriteFile(PathOf("notes.txt"), "QRD");
    // This database exists to supply real database bytes for the next file.
    Exec(u"CREATE DATABASE FILE " + Quoted("y.qdb"));
    // The literal is split because a hex escape takes as many hex digits as follow it, and the E
    // of ELF is one. The file holds a whole database image, but not at its start, so finding one
    // further in must not be enough for the drop.
    WriteFile(PathOf("program"), "\x7f" "ELF program bytes" + FileBytes(PathOf("y.qdb")));
    for (const char* name : {"notes.txt", "program"}) {
        SCOPED_TRACE(name);
        const std::string before = FileBytes(PathOf(name));
        EXPECT_EQ(ExecError(u"DROP DATABASE FILE " + Quoted(name)),
                  Native("Error - file '" + PathOf(name) + "' is not a database file", 12622));
        EXPECT_EQ(FileBytes(PathOf(name)), before);
    }
}

TEST_F(DatabaseStatements, DropDatabaseLeavesTheQuerysOwnComponentAlone) {
    Exec(u"CREATE DATABASE FILE " + Quoted("other.qdb"));
    // Noted before the drop, so the checks below can show that the component still points at the
    // same file.
    const std::string ownFile = database->DatabaseFileNameAnsi();
    Exec(u"DROP DATABASE FILE " + Quoted("other.qdb"));
    EXPECT_FALSE(std::filesystem::exists(PathOf("other.qdb")));
    EXPECT_TRUE(database->Connected());
    EXPECT_EQ(database->DatabaseName(), "qdb");
    EXPECT_EQ(database->DatabaseFileNameAnsi(), ownFile);
    EXPECT_EQ(Run(u"SELECT COUNT(*) FROM t"), Rows{{"4"}});
}

TEST_F(DatabaseStatements, MemoryDatabasesAndErrors) {
    // This component is a probe: it is not opened here, and Exists is asked before and after each
    // statement to see whether "m" is there.
    TQRDDatabase memory(nullptr);
    memory.SetInMemory(true);
    memory.SetDatabaseName("m");
    EXPECT_FALSE(memory.Exists());
    Exec(u"CREATE DATABASE MEMORY m");
    EXPECT_TRUE(memory.Exists());
    Exec(u"DROP DATABASE MEMORY m");
    EXPECT_FALSE(memory.Exists());
    // A bare CREATE DATABASE or DROP DATABASE gives "Blank SQL command" without a position, but
    // once FILE is read the missing path is reported at that word, column 17.
    const std::pair<const char16_t*, std::string> cases[] = {
        {u"CREATE DATABASE m", Native("Token 'MEMORY' expected, but 'm' found at line 1, column 17", 11756)},
        {u"CREATE DATABASE", Native("Blank SQL command", 11748)},
        {u"CREATE DATABASE 5", Native("Error - database name or MEMORY keyword expected, but '5' found at line 1, "
                                      "column 17",
                                      11749)},
        {u"CREATE DATABASE FILE", Native("Unexpected end of SQL command found at line 1, column 17", 30161)},
        {u"DROP DATABASE x", Native("Token 'MEMORY' expected, but 'x' found at line 1, column 15", 11757)},
        {u"DROP DATABASE", Native("Blank SQL command", 11752)},
        {u"DROP DATABASE FILE 'a' PAGESIZE 1", Native("Unexpected token 'PAGESIZE' found at line 1, column 24", 12616)},
        {u"CREATE DATABASE FILE 'a' x", Native("Unexpected token 'x' found at line 1, column 26", 12616)},
    };
    for (const auto& [sql, error] : cases) {
        SCOPED_TRACE(platform::WideToUtf8(sql));
        EXPECT_EQ(ExecError(sql), error);
    }
}

// Every prefix of the statements above runs or raises the engine's exception.
TEST_F(DatabaseStatements, EveryPrefixRunsOrRaises) {
    // The order counts. Each CREATE DATABASE comes before its DROP, so a shorter name made by a
    // prefix such as "CREATE DATABASE MEMORY p" is removed by the matching prefix of the drop.
    // START TRANSACTION comes before COMMIT, whose sixth prefix ends the transaction.
    const std::u16string statements[] = {
        u"CREATE UNIQUE INDEX IF NOT EXISTS IX ON MEMORY t (a DESC, b NOCASE)",
        u"DROP INDEX IF EXISTS MEMORY t.IX",
        u"START TRANSACTION",
        u"COMMIT FLUSH",
        u"ROLLBACK WORK",
        u"CREATE DATABASE FILE " + Quoted("p.qdb") + u" PAGESIZE 8192 MAXSESSIONSCOUNT 20",
        u"DROP DATABASE FILE " + Quoted("p.qdb"),
        u"CREATE DATABASE MEMORY pm",
        u"DROP DATABASE MEMORY pm",
    };
    for (const std::u16string& statement : statements) {
        // Starts at 1, leaving out the empty text, and includes the full length, so the whole
        // statement runs too.
        for (size_t length = 1; length <= statement.size(); ++length) {
            const std::u16string prefix = statement.substr(0, length);
            SCOPED_TRACE(platform::WideToUtf8(prefix));
            // An EQRDException is a valid answer to a cut-off statement. Another standard
            // exception is recorded as a failure, and the loop still goes on to the remaining
            // prefixes.
            try {
                Exec(prefix);
            } catch (const EQRDException&) {
            } catch (const std::exception& e) {
                ADD_FAILURE() << "not the engine's exception: " << e.what();
            }
            // Frees the query of this prefix, so nothing it holds can affect the next one.
            queries.clear();
        }
    }
    EXPECT_FALSE(database->InTransaction());
}

}  // namespace
}  // namespace qrd::query_test
