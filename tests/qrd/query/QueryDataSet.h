#pragma once
// The query tests' and benchmark's data set: the engine-neutral rows of
// tests/common/QueryTestRows.h (shared with the older engine's query tests) written into a
// current-format database through the table component (QueryTables.h), and into an SQLite
// database (the answer key), whose text columns use the collation "QRD" that compares as
// the engine does.
// The benchmark's large tables are written by WriteQRDBenchTables and WriteSQLiteBenchTables.

#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/db/Fields.h"
#include "platform/text/Collation.h"
#include "platform/text/Unicode.h"
#include "qrd/components/QRDDatabase.h"
#include "qrd/components/QRDDefinitionModel.h"
#include "qrd/components/QRDTable.h"
#include "tests/common/QueryTestRows.h"
#include "tests/qrd/query/QueryTables.h"

namespace qrd::query_data {

inline int CompareAsEngine(void*, int LeftLength, const void* Left, int RightLength, const void* Right) {
    return platform::CompareTextAnsi(std::string_view(static_cast<const char*>(Left), static_cast<size_t>(LeftLength)),
                                     std::string_view(static_cast<const char*>(Right), static_cast<size_t>(RightLength)),
                                     false);
}

inline void Exec(sqlite3* Db, const std::string& SQL) {
    char* error = nullptr;
    if (sqlite3_exec(Db, SQL.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string text = error != nullptr ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error("SQLite: " + text + " in " + SQL);
    }
}

// Sets up the collation and LIKE rule of an open SQLite connection.
inline void PrepareSQLite(sqlite3* Db) {
    sqlite3_create_collation(Db, "QRD", SQLITE_UTF8, nullptr, CompareAsEngine);
    Exec(Db, "PRAGMA case_sensitive_like = ON");
}

inline sqlite3_stmt* PrepareStatement(sqlite3* Db, const std::string& SQL) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(Db, SQL.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(Db) + " in " + SQL);
    return statement;
}

inline void StepAndReset(sqlite3* Db, sqlite3_stmt* Statement) {
    if (sqlite3_step(Statement) != SQLITE_DONE) throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(Db));
    sqlite3_reset(Statement);
}

inline void FillSQLite(sqlite3* Db, const std::vector<query_rows::Table>& Tables) {
    Exec(Db, "BEGIN");
    for (const query_rows::Table& table : Tables) {
        std::string create = "CREATE TABLE " + table.Name + " (";
        std::string insert = "INSERT INTO " + table.Name + " VALUES (";
        for (size_t i = 0; i < table.Columns.size(); ++i) {
            const query_rows::Column& column = table.Columns[i];
            if (i > 0) {
                create += ", ";
                insert += ", ";
            }
            create += column.Name;
            switch (column.Kind) {
                case query_rows::ColumnKind::Integer: create += " INTEGER"; break;
                case query_rows::ColumnKind::Double: create += " DOUBLE"; break;
                default: create += " VARCHAR(" + std::to_string(column.Size) + ") COLLATE QRD"; break;
            }
            if (i == 0 && table.PrimaryOnFirst) create += " PRIMARY KEY";
            insert += "?";
        }
        Exec(Db, create + ")");
        sqlite3_stmt* statement = PrepareStatement(Db, insert + ")");
        for (const auto& row : table.Rows) {
            for (size_t i = 0; i < row.size(); ++i) {
                const int n = static_cast<int>(i) + 1;
                if (row[i].Null) {
                    sqlite3_bind_null(statement, n);
                    continue;
                }
                switch (table.Columns[i].Kind) {
                    case query_rows::ColumnKind::Integer: sqlite3_bind_int64(statement, n, row[i].Int); break;
                    case query_rows::ColumnKind::Double: sqlite3_bind_double(statement, n, row[i].Double); break;
                    case query_rows::ColumnKind::Text:
                        sqlite3_bind_text(statement, n, row[i].Text.c_str(), -1, SQLITE_TRANSIENT);
                        break;
                }
            }
            StepAndReset(Db, statement);
        }
        sqlite3_finalize(statement);
    }
    Exec(Db, "COMMIT");
}

// ---- The benchmark's tables (see QueryTestRows.h): big and dst of Rows rows, small ----

