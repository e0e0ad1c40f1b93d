// SELECT statements of the older engine's query processor beside SQLite 3, on the same
// rows in the same run (tests/qr4/query/QueryDataSet.h): big (1,000,000 rows unless
// QR4_BENCH_QUERY_ROWS says otherwise), small (100,000 rows) and dbl (as many distinct
// doubles as big has rows), built once outside the timing.
//
// Ours: a format-4 disk database with the default page size; each statement runs
// through a TQR4Query prepared once, opened and read to its last row per iteration.
// SQLite: a file database in the same folder, synchronous = OFF, its page cache the
// size of our shared page budget (64 MiB), each statement prepared once and stepped to
// its end. The answers' checksums (row count and the sum of one column) must agree, or
// the program aborts.
//
// Rows: <case>/sqlite, <case>/ours and, for the grouping, ordering and DISTINCT cases,
// <case>/ours_free64 (the memory manager's free-memory figure at 64 MiB). The column
// "ratio" is the row's CPU time over the SQLite row's. Counters: engine_peak_MiB (the
// engine memory manager's peak above its total before the case), vmhwm_MiB (the
// process's peak resident memory, reset through /proc/self/clear_refs before the case).
// Q7 is the check that DISTINCT loses no row: every distinct double comes out.
//
// Data changes (rows DML_*, one timed iteration each; the targets and tables are emptied,
// and the statements prepared, outside the timing):
//   DML_Q7   1,000,000 rows inserted into big2 (big's definition) by an INSERT prepared once
//            and run per row inside one transaction (SQLite: BEGIN, the prepared INSERT
//            stepped per row, COMMIT);
//   DML_Q8   UPDATE big SET v = v + 1 WHERE k >= 90000 (10 % of the rows, through the
//            index on k) inside one transaction, and DML_Q8_1pct the same over k >= 99000;
//   DML_Q7a  INSERT INTO big3 SELECT * FROM big, the statement's own transaction (SQLite:
//            autocommit);
//   DML_Q8a  DML_Q8 in the statement's own transaction (SQLite: autocommit).
// Checks: after DML_Q7 and DML_Q7a the target holds the same row count and sum of k on
// both sides (and as many rows as big); DML_Q8 and DML_Q8a change as many rows and move
// the sum of v by as much on both sides; otherwise the program aborts. DML_Q7a and
// DML_Q8a also run with the free-memory figure at 160 MiB and the temporary page budget
// at 16 MiB (ours_temp16) over big and over big100k (big's first 100,000 rows); the
// summary printed at the end gives the engine's peak growth between the two (bound:
// 32 MiB) and the CPU time of DML_Q8 over that of DML_Q8_1pct (bound: 15). Commits do
// not flush (SQLite runs synchronous = OFF).
// Run the Release build, pinned to one core.

#include <benchmark/benchmark.h>

#include <cstdio>

#ifdef QRD_BENCH_SQLITE

#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/common/QueryDMLBench.h"
#include "bench/common/RatioReporter.h"
#include "qr4/components/QR4Query.h"
#include "qr4/components/QR4Table.h"
#include "qr4/foundation/QR4Const.h"
#include "qr4/foundation/QR4Memory.h"
#include "qr4/query/QR4QueryStartup.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qr4/query/QueryDataSet.h"

namespace {

using namespace qr4::query_test;

constexpr int kPointLookups = 10000;
constexpr int64_t kFree64 = 64LL * 1024 * 1024;
constexpr int64_t kFree160 = 160LL * 1024 * 1024;

int64_t RowCount() {
    const char* text = std::getenv("QR4_BENCH_QUERY_ROWS");
    const int64_t count = text != nullptr ? std::atoll(text) : 0;
    return count > 0 ? count : 1000000;
}

struct Case {
    const char* Name;
    const char* Ours;
    const char* Peer;
    int SumColumn;  // the column summed into the checksum; -1: rows only
    bool Point;     // run once per lookup key with the key as parameter p
    bool Free64;    // also run with the free-memory figure at 64 MiB
};

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases{
        {"Q1_point_select", "SELECT * FROM big WHERE id = :p", "SELECT * FROM big WHERE id = ?1", 0, true, false},
        {"Q2_scan_filter", "SELECT id, v FROM big WHERE v >= 0.1 AND v <= 0.2 AND s LIKE 'a%'",
         "SELECT id, v FROM big WHERE v >= 0.1 AND v <= 0.2 AND s LIKE 'a%'", 0, false, false},
        {"Q3_group_by", "SELECT g, COUNT(*), SUM(v), MIN(k), MAX(k) FROM big GROUP BY g",
         "SELECT g, COUNT(*), SUM(v), MIN(k), MAX(k) FROM big GROUP BY g", 3, false, true},
        {"Q4_join", "SELECT s.name, b.v FROM small s JOIN big b ON b.k = s.id",
         "SELECT s.name, b.v FROM small s JOIN big b ON b.k = s.id", 1, false, false},
        {"Q5_order_top", "SELECT TOP 100 id, v FROM big ORDER BY v DESC, id",
         "SELECT id, v FROM big ORDER BY v DESC, id LIMIT 100", 0, false, true},
        {"Q6_distinct", "SELECT DISTINCT k FROM big", "SELECT DISTINCT k FROM big", 0, false, true},
        {"Q7_distinct_doubles", "SELECT DISTINCT v FROM dbl", "SELECT DISTINCT v FROM dbl", -1, false, false},
    };
    return cases;
}

