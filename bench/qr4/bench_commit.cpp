// Commits of the older engine beside SQLite's rollback journal (journal_mode=DELETE,
// synchronous=FULL), in the same run: 1,000 small commits of one row each and one
// commit of 100,000 rows, every commit with a flush of the file (see
// bench/common/CommitBench.h for the shapes). Ours go through the database and table
// components, as an application's would: the small commits on a shared open, the big one
// on an exclusive open. Wall clock of the whole
// shape, one iteration per repetition; run the Release build with repetitions.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "bench/common/CommitBench.h"
#include "platform/text/Unicode.h"
#include "qr4/components/QR4Main.h"
#include "tests/platform/os/TempFolder.h"

namespace {

// The database component "commit" on a fresh file with the table t, and t open.
struct CommitTable : bench::TComponentCommits<qr4::TQR4Database, qr4::TQR4Table, platform::TField, platform::Utf8ToWide> {
    CommitTable(const std::string& Path, bool Exclusive) {
        static const qr4::TQR4ComponentsStartupGuard startup;
        database = std::make_unique<qr4::TQR4Database>(nullptr);
        database->SetDatabaseName("commit");
        database->SetDatabaseFileNameAnsi(Path);
        database->SetExclusive(Exclusive);
        database->CreateDatabase();
        database->Open();
        table = std::make_unique<qr4::TQR4Table>(nullptr);
        table->SetDatabaseName("commit");
        table->SetTableName("t");
        table->AdvFieldDefs().Add("id", qr4::aftInteger, 0, true);
        table->AdvFieldDefs().Add("name", qr4::aftString, 40);
        table->AdvFieldDefs().Add("amount", qr4::aftInteger);
        table->IndexDefs().Add(u"PK", u"id", {platform::ixPrimary, platform::ixUnique});
        table->CreateTable();
        table->Open();
        Take();
    }
};

void BM_Ours_SmallCommits(benchmark::State& State) {
    bench::TimeOnFreshFile<platform_test::TempFolder>(
        State, "commit.qr4", [](const std::string& Path) { return std::make_unique<CommitTable>(Path, false); },
        [](CommitTable& Table) { bench::RunSmallCommits(Table); });
    State.counters["commits"] = bench::SmallCommits;
}
BENCHMARK(BM_Ours_SmallCommits)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The small commits' rows written outside a transaction: each insert and update is its
// own change, journaled against a process that dies but never waiting for the disk.
void BM_Ours_OutsideTransactions(benchmark::State& State) {
    bench::TimeOnFreshFile<platform_test::TempFolder>(
        State, "commit.qr4", [](const std::string& Path) { return std::make_unique<CommitTable>(Path, false); },
        [](CommitTable& Table) {
            for (int32_t i = 1; i <= bench::SmallCommits; ++i) {
                if (bench::SmallCommitInserts(i))
                    Table.Insert(i);
                else
                    Table.UpdateCurrent(i - 1, i);
            }
        });
    State.counters["writes"] = bench::SmallCommits;
}
BENCHMARK(BM_Ours_OutsideTransactions)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Ours_BigCommit(benchmark::State& State) {
    bench::TimeOnFreshFile<platform_test::TempFolder>(
        State, "commit.qr4", [](const std::string& Path) { return std::make_unique<CommitTable>(Path, true); },
        [](CommitTable& Table) { bench::RunBigCommit(Table); });
    State.counters["rows"] = bench::BigCommitRows;
}
BENCHMARK(BM_Ours_BigCommit)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

#ifdef QRD_BENCH_SQLITE
const bool SQLiteRows = bench::RegisterSQLiteCommitRows<platform_test::TempFolder>();
#endif  // QRD_BENCH_SQLITE

}  // namespace
