#pragma once
// The data-change rows both engines' query benchmarks run beside SQLite 3, statement for
// statement: the cases, the SQLite side, the figures taken around each timed statement,
// the checks of each statement's work and the summary of the bounds. The engine's side
// (its query component, its memory manager) stays in each benchmark. Only benchmarks that
// CMake links with SQLite see QRD_BENCH_SQLITE; without it the header declares nothing.
//
// The tables (each engine's QueryDataSet.h): big of N rows, big2 and big3 of big's
// definition and empty, big100k of big's first 100,000 rows and big3_100k of the same
// definition, empty. The SQLite side has big, big2 and big3.

#ifdef QRD_BENCH_SQLITE

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/common/QueryTestRows.h"

namespace bench::query_dml {

enum class Kind { InsertRows, InsertSelect, Update };

struct Case {
    const char* Name;
    Kind What;
    const char* Ours;
    const char* Peer;     // nullptr: no SQLite row
    const char* Target;   // the table an insert fills (emptied first) or the update changes
    const char* Source;   // the table whose rows an insert copies
    bool OwnTransaction;  // ours between StartTransaction and Commit, SQLite between BEGIN and COMMIT
    bool Default;         // a <case>/ours row with the engine's default temporary budget
    bool Temp16;          // a <case>/ours_temp16 row: the temporary tables' budget at 16 MiB
};

inline const std::vector<Case>& Cases() {
    static const std::vector<Case> cases{
        {"DML_Q7_insert_in_transaction", Kind::InsertRows, "INSERT INTO big2 VALUES (:id, :k, :g, :v, :s)",
         "INSERT INTO big2 VALUES (?1, ?2, ?3, ?4, ?5)", "big2", "big", true, true, false},
        {"DML_Q8_update_10pct_in_transaction", Kind::Update, "UPDATE big SET v = v + 1 WHERE k >= 90000",
         "UPDATE big SET v = v + 1 WHERE k >= 90000", "big", nullptr, true, true, false},
        {"DML_Q8_update_1pct_in_transaction", Kind::Update, "UPDATE big SET v = v + 1 WHERE k >= 99000",
         "UPDATE big SET v = v + 1 WHERE k >= 99000", "big", nullptr, true, true, false},
        {"DML_Q7a_insert_select", Kind::InsertSelect, "INSERT INTO big3 SELECT * FROM big",
         "INSERT INTO big3 SELECT * FROM big", "big3", "big", false, true, true},
        {"DML_Q7a_insert_select_100k", Kind::InsertSelect, "INSERT INTO big3_100k SELECT * FROM big100k", nullptr,
         "big3_100k", "big100k", false, false, true},
        {"DML_Q8a_update_autocommit", Kind::Update, "UPDATE big SET v = v + 1 WHERE k >= 90000",
         "UPDATE big SET v = v + 1 WHERE k >= 90000", "big", nullptr, false, true, true},
        {"DML_Q8a_update_autocommit_100k", Kind::Update, "UPDATE big100k SET v = v + 1 WHERE k >= 90000", nullptr,
         "big100k", nullptr, false, false, true},
    };
    return cases;
}

constexpr int64_t SmallBigRows = 100000;
constexpr int32_t Temp16Pages = 16 * 1024 * 1024 / 4096;

// A statement's work: for an insert, the target's row count and sum of k, which must
// equal the source's; for an update, the rows changed and how far the sum of v moved
// (by 1 a row; v is a multiple of 1/1024, so the sums are exact).
struct Answer {
    int64_t Rows = 0;
    double Sum = 0;
    bool operator==(const Answer&) const = default;
};

inline std::string InsertCheckSQL(const char* Table) { return std::string("SELECT COUNT(*), SUM(k) FROM ") + Table; }
inline std::string SumOfVSQL(const char* Table) { return std::string("SELECT COUNT(*), SUM(v) FROM ") + Table; }

// Stops the program when a side's work is not what the case asks, or not the same as
// Expected's.
inline void CheckChange(const Case& C, const Answer& Change, const Answer* Expected, const char* Side) {
    bool good = Change.Rows > 0;
    if (C.What == Kind::Update) good = good && Change.Sum == static_cast<double>(Change.Rows);
    if (Expected != nullptr) good = good && *Expected == Change;
    if (good) return;
    std::fprintf(stderr, "%s (%s): %lld rows, sum %.6f", C.Name, Side, static_cast<long long>(Change.Rows),
                 Change.Sum);
    if (Expected != nullptr)
        std::fprintf(stderr, "; expected %lld rows, sum %.6f", static_cast<long long>(Expected->Rows), Expected->Sum);
    std::fputs("\n", stderr);
    std::abort();
}

// ---- Figures ---------------------------------------------------------------------------

inline double ThreadCPUSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

inline double VmHWMMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

// What one timed statement cost: CPU seconds, the engine's peak above its total before
// the statement, and the process's peak resident memory.
struct Cost {
    double CPU = 0;
    double EnginePeakMiB = 0;
    double VmHWMMiB = 0;
};

// The last cost of each row, for the summary.
inline std::map<std::string, Cost>& Costs() {
    static std::map<std::string, Cost> costs;
    return costs;
}

// SQLite's work per case, for our rows to compare with.
inline std::map<std::string, Answer>& PeerAnswers() {
    static std::map<std::string, Answer> answers;
    return answers;
}

// Takes a statement's cost. TMemory gives the engine's memory manager's figures: static
// Total(), Peak() and ResetPeak().
template <typename TMemory>
class Probe {
public:
    void Start() {
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        FBefore = TMemory::Total();
        TMemory::ResetPeak();
        FStart = ThreadCPUSeconds();
    }
    Cost Stop() const {
        Cost cost;
        cost.CPU = ThreadCPUSeconds() - FStart;
        cost.EnginePeakMiB = static_cast<double>(TMemory::Peak() - FBefore) / 1048576.0;
        cost.VmHWMMiB = VmHWMMiB();
        return cost;
    }

private:
    int64_t FBefore = 0;
    double FStart = 0;
};

inline void ReportCost(benchmark::State& State, const std::string& Row, const Cost& Last, bool Engine,
                       int64_t Rows) {
    Costs()[Row] = Last;
    if (Engine) State.counters["engine_peak_MiB"] = Last.EnginePeakMiB;
    State.counters["vmhwm_MiB"] = Last.VmHWMMiB;
    State.counters["rows"] = static_cast<double>(Rows);
}

// ---- The SQLite side -------------------------------------------------------------------

inline void Exec(sqlite3* Peer, const std::string& SQL) {
    if (sqlite3_exec(Peer, SQL.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) return;
    std::fprintf(stderr, "SQLite: %s in %s\n", sqlite3_errmsg(Peer), SQL.c_str());
    std::abort();
}

inline sqlite3_stmt* Prepare(sqlite3* Peer, const std::string& SQL) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(Peer, SQL.c_str(), -1, &statement, nullptr) == SQLITE_OK) return statement;
    std::fprintf(stderr, "SQLite: %s in %s\n", sqlite3_errmsg(Peer), SQL.c_str());
    std::abort();
}

