// Table storage shared with a second process (the qrd_storage_tables_peer program,
// which opens the database itself): table locks and what a killed process leaves in
// a table lock file, stored functions, the table list, and an index both change.

#include <gtest/gtest.h>

#include "qrd/storage/tables/QRDDiskTables.h"
#include "tests/platform/os/PeerProcess.h"
#include "qrd/foundation/QRDRoutines.h"
#include "tests/qrd/core/base/DatabaseDataDoubles.h"
#include "tests/qrd/core/base/SessionDoubles.h"
#include "tests/qrd/core/base/StoredFunctionDoubles.h"
#include "tests/qrd/storage/pages/DiskEngineTestSupport.h"
#include "tests/qrd/storage/pages/StorageClockScope.h"
#include "tests/qrd/storage/tables/DiskTableTestSupport.h"
#include "tests/qrd/storage/tables/KeyedTableSupport.h"
#include "tests/qrd/storage/tables/TableStorageTestSupport.h"

namespace qrd {
namespace {

using tables_test::ErrorOf;

// The other process. See tests/qrd/storage/tables/peer/TablesPeer.cpp for its commands.
class OtherProcess : public peer_test::PeerProcess {
public:
    OtherProcess() : peer_test::PeerProcess(QRD_STORAGE_TABLES_PEER) {}
    using peer_test::PeerProcess::Ask;
};

// Builds the entry a lock file call works on. The type goes into WaitLockType, the lock being
// asked for, so a test changes that field and passes the same entry again to ask for another lock.
TQRDSessionLockInfo Entry(int32_t session, TQRDLockType type, uint32_t waitTime = 0) {
    TQRDSessionLockInfo info;
    info.SessionID = session;
    info.WaitLockType = type;
    info.WaitTime = waitTime;
    return info;
}

// A database with a table lock file and an active-sessions file, and this process's
// open of it.
class SharedLockFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(other.Valid());
        {
            // This manager and the lock and session files in the block are temporary and hide the
            // members of the same names. Just the two page numbers outlive the block, and the
            // members open the files again through them.
            auto manager = db.Open(true);
            TQRDTableLockFile file(manager.get(), nullptr, 77, 255);
            lockPage = file.CreateFile(-1, 0);
            TQRDActiveSessionFile sessions(manager.get(), {});
            sessionsPage = sessions.CreateFile(100);
            manager->CloseDatabase();
        }
        manager = db.Open(false);
        sessions = std::make_unique<TQRDActiveSessionFile>(manager.get(), TQRDLockParams{});
        sessions->OpenFile(sessionsPage);
        // Unlike the lock file object that created the file, this one is given the active-sessions
        // file, which the U wait test relies on for its session numbers.
        file = std::make_unique<TQRDTableLockFile>(manager.get(), nullptr, 77, 255, sessions.get());
        file->OpenFile(lockPage);
        // The peer opens the database last, when both files exist and the creating open has been
        // closed.
        ASSERT_EQ(other.Ask("open-db " + db.Path() + " shared"), "ok rw");
    }
    // Takes IS for an entry, counting it as the lock manager does.
    bool TakeIS(TQRDSessionLockInfo& info) {
        info.WaitLockType = ltIS;
        const bool taken = file->LockTable(&info);
        // The count is kept in the entry by the caller, so it goes up only when the lock was
        // granted.
        if (taken) ++info.NumLocksIS;
        return taken;
    }
    std::string Page(int32_t page) { return std::to_string(page); }

    ifile_test::DiskDatabase db;
    int32_t lockPage = -1;
    int32_t sessionsPage = -1;
    // The session file and the lock file hold plain pointers to the manager, and the lock file one
    // to the session file as well. Members are destroyed in reverse order, so this order of
    // declaration lets each go before what it uses.
    std::unique_ptr<TQRDDiskPageManager> manager;
    std::unique_ptr<TQRDActiveSessionFile> sessions;
    std::unique_ptr<TQRDTableLockFile> file;
    OtherProcess other;
};

