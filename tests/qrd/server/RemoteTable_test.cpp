// Remote tables through the components: a database component with LocalDatabase false and
// table components on it, against a server in the test process serving a copy of the
// components' fixture database (customers and orders, three rows each).

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/Variant.h"
#include "platform/text/Unicode.h"
#include "qrd/client/QRDClient.h"
#include "qrd/client/QRDClientStartup.h"
#include "qrd/components/QRDBlobStream.h"
#include "qrd/components/QRDDatabase.h"
#include "qrd/components/QRDTable.h"
#include "qrd/core/local/QRDLocalEngine.h"
#include "qrd/expressions/QRDExpressionsStartup.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/server/QRDServer.h"
#include "qrd/server/QRDServerCommands.h"
#include "tests/qrd/components/ComponentsFixture.h"
#include "tests/qrd/core/local/LocalCursorFixture.h"

namespace qrd {
namespace {

using components_test::Customers;
using platform::Variant;

// The message of the error Action raises; "" when it raises none.
[[maybe_unused]] std::string RtMessageOf(const std::function<void()>& Action) {
    try {
        Action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

class RemoteTable : public components_test::ComponentsFixture {
protected:
    void SetUp() override {
        CopyOfFixture("shop.qdb");
        TQRDServerCommandSettings commands;
        commands.DatabaseFolder = Folder.Path();
        Handler = std::make_shared<TQRDServerCommandHandler>(commands);
        TQRDServerSettings settings;
        settings.Port = 0;
        settings.Params.ResendDelay = 20;
        settings.Params.RequestDelay = 10;
        settings.Params.DisconnectDelay = 50;
        settings.Params.DisconnectRetryCount = 2;
        Server = std::make_unique<TQRDServer>(settings, Handler);
        Server->Start();
        Database = std::make_unique<TQRDDatabase>(nullptr);
        Database->SetDatabaseName("remote");
        Database->SetLocalDatabase(false);
        auto* params = dynamic_cast<TQRDClientConnectParamsEditor*>(Database->ConnectionParams());
        ASSERT_NE(params, nullptr);
        params->SetDatabaseName("shop");
        params->SetRemoteHost("127.0.0.1");
        params->SetRemotePort(Server->Port());
        params->NetworkSettings()->SetConnectDelay(5000);
        params->NetworkSettings()->SetCommandRetryCount(3);
        Database->Open();
    }
    void TearDown() override {
        Database.reset();
        Server.reset();
        Handler.reset();
    }

    std::unique_ptr<TQRDTable> NewTable(const std::u16string& Name) {
        auto table = std::make_unique<TQRDTable>(nullptr);
        table->SetDatabaseName("remote");
        table->SetTableName(Name);
        return table;
    }
    std::unique_ptr<TQRDTable> Opened(const std::u16string& Name, const std::u16string& IndexName = u"") {
        auto table = NewTable(Name);
        table->SetIndexName(IndexName);
        table->Open();
        return table;
    }
    int64_t Executed(uint8_t Request) const { return Handler->Statistics().Executed(Request); }

    static std::string Name(TQRDTable& Table) { return platform::WideToUtf8(Table.FieldByName(u"name")->AsString()); }
    static int32_t Id(TQRDTable& Table) { return Table.FieldByName(u"id")->AsInteger(); }
    // The names from the current record to the end.
    static std::vector<std::string> NamesToEnd(TQRDTable& Table) {
        std::vector<std::string> names;
        for (; !Table.Eof(); Table.Next()) names.push_back(Name(Table));
        return names;
    }

    local_test::LocalEngineScope Engine;
    // Filters and Locate run on the server through the expressions.
    struct ExpressionsScope {
        ExpressionsScope() { StartUpExpressions(); }
        ~ExpressionsScope() { ShutDownExpressions(); }
    } Expressions;
    TQRDClientStartupGuard Client;
    std::shared_ptr<TQRDServerCommandHandler> Handler;
    std::unique_ptr<TQRDServer> Server;
    std::unique_ptr<TQRDDatabase> Database;
};

TEST_F(RemoteTable, ATableWalksForwardAndBackInKeyOrder) {
    auto table = Opened(u"customers");
    auto* cursor = dynamic_cast<TQRDClientCursor*>(table->Handle());
    ASSERT_NE(cursor, nullptr);
    EXPECT_GT(cursor->CursorID(), 0);
    EXPECT_EQ(table->RecordCount(), 3);
    table->First();
    EXPECT_TRUE(table->BOF());
    std::vector<int32_t> ids;
    for (; !table->Eof(); table->Next()) ids.push_back(Id(*table));
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3}));
    table->Last();
    EXPECT_TRUE(table->Eof());
    std::vector<std::string> back;
    for (; !table->BOF(); table->Prior()) back.push_back(Name(*table));
    EXPECT_EQ(back, (std::vector<std::string>{"Cid", "Bob", "Ann"}));
    table->Close();
    EXPECT_EQ(Executed(qrcrqOpenTable), 1);
    EXPECT_EQ(Executed(qrcrqCloseTable), 1);
}

}  // namespace
}  // namespace qrd
