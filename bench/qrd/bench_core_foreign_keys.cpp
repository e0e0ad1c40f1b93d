// Foreign keys, the SQL export and the repair of disk tables, beside SQLite or a floor:
// - insert: N records into C (ID, PID indexed) referencing N/10 records of P, in one
//   transaction, with the key FK_C on PID and without it, beside SQLite's
//   c(id INTEGER PRIMARY KEY, pid INTEGER REFERENCES p(id)) with an index on c(pid)
//   under PRAGMA foreign_keys ON and OFF. The key's cost per insert is the difference
//   of the two rows of each side;
// - add key: AddForeignKey of FK_C through C's exclusive cursor to a C already holding
//   the N records, beside SQLite counting the orphans with one NOT EXISTS query;
// - cascade: deleting N/100 records of P, each referenced by 10 records of C, one by
//   one with FindKey and InternalDelete through P's cursor in one transaction under ON
//   DELETE CASCADE, beside SQLite's DELETE FROM p WHERE id = ?;
// - the private cursors: opening and closing one private cursor on P as a check or an
//   action does, and the count of private cursors each insert and each delete opens.
//   With the rows above this splits the key's time between the private cursors and
//   the search itself;
// - export: the data of N records of ten typical fields exported as SQL text, beside a
//   plain loop building the same kind of text from the same values;
// - repair: RepairTable of a sound table of those N records, beside SQLite copying
//   them with INSERT INTO t2 SELECT * FROM t in one transaction.
// SQLite runs with page_size 4096, journal_mode DELETE and synchronous NORMAL. Our
// tables are opened by their sessions, shared with the disk lock file unless a row
// needs them exclusive. QRD_BENCH_FK_RECORDS sets N (100,000 by default).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef QRD_BENCH_SQLITE
#include <sqlite3.h>
#endif

#include "platform/text/Unicode.h"
#include "qrd/core/base/QRDTableData.h"
#include "qrd/expressions/QRDExpressionsStartup.h"
#include "tests/qrd/core/local/ForeignKeyFixture.h"
#include "tests/qrd/core/local/LocalCursorFixture.h"
#include "bench/qrd/TypicalTableDefs.h"

namespace {

using qrd::local_test::Cursor;

// N: 100,000, or the environment's QRD_BENCH_FK_RECORDS.
int32_t RecordCount() {
    static const int32_t count = [] {
        const char* text = std::getenv("QRD_BENCH_FK_RECORDS");
        const int32_t n = text != nullptr ? std::atoi(text) : 0;
        return n > 0 ? n : 100000;
    }();
    return count;
}
int32_t ParentCount() { return std::max(1, RecordCount() / 10); }
int32_t DeletedParents() { return std::max(1, RecordCount() / 100); }

void ReportRate(benchmark::State& state, int64_t Items, const char* Name = "records_per_s") {
    state.counters[Name] = benchmark::Counter(static_cast<double>(Items), benchmark::Counter::kIsIterationInvariantRate);
}

void Check(Cursor& C, const char* What) {
    if (C->ErrorCode() != 0) throw std::runtime_error(std::string(What) + ": " + platform::WideToUtf8(C->ErrorMessage()));
}

// ---- Foreign-key tables ---------------------------------------------------------------

// P and C of the foreign-key fixture on a disk database in a fresh folder, with the
// expressions the checks and actions evaluate.
struct KeyTables {
    explicit KeyTables(bool WithKey, qrd::TQRDConstraintForeignKeyAction Delete = qrd::cfkaDefault) {
        qrd::StartUpExpressions();
        db = std::make_unique<qrd::fk_test::ForeignKeyTables>();
        db->CreateP();
        db->CreateC(WithKey, Delete);
    }
    ~KeyTables() {
        db.reset();
        qrd::ShutDownExpressions();
    }
    // Inserts the records From .. To into P, or into C referencing P's records in turn.
    void Insert(const std::u16string& Table, int32_t From, int32_t To) {
        auto c = db->Open(Table);
        for (int32_t i = From; i <= To; ++i) {
            c->NewRecord();
            c->SetInt(0, i);
            if (Table == u"C") c->SetInt(1, (i - 1) % ParentCount() + 1);
            (*c)->InternalPost(true);
            Check(*c, "insert");
        }
    }
    void InsertInTransaction(const std::u16string& Table, int32_t From, int32_t To) {
        db->Session->StartTransaction();
        Insert(Table, From, To);
        db->Session->Commit(false);
    }

