// The server's SQL requests driven through its dispatcher in the test process: prepared
// statements and their limits, result tables holding exactly the result's rows, live
// results as server cursors kept under one number, and statement errors.

#include "qrd/server/QRDServerSQL.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/text/Unicode.h"
#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/core/local/QRDLocalCursor.h"
#include "qrd/core/local/QRDLocalEngine.h"
#include "qrd/foundation/QRDRoutines.h"
#include "qrd/foundation/QRDValueBytes.h"
#include "qrd/query/QRDQueryStartup.h"
#include "qrd/server/QRDServerCommands.h"
#include "qrd/server/QRDServerDatabases.h"
#include "tests/qrd/core/base/CursorDoubles.h"
#include "tests/qrd/core/local/LocalCursorFixture.h"
#include "tests/qrd/server/RemoteTablesFixture.h"

namespace {

using namespace qrd;
using Bytes = std::vector<uint8_t>;
using Rows = std::vector<std::vector<std::string>>;

// Byte 0 of an answer repeats the request's code and byte 1 is the reply; a failure carries its
// code in bytes 2 to 5, low byte first. An answer of another kind, or one under six bytes, gives
// 0, so comparing with 0 tells a failure from everything else.
int32_t ErrorCodeOf(const Bytes& answer) {
    if (answer.size() < 6 || answer[1] != qrcrplOperationFailed) return 0;
    return static_cast<int32_t>(ReadUInt32LE(answer.data() + 2));
}

// Skips the two leading bytes and reads the code and text behind them, so the answer must hold at
// least those two bytes and be an error. After an assertion's << it runs just when that assertion
// fails, so successful answers are not parsed as errors there.
std::string ErrorTextOf(const Bytes& answer) {
    TQRDMemoryStream s;
    s.Write(answer.data() + 2, static_cast<int64_t>(answer.size()) - 2);
    s.SetPosition(0);
    int32_t code = 0;
    std::u16string text;
    ReadRemoteError(s, code, text, 1);
    return platform::WideToUtf8(text);
}

// Values as text: NULL as "<null>".
std::string TextOf(const TQRDVariant& value) {
    return value.IsNull() ? "<null>" : platform::WideToUtf8(value.AsWideString());
}

// A result table opened as the client opens it: a private temporary session, a
// temporary local cursor loading the stream, and the projection that follows it.
struct TResultTable {
    // Loads the table from the stream and copies its rows into Data as text straight away, so a
    // test compares plain strings and needs no cursor. The stream is left behind the projection,
    // which lets the caller check that the answer was read to its end.
    explicit TResultTable(TQRDMemoryStream& in) {
        Session.SetDatabaseName("TEMP");
        Session.SetTemporary(true);
        Session.SetConnected(true);
        Cursor.SetSession(&Session);
        Cursor.SetTemporary(true);
        // A test can hold several results at once, as first and changed do in the parameters test,
        // and each has its own table in TEMP, so each needs a name of its own.
        Cursor.SetTableName(MakeUniqueName(u"TEMPORARY_TABLE_"));
        TQRDFieldDefs visible;
        // The callback loads the table at the point where the reader meets it in the stream. The
        // return value says whether a projection followed; without one, visible is not used and
        // the table's own fields are shown.
        Projected = ReadExecSQLResultTable(
            in, [&](TQRDMemoryStream& s) { Cursor.LoadTableFromStream(s); }, visible);
        Cursor.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
        Cursor.InternalInitFieldDefs();
        // Where the table has an index, its first one is selected before any row is read, so the
        // walk below follows that index's order.
        if (Cursor.IndexDefs() != nullptr && Cursor.IndexDefs()->Count() > 0)
            Cursor.SetIndexName(Cursor.IndexDefs()->GetIndexDef(0)->Name());
        // Fields by their numbers in the table: the visible list as sent, else all.
        const TQRDFieldDefs& shown = Projected ? visible : *Cursor.FieldDefs();
        for (int32_t i = 0; i < shown.Count(); ++i) {
            Columns.push_back(platform::WideToUtf8(shown.FieldDef(i)->Name()));
            // FieldNoReference is the field's place in the table, which can differ from its place
            // in the list: with id, grp, name, price stored and name, id visible, i = 0 gives 2
            // and i = 1 gives 0.
            Numbers.push_back(Projected ? shown.FieldDef(i)->FieldNoReference : i);
        }
        // GetFieldValue decodes from the cursor's current record buffer, so the buffer is attached
        // before the first GetRecordBuffer fills it.
        uint8_t* record = Cursor.AllocateRecordBuffer();
        Cursor.SetCurrentRecordBuffer(record);
        // Leaves the cursor ahead of the first row, so the first grmNext fetches row one and an
        // empty table ends the loop with Data empty.
        Cursor.InternalFirst();
        TQRDVariant value;
        while (Cursor.GetRecordBuffer(grmNext) == grrOK) {
            Data.emplace_back();
            for (int32_t no : Numbers) {
                Cursor.GetFieldValue(value, no, true, true);
                Data.back().push_back(TextOf(value));
            }
        }
        // Detached before it is freed, so that the cursor does not keep a pointer to released
        // memory when the destructor closes the table.
        Cursor.SetCurrentRecordBuffer(nullptr);
        Cursor.FreeRecordBuffer(record);
    }
    // The table is closed while its session is still connected; the order of these two calls
    // matters.
    ~TResultTable() {
        Cursor.CloseTable();
        Session.SetConnected(false);
    }
    // Declared before Cursor, which points at it: members are destroyed in reverse, so the session
    // outlives the cursor.
    TQRDLocalSession Session;
    TQRDLocalCursor Cursor;
    bool Projected = false;
    std::vector<std::string> Columns;
    // Runs parallel to Columns: entry i is the table field number whose values stand in column i
    // of each row of Data.
    std::vector<int32_t> Numbers;
    Rows Data;
};

// One execution's answer, read as the client reads it.
struct TExecResult {
    uint8_t Reply = 0;
    TQRDExecSQLAnswer Head;
    // Filled just by a first execution with a live result. For a later execution it stays an empty
    // description, so tests go on using the one from the first.
    std::unique_ptr<TQRDCursorDescription> Live = std::make_unique<TQRDCursorDescription>();
    // Null when the statement failed, gave no result or answered a live cursor, so tests assert it
    // before they look at Data.
    std::unique_ptr<TResultTable> Table;
    // Length of the whole answer, its two leading bytes included.
    int64_t Size = 0;
};

// Each test gets a temporary folder, a database in it and a command handler called directly, with
// no network between. Since the handler is new, statement handles start at 1 in each test, and
// several tests rely on the exact numbers.
class ServerSQL : public ::testing::Test {
protected:
    ServerSQL() {
        remote_test::EnsureSharedDatabases();
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/QRDsqlXXXXXX";
        Folder = mkdtemp(pattern);
        Settings.DatabaseFolder = Folder.string();
        Handler = std::make_unique<TQRDServerCommandHandler>(Settings);
        // A local session works on the file at its full path and is disconnected before the server
        // opens the same database by its bare name, shop.
        local_test::NewSession((Folder / "shop.qdb").string(), true)->SetConnected(false);
        // Connect is a void method because a failing ASSERT returns from the function it stands
        // in. A fatal failure during construction makes GoogleTest skip the test's body.
        Connect();
    }
    ~ServerSQL() override {
        // The handler goes first, so the server side has let go of the database before its folder
        // is deleted. The error_code form of remove_all reports a failed deletion without
        // throwing, which a destructor must not do.
        Handler.reset();
        std::error_code error;
        std::filesystem::remove_all(Folder, error);
    }

