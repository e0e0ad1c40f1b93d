// The server's command side driven through its dispatcher in the test process, without
// the transport: hostile payloads, served names, session and cursor rules, block limits,
// the password throttle and the requests the client never sends.

#include "qrd/server/QRDServerCommands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/text/Unicode.h"
#include "qrd/core/base/QRDBLOBValues.h"
#include "qrd/core/local/QRDLocalEngine.h"
#include "qrd/expressions/QRDExpressionsStartup.h"
#include "qrd/foundation/QRDValueBytes.h"
#include "qrd/server/QRDServerDatabases.h"
#include "tests/qrd/core/base/CursorDoubles.h"
#include "tests/qrd/core/local/LocalCursorFixture.h"
#include "tests/qrd/server/FuzzSupport.h"

namespace {

using namespace qrd;
using Bytes = std::vector<uint8_t>;
using Writer = std::function<void(TQRDMemoryStream&)>;

// Builds request bytes, passes them straight to the command handler and checks the answer bytes. A
// request is the command code, a result byte and the payload; an answer repeats the code, gives
// its result in byte 1 and carries data from byte 2. The fixture makes a folder with the database
// shop and a handler whose clock the test moves. Most record tests call Connect, MakeCustomers and
// OpenCustomers in that order; OpenCustomers also sets RecordSize and Layout, which the helpers
// that build and read records depend on.
Bytes Request(uint8_t code, const Writer& write = {}) {
    TQRDMemoryStream s;
    if (write) write(s);
    Bytes bytes{code, qrcrplNULL};
    bytes.insert(bytes.end(), s.Buffer(), s.Buffer() + s.StreamSize());
    return bytes;
}

// The native code of an error answer, 0 for any other answer.
int32_t ErrorCodeOf(const Bytes& answer) {
    // Six bytes are the two header bytes and the four of the code. Shorter answers, empty ones
    // included, count as no error.
    if (answer.size() < 6 || answer[1] != qrcrplOperationFailed) return 0;
    return static_cast<int32_t>(ReadUInt32LE(answer.data() + 2));
}

// Needs an answer with both header bytes and an error payload. Assertions stream it after <<,
// where it is evaluated only if they fail, so a successful answer is not parsed as an error.
std::string ErrorTextOf(const Bytes& answer) {
    TQRDMemoryStream s;
    s.Write(answer.data() + 2, static_cast<int64_t>(answer.size()) - 2);
    // Writing leaves the position at the end, so it has to go back to 0 before reading.
    s.SetPosition(0);
    int32_t code = 0;
    std::u16string text;
    ReadRemoteError(s, code, text, 1);
    return platform::WideToUtf8(text);
}

// Loads the answer's data, without its two header bytes, into the caller's stream and returns that
// same stream ready to read. The stream should be new, and it must outlive the reader that uses
// it.
TQRDMemoryStream& Data(const Bytes& answer, TQRDMemoryStream& s) {
    s.Write(answer.data() + 2, static_cast<int64_t>(answer.size()) - 2);
    s.SetPosition(0);
    return s;
}

class ServerCommands : public ::testing::Test {
protected:
    ServerCommands() {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/QRDsrvXXXXXX";
        Folder = mkdtemp(pattern);
        Settings.DatabaseFolder = Folder.string();
        Settings.ThrottleWindow = 300;
        Settings.ThrottlePeriod = 300;
        // The handler reads its time from Now through this lambda, so the throttle test can let
        // time pass without sleeping.
        Settings.Clock = [this] { return Now; };
        Handler = std::make_unique<TQRDServerCommandHandler>(Settings);
        // This session serves to make shop.qdb and is disconnected at once, so the commands that
        // follow reach the file through the handler alone.
        auto session = local_test::NewSession((Folder / "shop.qdb").string(), true);
        session->SetConnected(false);
    }
    ~ServerCommands() override {
        // The handler goes before the folder, so it no longer exists when the database files it
        // served are deleted.
        Handler.reset();
        // With an error code remove_all reports trouble instead of throwing, which matters in a
        // destructor.
        std::error_code error;
        std::filesystem::remove_all(Folder, error);
    }

    // Every session run through here comes from one host. Tests that need another host call
    // ExecuteFrom themselves.
    Bytes Run(const Bytes& request, int32_t session = 1) { return Handler->ExecuteFrom(session, "10.0.0.1", request); }

    // Connects the given session to shop. The assertion in it leaves only this method, so after a
    // failure the calling test still goes on.
    void Connect(int32_t session = 1) {
        const Bytes answer = Run(Request(qrcrqConnectDatabase, [](TQRDMemoryStream& s) {
                                     TQRDConnectDatabaseRequest r;
                                     r.DatabaseName = "shop";
                                     r.MinCacheSize = 1429;
                                     r.MaxCacheSize = 1048576;
                                     WriteConnectDatabaseRequest(s, r);
                                 }),
                                 session);
        ASSERT_EQ(answer[1], qrcrplOperationSucceed) << ErrorTextOf(answer);
    }

