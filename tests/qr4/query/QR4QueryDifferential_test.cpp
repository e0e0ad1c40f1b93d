// The engine's answers checked row for row against SQLite on the same generated data:
// a table of hand-written statements and a seeded generator of statements. Statements
// whose dialects differ in form carry SQLite's text beside ours; the known differences
// of meaning are pinned in their own table, each row holding both engines' answers.
// The generator runs 60 statements per seed; QR4_DIFFERENTIAL_FULL=1 runs 300 per seed.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/text/Unicode.h"
#include "qr4/components/QR4Query.h"
#include "qr4/components/QR4Table.h"
#include "qr4/query/QR4AOJoin.h"
#include "qr4/query/QR4SQLProcessor.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qr4/components/ComponentsFixture.h"
#include "tests/qr4/query/QueryDataSet.h"
#include "tests/qr4/query/QueryStatements.h"

namespace qr4::query_test {
namespace {

using query_statements::Statement;

using Answer = std::vector<std::vector<std::string>>;

std::string Number(double Value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", Value == 0 ? 0.0 : Value);
    return text;
}


// The items of a comma-separated list, sorted and joined again.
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

// A column of the result compared as its text: plain, fixed-length (HEX gives one) and
// memo texts, and dates, times and time stamps, which SQLite holds as ISO texts.
bool IsText(platform::TFieldType Type) {
    switch (Type) {
        case platform::ftString:
        case platform::ftWideString:
        case platform::ftFixedChar:
        case platform::ftFixedWideChar:
        case platform::ftMemo:
        case platform::ftWideMemo:
        case platform::ftDate:
        case platform::ftTime:
        case platform::ftDateTime:
        case platform::ftTimeStamp: return true;
        default: return false;
    }
}

// The older engine's own table beside the shared ones: an 8-bit and a wide text column
// (case variants of letters outside the 8-bit code page among the wide texts, each 8-bit
// text one that code page holds) and a date, a time and a time stamp column. Equal texts
// are equal bytes to SQLite, so that equality, DISTINCT, grouping and set operations
// agree; no time stamp falls on midnight, which the engine shows without its time.
struct WideRow {
    const char* Id;
    const char* Nm;
    const char* Wd;
    const char* Opened;
    const char* Tm;
    const char* Dt;
};
const WideRow WideRows[] = {
    {"1", "abc", "abc", "2020-01-02", "10:00:00", "2020-01-02 10:00:00"},
    {"2", "???", "Жук", "2020-01-02", "11:30:00", "2020-01-02 23:30:00"},
    {"3", "ab%", "жук", "2021-05-06", "10:00:00", "2021-05-06 06:15:00"},
    {"4", "Abc", "ЖУК", "0001-01-02", "23:59:58", "0001-01-02 13:00:00"},
    {"5", "é€", "é€", "9999-12-30", nullptr, "9999-12-30 01:00:00"},
    {"6", "?mega", "Ωmega", nullptr, "00:00:01", nullptr},
    {"7", nullptr, "ωmega", "2024-02-28", "10:00:00", "2024-02-28 18:45:30"},
    {"8", "x y", "abc", "2024-02-29", "11:30:00", "2024-02-29 09:00:00"},
    {"9", "abc", nullptr, "2020-01-02", nullptr, "2020-01-02 10:00:00"},
    {"10", "Жук", "ABC", "2021-05-06", "12:00:00", "2021-05-06 06:15:00"},
};

void WriteQR4WideTable(const std::string& DatabaseName) {
    TQR4Table table(nullptr);
    table.SetDatabaseName(DatabaseName);
    table.SetTableName("wdt");
    table.AdvFieldDefs().Add("ID", aftInteger);
    table.AdvFieldDefs().Add("NM", aftString, 12);
    table.AdvFieldDefs().Add("WD", aftWideString, 12);
    table.AdvFieldDefs().Add("OPENED", aftDate);
    table.AdvFieldDefs().Add("TM", aftTime);
    table.AdvFieldDefs().Add("DT", aftDateTime);
    table.IndexDefs().Add(u"PK_wdt", u"ID", {platform::ixPrimary, platform::ixUnique});
    table.CreateTable();
    table.Open();
    for (const WideRow& row : WideRows) {
        table.Append();
        const char* values[] = {row.Id, row.Nm, row.Wd, row.Opened, row.Tm, row.Dt};
        for (int i = 0; i < 6; ++i)
            if (values[i] != nullptr) table.Fields()[i]->SetAsString(platform::Utf8ToWide(values[i]));
        table.Post();
    }
    table.Close();
}

// The same rows in SQLite. The 8-bit column keeps what the engine's column holds: row 10's
// "Жук" is "???" there.
void WriteSQLiteWideTable(SQLiteDataSet& Lite) {
    Lite.Exec("CREATE TABLE wdt (id INTEGER PRIMARY KEY, nm TEXT, wd TEXT, opened TEXT, tm TEXT, dt TEXT)");
    for (const WideRow& row : WideRows) {
        const auto quoted = [](const char* Text) {
            return Text == nullptr ? std::string("NULL") : "'" + std::string(Text) + "'";
        };
        const char* nm = row.Nm != nullptr && std::string(row.Nm) == "Жук" ? "???" : row.Nm;
        Lite.Exec("INSERT INTO wdt VALUES (" + std::string(row.Id) + ", " + quoted(nm) + ", " + quoted(row.Wd) + ", " +
                  quoted(row.Opened) + ", " + quoted(row.Tm) + ", " + quoted(row.Dt) + ")");
    }
}

class DifferentialTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Folder = new platform_test::TempFolder();
        QR4QueryStartup();
        const std::string file = *Folder / "diff.qr4";
        components_test::MakeDatabase(file);
        Db = components_test::NewDatabase("DIFF", file).release();
        Db->Open();
        const std::vector<query_rows::Table> tables = query_rows::MakeTables();
        WriteQR4Tables("DIFF", tables);
        Lite = new SQLiteDataSet(*Folder / "diff.sqlite", tables);
        WriteQR4WideTable("DIFF");
        WriteSQLiteWideTable(*Lite);
    }
    static void TearDownTestSuite() {
        delete Lite;
        Db->Close();
        delete Db;
        QR4QueryShutdown();
        delete Folder;
    }

