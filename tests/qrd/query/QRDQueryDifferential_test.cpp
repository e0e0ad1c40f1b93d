// The engine's answers checked row for row against SQLite on one generated data set.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/common/QueryChangeSequences.h"
#include "tests/common/QueryTestRows.h"
#include "tests/qrd/query/QueryDataSet.h"
#include "tests/qrd/query/QueryFixture.h"
#include "tests/qrd/query/QueryStatements.h"

namespace qrd::query_test {
namespace {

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
        const auto tables = query_rows::MakeTables();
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

// The hand-written table in four parts, so that the parts run side by side as shards.
class HandWritten : public Differential, public ::testing::WithParamInterface<int> {};

TEST_P(HandWritten, Statements) {
    const auto& rows = query_statements::HandWritten();
    for (size_t i = static_cast<size_t>(GetParam()); i < rows.size(); i += 4) Check(rows[i]);
}

INSTANTIATE_TEST_SUITE_P(Differential, HandWritten, ::testing::Values(0, 1, 2, 3));

TEST_F(Differential, SubQueries) {
    for (const query_statements::Statement& statement : query_statements::SubQueries()) Check(statement);
}

// Statements this engine once answered wrongly or refused: a column ordered by twice keeps
// its first direction, a cross join counted without its columns, an equality of two
// columns of one side of a join filters that side; a quoted sign is a text, not an
// operator; the smallest Int64 as a literal; t.* in a select list.
TEST_F(Differential, MendedAnswers) {
    const query_statements::Statement rows[] = {
        {u"SELECT TOP 5 id, dept_id FROM emp WHERE dept_id IS NOT NULL ORDER BY dept_id, dept_id DESC, id",
         "SELECT id, dept_id FROM emp WHERE dept_id IS NOT NULL ORDER BY dept_id, dept_id DESC, id LIMIT 5", true},
        {u"SELECT TOP 5 id, dept_id FROM emp WHERE dept_id IS NOT NULL ORDER BY 2 DESC, dept_id, id",
         "SELECT id, dept_id FROM emp WHERE dept_id IS NOT NULL ORDER BY 2 DESC, dept_id, id LIMIT 5", true},
        {u"SELECT COUNT(*) FROM dept, proj", nullptr, false},
        {u"SELECT COUNT(*) FROM dept d, proj p WHERE p.id < 10", nullptr, false},
        {u"SELECT e.id FROM emp e JOIN dept d ON d.id = e.dept_id WHERE e.id = e.dept_id", nullptr, false},
        {u"SELECT e.id, d.id FROM emp e, dept d WHERE e.dept_id = d.id AND e.id = e.dept_id", nullptr, false},
        {u"SELECT '-', '+', '!', '~', v || '!', v || '-', 'x' || '+' FROM one", nullptr, false},
        {u"SELECT id FROM emp WHERE name LIKE '%!_%' ESCAPE '!'", nullptr, false},
        {u"SELECT -9223372036854775808, - 9223372036854775808 + 1 FROM one", nullptr, false},
        {u"SELECT d.* FROM dept d WHERE d.id < 5", nullptr, false},
        {u"SELECT e.id, d.*, e.salary FROM emp e JOIN dept d ON d.id = e.dept_id WHERE e.id < 40", nullptr, false},
        {u"SELECT one.*, p.* FROM one, proj p WHERE p.id < 4", nullptr, false},
    };
    for (const query_statements::Statement& statement : rows) Check(statement);
}

// Memo texts deduplicate in DISTINCT and UNION, and a text joined with a wide text keeps
// its letters: a table of its own, in a copy of the data set and a temporary SQLite table.
TEST_F(Differential, MendedAnswersOverMemosAndWideTexts) {
    queries.clear();
    database->Close();
    const std::string path = Folder / "memo.qrd";
    std::filesystem::copy_file(DataPath(), path, std::filesystem::copy_options::overwrite_existing);
    OpenDatabase(path);
    const auto both = [this](const std::u16string& Sql, const std::string& SQLiteSql) {
        NewQuery(Sql).ExecSQL();
        ASSERT_EQ(sqlite3_exec(key, SQLiteSql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << SQLiteSql;
    };
    both(u"CREATE TABLE tag (id INTEGER, s VARCHAR(20), w WIDEVARCHAR(20), note MEMO)",
         "CREATE TEMP TABLE tag (id INTEGER, s TEXT, w TEXT, note TEXT)");
    for (int i = 0; i < 12; ++i) {
        const std::string n = std::to_string(i % 3);
        const std::string values = "(" + std::to_string(i) + ", 'comma,sep " + n + "', 'Москва " + n +
                                   "', 'note " + n + "')";
        both(platform::Utf8ToWide("INSERT INTO tag VALUES " + values), "INSERT INTO tag VALUES " + values);
    }
    both(u"INSERT INTO tag (id) VALUES (99)", "INSERT INTO tag (id) VALUES (99)");
    const query_statements::Statement rows[] = {
        {u"SELECT DISTINCT note FROM tag", nullptr, false},
        {u"SELECT COUNT(*) FROM (SELECT DISTINCT note FROM tag) x", nullptr, false},
        {u"SELECT note FROM tag UNION SELECT note FROM tag WHERE id < 5", nullptr, false},
        {u"SELECT DISTINCT w FROM tag", nullptr, false},
        {u"SELECT id, CONCAT(s, w) FROM tag WHERE id < 3", "SELECT id, s || w FROM tag WHERE id < 3", false},
        {u"SELECT id, s || ' ' || w FROM tag WHERE id < 3", nullptr, false},
    };
    for (const query_statements::Statement& statement : rows) Check(statement);
}

// Views over the data set, made in both engines from the same SELECT texts: statements of
// the hand-written table read them in place of their tables and answer as over the tables.
TEST_F(Differential, StatementsOverViews) {
    queries.clear();
    database->Close();
    sqlite3_close(key);
    const std::string engineCopy = Folder / "views.qrd";
    const std::string sqliteCopy = Folder / "views.sqlite";
    std::filesystem::copy_file(DataPath(), engineCopy);
    std::filesystem::copy_file(SQLitePath(), sqliteCopy);
    OpenDatabase(engineCopy);
    sqlite3_open(sqliteCopy.c_str(), &key);
    query_data::PrepareSQLite(key);
    const std::pair<const char*, const char*> views[] = {
        {"vemp", "SELECT * FROM emp"},
        {"vdept", "SELECT id, dname, budget FROM dept WHERE id > 0"},
        {"vproj", "SELECT * FROM proj"},
    };
    for (const auto& [name, select] : views) {
        const std::string create = std::string("CREATE VIEW ") + name + " AS " + select;
        TQRDQuery& query = NewQuery(platform::Utf8ToWide(create));
        query.ExecSQL();
        query_data::Exec(key, create);
    }
    // The table names after FROM and JOIN become the views' names.
    const auto overViews = [](std::string Text) {
        for (const char* table : {"emp", "dept", "proj"}) {
            for (const char* word : {"FROM ", "JOIN ", ", "}) {
                const std::string from = std::string(word) + table;
                for (size_t at = Text.find(from); at != std::string::npos; at = Text.find(from, at + 1)) {
                    const size_t end = at + from.size();
                    if (end < Text.size() && (std::isalnum(static_cast<unsigned char>(Text[end])) || Text[end] == '_'))
                        continue;
                    Text.insert(at + std::string(word).size(), "v");
                }
            }
        }
        return Text;
    };
    int checked = 0;
    for (const query_statements::Statement& statement : query_statements::HandWritten()) {
        const std::string ours = platform::WideToUtf8(statement.Ours);
        const std::string rewritten = overViews(ours);
        if (rewritten == ours) continue;
        const std::u16string oursText = platform::Utf8ToWide(rewritten);
        const std::string sqliteText = statement.SQLite != nullptr ? overViews(statement.SQLite) : rewritten;
        Check({oursText.c_str(), statement.SQLite != nullptr ? sqliteText.c_str() : nullptr, statement.Ordered});
        if (++checked == 30) break;
    }
    EXPECT_EQ(checked, 30);
}

// ---- Seeded statements ------------------------------------------------------------------
// Each statement is one of a few shapes (a filtered projection, DISTINCT, grouping, a join,
// a set operation, TOP) over a random condition on emp. Conditions are bracketed at every
// level, and negations and arithmetic stay off columns that hold NULLs, so that only the
// known differences below separate the engines.

struct Predicate {
    const char* Text;  // "$" is the column qualifier; "%d" takes Low .. High times Step
    int Low, High, Step;
};

const Predicate Predicates[] = {
    {"$dept_id = %d", 1, 45, 1},
    {"$dept_id IN (%d, 3, 17)", 1, 45, 1},
    {"$dept_id < %d", 1, 45, 1},
    {"$salary > %d", 4, 44, 250},
    {"$salary <= %d", 4, 44, 250},
    {"$salary BETWEEN %d AND 6000", 4, 24, 250},
    {"$bonus >= %d", 0, 49, 10},
    {"$bonus < %d", 0, 49, 10},
    {"$bonus IS NULL", 0, 0, 1},
    {"$bonus IS NOT NULL AND $bonus <> %d", 0, 49, 10},
    {"$title IS NOT NULL", 0, 0, 1},
    {"$title = 'Dev'", 0, 0, 1},
    {"$title > 'D'", 0, 0, 1},
    {"$title LIKE '%%e%%'", 0, 0, 1},
    {"$title IN ('Clerk', 'clerk', 'Lead_1')", 0, 0, 1},
    {"$name IS NULL", 0, 0, 1},
    {"$name LIKE 'a%%'", 0, 0, 1},
    {"$name LIKE '%%H%%'", 0, 0, 1},
    {"$name >= 'S'", 0, 0, 1},
    {"$id < %d", 0, 40, 50},
    {"NOT ($id > %d)", 0, 40, 50},
    {"$id BETWEEN %d AND 1500", 0, 30, 50},
    {"$id NOT IN (%d, 5, 6, 7)", 1, 20, 1},
};

class StatementGenerator {
public:
    explicit StatementGenerator(uint64_t Seed) : FRandom(Seed) {}

    query_statements::Statement Next() {
        FSQLite.clear();
        const int64_t shape = FRandom.Below(100);
        if (shape < 25) return Projection();
        if (shape < 40) return Distinct();
        if (shape < 60) return Grouping();
        if (shape < 75) return Join();
        if (shape < 88) return SetOperation();
        return Top();
    }

private:
    template <size_t N>
    const char* Pick(const char* const (&Items)[N]) {
        return Items[FRandom.Below(static_cast<int64_t>(N))];
    }

    std::string OnePredicate(const std::string& Qualifier) {
        const Predicate& p = Predicates[FRandom.Below(static_cast<int64_t>(std::size(Predicates)))];
        char text[160];
        std::snprintf(text, sizeof text, p.Text, static_cast<int>((p.Low + FRandom.Below(p.High - p.Low + 1)) * p.Step));
        std::string predicate = text;
        for (size_t at = predicate.find('$'); at != std::string::npos; at = predicate.find('$'))
            predicate.replace(at, 1, Qualifier);
        return "(" + predicate + ")";
    }

    // One to three bracketed parts under one connective; a part may be a condition itself.
    std::string Condition(const std::string& Qualifier, int Depth = 0) {
        const char* connective = FRandom.Percent(50) ? " AND " : " OR ";
        const int64_t parts = 1 + FRandom.Below(3);
        std::string condition;
        for (int64_t p = 0; p < parts; ++p) {
            if (p > 0) condition += connective;
            condition += Depth < 1 && FRandom.Percent(20) ? "(" + Condition(Qualifier, Depth + 1) + ")"
                                                           : OnePredicate(Qualifier);
        }
        return condition;
    }

    query_statements::Statement Make(const std::string& Ours, bool Ordered) {
        FOurs = platform::Utf8ToWide(Ours);
        return {FOurs.c_str(), FSQLite.empty() ? nullptr : FSQLite.c_str(), Ordered};
    }

    query_statements::Statement Projection() {
        static const char* const lists[] = {"id, dept_id, bonus", "id, name, title", "id, salary", "*"};
        return Make(std::string("SELECT ") + Pick(lists) + " FROM emp WHERE " + Condition("") + " ORDER BY id", true);
    }

    query_statements::Statement Distinct() {
        static const char* const lists[] = {"dept_id", "title", "bonus", "dept_id, title", "bonus, title"};
        return Make(std::string("SELECT DISTINCT ") + Pick(lists) + " FROM emp WHERE " + Condition(""), false);
    }

    query_statements::Statement Grouping() {
        static const char* const keys[] = {"dept_id", "title", "bonus", "dept_id, title"};
        // SUM and AVG over a group of NULLs differ (a known difference): their rows skip NULLs.
        static const char* const aggregates[] = {"COUNT(*)",   "COUNT(bonus)", "MIN(name)",          "MAX(bonus)",
                                                 "MIN(salary)", "SUM(salary)", "COUNT(DISTINCT title)", "AVG(salary)"};
        const std::string key = Pick(keys);
        const std::string aggregate = Pick(aggregates);
        std::string condition = Condition("");
        if (aggregate.rfind("SUM", 0) == 0 || aggregate.rfind("AVG", 0) == 0)
            condition = "(" + condition + ") AND salary IS NOT NULL";
        std::string sql = "SELECT " + key + ", COUNT(*), " + aggregate + " FROM emp WHERE " + condition + " GROUP BY " + key;
        if (FRandom.Percent(30)) sql += " HAVING COUNT(*) > " + std::to_string(FRandom.Below(20));
        return Make(sql, false);
    }

    query_statements::Statement Join() {
        static const char* const joins[] = {"emp e JOIN dept d ON d.id = e.dept_id",
                                            "emp e LEFT JOIN dept d ON d.id = e.dept_id",
                                            "emp e JOIN dept d ON e.dept_id = d.id AND d.budget > 10000",
                                            "emp e LEFT JOIN dept d ON d.id = e.dept_id AND d.budget > 10000",
                                            "emp e, dept d WHERE d.id = e.dept_id AND"};
        const std::string join = Pick(joins);
        const bool list = join.back() == 'D';
        return Make("SELECT e.id, d.id, d.dname FROM " + join + (list ? " (" : " WHERE (") + Condition("e.") + ")",
                    false);
    }

    query_statements::Statement SetOperation() {
        static const char* const columns[] = {"dept_id", "title", "bonus", "dept_id, title"};
        static const char* const operators[] = {" UNION ", " UNION ALL ", " INTERSECT ", " EXCEPT "};
        const std::string column = Pick(columns);
        return Make("SELECT " + column + " FROM emp WHERE " + Condition("") + Pick(operators) + "SELECT " + column +
                        " FROM emp WHERE " + Condition(""),
                    false);
    }

    query_statements::Statement Top() {
        static const char* const orders[] = {"salary DESC, id", "bonus, id DESC", "name, id", "dept_id DESC, id"};
        const std::string count = std::to_string(1 + FRandom.Below(30));
        const std::string order = Pick(orders);
        const std::string body = " id, salary, bonus FROM emp WHERE " + Condition("") + " ORDER BY " + order;
        FSQLite = "SELECT" + body + " LIMIT " + count;
        return Make("SELECT TOP " + count + body, true);
    }

    query_rows::Generator FRandom;
    std::u16string FOurs;
    std::string FSQLite;
};

// 300 statements for each of three seeds; each seed's statements in two halves, so that
// the parts run side by side as shards.
class Generated : public Differential, public ::testing::WithParamInterface<std::pair<uint64_t, int>> {};

TEST_P(Generated, Statements) {
    const auto [seed, half] = GetParam();
    StatementGenerator generator(seed);
    for (int n = 0; n < 300; ++n) {
        const query_statements::Statement statement = generator.Next();
        if (n % 2 == half) Check(statement);
    }
}

INSTANTIATE_TEST_SUITE_P(Differential, Generated,
                         ::testing::Values(std::pair<uint64_t, int>{1, 0}, std::pair<uint64_t, int>{1, 1},
                                           std::pair<uint64_t, int>{2, 0}, std::pair<uint64_t, int>{2, 1},
                                           std::pair<uint64_t, int>{3, 0}, std::pair<uint64_t, int>{3, 1}));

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
        // AVG over integers divides as integers here.
        {u"SELECT AVG(hours) FROM proj WHERE id < 3", {{"121"}}, "", "SELECT AVG(hours) FROM proj WHERE id < 3", {{"121.5"}}},
        // SUM over only NULLs is 0 here and NULL in SQLite.
        {u"SELECT SUM(bonus) FROM emp WHERE bonus IS NULL", {{"0"}}, "", "SELECT SUM(bonus) FROM emp WHERE bonus IS NULL",
         {{"NULL"}}},
        // NULL + x is x here, and 'a' || NULL is 'a'.
        {u"SELECT MAX(bonus + 1) FROM emp WHERE bonus IS NULL", {{"1"}}, "",
         "SELECT MAX(bonus + 1) FROM emp WHERE bonus IS NULL", {{"NULL"}}},
        {u"SELECT 'a' || s FROM dups WHERE s IS NULL AND k = 1", Rows(5, Row{"a"}), "",
         "SELECT 'a' || s FROM dups WHERE s IS NULL AND k = 1", Rows(5, Row{"NULL"})},
        // Division by zero and integer overflow raise here; SQLite gives NULL and a double.
        {u"SELECT v / 0 FROM one", {}, Native("Division error: Division by zero", 30128), "SELECT v / 0 FROM one", {{"NULL"}}},
        {u"SELECT v * 2000000000 * 2000000000 FROM one", {}, "Integer overflow",
         "SELECT v * 2000000000 * 2000000000 FROM one", {{"2.8e+19"}}},
        // A UNION of 3 and 2 columns yields 2 columns here and is an error in SQLite.
        {u"SELECT v, v, v FROM one UNION SELECT v, v FROM one", {{"7", "7"}}, "", nullptr, {}},
        // An ON condition without a column equality raises here.
        {u"SELECT o.v FROM one o JOIN dept d ON d.id > o.v", {}, Native("Empty field list, item count = 0", 10333),
         "SELECT COUNT(*) FROM one o JOIN dept d ON d.id > o.v", {{"33"}}},
        // INTERSECT ALL and EXCEPT ALL exist here only; a left row comes out as often as it
        // occurs on the left.
        {u"SELECT COUNT(*) FROM (SELECT k FROM dups INTERSECT ALL SELECT v - 6 FROM one) q", {{"81"}}, "", nullptr, {}},
        {u"SELECT COUNT(*) FROM (SELECT k FROM dups EXCEPT ALL SELECT v - 6 FROM one) q", {{"419"}}, "", nullptr, {}},
        // INTERSECT binds tighter than UNION and EXCEPT here; SQLite combines left to right.
        {u"SELECT v FROM one UNION SELECT id FROM dept INTERSECT SELECT hours FROM proj WHERE hours < 3", {{"7"}, {"1"}}, "",
         "SELECT v FROM one UNION SELECT id FROM dept INTERSECT SELECT hours FROM proj WHERE hours < 3", {{"1"}}},
        // SELECT * over a USING or NATURAL join lists the join column twice here, once in SQLite.
        {u"SELECT * FROM dept a JOIN dept b USING (id) WHERE a.id = 1", {{"1", "Dept S%LUH", "2556.5", "1", "Dept S%LUH", "2556.5"}},
         "", "SELECT * FROM dept a JOIN dept b USING (id) WHERE a.id = 1", {{"1", "Dept S%LUH", "2556.5", "Dept S%LUH", "2556.5"}}},
        // A bare column in a grouped select list is refused here; SQLite takes one of the
        // group's rows.
        {u"SELECT k, s FROM dups WHERE k = 1 GROUP BY k", {},
         Native("Field is not included in GROUP BY list. Table name = '', Field name = 's'", 10342),
         "SELECT COUNT(*) FROM (SELECT k, s FROM dups WHERE k = 1 GROUP BY k)", {{"1"}}},
        // MIN and MAX over texts take 'a' and 'A' as equal here (the first one read stays),
        // although the query is case-sensitive; ORDER BY, grouping and SQLite's MIN and MAX
        // follow the collation ('a' before 'A').
        {u"SELECT MAX(s) FROM dups WHERE s = 'a' OR s = 'A'", {{"a"}}, "", "SELECT MAX(s) FROM dups WHERE s = 'a' OR s = 'A'",
         {{"A"}}},
        {u"SELECT k, MIN(s) FROM dups WHERE k = 4 GROUP BY k", {{"4", "A"}}, "", "SELECT k, MIN(s) FROM dups WHERE k = 4 GROUP BY k",
         {{"4", "a"}}},
        {u"SELECT s FROM dups WHERE s = 'a' OR s = 'A' GROUP BY s ORDER BY s", {{"a"}, {"A"}}, "",
         "SELECT s FROM dups WHERE s = 'a' OR s = 'A' GROUP BY s ORDER BY s", {{"a"}, {"A"}}},
        // An expression in GROUP BY is refused here (group through a sub-query in FROM).
        {u"SELECT hours / 50, COUNT(*) FROM proj GROUP BY hours / 50", {},
         Native("Field name expected, but 'hours' found at line 1, column 48", 10409), nullptr, {}},
        // A negated condition over a NULL is true here (the expressions evaluate NOT, <>,
        // NOT IN, NOT LIKE and NOT BETWEEN two-valued) and unknown in SQLite.
        {u"SELECT COUNT(*) FROM emp WHERE bonus <> 100", {{"1977"}}, "", "SELECT COUNT(*) FROM emp WHERE bonus <> 100",
         {{"1394"}}},
        {u"SELECT COUNT(*) FROM emp WHERE NOT (bonus > 100)", {{"876"}}, "",
         "SELECT COUNT(*) FROM emp WHERE NOT (bonus > 100)", {{"293"}}},
        {u"SELECT COUNT(*) FROM emp WHERE bonus NOT IN (1, 2)", {{"2000"}}, "",
         "SELECT COUNT(*) FROM emp WHERE bonus NOT IN (1, 2)", {{"1417"}}},
        {u"SELECT COUNT(*) FROM emp WHERE title NOT LIKE '%e%' AND title IS NULL", {{"204"}}, "",
         "SELECT COUNT(*) FROM emp WHERE title NOT LIKE '%e%' AND title IS NULL", {{"0"}}},
        {u"SELECT COUNT(*) FROM emp WHERE salary NOT BETWEEN 1500 AND 9000", {{"651"}}, "",
         "SELECT COUNT(*) FROM emp WHERE salary NOT BETWEEN 1500 AND 9000", {{"451"}}},
        // AND and OR bind alike here, left to right; AND binds tighter in SQLite.
        {u"SELECT COUNT(*) FROM emp WHERE id < 10 OR id < 20 AND id > 15", {{"4"}}, "",
         "SELECT COUNT(*) FROM emp WHERE id < 10 OR id < 20 AND id > 15", {{"13"}}},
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
// One sequence per seed, so that the three (the longest tests of the program) run side
// by side as shards.
class ChangeSequences : public Differential, public ::testing::WithParamInterface<uint64_t> {};

TEST_P(ChangeSequences, Statements) {
    const uint64_t seed = GetParam();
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
    // Read back as a bag: dups has no key to order by.
    const auto tableRows = [&](const std::string& Table, bool Ours) {
        const std::string sql = "SELECT * FROM " + Table;
        return Sorted(Ours ? Run(platform::Utf8ToWide(sql)) : SQLiteRows(answer, sql));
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

INSTANTIATE_TEST_SUITE_P(Differential, ChangeSequences, ::testing::Values(uint64_t{1}, uint64_t{2}, uint64_t{3}));

}  // namespace
}  // namespace qrd::query_test
