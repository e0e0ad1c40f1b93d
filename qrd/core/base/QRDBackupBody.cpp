#include "qrd/core/base/QRDBackupBody.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "qrd/crypto/streams/QRDCompression.h"
#include "qrd/crypto/streams/QRDStreamMessages.h"
#include "qrd/crypto/streams/QRDStreamRoutines.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDRoutines.h"
#include "qrd/foundation/QRDValueBytes.h"

namespace qrd {

namespace {

void CheckBlockSize(int32_t BlockSize) {
    if (BlockSize <= 0) RaiseQRDError(11378, QRDMsgBlockSizeZero);
}

void Report(const TQRDProgressEvent& OnProgress, TQRDStream* Sender, double PercentDone, bool& Abort) {
    if (OnProgress) OnProgress(Sender, PercentDone, Abort);
}

double Percent(int64_t Position, int64_t Size) {
    return Size > 0 ? static_cast<double>(Position) / static_cast<double>(Size) * 100.0 : 100.0;
}

bool Ciphered(const TQRDCryptoInfo& CryptoInfo) { return CryptoInfo.CryptoAlgorithm != 0; }

std::atomic<TQRDBackupWipeWatch> WipeWatch{nullptr};

// Overwrites Size bytes of a buffer that held plain bytes, then shows them to the watch.
void WipePlain(void* Data, size_t Size) {
    if (Data == nullptr || Size == 0) return;
    WipeMemory(Data, Size);
    if (const TQRDBackupWipeWatch watch = WipeWatch.load()) watch(static_cast<const uint8_t*>(Data), Size);
}

// Overwrites the plain bytes of a body's buffers when it goes out of scope, on every
// way out: database pages, compressed blocks before they are enciphered and after they
// are deciphered. Declared after the buffers it wipes, so that it runs before they go.
class TPlainBuffersWipe {
public:
    TPlainBuffersWipe(std::vector<uint8_t>& Bytes, TQRDMemoryBlock& First, TQRDMemoryBlock* Second = nullptr)
        : FBytes(Bytes), FFirst(First), FSecond(Second) {}
    ~TPlainBuffersWipe() {
        FBytes.resize(FBytes.capacity());  // within its room: nothing moves
        WipePlain(FBytes.data(), FBytes.size());
        Wipe(FFirst);
        if (FSecond != nullptr) Wipe(*FSecond);
    }
    TPlainBuffersWipe(const TPlainBuffersWipe&) = delete;
    TPlainBuffersWipe& operator=(const TPlainBuffersWipe&) = delete;

private:
    static void Wipe(TQRDMemoryBlock& Block) {
        if (Block.Data() != nullptr && Block.Size() > 0) WipePlain(Block.Data(), static_cast<size_t>(Block.Size()));
    }
    std::vector<uint8_t>& FBytes;
    TQRDMemoryBlock& FFirst;
    TQRDMemoryBlock* FSecond;
};

[[noreturn]] void RaiseDamagedBlock(int32_t BlockNo, int64_t Position) {
    RaiseQRDErrorText(11376, u"Error - backup block %d is damaged. Position = %d", {BlockNo, Position});
}

// Decompresses a record that must hold exactly UncompressedSize bytes into
// Plain[0..UncompressedSize). Straight into Plain's room when an earlier record
// left it large enough; else Plain is replaced by the adapter's output, whose
// memory follows the bytes the record really holds, so a size read from a
// damaged header takes nothing by itself.
bool DecompressBlock(uint8_t Algorithm, const void* Packed, int32_t PackedSize, int32_t UncompressedSize,
                     std::vector<uint8_t>& Plain) {
    int32_t plainSize = 0;
    if (static_cast<size_t>(UncompressedSize) <= Plain.size())
        return DecompressBufferInto(Algorithm, Packed, PackedSize, Plain.data(), UncompressedSize, plainSize) &&
               plainSize == UncompressedSize;
    plainSize = UncompressedSize;
    // The smaller room goes: what it held is wiped first.
    Plain.resize(Plain.capacity());
    WipePlain(Plain.data(), Plain.size());
    return DecompressBuffer(Algorithm, Packed, PackedSize, Plain, plainSize) && plainSize == UncompressedSize;
}

}  // namespace

void SetBackupWipeWatch(TQRDBackupWipeWatch Watch) { WipeWatch.store(Watch); }

void WriteBackupStream(const TQRDCryptoInfo& CryptoInfo, uint8_t CompressionAlgorithm, uint8_t CompressionMode,
                       int32_t BlockSize, TQRDStream& DatabaseStream, platform::TStream& BackupStream,
                       const TQRDProgressEvent& OnProgress) {
    CheckBlockSize(BlockSize);
    DatabaseStream.SetBlockSize(BlockSize);
    DatabaseStream.SetOnProgress(OnProgress);
    const bool compressed = CompressionAlgorithm != 0;
    const bool ciphered = Ciphered(CryptoInfo);
    if (!compressed && !ciphered) {
        DatabaseStream.SaveToStream(BackupStream);
        return;
    }
    bool abort = false;
    Report(OnProgress, &DatabaseStream, 0, abort);
    TQRDMemoryManagerHolder memory;
    TQRDMemoryBlock buffer(memory.Manager(), BlockSize);
    auto* block = buffer.As<uint8_t>();
    const int64_t size = DatabaseStream.Size();
    TQRDBufferCompressor compressor(CompressionAlgorithm, CompressionMode);
    std::vector<uint8_t> packed;  // each block's compressed bytes, its room kept from block to block
    {
        // Wipes the plain buffers on every way out of the loop, before they are freed.
        const TPlainBuffersWipe wipe(packed, buffer);
        int32_t blockNo = 0;
        while (!abort && DatabaseStream.Position() < size) {
            const auto count = static_cast<int32_t>(std::min<int64_t>(BlockSize, size - DatabaseStream.Position()));
            ReadBufferFromStream(block, count, DatabaseStream, 11360);
            if (compressed) {
                int32_t packedSize = 0;
                if (!compressor.Compress(block, count, packed, packedSize))
                    RaiseQRDErrorText(11377, u"Error - cannot compress backup block %d", {blockNo});
                if (ciphered) QRDCrypto::EncryptBuffer(CryptoInfo, packed.data(), packedSize);
                uint8_t header[BackupBlockHeaderSize];
                WriteUInt32LE(header + BackupBlockPackedSizeOffset, static_cast<uint32_t>(packedSize));
                WriteUInt32LE(header + BackupBlockUncompressedSizeOffset, static_cast<uint32_t>(count));
                WriteBufferToStream(header, BackupBlockHeaderSize, BackupStream, 11362);
                WriteBufferToStream(packed.data(), packedSize, BackupStream, 11363);
            } else {
                QRDCrypto::EncryptBuffer(CryptoInfo, block, count);
                WriteBufferToStream(block, count, BackupStream, 11361);
            }
            ++blockNo;
            Report(OnProgress, &DatabaseStream, Percent(DatabaseStream.Position(), size), abort);
        }
    }
    buffer.Free();
    if (!abort) Report(OnProgress, &DatabaseStream, 100, abort);
}

bool ReadBackupStream(const TQRDCryptoInfo& CryptoInfo, uint8_t CompressionAlgorithm, uint8_t CompressionMode,
                      int32_t BlockSize, platform::TStream& BackupStream, TQRDStream& DatabaseStream,
                      const TQRDProgressEvent& OnProgress) {
    (void)CompressionMode;
    CheckBlockSize(BlockSize);
    DatabaseStream.SetBlockSize(BlockSize);
    DatabaseStream.SetOnProgress(OnProgress);
    const bool compressed = CompressionAlgorithm != 0;
    const bool ciphered = Ciphered(CryptoInfo);
    if (!compressed && !ciphered) {
        const int64_t from = BackupStream.Position();
        DatabaseStream.LoadFromStreamWithPosition(BackupStream, from, BackupStream.Size() - from);
        return true;
    }
    auto* sender = dynamic_cast<TQRDStream*>(&BackupStream);
    bool abort = false;
    Report(OnProgress, sender, 0, abort);
    const int64_t size = BackupStream.Size();
    int32_t blockNo = 0;
    TQRDMemoryManagerHolder memory;
    TQRDMemoryBlock cipherBlock;  // the one buffer of a cipher-only body
    if (!compressed) cipherBlock = TQRDMemoryBlock(memory.Manager(), BlockSize);
    TQRDMemoryBlock packed;       // a record's compressed bytes, replaced only by a larger record
    uint32_t packedRoom = 0;
    std::vector<uint8_t> plain;   // the decompressed block, its room kept from record to record
    const TPlainBuffersWipe wipe(plain, packed, &cipherBlock);
    while (!abort && BackupStream.Position() < size) {
        const int64_t start = BackupStream.Position();
        if (compressed) {
            uint8_t header[BackupBlockHeaderSize];
            ReadBufferFromStream(header, BackupBlockHeaderSize, BackupStream, 11366);
            const uint32_t packedSize = ReadUInt32LE(header + BackupBlockPackedSizeOffset);
            const uint32_t uncompressedSize = ReadUInt32LE(header + BackupBlockUncompressedSizeOffset);
            const int64_t left = size - BackupStream.Position();
            if (packedSize < 1 || packedSize > left || uncompressedSize < 1 ||
                uncompressedSize > static_cast<uint32_t>(BlockSize))
                RaiseDamagedBlock(blockNo, start);
            if (packedSize > packedRoom) {
                WipePlain(packed.Data(), packedRoom);
                packed.Free();
                packed = TQRDMemoryBlock(memory.Manager(), static_cast<int64_t>(packedSize));
                packedRoom = packedSize;
            }
            ReadBufferFromStream(packed.Data(), static_cast<int32_t>(packedSize), BackupStream, 11367);
            if (ciphered) QRDCrypto::DecryptBuffer(CryptoInfo, packed.Data(), static_cast<int32_t>(packedSize));
            if (!DecompressBlock(CompressionAlgorithm, packed.Data(), static_cast<int32_t>(packedSize),
                                 static_cast<int32_t>(uncompressedSize), plain))
                RaiseDamagedBlock(blockNo, start);
            WriteBufferToStream(plain.data(), static_cast<int32_t>(uncompressedSize), DatabaseStream, 11368);
        } else {
            const auto count = static_cast<int32_t>(std::min<int64_t>(BlockSize, size - start));
            ReadBufferFromStream(cipherBlock.Data(), count, BackupStream, 11364);
            QRDCrypto::DecryptBuffer(CryptoInfo, cipherBlock.Data(), count);
            WriteBufferToStream(cipherBlock.Data(), count, DatabaseStream, 11365);
        }
        ++blockNo;
        Report(OnProgress, sender, Percent(BackupStream.Position(), size), abort);
    }
    if (!abort) Report(OnProgress, sender, 100, abort);
    return !abort;
}

}  // namespace qrd
