#include "qrd/components/QRDDatabase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "qrd/core/base/QRDBase.h"
#include "qrd/crypto/streams/QRDWideStringList.h"
#include "qrd/storage/pages/QRDDatabaseFile.h"
#include "tests/platform/os/PeerProcess.h"
#include "tests/qrd/components/ComponentsFixture.h"
#include "tests/qrd/components/ComponentsTestSupport.h"

namespace qrd {
namespace {

using components_test::DiskDatabase;
using components_test::ErrorOf;

// A file that cannot be opened reads as an empty string, because both iterators are then at the
// end. A caller that must tell a missing file from an empty one has to ask for its existence
// first.
std::string Contents(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each test works on its own copy of the fixture's database.
class QRDDatabaseTest : public components_test::ComponentsFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(Folder.Valid());
        Path = CopyOfFixture("two.qrd");
    }

    std::string Path;
};

// ---- Creation stopped at any write -------------------------------------------------------

// A creation stopped at any of its writes (a kill) leaves at the database's name no file,
// or a file that opens: the one made, once whole, or the one it was to replace (here the
// fixture's copy, with its tables). The file at the name is kept as it is before each
// write, then each kept file is opened.
TEST_F(QRDDatabaseTest, ACreationStoppedAtAnyWriteLeavesNoFileOrOneThatOpens) {
    // Goes through a whole open with a component of its own, so a damaged file raises here. The
    // component is closed again before the return, which leaves the file free to be replaced or
    // overwritten by the next step.
    const auto tablesOf = [](const std::string& File) {
        auto database = DiskDatabase("tables", File);
        database->Open();
        std::vector<std::u16string> tables;
        database->GetTablesList(&tables);
        database->Close();
        return tables;
    };
    // Taken before the loop, because its second turn replaces the file at Path with a database
    // that has no tables.
    const std::vector<std::u16string> fixtureTables = tablesOf(Path);
    for (const bool over : {false, true}) {
        SCOPED_TRACE(over ? "over a database with tables" : "a new file");
        const std::string path = over ? Path : Folder / "new.qrd";
        const std::string before = over ? Contents(path) : std::string();
        // One entry for each write. An entry without a value means that no file was at the name,
        // which an empty string could not tell apart from a file of zero bytes.
        std::vector<std::optional<std::string>> seen;
        TQRDDatabaseFile::SetWriteLog([&](int64_t, int64_t) {
            seen.push_back(std::filesystem::exists(path) ? std::optional<std::string>(Contents(path)) : std::nullopt);
        });
        // The component is a temporary and is gone after this statement, so nothing of it still
        // holds the file when the results are read.
        DiskDatabase("made", path)->CreateDatabase();
        // The log holds seen and path by reference and both end with this turn of the loop, so it
        // must be taken off before then. Otherwise a later write would call into dead locals.
        TQRDDatabaseFile::SetWriteLog(nullptr);
        // Without a minimum number of writes the loop below could run zero times and the test
        // would pass having checked nothing.
        ASSERT_GT(seen.size(), 3u);
        const std::string kept = Folder / "kept.qrd";
        for (size_t k = 0; k < seen.size(); ++k) {
            SCOPED_TRACE("before write " + std::to_string(k + 1));
            // The file at the name may not change while writes are still to come. With over false
            // each entry is without a value, and with over true each one holds the old bytes, even
            // the entry taken just before the last write. The new database can therefore appear at
            // the name no earlier than that.
            EXPECT_EQ(seen[k].has_value(), over);
            if (!seen[k]) continue;
            // Compared inside EXPECT_TRUE so that a failure does not print two whole database
            // files.
            EXPECT_TRUE(*seen[k] == before);
            // The same name serves for each entry, so the file is truncated first; a longer
            // earlier copy would otherwise leave its tail behind.
            std::ofstream(kept, std::ios::binary | std::ios::trunc) << *seen[k];
            std::vector<std::u16string> tables;
            EXPECT_NO_THROW(tables = tablesOf(kept));
            EXPECT_EQ(tables, fixtureTables);
        }
        // An empty table list proves that the new database took the place of the fixture's copy in
        // the second turn, as that copy had tables.
        EXPECT_TRUE(tablesOf(path).empty());
        EXPECT_FALSE(std::filesystem::exists(path + TQRDDatabaseFile::CreatingSuffix));
    }
}

// ---- Open, close and sharing ---------------------------------------------------------

TEST_F(QRDDatabaseTest, OpensCountAndTheSessionReleasesThem) {
    auto database = DiskDatabase("counted", Path);
    // With the connection not kept, the count alone decides. Two opens connect once and count 2,
    // the first release gives 1 and stays connected, and the second gives 0 and disconnects.
    database->SetKeepConnection(false);
    int connects = 0;
    database->AfterConnect = [&](platform::TComponent*) { ++connects; };
    database->Open();
    database->Open();
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(database->RefCount(), 2);
    TQRDSession* session = database->Session();
    session->CloseDatabase(database.get());
    EXPECT_TRUE(database->Connected());
    session->CloseDatabase(database.get());
    EXPECT_FALSE(database->Connected());
    session->CloseDatabase(database.get());  // below 1 stays 0
    EXPECT_EQ(database->RefCount(), 0);

    // Here KeepConnection is left as it came. The release brings the count from 1 to 0 as before,
    // but the component stays connected until something else closes it.
    auto kept = DiskDatabase("kept", Path);
    kept->Open();
    kept->Session()->CloseDatabase(kept.get());
    EXPECT_EQ(kept->RefCount(), 0);
    EXPECT_TRUE(kept->Connected());
}

TEST_F(QRDDatabaseTest, SharedHandles) {
    auto first = DiskDatabase("shared", Path);
    // Made without the shared name, which it takes only after the first component is open. That
    // order shows that sharing lifts the refusal tested in the next test.
    auto second = DiskDatabase("", Path);
    first->SetHandleShared(true);
    second->SetHandleShared(true);
    first->Open();
    second->SetDatabaseName("shared");
    second->Open();
    EXPECT_EQ(second->Handle(), first->Handle());
    // Only the borrower reports an acquired handle. This is what makes the two closes differ:
    // closing the borrower lets go of the handle, while closing the owner ends it for both.
    EXPECT_TRUE(second->AcquiredHandle());
    EXPECT_FALSE(first->AcquiredHandle());
    second->Close();
    EXPECT_TRUE(first->Connected());
    EXPECT_TRUE(first->Handle()->Connected());

    // Closing the owner closes the component that borrowed its handle.
    second->Open();
    first->Close();
    EXPECT_FALSE(second->Connected());
}

TEST_F(QRDDatabaseTest, TheNameOfAnOpenComponentIsRefused) {
    auto open = DiskDatabase("taken", Path);
    open->Open();
    auto other = DiskDatabase("free", Path);
    auto [code, text] = ErrorOf([&] { other->SetDatabaseName("taken"); });
    EXPECT_EQ(code, 0);
    // The fixed part of the message, with the state of the component that stands in the way: it is
    // named taken and was opened once, so RefCount is 1. The two values after it differ from run
    // to run and are only matched by their form, eight hex digits each.
    const std::string start =
        "Cannot perform this operation on an open database 3\r\nTemporary = False\r\nRefCount = 1\r\nName = taken\r\n";
    EXPECT_EQ(text.substr(0, start.size()), start);
    EXPECT_TRUE(std::regex_search(text, std::regex("\r\nDatabase = [0-9A-F]{8}\r\nSelf = [0-9A-F]{8}$"))) << text;
    // The refusal comes before the name is stored, so the component keeps its old one.
    EXPECT_EQ(other->DatabaseName(), "free");

    // A closed component of that name does not stand in the way.
    open->Close();
    other->SetDatabaseName("taken");
    EXPECT_EQ(other->DatabaseName(), "taken");
}

TEST_F(QRDDatabaseTest, NamesAndOpenFailures) {
    auto unnamed = std::make_unique<TQRDDatabase>(nullptr);
    // A component that was given no name has a generated one and can be opened with it. The
    // pattern allows a minus sign before the first number.
    EXPECT_TRUE(std::regex_match(unnamed->DatabaseName(), std::regex("^QuorandelDB_-?[0-9]+_[0-9]+$")))
        << unnamed->DatabaseName();
    unnamed->SetDatabaseFileNameAnsi(Path);
    unnamed->Open();
    EXPECT_TRUE(unnamed->Connected());

    auto empty = DiskDatabase("", Path);
    EXPECT_EQ(ErrorOf([&] { empty->Open(); }), std::make_pair(0, std::string("Database name missing")));

    // The handle was made and its connect failed: that error as it came.
    auto missing = DiskDatabase("missing", Folder / "missing.qrd");
    bool connected = false;
    missing->AfterConnect = [&](platform::TComponent*) { connected = true; };
    auto [code, text] = ErrorOf([&] { missing->Open(); });
    // ErrorOf gives -1 when nothing was raised, so this only asks that some error came. Its exact
    // code is left open, and the next check makes sure that it was not wrapped in the general open
    // error.
    EXPECT_NE(code, -1);
    EXPECT_EQ(text.find("Database open error"), std::string::npos) << text;
    EXPECT_FALSE(missing->Connected());
    EXPECT_FALSE(connected);
    EXPECT_EQ(missing->RefCount(), 0);

    // No client factory is installed here, so no handle can be made. Unlike the failed connect
    // above, this error is wrapped: the general text comes first and the reason follows on a
    // second line.
    auto client = DiskDatabase("client", Path);
    client->SetLocalDatabase(false);
    EXPECT_EQ(ErrorOf([&] { client->Open(); }),
              std::make_pair(0, std::string("Database open error\r\nError - operation is not supported")));
    EXPECT_FALSE(client->Connected());
}

TEST_F(QRDDatabaseTest, SessionNamesMoveTheComponent) {
    auto database = DiskDatabase("moving", Path);
    TQRDSession* defaultSession = QRDMain::DefaultSession();
    const int32_t defaultCount = defaultSession->DatabaseCount();
    auto other = std::make_unique<TQRDSession>(nullptr);
    // The session is called Other and is asked for as other, so the lookup ignores case. The
    // component then leaves the default session's list, and the two counts change by one each.
    other->SetSessionName("Other");
    database->SetSessionName("other");
    EXPECT_EQ(database->Session(), other.get());
    EXPECT_EQ(other->DatabaseCount(), 1);
    EXPECT_EQ(defaultSession->DatabaseCount(), defaultCount - 1);
    database->Open();
    EXPECT_TRUE(other->Active());
    EXPECT_EQ(database->Handle()->SessionComponentManager(), other->Token());
    database->Close();

    // A name no session has is kept, and the open asks for that session.
    database->SetSessionName("nosuch");
    // An unknown name is not refused when it is set. The component stays with the session it had,
    // and the error comes only when the open looks the name up.
    EXPECT_EQ(database->Session(), other.get());
    EXPECT_EQ(ErrorOf([&] { database->Open(); }),
              std::make_pair(20002, std::string("Invalid session name 'nosuch' - Native error: 20002")));

    // A session going away leaves its other components without a session.
    database->SetSessionName("Other");
    database->Open();
    // The session is destroyed while the component is still open on it. It has to close the
    // component and clear its pointer, or the next use would reach a dead session.
    other.reset();
    EXPECT_EQ(database->Session(), nullptr);
    EXPECT_FALSE(database->Connected());
}

// A dataset component as its database sees it.
class BoundDataSetDouble : public platform::TComponent, public TQRDBoundDataSet {
public:
    BoundDataSetDouble(platform::TComponent* Owner, TQRDDatabase* Database, bool Unbinds)
        : platform::TComponent(Owner), FDatabase(Database), FUnbinds(Unbinds) {
        // Joins the database's list at once. A null database is allowed and leaves the double
        // reachable only through its owner, as the test of automatic session names needs.
        if (FDatabase != nullptr) FDatabase->AddDataSet(this);
    }
    void Disconnect() override {
        ++Disconnects;
        // With FUnbinds set, the double takes itself off the list while the database may be
        // walking that list. The database must cope with its list shrinking during the call.
        // Unbinding needs a database that is not null.
        if (FUnbinds) FDatabase->RemoveDataset(this);
    }
    void SetCaseInsensitive(bool Value) override { CaseInsensitive = Value; }
    void TakeAutoSessionName(const std::string& Name, bool ThroughSetter) override {
        // The flag is recorded with the name, so that a test can tell a name given through the
        // setter from one stored directly.
        Names.push_back(Name + (ThroughSetter ? " setter" : " direct"));
    }

