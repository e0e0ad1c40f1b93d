// Remote tables through the components: a database component with LocalDatabase false and
// table components on it, against a server in the test process serving a copy of the
// components' fixture database (customers and orders, three rows each).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/Variant.h"
#include "platform/text/Unicode.h"
#include "qrd/client/QRDClient.h"
#include "qrd/client/QRDClientStartup.h"
#include "qrd/components/QRDBlobStream.h"
#include "qrd/components/QRDClientMessages.h"
#include "qrd/core/base/QRDBLOBValues.h"
#include "qrd/components/QRDDatabase.h"
#include "qrd/components/QRDTable.h"
#include "qrd/core/local/QRDLocalEngine.h"
#include "qrd/expressions/QRDExpressionsStartup.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/server/QRDServer.h"
#include "qrd/server/QRDServerCommands.h"
#include "tests/qrd/components/ComponentsFixture.h"
#include "tests/qrd/core/local/LocalCursorFixture.h"

namespace qrd {
namespace {

using components_test::Customers;
using platform::Variant;

// The message of the error Action raises; "" when it raises none.
[[maybe_unused]] std::string RtMessageOf(const std::function<void()>& Action) {
    try {
        Action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// The command side, keeping the user messages its clients send.
class RecordingHandler : public TQRDServerCommandHandler {
public:
    using TQRDServerCommandHandler::TQRDServerCommandHandler;
    // The lock guards Messages between the server's calls here and the test's polling through
    // Received.
    void MessageReceived(const TQRDClientInfo&, const std::vector<uint8_t>& message) override {
        std::lock_guard guard(Lock);
        Messages.push_back(message);
    }
    // Returns a copy, so the test can compare at leisure while more messages arrive.
    std::vector<std::vector<uint8_t>> Received() {
        std::lock_guard guard(Lock);
        return Messages;
    }
    std::mutex Lock;
    std::vector<std::vector<uint8_t>> Messages;
};

// Builds the whole path in one process: table component, client, server on the loopback address,
// command handler and a copy of shop.qdb. Tests act through the components and then ask the
// handler how often a request was executed, which shows that the work went through the server and
// how many requests it took.
class RemoteTable : public components_test::ComponentsFixture {
protected:
    void SetUp() override {
        // Tests change rows and structure, so each works on a fresh copy, which must be in place
        // before the database is opened.
        CopyOfFixture("shop.qdb");
        TQRDServerCommandSettings commands;
        commands.DatabaseFolder = Folder.Path();
        Handler = std::make_shared<RecordingHandler>(commands);
        TQRDServerSettings settings;
        // Port 0 lets the system pick a free port; the client is given the real one from
        // Server->Port() after Start.
        settings.Port = 0;
        settings.Params.ResendDelay = 20;
        settings.Params.RequestDelay = 10;
        settings.Params.DisconnectDelay = 50;
        settings.Params.DisconnectRetryCount = 2;
        Server = std::make_unique<TQRDServer>(settings, Handler);
        Server->Start();
        Database = std::make_unique<TQRDDatabase>(nullptr);
        Database->SetDatabaseName("remote");
        Database->SetLocalDatabase(false);
        // Read only after LocalDatabase is false. The cast checks that the parameters are the
        // client's kind, and a null ends SetUp before they are used.
        auto* params = dynamic_cast<TQRDClientConnectParamsEditor*>(Database->ConnectionParams());
        ASSERT_NE(params, nullptr);
        params->SetDatabaseName("shop");
        params->SetRemoteHost("127.0.0.1");
        params->SetRemotePort(Server->Port());
        params->NetworkSettings()->SetConnectDelay(5000);
        params->NetworkSettings()->SetCommandRetryCount(3);
        Database->Open();
    }
    // The client closes while the server can still answer it. The server goes next, then the
    // test's own share of the handler.
    void TearDown() override {
        Database.reset();
        Server.reset();
        Handler.reset();
    }

    // Returns the table unopened, which the calls that create or alter its structure need.
    std::unique_ptr<TQRDTable> NewTable(const std::u16string& Name) {
        auto table = std::make_unique<TQRDTable>(nullptr);
        table->SetDatabaseName("remote");
        table->SetTableName(Name);
        return table;
    }
    // An empty IndexName leaves the table in its key order.
    std::unique_ptr<TQRDTable> Opened(const std::u16string& Name, const std::u16string& IndexName = u"") {
        auto table = NewTable(Name);
        table->SetIndexName(IndexName);
        table->Open();
        return table;
    }
    // Counts executed requests of one kind since this test's server was made; tests that need a
    // narrower span subtract an earlier reading.
    int64_t Executed(uint8_t Request) const { return Handler->Statistics().Executed(Request); }

    // The cast is unchecked, so Table must have a photo column that is a BLOB, as customers does.
    static platform::TBlobField& Photo(TQRDTable& Table) {
        return static_cast<platform::TBlobField&>(*Table.FieldByName(u"photo"));
    }
    static std::vector<uint8_t> Bytes(const std::string& Text) { return {Text.begin(), Text.end()}; }
    // A value of Size bytes made from Seed.
    static std::vector<uint8_t> Pattern(size_t Size, uint8_t Seed) {
        std::vector<uint8_t> bytes(Size);
        // The cast wraps at 256: with Seed 7 the bytes run 7, 38, 69 and so on, and i = 9 gives
        // 286, stored as 30. Different seeds differ at every position, so mixed-up values are
        // noticed.
        for (size_t i = 0; i < Size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + Seed);
        return bytes;
    }
    static std::string Name(TQRDTable& Table) { return platform::WideToUtf8(Table.FieldByName(u"name")->AsString()); }
    static int32_t Id(TQRDTable& Table) { return Table.FieldByName(u"id")->AsInteger(); }
    // The names from the current record to the end.
    static std::vector<std::string> NamesToEnd(TQRDTable& Table) {
        // Starts wherever the table stands and leaves it at Eof, so callers use First before it
        // for a full list.
        std::vector<std::string> names;
        for (; !Table.Eof(); Table.Next()) names.push_back(Name(Table));
        return names;
    }

    // The engine, expressions and client support are declared before the server and the database,
    // so they are started earlier and ended later than both.
    local_test::LocalEngineScope Engine;
    // Filters and Locate run on the server through the expressions.
    struct ExpressionsScope {
        ExpressionsScope() { StartUpExpressions(); }
        ~ExpressionsScope() { ShutDownExpressions(); }
    } Expressions;
    TQRDClientStartupGuard Client;
    std::shared_ptr<RecordingHandler> Handler;
    std::unique_ptr<TQRDServer> Server;
    std::unique_ptr<TQRDDatabase> Database;
};

TEST_F(RemoteTable, ATableWalksForwardAndBackInKeyOrder) {
    auto table = Opened(u"customers");
    auto* cursor = dynamic_cast<TQRDClientCursor*>(table->Handle());
    ASSERT_NE(cursor, nullptr);
    // A positive id shows that the server has opened a cursor for this table.
    EXPECT_GT(cursor->CursorID(), 0);
    EXPECT_EQ(table->RecordCount(), 3);
    table->First();
    EXPECT_TRUE(table->BOF());
    std::vector<int32_t> ids;
    for (; !table->Eof(); table->Next()) ids.push_back(Id(*table));
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3}));
    table->Last();
    EXPECT_TRUE(table->Eof());
    std::vector<std::string> back;
    // Prior from the first row is what sets BOF, so Ann is still collected before the loop ends.
    for (; !table->BOF(); table->Prior()) back.push_back(Name(*table));
    EXPECT_EQ(back, (std::vector<std::string>{"Cid", "Bob", "Ann"}));
    table->Close();
    // The walks in both directions used the one server cursor, and Close really told the server to
    // release it.
    EXPECT_EQ(Executed(qrcrqOpenTable), 1);
    EXPECT_EQ(Executed(qrcrqCloseTable), 1);
}

TEST_F(RemoteTable, RecordNumbersLocateAndFindKeyFindTheRows) {
    auto table = Opened(u"customers");
    // Record numbers start at 1 in key order, so 2 is Bob.
    table->SetRecNo(2);
    EXPECT_EQ(Name(*table), "Bob");
    EXPECT_EQ(table->RecNo(), 2);
    table->SetRecNo(1);
    EXPECT_EQ(Name(*table), "Ann");
    // The cases run in order on one table and the later ones lean on the earlier. The third finds
    // id 2, so the two failing searches after it must still stand on 2. The fourth pairs values
    // that exist, but in different rows.
    const struct {
        const char16_t* Fields;
        Variant Values;
        bool Found;
        int32_t Id;
    } cases[] = {
        {u"name", Variant::FromWideString(u"Bob"), true, 2},
        {u"name", Variant::FromWideString(u"Cid"), true, 3},
        {u"id;name", Variant::FromArray({Variant::FromInt32(2), Variant::FromWideString(u"Bob")}), true, 2},
        {u"id;name", Variant::FromArray({Variant::FromInt32(3), Variant::FromWideString(u"Bob")}), false, 2},
        {u"name", Variant::FromWideString(u"Zed"), false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.Fields));
        EXPECT_EQ(table->Locate(c.Fields, c.Values, {}), c.Found);
        EXPECT_EQ(Id(*table), c.Id);  // a failed search stays where it was
    }
    // FindKey searches by the active index, so the primary key is chosen before it is given an id.
    table->SetIndexName(u"PK_CUSTOMERS");
    const Variant two[] = {Variant::FromInt32(2)};
    EXPECT_TRUE(table->FindKey(two));
    EXPECT_EQ(Name(*table), "Bob");
    const Variant nine[] = {Variant::FromInt32(9)};
    EXPECT_FALSE(table->FindKey(nine));
    EXPECT_EQ(Name(*table), "Bob");
    // The five Locate cases and the two FindKey calls went to the server once each, including the
    // searches that found nothing.
    EXPECT_EQ(Executed(qrcrqLocate), 5);
    EXPECT_EQ(Executed(qrcrqFindKey), 2);
}

