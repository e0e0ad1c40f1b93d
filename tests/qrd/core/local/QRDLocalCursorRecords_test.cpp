// The local cursor's record operations and how their failures reach ErrorCode and
// ErrorMessage; projections, filters, ranges and the forwarded table operations.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/text/Errors.h"
#include "platform/text/Unicode.h"
#include "qrd/core/base/QRDCreators.h"
#include "qrd/core/base/QRDRecordBitmap.h"
#include "qrd/core/base/QRDRecordLayout.h"
#include "qrd/core/local/QRDLocalCursor.h"
#include "qrd/storage/tables/QRDTempEngineTables.h"
#include "tests/qrd/core/base/CoreTestSupport.h"
#include "tests/qrd/core/local/LocalCursorFixture.h"

namespace qrd {
namespace {

using core_test::Error;
using core_test::ErrorOf;
using local_test::Cursor;

// Exercises a local cursor at two depths. The first group of tests runs against real sessions and
// a stored table, so codes and messages come from the engine itself; the second puts the cursor on
// a scripted table data whose answer the test chooses, which isolates what the cursor adds. In
// both, a record operation leaves its outcome in the cursor's code, message and native code, and a
// test reads them straight after the call. Record identity travels between CurrentRecordID and the
// bookmark inside the record buffer. The filter tests also replace a process-wide expression
// factory, which their fixture has to put back.
constexpr char AddingT[] = "Error adding record, table name = T, InMemory = 0, Temporary = 0";

// T: ID autoincrement with the primary key PK, NAME a string of 20 under NOT NULL "NN".
core_test::TTableDefs TableT() {
    core_test::TTableDefs defs;
    // The order of the two fields fixes the numbers the tests use: 0 is ID and 1 is NAME.
    defs.Field(u"ID", aftAutoInc);
    defs.Field(u"NAME", aftString, 20);
    defs.Index(u"PK", {u"ID"}, true, true);
    TQRDConstraintDefPrimary* pk = defs.Constraints->AddPK();
    pk->SetName(u"PK");
    pk->IndexName = u"PK";
    pk->Columns.push_back({u"ID", -1});
    // The constraint name appears in the expected violation messages, as does PK above, so
    // renaming either one breaks those comparisons.
    defs.NotNull(u"NN", u"NAME");
    return defs;
}

std::string Utf8(const std::u16string& Text) { return platform::WideToUtf8(Text); }

class LocalCursorRecords : public ::testing::Test {
protected:
    // A session on a new disk database (or on the in-memory database) holding T.
    std::unique_ptr<TQRDLocalSession> SessionWithT(bool InMemory, const std::string& File = "t.qrd") {
        // The second argument is true just for a disk database, whose file does not exist yet at
        // this point. A test that wants a second session on the same file opens it after this call
        // and leaves the argument out.
        auto session = local_test::NewSession(InMemory ? std::string() : folder / File, !InMemory);
        core_test::TTableDefs defs = TableT();
        local_test::CreateTable(*session, u"T", defs);
        return session;
    }
    // Posts a new record with NAME = Name (NULL when empty) through C.
    static void Insert(Cursor& C, const std::string& Name) {
        // The outcome is not checked here: a refused post leaves its code in the cursor and does
        // not throw, so a caller has to look at ErrorCode itself.
        C.NewRecord();
        if (!Name.empty()) C.SetText(1, Name);
        C->InternalPost(true);
    }

