/*
 * Presents part of another stream, from a start position on, as a stream of plain bytes, either
 * passed straight through or stored as a chain of compressed blocks. For a chain, LoadHeaders
 * builds an index of headers and their positions, and positions and sizes count uncompressed
 * bytes. A block is found by dividing the position by the block size, so every block but the last
 * must be full. Read decompresses block by block, while Write adds at the end after refilling a
 * partial last block. UpdateSizes must follow each change, as it carries the totals into the
 * descriptor.
 */
#include "qrd/crypto/streams/QRDBlobStream.h"

#include <algorithm>
#include <cstring>

#include "qrd/crypto/streams/QRDStreamMessages.h"
#include "qrd/crypto/streams/QRDStreamRoutines.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {

// These are message numbers, and the values passed with each must follow the order of the
// placeholders in its text.
constexpr int32_t kMsgDecompressFailed = 64944;   // "Decompress buffer failed. CompAlg = %d, ..."
constexpr int32_t kMsgUncompressedSize = 64945;   // "Decompress buffer failed. UncompSize = %d, ..."
constexpr int32_t kMsgChecksum = 64946;           // "Decompress buffer failed. CheckSum = %d, ..."
constexpr int32_t kMsgReadSize = 64947;           // "Cannot read from stream. ReadSize = %d"
constexpr int32_t kMsgInvalidStreamSize = 64948;  // "Invalid stream size = %d. Should be = %d"
constexpr int32_t kMsgExtensionSize = 64949;      // "Invalid extension size. NewSize = %d, ..."
constexpr int32_t kMsgStreamTooSmall = 64972;     // "Stream size = %d too small. Should be at least = %d"
constexpr int32_t kMsgCompressFailed = 64973;     // "Compress buffer failed. CompAlg = %d, ..."
constexpr int32_t kMsgErrorWriting = 64988;       // "Error writing to stream"

// Raw bytes in a block of the engine memory manager, released on every way out.
class EngineBuffer {
public:
    // A size of 0 or less allocates nothing and leaves Data() null.
    EngineBuffer(TQRDMemoryManager& Manager, int64_t Size)
        : FManager(Manager), FData(Size > 0 ? static_cast<uint8_t*>(Manager.GetMem(Size)) : nullptr) {}
    // An exception leaving a destructor would end the program, above all while another one is
    // already unwinding, so it stops here.
    ~EngineBuffer() {
        try {
            if (FData != nullptr) FManager.FreeAndNilMem(FData);
        } catch (...) {
            // The manager reports a damaged block; nothing more to do here.
        }
    }
    // A copy would free the same block twice.
    EngineBuffer(const EngineBuffer&) = delete;
    EngineBuffer& operator=(const EngineBuffer&) = delete;
    uint8_t* Data() const { return FData; }

private:
    TQRDMemoryManager& FManager;
    uint8_t* FData;
};

// A header position plus a stored offset, for the message of a refused
// header: the offset may be anything, the sum must not overflow.
int64_t WrappingAdd(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

[[noreturn]] void RaisePosition(int32_t Code, int64_t Wanted, platform::TStream& Stream) {
    RaiseQRDError(Code, QRDMsgCannotSetPosition, {Wanted, Stream.Position(), Stream.Size()});
}

}  // namespace

// Gives the block size for a chain whose descriptor has none above 0. Higher modes get larger
// blocks, for example 524288 bytes for mode 3 and 1572864 for mode 7 and up.
int32_t DefaultBLOBBlockSize(uint8_t CompressionMode) {
    if (CompressionMode == 0) return 102400;
    if (CompressionMode <= 3) return 524288;
    if (CompressionMode <= 6) return 1048576;
    return 1572864;
}

