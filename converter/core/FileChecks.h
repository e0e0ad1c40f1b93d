// What the converter asks of a database file's name before it opens or writes it, and
// the record of a file that it created, so that it never removes anything else.
//
// Nothing here opens a file in a way that can wait: the kind of a name comes from
// lstat and stat alone, and the probes open without blocking.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace converter {

// What a name reaches, symbolic links followed.
enum class TFileKind { Missing, Regular, Folder, CharDevice, BlockDevice, Fifo, Socket, Unresolvable, Other };

struct TFileProbe {
    TFileKind Kind = TFileKind::Missing;
    // The name itself is a symbolic link.
    bool ViaLink = false;
    // Unresolvable: the reason (a loop of links, for one).
    std::string Reason;
};

TFileProbe ProbeFile(const std::string& Name);
// "a FIFO (named pipe)", "a folder", "a character device" and so on.
const char* FileKindText(TFileKind Kind);

// Each answers "" when the file may be used, else the line that refuses it. Number is
// the format ("4" or "5").
// A database file is a regular file or a name that does not exist yet (a link to
// nothing included): "Error - the Quorandel 5 file f.qdb is a FIFO (named pipe), not a
// regular file."
std::string FileKindRefusal(const std::string& Number, const std::string& Name);
// An existing file that is to be written: refused when it has no write permission
// (for anyone: a file marked read-only is not written even by a user who could), the
// user may not write it, or its file system is read-only.
std::string ReadOnlyRefusal(const std::string& Number, const std::string& Name);
// An existing file that another program (or another open here) holds.
std::string InUseRefusal(const std::string& Number, const std::string& Name);

// The name under which a missing database file is to be created: for a symbolic link
// to nothing, the name the link leads to (so that the file is made there, and a failed
// creation removes that file, never the link); otherwise Name itself.
std::string CreationName(const std::string& Name);

// A file this run created: the name it was given by, where it is, and its identity.
struct TCreatedFile {
    std::string Name;  // as given (it may be a link)
    std::string Path;  // the file itself, links resolved
    dev_t Device = 0;
    ino_t Inode = 0;
    bool Known = false;
};

// Taken right after the creation of the file Name.
TCreatedFile NoteCreatedFile(const std::string& Name);
// How a removal line names it: its name, and where it is when that name is a link.
std::string CreatedFileText(const TCreatedFile& File);
// Removes the created file when it still is that file (a regular file of the same
// device and inode); "" when removed, else the reason it was not.
std::string RemoveCreatedFile(const TCreatedFile& File);

}  // namespace converter