    // One well-formed request of every kind the server takes, on the open cursor Cursor of
    // customers.
    std::vector<std::pair<uint8_t, Writer>> SampleRequests(int32_t cursor) const {
        // OpenCustomers must have run before: with RecordSize still 0 the key length below would
        // be -1, which turns into a huge unsigned size.
        const int32_t recordSize = RecordSize;
        const Bytes record(static_cast<size_t>(recordSize), 0);
        const Bytes key(static_cast<size_t>(recordSize - 1), 0);
        TQRDCryptoInfo crypto;
        crypto.SetPassword("pw");
        // The writers capture the cursor, record, key and crypto settings by value, so the list
        // stays usable after this method returns. Several requests name things the fixture doesn't
        // create, such as the view v or the function f: these samples have to be well formed, not
        // to succeed.
        return {
            {qrcrqConnectDatabase, [=](TQRDMemoryStream& s) { WriteConnectDatabaseRequest(s, {"shop", 1, 2, crypto, true}); }},
            {qrcrqIsDatabaseExists, [](TQRDMemoryStream& s) { WriteIsDatabaseExistsRequest(s, "shop"); }},
            {qrcrqIsTableExists, [](TQRDMemoryStream& s) { WriteIsTableExistsRequest(s, u"customers"); }},
            {qrcrqIsDatabaseEncrypted, [](TQRDMemoryStream& s) { WriteIsDatabaseEncryptedRequest(s, "shop"); }},
            {qrcrqIsDatabaseEncryptedByPassword, [](TQRDMemoryStream& s) { WriteIsDatabaseEncryptedByPasswordRequest(s, "shop"); }},
            {qrcrqIsCryptoParamsValid, [=](TQRDMemoryStream& s) { WriteIsCryptoParamsValidRequest(s, {"shop", crypto}); }},
            {qrcrqCommit, [](TQRDMemoryStream& s) { WriteCommitRequest(s, true); }},
            {qrcrqCreateTable, [](TQRDMemoryStream& s) {
                 TQRDFieldDefs fields;
                 TQRDFieldDef* f = fields.AddCreated();
                 f->SetName(u"a");
                 f->SetFieldDefDataType(aftInteger, 0);
                 WriteCreateTableRequest(s, u"other", &fields, nullptr, nullptr);
             }},
            {qrcrqDeleteTable, [](TQRDMemoryStream& s) { WriteDeleteTableRequest(s, {u"customers", true}); }},
            {qrcrqEmptyTable, [](TQRDMemoryStream& s) { WriteEmptyTableRequest(s, u"customers"); }},
            {qrcrqRenameTable, [](TQRDMemoryStream& s) { WriteRenameTableRequest(s, {u"customers", u"c2"}); }},
            {qrcrqRenameField, [](TQRDMemoryStream& s) { WriteRenameFieldRequest(s, {u"customers", u"name", u"n2"}); }},
            {qrcrqOpenTable, [](TQRDMemoryStream& s) { WriteOpenTableRequest(s, {u"customers", false}); }},
            {qrcrqCloseTable, [=](TQRDMemoryStream& s) { WriteCloseTableRequest(s, cursor); }},
            {qrcrqAddIndex, [](TQRDMemoryStream& s) {
                 TQRDIndexDef index;
                 index.SetName(u"byName");
                 index.SetColumnCount(1);
                 index.Columns(0).SetFieldName(u"name");
                 WriteAddIndexRequest(s, u"customers", index);
             }},
            {qrcrqDeleteIndex, [](TQRDMemoryStream& s) { WriteDeleteIndexRequest(s, {u"customers", u"i"}); }},
            {qrcrqDeleteAllIndexes, [](TQRDMemoryStream& s) { WriteDeleteAllIndexesRequest(s, u"customers"); }},
            {qrcrqSetRecNo, [=](TQRDMemoryStream& s) { WriteSetRecNoRequest(s, {cursor, 1, -1}); }},
            {qrcrqInternalEdit, [=](TQRDMemoryStream& s) { WriteInternalEditRequest(s, {cursor, {1, 0}}); }},
            {qrcrqInternalCancel, [=](TQRDMemoryStream& s) { WriteInternalCancelRequest(s, {cursor, false, {1, 0}}); }},
            {qrcrqInternalPost, [=](TQRDMemoryStream& s) {
                 TQRDInternalPostRequest r;
                 r.CursorID = cursor;
                 r.ToInsert = true;
                 r.CurrentRecord = record;
                 r.NoOldRecord = false;
                 r.EditRecord = record;
                 // Field 2 is photo, counting id as 0 and name as 1 in the table that
                 // MakeCustomers creates.
                 r.BLOBValues = {{2, {1, 2}}};
                 WriteInternalPostRequest(s, r);
             }},
            {qrcrqInternalDelete, [=](TQRDMemoryStream& s) { WriteInternalDeleteRequest(s, {cursor, {1, 0}, -1}); }},
            {qrcrqActivateFilters, [=](TQRDMemoryStream& s) { WriteActivateFiltersRequest(s, {cursor, u"id > 0", true, false}); }},
            {qrcrqDeactivateFilters, [=](TQRDMemoryStream& s) { WriteDeactivateFiltersRequest(s, cursor); }},
            {qrcrqLocate, [=](TQRDMemoryStream& s) {
                 // The request is built inside the writer because its values are unique pointers:
                 // a lambda that captured it couldn't be copied, and std::function requires that.
                 TQRDLocateRequest r;
                 r.CursorID = cursor;
                 r.IndexID = -1;
                 r.KeyFields = u"id";
                 r.Values.push_back(std::make_unique<TQRDVariant>(bftSignedInt32));
                 r.Values.back()->SetAsInteger(1);
                 WriteLocateRequest(s, r);
             }},
            {qrcrqFindKey, [=](TQRDMemoryStream& s) {
                 TQRDFindKeyRequest r;
                 r.CursorID = cursor;
                 r.IndexID = -1;
                 r.SearchCondition = scEqual;
                 r.KeyFieldCount = 1;
                 r.KeyBuffer = key;
                 WriteFindKeyRequest(s, r);
             }},
            {qrcrqResetRange, [=](TQRDMemoryStream& s) { WriteResetRangeRequest(s, cursor); }},
            {qrcrqApplyRange, [=](TQRDMemoryStream& s) {
                 TQRDApplyRangeRequest r;
                 r.CursorID = cursor;
                 r.NoStartBuffer = false;
                 r.StartKeyBuffer = key;
                 r.NoEndBuffer = false;
                 r.EndKeyBuffer = key;
                 WriteApplyRangeRequest(s, r);
             }},
            {qrcrqReadBLOBValue, [=](TQRDMemoryStream& s) { WriteReadBLOBValueRequest(s, {cursor, 2, {1, 0}}); }},
            {qrcrqExecSQL, [](TQRDMemoryStream& s) {
                 TQRDSQLParams params;
                 params.AddCreated()->SetName(u"a");
                 WriteExecSQLRequest(s, {0, u"SELECT * FROM customers WHERE id = :a", true, false, true, true}, &params);
             }},
            {qrcrqExecSQL, [](TQRDMemoryStream& s) {
                 TQRDSQLParams params;
                 params.AddCreated()->SetName(u"a");
                 WriteExecSQLRequest(s, {1, u"", false, true, false, true}, &params);
             }},
            {qrcrqSQLUnprepareParams, [](TQRDMemoryStream& s) { WriteSQLUnprepareParamsRequest(s, 1); }},
            {qrcrqIsRecordExists, [=](TQRDMemoryStream& s) { WriteIsRecordExistsRequest(s, {cursor, {1, 0}}); }},
            {qrcrqExportTableToSQL, [=](TQRDMemoryStream& s) { WriteExportTableToSQLRequest(s, {cursor}); }},
            {qrcrqGetTablesInfo, [](TQRDMemoryStream& s) { WriteGetTablesInfoRequest(s, true); }},
            {qrcrqGetTableState, [](TQRDMemoryStream& s) { WriteGetTableStateRequest(s, u"customers"); }},
            {qrcrqGetTableStateCursor, [=](TQRDMemoryStream& s) { WriteGetTableStateCursorRequest(s, cursor); }},
            {qrcrqGetTableComment, [](TQRDMemoryStream& s) { WriteGetTableCommentRequest(s, u"customers"); }},
            {qrcrqSetTableComment, [](TQRDMemoryStream& s) { WriteSetTableCommentRequest(s, {u"customers", u"c"}); }},
            {qrcrqExportDatabaseToSQL, [](TQRDMemoryStream& s) { WriteExportDatabaseToSQLRequest(s, {}); }},
            {qrcrqCreateStoredFunction, [](TQRDMemoryStream& s) { WriteCreateStoredFunctionRequest(s, u"x"); }},
            {qrcrqDropStoredFunction, [](TQRDMemoryStream& s) { WriteDropStoredFunctionRequest(s, u"f"); }},
            {qrcrqAlterStoredFunction, [](TQRDMemoryStream& s) { WriteAlterStoredFunctionRequest(s, {u"f", u"x"}); }},
            {qrcrqAlterStoredFunctionRename, [](TQRDMemoryStream& s) { WriteAlterStoredFunctionRenameRequest(s, {u"f", u"g"}); }},
            {qrcrqFindStoredFunction, [](TQRDMemoryStream& s) { WriteFindStoredFunctionRequest(s, u"f"); }},
            {qrcrqGetStoredFunctions, [](TQRDMemoryStream& s) { WriteGetStoredFunctionsRequest(s, {true, true}); }},
            {qrcrqExportStoredFunctionsToSQL, [](TQRDMemoryStream& s) { WriteExportStoredFunctionsToSQLRequest(s, u"--"); }},
            {qrcrqLoadRecords, [=](TQRDMemoryStream& s) { WriteLoadRecordsRequest(s, {{cursor, grmNext, true, false, {}, -1}, 5, true}); }},
            {qrcrqSetCaseInsensitive, [](TQRDMemoryStream& s) { WriteSetCaseInsensitiveRequest(s, true); }},
            {qrcrqCreateView, [](TQRDMemoryStream& s) { WriteCreateViewRequest(s, {u"v", u"SELECT 1", true, {u"a"}, true, u"c"}); }},
            {qrcrqDropView, [](TQRDMemoryStream& s) { WriteDropViewRequest(s, {u"v", true}); }},
        };
    }

