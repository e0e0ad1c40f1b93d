/*
 * Translates offset and length pairs into fcntl requests on open file descriptions. MakeRange
 * checks and fills the kernel's structure, SetLock issues the lock and unlock commands without
 * waiting, and ProbeBytes asks without taking anything. TryLockBytesExclusive combines probing and
 * locking for descriptors that cannot take a write lock.
 */
#include "platform/os/ByteLock.h"

#include <fcntl.h>

#include <cerrno>
#include <limits>
#include <string>

#include "platform/os/OSError.h"

namespace platform {

namespace {

struct flock MakeRange(short type, uint64_t offset, uint64_t length) {
    constexpr uint64_t maxOffset = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
    // Compares length with the room left after offset, because offset + length could wrap around
    // in 64 bits.
    if (offset > maxOffset || length > maxOffset - offset) throw EOSError(EINVAL, "lock range");
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(offset);
    range.l_len = static_cast<off_t>(length);
    range.l_pid = 0;  // required to be 0 for open-file-description locks
    return range;
}

short TypeOf(ByteLockKind kind) { return kind == ByteLockKind::Write ? F_WRLCK : F_RDLCK; }

// Runs a lock command, retrying on EINTR; false when the range is taken.
bool SetLock(int fd, struct flock& range, const char* operation) {
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &range) == 0) return true;
        const int error = errno;
        if (error == EINTR) continue;
        // POSIX allows either error code for a conflicting lock.
        if (error == EAGAIN || error == EACCES) return false;
        throw EOSError(error, operation);
    }
}

}  // namespace

bool TryLockBytes(int fd, uint64_t offset, uint64_t length, ByteLockKind kind) {
    struct flock range = MakeRange(TypeOf(kind), offset, length);
    return SetLock(fd, range, "lock bytes");
}

bool ProbeBytes(int fd, uint64_t offset, uint64_t length, ByteLockKind asKind) {
    struct flock range = MakeRange(TypeOf(asKind), offset, length);
    for (;;) {
        // The kernel writes its answer into range: F_UNLCK as the type when nothing conflicts,
        // otherwise the details of a conflicting lock.
        if (::fcntl(fd, F_OFD_GETLK, &range) == 0) return range.l_type != F_UNLCK;
        if (errno == EINTR) continue;
        throw EOSError(errno, "probe lock");
    }
}

bool TryLockBytesExclusive(int fd, uint64_t offset, uint64_t length, bool writable) {
    if (writable) return TryLockBytes(fd, offset, length, ByteLockKind::Write);
    if (ProbeBytes(fd, offset, length, ByteLockKind::Write)) return false;
    if (!TryLockBytes(fd, offset, length, ByteLockKind::Read)) return false;
    // Another open may have taken a read lock since the first probe, and read locks do not
    // conflict. Only a probe made while our own lock stands reveals it.
    if (ProbeBytes(fd, offset, length, ByteLockKind::Write)) {
        UnlockBytes(fd, offset, length);
        return false;
    }
    return true;
}

void UnlockBytes(int fd, uint64_t offset, uint64_t length) {
    struct flock range = MakeRange(F_UNLCK, offset, length);
    if (!SetLock(fd, range, "unlock bytes")) throw EOSError(EAGAIN, "unlock bytes");
}

}  // namespace platform
