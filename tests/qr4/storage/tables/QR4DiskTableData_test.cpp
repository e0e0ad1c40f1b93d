// The disk table: its files and how cursors open and close it, read locks, page-map
// snapshots and transactions.

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cerrno>
#include <functional>
#include <mutex>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "qr4/crypto/streams/QR4Streams.h"
#include "tests/qr4/storage/tables/DiskTableSupport.h"

namespace qr4_tables_test {
namespace {

using qr4::core_test::Hex;

// The tests drive one table object through cursors of two sessions and compare what each session
// sees with what the lock manager, the page count and the hook on internal files report. A table
// is created closed; the first open loads its managers and the last close frees them. Changes go
// in directly or between Start and CommitTx or RollbackTx, and after a failure the tests look for
// leftover locks, transactions and pages, often by repeating the work. ErrorOf yields the code and
// message of what was raised, with code -1 when nothing was. The thread tests share one database
// object and gather failures in atomics that are checked after the joins.
const CoreFields kName = {{"NAME", qr4::aftString, 20}};
const CoreFields kInts = {{"N", qr4::aftInteger}};

// Builds the text expected with codes 10799, 11699 and 10533, which differ only in the lock mode,
// the table and the session that was refused.
std::string LockText(const char* Mode, const std::string& Table, int32_t Session) {
    return std::string("Error - cannot lock table in '") + Mode + "' mode, table name = '" + Table +
           "', SessionID = " + std::to_string(Session);
}

// ---- Files and opening -------------------------------------------------------------------------

using DiskTableFiles = DiskTableTest;

// The page numbers hold because T is the first table of a new database: its four internal files
// start on the consecutive pages 6 to 9. The managers are still null, since creating a table does
// not open it. The files are then read back directly by page number, without the table object.
TEST_F(DiskTableFiles, CreateTableWritesItemAndFilesAndLeavesTableClosed) {
    qr4::TQR4DiskTableData* table = Create("T", kName);
    qr4::TQR4TableListItem item;
    ASSERT_TRUE(Data->GetTableItemIfExists("T", item));
    EXPECT_EQ(item.TableName, "T");
    EXPECT_EQ(item.TableID, 1);
    EXPECT_EQ(item.TableMetaDataFilePageNo, 6);
    EXPECT_EQ(item.MostUpdatedTableMetadataFilePageNo, 7);
    EXPECT_EQ(item.PFSPageMapFilePageNo, 8);
    EXPECT_EQ(item.LockFilePageNo, 9);
    EXPECT_EQ(item.CryptoHeader, qr4::TQR4CryptoHeaderBytes{});
    EXPECT_FALSE(table->IsTableOpened());
    EXPECT_EQ(table->FieldManager(), nullptr);
    EXPECT_EQ(table->RecordManager(), nullptr);

    const int32_t S = Session1->SessionID();
    qr4::TQR4TableMetadataFile metadata(Pages());
    qr4::TQR4MemoryStream ms;
    metadata.ReadFile(S, 6, ms);
    Bytes content(static_cast<size_t>(ms.Size()));
    // Reading has to start at the beginning of the stream, so the position is set back before the
    // content is copied out.
    ms.SetPosition(0);
    ms.ReadBuffer(content.data(), ms.Size());
    EXPECT_EQ(content,
              Hex("01 00 00 00 04 4E 41 4D 45 01 00 00 00 03 02 14 00 00 00 00 00 00 90 01 00 00 FF 00 00 00 00"));
    qr4::TQR4TableMostUpdatedFile mostUpdated(Pages(), {});
    mostUpdated.OpenFile(7, false);
    mostUpdated.ReadFile(S);
    ASSERT_EQ(mostUpdated.Handle().Size(), 8);
    EXPECT_EQ(Bytes(mostUpdated.Handle().Buffer(), mostUpdated.Handle().Buffer() + 8), Bytes(8, 0));
    qr4::TQR4InternalDBFile pfsMap(Pages(), qr4::PageTypeIDTablePFSMap);
    pfsMap.OpenFile(8, false);
    pfsMap.ReadFile(S);
    EXPECT_EQ(pfsMap.Size(), 0);
    qr4::TQR4TableLocksFile locks(Pages(), {3, 5});
    ASSERT_TRUE(locks.OpenFile(9));
    EXPECT_EQ(locks.Handle().Size(), 11);
}

TEST_F(DiskTableFiles, LongNameIsCutTo255Characters) {
    const std::string name(300, 'L');
    Create(name, kName);
    std::vector<std::string> names;
    Data->GetTablesList(names);
    // An assertion that stops the test, since the next line reads names[0].
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], name.substr(0, 255));
}

TEST_F(DiskTableFiles, ExclusiveAndSharedOpensRefuseEachOther) {
    qr4::TQR4DiskTableData* table = Create("T", kName);
    Open(table, kName, Session1.get(), true);
    for (bool exclusive : {false, true}) {
        // NewCursor does not open the table, which leaves OpenTable to be called inside ErrorOf.
        // With an exclusive holder, the shared and the exclusive attempt end in the same error.
        TTableCursor* second = NewCursor(table, kName, Session2.get(), exclusive);
        EXPECT_EQ(ErrorOf([&] { table->OpenTable(second); }),
                  Error(10810, "Error - table 'T' is already opened in exclusive mode"));
    }
}

