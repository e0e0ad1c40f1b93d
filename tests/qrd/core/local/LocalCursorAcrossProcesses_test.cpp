// Local cursors of two processes on one disk table: this process's cursor and
// the peer's (tests/qrd/core/local/peer), each of its own session, on the real
// clock with 2,000 tries 1 ms apart. Record locks, table locks, a record deleted
// under the other's cursor, and a process that dies holding a record lock.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/core/local/QRDLocalCursor.h"
#include "qrd/core/local/QRDLocalEngine.h"
#include "qrd/storage/pages/QRDDiskPageManager.h"
#include "tests/platform/os/PeerProcess.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qrd/core/base/CoreTestSupport.h"
#include "tests/qrd/core/base/TableDataFixture.h"

namespace qrd {
namespace {

using core_test::ErrorOf;
using core_test::WithCode;

// Steps two cursors on table T through a fixed interleaving: this process calls its cursor
// directly, while the peer's cursor obeys text commands sent through Ask, whose reply is in hand
// before the next step runs. The fixture commits records N = 1, 2 and 3 before the peer opens the
// table. GoTo and Insert leave a record in Buffer, SetN changes it there and InternalPost writes
// it. An update needs GoTo, Edit, SetN and InternalPost(false) in that order. TIndexCursor adds
// key searches and ranges on the index IX.
constexpr int32_t FieldN = 1;

class LocalCursorAcrossProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        TQRDDatabaseDataRegistry::Create();
        StartUpLocalEngine();
        ASSERT_TRUE(Other.Valid());
        {
            // The block ends the creating session before the long-lived Session connects to the
            // same file.
            auto maker = NewSession();
            maker->CreateDatabase();
        }
        Session = NewSession();
        Session->SetConnected(true);
        core_test::TTableDefs defs;
        defs.Field(u"ID", aftAutoInc);
        defs.Field(u"N", aftInteger);
        defs.Index(u"PK", {u"ID"}, true, true);
        defs.Index(u"IX", {u"N"});
        // This temporary cursor is destroyed at the end of the statement, before Cursor opens the
        // table.
        NewCursor()->CreateTable(defs.Fields.get(), defs.Indexes.get(), defs.Constraints.get());
        Cursor = NewCursor();
        Cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
        Buffer = Cursor->AllocateRecordBuffer();
        // Reads fill Buffer and posts take their values from it, so the helpers below work on
        // Buffer without passing it to each call.
        Cursor->SetCurrentRecordBuffer(Buffer);
        Old = Cursor->AllocateRecordBuffer();
        Cursor->SetEditRecordBuffer(Old);
        for (int32_t n = 1; n <= 3; ++n) Insert(n);
        const std::string connected = Other.Ask("session " + Path);
        // rfind with position 0 is a prefix test. Cutting the three characters of "ok " leaves the
        // peer's session ID, which the expected error texts contain.
        ASSERT_EQ(connected.rfind("ok ", 0), 0u) << connected;
        OtherID = connected.substr(3);
        ASSERT_EQ(Other.Ask("cur-open T shared"), "ok");
    }
    // Runs also when an ASSERT ended SetUp early, hence the null check. The table is closed before
    // its buffers are freed, and the cursor goes before Session because it holds a plain pointer
    // to it. The engine and the registry then end in reverse order of their start.
    void TearDown() override {
        Other.Ask("disconnect");
        if (Cursor != nullptr) {
            Cursor->CloseTable();
            Cursor->FreeRecordBuffer(Buffer);
            Cursor->FreeRecordBuffer(Old);
            Cursor.reset();
        }
        Session.reset();
        ShutDownLocalEngine();
        TQRDDatabaseDataRegistry::Free();
    }

