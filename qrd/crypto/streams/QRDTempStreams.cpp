/*
 * Holds scratch data in a temporary file, or in memory until it outgrows a limit and moves to such
 * a file. The file stream works through a single cached block of kBlock bytes: FCachedBlockNo
 * tells which block it is, FCachedBytes how many of its bytes belong to the file, and
 * FWriteCacheBlockNo whether it still has to be written. Read, Write and SetSize therefore call
 * Flush before they touch the cache. If EncryptionInUse is set at construction, blocks are
 * enciphered under a random key held only in the object, and each must be deciphered at the length
 * it was enciphered with.
 */
#include "qrd/crypto/streams/QRDTempStreams.h"

#include <string.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/text/Unicode.h"
#include "qrd/crypto/streams/QRDStreamMessages.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {

constexpr int64_t kBlock = QRDTempFileBlockSize;

// Runs in the constructor's initialiser list, so a failure here leaves before any buffer has been
// allocated.
platform::TempFile CreateTempFile() {
    try {
        return platform::TempFile::Create();
    } catch (const platform::EOSError&) {
        RaiseQRDError(QRDErrCannotCreateFile, QRDMsgCannotCreateFileName,
                      {platform::Utf8ToWide(platform::TempFile::Folder() + "/QRDXXXXXX")});
    }
}

// The result counts only when Ok is true: position 10 with offset -20 gives -10 and Ok false, and
// so does an overflowing sum. A target beyond Size is accepted.
int64_t SeekTarget(int64_t Position, int64_t Size, int64_t Offset, platform::TSeekOrigin Origin, bool& Ok) {
    int64_t base = 0;
    switch (Origin) {
        case platform::soBeginning: base = 0; break;
        case platform::soCurrent: base = Position; break;
        case platform::soEnd: base = Size; break;
    }
    int64_t target = 0;
    Ok = !__builtin_add_overflow(base, Offset, &target) && target >= 0;
    return target;
}

}  // namespace

// ---- TQRDTempFileStream -------------------------------------------------------

TQRDTempFileStream::TQRDTempFileStream(TQRDStream* Source) : FFile(CreateTempFile()) {
    SetBlockSize(QRDTempFileBlockSize);
    try {
        FCachedBlock = static_cast<uint8_t*>(Memory().GetMem(kBlock));
        if (EncryptionInUse.load()) {
            // Enciphering works on this second block, so the cached one stays plain and can serve
            // later reads.
            FTempBlock = static_cast<uint8_t*>(Memory().GetMem(kBlock));
            FCryptoInfo.KeyInfo.KeySize = QRDTempFileKeySize;
            QRDCrypto::FillRandomBytes(FCryptoInfo.KeyInfo.Key.data(), QRDTempFileKeySize);
            FCryptoInfo.CryptoAlgorithm = craBlowfish;
            // Ciphertext stealing keeps the length of the data, so a block's offset in the file is
            // the same with and without enciphering. Without an init vector nothing more has to be
            // stored per block.
            FCryptoInfo.CryptoMode = qcmCTS;
            FCryptoInfo.UseInitVector = false;
            FCryptoInfo.InitVectorSize = 0;
        }
        // Comes last because the copy goes through Write, which needs the buffers and the key.
        if (Source != nullptr) CopySource(*Source);
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the buffers are released
        // here.
        ReleaseBuffers();
        throw;
    }
}

TQRDTempFileStream::~TQRDTempFileStream() {
    // A pending block is not flushed first; its bytes are dropped with the stream.
    FFile.Release();
    ReleaseBuffers();
}

void TQRDTempFileStream::ReleaseBuffers() noexcept {
    try {
        // The temp block exists only on an enciphering stream, so it also tells that the cached
        // block may hold plain text to be zeroed before it is freed.
        if (FTempBlock != nullptr) {
            ::explicit_bzero(FTempBlock, kBlock);
            Memory().FreeAndNilMem(FTempBlock);
            if (FCachedBlock != nullptr) ::explicit_bzero(FCachedBlock, kBlock);
        }
        if (FCachedBlock != nullptr) Memory().FreeAndNilMem(FCachedBlock);
    } catch (...) {
        // A damaged block is reported by the manager; nothing more to do here.
    }
}

