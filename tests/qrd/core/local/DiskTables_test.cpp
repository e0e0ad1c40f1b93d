// Local sessions on a real disk database: records written to a disk table outside and
// inside transactions, seen by a second session, and a write whose page writes fail.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/Clock.h"
#include "qrd/core/base/QRDAdvancedTableData.h"
#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/core/local/QRDLocalEngine.h"
#include "qrd/storage/pages/QRDDatabaseFile.h"
#include "qrd/storage/pages/QRDInternalFile.h"
#include "qrd/storage/tables/QRDDiskTables.h"
#include "tests/platform/os/PeerProcess.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qrd/core/base/TestIndex.h"
#include "tests/qrd/storage/pages/StorageClockScope.h"
#include "tests/qrd/storage/tables/DiskTableTestSupport.h"

namespace qrd {
namespace {

using core_test::ErrorOf;
using tables_test::DiskCursor;

// A disk database in a fresh folder with table T (ID autoincrement, N integer, NOT NULL
// "NN" on N), and two local sessions connected to it, each with a cursor open on T.
class LocalDiskTable {
public:
    // With WithIndex, T has the index IX on N; OpenCursors opens a cursor of each
    // session on T.
    explicit LocalDiskTable(const std::string& Path, bool WithIndex = false, bool OpenCursors = true,
                            TQRDLockParams LockParams = {100, 1})
        : FPath(Path), FLockParams(LockParams) {
        // The maker only creates the file. Sessions 1 and 2 connect to it afterwards, so the
        // database must exist before SetConnected runs.
        auto maker = NewSession();
        maker->CreateDatabase();
        Session1 = NewSession();
        Session2 = NewSession();
        Session1->SetConnected(true);
        Session2->SetConnected(true);
        {
            // The creating cursor and the definitions live in this block, so the creator is gone
            // before Cursor1 and Cursor2 are made.
            TQRDFieldDefs fields;
            TQRDFieldDef* id = fields.AddCreated();
            id->SetName(u"ID");
            id->SetFieldDefDataType(aftAutoInc, 0);
            TQRDFieldDef* n = fields.AddCreated();
            n->SetName(u"N");
            n->SetFieldDefDataType(aftInteger, 0);
            TQRDIndexDefs indexes;
            if (WithIndex) {
                TQRDIndexDef* index = indexes.AddCreated();
                index->SetName(u"IX");
                index->SetColumnCount(1);
                index->Columns(0).SetFieldName(u"N");
            }
            TQRDConstraintDefs constraints;
            // The constraint names its column by text, so "N" here has to match the name given to
            // the field above. The constraint test expects both names, NN and N, in the error
            // text.
            TQRDConstraintDefNotNull* notNull = constraints.AddNotNull();
            notNull->SetName(u"NN");
            notNull->ColumnName = u"N";
            DiskCursor creator(Session1->DatabaseData(), Session1.get(), u"T");
            creator.Create(&fields, &indexes, &constraints);
        }
        Cursor1 = NewCursor(*Session1);
        Cursor2 = NewCursor(*Session2);
        // Tests that look at the first open, the last close or an exclusive open pass OpenCursors
        // = false. The two cursors then exist but are closed, and the test opens them in the order
        // it needs.
        if (!OpenCursors) return;
        Cursor1->Open();
        Cursor2->Open();
    }
    std::unique_ptr<DiskCursor> NewCursor(TQRDLocalSession& Session, bool Exclusive = false) {
        return std::make_unique<DiskCursor>(Session.DatabaseData(), &Session, u"T", Exclusive);
    }
    // The look-up is made anew on each call and gives null once the last cursor on T is closed. A
    // pointer taken from it must not be kept across that close, and Session1 has to be connected
    // for the call.
    TQRDTableData* Table() { return Session1->DatabaseData()->FindTableDataByName(u"T"); }
    ~LocalDiskTable() {
        // The cursors go first because they were built on a raw pointer to their session and on
        // its database data. Resetting a cursor the test has already reset does nothing.
        Cursor1.reset();
        Cursor2.reset();
        Session1.reset();
        Session2.reset();
    }

    // Inserts a record with N = Value (NULL when Null) and ID NULL through Cursor.
    bool Insert(DiskCursor& Cursor, int32_t Value, bool Null = false) {
        // The record is built by hand in the cursor's own buffer, which InsertRecord then stores.
        // The cursor must be open, since OpenTable is used straight away for the field offsets.
        uint8_t* buffer = Cursor.Current();
        std::memset(buffer, 0, static_cast<size_t>(Cursor.RecordBufferSize()));
        const TQRDFieldDefs& fields = *Cursor.OpenTable()->FieldManager()->FieldDefs();
        // Byte 0 holds the null flags, one bit per field from the lowest: 1 (binary 01) marks only
        // ID as NULL, 3 (binary 11) marks ID and N. ID is left NULL so that the insert gives it
        // the next autoincrement value.
        buffer[0] = Null ? 3 : 1;  // ID NULL, N set unless Null
        std::memcpy(buffer + fields.FieldDef(1)->MemoryOffset, &Value, 4);
        return Cursor.OpenTable()->InsertRecord(&Cursor);
    }
    int32_t CurrentID(DiskCursor& Cursor) {
        // The ID is read from the cursor's buffer and not from the file, so it is the new record's
        // ID only right after an insert through the same cursor.
        const TQRDFieldDefs& fields = *Cursor.OpenTable()->FieldManager()->FieldDefs();
        int32_t id = 0;
        std::memcpy(&id, Cursor.Current() + fields.FieldDef(0)->MemoryOffset, 4);
        return id;
    }
    // The count is made for the cursor's session, so two cursors can give different numbers while
    // a transaction is open. Many tests use this to see what each session can see.
    int64_t Count(DiskCursor& Cursor) { return Cursor.OpenTable()->GetRecordCount(&Cursor, false); }
    // The ids of T's records in physical order, read through Cursor (left at EOF).
    std::vector<TQRDRecordID> RecordIDs(DiskCursor& Cursor) {
        std::vector<TQRDRecordID> ids;
        // InternalFirst puts the cursor before the first record, so the first grmNext gives that
        // record. Any result but grrOK ends the walk, which is why tests compare the size of the
        // list with the number they expect.
        Cursor.InternalFirst();
        while (Cursor.OpenTable()->GetRecordBuffer(&Cursor, grmNext) == grrOK) ids.push_back(Cursor.CurrentRecordID);
        return ids;
    }
    // Puts Cursor on the record Id, as a positioned cursor stands.
    static void StandOn(DiskCursor& Cursor, const TQRDRecordID& Id) {
        // Only the position is set; the buffer keeps what it held. A caller that needs the
        // record's contents, as before an update, must read it with grmCurrent afterwards. Both
        // flags have to be cleared because a cursor marked BOF or EOF is refused by edit and
        // update.
        Cursor.CurrentRecordID = Id;
        Cursor.FirstPosition = Cursor.LastPosition = false;
    }
    // True when the session takes RW on T and gives it back without waiting on the clock.
    bool RWGrantedAtOnce(platform::TestClock& Clock, TQRDLocalSession& Session) {
        // A lock that is not free makes the session wait on the clock, so unchanged ticks mean the
        // first try succeeded. This holds only while a StorageClockScope has put this same clock
        // in place.
        const uint32_t start = Clock.Ticks();
        auto* table = static_cast<TQRDAdvancedTableData*>(Table());
        const bool granted = table->TryToLockTableRW(Session.SessionID());
        // The lock is given back only if it was granted, so the check leaves the table as it found
        // it.
        if (granted) table->TryToUnlockTableRW(Session.SessionID());
        return granted && Clock.Ticks() == start;
    }
    // Each call returns a state of its own by value, so a test can keep one from before an
    // operation and compare it with one taken after.
    TQRDTableState StoredState() { return Session1->DatabaseData()->GetTableState(u"T"); }

