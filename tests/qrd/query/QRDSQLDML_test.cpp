// INSERT, UPDATE and DELETE on fixture F (a private copy per test): their grammar and
// errors, the changes they make, record events, parameters, views, and that a failing
// statement leaves nothing of its work behind.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/db/Params.h"
#include "qrd/components/QRDSessions.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/query/QRDSQLProcessor.h"
#include "qrd/storage/tables/QRDTableLockFile.h"
#include "tests/qrd/components/OverwrittenPageSupport.h"
#include "tests/qrd/query/QueryFixture.h"

namespace qrd::query_test {
namespace {

// The rows of t as T() returns them: id, a, b and c as text, ordered by id, with "NULL" for a
// null. Comparing with it is how the tests show that a failed statement changed nothing.
const Rows FixtureT{{"1", "10", "x", "0.5"}, {"2", "20", "y", "NULL"}, {"3", "NULL", "x", "1.5"}, {"4", "20", "NULL", "2"}};

class DataChanges : public QueryFixture {
protected:
    // UseCopy needs the base set-up done, and gives a test its own file to change.
    void SetUp() override {
        QueryFixture::SetUp();
        UseCopy();
    }

    // Runs SQL with ExecSQL; its rows affected.
    int64_t Exec(const std::u16string& SQL) {
        TQRDQuery& query = NewQuery(SQL);
        query.ExecSQL();
        // Read straight after the run. For a script it is the sum over its statements.
        return query.RowsAffected();
    }
    // An empty result means that the statement ran. The text carries the native error number, so
    // the code need not be returned as well.
    std::string ExecError(const std::u16string& SQL) {
        auto [code, text] = ErrorOf([&] { Exec(SQL); });
        (void)code;
        return text;
    }
    // Ordered by id, so the result can be compared with FixtureT whatever order the rows are
    // stored or changed in.
    Rows T() { return Run(u"SELECT * FROM t ORDER BY id"); }
    // Sorts the rows as text, which the expected lists have to follow: "10" comes before "2".
    Rows Table(const std::u16string& Name) { return Sorted(Run(u"SELECT * FROM " + Name)); }

    // Clears the queries first, since one that still held the table open would get in the way of
    // the change to its structure.
    void AddIndex(const std::u16string& Table, const std::u16string& Name, const std::u16string& Fields,
                  platform::TIndexOptions Options = {}) {
        queries.clear();
        TQRDTable table(nullptr);
        table.SetDatabaseName("qdb");
        table.SetTableName(Table);
        table.AddIndex(Name, Fields, Options);
    }