    // Creates customers (an autoincrement key, a name, a photo) with Rows rows.
    void MakeCustomers(int32_t rows) {
        // The order of the fields is relied on elsewhere: id is field 0, name field 1 and photo
        // field 2 in NameRecord, NameOf, IdOf and the BLOB requests.
        const Bytes created = Run(Request(qrcrqCreateTable, [](TQRDMemoryStream& s) {
            TQRDFieldDefs fields;
            TQRDFieldDef* id = fields.AddCreated();
            id->SetName(u"id");
            id->SetFieldDefDataType(aftAutoIncInteger, 0);
            TQRDFieldDef* name = fields.AddCreated();
            name->SetName(u"name");
            name->SetFieldDefDataType(aftWideString, 40);
            TQRDFieldDef* photo = fields.AddCreated();
            photo->SetName(u"photo");
            photo->SetFieldDefDataType(aftBlob, 0);
            WriteCreateTableRequest(s, u"customers", &fields, nullptr, nullptr);
        }));
        ASSERT_EQ(created[1], qrcrplOperationSucceed) << ErrorTextOf(created);
        // Opened even for zero rows. The cursor provides RecordSize for the records posted below
        // and is left open, so a test that calls OpenCustomers again gets a further cursor.
        const int32_t cursor = OpenCustomers();
        for (int32_t i = 0; i < rows; ++i) {
            const Bytes posted = Run(Request(qrcrqInternalPost, [&](TQRDMemoryStream& s) {
                TQRDInternalPostRequest r;
                r.CursorID = cursor;
                r.ToInsert = true;
                r.IndexID = -1;
                // The record must have the length the server uses for this table, which the call
                // to OpenCustomers just stored in RecordSize.
                r.CurrentRecord.assign(static_cast<size_t>(RecordSize), 0);
                r.NoOldRecord = true;
                WriteInternalPostRequest(s, r);
            }));
            ASSERT_EQ(posted[1], qrcrplOperationSucceed) << ErrorTextOf(posted);
        }
    }

    // Opens customers on session 1, rebuilds Layout and RecordSize from the server's description
    // and returns the cursor's number. A failed answer is only expected against, not asserted,
    // because gtest's ASSERT macros can't be used in a method that returns a value.
    int32_t OpenCustomers() {
        const Bytes answer = Run(Request(qrcrqOpenTable, [](TQRDMemoryStream& s) {
            WriteOpenTableRequest(s, {u"customers", false});
        }));
        EXPECT_EQ(answer[1], qrcrplOperationSucceed) << ErrorTextOf(answer);
        TQRDMemoryStream s;
        TQRDCursorDescription d;
        ReadOpenTableAnswer(Data(answer, s), d);
        Layout = std::make_unique<core_test::TCursorDouble>();
        Layout->SetFieldDefs(std::make_unique<TQRDFieldDefs>());
        Layout->FieldDefs()->Assign(d.FieldDefs);
        // The offsets are worked out here, before the loop below copies them to the visible
        // fields.
        Layout->FieldDefs()->RecalcFieldOffsets();
        Layout->SetVisibleFieldDefs(std::make_unique<TQRDFieldDefs>());
        Layout->VisibleFieldDefs()->Assign(d.VisibleFieldDefs);
        // The stream form carries no offsets: each visible field (the table's fields in
        // order for a table opened by name) takes its table field's.
        for (int32_t i = 0; i < Layout->VisibleFieldDefs()->Count(); ++i) {
            TQRDFieldDef* visible = Layout->VisibleFieldDefs()->FieldDef(i);
            // Set to the position itself, which holds because customers is opened by name and
            // shows its fields in table order.
            visible->FieldNoReference = i;
            const TQRDFieldDef* field = Layout->FieldDefs()->FieldDef(visible->FieldNoReference);
            visible->MemoryOffset = field->MemoryOffset;
            visible->MemoryDataSize = field->MemoryDataSize;
            visible->DiskDataSize = field->DiskDataSize;
        }
        // Comes after the offsets are in place and before RecordSize is read from the result.
        Layout->SetRecordLayout();
        RecordSize = Layout->RecordSize();
        return d.CursorID;
    }

    // Declared ahead of Handler, as is Expressions, so both are set up before a handler exists and
    // are torn down after it has gone.
    local_test::LocalEngineScope Engine;
    // Filters and Locate run through the expressions.
    struct ExpressionsScope {
        ExpressionsScope() { StartUpExpressions(); }
        ~ExpressionsScope() { ShutDownExpressions(); }
    } Expressions;
    std::filesystem::path Folder;
    TQRDServerCommandSettings Settings;
    // The handler's time, in the same unit as ThrottleWindow and ThrottlePeriod. It changes only
    // when a test changes it.
    uint32_t Now = 1000;
    std::unique_ptr<TQRDServerCommandHandler> Handler;
    // The record length in requests and answers. It is 0 until OpenCustomers has run.
    int32_t RecordSize = 0;
    // The layout of the last opened cursor's records, as a client builds it.
    std::unique_ptr<core_test::TCursorDouble> Layout;

