#pragma once
// The query data set in both databases: the shared rows (tests/common/QueryTestRows.h)
// written into a format-4 database through table components (QueryTables.h), and into an
// SQLite database whose text columns use the collation "QR4" (the engine's case-sensitive
// text order) and whose LIKE is case-sensitive, so that ordering, grouping and comparisons agree.
// Header-only, so that the benchmark can use it too; the benchmark's large tables (big,
// small and a table of distinct doubles) are made row by row from a fixed seed below.

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/db/DBTypes.h"
#include "platform/text/Collation.h"
#include "platform/text/Unicode.h"
#include "qr4/components/QR4Database.h"
#include "qr4/components/QR4Table.h"
#include "tests/common/QueryTestRows.h"
#include "tests/qr4/query/QueryTables.h"

namespace qr4::query_test {

// An SQLite database at Path holding the tables.
class SQLiteDataSet {
public:
    SQLiteDataSet(const std::string& Path, const std::vector<query_rows::Table>& Tables) {
        if (sqlite3_open(Path.c_str(), &FDb) != SQLITE_OK) throw std::runtime_error("sqlite3_open failed");
        sqlite3_create_collation(FDb, "QR4", SQLITE_UTF8, nullptr, &CompareQR4);
        Exec("PRAGMA synchronous = OFF");
        Exec("PRAGMA case_sensitive_like = ON");
        Exec("BEGIN");
        for (const query_rows::Table& table : Tables) {
            std::string create = "CREATE TABLE " + table.Name + " (";
            std::string insert = "INSERT INTO " + table.Name + " VALUES (";
            for (size_t i = 0; i < table.Columns.size(); ++i) {
                const query_rows::Column& column = table.Columns[i];
                create += (i > 0 ? ", " : "") + column.Name +
                          (column.Kind == query_rows::ColumnKind::Integer  ? " INTEGER"
                           : column.Kind == query_rows::ColumnKind::Double ? " REAL"
                                                                           : " TEXT COLLATE QR4");
                if (i == 0 && table.PrimaryOnFirst) create += " PRIMARY KEY";
                insert += i > 0 ? ", ?" : "?";
            }
            Exec(create + ")");
            sqlite3_stmt* statement = nullptr;
            sqlite3_prepare_v2(FDb, (insert + ")").c_str(), -1, &statement, nullptr);
            for (const auto& row : table.Rows) {
                sqlite3_reset(statement);
                for (size_t i = 0; i < row.size(); ++i) {
                    const int index = static_cast<int>(i) + 1;
                    if (row[i].Null) {
                        sqlite3_bind_null(statement, index);
                        continue;
                    }
                    switch (table.Columns[i].Kind) {
                        case query_rows::ColumnKind::Integer: sqlite3_bind_int64(statement, index, row[i].Int); break;
                        case query_rows::ColumnKind::Double: sqlite3_bind_double(statement, index, row[i].Double); break;
                        case query_rows::ColumnKind::Text:
                            sqlite3_bind_text(statement, index, row[i].Text.c_str(), -1, SQLITE_TRANSIENT);
                            break;
                    }
                }
                if (sqlite3_step(statement) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(FDb));
            }
            sqlite3_finalize(statement);
        }
        Exec("COMMIT");
    }
    ~SQLiteDataSet() { sqlite3_close(FDb); }
    SQLiteDataSet(const SQLiteDataSet&) = delete;
    SQLiteDataSet& operator=(const SQLiteDataSet&) = delete;

