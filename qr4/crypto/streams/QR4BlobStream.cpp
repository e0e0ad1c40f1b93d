#include "qr4/crypto/streams/QR4BlobStream.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "qr4/foundation/QR4Const.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

constexpr int32_t MsgTooSmall = 64384;        // "Stream size = %d too small. Should be at least = %d"
constexpr int32_t MsgCompressFailed = 64385;  // "Compress buffer failed. CompAlg = %d, CompMode = %d, ..."
constexpr int32_t MsgCannotWrite = 64387;     // "Cannot write to stream. Position = %d, ..."
constexpr int32_t MsgDecompressFailed = 64388;  // "Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d"
constexpr int32_t MsgUncompSize = 64389;      // "Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d"
constexpr int32_t MsgCheckSum = 64390;        // "Decompress buffer failed. CheckSum = %d, Header.Crc32 = %d"
constexpr int32_t MsgReadSize = 64391;        // "Cannot read from stream. ReadSize = %d"
constexpr int32_t MsgInvalidSize = 64392;     // "Invalid stream size = %d. Should be = %d"
constexpr int32_t MsgExtension = 64393;       // "Invalid extension size. NewSize = %d, ..."
constexpr int32_t MsgErrorWriting = 64400;    // "Error writing to stream"
constexpr int32_t MsgCannotSetPosition = 64415;  // "Cannot set stream position to %d. Position = %d, Size = %d"

constexpr int64_t kHeaderSize = TQR4CompressedStreamBlockHeader::StoredSize;
// The largest compressed block read into a buffer on the stack.
constexpr int32_t kStackPackedSize = 512;

// A header position plus a stored offset, for the message of a refused header: the
// offset may be anything, the sum must not overflow.
int64_t WrappingAdd(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

// The largest room a thread keeps between two blocks; a larger one goes back after its use.
constexpr size_t kKeptRoomLimit = 65536;

// A room for one block's bytes between their (de)compression and their use. Each thread
// keeps one vector for decoded and one for packed bytes, so a small value's read or write
// asks the heap for none; a room asked while the thread's is in use is a vector of its
// own. Decoded bytes (plain data of an enciphered file) are cleared after their use while
// encryption is in use.
class TBlockRoom {
public:
    enum TKind { rkDecoded, rkPacked };
    explicit TBlockRoom(TKind Kind) : FKind(Kind), FKept(Kept(Kind)) {
        if (!FKept.InUse) {
            FKept.InUse = true;
            FBytes = &FKept.Bytes;
        }
    }
    ~TBlockRoom() {
        if (FKind == rkDecoded && EncryptionInUse.load() && FBytes->capacity() > 0) {
            // A smaller block decoded after a larger one leaves the larger one's tail
            // beyond the size: the whole room is cleared.
            FBytes->resize(FBytes->capacity());
            explicit_bzero(FBytes->data(), FBytes->size());
        }
        if (FBytes != &FKept.Bytes) return;
        if (FBytes->capacity() > kKeptRoomLimit) std::vector<uint8_t>().swap(*FBytes);
        FKept.InUse = false;
    }
    TBlockRoom(const TBlockRoom&) = delete;
    TBlockRoom& operator=(const TBlockRoom&) = delete;

    std::vector<uint8_t>& Bytes() { return *FBytes; }

private:
    struct TKept {
        std::vector<uint8_t> Bytes;
        bool InUse = false;
    };
    static TKept& Kept(TKind Kind) {
        thread_local std::array<TKept, 2> kept;
        return kept[Kind];
    }

    TKind FKind;
    TKept& FKept;
    std::vector<uint8_t> FOwn;
    std::vector<uint8_t>* FBytes = &FOwn;
};

void CheckPosition(platform::TStream& stream, int64_t expected, int32_t code) {
    const int64_t position = stream.Position();
    if (position != expected) RaiseQR4Error(code, MsgCannotSetPosition, {expected, position, stream.Size()});
}

}  // namespace

int32_t DefaultBLOBBlockSize(uint8_t CompressionMode) {
    if (CompressionMode == 0) return 102400;
    if (CompressionMode <= 3) return 524288;
    if (CompressionMode <= 6) return 1048576;
    return 1572864;
}

