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
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <malloc.h>

#ifdef QRD_BENCH_SQLITE
#include <sqlite3.h>
#endif

#include "converter/core/uMain.h"
#include "platform/text/Unicode.h"
#include "qr4/components/QR4Main.h"
#include "qrd/components/QRDMain.h"
#include "tests/platform/os/TempFolder.h"

namespace converter {
namespace {

constexpr double StampBase = 46023.0;  // 2026-01-01 in days from 1899-12-30
constexpr double SecondsPerDay = 86400.0;

std::vector<int64_t> RecordCounts() {
    const char* text = std::getenv("QRD_BENCH_CONVERT_RECORDS");
    std::stringstream list(text != nullptr && *text != '\0' ? text : "100000,1000000");
    std::vector<int64_t> counts;
    for (std::string item; std::getline(list, item, ',');)
        if (const int64_t n = std::atoll(item.c_str()); n > 0) counts.push_back(n);
    return counts;
}

// Arguments: the record count, then "Use Transactions" (1 on, 0 off).
void ConversionArgs(benchmark::internal::Benchmark* B) {
    B->ArgNames({"records", "transactions"});
    for (const int64_t n : RecordCounts())
        for (const int64_t transactions : {1, 0}) B->Args({n, transactions});
}
void SQLiteArgs(benchmark::internal::Benchmark* B) {
    B->ArgNames({"records"});
    for (const int64_t n : RecordCounts()) B->Args({n});
}

platform_test::TempFolder& Folder() {
    static platform_test::TempFolder folder;
    return folder;
}

// The older engine's components run from the first conversion until the program ends.
void StartEngines() { static const qr4::TQR4ComponentsStartupGuard older; }

// ---- Peak resident memory ----

// A line "Name:   N kB" of /proc/self/status in MiB, 0 when it cannot be read.
double StatusMiB(const char* Name) {
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(Name) + ":";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(prefix, 0) == 0) return std::atof(line.c_str() + prefix.size()) / 1024.0;
    return 0;
}

// The peak resident memory of one conversion. Start hands freed heap back to the
// system and resets the high-water mark to the resident size, which it keeps as the
// base: what earlier runs of the same process left resident (the sources made, the
// heap's free lists) counts in the peak but not in the growth.
struct TPeakMemory {
    double Base = 0, Peak = 0, Growth = 0;

