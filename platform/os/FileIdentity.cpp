/*
 * Identifies a path by the file stat reaches, else by its resolved folder plus name, so different
 * spellings of one path can compare equal.
 */
#include "platform/os/FileIdentity.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>

namespace platform {

namespace {

// realpath of a folder; empty when it cannot be resolved.
std::string RealFolder(const std::string& folder) {
    // With a null buffer realpath allocates its result, which free must release.
    std::unique_ptr<char, decltype(&::free)> real(::realpath(folder.empty() ? "." : folder.c_str(), nullptr), &::free);
    return real ? std::string(real.get()) : std::string();
}

}  // namespace

bool FileIdentity::SameAs(const FileIdentity& other) const {
    if (Exists != other.Exists) return false;
    if (Exists) return Device == other.Device && Inode == other.Inode;
    return !CanonicalPath.empty() && CanonicalPath == other.CanonicalPath;
}

FileIdentity GetFileIdentity(const std::string& path) {
    FileIdentity identity;
    struct stat st {};
    if (!path.empty() && ::stat(path.c_str(), &st) == 0) {
        identity.Exists = true;
        identity.Device = static_cast<uint64_t>(st.st_dev);
        identity.Inode = static_cast<uint64_t>(st.st_ino);
        return identity;
    }
    const size_t slash = path.rfind('/');
    // For "/a" the slash is at 0, so one character is kept and the folder is "/", not empty.
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string real = RealFolder(folder);
    // A path ending in a slash has no name; its empty CanonicalPath then matches nothing.
    if (real.empty() || name.empty()) return identity;
    identity.CanonicalPath = real == "/" ? "/" + name : real + "/" + name;
    return identity;
}

}  // namespace platform
