// The query component over a scripted SQL processor: the text and its parameters, the
// prepared state and the processor's life, the record counts, the database's SQL
// events and the master-detail link.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/DataSource.h"
#include "qr4/components/QR4Query.h"
#include "tests/qr4/components/ComponentsFixture.h"
#include "tests/qr4/components/TestSQLProcessor.h"

namespace qr4::components_test {
namespace {

using Strings = std::vector<std::string>;

// The native code of the engine error Action raises (0 for none or another error) and
// its message.
std::pair<int32_t, std::string> EngineError(const std::function<void()>& Action) {
    try {
        Action();
    } catch (const EQR4Exception& e) {
        return {e.NativeError, platform::WideToUtf8(e.Message())};
    } catch (const std::exception& e) {
        return {0, e.what()};
    }
    return {0, ""};
}

class QueryTest : public ComponentsTest {
protected:
    void SetUp() override {
        ComponentsTest::SetUp();
        File = Path("q.qr4");
        MakeIdNameTable(File, "T", {1, 2, 3});
        Db = NewDatabase("DB", File);
        Query = std::make_unique<TQR4Query>(nullptr);
        Query->SetDatabaseName("DB");
        Script.CursorTable = "T";
    }
    void TearDown() override {
        Query.reset();
        Db.reset();
        ComponentsTest::TearDown();
    }
    std::vector<int32_t> Ids() {
        std::vector<int32_t> ids;
        for (Query->First(); !Query->Eof(); Query->Next()) ids.push_back(Query->FieldByName(u"ID")->AsInteger());
        return ids;
    }

    std::string File;
    std::unique_ptr<TQR4Database> Db;
    TestProcessorScript Script;
    TestProcessorGuard Guard{Script};
    std::unique_ptr<TQR4Query> Query;
};

// "?" markers become named parameters in the text (rewritten token by token); Text keeps
// the markers as "?".
TEST_F(QueryTest, PositionalMarkersAreNamed) {
    Query->SetSQLText("SELECT * FROM t WHERE a = ? AND b = ?");
    EXPECT_EQ(Query->SQLText(), "SELECT * FROM t WHERE a = :QR4_MS_Param0 AND b = :QR4_MS_Param1 ; ");
    ASSERT_EQ(Query->ParamCount(), 2);
    EXPECT_EQ(Query->Params().Items(0)->Name(), u"QR4_MS_Param0");
    EXPECT_EQ(Query->Params().Items(1)->Name(), u"QR4_MS_Param1");
    EXPECT_EQ(Query->Text(), "SELECT * FROM t WHERE a = ? AND b = ? ; ");
    // Values of parameters that keep their names survive a new text.
    Query->ParamByName("QR4_MS_Param0")->SetAsInteger(5);
    Query->SetSQL({"SELECT * FROM t", "WHERE a = :QR4_MS_Param0"});
    ASSERT_EQ(Query->ParamCount(), 1);
    EXPECT_EQ(Query->ParamByName("QR4_MS_Param0")->AsInteger(), 5);
    EXPECT_EQ(Failure([&] { Query->ParamByName("NONE"); }), "Parameter 'NONE' not found");
    // Without ParamCheck the list stays as it is.
    Query->SetParamCheck(false);
    Query->SetSQLText("SELECT * FROM t WHERE c = :C");
    EXPECT_EQ(Query->ParamCount(), 1);
    EXPECT_EQ(Query->Text(), "SELECT * FROM t WHERE c = :C");
}

// The same text assigned again leaves an open query open; another text closes it.
TEST_F(QueryTest, OnlyANewTextDisconnects) {
    int closes = 0;
    Query->AfterClose = [&](platform::TDataSet&) { ++closes; };
    Query->SetSQLText("SELECT * FROM T");
    Query->Open();
    EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 2, 3}));
    Query->SetSQLText("SELECT * FROM T");
    EXPECT_TRUE(Query->Active());
    EXPECT_EQ(closes, 0);
    Query->SetSQLText("SELECT ID FROM T");
    EXPECT_FALSE(Query->Active());
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(Script.Prepared, Strings{"SELECT * FROM T"});
}