// Session 1 holds S, which makes the peer's session 5 fail to get RW and leave its wait level of
// 200 in the header. Once the peer is dead, session 2 must still get S, and its request must bring
// the levels back to 0.
TEST_F(SharedLockFile, AWaitLevelLeftByAKilledProcessNoLongerHoldsBackOthers) {
    auto a1 = Entry(1, ltIS), a2 = Entry(2, ltIS);
    ASSERT_TRUE(TakeIS(a1));
    ASSERT_TRUE(TakeIS(a2));
    a1.WaitLockType = ltS;
    ASSERT_TRUE(file->LockTable(&a1));
    ASSERT_EQ(other.Ask("lock-table " + Page(lockPage) + " 5 IS 0"), "true");
    ASSERT_EQ(other.Ask("lock-table " + Page(lockPage) + " 5 RW 200"), "false");
    EXPECT_GE(file->ReadHeader().RWMaxWaitLevel, 200);
    // The peer ends without unlocking or resetting anything, and Ask reports the lost connection
    // as "broken".
    EXPECT_EQ(other.Ask("die"), "broken");
    a2.WaitLockType = ltS;
    // Session 2 starts waiting now, after the dead process left its level, so the old level would
    // count against it if it were still believed.
    a2.WaitTime = GetTicks();
    EXPECT_TRUE(file->LockTable(&a2));
    const TQRDTableLockFileHeader header = file->ReadHeader();
    EXPECT_EQ(header.RWMaxWaitLevel, 0);
    EXPECT_EQ(header.IRWMaxWaitLevel, 0);
    EXPECT_EQ(header.SMaxWaitLevel, 0);
}

// Unlike the RW level in the header, a U wait is stored per session, as a level and a record. The
// sessions are therefore connected through the active-sessions file, and the peer connects there
// as well.
TEST_F(SharedLockFile, AUWaitOfAKilledProcessIsClearedByTheNextUWaiter) {
    auto a1 = Entry(sessions->Connect(), ltIS);
    auto a2 = Entry(sessions->Connect(), ltIS);
    ASSERT_TRUE(TakeIS(a1));
    ASSERT_TRUE(TakeIS(a2));
    a1.WaitLockType = a2.WaitLockType = ltU;
    // Both sessions want the same record, and the peer asks for U on page 9 too. While a2 holds U
    // there, the peer has to wait.
    a1.LockedRecordID = a2.LockedRecordID = {9, 1};
    ASSERT_TRUE(file->LockTable(&a2));
    const std::string connected = other.Ask("connect " + Page(sessionsPage));
    ASSERT_EQ(connected.rfind("ok ", 0), 0u) << connected;
    // The reply has the form "ok N"; the number after the three leading characters is the session
    // the peer was given.
    const int32_t b = std::stoi(connected.substr(3));
    ASSERT_EQ(other.Ask("lock-table " + Page(lockPage) + " " + std::to_string(b) + " IS 0"), "true");
    ASSERT_EQ(other.Ask("lock-table " + Page(lockPage) + " " + std::to_string(b) + " U 200 9"), "false");
    EXPECT_GE(file->ReadUWaitLevel(b), 200);
    EXPECT_EQ(other.Ask("die"), "broken");
    // The holder's U goes first, so that the dead peer's leftover wait is the one thing that could
    // still keep a1 out.
    EXPECT_TRUE(file->UnlockTable(&a2));
    a1.WaitTime = GetTicks();
    EXPECT_TRUE(file->LockTable(&a1));
    EXPECT_EQ(file->ReadUWaitLevel(b), 0);
    // A record of page -1 and slot 0xFFFF stands for no record, so the dead session's request has
    // gone together with its level.
    EXPECT_EQ(file->ReadURecord(b), (TQRDRecordID{-1, 0xFFFF}));
}

