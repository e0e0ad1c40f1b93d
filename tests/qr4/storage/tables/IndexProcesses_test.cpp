// A B-tree index in a file shared with a second process: the peer inserts and deletes
// through a disk table holding a unique index, this process reads the index read-only.
// Each scan here runs under a read lock of the table and must see the tree the peer
// committed last, although this process's page cache still holds the nodes of the tree
// it scanned before.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qr4/storage/tables/QR4BTree.h"
#include "tests/qr4/storage/tables/BTreeSupport.h"
#include "tests/qr4/storage/tables/DiskTableSupport.h"
#include "tests/qr4/storage/tables/TablesPeerProcess.h"

namespace qr4_tables_test {
namespace {

const CoreFields kFields = {{"ID", qr4::aftInteger}, {"NAME", qr4::aftString, 30}, {"N", qr4::aftInteger}};
// The peer numbers its records from one: record n holds ID kFirstID + n - 1.
constexpr int32_t kFirstID = 1000001;

// What one scan of the index read: the keys along the leaves and the record ids a
// search from the first entry to the last answered.
struct TIndexView {
    std::vector<int32_t> Keys;
    std::vector<qr4::TQR4RecordID> Found;
    std::vector<qr4::TQR4RecordID> Leaves;
};

// Table T with a unique index on ID is made here; the peer connects read-write and
// opens it; this process reconnects read-only and opens the table and its index.
class IndexProcesses : public DiskTableTest {
protected:
    void SetUp() override {
        DiskTableTest::SetUp();
        qr4::TQR4IndexDefs indexes;
        qr4::TQR4IndexDef* def = indexes.AddCreated();
        def->SetName("IX_ID");
        def->Unique = true;
        def->SetColumnCount(1);
        def->GetColumn(0).FieldName = "ID";
        Create("T", kFields, &indexes);
        Disconnect(*Session2, Data);
        Disconnect(*Session1, Data);
        Data = nullptr;
        ASSERT_EQ(Peer.Connect(FilePath, true), "ok rw");
        ASSERT_EQ(Peer.Ask("disk-open T"), "ok");
        Session1->SetReadOnly(true);
        Data = Connect(*Session1);
        Reader = Table("T");
        Open(Reader, kFields, Session1.get());
        const int32_t indexID = Reader->IndexManager()->IndexDefs().GetIndexDef(0)->ObjectID;
        Index = static_cast<qr4::TQR4BTreeIndex*>(Reader->IndexManager()->OpenIndex(indexID));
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

    // One scan under a read lock of the table; the tree's integrity is checked inside it.
    TIndexView Scan() {
        const int32_t session = Session1->SessionID();
        TIndexView view;
        Reader->LockTableForRead(session);
        const auto error = ErrorOf([&] {
            qr4::TQR4KeyPath path;
            for (bool more = Index->GotoFirstPosition(session, path); more;
                 more = Index->GotoNextPosition(session, path)) {
                const qr4::TQR4BTreePage leaf = Index->GetPage(session, path.Last().PageNo, Index->PartCount(),
                                                               qr4::TQR4BTreeIndex::LevelCheck(path.Count - 1));
                const uint8_t* key = leaf.GetPKey(path.Last().EntryNo);
                view.Keys.push_back(qr4::btree_test::IntOf(std::vector<uint8_t>(key, key + 5)));
                view.Leaves.push_back(Index->GetReferenceAtPosition(session, path));
            }
            qr4::TQR4IndexSearchInfo* info = Index->CreateSearchInfo();
            const qr4::TQR4FieldDefs& fields = Reader->FieldManager()->FieldDefs();
            std::vector<uint8_t> scratch(static_cast<size_t>(fields.GetMemoryRecordBufferSize()) + 16);
            qr4::TQR4RecordID id;
            bool restart = true;
            while (Index->FindRecord(session, restart, true, nullptr, nullptr, scratch.data(), id, info)) {
                view.Found.push_back(id);
                restart = false;
            }
            Index->FreeSearchInfo(info);
            Index->CheckIntegrity(session);
        });
        Reader->UnlockTableForRead(session);
        EXPECT_EQ(error.Code, -1) << error.Message;
        EXPECT_EQ(view.Found, view.Leaves);
        return view;
    }

    static std::vector<int32_t> IDs(int32_t From, int32_t Count, int32_t Step) {
        std::vector<int32_t> ids;
        for (int32_t i = 0; i < Count; ++i) ids.push_back(From + i * Step);
        return ids;
    }

    TablesPeerProcess Peer;
    qr4::btree_test::TBTreeCreatorScope Creator;
    qr4::TQR4DiskTableData* Reader = nullptr;
    qr4::TQR4BTreeIndex* Index = nullptr;
};

// Records the peer inserts and commits before this process's first scan: none (the
// index has no root yet), a root leaf, and a tree of two levels. The peer's one
// transaction of 2,000 records then splits the leaves and the root.
class IndexProcessesFromStart : public IndexProcesses, public ::testing::WithParamInterface<int32_t> {};

TEST_P(IndexProcessesFromStart, ReaderSeesEachCommittedTree) {
    const int32_t before = GetParam();
    if (before > 0) {
        ASSERT_EQ(Peer.Ask("disk-insert " + std::to_string(before)), "ok");
    }
    EXPECT_EQ(Scan().Keys, IDs(kFirstID, before, 1));

    ASSERT_EQ(Peer.Ask("disk-begin"), "ok");
    ASSERT_EQ(Peer.Ask("disk-insert 2000"), "ok");
    ASSERT_EQ(Peer.Ask("disk-commit"), "ok");
    const int32_t total = before + 2000;
    EXPECT_EQ(Scan().Keys, IDs(kFirstID, total, 1));

    ASSERT_EQ(Peer.Ask("disk-begin"), "ok");
    ASSERT_EQ(Peer.Ask("disk-delete-even"), std::to_string(total / 2));
    ASSERT_EQ(Peer.Ask("disk-commit"), "ok");
    EXPECT_EQ(Scan().Keys, IDs(kFirstID, total / 2, 2));
}

INSTANTIATE_TEST_SUITE_P(RecordsBefore, IndexProcessesFromStart, ::testing::Values(0, 100, 1000));

}  // namespace
}  // namespace qr4_tables_test