    // A new record of the layout with the name set (NULL id and photo).
    Bytes NameRecord(const std::u16string& name) {
        // The layout works on a buffer of RecordBufferSize, while requests carry RecordSize bytes.
        // The record is therefore built at the first size and cut to the second at the end.
        Bytes record(static_cast<size_t>(Layout->RecordBufferSize()), 0);
        Layout->InternalInitRecord(record.data(), false);
        TQRDVariant value(bftWideVarchar);
        value.SetAsWideString(name);
        Layout->SetFieldValue(value, 1, false, record.data());
        record.resize(static_cast<size_t>(RecordSize));
        return record;
    }
    // Takes the record by value because it must be resized to the layout's buffer size before the
    // field can be read.
    std::u16string NameOf(Bytes record) {
        record.resize(static_cast<size_t>(Layout->RecordBufferSize()));
        Layout->SetCurrentRecordBuffer(record.data());
        TQRDVariant value;
        Layout->GetFieldValue(value, 1, false, true);
        // The buffer belongs to this call, so the layout must let go of it before the method
        // returns.
        Layout->SetCurrentRecordBuffer(nullptr);
        return value.IsNull() ? u"<null>" : value.AsWideString();
    }
    // Gives -1 for NULL, which can't be mistaken for the ids 1, 2 and 3 that the tests expect.
    int64_t IdOf(Bytes record) {
        record.resize(static_cast<size_t>(Layout->RecordBufferSize()));
        Layout->SetCurrentRecordBuffer(record.data());
        TQRDVariant value;
        Layout->GetFieldValue(value, 0, false, true);
        Layout->SetCurrentRecordBuffer(nullptr);
        return value.IsNull() ? -1 : value.AsInt64();
    }
};

TEST_F(ServerCommands, RequestsTheClientNeverSendsAreNotSupported) {
    // The first round has no database connected and the second has one. Both must give the same
    // error, so an unsupported code is recognised before the state of the session matters.
    for (bool connected : {false, true}) {
        if (connected) Connect();
        for (int code : {0, 2, 26, 27, 29, 64, 255}) {
            SCOPED_TRACE(code);
            // The payload is empty, so the refusal has to come from the command code alone.
            const Bytes answer = Run(Request(static_cast<uint8_t>(code)));
            EXPECT_EQ(answer[0], code);
            EXPECT_EQ(ErrorCodeOf(answer), ErrCommandNotSupported);
            EXPECT_EQ(ErrorTextOf(answer), "Error - remote command " + std::to_string(code) + " is not supported by the server");
        }
    }
}

TEST_F(ServerCommands, NamesOutsideTheFolderOrOfSharedDatabasesAreNotServed) {
    // The list mixes parent and absolute paths, a separator inside a name, a leading dot, names of
    // databases that are not files in the folder, an empty name, a space and a backslash.
    for (const char* name : {"../db", "/x/db", "a/b", ".db", "MEMORY", "temp", "", "x y", "shop\\x"}) {
        SCOPED_TRACE(name);
        const std::string n = name;
        const Bytes connect = Run(Request(qrcrqConnectDatabase, [&](TQRDMemoryStream& s) {
            TQRDConnectDatabaseRequest r;
            r.DatabaseName = n;
            WriteConnectDatabaseRequest(s, r);
        }));
        EXPECT_EQ(ErrorCodeOf(connect), ErrDatabaseNotServed);
        EXPECT_EQ(ErrorTextOf(connect), "Error - database '" + n + "' is not served by this server");
        // Asking whether such a database exists gets the same error as connecting to it, not a yes
        // or no.
        const Bytes exists = Run(Request(qrcrqIsDatabaseExists, [&](TQRDMemoryStream& s) { WriteIsDatabaseExistsRequest(s, n); }));
        EXPECT_EQ(ErrorCodeOf(exists), ErrDatabaseNotServed);
    }
    // This is where ../db would lead from the served folder. The refused connect must not have
    // created a file there.
    EXPECT_FALSE(std::filesystem::exists(Folder.parent_path() / "db.qdb"));
    // This name is well formed, but no such file exists: connecting must fail and must not create
    // an empty database.
    const Bytes missing = Run(Request(qrcrqConnectDatabase, [](TQRDMemoryStream& s) {
        TQRDConnectDatabaseRequest r;
        r.DatabaseName = "nothere";
        WriteConnectDatabaseRequest(s, r);
    }));
    EXPECT_EQ(ErrorCodeOf(missing), ErrDatabaseNotServed);
    EXPECT_FALSE(std::filesystem::exists(Folder / "nothere.qdb"));
    // Links in the folder are served when they lead to a file inside it.
    const std::filesystem::path outside = Folder.string() + "-outside.qdb";
    // A copy of a working database, placed beside the folder, so that refusing a link to it can
    // only be due to where the link leads.
    std::filesystem::copy_file(Folder / "shop.qdb", outside);
    // Four links follow, an absolute and a relative one for each side: out and up leave the
    // folder, in and relative stay inside it.
    std::filesystem::create_symlink(outside, Folder / "out.qdb");
    std::filesystem::create_symlink(Folder / "shop.qdb", Folder / "in.qdb");
    std::filesystem::create_symlink("shop.qdb", Folder / "relative.qdb");
    std::filesystem::create_symlink("../" + outside.filename().string(), Folder / "up.qdb");
    // Takes a session number because a session that already has a database can't connect again, so
    // each link is tried from its own session.
    const auto connectTo = [&](const std::string& name, int32_t session) {
        return Run(Request(qrcrqConnectDatabase, [&](TQRDMemoryStream& s) {
                       TQRDConnectDatabaseRequest r;
                       r.DatabaseName = name;
                       WriteConnectDatabaseRequest(s, r);
                   }),
                   session);
    };
    EXPECT_EQ(ErrorCodeOf(connectTo("out", 11)), ErrDatabaseNotServed);
    EXPECT_EQ(ErrorCodeOf(connectTo("up", 12)), ErrDatabaseNotServed);
    EXPECT_EQ(connectTo("in", 13).at(1), qrcrplOperationSucceed);
    EXPECT_EQ(connectTo("relative", 14).at(1), qrcrplOperationSucceed);
    // Ends the two sessions that did connect, before the test goes on to clean up.
    Handler->SessionEnded(13);
    Handler->SessionEnded(14);
    // The copy lies beside the folder, so the fixture's destructor would not delete it.
    std::filesystem::remove(outside);
    // 128 characters is the longest name accepted; 129 is one too many.
    EXPECT_TRUE(IsServedDatabaseName(std::string(128, 'a')));
    EXPECT_FALSE(IsServedDatabaseName(std::string(129, 'a')));
    // Capitals, digits, a hyphen, an underscore and a dot that is not in front are accepted.
    EXPECT_TRUE(IsServedDatabaseName("Shop-2.v1_x"));
}

TEST_F(ServerCommands, SessionAndCursorRules) {
    // The same bytes are sent before and after connecting: first the missing database is reported,
    // then the missing cursor. Cursor 7 is never opened here.
    const Writer load = [](TQRDMemoryStream& s) { WriteLoadRecordsRequest(s, {{7, grmNext, true, false, {}, -1}, 5, false}); };
    EXPECT_EQ(ErrorCodeOf(Run(Request(qrcrqLoadRecords, load))), ErrNoDatabaseConnected);
    EXPECT_EQ(ErrorCodeOf(Run(Request(qrcrqGetTablesList))), ErrNoDatabaseConnected);
    Connect();
    EXPECT_EQ(ErrorCodeOf(Run(Request(qrcrqConnectDatabase, [](TQRDMemoryStream& s) {
                  TQRDConnectDatabaseRequest r;
                  r.DatabaseName = "shop";
                  WriteConnectDatabaseRequest(s, r);
              }))),
              ErrDatabaseAlreadyConnected);
    const Bytes unknown = Run(Request(qrcrqLoadRecords, load));
    EXPECT_EQ(ErrorCodeOf(unknown), ErrCursorNotOpen);
    EXPECT_EQ(ErrorTextOf(unknown), "Error - cursor 7 is not open");
    // Closing a cursor that isn't open succeeds, unlike loading from it, so a repeated close does
    // no harm.
    const Bytes closed = Run(Request(qrcrqCloseTable, [](TQRDMemoryStream& s) { WriteCloseTableRequest(s, 7); }));
    EXPECT_EQ(closed, (Bytes{qrcrqCloseTable, qrcrplOperationSucceed}));
    EXPECT_EQ(Run(Request(qrcrqIsInTransaction)), (Bytes{qrcrqIsInTransaction, qrcrplNo}));
    // This command is carried out without an answer, which the handler shows by returning no bytes
    // at all.
    EXPECT_TRUE(Run(Request(qrcrqSetCaseInsensitive, [](TQRDMemoryStream& s) { WriteSetCaseInsensitiveRequest(s, true); })).empty());
    // The question was asked once so far. The same request below is refused for the shutdown.
    EXPECT_EQ(Handler->Statistics().Executed(qrcrqIsInTransaction), 1);
    // Shutting down is reported even to a connected session whose request worked a moment ago.
    Handler->SetShuttingDown(true);
    EXPECT_EQ(ErrorCodeOf(Run(Request(qrcrqIsInTransaction))), ErrServerShuttingDown);
}

TEST_F(ServerCommands, ALoadOfTheLargestCountStaysWithinTheLimits) {
    Connect();
    MakeCustomers(3);
    const int32_t cursor = OpenCustomers();
    const Bytes answer = Run(Request(qrcrqLoadRecords, [&](TQRDMemoryStream& s) {
        // The count is the largest 32-bit signed number. The server must size its block by the
        // rows there are, not by this number.
        WriteLoadRecordsRequest(s, {{cursor, grmNext, true, false, {}, -1}, 2147483647, false});
    }));
    ASSERT_EQ(answer[1], qrcrplOperationSucceed) << ErrorTextOf(answer);
    // The record cache takes its record size from a cursor, so a double with only that set is
    // enough. It is declared before the block that points to it and so outlives it.
    core_test::TCursorDouble layout;
    layout.SetRecordSize(RecordSize);
    TQRDBaseRecordCache block(1, 10, &layout);
    TQRDLoadRecordsAnswer a;
    TQRDMemoryStream s;
    ReadLoadRecordsAnswer(Data(answer, s), a, block);
    EXPECT_EQ(a.Result, grrOK);
    EXPECT_EQ(block.NumRecords(), 3);
    EXPECT_EQ(block.RecordCount(), 3);
    // Record numbers start at 1 while the block's positions start at 0.
    for (int32_t i = 0; i < block.NumRecords(); ++i) EXPECT_EQ(block.RecordNumbers().Items[i], i + 1);
}

// A table whose records pass the server's limit is refused before it is made; one that
// passes the engine's own limit on definitions is refused by the definitions' reader.
TEST_F(ServerCommands, RecordsBeyondTheServersLimitAreRefused) {
    Settings.MaxRecordBytes = 1000;
    // The fixture's handler was built with the earlier settings, so a new one takes its place
    // before any session connects.
    Handler = std::make_unique<TQRDServerCommandHandler>(Settings);
    Connect();
    struct Case {
        const char* Name;
        int32_t Characters;
        int32_t Code;
        std::string Text;
    };
    // The two cases end in different checks. 2000 characters make a record of 2002 bytes, over the
    // 1000 set above, while 100000000 characters already fail when the definitions are read.
    const Case cases[] = {
        {"2,000 characters", 2000, ErrRecordsTooLarge,
         "Error - records of 2002 bytes exceed the server's limit of 1000 bytes"},
        {"100,000,000 characters", 100000000, 12700, "Error - table 'huge' is damaged: field 'huge' has the size 100000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const Bytes answer = Run(Request(qrcrqCreateTable, [&](TQRDMemoryStream& s) {
            TQRDFieldDefs fields;
            TQRDFieldDef* text = fields.AddCreated();
            text->SetName(u"huge");
            text->SetFieldDefDataType(aftString, c.Characters);
            WriteCreateTableRequest(s, u"huge", &fields, nullptr, nullptr);
        }));
        EXPECT_EQ(ErrorCodeOf(answer), c.Code);
        EXPECT_EQ(ErrorTextOf(answer), c.Text);
        // The error alone doesn't show that nothing was made, so the server is also asked for the
        // table.
        EXPECT_EQ(Run(Request(qrcrqIsTableExists, [](TQRDMemoryStream& s) { WriteIsTableExistsRequest(s, u"huge"); })),
                  (Bytes{qrcrqIsTableExists, qrcrplNo}));
    }
}

