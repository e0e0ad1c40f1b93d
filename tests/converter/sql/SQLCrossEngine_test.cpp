// The two engines' query processors side by side on the same rows: the shared data set of
// tests/common/QueryTestRows.h written into a format-4 and a format-5 database, the SELECT
// tables of both engines' differential tests run through TQR4Query and TQRDQuery, and the
// seeded data-change sequences of both applied to copies of both databases. Rows are
// compared as the differential tests compare them (numbers as numbers, texts as texts, an
// unordered answer as a sorted list); after each change the rows affected, after a change
// that both refuse the table it named, and after a sequence every changed table.
// Where the dialects differ in meaning the statement sits in a table of its own that pins
// both answers (README.md lists them), and the shared tables skip it.
// By default a spread of each SELECT table and the first statements of one sequence of each
// engine run, which keeps the program short under the sanitizers; QRD_CROSS_ENGINE_FULL=1
// runs all of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/FieldType.h"
#include "platform/text/Exception.h"
#include "platform/text/Unicode.h"
#include "qr4/components/QR4Database.h"
#include "qr4/components/QR4Query.h"
#include "qr4/query/QR4QueryStartup.h"
#include "qrd/components/QRDDatabase.h"
#include "qrd/components/QRDQuery.h"
#include "qrd/query/QRDQueryStartup.h"
#include "tests/common/QueryChangeSequences.h"
#include "tests/common/QueryTestRows.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qr4/query/QueryStatements.h"
#include "tests/qr4/query/QueryTables.h"
#include "tests/qrd/query/QueryStatements.h"
#include "tests/qrd/query/QueryTables.h"

namespace converter::sql_test {
namespace {

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

bool FullRun() {
    const char* full = std::getenv("QRD_CROSS_ENGINE_FULL");
    return full != nullptr && std::string(full) == "1";
}

// A field as text: NULL, a text as it is, any number with four decimals (a count, an
// integer and a double of the same value read alike in both engines).
std::string CellText(const platform::TField& Field) {
    if (Field.IsNull()) return "NULL";
    switch (Field.DataType()) {
        case platform::ftFixedChar:
        case platform::ftString:
        case platform::ftWideString:
        case platform::ftFixedWideChar:
        case platform::ftMemo:
        case platform::ftWideMemo: return platform::WideToUtf8(Field.AsString());
        default: break;
    }
    char text[64];
    const double value = Field.AsFloat();
    std::snprintf(text, sizeof text, "%.4f", value == 0 ? 0.0 : value);
    return text;
}

Rows ReadRows(platform::TDataSet& DataSet) {
    Rows rows;
    for (DataSet.First(); !DataSet.Eof(); DataSet.Next()) {
        Row row;
        for (int i = 0; i < DataSet.Fields().Count(); ++i) row.push_back(CellText(*DataSet.Fields()[i]));
        rows.push_back(std::move(row));
    }
    return rows;
}

Rows Sorted(Rows R) {
    std::sort(R.begin(), R.end());
    return R;
}

// The items of a comma-separated list (a GROUP_CONCAT value), sorted and joined again.
std::string SortedItems(const std::string& List) {
    std::vector<std::string> items;
    size_t start = 0;
    for (size_t comma = List.find(','); comma != std::string::npos; comma = List.find(',', start)) {
        items.push_back(List.substr(start, comma - start));
        start = comma + 1;
    }
    items.push_back(List.substr(start));
    std::sort(items.begin(), items.end());
    std::string sorted;
    for (const std::string& item : items) sorted += (sorted.empty() ? "" : ",") + item;
    return sorted;
}

std::string Show(const Rows& R) {
    std::string text;
    for (size_t i = 0; i < R.size() && i < 12; ++i) {
        text += "  (";
        for (size_t j = 0; j < R[i].size(); ++j) text += (j > 0 ? ", " : "") + R[i][j];
        text += ")\n";
    }
    if (R.size() > 12) text += "  ... " + std::to_string(R.size()) + " rows\n";
    return text;
}

// What one engine answered: its rows, or the message of the error it raised.
struct Outcome {
    Rows Answer;
    std::string Error;
    bool Failed() const { return !Error.empty(); }
};

template <class Action>
std::string ErrorOf(Action&& Run) {
    try {
        Run();
    } catch (const platform::Exception& e) {
        const std::string message = platform::WideToUtf8(e.Message());
        return message.empty() ? "?" : message;
    }
    return "";
}

// The table a change names: the word after INSERT INTO, UPDATE or DELETE FROM.
std::string TableOf(const std::string& Sql) {
    const size_t start = Sql.rfind("UPDATE ", 0) == 0 ? 7 : 12;
    return Sql.substr(start, Sql.find(' ', start) - start);
}

// What a sequence did: the statements both engines refused, and the rows changed.
struct SequenceCounts {
    int Refused = 0;
    int64_t Changed = 0;
};

// One engine's pinned answer: the whole message of the error it raises; else how many rows
// it gives (Count, for long answers); else its rows, sorted.
struct Pinned {
    std::string Error;
    int64_t Count = -1;
    Rows Answer;

