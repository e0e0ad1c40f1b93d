// The dataset's error events of Edit, Post and Delete, its provider-support defaults
// and the provider's SQL helpers.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/db/DataSet.h"
#include "platform/db/Params.h"
#include "platform/db/ProviderSupport.h"
#include "platform/text/Errors.h"
#include "platform/text/Unicode.h"
#include "tests/platform/db/MemDataSet.h"

namespace {

using namespace platform;
using platform_test::TMemDataSet;

// A dataset whose Edit and Delete fail the given number of times before they work (Post
// through the fixture's FailPostAt).
class TFaultyDataSet : public TMemDataSet {
public:
    // Each refusal uses up one of the failures, while the call counters also count the refused
    // calls; one failure followed by a retry thus gives two calls.
    int EditFailures = 0;
    int DeleteFailures = 0;
    int EditCalls = 0;
    int PostCalls = 0;
    int DeleteCalls = 0;

protected:
    void InternalPost() override {
        ++PostCalls;
        TMemDataSet::InternalPost();
    }
    void InternalEdit() override {
        ++EditCalls;
        if (EditFailures > 0) {
            --EditFailures;
            throw EDatabaseError(u"Edit refused by the fixture");
        }
        TMemDataSet::InternalEdit();
    }
    void InternalDelete() override {
        ++DeleteCalls;
        if (DeleteFailures > 0) {
            --DeleteFailures;
            throw EDatabaseError(u"Delete refused by the fixture");
        }
        TMemDataSet::InternalDelete();
    }
};

// Gives an open dataset of two fields and three records, Ids 1 to 3 with the Name N. First()
// leaves the cursor on Id 1, wherever the appends put it, and the tests count their moves from
// there; the caller owns the dataset.
std::unique_ptr<TFaultyDataSet> ThreeRecords() {
    auto ds = std::make_unique<TFaultyDataSet>();
    ds->AddField(u"Id", ftInteger);
    ds->AddField(u"Name", ftString, 10);
    ds->Open();
    for (int i = 1; i <= 3; ++i) {
        Variant values[] = {Variant::FromInt32(i), Variant::FromWideString(u"N")};
        ds->AppendRecord(values);
    }
    ds->First();
    return ds;
}

enum class Operation { Edit, Post, Delete };

// Sets the operation up to fail once, runs it with a handler that chooses Action, and
// reports what came out.
struct ErrorEventCase {
    Operation Op;
    TDataAction Action;
    const char* Outcome;  // "done", "aborted" or the error's message
    int HandlerCalls;
    // One for a failure or an abort, two for a retry: the refused call and the one that works.
    int OperationCalls;
};

class DataSetErrorEventTest : public ::testing::TestWithParam<ErrorEventCase> {};

TEST_P(DataSetErrorEventTest, HandlerChoosesFailAbortOrRetry) {
    const ErrorEventCase& c = GetParam();
    auto ds = ThreeRecords();
    int handlerCalls = 0;
    std::u16string seen;
    // Action comes in as daFail and goes back by reference, so a handler that leaves it alone lets
    // the error through.
    TDataSet::TDataSetErrorEvent handler = [&](TDataSet& DataSet, const Exception& E, TDataAction& Action) {
        EXPECT_EQ(&DataSet, ds.get());
        EXPECT_EQ(Action, daFail);
        seen = E.Message();
        ++handlerCalls;
        Action = c.Action;
    };
    // Filled in by the switch, so the common part below can run the operation and read its counter
    // afterwards without knowing which one it is.
    std::function<void()> run;
    std::function<int()> calls;
    switch (c.Op) {
        case Operation::Edit:
            ds->EditFailures = 1;
            ds->OnEditError = handler;
            run = [&] { ds->Edit(); };
            calls = [&] { return ds->EditCalls; };
            break;
        case Operation::Post:
            // A post needs a pending change, so the edit is made before the failure is set up and
            // stays outside the measured call.
            ds->Edit();
            ds->FieldByName(u"Name")->SetAsString(u"changed");
            ds->FailPostAt = 1;
            ds->OnPostError = handler;
            run = [&] { ds->Post(); };
            calls = [&] { return ds->PostCalls; };
            break;
        case Operation::Delete:
            ds->DeleteFailures = 1;
            ds->OnDeleteError = handler;
            run = [&] { ds->Delete(); };
            calls = [&] { return ds->DeleteCalls; };
            break;
    }
    std::string outcome = "done";
    try {
        run();
    } catch (const EAbort&) {
        // EAbort is matched ahead of the general clause, so an abort is told apart from an error
        // that carries a message.
        outcome = "aborted";
    } catch (const Exception& e) {
        outcome = WideToUtf8(e.Message());
    }
    EXPECT_EQ(outcome, c.Outcome);
    EXPECT_EQ(handlerCalls, c.HandlerCalls);
    EXPECT_EQ(calls(), c.OperationCalls);
    EXPECT_FALSE(seen.empty());
    switch (c.Op) {
        case Operation::Edit:
            EXPECT_EQ(ds->State(), c.Action == daRetry ? dsEdit : dsBrowse);
            break;
        case Operation::Post:
            // A failed or aborted post keeps the edit; a retried one stores the value.
            EXPECT_EQ(ds->State(), c.Action == daRetry ? dsBrowse : dsEdit);
            EXPECT_EQ(ds->FieldByName(u"Name")->AsString(), u"changed");
            break;
        case Operation::Delete:
            // Of the three records, one goes when the retry works; otherwise all stay.
            EXPECT_EQ(ds->StoredCount(), c.Action == daRetry ? 2 : 3);
            break;
    }
}

// All nine pairs of operation and action. In the daRetry rows the handler is asked once and the
// operation runs twice, as its single failure is used up by the first run; the other rows stop
// after one run.
INSTANTIATE_TEST_SUITE_P(
    EditPostDelete, DataSetErrorEventTest,
    ::testing::Values(ErrorEventCase{Operation::Edit, daFail, "Edit refused by the fixture", 1, 1},
                      ErrorEventCase{Operation::Edit, daAbort, "aborted", 1, 1},
                      ErrorEventCase{Operation::Edit, daRetry, "done", 1, 2},
                      ErrorEventCase{Operation::Post, daFail, "Post refused by the fixture", 1, 1},
                      ErrorEventCase{Operation::Post, daAbort, "aborted", 1, 1},
                      ErrorEventCase{Operation::Post, daRetry, "done", 1, 2},
                      ErrorEventCase{Operation::Delete, daFail, "Delete refused by the fixture", 1, 1},
                      ErrorEventCase{Operation::Delete, daAbort, "aborted", 1, 1},
                      ErrorEventCase{Operation::Delete, daRetry, "done", 1, 2}));

TEST(DataSetErrorPassTest, WithoutHandlerTheErrorPassesAndAnAbortNeverReachesTheHandler) {
    auto ds = ThreeRecords();
    ds->EditFailures = 1;
    EXPECT_THROW(ds->Edit(), EDatabaseError);
    EXPECT_EQ(ds->State(), dsBrowse);

    int handlerCalls = 0;
    ds->OnDeleteError = [&](TDataSet&, const Exception&, TDataAction& Action) {
        ++handlerCalls;
        // Would ask for a retry, so if the error from BeforeDelete came here the count would show
        // it.
        Action = daRetry;
    };
    ds->BeforeDelete = [](TDataSet&) { throw EDatabaseError(u"outside the operation"); };
    EXPECT_THROW(ds->Delete(), EDatabaseError);
    EXPECT_EQ(handlerCalls, 0);  // BeforeDelete runs before the guarded operation
    ds->BeforeDelete = nullptr;

    // An EAbort raised inside the operation stays an abort.
    class TAbortingDataSet : public TMemDataSet {
    protected:
        void InternalEdit() override { throw EAbort(); }
    };
    TAbortingDataSet aborting;
    aborting.AddField(u"Id", ftInteger);
    aborting.Open();
    Variant one[] = {Variant::FromInt32(1)};
    aborting.AppendRecord(one);
    // Shares the counter, still 0 from the delete above, so the final check covers both handlers.
    aborting.OnEditError = [&](TDataSet&, const Exception&, TDataAction&) { ++handlerCalls; };
    EXPECT_THROW(aborting.Edit(), EAbort);
    EXPECT_EQ(handlerCalls, 0);
}

// ---- Provider-support defaults ----

TEST(DataSetProviderTest, DefaultsOfTheDataAccessLayer) {
    auto ds = ThreeRecords();
    // Moves to the second record, so that the return to the first by PSReset shows.
    ds->Next();
    EXPECT_FALSE(ds->PSIsSQLBased());
    EXPECT_FALSE(ds->PSIsSQLSupported());
    EXPECT_FALSE(ds->PSInTransaction());
    ds->PSStartTransaction();
    ds->PSEndTransaction(true);
    EXPECT_EQ(ds->PSGetQuoteChar(), u"\"");
    EXPECT_EQ(ds->PSGetTableName(), u"");
    EXPECT_EQ(ds->PSGetParams(), nullptr);
    EXPECT_EQ(ds->PSGetIndexDefs({}), nullptr);
    EXPECT_EQ(ds->PSGetDefaultOrder(), nullptr);
    TMemDataSet delta;
    EXPECT_FALSE(ds->PSUpdateRecord(ukModify, delta));
    TPacketAttributes attributes;
    ds->PSGetAttributes(attributes);
    EXPECT_TRUE(attributes.empty());

    // Statements, texts and parameters are refused; empty ones are not.
    const std::u16string refused = std::u16string(ProviderNotSupportedText);
    // Turns the outcome into text: the message of an EDatabaseError, or (none) when nothing is
    // thrown. Other exception types are not caught and fail the test.
    auto messageOf = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const EDatabaseError& e) {
            return e.Message();
        }
        return std::u16string(u"(none)");
    };
    EXPECT_EQ(messageOf([&] { ds->PSExecuteStatement(u"DELETE FROM t", nullptr, nullptr); }), refused);
    EXPECT_EQ(messageOf([&] { ds->PSExecute(); }), refused);
    EXPECT_EQ(messageOf([&] { ds->PSSetCommandText(u"t"); }), refused);
    EXPECT_EQ(messageOf([&] { ds->PSSetCommandText(u""); }), u"(none)");
    TParams params;
    // The same call on both sides of the limit: an empty list passes, one parameter is enough for
    // a refusal.
    EXPECT_EQ(messageOf([&] { ds->PSSetParams(&params); }), u"(none)");
    params.CreateParam(ftInteger, u"p");
    EXPECT_EQ(messageOf([&] { ds->PSSetParams(&params); }), refused);

    // PSReset posts a pending edit and goes to the first record.
    ds->Edit();
    ds->FieldByName(u"Name")->SetAsString(u"reset");
    ds->PSReset();
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(ds->FieldByName(u"Id")->AsInteger(), 1);
    ds->Next();
    EXPECT_EQ(ds->FieldByName(u"Name")->AsString(), u"reset");
    ds->Close();
    ds->PSReset();  // nothing on a closed dataset
}