    // All requests come from the same client number and address, so what one request leaves
    // behind, such as the open database, a prepared statement or a cursor, is found by the next.
    Bytes Run(const Bytes& request) { return Handler->ExecuteFrom(1, "10.0.0.1", request); }

    // Puts the command code and an empty reply byte before the body that write produces. Answers
    // use the same two-byte head, which is why readers start at offset 2.
    static Bytes Request(uint8_t code, const std::function<void(TQRDMemoryStream&)>& write) {
        TQRDMemoryStream s;
        write(s);
        Bytes bytes{code, qrcrplNULL};
        bytes.insert(bytes.end(), s.Buffer(), s.Buffer() + s.StreamSize());
        return bytes;
    }

    void Connect() {
        const Bytes answer = Run(Request(qrcrqConnectDatabase, [](TQRDMemoryStream& s) {
            TQRDConnectDatabaseRequest r;
            r.DatabaseName = "shop";
            r.MinCacheSize = 4096;
            r.MaxCacheSize = 1 << 20;
            WriteConnectDatabaseRequest(s, r);
        }));
        ASSERT_EQ(answer[1], qrcrplOperationSucceed) << ErrorTextOf(answer);
    }

    // The raw answer of an execution: Handle 0 sends Text.
    Bytes ExecRaw(int32_t handle, const std::u16string& text, bool live = false, bool readOnly = false,
                  const TQRDSQLParams* params = nullptr, bool paramsFollow = true) {
        // A nonzero handle runs the statement prepared under it, and the tests then mostly send an
        // empty text. With paramsFollow false the values stored by the last execution are used
        // again.
        return Run(Request(qrcrqExecSQL, [&](TQRDMemoryStream& s) {
            TQRDExecSQLRequest r;
            r.QueryHandle = handle;
            r.SQLText = text;
            r.RequestLive = live;
            r.ReadOnly = readOnly;
            r.CaseInsensitive = true;
            r.ParamsFollow = paramsFollow;
            WriteExecSQLRequest(s, r, params);
        }));
    }