    // Members are destroyed in reverse order, and the sessions and cursors are locals of the
    // tests, so they are gone before the folder with their files and the engine scope are torn
    // down.
    local_test::LocalEngineScope engine;
    platform_test::TempFolder folder;
};

TEST_F(LocalCursorRecords, AnInsertReportsNothingAndLeavesTheNewRecordsBookmark) {
    auto session = SessionWithT(false);
    Cursor c(*session, u"T");
    c.Open();
    Insert(c, "first");
    EXPECT_EQ(c->ErrorCode(), 0);
    EXPECT_EQ(c->ErrorMessage(), u"");
    // The bookmark lives in the record buffer itself, BookmarkOffset bytes from its start, and
    // holds the record ID together with a flag.
    const uint8_t* bookmark = c.Current() + c->BookmarkOffset();
    EXPECT_EQ(ReadQRDRecordID(bookmark), c->CurrentRecordID);
    EXPECT_EQ(ReadBookmarkFlag(bookmark), BookmarkFlagInserted);
    EXPECT_EQ(c.Count(), 1);
    // InternalFirst stands before the first record, so it takes one grmNext to reach it. The same
    // record then carries the flag for a record that was read, not the one for an insert.
    c->InternalFirst();
    ASSERT_EQ(c->GetRecordBuffer(grmNext), grrOK);
    EXPECT_EQ(c.Text(1), "first");
    EXPECT_EQ(c.Int(0), 1);
    EXPECT_EQ(ReadBookmarkFlag(c.Current() + c->BookmarkOffset()), BookmarkFlagCurrent);
    // With one record stored, the second step forward has nowhere to go.
    EXPECT_EQ(c->GetRecordBuffer(grmNext), grrEOF);
}

TEST_F(LocalCursorRecords, AConstraintViolationIsReportedWithMinusEightAndStoresNothing) {
    struct Case {
        const char* Name;
        bool InMemory;
        bool DuplicateKey;
        std::string Message;
    };
    // The message prints a boolean as a number, -1 for true and 0 for false, so the in-memory text
    // differs from AddingT in that one place.
    const std::string inMemory = "Error adding record, table name = T, InMemory = -1, Temporary = 0";
    const Case cases[] = {
        {"NULL name, disk", false, false,
         std::string(AddingT) + "\r\nConstraint 'NN' violated. Value in field 'NAME' cannot be null - Native error: 30026"},
        {"NULL name, in memory", true, false,
         inMemory + "\r\nConstraint 'NN' violated. Value in field 'NAME' cannot be null - Native error: 30026"},
        {"duplicate key, disk", false, true,
         std::string(AddingT) + "\r\nPrimary Key constraint 'PK' violated. Duplicate found. - Native error: 30319"},
    };
    // Counting up gives the disk cases files of their own, c1.qrd and c3.qrd, so no record of an
    // earlier case can change the count. The in-memory case uses up the number 2 without making a
    // file.
    int file = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Name);
        auto session = SessionWithT(test.InMemory, "c" + std::to_string(++file) + ".qrd");
        Cursor c(*session, u"T");
        c.Open();
        int64_t stored = 0;
        if (test.DuplicateKey) {
            // The key can collide only if both records carry the same ID. The cursor is therefore
            // told to take the value set by the test, 5 in both posts, in place of a generated
            // one.
            c->SetDirectSetAutoInc(true);
            c.NewRecord();
            c.SetInt(0, 5);
            c.SetText(1, "a");
            c->InternalPost(true);
            ASSERT_EQ(c->ErrorCode(), 0) << Utf8(c->ErrorMessage());
            // The first of the two posts succeeds and must survive the second one's failure, so
            // the expected count is 1 here and stays 0 for the NULL cases.
            stored = 1;
            c.NewRecord();
            c.SetInt(0, 5);
            c.SetText(1, "b");
            EXPECT_NO_THROW(c->InternalPost(true));
        } else {
            EXPECT_NO_THROW(Insert(c, ""));
        }
        // Both kinds of violation share the code -8. The native code tells them apart: 30319 for
        // the duplicate key and 30026 for the NULL.
        EXPECT_EQ(c->ErrorCode(), -8);
        EXPECT_EQ(Utf8(c->ErrorMessage()), test.Message);
        EXPECT_EQ(c->ErrorNativeCode(), test.DuplicateKey ? 30319 : 30026);
        EXPECT_EQ(c.Count(), stored);
    }
}