TEST_F(SharedLockFile, AFileLockHeldByTheOtherProcessRefusesLocksButNotReleases) {
    auto a2 = Entry(2, ltIS);
    ASSERT_TRUE(TakeIS(a2));
    ASSERT_EQ(other.Ask("hold-lock-file " + Page(lockPage)), "true");
    // From here to the end of the test, storage waits go by this clock, so running into the wait
    // limit does not cost real time.
    disk_test::RecordingClock clock(5000);
    storage_test::StorageClockScope scope(clock);
    // Opening must succeed even while the peer holds the file. The object was built for 255
    // sessions, yet reports 100 after this open.
    TQRDTableLockFile late(manager.get(), nullptr, 77, 255);
    EXPECT_NO_THROW(late.OpenFile(lockPage));
    EXPECT_EQ(late.MaxSessionCount(), 100u);
    auto a3 = Entry(3, ltIS);
    // A new lock needs the file lock and is refused, while the release below has to work without
    // it. Otherwise a session could not give up its locks while another process was busy with the
    // file.
    EXPECT_FALSE(file->LockTable(&a3));
    EXPECT_TRUE(file->UnlockTable(&a2));
    // The data byte's offset in the file: page header, internal-file header, data.
    const int64_t offset = manager->GetPageOffset(lockPage) + 21 + 10 + file->LockPosition(TQRDTableLockArea::IS, 2);
    // The peer can lock the byte of session 2's IS itself, which shows that the release reached
    // the file and did not just change the entry in memory.
    EXPECT_EQ(other.Ask("lock " + std::to_string(offset) + " 1"), "true");
}

// ---- Stored functions and the table list ------------------------------------------

class SharedDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(other.Valid());
        StartUpStorageTables();
        auto s = std::make_unique<core_test::TSessionDouble>();
        s->SetDatabaseFileName(path);
        s->Options() = TQRDOptions{100, 4096, 8, 10};
        s->LockParams() = TQRDLockParams{1000, 1};
        TQRDDiskDatabaseData maker;
        maker.CreateDatabase(s.get());
        // The database is made through a session double that carries the path, the options and the
        // lock parameters. Only then can this process's manager, and after it the peer, open the
        // file.
        manager = disk_test::OpenDatabase(path, false);
        ASSERT_EQ(other.Ask("open-db " + path + " shared"), "ok rw");
    }
    void TearDown() override { ShutDownStorageTables(); }

    core_test::TWordCompileHookScope hook;
    // The path is built from the folder by its initializer, so the folder has to be declared
    // before it.
    platform_test::TempFolder folder;
    std::string path = folder / "db.qrd";
    std::unique_ptr<TQRDDiskPageManager> manager;
    OtherProcess other;
};

TEST_F(SharedDatabase, StoredFunctionChangesOfTheOtherProcessAreSeen) {
    core_test::TDatabaseDataDouble data;
    data.SetPageManager(manager.get());
    int32_t catalogPage = 6;
    TQRDDiskStoredFunctionManager catalog(&data, false, catalogPage);
    EXPECT_EQ(catalog.FindStoredFunction(u"F"), u"");
    ASSERT_EQ(other.Ask("sf-create 6 create function F"), "ok");
    // GetStoredFunctionByName answers from what the catalog has already loaded and so misses the
    // new function. FindStoredFunction notices the peer's change and loads it, after which the
    // same call by name succeeds.
    EXPECT_EQ(catalog.GetStoredFunctionByName(u"F", nullptr), nullptr);
    // The name is found in lower case too, so the lookup ignores case.
    EXPECT_EQ(catalog.FindStoredFunction(u"f"), u"create function F");
    EXPECT_NE(catalog.GetStoredFunctionByName(u"F", nullptr), nullptr);
    ASSERT_EQ(other.Ask("sf-alter 6 F create function F -- new"), "ok");
    EXPECT_EQ(catalog.FindStoredFunction(u"F"), u"create function F -- new");
    ASSERT_EQ(other.Ask("sf-rename 6 F G"), "ok");
    EXPECT_EQ(catalog.FindStoredFunction(u"G"), u"create function F -- new");
    EXPECT_EQ(catalog.FindStoredFunction(u"F"), u"");

    // The other process holds lock byte +2 past the wait: a change here is refused.
    ASSERT_EQ(other.Ask("hold-byte 2"), "true");
    // These bytes of the database file are kept for comparison: a refused change must leave them
    // as they were.
    const disk_test::Bytes header = disk_test::Slice(disk_test::ReadFileBytes(path), 322, 8);
    {
        disk_test::RecordingClock clock(5000);
        storage_test::StorageClockScope scope(clock);
        EXPECT_EQ(ErrorOf([&] { catalog.CreateStoredFunction(static_cast<TQRDBaseSession*>(nullptr), u"create function H"); })
                      .Code,
                  12301);
    }
    // The failed change also drops the loaded catalog, so the next lookup reads the stored one and
    // cannot show the function H that was never saved.
    EXPECT_TRUE(catalog.NotLoaded());
    EXPECT_EQ(disk_test::Slice(disk_test::ReadFileBytes(path), 322, 8), header);
    ASSERT_EQ(other.Ask("release-byte 2"), "ok");
    EXPECT_EQ(catalog.FindStoredFunction(u"H"), u"");
}