    // Every index of t reads the same records as the physical order, and the file
    // closes and opens again.
    void CheckTableIntact() {
        // Lets go of the tests' queries before the table is read and the database closed below, so
        // every caller must be done with the queries it holds.
        queries.clear();
        TQRDTable table(nullptr);
        table.SetDatabaseName("qdb");
        table.SetTableName(u"t");
        table.Open();
        // Read before an index is chosen, so this is the set of rows that the indexes are measured
        // against.
        const Rows physical = Sorted(ReadRows(table));
        std::vector<std::u16string> indexes;
        // The names are gathered first, so the loop below does not walk the definitions while it
        // switches the table's index.
        for (int i = 0; i < table.IndexDefs().Count(); ++i) indexes.push_back(table.IndexDefs().Items(i)->Name());
        for (const std::u16string& index : indexes) {
            table.SetIndexName(index);
            // Both sides are sorted because an index gives its own order. What the comparison
            // finds is a row missing from an index, or an entry left in it for a row that is gone
            // or changed.
            EXPECT_EQ(Sorted(ReadRows(table)), physical) << platform::WideToUtf8(index);
        }
        table.Close();
        // Closing and opening shows that the file can still be read from its start, and leaves the
        // database open for the rest of the test.
        database->Close();
        database->Open();
    }
};

// ---- INSERT ---------------------------------------------------------------------------

TEST_F(DataChanges, InsertValues) {
    // Affected chooses the path: 0 or more runs the statement and compares the count, -1 expects a
    // failure that must leave t as FixtureT.
    struct Case {
        const char16_t* SQL;
        int64_t Affected;  // -1: an error, Error whole
        std::string Error;
        Rows After;  // t's rows with id >= 5
    };
    // A wrong number of values is reported at the word VALUES: in "INSERT INTO t (id, b) VALUES
    // (7)" that is column 23, and without the column list column 15. A text that ends too early is
    // reported at its last token, so a lone INSERT gives column 1.
    const std::vector<Case> cases{
        {u"INSERT INTO t VALUES (5, 50, 'z', 5.5)", 1, "", {{"5", "50", "z", "5.5"}}},
        {u"INSERT INTO t (id, b) VALUES (6, 'q')", 1, "", {{"6", "NULL", "q", "NULL"}}},
        // A column list and values of different lengths, or more values than columns.
        {u"INSERT INTO t (id, b) VALUES (7)", -1,
         Native("Error - the number of values (1) differs from the number of columns (2) at line 1, column 23", 12617),
         {}},
        {u"INSERT INTO t VALUES (8, 1, 'a', 1.0, 99)", -1,
         Native("Error - the number of values (5) differs from the number of columns (4) at line 1, column 15", 12617),
         {}},
        // Fewer values than columns without a list fill the first columns.
        {u"INSERT INTO t VALUES (9, 1)", 1, "", {{"9", "1", "NULL", "NULL"}}},
        {u"INSERT INTO t VALUES (1, 1, 'a', 1.0)", -1, "", {}},  // a key violation: only the error
        {u"INSERT t VALUES (1)", -1, Native("Token 'INTO' expected, but 't' found at line 1, column 8", 30206), {}},
        {u"INSERT INTO t VALUES 1", -1,
         Native("'(' symbol expected, but '1' found at line 1, column 22", 30214), {}},
        {u"INSERT INTO t (id b) VALUES (1)", -1,
         Native("')' or ',' symbol expected, but 'b' found at line 1, column 19", 30212), {}},
        {u"INSERT INTO t VALUES (10, , 'a', 1.0)", -1,
         Native("Error parsing parameter ',' at line 1, column 27", 30357), {}},
        {u"INSERT", -1, Native("Unexpected end of SQL command found at line 1, column 1", 30205), {}},
        {u"INSERT INTO t (id)", -1, Native("Unexpected end of SQL command found at line 1, column 18", 30213), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.SQL));
        if (c.Affected >= 0) {
            EXPECT_EQ(Exec(c.SQL), c.Affected);
        } else {
            const std::string error = ExecError(c.SQL);
            // Holds for the key violation too, whose Error is left empty because the table does
            // not fix its wording.
            EXPECT_FALSE(error.empty());
            if (!c.Error.empty()) {
                EXPECT_EQ(error, c.Error);
            }
        }
        if (c.Affected < 0) {
            // Covers the parse errors as well as the key violation: no part of a refused row may
            // be stored.
            EXPECT_EQ(T(), FixtureT);
        }
        if (!c.After.empty()) {
            EXPECT_EQ(Run(u"SELECT * FROM t WHERE id >= 5"), c.After);
        }
        // Brings t back to the fixture's four rows, on which the next case relies. The cases
        // insert ids from 5 up, so this delete reaches their rows and no others.
        Exec(u"DELETE FROM t WHERE id >= 5");
    }
}

// LASTAUTOINC opens the named table itself: the last value the session drew, and the
// table's or column's own error for a wrong name.
TEST_F(DataChanges, LastAutoincReadsTheValueTheInsertDrew) {
    Exec(u"CREATE TABLE seq (id AUTOINC, k INTEGER)");
    Exec(u"INSERT INTO seq (k) VALUES (1)");
    Exec(u"INSERT INTO seq (k) VALUES (2)");
    // The condition leaves one row of w, so the function gives one result row. Two inserts drew 1
    // and 2, and the last is expected.
    EXPECT_EQ(Run(u"SELECT LASTAUTOINC(seq, id) FROM w WHERE x = 10"), (Rows{{"2"}}));
    EXPECT_EQ(ErrorText(u"SELECT LASTAUTOINC(seq, nosuch) FROM w"), Native("Field 'nosuch' not found", 30337));
    const std::string missing = ErrorText(u"SELECT LASTAUTOINC(nosuch, id) FROM w");
    // Searches for the core of the message and leaves the text around it open.
    EXPECT_NE(missing.find("Table 'nosuch' does not exist"), std::string::npos) << missing;
}

TEST_F(DataChanges, InsertDefaultsAndWordsAfterTheTarget) {
    // With neither a column list nor values the statement adds one row whose columns are all NULL.
    EXPECT_EQ(Exec(u"INSERT INTO e"), 1);
    EXPECT_EQ(Table(u"e"), (Rows{{"NULL", "NULL"}}));
    EXPECT_EQ(ExecError(u"INSERT INTO e DEFAULT VALUES"),
              Native("Unexpected token 'DEFAULT' found at line 1, column 15", 12616));
    // DEFAULT VALUES is refused as an extra word after a target that would be complete without it.
    // The size of 1 shows that no second empty row was added before the refusal.
    EXPECT_EQ(Table(u"e").size(), 1u);
    // A script's rows affected are the sum of its statements'.
    EXPECT_EQ(Exec(u"INSERT INTO e VALUES (1, 'a'); INSERT INTO e VALUES (2, 'b'); DELETE FROM e WHERE a IS NULL"), 3);
    // The two inserts and the delete of the NULL row count 1 each, giving 3, and the row from the
    // first statement of this test is gone.
    EXPECT_EQ(Table(u"e"), (Rows{{"1", "a"}, {"2", "b"}}));
}

TEST_F(DataChanges, InsertFromQuery) {
    // UNION drops duplicates: u gives the five values p to t, and t gives x, y and NULL, as x
    // occurs twice there. That makes 8. Column a is not in the list and stays NULL.
    EXPECT_EQ(Exec(u"INSERT INTO e (b) SELECT d FROM u UNION SELECT b FROM t"), 8);
    EXPECT_EQ(Table(u"e"), (Rows{{"NULL", "NULL"},
                                 {"NULL", "p"},
                                 {"NULL", "q"},
                                 {"NULL", "r"},
                                 {"NULL", "s"},
                                 {"NULL", "t"},
                                 {"NULL", "x"},
                                 {"NULL", "y"}}));
    // Reads from the table it inserts into. The four rows there at the start give ids 11 to 14;
    // the new rows must not be read in turn, or the count would pass 4.
    EXPECT_EQ(Exec(u"INSERT INTO t SELECT id + 10, a, b, c FROM t"), 4);
    EXPECT_EQ(T().size(), 8u);
}

TEST_F(DataChanges, InsertFromQueryOfItsOwnRowsRejectsEveryRow) {
    const std::string error = ExecError(u"INSERT INTO t SELECT * FROM t");
    const std::string head = "Error - INSERT from SELECT failed, table name = t, error log: ";
    // ASSERT, because the searches below make sense only for an error log that starts like this.
    ASSERT_EQ(error.substr(0, head.size()), head);
    // All four ids are in t already. An entry for each record shows that the copying goes on after
    // a rejected row and collects the errors instead of stopping at the first.
    for (int n = 1; n <= 4; ++n)
        EXPECT_NE(error.find("Error copying table. Record #" + std::to_string(n) + " was not imported due to error: "),
                  std::string::npos)
            << n;
    EXPECT_NE(error.find(" - Native error: 11350"), std::string::npos);
    EXPECT_EQ(T(), FixtureT);
}

TEST_F(DataChanges, PreparedInsertParsesOnce) {
    TQRDQuery& query = NewQuery(u"INSERT INTO t VALUES (:id, :a, NULL, NULL)");
    query.Prepare();
    // Taken after Prepare. The three runs together raise the counter by 1, so they share one
    // parsed statement, which a check from before Prepare would not show as clearly.
    const int64_t parsed = SQLCommandsParsed();
    for (int id = 20; id < 23; ++id) {
        // The parameters are set again before each run; the retained statement has to read their
        // new values instead of those it ran with first.
        query.ParamByName(u"id")->SetAsInteger(id);
        query.ParamByName(u"a")->SetAsInteger(id * 2);
        query.ExecSQL();
        EXPECT_EQ(query.RowsAffected(), 1);
    }
    EXPECT_EQ(SQLCommandsParsed() - parsed, 1);
    query.UnPrepare();
    EXPECT_EQ(Run(u"SELECT id, a FROM t WHERE id >= 20"), (Rows{{"20", "40"}, {"21", "42"}, {"22", "44"}}));
}

// A retained INSERT keeps its table open between runs: every run inserts its own
// parameters, inside and outside the caller's transactions, and a rollback takes back
// only the runs of its transaction.
TEST_F(DataChanges, RetainedInsertRunsWithItsTableKeptOpen) {
    TQRDQuery& query = NewQuery(u"INSERT INTO t VALUES (:id, :a, 'r', NULL)");
    query.Prepare();
    // One run with a = 2 * id. The check inside it shows that RowsAffected counts the single run
    // and does not add up over the runs of the retained statement.
    auto run = [&](int Id) {
        query.ParamByName(u"id")->SetAsInteger(Id);
        query.ParamByName(u"a")->SetAsInteger(Id * 2);
        query.ExecSQL();
        EXPECT_EQ(query.RowsAffected(), 1) << Id;
    };
    run(20);
    run(21);
    database->StartTransaction();
    // Rows 22 and 23 belong to the transaction rolled back next, so they must be missing at the
    // end, while 20 and 21, inserted before it, stay.
    run(22);
    run(23);
    database->Rollback();
    // Runs straight after the rollback, with the same statement and no new Prepare.
    run(24);
    database->StartTransaction();
    run(25);
    database->Commit(false);
    run(26);
    // A failing run leaves the table as it was; the next run opens it again.
    query.ParamByName(u"id")->SetAsInteger(20);
    // Id 20 was inserted by the first run, so this one is a key violation.
    EXPECT_NE(ErrorOf([&] { query.ExecSQL(); }).second, "");
    run(27);
    EXPECT_EQ(Run(u"SELECT id, a, b FROM t WHERE id >= 20 ORDER BY id"),
              (Rows{{"20", "40", "r"}, {"21", "42", "r"}, {"24", "48", "r"}, {"25", "50", "r"}, {"26", "52", "r"},
                    {"27", "54", "r"}}));
    query.UnPrepare();
    // Four rows of the fixture and the six kept ones, 20, 21, 24, 25, 26 and 27.
    EXPECT_EQ(Run(u"SELECT COUNT(*) FROM t"), (Rows{{"10"}}));
}

// The table of a retained INSERT stays open, not exclusively, until the query lets the
// statement go: an exclusive open through another connection is refused meanwhile.
TEST_F(DataChanges, RetainedInsertHoldsItsTableUntilUnprepared) {
    // A second component on the same file stands for another connection, under a database name of
    // its own so that the table below can choose it.
    auto other = components_test::DiskDatabase("other", database->DatabaseFileNameAnsi());
    other->Open();
    // Tries the exclusive open and lets go at once, so a successful try does not itself block the
    // runs that follow.
    auto openExclusive = [&] {
        TQRDTable table(nullptr);
        table.SetDatabaseName("other");
        table.SetTableName(u"w");
        table.SetExclusive(true);
        table.Open();
        table.Close();
    };
    TQRDQuery& query = NewQuery(u"INSERT INTO w VALUES (:x)");
    query.Prepare();
    query.ParamByName(u"x")->SetAsInteger(1);
    query.ExecSQL();
    const std::string refused = "Error - table 'w' is already opened in exclusive mode";
    // Code and text are both compared. The message speaks of exclusive mode although the insert's
    // own open is shared; it is the requested exclusive open that cannot be had.
    EXPECT_EQ(ErrorOf(openExclusive), (std::pair<int32_t, std::string>{10810, Native(refused, 10810)}));
    query.ParamByName(u"x")->SetAsInteger(2);
    // A refused open by the other connection must not disturb the statement that holds the table.
    query.ExecSQL();
    query.UnPrepare();
    // ErrorOf gives -1 and an empty text when nothing was raised, so this expects the exclusive
    // open to succeed.
    EXPECT_EQ(ErrorOf(openExclusive), (std::pair<int32_t, std::string>{-1, ""}));
    // Without parameters nothing is retained: the table closes after the run.
    Exec(u"INSERT INTO w VALUES (3)");
    EXPECT_EQ(ErrorOf(openExclusive), (std::pair<int32_t, std::string>{-1, ""}));
    // Closed before the rows are read through the test's own database. The inserted 1, 2 and 3
    // join the fixture's 10 and 30.
    other->Close();
    EXPECT_EQ(Table(u"w"), (Rows{{"1"}, {"10"}, {"2"}, {"3"}, {"30"}}));
}

// The database closing under a retained INSERT closes its table (a query prepared
// explicitly is unprepared with it; one that was only run keeps its statement); the
// next run opens the table again, and the query freed after its database is gone
// frees the statement safely.
TEST_F(DataChanges, RetainedInsertOutlivesItsDatabase) {
    for (const bool prepared : {true, false}) {
        SCOPED_TRACE(prepared);
        // Takes a new copy for each pass, so the second does not find the rows of the first.
        UseCopy();
        TQRDQuery& query = NewQuery(u"INSERT INTO w VALUES (:x)");
        if (prepared) query.Prepare();
        query.ParamByName(u"x")->SetAsInteger(1);
        query.ExecSQL();
        // Closes the database while the query still holds its statement. The parameter can be set
        // and the statement run again without a new Prepare.
        database->Close();
        database->Open();
        query.ParamByName(u"x")->SetAsInteger(2);
        query.ExecSQL();
        EXPECT_EQ(Table(u"w"), (Rows{{"1"}, {"10"}, {"2"}, {"30"}}));
        query.ParamByName(u"x")->SetAsInteger(3);
        query.ExecSQL();
        // The order of the next lines is the point of the test: the database is closed, then
        // destroyed, and the query is freed last, when the database it worked on no longer exists.
        database->Close();
        database.reset();
        queries.clear();
        // Opens the file of this pass, so the rows are read from what was stored and not from the
        // destroyed component.
        OpenDatabase(Folder / "copy.qrd");
        EXPECT_EQ(Table(u"w"), (Rows{{"1"}, {"10"}, {"2"}, {"3"}, {"30"}}));
    }
}

TEST_F(DataChanges, InsertOfNullIntoARequiredColumnCancels) {
    {
        // The table component lives in this block, so it is gone before the statements below use
        // the table.
        queries.clear();
        TQRDTable table(nullptr);
        table.SetDatabaseName("qdb");
        table.SetTableName(u"req");
        // The last argument marks the column as required: id is, v is not.
        table.AdvFieldDefs()->Add(u"id", aftInteger, 0, true);
        table.AdvFieldDefs()->Add(u"v", aftInteger, 0, false);
        table.CreateTable();
    }
    EXPECT_FALSE(ExecError(u"INSERT INTO req VALUES (NULL, 1)").empty());
    // The refusal must cancel the row that was begun, not store it in part or leave it pending;
    // the next insert then works as usual.
    EXPECT_TRUE(Table(u"req").empty());
    EXPECT_EQ(Exec(u"INSERT INTO req VALUES (1, 1)"), 1);
    EXPECT_EQ(Table(u"req"), (Rows{{"1", "1"}}));
}

TEST_F(DataChanges, AssignVariantToFieldByFieldType) {
    queries.clear();
    TQRDTable table(nullptr);
    table.SetDatabaseName("qdb");
    table.SetTableName(u"kinds");
    table.AdvFieldDefs()->Add(u"d", aftDate, 0, false);
    table.AdvFieldDefs()->Add(u"tm", aftTime, 0, false);
    table.AdvFieldDefs()->Add(u"dt", aftDateTime, 0, false);
    table.AdvFieldDefs()->Add(u"m", aftMemo, 0, false);
    table.AdvFieldDefs()->Add(u"bl", aftBlob, 0, false);
    table.AdvFieldDefs()->Add(u"big", aftLargeint, 0, false);
    table.CreateTable();
    table.Open();
    // The values are assigned to one appended record, and what is checked after Post has gone
    // through storage in the table.
    table.Append();
    const double day = 45000.0;  // 2023-03-15
    TQRDVariant date;
    date.SetAsTDate(day);
    AssignVariantToField(&date, table.FieldByName(u"d"));
    TQRDVariant time;
    // Times are fractions of a day, so 0.5 is noon and the 0.25 added to the day below is six in
    // the morning. Both are exact in binary.
    time.SetAsTTime(0.5);
    AssignVariantToField(&time, table.FieldByName(u"tm"));
    TQRDVariant stamp;
    stamp.SetAsTDateTime(day + 0.25);
    AssignVariantToField(&stamp, table.FieldByName(u"dt"));
    // A text stops at its terminating zero.
    TQRDVariant text;
    // The length is given because the constructor would otherwise stop at the zero: 9 characters,
    // the zero and "tail" make 14. The memo must then hold the 9 characters before the zero.
    text.SetAsString(std::string("memo text\0tail", 14));
    AssignVariantToField(&text, table.FieldByName(u"m"));
    TQRDVariant blob(bftBlob);
    // The zeros inside show that a blob goes by its length, unlike the text above, which ends at
    // the first zero.
    const uint8_t bytes[] = {1, 0, 2, 0, 3};
    blob.SetData(const_cast<uint8_t*>(bytes), sizeof bytes, bftBlob, true);
    AssignVariantToField(&blob, table.FieldByName(u"bl"));
    TQRDVariant big;
    // 1 << 40 does not fit in 32 bits, so a value cut on its way to the field would show.
    big.SetAsInt64(int64_t{1} << 40);
    AssignVariantToField(&big, table.FieldByName(u"big"));
    table.Post();
    EXPECT_DOUBLE_EQ(table.FieldByName(u"d")->AsDateTime(), day);
    EXPECT_DOUBLE_EQ(table.FieldByName(u"tm")->AsDateTime(), 0.5);
    EXPECT_DOUBLE_EQ(table.FieldByName(u"dt")->AsDateTime(), day + 0.25);
    EXPECT_EQ(table.FieldByName(u"m")->AsString(), u"memo text");
    std::vector<uint8_t> read;
    // ASSERT, because the bytes are worth comparing only if the read succeeded.
    ASSERT_TRUE(table.ReadBlobValue(*table.FieldByName(u"bl"), read));
    EXPECT_EQ(read, std::vector<uint8_t>(bytes, bytes + sizeof bytes));
    EXPECT_EQ(table.FieldByName(u"big")->AsLargeInt(), int64_t{1} << 40);
    // NULL clears; nil is refused.
    table.Edit();
    TQRDVariant null;
    // A variant can be null and still have a type. Assigning it clears the field, whereas a null
    // pointer in place of the variant raises error 30359.
    null.SetNull(bftSignedInt64);
    AssignVariantToField(&null, table.FieldByName(u"big"));
    EXPECT_TRUE(table.FieldByName(u"big")->IsNull());
    EXPECT_EQ(ErrorOf([&] { AssignVariantToField(nullptr, table.FieldByName(u"big")); }),
              (std::pair<int32_t, std::string>{30359, Native("Value is Null", 30359)}));
    // Gives up the edit begun for the null checks, so that the table is not closed with a record
    // still being edited.
    table.Cancel();
    table.Close();
}

// Copies of parsed statements (as a stored function runs them) run on their own; the
// parsed statement stays unchanged, as a function keeps it for its next call.
TEST_F(DataChanges, CopiesRunWithoutTheirSource) {
    struct Case {
        const char16_t* SQL;
        int32_t Affected;
    };
    // The cases build on one another in e: one row with 'k', two rows with a = 2 and 4, both set
    // to 'm', then the 'k' row deleted. Changing their order changes the expected counts.
    const std::vector<Case> cases{{u"INSERT INTO e (b) VALUES ('k')", 1},
                                  {u"INSERT INTO e (a) SELECT id FROM t WHERE a = 20", 2},
                                  {u"UPDATE e SET b = 'm' WHERE a IS NOT NULL", 2},
                                  {u"DELETE FROM e WHERE b = 'k'", 1}};
    // This query is there for the processor to work with; the statements come from the lexer below
    // and are not run through it.
    TQRDQuery& query = NewQuery(u"");
    TQRDBaseSQLProcessor processor(&query);
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.SQL));
        TQRDLexer lexer(c.SQL, nullptr);
        // Moves the lexer to the first command. It has to succeed before the current token can be
        // fetched and handed to the parser, which starts from that token.
        ASSERT_TRUE(lexer.GetNextCommand());
        TToken token;
        lexer.GetCurrentToken(token);
        std::unique_ptr<TQRDSQLCommand> statement = processor.ParseSQLCommand(lexer, token);
        // The copy is what runs from here on; the parsed statement itself is not executed in this
        // loop.
        std::unique_ptr<TQRDSQLCommand> copy = statement->MakeCopy(nullptr, nullptr);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->ClassName(), c.SQL[0] == u'I' ? "TQRDSQLInsert" : c.SQL[0] == u'U' ? "TQRDSQLUpdate" : "TQRDSQLDelete");
        bool readOnly = false;
        copy->ExecSQL(true, false, readOnly);
        EXPECT_EQ(copy->RowsAffected, c.Affected);
    }
    // Rows 2 and 4 are the ones of t with a = 20. Their ids reached e through the copied INSERT,
    // and 'm' through the copied UPDATE.
    EXPECT_EQ(Table(u"e"), (Rows{{"2", "m"}, {"4", "m"}}));
}

