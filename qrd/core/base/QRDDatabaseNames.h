#pragma once
// The file a database name reaches, and the random ids of new tables.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/os/FileIdentity.h"

namespace qrd {

// The path of a disk database: the UTF-8 form of the wide name when it is not
// empty, else the bytes of the ANSI name as they stand (an ANSI file name is the
// path's bytes, never converted through the code page).
std::string DatabaseFilePath(std::string_view DatabaseName, std::u16string_view DatabaseNameUnicode);

// The identity of the file a database name reaches now.
platform::FileIdentity DatabaseFileIdentity(std::string_view DatabaseName, std::u16string_view DatabaseNameUnicode);

// A random integer below 2,147,483,647 XOR the tick count XOR a second one; never -1.
int32_t GenerateRandomID();

// The time written into a file as a creation or modification date: now; while a test
// has fixed the engine's draws (SetFixedRandomSeed), one fixed time, so that two builds
// of one database write the same bytes.
double FileStampTime();

}  // namespace qrd
