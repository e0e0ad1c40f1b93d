// The local cursor's open and close: the record layout and field definitions, an
// in-memory table made by the open, design-time re-creation, failed opens, an
// attached cursor, the SQL filter, and a session that disconnects first.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qrd/core/base/QRDCreators.h"
#include "qrd/core/base/QRDRecordBitmap.h"
#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/core/local/QRDLocalCursor.h"
#include "qrd/core/local/QRDLocalEngine.h"
#include "qrd/foundation/QRDConst.h"
#include "tests/qrd/core/base/CoreTestSupport.h"
#include "tests/qrd/core/local/LocalCursorFixture.h"

namespace qrd {
namespace {

using core_test::Error;
using core_test::ErrorOf;
using local_test::Cursor;

// T: A and B integers, N a string of 10, ID autoincrement with the primary index PK.
core_test::TTableDefs TableT() {
    // The order of the Field calls is the order of the field numbers: A is field 0 and ID is field
    // 3. The tests that write or read a value through index 0 therefore mean A.
    core_test::TTableDefs defs;
    defs.Field(u"A", aftInteger);
    defs.Field(u"B", aftInteger);
    defs.Field(u"N", aftString, 10);
    defs.Field(u"ID", aftAutoInc);
    defs.Index(u"PK", {u"ID"}, true, true);
    return defs;
}

// Members are destroyed in reverse order, the folder before the engine, and both only after the
// test body's locals. Sessions and cursors declared in a test are thus gone before either of them.
class LocalCursorOpen : public ::testing::Test {
protected:
    local_test::LocalEngineScope engine;
    platform_test::TempFolder folder;
};

// The names come back in definition order, so comparing the result with a vector checks the order
// of the fields as well as their presence.
std::vector<std::u16string> VisibleNames(TQRDCursor& C) {
    std::vector<std::u16string> names;
    for (int32_t i = 0; i < C.VisibleFieldDefs()->Count(); ++i) names.push_back(C.VisibleFieldDefs()->FieldDef(i)->Name());
    return names;
}

TEST_F(LocalCursorOpen, OpeningADiskTableLaysOutTheRecordAndTheVisibleFields) {
    auto session = local_test::NewSession(folder / "t.qrd", true);
    core_test::TTableDefs defs = TableT();
    local_test::CreateTable(*session, u"T", defs);
    // The dot reaches the test wrapper and the arrow reaches the cursor it holds. &*c yields the
    // plain cursor pointer where a list of cursors has to be compared.
    Cursor c(*session, u"T");
    c.Open();
    EXPECT_TRUE(c->IsOpen());
    // The field values start at byte 1 and end where the bookmark starts, at byte 24, so the four
    // fields take 24 - 1 = 23 bytes. The whole record is one byte longer than the key buffer, 31
    // against 30.
    EXPECT_EQ(c->FieldValuesOffset(), 1);
    EXPECT_EQ(c->BookmarkOffset(), 24);
    EXPECT_EQ(c->KeyBufferSize(), 30);
    EXPECT_EQ(c->RecordSize(), 31);
    EXPECT_EQ(VisibleNames(*c), (std::vector<std::u16string>{u"A", u"B", u"N", u"ID"}));
    // With no field hidden, each visible field must refer to the field definition at its own
    // position, 0 to 3.
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(c->VisibleFieldDefs()->FieldDef(i)->FieldNoReference, i);
    EXPECT_EQ(c->IndexDefs()->Count(), 1);
    EXPECT_FALSE(c->IsMemoryTable());
    EXPECT_FALSE(c->IsTemporaryTable());
    EXPECT_TRUE(c->FirstPosition);
    EXPECT_NE(c->RecordBitmap(), nullptr);
    EXPECT_EQ(c->DatabaseData(), session->DatabaseData());
}

TEST_F(LocalCursorOpen, AnUnknownInMemoryTableIsCreatedFromGivenDefinitionsAndRefusedWithoutThem) {
    auto session = local_test::NewSession("");
    {
        Cursor without(*session, u"X");
        // ErrorOf runs the call and hands back what it raised, so code and message are compared
        // together. The three checks after it show that the failed open left neither an open
        // cursor nor an entry for X in the session's database data.
        EXPECT_EQ(ErrorOf([&] { without.Open(); }), Error(12434, "Table 'X' does not exist"));
        EXPECT_FALSE(without->IsOpen());
        EXPECT_EQ(without->TableData(), nullptr);
        EXPECT_EQ(session->DatabaseData()->FindTableDataByName(u"X"), nullptr);
    }
    core_test::TTableDefs defs = TableT();
    Cursor with(*session, u"X");
    // The open receives plain pointers and defs goes on owning the three lists. The name that was
    // refused above now leads to a new table, and the database data must find the same table data
    // object that the cursor holds.
    with.Open(defs.Fields.get(), defs.Indexes.get(), defs.Constraints.get());
    EXPECT_TRUE(with->IsOpen());
    EXPECT_TRUE(with->IsMemoryTable());
    EXPECT_EQ(session->DatabaseData()->FindTableDataByName(u"X"), with->TableData());
    EXPECT_EQ(VisibleNames(*with), (std::vector<std::u16string>{u"A", u"B", u"N", u"ID"}));
}

TEST_F(LocalCursorOpen, AnInMemoryTableWhoseCreationFailsLeavesNoTableDataBehind) {
    auto session = local_test::NewSession("");
    core_test::TTableDefs defs;
    defs.Field(u"I", aftInteger);
    defs.Field(u"I", aftInteger);
    Cursor c(*session, u"X");
    EXPECT_EQ(ErrorOf([&] { c.Open(defs.Fields.get(), defs.Indexes.get(), defs.Constraints.get()); }).Code, 11430);
    EXPECT_FALSE(c->IsOpen());
    EXPECT_EQ(c->TableData(), nullptr);
    EXPECT_EQ(session->DatabaseData()->FindTableDataByName(u"X"), nullptr);
    // The name is free for a table made right.
    core_test::TTableDefs good;
    good.Field(u"I", aftInteger);
    // The same cursor object is used again, so this also shows that a failed open leaves the
    // cursor able to open later.
    c.Open(good.Fields.get(), good.Indexes.get(), good.Constraints.get());
    EXPECT_EQ(session->DatabaseData()->FindTableDataByName(u"X"), c->TableData());
}

TEST_F(LocalCursorOpen, InDesignModeAnEmptyMemoryTableIsMadeAgainAndOneWithRecordsKeepsItsDefinitions) {
    auto session = local_test::NewSession("");
    core_test::TTableDefs first;
    first.Field(u"I", aftInteger);
    core_test::TTableDefs wider;
    wider.Field(u"I", aftInteger);
    wider.Field(u"J", aftInteger);
    {
        Cursor c(*session, u"D");
        c.Open(first.Fields.get(), first.Indexes.get(), first.Constraints.get());
    }
    {
        Cursor c(*session, u"D");
        c->SetIsDesignMode(true);
        c.Open(wider.Fields.get(), wider.Indexes.get(), wider.Constraints.get());
        EXPECT_EQ(VisibleNames(*c), (std::vector<std::u16string>{u"I", u"J"}));
        // Outside design mode the stored definitions stand.
        c->CloseTable();
        c->SetIsDesignMode(false);
        c.Open(first.Fields.get(), first.Indexes.get(), first.Constraints.get());
        EXPECT_EQ(VisibleNames(*c), (std::vector<std::u16string>{u"I", u"J"}));
        c.NewRecord();
        c.SetInt(0, 1);
        c->InternalPost(true);
        // This has to stop the test on failure. Without the posted record D would still be empty,
        // and the last open would test the wrong case.
        ASSERT_EQ(c->ErrorCode(), 0) << platform::WideToUtf8(c->ErrorMessage());
    }
    Cursor c(*session, u"D");
    c->SetIsDesignMode(true);
    c.Open(first.Fields.get(), first.Indexes.get(), first.Constraints.get());
    EXPECT_EQ(VisibleNames(*c), (std::vector<std::u16string>{u"I", u"J"}));
    // The count shows that the record itself was kept, not just the two field names.
    EXPECT_EQ(c.Count(), 1);
}

TEST_F(LocalCursorOpen, TheDesignModeOfANewCursorIsTheProcesssOwn) {
    DesignTimeMode = true;
    TQRDLocalCursor inDesigner;
    // Setting the global back before the checks shows that a cursor copies the mode when it is
    // constructed: inDesigner still reports true afterwards. It also keeps the setting from
    // reaching later tests in the same process.
    DesignTimeMode = false;
    TQRDLocalCursor running;
    EXPECT_TRUE(inDesigner.IsDesignMode());
    EXPECT_FALSE(running.IsDesignMode());
    EXPECT_EQ(running.MemoryTableAllocBy(), 1000);
    EXPECT_EQ(running.IndexID(), -1);
    EXPECT_FALSE(running.IsOpen());
}

TEST_F(LocalCursorOpen, AnUnknownDiskTableLeavesNoTableDataBehind) {
    const std::string path = folder / "y.qrd";
    auto session = local_test::NewSession(path, true);
    Cursor c(*session, u"Y");
    const core_test::RaisedError error = ErrorOf([&] { c.Open(); });
    EXPECT_EQ(error.Code, 10797);
    // A search from the end limited to position 0 can match only at the start, so this is a prefix
    // check. The rest of the message, after the opening quote, is left uncompared.
    EXPECT_EQ(error.Message.rfind("Table 'Y' does not exist in the database file '", 0), 0u) << error;
    EXPECT_FALSE(c->IsOpen());
    EXPECT_EQ(c->TableData(), nullptr);
    EXPECT_EQ(session->DatabaseData()->FindTableDataByName(u"Y"), nullptr);
}

TEST_F(LocalCursorOpen, AnAttachedCursorLeavesItsTableDataOpenAndLockedForItsHolder) {
    auto session = local_test::NewSession(folder / "a.qrd", true);
    core_test::TTableDefs defs = TableT();
    local_test::CreateTable(*session, u"T", defs);
    Cursor holder(*session, u"T");
    // Exclusive is set before the open, and the refused open at the end of the test depends on it.
    holder->SetExclusive(true);
    holder.Open();
    holder.NewRecord();
    holder.SetInt(0, 4);
    holder->InternalPost(true);
    ASSERT_EQ(holder->ErrorCode(), 0);
    TQRDTableData* table = holder->TableData();
    {
        std::unique_ptr<TQRDCursor> made(TQRDCreators::CreatePrivateLocalCursor(session.get(), u"T", false, table));
        // The factory returns a base pointer, so it is cast down before the wrapper takes it.
        // Calling release inside the cast leaves a single owner.
        Cursor attached(std::unique_ptr<TQRDLocalCursor>(static_cast<TQRDLocalCursor*>(made.release())));
        EXPECT_TRUE(attached->IsOpen());
        EXPECT_TRUE(attached->DoNotCloseTableData());
        EXPECT_EQ(attached->TableData(), table);
        EXPECT_EQ(attached->FieldDefs()->Count(), 4);
        // The cursor arrives already open and the wrapper's Open is not called for it, so the
        // buffers are given here, before the first read.
        attached.GiveBuffers();
        attached->InternalFirst();
        // After InternalFirst the cursor stands before the records, so a move to the next one
        // fetches the first. That is the holder's record, with A equal to 4, read through the
        // shared table data.
        EXPECT_EQ(attached->GetRecordBuffer(grmNext), grrOK);
        EXPECT_EQ(attached.Int(0), 4);
        attached->CloseTable();
        // Closing drops the borrowed pointer and clears the flag that protected it, so the cursor
        // no longer refers to the holder's table data.
        EXPECT_EQ(attached->TableData(), nullptr);
        EXPECT_FALSE(attached->DoNotCloseTableData());
    }
    EXPECT_EQ(session->DatabaseData()->FindTableDataByName(u"T"), table);
    // The list must hold the holder alone: the attached cursor has taken itself out without
    // disturbing the other entry.
    EXPECT_EQ(table->CursorList(), std::vector<TQRDCursor*>{&*holder});
    EXPECT_EQ(holder.Count(), 1);
    // The holder's exclusive lock on T was not given back by the attached cursor.
    auto other = local_test::NewSession(folder / "a.qrd");
    Cursor refused(*other, u"T");
    EXPECT_GT(ErrorOf([&] { refused.Open(); }).Code, 0);
    EXPECT_FALSE(refused->IsOpen());
}

// A table data over fields I and S that counts the closes and releases it is given.
class TCountingTableData : public core_test::TManagedTableData {
public:
    explicit TCountingTableData(TQRDDatabaseData* Database) : TManagedTableData(Database, u"C") {
        UseManagers({{u"I", aftInteger}, {u"S", aftString, 10}});
    }
    // The close is counted and then passed on, so the managed table data still behaves as usual.
    void CloseTable(TQRDCursor* Cursor) override {
        ++Closes;
        TManagedTableData::CloseTable(Cursor);
    }
    // Only the count is kept and the base is not called, so the object, a local variable of the
    // test, stays under the test's control.
    void FreeIfNoSessionsConnected() override { ++Releases; }
    int Closes = 0;
    int Releases = 0;
};

TEST_F(LocalCursorOpen, AnAttachedCursorNeitherClosesNorReleasesTheTableDataItWasGiven) {
    core_test::TDatabaseDataDouble database;
    core_test::TSessionDouble session;
    TCountingTableData table(&database);
    for (const bool inMemory : {false, true}) {
        SCOPED_TRACE(inMemory);
        // One table data serves both rounds, so the counts start again from zero for each value of
        // inMemory.
        table.Closes = table.Releases = 0;
        std::unique_ptr<TQRDCursor> made(TQRDCreators::CreatePrivateLocalCursor(&session, u"C", inMemory, &table));
        EXPECT_TRUE(made->IsOpen());
        EXPECT_EQ(made->FieldDefs()->Count(), 2);
        EXPECT_EQ(made->VisibleFieldDefs()->Count(), 2);
        EXPECT_TRUE(made->IndexDefs() != nullptr && made->ConstraintDefs() != nullptr);
        made->CloseTable();
        EXPECT_FALSE(made->IsOpen());
        // The cursor is freed before the counts are read, so they cover both the explicit close
        // and the destructor.
        made.reset();
        EXPECT_EQ(table.Closes, 0);
        EXPECT_EQ(table.Releases, 0);
    }
}

// An SQL filter that counts its bindings and stays usable.
class TSQLFilter : public TExpressionBaseDouble {
public:
    void AssignCursor(TQRDCursor* Cursor) override { Bound.push_back(Cursor); }
    bool GetResult() override { return true; }
    std::vector<TQRDCursor*> Bound;
};

TEST_F(LocalCursorOpen, TheSQLFilterIsNeverFreedByTheCursorAndOutlivesADeactivation) {
    auto session = local_test::NewSession(folder / "f.qrd", true);
    core_test::TTableDefs defs = TableT();
    local_test::CreateTable(*session, u"T", defs);
    // Declared before the cursor, the filter is destroyed after it, as suits an object the cursor
    // does not own.
    TSQLFilter sqlFilter;
    Cursor c(*session, u"T");
    c.Open();
    c->SetSQLFilter(&sqlFilter);
    // Setting the filter must bind it to this cursor exactly once; a second call would make the
    // vector longer.
    EXPECT_EQ(sqlFilter.Bound, std::vector<TQRDCursor*>{&*c});
    // This filter is handed over with its ownership, unlike the SQL filter, which is passed by
    // plain address.
    c->SetFilterExpression(std::make_unique<TSQLFilter>());
    c->DeactivateFilters();
    // While an SQL filter is set, a deactivation leaves both filters in place. Only the close
    // below clears the two pointers.
    EXPECT_EQ(c->SQLFilterExpression(), &sqlFilter);
    EXPECT_NE(c->FilterExpression(), nullptr);
    c->CloseTable();
    EXPECT_EQ(c->SQLFilterExpression(), nullptr);
    EXPECT_EQ(c->FilterExpression(), nullptr);
    EXPECT_TRUE(sqlFilter.GetResult());
    // Without an SQL filter, a deactivation drops the dataset's filter.
    c.Open();
    c->SetFilterExpression(std::make_unique<TSQLFilter>());
    // The bitmap is switched on first so that the later check for inactive proves a change made by
    // the deactivation.
    c->RecordBitmap()->SetActive(true);
    c->DeactivateFilters();
    EXPECT_EQ(c->FilterExpression(), nullptr);
    EXPECT_FALSE(c->RecordBitmap()->Active());
}

TEST_F(LocalCursorOpen, ASessionThatDisconnectsFirstClosesItsCursorAndLeavesItNothingToDo) {
    auto session = local_test::NewSession(folder / "d.qrd", true);
    core_test::TTableDefs defs = TableT();
    local_test::CreateTable(*session, u"T", defs);
    Cursor c(*session, u"T");
    c.Open();
    // The count is taken while the session is connected. Its disconnection must lower it by
    // exactly one, as this session was the only user of the database.
    const int32_t registered = TQRDDatabaseDataRegistry::Count();
    session->SetConnected(false);
    EXPECT_FALSE(c->IsOpen());
    EXPECT_EQ(c->TableData(), nullptr);
    EXPECT_EQ(TQRDDatabaseDataRegistry::Count(), registered - 1);
    // With no table left this must do nothing, and so must the cursor's destructor, which runs
    // next while the session object still exists.
    c->CloseTable();
}

TEST_F(LocalCursorOpen, DestroyingAnOpenCursorClosesItsDiskTable) {
    auto session = local_test::NewSession(folder / "x.qrd", true);
    core_test::TTableDefs defs = TableT();
    local_test::CreateTable(*session, u"T", defs);
    {
        Cursor c(*session, u"T");
        c.Open();
        // Seeing the entry while the cursor is open gives the null found after the block its
        // meaning.
        ASSERT_NE(session->DatabaseData()->FindTableDataByName(u"T"), nullptr);
    }
    EXPECT_EQ(session->DatabaseData()->FindTableDataByName(u"T"), nullptr);
}

TEST_F(LocalCursorOpen, TheSessionMakesALocalCursorForATableName) {
    auto session = local_test::NewSession(folder / "s.qrd", true);
    std::unique_ptr<TQRDCursor> made(session->CreateCursor(u"T", true));
    // The cast gives null for another kind of cursor, so the assertion stops the test before local
    // is used. T is not created in this test, because making a cursor does not open its table.
    auto* local = dynamic_cast<TQRDLocalCursor*>(made.get());
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->TableName(), u"T");
    EXPECT_EQ(local->Session(), session.get());
    EXPECT_FALSE(local->IsOpen());
}

// The temporary database "TEMP" (registered when the engine has not), and the private sessions that a
// client's result tables are opened on.
class LocalCursorOwnedSession : public LocalCursorOpen {
protected:
    LocalCursorOwnedSession() {
        // An existing entry is used if there is one, so a second TEMP is not registered. The base
        // fixture is constructed first, so the engine scope is already in place.
        Temp = FindDatabaseData(false, true, "TEMP", u"");
        if (Temp != nullptr) return;
        Temp = TQRDCreators::CreateDatabaseData(TQRDDatabaseDataKind::Temporary);
        TQRDDatabaseDataRegistry::Add(Temp);
    }
    static std::unique_ptr<TQRDBaseSession> PrivateSession() {
        auto session = std::make_unique<TQRDLocalSession>();
        // The name and the temporary flag are set before connecting, so that the connection is
        // made with them.
        session->SetDatabaseName("TEMP");
        session->SetTemporary(true);
        session->SetConnected(true);
        return session;
    }
    // A temporary cursor owning a private session, its table made and (Open) opened.
    static std::unique_ptr<TQRDLocalCursor> ResultCursor(bool ClientCursor, bool Open) {
        auto cursor = std::make_unique<TQRDLocalCursor>();
        cursor->SetTemporary(true);
        cursor->SetIsClientCursor(ClientCursor);
        cursor->TakeOwnedSession(PrivateSession());
        core_test::TTableDefs defs;
        defs.Field(u"A", aftInteger);
        cursor->CreateTable(defs.Fields.get(), defs.Indexes.get(), defs.Constraints.get());
        // The table already exists, so the open gets no definitions and relies on the stored ones.
        // The local defs are gone once this function returns, while the cursor lives on.
        if (Open) cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
        return cursor;
    }
    int32_t Sessions() { return Temp->SessionsCount(); }
    int32_t Tables() { return static_cast<int32_t>(Temp->TableDataList().size()); }