void TQRDTempFileStream::CopySource(TQRDStream& Source) {
    const int64_t sourcePosition = Source.Position();
    Source.Seek(0, platform::soBeginning);
    std::vector<uint8_t> chunk(kBlock);
    try {
        for (;;) {
            const int64_t got = Source.Read(chunk.data(), kBlock);
            if (got <= 0) break;
            Write(chunk.data(), got);
        }
    } catch (...) {
        ::explicit_bzero(chunk.data(), chunk.size());
        Source.Seek(sourcePosition, platform::soBeginning);
        throw;
    }
    ::explicit_bzero(chunk.data(), chunk.size());
    Source.Seek(sourcePosition, platform::soBeginning);
    // The new stream takes over the source's position as well, so MoveToDisk can swap the streams
    // in the middle of a sequence of reads and writes.
    Seek(sourcePosition, platform::soBeginning);
}

void TQRDTempFileStream::LoadBlock(int64_t BlockNo) {
    const int64_t offset = BlockNo * kBlock;
    // Marked as holding no block until the load is complete; otherwise a failed read or decipher
    // would leave damaged bytes that the next access takes for a cached block.
    FCachedBlockNo = -1;
    if (offset < FSize) {
        // The last block may be short: with a size of one and a half blocks, block 1 reads half a
        // block, and the rest is zeroed below.
        const int64_t count = std::min(kBlock, FSize - offset);
        int64_t got = 0;
        try {
            got = static_cast<int64_t>(
                FFile.GetFile().ReadAt(static_cast<uint64_t>(offset), FCachedBlock, static_cast<size_t>(count)));
        } catch (const platform::EOSError&) {
            got = 0;
        }
        if (got < count)
            RaiseQRDError(QRDErrTempFileReadBlock, QRDMsgCannotReadBlock,
                          {FPosition, FSize, static_cast<int64_t>(kBlock), got});
        if (Enciphering()) QRDCrypto::DecryptBuffer(FCryptoInfo, FCachedBlock, static_cast<int32_t>(count));
        std::memset(FCachedBlock + count, 0, static_cast<size_t>(kBlock - count));
        FCachedBytes = count;
    } else {
        std::memset(FCachedBlock, 0, static_cast<size_t>(kBlock));
        // A block past the end counts no bytes, so WriteBlock skips it until the caller sets
        // FCachedBytes.
        FCachedBytes = 0;
    }
    FCachedBlockNo = BlockNo;
}

void TQRDTempFileStream::WriteBlock(int64_t BlockNo) {
    if (FCachedBytes <= 0) return;
    const uint8_t* source = FCachedBlock;
    if (Enciphering()) {
        std::memcpy(FTempBlock, FCachedBlock, static_cast<size_t>(FCachedBytes));
        QRDCrypto::EncryptBuffer(FCryptoInfo, FTempBlock, static_cast<int32_t>(FCachedBytes));
        source = FTempBlock;
    }
    int64_t put = 0;
    try {
        put = static_cast<int64_t>(FFile.GetFile().WriteAt(static_cast<uint64_t>(BlockNo * kBlock), source,
                                                          static_cast<size_t>(FCachedBytes)));
    } catch (const platform::EOSError&) {
        put = 0;
    }
    if (put < FCachedBytes)
        RaiseQRDError(QRDErrTempFileWriteBlock, QRDMsgCannotWriteBlock,
                      {FPosition, FSize, static_cast<int64_t>(kBlock), put});
}

void TQRDTempFileStream::Flush() {
    if (FWriteCacheBlockNo < 0) return;
    WriteBlock(FWriteCacheBlockNo);
    // Cleared only after the write has succeeded; if WriteBlock raises, the block stays pending
    // and the next Flush tries again.
    FWriteCacheBlockNo = -1;
}

