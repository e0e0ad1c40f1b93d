// The local cursor's view restrictions and table locks: projection, dataset and SQL
// filters, Locate, ranges, and the explicit table locks of two sessions.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/db/Variant.h"
#include "qr4/core/base/QR4RecordBitmap.h"
#include "tests/qr4/core/local/FilterExpressionDoubles.h"
#include "tests/qr4/core/local/LocalCursorFixture.h"

namespace qr4::local_test {
namespace {

// A disk table T (A integer, B string 10) with ten records A = 1 … 10, open in a
// shared cursor of one session; the test expression is registered.
class FiltersTest : public LocalTest {
protected:
    // Creates the database and the table, then fills it before the test body runs. The ten values
    // of A make counts easy to predict: A > 5 leaves five records.
    void SetUp() override {
        LocalTest::SetUp();
        Session = NewSession(Path("db.qr4"), true);
        CreateTable(*Session, "T", {{"A", aftInteger}, {"B", aftString, 10}});
        C = std::make_unique<Cursor>(*Session, "T");
        C->Open();
        // InsertInt returns an error code, with 0 for success. An ASSERT stops the set-up here,
        // because tests on a half-filled table would fail with misleading counts.
        for (int32_t n = 1; n <= 10; ++n) ASSERT_EQ(C->InsertInt(n, "b" + std::to_string(n)), 0);
    }
    void TearDown() override {
        // The cursor works on the session, so it goes first.
        C.reset();
        Session.reset();
        LocalTest::TearDown();
    }

    std::vector<std::string> VisibleNames() const {
        std::vector<std::string> names;
        for (int32_t i = 0; i < (*C)->VisibleFieldDefs()->Count(); ++i)
            names.push_back((*C)->VisibleFieldDefs()->GetItem(i)->Name());
        return names;
    }
    // Gives, for each visible field, the position of the table field behind it. Unlike the names,
    // these numbers are unaffected by aliases, so they show what a renamed column really refers
    // to.
    std::vector<int32_t> VisibleReferences() const {
        std::vector<int32_t> refs;
        for (int32_t i = 0; i < (*C)->VisibleFieldDefs()->Count(); ++i)
            refs.push_back((*C)->VisibleFieldDefs()->GetItem(i)->FieldNoReference);
        return refs;
    }
    // The pointer is tested first, as a closed cursor has no bitmap.
    bool BitmapActive() const { return (*C)->FRecordBitmap != nullptr && (*C)->FRecordBitmap->Active(); }

