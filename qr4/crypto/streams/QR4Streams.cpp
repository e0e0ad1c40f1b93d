/*
 * Implements block-wise copying between streams in the base class, and a memory stream that
 * manages its own growing block. Saving and loading run the same loop: remember both positions,
 * move one block at a time through a temporary buffer, report progress, check for abort, and
 * restore the positions on every way out. The copy uses the virtual Read, Write and SetSize, so it
 * works for any derived stream. In the memory stream, writes past the end go through SetSize,
 * which alone decides when the block is allocated, moved or shrunk.
 */
#include "qr4/crypto/streams/QR4Streams.h"

#include <string.h>

#include <algorithm>
#include <cstring>

#include "qr4/foundation/QR4Const.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

// "Stream block size = 0 is not allowed"
constexpr int32_t MsgBlockSizeZero = 64461;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int32_t MsgCannotRead = 64386;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int32_t MsgCannotWrite = 64387;

// Capacity of a fresh buffer.
constexpr int64_t kFirstCapacity = 1024;

// Puts two streams back at remembered positions. On the error path a failure to do so
// must not hide the error being raised.
void RestorePositions(platform::TStream& a, int64_t aPos, platform::TStream& b, int64_t bPos, bool quiet) {
    if (!quiet) {
        a.SetPosition(aPos);
        b.SetPosition(bPos);
        return;
    }
    // Each stream has its own try block, so a failure on the first does not keep the second from
    // being put back.
    try {
        a.SetPosition(aPos);
    } catch (...) {
    }
    try {
        b.SetPosition(bPos);
    } catch (...) {
    }
}

int64_t SeekBase(platform::TSeekOrigin Origin, int64_t Position, int64_t Size) {
    switch (Origin) {
        case platform::soBeginning: return 0;
        case platform::soCurrent: return Position;
        case platform::soEnd: return Size;
    }
    return 0;
}

}  // namespace

// ---- TQR4Stream ----

TQR4Stream::TQR4Stream() = default;

TQR4Stream::~TQR4Stream() = default;

TQR4ReadWriteThreadSyncByCriticalSections& TQR4Stream::ThreadSync() {
    // Threads meeting at the first use wait for the one that makes the lock.
    std::call_once(FThreadSyncMade, [this] {
        // The owner is set before the pointer is stored, so FThreadSync never refers to a
        // half-prepared lock. If this throws, call_once lets the next caller try again.
        auto made = std::make_unique<TQR4ReadWriteThreadSyncByCriticalSections>();
        made->SetOwner(this);
        FThreadSync = std::move(made);
    });
    return *FThreadSync;
}

void TQR4Stream::Lock(bool WriteMode) {
    if (WriteMode)
        ThreadSync().WaitAndLockForWrite();
    else
        ThreadSync().WaitAndLockForRead();
}

void TQR4Stream::Unlock() { ThreadSync().Unlock(); }

TQR4MemoryManager& TQR4Stream::Memory() {
    // Lets a stream be used before StartUp has run.
    if (MemoryManager == nullptr) QR4MemoryStartUp();
    return *MemoryManager;
}

void TQR4Stream::DoProgress(double PercentDone) {
    // The handler gets FAbort by reference; the copy loops test it before each block.
    if (FOnProgress) FOnProgress(this, PercentDone, FAbort);
}

void TQR4Stream::SaveToStream(platform::TStream& Stream) {
    // With a block size of 0 each chunk would be 0 bytes and the loop would never advance.
    if (FBlockSize == 0) RaiseQR4Error(QR4ErrSaveBlockSizeZero, MsgBlockSizeZero);
    const int64_t ownPos = Position();
    const int64_t targetPos = Stream.Position();
    try {
        SetPosition(0);
        // Clears an abort left from an earlier copy. It must precede the first report, where the
        // handler may already abort.
        FAbort = false;
        DoProgress(0);
        TQR4MemoryBlock buffer(Memory(), FBlockSize);
        const int64_t size = Size();
        int64_t done = 0;
        while (!FAbort && done < size) {
            // 250000 bytes with the default block size go as 102400, 102400 and 45200, reported as
            // 40.96, 81.92 and 100 percent. The final report after the loop then repeats 100; for
            // an empty stream it is the only one after 0.
            const int64_t chunk = std::min<int64_t>(FBlockSize, size - done);
            const int64_t readPos = Position();
            const int64_t got = Read(buffer.Data(), chunk);
            if (got != chunk) RaiseQR4Error(QR4ErrSaveShortRead, MsgCannotRead, {readPos, size, chunk, got});
            // Taken before the write so that the error names the position where the block began.
            const int64_t writePos = Stream.Position();
            const int64_t put = Stream.Write(buffer.Data(), chunk);
            if (put != chunk)
                RaiseQR4Error(QR4ErrSaveShortWrite, MsgCannotWrite, {writePos, Stream.Size(), chunk, put});
            done += chunk;
            DoProgress(static_cast<double>(done) / static_cast<double>(size) * 100.0);
        }
    } catch (...) {
        RestorePositions(*this, ownPos, Stream, targetPos, true);
        throw;
    }
    // Also reached after an abort. Blocks already written stay in the target; only its position
    // goes back.
    RestorePositions(*this, ownPos, Stream, targetPos, false);
    if (!FAbort) DoProgress(100);
}

