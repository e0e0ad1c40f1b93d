// Local sessions on a real disk database: records written to a disk table outside and
// inside transactions, seen by a second session, and a write whose page writes fail.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/core/local/QRDLocalEngine.h"
#include "qrd/storage/pages/QRDDatabaseFile.h"
#include "qrd/storage/tables/QRDDiskTables.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qrd/storage/tables/DiskTableTestSupport.h"

namespace qrd {
namespace {

using core_test::ErrorOf;
using tables_test::DiskCursor;

// A disk database in a fresh folder with table T (ID autoincrement, N integer), and
// two local sessions connected to it, each with a cursor open on T.
class LocalDiskTable {
public:
    explicit LocalDiskTable(const std::string& Path) : FPath(Path) {
        auto maker = NewSession();
        maker->CreateDatabase();
        Session1 = NewSession();
        Session2 = NewSession();
        Session1->SetConnected(true);
        Session2->SetConnected(true);
        {
            TQRDFieldDefs fields;
            TQRDFieldDef* id = fields.AddCreated();
            id->SetName(u"ID");
            id->SetFieldDefDataType(aftAutoInc, 0);
            TQRDFieldDef* n = fields.AddCreated();
            n->SetName(u"N");
            n->SetFieldDefDataType(aftInteger, 0);
            DiskCursor creator(Session1->DatabaseData(), Session1.get(), u"T");
            creator.Create(&fields);
        }
        Cursor1 = std::make_unique<DiskCursor>(Session1->DatabaseData(), Session1.get(), u"T");
        Cursor2 = std::make_unique<DiskCursor>(Session2->DatabaseData(), Session2.get(), u"T");
        Cursor1->Open();
        Cursor2->Open();
    }
    ~LocalDiskTable() {
        Cursor1.reset();
        Cursor2.reset();
        Session1.reset();
        Session2.reset();
    }

    // Inserts a record with N = Value and ID NULL through Cursor.
    bool Insert(DiskCursor& Cursor, int32_t Value) {
        uint8_t* buffer = Cursor.Current();
        std::memset(buffer, 0, static_cast<size_t>(Cursor.RecordBufferSize()));
        const TQRDFieldDefs& fields = *Cursor.OpenTable()->FieldManager()->FieldDefs();
        buffer[0] = 1;  // ID NULL, N set
        std::memcpy(buffer + fields.FieldDef(1)->MemoryOffset, &Value, 4);
        return Cursor.OpenTable()->InsertRecord(&Cursor);
    }
    int32_t CurrentID(DiskCursor& Cursor) {
        const TQRDFieldDefs& fields = *Cursor.OpenTable()->FieldManager()->FieldDefs();
        int32_t id = 0;
        std::memcpy(&id, Cursor.Current() + fields.FieldDef(0)->MemoryOffset, 4);
        return id;
    }
    int64_t Count(DiskCursor& Cursor) { return Cursor.OpenTable()->GetRecordCount(&Cursor, false); }
    TQRDTableState StoredState() { return Session1->DatabaseData()->GetTableState(u"T"); }

    std::unique_ptr<TQRDLocalSession> Session1;
    std::unique_ptr<TQRDLocalSession> Session2;
    std::unique_ptr<DiskCursor> Cursor1;
    std::unique_ptr<DiskCursor> Cursor2;

private:
    std::unique_ptr<TQRDLocalSession> NewSession() {
        auto session = std::make_unique<TQRDLocalSession>();
        session->SetDatabaseName(FPath);
        session->SetDatabaseFileName(FPath);
        session->SetExclusive(false);
        session->Options() = TQRDOptions{100, 4096, 8, 5};
        session->LockParams() = TQRDLockParams{100, 1};
        return session;
    }

    std::string FPath;
};

class LocalDiskTables : public ::testing::Test {
protected:
    void SetUp() override {
        TQRDDatabaseDataRegistry::Create();
        StartUpStorageTables();
    }
    void TearDown() override {
        TQRDDatabaseFile::FailWrite(0, 0);
        TQRDDatabaseFile::SetWriteLog(nullptr);
        ShutDownStorageTables();
        TQRDDatabaseDataRegistry::Free();
    }

