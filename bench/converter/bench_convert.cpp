// The converter's whole-database conversion beside SQLite, on one table of N records:
// ID Int32 (1..N ascending), Name String(20) ("name" + ID), Amount Double (ID * 0.25),
// Stamp DateTime (2026-01-01 plus ID seconds), with one index on ID; and its random-index
// form (random_index 1): a fifth field Rnd Int32 (a hash of ID) with a second index on
// it, whose pages an ascending copy changes all over the file.
// - 4 => 5: a format-4 source into a new current-format file;
// - 5 => 4: a current-format source into a new format-4 file;
// both through TfmMain's command with a silent view, "Use Transactions" on (second
// argument 1) or off (0);
// - SQLite, the reference: ATTACH a new file, create the same table and indexes there
//   and INSERT INTO d.t(columns) SELECT columns FROM main.t in one transaction
//   (journal_mode DELETE, synchronous NORMAL, 4 KiB pages), then DETACH; each value is
//   decoded and encoded again, as a conversion must. Its page cache is
//   QRD_BENCH_SQLITE_CACHE_MIB MiB (default 32) on each file, so that its peak resident
//   memory is about ours: both rows print it;
// - SQLite, a prepared-statement row loop: the rows read by one statement and written
//   one by one by a prepared INSERT with the values bound, in one transaction;
// - SQLite, the floor: INSERT INTO d.t SELECT * FROM main.t, which SQLite runs by its
//   transfer optimisation (records and index entries copied without decoding them), a
//   path no converter between two formats can take. Labelled as the floor, not the target.
// The source files are made once per N and form, outside the timing; every iteration
// writes a new destination file. Counters: records per second on the wall clock, and the
// peak resident memory of the conversion in MiB (VmHWM after writing "5" to
// /proc/self/clear_refs just before it), and its growth over the resident size at that
// reset. Run one direction and count per process (--benchmark_filter) for peaks that
// owe nothing to the runs before.
// QRD_BENCH_CONVERT_RECORDS sets the record counts as a comma list (default
// "100000,1000000").

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/converter/ConvertBenchData.h"
#include "converter/core/uMain.h"

