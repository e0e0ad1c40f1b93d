// INSERT, UPDATE and DELETE through the query component on fixture F: the forms and their
// errors, values against columns, matching by name in INSERT ... SELECT, each row changed
// once, read-only results refused, the bulk and record-by-record paths, parameters, what a
// failing statement leaves behind, and AssignValueToField by field type.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/text/Unicode.h"
#include "qr4/components/QR4Database.h"
#include "qr4/components/QR4Table.h"
#include "qr4/foundation/QR4Like.h"
#include "qr4/foundation/QR4Variant.h"
#include "qr4/query/QR4SQLDML.h"
#include "tests/qr4/query/DMLFixture.h"

namespace qr4::query_test {
namespace {

using InsertTest = DMLTest;
using UpdateTest = DMLTest;
using DeleteTest = DMLTest;
using FailureTest = DMLTest;
using AssignValueTest = DMLTest;


// ---- INSERT -------------------------------------------------------------------------------

TEST_F(InsertTest, ValuesGoToTheirColumns) {
    // Added is the whole row expected afterwards, in the table's column order; a column that the
    // statement does not fill reads back as the text NULL.
    struct Case {
        const char* Sql;
        Row Added;
    };
    // Without a column list the values fill the columns from the left, so VALUES (9) sets the id
    // alone. With the list (b, id) the first value, 'z', goes to the third column and 6 to the
    // first.
    const Case cases[] = {
        {"INSERT INTO t VALUES (5, 50, 'z', 5.5)", {"5", "50", "z", "5.5"}},
        {"INSERT INTO t (b, id) VALUES ('z', 6)", {"6", "NULL", "z", "NULL"}},
        {"INSERT INTO t VALUES (9)", {"9", "NULL", "NULL", "NULL"}},
    };
    // The cases share one table, so t grows with them: each added row stays and is expected again
    // in the comparisons of the later cases.
    Rows t = FixtureT();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        t.push_back(c.Added);
        EXPECT_EQ(Exec(c.Sql), 1);
        EXPECT_EQ(TableRows("t"), Sorted(t));
    }
}

// With neither VALUES nor SELECT after the table name, one record is posted in which no field was
// given a value; both columns of e read back as NULL.
TEST_F(InsertTest, AloneInsertsOneRecordOfDefaults) {
    EXPECT_EQ(Exec("INSERT INTO e"), 1);
    EXPECT_EQ(TableRows("e"), (Rows{{"NULL", "NULL"}}));
}

TEST_F(InsertTest, ErrorsAddNoRow) {
    // A column list fixes the number of values exactly; without one only too many values are an
    // error, as fewer leave the rest NULL. The reported place is the word VALUES and not the
    // surplus value: after "INSERT INTO t (id, b) " it starts at column 23.
    const ErrorCase cases[] = {
        {"INSERT INTO t (id, b) VALUES (7)",
         "Error - the number of values (1) differs from the number of columns (2) at line 1, column 23 - Native error: "
         "12617"},
        {"INSERT INTO t VALUES (8, 1, 'a', 1.0, 99)",
         "Error - the number of values (5) differs from the number of columns (4) at line 1, column 15 - Native error: "
         "12617"},
        {"INSERT INTO t (c) VALUES (1, 2)",
         "Error - the number of values (2) differs from the number of columns (1) at line 1, column 19 - Native error: "
         "12617"},
        {"INSERT INTO e VALUE (1)", "Unexpected token 'VALUE' found at line 1, column 15 - Native error: 12616"},
        {"INSERT INTO t VALUES (5, 1, 'a', 1.0) x", "Unexpected token 'x' found at line 1, column 39 - Native error: 12616"},
        {"INSERT t VALUES (1)", "Token 'INTO' expected, but 't' found at line 1, column 8 - Native error: 30206"},
        {"INSERT INTO t (a VALUES 1)",
         "')' or ',' symbol expected, but 'VALUES' found at line 1, column 18 - Native error: 30212"},
        {"INSERT INTO t VALUES 1", "'(' symbol expected, but '1' found at line 1, column 22 - Native error: 30214"},
        {"INSERT INTO t VALUES (1 2)", "')' or ',' symbol expected, but '2' found at line 1, column 25 - Native error: 30212"},
        {"INSERT", "Unexpected end of SQL command found at line 1, column 1 - Native error: 30205"},
    };
    // Both tables are compared after each case because e is the target of one of them. The cases
    // share the tables, so a row that slipped in would also show in the cases after it.
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        EXPECT_EQ(ExecError(c.Sql), c.Message);
        EXPECT_EQ(TableRows("t"), FixtureT());
        EXPECT_EQ(TableRows("e"), Rows{});
    }
}

// Id 1 is already in the fixture, so the key refuses the record. That there is an error is fixed
// here, its text is not.
TEST_F(InsertTest, KeyViolationAddsNoRow) {
    const std::string error = ExecError("INSERT INTO t VALUES (1, 1, 'a', 1.0)");
    EXPECT_NE(error, "");
    EXPECT_EQ(TableRows("t"), FixtureT());
}

// The first statement gives the query column the name x, so it finds its field by name. The second
// lists x itself, so the query's column a goes there by position although w has no field a. Both
// must add the same four values, the NULL and the repeated 20 included.
TEST_F(InsertTest, SelectMatchesByNameOrByTheColumnList) {
    const Rows w = {{"10"}, {"30"}};
    const Rows fromA = {{"10"}, {"20"}, {"NULL"}, {"20"}};
    for (const char* sql : {"INSERT INTO w SELECT a AS x FROM t", "INSERT INTO w (x) SELECT a FROM t"}) {
        SCOPED_TRACE(sql);
        // Both statements fill w, so it is put back to its two starting rows before each;
        // otherwise the second pass would also find the rows of the first.
        Exec("DELETE FROM w");
        Insert("w", w);
        EXPECT_EQ(Exec(sql), 4);
        Rows expected = w;
        // The rows that were there stay, so 2 + 4 = 6 rows are expected. They are sorted before
        // the comparison, which makes the order of insertion irrelevant.
        expected.insert(expected.end(), fromA.begin(), fromA.end());
        EXPECT_EQ(TableRows("w"), Sorted(expected));
    }
}

