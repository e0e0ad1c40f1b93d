// The current engine's search through the local cursor beside SQLite.
//
// One table on each side, built once per run and not timed: ID = 1 .. N, K = ID x 7,919
// mod 1,000,000 (a permutation for N = 1,000,000), NAME = "name" + ID, V = ID / 3.0,
// inserted in one transaction. Ours: a disk file of 4096-byte pages, ID with the primary
// index PK, K with the index IK (not unique), NAME a string of 20, V a double. SQLite:
// "t(id INTEGER PRIMARY KEY, k INTEGER NOT NULL, name TEXT, v REAL)" with the index ik on
// k, page_size 4096, journal_mode DELETE, synchronous NORMAL.
//
// Reading a record: our GetRecordBuffer(grmCurrent) and GetFieldValue without copy of
// K, NAME and V; SQLite's three sqlite3_column_* calls. Keys come from a fixed seed.
// Our rows run with the table opened shared (argument 0: every read takes the table's
// S lock) and exclusively (argument 1: no table locks). The floor is the primary
// index's own FindRecord for the same keys.
//
// The environment's QRD_BENCH_SEARCH_RECORDS sets N (a smaller table for a quick run).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef QRD_BENCH_SQLITE
#include <sqlite3.h>
#endif

#include "qrd/core/base/QRDIndex.h"
#include "qrd/core/local/QRDLocalCursor.h"
#include "qrd/expressions/QRDExpressionsStartup.h"
#include "qrd/foundation/QRDMemory.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qrd/core/local/LocalCursorFixture.h"

namespace {

// N: 1,000,000, or the environment's QRD_BENCH_SEARCH_RECORDS.
int32_t RecordCount() {
    static const int32_t count = [] {
        const char* text = std::getenv("QRD_BENCH_SEARCH_RECORDS");
        const int32_t n = text != nullptr ? std::atoi(text) : 0;
        return n > 0 ? n : 1000000;
    }();
    return count;
}
constexpr int32_t kFieldID = 0, kFieldK = 1, kFieldName = 2, kFieldV = 3;

int32_t KOf(int32_t ID) { return static_cast<int32_t>((static_cast<int64_t>(ID) * 7919) % 1000000); }

// Keys drawn from one seed: IDs 1 .. N.
const std::vector<int32_t>& Keys() {
    static const std::vector<int32_t> keys = [] {
        std::mt19937 random(2424);
        std::vector<int32_t> made(100000);
        for (int32_t& key : made) key = 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(RecordCount()));
        return made;
    }();
    return keys;
}

// Our table, made once: the engine, the session and the file stay for the whole run.
struct OurTable {
    OurTable() {
        qrd::StartUpExpressions();
        session = qrd::local_test::NewSession(folder / "search.qrd", true);
        qrd::core_test::TTableDefs defs;
        defs.Field(u"ID", qrd::aftInteger);
        defs.Field(u"K", qrd::aftInteger);
        defs.Field(u"NAME", qrd::aftString, 20);
        defs.Field(u"V", qrd::aftDouble);
        defs.Index(u"PK", {u"ID"}, true, true);
        defs.Index(u"IK", {u"K"});
        qrd::local_test::CreateTable(*session, u"T", defs);
        qrd::local_test::Cursor c(*session, u"T");
        c.Open();
        session->StartTransaction();
        for (int32_t id = 1; id <= RecordCount(); ++id) {
            c.NewRecord();
            c.SetInt(kFieldID, id);
            c.SetInt(kFieldK, KOf(id));
            c.SetText(kFieldName, "name" + std::to_string(id));
            const double v = id / 3.0;
            c->SetFieldData(kFieldV, &v, c.Current());
            c->InternalPost(true);
            if (c->ErrorCode() != 0) throw std::runtime_error("insert failed");
        }
        session->Commit(false);
    }

    qrd::local_test::LocalEngineScope engine;
    platform_test::TempFolder folder;
    std::unique_ptr<qrd::TQRDLocalSession> session;
};

// Made on first use, kept for the whole run and freed at exit.
std::unique_ptr<OurTable>& OurTableHolder() {
    static std::unique_ptr<OurTable> holder;
    return holder;
}
OurTable& Ours() {
    std::unique_ptr<OurTable>& holder = OurTableHolder();
    if (!holder) {
        holder = std::make_unique<OurTable>();
        std::atexit([] { OurTableHolder().reset(); });
    }
    return *holder;
}

