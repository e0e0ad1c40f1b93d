// The older engine's local session and cursor beside SQLite 3 on one table of records:
// inserts (committed every 10,000 records without and with a flush, and in one
// transaction), full scans in record order and in primary-index order, and a scan of an
// enciphered database.
//
// The record: ID autoincrement (primary index), N integer, L large integer, D double,
// CUR currency, DT date-time, B Boolean, NAME string(40), CODE char(8), and NOTE a memo
// (zlib 1) of 100 bytes in every tenth record. SQLite's table has the same columns.
// Each case makes its own database in a fresh folder outside the timing; the timed part
// is reported as manual time, once per repetition, 3 repetitions, and its CPU time in
// this thread as the counter cpu_ms. The record count is
// QR4_BENCH_LOCAL_RECORDS (1,000,000 unless set). Run the Release build.

#include <sys/resource.h>
#include <time.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "qr4/core/local/QR4LocalEngine.h"
#include "qr4/crypto/streams/QR4StartUp.h"
#include "qr4/foundation/QR4Memory.h"
#include "qr4/storage/tables/QR4TablesStartUp.h"
#include "tests/platform/os/TempFolder.h"

#ifdef QRD_BENCH_SQLITE
#include <sqlite3.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

int64_t RecordCount() {
    const char* text = std::getenv("QR4_BENCH_LOCAL_RECORDS");
    // Text that is no number gives 0, so an unset variable, zero, a negative number and plain
    // words all end in the default. "5000" gives 5000 records.
    const int64_t count = text != nullptr ? std::atoll(text) : 0;
    return count > 0 ? count : 1000000;
}

uint64_t Mix(uint64_t X) {
    X += 0x9E3779B97F4A7C15ULL;
    X = (X ^ (X >> 30)) * 0xBF58476D1CE4E5B9ULL;
    X = (X ^ (X >> 27)) * 0x94D049BB133111EBULL;
    return X ^ (X >> 31);
}

// One record of the seeded generator.
struct Row {
    explicit Row(int64_t I) {
        const uint64_t r = Mix(static_cast<uint64_t>(I));
        // The low 32 bits are taken, so N can be negative.
        N = static_cast<int32_t>(r);
        // A second mixing gives L bits of its own instead of repeating those of N.
        L = static_cast<int64_t>(Mix(r));
        D = static_cast<double>(r % 1000000) / 7.0;
        // The amount is in ten-thousandths: 12345 stands for 1.2345, and the largest is 9999.9999.
        // The SQLite side divides by 10000 to match.
        Cur = static_cast<int64_t>(r % 100000000);
        DT = 40000.0 + static_cast<double>(r % 10000) / 3.0;
        B = (r & 1) != 0;
        // The text has at most 5 + 8 + 17 = 30 characters, within the 40 of NAME. The code below
        // has at most 7, within the 8 of CODE.
        Name = "name " + std::to_string(r % 100000000) + " of the benchmark";
        Code = "C" + std::to_string(r % 1000000);
        // Records 10, 20, 30 and so on get a note of one letter repeated 100 times, which
        // compresses very well. An empty Note stands for null on both sides.
        if (I % 10 == 0) Note.assign(100, static_cast<char>('a' + r % 26));
    }
    int32_t N;
    int64_t L;
    double D;
    int64_t Cur;
    double DT;
    bool B;
    std::string Name;
    std::string Code;
    std::string Note;
};

double PeakRSSMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB. It is the peak of the whole process and never falls, so a case
    // reports at least the peak of the cases run before it.
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The calling thread's CPU time in seconds (user and system).
double ThreadSeconds() {
    // Work done on other threads is not in this clock, so it can be less than the CPU time of the
    // whole process.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

int64_t FileSize(const std::string& Path) {
    std::error_code error;
    // The overload with an error code does not throw; a file that cannot be measured counts as 0
    // bytes.
    const auto size = std::filesystem::file_size(Path, error);
    return error ? 0 : static_cast<int64_t>(size);
}

// ---- Ours ------------------------------------------------------------------------------

// A fresh database with the table T and a session; the engine starts once.
class OurDatabase {
public:
    explicit OurDatabase(uint8_t Cipher = qr4::craNone) {
        // The engine and the registry live until the program ends.
        static const struct Engine {
            // This runs when the first OurDatabase is built, in the order base, tables, local
            // engine. Later databases find the engine running.
            Engine() {
                qr4::StartUp();
                qr4::StartUpStorageTables();
                qr4::StartUpLocalEngine();
            }
            ~Engine() {
                // The local engine is shut down before the tables it was started after. An
                // exception must not leave a destructor, as that would end the program, so one
                // from the tables is dropped.
                qr4::ShutDownLocalEngine();
                try {
                    qr4::ShutDownStorageTables();
                } catch (...) {
                }
            }
        } engine;
        Path = Folder / "local.qr4";
        Session.SetDatabaseName(Path);
        Session.SetDatabaseFileName(Path);
        Session.Options() = {10, 4096, 8, 10};
        Session.LockParams() = {5, 1};
        // The cipher and its password are set before CreateDatabase, as the file is created with
        // the session's settings.
        Session.CryptoParams().CryptoAlgorithm = Cipher;
        if (Cipher != qr4::craNone) Session.CryptoParams().Password = "bench-secret";
        Session.CreateDatabase();
        // The session must be connected before MakeTable, which reaches the table through the
        // session's database data.
        Session.SetConnected(true);
        MakeTable();
    }
    ~OurDatabase() {
        // The cursor points at the session, so it is closed before the session disconnects.
        Close();
        try {
            Session.SetConnected(false);
        } catch (...) {
        }
    }

    void Open(bool Exclusive) {
        // A cursor left from an earlier Open is released first, so a scan can follow InsertAll
        // without a separate Close.
        Close();
        Cursor = std::make_unique<qr4::TQR4LocalCursor>();
        Cursor->FSession = &Session;
        Cursor->SetTableName("T");
        Cursor->FExclusive = Exclusive;
        Cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
        // The buffer is asked for after the table is open, when the cursor knows its fields and so
        // its record size.
        Buffer = Cursor->AllocateRecordBuffer();
        std::memset(Buffer, 0, static_cast<size_t>(Cursor->FRecordBufferSize));
        // The cursor and this class share one buffer: what Insert sets in it is what gets posted,
        // and what the cursor reads is where Scan looks.
        Cursor->FCurrentRecordBuffer = Buffer;
    }
    void Close() {
        // Makes a second call harmless, as when the destructor runs after an explicit Close.
        if (Cursor == nullptr) return;
        // The steps run from the inside out: the cursor lets go of the buffer, frees it while the
        // table is still open, closes the table and is then destroyed.
        Cursor->FCurrentRecordBuffer = nullptr;
        Cursor->FreeRecordBuffer(Buffer);
        Cursor->CloseTable();
        Cursor.reset();
    }

    // Needs an open cursor. Fields are addressed by their place in MakeTable: 0 is ID, which is
    // left to the engine, and 1 is N.
    void Insert(int64_t I) {
        const Row row(I);
        qr4::TQR4LocalCursor& c = *Cursor;
        // The buffer still holds the previous record. Initialising it keeps an old value or NOTE
        // from passing into a record that has none.
        c.InternalInitRecord(Buffer, true);
        c.SetFieldData(1, &row.N, Buffer);
        c.SetFieldData(2, &row.L, Buffer);
        c.SetFieldData(3, &row.D, Buffer);
        c.SetFieldData(4, &row.Cur, Buffer);
        c.SetFieldData(5, &row.DT, Buffer);
        // The Boolean field is handed over as 16 bits. A C++ bool is usually one byte, so its
        // address would not do.
        const uint16_t flag = row.B ? 1 : 0;
        c.SetFieldData(6, &flag, Buffer);
        c.SetFieldData(7, row.Name.c_str(), Buffer);
        c.SetFieldData(8, row.Code.c_str(), Buffer);
        if (!row.Note.empty()) {
            qr4::TQR4Stream* note = c.InternalCreateBlobStream(true, 9, qr4::bomWrite);
            note->WriteBuffer(row.Note.data(), static_cast<int64_t>(row.Note.size()));
            // The write stream is closed through the cursor by field number, before the record is
            // inserted and posted.
            c.InternalCloseBLOB(9);
        }
        c.InternalInsert();
        c.InternalPost(true);
        // A failed post can show in the cursor's error code instead of an exception. Turning it
        // into one stops the run at the first bad record.
        if (c.FErrorCode != 0) throw std::runtime_error(c.FErrorMessage);
    }

    // Inserts Count records, committed every Batch records (0: in one transaction).
    void InsertAll(int64_t Count, int64_t Batch, bool Flush) {
        // Opening the table happens in here, so it is part of the measured insert time.
        Open(true);
        Session.StartTransaction();
        for (int64_t i = 1; i <= Count; ++i) {
            Insert(i);
            // Batch is tested first, so 0 never becomes a divisor. The test i < Count leaves the
            // last batch to the commit after the loop: 20,000 records make two commits, not a
            // third, empty one.
            if (Batch > 0 && i % Batch == 0 && i < Count) {
                Session.Commit(Flush);
                Session.StartTransaction();
            }
        }
        Session.Commit(Flush);
    }

    // Reads every record: each field, and NOTE whole when it is set. Answers the count.
    int64_t Scan(const std::string& IndexName) {
        qr4::TQR4LocalCursor& c = *Cursor;
        // The index is chosen before going to the start; an empty name gives record order.
        c.SetIndexName(IndexName);
        c.InternalFirst();
        int64_t count = 0;
        // This must hold the largest of the fields 0 to 8, which is NAME with its 40 characters. A
        // wider column in MakeTable needs a larger buffer.
        uint8_t field[64];
        std::vector<uint8_t> note;
        // Any result but grrOK ends the scan, an error as well as the end of the table, so the
        // caller compares the count with the number inserted.
        while (c.GetRecordBuffer(qr4::grmNext) == qr4::grrOK) {
            ++count;
            for (int32_t f = 0; f < 9; ++f) c.GetFieldData(f, field, Buffer);
            // With no output buffer the call only answers whether NOTE holds a value, so no stream
            // is made for the nine records in ten without one.
            if (c.GetFieldData(9, nullptr, Buffer)) {
                qr4::TQR4Stream* stream = c.InternalCreateBlobStream(false, 9, qr4::bomRead);
                note.resize(static_cast<size_t>(stream->GetSize()));
                stream->SetPosition(0);
                // An empty vector may have a null data pointer, so nothing is read then.
                if (!note.empty()) stream->ReadBuffer(note.data(), static_cast<int64_t>(note.size()));
                c.FreeBLOBStream(9, stream);
            }
        }
        return count;
    }

    // The folder is declared first and so destroyed last, after the cursor and the session that
    // use its file.
    platform_test::TempFolder Folder;
    std::string Path;
    qr4::TQR4LocalSession Session;
    std::unique_ptr<qr4::TQR4LocalCursor> Cursor;
    // Obtained from the cursor and freed through that same cursor in Close.
    uint8_t* Buffer = nullptr;

private:
    void MakeTable() {
        qr4::TQR4FieldDefs fields;
        // Answers the new field so that the caller can set more on it, as is done for NOTE.
        const auto add = [&](const char* Name, qr4::TQR4AdvancedFieldType Type, int32_t Size = 0) {
            qr4::TQR4FieldDef* field = fields.AddCreated();
            field->SetName(Name);
            field->SetFieldDefDataType(Type, Size);
            return field;
        };
        // The order of these calls fixes the field numbers used in Insert and Scan. A column added
        // in the middle shifts those behind it.
        add("ID", qr4::aftAutoInc);
        add("N", qr4::aftInteger);
        add("L", qr4::aftLargeint);
        add("D", qr4::aftDouble);
        add("CUR", qr4::aftCurrency);
        add("DT", qr4::aftDateTime);
        add("B", qr4::aftBoolean);
        add("NAME", qr4::aftString, 40);
        add("CODE", qr4::aftChar, 8);
        qr4::TQR4FieldDef* note = add("NOTE", qr4::aftMemo);
        note->BLOBCompressionAlgorithm = qr4::qcaZLIB;
        note->BLOBCompressionMode = 1;
        qr4::TQR4IndexDefs indexes;
        qr4::TQR4IndexDef* primary = indexes.AddCreated();
        // Scan selects primary-index order by this name.
        primary->SetName("PK");
        primary->SetColumnCount(1);
        primary->GetColumn(0).FieldName = "ID";
        primary->Primary = true;
        primary->Unique = true;
        qr4::TQR4ConstraintDefs constraints;
        // This cursor is never opened; it only tells CreateTable the session and the table name.
        qr4::TQR4LocalCursor probe;
        probe.FSession = &Session;
        probe.SetTableName("T");
        Session.DatabaseData()->FindOrCreateTableData(&probe)->CreateTable(&probe, &fields, &indexes, &constraints);
    }
};

void Report(benchmark::State& State, int64_t Records, double Seconds, int64_t Bytes) {
    // The cases use manual time, so this value is what the library reports as the time of the
    // iteration.
    State.SetIterationTime(Seconds);
    State.counters["records_per_s"] = static_cast<double>(Records) / Seconds;
    State.counters["file_MB"] = static_cast<double>(Bytes) / 1048576.0;
    State.counters["peak_RSS_MB"] = PeakRSSMegabytes();
}

void ReportOurs(benchmark::State& State, int64_t Records, double Seconds, const OurDatabase& Db) {
    Report(State, Records, Seconds, FileSize(Db.Path));
    // This peak is reset just before the timed part, so unlike the resident size it belongs to one
    // case alone.
    State.counters["engine_peak_MB"] = static_cast<double>(qr4::MemoryManager->MaxMemAllocated()) / 1048576.0;
}

double Since(Clock::time_point Start) { return std::chrono::duration<double>(Clock::now() - Start).count(); }

// Insert cases: Batch 10,000 without (0) and with (1) a flush, or one transaction (2).
void BM_Ours_Insert(benchmark::State& State) {
    const int64_t count = RecordCount();
    for (auto _ : State) {
        OurDatabase db;
        // The database is already built here, so creating it counts neither in the time nor in the
        // memory peak.
        qr4::MemoryManager->ResetPeak();
        const double cpuStart = ThreadSeconds();
        const auto start = Clock::now();
        const int64_t kind = State.range(0);
        // Kind 0 gives batches of 10,000 without a flush, kind 1 the same with one, and kind 2
        // passes batch 0 and no flush.
        db.InsertAll(count, kind == 2 ? 0 : 10000, kind == 1);
        ReportOurs(State, count, Since(start), db);
        State.counters["cpu_ms"] = (ThreadSeconds() - cpuStart) * 1000.0;
    }
}

// Scans: record order (0), primary-index order (1), the enciphered database (2).
void BM_Ours_Scan(benchmark::State& State) {
    const int64_t count = RecordCount();
    for (auto _ : State) {
        const int64_t kind = State.range(0);
        OurDatabase db(kind == 2 ? qr4::craRijndael_256 : qr4::craNone);
        // Filling the table is not timed. The session stays connected afterwards, so the scan does
        // not start from a freshly opened database.
        db.InsertAll(count, 10000, false);
        // Replaces the exclusive cursor of the insert with a new, shared one.
        db.Open(false);
        qr4::MemoryManager->ResetPeak();
        const double cpuStart = ThreadSeconds();
        const auto start = Clock::now();
        if (db.Scan(kind == 1 ? "PK" : "") != count) State.SkipWithError("records missing");
        ReportOurs(State, count, Since(start), db);
        State.counters["cpu_ms"] = (ThreadSeconds() - cpuStart) * 1000.0;
    }
}

// Each repetition makes one pass over its own new database, so no pass meets a file filled by
// another.
BENCHMARK(BM_Ours_Insert)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Repetitions(3)->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_Scan)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Repetitions(3)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---- SQLite ----------------------------------------------------------------------------

