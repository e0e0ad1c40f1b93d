#include "platform/os/File.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <utility>

#include "platform/os/ByteLock.h"
#include "platform/os/FileProbe.h"

namespace platform {

namespace {

// Share-mode markers: one byte each, far beyond any data a file can hold.
constexpr uint64_t kMarkerBase = uint64_t{1} << 62;
enum Marker : uint64_t { mkReads = 0, mkWrites = 1, mkDeniesReading = 2, mkDeniesWriting = 3 };
// Taken only on request (TryTakeWriterMarker), never by the share check.
constexpr uint64_t kWriterMarker = 4;

constexpr uint64_t kMaxOffset = static_cast<uint64_t>(std::numeric_limits<off_t>::max());

std::string Described(const char* operation, const std::string& path) {
    return std::string(operation) + " " + path;
}

[[noreturn]] void RaiseErrno(const char* operation, const std::string& path) {
    throw EOSError(errno, Described(operation, path));
}

bool Reads(FileAccess access) { return access != FileAccess::Write; }
bool Writes(FileAccess access) { return access != FileAccess::Read; }
bool SharesReading(FileShare share) { return share == FileShare::Read || share == FileShare::ReadWrite; }
bool SharesWriting(FileShare share) { return share == FileShare::Write || share == FileShare::ReadWrite; }

// What an open says about itself, and which marker each statement conflicts with.
struct MarkerRule {
    Marker Own;
    Marker ConflictsWith;
};

constexpr MarkerRule kRules[] = {
    {mkReads, mkDeniesReading},
    {mkWrites, mkDeniesWriting},
    {mkDeniesReading, mkReads},
    {mkDeniesWriting, mkWrites},
};

bool Applies(Marker own, FileAccess access, FileShare share) {
    switch (own) {
        case mkReads: return Reads(access);
        case mkWrites: return Writes(access);
        case mkDeniesReading: return !SharesReading(share);
        case mkDeniesWriting: return !SharesWriting(share);
    }
    return false;
}

// Takes this open's markers, then looks for another open that conflicts.
// Read locks only: they work on every descriptor open for reading, and
// F_OFD_GETLK asked as for a write lock sees other opens' read locks but not ours.
// Taking first and probing after means two racing opens can both fail, never both pass.
bool ShareCheckPasses(int fd, FileAccess access, FileShare share) {
    for (const MarkerRule& rule : kRules) {
        if (!Applies(rule.Own, access, share)) continue;
        if (!TryLockBytes(fd, kMarkerBase + rule.Own, 1, ByteLockKind::Read)) return false;
    }
    for (const MarkerRule& rule : kRules) {
        if (!Applies(rule.Own, access, share)) continue;
        if (ProbeBytes(fd, kMarkerBase + rule.ConflictsWith, 1, ByteLockKind::Write)) return false;
    }
    return true;
}

int OpenFlags(FileAccess access, FileDisposition disposition) {
    // A read lock needs a descriptor open for reading, so writers open read-write.
    // Without blocking: the open of a FIFO would wait for its other end (the check after
    // the open refuses it); for a regular file the flag changes nothing.
    int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (access == FileAccess::Read ? O_RDONLY : O_RDWR);
    switch (disposition) {
        case FileDisposition::OpenExisting: break;
        case FileDisposition::CreateOrTruncate: flags |= O_CREAT; break;
        case FileDisposition::CreateNew: flags |= O_CREAT | O_EXCL; break;
    }
    return flags;
}

void CloseQuietly(int fd) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

void CheckRange(uint64_t offset, size_t size, const char* operation, const std::string& path) {
    if (offset > kMaxOffset || size > kMaxOffset - offset) {
        errno = EINVAL;
        RaiseErrno(operation, path);
    }
}

// Empties a file opened to be created. An empty one is left alone: besides changing
// nothing, truncating it makes some file systems write the file's data out when it is
// closed, as they do for a file emptied to be rewritten in place.
void TruncateUnlessEmpty(int fd, const std::string& path) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) RaiseErrno("open", path);
    if (info.st_size != 0 && ::ftruncate(fd, 0) != 0) RaiseErrno("truncate", path);
}

// The pieces of a gathered transfer still to move, handed to the system as vectors.
template <typename TPiece>
class PieceWalk {
public:
    PieceWalk(const TPiece* pieces, size_t count) : FPieces(pieces), FCount(count) {}

    size_t Total() const {
        size_t total = 0;
        for (size_t i = 0; i < FCount; ++i) total += FPieces[i].Size;
        return total;
    }

    // Fills vectors with the pieces left, from the first byte not moved; returns how many.
    int Fill(iovec* vectors, size_t max) const {
        size_t used = 0;
        for (size_t i = FNext; i < FCount && used < max; ++i, ++used) {
            const size_t from = i == FNext ? FSkip : 0;
            const void* data = FPieces[i].Data;
            vectors[used].iov_base = static_cast<unsigned char*>(const_cast<void*>(data)) + from;
            vectors[used].iov_len = FPieces[i].Size - from;
        }
        return static_cast<int>(used);
    }

