// Records of a disk table of the older engine beside SQLite 3 on the same data: one
// million records of an integer key, a 20-character name, a double, a date-time and a
// varchar note of 10 to 100 characters (a row of 48 bytes, 84 rows to a page). Each
// side inserts every record, scans them all and updates every record (the double and the
// note), each phase closed by what a commit does (ours: the session's changes applied and
// the file flushed; SQLite: one transaction per phase with a prepared statement).
//
// Counters: records per second, file size, the engine memory manager's peak, and the
// process's peak RSS. Run the Release build: the phases run once each, in order.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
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

#include "qr4/crypto/streams/QR4StartUp.h"
#include "tests/qr4/storage/tables/RecordFixture.h"

namespace {

// QR4_BENCH_RECORDS (on the compile line, or in the environment at run time) makes a
// smaller run for a quick look.
#ifndef QR4_BENCH_RECORDS
#define QR4_BENCH_RECORDS 1'000'000
#endif
// Drives two stores through the same generated rows, in benchmarks that build on each other: an
// insert fills the table which the scan then counts and the update rewrites. Rows() makes the data
// once, while OursSide() and PeerSide() each keep one store, created on first use, so the phases
// share its state. Every benchmark fetches its store before Timed starts the clock, which keeps
// set-up out of the figures, and reports through SetCounters afterwards. The order of registration
// and the single iteration per benchmark are therefore part of the measurement.
int32_t RecordCount() {
    const char* text = std::getenv("QR4_BENCH_RECORDS");
    // An unset variable and text without leading digits both give 0, which selects the compiled
    // default below; "5000" gives 5000.
    const long value = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    // The upper bound also keeps the cast to int32_t in range: 100,000,000 fits, and anything
    // larger falls back to the default.
    return value > 0 && value <= 100'000'000 ? static_cast<int32_t>(value) : QR4_BENCH_RECORDS;
}
const int32_t kRecords = RecordCount();

struct Row {
    int32_t Key;
    std::string Name;
    double Value;
    double Stamp;
    std::string Note;
};

// Built on the first call and kept for the whole process, so both stores see identical data and
// SQLite can bind pointers into these strings without copying them.
const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = [] {
        // The fixed seed makes the generator yield the same sequence on every run.
        std::mt19937 random(4242);
        std::vector<Row> made;
        made.reserve(kRecords);
        for (int32_t i = 0; i < kRecords; ++i) {
            Row row;
            row.Key = i;
            row.Name = "name" + std::to_string(random() % 100000000);
            // "name" plus one to eight digits is 5 to 12 characters; "name42" gets 14 trailing
            // spaces to reach the column's width of 20.
            row.Name.resize(20, ' ');
            row.Value = static_cast<double>(random()) / 1000.0;
            // The remainder is 0 to 99999, so the stamp runs from 45000.00 to 45999.99 in steps of
            // 0.01.
            row.Stamp = 45000.0 + static_cast<double>(random() % 100000) / 100.0;
            // The length is 10 plus 0 to 90, and the note is one letter repeated that many times.
            row.Note.assign(10 + random() % 91, static_cast<char>('a' + random() % 26));
            made.push_back(std::move(row));
        }
        return made;
    }();
    return rows;
}

// The peak covers the whole process up to now, including the generated rows and earlier phases, so
// it can only stay level or rise from one benchmark to the next.
double PeakRSSMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in kilobytes, so one division gives megabytes.
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Uses the overload that reports through an error code, so a file that cannot be measured counts
// as 0 instead of ending the run with an exception.
double FileMegabytes(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0.0 : static_cast<double>(size) / (1024.0 * 1024.0);
}

// ---- Ours ------------------------------------------------------------------------------------------

struct Ours {
    Ours() {
        qr4::StartUp();
        Fixture.Open({{"ID", qr4::bftSignedInt32, 0},
                      {"NAME", qr4::bftChar, 20},
                      {"VALUE", qr4::bftDouble, 0},
                      {"STAMP", qr4::bftDateTime, 0},
                      {"NOTE", qr4::bftVarchar, 100}});
        // The figures hold for one particular layout, so a change in record or page size stops the
        // run here rather than quietly measuring something else.
        if (Fixture.DiskSize() != 48 || Fixture.Manager->RecordsPerPage() != 84)
            throw std::runtime_error("unexpected row layout");
    }
    // The session's changes are applied first and the flush follows, so that the flush covers them
    // too.
    void Commit() {
        Fixture.Commit();
        Fixture.Pages()->FlushFileBuffers();
    }
    // Sets all five fields each time, so one record buffer can serve every row with nothing left
    // over from the row before. The update passes Changed as true, which adds 1 to the double and
    // "!" to the note and leaves the key, name and stamp as inserted.
    void Fill(qr4_tables_test::TRecord& record, const Row& row, bool Changed) {
        record.SetInt32(0, row.Key);
        record.SetText(1, row.Name);
        record.SetDouble(2, Changed ? row.Value + 1 : row.Value);
        record.SetDouble(3, row.Stamp);
        // The note as it lies for the insert (a copy only where the update changes it).
        if (Changed)
            record.SetText(4, row.Note + "!");
        else
            record.SetText(4, row.Note);
    }

