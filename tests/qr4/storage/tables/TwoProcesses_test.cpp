// The table data on a real database file shared with a second process: a transaction
// reaches the other process only through its commit, table locks stay in the process
// that takes them, and a writer that dies leaves the file to the next writer.

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>

#include "qr4/core/base/QR4Transaction.h"
#include "tests/qr4/core/base/TableDoubles.h"
#include "tests/qr4/storage/tables/RecordFixture.h"
#include "tests/qr4/storage/tables/StoredTableDouble.h"
#include "tests/qr4/storage/tables/TablesPeerProcess.h"

namespace qr4_tables_test {
namespace {

using qr4::core_test::TTableCursor;

const std::vector<qr4::core_test::FieldSpec> kTableFields = {
    {"ID", qr4::aftInteger}, {"NAME", qr4::aftString, 30}, {"N", qr4::aftInteger}};

// Lock waits of both processes: 2,000 tries 1 ms apart on the real clock.
constexpr qr4::TQR4LockParams kLockParams{2000, 1};

// Table T of a fresh file, holding 10 records, opened by this process (A) through a
// stored-table double; the peer (B) opens the same table through one of its own.
class TwoProcessesTest : public ::testing::Test {
protected:
    void SetUp() override {
        Fixture.Open({{"ID", qr4::bftSignedInt32}}, {}, true);
        TStoredTableDouble::EnterInTableList(Fixture.Data, "T");
        Fixture.Session->LockParams() = kLockParams;
        OpenTable();
        for (int32_t i = 1; i <= 10; ++i) Insert(i);
    }
    void TearDown() override { CloseTable(); }

    void OpenTable() {
        Table = std::make_unique<TStoredTableDouble>(Fixture.Data, "T", Fixture.Owner.ID, Fixture.PFSMapPageNo);
        Table->Session = Fixture.Session->SessionID();
        Table->SynchronizePages = true;
        auto fields = qr4::core_test::MakeFieldDefs(kTableFields);
        qr4::TQR4IndexDefs indexes;
        qr4::TQR4ConstraintDefs constraints;
        Table->CreateTable(nullptr, fields.get(), &indexes, &constraints);
        Fixture.Data->AddTableData(Table.get());
        Cursor = std::make_unique<TTableCursor>(*Table, kTableFields, Fixture.Session.get());
        Table->OpenTable(Cursor.get());
    }
    void CloseTable() {
        End();
        if (Table != nullptr) Table->CloseTable(Cursor.get());
        Cursor.reset();
        Table.reset();
    }
    // A's session leaves the file, and connects again read-write.
    void Disconnect() {
        CloseTable();
        Fixture.Data->DisconnectSession(Fixture.Session.get());
        Fixture.Data->FreeIfNoSessionsConnected();
        Fixture.Data = nullptr;
    }
    void Reconnect() {
        Fixture.Session->SetReadOnly(false);
        qr4::DatabaseDataRegistry::Lock();
        auto* data = new qr4::TQR4DiskDatabaseData;
        qr4::DatabaseDataRegistry::Add(data);
        try {
            data->ConnectSession(Fixture.Session.get());
        } catch (...) {
            data->FreeIfNoSessionsConnected();
            qr4::DatabaseDataRegistry::Unlock();
            throw;
        }
        qr4::DatabaseDataRegistry::Unlock();
        Fixture.Data = data;
        Fixture.Session->LockParams() = kLockParams;
        OpenTable();
    }

    void Insert(int32_t ID) { Cursor->InsertInts({{"ID", ID}, {"N", ID}}); }
    void Begin() {
        Transaction = std::make_unique<qr4::TQR4Transaction>(Fixture.Session.get(), Fixture.Data);
        Transaction->OpenTableForRead("T", false);
        Table->Transaction = Transaction.get();
    }
    void End() {
        if (Table != nullptr) Table->Transaction = nullptr;
        Transaction.reset();
    }

    // Starts the peer on the file and opens table T there.
    void Attach(TablesPeerProcess& Peer, bool ReadWrite) {
        ASSERT_TRUE(Peer.Valid());
        ASSERT_EQ(Peer.Ask("connect " + Fixture.Path() + (ReadWrite ? " rw " : " ro ") +
                           std::to_string(kLockParams.RetryCount)),
                  ReadWrite ? "ok rw" : "ok ro");
        ASSERT_EQ(Peer.Ask("open T " + std::to_string(Fixture.Owner.ID) + " " + std::to_string(Fixture.PFSMapPageNo)),
                  "ok");
    }

    RecordFixture Fixture;
    std::unique_ptr<TStoredTableDouble> Table;
    std::unique_ptr<TTableCursor> Cursor;
    std::unique_ptr<qr4::TQR4Transaction> Transaction;
};

TEST_F(TwoProcessesTest, AReaderSeesATransactionOnlyOnceItsCommitApplied) {
    TablesPeerProcess reader;
    Attach(reader, false);
    ASSERT_EQ(reader.Ask("count"), "10");

    Begin();
    for (int32_t i = 11; i <= 13; ++i) Insert(i);
    EXPECT_EQ(reader.Ask("count"), "10");
    Transaction->Commit(true);
    End();
    EXPECT_EQ(reader.Ask("count"), "13");

    Begin();
    Insert(14);
    Insert(15);
    Transaction->Rollback();
    End();
    EXPECT_EQ(reader.Ask("count"), "13");
    EXPECT_EQ(Table->InternalGetRecordCount(), 13);
}

TEST_F(TwoProcessesTest, TableLocksHeldInAnotherProcessHoldUpNoCommit) {
    TablesPeerProcess reader;
    Attach(reader, false);
    ASSERT_EQ(reader.Ask("hold-s"), "true");
    Begin();
    Insert(11);
    Transaction->Commit(true);
    End();
    EXPECT_EQ(reader.Ask("count"), "11");
    EXPECT_EQ(reader.Ask("release-s"), "true");
}

TEST_F(TwoProcessesTest, AWriterThatDiesLeavesTheFileToTheNextWriter) {
    Disconnect();
    {
        TablesPeerProcess writer;
        Attach(writer, true);
        ASSERT_EQ(writer.Ask("begin"), "ok");
        ASSERT_EQ(writer.Ask("insert 2"), "ok");
        ASSERT_EQ(writer.Ask("count"), "12");
        const std::string pid = writer.Ask("pid");
        ASSERT_GT(std::stol(pid), 0);
        ASSERT_EQ(::kill(static_cast<pid_t>(std::stol(pid)), SIGKILL), 0);
    }  // the killed peer is reaped here

    Reconnect();
    EXPECT_FALSE(Fixture.Session->ReadOnly());
    EXPECT_EQ(Table->InternalGetRecordCount(), 10);
    Insert(11);
    EXPECT_EQ(Table->InternalGetRecordCount(), 11);

    TablesPeerProcess reader;
    Attach(reader, false);
    EXPECT_EQ(reader.Ask("count"), "11");
}

}  // namespace
}  // namespace qr4_tables_test
