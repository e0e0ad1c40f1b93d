// Local cursors of two threads on one disk table, one session per thread, on the
// real clock: key searches and range counts over records that stay, while the
// other thread inserts and deletes records outside them.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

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
    TThreadCursor(TQRDLocalSession& Session, bool OnIndex) : C(std::make_unique<TQRDLocalCursor>()) {
        C->SetSession(&Session);
        C->SetTableName(u"T");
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

}  // namespace
}  // namespace qrd