    void Check(const Outcome& Got, const char* Side) const {
        SCOPED_TRACE(Side);
        if (!Error.empty()) {
            EXPECT_EQ(Got.Error, Error);
            return;
        }
        ASSERT_EQ(Got.Error, "");
        if (Count >= 0) {
            EXPECT_EQ(static_cast<int64_t>(Got.Answer.size()), Count);
        } else {
            EXPECT_EQ(Sorted(Got.Answer), Answer);
        }
    }
};

Pinned Fails(std::string Message) { return Pinned{std::move(Message), -1, {}}; }
Pinned Counts(int64_t N) { return Pinned{"", N, {}}; }
Pinned Gives(Rows Answer) { return Pinned{"", -1, std::move(Answer)}; }

struct Difference {
    std::string Sql;
    Pinned Format4;
    Pinned Format5;
};

const std::vector<Difference>& Differences();

// The statements of the table of differences, which the shared tables skip.
const std::set<std::string>& PinnedStatements() {
    static const std::set<std::string> texts = [] {
        std::set<std::string> all;
        for (const Difference& d : Differences()) all.insert(d.Sql);
        return all;
    }();
    return texts;
}

const char* const Format4Name = "CROSS4";
const char* const Format5Name = "CROSS5";

// Both databases: made once from the shared rows, opened on a copy for each test that
// writes.
class CrossEngine : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        qr4::QR4QueryStartup();
        qrd::StartUpQuery();
        Suite = new platform_test::TempFolder();
        const std::vector<query_rows::Table> tables = query_rows::MakeTables();
        {
            auto database = NewFormat4(Format4Path());
            database->CreateDatabase();
            database->Open();
            database->StartTransaction();
            qr4::query_test::WriteQR4Tables(Format4Name, tables);
            database->Commit(false);
            database->Close();
        }
        {
            auto database = NewFormat5(Format5Path());
            database->CreateDatabase();
            database->Open();
            database->StartTransaction();
            qrd::query_data::FillEngine(*database, tables);
            database->Commit(false);
            database->Close();
        }
    }
    static void TearDownTestSuite() {
        delete Suite;
        Suite = nullptr;
        qrd::ShutDownQuery();
        qr4::QR4QueryShutdown();
    }
    static std::string Format4Path() { return *Suite / "rows.qr4"; }
    static std::string Format5Path() { return *Suite / "rows.qrd"; }

    static std::unique_ptr<qr4::TQR4Database> NewFormat4(const std::string& Path) {
        auto database = std::make_unique<qr4::TQR4Database>(nullptr);
        database->SetDatabaseName(Format4Name);
        database->SetDatabaseFileNameAnsi(Path);
        return database;
    }
    static std::unique_ptr<qrd::TQRDDatabase> NewFormat5(const std::string& Path) {
        auto database = std::make_unique<qrd::TQRDDatabase>(nullptr);
        database->SetDatabaseName(Format5Name);
        database->SetDatabaseFileNameAnsi(Path);
        return database;
    }

    void SetUp() override {
        ASSERT_TRUE(Folder.Valid());
        Open(Format4Path(), Format5Path());
    }
    void TearDown() override { Close(); }