void TQR4Stream::LoadFromStream(platform::TStream& Stream) { LoadFromStreamWithPosition(Stream, 0, Stream.Size()); }

void TQR4Stream::LoadFromStreamWithPosition(platform::TStream& Stream, int64_t FromPosition, int64_t StreamSize) {
    if (FBlockSize == 0) RaiseQR4Error(QR4ErrLoadBlockSizeZero, MsgBlockSizeZero);
    const int64_t ownPos = Position();
    const int64_t sourcePos = Stream.Position();
    try {
        Stream.SetPosition(FromPosition);
        // The old content is gone from here on: a failed or aborted load leaves the blocks copied
        // so far. The source is positioned first, so an exception there still finds the content
        // whole.
        SetSize(0);
        SetPosition(0);
        FAbort = false;
        DoProgress(0);
        TQR4MemoryBlock buffer(Memory(), FBlockSize);
        const int64_t end = FromPosition + StreamSize;
        int64_t readPos = Stream.Position();
        while (!FAbort && readPos < end) {
            const int64_t chunk = std::min<int64_t>(FBlockSize, end - readPos);
            const int64_t got = Stream.Read(buffer.Data(), chunk);
            if (got != chunk) RaiseQR4Error(QR4ErrLoadShortRead, MsgCannotRead, {readPos, Stream.Size(), chunk, got});
            const int64_t writePos = Position();
            const int64_t put = Write(buffer.Data(), chunk);
            if (put != chunk) RaiseQR4Error(QR4ErrLoadShortWrite, MsgCannotWrite, {writePos, Size(), chunk, put});
            readPos = Stream.Position();
            const int64_t sourceSize = Stream.Size();
            // Percent of the whole source, not of the requested range. Loading 150000 bytes from
            // position 1000 of a 400000-byte source reports 103400 / 400000 = 25.85 after the
            // first block, so the loop may end below 100.
            DoProgress(sourceSize > 0 ? static_cast<double>(readPos) / static_cast<double>(sourceSize) * 100.0
                                      : 100.0);
        }
    } catch (...) {
        RestorePositions(*this, ownPos, Stream, sourcePos, true);
        throw;
    }
    // ownPos dates from before the content was replaced and may lie beyond the new end.
    RestorePositions(*this, ownPos, Stream, sourcePos, false);
    if (!FAbort) DoProgress(100);
}

void TQR4Stream::LoadFromFile(const std::string& FileName) {
    // A file that cannot be opened raises here, before the present content is touched.
    TQR4FileStream file(FileName, static_cast<uint16_t>(platform::fmOpenRead | platform::fmShareDenyWrite));
    LoadFromStream(file);
}

void TQR4Stream::SaveToFile(const std::string& FileName) {
    TQR4FileStream file(FileName, QR4ModeCreate);
    SaveToStream(file);
}

// ---- TQR4MemoryStream ----

TQR4MemoryStream::TQR4MemoryStream(void* Buffer, int32_t BufferSize) {
    if (Buffer == nullptr) return;
    FBuffer = static_cast<uint8_t*>(Buffer);
    // The whole block counts as content, so the size starts equal to the capacity.
    FBufferSize = BufferSize < 0 ? Memory().GetMemoryBufferSize(Buffer) : BufferSize;
    FSize = FBufferSize;
}

TQR4MemoryStream::~TQR4MemoryStream() { FreeBuffer(); }

void TQR4MemoryStream::FreeBuffer() noexcept {
    if (FBuffer == nullptr) return;
    // Clears the full capacity, not just FSize, because a shrink that kept the block leaves old
    // data behind the end. explicit_bzero is used since a plain memset before release may be
    // optimised away.
    if (EncryptionInUse.load()) explicit_bzero(FBuffer, static_cast<size_t>(FBufferSize));
    void* block = FBuffer;
    // The fields are reset before the release, so an exception from the manager cannot leave a
    // pointer to a freed block. FSize and FPosition are the caller's to reset.
    FBuffer = nullptr;
    FBufferSize = 0;
    try {
        Memory().FreeAndNilMem(block);
    } catch (...) {
        // The block was released all the same, or was not the manager's to release.
    }
}

int64_t TQR4MemoryStream::CurrentStep() const {
    if (FBufferSize <= 0) return 4;
    // A 4-byte block steps straight to the first regular capacity: 4 + 1020 = 1024.
    if (FBufferSize == 4) return kFirstCapacity - 4;
    return GetAllocationStep(FBufferSize);
}

