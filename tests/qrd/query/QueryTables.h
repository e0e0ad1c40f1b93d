/*
 * Turns each row table into an engine table: a short-lived table component, tied to the database
 * by name, takes the field and index definitions, creates the table and appends the rows through
 * its fields. The column kind picks the field type at creation and later the setter for the
 * values, so both switches have to agree on it.
 */
#pragma once
// The shared rows of tests/common/QueryTestRows.h written into a current-format database
// through the table component; no SQLite here, so that the cross-engine test reads them too.

#include <string>
#include <vector>

#include "platform/db/Fields.h"
#include "platform/text/Unicode.h"
#include "qrd/components/QRDDatabase.h"
#include "qrd/components/QRDDefinitionModel.h"
#include "qrd/components/QRDTable.h"
#include "tests/common/QueryTestRows.h"

namespace qrd::query_data {

inline TQRDAdvancedFieldType EngineType(query_rows::ColumnKind Kind) {
    switch (Kind) {
        case query_rows::ColumnKind::Integer: return aftInteger;
        case query_rows::ColumnKind::Double: return aftDouble;
        // Text ends up here. A kind added later needs its own case both here and in FillEngine,
        // whose switch has no default.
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
            table.AdvFieldDefs()->Add(platform::Utf8ToWide(column.Name), EngineType(column.Kind), column.Size, false);
        // The index covers the first column alone, so its values must be unique; a table "a" gets
        // the index "PK_a".
        if (source.PrimaryOnFirst)
            table.IndexDefs().Add(platform::Utf8ToWide("PK_" + source.Name), platform::Utf8ToWide(source.Columns[0].Name),
                                  platform::TIndexOptions{platform::ixPrimary});
        table.CreateTable();
        table.Open();
        for (const auto& row : source.Rows) {
            table.Append();
            for (size_t i = 0; i < row.size(); ++i) {
                // Values match columns by position, so a row must not be longer than the column
                // list.
                platform::TField* field = table.Fields()[static_cast<int>(i)];
                const query_rows::Value& value = row[i];
                if (value.Null) {
                    // Skips the switch, so the other members of a null value are not read.
                    field->Clear();
                    continue;
                }
                switch (source.Columns[i].Kind) {
                    case query_rows::ColumnKind::Integer: field->SetAsLargeInt(value.Int); break;
                    case query_rows::ColumnKind::Double: field->SetAsFloat(value.Double); break;
                    case query_rows::ColumnKind::Text: field->SetAsString(platform::Utf8ToWide(value.Text)); break;
                }
            }
            table.Post();
        }
        table.Close();
    }
}

}  // namespace qrd::query_data