TEST_F(LocalCursorRecords, AnEditPostedOverARecordAnotherSessionDeletedReportsMinusTwo) {
    auto session1 = SessionWithT(false);
    // This session opens the file the first one has just made, so the two cursors see the same
    // stored record through separate sessions.
    auto session2 = local_test::NewSession(folder / "t.qrd");
    Cursor c1(*session1, u"T");
    Cursor c2(*session2, u"T");
    c1.Open();
    c2.Open();
    Insert(c1, "a");
    ASSERT_EQ(c1->ErrorCode(), 0);
    // Taken while the record still exists, since the expected messages name its page and item
    // number.
    const TQRDRecordID id = c1->CurrentRecordID;
    // The second cursor has to fetch the record before it can delete it: the delete works on the
    // record the buffer's bookmark names.
    c2->InternalFirst();
    ASSERT_EQ(c2->GetRecordBuffer(grmNext), grrOK);
    c2->InternalDelete();
    EXPECT_EQ(c2->ErrorCode(), 0);
    EXPECT_EQ(c2->ErrorMessage(), u"");
    // Starting the edit does not notice that the record is gone, so the code is still 0. The
    // failure shows when the changed buffer is posted.
    c1->InternalEdit();
    EXPECT_EQ(c1->ErrorCode(), 0);
    c1.SetText(1, "b");
    EXPECT_NO_THROW(c1->InternalPost(false));
    EXPECT_EQ(c1->ErrorCode(), -2);
    const std::string gone = "Error in table 'T', inMemory = False - record does not exist. ID = (" +
                             std::to_string(id.PageNo) + ", " + std::to_string(id.PageItemNo) +
                             "), SessionID = " + std::to_string(session1->SessionID());
    EXPECT_EQ(Utf8(c1->ErrorMessage()), "Error updating record: " + core_test::WithCode(gone, 11916));
    // The edit is given up first, then the same missing record is deleted. The delete answers with
    // -3 and native code 11923, where the update gave -2 and 11916, and its message has no "Error
    // updating record: " in front.
    c1->InternalCancel(false);
    c1->InternalDelete();
    EXPECT_EQ(c1->ErrorCode(), -3);
    EXPECT_EQ(Utf8(c1->ErrorMessage()), core_test::WithCode(gone, 11923));
}

TEST_F(LocalCursorRecords, AnInsertOnlyTemporaryTableRefusesEditDeleteAndCancel) {
    TQRDTemporaryDatabaseData database;
    core_test::TSessionDouble session;
    session.Database = &database;
    // The session must be connected before a table is made for it, and it is disconnected at the
    // end, after the cursor that uses the table has gone out of scope.
    database.ConnectSession(&session);
    core_test::TCursorDouble maker;
    maker.SetSession(&session);
    core_test::TTableDefs defs;
    defs.Field(u"I", aftInteger);
    TQRDTableData* table = database.CreateTableData(&maker);
    table->CreateTable(&maker, defs.Fields.get(), defs.Indexes.get(), defs.Constraints.get());
    {
        // The inner block ends the cursor's life before DisconnectSession runs. The table's name
        // is taken from the table data, because the test does not choose it.
        auto made = std::make_unique<TQRDLocalCursor>();
        made->SetSession(&session);
        made->SetTableName(table->TableName());
        made->SetTemporary(true);
        Cursor c(std::move(made));
        c.Open();
        EXPECT_TRUE(c->IsTemporaryTable());
        c.NewRecord();
        c.SetInt(0, 7);
        c->InternalPost(true);
        ASSERT_EQ(c->ErrorCode(), 0);
        // The buffer now holds 8 while the stored record holds 7. Since the three operations that
        // follow are refused, reading the record back must give 7.
        c.SetInt(0, 8);
        c->InternalEdit();
        // The refusals have codes of their own, -9 for edit, -10 for delete and -11 for cancel,
        // and are reported through ErrorCode like other failures.
        EXPECT_EQ(c->ErrorCode(), -9);
        c->InternalDelete();
        EXPECT_EQ(c->ErrorCode(), -10);
        c->InternalCancel(false);
        EXPECT_EQ(c->ErrorCode(), -11);
        EXPECT_EQ(c.Count(), 1);
        c->InternalFirst();
        ASSERT_EQ(c->GetRecordBuffer(grmNext), grrOK);
        EXPECT_EQ(c.Int(0), 7);
    }
    database.DisconnectSession(&session);
}