    // Held for the whole life of the fixture and declared before the session and the cursor, so
    // the registration outlasts both.
    TFilterExpressionCreator Expressions;
    std::unique_ptr<TQR4LocalSession> Session;
    // Members of the test wrapper are called as C->, those of the local cursor inside it as
    // (*C)->, through the wrapper's own arrow operator.
    std::unique_ptr<Cursor> C;
};

TEST_F(FiltersTest, ProjectionKeepsOrderRepeatsAndAliases) {
    // B is field 1 and A is field 0, so this list gives the references 1, 0, 1. A field may occur
    // twice, and an empty alias keeps its own name.
    std::vector<std::string> names{"B", "A", "B"};
    std::vector<std::string> aliases{"", "X", ""};
    (*C)->ApplyProjection(&names, &aliases);
    EXPECT_EQ(VisibleNames(), (std::vector<std::string>{"B", "X", "B"}));
    EXPECT_EQ(VisibleReferences(), (std::vector<int32_t>{1, 0, 1}));

    std::vector<std::string> one{"A"};
    // An alias longer than 255 characters is cut to 255, without an error. A is found although the
    // view showed it as X, so names are looked up in the table's fields and not in the previous
    // projection.
    std::vector<std::string> longAlias{std::string(300, 'L')};
    (*C)->ApplyProjection(&one, &longAlias);
    EXPECT_EQ(VisibleNames(), (std::vector<std::string>{std::string(255, 'L')}));
}

TEST_F(FiltersTest, ProjectionRefusalsAndTheEntriesLeftBehind) {
    struct Case {
        std::vector<std::string> Names;
        std::vector<std::string> Aliases;
        RaisedError Expected;
        std::vector<std::string> Visible;
    };
    // The cases share one cursor and their order matters. Unequal or empty lists are refused
    // before the view changes, so A and B stay visible. The unknown field Z is met while the new
    // view is being built, so A, already added, remains alone; this case has to come last.
    const std::vector<Case> cases{
        {{"A", "B"}, {""}, {10321, WithCode("Error - different lists length. L1 = 2, L2 = 1", 10321)}, {"A", "B"}},
        {{}, {}, {10322, WithCode("No fields were specified while setting projection", 10322)}, {"A", "B"}},
        {{"A", "Z", "B"}, {"", "", ""}, {10323, WithCode("Cannot find field Z", 10323)}, {"A"}},
    };
    for (const Case& c : cases) {
        // ApplyProjection takes pointers to changeable vectors, while the cases are const, so it
        // works on copies.
        std::vector<std::string> names = c.Names;
        std::vector<std::string> aliases = c.Aliases;
        EXPECT_EQ(ErrorOf([&] { (*C)->ApplyProjection(&names, &aliases); }), c.Expected);
        EXPECT_EQ(VisibleNames(), c.Visible) << c.Expected.Message;
    }
    EXPECT_EQ(ErrorOf([&] { (*C)->ApplyDistinct(nullptr, nullptr, nullptr); }),
              (RaisedError{11393, WithCode("Error - operation is not supported", 11393)}));
}

TEST_F(FiltersTest, ProjectionSurvivesACloseAndReopenOnlyWhileBeingSet) {
    std::vector<std::string> names{"B", "A", "B"};
    std::vector<std::string> aliases{"", "X", ""};
    (*C)->ApplyProjection(&names, &aliases);
    (*C)->FSettingProjection = true;
    (*C)->CloseTable();
    // With the flag set, the reopened cursor keeps its three visible entries instead of building
    // the view from the table.
    C->Open();
    EXPECT_EQ(VisibleNames(), (std::vector<std::string>{"B", "X", "B"}));
    (*C)->FSettingProjection = false;
    (*C)->CloseTable();
    // Once the flag is cleared, the reopen shows the table's own fields again and the projection
    // is gone.
    C->Open();
    EXPECT_EQ(VisibleNames(), (std::vector<std::string>{"A", "B"}));
}

TEST_F(FiltersTest, FilterIsParsedAgainstTheCursorAndRestrictsTheView) {
    (*C)->ActivateFilters("A > 0", false, true);
    // A > 0 matches all ten records, yet the view counts as restricted. The count comes first
    // because it is what makes the bitmap active for the next check.
    ASSERT_EQ(C->Count(), 10);
    ASSERT_TRUE(BitmapActive()) << "a restricted view counts through its bitmap";
    (*C)->ActivateFilters("A > 5", true, false);
    // A reference to the shared log of the test expressions, so calls and destructions that happen
    // later can be read through it as well.
    const auto& seen = TFilterTestExpression::Seen();
    // The two numbers after the text are the flags of ActivateFilters: false, true gives 0,1 and
    // true, false gives 1,0. They must reach the parser unswapped.
    EXPECT_EQ(seen.Calls, (std::vector<std::string>{"Filter(A > 0,0,1)", "Filter(A > 5,1,0)"}));
    EXPECT_EQ(seen.Cursor, C->C.get());
    // The new filter must switch off the bitmap of the old one before anything is counted, or the
    // next count would still be ten.
    EXPECT_FALSE(BitmapActive());
    EXPECT_TRUE((*C)->IsFilterApplied());
    EXPECT_EQ(C->Count(), 5);
    EXPECT_EQ(C->Ints(), (std::vector<int32_t>{6, 7, 8, 9, 10}));

    (*C)->DeactivateFilters();
    EXPECT_FALSE((*C)->IsFilterApplied());
    EXPECT_EQ(C->Count(), 10);
    // The first filter is freed when the second replaces it, the second by DeactivateFilters.
    EXPECT_EQ(seen.Destroyed, 2);
}

TEST_F(FiltersTest, AFailedOrEmptyParseLeavesNoFilter) {
    auto& seen = TFilterTestExpression::Seen();
    (*C)->ActivateFilters("A > 5", false, false);
    ASSERT_EQ(C->Count(), 5);

    // From here on parsing raises error 30001, which simulates an invalid filter text.
    seen.FailParse = true;
    EXPECT_EQ(ErrorOf([&] { (*C)->ActivateFilters("A > 2", false, false); }),
              (RaisedError{30001, WithCode("Test parse failed", 30001)}));
    EXPECT_EQ(seen.Destroyed, 2) << "the old filter and the new expression";
    // The old filter is given up before the new text is parsed. A failed parse therefore leaves
    // the cursor unfiltered with ten records, and does not fall back to A > 5.
    EXPECT_FALSE((*C)->IsFilterApplied());
    EXPECT_EQ(C->Count(), 10);

    seen.FailParse = false;
    (*C)->ActivateFilters("", false, false);
    // An empty text also creates an expression, which is found to hold no condition and freed
    // again. That is the third destruction.
    EXPECT_EQ(seen.Destroyed, 3);
    EXPECT_FALSE((*C)->IsFilterApplied());
    EXPECT_EQ(C->Count(), 10);
}

TEST_F(FiltersTest, TheSQLFilterIsOwnedAndKeepsTheDatasetFilter) {
    auto& seen = TFilterTestExpression::Seen();
    (*C)->ActivateFilters("A > 5", false, false);
    // The cursor takes ownership in SetSQLFilter, so the test never deletes this object. The
    // counts of destroyed expressions below follow its life.
    auto* e1 = new TFilterTestExpression;
    // An SQL filter arrives already parsed. SetSQLFilter then ties it to the cursor, which the log
    // shows as Assign, instead of parsing a text as ActivateFilters does.
    e1->Parse((*C)->FieldDefs(), "A > 0");
    (*C)->SetSQLFilter(e1);
    EXPECT_EQ(seen.Calls.back(), "Assign");
    EXPECT_EQ(seen.Cursor, C->C.get());
    (*C)->DeactivateFilters();
    // Both filters apply together: A > 0 alone would show ten records, so the five prove that A >
    // 5 is still in force.
    EXPECT_EQ(C->Count(), 5) << "the dataset filter stays while an SQL filter is set";

    (*C)->SetSQLFilter(e1);
    // Handing in the current filter again must be recognised by its address. Freeing the old one
    // as usual would destroy the very object that is being set.
    EXPECT_EQ(seen.Destroyed, 0) << "the same filter again is kept";
    auto* e2 = new TFilterTestExpression;
    e2->Parse((*C)->FieldDefs(), "A > 0");
    (*C)->SetSQLFilter(e2);
    EXPECT_EQ(seen.Destroyed, 1) << "E1 freed when E2 replaces it";
    (*C)->SetSQLFilter(nullptr);
    EXPECT_EQ(seen.Destroyed, 2) << "E2 freed by nil";
    (*C)->DeactivateFilters();
    // With no SQL filter in place, the same call now does remove the dataset filter, which is the
    // third expression destroyed.
    EXPECT_EQ(C->Count(), 10);
    EXPECT_EQ(seen.Destroyed, 3);

    // Left in place on purpose, so that CloseTable is what has to free it.
    auto* e3 = new TFilterTestExpression;
    e3->Parse((*C)->FieldDefs(), "A > 0");
    (*C)->SetSQLFilter(e3);
    (*C)->CloseTable();
    EXPECT_EQ(seen.Destroyed, 4) << "closing frees the SQL filter";
}

TEST_F(FiltersTest, ANewOrRemovedSQLFilterChangesTheViewAtOnce) {
    auto* narrow = new TFilterTestExpression;
    narrow->Parse((*C)->FieldDefs(), "A > 7");
    (*C)->SetSQLFilter(narrow);
    // A count is taken after each change, because a number or bitmap kept from the previous filter
    // would show up here. A > 7 leaves 8, 9 and 10.
    EXPECT_EQ(C->Count(), 3);
    EXPECT_EQ(C->Ints(), (std::vector<int32_t>{8, 9, 10}));
    auto* wider = new TFilterTestExpression;
    wider->Parse((*C)->FieldDefs(), "A > 5");
    (*C)->SetSQLFilter(wider);
    // The wider filter brings back records 6 and 7, so it has to be evaluated on the table and not
    // on the records the narrow filter had left.
    EXPECT_EQ(C->Count(), 5);
    (*C)->SetSQLFilter(nullptr);
    EXPECT_EQ(C->Count(), 10);
    EXPECT_EQ(C->Ints().size(), 10u);
}

TEST_F(FiltersTest, LocateFreesItsExpressionInEveryCase) {
    auto& seen = TFilterTestExpression::Seen();
    EXPECT_TRUE((*C)->Locate("A", platform::Variant::FromInt32(4), false, true));
    // After a successful search the cursor stands on the record found.
    EXPECT_EQ(C->Int(0), 4);
    EXPECT_EQ(seen.Calls, (std::vector<std::string>{"Locate(A,0,1)"}));
    EXPECT_FALSE((*C)->Locate("A", platform::Variant::FromInt32(99), true, false));
    // One expression is made per call and freed whether a record was found or not, hence two after
    // a hit and a miss.
    EXPECT_EQ(seen.Destroyed, 2);

    seen.FailParse = true;
    EXPECT_EQ(ErrorOf([&] { (*C)->Locate("A", platform::Variant::FromInt32(4), false, false); }).Code, 30001);
    // The expression is also freed when its parse raises, so a failed search leaks nothing.
    EXPECT_EQ(seen.Destroyed, 3);
}

TEST_F(FiltersTest, RangesReferToTheDatasetsBuffers) {
    // The range keeps this pointer and not a copy, as the check of FRangeEndBuffer shows. The
    // buffer must therefore live until ResetRange drops the reference.
    uint8_t* end = (*C)->AllocateKeyRecordBuffer();
    (*C)->InternalInitKeyBuffer(end);
    (*C)->ApplyRange(nullptr, end, 1, 1, false, true);
    EXPECT_TRUE((*C)->IsRangeApplied());
    EXPECT_EQ((*C)->FRangeEndBuffer, end);
    // One key field is compared at the upper end. The last argument of ApplyRange excludes the end
    // value itself; the lower end is open because its buffer is null.
    EXPECT_EQ((*C)->FRangeEndKeyFieldCount, 1);
    EXPECT_TRUE((*C)->FRangeEndExclusive);
    EXPECT_FALSE(BitmapActive());
    (*C)->ResetRange();
    EXPECT_FALSE((*C)->IsRangeApplied());
    // The buffer is still the dataset's: freeing it here is the only free (ASan).
    (*C)->FreeRecordBuffer(end);
}

TEST_F(FiltersTest, ReadLocksCountOnTheTable) {
    // The test compares with the count found here instead of zero, so it holds whatever read locks
    // the open cursor already has.
    const int32_t before = (*C)->TableData()->NumLocksForRead();
    (*C)->LockTableForRead();
    EXPECT_EQ((*C)->TableData()->NumLocksForRead(), before + 1);
    // Counting has to work while the cursor's own read lock is held.
    EXPECT_EQ(C->Count(), 10);
    (*C)->UnlockTableForRead();
    EXPECT_EQ((*C)->TableData()->NumLocksForRead(), before);
}

TEST_F(FiltersTest, AClosedCursorRefusesWhatNeedsItsTable) {
    (*C)->CloseTable();
    // Whatever the operation, the error is the same, including for LockTableS: its own code 10677
    // is meant for a refused lock, not for a missing table.
    const RaisedError notFound{10028, WithCode("Table not found, table name = T", 10028)};
    std::vector<std::string> names{"A"};
    std::vector<std::string> aliases{""};
    EXPECT_EQ(ErrorOf([&] { (*C)->ApplyProjection(&names, &aliases); }), notFound);
    EXPECT_EQ(ErrorOf([&] { (*C)->Locate("A", platform::Variant::FromInt32(1), false, false); }), notFound);
    EXPECT_EQ(ErrorOf([&] { (*C)->FindKey(scEqual); }), notFound);
    EXPECT_EQ(ErrorOf([&] { (*C)->LockTableS(10677); }), notFound);
    EXPECT_EQ(ErrorOf([&] { (*C)->TryToLockTableRW(); }), notFound);
    EXPECT_EQ(ErrorOf([&] { (*C)->LockTableForRead(); }), notFound);
    // The table is checked before a filter expression is used, so the failed Locate has left
    // nothing in the log.
    EXPECT_EQ(TFilterTestExpression::Seen().Calls.size(), 0u);
}

// ---- Table locks ----

class TableLocksTest : public LocalTest {
protected:
    // Two sessions open the same database file, the first one creating it, and each has a cursor
    // on T. Locks taken by one can then be refused to the other within a single test.
    void SetUp() override {
        LocalTest::SetUp();
        S1 = NewSession(Path("db.qr4"), true);
        S2 = NewSession(Path("db.qr4"));
        S1->LockParams() = TQR4LockParams{1, 0};
        S2->LockParams() = TQR4LockParams{1, 0};
        CreateTable(*S1, "T", {{"A", aftInteger}});
        C1 = std::make_unique<Cursor>(*S1, "T");
        C2 = std::make_unique<Cursor>(*S2, "T");
        C1->Open();
        C2->Open();
    }
    void TearDown() override {
        // Both cursors are released before either session, as each works on its own session.
        C1.reset();
        C2.reset();
        S1.reset();
        S2.reset();
        LocalTest::TearDown();
    }