    // A new session on the file, not connected.
    std::unique_ptr<TQRDLocalSession> NewSession() {
        // Every session gets the same path as name and file name, which is how sessions come to
        // share one database. Options and lock parameters are set here, before the caller creates
        // or connects anything.
        auto session = std::make_unique<TQRDLocalSession>();
        session->SetDatabaseName(FPath);
        session->SetDatabaseFileName(FPath);
        session->SetExclusive(false);
        session->Options() = TQRDOptions{100, 4096, 8, 5};
        session->LockParams() = FLockParams;
        return session;
    }

    // The cursors are declared after the sessions, so they are also destroyed before them when the
    // constructor throws halfway and the destructor does not run.
    std::unique_ptr<TQRDLocalSession> Session1;
    std::unique_ptr<TQRDLocalSession> Session2;
    std::unique_ptr<DiskCursor> Cursor1;
    std::unique_ptr<DiskCursor> Cursor2;

private:
    std::string FPath;
    TQRDLockParams FLockParams;
};

// The registry exists before the storage tables start and is freed after they shut down. A
// LocalDiskTable made in a test body is destroyed before TearDown, so no session outlives the
// registry.
class LocalDiskTables : public ::testing::Test {
protected:
    void SetUp() override {
        TQRDDatabaseDataRegistry::Create();
        StartUpStorageTables();
    }
    void TearDown() override {
        // The write failure and the write log are static, so they would carry over into the next
        // test when an ASSERT leaves this one early. The log's callback also refers to a local of
        // the test body that is gone by then.
        TQRDDatabaseFile::FailWrite(0, 0);
        TQRDDatabaseFile::SetWriteLog(nullptr);
        ShutDownStorageTables();
        TQRDDatabaseDataRegistry::Free();
    }

    platform_test::TempFolder folder;
};

// One insert moves TableState by exactly one. Bit 0 of the failure flags is clear again
// afterwards; the next test stops an insert between the setting and the clearing of that bit.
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
        // The dry run performs the same insert on a database of its own and only records the size
        // of each write. The log is set after the database is built, so its first entry belongs to
        // the insert.
        LocalDiskTable dry(folder / "dry.qrd");
        std::vector<int64_t> counts;
        TQRDDatabaseFile::SetWriteLog([&](int64_t, int64_t Count) { counts.push_back(Count); });
        ASSERT_TRUE(dry.Insert(*dry.Cursor1, 7));
        TQRDDatabaseFile::SetWriteLog(nullptr);
        // FailWrite counts from 1 while i counts from 0, so i + 1 is the 16-byte write itself and
        // i + 2 the write after it. With that write third in the log, i = 2 and n = 4. The loop
        // stops at the first match because n is then no longer 0.
        for (size_t i = 0; i < counts.size() && n == 0; ++i)
            if (counts[i] == 16) n = static_cast<int32_t>(i) + 2;
        // An n of 0 would mean that no 16-byte write was logged, and FailWrite(0, 0) is the call
        // that switches the failure off. The next check makes sure the insert has a write after
        // the flag at all, so the failure falls inside it.
        ASSERT_GT(n, 0);
        ASSERT_LE(static_cast<size_t>(n), counts.size());
    }
    LocalDiskTable t(folder / "fail.qrd");
    // The failure is armed only now, after the second database has been built, so that the count
    // starts with the insert as it did in the dry run.
    TQRDDatabaseFile::FailWrite(n, EIO);
    EXPECT_GT(ErrorOf([&] { t.Insert(*t.Cursor1, 7); }).Code, 0);
    // The failure is switched off before the checks, so that they and the second insert work on a
    // file that takes writes again.
    TQRDDatabaseFile::FailWrite(0, 0);
    // Bit 0 was written before the failing write and nothing cleared it, so the stored state still
    // shows the broken insert although no record can be counted.
    EXPECT_EQ(t.StoredState().TableFailureFlags & 1, 1);
    EXPECT_EQ(t.Count(*t.Cursor1), 0);
    EXPECT_EQ(t.Count(*t.Cursor2), 0);
    ASSERT_TRUE(t.Insert(*t.Cursor1, 8));
    // The ID is 1 and not 2: the failed insert used up no autoincrement value.
    EXPECT_EQ(t.CurrentID(*t.Cursor1), 1);
    EXPECT_EQ(t.Count(*t.Cursor2), 1);
}

TEST_F(LocalDiskTables, AConstraintFailureStoresNothingAndGivesTheLockBack) {
    platform::TestClock clock;
    // The scope is declared before t, so the test clock stays in place until the table and its
    // sessions are closed.
    storage_test::StorageClockScope scope{clock};
    LocalDiskTable t(folder / "constraint.qrd");
    const TQRDTableState before = t.StoredState();
    // Null = true makes the flag byte 3, so N arrives as NULL and breaks the constraint NN before
    // a record is stored.
    EXPECT_EQ(ErrorOf([&] { t.Insert(*t.Cursor1, 0, true); }),
              core_test::Error(30026, "Constraint 'NN' violated. Value in field 'N' cannot be null"));
    // The cursor keeps an error code of its own beside the error that is thrown, and both have to
    // be set.
    EXPECT_EQ(t.Cursor1->ErrorCode(), -8);
    EXPECT_EQ(t.StoredState().TableState, before.TableState);
    EXPECT_EQ(t.Count(*t.Cursor1), 0);
    EXPECT_EQ(t.Count(*t.Cursor2), 0);
    // Session 2 could not take RW without waiting if the failed insert had kept its table lock.
    EXPECT_TRUE(t.RWGrantedAtOnce(clock, *t.Session2));
}

TEST_F(LocalDiskTables, ADeleteLeavesTheCursorOnTheNextThePriorOrBeforeTheFirstRecord) {
    platform::TestClock clock;
    storage_test::StorageClockScope scope{clock};
    struct Case {
        int Records;
        size_t Deleted;  // index of the deleted record in physical order
        bool AtBOF;
        size_t Then;  // index of the record the cursor is on afterwards
    };
    // Deleting the only record leaves the cursor at BOF, so Then is not used there. Of three
    // records, deleting index 1 moves the cursor on to index 2, and deleting the last, index 2,
    // moves it back to index 1.
    const Case cases[] = {{1, 0, true, 0}, {3, 1, false, 2}, {3, 2, false, 1}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Deleted);
        // Each case gets a file of its own, delete1.qrd to delete3.qrd, so no record of an earlier
        // case can shift the positions.
        LocalDiskTable t(folder / ("delete" + std::to_string(++n) + ".qrd"));
        for (int i = 0; i < c.Records; ++i) ASSERT_TRUE(t.Insert(*t.Cursor1, i));
        const std::vector<TQRDRecordID> ids = t.RecordIDs(*t.Cursor1);
        ASSERT_EQ(ids.size(), static_cast<size_t>(c.Records));
        // RecordIDs has left the cursor at EOF, so it is put on the record to delete by hand.
        LocalDiskTable::StandOn(*t.Cursor1, ids[c.Deleted]);
        const TQRDTableState before = t.StoredState();
        ASSERT_TRUE(t.Table()->DeleteRecord(t.Cursor1.get()));
        const TQRDTableState after = t.StoredState();
        EXPECT_EQ(after.TableState, before.TableState + 1);
        EXPECT_EQ(after.LastTableOperation, ltoDelete);
        EXPECT_EQ(t.Cursor1->FirstPosition, c.AtBOF);
        EXPECT_FALSE(t.Cursor1->LastPosition);
        // At BOF the cursor is on no record, so its CurrentRecordID is compared only in the other
        // cases.
        if (!c.AtBOF) {
            EXPECT_EQ(t.Cursor1->CurrentRecordID, ids[c.Then]);
        }
        EXPECT_EQ(t.Count(*t.Cursor2), c.Records - 1);
        EXPECT_TRUE(t.RWGrantedAtOnce(clock, *t.Session2));  // the record and table locks are gone
    }
}

