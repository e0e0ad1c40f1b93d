// The older engine's maintenance through the components, each beside a reference doing
// the same job on files in the same kind of fresh folder, on tables of (ID Integer
// primary key, NAME String(40), AMOUNT Double, DAY Date):
//
// - copy: CopyDataSetRecords from a filled table into an empty one of the same database
//   inside one transaction whose commit flushes, beside SQLite's INSERT INTO t2 SELECT *
//   FROM t1 (journal_mode DELETE, so its commit flushes too);
// - compact: CompactDatabase of a database of about QR4_BENCH_MAINTENANCE_MB megabytes
//   (100 unless set), beside VACUUM of SQLite's database of the same records;
// - backup: Backup without compression or encryption of that database, beside a plain
//   buffered copy of its file (1 MiB reads and writes), the floor;
// - batch move: an append of every record of a filled table into an empty one with
//   CommitCount 1000, beside SQLite reading t1 and inserting into t2 with a commit every
//   1,000 rows (journal_mode WAL, synchronous NORMAL: its commits do not flush, like the
//   move's commits before its last).
//
// The copy and the batch move count QR4_BENCH_COMPONENTS_RECORDS records (100,000
// unless set) and make their databases anew for each repetition outside the timing; the
// compact and backup databases are made once per program. The timed part is reported as
// manual time, once per repetition, 3 repetitions. Run the Release build.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/qr4/ComponentsBenchData.h"
#include "qr4/components/QR4BatchMove.h"
#include "qr4/components/QR4Main.h"
#include "qr4/components/QR4RecordCopy.h"
#include "tests/platform/os/TempFolder.h"

namespace {

using namespace qr4::bench_support;

constexpr int64_t kCommitCount = 1000;
constexpr int64_t kFillStep = 20000;

int64_t DatabaseMegabytes() {
    const char* text = std::getenv("QR4_BENCH_MAINTENANCE_MB");
    const int64_t size = text != nullptr ? std::atoll(text) : 0;
    return size > 0 ? size : 100;
}

double FileMegabytes(const std::string& Path) {
    return static_cast<double>(std::filesystem::file_size(Path)) / 1048576.0;
}

// ---- The older engine's databases ---------------------------------------------------------

// A fresh database with the table T1 holding Count records and the empty table T2 of
// the same fields, both closed.
class TwoTables {
public:
    explicit TwoTables(int64_t Count) {
        Path = Folder / "maintenance.qr4";
        Database = MakeDatabase("BENCH", Path);
        Source = MakeRowTable("BENCH", "T1");
        Dest = MakeRowTable("BENCH", "T2");
        Source->Open();
        Database->StartTransaction();
        AppendRows(*Source, 1, Count);
        Database->Commit(true);
        Source->Close();
    }
    ~TwoTables() {
        try {
            Source->Close();
            Dest->Close();
            Database->Close();
        } catch (...) {
        }
    }

    int64_t DestCount() {
        Dest->Open();
        const int64_t count = Dest->RecordCount();
        Dest->Close();
        return count;
    }

    platform_test::TempFolder Folder;
    std::string Path;
    std::unique_ptr<qr4::TQR4Database> Database;
    std::unique_ptr<qr4::TQR4Table> Source;
    std::unique_ptr<qr4::TQR4Table> Dest;
};

void BM_Copy_Components(benchmark::State& State) {
    const int64_t count = RecordCount();
    for (auto _ : State) {
        TwoTables db(count);
        db.Source->Open();
        db.Dest->Open();
        std::string log;
        const auto start = Clock::now();
        db.Database->StartTransaction();
        qr4::CopyDataSetRecords(*db.Source, *db.Dest, false, qr4::tbopCopy, log);
        db.Database->Commit(true);
        Report(State, count, Since(start));
        db.Source->Close();
        db.Dest->Close();
        if (!log.empty() || db.DestCount() != count) State.SkipWithError("records missing");
    }
}

void BM_BatchMove_Components(benchmark::State& State) {
    const int64_t count = RecordCount();
    for (auto _ : State) {
        TwoTables db(count);
        qr4::TQR4BatchMove move(nullptr);
        move.SetSource(db.Source.get());
        move.SetDestination(db.Dest.get());
        move.SetMode(qr4::batAppend);
        move.SetCommitCount(kCommitCount);
        const auto start = Clock::now();
        move.Execute();
        Report(State, count, Since(start));
        if (move.MovedCount() != count || db.DestCount() != count) State.SkipWithError("records missing");
    }
}

// The database of about DatabaseMegabytes() made once, closed: table T filled by
// steps of 20,000 records until the file reaches the size.
class LargeDatabase {
public:
    static LargeDatabase& Get() {
        static LargeDatabase database;
        return database;
    }

