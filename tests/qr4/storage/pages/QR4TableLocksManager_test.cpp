// The table lock manager: the grant rule between sessions, nesting counts, releases
// and their errors, record locks, tables told apart by name, waits on a recording
// clock, precedence of waiting sessions, Close(), and read locks kept between reads.

#include "qr4/storage/pages/QR4TableLocksManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qr4/foundation/QR4Like.h"
#include "tests/qr4/foundation/ContainersTestSupport.h"
#include "tests/qr4/storage/pages/RecordingClock.h"

namespace {

using qr4::TQR4TableLocksManager;
using qr4::test_support::Raised;
using qr4_storage_test::RecordingClock;

class TableLocksTest : public ::testing::Test {
protected:
    // A short wait: two tries 1 ms apart on the recording clock.
    bool Try(int32_t session, qr4::TQR4LockType type, const std::string& table = "T") {
        return FLocks.TryToLockTable(table, session, type, nullptr);
    }
    // One attempt that may leave the session waiting.
    bool Attempt(int32_t session, qr4::TQR4LockType type, const std::string& table = "T") {
        uint32_t wait = 0;
        qr4::TQR4TableLockItem* item = nullptr;
        qr4::TQR4SessionLockItem* sessionItem = nullptr;
        return FLocks.LockTable(wait, item, sessionItem, table, session, type, nullptr);
    }

    RecordingClock FClock;
    TQR4TableLocksManager FLocks{"x.qr4", {2, 1}, false};
};

TEST_F(TableLocksTest, TheGrantRule) {
    struct Case {
        qr4::TQR4LockType Held;
        qr4::TQR4LockType Asked;
        bool Granted;
    };
    using namespace qr4;
    const Case cases[] = {
        {ltS, ltIS, true},   {ltS, ltS, true},    {ltS, ltIRW, true},  {ltS, ltRW, false},   {ltS, ltX, false},
        {ltIRW, ltIRW, false}, {ltIRW, ltIS, true}, {ltIRW, ltS, true},  {ltIRW, ltRW, false}, {ltIS, ltX, false},
        {ltIS, ltRW, true},  {ltX, ltIS, false},  {ltRW, ltS, false},  {ltRW, ltIS, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.Held) << " then " << int(c.Asked));
        ASSERT_TRUE(Try(1, c.Held));
        EXPECT_EQ(Try(2, c.Asked), c.Granted);
        FLocks.RemoveAllLocksForSession(2);
        // Once the first session releases, the request is granted.
        EXPECT_TRUE(FLocks.UnlockTable("T", 1, c.Held, nullptr, false));
        EXPECT_TRUE(Try(2, c.Asked));
        FLocks.RemoveAllLocksForSession(2);
        EXPECT_EQ(FLocks.TableItemCount(), 0u);
    }
}

TEST_F(TableLocksTest, AWaitingSessionBlocksAnExclusiveRequest) {
    ASSERT_TRUE(Try(3, qr4::ltX));
    EXPECT_FALSE(Attempt(1, qr4::ltIS));  // session 1 now only waits
    ASSERT_TRUE(FLocks.UnlockTable("T", 3, qr4::ltX, nullptr, false));
    EXPECT_FALSE(Try(2, qr4::ltX));
    EXPECT_TRUE(Attempt(1, qr4::ltIS));
}

TEST_F(TableLocksTest, NestingAndReleases) {
    qr4::TQR4TableLockInfo counts;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(FLocks.TryToLockTable("T", 1, qr4::ltS, &counts));
    EXPECT_EQ(counts.NumLocksS, 3);
    EXPECT_TRUE(FLocks.UnlockTable("T", 1, qr4::ltS, nullptr, false));
    EXPECT_EQ(FLocks.FindSessionLockItem("T", 1)->TableLockInfo.NumLocksS, 2);
    EXPECT_TRUE(FLocks.UnlockTable("T", 1, qr4::ltS, nullptr, true));
    EXPECT_EQ(FLocks.FindSessionLockItem("T", 1), nullptr);

    ASSERT_TRUE(Try(1, qr4::ltS));
    qr4::TQR4TableLockInfo more;
    more.NumLocksS = 2;
    EXPECT_EQ(Raised([&] { FLocks.UnlockTable("T", 1, qr4::ltS, &more, false); }).Message,
              "Error - invalid lock counter = 1, lock type = 1, table name = 'T' - Native error: 10757");
    EXPECT_EQ(Raised([&] { FLocks.UnlockTable("U", 1, qr4::ltS, nullptr, false); }).Code, 10754);
    EXPECT_EQ(Raised([&] { Try(1, qr4::ltU); }).Message, "Error - invalid lock type = 4 - Native error: 10775");
    // An empty count record releases nothing.
    qr4::TQR4TableLockInfo none;
    EXPECT_TRUE(FLocks.UnlockTable("T", 1, qr4::ltS, &none, false));
    EXPECT_EQ(FLocks.FindSessionLockItem("T", 1)->TableLockInfo.NumLocksS, 1);
}