// A search the server refuses (it is shutting down) raises the server's error: an answer
// the client did not get never reads as "not found".
TEST_F(RemoteTable, ASearchTheServerDoesNotAnswerRaisesInsteadOfNotFound) {
    auto table = Opened(u"customers", u"PK_CUSTOMERS");
    const Variant two[] = {Variant::FromInt32(2)};
    // Shows that the key is there and can be found, so a later failure can only come from the
    // shutdown state.
    ASSERT_TRUE(table->FindKey(two));
    // Moves away from Bob; staying on Ann below then proves that the refused search did not move
    // the table.
    table->First();
    Handler->SetShuttingDown(true);
    const struct {
        const char* Name;
        std::function<void()> Search;
    } cases[] = {
        {"FindKey", [&] { table->FindKey(two); }},
        {"Locate", [&] { table->Locate(u"name", Variant::FromWideString(u"Bob"), {}); }},
    };
    // A search that merely returned false would give an empty message here and fail the check.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string message = RtMessageOf(c.Search);
        EXPECT_NE(message.find("Error - the server is shutting down"), std::string::npos) << message;
        EXPECT_EQ(Name(*table), "Ann");
    }
    // The same cursor works again once the server accepts requests, so the refusal did not damage
    // it.
    Handler->SetShuttingDown(false);
    EXPECT_TRUE(table->FindKey(two));
    EXPECT_EQ(Name(*table), "Bob");
}