    static Answer Ours(const std::string& Sql) {
        TQR4Query query(nullptr);
        query.SetDatabaseName("DIFF");
        query.SetSQLText(Sql);
        query.Open();
        Answer rows;
        for (query.First(); !query.Eof(); query.Next()) {
            std::vector<std::string> row;
            for (int i = 0; i < query.Fields().Count(); ++i) {
                platform::TField* field = query.Fields()[i];
                if (field->IsNull()) {
                    row.push_back("NULL");
                } else if (IsText(field->DataType())) {
                    row.push_back(platform::WideToUtf8(field->AsString()));
                } else {
                    row.push_back(Number(field->AsFloat()));
                }
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }
    static Answer Theirs(const std::string& Sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(Lite->Db(), Sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string(sqlite3_errmsg(Lite->Db())) + " in " + Sql);
        Answer rows;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                switch (sqlite3_column_type(statement, i)) {
                    case SQLITE_NULL: row.push_back("NULL"); break;
                    case SQLITE_TEXT:
                        row.push_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, i)));
                        break;
                    default: row.push_back(Number(sqlite3_column_double(statement, i))); break;
                }
            }
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(statement);
        return rows;
    }
    static void Compare(const Statement& S) {
        SCOPED_TRACE(S.Ours);
        Answer ours, theirs = Theirs(S.SQLite != nullptr ? S.SQLite : S.Ours);
        try {
            ours = Ours(S.Ours);
        } catch (const platform::Exception& e) {
            ADD_FAILURE() << "our engine raised: " << platform::WideToUtf8(e.Message());
            return;
        }
        if (S.ListColumn >= 0)
            for (Answer* answer : {&ours, &theirs})
                for (auto& row : *answer)
                    if (static_cast<size_t>(S.ListColumn) < row.size() && row[S.ListColumn] != "NULL")
                        row[S.ListColumn] = SortedItems(row[S.ListColumn]);
        if (!S.Ordered) {
            std::sort(ours.begin(), ours.end());
            std::sort(theirs.begin(), theirs.end());
        }
        EXPECT_EQ(ours, theirs);
    }

    static platform_test::TempFolder* Folder;
    static TQR4Database* Db;
    static SQLiteDataSet* Lite;
};