    int Disconnects = 0;
    bool CaseInsensitive = false;
    std::vector<std::string> Names;

private:
    // Not owned. A database must outlive a double that unbinds from it.
    TQRDDatabase* FDatabase;
    bool FUnbinds;
};

TEST_F(QRDDatabaseTest, AClientFactoryMakesTheHandle) {
    int made = 0;
    TQRDDatabase* owner = nullptr;
    // The factory is one for the process. It counts its calls and notes which component asked, and
    // the test makes no attempt to delete the handle that it returns.
    SetClientSessionFactory([&](TQRDDatabase* Owner) -> TQRDBaseSession* {
        ++made;
        owner = Owner;
        auto* handle = new TQRDLocalSession();  // a stand-in that connects to a local file
        handle->SetDatabaseFileName(Path);
        return handle;
    });
    auto client = DiskDatabase("client", Path);
    client->SetLocalDatabase(false);
    // The name for the remote side differs from the component's own name, client, so the check of
    // the handle's name below shows which of the two is passed on.
    client->ConnectionParams()->SetDatabaseName("remote");
    client->Open();
    // Taken off right after the open, since the lambda refers to locals of this test. Later tests
    // also rely on having no factory.
    SetClientSessionFactory(nullptr);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(owner, client.get());
    EXPECT_EQ(client->Handle()->DatabaseName(), "remote");
    EXPECT_EQ(client->Handle()->ConnectParams().ServerID, -1);
    EXPECT_EQ(client->Handle()->SessionComponentManager(), client->Session()->Handle());

    // Received messages reach the handler of their kind.
    std::string text;
    client->OnReceiveTextMessage = [&](const std::string& Text) { text = Text; };
    const uint8_t message[] = {0x00, 0x02, 0x00, 0x00, 0x00, 'h', 'i'};
    // The callee takes ownership of its buffer, so the bytes are copied from the local array to
    // the heap first. The first five bytes do not reach the handler; only the two letters after
    // them do.
    auto buffer = std::make_unique<uint8_t[]>(sizeof(message));
    std::memcpy(buffer.get(), message, sizeof(message));
    client->DoReceiveMessage(std::move(buffer), sizeof(message));
    EXPECT_EQ(text, "hi");

    // A lost connection closes the bound datasets between its two events.
    std::vector<std::string> events;
    client->BeforeConnectionLost = [&](platform::TComponent*) { events.push_back("before lost"); };
    client->AfterConnectionLost = [&](platform::TComponent*) { events.push_back("after lost"); };
    client->BeforeServerShutdown = [&](platform::TComponent*) { events.push_back("before shutdown"); };
    // It unbinds on Disconnect, so a count of 0 afterwards agrees with a single call to it.
    BoundDataSetDouble dataSet(nullptr, client.get(), true);
    // False reports a lost connection and true a server shutdown. As the first report wins, the
    // shutdown event must stay silent.
    client->DoDisconnectRemoteDatasets(false);
    client->DoDisconnectRemoteDatasets(true);  // the first report is kept
    // Only recorded: without an event dispatcher the next operation runs it, once.
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(dataSet.Disconnects, 0);
    // The first call runs the recorded report: the event before, the disconnect of the dataset,
    // the event after. The second call finds nothing left to run, so there are still two events
    // and one disconnect.
    client->CheckActive();
    client->CheckActive();
    EXPECT_EQ(events, (std::vector<std::string>{"before lost", "after lost"}));
    EXPECT_EQ(dataSet.Disconnects, 1);
    EXPECT_EQ(client->DataSetCount(), 0);

    // A local database has no remote datasets.
    auto local = DiskDatabase("local", Path);
    local->Open();
    // The handler is borrowed from the client so that a shutdown event of the local database would
    // show up as a third entry in events.
    local->BeforeServerShutdown = client->BeforeServerShutdown;
    local->DoDisconnectRemoteDatasets(true);
    local->CheckActive();
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(QRDDatabaseTest, SetHandleTakesOnlyAHandleOfItsSession) {
    auto owner = DiskDatabase("owner", Path);
    owner->Open();
    auto taker = DiskDatabase("taker", Path);
    taker->SetHandle(owner->Handle());
    EXPECT_TRUE(taker->AcquiredHandle());
    EXPECT_EQ(taker->Handle(), owner->Handle());
    // Handing in null lets go of the borrowed handle without disconnecting it, so the owner is
    // still connected.
    taker->SetHandle(nullptr);
    EXPECT_FALSE(taker->Connected());
    EXPECT_TRUE(owner->Connected());

    TQRDLocalSession stranger;
    // A handle belongs to a session by the token it carries. This token is not the one of the
    // taker's session, so the handle is refused and the taker stays closed.
    TQRDSessionComponentManager otherToken;
    stranger.SetSessionComponentManager(&otherToken);
    EXPECT_EQ(ErrorOf([&] { taker->SetHandle(&stranger); }),
              std::make_pair(0, std::string("Database handle owned by a different session")));
    EXPECT_FALSE(taker->Connected());
}

TEST_F(QRDDatabaseTest, QuestionsConnectForTheirDurationOnly) {
    auto database = DiskDatabase("questions", Path);
    bool connected = false;
    // The flag is set as soon as a connect begins. It must still be false after the first
    // question, which is therefore answered without touching the file. The next question needs the
    // file, so it connects and disconnects again by itself.
    database->BeforeConnect = [&](platform::TComponent*) { connected = true; };
    EXPECT_FALSE(database->TableExists(u""));
    EXPECT_FALSE(connected);
    EXPECT_TRUE(database->TableExists(u"orders"));
    EXPECT_FALSE(database->TableExists(u"nosuch"));
    EXPECT_FALSE(database->Connected());

    std::vector<std::u16string> names;
    database->GetTablesList(&names);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"customers", u"orders"}));
    EXPECT_FALSE(database->Connected());
    EXPECT_EQ(database->GetTablesInfo(true).size(), 2u);
    EXPECT_FALSE(database->Connected());

    // An open database stays open, with its count.
    database->Open();
    EXPECT_TRUE(database->TableExists(u"customers"));
    // A question asked while the database is open uses the open handle and leaves the count at 1,
    // so it cannot close the database under its user.
    EXPECT_EQ(database->RefCount(), 1);

    // The casts choose the overload, as a bare nullptr would fit both. Each overload raises its
    // own code, which tells where the null came in.
    EXPECT_EQ(ErrorOf([&] { database->GetTablesList(static_cast<TQRDWideStringList*>(nullptr)); }),
              std::make_pair(10877, std::string("Nil pointer occured - Native error: 10877")));
    EXPECT_EQ(ErrorOf([&] { database->GetTablesList(static_cast<std::vector<std::u16string>*>(nullptr)); }),
              std::make_pair(11952, std::string("Nil pointer occured - Native error: 11952")));

    auto missing = DiskDatabase("missing", Folder / "missing.qrd");
    // A file that is missing makes this question answer false, where an open of the same component
    // would raise.
    EXPECT_FALSE(missing->TableExists(u"orders"));
    EXPECT_FALSE(missing->Connected());
}

