// The engine's answers checked row for row against SQLite on one generated data set.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/common/QueryChangeSequences.h"
#include "tests/common/QueryRowGenerator.h"
#include "tests/qrd/query/QueryDataSet.h"
#include "tests/qrd/query/QueryFixture.h"
#include "tests/qrd/query/QueryStatements.h"

namespace qrd::query_test {
namespace {

constexpr uint64_t DataSeed = 20260101;

std::string NumberText(double Value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, Value);
    return std::string(buffer, result.ptr);
}

// The rows of a statement as SQLite answers them, in the same canonical form.
Rows SQLiteRows(sqlite3* Db, const std::string& SQL) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(Db, SQL.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(Db) + " in " + SQL);
    Rows rows;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        Row row;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            switch (sqlite3_column_type(statement, i)) {
                case SQLITE_NULL: row.push_back("NULL"); break;
                case SQLITE_INTEGER: row.push_back(std::to_string(sqlite3_column_int64(statement, i))); break;
                case SQLITE_FLOAT: row.push_back(NumberText(sqlite3_column_double(statement, i))); break;
                default: row.push_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, i))); break;
            }
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    return rows;
}

std::string Show(const Rows& R) {
    std::string text;
    for (size_t i = 0; i < R.size() && i < 20; ++i) {
        text += "  (";
        for (size_t j = 0; j < R[i].size(); ++j) text += (j > 0 ? ", " : "") + R[i][j];
        text += ")\n";
    }
    if (R.size() > 20) text += "  ... " + std::to_string(R.size()) + " rows\n";
    return text;
}

class Differential : public QueryFixture {
protected:
    static void SetUpTestSuite() {
        QueryFixture::SetUpTestSuite();
        const auto tables = query_rows::MakeQueryDataSet(DataSeed);
        auto engine = components_test::DiskDatabase("dataset", DataPath());
        engine->CreateDatabase();
        engine->Open();
        query_data::FillEngine(*engine, tables);
        engine->Close();
        sqlite3* db = nullptr;
        sqlite3_open(SQLitePath().c_str(), &db);
        query_data::PrepareSQLite(db);
        query_data::FillSQLite(db, tables);
        sqlite3_close(db);
    }
    static std::string DataPath() { return FixturePath() + ".data.qrd"; }
    static std::string SQLitePath() { return FixturePath() + ".data.sqlite"; }

    void SetUp() override {
        OpenDatabase(DataPath());
        sqlite3_open(SQLitePath().c_str(), &key);
        query_data::PrepareSQLite(key);
    }
    void TearDown() override {
        QueryFixture::TearDown();
        sqlite3_close(key);
    }

    // Runs one statement on both sides; a mismatch shows both answers.
    void Check(const query_statements::Statement& S) {
        const std::string ours = platform::WideToUtf8(S.Ours);
        SCOPED_TRACE(ours);
        Rows mine;
        try {
            mine = Run(S.Ours);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the engine raised: " << ErrorText(S.Ours);
            return;
        }
        const Rows expected = SQLiteRows(key, S.SQLite != nullptr ? S.SQLite : ours);
        if (S.Ordered) {
            EXPECT_EQ(mine, expected) << "ours:\n" << Show(mine) << "SQLite:\n" << Show(expected);
        } else {
            EXPECT_EQ(Sorted(mine), Sorted(expected)) << "ours:\n" << Show(Sorted(mine)) << "SQLite:\n"
                                                      << Show(Sorted(expected));
        }
    }

    sqlite3* key = nullptr;
};

TEST_F(Differential, HandWrittenStatements) {
    for (const query_statements::Statement& statement : query_statements::HandWritten()) Check(statement);
}

TEST_F(Differential, SubQueries) {
    for (const query_statements::Statement& statement : query_statements::SubQueries()) Check(statement);
}

