// The temporary-file stream and the temporary stream of the older engine.

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/text/Unicode.h"
#include "qr4/crypto/streams/QR4Compression.h"
#include "qr4/foundation/QR4Const.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/crypto/streams/QR4Streams.h"

namespace qr4 {

namespace {

// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int32_t MsgCannotRead = 64386;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int32_t MsgCannotWrite = 64387;

// Blocks are counted from 0 at the start of the file. In an encrypted stream each block is
// enciphered on its own, so one can be replaced without touching its neighbours.
constexpr int64_t kBlock = QR4TempStreamBlockSize;

}  // namespace

// ---- TQR4TempFileStream ----

TQR4TempFileStream::TQR4TempFileStream(platform::TStream* Source) {
    FBlockSize = QR4TempStreamBlockSize;
    GetTemporaryFileName(FFileName);
    try {
        FFileStream = std::make_unique<TQR4FileStream>(FFileName, QR4ModeCreate);
        // One block of plain data is cached. FCachedBlockNo names it, and FWriteCacheBlockNo holds
        // the same number while the cache has bytes the file lacks, or -1 when there is nothing to
        // write back.
        FCachedBlock = TQR4MemoryBlock(Memory(), kBlock, true);
        if (EncryptionInUse.load()) {
            FTempBlock = TQR4MemoryBlock(Memory(), kBlock, true);
            FCryptoInfo.CryptoAlgorithm = craBlowfish;
            FCryptoInfo.CryptoMode = 0;
            FCryptoInfo.UseInitVector = false;
            // The random key lives only in this object, so an encrypted file can be read back only
            // through the stream that wrote it.
            QR4Crypto::FillRandomBytes(FCryptoInfo.KeyInfo.Key.data(), QR4CryptoKeyBytes);
            FCryptoInfo.KeyInfo.KeySize = QR4CryptoKeyBytes;
            // Set before the source is copied, so that the copied blocks are enciphered too.
            FEncrypted = true;
        }
        if (Source != nullptr) {
            // The source is copied from its start whatever its position, which is put back after
            // the copy.
            const int64_t sourcePos = Source->Position();
            Source->SetPosition(0);
            TQR4MemoryBlock piece(Memory(), kBlock);
            for (;;) {
                const int64_t got = Source->Read(piece.Data(), kBlock);
                if (got <= 0) break;
                if (Write(piece.Data(), got) != got) break;
            }
            Source->SetPosition(sourcePos);
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the wiping and
        // file removal are repeated here. The blocks are tested first because the exception may
        // come before they were allocated.
        if (FEncrypted && FCachedBlock) explicit_bzero(FCachedBlock.Data(), static_cast<size_t>(kBlock));
        if (FEncrypted && FTempBlock) explicit_bzero(FTempBlock.Data(), static_cast<size_t>(kBlock));
        FFileStream.reset();
        RemoveFile();
        throw;
    }
}

TQR4TempFileStream::~TQR4TempFileStream() {
    // The cache is not flushed, since the file is deleted next.
    FFileStream.reset();
    RemoveFile();
    if (FEncrypted) {
        if (FCachedBlock) explicit_bzero(FCachedBlock.Data(), static_cast<size_t>(kBlock));
        if (FTempBlock) explicit_bzero(FTempBlock.Data(), static_cast<size_t>(kBlock));
    }
}

// Runs in the destructor and during exception handling, so a failure to convert the name is
// swallowed.
void TQR4TempFileStream::RemoveFile() noexcept {
    if (FFileName.empty()) return;
    try {
        ::unlink(platform::WideToUtf8(FFileName).c_str());
    } catch (...) {
    }
}

// The part of a block that lies inside the stream. With blocks of 1000 bytes and FSize 2300, block
// 1 gives 1000, block 2 gives 300 and block 3 gives 0.
int64_t TQR4TempFileStream::ValidBytes(int64_t BlockNo) const {
    const int64_t start = BlockNo * kBlock;
    if (FSize <= start) return 0;
    return std::min(kBlock, FSize - start);
}

void TQR4TempFileStream::StoreBlock(int64_t BlockNo, const uint8_t* Data, int64_t Bytes) {
    if (Bytes <= 0) return;
    const int64_t start = BlockNo * kBlock;
    const uint8_t* out = Data;
    if (FEncrypted) {
        auto* temp = FTempBlock.As<uint8_t>();
        // Enciphering works on a copy, because Data may be the cache, which must stay readable, or
        // the caller's constant buffer.
        std::memcpy(temp, Data, static_cast<size_t>(Bytes));
        QR4Crypto::EncryptBuffer(FCryptoInfo, temp, static_cast<int32_t>(Bytes));
        out = temp;
    }
    FFileStream->SetPosition(start);
    // A seek that did not arrive counts as 0 bytes written and so ends in the error below.
    const int64_t put = FFileStream->Position() == start ? FFileStream->Write(out, Bytes) : 0;
    if (FEncrypted) explicit_bzero(FTempBlock.Data(), static_cast<size_t>(Bytes));
    if (put != Bytes) RaiseQR4Error(QR4ErrTempBlockWrite, MsgCannotWrite, {start, FSize, Bytes, put});
}

void TQR4TempFileStream::FlushCache() {
    if (FWriteCacheBlockNo < 0) return;
    StoreBlock(FWriteCacheBlockNo, FCachedBlock.As<uint8_t>(), FCachedBytes);
    // Cleared only after StoreBlock succeeds: if it raises, the block stays marked as unwritten.
    // The cached bytes remain valid for reading.
    FWriteCacheBlockNo = -1;
}

void TQR4TempFileStream::LoadBlock(int64_t BlockNo) {
    if (FCachedBlockNo == BlockNo) return;
    // The buffer is about to be overwritten, so unwritten bytes must reach the file first.
    FlushCache();
    auto* cache = FCachedBlock.As<uint8_t>();
    const int64_t start = BlockNo * kBlock;
    const int64_t bytes = ValidBytes(BlockNo);
    // The cache is marked empty before the read, so a failed read cannot leave a half-filled block
    // that passes for a loaded one.
    FCachedBlockNo = -1;
    FCachedBytes = 0;
    int64_t got = 0;
    FFileStream->SetPosition(start);
    if (bytes > 0 && FFileStream->Position() == start) got = FFileStream->Read(cache, bytes);
    if (got != bytes) {
        explicit_bzero(cache, static_cast<size_t>(kBlock));
        RaiseQR4Error(QR4ErrTempBlockRead, MsgCannotRead, {start, FSize, bytes, got});
    }
    // Deciphering uses the same length as the enciphering did. That is why ChangeSize rewrites the
    // edge block whenever its length changes.
    if (FEncrypted) QR4Crypto::DecryptBuffer(FCryptoInfo, cache, static_cast<int32_t>(bytes));
    std::memset(cache + bytes, 0, static_cast<size_t>(kBlock - bytes));
    FCachedBlockNo = BlockNo;
    FCachedBytes = bytes;
}

// Begins a block at the end of the stream without reading, as the file has nothing there yet.
void TQR4TempFileStream::StartEmptyBlock(int64_t BlockNo) {
    FlushCache();
    std::memset(FCachedBlock.Data(), 0, static_cast<size_t>(kBlock));
    FCachedBlockNo = BlockNo;
    FCachedBytes = 0;
}

// Resizes without moving FPosition. With blocks of 1000 bytes, growing from 1500 to 3200 loads
// block 1 at 500 bytes and rewrites it at 1000; an encrypted stream also stores zero blocks 2
// (1000 bytes) and 3 (200 bytes).
void TQR4TempFileStream::ChangeSize(int64_t NewSize) {
    if (NewSize == FSize) return;
    if (NewSize < 0) throw platform::EStreamError(platform::kStreamSizeError);
    FlushCache();
    const int64_t oldSize = FSize;
    // The block that holds the old end (growing) or the new end (shrinking) changes its
    // length, so it is loaded at its old length and written back at the new one.
    const int64_t edge = NewSize > oldSize ? oldSize : NewSize;
    const bool partialEdge = edge % kBlock != 0;
    // Must come before FSize changes, because LoadBlock takes the old length from it.
    if (partialEdge) LoadBlock(edge / kBlock);
    FSize = NewSize;
    if (partialEdge) {
        auto* cache = FCachedBlock.As<uint8_t>();
        const int64_t bytes = ValidBytes(FCachedBlockNo);
        // Bytes cut off are zeroed in the cache, so they cannot reappear if the stream grows
        // again.
        if (bytes < FCachedBytes) std::memset(cache + bytes, 0, static_cast<size_t>(kBlock - bytes));
        FCachedBytes = bytes;
        FWriteCacheBlockNo = FCachedBlockNo;
    } else if (FCachedBlockNo >= 0 && FCachedBlockNo * kBlock >= NewSize) {
        // The cached block lies wholly past the new end; kept, it would supply old bytes after a
        // later growth.
        FCachedBlockNo = -1;
        FCachedBytes = 0;
        FWriteCacheBlockNo = -1;
    }
    try {
        // An encrypted file is not grown this way: bytes added by a plain resize would not
        // decipher to zeros.
        if (NewSize < oldSize || !FEncrypted) FFileStream->SetSize(NewSize);
    } catch (const platform::EOSError&) {
        RaiseQR4Error(QR4ErrTempBlockWrite, MsgCannotWrite, {NewSize, oldSize, kBlock, int64_t{0}});
    }
    if (NewSize > oldSize && FEncrypted) {
        // The blocks after the old end hold zeros, enciphered at their own lengths.
        const std::vector<uint8_t> zeros(static_cast<size_t>(kBlock), 0);
        const int64_t first = (oldSize + kBlock - 1) / kBlock;
        const int64_t last = (NewSize - 1) / kBlock;
        for (int64_t b = first; b <= last; ++b) StoreBlock(b, zeros.data(), ValidBytes(b));
    }
    FlushCache();
}

int64_t TQR4TempFileStream::Read(void* Buffer, int64_t Count) {
    if (Count <= 0 || FPosition < 0 || FPosition >= FSize) return 0;
    // The cached block holds the newest bytes of its part of the file: it is written back
    // only when another block takes its place (LoadBlock, StartEmptyBlock).
    const int64_t total = std::min(Count, FSize - FPosition);
    auto* out = static_cast<uint8_t*>(Buffer);
    int64_t done = 0;
    while (done < total) {
        const int64_t block = FPosition / kBlock;
        const int64_t offset = FPosition % kBlock;
        // A request is split at block borders: with blocks of 1000 bytes, 300 bytes from position
        // 900 are read as 100 and then 200.
        const int64_t n = std::min(kBlock - offset, total - done);
        LoadBlock(block);
        std::memcpy(out + done, FCachedBlock.As<uint8_t>() + offset, static_cast<size_t>(n));
        done += n;
        FPosition += n;
    }
    return done;
}

int64_t TQR4TempFileStream::Write(const void* Buffer, int64_t Count) {
    if (Count <= 0 || FPosition < 0) return 0;
    int64_t end = 0;
    // A write whose end does not fit in 64 bits is refused before anything changes.
    if (__builtin_add_overflow(FPosition, Count, &end)) return 0;
    // Writing past the end first fills the gap with zeros.
    if (FPosition > FSize) ChangeSize(FPosition);
    const auto* in = static_cast<const uint8_t*>(Buffer);
    int64_t done = 0;
    while (done < Count) {
        const int64_t block = FPosition / kBlock;
        const int64_t offset = FPosition % kBlock;
        const int64_t n = std::min(kBlock - offset, Count - done);
        if (n == kBlock) {
            // A whole aligned block replaces what the file and the cache held.
            if (FCachedBlockNo == block) {
                // The cached copy is dropped even if unwritten, or a later flush would put old
                // bytes over the new block.
                FCachedBlockNo = -1;
                FCachedBytes = 0;
                if (FWriteCacheBlockNo == block) FWriteCacheBlockNo = -1;
            }
            FSize = std::max(FSize, FPosition + n);
            StoreBlock(block, in + done, n);
        } else {
            if (block * kBlock < FSize)
                LoadBlock(block);
            else if (FCachedBlockNo != block)
                StartEmptyBlock(block);
            std::memcpy(FCachedBlock.As<uint8_t>() + offset, in + done, static_cast<size_t>(n));
            FCachedBytes = std::max(FCachedBytes, offset + n);
            FWriteCacheBlockNo = block;
            // Raised only after LoadBlock, which would otherwise expect bytes the file does not
            // hold yet.
            FSize = std::max(FSize, FPosition + n);
        }
        done += n;
        FPosition += n;
    }
    return done;
}

int64_t TQR4TempFileStream::Seek(int64_t Offset, platform::TSeekOrigin Origin) {
    int64_t base = 0;
    switch (Origin) {
        case platform::soBeginning: base = 0; break;
        case platform::soCurrent: base = FPosition; break;
        case platform::soEnd: base = FSize; break;
    }
    int64_t target = 0;
    // The target may lie past the end, where Read returns 0 and Write fills the gap. An
    // overflowing sum leaves the position unchanged.
    if (!__builtin_add_overflow(base, Offset, &target)) FPosition = target;
    return FPosition;
}

void TQR4TempFileStream::SetSize(int64_t NewSize) {
    ChangeSize(NewSize);
    if (FPosition > FSize) FPosition = FSize;
}

// ---- TQR4TemporaryStream ----

TQR4TemporaryStream::TQR4TemporaryStream() : FMemoryStream(std::in_place) {
    FBlockSize = QR4TempStreamBlockSize;
}

TQR4TemporaryStream::~TQR4TemporaryStream() = default;

platform::TStream& TQR4TemporaryStream::Backing() {
    if (FInMemory) return *FMemoryStream;
    return *FFileStream;
}

void TQR4TemporaryStream::MoveToDisk() {
    const int64_t position = FMemoryStream->Position();
    // The file stream is completely built before the memory stream is released, so a failure here
    // does not lose the data.
    auto file = std::make_unique<TQR4TempFileStream>(&*FMemoryStream);
    // The copy leaves the new stream at its end, so the caller's position is carried over.
    file->SetPosition(position);
    FFileName = file->FileName();
    FFileStream = std::move(file);
    FMemoryStream.reset();
    FInMemory = false;
}

int64_t TQR4TemporaryStream::Read(void* Buffer, int64_t Count) { return Backing().Read(Buffer, Count); }

int64_t TQR4TemporaryStream::Write(const void* Buffer, int64_t Count) {
    if (FInMemory && Count > 0) {
        const int64_t position = FMemoryStream->Position();
        int64_t end = 0;
        // The end of the write decides, not its size: with a limit of 100, 10 bytes at position 90
        // stay in memory and 11 move the stream to disk.
        if (position >= 0 && !__builtin_add_overflow(position, Count, &end) && end > FMemoryLimit) MoveToDisk();
    }
    return Backing().Write(Buffer, Count);
}

int64_t TQR4TemporaryStream::Seek(int64_t Offset, platform::TSeekOrigin Origin) {
    return Backing().Seek(Offset, Origin);
}

int64_t TQR4TemporaryStream::GetSize() { return Backing().Size(); }

void TQR4TemporaryStream::SetSize(int64_t NewSize) {
    // Moved before resizing, so memory never has to grow to a size beyond the limit.
    if (FInMemory && NewSize > FMemoryLimit) MoveToDisk();
    platform::TStream& backing = Backing();
    backing.SetSize(NewSize);
    if (backing.Position() > NewSize) backing.SetPosition(NewSize);
}

}  // namespace qr4
