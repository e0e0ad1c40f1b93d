// A disk table shared with a second process: the peer writes, this process reads. A
// reader sees each change the writer applied at its next operation outside read locks
// and transactions; a read lock freezes its own view; the table list's lock byte held
// by the other process refuses a creation here.

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <string>

#include "tests/qr4/storage/tables/DiskTableSupport.h"
#include "tests/qr4/storage/tables/TablesPeerProcess.h"

namespace qr4_tables_test {
namespace {

const CoreFields kFields = {{"ID", qr4::aftInteger}, {"NAME", qr4::aftString, 30}, {"N", qr4::aftInteger}};

// Table T made here; then the peer connects read-write and opens it, and this process
// reconnects read-only and opens it too.
class DiskTableProcesses : public DiskTableTest {
protected:
    void SetUp() override {
        DiskTableTest::SetUp();
        Create("T", kFields);
        Disconnect(*Session2, Data);
        Disconnect(*Session1, Data);
        Data = nullptr;
    }
    void TearDown() override {
        for (size_t i = Cursors.size(); i-- > 0;) CloseQuietly(CursorTables[i], Cursors[i].get());
        Cursors.clear();
        CursorTables.clear();
        if (Data != nullptr) {
            try {
                Disconnect(*Session1, Data);
            } catch (...) {
            }
            Data = nullptr;
        }
        Peer.Ask("quit");
        DiskDatabaseTest::TearDown();
    }

    // The peer writes, this process reads.
    TTableCursor* PeerWritesHereReads() {
        EXPECT_EQ(Peer.Connect(FilePath, true), "ok rw");
        EXPECT_EQ(Peer.Ask("disk-open T"), "ok");
        Session1->SetReadOnly(true);
        Data = Connect(*Session1);
        return Open(Table("T"), kFields, Session1.get());
    }

    // "<count> <sum of ID> <sum of N>" of every record this cursor reads.
    std::string Digest(TTableCursor* Cursor) {
        int64_t count = 0, ids = 0, ns = 0;
        Cursor->FirstPosition = true;
        Cursor->LastPosition = false;
        while (Cursor->GetRecordBuffer(qr4::grmNext) == qr4::grrOK) {
            ++count;
            ids += Cursor->GetInt("ID");
            ns += Cursor->GetInt("N");
        }
        return std::to_string(count) + " " + std::to_string(ids) + " " + std::to_string(ns);
    }