TEST_F(RemoteTable, AnIndexChangeShowsItsOrderAtOnce) {
    auto table = Opened(u"customers");
    table->Append();
    table->FieldByName(u"name")->SetAsString(u"Abe");
    table->Post();
    // The new row gets the next id, 4, while its name sorts first. It therefore comes last by key
    // and first by IX_NAME, which makes the two orders easy to tell apart.
    EXPECT_EQ(Id(*table), 4);
    table->First();
    EXPECT_EQ(NamesToEnd(*table), (std::vector<std::string>{"Ann", "Bob", "Cid", "Abe"}));
    table->SetIndexName(u"IX_NAME");
    table->First();
    EXPECT_EQ(NamesToEnd(*table), (std::vector<std::string>{"Abe", "Ann", "Bob", "Cid"}));
    table->Last();
    EXPECT_EQ(Name(*table), "Cid");
    // An empty index name goes back to the key order.
    table->SetIndexName(u"");
    table->First();
    EXPECT_EQ(NamesToEnd(*table), (std::vector<std::string>{"Ann", "Bob", "Cid", "Abe"}));
}

TEST_F(RemoteTable, FiltersAndRangesShowTheMatchingRowsAndAllAfterwards) {
    auto table = Opened(u"customers", u"IX_NAME");
    table->SetFilterText(u"name >= 'Bob'");
    table->SetFiltered(true);
    table->First();
    EXPECT_EQ(NamesToEnd(*table), (std::vector<std::string>{"Bob", "Cid"}));
    // The record count follows the filter: two of the three names are not below 'Bob'.
    EXPECT_EQ(table->RecordCount(), 2);
    table->SetFiltered(false);
    table->First();
    EXPECT_EQ(NamesToEnd(*table), (std::vector<std::string>{"Ann", "Bob", "Cid"}));
    // The bounds are compared as whole strings: "Bob" lies between "B" and "C", while "Cid" sorts
    // after "C" and falls outside.
    const Variant from[] = {Variant::FromWideString(u"B")};
    const Variant to[] = {Variant::FromWideString(u"C")};
    table->SetRange(from, to);
    table->First();
    EXPECT_EQ(NamesToEnd(*table), (std::vector<std::string>{"Bob"}));
    table->CancelRange();
    table->First();
    EXPECT_EQ(NamesToEnd(*table), (std::vector<std::string>{"Ann", "Bob", "Cid"}));
    EXPECT_EQ(table->RecordCount(), 3);
    // At least one of each, because how many requests a change of filter or range takes is not the
    // point; that the server did the work is.
    EXPECT_GE(Executed(qrcrqActivateFilters), 1);
    EXPECT_GE(Executed(qrcrqApplyRange), 1);
    EXPECT_GE(Executed(qrcrqResetRange), 1);
}

TEST_F(RemoteTable, AnEditOfTheNameKeepsTheStoredPhoto) {
    // 102,400 bytes, far longer than the fixture's text values, so a photo cut short or mixed up
    // would show.
    const std::vector<uint8_t> photo = Pattern(100 * 1024, 7);
    {
        auto table = Opened(u"customers");
        table->Append();
        table->FieldByName(u"name")->SetAsString(u"Dee");
        Photo(*table).SetAsBytes(photo);
        table->Post();
        EXPECT_EQ(Id(*table), 4);
        EXPECT_EQ(Photo(*table).AsBytes(), photo);
        // This edit sets the name only. The post must leave the stored photo alone although the
        // client sends the record again.
        table->Edit();
        table->FieldByName(u"name")->SetAsString(u"Dora");
        table->Post();
        EXPECT_EQ(Name(*table), "Dora");
        EXPECT_EQ(Photo(*table).AsBytes(), photo);
        // Another row's photo is untouched too.
        table->First();
        EXPECT_EQ(Photo(*table).AsBytes(), Bytes(Customers()[0].Photo));
    }
    // Read back by a new cursor.
    auto again = Opened(u"customers");
    again->Last();
    EXPECT_EQ(Name(*again), "Dora");
    EXPECT_EQ(Photo(*again).AsBytes(), photo);
}