    platform_test::TempFolder Folder;
    std::string Path;
    std::unique_ptr<qr4::TQR4Database> Database;
    int64_t Records = 0;

private:
    LargeDatabase() {
        Path = Folder / "large.qr4";
        Database = MakeDatabase("LARGE", Path);
        auto table = MakeRowTable("LARGE", "T");
        table->Open();
        const auto target = static_cast<double>(DatabaseMegabytes());
        while (FileMegabytes(Path) < target) {
            Database->StartTransaction();
            AppendRows(*table, Records + 1, kFillStep);
            Database->Commit(true);
            Records += kFillStep;
        }
        table->Close();
        Database->Close();
        Database->SetExclusive(true);
    }
};

void BM_Compact_Components(benchmark::State& State) {
    LargeDatabase& db = LargeDatabase::Get();
    for (auto _ : State) {
        const auto start = Clock::now();
        db.Database->CompactDatabase();
        Report(State, db.Records, Since(start));
        State.counters["file_MB"] = FileMegabytes(db.Path);
    }
}

void BM_Backup_Components(benchmark::State& State) {
    LargeDatabase& db = LargeDatabase::Get();
    const std::string backup = db.Folder / "large.bak";
    for (auto _ : State) {
        const auto start = Clock::now();
        db.Database->Backup(backup);
        Report(State, db.Records, Since(start));
        State.counters["file_MB"] = FileMegabytes(db.Path);
        if (std::filesystem::file_size(backup) <= std::filesystem::file_size(db.Path))
            State.SkipWithError("backup too short");
        std::filesystem::remove(backup);
    }
}

// The floor of the backup: the database file read and written by 1 MiB.
void BM_Backup_FileCopy(benchmark::State& State) {
    LargeDatabase& db = LargeDatabase::Get();
    const std::string copy = db.Folder / "large.copy";
    std::vector<char> buffer(1 << 20);
    for (auto _ : State) {
        const auto start = Clock::now();
        std::FILE* in = std::fopen(db.Path.c_str(), "rb");
        std::FILE* out = std::fopen(copy.c_str(), "wb");
        if (in == nullptr || out == nullptr) throw std::runtime_error("cannot open the copy");
        std::setvbuf(in, nullptr, _IONBF, 0);
        std::setvbuf(out, nullptr, _IONBF, 0);
        for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;)
            if (std::fwrite(buffer.data(), 1, n, out) != n) throw std::runtime_error("cannot write the copy");
        std::fclose(in);
        std::fclose(out);
        Report(State, db.Records, Since(start));
        if (std::filesystem::file_size(copy) != std::filesystem::file_size(db.Path))
            State.SkipWithError("copy too short");
        std::filesystem::remove(copy);
    }
}

// ---- SQLite ----------------------------------------------------------------------------

#ifdef QRD_BENCH_SQLITE

// A fresh SQLite database with t1 holding Count rows and an empty t2.
class SQLiteTwoTables {
public:
    SQLiteTwoTables(int64_t Count, const char* JournalMode) : Db(Folder / "peer.sqlite", JournalMode) {
        Db.Exec(std::string("CREATE TABLE t1 ") + SQLiteRowColumns);
        Db.Exec(std::string("CREATE TABLE t2 ") + SQLiteRowColumns);
        sqlite3_stmt* insert = Db.Prepare("INSERT INTO t1 VALUES (?, ?, ?, ?)");
        Db.Exec("BEGIN");
        for (int64_t i = 1; i <= Count; ++i) Db.InsertRow(insert, i);
        Db.Exec("COMMIT");
        sqlite3_finalize(insert);
    }