TQRDCompressedBLOBStream::TQRDCompressedBLOBStream(platform::TStream& Stream, const TQRDBLOBDescriptor& BLOBDescriptor,
                                                   bool ToCreate, bool ToRepair)
    : FRepair(ToRepair),
      FCompressionMode(BLOBDescriptor.CompressionMode),
      FCompressionAlgorithm(static_cast<TQRDCompressionAlgorithm>(BLOBDescriptor.CompressionAlgorithm)),
      FCompressedStream(&Stream),
      FBLOBDescriptor(BLOBDescriptor) {
    // LoadHeaders and the check for the uncompressed form both require the stream to stand at the
    // start position already.
    SetStreamPosition(Stream, BLOBDescriptor.StartPosition, QRDErrBLOBStartPosition);
    SetBlockSize(BLOBDescriptor.BlockSize);
    FStartPosition = BLOBDescriptor.StartPosition;
    if (Compressed()) {
        // Block positions are divided by the block size: a chain never has
        // blocks of 0 bytes, new or stored.
        if (FBLOBDescriptor.BlockSize <= 0) FBLOBDescriptor.BlockSize = DefaultBLOBBlockSize(FCompressionMode);
        // With no blocks expected, LoadHeaders reads nothing and the new chain starts with an
        // empty index.
        if (ToCreate) FBLOBDescriptor.NumBlocks = 0;
        // Set again because the default may have replaced the descriptor's value, and
        // CheckBlockSizes compares against it.
        SetBlockSize(FBLOBDescriptor.BlockSize);
        FUncompressedSize = 0;
        FCompressedSize = 0;
        LoadHeaders();
        FCurrentHeader = 0;
        FPosition = 0;
        UpdateSizes();
        return;
    }
    if (Stream.Position() != FStartPosition) RaisePosition(QRDErrBLOBNotAtStart, FStartPosition, Stream);
    if (ToCreate) {
        FUncompressedSize = 0;
        FCompressedSize = 0;
    } else {
        // An uncompressed BLOB has no headers, so its size comes from the descriptor and is
        // checked against the bytes behind the start. With start 100, size 50 and a stream of 120
        // bytes, 20 are left and the error reports 120 and 150. Repair accepts the shorter stream.
        FUncompressedSize = BLOBDescriptor.UncompressedSize;
        FCompressedSize = FUncompressedSize;
        const int64_t streamSize = Stream.Size();
        if (!ToRepair && streamSize - FStartPosition < FUncompressedSize)
            RaiseQRDError(QRDErrBLOBStreamTooSmall, kMsgStreamTooSmall,
                          {streamSize, FStartPosition + FUncompressedSize});
    }
    UpdateSizes();
}

// ---- Index ----------------------------------------------------------------------

void TQRDCompressedBLOBStream::LoadHeaders() {
    platform::TStream& stream = *FCompressedStream;
    if (stream.Position() != FStartPosition) RaisePosition(QRDErrBLOBLoadNotAtStart, FStartPosition, stream);
    FHeaders.SetSize(0);
    const int64_t streamSize = stream.Size();
    const int64_t wanted = FBLOBDescriptor.NumBlocks;
    for (int64_t i = 0; i < wanted; ++i) {
        // Kept because the read below moves the stream, while the index and the stored offset both
        // refer to the start of the header.
        const int64_t headerPosition = stream.Position();
        if (streamSize - headerPosition < QRDBlockHeaderSize) {
            if (FRepair) break;
            RaiseQRDError(QRDErrBLOBHeaderMissing, kMsgStreamTooSmall,
                          {streamSize, headerPosition + QRDBlockHeaderSize});
        }
        uint8_t bytes[QRDBlockHeaderSize];
        ReadBufferFromStream(bytes, QRDBlockHeaderSize, stream, QRDErrBLOBHeaderMissing);
        const TQRDCompressedStreamBlockHeader header = ReadBlockHeader(bytes);
        // The data must lie in the stream, right behind its header.
        const int64_t dataLeft = streamSize - headerPosition - QRDBlockHeaderSize;
        // The offset must equal the header size plus the data size, which also makes the walk move
        // forward by at least 20 bytes each time. A header at 100 with 80 data bytes has to lead
        // to 200.
        if (header.CompressedSize < 0 || header.CompressedSize > dataLeft ||
            header.OffsetToNextHeader != static_cast<int64_t>(QRDBlockHeaderSize) + header.CompressedSize) {
            if (FRepair) break;
            RaiseQRDError(QRDErrBLOBNextHeader, QRDMsgCannotSetPosition,
                          {WrappingAdd(headerPosition, header.OffsetToNextHeader), stream.Position(), streamSize});
        }
        FHeaders.AppendItem(header, headerPosition);
        SetStreamPosition(stream, headerPosition + header.OffsetToNextHeader, QRDErrBLOBNextHeader);
    }
    // Runs before the sizes are added up, because in repair mode it may shorten the index.
    CheckBlockSizes();
    FUncompressedSize = 0;
    for (int64_t i = 0; i < FHeaders.ItemCount; ++i)
        FUncompressedSize += FHeaders.Items[static_cast<size_t>(i)].UncompressedSize;
    // Repair may have kept fewer blocks than the descriptor named.
    FBLOBDescriptor.NumBlocks = FHeaders.ItemCount;
}