    // Steps over the bytes one transfer moved: a short one goes on from the first byte it left.
    void Advance(size_t moved) {
        while (FNext < FCount && moved >= FPieces[FNext].Size - FSkip) {
            moved -= FPieces[FNext].Size - FSkip;
            FSkip = 0;
            ++FNext;
        }
        FSkip += moved;
    }

private:
    const TPiece* FPieces;
    size_t FCount;
    size_t FNext = 0;  // the first piece not moved whole
    size_t FSkip = 0;  // its bytes already moved
};

constexpr size_t MaxVectors = 64;

// Successful flushes to disk, all files of the process.
std::atomic<uint64_t> Flushes{0};

}  // namespace

EShareViolation::EShareViolation(const std::string& operation) : EOSError(EBUSY, operation) {}

File::File(const std::string& path, FileAccess access, FileShare share, FileDisposition disposition) {
    Open(path, access, share, disposition);
}

File::~File() { Reset(); }

File::File(File&& other) noexcept
    : FFd(std::exchange(other.FFd, -1)), FAccess(other.FAccess), FPath(std::move(other.FPath)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        Reset();
        FFd = std::exchange(other.FFd, -1);
        FAccess = other.FAccess;
        FPath = std::move(other.FPath);
    }
    return *this;
}

File File::FromDescriptor(int fd, FileAccess access, std::string path) {
    File file;
    file.FFd = fd;
    file.FAccess = access;
    file.FPath = std::move(path);
    return file;
}

void File::Open(const std::string& path, FileAccess access, FileShare share, FileDisposition disposition) {
    if (IsOpen()) Close();
    int fd;
    do {
        fd = ::open(path.c_str(), OpenFlags(access, disposition), 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) RaiseErrno("open", path);

    try {
        struct stat info {};
        if (::fstat(fd, &info) != 0) RaiseErrno("open", path);
        if (S_ISDIR(info.st_mode)) {
            errno = EISDIR;
            RaiseErrno("open", path);
        }
        // A device, FIFO or socket is never a file's bytes: refused before anything is
        // emptied, written or waited on.
        if (!S_ISREG(info.st_mode)) {
            errno = EINVAL;
            RaiseErrno("open", path);
        }
        // Closing the descriptor drops every marker this open took.
        if (!ShareCheckPasses(fd, access, share)) throw EShareViolation(Described("open", path));
        if (disposition == FileDisposition::CreateOrTruncate) TruncateUnlessEmpty(fd, path);
    } catch (...) {
        CloseQuietly(fd);
        throw;
    }
    // Only a hint: a failure changes nothing that matters.
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);

    FFd = fd;
    FAccess = access;
    FPath = path;
}

void File::RequireOpen(const char* operation) const {
    if (!IsOpen()) throw EOSError(EBADF, Described(operation, FPath));
}

size_t File::ReadAt(uint64_t offset, void* buffer, size_t size) {
    RequireOpen("read");
    if (!Reads(FAccess)) throw EOSError(EBADF, Described("read", FPath));
    CheckRange(offset, size, "read", FPath);
    auto* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(FFd, out + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            RaiseErrno("read", FPath);
        }
        if (got == 0) break;  // end of file
        done += static_cast<size_t>(got);
    }
    return done;
}

size_t File::ReadGatheredAt(uint64_t offset, const Room* pieces, size_t count) {
    RequireOpen("read");
    if (!Reads(FAccess)) throw EOSError(EBADF, Described("read", FPath));
    PieceWalk<Room> walk(pieces, count);
    const size_t total = walk.Total();
    CheckRange(offset, total, "read", FPath);
    iovec vectors[MaxVectors];
    size_t done = 0;
    while (done < total) {
        const int used = walk.Fill(vectors, MaxVectors);
        const ssize_t got = ::preadv(FFd, vectors, used, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            RaiseErrno("read", FPath);
        }
        if (got == 0) break;  // end of file
        done += static_cast<size_t>(got);
        walk.Advance(static_cast<size_t>(got));
    }
    return done;
}

size_t File::WriteAt(uint64_t offset, const void* buffer, size_t size) {
    RequireOpen("write");
    if (!Writes(FAccess)) throw EOSError(EBADF, Described("write", FPath));
    CheckRange(offset, size, "write", FPath);
    const auto* in = static_cast<const unsigned char*>(buffer);
    size_t done = 0;
    while (done < size) {
        const ssize_t put = ::pwrite(FFd, in + done, size - done, static_cast<off_t>(offset + done));
        if (put < 0) {
            if (errno == EINTR) continue;
            RaiseErrno("write", FPath);
        }
        if (put == 0) {
            errno = EIO;
            RaiseErrno("write", FPath);
        }
        done += static_cast<size_t>(put);
    }
    return done;
}