// The opposite order fails in another way: the shared cursor holds an IS lock, so the exclusive
// open is refused its X and raises 10799 instead of 10810. The refused session must not be left
// with an X lock.
TEST_F(DiskTableFiles, SharedOpenKeepsAnotherSessionFromOpeningExclusively) {
    qr4::TQR4DiskTableData* table = Create("T", kName);
    Open(table, kName, Session1.get());
    TTableCursor* exclusive = NewCursor(table, kName, Session2.get(), true);
    EXPECT_EQ(ErrorOf([&] { table->OpenTable(exclusive); }),
              Error(10799, LockText("X", "T", Session2->SessionID())));
    EXPECT_EQ(Held("T", Session2->SessionID()).NumLocksX, 0);
}

TEST_F(DiskTableFiles, OpenOfMissingTableOrNegativeSession) {
    Create("T", kName);
    // Asking for the object of a table that does not exist succeeds; only OpenTable looks for the
    // table and raises.
    qr4::TQR4DiskTableData* missing = Table("X");
    TTableCursor* cursor = NewCursor(missing, kName, Session1.get());
    EXPECT_EQ(ErrorOf([&] { missing->OpenTable(cursor); }),
              Error(10797, "Table 'X' does not exist in the database file '" + FilePath + "'"));
    qr4::TQR4DiskTableData* table = Table("T");
    TSessionDouble negative;
    negative.SetSessionID(-1);
    TTableCursor* bad = NewCursor(table, kName, &negative);
    EXPECT_EQ(ErrorOf([&] { table->OpenTable(bad); }), Error(10669, "Error - invalid session ID = -1"));
    EXPECT_FALSE(table->IsTableOpened());
}

TEST_F(DiskTableFiles, LastCloseFreesManagersAndNextOpenReadsDefinitionsAgain) {
    qr4::TQR4DiskTableData* table = Create("T", kInts);
    TTableCursor* cursor = Open(table, kInts, Session1.get());
    EXPECT_EQ(table->FieldManager()->FieldDefs().Count(), 1);
    table->CloseTable(cursor);
    EXPECT_FALSE(table->IsTableOpened());
    EXPECT_EQ(table->FieldManager(), nullptr);
    // The definitions are changed behind the object: T is made again with two fields.
    Create("T", {{"N", qr4::aftInteger}, {"M", qr4::aftInteger}});
    // The same table object is opened again. Two fields instead of one show that the definitions
    // came from the file and not from the first open.
    TTableCursor* again = Open(table, kInts, Session1.get());
    EXPECT_EQ(table->FieldManager()->FieldDefs().Count(), 2);
    table->CloseTable(again);
}

// The close reports the forgotten read lock, but only after it has given back the IS lock of the
// cursor. The read lock itself outlives the failed close, so the test releases it at the end.
TEST_F(DiskTableFiles, ClosingLastCursorWithReadLockRaisesAfterReleasingIS) {
    qr4::TQR4DiskTableData* table = Create("T", kInts);
    TTableCursor* cursor = Open(table, kInts, Session1.get());
    const int32_t S = Session1->SessionID();
    table->LockTableForRead(S);
    EXPECT_EQ(ErrorOf([&] { table->CloseTable(cursor); }),
              Error(11246, "UnlockTable was not called - table is still locked for read (mode s). Number of locks = 1"));
    EXPECT_EQ(Held("T", S).NumLocksIS, 0);
    table->UnlockTableForRead(S);
}

TEST_F(DiskTableFiles, CursorThatKeepsItsLockAtClose) {
    // Overrides the one question that CloseTable asks about the lock. With true the table still
    // closes, but its IS lock stays with the session until somebody releases it by hand.
    class TKeepingCursor : public TTableCursor {
    public:
        using TTableCursor::TTableCursor;
        bool DoNotUnlockTable() override { return true; }
    };
    qr4::TQR4DiskTableData* table = Create("T", kInts);
    // Built directly and not through NewCursor, because the overridden method is what the test is
    // about.
    TKeepingCursor cursor(*table, kInts, Session1.get());
    table->OpenTable(&cursor);
    const int32_t S = Session1->SessionID();
    table->LockTableForRead(S);
    // No 11246 and no release: the cursor's owner keeps the lock.
    table->CloseTable(&cursor);
    EXPECT_FALSE(table->IsTableOpened());
    EXPECT_EQ(Held("T", S).NumLocksIS, 1);
    // The result true shows that the IS lock really was still there to release.
    EXPECT_TRUE(table->TryToUnlockTableIS(S));
    table->UnlockTableForRead(S);
}

TEST_F(DiskTableFiles, DamagedMetadataFileLeavesTableClosedAndUnlocked) {
    qr4::TQR4DiskTableData* table = Create("T", kInts);
    {
        // The metadata file is emptied behind the object.
        qr4::TQR4InternalDBFile file(Pages(), qr4::QR4PageTypeIDTableMetadata);
        // The change is made and applied under the number -2, which belongs to neither of the two
        // sessions.
        file.OpenFile(6, false);
        file.EmptyFile(-2);
        Pages()->ApplyChanges(-2);
    }
    // The second round shows that a failed open leaves nothing behind: the same error comes again,
    // the table is still closed and no IS lock has piled up.
    for (int attempt = 0; attempt < 2; ++attempt) {
        TTableCursor* cursor = NewCursor(table, kInts, Session1.get());
        EXPECT_EQ(ErrorOf([&] { table->OpenTable(cursor); }), Error(10667, "Error - invalid file size = 0"));
        EXPECT_FALSE(table->IsTableOpened());
        EXPECT_EQ(Held("T", Session1->SessionID()).NumLocksIS, 0);
    }
}

