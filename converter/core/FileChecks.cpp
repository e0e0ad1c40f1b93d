/*
 * Decides from a name's file status whether a database file may be used, and words the refusal
 * when it may not. The refusal functions return an empty string for "go ahead", and the one for
 * the file kind builds on the probe that looks at the name first and then at what a link leads to.
 * A second group serves files the run creates: it finds the name to create, notes the new file's
 * identity, and later removes the file only if that identity still matches. The identity has to be
 * noted while the name still reaches the new file.
 */
#include "converter/core/FileChecks.h"

#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/os/FileProbe.h"

namespace converter {

namespace {

// The most links followed one after another, as the system follows them.
constexpr int MaxLinkDepth = 40;

// Links have no case here: ProbeFile passes the mode of a name that is not a link, or the mode
// stat found behind one.
TFileKind KindOf(mode_t Mode) {
    if (S_ISREG(Mode)) return TFileKind::Regular;
    if (S_ISDIR(Mode)) return TFileKind::Folder;
    if (S_ISCHR(Mode)) return TFileKind::CharDevice;
    if (S_ISBLK(Mode)) return TFileKind::BlockDevice;
    if (S_ISFIFO(Mode)) return TFileKind::Fifo;
    if (S_ISSOCK(Mode)) return TFileKind::Socket;
    return TFileKind::Other;
}

}  // namespace

// The default text is meant for Other; FileKindRefusal deals with Missing, Regular and
// Unresolvable before it asks for a text.
const char* FileKindText(TFileKind Kind) {
    switch (Kind) {
        case TFileKind::Folder: return "a folder";
        case TFileKind::CharDevice: return "a character device";
        case TFileKind::BlockDevice: return "a block device";
        case TFileKind::Fifo: return "a FIFO (named pipe)";
        case TFileKind::Socket: return "a socket";
        default: return "neither a regular file nor a folder";
    }
}

namespace {

std::string FileLead(const std::string& Number, const std::string& Name) {
    return "Error - the Quorandel " + Number + " file " + Name;
}

// The folder part of Name with its trailing "/", or "" for a name without one.
std::string FolderOf(const std::string& Name) {
    const std::string::size_type slash = Name.rfind('/');
    return slash == std::string::npos ? std::string() : Name.substr(0, slash + 1);
}

// Gives "" on failure, which CreationName takes as the end of the chain.
std::string ReadLink(const std::string& Name) {
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(Name.c_str(), target.data(), target.size());
    if (length < 0) return {};
    // readlink writes no terminating zero, so the returned length alone marks the end of the
    // target.
    target.resize(static_cast<size_t>(length));
    return target;
}

}  // namespace

// Kind stays Missing when lstat fails for whatever reason. A link to nothing is Missing with
// ViaLink set, so it passes as a file yet to be created.
TFileProbe ProbeFile(const std::string& Name) {
    TFileProbe probe;
    struct stat own {};
    if (::lstat(Name.c_str(), &own) != 0) return probe;  // missing (or unreachable: its open will say why)
    probe.ViaLink = S_ISLNK(own.st_mode);
    if (!probe.ViaLink) {
        probe.Kind = KindOf(own.st_mode);
        return probe;
    }
    struct stat reached {};
    if (::stat(Name.c_str(), &reached) == 0) {
        // This is the kind of the link's target; ViaLink still records that a link was given.
        probe.Kind = KindOf(reached.st_mode);
    } else if (errno != ENOENT) {
        probe.Kind = TFileKind::Unresolvable;
        probe.Reason = std::strerror(errno);
    }
    return probe;
}

std::string FileKindRefusal(const std::string& Number, const std::string& Name) {
    const TFileProbe probe = ProbeFile(Name);
    switch (probe.Kind) {
        case TFileKind::Missing:
        case TFileKind::Regular: return {};
        case TFileKind::Unresolvable:
            return FileLead(Number, Name) + " is a symbolic link that cannot be followed: " + probe.Reason;
        default: break;
    }
    if (probe.ViaLink)
        return FileLead(Number, Name) + " is a symbolic link to " + FileKindText(probe.Kind) + ", not to a regular file.";
    return FileLead(Number, Name) + " is " + FileKindText(probe.Kind) + ", not a regular file.";
}

std::string ReadOnlyRefusal(const std::string& Number, const std::string& Name) {
    struct stat info {};
    // A missing file is not read-only, and other kinds are left to FileKindRefusal.
    if (::stat(Name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    std::string reason;
    struct statvfs volume {};
    if (::statvfs(Name.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0) {
        reason = "its file system is read-only";
    } else if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        // Tested before access, because access lets a superuser write a file of mode 0444, while
        // 0444 & 0222 == 0 refuses it here for every user.
        reason = "it has no write permission";
    } else if (::access(Name.c_str(), W_OK) != 0) {
        // errno is kept at once, before another call can change it.
        const int error = errno;
        reason = error == EACCES || error == EPERM ? "no write permission for this user"
                 : error == EROFS                  ? "its file system is read-only"
                                                   : std::strerror(error);
    } else {
        return {};
    }
    return FileLead(Number, Name) + " is read-only (" + reason + "): the converted tables cannot be written there.";
}

std::string InUseRefusal(const std::string& Number, const std::string& Name) {
    if (!platform::FileOpenElsewhere(Name)) return {};
    return FileLead(Number, Name) + " is in use by another program.";
}

std::string CreationName(const std::string& Name) {
    std::string name = Name;
    for (int depth = 0; depth < MaxLinkDepth; ++depth) {
        struct stat info {};
        // The walk ends at the first name that is not a link, and a name that does not exist is
        // such an end.
        if (::lstat(name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return name;
        const std::string target = ReadLink(name);
        if (target.empty()) return name;
        // A relative target counts from the folder of the link: "a/cur.qdb" leading to
        // "../b/new.qdb" gives "a/../b/new.qdb".
        name = target.front() == '/' ? target : FolderOf(name) + target;
    }
    // After 40 links the name is returned as given, so a loop of links ends here too.
    return Name;
}

// Known stays false when the path cannot be resolved or is no regular file, and RemoveCreatedFile
// then removes nothing.
TCreatedFile NoteCreatedFile(const std::string& Name) {
    TCreatedFile file;
    file.Name = Name;
    struct stat info {};
    char* resolved = ::realpath(Name.c_str(), nullptr);
    if (resolved == nullptr) return file;
    file.Path = resolved;
    // realpath allocated the buffer with malloc, so it is released with free once copied.
    std::free(resolved);
    if (::lstat(file.Path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return file;
    file.Device = info.st_dev;
    file.Inode = info.st_ino;
    file.Known = true;
    return file;
}

// Looks at the name anew on each call; without a resolved path the name alone is given, even for a
// link.
std::string CreatedFileText(const TCreatedFile& File) {
    struct stat info {};
    const bool link = ::lstat(File.Name.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
    if (!link || File.Path.empty()) return File.Name;
    return File.Path + " (through the link " + File.Name + ")";
}

std::string RemoveCreatedFile(const TCreatedFile& File) {
    if (!File.Known) return "the file it created could not be identified";
    struct stat info {};
    if (::lstat(File.Path.c_str(), &info) != 0) return std::strerror(errno);
    // A file replaced under the same path normally has another inode, and is then kept and
    // reported.
    if (!S_ISREG(info.st_mode) || info.st_dev != File.Device || info.st_ino != File.Inode)
        return "it is no longer the file this run created";
    if (::unlink(File.Path.c_str()) != 0) return std::strerror(errno);
    return {};
}

}  // namespace converter
