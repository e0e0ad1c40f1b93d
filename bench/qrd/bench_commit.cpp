// Commits of the current engine beside SQLite's rollback journal (journal_mode=DELETE,
// synchronous=FULL), in the same run: 1,000 small commits of one row each and one
// commit of 100,000 rows, every commit with a flush of the file (see
// bench/common/CommitBench.h for the shapes). Ours go through the database and table
// components on a shared open, as an application's would. Wall clock of the whole
// shape, one iteration per repetition; run the Release build with repetitions.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "bench/common/CommitBench.h"
#include "platform/text/Unicode.h"
#include "qrd/components/QRDMain.h"
#include "tests/platform/os/TempFolder.h"

namespace {

// The database component "commit" on a fresh file with the table t, and t open.
struct CommitTable {
    explicit CommitTable(const std::string& Path) {
        database = std::make_unique<qrd::TQRDDatabase>(nullptr);
        database->SetDatabaseName("commit");
        database->SetDatabaseFileNameAnsi(Path);
        database->CreateDatabase();
        database->Open();
        table = std::make_unique<qrd::TQRDTable>(nullptr);
        table->SetDatabaseName("commit");
        table->SetTableName(u"t");
        table->FieldDefs().Add(u"id", platform::ftInteger, 0, true);
        table->FieldDefs().Add(u"name", platform::ftWideString, 40);
        table->FieldDefs().Add(u"amount", platform::ftInteger);
        table->IndexDefs().Add(u"PK", u"id", platform::TIndexOptions{platform::ixPrimary});
        table->CreateTable();
        table->Open();
        id = table->FieldByName(u"id");
        name = table->FieldByName(u"name");
        amount = table->FieldByName(u"amount");
    }
    ~CommitTable() {
        table.reset();
        database.reset();
    }

    void Insert(int32_t Id) {
        table->Append();
        id->SetAsInteger(Id);
        name->SetAsString(platform::Utf8ToWide(bench::CommitRowName(Id, 0)));
        amount->SetAsInteger(Id);
        table->Post();
    }
    // Updates the current row (the one the last insert left current).
    void UpdateCurrent(int32_t Id, int32_t Version) {
        table->Edit();
        name->SetAsString(platform::Utf8ToWide(bench::CommitRowName(Id, Version)));
        amount->SetAsInteger(Version);
        table->Post();
    }
    void SmallCommit(int32_t i) {
        database->StartTransaction();
        if (bench::SmallCommitInserts(i))
            Insert(i);
        else
            UpdateCurrent(i - 1, i);
        database->Commit(true);
    }
    void BigCommit(int32_t Rows) {
        database->StartTransaction();
        for (int32_t i = 1; i <= Rows; ++i) Insert(i);
        database->Commit(true);
    }

    std::unique_ptr<qrd::TQRDDatabase> database;
    std::unique_ptr<qrd::TQRDTable> table;
    platform::TField* id = nullptr;
    platform::TField* name = nullptr;
    platform::TField* amount = nullptr;
};

void BM_Ours_SmallCommits(benchmark::State& State) {
    qrd::QRDMain::SessionList();
    for (auto _ : State) {
        State.PauseTiming();
        platform_test::TempFolder folder;
        {
            auto table = std::make_unique<CommitTable>(folder / "commit.qrd");
            State.ResumeTiming();
            for (int32_t i = 1; i <= bench::SmallCommits; ++i) table->SmallCommit(i);
            State.PauseTiming();
        }
        State.ResumeTiming();
    }
    State.counters["commits"] = bench::SmallCommits;
}
BENCHMARK(BM_Ours_SmallCommits)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Ours_BigCommit(benchmark::State& State) {
    qrd::QRDMain::SessionList();
    for (auto _ : State) {
        State.PauseTiming();
        platform_test::TempFolder folder;
        {
            auto table = std::make_unique<CommitTable>(folder / "commit.qrd");
            State.ResumeTiming();
            table->BigCommit(bench::BigCommitRows);
            State.PauseTiming();
        }
        State.ResumeTiming();
    }
    State.counters["rows"] = bench::BigCommitRows;
}
BENCHMARK(BM_Ours_BigCommit)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

#ifdef QRD_BENCH_SQLITE

void BM_SQLite_SmallCommits(benchmark::State& State) {
    for (auto _ : State) {
        State.PauseTiming();
        platform_test::TempFolder folder;
        {
            bench::SQLiteCommitPeer peer(folder / "commit.db");
            State.ResumeTiming();
            for (int32_t i = 1; i <= bench::SmallCommits; ++i) peer.SmallCommit(i);
            State.PauseTiming();
        }
        State.ResumeTiming();
    }
    State.counters["commits"] = bench::SmallCommits;
}
BENCHMARK(BM_SQLite_SmallCommits)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SQLite_BigCommit(benchmark::State& State) {
    for (auto _ : State) {
        State.PauseTiming();
        platform_test::TempFolder folder;
        {
            bench::SQLiteCommitPeer peer(folder / "commit.db");
            State.ResumeTiming();
            peer.BigCommit(bench::BigCommitRows);
            State.PauseTiming();
        }
        State.ResumeTiming();
    }
    State.counters["rows"] = bench::BigCommitRows;
}
BENCHMARK(BM_SQLite_BigCommit)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

#endif  // QRD_BENCH_SQLITE

}  // namespace
