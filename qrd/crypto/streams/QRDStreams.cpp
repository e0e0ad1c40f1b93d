#include "qrd/crypto/streams/QRDStreams.h"

#include <string.h>

#include <algorithm>
#include <cstring>

#include "qrd/crypto/streams/QRDStreamMessages.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {

// Capacity of a fresh buffer when no growth step is fixed.
constexpr int64_t kFirstCapacity = 1024;

// Puts two streams back at remembered positions; on the error path a
// failure to do so must not hide the error being raised.
void RestorePositions(platform::TStream& a, int64_t aPos, platform::TStream& b, int64_t bPos, bool quiet) {
    if (!quiet) {
        a.SetPosition(aPos);
        b.SetPosition(bPos);
        return;
    }
    try {
        a.SetPosition(aPos);
    } catch (...) {
    }
    try {
        b.SetPosition(bPos);
    } catch (...) {
    }
}

// A copy between two files that nobody follows (no progress handler: no report and no
// abort between blocks) moves this many bytes, rounded up to whole blocks, per read and write.
// The page cache takes a large write in large pieces, which costs the system much less
// than the same bytes written block by block.
constexpr int64_t kFileRunBytes = int64_t{1} << 20;

// Reads Count bytes of From at its position and writes them to To at its position. False,
// with both positions put back, when either falls short; the caller then moves the same
// bytes block by block, which raises what a short block raises.
bool MoveRun(platform::TStream& From, platform::TStream& To, void* Buffer, int64_t Count) {
    const int64_t readPos = From.Position();
    const int64_t writePos = To.Position();
    if (From.Read(Buffer, Count) == Count && To.Write(Buffer, Count) == Count) return true;
    From.SetPosition(readPos);
    To.SetPosition(writePos);
    return false;
}

}  // namespace

// ---- TQRDStream ----

TQRDStream::TQRDStream() = default;

TQRDStream::~TQRDStream() = default;

void TQRDStream::Lock() { FThreadSync.WaitAndLockForWrite(); }

void TQRDStream::Unlock() { FThreadSync.Unlock(); }

void TQRDStream::DoProgress(double PercentDone) {
    if (FOnProgress) FOnProgress(this, PercentDone, FAbort);
}

void TQRDStream::SaveToStream(platform::TStream& Stream) {
    if (FBlockSize == 0) RaiseQRDError(QRDErrSaveBlockSizeZero, QRDMsgBlockSizeZero);
    const int64_t ownPos = Position();
    const int64_t targetPos = Stream.Position();
    try {
        SetPosition(0);
        int64_t done = 0;
        FAbort = false;
        DoProgress(0);
        const int64_t size = Size();
        const int64_t run = RunBytes(Stream, size);
        TQRDMemoryBlock buffer(Memory(), run);
        int64_t singleUntil = 0;  // the end of a run that fell short, moved block by block
        while (!FAbort && done < size) {
            if (run > FBlockSize && done >= singleUntil) {
                const int64_t span = std::min(run, size - done);
                if (MoveRun(*this, Stream, buffer.Data(), span)) {
                    done += span;
                    continue;
                }
                singleUntil = done + span;
            }
            const int64_t chunk = std::min<int64_t>(FBlockSize, size - done);
            const int64_t readPos = Position();
            const int64_t got = Read(buffer.Data(), chunk);
            if (got != chunk)
                RaiseQRDError(QRDErrSaveShortRead, QRDMsgCannotReadBlock, {readPos, Size(), chunk, got});
            const int64_t writePos = Stream.Position();
            const int64_t put = Stream.Write(buffer.Data(), chunk);
            if (put != chunk)
                RaiseQRDError(QRDErrSaveShortWrite, QRDMsgCannotWriteBlock, {writePos, Stream.Size(), chunk, put});
            done += chunk;
            DoProgress(static_cast<double>(done) / static_cast<double>(size) * 100.0);
        }
    } catch (...) {
        RestorePositions(*this, ownPos, Stream, targetPos, true);
        throw;
    }
    RestorePositions(*this, ownPos, Stream, targetPos, false);
    if (!FAbort) DoProgress(100);
}