TEST_F(TableLocksTest, RecordLocks) {
    ASSERT_TRUE(Try(1, qr4::ltIRW));
    ASSERT_TRUE(Try(2, qr4::ltIS));
    EXPECT_TRUE(FLocks.LockRecord("T", 1, {7, 3}));
    EXPECT_FALSE(FLocks.LockRecord("T", 2, {7, 3}));
    EXPECT_EQ(Raised([&] { FLocks.LockRecord("T", 1, {8, 1}); }).Message,
              "Canot lock record - already locked, tableName = 'T', pageNo = 8, pageItemNo = 1, SessionID = 1, "
              "locked pageNo = 7, locked pageItemNo = 3 - Native error: 10767");
    EXPECT_EQ(Raised([&] { FLocks.LockRecord("T", 9, {1, 1}); }).Message,
              "Cannot find session 9 for locking table 'T' - Native error: 10766");
    EXPECT_EQ(Raised([&] { FLocks.LockRecord("U", 1, {1, 1}); }).Code, 10765);
    EXPECT_TRUE(FLocks.UnlockRecord("T", 1, {99, 99}));
    EXPECT_FALSE(FLocks.UnlockRecord("T", 1, {7, 3}));
    EXPECT_TRUE(FLocks.LockRecord("T", 2, {7, 3}));
    // Releasing the last table lock drops the record lock with the session's item.
    EXPECT_TRUE(FLocks.UnlockTable("T", 2, qr4::ltIS, nullptr, false));
    EXPECT_TRUE(FLocks.LockRecord("T", 1, {7, 3}));
}

TEST_F(TableLocksTest, TablesAreToldApartByName) {
    ASSERT_EQ(qr4::GetNameCRC("KADTATI", true), qr4::GetNameCRC("HOSDWBV", true));
    EXPECT_TRUE(Try(1, qr4::ltX, "KADTATI"));
    EXPECT_TRUE(Try(2, qr4::ltX, "HOSDWBV"));
    EXPECT_EQ(FLocks.TableItemCount(), 2u);
    EXPECT_FALSE(Try(2, qr4::ltIS, "kadtati"));  // one table whatever the case
    std::vector<qr4::TQR4TableLockListItem> list;
    FLocks.GetTableLocksListForSession(1, list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].TableName, "KADTATI");
    EXPECT_EQ(list[0].TableLockInfo.NumLocksX, 1);
}

// Record requests in turn on one table, on tables that share a name's CRC, and on a table
// whose item left the list and was made again: each finds the item of its own table.
TEST_F(TableLocksTest, RecordRequestsFindTheirTableAfterItemsComeAndGo) {
    ASSERT_TRUE(Try(1, qr4::ltIRW, "KADTATI"));
    ASSERT_TRUE(Try(2, qr4::ltIRW, "HOSDWBV"));
    EXPECT_TRUE(FLocks.LockRecord("KADTATI", 1, {7, 3}));
    EXPECT_TRUE(FLocks.LockRecord("HOSDWBV", 2, {7, 3}));
    EXPECT_TRUE(FLocks.UnlockRecord("HOSDWBV", 2, {7, 3}));
    EXPECT_EQ(Raised([&] { FLocks.LockRecord("HOSDWBV", 1, {1, 1}); }).Code, 10766);
    ASSERT_TRUE(Try(3, qr4::ltIS, "kadtati"));
    EXPECT_FALSE(FLocks.LockRecord("kadtati", 3, {7, 3}));
    // The item of KADTATI leaves with its last sessions, and is made again.
    EXPECT_TRUE(FLocks.UnlockTable("KADTATI", 1, qr4::ltIRW, nullptr, false));
    EXPECT_TRUE(FLocks.UnlockTable("KADTATI", 3, qr4::ltIS, nullptr, false));
    EXPECT_EQ(FLocks.TableItemCount(), 1u);
    EXPECT_EQ(Raised([&] { FLocks.LockRecord("KADTATI", 1, {7, 3}); }).Code, 10765);
    ASSERT_TRUE(Try(4, qr4::ltIRW, "KADTATI"));
    EXPECT_TRUE(FLocks.LockRecord("KADTATI", 4, {7, 3}));
    EXPECT_TRUE(FLocks.LockRecord("HOSDWBV", 2, {7, 3}));
    EXPECT_TRUE(FLocks.UnlockRecord("KADTATI", 4, {7, 3}));
    EXPECT_TRUE(FLocks.UnlockRecord("HOSDWBV", 2, {7, 3}));
    EXPECT_FALSE(FLocks.UnlockRecord("HOSDWBV", 2, {7, 3}));
    FLocks.RemoveAllLocksForSession(2);
    FLocks.RemoveAllLocksForSession(4);
    EXPECT_EQ(FLocks.TableItemCount(), 0u);
    EXPECT_EQ(Raised([&] { FLocks.LockRecord("KADTATI", 4, {7, 3}); }).Code, 10765);
}