TEST(DataSetProviderTest, KeyFieldsAreTheFieldsMarkedInKey) {
    auto ds = ThreeRecords();
    EXPECT_EQ(ds->PSGetKeyFields(), u"");
    EXPECT_TRUE(ds->FieldByName(u"Id")->ProviderFlags().Contains(pfInUpdate));
    EXPECT_TRUE(ds->FieldByName(u"Id")->ProviderFlags().Contains(pfInWhere));
    // The set is built from empty, so it holds pfInKey alone, and that is enough to make the field
    // a key.
    ds->FieldByName(u"Id")->SetProviderFlags(TProviderFlags{}.Include(pfInKey));
    EXPECT_EQ(ds->PSGetKeyFields(), u"Id");
    // Further flags do not matter, and key names are joined by semicolons in field order.
    ds->FieldByName(u"Name")->SetProviderFlags(TProviderFlags{}.Include(pfInKey).Include(pfInWhere));
    EXPECT_EQ(ds->PSGetKeyFields(), u"Id;Name");
}

TEST(DataSetProviderTest, UpdateExceptionCarriesTheMessageAndThePreviousCode) {
    TMemDataSet ds;
    // The code 17 of this error turns up as PreviousError() of the next one, whose own code is 0
    // as an EDatabaseError brings none.
    const EUpdateError previous(u"first", u"ctx", 17, 0);
    std::unique_ptr<EUpdateError> made = ds.PSGetUpdateException(EDatabaseError(u"key violation"), &previous);
    EXPECT_EQ(made->Message(), u"key violation");
    EXPECT_EQ(made->ErrorCode(), 0);
    EXPECT_EQ(made->PreviousError(), 17);
    made = ds.PSGetUpdateException(std::runtime_error("plain"), nullptr);
    EXPECT_EQ(made->Message(), u"plain");
    EXPECT_EQ(made->PreviousError(), 0);
    // An EUpdateError passed in keeps its message, context and code instead of being reduced to
    // its text.
    made = ds.PSGetUpdateException(previous, nullptr);
    EXPECT_EQ(made->Message(), u"first");
    EXPECT_EQ(made->Context(), u"ctx");
    EXPECT_EQ(made->ErrorCode(), 17);
}