    void Open(const std::string& Path4, const std::string& Path5) {
        Format4 = NewFormat4(Path4);
        Format4->Open();
        Format5 = NewFormat5(Path5);
        Format5->Open();
    }
    void Close() {
        if (Format4 != nullptr) Format4->Close();
        if (Format5 != nullptr) Format5->Close();
        Format4.reset();
        Format5.reset();
    }
    // Both databases on fresh copies of the shared rows.
    void OpenCopies(const std::string& Tag) {
        Close();
        const std::string path4 = Folder / (Tag + ".qr4"), path5 = Folder / (Tag + ".qrd");
        std::filesystem::copy_file(Format4Path(), path4, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(Format5Path(), path5, std::filesystem::copy_options::overwrite_existing);
        Open(path4, path5);
    }

    static Outcome Select4(const std::string& Sql) {
        Outcome outcome;
        outcome.Error = ErrorOf([&] {
            qr4::TQR4Query query(nullptr);
            query.SetDatabaseName(Format4Name);
            query.SetSQLText(Sql);
            query.Open();
            outcome.Answer = ReadRows(query);
            query.Close();
        });
        return outcome;
    }
    static Outcome Select5(const std::string& Sql) {
        Outcome outcome;
        outcome.Error = ErrorOf([&] {
            qrd::TQRDQuery query(nullptr);
            query.SetDatabaseName(Format5Name);
            query.SQL()->SetText(platform::Utf8ToWide(Sql));
            query.Open();
            outcome.Answer = ReadRows(query);
            query.Close();
        });
        return outcome;
    }
    // The rows a change affected; -1 when the engine refused it.
    static int64_t Change4(const std::string& Sql, std::string* Error = nullptr) {
        int64_t affected = -1;
        const std::string error = ErrorOf([&] {
            qr4::TQR4Query query(nullptr);
            query.SetDatabaseName(Format4Name);
            query.SetSQLText(Sql);
            query.ExecSQL();
            affected = query.RowsAffected();
        });
        if (Error != nullptr) *Error = error;
        return error.empty() ? affected : -1;
    }
    static int64_t Change5(const std::string& Sql, std::string* Error = nullptr) {
        int64_t affected = -1;
        const std::string error = ErrorOf([&] {
            qrd::TQRDQuery query(nullptr);
            query.SetDatabaseName(Format5Name);
            query.SQL()->SetText(platform::Utf8ToWide(Sql));
            query.ExecSQL();
            affected = query.RowsAffected();
        });
        if (Error != nullptr) *Error = error;
        return error.empty() ? affected : -1;
    }

    // One SELECT on both engines; a mismatch shows both answers.
    static void Compare(const std::string& Sql, bool Ordered, int ListColumn = -1) {
        SCOPED_TRACE(Sql);
        if (PinnedStatements().count(Sql) > 0) return;
        Outcome four = Select4(Sql), five = Select5(Sql);
        ASSERT_FALSE(four.Failed()) << "format 4 raised: " << four.Error;
        ASSERT_FALSE(five.Failed()) << "format 5 raised: " << five.Error;
        if (ListColumn >= 0)
            for (Rows* answer : {&four.Answer, &five.Answer})
                for (Row& row : *answer)
                    if (static_cast<size_t>(ListColumn) < row.size() && row[ListColumn] != "NULL")
                        row[ListColumn] = SortedItems(row[ListColumn]);
        if (!Ordered) {
            four.Answer = Sorted(four.Answer);
            five.Answer = Sorted(five.Answer);
        }
        EXPECT_EQ(four.Answer, five.Answer) << "format 4:\n" << Show(four.Answer) << "format 5:\n" << Show(five.Answer);
    }

    // A whole table of both engines, as a bag (dups has no key).
    static void CompareTable(const std::string& Table) {
        SCOPED_TRACE("table " + Table);
        const Outcome four = Select4("SELECT * FROM " + Table), five = Select5("SELECT * FROM " + Table);
        ASSERT_FALSE(four.Failed()) << four.Error;
        ASSERT_FALSE(five.Failed()) << five.Error;
        EXPECT_EQ(Sorted(four.Answer), Sorted(five.Answer))
            << "format 4: " << four.Answer.size() << " rows, format 5: " << five.Answer.size();
    }

    // Applies the changes to both databases: the rows affected agree, a change that both
    // refuse leaves its table alike on both sides, and every changed table agrees at the end.
    static SequenceCounts RunChanges(const std::vector<std::string>& Statements) {
        SequenceCounts counts;
        for (const std::string& sql : Statements) {
            SCOPED_TRACE(sql);
            std::string error4, error5;
            const int64_t four = Change4(sql, &error4), five = Change5(sql, &error5);
            EXPECT_EQ(four, five) << "format 4: " << error4 << "\nformat 5: " << error5;
            if (four < 0 && five < 0) {
                ++counts.Refused;
                CompareTable(TableOf(sql));
            }
            if (four > 0) counts.Changed += four;
        }
        for (const std::string& table : query_changes::ChangedTables()) CompareTable(table);
        return counts;
    }

    static platform_test::TempFolder* Suite;
    platform_test::TempFolder Folder;
    std::unique_ptr<qr4::TQR4Database> Format4;
    std::unique_ptr<qrd::TQRDDatabase> Format5;
};

platform_test::TempFolder* CrossEngine::Suite = nullptr;

// ---- The shared statement tables -------------------------------------------------------
// By default every Stride-th row of each table and the first statements of one sequence of
// each engine, which keeps the program near half a minute under the sanitizers;
// QRD_CROSS_ENGINE_FULL=1 runs every row and every sequence whole (some six minutes).

size_t Stride(size_t Default) { return FullRun() ? 1 : Default; }

TEST_F(CrossEngine, Format4SelectTable) {
    const auto& rows = qr4::query_statements::HandWritten();
    for (size_t i = 0; i < rows.size(); i += Stride(8)) Compare(rows[i].Ours, rows[i].Ordered, rows[i].ListColumn);
}

TEST_F(CrossEngine, Format5SelectTable) {
    const auto& rows = query_statements::HandWritten();
    for (size_t i = 1; i < rows.size(); i += Stride(10))
        Compare(platform::WideToUtf8(rows[i].Ours), rows[i].Ordered);
}

TEST_F(CrossEngine, Format5SubQueries) {
    const auto& rows = query_statements::SubQueries();
    for (size_t i = 0; i < rows.size(); i += Stride(3)) Compare(platform::WideToUtf8(rows[i].Ours), rows[i].Ordered);
}

// A statement of the current engine's sequences that reads an outer row in a sub-query
// (tab.column of the changed table): the older dialect has no correlated sub-queries.
bool Correlated(const std::string& Sql) {
    for (const char* table : {"emp.", "dept.", "proj.", "dups."}) {
        const std::string name = table;
        for (size_t at = Sql.find(name); at != std::string::npos; at = Sql.find(name, at + 1))
            if (at == 0 || Sql[at - 1] == ' ' || Sql[at - 1] == '(') return true;
    }
    return false;
}

// The statements of a sequence that run: all of them in a full run, else the first Count.
std::vector<std::string> Slice(std::vector<std::string> Statements, size_t Count) {
    if (!FullRun() && Statements.size() > Count) Statements.resize(Count);
    return Statements;
}

// The current engine's differential sequences, statement for statement, but for those
// with a correlated sub-query (the table of differences pins one of each kind).
TEST_F(CrossEngine, Format5ChangeSequences) {
    for (uint64_t seed : {1u, 2u, 3u}) {
        if (!FullRun() && seed > 1) break;
        SCOPED_TRACE("seed " + std::to_string(seed));
        OpenCopies("changes5_" + std::to_string(seed));
        std::vector<std::string> statements;
        int correlated = 0;
        for (const query_changes::ChangeStatement& s : query_changes::MakeChangeSequence(seed)) {
            if (Correlated(s.Ours))
                ++correlated;
            else
                statements.push_back(s.Ours);
        }
        EXPECT_GT(correlated, 0);
        const SequenceCounts counts = RunChanges(Slice(statements, 30));
        if (FullRun()) {
            EXPECT_GT(counts.Refused, 0);
            EXPECT_GT(counts.Changed, 1000);
        }
    }
}

// The older engine's differential sequences.
TEST_F(CrossEngine, Format4ChangeSequences) {
    for (uint64_t seed : {1u, 2u, 3u}) {
        if (!FullRun() && seed > 1) break;
        SCOPED_TRACE("seed " + std::to_string(seed));
        OpenCopies("changes4_" + std::to_string(seed));
        std::vector<std::string> statements;
        for (const qr4::query_statements::Change& c : qr4::query_statements::ChangeSequence(seed))
            statements.push_back(c.Ours);
        const SequenceCounts counts = RunChanges(Slice(statements, 8));
        if (FullRun()) {
            EXPECT_GT(counts.Refused, 0);
            EXPECT_GT(counts.Changed, 1000);
        }
    }
}

// ---- Where the dialects differ in meaning -----------------------------------------------
// Each row pins both engines' answers; the shared tables skip these statements.

TEST_F(CrossEngine, KnownDifferences) {
    for (const Difference& d : Differences()) {
        SCOPED_TRACE(d.Sql);
        d.Format4.Check(Select4(d.Sql), "format 4");
        d.Format5.Check(Select5(d.Sql), "format 5");
    }
}

// Changes whose meaning differs, each on fresh copies: the rows affected (or the error) of
// both engines, and the rows that Check reads afterwards.
TEST_F(CrossEngine, KnownChangeDifferences) {
    struct ChangeDifference {
        const char* Sql;
        int64_t Affected4;
        std::string Error4;
        int64_t Affected5;
        std::string Error5;
        const char* Check;
        Rows After4;
        Rows After5;
    };
    const std::vector<ChangeDifference> changes{
        // INSERT ... SELECT matches by name in the older dialect, by position in the
        // current one.
        {"INSERT INTO dups SELECT k AS kk, s FROM dups WHERE k = 1", -1,
         "Error - column 'kk' of the query has no field of that name in table 'dups' - Native error: 12641", 81, "",
         "SELECT COUNT(*) FROM dups", {{"500.0000"}}, {{"581.0000"}}},
        {"INSERT INTO proj SELECT id + 5000 AS id, hours AS hours, emp_id AS emp_id FROM proj WHERE id < 3", 2, "", 2,
         "", "SELECT id, emp_id, hours FROM proj WHERE id > 5000 ORDER BY id",
         {{"5001.0000", "1014.0000", "178.0000"}, {"5002.0000", "36.0000", "65.0000"}},
         {{"5001.0000", "178.0000", "1014.0000"}, {"5002.0000", "65.0000", "36.0000"}}},
        // A correlated sub-query: the older dialect refuses the outer name.
        {"UPDATE proj SET hours = 1 WHERE NOT EXISTS (SELECT * FROM emp WHERE emp.id = proj.emp_id)", -1,
         "Field 'id' not found - Native error: 11764", 41, "",
         "SELECT COUNT(*) FROM proj WHERE hours = 1", {{"2.0000"}}, {{"43.0000"}}},
    };
    for (const ChangeDifference& c : changes) {
        SCOPED_TRACE(c.Sql);
        OpenCopies("difference");
        std::string error4, error5;
        EXPECT_EQ(Change4(c.Sql, &error4), c.Affected4);
        EXPECT_EQ(error4, c.Error4);
        EXPECT_EQ(Change5(c.Sql, &error5), c.Affected5);
        EXPECT_EQ(error5, c.Error5);
        EXPECT_EQ(Select4(c.Check).Answer, c.After4);
        EXPECT_EQ(Select5(c.Check).Answer, c.After5);
    }
}


// The statements whose answers differ, grouped by the difference; README.md lists the groups.
const std::vector<Difference>& Differences() {
    static const std::vector<Difference> rows{
        // NULL: x IN (sub-query) holds for a NULL x when the result holds a NULL in the older dialect.
        {"SELECT k, s FROM dups WHERE s IN (SELECT s FROM dups WHERE k = 1) AND k < 3", Counts(235), Counts(219)},
        {"SELECT id, name FROM emp WHERE title IN (SELECT title FROM emp WHERE bonus = 0 AND id < 100) AND id < 500", Counts(121), Counts(68)},
        {"SELECT COUNT(*) FROM dups WHERE k IS NULL AND k IN (SELECT k FROM dups)", Gives({{"45.0000"}}), Gives({{"0.0000"}})},
        // NULL: x NOT IN (sub-query) over a result holding NULL holds for every x not found in the older dialect; none in the current one.
        {"SELECT id FROM emp WHERE id NOT IN (SELECT emp_id FROM proj)", Counts(1758), Gives({})},
        {"SELECT COUNT(*) FROM one WHERE v NOT IN (SELECT k FROM dups)", Gives({{"1.0000"}}), Gives({{"0.0000"}})},
        {"SELECT id FROM emp WHERE dept_id NOT IN (SELECT id FROM dept)", Counts(433), Counts(217)},
        // NULL: a scalar sub-query without rows raises 10848 in the older dialect; it is NULL in the current one.
        {"SELECT id FROM emp WHERE bonus = (SELECT bonus FROM emp WHERE id = -1)", Fails("Cannot retreive record - Native error: 10026: Subquery returns no rows - Native error: 10848"), Gives({})},
        // NOT takes everything to its right in the current dialect; AND and OR bind alike there, left to right.
        {"SELECT id FROM emp WHERE NOT (dept_id > 10) AND dept_id IS NOT NULL", Counts(363), Counts(579)},
        {"SELECT COUNT(*) FROM emp WHERE id < 10 OR id < 20 AND id > 15", Gives({{"13.0000"}}), Gives({{"4.0000"}})},
        // Correlated sub-queries: the older dialect has none (the outer name is unknown in the sub-query).
        {"SELECT d.id FROM dept d WHERE EXISTS (SELECT * FROM emp e WHERE e.dept_id = d.id AND e.salary > 9000)", Fails("Cannot retreive record - Native error: 10026: Field 'dept_id' not found - Native error: 11764"), Counts(40)},
        {"SELECT d.id FROM dept d WHERE NOT EXISTS (SELECT * FROM emp e WHERE e.dept_id = d.id AND e.bonus = 500)", Fails("Cannot retreive record - Native error: 10026: Field 'dept_id' not found - Native error: 11764"), Counts(40)},
        {"SELECT e.id FROM emp e WHERE e.id < 300 AND NOT EXISTS (SELECT * FROM proj p WHERE p.emp_id = e.id)", Fails("Cannot retreive record - Native error: 10026: Field 'emp_id' not found - Native error: 11764"), Counts(264)},
        {"SELECT e.id FROM emp e WHERE e.id < 300 AND EXISTS (SELECT * FROM proj p WHERE p.emp_id = e.id AND p.hours > 100)", Fails("Cannot retreive record - Native error: 10026: Field 'emp_id' not found - Native error: 11764"), Counts(21)},
        {"SELECT d.id, (SELECT COUNT(*) FROM emp e WHERE e.dept_id = d.id) FROM dept d", Fails("Cannot determine expression type - Native error: 30283"), Counts(40)},
        {"SELECT d.id, (SELECT MAX(salary) FROM emp e WHERE e.dept_id = d.id) FROM dept d", Fails("Cannot determine expression type - Native error: 30283"), Counts(40)},
        {"SELECT d.id FROM dept d WHERE (SELECT COUNT(*) FROM emp e WHERE e.dept_id = d.id) > 45", Fails("Boolean expression expected, but 'SELECT' found at line 1, column 32 - Native error: 30066"), Counts(8)},
        {"SELECT q.id FROM (SELECT d.id FROM dept d WHERE EXISTS (SELECT * FROM emp e WHERE e.dept_id = d.id AND e.bonus = 500)) q", Fails("Cannot open table or sub-query. \r\nTableName = \r\nDatabaseName = CROSS4\r\nSessionName = \r\nInMemory = 0\r\nQuery SQL: \r\nSELECT d.id FROM dept d WHERE EXISTS ( SELECT * FROM emp e WHERE e.dept_id = d.id AND e.bonus = 500 )\r\nError: \r\nCannot retreive record - Native error: 10026: Field 'dept_id' not found - Native error: 11764 - Native error: 10303"), Gives({})},
        {"SELECT q.id, q.n FROM (SELECT d.id, (SELECT COUNT(*) FROM proj p WHERE p.hours = d.id) AS n FROM dept d) q WHERE q.n > 0", Fails("Cannot open table or sub-query. \r\nTableName = \r\nDatabaseName = CROSS4\r\nSessionName = \r\nInMemory = 0\r\nQuery SQL: \r\nSELECT d.id , ( SELECT COUNT ( * ) FROM proj p WHERE p.hours = d.id ) AS n FROM dept d\r\nError: \r\nCannot determine expression type - Native error: 30283 - Native error: 10303"), Counts(30)},
        // ANY and ALL: the older dialect has neither.
        {"SELECT id FROM emp WHERE bonus > ANY (SELECT hours FROM proj WHERE id < 20)", Fails("Boolean expression expected, but 'bonus' found at line 1, column 26 - Native error: 30066"), Counts(1382)},
        {"SELECT id FROM emp WHERE bonus > ALL (SELECT hours FROM proj WHERE id < 20)", Fails("Boolean expression expected, but 'bonus' found at line 1, column 26 - Native error: 30066"), Counts(865)},
        {"SELECT id FROM emp WHERE bonus > ALL (SELECT hours FROM proj WHERE id < 20 AND hours IS NOT NULL)", Fails("Boolean expression expected, but 'bonus' found at line 1, column 26 - Native error: 30066"), Counts(865)},
        {"SELECT id FROM emp WHERE dept_id >= ALL (SELECT id FROM dept WHERE budget > 9000)", Fails("Boolean expression expected, but 'dept_id' found at line 1, column 26 - Native error: 30066"), Counts(291)},
        {"SELECT id FROM emp WHERE dept_id = NOT ANY (SELECT id FROM dept WHERE id < 4)", Fails("Boolean expression expected, but 'dept_id' found at line 1, column 26 - Native error: 30066"), Counts(1686)},
        {"SELECT id FROM emp WHERE salary < NOT ALL (SELECT budget FROM dept WHERE id < 10)", Fails("Boolean expression expected, but 'salary' found at line 1, column 26 - Native error: 30066"), Counts(1800)},
        {"SELECT k, s FROM dups WHERE s = ANY (SELECT s FROM dups WHERE k = 2)", Fails("Boolean expression expected, but 's' found at line 1, column 29 - Native error: 30066"), Counts(460)},
        {"SELECT id FROM dept WHERE budget < ALL (SELECT salary FROM emp WHERE dept_id = 3)", Fails("Boolean expression expected, but 'budget' found at line 1, column 27 - Native error: 30066"), Gives({})},
        // NULL: NOT IN, NOT LIKE and NOT BETWEEN over a NULL hold in the current dialect (two-valued); the older one leaves the row out.
        {"SELECT id FROM emp WHERE id < 200 AND bonus NOT IN (10, 20, 30)", Counts(134), Counts(189)},
        {"SELECT id FROM emp WHERE id < 200 AND dept_id NOT IN (1, 2, 3)", Counts(174), Counts(192)},
        {"SELECT id FROM emp WHERE id < 200 AND title NOT IN ('Clerk', 'clerk', 'Dev')", Counts(101), Counts(121)},
        {"SELECT id FROM emp WHERE id < 200 AND name NOT LIKE '%a%'", Counts(140), Counts(162)},
        {"SELECT id FROM emp WHERE id < 200 AND bonus NOT BETWEEN 100 AND 400", Counts(61), Counts(116)},
        // NULL: NULL + x is x in the older dialect (a - b adds -b to a), NULL in the current one.
        {"SELECT id, SIGN(bonus - 250) FROM emp WHERE id < 100", Counts(99), Counts(99)},
        {"SELECT id, bonus - salary, salary - bonus FROM emp WHERE id < 40", Counts(39), Counts(39)},
        // Texts: a NULL part of || counts as empty in the older dialect; the current one reads id < 200 AND name || title LIKE p otherwise (rows past the bound).
        {"SELECT id FROM emp WHERE id < 200 AND name || title LIKE '%Dev'", Counts(23), Counts(280)},
        // A FULL join over USING or NATURAL: the current dialect cannot name its columns in WHERE.
        {"SELECT d.id, p.id, p.hours FROM dept d FULL JOIN proj p USING (id) WHERE p.id IS NULL OR p.id > 295 OR p.id < 3", Counts(7), Fails("Cannot find field id - Native error: 10305")},
        {"SELECT d.id, p.hours FROM dept d NATURAL FULL JOIN proj p WHERE p.id < 45 OR p.id IS NULL", Counts(44), Fails("Field 'p.id' not found - Native error: 11764")},
        // Texts: BETWEEN over the case-sensitive order differs; MIN and MAX take 'a' and 'A' alike in both (the first read stays).
        {"SELECT COUNT(*) FROM dups WHERE s BETWEEN 'A' AND 'a'", Gives({{"184.0000"}}), Gives({{"0.0000"}})},
        {"SELECT COUNT(*) FROM dups WHERE s BETWEEN 'A' AND 'A'", Gives({{"184.0000"}}), Gives({{"77.0000"}})},
        {"SELECT id FROM emp WHERE id < 200 AND title BETWEEN 'Clerk' AND 'Dev'", Counts(78), Counts(57)},
        {"SELECT MAX(s) FROM dups WHERE s = 'a' OR s = 'A'", Gives({{"a"}}), Gives({{"a"}})},
        // A bare column beside aggregates without GROUP BY: one row in the older dialect, 10342 in the current one.
        {"SELECT k, COUNT(*) FROM dups", Gives({{"3.0000", "500.0000"}}), Fails("Field is not included in GROUP BY list. Table name = '', Field name = 'k' - Native error: 10342")},
        // CASE, COALESCE, NULLIF and IFNULL: the older dialect has none of them.
        {"SELECT id, CASE WHEN salary > 5000 THEN 'high' WHEN salary > 2000 THEN 'mid' ELSE 'low' END FROM emp WHERE id < 200", Fails("Expression expected, but 'CASE' found at line 1, column 12 - Native error: 30160"), Counts(199)},
        {"SELECT id, CASE dept_id WHEN 1 THEN 'one' WHEN 2 THEN 'two' ELSE 'many' END FROM emp WHERE id < 200", Fails("Expression expected, but 'CASE' found at line 1, column 12 - Native error: 30160"), Counts(199)},
        {"SELECT id, CASE WHEN bonus IS NULL THEN 0 ELSE bonus END FROM emp WHERE id < 150", Fails("Expression expected, but 'CASE' found at line 1, column 12 - Native error: 30160"), Counts(149)},
        {"SELECT id, CASE WHEN title LIKE '%Lead' THEN 1 ELSE 0 END FROM emp WHERE id < 150", Fails("Expression expected, but 'CASE' found at line 1, column 12 - Native error: 30160"), Counts(149)},
        {"SELECT id FROM emp WHERE CASE WHEN bonus > 300 THEN 1 ELSE 0 END = 1", Fails("Boolean expression expected, but 'CASE' found at line 1, column 26 - Native error: 30066"), Counts(536)},
        {"SELECT id, COALESCE(bonus, -1) FROM emp WHERE id < 300", Fails("Expression expected, but 'COALESCE' found at line 1, column 12 - Native error: 30160"), Counts(299)},
        {"SELECT id, COALESCE(title, name, 'none') FROM emp WHERE id < 300", Fails("Expression expected, but 'COALESCE' found at line 1, column 12 - Native error: 30160"), Counts(299)},
        {"SELECT id, COALESCE(budget, 0) FROM dept", Fails("Expression expected, but 'COALESCE' found at line 1, column 12 - Native error: 30160"), Counts(40)},
        {"SELECT id, NULLIF(dept_id, 3) FROM emp WHERE id < 300", Fails("Expression expected, but 'NULLIF' found at line 1, column 12 - Native error: 30160"), Counts(299)},
        {"SELECT id, NULLIF(title, 'Dev') FROM emp WHERE id < 300", Fails("Expression expected, but 'NULLIF' found at line 1, column 12 - Native error: 30160"), Counts(299)},
        {"SELECT id, IFNULL(title, 'none') FROM emp WHERE id < 300", Fails("Expression expected, but 'IFNULL' found at line 1, column 12 - Native error: 30160"), Counts(299)},
        {"SELECT id, IFNULL(salary, 0) FROM emp WHERE id < 300", Fails("Expression expected, but 'IFNULL' found at line 1, column 12 - Native error: 30160"), Counts(299)},
        {"SELECT k, IFNULL(s, '?') FROM dups", Fails("Expression expected, but 'IFNULL' found at line 1, column 11 - Native error: 30160"), Counts(500)},
    };
    return rows;
}

}  // namespace
}  // namespace converter::sql_test
