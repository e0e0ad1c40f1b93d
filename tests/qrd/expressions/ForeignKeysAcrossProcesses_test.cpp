// Foreign keys across two processes on one disk database: this process's session (A)
// and the peer's (B, tests/qrd/expressions/peer), on the real clock with 2,000 tries
// 1 ms apart. A table of the key held open elsewhere, a cascade inside the other
// process's transaction, and a process that dies inside its cascade.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/text/Unicode.h"
#include "qrd/expressions/QRDExpressionsStartup.h"
#include "tests/platform/os/PeerProcess.h"
#include "tests/qrd/core/base/CoreTestSupport.h"
#include "tests/qrd/core/local/ForeignKeyFixture.h"

namespace qrd {
namespace {

using core_test::WithCode;

class ForeignKeysAcrossProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        // The expressions are started before any table exists and shut down last, after TearDown
        // has dropped the tables.
        StartUpExpressions();
        ASSERT_TRUE(B.Valid());
        db = std::make_unique<fk_test::ForeignKeyTables>();
        // With these settings a lock that B keeps is refused only after about two seconds, which
        // is what the refusal tests wait for.
        db->Session->LockParams() = TQRDLockParams{2000, 1};
        db->CreateP();
        db->CreateC(true, cfkaCascade);
        // P comes before C because C's rows refer to it. "0 " is error code 0, the separating
        // space and an empty message.
        for (int64_t id : {0, 1, 2}) ASSERT_EQ(Insert(u"P", id, std::nullopt), "0 ");
        // Rows 10 and 11 refer to P 1 and row 12 to P 2. Row 13 below has a NULL reference, so no
        // cascade touches it.
        for (auto [id, pid] : {std::pair{10, 1}, {11, 1}, {12, 2}}) ASSERT_EQ(Insert(u"C", id, pid), "0 ");
        ASSERT_EQ(Insert(u"C", 13, std::nullopt), "0 ");
        // Lock errors name the session, whose number differs between runs, so the expected texts
        // are built from it.
        AID = std::to_string(db->Session->SessionID());
        const std::string connected = B.Ask("session " + (db->Folder / "fk.qrd"));
        ASSERT_EQ(connected.rfind("ok ", 0), 0u) << connected;
    }
    void TearDown() override {
        // The answer is ignored, because after "die" there is no peer left to give one. B lets go
        // of the database before its tables are dropped.
        B.Ask("disconnect");
        db.reset();
        ShutDownExpressions();
    }

