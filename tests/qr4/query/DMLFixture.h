#pragma once
// What the tests of the statements that change data and definitions share: running a
// statement for its rows-affected count or its error, and reading a table back through a
// table component (sorted rows, NULL as "NULL"), every index agreeing with the records.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/text/Unicode.h"
#include "qr4/components/QR4Table.h"
#include "tests/qr4/query/QueryFixture.h"

namespace qr4::query_test {

// A statement and the whole message of the error it raises.
struct ErrorCase {
    const char* Sql;
    const char* Message;
};

class DMLTest : public QueryTest {
protected:
    // Runs Sql through a new query; its rows-affected count.
    int64_t Exec(const std::string& Sql) {
        auto query = NewQuery(Sql);
        query->ExecSQL();
        return query->RowsAffected();
    }
    std::string ExecError(const std::string& Sql) {
        return ErrorOf([&] { Exec(Sql); });
    }
    // The rows of Table in database DatabaseName, sorted, read in physical order; each
    // index of the table gives the same rows.
    Rows TableRows(const std::string& Table, const std::string& DatabaseName = "QDB") {
        TQR4Table table(nullptr);
        table.SetDatabaseName(DatabaseName);
        table.SetTableName(Table);
        table.Open();
        const Rows rows = ReadTable(table);
        std::vector<std::string> indexes;
        table.GetIndexNames(indexes);
        for (const std::string& index : indexes) {
            table.SetIndexName(index);
            EXPECT_EQ(ReadTable(table), rows) << "index " << index;
        }
        table.Close();
        return rows;
    }
    static Rows ReadTable(TQR4Table& Table) {
        Rows rows;
        for (Table.First(); !Table.Eof(); Table.Next()) {
            Row row;
            for (int i = 0; i < Table.Fields().Count(); ++i) {
                platform::TField* field = Table.Fields()[i];
                row.push_back(field->IsNull() ? "NULL" : platform::WideToUtf8(field->AsString()));
            }
            rows.push_back(std::move(row));
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    static Rows FixtureT() {
        return Sorted({{"1", "10", "x", "0.5"}, {"2", "20", "y", "NULL"}, {"3", "NULL", "x", "1.5"}, {"4", "20", "NULL", "2"}});
    }
    // Closes the database and opens it again.
    void Reopen() {
        Db->Close();
        Db->Open();
    }
};

}  // namespace qr4::query_test
