// The older engine's table component beside SQLite 3 and beside the bare local cursor on
// one table of (ID Integer primary key, NAME String(40), AMOUNT Double, DAY Date):
// inserts inside one transaction (Append, four field writes, Post), a scan in primary
// order reading the four fields, and FindKey of 10,000 random keys on the primary index.
//
// SQLite runs with prepared statements, one transaction, journal_mode=WAL and
// synchronous=NORMAL on a file in the same kind of fresh folder. Each case makes its
// own database outside the timing; the timed part is reported as manual time, once per
// repetition, 3 repetitions; the counter cpu_ms is the same part's CPU time in this
// thread, which the load of a shared machine does not inflate. The table component and the bare cursor both open the table
// exclusively, so that both do the same job. The record count is QR4_BENCH_COMPONENTS_RECORDS (100,000
// unless set). Run the Release build.

#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/qr4/ComponentsBenchData.h"
#include "platform/text/CodePage.h"
#include "qr4/components/QR4Main.h"
#include "qr4/core/local/QR4LocalEngine.h"
#include "qr4/foundation/QR4Memory.h"
#include "tests/platform/os/TempFolder.h"

#ifdef QRD_BENCH_SQLITE
#include <sqlite3.h>
#endif

namespace {

using namespace qr4::bench_support;

constexpr int64_t kLookups = 10000;

// The keys to look up: 10,000 ids drawn with a fixed seed.
std::vector<int32_t> LookupKeys(int64_t Count) {
    std::mt19937_64 random(20261213);
    std::vector<int32_t> keys(kLookups);
    for (int32_t& key : keys) key = static_cast<int32_t>(1 + random() % static_cast<uint64_t>(Count));
    return keys;
}

// The calling thread's CPU time in seconds (user and system).
double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// ---- The table component -------------------------------------------------------------

// A fresh database with the table T made through the components.
class ComponentDatabase {
public:
    ComponentDatabase() {
        Path = Folder / "components.qr4";
        Database = MakeDatabase("BENCH", Path);
        Table = MakeRowTable("BENCH", "T");
        Table->SetExclusive(true);
        Table->Open();
        Id = Table->FieldByName(u"ID");
        Name = Table->FieldByName(u"NAME");
        Amount = Table->FieldByName(u"AMOUNT");
        Day = Table->FieldByName(u"DAY");
    }
    ~ComponentDatabase() {
        try {
            Table->Close();
            Database->Close();
        } catch (...) {
        }
    }

    void InsertAll(int64_t Count) {
        Database->StartTransaction();
        AppendRows(*Table, 1, Count);
        Database->Commit(false);
    }

    int64_t Scan() {
        int64_t count = 0;
        for (Table->First(); !Table->Eof(); Table->Next()) {
            benchmark::DoNotOptimize(Id->AsInteger());
            benchmark::DoNotOptimize(Name->AsString());
            benchmark::DoNotOptimize(Amount->AsFloat());
            benchmark::DoNotOptimize(Day->AsDateTime());
            ++count;
        }
        return count;
    }

    int64_t Lookups(const std::vector<int32_t>& Keys) {
        int64_t found = 0;
        std::vector<platform::Variant> key(1);
        for (const int32_t k : Keys) {
            key[0] = platform::Variant::FromInt32(k);
            found += Table->FindKey(key) ? 1 : 0;
        }
        return found;
    }