int64_t TQRDTempFileStream::Read(void* Buffer, int64_t Count) {
    if (Count <= 0) return 0;
    // The loop may load another block over the cached one, which would lose a pending write.
    Flush();
    auto* target = static_cast<uint8_t*>(Buffer);
    int64_t copied = 0;
    while (copied < Count && FPosition < FSize) {
        const int64_t blockNo = FPosition / kBlock;
        const int64_t offset = FPosition % kBlock;
        if (blockNo != FCachedBlockNo) LoadBlock(blockNo);
        // Stops at the nearest of request, block end and stream end: 30 bytes from 10 before a
        // block end are copied as 10 and then 20.
        const int64_t n = std::min({Count - copied, kBlock - offset, FSize - FPosition});
        std::memcpy(target + copied, FCachedBlock + offset, static_cast<size_t>(n));
        copied += n;
        FPosition += n;
    }
    return copied;
}

// Makes BlockNo the cached block. One that is only partly overwritten is loaded first to keep its
// other bytes, while a fully covered one skips the read. False makes Write return 0.
bool TQRDTempFileStream::TakeBlockForWrite(int64_t BlockNo, bool Partial) {
    if (BlockNo == FCachedBlockNo) return true;
    if (Partial) {
        try {
            LoadBlock(BlockNo);
        } catch (const EQRDException&) {
            return false;
        }
        return true;
    }
    std::memset(FCachedBlock, 0, static_cast<size_t>(kBlock));
    FCachedBytes = 0;
    FCachedBlockNo = BlockNo;
    return true;
}

int64_t TQRDTempFileStream::Write(const void* Buffer, int64_t Count) {
    if (Count <= 0) return 0;
    int64_t end = 0;
    if (__builtin_add_overflow(FPosition, Count, &end)) return 0;
    Flush();
    // Enciphered blocks keep the length a later load reads: a gap is first
    // filled by growing the stream to the write's start.
    if (Enciphering() && FPosition > FSize) GrowEnciphered(FPosition);
    const auto* source = static_cast<const uint8_t*>(Buffer);
    const int64_t firstBlock = FPosition / kBlock;
    // With end - 1, a write that stops exactly on a block boundary does not touch the block after
    // it.
    const int64_t lastBlock = (end - 1) / kBlock;
    for (int64_t blockNo = firstBlock; blockNo <= lastBlock; ++blockNo) {
        const int64_t blockStart = blockNo * kBlock;
        const int64_t from = std::max(FPosition, blockStart) - blockStart;
        const int64_t to = std::min(end, blockStart + kBlock) - blockStart;
        if (!TakeBlockForWrite(blockNo, from != 0 || to != kBlock)) return 0;
        // For 30 bytes starting 10 before the end of block 0, block 0 takes source bytes 0 to 9
        // and block 1 takes 10 to 29 at its start.
        std::memcpy(FCachedBlock + from, source + (blockStart + from - FPosition), static_cast<size_t>(to - from));
        // The larger value keeps old bytes that lie behind the written part in the same block.
        FCachedBytes = std::max(FCachedBytes, to);
        // Earlier blocks go out at once because the next round reuses the cache; only the last one
        // stays pending.
        if (blockNo < lastBlock)
            WriteBlock(blockNo);
        else
            FWriteCacheBlockNo = blockNo;
    }
    // Changed only after the loop: LoadBlock needs the old size to tell stored bytes from new
    // ones, and a failed write leaves size and position as they were.
    FSize = std::max(FSize, end);
    FPosition = end;
    return Count;
}

int64_t TQRDTempFileStream::Seek(int64_t Offset, platform::TSeekOrigin Origin) {
    bool ok = false;
    const int64_t target = SeekTarget(FPosition, FSize, Offset, Origin, ok);
    if (ok) FPosition = target;
    return FPosition;
}

void TQRDTempFileStream::GrowEnciphered(int64_t NewSize) {
    // Starts at the block holding the old end, since its enciphered length changes. Growing from
    // 1.5 to 3 blocks deciphers block 1 at half length and rewrites it in full, then writes block
    // 2 as zeros.
    const int64_t firstBlock = FSize / kBlock;
    const int64_t lastBlock = (NewSize - 1) / kBlock;
    for (int64_t blockNo = firstBlock; blockNo <= lastBlock; ++blockNo) {
        LoadBlock(blockNo);
        FCachedBytes = std::min(kBlock, NewSize - blockNo * kBlock);
        WriteBlock(blockNo);
    }
    FSize = NewSize;
}

