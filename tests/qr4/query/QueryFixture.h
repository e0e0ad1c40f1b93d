#pragma once
// The fixture of the query tests: a disk database in a fresh folder, query processing
// started for each test, and the tables of fixture F made through table components:
//   t (ID INTEGER primary; A INTEGER; B VARCHAR(10); C DOUBLE), 4 rows;
//   u (ID INTEGER; T_ID INTEGER; D VARCHAR(10)), 5 rows;
//   w (X LARGEINT), rows 10 and 30;
//   e (A INTEGER; B VARCHAR(10)), no row.
// Rows and Error run a statement through a TQR4Query and answer its rows as texts (NULL
// as "NULL") or the message of the error it raises.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/text/Unicode.h"
#include "qr4/components/QR4Query.h"
#include "qr4/query/QR4SQLProcessor.h"
#include "tests/qr4/components/ComponentsFixture.h"

namespace qr4::query_test {

using components_test::MakeDatabase;
using components_test::NewDatabase;
using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

struct ColumnSpec {
    std::string Name;
    TQR4AdvancedFieldType Type;
    int32_t Size = 0;
};

class QueryTest : public ::testing::Test {
public:
    // The message of the error Action raises; "" when none.
    static std::string ErrorOf(const std::function<void()>& Action) {
        try {
            Action();
        } catch (const platform::Exception& e) {
            return platform::WideToUtf8(e.Message());
        }
        return "";
    }

protected:
    void SetUp() override {
        ASSERT_TRUE(Folder.Valid());
        QR4QueryStartup();
        File = Folder / "f.qr4";
        MakeDatabase(File);
        Db = NewDatabase("QDB", File);
        Db->Open();
        MakeFixtureF();
    }
    void TearDown() override {
        try {
            Db->Close();
        } catch (...) {
        }
        Db.reset();
        try {
            QR4QueryShutdown();
        } catch (...) {
        }
    }

    // Makes Name with Columns (the first one the primary index when Primary) holding Data.
    void MakeTable(const std::string& Name, const std::vector<ColumnSpec>& Columns, const Rows& Data,
                   bool Primary = false) {
        TQR4Table table(nullptr);
        table.SetDatabaseName("QDB");
        table.SetTableName(Name);
        for (const ColumnSpec& column : Columns) table.AdvFieldDefs().Add(column.Name, column.Type, column.Size);
        if (Primary)
            table.IndexDefs().Add(u"PK_" + platform::Utf8ToWide(Name), platform::Utf8ToWide(Columns[0].Name),
                                  {platform::ixPrimary, platform::ixUnique});
        table.CreateTable();
        Insert(Name, Data);
    }
    void Insert(const std::string& Name, const Rows& Data) {
        TQR4Table table(nullptr);
        table.SetDatabaseName("QDB");
        table.SetTableName(Name);
        table.Open();
        for (const Row& row : Data) {
            table.Append();
            for (size_t i = 0; i < row.size(); ++i)
                if (row[i] != "NULL") table.Fields()[static_cast<int>(i)]->SetAsString(platform::Utf8ToWide(row[i]));
            table.Post();
        }
        table.Close();
    }
    void MakeFixtureF() {
        MakeTable("t", {{"ID", aftInteger}, {"A", aftInteger}, {"B", aftString, 10}, {"C", aftDouble}},
                  {{"1", "10", "x", "0.5"}, {"2", "20", "y", "NULL"}, {"3", "NULL", "x", "1.5"}, {"4", "20", "NULL", "2"}},
                  true);
        MakeTable("u", {{"ID", aftInteger}, {"T_ID", aftInteger}, {"D", aftString, 10}},
                  {{"1", "1", "p"}, {"2", "1", "q"}, {"3", "3", "r"}, {"4", "9", "s"}, {"5", "NULL", "t"}});
        MakeTable("w", {{"X", aftLargeint}}, {{"10"}, {"30"}});
        MakeTable("e", {{"A", aftInteger}, {"B", aftString, 10}}, {});
    }

    std::unique_ptr<TQR4Query> NewQuery(const std::string& Sql) {
        auto query = std::make_unique<TQR4Query>(nullptr);
        query->SetDatabaseName("QDB");
        query->SetSQLText(Sql);
        return query;
    }
    static Rows ReadRows(TQR4Query& Query) {
        Rows rows;
        for (Query.First(); !Query.Eof(); Query.Next()) {
            Row row;
            for (int i = 0; i < Query.Fields().Count(); ++i) {
                platform::TField* field = Query.Fields()[i];
                row.push_back(field->IsNull() ? "NULL" : platform::WideToUtf8(field->AsString()));
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }
    static std::vector<std::string> Names(TQR4Query& Query) {
        std::vector<std::string> names;
        for (int i = 0; i < Query.Fields().Count(); ++i)
            names.push_back(platform::WideToUtf8(Query.Fields()[i]->FieldName()));
        return names;
    }
    // The rows of Sql in the order the query gives them.
    Rows Run(const std::string& Sql) {
        auto query = NewQuery(Sql);
        query->Open();
        Rows rows = ReadRows(*query);
        query->Close();
        return rows;
    }
    // The rows sorted, for statements without an order.
    Rows Set(const std::string& Sql) {
        Rows rows = Run(Sql);
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    std::string Error(const std::string& Sql) {
        return ErrorOf([&] { Run(Sql); });
    }
    static Rows Sorted(Rows Data) {
        std::sort(Data.begin(), Data.end());
        return Data;
    }

    platform_test::TempFolder Folder;
    std::string File;
    std::unique_ptr<TQR4Database> Db;
};

}  // namespace qr4::query_test
