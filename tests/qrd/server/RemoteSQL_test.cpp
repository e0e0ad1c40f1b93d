// SQL through a query component on a client database, against a local query component on
// the same file: the same rows for queries, parameter changes, projections, joins, groups
// and set operations; result tables holding only the result's rows; live results edited;
// statements, definitions and transactions; errors; and, over the fault relay, parameterised
// statements each run exactly once.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qrd/components/QRDQuery.h"
#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/query/QRDQueryStartup.h"
#include "tests/qrd/query/QueryFixture.h"
#include "tests/qrd/server/RemoteTablesFixture.h"

namespace qrd::remote_test {
namespace {

using query_test::Native;
using query_test::ReadRows;
using query_test::Rows;

// Holds two database components on one file: alias "rshop" goes through the server and alias
// "lshop" opens shop.qdb directly. A test runs the same SQL under both aliases and compares, or
// changes data under one and looks through the other. The expected numbers rest on an items table
// of 1000 rows with ids from 1 to 1000, names such as 'item 3' and 100 rows in a group.
class RemoteSQL : public RemoteTablesFixture {
protected:
    // The order matters: the file and its items table are made before the server serves it and
    // before the local component opens it. WithRelay puts the fault relay between client and
    // server.
    void Start(bool WithRelay = false) {
        EnsureSharedDatabases();
        MakeShopItems();
        StartServer(WithRelay);
        remote = OpenDatabase("rshop", "shop");
        local = components_test::DiskDatabase("lshop", Folder / "shop.qdb");
        local->Open();
    }
    void SetUp() override { Start(); }
    // The relay, present only after Start(true), stops making faults first, so the closing traffic
    // gets through. Queries go before the databases whose aliases they use.
    void TearDown() override {
        if (Relay) Relay->SetRates({}, {});
        queries.clear();
        remote.reset();
        local.reset();
    }

    // The returned reference stays valid while later queries are added, because the vector moves
    // its pointers and not the queries. It ends when the entry is popped or the vector is cleared.
    TQRDQuery& NewQuery(const std::string& Alias, const std::u16string& SQL, bool RequestLive = false) {
        queries.push_back(std::make_unique<TQRDQuery>(nullptr));
        TQRDQuery& query = *queries.back();
        query.SetDatabaseName(Alias);
        query.SetRequestLive(RequestLive);
        query.SQL()->SetText(SQL);
        return query;
    }
    // The query is closed but stays in queries until TearDown, so tests that count statements on
    // the server drive their own query instead.
    Rows Run(const std::string& Alias, const std::u16string& SQL) {
        TQRDQuery& query = NewQuery(Alias, SQL);
        query.Open();
        Rows rows = ReadRows(query);
        query.Close();
        return rows;
    }
    std::vector<std::string> Columns(TQRDQuery& Query) {
        std::vector<std::string> names;
        for (int i = 0; i < Query.Fields().Count(); ++i) names.push_back(platform::WideToUtf8(Query.Fields()[i]->FieldName()));
        return names;
    }
    // Where is appended straight after the table name, so it must begin with a space, as in u"
    // WHERE grp = 1". The single cell comes back as text and is converted here.
    int64_t Count(const std::string& Alias, const std::u16string& Where = u"") {
        return std::stoll(Run(Alias, u"SELECT COUNT(*) FROM items" + Where).at(0).at(0));
    }