// A cursor on T, shared or exclusive, in the order of IndexName, with a key buffer.
struct OurCursor {
    OurCursor(bool Exclusive, const std::u16string& IndexName) : c(*Ours().session, u"T") {
        c->SetExclusive(Exclusive);
        c.Open();
        c->SetIndexName(IndexName);
        key = c->AllocateKeyRecordBuffer();
        end = c->AllocateKeyRecordBuffer();
    }
    ~OurCursor() {
        c->FreeRecordBuffer(key);
        c->FreeRecordBuffer(end);
    }
    uint8_t* Key(uint8_t* Buffer, int32_t FieldNo, int32_t Value) {
        c->InternalInitKeyBuffer(Buffer);
        c->SetFieldData(FieldNo, &Value, Buffer);
        return Buffer;
    }
    // Reads the current record and its fields K, NAME and V.
    void Read(benchmark::State& State) {
        if (c->GetRecordBuffer(qrd::grmCurrent) != qrd::grrOK) State.SkipWithError("read failed");
        for (const int32_t field : {kFieldK, kFieldName, kFieldV}) {
            c->GetFieldValue(value, field, false, false);
            benchmark::DoNotOptimize(value);
        }
    }

    qrd::local_test::Cursor c;
    uint8_t* key = nullptr;
    uint8_t* end = nullptr;
    qrd::TQRDVariant value{qrd::bftUnknown};
};

// Our file's size and the engine memory manager's peak so far, as counters.
void SetOurCounters(benchmark::State& State) {
    State.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(Ours().folder / "search.qrd"));
    qrd::TQRDMemoryManagerHolder memory;
    State.counters["engine_peak_bytes"] = static_cast<double>(memory.Manager().MaxMemAllocated());
}

void Label(benchmark::State& State) {
    State.SetLabel(State.range(0) != 0 ? "exclusive" : "shared");
    SetOurCounters(State);
}

void BM_Ours_PointLookup(benchmark::State& State) {
    OurCursor cursor(State.range(0) != 0, u"PK");
    size_t i = 0;
    for (auto _ : State) {
        cursor.c->SetKeyBuffer(cursor.Key(cursor.key, kFieldID, Keys()[i++ % Keys().size()]));
        cursor.c->SetKeyFieldCount(1);
        if (!cursor.c->FindKey(qrd::scEqual)) State.SkipWithError("key not found");
        cursor.Read(State);
    }
    Label(State);
}
BENCHMARK(BM_Ours_PointLookup)->Arg(0)->Arg(1)->Iterations(100000);

void BM_Ours_LocateByID(benchmark::State& State) {
    OurCursor cursor(State.range(0) != 0, u"");
    size_t i = 0;
    for (auto _ : State) {
        const int32_t id = Keys()[i++ % Keys().size()];
        if (!cursor.c->Locate(u"ID", platform::Variant::FromInt32(id), false, false)) State.SkipWithError("not found");
        cursor.Read(State);
    }
    Label(State);
}
BENCHMARK(BM_Ours_LocateByID)->Arg(0)->Arg(1)->Iterations(100000);

void BM_Ours_LocateByKInPKOrder(benchmark::State& State) {
    OurCursor cursor(State.range(0) != 0, u"PK");
    size_t i = 0;
    for (auto _ : State) {
        const int32_t k = KOf(Keys()[i++ % Keys().size()]);
        if (!cursor.c->Locate(u"K", platform::Variant::FromInt32(k), false, false)) State.SkipWithError("not found");
        cursor.Read(State);
    }
    Label(State);
}
BENCHMARK(BM_Ours_LocateByKInPKOrder)->Arg(0)->Arg(1)->Iterations(10000);

// Range scans of Width keys on IK, every record read; rows per second.
void OursRange(benchmark::State& State, int32_t Width) {
    OurCursor cursor(State.range(0) != 0, u"IK");
    size_t i = 0;
    int64_t rows = 0;
    for (auto _ : State) {
        const int32_t from = KOf(Keys()[i++ % Keys().size()]) % (1000000 - Width);
        cursor.c->ApplyRange(cursor.Key(cursor.key, kFieldK, from), cursor.Key(cursor.end, kFieldK, from + Width - 1), 1,
                             1, false, false);
        cursor.c->InternalFirst();
        while (cursor.c->GetRecordBuffer(qrd::grmNext) == qrd::grrOK) {
            for (const int32_t field : {kFieldK, kFieldName, kFieldV}) {
                cursor.c->GetFieldValue(cursor.value, field, false, false);
                benchmark::DoNotOptimize(cursor.value);
            }
            ++rows;
        }
        cursor.c->ResetRange();
    }
    State.SetItemsProcessed(rows);
    Label(State);
}
void BM_Ours_Range100(benchmark::State& State) { OursRange(State, 100); }
void BM_Ours_Range10000(benchmark::State& State) { OursRange(State, 10000); }
BENCHMARK(BM_Ours_Range100)->Arg(0)->Arg(1)->Iterations(10000);
BENCHMARK(BM_Ours_Range10000)->Arg(0)->Arg(1)->Iterations(100);