TEST_F(RemoteTable, ACancelledPhotoNeverReachesALaterPost) {
    auto table = Opened(u"customers");
    table->First();
    table->Edit();
    Photo(*table).SetAsBytes(Pattern(5000, 1));
    // Cancel has to drop the 5000 bytes set on Ann's row. Left behind, they could go out with the
    // next post, which is for Bob's row.
    table->Cancel();
    table->Next();
    table->Edit();
    table->FieldByName(u"name")->SetAsString(u"Bobby");
    table->Post();
    auto* cursor = dynamic_cast<TQRDClientCursor*>(table->Handle());
    ASSERT_NE(cursor, nullptr);
    // The cache holds photo data waiting for a post, so it must be empty after a cancel and a
    // post.
    EXPECT_TRUE(cursor->BLOBCache()->empty());
    auto again = Opened(u"customers");
    again->First();
    EXPECT_EQ(Photo(*again).AsBytes(), Bytes(Customers()[0].Photo));
    again->Next();
    EXPECT_EQ(Name(*again), "Bobby");
    EXPECT_EQ(Photo(*again).AsBytes(), Bytes(Customers()[1].Photo));
}

TEST_F(RemoteTable, DeletesMoveTheCurrentRowUntilTheTableIsEmpty) {
    auto table = Opened(u"customers");
    // Orders refer to Ann and Bob: the last row (Cid) goes first.
    table->Last();
    table->Delete();
    EXPECT_EQ(table->RecordCount(), 2);
    // No row follows the deleted last one, so the one before it becomes current.
    EXPECT_EQ(Name(*table), "Bob");
    EXPECT_EQ(Executed(qrcrqInternalDelete), 1);
    // The orders must go before Ann and Bob can be deleted. Each Delete leaves another row
    // current, so these loops need no Next.
    auto orders = Opened(u"orders");
    while (orders->RecordCount() > 0) orders->Delete();
    EXPECT_EQ(orders->RecordCount(), 0);
    table->First();
    while (table->RecordCount() > 0) table->Delete();
    EXPECT_EQ(table->RecordCount(), 0);
    EXPECT_TRUE(table->Eof());
    EXPECT_TRUE(table->BOF());
    // Reopening asks the server afresh, so the zero does not come from the old cursor's state.
    table->Close();
    table->Open();
    EXPECT_EQ(table->RecordCount(), 0);
}

TEST_F(RemoteTable, ARefusedDeleteIsReportedWithTheServersMessage) {
    auto table = Opened(u"customers");
    table->First();  // Ann has orders
    const std::string message = RtMessageOf([&] { table->Delete(); });
    // rfind at position 0 tests the start of the text. It has two layers: the component says what
    // was being done, then the client says that the remote command failed, with the server's own
    // message on the next line.
    EXPECT_EQ(message.rfind("Error deleting record: Error - remote command failed. ReplyNo = 4, error message:\r\n", 0), 0u)
        << message;
    // The refused delete changed neither the count nor the current row.
    EXPECT_EQ(table->RecordCount(), 3);
    EXPECT_EQ(Name(*table), "Ann");
}

// A database component on the served file itself, through the local engine.
class RemoteAndLocal : public RemoteTable {
protected:
    // The base fixture runs first, since it makes the copy of shop.qdb that the local component
    // opens.
    void SetUp() override {
        RemoteTable::SetUp();
        Local = std::make_unique<TQRDDatabase>(nullptr);
        Local->SetDatabaseName("local");
        Local->SetDatabaseFileNameAnsi(Folder / "shop.qdb");
        Local->Open();
    }
    // The local component lets go of the file before the base ends the client and the server.
    void TearDown() override {
        Local.reset();
        RemoteTable::TearDown();
    }
    // Like NewTable, but bound to the local alias; the table is returned unopened.
    std::unique_ptr<TQRDTable> LocalTable(const std::u16string& Name) {
        auto table = std::make_unique<TQRDTable>(nullptr);
        table->SetDatabaseName("local");
        table->SetTableName(Name);
        return table;
    }
    static std::vector<std::u16string> FieldNames(TQRDTable& Table) {
        std::vector<std::u16string> names;
        for (int i = 0; i < Table.FieldDefs().Count(); ++i) names.push_back(Table.FieldDefs().Items(i)->Name());
        return names;
    }
    static std::vector<std::u16string> IndexNames(TQRDTable& Table) {
        std::vector<std::u16string> names;
        Table.GetIndexNames(names);
        return names;
    }
    std::unique_ptr<TQRDDatabase> Local;
};