    // Declared before the databases and queries, so it is destroyed after them and the query
    // support outlives everything that uses it.
    TQRDQueryStartupGuard Query;
    std::unique_ptr<TQRDDatabase> remote;
    std::unique_ptr<TQRDDatabase> local;
    std::vector<std::unique_ptr<TQRDQuery>> queries;
};

TEST_F(RemoteSQL, QueriesGiveTheLocalRows) {
    const char16_t* statements[] = {
        u"SELECT grp, COUNT(*), SUM(price) FROM items GROUP BY grp",
        u"SELECT i.id, i.name, c.name FROM items i JOIN customers c ON c.id = i.grp WHERE i.id < 40 ORDER BY i.id",
        u"SELECT DISTINCT grp FROM items",
        u"SELECT id FROM items WHERE id < 5 UNION SELECT id FROM items WHERE id > 995",
        u"SELECT * FROM items WHERE name LIKE 'item 99%' ORDER BY price DESC, id",
    };
    for (const char16_t* sql : statements) {
        SCOPED_TRACE(platform::WideToUtf8(sql));
        const Rows expected = Run("lshop", sql);
        // Two empty results would compare equal and prove nothing, so the local rows must exist.
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(Run("rshop", sql), expected);
    }
}

TEST_F(RemoteSQL, AChangedParameterGivesANewResult) {
    // The same parameter run is made with a live result and with a result table, since the two
    // reach the rows by different ways.
    for (bool live : {false, true}) {
        SCOPED_TRACE(live ? "live" : "result table");
        TQRDQuery& r = NewQuery("rshop", u"SELECT * FROM items WHERE price > :p ORDER BY id", live);
        TQRDQuery& l = NewQuery("lshop", u"SELECT * FROM items WHERE price > :p ORDER BY id");
        // Prepared once outside the loop, so the three opens below reuse one statement with new
        // values.
        r.Prepare();
        // Going back to 10 after 90 shows that neither the smaller result nor the first one is
        // left over.
        for (int32_t p : {10, 90, 10}) {
            r.ParamByName(u"p")->SetAsInteger(p);
            l.ParamByName(u"p")->SetAsInteger(p);
            r.Open();
            l.Open();
            const Rows expected = ReadRows(l);
            // Prices are spread so that each step of p removes ten rows: p = 10 leaves 900 rows
            // and p = 90 leaves 100.
            EXPECT_EQ(expected.size(), static_cast<size_t>(10 * (100 - p)));
            EXPECT_EQ(ReadRows(r), expected);
            r.Close();
            l.Close();
        }
    }
}

TEST_F(RemoteSQL, AProjectionKeepsItsColumnsAndOrder) {
    for (bool live : {false, true}) {
        TQRDQuery& r = NewQuery("rshop", u"SELECT name, id FROM items WHERE id BETWEEN 3 AND 5", live);
        r.Open();
        // The select lists name before id and leaves out the other columns; a live result must
        // show that same shape and not the table's own.
        EXPECT_EQ(Columns(r), (std::vector<std::string>{"name", "id"}));
        EXPECT_EQ(ReadRows(r), (Rows{{"item 3", "3"}, {"item 4", "4"}, {"item 5", "5"}}));
        r.Close();
    }
}

TEST_F(RemoteSQL, AResultTableCarriesOnlyTheRowsOfItsWhere) {
    // Measures one query by the growth of the server's count of answer bytes for qrcrqExecSQL, so
    // earlier statements do not matter.
    const auto answerBytes = [&](const std::u16string& sql, size_t rows) {
        const int64_t before = Handler->Statistics().AnswerBytes(qrcrqExecSQL);
        EXPECT_EQ(Run("rshop", sql).size(), rows);
        return Handler->Statistics().AnswerBytes(qrcrqExecSQL) - before;
    };
    const int64_t ten = answerBytes(u"SELECT * FROM items WHERE id < 11", 10);
    const int64_t all = answerBytes(u"SELECT * FROM items", 1000);
    // The full table has 100 times the rows, but fixed parts of an answer weigh more in the small
    // one, so a factor of 20 is enough. If ten is 1,000 bytes, all must exceed 20,000.
    EXPECT_LT(ten * 20, all);
    // The upper bound catches a count that misses the rows: were ten 0, the first check could
    // still pass but this one would fail.
    EXPECT_GT(ten * 1000, all);
}

TEST_F(RemoteSQL, ALiveResultIsEditedAndTheChangeIsVisibleLocally) {
    TQRDQuery& r = NewQuery("rshop", u"SELECT * FROM items WHERE grp = 3", true);
    r.Open();
    // RequestLive is only a request; a result that is not read-only shows that it was granted.
    EXPECT_FALSE(r.ReadOnly());
    EXPECT_EQ(ReadRows(r).size(), 100u);
    // ReadRows has moved through the whole result, so the row to edit is looked up again. Id 13
    // belongs to group 3 and is therefore in the result.
    ASSERT_TRUE(r.Locate(u"id", platform::Variant::FromInt32(13), {}));
    r.Edit();
    r.FieldByName(u"name")->SetAsString(u"changed");
    r.Post();
    r.Close();
    auto table = OpenTable("lshop", u"items");
    ASSERT_TRUE(table->Locate(u"id", platform::Variant::FromInt32(13), {}));
    EXPECT_EQ(table->FieldByName(u"name")->AsString(), u"changed");
}

TEST_F(RemoteSQL, ALiveQueryReopenedKeepsOneStatementAndOneCursor) {
    TQRDQuery& r = NewQuery("rshop", u"SELECT id FROM items WHERE id BETWEEN :a AND :b ORDER BY id", true);
    r.Prepare();
    // The window slides by one row each time: i = 1 gives ids 1, 2, 3 and i = 100 gives 100, 101,
    // 102. Neighbouring windows overlap but never match, so a stale result shows at once.
    for (int32_t i = 1; i <= 100; ++i) {
        r.ParamByName(u"a")->SetAsInteger(i);
        r.ParamByName(u"b")->SetAsInteger(i + 2);
        r.Open();
        ASSERT_FALSE(r.ReadOnly());  // live
        ASSERT_EQ(ReadRows(r), (Rows{{std::to_string(i)}, {std::to_string(i + 1)}, {std::to_string(i + 2)}}));
        r.Close();
    }
    // One statement and one cursor may stay for the next open. A leak of one per open would read
    // about 100 here.
    EXPECT_LE(Handler->PreparedStatementCount(), 1);
    EXPECT_LE(Handler->OpenCursorCount(), 1);
    // UnPrepare gives up what Close may keep, so both counts must fall to zero.
    r.UnPrepare();
    EXPECT_EQ(Handler->PreparedStatementCount(), 0);
    EXPECT_EQ(Handler->OpenCursorCount(), 0);
}

TEST_F(RemoteSQL, ExecSQLOfASelectLeavesNoTemporaryDatabase) {
    // The later count is compared with this one, so databases registered before the loop do not
    // matter.
    const int32_t registered = TQRDDatabaseDataRegistry::Count();
    for (int i = 0; i < 100; ++i) {
        TQRDQuery& r = NewQuery("rshop", u"SELECT * FROM items WHERE id < 5");
        r.ExecSQL();
        // Destroys the query within the loop, and r with it, so a temporary database or statement
        // left behind adds up over 100 rounds.
        queries.pop_back();
    }
    EXPECT_EQ(TQRDDatabaseDataRegistry::Count(), registered);
    EXPECT_EQ(Handler->PreparedStatementCount(), 0);
}

TEST_F(RemoteSQL, StatementsChangeTheFileAsLocally) {
    // Runs a statement through the server and returns the row count the client got back for it.
    const auto exec = [&](const std::u16string& sql) {
        TQRDQuery& r = NewQuery("rshop", sql);
        r.ExecSQL();
        return r.RowsAffected();
    };
    EXPECT_EQ(exec(u"INSERT INTO items (id, grp, name, price) SELECT id + 1000, grp, name, price FROM items "
                   u"WHERE id <= 3"),
              3);
    // Counted after the insert, because the three copied rows bring their groups with them and the
    // UPDATE reaches them too.
    const int64_t inGroup1 = Count("lshop", u" WHERE grp = 1");
    EXPECT_EQ(exec(u"UPDATE items SET price = price + 1 WHERE grp = 1"), inGroup1);
    EXPECT_EQ(exec(u"DELETE FROM items WHERE id BETWEEN 991 AND 1000"), 10);
    // 1000 rows, plus 3 inserted, less the 10 of the inclusive range 991 to 1000.
    EXPECT_EQ(Count("lshop"), 993);
    // Definitions, each seen through the local connection.
    exec(u"CREATE TABLE x (a INTEGER)");
    EXPECT_TRUE(local->Handle()->TableExists(u"x"));
    exec(u"CREATE INDEX ix_a ON x (a)");
    exec(u"ALTER TABLE x ADD (b VARCHAR(5))");
    {
        // The block closes this local table before DROP TABLE needs the table for itself.
        auto x = OpenTable("lshop", u"x");
        EXPECT_EQ(x->Fields().Count(), 2);
        EXPECT_EQ(x->IndexDefs().Count(), 1);
    }
    exec(u"DROP TABLE x");
    EXPECT_FALSE(local->Handle()->TableExists(u"x"));
}

TEST_F(RemoteSQL, ARolledBackTransactionAddsNothing) {
    const auto exec = [&](const std::u16string& sql) { NewQuery("rshop", sql).ExecSQL(); };
    exec(u"START TRANSACTION");
    // START TRANSACTION runs as plain SQL, yet the database component must know of it, just as it
    // must know of the ROLLBACK below.
    EXPECT_TRUE(remote->InTransaction());
    exec(u"INSERT INTO items (id, grp, name, price) VALUES (2000, 0, 'x', 0)");
    exec(u"ROLLBACK");
    EXPECT_FALSE(remote->InTransaction());
    // Checked through both connections: the server's session must not still see the row, and the
    // file must not hold it.
    EXPECT_EQ(Count("rshop"), 1000);
    EXPECT_EQ(Count("lshop"), 1000);
}

TEST_F(RemoteSQL, ASyntaxErrorGivesTheDialectsTextOnce) {
    const auto [localText, localCode] = RaisedBy([&] { Run("lshop", u"SELEC * FROM items"); });
    const auto [remoteText, remoteCode] = RaisedBy([&] { Run("rshop", u"SELEC * FROM items"); });
    // Without this, two codes of 0 would count as a match even if neither side had raised a native
    // error.
    ASSERT_NE(localCode, 0);
    EXPECT_EQ(remoteCode, localCode);
    const std::string suffix = Native("", localCode);
    // The suffix is cut from the local text, so only the message itself is looked for inside the
    // longer remote text.
    EXPECT_NE(remoteText.find(localText.substr(0, localText.size() - suffix.size())), std::string::npos) << remoteText;
    // The native suffix once, at the end.
    EXPECT_EQ(remoteText.find(" - Native error: "), remoteText.size() - suffix.size()) << remoteText;
}

// A remote connection reaches only its own database: statements naming another database,
// the shared memory database, or a database file are refused before anything runs, and
// nothing is made or removed; the same statements through a local connection run.
TEST_F(RemoteSQL, StatementsReachingBeyondTheDatabaseAreRefused) {
    // Gives the full path of a file in the test folder as an SQL string literal.
    const auto quoted = [&](const char* Name) {
        return u"'" + platform::Utf8ToWide((std::filesystem::path(Folder.Path()) / Name).string()) + u"'";
    };
    const auto exec = [&](const std::string& Alias, const std::u16string& sql) {
        TQRDQuery& q = NewQuery(Alias, sql);
        // rfind with position 0 tests whether the text starts with SELECT. A plain select is
        // opened to give rows; one with INTO makes a table and is executed like the other
        // statements.
        if (sql.rfind(u"SELECT", 0) == 0 && sql.find(u" INTO ") == std::u16string::npos)
            q.Open();
        else
            q.ExecSQL();
    };
    // Database is the name the error text must quote: the file path for file statements, MEMORY,
    // or the alias put before the table name.
    const struct {
        std::u16string SQL;
        std::string Database;
    } cases[] = {
        {u"CREATE DATABASE FILE " + quoted("x.qdb"), (std::filesystem::path(Folder.Path()) / "x.qdb").string()},
        {u"DROP DATABASE FILE " + quoted("shop.qdb"), (std::filesystem::path(Folder.Path()) / "shop.qdb").string()},
        {u"SELECT * FROM MEMORY rs_t", "MEMORY"},
        {u"SELECT * INTO MEMORY rs_into FROM items", "MEMORY"},
        {u"SELECT * FROM lshop.customers", "lshop"},
        {u"INSERT INTO MEMORY rs_t (a) VALUES (1)", "MEMORY"},
    };
    // The memory table really exists, so a refusal below cannot come from a missing table.
    exec("lshop", u"CREATE TABLE MEMORY rs_t (a INTEGER)");
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.SQL));
        const auto [text, code] = RaisedBy([&] { exec("rshop", c.SQL); });
        EXPECT_EQ(code, 60060);
        EXPECT_NE(text.find("Error - database '" + c.Database +
                            "' cannot be reached through a remote connection - Native error: 60060"),
                  std::string::npos)
            << text;
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(Folder.Path()) / "x.qdb"));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(Folder.Path()) / "shop.qdb"));
    // Zero rows shows that the refused INSERT did not reach the memory table.
    EXPECT_EQ(Run("lshop", u"SELECT COUNT(*) FROM MEMORY rs_t"), (Rows{{"0"}}));
    // Locally the file statements run.
    exec("lshop", u"CREATE DATABASE FILE " + quoted("x.qdb"));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(Folder.Path()) / "x.qdb"));
    exec("lshop", u"DROP DATABASE FILE " + quoted("x.qdb"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(Folder.Path()) / "x.qdb"));
    // A memory table is not part of the test folder, so it is dropped by hand.
    exec("lshop", u"DROP TABLE MEMORY rs_t");
}

