// CREATE, DROP, EMPTY, ALTER and RENAME TABLE through a query on a fresh database: what
// each changes, the errors with their positions and wrapped texts, that a failed statement
// changes nothing, and hostile texts.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "qrd/core/base/QRDMetaDefs.h"
#include "qrd/core/base/QRDSession.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/query/QRDSQLProcessor.h"
#include "tests/qrd/query/DDLFixture.h"

namespace qrd::query_test {
namespace {

// The length is compared first, because the subtraction is unsigned and would wrap for a text
// shorter than the suffix. An empty suffix matches every text.
bool EndsWith(const std::string& Text, const std::string& Suffix) {
    return Text.size() >= Suffix.size() && Text.compare(Text.size() - Suffix.size(), Suffix.size(), Suffix) == 0;
}

// Adds to the DDL fixture a counter of table rebuilds and short reads of table names, column names
// and comments. The reads that open a table close it again, so they can stand between statements.
class TableStatements : public DDLFixture {
protected:
    // The hook is set on the class, not on one table, and its lambda holds a pointer to this
    // fixture. It must be removed before the fixture goes away, or a rebuild in a later test would
    // write to a dead object.
    void TearDown() override {
        TQRDTable::SetRebuildRenameHook(nullptr);
        DDLFixture::TearDown();
    }
    // Counts the rebuilds that reach their final rename from here on.
    void CountRebuilds() {
        // Setting the counter back lets a test call this again and count from the middle, after
        // statements it does not want counted.
        rebuilds = 0;
        TQRDTable::SetRebuildRenameHook([this](const std::u16string&) { ++rebuilds; });
    }
    // Lists every table of the test database, so a temporary table left by a failed rebuild would
    // show up. Sorting makes the result independent of the order the engine returns.
    std::vector<std::u16string> TableNames() {
        TQRDTable table(nullptr);
        table.SetDatabaseName("ddl");
        std::vector<std::u16string> names;
        table.GetTableNames(names);
        std::sort(names.begin(), names.end());
        return names;
    }
    // Keeps the order of the definitions, because the tests also check where added columns end up.
    // The names are copied out before the table is closed.
    std::vector<std::u16string> ColumnNames(const std::u16string& Table) {
        TQRDTable& table = Open(Table);
        std::vector<std::u16string> names;
        for (int32_t i = 0; i < table.AdvFieldDefs()->Count(); ++i)
            names.push_back(table.AdvFieldDefs()->GetFieldDef(i)->Name);
        CloseTables();
        return names;
    }
    // Takes a copy of the comment while the table is open, so the result stays valid after the
    // close.
    std::u16string CommentOf(const std::u16string& Table) {
        std::u16string comment = Open(Table).Comment();
        CloseTables();
        return comment;
    }