// Makes the table Name in the open database component Database: Define gives it its
// columns and indexes, Fill its rows, written in one transaction through a table component.
template <typename TDefine, typename TFill>
void MakeQRDTable(TQRDDatabase& Database, const std::u16string& Name, TDefine Define, TFill Fill) {
    TQRDTable table(nullptr);
    table.SetDatabaseName(Database.DatabaseName());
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
inline void DefineBigTable(TQRDTable& Table, const std::u16string& Name) {
    Table.AdvFieldDefs()->Add(u"id", aftInteger, 0, false);
    Table.AdvFieldDefs()->Add(u"k", aftInteger, 0, false);
    Table.AdvFieldDefs()->Add(u"g", aftInteger, 0, false);
    Table.AdvFieldDefs()->Add(u"v", aftDouble, 0, false);
    Table.AdvFieldDefs()->Add(u"s", aftString, 20, false);
    Table.IndexDefs().Add(u"PK_" + Name, u"id", platform::TIndexOptions{platform::ixPrimary});
    Table.IndexDefs().Add(u"IX_" + Name + u"_k", u"k", platform::TIndexOptions{});
}

// Appends big's rows 1 .. Rows to the open table component Table.
inline void AppendBigRows(TQRDTable& Table, int64_t Rows) {
    platform::TField* fields[5];
    for (int i = 0; i < 5; ++i) fields[i] = Table.Fields()[i];
    for (int64_t id = 1; id <= Rows; ++id) {
        const query_rows::BigRow row(id);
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
inline void WriteQRDBigTable(TQRDDatabase& Database, const std::u16string& Name, int64_t Rows) {
    MakeQRDTable(
        Database, Name, [&](TQRDTable& t) { DefineBigTable(t, Name); }, [&](TQRDTable& t) { AppendBigRows(t, Rows); });
}

// Makes big, small and dst in the open database component Database, each filled in one
// transaction through a table component.
inline void WriteQRDBenchTables(TQRDDatabase& Database, int64_t Rows) {
    auto make = [&](const char16_t* Name, auto Define, auto Fill) { MakeQRDTable(Database, Name, Define, Fill); };
    WriteQRDBigTable(Database, u"big", Rows);
    make(
        u"small",
        [](TQRDTable& t) {
            t.AdvFieldDefs()->Add(u"id", aftInteger, 0, false);
            t.AdvFieldDefs()->Add(u"name", aftString, 20, false);
            t.IndexDefs().Add(u"PK_small", u"id", platform::TIndexOptions{platform::ixPrimary});
        },
        [&](TQRDTable& t) {
            for (int32_t id = 0; id < query_rows::SmallRows; ++id) {
                t.Append();
                t.Fields()[0]->SetAsInteger(id);
                t.Fields()[1]->SetAsString(platform::Utf8ToWide(query_rows::SmallName(id)));
                t.Post();
            }
        });
    make(
        u"dst", [](TQRDTable& t) { t.AdvFieldDefs()->Add(u"v", aftInteger, 0, false); },
        [&](TQRDTable& t) {
            for (int64_t i = 0; i < Rows; ++i) {
                t.Append();
                t.Fields()[0]->SetAsInteger(query_rows::DistinctInt32(i));
                t.Post();
            }
        });
}

// The same tables in the SQLite database Db, in one transaction.
inline void WriteSQLiteBenchTables(sqlite3* Db, int64_t Rows) {
    Exec(Db, "BEGIN");
    Exec(Db, "CREATE TABLE big (id INTEGER PRIMARY KEY, k INTEGER, g INTEGER, v REAL, s VARCHAR(20) COLLATE QRD)");
    Exec(Db, "CREATE TABLE small (id INTEGER PRIMARY KEY, name VARCHAR(20) COLLATE QRD)");
    Exec(Db, "CREATE TABLE dst (v INTEGER)");
    sqlite3_stmt* big = PrepareStatement(Db, "INSERT INTO big VALUES (?, ?, ?, ?, ?)");
    for (int64_t id = 1; id <= Rows; ++id) {
        const query_rows::BigRow row(id);
        sqlite3_bind_int(big, 1, row.Id);
        sqlite3_bind_int(big, 2, row.K);
        sqlite3_bind_int(big, 3, row.G);
        sqlite3_bind_double(big, 4, row.V);
        if (row.SNull)
            sqlite3_bind_null(big, 5);
        else
            sqlite3_bind_text(big, 5, row.S.c_str(), static_cast<int>(row.S.size()), SQLITE_TRANSIENT);
        StepAndReset(Db, big);
    }
    sqlite3_finalize(big);
    sqlite3_stmt* small = PrepareStatement(Db, "INSERT INTO small VALUES (?, ?)");
    for (int32_t id = 0; id < query_rows::SmallRows; ++id) {
        const std::string name = query_rows::SmallName(id);
        sqlite3_bind_int(small, 1, id);
        sqlite3_bind_text(small, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        StepAndReset(Db, small);
    }
    sqlite3_finalize(small);
    sqlite3_stmt* dst = PrepareStatement(Db, "INSERT INTO dst VALUES (?)");
    for (int64_t i = 0; i < Rows; ++i) {
        sqlite3_bind_int(dst, 1, query_rows::DistinctInt32(i));
        StepAndReset(Db, dst);
    }
    sqlite3_finalize(dst);
    Exec(Db, "CREATE INDEX big_k ON big (k)");
    Exec(Db, "COMMIT");
}

}  // namespace qrd::query_data
