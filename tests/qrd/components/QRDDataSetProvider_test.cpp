// The dataset component's provider support (statements, transactions with DB flag 10,
// the update event, the rewrite of the provider's quoting) and the error events of
// Edit, Post and Delete over engine errors.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/Params.h"
#include "platform/text/Errors.h"
#include "platform/text/Unicode.h"
#include "qrd/components/QRDQuery.h"
#include "qrd/components/QRDTable.h"
#include "tests/qrd/components/DataSetTestSupport.h"
#include "tests/qrd/components/QueryTestSupport.h"

namespace qrd::components_test {
namespace {

// SetDBFlag takes the bit number, DBFlags answers the bits, so flag 10 is compared here as 1 << 10
// = 1024.
constexpr uint16_t ProviderFlag = 1u << 10;

// ---- RewriteParamMarkers ----

TEST(DataSetProviderRewriteTest, TokensAreWrittenAgainWithTheirMarkers) {
    // One text and the form the rewrite must give it.
    struct Case {
        const char16_t* Text;
        const char16_t* Result;
    };
    // A name between two " @ " markers comes out in square brackets, and so does a last name whose
    // closing marker is absent ("FROM @ T" gives "[T]"). The other tokens are written with one
    // space between them, so "a,b" becomes "a , b". A single-quoted string turns into a
    // double-quoted one and loses its doubled quote ('it''s' gives "it's"), while a double-quoted
    // one keeps its doubling. Each statement ends with " ;\r\n", so two statements give two lines
    // and an empty text gives nothing.
    const Case cases[] = {
        {u"DELETE FROM @ Orders @ WHERE @ Id @ = ?", u"DELETE FROM [Orders] WHERE [Id] = ? ;\r\n"},
        {u"UPDATE @ T1 @ SET @ NAME @ = :P1", u"UPDATE [T1] SET [NAME] = :P1 ;\r\n"},
        {u"SELECT 'it''s' FROM [My Table]", u"SELECT \"it's\" FROM [My Table] ;\r\n"},
        {u"SELECT \"say \"\"hi\"\"\" FROM t", u"SELECT \"say \"\"hi\"\"\" FROM t ;\r\n"},
        {u"select a,b from t where c=:c", u"select a , b from t where c = :c ;\r\n"},
        {u"SELECT 1; SELECT 2", u"SELECT 1 ;\r\nSELECT 2 ;\r\n"},
        {u"SELECT x FROM @ T", u"SELECT x FROM [T] ;\r\n"},
        {u"", u""},
    };
    for (const Case& c : cases) {
        // The old content shows that the result is replaced and not appended to; with the empty
        // text it must be gone afterwards.
        std::u16string result = u"stale";
        TQRDDataSet::RewriteParamMarkers(c.Text, result);
        EXPECT_EQ(platform::WideToUtf8(result), platform::WideToUtf8(c.Result)) << platform::WideToUtf8(c.Text);
    }
}

// ---- Provider answers of the dataset base ----

class DataSetProviderTest : public DataSetFixture {};

// The answers a provider asks for before it writes SQL, then PSUpdateRecord, which turns the
// action left by OnUpdateRecord into a yes or no.
TEST_F(DataSetProviderTest, FixedAnswersAndTheUpdateEvent) {
    TQRDTable table(nullptr);
    EXPECT_TRUE(table.PSIsSQLBased());
    EXPECT_TRUE(table.PSIsSQLSupported());
    // The quote character comes with a space on both sides, which makes each marker a token of its
    // own for RewriteParamMarkers.
    EXPECT_EQ(table.PSGetQuoteChar(), u" @ ");

    TQRDTable delta(nullptr);
    // No handler is set yet, so nobody has applied the update and the answer is false.
    EXPECT_FALSE(table.PSUpdateRecord(platform::ukInsert, delta));
    struct Case {
        platform::TUpdateAction Action;
        bool Applied;
    };
    // Of these five actions just uaApplied counts as done. The others answer false without
    // raising, uaFail and uaAbort included.
    for (const Case c : {Case{platform::uaApplied, true}, Case{platform::uaSkip, false}, Case{platform::uaFail, false},
                         Case{platform::uaAbort, false}, Case{platform::uaRetry, false}}) {
        // The three variables start with values the call must not deliver: null, ukModify and
        // uaApplied. A handler that was not called, or was called with other arguments, therefore
        // fails the checks below.
        platform::TDataSet* seenDelta = nullptr;
        platform::TUpdateKind seenKind = platform::ukModify;
        platform::TUpdateAction initial = platform::uaApplied;
        // The handler is set anew in each round because it reads this round's case by reference
        // and may not outlive it.
        table.OnUpdateRecord = [&](platform::TDataSet& DataSet, platform::TUpdateKind Kind,
                                   platform::TUpdateAction& Action) {
            seenDelta = &DataSet;
            seenKind = Kind;
            initial = Action;
            Action = c.Action;
        };
        EXPECT_EQ(table.PSUpdateRecord(platform::ukDelete, delta), c.Applied);
        EXPECT_EQ(seenDelta, &delta);
        EXPECT_EQ(seenKind, platform::ukDelete);
        // The handler finds uaFail on entry, so one that leaves Action alone refuses the update.
        EXPECT_EQ(initial, platform::uaFail);
    }
}

// PSStartTransaction takes flag 10, which keeps the database attached to a dataset that is not
// open; PSEndTransaction gives it back after a commit or a rollback. The row counts prove which of
// the two took place.
TEST_F(DataSetProviderTest, TransactionsHoldDBFlag10FromStartToEnd) {
    TTableDataSet& orders = Table(u"orders");
    EXPECT_FALSE(orders.PSInTransaction());
    orders.PSStartTransaction();
    // The dataset is still closed, so flag 10 is the one flag set and the comparison can be exact.
    EXPECT_EQ(orders.DBFlags(), ProviderFlag);
    EXPECT_EQ(orders.Database(), Database);
    EXPECT_TRUE(orders.PSInTransaction());  // through the held database
    orders.Open();
    EXPECT_TRUE(orders.PSInTransaction());  // through the cursor's session
    orders.Delete();
    orders.PSEndTransaction(false);         // rolled back
    // The dataset is still open and holds the database for its cursor as well, so just the bit of
    // flag 10 is looked at. The flags reach 0 after Close.
    EXPECT_EQ(orders.DBFlags() & ProviderFlag, 0);
    EXPECT_FALSE(orders.PSInTransaction());
    orders.Close();
    EXPECT_EQ(orders.DBFlags(), 0);
    EXPECT_EQ(orders.Database(), nullptr);
    // A newly opened dataset sees the three orders again, so the delete above went with the
    // rollback.
    EXPECT_EQ(Open(u"orders").RecordCount(), 3);

    // Without a held database: the default session's component of the name is asked.
    Database->StartTransaction();
    // This dataset is new and closed, and holds no database of its own.
    EXPECT_TRUE(Table(u"orders").PSInTransaction());
    Database->Rollback();

    // The same dataset can start over after its first transaction has ended and its database was
    // released.
    orders.PSStartTransaction();
    orders.Open();
    orders.Delete();
    orders.PSEndTransaction(true);  // committed
    EXPECT_EQ(orders.DBFlags() & ProviderFlag, 0);
    // Three orders less the deleted one: the commit kept the delete.
    EXPECT_EQ(Open(u"orders").RecordCount(), 2);
}

// A failing start or end must not leave flag 10 behind, or the dataset would hold its database
// with no transaction to end.
TEST_F(DataSetProviderTest, FailedTransactionCallsClearDBFlag10) {
    TTableDataSet& orders = Table(u"orders");
    // A second start fails in the database; the flag goes with it.
    orders.PSStartTransaction();
    // The failed call also clears the flag that the first, successful start had set, so the
    // dataset lets go of the database although the transaction is still running there.
    EXPECT_NE(ErrorText([&] { orders.PSStartTransaction(); }), "");
    EXPECT_EQ(orders.DBFlags(), 0);
    // The first transaction is ended on the database component itself, because the dataset no
    // longer holds flag 10 for it.
    Database->Rollback();

    // Ending a transaction that was never started fails and clears the flag too.
    orders.Open();
    // The flag is set by hand to imitate a started transaction. The dataset is open, so its own
    // flag stays and the checks below mask out flag 10.
    orders.SetDBFlag(10, true);
    EXPECT_NE(ErrorText([&] { orders.PSEndTransaction(true); }), "");
    EXPECT_EQ(orders.DBFlags() & ProviderFlag, 0);
    // The failed commit has cleared the flag, so it is set again before the rollback is tried.
    orders.SetDBFlag(10, true);
    EXPECT_NE(ErrorText([&] { orders.PSEndTransaction(false); }), "");
    EXPECT_EQ(orders.DBFlags() & ProviderFlag, 0);
}

// ---- PSExecuteStatement through a stand-in SQL processor ----

class DataSetProviderStatementTest : public DataSetProviderTest {
protected:
    void SetUp() override {
        DataSetProviderTest::SetUp();
        Fake = std::make_unique<TFakeSQLProcessors>(u"orders", 7);
    }
    void TearDown() override {
        Fake.reset();
        DataSetProviderTest::TearDown();
    }
    std::unique_ptr<TFakeSQLProcessors> Fake;
};

// PSExecuteStatement rewrites the text, runs it in a query of its own on the same database and
// holds flag 10 just for that time, unless it was held before.
TEST_F(DataSetProviderStatementTest, StatementRunsThroughATemporaryQuery) {
    TTableDataSet& orders = Table(u"orders");
    platform::TParams params;
    params.CreateParam(platform::ftInteger, u"first")->SetAsInteger(5);
    // The second parameter has no name. Values matched by name would miss it; matched by position
    // it still reaches the second marker.
    params.CreateParam(platform::ftString, u"")->SetAsString(u"x");
    // The query names the two markers itself; the values go to them by position.
    EXPECT_EQ(orders.PSExecuteStatement(u"DELETE FROM @ orders @ WHERE @ id @ = ? OR @ cust @ = ?", &params, nullptr),
              7);
    // The call returned the flag it had taken, and the closed dataset holds nothing.
    EXPECT_EQ(orders.DBFlags(), 0);
    // The log has one entry for each opening, so a single entry means the statement ran once.
    ASSERT_EQ(Fake->Log.ParamsAtOpen.size(), 1u);
    ASSERT_EQ(Fake->Log.ParamsAtOpen[0].size(), 2u);
    // The markers are numbered from 0, so the first "?" becomes QRD_MS_Param0 and receives 5, the
    // value of the parameter that the caller had named "first".
    EXPECT_EQ(Fake->Log.ParamsAtOpen[0][0].Name, u"QRD_MS_Param0");
    EXPECT_EQ(Fake->Log.ParamsAtOpen[0][0].Value.ToInt64(), 5);
    EXPECT_EQ(Fake->Log.ParamsAtOpen[0][1].Name, u"QRD_MS_Param1");
    EXPECT_EQ(Fake->Log.Created, Fake->Log.Destroyed);  // the query went with its processor

    // Without markers in the text the query takes the list as it is; a held flag stays held.
    orders.SetDBFlag(10, true);
    // With a place for a result set the query is handed to the caller, who then owns it, instead
    // of being destroyed inside the call.
    std::unique_ptr<platform::TDataSet> resultSet;
    EXPECT_EQ(orders.PSExecuteStatement(u"DELETE FROM orders", &params, &resultSet), 7);
    EXPECT_EQ(orders.DBFlags(), ProviderFlag);
    // The result arrives as a plain TDataSet; the cast gives access to the SQL text and the
    // parameters of the query behind it.
    auto* query = dynamic_cast<TQRDQuery*>(resultSet.get());
    ASSERT_NE(query, nullptr);
    // The text went through the rewrite even though it has nothing to quote, hence the " ;\r\n" at
    // its end.
    EXPECT_EQ(query->SQL()->GetText(), u"DELETE FROM orders ;\r\n");
    EXPECT_EQ(query->Params().Count(), 2);
    // The caller's own name survives here, unlike in the first statement, where the query's
    // generated names replaced it.
    EXPECT_EQ(query->Params().Items(0)->Name(), u"first");
    EXPECT_EQ(query->DatabaseName(), "db");
    // The query is destroyed while flag 10 still holds the database for the dataset.
    resultSet.reset();
    orders.SetDBFlag(10, false);
    EXPECT_EQ(orders.DBFlags(), 0);
}

// A statement that raises must leave flag 10 as it found it: clear if it was clear, set if it was
// set. This differs from the transaction calls, which clear it on failure.
TEST_F(DataSetProviderStatementTest, FailedStatementReturnsDBFlag10) {
    TTableDataSet& orders = Table(u"orders");
    Fake.reset();
    EXPECT_EQ(ErrorText([&] { orders.PSExecuteStatement(u"DELETE FROM orders", nullptr, nullptr); }),
              "SQL processing is not available");
    EXPECT_EQ(orders.DBFlags(), 0);
    EXPECT_EQ(orders.Database(), nullptr);
    orders.SetDBFlag(10, true);
    EXPECT_NE(ErrorText([&] { orders.PSExecuteStatement(u"DELETE FROM orders", nullptr, nullptr); }), "");
    EXPECT_EQ(orders.DBFlags(), ProviderFlag);
    orders.SetDBFlag(10, false);
}

// ---- Error events of Edit, Post and Delete over engine errors ----

// Each operation fails first for a reason the handler can clear: Edit on a record another
// session has locked (the handler makes that session cancel its edit), Post of an order
// without its NOT NULL id (the handler fills it in), Delete of a customer whose order
// references it (the handler deletes the order).
struct EngineErrorCase {
    // "Edit", "Post" or "Delete". The test branches on this text, and it also forms the first half
    // of the test's name.
    const char* Operation;
    // What the error handler answers.
    platform::TDataAction Action;
    const char* Outcome;  // "done", "aborted", or the start of the error's message
};

// Every case gets a fresh database. Other and OtherDatabase are filled by the cases that need a
// second table or a second session.
class DataSetErrorEventTest : public DataSetFixture, public ::testing::WithParamInterface<EngineErrorCase> {
protected:
    // The table goes before the database component it may be attached to, and both go before the
    // base fixture takes down its own database.
    void TearDown() override {
        Other.reset();
        if (OtherDatabase != nullptr) delete OtherDatabase;
        DataSetFixture::TearDown();
    }
    // Returns a closed table, bound by name to the component "db" or "db2".
    std::unique_ptr<TQRDTable> NewTable(const std::string& DatabaseName, const std::u16string& Name) {
        auto table = std::make_unique<TQRDTable>(nullptr);
        table->SetDatabaseName(DatabaseName);
        table->SetTableName(Name);
        return table;
    }
    // Owned by this fixture through a plain pointer and deleted in TearDown; it stays null except
    // in the Edit cases.
    TQRDDatabase* OtherDatabase = nullptr;
    std::unique_ptr<TQRDTable> Other;
};

// Each branch prepares a failing operation in run, and in clearCause the step that removes its
// cause. The common part then runs the operation, sorts its outcome and checks the state the table
// is left in.
TEST_P(DataSetErrorEventTest, HandlerAbortsRetriesOrFails) {
    const EngineErrorCase& c = GetParam();
    const std::string operation = c.Operation;
    std::unique_ptr<TQRDTable> table = NewTable("db", operation == "Delete" ? u"customers" : u"orders");
    table->Open();
    int calls = 0;
    std::string firstError;
    std::function<void()> clearCause;
    auto handler = [&](platform::TDataSet& DataSet, const platform::Exception& E, platform::TDataAction& Action) {
        EXPECT_EQ(&DataSet, table.get());
        EXPECT_EQ(Action, platform::daFail);
        // The first message is kept, so that the failing cases can compare it with the error that
        // reaches the caller.
        if (calls++ == 0) firstError = platform::WideToUtf8(E.Message());
        // The cause is removed during the first call and before the handler answers daRetry, so
        // the second attempt succeeds and no second call follows.
        if (c.Action == platform::daRetry && calls == 1) clearCause();
        Action = c.Action;
    };
    std::function<void()> run;
    if (operation == "Edit") {
        OtherDatabase = new TQRDDatabase(nullptr);
        OtherDatabase->SetDatabaseName("db2");
        // The second component opens the same file under another name, which gives it a session
        // and record locks of its own.
        OtherDatabase->SetDatabaseFileNameAnsi(Path);
        OtherDatabase->LockParams()->SetRetryCount(1);
        OtherDatabase->Open();
        // The table and its database are closed so that the retry count is in place when the
        // database opens again; the table must then be opened anew.
        table->Close();
        Database->Close();
        Database->LockParams()->SetRetryCount(1);
        Database->Open();
        table->Open();
        Other = NewTable("db2", u"orders");
        Other->Open();
        Other->Edit();  // the other session locks the first order
        clearCause = [&] { Other->Cancel(); };
        table->OnEditError = handler;
        run = [&] { table->Edit(); };
    } else if (operation == "Post") {
        // The new order gets a customer but no id, so the missing id is what stops the Post.
        table->Insert();
        table->FieldByName(u"cust")->SetAsInteger(3);
        clearCause = [&] { table->FieldByName(u"id")->SetAsInteger(40); };
        table->OnPostError = handler;
        run = [&] { table->Post(); };
    } else {
        table->Next();  // Bob, referenced by order 3
        // The referencing order is deleted through a second table on the same database, after
        // which the customer is free to go.
        clearCause = [&] {
            Other = NewTable("db", u"orders");
            Other->Open();
            ASSERT_TRUE(Other->Locate(u"id", platform::Variant::FromInt32(3), {}));
            Other->Delete();
        };
        table->OnDeleteError = handler;
        run = [&] { table->Delete(); };
    }

    std::string outcome = "done";
    // An answer of daAbort arrives as EAbort, while daFail lets the engine's error through with
    // its message.
    try {
        run();
    } catch (const platform::EAbort&) {
        outcome = "aborted";
    } catch (const platform::Exception& e) {
        outcome = platform::WideToUtf8(e.Message());
    }
    // Just the start is compared, since the rest of a message may vary. An empty Outcome, as in
    // the failing Post, matches any text; there the comparison with firstError decides.
    EXPECT_EQ(outcome.substr(0, std::string(c.Outcome).size()), c.Outcome) << outcome;
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(firstError.empty());
    if (c.Action == platform::daFail) {
        EXPECT_EQ(outcome, firstError);
    }

    // Of the three answers only a retry lets the operation succeed.
    const bool done = c.Action == platform::daRetry;
    if (operation == "Edit") {
        // A successful Edit leaves the table editing, a failed one leaves it browsing.
        EXPECT_EQ(table->State(), done ? platform::dsEdit : platform::dsBrowse);
        table->Cancel();
    } else if (operation == "Post") {
        // A failed Post keeps the record in insert state with its values, so it can be corrected
        // or cancelled. Cancelling brings the count back to 3.
        EXPECT_EQ(table->State(), done ? platform::dsBrowse : platform::dsInsert);
        table->Cancel();
        EXPECT_EQ(table->RecordCount(), done ? 4 : 3);
    } else {
        EXPECT_EQ(table->RecordCount(), done ? 2 : 3);
    }
}

// Builds names such as "EditRetry". The array is indexed with the action's number, so its order
// must follow the values of TDataAction.
std::string CaseName(const ::testing::TestParamInfo<EngineErrorCase>& Info) {
    static const char* const actions[] = {"Fail", "Abort", "Retry"};
    return std::string(Info.param.Operation) + actions[Info.param.Action];
}

// Three operations times three answers; the names must differ from each other, as GoogleTest
// demands.
INSTANTIATE_TEST_SUITE_P(EditPostDelete, DataSetErrorEventTest,
                         ::testing::Values(EngineErrorCase{"Edit", platform::daAbort, "aborted"},
                                           EngineErrorCase{"Edit", platform::daRetry, "done"},
                                           EngineErrorCase{"Edit", platform::daFail, "Error editing record: "},
                                           EngineErrorCase{"Post", platform::daAbort, "aborted"},
                                           EngineErrorCase{"Post", platform::daRetry, "done"},
                                           EngineErrorCase{"Post", platform::daFail, ""},
                                           EngineErrorCase{"Delete", platform::daAbort, "aborted"},
                                           EngineErrorCase{"Delete", platform::daRetry, "done"},
                                           EngineErrorCase{"Delete", platform::daFail, "Error deleting record"}),
                         CaseName);

}  // namespace
}  // namespace qrd::components_test
