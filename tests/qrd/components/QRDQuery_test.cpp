/*
 * Runs TQRDQuery on a small in-memory table while fake SQL processors stand in for statement
 * execution and log what reaches them. A query's text yields its parameters; Prepare obtains a
 * processor, Open or ExecSQL hands it the parameter values, and UnPrepare gives it up. The log
 * counts processors created, opened and destroyed, which shows how long a query holds one. Tests
 * that execute SQL must call UseFakes first, since without it the query reports that SQL is not
 * available. The remaining tests cover the master link, the database events and the provider
 * methods.
 */
#include "qrd/components/QRDQuery.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/DataSource.h"
#include "platform/text/Unicode.h"
#include "qrd/components/QRDDatabase.h"
#include "qrd/components/QRDDefinitionModel.h"
#include "qrd/components/QRDTable.h"
#include "tests/qrd/components/ComponentsTestSupport.h"
#include "tests/qrd/components/QueryTestSupport.h"

namespace qrd {
namespace {

using components_test::ErrorOf;
using components_test::TFakeSQLLog;
using components_test::TFakeSQLProcessors;
using Error = std::pair<int32_t, std::string>;

// Builds the text of an engine error, which repeats its code at the end. The component errors
// compared below have code 0 and begin with the query's name instead.
std::string Native(const std::string& Text, int32_t Code) { return Text + " - Native error: " + std::to_string(Code); }

// An in-memory database "MQ" with a table "r" (id indexed, txt) of three rows that the fake
// processors' select statements return, and queries named "Q1" on it.
class Query : public ::testing::Test {
protected:
    void SetUp() override {
        database = std::make_unique<TQRDDatabase>(nullptr);
        database->SetDatabaseName("MQ");
        database->SetInMemory(true);
        database->Open();
        // This table component ends with SetUp; the rows it posts stay in the in-memory database
        // for the tests.
        auto table = NewTable(u"r");
        table->AdvFieldDefs()->Add(u"id", aftInteger, 0, false);
        table->AdvFieldDefs()->Add(u"txt", aftString, 10, false);
        table->IndexDefs().Add(u"IX_ID", u"id", platform::TIndexOptions{});
        table->CreateTable();
        table->Open();
        for (int32_t id : {1, 2, 3}) {
            table->Append();
            table->FieldByName(u"id")->SetAsInteger(id);
            // Gives t1, t2 and t3. Adding the id to the character 0 works for one-digit ids only.
            table->FieldByName(u"txt")->SetAsString(u"t" + std::u16string(1, static_cast<char16_t>(u'0' + id)));
            table->Post();
        }
    }
    // The in-memory database lives in the process until deleted.
    void TearDown() override {
        // The queries go first, because they can still hold processors of the fakes and use the
        // database; the database is closed before it is deleted.
        queries.clear();
        fakes.reset();
        database->Close();
        database->DeleteDatabase();
    }

    // Gives a closed table component, so that the caller can define fields before CreateTable or
    // open an existing table.
    std::unique_ptr<TQRDTable> NewTable(const std::u16string& Name) {
        auto table = std::make_unique<TQRDTable>(nullptr);
        table->SetInMemory(true);
        table->SetDatabaseName("MQ");
        table->SetTableName(Name);
        return table;
    }
    TQRDQuery& NewQuery(const std::u16string& SQL = u"") {
        // The vector holds pointers, so a reference returned earlier stays valid when more queries
        // are added.
        queries.push_back(std::make_unique<TQRDQuery>(nullptr));
        TQRDQuery& query = *queries.back();
        // The name matters to the tests, since component errors start with it.
        query.SetName(u"Q1");
        query.SetInMemory(true);
        query.SetDatabaseName("MQ");
        if (!SQL.empty()) query.SQL()->SetText(SQL);
        return query;
    }

    // Registers the fake processors until the queries are gone.
    TFakeSQLLog& UseFakes(int64_t Rows = 3) {
        // Rows becomes the affected count of executed statements: 3 in the RowsAffected test, 4 in
        // the provider test.
        fakes = std::make_unique<TFakeSQLProcessors>(u"r", Rows);
        // The log is part of the fakes, so this reference ends when they are reset or replaced.
        return fakes->Log;
    }

