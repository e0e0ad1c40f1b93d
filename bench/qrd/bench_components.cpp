// The table component beside SQLite doing the same job on the same schema (an Int32
// key, a varchar(20), a double and a date), 100,000 rows:
// - insert: Append, four field writes and Post through TQRDTable inside one
//   transaction of the database component, beside one prepared INSERT stepped in one
//   transaction (journal_mode DELETE, synchronous NORMAL);
// - scan: First / Next reading every field through its TField, beside SELECT *
//   stepping every column;
// - insert in random key order: the same rows with the keys in one shuffled order,
//   beside the same prepared INSERT in that order;
// - find: FindKey of 10,000 keys spread over the primary index, beside a prepared
//   point SELECT by the key stepped in one read transaction (SQLite's page cache:
//   QRD_BENCH_SQLITE_CACHE_MIB, default 32 MiB);
// - floor: the same scan straight through the core's local cursor (GetRecordBuffer
//   and GetFieldData of every field), so the component's own cost shows.
// Records (or look-ups) per second on the wall clock. QRD_BENCH_COMPONENTS_RECORDS sets
// the row count, QRD_BENCH_COMPONENTS_LOOKUPS the number of look-ups.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/qrd/ComponentsBenchData.h"
#include "platform/db/Variant.h"
#include "qrd/components/QRDMain.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qrd/core/local/ForeignKeyFixture.h"
#include "tests/qrd/core/local/LocalCursorFixture.h"

namespace qrd {
namespace {

// QRD_BENCH_COMPONENTS_LOOKUPS sets the number of look-ups; 10,000 otherwise.
int32_t LookupCount() {
    static const int32_t count = [] {
        const char* text = std::getenv("QRD_BENCH_COMPONENTS_LOOKUPS");
        const int32_t n = text != nullptr ? std::atoi(text) : 0;
        return n > 0 ? n : 10000;
    }();
    return count;
}
const int32_t Lookups = LookupCount();

using bench_support::AmountOf;
using bench_support::DateOf;
using bench_support::NameOf;
using bench_support::RecordCount;
using bench_support::ReportRecords;

// The i-th key looked up: spread over every row.
int32_t KeyOf(int32_t i) { return static_cast<int32_t>((static_cast<int64_t>(i) * 7919) % RecordCount()) + 1; }

// The keys 1 to RecordCount() in one shuffled order, the same on both sides.
const std::vector<int32_t>& ShuffledKeys() {
    static const std::vector<int32_t> keys = [] {
        std::vector<int32_t> made(static_cast<size_t>(RecordCount()));
        std::iota(made.begin(), made.end(), 1);
        std::shuffle(made.begin(), made.end(), std::mt19937(20261217));
        return made;
    }();
    return keys;
}

// A database file with the table t (id Int32, primary index PK; name varchar(20);
// amount double; born date), made through the core.
std::string CreateDatabase(const platform_test::TempFolder& Folder) {
    qrd::QRDMain::SessionList();  // the components start the engine
    const std::string path = Folder / "bench.qrd";
    auto session = qrd::local_test::NewSession(path, true);
    qrd::core_test::TTableDefs defs;
    bench_support::AddRowFields(defs);
    qrd::fk_test::AddPrimaryKey(defs, u"PK", u"id");
    qrd::local_test::CreateTable(*session, u"t", defs);
    session->SetConnected(false);
    return path;
}

// A database component "bench" on the file and a table component of t.
struct ComponentTable {
    explicit ComponentTable(const std::string& Path, const std::u16string& IndexName = u"") {
        database = std::make_unique<qrd::TQRDDatabase>(nullptr);
        database->SetDatabaseName("bench");
        database->SetDatabaseFileNameAnsi(Path);
        database->Open();
        table = std::make_unique<qrd::TQRDTable>(nullptr);
        table->SetDatabaseName("bench");
        table->SetTableName(u"t");
        table->SetIndexName(IndexName);
        table->Open();
        id = table->FieldByName(u"id");
        name = table->FieldByName(u"name");
        amount = table->FieldByName(u"amount");
        born = table->FieldByName(u"born");
    }
    ~ComponentTable() {
        table.reset();
        database.reset();
    }
    void Insert(int32_t Records) {
        database->StartTransaction();
        for (int32_t i = 1; i <= Records; ++i) Append(i);
        database->Commit();
    }
    void InsertInOrder(const std::vector<int32_t>& Keys) {
        database->StartTransaction();
        for (const int32_t i : Keys) Append(i);
        database->Commit();
    }
    void Append(int32_t i) {
        table->Append();
        id->SetAsInteger(i);
        name->SetAsString(NameOf(i));
        amount->SetAsFloat(AmountOf(i));
        born->SetAsDateTime(DateOf(i));
        table->Post();
    }

