#pragma once
// Replacing a database file by a new one without a moment in which neither exists: the
// new file is made in the same folder, written and closed, flushed to disk and moved
// over the old one by one atomic rename, after which the folder is flushed too. Until
// the rename the old file is untouched; after it the new one is complete.

#include <functional>
#include <string>

namespace qr4 {

// A path in the folder of TargetPath ("QRD" and a unique suffix) at which no file is.
std::string NewFileBeside(const std::string& TargetPath);

// Flushes NewPath to disk, renames it over TargetPath and flushes the folder; raises
// the platform's OS error when a step fails (TargetPath is then as it was, unless the
// rename itself was done).
void ReplaceDatabaseFile(const std::string& NewPath, const std::string& TargetPath);

// Removes Path when it exists; failures are dropped.
void DeleteFileQuietly(const std::string& Path) noexcept;

// Test hook: called before the rename (Renamed false; raising fails the replacement)
// and right after it (Renamed true). An empty hook withdraws it.
using TQR4DatabaseReplaceHook =
    std::function<void(const std::string& NewPath, const std::string& TargetPath, bool Renamed)>;
void SetDatabaseReplaceHook(TQR4DatabaseReplaceHook Hook);

}  // namespace qr4