TEST_F(LocalDiskTables, DeletingEveryVisibleRecordEmptiesTheTableAndEachIndexInOneStep) {
    // The store is declared before t and so outlives the table whose index calls it records.
    core_test::TTestIndexStore indexes;
    LocalDiskTable t(folder / "empty.qrd", true);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(t.Insert(*t.Cursor1, i));
    const int32_t ix = t.Table()->IndexManager()->IndexDefs()->Items(0)->ObjectID();
    // This is a copy of the call counters. The inserts have already changed them, so the checks
    // below compare against these values and not against zero.
    const core_test::TTestIndexCalls calls = indexes.Data(ix).Calls;
    const TQRDTableState before = t.StoredState();
    t.Cursor1->InternalFirst();
    // Three records go in one operation: Empty is called once more on the index, Delete not at
    // all, and TableState moves by one instead of three.
    t.Table()->DeleteVisibleRecords(t.Cursor1.get());
    EXPECT_EQ(t.Count(*t.Cursor1), 0);
    EXPECT_EQ(t.Count(*t.Cursor2), 0);
    EXPECT_EQ(indexes.Data(ix).Calls.Empty, calls.Empty + 1);
    EXPECT_EQ(indexes.Data(ix).Calls.Delete, calls.Delete);  // no record deleted one by one
    EXPECT_TRUE(indexes.Data(ix).Entries.empty());
    const TQRDTableState after = t.StoredState();
    EXPECT_EQ(after.TableState, before.TableState + 1);
    EXPECT_EQ(after.LastTableOperation, ltoDelete);
    // No record is left to stand on, so the cursor is at BOF, as after deleting a table's only
    // record.
    EXPECT_TRUE(t.Cursor1->FirstPosition);
    ASSERT_TRUE(t.Insert(*t.Cursor2, 9));  // the emptied table takes records again
    EXPECT_EQ(t.Count(*t.Cursor1), 1);
}

TEST_F(LocalDiskTables, EditingAndUpdatingNeedTheCursorOnAnExistingRecord) {
    platform::TestClock clock;
    storage_test::StorageClockScope scope{clock};
    LocalDiskTable t(folder / "positions.qrd");
    const std::string prefix = "Error in table 'T', inMemory = False - ";
    // The error texts carry the session's ID, which is known only at run time, so the expected
    // texts are put together here.
    const std::string session = "SessionID = " + std::to_string(t.Session1->SessionID());
    struct Case {
        bool AtBOF;
        bool Update;
        int32_t Code;
        std::string Text;
    };
    const Case cases[] = {
        {true, false, 11919, prefix + "cursor is on BOF position. " + session},
        {false, true, 11918, prefix + "cursor is on EOF position. " + session},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Code);
        // The two flags are set by hand and always opposite, so each case meets exactly one of the
        // refusals: EditRecord at BOF, UpdateRecord at EOF. The table is still empty, so no record
        // is needed for either.
        t.Cursor1->FirstPosition = c.AtBOF;
        t.Cursor1->LastPosition = !c.AtBOF;
        TQRDTableData* table = t.Table();
        EXPECT_EQ(ErrorOf([&] {
                      if (c.Update)
                          table->UpdateRecord(t.Cursor1.get());
                      else
                          table->EditRecord(t.Cursor1.get());
                  }),
                  core_test::Error(c.Code, c.Text));
    }
    ASSERT_TRUE(t.Insert(*t.Cursor1, 5));
    const TQRDRecordID id = t.Cursor1->CurrentRecordID;
    // Both cursors now stand on the same record. Cursor1 is not told of the deletion and keeps the
    // old ID, so its update has to find out for itself that the record is gone.
    LocalDiskTable::StandOn(*t.Cursor2, id);
    ASSERT_TRUE(t.Table()->DeleteRecord(t.Cursor2.get()));  // the other session deleted it
    EXPECT_EQ(ErrorOf([&] { t.Table()->UpdateRecord(t.Cursor1.get()); }),
              core_test::Error(11916, prefix + "record does not exist. ID = (" + std::to_string(id.PageNo) + ", " +
                                          std::to_string(id.PageItemNo) + "), " + session));
    // The refused update must not leave a table lock behind, or session 2 would have to wait here.
    EXPECT_TRUE(t.RWGrantedAtOnce(clock, *t.Session2));
}

TEST_F(LocalDiskTables, TheLastAutoincValueIsSetAndWritten) {
    LocalDiskTable t(folder / "autoinc.qrd");
    const TQRDTableState before = t.StoredState();
    // The value given is the last one used, so the next insert takes 51. The insert through
    // session 2 then takes 52, which shows that both sessions draw on one sequence.
    t.Table()->SetLastAutoincValue(50, 0, t.Cursor1.get());
    const TQRDTableState after = t.StoredState();
    EXPECT_EQ(after.TableState, before.TableState + 1);
    EXPECT_EQ(after.LastTableOperation, ltoSetAutoInc);
    EXPECT_EQ(after.TableFailureFlags & 1, 0);
    ASSERT_TRUE(t.Insert(*t.Cursor1, 1));
    EXPECT_EQ(t.CurrentID(*t.Cursor1), 51);
    ASSERT_TRUE(t.Insert(*t.Cursor2, 2));
    EXPECT_EQ(t.CurrentID(*t.Cursor2), 52);
}

// Cursor2 reads between the inserts and the commit and counts 0, then 2 once the commit is done. A
// transaction rolled back adds nothing for either session.
TEST_F(LocalDiskTables, ATransactionsRecordIsSeenByTheOtherSessionOnlyAfterItsCommit) {
    LocalDiskTable t(folder / "commit.qrd");
    t.Session1->StartTransaction();
    ASSERT_TRUE(t.Insert(*t.Cursor1, 1));
    ASSERT_TRUE(t.Insert(*t.Cursor1, 2));
    EXPECT_EQ(t.Count(*t.Cursor2), 0);
    t.Session1->Commit(false);
    EXPECT_EQ(t.Count(*t.Cursor2), 2);
    EXPECT_EQ(t.StoredState().LastTableOperation, ltoCommit);

    // The two committed records are the baseline: after the rollback both cursors count 2, so only
    // the third record was taken back.
    t.Session1->StartTransaction();
    ASSERT_TRUE(t.Insert(*t.Cursor1, 3));
    t.Session1->Rollback();
    EXPECT_EQ(t.Count(*t.Cursor2), 2);
    EXPECT_EQ(t.Count(*t.Cursor1), 2);
}

