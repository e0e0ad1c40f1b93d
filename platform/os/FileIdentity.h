#pragma once
// What makes two file names the same file: the (device, inode) of the file a
// name reaches, symbolic links followed; while no file exists, the canonical
// path (the real path of its folder joined with its file name), compared byte
// for byte.

#include <cstdint>
#include <string>

namespace platform {

struct FileIdentity {
    bool Exists = false;       // the name reached a file: Device and Inode hold
    uint64_t Device = 0;
    uint64_t Inode = 0;
    std::string CanonicalPath;  // while no file exists; empty when the folder cannot be resolved

    // Two existing files by device and inode; two missing ones by canonical path
    // (never equal when the path is empty); an existing and a missing one never.
    bool SameAs(const FileIdentity& other) const;
};

// The identity of the file a path (UTF-8) names now.
FileIdentity GetFileIdentity(const std::string& path);

}  // namespace platform