// RowsAffected: -1 before any run, the count of an ExecSQL (kept after unpreparing), the
// processor's count while a result is open, -1 again once it is closed.
TEST_F(QueryTest, RowsAffected) {
    Query->SetSQLText("UPDATE T SET NAME = 'x'");
    EXPECT_EQ(Query->RowsAffected(), -1);
    Script.RowsAffected = 7;
    Query->ExecSQL();
    EXPECT_FALSE(Query->Prepared());
    EXPECT_EQ(Query->RowsAffected(), 7);
    Query->Prepare();
    Query->ExecSQL();
    EXPECT_TRUE(Query->Prepared());
    EXPECT_EQ(Query->RowsAffected(), 7);
    Query->UnPrepare();
    EXPECT_EQ(Query->RowsAffected(), 7);
    EXPECT_EQ(Script.Freed, Script.Made);
    Query->SetSQLText("SELECT * FROM T");
    Script.RowsAffected = 3;
    Query->Open();
    EXPECT_EQ(Query->RowsAffected(), 3);
    Query->Close();
    EXPECT_EQ(Query->RowsAffected(), -1);
}

TEST_F(QueryTest, ExecSQLNeedsAClosedQuery) {
    Query->SetSQLText("SELECT * FROM T");
    Query->Open();
    EXPECT_EQ(Failure([&] { Query->ExecSQL(); }), "Cannot perform this operation on an open dataset");
    EXPECT_TRUE(Query->Active());
}

// BeforeExecuteSQL can stop both runs; AfterExecuteSQL follows each run.
TEST_F(QueryTest, DatabaseEventsAroundARun) {
    Query->SetSQLText("SELECT * FROM T");
    int after = 0;
    Db->AfterExecuteSQL = [&](TQR4Query* Sender) {
        EXPECT_EQ(Sender, Query.get());
        ++after;
    };
    Query->Open();
    Query->Close();
    Query->ExecSQL();
    EXPECT_EQ(after, 2);
    Db->BeforeExecuteSQL = [&](TQR4Query* Sender, bool& Abort) {
        EXPECT_EQ(Sender, Query.get());
        Abort = true;
    };
    const size_t runs = Script.Runs.size();
    EXPECT_EQ(Failure([&] { Query->Open(); }), "Execute SQL script is blocked by database event");
    EXPECT_FALSE(Query->Active());
    EXPECT_EQ(Failure([&] { Query->ExecSQL(); }), "Execute SQL script is blocked by database event");
    EXPECT_EQ(Script.Runs.size(), runs);
    EXPECT_EQ(after, 2);
}

// An empty list: 30142 when prepared, 20034 when opened or executed; one character is
// not a statement either.
TEST_F(QueryTest, MissingStatements) {
    EXPECT_EQ(EngineError([&] { Query->Prepare(); }),
              std::make_pair(30142, std::string("No SQL statement available - Native error: 30142")));
    EXPECT_FALSE(Query->Prepared());
    EXPECT_EQ(EngineError([&] { Query->Open(); }),
              std::make_pair(20034, std::string("No SQL statement available - Native error: 20034")));
    EXPECT_EQ(EngineError([&] { Query->ExecSQL(); }).first, 20034);
    Query->SetSQLText("x");
    EXPECT_EQ(EngineError([&] { Query->Prepare(); }).first, 30142);
    EXPECT_EQ(Script.Made, 0);
    EXPECT_EQ(Query->Database(), nullptr);
}

// Without a factory nothing can be prepared; a processor that fails to prepare goes at
// once and leaves the query unprepared.
TEST_F(QueryTest, NoProcessor) {
    Query->SetSQLText("SELECT * FROM T");
    SetSQLProcessorFactory({});
    EXPECT_EQ(Failure([&] { Query->Prepare(); }), "Error - SQL processor is switched off by compiler directives");
    EXPECT_EQ(Failure([&] { Query->Open(); }), "Error - SQL processor is switched off by compiler directives");
    EXPECT_FALSE(Query->Prepared());
    TestProcessorGuard again(Script);
    Script.PrepareFails = true;
    EXPECT_EQ(EngineError([&] { Query->Prepare(); }).first, 12345);
    EXPECT_FALSE(Query->Prepared());
    EXPECT_EQ(Query->StmtHandle(), nullptr);
    EXPECT_EQ(Script.Made, 1);
    EXPECT_EQ(Script.Freed, 1);
    EXPECT_EQ(Query->Database(), nullptr);
}

