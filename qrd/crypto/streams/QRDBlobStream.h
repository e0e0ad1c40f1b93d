#pragma once
// A compressed BLOB value: a chain of blocks in an underlying stream, each a
// 20-byte header followed by the block compressed on its own and guarded by
// the CRC-32 of its uncompressed bytes, presented as a plain stream of the
// uncompressed bytes (random reads, appends, growth with zero bytes and
// truncation). With qcaNone the stream is a window onto the underlying
// stream from the start position on.

#include <array>
#include <cstdint>
#include <vector>

#include "platform/os/Stream.h"
#include "qrd/crypto/streams/QRDBlobHeader.h"
#include "qrd/crypto/streams/QRDBlockHeadersArray.h"
#include "qrd/crypto/streams/QRDCompression.h"
#include "qrd/crypto/streams/QRDStreams.h"

namespace qrd {

// Native error codes of the compressed BLOB stream.
inline constexpr int32_t QRDErrBLOBNotAtStart = 10079;
inline constexpr int32_t QRDErrBLOBLoadNotAtStart = 10080;
inline constexpr int32_t QRDErrBLOBStreamTooSmall = 10081;
inline constexpr int32_t QRDErrBLOBHeaderMissing = 10082;
inline constexpr int32_t QRDErrBLOBNextHeader = 10083;
inline constexpr int32_t QRDErrBLOBWriteInside = 10084;
inline constexpr int32_t QRDErrBLOBCompress = 10085;
inline constexpr int32_t QRDErrBLOBReadData = 10086;
inline constexpr int32_t QRDErrBLOBDecompress = 10087;
inline constexpr int32_t QRDErrBLOBUncompressedSize = 10088;
inline constexpr int32_t QRDErrBLOBChecksum = 10089;
inline constexpr int32_t QRDErrBLOBReadSize = 10090;
inline constexpr int32_t QRDErrBLOBGapPosition = 10091;
inline constexpr int32_t QRDErrBLOBGapSize = 10092;
inline constexpr int32_t QRDErrBLOBTruncateSize = 10093;
inline constexpr int32_t QRDErrBLOBTruncatePosition = 10094;
inline constexpr int32_t QRDErrBLOBTruncateHeader = 10095;
inline constexpr int32_t QRDErrBLOBTruncateData = 10096;
inline constexpr int32_t QRDErrBLOBGrowWrite = 10097;
inline constexpr int32_t QRDErrBLOBExtension = 10098;
inline constexpr int32_t QRDErrBLOBBlockPosition = 10099;
inline constexpr int32_t QRDErrBLOBBlockHeaderWrite = 10100;
inline constexpr int32_t QRDErrBLOBBlockDataWrite = 10101;
inline constexpr int32_t QRDErrBLOBAppendPosition = 10102;
inline constexpr int32_t QRDErrBLOBStartPosition = 10103;

// What the table code keeps of a BLOB value besides its bytes.
struct TQRDBLOBDescriptor {
    int32_t BlockSize = 0;  // uncompressed bytes per block
    int64_t NumBlocks = 0;
    int64_t UncompressedSize = 0;
    int64_t StartPosition = 0;  // offset of the chain in the underlying stream
    uint8_t CompressionAlgorithm = qcaNone;
    uint8_t CompressionMode = 0;
    std::array<uint8_t, 2> Reserved{};
};

// The block size of a new chain created with block size 0, by mode.
int32_t DefaultBLOBBlockSize(uint8_t CompressionMode);

class TQRDCompressedBLOBStream : public TQRDStream {
public:
    // Stream is not owned. ToCreate starts an empty chain (block size 0 takes
    // the default of the mode); otherwise the descriptor's NumBlocks headers
    // are loaded and checked before anything else reads or writes the chain.
    // ToRepair opens a chain whose last headers are missing or damaged with
    // the blocks before them.
    TQRDCompressedBLOBStream(platform::TStream& Stream, const TQRDBLOBDescriptor& BLOBDescriptor, bool ToCreate,
                             bool ToRepair);
    ~TQRDCompressedBLOBStream() override = default;

    int64_t Read(void* Buffer, int64_t Count) override;
    // Compressed: appends at the end only; a write that starts inside the
    // value raises 10084 and changes nothing; a start beyond the end first
    // fills the gap with zero bytes.
    int64_t Write(const void* Buffer, int64_t Count) override;
    int64_t Seek(int64_t Offset, platform::TSeekOrigin Origin) override;
    void SetSize(int64_t NewSize) override;
    int64_t GetSize() override { return FUncompressedSize; }

    uint8_t CompressionMode() const { return FCompressionMode; }
    TQRDCompressionAlgorithm CompressionAlgorithm() const { return FCompressionAlgorithm; }
    // (1 - compressed bytes / size) x 100; 0 without compression or bytes.
    double CompressionRate();
    platform::TStream& CompressedStream() const { return *FCompressedStream; }
    // The descriptor with the current block size, block count and size.
    const TQRDBLOBDescriptor& BLOBDescriptor() const { return FBLOBDescriptor; }
    // The underlying stream's whole size.
    int64_t CompressedSize() const { return FCompressedStream->Size(); }
    // The chain's index: each block's header and its header's offset in the
    // underlying stream.
    const TQRDCompressedStreamBlockHeadersArray& Headers() const { return FHeaders; }

private:
    bool Compressed() const { return FCompressionAlgorithm != qcaNone; }
    // Loads the index of the chain and checks it: each block's data within
    // the stream right behind its header (10083), every block but the last
    // holding exactly BlockSize bytes and the last 1 to BlockSize (10088).
    // Repair mode keeps the blocks before the first that fails instead.
    void LoadHeaders();
    void CheckBlockSizes();
    // The checked uncompressed bytes of block BlockNo.
    void ReadBlock(int32_t BlockNo, std::vector<uint8_t>& Data);
    // Compresses Size bytes into a header and data for one block.
    void CompressBlock(const uint8_t* Data, int32_t Size, TQRDCompressedStreamBlockHeader& Header,
                       std::vector<uint8_t>& Compressed) const;
    // Compresses and writes block BlockNo at its header position.
    void WriteBlock(int32_t BlockNo, const uint8_t* Data, int32_t Size);
    void AppendBlocks(const uint8_t* Data, int64_t Count);
    void GrowWithZeros(int64_t NewSize);
    void Truncate(int64_t NewSize);
    void CutUnderlying(int64_t NewEnd);
    int32_t BlockCount() const { return static_cast<int32_t>(FHeaders.ItemCount); }
    void UpdateSizes();

    bool FRepair;
    TQRDCompressedStreamBlockHeadersArray FHeaders;
    int64_t FUncompressedSize = 0;
    int64_t FCompressedSize = 0;
    int64_t FStartPosition = 0;
    int32_t FCurrentHeader = 0;
    int64_t FPosition = 0;
    uint8_t FCompressionMode;
    TQRDCompressionAlgorithm FCompressionAlgorithm;
    double FCompressionRate = 0;
    platform::TStream* FCompressedStream;
    TQRDBLOBDescriptor FBLOBDescriptor;
};

}  // namespace qrd