void TQRDCompressedBLOBStream::CheckBlockSizes() {
    // Blocks are found by position div BlockSize and appends continue the
    // last block: every block but the last must hold exactly BlockSize bytes
    // and the last 1 to BlockSize, or reads, appends and truncation would
    // address bytes the chain does not hold.
    const int64_t count = FHeaders.ItemCount;
    const int32_t blockSize = BlockSize();
    // With a block size of 100, the sizes 100, 100, 40 pass. For 100, 60, 100 the second block
    // fails, and repair keeps just the first. The blocks ahead of a cut are full ones, so the new
    // last block is valid too.
    for (int64_t i = 0; i < count; ++i) {
        const int32_t size = FHeaders.Items[static_cast<size_t>(i)].UncompressedSize;
        const bool fits = i < count - 1 ? size == blockSize : size >= 1 && size <= blockSize;
        if (fits) continue;
        if (!FRepair) RaiseQRDError(QRDErrBLOBUncompressedSize, kMsgUncompressedSize, {blockSize, size});
        FHeaders.SetSize(i);
        return;
    }
}

// Recomputes the derived values from the index and FUncompressedSize, which the caller must have
// brought up to date. The compressed size counts block data without the 20-byte headers.
void TQRDCompressedBLOBStream::UpdateSizes() {
    if (Compressed()) {
        FCompressedSize = 0;
        for (int64_t i = 0; i < FHeaders.ItemCount; ++i)
            FCompressedSize += FHeaders.Items[static_cast<size_t>(i)].CompressedSize;
        FBLOBDescriptor.NumBlocks = FHeaders.ItemCount;
    } else {
        FCompressedSize = FUncompressedSize;
    }
    FBLOBDescriptor.UncompressedSize = FUncompressedSize;
    FBLOBDescriptor.BlockSize = BlockSize();
    CompressionRate();
}

// The rate is the percentage saved: 25 bytes stored for 100 give 75. It is negative when the data
// grew, and 0 for an empty or uncompressed BLOB, which also avoids a division by zero.
double TQRDCompressedBLOBStream::CompressionRate() {
    if (Compressed() && FUncompressedSize > 0)
        FCompressionRate =
            (1.0 - static_cast<double>(FCompressedSize) / static_cast<double>(FUncompressedSize)) * 100.0;
    else
        FCompressionRate = 0;
    return FCompressionRate;
}

// ---- Blocks ---------------------------------------------------------------------

void TQRDCompressedBLOBStream::ReadBlock(int32_t BlockNo, std::vector<uint8_t>& Data) {
    if (BlockNo < 0 || BlockNo >= BlockCount()) RaiseQRDError(QRDErrBLOBReadSize, kMsgReadSize, {BlockNo});
    const auto& header = FHeaders.Items[static_cast<size_t>(BlockNo)];
    const int64_t headerPosition = FHeaders.Positions[static_cast<size_t>(BlockNo)];
    // Every block but the last is full; nothing is allocated for a size the
    // chain cannot hold.
    const bool last = BlockNo == BlockCount() - 1;
    const bool sizeOk = last ? header.UncompressedSize >= 1 && header.UncompressedSize <= BlockSize()
                             : header.UncompressedSize == BlockSize();
    if (!sizeOk)
        RaiseQRDError(QRDErrBLOBUncompressedSize, kMsgUncompressedSize, {BlockSize(), header.UncompressedSize});

    platform::TStream& stream = *FCompressedStream;
    const int64_t dataPosition = headerPosition + QRDBlockHeaderSize;
    EngineBuffer compressed(Memory(), header.CompressedSize);
    // Stays 0 when the seek misses its target, so that case is reported as a short read.
    int64_t got = 0;
    if (stream.Seek(dataPosition, platform::soBeginning) == dataPosition)
        got = stream.Read(compressed.Data(), header.CompressedSize);
    if (got < header.CompressedSize)
        RaiseQRDError(QRDErrBLOBReadData, QRDMsgCannotReadBlock,
                      {dataPosition, stream.Size(), static_cast<int64_t>(header.CompressedSize), got});

    // Goes in as the largest size expected and is compared afterwards with the size the header
    // states.
    int32_t outSize = header.UncompressedSize;
    if (!DecompressBuffer(static_cast<uint8_t>(FCompressionAlgorithm), compressed.Data(), header.CompressedSize, Data,
                          outSize))
        RaiseQRDError(QRDErrBLOBDecompress, kMsgDecompressFailed,
                      {static_cast<int>(FCompressionAlgorithm), header.CompressedSize, outSize});
    if (outSize != header.UncompressedSize) {
        // Cleared so that a caller catching the error is not left with bytes that failed the
        // check.
        Data.clear();
        RaiseQRDError(QRDErrBLOBUncompressedSize, kMsgUncompressedSize, {outSize, header.UncompressedSize});
    }
    const uint32_t checksum = UpdateCRC32(0, Data.data(), outSize);
    if (checksum != header.Crc32) {
        Data.clear();
        RaiseQRDError(QRDErrBLOBChecksum, kMsgChecksum, {checksum, header.Crc32});
    }
}

