// SELECT statements of the current engine's query processor beside SQLite 3, on the same
// rows in the same run (tests/qrd/query/QueryDataSet.h over tests/common/QueryTestRows.h):
// big (1,000,000 rows unless QRD_BENCH_QUERY_ROWS says otherwise), small (100,000 rows)
// and dst (as many distinct Int32 values as big has rows), built once outside the timing.
//
// Ours: a current-format disk database with the default page size; each statement runs
// through a TQRDQuery prepared once, opened and read to its last row per iteration.
// SQLite: a file database in the same folder, synchronous = OFF, its page cache the
// size of our shared page budget (64 MiB), each statement prepared once and stepped to
// its end. The answers' checksums (row count and the sum of one column) must agree, or
// the program aborts.
//
// Rows: <case>/sqlite, <case>/ours and, for the grouping, ordering and DISTINCT cases,
// <case>/ours_temp64 (the temporary tables' in-memory budget at 64 MiB, past which they
// spill to disk); for the grouping and the join <case>/ours_nohash (the hash grouping
// and the hash join switched off: the child read in group order, the join looking rows
// up per row); for the join <case>/ours_overbudget (the hash join's budget at 1 MiB,
// so that it gives up on the hash as past its 64 MiB budget at four times the rows and
// looks rows up per row). The column "ratio" is the row's CPU time over the SQLite row's.
// Counters: engine_peak_MiB (the engine memory manager's peak above its total before the
// case), vmhwm_MiB (the process's peak resident memory, reset through
// /proc/self/clear_refs before the case). Q7 is the check that DISTINCT loses no row:
// every one of the distinct Int32 values comes out. Q9 calls the stored function twice
// (RESULT := a * 2) once per row of big; SQLite's twice is a C function, and Q9_floor is
// the same sum without the call.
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
// The DML rows of our side count lockfile_takes_per_row: the table lock files' file-lock
// takes during the statement over the rows it changed.
// Checks: after DML_Q7 and DML_Q7a the target holds the same row count and sum of k on
// both sides (and as many rows as big); DML_Q8 and DML_Q8a change as many rows and move
// the sum of v by as much on both sides; otherwise the program aborts. DML_Q7a and
// DML_Q8a also run with the temporary tables' budget at 16 MiB (ours_temp16) over big and
// over big100k (big's first 100,000 rows); the summary printed at the end gives the
// engine's peak growth between the two (bound: 32 MiB) and the CPU time of DML_Q8 over
// that of DML_Q8_1pct (bound: 15). Commits do not flush (SQLite runs synchronous = OFF).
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
#include "qrd/components/QRDDatabase.h"
#include "qrd/components/QRDQuery.h"
#include "qrd/components/QRDTable.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/query/QRDAOGroupBy.h"
#include "qrd/query/QRDAOJoin.h"
#include "qrd/query/QRDQueryStartup.h"
#include "qrd/storage/tables/QRDTableLockFile.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qrd/query/QueryDataSet.h"