void TQRDTempFileStream::ShrinkEnciphered(int64_t NewSize) {
    if (NewSize % kBlock != 0) {
        const int64_t blockNo = NewSize / kBlock;
        // Must come before the file is cut, because the block can only be deciphered at its old
        // length. Going from 3 to 1.5 blocks loads block 1 in full and enciphers its first half
        // again.
        LoadBlock(blockNo);
        FCachedBytes = NewSize % kBlock;
        WriteBlock(blockNo);
    }
    FFile.GetFile().SetSize(static_cast<uint64_t>(NewSize));
    FSize = NewSize;
}

void TQRDTempFileStream::SetSize(int64_t NewSize) {
    NewSize = std::max<int64_t>(NewSize, 0);
    Flush();
    if (NewSize == FSize) return;
    // The cache may hold bytes of the old length beyond the new one.
    FCachedBlockNo = -1;
    if (!Enciphering()) {
        FFile.GetFile().SetSize(static_cast<uint64_t>(NewSize));
        FSize = static_cast<int64_t>(FFile.GetFile().Size());
    } else if (NewSize > FSize) {
        GrowEnciphered(NewSize);
    } else {
        ShrinkEnciphered(NewSize);
    }
    // Shrinking leaves the cut-off bytes in the cached block, where a later growing write would
    // bring them back instead of zeros.
    FCachedBlockNo = -1;
}

// ---- TQRDTemporaryStream ------------------------------------------------------

TQRDTemporaryStream::TQRDTemporaryStream() : FMemoryStream(std::make_unique<TQRDMemoryStream>()) {
    SetBlockSize(QRDTempFileBlockSize);
}

TQRDTemporaryStream::~TQRDTemporaryStream() = default;

TQRDStream& TQRDTemporaryStream::Inner() const {
    if (FInMemory) return *FMemoryStream;
    return *FFileStream;
}

void TQRDTemporaryStream::MoveToDisk() {
    // The constructor copies content and position. The members change only once it has succeeded,
    // so on failure the memory stream stays in use with its data.
    auto fileStream = std::make_unique<TQRDTempFileStream>(FMemoryStream.get());
    FFileName = platform::Utf8ToWide(fileStream->FileName());
    FFileStream = std::move(fileStream);
    FMemoryStream.reset();
    FInMemory = false;
}

int64_t TQRDTemporaryStream::Read(void* Buffer, int64_t Count) { return Inner().Read(Buffer, Count); }

int64_t TQRDTemporaryStream::Write(const void* Buffer, int64_t Count) {
    if (FInMemory && Count > 0) {
        const int64_t position = FMemoryStream->Position();
        int64_t end = 0;
        // Reaching the limit exactly stays in memory: with a limit of 100 and position 90, 10
        // bytes stay and 11 move to disk. An overflowing end does not move either, and the memory
        // stream then writes nothing.
        if (!__builtin_add_overflow(position, Count, &end) && end > FMemoryLimit) MoveToDisk();
    }
    return Inner().Write(Buffer, Count);
}

int64_t TQRDTemporaryStream::Seek(int64_t Offset, platform::TSeekOrigin Origin) {
    return Inner().Seek(Offset, Origin);
}

void TQRDTemporaryStream::SetSize(int64_t NewSize) {
    if (FInMemory && NewSize > FMemoryLimit) {
        // Moving before resizing means the memory buffer is not first grown to a size above the
        // limit.
        MoveToDisk();
        FFileStream->SetSize(NewSize);
    } else {
        Inner().SetSize(NewSize);
    }
    TQRDStream& inner = Inner();
    const int64_t size = inner.Size();
    // The file stream keeps its position when it shrinks while the memory stream pulls it back to
    // the end; this gives both the same result.
    if (inner.Position() > size) inner.Seek(size, platform::soBeginning);
}

int64_t TQRDTemporaryStream::GetSize() { return Inner().Size(); }

}  // namespace qrd