    platform_test::TempFolder Folder;
    std::string Path;
    std::unique_ptr<qr4::TQR4Database> Database;
    std::unique_ptr<qr4::TQR4Table> Table;
    platform::TField* Id = nullptr;
    platform::TField* Name = nullptr;
    platform::TField* Amount = nullptr;
    platform::TField* Day = nullptr;
};

// ---- The bare local cursor ---------------------------------------------------------------

// The same table through a local session and cursor of its own (no components). The
// file and the table are made through the components as for the table component, so
// that both work on the same definitions (the primary key's constraint included).
class CursorDatabase {
public:
    CursorDatabase() {
        Path = Folder / "cursor.qr4";
        MakeFile();
        Session.SetDatabaseName(Path);
        Session.SetDatabaseFileName(Path);
        Session.Options() = {10, 4096, 8, 10};
        Session.LockParams() = {5, 1};
        Session.SetConnected(true);
        Cursor = std::make_unique<qr4::TQR4LocalCursor>();
        Cursor->FSession = &Session;
        Cursor->SetTableName("T");
        Cursor->FExclusive = true;
        Cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
        Buffer = Cursor->AllocateRecordBuffer();
        std::memset(Buffer, 0, static_cast<size_t>(Cursor->FRecordBufferSize));
        Cursor->FCurrentRecordBuffer = Buffer;
        Key = Cursor->AllocateKeyRecordBuffer();
    }
    ~CursorDatabase() {
        try {
            Cursor->FCurrentRecordBuffer = nullptr;
            Cursor->FreeRecordBuffer(Buffer);
            Cursor->FreeRecordBuffer(Key);
            Cursor->CloseTable();
            Cursor.reset();
            Session.SetConnected(false);
        } catch (...) {
        }
    }

    void InsertAll(int64_t Count) {
        qr4::TQR4LocalCursor& c = *Cursor;
        Session.StartTransaction();
        for (int64_t i = 1; i <= Count; ++i) {
            const Row row(i);
            c.InternalInitRecord(Buffer, true);
            c.SetFieldData(0, &row.Id, Buffer);
            c.SetFieldData(1, row.Name.c_str(), Buffer);
            c.SetFieldData(2, &row.Amount, Buffer);
            const int32_t day = row.Day + 693594;
            c.SetFieldData(3, &day, Buffer);
            c.InternalInsert();
            c.InternalPost(true);
            if (c.FErrorCode != 0) throw std::runtime_error(c.FErrorMessage);
        }
        Session.Commit(false);
    }

    int64_t Scan() {
        qr4::TQR4LocalCursor& c = *Cursor;
        c.SetIndexName("PK");
        c.InternalFirst();
        int64_t count = 0;
        uint8_t field[64];
        while (c.GetRecordBuffer(qr4::grmNext) == qr4::grrOK) {
            for (int32_t f = 0; f < 4; ++f) c.GetFieldData(f, field, Buffer);
            ++count;
        }
        return count;
    }

    int64_t Lookups(const std::vector<int32_t>& Keys) {
        qr4::TQR4LocalCursor& c = *Cursor;
        c.SetIndexName("PK");
        int64_t found = 0;
        for (const int32_t k : Keys) {
            c.InternalInitKeyBuffer(Key);
            c.SetFieldData(0, &k, Key);
            c.FKeyBuffer = Key;
            c.FKeyFieldCount = 1;
            if (c.FindKey(qr4::scEqual)) {
                ++found;
                c.GetRecordBuffer(qr4::grmCurrent);
            }
        }
        return found;
    }

    platform_test::TempFolder Folder;
    std::string Path;
    qr4::TQR4LocalSession Session;
    std::unique_ptr<qr4::TQR4LocalCursor> Cursor;
    uint8_t* Buffer = nullptr;
    uint8_t* Key = nullptr;

private:
    void MakeFile() {
        std::unique_ptr<qr4::TQR4Database> database = MakeDatabase("CURSOR", Path);
        MakeRowTable("CURSOR", "T");
        database->Close();
    }
};

// Case 0 inserts, 1 scans, 2 looks up 10,000 random keys.
template <class TDatabase>
void Run(benchmark::State& State) {
    const int64_t count = RecordCount();
    const std::vector<int32_t> keys = LookupKeys(count);
    for (auto _ : State) {
        TDatabase db;
        const int64_t kind = State.range(0);
        if (kind != 0) db.InsertAll(count);
        qr4::MemoryManager->ResetPeak();
        const double cpuStart = ThreadSeconds();
        const auto start = Clock::now();
        int64_t items = count;
        if (kind == 0) db.InsertAll(count);
        if (kind == 1 && db.Scan() != count) State.SkipWithError("records missing");
        if (kind == 2) {
            items = static_cast<int64_t>(keys.size());
            if (db.Lookups(keys) != items) State.SkipWithError("keys missing");
        }
        Report(State, items, Since(start));
        State.counters["cpu_ms"] = (ThreadSeconds() - cpuStart) * 1000.0;
        State.counters["engine_peak_MB"] = static_cast<double>(qr4::MemoryManager->MaxMemAllocated()) / 1048576.0;
    }
}

void BM_Table(benchmark::State& State) { Run<ComponentDatabase>(State); }
void BM_Cursor(benchmark::State& State) { Run<CursorDatabase>(State); }

BENCHMARK(BM_Table)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Repetitions(3)->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cursor)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Repetitions(3)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---- SQLite ----------------------------------------------------------------------------