    TQRDDatabaseData* Temp = nullptr;
};

TEST_F(LocalCursorOwnedSession, AClientResultCursorFreesItsSessionOnceItsTableIsClosed) {
    auto cursor = ResultCursor(true, true);
    ASSERT_TRUE(cursor->IsOpen());
    ASSERT_TRUE(cursor->IsTemporaryTable());
    // Taking an owned session also makes it the cursor's working session.
    EXPECT_EQ(cursor->Session(), cursor->OwnedSession());
    EXPECT_EQ(Sessions(), 1);
    EXPECT_EQ(Tables(), 1);
    // For a client cursor the close itself frees the session and the table, taking both counts
    // from 1 to 0. The reset below must then find nothing left to free.
    cursor->CloseTable();
    EXPECT_EQ(cursor->OwnedSession(), nullptr);
    EXPECT_EQ(cursor->Session(), nullptr);
    EXPECT_EQ(Sessions(), 0);
    EXPECT_EQ(Tables(), 0);
    cursor.reset();
    EXPECT_EQ(Sessions(), 0);
}

TEST_F(LocalCursorOwnedSession, AnOwnedSessionGoesWithTheCursorWhetherItWasOpenedClosedOrNeither) {
    struct Case {
        const char* Name;
        bool ClientCursor;
        bool Open;
        bool CloseFirst;
    };
    const Case cases[] = {
        {"client cursor freed while open", true, true, false},
        {"client cursor never opened", true, false, false},
        {"other cursor closed keeps it until freed", false, true, true},
        {"other cursor freed while open", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto cursor = ResultCursor(c.ClientCursor, c.Open);
        if (c.CloseFirst) cursor->CloseTable();
        // In each case the session is still there at this point. The third case matters most: its
        // table is closed, yet a cursor that is not a client cursor keeps the session until it is
        // freed.
        EXPECT_EQ(Sessions(), 1);
        EXPECT_NE(cursor->OwnedSession(), nullptr);
        cursor.reset();
        EXPECT_EQ(Sessions(), 0);
        // This holds for the case that was never opened too, where the table was created but no
        // open or close followed.
        EXPECT_EQ(Tables(), 0);
    }
}

TEST_F(LocalCursorOwnedSession, TakingAnotherSessionFreesTheOneHeld) {
    auto cursor = std::make_unique<TQRDLocalCursor>();
    cursor->TakeOwnedSession(PrivateSession());
    // The new session is connected before the call, so two exist for a moment. The count of 1
    // afterwards shows that the first was freed when it was replaced.
    cursor->TakeOwnedSession(PrivateSession());
    EXPECT_EQ(Sessions(), 1);
    EXPECT_EQ(cursor->Session(), cursor->OwnedSession());
    cursor.reset();
    EXPECT_EQ(Sessions(), 0);
}

}  // namespace
}  // namespace qrd