TEST_F(QRDDatabaseTest, PropertiesOfTheHandle) {
    auto database = DiskDatabase("props", Path);
    // Without a handle the figures have fixed answers and do not connect to find better ones.
    // Starting a transaction has no such answer and raises.
    EXPECT_EQ(database->FormatVersion(), 6.0);
    EXPECT_EQ(database->TotalPageCount(), 0);
    EXPECT_EQ(database->Density(), 0.0);
    EXPECT_EQ(ErrorOf([&] { database->StartTransaction(); }), std::make_pair(0, std::string("Database is not opened")));
    database->RemoveAllLocks();  // silent without a handle
    // Set while closed, the flag is passed to the handle by the open. It belongs to the component,
    // so it is still there after the close.
    database->SetReadOnly(true);
    database->Open();
    EXPECT_TRUE(database->Handle()->ReadOnly());
    EXPECT_TRUE(database->IsStoredFunctionManagerExists());
    EXPECT_GT(database->TotalPageCount(), 0);
    EXPECT_EQ(database->UsedPageCount(), database->TotalPageCount() - database->FreePageCount());
    database->Close();
    EXPECT_TRUE(database->ReadOnly());

    auto writable = DiskDatabase("writable", Path);
    writable->Open();
    writable->StartTransaction();
    EXPECT_TRUE(writable->InTransaction());
    writable->Rollback();
    EXPECT_FALSE(writable->InTransaction());
    // The session cannot be changed under an open database, as the handle is tied to it. The
    // number at the end of the text differs from that of the refused name and the refused file
    // operations.
    EXPECT_EQ(ErrorOf([&] { writable->SetSessionName("Default"); }),
              std::make_pair(0, std::string("Cannot perform this operation on an open database 4")));
}