// Fills the header and the compressed bytes in memory without touching the stream or the index.
// Truncate depends on this to prepare its new last block before it cuts anything.
void TQRDCompressedBLOBStream::CompressBlock(const uint8_t* Data, int32_t Size, TQRDCompressedStreamBlockHeader& Header,
                                             std::vector<uint8_t>& Compressed) const {
    Header.UncompressedSize = Size;
    Header.Crc32 = UpdateCRC32(0, Data, Size);
    int32_t outSize = 0;
    if (!CompressBuffer(static_cast<uint8_t>(FCompressionAlgorithm), FCompressionMode, Data, Size, Compressed, outSize))
        RaiseQRDError(QRDErrBLOBCompress, kMsgCompressFailed,
                      {static_cast<int>(FCompressionAlgorithm), static_cast<int>(FCompressionMode), Size, outSize});
    Header.CompressedSize = outSize;
    // The offset counts from the start of the header, so 500 compressed bytes give 520.
    Header.OffsetToNextHeader = static_cast<int64_t>(outSize) + QRDBlockHeaderSize;
}

// The index must already hold an entry with the position for BlockNo. The new data can be longer
// than the old, so an existing block may be rewritten only if it is the last one; otherwise it
// could run over the next header.
void TQRDCompressedBLOBStream::WriteBlock(int32_t BlockNo, const uint8_t* Data, int32_t Size) {
    TQRDCompressedStreamBlockHeader header;
    std::vector<uint8_t> compressed;
    CompressBlock(Data, Size, header, compressed);
    platform::TStream& stream = *FCompressedStream;
    SetStreamPosition(stream, FHeaders.Positions[static_cast<size_t>(BlockNo)], QRDErrBLOBBlockPosition);
    uint8_t bytes[QRDBlockHeaderSize];
    WriteBlockHeader(header, bytes);
    WriteBufferToStream(bytes, QRDBlockHeaderSize, stream, QRDErrBLOBBlockHeaderWrite);
    WriteBufferToStream(compressed.data(), header.CompressedSize, stream, QRDErrBLOBBlockDataWrite);
    // The entry changes after both writes have succeeded, so until then the index keeps its
    // previous values.
    FHeaders.Items[static_cast<size_t>(BlockNo)] = header;
}

// ---- Stream operations ----------------------------------------------------------