TEST_F(RemoteSQL, SelectIntoATableOfTheServedDatabaseRunsAsLocally) {
    const auto exec = [&](const std::string& Alias, const std::u16string& sql) { NewQuery(Alias, sql).ExecSQL(); };
    exec("rshop", u"SELECT id, name INTO rs_copy FROM items WHERE grp = 1");
    // Naming the served database itself, here shop, is allowed; only other databases are refused.
    // Ids 1 to 5 give the five rows counted below.
    exec("rshop", u"SELECT id INTO shop.rs_named FROM items WHERE id < 6");
    exec("lshop", u"SELECT id, name INTO ls_copy FROM items WHERE grp = 1");
    EXPECT_EQ(Run("lshop", u"SELECT * FROM rs_copy ORDER BY id"), Run("lshop", u"SELECT * FROM ls_copy ORDER BY id"));
    // Makes sure the two copies compared above were not both empty.
    EXPECT_EQ(Count("lshop", u" WHERE grp = 1"), 100);
    EXPECT_EQ(Run("rshop", u"SELECT COUNT(*) FROM rs_named"), (Rows{{"5"}}));
    // A table that exists already is refused as locally.
    const auto [localText, localCode] = RaisedBy([&] { exec("lshop", u"SELECT id INTO ls_copy FROM items"); });
    const auto [remoteText, remoteCode] = RaisedBy([&] { exec("rshop", u"SELECT id INTO rs_copy FROM items"); });
    EXPECT_NE(localCode, 0) << localText;
    EXPECT_EQ(remoteCode, localCode) << remoteText;
    // Another database stays out of reach.
    const auto [otherText, otherCode] = RaisedBy([&] { exec("rshop", u"SELECT id INTO lshop.rs_other FROM items"); });
    EXPECT_EQ(otherCode, 60060) << otherText;
    EXPECT_FALSE(local->Handle()->TableExists(u"rs_other"));
}