// A table data over fields A and B whose record operations a test scripts, and
// which records the table-lock calls it is given.
class TScriptedTableData : public core_test::TManagedTableData {
public:
    explicit TScriptedTableData(TQRDDatabaseData* Database) : TManagedTableData(Database, u"T") {
        // Two plain integer fields are enough: A is field 0 and B is field 1 in the tests.
        UseManagers({{u"A", aftInteger}, {u"B", aftInteger}});
    }
    // Without a script the answer is false, which the cursor treats as a refusal. The script
    // receives the cursor, so it can look at CurrentRecordID or set an error code before it
    // answers or raises.
    bool InsertRecord(TQRDCursor* Cursor) override { return OnRecord ? OnRecord(Cursor) : false; }
    bool UpdateRecord(TQRDCursor* Cursor) override { return OnRecord ? OnRecord(Cursor) : false; }
    bool DeleteRecord(TQRDCursor* Cursor) override { return OnRecord ? OnRecord(Cursor) : false; }
    // No lock is taken; the arguments are written down in call order so that a test can compare
    // the whole sequence.
    void LockTable(bool bWriteMode, TQRDBaseSession* Session, int32_t ErrorCode, bool DoNotLockThread) override {
        Locks.push_back({bWriteMode, Session, ErrorCode, DoNotLockThread});
    }
    void UnlockTable(bool bWriteMode, TQRDBaseSession* Session, bool DoNotLockThread) override {
        // An unlock has no error code to pass, so 0 fills that place and both kinds of call fit
        // one record type.
        Locks.push_back({bWriteMode, Session, 0, DoNotLockThread});
    }

    struct LockCall {
        bool WriteMode;
        TQRDBaseSession* Session;
        int32_t ErrorCode;
        bool DoNotLockThread;
        bool operator==(const LockCall&) const = default;
    };
    std::function<bool(TQRDCursor*)> OnRecord;
    std::vector<LockCall> Locks;
};

class LocalCursorOnDoubles : public ::testing::Test {
protected:
    // The cursor is built directly on the scripted table data and is not opened, so its record
    // buffers have to be given to it before a test may touch them.
    LocalCursorOnDoubles()
        : table(&database), c(std::unique_ptr<TQRDLocalCursor>(static_cast<TQRDLocalCursor*>(
                                TQRDCreators::CreatePrivateLocalCursor(&session, u"T", false, &table)))) {
        c.GiveBuffers();
    }

    // Declaration order matters here: the cursor points at the session and the table, and the
    // table at the database, so the cursor comes last and is destroyed first.
    local_test::LocalEngineScope engine;
    core_test::TDatabaseDataDouble database;
    core_test::TSessionDouble session;
    TScriptedTableData table;
    Cursor c;
};