// Seeded statements: a random condition over emp, projected and ordered by the key.
TEST_F(Differential, GeneratedConditions) {
    // Negations of conditions over columns with NULLs are left out: they are a known
    // difference (see below).
    static const char* predicates[] = {
        "dept_id = %d", "salary <> %d", "bonus > %d", "bonus <= %d", "salary >= %d", "salary < %d",
        "bonus IS NULL", "title IS NOT NULL", "dept_id IN (%d, 3, 17)", "salary BETWEEN %d AND 6000",
        "name LIKE 'a%%'", "title = 'Dev'", "title > 'D'", "NOT (salary > %d)", "id < %d"};
    for (uint64_t seed : {1u, 2u, 3u}) {
        query_rows::Random random(seed);
        for (int n = 0; n < 40; ++n) {
            std::string condition;
            // One connective per statement: AND and OR mixed are a known difference.
            const char* connective = random.Chance(50) ? " AND " : " OR ";
            const int parts = static_cast<int>(random.Uniform(1, 3));
            for (int p = 0; p < parts; ++p) {
                char text[96];
                std::snprintf(text, sizeof text, predicates[random.Uniform(0, 14)],
                              static_cast<int>(random.Uniform(0, 40) * (p == 0 ? 50 : 10)));
                if (p > 0) condition += connective;
                condition += std::string("(") + text + ")";
            }
            const std::string sql = "SELECT id, dept_id, bonus FROM emp WHERE " + condition + " ORDER BY id";
            const std::u16string ours = platform::Utf8ToWide(sql);
            Check({ours.c_str(), nullptr, true});
        }
    }
}

// Where the two engines answer differently on purpose; each row pins both answers.
TEST_F(Differential, KnownDifferences) {
    struct Difference {
        const char16_t* Ours;
        Rows OurRows;  // empty with an error text: the engine raises
        std::string OurError;
        const char* SQLite;
        Rows SQLiteRows;
    };
    const std::vector<Difference> differences{
        // SUM over only NULLs is 0 here and NULL in SQLite.
        {u"SELECT SUM(bonus) FROM emp WHERE bonus IS NULL", {{"0"}}, "", "SELECT SUM(bonus) FROM emp WHERE bonus IS NULL",
         {{"NULL"}}},
        // NULL + x is x here.
        {u"SELECT MAX(bonus + 1) FROM emp WHERE bonus IS NULL", {{"1"}}, "",
         "SELECT MAX(bonus + 1) FROM emp WHERE bonus IS NULL", {{"NULL"}}},
        // A UNION of 3 and 2 columns yields 2 columns here and is an error in SQLite.
        {u"SELECT id, v, id FROM one UNION SELECT id, v FROM one", {{"1", "one"}}, "", nullptr, {}},
        // An ON condition without a column equality raises here.
        {u"SELECT o.id FROM one o JOIN dept d ON d.id > o.id", {}, Native("Empty field list, item count = 0", 10333),
         "SELECT COUNT(*) FROM one o JOIN dept d ON d.id > o.id", {{"39"}}},
        // A negated condition over a NULL is true here (the expressions evaluate NOT, <>,
        // NOT IN, NOT LIKE and NOT BETWEEN two-valued) and unknown in SQLite.
        // (621 employees have no bonus.)
        {u"SELECT COUNT(*) FROM emp WHERE bonus <> 100", {{"1973"}}, "", "SELECT COUNT(*) FROM emp WHERE bonus <> 100",
         {{"1352"}}},
        {u"SELECT COUNT(*) FROM emp WHERE NOT (bonus > 100)", {{"914"}}, "",
         "SELECT COUNT(*) FROM emp WHERE NOT (bonus > 100)", {{"293"}}},
        {u"SELECT COUNT(*) FROM emp WHERE bonus NOT IN (1, 2)", {{"2000"}}, "",
         "SELECT COUNT(*) FROM emp WHERE bonus NOT IN (1, 2)", {{"1379"}}},
        {u"SELECT COUNT(*) FROM emp WHERE title NOT LIKE '%e%' AND title IS NULL", {{"614"}}, "",
         "SELECT COUNT(*) FROM emp WHERE title NOT LIKE '%e%' AND title IS NULL", {{"0"}}},
        // ESCAPE with a quoted character is refused by the expression parser.
        {u"SELECT id FROM emp WHERE name LIKE '%!_%' ESCAPE '!'", {},
         Native("Expression expected, but '!' found at line 1, column 50", 12520), nullptr, {}},
        // AND and OR bind alike here, left to right; AND binds tighter in SQLite.
        {u"SELECT COUNT(*) FROM emp WHERE id < 10 OR id < 20 AND id > 15", {{"4"}}, "",
         "SELECT COUNT(*) FROM emp WHERE id < 10 OR id < 20 AND id > 15", {{"13"}}},
        // AVG over integers divides as integers here.
        {u"SELECT AVG(id) FROM dups WHERE id < 3", {{"1"}}, "", "SELECT AVG(id) FROM dups WHERE id < 3", {{"1.5"}}},
        // INTERSECT ALL exists here only.
        {u"SELECT k FROM dups INTERSECT ALL SELECT id FROM one", {}, "", nullptr, {}},
    };
    for (const Difference& d : differences) {
        SCOPED_TRACE(platform::WideToUtf8(d.Ours));
        if (!d.OurError.empty()) {
            EXPECT_EQ(ErrorText(d.Ours), d.OurError);
        } else if (!d.OurRows.empty()) {
            EXPECT_EQ(Run(d.Ours), d.OurRows);
        } else {
            EXPECT_NO_THROW(Run(d.Ours));
        }
        if (d.SQLite != nullptr) {
            EXPECT_EQ(SQLiteRows(key, d.SQLite), d.SQLiteRows);
        }
    }
}