TEST_F(SharedDatabase, TheOtherProcessListsViewsOfAListWithoutTablesAndAddsTables) {
    TQRDTableListFile list(manager.get());
    list.OpenFile(5);
    // The lock covers loading, changing and saving. Loading inside it makes the saved list build
    // on the current one, so nothing another process added in between is lost.
    ASSERT_TRUE(manager->LockTableList(true));
    list.Load();
    list.CreateView(u"V", std::make_unique<TQRDViewDef>(u"V", u"select 1", TQRDObjectNameArray(), nullptr, false, u""));
    list.Save();
    manager->UnlockTableList();
    EXPECT_EQ(other.Ask("list-tables"), "ok V");
    ASSERT_EQ(other.Ask("add-table T"), "ok");
    ASSERT_TRUE(manager->LockTableList(false));
    // The list in memory dates from before the peer added T and has to be loaded again. That V is
    // still there shows that the peer's save kept this process's view.
    list.Load();
    manager->UnlockTableList();
    EXPECT_TRUE(list.TableExists(u"T"));
    EXPECT_TRUE(list.TableExists(u"V"));
}

TEST_F(SharedDatabase, ASessionSlotHeldByTheOtherProcessCountsAgainstTheLimit) {
    const std::string reply = other.Ask("connect-db " + path + " shared");
    ASSERT_EQ(reply, "ok 0");
    TQRDDiskDatabaseData db;
    auto s = std::make_unique<core_test::TSessionDouble>();
    s->SetDatabaseFileName(path);
    s->LockParams() = TQRDLockParams{1000, 1};
    db.ConnectSession(s.get());
    // The peer's session holds slot 0, so the first session of this process gets the next one.
    EXPECT_EQ(s->SessionID(), 1);
    db.DisconnectSession(s.get());
}