int64_t TQRDCompressedBLOBStream::Read(void* Buffer, int64_t Count) {
    platform::TStream& stream = *FCompressedStream;
    if (!Compressed()) {
        // The underlying stream's own position decides where this reads, which is why Seek and
        // SetSize keep it in step with FPosition.
        const int64_t got = stream.Read(Buffer, Count);
        FPosition = stream.Position() - FStartPosition;
        return got;
    }
    if (Count <= 0 || FPosition < 0 || FPosition >= FUncompressedSize) return 0;
    auto* target = static_cast<uint8_t*>(Buffer);
    const int64_t blockSize = BlockSize();
    int64_t blockNo = FPosition / blockSize;
    int64_t copied = 0;
    std::vector<uint8_t> data;
    // With blocks of 100, a size of 320 and a read of 100 bytes at 250, block 2 gives 50 bytes
    // from offset 50 and block 3 gives the last 20, so 70 is returned. No block is kept between
    // calls, so even a small read decompresses its whole block.
    while (FPosition < FUncompressedSize && copied < Count) {
        const int64_t offset = FPosition % blockSize;
        int64_t n = std::min({blockSize - offset, Count - copied, FUncompressedSize - FPosition});
        if (blockNo >= BlockCount()) RaiseQRDError(QRDErrBLOBReadSize, kMsgReadSize, {n});
        FCurrentHeader = static_cast<int32_t>(blockNo);
        ReadBlock(FCurrentHeader, data);
        n = std::min(n, static_cast<int64_t>(data.size()) - offset);
        if (n <= 0) RaiseQRDError(QRDErrBLOBReadSize, kMsgReadSize, {n});
        std::memcpy(target + copied, data.data() + offset, static_cast<size_t>(n));
        copied += n;
        // Moves on with each block, so an error in a later block leaves the position behind the
        // bytes already copied.
        FPosition += n;
        ++blockNo;
    }
    return copied;
}

// Adds new blocks behind the chain, each full except perhaps the last. The present last block must
// be full or the chain empty, which Write ensures by refilling a partial block first.
void TQRDCompressedBLOBStream::AppendBlocks(const uint8_t* Data, int64_t Count) {
    platform::TStream& stream = *FCompressedStream;
    const int64_t blockSize = BlockSize();
    int64_t nextHeader = FStartPosition;
    if (BlockCount() > 0) {
        const auto last = static_cast<size_t>(BlockCount() - 1);
        nextHeader = FHeaders.Positions[last] + FHeaders.Items[last].OffsetToNextHeader;
    }
    SetStreamPosition(stream, nextHeader, QRDErrBLOBAppendPosition);
    for (int64_t done = 0; done < Count;) {
        const auto chunk = static_cast<int32_t>(std::min(blockSize, Count - done));
        const int64_t oldCount = FHeaders.ItemCount;
        // WriteBlock takes its position from the index, so the entry has to exist first. The
        // stream already stands behind the previous block's data, which is where the next header
        // belongs.
        FHeaders.AppendItem(TQRDCompressedStreamBlockHeader{}, stream.Position());
        try {
            WriteBlock(static_cast<int32_t>(oldCount), Data + done, chunk);
        } catch (...) {
            // Takes back the entry of the block that failed. Blocks completed earlier in the loop
            // stay in the chain and in the sizes.
            FHeaders.SetSize(oldCount);
            UpdateSizes();
            throw;
        }
        done += chunk;
        FUncompressedSize += chunk;
        FPosition += chunk;
    }
}