    // Members are destroyed from the last to the first, which gives the same order as TearDown:
    // queries, fakes, database.
    std::unique_ptr<TQRDDatabase> database;
    std::unique_ptr<TFakeSQLProcessors> fakes;
    std::vector<std::unique_ptr<TQRDQuery>> queries;
};

TEST_F(Query, PositionalMarkersBecomeNamedParameters) {
    TQRDQuery& query = NewQuery(u"select * from t where a = ? and b = ?");
    const std::u16string& text = query.Text();
    EXPECT_EQ(text.find(u'?'), std::u16string::npos) << platform::WideToUtf8(text);
    // A missing first name gives npos, which is not less than anything and fails here. A missing
    // second name would pass, so the next check looks for it.
    EXPECT_LT(text.find(u"a = :QRD_MS_Param0"), text.find(u"b = :QRD_MS_Param1")) << platform::WideToUtf8(text);
    EXPECT_NE(text.find(u"b = :QRD_MS_Param1"), std::u16string::npos) << platform::WideToUtf8(text);
    // The markers are replaced in the SQL lines too, not only in the text that is handed on.
    EXPECT_EQ(query.SQL()->GetText(), query.Text());
    ASSERT_EQ(query.ParamCount(), 2);
    EXPECT_EQ(query.Params().Items(0)->Name(), u"QRD_MS_Param0");
    EXPECT_EQ(query.Params().Items(1)->Name(), u"QRD_MS_Param1");
}

TEST_F(Query, ChangingTheTextKeepsTheValuesOfSurvivingParameters) {
    TQRDQuery& query = NewQuery(u"select * from t where a = :a and b = :b");
    query.ParamByName(u"a")->SetAsInteger(7);
    query.ParamByName(u"b")->SetAsInteger(8);
    // Values follow the name, not the position: b moves from index 1 to 0 and keeps 8, a goes
    // away, and c starts as NULL.
    query.SQL()->SetText(u"select * from t where b = :b and c = :c");
    ASSERT_EQ(query.ParamCount(), 2);
    EXPECT_EQ(query.Params().Items(0)->Name(), u"b");
    EXPECT_EQ(query.Params().Items(0)->AsInteger(), 8);
    EXPECT_EQ(query.Params().Items(1)->Name(), u"c");
    EXPECT_TRUE(query.Params().Items(1)->IsNull());

    // With the check off the new text is not searched for parameters, so b and c remain although
    // the statement names only d.
    query.SetParamCheck(false);
    query.SQL()->SetText(u"select * from t where d = :d");
    ASSERT_EQ(query.ParamCount(), 2);
    EXPECT_EQ(query.Params().Items(0)->Name(), u"b");
    EXPECT_EQ(query.Text(), u"select * from t where d = :d\r\n");
}

TEST_F(Query, RowsAffectedStaysAfterTheStatementIsUnprepared) {
    TFakeSQLLog& log = UseFakes(3);
    TQRDQuery& query = NewQuery(u"update r set txt = 'x'");
    // -1 means that nothing was executed yet, and preparing alone does not change it.
    EXPECT_EQ(query.RowsAffected(), -1);
    query.Prepare();
    EXPECT_EQ(query.RowsAffected(), -1);
    query.ExecSQL();
    EXPECT_EQ(query.RowsAffected(), 3);
    // The processor is destroyed here, so the count read afterwards has to be kept by the query
    // itself.
    query.UnPrepare();
    EXPECT_EQ(query.RowsAffected(), 3);
    EXPECT_EQ(query.StmtHandle(), nullptr);
    EXPECT_EQ(log.Destroyed, 1);

    // ExecSQL without Prepare gives its processor up at the end and keeps the count.
    TQRDQuery& other = NewQuery(u"delete from r");
    other.ExecSQL();
    EXPECT_FALSE(other.Prepared());
    EXPECT_EQ(other.RowsAffected(), 3);
    // One processor came from the first query and one from this one.
    EXPECT_EQ(log.Destroyed, 2);
    EXPECT_EQ(other.DBFlags(), 0);
}

TEST_F(Query, StateAndTextErrors) {
    UseFakes();
    TQRDQuery& open = NewQuery(u"select * from r");
    open.Open();
    TQRDQuery& empty = NewQuery();
    struct Case {
        const char* Name;
        std::function<void()> Action;
        Error Expected;
    };
    // The same sentence about a missing statement has code 30142 from Prepare and 20034 from
    // ExecSQL. An open query refuses both calls, but ExecSQL does so with a component error.
    const std::vector<Case> cases{
        {"prepare while open", [&] { open.Prepare(); },
         {30141, Native("Cannot perform this operation on an open dataset", 30141)}},
        {"prepare without text", [&] { empty.Prepare(); }, {30142, Native("No SQL statement available", 30142)}},
        {"exec without lines", [&] { NewQuery().ExecSQL(); }, {20034, Native("No SQL statement available", 20034)}},
        {"exec while open", [&] { open.ExecSQL(); }, {0, "Q1: Cannot perform this operation on an open dataset"}},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.Action), c.Expected) << c.Name;
    // The refused calls have not closed the query.
    EXPECT_TRUE(open.Active());
}

TEST_F(Query, BeforeExecuteSQLCanBlockTheScript) {
    TFakeSQLLog& log = UseFakes();
    std::vector<std::string> seen;
    // Setting Abort in this handler makes ExecSQL raise an error instead of running the statement.
    database->BeforeExecuteSQL = [&](TQRDQuery* Sender, bool& Abort) {
        seen.push_back("before " + platform::WideToUtf8(Sender->Name()));
        Abort = true;
    };
    database->AfterExecuteSQL = [&](TQRDQuery*) { seen.push_back("after"); };
    TQRDQuery& query = NewQuery(u"update r set txt = 'x'");
    EXPECT_EQ(ErrorOf([&] { query.ExecSQL(); }), Error(0, "Q1: Execute SQL script is blocked by database event"));
    // The event comes before any processor is created, so a blocked statement costs none.
    EXPECT_EQ(log.Created, 0);
    // This handler leaves Abort untouched, and the statement runs.
    database->BeforeExecuteSQL = [&](TQRDQuery*, bool&) { seen.push_back("before"); };
    query.ExecSQL();
    // The single "after" belongs to the second run; the blocked one did not reach that event.
    EXPECT_EQ(seen, (std::vector<std::string>{"before Q1", "before", "after"}));
}

TEST_F(Query, WithoutAProcessorSQLIsNotAvailable) {
    // UseFakes is not called here, so no processor is registered.
    TQRDQuery& query = NewQuery(u"select * from r");
    EXPECT_EQ(ErrorOf([&] { query.Prepare(); }), Error(0, "Q1: SQL processing is not available"));
    // The failed call leaves the query unprepared, and the failed Open below leaves it closed.
    EXPECT_FALSE(query.Prepared());
    EXPECT_EQ(ErrorOf([&] { query.Open(); }), Error(0, "Q1: SQL processing is not available"));
    EXPECT_FALSE(query.Active());
}

TEST_F(Query, OpenShowsTheResultAndHandsTheParametersOver) {
    TFakeSQLLog& log = UseFakes();
    TQRDQuery& query = NewQuery(u"select * from r where a = :a and b = :b and c = :c and d = :d and e = :e");
    query.ParamByName(u"a")->SetAsString(u"x");
    query.ParamByName(u"b")->SetAsWideString(u"\u0416");
    query.ParamByName(u"c")->SetAsInteger(5);
    // Only a type is given and no value, so the processor receives d as NULL of unknown type, not
    // as an integer.
    query.ParamByName(u"d")->SetDataType(platform::ftInteger);
    query.ParamByName(u"e")->SetAsBlob({1, 2});
    query.Open();
    std::vector<int32_t> ids;
    // The query opens on its first record, so the loop needs no call of First.
    for (; !query.Eof(); query.Next()) ids.push_back(query.FieldByName(u"id")->AsInteger());
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3}));
    ASSERT_EQ(log.ParamsAtOpen.size(), 1u);
    const auto& params = log.ParamsAtOpen[0];
    struct Expected {
        std::u16string Name;
        TQRDBaseFieldType DataType;
        bool IsNull;
    };
    const std::vector<Expected> expected{{u"a", bftVarchar, false},
                                         {u"b", bftWideVarchar, false},
                                         {u"c", bftSignedInt32, false},
                                         {u"d", bftUnknown, true},
                                         {u"e", bftBlob, false}};
    // The loop below indexes both lists, so a difference in length has to end the test here.
    ASSERT_EQ(params.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(params[i].Name, expected[i].Name) << i;
        EXPECT_EQ(params[i].DataType, expected[i].DataType) << i;
        EXPECT_EQ(params[i].IsNull, expected[i].IsNull) << i;
    }
    EXPECT_EQ(params[0].Value.AnsiStringValue(), "x");
    EXPECT_EQ(params[1].Value.WideStringValue(), u"\u0416");
    EXPECT_EQ(params[2].Value.Int32Value(), 5);
}

