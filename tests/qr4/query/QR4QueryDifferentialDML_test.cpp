// The data-changing statements checked against SQLite on the differential test's data set:
// a table of hand-written statements and a seeded sequence of INSERT, UPDATE and DELETE
// statements (conditions holding IN and EXISTS sub-queries), applied to both databases.
// After each statement the rows affected agree (or both statements fail, a key violation,
// and leave their tables as they were); at the end every changed table agrees. Where the
// dialects differ in meaning, SQLite's text is written to this dialect's meaning.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/text/Unicode.h"
#include "qr4/components/QR4Query.h"
#include "qr4/query/QR4SQLProcessor.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qr4/components/ComponentsFixture.h"
#include "tests/qr4/query/QueryDataSet.h"
#include "tests/qr4/query/QueryStatements.h"

namespace qr4::query_test {
namespace {

using Answer = std::vector<std::vector<std::string>>;

std::string Number(double Value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", Value == 0 ? 0.0 : Value);
    return text;
}

using query_statements::Change;

// Both databases made afresh from the shared data set, for one test.
class DifferentialChangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Folder.Valid());
        QR4QueryStartup();
        const std::string file = Folder / "diff.qr4";
        components_test::MakeDatabase(file);
        Db = components_test::NewDatabase("DIFFDML", file);
        Db->Open();
        const std::vector<query_rows::Table> tables = query_rows::MakeTables();
        WriteQR4Tables("DIFFDML", tables);
        Lite = std::make_unique<SQLiteDataSet>(Folder / "diff.sqlite", tables);
    }
    void TearDown() override {
        Lite.reset();
        Db->Close();
        Db.reset();
        QR4QueryShutdown();
    }

    // Runs the change on both sides: the rows affected, or -1 when the side refused it.
    std::pair<int64_t, int64_t> Apply(const Change& C) {
        int64_t ours = -1, theirs = -1;
        try {
            TQR4Query query(nullptr);
            query.SetDatabaseName("DIFFDML");
            query.SetSQLText(C.Ours);
            query.ExecSQL();
            ours = query.RowsAffected();
        } catch (const platform::Exception&) {
        }
        char* error = nullptr;
        const std::string& sql = C.SQLite.empty() ? C.Ours : C.SQLite;
        if (sqlite3_exec(Lite->Db(), sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK)
            theirs = sqlite3_changes(Lite->Db());
        sqlite3_free(error);
        return {ours, theirs};
    }
    Answer Ours(const std::string& Sql) {
        TQR4Query query(nullptr);
        query.SetDatabaseName("DIFFDML");
        query.SetSQLText(Sql);
        query.Open();
        Answer rows;
        for (query.First(); !query.Eof(); query.Next()) {
            std::vector<std::string> row;
            for (int i = 0; i < query.Fields().Count(); ++i) {
                platform::TField* field = query.Fields()[i];
                if (field->IsNull())
                    row.push_back("NULL");
                else if (field->DataType() == platform::ftString || field->DataType() == platform::ftWideString)
                    row.push_back(platform::WideToUtf8(field->AsString()));
                else
                    row.push_back(Number(field->AsFloat()));
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }
    Answer Theirs(const std::string& Sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(Lite->Db(), Sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string(sqlite3_errmsg(Lite->Db())) + " in " + Sql);
        Answer rows;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                switch (sqlite3_column_type(statement, i)) {
                    case SQLITE_NULL: row.push_back("NULL"); break;
                    case SQLITE_TEXT: row.push_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, i))); break;
                    default: row.push_back(Number(sqlite3_column_double(statement, i))); break;
                }
            }
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(statement);
        return rows;
    }
    // Every changed table, ordered by its key.
    void CompareTables() {
        for (const char* sql : {"SELECT * FROM emp ORDER BY id", "SELECT * FROM proj ORDER BY id",
                                "SELECT id, dname, budget FROM dept ORDER BY id"}) {
            SCOPED_TRACE(sql);
            EXPECT_EQ(Ours(sql), Theirs(sql));
        }
    }
    void RunSequence(uint64_t Seed);
    void Check(const Change& C) {
        SCOPED_TRACE(C.Ours);
        const auto [ours, theirs] = Apply(C);
        EXPECT_EQ(ours, theirs);
        if (ours >= 0) ++Done;
        if (ours > 0) ++Changed;
        // A refused statement leaves its table as it was on both sides.
        if (ours < 0 || theirs < 0) {
            EXPECT_EQ(Ours("SELECT COUNT(*), SUM(id), SUM(dept_id) FROM emp"),
                      Theirs("SELECT COUNT(*), SUM(id), SUM(dept_id) FROM emp"));
        }
    }

    platform_test::TempFolder Folder;
    std::unique_ptr<TQR4Database> Db;
    std::unique_ptr<SQLiteDataSet> Lite;
    // Statements that ran, and those that changed at least one row.
    int Done = 0;
    int Changed = 0;
};