void BM_Ours_FilteredScan1000(benchmark::State& State) {
    OurCursor cursor(State.range(0) != 0, u"");
    size_t i = 0;
    int64_t rows = 0;
    for (auto _ : State) {
        const int32_t x = KOf(Keys()[i++ % Keys().size()]) % (1000000 - 1000);
        const std::string text = "K >= " + std::to_string(x) + " AND K < " + std::to_string(x) + " + 1000";
        cursor.c->ActivateFilters(std::u16string(text.begin(), text.end()), false, false);
        cursor.c->InternalFirst();
        while (cursor.c->GetRecordBuffer(qrd::grmNext) == qrd::grrOK) ++rows;
        cursor.c->DeactivateFilters();
    }
    State.SetItemsProcessed(rows);
    Label(State);
}
BENCHMARK(BM_Ours_FilteredScan1000)->Arg(0)->Arg(1)->Iterations(100);

void BM_Ours_LocateUnindexed(benchmark::State& State) {
    OurCursor cursor(State.range(0) != 0, u"");
    size_t i = 0;
    for (auto _ : State) {
        const std::string name = "name" + std::to_string(Keys()[i++ % Keys().size()]);
        if (!cursor.c->Locate(u"NAME", platform::Variant::FromWideString(std::u16string(name.begin(), name.end())),
                              false, false))
            State.SkipWithError("not found");
        cursor.Read(State);
    }
    Label(State);
}
BENCHMARK(BM_Ours_LocateUnindexed)->Arg(0)->Arg(1)->Iterations(20);

// The floor: the primary index's own search for the key, nothing else.
void BM_Ours_IndexFloor(benchmark::State& State) {
    OurCursor cursor(true, u"PK");
    qrd::TQRDTableData* table = cursor.c->TableData();
    qrd::TQRDIndex* index = table->IndexManager()->OpenIndex(cursor.c->IndexID());
    qrd::TQRDScanSearchCondition condition;
    condition.Condition = qrd::scEqual;
    condition.IndexID = cursor.c->IndexID();
    condition.KeyFieldCount = 1;
    const int32_t session = Ours().session->SessionID();
    size_t i = 0;
    for (auto _ : State) {
        condition.KeyRecordBuffer = cursor.Key(cursor.key, kFieldID, Keys()[i++ % Keys().size()]);
        qrd::TQRDIndexSearchInfo* info = index->CreateSearchInfo();
        qrd::TQRDRecordID id;
        const bool found = index->FindRecord(session, true, true, &condition, nullptr, cursor.c.Current(), id, info);
        index->FreeSearchInfo(info);
        if (!found) State.SkipWithError("key not found");
        benchmark::DoNotOptimize(id);
    }
    SetOurCounters(State);
}
BENCHMARK(BM_Ours_IndexFloor)->Iterations(100000);

#ifdef QRD_BENCH_SQLITE