    std::unique_ptr<TQRDLocalSession> NewSession() {
        auto session = std::make_unique<TQRDLocalSession>();
        session->SetDatabaseName(Path);
        session->SetDatabaseFileName(Path);
        session->SetExclusive(false);
        session->Options() = TQRDOptions{100, 4096, 8, 5};
        // 2,000 tries 1 ms apart let this session wait about two seconds for a lock before it is
        // refused.
        session->LockParams() = TQRDLockParams{2000, 1};
        return session;
    }
    std::unique_ptr<TQRDLocalCursor> NewCursor() {
        auto cursor = std::make_unique<TQRDLocalCursor>();
        cursor->SetSession(Session.get());
        cursor->SetTableName(u"T");
        cursor->SetExclusive(false);
        return cursor;
    }
    // Sets N alone; ID is an auto-increment field. InternalPost(true) inserts, InternalPost(false)
    // updates. The error code is checked because a post can fail without raising.
    void Insert(int32_t N) {
        std::memset(Buffer, 0, static_cast<size_t>(Cursor->RecordBufferSize()));
        Cursor->InternalInitRecord(Buffer, true);
        Cursor->SetFieldData(FieldN, &N, Buffer);
        Cursor->InternalPost(true);
        ASSERT_EQ(Cursor->ErrorCode(), 0) << platform::WideToUtf8(Cursor->ErrorMessage());
    }
    // Puts this process's cursor on the record whose N is N.
    void GoTo(int32_t N) {
        Cursor->InternalFirst();
        // Any result other than grrOK ends the scan, so a read error also arrives at the FAIL
        // below.
        while (Cursor->GetRecordBuffer(grmNext) == grrOK) {
            int32_t n = 0;
            Cursor->GetFieldData(FieldN, &n, Buffer);
            if (n == N) return;
        }
        FAIL() << "no record with N = " << N;
    }
    // The edit as a dataset starts it: the record as read is kept for the update.
    void Edit() {
        // The copy has to precede SetN: Old must hold the values as read, while Buffer takes the
        // new ones.
        std::memcpy(Old, Buffer, static_cast<size_t>(Cursor->RecordBufferSize()));
        Cursor->InternalEdit();
    }
    void SetN(int32_t N) { Cursor->SetFieldData(FieldN, &N, Buffer); }
    // Puts the peer's cursor on the record whose N is N.
    void OtherGoTo(int32_t N) {
        ASSERT_EQ(Other.Ask("cur-first"), "ok");
        for (;;) {
            const std::string read = Other.Ask("cur-next");
            ASSERT_EQ(read.rfind("ok 0 ", 0), 0u) << "no record with N = " << N << ": " << read;
            // The last word of the reply is N. It is compared whole, so 1 does not match 10.
            if (read.substr(read.rfind(' ') + 1) == std::to_string(N)) return;
        }
    }
    // Formats the position for the expected lock error. Cursor must still stand on the record that
    // the peer tried to edit.
    std::string Where() const {
        return "PageNo = " + std::to_string(Cursor->CurrentRecordID.PageNo) +
               ", PageItemNo = " + std::to_string(Cursor->CurrentRecordID.PageItemNo);
    }

    // Path is built from Folder, so Folder comes first. Destruction runs in reverse, so Other is
    // gone before the folder that holds the shared file.
    platform_test::TempFolder Folder;
    std::string Path = Folder / "shared.qrd";
    peer_test::PeerProcess Other{QRD_CORE_LOCAL_PEER};
    std::string OtherID;
    std::unique_ptr<TQRDLocalSession> Session;
    std::unique_ptr<TQRDLocalCursor> Cursor;
    uint8_t* Buffer = nullptr;
    uint8_t* Old = nullptr;
};

TEST_F(LocalCursorAcrossProcesses, AnEditWaitsForTheOtherProcessesEditOfTheSameRecordOnly) {
    GoTo(1);
    Edit();
    OtherGoTo(1);
    // The record lock taken by Edit is still held, so the peer is refused. Its message names its
    // own session but the same page and item as Cursor, since both stand on one stored record.
    EXPECT_EQ(Other.Ask("cur-edit"),
              "error 10583 " + WithCode("Error editing record - cannot lock record in 'U' mode. TableName = 'T', "
                                        "InMemory = False, SessionID = " +
                                            OtherID + ", " + Where(),
                                        10583));
    // Record 2 can be edited while record 1 is locked, which shows that the lock covers a single
    // record.
    OtherGoTo(2);
    EXPECT_EQ(Other.Ask("cur-edit"), "ok 0 ");
    EXPECT_EQ(Other.Ask("cur-cancel"), "ok 0 ");
    // Buffer still holds record 1, as the peer's moves don't touch it. The post that follows ends
    // the edit and frees the record for the peer.
    SetN(10);
    Cursor->InternalPost(false);
    ASSERT_EQ(Cursor->ErrorCode(), 0) << platform::WideToUtf8(Cursor->ErrorMessage());
    // The other process reads this process's value, then edits and posts its own.
    OtherGoTo(10);
    EXPECT_EQ(Other.Ask("cur-edit"), "ok 0 ");
    EXPECT_EQ(Other.Ask("cur-set N 20"), "ok");
    EXPECT_EQ(Other.Ask("cur-post update"), "ok 0 ");
    GoTo(20);
    EXPECT_EQ(Cursor->GetRecordCount(), 3);
}

