// A session confined to its own database (as a server opens one for a remote
// connection): every statement that names another database, "MEMORY", or creates or
// drops a database is refused before it runs, also inside views and stored functions;
// the same statements on the same session unconfined run as the dialect says.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/os/File.h"
#include "qrd/core/base/QRDSession.h"
#include "tests/qrd/query/QueryFixture.h"

namespace qrd::query_test {
namespace {

std::string Refused(const std::string& Database) {
    return Native("Error - database '" + Database + "' cannot be reached through a remote connection", 60060);
}

class Confinement : public QueryFixture {
protected:
    void SetUp() override {
        QueryFixture::SetUp();
        UseCopy();
        // A second database of the process under its own alias, and a memory table.
        std::filesystem::copy_file(FixturePath(), Path("other.qrd"));
        other = components_test::DiskDatabase("other", Path("other.qrd"));
        other->Open();
        std::filesystem::copy_file(FixturePath(), Path("victim.qdb"));
        Exec(u"CREATE TABLE MEMORY cf_m (a INTEGER)");
        Exec(u"INSERT INTO MEMORY cf_m (a) VALUES (1)");
    }
    void TearDown() override {
        Confine(false);
        for (const char16_t* table : {u"cf_m", u"cf_into", u"cf_new"}) {
            try {
                Exec(std::u16string(u"DROP TABLE IF EXISTS MEMORY ") + table);
            } catch (...) {
            }
        }
        queries.clear();
        if (other != nullptr) other->Close();
        other.reset();
        QueryFixture::TearDown();
    }

    std::string Path(const std::string& Name) const { return Folder / Name; }
    std::u16string Quoted(const std::string& Name) const { return u"'" + platform::Utf8ToWide(Path(Name)) + u"'"; }
    void Confine(bool Value) { database->Handle()->SetRemoteConfined(Value); }

    void Exec(const std::u16string& SQL) { NewQuery(SQL).ExecSQL(); }
    // The error text of SQL run as a statement (empty when it runs).
    std::string ExecError(const std::u16string& SQL) {
        auto [code, text] = ErrorOf([&] { Exec(SQL); });
        (void)code;
        return text;
    }
    Rows MemoryRows() { return Run(u"SELECT a FROM MEMORY cf_m ORDER BY a"); }

    std::unique_ptr<TQRDDatabase> other;
};

std::vector<std::string> FilesIn(const std::string& Folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// One statement; the database a confined session names in refusing it (empty: it runs
// there too, being the session's own; "=": the dialect refuses it before, both ways
// alike); and what the unconfined session answers (empty: it runs).
struct Case {
    std::u16string SQL;
    std::string RefusedName;
    std::string Local;
};

TEST_F(Confinement, StatementsOutsideTheOwnDatabaseAreRefusedOnlyWhenConfined) {
    const std::string noTemp = Native(
        "Cannot open table or sub-query. \r\nTableName = cf_m\r\nDatabaseName = TEMP\r\nSessionName = \r\n"
        "InMemory = False\r\nSubQuery SQL: \r\n\r\nError: \r\n" +
            Native("Cannot open database 'TEMP'", 11245),
        10303);
    const std::vector<Case> cases = {
        // The dialect names the memory database by its keyword, without a dot.
        {u"SELECT * FROM MEMORY.cf_m", "=", Native("Table name expected, but '.' found at line 1, column 21", 30230)},
        {u"SELECT * INTO MEMORY.cf_into FROM t", "=",
         Native("Table name expected, but '.' found at line 1, column 21", 30231)},
        {u"SELECT * FROM MEMORY cf_m", "MEMORY", ""},
        {u"SELECT * FROM [MEMORY].cf_m", "MEMORY", ""},
        {u"SELECT * FROM TEMP.cf_m", "TEMP", noTemp},
        {u"SELECT * INTO MEMORY cf_into FROM t", "MEMORY", ""},
        {u"SELECT * FROM other.t", "other", ""},
        {u"SELECT * FROM t, OTHER.u", "OTHER", ""},
        {u"SELECT * FROM t WHERE id IN (SELECT a FROM MEMORY cf_m)", "MEMORY", ""},
        {u"SELECT * FROM (SELECT a FROM MEMORY cf_m) s", "MEMORY", ""},
        {u"INSERT INTO MEMORY cf_m (a) VALUES (2)", "MEMORY", ""},
        {u"INSERT INTO other.w (x) VALUES (2)", "other", ""},
        {u"UPDATE MEMORY cf_m SET a = 3", "MEMORY", ""},
        {u"DELETE FROM other.e", "other", ""},
        {u"CREATE TABLE MEMORY cf_new (a INTEGER)", "MEMORY", ""},
        {u"CREATE INDEX cf_ix ON MEMORY cf_m (a)", "MEMORY", ""},
        {u"DROP INDEX MEMORY cf_m.cf_ix", "MEMORY", ""},
        {u"CREATE VIEW cf_v AS SELECT a FROM MEMORY cf_m", "MEMORY", ""},
        {u"CREATE DATABASE FILE " + Quoted("x.qdb"), Path("x.qdb"), ""},
        {u"DROP DATABASE FILE " + Quoted("victim.qdb"), Path("victim.qdb"), ""},
        {u"CREATE DATABASE MEMORY cf_db", "cf_db", ""},
        {u"DROP DATABASE MEMORY cf_db", "cf_db", ""},
        {u"DELETE FROM MEMORY cf_m", "MEMORY", ""},
        // The own database, named or not, stays reachable.
        {u"SELECT * FROM t", "", ""},
        {u"SELECT * FROM qdb.t", "", ""},
        {u"SELECT * FROM QDB.t WHERE id IN (SELECT id FROM u)", "", ""},
        // Work and result tables the processor makes for itself are no references.
        {u"SELECT DISTINCT a, COUNT(*) FROM t GROUP BY a ORDER BY a", "", ""},
        {u"SELECT b FROM t UNION SELECT d FROM u", "", ""},
        {u"INSERT INTO qdb.w (x) VALUES (50)", "", ""},
        {u"CREATE TABLE cf_own (a INTEGER)", "", ""},
        {u"DROP TABLE cf_own", "", ""},
    };
    const Rows otherW = Run(u"SELECT x FROM other.w ORDER BY x");
    const std::vector<std::string> files = FilesIn(Folder.Path());
    Confine(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.SQL) + " (confined)");
        const std::string expected = c.RefusedName == "=" ? c.Local : c.RefusedName.empty() ? "" : Refused(c.RefusedName);
        EXPECT_EQ(ExecError(c.SQL), expected);
    }
    Confine(false);
    // Nothing of what the refused statements name was made, changed or removed.
    EXPECT_EQ(FilesIn(Folder.Path()), files);
    EXPECT_EQ(MemoryRows(), Rows{{"1"}});
    EXPECT_EQ(Run(u"SELECT x FROM other.w ORDER BY x"), otherW);
    EXPECT_EQ(Run(u"SELECT COUNT(*) FROM other.e"), Rows{{"0"}});
    for (const char16_t* absent : {u"SELECT * FROM MEMORY cf_into", u"SELECT * FROM MEMORY cf_new", u"SELECT * FROM cf_v"})
        EXPECT_NE(ErrorText(absent), "") << platform::WideToUtf8(absent);
    // Unconfined, the same statements run as the dialect says.
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.SQL) + " (local)");
        EXPECT_EQ(ExecError(c.SQL), c.Local);
    }
    EXPECT_EQ(MemoryRows(), Rows{});
    EXPECT_EQ(Run(u"SELECT COUNT(*) FROM MEMORY cf_into"), Rows{{"4"}});
    EXPECT_TRUE(std::filesystem::exists(Path("x.qdb")));
    EXPECT_FALSE(std::filesystem::exists(Path("victim.qdb")));
}