    // first must say whether the request was sent with handle 0, because the answer's form depends
    // on it: a live cursor's description follows just in the first answer. The wrong value would
    // read the stream out of step.
    TExecResult Read(const Bytes& answer, bool first) {
        TExecResult result;
        result.Reply = answer.at(1);
        result.Size = static_cast<int64_t>(answer.size());
        if (result.Reply != qrcrplOperationSucceed) return result;
        TQRDMemoryStream s;
        s.Write(answer.data() + 2, static_cast<int64_t>(answer.size()) - 2);
        s.SetPosition(0);
        ReadExecSQLAnswer(s, result.Head, first);
        if (result.Head.HasResult && result.Head.Live && first) ReadExecSQLLiveCursor(s, *result.Live);
        if (result.Head.HasResult && !result.Head.Live) result.Table = std::make_unique<TResultTable>(s);
        // Leftover or missing bytes mean that writer and reader disagree on the format, even where
        // the values read look right.
        EXPECT_EQ(s.Position(), s.StreamSize());
        return result;
    }

    TExecResult Exec(int32_t handle, const std::u16string& text, bool live = false, bool readOnly = false,
                     const TQRDSQLParams* params = nullptr, bool paramsFollow = true) {
        const Bytes answer = ExecRaw(handle, text, live, readOnly, params, paramsFollow);
        // EXPECT and not ASSERT, as this method returns a value. After a failure the caller
        // receives a result with no Table, hence the ASSERT_TRUE checks before a Table is used.
        EXPECT_EQ(answer.at(1), qrcrplOperationSucceed) << ErrorTextOf(answer);
        return Read(answer, handle == 0);
    }

    // Replaces the whole list by a single integer parameter and hands back the caller's own
    // object, so its address can be taken within the call that sends it. SetNull gives the
    // parameter its type before the value is set.
    static TQRDSQLParams& One(TQRDSQLParams& params, const std::u16string& name, int32_t value) {
        params.Clear();
        TQRDSQLParam* p = params.AddCreated();
        p->SetName(name);
        p->SetNull(bftSignedInt32);
        p->SetAsInteger(value);
        return params;
    }