TEST_F(LocalCursorAcrossProcesses, AnEditWaitsForTheOtherProcessesWritingTransaction) {
    Session->StartTransaction();
    Insert(4);
    OtherGoTo(1);
    // The transaction inserted record 4 and never touched record 1, yet the edit fails: the
    // refusal is at table level (10552), not at record level (10583). Reading was still allowed,
    // as OtherGoTo just did.
    EXPECT_EQ(Other.Ask("cur-edit"),
              "error 10552 " + WithCode("Error - cannot lock table in 'IRW' mode, table name = 'T', SessionID = " +
                                            OtherID,
                                        10552));
    Session->Commit(false);
    // The refused edit left the peer on record 1, so it retries without moving.
    EXPECT_EQ(Other.Ask("cur-edit"), "ok 0 ");
    EXPECT_EQ(Other.Ask("cur-cancel"), "ok 0 ");
    EXPECT_EQ(Other.Ask("cur-count"), "ok 4");
}

TEST_F(LocalCursorAcrossProcesses, APostOfARecordTheOtherProcessDeletedReportsItWithoutRaising) {
    OtherGoTo(2);
    GoTo(2);
    // Taken before the delete, while Cursor still stands on the record whose position the error
    // will name.
    const std::string where = "ID = (" + std::to_string(Cursor->CurrentRecordID.PageNo) + ", " +
                              std::to_string(Cursor->CurrentRecordID.PageItemNo) + ")";
    Cursor->InternalDelete();
    ASSERT_EQ(Cursor->ErrorCode(), 0) << platform::WideToUtf8(Cursor->ErrorMessage());
    // The edit succeeds although the record is already gone; only the post finds that out. Its
    // reply starts with "ok -2", an error code handed back, where a raised error would start with
    // "error".
    EXPECT_EQ(Other.Ask("cur-edit"), "ok 0 ");
    EXPECT_EQ(Other.Ask("cur-set N 5"), "ok");
    EXPECT_EQ(Other.Ask("cur-post update"),
              "ok -2 Error updating record: " +
                  WithCode("Error in table 'T', inMemory = False - record does not exist. " + where +
                               ", SessionID = " + OtherID,
                           11916));
    EXPECT_EQ(Other.Ask("cur-count"), "ok 2");
}

TEST_F(LocalCursorAcrossProcesses, ARecordLockOfAProcessThatDiesIsGrantedToTheNextEdit) {
    OtherGoTo(3);
    EXPECT_EQ(Other.Ask("cur-edit"), "ok 0 ");
    // The peer ends in the middle of its edit, with neither a post nor a cancel, so no step of the
    // test gives the lock back.
    EXPECT_EQ(Other.Ask("die"), "broken");
    GoTo(3);
    Edit();
    SetN(30);
    Cursor->InternalPost(false);
    EXPECT_EQ(Cursor->ErrorCode(), 0) << platform::WideToUtf8(Cursor->ErrorMessage());
    GoTo(30);
}

// A cursor of this process on the index IX with its own key buffers.
class TIndexCursor {
public:
    // The parameter is moved into C, so the body must use C. The table is opened before the index
    // is chosen and the buffers are allocated.
    explicit TIndexCursor(std::unique_ptr<TQRDLocalCursor> Cursor) : C(std::move(Cursor)) {
        C->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
        C->SetIndexName(u"IX");
        for (uint8_t*& key : Keys) key = C->AllocateKeyRecordBuffer();
        Current = C->AllocateRecordBuffer();
        C->SetCurrentRecordBuffer(Current);
    }
    ~TIndexCursor() {
        C->CloseTable();
        for (uint8_t*& key : Keys) C->FreeRecordBuffer(key);
        C->FreeRecordBuffer(Current);
    }
    // Slot 0 serves searches, slots 1 and 2 the ends of a range, so one call can use both ends at
    // once. A later call with the same No overwrites the key returned earlier.
    uint8_t* Key(int32_t No, int32_t N) {
        C->InternalInitKeyBuffer(Keys[No]);
        C->SetFieldData(FieldN, &N, Keys[No]);
        return Keys[No];
    }
    bool FindKey(int32_t N) {
        C->SetKeyBuffer(Key(0, N));
        C->SetKeyFieldCount(1);
        return C->FindKey(scEqual);
    }
    // Both ends belong to the range: over N = 1, 2, 3, Range(2, 10) counts the records 2 and 3.
    void Range(int32_t From, int32_t To) { C->ApplyRange(Key(1, From), Key(2, To), 1, 1, false, false); }

