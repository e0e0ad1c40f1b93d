#pragma once
// Byte-range locks on open file descriptions (F_OFD_*): held per open, never
// waiting, released when the last descriptor of the open is closed.
// A probe asks the kernel whether ANOTHER open holds a lock that would conflict;
// the asking open's own locks never count.
//
// Errors other than a conflict raise platform::EOSError. A length of 0 means
// "from offset to the end of all offsets", as the kernel reads it.
// These calls keep no book of their own: a caller that may lock a range it
// already holds keeps its own record, since unlocking always drops the range.

#include <cstdint>

namespace platform {

enum class ByteLockKind : uint8_t { Read, Write };

// Takes a lock of the given kind at once; false when another open holds a
// conflicting one. A write lock needs a descriptor open for writing.
bool TryLockBytes(int fd, uint64_t offset, uint64_t length, ByteLockKind kind);

// True when another open holds a lock that conflicts with one of `asKind`
// (a Write probe sees every other holder, a Read probe only writers).
bool ProbeBytes(int fd, uint64_t offset, uint64_t length, ByteLockKind asKind);

// Exclusive hold on a descriptor that may be read-only (the kernel refuses a
// write lock there): refuses when any other open holds a byte of the range,
// otherwise takes a read lock, which keeps every writer out, and checks again
// so that two racing callers can both fail but never both succeed.
// On a writable descriptor pass `writable` = true to take a real write lock.
bool TryLockBytesExclusive(int fd, uint64_t offset, uint64_t length, bool writable);

// Drops this open's locks on the range (nothing held is no error).
void UnlockBytes(int fd, uint64_t offset, uint64_t length);

}  // namespace platform