// Record requests alternating between two tables whose names have the same length and
// differ in one byte (first, middle or last): each request finds its own table.
TEST_F(TableLocksTest, RecordRequestsTellNamesOfOneLengthApart) {
    struct Case {
        const char* First;
        const char* Second;
    };
    const Case cases[] = {{"A", "B"},
                          {"ORDERS", "ORDERT"},
                          {"ITEMS_2024_X", "ITEMS_2025_X"},
                          {"A_VERY_LONG_TABLE_NAME_1", "B_VERY_LONG_TABLE_NAME_1"},
                          {"A_VERY_LONG_TABLE_NAME_1", "A_VERY_LONG_TABLE_NAME_2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Second);
        TQR4TableLocksManager locks{"x.qr4", {2, 1}, false};
        ASSERT_TRUE(locks.TryToLockTable(c.First, 1, qr4::ltIRW, nullptr));
        ASSERT_TRUE(locks.TryToLockTable(c.Second, 2, qr4::ltIRW, nullptr));
        for (int round = 0; round < 2; ++round) {
            EXPECT_TRUE(locks.LockRecord(c.First, 1, {7, 3}));
            EXPECT_TRUE(locks.LockRecord(c.Second, 2, {7, 3}));  // another table's record
            EXPECT_EQ(Raised([&] { locks.LockRecord(c.First, 2, {1, 1}); }).Code, 10766);
            EXPECT_EQ(Raised([&] { locks.UnlockRecord(c.Second, 1, {1, 1}); }).Code, 10769);
            EXPECT_TRUE(locks.UnlockRecord(c.First, 1, {7, 3}));
            EXPECT_FALSE(locks.UnlockRecord(c.First, 1, {7, 3}));
            EXPECT_TRUE(locks.UnlockRecord(c.Second, 2, {7, 3}));
        }
        locks.RemoveAllLocksForSession(1);
        locks.RemoveAllLocksForSession(2);
        EXPECT_EQ(locks.TableItemCount(), 0u);
    }
}

// Items of released locks are made again for the next request: each one starts as a
// fresh item would, whatever the previous holder left in it (counts, a record lock, a
// wait, another name or session).
TEST_F(TableLocksTest, ItemsMadeAgainStartClean) {
    struct Case {
        const char* Table;
        int32_t Session;
        qr4::TQR4LockType Type;
    };
    using namespace qr4;
    const Case cases[] = {
        {"T", 1, ltIRW}, {"T", 1, ltS}, {"orders", 2, ltIS}, {"ORDERS", 3, ltRW}, {"KADTATI", 4, ltX},
        {"HOSDWBV", 4, ltS}, {"t", 5, ltIS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Table << " " << c.Session << " " << int(c.Type));
        ASSERT_TRUE(Try(c.Session, c.Type, c.Table));
        const TQR4SessionLockItem* item = FLocks.FindSessionLockItem(c.Table, c.Session);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->SessionID, c.Session);
        EXPECT_FALSE(item->IsWaiting);
        EXPECT_EQ(item->WaitTime, 0u);
        EXPECT_EQ(item->RetryCount, 0);
        const TQR4TableLockInfo& info = item->TableLockInfo;
        EXPECT_EQ(info.NumLocksX + info.NumLocksIS + info.NumLocksS + info.NumLocksIRW + info.NumLocksRW, 1);
        EXPECT_FALSE(info.IsRecordLocked);
        std::vector<TQR4TableLockListItem> list;
        FLocks.GetTableLocksListForSession(c.Session, list);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].TableName, c.Table);
        EXPECT_EQ(list[0].TableCRC, GetNameCRC(c.Table, true));
        // Leave something behind in the items before they are freed.
        EXPECT_TRUE(FLocks.LockRecord(c.Table, c.Session, {3, 4}));
        EXPECT_FALSE(Attempt(c.Session + 100, ltX, c.Table));
        FLocks.RemoveAllLocksForSession(c.Session + 100);
        EXPECT_TRUE(FLocks.UnlockTable(c.Table, c.Session, c.Type, nullptr, false));
        EXPECT_EQ(FLocks.TableItemCount(), 0u);
    }
}

