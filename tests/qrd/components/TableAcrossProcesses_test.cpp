// Two processes on one database through the table component: this one and the
// component peer (tests/qrd/components/peer).

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "qrd/components/QRDDatabase.h"
#include "qrd/components/QRDTable.h"
#include "qrd/foundation/QRDExcept.h"
#include "tests/platform/os/PeerProcess.h"
#include "tests/qrd/components/ComponentsFixture.h"

namespace qrd {
namespace {

// Drives the peer with text commands and compares its one-line answers. The peer has orders open
// in shared mode from SetUp on, so each test here starts against a table already in use.
class TableAcrossProcesses : public components_test::ComponentsFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer.Valid());
        path = CopyOfFixture();
        database = std::make_unique<TQRDDatabase>(nullptr);
        database->SetDatabaseName("db");
        database->SetDatabaseFileNameAnsi(path);
        ASSERT_EQ(peer.Ask("db-open " + path + " shared"), "ok");
        ASSERT_EQ(peer.Ask("tbl-open orders shared"), "ok");
    }
    // Both resets also work on null pointers, which matters when an ASSERT in SetUp stopped early.
    // The peer is a member and so lives on until after this.
    void TearDown() override {
        orders.reset();
        database.reset();
    }
    // The mode is set before Open, which is where the table lock is taken. If Open raises, the
    // table is destroyed here and nothing is returned.
    std::unique_ptr<TQRDTable> OpenOrders(bool Exclusive) {
        auto table = std::make_unique<TQRDTable>(nullptr);
        table->SetDatabaseName("db");
        table->SetTableName(u"orders");
        table->SetExclusive(Exclusive);
        table->Open();
        return table;
    }

    peer_test::PeerProcess peer{QRD_COMPONENTS_PEER};
    std::string path;
    std::unique_ptr<TQRDDatabase> database;
    std::unique_ptr<TQRDTable> orders;
};

TEST_F(TableAcrossProcesses, RecordsTheOtherProcessCommitsAreSeenAfterARefresh) {
    orders = OpenOrders(false);
    EXPECT_EQ(orders->RecordCount(), 3);
    ASSERT_EQ(peer.Ask("db-start"), "ok");
    // Inserts 100 records with ids from 100, which makes 103 with the fixture's three.
    ASSERT_EQ(peer.Ask("tbl-insert 100 100 1"), "ok");
    ASSERT_EQ(peer.Ask("db-commit"), "ok");
    orders->Refresh();
    EXPECT_EQ(orders->RecordCount(), 103);
}

TEST_F(TableAcrossProcesses, AnExclusiveOpenFailsWhileTheOtherProcessHoldsTheTable) {
    std::string message;
    int32_t code = 0;
    try {
        orders = OpenOrders(true);
    } catch (const EQRDException& e) {
        message = e.what();
        code = e.NativeError;
    }
    EXPECT_EQ(code, 10799);
    // The session number differs from run to run, so the message is matched by a pattern.
    EXPECT_TRUE(std::regex_match(message, std::regex("Error - cannot lock table in 'X' mode, table name = 'orders', "
                                                     "SessionID = [0-9]+ - Native error: 10799")))
        << message;
    EXPECT_EQ(orders, nullptr);
    // The failed open must leave no lock behind: the peer can still write, and 3 + 1 gives 4.
    ASSERT_EQ(peer.Ask("tbl-insert 100 1 2"), "ok");
    EXPECT_EQ(peer.Ask("tbl-count"), "ok 4");
}

TEST_F(TableAcrossProcesses, AProcessKilledInsideATransactionLeavesTheCommittedRecords) {
    ASSERT_EQ(peer.Ask("db-start"), "ok");
    ASSERT_EQ(peer.Ask("tbl-insert 100 100 1"), "ok");
    ASSERT_EQ(peer.Ask("db-commit"), "ok");
    ASSERT_EQ(peer.Ask("db-start"), "ok");
    ASSERT_EQ(peer.Ask("tbl-insert 300 50 2"), "ok");
    // The peer dies without answering, which Ask reports as "broken".
    EXPECT_EQ(peer.Ask("die"), "broken");
    orders = OpenOrders(false);
    EXPECT_EQ(orders->RecordCount(), 103);
    orders->Last();
    // Ids 100 to 199 were committed. If the unfinished insert of 300 to 349 had survived, the last
    // id would be 349.
    EXPECT_EQ(orders->FieldByName(u"id")->AsInteger(), 199);
}

}  // namespace
}  // namespace qrd