void TQRDStream::LoadFromStreamWithPosition(platform::TStream& Stream, int64_t FromPosition, int64_t StreamSize) {
    if (FBlockSize == 0) RaiseQRDError(QRDErrLoadBlockSizeZero, QRDMsgBlockSizeZero);
    const int64_t ownPos = Position();
    const int64_t sourcePos = Stream.Position();
    try {
        Stream.SetPosition(FromPosition);
        SetSize(0);
        SetPosition(0);
        FAbort = false;
        DoProgress(0);
        const int64_t run = RunBytes(Stream, StreamSize);
        TQRDMemoryBlock buffer(Memory(), run);
        const int64_t end = FromPosition + StreamSize;
        int64_t readPos = Stream.Position();
        int64_t singleUntil = 0;  // the end of a run that fell short, moved block by block
        while (!FAbort && readPos < end) {
            if (run > FBlockSize && readPos >= singleUntil) {
                const int64_t span = std::min(run, end - readPos);
                if (MoveRun(Stream, *this, buffer.Data(), span)) {
                    readPos = Stream.Position();
                    continue;
                }
                singleUntil = readPos + span;
            }
            const int64_t chunk = std::min<int64_t>(FBlockSize, end - readPos);
            const int64_t got = Stream.Read(buffer.Data(), chunk);
            if (got != chunk)
                RaiseQRDError(QRDErrLoadShortRead, QRDMsgCannotReadBlock, {readPos, Stream.Size(), chunk, got});
            const int64_t writePos = Position();
            const int64_t put = Write(buffer.Data(), chunk);
            if (put != chunk)
                RaiseQRDError(QRDErrLoadShortWrite, QRDMsgCannotWriteBlock, {writePos, Size(), chunk, put});
            readPos = Stream.Position();
            const int64_t sourceSize = Stream.Size();
            DoProgress(sourceSize > 0 ? static_cast<double>(readPos) / static_cast<double>(sourceSize) * 100.0 : 100.0);
        }
    } catch (...) {
        RestorePositions(*this, ownPos, Stream, sourcePos, true);
        throw;
    }
    RestorePositions(*this, ownPos, Stream, sourcePos, false);
    if (!FAbort) DoProgress(100);
}

void TQRDStream::LoadFromStream(platform::TStream& Stream) { LoadFromStreamWithPosition(Stream, 0, Stream.Size()); }

int64_t TQRDStream::RunBytes(const platform::TStream& Other, int64_t Count) const {
    if (FOnProgress || FBlockSize <= 0 || FBlockSize >= kFileRunBytes || Count <= FBlockSize) return FBlockSize;
    if (dynamic_cast<const TQRDFileStream*>(this) == nullptr || dynamic_cast<const TQRDFileStream*>(&Other) == nullptr)
        return FBlockSize;
    const int64_t run = (kFileRunBytes + FBlockSize - 1) / FBlockSize * FBlockSize;
    // The larger buffer only where a limit leaves room for it: a copy that fits in its
    // blocks is never refused for it.
    const int64_t limit = Memory().MaxMemorySize();
    if (limit != 0 && Memory().TotalMemAllocated() + run > limit) return FBlockSize;
    return run;
}

void TQRDStream::LoadFromFile(const std::string& FileName) {
    TQRDFileStream file(FileName, platform::fmOpenRead | platform::fmShareDenyWrite);
    LoadFromStream(file);
}

void TQRDStream::SaveToFile(const std::string& FileName) {
    TQRDFileStream file(FileName, platform::fmCreate);
    SaveToStream(file);
}

void TQRDStream::Reset() {
    SetSize(0);
    SetPosition(0);
}

// ---- TQRDMemoryStream ----

TQRDMemoryStream::TQRDMemoryStream(void* Buffer, int32_t BufferSize) {
    if (Buffer == nullptr) return;
    FBuffer = static_cast<uint8_t*>(Buffer);
    FBufferSize = BufferSize < 0 ? Memory().GetMemoryBufferSize(Buffer) : BufferSize;
    FSize = FBufferSize;
}

TQRDMemoryStream::~TQRDMemoryStream() {
    try {
        FreeBuffer();
    } catch (...) {
        // The block was released all the same, or was not ours to release.
    }
}

void TQRDMemoryStream::FreeBuffer() {
    if (FBuffer == nullptr) return;
    if (EncryptionInUse.load() || FWipeOnFree) explicit_bzero(FBuffer, static_cast<size_t>(FBufferSize));
    void* block = FBuffer;
    FBuffer = nullptr;
    FBufferSize = 0;
    Memory().FreeAndNilMem(block);
}

