#pragma once
// Work files of the whole-database operations: a new database is built in a file
// beside the one it will replace, under a hidden name of its own, and takes the
// old file's place by one rename only once it is whole.

#include <string>

namespace qrd {

// Creates an empty file in the directory of Path under a unique hidden name,
// exclusively (never an existing file or link) and readable by its owner only;
// returns its path. Raises platform::EOSError when none can be made.
std::string CreateWorkFileBeside(const std::string& Path);
// Creates the empty file Path exclusively; false with the error's text in Error
// when it exists or cannot be made.
bool CreateFileExclusively(const std::string& Path, std::u16string& Error);
// Writes the file's data and the entry in its directory through to the disk.
void SyncFileAndDirectory(const std::string& Path);
// Writes the directory holding Path through to the disk (its entries: a rename or a
// new name in it), not the file's data.
void SyncDirectoryOf(const std::string& Path);
// Gives To the permission bits of From; nothing when either cannot be reached.
void CopyPermissions(const std::string& From, const std::string& To) noexcept;
// Removes the file when it exists, ignoring every error.
void RemoveFileQuietly(const std::string& Path) noexcept;
// The names of the hidden work files in the directory of Path (for checks).
bool IsWorkFileName(const std::string& FileName);

}  // namespace qrd