    // items: id 1 .. Count, grp id mod 10, name "n<id>", price id / 10.
    void MakeItems(int32_t count) {
        // Uses up two handles, 1 for the CREATE and 2 for the INSERT, when it is the first to run
        // statements in a test. The INSERT is unprepared at the end, but its number is not given
        // out again, so the next statement gets 3.
        Exec(0, u"CREATE TABLE items (id INTEGER, grp INTEGER, name VARCHAR(20), price FLOAT)");
        TQRDSQLParams params;
        for (const char16_t* n : {u"id", u"grp", u"name", u"price"}) params.AddCreated()->SetName(n);
        int32_t handle = 0;
        for (int32_t id = 1; id <= count; ++id) {
            params.Items(0)->SetNull(bftSignedInt32);
            params.Items(0)->SetAsInteger(id);
            params.Items(1)->SetNull(bftSignedInt32);
            params.Items(1)->SetAsInteger(id % 10);
            params.Items(2)->SetNull(bftWideVarchar);
            params.Items(2)->SetAsWideString(u"n" + platform::Utf8ToWide(std::to_string(id)));
            params.Items(3)->SetNull(bftDouble);
            params.Items(3)->SetAsDouble(id / 10.0);
            // The first round sends handle 0 and prepares the statement; the handle it answers is
            // used for the remaining rows, so the INSERT is prepared once however many rows are
            // made.
            const TExecResult r = Exec(handle, u"INSERT INTO items VALUES (:id, :grp, :name, :price)", false, false,
                                       &params);
            ASSERT_EQ(r.Head.RowsAffected, 1);
            if (handle == 0) handle = r.Head.QueryHandle;
        }
        ASSERT_EQ(Run(Request(qrcrqSQLUnprepareParams, [&](TQRDMemoryStream& s) {
                      WriteSQLUnprepareParamsRequest(s, handle);
                  }))[1],
                  qrcrplOperationSucceed);
    }

    // The rows of a server cursor (one block: the tests' results are small), its visible
    // fields by the numbers the answer sent.
    Rows CursorRows(const TQRDCursorDescription& d) {
        // Rebuilds the server's record layout from the description alone: the fields are copied,
        // their offsets recalculated and the record laid out, in that order, before any block can
        // be decoded.
        core_test::TCursorDouble layout;
        layout.SetFieldDefs(std::make_unique<TQRDFieldDefs>());
        layout.FieldDefs()->Assign(d.FieldDefs);
        layout.FieldDefs()->RecalcFieldOffsets();
        layout.SetRecordLayout();
        const Bytes answer = Run(Request(qrcrqLoadRecords, [&](TQRDMemoryStream& s) {
            WriteLoadRecordsRequest(s, {{d.CursorID, grmNext, true, false, {}, -1}, 1000, false});
        }));
        EXPECT_EQ(answer[1], qrcrplOperationSucceed) << ErrorTextOf(answer);
        TQRDMemoryStream s;
        s.Write(answer.data() + 2, static_cast<int64_t>(answer.size()) - 2);
        s.SetPosition(0);
        TQRDLoadRecordsAnswer a;
        TQRDBaseRecordCache block(1, 1, &layout);
        ReadLoadRecordsAnswer(s, a, block);
        Rows rows;
        // Any result but grrOK, an empty cursor included, comes back as no rows, and the caller's
        // comparison shows whether that was expected.
        if (a.Result != grrOK) return rows;
        std::vector<uint8_t> record(static_cast<size_t>(layout.RecordBufferSize()));
        layout.SetCurrentRecordBuffer(record.data());
        TQRDVariant value;
        for (int32_t i = 0; i < block.NumRecords(); ++i) {
            // The block holds bare records of RecordSize bytes, while the layout works on a buffer
            // of RecordBufferSize, so each record is copied into that buffer before its fields are
            // read.
            std::memcpy(record.data(), block.RecordBuffer(i), static_cast<size_t>(layout.RecordSize()));
            rows.emplace_back();
            for (int32_t v = 0; v < d.VisibleFieldDefs.Count(); ++v) {
                layout.GetFieldValue(value, d.VisibleFieldDefs.FieldDef(v)->FieldNoReference, true, true);
                rows.back().push_back(TextOf(value));
            }
        }
        // The record vector dies with this method, so the layout must not keep pointing into it.
        layout.SetCurrentRecordBuffer(nullptr);
        return rows;
    }