    TablesPeerProcess Peer;
};

TEST_F(DiskTableProcesses, ReaderFollowsTheWriterAtEachStop) {
    TTableCursor* reader = PeerWritesHereReads();
    for (int stop = 1; stop <= 10; ++stop) {
        ASSERT_EQ(Peer.Ask("disk-insert 100"), "ok");
        EXPECT_EQ(reader->GetRecordCount(), stop * 100);
        EXPECT_EQ(Digest(reader), Peer.Ask("disk-digest"));
    }
}

TEST_F(DiskTableProcesses, TransactionReachesTheReaderOnlyThroughItsCommit) {
    TTableCursor* reader = PeerWritesHereReads();
    ASSERT_EQ(Peer.Ask("disk-insert 10"), "ok");
    ASSERT_EQ(Peer.Ask("disk-begin"), "ok");
    ASSERT_EQ(Peer.Ask("disk-insert 500"), "ok");
    EXPECT_EQ(reader->GetRecordCount(), 10);
    ASSERT_EQ(Peer.Ask("disk-commit"), "ok");
    EXPECT_EQ(reader->GetRecordCount(), 510);
    const int32_t pages = PagesInUse();
    ASSERT_EQ(Peer.Ask("disk-begin"), "ok");
    ASSERT_EQ(Peer.Ask("disk-insert 500"), "ok");
    ASSERT_EQ(Peer.Ask("disk-rollback"), "ok");
    EXPECT_EQ(reader->GetRecordCount(), 510);
    EXPECT_EQ(PagesInUse(), pages);
    EXPECT_EQ(Digest(reader), Peer.Ask("disk-digest"));
}

TEST_F(DiskTableProcesses, ReadLockFreezesThisProcessOnly) {
    TTableCursor* reader = PeerWritesHereReads();
    ASSERT_EQ(Peer.Ask("disk-insert 20"), "ok");
    qr4::TQR4DiskTableData* table = Table("T");
    table->LockTableForRead(Session1->SessionID());
    const int64_t frozen = reader->GetRecordCount();
    ASSERT_EQ(Peer.Ask("disk-insert 100"), "ok");
    EXPECT_EQ(reader->GetRecordCount(), frozen);
    table->UnlockTableForRead(Session1->SessionID());
    EXPECT_EQ(reader->GetRecordCount(), frozen + 100);
}

// The S a read keeps in this process's lock manager between reads neither holds back the
// peer's writes nor this process's view of them: each read after a commit sees it.
TEST_F(DiskTableProcesses, AKeptReadLockSeesEachCommitOfThePeer) {
    TTableCursor* reader = PeerWritesHereReads();
    qr4::TQR4TableLocksManager* locks = Data->TableLocksManager();
    ASSERT_EQ(Peer.Ask("disk-insert 10"), "ok");
    EXPECT_EQ(Digest(reader), Peer.Ask("disk-digest"));
    ASSERT_EQ(locks->KeptReadCount(), 1u);
    for (int stop = 1; stop <= 3; ++stop) {
        ASSERT_EQ(Peer.Ask("disk-begin"), "ok");
        ASSERT_EQ(Peer.Ask("disk-insert 50"), "ok");
        EXPECT_EQ(reader->GetRecordCount(), 10 + (stop - 1) * 50);
        ASSERT_EQ(Peer.Ask("disk-commit"), "ok");
        EXPECT_EQ(Digest(reader), Peer.Ask("disk-digest"));
        EXPECT_EQ(reader->GetRecordCount(), 10 + stop * 50);
        EXPECT_EQ(locks->KeptReadCount(), 1u);
    }
}

TEST_F(DiskTableProcesses, TableListHeldByTheOtherProcessRefusesACreation) {
    EXPECT_EQ(Peer.Connect(FilePath, false), "ok ro");
    ASSERT_EQ(Peer.Ask("lock-tables"), "true");
    Data = Connect(*Session1);
    EXPECT_EQ(ErrorOf([&] { Create("U", kFields); }),
              Error(11503, "Error locking Tables in database '" + FilePath + "'"));
    ASSERT_EQ(Peer.Ask("unlock-tables"), "true");
    std::vector<std::string> names;
    Data->GetTablesList(names);
    EXPECT_EQ(names, std::vector<std::string>{"T"});
}

TEST_F(DiskTableProcesses, SecondWriterIsRefusedAndAReaderCannotWrite) {
    ASSERT_EQ(Peer.Connect(FilePath, true), "ok rw");
    ASSERT_EQ(Peer.Ask("disk-open T"), "ok");
    ASSERT_EQ(Peer.Ask("disk-insert 10"), "ok");
    EXPECT_EQ(ErrorOf([&] { Connect(*Session1); }).Code, 30364);
    Session1->SetReadOnly(true);
    Data = Connect(*Session1);
    qr4::TQR4DiskTableData* table = Table("T");
    TTableCursor* reader = Open(table, kFields, Session1.get());
    const auto raised = ErrorOf([&] { reader->InsertInts({{"N", 1}}); });
    EXPECT_NE(raised.Code, -1);
    EXPECT_NE(raised.Message.find("Cannot Write to file"), std::string::npos) << raised.Message;
    EXPECT_EQ(reader->GetRecordCount(), 10);
    EXPECT_EQ(Peer.Ask("disk-count"), "10");
    ASSERT_EQ(Peer.Ask("disk-insert 1"), "ok");
    EXPECT_EQ(reader->GetRecordCount(), 11);
}

// The peer writes and disconnects; this process takes the writer's role, adds its own
// records and disconnects; no page of the table is free, and the peer, now a reader,
// finds both sets with distinct ids.
TEST_F(DiskTableProcesses, NextWriterAfterTheFirstDisconnects) {
    ASSERT_EQ(Peer.Connect(FilePath, true), "ok rw");
    ASSERT_EQ(Peer.Ask("disk-open T"), "ok");
    ASSERT_EQ(Peer.Ask("disk-insert 1000"), "ok");
    ASSERT_EQ(Peer.Ask("disconnect"), "ok");
    Data = Connect(*Session1);
    qr4::TQR4DiskTableData* table = Table("T");
    TTableCursor* writer = Open(table, kFields, Session1.get());
    for (int32_t i = 1; i <= 1000; ++i) writer->InsertInts({{"ID", i}, {"N", i}});
    EXPECT_EQ(writer->GetRecordCount(), 2000);
    const std::string digest = Digest(writer);
    table->CloseTable(writer);
    Cursors.clear();
    CursorTables.clear();
    ExpectNoListedTableOwnsAFreePage(kFields);
    Cursors.clear();
    CursorTables.clear();
    Disconnect(*Session1, Data);
    Data = nullptr;
    // IDs 1,000,001 to 1,001,000 and N 1 to 1,000 from the peer; 1 to 1,000 twice from here.
    EXPECT_EQ(digest, "2000 1001001000 1001000");
    ASSERT_EQ(Peer.Connect(FilePath, false), "ok ro");
    ASSERT_EQ(Peer.Ask("disk-open T"), "ok");
    EXPECT_EQ(Peer.Ask("disk-digest"), digest);
    EXPECT_EQ(Peer.Ask("disk-ids"), "2000 2000");
}

TEST_F(DiskTableProcesses, NavigationWhileTheWriterChurns) {
    TTableCursor* reader = PeerWritesHereReads();
    ASSERT_EQ(Peer.Ask("disk-insert 50"), "ok");
    std::string churned;
    {
        std::jthread writer([&] { churned = Peer.Ask("disk-churn 40"); });
        for (int i = 0; i < 100; ++i) {
            const auto outcome = ErrorOf([&] {
                reader->FirstPosition = true;
                reader->LastPosition = false;
                while (reader->GetRecordBuffer(qr4::grmNext) == qr4::grrOK) {
                }
            });
            if (outcome.Code != -1) {
                EXPECT_GT(outcome.Code, 0) << outcome.Message;
            }
        }
    }
    EXPECT_EQ(churned, "ok");
    EXPECT_EQ(reader->GetRecordCount(), 50);
}

}  // namespace
}  // namespace qr4_tables_test
