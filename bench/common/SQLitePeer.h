#pragma once
// SQLite as the reference beside our engines' benchmarks. Only benchmarks that CMake
// links with SQLite see QRD_BENCH_SQLITE; without it the header declares nothing.

#ifdef QRD_BENCH_SQLITE

#include <sqlite3.h>

#include <stdexcept>
#include <string>

namespace bench {

// A connection on Path with 4 KiB pages, synchronous=NORMAL and the given journal mode.
class SQLitePeer {
public:
    explicit SQLitePeer(const std::string& Path, const char* JournalMode = "DELETE") {
        if (sqlite3_open(Path.c_str(), &Db) != SQLITE_OK) {
            sqlite3_close(Db);
            throw std::runtime_error("cannot open SQLite database " + Path);
        }
        Exec("PRAGMA page_size=4096");
        Exec(std::string("PRAGMA journal_mode=") + JournalMode);
        Exec("PRAGMA synchronous=NORMAL");
    }
    ~SQLitePeer() { sqlite3_close(Db); }
    SQLitePeer(const SQLitePeer&) = delete;
    SQLitePeer& operator=(const SQLitePeer&) = delete;

    void Exec(const std::string& Sql) {
        if (sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(Db));
    }
    sqlite3_stmt* Prepare(const char* Sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(Db, Sql, -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(Db));
        return statement;
    }
    // Runs a prepared statement that returns no rows and resets it for the next run.
    void Step(sqlite3_stmt* Statement) {
        if (sqlite3_step(Statement) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(Db));
        sqlite3_reset(Statement);
    }

    sqlite3* Db = nullptr;
};

}  // namespace bench

#endif  // QRD_BENCH_SQLITE