// A disk table of a database shared with the other process: the table's lock manager
// works through the table lock file.
class SharedDiskTable : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(other.Valid());
        session = db.Connect();
        {
            auto fields = tables_test::MakeFields({{u"Note", bftVarchar, 100}});
            tables_test::DiskCursor cursor(db.Database, session, u"T");
            cursor.Create(fields.get());
        }
        tables_test::DiskCursor cursor(db.Database, session, u"T");
        cursor.Open();
        TQRDDiskTableData* table = cursor.OpenTable();
        // The table has a lock file because the database is open in shared mode. The tests need
        // its page number to send the peer to the same file.
        ASSERT_NE(table->TableLockFile(), nullptr);
        for (int32_t i = 0; i < 100; ++i) {
            tables_test::TestRecord record(table);
            record.SetText(0, "shared " + std::to_string(i));
            TQRDRecordID id;
            cursor.Records()->AddRecord(record.Data(), id, cursor.SessionID());
        }
        // The records went straight through the record manager, so the fixture takes the saving
        // steps itself: first the data, then the raised table state. Later cursors then find 100
        // records in the file.
        table->SaveMostUpdatedData(cursor.SessionID());
        table->IncTableState(ltoInsert);
        table->ApplyChanges(table->TableState().TableState, dbstNone, 0);
        table->SaveTableState();
        lockPage = table->TableItem().LockFilePageNo;
        tableID = table->TableID();
        cursor.Close();
        ASSERT_EQ(other.Ask("open-db " + db.Path + " shared"), "ok rw");
    }
    // The hook is static and would stay set for later tests if a test ended before clearing it.
    void TearDown() override { TQRDInternalDBFile::SetOperationHook(nullptr); }
    // Asks for X as the peer's session 50, which serves as a probe: "false" means that a session
    // here still holds a conflicting lock. After "true" the peer really holds X, and a test that
    // goes on using the table must have it unlocked.
    std::string LockX() { return other.Ask("lock-table " + std::to_string(lockPage) + " 50 X 0"); }

    tables_test::DiskTableDatabase db{false};
    core_test::TTransactionSessionDouble* session = nullptr;
    int32_t lockPage = -1;
    int32_t tableID = -1;
    OtherProcess other;
};

TEST_F(SharedDiskTable, AFailedLockFileDeletionReleasesXForTheOtherProcess) {
    // A local copy lets the hook capture the table id by value instead of reaching into the
    // fixture.
    const int32_t id = tableID;
    // Fails just the deletion of this table's lock file; other files and operations go through.
    // DeleteTable then stops partway, while it holds X on the table.
    TQRDInternalDBFile::SetOperationHook([id](const TQRDInternalDBFile& File, TQRDInternalFileOperation Operation) {
        if (File.PageTypeID() == QRDPageTypeTableLock && File.ObjectID() == id &&
            Operation == TQRDInternalFileOperation::Delete)
            RaiseQRDErrorText(99103, u"lock file deletion fails");
    });
    tables_test::DiskCursor cursor(db.Database, session, u"T");
    EXPECT_EQ(ErrorOf([&] { cursor.Table()->DeleteTable(session, false, false); }).Code, 99103);
    TQRDInternalDBFile::SetOperationHook(nullptr);
    EXPECT_TRUE(db.Database->TableExists(session, u"T"));
    EXPECT_EQ(LockX(), "true");
    // The peer gives X back before the cursor opens the table, since opening takes IS, which X
    // would refuse.
    EXPECT_EQ(other.Ask("unlock-table " + std::to_string(lockPage) + " 50 X"), "true");
    cursor.Open();
    EXPECT_EQ(tables_test::ReadAll(cursor.OpenTable(), cursor.SessionID()).size(), 100u);
}

TEST_F(SharedDiskTable, ATableDestroyedWhileASessionHoldsISReleasesItThroughItsLockFile) {
    tables_test::DiskCursor cursor(db.Database, session, u"T");
    cursor.Open();
    // The open cursor's IS alone keeps the peer from X.
    EXPECT_EQ(LockX(), "false");
    // The table data is destroyed under an open cursor. Its destructor has to give back the
    // session's IS, and Forget then makes the cursor let go of the deleted table before the cursor
    // itself ends.
    delete cursor.OpenTable();
    cursor.Forget();
    EXPECT_EQ(db.Database->FindTableDataByName(u"T"), nullptr);
    EXPECT_EQ(LockX(), "true");
}

