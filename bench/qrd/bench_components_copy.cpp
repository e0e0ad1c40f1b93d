// The components' copying of a whole table or database beside SQLite and the raw file
// on one schema (an Int32 key, a varchar(20), a double, a date and a BLOB of 1 KiB in
// every tenth row; the others leave it NULL), 100,000 rows in t1 of one database:
// - copy: CopyDataSetRecords from a table component of t1 into one of the empty t2
//   (same columns) inside one transaction of the database component, beside
//   INSERT INTO t2 SELECT * FROM t1 in one transaction (journal_mode DELETE,
//   synchronous NORMAL; both commits flush the file);
// - floor of the copy: the same rows moved straight between two local cursors of the
//   core (record buffer fields, BLOB streams) in one transaction of the session;
// - compact: CompactDatabase of the database after the copy (t1 and t2 filled),
//   beside VACUUM of SQLite's database after its copy;
// - backup and restore: Backup then Restore of that database, caNone and zlib,
//   beside one std::filesystem::copy_file of the database file, the floor.
// Every case starts from a fresh copy of its database file, made outside the timing.
// Rows per second on the wall clock. QRD_BENCH_COMPONENTS_RECORDS sets the row count.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/qrd/ComponentsBenchData.h"
#include "qrd/components/QRDMain.h"
#include "qrd/components/QRDRecordCopy.h"
#include "qrd/core/base/QRDRecordBuffer.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qrd/core/local/ForeignKeyFixture.h"
#include "tests/qrd/core/local/LocalCursorFixture.h"