TEST_F(Query, ExplicitPrepareKeepsTheProcessorAcrossReopens) {
    TFakeSQLLog& log = UseFakes();
    TQRDQuery& query = NewQuery(u"select * from r");
    query.Prepare();
    // Kept for comparing addresses, to see that the query goes on using the same processor.
    const TQRDSQLProcessor* processor = query.StmtHandle();
    query.Open();
    // After an explicit Prepare, Close ends the result but not the preparation.
    query.Close();
    EXPECT_TRUE(query.Prepared());
    EXPECT_EQ(query.StmtHandle(), processor);
    query.Open();
    EXPECT_EQ(query.FieldByName(u"id")->AsInteger(), 1);
    EXPECT_EQ(query.StmtHandle(), processor);
    // Two opens on one processor.
    EXPECT_EQ(log.Created, 1);
    EXPECT_EQ(log.Opens, 2);
    query.Close();
    query.UnPrepare();
    EXPECT_EQ(log.Destroyed, 1);
}

TEST_F(Query, OpenWithoutPrepareUnpreparesAtClose) {
    TFakeSQLLog& log = UseFakes();
    TQRDQuery& query = NewQuery(u"select * from r");
    query.Open();
    // Open prepared the query itself, and therefore Close undoes that too.
    EXPECT_TRUE(query.Prepared());
    query.Close();
    EXPECT_FALSE(query.Prepared());
    EXPECT_EQ(query.StmtHandle(), nullptr);
    EXPECT_EQ(log.Destroyed, 1);
    query.Open();
    // Reopening needs a second processor, unlike after an explicit Prepare.
    EXPECT_EQ(log.Created, 2);
    EXPECT_EQ(log.Opens, 2);
    EXPECT_NE(log.Processors[0], log.Processors[1]);
}

