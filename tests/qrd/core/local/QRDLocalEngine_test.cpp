/*
 * Checks how a local session connects to, shares and lets go of its database data, and how it
 * handles views, transactions and cursors, without touching real storage. Doubles stand in for the
 * database data and the SQL processor. The fixtures install them through a factory and a creator
 * hook, so the session under test reaches them by its ordinary paths. Static counters and copies
 * in the doubles outlive the objects, which lets a test check lifetimes and parameters after the
 * session has already freed them. Because that state is static, the view fixture sets it again
 * before each test.
 */
#include "qrd/core/local/QRDLocalEngine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "qrd/core/base/QRDCreators.h"
#include "qrd/core/base/QRDSQLProcessor.h"
#include "tests/qrd/core/base/CoreTestSupport.h"
#include "tests/qrd/core/base/CursorDoubles.h"
#include "tests/qrd/core/base/DatabaseDataDoubles.h"
#include "tests/qrd/core/base/LockableTableFixture.h"
#include "tests/qrd/core/base/TableDataFixture.h"
#include "tests/qrd/core/base/TestCursor.h"

namespace qrd {
namespace {

using core_test::Error;
using core_test::ErrorOf;
using core_test::TDatabaseDataDouble;
using core_test::TDatabaseDataDoublesScope;
using core_test::TManagedTableData;
using core_test::TTableDefs;
using core_test::TTestCursor;

// A disk database double that hands out session ids and frees itself when its
// last session has gone, as a disk database data does.
class TDiskDatabaseDouble : public TDatabaseDataDouble {
public:
    // Alive goes up here and down in the destructor, so a test that expects 0 proves that the
    // session's data was really destroyed and not merely dropped from the registry.
    TDiskDatabaseDouble() : TDatabaseDataDouble("", false, false) { ++Alive; }
    ~TDiskDatabaseDouble() override { --Alive; }
    // The id is set before the base class connects the session, so the session already carries its
    // own id when it joins. Two sessions on one data therefore get different ids.
    void ConnectSession(TQRDBaseSession* Session) override {
        Session->SetSessionID(GetNewSessionID());
        TQRDDatabaseData::ConnectSession(Session);
    }
    // Frees the object itself once the session count is 0, so a caller must not use its pointer
    // after this call unless another session is still connected.
    void FreeIfNoSessionsConnected() override {
        if (SessionsCount() == 0) Free();
    }
    double GetFormatVersion(TQRDBaseSession*) override { return 6.0; }
    // Views kept by name.
    void CreateView(TQRDBaseSession*, const std::u16string&, TQRDViewDef* ViewDef) override {
        // Takes ownership of the raw ViewDef; the unique_ptr in Views frees it together with this
        // double.
        Views.emplace_back(ViewDef);
    }
    // Returns a new copy that the caller must free, while the stored definition stays in Views. An
    // unknown name gives nullptr, not an error.
    TQRDViewDef* FindView(TQRDBaseSession*, const std::u16string& ViewName) override {
        for (const auto& view : Views)
            if (view->Name() == ViewName) {
                auto* copy = new TQRDViewDef();
                copy->Assign(*view);
                return copy;
            }
        return nullptr;
    }
    std::vector<std::unique_ptr<TQRDViewDef>> Views;
    static inline int Alive = 0;
};

// A SQL processor whose statement "reads" the given tables and gives a result
// cursor of two fields, a and b, or none; it counts the processors alive.
class TFakeLocalSQLProcessor : public TQRDSQLProcessor {
public:
    TFakeLocalSQLProcessor() { ++Alive; }
    // Saves the parameters and the live flag in statics on the way out, because CreateView has
    // freed its processor by the time a test can look at them.
    ~TFakeLocalSQLProcessor() override {
        --Alive;
        LastDefaults = FDefaultDatabaseParams;
        LastRequestLive = FRequestLive;
    }
    // Records whether the call came after OpenQuery. Opened belongs to one processor, so a reset
    // before that processor's own query leaves ResetAfterOpen false.
    void ResetRootAOCursorInResultDataset() override {
        ++Resets;
        ResetAfterOpen = Opened;
    }
    // ReadTables stands in for the tables found by parsing, so the statement's text has no
    // influence on the names reported. They are added even when GiveCursor is false, which lets a
    // test reach the "no cursor" error without first meeting the "no tables" one.
    TQRDCursor* OpenQuery(TQRDWideStringList* TableNames) override {
        TQRDSQLProcessor::OpenQuery(TableNames);
        Opened = true;
        if (TableNames != nullptr)
            for (const std::u16string& name : ReadTables) TableNames->Add(name);
        if (!GiveCursor) return nullptr;
        auto* cursor = new core_test::TCursorDouble();
        cursor->SetFields({{aftInteger, 0}, {aftInteger, 0}});
        // Results owns the cursor from here on, so whoever takes over the returned pointer must
        // first release it from this list, or it is deleted twice.
        Results.emplace_back(cursor);
        return cursor;
    }
    static inline std::vector<std::u16string> ReadTables;
    static inline bool GiveCursor = true;
    static inline int Alive = 0;
    // The result cursors a view creation leaves with its processor.
    static inline std::vector<std::unique_ptr<TQRDCursor>> Results;
    // What the last processor freed was given, and its calls that keep the cursor.
    static inline TQRDSQLDatabaseParams LastDefaults;
    static inline bool LastRequestLive = false;
    static inline int Resets = 0;
    static inline bool ResetAfterOpen = false;
    bool Opened = false;
};

// Gives each test a fresh registry, so the tests can compare Count() with absolute numbers.
// Sessions that are local to a test body are destroyed before TearDown frees the registry.
class LocalSessionTest : public ::testing::Test {
protected:
    void SetUp() override { TQRDDatabaseDataRegistry::Create(); }
    void TearDown() override { TQRDDatabaseDataRegistry::Free(); }

