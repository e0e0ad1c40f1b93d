// Local cursors of several threads on one disk table, one session per thread, on
// the real clock: key searches and range counts over records that stay, while
// another thread inserts and deletes records outside them; and cursors that
// open and close over and over beside a cursor whose range makes every insert
// open and close the table's index again.

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/core/local/QRDLocalCursor.h"
#include "qrd/core/local/QRDLocalEngine.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qrd/core/base/TableDataFixture.h"

namespace qrd {
namespace {

constexpr int32_t FieldN = 1;
constexpr int32_t StableRecords = 300;  // N = 0 .. 299 never change
constexpr int32_t Rounds = 10000;

// A shared local cursor on T with its current record buffer and key buffers.
class TThreadCursor {
public:
    TThreadCursor(TQRDLocalSession& Session, bool OnIndex, const std::u16string& Name = u"T", bool Exclusive = false)
        : C(std::make_unique<TQRDLocalCursor>()) {
        C->SetSession(&Session);
        C->SetTableName(Name);
        C->SetExclusive(Exclusive);
        C->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
        if (OnIndex) C->SetIndexName(u"IX");
        Current = C->AllocateRecordBuffer();
        C->SetCurrentRecordBuffer(Current);
        for (uint8_t*& key : Keys) key = C->AllocateKeyRecordBuffer();
    }
    ~TThreadCursor() {
        C->CloseTable();
        C->FreeRecordBuffer(Current);
        for (uint8_t*& key : Keys) C->FreeRecordBuffer(key);
    }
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
    int64_t RangeCount(int32_t From, int32_t To) {
        C->ApplyRange(Key(1, From), Key(2, To), 1, 1, false, false);
        const int64_t count = C->GetRecordCount();
        C->ResetRange();
        return count;
    }
    // Inserts a record with N; the cursor then stands on it. The error code.
    int32_t Insert(int32_t N) {
        std::memset(Current, 0, static_cast<size_t>(C->RecordBufferSize()));
        C->InternalInitRecord(Current, true);
        C->SetFieldData(FieldN, &N, Current);
        C->InternalPost(true);
        return C->ErrorCode();
    }

    std::unique_ptr<TQRDLocalCursor> C;
    uint8_t* Current = nullptr;
    uint8_t* Keys[3] = {};
};

class LocalCursorConcurrency : public ::testing::Test {
protected:
    void SetUp() override {
        TQRDDatabaseDataRegistry::Create();
        StartUpLocalEngine();
        NewSession()->CreateDatabase();
        Reader = NewSession();
        Writer = NewSession();
        Reader->SetConnected(true);
        Writer->SetConnected(true);
        core_test::TTableDefs defs;
        defs.Field(u"ID", aftAutoInc);
        defs.Field(u"N", aftInteger);
        defs.Index(u"IX", {u"N"});
        auto creator = std::make_unique<TQRDLocalCursor>();
        creator->SetSession(Writer.get());
        creator->SetTableName(u"T");
        creator->SetExclusive(true);
        creator->CreateTable(defs.Fields.get(), defs.Indexes.get(), defs.Constraints.get());
        creator.reset();
        TThreadCursor filler(*Writer, false);
        Writer->StartTransaction();
        for (int32_t n = 0; n < StableRecords; ++n) ASSERT_EQ(filler.Insert(n), 0);
        Writer->Commit(false);
    }
    void TearDown() override {
        Reader.reset();
        Writer.reset();
        ShutDownLocalEngine();
        TQRDDatabaseDataRegistry::Free();
    }
    std::unique_ptr<TQRDLocalSession> NewSession() {
        auto session = std::make_unique<TQRDLocalSession>();
        session->SetDatabaseName(Path);
        session->SetDatabaseFileName(Path);
        session->SetExclusive(false);
        session->Options() = TQRDOptions{100, 4096, 8, 5};
        session->LockParams() = TQRDLockParams{2000, 1};
        return session;
    }

