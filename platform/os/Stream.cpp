/*
 * Implements streams over memory and over files on a few primitives: reading, writing, seeking and
 * sizing. The exact-count transfers and the chunked copy of the base class go through the virtual
 * calls, so they work between different kinds of stream. Both concrete streams keep their own
 * position, which may lie beyond the end; a seek there changes no size until something is written.
 * Primitives report a shortfall by their count, and ReadBuffer and WriteBuffer turn it into
 * EStreamError.
 */
#include "platform/os/Stream.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/text/Unicode.h"

namespace platform {

namespace {

constexpr int64_t kCopyChunk = 64 * 1024;
constexpr int64_t kCapacityStep = 8 * 1024;

// The position a seek asks for; a negative or overflowing one is refused.
int64_t SeekTarget(int64_t base, int64_t offset) {
    int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0) throw EStreamError(kStreamSeekError);
    return target;
}

}  // namespace

// ---- TStream ----

int64_t TStream::GetSize() {
    const int64_t pos = Seek(0, soCurrent);
    const int64_t size = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return size;
}

void TStream::ReadBuffer(void* Buffer, int64_t Count) {
    if (Count == 0) return;
    // One call must deliver everything; there is no retry. After a short read the position has
    // already moved past the bytes that did arrive.
    if (Read(Buffer, Count) != Count) throw EStreamError(kStreamReadError);
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
    if (Count == 0) return;
    if (Write(Buffer, Count) != Count) throw EStreamError(kStreamWriteError);
}

int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
    // Count 0 becomes the source's size, so an empty source copies nothing and gives 0.
    if (Count == 0) {
        Source.SetPosition(0);
        Count = Source.Size();
    }
    if (Count < 0) throw EStreamError(kStreamReadError);
    const int64_t total = Count;
    std::vector<uint8_t> buffer(static_cast<size_t>(Count < kCopyChunk ? Count : kCopyChunk));
    while (Count > 0) {
        // A copy of 150000 bytes goes in chunks of 65536, 65536 and 18928. Chunks written before a
        // failure stay written.
        const int64_t chunk = Count < kCopyChunk ? Count : kCopyChunk;
        Source.ReadBuffer(buffer.data(), chunk);
        WriteBuffer(buffer.data(), chunk);
        Count -= chunk;
    }
    return total;
}

// ---- TMemoryStream ----

void TMemoryStream::FreeDeleter::operator()(uint8_t* p) const noexcept { std::free(p); }

TMemoryStream::~TMemoryStream() = default;

int64_t TMemoryStream::GrowCapacity(int64_t Current, int64_t Wanted) {
    // Growing by a quarter spares a run of small appends a reallocation each time. From 40960 with
    // 41000 wanted: 51200 after the quarter, rounded up to 57344.
    int64_t capacity = Current + Current / 4;
    if (capacity < Wanted) capacity = Wanted;
    // Above this limit the rounding would overflow, so the capacity goes back unrounded.
    const int64_t limit = std::numeric_limits<int64_t>::max() - kCapacityStep;
    if (capacity > limit) return capacity;
    return (capacity + kCapacityStep - 1) / kCapacityStep * kCapacityStep;
}

void TMemoryStream::SetCapacity(int64_t NewCapacity) {
    if (NewCapacity < FSize) NewCapacity = FSize;
    if (NewCapacity == FCapacity) return;
    // Zero is handled apart because realloc with size 0 does not behave alike everywhere.
    if (NewCapacity == 0) {
        FMemory.reset();
        FCapacity = 0;
        return;
    }
    if (static_cast<uint64_t>(NewCapacity) > std::numeric_limits<size_t>::max())
        throw EStreamError(kMemoryStreamError);
    void* grown = std::realloc(FMemory.get(), static_cast<size_t>(NewCapacity));
    // A failed realloc leaves the old block valid and still owned by FMemory, so the stream keeps
    // its content.
    if (grown == nullptr) throw EStreamError(kMemoryStreamError);
    (void)FMemory.release();
    // The old block already belongs to realloc's result; without the release before it, reset
    // would free that block a second time.
    FMemory.reset(static_cast<uint8_t*>(grown));
    FCapacity = NewCapacity;
}

void TMemoryStream::SetSize(int64_t NewSize) {
    if (NewSize < 0) throw EStreamError(kStreamSizeError);
    if (NewSize > FCapacity) SetCapacity(GrowCapacity(FCapacity, NewSize));
    // A grown stream reads zeros where nothing was written.
    if (NewSize > FSize) std::memset(FMemory.get() + FSize, 0, static_cast<size_t>(NewSize - FSize));
    // Shrinking keeps the capacity; SetCapacity or Clear gives the memory back.
    FSize = NewSize;
    if (FPosition > FSize) FPosition = FSize;
}

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
    // The position may lie beyond the end, where the count below would turn negative.
    if (Count <= 0 || FPosition >= FSize) return 0;
    const int64_t n = Count < FSize - FPosition ? Count : FSize - FPosition;
    std::memcpy(Buffer, FMemory.get() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
    if (Count <= 0) return 0;
    int64_t end = 0;
    if (__builtin_add_overflow(FPosition, Count, &end)) throw EStreamError(kMemoryStreamError);
    // With size 10 and position 15, writing 3 bytes gives end 18: bytes 10 to 14 are cleared, and
    // the data fills 15 to 17.
    if (end > FSize) {
        if (end > FCapacity) SetCapacity(GrowCapacity(FCapacity, end));
        // Bytes between the old end and a position set beyond it are cleared.
        if (FPosition > FSize) std::memset(FMemory.get() + FSize, 0, static_cast<size_t>(FPosition - FSize));
        FSize = end;
    }
    std::memcpy(FMemory.get() + FPosition, Buffer, static_cast<size_t>(Count));
    FPosition = end;
    return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    // SeekTarget throws before the assignment, so a refused seek leaves the position as it was.
    switch (Origin) {
        case soBeginning: FPosition = SeekTarget(0, Offset); break;
        case soCurrent: FPosition = SeekTarget(FPosition, Offset); break;
        case soEnd: FPosition = SeekTarget(FSize, Offset); break;
    }
    return FPosition;
}

