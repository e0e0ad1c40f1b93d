// The core's table machinery beside the standard containers and locks it stands for:
// - record bitmap: ShowRecord of 1,000,000 ascending record ids (the list sized for a
//   table of that many records, as the table activates it), then 100,000
//   GetRecNoByRecordID look-ups, beside a std::vector filled in the same order and
//   searched with std::lower_bound;
// - table locks: an uncontended S LockTable/UnlockTable pair of one session, and the
//   same pair taken by four sessions on four threads at once, beside
//   std::shared_mutex's lock_shared/unlock_shared.
// - insert: records of ten typical fields (integer, large integer, double, string of
//   40, date, date-time, boolean, currency, char of 10, small integer) into a disk
//   table without indexes through the table data's InsertRecord, outside a
//   transaction (each insert written through to the file) and in one transaction,
//   beside SQLite inserting the same values with one prepared INSERT into a table of
//   the same columns (page size 4096, journal_mode DELETE) in autocommit and in one
//   transaction, with synchronous NORMAL and again with OFF (ours flushes only when
//   asked). Records per second, on the wall clock. SQLite's autocommit rows insert a
//   hundredth of the records: each of its commits with synchronous NORMAL waits for
//   the disk;
// - read: those records walked with GetRecordBuffer(grmNext) through the lockable
//   table data (each read takes and gives back the table's S lock), beside the record
//   manager's GetRecordBuffer alone under one lock for the walk, and SQLite stepping
//   SELECT *.
// The rows of one group run in the same program, so their ratio is the cost the
// engine adds. QRD_BENCH_TABLES_RECORDS sets the record count (100,000 by default).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef QRD_BENCH_SQLITE
#include <sqlite3.h>
#endif

#include "qrd/core/base/QRDRecordBitmap.h"
#include "qrd/core/base/QRDTableLockManager.h"
#include "tests/qrd/core/base/DatabaseDataDoubles.h"
#include "tests/qrd/core/base/ManagerDoubles.h"
#include "tests/qrd/core/local/LocalCursorFixture.h"
#include "bench/qrd/TypicalTableDefs.h"

namespace {

constexpr int32_t BitmapIds = 1000000;
constexpr int32_t BitmapLookups = 100000;

// The id of the i-th record: a few records per page, as a disk table lays them out.
qrd::TQRDRecordID RecordIDOf(int32_t i) { return {i / 8 + 1, static_cast<uint16_t>(i % 8)}; }

// The i-th look-up: ids spread over the whole list.
int32_t LookupOf(int32_t i) { return static_cast<int32_t>((static_cast<int64_t>(i) * 7919) % BitmapIds); }

// A table of BitmapIds records: the bitmap sizes its growth steps by that count
// before activation, as the table data activates it.
class TCountedTable : public qrd::core_test::TTableDataDouble {
public:
    explicit TCountedTable(qrd::TQRDDatabaseData* DatabaseData) : TTableDataDouble(DatabaseData, u"T") {
        auto manager = std::make_unique<qrd::core_test::TRecordManagerDouble>(16);
        manager->SetRecordCount(BitmapIds);
        FRecordManager = std::move(manager);
    }
};

struct BitmapTable {
    qrd::TQRDMemoryManagerHolder memory;
    qrd::core_test::TDatabaseDataDouble data;
    TCountedTable table{&data};
};

void BM_Bitmap_ShowRecord(benchmark::State& state) {
    BitmapTable t;
    for (auto _ : state) {
        qrd::TQRDRecordBitmap bitmap(&t.table);
        bitmap.PrepareBitmapForActivation();
        bitmap.SetActive(true);
        for (int32_t i = 0; i < BitmapIds; ++i) bitmap.ShowRecord(RecordIDOf(i));
        benchmark::DoNotOptimize(bitmap.GetRecordCount());
    }
    state.SetItemsProcessed(state.iterations() * BitmapIds);
}

void BM_Bitmap_VectorPushBack(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<qrd::TQRDRecordID> ids;
        for (int32_t i = 0; i < BitmapIds; ++i) ids.push_back(RecordIDOf(i));
        benchmark::DoNotOptimize(ids.data());
    }
    state.SetItemsProcessed(state.iterations() * BitmapIds);
}