// A prepared query keeps its processor across close and open; UnPrepare frees it. The
// processor gets RequestLive and answers ReadOnly.
TEST_F(QueryTest, APreparedQueryKeepsItsProcessor) {
    Query->SetSQLText("SELECT * FROM T");
    Query->SetRequestLive(true);
    Script.ReadOnly = true;
    Query->Prepare();
    ASSERT_EQ(Script.Made, 1);
    EXPECT_TRUE(static_cast<TTestSQLProcessor*>(Query->StmtHandle())->RequestLive);
    Query->Open();
    EXPECT_TRUE(Query->ReadOnly());
    EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 2, 3}));
    Query->Close();
    EXPECT_TRUE(Query->Prepared());
    Query->Open();
    EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 2, 3}));
    Query->Close();
    EXPECT_EQ(Script.Made, 1);
    EXPECT_EQ(Script.Freed, 0);
    EXPECT_EQ(Script.Runs.size(), 2u);
    Query->UnPrepare();
    EXPECT_EQ(Script.Freed, 1);
    EXPECT_EQ(Query->Database(), nullptr);
    // Not prepared explicitly, the processor goes with the close.
    Query->Open();
    Query->Close();
    EXPECT_EQ(Script.Made, 2);
    EXPECT_EQ(Script.Freed, 2);
}

// Parameters reach the processor by name and value; with a master source each master
// record reopens the query with the master field of the parameter's name.
TEST_F(QueryTest, ParametersAndTheMasterLink) {
    Query->SetSQLText("SELECT * FROM T WHERE ID = ? OR NAME = :N");
    Query->ParamByName("QR4_MS_Param0")->SetAsInteger(2);
    Query->ParamByName("N")->SetAsString(u"n3");
    Script.CursorTable = "";
    Query->ExecSQL();
    ASSERT_EQ(Script.Runs.size(), 1u);
    EXPECT_EQ(Script.Runs[0], (Strings{"QR4_MS_Param0=2", "N=n3"}));

    MakeIdNameTable(File, "M", {10, 20, 30});
    auto master = NewTable("DB", "M");
    platform::TDataSource source(nullptr);
    source.SetDataSet(master.get());
    master->Open();
    Script.CursorTable = "T";
    Script.Runs.clear();
    Query->SetSQLText("SELECT * FROM T WHERE ID = :ID");
    Query->SetDataSource(&source);
    Query->Open();
    master->Next();
    master->Next();
    EXPECT_EQ(Script.Runs, (std::vector<Strings>{{"ID=10"}, {"ID=20"}, {"ID=30"}}));
    EXPECT_TRUE(Query->Active());
    Query->Close();
    // A source that shows this query is refused.
    platform::TDataSource own(nullptr);
    own.SetDataSet(Query.get());
    EXPECT_EQ(Failure([&] { Query->SetDataSource(&own); }), "Circular datalinks are not allowed");
    Query->SetDataSource(nullptr);
    master->Close();
}

// ---- Provider support ----

TEST_F(QueryTest, ProviderSupportOfTheQuery) {
    Script.RowsAffected = 4;
    Query->SetSQLText("SELECT * FROM T ORDER BY NAME DESC, 1");
    EXPECT_EQ(Query->PSGetTableName(), u"T");
    EXPECT_EQ(Query->PSGetParams(), &Query->Params());
    Query->Open();
    std::unique_ptr<platform::TIndexDefs> order = Query->PSGetDefaultOrder();
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->Items(0)->Fields(), u"NAME;ID");
    EXPECT_EQ(order->Items(0)->DescFields(), u"NAME");
    EXPECT_EQ(EngineError([&] { Query->PSExecute(); }).second, "Cannot perform this operation on an open dataset");

    Query->PSSetCommandText(u"");
    EXPECT_EQ(Query->SQLText(), "SELECT * FROM T ORDER BY NAME DESC, 1");
    Query->PSSetCommandText(u"DELETE FROM T WHERE ID = :K");
    EXPECT_FALSE(Query->Active());
    EXPECT_EQ(Query->PSGetTableName(), u"");
    EXPECT_EQ(Query->PSGetDefaultOrder(), nullptr);
    ASSERT_EQ(Query->Params().Count(), 1);

    platform::TParams params;
    params.CreateParam(platform::ftInteger, u"K")->SetAsInteger(2);
    Query->PSSetParams(&params);
    platform::TParams none;
    Query->PSSetParams(&none);  // an empty list keeps the parameters
    EXPECT_EQ(Query->Params().Items(0)->AsInteger(), 2);
    Query->PSExecute();
    EXPECT_EQ(Query->RowsAffected(), 4);
    EXPECT_EQ(Script.Runs.back(), Strings{"K=2"});

    Query->PSSetCommandText(u"SELECT * FROM T, U");
    EXPECT_EQ(Query->PSGetTableName(), u"");
    Query->Open();
    Query->PSSetParams(&params);  // closes the query
    EXPECT_FALSE(Query->Active());
}

}  // namespace
}  // namespace qr4::components_test
