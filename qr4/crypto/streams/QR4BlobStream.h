#pragma once
// One BLOB value as a seekable stream of its uncompressed bytes, kept inside another
// stream either plainly (algorithm 0) or as a chain of independently compressed blocks,
// each behind a 20-byte block header. Writing is append-only; the owner reads the
// updated descriptor back after writing or resizing and stores it with the bytes.

#include <cstdint>
#include <vector>

#include "qr4/crypto/streams/QR4BlockHeadersArray.h"
#include "qr4/crypto/streams/QR4Compression.h"
#include "qr4/foundation/QR4Records.h"
#include "qr4/crypto/streams/QR4Streams.h"

namespace qr4 {

// The block size a new compressed BLOB gets for a mode when its descriptor says 0.
int32_t DefaultBLOBBlockSize(uint8_t CompressionMode);

class TQR4CompressedBLOBStream : public TQR4Stream {
public:
    // ToCreate starts an empty BLOB at the descriptor's StartPosition; otherwise the
    // existing chain is loaded and checked before anything reads or writes it
    // (10079-10083, 10088, 10103). ToRepair cuts a chain that ends early or holds an
    // inconsistent header instead of failing. Stream is not owned.
    TQR4CompressedBLOBStream(platform::TStream& Stream, const TQR4BLOBDescriptor& BLOBDescriptor, bool ToCreate,
                             bool ToRepair);
    ~TQR4CompressedBLOBStream() override = default;

    std::string ClassName() const override { return "TQR4CompressedBLOBStream"; }

    int64_t Read(void* Buffer, int64_t Count) override;
    // Appends at the end of the value (a position beyond it first fills the gap with
    // zeros); a position inside the value raises 10084 and changes nothing.
    int64_t Write(const void* Buffer, int64_t Count) override;
    int64_t Seek(int64_t Offset, platform::TSeekOrigin Origin) override;
    void SetSize(int64_t NewSize) override;
    int64_t GetSize() override { return FUncompressedSize; }

    platform::TStream& CompressedStream() const { return FCompressedStream; }
    TQR4CompressionAlgorithm CompressionAlgorithm() const { return FCompressionAlgorithm; }
    uint8_t CompressionMode() const { return FCompressionMode; }
    const TQR4BLOBDescriptor& BLOBDescriptor() const { return FBLOBDescriptor; }
    // The size of the whole underlying stream.
    int64_t CompressedSize() const { return FCompressedStream.Size(); }
    // Percentage saved: (1 - compressed / uncompressed) x 100; 0 when stored plainly.
    double CompressionRate();
    // The block headers in chain order with the positions of the headers.
    const TQR4CompressedStreamBlockHeadersArray& Headers() const { return FHeaders; }

private:
    // Loads the chain's headers and checks them: each block's data within the stream
    // right behind its header (10083), every block but the last holding exactly
    // BlockSize bytes and the last 1 to BlockSize (10088). Repair mode keeps the blocks
    // before the first that fails instead.
    void LoadHeaders();
    void CheckBlockSizes();
    void UpdateSizes();
    int64_t ChainBlockSize() const;
    // Decompresses block k into out and checks it (10086-10089) and its size in the chain (10088).
    void ReadBlock(int64_t k, std::vector<uint8_t>& out);
    void CompressBlock(const uint8_t* Data, int32_t Size, TQR4CompressedStreamBlockHeader& Header,
                       std::vector<uint8_t>& Out);
    // Compresses and writes block k at Positions[k] (10085, 10099-10101).
    void WriteBlock(int64_t k, const uint8_t* Data, int32_t Size);
    void Append(const uint8_t* Data, int64_t Count, int64_t& Written);
    void Grow(int64_t NewSize);
    void Shrink(int64_t NewSize);

    bool FRepair;
    TQR4CompressedStreamBlockHeadersArray FHeaders;
    int64_t FUncompressedSize = 0;
    int64_t FCompressedSize = 0;
    int64_t FStartPosition = 0;
    int64_t FCurrentHeader = 0;
    int64_t FPosition = 0;
    uint8_t FCompressionMode = 0;
    TQR4CompressionAlgorithm FCompressionAlgorithm = qcaNone;
    double FCompressionRate = 0;
    platform::TStream& FCompressedStream;
    TQR4BLOBDescriptor FBLOBDescriptor;
};

}  // namespace qr4
