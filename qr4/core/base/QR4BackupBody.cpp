#include "qr4/core/base/QR4BackupBody.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Memory.h"
#include "qr4/foundation/QR4StreamRoutines.h"

namespace qr4 {

namespace {

constexpr int32_t MsgBlockSizeZero = 64461;  // "Stream block size = 0 is not allowed"
constexpr int32_t MsgCannotRead = 64386;     // "Cannot read from stream. Position = %d, ..."
constexpr int32_t MsgCannotWrite = 64387;    // "Cannot write to stream. Position = %d, ..."

void CheckBufferSize(int32_t BufferSize) {
    if (BufferSize <= 0) RaiseQR4Error(11378, MsgBlockSizeZero);
}

void Report(const TQR4ProgressEvent& OnProgress, TQR4Stream* Sender, double PercentDone, bool& Abort) {
    if (OnProgress) OnProgress(Sender, PercentDone, Abort);
}

double Percent(int64_t Position, int64_t Size) {
    return Size > 0 ? static_cast<double>(Position) / static_cast<double>(Size) * 100.0 : 100.0;
}

void PutInt32(uint8_t* Place, int32_t Value) {
    const auto v = static_cast<uint32_t>(Value);
    for (int i = 0; i < 4; ++i) Place[i] = static_cast<uint8_t>(v >> (8 * i));
}

int32_t GetInt32(const uint8_t* Place) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | Place[i];
    return static_cast<int32_t>(v);
}

std::atomic<TQR4BackupWipeWatch> WipeWatch{nullptr};

// Zeroes Size bytes through a volatile pointer, so that no store is dropped as dead,
// then shows them to the watch.
void WipeBytes(void* Data, size_t Size) noexcept {
    volatile auto* p = static_cast<volatile uint8_t*>(Data);
    for (size_t i = 0; i < Size; ++i) p[i] = 0;
    if (const TQR4BackupWipeWatch watch = WipeWatch.load()) watch(static_cast<const uint8_t*>(Data), Size);
}

void WipeBlock(TQR4MemoryBlock& Block) noexcept {
    if (Block.Data() == nullptr) return;
    try {
        const int64_t size = Block.Size();
        if (size > 0) WipeBytes(Block.Data(), static_cast<size_t>(size));
    } catch (...) {
    }
}

void WipeVector(std::vector<uint8_t>& Bytes) noexcept {
    Bytes.resize(Bytes.capacity());  // within its room: nothing moves
    if (!Bytes.empty()) WipeBytes(Bytes.data(), Bytes.size());
}

// Wipes, when it goes, the buffers of a compressed or enciphered body that held the
// database's plain bytes: the block read or written, the packed bytes (deciphered on a
// restore), the decompressed block and a cipher-only body's block. Declared after the
// buffers it wipes, so that it runs before they go.
class TPlainBuffersWipe {
public:
    TPlainBuffersWipe(std::vector<uint8_t>& Bytes, TQR4MemoryBlock& First, TQR4MemoryBlock* Second = nullptr)
        : FBytes(Bytes), FFirst(First), FSecond(Second) {}
    ~TPlainBuffersWipe() {
        WipeVector(FBytes);
        WipeBlock(FFirst);
        if (FSecond != nullptr) WipeBlock(*FSecond);
    }
    TPlainBuffersWipe(const TPlainBuffersWipe&) = delete;
    TPlainBuffersWipe& operator=(const TPlainBuffersWipe&) = delete;

private:
    std::vector<uint8_t>& FBytes;
    TQR4MemoryBlock& FFirst;
    TQR4MemoryBlock* FSecond;
};

[[noreturn]] void RaiseDamagedBlock(int32_t BlockNo, int64_t Position) {
    RaiseQR4ErrorText(11376, "Error - backup block %d is damaged. Position = %d", {BlockNo, Position});
}

// Decompresses a block that must hold exactly UnpackedSize bytes into Plain[0..UnpackedSize).
// Straight into Plain's room when an earlier block left it large enough; else Plain is
// replaced by the adapter's output, whose memory follows the bytes the block really
// holds, so a size read from a damaged header takes nothing by itself.
bool DecompressBlock(TQR4CompressionAlgorithm Algorithm, const void* Packed, int32_t PackedSize,
                     int32_t UnpackedSize, std::vector<uint8_t>& Plain) {
    int32_t plainSize = 0;
    if (static_cast<size_t>(UnpackedSize) <= Plain.size())
        return DecompressBufferInto(Algorithm, Packed, PackedSize, Plain.data(), UnpackedSize, plainSize) &&
               plainSize == UnpackedSize;
    plainSize = UnpackedSize;
    // The smaller room goes: what it held is wiped first.
    WipeVector(Plain);
    return DecompressBuffer(Algorithm, Packed, PackedSize, Plain, plainSize) && plainSize == UnpackedSize;
}

// The database's bytes copied as they are: the same blocks, progress, errors (10146,
// 10147) and positions afterwards as the stream's own SaveToStream, but several blocks
// go in one read and one write when Dest is at its end, so that an abort inside them
// can cut Dest back to the last block reported. A gathered read or write that comes
// short is done again block by block, which raises where the block copy would.
class TPlainBodyCopy {
public:
    TPlainBodyCopy(int32_t BlockSize, TQR4Stream& Source, platform::TStream& Dest, const TQR4ProgressEvent& OnProgress)
        : FBlockSize(BlockSize), FSource(Source), FDest(Dest), FOnProgress(OnProgress) {}