// Three fields and the sequence of the AutoInc field need at least four object ids. After loading
// them, a new database object must continue above the largest, or a new object would share its id
// with a stored one.
TEST_F(DiskTableFiles, ObjectIdsGoOnAfterTheLoadedDefinitions) {
    Create("T", {{"A", qr4::aftInteger}, {"B", qr4::aftInteger}, {"C", qr4::aftAutoInc}});
    // A fresh database object over the same file hands out ids from 1 again.
    Disconnect(*Session2, Data);
    Disconnect(*Session1, Data);
    // Data now points to another database object, so the table object has to be asked for again
    // after this line.
    Data = Connect(*Session1);
    Connect(*Session2);
    qr4::TQR4DiskTableData* table = Table("T");
    Open(table, kInts, Session1.get());
    int64_t largest = 0;
    // Called for the fields and then for the sequences, since both draw their ids from the same
    // row of numbers and either may hold the largest.
    const auto note = [&](const qr4::TQR4MetaObjectDefs& Defs) {
        for (int32_t i = 0; i < Defs.Count(); ++i) largest = std::max<int64_t>(largest, Defs.GetItem(i)->ObjectID);
    };
    note(table->FieldManager()->FieldDefs());
    note(table->SequenceManager()->SequenceDefs());
    EXPECT_GE(largest, 4);
    EXPECT_EQ(Data->GetNewObjectId(), largest + 1);
}

// ---- Locks, read locks and transactions --------------------------------------------------------

using DiskTableLocks = DiskTableTest;

// Read locks nest: two calls count 2 both in the lock manager and in the table, and it takes two
// unlocks to bring both back to 0.
TEST_F(DiskTableLocks, TwoReadLocksTakeSTwiceAndCountBackToZero) {
    qr4::TQR4DiskTableData* table = Create("T", kInts);
    Open(table, kInts, Session1.get());
    const int32_t S = Session1->SessionID();
    table->LockTableForRead(S);
    table->LockTableForRead(S);
    EXPECT_EQ(Held("T", S).NumLocksS, 2);
    EXPECT_EQ(table->NumLocksForRead(), 2);
    table->UnlockTableForRead(S);
    table->UnlockTableForRead(S);
    EXPECT_EQ(table->NumLocksForRead(), 0);
    EXPECT_EQ(Held("T", S).NumLocksS, 0);
}

// RW and S exclude each other in both directions. With RW held by session 2 the read lock fails
// with 11699 and the table's own count stays 0; with S held by session 1 an insert fails with
// 10533, because it needs RW.
TEST_F(DiskTableLocks, ReadLockAndWritersRefuseEachOther) {
    qr4::TQR4DiskTableData* table = Create("T", kInts);
    Open(table, kInts, Session1.get());
    TTableCursor* writer = Open(table, kInts, Session2.get());
    const int32_t S1 = Session1->SessionID();
    const int32_t S2 = Session2->SessionID();
    ASSERT_TRUE(table->TryToLockTableRW(S2));
    EXPECT_EQ(ErrorOf([&] { table->LockTableForRead(S1); }), Error(11699, LockText("S", "T", S1)));
    EXPECT_EQ(table->NumLocksForRead(), 0);
    ASSERT_TRUE(table->TryToUnlockTableRW(S2));
    table->LockTableForRead(S1);
    EXPECT_EQ(ErrorOf([&] { writer->InsertInts({{"N", 1}}); }), Error(10533, LockText("RW", "T", S2)));
    table->UnlockTableForRead(S1);
    writer->InsertInts({{"N", 1}});
    // One record, not two: the refused insert left nothing behind.
    EXPECT_EQ(writer->GetRecordCount(), 1);
}