// A wait starts at the attempt that is refused: its start is the clock then, and a
// granted first attempt has waited 0 ms.
TEST_F(TableLocksTest, AWaitStartsAtTheRefusedAttempt) {
    FClock.Advance(500);
    ASSERT_TRUE(Attempt(1, qr4::ltRW));
    EXPECT_EQ(FLocks.FindSessionLockItem("T", 1)->WaitTime, 0u);
    EXPECT_FALSE(Attempt(2, qr4::ltS));
    const qr4::TQR4SessionLockItem* waiting = FLocks.FindSessionLockItem("T", 2);
    EXPECT_TRUE(waiting->IsWaiting);
    EXPECT_EQ(waiting->WaitTime, 1500u);
    // Beside a waiting session the start is weighed by the precedence: the new request
    // has waited less and yields.
    FClock.Advance(20);
    EXPECT_FALSE(Attempt(3, qr4::ltIS));
    EXPECT_EQ(FLocks.FindSessionLockItem("T", 3)->WaitTime, 1520u);
    FLocks.RemoveAllLocksForSession(2);
    EXPECT_TRUE(Attempt(5, qr4::ltIS));
    EXPECT_EQ(FLocks.FindSessionLockItem("T", 5)->WaitTime, 0u);
}

TEST_F(TableLocksTest, CloseFreesEverythingThenRaises) {
    ASSERT_TRUE(Try(1, qr4::ltS));
    EXPECT_EQ(Raised([&] { FLocks.Close(); }).Message,
              "Error - not all locks were removed from database file 'x.qr4' - Native error: 10811");
    EXPECT_EQ(FLocks.TableItemCount(), 0u);
    EXPECT_EQ(Raised([&] { FLocks.Close(); }).Code, 0);
}

TEST_F(TableLocksTest, RemovingAllLocksOfASession) {
    ASSERT_TRUE(Try(4, qr4::ltS, "A"));
    ASSERT_TRUE(Try(4, qr4::ltS, "A"));
    ASSERT_TRUE(Try(4, qr4::ltX, "B"));
    ASSERT_TRUE(FLocks.LockRecord("B", 4, {1, 1}));
    FLocks.RemoveAllLocksForSession(4);
    EXPECT_EQ(FLocks.TableItemCount(), 0u);
}

// The waits of one refused request on the recording clock.
std::vector<uint32_t> WaitOfARefusedRequest(bool exclusive, bool& markCleared) {
    RecordingClock clock(5000);
    TQR4TableLocksManager locks("x.qr4", {20000, 16}, exclusive);
    EXPECT_TRUE(locks.TryToLockTable("T", 1, qr4::ltS, nullptr));
    EXPECT_TRUE(locks.TryToLockTable("T", 2, qr4::ltIS, nullptr));
    EXPECT_FALSE(locks.TryToLockTable("T", 2, qr4::ltRW, nullptr));
    const qr4::TQR4SessionLockItem* item = locks.FindSessionLockItem("T", 2);
    markCleared = item != nullptr && !item->IsWaiting;
    return clock.Sleeps();
}

TEST(TableLockWaits, PausesShrinkAndTheWaitEnds) {
    for (bool exclusive : {false, true}) {
        SCOPED_TRACE(exclusive);
        bool markCleared = false;
        const std::vector<uint32_t> sleeps = WaitOfARefusedRequest(exclusive, markCleared);
        EXPECT_TRUE(markCleared);
        uint64_t t = 0;
        uint32_t zeroStep = 1;
        for (size_t i = 0; i < sleeps.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "sleep " << i << " at " << t);
            if (t < 160000) {
                EXPECT_EQ(sleeps[i], 10u);
                ASSERT_LT(i + 1, sleeps.size());
                EXPECT_EQ(sleeps[++i], 6u);
                t += 16;
                continue;
            }
            if (t < 240000 && !exclusive) {
                EXPECT_EQ(sleeps[i], 8u);
            } else {
                EXPECT_EQ(sleeps[i], zeroStep);
                zeroStep = std::min(zeroStep * 2, 10u);
            }
            t += sleeps[i];
        }
        EXPECT_GT(t, 320000u);
        EXPECT_LE(t, 320016u);
    }
}