inline void StepAndReset(sqlite3* Peer, sqlite3_stmt* Statement) {
    if (sqlite3_step(Statement) != SQLITE_DONE) {
        std::fprintf(stderr, "SQLite: %s\n", sqlite3_errmsg(Peer));
        std::abort();
    }
    sqlite3_reset(Statement);
}

// The two columns of a one-row aggregate SELECT.
inline Answer Aggregate(sqlite3* Peer, const std::string& SQL) {
    sqlite3_stmt* statement = Prepare(Peer, SQL);
    if (sqlite3_step(statement) != SQLITE_ROW) std::abort();
    const Answer answer{sqlite3_column_int64(statement, 0), sqlite3_column_double(statement, 1)};
    sqlite3_finalize(statement);
    return answer;
}

// big2 and big3, of big's definition (Columns: its column list) and empty.
inline void CreateTargets(sqlite3* Peer, const std::string& Columns) {
    for (const std::string table : {"big2", "big3"}) {
        Exec(Peer, "CREATE TABLE " + table + " (" + Columns + ")");
        Exec(Peer, "CREATE INDEX " + table + "_k ON " + table + " (k)");
    }
}

// Inserts big's rows 1 .. Rows through the prepared INSERT Statement in one transaction.
inline void InsertRows(sqlite3* Peer, sqlite3_stmt* Statement, int64_t Rows) {
    Exec(Peer, "BEGIN");
    for (int64_t id = 1; id <= Rows; ++id) {
        const query_rows::BigRow row(id);
        sqlite3_bind_int(Statement, 1, row.Id);
        sqlite3_bind_int(Statement, 2, row.K);
        sqlite3_bind_int(Statement, 3, row.G);
        sqlite3_bind_double(Statement, 4, row.V);
        if (row.SNull)
            sqlite3_bind_null(Statement, 5);
        else
            sqlite3_bind_text(Statement, 5, row.S.c_str(), static_cast<int>(row.S.size()), SQLITE_TRANSIENT);
        StepAndReset(Peer, Statement);
    }
    Exec(Peer, "COMMIT");
}

