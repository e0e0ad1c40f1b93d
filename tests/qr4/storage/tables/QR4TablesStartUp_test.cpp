// The storage tables' start-up: the registry's databases outside the file and the
// B-tree as the index creator, and the shut-down that takes them away again.

#include "qr4/storage/tables/QR4TablesStartUp.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/text/Errors.h"
#include "qr4/core/base/QR4Creators.h"
#include "qr4/core/base/QR4DatabaseData.h"
#include "qr4/core/base/QR4IndexManager.h"
#include "qr4/storage/tables/QR4BTreeIndex.h"
#include "qr4/storage/tables/QR4MemoryTableData.h"
#include "qr4/storage/tables/QR4TemporaryTableData.h"

namespace {

TEST(QR4TablesStartUp, RegistersMemoryAndTempAndTheBTreeUntilShutDown) {
    // The registry is shared by the whole process, so one left by another test would upset the
    // count of 2 below and could be taken away by this test's shut-down.
    if (qr4::DatabaseDataRegistry::Exists()) GTEST_SKIP() << "a registry is left from another test";
    qr4::StartUpStorageTables();
    EXPECT_EQ(qr4::DatabaseDataRegistry::Count(), 2);
    // The first flag asks for the memory database and the second for the temporary one; the cast
    // gives null if the lookup returns another class.
    auto* memory = dynamic_cast<qr4::TQR4MemoryDatabaseData*>(qr4::FindDatabaseData(true, false, "MEMORY", u"MEMORY"));
    ASSERT_NE(memory, nullptr);
    EXPECT_TRUE(memory->InMemory());
    auto* temporary =
        dynamic_cast<qr4::TQR4TemporaryDatabaseData*>(qr4::FindDatabaseData(false, true, "TEMP", u"TEMP"));
    ASSERT_NE(temporary, nullptr);
    EXPECT_TRUE(temporary->Temporary());
    {
        // This block destroys the index, manager and table, in that order, before the shut-down
        // takes away the database the table was built on.
        qr4::TQR4MemoryTableData table(memory, 1000);
        qr4::TQR4BaseIndexManager manager(&table);
        std::unique_ptr<qr4::TQR4Index> index(qr4::TQR4Creators::CreateIndex(&manager));
        EXPECT_NE(dynamic_cast<qr4::TQR4BTreeIndex*>(index.get()), nullptr);
    }
    qr4::ShutDownStorageTables();
    EXPECT_FALSE(qr4::DatabaseDataRegistry::Exists());
    // The registry is gone by now, so the table needs a database of its own to reach the missing
    // index creator.
    qr4::TQR4MemoryDatabaseData other;
    qr4::TQR4MemoryTableData table(&other, 1000);
    qr4::TQR4BaseIndexManager manager(&table);
    EXPECT_THROW(qr4::TQR4Creators::CreateIndex(&manager), platform::EAbstractError);
}

}  // namespace