TEST(TableLockWaits, AFirstRequestYieldsToACompatibleWaitingOne) {
    RecordingClock clock(5000);
    TQR4TableLocksManager locks("x.qr4", {3, 10}, false);
    ASSERT_TRUE(locks.TryToLockTable("T", 1, qr4::ltS, nullptr));
    ASSERT_TRUE(locks.TryToLockTable("T", 2, qr4::ltIS, nullptr));
    uint32_t wait = 0;
    qr4::TQR4TableLockItem* item = nullptr;
    qr4::TQR4SessionLockItem* session = nullptr;
    EXPECT_FALSE(locks.LockTable(wait, item, session, "T", 2, qr4::ltRW, nullptr));  // 2 now waits for RW
    clock.Advance(10);
    qr4::TQR4TableLockItem* item3 = nullptr;
    qr4::TQR4SessionLockItem* session3 = nullptr;
    EXPECT_FALSE(locks.LockTable(wait, item3, session3, "T", 3, qr4::ltS, nullptr));  // yields
    locks.UnlockTable("T", 3, qr4::ltS, nullptr, true);
    // Session 2 gives up: its mark goes, and the first request proceeds.
    EXPECT_FALSE(locks.TryToLockTable("T", 2, qr4::ltRW, nullptr));
    item3 = nullptr;
    session3 = nullptr;
    EXPECT_TRUE(locks.LockTable(wait, item3, session3, "T", 3, qr4::ltS, nullptr));
}

TEST(TableLockWaits, TheLongestWaitIsSaturated) {
    TQR4TableLocksManager locks("x.qr4", {2000000000, 1000}, false);
    EXPECT_EQ(locks.MaxWaitLockTime(), 0xFFFFFFFFu);
    TQR4TableLocksManager negative("x.qr4", {5, -3}, false);
    EXPECT_EQ(negative.MaxWaitLockTime(), 0u);
}

}  // namespace

namespace {

// The session's list cuts table names to 255 characters, so the record lock on a table
// with a longer name cannot be found again: that release fails, the others still run.
TEST_F(TableLocksTest, AFailingReleaseInsideRemoveAllLocksForSession) {
    const std::string longName(300, 'L');
    ASSERT_TRUE(Try(3, qr4::ltS, longName));
    ASSERT_TRUE(FLocks.LockRecord(longName, 3, qr4::TQR4RecordID{7, 3}));
    ASSERT_TRUE(Try(3, qr4::ltS, "T"));
    const auto error = Raised([&] { FLocks.RemoveAllLocksForSession(3); });
    EXPECT_EQ(error.Message, "Error removing all locks for session 3. Error log:\r\n"
                             "Invalid item number - ItemNo = -1, ItemCount = 2 - Native error: 10768\r\n"
                             " - Native error: 11570");
    EXPECT_TRUE(Try(1, qr4::ltX, "T"));  // released despite the failure before it
    EXPECT_FALSE(Try(1, qr4::ltX, longName));
}

}  // namespace

// ---- Read locks kept between reads ----------------------------------------------------------------