TEST_F(LocalCursorOnDoubles, EachRecordOperationTurnsPlatformErrorsIntoItsCodeAndMessage) {
    struct Case {
        const char* Name;
        std::function<void(TQRDLocalCursor&)> Operation;
        std::function<bool(TQRDCursor*)> Answer;
        int32_t Code;
        std::string Message;
        int32_t NativeCode;  // of the engine error behind Code
    };
    // The flag is captured by value because the returned lambda outlives the call that made it.
    // True posts an insert, false an update.
    const auto post = [](bool ToInsert) { return [ToInsert](TQRDLocalCursor& C) { C.InternalPost(ToInsert); }; };
    const auto del = [](TQRDLocalCursor& C) { C.InternalDelete(); };
    const auto refuse = [](TQRDCursor*) { return false; };
    const auto accept = [](TQRDCursor*) { return true; };
    const auto raise = [](TQRDCursor*) -> bool { RaiseQRDErrorText(777, u"broken"); };
    // The table sets a code of its own before raising. The cursor must keep that -8 and not
    // replace it with the general -1 or -2.
    const auto undo = [](TQRDCursor* C) -> bool {
        C->SetErrorCode(-8);
        RaiseQRDErrorText(778, u"undone");
    };
    // This error class has no engine code behind it, so the native code stays 0 although its text
    // still reaches the message.
    const auto platformError = [](TQRDCursor*) -> bool { throw platform::EDatabaseError(u"data access"); };
    const std::string broken = core_test::WithCode("broken", 777);
    const std::string undone = core_test::WithCode("undone", 778);
    // The wording depends on the operation. An insert puts the table's description on a first line
    // and the raised text after a line break, an update puts its prefix on the same line, and a
    // delete shows the raised text alone. A refusal has no text to add, so what remains is the
    // bare prefix, or nothing for a delete.
    const Case cases[] = {
        {"insert done", post(true), accept, 0, "", 0},
        {"insert refused", post(true), refuse, -1, AddingT, 0},
        {"insert raising", post(true), raise, -1, std::string(AddingT) + "\r\n" + broken, 777},
        {"insert undone by the table", post(true), undo, -8, std::string(AddingT) + "\r\n" + undone, 778},
        {"insert raising a platform error", post(true), platformError, -1, std::string(AddingT) + "\r\ndata access",
         0},
        {"update done", post(false), accept, 0, "", 0},
        {"update raising", post(false), raise, -2, "Error updating record: " + broken, 777},
        {"update refused", post(false), refuse, -2, "Error updating record: ", 0},
        {"update undone by the table", post(false), undo, -8, "Error updating record: " + undone, 778},
        {"delete done", del, accept, 0, "", 0},
        {"delete raising", del, raise, -3, broken, 777},
        {"delete refused", del, refuse, -3, "", 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Name);
        // Left-over values show that an operation clears them before it starts. "insert done" must
        // go from 5 to 0, and "insert raising" must end at -1; if 5 were still there, it could be
        // mistaken for a code set by the table, as -8 is.
        c->SetErrorCode(5);
        c->SetErrorMessage(u"left over");
        table.OnRecord = test.Answer;
        EXPECT_NO_THROW(test.Operation(*c));
        EXPECT_EQ(c->ErrorCode(), test.Code);
        EXPECT_EQ(Utf8(c->ErrorMessage()), test.Message);
        EXPECT_EQ(c->ErrorNativeCode(), test.NativeCode);
    }
}

TEST_F(LocalCursorOnDoubles, UpdateAndDeleteTakeTheRecordFromTheBookmarkAndAnInsertWritesItWhateverHappens) {
    // The bookmark says (12, 3) while CurrentRecordID is set to (1, 1) below, so what the table
    // sees tells which of the two the cursor follows.
    WriteBookmark(c.Current() + c->BookmarkOffset(), {12, 3}, BookmarkFlagCurrent);
    std::vector<TQRDRecordID> seen;
    table.OnRecord = [&](TQRDCursor* C) {
        seen.push_back(C->CurrentRecordID);
        return true;
    };
    c->CurrentRecordID = {1, 1};
    c->InternalPost(false);
    // Set wrong again, because the update has just loaded (12, 3) into it and the delete would
    // otherwise pass without reading the bookmark.
    c->CurrentRecordID = {1, 1};
    c->InternalDelete();
    EXPECT_EQ(seen, (std::vector<TQRDRecordID>{{12, 3}, {12, 3}}));
    // For an insert the direction is reversed: CurrentRecordID goes into the bookmark, and this
    // happens even when the table refuses the record.
    table.OnRecord = [](TQRDCursor*) { return false; };
    c->CurrentRecordID = {4, 2};
    c->InternalPost(true);
    EXPECT_EQ(ReadQRDRecordID(c.Current() + c->BookmarkOffset()), (TQRDRecordID{4, 2}));
    EXPECT_EQ(ReadBookmarkFlag(c.Current() + c->BookmarkOffset()), BookmarkFlagInserted);
}

