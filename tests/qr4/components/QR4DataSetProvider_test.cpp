// The dataset's provider support (statements, transactions with DB flag 10, the update
// event, the rewrite of the provider's " @ " quoting) and the error events of Edit, Post
// and Delete over engine errors.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/Params.h"
#include "platform/text/Errors.h"
#include "platform/text/Unicode.h"
#include "qr4/components/QR4Query.h"
#include "tests/qr4/components/ComponentsFixture.h"
#include "tests/qr4/components/TestSQLProcessor.h"

namespace qr4::components_test {
namespace {

// SetDBFlag takes the flag's number while DBFlags() returns a bit mask, so this mask has to stay
// in step with the literal 10 used below.
constexpr uint16_t ProviderFlag = 1u << 10;

// The statement is written out anew, not patched in place: y=0x1F returns as y = 31 (1 * 16 + 15),
// and a single-quoted text returns in double quotes with its doubled quote reduced to one. Two
// statements get two " ;\r\n" endings, while empty input stays empty and gets none.
TEST(DataSetProviderRewriteTest, QuotedNamesBecomeBracketed) {
    struct Case {
        const char* SQL;
        const char* Result;
    };
    // In the case with a single " @ " the name is never closed, yet it is still bracketed. A name
    // already in brackets keeps its inner space.
    const Case cases[] = {
        {"DELETE FROM @ Orders @ WHERE @ Id @ = ?", "DELETE FROM [Orders] WHERE [Id] = ? ;\r\n"},
        {"UPDATE @ T1 @ SET @ NAME @ = :P1", "UPDATE [T1] SET [NAME] = :P1 ;\r\n"},
        {"SELECT 'it''s', [a b] FROM t", "SELECT \"it's\" , [a b] FROM t ;\r\n"},
        {"select x from t where y=0x1F", "select x from t where y = 31 ;\r\n"},
        {"SELECT 1; SELECT 2", "SELECT 1 ;\r\nSELECT 2 ;\r\n"},
        {"SELECT x FROM @ T", "SELECT x FROM [T] ;\r\n"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(TQR4DataSet::RewriteQuotedNames(c.SQL), c.Result) << c.SQL;
}

class DataSetProviderTest : public ComponentsTest {
protected:
    void SetUp() override {
        ComponentsTest::SetUp();
        File = Path("p.qr4");
        MakeIdNameTable(File, "T", {1, 2, 3});
        Db = NewDatabase("DB", File);
        // The error event tests collide with a record lock on purpose, so both databases keep the
        // lock retry count at 1.
        Db->LockParams().SetRetryCount(1);
    }
    // Datasets go before the databases they are bound to, and both before the base fixture's own
    // teardown.
    void TearDown() override {
        Tables.clear();
        Other.reset();
        OtherDb.reset();
        Db.reset();
        ComponentsTest::TearDown();
    }
    // The vector holds pointers, so a reference returned earlier stays valid when a later call
    // makes the vector grow. Tests rely on this when they hold two tables at once.
    TQR4Table& Table(const std::string& Database = "DB") {
        Tables.push_back(NewTable(Database, "T"));
        return *Tables.back();
    }
    // Moves the table's cursor: it is left at Eof, so a test that needs a current record
    // afterwards must position again.
    static std::vector<int32_t> Ids(TQR4Table& Table) {
        std::vector<int32_t> ids;
        for (Table.First(); !Table.Eof(); Table.Next()) ids.push_back(Table.FieldByName(u"ID")->AsInteger());
        return ids;
    }

    std::string File;
    std::unique_ptr<TQR4Database> Db;
    std::unique_ptr<TQR4Database> OtherDb;
    std::unique_ptr<TQR4Table> Other;
    std::vector<std::unique_ptr<TQR4Table>> Tables;
};

// Without a handler PSUpdateRecord returns false. With one, the action starts as uaFail and the
// result is true for uaApplied alone. The event receives the delta dataset, not the table it is
// set on.
TEST_F(DataSetProviderTest, FixedAnswersAndTheUpdateEvent) {
    TQR4Table& table = Table();
    EXPECT_TRUE(table.PSIsSQLBased());
    EXPECT_TRUE(table.PSIsSQLSupported());
    EXPECT_EQ(table.PSGetQuoteChar(), u" @ ");
    TQR4Table& delta = Table();
    EXPECT_FALSE(table.PSUpdateRecord(platform::ukModify, delta));
    for (const platform::TUpdateAction action :
         {platform::uaFail, platform::uaAbort, platform::uaSkip, platform::uaRetry, platform::uaApplied}) {
        // These start with values that differ from the expected ones, so the checks below fail if
        // the handler is not run or is passed something else.
        platform::TUpdateAction initial = platform::uaApplied;
        platform::TUpdateKind kind = platform::ukModify;
        platform::TDataSet* seen = nullptr;
        table.OnUpdateRecord = [&](platform::TDataSet& DataSet, platform::TUpdateKind Kind,
                                   platform::TUpdateAction& Action) {
            seen = &DataSet;
            kind = Kind;
            initial = Action;
            Action = action;
        };
        EXPECT_EQ(table.PSUpdateRecord(platform::ukInsert, delta), action == platform::uaApplied);
        EXPECT_EQ(initial, platform::uaFail);
        EXPECT_EQ(kind, platform::ukInsert);
        EXPECT_EQ(seen, &delta);
    }
}

// Flag 10 keeps the database held from PSStartTransaction to PSEndTransaction, whether the table
// is open or closed. The argument of PSEndTransaction chooses the end: false rolls back, true
// commits.
TEST_F(DataSetProviderTest, TransactionsHoldDBFlag10FromStartToEnd) {
    TQR4Table& table = Table();
    EXPECT_FALSE(table.PSInTransaction());
    table.PSStartTransaction();
    // The table is still closed, so flag 10 is the sole reason for holding the database and the
    // whole mask can be compared. Once the table is open, its own flag joins in and the later
    // checks mask out the rest.
    EXPECT_EQ(table.DBFlags(), ProviderFlag);
    EXPECT_TRUE(table.PSInTransaction());
    table.Open();
    EXPECT_TRUE(table.PSInTransaction());
    table.Delete();
    table.PSEndTransaction(false);
    EXPECT_EQ(table.DBFlags() & ProviderFlag, 0);
    EXPECT_FALSE(table.PSInTransaction());
    // The rollback happened underneath an open table, so it is refreshed before its records are
    // compared; the deleted record is back.
    table.Refresh();
    EXPECT_EQ(Ids(table), (std::vector<int32_t>{1, 2, 3}));

    table.PSStartTransaction();
    table.First();
    table.Delete();
    table.PSEndTransaction(true);
    EXPECT_EQ(table.DBFlags() & ProviderFlag, 0);
    table.Close();
    EXPECT_EQ(table.DBFlags(), 0);
    EXPECT_EQ(IdsOf(File, "T"), (std::vector<int32_t>{2, 3}));

    // Without a held database: the default session's component of the name answers.
    Db->Open();
    Db->StartTransaction();
    // A fresh table with no flags set holds no database, so the answer comes from looking up the
    // name DB.
    EXPECT_TRUE(Table().PSInTransaction());
    Db->Rollback();
    EXPECT_FALSE(Table().PSInTransaction());
}

// A failing start or end clears the flag too. The second start fails because a transaction is
// already running, and it also drops the flag the first, successful start had set.
TEST_F(DataSetProviderTest, FailedTransactionCallsClearDBFlag10) {
    TQR4Table& table = Table();
    table.PSStartTransaction();
    EXPECT_NE(Failure([&] { table.PSStartTransaction(); }), "");
    EXPECT_EQ(table.DBFlags(), 0);
    // The first call's transaction is still running in the database although the table no longer
    // holds it, so it is ended on the database component.
    Db->Rollback();
    table.Open();
    // Sets the flag with no transaction behind it, which makes the following PSEndTransaction
    // fail.
    table.SetDBFlag(10, true);
    EXPECT_NE(Failure([&] { table.PSEndTransaction(true); }), "");
    EXPECT_EQ(table.DBFlags() & ProviderFlag, 0);
}

// Covers the path of a statement from the table through a query to the scripted processor, and the
// state of flag 10 afterwards: it is left as it was before the call, on success and on failure.
TEST_F(DataSetProviderTest, StatementRunsThroughATemporaryQuery) {
    TestProcessorScript script;
    script.RowsAffected = 5;
    TestProcessorGuard guard(script);
    TQR4Table& table = Table();
    platform::TParams params;
    params.CreateParam(platform::ftInteger, u"")->SetAsInteger(2);
    EXPECT_EQ(table.PSExecuteStatement(u"DELETE FROM @ T @ WHERE @ ID @ = ?", &params, nullptr), 5);
    EXPECT_EQ(table.DBFlags(), 0);
    ASSERT_EQ(script.Prepared.size(), 1u);
    // The "?" has become a named parameter numbered from 0, and the value of the unnamed parameter
    // passed in reaches it as 2. The line break that ends a rewritten statement arrives here as
    // one space.
    EXPECT_EQ(script.Prepared[0], "DELETE FROM [T] WHERE [ID] = :QR4_MS_Param0 ; ");
    ASSERT_EQ(script.Runs.size(), 1u);
    EXPECT_EQ(script.Runs[0], (std::vector<std::string>{"QR4_MS_Param0=2"}));
    // No result set was asked for, so the query and its processor are gone when the call returns.
    EXPECT_EQ(script.Made, script.Freed);

    // With the flag already set, as inside a provider transaction, the call must not clear it, or
    // the database would be let go too early.
    table.SetDBFlag(10, true);
    std::unique_ptr<platform::TDataSet> resultSet;
    EXPECT_EQ(table.PSExecuteStatement(u"DELETE FROM T WHERE ID = :K", &params, &resultSet), 5);
    EXPECT_EQ(table.DBFlags(), ProviderFlag);
    // When a result set is asked for, the query itself is handed over and the caller owns it.
    auto* query = dynamic_cast<TQR4Query*>(resultSet.get());
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(query->Params().Items(0)->Name(), u"K");  // keeps its name, takes the value
    EXPECT_EQ(query->Params().Items(0)->AsInteger(), 2);
    resultSet.reset();

    script.PrepareFails = true;
    EXPECT_EQ(Failure([&] { table.PSExecuteStatement(u"DELETE FROM T", nullptr, nullptr); }),
              "Test prepare failure - Native error: 12345");
    EXPECT_EQ(table.DBFlags(), ProviderFlag);
    // The same failure with the flag clear beforehand: it ends clear and the database is released.
    table.SetDBFlag(10, false);
    EXPECT_NE(Failure([&] { table.PSExecuteStatement(u"DELETE FROM T", nullptr, nullptr); }), "");
    EXPECT_EQ(table.DBFlags(), 0);
    EXPECT_EQ(table.Database(), nullptr);
}

// ---- Error events of Edit, Post and Delete over engine errors ----

// Each operation fails first for a reason the handler can clear: Edit and Delete of a
// record another session has locked (the handler cancels that session's edit), Post
// blocked by the database's BeforeInsertRecord event (the handler lifts the block).
struct EngineErrorCase {
    // Also selects the branch of the test: anything other than "Edit" or "Delete" runs as Post.
    const char* Operation;
    platform::TDataAction Action;
    const char* Outcome;  // "done", "aborted", or the start of the error's message
};

class DataSetErrorEventTest : public DataSetProviderTest, public ::testing::WithParamInterface<EngineErrorCase> {};

// The handler runs exactly once in all cases. On daRetry the operation is run again and succeeds
// because the cause is gone; on daFail the caller gets the same message the handler saw; on
// daAbort an EAbort replaces it.
TEST_P(DataSetErrorEventTest, HandlerAbortsRetriesOrFails) {
    const EngineErrorCase& c = GetParam();
    const std::string operation = c.Operation;
    TQR4Table& table = Table();
    table.Open();
    int calls = 0;
    std::string firstError;
    std::function<void()> clearCause;
    auto handler = [&](platform::TDataSet& DataSet, const platform::Exception& E, platform::TDataAction& Action) {
        EXPECT_EQ(&DataSet, &table);
        // The action arrives as daFail, so a handler that leaves it alone lets the error through.
        EXPECT_EQ(Action, platform::daFail);
        if (calls++ == 0) firstError = platform::WideToUtf8(E.Message());
        // The cause has to be removed before daRetry is returned, otherwise the repeated operation
        // would fail again and call the handler again.
        if (c.Action == platform::daRetry) clearCause();
        Action = c.Action;
    };
    std::function<void()> run;
    bool blocked = true;
    if (operation == "Edit" || operation == "Delete") {
        // A second database component on the same file acts as the other user. Both tables stand
        // on record 1 after opening, which is what makes them collide.
        OtherDb = NewDatabase("DB2", File);
        OtherDb->LockParams().SetRetryCount(1);
        Other = NewTable("DB2", "T");
        Other->Open();
        Other->Edit();  // locks record 1 for the other session
        clearCause = [&] { Other->Cancel(); };
        if (operation == "Edit") {
            table.OnEditError = handler;
            run = [&] { table.Edit(); };
        } else {
            table.OnDeleteError = handler;
            run = [&] { table.Delete(); };
        }
    } else {
        Db->BeforeInsertRecord = [&blocked](TQR4DataSet*, const std::string&, const TQR4ArrayOfTQR4Variant&,
                                            bool& Abort) { Abort = blocked; };
        clearCause = [&blocked] { blocked = false; };
        table.Append();
        table.FieldByName(u"ID")->SetAsInteger(40);
        table.OnPostError = handler;
        run = [&] { table.Post(); };
    }

    std::string outcome = "done";
    // EAbort is caught ahead of the general Exception, which would otherwise take it and report a
    // message instead of "aborted".
    try {
        run();
    } catch (const platform::EAbort&) {
        outcome = "aborted";
    } catch (const platform::Exception& e) {
        outcome = platform::WideToUtf8(e.Message());
    }
    EXPECT_EQ(outcome.substr(0, std::string(c.Outcome).size()), c.Outcome) << outcome;
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(firstError.empty());
    if (c.Action == platform::daFail) {
        EXPECT_EQ(outcome, firstError);
    }

    // Only a retry completes the operation. A refused Edit stays in dsBrowse, while a refused Post
    // stays in dsInsert with the record still pending, so Cancel is needed before counting: 4
    // records after a retry, 3 otherwise.
    const bool done = c.Action == platform::daRetry;
    if (operation == "Edit") {
        EXPECT_EQ(table.State(), done ? platform::dsEdit : platform::dsBrowse);
        table.Cancel();
    } else if (operation == "Post") {
        EXPECT_EQ(table.State(), done ? platform::dsBrowse : platform::dsInsert);
        table.Cancel();
        EXPECT_EQ(table.RecordCount(), done ? 4 : 3);
        // The event refers to a local variable of this test, so it is removed before that variable
        // goes out of scope.
        Db->BeforeInsertRecord = nullptr;
    } else {
        EXPECT_EQ(table.RecordCount(), done ? 2 : 3);
    }
}

std::string CaseName(const ::testing::TestParamInfo<EngineErrorCase>& Info) {
    // Indexed by the value of the action, so the order must match daFail, daAbort, daRetry. Edit
    // with daRetry gives the test name EditRetry.
    static const char* const actions[] = {"Fail", "Abort", "Retry"};
    return std::string(Info.param.Operation) + actions[Info.param.Action];
}

INSTANTIATE_TEST_SUITE_P(EditPostDelete, DataSetErrorEventTest,
                         ::testing::Values(EngineErrorCase{"Edit", platform::daAbort, "aborted"},
                                           EngineErrorCase{"Edit", platform::daRetry, "done"},
                                           EngineErrorCase{"Edit", platform::daFail, "Error editing record: "},
                                           EngineErrorCase{"Post", platform::daAbort, "aborted"},
                                           EngineErrorCase{"Post", platform::daRetry, "done"},
                                           EngineErrorCase{"Post", platform::daFail,
                                                           "Insert record is blocked by database event"},
                                           EngineErrorCase{"Delete", platform::daAbort, "aborted"},
                                           EngineErrorCase{"Delete", platform::daRetry, "done"},
                                           EngineErrorCase{"Delete", platform::daFail, "Error deleting record: "}),
                         CaseName);

}  // namespace
}  // namespace qr4::components_test