TEST_F(QRDDatabaseTest, BoundDataSetsHearOfCaseAndClose) {
    auto database = DiskDatabase("bound", Path);
    database->Open();
    // One double leaves the list during its Disconnect and the other does not. The close must call
    // each exactly once, neither skipping the second when the first goes nor keeping the one that
    // stayed.
    BoundDataSetDouble leaving(nullptr, database.get(), true);
    BoundDataSetDouble staying(nullptr, database.get(), false);
    EXPECT_EQ(database->DataSetCount(), 2);
    database->SetCaseInsensitive(true);
    EXPECT_TRUE(leaving.CaseInsensitive);
    EXPECT_TRUE(staying.CaseInsensitive);
    EXPECT_TRUE(database->Handle()->CaseInsensitive());
    database->Close();
    EXPECT_EQ(leaving.Disconnects, 1);
    EXPECT_EQ(staying.Disconnects, 1);
    EXPECT_EQ(database->DataSetCount(), 0);
}

TEST_F(QRDDatabaseTest, AutoSessionNamesReachTheOwnersComponents) {
    platform::TComponent owner(nullptr);
    // No database is given, so the name can reach this double only through the components of the
    // common owner.
    auto* dataSet = new BoundDataSetDouble(&owner, nullptr, false);
    auto* database = new TQRDDatabase(&owner);
    auto* session = new TQRDSession(&owner);
    // The component's name is set before automatic naming is switched on, since the session name
    // is built from it: Form becomes Form_1. The dataset and the database already exist by then,
    // so the new name has to be pushed to them.
    session->SetName(u"Form");
    session->SetAutoSessionName(true);
    EXPECT_EQ(session->SessionName(), "Form_1");
    EXPECT_EQ(database->SessionName(), "Form_1");
    EXPECT_EQ(dataSet->Names, std::vector<std::string>{"Form_1 setter"});
}