// ---- SQL helpers ----

TEST(ProviderSQLTest, TableNameOfASelectReadingOneTable) {
    struct Case {
        const char16_t* SQL;
        const char16_t* Table;
    };
    // A name comes back without quotes, brackets, qualifier or alias, as db.Orders gives Orders.
    // FROM inside comments, string literals or a nested select does not count. Two tables, by
    // comma or join, a statement other than SELECT, or no FROM give an empty text.
    const Case cases[] = {
        {u"SELECT * FROM Orders", u"Orders"},
        {u"select a, b from orders o where a = 1", u"orders"},
        {u"SELECT * FROM \"Order Lines\" AS l ORDER BY 1", u"Order Lines"},
        {u"SELECT * FROM [My Table]", u"My Table"},
        {u"SELECT * FROM db.Orders", u"Orders"},
        {u"SELECT (SELECT MAX(x) FROM b) FROM a", u"a"},
        {u"-- FROM x\nSELECT 'FROM y' FROM z /* FROM w */", u"z"},
        {u"SELECT * FROM a, b", u""},
        {u"SELECT * FROM a x, b", u""},
        {u"SELECT * FROM a JOIN b ON a.k = b.k", u""},
        {u"SELECT * FROM a LEFT OUTER JOIN b ON a.k = b.k", u""},
        {u"SELECT 1", u""},
        {u"DELETE FROM Orders", u""},
        {u"", u""},
    };
    for (const Case& c : cases) EXPECT_EQ(GetTableNameFromSQL(c.SQL), c.Table) << WideToUtf8(c.SQL);
}

