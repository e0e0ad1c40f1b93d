#pragma once
// The query tests' disk database (fixture F), made through the table component once per
// suite, and helpers that run a statement through a query component and read its rows.
//
//   t (id INTEGER PRIMARY KEY, a INTEGER, b VARCHAR(10), c DOUBLE):
//       (1, 10, 'x', 0.5), (2, 20, 'y', NULL), (3, NULL, 'x', 1.5), (4, 20, NULL, 2.0)
//   u (id INTEGER, t_id INTEGER, d VARCHAR(10)):
//       (1, 1, 'p'), (2, 1, 'q'), (3, 3, 'r'), (4, 9, 's'), (5, NULL, 't')
//   w (x LARGEINT): 10, 30
//   e (a INTEGER, b VARCHAR(10)): no row

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/Fields.h"
#include "platform/text/Unicode.h"
#include "qrd/components/QRDDatabase.h"
#include "qrd/components/QRDQuery.h"
#include "qrd/components/QRDTable.h"
#include "qrd/query/QRDQueryStartup.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qrd/components/ComponentsTestSupport.h"

namespace qrd::query_test {

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;
using components_test::ErrorOf;

inline std::string Native(const std::string& Text, int32_t Code) {
    char code[8];
    std::snprintf(code, sizeof code, "%.5d", Code);
    return Text + " - Native error: " + code;
}

// A column definition of a fixture table.
struct ColumnDef {
    std::u16string Name;
    TQRDAdvancedFieldType Type;
    int32_t Size = 0;
};

// A value to insert: text, integer, double or NULL.
struct Cell {
    enum Kind { Null, Int, Float, Text } K = Null;
    int64_t I = 0;
    double F = 0;
    std::u16string S;
    Cell() = default;
    Cell(int V) : K(Int), I(V) {}
    Cell(int64_t V) : K(Int), I(V) {}
    Cell(double V) : K(Float), F(V) {}
    Cell(const char16_t* V) : K(Text), S(V) {}
    static Cell N() { return Cell(); }
};

inline void CreateFixtureTable(TQRDDatabase& Database, const std::u16string& Name, const std::vector<ColumnDef>& Columns,
                               const std::u16string& PrimaryKey, const std::vector<std::vector<Cell>>& Rows) {
    TQRDTable table(nullptr);
    table.SetDatabaseName(Database.DatabaseName());
    table.SetTableName(Name);
    for (const ColumnDef& column : Columns) table.AdvFieldDefs()->Add(column.Name, column.Type, column.Size, false);
    if (!PrimaryKey.empty()) table.IndexDefs().Add(u"PK_" + Name, PrimaryKey, platform::TIndexOptions{platform::ixPrimary});
    table.CreateTable();
    table.Open();
    for (const auto& row : Rows) {
        table.Append();
        for (size_t i = 0; i < row.size(); ++i) {
            platform::TField* field = table.Fields()[static_cast<int>(i)];
            const Cell& cell = row[i];
            switch (cell.K) {
                case Cell::Null: field->Clear(); break;
                case Cell::Int: field->SetAsLargeInt(cell.I); break;
                case Cell::Float: field->SetAsFloat(cell.F); break;
                case Cell::Text: field->SetAsString(cell.S); break;
            }
        }
        table.Post();
    }
    table.Close();
}

// Fills a new disk database with fixture F's tables.
inline void FillFixtureF(TQRDDatabase& Database) {
    CreateFixtureTable(Database, u"t", {{u"id", aftInteger}, {u"a", aftInteger}, {u"b", aftString, 10}, {u"c", aftDouble}},
                       u"id",
                       {{1, 10, u"x", 0.5}, {2, 20, u"y", Cell::N()}, {3, Cell::N(), u"x", 1.5}, {4, 20, Cell::N(), 2.0}});
    CreateFixtureTable(Database, u"u", {{u"id", aftInteger}, {u"t_id", aftInteger}, {u"d", aftString, 10}}, u"",
                       {{1, 1, u"p"}, {2, 1, u"q"}, {3, 3, u"r"}, {4, 9, u"s"}, {5, Cell::N(), u"t"}});
    CreateFixtureTable(Database, u"w", {{u"x", aftLargeint}}, u"", {{10}, {30}});
    CreateFixtureTable(Database, u"e", {{u"a", aftInteger}, {u"b", aftString, 10}}, u"", {});
}

// The canonical text of a field: NULL, or its value as text (doubles in the shortest
// exact form).
inline std::string CellText(const platform::TField& Field) {
    if (Field.IsNull()) return "NULL";
    if (Field.DataType() == platform::ftFloat || Field.DataType() == platform::ftCurrency) {
        char buffer[64];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, Field.AsFloat());
        return std::string(buffer, result.ptr);
    }
    return platform::WideToUtf8(Field.AsString());
}

inline Rows ReadRows(platform::TDataSet& DataSet) {
    Rows rows;
    DataSet.First();
    while (!DataSet.Eof()) {
        Row row;
        for (int i = 0; i < DataSet.Fields().Count(); ++i) row.push_back(CellText(*DataSet.Fields()[i]));
        rows.push_back(std::move(row));
        DataSet.Next();
    }
    return rows;
}

inline Rows Sorted(Rows R) {
    std::sort(R.begin(), R.end());
    return R;
}

class QueryFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        StartUpQuery();
        Suite() = std::make_unique<platform_test::TempFolder>();
        auto database = components_test::DiskDatabase("fixture_f", FixturePath());
        database->CreateDatabase();
        database->Open();
        FillFixtureF(*database);
        database->Close();
    }
    static void TearDownTestSuite() {
        Suite().reset();
        ShutDownQuery();
    }
    static std::string FixturePath() { return *Suite() / "f.qrd"; }

    void SetUp() override { OpenDatabase(FixturePath()); }
    void TearDown() override {
        queries.clear();
        if (database != nullptr) database->Close();
        database.reset();
    }

    // Opens a private copy of the fixture instead (for a test that writes).
    void UseCopy() {
        queries.clear();
        database->Close();
        const std::string path = Folder / "copy.qrd";
        std::filesystem::copy_file(FixturePath(), path, std::filesystem::copy_options::overwrite_existing);
        OpenDatabase(path);
    }

    void OpenDatabase(const std::string& Path) {
        database = components_test::DiskDatabase("qdb", Path);
        database->Open();
    }

    TQRDQuery& NewQuery(const std::u16string& SQL, bool RequestLive = false) {
        queries.push_back(std::make_unique<TQRDQuery>(nullptr));
        TQRDQuery& query = *queries.back();
        query.SetDatabaseName("qdb");
        query.SetRequestLive(RequestLive);
        query.SQL()->SetText(SQL);
        return query;
    }

    // The rows of SQL, in the order delivered.
    Rows Run(const std::u16string& SQL, bool RequestLive = false) {
        TQRDQuery& query = NewQuery(SQL, RequestLive);
        query.Open();
        Rows rows = ReadRows(query);
        query.Close();
        return rows;
    }
    // The error text of SQL's open (empty when it runs).
    std::string ErrorText(const std::u16string& SQL) {
        auto [code, text] = ErrorOf([&] { Run(SQL); });
        (void)code;
        return text;
    }

    platform_test::TempFolder Folder;
    std::unique_ptr<TQRDDatabase> database;
    std::vector<std::unique_ptr<TQRDQuery>> queries;

private:
    static std::unique_ptr<platform_test::TempFolder>& Suite() {
        static std::unique_ptr<platform_test::TempFolder> folder;
        return folder;
    }
};

}  // namespace qrd::query_test