// ---- UPDATE ---------------------------------------------------------------------------

TEST_F(DataChanges, UpdateRows) {
    struct Case {
        const char16_t* SQL;
        int64_t Affected;
        Rows After;  // id, a, b, c of t
    };
    // A NULL does not satisfy a comparison, so a >= 10 takes rows 1, 2 and 4 and leaves row 3 out.
    // In the third case both assignments of row 3 are made: b becomes 'k' and c goes from 1.5 to
    // 3.
    const std::vector<Case> cases{
        {u"UPDATE t SET a = 0", 4, {{"1", "0", "x", "0.5"}, {"2", "0", "y", "NULL"}, {"3", "0", "x", "1.5"}, {"4", "0", "NULL", "2"}}},
        {u"UPDATE t SET a = a + 1 WHERE a >= 10", 3,
         {{"1", "11", "x", "0.5"}, {"2", "21", "y", "NULL"}, {"3", "NULL", "x", "1.5"}, {"4", "21", "NULL", "2"}}},
        {u"UPDATE t SET b = 'k', c = c * 2 WHERE id = 3", 1,
         {{"1", "10", "x", "0.5"}, {"2", "20", "y", "NULL"}, {"3", "NULL", "k", "3"}, {"4", "20", "NULL", "2"}}},
        {u"UPDATE t x SET a = x.id WHERE x.b = 'x'", 2,
         {{"1", "1", "x", "0.5"}, {"2", "20", "y", "NULL"}, {"3", "3", "x", "1.5"}, {"4", "20", "NULL", "2"}}},
        {u"UPDATE t SET c = NULL WHERE id > 100", 0, FixtureT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.SQL));
        EXPECT_EQ(Exec(c.SQL), c.Affected);
        EXPECT_EQ(T(), c.After);
        // The next case starts from a fresh copy, as the expected rows are all worked out from the
        // fixture's values.
        UseCopy();
    }
}