TEST_F(ServerCommands, FailedPasswordChecksOfAnAddressAreThrottled) {
    {
        // The encrypted database is made by a local session in a block of its own, so that session
        // is gone before the handler works with the file.
        auto maker = std::make_unique<TQRDLocalSession>();
        maker->SetDatabaseFileName((Folder / "vault.qdb").string());
        maker->SetInMemory(false);
        maker->Options() = TQRDOptions{100, 4096, 8, 5};
        maker->LockParams() = TQRDLockParams{100, 1};
        maker->CryptoParams().CryptoAlgorithm = craBlowfish;
        maker->CryptoParams().SetPassword("right");
        maker->CreateDatabase();
    }
    // Tries a password on vault without connecting to it. The session and the host can be chosen,
    // since the throttle goes by address.
    const auto check = [&](const char* password, int32_t session = 1, const char* host = "10.0.0.1") {
        return Handler->ExecuteFrom(session, host, Request(qrcrqIsCryptoParamsValid, [&](TQRDMemoryStream& s) {
            TQRDIsCryptoParamsValidRequest r;
            r.DatabaseName = "vault";
            r.CryptoInfo.CryptoAlgorithm = craBlowfish;
            r.CryptoInfo.SetPassword(password);
            WriteIsCryptoParamsValidRequest(s, r);
        }));
    };
    // A right password doesn't use up an attempt: the five wrong ones below are still all
    // answered.
    EXPECT_EQ(check("right"), (Bytes{qrcrqIsCryptoParamsValid, qrcrplYes}));
    // Five wrong passwords each get a plain no, and the sixth attempt is the first to be refused.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(check("wrong"), (Bytes{qrcrqIsCryptoParamsValid, qrcrplNo})) << i;
    EXPECT_EQ(ErrorCodeOf(check("wrong")), ErrTooManyPasswordChecks);
    // During the throttle the right password is refused as well, with an error instead of a yes or
    // no.
    const Bytes refused = check("right");
    EXPECT_EQ(ErrorCodeOf(refused), ErrTooManyPasswordChecks);
    EXPECT_EQ(ErrorTextOf(refused), "Error - too many failed password checks; try again later");
    // Another address is not refused; a connect with a wrong password tells it the
    // database's name, never the served file's path.
    EXPECT_EQ(check("right", 2, "10.0.0.2"), (Bytes{qrcrqIsCryptoParamsValid, qrcrplYes}));
    const Bytes wrongConnect = Handler->ExecuteFrom(3, "10.0.0.3", Request(qrcrqConnectDatabase, [](TQRDMemoryStream& s) {
        TQRDConnectDatabaseRequest r;
        r.DatabaseName = "vault";
        r.CryptoInfo.CryptoAlgorithm = craBlowfish;
        r.CryptoInfo.SetPassword("wrong");
        WriteConnectDatabaseRequest(s, r);
    }));
    // Asserted first because ErrorTextOf can only read an error answer.
    ASSERT_EQ(wrongConnect.at(1), qrcrplOperationFailed);
    // Looks for the folder's path here and for the file's name below; neither may appear in the
    // message.
    EXPECT_EQ(ErrorTextOf(wrongConnect).find(Folder.string()), std::string::npos) << ErrorTextOf(wrongConnect);
    EXPECT_EQ(ErrorTextOf(wrongConnect).find("vault.qdb"), std::string::npos) << ErrorTextOf(wrongConnect);
    // Moves the clock from 1000 to 1300, the full 300 of both the window and the period, after
    // which the first address is served again.
    Now += 300;
    EXPECT_EQ(check("right"), (Bytes{qrcrqIsCryptoParamsValid, qrcrplYes}));
}

