#pragma once
// The table statements' tests: a fresh disk database per test, statements run through a
// query component, tables read back through a table component's definitions and rows.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/text/Unicode.h"
#include "qrd/components/QRDDatabase.h"
#include "qrd/components/QRDDefinitionModel.h"
#include "qrd/components/QRDQuery.h"
#include "qrd/components/QRDTable.h"
#include "qrd/query/QRDQueryStartup.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qrd/components/ComponentsTestSupport.h"
#include "tests/qrd/query/QueryFixture.h"

namespace qrd::query_test {

class DDLFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartUpQuery(); }
    static void TearDownTestSuite() { ShutDownQuery(); }

    void SetUp() override {
        database = components_test::DiskDatabase("ddl", Folder / "ddl.qrd");
        database->CreateDatabase();
        database->Open();
    }
    void TearDown() override {
        tables.clear();
        if (database != nullptr) database->Close();
        database.reset();
    }

    // Runs SQL with ExecSQL through a query of its own.
    void Exec(const std::u16string& SQL) {
        TQRDQuery query(nullptr);
        query.SetDatabaseName("ddl");
        query.SQL()->SetText(SQL);
        query.ExecSQL();
    }
    // The whole error text of SQL (empty when it runs).
    std::string ExecError(const std::u16string& SQL) {
        auto [code, text] = ErrorOf([&] { Exec(SQL); });
        (void)code;
        return text;
    }
    Rows Select(const std::u16string& SQL) {
        TQRDQuery query(nullptr);
        query.SetDatabaseName("ddl");
        query.SQL()->SetText(SQL);
        query.Open();
        Rows rows = ReadRows(query);
        query.Close();
        return rows;
    }

    // The table opened (its definitions loaded); closed with the fixture.
    TQRDTable& Open(const std::u16string& Name) {
        tables.push_back(std::make_unique<TQRDTable>(nullptr));
        TQRDTable& table = *tables.back();
        table.SetDatabaseName("ddl");
        table.SetTableName(Name);
        table.Open();
        return table;
    }
    bool Exists(const std::u16string& Name) {
        TQRDTable table(nullptr);
        table.SetDatabaseName("ddl");
        table.SetTableName(Name);
        return table.Exists();
    }
    void CloseTables() { tables.clear(); }
    // The names of the table's indexes.
    std::vector<std::u16string> IndexNames(const std::u16string& Name) {
        TQRDTable& table = Open(Name);
        std::vector<std::u16string> names;
        for (int i = 0; i < table.IndexDefs().Count(); ++i) names.push_back(table.IndexDefs().Items(i)->Name());
        CloseTables();
        return names;
    }

    platform_test::TempFolder Folder;
    std::unique_ptr<TQRDDatabase> database;
    std::vector<std::unique_ptr<TQRDTable>> tables;
};

inline bool StartsWith(const std::u16string& Text, std::u16string_view Prefix) {
    return Text.compare(0, Prefix.size(), Prefix) == 0;
}

}  // namespace qrd::query_test