// The SQLite row of case C, one timed statement per iteration (Rows: big's row count).
template <typename TMemory>
void RunPeerCase(benchmark::State& State, sqlite3* Peer, const Case& C, int64_t Rows) {
    Cost last;
    Answer change;
    for (auto _ : State) {
        State.PauseTiming();
        Answer before;
        if (C.What == Kind::Update)
            before = Aggregate(Peer, SumOfVSQL(C.Target));
        else
            Exec(Peer, std::string("DELETE FROM ") + C.Target);
        sqlite3_stmt* statement = Prepare(Peer, C.Peer);
        Probe<TMemory> probe;
        probe.Start();
        State.ResumeTiming();
        if (C.What == Kind::InsertRows) {
            InsertRows(Peer, statement, Rows);
        } else {
            if (C.OwnTransaction) Exec(Peer, "BEGIN");
            StepAndReset(Peer, statement);
            if (C.OwnTransaction) Exec(Peer, "COMMIT");
        }
        State.PauseTiming();
        last = probe.Stop();
        if (C.What == Kind::Update)
            change = Answer{sqlite3_changes(Peer), Aggregate(Peer, SumOfVSQL(C.Target)).Sum - before.Sum};
        else
            change = Aggregate(Peer, InsertCheckSQL(C.Target));
        sqlite3_finalize(statement);
        State.ResumeTiming();
    }
    const Answer source = C.Source != nullptr ? Aggregate(Peer, InsertCheckSQL(C.Source)) : Answer{};
    CheckChange(C, change, C.Source != nullptr ? &source : nullptr, "SQLite");
    PeerAnswers()[C.Name] = change;
    ReportCost(State, std::string(C.Name) + "/sqlite", last, false, change.Rows);
}

// Registers the rows of every case: <case>/sqlite through Peer, <case>/ours and
// <case>/ours_temp16 through Ours (called with the case and whether the budget is 16 MiB).
template <typename TPeer, typename TOurs>
void Register(TPeer Peer, TOurs Ours) {
    for (const Case& c : Cases()) {
        const std::string name = c.Name;
        if (c.Peer != nullptr)
            benchmark::RegisterBenchmark((name + "/sqlite").c_str(), Peer, &c)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
        if (c.Default)
            benchmark::RegisterBenchmark((name + "/ours").c_str(), Ours, &c, false)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
        if (c.Temp16)
            benchmark::RegisterBenchmark((name + "/ours_temp16").c_str(), Ours, &c, true)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
    }
}

// Checks the figures of our side against the bounds: an UPDATE's cost linear in the rows
// it changes (10 % of the rows within 15 times 1 %), and the engine's peak growing by at
// most 32 MiB from 100,000 to Rows rows at a 16 MiB temporary budget.
inline void PrintSummary(int64_t Rows) {
    const auto& costs = Costs();
    auto find = [&](const std::string& Row) {
        const auto found = costs.find(Row);
        return found != costs.end() ? &found->second : nullptr;
    };
    const Cost* tenth = find("DML_Q8_update_10pct_in_transaction/ours");
    const Cost* hundredth = find("DML_Q8_update_1pct_in_transaction/ours");
    if (tenth != nullptr && hundredth != nullptr && hundredth->CPU > 0) {
        const double ratio = tenth->CPU / hundredth->CPU;
        std::printf(
            "linear cost: DML_Q8 over 10 %% / over 1 %% of the rows, CPU %.3f s / %.3f s = %.2f (bound 15: %s)\n",
            tenth->CPU, hundredth->CPU, ratio, ratio < 15 ? "met" : "missed");
    }
    for (const char* name : {"DML_Q7a_insert_select", "DML_Q8a_update_autocommit"}) {
        const Cost* large = find(std::string(name) + "/ours_temp16");
        const Cost* small = find(std::string(name) + "_100k/ours_temp16");
        if (large == nullptr || small == nullptr) continue;
        const double growth = large->EnginePeakMiB - small->EnginePeakMiB;
        std::printf(
            "bounded memory: %s at a 16 MiB temporary budget, engine peak %.1f MiB (%lld rows) / %.1f MiB "
            "(%lld rows), growth %.1f MiB (bound 32: %s); peak resident %.0f / %.0f MiB\n",
            name, large->EnginePeakMiB, static_cast<long long>(Rows), small->EnginePeakMiB,
            static_cast<long long>(std::min(Rows, SmallBigRows)), growth,
            growth <= 32 ? "met" : "missed", large->VmHWMMiB, small->VmHWMMiB);
    }
}

}  // namespace bench::query_dml

#endif  // QRD_BENCH_SQLITE