    platform_test::TempFolder Folder;
    SQLiteConnection Db;
};

void BM_Copy_SQLite(benchmark::State& State) {
    const int64_t count = RecordCount();
    for (auto _ : State) {
        SQLiteTwoTables db(count, "DELETE");
        const auto start = Clock::now();
        db.Db.Exec("INSERT INTO t2 SELECT * FROM t1");
        Report(State, count, Since(start));
        if (db.Db.Count("t2") != count) State.SkipWithError("rows missing");
    }
}

// t1 read in rowid order, each row bound to the insert into t2; a commit every 1,000.
void BM_BatchMove_SQLite(benchmark::State& State) {
    const int64_t count = RecordCount();
    for (auto _ : State) {
        SQLiteTwoTables db(count, "WAL");
        sqlite3_stmt* select = db.Db.Prepare("SELECT id, name, amount, day FROM t1");
        sqlite3_stmt* insert = db.Db.Prepare("INSERT INTO t2 VALUES (?, ?, ?, ?)");
        const auto start = Clock::now();
        int64_t moved = 0;
        db.Db.Exec("BEGIN");
        while (sqlite3_step(select) == SQLITE_ROW) {
            for (int c = 0; c < 4; ++c) sqlite3_bind_value(insert, c + 1, sqlite3_column_value(select, c));
            if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db.Db.Db));
            sqlite3_reset(insert);
            if (++moved % kCommitCount == 0) db.Db.Exec("COMMIT; BEGIN");
        }
        db.Db.Exec("COMMIT");
        Report(State, count, Since(start));
        sqlite3_finalize(select);
        sqlite3_finalize(insert);
        if (moved != count || db.Db.Count("t2") != count) State.SkipWithError("rows missing");
    }
}

// SQLite's database of the same records as LargeDatabase, made once.
class SQLiteLargeDatabase {
public:
    static SQLiteLargeDatabase& Get() {
        static SQLiteLargeDatabase database;
        return database;
    }

    platform_test::TempFolder Folder;
    std::string Path = Folder / "large.sqlite";
    SQLiteConnection Db{Path, "DELETE"};
    int64_t Records = LargeDatabase::Get().Records;

private:
    SQLiteLargeDatabase() {
        Db.Exec(std::string("CREATE TABLE t ") + SQLiteRowColumns);
        sqlite3_stmt* insert = Db.Prepare("INSERT INTO t VALUES (?, ?, ?, ?)");
        for (int64_t first = 1; first <= Records; first += kFillStep) {
            Db.Exec("BEGIN");
            for (int64_t i = first; i < first + kFillStep && i <= Records; ++i) Db.InsertRow(insert, i);
            Db.Exec("COMMIT");
        }
        sqlite3_finalize(insert);
    }
};

void BM_Compact_SQLite(benchmark::State& State) {
    SQLiteLargeDatabase& db = SQLiteLargeDatabase::Get();
    for (auto _ : State) {
        const auto start = Clock::now();
        db.Db.Exec("VACUUM");
        Report(State, db.Records, Since(start));
        State.counters["file_MB"] = FileMegabytes(db.Path);
    }
}

#endif

// Each case beside its reference, in this order.
#define QR4_MAINTENANCE_CASE(Function) \
    BENCHMARK(Function)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond)

QR4_MAINTENANCE_CASE(BM_Copy_Components);
#ifdef QRD_BENCH_SQLITE
QR4_MAINTENANCE_CASE(BM_Copy_SQLite);
#endif
QR4_MAINTENANCE_CASE(BM_Compact_Components);
#ifdef QRD_BENCH_SQLITE
QR4_MAINTENANCE_CASE(BM_Compact_SQLite);
#endif
QR4_MAINTENANCE_CASE(BM_Backup_Components);
QR4_MAINTENANCE_CASE(BM_Backup_FileCopy);
QR4_MAINTENANCE_CASE(BM_BatchMove_Components);
#ifdef QRD_BENCH_SQLITE
QR4_MAINTENANCE_CASE(BM_BatchMove_SQLite);
#endif

}  // namespace
