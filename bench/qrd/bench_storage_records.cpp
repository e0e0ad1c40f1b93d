// Records of a disk table beside SQLite 3 on the same data: 1,000,000 records from a
// fixed seed (an integer key, a 20-character name, a double, a date-time and a note of
// 10 to 100 characters, no compression).
//   Insert       ours: AddRecord of every record for one session, then ApplyChanges
//                once (a transaction's commit) and FlushFileBuffers, in a new plain
//                database of 4096-byte pages; SQLite: one prepared INSERT per row in
//                one transaction (journal_mode=DELETE, synchronous=NORMAL).
//   Scan         ours: GetRecordBuffer with grmNext over every record; SQLite: SELECT *
//                reading every column.
//   RandomReads  100,000 reads by record id (ours) or rowid (SQLite), one random order.
// Each row reports records/s, the file's size and, for ours, the engine memory
// manager's peak; ours_over_sqlite is its time over that of the SQLite row of its group.

#include <benchmark/benchmark.h>
#if defined(QRD_BENCH_SQLITE)
#include <sqlite3.h>
#endif
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/common/RatioReporter.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/storage/pages/QRDCacheThread.h"
#include "qrd/storage/pages/QRDDiskPageManager.h"
#include "tests/qrd/storage/tables/DiskTableFixture.h"

