// Commits of the current engine beside SQLite's rollback journal (journal_mode=DELETE,
// synchronous=FULL), in the same run: 1,000 small commits of one row each and one
// commit of 100,000 rows, every commit with a flush of the file (see
// bench/common/CommitBench.h for the shapes). Ours go through the database and table
// components on a shared open, as an application's would (the big commit also on an
// exclusive open, /exclusive:1). Wall clock of the whole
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
struct CommitTable : bench::TComponentCommits<qrd::TQRDDatabase, qrd::TQRDTable, platform::TField, platform::Utf8ToWide> {
    explicit CommitTable(const std::string& Path, bool Exclusive = false) {
        database = std::make_unique<qrd::TQRDDatabase>(nullptr);
        database->SetDatabaseName("commit");
        database->SetDatabaseFileNameAnsi(Path);
        database->SetExclusive(Exclusive);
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
        Take();
    }
};

void BM_Ours_SmallCommits(benchmark::State& State) {
    qrd::QRDMain::SessionList();
    bench::TimeOnFreshFile<platform_test::TempFolder>(
        State, "commit.qrd", [](const std::string& Path) { return std::make_unique<CommitTable>(Path); },
        [](CommitTable& Table) { bench::RunSmallCommits(Table); });
    State.counters["commits"] = bench::SmallCommits;
}
BENCHMARK(BM_Ours_SmallCommits)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Ours_BigCommit(benchmark::State& State) {
    qrd::QRDMain::SessionList();
    const bool exclusive = State.range(0) != 0;
    bench::TimeOnFreshFile<platform_test::TempFolder>(
        State, "commit.qrd",
        [exclusive](const std::string& Path) { return std::make_unique<CommitTable>(Path, exclusive); },
        [](CommitTable& Table) { bench::RunBigCommit(Table); });
    State.counters["rows"] = bench::BigCommitRows;
}
BENCHMARK(BM_Ours_BigCommit)->ArgName("exclusive")->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

#ifdef QRD_BENCH_SQLITE
const bool SQLiteRows = bench::RegisterSQLiteCommitRows<platform_test::TempFolder>();
#endif  // QRD_BENCH_SQLITE

}  // namespace