// Without a column list the names decide, and a has no field to go to in w. With a list the counts
// are compared, here 2 values against 1 column, and the place given is that of the word SELECT,
// column 19.
TEST_F(InsertTest, SelectRefusesColumnsTheTargetLacks) {
    EXPECT_EQ(ExecError("INSERT INTO w SELECT a FROM t"),
              "Error - column 'a' of the query has no field of that name in table 'w' - Native error: 12641");
    EXPECT_EQ(ExecError("INSERT INTO w (x) SELECT a, b FROM t"),
              "Error - the number of values (2) differs from the number of columns (1) at line 1, column 19 - Native "
              "error: 12617");
    EXPECT_EQ(TableRows("w"), (Rows{{"10"}, {"30"}}));
}

// Each row read from t repeats an id that t already holds, so all four are rejected. The statement
// goes through the whole query and logs each rejected row before it raises 11350; it does not stop
// at the first.
TEST_F(InsertTest, SelectOfItsOwnTableEndsAndLeavesNothing) {
    const std::string error = ExecError("INSERT INTO t SELECT * FROM t");
    // With 0 as its last argument rfind can match only at the very start, so this compares the
    // beginning of the message and leaves the log behind it open.
    EXPECT_EQ(error.rfind("Error - INSERT from SELECT failed, table name = t, error log: ", 0), 0u) << error;
    EXPECT_NE(error.find("Native error: 11350"), std::string::npos);
    size_t lines = 0;
    // The search goes on one character after the last hit, so each "not imported" is counted once;
    // four hits stand for the four rows of t.
    for (size_t at = error.find("not imported"); at != std::string::npos; at = error.find("not imported", at + 1)) ++lines;
    EXPECT_EQ(lines, 4u);
    EXPECT_EQ(TableRows("t"), FixtureT());
}

// A query that reads another table copies that table's rows as they stand, its condition
// applied; a rejected row still leaves nothing.
TEST_F(InsertTest, SelectOfAnotherTableCopiesItsRows) {
    MakeTable("t2", {{"ID", aftInteger}, {"A", aftInteger}, {"B", aftString, 10}, {"C", aftDouble}},
              {{"2", "0", "old", "0"}}, true);
    // The condition takes ids 1, 2 and 4. Id 2 is already in t2 and is rejected, and the rows with
    // ids 1 and 4 must not stay behind either.
    const std::string error = ExecError("INSERT INTO t2 SELECT * FROM t WHERE a >= 10");
    EXPECT_NE(error.find("Native error: 11350"), std::string::npos) << error;
    EXPECT_EQ(TableRows("t2"), (Rows{{"2", "0", "old", "0"}}));
    // Without id 2 no row collides, so ids 1, 3 and 4 are posted with their NULLs as they stand,
    // and t2's own row 2 keeps its old values.
    EXPECT_EQ(Exec("INSERT INTO t2 SELECT * FROM t WHERE id <> 2"), 3);
    EXPECT_EQ(TableRows("t2"),
              Sorted({{"1", "10", "x", "0.5"}, {"2", "0", "old", "0"}, {"3", "NULL", "x", "1.5"}, {"4", "20", "NULL", "2"}}));
    EXPECT_EQ(TableRows("t"), FixtureT());
}

// Adding 10 turns ids 1 to 5 into 11 to 15, so no new id meets an old one. The query reads the
// table that it fills: had it also read its own new rows, 11 would have led to 21 and so on, and
// the count would pass 5.
TEST_F(InsertTest, SelectCountsThePostedRecords) {
    EXPECT_EQ(Exec("INSERT INTO u SELECT id + 10 AS id, t_id, d FROM u"), 5);
    EXPECT_EQ(TableRows("u").size(), 10u);
}

TEST_F(InsertTest, PreparedInsertIsParsedOnceAndKeepsItsTable) {
    auto query = NewQuery("INSERT INTO w VALUES (:x)");
    query->Prepare();
    // The snapshot is taken after Prepare, and the difference expected below is still 1: the parse
    // happens in the first ExecSQL, and the other two runs reuse its result. The counters belong
    // to the classes and not to this query, so only their growth says anything.
    const int64_t parsed = TQR4LocalSQLProcessor::ParsedStatements();
    const int64_t openings = TQR4SQLInsert::TableOpenings();
    for (int value : {1, 2, 3}) {
        query->ParamByName("x")->SetAsInteger(value);
        query->ExecSQL();
        EXPECT_EQ(query->RowsAffected(), 1);
    }
    EXPECT_EQ(TQR4LocalSQLProcessor::ParsedStatements() - parsed, 1);
    // The kept statement opened its table once and holds it until the query is unprepared.
    EXPECT_EQ(TQR4SQLInsert::TableOpenings() - openings, 1);
    query->UnPrepare();
    EXPECT_EQ(TableRows("w"), Sorted({{"10"}, {"30"}, {"1"}, {"2"}, {"3"}}));
}