// A compressed chain accepts data at its end or beyond it, where the gap is first filled with
// zeros. With blocks of 100 and a size of 250, writing 120 bytes puts 50 into block 2 and 70 into
// a new block 3. The result is the full Count or an exception.
int64_t TQRDCompressedBLOBStream::Write(const void* Buffer, int64_t Count) {
    platform::TStream& stream = *FCompressedStream;
    if (!Compressed()) {
        const int64_t put = stream.Write(Buffer, Count);
        // Everything from the start position to the end of the underlying stream counts as the
        // BLOB.
        FUncompressedSize = stream.Size() - FStartPosition;
        FPosition = stream.Position() - FStartPosition;
        UpdateSizes();
        return put;
    }
    if (Count <= 0) return 0;
    int64_t end = 0;
    // Bytes inside the chain cannot be replaced, since a recompressed block could change length
    // and no longer fit before the next one. An end position beyond the Int64 range is refused
    // here too.
    if (FPosition < FUncompressedSize || __builtin_add_overflow(FPosition, Count, &end))
        RaiseQRDError(QRDErrBLOBWriteInside, QRDMsgCannotWriteBlock, {FPosition, FUncompressedSize, Count, 0});
    if (FPosition > FUncompressedSize) {
        const int64_t wanted = FPosition;
        // This calls Write again, but with the position at the end, so the inner calls find no gap
        // to fill.
        GrowWithZeros(wanted);
        if (FPosition != wanted)
            RaiseQRDError(QRDErrBLOBGapPosition, QRDMsgCannotSetPosition, {wanted, FPosition, FUncompressedSize});
        if (FUncompressedSize != wanted)
            RaiseQRDError(QRDErrBLOBGapSize, kMsgInvalidStreamSize, {FUncompressedSize, wanted});
    }
    const auto* source = static_cast<const uint8_t*>(Buffer);
    const int64_t blockSize = BlockSize();
    int64_t written = 0;
    const int64_t rem = FPosition % blockSize;
    if (rem > 0 && BlockCount() > 0) {
        // The last block is partial: it is rewritten in place with the new bytes.
        FCurrentHeader = BlockCount() - 1;
        std::vector<uint8_t> data;
        ReadBlock(FCurrentHeader, data);
        // The new bytes go right behind the last block's own bytes.
        if (static_cast<int64_t>(data.size()) != rem)
            RaiseQRDError(QRDErrBLOBUncompressedSize, kMsgUncompressedSize,
                          {rem, FHeaders.Items[static_cast<size_t>(FCurrentHeader)].UncompressedSize});
        const int64_t take = std::min(Count, blockSize - rem);
        data.resize(static_cast<size_t>(rem + take));
        std::memcpy(data.data() + rem, source, static_cast<size_t>(take));
        WriteBlock(FCurrentHeader, data.data(), static_cast<int32_t>(data.size()));
        written = take;
        // Counted before the append, so the refilled block stays in the totals even if adding
        // further blocks fails.
        FUncompressedSize += take;
        FPosition += take;
    }
    try {
        if (written < Count) AppendBlocks(source + written, Count - written);
    } catch (...) {
        // Also covers a failure before the first new block, such as in positioning the stream,
        // when the refilled last block has already changed the totals.
        UpdateSizes();
        throw;
    }
    FCurrentHeader = std::max(BlockCount() - 1, 0);
    UpdateSizes();
    return Count;
}

// Works in BLOB positions, with results below 0 raised to 0. For a chain it just sets FPosition,
// possibly past the end; nothing is stored there until Write fills the gap.
int64_t TQRDCompressedBLOBStream::Seek(int64_t Offset, platform::TSeekOrigin Origin) {
    int64_t base = 0;
    switch (Origin) {
        case platform::soBeginning:
            base = 0;
            break;
        case platform::soCurrent:
            base = FPosition;
            break;
        case platform::soEnd:
            base = FUncompressedSize;
            break;
    }
    int64_t target = 0;
    // On overflow the sum is replaced by the nearest limit, with room left for adding the start
    // position below.
    if (__builtin_add_overflow(base, Offset, &target)) target = Offset < 0 ? 0 : INT64_MAX - FStartPosition;
    if (Compressed()) {
        FPosition = std::max<int64_t>(target, 0);
        return FPosition;
    }
    platform::TStream& stream = *FCompressedStream;
    stream.Seek(FStartPosition + std::max<int64_t>(target, 0), platform::soBeginning);
    // Read back, so FPosition shows where the underlying stream really stands.
    FPosition = stream.Position() - FStartPosition;
    return FPosition;
}

// Extends the chain to NewSize by writing zeros through Write and puts the position back
// afterwards. Growing from 250 to 480 with blocks of 100 takes writes of 100, 100 and 30 bytes.
void TQRDCompressedBLOBStream::GrowWithZeros(int64_t NewSize) {
    const int64_t extension = NewSize - FUncompressedSize;
    if (extension <= 0) RaiseQRDError(QRDErrBLOBExtension, kMsgExtensionSize, {NewSize, FUncompressedSize, extension});
    const int64_t savedPosition = FPosition;
    // One buffer of at most a block serves every round, however large the extension is.
    const std::vector<uint8_t> zeros(static_cast<size_t>(std::min<int64_t>(BlockSize(), extension)), 0);
    // Write would refuse a position before the end and treat one behind it as another gap.
    FPosition = FUncompressedSize;
    while (FUncompressedSize < NewSize) {
        const int64_t chunk = std::min<int64_t>(static_cast<int64_t>(zeros.size()), NewSize - FUncompressedSize);
        const int64_t put = Write(zeros.data(), chunk);
        if (put != chunk) {
            FPosition = savedPosition;
            RaiseQRDError(QRDErrBLOBGrowWrite, QRDMsgCannotWriteBlock, {FPosition, FUncompressedSize, chunk, put});
        }
    }
    FPosition = savedPosition;
}