    // The query and engine scopes stand before Handler so that they are set up first and torn down
    // last, around everything the handler does.
    TQRDQueryStartupGuard Query;
    local_test::LocalEngineScope Engine;
    std::filesystem::path Folder;
    TQRDServerCommandSettings Settings;
    std::unique_ptr<TQRDServerCommandHandler> Handler;
};

TEST_F(ServerSQL, HandlesCountFromOneAndTheirLimitsHold) {
    // A first execution answers a new handle each time; unknown handles are refused
    // for execution and accepted for unpreparing.
    EXPECT_EQ(Exec(0, u"CREATE TABLE t (a INTEGER)").Head.QueryHandle, 1);
    const Bytes unknown = ExecRaw(7, u"");
    EXPECT_EQ(ErrorCodeOf(unknown), ErrStatementNotPrepared);
    EXPECT_EQ(ErrorTextOf(unknown), "Error - prepared statement 7 does not exist");
    const auto unprepare = [&](int32_t handle) {
        return Run(Request(qrcrqSQLUnprepareParams, [&](TQRDMemoryStream& s) { WriteSQLUnprepareParamsRequest(s, handle); }));
    };
    EXPECT_EQ(unprepare(99), (Bytes{qrcrqSQLUnprepareParams, qrcrplOperationSucceed}));
    EXPECT_EQ(unprepare(1), (Bytes{qrcrqSQLUnprepareParams, qrcrplOperationSucceed}));
    EXPECT_EQ(ErrorCodeOf(ExecRaw(1, u"")), ErrStatementNotPrepared);
    // 256 statements prepared at once; the 257th is refused, and one freed makes room
    // under a number never given before.
    for (int32_t i = 2; i <= 257; ++i) ASSERT_EQ(Exec(0, u"SELECT * FROM t").Head.QueryHandle, i);
    // Handle 1 was freed above, so exactly the 256 statements 2 to 257 are prepared at this point.
    const Bytes tooMany = ExecRaw(0, u"SELECT * FROM t");
    EXPECT_EQ(ErrorCodeOf(tooMany), ErrTooManyStatements);
    EXPECT_EQ(ErrorTextOf(tooMany), "Error - too many prepared statements (256)");
    unprepare(100);
    // Freeing 100 makes room but does not bring its number back. The last number given was 257 and
    // the refused statement took none, so this one is 258.
    EXPECT_EQ(Exec(0, u"SELECT * FROM t").Head.QueryHandle, 258);
}

TEST_F(ServerSQL, AResultOverTheTransferLimitIsRefusedAndNothingStaysPrepared) {
    // The limit is changed in Settings, so a handler has to be built from them anew. The new one
    // knows no connection, which is why Connect runs again.
    Handler.reset();
    Settings.MaxTransferBytes = int64_t{1} << 20;
    Handler = std::make_unique<TQRDServerCommandHandler>(Settings);
    Connect();
    Exec(0, u"CREATE TABLE big (a INTEGER, b VARCHAR(2000))");
    // 600 rows of 2,000 characters: more than a megabyte.
    TQRDSQLParams params;
    // The long value stands in the text and just :a is a parameter, so later runs send a small
    // request. 600 rows of 2,000 characters make 1,200,000, past the limit of 1,048,576 bytes.
    const std::u16string insert = u"INSERT INTO big (a, b) VALUES (:a, '" + std::u16string(2000, u'x') + u"')";
    const int32_t fill = Exec(0, insert, false, false, &One(params, u"a", 0)).Head.QueryHandle;
    for (int32_t a = 1; a < 600; ++a) Exec(fill, u"", false, false, &One(params, u"a", a));
    const Bytes answer = ExecRaw(0, u"SELECT * FROM big ORDER BY a");
    EXPECT_EQ(ErrorCodeOf(answer), ErrTransferTooLarge);
    EXPECT_EQ(ErrorTextOf(answer).rfind("Error - ", 0), 0u);
    EXPECT_NE(ErrorTextOf(answer).find("exceed the server's transfer limit of 1048576 bytes"), std::string::npos);
    // The refused statement took no handle.
    const TExecResult next = Exec(0, u"SELECT a FROM big WHERE a < 3");
    EXPECT_EQ(next.Head.QueryHandle, fill + 1);
    ASSERT_TRUE(next.Table);
    EXPECT_EQ(next.Table->Data.size(), 3u);
}

TEST_F(ServerSQL, AResultTableHoldsExactlyTheResultsRowsAndFields) {
    MakeItems(100);
    struct Case {
        const char16_t* Text;
        std::vector<std::string> Columns;
        size_t Rows;
        std::vector<std::string> FirstRow;
    };
    // First rows follow from MakeItems: the first id with grp 3 is 3, each of the ten groups holds
    // 10 of the 100 rows, and DISTINCT meets grp 1 first because id 1 comes first.
    const Case cases[] = {
        // A stored table seen through its filter: only the WHERE's rows travel.
        {u"SELECT * FROM items WHERE id < 11", {"id", "grp", "name", "price"}, 10, {"1", "1", "n1", "0.1"}},
        // Its projection, in the statement's order.
        {u"SELECT name, id FROM items WHERE grp = 3", {"name", "id"}, 10, {"n3", "3"}},
        // Results of their own: sorted, grouped, distinct.
        {u"SELECT id, name FROM items WHERE id > 95 ORDER BY id DESC", {"id", "name"}, 5, {"100", "n100"}},
        {u"SELECT grp, COUNT(*) AS c FROM items GROUP BY grp", {"grp", "c"}, 10, {"0", "10"}},
        {u"SELECT DISTINCT grp FROM items", {"grp"}, 10, {"1"}},
        {u"SELECT * FROM items WHERE id > 1000", {"id", "grp", "name", "price"}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.Text));
        const TExecResult r = Exec(0, c.Text);
        ASSERT_TRUE(r.Head.HasResult);
        EXPECT_FALSE(r.Head.Live);
        ASSERT_TRUE(r.Table);
        EXPECT_EQ(r.Table->Columns, c.Columns);
        ASSERT_EQ(r.Table->Data.size(), c.Rows);
        if (c.Rows > 0) {
            EXPECT_EQ(r.Table->Data[0], c.FirstRow);
        }
    }
    // The work tables are gone with their answers.
    TQRDDatabaseData* temp = FindDatabaseData(false, true, "TEMP", std::u16string());
    ASSERT_NE(temp, nullptr);
    TQRDWideStringList before;
    // Counted after the cases above, whose results are already destroyed. Each result in the loop
    // below is dropped at the end of its statement, so 40 runs leaving a table each would raise
    // the count by 40.
    temp->GetTablesList(nullptr, &before);
    for (int i = 0; i < 20; ++i) {
        Exec(0, u"SELECT * FROM items WHERE id < 11");
        Exec(0, u"SELECT id FROM items ORDER BY name");
    }
    TQRDWideStringList after;
    temp->GetTablesList(nullptr, &after);
    EXPECT_EQ(after.Count(), before.Count());
    // Ten rows cost the answer far less than the hundred of the table.
    const int64_t ten = Exec(0, u"SELECT * FROM items WHERE id < 11").Size;
    const int64_t all = Exec(0, u"SELECT * FROM items").Size;
    // Ten rows against a hundred would be a tenth, but each answer also carries parts that do not
    // grow with its rows, so a factor of four leaves room for them.
    EXPECT_LT(ten * 4, all);
}