void BM_Bitmap_GetRecNoByRecordID(benchmark::State& state) {
    BitmapTable t;
    qrd::TQRDRecordBitmap bitmap(&t.table);
    bitmap.PrepareBitmapForActivation();
    bitmap.SetActive(true);
    for (int32_t i = 0; i < BitmapIds; ++i) bitmap.ShowRecord(RecordIDOf(i));
    for (auto _ : state) {
        int64_t sum = 0;
        for (int32_t i = 0; i < BitmapLookups; ++i) sum += bitmap.GetRecNoByRecordID(RecordIDOf(LookupOf(i)));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * BitmapLookups);
}

void BM_Bitmap_VectorLowerBound(benchmark::State& state) {
    std::vector<qrd::TQRDRecordID> ids;
    for (int32_t i = 0; i < BitmapIds; ++i) ids.push_back(RecordIDOf(i));
    auto less = [](const qrd::TQRDRecordID& a, const qrd::TQRDRecordID& b) {
        return a.PageNo != b.PageNo ? a.PageNo < b.PageNo : a.PageItemNo < b.PageItemNo;
    };
    for (auto _ : state) {
        int64_t sum = 0;
        for (int32_t i = 0; i < BitmapLookups; ++i) {
            const qrd::TQRDRecordID id = RecordIDOf(LookupOf(i));
            const auto found = std::lower_bound(ids.begin(), ids.end(), id, less);
            sum += found != ids.end() && *found == id ? (found - ids.begin()) + 1 : -1;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * BitmapLookups);
}

BENCHMARK(BM_Bitmap_ShowRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bitmap_VectorPushBack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bitmap_GetRecNoByRecordID)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bitmap_VectorLowerBound)->Unit(benchmark::kMillisecond);

// ---- Table locks --------------------------------------------------------------------

// One lock manager shared by the threads of a row; each thread is a session that
// has the table open (IS), as a cursor does.
struct LockTable {
    qrd::core_test::TDatabaseDataDouble data;
    // The component defaults, set before the manager reads them.
    bool defaults = (data.SetLockParams({1000, 1}), true);
    qrd::core_test::TAdvancedTableDataDouble table{&data, u"T"};
    qrd::TQRDTableLockManager manager{&table, false};
};

LockTable& SharedLockTable() {
    static LockTable table;
    return table;
}

std::shared_mutex& SharedStdLock() {
    static std::shared_mutex lock;
    return lock;
}

void BM_Locks_TableLockS(benchmark::State& state) {
    qrd::TQRDTableLockManager& manager = SharedLockTable().manager;
    const int32_t session = state.thread_index() + 1;
    manager.LockTable(session, qrd::ltIS, nullptr, false);
    for (auto _ : state) {
        if (!manager.LockTable(session, qrd::ltS, nullptr, false)) state.SkipWithError("S refused");
        manager.UnlockTable(session, qrd::ltS);
    }
    manager.UnlockTable(session, qrd::ltIS);
    state.SetItemsProcessed(state.iterations());
}