    // Stays 0 until CountRebuilds installs the hook, so a check of this value means something only
    // after that call.
    int rebuilds = 0;
};


// ---- CREATE, DROP, EMPTY ----------------------------------------------------------------------

TEST_F(TableStatements, CreateTwiceAndIfNotExists) {
    // Existing tables are met three ways here: a plain second CREATE raises, IF NOT EXISTS passes
    // over it, and a script run a second time raises again.
    Exec(u"CREATE TABLE t (a INTEGER)");
    Exec(u"INSERT INTO t VALUES (1)");
    EXPECT_EQ(ExecError(u"CREATE TABLE t (a INTEGER)"), Native("Cannot create table. Table 't' already exists", 30247));
    Exec(u"CREATE TABLE IF NOT EXISTS t (b VARCHAR(3))");
    // The second statement asked for a column b of another type. The old column and its row
    // remain, so IF NOT EXISTS neither compares nor changes the definition.
    EXPECT_EQ(ColumnNames(u"t"), std::vector<std::u16string>{u"a"});
    EXPECT_EQ(Select(u"SELECT a FROM t"), (Rows{{"1"}}));
    // CREATE takes only IF NOT EXISTS. The error points at the word after IF, column 17, and in
    // the next case at the word after NOT, column 21.
    EXPECT_EQ(ExecError(u"CREATE TABLE IF EXISTS t2 (a INTEGER)"),
              Native("Token 'NOT EXISTS' expected, but 'EXISTS' found at line 1, column 17", 12464));
    EXPECT_EQ(ExecError(u"CREATE TABLE IF NOT x t2 (a INTEGER)"),
              Native("Token 'EXISTS' expected, but 'x' found at line 1, column 21", 12465));
    EXPECT_FALSE(Exists(u"t2"));
    // A retained statement (a script with parameters) creates afresh on each run.
    TQRDQuery query(nullptr);
    query.SetDatabaseName("ddl");
    query.SQL()->SetText(u"CREATE TABLE r (a INTEGER); INSERT INTO r VALUES (:p)");
    // Prepared once and run twice. The first run makes r and inserts the parameter.
    query.Prepare();
    query.ParamByName(u"p")->SetAsInteger(1);
    query.ExecSQL();
    // The second run carries out the CREATE again instead of skipping it, so it meets the r from
    // the first run and raises the code for an existing table.
    EXPECT_EQ(ErrorOf([&] { query.ExecSQL(); }).first, 30247);
}

TEST_F(TableStatements, CreateInMemoryInAnotherDatabaseAndWithAComment) {
    // A second database in its own file, which the statement below reaches through the d2 prefix.
    auto other = components_test::DiskDatabase("d2", Folder / "d2.qrd");
    other->CreateDatabase();
    other->Open();
    Exec(u"CREATE TABLE MEMORY m (a INTEGER)");
    Exec(u"CREATE TABLE d2.t (a INTEGER)");
    Exec(u"CREATE TABLE c (a INTEGER) COMMENT 'first'");
    TQRDTable memory(nullptr);
    // The table component needs the in-memory flag to see m. The fixture's own Exists looks in the
    // disk database and must not find it.
    memory.SetInMemory(true);
    memory.SetTableName(u"m");
    EXPECT_TRUE(memory.Exists());
    EXPECT_FALSE(Exists(u"m"));
    TQRDTable inOther(nullptr);
    inOther.SetDatabaseName("d2");
    inOther.SetTableName(u"t");
    EXPECT_TRUE(inOther.Exists());
    // The qualified name created the table in d2 only. A prefix that was ignored would leave a t
    // here.
    EXPECT_FALSE(Exists(u"t"));
    EXPECT_EQ(CommentOf(u"c"), u"first");
    // The drop needs the MEMORY word as well, since the name alone would mean a table of the disk
    // database.
    Exec(u"DROP TABLE MEMORY m");
    EXPECT_FALSE(memory.Exists());
    other->Close();
}

TEST_F(TableStatements, FailedCreateLeavesNoTable) {
    const std::string error = ExecError(u"CREATE TABLE t2 (a INTEGER, FOREIGN KEY (a) REFERENCES nosuch)");
    // Finding the prefix at position 0 with rfind is a test for how the text starts.
    EXPECT_EQ(error.rfind("Error creating table: '", 0), 0u) << error;
    EXPECT_TRUE(EndsWith(error, "' - Native error: 30248")) << error;
    // The first and last occurrence lie at different places, so the marker is there at least
    // twice: once for the inner error and once for the error that wraps it.
    EXPECT_NE(error.find(" - Native error: "), error.rfind(" - Native error: ")) << "the inner code is kept: " << error;
    EXPECT_FALSE(Exists(u"t2"));
    // The columns and the UNIQUE option are fine here, and only the key names an unknown column.
    // One bad part must keep the whole table from appearing.
    EXPECT_EQ(ErrorOf([&] { Exec(u"CREATE TABLE t3 (a INTEGER, b INTEGER UNIQUE, PRIMARY KEY (nosuch))"); }).first,
              30248);
    EXPECT_FALSE(Exists(u"t3"));
}

TEST_F(TableStatements, DropTable) {
    Exec(u"CREATE TABLE t (a INTEGER)");
    // Dropping a missing table raises nothing even without IF EXISTS. EMPTY TABLE differs, as the
    // next test shows.
    Exec(u"DROP TABLE nosuch");
    Exec(u"DROP TABLE IF EXISTS nosuch");
    // Nothing depends on t, so RESTRICT lets the drop through.
    Exec(u"DROP TABLE t RESTRICT");
    EXPECT_FALSE(Exists(u"t"));
    // A key of c references p: refused and kept without CASCADE.
    Exec(u"CREATE TABLE p (id INTEGER PRIMARY KEY)");
    // The key makes c depend on p, and this dependence is what the drops below run into.
    Exec(u"CREATE TABLE c (id INTEGER, p_id INTEGER, FOREIGN KEY (p_id) REFERENCES p)");
    const std::string error = ExecError(u"DROP TABLE p");
    EXPECT_EQ(error.rfind("Error dropping table: '", 0), 0u) << error;
    EXPECT_TRUE(EndsWith(error, "' - Native error: 30250")) << error;
    EXPECT_TRUE(Exists(u"p"));
    // CASCADE removes the foreign key that stood in the way, not the table that held it.
    Exec(u"DROP TABLE p CASCADE");
    EXPECT_FALSE(Exists(u"p"));
    // The referencing table stays without its key.
    EXPECT_TRUE(Exists(u"c"));
    EXPECT_EQ(Open(u"c").ForeignKeyDefs()->Count(), 0);
    CloseTables();
    // A view over a table refuses its drop.
    Exec(u"INSERT INTO c VALUES (1, 2)");
    // The view is created through the database handle and not by a statement. The row inserted
    // before it has p_id 2 without any parent, which works because the key went with p.
    database->Handle()->CreateView(u"v", u"SELECT id FROM c", nullptr, false, u"");
    const std::string viewError = ExecError(u"DROP TABLE c");
    EXPECT_TRUE(EndsWith(viewError, " - Native error: 30250")) << viewError;
    // The refused drop left the table and its row in place.
    EXPECT_EQ(Select(u"SELECT id FROM c"), (Rows{{"1"}}));
}

TEST_F(TableStatements, EmptyTable) {
    Exec(u"CREATE TABLE t (a INTEGER)");
    Exec(u"INSERT INTO t VALUES (1)");
    Exec(u"INSERT INTO t VALUES (2)");
    Exec(u"EMPTY TABLE t");
    EXPECT_TRUE(Select(u"SELECT a FROM t").empty());
    // Unlike DROP TABLE, emptying a missing table raises unless IF EXISTS is given.
    EXPECT_EQ(ExecError(u"EMPTY TABLE nosuch"), Native("Table 'nosuch' does not exist", 12457));
    Exec(u"EMPTY TABLE IF EXISTS nosuch");
    // A delete action of a key that references the table refuses the emptying.
    Exec(u"CREATE TABLE p (id INTEGER PRIMARY KEY)");
    // No row is ever put into c. The refusal below comes from the key and its delete action, not
    // from rows that would have to be deleted.
    Exec(u"CREATE TABLE c (id INTEGER, p_id INTEGER, FOREIGN KEY (p_id) REFERENCES p ON DELETE CASCADE)");
    Exec(u"INSERT INTO p VALUES (1)");
    const std::string error = ExecError(u"EMPTY TABLE p");
    EXPECT_EQ(error.rfind("Error in executing EMPTY TABLE SQL statement: ", 0), 0u) << error;
    EXPECT_TRUE(EndsWith(error, " - Native error: 12458")) << error;
    // The refusal comes before any row is removed, so the parent row is still there.
    EXPECT_EQ(Select(u"SELECT id FROM p"), (Rows{{"1"}}));
}

TEST_F(TableStatements, ParseErrors) {
    Exec(u"CREATE TABLE t (a INTEGER)");
    // A single word after the table name is accepted, so the error falls on the second one: in
    // "DROP TABLE t x y" it is y at column 16. After CASCADE even one more word is too much.
    const std::vector<std::pair<const char16_t*, std::string>> cases{
        {u"DROP TABLE", Native("Blank SQL command", 30251)},
        {u"EMPTY TABLE", Native("Blank SQL command", 12461)},
        {u"DROP TABLE IF t", Native("Token 'EXISTS' expected, but 't' found at line 1, column 15", 12463)},
        {u"DROP TABLE t x y", Native("Unexpected token 'y' found at line 1, column 16", 30246)},
        {u"DROP TABLE t CASCADE x", Native("Unexpected token 'x' found at line 1, column 22", 30246)},
        {u"EMPTY TABLE IF t", Native("Token 'EXISTS' expected, but 't' found at line 1, column 16", 12462)},
        {u"EMPTY TABLE t x y", Native("Unexpected token 'y' found at line 1, column 17", 30246)},
        {u"EMPTY t", Native("Object type keyword expected, but 't' found at line 1, column 7", 12459)},
    };
    for (const auto& [sql, expected] : cases) {
        SCOPED_TRACE(platform::WideToUtf8(sql));
        EXPECT_EQ(ExecError(sql), expected);
    }
    // Several of the statements name t correctly and go wrong only at their end. The table is
    // still there, so the whole text is parsed before anything is dropped.
    EXPECT_TRUE(Exists(u"t"));
}

// ---- ALTER and RENAME -----------------------------------------------------------------------

class AlterFixture : public TableStatements {
protected:
    // The tables are filled before counting starts, so each test sees only the rebuilds of its own
    // statements. P stays empty on purpose: a key that refers to it fails until a test adds rows.
    void SetUp() override {
        TableStatements::SetUp();
        // A has a default and NOT NULL, and B has limits, so that a change of type can show they
        // are kept. The NULL in N makes a later NOT NULL on that column fail.
        Exec(u"CREATE TABLE T (A VARCHAR(10) NOT NULL DEFAULT 'd', B INTEGER MINVALUE 0 MAXVALUE 100, N INTEGER)");
        Exec(u"INSERT INTO T VALUES ('x', 1, NULL)");
        Exec(u"INSERT INTO T VALUES ('y', 2, 7)");
        Exec(u"CREATE TABLE P (A VARCHAR(10) PRIMARY KEY)");
        CountRebuilds();
    }
    // Sorting by B gives a fixed row order, so this can be used only while T still has its column
    // B.
    Rows TRows() { return Select(u"SELECT * FROM T ORDER BY B"); }
    // The content after SetUp, against which the tests compare T once a statement has failed or
    // should have kept the data.
    const Rows Before{{"x", "1", "NULL"}, {"y", "2", "7"}};
};

// The same ALTER runs twice, first against two rows and then against one. Only the number of rows
// decides whether it works.
TEST_F(AlterFixture, AddColumnsInOneRebuild) {
    // The engine's unique indexes take NULL as a value: two rows with a new UNIQUE column
    // collide, and the failed rebuild leaves the table as it was.
    EXPECT_EQ(ErrorOf([&] { Exec(u"ALTER TABLE T ADD (C INTEGER, D VARCHAR(10) UNIQUE)"); }).first, 30265);
    EXPECT_EQ(TRows(), Before);
    EXPECT_EQ(ColumnNames(u"T"), (std::vector<std::u16string>{u"A", u"B", u"N"}));
    // With one row left there is a single NULL in the new UNIQUE column, and nothing for it to
    // collide with.
    Exec(u"DELETE FROM T WHERE B = 2");
    // Starts the count anew, so that the failed attempt above has no part in it.
    CountRebuilds();
    Exec(u"ALTER TABLE T ADD (C INTEGER, D VARCHAR(10) UNIQUE)");
    // Two columns and a unique index together cost one rebuild, not one for each.
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(ColumnNames(u"T"), (std::vector<std::u16string>{u"A", u"B", u"N", u"C", u"D"}));
    EXPECT_EQ(TRows(), (Rows{{"x", "1", "NULL", "NULL", "NULL"}}));
    const std::vector<std::u16string> indexes = IndexNames(u"T");
    ASSERT_EQ(indexes.size(), 1u);
    EXPECT_TRUE(StartsWith(indexes[0], u"C_Unique$D"));
    // The word COLUMN is optional, but the parentheses are not: "ADD COLUMN C INTEGER" is among
    // the failures below.
    Exec(u"ALTER TABLE T ADD COLUMN (E INTEGER)");
    EXPECT_EQ(ColumnNames(u"T").back(), u"E");
}

TEST_F(AlterFixture, DropModifyAndPrimaryKey) {
    // Only the type and size are stated. The checks below show that NOT NULL and the default
    // survive, so MODIFY changes what is written and keeps the rest.
    Exec(u"ALTER TABLE T MODIFY (A VARCHAR(50))");
    {
        TQRDTable& table = Open(u"T");
        const TQRDAdvFieldDef& a = *table.AdvFieldDefs()->Find(u"A");
        EXPECT_EQ(a.DataType, aftString);
        EXPECT_EQ(a.Size, 50);
        EXPECT_TRUE(a.Required);
        EXPECT_EQ(a.DefaultValue().AsWideString(), u"d");
        CloseTables();
    }
    // The same rule for limits: B becomes a large integer and keeps its range of 0 to 100.
    Exec(u"ALTER TABLE T MODIFY (B LARGEINT)");
    {
        TQRDTable& table = Open(u"T");
        const TQRDAdvFieldDef& b = *table.AdvFieldDefs()->Find(u"B");
        EXPECT_EQ(b.DataType, aftLargeint);
        EXPECT_EQ(b.MinValue().AsInt64(), 0);
        EXPECT_EQ(b.MaxValue().AsInt64(), 100);
        CloseTables();
    }
    EXPECT_EQ(TRows(), Before);
    Exec(u"ALTER TABLE T ADD PRIMARY KEY (A)");
    const std::vector<std::u16string> indexes = IndexNames(u"T");
    ASSERT_EQ(indexes.size(), 1u);
    EXPECT_TRUE(StartsWith(indexes[0], u"C_PK$A"));
    // The list of columns may stand with or without parentheses. B and N are added back afterwards
    // so that the second form has something to drop.
    Exec(u"ALTER TABLE T DROP N, B");
    EXPECT_EQ(ColumnNames(u"T"), std::vector<std::u16string>{u"A"});
    Exec(u"ALTER TABLE T ADD (B INTEGER, N INTEGER)");
    Exec(u"ALTER TABLE T DROP (B, N)");
    EXPECT_EQ(ColumnNames(u"T"), std::vector<std::u16string>{u"A"});
    EXPECT_EQ(Select(u"SELECT A FROM T ORDER BY A"), (Rows{{"x"}, {"y"}}));
    // Two MODIFY, one ADD PRIMARY KEY, two DROP and one ADD make six. A statement that names two
    // columns still rebuilds once.
    EXPECT_EQ(rebuilds, 6);
}

// Checks the changes that must leave the stored rows where they are: comments, renames, and adding
// or dropping a foreign key.
TEST_F(AlterFixture, CommentsRenamesAndConstraintsWithoutRebuild) {
    // Despite the words ALTER COLUMN this sets the comment of the table. MODIFY COMMENT does the
    // same, and NULL clears it to an empty text.
    Exec(u"ALTER TABLE T ALTER COLUMN COMMENT 'x'");
    EXPECT_EQ(CommentOf(u"T"), u"x");
    Exec(u"ALTER TABLE T MODIFY COMMENT NULL");
    EXPECT_EQ(CommentOf(u"T"), u"");
    Exec(u"ALTER TABLE T RENAME A TO A1");
    Exec(u"ALTER TABLE T RENAME COLUMN A1 TO A2");
    EXPECT_EQ(ColumnNames(u"T"), (std::vector<std::u16string>{u"A2", u"B", u"N"}));
    // P is empty, so the existing values 'x' and 'y' have no parent and the key is refused. Adding
    // a key therefore checks the rows already stored.
    EXPECT_EQ(ErrorOf([&] { Exec(u"ALTER TABLE T ADD CONSTRAINT F1 FOREIGN KEY (A2) REFERENCES P"); }).first, 30265);
    Exec(u"INSERT INTO P VALUES ('x')");
    Exec(u"INSERT INTO P VALUES ('y')");
    Exec(u"ALTER TABLE T ADD CONSTRAINT F1 FOREIGN KEY (A2) REFERENCES P");
    {
        TQRDTable& table = Open(u"T");
        ASSERT_EQ(table.ForeignKeyDefs()->Count(), 1);
        EXPECT_EQ(table.ForeignKeyDefs()->GetForeignKeyDef(0)->Name, u"F1");
        CloseTables();
    }
    Exec(u"ALTER TABLE T DROP CONSTRAINT F1 RESTRICT");
    EXPECT_EQ(Open(u"T").ForeignKeyDefs()->Count(), 0);
    CloseTables();
    // Three spellings of a table rename, run as a chain from T to U to V to W. Each works only if
    // the one before it did.
    Exec(u"ALTER TABLE T RENAME TO U");
    Exec(u"RENAME TABLE U TO V");
    Exec(u"RENAME V TO W");
    EXPECT_FALSE(Exists(u"T"));
    EXPECT_EQ(Select(u"SELECT A2 FROM W ORDER BY A2"), (Rows{{"x"}, {"y"}}));
    // Covers the whole test, the refused key included: no statement reached a rebuild's final
    // rename.
    EXPECT_EQ(rebuilds, 0);
}

TEST_F(AlterFixture, FailuresChangeNothing) {
    struct Case {
        const char16_t* SQL;
        int32_t Code;
        const char* Text;  // nil: only the code
    };
    // Errors found while parsing carry their own codes. Those raised while the change is carried
    // out come wrapped under 30265, with the inner code kept in the text. The bytes \xE2\x80\xA6
    // are the UTF-8 form of the ellipsis in the message. The column again shows where a key was
    // written: 30 for an option right after the type, 31 for a clause after the comma.
    const std::vector<Case> cases{
        {u"ALTER TABLE T ADD COLUMN C INTEGER", 30226, "Token '(' expected, but 'C' found at line 1, column 26"},
        {u"ALTER TABLE T ADD (A INTEGER)", 30265,
         "Error altering teble: 'Field by name 'A' already exists - Native error: 30351'"},
        {u"ALTER TABLE T ADD (K INTEGER PRIMARY KEY)", 12633,
         "Error - PRIMARY KEY is not supported in ALTER TABLE \xE2\x80\xA6 ADD at line 1, column 30"},
        {u"ALTER TABLE T ADD (K INTEGER, PRIMARY KEY (K))", 12633,
         "Error - PRIMARY KEY is not supported in ALTER TABLE \xE2\x80\xA6 ADD at line 1, column 31"},
        {u"ALTER TABLE T ADD (K VARCHAR(10), FOREIGN KEY (K) REFERENCES P)", 12633,
         "Error - FOREIGN KEY is not supported in ALTER TABLE \xE2\x80\xA6 ADD at line 1, column 35"},
        {u"ALTER TABLE T MODIFY (B INTEGER UNIQUE)", 12633,
         "Error - UNIQUE is not supported in ALTER TABLE \xE2\x80\xA6 MODIFY at line 1, column 33"},
        {u"ALTER TABLE T MODIFY (B INTEGER PRIMARY KEY)", 12633,
         "Error - PRIMARY KEY is not supported in ALTER TABLE \xE2\x80\xA6 MODIFY at line 1, column 33"},
        {u"ALTER TABLE T DROP A, NOSUCH", 30265, "Error altering teble: 'Field 'NOSUCH' not found - Native error: 30349'"},
        {u"ALTER TABLE T MODIFY (NOSUCH INTEGER)", 30265,
         "Error altering teble: 'Field 'T.NOSUCH' not found - Native error: 30259'"},
        {u"ALTER TABLE T MODIFY (N INTEGER NOT NULL)", 30265, nullptr},
        {u"ALTER TABLE T RENAME A TO B, C TO D", 12616, "Unexpected token ',' found at line 1, column 28"},
        {u"ALTER TABLE T RENAME A B", 30352, "Token 'TO' expected, but 'B' found at line 1, column 24"},
        {u"ALTER TABLE T RENAME TO U V", 12616, "Unexpected token 'V' found at line 1, column 27"},
        {u"RENAME TABLE T U V", 30355, "Token 'TO' expected, but 'V' found at line 1, column 18"},
        {u"ALTER TABLE T DROP CONSTRAINT C FOO", 11496,
         "Token 'CASCADE or RESTRICT' expected, but 'FOO' found at line 1, column 33"},
        {u"ALTER TABLE T DROP CONSTRAINT 1", 11495, "Constraint name expected, but '1' found at line 1, column 31"},
        {u"ALTER TABLE T DROP CONSTRAINT NOSUCH", 30265, nullptr},
        {u"ALTER TABLE T DROP (A, N", 30059, nullptr},
        {u"ALTER TABLE T DROP (A, N) X", 12616, "Unexpected token 'X' found at line 1, column 27"},
        {u"ALTER TABLE T FOO", 30253, "Unexpected end of SQL command found at line 1, column 15"},  // FOO: an alias
        {u"ALTER TABLE T X FOO", 30253, "ADD, DROP or ALTER keyword expected, but 'FOO' found at line 1, column 17"},
        {u"ALTER TABLE T SELECT", 30252, "ADD, DROP or ALTER keyword expected, but 'SELECT' found at line 1, column 15"},
        {u"ALTER TABLE", 30261, "Blank SQL command"},
        {u"ALTER TABLE T ADD CONSTRAINT C PRIMARY KEY (A)", 12616, "Unexpected token 'PRIMARY' found at line 1, column 32"},
        {u"ALTER TABLE NOSUCH ADD (C INTEGER)", 30265, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.SQL));
        auto [code, text] = ErrorOf([&] { Exec(c.SQL); });
        EXPECT_EQ(code, c.Code) << text;
        if (c.Text != nullptr) {
            EXPECT_EQ(text, Native(c.Text, c.Code));
        }
        // Rows, columns and indexes are compared after every case, because the cases share one T.
        // "DROP A, NOSUCH" must not have dropped A before it failed on the second name.
        EXPECT_EQ(TRows(), Before);
        EXPECT_EQ(ColumnNames(u"T"), (std::vector<std::u16string>{u"A", u"B", u"N"}));
        EXPECT_TRUE(IndexNames(u"T").empty());
    }
    // This includes the NOT NULL change on N, which fails on the stored NULL before its rebuild
    // comes to the final rename.
    EXPECT_EQ(rebuilds, 0);
    // The complete list of tables is compared, so a half-built copy of T would be noticed too.
    EXPECT_EQ(TableNames(), (std::vector<std::u16string>{u"P", u"T"}));
}

// Looks closer at the NOT NULL change from the list above, whose text was left unchecked there.
TEST_F(AlterFixture, AFailedRebuildNamesItsLogAndKeepsTheTable) {
    const std::string error = ExecError(u"ALTER TABLE T MODIFY (N INTEGER NOT NULL)");
    EXPECT_EQ(error.rfind("Error altering teble: 'Restructure table error: '", 0), 0u) << error;
    // The quote after the inner code closes the quoted inner message, so this is the code of the
    // restructure error and not the outer one.
    EXPECT_NE(error.find("Native error: 30347'"), std::string::npos) << error;
    EXPECT_TRUE(EndsWith(error, " - Native error: 30265")) << error;
    EXPECT_EQ(TRows(), Before);
    // The definition must be untouched as well as the rows: N still accepts NULL.
    EXPECT_FALSE(Open(u"T").AdvFieldDefs()->Find(u"N")->Required);
    CloseTables();
    EXPECT_EQ(TableNames(), (std::vector<std::u16string>{u"P", u"T"}));
}

// Copies of parsed statements (as a stored function runs them) work on their own.
TEST_F(TableStatements, CopiesRunWithoutTheirSource) {
    // The first case refers to p, so the parent has to exist before the loop starts.
    Exec(u"CREATE TABLE p (id INTEGER PRIMARY KEY)");
    struct Case {
        const char16_t* SQL;
        const char* Class;
    };
    // The order matters, as each statement works on what the previous one left: c1 is created,
    // altered and renamed to c2, and c2 is emptied and dropped. The class name shows which kind of
    // command the parser built.
    const std::vector<Case> cases{
        {u"CREATE TABLE IF NOT EXISTS c1 (a INTEGER PRIMARY KEY DESC, b VARCHAR(5) UNIQUE, "
         u"FOREIGN KEY (a) REFERENCES p ON DELETE CASCADE) COMMENT 'k'",
         "TQRDDDLCreateTable"},
        {u"ALTER TABLE c1 ADD (x INTEGER DEFAULT 4, y INTEGER UNIQUE)", "TQRDDDLAlterTable"},
        {u"ALTER TABLE c1 MODIFY COMMENT 'm'", "TQRDDDLAlterTable"},
        {u"RENAME TABLE c1 TO c2", "TQRDDDLRenameTable"},
        {u"EMPTY TABLE c2", "TQRDDDLEmptyTable"},
        {u"DROP TABLE IF EXISTS c2 CASCADE", "TQRDDDLDropTable"},
    };
    TQRDQuery query(nullptr);
    query.SetDatabaseName("ddl");
    // The processor works for this query, whose database name is where the statements belong.
    TQRDBaseSQLProcessor processor(&query);
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.SQL));
        TQRDLexer lexer(c.SQL, nullptr);
        // The lexer has to be moved to its first command before a current token can be fetched,
        // and the parser starts from that token.
        ASSERT_TRUE(lexer.GetNextCommand());
        TToken token;
        lexer.GetCurrentToken(token);
        std::unique_ptr<TQRDSQLCommand> statement = processor.ParseSQLCommand(lexer, token);
        std::unique_ptr<TQRDSQLCommand> copy = statement->MakeCopy(database->Handle(), nullptr);
        // The parsed statement is destroyed before the copy runs. A copy that still pointed into
        // its source would read freed memory here.
        statement.reset();
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->ClassName(), c.Class);
        bool readOnly = false;
        copy->ExecSQL(true, false, readOnly);
        // Only the first case starts with 'C', so these checks run right after the CREATE and
        // before the ALTER adds another unique column.
        if (c.SQL[0] == u'C') {
            TQRDTable& table = Open(u"c1");
            // One index for the primary key on a and one for the UNIQUE option on b.
            EXPECT_EQ(table.IndexDefs().Count(), 2);
            EXPECT_EQ(table.ForeignKeyDefs()->Count(), 1);
            EXPECT_EQ(table.Comment(), u"k");
            CloseTables();
        }
    }
    // c1 was renamed away and c2 was dropped by the last case. Both must be gone for the chain of
    // copies to have worked.
    EXPECT_FALSE(Exists(u"c1"));
    EXPECT_FALSE(Exists(u"c2"));
}