#ifdef QRD_BENCH_SQLITE

class SQLiteDatabase {
public:
    SQLiteDatabase() { Connection.Exec(std::string("CREATE TABLE t ") + SQLiteRowColumns); }

    void Exec(const char* Sql) { Connection.Exec(Sql); }
    sqlite3_stmt* Prepare(const char* Sql) { return Connection.Prepare(Sql); }

    void InsertAll(int64_t Count) {
        sqlite3_stmt* insert = Prepare("INSERT INTO t VALUES (?, ?, ?, ?)");
        Exec("BEGIN");
        for (int64_t i = 1; i <= Count; ++i) {
            const Row row(i);
            sqlite3_bind_int(insert, 1, row.Id);
            sqlite3_bind_text(insert, 2, row.Name.c_str(), static_cast<int>(row.Name.size()), SQLITE_STATIC);
            sqlite3_bind_double(insert, 3, row.Amount);
            sqlite3_bind_int(insert, 4, row.Day);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        Exec("COMMIT");
        sqlite3_finalize(insert);
    }

    int64_t Scan() {
        sqlite3_stmt* select = Prepare("SELECT id, name, amount, day FROM t ORDER BY id");
        int64_t count = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_int(select, 0));
            benchmark::DoNotOptimize(sqlite3_column_text(select, 1));
            benchmark::DoNotOptimize(sqlite3_column_double(select, 2));
            benchmark::DoNotOptimize(sqlite3_column_int(select, 3));
            ++count;
        }
        sqlite3_finalize(select);
        return count;
    }

    int64_t Lookups(const std::vector<int32_t>& Keys) {
        sqlite3_stmt* select = Prepare("SELECT id, name, amount, day FROM t WHERE id = ?");
        int64_t found = 0;
        for (const int32_t k : Keys) {
            sqlite3_bind_int(select, 1, k);
            if (sqlite3_step(select) == SQLITE_ROW) {
                benchmark::DoNotOptimize(sqlite3_column_text(select, 1));
                ++found;
            }
            sqlite3_reset(select);
        }
        sqlite3_finalize(select);
        return found;
    }

    platform_test::TempFolder Folder;
    SQLiteConnection Connection{Folder / "peer.sqlite", "WAL"};
};

void BM_SQLite(benchmark::State& State) {
    const int64_t count = RecordCount();
    const std::vector<int32_t> keys = LookupKeys(count);
    for (auto _ : State) {
        SQLiteDatabase db;
        const int64_t kind = State.range(0);
        if (kind != 0) db.InsertAll(count);
        const double cpuStart = ThreadSeconds();
        const auto start = Clock::now();
        int64_t items = count;
        if (kind == 0) db.InsertAll(count);
        if (kind == 1 && db.Scan() != count) State.SkipWithError("rows missing");
        if (kind == 2) {
            items = static_cast<int64_t>(keys.size());
            if (db.Lookups(keys) != items) State.SkipWithError("keys missing");
        }
        Report(State, items, Since(start));
        State.counters["cpu_ms"] = (ThreadSeconds() - cpuStart) * 1000.0;
    }
}

BENCHMARK(BM_SQLite)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Repetitions(3)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

#endif

}  // namespace