#ifdef QRD_BENCH_SQLITE

class SQLiteDatabase {
public:
    explicit SQLiteDatabase(const char* Synchronous) {
        Path = Folder / "peer.sqlite";
        if (sqlite3_open(Path.c_str(), &Db) != SQLITE_OK) throw std::runtime_error("cannot open SQLite");
        // SQLite applies a page size only while the database is still empty, so this must come
        // before the table is created.
        Exec("PRAGMA page_size=4096");
        Exec("PRAGMA journal_mode=DELETE");
        Exec((std::string("PRAGMA synchronous=") + Synchronous).c_str());
        // An INTEGER PRIMARY KEY is SQLite's own row number, so the table has no separate index
        // for id.
        Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER, l INTEGER, d REAL, cur REAL, dt REAL, b INTEGER, "
             "name TEXT, code TEXT, note BLOB)");
    }
    ~SQLiteDatabase() { sqlite3_close(Db); }

    void Exec(const char* Sql) {
        if (sqlite3_exec(Db, Sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(Db));
    }
    // The caller has to finalize the statement; sqlite3_close refuses to close a connection that
    // still has one.
    sqlite3_stmt* Prepare(const char* Sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(Db, Sql, -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(Db));
        return statement;
    }

    void InsertAll(int64_t Count, int64_t Batch) {
        // The statement is compiled once and used again for every row.
        sqlite3_stmt* insert = Prepare("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        Exec("BEGIN");
        for (int64_t i = 1; i <= Count; ++i) {
            const Row row(i);
            sqlite3_bind_int64(insert, 1, i);
            sqlite3_bind_int(insert, 2, row.N);
            sqlite3_bind_int64(insert, 3, row.L);
            sqlite3_bind_double(insert, 4, row.D);
            sqlite3_bind_double(insert, 5, static_cast<double>(row.Cur) / 10000.0);
            sqlite3_bind_double(insert, 6, row.DT);
            sqlite3_bind_int(insert, 7, row.B ? 1 : 0);
            // SQLITE_STATIC makes SQLite keep the pointer without copying. That holds because row
            // lives until the statement has been stepped, and every parameter is bound anew in the
            // next round.
            sqlite3_bind_text(insert, 8, row.Name.c_str(), static_cast<int>(row.Name.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 9, row.Code.c_str(), static_cast<int>(row.Code.size()), SQLITE_STATIC);
            // Resetting a statement keeps its bindings, so the null must be bound explicitly or
            // the note of an earlier row would be stored again.
            if (row.Note.empty())
                sqlite3_bind_null(insert, 10);
            else
                sqlite3_bind_blob(insert, 10, row.Note.data(), static_cast<int>(row.Note.size()), SQLITE_STATIC);
            sqlite3_step(insert);
            // A statement must be reset before its parameters can be bound again.
            sqlite3_reset(insert);
            if (Batch > 0 && i % Batch == 0 && i < Count) {
                Exec("COMMIT");
                Exec("BEGIN");
            }
        }
        Exec("COMMIT");
        sqlite3_finalize(insert);
    }

    int64_t Scan(const char* Sql) {
        sqlite3_stmt* select = Prepare(Sql);
        int64_t count = 0;
        std::vector<uint8_t> note;
        while (sqlite3_step(select) == SQLITE_ROW) {
            ++count;
            // SQLite decodes a column when it is asked for, so each is fetched, as our scan reads
            // each field.
            benchmark::DoNotOptimize(sqlite3_column_int64(select, 0));
            benchmark::DoNotOptimize(sqlite3_column_int(select, 1));
            benchmark::DoNotOptimize(sqlite3_column_int64(select, 2));
            benchmark::DoNotOptimize(sqlite3_column_double(select, 3));
            benchmark::DoNotOptimize(sqlite3_column_double(select, 4));
            benchmark::DoNotOptimize(sqlite3_column_double(select, 5));
            benchmark::DoNotOptimize(sqlite3_column_int(select, 6));
            benchmark::DoNotOptimize(sqlite3_column_text(select, 7));
            benchmark::DoNotOptimize(sqlite3_column_text(select, 8));
            // The pointer is good only until the next step, so the note is copied at once. It is
            // null for a row without a note.
            const void* blob = sqlite3_column_blob(select, 9);
            const int size = sqlite3_column_bytes(select, 9);
            if (blob != nullptr) note.assign(static_cast<const uint8_t*>(blob), static_cast<const uint8_t*>(blob) + size);
        }
        sqlite3_finalize(select);
        return count;
    }

    platform_test::TempFolder Folder;
    std::string Path;
    sqlite3* Db = nullptr;
};

void BM_SQLite_Insert(benchmark::State& State) {
    const int64_t count = RecordCount();
    for (auto _ : State) {
        const int64_t kind = State.range(0);
        // Only kind 1 lets SQLite flush at a commit, as the counterpart of our flushed case. Kinds
        // 0 and 2 leave flushing to the system.
        SQLiteDatabase db(kind == 1 ? "NORMAL" : "OFF");
        const double cpuStart = ThreadSeconds();
        const auto start = Clock::now();
        db.InsertAll(count, kind == 2 ? 0 : 10000);
        Report(State, count, Since(start), FileSize(db.Path));
        State.counters["cpu_ms"] = (ThreadSeconds() - cpuStart) * 1000.0;
    }
}

void BM_SQLite_Scan(benchmark::State& State) {
    const int64_t count = RecordCount();
    for (auto _ : State) {
        SQLiteDatabase db("OFF");
        db.InsertAll(count, 10000);
        const double cpuStart = ThreadSeconds();
        const auto start = Clock::now();
        // Rows are stored in the order of id, so ORDER BY needs no sort; the two queries stand
        // beside our two scan orders.
        if (db.Scan(State.range(0) == 1 ? "SELECT * FROM t ORDER BY id" : "SELECT * FROM t") != count)
            State.SkipWithError("rows missing");
        Report(State, count, Since(start), FileSize(db.Path));
        State.counters["cpu_ms"] = (ThreadSeconds() - cpuStart) * 1000.0;
    }
}

BENCHMARK(BM_SQLite_Insert)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Repetitions(3)->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// There are two cases here against our three, as no enciphered SQLite database is measured.
BENCHMARK(BM_SQLite_Scan)->Arg(0)->Arg(1)->Iterations(1)->Repetitions(3)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

#endif

}  // namespace