// The table state need not be read again while the session has held its S byte since
// the state was last read: the answer found once stands until the lock file's read
// locks change; the other process's writer stays out while the byte is held.
TEST_F(SharedDiskTable, TheStoredStateCountsAsUnchangedOnlyWhileTheSessionsReadLockIsHeld) {
    auto* second = db.Connect();
    tables_test::DiskCursor cursor(db.Database, session, u"T");
    cursor.Open();
    TQRDDiskTableData* table = cursor.OpenTable();
    const int32_t id = session->SessionID();
    EXPECT_EQ(table->LockManager()->ReadLockKeeper(), table->TableLockFile());
    ASSERT_TRUE(table->TryToLockTableS(id, false));
    // The state is read after S was taken. In the other order, a writer could change the stored
    // state between the read and the lock.
    table->LoadTableState();
    EXPECT_TRUE(table->StoredTableStateUnchanged(id));
    EXPECT_TRUE(table->StoredTableStateUnchanged(id));
    // The second session holds no S, so nothing vouches for the state on its behalf. The check
    // after it shows that this answer does not spoil the one for the first session.
    EXPECT_FALSE(table->StoredTableStateUnchanged(second->SessionID()));
    EXPECT_TRUE(table->StoredTableStateUnchanged(id));
    // The other process's writer has the table open too, and stays out.
    const std::string page = std::to_string(lockPage);
    ASSERT_EQ(other.Ask("lock-table " + page + " 50 IS 0"), "true");
    const std::string rw = "lock-table " + page + " 50 RW 0";
    // The S byte held here keeps the peer's RW out, which is why the state may count as unchanged
    // without being read.
    EXPECT_EQ(other.Ask(rw), "false");
    // Another session closing the table renews the marks: the state is read again.
    table->TableLockFile()->KeptReadLocks()->Renew();
    // Renewing the marks makes the earlier answer void although S is still held. Loading the state
    // again under that S makes it valid once more.
    EXPECT_FALSE(table->StoredTableStateUnchanged(id));
    table->LoadTableState();
    EXPECT_TRUE(table->StoredTableStateUnchanged(id));
    // Without its locks the session has held nothing.
    table->LockManager()->UnlockSessionAll(id);
    EXPECT_FALSE(table->StoredTableStateUnchanged(id));
    // The same request that was refused above now succeeds, so the S byte has really left the lock
    // file.
    EXPECT_EQ(other.Ask(rw), "true");
    EXPECT_EQ(other.Ask("unlock-table " + page + " 50 RW"), "true");
    EXPECT_EQ(other.Ask("unlock-table " + page + " 50 IS"), "true");
}

TEST_F(SharedDiskTable, AfterUnlockSessionAllTheLockFileHoldsNothingOfTheSession) {
    auto* second = db.Connect();
    tables_test::DiskCursor cursor(db.Database, session, u"T");
    cursor.Open();
    TQRDDiskTableData* table = cursor.OpenTable();
    ASSERT_TRUE(table->TryToLockTableS(session->SessionID(), false));
    EXPECT_EQ(LockX(), "false");
    // The session holds two locks by now, the IS of its open cursor and the S just taken. One call
    // has to release both, or the peer's X below would still be refused.
    table->LockManager()->UnlockSessionAll(session->SessionID());
    EXPECT_EQ(LockX(), "true");
    // X excludes the sessions of this process as well, so the peer must release it before session
    // 2 can try.
    EXPECT_EQ(other.Ask("unlock-table " + std::to_string(lockPage) + " 50 X"), "true");
    // Session 2 of this process takes X as well: session 1 holds nothing.
    EXPECT_TRUE(table->TryToLockTableX(second->SessionID()));
    table->TryToUnlockTableX(second->SessionID());
}

// ---- An index in a shared file -----------------------------------------------------

// Keys First .. Last.
std::vector<int32_t> Range(int32_t First, int32_t Last) {
    // Both ends are included, and the result is empty when First is greater than Last.
    std::vector<int32_t> keys;
    for (int32_t key = First; key <= Last; ++key) keys.push_back(key);
    return keys;
}