TQR4CompressedBLOBStream::TQR4CompressedBLOBStream(platform::TStream& Stream, const TQR4BLOBDescriptor& BLOBDescriptor,
                                                   bool ToCreate, bool ToRepair)
    : FRepair(ToRepair), FCompressedStream(Stream), FBLOBDescriptor(BLOBDescriptor) {
    FCompressionAlgorithm = static_cast<TQR4CompressionAlgorithm>(FBLOBDescriptor.CompressionAlgorithm);
    FCompressionMode = FBLOBDescriptor.CompressionMode;
    SetStreamPosition(FCompressedStream, FBLOBDescriptor.StartPosition, 10103);
    FBlockSize = FBLOBDescriptor.BlockSize;
    FStartPosition = FBLOBDescriptor.StartPosition;
    if (FCompressionAlgorithm != qcaNone) {
        if (ToCreate) {
            if (FBLOBDescriptor.BlockSize == 0) FBLOBDescriptor.BlockSize = DefaultBLOBBlockSize(FCompressionMode);
            FBLOBDescriptor.NumBlocks = 0;
        }
        FBlockSize = FBLOBDescriptor.BlockSize;
        FUncompressedSize = 0;
        FCompressedSize = 0;
        LoadHeaders();
        FCurrentHeader = 0;
        FPosition = 0;
    } else {
        CheckPosition(FCompressedStream, FStartPosition, 10079);
        if (!ToCreate) {
            FUncompressedSize = FBLOBDescriptor.UncompressedSize;
            const int64_t size = FCompressedStream.Size();
            if (!FRepair && size - FStartPosition < FUncompressedSize)
                RaiseQR4Error(10081, MsgTooSmall, {size, FStartPosition + FUncompressedSize});
        }
    }
    FBLOBDescriptor.UncompressedSize = FUncompressedSize;
    UpdateSizes();
}

void TQR4CompressedBLOBStream::LoadHeaders() {
    CheckPosition(FCompressedStream, FStartPosition, 10080);
    FHeaders.SetSize(0);
    const int64_t size = FCompressedStream.Size();
    for (int64_t i = 0; i < FBLOBDescriptor.NumBlocks; ++i) {
        const int64_t p = FCompressedStream.Position();
        if (size - p < kHeaderSize) {
            if (!FRepair) RaiseQR4Error(10082, MsgTooSmall, {size, p + kHeaderSize});
            break;
        }
        std::array<uint8_t, kHeaderSize> bytes{};
        ReadBufferFromStream(bytes.data(), kHeaderSize, FCompressedStream, 10082);
        const TQR4CompressedStreamBlockHeader header = TQR4CompressedStreamBlockHeader::ReadFrom(bytes.data());
        // The data must lie in the stream, right behind its header.
        const int64_t dataLeft = size - p - kHeaderSize;
        if (header.CompressedSize < 0 || header.CompressedSize > dataLeft ||
            header.OffsetToNextHeader != kHeaderSize + header.CompressedSize) {
            if (!FRepair)
                RaiseQR4Error(10083, MsgCannotSetPosition, {WrappingAdd(p, header.OffsetToNextHeader), p, size});
            break;
        }
        FHeaders.AppendItem(header, p);
        SetStreamPosition(FCompressedStream, p + header.OffsetToNextHeader, 10083);
    }
    CheckBlockSizes();
    FUncompressedSize = 0;
    FCompressedSize = 0;
    for (int64_t i = 0; i < FHeaders.ItemCount; ++i) {
        FUncompressedSize += FHeaders.Items[i].UncompressedSize;
        FCompressedSize += FHeaders.Items[i].CompressedSize;
    }
    FBLOBDescriptor.NumBlocks = FHeaders.ItemCount;
}

void TQR4CompressedBLOBStream::CheckBlockSizes() {
    // Blocks are found by position div BlockSize and appends continue the last block:
    // every block but the last must hold exactly BlockSize bytes and the last 1 to
    // BlockSize, or reads, appends and shrinking would address bytes the chain does
    // not hold.
    const int64_t count = FHeaders.ItemCount;
    for (int64_t i = 0; i < count; ++i) {
        const int32_t blockBytes = FHeaders.Items[i].UncompressedSize;
        const bool fits = i < count - 1 ? blockBytes == FBlockSize : blockBytes >= 1 && blockBytes <= FBlockSize;
        if (fits) continue;
        if (!FRepair) RaiseQR4Error(10088, MsgUncompSize, {FBlockSize, blockBytes});
        FHeaders.SetSize(i);
        return;
    }
}

void TQR4CompressedBLOBStream::UpdateSizes() {
    if (FCompressionAlgorithm != qcaNone && FUncompressedSize > 0) {
        int64_t sum = 0;
        for (int64_t i = 0; i < FHeaders.ItemCount; ++i) sum += FHeaders.Items[i].CompressedSize;
        FCompressedSize = sum;
        FCompressionRate = (1.0 - static_cast<double>(FCompressedSize) / static_cast<double>(FUncompressedSize)) * 100.0;
    } else {
        FCompressedSize = FUncompressedSize;
        FCompressionRate = 0;
    }
}

