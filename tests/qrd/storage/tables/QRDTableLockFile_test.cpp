// The table lock file: its layout, and its lock protocol between two opens of one
// database (each open stands for a process: its byte locks are its own).

#include "qrd/storage/tables/QRDTableLockFile.h"

#include <gtest/gtest.h>

#include <optional>

#include "qrd/storage/pages/QRDActiveSessionFile.h"
#include "tests/qrd/core/base/DatabaseDataDoubles.h"
#include "tests/qrd/storage/pages/DiskEngineTestSupport.h"
#include "tests/qrd/storage/pages/StorageClockScope.h"
#include "tests/qrd/storage/tables/TableStorageTestSupport.h"

namespace qrd {
namespace {

using tables_test::Bytes;
using tables_test::Error;
using tables_test::ErrorOf;

constexpr TQRDRecordID NoRecord{-1, 0xFFFF};

TQRDSessionLockInfo Request(int32_t session, TQRDLockType type, uint32_t waitTime = 0) {
    TQRDSessionLockInfo r;
    r.SessionID = session;
    r.WaitLockType = type;
    r.WaitTime = waitTime;
    return r;
}

// One open of the database with its lock-file object, as one process holds them.
struct Side {
    Side(ifile_test::DiskDatabase& db, int32_t startPage, bool readOnly = false) {
        Manager = std::make_unique<TQRDDiskPageManager>(TQRDLockParams{1000, 1});
        manager_readOnly = readOnly;
        Manager->OpenDatabase(db.Path(), u"", manager_readOnly, false, false);
        File = std::make_unique<TQRDTableLockFile>(Manager.get(), nullptr, 77, 255);
        File->OpenFile(startPage);
    }
    // Takes IS for a session and counts it in the request, as the lock manager does.
    bool TakeIS(TQRDSessionLockInfo& r) {
        r.WaitLockType = ltIS;
        const bool taken = File->LockTable(&r);
        if (taken) ++r.NumLocksIS;
        return taken;
    }
    bool ManagerReadOnly() const { return manager_readOnly; }
    std::unique_ptr<TQRDDiskPageManager> Manager;
    std::unique_ptr<TQRDTableLockFile> File;
    bool manager_readOnly = false;
};

class TableLockFile : public ::testing::Test {
protected:
    explicit TableLockFile(uint32_t sessions = 100) : db(sessions) {}
    void SetUp() override {
        auto manager = db.Open(true);
        TQRDTableLockFile file(manager.get(), nullptr, 77, 255);
        startPage = file.CreateFile(-1, 0);
        manager->CloseDatabase();
    }
    disk_test::RecordingClock clock{100000};
    storage_test::StorageClockScope scope{clock};
    ifile_test::DiskDatabase db;
    int32_t startPage = -1;
};

TEST_F(TableLockFile, LayoutForAHundredSessions) {
    Side a(db, startPage);
    EXPECT_EQ(a.File->MaxSessionCount(), 100u);
    EXPECT_EQ(a.File->Handle()->Size(), 1014u);
    EXPECT_EQ(TQRDTableLockFile::FileSizeOfSessionCount(100), 1014u);
    EXPECT_EQ(TQRDTableLockFile::SessionCountOfSize(1014), 100u);
    const struct {
        TQRDTableLockArea Area;
        uint32_t Expected;
    } cases[] = {
        {TQRDTableLockArea::X, 0},    {TQRDTableLockArea::IRW, 1},        {TQRDTableLockArea::RW, 2},
        {TQRDTableLockArea::Header, 3}, {TQRDTableLockArea::IS, 21},      {TQRDTableLockArea::S, 121},
        {TQRDTableLockArea::U, 221},  {TQRDTableLockArea::UWaitLevel, 321}, {TQRDTableLockArea::URecord, 456},
    };
    for (const auto& c : cases) EXPECT_EQ(a.File->LockPosition(c.Area, 7), c.Expected) << int(c.Area);
    // A new file is zeros: the header reads 0, 0.
    EXPECT_EQ(a.File->ReadHeader(), TQRDTableLockFileHeader{});
}

TEST_F(TableLockFile, AFileWithoutSessionSlotsRaises11890) {
    auto manager = db.Open(false);
    for (uint32_t size : {10u, 20u}) {
        TQRDInternalDBFile raw(manager.get(), QRDPageTypeTableLock, 77, true, false, nullptr);
        raw.CreateFile(size, -1, dbstNone, 0);
        TQRDTableLockFile file(manager.get(), nullptr, 77, 255);
        EXPECT_EQ(ErrorOf([&] { file.OpenFile(raw.StartPageNo()); }),
                  Error(11890, "Error - invalid MaxSessionsCount = 0"))
            << size;
    }
}

TEST_F(TableLockFile, XWaitsForOtherISHoldersAndResetsTheHeader) {
    Side a(db, startPage), b(db, startPage);
    auto b5 = Request(5, ltIS);
    ASSERT_TRUE(b.TakeIS(b5));
    auto a2 = Request(2, ltX);
    EXPECT_FALSE(a.File->LockTable(&a2));
    EXPECT_TRUE(b.File->UnlockTable(&b5));
    EXPECT_TRUE(a.File->LockTable(&a2));
    const TQRDTableLockFileHeader header = a.File->ReadHeader();
    EXPECT_EQ(header, (TQRDTableLockFileHeader{QRDNoSessionID, QRDNoSessionID, 0, 0, 0}));
    for (int32_t s : {0, 5, 99}) {
        EXPECT_EQ(a.File->ReadUWaitLevel(s), 0);
        EXPECT_EQ(a.File->ReadURecord(s), NoRecord);
    }
    EXPECT_TRUE(a.File->UnlockTable(&a2));

    // The range then starts again with the next IS holder and only widens.
    auto a3 = Request(3, ltIS), b8 = Request(8, ltIS);
    ASSERT_TRUE(a.TakeIS(a3));
    EXPECT_EQ(a.File->ReadHeader().MinSessionID, 3u);
    EXPECT_EQ(a.File->Header().MaxSessionID, 3u);
    ASSERT_TRUE(b.TakeIS(b8));
    EXPECT_EQ(a.File->ReadHeader().MaxSessionID, 8u);
    EXPECT_TRUE(b.File->UnlockTable(&b8));
    EXPECT_EQ(a.File->ReadHeader().MinSessionID, 3u);
    EXPECT_EQ(a.File->Header().MaxSessionID, 8u);
}

TEST_F(TableLockFile, OnANewFileTheFirstISWidensTheZeroRange) {
    Side a(db, startPage);
    auto a3 = Request(3, ltIS);
    ASSERT_TRUE(a.TakeIS(a3));
    EXPECT_EQ(a.File->ReadHeader().MinSessionID, 0u);
    EXPECT_EQ(a.File->Header().MaxSessionID, 3u);
}

TEST_F(TableLockFile, ALongerWaiterHoldsBackShorterOnesUntilItGetsItsLockOrClearsItsLevel) {
    Side a(db, startPage), b(db, startPage);
    auto a2 = Request(2, ltIS), a3 = Request(3, ltIS), b5 = Request(5, ltIS);
    ASSERT_TRUE(a.TakeIS(a2));
    ASSERT_TRUE(a.TakeIS(a3));
    ASSERT_TRUE(b.TakeIS(b5));
    a2.WaitLockType = ltS;
    ASSERT_TRUE(a.File->LockTable(&a2));
    // B waited 200 ms (of 255) for RW, refused because of A's S lock.
    b5.WaitLockType = ltRW;
    b5.WaitTime = clock.Ticks() - 200;
    EXPECT_FALSE(b.File->LockTable(&b5));
    EXPECT_EQ(a.File->ReadHeader().RWMaxWaitLevel, 200);
    a3.WaitLockType = ltS;
    a3.WaitTime = clock.Ticks();
    EXPECT_FALSE(a.File->LockTable(&a3));
    b.File->ClearWaitLevel(&b5);
    EXPECT_TRUE(a.File->LockTable(&a3));

    // Again; this time B gets RW once A's S locks are gone, which resets the level.
    EXPECT_TRUE(a.File->UnlockTable(&a3));
    EXPECT_FALSE(b.File->LockTable(&b5));
    EXPECT_FALSE(a.File->LockTable(&a3));
    EXPECT_TRUE(a.File->UnlockTable(&a2));
    EXPECT_TRUE(b.File->LockTable(&b5));
    EXPECT_EQ(a.File->ReadHeader().RWMaxWaitLevel, 0);
    EXPECT_TRUE(b.File->UnlockTable(&b5));
    EXPECT_TRUE(a.File->LockTable(&a3));
}

TEST_F(TableLockFile, ULocksOfOneRecordExcludeEachOther) {
    Side a(db, startPage), b(db, startPage);
    auto a2 = Request(2, ltIS), b4 = Request(4, ltIS);
    ASSERT_TRUE(a.TakeIS(a2));
    ASSERT_TRUE(b.TakeIS(b4));
    a2.WaitLockType = b4.WaitLockType = ltU;
    a2.LockedRecordID = b4.LockedRecordID = {40, 3};
    EXPECT_TRUE(a.File->LockTable(&a2));
    EXPECT_EQ(a.File->ReadURecord(2), (TQRDRecordID{40, 3}));
    EXPECT_FALSE(b.File->LockTable(&b4));
    b4.LockedRecordID = {40, 4};
    EXPECT_TRUE(b.File->LockTable(&b4));
    EXPECT_TRUE(a.File->UnlockTable(&a2));
    EXPECT_TRUE(b.File->UnlockTable(&b4));
}

// Record locks of a session that holds the writer lock inside a statement's row loop
// (TQRDStatementRowLocks): a table-wide case list over whether the scope lives, which
// writer lock is held and whether another open held a U byte first.
struct RowLockCase {
    const char* Name;
    bool Scope;
    TQRDLockType Writer;  // ltIS: none
    bool OtherHoldsU;
    bool InMemory;  // the rows cost the file nothing, and the other open can take U on them
};

TEST_F(TableLockFile, RecordLocksUnderAWriterLockInAStatementStayInMemoryUnlessAnotherOpenHoldsU) {
    const RowLockCase cases[] = {
        {"scope and IRW", true, ltIRW, false, true},
        {"scope and RW", true, ltRW, false, true},
        {"no scope", false, ltIRW, false, false},
        {"scope without a writer lock", true, ltIS, false, false},
        {"another open held U first", true, ltIRW, true, false},
    };
    for (const RowLockCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Side a(db, startPage), b(db, startPage);
        auto a2 = Request(2, ltIS), b4 = Request(4, ltIS);
        ASSERT_TRUE(a.TakeIS(a2));
        ASSERT_TRUE(b.TakeIS(b4));
        if (c.OtherHoldsU) {
            b4.WaitLockType = ltU;
            b4.LockedRecordID = {90, 1};
            ASSERT_TRUE(b.File->LockTable(&b4));
        }
        if (c.Writer != ltIS) {
            a2.WaitLockType = c.Writer;
            ASSERT_TRUE(a.File->LockTable(&a2));
            if (c.Writer == ltIRW) ++a2.NumLocksIRW;
            else a2.LockRW = true;
        }
        std::optional<TQRDStatementRowLocks> scope;
        if (c.Scope) scope.emplace();
        const int64_t before = TQRDTableLockFile::FileLockTakes();
        a2.WaitLockType = ltU;
        for (uint16_t row = 0; row < 50; ++row) {
            a2.LockedRecordID = {40, row};
            ASSERT_TRUE(a.File->LockTable(&a2));
            if (row < 49) {
                EXPECT_TRUE(a.File->UnlockTable(&a2));
            }
        }
        const int64_t taken = TQRDTableLockFile::FileLockTakes() - before;
        if (c.InMemory) {
            EXPECT_EQ(taken, 0);
        } else {
            EXPECT_GE(taken, 99);
        }
        // The record of the last row, still locked: another open is refused only when
        // the lock went through the file.
        auto b6 = Request(6, ltIS);
        ASSERT_TRUE(b.TakeIS(b6));
        b6.WaitLockType = ltU;
        b6.LockedRecordID = {40, 49};
        EXPECT_EQ(b.File->LockTable(&b6), c.InMemory);
        if (c.InMemory) {
            EXPECT_TRUE(b.File->UnlockTable(&b6));
        }
        a2.WaitLockType = ltU;
        EXPECT_TRUE(a.File->UnlockTable(&a2));
        EXPECT_TRUE(b.File->LockTable(&b6));
        EXPECT_TRUE(b.File->UnlockTable(&b6));
    }
}

// A record lock kept in memory when the writer lock goes (the transaction ends while
// a row is still being edited) is written to the file then: other opens see it.
TEST_F(TableLockFile, ARecordLockKeptInMemoryReachesTheFileWhenTheWriterLockGoes) {
    Side a(db, startPage), b(db, startPage);
    auto a2 = Request(2, ltIS), b4 = Request(4, ltIS);
    ASSERT_TRUE(a.TakeIS(a2));
    ASSERT_TRUE(b.TakeIS(b4));
    a2.WaitLockType = ltIRW;
    ASSERT_TRUE(a.File->LockTable(&a2));
    ++a2.NumLocksIRW;
    {
        const TQRDStatementRowLocks scope;
        a2.WaitLockType = ltU;
        a2.LockedRecordID = {40, 7};
        ASSERT_TRUE(a.File->LockTable(&a2));
    }
    a2.WaitLockType = ltIRW;
    EXPECT_TRUE(a.File->UnlockTable(&a2));
    --a2.NumLocksIRW;
    EXPECT_EQ(a.File->ReadURecord(2), (TQRDRecordID{40, 7}));
    b4.WaitLockType = ltU;
    b4.LockedRecordID = {40, 7};
    EXPECT_FALSE(b.File->LockTable(&b4));
    a2.WaitLockType = ltU;
    EXPECT_TRUE(a.File->UnlockTable(&a2));
    EXPECT_TRUE(b.File->LockTable(&b4));
    EXPECT_TRUE(b.File->UnlockTable(&b4));
}

// Taking X writes the U areas whole: every session's wait level 0 and record none,
// for files of different slot counts one after another in one thread (the bytes
// written are made once per slot count) and for the first size again.
TEST_F(TableLockFile, TakingXClearsTheUAreasOfEverySlotAtEverySize) {
    for (const uint32_t sessions : {100u, 1u, 37u, 100u}) {
        ifile_test::DiskDatabase sized(sessions);
        int32_t page = -1;
        {
            auto manager = sized.Open(true);
            TQRDTableLockFile file(manager.get(), nullptr, 77, 255);
            page = file.CreateFile(-1, 0);
            manager->CloseDatabase();
        }
        Side a(sized, page);
        ASSERT_EQ(a.File->MaxSessionCount(), sessions);
        const auto slots = static_cast<int32_t>(sessions);
        // Every wait level and record byte set, as sessions waiting for U leave them.
        const std::vector<uint8_t> used(sessions * 7, 9);
        const auto first = static_cast<int32_t>(a.File->LockPosition(TQRDTableLockArea::UWaitLevel, 0));
        a.File->Handle()->DirectWriteBuffer(used.data(), static_cast<int32_t>(used.size()), first, true);
        ASSERT_EQ(a.File->ReadUWaitLevel(slots - 1), 9);
        auto x = Request(0, ltX);
        ASSERT_TRUE(a.File->LockTable(&x)) << sessions;
        for (int32_t s = 0; s < slots; ++s) {
            EXPECT_EQ(a.File->ReadUWaitLevel(s), 0) << sessions << " " << s;
            EXPECT_EQ(a.File->ReadURecord(s), NoRecord) << sessions << " " << s;
        }
        EXPECT_EQ(a.File->Handle()->Size(), TQRDTableLockFile::FileSizeOfSessionCount(sessions));
        EXPECT_TRUE(a.File->UnlockTable(&x));
    }
}

TEST_F(TableLockFile, ALevelLeftByAnOpenThatEndedIsCleared) {
    Side a(db, startPage);
    auto a1 = Request(1, ltIS), a2 = Request(2, ltIS);
    ASSERT_TRUE(a.TakeIS(a1));
    ASSERT_TRUE(a.TakeIS(a2));
    a1.WaitLockType = ltS;
    ASSERT_TRUE(a.File->LockTable(&a1));
    {
        Side b(db, startPage);
        auto b5 = Request(5, ltIS);
        ASSERT_TRUE(b.TakeIS(b5));
        b5.WaitLockType = ltRW;
        b5.WaitTime = clock.Ticks() - 200;
        EXPECT_FALSE(b.File->LockTable(&b5));
    }  // B ends without releasing anything
    EXPECT_EQ(a.File->ReadHeader().RWMaxWaitLevel, 200);
    a2.WaitLockType = ltS;
    a2.WaitTime = clock.Ticks();
    EXPECT_TRUE(a.File->LockTable(&a2));
    const TQRDTableLockFileHeader header = a.File->ReadHeader();
    EXPECT_EQ(header.RWMaxWaitLevel, 0);
    EXPECT_EQ(header.IRWMaxWaitLevel, 0);
    EXPECT_EQ(header.SMaxWaitLevel, 0);
}

TEST_F(TableLockFile, AUWaitOfASessionThatEndedIsCleared) {
    // Session ids are slots of the active-sessions file.
    int32_t sessionsPage = -1;
    {
        auto manager = db.Open(true);
        TQRDActiveSessionFile sessions(manager.get(), {});
        sessionsPage = sessions.CreateFile(100);
        manager->CloseDatabase();
    }
    Side a(db, startPage);
    TQRDActiveSessionFile aSessions(a.Manager.get(), {});
    aSessions.OpenFile(sessionsPage);
    a.File = std::make_unique<TQRDTableLockFile>(a.Manager.get(), nullptr, 77, 255, &aSessions);
    a.File->OpenFile(startPage);
    auto a1 = Request(aSessions.Connect(), ltIS);
    auto a2 = Request(aSessions.Connect(), ltIS);
    ASSERT_TRUE(a.TakeIS(a1));
    ASSERT_TRUE(a.TakeIS(a2));
    a1.WaitLockType = a2.WaitLockType = ltU;
    a1.LockedRecordID = a2.LockedRecordID = {9, 1};
    ASSERT_TRUE(a.File->LockTable(&a2));
    int32_t bSession = -1;
    {
        Side b(db, startPage);
        TQRDActiveSessionFile bSessions(b.Manager.get(), {});
        bSessions.OpenFile(sessionsPage);
        bSession = bSessions.Connect();
        auto b3 = Request(bSession, ltIS);
        ASSERT_TRUE(b.TakeIS(b3));
        b3.WaitLockType = ltU;
        b3.LockedRecordID = {9, 1};
        b3.WaitTime = clock.Ticks() - 200;
        EXPECT_FALSE(b.File->LockTable(&b3));
        EXPECT_EQ(b.File->ReadUWaitLevel(bSession), 200);
    }  // B ends: its slot and its bytes go with it
    EXPECT_TRUE(a.File->UnlockTable(&a2));
    a1.WaitTime = clock.Ticks();
    EXPECT_TRUE(a.File->LockTable(&a1));
    EXPECT_EQ(a.File->ReadUWaitLevel(bSession), 0);
    EXPECT_EQ(a.File->ReadURecord(bSession), NoRecord);
}

TEST_F(TableLockFile, AFileLockHeldPastTheWaitRefusesLocksButNotReleases) {
    Side a(db, startPage), b(db, startPage);
    auto a2 = Request(2, ltIS);
    ASSERT_TRUE(a.TakeIS(a2));
    ASSERT_TRUE(b.File->Handle()->LockFile(true));
    TQRDTableLockFile late(a.Manager.get(), nullptr, 77, 255);
    EXPECT_NO_THROW(late.OpenFile(startPage));
    EXPECT_EQ(late.MaxSessionCount(), 100u);
    auto a3 = Request(3, ltIS);
    EXPECT_FALSE(a.File->LockTable(&a3));
    EXPECT_TRUE(a.File->UnlockTable(&a2));
    EXPECT_TRUE(b.File->Handle()->LockByte(static_cast<int32_t>(b.File->LockPosition(TQRDTableLockArea::IS, 2))));
    b.File->Handle()->UnlockFile(true);
}

TEST_F(TableLockFile, OnAReadOnlyDatabaseTheHeaderIsTheWholeRangeAndNothingIsWritten) {
    Side writer(db, startPage);
    auto w = Request(4, ltIS);
    ASSERT_TRUE(writer.TakeIS(w));
    ASSERT_TRUE(writer.File->UnlockTable(&w));
    const TQRDTableLockFileHeader stored = writer.File->ReadHeader();
    Side reader(db, startPage, true);
    ASSERT_TRUE(reader.ManagerReadOnly());
    EXPECT_EQ(reader.File->ReadHeader(), (TQRDTableLockFileHeader{0, 99, 0, 0, 0}));
    auto r = Request(7, ltIS);
    EXPECT_TRUE(reader.TakeIS(r));
    EXPECT_TRUE(reader.File->UnlockTable(&r));
    EXPECT_EQ(writer.File->ReadHeader(), stored);
}

// ---- Kept read locks ------------------------------------------------------------

// A keeps its read locks; B stands for another process.
class KeptReadLocksOfALockFile : public TableLockFile {
protected:
    void SetUp() override {
        TableLockFile::SetUp();
        a = std::make_unique<Side>(db, startPage);
        b = std::make_unique<Side>(db, startPage);
        a->File->KeepReadLocks(false);  // the test makes the passes
        ASSERT_TRUE(a->TakeIS(a2));
        ASSERT_TRUE(a->TakeIS(a3));
        ASSERT_TRUE(b->TakeIS(b5));
    }
    // S taken and given back by A's session 2, as the lock manager does around a read.
    void ReadOnce() {
        a2.WaitLockType = ltS;
        ASSERT_TRUE(a->File->LockTable(&a2));
        ASSERT_TRUE(a->File->UnlockTable(&a2));
    }
    bool WriterGetsRW(Side& side, TQRDSessionLockInfo& r) {
        r.WaitLockType = ltRW;
        const bool taken = side.File->LockTable(&r);
        if (taken) side.File->UnlockTable(&r);
        return taken;
    }
    std::unique_ptr<Side> a, b;
    TQRDSessionLockInfo a2 = Request(2, ltIS), a3 = Request(3, ltIS), b5 = Request(5, ltIS);
};

TEST_F(KeptReadLocksOfALockFile, TheByteStaysLockedAndTheNextReadTakesItBackWithoutTheFileLock) {
    ReadOnce();
    EXPECT_TRUE(a->File->KeptReadLocks()->IsKept(2));
    EXPECT_FALSE(WriterGetsRW(*b, b5));  // the other process's writer stays out
    // Another process sits on the file lock: a kept byte is still granted at once.
    ASSERT_TRUE(b->File->Handle()->LockFile(true));
    a2.WaitLockType = ltS;
    EXPECT_TRUE(a->File->LockTable(&a2));
    EXPECT_FALSE(a->File->KeptReadLocks()->IsKept(2));
    b->File->Handle()->UnlockFile(true);
    EXPECT_TRUE(a->File->UnlockTable(&a2));
    EXPECT_TRUE(a->File->KeptReadLocks()->IsKept(2));
}

TEST_F(KeptReadLocksOfALockFile, AWriterOfTheSameProcessFindsTheKeptBytesGone) {
    ReadOnce();
    // The session's own writer and another session's writer of this process.
    for (TQRDSessionLockInfo* writer : {&a2, &a3}) {
        EXPECT_TRUE(WriterGetsRW(*a, *writer)) << writer->SessionID;
        EXPECT_FALSE(a->File->KeptReadLocks()->IsHeld(2));
        ReadOnce();
    }
}

TEST_F(KeptReadLocksOfALockFile, AByteHeldTooLongGoesBackAndIsTakenAnewThroughTheFile) {
    ReadOnce();
    // The other process's writer has waited: the header now holds A's readers back.
    b5.WaitLockType = ltRW;
    b5.WaitTime = clock.Ticks() - 200;
    EXPECT_FALSE(b->File->LockTable(&b5));
    for (uint32_t i = 0; i < TQRDKeptReadLocks::MaxHoldPasses; ++i) {
        ReadOnce();  // reads go on from the kept byte
        a->File->KeptReadLocks()->Pass();
    }
    a2.WaitLockType = ltS;
    a2.WaitTime = clock.Ticks();
    EXPECT_FALSE(a->File->LockTable(&a2));
    EXPECT_FALSE(a->File->KeptReadLocks()->IsHeld(2));
    EXPECT_TRUE(b->File->LockTable(&b5));
    EXPECT_TRUE(b->File->UnlockTable(&b5));
    EXPECT_TRUE(a->File->LockTable(&a2));
}

TEST_F(KeptReadLocksOfALockFile, ClosingTheTableOrAnIdleByteLetsTheOtherWriterIn) {
    // Closing: the IS goes, and the kept byte with it.
    ReadOnce();
    a2.WaitLockType = ltIS;
    ASSERT_TRUE(a->File->UnlockTable(&a2));
    EXPECT_TRUE(WriterGetsRW(*b, b5));
    // A session without the table open keeps nothing.
    ReadOnce();
    EXPECT_FALSE(a->File->KeptReadLocks()->IsHeld(2));
    // Idle: the sweep gives the byte back.
    ASSERT_TRUE(a->TakeIS(a2));
    ReadOnce();
    EXPECT_FALSE(WriterGetsRW(*b, b5));
    a->File->KeptReadLocks()->Pass();
    a->File->KeptReadLocks()->Pass();
    EXPECT_TRUE(WriterGetsRW(*b, b5));
}

TEST_F(KeptReadLocksOfALockFile, TheEndOfTheLockFileObjectGivesTheKeptBytesBack) {
    ReadOnce();
    a->File.reset();  // the open itself, and its IS bytes, stay
    EXPECT_TRUE(WriterGetsRW(*b, b5));
}

// A's lock manager wired to A's lock file as the disk table wires them: its reads ask
// the file's keeper first, and the other process's and the other session's writers
// get in when they did.
TEST_F(KeptReadLocksOfALockFile, ReadsThroughTheLockManagerKeepTheProtocol) {
    core_test::TDatabaseDataDouble data;
    core_test::TAdvancedTableDataDouble tableData(&data, u"T");
    TQRDTableLockManager manager(&tableData, true);
    TQRDTableLockFile* file = a->File.get();
    manager.SetLockTableInFileServer([file](PQRDSessionLockInfo p) { return file->LockTable(p); });
    manager.SetUnlockTableInFileServer([file](PQRDSessionLockInfo p) { return file->UnlockTable(p); });
    manager.SetClearWaitLevelInFileServer([file](PQRDSessionLockInfo p) { file->ClearWaitLevel(p); });
    manager.SetReadLockKeeper(file);
    auto read = [&manager] {
        const bool granted = manager.LockTable(4, ltS, nullptr, false);
        if (granted) manager.UnlockTable(4, ltS);
        return granted;
    };
    ASSERT_TRUE(manager.LockTable(4, ltIS, nullptr, false));
    ASSERT_TRUE(read());
    EXPECT_TRUE(file->KeptReadLocks()->IsKept(4));
    EXPECT_FALSE(WriterGetsRW(*b, b5));
    // The other process sits on the file lock: the kept byte is taken back all the same.
    ASSERT_TRUE(b->File->Handle()->LockFile(true));
    EXPECT_TRUE(read());
    b->File->Handle()->UnlockFile(true);
    EXPECT_EQ(manager.TableLockInfo().NumLockS, 0u);
    // Idle: the sweep gives the byte back and the other process's writer gets in.
    file->KeptReadLocks()->Pass();
    file->KeptReadLocks()->Pass();
    EXPECT_TRUE(WriterGetsRW(*b, b5));
    // The next read takes the byte through the file; a writer of another session of
    // this process finds it gone.
    ASSERT_TRUE(read());
    EXPECT_TRUE(file->KeptReadLocks()->IsKept(4));
    ASSERT_TRUE(manager.LockTable(6, ltIS, nullptr, false));
    EXPECT_TRUE(manager.LockTable(6, ltRW, nullptr, false));
    EXPECT_FALSE(file->KeptReadLocks()->IsHeld(4));
    manager.UnlockTable(6, ltRW);
    // Closing the table: its kept byte goes with its IS.
    ASSERT_TRUE(read());
    EXPECT_FALSE(WriterGetsRW(*b, b5));
    manager.UnlockTable(4, ltIS);
    EXPECT_FALSE(file->KeptReadLocks()->IsHeld(4));
    EXPECT_TRUE(WriterGetsRW(*b, b5));
}

class SingleSlotTableLockFile : public TableLockFile {
protected:
    SingleSlotTableLockFile() : TableLockFile(1) {}
};

TEST_F(SingleSlotTableLockFile, TheOnlySessionHoldingISGetsX) {
    Side a(db, startPage);
    auto a0 = Request(0, ltIS);
    ASSERT_TRUE(a.TakeIS(a0));
    a0.WaitLockType = ltX;
    EXPECT_TRUE(a.File->LockTable(&a0));
}

}  // namespace
}  // namespace qrd
