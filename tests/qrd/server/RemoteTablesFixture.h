#pragma once
// A folder of served databases, a server with the command side in the test process, a
// fault relay that the clients may go through, and client database components on them.
//
//   shop.qdb: the component tests' customers (3 rows: Ann, Bob, Cid) and orders
//   items.qdb (MakeItems): items (SeededRecords.h), empty
//   shop.qdb (MakeShopItems): items for SQL, 1,000 rows (id, grp, name, price)

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "qrd/client/QRDClientEditors.h"
#include "qrd/client/QRDClientStartup.h"
#include "qrd/components/QRDDatabase.h"
#include "qrd/components/QRDMain.h"
#include "qrd/core/base/QRDCreators.h"
#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/components/QRDTable.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/server/QRDServer.h"
#include "qrd/server/QRDServerCommands.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qrd/client/support/FaultRelay.h"
#include "tests/qrd/components/ComponentsFixture.h"
#include "tests/qrd/components/ComponentsTestSupport.h"
#include "tests/qrd/core/local/ForeignKeyFixture.h"
#include "tests/qrd/core/local/LocalCursorFixture.h"

namespace qrd::remote_test {

// The message and native code of what Work raised; "nothing raised" and 0 otherwise.
inline std::pair<std::string, int32_t> RaisedBy(const std::function<void()>& Work) {
    try {
        Work();
    } catch (const EQRDException& e) {
        return {e.what(), e.NativeError};
    } catch (const std::exception& e) {
        return {e.what(), 0};
    }
    return {"nothing raised", 0};
}

inline bool Eventually(const std::function<bool()>& Condition) {
    for (int i = 0; i < 2000; ++i) {
        if (Condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return Condition();
}

// The process's shared databases "MEMORY" and "TEMP" (a query's work tables live in the
// latter), which the components make once, at their start-up: made again when a test's
// engine scope has freed the database registry since, as it does at its end.
inline void EnsureSharedDatabases() {
    (void)QRDMain::SessionList();  // the components started first: their start-up makes both
    const std::pair<TQRDDatabaseDataKind, const char*> shared[] = {{TQRDDatabaseDataKind::Memory, "MEMORY"},
                                                                   {TQRDDatabaseDataKind::Temporary, "TEMP"}};
    TQRDDatabaseDataRegistry::Create();
    for (const auto& [kind, name] : shared) {
        const bool memory = kind == TQRDDatabaseDataKind::Memory;
        if (FindDatabaseData(memory, !memory, name, std::u16string()) != nullptr) continue;
        TQRDDatabaseData* data = TQRDCreators::CreateDatabaseData(kind);
        data->SetDatabaseName(name);
        TQRDDatabaseDataRegistry::Lock();
        TQRDDatabaseDataRegistry::Add(data);
        TQRDDatabaseDataRegistry::Unlock();
    }
}

inline TQRDServerSettings FastServerSettings() {
    TQRDServerSettings settings;
    settings.Port = 0;
    settings.Params.ResendDelay = 20;
    settings.Params.RequestDelay = 10;
    settings.Params.DisconnectDelay = 50;
    settings.Params.DisconnectRetryCount = 2;
    return settings;
}

class RemoteTablesFixture : public ::testing::Test {
protected:
    RemoteTablesFixture() {
        EnsureSharedDatabases();
        components_test::CreateComponentsDatabase(Folder / "shop.qdb");
        Commands.DatabaseFolder = Folder.Path();
    }
    ~RemoteTablesFixture() override {
        Relay.reset();
        Server.reset();
    }

    // Starts the server with Commands; the relay in front of it when Faulty.
    void StartServer(bool WithRelay = false) {
        Handler = std::make_shared<TQRDServerCommandHandler>(Commands);
        Server = std::make_unique<TQRDServer>(FastServerSettings(), Handler);
        Server->Start();
        if (WithRelay) Relay = std::make_unique<test::FaultRelay>(
                           platform::Ipv4Endpoint{platform::Ipv4Loopback, static_cast<uint16_t>(Server->Port())}, 20261218);
    }
    // The port clients connect to: the relay's when there is one.
    int32_t ClientPort() const { return Relay ? Relay->Port() : Server->Port(); }

    // items: id (Int32, primary index PK_ITEMS, NOT NULL), name (string 20), data (BLOB).
    void MakeItems() {
        components_test::WithCoreSession(Folder / "items.qdb", true, [](TQRDLocalSession& Session) {
            core_test::TTableDefs defs;
            defs.Field(u"id", aftInteger);
            defs.Field(u"name", aftString, 20);
            defs.Field(u"data", aftBlob);
            fk_test::AddPrimaryKey(defs, u"PK_ITEMS", u"id");
            defs.NotNull(u"NN_ITEMS_ID", u"id");
            local_test::CreateTable(Session, u"items", defs);
        });
    }

    // shop.qdb's items: id 1 .. 1,000 (primary index PK_items), grp id mod 10, name
    // "item <id>", price (id mod 100) + 0.5. Made through a local database component.
    void MakeShopItems() {
        auto database = components_test::DiskDatabase("shop_items_maker", Folder / "shop.qdb");
        database->Open();
        TQRDTable table(nullptr);
        table.SetDatabaseName("shop_items_maker");
        table.SetTableName(u"items");
        table.AdvFieldDefs()->Add(u"id", aftInteger, 0, true);
        table.AdvFieldDefs()->Add(u"grp", aftInteger, 0, false);
        table.AdvFieldDefs()->Add(u"name", aftString, 20, false);
        table.AdvFieldDefs()->Add(u"price", aftDouble, 0, false);
        table.IndexDefs().Add(u"PK_items", u"id", platform::TIndexOptions{platform::ixPrimary});
        table.CreateTable();
        table.Open();
        database->StartTransaction();
        for (int32_t id = 1; id <= 1000; ++id) {
            table.Append();
            table.Fields()[0]->SetAsInteger(id);
            table.Fields()[1]->SetAsInteger(id % 10);
            table.Fields()[2]->SetAsString(u"item " + platform::Utf8ToWide(std::to_string(id)));
            table.Fields()[3]->SetAsFloat(id % 100 + 0.5);
            table.Post();
        }
        database->Commit(true);
        table.Close();
        database->Close();
    }

    // A client database component named Alias on the served file Name, opened; with the
    // QRDLocal preset's 64 KiB datagrams when Datagrams64K.
    std::unique_ptr<TQRDDatabase> OpenDatabase(const std::string& Alias, const std::string& Name, bool Datagrams64K = false) {
        auto database = std::make_unique<TQRDDatabase>(nullptr);
        database->SetDatabaseName(Alias);
        database->SetLocalDatabase(false);
        auto* params = dynamic_cast<TQRDClientConnectParamsEditor*>(database->ConnectionParams());
        EXPECT_NE(params, nullptr);
        if (params == nullptr) return database;
        params->SetDatabaseName(Name);
        params->SetRemoteHost("127.0.0.1");
        params->SetRemotePort(ClientPort());
        if (Datagrams64K) params->NetworkSettings()->SetDefaultSettings(QRDLocal);
        params->NetworkSettings()->SetConnectDelay(5000);
        // A lost datagram is sent or asked for again after 5 ms instead of the LAN
        // preset's 300 ms, so that the relay's faults cost the tests little time.
        params->NetworkSettings()->SetResendDelay(5);
        params->NetworkSettings()->SetRequestDelay(5);
        database->Open();
        return database;
    }

    // A table component of Table on the database component Alias, opened.
    static std::unique_ptr<TQRDTable> OpenTable(const std::string& Alias, const std::u16string& Table,
                                                bool Exclusive = false) {
        auto table = std::make_unique<TQRDTable>(nullptr);
        table->SetDatabaseName(Alias);
        table->SetTableName(Table);
        table->SetExclusive(Exclusive);
        table->Open();
        return table;
    }

    TQRDClientStartupGuard Client;
    local_test::LocalEngineScope Engine;
    platform_test::TempFolder Folder;
    TQRDServerCommandSettings Commands;
    std::shared_ptr<TQRDServerCommandHandler> Handler;
    std::unique_ptr<TQRDServer> Server;
    std::unique_ptr<test::FaultRelay> Relay;
};

}  // namespace qrd::remote_test