// ---- Exported scripts run back ---------------------------------------------------------------------

TEST_F(TableStatements, ExportedTablesRunBack) {
    {
        // The tables are built through definitions and not through SQL, which lets the exporter
        // meet types and names that no statement of this test wrote. The parent comes first
        // because the second table has a key to it.
        TQRDTable parent(nullptr);
        parent.SetDatabaseName("ddl");
        parent.SetTableName(u"parent");
        parent.AdvFieldDefs()->Add(u"id", aftInteger, 0, true);
        parent.IndexDefs().Add(u"pk", u"id", platform::TIndexOptions{platform::ixPrimary});
        parent.CreateTable();
        TQRDTable table(nullptr);
        table.SetDatabaseName("ddl");
        table.SetTableName(u"all types");
        TQRDAdvFieldDefs& defs = *table.AdvFieldDefs();
        defs.Add(u"id", aftAutoIncLargeint, 0, true);
        TQRDAdvFieldDef* name = defs.Add(u"name", aftString, 20, true);
        // The default holds a quote, which the script has to write so that it reads back as the
        // same text. The table name and one column contain a space for the same purpose.
        name->DefaultValue().SetAsWideString(u"it's");
        TQRDAdvFieldDef* count = defs.Add(u"count", aftInteger, 0, false);
        // A negative limit has to pass through the script as a signed number.
        count->MinValue().SetAsInt64(-5);
        count->MaxValue().SetAsInt64(500);
        defs.Add(u"parent id", aftInteger, 0, false);
        for (const auto& [column, type, size] :
             std::vector<std::tuple<const char16_t*, TQRDAdvancedFieldType, int32_t>>{
                 {u"fixed", aftChar, 4}, {u"wide", aftWideString, 10}, {u"small", aftSmallint, 0},
                 {u"tiny", aftShortint, 0}, {u"big", aftLargeint, 0}, {u"w", aftWord, 0}, {u"u8", aftByte, 0},
                 {u"u32", aftCardinal, 0}, {u"single", aftSingle, 0}, {u"dbl", aftDouble, 0},
                 {u"ext", aftExtended, 0}, {u"flag", aftBoolean, 0}, {u"money", aftCurrency, 0},
                 {u"day", aftDate, 0}, {u"moment", aftTime, 0}, {u"stamp", aftDateTime, 0},
                 {u"raw", aftBytes, 3}, {u"varraw", aftVarBytes, 8}, {u"data", aftBlob, 0}, {u"notes", aftMemo, 0},
                 {u"wnotes", aftWideMemo, 0}})
            defs.Add(column, type, size, false);
        // Both keys get names of their own, because the comparison at the end finds the indexes by
        // name.
        table.IndexDefs().Add(u"pk_all", u"id", platform::TIndexOptions{platform::ixPrimary});
        table.ForeignKeyDefs()->Add(u"fk_parent", u"parent id", u"parent");
        table.SetComment(u"every type");
        table.CreateTable();
    }
    Exec(u"INSERT INTO parent VALUES (1)");
    // Fills many of the columns, with doubled quotes in the name. The value 1 for [parent id]
    // needs the parent row inserted just before.
    Exec(u"INSERT INTO [all types] (name, count, [parent id], fixed, wide, dbl, flag, day, notes) "
         u"VALUES ('a ''quoted'' text', 7, 1, 'abcd', 'wide', 1.5, TRUE, '2020-02-29', 'line')");
    // Leaves nearly everything NULL, so that missing values are exported and read back too.
    Exec(u"INSERT INTO [all types] (name) VALUES ('nulls')");
    // Puts quotes into a blob and a letter outside ASCII into a wide memo, where the script's
    // escaping and encoding could lose something.
    Exec(u"UPDATE [all types] SET data = 'raw ''bytes''', wnotes = 'it''s Ж' WHERE name = 'nulls'");
    Exec(u"CREATE INDEX ix_name ON [all types] (name DESC NOCASE, [count])");
    // The two rows hold 'abcd' and NULL in this column. A second NULL would collide, as the unique
    // indexes treat NULL as a value.
    Exec(u"CREATE UNIQUE INDEX ux_fixed ON [all types] (fixed)");
    // The view gives its columns other names than the table has, so the export has to carry the
    // column list and not just the SELECT.
    Exec(u"CREATE VIEW v_named (n, c) AS SELECT name, [count] FROM [all types] WHERE name <> 'x' COMMENT 'the view'");
    const std::u16string script = database->ExportDatabaseToSQL(true, false, true, false, true, true, true, true, false, true);

    // The script runs in a new, empty database, so whatever is found there later was made by the
    // script.
    auto replay = components_test::DiskDatabase("replay", Folder / "replay.qrd");
    replay->CreateDatabase();
    replay->Open();
    TQRDQuery query(nullptr);
    query.SetDatabaseName("replay");
    query.SQL()->SetText(script);
    auto [code, text] = ErrorOf([&] { query.ExecSQL(); });
    // -1 means that nothing was raised. The whole script is printed on failure, since the error's
    // position refers to it.
    ASSERT_EQ(code, -1) << text << "\n" << platform::WideToUtf8(script);

    // For each table the original stays open through the fixture, while a separate component opens
    // the replayed one.
    for (const std::u16string name : {u"parent", u"all types"}) {
        SCOPED_TRACE(platform::WideToUtf8(name));
        TQRDTable& original = Open(name);
        TQRDTable copy(nullptr);
        copy.SetDatabaseName("replay");
        copy.SetTableName(name);
        copy.Open();
        // The loop reads both lists by one index, so different lengths must end the test first.
        ASSERT_EQ(copy.AdvFieldDefs()->Count(), original.AdvFieldDefs()->Count());
        for (int32_t i = 0; i < original.AdvFieldDefs()->Count(); ++i) {
            const TQRDAdvFieldDef& a = *original.AdvFieldDefs()->GetFieldDef(i);
            const TQRDAdvFieldDef& b = *copy.AdvFieldDefs()->GetFieldDef(i);
            SCOPED_TRACE(platform::WideToUtf8(a.Name));
            EXPECT_EQ(b.Name, a.Name);
            EXPECT_EQ(b.DataType, a.DataType);
            EXPECT_EQ(b.Size, a.Size);
            EXPECT_EQ(b.Required, a.Required);
            // Whether a default exists is compared first, and its value only if the original has
            // one. For the limits only their presence is compared.
            EXPECT_EQ(b.DefaultValue().IsNull(), a.DefaultValue().IsNull());
            if (!a.DefaultValue().IsNull()) {
                EXPECT_EQ(b.DefaultValue().AsWideString(), a.DefaultValue().AsWideString());
            }
            EXPECT_EQ(b.MinValue().IsNull(), a.MinValue().IsNull());
            EXPECT_EQ(b.MaxValue().IsNull(), a.MaxValue().IsNull());
        }
        ASSERT_EQ(copy.ForeignKeyDefs()->Count(), original.ForeignKeyDefs()->Count());
        for (int32_t i = 0; i < original.ForeignKeyDefs()->Count(); ++i) {
            const TQRDForeignKeyDef& a = *original.ForeignKeyDefs()->GetForeignKeyDef(i);
            const TQRDForeignKeyDef& b = *copy.ForeignKeyDefs()->GetForeignKeyDef(i);
            EXPECT_EQ(b.Name, a.Name);
            EXPECT_EQ(b.Columns, a.Columns);
            EXPECT_EQ(b.ReferencedTableName, a.ReferencedTableName);
            EXPECT_EQ(b.DeleteAction, a.DeleteAction);
            EXPECT_EQ(b.UpdateAction, a.UpdateAction);
            EXPECT_EQ(b.MatchType, a.MatchType);
        }
        ASSERT_EQ(copy.IndexDefs().Count(), original.IndexDefs().Count());
        for (int32_t i = 0; i < original.IndexDefs().Count(); ++i) {
            const platform::TIndexDef& a = *original.IndexDefs().Items(i);
            // Indexes are matched by name, so the script may create them in another order. The
            // assertion keeps a missing one from being used as an index of -1.
            const int32_t at = copy.IndexDefs().IndexOf(a.Name());
            ASSERT_GE(at, 0) << platform::WideToUtf8(a.Name());
            const platform::TIndexDef& b = *copy.IndexDefs().Items(at);
            EXPECT_EQ(b.Fields(), a.Fields());
            EXPECT_EQ(b.DescFields(), a.DescFields());
            EXPECT_EQ(b.CaseInsFields(), a.CaseInsFields());
            EXPECT_EQ(b.Options().Contains(platform::ixPrimary), a.Options().Contains(platform::ixPrimary));
            EXPECT_EQ(b.Options().Contains(platform::ixUnique), a.Options().Contains(platform::ixUnique));
        }
        EXPECT_EQ(copy.Comment(), original.Comment());
        // Compares the contents of both tables, including the NULLs, quotes and blob values
        // inserted above.
        EXPECT_EQ(ReadRows(copy), ReadRows(original));
        copy.Close();
        CloseTables();
    }
    // The view: its text, columns, comment and rows.
    {
        // The found definitions are handed to unique pointers, which free them at the end of the
        // block.
        std::unique_ptr<TQRDViewDef> original(database->Handle()->FindView(u"v_named"));
        std::unique_ptr<TQRDViewDef> copy(replay->Handle()->FindView(u"v_named"));
        ASSERT_NE(original, nullptr);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->SelectStatement, original->SelectStatement);
        EXPECT_EQ(copy->Comment, original->Comment);
        EXPECT_EQ(copy->WithCheckOption, original->WithCheckOption);
        // The two names n and c from the view's own column list.
        ASSERT_EQ(copy->ColumnNames().Count(), 2);
        TQRDQuery rows(nullptr);
        rows.SetDatabaseName("replay");
        rows.SQL()->SetText(u"SELECT * FROM v_named ORDER BY n");
        rows.Open();
        // Runs the view in both databases with the same order, which shows that the replayed one
        // is usable and not merely stored.
        EXPECT_EQ(ReadRows(rows), Select(u"SELECT * FROM v_named ORDER BY n"));
        rows.Close();
    }
    replay->Close();
}