TEST_F(Query, DetailFollowsItsMasterExceptInSetKeyState) {
    TFakeSQLLog& log = UseFakes();
    auto master = NewTable(u"r");
    master->SetIndexFieldNames(u"id");
    master->Open();
    platform::TDataSource source(nullptr);
    source.SetDataSet(master.get());
    TQRDQuery& detail = NewQuery(u"select * from r where id = :id");
    detail.SetDataSource(&source);
    detail.Open();
    // Gives the first parameter's value at the given open, counted from 0; at() raises if no such
    // open was logged.
    const auto idAtOpen = [&](size_t Open) { return log.ParamsAtOpen.at(Open).at(0).Value.Int32Value(); };
    ASSERT_EQ(log.Opens, 1);
    EXPECT_EQ(idAtOpen(0), 1);
    // The value comes from the master's id field, and the parameter does not count as bound by
    // that.
    EXPECT_FALSE(detail.ParamByName(u"id")->Bound());

    // Moving the master to its second record reopens the detail with id 2.
    master->Next();
    ASSERT_EQ(log.Opens, 2);
    EXPECT_EQ(idAtOpen(1), 2);

    // Neither a key value typed nor a record change while the master edits a key.
    master->SetKey();
    master->FieldByName(u"id")->SetAsInteger(3);
    master->DataEvent(platform::deRecordChange, 0);
    EXPECT_EQ(log.Opens, 2);
    // GotoKey finds id 3 and ends the key state. How often the detail reopens on the way is left
    // open; only the last open has to carry 3.
    ASSERT_TRUE(master->GotoKey());
    const int opens = log.Opens;
    EXPECT_GT(opens, 2);
    EXPECT_EQ(idAtOpen(static_cast<size_t>(opens - 1)), 3);
    // The same event that was ignored in the key state now reopens the detail once.
    master->DataEvent(platform::deRecordChange, 0);
    EXPECT_EQ(log.Opens, opens + 1);
    EXPECT_TRUE(detail.Active());

    std::vector<platform::TField*> masterFields, detailFields;
    // The parameter name pairs the fields: id of the master with id of the detail.
    detail.GetDetailLinkFields(masterFields, detailFields);
    EXPECT_EQ(masterFields, std::vector<platform::TField*>{master->FieldByName(u"id")});
    EXPECT_EQ(detailFields, std::vector<platform::TField*>{detail.FieldByName(u"id")});

    platform::TDataSource own(nullptr);
    // The detail would be its own master through this source, which is refused.
    own.SetDataSet(&detail);
    EXPECT_EQ(ErrorOf([&] { detail.SetDataSource(&own); }), Error(0, "Q1: Circular datalinks are not allowed"));
    // The detail lives until TearDown, while the source and the master end with this test, so the
    // link has to be cut first.
    detail.Close();
    detail.SetDataSource(nullptr);
}

