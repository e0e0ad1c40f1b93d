#pragma once
// The temporary folder, names of temporary files and file-existence tests.

#include <string>

namespace qrd {

// The folder for temporary files, with its trailing separator: $TMPDIR
// (else /tmp), read on first use and kept as the engine's temporary-folder
// value (a value set there before the first use wins).
std::u16string QRDTemporaryFolder();

// Creates a new empty file "QRD…" (mode 0600) in the temporary folder and
// returns its path; an empty name when the file cannot be made.
void GetTemporaryFileName(std::u16string& FileName);

// True only for an existing regular file; nil and "" give false.
bool AnsiFileExists(const char* FileName);
bool WideFileExists(const char16_t* FileName);
// Tests UnicodeFileName when it is not empty, else FileName (false when empty).
bool FileExistsEx(const std::string& FileName, const std::u16string& UnicodeFileName);

}  // namespace qrd