TEST_F(DataChanges, UpdateChangesEachRowOnceInTheOrderOfAnIndex) {
    AddIndex(u"t", u"IX_A", u"a");
    // Adding 100 moves a row forward in the very index the update walks. Met again, row 1 would go
    // from 110 to 210; three affected rows and the single step to 110 show that this does not
    // happen.
    EXPECT_EQ(Exec(u"UPDATE t SET a = a + 100 WHERE a >= 10 ORDER BY a"), 3);
    EXPECT_EQ(Run(u"SELECT id, a FROM t ORDER BY id"), (Rows{{"1", "110"}, {"2", "120"}, {"3", "NULL"}, {"4", "120"}}));
    // Negating moves the rows the other way, so both directions of change are covered.
    EXPECT_EQ(Exec(u"UPDATE t SET a = -a WHERE a > 0 ORDER BY a"), 3);
    EXPECT_EQ(Run(u"SELECT id, a FROM t ORDER BY id"),
              (Rows{{"1", "-110"}, {"2", "-120"}, {"3", "NULL"}, {"4", "-120"}}));
    // Each changed key means an index entry removed and another added; IX_A must still list the
    // same rows as the table.
    CheckTableIntact();
}

// In a shared open the statement's transaction holds t's writer lock: its rows' record
// locks stay in memory, so the table's lock file is taken as often for one row as for
// every row; the rows change all the same.
TEST_F(DataChanges, AnUpdateTakesTheLockFileAsOftenForOneRowAsForAll) {
    // Gives the number of times the lock file was taken during one run. Prepare comes before the
    // first reading, so what it takes is not counted.
    auto takes = [&](const std::u16string& SQL, int64_t Affected) {
        TQRDQuery& query = NewQuery(SQL);
        query.Prepare();
        const int64_t before = TQRDTableLockFile::FileLockTakes();
        query.ExecSQL();
        const int64_t taken = TQRDTableLockFile::FileLockTakes() - before;
        EXPECT_EQ(query.RowsAffected(), Affected) << platform::WideToUtf8(SQL);
        return taken;
    };
    // The comparison is about a shared open, so the test stops if the fixture's database was
    // opened exclusively.
    ASSERT_FALSE(database->Exclusive());
    const int64_t one = takes(u"UPDATE t SET c = 7 WHERE id = 1", 1);
    const int64_t all = takes(u"UPDATE t SET a = 5", 4);
    // Without this the equality below would also hold if both counts were 0, as when the counter
    // does not see the statement at all.
    EXPECT_GT(one, 0);
    EXPECT_EQ(all, one);
    // Row 1 shows both updates, c = 7 from the first and a = 5 from the second.
    EXPECT_EQ(T(), (Rows{{"1", "5", "x", "7"}, {"2", "5", "y", "NULL"}, {"3", "5", "x", "1.5"}, {"4", "5", "NULL", "2"}}));
    CheckTableIntact();
}

TEST_F(DataChanges, UpdateErrors) {
    struct Case {
        const char16_t* SQL;
        std::string Error;
    };
    // ORDER BY c is refused because its result cannot be written through, whereas ORDER BY a ran
    // in a test above that had first added an index on a. For "a = 1 b = 2" the position is the b
    // at column 20, where a comma was due; after a closing comma it is the comma itself, column
    // 19.
    const std::vector<Case> cases{
        {u"UPDATE t SET a = 1 WHERE b = 'x' ORDER BY c",
         Native("Error in SQL UPDATE statement. Read-only dataset returned, TableName = t", 12431)},
        {u"UPDATE t WHERE a = 1", Native("Token 'SET' expected, but 'WHERE' found at line 1, column 10", 30220)},
        {u"UPDATE t SET a 1", Native("Token '=' expected, but '1' found at line 1, column 16", 30221)},
        {u"UPDATE t SET a = 1 b = 2", Native("Token ',' expected, but 'b' found at line 1, column 20", 30222)},
        {u"UPDATE t SET a = 1,", Native("Unexpected end of SQL command found at line 1, column 19", 30223)},
        {u"UPDATE t SET nosuch = 1", Native("Cannot find field nosuch in table t", 11590)},
        {u"UPDATE t SET nosuch = a", Native("Cannot find field nosuch in table t", 11590)},
        {u"UPDATE t, u SET a = 1", Native("Token 'SET' expected, but ',' found at line 1, column 9", 30220)},
        // A correlated sub-query naming the target by its alias cannot filter the
        // table's cursor: the internal result is read-only.
        {u"UPDATE t x SET a = 1 WHERE EXISTS (SELECT * FROM u WHERE u.t_id = x.id)",
         Native("Error in SQL UPDATE statement. Read-only dataset returned, TableName = t", 12431)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.SQL));
        EXPECT_EQ(ExecError(c.SQL), c.Error);
        // The errors found while the statement runs must leave t as untouched as the ones found
        // while it is parsed.
        EXPECT_EQ(T(), FixtureT);
        UseCopy();
    }
}

