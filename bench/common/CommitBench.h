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

#include <cstdint>
#include <string>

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

    void SmallCommit(int32_t i) {
        FDb.Exec("BEGIN");
        if (SmallCommitInserts(i))
            Insert(i);
        else
            Update(i - 1, i);
        FDb.Exec("COMMIT");
    }
    void BigCommit(int32_t Rows) {
        FDb.Exec("BEGIN");
        for (int32_t i = 1; i <= Rows; ++i) Insert(i);
        FDb.Exec("COMMIT");
    }

private:
    void Insert(int32_t Id) {
        const std::string name = CommitRowName(Id, 0);
        sqlite3_bind_int(FInsert, 1, Id);
        sqlite3_bind_text(FInsert, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(FInsert, 3, Id);
        FDb.Step(FInsert);
    }
    void Update(int32_t Id, int32_t Version) {
        const std::string name = CommitRowName(Id, Version);
        sqlite3_bind_text(FUpdate, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(FUpdate, 2, Version);
        sqlite3_bind_int(FUpdate, 3, Id);
        FDb.Step(FUpdate);
    }

    SQLitePeer FDb;
    sqlite3_stmt* FInsert = nullptr;
    sqlite3_stmt* FUpdate = nullptr;
};

#endif  // QRD_BENCH_SQLITE

}  // namespace bench
