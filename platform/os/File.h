#pragma once
// Files at the OS boundary: a path (UTF-8) opened with an access, a share mode
// and a disposition; positioned reads and writes with 64-bit offsets.
//
// Error scheme: every failure raises platform::EOSError carrying errno and its
// text (message "<operation> <path>: <errno text>"). An open refused because
// another open's share mode (or ours) forbids it raises EShareViolation, an
// EOSError with code EBUSY, so callers can tell it from every other failure.
//
// Share modes say what OTHER opens of the same file may do while this one is
// open (None = exclusive). They are kept with open-file-description read locks
// on four marker bytes far beyond any data, so they hold between processes and
// between opens within one process; the data bytes themselves stay unlocked.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/os/OSError.h"

namespace platform {

enum class FileAccess : uint8_t { Read, Write, ReadWrite };
enum class FileShare : uint8_t { None, Read, Write, ReadWrite };
enum class FileDisposition : uint8_t {
    OpenExisting,      // fails with ENOENT when missing
    CreateOrTruncate,  // emptied only after the share check has passed
    CreateNew          // fails with EEXIST when present
};

class EShareViolation : public EOSError {
public:
    explicit EShareViolation(const std::string& operation);
};

class File {
public:
    File() = default;
    File(const std::string& path, FileAccess access, FileShare share, FileDisposition disposition);
    ~File();  // closes without raising; call Close() to see a failure
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Takes over an open descriptor (share markers are not taken for it).
    static File FromDescriptor(int fd, FileAccess access, std::string path);

    void Open(const std::string& path, FileAccess access, FileShare share, FileDisposition disposition);
    bool IsOpen() const { return FFd >= 0; }
    int Descriptor() const { return FFd; }
    const std::string& Path() const { return FPath; }
    FileAccess Access() const { return FAccess; }

    // Reads up to `size` bytes at `offset`; fewer only at the end of the file.
    size_t ReadAt(uint64_t offset, void* buffer, size_t size);
    // Writes all `size` bytes at `offset` (the file grows as needed).
    size_t WriteAt(uint64_t offset, const void* buffer, size_t size);
    // One piece of a gathered write: `Size` bytes at `Data`.
    struct Piece {
        const void* Data;
        size_t Size;
    };
    // Writes the pieces one after another from `offset`, all their bytes, in as few
    // transfers as the system allows.
    size_t WriteGatheredAt(uint64_t offset, const Piece* pieces, size_t count);
    // One piece of a gathered read: room for `Size` bytes at `Data`.
    struct Room {
        void* Data;
        size_t Size;
    };
    // Reads into the pieces one after another from `offset`, in as few transfers as the
    // system allows; fewer bytes than they hold only at the end of the file.
    size_t ReadGatheredAt(uint64_t offset, const Room* pieces, size_t count);
    uint64_t Size() const;
    void SetSize(uint64_t size);
    // Asks the system to start writing this file's changed bytes in [offset, offset +
    // size) to the disk now, without waiting for them. Only a hint: it makes nothing
    // durable (Flush does) and a failure changes nothing.
    void StartWriteBack(uint64_t offset, uint64_t size) noexcept;
    void Flush();
    // The flushes to disk of this process's files so far (tests see which steps flush).
    static uint64_t FlushCount();
    void Close();

    // The writer marker: one byte beside the share markers, locked exclusively by
    // an open that wants to be the only writing open of the file among those that
    // ask for it. False when another open holds it (or this open cannot write);
    // held until the file closes.
    bool TryTakeWriterMarker();

private:
    void Reset() noexcept;
    void RequireOpen(const char* operation) const;

    int FFd = -1;
    FileAccess FAccess = FileAccess::Read;
    std::string FPath;
};

// Removes a file.
void DeleteFile(const std::string& path);
// Renames a file; refuses (EEXIST) when the target exists, leaving both in place.
void RenameFile(const std::string& from, const std::string& to);
// Renames a file over `to` in one atomic step: `to`, when it exists, is replaced.
void ReplaceFileAtomically(const std::string& from, const std::string& to);
// Flushes the folder holding `path` to disk, so that a rename within it is durable.
void SyncFolderOf(const std::string& path);
// True only for an existing regular file (following symbolic links).
bool FileExists(const std::string& path);
// True when a file, directory or anything else exists at `path` (a dangling link too).
bool PathExists(const std::string& path);
// True when the file at `path` can be read and starts with exactly `prefix`.
bool FileStartsWith(const std::string& path, std::string_view prefix);

}  // namespace platform