namespace qrd {
namespace {

using bench_support::RecordCount;
using bench_support::ReportRecords;

constexpr int32_t FieldData = 4;  // the BLOB, after the four row fields
constexpr int32_t BlobEvery = 10;
constexpr size_t BlobSize = 1024;

bool HasBlob(int32_t i) { return i % BlobEvery == 0; }
std::string BlobOf(int32_t i) {
    std::string bytes(BlobSize, '\0');
    for (size_t k = 0; k < BlobSize; ++k) bytes[k] = static_cast<char>((i + static_cast<int32_t>(k) * 31) & 0xFF);
    return bytes;
}

void Check(TQRDLocalCursor& C, const char* What) {
    if (C.ErrorCode() != 0) throw std::runtime_error(std::string(What) + ": " + platform::WideToUtf8(C.ErrorMessage()));
}

void CopyFile(const std::string& From, const std::string& To) {
    std::filesystem::copy_file(From, To, std::filesystem::copy_options::overwrite_existing);
}

// Moves every record of From into To field by field, BLOBs through their streams.
void MoveRecords(local_test::Cursor& From, local_test::Cursor& To) {
    std::vector<char> blob;
    From->InternalFirst();
    while (From->GetRecordBuffer(grmNext) == grrOK) {
        uint8_t* dest = To.NewRecord();
        int32_t id = 0, born = 0;
        double amount = 0;
        char name[21] = {};
        if (From->GetFieldData(0, &id, From.Current())) To->SetFieldData(0, &id, dest);
        if (From->GetFieldData(1, name, From.Current())) To->SetFieldData(1, name, dest);
        if (From->GetFieldData(2, &amount, From.Current())) To->SetFieldData(2, &amount, dest);
        if (From->GetFieldData(3, &born, From.Current())) To->SetFieldData(3, &born, dest);
        if (!IsRecordBufferFieldNull(From.Current(), FieldData)) {
            TQRDStream* reader = From->InternalCreateBlobStream(false, FieldData, bomRead);
            blob.resize(static_cast<size_t>(reader->Size()));
            reader->SetPosition(0);
            if (!blob.empty()) reader->ReadBuffer(blob.data(), static_cast<int64_t>(blob.size()));
            From->InternalCloseBLOB(FieldData);
            TQRDStream* writer = To->InternalCreateBlobStream(true, FieldData, bomWrite);
            writer->WriteBuffer(blob.data(), static_cast<int64_t>(blob.size()));
            To->InternalCloseBLOB(FieldData);
        }
        To->InternalPost(true);
        Check(*To, "post");
    }
}

// The rows of RecordCount() written into t1 through a local cursor, in one transaction.
void FillT1(TQRDLocalSession& Session) {
    local_test::Cursor c(Session, u"t1");
    c.Open();
    Session.StartTransaction();
    for (int32_t i = 1; i <= RecordCount(); ++i) {
        uint8_t* record = c.NewRecord();
        const std::string name = platform::WideToUtf8(bench_support::NameOf(i));
        const double amount = bench_support::AmountOf(i);
        const int32_t born = bench_support::StoredDateOf(i);
        c->SetFieldData(0, &i, record);
        c.SetText(1, name);
        c->SetFieldData(2, &amount, record);
        c->SetFieldData(3, &born, record);
        if (HasBlob(i)) {
            const std::string blob = BlobOf(i);
            c->InternalCreateBlobStream(true, FieldData, bomWrite)->WriteBuffer(blob.data(), BlobSize);
            c->InternalCloseBLOB(FieldData);
        }
        c->InternalPost(true);
        Check(*c, "fill");
    }
    Session.Commit(false);
    c->CloseTable();
}

// t1 (filled) and t2 (empty) of the same columns, each with its primary index.
std::string CreateDatabase(const std::string& Path) {
    QRDMain::SessionList();  // the components start the engine
    auto session = local_test::NewSession(Path, true);
    for (const char16_t* table : {u"t1", u"t2"}) {
        core_test::TTableDefs defs;
        bench_support::AddRowFields(defs);
        defs.Field(u"data", aftBlob);
        fk_test::AddPrimaryKey(defs, std::u16string(u"PK_") + table, u"id");
        local_test::CreateTable(*session, table, defs);
    }
    FillT1(*session);
    session->SetConnected(false);
    return Path;
}

// Moves t1 into t2 of the database at Path through two local cursors, in one transaction.
void MoveT1IntoT2(const std::string& Path) {
    auto session = local_test::NewSession(Path);
    {
        local_test::Cursor from(*session, u"t1");
        local_test::Cursor to(*session, u"t2");
        from.Open();
        to.Open();
        session->StartTransaction();
        MoveRecords(from, to);
        session->Commit(true);
        if (to.Count() != RecordCount()) throw std::runtime_error("records missing");
        from->CloseTable();
        to->CloseTable();
    }
    session->SetConnected(false);
}

platform_test::TempFolder& Folder() {
    static platform_test::TempFolder folder;
    return folder;
}
// The database with t1 filled and t2 empty, made once.
const std::string& SourceDatabase() {
    static const std::string path = CreateDatabase(Folder() / "source.qrd");
    return path;
}
// The database after the copy: t1 and t2 filled, made once.
const std::string& CopiedDatabase() {
    static const std::string path = [] {
        const std::string made = Folder() / "copied.qrd";
        CopyFile(SourceDatabase(), made);
        MoveT1IntoT2(made);
        return made;
    }();
    return path;
}
const std::string& WorkDatabase() {
    static const std::string path = Folder() / "work.qrd";
    return path;
}

// A database component "bench" on Path.
std::unique_ptr<TQRDDatabase> DatabaseOn(const std::string& Path) {
    auto database = std::make_unique<TQRDDatabase>(nullptr);
    database->SetDatabaseName("bench");
    database->SetDatabaseFileNameAnsi(Path);
    return database;
}

// A table component of Name in the database component "bench", open.
std::unique_ptr<TQRDTable> OpenTable(const std::u16string& Name) {
    auto table = std::make_unique<TQRDTable>(nullptr);
    table->SetDatabaseName("bench");
    table->SetTableName(Name);
    table->Open();
    return table;
}

void BM_Components_Copy(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        CopyFile(SourceDatabase(), WorkDatabase());
        auto database = DatabaseOn(WorkDatabase());
        database->Open();
        auto source = OpenTable(u"t1");
        auto dest = OpenTable(u"t2");
        std::u16string log;
        state.ResumeTiming();
        database->StartTransaction();
        CopyDataSetRecords(*source, *dest, true, tbopCopy, true, nullptr, log);
        database->Commit();
        state.PauseTiming();
        if (!log.empty()) state.SkipWithError(platform::WideToUtf8(log).c_str());
        if (dest->RecordCount() != RecordCount()) state.SkipWithError("records missing");
        dest.reset();
        source.reset();
        database.reset();
        state.ResumeTiming();
    }
    ReportRecords(state, RecordCount());
}
BENCHMARK(BM_Components_Copy)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The floor: the same move through two local cursors of the core.
void BM_Cursor_Copy(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        CopyFile(SourceDatabase(), WorkDatabase());
        auto session = local_test::NewSession(WorkDatabase());
        {
            local_test::Cursor from(*session, u"t1");
            local_test::Cursor to(*session, u"t2");
            from.Open();
            to.Open();
            state.ResumeTiming();
            session->StartTransaction();
            MoveRecords(from, to);
            session->Commit(true);
            state.PauseTiming();
            if (to.Count() != RecordCount()) state.SkipWithError("records missing");
            from->CloseTable();
            to->CloseTable();
        }
        session->SetConnected(false);
        session.reset();
        state.ResumeTiming();
    }
    ReportRecords(state, RecordCount());
}
BENCHMARK(BM_Cursor_Copy)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Components_Compact(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        CopyFile(CopiedDatabase(), WorkDatabase());
        auto database = DatabaseOn(WorkDatabase());
        database->SetExclusive(true);
        state.ResumeTiming();
        database->CompactDatabase();
        state.PauseTiming();
        state.counters["compacted_bytes"] = static_cast<double>(std::filesystem::file_size(WorkDatabase()));
        database.reset();
        state.ResumeTiming();
    }
    ReportRecords(state, 2 * static_cast<int64_t>(RecordCount()));
    state.counters["database_bytes"] = static_cast<double>(std::filesystem::file_size(CopiedDatabase()));
}
BENCHMARK(BM_Components_Compact)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Backup then Restore of the copied database with the compression of state.range(0).
void BM_Components_BackupRestore(benchmark::State& state) {
    const std::string backup = Folder() / "work.bak";
    for (auto _ : state) {
        state.PauseTiming();
        CopyFile(CopiedDatabase(), WorkDatabase());
        auto database = DatabaseOn(WorkDatabase());
        database->BackupParams()->SetCompressionAlgorithm(static_cast<TCompressionAlgorithm>(state.range(0)));
        state.ResumeTiming();
        database->Backup(backup);
        database->Restore(backup);
        state.PauseTiming();
        state.counters["backup_bytes"] = static_cast<double>(std::filesystem::file_size(backup));
        database.reset();
        state.ResumeTiming();
    }
    state.counters["database_bytes"] = static_cast<double>(std::filesystem::file_size(CopiedDatabase()));
}
BENCHMARK(BM_Components_BackupRestore)
    ->ArgName("zlib")
    ->Arg(caNone)
    ->Arg(caZLIB)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The floor of backup and restore: one raw copy of the database file.