TEST_F(QRDDatabaseTest, ALocalDatabaseSendsNoMessages) {
    auto database = DiskDatabase("messages", Path);
    // Being closed is checked before the kind of database, so the same call gives another error
    // here than after the open.
    EXPECT_EQ(ErrorOf([&] { database->SendMessage(std::string("ab")); }),
              std::make_pair(0, std::string("Database is not opened")));
    database->Open();
    // One call for each overload. The null stream is refused like the others because the database
    // is local, whatever the argument holds.
    const std::vector<std::function<void()>> sends = {
        [&] { database->SendMessage(std::string("ab")); }, [&] { database->SendMessage(std::u16string(u"ab")); },
        [&] { database->SendMessage("ab", 2); }, [&] { database->SendMessage(static_cast<platform::TStream*>(nullptr)); }};
    for (const auto& send : sends)
        EXPECT_EQ(ErrorOf(send), std::make_pair(0, std::string("Error - operation is not supported")));
    // A received message (on a network thread) is dropped without raising.
    bool received = false;
    database->OnReceiveTextMessage = [&](const std::string&) { received = true; };
    const uint8_t message[] = {0x00, 0x01, 0x00, 0x00, 0x00, 'a'};
    auto buffer = std::make_unique<uint8_t[]>(sizeof(message));
    std::memcpy(buffer.get(), message, sizeof(message));
    EXPECT_EQ(ErrorOf([&] { database->DoReceiveMessage(std::move(buffer), sizeof(message)); }),
              std::make_pair(-1, std::string()));
    EXPECT_FALSE(received);
}