platform_test::TempFolder* DifferentialTest::Folder = nullptr;
TQR4Database* DifferentialTest::Db = nullptr;
SQLiteDataSet* DifferentialTest::Lite = nullptr;


TEST_F(DifferentialTest, HandWrittenStatements) {
    for (const Statement& s : query_statements::HandWritten()) Compare(s);
}

// Wide texts, dates and times where both engines must agree: equality of wide texts in
// DISTINCT, GROUP BY, set operations (also beside an 8-bit column) and conditions, IN
// sub-queries over dates and times, concatenation of 8-bit and wide texts, and date,
// time and time stamp arithmetic (SQLite's date functions giving the same ISO texts).
TEST_F(DifferentialTest, WideTextsDatesAndTimes) {
    const Statement statements[] = {
        {"SELECT DISTINCT wd FROM wdt", nullptr, false},
        {"SELECT wd, COUNT(*) FROM wdt GROUP BY wd", nullptr, false},
        {"SELECT COUNT(DISTINCT wd) FROM wdt", nullptr, false},
        {"SELECT id FROM wdt WHERE wd = 'abc'", nullptr, false},
        {"SELECT a.id, b.id FROM wdt a JOIN wdt b ON a.wd = b.wd WHERE a.id < b.id", nullptr, false},
        {"SELECT wd FROM wdt UNION SELECT wd FROM wdt", nullptr, false},
        {"SELECT nm FROM wdt UNION SELECT wd FROM wdt", nullptr, false},
        {"SELECT wd FROM wdt UNION SELECT nm FROM wdt", nullptr, false},
        {"SELECT nm FROM wdt UNION ALL SELECT wd FROM wdt", nullptr, false},
        {"SELECT nm FROM wdt INTERSECT SELECT wd FROM wdt", nullptr, false},
        {"SELECT wd FROM wdt INTERSECT SELECT nm FROM wdt", nullptr, false},
        {"SELECT wd FROM wdt EXCEPT SELECT nm FROM wdt", nullptr, false},
        {"SELECT nm FROM wdt EXCEPT SELECT wd FROM wdt", nullptr, false},
        {"SELECT id, nm || wd FROM wdt WHERE nm IS NOT NULL AND wd IS NOT NULL", nullptr, false},
        {"SELECT id, wd || nm FROM wdt WHERE nm IS NOT NULL AND wd IS NOT NULL", nullptr, false},
        {"SELECT id FROM wdt WHERE wd IN (SELECT nm FROM wdt WHERE nm IS NOT NULL)", nullptr, false},
        {"SELECT wd FROM wdt WHERE id IN (1, 8, 10) ORDER BY wd",
         "SELECT wd FROM wdt WHERE id IN (1, 8, 10) ORDER BY wd COLLATE QR4", true},
        {"SELECT DISTINCT opened FROM wdt", nullptr, false},
        {"SELECT DISTINCT tm FROM wdt", nullptr, false},
        {"SELECT dt, COUNT(*) FROM wdt GROUP BY dt", nullptr, false},
        {"SELECT id FROM wdt WHERE opened IN (SELECT opened FROM wdt WHERE id IN (1, 4))", nullptr, false},
        {"SELECT id FROM wdt WHERE tm IN (SELECT tm FROM wdt WHERE id IN (1, 2))", nullptr, false},
        {"SELECT id FROM wdt WHERE tm NOT IN (SELECT tm FROM wdt WHERE id IN (1, 2)) AND tm IS NOT NULL", nullptr,
         false},
        {"SELECT id FROM wdt WHERE dt IN (SELECT dt FROM wdt WHERE id = 3)", nullptr, false},
        {"SELECT opened FROM wdt UNION SELECT opened FROM wdt", nullptr, false},
        {"SELECT id, opened + 1, opened - 1 FROM wdt WHERE opened IS NOT NULL",
         "SELECT id, date(opened, '+1 day'), date(opened, '-1 day') FROM wdt WHERE opened IS NOT NULL", false},
        {"SELECT id, opened + 30 FROM wdt WHERE opened < '2025-01-01'",
         "SELECT id, date(opened, '+30 days') FROM wdt WHERE opened < '2025-01-01'", false},
        {"SELECT id, tm + 1000, tm - 1000 FROM wdt WHERE tm IS NOT NULL",
         "SELECT id, time(tm, '+1 seconds'), time(tm, '-1 seconds') FROM wdt WHERE tm IS NOT NULL", false},
        {"SELECT id, dt + 1, dt - 1 FROM wdt WHERE dt IS NOT NULL",
         "SELECT id, datetime(dt, '+1 day'), datetime(dt, '-1 day') FROM wdt WHERE dt IS NOT NULL", false},
        {"SELECT id, dt + 0.25 FROM wdt WHERE dt IS NOT NULL",
         "SELECT id, datetime(dt, '+6 hours') FROM wdt WHERE dt IS NOT NULL", false},
        {"SELECT id FROM wdt WHERE opened IS NOT NULL AND opened + 1 > '2021-01-01'",
         "SELECT id FROM wdt WHERE opened IS NOT NULL AND date(opened, '+1 day') > '2021-01-01'", false},
    };
    for (const Statement& s : statements) Compare(s);
}