    platform_test::TempFolder Folder;
    std::string Path = Folder / "threads.qrd";
    std::unique_ptr<TQRDLocalSession> Reader;
    std::unique_ptr<TQRDLocalSession> Writer;
};

TEST_F(LocalCursorConcurrency, SearchesOfStableKeysHoldWhileAnotherThreadInsertsAndDeletes) {
    std::atomic<bool> done{false};
    std::atomic<int32_t> writes{0};
    std::atomic<int32_t> writeFailures{0};
    std::thread writer([&] {
        TThreadCursor cursor(*Writer, false);
        for (int32_t n = 1000; !done.load(); ++n) {
            try {
                if (cursor.Insert(n) != 0) {
                    ++writeFailures;
                    continue;
                }
                cursor.C->InternalDelete();
                if (cursor.C->ErrorCode() != 0) ++writeFailures;
                ++writes;
            } catch (...) {
                ++writeFailures;
            }
        }
    });
    int32_t missed = 0;
    int32_t wrongCounts = 0;
    int32_t errors = 0;
    {
        TThreadCursor cursor(*Reader, true);
        for (int32_t round = 0; round < Rounds; ++round) {
            try {
                if (round % 2 == 0) {
                    if (!cursor.FindKey((round * 7) % StableRecords)) ++missed;
                } else {
                    const int32_t from = (round * 13) % (StableRecords - 100);
                    if (cursor.RangeCount(from, from + 99) != 100) ++wrongCounts;
                }
            } catch (...) {
                ++errors;
            }
        }
    }
    done = true;
    writer.join();
    EXPECT_EQ(missed, 0);
    EXPECT_EQ(wrongCounts, 0);
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(writeFailures.load(), 0);
    EXPECT_GT(writes.load(), 0);
    TThreadCursor check(*Reader, false);
    EXPECT_EQ(check.C->GetRecordCount(), StableRecords);
}

// Closing a session's last cursor clears that session's cached key paths in every
// open index of the table, beside the other sessions' operations: here a writer
// whose cursor has a range applied, so that every insert compares the new record
// with the range through the index and the index manager opens and closes the
// index around the comparison, and two readers whose cursors come and go.
TEST_F(LocalCursorConcurrency, CursorsComingAndGoingBesideIndexesOpenedAndClosedByAnotherSession) {
    constexpr int32_t ReaderRounds = 150;
    std::unique_ptr<TQRDLocalSession> second = NewSession();
    second->SetConnected(true);
    // The table stays loaded throughout: the readers' cursors are never its last ones.
    TThreadCursor keeper(*Writer, false);
    std::atomic<bool> done{false};
    std::atomic<int32_t> writes{0};
    std::atomic<int32_t> writeFailures{0};
    std::thread writer([&] {
        TThreadCursor cursor(*Writer, true);
        cursor.C->ApplyRange(cursor.Key(1, StableRecords), cursor.Key(2, 1 << 30), 1, 1, false, false);
        if (cursor.C->GetRecordCount() != 0) ++writeFailures;
        for (int32_t n = 1000; !done.load(); ++n) {
            try {
                if (cursor.Insert(n) != 0) {
                    ++writeFailures;
                    continue;
                }
                cursor.C->InternalDelete();
                if (cursor.C->ErrorCode() != 0) ++writeFailures;
                ++writes;
            } catch (...) {
                ++writeFailures;
            }
        }
    });
    std::atomic<int32_t> missed{0};
    std::atomic<int32_t> wrongCounts{0};
    std::atomic<int32_t> errors{0};
    auto read = [&](TQRDLocalSession& Session, int32_t Seed) {
        for (int32_t round = 0; round < ReaderRounds; ++round) {
            try {
                TThreadCursor cursor(Session, true);
                if (!cursor.FindKey((round * 7 + Seed) % StableRecords)) ++missed;
                const int32_t from = (round * 13 + Seed) % (StableRecords - 100);
                if (cursor.RangeCount(from, from + 99) != 100) ++wrongCounts;
            } catch (...) {
                ++errors;
            }
        }
    };
    std::thread firstReader(read, std::ref(*Reader), 0);
    std::thread secondReader(read, std::ref(*second), 50);
    firstReader.join();
    secondReader.join();
    // Each write waits for the disk (its journal and the file are flushed): the readers
    // may be through before the first one is, so the writer gets the time for one.
    for (int32_t wait = 0; wait < 6000 && writes.load() == 0 && writeFailures.load() == 0; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    done = true;
    writer.join();
    EXPECT_EQ(missed.load(), 0);
    EXPECT_EQ(wrongCounts.load(), 0);
    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(writeFailures.load(), 0);
    EXPECT_GT(writes.load(), 0);
    TThreadCursor check(*Reader, false);
    EXPECT_EQ(check.C->GetRecordCount(), StableRecords);
}

// Sessions whose only cursor on the table comes and goes, each in its own thread:
// every close may be the table's last one, which frees the shared table data,
// while another session has just found that same table data and is opening its
// cursor on it. Every open reads the table whole.
TEST_F(LocalCursorConcurrency, SessionsOpeningAndClosingTheirOnlyCursorsNeverUseAFreedTableData) {
    constexpr int32_t Sessions = 4;
    constexpr int32_t OpenRounds = 60;
    std::vector<std::unique_ptr<TQRDLocalSession>> sessions;
    for (int32_t i = 0; i < Sessions; ++i) {
        sessions.push_back(NewSession());
        sessions.back()->SetConnected(true);
    }
    std::atomic<int32_t> wrongCounts{0};
    std::atomic<int32_t> errors{0};
    std::vector<std::thread> threads;
    for (int32_t i = 0; i < Sessions; ++i) {
        threads.emplace_back([&, i] {
            for (int32_t round = 0; round < OpenRounds; ++round) {
                try {
                    TThreadCursor cursor(*sessions[static_cast<size_t>(i)], false);
                    if (cursor.C->GetRecordCount() != StableRecords) ++wrongCounts;
                } catch (...) {
                    ++errors;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrongCounts.load(), 0);
    EXPECT_EQ(errors.load(), 0);
    sessions.clear();
    TThreadCursor check(*Reader, false);
    EXPECT_EQ(check.C->GetRecordCount(), StableRecords);
}

// Sessions that open the table at the same moment, when no table data of it is
// listed, all get the one table data that is then made.
TEST_F(LocalCursorConcurrency, SessionsOpeningAClosedTableAtOnceShareOneTableData) {
    constexpr int32_t Sessions = 4;
    constexpr int32_t OpenRounds = 20;
    std::vector<std::unique_ptr<TQRDLocalSession>> sessions;
    for (int32_t i = 0; i < Sessions; ++i) {
        sessions.push_back(NewSession());
        sessions.back()->SetConnected(true);
    }
    std::barrier opened(Sessions);
    std::barrier closed(Sessions);
    std::vector<TQRDTableData*> tables(static_cast<size_t>(Sessions * OpenRounds), nullptr);
    std::atomic<int32_t> errors{0};
    std::vector<std::thread> threads;
    for (int32_t i = 0; i < Sessions; ++i) {
        threads.emplace_back([&, i] {
            for (int32_t round = 0; round < OpenRounds; ++round) {
                std::unique_ptr<TThreadCursor> cursor;
                try {
                    cursor = std::make_unique<TThreadCursor>(*sessions[static_cast<size_t>(i)], false);
                    tables[static_cast<size_t>(round * Sessions + i)] = cursor->C->TableData();
                } catch (...) {
                    ++errors;
                }
                opened.arrive_and_wait();
                cursor.reset();
                closed.arrive_and_wait();  // no table data is listed when the next round opens
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(errors.load(), 0);
    for (int32_t round = 0; round < OpenRounds; ++round)
        for (int32_t i = 1; i < Sessions; ++i)
            EXPECT_EQ(tables[static_cast<size_t>(round * Sessions + i)], tables[static_cast<size_t>(round * Sessions)])
                << "round " << round << ", session " << i;
}

// The step of a closing cursor that touches the indexes, repeated at full speed
// (without the cursor-list lock a close holds, which the inserts below take too
// and would then wait for): one thread clears a session's cached key paths in
// every open index while another session's inserts through a range open and
// close the index around each range comparison.
TEST_F(LocalCursorConcurrency, ClearingASessionsIndexCachesRunsBesideIndexesOpenedAndClosedByAnotherSession) {
    constexpr int32_t Inserts = 100;
    TThreadCursor reader(*Reader, true);
    ASSERT_TRUE(reader.FindKey(7));
    TQRDTableData* table = reader.C->TableData();
    std::atomic<bool> done{false};
    std::atomic<int32_t> clears{0};
    std::thread closer([&] {
        const int32_t session = Reader->SessionID();
        while (!done.load()) {
            table->IndexManager()->ClearIndexCache(session);
            ++clears;
            std::this_thread::yield();
        }
    });
    int32_t writeFailures = 0;
    {
        TThreadCursor cursor(*Writer, true);
        cursor.C->ApplyRange(cursor.Key(1, StableRecords), cursor.Key(2, 1 << 30), 1, 1, false, false);
        EXPECT_EQ(cursor.C->GetRecordCount(), 0);
        for (int32_t n = 1000; n < 1000 + Inserts; ++n) {
            if (cursor.Insert(n) != 0) {
                ++writeFailures;
                continue;
            }
            cursor.C->InternalDelete();
            if (cursor.C->ErrorCode() != 0) ++writeFailures;
        }
    }
    done = true;
    closer.join();
    EXPECT_EQ(writeFailures, 0);
    EXPECT_GT(clears.load(), 0);
    EXPECT_TRUE(reader.FindKey(StableRecords - 1));
    EXPECT_EQ(reader.RangeCount(0, StableRecords - 1), StableRecords);
}

// Transactions of one session whose inserts keep the table's most-updated data for a
// later write, ended by rollbacks and commits, beside another session's reads: each
// read may load the data that the writer's transaction kept while the writer's
// rollback or commit drops or writes it. Readers see the committed records only.
TEST_F(LocalCursorConcurrency, KeptMostUpdatedDataOfATransactionEndsBesideAnotherSessionsReads) {
    constexpr int32_t Transactions = 200;
    std::atomic<bool> done{false};
    std::atomic<int32_t> writeFailures{0};
    std::thread writer([&] {
        TThreadCursor cursor(*Writer, false);
        for (int32_t round = 0; round < Transactions; ++round) {
            try {
                Writer->StartTransaction();
                if (cursor.Insert(1000 + round) != 0) ++writeFailures;
                // Every fourth transaction takes its record out again and commits.
                if (round % 4 == 3) {
                    cursor.C->InternalDelete();
                    if (cursor.C->ErrorCode() != 0) ++writeFailures;
                    Writer->Commit(false);
                } else {
                    Writer->Rollback();
                }
            } catch (...) {
                ++writeFailures;
            }
        }
        done = true;
    });
    int32_t wrongCounts = 0;
    int32_t errors = 0;
    {
        TThreadCursor cursor(*Reader, true);
        for (int32_t round = 0; !done.load(); ++round) {
            try {
                const int32_t from = (round * 13) % (StableRecords - 100);
                if (cursor.RangeCount(from, from + 99) != 100) ++wrongCounts;
                if (cursor.C->GetRecordCount() != StableRecords) ++wrongCounts;
            } catch (...) {
                ++errors;
            }
        }
    }
    writer.join();
    EXPECT_EQ(wrongCounts, 0);
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(writeFailures.load(), 0);
    TThreadCursor check(*Reader, false);
    EXPECT_EQ(check.C->GetRecordCount(), StableRecords);
}

// Sessions whose only cursor comes and goes under either spelling of the table's name,
// now and then exclusively, each in its own thread: a first open names the table data
// again (in the opening cursor's spelling) while other sessions find it by its name,
// and an exclusive open or close sets the table's exclusive flag while other sessions'
// table locks read it. An open may be refused while another session holds the table
// exclusively (or, for an exclusive one, holds it at all); every open that is not
// reads the table whole.
TEST_F(LocalCursorConcurrency, TableNamesAndTheExclusiveFlagAreReadBesideOpensOfOtherSessions) {
    constexpr int32_t Sessions = 4;
    constexpr int32_t OpenRounds = 60;
    std::vector<std::unique_ptr<TQRDLocalSession>> sessions;
    for (int32_t i = 0; i < Sessions; ++i) {
        sessions.push_back(NewSession());
        sessions.back()->LockParams() = TQRDLockParams{3, 1};  // a refusal comes quickly
        sessions.back()->SetConnected(true);
    }
    std::atomic<int32_t> opened{0};
    std::atomic<int32_t> exclusiveOpened{0};
    std::atomic<int32_t> wrongCounts{0};
    std::vector<std::thread> threads;
    for (int32_t i = 0; i < Sessions; ++i) {
        threads.emplace_back([&, i] {
            for (int32_t round = 0; round < OpenRounds; ++round) {
                const bool exclusive = i == 0 && round % 6 == 0;
                try {
                    TThreadCursor cursor(*sessions[static_cast<size_t>(i)], false, (round + i) % 2 == 0 ? u"T" : u"t",
                                         exclusive);
                    if (cursor.C->GetRecordCount() != StableRecords) ++wrongCounts;
                    ++(exclusive ? exclusiveOpened : opened);
                } catch (...) {
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrongCounts.load(), 0);
    EXPECT_GT(opened.load(), 0);
    sessions.clear();
    TThreadCursor check(*Reader, false, u"t", true);
    EXPECT_EQ(check.C->GetRecordCount(), StableRecords);
}

}  // namespace
}  // namespace qrd