void BM_Locks_SharedMutexRead(benchmark::State& state) {
    std::shared_mutex& lock = SharedStdLock();
    for (auto _ : state) {
        lock.lock_shared();
        lock.unlock_shared();
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Locks_TableLockS);
BENCHMARK(BM_Locks_SharedMutexRead);
BENCHMARK(BM_Locks_TableLockS)->Threads(4)->UseRealTime();
BENCHMARK(BM_Locks_SharedMutexRead)->Threads(4)->UseRealTime();

// ---- Insert and read ----------------------------------------------------------------

// N: 100,000, or the environment's QRD_BENCH_TABLES_RECORDS.
int32_t RecordCount() {
    static const int32_t count = [] {
        const char* text = std::getenv("QRD_BENCH_TABLES_RECORDS");
        const int32_t n = text != nullptr ? std::atoi(text) : 0;
        return n > 0 ? n : 100000;
    }();
    return count;
}

// The values of record i, for both sides.
struct TypicalValues {
    int32_t Integer;
    int64_t Large;
    double Real;
    std::string Text;
    int32_t Date;
    double DateTime;
    bool Flag;
    int64_t Currency;
    std::string Chars;
    int16_t Small;
};

TypicalValues ValuesOf(int32_t i) {
    return {i,
            int64_t{i} * 1000003,
            i / 7.0,
            "a typical text value " + std::to_string(i),
            730000 + i % 1000,
            45000.5 + i,
            i % 2 == 0,
            int64_t{i} * 10000,
            "char" + std::to_string(i % 100000),
            static_cast<int16_t>(i % 30000)};
}

// A disk database with the table T of ten typical fields, a session and a cursor open
// on T, in a fresh folder; made anew for every insert row.
struct TypicalTable {
    TypicalTable() {
        session = qrd::local_test::NewSession(folder / "tables.qrd", true);
        qrd::core_test::TTableDefs defs = qrd::bench_support::TypicalTableDefs();
        qrd::local_test::CreateTable(*session, u"T", defs);
        cursor = std::make_unique<tables_test::DiskCursor>(session->DatabaseData(), session.get(), u"T");
        cursor->Open();
    }
    ~TypicalTable() {
        cursor.reset();
        session.reset();
    }
    // Fills the cursor's record with record i's values, no field NULL.
    void Fill(int32_t i) {
        const TypicalValues v = ValuesOf(i);
        uint8_t* record = cursor->Current();
        std::memset(record, 0, static_cast<size_t>(cursor->RecordBufferSize()));
        const qrd::TQRDFieldDefs& fields = *cursor->FieldDefs();
        auto put = [&](int32_t FieldNo, const void* Data, size_t Size) {
            std::memcpy(record + fields.FieldDef(FieldNo)->MemoryOffset, Data, Size);
        };
        put(0, &v.Integer, 4);
        put(1, &v.Large, 8);
        put(2, &v.Real, 8);
        put(3, v.Text.c_str(), v.Text.size() + 1);
        put(4, &v.Date, 4);
        put(5, &v.DateTime, 8);
        const uint16_t flag = v.Flag ? 1 : 0;
        put(6, &flag, static_cast<size_t>(std::min(fields.FieldDef(6)->MemoryDataSize, 2)));
        put(7, &v.Currency, 8);
        put(8, v.Chars.c_str(), v.Chars.size() + 1);
        put(9, &v.Small, 2);
    }
    void Insert(int32_t Records) {
        for (int32_t i = 1; i <= Records; ++i) {
            Fill(i);
            if (!cursor->OpenTable()->InsertRecord(cursor.get())) throw std::runtime_error("insert refused");
        }
    }

    qrd::local_test::LocalEngineScope engine;
    platform_test::TempFolder folder;
    std::unique_ptr<qrd::TQRDLocalSession> session;
    std::unique_ptr<tables_test::DiskCursor> cursor;
};

void ReportRecords(benchmark::State& state, int64_t Records) {
    state.counters["records_per_s"] =
        benchmark::Counter(static_cast<double>(Records), benchmark::Counter::kIsIterationInvariantRate);
}

// Argument 1: in one transaction; 0: each insert written through.
void BM_Ours_Insert(benchmark::State& state) {
    const bool transaction = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto table = std::make_unique<TypicalTable>();
        state.ResumeTiming();
        if (transaction) table->session->StartTransaction();
        table->Insert(RecordCount());
        if (transaction) table->session->Commit(false);
        state.PauseTiming();
        table.reset();
        state.ResumeTiming();
    }
    state.SetLabel(transaction ? "one transaction" : "written through");
    ReportRecords(state, RecordCount());
}
BENCHMARK(BM_Ours_Insert)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The table filled once for the read rows, kept for the run.
TypicalTable& FilledTable() {
    static TypicalTable* table = [] {
        auto* made = new TypicalTable();
        made->session->StartTransaction();
        made->Insert(RecordCount());
        made->session->Commit(false);
        std::atexit([] { delete &FilledTable(); });
        return made;
    }();
    return *table;
}

void BM_Ours_ReadNextLocked(benchmark::State& state) {
    TypicalTable& t = FilledTable();
    qrd::TQRDDiskTableData* table = t.cursor->OpenTable();
    for (auto _ : state) {
        int64_t read = 0;
        t.cursor->InternalFirst();
        while (table->GetRecordBuffer(t.cursor.get(), qrd::grmNext) == qrd::grrOK) ++read;
        if (read != RecordCount()) state.SkipWithError("records missing");
    }
    ReportRecords(state, RecordCount());
}
BENCHMARK(BM_Ours_ReadNextLocked)->Unit(benchmark::kMillisecond);

void BM_Ours_ReadNextRecordManager(benchmark::State& state) {
    TypicalTable& t = FilledTable();
    qrd::TQRDDiskTableData* table = t.cursor->OpenTable();
    for (auto _ : state) {
        table->LockTable(false, t.session.get(), 11894, true);
        qrd::TQRDNavigationInfo info;
        info.SessionID = t.session->SessionID();
        info.GetRecordMode = qrd::grmNext;
        info.RecordBuffer = t.cursor->Current();
        info.FirstPosition = true;
        int64_t read = 0;
        for (;;) {
            table->RecordManager()->GetRecordBuffer(info);
            if (info.GetRecordResult != qrd::grrOK) break;
            info.FirstPosition = false;
            ++read;
        }
        table->UnlockTable(false, t.session.get(), true);
        if (read != RecordCount()) state.SkipWithError("records missing");
    }
    ReportRecords(state, RecordCount());
}
BENCHMARK(BM_Ours_ReadNextRecordManager)->Unit(benchmark::kMillisecond);