TEST_F(ServerSQL, ParametersSentReplaceTheStoredOnesAndWithoutThemRunAgain) {
    MakeItems(100);
    TQRDSQLParams params;
    const std::u16string text = u"SELECT id FROM items WHERE price > :p ORDER BY id";
    // Price is id / 10, so p = 9 keeps ids 91 to 100, ten rows, as 90 gives exactly 9.0 and is not
    // greater. With p = 5 below it is 51 to 100, fifty rows.
    const TExecResult first = Exec(0, text, false, false, &One(params, u"p", 9));
    ASSERT_TRUE(first.Table);
    EXPECT_EQ(first.Table->Data.size(), 10u);
    const int32_t handle = first.Head.QueryHandle;
    const TExecResult changed = Exec(handle, u"", false, false, &One(params, u"p", 5));
    ASSERT_TRUE(changed.Table);
    EXPECT_EQ(changed.Table->Data.size(), 50u);
    EXPECT_EQ(changed.Table->Data[0], std::vector<std::string>{"51"});
    Exec(0, u"DELETE FROM items WHERE id > 90");
    // Sent without parameters, so the stored p = 5 applies: ids 51 to 90 are left, forty rows. Had
    // the first value 9 been kept, none would remain after the delete.
    const TExecResult again = Exec(handle, u"", false, false, nullptr, false);
    ASSERT_TRUE(again.Table);
    EXPECT_EQ(again.Table->Data.size(), 40u);
}