void TQR4MemoryStream::SetReallocDelta(int64_t Value) { FReallocDelta = Value <= 0 ? 0 : std::min(Value, CurrentStep()); }

// Moves the data into a block of Capacity bytes. While encryption is in use the old
// block is cleared before it goes back to the heap.
static void MoveToCapacity(TQR4MemoryManager& manager, uint8_t*& buffer, int64_t oldCapacity, int64_t keep,
                           int64_t capacity) {
    // A reallocation may move the block and leave the old bytes in the heap, so it is used only
    // without encryption.
    if (!EncryptionInUse.load()) {
        manager.ReallocMem(buffer, capacity, false);
        return;
    }
    // Allocated before anything else changes: if this throws, the old block and the caller's
    // pointer are still good.
    auto* fresh = static_cast<uint8_t*>(manager.GetMem(capacity));
    std::memcpy(fresh, buffer, static_cast<size_t>(std::min(keep, capacity)));
    explicit_bzero(buffer, static_cast<size_t>(oldCapacity));
    void* old = buffer;
    buffer = fresh;
    manager.FreeAndNilMem(old);
}

void TQR4MemoryStream::SetSize(int64_t NewSize) {
    if (NewSize == FSize) return;
    // Negative sizes count as 0. The block is released, but a negative position stays as it is.
    if (NewSize <= 0) {
        FreeBuffer();
        FSize = 0;
        FBufferSize = 0;
        FReallocDelta = 0;
        FFastReallocCount = 0;
        if (FPosition > 0) FPosition = 0;
        return;
    }
    if (FBuffer == nullptr) {
        const int64_t capacity = std::max(NewSize, kFirstCapacity);
        FBuffer = static_cast<uint8_t*>(Memory().GetMem(capacity));
        FBufferSize = capacity;
        FSize = 0;
    } else {
        const int64_t step = CurrentStep();
        if (NewSize < FSize) {
            // Shrinks only when a full step would be spare. With capacity 4096 and a step of 1024,
            // size 3500 keeps the block (596 spare) and 3000 moves to exactly 3000 bytes (1096
            // spare).
            if (FBufferSize - NewSize >= step) {
                MoveToCapacity(Memory(), FBuffer, FBufferSize, NewSize, NewSize);
                FBufferSize = NewSize;
                FFastReallocCount = 0;
            }
        } else if (NewSize <= FBufferSize) {
            ++FFastReallocCount;
        } else {
            // Grows by a step or by what is missing, whichever is more, then rounds up to a
            // multiple of 4. From 1024 with a step of 256, size 1501 needs 477 more; 1501 % 4 is
            // 1, so capacity becomes 1504 and the delta 480.
            int64_t delta = std::max(step, NewSize - FBufferSize);
            int64_t capacity = FBufferSize + delta;
            if (const int64_t rest = capacity % 4; rest != 0) {
                delta += 4 - rest;
                capacity += 4 - rest;
            }
            MoveToCapacity(Memory(), FBuffer, FBufferSize, FSize, capacity);
            // Set after the move, so a failed allocation leaves capacity and block in agreement.
            FBufferSize = capacity;
            FReallocDelta = delta;
            FFastReallocCount = 0;
        }
    }
    // Needed even when the block did not change, since bytes from before a shrink may still lie
    // there.
    if (NewSize > FSize) std::memset(FBuffer + FSize, 0, static_cast<size_t>(NewSize - FSize));
    FSize = NewSize;
    if (FPosition > FSize) FPosition = FSize;
}

int64_t TQR4MemoryStream::Read(void* Buffer, int64_t Count) {
    if (Count <= 0 || FPosition < 0 || FPosition >= FSize) return 0;
    const int64_t n = std::min(Count, FSize - FPosition);
    std::memcpy(Buffer, FBuffer + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int64_t TQR4MemoryStream::Write(const void* Buffer, int64_t Count) {
    if (Count <= 0 || FPosition < 0) return 0;
    int64_t end = 0;
    if (__builtin_add_overflow(FPosition, Count, &end)) return 0;
    // The position may be past the end: at size 100, writing 10 bytes at 500 grows to 510, and
    // bytes 100 to 499 read as zero.
    if (end > FSize) SetSize(end);
    std::memcpy(FBuffer + FPosition, Buffer, static_cast<size_t>(Count));
    FPosition = end;
    return Count;
}

int64_t TQR4MemoryStream::Seek(int64_t Offset, platform::TSeekOrigin Origin) {
    int64_t target = 0;
    // A negative target is stored as it is, and Read and Write then return 0. Only an overflow
    // keeps the old position.
    if (!__builtin_add_overflow(SeekBase(Origin, FPosition, FSize), Offset, &target)) FPosition = target;
    return FPosition;
}

}  // namespace qr4