    void Run() {
        const int64_t ownPosition = FSource.Position();
        const int64_t destPosition = FDest.Position();
        try {
            FSource.SetPosition(0);
            Report(0);
            FSize = FSource.Size();
            FAppending = destPosition == FDest.Size();
            AllocateBuffer();
            while (!FAbort && FDone < FSize) {
                const int64_t count = std::min<int64_t>(FBufferSize, FSize - FDone);
                if (!CopyGathered(count)) CopyBlocks(count);
            }
        } catch (...) {
            RestoreQuietly(ownPosition, destPosition);
            throw;
        }
        FSource.SetPosition(ownPosition);
        FDest.SetPosition(destPosition);
        if (!FAbort) Report(100);
    }

private:
    static constexpr int64_t GatherBytes = int64_t{1} << 20;

    void Report(double Percent) {
        if (FOnProgress) FOnProgress(&FSource, Percent, FAbort);
    }

    void ReportBlock(int64_t Count) {
        FDone += Count;
        Report(static_cast<double>(FDone) / static_cast<double>(FSize) * 100.0);
    }

    void AllocateBuffer() {
        const int64_t blocks = FAppending ? std::max<int64_t>(1, GatherBytes / FBlockSize) : 1;
        const int64_t blocksNeeded = (FSize + FBlockSize - 1) / FBlockSize;
        FBufferSize = std::max<int64_t>(1, std::min(blocks, blocksNeeded)) * FBlockSize;
        if (MemoryManager == nullptr) QR4MemoryStartUp();
        try {
            FBuffer = TQR4MemoryBlock(*MemoryManager, FBufferSize);
        } catch (const std::exception&) {
            if (FBufferSize == FBlockSize) throw;
            FBufferSize = FBlockSize;  // a memory limit: one block at a time, as ever
            FBuffer = TQR4MemoryBlock(*MemoryManager, FBufferSize);
        }
    }

    // Count bytes by one read and one write, then one report per block; false, with both
    // positions back at the start of the blocks, when the read or the write came short.
    bool CopyGathered(int64_t Count) {
        const int64_t readPosition = FSource.Position();
        const int64_t writePosition = FDest.Position();
        if (FSource.Read(FBuffer.Data(), Count) == Count && FDest.Write(FBuffer.Data(), Count) == Count) {
            for (int64_t offset = 0; offset < Count && !FAbort; offset += FBlockSize) {
                const int64_t chunk = std::min<int64_t>(FBlockSize, Count - offset);
                ReportBlock(chunk);
                if (FAbort && offset + chunk < Count) FDest.SetSize(writePosition + offset + chunk);
            }
            return true;
        }
        FSource.SetPosition(readPosition);
        FDest.SetPosition(writePosition);
        if (FAppending) CutQuietly(writePosition);
        return false;
    }