// Every request cut at each length of its payload gets an error answer, runs nothing,
// and leaves the session serving its next request.
TEST_F(ServerCommands, EveryPrefixOfEveryPayloadIsRefusedAndTheSessionGoesOn) {
    Connect();
    MakeCustomers(1);
    const int32_t cursor = OpenCustomers();
    const std::vector<std::pair<uint8_t, Writer>> requests = SampleRequests(cursor);
    // Asks about the open cursor, so it succeeds only while the session still has both its
    // database and that cursor.
    const Bytes probe = Request(qrcrqGetTableStateCursor, [&](TQRDMemoryStream& s) { WriteGetTableStateCursorRequest(s, cursor); });
    for (const auto& [code, write] : requests) {
        const Bytes whole = Request(code, write);
        // Starts at 2, so the header stays whole, and stops one short of the full request. A
        // request of 6 bytes is cut to 2, 3, 4 and 5.
        for (size_t length = 2; length < whole.size(); ++length) {
            SCOPED_TRACE(std::to_string(code) + " cut to " + std::to_string(length));
            const Bytes answer = Run(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
            // Asserted because the next lines read the first two bytes.
            ASSERT_GE(answer.size(), 2u);
            EXPECT_EQ(answer[0], code);
            EXPECT_EQ(answer[1], qrcrplOperationFailed);
            const int32_t error = ErrorCodeOf(answer);
            EXPECT_NE(error, 0);
            // An unsupported code would also give an error, so this makes sure the command was
            // known and its payload was what got refused.
            EXPECT_NE(error, ErrCommandNotSupported);
        }
        // Run after the cuts of each command, so that a session left broken is noticed at the
        // command that broke it.
        EXPECT_EQ(Run(probe)[1], qrcrplOperationSucceed);
    }
    // Nothing ran: the table and its row are still there, under their names.
    EXPECT_EQ(Run(Request(qrcrqIsTableExists, [](TQRDMemoryStream& s) { WriteIsTableExistsRequest(s, u"customers"); })),
              (Bytes{qrcrqIsTableExists, qrcrplYes}));
    // The one post is the row from MakeCustomers; none of the cut posts may be counted as
    // executed.
    EXPECT_EQ(Handler->Statistics().Executed(qrcrqInternalPost), 1);
    EXPECT_EQ(Handler->Statistics().Executed(qrcrqDeleteTable), 0);
}

// Well-formed requests of every kind mutated at random (a fixed seed; bytes flipped,
// payloads cut or lengthened, length and number fields set to extreme values, command
// bytes changed, bytes of pure noise), from three sessions: each gets an answer for its
// command or none (the case flag), nothing breaks, and the server still serves.
TEST_F(ServerCommands, MalformedRequestsAreAnsweredAndTheServerStillServes) {
    Connect();
    MakeCustomers(3);
    const int32_t cursor = OpenCustomers();
    std::vector<Bytes> samples;
    // The requests are turned into bytes once, so each round below only copies one and damages the
    // copy.
    for (const auto& [code, write] : SampleRequests(cursor)) samples.push_back(Request(code, write));
    std::mt19937 random(20261218);
    // Gives a number from 0 to n - 1, and 0 for n = 0, where the remainder would be undefined.
    const auto below = [&](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(random() % n); };
    // Read as signed numbers, 0xFFFFFFFF is -1, 0x7FFFFFFF the largest and 0x80000000 the
    // smallest. 0xFFFF and 0x10000 lie on either side of the 16-bit limit.
    const uint32_t extremes[] = {0, 1, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFu, 0x10000u, 4096};
    // 2000 rounds unless QRD_FUZZ_COUNT asks for another number.
    const int32_t count = test::FuzzCount(2000);
    for (int32_t i = 0; i < count; ++i) {
        Bytes request = samples[below(samples.size())];
        switch (random() % 6) {
            case 0:  // bytes flipped
                // Changes 1 to 8 bytes of the payload and leaves the header alone. The value
                // combined with a byte is between 1 and 255, never 0, so each step really alters
                // it.
                for (size_t n = 1 + below(8); n > 0 && request.size() > 2; --n)
                    request[2 + below(request.size() - 2)] ^= static_cast<uint8_t>(1 + below(255));
                break;
            case 1:  // cut
                // The new length runs from 0 to the full size, so the request can be empty, lose
                // part of its header or stay as it was.
                request.resize(below(request.size() + 1));
                break;
            case 2:  // a 32-bit field set to an extreme value
                // The field must fit behind the header. With 6 bytes the only place is offset 2;
                // with 10 bytes the offset runs from 2 to 6 and the write ends at the last byte.
                // Shorter requests are sent unchanged.
                if (request.size() >= 6)
                    WriteUInt32LE(request.data() + 2 + below(request.size() - 5), extremes[below(std::size(extremes))]);
                break;
            case 3:  // noise appended (a few hundred bytes at most)
                for (size_t n = below(300); n > 0; --n) request.push_back(static_cast<uint8_t>(random()));
                break;
            case 4:  // another command byte
                if (!request.empty()) request[0] = static_cast<uint8_t>(random());
                break;
            default:  // pure noise
                // Between 0 and 511 bytes, all overwritten with noise, so the command and result
                // bytes are random too.
                request.resize(below(512));
                for (uint8_t& byte : request) byte = static_cast<uint8_t>(random());
                break;
        }
        // Sessions 1 to 3 are used, of which only the first was connected before the loop.
        const int32_t session = 1 + static_cast<int32_t>(below(3));
        SCOPED_TRACE("case " + std::to_string(i) + ", session " + std::to_string(session));
        const Bytes answer = Run(request, session);
        // An empty request has no command byte, and its answer is expected to carry 0 in that
        // place.
        const uint8_t command = request.empty() ? 0 : request[0];
        // No answer is allowed for the case flag alone. The loop then moves on, as there are no
        // bytes to look at.
        if (answer.empty()) {
            EXPECT_EQ(command, qrcrqSetCaseInsensitive);
            continue;
        }
        ASSERT_GE(answer.size(), 2u);
        EXPECT_EQ(answer[0], command);
    }
    // A session that never met the noise connects and is served.
    Connect(99);
    // Uses session 99, which is outside the 1 to 3 that received the malformed requests.
    const Bytes tables = Run(Request(qrcrqGetTablesList), 99);
    EXPECT_EQ(tables.at(1), qrcrplOperationSucceed) << ErrorTextOf(tables);
    const Bytes exists =
        Run(Request(qrcrqIsTableExists, [](TQRDMemoryStream& s) { WriteIsTableExistsRequest(s, u"customers"); }), 1);
    // Only the command byte is checked: a mutated request may by now have renamed or deleted the
    // table, so either answer is acceptable.
    EXPECT_EQ(exists.at(0), qrcrqIsTableExists);
}

// Posts, reads, searches and deletes on a server cursor, as a client cursor drives them.
TEST_F(ServerCommands, RecordsPostedReadSearchedAndDeleted) {
    Connect();
    // Creates the table without rows, so the ids and record numbers below start at 1.
    MakeCustomers(0);
    const int32_t cursor = OpenCustomers();
    const std::vector<std::u16string> names = {u"Ann", u"Bob", u"Cid"};
    std::vector<TQRDRecordID> ids;
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(i);
        // The photos are 100 bytes of a, 200 of b and 300 of c, so both length and content tell
        // which record a photo belongs to.
        const Bytes photo(100 * (i + 1), static_cast<uint8_t>('a' + i));
        Bytes record = NameRecord(names[i]);
        const Bytes answer = Run(Request(qrcrqInternalPost, [&](TQRDMemoryStream& s) {
            TQRDInternalPostRequest r;
            r.CursorID = cursor;
            r.ToInsert = true;
            r.IndexID = -1;
            r.CurrentRecord = record;
            // The photo travels beside the record, under its field number 2, and not inside the
            // record's bytes.
            r.BLOBValues = {{2, photo}};
            WriteInternalPostRequest(s, r);
        }));
        ASSERT_EQ(answer[1], qrcrplOperationSucceed) << ErrorTextOf(answer);
        TQRDMemoryStream s;
        TQRDRecordChangeAnswer a;
        ReadInternalPostAnswer(Data(answer, s), a, RecordSize);
        EXPECT_EQ(a.RecNo, static_cast<int64_t>(i + 1));
        EXPECT_EQ(a.RecordCount, static_cast<int64_t>(i + 1));
        // The answer brings back the stored record. Its id is now filled in, although NameRecord
        // had left it NULL.
        EXPECT_EQ(NameOf(a.Record), names[i]);
        EXPECT_EQ(IdOf(a.Record), static_cast<int64_t>(i + 1));
        ids.push_back(a.CurrentRecordID);
    }

    const Bytes loaded = Run(Request(qrcrqLoadRecords, [&](TQRDMemoryStream& s) {
        WriteLoadRecordsRequest(s, {{cursor, grmNext, true, false, {}, -1}, 10, false});
    }));
    ASSERT_EQ(loaded[1], qrcrplOperationSucceed) << ErrorTextOf(loaded);
    core_test::TCursorDouble sized;
    sized.SetRecordSize(RecordSize);
    TQRDBaseRecordCache block(1, 10, &sized);
    TQRDLoadRecordsAnswer a;
    TQRDMemoryStream ls;
    ReadLoadRecordsAnswer(Data(loaded, ls), a, block);
    ASSERT_EQ(block.NumRecords(), 3);
    // The load starts from the beginning of the table, so the first posted record becomes the
    // current one.
    EXPECT_EQ(a.CurrentRecordID, ids[0]);
    EXPECT_EQ(block.FirstRecordID(), ids[0]);
    EXPECT_EQ(block.LastRecordID(), ids[2]);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(block.Records().Items[i], ids[static_cast<size_t>(i)]);
        EXPECT_EQ(NameOf(Bytes(block.RecordBuffer(i), block.RecordBuffer(i) + RecordSize)), names[static_cast<size_t>(i)]);
    }

    const Bytes blob = Run(Request(qrcrqReadBLOBValue, [&](TQRDMemoryStream& s) { WriteReadBLOBValueRequest(s, {cursor, 2, ids[1]}); }));
    ASSERT_EQ(blob[1], qrcrplOperationSucceed) << ErrorTextOf(blob);
    TQRDMemoryStream bs;
    EXPECT_EQ(ReadReadBLOBValueAnswer(Data(blob, bs)), Bytes(200, 'b'));
    // The cursor has fields 0 to 2, so asking for field 9 must name the field as the error.
    EXPECT_EQ(ErrorCodeOf(Run(Request(qrcrqReadBLOBValue, [&](TQRDMemoryStream& s) {
                  WriteReadBLOBValueRequest(s, {cursor, 9, ids[1]});
              }))),
              ErrNotAFieldOfCursor);

    // An update whose photo slot carries a stray handle keeps the stored photo.
    Bytes edited(block.RecordBuffer(0), block.RecordBuffer(0) + RecordSize);
    const TQRDFieldDef& photoDef = *Layout->FieldDefs()->FieldDef(2);
    // The record from the block is RecordSize long. It is widened to the layout's buffer size for
    // the edits and cut back before it is sent.
    edited.resize(static_cast<size_t>(Layout->RecordBufferSize()));
    TQRDVariant anna(bftWideVarchar);
    anna.SetAsWideString(u"Anna");
    Layout->SetFieldValue(anna, 1, false, edited.data());
    // The slot gets a handle made up here and is marked as modified, yet the request below brings
    // no photo bytes. The server must not follow the handle.
    WriteBLOBSlotHandle(edited.data(), photoDef, 12345);
    WriteBLOBSlotMarker(edited.data(), photoDef, QRDBLOBMarkerModified);
    edited.resize(static_cast<size_t>(RecordSize));
    const Bytes updated = Run(Request(qrcrqInternalPost, [&](TQRDMemoryStream& s) {
        TQRDInternalPostRequest r;
        r.CursorID = cursor;
        // Without the insert flag the record id below selects the record to change, here the first
        // one.
        r.ToInsert = false;
        r.CurrentRecordID = ids[0];
        r.IndexID = -1;
        r.CurrentRecord = edited;
        r.NoOldRecord = true;
        WriteInternalPostRequest(s, r);
    }));
    ASSERT_EQ(updated[1], qrcrplOperationSucceed) << ErrorTextOf(updated);
    const Bytes first = Run(Request(qrcrqReadBLOBValue, [&](TQRDMemoryStream& s) { WriteReadBLOBValueRequest(s, {cursor, 2, ids[0]}); }));
    ASSERT_EQ(first[1], qrcrplOperationSucceed) << ErrorTextOf(first);
    TQRDMemoryStream fs;
    // Still the 100 bytes first posted with Ann, so the update changed the name and left the photo
    // alone.
    EXPECT_EQ(ReadReadBLOBValueAnswer(Data(first, fs)), Bytes(100, 'a'));

    const Bytes located = Run(Request(qrcrqLocate, [&](TQRDMemoryStream& s) {
        TQRDLocateRequest r;
        r.CursorID = cursor;
        r.IndexID = -1;
        r.KeyFields = u"name";
        r.Values.push_back(std::make_unique<TQRDVariant>(bftWideVarchar));
        r.Values.back()->SetAsWideString(u"Cid");
        WriteLocateRequest(s, r);
    }));
    // A search that finds nothing has an answer of another kind, so the error text is read only
    // when the byte says the request failed.
    ASSERT_EQ(located[1], qrcrplYes) << (located[1] == qrcrplOperationFailed ? ErrorTextOf(located) : "");
    TQRDMemoryStream los;
    TQRDLocateAnswer found;
    ReadLocateAnswer(Data(located, los), found, RecordSize);
    EXPECT_EQ(found.CurrentRecordID, ids[2]);

    // Returns just the result byte, which is yes or no for a request that worked.
    const auto exists = [&](const TQRDRecordID& id) {
        return Run(Request(qrcrqIsRecordExists, [&](TQRDMemoryStream& s) { WriteIsRecordExistsRequest(s, {cursor, id}); }))[1];
    };
    EXPECT_EQ(exists(ids[1]), qrcrplYes);
    const Bytes deleted = Run(Request(qrcrqInternalDelete, [&](TQRDMemoryStream& s) { WriteInternalDeleteRequest(s, {cursor, ids[1], -1}); }));
    ASSERT_EQ(deleted[1], qrcrplOperationSucceed) << ErrorTextOf(deleted);
    TQRDMemoryStream ds;
    TQRDRecordChangeAnswer gone;
    ReadInternalDeleteAnswer(Data(deleted, ds), gone, RecordSize);
    EXPECT_EQ(gone.RecordCount, 2);
    // Deleting Bob moves the cursor to the following record: Cid, formerly number 3, is now number
    // 2 of 2.
    EXPECT_EQ(gone.CurrentRecordID, ids[2]);
    EXPECT_EQ(gone.RecNo, 2);
    EXPECT_EQ(NameOf(gone.Record), u"Cid");
    EXPECT_EQ(exists(ids[1]), qrcrplNo);
    // Three inserts and one update, since both go through the same command.
    EXPECT_EQ(Handler->Statistics().Executed(qrcrqInternalPost), 4);
    EXPECT_EQ(Handler->Statistics().Executed(qrcrqInternalDelete), 1);
}