TEST_F(RemoteAndLocal, TableStructureChangesAreVisibleThroughALocalConnection) {
    auto remote = NewTable(u"notes");
    remote->FieldDefs().Add(u"n", platform::ftInteger);
    remote->FieldDefs().Add(u"text", platform::ftString, 30);
    remote->CreateTable();
    EXPECT_TRUE(Local->TableExists(u"notes"));
    remote->AddIndex(u"IX_N", u"n", {});
    remote->AddIndex(u"IX_TEXT", u"text", {});
    // IX_TEXT goes before its column is renamed, which leaves IX_N as the one index for the local
    // check.
    remote->DeleteIndex(u"IX_TEXT");
    remote->RenameField(u"text", u"body");
    {
        // Local tables live in their own blocks, so each is closed before the next structure
        // change through the server.
        auto local = LocalTable(u"notes");
        local->Open();
        EXPECT_EQ(FieldNames(*local), (std::vector<std::u16string>{u"n", u"body"}));
        EXPECT_EQ(IndexNames(*local), (std::vector<std::u16string>{u"IX_N"}));
    }
    remote->RenameTable(u"memos");
    // The component must follow the rename, because the calls below open the table by the name it
    // holds.
    EXPECT_EQ(remote->TableName(), u"memos");
    EXPECT_FALSE(Local->TableExists(u"notes"));
    EXPECT_TRUE(Local->TableExists(u"memos"));
    remote->Open();
    remote->Append();
    remote->FieldByName(u"n")->SetAsInteger(5);
    remote->FieldByName(u"body")->SetAsString(u"five");
    remote->Post();
    {
        auto local = LocalTable(u"memos");
        local->Open();
        EXPECT_EQ(local->RecordCount(), 1);
    }
    // Closed so that emptying, dropping the indexes and deleting the table do not meet its own
    // open cursor.
    remote->Close();
    remote->EmptyTable();
    {
        auto local = LocalTable(u"memos");
        local->Open();
        EXPECT_EQ(local->RecordCount(), 0);
    }
    remote->DeleteAllIndexes();
    {
        auto local = LocalTable(u"memos");
        local->Open();
        EXPECT_EQ(IndexNames(*local), std::vector<std::u16string>{});
    }
    remote->DeleteTable();
    EXPECT_FALSE(Local->TableExists(u"memos"));
}

TEST_F(RemoteAndLocal, DeleteAllIndexesLeavesTheOpenCursorsIndexDefinitions) {
    auto remote = NewTable(u"orders");
    // Removing indexes from an open table needs it exclusively.
    remote->SetExclusive(true);
    remote->Open();
    TQRDCursor* cursor = remote->Handle();
    const int32_t before = cursor->IndexDefs()->Count();
    ASSERT_GT(before, 0);
    // Called on the cursor itself, past the table component. The indexes leave the file, but the
    // cursor's own list of definitions stays as it was when opened, so callers must not read that
    // list as the present state.
    cursor->DeleteAllIndexes();
    EXPECT_EQ(cursor->IndexDefs()->Count(), before);
    remote->Close();
    auto local = LocalTable(u"orders");
    local->Open();
    // Fewer indexes seen locally shows that the call did work, although the remote cursor's count
    // did not change.
    EXPECT_LT(static_cast<int32_t>(IndexNames(*local).size()), before);
}

TEST_F(RemoteAndLocal, ExportAndTableStateAreTheLocalEnginesOnes) {
    auto remote = Opened(u"customers");
    auto local = LocalTable(u"customers");
    local->Open();
    // Both calls pass the same eight switches, so the scripts must match to the last character.
    EXPECT_EQ(remote->ExportTableToSQL(true, true, true, true, true, true, false, true),
              local->ExportTableToSQL(true, true, true, true, true, true, false, true));
    // Read while neither side changes the table, so both must report the same states, operation
    // and modification date.
    const TQRDTableState remoteState = remote->GetTableState();
    const TQRDTableState localState = local->GetTableState();
    EXPECT_EQ(remoteState.TableState, localState.TableState);
    EXPECT_EQ(remoteState.TableMetaDataState, localState.TableMetaDataState);
    EXPECT_EQ(remoteState.LastTableOperation, localState.LastTableOperation);
    EXPECT_EQ(remoteState.LastModificationDate, localState.LastModificationDate);
    Database->SetTableComment(u"customers", u"people we know");
    EXPECT_EQ(Database->GetTableComment(u"customers"), u"people we know");
    EXPECT_EQ(Local->GetTableComment(u"customers"), u"people we know");
}