    std::unique_ptr<TQRDLocalCursor> C;
    uint8_t* Keys[3] = {};
    uint8_t* Current = nullptr;
};

TEST_F(LocalCursorAcrossProcesses, KeySearchAndRangesSeeWhatTheOtherProcessCommitted) {
    TIndexCursor search(NewCursor());
    search.Range(2, 10);
    EXPECT_EQ(search.C->GetRecordCount(), 2);
    EXPECT_EQ(Other.Ask("start"), "ok");
    EXPECT_EQ(Other.Ask("cur-insert"), "ok");
    EXPECT_EQ(Other.Ask("cur-set N 5"), "ok");
    EXPECT_EQ(Other.Ask("cur-post insert"), "ok 0 ");
    // The record is posted but its transaction is still open, so this process must not find it
    // yet.
    EXPECT_FALSE(search.FindKey(5));
    EXPECT_EQ(Other.Ask("commit"), "ok");
    EXPECT_TRUE(search.FindKey(5));
    search.C->ResetRange();
    search.Range(2, 10);
    // The range now holds 2, 3 and 5.
    EXPECT_EQ(search.C->GetRecordCount(), 3);
    // The other process's key search and range see this process's records.
    EXPECT_EQ(Other.Ask("cur-close"), "ok");
    EXPECT_EQ(Other.Ask("cur-open T shared IX"), "ok");
    EXPECT_EQ(Other.Ask("cur-findkey eq N=3"), "ok true");
    EXPECT_EQ(Other.Ask("cur-findkey eq N=4"), "ok false");
    EXPECT_EQ(Other.Ask("cur-range N=1 N=3"), "ok");
    EXPECT_EQ(Other.Ask("cur-count"), "ok 3");
    EXPECT_EQ(Other.Ask("cur-reset-range"), "ok");
    EXPECT_EQ(Other.Ask("cur-count"), "ok 4");
}

// Keys that the other process stores on pages it adds to the file lie past the page
// count this process last saw; the index descent and the range still find them.
TEST_F(LocalCursorAcrossProcesses, KeysOnPagesTheOtherProcessAddedAreFound) {
    TIndexCursor search(NewCursor());
    // Makes this process read the index before the peer enlarges it, so that its page count dates
    // from the smaller file.
    EXPECT_TRUE(search.FindKey(3));
    auto* pages = dynamic_cast<TQRDDiskPageManager*>(search.C->TableData()->PageManager());
    ASSERT_NE(pages, nullptr);
    const int32_t known = pages->KnownPageCount();
    ASSERT_GT(known, 0);
    EXPECT_EQ(Other.Ask("start"), "ok");
    for (int32_t n = 100; n < 700; ++n) {
        ASSERT_EQ(Other.Ask("cur-insert"), "ok");
        ASSERT_EQ(Other.Ask("cur-set N " + std::to_string(n)), "ok");
        ASSERT_EQ(Other.Ask("cur-post insert"), "ok 0 ");
    }
    EXPECT_EQ(Other.Ask("commit"), "ok");
    // 699 was inserted last, while 3 was there before the growth, so both new and old keys are
    // searched.
    for (const int32_t n : {699, 100, 400, 3}) EXPECT_TRUE(search.FindKey(n)) << n;
    EXPECT_FALSE(search.FindKey(700));
    // Proves that the file did grow past the count noted earlier; otherwise the searches above
    // would not have exercised added pages.
    EXPECT_GT(pages->GetTotalPageCount(), known);
    search.Range(100, 699);
    // 100 to 699 with both ends is 699 - 100 + 1 = 600 records.
    EXPECT_EQ(search.C->GetRecordCount(), 600);
}

}  // namespace
}  // namespace qrd
