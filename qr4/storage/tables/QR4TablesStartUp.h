#pragma once
// Start-up and shut-down of the storage tables: the B-tree as the index creator of the
// core's index manager, and the databases outside the database file in the registry.

namespace qr4 {

// Registers the B-tree index creator, makes the registry when it does not exist, then
// adds the memory database "MEMORY" and the temporary database "TEMP", in that order.
void StartUpStorageTables();
// Frees the registry with every entry (each entry's Free()), then removes the index
// creator, also when freeing an entry failed; that error then passes on.
void ShutDownStorageTables();

}  // namespace qr4