// The blocks of the filter and record-number requests: a filtered block starts at the
// first record of the set and leaves its ends unset; a record number's block holds it.
TEST_F(ServerCommands, FilterAndRecordNumberBlocks) {
    Connect();
    MakeCustomers(0);
    const int32_t cursor = OpenCustomers();
    for (const char16_t* name : {u"Ann", u"Bob", u"Cid"}) {
        const Bytes record = NameRecord(name);
        ASSERT_EQ(Run(Request(qrcrqInternalPost, [&](TQRDMemoryStream& s) {
                      TQRDInternalPostRequest r;
                      r.CursorID = cursor;
                      r.ToInsert = true;
                      r.IndexID = -1;
                      r.CurrentRecord = record;
                      WriteInternalPostRequest(s, r);
                  }))[1],
                  qrcrplOperationSucceed);
    }
    core_test::TCursorDouble sized;
    sized.SetRecordSize(RecordSize);
    // Returns nothing because an assertion is used inside, which is why the block is filled
    // through a parameter. A failed assertion leaves only this lambda.
    const auto blockOf = [&](const Bytes& answer, TQRDBaseRecordCache& block) {
        ASSERT_EQ(answer[1], qrcrplOperationSucceed) << ErrorTextOf(answer);
        TQRDMemoryStream s;
        ReadRecordBlockAnswer(Data(answer, s), block);
    };
    const auto namesOf = [&](TQRDBaseRecordCache& block) {
        std::vector<std::u16string> names;
        for (int32_t i = 0; i < block.NumRecords(); ++i)
            names.push_back(NameOf(Bytes(block.RecordBuffer(i), block.RecordBuffer(i) + RecordSize)));
        return names;
    };

    TQRDBaseRecordCache filtered(1, 10, &sized);
    blockOf(Run(Request(qrcrqActivateFilters, [&](TQRDMemoryStream& s) {
                // Ann sorts before B and drops out; Bob is longer than B and starts with it, so it
                // sorts after it and stays.
                WriteActivateFiltersRequest(s, {cursor, u"name > 'B'", false, false});
            })),
            filtered);
    EXPECT_EQ(namesOf(filtered), (std::vector<std::u16string>{u"Bob", u"Cid"}));
    // The count is that of the filtered set, not the three rows of the table.
    EXPECT_EQ(filtered.RecordCount(), 2);
    EXPECT_EQ(filtered.FirstRecordID(), QRDUnsetRecordID);

    TQRDBaseRecordCache all(1, 10, &sized);
    // Sent on the cursor that was just filtered, so getting three records again shows that the
    // filter has gone.
    blockOf(Run(Request(qrcrqDeactivateFilters, [&](TQRDMemoryStream& s) { WriteDeactivateFiltersRequest(s, cursor); })),
            all);
    EXPECT_EQ(namesOf(all), (std::vector<std::u16string>{u"Ann", u"Bob", u"Cid"}));
    EXPECT_EQ(all.RecordCount(), 3);

    TQRDBaseRecordCache second(1, 10, &sized);
    // Asks for record number 2, which is Bob now that the filter is off.
    blockOf(Run(Request(qrcrqSetRecNo, [&](TQRDMemoryStream& s) { WriteSetRecNoRequest(s, {cursor, 2, -1}); })),
            second);
    ASSERT_GE(second.NumRecords(), 1);
    bool holdsTwo = false;
    // The block may hold neighbours as well, so the record is looked up by its number instead of
    // being expected at a fixed position.
    for (int32_t i = 0; i < second.NumRecords(); ++i)
        if (second.RecordNumbers().Items[i] == 2) {
            holdsTwo = true;
            EXPECT_EQ(NameOf(Bytes(second.RecordBuffer(i), second.RecordBuffer(i) + RecordSize)), u"Bob");
        }
    EXPECT_TRUE(holdsTwo);
}