// Sets the end of the underlying stream and reads the size back, so a stream that did not take the
// new length raises an error.
void TQRDCompressedBLOBStream::CutUnderlying(int64_t NewEnd) {
    platform::TStream& stream = *FCompressedStream;
    stream.SetSize(NewEnd);
    const int64_t size = stream.Size();
    if (size != NewEnd) RaiseQRDError(QRDErrBLOBTruncateSize, kMsgInvalidStreamSize, {size, NewEnd});
}

// Shortens a chain to NewSize, which must be below the current size; SetSize updates the totals
// afterwards. With blocks of 100, cutting 370 to 250 keeps blocks 0 and 1 and rebuilds block 2
// from its first 50 bytes. Cutting to 200 needs no rebuilding.
void TQRDCompressedBLOBStream::Truncate(int64_t NewSize) {
    const int64_t blockSize = BlockSize();
    const auto full = static_cast<int32_t>(NewSize / blockSize);
    const int64_t rem = NewSize % blockSize;
    const int32_t kept = full + (rem > 0 ? 1 : 0);
    TQRDCompressedStreamBlockHeader header;
    std::vector<uint8_t> compressed;
    if (rem > 0) {
        std::vector<uint8_t> data;
        ReadBlock(full, data);
        if (static_cast<int64_t>(data.size()) < rem)
            RaiseQRDError(QRDErrBLOBUncompressedSize, kMsgUncompressedSize,
                          {rem, static_cast<int64_t>(data.size())});
        // Done before the index or the stream changes, so a block that cannot be read or
        // compressed leaves the chain as it was.
        CompressBlock(data.data(), static_cast<int32_t>(rem), header, compressed);
    }
    FHeaders.SetSize(kept);
    FBLOBDescriptor.NumBlocks = kept;
    platform::TStream& stream = *FCompressedStream;
    if (rem > 0) {
        const int64_t headerPosition = FHeaders.Positions[static_cast<size_t>(full)];
        // Removes the old form of this block and everything behind it, so no remains follow the
        // shorter one written next.
        CutUnderlying(headerPosition);
        SetStreamPosition(stream, headerPosition, QRDErrBLOBTruncatePosition);
        uint8_t bytes[QRDBlockHeaderSize];
        WriteBlockHeader(header, bytes);
        if (stream.Write(bytes, QRDBlockHeaderSize) != QRDBlockHeaderSize)
            RaiseQRDError(QRDErrBLOBTruncateHeader, kMsgErrorWriting);
        if (stream.Write(compressed.data(), header.CompressedSize) != header.CompressedSize)
            RaiseQRDError(QRDErrBLOBTruncateData, kMsgErrorWriting);
        FHeaders.Items[static_cast<size_t>(full)] = header;
    } else {
        // Dropped blocks do not stay at rest behind the chain.
        int64_t end = FStartPosition;
        if (kept > 0) {
            const auto last = static_cast<size_t>(kept - 1);
            end = FHeaders.Positions[last] + FHeaders.Items[last].OffsetToNextHeader;
        }
        CutUnderlying(end);
    }
}

// Growing fills with zeros and shrinking cuts for a chain, while the uncompressed form resizes the
// underlying stream directly. An equal size leaves the chain's blocks alone.
void TQRDCompressedBLOBStream::SetSize(int64_t NewSize) {
    if (NewSize < 0) throw platform::EStreamError(platform::kStreamSizeError);
    if (Compressed()) {
        if (NewSize > FUncompressedSize)
            GrowWithZeros(NewSize);
        else if (NewSize < FUncompressedSize)
            Truncate(NewSize);
    } else {
        FCompressedStream->SetSize(FStartPosition + NewSize);
    }
    FUncompressedSize = NewSize;
    UpdateSizes();
    // A position beyond the new end is pulled back to it; otherwise the next Write would fill the
    // gap and undo the cut.
    if (FPosition > NewSize) FPosition = NewSize;
    // Resizing may have moved the underlying stream, and uncompressed reads and writes start from
    // its position.
    if (!Compressed()) FCompressedStream->Seek(FStartPosition + FPosition, platform::soBeginning);
}

}  // namespace qrd
