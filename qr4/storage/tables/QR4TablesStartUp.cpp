/*
 * Enters the storage tables' parts in the core's registries and takes them out again; an existing
 * registry is kept at start-up, yet shut-down frees it whoever made it.
 */
#include "qr4/storage/tables/QR4TablesStartUp.h"

#include <memory>

#include "qr4/core/base/QR4DatabaseData.h"
#include "qr4/storage/tables/QR4BTreeIndex.h"
#include "qr4/storage/tables/QR4MemoryTableData.h"
#include "qr4/storage/tables/QR4TemporaryTableData.h"

namespace qr4 {

void StartUpStorageTables() {
    RegisterBTreeIndex();
    if (!DatabaseDataRegistry::Exists()) DatabaseDataRegistry::Create();
    auto memory = std::make_unique<TQR4MemoryDatabaseData>();
    memory->SetDatabaseName("MEMORY");
    memory->SetDatabaseNameUnicode(u"MEMORY");
    // The unique_ptr lets go here because the registry frees its entries itself; keeping ownership
    // would free the database twice.
    DatabaseDataRegistry::Add(memory.release());
    std::unique_ptr<TQR4DatabaseData> temporary(CreateTemporaryDatabaseData());
    DatabaseDataRegistry::Add(temporary.release());
}

void ShutDownStorageTables() {
    try {
        if (DatabaseDataRegistry::Exists()) DatabaseDataRegistry::Free();
    } catch (...) {
        UnregisterBTreeIndex();
        throw;
    }
    UnregisterBTreeIndex();
}

}  // namespace qr4