    qrd::local_test::LocalEngineScope engine;
    std::unique_ptr<qrd::fk_test::ForeignKeyTables> db;
};

// Argument 1: C has FK_C; 0: the same C without it; 2: with FK_C while another cursor
// of the session holds P open, so that the check's cursor finds P's table data loaded.
void BM_Ours_InsertChildren(benchmark::State& state) {
    const bool withKey = state.range(0) != 0;
    const bool holdP = state.range(0) == 2;
    int32_t opened = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto tables = std::make_unique<KeyTables>(withKey);
        qrd::fk_test::PrivateCursorCount cursors;  // after the engine's scope, which installs its own
        tables->InsertInTransaction(u"P", 1, ParentCount());
        std::unique_ptr<Cursor> p = holdP ? tables->db->Open(u"P") : nullptr;
        const int32_t before = cursors.Opened;
        state.ResumeTiming();
        tables->InsertInTransaction(u"C", 1, RecordCount());
        state.PauseTiming();
        opened = cursors.Opened - before;
        p.reset();
        tables.reset();
        state.ResumeTiming();
    }
    state.SetLabel(holdP     ? "with FK_C, P held open, one transaction"
                   : withKey ? "with FK_C, one transaction"
                             : "without a key, one transaction");
    state.counters["private_cursors_per_record"] = static_cast<double>(opened) / RecordCount();
    ReportRate(state, RecordCount());
}
BENCHMARK(BM_Ours_InsertChildren)->Arg(1)->Arg(0)->Arg(2)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Ours_AddForeignKey(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto tables = std::make_unique<KeyTables>(false);
        tables->InsertInTransaction(u"P", 1, ParentCount());
        tables->InsertInTransaction(u"C", 1, RecordCount());
        qrd::TQRDConstraintDefForeignKey key;
        qrd::fk_test::SetKey(key, u"FK_C", {u"PID"}, u"P");
        auto c = tables->db->Open(u"C", true);
        state.ResumeTiming();
        (*c)->AddForeignKey(&key);
        state.PauseTiming();
        c.reset();
        tables.reset();
        state.ResumeTiming();
    }
    state.SetLabel("checks every record of C");
    ReportRate(state, RecordCount());
}
BENCHMARK(BM_Ours_AddForeignKey)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// P's record Id found through its primary index and deleted with its 10 records of C.
// Argument 1: another cursor of the session holds C open, so that the action's cursor
// finds C's table data loaded; 0: nothing else has C open.
void BM_Ours_CascadeDelete(benchmark::State& state) {
    const int32_t parents = DeletedParents();
    const bool holdC = state.range(0) != 0;
    int32_t opened = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto tables = std::make_unique<KeyTables>(true, qrd::cfkaCascade);
        qrd::fk_test::PrivateCursorCount cursors;  // after the engine's scope, which installs its own
        tables->InsertInTransaction(u"P", 1, parents);
        tables->db->Session->StartTransaction();
        {
            auto c = tables->db->Open(u"C");
            for (int32_t i = 1; i <= parents * 10; ++i) {
                c->NewRecord();
                c->SetInt(0, i);
                c->SetInt(1, (i - 1) % parents + 1);
                (*c)->InternalPost(true);
                Check(*c, "insert");
            }
        }
        tables->db->Session->Commit(false);
        auto p = tables->db->Open(u"P");
        (*p)->SetIndexName(u"PKP");
        uint8_t* key = (*p)->AllocateKeyRecordBuffer();
        std::unique_ptr<Cursor> held = holdC ? tables->db->Open(u"C") : nullptr;
        const int32_t before = cursors.Opened;
        state.ResumeTiming();
        tables->db->Session->StartTransaction();
        for (int32_t id = 1; id <= parents; ++id) {
            (*p)->InternalInitKeyBuffer(key);
            (*p)->SetFieldData(0, &id, key);
            (*p)->SetKeyBuffer(key);
            (*p)->SetKeyFieldCount(1);
            if (!(*p)->FindKey(qrd::scEqual) || (*p)->GetRecordBuffer(qrd::grmCurrent) != qrd::grrOK)
                throw std::runtime_error("parent missing");
            (*p)->InternalDelete();
            Check(*p, "delete");
        }
        tables->db->Session->Commit(false);
        state.PauseTiming();
        opened = cursors.Opened - before;
        held.reset();
        if (tables->db->Open(u"C")->Count() != 0) state.SkipWithError("children left");
        (*p)->FreeRecordBuffer(key);
        p.reset();
        tables.reset();
        state.ResumeTiming();
    }
    state.SetLabel(holdC ? "10 children each, C held open, one transaction" : "10 children each, one transaction");
    state.counters["private_cursors_per_parent"] = static_cast<double>(opened) / parents;
    ReportRate(state, parents, "parents_per_s");
}
BENCHMARK(BM_Ours_CascadeDelete)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// One private cursor on P opened and closed as the check of a record of C does.
// Argument 1: another cursor of the session holds P open; 0: nothing else has P open.
void BM_Ours_PrivateCursorOpenClose(benchmark::State& state) {
    KeyTables tables(true);
    tables.InsertInTransaction(u"P", 1, ParentCount());
    std::unique_ptr<Cursor> p = state.range(0) != 0 ? tables.db->Open(u"P") : nullptr;
    auto c = tables.db->Open(u"C");
    qrd::TQRDTableData* table = (*c)->TableData();
    const auto* half = qrd::fk_test::Half(*(*c)->ConstraintDefs(), u"FK_C");
    if (half == nullptr) throw std::runtime_error("FK_C missing");
    for (auto _ : state) {
        auto cursor = table->OpenForeignKeyCursorForSession(tables.db->Session.get(), false, half, false, false);
        table->CloseForeignKeyCursor(cursor.get());
    }
    state.SetLabel(p != nullptr ? "P held open" : "P not open");
    ReportRate(state, 1, "cursors_per_s");
}
BENCHMARK(BM_Ours_PrivateCursorOpenClose)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// ---- Typical records ----------------------------------------------------------------