int64_t TQRDMemoryStream::CurrentStep() const {
    if (FDeltaSet) return FReallocDelta;
    if (FBufferSize == 0) return 4;
    if (FBufferSize == 4) return kFirstCapacity - 4;
    return GetAllocationStep(FBufferSize);
}

void TQRDMemoryStream::Grow(int64_t NewSize) {
    int64_t step = std::max(CurrentStep(), NewSize - FBufferSize);
    int64_t capacity = FBufferSize + step;
    if (const int64_t rest = capacity % 4; rest != 0) {
        step += 4 - rest;
        capacity += 4 - rest;
    }
    Memory().ReallocMem(FBuffer, capacity);
    FBufferSize = capacity;
    FReallocDelta = step;
    FFastReallocCount = 0;
}

void TQRDMemoryStream::SetSize(int64_t NewSize) {
    if (NewSize == FSize) return;
    if (NewSize <= 0) {
        FSize = 0;
        FFastReallocCount = 0;
        if (!FDeltaSet) FReallocDelta = 0;
        FPosition = std::min<int64_t>(FPosition, 0);
        FreeBuffer();
        return;
    }
    if (FBuffer == nullptr) {
        const int64_t capacity = FDeltaSet ? std::max(FReallocDelta, NewSize) : std::max(NewSize, kFirstCapacity);
        FBuffer = static_cast<uint8_t*>(Memory().GetMem(capacity));
        FBufferSize = capacity;
        FFastReallocCount = 0;
    } else if (NewSize < FSize) {
        if (FBufferSize - NewSize >= CurrentStep()) {
            Memory().ReallocMem(FBuffer, NewSize);
            FBufferSize = NewSize;
            FFastReallocCount = 0;
        }
    } else if (NewSize > FBufferSize) {
        Grow(NewSize);
    } else {
        ++FFastReallocCount;
    }
    // Bytes added by growing read as zero: neither a fresh block nor the
    // spare capacity behind the old end shows what the heap held before.
    if (NewSize > FSize) std::memset(FBuffer + FSize, 0, static_cast<size_t>(NewSize - FSize));
    FSize = NewSize;
    if (FPosition > FSize) FPosition = FSize;
}

int64_t TQRDMemoryStream::Read(void* Buffer, int64_t Count) {
    if (Count <= 0 || FPosition >= FSize) return 0;
    const int64_t n = std::min(Count, FSize - FPosition);
    std::memcpy(Buffer, FBuffer + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int64_t TQRDMemoryStream::Write(const void* Buffer, int64_t Count) {
    if (Count <= 0) return 0;
    int64_t end = 0;
    if (__builtin_add_overflow(FPosition, Count, &end)) return 0;
    if (end > FSize) SetSize(end);
    std::memcpy(FBuffer + FPosition, Buffer, static_cast<size_t>(Count));
    FPosition = end;
    return Count;
}

int64_t TQRDMemoryStream::Seek(int64_t Offset, platform::TSeekOrigin Origin) {
    int64_t base = 0;
    switch (Origin) {
        case platform::soBeginning: base = 0; break;
        case platform::soCurrent: base = FPosition; break;
        case platform::soEnd: base = FSize; break;
    }
    int64_t target = 0;
    if (!__builtin_add_overflow(base, Offset, &target) && target >= 0) FPosition = target;
    return FPosition;
}

void TQRDMemoryStream::SetBuffer(void* aBuffer, int32_t aBufferSize) {
    FBuffer = static_cast<uint8_t*>(aBuffer);
    FPosition = 0;
    int64_t size = aBufferSize;
    if (aBuffer == nullptr)
        size = 0;
    else if (size < 0)
        size = Memory().GetMemoryBufferSize(aBuffer);
    FSize = size;
    FBufferSize = size;
    FFastReallocCount = 0;
    if (!FDeltaSet) FReallocDelta = 0;
}

void TQRDMemoryStream::SetApproximateSize(int32_t NewSize) {
    if (NewSize > FSize && NewSize > FBufferSize) {
        FDeltaSet = true;
        FReallocDelta = NewSize;
    }
}

}  // namespace qrd
