// The converter's whole-database conversion beside SQLite, on one table of N records:
// ID Int32 (1..N ascending), Name String(20) ("name" + ID), Amount Double (ID * 0.25),
// Stamp DateTime (2026-01-01 plus ID seconds), with one index on ID.
// - 4 => 5: a format-4 source into a new current-format file;
// - 5 => 4: a current-format source into a new format-4 file;
// both through TfmMain's command with a silent view, "Use Transactions" on (second
// argument 1) or off (0);
// - SQLite: ATTACH a new file, create the same table and unique index there and
//   INSERT INTO d.t SELECT * FROM main.t in one transaction (journal_mode DELETE,
//   synchronous NORMAL, default page size), then DETACH.
// The source files are made once per N, outside the timing; every iteration writes a
// new destination file. Counters: records per second on the wall clock, and the peak
// resident memory of the conversion in MiB (VmHWM after writing "5" to
// /proc/self/clear_refs just before it), and its growth over the resident size at that
// reset. Run one direction and count per process (--benchmark_filter) for peaks that
// owe nothing to the runs before.
// QRD_BENCH_CONVERT_RECORDS sets the record counts as a comma list (default
// "100000,1000000").

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/converter/ConvertBenchData.h"
#include "converter/core/uMain.h"

namespace converter {
namespace {

using namespace bench_data;

// Arguments: the record count, then "Use Transactions" (1 on, 0 off).
void ConversionArgs(benchmark::internal::Benchmark* B) {
    B->ArgNames({"records", "transactions"});
    for (const int64_t n : RecordCounts("QRD_BENCH_CONVERT_RECORDS", "100000,1000000"))
        for (const int64_t transactions : {1, 0}) B->Args({n, transactions});
}
void SQLiteArgs(benchmark::internal::Benchmark* B) {
    B->ArgNames({"records"});
    for (const int64_t n : RecordCounts("QRD_BENCH_CONVERT_RECORDS", "100000,1000000")) B->Args({n});
}

void Report(benchmark::State& State, int64_t Records, const TPeakMemory& Memory) {
    State.counters["records_per_s"] =
        benchmark::Counter(static_cast<double>(Records), benchmark::Counter::kIsIterationInvariantRate);
    State.counters["peak_rss_MiB"] = Memory.Peak;
    State.counters["peak_growth_MiB"] = Memory.Growth;
}

// A new format-4 database without tables.
void MakeEmptyOlder(const std::string& Path) {
    qr4::TQR4Database db(nullptr);
    db.SetDatabaseName("BENCHDEST4");
    db.SetDatabaseFileName(platform::Utf8ToWide(Path));
    db.CreateDatabase();
}

// ---- The conversion ----

// A view that shows nothing and answers no dialog.
class TSilentView : public TMainView {
public:
    void LogChanged(const std::string&) override {}
    void ShowError(const std::string& Text) override { Errors += Text + "\n"; }
    void ProcessMessages() override {}
    void ControlsChanged() override {}
    bool ShowSecurityDialog(bool) override { return false; }
    bool PickFile(const converter::TOpenDialogParams&, std::string&) override { return false; }

    std::string Errors;
};

void Convert(benchmark::State& State, bool To5) {
    StartEngines();
    const int64_t records = State.range(0);
    const bool transactions = State.range(1) != 0;
    const std::string& source = Source(To5, records);
    const std::string dest = Folder() / (To5 ? "dest5.qdb" : "dest4.qdb");
    TPeakMemory memory;
    for (auto _ : State) {
        State.PauseTiming();
        std::filesystem::remove(dest);
        if (!To5) MakeEmptyOlder(dest);  // the 5 => 4 command opens an existing file
        TSilentView view;
        auto form = std::make_unique<TfmMain>(view);
        char name[] = "qrdconvert";
        char* argv[] = {name, nullptr};
        form->FormCreate(1, argv);
        form->eDB4File = To5 ? source : dest;
        form->eDB5File = To5 ? dest : source;
        form->cbTransactions = transactions;
        memory.Start();
        State.ResumeTiming();
        if (To5)
            form->bn4To5BetaClick();
        else
            form->bn5BetaTo4Click();
        State.PauseTiming();
        memory.Stop();
        const std::string done = "Table T converted successfully. RecordCount = " + std::to_string(records);
        if (form->ExitCode() != 0 || !view.Errors.empty() ||
            std::find(form->reLog.begin(), form->reLog.end(), done) == form->reLog.end()) {
            std::string log;
            for (const auto& line : form->reLog) log += line + "\n";
            form.reset();
            State.SkipWithError(("conversion failed:\n" + view.Errors + log).c_str());
            break;
        }
        form.reset();
        State.ResumeTiming();
    }
    Report(State, records, memory);
}

void BM_Convert_4To5(benchmark::State& State) { Convert(State, true); }
void BM_Convert_5To4(benchmark::State& State) { Convert(State, false); }
BENCHMARK(BM_Convert_4To5)->Apply(ConversionArgs)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert_5To4)->Apply(ConversionArgs)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

#ifdef QRD_BENCH_SQLITE

void BM_SQLite_AttachInsertSelect(benchmark::State& State) {
    const int64_t records = State.range(0);
    const std::string& source = SQLiteSource(records);
    const std::string dest = Folder() / "dest.sqlite";
    TPeakMemory memory;
    for (auto _ : State) {
        State.PauseTiming();
        std::filesystem::remove(dest);
        auto db = std::make_unique<bench::SQLitePeer>(source);
        memory.Start();
        State.ResumeTiming();
        db->Exec("ATTACH DATABASE '" + dest + "' AS d");
        db->Exec("PRAGMA d.journal_mode=DELETE");
        db->Exec("PRAGMA d.synchronous=NORMAL");
        db->Exec("BEGIN");
        db->Exec(std::string("CREATE TABLE d.t") + SQLiteTable);
        db->Exec("CREATE UNIQUE INDEX d.t_id ON t(id)");
        db->Exec("INSERT INTO d.t SELECT * FROM main.t");
        db->Exec("COMMIT");
        db->Exec("DETACH DATABASE d");
        State.PauseTiming();
        memory.Stop();
        db.reset();
        State.ResumeTiming();
    }
    Report(State, records, memory);
}
BENCHMARK(BM_SQLite_AttachInsertSelect)->Apply(SQLiteArgs)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

#endif  // QRD_BENCH_SQLITE

}  // namespace
}  // namespace converter