// The joins of the table again, each inner join that can hold its smaller side in memory
// doing so whatever the sides' sizes.
TEST_F(DifferentialTest, JoinsHoldingASideInMemory) {
    const int64_t saved = HashJoinMinRows();
    HashJoinMinRows() = 0;
    JoinStatistics() = {};
    for (const Statement& s : query_statements::HandWritten())
        if (std::string(s.Ours).find(" JOIN ") != std::string::npos || std::string(s.Ours).find(" d WHERE ") != std::string::npos)
            Compare(s);
    HashJoinMinRows() = saved;
    EXPECT_GE(JoinStatistics().HashJoins, 4);
}

// The generated statements per seed: 60 by default, the full 300 with
// QR4_DIFFERENTIAL_FULL=1 (the first 60 are the default's).
int GeneratedPerSeed() {
    const char* full = std::getenv("QR4_DIFFERENTIAL_FULL");
    return full != nullptr && std::string(full) == "1" ? 300 : 60;
}

// Seeded statements over emp: conjunctions of comparisons of non-NULL-safe forms.
TEST_F(DifferentialTest, GeneratedStatements) {
    const int count = GeneratedPerSeed();
    for (uint64_t seed : {1u, 2u, 3u}) {
        query_rows::Generator g(seed);
        for (int i = 0; i < count; ++i) {
            static const char* columns[] = {"dept_id", "bonus", "salary", "id"};
            static const char* operators[] = {"=", "<", ">", "<=", ">="};
            std::string where;
            const int parts = 1 + static_cast<int>(g.Below(3));
            for (int p = 0; p < parts; ++p) {
                if (p > 0) where += g.Percent(50) ? " AND " : " OR ";
                where += std::string(columns[g.Below(4)]) + " " + operators[g.Below(5)] + " " +
                         std::to_string(g.Below(50) * 10);
            }
            const bool ordered = g.Percent(50);
            const std::string sql = "SELECT id, bonus FROM emp WHERE " + where + (ordered ? " ORDER BY id" : "");
            Compare({sql.c_str(), nullptr, ordered});
        }
    }
}