// The lookup keys of Q1: ids drawn with a fixed seed.
const std::vector<int32_t>& PointKeys() {
    static const std::vector<int32_t> keys = [] {
        std::mt19937_64 random(20261217);
        std::vector<int32_t> k(kPointLookups);
        for (int32_t& key : k) key = static_cast<int32_t>(1 + random() % static_cast<uint64_t>(RowCount()));
        return k;
    }();
    return keys;
}

struct Answer {
    int64_t Rows = 0;
    double Sum = 0;
    bool operator==(const Answer&) const = default;
};

double StatusMiB(const char* Name) {
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(Name) + ":";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(prefix, 0) == 0) return std::atof(line.c_str() + prefix.size()) / 1024.0;
    return 0;
}

void ResetResidentPeak() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

double Seconds(std::chrono::steady_clock::time_point Start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

// Both databases with the data set, made on first use and kept to the end.
class World {
public:
    static World& Get() {
        static World world;
        return world;
    }

    sqlite3* Peer = nullptr;
    std::map<std::string, Answer> PeerAnswers;
    std::unique_ptr<qr4::TQR4Database> Database;

private:
    World() {
        const int64_t rows = RowCount();
        auto start = std::chrono::steady_clock::now();
        Database = std::make_unique<qr4::TQR4Database>(nullptr);
        Database->SetDatabaseName("QBENCH");
        Database->SetDatabaseFileNameAnsi(Folder / "bench.qr4");
        Database->CreateDatabase();
        Database->Open();
        WriteQR4BenchTables(*Database, "QBENCH", rows);
        for (const char* name : {"big2", "big3", "big3_100k"}) WriteQR4BigTable(*Database, "QBENCH", name, 0);
        WriteQR4BigTable(*Database, "QBENCH", "big100k", std::min(rows, bench::query_dml::SmallBigRows));
        std::fprintf(stderr, "format-4 tables of %lld rows made in %.1f s\n", static_cast<long long>(rows),
                     Seconds(start));
        start = std::chrono::steady_clock::now();
        if (sqlite3_open((Folder / "bench.sqlite").c_str(), &Peer) != SQLITE_OK) std::abort();
        sqlite3_exec(Peer, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
        sqlite3_exec(Peer, "PRAGMA cache_size = -65536", nullptr, nullptr, nullptr);
        sqlite3_exec(Peer, "PRAGMA case_sensitive_like = ON", nullptr, nullptr, nullptr);
        WriteSQLiteBenchTables(Peer, rows);
        bench::query_dml::CreateTargets(Peer, "id INTEGER PRIMARY KEY, k INTEGER, g INTEGER, v REAL, s TEXT");
        std::fprintf(stderr, "SQLite tables made in %.1f s\n", Seconds(start));
    }
    ~World() {
        sqlite3_close(Peer);
        try {
            Database->Close();
        } catch (...) {
        }
        Database.reset();
    }

    qr4::TQR4QueryStartupGuard Startup;
    platform_test::TempFolder Folder;
};

// ---- The two sides ---------------------------------------------------------------------

Answer RunOurs(qr4::TQR4Query& Query, int SumColumn) {
    Answer answer;
    Query.Open();
    platform::TField* field = SumColumn >= 0 ? Query.Fields()[SumColumn] : nullptr;
    for (Query.First(); !Query.Eof(); Query.Next()) {
        ++answer.Rows;
        if (field != nullptr && !field->IsNull()) answer.Sum += field->AsFloat();
    }
    Query.Close();
    return answer;
}

Answer RunPeer(sqlite3_stmt* Statement, int SumColumn) {
    Answer answer;
    while (sqlite3_step(Statement) == SQLITE_ROW) {
        ++answer.Rows;
        if (SumColumn >= 0 && sqlite3_column_type(Statement, SumColumn) != SQLITE_NULL)
            answer.Sum += sqlite3_column_double(Statement, SumColumn);
    }
    sqlite3_reset(Statement);
    return answer;
}

Answer Add(Answer A, const Answer& B) {
    A.Rows += B.Rows;
    A.Sum += B.Sum;
    return A;
}

// The figures taken around a case.
class Memory {
public:
    Memory() {
        ResetResidentPeak();
        FBefore = qr4::MemoryManager->TotalMemAllocated();
        qr4::MemoryManager->ResetPeak();
    }
    void Report(benchmark::State& State, bool Engine) const {
        if (Engine)
            State.counters["engine_peak_MiB"] =
                static_cast<double>(qr4::MemoryManager->MaxMemAllocated() - FBefore) / 1048576.0;
        State.counters["vmhwm_MiB"] = StatusMiB("VmHWM");
    }

private:
    int64_t FBefore = 0;
};

void CheckAgainstPeer(const Case& C, const Answer& Ours) {
    const auto peer = World::Get().PeerAnswers.find(C.Name);
    if (peer == World::Get().PeerAnswers.end()) return;
    if (!(peer->second == Ours)) {
        std::fprintf(stderr, "%s: ours %lld rows, sum %.6f; SQLite %lld rows, sum %.6f\n", C.Name,
                     static_cast<long long>(Ours.Rows), Ours.Sum, static_cast<long long>(peer->second.Rows),
                     peer->second.Sum);
        std::abort();
    }
}

void BM_Ours(benchmark::State& State, const Case* C, bool Free64) {
    World::Get();
    auto query = std::make_unique<qr4::TQR4Query>(nullptr);
    query->SetDatabaseName("QBENCH");
    query->SetSQLText(C->Ours);
    query->Prepare();
    if (Free64) qr4::MemoryManager->SetFreeMemoryFigure(kFree64);
    const Memory memory;
    Answer answer;
    for (auto _ : State) {
        answer = {};
        if (C->Point) {
            for (const int32_t key : PointKeys()) {
                query->ParamByName("p")->SetAsInteger(key);
                answer = Add(answer, RunOurs(*query, C->SumColumn));
            }
        } else {
            answer = RunOurs(*query, C->SumColumn);
        }
    }
    memory.Report(State, true);
    if (Free64) qr4::MemoryManager->SetFreeMemoryFigure(-1);
    query->UnPrepare();
    State.counters["rows"] = static_cast<double>(answer.Rows);
    CheckAgainstPeer(*C, answer);
    if (C->SumColumn < 0 && answer.Rows != RowCount()) {
        std::fprintf(stderr, "%s: %lld of %lld distinct rows\n", C->Name, static_cast<long long>(answer.Rows),
                     static_cast<long long>(RowCount()));
        std::abort();
    }
}

void BM_Peer(benchmark::State& State, const Case* C) {
    World& world = World::Get();
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(world.Peer, C->Peer, -1, &statement, nullptr) != SQLITE_OK) std::abort();
    const Memory memory;
    Answer answer;
    for (auto _ : State) {
        answer = {};
        if (C->Point) {
            for (const int32_t key : PointKeys()) {
                sqlite3_bind_int(statement, 1, key);
                answer = Add(answer, RunPeer(statement, C->SumColumn));
            }
        } else {
            answer = RunPeer(statement, C->SumColumn);
        }
    }
    memory.Report(State, false);
    sqlite3_finalize(statement);
    State.counters["rows"] = static_cast<double>(answer.Rows);
    world.PeerAnswers[C->Name] = answer;
}

// ---- Data changes (bench/common/QueryDMLBench.h) -------------------------------------

namespace dml = bench::query_dml;

struct EngineMemory {
    static int64_t Total() { return qr4::MemoryManager->TotalMemAllocated(); }
    static int64_t Peak() { return qr4::MemoryManager->MaxMemAllocated(); }
    static void ResetPeak() { qr4::MemoryManager->ResetPeak(); }
};

// The two columns of a one-row aggregate SELECT through our engine.
dml::Answer OursAggregate(const std::string& SQL) {
    qr4::TQR4Query query(nullptr);
    query.SetDatabaseName("QBENCH");
    query.SetSQLText(SQL);
    query.Open();
    const dml::Answer answer{query.Fields()[0]->AsLargeInt(),
                             query.Fields()[1]->IsNull() ? 0 : query.Fields()[1]->AsFloat()};
    query.Close();
    return answer;
}

void EmptyOurs(const char* Table) {
    qr4::TQR4Table table(nullptr);
    table.SetDatabaseName("QBENCH");
    table.SetTableName(Table);
    table.EmptyTable();
}

// Runs the prepared INSERT Query once per row of big, in one transaction.
void InsertRowsOurs(qr4::TQR4Query& Query, qr4::TQR4Database& Database) {
    platform::TParam* params[5] = {Query.ParamByName("id"), Query.ParamByName("k"), Query.ParamByName("g"),
                                   Query.ParamByName("v"), Query.ParamByName("s")};
    const int64_t rows = RowCount();  // read once: it reads the environment
    Database.StartTransaction();
    for (int64_t id = 1; id <= rows; ++id) {
        const BigRow row(id);
        params[0]->SetAsInteger(row.Id);
        params[1]->SetAsInteger(row.K);
        params[2]->SetAsInteger(row.G);
        params[3]->SetAsFloat(row.V);
        if (row.SNull)
            params[4]->Clear();
        else
            params[4]->SetAsString(platform::Utf8ToWide(row.S));
        Query.ExecSQL();
    }
    Database.Commit(false);
}

void BM_DMLOurs(benchmark::State& State, const dml::Case* C, bool Temp16) {
    World& world = World::Get();
    // The free-memory figure at 160 MiB and the temporary page budget to match (a tenth).
    const int32_t budget = qr4::TemporaryPageBudget.load();
    if (Temp16) {
        qr4::MemoryManager->SetFreeMemoryFigure(kFree160);
        qr4::TemporaryPageBudget.store(dml::Temp16Pages);
    }
    dml::Cost last;
    dml::Answer change;
    for (auto _ : State) {
        State.PauseTiming();
        dml::Answer before;
        if (C->What == dml::Kind::Update)
            before = OursAggregate(dml::SumOfVSQL(C->Target));
        else
            EmptyOurs(C->Target);
        auto query = std::make_unique<qr4::TQR4Query>(nullptr);
        query->SetDatabaseName("QBENCH");
        query->SetSQLText(C->Ours);
        query->Prepare();
        dml::Probe<EngineMemory> probe;
        probe.Start();
        State.ResumeTiming();
        if (C->What == dml::Kind::InsertRows) {
            InsertRowsOurs(*query, *world.Database);
        } else if (C->OwnTransaction) {
            world.Database->StartTransaction();
            query->ExecSQL();
            world.Database->Commit(false);
        } else {
            query->ExecSQL();
        }
        State.PauseTiming();
        last = probe.Stop();
        if (C->What == dml::Kind::Update)
            change = dml::Answer{query->RowsAffected(), OursAggregate(dml::SumOfVSQL(C->Target)).Sum - before.Sum};
        else
            change = OursAggregate(dml::InsertCheckSQL(C->Target));
        query->UnPrepare();
        query.reset();
        State.ResumeTiming();
    }
    if (Temp16) {
        qr4::MemoryManager->SetFreeMemoryFigure(-1);
        qr4::TemporaryPageBudget.store(budget);
    }
    const dml::Answer source = C->Source != nullptr ? OursAggregate(dml::InsertCheckSQL(C->Source)) : dml::Answer{};
    dml::CheckChange(*C, change, C->Source != nullptr ? &source : nullptr, "ours");
    const auto peer = dml::PeerAnswers().find(C->Name);
    if (peer != dml::PeerAnswers().end()) dml::CheckChange(*C, change, &peer->second, "ours against SQLite");
    dml::ReportCost(State, std::string(C->Name) + (Temp16 ? "/ours_temp16" : "/ours"), last, true, change.Rows);
}

void BM_DMLPeer(benchmark::State& State, const dml::Case* C) {
    dml::RunPeerCase<EngineMemory>(State, World::Get().Peer, *C, RowCount());
}

void Register() {
    for (const Case& c : Cases()) {
        const std::string name = c.Name;
        benchmark::RegisterBenchmark((name + "/sqlite").c_str(), BM_Peer, &c)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + "/ours").c_str(), BM_Ours, &c, false)->Unit(benchmark::kMillisecond);
        if (c.Free64)
            benchmark::RegisterBenchmark((name + "/ours_free64").c_str(), BM_Ours, &c, true)
                ->Unit(benchmark::kMillisecond);
    }
    dml::Register(BM_DMLPeer, BM_DMLOurs);
}

}  // namespace

int main(int argc, char** argv) {
    Register();
    const int status = bench::RunWithRatios(argc, argv, "sqlite", "ratio");
    dml::PrintSummary(RowCount());
    return status;
}

#else

int main() {
    std::puts("qr4_bench_query needs SQLite 3 (libsqlite3-dev) as its reference; built without it.");
    return 0;
}

#endif  // QRD_BENCH_SQLITE