size_t File::WriteGatheredAt(uint64_t offset, const Piece* pieces, size_t count) {
    RequireOpen("write");
    if (!Writes(FAccess)) throw EOSError(EBADF, Described("write", FPath));
    PieceWalk<Piece> walk(pieces, count);
    const size_t total = walk.Total();
    CheckRange(offset, total, "write", FPath);
    iovec vectors[MaxVectors];
    size_t done = 0;
    while (done < total) {
        const int used = walk.Fill(vectors, MaxVectors);
        const ssize_t put = ::pwritev(FFd, vectors, used, static_cast<off_t>(offset + done));
        if (put < 0) {
            if (errno == EINTR) continue;
            RaiseErrno("write", FPath);
        }
        if (put == 0) {
            errno = EIO;
            RaiseErrno("write", FPath);
        }
        done += static_cast<size_t>(put);
        walk.Advance(static_cast<size_t>(put));
    }
    return done;
}

uint64_t File::Size() const {
    RequireOpen("size");
    struct stat info {};
    if (::fstat(FFd, &info) != 0) RaiseErrno("size", FPath);
    return static_cast<uint64_t>(info.st_size);
}

void File::SetSize(uint64_t size) {
    RequireOpen("set size");
    if (!Writes(FAccess)) throw EOSError(EBADF, Described("set size", FPath));
    CheckRange(size, 0, "set size", FPath);
    int result;
    do {
        result = ::ftruncate(FFd, static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    if (result != 0) RaiseErrno("set size", FPath);
}

void File::StartWriteBack(uint64_t offset, uint64_t size) noexcept {
    if (!IsOpen() || !Writes(FAccess) || size == 0 || offset > kMaxOffset) return;
    if (size > kMaxOffset - offset) size = kMaxOffset - offset;
    (void)::sync_file_range(FFd, static_cast<off64_t>(offset), static_cast<off64_t>(size), SYNC_FILE_RANGE_WRITE);
}

void File::Flush() {
    RequireOpen("flush");
    if (!Writes(FAccess)) return;  // nothing of ours to write out
    if (::fdatasync(FFd) != 0) RaiseErrno("flush", FPath);
    Flushes.fetch_add(1, std::memory_order_relaxed);
}

uint64_t File::FlushCount() { return Flushes.load(std::memory_order_relaxed); }

void File::Close() {
    if (!IsOpen()) return;
    const int fd = std::exchange(FFd, -1);
    // The descriptor is gone even when close reports an error; never retry it.
    if (::close(fd) != 0 && errno != EINTR) RaiseErrno("close", FPath);
}

bool File::TryTakeWriterMarker() {
    RequireOpen("writer marker");
    if (!Writes(FAccess)) return false;
    return TryLockBytes(FFd, kMarkerBase + kWriterMarker, 1, ByteLockKind::Write);
}

void File::Reset() noexcept {
    if (FFd >= 0) CloseQuietly(std::exchange(FFd, -1));
}

void DeleteFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0) RaiseErrno("delete", path);
}

namespace {

// For file systems that refuse the no-replace flag: link fails when the target exists.
void RenameByLink(const std::string& from, const std::string& to) {
    if (::link(from.c_str(), to.c_str()) != 0) RaiseErrno("rename", from + " -> " + to);
    if (::unlink(from.c_str()) != 0) {
        const int error = errno;
        ::unlink(to.c_str());  // back to the one name it had
        throw EOSError(error, Described("rename", from + " -> " + to));
    }
}

}  // namespace

void RenameFile(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
        RenameByLink(from, to);
        return;
    }
    RaiseErrno("rename", from + " -> " + to);
}

void ReplaceFileAtomically(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) RaiseErrno("rename", from + " -> " + to);
}

void SyncFolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) RaiseErrno("open folder", folder);
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        throw EOSError(error, Described("sync folder", folder));
    }
    ::close(fd);
}

bool FileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool PathExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool FileStartsWith(const std::string& path, std::string_view prefix) {
    // Without blocking: a FIFO's open would wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    std::string head(prefix.size(), '\0');
    size_t done = 0;
    while (done < head.size()) {
        const ssize_t count = ::pread(fd, head.data() + done, head.size() - done, static_cast<off_t>(done));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        done += static_cast<size_t>(count);
    }
    ::close(fd);
    return done == head.size() && head == prefix;
}

bool FileOpenElsewhere(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    bool held = false;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        try {
            for (const uint64_t marker : {uint64_t{mkReads}, uint64_t{mkWrites}, uint64_t{mkDeniesReading},
                                          uint64_t{mkDeniesWriting}, kWriterMarker})
                if (ProbeBytes(fd, kMarkerBase + marker, 1, ByteLockKind::Write)) held = true;
        } catch (const EOSError&) {
            held = false;
        }
    }
    CloseQuietly(fd);
    return held;
}

}  // namespace platform