    void CopyBlocks(int64_t Count) {
        for (int64_t offset = 0; offset < Count && !FAbort; offset += FBlockSize) {
            const int64_t chunk = std::min<int64_t>(FBlockSize, Count - offset);
            const int64_t readPosition = FSource.Position();
            const int64_t got = FSource.Read(FBuffer.Data(), chunk);
            if (got != chunk) RaiseQR4Error(QR4ErrSaveShortRead, MsgCannotRead, {readPosition, FSize, chunk, got});
            const int64_t writePosition = FDest.Position();
            const int64_t put = FDest.Write(FBuffer.Data(), chunk);
            if (put != chunk)
                RaiseQR4Error(QR4ErrSaveShortWrite, MsgCannotWrite, {writePosition, FDest.Size(), chunk, put});
            ReportBlock(chunk);
        }
    }

    void CutQuietly(int64_t Size) noexcept {
        try {
            if (FDest.Size() > Size) FDest.SetSize(Size);
        } catch (...) {
            // The block copy that follows writes over what is left.
        }
    }

    void RestoreQuietly(int64_t SourcePosition, int64_t DestPosition) noexcept {
        try {
            FSource.SetPosition(SourcePosition);
        } catch (...) {
        }
        try {
            FDest.SetPosition(DestPosition);
        } catch (...) {
        }
    }

    const int32_t FBlockSize;
    TQR4Stream& FSource;
    platform::TStream& FDest;
    const TQR4ProgressEvent& FOnProgress;
    TQR4MemoryBlock FBuffer;
    int64_t FBufferSize = 0;
    int64_t FSize = 0;
    int64_t FDone = 0;
    bool FAppending = false;
    bool FAbort = false;
};

}  // namespace

void SetBackupWipeWatch(TQR4BackupWipeWatch Watch) { WipeWatch.store(Watch); }

void WriteBackupStream(const TQR4CryptoInfo& CryptoInfo, TQR4CompressionAlgorithm CompressionAlgorithm,
                       uint8_t CompressionMode, int32_t BufferSize, TQR4Stream& Source, platform::TStream& Dest,
                       const TQR4ProgressEvent& OnProgress) {
    CheckBufferSize(BufferSize);
    Source.SetBlockSize(BufferSize);
    Source.SetOnProgress(OnProgress);
    const bool compressed = CompressionAlgorithm != qcaNone;
    const bool ciphered = CryptoInfo.CryptoAlgorithm != 0;
    if (!compressed && !ciphered) {
        TPlainBodyCopy(BufferSize, Source, Dest, OnProgress).Run();
        return;
    }
    bool abort = false;
    Report(OnProgress, &Source, 0, abort);
    TQR4MemoryBlock work(*MemoryManager, BufferSize);
    auto* block = work.As<uint8_t>();
    const int64_t size = Source.Size();
    TQR4BufferCompressor compressor(CompressionAlgorithm, CompressionMode);
    std::vector<uint8_t> packed;  // each block's compressed bytes, its room kept from block to block
    {
        // Wipes the plain buffers on every way out of the loop, before they are freed.
        const TPlainBuffersWipe wipe(packed, work);
        int32_t blockNo = 0;
        while (!abort && Source.Position() < size) {
            const auto count = static_cast<int32_t>(std::min<int64_t>(BufferSize, size - Source.Position()));
            ReadBufferFromStream(block, count, Source, 11360);
            if (compressed) {
                int32_t packedSize = 0;
                if (!compressor.Compress(block, count, packed, packedSize))
                    RaiseQR4ErrorText(11377, "Error - cannot compress backup block %d", {blockNo});
                if (ciphered) QR4Crypto::EncryptBuffer(CryptoInfo, packed.data(), packedSize);
                uint8_t header[BackupBlockHeaderSize];
                PutInt32(header + BackupBlockPackedSizeOffset, packedSize);
                PutInt32(header + BackupBlockUnpackedSizeOffset, count);
                WriteBufferToStream(header, BackupBlockHeaderSize, Dest, 11362);
                WriteBufferToStream(packed.data(), packedSize, Dest, 11363);
            } else {
                QR4Crypto::EncryptBuffer(CryptoInfo, block, count);
                WriteBufferToStream(block, count, Dest, 11361);
            }
            ++blockNo;
            Report(OnProgress, &Source, Percent(Source.Position(), size), abort);
        }
    }
    work.Free();
    if (!abort) Report(OnProgress, &Source, 100, abort);
}