// ---- Provider support ----

TEST_F(Query, ProviderSupportOfTheQuery) {
    TFakeSQLLog& log = UseFakes(4);
    TQRDQuery& query = NewQuery(u"SELECT * FROM r ORDER BY txt DESC, 1");
    EXPECT_EQ(query.PSGetTableName(), u"r");
    EXPECT_EQ(query.PSGetParams(), &query.Params());
    query.Open();
    std::unique_ptr<platform::TIndexDefs> order = query.PSGetDefaultOrder();
    ASSERT_NE(order, nullptr);
    // The position 1 in ORDER BY stands for the first column, id. Only txt is descending.
    EXPECT_EQ(order->Items(0)->Fields(), u"txt;id");
    EXPECT_EQ(order->Items(0)->DescFields(), u"txt");
    // An open query refuses to execute.
    EXPECT_EQ(ErrorOf([&] { query.PSExecute(); }).second, "Q1: Cannot perform this operation on an open dataset");

    // An empty command text leaves the statement as it was.
    query.PSSetCommandText(u"");
    EXPECT_EQ(query.SQL()->GetText(), u"SELECT * FROM r ORDER BY txt DESC, 1\r\n");
    query.PSSetCommandText(u"DELETE FROM r WHERE id = :id");
    // A new command text closes the open query; a DELETE then offers neither a table name nor a
    // default order.
    EXPECT_FALSE(query.Active());
    EXPECT_EQ(query.PSGetTableName(), u"");
    EXPECT_EQ(query.PSGetDefaultOrder(), nullptr);
    ASSERT_EQ(query.Params().Count(), 1);

    platform::TParams params;
    params.CreateParam(platform::ftInteger, u"id")->SetAsInteger(2);
    query.PSSetParams(&params);
    EXPECT_EQ(query.Params().Items(0)->AsInteger(), 2);
    platform::TParams none;
    query.PSSetParams(&none);  // an empty list keeps the parameters
    EXPECT_EQ(query.Params().Items(0)->AsInteger(), 2);
    query.PSExecute();
    EXPECT_EQ(query.RowsAffected(), 4);
    ASSERT_FALSE(log.ParamsAtOpen.empty());
    // Executing logs the parameters as opening does, and the value taken from the provider's list
    // arrives there.
    EXPECT_EQ(log.ParamsAtOpen.back()[0].Value.ToInt64(), 2);

    query.PSSetCommandText(u"SELECT * FROM r JOIN s ON r.id = s.id");
    // With two tables joined there is no single table to name.
    EXPECT_EQ(query.PSGetTableName(), u"");
    query.Open();
    query.PSSetParams(&params);  // closes the query
    EXPECT_FALSE(query.Active());
}

}  // namespace
}  // namespace qrd