// Seeded sequences of INSERT, UPDATE and DELETE applied to copies of both databases:
// the rows affected after each statement, a failing statement on both sides leaving
// its table as it was, and every changed table at the end.
TEST_F(Differential, DataChangeSequences) {
    for (uint64_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        queries.clear();
        database->Close();
        const std::string ourPath = Folder / ("changes" + std::to_string(seed) + ".qrd");
        const std::string keyPath = Folder / ("changes" + std::to_string(seed) + ".sqlite");
        std::filesystem::copy_file(DataPath(), ourPath, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(SQLitePath(), keyPath, std::filesystem::copy_options::overwrite_existing);
        OpenDatabase(ourPath);
        sqlite3* answer = nullptr;
        sqlite3_open(keyPath.c_str(), &answer);
        query_data::PrepareSQLite(answer);
        const auto tableRows = [&](const std::string& Table, bool Ours) {
            const std::string sql = "SELECT * FROM " + Table + " ORDER BY id";
            return Ours ? Run(platform::Utf8ToWide(sql)) : SQLiteRows(answer, sql);
        };
        int failures = 0;
        int64_t changed = 0;
        for (const query_changes::ChangeStatement& statement : query_changes::MakeChangeSequence(seed)) {
            SCOPED_TRACE(statement.Ours);
            int64_t ours = -1;
            std::string ourError;
            try {
                TQRDQuery& query = NewQuery(platform::Utf8ToWide(statement.Ours));
                query.ExecSQL();
                ours = query.RowsAffected();
            } catch (const std::exception& e) {
                ourError = ErrorText(platform::Utf8ToWide(statement.Ours));
            }
            char* error = nullptr;
            const bool keyRan = sqlite3_exec(answer, statement.Key().c_str(), nullptr, nullptr, &error) == SQLITE_OK;
            const std::string keyError = error != nullptr ? error : "";
            sqlite3_free(error);
            if (keyRan) {
                EXPECT_EQ(ours, sqlite3_changes(answer)) << "the engine raised: " << ourError;
                changed += sqlite3_changes(answer);
            } else {
                ++failures;
                EXPECT_EQ(ours, -1) << "SQLite refused it: " << keyError;
                // Both refused it: both hold what they held before.
                const std::string table = statement.Ours.substr(0, 6) == "UPDATE"
                                              ? statement.Ours.substr(7, statement.Ours.find(' ', 7) - 7)
                                              : statement.Ours.substr(12, statement.Ours.find(' ', 12) - 12);
                EXPECT_EQ(tableRows(table, true), tableRows(table, false)) << table;
            }
            queries.clear();
        }
        // Some statements of each sequence fail, and the others change many rows.
        EXPECT_GT(failures, 0);
        EXPECT_GT(changed, 1000);
        for (const std::string& table : query_changes::ChangedTables()) {
            const Rows mine = tableRows(table, true);
            const Rows expected = tableRows(table, false);
            EXPECT_EQ(mine, expected) << table << ": ours " << mine.size() << " rows, SQLite " << expected.size();
        }
        sqlite3_close(answer);
        queries.clear();
        database->Close();
        OpenDatabase(DataPath());
    }
}

}  // namespace
}  // namespace qrd::query_test