TEST_F(DataChanges, UpdateFailuresChangeNothing) {
    // With c unique, setting every row to 5 must clash as soon as a second row gets the value.
    AddIndex(u"t", u"UX_C", u"c", platform::TIndexOptions{platform::ixUnique});
    // Bulk mode: the engine's key violation, every row unchanged.
    EXPECT_FALSE(ExecError(u"UPDATE t SET c = 5").empty());
    // The row that took the value 5 before the clash has to be back as well, not just the one that
    // was refused.
    EXPECT_EQ(T(), FixtureT);
    // Row at a time: row 1 (-10) was changed before row 2 failed.
    EXPECT_FALSE(ExecError(u"UPDATE t SET a = 100 / (a - 20)").empty());
    // Row 1 becomes 100 / (10 - 20) = -10, then row 2 divides by 20 - 20 = 0, so a row already
    // written has to be taken back.
    EXPECT_EQ(T(), FixtureT);
    // The entries of UX_C must be restored with the rows, which a look at the rows alone would not
    // show.
    CheckTableIntact();
}

TEST_F(DataChanges, UpdateInsideTheCallersTransactionKeepsItsRowsUntilRollback) {
    database->StartTransaction();
    // The same failure as above, this time inside a transaction the caller started; the statement
    // does not roll that one back on its own.
    EXPECT_FALSE(ExecError(u"UPDATE t SET a = 100 / (a - 20)").empty());
    EXPECT_EQ(Run(u"SELECT a FROM t WHERE id = 1"), (Rows{{"-10"}}));
    // Ending the transaction is left to the caller. The Rollback below would fail if the statement
    // had ended it.
    EXPECT_TRUE(database->InTransaction());
    database->Rollback();
    EXPECT_EQ(T(), FixtureT);
}

TEST_F(DataChanges, UpdateOfAQualifiedTargetChangesThatDatabase) {
    const std::string path = Folder / "db2.qrd";
    // The second database has a table of the same name with two rows, so counts and contents tell
    // which t was changed: the first one has four.
    auto second = components_test::DiskDatabase("db2", path);
    second->CreateDatabase();
    second->Open();
    CreateFixtureTable(*second, u"t", {{u"id", aftInteger}, {u"a", aftInteger}}, u"id", {{1, 5}, {2, 6}});
    EXPECT_EQ(Exec(u"UPDATE db2.t SET a = 1"), 2);
    EXPECT_EQ(Exec(u"DELETE FROM db2.t WHERE id = 2"), 1);
    EXPECT_EQ(T(), FixtureT);
    // One row is left of two, with the value of the update: both statements reached this database,
    // and the check before it shows that neither touched the other.
    EXPECT_EQ(Run(u"SELECT * FROM db2.t"), (Rows{{"1", "1"}}));
    // The queries have read from the second database, so they are let go before it closes.
    queries.clear();
    second->Close();
}

TEST_F(DataChanges, UpdateWithRecordEventsRunsRowByRow) {
    // The handler captures this local by reference, so it must be taken off the database before
    // the test ends; the database belongs to the fixture and lives longer.
    int calls = 0;
    database->BeforeUpdateRecord = [&](TQRDDataSet*, const std::u16string&, const TQRDArrayOfTQRDVariant&,
                                       const TQRDArrayOfTQRDVariant&, bool&) { ++calls; };
    EXPECT_EQ(Exec(u"UPDATE t SET a = 0"), 4);
    // One call for each of the four rows, which an update carried out in bulk would not give.
    EXPECT_EQ(calls, 4);
    database->BeforeUpdateRecord = nullptr;
}

// A row that a record event deletes before the statement reaches it is skipped.
TEST_F(DataChanges, UpdateSkipsARowDeletedMeanwhile) {
    int calls = 0;
    database->BeforeUpdateRecord = [&](TQRDDataSet*, const std::u16string&, const TQRDArrayOfTQRDVariant&,
                                       const TQRDArrayOfTQRDVariant&, bool&) {
        // The first event alone deletes the row; the later ones are just counted.
        if (++calls > 1) return;
        // A separate query on the same database, run in the middle of the outer statement and gone
        // when the handler returns.
        TQRDQuery other(nullptr);
        other.SetDatabaseName("qdb");
        other.SQL()->SetText(u"DELETE FROM t WHERE id = 4");
        other.ExecSQL();
    };
    // Row 4 disappears while row 1 is being changed, so three rows are left to update. The missing
    // one is neither counted nor an error.
    EXPECT_EQ(Exec(u"UPDATE t SET c = 9"), 3);
    database->BeforeUpdateRecord = nullptr;
    // No event is raised for the deleted row either.
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(Run(u"SELECT id, c FROM t ORDER BY id"), (Rows{{"1", "9"}, {"2", "9"}, {"3", "9"}}));
    // A write to the deleted row could have left an index entry without a record.
    CheckTableIntact();
}

TEST_F(DataChanges, PreparedUpdateAndDeleteRebindTheirParameters) {
    TQRDQuery& update = NewQuery(u"UPDATE t SET c = :v WHERE id = :id");
    update.Prepare();
    // Taken after Prepare, so the difference of 1 below is for both runs together: the second
    // reuses the statement the first one ran.
    const int64_t parsed = SQLCommandsParsed();
    for (int id : {1, 3}) {
        update.ParamByName(u"v")->SetAsInteger(id * 100);
        update.ParamByName(u"id")->SetAsInteger(id);
        update.ExecSQL();
        EXPECT_EQ(update.RowsAffected(), 1);
    }
    EXPECT_EQ(SQLCommandsParsed() - parsed, 1);
    update.UnPrepare();
    // Rows 1 and 3 got 100 and 300, each from its own pair of parameters. Rows 2 and 4 show that
    // the old value of :id was not applied a second time to something else.
    EXPECT_EQ(Run(u"SELECT id, c FROM t ORDER BY id"), (Rows{{"1", "100"}, {"2", "NULL"}, {"3", "300"}, {"4", "2"}}));

    TQRDQuery& remove = NewQuery(u"DELETE FROM t WHERE a = :p");
    remove.Prepare();
    remove.ParamByName(u"p")->SetAsInteger(10);
    // Deletes row 1, the one with a = 10. The second run, with 20, has to look for its rows anew
    // and takes 2 and 4.
    remove.ExecSQL();
    EXPECT_EQ(remove.RowsAffected(), 1);
    remove.ParamByName(u"p")->SetAsInteger(20);
    remove.ExecSQL();
    EXPECT_EQ(remove.RowsAffected(), 2);
    remove.UnPrepare();
    EXPECT_EQ(Run(u"SELECT id FROM t"), (Rows{{"3"}}));
}

TEST_F(DataChanges, RetainedStatementsKeepTheirInternalQuery) {
    // Opening the query runs all three statements, so the changes are made once per Open. After
    // the first e holds 2; the second inserts 1 again and adds 1 to both rows, giving 2 and 3.
    TQRDQuery& query = NewQuery(u"INSERT INTO e VALUES (1, 'a'); UPDATE e SET a = a + 1; SELECT * FROM t WHERE id = :p");
    query.ParamByName(u"p")->SetAsInteger(1);
    query.Open();
    query.Close();
    query.ParamByName(u"p")->SetAsInteger(2);
    query.Open();
    // The SELECT of the second Open must use the new parameter, so row 2 is read and not row 1.
    EXPECT_EQ(ReadRows(query), (Rows{{"2", "20", "y", "NULL"}}));
    query.Close();
    EXPECT_EQ(Table(u"e"), (Rows{{"2", "a"}, {"3", "a"}}));
}

// ---- Sub-queries in data changes --------------------------------------------------------