TEST_F(LocalCursorOnDoubles, AReadRecordGetsItsBookmarkAndCalculatedFieldsAndAMissedReadNeither) {
    core_test::TDataSetLinkDouble dataset;
    c->Dataset = &dataset;
    core_test::TRecord record(table.Fields());
    record.SetInt(0, 3);
    record.SetInt(1, 4);
    // The record is put into the table directly, so no insert has written a bookmark beforehand.
    table.Store(*c, record.Bytes());
    // Clearing the buffer makes sure that the values, the ID and the flag checked below come from
    // the read.
    std::memset(c.Current(), 0, static_cast<size_t>(c->RecordBufferSize()));
    c->InternalFirst();
    ASSERT_EQ(c->GetRecordBuffer(grmNext), grrOK);
    EXPECT_EQ(c.Int(0), 3);
    EXPECT_EQ(c.Int(1), 4);
    EXPECT_EQ(ReadQRDRecordID(c.Current() + c->BookmarkOffset()), c->CurrentRecordID);
    EXPECT_EQ(ReadBookmarkFlag(c.Current() + c->BookmarkOffset()), BookmarkFlagCurrent);
    // Calculated fields are requested once, for the buffer just filled. The read that hits the end
    // must not add a second request.
    EXPECT_EQ(dataset.CalcFieldsBuffers, std::vector<uint8_t*>{c.Current()});
    EXPECT_EQ(c->GetRecordBuffer(grmNext), grrEOF);
    EXPECT_EQ(dataset.CalcFieldsBuffers.size(), 1u);
    EXPECT_EQ(c->GetRecordCount(), 1);
    // The dataset is a local while the cursor belongs to the fixture and lives longer, so the
    // pointer is removed before it dangles.
    c->Dataset = nullptr;
}

TEST_F(LocalCursorOnDoubles, ErrorsOfOtherClassesPassOn) {
    // Running out of memory is neither an engine nor a platform error, so it must reach the caller
    // and not be turned into -1, -2 or -3.
    table.OnRecord = [](TQRDCursor*) -> bool { throw std::bad_alloc(); };
    EXPECT_THROW(c->InternalPost(true), std::bad_alloc);
    EXPECT_THROW(c->InternalPost(false), std::bad_alloc);
    EXPECT_THROW(c->InternalDelete(), std::bad_alloc);
}

TEST_F(LocalCursorOnDoubles, AProjectionShowsTheNamedFieldsInItsOrderUnderTheirAliases) {
    TQRDWideStringList names;
    names.Add(u"B");
    names.Add(u"A");
    TQRDWideStringList aliases;
    aliases.Add(u"");
    aliases.Add(u"X");
    c->ApplyProjection(&names, &aliases);
    const TQRDFieldDefs& visible = *c->VisibleFieldDefs();
    ASSERT_EQ(visible.Count(), 2);
    EXPECT_EQ(visible.FieldDef(0)->Name(), u"B");
    // The reference keeps the field's number in the table: B is shown first but still reads field
    // 1, and X reads field 0.
    EXPECT_EQ(visible.FieldDef(0)->FieldNoReference, 1);
    EXPECT_EQ(visible.FieldDef(1)->Name(), u"X");
    EXPECT_EQ(visible.FieldDef(1)->FieldNoReference, 0);
    // The projection changes the visible list alone; the table's own definitions keep their order
    // and names.
    EXPECT_EQ(c->FieldDefs()->FieldDef(0)->Name(), u"A");
}