TEST_F(DifferentialChangeTest, HandWrittenChanges) {
    const Change changes[] = {
        {"INSERT INTO emp VALUES (5001, 'new', 3, 1500.5, 20, 'Dev')", ""},
        {"INSERT INTO emp (id, name) VALUES (5002, 'only name')", ""},
        {"INSERT INTO emp VALUES (1, 'dup', 3, 1500.5, 20, 'Dev')", ""},
        {"UPDATE emp SET bonus = 5 WHERE dept_id = 7", ""},
        {"UPDATE emp SET salary = salary + 10 WHERE dept_id IN (SELECT id FROM dept WHERE budget > 20000)",
         "UPDATE emp SET salary = COALESCE(salary, 0) + 10 WHERE dept_id IN (SELECT id FROM dept WHERE budget > 20000)"},
        {"UPDATE emp SET title = 'Boss', bonus = 0 WHERE salary >= 9000 AND bonus < 100", ""},
        {"UPDATE emp SET dept_id = NULL WHERE EXISTS (SELECT * FROM none)", ""},
        {"UPDATE emp SET bonus = bonus + 1 WHERE bonus <> 100", "UPDATE emp SET bonus = COALESCE(bonus, 0) + 1 WHERE (bonus <> 100 OR bonus IS NULL)"},
        {"UPDATE emp SET id = 2 WHERE id = 3", ""},
        {"UPDATE emp SET id = id + 10000 WHERE id < 50", ""},
        {"DELETE FROM proj WHERE emp_id IN (SELECT id FROM emp WHERE dept_id = 4)", ""},
        {"DELETE FROM emp WHERE dept_id > 40 OR bonus = 0", ""},
        {"DELETE FROM emp WHERE EXISTS (SELECT * FROM one) AND salary < 1500", ""},
        {"INSERT INTO proj SELECT id + 100000 AS id, id AS emp_id, bonus AS hours FROM emp WHERE dept_id = 9", ""},
        {"INSERT INTO proj SELECT id AS id, id AS emp_id, bonus AS hours FROM emp WHERE dept_id = 10", ""},
        {"INSERT INTO proj (id, emp_id) SELECT id + 200000, dept_id FROM emp WHERE title = 'Dev'",
         "INSERT INTO proj (id, emp_id) SELECT id + 200000, dept_id FROM emp WHERE title = 'Dev'"},
        {"DELETE FROM proj", ""},
    };
    for (const Change& c : changes) Check(c);
    // Two key violations (an INSERT and INSERT ... SELECT) and an UPDATE onto a taken key.
    EXPECT_EQ(Done, static_cast<int>(std::size(changes)) - 3);
    CompareTables();
}

// A seeded sequence of 200 changes; a few violate emp's key on purpose.
void DifferentialChangeTest::RunSequence(uint64_t Seed) {
    for (const Change& c : query_statements::ChangeSequence(Seed)) Check(c);
    CompareTables();
    // Most statements change rows; some fail on both sides.
    EXPECT_LT(Done, 200);
    EXPECT_GT(Changed, 120);
}

TEST_F(DifferentialChangeTest, GeneratedChangesSeed1) { RunSequence(1); }
TEST_F(DifferentialChangeTest, GeneratedChangesSeed2) { RunSequence(2); }
TEST_F(DifferentialChangeTest, GeneratedChangesSeed3) { RunSequence(3); }

}  // namespace
}  // namespace qr4::query_test