// Sub-queries in SET values and in the conditions of UPDATE and DELETE, correlated or
// not, reading the changed table or another one.
TEST_F(DataChanges, SubQueriesInChanges) {
    struct Case {
        const char16_t* SQL;
        int64_t Affected;
        Rows After;  // id, a, b of t
    };
    // The expected rows for the cases whose condition takes nothing. Column c is left out because
    // the result is read without it.
    const Rows before{{"1", "10", "x"}, {"2", "20", "y"}, {"3", "NULL", "x"}, {"4", "20", "NULL"}};
    // MAX(a) is 20 before the fourth change, so the rows get 21 to 24; with changed rows read
    // back, row 2 would see 21 and become 23. With 10 and 30 in w, > ANY takes the rows with 20,
    // as 20 > 10, and < ALL over the remaining 30 takes 10, 20 and 20. Row 3 with its NULL
    // satisfies neither.
    const std::vector<Case> cases{
        {u"UPDATE t SET b = (SELECT MAX(d) FROM u WHERE u.t_id = t.id)", 4,
         {{"1", "10", "q"}, {"2", "20", "NULL"}, {"3", "NULL", "r"}, {"4", "20", "NULL"}}},
        {u"UPDATE t x SET a = (SELECT COUNT(*) FROM u WHERE u.t_id = x.id) WHERE x.id < 4", 3,
         {{"1", "2", "x"}, {"2", "0", "y"}, {"3", "1", "x"}, {"4", "20", "NULL"}}},
        {u"UPDATE t SET a = (SELECT MAX(x) FROM w) WHERE a IS NULL", 1,
         {{"1", "10", "x"}, {"2", "20", "y"}, {"3", "30", "x"}, {"4", "20", "NULL"}}},
        // The sub-query reads the table being changed: its answer is the one before the change.
        {u"UPDATE t SET a = (SELECT MAX(a) FROM t) + id", 4,
         {{"1", "21", "x"}, {"2", "22", "y"}, {"3", "23", "x"}, {"4", "24", "NULL"}}},
        {u"UPDATE t SET c = 0 WHERE b IN (SELECT d FROM u)", 0, before},
        {u"UPDATE t SET b = 'in' WHERE a IN (SELECT x FROM w)", 1,
         {{"1", "10", "in"}, {"2", "20", "y"}, {"3", "NULL", "x"}, {"4", "20", "NULL"}}},
        // NOT IN over a result holding a NULL qualifies no row.
        {u"UPDATE t SET b = 'n' WHERE a NOT IN (SELECT t_id FROM u)", 0, before},
        {u"UPDATE t SET b = 'e' WHERE EXISTS (SELECT * FROM u WHERE u.t_id = t.id)", 2,
         {{"1", "10", "e"}, {"2", "20", "y"}, {"3", "NULL", "e"}, {"4", "20", "NULL"}}},
        {u"UPDATE t SET a = 0 WHERE a > ANY (SELECT x FROM w)", 2,
         {{"1", "10", "x"}, {"2", "0", "y"}, {"3", "NULL", "x"}, {"4", "0", "NULL"}}},
        {u"UPDATE t SET a = -1 WHERE id = (SELECT MIN(t_id) FROM u WHERE d > 'p')", 1,
         {{"1", "-1", "x"}, {"2", "20", "y"}, {"3", "NULL", "x"}, {"4", "20", "NULL"}}},
        {u"DELETE FROM t WHERE id IN (SELECT t_id FROM u)", 2, {{"2", "20", "y"}, {"4", "20", "NULL"}}},
        {u"DELETE FROM t WHERE NOT EXISTS (SELECT * FROM u WHERE u.t_id = t.id)", 2,
         {{"1", "10", "x"}, {"3", "NULL", "x"}}},
        {u"DELETE FROM t WHERE a = (SELECT MAX(a) FROM t)", 2, {{"1", "10", "x"}, {"3", "NULL", "x"}}},
        {u"DELETE FROM t WHERE a < ALL (SELECT x FROM w WHERE x > 10)", 3, {{"3", "NULL", "x"}}},
        {u"DELETE FROM t WHERE id IN (SELECT t_id FROM u WHERE d = 'zz')", 0, before},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.SQL));
        // Starts at -1, a count no statement gives, so a statement that throws also fails the
        // comparison below.
        int64_t affected = -1;
        // Catches an unexpected error as a failure of this case, and the remaining cases still
        // run.
        EXPECT_NO_THROW(affected = Exec(c.SQL));
        EXPECT_EQ(affected, c.Affected);
        EXPECT_EQ(Run(u"SELECT id, a, b FROM t ORDER BY id"), c.After);
        // The expected values are worked out from the fixture, so each case gets a fresh copy.
        UseCopy();
    }
    // u is read, never changed.
    EXPECT_EQ(Table(u"u").size(), 5u);
}

// A statement whose sub-query fails, or that fails after its sub-query ran, leaves
// every row as it was; inside the caller's transaction the rows changed stay until
// it ends.
TEST_F(DataChanges, FailuresWithSubQueriesChangeNothing) {
    // The first entry is used again below and has to fail at the second row: the sub-query gives
    // 20, so row 1 becomes -10 and row 2 divides by zero. In the last entry t gives the ids 11 and
    // 13, then the row from w brings 11 again and is refused as a duplicate.
    const std::vector<const char16_t*> failing{
        u"UPDATE t SET a = 100 / (a - (SELECT MAX(a) FROM t WHERE id = 2))",
        u"UPDATE t SET a = 100 / (a - 20) WHERE id IN (SELECT t_id FROM u) OR a = 20",
        u"DELETE FROM t WHERE id IN (SELECT id FROM t WHERE 100 / (a - 20) < 0)",
        u"UPDATE t SET a = (SELECT nosuch FROM u)",
        u"DELETE FROM t WHERE id IN (SELECT t_id FROM nosuch)",
        u"INSERT INTO t SELECT id + 10, a, b, c FROM t WHERE EXISTS (SELECT * FROM u WHERE u.t_id = t.id) "
        u"UNION ALL SELECT 11, 0, 'k', 0.0 FROM w WHERE x = 10",
    };
    for (const char16_t* sql : failing) {
        SCOPED_TRACE(platform::WideToUtf8(sql));
        EXPECT_FALSE(ExecError(sql).empty());
        EXPECT_EQ(T(), FixtureT);
        // The transaction a statement opened for itself must be closed when it fails, or the
        // caller would be left inside one it did not start.
        EXPECT_FALSE(database->InTransaction());
    }
    CheckTableIntact();
    database->StartTransaction();
    EXPECT_FALSE(ExecError(failing[0]).empty());
    // Row 1 was written before row 2 failed, and inside the caller's transaction it keeps the -10
    // until the Rollback.
    EXPECT_EQ(Run(u"SELECT a FROM t WHERE id = 1"), (Rows{{"-10"}}));
    database->Rollback();
    EXPECT_EQ(T(), FixtureT);
}

// Retained statements holding sub-queries run again, each time with fresh answers.
TEST_F(DataChanges, RetainedStatementsWithSubQueries) {
    // Each Open runs the four statements in turn. In the first, e gets MAX(a) + 1 = 11 from rows 1
    // and 3, row 3 gets the count 1, and w loses its smallest value. The final SELECT then reads
    // the new a of row 3.
    TQRDQuery& query = NewQuery(
        u"INSERT INTO e SELECT MAX(a) + 1, 'n' FROM t WHERE id IN (SELECT t_id FROM u); "
        u"UPDATE t SET a = (SELECT COUNT(*) FROM e) WHERE id IN (SELECT t_id FROM u WHERE d = 'r'); "
        u"DELETE FROM w WHERE x = (SELECT MIN(x) FROM w); "
        u"SELECT a FROM t WHERE id = :p");
    // w starts with 10 and 30. The first run takes 10 and the second 30; in the third MIN over the
    // empty table is NULL, which equals nothing, so the delete finds no row and raises no error.
    const std::vector<Rows> wAfter{{{"30"}}, {}, {}};
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        query.ParamByName(u"p")->SetAsInteger(3);
        query.Open();
        // Row 3 holds the number of rows in e, which grows by one per run. An answer kept from the
        // first run would stay at 1.
        EXPECT_EQ(ReadRows(query), (Rows{{std::to_string(run)}}));
        query.Close();
        EXPECT_EQ(Table(u"w"), wAfter[static_cast<size_t>(run - 1)]);
    }
    // MAX(a) over rows 1 and 3 stays 10 (row 3's a is the count, at most 3).
    EXPECT_EQ(Table(u"e"), (Rows{{"11", "n"}, {"11", "n"}, {"11", "n"}}));
}

// ---- DELETE ---------------------------------------------------------------------------