TEST_F(RemoteTable, OperationsARemoteTableDoesNotOfferRaiseTheirCodes) {
    const std::string notSupported = "Error - operation is not supported - Native error: ";
    const struct {
        const char* Name;
        std::function<void(TQRDTable&)> Call;
        std::string Message;
    } cases[] = {
        {"RepairTable", [](TQRDTable& t) { t.RepairTable(true); }, notSupported + "11510"},
        {"SaveTableToStream",
         [](TQRDTable& t) {
             TQRDMemoryStream stream;
             t.SaveTableToStream(stream, TCompressionAlgorithm{}, 1, 0);
         },
         "Error - cannot save a remote table. Set InMemory to true before saving table - Native error: 10926"},
        {"LoadTableFromStream",
         [](TQRDTable& t) {
             TQRDMemoryStream stream;
             t.LoadTableFromStream(stream);
         },
         "Error - cannot load a remote table. Set InMemory to true before loading table - Native error: 10925"},
    };
    // Each case gets its own unopened table, so one refusal cannot affect the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto table = NewTable(u"customers");
        EXPECT_EQ(RtMessageOf([&] { c.Call(*table); }), c.Message);
    }
    auto table = Opened(u"customers");
    TQRDCursor& cursor = *table->Handle();
    // The arguments are null or trivial on purpose: each call must raise its own code, so they
    // need no real content.
    const struct {
        int32_t Code;
        std::function<void()> Call;
    } slots[] = {
        {11585, [&] { cursor.AddForeignKey(nullptr); }},
        {11485, [&] { cursor.DeleteConstraint(u"FK", false, false); }},
        {11383, [&] { cursor.FindIndex(nullptr, nullptr, nullptr); }},
        {11303, [&] { cursor.DeleteVisibleRecords(); }},
        {11459, [&] { cursor.UpdateVisibleRecords(nullptr, {}, false); }},
        {11069, [&] { cursor.ApplyProjection(nullptr, nullptr); }},
        {11070, [&] { cursor.SetSQLFilter(nullptr); }},
        {11137, [&] { cursor.LastAutoincValue(0); }},
        {11138, [&] { cursor.SetLastAutoincValue(1, 0); }},
        {11568, [&] { table->LockTable(true); }},
        {11569, [&] { cursor.UnlockTable(true); }},
    };
    for (const auto& c : slots) {
        SCOPED_TRACE(c.Code);
        // The text is the same for all of them; the code alone tells which operation was asked
        // for.
        EXPECT_EQ(RtMessageOf(c.Call), notSupported + std::to_string(c.Code));
    }
    // These two questions are answered for a remote cursor and do not raise.
    EXPECT_FALSE(cursor.IsTemporaryTable());
    EXPECT_FALSE(cursor.IsMemoryTable());
    // The table still reads.
    table->First();
    EXPECT_EQ(Name(*table), "Ann");
}

TEST_F(RemoteTable, APostRefusedByAUniqueIndexCarriesTheEnginesCodeOnce) {
    auto table = NewTable(u"customers");
    // The index is added through the server while the table is closed. The fixture's three names
    // differ, so it can be built.
    table->AddIndex(u"UX_NAME", u"name", platform::TIndexOptions{platform::ixUnique});
    table->Open();
    table->Append();
    table->FieldByName(u"name")->SetAsString(u"Bob");
    const std::string message = RtMessageOf([&] { table->Post(); });
    const std::string prefix =
        "Error inserting record: Error - remote command failed. ReplyNo = 4, error message:\r\n";
    ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
    // Finds the first native error suffix; the search from native + 1 then proves that there is no
    // second one, as there would be if the client added its own.
    const size_t native = message.find(" - Native error: ");
    ASSERT_NE(native, std::string::npos) << message;
    EXPECT_EQ(message.find(" - Native error: ", native + 1), std::string::npos) << message;
    EXPECT_EQ(message, prefix +
                           "Error adding record, table name = customers, InMemory = 0, Temporary = 0\r\n"
                           "Constraint unique 'UX_NAME' violated. Duplicate found. - Native error: 30320");
    // The refused post leaves the new record pending; Cancel drops it, and the three stored rows
    // remain.
    table->Cancel();
    EXPECT_EQ(table->RecordCount(), 3);
}

TEST_F(RemoteTable, AnUpdateCarryingAServerHandleInItsPhotoSlotKeepsTheStoredPhoto) {
    // Works on the cursor directly, since a table component would manage the record buffers and
    // would not let the test write into a BLOB slot.
    std::unique_ptr<TQRDCursor> cursor(Database->Handle()->CreateCursor(u"customers", false));
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    uint8_t* current = cursor->AllocateRecordBuffer();
    uint8_t* edit = cursor->AllocateRecordBuffer();
    cursor->SetCurrentRecordBuffer(current);
    ASSERT_EQ(cursor->GetRecordBuffer(grmNext), grrOK);
    // The edit buffer is copied before the slot is altered, so it keeps the record as it was read
    // while current carries the planted handle.
    std::memcpy(edit, current, static_cast<size_t>(cursor->RecordSize()));
    cursor->SetEditRecordBuffer(edit);
    // A live block of this process (the server's too), with bytes of its own.
    uint8_t* block = cursor->AllocateRecordBuffer();
    std::memset(block, 0x5A, static_cast<size_t>(cursor->RecordBufferSize()));
    const uint32_t handle = TQRDBLOBValueTable::Add(block);
    const TQRDFieldDef& photo = *cursor->FieldDefs()->FieldDef(components_test::CustomerPhoto);
    // The slot now names the block's handle and is marked as modified, as though a new photo value
    // were waiting there.
    WriteBLOBSlotHandle(current, photo, handle);
    WriteBLOBSlotMarker(current, photo, QRDBLOBMarkerModified);
    cursor->InternalEdit();
    cursor->InternalPost(false);
    // Client and server share this process and so one handle table. The handle must still lead to
    // the same block, which shows that the server did not take the number in the record for one of
    // its own values.
    EXPECT_EQ(TQRDBLOBValueTable::Find(handle), block);
    for (int32_t i = 0; i < cursor->RecordBufferSize(); ++i) ASSERT_EQ(block[i], 0x5A) << i;
    EXPECT_TRUE(TQRDBLOBValueTable::Remove(handle));
    // The cursor must let go of both buffers before they are freed, or it would be left pointing
    // at released memory.
    cursor->SetEditRecordBuffer(nullptr);
    cursor->SetCurrentRecordBuffer(nullptr);
    cursor->FreeRecordBuffer(current);
    cursor->FreeRecordBuffer(edit);
    cursor->CloseTable();
    auto table = Opened(u"customers");
    table->First();
    EXPECT_EQ(Photo(*table).AsBytes(), Bytes(Customers()[0].Photo));
}