    qr4_tables_test::RecordFixture Fixture;
    // Ids[i] belongs to Rows()[i]. The insert fills the list and the update finds its records
    // through it.
    std::vector<qr4::TQR4RecordID> Ids;
};

Ours& OursSide() {
    static Ours ours;
    return ours;
}

void SetCounters(benchmark::State& state, double seconds, const std::string& file) {
    // One million records in 2 seconds gives 500,000 per second.
    state.counters["records_per_s"] = static_cast<double>(kRecords) / seconds;
    state.counters["file_MB"] = FileMegabytes(file);
    state.counters["engine_peak_MB"] = static_cast<double>(qr4::MemoryManager->MaxMemAllocated()) / (1024.0 * 1024.0);
    state.counters["peak_RSS_MB"] = PeakRSSMegabytes();
}

// Returns the elapsed seconds of one call of body, on a clock that never goes backwards when the
// system time is adjusted.
template <class Body>
double Timed(Body body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Ours_Insert(benchmark::State& state) {
    Ours& ours = OursSide();
    const auto& rows = Rows();
    for (auto _ : state) {
        const double seconds = Timed([&] {
            qr4_tables_test::TRecord record = ours.Fixture.NewRecord();
            // Sized before the loop, so that each AddRecord call has an element to receive its id
            // and the vector never grows between records.
            ours.Ids.resize(rows.size());
            for (size_t i = 0; i < rows.size(); ++i) {
                ours.Fill(record, rows[i], false);
                ours.Fixture.Manager->AddRecord(record.Data(), ours.Ids[i], ours.Fixture.S);
            }
            // Inside the timed body, so the cost of applying and flushing the changes counts
            // towards the phase.
            ours.Commit();
        });
        state.SetIterationTime(seconds);
        // Called after the commit and outside the timed part, so the file size includes this phase
        // and reading the counters costs it nothing.
        SetCounters(state, seconds, ours.Fixture.Path());
    }
}

void BM_Ours_Scan(benchmark::State& state) {
    Ours& ours = OursSide();
    for (auto _ : state) {
        int64_t count = 0;
        const double seconds = Timed([&] {
            qr4_tables_test::TRecord record = ours.Fixture.NewRecord();
            // The same info object goes into every call and the loop changes nothing in it between
            // calls, so it has to live across the whole scan, as does the record whose buffer it
            // points to.
            qr4::TQR4NavigationInfo info;
            info.SessionID = ours.Fixture.S;
            info.GetRecordMode = qr4::grmNext;
            info.FirstPosition = true;
            info.RecordBuffer = record.Data();
            for (;;) {
                ours.Fixture.Manager->GetRecordBuffer(info);
                // Any result but grrOK ends the loop, whether the table's end or a failure; the
                // count check after the timing tells a full scan from a short one.
                if (info.GetRecordResult != qr4::grrOK) break;
                ++count;
            }
            ours.Commit();
        });
        // The const copy selects DoNotOptimize's overload for const references, which only reads
        // the value.
        const int64_t seen = count;
        benchmark::DoNotOptimize(seen);
        if (seen != kRecords) state.SkipWithError("scan missed records");
        state.SetIterationTime(seconds);
        SetCounters(state, seconds, ours.Fixture.Path());
    }
}

void BM_Ours_Update(benchmark::State& state) {
    Ours& ours = OursSide();
    const auto& rows = Rows();
    // The record ids are BM_Ours_Insert's.
    if (ours.Ids.size() != rows.size()) {
        state.SkipWithError("BM_Ours_Update needs BM_Ours_Insert to run first");
        return;
    }
    for (auto _ : state) {
        const double seconds = Timed([&] {
            qr4_tables_test::TRecord record = ours.Fixture.NewRecord();
            for (size_t i = 0; i < rows.size(); ++i) {
                ours.Fill(record, rows[i], true);
                ours.Fixture.Manager->UpdateRecord(record.Data(), ours.Ids[i], ours.Fixture.S);
            }
            ours.Commit();
        });
        state.SetIterationTime(seconds);
        SetCounters(state, seconds, ours.Fixture.Path());
    }
}

// One iteration is required: a second would add every row again, and the scan would then count
// twice kRecords. UseManualTime makes the seconds given to SetIterationTime the reported time.
BENCHMARK(BM_Ours_Insert)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_Scan)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_Update)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- SQLite ----------------------------------------------------------------------------------------

#ifdef QRD_BENCH_SQLITE