// The known differences of meaning, each pinned with both engines' answers.
TEST_F(DifferentialTest, KnownDifferences) {
    struct Difference {
        const char* Ours;
        Answer OurAnswer;
        const char* SQLite;
        Answer TheirAnswer;
        const char* OurError = nullptr;  // our statement raises, with this in its message
        bool TheyFail = false;           // SQLite refuses its statement
        bool Exact = false;              // both answers pinned as given, empty ones too
    };
    const std::string one = Number(1), zero = Number(0), seven = Number(7);
    const Difference differences[] = {
        // A comparison with NULL: a <> x holds for a NULL a here.
        {"SELECT COUNT(*) FROM dups WHERE k <> 1 AND k IS NULL", {{Number(45)}},
         "SELECT COUNT(*) FROM dups WHERE k <> 1 AND k IS NULL", {{Number(0)}}},
        // NULL + x is x here.
        {"SELECT TOP 1 k + 1 FROM dups WHERE k IS NULL", {{Number(1)}},
         "SELECT k + 1 FROM dups WHERE k IS NULL LIMIT 1", {{"NULL"}}},
        // AVG over integers divides as integers here.
        {"SELECT AVG(k) FROM dups WHERE k = 1 OR k = 2", {{Number(1)}}, "SELECT AVG(k) FROM dups WHERE k = 1 OR k = 2",
         {}},
        // NOT over a comparison with NULL holds here.
        {"SELECT COUNT(*) FROM emp WHERE NOT (dept_id > 10) AND dept_id IS NULL", {},
         "SELECT COUNT(*) FROM emp WHERE NOT (dept_id > 10) AND dept_id IS NULL", {{Number(0)}}},
        // a = NULL means a IS NULL here.
        {"SELECT COUNT(*) FROM dups WHERE k = NULL", {{Number(45)}}, "SELECT COUNT(*) FROM dups WHERE k = NULL",
         {{zero}}},
        {"SELECT COUNT(*) FROM dups WHERE NOT (k > 10) AND k IS NULL", {{Number(45)}},
         "SELECT COUNT(*) FROM dups WHERE NOT (k > 10) AND k IS NULL", {{zero}}},
        // x NOT IN (SELECT ...) over a result holding NULL is true for every x not found here.
        {"SELECT COUNT(*) FROM one WHERE v NOT IN (SELECT k FROM dups)", {{one}},
         "SELECT COUNT(*) FROM one WHERE v NOT IN (SELECT k FROM dups)", {{zero}}},
        // x IN (SELECT ...) with x NULL and a NULL in the result is true here.
        {"SELECT COUNT(*) FROM dups WHERE k IS NULL AND k IN (SELECT k FROM dups)", {{Number(45)}},
         "SELECT COUNT(*) FROM dups WHERE k IS NULL AND k IN (SELECT k FROM dups)", {{zero}}},
        // Correlated sub-queries do not exist here: the outer name fails in the sub-query.
        {"SELECT id FROM dept d WHERE EXISTS (SELECT * FROM one o WHERE o.v = d.id)", {},
         "SELECT id FROM dept d WHERE EXISTS (SELECT * FROM one o WHERE o.v = d.id)", {{seven}}, "Native error: "},
        // A UNION of 3 and 2 columns gives 2 columns here.
        {"SELECT v, v, v FROM one UNION SELECT v, v FROM one", {{seven, seven}},
         "SELECT v, v, v FROM one UNION SELECT v, v FROM one", {}, nullptr, true},
        // SELECT * over a USING or NATURAL join lists the join columns twice here.
        {"SELECT * FROM one o JOIN one p USING (v)", {{seven, seven}}, "SELECT * FROM one o JOIN one p USING (v)",
         {{seven}}},
        {"SELECT * FROM one o NATURAL JOIN one p", {{seven, seven}}, "SELECT * FROM one o NATURAL JOIN one p",
         {{seven}}},
        // An unqualified name in two joined tables: the first table's column in the select
        // list, 10404 in a condition.
        {"SELECT v FROM one o CROSS JOIN one p", {{seven}}, "SELECT v FROM one o CROSS JOIN one p", {}, nullptr,
         true},
        {"SELECT o.v FROM one o JOIN one p ON v = p.v", {}, "SELECT o.v FROM one o JOIN one p ON v = p.v", {},
         "Native error: 10404", true},
        // A selected column outside GROUP BY raises 10342 here.
        {"SELECT k, s FROM dups WHERE k = 1 AND s = 'a' GROUP BY k", {},
         "SELECT k, s FROM dups WHERE k = 1 AND s = 'a' GROUP BY k", {{one, "a"}}, "Native error: 10342"},
        // ORDER BY names columns or positions only here.
        {"SELECT v FROM one ORDER BY v + 1", {}, "SELECT v FROM one ORDER BY v + 1", {{seven}}, "Native error: "},
        // INTERSECT binds tighter than UNION here; SQLite combines left to right.
        {"SELECT v FROM one UNION SELECT v FROM one INTERSECT SELECT v FROM none", {{seven}},
         "SELECT v FROM one UNION SELECT v FROM one INTERSECT SELECT v FROM none", {}, nullptr, false,
         true},
        // SELECT needs FROM here.
        {"SELECT 1", {}, "SELECT 1", {{one}}, "Native error: "},
        // An inner or outer join needs an equality of a column of each side here.
        {"SELECT a.id, b.id FROM dept a JOIN dept b ON a.id = b.id + 1 WHERE a.id < 3", {},
         "SELECT a.id, b.id FROM dept a JOIN dept b ON a.id = b.id + 1 WHERE a.id < 3", {{Number(2), one}},
         "Empty field list, item count = 0 - Native error: 10333"},
        // ROUND without decimals rounds halves to even here.
        {"SELECT ROUND(2.5), ROUND(3.5), ROUND(-2.5) FROM one", {{Number(2), Number(4), Number(-2)}},
         "SELECT ROUND(2.5), ROUND(3.5), ROUND(-2.5) FROM one", {{Number(3), Number(4), Number(-3)}}},
        // LENGTH and POS of NULL are 0 here.
        {"SELECT TOP 1 LENGTH(s), POS('a', s) FROM dups WHERE s IS NULL", {{zero, zero}},
         "SELECT LENGTH(s), instr(s, 'a') FROM dups WHERE s IS NULL LIMIT 1", {{"NULL", "NULL"}}},
        // SUBSTRING counts a start below 1 as 1, and an empty text is NULL here.
        {"SELECT SUBSTRING('abcdef', 0, 2), SUBSTRING('ab', 4) FROM one", {{"ab", "NULL"}},
         "SELECT SUBSTRING('abcdef', 0, 2), SUBSTRING('ab', 4) FROM one", {{"a", ""}}},
        // A number compared with a text compares as text here.
        {"SELECT COUNT(*) FROM proj WHERE hours > '50'", {{Number(75)}}, "SELECT COUNT(*) FROM proj WHERE hours > '50'",
         {{Number(223)}}},
    };
    for (const Difference& d : differences) {
        SCOPED_TRACE(d.Ours);
        if (d.OurError != nullptr || d.TheyFail || d.Exact) {
            if (d.OurError != nullptr) {
                std::string error;
                try {
                    Ours(d.Ours);
                } catch (const platform::Exception& e) {
                    error = platform::WideToUtf8(e.Message());
                }
                EXPECT_NE(error.find(d.OurError), std::string::npos) << error;
            } else {
                EXPECT_EQ(Ours(d.Ours), d.OurAnswer);
            }
            if (d.TheyFail) {
                EXPECT_THROW(Theirs(d.SQLite), std::runtime_error);
            } else {
                EXPECT_EQ(Theirs(d.SQLite), d.TheirAnswer);
            }
            continue;
        }
        const Answer ours = Ours(d.Ours), theirs = Theirs(d.SQLite);
        if (!d.OurAnswer.empty()) {
            EXPECT_EQ(ours, d.OurAnswer);
        }
        if (!d.TheirAnswer.empty()) {
            EXPECT_EQ(theirs, d.TheirAnswer);
        }
        EXPECT_NE(ours, theirs);
    }
}

}  // namespace
}  // namespace qr4::query_test