TEST_F(RemoteTable, AUserStreamOutlivingItsClosedFieldIsReleasedOnce) {
    auto table = Opened(u"customers");
    table->First();
    auto* cursor = dynamic_cast<TQRDClientCursor*>(table->Handle());
    ASSERT_NE(cursor, nullptr);
    table->Edit();
    {
        // The cursor closes the field under a live user stream; the stream's own end later
        // finds the field closed.
        std::unique_ptr<platform::TStream> stream = table->CreateBlobStream(table->FieldByName(u"photo"), platform::bmWrite);
        stream->WriteBuffer("xyz", 3);
        cursor->InternalCloseBLOB(components_test::CustomerPhoto);
        // Closing the field takes the stream off the cursor's list, while its bytes move to the
        // cache to wait for the post.
        EXPECT_TRUE(cursor->BLOBStreams()->empty());
        EXPECT_EQ(cursor->BLOBCache()->size(), 1u);
    }
    {
        // A post closes the streams still open for writing the same way.
        std::unique_ptr<platform::TStream> stream = table->CreateBlobStream(table->FieldByName(u"photo"), platform::bmWrite);
        stream->WriteBuffer("uvw", 3);
        // The post comes while the stream is alive and must still include its bytes; the stream
        // ends only afterwards, with its field already closed.
        table->Post();
    }
    EXPECT_TRUE(cursor->BLOBCache()->empty());
    EXPECT_EQ(Photo(*table).AsBytes(), Bytes("uvw"));
    table->Close();
    auto again = Opened(u"customers");
    again->First();
    EXPECT_EQ(Photo(*again).AsBytes(), Bytes("uvw"));
}

TEST_F(RemoteAndLocal, RefreshShowsAnotherSessionsChanges) {
    auto remote = Opened(u"customers");
    EXPECT_EQ(remote->RecordCount(), 3);
    {
        auto local = LocalTable(u"customers");
        local->Open();
        local->Append();
        local->FieldByName(u"name")->SetAsString(u"Eve");
        local->Post();
    }
    remote->Refresh();
    // The count rises from 3 to 4 on the same open cursor, without reopening the table.
    EXPECT_EQ(remote->RecordCount(), 4);
    // Eve has the newest id, so she is last in key order.
    remote->Last();
    EXPECT_EQ(Name(*remote), "Eve");
}

// A table component that read a record before another cursor changed it edits the
// record as stored now: its post keeps the other change, through the server as locally.
TEST_F(RemoteAndLocal, AnEditAfterAnotherCursorsChangeKeepsThatChange) {
    // Opens orders by primary key on either side and stands on the first row, so the editor and
    // the writer begin with the same record.
    const auto open = [&](const std::string& Alias) {
        auto table = Alias == "local" ? LocalTable(u"orders") : NewTable(u"orders");
        table->SetIndexName(u"PK_ORDERS");
        table->Open();
        table->First();
        return table;
    };
    int round = 0;
    for (const std::string editor : {"local", "remote"}) {
        for (const std::string writer : {"local", "remote"}) {
            SCOPED_TRACE(editor + " table after a change through a " + writer + " table");
            ++round;
            auto edited = open(editor);
            const int32_t id = edited->FieldByName(u"id")->AsInteger();
            // Read anew in each round, because a round leaves the stored amount 100 higher: with a
            // start of 10, the rounds would end at 110, 210, 310 and 410.
            const double amount = edited->FieldByName(u"amount")->AsFloat();
            const int32_t cust = edited->FieldByName(u"cust")->AsInteger();
            {
                // The other table changes the record after edited has read it, and is closed again
                // before edited goes on.
                auto other = open(writer);
                ASSERT_EQ(other->FieldByName(u"id")->AsInteger(), id);
                other->Edit();
                other->FieldByName(u"amount")->SetAsFloat(amount + 100);
                other->Post();
            }
            edited->Edit();
            // Edit must fetch the stored record again; the old amount here would mean that it went
            // on with its earlier copy.
            EXPECT_DOUBLE_EQ(edited->FieldByName(u"amount")->AsFloat(), amount + 100);
            // Writes the value already there. The post thus sends a record without meaning to
            // change amount, and a stale copy would put the old amount back.
            edited->FieldByName(u"cust")->SetAsInteger(cust);
            edited->Post();
            edited->Close();
            auto check = open("local");
            EXPECT_EQ(check->FieldByName(u"id")->AsInteger(), id);
            EXPECT_DOUBLE_EQ(check->FieldByName(u"amount")->AsFloat(), amount + 100);
        }
    }
    EXPECT_EQ(round, 4);
}