// ---- Hostile text ------------------------------------------------------------------------------

TEST_F(TableStatements, DeepDefaultAndManyColumns) {
    // Builds 257 nested parentheses around a 1. The text is balanced, so it is the depth that must
    // raise an error, rather than use up the stack.
    const std::u16string deep = u"CREATE TABLE t (a INTEGER DEFAULT " + std::u16string(257, u'(') + u"1" +
                                std::u16string(257, u')') + u")";
    EXPECT_EQ(ErrorOf([&] { Exec(deep); }).first, 12534);
    EXPECT_FALSE(Exists(u"t"));
    std::u16string many = u"CREATE TABLE t (";
    // Makes a list from c1 to c100000. The test does not fix whether so many columns are allowed,
    // only that the outcome is orderly.
    for (int i = 1; i <= 100000; ++i)
        many += (i == 1 ? u"c" : u", c") + platform::Utf8ToWide(std::to_string(i)) + u" INTEGER";
    auto [code, text] = ErrorOf([&] { Exec(many + u")"); });
    // Created, or the component's refusal wrapped.
    EXPECT_TRUE(code == -1 || code == 30248) << text;
    // Ties the two outcomes together: the table exists exactly when no error was raised, so a
    // refusal may not leave part of it behind.
    EXPECT_EQ(Exists(u"t"), code == -1);
}