    platform_test::TempFolder folder;
};

TEST_F(LocalDiskTables, AnInsertOutsideATransactionIsReadByTheOtherSessionAtOnce) {
    LocalDiskTable t(folder / "insert.qrd");
    const TQRDTableState before = t.StoredState();
    ASSERT_TRUE(t.Insert(*t.Cursor1, 7));
    EXPECT_EQ(t.CurrentID(*t.Cursor1), 1);
    EXPECT_EQ(t.Count(*t.Cursor2), 1);
    const TQRDTableState after = t.StoredState();
    EXPECT_EQ(after.TableState, before.TableState + 1);
    EXPECT_EQ(after.LastTableOperation, ltoInsert);
    EXPECT_EQ(after.TableFailureFlags & 1, 0);
}

TEST_F(LocalDiskTables, AFailedWriteOfTheInsertLeavesTheFailureFlagAndNoRecord) {
    // The first write after the table state's slot (the 16-byte write that sets the
    // failure flag), found by the same insert on a database made the same way.
    int32_t n = 0;
    {
        LocalDiskTable dry(folder / "dry.qrd");
        std::vector<int64_t> counts;
        TQRDDatabaseFile::SetWriteLog([&](int64_t, int64_t Count) { counts.push_back(Count); });
        ASSERT_TRUE(dry.Insert(*dry.Cursor1, 7));
        TQRDDatabaseFile::SetWriteLog(nullptr);
        for (size_t i = 0; i < counts.size() && n == 0; ++i)
            if (counts[i] == 16) n = static_cast<int32_t>(i) + 2;
        ASSERT_GT(n, 0);
        ASSERT_LE(static_cast<size_t>(n), counts.size());
    }
    LocalDiskTable t(folder / "fail.qrd");
    TQRDDatabaseFile::FailWrite(n, EIO);
    EXPECT_GT(ErrorOf([&] { t.Insert(*t.Cursor1, 7); }).Code, 0);
    TQRDDatabaseFile::FailWrite(0, 0);
    EXPECT_EQ(t.StoredState().TableFailureFlags & 1, 1);
    EXPECT_EQ(t.Count(*t.Cursor1), 0);
    EXPECT_EQ(t.Count(*t.Cursor2), 0);
    ASSERT_TRUE(t.Insert(*t.Cursor1, 8));
    EXPECT_EQ(t.CurrentID(*t.Cursor1), 1);
    EXPECT_EQ(t.Count(*t.Cursor2), 1);
}

TEST_F(LocalDiskTables, ATransactionsRecordIsSeenByTheOtherSessionOnlyAfterItsCommit) {
    LocalDiskTable t(folder / "commit.qrd");
    t.Session1->StartTransaction();
    ASSERT_TRUE(t.Insert(*t.Cursor1, 1));
    ASSERT_TRUE(t.Insert(*t.Cursor1, 2));
    EXPECT_EQ(t.Count(*t.Cursor2), 0);
    t.Session1->Commit(false);
    EXPECT_EQ(t.Count(*t.Cursor2), 2);
    EXPECT_EQ(t.StoredState().LastTableOperation, ltoCommit);

    t.Session1->StartTransaction();
    ASSERT_TRUE(t.Insert(*t.Cursor1, 3));
    t.Session1->Rollback();
    EXPECT_EQ(t.Count(*t.Cursor2), 2);
    EXPECT_EQ(t.Count(*t.Cursor1), 2);
}

TEST_F(LocalDiskTables, ARecordOfATransactionLeftByADisconnectIsDiscarded) {
    LocalDiskTable t(folder / "leave.qrd");
    t.Session1->StartTransaction();
    ASSERT_TRUE(t.Insert(*t.Cursor1, 1));
    t.Session1->SetConnected(false);
    EXPECT_FALSE(t.Cursor1->Opened());
    EXPECT_EQ(t.Count(*t.Cursor2), 0);
}

}  // namespace
}  // namespace qrd