    // "<ErrorCode> <ErrorMessage>" of A's insert of a record of two integers.
    std::string Insert(const std::u16string& Table, int64_t First, std::optional<int64_t> Second) {
        auto c = db->Open(Table);
        c->NewRecord();
        c->SetInt(0, First);
        if (Second.has_value())
            c->SetInt(1, *Second);
        else
            core_test::TRecord::SetNullAt(c->Current(), 1, true);
        (*c)->InternalPost(true);
        // A refused post is read from the cursor's error state, so a test compares code and
        // message as one string.
        return std::to_string((*c)->ErrorCode()) + " " + platform::WideToUtf8((*c)->ErrorMessage());
    }
    // "<ErrorCode> <ErrorMessage>" of A's delete of the record whose ID is Key.
    std::string Delete(const std::u16string& Table, int64_t Key) {
        auto c = db->Open(Table);
        (*c)->InternalFirst();
        // Finds the record by scanning field 0 from the start. It returns right after the delete,
        // so the scan never goes on over a changed table.
        while ((*c)->GetRecordBuffer(grmNext) == grrOK) {
            if (c->Int(0) != Key) continue;
            (*c)->InternalDelete();
            return std::to_string((*c)->ErrorCode()) + " " + platform::WideToUtf8((*c)->ErrorMessage());
        }
        // Can't be mistaken for an engine result, which starts with a number.
        return "no record";
    }
    std::vector<int64_t> IDs(const std::u16string& Table) {
        auto c = db->Open(Table);
        std::vector<int64_t> ids;
        (*c)->InternalFirst();
        while ((*c)->GetRecordBuffer(grmNext) == grrOK) ids.push_back(c->Int(0));
        // Sorted so that the tests do not depend on the order of the scan.
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // B's delete of P's record Key through its cursor's FindKey.
    std::string BDeletes(int64_t Key) {
        // Each command works on the cursor state the one before it left: open by the key PKP,
        // find, read, delete. Only the start of the read's answer is compared, as the rest holds
        // the record.
        EXPECT_EQ(B.Ask("cur-open P shared PKP"), "ok");
        EXPECT_EQ(B.Ask("cur-findkey eq ID=" + std::to_string(Key)), "ok true");
        EXPECT_EQ(B.Ask("cur-read").rfind("ok 0 ", 0), 0u);  // the record with its bookmark
        return B.Ask("cur-delete");
    }
    std::string LockRefused(const std::string& Mode, const std::string& Table) {
        return "Error - cannot lock table in '" + Mode + "' mode, table name = '" + Table + "', SessionID = " + AID;
    }

    // Members are destroyed in reverse order, so the engine scope ends after the peer and the
    // tables.
    local_test::LocalEngineScope engine;
    peer_test::PeerProcess B{QRD_EXPRESSIONS_PEER};
    std::unique_ptr<fk_test::ForeignKeyTables> db;
    std::string AID;
};

TEST_F(ForeignKeysAcrossProcesses, ACascadeWaitsForTheReferencingTableHeldElsewhere) {
    ASSERT_EQ(B.Ask("open C exclusive"), "ok");
    EXPECT_EQ(Delete(u"P", 1), "-3 " + WithCode(LockRefused("IS", "C"), 10800));
    // The refused cascade also undoes the delete that started it: record 1 is still in P.
    EXPECT_EQ(IDs(u"P"), (std::vector<int64_t>{0, 1, 2}));
    // B's held cursor moves to P, shared: C is free.
    ASSERT_EQ(B.Ask("open P shared"), "ok");
    EXPECT_EQ(B.Ask("count P"), "ok 3");
    EXPECT_EQ(Delete(u"P", 1), "0 ");
    // Two of C's four rows, 10 and 11, went with P 1.
    EXPECT_EQ(B.Ask("count C"), "ok 2");
}

TEST_F(ForeignKeysAcrossProcesses, ACheckCannotOpenTheReferencedTableHeldElsewhere) {
    ASSERT_EQ(B.Ask("open P exclusive"), "ok");
    // P does hold record 2, so the insert fails because of the lock and not for lack of a
    // referenced record. The messages nest: the lock error 10800 inside the constraint error
    // 11423, inside the error of the insert.
    EXPECT_EQ(Insert(u"C", 23, 2),
              "-8 Error adding record, table name = C, InMemory = 0, Temporary = 0\r\n" +
                  WithCode("Error checking constraint foreign key 'FK_C' in table 'C' - cannot open referenced table "
                           "due to error: " +
                               WithCode(LockRefused("IS", "P"), 10800),
                           11423));
}

TEST_F(ForeignKeysAcrossProcesses, ACascadeInsideATransactionIsSeenOnlyAfterItsCommit) {
    ASSERT_EQ(B.Ask("start"), "ok");
    ASSERT_EQ(BDeletes(2), "ok 0 ");
    // Row 12, which refers to the deleted P 2, is still visible to A until the commit.
    EXPECT_EQ(IDs(u"C"), (std::vector<int64_t>{10, 11, 12, 13}));
    // P 1 is not touched by B, so what stops this insert is the lock on C that B's cascade holds
    // inside its transaction.
    EXPECT_EQ(Insert(u"C", 24, 1),
              "-1 Error adding record, table name = C, InMemory = 0, Temporary = 0\r\n" +
                  WithCode("Error - cannot lock table in 'RW' mode, table name = 'C', FInMemory = False, SessionID = " +
                               AID,
                           11897));
    ASSERT_EQ(B.Ask("commit"), "ok");
    EXPECT_EQ(IDs(u"C"), (std::vector<int64_t>{10, 11, 13}));
    EXPECT_EQ(IDs(u"P"), (std::vector<int64_t>{0, 1}));
}

TEST_F(ForeignKeysAcrossProcesses, ACascadeOfAProcessThatDiesIsLost) {
    ASSERT_EQ(B.Ask("start"), "ok");
    ASSERT_EQ(BDeletes(1), "ok 0 ");
    // "broken" is the peer's connection ending without an answer, so the transaction was neither
    // committed nor rolled back by command.
    EXPECT_EQ(B.Ask("die"), "broken");
    EXPECT_EQ(IDs(u"P"), (std::vector<int64_t>{0, 1, 2}));
    EXPECT_EQ(IDs(u"C"), (std::vector<int64_t>{10, 11, 12, 13}));
    // The same delete now succeeds from A, so no lock of the dead process is left behind. Its
    // cascade takes rows 10 and 11.
    EXPECT_EQ(Delete(u"P", 1), "0 ");
    EXPECT_EQ(IDs(u"C"), (std::vector<int64_t>{12, 13}));
}

}  // namespace
}  // namespace qrd