// A session that ends rolls its transaction back and closes its cursors.
TEST_F(ServerCommands, AnEndedSessionRollsBackAndClosesItsCursors) {
    Connect();
    MakeCustomers(1);
    const int32_t cursor = OpenCustomers();
    // The row from MakeCustomers was posted before this point, so it is not part of the
    // transaction and must survive.
    ASSERT_EQ(Run(Request(qrcrqStartTransaction))[1], qrcrplOperationSucceed);
    const Bytes record = NameRecord(u"Dan");
    ASSERT_EQ(Run(Request(qrcrqInternalPost, [&](TQRDMemoryStream& s) {
                  TQRDInternalPostRequest r;
                  r.CursorID = cursor;
                  r.ToInsert = true;
                  r.IndexID = -1;
                  r.CurrentRecord = record;
                  WriteInternalPostRequest(s, r);
              }))[1],
              qrcrplOperationSucceed);
    // The session ends with the transaction still open and neither committed nor rolled back by a
    // request.
    Handler->SessionEnded(1);
    EXPECT_EQ(Handler->SessionCount(), 0u);
    // A second session looks at the table, so what it sees is what the first one left in the
    // database.
    Connect(2);
    const Bytes opened = Run(Request(qrcrqOpenTable, [](TQRDMemoryStream& s) { WriteOpenTableRequest(s, {u"customers", false}); }), 2);
    ASSERT_EQ(opened[1], qrcrplOperationSucceed) << ErrorTextOf(opened);
    TQRDMemoryStream os;
    TQRDCursorDescription d;
    ReadOpenTableAnswer(Data(opened, os), d);
    EXPECT_EQ(d.CursorID, 1);  // numbered per session
    const Bytes loaded = Run(Request(qrcrqLoadRecords, [&](TQRDMemoryStream& s) {
                                 WriteLoadRecordsRequest(s, {{d.CursorID, grmNext, true, false, {}, -1}, 10, false});
                             }),
                             2);
    ASSERT_EQ(loaded[1], qrcrplOperationSucceed) << ErrorTextOf(loaded);
    core_test::TCursorDouble sized;
    // RecordSize still comes from the first session's cursor; it fits here because both opened the
    // same table.
    sized.SetRecordSize(RecordSize);
    TQRDBaseRecordCache block(1, 10, &sized);
    TQRDLoadRecordsAnswer a;
    TQRDMemoryStream ls;
    ReadLoadRecordsAnswer(Data(loaded, ls), a, block);
    // One row is left. Had Dan been kept, there would be two.
    EXPECT_EQ(block.RecordCount(), 1);
}

}  // namespace