namespace {

using qr4::TQR4LockType;

// A session's S locks as a disk table asks for them: with Keep, the S a read gives back
// may stay kept and is taken again without the manager; without it, plain requests.
class Reads {
public:
    Reads(TQR4TableLocksManager& Locks, bool Keep) : FLocks(Locks), FKeep(Keep) {}
    bool Lock(int32_t Session, const std::string& Table) {
        if (FKeep && FLocks.TakeKeptRead(FHints[Table], Session)) {
            ++FTakenKept;
            return true;
        }
        return FLocks.TryToLockTable(Table, Session, qr4::ltS, nullptr);
    }
    bool Unlock(int32_t Session, const std::string& Table) {
        if (!FKeep) return FLocks.UnlockTable(Table, Session, qr4::ltS, nullptr, false);
        if (FLocks.ReturnKeptRead(FHints[Table], Session)) return true;
        uint64_t hint = 0;
        const bool released = FLocks.UnlockTableForRead(Table, Session, hint);
        if (hint != 0) FHints[Table] = hint;
        return released;
    }
    int TakenKept() const { return FTakenKept; }

private:
    TQR4TableLocksManager& FLocks;
    bool FKeep;
    std::map<std::string, uint64_t> FHints;
    int FTakenKept = 0;
};

struct Step {
    char Op;  // see RunScript
    int32_t Session = 0;
    TQR4LockType Type = qr4::ltS;
    const char* Table = nullptr;
};

std::string Outcome(const std::function<bool()>& Body) {
    try {
        return Body() ? "yes" : "no";
    } catch (const qr4::EQR4Exception& e) {
        return "raised " + std::to_string(e.NativeError) + " " + e.what();
    }
}

// Everything the manager tells of sessions 1 to 3: their lists and their items on T and U.
std::string Snapshot(TQR4TableLocksManager& Locks) {
    std::ostringstream out;
    for (int32_t session = 1; session <= 3; ++session) {
        std::vector<qr4::TQR4TableLockListItem> list;
        Locks.GetTableLocksListForSession(session, list);
        for (const auto& entry : list) {
            const qr4::TQR4TableLockInfo& i = entry.TableLockInfo;
            out << " [" << session << " " << entry.TableName << " " << entry.TableCRC << " " << i.NumLocksIS << i.NumLocksS
                << i.NumLocksIRW << i.NumLocksRW << i.NumLocksX << i.IsRecordLocked << "]";
        }
        for (const char* table : {"T", "U"}) {
            const qr4::TQR4SessionLockItem* item = Locks.FindSessionLockItem(table, session);
            if (item == nullptr) continue;
            out << " {" << session << table << " " << item->WaitTime << " " << item->IsWaiting << " "
                << int(item->WaitLockType) << " " << item->RetryCount << " " << item->TableLockInfo.NumLocksS << "}";
        }
    }
    out << " items " << Locks.TableItemCount();
    return out.str();
}

// Runs the steps on a fresh manager (RetryCount 1, Delay 0, as sessions ask) and writes
// what each answers:
// r read (S taken and given back), h take S, e give it back, a one attempt of Type,
// g TryToLockTable of Type, u release of Type, f forced release, k record lock,
// x all locks of the session removed, q everything the manager tells (Snapshot).
std::string RunScript(const std::vector<Step>& Steps, bool Keep, int* TakenKept = nullptr) {
    RecordingClock clock(7000);
    TQR4TableLocksManager locks("x.qr4", {1, 0}, false);
    Reads reads(locks, Keep);
    std::ostringstream out;
    for (const Step& s : Steps) {
        const std::string table = s.Table == nullptr ? "T" : s.Table;
        out << s.Op << s.Session << ":";
        switch (s.Op) {
            case 'r':
                out << Outcome([&] { return reads.Lock(s.Session, table) && reads.Unlock(s.Session, table); });
                break;
            case 'h': out << Outcome([&] { return reads.Lock(s.Session, table); }); break;
            case 'e': out << Outcome([&] { return reads.Unlock(s.Session, table); }); break;
            case 'a':
                out << Outcome([&] {
                    uint32_t wait = 0;
                    qr4::TQR4TableLockItem* item = nullptr;
                    qr4::TQR4SessionLockItem* session = nullptr;
                    return locks.LockTable(wait, item, session, table, s.Session, s.Type, nullptr);
                });
                break;
            case 'g': out << Outcome([&] { return locks.TryToLockTable(table, s.Session, s.Type, nullptr); }); break;
            case 'u': out << Outcome([&] { return locks.UnlockTable(table, s.Session, s.Type, nullptr, false); }); break;
            case 'f': out << Outcome([&] { return locks.UnlockTable(table, s.Session, s.Type, nullptr, true); }); break;
            case 'k': out << Outcome([&] { return locks.LockRecord(table, s.Session, {1, 1}); }); break;
            case 'n': out << Outcome([&] { return locks.UnlockRecord(table, s.Session, {1, 1}); }); break;
            case 'x':
                out << Outcome([&] {
                    locks.RemoveAllLocksForSession(s.Session);
                    return true;
                });
                break;
            case 'q': out << Snapshot(locks); break;
            default: ADD_FAILURE() << "unknown step " << s.Op;
        }
        out << "\n";
        clock.Advance(3);
    }
    out << "close:" << Outcome([&] {
        locks.Close();
        return true;
    });
    if (TakenKept != nullptr) *TakenKept = reads.TakenKept();
    return out.str();
}

// Whatever follows a read, every session is granted, refused and told what it was when
// the read gave its S back at once, and the kept S is taken again where nothing came
// between.
TEST(KeptReadLocks, EveryoneSeesWhatAPlainReleaseLeaves) {
    using namespace qr4;
    struct Case {
        const char* Name;
        std::vector<Step> Steps;
        int MinTakenKept;
    };
    const Case cases[] = {
        {"another session's X and RW",
         {{'r', 1}, {'r', 1}, {'a', 2, ltX}, {'q', 0}, {'r', 1}, {'u', 2, ltX}, {'r', 1}, {'a', 3, ltRW}, {'q', 0},
          {'r', 1}, {'u', 3, ltRW}, {'r', 1}, {'r', 1}, {'q', 0}},
         2},
        {"a request while the read holds S",
         {{'r', 1}, {'h', 1}, {'a', 2, ltRW}, {'q', 0}, {'e', 1}, {'q', 0}, {'a', 2, ltRW}, {'r', 1}, {'u', 2, ltRW},
          {'r', 1}, {'h', 1}, {'g', 2, ltX}, {'e', 1}, {'g', 2, ltX}, {'q', 0}},
         2},
        {"two readers and a writer",
         {{'r', 1}, {'r', 1}, {'r', 2}, {'r', 2}, {'r', 1}, {'r', 2}, {'h', 1}, {'h', 2}, {'a', 3, ltRW}, {'e', 1}, {'e', 2}, {'q', 0},
          {'a', 3, ltRW}, {'q', 0}, {'r', 1}},
         1},
        {"the session's own other locks",
         {{'r', 1}, {'a', 1, ltRW}, {'q', 0}, {'u', 1, ltRW}, {'r', 1}, {'r', 1}, {'a', 1, ltIS}, {'h', 1}, {'q', 0},
          {'e', 1}, {'u', 1, ltIS}, {'r', 1}, {'f', 1, ltS}, {'e', 1}, {'q', 0}},
         1},
        {"nested reads", {{'r', 1}, {'h', 1}, {'h', 1}, {'q', 0}, {'e', 1}, {'e', 1}, {'h', 1}, {'h', 1}, {'e', 1},
                          {'e', 1}, {'q', 0}, {'e', 1}},
         2},
        {"record locks and releases of what is not held",
         {{'r', 1}, {'k', 1}, {'r', 1}, {'k', 2}, {'r', 1}, {'e', 1}, {'r', 1}, {'u', 1, ltS}, {'r', 1}, {'f', 1, ltS},
          {'q', 0}},
         0},
        {"record locks taken and released between reads of a session holding IS",
         {{'g', 1, ltIS}, {'r', 1}, {'r', 1}, {'k', 1}, {'r', 1}, {'n', 1}, {'r', 1}, {'n', 1}, {'k', 2}, {'q', 0},
          {'r', 1}, {'k', 1}, {'h', 1}, {'n', 1}, {'e', 1}, {'q', 0}, {'u', 1, ltIS}, {'r', 1}, {'n', 1}, {'q', 0}},
         1},
        {"tables listed in the order of their requests",
         {{'r', 1}, {'g', 1, ltX, "U"}, {'h', 1}, {'q', 0}, {'e', 1}, {'r', 1}, {'r', 2, ltS, "U"}, {'u', 1, ltX, "U"},
          {'r', 1, ltS, "U"}, {'h', 1}, {'h', 1, ltS, "U"}, {'q', 0}},
         1},
        {"a waiting session",
         {{'r', 1}, {'h', 1}, {'a', 2, ltRW}, {'e', 1}, {'r', 1}, {'a', 3, ltS}, {'q', 0}, {'x', 2}, {'r', 1},
          {'r', 1}, {'q', 0}},
         1},
        {"sessions' locks removed",
         {{'r', 1}, {'x', 1}, {'r', 1}, {'x', 2}, {'r', 1}, {'h', 1}, {'x', 1}, {'e', 1}, {'r', 1}, {'q', 0}},
         1},
        {"one table under two spellings",
         {{'r', 1, ltS, "t"}, {'a', 2, ltX, "T"}, {'q', 0}, {'u', 2, ltX}, {'r', 1, ltS, "t"}, {'r', 1, ltS, "t"},
          {'g', 2, ltS, "T"}, {'q', 0}},
         1},
        {"a reader that holds IS, as an open cursor does",
         {{'g', 1, ltIS}, {'r', 1}, {'r', 1}, {'q', 0}, {'a', 2, ltX}, {'a', 2, ltRW}, {'r', 1}, {'u', 2, ltRW},
          {'r', 1}, {'r', 1}, {'a', 1, ltIRW}, {'h', 1}, {'e', 1}, {'q', 0}, {'u', 1, ltIRW}, {'r', 1}, {'u', 1, ltIS},
          {'q', 0}, {'r', 1}, {'g', 1, ltIS}, {'r', 1}, {'x', 1}, {'q', 0}},
         2},
        {"the last wait told until the kept S is taken",
         {{'g', 1, ltIS}, {'h', 1}, {'a', 1, ltIRW}, {'e', 1}, {'q', 0}, {'h', 1}, {'a', 1, ltIRW}, {'e', 1}, {'r', 1},
          {'q', 0}},
         1},
        {"a kept S left at close", {{'r', 1}, {'r', 1, ltS, "U"}}, 0},
        {"a held S left at close", {{'r', 1}, {'h', 1}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        int takenKept = 0;
        const std::string kept = RunScript(c.Steps, true, &takenKept);
        EXPECT_EQ(kept, RunScript(c.Steps, false));
        EXPECT_GE(takenKept, c.MinTakenKept);
    }
}

TEST(KeptReadLocks, AReadsSIsKeptAndTakenAgainUntilAnotherSessionAsks) {
    TQR4TableLocksManager locks("x.qr4", {1, 0}, false);
    uint64_t hint = 0;
    ASSERT_TRUE(locks.TryToLockTable("T", 1, qr4::ltS, nullptr));
    ASSERT_TRUE(locks.UnlockTableForRead("T", 1, hint));
    ASSERT_NE(hint, 0u);
    EXPECT_EQ(locks.KeptReadCount(), 1u);
    EXPECT_FALSE(locks.TakeKeptRead(hint, 2));  // another session's hint is not its own
    EXPECT_FALSE(locks.ReturnKeptRead(hint, 1));  // not taken
    EXPECT_TRUE(locks.TakeKeptRead(hint, 1));
    EXPECT_EQ(locks.KeptReadCount(), 0u);
    EXPECT_FALSE(locks.TakeKeptRead(hint, 1));
    EXPECT_TRUE(locks.ReturnKeptRead(hint, 1));
    EXPECT_EQ(locks.KeptReadCount(), 1u);
    // Another session's first attempt finds the S given back.
    uint32_t wait = 0;
    qr4::TQR4TableLockItem* item = nullptr;
    qr4::TQR4SessionLockItem* session = nullptr;
    EXPECT_TRUE(locks.LockTable(wait, item, session, "T", 2, qr4::ltX, nullptr));
    EXPECT_EQ(locks.KeptReadCount(), 0u);
    EXPECT_FALSE(locks.TakeKeptRead(hint, 1));
    EXPECT_FALSE(locks.TryToLockTable("T", 1, qr4::ltS, nullptr));
    EXPECT_TRUE(locks.UnlockTable("T", 2, qr4::ltX, nullptr, false));
    // A session that waits for the table keeps the next read's S from being kept.
    ASSERT_TRUE(locks.TryToLockTable("T", 1, qr4::ltS, nullptr));
    item = nullptr;
    session = nullptr;
    EXPECT_FALSE(locks.LockTable(wait, item, session, "T", 2, qr4::ltRW, nullptr));
    ASSERT_TRUE(locks.UnlockTableForRead("T", 1, hint));
    EXPECT_EQ(hint, 0u);
    EXPECT_EQ(locks.KeptReadCount(), 0u);
    EXPECT_EQ(locks.FindSessionLockItem("T", 1), nullptr);
}

// A reader taking and giving back its kept S in one thread while another session takes
// and releases X in another: the two are never held together.
TEST(KeptReadLocks, AKeptSAndAnotherThreadsX) {
    TQR4TableLocksManager locks("x.qr4", {1, 0}, false);
    std::atomic<int> readers{0};
    std::atomic<int> writers{0};
    std::atomic<int> overlaps{0};
    std::atomic<bool> stop{false};
    std::atomic<int> grantedX{0};
    std::thread writer([&] {
        while (!stop.load()) {
            if (!locks.TryToLockTable("T", 2, qr4::ltX, nullptr)) continue;
            writers.fetch_add(1);
            if (readers.load() != 0) overlaps.fetch_add(1);
            grantedX.fetch_add(1);
            writers.fetch_sub(1);
            locks.UnlockTable("T", 2, qr4::ltX, nullptr, false);
        }
    });
    Reads reads(locks, true);
    int granted = 0;
    for (int i = 0; i < 20000; ++i) {
        if (!reads.Lock(1, "T")) continue;
        readers.fetch_add(1);
        if (writers.load() != 0) overlaps.fetch_add(1);
        ++granted;
        readers.fetch_sub(1);
        ASSERT_TRUE(reads.Unlock(1, "T"));
    }
    stop.store(true);
    writer.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_GT(granted, 0);
    EXPECT_EQ(locks.TableItemCount(), 0u);
    EXPECT_NO_THROW(locks.Close());
}

}  // namespace