// Cuts each statement after every character and runs what is left. A piece may work or raise the
// engine's own exception, and anything else is a failure.
TEST_F(TableStatements, EveryPrefixRunsOrRaises) {
    // The statements follow the life of one table, from creation to drop, so the later ones have
    // something to act on if the earlier ones ran. A shorter piece can already do the work, as
    // "DROP TABLE IF EXISTS U" does without CASCADE, and the full text then meets the result.
    const std::vector<std::u16string> statements{
        u"CREATE TABLE IF NOT EXISTS T (ID AUTOINC(LARGEINT, INCREMENT 10) PRIMARY KEY DESC, "
        u"NAME VARCHAR(40) NOT NULL DEFAULT 'x' COLLATE X, PRICE DECIMAL(10,2) MINVALUE 1, "
        u"B BLOB BLOBCOMPRESSIONALGORITHM ZLIB BLOBBLOCKSIZE 8192, "
        u"CONSTRAINT F FOREIGN KEY (NAME) REFERENCES P MATCH FULL ON DELETE SET NULL ON UPDATE NO ACTION, "
        u"UNIQUE_COL INTEGER UNIQUE) COMMENT 'c'",
        u"ALTER TABLE T ADD (C INTEGER, D VARCHAR(10) UNIQUE)",
        u"ALTER TABLE T MODIFY (C LARGEINT)",
        u"ALTER TABLE T DROP (C, D)",
        u"ALTER TABLE T ADD PRIMARY KEY PK (ID DESC NOCASE)",
        u"ALTER TABLE T ALTER COLUMN COMMENT 'x'",
        u"ALTER TABLE T RENAME COLUMN NAME TO N2",
        u"ALTER TABLE T DROP CONSTRAINT F CASCADE",
        u"RENAME TABLE T TO U",
        u"EMPTY TABLE IF EXISTS U",
        u"DROP TABLE IF EXISTS U CASCADE",
    };
    // The foreign key in the first statement refers to P by a column of the same type and size.
    Exec(u"CREATE TABLE P (NAME VARCHAR(40) PRIMARY KEY)");
    int ran = 0;
    for (const std::u16string& statement : statements) {
        // Starts at one character and goes up to the full length, so the complete statement is run
        // as well.
        for (size_t length = 1; length <= statement.size(); ++length) {
            const std::u16string prefix = statement.substr(0, length);
            try {
                Exec(prefix);
                ++ran;
            } catch (const EQRDException&) {
            } catch (const std::exception& e) {
                // Other standard exceptions, such as an out-of-range access in the parser, are
                // reported with the piece that caused them, and the loop goes on.
                ADD_FAILURE() << platform::WideToUtf8(prefix) << ": " << e.what();
            }
        }
    }
    // If every piece raised, the loop would pass without showing anything, so at least one must
    // have run.
    EXPECT_GT(ran, 0);
}

}  // namespace
}  // namespace qrd::query_test