    sqlite3* Db() const { return FDb; }
    void Exec(const std::string& Sql) {
        char* error = nullptr;
        if (sqlite3_exec(FDb, Sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error != nullptr ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(message + " in " + Sql);
        }
    }

private:
    static int CompareQR4(void*, int LengthA, const void* A, int LengthB, const void* B) {
        return platform::CompareTextAnsi(std::string_view(static_cast<const char*>(A), static_cast<size_t>(LengthA)),
                                         std::string_view(static_cast<const char*>(B), static_cast<size_t>(LengthB)),
                                         false);
    }

    sqlite3* FDb = nullptr;
};

// ---- The benchmark's tables ----------------------------------------------------------
//   big   (ID INTEGER primary; K INTEGER indexed, 0 .. 99,999; G INTEGER, 0 .. 999;
//          V DOUBLE, a multiple of 1/1024 in [0, 1), so that sums are exact in any order;
//          S VARCHAR(20), lower-case letters, 10 % NULL), ids 1 .. N;
//   small (ID INTEGER primary, 0 .. 99,999; NAME VARCHAR(20));
//   dbl   (V DOUBLE), N distinct values of random fraction (i + a random fraction).
// Each row is a function of its number and the seed, so neither side keeps the rows.

using query_rows::BenchSeed;
using query_rows::BigRow;
using query_rows::DistinctDouble;
using query_rows::MixBits;
using query_rows::SmallName;
using query_rows::SmallRows;

// Makes the table Name in the open database DatabaseName: Define gives it its columns and
// indexes, Fill its rows, written in one transaction through a table component.
template <typename TDefine, typename TFill>
void MakeQR4Table(TQR4Database& Database, const std::string& DatabaseName, const std::string& Name, TDefine Define,
                  TFill Fill) {
    TQR4Table table(nullptr);
    table.SetDatabaseName(DatabaseName);
    table.SetTableName(Name);
    Define(table);
    table.CreateTable();
    table.Open();
    Database.StartTransaction();
    Fill(table);
    Database.Commit(false);
    table.Close();
}

// The columns and indexes of big, for a table named Name.
inline void DefineBigTable(TQR4Table& Table, const std::string& Name) {
    Table.AdvFieldDefs().Add("ID", aftInteger);
    Table.AdvFieldDefs().Add("K", aftInteger);
    Table.AdvFieldDefs().Add("G", aftInteger);
    Table.AdvFieldDefs().Add("V", aftDouble);
    Table.AdvFieldDefs().Add("S", aftString, 20);
    const std::u16string name = platform::Utf8ToWide(Name);
    Table.IndexDefs().Add(u"PK_" + name, u"ID", {platform::ixPrimary, platform::ixUnique});
    Table.IndexDefs().Add(u"IX_" + name + u"_K", u"K", {});
}

// Appends big's rows 1 .. Rows to the open table component Table.
inline void AppendBigRows(TQR4Table& Table, int64_t Rows) {
    platform::TField* fields[5];
    for (int i = 0; i < 5; ++i) fields[i] = Table.Fields()[i];
    for (int64_t id = 1; id <= Rows; ++id) {
        const BigRow row(id);
        Table.Append();
        fields[0]->SetAsInteger(row.Id);
        fields[1]->SetAsInteger(row.K);
        fields[2]->SetAsInteger(row.G);
        fields[3]->SetAsFloat(row.V);
        if (!row.SNull) fields[4]->SetAsString(platform::Utf8ToWide(row.S));
        Table.Post();
    }
}

// Makes a table Name of big's definition holding big's rows 1 .. Rows.
inline void WriteQR4BigTable(TQR4Database& Database, const std::string& DatabaseName, const std::string& Name,
                             int64_t Rows) {
    MakeQR4Table(
        Database, DatabaseName, Name, [&](TQR4Table& t) { DefineBigTable(t, Name); },
        [&](TQR4Table& t) { AppendBigRows(t, Rows); });
}

// Makes big (Rows rows), small and dbl (Rows rows) in the open database DatabaseName,
// each filled in one transaction through a table component.
inline void WriteQR4BenchTables(TQR4Database& Database, const std::string& DatabaseName, int64_t Rows) {
    auto make = [&](const std::string& Name, auto Define, auto Fill) {
        MakeQR4Table(Database, DatabaseName, Name, Define, Fill);
    };
    WriteQR4BigTable(Database, DatabaseName, "big", Rows);
    make(
        "small",
        [](TQR4Table& t) {
            t.AdvFieldDefs().Add("ID", aftInteger);
            t.AdvFieldDefs().Add("NAME", aftString, 20);
            t.IndexDefs().Add(u"PK_small", u"ID", {platform::ixPrimary, platform::ixUnique});
        },
        [&](TQR4Table& t) {
            for (int32_t id = 0; id < SmallRows; ++id) {
                t.Append();
                t.Fields()[0]->SetAsInteger(id);
                t.Fields()[1]->SetAsString(platform::Utf8ToWide(SmallName(id)));
                t.Post();
            }
        });
    make(
        "dbl", [](TQR4Table& t) { t.AdvFieldDefs().Add("V", aftDouble); },
        [&](TQR4Table& t) {
            for (int64_t i = 0; i < Rows; ++i) {
                t.Append();
                t.Fields()[0]->SetAsFloat(DistinctDouble(i));
                t.Post();
            }
        });
}

// The same tables in the SQLite database Db, in one transaction.
inline void WriteSQLiteBenchTables(sqlite3* Db, int64_t Rows) {
    auto exec = [&](const std::string& Sql) {
        if (sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string(sqlite3_errmsg(Db)) + " in " + Sql);
    };
    auto prepare = [&](const char* Sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(Db, Sql, -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(Db));
        return statement;
    };
    auto step = [&](sqlite3_stmt* Statement) {
        if (sqlite3_step(Statement) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(Db));
        sqlite3_reset(Statement);
    };
    exec("BEGIN");
    exec("CREATE TABLE big (id INTEGER PRIMARY KEY, k INTEGER, g INTEGER, v REAL, s TEXT)");
    exec("CREATE TABLE small (id INTEGER PRIMARY KEY, name TEXT)");
    exec("CREATE TABLE dbl (v REAL)");
    sqlite3_stmt* big = prepare("INSERT INTO big VALUES (?, ?, ?, ?, ?)");
    for (int64_t id = 1; id <= Rows; ++id) {
        const BigRow row(id);
        sqlite3_bind_int(big, 1, row.Id);
        sqlite3_bind_int(big, 2, row.K);
        sqlite3_bind_int(big, 3, row.G);
        sqlite3_bind_double(big, 4, row.V);
        if (row.SNull)
            sqlite3_bind_null(big, 5);
        else
            sqlite3_bind_text(big, 5, row.S.c_str(), static_cast<int>(row.S.size()), SQLITE_TRANSIENT);
        step(big);
    }
    sqlite3_finalize(big);
    sqlite3_stmt* small = prepare("INSERT INTO small VALUES (?, ?)");
    for (int32_t id = 0; id < SmallRows; ++id) {
        const std::string name = SmallName(id);
        sqlite3_bind_int(small, 1, id);
        sqlite3_bind_text(small, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        step(small);
    }
    sqlite3_finalize(small);
    sqlite3_stmt* dbl = prepare("INSERT INTO dbl VALUES (?)");
    for (int64_t i = 0; i < Rows; ++i) {
        sqlite3_bind_double(dbl, 1, DistinctDouble(i));
        step(dbl);
    }
    sqlite3_finalize(dbl);
    exec("CREATE INDEX big_k ON big (k)");
    exec("COMMIT");
}

}  // namespace qr4::query_test