TEST_F(DataChanges, DeleteRows) {
    // Affected is -1 where an error is expected, and Error then holds its whole text. IdsOfT is
    // checked in both cases.
    struct Case {
        const char16_t* SQL;
        int64_t Affected;
        std::string Error;
        Rows IdsOfT;
    };
    const Rows all{{"1"}, {"2"}, {"3"}, {"4"}};
    // In the second case each side of the OR brings its own row: row 2 has the NULL in c and row 1
    // the 10 in a. The refused cases expect all four ids, so a LIMIT after the condition must not
    // delete first and complain afterwards.
    const std::vector<Case> cases{
        {u"DELETE FROM t WHERE b = 'x'", 2, "", {{"2"}, {"4"}}},
        {u"DELETE FROM t WHERE c IS NULL OR a = 10", 2, "", {{"3"}, {"4"}}},
        {u"DELETE FROM t", 4, "", {}},
        {u"DELETE FROM t WHERE a = 20 LIMIT 1", -1, Native("Unexpected token 'LIMIT' found at line 1, column 28", 12616),
         all},
        {u"DELETE FROM t, u WHERE u.t_id = t.id", -1,
         Native("Error in SQL DELETE statement. Read-only dataset returned, TableName = t", 12618), all},
        {u"DELETE t WHERE a = 1", -1, Native("Token 'FROM' expected, but 't' found at line 1, column 8", 30184), all},
        {u"DELETE", -1, Native("Unexpected end of SQL command found at line 1, column 1", 30224), all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.SQL));
        if (c.Affected >= 0) {
            EXPECT_EQ(Exec(c.SQL), c.Affected);
        } else {
            EXPECT_EQ(ExecError(c.SQL), c.Error);
        }
        EXPECT_EQ(Run(u"SELECT id FROM t ORDER BY id"), c.IdsOfT);
        UseCopy();
    }
    // IS NULL takes the one row of u without a t_id, which a comparison with = could not find.
    EXPECT_EQ(Exec(u"DELETE FROM u WHERE t_id IS NULL"), 1);
}

TEST_F(DataChanges, DeleteWithRecordEventsRunsRowByRow) {
    int calls = 0;
    // The handler leaves its bool argument as it is and just counts, so both deletes go ahead.
    database->BeforeDeleteRecord = [&](TQRDDataSet*, const std::u16string&, const TQRDArrayOfTQRDVariant&, bool&) {
        ++calls;
    };
    EXPECT_EQ(Exec(u"DELETE FROM t WHERE a = 20"), 2);
    EXPECT_EQ(calls, 2);
    // The handler refers to the local counter and must not stay on the database beyond this test.
    database->BeforeDeleteRecord = nullptr;
    EXPECT_EQ(Run(u"SELECT id FROM t ORDER BY id"), (Rows{{"1"}, {"3"}}));
}

TEST_F(DataChanges, DeleteRefusedByAForeignKeyKeepsTheRow) {
    // The row with t_id 9 has no matching row in t, so it is removed before the key that would
    // demand one is added.
    EXPECT_EQ(Exec(u"DELETE FROM u WHERE t_id = 9"), 1);
    {
        // The queries used so far must let go of u before its structure is changed.
        queries.clear();
        TQRDTable table(nullptr);
        table.SetDatabaseName("qdb");
        table.SetTableName(u"u");
        TQRDForeignKeyDef key;
        key.Name = u"FK_U_T";
        key.Columns = u"t_id";
        key.ReferencedTableName = u"t";
        // The engine's default action refuses a delete that leaves referencing rows.
        key.DeleteAction = fkaDefault;
        // Checked for itself: if the key were not stored, the delete below would simply succeed
        // and the failure would point to the wrong place.
        EXPECT_NO_THROW(table.AddForeignKey(key));
    }
    // Row 1 is named by two rows of u, so deleting it would leave both without their target.
    EXPECT_FALSE(ExecError(u"DELETE FROM t WHERE id = 1").empty());
    EXPECT_EQ(T(), FixtureT);
}

// ---- Views ----------------------------------------------------------------------------

TEST_F(DataChanges, ChangesThroughViews) {
    // Views are made through the session behind the component, which is there only while the
    // database is open; hence the ASSERT before it is used.
    TQRDBaseSession* session = database->Handle();
    ASSERT_NE(session, nullptr);
    session->CreateView(u"v1", u"SELECT * FROM t WHERE a = 20", nullptr, false, u"");
    // The view shows rows 2 and 4. The update changes just these, and rows 1 and 3 keep 0.5 and
    // 1.5.
    EXPECT_EQ(Exec(u"UPDATE v1 SET c = 0"), 2);
    EXPECT_EQ(Run(u"SELECT id, c FROM t ORDER BY id"), (Rows{{"1", "0.5"}, {"2", "0"}, {"3", "1.5"}, {"4", "0"}}));
    // Row 7 has a = 20, so the view shows it and the delete below counts three rows: 2, 4 and 7.
    EXPECT_EQ(Exec(u"INSERT INTO v1 VALUES (7, 20, 'n', 1.0)"), 1);
    EXPECT_EQ(Exec(u"DELETE FROM v1"), 3);
    EXPECT_EQ(Run(u"SELECT id FROM t ORDER BY id"), (Rows{{"1"}, {"3"}}));
    // A view with its check option refuses a row it would not show.
    session->CreateView(u"v3", u"SELECT * FROM t WHERE b = 'x'", nullptr, true, u"");
    // The row has b = 'n', which the condition b = 'x' leaves out. The update below is refused for
    // the same reason, as it would move existing rows out of the view.
    EXPECT_FALSE(ExecError(u"INSERT INTO v3 VALUES (8, 5, 'n', 1.0)").empty());
    EXPECT_FALSE(ExecError(u"UPDATE v3 SET b = 'n'").empty());
    // The value 5 in a does not matter here; the check looks at the view's condition on b alone,
    // and this row meets it.
    EXPECT_EQ(Exec(u"INSERT INTO v3 VALUES (9, 5, 'x', 1.0)"), 1);
    EXPECT_EQ(Run(u"SELECT id, b FROM t ORDER BY id"), (Rows{{"1", "x"}, {"3", "x"}, {"9", "x"}}));
}

// A view whose result is materialised (DISTINCT) reads in FROM like a table, and its
// cursor is read-only: none of the three statements changes anything through it.
TEST_F(DataChanges, MaterialisedViewsAreReadOnly) {
    TQRDBaseSession* session = database->Handle();
    ASSERT_NE(session, nullptr);
    session->CreateView(u"v2", u"SELECT DISTINCT id, b FROM t", nullptr, false, u"");
    // Reading through the view works, so the refusals below come from writing and not from a
    // broken definition.
    EXPECT_EQ(Run(u"SELECT * FROM v2").size(), 4u);
    EXPECT_EQ(ExecError(u"UPDATE v2 SET b = 'z'"),
              Native("Error in SQL UPDATE statement. Read-only dataset returned, TableName = v2", 12431));
    EXPECT_EQ(ExecError(u"DELETE FROM v2"),
              Native("Error in SQL DELETE statement. Read-only dataset returned, TableName = v2", 12618));
    EXPECT_FALSE(ExecError(u"INSERT INTO v2 VALUES (9, 'z')").empty());
    // Looks at the table under the view, where a change that slipped through would be found.
    EXPECT_EQ(T(), FixtureT);
}

// A view over a join reads both tables; opened again it gives the join's rows, and it
// cannot be changed.
TEST_F(DataChanges, ViewsOverJoins) {
    TQRDBaseSession* session = database->Handle();
    ASSERT_NE(session, nullptr);
    session->CreateView(u"vj", u"SELECT t.id, u.d FROM t INNER JOIN u ON t.id = u.t_id", nullptr, false, u"");
    // Row 1 of t matches two rows of u and row 3 matches one. Rows 2 and 4 have no match and are
    // left out by the inner join.
    EXPECT_EQ(Table(u"vj"), (Rows{{"1", "p"}, {"1", "q"}, {"3", "r"}}));
    // The second reading of the view adds a condition on a column that comes from t while
    // selecting one that comes from u.
    EXPECT_EQ(Run(u"SELECT d FROM vj WHERE id = 3"), (Rows{{"r"}}));
    EXPECT_FALSE(ExecError(u"DELETE FROM vj").empty());
    // Both tables under the join are checked, since a delete could have reached either.
    EXPECT_EQ(T(), FixtureT);
    EXPECT_EQ(Table(u"u").size(), 5u);
}