double TQR4CompressedBLOBStream::CompressionRate() {
    UpdateSizes();
    return FCompressionRate;
}

int64_t TQR4CompressedBLOBStream::ChainBlockSize() const {
    // A descriptor without a block size cannot address any byte of a chain.
    if (FBlockSize <= 0) RaiseQR4Error(10090, MsgReadSize, {FBlockSize});
    return FBlockSize;
}

void TQR4CompressedBLOBStream::ReadBlock(int64_t k, std::vector<uint8_t>& out) {
    if (k < 0 || k >= FHeaders.ItemCount) RaiseQR4Error(10090, MsgReadSize, {k});
    const TQR4CompressedStreamBlockHeader header = FHeaders.Items[k];
    // The size the chain needs here: BlockSize for a middle block, at most that for the last.
    const bool last = k == FHeaders.ItemCount - 1;
    if (header.UncompressedSize <= 0 || header.UncompressedSize > FBlockSize ||
        (!last && header.UncompressedSize != FBlockSize))
        RaiseQR4Error(10088, MsgUncompSize, {FBlockSize, header.UncompressedSize});
    if (header.CompressedSize <= 0)
        RaiseQR4Error(10087, MsgDecompressFailed, {int(FCompressionAlgorithm), header.CompressedSize, 0});
    // A small block's compressed bytes are read onto the stack (most values' blocks), a
    // larger one's into a block of the memory manager.
    std::array<uint8_t, kStackPackedSize> onStack;
    TQR4MemoryBlock onHeap;
    uint8_t* packed = onStack.data();
    if (header.CompressedSize > kStackPackedSize) {
        onHeap = TQR4MemoryBlock(Memory(), header.CompressedSize);
        packed = onHeap.As<uint8_t>();
    }
    FCompressedStream.SetPosition(FHeaders.Positions[k] + kHeaderSize);
    ReadBufferFromStream(packed, header.CompressedSize, FCompressedStream, 10086);
    int32_t outSize = header.UncompressedSize;
    if (!DecompressBuffer(FCompressionAlgorithm, packed, header.CompressedSize, out, outSize))
        RaiseQR4Error(10087, MsgDecompressFailed, {int(FCompressionAlgorithm), header.CompressedSize, outSize});
    if (outSize != header.UncompressedSize) RaiseQR4Error(10088, MsgUncompSize, {outSize, header.UncompressedSize});
    const uint32_t crc = UpdateCRC32(0, out.data(), outSize);
    if (crc != header.Crc32) RaiseQR4Error(10089, MsgCheckSum, {crc, header.Crc32});
}

void TQR4CompressedBLOBStream::CompressBlock(const uint8_t* Data, int32_t Size, TQR4CompressedStreamBlockHeader& Header,
                                             std::vector<uint8_t>& Out) {
    Header.UncompressedSize = Size;
    Header.Crc32 = UpdateCRC32(0, Data, Size);
    int32_t outSize = 0;
    if (!CompressBuffer(FCompressionAlgorithm, FCompressionMode, Data, Size, Out, outSize))
        RaiseQR4Error(10085, MsgCompressFailed, {int(FCompressionAlgorithm), int(FCompressionMode), Size, outSize});
    Header.CompressedSize = outSize;
    Header.OffsetToNextHeader = int64_t{outSize} + kHeaderSize;
}

void TQR4CompressedBLOBStream::WriteBlock(int64_t k, const uint8_t* Data, int32_t Size) {
    TQR4CompressedStreamBlockHeader header;
    TBlockRoom room(TBlockRoom::rkPacked);
    std::vector<uint8_t>& packed = room.Bytes();
    CompressBlock(Data, Size, header, packed);
    FHeaders.Items[k] = header;
    SetStreamPosition(FCompressedStream, FHeaders.Positions[k], 10099);
    std::array<uint8_t, kHeaderSize> bytes{};
    header.WriteTo(bytes.data());
    WriteBufferToStream(bytes.data(), kHeaderSize, FCompressedStream, 10100);
    WriteBufferToStream(packed.data(), header.CompressedSize, FCompressedStream, 10101);
}