// A session's reads keep their S in the lock manager and take it again there without
// asking; another session's first attempt at a conflicting lock finds it given back, and
// a read while that lock is held is refused as before.
TEST_F(DiskTableLocks, AReadsSIsKeptUntilAnotherSessionAsks) {
    qr4::TQR4DiskTableData* table = Create("T", kInts);
    TTableCursor* reader = Open(table, kInts, Session1.get());
    TTableCursor* writer = Open(table, kInts, Session2.get());
    const int32_t S1 = Session1->SessionID();
    const int32_t S2 = Session2->SessionID();
    qr4::TQR4TableLocksManager* locks = Data->TableLocksManager();
    InsertInts(writer, 1, 5);
    // Asks the lock manager directly, for session 2 and just once, so a refusal shows at once
    // instead of being hidden by a later attempt.
    const auto firstAttempt = [&](qr4::TQR4LockType Type) {
        uint32_t wait = 0;
        qr4::TQR4TableLockItem* item = nullptr;
        qr4::TQR4SessionLockItem* session = nullptr;
        return locks->LockTable(wait, item, session, "T", S2, Type, nullptr);
    };
    // The writer asks for RW bare, twice, then inserts (both sessions' cursors hold IS, so
    // X is refused to either).
    for (const bool write : {false, false, true}) {
        SCOPED_TRACE(write);
        EXPECT_EQ(ReadInts(reader).size(), 5u);
        EXPECT_EQ(ReadInts(reader).size(), 5u);
        // Two complete reads leave one kept lock, not two, because the second read takes up the
        // lock that the first one left.
        EXPECT_EQ(locks->KeptReadCount(), 1u);
        if (write) {
            InsertInts(writer, 6, 1);  // its RW is granted, or the insert raises
        } else {
            // The RW is granted although session 1 still had its S kept: the request makes the
            // lock manager drop it, so the count falls from 1 to 0.
            EXPECT_TRUE(firstAttempt(qr4::ltRW));
            EXPECT_EQ(locks->KeptReadCount(), 0u);
            EXPECT_EQ(ErrorOf([&] { table->LockTableForRead(S1); }), Error(11699, LockText("S", "T", S1)));
            EXPECT_EQ(table->NumLocksForRead(), 0);
            // Without this release the reads of the next round would be refused in the same way as
            // the read lock above.
            EXPECT_TRUE(locks->UnlockTable("T", S2, qr4::ltRW, nullptr, false));
        }
        EXPECT_EQ(Held("T", S1).NumLocksS, 0);
        EXPECT_EQ(Held("T", S2).NumLocksS, 0);
    }
    // The first insert wrote 1 to 5 and the last round added 6, so the reader sees the other
    // session's row after its kept lock was dropped.
    EXPECT_EQ(ReadInts(reader), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
    // In the middle of a read the S is held: the writer is refused at its first attempt.
    table->LockTableForRead(S1);
    // A lock in use differs from a kept one: the request is refused and the reader's count stays
    // 1. Once the reader has unlocked, the same request succeeds at its first attempt.
    EXPECT_FALSE(firstAttempt(qr4::ltRW));
    EXPECT_EQ(Held("T", S1).NumLocksS, 1);
    table->UnlockTableForRead(S1);
    EXPECT_EQ(Held("T", S1).NumLocksS, 0);
    EXPECT_TRUE(firstAttempt(qr4::ltRW));
    EXPECT_TRUE(locks->UnlockTable("T", S2, qr4::ltRW, nullptr, false));
}

TEST_F(DiskTableLocks, SecondWriterOfTheTableIsRefused) {
    qr4::TQR4DiskTableData* table = Create("T", kInts);
    Open(table, kInts, Session1.get());
    table->StartTransaction(1);
    // StartTransaction has already made session 1 the active one, and a table has room for one
    // active session, so naming session 2 raises an error that shows both numbers.
    EXPECT_EQ(ErrorOf([&] { table->SetActiveTransaction(2); }),
              Error(11616, "Cannot set active transaction for table 'T'. FActiveTransactionSessionID = 1, aSessionID = 2"));
    table->Rollback(1);
    EXPECT_EQ(table->TransactionCount(), 0);
}

// No transaction was started, so there is no saved page map to go back to, and the call raises
// instead of leaving the map as it is.
TEST_F(DiskTableLocks, RestoringWithoutSnapshot) {
    qr4::TQR4DiskTableData* table = Create("T", kInts);
    Open(table, kInts, Session1.get());
    EXPECT_EQ(ErrorOf([&] { table->RestorePFSMapState(Session1->SessionID()); }), Error(10840, "Nil pointer occured"));
}

TEST_F(DiskTableLocks, RollbackLeavesTheTableAsCommitted) {
    qr4::TQR4DiskTableData* table = Create("T", kInts);
    TTableCursor* c1 = Open(table, kInts, Session1.get());
    TTableCursor* c2 = Open(table, kInts, Session2.get());
    InsertInts(c1, 0, 10);
    // Taken after the ten committed rows, so the comparison at the end shows whether the pages
    // used by the five rolled back rows were given back.
    const int32_t before = PagesInUse();
    Start(*Session1);
    InsertInts(c1, 10, 5);
    // The writer counts its own uncommitted rows, 10 + 5 = 15, while the other session goes on
    // counting 10.
    EXPECT_EQ(c1->GetRecordCount(), 15);
    // Session 2 sees the table as committed.
    EXPECT_EQ(c2->GetRecordCount(), 10);
    EXPECT_EQ(ReadInts(c2).size(), 10u);
    RollbackTx(*Session1);
    EXPECT_EQ(c1->GetRecordCount(), 10);
    EXPECT_EQ(table->CachedRecordCount(), 10);
    EXPECT_EQ(table->TransactionCount(), 0);
    EXPECT_EQ(PagesInUse(), before);
}

TEST_F(DiskTableLocks, CommitMakesTheRecordsVisibleToOthers) {
    qr4::TQR4DiskTableData* table = Create("T", kInts);
    TTableCursor* c1 = Open(table, kInts, Session1.get());
    TTableCursor* c2 = Open(table, kInts, Session2.get());
    InsertInts(c1, 0, 10);
    Start(*Session1);
    InsertInts(c1, 10, 5);
    CommitTx(*Session1);
    EXPECT_EQ(c2->GetRecordCount(), 15);
    std::vector<int32_t> values = ReadInts(c2);
    // Stops the test on a wrong size, because the loop below indexes all 15 values.
    ASSERT_EQ(values.size(), 15u);
    for (int32_t i = 0; i < 15; ++i) EXPECT_EQ(values[static_cast<size_t>(i)], i);
    EXPECT_EQ(table->TransactionCount(), 0);
}

// Both sessions count as transactions, but session 1 came first and stays the active one.
// Committing session 2 takes the count from 2 to 1 and must leave the active session alone,
// because its work is still open.
TEST_F(DiskTableLocks, CommitOfASessionThatNeverWroteOnlyLowersTheCount) {
    qr4::TQR4DiskTableData* table = Create("T", kInts);
    Open(table, kInts, Session1.get());
    table->StartTransaction(1);
    table->StartTransaction(2);
    EXPECT_EQ(table->TransactionCount(), 2);
    table->Commit(2);
    EXPECT_EQ(table->TransactionCount(), 1);
    EXPECT_EQ(table->ActiveTransactionSessionID(), 1);
    table->Rollback(1);
}

// Runs for a shared and an exclusive cursor, each on a table of its own name because both tables
// live in one database. A write error during the commit must bring the table back to its 10
// committed rows.
TEST_F(DiskTableLocks, FailedApplyOfACommitLeavesTheCommittedTable) {
    for (bool exclusive : {false, true}) {
        SCOPED_TRACE(exclusive ? "exclusive" : "shared");
        const std::string name = exclusive ? "E" : "T";
        qr4::TQR4DiskTableData* table = Create(name, kInts);
        TTableCursor* c1 = Open(table, kInts, Session1.get(), exclusive);
        InsertInts(c1, 0, 10);
        Start(*Session1);
        InsertInts(c1, 10, 5);
        qr4::TQR4DatabaseFile::FailWrite(1, EIO);
        EXPECT_NE(ErrorOf([&] { CommitTx(*Session1); }).Code, -1);
        // The fault is switched off before the table is used again, so that the second commit can
        // succeed.
        qr4::TQR4DatabaseFile::FailWrite(0, 0);
        EXPECT_EQ(table->TransactionCount(), 0);
        EXPECT_EQ(c1->GetRecordCount(), 10);
        EXPECT_EQ(ReadInts(c1).size(), 10u);
        // A new transaction on the same cursor shows that the failed one left no lock or active
        // session behind: 10 + 1 = 11 rows.
        Start(*Session1);
        InsertInts(c1, 10, 1);
        CommitTx(*Session1);
        EXPECT_EQ(c1->GetRecordCount(), 11);
    }
}

// ---- Internal files under a hook ---------------------------------------------------------------

class DiskTableHooked : public DiskTableTest {
protected:
    void SetUp() override {
        DiskTableTest::SetUp();
        // Installed after the base SetUp, so the hook does not see the work of creating the
        // database.
        qr4::TQR4InternalDBFile::SetHook(&Hook);
    }
    void TearDown() override {
        // The class keeps a pointer to a member of this fixture, so it is reset before the fixture
        // goes away and before the base class closes the files.
        qr4::TQR4InternalDBFile::SetHook(nullptr);
        DiskTableTest::TearDown();
    }
    // The hook tells internal files apart by page number. This one and MapPage take the number
    // from the table's list item, so the tests do not depend on where a table was placed.
    static int32_t MostUpdatedPage(qr4::TQR4DiskTableData* Table) {
        return Table->TableItem().MostUpdatedTableMetadataFilePageNo;
    }
    static int32_t MapPage(qr4::TQR4DiskTableData* Table) { return Table->TableItem().PFSPageMapFilePageNo; }
    qr4::TQR4InternalFileHook Hook;
};

TEST_F(DiskTableHooked, OnlyTheFirstReadLockReadsThePageMaps) {
    qr4::TQR4DiskTableData* table = Create("T", kInts);
    Open(table, kInts, Session1.get());
    const int32_t S = Session1->SessionID();
    // Opening the table has used the hook already, so its counts are cleared to measure the two
    // locks alone.
    Hook.Clear();
    table->LockTableForRead(S);
    table->LockTableForRead(S);
    EXPECT_EQ(Hook.Reads(MapPage(table)), 1);
    table->UnlockTableForRead(S);
    table->UnlockTableForRead(S);
}

// A first read lock takes the record count from the page maps only when they were read
// or changed since it last took it; the count it gives is the table's after every kind of
// change by another session.
TEST_F(DiskTableHooked, AFirstReadLockTakesTheRecordCountOnlyAfterTheMapsChanged) {
    qr4::TQR4DiskTableData* table = Create("T", kInts);
    TTableCursor* writer = Open(table, kInts, Session1.get());
    TTableCursor* reader = Open(table, kInts, Session2.get());
    const int32_t S2 = Session2->SessionID();
    InsertInts(writer, 0, 10);
    // Takes the number while the lock is held and returns it after the unlock. The lock belongs to
    // session 2 while the changes come from session 1.
    const auto countUnderReadLock = [&] {
        table->LockTableForRead(S2);
        const int64_t count = table->CachedRecordCount();
        table->UnlockTableForRead(S2);
        return count;
    };
    // Sets the cursor back to the start, so it removes whichever record comes first at that
    // moment. The ASSERT leaves only this lambda, not the whole test.
    const auto deleteFirst = [&] {
        writer->FirstPosition = true;
        ASSERT_EQ(writer->GetRecordBuffer(qr4::grmNext), qr4::grrOK);
        EXPECT_TRUE(table->DeleteRecord(writer));
    };
    // The record must be put into edit state before SetInt changes it. An update changes the
    // content but not the number of records, so its case expects the same count as the one before.
    const auto updateFirst = [&] {
        writer->FirstPosition = true;
        ASSERT_EQ(writer->GetRecordBuffer(qr4::grmNext), qr4::grrOK);
        table->EditRecord(writer);
        writer->SetInt("N", 100);
        EXPECT_TRUE(table->UpdateRecord(writer));
    };
    // The cases build on each other and must keep their order: 10 rows, 12 after two inserts, 11
    // after the delete, 11 after the update, 11 after the rollback and 14 after three committed
    // inserts.
    const struct {
        const char* Name;
        std::function<void()> Change;
        int64_t Count;
    } cases[] = {
        {"nothing", [] {}, 10},
        {"insert", [&] { InsertInts(writer, 10, 2); }, 12},
        {"delete", deleteFirst, 11},
        {"update", updateFirst, 11},
        {"rolled-back insert",
         [&] {
             Start(*Session1);
             InsertInts(writer, 20, 3);
             RollbackTx(*Session1);
         },
         11},
        {"committed insert",
         [&] {
             Start(*Session1);
             InsertInts(writer, 20, 3);
             CommitTx(*Session1);
         },
         14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Change();
        EXPECT_EQ(countUnderReadLock(), c.Count);
        EXPECT_EQ(static_cast<int64_t>(ReadInts(reader).size()), c.Count);
        // Every record read is a first read lock; with the maps unchanged none takes the count.
        const int64_t taken = table->RecordCountsTaken();
        EXPECT_EQ(static_cast<int64_t>(ReadInts(reader).size()), c.Count);
        EXPECT_EQ(countUnderReadLock(), c.Count);
        EXPECT_EQ(table->RecordCountsTaken(), taken);
    }
}

TEST_F(DiskTableHooked, FailedRefreshOfAFirstReadLockLeavesNoLock) {
    qr4::TQR4DiskTableData* table = Create("T", kInts);
    Open(table, kInts, Session1.get());
    const int32_t S = Session1->SessionID();
    // The second argument chooses reads or writes; false makes the next read of the page map fail.
    // It is set after the open, so the fault strikes the read lock, which must then give back its
    // S and leave the count at 0.
    Hook.FailNext(MapPage(table), false, 77002, "map read failed");
    EXPECT_EQ(ErrorOf([&] { table->LockTableForRead(S); }).Code, 77002);
    EXPECT_EQ(Held("T", S).NumLocksS, 0);
    EXPECT_EQ(table->NumLocksForRead(), 0);
}

TEST_F(DiskTableHooked, CommitWritesEachFileOnce) {
    qr4::TQR4DiskTableData* table = Create("T", kInts);
    TTableCursor* c1 = Open(table, kInts, Session1.get());
    InsertInts(c1, 0, 10);
    Start(*Session1);
    InsertInts(c1, 10, 5);
    // Drops the writes of the five inserts, so that only those of the commit are counted: one per
    // file, however many rows the transaction added.
    Hook.Clear();
    CommitTx(*Session1);
    EXPECT_EQ(Hook.Writes(MostUpdatedPage(table)), 1);
    EXPECT_EQ(Hook.Writes(MapPage(table)), 1);
}

TEST_F(DiskTableHooked, FailedCommitHookLeavesTheCommittedTable) {
    for (bool exclusive : {false, true}) {
        SCOPED_TRACE(exclusive ? "exclusive" : "shared");
        const std::string name = exclusive ? "E" : "T";
        qr4::TQR4DiskTableData* table = Create(name, kInts);
        TTableCursor* c1 = Open(table, kInts, Session1.get(), exclusive);
        // An exclusive cursor keeps the second session out, so in that round there is no second
        // reader and c2 stays null.
        TTableCursor* c2 = exclusive ? nullptr : Open(table, kInts, Session2.get());
        InsertInts(c1, 0, 10);
        const int32_t before = PagesInUse();
        Start(*Session1);
        InsertInts(c1, 10, 5);
        // The fault strikes the write of the most-updated file within the commit. The table must
        // then look as it did before Start, for both sessions and in its number of pages.
        Hook.FailNext(MostUpdatedPage(table), true, 77003, "most-updated write failed");
        EXPECT_EQ(ErrorOf([&] { CommitTx(*Session1); }).Code, 77003);
        EXPECT_EQ(table->TransactionCount(), 0);
        EXPECT_EQ(c1->GetRecordCount(), 10);
        EXPECT_EQ(ReadInts(c1).size(), 10u);
        if (c2 != nullptr) {
            EXPECT_EQ(ReadInts(c2).size(), 10u);
        }
        EXPECT_EQ(PagesInUse(), before);
        // The same work must succeed now that the fault is spent, giving 10 + 2 = 12 rows.
        Start(*Session1);
        InsertInts(c1, 10, 2);
        CommitTx(*Session1);
        EXPECT_EQ(c1->GetRecordCount(), 12);
        table->CloseTable(c1);
        if (c2 != nullptr) table->CloseTable(c2);
    }
}

// One transaction covers two tables and only the write for U fails. T must fall back to its 10
// rows as well, or the commit would be half done.
TEST_F(DiskTableHooked, FailedCommitOfASecondTableLeavesBothAsCommitted) {
    qr4::TQR4DiskTableData* t = Create("T", kInts);
    qr4::TQR4DiskTableData* u = Create("U", kInts);
    TTableCursor* ct = Open(t, kInts, Session1.get());
    TTableCursor* cu = Open(u, kInts, Session1.get());
    InsertInts(ct, 0, 10);
    InsertInts(cu, 0, 10);
    Start(*Session1);
    InsertInts(ct, 10, 5);
    InsertInts(cu, 10, 5);
    Hook.FailNext(MostUpdatedPage(u), true, 77004, "most-updated write failed");
    EXPECT_EQ(ErrorOf([&] { CommitTx(*Session1); }).Code, 77004);
    EXPECT_EQ(t->TransactionCount(), 0);
    EXPECT_EQ(u->TransactionCount(), 0);
    EXPECT_EQ(ReadInts(ct).size(), 10u);
    EXPECT_EQ(ReadInts(cu).size(), 10u);
}

// ---- Threads of one process --------------------------------------------------------------------

using DiskTableThreads = DiskTableTest;

TEST_F(DiskTableThreads, TablesCreatedOnTwoThreadsWhileAThirdListsThem) {
    // Gives 20 names for each prefix, P0 to P19 and Q0 to Q19, so the two creating threads do not
    // compete for a name and 40 tables are expected.
    const auto names = [](char Prefix) {
        std::vector<std::string> list;
        for (int i = 0; i < 20; ++i) list.push_back(std::string(1, Prefix) + std::to_string(i));
        return list;
    };
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    {
        std::jthread lister([&] {
            while (!done.load()) {
                // An exception that left a thread function would end the whole process, so each
                // thread catches it and counts it instead.
                try {
                    std::vector<std::string> listed;
                    Data->GetTablesList(listed);
                } catch (...) {
                    ++failures;
                }
            }
        });
        std::vector<std::jthread> creators;
        for (char prefix : {'P', 'Q'}) {
            creators.emplace_back([&, prefix] {
                for (const std::string& name : names(prefix)) {
                    try {
                        Create(name, kInts);
                    } catch (...) {
                        ++failures;
                    }
                }
            });
        }
        // Destroying the jthreads joins them, so done is set only when both creators have finished
        // and the listing goes on during all their work. The lister itself is joined at the end of
        // the block, before the results are read.
        creators.clear();
        done = true;
    }
    EXPECT_EQ(failures.load(), 0);
    std::vector<std::string> listed;
    Data->GetTablesList(listed);
    EXPECT_EQ(listed.size(), 40u);
    for (const std::string& name : listed) {
        TTableCursor* cursor = Open(Table(name), kInts, Session1.get());
        EXPECT_EQ(cursor->GetRecordCount(), 0) << name;
        Table(name)->CloseTable(cursor);
    }
    // The same tables made again on one thread take as many pages.
    const int32_t threaded = PagesInUse();
    // The tables are all deleted before the first one is made again, so the second total is built
    // up by one thread from the same start.
    for (const std::string& name : listed) Table(name)->DeleteTable(Session1.get(), false, false);
    for (const std::string& name : listed) Create(name, kInts);
    EXPECT_EQ(PagesInUse(), threaded);
}

// Threads that look the same table up at the same moment, when no table object of it
// is listed yet, all get the one object that is then made.
TEST_F(DiskTableThreads, ThreadsLookingATableUpAtOnceGetOneTableObject) {
    constexpr int Threads = 4;
    constexpr int Rounds = 200;
    // One slot per thread and round, 4 * 200 = 800 in all, at round * Threads + t: thread 2 in
    // round 3 writes slot 14. No two threads share a slot, so the vector needs no lock.
    std::vector<qr4::TQR4TableData*> found(static_cast<size_t>(Threads * Rounds), nullptr);
    std::barrier start(Threads);
    std::atomic<int> failures{0};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < Threads; ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < Rounds; ++round) {
                    // The round's number gives a table name not looked up before, and the probe is
                    // ready before the barrier, so the lookup follows the release directly.
                    qr4::core_test::TCursorDouble probe({}, "T" + std::to_string(round));
                    // All four threads must arrive in each round. The catch below keeps a thread
                    // in the loop after a failed lookup; if it left, the others would wait here
                    // for ever.
                    start.arrive_and_wait();
                    try {
                        found[static_cast<size_t>(round * Threads + t)] = Data->FindOrCreateTableData(&probe);
                    } catch (...) {
                        ++failures;
                    }
                }
            });
        }
    }
    EXPECT_EQ(failures.load(), 0);
    int split = 0;
    // Compares the results of threads 1 to 3 with that of thread 0 in the same round, so a round
    // adds at most 3 to split.
    for (int round = 0; round < Rounds; ++round)
        for (int t = 1; t < Threads; ++t)
            if (found[static_cast<size_t>(round * Threads + t)] != found[static_cast<size_t>(round * Threads)]) ++split;
    EXPECT_EQ(split, 0);
}