TEST_F(QRDDatabaseTest, RecordEventRelaysClearAbortFirst) {
    auto database = DiskDatabase("events", Path);
    TQRDArrayOfTQRDVariant values;
    // Starts as true so that a relay which leaves the flag alone is found out. With no handler
    // set, the relay itself has to bring it to false.
    bool abort = true;
    database->DoBeforeInsertRecord(nullptr, u"t", values, abort);
    EXPECT_FALSE(abort);
    int calls = 0;
    database->BeforeDeleteRecord = [&](TQRDDataSet*, const std::u16string& Table, const TQRDArrayOfTQRDVariant&,
                                       bool& Abort) {
        ++calls;
        EXPECT_EQ(Table, u"t");
        EXPECT_FALSE(Abort);
        Abort = true;
    };
    // Set again before the call: the handler must see false, and the true it stores must come back
    // to the caller. The update relay below then starts from that leftover true and clears it.
    abort = true;
    database->DoBeforeDeleteRecord(nullptr, u"t", values, abort);
    EXPECT_TRUE(abort);
    EXPECT_EQ(calls, 1);
    database->DoBeforeUpdateRecord(nullptr, u"t", values, values, abort);
    EXPECT_FALSE(abort);
}

// ---- File operations and encryption ----------------------------------------------------