struct SqliteTable {
    SqliteTable() {
        const std::string path = folder / "search.db";
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite open");
        Exec("PRAGMA page_size=4096");
        Exec("PRAGMA journal_mode=DELETE");
        Exec("PRAGMA synchronous=NORMAL");
        Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, k INTEGER NOT NULL, name TEXT, v REAL)");
        Exec("CREATE INDEX ik ON t(k)");
        Exec("BEGIN");
        sqlite3_stmt* insert = Prepare("INSERT INTO t VALUES (?, ?, ?, ?)");
        for (int32_t id = 1; id <= RecordCount(); ++id) {
            const std::string name = "name" + std::to_string(id);
            sqlite3_bind_int(insert, 1, id);
            sqlite3_bind_int(insert, 2, KOf(id));
            sqlite3_bind_text(insert, 3, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
            sqlite3_bind_double(insert, 4, id / 3.0);
            if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error("sqlite insert");
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        Exec("COMMIT");
    }
    void Exec(const char* Sql) {
        if (sqlite3_exec(db, Sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(Sql);
    }
    sqlite3_stmt* Prepare(const char* Sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, Sql, -1, &statement, nullptr) != SQLITE_OK) throw std::runtime_error(Sql);
        return statement;
    }

    ~SqliteTable() { sqlite3_close(db); }
    int64_t FileSize() const { return static_cast<int64_t>(std::filesystem::file_size(folder / "search.db")); }

    platform_test::TempFolder folder;
    sqlite3* db = nullptr;
};

SqliteTable& Sqlite() {
    static SqliteTable table;
    return table;
}

// Steps Statement to its end, reading three columns of each row; the rows read.
int64_t StepAll(sqlite3_stmt* Statement) {
    int64_t rows = 0;
    while (sqlite3_step(Statement) == SQLITE_ROW) {
        benchmark::DoNotOptimize(sqlite3_column_int(Statement, 0));
        benchmark::DoNotOptimize(sqlite3_column_text(Statement, 1));
        benchmark::DoNotOptimize(sqlite3_column_double(Statement, 2));
        ++rows;
    }
    sqlite3_reset(Statement);
    return rows;
}

void SqlitePoint(benchmark::State& State, const char* Sql, bool ByK) {
    sqlite3_stmt* statement = Sqlite().Prepare(Sql);
    size_t i = 0;
    for (auto _ : State) {
        const int32_t id = Keys()[i++ % Keys().size()];
        sqlite3_bind_int(statement, 1, ByK ? KOf(id) : id);
        if (StepAll(statement) != 1) State.SkipWithError("row not found");
    }
    sqlite3_finalize(statement);
    State.counters["file_bytes"] = static_cast<double>(Sqlite().FileSize());
}
void BM_Sqlite_PointLookup(benchmark::State& State) {
    SqlitePoint(State, "SELECT k, name, v FROM t WHERE id = ?", false);
}
void BM_Sqlite_LookupByK(benchmark::State& State) {
    SqlitePoint(State, "SELECT id, name, v FROM t WHERE k = ?", true);
}
BENCHMARK(BM_Sqlite_PointLookup)->Iterations(100000);
BENCHMARK(BM_Sqlite_LookupByK)->Iterations(10000);

void SqliteRange(benchmark::State& State, int32_t Width) {
    sqlite3_stmt* statement = Sqlite().Prepare("SELECT k, name, v FROM t WHERE k BETWEEN ? AND ? ORDER BY k");
    size_t i = 0;
    int64_t rows = 0;
    for (auto _ : State) {
        const int32_t from = KOf(Keys()[i++ % Keys().size()]) % (1000000 - Width);
        sqlite3_bind_int(statement, 1, from);
        sqlite3_bind_int(statement, 2, from + Width - 1);
        rows += StepAll(statement);
    }
    sqlite3_finalize(statement);
    State.SetItemsProcessed(rows);
}
void BM_Sqlite_Range100(benchmark::State& State) { SqliteRange(State, 100); }
void BM_Sqlite_Range10000(benchmark::State& State) { SqliteRange(State, 10000); }
BENCHMARK(BM_Sqlite_Range100)->Iterations(10000);
BENCHMARK(BM_Sqlite_Range10000)->Iterations(100);

void BM_Sqlite_FilteredScan1000(benchmark::State& State) {
    sqlite3_stmt* statement = Sqlite().Prepare("SELECT k, name, v FROM t WHERE k >= ? AND k < ? ORDER BY id");
    size_t i = 0;
    int64_t rows = 0;
    for (auto _ : State) {
        const int32_t x = KOf(Keys()[i++ % Keys().size()]) % (1000000 - 1000);
        sqlite3_bind_int(statement, 1, x);
        sqlite3_bind_int(statement, 2, x + 1000);
        rows += StepAll(statement);
    }
    sqlite3_finalize(statement);
    State.SetItemsProcessed(rows);
}
BENCHMARK(BM_Sqlite_FilteredScan1000)->Iterations(100);

void BM_Sqlite_LookupUnindexed(benchmark::State& State) {
    sqlite3_stmt* statement = Sqlite().Prepare("SELECT k, name, v FROM t WHERE name = ?");
    size_t i = 0;
    for (auto _ : State) {
        const std::string name = "name" + std::to_string(Keys()[i++ % Keys().size()]);
        sqlite3_bind_text(statement, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        if (StepAll(statement) != 1) State.SkipWithError("row not found");
    }
    sqlite3_finalize(statement);
}
BENCHMARK(BM_Sqlite_LookupUnindexed)->Iterations(20);

#endif  // QRD_BENCH_SQLITE

}  // namespace