void BM_File_Copy(benchmark::State& state) {
    for (auto _ : state) {
        CopyFile(CopiedDatabase(), WorkDatabase());
    }
    state.counters["database_bytes"] = static_cast<double>(std::filesystem::file_size(CopiedDatabase()));
}
BENCHMARK(BM_File_Copy)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

#ifdef QRD_BENCH_SQLITE

using bench_support::SQLiteDatabase;

// SQLite's database of t1 (filled) and t2 (empty) with the same columns, made once.
const std::string& SQLiteSource() {
    static const std::string path = [] {
        const std::string made = Folder() / "source.sqlite";
        SQLiteDatabase db(made);
        for (const char* table : {"t1", "t2"})
            db.Exec(std::string("CREATE TABLE ") + table + "(" + bench_support::SQLiteRowColumns + ", data BLOB)");
        sqlite3_stmt* insert = db.Prepare("INSERT INTO t1 VALUES (?, ?, ?, ?, ?)");
        db.Exec("BEGIN");
        for (int32_t i = 1; i <= RecordCount(); ++i) {
            const std::string name = platform::WideToUtf8(bench_support::NameOf(i));
            sqlite3_bind_int(insert, 1, i);
            sqlite3_bind_text(insert, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
            sqlite3_bind_double(insert, 3, bench_support::AmountOf(i));
            sqlite3_bind_int(insert, 4, static_cast<int>(bench_support::DateOf(i)));
            if (HasBlob(i)) {
                const std::string blob = BlobOf(i);
                sqlite3_bind_blob(insert, 5, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_null(insert, 5);
            }
            db.Step(insert);
        }
        db.Exec("COMMIT");
        sqlite3_finalize(insert);
        return made;
    }();
    return path;
}
const std::string& SQLiteWork() {
    static const std::string path = Folder() / "work.sqlite";
    return path;
}
void InsertSelect(SQLiteDatabase& Db) {
    Db.Exec("BEGIN");
    Db.Exec("INSERT INTO t2 SELECT * FROM t1");
    Db.Exec("COMMIT");
}
// SQLite's database after its copy, made once.
const std::string& SQLiteCopied() {
    static const std::string path = [] {
        const std::string made = Folder() / "copied.sqlite";
        CopyFile(SQLiteSource(), made);
        SQLiteDatabase db(made);
        InsertSelect(db);
        return made;
    }();
    return path;
}

void BM_SQLite_InsertSelect(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        CopyFile(SQLiteSource(), SQLiteWork());
        auto db = std::make_unique<SQLiteDatabase>(SQLiteWork());
        state.ResumeTiming();
        InsertSelect(*db);
        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
    ReportRecords(state, RecordCount());
}
BENCHMARK(BM_SQLite_InsertSelect)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SQLite_Vacuum(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        CopyFile(SQLiteCopied(), SQLiteWork());
        auto db = std::make_unique<SQLiteDatabase>(SQLiteWork());
        state.ResumeTiming();
        db->Exec("VACUUM");
        state.PauseTiming();
        state.counters["compacted_bytes"] = static_cast<double>(std::filesystem::file_size(SQLiteWork()));
        db.reset();
        state.ResumeTiming();
    }
    ReportRecords(state, 2 * static_cast<int64_t>(RecordCount()));
    state.counters["database_bytes"] = static_cast<double>(std::filesystem::file_size(SQLiteCopied()));
}
BENCHMARK(BM_SQLite_Vacuum)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

#endif  // QRD_BENCH_SQLITE

}  // namespace
}  // namespace qrd