int64_t TQR4CompressedBLOBStream::Read(void* Buffer, int64_t Count) {
    if (FCompressionAlgorithm == qcaNone) {
        const int64_t n = FCompressedStream.Read(Buffer, Count);
        FPosition = FCompressedStream.Position() - FStartPosition;
        return n;
    }
    if (Count <= 0 || FPosition >= FUncompressedSize) return 0;
    const int64_t blockSize = ChainBlockSize();
    auto* out = static_cast<uint8_t*>(Buffer);
    int64_t delivered = 0;
    FCurrentHeader = FPosition / blockSize;
    TBlockRoom room(TBlockRoom::rkDecoded);
    std::vector<uint8_t>& block = room.Bytes();
    while (FPosition < FUncompressedSize && delivered < Count) {
        ReadBlock(FCurrentHeader, block);
        const int64_t offset = FPosition % blockSize;
        const int64_t n = std::min({blockSize - offset, Count - delivered, FUncompressedSize - FPosition});
        if (n <= 0 || offset + n > static_cast<int64_t>(block.size())) RaiseQR4Error(10090, MsgReadSize, {n});
        std::memcpy(out + delivered, block.data() + offset, static_cast<size_t>(n));
        FPosition += n;
        delivered += n;
        if (delivered < Count) ++FCurrentHeader;
    }
    return delivered;
}

void TQR4CompressedBLOBStream::Append(const uint8_t* Data, int64_t Count, int64_t& Written) {
    const int64_t blockSize = ChainBlockSize();
    const int64_t blocks = FHeaders.ItemCount;
    FCurrentHeader = blocks > 0 ? blocks - 1 : 0;
    const int64_t r = FPosition % blockSize;
    if (r > 0) {
        // The last block is partial: fill it up and write it again in its place.
        std::vector<uint8_t> block;
        ReadBlock(FCurrentHeader, block);
        if (static_cast<int64_t>(block.size()) != r)
            RaiseQR4Error(10088, MsgUncompSize, {r, FHeaders.Items[FCurrentHeader].UncompressedSize});
        std::vector<uint8_t> work(static_cast<size_t>(blockSize));
        std::memcpy(work.data(), block.data(), static_cast<size_t>(r));
        const int64_t n = std::min(Count, blockSize - r);
        std::memcpy(work.data() + r, Data, static_cast<size_t>(n));
        WriteBlock(FCurrentHeader, work.data(), static_cast<int32_t>(r + n));
        Written = n;
        ++FCurrentHeader;
    }
    if (Written >= Count) return;
    if (r > 0 && FCurrentHeader > 0) --FCurrentHeader;
    const int64_t next = FHeaders.ItemCount > 0
                             ? FHeaders.Positions[FCurrentHeader] + FHeaders.Items[FCurrentHeader].OffsetToNextHeader
                             : FStartPosition;
    FCurrentHeader = FHeaders.ItemCount;
    const int64_t kept = FHeaders.ItemCount;
    FHeaders.SetSize(kept + (Count - Written + blockSize - 1) / blockSize);
    try {
        SetStreamPosition(FCompressedStream, next, 10102);
        while (Written < Count) {
            const int64_t piece = std::min(Count - Written, blockSize);
            FHeaders.Positions[FCurrentHeader] = FCompressedStream.Position();
            WriteBlock(FCurrentHeader, Data + Written, static_cast<int32_t>(piece));
            Written += piece;
            ++FCurrentHeader;
        }
    } catch (...) {
        // Keep the blocks that were written completely.
        FHeaders.SetSize(FCurrentHeader);
        throw;
    }
}

int64_t TQR4CompressedBLOBStream::Write(const void* Buffer, int64_t Count) {
    if (FCompressionAlgorithm == qcaNone) {
        const int64_t n = FCompressedStream.Write(Buffer, Count);
        FUncompressedSize = FCompressedStream.Size() - FStartPosition;
        FPosition = FCompressedStream.Position() - FStartPosition;
        FBLOBDescriptor.UncompressedSize = FUncompressedSize;
        UpdateSizes();
        return n;
    }
    int64_t written = 0;
    if (Count > 0) {
        if (FPosition < FUncompressedSize)
            RaiseQR4Error(10084, MsgCannotWrite, {FPosition, FUncompressedSize, Count, int64_t{0}});
        if (FPosition > FUncompressedSize) {
            const int64_t target = FPosition;
            SetSize(target);
            if (FPosition != target)
                RaiseQR4Error(10091, MsgCannotSetPosition, {target, FPosition, FUncompressedSize});
            if (FUncompressedSize != target) RaiseQR4Error(10092, MsgInvalidSize, {FUncompressedSize, target});
        }
        try {
            Append(static_cast<const uint8_t*>(Buffer), Count, written);
        } catch (...) {
            FUncompressedSize += written;
            FPosition += written;
            FBLOBDescriptor.NumBlocks = FHeaders.ItemCount;
            FBLOBDescriptor.UncompressedSize = FUncompressedSize;
            UpdateSizes();
            throw;
        }
        FUncompressedSize += written;
        FPosition += written;
        FBLOBDescriptor.NumBlocks = FHeaders.ItemCount;
    }
    FBLOBDescriptor.UncompressedSize = FUncompressedSize;
    UpdateSizes();
    return written;
}