TEST_F(ServerSQL, ALiveResultIsAServerCursorKeptUnderOneNumber) {
    MakeItems(30);
    TQRDSQLParams params;
    const std::u16string text = u"SELECT * FROM items WHERE grp = :g";
    const TExecResult first = Exec(0, text, true, false, &One(params, u"g", 3));
    ASSERT_TRUE(first.Head.HasResult);
    ASSERT_TRUE(first.Head.Live);
    EXPECT_EQ(first.Live->VisibleFieldDefs.Count(), 4);
    EXPECT_EQ(CursorRows(*first.Live), (Rows{{"3", "3", "n3", "0.3"}, {"13", "3", "n13", "1.3"}, {"23", "3", "n23", "2.3"}}));
    // A later execution answers no description: the same cursor shows the new rows.
    const TExecResult later = Exec(first.Head.QueryHandle, u"", true, false, &One(params, u"g", 7));
    EXPECT_TRUE(later.Head.Live);
    EXPECT_EQ(CursorRows(*first.Live), (Rows{{"7", "7", "n7", "0.7"}, {"17", "7", "n17", "1.7"}, {"27", "7", "n27", "2.7"}}));
    // A projection sends the table's field numbers of its visible fields.
    const TExecResult projected = Exec(0, u"SELECT name, id FROM items WHERE id = 5", true);
    ASSERT_TRUE(projected.Head.Live);
    ASSERT_EQ(projected.Live->VisibleFieldDefs.Count(), 2);
    // Counted in the stored table, where id, grp, name and price are 0 to 3, so name is 2 and id
    // is 0, in the order the SELECT lists them.
    EXPECT_EQ(projected.Live->VisibleFieldDefs.FieldDef(0)->FieldNoReference, 2);
    EXPECT_EQ(projected.Live->VisibleFieldDefs.FieldDef(1)->FieldNoReference, 0);
    EXPECT_EQ(CursorRows(*projected.Live), (Rows{{"n5", "5"}}));
    EXPECT_NE(projected.Live->CursorID, first.Live->CursorID);
    // A result that cannot be live travels as a table although live was asked for.
    const TExecResult sorted = Exec(0, u"SELECT grp FROM items GROUP BY grp", true);
    EXPECT_FALSE(sorted.Head.Live);
    ASSERT_TRUE(sorted.Table);
    EXPECT_EQ(sorted.Table->Data.size(), 10u);
}