struct Peer {
    Peer() {
        // The counters read the engine's memory manager, which only the engine's start-up
        // makes: a run of the SQLite rows alone needs it too.
        qr4::StartUp();
        Path = Folder / "peer.sqlite";
        if (sqlite3_open(Path.c_str(), &Db) != SQLITE_OK) throw std::runtime_error("cannot open SQLite");
        // SQLite applies a new page size only while the database is still empty, so this comes
        // before the table is created.
        Exec("PRAGMA page_size=4096");
        Exec("PRAGMA journal_mode=DELETE");
        Exec("PRAGMA synchronous=NORMAL");
        // An INTEGER PRIMARY KEY is SQLite's own row id, so the key needs no separate index.
        Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, value REAL, stamp REAL, note TEXT)");
    }
    // Runs before the members are destroyed, so the connection is closed while Folder still
    // exists. sqlite3_close refuses while statements are open, which is why each phase finalizes
    // its own.
    ~Peer() { sqlite3_close(Db); }
    void Exec(const char* sql) {
        if (sqlite3_exec(Db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(Db));
    }
    // The caller owns the returned statement and must finalize it. The -1 makes SQLite read the
    // text up to its terminating zero.
    sqlite3_stmt* Prepare(const char* sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(Db, sql, -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(Db));
        return statement;
    }

    platform_test::TempFolder Folder;
    std::string Path;
    sqlite3* Db = nullptr;
};

Peer& PeerSide() {
    static Peer peer;
    return peer;
}

void BM_SQLite_Insert(benchmark::State& state) {
    Peer& peer = PeerSide();
    const auto& rows = Rows();
    for (auto _ : state) {
        const double seconds = Timed([&] {
            // Without an open transaction SQLite would commit after every single row.
            peer.Exec("BEGIN");
            sqlite3_stmt* insert = peer.Prepare("INSERT INTO t VALUES (?, ?, ?, ?, ?)");
            for (const Row& row : rows) {
                sqlite3_bind_int(insert, 1, row.Key);
                // SQLITE_STATIC makes SQLite use the string in place; the rows outlive the
                // statement, so the pointer stays valid.
                sqlite3_bind_text(insert, 2, row.Name.c_str(), static_cast<int>(row.Name.size()), SQLITE_STATIC);
                sqlite3_bind_double(insert, 3, row.Value);
                sqlite3_bind_double(insert, 4, row.Stamp);
                sqlite3_bind_text(insert, 5, row.Note.c_str(), static_cast<int>(row.Note.size()), SQLITE_STATIC);
                sqlite3_step(insert);
                // A statement must be reset before its parameters can be bound again for the next
                // row.
                sqlite3_reset(insert);
            }
            sqlite3_finalize(insert);
            peer.Exec("COMMIT");
        });
        state.SetIterationTime(seconds);
        SetCounters(state, seconds, peer.Path);
    }
}

void BM_SQLite_Scan(benchmark::State& state) {
    Peer& peer = PeerSide();
    for (auto _ : state) {
        int64_t count = 0;
        double sum = 0;
        const double seconds = Timed([&] {
            peer.Exec("BEGIN");
            sqlite3_stmt* select = peer.Prepare("SELECT * FROM t");
            while (sqlite3_step(select) == SQLITE_ROW) {
                // Columns count from 0 here, whereas bound parameters count from 1. Every column
                // is read and feeds the sum or DoNotOptimize, so fetching the values is part of
                // the measured work.
                sum += sqlite3_column_int(select, 0);
                sum += static_cast<double>(sqlite3_column_bytes(select, 1));
                sum += sqlite3_column_double(select, 2) + sqlite3_column_double(select, 3);
                sum += static_cast<double>(sqlite3_column_bytes(select, 4));
                benchmark::DoNotOptimize(static_cast<const void*>(sqlite3_column_text(select, 1)));
                benchmark::DoNotOptimize(static_cast<const void*>(sqlite3_column_text(select, 4)));
                ++count;
            }
            sqlite3_finalize(select);
            peer.Exec("COMMIT");
        });
        const double total = sum;
        benchmark::DoNotOptimize(total);
        if (count != kRecords) state.SkipWithError("scan missed records");
        state.SetIterationTime(seconds);
        SetCounters(state, seconds, peer.Path);
    }
}

void BM_SQLite_Update(benchmark::State& state) {
    Peer& peer = PeerSide();
    const auto& rows = Rows();
    for (auto _ : state) {
        const double seconds = Timed([&] {
            peer.Exec("BEGIN");
            // Only the two changed columns are named, and the key is the third parameter although
            // it is the table's first column.
            sqlite3_stmt* update = peer.Prepare("UPDATE t SET value = ?, note = ? WHERE id = ?");
            for (const Row& row : rows) {
                const std::string note = row.Note + "!";
                sqlite3_bind_double(update, 1, row.Value + 1);
                // The note is a local that dies with each pass while the binding survives the
                // reset, so SQLite is told to take its own copy.
                sqlite3_bind_text(update, 2, note.c_str(), static_cast<int>(note.size()), SQLITE_TRANSIENT);
                sqlite3_bind_int(update, 3, row.Key);
                sqlite3_step(update);
                sqlite3_reset(update);
            }
            sqlite3_finalize(update);
            peer.Exec("COMMIT");
        });
        state.SetIterationTime(seconds);
        SetCounters(state, seconds, peer.Path);
    }
}

// A single iteration here too: a second insert would repeat the same primary keys.
BENCHMARK(BM_SQLite_Insert)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_Scan)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_Update)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

#endif

}  // namespace