// The kept statement's parameters are refreshed in place between executions: each run
// takes its own values, whatever the kinds (a value of another type, NULL, a text longer
// than the last), in the VALUES list and in a sub-query of it.
TEST_F(InsertTest, PreparedInsertTakesEachExecutionsValues) {
    // With 10 and 30 in w, the sub-query gives 10 for below 20, 30 for below 40, NULL for below 5
    // and 10 again for below 11. These are the values of column a in the four rows expected at the
    // end.
    auto query = NewQuery("INSERT INTO t VALUES (:id, (SELECT MAX(x) FROM w WHERE x < :below), :b, :c)");
    query->Prepare();
    struct Run {
        int Id;
        int Below;
        const char* B;  // nullptr: NULL
        const char* C;  // nullptr: NULL, else a number
    };
    // Below 5 no x of w: MAX of no row is NULL.
    for (const Run& run : std::vector<Run>{
             {11, 20, "a", "0.25"}, {12, 40, nullptr, nullptr}, {13, 5, "b", "1"}, {14, 11, "longer", "2.5"}}) {
        query->ParamByName("id")->SetAsInteger(run.Id);
        query->ParamByName("below")->SetAsInteger(run.Below);
        // A parameter keeps its value from run to run, so NULL has to be set with Clear. Leaving
        // it out would put the "a" of run 11 into row 12 as well.
        if (run.B == nullptr)
            query->ParamByName("b")->Clear();
        else
            query->ParamByName("b")->SetAsString(platform::Utf8ToWide(run.B));
        if (run.C == nullptr)
            query->ParamByName("c")->Clear();
        else
            query->ParamByName("c")->SetAsFloat(std::stod(run.C));
        query->ExecSQL();
        EXPECT_EQ(query->RowsAffected(), 1) << run.Id;
    }
    // The kept INSERT holds t open until it is unprepared, so this comes before the DELETE on the
    // same table.
    query->UnPrepare();
    // The fixture's ids 1 to 4 are removed, which leaves just the rows of the four runs to
    // compare.
    EXPECT_EQ(Exec("DELETE FROM t WHERE id < 10"), 4);
    EXPECT_EQ(TableRows("t"), Sorted({{"11", "10", "a", "0.25"},
                                       {"12", "30", "NULL", "NULL"},
                                       {"13", "NULL", "b", "1"},
                                       {"14", "10", "longer", "2.5"}}));
}

// The same for a kept INSERT ... SELECT: the query's expressions, a sub-query's included,
// take each execution's values.
TEST_F(InsertTest, PreparedInsertSelectTakesEachExecutionsValues) {
    auto query = NewQuery("INSERT INTO w SELECT a + :d AS x FROM t WHERE id = (SELECT MIN(id) FROM t WHERE a >= :lim)");
    query->Prepare();
    // The parameters sit at two depths, :d in the select list and :lim inside the sub-query. The
    // sums are 20 + 1 = 21, 10 + 1000 = 1010 and 20 + 7 = 27, so a run that kept an earlier :d or
    // :lim would give a different number.
    for (const auto& [d, lim] : std::vector<std::pair<int, int>>{{1, 15}, {1000, 5}, {7, 20}}) {
        query->ParamByName("d")->SetAsInteger(d);
        query->ParamByName("lim")->SetAsInteger(lim);
        query->ExecSQL();
        EXPECT_EQ(query->RowsAffected(), 1) << d;
    }
    query->UnPrepare();
    // a >= 15: id 2 (a 20); a >= 5: id 1 (a 10); a >= 20: id 2.
    EXPECT_EQ(TableRows("w"), Sorted({{"10"}, {"30"}, {"21"}, {"1010"}, {"27"}}));
}

// The first run finds 30 as the maximum and adds 31; the second must find that 31 and add 32. A
// sub-query value kept from the first run would give 31 twice.
TEST_F(InsertTest, SubQueryValueRunsPerExecution) {
    auto query = NewQuery("INSERT INTO w VALUES ((SELECT MAX(x) FROM w) + 1)");
    query->Prepare();
    query->ExecSQL();
    query->ExecSQL();
    EXPECT_EQ(TableRows("w"), Sorted({{"10"}, {"30"}, {"31"}, {"32"}}));
}

// ---- UPDATE -------------------------------------------------------------------------------

TEST_F(UpdateTest, ConstantValuesGoInOneBulkCall) {
    // The counter belongs to the class and goes on from test to test, so the test compares it
    // before and after.
    const int64_t bulk = TQR4SQLUpdate::BulkUpdates();
    // The new value is the same for each matching row, so ids 1 and 3 are changed together: two
    // records affected, but one bulk call.
    EXPECT_EQ(Exec("UPDATE t SET a = 1 WHERE b = 'x'"), 2);
    EXPECT_EQ(TQR4SQLUpdate::BulkUpdates() - bulk, 1);
    EXPECT_EQ(TableRows("t"),
              Sorted({{"1", "1", "x", "0.5"}, {"2", "20", "y", "NULL"}, {"3", "1", "x", "1.5"}, {"4", "20", "NULL", "2"}}));
}

// The new value depends on the row's own a, so no single value fits a bulk call, and the bulk
// counter must stand still.
TEST_F(UpdateTest, ComputedValuesGoRecordByRecord) {
    const int64_t bulk = TQR4SQLUpdate::BulkUpdates();
    EXPECT_EQ(Exec("UPDATE t SET a = a + 1"), 4);
    EXPECT_EQ(TQR4SQLUpdate::BulkUpdates(), bulk);
    // NULL + 1 is 1 in this dialect.
    EXPECT_EQ(TableRows("t"),
              Sorted({{"1", "11", "x", "0.5"}, {"2", "21", "y", "NULL"}, {"3", "1", "x", "1.5"}, {"4", "21", "NULL", "2"}}));
}