TEST_F(QRDDatabaseTest, CreateDatabase) {
    const std::string path = Folder / "new.qrd";
    auto database = DiskDatabase("new", path);
    database->CreateDatabase();
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_FALSE(database->Connected());
    database->Open();
    // The stale entry shows that the list is emptied before it is filled; a new database has
    // nothing to put in its place.
    std::vector<std::u16string> names{u"stale"};
    database->GetTablesList(&names);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(ErrorOf([&] { database->CreateDatabase(); }),
              std::make_pair(0, std::string("Cannot perform this operation on an open database 2")));
}

TEST_F(QRDDatabaseTest, ACipherNeedsAPasswordOrAKey) {
    const std::string path = Folder / "secret.qrd";
    auto database = DiskDatabase("secret", path);
    database->CryptoParams()->SetCryptoAlgorithm(craRijndael_256);
    // The first turn uses the key size that came with the algorithm and the second a size of 0.
    // Both must be refused, and before a file is made at the name.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt == 1) database->CryptoParams()->SetKeySize(0);
        EXPECT_EQ(ErrorOf([&] { database->CreateDatabase(); }),
                  std::make_pair(0, std::string("Error - a password or key is required for encryption")));
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    database->CryptoParams()->MakeRandomKey(56);
    database->CreateDatabase();
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(QRDDatabaseTest, EncryptionQuestions) {
    const std::string path = Folder / "enciphered.qrd";
    auto maker = DiskDatabase("enciphered", path);
    maker->CryptoParams()->SetCryptoAlgorithm(craBlowfish);
    maker->CryptoParams()->SetPassword("right");
    maker->CreateDatabase();

    // A component of its own, so that it knows the password only from its own parameters and not
    // from the maker's. A wrong password is an answer of false and not an error.
    auto asker = DiskDatabase("asker", path);
    asker->CryptoParams()->SetCryptoAlgorithm(craBlowfish);
    asker->CryptoParams()->SetPassword("wrong");
    EXPECT_FALSE(asker->IsCryptoParamsValid());
    asker->CryptoParams()->SetPassword("right");
    EXPECT_TRUE(asker->IsCryptoParamsValid());
    EXPECT_TRUE(asker->IsDatabaseEncrypted());
    EXPECT_TRUE(asker->IsDatabaseEncryptedByPassword());
    EXPECT_FALSE(asker->Connected());

    auto plain = DiskDatabase("plain", Path);
    EXPECT_FALSE(plain->IsDatabaseEncrypted());

    const std::string missingPath = Folder / "missing.qrd";
    auto missing = DiskDatabase("missing", missingPath);
    struct Case {
        std::function<void()> Ask;
        int32_t Code;
    };
    // Each question has its own code for the missing file. The code is checked twice, as the
    // number in the pair and again at the end of the text.
    const std::vector<Case> cases = {{[&] { missing->IsDatabaseEncrypted(); }, 10735},
                                     {[&] { missing->IsDatabaseEncryptedByPassword(); }, 10736},
                                     {[&] { missing->IsCryptoParamsValid(); }, 10737}};
    for (const Case& c : cases)
        EXPECT_EQ(ErrorOf(c.Ask), std::make_pair(c.Code, "Database file '" + missingPath +
                                                             "' does not exists - Native error: " +
                                                             std::to_string(c.Code)));

    const std::string textPath = Folder / "text.qrd";
    // Long enough for a header to be read, so the answer rests on the content and not on a read
    // that came up short.
    std::ofstream(textPath) << "plain text, long enough to be read as a header of some kind or other";
    // Unlike the three questions above, this one answers false for a missing file.
    EXPECT_FALSE(missing->IsQuorandelDatabaseFile());
    EXPECT_FALSE(DiskDatabase("text", textPath)->IsQuorandelDatabaseFile());
    EXPECT_TRUE(plain->IsQuorandelDatabaseFile());
}

TEST_F(QRDDatabaseTest, DeleteDatabase) {
    auto database = DiskDatabase("deleted", Path);
    database->Open();
    EXPECT_EQ(ErrorOf([&] { database->DeleteDatabase(); }),
              std::make_pair(0, std::string("Cannot perform this operation on an open database 2")));
    database->Close();
    database->DeleteDatabase();
    EXPECT_FALSE(std::filesystem::exists(Path));

    // A temporary database has no deletion of its own: the call is refused for its kind, before
    // any file is looked for.
    auto temporary = std::make_unique<TQRDDatabase>(nullptr);
    temporary->SetDatabaseName("TEMP");
    temporary->SetTemporary(true);
    EXPECT_EQ(ErrorOf([&] { temporary->DeleteDatabase(); }),
              std::make_pair(12167, std::string("Error - operation is not supported - Native error: 12167")));
}

TEST_F(QRDDatabaseTest, AnInMemoryDatabaseInUseIsNeverFreed) {
    auto user = std::make_unique<TQRDDatabase>(nullptr);
    user->SetDatabaseName("M");
    user->SetInMemory(true);
    user->Open();
    auto deleter = std::make_unique<TQRDDatabase>(nullptr);
    deleter->SetInMemory(true);
    // The check is skipped first, because the name M belongs to an open component and would
    // otherwise be refused. The loop then turns the check on and off to show that the deletion is
    // refused either way.
    deleter->SetSkipDatabaseNameCheck(true);
    deleter->SetDatabaseName("M");
    for (bool skip : {false, true}) {
        deleter->SetSkipDatabaseNameCheck(skip);
        EXPECT_EQ(ErrorOf([&] { deleter->DeleteDatabase(); }),
                  std::make_pair(11945, std::string("Error - database 'M' is used by other sessions, count = 1 - "
                                                    "Native error: 11945")));
    }
    EXPECT_TRUE(user->Handle()->Connected());
    // The count in the error was this component's one open. Once it is closed the count is 0, and
    // the same call succeeds.
    user->Close();
    deleter->DeleteDatabase();
    EXPECT_FALSE(deleter->Exists());
}

TEST_F(QRDDatabaseTest, RenameDatabase) {
    auto database = DiskDatabase("renamed", Path);
    database->RenameDatabase(Path, u"");  // the current name: nothing
    EXPECT_TRUE(std::filesystem::exists(Path));

    const std::string moved = Folder / "moved.qrd";
    database->RenameDatabase(moved, u"");
    EXPECT_FALSE(std::filesystem::exists(Path));
    EXPECT_EQ(database->DatabaseFileNameAnsi(), moved);
    // The component has taken over the new name, so this question opens the moved file and finds
    // its tables.
    EXPECT_TRUE(database->TableExists(u"orders"));

    const std::string other = Folder / "other.qrd";
    std::ofstream(other) << "someone else's file";
    // Both contents are read before the attempt, as a rename that silently replaced its target
    // would lose one of them. A refusal must leave both files and the component's name as they
    // were.
    const std::string movedBytes = Contents(moved), otherBytes = Contents(other);
    EXPECT_EQ(ErrorOf([&] { database->RenameDatabase(other, u""); }),
              std::make_pair(0, "Cannot rename database file '" + moved + "' to '" + other + "'"));
    EXPECT_EQ(Contents(moved), movedBytes);
    EXPECT_EQ(Contents(other), otherBytes);
    EXPECT_EQ(database->DatabaseFileNameAnsi(), moved);

    // Given as the second, wide argument this time. The accented letter would be lost if the name
    // went through a narrow form that cannot hold it.
    const std::u16string wide = platform::Utf8ToWide(Folder / "wide \u00E9.qrd");
    database->RenameDatabase("", wide);
    EXPECT_EQ(database->DatabaseFileNameUnicode(), wide);
    EXPECT_TRUE(std::filesystem::exists(platform::WideToUtf8(wide)));
}

#ifdef QRD_COMPONENTS_PEER
TEST_F(QRDDatabaseTest, AFileAnotherProcessHoldsIsNotDeleted) {
    peer_test::PeerProcess peer{QRD_COMPONENTS_PEER};
    // Asserted and not just expected: if the other process did not hold the file, the deletion
    // below would succeed and the rest would have no meaning.
    ASSERT_EQ(peer.Ask("db-open " + Path + " shared"), "ok");
    ASSERT_EQ(peer.Ask("tbl-open orders shared"), "ok");
    auto database = DiskDatabase("held", Path);
    EXPECT_EQ(ErrorOf([&] { database->DeleteDatabase(); }),
              std::make_pair(12166, "Error - cannot delete database file '" + Path +
                                        "'. It is probably opened by other sessions - Native error: 12166"));
    EXPECT_TRUE(std::filesystem::exists(Path));
    // The file still being there is not enough. The other process must be able to go on writing
    // and reading through the handles it had, and its count of 5 includes the row just inserted.
    EXPECT_EQ(peer.Ask("tbl-insert 10 2 1"), "ok");
    EXPECT_EQ(peer.Ask("tbl-count"), "ok 5");
    EXPECT_EQ(peer.Ask("quit"), "ok");
}
#endif

}  // namespace
}  // namespace qrd