TEST_F(RemoteAndLocal, ASequentialScanDoublesItsBlocks) {
    // Blocks of MinCacheSize (1,429 bytes) would take over a hundred loads; doubling ones
    // take about log2(Rows / 23).
    constexpr int32_t Rows = 3000;
    {
        auto local = LocalTable(u"scan");
        local->FieldDefs().Add(u"k", platform::ftInteger);
        local->FieldDefs().Add(u"text", platform::ftString, 40);
        local->CreateTable();
        local->Open();
        // One transaction around the 3000 appends spares a separate commit for each.
        Local->StartTransaction();
        for (int32_t i = 0; i < Rows; ++i) {
            local->Append();
            local->FieldByName(u"k")->SetAsInteger(i);
            local->FieldByName(u"text")->SetAsString(u"some forty characters of text, or nearly");
            local->Post();
        }
        Local->Commit();
    }
    auto remote = Opened(u"scan");
    // Taken after the table is open, so just the loads of the scan itself are counted.
    const int64_t before = Executed(qrcrqLoadRecords);
    int32_t seen = 0;
    for (remote->First(); !remote->Eof(); remote->Next()) {
        // The keys were written as 0, 1, 2 and so on, so each must equal the number of rows seen
        // so far. A row lost or repeated where two blocks meet stops the test at once.
        ASSERT_EQ(remote->FieldByName(u"k")->AsInteger(), seen);
        ++seen;
    }
    EXPECT_EQ(seen, Rows);
    // With a first block of 23 rows, seven doubling blocks hold 23 * 127 = 2921 rows, too few for
    // 3000, and eight hold 5865. The limit of 9 allows one more load.
    EXPECT_LE(Executed(qrcrqLoadRecords) - before, 9);
}

TEST_F(RemoteTable, EveryFormOfAComponentsMessageReachesTheServersHook) {
    // The length is given because the text holds a zero byte, at which a plain C string would end.
    // The literal is split because the b of bytes is a hex digit and would otherwise be read as
    // part of \xFF.
    const std::string binary("\x01\x00\xFF" "bytes", 8);
    platform::TMemoryStream source;
    source.WriteBuffer("streamed", 8);
    source.SetPosition(0);
    std::vector<std::vector<uint8_t>> expected;
    // Builds a message with the client's own builder and keeps its bytes, so what arrives is
    // compared with the full encoded form.
    const auto built = [&](const std::function<void(platform::TStream&)>& Build) {
        platform::TMemoryStream message;
        Build(message);
        expected.emplace_back(message.Memory(), message.Memory() + message.Size());
    };
    built([](platform::TStream& m) { BuildClientMessage(m, std::string("ansi text")); });
    built([](platform::TStream& m) { BuildClientMessage(m, std::u16string(u"wide text \u00e9")); });
    built([&](platform::TStream& m) { BuildClientMessage(m, binary.data(), static_cast<int32_t>(binary.size())); });
    built([&](platform::TStream& m) {
        BuildClientMessage(m, source);
        // Building reads the stream, so it is set back to its start for the SendMessage call
        // below.
        source.SetPosition(0);
    });
    Database->SendMessage(std::string("ansi text"));
    Database->SendMessage(std::u16string(u"wide text \u00e9"));
    Database->SendMessage(binary.data(), static_cast<int32_t>(binary.size()));
    Database->SendMessage(&source);
    // SendMessage can return before the server's hook has run, so the test polls. It waits 10
    // seconds at most and stops as soon as four messages are in.
    for (int i = 0; i < 2000 && Handler->Received().size() < expected.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Compares content and order, and a fifth message would fail as well.
    EXPECT_EQ(Handler->Received(), expected);
}

TEST_F(RemoteTable, AWrittenPhotoReadsBackBeforeThePost) {
    auto table = Opened(u"customers");
    table->Append();
    table->FieldByName(u"name")->SetAsString(u"Fay");
    Photo(*table).SetAsBytes(Pattern(10, 1));
    EXPECT_FALSE(Photo(*table).IsNull());
    // Not posted yet, so the value must come from what the client holds for the new record.
    EXPECT_EQ(Photo(*table).AsBytes(), Pattern(10, 1));
    table->Post();
    EXPECT_EQ(Photo(*table).AsBytes(), Pattern(10, 1));
    table->Edit();
    Photo(*table).SetAsBytes(Pattern(12, 2));
    EXPECT_EQ(Photo(*table).AsBytes(), Pattern(12, 2));
    table->Cancel();
    // After the cancel the field must give the posted 10 bytes again, not the 12 bytes written
    // since.
    EXPECT_EQ(Photo(*table).AsBytes(), Pattern(10, 1));
    table->Edit();
    Photo(*table).SetAsBytes(Pattern(12, 2));
    table->Post();
    EXPECT_EQ(Photo(*table).AsBytes(), Pattern(12, 2));
    // One post for the new row and one for the last edit; the cancelled edit sent none.
    EXPECT_EQ(Executed(qrcrqInternalPost), 2);
}

}  // namespace
}  // namespace qrd