// A damaged table refuses the statements; another table of the file goes on working.
TEST_F(DataChanges, DamagedTablesLoseNothing) {
    int32_t page = -1;
    {
        queries.clear();
        TQRDTable table(nullptr);
        table.SetDatabaseName("qdb");
        table.SetTableName(u"t");
        table.Open();
        table.First();
        // The page of the first record is noted while the table is open, as a record's position
        // can be asked for only from there.
        page = table.GetCurrentRecordID().PageNo;
        table.Close();
    }
    // The file has to be closed before a page is overwritten from outside; the database opened
    // afterwards then reads the damaged page and not a copy it still had in memory.
    database->Close();
    const std::string path = Folder / "copy.qrd";
    components_test::OverwritePage(path, page);
    OpenDatabase(path);
    // Both statements have to read the damaged page to find their rows, so they must fail rather
    // than work on what is left.
    EXPECT_FALSE(ExecError(u"UPDATE t SET a = a + 1").empty());
    EXPECT_FALSE(ExecError(u"DELETE FROM t WHERE a = 20").empty());
    // Changes and deletes in u succeed in the same file after two failed statements, so these left
    // nothing locked or half done.
    EXPECT_EQ(Exec(u"UPDATE u SET d = 'k' WHERE id = 1"), 1);
    EXPECT_EQ(Exec(u"DELETE FROM u WHERE id = 5"), 1);
    EXPECT_EQ(Run(u"SELECT id, d FROM u ORDER BY id"), (Rows{{"1", "k"}, {"2", "q"}, {"3", "r"}, {"4", "s"}}));
}

// ---- A failing statement changes nothing ---------------------------------------------------

TEST_F(DataChanges, InsertFromQueryWithARejectedRowAddsNone) {
    // The first SELECT gives ids 11 to 14. The second gives one row, as x = 10 occurs once in w,
    // and its id 11 clashes with the first: record 5 is the one refused.
    const std::u16string sql =
        u"INSERT INTO t SELECT id + 10, a, b, c FROM t UNION ALL SELECT 11, 0, 'k', 0.0 FROM w WHERE x = 10";
    const std::string error = ExecError(sql);
    EXPECT_NE(error.find("Error - INSERT from SELECT failed, table name = t, error log: Error copying table. Record #5"),
              std::string::npos)
        << error;
    EXPECT_EQ(T(), FixtureT);
    // The four good rows had been written before the fifth failed, so their index entries have to
    // be gone as well.
    CheckTableIntact();
    // Inside the caller's transaction the good rows stay until it ends.
    database->StartTransaction();
    EXPECT_FALSE(ExecError(sql).empty());
    // Four rows of the fixture and the four good ones. The failed statement leaves them to the
    // caller, whose Rollback below removes them.
    EXPECT_EQ(T().size(), 8u);
    database->Rollback();
    EXPECT_EQ(T(), FixtureT);
    CheckTableIntact();
}

TEST_F(DataChanges, RecordEventsInsideTheStatementsTransaction) {
    // A handler that raises at the second row: nothing deleted.
    int calls = 0;
    database->BeforeDeleteRecord = [&](TQRDDataSet*, const std::u16string&, const TQRDArrayOfTQRDVariant&, bool&) {
        // The rows with a = 20 are 2 and 4, so the handler raises after row 2 has been dealt with
        // and before row 4 is deleted.
        if (++calls == 2) throw EQRDException(1, u"stop");
    };
    const std::string stopped = ExecError(u"DELETE FROM t WHERE a = 20");
    // The handler's own message has to come through in the error the caller gets.
    EXPECT_NE(stopped.find("stop"), std::string::npos) << stopped;
    // Taken off before the table is checked and the next part starts, so it cannot raise again.
    database->BeforeDeleteRecord = nullptr;
    EXPECT_EQ(T(), FixtureT);
    CheckTableIntact();

    // A handler that starts a transaction of its own: the engine refuses it.
    database->BeforeUpdateRecord = [&](TQRDDataSet*, const std::u16string&, const TQRDArrayOfTQRDVariant&,
                                       const TQRDArrayOfTQRDVariant&, bool&) { database->StartTransaction(); };
    // The statement already runs in a transaction of its own, so the handler's StartTransaction is
    // a second one. Its error ends the statement, and no row is changed.
    EXPECT_EQ(ErrorOf([&] { Exec(u"UPDATE t SET a = 0"); }).first, 10814);
    EXPECT_EQ(T(), FixtureT);

    // A handler that commits at the second row: the rows committed stay, and the
    // statement ends without a second commit.
    calls = 0;
    database->BeforeUpdateRecord = [&](TQRDDataSet*, const std::u16string&, const TQRDArrayOfTQRDVariant&,
                                       const TQRDArrayOfTQRDVariant&, bool&) {
        // Ends the statement's transaction from within, halfway through the rows.
        if (++calls == 2) database->Commit(false);
    };
    // Four affected rows show that the statement carries on after the commit and changes the
    // remaining rows too.
    EXPECT_EQ(Exec(u"UPDATE t SET a = 0"), 4);
    database->BeforeUpdateRecord = nullptr;
    // The transaction the handler ended must neither be ended again, which would raise an error,
    // nor be replaced by one left open.
    EXPECT_FALSE(database->InTransaction());
    EXPECT_EQ(Run(u"SELECT a FROM t"), (Rows{{"0"}, {"0"}, {"0"}, {"0"}}));
    CheckTableIntact();
}

TEST_F(DataChanges, AnotherConnectionSeesTheInsertOnlyWhenItEnds) {
    std::vector<std::vector<Cell>> rows;
    // A thousand rows leave room to look at the table from outside while the insert is well under
    // way.
    for (int id = 1; id <= 1000; ++id) rows.push_back({id});
    queries.clear();
    CreateFixtureTable(*database, u"src", {{u"id", aftInteger}}, u"", rows);
    CreateFixtureTable(*database, u"dst", {{u"id", aftInteger}}, u"", {});
    // A second component on the same file, which sees what is committed and not what the first has
    // pending.
    auto other = components_test::DiskDatabase("other", database->DatabaseFileNameAnsi());
    other->Open();
    // Opens the table anew for each count, so the number comes from the file's present state and
    // not from an earlier open.
    const auto countOther = [&] {
        TQRDTable table(nullptr);
        table.SetDatabaseName("other");
        table.SetTableName(u"dst");
        table.Open();
        const int64_t count = table.RecordCount();
        table.Close();
        return count;
    };
    int inserts = 0;
    int64_t seen = -1;
    database->BeforeInsertRecord = [&](TQRDDataSet*, const std::u16string&, const TQRDArrayOfTQRDVariant&, bool&) {
        // Called before the 500th row goes in, so 499 rows are already inserted and not yet
        // committed.
        if (++inserts == 500) seen = countOther();
    };
    EXPECT_EQ(Exec(u"INSERT INTO dst SELECT id FROM src"), 1000);
    database->BeforeInsertRecord = nullptr;
    // 0 means that none of the 499 rows could be seen. A -1 would mean that the handler did not
    // get as far as counting.
    EXPECT_EQ(seen, 0);
    // The same count after the statement's end finds all the rows, so the 0 above was not a fault
    // of the counting.
    EXPECT_EQ(countOther(), 1000);
    other->Close();
}

TEST_F(DataChanges, InMemoryTablesChangeRowByRowWithoutATransaction) {
    queries.clear();
    {
        TQRDTable table(nullptr);
        // No database name is set: the table lives in memory and is named in SQL with the word
        // MEMORY.
        table.SetInMemory(true);
        table.SetTableName(u"mt");
        table.AdvFieldDefs()->Add(u"id", aftInteger, 0, false);
        table.AdvFieldDefs()->Add(u"a", aftInteger, 0, false);
        table.CreateTable();
    }
    EXPECT_EQ(Exec(u"INSERT INTO MEMORY mt SELECT id, a FROM t"), 4);
    // Fails at row 2 with a division by zero, after row 1 has been set to -10. On the disk table
    // the same statement took that change back.
    EXPECT_FALSE(ExecError(u"UPDATE MEMORY mt SET a = 100 / (a - 20)").empty());
    // The change stays, as there is no transaction to undo it.
    EXPECT_EQ(Run(u"SELECT id, a FROM MEMORY mt WHERE id = 1"), (Rows{{"1", "-10"}}));
    EXPECT_EQ(Exec(u"DELETE FROM MEMORY mt"), 4);
    // The queries have used the table, so they are let go before it is deleted.
    queries.clear();
    TQRDTable table(nullptr);
    table.SetInMemory(true);
    table.SetTableName(u"mt");
    // An in-memory table does not go away with the test's private file, so it is deleted here;
    // otherwise a later CreateTable of the same name would find it.
    table.DeleteTable(false);
}

}  // namespace
}  // namespace qrd::query_test