TEST_F(DiskTableThreads, ExclusiveAndSharedOpensOnTwoThreads) {
    qr4::TQR4DiskTableData* table = Create("T", kInts);
    // Counts the cursors that are open at this moment; shared counts the times the exclusive
    // cursor found another one open beside it.
    std::atomic<int> open{0};
    std::atomic<int> shared{0};
    std::atomic<int> unexpected{0};
    std::mutex messageLock;
    std::string firstUnexpected;
    const auto note = [&](const std::string& Message) {
        ++unexpected;
        // The counter is atomic, but the string is not, so the mutex guards it. Only the first
        // message is kept, to be shown if the test fails.
        std::lock_guard guard(messageLock);
        if (firstUnexpected.empty()) firstUnexpected = Message;
    };
    // Both cursors are made before either thread starts: a cursor reads the table's
    // definitions, which the other thread's opens and closes load and free.
    TTableCursor exclusiveCursor(*table, kInts, Session1.get());
    exclusiveCursor.FExclusive = true;
    TTableCursor sharedCursor(*table, kInts, Session2.get());
    // Each thread tries 1000 times to open and close its own cursor. A refusal with 10810, 10799
    // or 10800 is a normal outcome of the race; another error is noted.
    const auto run = [&](TTableCursor* Cursor, bool Exclusive) {
        for (int i = 0; i < 1000; ++i) {
            const auto error = ErrorOf([&] { table->OpenTable(Cursor); });
            if (error.Code == -1) {
                // While the exclusive cursor is open, its own increment must give exactly 1; a
                // higher value means that the shared cursor was open too.
                if (++open != 1 && Exclusive) ++shared;
                // Gives the other thread a chance to run while the shared cursor is open, which
                // makes a meeting of the two more likely.
                if (!Exclusive) std::this_thread::yield();
                // Lowered before the close. The other way round, the other thread could open the
                // table in between and find the counter still raised, which would look like an
                // overlap.
                --open;
                table->CloseTable(Cursor);
            } else if (error.Code != 10810 && error.Code != 10799 && error.Code != 10800) {
                note(error.Message);
            }
        }
    };
    {
        std::jthread first(run, &exclusiveCursor, true);
        std::jthread second(run, &sharedCursor, false);
    }
    EXPECT_EQ(unexpected.load(), 0) << firstUnexpected;
    EXPECT_EQ(shared.load(), 0);
    EXPECT_FALSE(table->IsTableOpened());
}