struct TypicalValues {
    int32_t Integer;
    int64_t Large;
    double Real;
    std::string Text;
    int32_t Date;
    qrd::TQRDDateTime DateTime;
    bool Flag;
    int64_t Currency;
    std::string Chars;
    int16_t Small;
};

TypicalValues ValuesOf(int32_t i) {
    return {i,
            int64_t{i} * 1000003,
            i / 8.0,
            "a typical text value " + std::to_string(i),
            730000 + i % 1000,
            {730000 + i % 1000, (i * 1009) % 86400000},
            i % 2 == 0,
            int64_t{i} * 10000,
            "char" + std::to_string(i % 100000),
            static_cast<int16_t>(i % 30000)};
}

// A disk database with the table T of ten typical fields holding N records, in a fresh
// folder.
struct TypicalTable {
    TypicalTable() {
        session = qrd::local_test::NewSession(folder / "typical.qrd", true);
        qrd::core_test::TTableDefs defs = qrd::bench_support::TypicalTableDefs();
        qrd::local_test::CreateTable(*session, u"T", defs);
        Cursor c(*session, u"T");
        c.Open();
        session->StartTransaction();
        for (int32_t i = 1; i <= RecordCount(); ++i) {
            Fill(c, i);
            c->InternalPost(true);
            Check(c, "insert");
        }
        session->Commit(false);
    }
    static void Fill(Cursor& C, int32_t i) {
        const TypicalValues v = ValuesOf(i);
        uint8_t* record = C.NewRecord();
        const qrd::TQRDFieldDefs& fields = *C->FieldDefs();
        auto put = [&](int32_t FieldNo, const void* Data, size_t Size) {
            std::memcpy(record + fields.FieldDef(FieldNo)->MemoryOffset, Data, Size);
            qrd::core_test::TRecord::SetNullAt(record, FieldNo, false);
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

    qrd::local_test::LocalEngineScope engine;
    platform_test::TempFolder folder;
    std::unique_ptr<qrd::TQRDLocalSession> session;
};

void BM_Ours_ExportData(benchmark::State& state) {
    TypicalTable t;
    Cursor c(*t.session, u"T");
    c.Open();
    size_t length = 0;
    for (auto _ : state) {
        const std::u16string script = c->ExportTableToSQL(false, false, false, false, true, false, false, false);
        length = script.size();
        benchmark::DoNotOptimize(script.data());
    }
    state.counters["chars"] = static_cast<double>(length);
    ReportRate(state, RecordCount());
}
BENCHMARK(BM_Ours_ExportData)->Unit(benchmark::kMillisecond);

void Append(std::u16string& Out, const std::string& Ascii) { Out.append(Ascii.begin(), Ascii.end()); }

void AppendQuoted(std::u16string& Out, const std::string& Text) {
    Out += u'\'';
    for (char ch : Text) {
        if (ch == '\'') Out += u'\'';
        Out += static_cast<char16_t>(ch);
    }
    Out += u'\'';
}

void AppendDate(std::u16string& Out, int32_t Day, int32_t Millisecond) {
    const int32_t ms = Millisecond % 1000, s = Millisecond / 1000 % 60, n = Millisecond / 60000 % 60,
                  h = Millisecond / 3600000;
    Append(Out, "TODATE('" + std::to_string(Day % 12 + 1) + "/" + std::to_string(Day % 28 + 1) + "/" +
                    std::to_string(2000 + Day % 10) + " " + std::to_string(h) + ":" + std::to_string(n) + ":" +
                    std::to_string(s) + ":" + std::to_string(ms) + "','M/D/YYYY H24:N:S:Z')");
}

// The floor: INSERT statements of the same shape built by a plain loop from the values.
void BM_Floor_ExportData(benchmark::State& state) {
    std::vector<TypicalValues> values;
    for (int32_t i = 1; i <= RecordCount(); ++i) values.push_back(ValuesOf(i));
    size_t length = 0;
    for (auto _ : state) {
        std::u16string script;
        for (const TypicalValues& v : values) {
            script += u"INSERT INTO T VALUES (\r\n\t";
            Append(script, std::to_string(v.Integer));
            script += u",\r\n\t";
            Append(script, std::to_string(v.Large));
            script += u",\r\n\t";
            char real[32];
            std::snprintf(real, sizeof real, "%.15g", v.Real);
            Append(script, real);
            script += u",\r\n\t";
            AppendQuoted(script, v.Text);
            script += u",\r\n\t";
            AppendDate(script, v.Date, 0);
            script += u",\r\n\t";
            AppendDate(script, v.DateTime.Date, v.DateTime.Time);
            script += u",\r\n\t";
            script += v.Flag ? u"True" : u"False";
            script += u",\r\n\t";
            Append(script, std::to_string(v.Currency / 10000));
            script += u",\r\n\t";
            AppendQuoted(script, v.Chars);
            script += u",\r\n\t";
            Append(script, std::to_string(v.Small));
            script += u"\r\n);\r\n";
        }
        length = script.size();
        benchmark::DoNotOptimize(script.data());
    }
    state.counters["chars"] = static_cast<double>(length);
    ReportRate(state, RecordCount());
}
BENCHMARK(BM_Floor_ExportData)->Unit(benchmark::kMillisecond);

void BM_Ours_RepairTable(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto t = std::make_unique<TypicalTable>();
        std::unique_ptr<qrd::TQRDLocalCursor> c(static_cast<qrd::TQRDLocalCursor*>(t->session->CreateCursor(u"T", false)));
        c->SetExclusive(true);
        std::string log;
        state.ResumeTiming();
        if (!c->RepairTable(log, nullptr, nullptr)) state.SkipWithError("repair failed");
        state.PauseTiming();
        c.reset();
        t.reset();
        state.ResumeTiming();
    }
    ReportRate(state, RecordCount());
}
BENCHMARK(BM_Ours_RepairTable)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

#ifdef QRD_BENCH_SQLITE

// An SQLite database in a fresh folder.
struct SQLiteDb {
    SQLiteDb() {
        const std::string path = folder / "peer.sqlite";
        if (sqlite3_open(path.c_str(), &Db) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
        Exec("PRAGMA page_size=4096");
        Exec("PRAGMA journal_mode=DELETE");
        Exec("PRAGMA synchronous=NORMAL");
    }
    ~SQLiteDb() { sqlite3_close(Db); }
    void Exec(const std::string& Sql) {
        if (sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(Db));
    }
    sqlite3_stmt* Prepare(const char* Sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(Db, Sql, -1, &s, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(Db));
        return s;
    }
    void Step(sqlite3_stmt* S) {
        if (sqlite3_step(S) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(Db));
        sqlite3_reset(S);
    }
    // p and c, c's pid indexed and referencing p with the delete action given.
    void MakeKeyTables(const char* OnDelete) {
        Exec("CREATE TABLE p(id INTEGER PRIMARY KEY)");
        Exec(std::string("CREATE TABLE c(id INTEGER PRIMARY KEY, pid INTEGER REFERENCES p(id)") + OnDelete + ")");
        Exec("CREATE INDEX c_pid ON c(pid)");
    }
    void InsertParents(int32_t Parents) {
        sqlite3_stmt* insert = Prepare("INSERT INTO p VALUES (?)");
        Exec("BEGIN");
        for (int32_t i = 1; i <= Parents; ++i) {
            sqlite3_bind_int(insert, 1, i);
            Step(insert);
        }
        Exec("COMMIT");
        sqlite3_finalize(insert);
    }
    void InsertChildren(int32_t Records, int32_t Parents) {
        sqlite3_stmt* insert = Prepare("INSERT INTO c VALUES (?, ?)");
        Exec("BEGIN");
        for (int32_t i = 1; i <= Records; ++i) {
            sqlite3_bind_int(insert, 1, i);
            sqlite3_bind_int(insert, 2, (i - 1) % Parents + 1);
            Step(insert);
        }
        Exec("COMMIT");
        sqlite3_finalize(insert);
    }

    platform_test::TempFolder folder;
    sqlite3* Db = nullptr;
};

// Argument 1: PRAGMA foreign_keys ON; 0: OFF.
void BM_SQLite_InsertChildren(benchmark::State& state) {
    const bool on = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto db = std::make_unique<SQLiteDb>();
        db->Exec(on ? "PRAGMA foreign_keys=ON" : "PRAGMA foreign_keys=OFF");
        db->MakeKeyTables("");
        db->InsertParents(ParentCount());
        state.ResumeTiming();
        db->InsertChildren(RecordCount(), ParentCount());
        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
    state.SetLabel(on ? "foreign_keys ON, one transaction" : "foreign_keys OFF, one transaction");
    ReportRate(state, RecordCount());
}
BENCHMARK(BM_SQLite_InsertChildren)->Arg(1)->Arg(0)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SQLite_OrphanCount(benchmark::State& state) {
    SQLiteDb db;
    db.MakeKeyTables("");
    db.InsertParents(ParentCount());
    db.InsertChildren(RecordCount(), ParentCount());
    sqlite3_stmt* count = db.Prepare(
        "SELECT count(*) FROM c WHERE pid IS NOT NULL AND NOT EXISTS (SELECT 1 FROM p WHERE p.id = c.pid)");
    for (auto _ : state) {
        if (sqlite3_step(count) != SQLITE_ROW || sqlite3_column_int(count, 0) != 0) state.SkipWithError("orphans");
        sqlite3_reset(count);
    }
    sqlite3_finalize(count);
    state.SetLabel("checks every record of c");
    ReportRate(state, RecordCount());
}
BENCHMARK(BM_SQLite_OrphanCount)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SQLite_CascadeDelete(benchmark::State& state) {
    const int32_t parents = DeletedParents();
    for (auto _ : state) {
        state.PauseTiming();
        auto db = std::make_unique<SQLiteDb>();
        db->Exec("PRAGMA foreign_keys=ON");
        db->MakeKeyTables(" ON DELETE CASCADE");
        db->InsertParents(parents);
        db->InsertChildren(parents * 10, parents);
        sqlite3_stmt* remove = db->Prepare("DELETE FROM p WHERE id = ?");
        state.ResumeTiming();
        db->Exec("BEGIN");
        for (int32_t id = 1; id <= parents; ++id) {
            sqlite3_bind_int(remove, 1, id);
            db->Step(remove);
        }
        db->Exec("COMMIT");
        state.PauseTiming();
        sqlite3_finalize(remove);
        db.reset();
        state.ResumeTiming();
    }
    state.SetLabel("10 children each, one transaction");
    ReportRate(state, parents, "parents_per_s");
}
BENCHMARK(BM_SQLite_CascadeDelete)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SQLite_CopyTable(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto db = std::make_unique<SQLiteDb>();
        const char* columns =
            "(i INTEGER, l INTEGER, d REAL, s TEXT, dt INTEGER, ts REAL, b INTEGER, c INTEGER, ch TEXT, sm INTEGER)";
        db->Exec(std::string("CREATE TABLE t") + columns);
        db->Exec(std::string("CREATE TABLE t2") + columns);
        sqlite3_stmt* insert = db->Prepare("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        db->Exec("BEGIN");
        for (int32_t i = 1; i <= RecordCount(); ++i) {
            const TypicalValues v = ValuesOf(i);
            sqlite3_bind_int(insert, 1, v.Integer);
            sqlite3_bind_int64(insert, 2, v.Large);
            sqlite3_bind_double(insert, 3, v.Real);
            sqlite3_bind_text(insert, 4, v.Text.c_str(), static_cast<int>(v.Text.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 5, v.Date);
            sqlite3_bind_double(insert, 6, v.DateTime.Date + v.DateTime.Time / 86400000.0);
            sqlite3_bind_int(insert, 7, v.Flag ? 1 : 0);
            sqlite3_bind_int64(insert, 8, v.Currency);
            sqlite3_bind_text(insert, 9, v.Chars.c_str(), static_cast<int>(v.Chars.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 10, v.Small);
            db->Step(insert);
        }
        db->Exec("COMMIT");
        sqlite3_finalize(insert);
        state.ResumeTiming();
        db->Exec("BEGIN");
        db->Exec("INSERT INTO t2 SELECT * FROM t");
        db->Exec("COMMIT");
        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
    ReportRate(state, RecordCount());
}
BENCHMARK(BM_SQLite_CopyTable)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

#endif  // QRD_BENCH_SQLITE

}  // namespace