void ReadBackupStream(const TQR4CryptoInfo& CryptoInfo, TQR4CompressionAlgorithm CompressionAlgorithm,
                      int32_t BufferSize, TQR4Stream& Dest, platform::TStream& Source,
                      const TQR4ProgressEvent& OnProgress) {
    CheckBufferSize(BufferSize);
    Dest.SetBlockSize(BufferSize);
    Dest.SetOnProgress(OnProgress);
    const bool compressed = CompressionAlgorithm != qcaNone;
    const bool ciphered = CryptoInfo.CryptoAlgorithm != 0;
    if (!compressed && !ciphered) {
        const int64_t from = Source.Position();
        Dest.LoadFromStreamWithPosition(Source, from, Source.Size() - from);
        return;
    }
    auto* sender = dynamic_cast<TQR4Stream*>(&Source);
    bool abort = false;
    Report(OnProgress, sender, 0, abort);
    const int64_t size = Source.Size();
    int32_t blockNo = 0;
    TQR4MemoryBlock cipherBlock;  // the one buffer of a cipher-only body
    if (!compressed) cipherBlock = TQR4MemoryBlock(*MemoryManager, BufferSize);
    TQR4MemoryBlock packed;       // a compressed block's bytes, replaced only by a larger block
    int32_t packedRoom = 0;
    std::vector<uint8_t> plain;   // the decompressed block, its room kept from block to block
    const TPlainBuffersWipe wipe(plain, packed, &cipherBlock);
    while (!abort && Source.Position() < size) {
        const int64_t start = Source.Position();
        if (compressed) {
            uint8_t header[BackupBlockHeaderSize];
            ReadBufferFromStream(header, BackupBlockHeaderSize, Source, 11366);
            const int32_t packedSize = GetInt32(header + BackupBlockPackedSizeOffset);
            const int32_t unpackedSize = GetInt32(header + BackupBlockUnpackedSizeOffset);
            const int64_t left = size - Source.Position();
            if (packedSize < 1 || packedSize > left || unpackedSize < 1 || unpackedSize > BufferSize)
                RaiseDamagedBlock(blockNo, start);
            if (packedSize > packedRoom) {
                WipeBlock(packed);
                packed.Free();
                packed = TQR4MemoryBlock(*MemoryManager, packedSize);
                packedRoom = packedSize;
            }
            ReadBufferFromStream(packed.Data(), packedSize, Source, 11367);
            if (ciphered) QR4Crypto::DecryptBuffer(CryptoInfo, packed.Data(), packedSize);
            if (!DecompressBlock(CompressionAlgorithm, packed.Data(), packedSize, unpackedSize, plain))
                RaiseDamagedBlock(blockNo, start);
            WriteBufferToStream(plain.data(), unpackedSize, Dest, 11368);
        } else {
            const auto count = static_cast<int32_t>(std::min<int64_t>(BufferSize, size - start));
            ReadBufferFromStream(cipherBlock.Data(), count, Source, 11364);
            QR4Crypto::DecryptBuffer(CryptoInfo, cipherBlock.Data(), count);
            WriteBufferToStream(cipherBlock.Data(), count, Dest, 11365);
        }
        ++blockNo;
        Report(OnProgress, sender, Percent(Source.Position(), size), abort);
    }
    if (!abort) Report(OnProgress, sender, 100, abort);
}

}  // namespace qr4