TEST_F(Confinement, StoredFunctionBodiesAreRefusedAtCreateAndAtCall) {
    const std::u16string procedure = u"CREATE PROCEDURE cf_p(); BEGIN INSERT INTO MEMORY cf_m (a) VALUES (7); END;";
    const std::u16string function =
        u"CREATE FUNCTION cf_f: INTEGER; BEGIN INSERT INTO MEMORY cf_m (a) VALUES (8); RESULT := 1; END;";
    Confine(true);
    EXPECT_EQ(ExecError(procedure), Refused("MEMORY"));
    EXPECT_EQ(ExecError(function), Refused("MEMORY"));
    EXPECT_EQ(database->Handle()->FindStoredFunction(u"cf_p"), u"");
    EXPECT_EQ(database->Handle()->FindStoredFunction(u"cf_f"), u"");
    // Made unconfined, they run there.
    Confine(false);
    EXPECT_EQ(ExecError(procedure), "");
    EXPECT_EQ(ExecError(function), "");
    EXPECT_EQ(ExecError(u"EXECUTE PROCEDURE cf_p()"), "");
    EXPECT_EQ(Run(u"SELECT cf_f() FROM w WHERE x = 10"), Rows{{"1"}});
    EXPECT_EQ(MemoryRows(), (Rows{{"1"}, {"7"}, {"8"}}));
    // Called by the confined session, their bodies are refused before they write.
    Confine(true);
    EXPECT_EQ(ExecError(u"EXECUTE PROCEDURE cf_p()"), Refused("MEMORY"));
    EXPECT_EQ(ErrorText(u"SELECT cf_f() FROM w WHERE x = 10"), Refused("MEMORY"));
    TQRDSQLParams params;
    TQRDVariant result(bftUnknown);
    EXPECT_EQ(ErrorOf([&] { database->ExecuteStoredFunction(u"cf_f", &result, &params); }).second, Refused("MEMORY"));
    Confine(false);
    EXPECT_EQ(MemoryRows(), (Rows{{"1"}, {"7"}, {"8"}}));
}

TEST_F(Confinement, AViewOverAnotherDatabaseIsRefusedWhenConfined) {
    Exec(u"CREATE VIEW cf_v AS SELECT a FROM MEMORY cf_m");
    Exec(u"CREATE VIEW cf_own AS SELECT id FROM t WHERE id < 3");
    Confine(true);
    EXPECT_EQ(ErrorText(u"SELECT * FROM cf_v"), Refused("MEMORY"));
    EXPECT_EQ(ErrorText(u"SELECT * FROM cf_own"), "");
    EXPECT_EQ(Run(u"SELECT * FROM cf_own"), (Rows{{"1"}, {"2"}}));
    Confine(false);
    EXPECT_EQ(Run(u"SELECT * FROM cf_v"), Rows{{"1"}});
}

}  // namespace
}  // namespace qrd::query_test