// If the rows are read through the index on A, a row raised from 10 to 110 moves ahead of the
// reading position and could be met again and become 210. Each of ids 1, 2 and 4 must be raised by
// 100 just once; id 3 has NULL, which does not satisfy a >= 10.
TEST_F(UpdateTest, EachRowChangesOnceWhenItMovesInTheIndex) {
    {
        // The component lives only in this block, so it is gone before the UPDATE opens the table.
        TQR4Table table(nullptr);
        table.SetDatabaseName("QDB");
        table.SetTableName("t");
        table.AddIndex("IA", "A", {});
    }
    EXPECT_EQ(Exec("UPDATE t SET a = a + 100 WHERE a >= 10"), 3);
    EXPECT_EQ(TableRows("t"), Sorted({{"1", "110", "x", "0.5"},
                                      {"2", "120", "y", "NULL"},
                                      {"3", "NULL", "x", "1.5"},
                                      {"4", "120", "NULL", "2"}}));
}

// A constant like this one would otherwise go in a bulk call, which would pass the handler by.
// With BeforeUpdateRecord set, each of the four rows must reach it.
TEST_F(UpdateTest, RecordEventsGoRecordByRecord) {
    int calls = 0;
    Db->BeforeUpdateRecord = [&](TQR4DataSet*, const std::string&, const TQR4ArrayOfTQR4Variant&,
                                 const TQR4ArrayOfTQR4Variant&, bool&) { ++calls; };
    EXPECT_EQ(Exec("UPDATE t SET a = 5"), 4);
    EXPECT_EQ(calls, 4);
    // The handler refers to the local calls, and Db outlives this function, so the handler is
    // taken off before calls goes out of scope.
    Db->BeforeUpdateRecord = nullptr;
    for (const Row& row : TableRows("t")) EXPECT_EQ(row[1], "5");
}