namespace converter {
namespace {

using namespace bench_data;

// Arguments: the record count, the form of the table (1: with the random index), then
// "Use Transactions" (1 on, 0 off).
void ConversionArgs(benchmark::internal::Benchmark* B) {
    B->ArgNames({"records", "random_index", "transactions"});
    for (const int64_t n : RecordCounts("QRD_BENCH_CONVERT_RECORDS", "100000,1000000"))
        for (const int64_t randomIndex : {0, 1})
            for (const int64_t transactions : {1, 0}) B->Args({n, randomIndex, transactions});
}
void SQLiteArgs(benchmark::internal::Benchmark* B) {
    B->ArgNames({"records", "random_index"});
    for (const int64_t n : RecordCounts("QRD_BENCH_CONVERT_RECORDS", "100000,1000000"))
        for (const int64_t randomIndex : {0, 1}) B->Args({n, randomIndex});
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

// A view that shows nothing, answers Yes to the question whether to create a file
// and no other dialog.
class TSilentView : public TMainView {
public:
    void LogChanged(const std::string&) override {}
    void ShowError(const std::string& Text) override { Errors += Text + "\n"; }
    void ProcessMessages() override {}
    void ControlsChanged() override {}
    // The new destination file is created as a user answering Yes would have it.
    bool AskYesNo(const std::string&) override { return true; }
    bool ShowSecurityDialog(bool) override { return false; }
    bool PickFile(const converter::TOpenDialogParams&, std::string&) override { return false; }

    std::string Errors;
};

void Convert(benchmark::State& State, bool To5) {
    StartEngines();
    const int64_t records = State.range(0);
    const bool randomIndex = State.range(1) != 0;
    const bool transactions = State.range(2) != 0;
    const std::string& source = Source(To5, records, randomIndex);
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

// The page cache of each SQLite file in KiB (QRD_BENCH_SQLITE_CACHE_MIB, default 32 MiB).
int64_t SQLiteCacheKiB() {
    const char* text = std::getenv("QRD_BENCH_SQLITE_CACHE_MIB");
    const int64_t mib = text != nullptr && *text != '\0' ? std::atoll(text) : 32;
    return (mib > 0 ? mib : 32) * 1024;
}

// How a SQLite row copies the table into the attached file.
enum class TSQLiteCopy { InsertSelectColumns, PreparedRowLoop, TransferFloor };

void SQLiteCopy(benchmark::State& State, TSQLiteCopy How) {
    const int64_t records = State.range(0);
    const bool randomIndex = State.range(1) != 0;
    const std::string& source = SQLiteSource(records, randomIndex);
    const std::string dest = Folder() / "dest.sqlite";
    const std::string columns = randomIndex ? SQLiteRandomColumns : SQLiteColumns;
    const std::string cache = std::to_string(-SQLiteCacheKiB());
    TPeakMemory memory;
    for (auto _ : State) {
        State.PauseTiming();
        std::filesystem::remove(dest);
        auto db = std::make_unique<bench::SQLitePeer>(source);
        memory.Start();
        State.ResumeTiming();
        if (How != TSQLiteCopy::TransferFloor) db->Exec("PRAGMA main.cache_size=" + cache);
        db->Exec("ATTACH DATABASE '" + dest + "' AS d");
        db->Exec("PRAGMA d.journal_mode=DELETE");
        db->Exec("PRAGMA d.synchronous=NORMAL");
        if (How != TSQLiteCopy::TransferFloor) db->Exec("PRAGMA d.cache_size=" + cache);
        db->Exec("BEGIN");
        db->Exec(std::string("CREATE TABLE d.t") + (randomIndex ? SQLiteRandomTable : SQLiteTable));
        db->Exec("CREATE UNIQUE INDEX d.t_id ON t(id)");
        if (randomIndex) db->Exec("CREATE INDEX d.t_rnd ON t(rnd)");
        switch (How) {
            case TSQLiteCopy::InsertSelectColumns:
                db->Exec("INSERT INTO d.t(" + columns + ") SELECT " + columns + " FROM main.t");
                break;
            case TSQLiteCopy::TransferFloor:
                db->Exec("INSERT INTO d.t SELECT * FROM main.t");
                break;
            case TSQLiteCopy::PreparedRowLoop: {
                const std::string select = "SELECT " + columns + " FROM main.t";
                const std::string insert = std::string("INSERT INTO d.t(") + columns + ") VALUES (" +
                                           (randomIndex ? "?, ?, ?, ?, ?" : "?, ?, ?, ?") + ")";
                sqlite3_stmt* reader = db->Prepare(select.c_str());
                sqlite3_stmt* writer = db->Prepare(insert.c_str());
                const int count = sqlite3_column_count(reader);
                while (sqlite3_step(reader) == SQLITE_ROW) {
                    for (int c = 0; c < count; ++c) {
                        switch (sqlite3_column_type(reader, c)) {
                            case SQLITE_INTEGER: sqlite3_bind_int64(writer, c + 1, sqlite3_column_int64(reader, c)); break;
                            case SQLITE_FLOAT: sqlite3_bind_double(writer, c + 1, sqlite3_column_double(reader, c)); break;
                            case SQLITE_TEXT:
                                sqlite3_bind_text(writer, c + 1,
                                                  reinterpret_cast<const char*>(sqlite3_column_text(reader, c)),
                                                  sqlite3_column_bytes(reader, c), SQLITE_TRANSIENT);
                                break;
                            default: sqlite3_bind_null(writer, c + 1); break;
                        }
                    }
                    db->Step(writer);
                }
                sqlite3_finalize(reader);
                sqlite3_finalize(writer);
                break;
            }
        }
        db->Exec("COMMIT");
        db->Exec("DETACH DATABASE d");
        State.PauseTiming();
        memory.Stop();
        db.reset();
        State.ResumeTiming();
    }
    if (How == TSQLiteCopy::TransferFloor)
        State.SetLabel("floor, not the target: transfer-optimised SELECT *, default cache");
    else
        State.SetLabel("cache " + std::to_string(SQLiteCacheKiB() / 1024) + " MiB per file");
    Report(State, records, memory);
}

void BM_SQLite_InsertSelectColumns(benchmark::State& State) { SQLiteCopy(State, TSQLiteCopy::InsertSelectColumns); }
void BM_SQLite_PreparedRowLoop(benchmark::State& State) { SQLiteCopy(State, TSQLiteCopy::PreparedRowLoop); }
void BM_SQLite_FloorTransferSelectStar(benchmark::State& State) { SQLiteCopy(State, TSQLiteCopy::TransferFloor); }
BENCHMARK(BM_SQLite_InsertSelectColumns)->Apply(SQLiteArgs)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_PreparedRowLoop)->Apply(SQLiteArgs)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_FloorTransferSelectStar)
    ->Apply(SQLiteArgs)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

#endif  // QRD_BENCH_SQLITE

}  // namespace
}  // namespace converter