#ifdef QRD_BENCH_SQLITE

// SQLite's table of the same ten columns in a fresh folder.
struct SQLiteTable {
    explicit SQLiteTable(const char* Synchronous) {
        const std::string path = folder / "tables.sqlite";
        if (sqlite3_open(path.c_str(), &Db) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
        Exec("PRAGMA page_size=4096");
        Exec("PRAGMA journal_mode=DELETE");
        Exec((std::string("PRAGMA synchronous=") + Synchronous).c_str());
        Exec("CREATE TABLE t(i INTEGER, l INTEGER, d REAL, s TEXT, dt INTEGER, ts REAL, b INTEGER, c INTEGER, "
             "ch TEXT, sm INTEGER)");
        if (sqlite3_prepare_v2(Db, "INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", -1, &Insert, nullptr) !=
            SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(Db));
    }
    ~SQLiteTable() {
        sqlite3_finalize(Insert);
        sqlite3_close(Db);
    }
    void Exec(const char* Sql) {
        if (sqlite3_exec(Db, Sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(Db));
    }
    void InsertRecords(int32_t Records) {
        for (int32_t i = 1; i <= Records; ++i) {
            const TypicalValues v = ValuesOf(i);
            sqlite3_bind_int(Insert, 1, v.Integer);
            sqlite3_bind_int64(Insert, 2, v.Large);
            sqlite3_bind_double(Insert, 3, v.Real);
            sqlite3_bind_text(Insert, 4, v.Text.c_str(), static_cast<int>(v.Text.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(Insert, 5, v.Date);
            sqlite3_bind_double(Insert, 6, v.DateTime);
            sqlite3_bind_int(Insert, 7, v.Flag ? 1 : 0);
            sqlite3_bind_int64(Insert, 8, v.Currency);
            sqlite3_bind_text(Insert, 9, v.Chars.c_str(), static_cast<int>(v.Chars.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(Insert, 10, v.Small);
            if (sqlite3_step(Insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(Db));
            sqlite3_reset(Insert);
        }
    }

    platform_test::TempFolder folder;
    sqlite3* Db = nullptr;
    sqlite3_stmt* Insert = nullptr;
};

// Argument 0: 1 in one transaction, 0 autocommit; argument 1: 1 synchronous NORMAL,
// 0 OFF.
void BM_SQLite_Insert(benchmark::State& state) {
    const bool transaction = state.range(0) != 0;
    const bool normal = state.range(1) != 0;
    const int32_t records = transaction ? RecordCount() : std::max(1, RecordCount() / 100);
    for (auto _ : state) {
        state.PauseTiming();
        auto table = std::make_unique<SQLiteTable>(normal ? "NORMAL" : "OFF");
        state.ResumeTiming();
        if (transaction) table->Exec("BEGIN");
        table->InsertRecords(records);
        if (transaction) table->Exec("COMMIT");
        state.PauseTiming();
        table.reset();
        state.ResumeTiming();
    }
    state.SetLabel(std::string(transaction ? "one transaction" : "autocommit") +
                   (normal ? ", synchronous NORMAL" : ", synchronous OFF"));
    ReportRecords(state, records);
}
BENCHMARK(BM_SQLite_Insert)
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_SQLite_ReadSelectAll(benchmark::State& state) {
    SQLiteTable table("NORMAL");
    table.Exec("BEGIN");
    table.InsertRecords(RecordCount());
    table.Exec("COMMIT");
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(table.Db, "SELECT * FROM t", -1, &select, nullptr) != SQLITE_OK)
        state.SkipWithError("prepare failed");
    for (auto _ : state) {
        int64_t read = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_int(select, 0));
            ++read;
        }
        sqlite3_reset(select);
        if (read != RecordCount()) state.SkipWithError("records missing");
    }
    sqlite3_finalize(select);
    ReportRecords(state, RecordCount());
}
BENCHMARK(BM_SQLite_ReadSelectAll)->Unit(benchmark::kMillisecond);

#endif  // QRD_BENCH_SQLITE

}  // namespace