    std::unique_ptr<TQR4LocalSession> S1, S2;
    std::unique_ptr<Cursor> C1, C2;
};

TEST_F(TableLocksTest, ARefusedLockRaisesTheCallersCodeWithModeTableAndSession) {
    (*C2)->LockTableRW(1);
    const std::string sessionID = std::to_string(S1->SessionID());
    EXPECT_EQ(ErrorOf([&] { (*C1)->LockTableS(10677); }),
              (RaisedError{10677, WithCode("Error - cannot lock table in 'S' mode, table name = 'T', SessionID = " +
                                                sessionID,
                                            10677)}));
    // The Try form reports a refusal as false, where the plain form raises.
    EXPECT_FALSE((*C1)->TryToLockTableIRW());
    (*C2)->UnlockTableRW(2);
    (*C1)->LockTableIRW(10677);
    EXPECT_FALSE((*C2)->TryToLockTableRW()) << "session 1 holds IRW";
    (*C1)->UnlockTableIRW(10678);
    // Session 1 has given up IRW, so RW is free again. The lock is released at once and the
    // release reports success as well.
    EXPECT_TRUE((*C2)->TryToLockTableRW());
    EXPECT_TRUE((*C2)->TryToUnlockTableRW());
}

TEST_F(TableLocksTest, InsideATransactionLocksAreTheTransactions) {
    // The lock manager's code 10757 comes through here, not the caller's 10680.
    EXPECT_EQ(ErrorOf([&] { (*C1)->UnlockTableRW(10680); }).Code, 10757)
        << "outside a transaction the lock manager refuses a lock the session does not hold";
    S1->StartTransaction();
    // A code of -1 from ErrorOf means that nothing was raised. Inside a transaction the unlock of
    // a lock that was never taken passes silently, unlike the same call just before.
    EXPECT_EQ(ErrorOf([&] { (*C1)->UnlockTableRW(10680); }).Code, -1);
    EXPECT_EQ(ErrorOf([&] { (*C1)->LockTableS(10677); }).Code, -1);
    // The Try forms report success here too, so callers need not ask whether a transaction is
    // running.
    EXPECT_TRUE((*C1)->TryToUnlockTableRW());
    EXPECT_TRUE((*C1)->TryToLockTableRW());
    // The transaction is ended before the tear-down releases the cursors and the session.
    S1->Rollback();
}

TEST_F(TableLocksTest, InMemoryAndTemporaryTablesAreNeverLockedExplicitly) {
    // The last argument makes the session an in-memory one, so the database is created explicitly
    // before connecting.
    auto memory = NewSession("LOCKS_M", false, false, true);
    memory->CreateDatabase();
    memory->SetConnected(true);
    CreateTable(*memory, "M", {{"A", aftInteger}});
    Cursor m(*memory, "M");
    m.Open();
    EXPECT_EQ(ErrorOf([&] { m->LockTableS(10677); }).Code, -1);
    // Nothing was locked before this unlock and still nothing is raised, so callers can pair lock
    // and unlock without asking for the kind of table.
    EXPECT_EQ(ErrorOf([&] { m->UnlockTableRW(10678); }).Code, -1);
    EXPECT_TRUE(m->TryToLockTableRW());

    auto temp = std::make_unique<TQR4LocalSession>();
    temp->SetDatabaseName("TEMP");
    temp->SetTemporary(true);
    temp->SetConnected(true);
    Cursor t(*temp, "X");
    // Marks the cursor's table as temporary before CreateTable, so the table is made as a
    // temporary one.
    t->FTemporary = true;
    auto fields = core_test::MakeFieldDefs({{"A", aftInteger}});
    TQR4IndexDefs indexes;
    TQR4ConstraintDefs constraints;
    t->CreateTable(fields.get(), &indexes, &constraints);
    t.Open();
    EXPECT_TRUE(t->TryToLockTableRW());
    EXPECT_EQ(ErrorOf([&] { t->LockTableRW(10677); }).Code, -1);
}

}  // namespace
}  // namespace qr4::local_test