    void Start() {
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        Base = StatusMiB("VmRSS");
    }
    void Stop() {
        const double peak = StatusMiB("VmHWM");
        Peak = std::max(Peak, peak);
        Growth = std::max(Growth, peak - Base);
    }
};

void Report(benchmark::State& State, int64_t Records, const TPeakMemory& Memory) {
    State.counters["records_per_s"] =
        benchmark::Counter(static_cast<double>(Records), benchmark::Counter::kIsIterationInvariantRate);
    State.counters["peak_rss_MiB"] = Memory.Peak;
    State.counters["peak_growth_MiB"] = Memory.Growth;
}

// ---- Source files ----

const std::vector<std::pair<std::string, int>>& Fields() {
    static const std::vector<std::pair<std::string, int>> fields{
        {"ID", qr4::aftInteger}, {"Name", qr4::aftString}, {"Amount", qr4::aftDouble}, {"Stamp", qr4::aftDateTime}};
    return fields;
}
int32_t SizeOf(const std::string& Field) { return Field == "Name" ? 20 : 0; }

// The values of record Id, the table in insert state.
void FillRecord(platform::TDataSet& Table, int32_t Id) {
    Table.FieldByName(u"ID")->SetAsInteger(Id);
    Table.FieldByName(u"Name")->SetAsString(platform::Utf8ToWide("name" + std::to_string(Id)));
    Table.FieldByName(u"Amount")->SetAsFloat(Id * 0.25);
    Table.FieldByName(u"Stamp")->SetAsDateTime(StampBase + Id / SecondsPerDay);
}

// Opens the new table, fills it with Records records in one transaction and closes the
// table and its database.
template <typename TDatabase, typename TTable>
void FillInOneTransaction(TDatabase& Db, TTable& Table, int64_t Records) {
    Table.Open();
    Db.StartTransaction();
    for (int32_t id = 1; id <= Records; ++id) {
        Table.Append();
        FillRecord(Table, id);
        Table.Post();
    }
    Db.Commit();
    Table.Close();
    Db.Close();
}

std::string MakeOlderSource(int64_t Records) {
    const std::string path = Folder() / ("source4_" + std::to_string(Records) + ".qdb");
    qr4::TQR4Database db(nullptr);
    db.SetDatabaseName("BENCHSOURCE4");
    db.SetDatabaseFileName(platform::Utf8ToWide(path));
    db.CreateDatabase();
    db.Open();
    qr4::TQR4Table table(nullptr);
    table.SetDatabaseName(db.DatabaseName());
    table.SetTableName("T");
    for (const auto& [name, type] : Fields())
        table.AdvFieldDefs().Add(name, static_cast<qr4::TQR4AdvancedFieldType>(type), SizeOf(name));
    table.IndexDefs().Add(u"PK_T", u"ID", platform::TIndexOptions{platform::ixPrimary});
    table.CreateTable();
    FillInOneTransaction(db, table, Records);
    return path;
}

std::string MakeCurrentSource(int64_t Records) {
    const std::string path = Folder() / ("source5_" + std::to_string(Records) + ".qdb");
    qrd::TQRDDatabase db(nullptr);
    db.SetDatabaseName("BENCHSOURCE5");
    db.SetDatabaseFileName(platform::Utf8ToWide(path));
    db.CreateDatabase();
    db.Open();
    qrd::TQRDTable table(nullptr);
    table.SetDatabaseName(db.DatabaseName());
    table.SetTableName(u"T");
    for (const auto& [name, type] : Fields())
        table.AdvFieldDefs()->Add(platform::Utf8ToWide(name), static_cast<qrd::TQRDAdvancedFieldType>(type),
                                  SizeOf(name), false);
    table.IndexDefs().Add(u"PK_T", u"ID", platform::TIndexOptions{platform::ixPrimary});
    table.CreateTable();
    FillInOneTransaction(db, table, Records);
    return path;
}

// A new format-4 database without tables.
void MakeEmptyOlder(const std::string& Path) {
    qr4::TQR4Database db(nullptr);
    db.SetDatabaseName("BENCHDEST4");
    db.SetDatabaseFileName(platform::Utf8ToWide(Path));
    db.CreateDatabase();
}

// The source file of a direction and record count, made on first use.
const std::string& Source(bool To5, int64_t Records) {
    static std::map<std::pair<bool, int64_t>, std::string> made;
    auto found = made.find({To5, Records});
    if (found == made.end())
        found = made.emplace(std::make_pair(To5, Records), To5 ? MakeOlderSource(Records) : MakeCurrentSource(Records))
                    .first;
    return found->second;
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

// A SQLite connection that raises on every failed statement.
class TSQLite {
public:
    explicit TSQLite(const std::string& Path) {
        if (sqlite3_open(Path.c_str(), &FDb) != SQLITE_OK) throw std::runtime_error("sqlite3_open " + Path);
    }
    ~TSQLite() { sqlite3_close(FDb); }
    TSQLite(const TSQLite&) = delete;
    TSQLite& operator=(const TSQLite&) = delete;

    void Exec(const std::string& Sql) {
        if (sqlite3_exec(FDb, Sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(FDb));
    }
    sqlite3* Handle() const { return FDb; }

private:
    sqlite3* FDb = nullptr;
};

constexpr const char* SQLiteTable = "(id INTEGER NOT NULL, name TEXT, amount REAL, stamp TEXT)";

// "2026-01-dd hh:nn:ss": ID seconds after 2026-01-01 00:00:00 (the counts here stay
// within January).
std::string StampText(int64_t Id) {
    const int64_t rest = Id % 86400;
    char text[32];
    std::snprintf(text, sizeof text, "2026-01-%02d %02d:%02d:%02d", static_cast<int>(1 + Id / 86400),
                  static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
    return text;
}

const std::string& SQLiteSource(int64_t Records) {
    static std::map<int64_t, std::string> made;
    auto found = made.find(Records);
    if (found != made.end()) return found->second;
    const std::string path = Folder() / ("source_" + std::to_string(Records) + ".sqlite");
    TSQLite db(path);
    db.Exec("PRAGMA journal_mode=DELETE");
    db.Exec("PRAGMA synchronous=NORMAL");
    db.Exec(std::string("CREATE TABLE t") + SQLiteTable);
    db.Exec("CREATE UNIQUE INDEX t_id ON t(id)");
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(db.Handle(), "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &insert, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db.Handle()));
    db.Exec("BEGIN");
    for (int64_t id = 1; id <= Records; ++id) {
        const std::string name = "name" + std::to_string(id);
        const std::string stamp = StampText(id);
        sqlite3_bind_int64(insert, 1, id);
        sqlite3_bind_text(insert, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 3, static_cast<double>(id) * 0.25);
        sqlite3_bind_text(insert, 4, stamp.c_str(), static_cast<int>(stamp.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db.Handle()));
        sqlite3_reset(insert);
    }
    db.Exec("COMMIT");
    sqlite3_finalize(insert);
    return made.emplace(Records, path).first->second;
}

void BM_SQLite_AttachInsertSelect(benchmark::State& State) {
    const int64_t records = State.range(0);
    const std::string& source = SQLiteSource(records);
    const std::string dest = Folder() / "dest.sqlite";
    TPeakMemory memory;
    for (auto _ : State) {
        State.PauseTiming();
        std::filesystem::remove(dest);
        auto db = std::make_unique<TSQLite>(source);
        db->Exec("PRAGMA journal_mode=DELETE");
        db->Exec("PRAGMA synchronous=NORMAL");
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
