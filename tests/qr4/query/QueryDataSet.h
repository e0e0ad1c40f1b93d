#pragma once
// The query data set in both databases: the shared rows (tests/common/QueryTestRows.h)
// written into a format-4 database through table components, and into an SQLite database
// whose text columns use the collation "QR4" (the engine's case-sensitive text order) and
// whose LIKE is case-sensitive, so that ordering, grouping and comparisons agree.
// Header-only, so that the benchmark can use it too.

#include <sqlite3.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/db/DBTypes.h"
#include "platform/text/Collation.h"
#include "platform/text/Unicode.h"
#include "qr4/components/QR4Table.h"
#include "tests/common/QueryTestRows.h"

namespace qr4::query_test {

// Writes the tables into the open database component DatabaseName.
inline void WriteQR4Tables(const std::string& DatabaseName, const std::vector<query_rows::Table>& Tables) {
    for (const query_rows::Table& source : Tables) {
        TQR4Table table(nullptr);
        table.SetDatabaseName(DatabaseName);
        table.SetTableName(source.Name);
        for (const query_rows::Column& column : source.Columns) {
            const TQR4AdvancedFieldType type = column.Kind == query_rows::ColumnKind::Integer ? aftInteger
                                               : column.Kind == query_rows::ColumnKind::Double ? aftDouble
                                                                                               : aftString;
            table.AdvFieldDefs().Add(column.Name, type, column.Size);
        }
        if (source.PrimaryOnFirst)
            table.IndexDefs().Add(u"PK_" + platform::Utf8ToWide(source.Name),
                                  platform::Utf8ToWide(source.Columns[0].Name), {platform::ixPrimary, platform::ixUnique});
        table.CreateTable();
        table.Open();
        for (const auto& row : source.Rows) {
            table.Append();
            for (size_t i = 0; i < row.size(); ++i) {
                const query_rows::Value& value = row[i];
                if (value.Null) continue;
                platform::TField* field = table.Fields()[static_cast<int>(i)];
                switch (source.Columns[i].Kind) {
                    case query_rows::ColumnKind::Integer: field->SetAsInteger(static_cast<int32_t>(value.Int)); break;
                    case query_rows::ColumnKind::Double: field->SetAsFloat(value.Double); break;
                    case query_rows::ColumnKind::Text: field->SetAsString(platform::Utf8ToWide(value.Text)); break;
                }
            }
            table.Post();
        }
        table.Close();
    }
}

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

}  // namespace qr4::query_test