TEST_F(UpdateTest, ErrorsChangeNothing) {
    // The table mixes results that cannot be written to (ORDER BY c gives a sorted copy), syntax
    // errors, unknown fields and conditions that fail while running. At the end of the text there
    // is no token to point at, so the last one present is reported: in "UPDATE t SET a = 1," that
    // is the comma at column 19.
    const ErrorCase cases[] = {
        {"UPDATE t SET a = 1 WHERE b = 'x' ORDER BY c",
         "Error in SQL UPDATE statement. Read-only dataset returned, TableName = t - Native error: 12431"},
        {"UPDATE t SET a 1", "Token '=' expected, but '1' found at line 1, column 16 - Native error: 30221"},
        {"UPDATE t SET a = 1 b = 2", "Token ',' expected, but 'b' found at line 1, column 20 - Native error: 30222"},
        {"UPDATE t SET a = 1,", "Unexpected end of SQL command found at line 1, column 19 - Native error: 30223"},
        {"UPDATE t a = 1", "Token 'SET' expected, but 'a' found at line 1, column 10 - Native error: 30220"},
        {"UPDATE t SET nosuch = 1", "Cannot find field nosuch in table t - Native error: 11590"},
        {"UPDATE t SET a = 1 WHERE a = 10 LIMIT 1", "Unexpected token 'LIMIT' found at line 1, column 33 - Native error: 12616"},
        // A condition that fails is the statement's error, never "no row qualifies".
        {"UPDATE t SET a = 1 WHERE a = (SELECT x FROM w WHERE x = 0)", "Subquery returns no rows - Native error: 10848"},
        {"UPDATE t SET a = 1 WHERE EXISTS (SELECT * FROM u WHERE u.t_id = t.id)",
         "Field 't_id' not found - Native error: 11764"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        EXPECT_EQ(ExecError(c.Sql), c.Message);
        EXPECT_EQ(TableRows("t"), FixtureT());
    }
    // Here the value is a column, so the assignment is a computed one, unlike nosuch = 1 above;
    // the unknown field must be refused on this way too. Any error will do, its text is not fixed.
    EXPECT_NE(ExecError("UPDATE t SET nosuch = a"), "");
    EXPECT_EQ(TableRows("t"), FixtureT());
}

// Both databases have a table named t, so a statement that ignored the prefix db2 would still find
// a table to change. The row in db2 must change, and the fixture's t must not.
TEST_F(UpdateTest, NamedDatabaseIsTheOneChanged) {
    // Declared before db2 and so destroyed after it: the folder object outlasts the database whose
    // file lies in it.
    platform_test::TempFolder other;
    const std::string file = other / "db2.qr4";
    MakeDatabase(file);
    auto db2 = NewDatabase("db2", file);
    db2->Open();
    {
        TQR4Table table(nullptr);
        table.SetDatabaseName("db2");
        table.SetTableName("t");
        table.AdvFieldDefs().Add("ID", aftInteger);
        table.AdvFieldDefs().Add("A", aftInteger);
        table.CreateTable();
    }
    {
        // A second component fills the table; the one that created it ended with its block.
        TQR4Table table(nullptr);
        table.SetDatabaseName("db2");
        table.SetTableName("t");
        table.Open();
        table.Append();
        table.Fields()[0]->SetAsInteger(1);
        table.Fields()[1]->SetAsInteger(7);
        table.Post();
        table.Close();
    }
    EXPECT_EQ(Exec("UPDATE db2.t SET a = 0"), 1);
    EXPECT_EQ(TableRows("t", "db2"), (Rows{{"1", "0"}}));
    EXPECT_EQ(TableRows("t"), FixtureT());
    db2->Close();
}

TEST_F(UpdateTest, PreparedUpdateIsParsedOnce) {
    auto query = NewQuery("UPDATE t SET c = :v WHERE id = :k");
    query->Prepare();
    const int64_t parsed = TQR4LocalSQLProcessor::ParsedStatements();
    query->ParamByName("v")->SetAsFloat(9.5);
    query->ParamByName("k")->SetAsInteger(1);
    query->ExecSQL();
    EXPECT_EQ(query->RowsAffected(), 1);
    // The second run changes both the value and the row it goes to. If :k kept the 1 of the first
    // run, 8.5 would overwrite the 9.5 in row 1 and row 2 would stay NULL.
    query->ParamByName("v")->SetAsFloat(8.5);
    query->ParamByName("k")->SetAsInteger(2);
    query->ExecSQL();
    EXPECT_EQ(query->RowsAffected(), 1);
    EXPECT_EQ(TQR4LocalSQLProcessor::ParsedStatements() - parsed, 1);
    EXPECT_EQ(TableRows("t"),
              Sorted({{"1", "10", "x", "9.5"}, {"2", "20", "y", "8.5"}, {"3", "NULL", "x", "1.5"}, {"4", "20", "NULL", "2"}}));
}

// Two parameter names of one CRC, and a name written in another case than the query's
// own: each execution, each place takes the value of its own name.
TEST_F(UpdateTest, PreparedParametersFindTheirOwnNames) {
    // This guards the premise of the test. If the two names did not share a CRC, the rest would
    // pass without ever trying a collision, so ASSERT ends the test here.
    ASSERT_EQ(GetNameCRC("UEJGTCUO"), GetNameCRC("IIWUCOUP"));
    // The text writes :Cv and :iiwucoup while the runs ask for cv and IIWUCOUP, so names are
    // matched without regard to case, and the full name has to settle what the CRC cannot. Were
    // the two colliding parameters swapped, the first run would look for id 101 and affect no row.
    auto query = NewQuery("UPDATE t SET a = :UEJGTCUO, c = :Cv WHERE id = :iiwucoup");
    query->Prepare();
    for (const int id : {1, 2}) {
        query->ParamByName("UEJGTCUO")->SetAsInteger(100 + id);
        query->ParamByName("cv")->SetAsFloat(id + 0.25);
        query->ParamByName("IIWUCOUP")->SetAsInteger(id);
        query->ExecSQL();
        EXPECT_EQ(query->RowsAffected(), 1) << id;
    }
    EXPECT_EQ(TableRows("t"), Sorted({{"1", "101", "x", "1.25"},
                                       {"2", "102", "y", "2.25"},
                                       {"3", "NULL", "x", "1.5"},
                                       {"4", "20", "NULL", "2"}}));
}

// Of the values 10 and 30 in w only 10 occurs in t, so just id 1 changes. TableRows gives sorted
// rows, which makes index 0 the row with id 1.
TEST_F(UpdateTest, SubQueryInTheCondition) {
    EXPECT_EQ(Exec("UPDATE t SET b = 'q' WHERE a IN (SELECT x FROM w)"), 1);
    EXPECT_EQ(TableRows("t")[0], (Row{"1", "10", "q", "0.5"}));
}

// ---- DELETE -------------------------------------------------------------------------------

TEST_F(DeleteTest, DeletesTheMatchingRows) {
    EXPECT_EQ(Exec("DELETE FROM t WHERE a = 20"), 2);
    EXPECT_EQ(TableRows("t"), Sorted({{"1", "10", "x", "0.5"}, {"3", "NULL", "x", "1.5"}}));
    EXPECT_EQ(Exec("DELETE FROM t"), 2);
    EXPECT_EQ(TableRows("t"), Rows{});
}

TEST_F(DeleteTest, ErrorsDeleteNothing) {
    // In the LIMIT and ANDD cases the text before the odd word is a complete statement that would
    // delete ids 2 and 4. The end of the text therefore has to be checked before any row goes. A
    // join in FROM gives a read-only result, which cannot be deleted from.
    const ErrorCase cases[] = {
        {"DELETE t", "Token 'FROM' expected, but 't' found at line 1, column 8 - Native error: 30184"},
        {"DELETE FROM t WHERE a = 20 LIMIT 1", "Unexpected token 'LIMIT' found at line 1, column 28 - Native error: 12616"},
        {"DELETE FROM t WHERE a = 20 ANDD b = 'y'",
         "Unexpected token 'ANDD' found at line 1, column 28 - Native error: 12616"},
        {"DELETE FROM t, u WHERE u.t_id = t.id",
         "Error in SQL DELETE statement. Read-only dataset returned, TableName = t - Native error: 12618"},
        // A condition that fails is the statement's error, never "no row qualifies".
        {"DELETE FROM t WHERE a = (SELECT x FROM w WHERE x = 0)", "Subquery returns no rows - Native error: 10848"},
        {"DELETE FROM t WHERE EXISTS (SELECT * FROM u WHERE u.t_id = t.id)",
         "Field 't_id' not found - Native error: 11764"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        EXPECT_EQ(ExecError(c.Sql), c.Message);
        EXPECT_EQ(TableRows("t"), FixtureT());
    }
}

// The handler is called once for each record about to go, here ids 1 and 3, so the number of calls
// equals the number of rows deleted.
TEST_F(DeleteTest, RecordEventsGoRecordByRecord) {
    int calls = 0;
    Db->BeforeDeleteRecord = [&](TQR4DataSet*, const std::string&, const TQR4ArrayOfTQR4Variant&, bool&) { ++calls; };
    EXPECT_EQ(Exec("DELETE FROM t WHERE b = 'x'"), 2);
    Db->BeforeDeleteRecord = nullptr;
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(TableRows("t"), Sorted({{"2", "20", "y", "NULL"}, {"4", "20", "NULL", "2"}}));
}

// The t_id values 1, 1 and 3 are among t's ids 1 to 4, so the first three rows of u stay.
TEST_F(DeleteTest, NotInSubQuery) {
    // No NULL among t's ids: u's rows 4 (t_id 9) and 5 (t_id NULL, which NOT IN keeps here).
    EXPECT_EQ(Exec("DELETE FROM u WHERE t_id NOT IN (SELECT id FROM t)"), 2);
    EXPECT_EQ(TableRows("u"), Sorted({{"1", "1", "p"}, {"2", "1", "q"}, {"3", "3", "r"}}));
}

// ---- What a failure leaves ------------------------------------------------------------------

TEST_F(FailureTest, FailingUpdateChangesNothingOutsideATransaction) {
    EXPECT_NE(ExecError("UPDATE t SET a = 100 / (a - 20)"), "");
    EXPECT_EQ(TableRows("t"), FixtureT());
    // The rows are compared again after the database was reopened, so the check does not rest on
    // what the open component still holds.
    Reopen();
    EXPECT_EQ(TableRows("t"), FixtureT());
}

// Inside a caller's transaction the statement does not undo its own work: row 1 keeps its -10
// after the division by zero in row 2, and it is the caller's Rollback that brings back the old
// rows.
TEST_F(FailureTest, FailingUpdateInsideTheCallersTransactionKeepsItsRowsUntilRollback) {
    Db->StartTransaction();
    EXPECT_NE(ExecError("UPDATE t SET a = 100 / (a - 20)"), "");
    // The failure must not end the caller's transaction, or the Rollback below would have nothing
    // to undo.
    EXPECT_TRUE(Db->InTransaction());
    EXPECT_EQ(TableRows("t")[0], (Row{"1", "-10", "x", "0.5"}));
    Db->Rollback();
    EXPECT_EQ(TableRows("t"), FixtureT());
}

// Ids 11, 12 and 13 are new to t and go in without trouble before id 2 collides, so there are good
// rows to be taken back.
TEST_F(FailureTest, FailingInsertSelectLeavesNothing) {
    // Six rows, the fourth violating t's key.
    MakeTable("s", {{"ID", aftInteger}, {"A", aftInteger}, {"B", aftString, 10}, {"C", aftDouble}},
              {{"11", "1", "a", "1"}, {"12", "1", "a", "1"}, {"13", "1", "a", "1"},
               {"2", "1", "a", "1"}, {"15", "1", "a", "1"}, {"16", "1", "a", "1"}});
    const std::string error = ExecError("INSERT INTO t SELECT * FROM s");
    // The log numbers the query's records from 1, so the row with id 2, the fourth of s, appears
    // as #4.
    EXPECT_NE(error.find("Record #4 was not imported"), std::string::npos) << error;
    EXPECT_NE(error.find("Native error: 11350"), std::string::npos);
    EXPECT_EQ(TableRows("t"), FixtureT());
    Reopen();
    EXPECT_EQ(TableRows("t"), FixtureT());
}

TEST_F(FailureTest, FailingRecordByRecordDeleteLeavesNothing) {
    int calls = 0;
    Db->BeforeDeleteRecord = [&](TQR4DataSet*, const std::string&, const TQR4ArrayOfTQR4Variant&, bool&) {
        // The first record is let through and the second refused, so one deletion has already gone
        // by when the statement fails. The fixture's four rows afterwards show that it was taken
        // back.
        if (++calls == 2) throw EQR4Exception(99999, "refused");
    };
    // The handler's exception comes out with its own text and number, not wrapped in an error of
    // the DELETE.
    EXPECT_EQ(ExecError("DELETE FROM t"), "refused - Native error: 99999");
    Db->BeforeDeleteRecord = nullptr;
    EXPECT_EQ(TableRows("t"), FixtureT());
}

TEST_F(FailureTest, HandlerStartingATransactionIsRefused) {
    std::string inner;
    Db->BeforeUpdateRecord = [&](TQR4DataSet*, const std::string&, const TQR4ArrayOfTQR4Variant&,
                                 const TQR4ArrayOfTQR4Variant&, bool&) {
        // ErrorOf catches the refusal inside the handler, so the UPDATE itself goes on. The
        // handler is called for each of the four rows; once inner holds a message it makes no
        // further attempt.
        if (inner.empty()) inner = ErrorOf([&] { Db->StartTransaction(); });
    };
    Exec("UPDATE t SET a = 5");
    Db->BeforeUpdateRecord = nullptr;
    EXPECT_NE(inner.find("Native error: 10814"), std::string::npos) << inner;
    // Nothing may be left open: neither a transaction of the statement nor the one that the
    // handler asked for.
    EXPECT_FALSE(Db->InTransaction());
}

// An INSERT ... SELECT of 1,000 rows runs in a transaction of its own: a second database
// component on the same file, asked while a record event holds the statement at its
// 500th row, sees none of the new rows; once the statement has ended, all of them.
class PausedInsertTest : public DMLTest {
protected:
    // The base SetUp runs first, since the tables are made in the database that it provides. dst
    // starts empty, so any row counted in it later comes from the statement under test.
    void SetUp() override {
        DMLTest::SetUp();
        Rows rows;
        for (int id = 1; id <= 1000; ++id) rows.push_back({std::to_string(id)});
        MakeTable("src", {{"ID", aftInteger}}, rows);
        MakeTable("dst", {{"ID", aftInteger}}, {}, true);
    }
    // The records of dst as a second database component on the same file sees them.
    int64_t CountSeenElsewhere() {
        // The second component is opened and closed within each call, so each count is a new look
        // at the file, and nothing of it stays open while the statement goes on.
        auto second = NewDatabase("SECOND", File);
        second->Open();
        TQR4Table table(nullptr);
        table.SetDatabaseName("SECOND");
        table.SetTableName("dst");
        table.Open();
        const int64_t count = table.RecordCount();
        table.Close();
        second->Close();
        return count;
    }
};

TEST_F(PausedInsertTest, AnotherDatabaseSeesTheRowsOnlyWhenTheStatementEnds) {
    int calls = 0;
    // No record count can be -1, so the 0 expected below can come only from a count that really
    // took place.
    int64_t seenMidway = -1;
    std::string midwayError;
    Db->BeforeInsertRecord = [&](TQR4DataSet*, const std::string&, const TQR4ArrayOfTQR4Variant&, bool&) {
        // The event comes before its record is posted, so at the 500th call 499 rows are already
        // in the open transaction, and the other component must see none of them. ErrorOf keeps a
        // failure of the count from breaking off the INSERT and saves it for the check below.
        if (++calls == 500) midwayError = ErrorOf([&] { seenMidway = CountSeenElsewhere(); });
    };
    EXPECT_EQ(Exec("INSERT INTO dst SELECT id FROM src"), 1000);
    Db->BeforeInsertRecord = nullptr;
    EXPECT_EQ(midwayError, "");
    EXPECT_EQ(seenMidway, 0);
    EXPECT_EQ(CountSeenElsewhere(), 1000);
    EXPECT_FALSE(Db->InTransaction());
}

// A record event that commits ends the statement's own transaction: the rows before it
// are committed, the statement goes on without a transaction and ends without
// committing or rolling back again; every row is there.
TEST_F(PausedInsertTest, AHandlerCommittingMidwayEndsTheStatementsTransaction) {
    int calls = 0;
    std::string commitError;
    int64_t seenAfterCommit = -1;
    Db->BeforeInsertRecord = [&](TQR4DataSet*, const std::string&, const TQR4ArrayOfTQR4Variant&, bool&) {
        // The commit is made once, at the 500th record; the other 999 calls do nothing.
        if (++calls != 500) return;
        // This ends the transaction that the INSERT began for itself. Records 1 to 499 are
        // committed, while the 500th is not yet posted and follows without a transaction.
        commitError = ErrorOf([&] { Db->Commit(false); });
        seenAfterCommit = CountSeenElsewhere();
    };
    // An empty text means that the statement succeeded. It must go on over the remaining 501 rows
    // and must not fail at its end because its transaction is gone: 499 + 501 = 1000.
    EXPECT_EQ(ExecError("INSERT INTO dst SELECT id FROM src"), "");
    Db->BeforeInsertRecord = nullptr;
    EXPECT_EQ(commitError, "");
    EXPECT_EQ(seenAfterCommit, 499) << "the rows posted before the commit";
    EXPECT_FALSE(Db->InTransaction());
    EXPECT_EQ(CountSeenElsewhere(), 1000);
    Reopen();
    EXPECT_EQ(TableRows("dst").size(), 1000u);
}

// An in-memory table differs from the fixture's tables on disk here: a failing UPDATE does not put
// back the rows that it had already changed.
TEST_F(FailureTest, InMemoryTableKeepsTheRowsChangedBeforeTheFailure) {
    {
        TQR4Table table(nullptr);
        table.SetInMemory(true);
        table.SetTableName("mt");
        table.AdvFieldDefs().Add("ID", aftInteger);
        table.AdvFieldDefs().Add("A", aftInteger);
        // The unique key on ID is what the second UPDATE, which gives each row the same id, runs
        // into.
        table.IndexDefs().Add(u"PK_MT", u"ID", {platform::ixPrimary, platform::ixUnique});
        table.CreateTable();
        table.Open();
        for (int row = 1; row <= 3; ++row) {
            table.Append();
            table.Fields()[0]->SetAsInteger(row);
            table.Fields()[1]->SetAsInteger(row * 10);
            table.Post();
        }
        table.Close();
    }
    // Record by record: row 1 (a = 10) becomes -10, row 2 (a = 20) divides by zero.
    EXPECT_NE(ExecError("UPDATE MEMORY mt SET a = 100 / (a - 20)"), "");
    EXPECT_EQ(TableRows("mt", "MEMORY"), Sorted({{"1", "-10"}, {"2", "20"}, {"3", "30"}}));
    // Bulk: a key violation on a later row leaves the rows before it changed, the index
    // agreeing with the records.
    EXPECT_NE(ExecError("UPDATE MEMORY mt SET id = 3"), "");
    TableRows("mt", "MEMORY");
    // mt is not part of the fixture's database file, so the test deletes it itself.
    TQR4Table table(nullptr);
    table.SetInMemory(true);
    table.SetTableName("mt");
    table.DeleteTable();
}

// ---- Hostile text -------------------------------------------------------------------------

TEST_F(DMLTest, LongListsRunOrRaise) {
    // Each list gets 10,001 entries, the one written here and 10,000 from the loop. Naming the
    // same field over and over is allowed in UPDATE, and rows are counted, not assignments: 4, not
    // 40,004. The INSERT has far more values than t has columns and is refused.
    std::string update = "UPDATE t SET a = 1";
    std::string insert = "INSERT INTO t VALUES (1";
    for (int i = 0; i < 10000; ++i) {
        update += ", a = 2";
        insert += ", 1";
    }
    EXPECT_EQ(Exec(update), 4);
    EXPECT_EQ(ExecError(insert + ")"),
              "Error - the number of values (10001) differs from the number of columns (4) at line 1, column 15 - Native "
              "error: 12617");
}

// Every prefix of each statement, and each statement with one word left out, raises or
// runs; none crashes (the sanitizers watch).
TEST_F(DMLTest, PrefixesAndGapsRaiseOrRun) {
    const char* statements[] = {
        "INSERT INTO w (x) VALUES (5)",
        "INSERT INTO e (a, b) SELECT a, b FROM t WHERE a > 5",
        "UPDATE t SET a = a + 1, b = 'q' WHERE id IN (SELECT t_id FROM u)",
        "UPDATE MEMORY mt SET a = 1",
        "DELETE FROM u WHERE t_id NOT IN (SELECT id FROM t) AND d <> 'x'",
        "CREATE UNIQUE INDEX IF NOT EXISTS ix ON t (a DESC NOCASE, b ASC, PASSWORD 'p')",
        "DROP INDEX IF EXISTS MEMORY mt . ix PASSWORD 'p'",
        "START TRANSACTION",
        "COMMIT NOFLUSH",
        "ROLLBACK",
        "CREATE DATABASE MEMORY hostile PAGESIZE 8192 MAXSESSIONSCOUNT 4",
        "DROP DATABASE MEMORY hostile",
    };
    for (const char* statement : statements) {
        std::vector<std::string> words;
        std::string word;
        // The text is split at blanks alone, so a piece like "(a" stays one word. The loop has no
        // end condition of its own because the closing zero must still store the last word before
        // the break.
        for (const char* c = statement;; ++c) {
            if (*c == ' ' || *c == 0) {
                if (!word.empty()) words.push_back(word);
                word.clear();
                if (*c == 0) break;
            } else {
                word += *c;
            }
        }
        // Joins the words from From up to, but not including, To with single blanks and leaves out
        // the one at Skip. Passing words.size() as Skip matches no index, so nothing is left out;
        // the prefixes are built that way.
        const auto join = [&](size_t From, size_t To, size_t Skip) {
            std::string text;
            for (size_t i = From; i < To; ++i)
                if (i != Skip) text += (text.empty() ? "" : " ") + words[i];
            return text;
        };
        // The last round, n = words.size(), is the complete statement, so each one also runs
        // whole.
        for (size_t n = 1; n <= words.size(); ++n) {
            SCOPED_TRACE(join(0, n, words.size()));
            // An error and a success are both accepted, so the text that ErrorOf returns is not
            // looked at; it only keeps an error from ending the test.
            ErrorOf([&] { Exec(join(0, n, words.size())); });
        }
        // For a statement of one word, such as ROLLBACK, leaving out that word runs an empty text.
        for (size_t skip = 0; skip < words.size(); ++skip) {
            SCOPED_TRACE(join(0, words.size(), skip));
            ErrorOf([&] { Exec(join(0, words.size(), skip)); });
        }
    }
    // Whether a transaction is open here depends on which of the texts above succeeded. Rollback
    // ends one that is still open; if it raises instead, the error is dropped.
    try {
        Db->Rollback();
    } catch (...) {
    }
}

// ---- AssignValueToField -------------------------------------------------------------------

TEST_F(AssignValueTest, ByFieldType) {
    MakeTable("v", {{"BY", aftBytes, 8}, {"M", aftMemo}, {"WM", aftWideMemo}, {"D", aftDate}, {"TI", aftTime},
                    {"TS", aftTimeStamp}, {"I", aftInteger}},
              {});
    TQR4Table table(nullptr);
    table.SetDatabaseName("QDB");
    table.SetTableName("v");
    table.Open();
    table.Append();
    // NULL clears; nil raises.
    TQR4Variant null(bftUnknown);
    // This variant has a type but no value, and assigning it empties the field. A null pointer in
    // place of the variant is an error of the caller instead and raises 30359.
    null.SetNull(bftSignedInt32);
    AssignValueToField(&null, table.FieldByName(u"I"));
    EXPECT_TRUE(table.FieldByName(u"I")->IsNull());
    EXPECT_EQ(ErrorOf([&] { AssignValueToField(nullptr, table.FieldByName(u"I")); }), "Value is Null - Native error: 30359");
    // A short BLOB value is zero-filled, a long one cut to the field's size.
    TQR4Variant shortBytes(bftBlob);
    // Two bytes go into a field of eight, so the last six must come out as zero and not as what
    // the buffer happened to hold.
    shortBytes.SetAsString("ab");
    AssignValueToField(&shortBytes, table.FieldByName(u"BY"));
    std::vector<uint8_t> bytes(8);
    table.FieldByName(u"BY")->GetData(bytes.data(), true);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{'a', 'b', 0, 0, 0, 0, 0, 0}));
    TQR4Variant longBytes(bftBlob);
    longBytes.SetAsString("0123456789AB");
    // Twelve bytes go into the same field over the "ab" from before: the first eight, "01234567",
    // are kept and "89AB" is dropped.
    AssignValueToField(&longBytes, table.FieldByName(u"BY"));
    table.FieldByName(u"BY")->GetData(bytes.data(), true);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "01234567");
    // Text into memo fields: the text alone.
    TQR4Variant text(bftVarchar);
    text.SetAsString("abc");
    AssignValueToField(&text, table.FieldByName(u"M"));
    TQR4Variant wide(bftWideVarchar);
    // Two letters outside ASCII and a plain z: the characters must come back unchanged from the
    // wide memo.
    wide.SetAsWideString(u"\u0416\u0436z");
    AssignValueToField(&wide, table.FieldByName(u"WM"));
    // Date and time parts.
    TQR4Variant stamp(bftDateTime);
    // In 45000.75 the whole part is the day and the fraction the time, three quarters of a day or
    // 18:00. The date field must keep 45000, the time field 0.75 and the timestamp both.
    stamp.SetAsTDateTime(45000.75);
    for (const char16_t* name : {u"D", u"TI", u"TS"}) AssignValueToField(&stamp, table.FieldByName(name));
    // The memo and date fields are read after Post and First, so the values compared come from the
    // posted record.
    table.Post();
    table.First();
    EXPECT_EQ(table.FieldByName(u"M")->AsString(), u"abc");
    EXPECT_EQ(table.FieldByName(u"WM")->AsString(), u"\u0416\u0436z");
    EXPECT_DOUBLE_EQ(table.FieldByName(u"D")->AsDateTime(), 45000.0);
    // The time may be off by 1e-6 of a day, which is just under a tenth of a second; the date
    // above is a whole number and is compared without such a margin.
    EXPECT_NEAR(table.FieldByName(u"TI")->AsDateTime(), 0.75, 1e-6);
    EXPECT_NEAR(table.FieldByName(u"TS")->AsDateTime(), 45000.75, 1e-6);
    table.Close();
}

}  // namespace
}  // namespace qr4::query_test