TEST_F(LocalCursorOnDoubles, AProjectionRefusesUnevenListsNoNamesAndUnknownFields) {
    const auto list = [](std::vector<std::u16string> Items) {
        auto l = std::make_unique<TQRDWideStringList>();
        for (const auto& item : Items) l->Add(item);
        return l;
    };
    struct Case {
        std::vector<std::u16string> Names;
        std::vector<std::u16string> Aliases;
        core_test::RaisedError Expected;
    };
    // The checks run in this order: two names against one alias fail on length, two empty lists
    // are equally long and so get as far as the missing names, and an unknown field is reported by
    // its name.
    const Case cases[] = {
        {{u"A", u"B"}, {u""}, Error(10321, "Error - different lists length. L1 = 2, L2 = 1")},
        {{}, {}, Error(10322, "No fields were specified while setting projection")},
        {{u"A", u"Z"}, {u"", u""}, Error(10323, "Cannot find field Z")},
    };
    for (const Case& test : cases) {
        auto names = list(test.Names);
        auto aliases = list(test.Aliases);
        EXPECT_EQ(ErrorOf([&] { c->ApplyProjection(names.get(), aliases.get()); }), test.Expected);
    }
}

// An expression whose parses a test makes raise, and which counts the live ones.
class TParsedExpression : public TExpressionBaseDouble {
public:
    // The counter belongs to the fixture, so it has to outlive the expressions that count
    // themselves in and out.
    explicit TParsedExpression(int* Live) : FLive(Live) { ++*FLive; }
    ~TParsedExpression() override { --*FLive; }
    void ParseForFilter(TQRDCursor* Cursor, std::u16string_view Filter, bool CaseInsensitive,
                        bool PartialKey) override {
        Parsed = {Cursor, std::u16string(Filter), CaseInsensitive, PartialKey};
        if (Fail) RaiseQRDErrorText(30119, u"Blank SQL command");
    }
    void ParseForLocate(TQRDCursor*, std::u16string_view, const platform::Variant&, bool, bool) override {
        if (Fail) RaiseQRDErrorText(30119, u"Blank SQL command");
    }
    using TExpressionBaseDouble::ParseForLocate;

    struct Parse {
        TQRDCursor* Cursor = nullptr;
        std::u16string Text;
        bool CaseInsensitive = false;
        bool PartialKey = false;
        bool operator==(const Parse&) const = default;
    };
    // Static because the cursor creates the expression and parses it in one call, leaving the test
    // no moment to reach the object in between. It keeps its value between tests, so the fixture
    // resets it.
    static inline bool Fail = false;
    Parse Parsed;

private:
    int* FLive;
};

class LocalCursorFilters : public LocalCursorOnDoubles {
protected:
    LocalCursorFilters() {
        // The factory hands out a raw pointer that the cursor takes over; Live falling back to 0
        // shows that the cursor deletes it.
        TQRDCreators::SetCursorExpression([this](TQRDBaseSession* Session) -> TQRDExpressionBase* {
            Sessions.push_back(Session);
            return new TParsedExpression(&Live);
        });
    }
    ~LocalCursorFilters() override {
        TParsedExpression::Fail = false;
        TQRDCreators::SetCursorExpression(nullptr);
    }
    int Live = 0;
    std::vector<TQRDBaseSession*> Sessions;
};