namespace {

constexpr int kPointLookups = 10000;
constexpr int32_t kTemp64Pages = 64 * 1024 * 1024 / 4096;

int64_t RowCount() {
    const char* text = std::getenv("QRD_BENCH_QUERY_ROWS");
    const int64_t count = text != nullptr ? std::atoll(text) : 0;
    return count > 0 ? count : 1000000;
}

struct Case {
    const char* Name;
    const char* Ours;
    const char* Peer;
    int SumColumn;  // the column summed into the checksum; -1: rows only
    bool Point;     // run once per lookup key with the key as parameter p
    bool Temp64;    // also run with the temporary tables' budget at 64 MiB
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
        {"Q7_distinct_int32", "SELECT DISTINCT v FROM dst", "SELECT DISTINCT v FROM dst", -1, false, false},
        {"Q9_stored_function", "SELECT SUM(twice(k)) FROM big", "SELECT SUM(twice(k)) FROM big", 0, false, false},
        {"Q9_floor", "SELECT SUM(k * 2) FROM big", "SELECT SUM(k * 2) FROM big", 0, false, false},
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

// Q9's function on SQLite's side, native code: twice(a) = a * 2.
void Twice(sqlite3_context* Context, int, sqlite3_value** Values) {
    if (sqlite3_value_type(Values[0]) == SQLITE_NULL)
        sqlite3_result_null(Context);
    else
        sqlite3_result_int64(Context, sqlite3_value_int64(Values[0]) * 2);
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
    std::unique_ptr<qrd::TQRDDatabase> Database;

private:
    World() {
        qrd::StartUpQuery();
        const int64_t rows = RowCount();
        auto start = std::chrono::steady_clock::now();
        Database = std::make_unique<qrd::TQRDDatabase>(nullptr);
        Database->SetDatabaseName("QBENCH");
        Database->SetDatabaseFileNameAnsi(Folder / "bench.qrd");
        Database->CreateDatabase();
        Database->Open();
        qrd::query_data::WriteQRDBenchTables(*Database, rows);
        for (const char16_t* name : {u"big2", u"big3", u"big3_100k"})
            qrd::query_data::WriteQRDBigTable(*Database, name, 0);
        qrd::query_data::WriteQRDBigTable(*Database, u"big100k", std::min(rows, bench::query_dml::SmallBigRows));
        {
            qrd::TQRDQuery create(nullptr);
            create.SetDatabaseName("QBENCH");
            create.SQL()->SetText(u"CREATE FUNCTION twice(a: INTEGER): INTEGER; BEGIN RESULT := a * 2; END;");
            create.ExecSQL();
        }
        std::fprintf(stderr, "current-format tables of %lld rows made in %.1f s\n", static_cast<long long>(rows),
                     Seconds(start));
        start = std::chrono::steady_clock::now();
        if (sqlite3_open((Folder / "bench.sqlite").c_str(), &Peer) != SQLITE_OK) std::abort();
        sqlite3_exec(Peer, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
        sqlite3_exec(Peer, "PRAGMA cache_size = -65536", nullptr, nullptr, nullptr);
        qrd::query_data::PrepareSQLite(Peer);
        if (sqlite3_create_function(Peer, "twice", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, Twice, nullptr,
                                    nullptr) != SQLITE_OK)
            std::abort();
        qrd::query_data::WriteSQLiteBenchTables(Peer, rows);
        bench::query_dml::CreateTargets(
            Peer, "id INTEGER PRIMARY KEY, k INTEGER, g INTEGER, v REAL, s VARCHAR(20) COLLATE QRD");
        std::fprintf(stderr, "SQLite tables made in %.1f s\n", Seconds(start));
    }
    ~World() {
        sqlite3_close(Peer);
        try {
            Database->Close();
        } catch (...) {
        }
        Database.reset();
        qrd::ShutDownQuery();
    }

    qrd::TQRDMemoryManagerHolder Memory;
    platform_test::TempFolder Folder;
};

// ---- The two sides ---------------------------------------------------------------------

Answer RunOurs(qrd::TQRDQuery& Query, int SumColumn) {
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
        FBefore = qrd::MemoryManager().TotalMemAllocated();
        qrd::MemoryManager().ResetPeak();
    }
    void Report(benchmark::State& State, bool Engine) const {
        if (Engine)
            State.counters["engine_peak_MiB"] =
                static_cast<double>(qrd::MemoryManager().MaxMemAllocated() - FBefore) / 1048576.0;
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

void BM_Ours(benchmark::State& State, const Case* C, bool Temp64) {
    World::Get();
    const int32_t budget = Temp64 ? qrd::SetTemporaryMaxMemoryPageCount(kTemp64Pages) : 0;
    auto query = std::make_unique<qrd::TQRDQuery>(nullptr);
    query->SetDatabaseName("QBENCH");
    query->SQL()->SetText(platform::Utf8ToWide(C->Ours));
    query->Prepare();
    const Memory memory;
    Answer answer;
    for (auto _ : State) {
        answer = {};
        if (C->Point) {
            for (const int32_t key : PointKeys()) {
                query->ParamByName(u"p")->SetAsInteger(key);
                answer = Add(answer, RunOurs(*query, C->SumColumn));
            }
        } else {
            answer = RunOurs(*query, C->SumColumn);
        }
    }
    memory.Report(State, true);
    query->UnPrepare();
    if (Temp64) qrd::SetTemporaryMaxMemoryPageCount(budget);
    State.counters["rows"] = static_cast<double>(answer.Rows);
    CheckAgainstPeer(*C, answer);
    if (C->SumColumn < 0 && answer.Rows != RowCount()) {
        std::fprintf(stderr, "%s: %lld of %lld distinct rows\n", C->Name, static_cast<long long>(answer.Rows),
                     static_cast<long long>(RowCount()));
        std::abort();
    }
}

// The same with the hash grouping and the hash join switched off: the groups read from
// the child in group order, the join looking the other side up per row.
void BM_OursNoHash(benchmark::State& State, const Case* C) {
    const bool grouping = qrd::TQRDAOGroupBy::SetHashGroupingEnabled(false);
    const bool join = qrd::TQRDAOJoin::SetHashJoinEnabled(false);
    BM_Ours(State, C, false);
    qrd::TQRDAOGroupBy::SetHashGroupingEnabled(grouping);
    qrd::TQRDAOJoin::SetHashJoinEnabled(join);
}

// The join with the hash join's budget at 1 MiB: the build side does not fit, and the
// join looks the other side up per row, as it does past 64 MiB at larger sizes.
void BM_OursOverBudget(benchmark::State& State, const Case* C) {
    const int64_t budget = qrd::TQRDAOJoin::SetHashJoinBudget(int64_t{1} << 20);
    BM_Ours(State, C, false);
    qrd::TQRDAOJoin::SetHashJoinBudget(budget);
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
    static int64_t Total() { return qrd::MemoryManager().TotalMemAllocated(); }
    static int64_t Peak() { return qrd::MemoryManager().MaxMemAllocated(); }
    static void ResetPeak() { qrd::MemoryManager().ResetPeak(); }
};

// The two columns of a one-row aggregate SELECT through our engine.
dml::Answer OursAggregate(const std::string& SQL) {
    qrd::TQRDQuery query(nullptr);
    query.SetDatabaseName("QBENCH");
    query.SQL()->SetText(platform::Utf8ToWide(SQL));
    query.Open();
    const dml::Answer answer{query.Fields()[0]->AsLargeInt(),
                             query.Fields()[1]->IsNull() ? 0 : query.Fields()[1]->AsFloat()};
    query.Close();
    return answer;
}

void EmptyOurs(const char* Table) {
    qrd::TQRDTable table(nullptr);
    table.SetDatabaseName("QBENCH");
    table.SetTableName(platform::Utf8ToWide(Table));
    table.EmptyTable();
}

// Runs the prepared INSERT Query once per row of big, in one transaction.
void InsertRowsOurs(qrd::TQRDQuery& Query, qrd::TQRDDatabase& Database) {
    platform::TParam* params[5] = {Query.ParamByName(u"id"), Query.ParamByName(u"k"), Query.ParamByName(u"g"),
                                   Query.ParamByName(u"v"), Query.ParamByName(u"s")};
    Database.StartTransaction();
    for (int64_t id = 1; id <= RowCount(); ++id) {
        const query_rows::BigRow row(id);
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
    const int32_t budget = Temp16 ? qrd::SetTemporaryMaxMemoryPageCount(dml::Temp16Pages) : 0;
    dml::Cost last;
    dml::Answer change;
    int64_t lockTakes = 0;
    for (auto _ : State) {
        State.PauseTiming();
        dml::Answer before;
        if (C->What == dml::Kind::Update)
            before = OursAggregate(dml::SumOfVSQL(C->Target));
        else
            EmptyOurs(C->Target);
        auto query = std::make_unique<qrd::TQRDQuery>(nullptr);
        query->SetDatabaseName("QBENCH");
        query->SQL()->SetText(platform::Utf8ToWide(C->Ours));
        query->Prepare();
        dml::Probe<EngineMemory> probe;
        probe.Start();
        lockTakes = qrd::TQRDTableLockFile::FileLockTakes();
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
        lockTakes = qrd::TQRDTableLockFile::FileLockTakes() - lockTakes;
        if (C->What == dml::Kind::Update)
            change = dml::Answer{query->RowsAffected(), OursAggregate(dml::SumOfVSQL(C->Target)).Sum - before.Sum};
        else
            change = OursAggregate(dml::InsertCheckSQL(C->Target));
        query->UnPrepare();
        query.reset();
        State.ResumeTiming();
    }
    if (Temp16) qrd::SetTemporaryMaxMemoryPageCount(budget);
    const dml::Answer source = C->Source != nullptr ? OursAggregate(dml::InsertCheckSQL(C->Source)) : dml::Answer{};
    dml::CheckChange(*C, change, C->Source != nullptr ? &source : nullptr, "ours");
    const auto peer = dml::PeerAnswers().find(C->Name);
    if (peer != dml::PeerAnswers().end()) dml::CheckChange(*C, change, &peer->second, "ours against SQLite");
    dml::ReportCost(State, std::string(C->Name) + (Temp16 ? "/ours_temp16" : "/ours"), last, true, change.Rows);
    if (change.Rows > 0)
        State.counters["lockfile_takes_per_row"] = static_cast<double>(lockTakes) / static_cast<double>(change.Rows);
}

void BM_DMLPeer(benchmark::State& State, const dml::Case* C) {
    dml::RunPeerCase<EngineMemory>(State, World::Get().Peer, *C, RowCount());
}

void Register() {
    for (const Case& c : Cases()) {
        const std::string name = c.Name;
        benchmark::RegisterBenchmark((name + "/sqlite").c_str(), BM_Peer, &c)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + "/ours").c_str(), BM_Ours, &c, false)->Unit(benchmark::kMillisecond);
        if (name.rfind("Q3_", 0) == 0 || name.rfind("Q4_", 0) == 0)
            benchmark::RegisterBenchmark((name + "/ours_nohash").c_str(), BM_OursNoHash, &c)
                ->Unit(benchmark::kMillisecond);
        if (name.rfind("Q4_", 0) == 0)
            benchmark::RegisterBenchmark((name + "/ours_overbudget").c_str(), BM_OursOverBudget, &c)
                ->Unit(benchmark::kMillisecond);
        if (c.Temp64)
            benchmark::RegisterBenchmark((name + "/ours_temp64").c_str(), BM_Ours, &c, true)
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
    std::puts("qrd_bench_query needs SQLite 3 (libsqlite3-dev) as its reference; built without it.");
    return 0;
}

#endif  // QRD_BENCH_SQLITE
