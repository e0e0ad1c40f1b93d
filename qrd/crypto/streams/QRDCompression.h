#pragma once
// The compression adapter: one pair of whole-buffer routines that choose
// zlib, bzip2 or the PPM coder by an algorithm byte and a mode byte, report
// success as a Boolean and never raise. This header also brings in the
// engine's streams, the stream routines and the file routines.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/compress/BufferCodec.h"
#include "qrd/crypto/streams/QRDCryptoInfoStream.h"
#include "qrd/crypto/streams/QRDFileRoutines.h"
#include "qrd/crypto/streams/QRDStreamRoutines.h"
#include "qrd/crypto/streams/QRDStreams.h"

namespace qrd {

// Stored as a plain byte.
enum TQRDCompressionAlgorithm : uint8_t { qcaNone, qcaZLIB, qcaBZIP, qcaPPM };

enum TQRDCompressionLevel : uint8_t { qclNone, qclFastest, qclNormal, qclMaximum };

struct TQRDCompression {
    TQRDCompressionAlgorithm CompressionAlgorithm = qcaNone;
    uint8_t CompressionMode = 0;
    TQRDCompressionLevel CompressionLevel = qclNone;
};

// Model order and memory of the PPM coder for the modes 1..9.
struct TQRDPPMParameters {
    int32_t ModelOrder;
    int32_t MemoryMB;
};
inline constexpr std::array<TQRDPPMParameters, 9> QRDPPMModeParameters = {{
    {2, 2}, {3, 3}, {4, 7}, {5, 16}, {7, 30}, {8, 30}, {10, 45}, {13, 100}, {16, 100},
}};

// Indexed by the algorithm number.
inline constexpr std::array<std::string_view, 4> QRDCompressionAlgorithmNames = {"NONE", "ZLIB", "BZIP", "PPM"};

// The coded form's room for InSize bytes: InSize + InSize div 20 + 50.
int64_t PPMEncodeCapacity(int64_t InSize);

// Compresses InSize bytes (zlib: Mode = level 0..9; bzip2: Mode = block size
// 1..9; PPM: Mode 1..9 of the mode table). OutSize is set to 0 first. On
// success OutBuffer holds exactly OutSize compressed bytes; on failure it
// is empty and OutSize is 0.
bool CompressBuffer(uint8_t Algorithm, uint8_t Mode, const void* InBuffer, int32_t InSize,
                    std::vector<uint8_t>& OutBuffer, int32_t& OutSize) noexcept;
// Test support: the next CompressBuffer call or TQRDBufferCompressor::Compress
// (of any thread) answers false, as when the compressor yields nothing.
void FailNextCompressBuffer() noexcept;

// Compresses buffer after buffer with one algorithm and mode, each time into
// Room[0..OutSize) the bytes CompressBuffer gives; zlib's working memory is
// taken once for the whole run. Room only ever grows, so a room kept from
// buffer to buffer takes no memory again. Fails as CompressBuffer does (the
// test hook FailNextCompressBuffer included), with OutSize 0.
class TQRDBufferCompressor {
public:
    TQRDBufferCompressor(uint8_t Algorithm, uint8_t Mode);
    ~TQRDBufferCompressor();
    TQRDBufferCompressor(const TQRDBufferCompressor&) = delete;
    TQRDBufferCompressor& operator=(const TQRDBufferCompressor&) = delete;

    bool Compress(const void* InBuffer, int32_t InSize, std::vector<uint8_t>& Room, int32_t& OutSize) noexcept;

private:
    common::RoomCompressor FCore;
};

// Decompresses InSize bytes. On entry OutSize is the expected uncompressed
// size, the bound of the output: a stream that holds more fails, and so
// does an expected size of 0 or below. The output block grows with the bytes
// really decompressed, so an expected size read from damaged data takes no
// memory by itself. On success OutBuffer holds OutSize
// bytes (a shorter result keeps its own size); on failure it is empty and
// OutSize is 0.
bool DecompressBuffer(uint8_t Algorithm, const void* InBuffer, int32_t InSize, std::vector<uint8_t>& OutBuffer,
                      int32_t& OutSize) noexcept;

// Decompresses InSize bytes straight into OutBuffer[0..OutCapacity), for a
// caller that keeps its own room: nothing is allocated for the output. A
// stream that holds more than OutCapacity bytes fails, as does a damaged or
// cut one, one that holds nothing, an unknown algorithm, no input or no room.
// On success OutSize is the count written (a shorter result keeps its own
// size); 0 after a failure, when the room may hold part of the output.
bool DecompressBufferInto(uint8_t Algorithm, const void* InBuffer, int32_t InSize, void* OutBuffer,
                          int32_t OutCapacity, int32_t& OutSize) noexcept;

// The PPM coder on whole buffers. PPMEncode writes the parameter word and
// the code into OutBuffer[0..OutCapacity) and returns the bytes written, or 0
// when they would not fit or the model memory cannot be had. PPMDecode
// decodes into OutBuffer[0..OutCapacity) and returns the bytes decoded, or 0
// for another variant, output beyond the bound or a damaged code.
int32_t PPMEncode(const uint8_t* InBuffer, int32_t InSize, uint8_t* OutBuffer, int32_t OutCapacity,
                  int32_t MaxOrder, int32_t MemoryMB) noexcept;
int32_t PPMDecode(const uint8_t* InBuffer, int32_t InSize, uint8_t* OutBuffer, int32_t OutCapacity) noexcept;

// Upper-cases Name and finds it in the name table; no match gives qcaNone.
TQRDCompressionAlgorithm StrToCompressionAlgorithm(std::string_view Name);
// The name at the algorithm's index; empty beyond the table.
std::string CompressionAlgorithmToStr(TQRDCompressionAlgorithm Algorithm);

}  // namespace qrd
