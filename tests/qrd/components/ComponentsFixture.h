#pragma once
// The component tests' disk database: two tables made through the core in a
// temporary folder, once per suite, with three rows each.
//
//   customers: id (autoincrement Int32, primary index PK_CUSTOMERS, NOT NULL), name
//              (string 20, index IX_NAME), born (date), photo (BLOB)
//   orders:    id (Int32, primary index PK_ORDERS, NOT NULL), cust (Int32, index
//              IX_CUST, key FK_ORDERS_CUST referencing customers), amount (double)
//
// A suite derives from ComponentsFixture; FixturePath() is the database made for the
// suite (read it, never change it) and CopyOfFixture() a private copy for a test
// that writes.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/core/local/QRDLocalCursor.h"
#include "qrd/core/local/QRDLocalEngine.h"
#include "qrd/expressions/QRDExpressionsStartup.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qrd/core/local/ForeignKeyFixture.h"
#include "tests/qrd/core/local/LocalCursorFixture.h"

namespace qrd::components_test {

// The field numbers of the two tables.
inline constexpr int32_t CustomerId = 0, CustomerName = 1, CustomerBorn = 2, CustomerPhoto = 3;
inline constexpr int32_t OrderId = 0, OrderCust = 1, OrderAmount = 2;

struct CustomerRow {
    int32_t Id;
    std::string Name;
    int Year, Month, Day;
    std::string Photo;
};
struct OrderRow {
    int32_t Id;
    int32_t Cust;
    double Amount;
};

// The rows as stored; the customers' ids are given by the autoincrement.
inline const std::vector<CustomerRow>& Customers() {
    static const std::vector<CustomerRow> rows{{1, "Ann", 1970, 1, 2, std::string("\x89PNG\0\x01", 6)},
                                               {2, "Bob", 1985, 6, 30, "photo of Bob"},
                                               {3, "Cid", 2000, 2, 29, std::string(300, '\xAB')}};
    return rows;
}
inline const std::vector<OrderRow>& Orders() {
    static const std::vector<OrderRow> rows{{1, 1, 10.5}, {2, 1, 20.25}, {3, 2, 30.125}};
    return rows;
}

// The stored form of a date: the day number, 1 for 0001-01-01.
inline int32_t DayNumber(int Year, int Month, int Day) {
    using namespace std::chrono;
    const sys_days day{year{Year} / month{static_cast<unsigned>(Month)} / static_cast<unsigned>(Day)};
    const sys_days first{year{1} / January / 1};
    return static_cast<int32_t>((day - first).count()) + 1;
}

// Runs Work with a connected core session of the disk database at Path (created
// first when Create is set), the local engine and the expressions started for it.
inline void WithCoreSession(const std::string& Path, bool Create,
                            const std::function<void(TQRDLocalSession&)>& Work) {
    TQRDDatabaseDataRegistry::Create();
    StartUpLocalEngine();
    StartUpExpressions();  // foreign keys check through the expressions
    struct EngineHold {
        ~EngineHold() {
            ShutDownExpressions();
            ShutDownLocalEngine();
        }
    } hold;
    auto session = local_test::NewSession(Path, Create);
    Work(*session);
    session->SetConnected(false);
}

// Creates both tables and their rows in Session's database.
inline void FillComponentsDatabase(TQRDLocalSession& Session) {
    {
        core_test::TTableDefs defs;
        defs.Field(u"id", aftAutoInc);
        defs.Field(u"name", aftString, 20);
        defs.Field(u"born", aftDate);
        defs.Field(u"photo", aftBlob);
        fk_test::AddPrimaryKey(defs, u"PK_CUSTOMERS", u"id");
        defs.NotNull(u"NN_CUSTOMERS_ID", u"id");
        defs.Index(u"IX_NAME", {u"name"});
        local_test::CreateTable(Session, u"customers", defs);
    }
    {
        core_test::TTableDefs defs;
        defs.Field(u"id", aftInteger);
        defs.Field(u"cust", aftInteger);
        defs.Field(u"amount", aftDouble);
        fk_test::AddPrimaryKey(defs, u"PK_ORDERS", u"id");
        defs.NotNull(u"NN_ORDERS_ID", u"id");
        defs.Index(u"IX_CUST", {u"cust"});
        fk_test::AddKey(defs, u"FK_ORDERS_CUST", {u"cust"}, u"customers");
        local_test::CreateTable(Session, u"orders", defs);
    }
    const auto post = [](local_test::Cursor& C, const char* Table) {
        C->InternalPost(true);
        if (C->ErrorCode() != 0)
            throw std::runtime_error(std::string("fixture insert into ") + Table + ": " +
                                     platform::WideToUtf8(C->ErrorMessage()));
    };
    {
        local_test::Cursor c(Session, u"customers");
        c.Open();
        for (const CustomerRow& row : Customers()) {
            c.NewRecord();
            c.SetText(CustomerName, row.Name);
            const int32_t day = DayNumber(row.Year, row.Month, row.Day);
            c->SetFieldData(CustomerBorn, &day, c.Current());
            TQRDStream* photo = c->InternalCreateBlobStream(true, CustomerPhoto, bomWrite);
            photo->WriteBuffer(row.Photo.data(), static_cast<int64_t>(row.Photo.size()));
            c->InternalCloseBLOB(CustomerPhoto);
            post(c, "customers");
        }
        c->CloseTable();
    }
    {
        local_test::Cursor c(Session, u"orders");
        c.Open();
        for (const OrderRow& row : Orders()) {
            c.NewRecord();
            c.SetInt(OrderId, row.Id);
            c.SetInt(OrderCust, row.Cust);
            c->SetFieldData(OrderAmount, &row.Amount, c.Current());
            post(c, "orders");
        }
        c->CloseTable();
    }
}

// Makes the database at Path: both tables and their rows.
inline void CreateComponentsDatabase(const std::string& Path) {
    WithCoreSession(Path, true, [](TQRDLocalSession& Session) { FillComponentsDatabase(Session); });
}

class ComponentsFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Suite() = std::make_unique<platform_test::TempFolder>();
        CreateComponentsDatabase(FixturePath());
    }
    static void TearDownTestSuite() { Suite().reset(); }

    // The suite's database; tests only read it.
    static std::string FixturePath() { return *Suite() / "fixture.qrd"; }

    // A copy of the suite's database in this test's own folder, named Name.
    std::string CopyOfFixture(const std::string& Name = "copy.qrd") const {
        const std::string path = Folder / Name;
        std::filesystem::copy_file(FixturePath(), path, std::filesystem::copy_options::overwrite_existing);
        return path;
    }

    platform_test::TempFolder Folder;

private:
    static std::unique_ptr<platform_test::TempFolder>& Suite() {
        static std::unique_ptr<platform_test::TempFolder> folder;
        return folder;
    }
};

}  // namespace qrd::components_test