    static std::unique_ptr<TQRDLocalSession> DiskSession(const std::string& FileName) {
        auto session = std::make_unique<TQRDLocalSession>();
        session->SetDatabaseName(FileName);
        session->SetDatabaseFileName(FileName);
        return session;
    }
    // Name and FileName are separate parameters so that a test can tell which of the two the
    // session uses for its lookup.
    static std::unique_ptr<TQRDLocalSession> MemorySession(const std::string& Name, const std::string& FileName) {
        auto session = std::make_unique<TQRDLocalSession>();
        session->SetInMemory(true);
        session->SetDatabaseName(Name);
        session->SetDatabaseFileName(FileName);
        return session;
    }

    // The factory ignores the requested kind, so in-memory sessions get the disk double as well.
    // As a member it is built before SetUp and destroyed after TearDown, so it covers the
    // registry's whole life.
    TDatabaseDataDoublesScope Doubles{[](TQRDDatabaseDataKind) { return new TDiskDatabaseDouble(); }};
};

class LocalSessionViewTest : public LocalSessionTest {
protected:
    // The registry must exist before the session connects, and the creator hook must be set before
    // a view makes the session ask for a processor.
    void SetUp() override {
        LocalSessionTest::SetUp();
        TQRDCreators::SetLocalSQLProcessor([](platform::TDataSet*, bool) { return new TFakeLocalSQLProcessor(); });
        TFakeLocalSQLProcessor::ReadTables = {u"T1", u"T2"};
        TFakeLocalSQLProcessor::GiveCursor = true;
        TFakeLocalSQLProcessor::Resets = 0;
        Session = DiskSession("v.qdb");
        Session->SetConnected(true);
    }
    // The session goes first, while the registry and the creator hook are still in place. The
    // result cursors follow, and the base class frees the registry last.
    void TearDown() override {
        Session.reset();
        TFakeLocalSQLProcessor::Results.clear();
        TQRDCreators::SetLocalSQLProcessor(nullptr);
        LocalSessionTest::TearDown();
    }
    // The cast holds because the fixture's factory creates only this type. It needs a connected
    // session, since DatabaseData() is null after a disconnect.
    TDiskDatabaseDouble& Data() { return static_cast<TDiskDatabaseDouble&>(*Session->DatabaseData()); }
    std::unique_ptr<TQRDLocalSession> Session;
};

TEST_F(LocalSessionViewTest, AViewIsRefusedForAStatementWithoutTablesColumnsOrCursor) {
    const std::u16string select = u"SELECT a, b FROM T1";
    TFakeLocalSQLProcessor::ReadTables = {};
    EXPECT_EQ(ErrorOf([&] { Session->CreateView(u"V", select, nullptr, false, u""); }),
              Error(12570, "Error - cannot create view 'V'. Invalid SQL statement - no tables returned: \r\n"
                           "SELECT a, b FROM T1"));
    // With a table reported, the check moves on to the columns: three names against the double's
    // two fields give error 12570's successor in this test, 12577, with both counts in its text.
    TFakeLocalSQLProcessor::ReadTables = {u"T1"};
    TQRDWideStringList columns;
    for (const char16_t* name : {u"x", u"y", u"z"}) columns.Add(name);
    EXPECT_EQ(ErrorOf([&] { Session->CreateView(u"V", select, &columns, false, u""); }),
              Error(12577, "Error - cannot create view 'V'. Invalid columns count specified ( 3 ), query returns 2 "
                           "columns, SQL statement: \r\nSELECT a, b FROM T1"));
    TFakeLocalSQLProcessor::GiveCursor = false;
    EXPECT_EQ(ErrorOf([&] { Session->CreateView(u"V", select, nullptr, false, u""); }),
              Error(12571, "Error - cannot create view 'V'. Invalid SQL statement - no cursor returned: \r\n"
                           "SELECT a, b FROM T1"));
    // None of the three refusals may leave a trace: no view was stored, and each processor was
    // freed although the call ended in an error.
    EXPECT_TRUE(Data().Views.empty());
    EXPECT_EQ(TFakeLocalSQLProcessor::Alive, 0);
}

TEST_F(LocalSessionViewTest, AnAcceptedViewIsGivenToTheDatabaseAndOpensAsACursor) {
    TQRDWideStringList columns;
    for (const char16_t* name : {u"a", u"b"}) columns.Add(name);
    Session->CreateView(u"V", u"SELECT * FROM T1, T2", &columns, true, u"note");
    ASSERT_EQ(Data().Views.size(), 1u);
    const TQRDViewDef& view = *Data().Views[0];
    EXPECT_EQ(view.ChildrenNames().Count(), 2);
    EXPECT_EQ(view.ChildrenNames().GetNames(1), u"T2");
    EXPECT_EQ(view.Comment, u"note");
    EXPECT_TRUE(view.WithCheckOption);
    EXPECT_EQ(TFakeLocalSQLProcessor::Alive, 0);
    EXPECT_EQ(TFakeLocalSQLProcessor::Resets, 0);  // the view's statement keeps no cursor

    std::unique_ptr<TQRDCursor> cursor(Session->CreateCursor(u"V", true));
    // Results holds two cursors by now, one from CreateView and one from CreateCursor. The last is
    // the one returned here, and without the release TearDown would delete it a second time.
    TFakeLocalSQLProcessor::Results.back().release();  // the caller owns the view's cursor
    EXPECT_TRUE(cursor->IsView());
    EXPECT_TRUE(cursor->IsViewWithCheckOption());
    EXPECT_EQ(cursor->ViewName(), u"V");
    EXPECT_EQ(cursor->ViewColumns(), u"a,b");
    EXPECT_EQ(cursor->VisibleFieldDefs()->FieldDef(1)->Name(), u"b");
    EXPECT_EQ(cursor->TableName(), u"V");
    EXPECT_EQ(cursor->Session(), Session.get());
    // The cursor keeps the processor whose result it reads until the cursor is freed.
    EXPECT_EQ(TFakeLocalSQLProcessor::Alive, 1);
    // The single reset comes from opening the view, and it follows OpenQuery. Creating the view
    // added none, as the check for 0 above shows.
    EXPECT_EQ(TFakeLocalSQLProcessor::Resets, 1);
    EXPECT_TRUE(TFakeLocalSQLProcessor::ResetAfterOpen);
    cursor.reset();
    EXPECT_EQ(TFakeLocalSQLProcessor::Alive, 0);
}

// The session's processors start from the session's database parameters.
TEST_F(LocalSessionViewTest, TheSessionsProcessorTakesTheSessionsDatabaseParameters) {
    Session->SetSessionName("S1");
    Session->SetCaseInsensitive(true);
    Session->CreateView(u"V", u"SELECT * FROM T1", nullptr, false, u"");
    // This refers to the static copy, so it stays valid although the processor itself is gone.
    const TQRDSQLDatabaseParams& params = TFakeLocalSQLProcessor::LastDefaults;
    EXPECT_EQ(params.Session, Session.get());
    EXPECT_TRUE(params.ParamsSet);
    EXPECT_EQ(params.DatabaseName, "v.qdb");
    EXPECT_EQ(params.SessionName, "S1");
    EXPECT_FALSE(params.InMemory);
    EXPECT_TRUE(params.RequestLive);
    EXPECT_EQ(params.Params, nullptr);
    EXPECT_TRUE(params.CaseInsensitive);
    EXPECT_TRUE(TFakeLocalSQLProcessor::LastRequestLive);
}

TEST_F(LocalSessionTest, ANewSessionWaitsOneRetryAndIsUnconnected) {
    TQRDLocalSession session;
    EXPECT_EQ(session.LockParams().RetryCount, 1);
    EXPECT_EQ(session.LockParams().Delay, 0);
    EXPECT_FALSE(session.Connected());
    EXPECT_FALSE(session.InTransaction());
    EXPECT_EQ(session.ClassName(), "TQRDLocalSession");
}

// The first connection creates the data and the second finds it in the registry. When one leaves,
// a session remains and the count stays 1; when two leaves, the session count reaches 0 and the
// double frees itself.
TEST_F(LocalSessionTest, TwoSessionsOnOneFileShareOneDatabaseDataUntilBothLeave) {
    auto one = DiskSession("a.qdb");
    auto two = DiskSession("a.qdb");
    one->SetConnected(true);
    two->SetConnected(true);
    EXPECT_EQ(one->DatabaseData(), two->DatabaseData());
    EXPECT_EQ(TQRDDatabaseDataRegistry::Count(), 1);
    EXPECT_NE(one->SessionID(), two->SessionID());
    one->SetConnected(false);
    EXPECT_EQ(TQRDDatabaseDataRegistry::Count(), 1);
    two->SetConnected(false);
    EXPECT_EQ(TQRDDatabaseDataRegistry::Count(), 0);
    EXPECT_EQ(TDiskDatabaseDouble::Alive, 0);
    EXPECT_EQ(one->DatabaseData(), nullptr);
}

// The names differ on purpose: the data must be called "M3", not "F3". After the disconnect the
// registry still counts 1, and reconnecting yields the same pointer, so the contents of a memory
// database can survive without sessions.
TEST_F(LocalSessionTest, AnInMemoryDatabaseIsNamedAsItIsLookedUpAndStaysRegistered) {
    auto session = MemorySession("M3", "F3");
    session->SetConnected(true);
    TQRDDatabaseData* first = session->DatabaseData();
    EXPECT_EQ(first->DatabaseName(), "M3");
    session->SetConnected(false);
    EXPECT_EQ(TQRDDatabaseDataRegistry::Count(), 1);
    session->SetConnected(true);
    EXPECT_EQ(session->DatabaseData(), first);
    EXPECT_EQ(TQRDDatabaseDataRegistry::Count(), 1);
    EXPECT_TRUE(session->GetDatabaseExists());
}

TEST_F(LocalSessionTest, TransactionsNeedAConnectionAndADatabaseThatIsNotTheTemporaryOne) {
    TQRDLocalSession unconnected;
    EXPECT_EQ(ErrorOf([&] { unconnected.StartTransaction(); }), Error(10813, "Nil pointer occured"));
    EXPECT_EQ(ErrorOf([&] { unconnected.Commit(false); }), Error(10815, "Nil pointer occured"));
    EXPECT_EQ(ErrorOf([&] { unconnected.Rollback(); }), Error(10817, "Nil pointer occured"));

    auto temp = std::make_unique<TQRDLocalSession>();
    temp->SetTemporary(true);
    TQRDDatabaseDataRegistry::Add(new TDatabaseDataDouble("TEMP", false, true));
    temp->SetConnected(true);
    // Despite the wording of the message, an in-memory database is accepted, as the next block
    // shows; it is the temporary session that is refused.
    EXPECT_EQ(ErrorOf([&] { temp->StartTransaction(); }),
              Error(10831, "Cannot start transaction. Only disk databases are allowed for this"));

    auto memory = MemorySession("MEMORY", "MEMORY");
    memory->SetConnected(true);
    memory->StartTransaction();
    EXPECT_TRUE(memory->InTransaction());
    EXPECT_EQ(ErrorOf([&] { memory->StartTransaction(); }),
              Error(10814, "Transaction already started in database 'MEMORY'"));
    memory->Commit(false);
    // The commit above ended the transaction, so a second Commit and a Rollback both find none
    // open and fail, each with its own code.
    EXPECT_EQ(ErrorOf([&] { memory->Commit(false); }),
              Error(10816, "Transaction is not started in database 'MEMORY'"));
    EXPECT_EQ(ErrorOf([&] { memory->Rollback(); }),
              Error(10818, "Transaction is not started in database 'MEMORY'"));

    auto disk = DiskSession("TEMP");  // a disk file may be called TEMP
    disk->SetConnected(true);
    disk->StartTransaction();
    disk->Rollback();
    EXPECT_FALSE(disk->InTransaction());
}

TEST_F(LocalSessionTest, StreamsAndOtherQuestionsOfAnUnconnectedSession) {
    TQRDLocalSession session;
    session.SetDatabaseFileName("b.qdb");
    platform::TMemoryStream stream;
    EXPECT_EQ(ErrorOf([&] { session.LoadDatabaseFromStream(stream); }), Error(11230, "Nil pointer occured"));
    EXPECT_EQ(ErrorOf([&] { session.SaveDatabaseToStream(stream, qcaNone, 0, 0); }),
              Error(11231, "Nil pointer occured"));
    EXPECT_EQ(ErrorOf([&] { session.FlushFileBuffers(); }), Error(11235, "Nil pointer occured"));
    EXPECT_EQ(ErrorOf([&] { session.DropView(u"V", false); }), Error(12566, "Nil pointer occured"));
    EXPECT_EQ(ErrorOf([&] { session.CreateStoredFunction(u"x"); }), Error(12000, "Nil pointer occured"));
    // A borrowed database data goes again and the session stays unconnected.
    EXPECT_EQ(session.GetFormatVersion(), 6.0);
    EXPECT_FALSE(session.IsDatabaseEncrypted());
    EXPECT_EQ(TQRDDatabaseDataRegistry::Count(), 0);
    EXPECT_EQ(TDiskDatabaseDouble::Alive, 0);
    EXPECT_FALSE(session.Connected());
    // Unlike DropView above, these lookups answer an unconnected session with an empty result
    // instead of an error.
    EXPECT_EQ(session.FindView(u"V"), nullptr);
    EXPECT_EQ(session.GetTableComment(u"T"), u"");
}

TEST_F(LocalSessionTest, CreatingADatabaseThatIsOpenIsRefused) {
    auto one = DiskSession("c.qdb");
    one->SetConnected(true);
    auto two = DiskSession("c.qdb");
    EXPECT_EQ(ErrorOf([&] { two->CreateDatabase(); }),
              Error(20092, "Cannot create database. Database is already open"));
    // The refusal must leave the session that holds the database untouched: it stays connected and
    // its data stays the only one registered.
    EXPECT_TRUE(one->Connected());
    EXPECT_FALSE(two->Connected());
    EXPECT_EQ(TQRDDatabaseDataRegistry::Count(), 1);
    one->SetConnected(false);
    auto three = DiskSession("d.qdb");
    three->CreateDatabase();  // the new database data goes again
    EXPECT_FALSE(three->Connected());
    EXPECT_EQ(TQRDDatabaseDataRegistry::Count(), 0);
}

TEST_F(LocalSessionTest, TheExportOfADatabaseWithoutTablesIsEmpty) {
    auto session = DiskSession("e.qdb");
    session->SetConnected(true);
    EXPECT_EQ(session->ExportDatabaseToSQL(true, true, true, true, true, true, true, true, true, true), u"");
}

TEST_F(LocalSessionTest, AnAddedTableJoinsTheSessionsTransaction) {
    auto session = MemorySession("M", "M");
    session->SetConnected(true);
    TDatabaseDataDouble data;
    core_test::TLockableTableDouble table(&data, u"T");
    // The session is a local one, yet this error is also what a session without a started
    // transaction gets. The same call succeeds after StartTransaction.
    EXPECT_EQ(ErrorOf([&] { AddTableDataToTransaction(session.get(), &table); }),
              Error(11909, "Error - not a local session object, classname = TQRDLocalSession"));
    session->StartTransaction();
    EXPECT_TRUE(AddTableDataToTransaction(session.get(), &table));
    // Adding the same table again returns false and leaves the list at one entry, so a table is
    // not listed twice.
    EXPECT_FALSE(AddTableDataToTransaction(session.get(), &table));
    EXPECT_EQ(session->Transaction()->TableDataList().size(), 1u);
    // Locals are destroyed in reverse order, table before session. Without this rollback the open
    // transaction would still list a table that no longer exists.
    session->Rollback();
}

TEST_F(LocalSessionTest, ASessionDestroyedInsideATransactionRollsBackAndDisconnects) {
    // This second session keeps the shared data alive, so the session count can still be read
    // after the inner one is destroyed. It falls from 2 to 1.
    auto other = DiskSession("f.qdb");
    other->SetConnected(true);
    {
        auto session = DiskSession("f.qdb");
        session->SetConnected(true);
        session->StartTransaction();
        EXPECT_EQ(other->DatabaseData()->SessionsCount(), 2);
    }
    EXPECT_EQ(other->DatabaseData()->SessionsCount(), 1);
    other->SetConnected(false);
}

TEST_F(LocalSessionTest, DisconnectingClosesOnlyThisSessionsCursors) {
    auto one = DiskSession("g.qdb");
    auto two = DiskSession("g.qdb");
    one->SetConnected(true);
    two->SetConnected(true);
    TQRDDatabaseData* data = one->DatabaseData();
    auto* table = new TManagedTableData(data, u"T");
    // The data owns the table from here on, so the test does not delete it.
    data->AddTableData(table);
    TTableDefs defs;
    defs.Field(u"ID", aftInteger);
    table->Create(defs.Fields.get(), defs.Indexes.get(), defs.Constraints.get());
    TTestCursor cursor1(table, one.get());
    TTestCursor cursor2(table, two.get());
    cursor1.Open();
    cursor2.Open();
    EXPECT_EQ(table->CursorList().size(), 2u);
    // Both cursors sit on the same table, but only cursor1 belongs to this session, so the list
    // shrinks from 2 to 1 and cursor2 stays open.
    one->SetConnected(false);
    EXPECT_EQ(table->CursorList().size(), 1u);
    EXPECT_EQ(table->CursorList()[0], &cursor2);
    // The last disconnect frees the data and its table while both cursor objects still exist on
    // the stack, so cursor2 has to be closed before the table goes.
    two->SetConnected(false);
    EXPECT_EQ(TDiskDatabaseDouble::Alive, 0);  // the table data went with its database data
}

}  // namespace
}  // namespace qrd