namespace {

// Times the same generated rows going into and coming out of two stores, each kept in a temporary
// folder that its owning struct deletes when destroyed. Rows() supplies one shared data set and
// ReadOrder() one shared list of indices, so both stores do the same work. The insert cases build
// a new store per iteration, while the scan and random-read cases share one filled store per
// engine, made on first use and held in a static pointer. main registers the cases, runs them,
// then empties those pointers before it stops the engine's cache thread.
constexpr int64_t kRecords = 1000000;
constexpr int64_t kReads = 100000;
constexpr uint32_t kSeed = 20261213;
constexpr int32_t kSession = 1;

struct TRow {
    // Equals the row's index in Rows(), so one number finds the row here, its record id in
    // TOurs::Ids and its id in the SQLite table.
    int32_t Key;
    std::string Name;  // 20 characters
    double Value;
    double Stamp;
    std::string Note;  // 10 to 100 characters
};

// Built once, on the first call, and kept until the program ends; SQLite's bindings point straight
// into these strings. The fields of the braced list are evaluated left to right, so the draws from
// the generator come in a fixed order and a seed gives the same rows in every run. Adding or
// moving a draw changes all the data after it.
const std::vector<TRow>& Rows() {
    static const std::vector<TRow> rows = [] {
        std::mt19937 random(kSeed);
        std::vector<TRow> result;
        result.reserve(kRecords);
        auto text = [&](size_t length) {
            std::string s(length, ' ');
            for (char& c : s) c = static_cast<char>('a' + random() % 26);
            return s;
        };
        for (int64_t i = 0; i < kRecords; ++i)
            result.push_back({static_cast<int32_t>(i), text(20), static_cast<double>(random()) / 1000.0,
                              45000.0 + static_cast<double>(random() % 100000) / 7.0, text(10 + random() % 91)});
        // The note's length is 10 plus 0 to 90, so 10 to 100. A stamp is a day count from 45000 to
        // just under 59286, since 99999 / 7 is about 14285.6.
        return result;
    }();
    return rows;
}

// Seeded apart from Rows(), so the order does not replay the draws that made the data. Indices run
// from 0 to 999,999 and are drawn with replacement, so a record can be read more than once.
std::vector<int64_t> ReadOrder() {
    std::mt19937 random(kSeed + 1);
    std::vector<int64_t> order(kReads);
    for (int64_t& i : order) i = static_cast<int64_t>(random() % kRecords);
    return order;
}

std::string NewFolder() {
    // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string
    // that ends with them.
    std::string pattern = (std::filesystem::temp_directory_path() / "qrd-bench-records-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    return pattern;
}

// ---- Ours ---------------------------------------------------------------------------

struct TOurs {
    TOurs() : Folder(NewFolder()), Manager(qrd::TQRDLockParams{1000, 1}) {
        Manager.CreateAndOpenDatabase(Folder + "/records.qrd", u"", 100, 4096, 8, true);
        // The order of these fields is the index used by Field(0) to Field(4) in Fill.
        Table = std::make_unique<tables_test::DiskTableFixture>(
            &Manager, std::vector<tables_test::FieldSpec>{{u"ID", qrd::bftSignedInt32, 0},
                                                         {u"NAME", qrd::bftChar, 20},
                                                         {u"VALUE", qrd::bftDouble, 0},
                                                         {u"STAMP", qrd::bftDateTime, 0},
                                                         {u"NOTE", qrd::bftVarchar, 100}});
        Buffer.assign(static_cast<size_t>(Table->MemorySize), 0);
    }
    // The order matters: the table works through a pointer to Manager, so it goes first; then the
    // database is closed, and only then is its folder removed. An exception from closing is
    // swallowed, because one leaving a destructor would end the program.
    ~TOurs() {
        Table.reset();
        try {
            Manager.CloseDatabase();
        } catch (...) {
        }
        std::error_code ignored;
        std::filesystem::remove_all(Folder, ignored);
    }
    // Lays each row out in the one reused Buffer at the offsets the table gives, adds it, and
    // keeps the returned id at the row's own index. Meant to run once per object: a second run
    // would append another million ids.
    void Fill() {
        Ids.reserve(kRecords);
        for (const TRow& row : Rows()) {
            uint8_t* b = Buffer.data();
            std::memcpy(b + Table->Field(0).MemoryOffset, &row.Key, 4);
            // The extra byte is the terminating zero: 21 bytes for a name, up to 101 for a note.
            // It also ends a short note where a longer one from an earlier row has left its tail
            // in the buffer.
            std::memcpy(b + Table->Field(1).MemoryOffset, row.Name.c_str(), row.Name.size() + 1);
            std::memcpy(b + Table->Field(2).MemoryOffset, &row.Value, 8);
            std::memcpy(b + Table->Field(3).MemoryOffset, &row.Stamp, 8);
            std::memcpy(b + Table->Field(4).MemoryOffset, row.Note.c_str(), row.Note.size() + 1);
            qrd::TQRDRecordID id;
            Table->Records->AddRecord(b, id, kSession);
            Ids.push_back(id);
        }
        // The changes are applied before the flush, so the flush covers them and the insert time
        // includes both.
        Table->Apply();
        Manager.FlushFileBuffers();
    }
    int64_t FileSize() const { return static_cast<int64_t>(std::filesystem::file_size(Folder + "/records.qrd")); }

    std::string Folder;
    // Declared after Folder and before Table, so it is constructed once the folder exists and
    // would outlive the table even without the explicit reset in the destructor.
    qrd::TQRDDiskPageManager Manager;
    std::unique_ptr<tables_test::DiskTableFixture> Table;
    std::vector<uint8_t> Buffer;
    std::vector<qrd::TQRDRecordID> Ids;
};

// Returns the holder itself and not the object, so that main can destroy the store through it. Any
// call that finds the holder empty builds and fills a new store.
std::unique_ptr<TOurs>& FilledOurs() {
    static std::unique_ptr<TOurs> ours;
    if (!ours) {
        ours = std::make_unique<TOurs>();
        ours->Fill();
    }
    return ours;
}

void SetOurCounters(benchmark::State& state, int64_t records, int64_t fileSize) {
    state.SetItemsProcessed(state.iterations() * records);
    state.counters["file_bytes"] = static_cast<double>(fileSize);
    qrd::TQRDMemoryManagerHolder memory;
    state.counters["engine_peak_bytes"] = static_cast<double>(memory.Manager().MaxMemAllocated());
}

void OursInsert(benchmark::State& state) {
    int64_t fileSize = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto ours = std::make_unique<TOurs>();
        // Called for its side effect: the first call generates the million rows, which must happen
        // while the timer is paused.
        Rows();
        state.ResumeTiming();
        ours->Fill();
        state.PauseTiming();
        // Must be read before the reset, which deletes the folder with the file.
        fileSize = ours->FileSize();
        ours.reset();
        // The benchmark loop expects a running timer when an iteration ends, so the pause around
        // the clean-up has to be closed here.
        state.ResumeTiming();
    }
    SetOurCounters(state, kRecords, fileSize);
}

void OursScan(benchmark::State& state) {
    TOurs& ours = *FilledOurs();
    std::vector<uint8_t> out(static_cast<size_t>(ours.Table->MemorySize));
    int64_t seen = 0;
    for (auto _ : state) {
        qrd::TQRDNavigationInfo info;
        info.SessionID = kSession;
        info.RecordBuffer = out.data();
        // Together with grmNext this starts the pass at the first record; info is made anew for
        // each pass so that every pass starts there.
        info.FirstPosition = true;
        info.GetRecordMode = qrd::grmNext;
        seen = 0;
        // The first call fetches the first record and the loop step each later one, so a full pass
        // takes 1,000,001 calls, the last of which ends the loop. seen restarts at zero per pass,
        // so the check after the loop judges the last pass.
        for (ours.Table->Records->GetRecordBuffer(info); info.GetRecordResult == qrd::grrOK;
             ours.Table->Records->GetRecordBuffer(info))
            ++seen;
        const int64_t result = seen;
        benchmark::DoNotOptimize(result);
    }
    if (seen != kRecords) state.SkipWithError("the scan missed records");
    SetOurCounters(state, kRecords, ours.FileSize());
}

void OursRandomReads(benchmark::State& state) {
    TOurs& ours = *FilledOurs();
    const std::vector<int64_t> order = ReadOrder();
    std::vector<uint8_t> out(static_cast<size_t>(ours.Table->MemorySize));
    for (auto _ : state) {
        for (int64_t i : order) {
            qrd::TQRDNavigationInfo info;
            info.SessionID = kSession;
            info.RecordBuffer = out.data();
            // Reads the record named by RecordID, without stepping from an earlier position.
            info.GetRecordMode = qrd::grmCurrent;
            info.RecordID = ours.Ids[static_cast<size_t>(i)];
            ours.Table->Records->GetRecordBuffer(info);
            const uint8_t first = out[static_cast<size_t>(ours.Table->Field(0).MemoryOffset)];
            benchmark::DoNotOptimize(first);
        }
    }
    SetOurCounters(state, kReads, ours.FileSize());
}

// ---- SQLite -------------------------------------------------------------------------

#if defined(QRD_BENCH_SQLITE)

struct TSqlite {
    TSqlite() : Folder(NewFolder()) {
        if (sqlite3_open((Folder + "/records.db").c_str(), &Db) != SQLITE_OK) throw std::runtime_error("sqlite open");
        Exec("PRAGMA journal_mode=DELETE");
        Exec("PRAGMA synchronous=NORMAL");
        // An INTEGER PRIMARY KEY is SQLite's rowid itself, so a lookup by id searches the table's
        // own tree with no second index.
        Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, value REAL, stamp INTEGER, note TEXT)");
    }
    // sqlite3_close refuses a connection that still has prepared statements, so every function
    // here that prepares one finalizes it before it returns.
    ~TSqlite() {
        sqlite3_close(Db);
        std::error_code ignored;
        std::filesystem::remove_all(Folder, ignored);
    }
    void Exec(const char* sql) {
        if (sqlite3_exec(Db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(Db));
    }
    void Fill() {
        Exec("BEGIN");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(Db, "INSERT INTO t VALUES(?, ?, ?, ?, ?)", -1, &insert, nullptr);
        for (const TRow& row : Rows()) {
            sqlite3_bind_int(insert, 1, row.Key);
            // SQLITE_STATIC makes SQLite use the string without copying it, which holds because
            // Rows() outlives the statement.
            sqlite3_bind_text(insert, 2, row.Name.c_str(), static_cast<int>(row.Name.size()), SQLITE_STATIC);
            sqlite3_bind_double(insert, 3, row.Value);
            // Turns days into whole milliseconds: 45000.5 becomes 3,888,043,200,000, too large for
            // a 32-bit bind.
            sqlite3_bind_int64(insert, 4, static_cast<sqlite3_int64>(row.Stamp * 86400000.0));
            sqlite3_bind_text(insert, 5, row.Note.c_str(), static_cast<int>(row.Note.size()), SQLITE_STATIC);
            sqlite3_step(insert);
            // Readies the statement for the next row. Old bindings survive a reset, but all five
            // are set again each time.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        Exec("COMMIT");
    }
    int64_t FileSize() const { return static_cast<int64_t>(std::filesystem::file_size(Folder + "/records.db")); }

    std::string Folder;
    sqlite3* Db = nullptr;
};

std::unique_ptr<TSqlite>& FilledSqlite() {
    static std::unique_ptr<TSqlite> sqlite;
    if (!sqlite) {
        sqlite = std::make_unique<TSqlite>();
        sqlite->Fill();
    }
    return sqlite;
}

void SqliteInsert(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto sqlite = std::make_unique<TSqlite>();
        Rows();
        state.ResumeTiming();
        sqlite->Fill();
        state.PauseTiming();
        state.counters["file_bytes"] = static_cast<double>(sqlite->FileSize());
        sqlite.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void SqliteScan(benchmark::State& state) {
    TSqlite& sqlite = *FilledSqlite();
    for (auto _ : state) {
        sqlite3_stmt* select = nullptr;
        // Prepared inside the timed loop, so each pass also pays for compiling the query.
        sqlite3_prepare_v2(sqlite.Db, "SELECT * FROM t", -1, &select, nullptr);
        int64_t sum = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            sum += sqlite3_column_int(select, 0);
            sum += sqlite3_column_bytes(select, 1);
            sum += static_cast<int64_t>(sqlite3_column_double(select, 2));
            // Only the lowest bit is added; the sum exists just to make use of every column.
            sum += sqlite3_column_int64(select, 3) & 1;
            sum += sqlite3_column_bytes(select, 4);
        }
        sqlite3_finalize(select);
        const int64_t result = sum;
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.counters["file_bytes"] = static_cast<double>(sqlite.FileSize());
}

void SqliteRandomReads(benchmark::State& state) {
    TSqlite& sqlite = *FilledSqlite();
    const std::vector<int64_t> order = ReadOrder();
    sqlite3_stmt* select = nullptr;
    // Prepared once outside the loop, so a timed read is a bind, a step and a reset.
    sqlite3_prepare_v2(sqlite.Db, "SELECT * FROM t WHERE id = ?", -1, &select, nullptr);
    for (auto _ : state) {
        for (int64_t i : order) {
            sqlite3_bind_int64(select, 1, i);
            if (sqlite3_step(select) == SQLITE_ROW) {
                const int64_t bytes = sqlite3_column_bytes(select, 4);
                benchmark::DoNotOptimize(bytes);
            }
            // A statement that has been stepped must be reset before it accepts a new binding.
            sqlite3_reset(select);
        }
    }
    sqlite3_finalize(select);
    state.SetItemsProcessed(state.iterations() * kReads);
    state.counters["file_bytes"] = static_cast<double>(sqlite.FileSize());
}

#endif

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The SQLite row of each group first: it is the reference of the ratio.
    const auto ms = benchmark::kMillisecond;
#if defined(QRD_BENCH_SQLITE)
    // One fixed iteration, as each builds a whole database. Real time is used so that waiting for
    // the disk counts too.
    benchmark::RegisterBenchmark("Insert/sqlite", SqliteInsert)->Iterations(1)->UseRealTime()->Unit(ms);
#endif
    benchmark::RegisterBenchmark("Insert/ours", OursInsert)->Iterations(1)->UseRealTime()->Unit(ms);
#if defined(QRD_BENCH_SQLITE)
    benchmark::RegisterBenchmark("Scan/sqlite", SqliteScan)->UseRealTime()->Unit(ms);
#endif
    benchmark::RegisterBenchmark("Scan/ours", OursScan)->UseRealTime()->Unit(ms);
#if defined(QRD_BENCH_SQLITE)
    benchmark::RegisterBenchmark("RandomReads/sqlite", SqliteRandomReads)->UseRealTime()->Unit(ms);
#endif
    benchmark::RegisterBenchmark("RandomReads/ours", OursRandomReads)->UseRealTime()->Unit(ms);
    bench::RatioReporter reporter("sqlite", "ours_over_sqlite");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Destroys the store while the engine's cache thread is still up; left to static destruction,
    // it would close its database only after main had returned.
    FilledOurs().reset();
#if defined(QRD_BENCH_SQLITE)
    FilledSqlite().reset();
#endif
    qrd::ShutDownCacheManagerThread();
    benchmark::Shutdown();
    return 0;
}