// The class of what Work raised and its native code, as a program sees it.
std::pair<std::string, int32_t> ErrorKindOf(const std::function<void()>& Work) {
    try {
        Work();
    } catch (const EQRDException& e) {
        return {"EQRDException", e.NativeError};
    } catch (const platform::EDatabaseError&) {
        // A database error without a native code is paired with 0; the class name still keeps it
        // apart from the other results.
        return {"EDatabaseError", 0};
    } catch (const std::exception&) {
        return {"other", 0};
    }
    return {"nothing raised", 0};
}

TEST_F(RemoteSQL, AnEngineErrorOfAStatementReachesTheProgramAsLocally) {
    // Three ways to break the primary key: a plain insert of a used id, an update onto a used id,
    // and an insert fed by a select.
    const char16_t* statements[] = {
        u"INSERT INTO items (id, grp, name, price) VALUES (1, 0, 'dup', 0)",
        u"UPDATE items SET id = 2 WHERE id = 3",
        u"INSERT INTO items (id, grp, name, price) SELECT id, grp, name, price FROM items WHERE id = 4",
    };
    for (const char16_t* sql : statements) {
        SCOPED_TRACE(platform::WideToUtf8(sql));
        const auto localKind = ErrorKindOf([&] { NewQuery("lshop", sql).ExecSQL(); });
        const auto remoteKind = ErrorKindOf([&] { NewQuery("rshop", sql).ExecSQL(); });
        EXPECT_EQ(remoteKind, localKind);
        // The local text whole after the remote command's line, and no code added to it.
        const std::string localText = RaisedBy([&] { NewQuery("lshop", sql).ExecSQL(); }).first;
        const std::string remoteText = RaisedBy([&] { NewQuery("rshop", sql).ExecSQL(); }).first;
        EXPECT_EQ(remoteText, "Error - remote command failed. ReplyNo = 4, error message:\r\n" + localText);
        EXPECT_NE(localText.find("30319"), std::string::npos) << localText;
    }
    EXPECT_EQ(Count("rshop"), 1000);
}