int64_t TQR4CompressedBLOBStream::Seek(int64_t Offset, platform::TSeekOrigin Origin) {
    int64_t base = 0;
    switch (Origin) {
        case platform::soBeginning: base = 0; break;
        case platform::soCurrent: base = FPosition; break;
        case platform::soEnd: base = FUncompressedSize; break;
    }
    int64_t target = 0;
    if (__builtin_add_overflow(base, Offset, &target)) return FPosition;
    if (FCompressionAlgorithm == qcaNone) {
        FCompressedStream.SetPosition(FStartPosition + target);
        FPosition = FCompressedStream.Position() - FStartPosition;
    } else {
        FPosition = std::max<int64_t>(target, 0);
    }
    return FPosition;
}

void TQR4CompressedBLOBStream::Grow(int64_t NewSize) {
    const int64_t blockSize = ChainBlockSize();
    FPosition = FUncompressedSize;
    const int64_t extension = NewSize - FUncompressedSize;
    if (extension <= 0) RaiseQR4Error(10098, MsgExtension, {NewSize, FUncompressedSize, extension});
    const std::vector<uint8_t> zeros(static_cast<size_t>(std::min(extension, blockSize)), 0);
    for (int64_t done = 0; done < extension;) {
        const int64_t piece = std::min<int64_t>(extension - done, static_cast<int64_t>(zeros.size()));
        const int64_t position = FPosition;
        const int64_t n = Write(zeros.data(), piece);
        if (n != piece) RaiseQR4Error(10097, MsgCannotWrite, {position, FUncompressedSize, piece, n});
        done += piece;
    }
}

void TQR4CompressedBLOBStream::Shrink(int64_t NewSize) {
    const int64_t blockSize = ChainBlockSize();
    const int64_t q = NewSize / blockSize;
    const int64_t r = NewSize % blockSize;
    if (r > 0) {
        std::vector<uint8_t> block;
        ReadBlock(q, block);
        if (static_cast<int64_t>(block.size()) < r)
            RaiseQR4Error(10088, MsgUncompSize, {r, static_cast<int64_t>(block.size())});
        TQR4CompressedStreamBlockHeader header;
        std::vector<uint8_t> packed;
        CompressBlock(block.data(), static_cast<int32_t>(r), header, packed);
        FHeaders.SetSize(q + 1);
        FHeaders.Items[q] = header;
        const int64_t at = FHeaders.Positions[q];
        FCompressedStream.SetSize(at);
        if (FCompressedStream.Size() != at) RaiseQR4Error(10093, MsgInvalidSize, {FCompressedStream.Size(), at});
        SetStreamPosition(FCompressedStream, at, 10094);
        std::array<uint8_t, kHeaderSize> bytes{};
        header.WriteTo(bytes.data());
        if (FCompressedStream.Write(bytes.data(), kHeaderSize) != kHeaderSize) RaiseQR4Error(10095, MsgErrorWriting);
        if (FCompressedStream.Write(packed.data(), header.CompressedSize) != header.CompressedSize)
            RaiseQR4Error(10096, MsgErrorWriting);
    } else {
        // Cut the chain after the last kept block, so dropped blocks do not stay stored.
        FHeaders.SetSize(q);
        const int64_t end = q > 0 ? FHeaders.Positions[q - 1] + FHeaders.Items[q - 1].OffsetToNextHeader : FStartPosition;
        FCompressedStream.SetSize(end);
        if (FCompressedStream.Size() != end) RaiseQR4Error(10093, MsgInvalidSize, {FCompressedStream.Size(), end});
    }
    FBLOBDescriptor.NumBlocks = FHeaders.ItemCount;
}

void TQR4CompressedBLOBStream::SetSize(int64_t NewSize) {
    if (NewSize < 0) throw platform::EStreamError(platform::kStreamSizeError);
    if (FCompressionAlgorithm == qcaNone) {
        FCompressedStream.SetSize(FStartPosition + NewSize);
    } else if (NewSize > FUncompressedSize) {
        Grow(NewSize);
    } else if (NewSize < FUncompressedSize) {
        Shrink(NewSize);
    }
    FUncompressedSize = NewSize;
    FBLOBDescriptor.UncompressedSize = NewSize;
    UpdateSizes();
    if (FPosition > NewSize) FPosition = NewSize;
}

}  // namespace qr4