TEST(ProviderSQLTest, OrderOfTheOrderByClause) {
    auto ds = ThreeRecords();
    struct Case {
        const char16_t* SQL;
        const char16_t* Fields;  // nullptr: no order
        const char16_t* DescFields;
    };
    // Names lose qualifier and brackets, and those with DESC are repeated in DescFields. Numbers
    // are field positions from 1: with Id and Name, "2, 1 desc" gives Name;Id with Id descending,
    // while 3 lies past the last field and gives no order. An ORDER BY inside a subselect does not
    // count.
    const Case cases[] = {
        {u"SELECT * FROM t ORDER BY Id", u"Id", u""},
        {u"SELECT * FROM t ORDER BY t.Name DESC, Id ASC", u"Name;Id", u"Name"},
        {u"SELECT * FROM t order by 2, 1 desc", u"Name;Id", u"Id"},
        {u"SELECT * FROM t ORDER BY [Name]", u"Name", u""},
        {u"SELECT * FROM t ORDER BY 3", nullptr, nullptr},
        {u"SELECT * FROM t", nullptr, nullptr},
        {u"SELECT * FROM (SELECT * FROM u ORDER BY Id) x", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        std::unique_ptr<TIndexDefs> order = GetIndexForOrderBy(c.SQL, *ds);
        if (c.Fields == nullptr) {
            EXPECT_EQ(order, nullptr) << WideToUtf8(c.SQL);
            continue;
        }
        ASSERT_NE(order, nullptr) << WideToUtf8(c.SQL);
        // The whole clause becomes one index, with its fields in clause order.
        ASSERT_EQ(order->Count(), 1);
        EXPECT_EQ(order->Items(0)->Fields(), c.Fields) << WideToUtf8(c.SQL);
        EXPECT_EQ(order->Items(0)->DescFields(), c.DescFields) << WideToUtf8(c.SQL);
    }
}

TEST(ProviderSQLTest, IndexSelectionAndDefaultOrderOfATable) {
    auto ds = ThreeRecords();
    TIndexDefs defs(nullptr);
    defs.Add(u"BY_NAME", u"Name", {});
    defs.Add(u"PK", u"Id", TIndexOptions{}.Include(ixPrimary).Include(ixUnique))->SetDescFields(u"Id");
    // Gone is no field of the dataset, so this index can be listed but not used for an order.
    defs.Add(u"UQ_MISSING", u"Gone", TIndexOptions{}.Include(ixUnique));
    defs.Add(u"UQ", u"Name;Id", TIndexOptions{}.Include(ixUnique))->SetCaseInsFields(u"Name");

    // An empty option set filters nothing out.
    EXPECT_EQ(SelectIndexDefs(defs, {})->Count(), 4);
    std::unique_ptr<TIndexDefs> unique = SelectIndexDefs(defs, TIndexOptions{}.Include(ixUnique));
    // PK, UQ_MISSING and UQ, in the order of defs, so item 2 is UQ; its case-insensitive fields
    // come along, as do PK's descending ones.
    ASSERT_EQ(unique->Count(), 3);
    EXPECT_EQ(unique->Items(0)->DescFields(), u"Id");
    EXPECT_EQ(unique->Items(2)->CaseInsFields(), u"Name");
    EXPECT_EQ(SelectIndexDefs(defs, TIndexOptions{}.Include(ixDescending))->Count(), 0);

    // BY_NAME is passed over for lacking ixUnique; PK is next and its field exists.
    EXPECT_EQ(FirstIndexWith(defs, ixUnique, *ds)->Name(), u"PK");
    EXPECT_FALSE(IndexFieldsExist(*ds, *defs.Items(2)));
    // The chosen index when its fields exist, else the primary one, else a unique one.
    EXPECT_EQ(TableDefaultOrder(defs, defs.Items(0), *ds)->Items(0)->Name(), u"BY_NAME");
    // UQ_MISSING is asked for but unusable, so the primary index steps in, together with its
    // descending fields.
    std::unique_ptr<TIndexDefs> order = TableDefaultOrder(defs, defs.Items(2), *ds);
    EXPECT_EQ(order->Items(0)->Name(), u"PK");
    EXPECT_EQ(order->Items(0)->DescFields(), u"Id");
    // Removes PK. Without a primary index or a chosen one, UQ_MISSING is passed over and UQ is
    // taken.
    defs.Delete(1);
    EXPECT_EQ(TableDefaultOrder(defs, nullptr, *ds)->Items(0)->Name(), u"UQ");
    // UQ now stands at 2. BY_NAME and UQ_MISSING remain, neither primary nor a usable unique
    // index, so there is no order even though BY_NAME's field exists.
    defs.Delete(2);
    EXPECT_EQ(TableDefaultOrder(defs, nullptr, *ds), nullptr);
}

}  // namespace