class RemoteSQLGrowth : public RemoteSQL {
protected:
    // Starts nothing, because the test must build its own shop.qdb before a server or local
    // component opens the file.
    void SetUp() override {}
};

// An UPDATE of an indexed column of every row, on a compact file, through a local
// connection and then through the server: neither grows the file beyond a few pages. The
// server's sessions set no search count for room in the tables; without a default they
// searched no page and moved every updated record to a fresh one (about a page a row).
TEST_F(RemoteSQLGrowth, AnUpdateOfEveryRowGrowsTheFileNoMoreThanLocally) {
    EnsureSharedDatabases();
    const std::filesystem::path file = std::filesystem::path(Folder.Path()) / "shop.qdb";
    const auto size = [&] { return static_cast<int64_t>(std::filesystem::file_size(file)); };
    {
        auto database = components_test::DiskDatabase("maker", Folder / "shop.qdb");
        database->SetExclusive(true);
        database->Open();
        TQRDTable table(nullptr);
        table.SetDatabaseName("maker");
        table.SetTableName(u"t");
        table.AdvFieldDefs()->Add(u"id", aftInteger, 0, true);
        table.AdvFieldDefs()->Add(u"n", aftInteger, 0, false);
        table.AdvFieldDefs()->Add(u"name", aftString, 40, false);
        table.IndexDefs().Add(u"PK_t", u"id", platform::TIndexOptions{platform::ixPrimary});
        table.IndexDefs().Add(u"IX_n", u"n", platform::TIndexOptions{});
        table.CreateTable();
        table.Open();
        // The 1000 appends share one transaction, which is committed before the file is measured.
        database->StartTransaction();
        for (int32_t id = 1; id <= 1000; ++id) {
            table.Append();
            table.Fields()[0]->SetAsInteger(id);
            table.Fields()[1]->SetAsInteger(0);
            table.Fields()[2]->SetAsString(u"name of the row");
            table.Post();
        }
        database->Commit(true);
        table.Close();
        // The exclusive maker connection has to be gone before the local one and the server can
        // open the file.
        database->Close();
    }
    const int64_t made = size();
    const auto update = [&](const std::string& Alias) {
        // Raising n changes each row's record and its key in IX_n, so both the table and the index
        // are written.
        TQRDQuery& q = NewQuery(Alias, u"UPDATE t SET n = n + 1");
        q.ExecSQL();
        EXPECT_EQ(q.RowsAffected(), 1000);
    };
    local = components_test::DiskDatabase("lshop", Folder / "shop.qdb");
    local->Open();
    update("lshop");
    const int64_t localSize = size();
    // 64 KB is about 65 bytes a row, far less than the growth if every updated row took a new
    // page.
    EXPECT_LE(localSize, made + 64 * 1024);
    // The local side is released first, so the second update is made by the server's session
    // alone.
    queries.clear();
    local.reset();
    StartServer(false);
    remote = OpenDatabase("rshop", "shop");
    update("rshop");
    // Measured from the size after the local update, so this bounds just the growth the server's
    // update adds.
    EXPECT_LE(size(), localSize + 64 * 1024) << "made " << made << ", after the local update " << localSize;
}