TEST_F(LocalCursorFilters, AFilterParsedForTheCursorReplacesTheOldOneAndSwitchesTheBitmapOff) {
    c->ActivateFilters(u"A = 1", true, false);
    // Switched on by hand so that the second filter has something to switch off.
    c->RecordBitmap()->SetActive(true);
    c->ActivateFilters(u"B = 2", false, true);
    // Two expressions were made and one is left, so the first was freed when the second took its
    // place.
    EXPECT_EQ(Live, 1);
    EXPECT_EQ(Sessions, (std::vector<TQRDBaseSession*>{&session, &session}));
    auto* filter = static_cast<TParsedExpression*>(c->FilterExpression());
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->Parsed, (TParsedExpression::Parse{&*c, u"B = 2", false, true}));
    EXPECT_FALSE(c->RecordBitmap()->Active());
    // The filter must be released inside the test: Live is a member of the derived fixture and is
    // gone before the base fixture destroys the cursor.
    c->DeactivateFilters();
    EXPECT_EQ(Live, 0);
}

TEST_F(LocalCursorFilters, AFilterThatDoesNotParseLeavesNoFilterAndNoMemoryBehind) {
    core_test::EngineMemory memory;
    c->ActivateFilters(u"A = 1", false, false);
    c->RecordBitmap()->SetActive(true);
    // Measured with the first filter in place, so whatever the failing call allocates and does not
    // give back would show as a difference.
    const int64_t before = memory.Total();
    TParsedExpression::Fail = true;
    EXPECT_EQ(ErrorOf([&] { c->ActivateFilters(u"", false, false); }).Code, 30119);
    // The earlier filter does not come back: after a failed parse the cursor has none, and its
    // bitmap is off.
    EXPECT_EQ(c->FilterExpression(), nullptr);
    EXPECT_FALSE(c->RecordBitmap()->Active());
    EXPECT_EQ(Live, 0);
    EXPECT_EQ(memory.Total(), before);
}

TEST_F(LocalCursorFilters, ALocateThatDoesNotParseFreesItsExpression) {
    TParsedExpression::Fail = true;
    EXPECT_EQ(ErrorOf([&] { c->Locate(u"A", platform::Variant(), false, false); }).Code, 30119);
    EXPECT_EQ(Live, 0);
}

TEST_F(LocalCursorOnDoubles, ARangeReferencesTheDatasetsBuffersAndAResetForgetsThem) {
    uint8_t start[8] = {};
    uint8_t end[8] = {};
    c->RecordBitmap()->SetActive(true);
    // The first count and flag belong to the start of the range, the second to its end.
    c->ApplyRange(start, end, 1, 2, true, false);
    // The addresses are compared, not the bytes: the cursor keeps the caller's pointers, so the
    // buffers must live until the range is reset.
    EXPECT_EQ(c->RangeStartBuffer(), start);
    EXPECT_EQ(c->RangeEndBuffer(), end);
    EXPECT_EQ(c->RangeStartKeyFieldCount(), 1);
    EXPECT_EQ(c->RangeEndKeyFieldCount(), 2);
    EXPECT_TRUE(c->RangeStartExclusive());
    EXPECT_FALSE(c->RangeEndExclusive());
    EXPECT_FALSE(c->RecordBitmap()->Active());
    // Switched on again, since ApplyRange has already turned it off and the reset's own effect
    // would not show.
    c->RecordBitmap()->SetActive(true);
    c->ResetRange();
    EXPECT_EQ(c->RangeStartBuffer(), nullptr);
    EXPECT_EQ(c->RangeEndBuffer(), nullptr);
    EXPECT_FALSE(c->RecordBitmap()->Active());
}

TEST_F(LocalCursorOnDoubles, TableLocksGoToTheTableDataWithoutTheThreadLock) {
    c->LockTable(true);
    c->UnlockTable(false);
    // The last value in both entries tells the table not to lock the thread. The lock also carries
    // the error code 11892, while the 0 beside the unlock is the double's filler.
    EXPECT_EQ(table.Locks, (std::vector<TScriptedTableData::LockCall>{{true, &session, 11892, true},
                                                                      {false, &session, 0, true}}));
}

}  // namespace
}  // namespace qrd