TEST_F(ServerSQL, ALiveResultAskedReadOnlyRefusesChanges) {
    MakeItems(3);
    const TExecResult r = Exec(0, u"SELECT * FROM items", true, true);
    ASSERT_TRUE(r.Head.Live);
    // The change tried is a delete sent straight to the cursor's number, so it is the server that
    // has to refuse it. The three rows read afterwards show that nothing was deleted and that the
    // cursor still works.
    const Bytes edit = Run(Request(qrcrqInternalDelete, [&](TQRDMemoryStream& s) {
        WriteInternalDeleteRequest(s, {r.Live->CursorID, {1, 0}, -1});
    }));
    EXPECT_EQ(ErrorTextOf(edit), "Error - cursor " + std::to_string(r.Live->CursorID) + " is read-only");
    EXPECT_EQ(CursorRows(*r.Live).size(), 3u);
}

TEST_F(ServerSQL, StatementErrorsAnswerTheirCodeAndTextAndTakeNoHandle) {
    MakeItems(1);
    const Bytes wrong = ExecRaw(0, u"SELEC * FROM items");
    EXPECT_NE(ErrorCodeOf(wrong), 0);
    EXPECT_EQ(ErrorTextOf(wrong).find(" - Native error: "), std::string::npos);
    EXPECT_FALSE(ErrorTextOf(wrong).empty());
    const Bytes missing = ExecRaw(0, u"SELECT * FROM nothere");
    EXPECT_NE(ErrorCodeOf(missing), 0);
    EXPECT_EQ(Handler->Statistics().Executed(qrcrqExecSQL), 2);  // the table and its row
    // The CREATE and the INSERT of MakeItems took 1 and 2; the two failed statements took nothing,
    // so this is 3.
    const int32_t handle = Exec(0, u"SELECT * FROM items").Head.QueryHandle;
    EXPECT_EQ(handle, 3);
}

}  // namespace

namespace {

using namespace qrd;

TEST_F(ServerSQL, AStatementRunAgainLiveAndReadOnlyAfterAPlainRunAnswersItsRows) {
    // Run first without a live result, then by its handle with live asked for, read-only,
    // and no parameters: the result cannot become the cursor the first run never
    // described, so it travels as a table again (copied from the live cursor the run
    // made), and the same rows come back each time.
    MakeItems(30);
    TQRDDatabaseData* temp = FindDatabaseData(false, true, "TEMP", std::u16string());
    ASSERT_NE(temp, nullptr);
    TQRDWideStringList before;
    // Taken before the first run, while the statements below stay prepared to the end, so the
    // final count also shows that a prepared statement keeps no table in TEMP.
    temp->GetTablesList(nullptr, &before);
    const std::pair<const char16_t*, size_t> cases[] = {{u"SELECT * FROM items", 30}, {u"SELECT * FROM items WHERE grp = 3", 3}};
    for (const auto& [text, rows] : cases) {
        SCOPED_TRACE(platform::WideToUtf8(text));
        const TExecResult first = Exec(0, text, false, true);
        ASSERT_TRUE(first.Table);
        EXPECT_EQ(first.Table->Data.size(), rows);
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(run);
            // The arguments ask for live and read-only with no parameters sent. As the handle is
            // not 0, the answer is read as a later one, with no cursor description expected in it.
            const TExecResult again = Exec(first.Head.QueryHandle, u"", true, true, nullptr, false);
            EXPECT_FALSE(again.Head.Live);
            ASSERT_TRUE(again.Table);
            EXPECT_EQ(again.Table->Data, first.Table->Data);
        }
    }
    // The session still answers, and the copies are gone with their answers.
    EXPECT_EQ(Exec(0, u"SELECT id FROM items WHERE id = 7").Table->Data, (Rows{{"7"}}));
    TQRDWideStringList after;
    temp->GetTablesList(nullptr, &after);
    EXPECT_EQ(after.Count(), before.Count());
}

}  // namespace