class RemoteSQLUnderFaults : public RemoteSQL {
protected:
    // Left empty so that the test itself can call Start with the relay.
    void SetUp() override {}
};

TEST_F(RemoteSQLUnderFaults, EachParameterisedStatementRunsOnce) {
    Start(true);
    // Set after Start has opened the database, so these faults hit the statements and not the
    // connecting. Both directions suffer, so requests as well as answers get lost.
    Relay->SetRates(test::BadNetwork(), test::BadNetwork());
    TQRDQuery& insert = NewQuery("rshop", u"INSERT INTO items (id, grp, name, price) VALUES (:id, :g, :n, :p)");
    TQRDQuery& select = NewQuery("rshop", u"SELECT id, grp, name, price FROM items WHERE id = :id");
    insert.Prepare();
    select.Prepare();
    int64_t executions = 0;
    for (int32_t id = 5001; id <= 5200; ++id) {
        insert.ParamByName(u"id")->SetAsInteger(id);
        // The values follow from the id and can be checked later: 5001 gives group 3, name f5001
        // and price 1250.25. Quarters have an exact binary form, so the price comes back
        // unrounded.
        insert.ParamByName(u"g")->SetAsInteger(id % 7);
        insert.ParamByName(u"n")->SetAsString(u"f" + platform::Utf8ToWide(std::to_string(id)));
        insert.ParamByName(u"p")->SetAsFloat(id / 4.0);
        insert.ExecSQL();
        ++executions;
        EXPECT_EQ(insert.RowsAffected(), 1);
    }
    for (int32_t id = 5001; id <= 5200; ++id) {
        select.ParamByName(u"id")->SetAsInteger(id);
        select.Open();
        ++executions;
        // The price text is taken from the row itself, as its format is not the point here; the
        // number is checked separately below.
        const std::string price = query_test::CellText(*select.Fields()[3]);
        EXPECT_EQ(ReadRows(select), (Rows{{std::to_string(id), std::to_string(id % 7), "f" + std::to_string(id), price}}));
        EXPECT_DOUBLE_EQ(select.Fields()[3]->AsFloat(), id / 4.0);
        select.Close();
    }
    // 200 inserts and 200 selects make 400. A statement repeated after a lost answer would raise
    // the server's count, and a lost one would lower it.
    EXPECT_EQ(Handler->Statistics().Executed(qrcrqExecSQL), executions);
    Relay->SetRates({}, {});
    EXPECT_EQ(Count("lshop"), 1200);
    // Shows that the relay did drop packets; otherwise the test would pass without having tried a
    // resend.
    EXPECT_GT(Relay->Up.Dropped + Relay->Down.Dropped, 0u);
}

}  // namespace
}  // namespace qrd::remote_test
