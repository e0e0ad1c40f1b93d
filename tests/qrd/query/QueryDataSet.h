#pragma once
// The query tests' and benchmark's data set: the engine-neutral rows of
// tests/common/QueryRowGenerator.h written into a current-format database through the
// table component, and into an SQLite database (the answer key), whose text columns use
// the collation "QRD" that compares as the engine does.

#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/db/Fields.h"
#include "platform/text/Collation.h"
#include "platform/text/Unicode.h"
#include "qrd/components/QRDDatabase.h"
#include "qrd/components/QRDDefinitionModel.h"
#include "qrd/components/QRDTable.h"
#include "tests/common/QueryRowGenerator.h"

namespace qrd::query_data {

inline TQRDAdvancedFieldType EngineType(query_rows::ColumnType Type) {
    switch (Type) {
        case query_rows::ColumnType::Integer: return aftInteger;
        case query_rows::ColumnType::Double: return aftDouble;
        default: return aftString;
    }
}

// Creates the tables in the open database component Database and fills them.
inline void FillEngine(TQRDDatabase& Database, const std::vector<query_rows::Table>& Tables) {
    for (const query_rows::Table& source : Tables) {
        TQRDTable table(nullptr);
        table.SetDatabaseName(Database.DatabaseName());
        table.SetTableName(platform::Utf8ToWide(source.Name));
        for (const query_rows::Column& column : source.Columns)
            table.AdvFieldDefs()->Add(platform::Utf8ToWide(column.Name), EngineType(column.Type), column.Size, false);
        if (!source.PrimaryKey.empty())
            table.IndexDefs().Add(platform::Utf8ToWide("PK_" + source.Name), platform::Utf8ToWide(source.PrimaryKey),
                                  platform::TIndexOptions{platform::ixPrimary});
        table.CreateTable();
        table.Open();
        for (const auto& row : source.Rows) {
            table.Append();
            for (size_t i = 0; i < row.size(); ++i) {
                platform::TField* field = table.Fields()[static_cast<int>(i)];
                const query_rows::Value& value = row[i];
                switch (value.K) {
                    case query_rows::Value::Null: field->Clear(); break;
                    case query_rows::Value::Int: field->SetAsLargeInt(value.I); break;
                    case query_rows::Value::Real: field->SetAsFloat(value.R); break;
                    case query_rows::Value::Text: field->SetAsString(platform::Utf8ToWide(value.S)); break;
                }
            }
            table.Post();
        }
        table.Close();
    }
}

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
            switch (column.Type) {
                case query_rows::ColumnType::Integer: create += " INTEGER"; break;
                case query_rows::ColumnType::Double: create += " DOUBLE"; break;
                default: create += " VARCHAR(" + std::to_string(column.Size) + ") COLLATE QRD"; break;
            }
            if (column.Name == table.PrimaryKey) create += " PRIMARY KEY";
            insert += "?";
        }
        Exec(Db, create + ")");
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(Db, (insert + ")").c_str(), -1, &statement, nullptr);
        for (const auto& row : table.Rows) {
            for (size_t i = 0; i < row.size(); ++i) {
                const int n = static_cast<int>(i) + 1;
                switch (row[i].K) {
                    case query_rows::Value::Null: sqlite3_bind_null(statement, n); break;
                    case query_rows::Value::Int: sqlite3_bind_int64(statement, n, row[i].I); break;
                    case query_rows::Value::Real: sqlite3_bind_double(statement, n, row[i].R); break;
                    case query_rows::Value::Text:
                        sqlite3_bind_text(statement, n, row[i].S.c_str(), -1, SQLITE_TRANSIENT);
                        break;
                }
            }
            sqlite3_step(statement);
            sqlite3_reset(statement);
        }
        sqlite3_finalize(statement);
    }
    Exec(Db, "COMMIT");
}

}  // namespace qrd::query_data
