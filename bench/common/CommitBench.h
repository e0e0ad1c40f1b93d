#pragma once
// What the commit benchmarks of both engines share: the two shapes of work and SQLite
// doing the same with its rollback journal (journal_mode=DELETE, synchronous=FULL).
//
// - small commits: SmallCommits transactions of one row each, every one committed with
//   a flush of the file; the odd ones insert a new row, the even ones update the row
//   before it;
// - one big commit: BigCommitRows rows inserted in one transaction, committed with a
//   flush.
// The table is (id Integer, primary index; name String(40); amount Integer). Each
// repetition starts from a fresh file made outside the timing; the time is the wall
// clock of the whole shape (the disk's waits are the point).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "bench/common/SQLitePeer.h"

namespace bench {

inline constexpr int32_t SmallCommits = 1000;
inline constexpr int32_t BigCommitRows = 100000;

// The name row Id carries after change Version (0: as inserted).
inline std::string CommitRowName(int32_t Id, int32_t Version) {
    std::string name = "row " + std::to_string(Id) + " v" + std::to_string(Version) + " ";
    name.resize(36, static_cast<char>('a' + Id % 26));
    return name;
}

// What small commit i (1-based) does: insert row i, or update row i - 1.
inline bool SmallCommitInserts(int32_t i) { return i % 2 == 1; }

// The shapes over one side's work: Begin() starts a transaction, Commit() commits it with
// a flush, Insert(Id) inserts a row and UpdateCurrent(Id, Version) updates row Id, the
// one the last insert left current.
template <class TWork>
void RunSmallCommits(TWork& Work) {
    for (int32_t i = 1; i <= SmallCommits; ++i) {
        Work.Begin();
        if (SmallCommitInserts(i))
            Work.Insert(i);
        else
            Work.UpdateCurrent(i - 1, i);
        Work.Commit();
    }
}
template <class TWork>
void RunBigCommit(TWork& Work) {
    Work.Begin();
    for (int32_t i = 1; i <= BigCommitRows; ++i) Work.Insert(i);
    Work.Commit();
}

// The work through an engine's database and table components on the open table t:
// TDatabase has StartTransaction and Commit(bool), TTable Append, Edit, Post and
// FieldByName answering a TField*, and Text makes a field's text of UTF-8.
template <class TDatabase, class TTable, class TField, std::u16string (*Text)(std::string_view)>
struct TComponentCommits {
    // Keeps the open table's fields.
    void Take() {
        id = table->FieldByName(u"id");
        name = table->FieldByName(u"name");
        amount = table->FieldByName(u"amount");
    }
    ~TComponentCommits() {
        table.reset();
        database.reset();
    }
    void Begin() { database->StartTransaction(); }
    void Commit() { database->Commit(true); }
    void Insert(int32_t Id) {
        table->Append();
        id->SetAsInteger(Id);
        name->SetAsString(Text(CommitRowName(Id, 0)));
        amount->SetAsInteger(Id);
        table->Post();
    }
    void UpdateCurrent(int32_t Id, int32_t Version) {
        table->Edit();
        name->SetAsString(Text(CommitRowName(Id, Version)));
        amount->SetAsInteger(Version);
        table->Post();
    }

    std::unique_ptr<TDatabase> database;
    std::unique_ptr<TTable> table;
    TField* id = nullptr;
    TField* name = nullptr;
    TField* amount = nullptr;
};

// Times Run(work) once per iteration on a work that Make(path) sets up, outside the
// timing, on a file of FileName in a fresh folder (TFolder: a temporary folder whose /
// names a file in it).
template <class TFolder, class TMake, class TRun>
void TimeOnFreshFile(benchmark::State& State, const char* FileName, TMake Make, TRun Run) {
    for (auto _ : State) {
        State.PauseTiming();
        TFolder folder;
        {
            auto work = Make(folder / FileName);
            State.ResumeTiming();
            Run(*work);
            State.PauseTiming();
        }
        State.ResumeTiming();
    }
}

#ifdef QRD_BENCH_SQLITE

// SQLite's side, on a fresh file at Path.
class SQLiteCommitPeer {
public:
    explicit SQLiteCommitPeer(const std::string& Path) : FDb(Path, "DELETE") {
        FDb.Exec("PRAGMA synchronous=FULL");
        FDb.Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, amount INTEGER)");
        FInsert = FDb.Prepare("INSERT INTO t(id, name, amount) VALUES(?, ?, ?)");
        FUpdate = FDb.Prepare("UPDATE t SET name = ?, amount = ? WHERE id = ?");
    }
    ~SQLiteCommitPeer() {
        sqlite3_finalize(FInsert);
        sqlite3_finalize(FUpdate);
    }
    SQLiteCommitPeer(const SQLiteCommitPeer&) = delete;
    SQLiteCommitPeer& operator=(const SQLiteCommitPeer&) = delete;

    void Begin() { FDb.Exec("BEGIN"); }
    void Commit() { FDb.Exec("COMMIT"); }
    void Insert(int32_t Id) {
        const std::string name = CommitRowName(Id, 0);
        sqlite3_bind_int(FInsert, 1, Id);
        sqlite3_bind_text(FInsert, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(FInsert, 3, Id);
        FDb.Step(FInsert);
    }
    void UpdateCurrent(int32_t Id, int32_t Version) {
        const std::string name = CommitRowName(Id, Version);
        sqlite3_bind_text(FUpdate, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(FUpdate, 2, Version);
        sqlite3_bind_int(FUpdate, 3, Id);
        FDb.Step(FUpdate);
    }

private:
    SQLitePeer FDb;
    sqlite3_stmt* FInsert = nullptr;
    sqlite3_stmt* FUpdate = nullptr;
};

// Registers SQLite's rows of both shapes (in the program's run, after its own rows);
// TFolder as for TimeOnFreshFile.
template <class TFolder>
bool RegisterSQLiteCommitRows() {
    const auto open = [](const std::string& Path) { return std::make_unique<SQLiteCommitPeer>(Path); };
    benchmark::RegisterBenchmark("BM_SQLite_SmallCommits", [open](benchmark::State& State) {
        TimeOnFreshFile<TFolder>(State, "commit.db", open, [](SQLiteCommitPeer& Peer) { RunSmallCommits(Peer); });
        State.counters["commits"] = SmallCommits;
    })->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_SQLite_BigCommit", [open](benchmark::State& State) {
        TimeOnFreshFile<TFolder>(State, "commit.db", open, [](SQLiteCommitPeer& Peer) { RunBigCommit(Peer); });
        State.counters["rows"] = BigCommitRows;
    })->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    return true;
}

#endif  // QRD_BENCH_SQLITE

}  // namespace bench