// ---- IsSynchronizationRequired -----------------------------------------------------------------

TEST_F(DiskTableLocks, SynchronizationFollowsTheDataCounter) {
    qr4::TQR4DiskTableData* table = Create("T", kInts);
    // The first value is compared inside a transaction, the second under a read lock. Only the
    // upper 16 bits decide: they are 5 and 7 here, and the cases vary the lower ones to show that
    // they have no effect.
    table->SetLastDBStates(0x00050302, 0x00070000);
    struct Case {
        int32_t Transactions;
        int32_t ReadLocks;
        bool Exclusive;
        uint32_t State;
        bool Expected;
    };
    // In a transaction 0x00050402 still has 5 on top and needs no reading, while 0x00060302 does.
    // With neither transaction nor read lock even the unchanged state asks for it. With both,
    // 0x00070000 gives false, so the read lock's value is the one that counts. An exclusively
    // opened table gives false whatever the state.
    const Case cases[] = {
        {0, 0, true, 0x00080000, false}, {1, 1, true, 0x00010000, false}, {1, 0, false, 0x00050303, false},
        {1, 0, false, 0x00050402, false}, {1, 0, false, 0x00060302, true}, {0, 0, false, 0x00050302, true},
        {0, 1, false, 0x000701FF, false}, {0, 1, false, 0x00080000, true}, {1, 1, false, 0x00070000, false},
    };
    for (const Case& c : cases) {
        table->SetCounters(c.Transactions, c.ReadLocks, c.Exclusive);
        EXPECT_EQ(table->IsSynchronizationRequired(c.State), c.Expected)
            << std::hex << c.State << " tx " << c.Transactions << " locks " << c.ReadLocks;
    }
    // A file opened exclusively is written by nobody else: no page ever needs reading again.
    const bool fileExclusive = Pages()->Exclusive();
    // The same cases run again, and those that gave true before must now give false as well.
    Pages()->SetExclusive(true);
    for (const Case& c : cases) {
        table->SetCounters(c.Transactions, c.ReadLocks, c.Exclusive);
        EXPECT_FALSE(table->IsSynchronizationRequired(c.State))
            << std::hex << c.State << " tx " << c.Transactions << " locks " << c.ReadLocks << " exclusive file";
    }
    // The flag and the counters were only set for the comparison, so they are put back before the
    // fixture closes the file.
    Pages()->SetExclusive(fileExclusive);
    table->SetCounters(0, 0, false);
}

}  // namespace
}  // namespace qr4_tables_test
