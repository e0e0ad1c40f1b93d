// Two clients in two processes on one served database: this process's table component and
// the server tests' peer (tests/qrd/server/peer), both through the server in this process.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/platform/os/PeerProcess.h"
#include "tests/qrd/server/RemoteTablesFixture.h"

namespace qrd::remote_test {
namespace {

class TwoClientsTwoProcesses : public RemoteTablesFixture {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so the tests can rely on both
        // clients being connected.
        ASSERT_TRUE(peer.Valid());
        StartServer();
        ASSERT_EQ(peer.Ask("connect 127.0.0.1 " + std::to_string(ClientPort()) + " shop"), "ok");
        database = OpenDatabase("shop", "shop");
    }
    // The peer leaves first and confirms it. The table is then released before the database
    // component it works through.
    void TearDown() override {
        EXPECT_EQ(peer.Ask("exit"), "ok");
        customers.reset();
        database.reset();
    }
    // Needs customers to be open, and leaves its cursor at the end.
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (customers->First(); !customers->Eof(); customers->Next())
            names.push_back(platform::WideToUtf8(customers->FieldByName(u"name")->AsString()));
        return names;
    }

    // Starts with the fixture object, before SetUp, and as the first of these members it is
    // destroyed last.
    peer_test::PeerProcess peer{QRD_SERVER_PEER};
    std::unique_ptr<TQRDDatabase> database;
    std::unique_ptr<TQRDTable> customers;
};

TEST_F(TwoClientsTwoProcesses, ARowThePeerInsertsIsSeenAfterARefresh) {
    customers = OpenTable("shop", u"customers");
    EXPECT_EQ(customers->RecordCount(), 3);
    // Opened shared, because this client already has the table open.
    ASSERT_EQ(peer.Ask("open customers shared"), "ok");
    ASSERT_EQ(peer.Ask("insert name=Dan"), "ok");
    customers->Refresh();
    EXPECT_EQ(customers->RecordCount(), 4);
    // The names show which row was added, and where, which the count alone cannot.
    EXPECT_EQ(Names(), (std::vector<std::string>{"Ann", "Bob", "Cid", "Dan"}));
}

TEST_F(TwoClientsTwoProcesses, ARowThePeerEditsIsLockedUntilThePeerPosts) {
    customers = OpenTable("shop", u"customers");
    ASSERT_EQ(peer.Ask("open customers shared"), "ok");
    ASSERT_EQ(peer.Ask("edit 2 name Bobby"), "ok");
    // The answer "ok edit" confirms that the peer is still editing, so the lock on record 2 is
    // held when this client tries.
    ASSERT_EQ(peer.Ask("hold"), "ok edit");
    customers->SetRecNo(2);
    const std::string message = RaisedBy([&] { customers->Edit(); }).first;
    // Matched as a pattern, because the part between the table name and the error code is left
    // open; the lock mode, the table and the code are fixed.
    EXPECT_TRUE(std::regex_match(message, std::regex("Error editing record: Error - remote command failed\\. ReplyNo = 4, "
                                                     "error message:\r\n"
                                                     "Error editing record - cannot lock record in 'U' mode\\. "
                                                     "TableName = 'customers', .* - Native error: 10583")))
        << message;
    // The failed attempt must leave the dataset browsing, so that a later Edit starts afresh.
    EXPECT_EQ(customers->State(), platform::dsBrowse);
    ASSERT_EQ(peer.Ask("post"), "ok");
    // The record as the peer posted it (an edit of a stale record is refused by the engine's
    // index maintenance, local tables alike).
    customers->Refresh();
    customers->Edit();
    EXPECT_EQ(customers->FieldByName(u"name")->AsString(), u"Bobby");
    customers->FieldByName(u"name")->SetAsString(u"Robert");
    customers->Post();
    // Now the other way round: the peer's edit of record 2 succeeds only if Post released this
    // client's lock, and the value it reads is the one posted here.
    EXPECT_EQ(peer.Ask("refresh"), "ok");
    EXPECT_EQ(peer.Ask("edit 2"), "ok");
    EXPECT_EQ(peer.Ask("get name"), "ok Robert");
    EXPECT_EQ(peer.Ask("cancel"), "ok");
}

TEST_F(TwoClientsTwoProcesses, APeersTransactionIsSeenOnlyOnceCommittedAndNeverAfterARollback) {
    customers = OpenTable("shop", u"customers");
    ASSERT_EQ(peer.Ask("open customers shared"), "ok");
    ASSERT_EQ(peer.Ask("start"), "ok");
    ASSERT_EQ(peer.Ask("insert name=Eve"), "ok");
    // The peer counts its own uncommitted row, 4, while this client still counts 3 after a
    // refresh.
    EXPECT_EQ(peer.Ask("count"), "ok 4");
    customers->Refresh();
    EXPECT_EQ(customers->RecordCount(), 3);
    ASSERT_EQ(peer.Ask("commit"), "ok");
    customers->Refresh();
    EXPECT_EQ(customers->RecordCount(), 4);

    ASSERT_EQ(peer.Ask("start"), "ok");
    ASSERT_EQ(peer.Ask("insert name=Fay"), "ok");
    customers->Refresh();
    // The count stays at 4 while Fay is pending, the fourth row being the committed Eve.
    EXPECT_EQ(customers->RecordCount(), 4);
    ASSERT_EQ(peer.Ask("rollback"), "ok");
    // The peer's table is opened again: a refresh of a table whose current record was rolled
    // back fails in the engine, local tables alike (10519).
    ASSERT_EQ(peer.Ask("close"), "ok");
    ASSERT_EQ(peer.Ask("open customers shared"), "ok");
    EXPECT_EQ(peer.Ask("count"), "ok 4");
    customers->Refresh();
    // Eve is there and Fay is not, so the rollback removed the right row and kept the earlier
    // commit.
    EXPECT_EQ(Names(), (std::vector<std::string>{"Ann", "Bob", "Cid", "Eve"}));
}

TEST_F(TwoClientsTwoProcesses, ThePeersExclusiveOpenMakesThisOpenFail) {
    ASSERT_EQ(peer.Ask("open customers exclusive"), "ok");
    const auto [message, code] = RaisedBy([&] { customers = OpenTable("shop", u"customers"); });
    EXPECT_EQ(code, 10800);
    // The session number differs from run to run, so the pattern accepts any digits there.
    EXPECT_TRUE(std::regex_match(message, std::regex("Error - remote command failed\\. ReplyNo = 4, error message:\r\n"
                                                     "Error - cannot lock table in 'IS' mode, table name = "
                                                     "'customers', SessionID = [0-9]+ - Native error: 10800")))
        << message;
    // OpenTable raised before the assignment took place, so no half-opened table is left for the
    // second attempt below.
    EXPECT_EQ(customers, nullptr);
    // Once the peer lets go, the table opens.
    ASSERT_EQ(peer.Ask("close"), "ok");
    customers = OpenTable("shop", u"customers");
    EXPECT_EQ(customers->RecordCount(), 3);
}

}  // namespace
}  // namespace qrd::remote_test