// The table T keyed by K with its primary index, open here and in the other process,
// both in shared mode (the table locks go through the table lock file).
class SharedIndex : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(other.Valid());
        session = db.Connect();
        {
            auto fields = tables_test::KeyField();
            auto indexes = tables_test::PrimaryKeyOnK();
            tables_test::DiskCursor maker(db.Database, session, u"T");
            maker.Create(fields.get(), indexes.get());
        }
        // Opened after the block above has ended the cursor that created the table, and kept open
        // for the whole test so that this process's cached pages stay in play.
        cursor = std::make_unique<tables_test::KeyedCursor>(db.Database, session, u"T");
        ASSERT_NE(cursor->Table()->TableLockFile(), nullptr);
        const std::string connected = other.Ask("connect-db " + db.Path + " shared");
        ASSERT_EQ(connected.rfind("ok ", 0), 0u) << connected;
        // The peer needs its own session, from connect-db, before it can open the table.
        ASSERT_EQ(other.Ask("open-keyed T"), "ok");
    }
    // The keys the other process's scan returns.
    std::vector<int32_t> KeysThere() {
        std::istringstream reply(other.Ask("scan-keys", 300000));
        std::string ok;
        size_t count = 0;
        // The reply is "ok", the number of keys and the keys separated by commas, such as "ok 3
        // 1,3,5". With no keys the loop below does not run and the result is empty.
        reply >> ok >> count;
        EXPECT_EQ(ok, "ok") << reply.str().substr(0, 200);
        std::vector<int32_t> keys;
        for (std::string key; std::getline(reply >> std::ws, key, ',');) keys.push_back(std::stoi(key));
        // Comparing with the announced count catches a reply that was cut short.
        EXPECT_EQ(keys.size(), count);
        return keys;
    }

    tables_test::DiskTableDatabase db{false};
    core_test::TTransactionSessionDouble* session = nullptr;
    std::unique_ptr<tables_test::KeyedCursor> cursor;
    OtherProcess other;
};

TEST_F(SharedIndex, EachProcessSeesTheTreeTheOtherChangedAndCommitted) {
    // A few records here first, so the table cache of this process holds the root
    // (a leaf) when the other process's inserts split it and its leaves.
    cursor->Insert(Range(3001, 3100));
    ASSERT_EQ(cursor->Keys(), Range(3001, 3100));
    ASSERT_EQ(cursor->IndexHeight(), 1);

    ASSERT_EQ(other.Ask("insert-keys 1 2000", 300000), "ok 2000");
    std::vector<int32_t> all = Range(1, 2000);
    const std::vector<int32_t> own = Range(3001, 3100);
    // This process's keys are larger than the peer's, so appending them keeps the expected list in
    // key order.
    all.insert(all.end(), own.begin(), own.end());
    // Fails if the scan starts from the cached root, which was a leaf with 100 keys before the
    // peer's inserts split it.
    EXPECT_EQ(cursor->Keys(), all);
    EXPECT_EQ(cursor->IndexHeight(), 2);
    EXPECT_NO_THROW(cursor->CheckIndex());

    // Every second of the other process's records and all of this one's go.
    EXPECT_EQ(cursor->Delete([](int32_t key) { return key > 3000 || key % 2 == 0; }), 1100);
    // The deletion took 1000 even keys and the 100 keys above 3000, which leaves the 1000 odd keys
    // from 1 to 1999. Both processes must now see exactly these.
    std::vector<int32_t> odd;
    for (int32_t key = 1; key < 2000; key += 2) odd.push_back(key);
    EXPECT_EQ(KeysThere(), odd);
    EXPECT_EQ(other.Ask("check-index"), "ok");
    EXPECT_EQ(cursor->Keys(), odd);

    // And back: the other process's deletes merge leaves that this process has cached.
    EXPECT_EQ(other.Ask("delete-keys 4 1", 300000), "ok 500");
    // The peer removed the 500 keys that leave 1 when divided by 4: 1, 5 and so on up to 1997.
    // What remains is 3, 7 and so on up to 1999, again 500 keys.
    std::vector<int32_t> left;
    for (int32_t key = 3; key < 2000; key += 4) left.push_back(key);
    EXPECT_EQ(cursor->Keys(), left);
    EXPECT_NO_THROW(cursor->CheckIndex());
}

}  // namespace
}  // namespace qrd
