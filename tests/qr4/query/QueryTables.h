/*
 * Turns engine-neutral table descriptions into real tables: for each source it declares fields and
 * an optional key, creates and opens the table, then appends and posts its rows one at a time. The
 * database component must already be open under the given name, and the description drives both
 * the schema and the setter used for each value.
 */
#pragma once
// The shared rows of tests/common/QueryTestRows.h written into a format-4 database through
// table components; no SQLite here, so that the cross-engine test reads them too.

#include <string>
#include <vector>

#include "platform/db/DBTypes.h"
#include "platform/text/Unicode.h"
#include "qr4/components/QR4Table.h"
#include "tests/common/QueryTestRows.h"

namespace qr4::query_test {

// Writes the tables into the open database component DatabaseName.
inline void WriteQR4Tables(const std::string& DatabaseName, const std::vector<query_rows::Table>& Tables) {
    for (const query_rows::Table& source : Tables) {
        // A new component per source keeps the field and index definitions of one table out of the
        // next.
        TQR4Table table(nullptr);
        table.SetDatabaseName(DatabaseName);
        table.SetTableName(source.Name);
        for (const query_rows::Column& column : source.Columns) {
            const TQR4AdvancedFieldType type = column.Kind == query_rows::ColumnKind::Integer ? aftInteger
                                               : column.Kind == query_rows::ColumnKind::Double ? aftDouble
                                                                                               : aftString;
            table.AdvFieldDefs().Add(column.Name, type, column.Size);
        }
        // The key covers the first column alone, so such a source needs at least one column.
        if (source.PrimaryOnFirst)
            table.IndexDefs().Add(u"PK_" + platform::Utf8ToWide(source.Name),
                                  platform::Utf8ToWide(source.Columns[0].Name), {platform::ixPrimary, platform::ixUnique});
        // The definitions must be complete here, because the table is created from them.
        table.CreateTable();
        table.Open();
        for (const auto& row : source.Rows) {
            table.Append();
            // The index i picks the value, its column and its field alike, so a row must follow
            // the column order and be no longer than Columns.
            for (size_t i = 0; i < row.size(); ++i) {
                const query_rows::Value& value = row[i];
                // A null is expressed by assigning nothing to the field of the appended record; a
                // setter call would store a value instead.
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

}  // namespace qr4::query_test