// The count a reader compares to know the records unchanged moves with every write,
// its undo, a commit and a rollback, and never with a read.
TEST_F(LocalDiskTables, TheRecordsChangeCountMovesWithEveryChangeAndNoRead) {
    // The actions run in order on one table and build on each other. The transaction started here
    // stays open up to the rollback case, and the insert outside a transaction has to come after
    // it, because a writing transaction keeps other writers out.
    LocalDiskTable t(folder / "changes.qrd");
    t.Session1->StartTransaction();
    ASSERT_TRUE(t.Insert(*t.Cursor1, 1));
    ASSERT_TRUE(t.Insert(*t.Cursor1, 2));
    // The first record's ID is kept for the update and the delete. The update leaves the record
    // under this ID, so the delete after it can still find it.
    const TQRDRecordID first = t.RecordIDs(*t.Cursor1).front();
    struct Case {
        const char* Name;
        std::function<void()> Action;
        bool Moves;
    };
    const std::vector<Case> cases{
        {"a read of every record", [&] { t.RecordIDs(*t.Cursor1); }, false},
        {"a record count", [&] { t.Count(*t.Cursor1); }, false},
        {"an insert", [&] { ASSERT_TRUE(t.Insert(*t.Cursor1, 3)); }, true},
        {"an update",
         [&] {
             LocalDiskTable::StandOn(*t.Cursor1, first);
             // The buffer still holds the record of the insert before, so the record to update is
             // read into it first; otherwise its contents would be replaced by those of the other
             // record.
             ASSERT_EQ(t.Table()->GetRecordBuffer(t.Cursor1.get(), grmCurrent), grrOK);
             ASSERT_TRUE(t.Table()->UpdateRecord(t.Cursor1.get()));
         },
         true},
        {"a delete",
         [&] {
             LocalDiskTable::StandOn(*t.Cursor1, first);
             ASSERT_TRUE(t.Table()->DeleteRecord(t.Cursor1.get()));
         },
         true},
        {"a rollback", [&] { t.Session1->Rollback(); }, true},
        {"an insert outside a transaction", [&] { ASSERT_TRUE(t.Insert(*t.Cursor2, 4)); }, true},
        {"a commit",
         [&] {
             t.Session1->StartTransaction();
             ASSERT_TRUE(t.Insert(*t.Cursor1, 5));
             // The count is taken between the insert and the commit. The loop's own comparison
             // spans both and would pass on the insert alone, so the commit's move is checked
             // here.
             const uint64_t inserted = t.Table()->RecordsChangeCount();
             t.Session1->Commit(false);
             EXPECT_NE(t.Table()->RecordsChangeCount(), inserted);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const uint64_t before = t.Table()->RecordsChangeCount();
        c.Action();
        // Only a difference is checked, not its size, since a reader too only needs to know
        // whether the count is still the same.
        EXPECT_EQ(t.Table()->RecordsChangeCount() != before, c.Moves);
    }
}

TEST_F(LocalDiskTables, ARecordOfATransactionLeftByADisconnectIsDiscarded) {
    LocalDiskTable t(folder / "leave.qrd");
    t.Session1->StartTransaction();
    ASSERT_TRUE(t.Insert(*t.Cursor1, 1));
    // Disconnecting ends the session in the middle of its transaction, without Commit or Rollback.
    // It also closes the session's cursor, while the cursor object itself stays with t.
    t.Session1->SetConnected(false);
    EXPECT_FALSE(t.Cursor1->Opened());
    EXPECT_EQ(t.Count(*t.Cursor2), 0);
}

TEST_F(LocalDiskTables, TheRecordCachesLiveFromTheFirstOpenToTheLastClose) {
    // The cursors start closed, so that the first open below is the one that creates the caches.
    LocalDiskTable t(folder / "caches.qrd", false, false);
    t.Cursor1->Open();
    ASSERT_NE(t.Table(), nullptr);
    EXPECT_NE(t.Table()->RecordBufferCache(), nullptr);
    EXPECT_NE(t.Table()->FindRecordCache(), nullptr);
    t.Cursor2->Open();
    // Cursor2 still has the table open, so closing the first cursor must leave the caches alone.
    t.Cursor1->Close();
    EXPECT_NE(t.Table()->RecordBufferCache(), nullptr);
    t.Cursor2->Close();
    // The disk table frees itself with its last cursor.
    EXPECT_EQ(t.Table(), nullptr);
    // The table data was freed, so this open makes a new one with caches of its own.
    t.Cursor1->Open();
    EXPECT_NE(t.Table()->RecordBufferCache(), nullptr);
    EXPECT_NE(t.Table()->FindRecordCache(), nullptr);
}

TEST_F(LocalDiskTables, ClosingTheLastCursorOfASessionClearsItsIndexCache) {
    core_test::TTestIndexStore indexes;
    LocalDiskTable t(folder / "index.qrd", true, false);
    auto second = t.NewCursor(*t.Session1);
    t.Cursor1->Open();
    second->Open();
    // Cursor2 keeps the table open through both closes below. A cleared cache therefore comes from
    // the end of session 1's use and not from the end of the table data.
    t.Cursor2->Open();
    const int32_t ix = t.Table()->IndexManager()->IndexDefs()->Items(0)->ObjectID();
    const int32_t session1 = t.Session1->SessionID();
    ASSERT_TRUE(t.Insert(*t.Cursor1, 4));  // the insert opens the index
    // This is a reference, not a copy, so the size read after each close includes the entries
    // which that close added.
    const std::vector<int32_t>& cleared = indexes.Data(ix).Calls.ClearedSessions;
    const size_t mark = cleared.size();
    // Session 1 still has its second cursor open, so nothing may be cleared yet. Only the close of
    // that one adds an entry, and exactly one, for session 1.
    t.Cursor1->Close();
    EXPECT_EQ(cleared.size(), mark);
    second->Close();
    // Entries from before the mark may come from the opens and the insert, so only those behind it
    // are compared.
    EXPECT_EQ(std::vector<int32_t>(cleared.begin() + static_cast<std::ptrdiff_t>(mark), cleared.end()),
              std::vector<int32_t>{session1});
}

TEST_F(LocalDiskTables, AnExclusiveOpenWaitsForTheOtherSessionsCursorsAndTheCloseRecomputesIt) {
    LocalDiskTable t(folder / "exclusive.qrd", false, false);
    t.Cursor1->Open();
    // The exclusive cursor belongs to session 2, so an open cursor of session 1 is enough to
    // refuse it. Once that cursor is closed, the same cursor object can be opened again.
    auto exclusive = t.NewCursor(*t.Session2, true);
    EXPECT_EQ(ErrorOf([&] { exclusive->Open(); }),
              core_test::Error(10810, "Error - table 'T' is already opened in exclusive mode"));
    t.Cursor1->Close();
    exclusive->Open();
    EXPECT_TRUE(t.Table()->Exclusive());
    t.Cursor2->Open();  // a shared cursor of the same session
    EXPECT_TRUE(t.Table()->Exclusive());
    // The shared cursor is the only one left open. The table must now count as shared again,
    // although it was opened as exclusive and has not been closed in between.
    exclusive->Close();
    EXPECT_FALSE(t.Table()->Exclusive());
}

// An exclusive table lock first takes its byte of the table's lock file, then writes
// the file's header and record areas: when such a write fails, the byte goes back and
// the table stays free for every session.
TEST_F(LocalDiskTables, AnExclusiveLockWhoseLockFileWriteFailsLeavesTheTableFree) {
    LocalDiskTable t(folder / "x.qrd", false, false);
    auto first = t.NewCursor(*t.Session1, true);
    // The 1 stands for the very next write. No cursor is open yet, so that write is the one the
    // exclusive lock makes to its lock file.
    TQRDDatabaseFile::FailWrite(1, EIO);
    EXPECT_EQ(ErrorOf([&] { first->Open(); }).Code, 10654);
    TQRDDatabaseFile::FailWrite(0, 0);
    // Session 2 can open T and insert only if the failed lock left nothing behind.
    t.Cursor2->Open();
    EXPECT_TRUE(t.Insert(*t.Cursor2, 1));
    // The shared cursor has to be closed first, since an exclusive open is refused while another
    // session has T open.
    t.Cursor2->Close();
    auto again = t.NewCursor(*t.Session1, true);
    again->Open();
    EXPECT_TRUE(t.Table()->Exclusive());
}

// A disk DeleteTable or RenameField works on a table data of its own: no other
// session's look-up may find it (and free it under the operation when done with it).
TEST_F(LocalDiskTables, APrivateTableDataIsFoundByNoLookUpOfAnotherSession) {
    LocalDiskTable t(folder / "private.qrd", false, false);
    TQRDDatabaseData* database = t.Session1->DatabaseData();
    t.Cursor2->Open();
    t.Cursor2->Close();  // the last close frees the shared table data
    ASSERT_EQ(database->FindTableDataByName(u"T"), nullptr);
    // The caller owns the private table data and frees it through this pointer. It is declared
    // after t and so is destroyed before the database data it belongs to loses its sessions.
    const std::unique_ptr<TQRDTableData> mine(database->CreatePrivateTableData(t.Cursor1.get()));
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(database->FindTableDataByName(u"T"), nullptr);
    t.Cursor2->Open();
    // The open makes a shared table data of its own beside the private one, and from then on the
    // look-up by name gives that shared one.
    EXPECT_NE(t.Cursor2->OpenTable(), mine.get());
    EXPECT_EQ(database->FindTableDataByName(u"T"), t.Cursor2->OpenTable());
    t.Cursor2->Close();
}

TEST_F(LocalDiskTables, DeletingAnUnknownIndexOfADiskTableIsRefused) {
    LocalDiskTable t(folder / "unknown.qrd", false, false);
    // Changes to the table's structure are tried through an exclusive cursor, so the errors below
    // come from the missing index and field and not from a lock.
    auto exclusive = t.NewCursor(*t.Session1, true);
    exclusive->Open();
    const TQRDTableState before = t.StoredState();
    // T was created without an index here, so no index has the ID 99. The unchanged
    // TableMetaDataState shows that the refusal came before anything was written.
    EXPECT_EQ(ErrorOf([&] { exclusive->OpenTable()->DeleteIndex(99, exclusive.get()); }),
              core_test::Error(11379, "Cannot find index by ID = 99"));
    EXPECT_EQ(t.StoredState().TableMetaDataState, before.TableMetaDataState);
    EXPECT_EQ(ErrorOf([&] { exclusive->OpenTable()->RenameField(exclusive.get(), u"X", u"Y"); }),
              core_test::Error(30343, "Field 'X' not found"));
}

TEST_F(LocalDiskTables, SessionsOnOneFileShareOneDatabaseDataAndEachDisconnectClosesItsCursors) {
    // The registry may hold the start-up's own databases besides.
    const int32_t others = TQRDDatabaseDataRegistry::Count();
    LocalDiskTable t(folder / "share.qrd");
    // Two connected sessions add one entry, not two, because both use the same database data.
    EXPECT_EQ(TQRDDatabaseDataRegistry::Count(), others + 1);
    EXPECT_EQ(t.Session1->DatabaseData(), t.Session2->DatabaseData());
    ASSERT_TRUE(t.Insert(*t.Cursor2, 5));
    // The record was written by session 2, whose cursor must go on working after session 1 has
    // left.
    t.Session1->SetConnected(false);
    EXPECT_FALSE(t.Cursor1->Opened());
    EXPECT_TRUE(t.Cursor2->Opened());
    EXPECT_EQ(t.Count(*t.Cursor2), 1);
    t.Session2->SetConnected(false);
    EXPECT_FALSE(t.Cursor2->Opened());
    // The entry goes with the last session that disconnects, so the count is back at its starting
    // value.
    EXPECT_EQ(TQRDDatabaseDataRegistry::Count(), others);
    // Destroying the closed cursors does nothing more.
    t.Cursor1.reset();
    t.Cursor2.reset();
}

TEST_F(LocalDiskTables, CreatingADatabaseThatAnotherSessionHasOpenIsRefused) {
    LocalDiskTable t(folder / "open.qrd");
    auto creator = t.NewSession();
    EXPECT_EQ(ErrorOf([&] { creator->CreateDatabase(); }),
              core_test::Error(20092, "Cannot create database. Database is already open"));
    // The refused creator must not be counted as a third session of the open database, and the
    // table must still be readable.
    EXPECT_EQ(t.Session1->DatabaseData()->SessionsCount(), 2);
    EXPECT_EQ(t.Count(*t.Cursor1), 0);
    EXPECT_FALSE(creator->Connected());
}

TEST_F(LocalDiskTables, QuestionsOfAnUnconnectedSessionLeaveNoDatabaseBehind) {
    const std::string path = folder / "closed.qrd";
    const int32_t others = TQRDDatabaseDataRegistry::Count();
    {
        // This object exists only to leave a file with table T behind. Its sessions are gone at
        // the end of the block, as the registry count after it confirms.
        LocalDiskTable t(path, false, false);
    }
    EXPECT_EQ(TQRDDatabaseDataRegistry::Count(), others);
    // The session gets only its names and SetConnected is not called, so each question below has
    // to reach the file without a connection.
    auto session = std::make_unique<TQRDLocalSession>();
    session->SetDatabaseName(path);
    session->SetDatabaseFileName(path);
    EXPECT_FALSE(session->IsDatabaseEncrypted());
    EXPECT_DOUBLE_EQ(session->GetFormatVersion(), 6.0);
    EXPECT_GT(session->GetTotalPageCount(), 0);
    EXPECT_TRUE(session->TableExists(u"T"));
    // Table names are compared without regard to case, so "t" finds T.
    EXPECT_TRUE(session->TableExists(u"t"));
    EXPECT_FALSE(session->TableExists(u"U"));
    EXPECT_EQ(TQRDDatabaseDataRegistry::Count(), others);
    EXPECT_FALSE(session->Connected());
}

TEST_F(LocalDiskTables, FourWritersAndACounterEndWithEveryRecordAndOneStateStepPerInsert) {
    constexpr int Writers = 4;
    constexpr int PerWriter = 1000;
    // The writers compete for one table, so a session may wait far longer for a lock than with the
    // default of 100 tries; otherwise a slow turn would be counted as an error.
    LocalDiskTable t(folder / "concurrent.qrd", false, false, {10000, 1});
    std::vector<std::unique_ptr<TQRDLocalSession>> sessions;
    std::vector<std::unique_ptr<DiskCursor>> cursors;
    // The loop runs to Writers inclusive and makes five sessions: 0 to 3 for the writers and
    // number 4 for the counting thread. Each thread uses only its own session and cursor.
    for (int i = 0; i <= Writers; ++i) {
        sessions.push_back(t.NewSession());
        sessions.back()->SetConnected(true);
        cursors.push_back(t.NewCursor(*sessions.back()));
        cursors.back()->Open();
    }
    const uint32_t before = t.StoredState().TableState;
    std::atomic<int> errors{0};
    std::atomic<int> writing{Writers};
    std::atomic<int64_t> counted{0};
    {
        // The threads live in this block because a jthread joins when it is destroyed. The checks
        // after the block therefore see the final numbers, and the main thread can use the
        // counter's cursor.
        std::vector<std::jthread> threads;
        for (int w = 0; w < Writers; ++w)
            threads.emplace_back([&, w] {
                for (int i = 0; i < PerWriter; ++i) {
                    try {
                        // The values do not overlap between writers: writer 2 at i = 5 inserts
                        // 2005. A plain false counts as an error just as an exception does.
                        if (!t.Insert(*cursors[static_cast<size_t>(w)], w * PerWriter + i)) ++errors;
                    } catch (...) {
                        // An exception that left the thread's function would end the whole test
                        // program, so it is caught and counted.
                        ++errors;
                    }
                }
                // The counting thread runs until this reaches 0, so it has to be lowered after
                // failed inserts too, which the catch inside the loop ensures.
                --writing;
            });
        threads.emplace_back([&] {
            int64_t last = 0;
            while (writing.load() > 0) {
                try {
                    const int64_t n = t.Count(*cursors[Writers]);
                    // There are only inserts, so a count must not fall below the one before it,
                    // nor go above 4 × 1000 = 4000.
                    if (n < last || n > Writers * PerWriter) ++errors;
                    last = n;
                    counted = n;
                } catch (...) {
                    ++errors;
                }
            }
        });
    }
    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(t.Count(*cursors[Writers]), Writers * PerWriter);
    // Two inserts that started from the same state would move it only once between them, so a sum
    // of exactly 4000 steps shows that they took turns.
    EXPECT_EQ(t.StoredState().TableState, before + static_cast<uint32_t>(Writers * PerWriter));
    // The cursors have to go before the sessions they were opened on, and both before t.
    cursors.clear();
    sessions.clear();
}

TEST_F(LocalDiskTables, AWriterOfAnotherTransactionIsRefusedIRWAndTheFirstCommitsAllItsRecords) {
    LocalDiskTable t(folder / "irw.qrd");
    t.Session1->StartTransaction();
    ASSERT_TRUE(t.Insert(*t.Cursor1, 1));
    ASSERT_TRUE(t.Insert(*t.Cursor1, 2));
    // Starting the second transaction is allowed; it is refused only when it tries to write.
    t.Session2->StartTransaction();
    EXPECT_EQ(ErrorOf([&] { t.Insert(*t.Cursor2, 3); }),
              core_test::Error(11897, "Error - cannot lock table in 'IRW' mode, table name = 'T', FInMemory = False, "
                                      "SessionID = " + std::to_string(t.Session2->SessionID())));
    // The refused transaction is still open and has to be ended. The first one is not affected by
    // it and commits both its records.
    t.Session2->Rollback();
    t.Session1->Commit(false);
    EXPECT_EQ(t.Count(*t.Cursor2), 2);
}

TEST_F(LocalDiskTables, AReadingTransactionCommitsWhileAnotherSessionHoldsS) {
    LocalDiskTable t(folder / "reader.qrd");
    ASSERT_TRUE(t.Insert(*t.Cursor1, 1));
    TQRDTableData* table = t.Table();
    // Session 1 takes S on T by hand and holds it until the matching UnlockTable at the end, so
    // the whole of session 2's transaction runs beside it.
    table->LockTable(false, t.Session1.get(), 0, true);
    t.Session2->StartTransaction();
    EXPECT_EQ(t.Count(*t.Cursor2), 1);
    // The transaction changed nothing, so its commit does not meet the lock. The same S makes the
    // commit of a writing transaction fail in the blocked-commit test below.
    t.Session2->Commit(false);
    EXPECT_EQ(t.Session2->GetTransaction(), nullptr);
    table->UnlockTable(false, t.Session1.get(), true);
}

// A session whose transaction only read T rolls back while another session's
// transaction has records of T waiting in the table's cache: they stay there and
// reach the file with that session's commit. The locks never let a writer in beside
// a reading transaction, so the reader's IRW is given back by hand to get there.
TEST_F(LocalDiskTables, AReadingTransactionsRollbackLeavesAnotherSessionsChangesInTheTableCache) {
    LocalDiskTable t(folder / "readback.qrd");
    auto* table = static_cast<TQRDAdvancedTableData*>(t.Table());
    t.Session2->StartTransaction();
    // This read is what makes session 2's transaction a reader of T and gives it the IRW that is
    // released next.
    EXPECT_EQ(t.Count(*t.Cursor2), 0);
    table->TryToUnlockTableIRW(t.Session2->SessionID());
    t.Session1->StartTransaction();
    ASSERT_TRUE(t.Insert(*t.Cursor1, 1));
    ASSERT_TRUE(t.Insert(*t.Cursor1, 2));
    const uint32_t before = t.StoredState().TableState;
    // The reader's rollback must drop only what is its own. If it emptied the table's cache,
    // session 1's two records would be lost before their commit.
    t.Session2->Rollback();
    EXPECT_EQ(t.Count(*t.Cursor1), 2);
    t.Session1->Commit(false);
    // Both records reach the file in one step of the state, because the commit counts once however
    // many records it carries.
    EXPECT_EQ(t.StoredState().TableState, before + 1);
    EXPECT_EQ(t.StoredState().LastTableOperation, ltoCommit);
    EXPECT_EQ(t.Count(*t.Cursor2), 2);
    // Read again from the file by a database object of its own.
    t.Cursor1.reset();
    t.Cursor2.reset();
    t.Session1->SetConnected(false);
    t.Session2->SetConnected(false);
    auto reader = t.NewSession();
    reader->SetConnected(true);
    DiskCursor cursor(reader->DatabaseData(), reader.get(), u"T");
    cursor.Open();
    EXPECT_EQ(t.Count(cursor), 2);
}

TEST_F(LocalDiskTables, ACommitBlockedByAnotherSessionsSRollsBackAndKeepsTheTransactionUntilRollback) {
    LocalDiskTable t(folder / "blocked.qrd");
    TQRDTableData* table = t.Table();
    // S does not stop the insert of the transaction below, only its commit, so the error comes at
    // the commit.
    table->LockTable(false, t.Session2.get(), 0, true);
    t.Session1->StartTransaction();
    ASSERT_TRUE(t.Insert(*t.Cursor1, 1));
    EXPECT_EQ(ErrorOf([&] { t.Session1->Commit(false); }),
              core_test::Error(10826, "Commit operation failed - rollback called. Some of modified tables are locked "
                                      "by other sessions"));
    // The failed commit has already undone the changes, but the transaction object stays until the
    // caller calls Rollback. Without that call the session would still be inside a transaction.
    EXPECT_NE(t.Session1->GetTransaction(), nullptr);
    t.Session1->Rollback();
    EXPECT_EQ(t.Session1->GetTransaction(), nullptr);
    table->UnlockTable(false, t.Session2.get(), true);
    EXPECT_EQ(t.Count(*t.Cursor2), 0);
    EXPECT_EQ(t.Count(*t.Cursor1), 0);
}

TEST_F(LocalDiskTables, TwoTablesWrittenInOneTransactionAreBothInTheFileAfterTheCommit) {
    LocalDiskTable t(folder / "two.qrd");
    {
        TQRDFieldDefs fields;
        TQRDFieldDef* id = fields.AddCreated();
        id->SetName(u"ID");
        id->SetFieldDefDataType(aftAutoInc, 0);
        TQRDFieldDef* n = fields.AddCreated();
        n->SetName(u"N");
        n->SetFieldDefDataType(aftInteger, 0);
        DiskCursor creator(t.Session1->DatabaseData(), t.Session1.get(), u"T2");
        // T2 has neither index nor constraint; it is there only to put a second table into the
        // same transaction.
        creator.Create(&fields);
    }
    // Each session gets a cursor on T2. They are declared after t and so are closed before its
    // sessions end.
    DiskCursor second1(t.Session1->DatabaseData(), t.Session1.get(), u"T2");
    DiskCursor second2(t.Session2->DatabaseData(), t.Session2.get(), u"T2");
    second1.Open();
    second2.Open();
    t.Session1->StartTransaction();
    ASSERT_TRUE(t.Insert(*t.Cursor1, 1));
    // T gets one record and T2 two, so the counts after the commit would show records that ended
    // up in the wrong table.
    ASSERT_TRUE(t.Insert(second1, 2));
    ASSERT_TRUE(t.Insert(second1, 3));
    t.Session1->Commit(true);
    EXPECT_EQ(t.Count(*t.Cursor2), 1);
    EXPECT_EQ(t.Count(second2), 2);
    EXPECT_EQ(t.Session1->DatabaseData()->GetTableState(u"T2").LastTableOperation, ltoCommit);
}

// A transaction writer's sequences and page map: however its inserts meet a reading
// session, a rollback, the close of the table or the commit, the records counted and
// the next autoincrement value are the same in the writer, in the other session and
// in a database object that reads the file again.
TEST_F(LocalDiskTables, ATransactionsSequenceAndPageMapReachEverySessionAndTheFile) {
    // Run does its work on a fresh table and checks what the two sessions see. Records and NextID
    // are then checked against the file by a new session.
    struct Case {
        const char* Name;
        std::function<void(LocalDiskTable&)> Run;
        int64_t Records;  // in the file at the end
        int32_t NextID;   // the autoincrement value of the next insert after a reopen
    };
    const std::vector<Case> cases{
        {"a reader between the inserts",
         [](LocalDiskTable& t) {
             t.Session1->StartTransaction();
             for (int32_t v = 1; v <= 3; ++v) ASSERT_TRUE(t.Insert(*t.Cursor1, v));
             // The other session's look between the inserts must neither show the three records
             // nor disturb the writer's sequence, so the next ID is 4 and not 1.
             EXPECT_EQ(t.Count(*t.Cursor2), 0);
             ASSERT_TRUE(t.Insert(*t.Cursor1, 4));
             EXPECT_EQ(t.CurrentID(*t.Cursor1), 4);
             EXPECT_EQ(t.Count(*t.Cursor1), 4);
             EXPECT_EQ(t.Count(*t.Cursor2), 0);
             ASSERT_TRUE(t.Insert(*t.Cursor1, 5));
             EXPECT_EQ(t.CurrentID(*t.Cursor1), 5);
             t.Session1->Commit(false);
             EXPECT_EQ(t.Count(*t.Cursor2), 5);
         },
         5, 6},
        {"a rollback, then a write outside the transaction",
         [](LocalDiskTable& t) {
             t.Session1->StartTransaction();
             for (int32_t v = 1; v <= 3; ++v) ASSERT_TRUE(t.Insert(*t.Cursor1, v));
             t.Session1->Rollback();
             EXPECT_EQ(t.Count(*t.Cursor1), 0);
             // The rollback gives the three IDs back as well. This insert gets ID 1, and after the
             // reopen the next one gets 2.
             ASSERT_TRUE(t.Insert(*t.Cursor1, 9));
             EXPECT_EQ(t.CurrentID(*t.Cursor1), 1);
         },
         1, 2},
        {"the table closed before the commit",
         [](LocalDiskTable& t) {
             t.Session1->StartTransaction();
             for (int32_t v = 1; v <= 3; ++v) ASSERT_TRUE(t.Insert(*t.Cursor1, v));
             // Both cursors go while the transaction is open, and the table data goes with the
             // last one. What the transaction has yet to save must survive this, or the commit
             // would leave fewer than 3 records or a next ID below 4.
             t.Cursor1.reset();
             t.Cursor2.reset();
             t.Session1->Commit(false);
         },
         3, 4},
        {"the last autoincrement value set between the inserts",
         [](LocalDiskTable& t) {
             t.Session1->StartTransaction();
             ASSERT_TRUE(t.Insert(*t.Cursor1, 1));
             // The value is set inside the transaction after ID 1 was given, so the inserts go on
             // with 51 and 52. The file then holds 3 records, and 53 comes next.
             t.Table()->SetLastAutoincValue(50, 0, t.Cursor1.get());
             ASSERT_TRUE(t.Insert(*t.Cursor1, 2));
             EXPECT_EQ(t.CurrentID(*t.Cursor1), 51);
             EXPECT_EQ(t.Count(*t.Cursor2), 0);
             ASSERT_TRUE(t.Insert(*t.Cursor1, 3));
             EXPECT_EQ(t.CurrentID(*t.Cursor1), 52);
             t.Session1->Commit(false);
         },
         3, 53},
        {"a failed insert between the inserts",
         [](LocalDiskTable& t) {
             t.Session1->StartTransaction();
             ASSERT_TRUE(t.Insert(*t.Cursor1, 1));
             // The insert is refused because N is NULL and uses up no ID, so the following one
             // gets 2 and the file ends with 2 records and 3 as the next ID.
             EXPECT_EQ(ErrorOf([&] { t.Insert(*t.Cursor1, 0, true); }).Code, 30026);
             EXPECT_EQ(t.Count(*t.Cursor2), 0);
             ASSERT_TRUE(t.Insert(*t.Cursor1, 2));
             EXPECT_EQ(t.CurrentID(*t.Cursor1), 2);
             t.Session1->Commit(false);
         },
         2, 3},
    };
    int32_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        LocalDiskTable t(folder / ("mud" + std::to_string(++n) + ".qrd"));
        c.Run(t);
        // A case may have reset the cursors already, and a second reset does nothing. With the
        // sessions disconnected too, the next one has to load everything from the file.
        t.Cursor1.reset();
        t.Cursor2.reset();
        t.Session1->SetConnected(false);
        t.Session2->SetConnected(false);
        // A fresh database object reads the file.
        auto again = t.NewSession();
        again->SetConnected(true);
        DiskCursor cursor(again->DatabaseData(), again.get(), u"T");
        cursor.Open();
        EXPECT_EQ(t.Count(cursor), c.Records);
        // The count and a walk over the records must agree, so a page missing from the map or
        // listed without its records would be noticed.
        EXPECT_EQ(static_cast<int64_t>(t.RecordIDs(cursor).size()), c.Records);
        // The next autoincrement value is found by using it: the insert takes it, and the new
        // record's ID is compared.
        ASSERT_TRUE(t.Insert(cursor, 100));
        EXPECT_EQ(t.CurrentID(cursor), c.NextID);
    }
}

// Inside a transaction the writer's saves of the sequences and page map wait in memory
// and reach the table cache once, when another session, the commit or the close could
// look at them; outside a transaction every write saves them at once.
TEST_F(LocalDiskTables, ATransactionWritesItsMostUpdatedDataWhenAnotherCanLookNotAtEveryInsert) {
    LocalDiskTable t(folder / "saves.qrd");
    int32_t writes = 0;
    // The hook is told of the operations of all internal files, so it counts only writes to those
    // with the most-updated page type.
    TQRDInternalDBFile::SetOperationHook([&](const TQRDInternalDBFile& File, TQRDInternalFileOperation Operation) {
        if (File.PageTypeID() == QRDPageTypeTableMostUpdated && Operation == TQRDInternalFileOperation::Write)
            ++writes;
    });
    // The steps follow on from each other, and Writes is the number made by that step alone,
    // because the counter is set to 0 before each.
    struct Step {
        const char* Name;
        std::function<void()> Action;
        int32_t Writes;
    };
    const std::vector<Step> steps{
        {"three inserts outside a transaction",
         [&] {
             for (int32_t v = 1; v <= 3; ++v) ASSERT_TRUE(t.Insert(*t.Cursor1, v));
         },
         3},
        {"twenty inserts of a transaction",
         [&] {
             // The transaction stays open over the next three steps, until the commit. Its twenty
             // inserts write nothing yet; the other session's read then causes a single write for
             // all of them and still counts 3.
             t.Session1->StartTransaction();
             for (int32_t v = 1; v <= 20; ++v) ASSERT_TRUE(t.Insert(*t.Cursor1, v));
         },
         0},
        {"the other session reads", [&] { EXPECT_EQ(t.Count(*t.Cursor2), 3); }, 1},
        {"the writer reads and inserts again",
         [&] {
             EXPECT_EQ(t.Count(*t.Cursor1), 23);
             // This insert comes after that write and leaves something to save again, which is why
             // the commit makes one more write.
             ASSERT_TRUE(t.Insert(*t.Cursor1, 21));
         },
         0},
        {"the commit", [&] { t.Session1->Commit(false); }, 1},
        {"a transaction rolled back",
         [&] {
             t.Session1->StartTransaction();
             ASSERT_TRUE(t.Insert(*t.Cursor1, 22));
             t.Session1->Rollback();
         },
         0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.Name);
        writes = 0;
        s.Action();
        EXPECT_EQ(writes, s.Writes);
    }
    // The hook refers to the local counter, so it is removed before the counter goes out of scope.
    TQRDInternalDBFile::SetOperationHook(nullptr);
    // 3 records from outside a transaction, 20 and 1 from the committed one and none from the one
    // rolled back make 24.
    EXPECT_EQ(t.Count(*t.Cursor2), 24);
}

// ---- Across processes -------------------------------------------------------------

// The other process (tests/qrd/core/local/peer/LocalPeer.cpp): one local session of
// its own on the same file.
class OtherProcess : public peer_test::PeerProcess {
public:
    OtherProcess() : peer_test::PeerProcess(QRD_CORE_LOCAL_PEER) {}
};

// Table T in a shared file, session 1 of this process without a cursor open, and the
// other process connected; both sides wait 2,000 × 1 ms on the real clock.
class LocalAcrossProcesses : public LocalDiskTables {
protected:
    void SetUp() override {
        // The base set-up comes first because LocalDiskTable needs the registry. The other process
        // is asked to connect last, when the file and table T exist.
        LocalDiskTables::SetUp();
        ASSERT_TRUE(other.Valid());
        t = std::make_unique<LocalDiskTable>(path, false, false, TQRDLockParams{2000, 1});
        const std::string connected = other.Ask("session " + path);
        // rfind with position 0 tests whether the answer begins with "ok "; any other answer is
        // printed with the failure.
        ASSERT_EQ(connected.rfind("ok ", 0), 0u) << connected;
        otherID = connected.substr(3);
    }
    void TearDown() override {
        // The other process leaves the file first, then t goes, and only then does the base free
        // the registry that t's sessions use. The answer is ignored, since a test may have ended
        // that process already.
        other.Ask("disconnect");
        t.reset();
        LocalDiskTables::TearDown();
    }
    // Cursor1 is opened at its first use and not in SetUp, so a test decides when this process
    // takes part in T. The exclusive-open test relies on it still being closed.
    DiskCursor& A() {
        if (!t->Cursor1->Opened()) t->Cursor1->Open();
        return *t->Cursor1;
    }

    // The folder is a member of the base class and so exists before this initializer uses it.
    std::string path = folder / "shared.qrd";
    std::unique_ptr<LocalDiskTable> t;
    OtherProcess other;
    std::string otherID;
};

TEST_F(LocalAcrossProcesses, AWriteOutsideATransactionIsSeenByTheOtherProcessAtOnce) {
    ASSERT_TRUE(t->Insert(A(), 1));
    // Ask returns with the other process's answer, so its step is finished before the next line
    // here runs.
    EXPECT_EQ(other.Ask("count T"), "ok 1");
    EXPECT_EQ(other.Ask("insert T 1"), "ok");
    EXPECT_EQ(t->Count(A()), 2);
}

// This process keeps a table's read lock for a moment after each read: the other
// process's writer gets in right after a read, and while a thread of this process
// goes on reading without a pause.
TEST_F(LocalAcrossProcesses, TheOtherProcessesWriterGetsInAfterAReadAndBetweenReads) {
    ASSERT_TRUE(t->Insert(A(), 1));
    // The walk leaves this process holding its read lock for a moment, and the insert asked for
    // next has to get past it within the lock's waiting time.
    ASSERT_EQ(t->RecordIDs(A()).size(), 1u);
    EXPECT_EQ(other.Ask("insert T 1"), "ok");
    std::atomic<bool> stop{false};
    std::atomic<int64_t> reads{0};
    // While it runs, only this thread uses Cursor1; the main thread just talks to the other
    // process until the join.
    std::thread reader([&] {
        while (!stop) reads += static_cast<int64_t>(t->RecordIDs(A()).size());
    });
    while (reads == 0) std::this_thread::yield();
    // At least one full walk is done by now, so the insert meets a reader at work. It is an EXPECT
    // because a failed ASSERT would return with the thread not yet joined, which ends the program.
    EXPECT_EQ(other.Ask("insert T 1"), "ok");
    stop = true;
    reader.join();
    // One record of this process and two of the other make 3, and both sides must agree.
    EXPECT_EQ(t->Count(A()), 3);
    EXPECT_EQ(other.Ask("count T"), "ok 3");
}

TEST_F(LocalAcrossProcesses, AWritingTransactionKeepsTheOtherProcessesWriterOutUntilItsCommit) {
    t->Session1->StartTransaction();
    ASSERT_TRUE(t->Insert(A(), 1));
    // The other process writes outside a transaction, so it asks for RW and is refused after its
    // waiting time. Only the start of the text is compared, since the rest differs from run to
    // run.
    const std::string refused = other.Ask("insert T 1");
    EXPECT_EQ(refused.rfind("error 11897 Error - cannot lock table in 'RW' mode, table name = 'T'", 0), 0u)
        << refused;
    // Reading is not held up by the writing transaction; it just does not show the record yet.
    EXPECT_EQ(other.Ask("count T"), "ok 0");
    t->Session1->Commit(false);
    EXPECT_EQ(other.Ask("insert T 1"), "ok");
    EXPECT_EQ(other.Ask("count T"), "ok 2");
    EXPECT_EQ(t->Count(A()), 2);
}

TEST_F(LocalAcrossProcesses, ACommitBlockedByTheOtherProcessesReadLockRollsBack) {
    // The other process holds S until "release", so the first commit meets it and the second one
    // does not.
    EXPECT_EQ(other.Ask("hold S T"), "ok");
    t->Session1->StartTransaction();
    ASSERT_TRUE(t->Insert(A(), 1));
    EXPECT_EQ(ErrorOf([&] { t->Session1->Commit(false); }).Code, 10826);
    // The failed commit keeps the transaction, so it has to be ended here before StartTransaction
    // can be called again below.
    t->Session1->Rollback();
    EXPECT_EQ(t->Count(A()), 0);
    EXPECT_EQ(other.Ask("release"), "ok");
    t->Session1->StartTransaction();
    ASSERT_TRUE(t->Insert(A(), 2));
    t->Session1->Commit(false);
    // Only the record of the second transaction is in the file.
    EXPECT_EQ(other.Ask("count T"), "ok 1");
}

TEST_F(LocalAcrossProcesses, AnExclusiveOpenOfTheOtherProcessKeepsThisProcessOut) {
    EXPECT_EQ(other.Ask("open T exclusive"), "ok");
    // The lock of the other process is met when this one asks for IS. Between two sessions of one
    // process, the exclusive-open test above gets error 10810 instead.
    EXPECT_EQ(ErrorOf([&] { t->Cursor1->Open(); }),
              core_test::Error(10800, "Error - cannot lock table in 'IS' mode, table name = 'T', SessionID = " +
                                          std::to_string(t->Session1->SessionID())));
    EXPECT_EQ(other.Ask("close"), "ok");
    t->Cursor1->Open();
    EXPECT_TRUE(t->Cursor1->Opened());
}

TEST_F(LocalAcrossProcesses, AProcessKilledInsideATransactionHoldsNothingBackAndLeavesNoRecord) {
    EXPECT_EQ(other.Ask("start"), "ok");
    EXPECT_EQ(other.Ask("insert T 2"), "ok");
    // The process ends without replying, so Ask reports "broken". Its transaction with inserted
    // records was neither committed nor rolled back.
    EXPECT_EQ(other.Ask("die"), "broken");
    // This insert can succeed only if the locks of the ended process are gone. The count of 1 then
    // shows that none of its records reached the table.
    ASSERT_TRUE(t->Insert(A(), 1));
    EXPECT_EQ(t->Count(A()), 1);
}

}  // namespace
}  // namespace qrd