void TMemoryStream::Clear() {
    FMemory.reset();
    FSize = 0;
    FPosition = 0;
    FCapacity = 0;
}

void TMemoryStream::LoadFromStream(TStream& Stream) {
    Stream.SetPosition(0);
    const int64_t size = Stream.Size();
    // The size is set first because the read goes straight into the block. The old content is
    // given up before the read is known to succeed.
    SetSize(size);
    if (size != 0) Stream.ReadBuffer(FMemory.get(), size);
    FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream& Stream) {
    if (FSize != 0) Stream.WriteBuffer(FMemory.get(), FSize);
}

void TMemoryStream::LoadFromFile(const std::string& FileName) {
    TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(file);
}

void TMemoryStream::SaveToFile(const std::string& FileName) {
    TFileStream file(FileName, fmCreate);
    SaveToStream(file);
    // Closed explicitly so that a failure to close reaches the caller; the destructor would
    // swallow it.
    file.Close();
}

// ---- TFileStream ----

namespace {

FileShare ShareOf(uint16_t mode, const std::string& path) {
    switch (mode & 0x00F0) {
        case fmShareCompat:
        case fmShareExclusive: return FileShare::None;
        case fmShareDenyWrite: return FileShare::Read;
        case fmShareDenyRead: return FileShare::Write;
        case fmShareDenyNone: return FileShare::ReadWrite;
        default: throw EOSError(EINVAL, "open " + path);
    }
}

File OpenFile(const std::string& path, uint16_t mode) {
    // The access bits are ignored here, but share bits may be ORed in; plain fmCreate has none and
    // so shares nothing.
    if ((mode & 0xFF00) == fmCreate) {
        return File(path, FileAccess::ReadWrite, ShareOf(mode, path), FileDisposition::CreateOrTruncate);
    }
    // Refuses bits outside the access and share fields. 0x0042 passes, as read-write sharing both
    // ways; 0x0003 passes here but fails in the switch.
    if ((mode & 0xFF0C) != 0) throw EOSError(EINVAL, "open " + path);
    FileAccess access = FileAccess::Read;
    switch (mode & 0x0003) {
        case fmOpenRead: access = FileAccess::Read; break;
        case fmOpenWrite: access = FileAccess::Write; break;
        case fmOpenReadWrite: access = FileAccess::ReadWrite; break;
        default: throw EOSError(EINVAL, "open " + path);
    }
    return File(path, access, ShareOf(mode, path), FileDisposition::OpenExisting);
}

}  // namespace

TFileStream::TFileStream(const std::string& FileName, uint16_t Mode)
    : FFile(OpenFile(FileName, Mode)), FMode(Mode) {}

TFileStream::TFileStream(const std::u16string& FileName, uint16_t Mode)
    : TFileStream(WideToUtf8(FileName), Mode) {}

int64_t TFileStream::Read(void* Buffer, int64_t Count) {
    if (Count <= 0) return 0;
    // The position advances only after success, so a failed read leaves it in place, and
    // ReadBuffer then reports EStreamError instead of the system's error.
    try {
        const size_t got = FFile.ReadAt(static_cast<uint64_t>(FPosition), Buffer, static_cast<size_t>(Count));
        FPosition += static_cast<int64_t>(got);
        return static_cast<int64_t>(got);
    } catch (const EOSError&) {
        return 0;  // a failed read counts as nothing read
    }
}

int64_t TFileStream::Write(const void* Buffer, int64_t Count) {
    if (Count <= 0) return 0;
    try {
        const size_t put = FFile.WriteAt(static_cast<uint64_t>(FPosition), Buffer, static_cast<size_t>(Count));
        FPosition += static_cast<int64_t>(put);
        return static_cast<int64_t>(put);
    } catch (const EOSError&) {
        return 0;  // a failed write counts as nothing written
    }
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    switch (Origin) {
        case soBeginning: FPosition = SeekTarget(0, Offset); break;
        case soCurrent: FPosition = SeekTarget(FPosition, Offset); break;
        // The file is asked for its size at each such seek, since a share mode may let others
        // change it.
        case soEnd: FPosition = SeekTarget(GetSize(), Offset); break;
    }
    return FPosition;
}

int64_t TFileStream::GetSize() { return static_cast<int64_t>(FFile.Size()); }

void TFileStream::SetSize(int64_t NewSize) {
    if (NewSize < 0) throw EStreamError(kStreamSizeError);
    // Nothing is caught here, unlike in Read and Write: an error from the file reaches the caller
    // before the position is touched.
    FFile.SetSize(static_cast<uint64_t>(NewSize));
    if (FPosition > NewSize) FPosition = NewSize;
}

}  // namespace platform