    std::unique_ptr<qrd::TQRDDatabase> database;
    std::unique_ptr<qrd::TQRDTable> table;
    platform::TField* id = nullptr;
    platform::TField* name = nullptr;
    platform::TField* amount = nullptr;
    platform::TField* born = nullptr;
};

// The database of RecordCount() rows the read cases share.
const std::string& FilledDatabase() {
    static platform_test::TempFolder folder;
    static const std::string path = [] {
        const std::string made = CreateDatabase(folder);
        ComponentTable(made).Insert(RecordCount());
        return made;
    }();
    return path;
}

void BM_Table_Insert(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto folder = std::make_unique<platform_test::TempFolder>();
        auto table = std::make_unique<ComponentTable>(CreateDatabase(*folder));
        state.ResumeTiming();
        table->Insert(RecordCount());
        state.PauseTiming();
        table.reset();
        folder.reset();
        state.ResumeTiming();
    }
    ReportRecords(state, RecordCount());
}
BENCHMARK(BM_Table_Insert)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Table_InsertRandomKeys(benchmark::State& state) {
    const std::vector<int32_t>& keys = ShuffledKeys();
    for (auto _ : state) {
        state.PauseTiming();
        auto folder = std::make_unique<platform_test::TempFolder>();
        auto table = std::make_unique<ComponentTable>(CreateDatabase(*folder));
        state.ResumeTiming();
        table->InsertInOrder(keys);
        state.PauseTiming();
        table.reset();
        folder.reset();
        state.ResumeTiming();
    }
    ReportRecords(state, RecordCount());
}
BENCHMARK(BM_Table_InsertRandomKeys)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Table_Scan(benchmark::State& state) {
    ComponentTable t(FilledDatabase());
    std::u16string name;  // the text read into one string, its room reused row after row
    for (auto _ : state) {
        int64_t read = 0;
        double sum = 0;
        for (t.table->First(); !t.table->Eof(); t.table->Next()) {
            sum += t.id->AsInteger() + t.amount->AsFloat() + t.born->AsDateTime();
            t.name->AsStringInto(name);
            benchmark::DoNotOptimize(name.data());
            ++read;
        }
        benchmark::DoNotOptimize(sum);
        if (read != RecordCount()) state.SkipWithError("records missing");
    }
    ReportRecords(state, RecordCount());
}
BENCHMARK(BM_Table_Scan)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Table_FindKey(benchmark::State& state) {
    ComponentTable t(FilledDatabase(), u"PK");
    for (auto _ : state) {
        int64_t found = 0;
        for (int32_t i = 0; i < Lookups; ++i) {
            const platform::Variant key[] = {platform::Variant::FromInt32(KeyOf(i))};
            found += t.table->FindKey(key) ? 1 : 0;
        }
        if (found != Lookups) state.SkipWithError("keys missing");
    }
    ReportRecords(state, Lookups);
}
BENCHMARK(BM_Table_FindKey)->UseRealTime()->Unit(benchmark::kMillisecond);

// The floor: the core's local cursor of a session of the same file, every field read.
void BM_Cursor_Scan(benchmark::State& state) {
    const std::string path = FilledDatabase();
    auto session = qrd::local_test::NewSession(path);
    {
        qrd::local_test::Cursor c(*session, u"t");
        c.Open();
        for (auto _ : state) {
            int64_t read = 0;
            double sum = 0;
            c->InternalFirst();
            while (c->GetRecordBuffer(qrd::grmNext) == qrd::grrOK) {
                int32_t id = 0, born = 0;
                double amount = 0;
                char name[21];
                c->GetFieldData(0, &id, c.Current());
                c->GetFieldData(1, name, c.Current());
                c->GetFieldData(2, &amount, c.Current());
                c->GetFieldData(3, &born, c.Current());
                sum += id + amount + born;
                benchmark::DoNotOptimize(name);
                ++read;
            }
            benchmark::DoNotOptimize(sum);
            if (read != RecordCount()) state.SkipWithError("records missing");
        }
        c->CloseTable();
    }
    session->SetConnected(false);
    ReportRecords(state, RecordCount());
}
BENCHMARK(BM_Cursor_Scan)->UseRealTime()->Unit(benchmark::kMillisecond);

#ifdef QRD_BENCH_SQLITE

// The folder of one SQLite table, made before its connection.
struct SQLiteFolder {
    platform_test::TempFolder folder;
};

// SQLite's page cache in MiB (QRD_BENCH_SQLITE_CACHE_MIB, default 32), about the memory
// our engine's caches take for the same rows.
int64_t SQLiteCacheMiB() {
    const char* text = std::getenv("QRD_BENCH_SQLITE_CACHE_MIB");
    const int64_t mib = text != nullptr && *text != '\0' ? std::atoll(text) : 32;
    return mib > 0 ? mib : 32;
}

// SQLite's table of the same four columns in a fresh folder.
struct SQLiteTable : SQLiteFolder, bench_support::SQLiteDatabase {
    SQLiteTable() : bench_support::SQLiteDatabase(folder / "bench.sqlite") {
        Exec("PRAGMA cache_size=" + std::to_string(-SQLiteCacheMiB() * 1024));
        Exec(std::string("CREATE TABLE t(") + bench_support::SQLiteRowColumns + ")");
    }
    void Insert(int32_t Records) {
        std::vector<int32_t> keys(static_cast<size_t>(Records));
        std::iota(keys.begin(), keys.end(), 1);
        InsertInOrder(keys);
    }
    void InsertInOrder(const std::vector<int32_t>& Keys) {
        sqlite3_stmt* insert = Prepare("INSERT INTO t VALUES (?, ?, ?, ?)");
        Exec("BEGIN");
        for (const int32_t i : Keys) {
            const std::string name = platform::WideToUtf8(NameOf(i));
            sqlite3_bind_int(insert, 1, i);
            sqlite3_bind_text(insert, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
            sqlite3_bind_double(insert, 3, AmountOf(i));
            sqlite3_bind_int(insert, 4, static_cast<int>(DateOf(i)));
            Step(insert);
        }
        Exec("COMMIT");
        sqlite3_finalize(insert);
    }
};

SQLiteTable& FilledSQLite() {
    static SQLiteTable table;
    static const bool filled = (table.Insert(RecordCount()), true);
    (void)filled;
    return table;
}

void BM_SQLite_Insert(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto table = std::make_unique<SQLiteTable>();
        state.ResumeTiming();
        table->Insert(RecordCount());
        state.PauseTiming();
        table.reset();
        state.ResumeTiming();
    }
    ReportRecords(state, RecordCount());
}
BENCHMARK(BM_SQLite_Insert)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SQLite_InsertRandomKeys(benchmark::State& state) {
    const std::vector<int32_t>& keys = ShuffledKeys();
    for (auto _ : state) {
        state.PauseTiming();
        auto table = std::make_unique<SQLiteTable>();
        state.ResumeTiming();
        table->InsertInOrder(keys);
        state.PauseTiming();
        table.reset();
        state.ResumeTiming();
    }
    ReportRecords(state, RecordCount());
}
BENCHMARK(BM_SQLite_InsertRandomKeys)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SQLite_Scan(benchmark::State& state) {
    SQLiteTable& table = FilledSQLite();
    sqlite3_stmt* select = table.Prepare("SELECT * FROM t");
    for (auto _ : state) {
        int64_t read = 0;
        double sum = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            sum += sqlite3_column_int(select, 0) + sqlite3_column_double(select, 2) + sqlite3_column_int(select, 3);
            benchmark::DoNotOptimize(sqlite3_column_text(select, 1));
            ++read;
        }
        sqlite3_reset(select);
        benchmark::DoNotOptimize(sum);
        if (read != RecordCount()) state.SkipWithError("records missing");
    }
    sqlite3_finalize(select);
    ReportRecords(state, RecordCount());
}
BENCHMARK(BM_SQLite_Scan)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SQLite_PointSelect(benchmark::State& state) {
    SQLiteTable& table = FilledSQLite();
    sqlite3_stmt* select = table.Prepare("SELECT * FROM t WHERE id = ?");
    for (auto _ : state) {
        int64_t found = 0;
        // One read transaction, as the table component reads under one snapshot.
        table.Exec("BEGIN");
        for (int32_t i = 0; i < Lookups; ++i) {
            sqlite3_bind_int(select, 1, KeyOf(i));
            if (sqlite3_step(select) == SQLITE_ROW) ++found;
            sqlite3_reset(select);
        }
        table.Exec("COMMIT");
        if (found != Lookups) state.SkipWithError("keys missing");
    }
    sqlite3_finalize(select);
    ReportRecords(state, Lookups);
}
BENCHMARK(BM_SQLite_PointSelect)->UseRealTime()->Unit(benchmark::kMillisecond);

#endif  // QRD_BENCH_SQLITE

}  // namespace
}  // namespace qrd
