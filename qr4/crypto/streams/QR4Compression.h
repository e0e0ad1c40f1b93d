#pragma once
// The older engine's compression unit: the stream routines (QR4StreamRoutines.h, which
// this header brings in); the whole-buffer compression adapter over zlib, bzip2 and the PPM
// coder; the algorithm names; the file-existence test and temporary file names.
//
// The data CRC-32 of this unit (start value from the caller, no final inversion) is
// qr4::UpdateCRC32 of QR4CryUtil.h, which this header brings in.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/compress/BufferCodec.h"
#include "platform/os/Stream.h"
#include "qr4/crypto/ciphers/QR4CryUtil.h"
#include "qr4/foundation/QR4StreamRoutines.h"

namespace qr4 {

// ---- Compression ------------------------------------------------------------------

// Stored as one byte; values above 3 name no algorithm.
enum TQR4CompressionAlgorithm : uint8_t { qcaNone, qcaZLIB, qcaBZIP, qcaPPM };

// Declared for the public record below; no routine reads it.
enum TQR4CompressionLevel : uint8_t { qclNone, qclFastest, qclNormal, qclMaximum };

struct TQR4Compression {
    TQR4CompressionAlgorithm CompressionAlgorithm = qcaNone;
    uint8_t CompressionMode = 0;  // 0..9, meaning by algorithm
    TQR4CompressionLevel CompressionLevel = qclNone;
};

// Model order and memory of the PPM coder for the modes 1..9.
struct TQR4PPMParameters {
    int32_t MaxOrder;
    int32_t MemoryMB;
};
inline constexpr std::array<TQR4PPMParameters, 9> PPMModeParameters = {{
    {2, 2}, {3, 3}, {4, 7}, {5, 16}, {7, 30}, {8, 30}, {10, 45}, {13, 100}, {16, 100},
}};

// Indexed by the algorithm ordinal.
inline constexpr std::array<std::string_view, 4> CompressionAlgorithmNames = {"NONE", "ZLIB", "BZIP", "PPM"};

// The room of the PPM coded form for InSize bytes: InSize + InSize div 20 + 50.
int64_t PPMEncodeCapacity(int64_t InSize) noexcept;

// Compresses InSize bytes: zlib with Mode = level 0..9, bzip2 with Mode = block size
// 1..9, PPM with Mode = row 1..9 of PPMModeParameters. OutSize is set to 0 first;
// algorithm 0 or InSize 0 then returns false with OutBuffer untouched. On success
// OutBuffer holds exactly OutSize bytes; after any other failure it is empty.
bool CompressBuffer(uint8_t Algorithm, uint8_t Mode, const void* InBuffer, int32_t InSize,
                    std::vector<uint8_t>& OutBuffer, int32_t& OutSize) noexcept;
// Test support: the next CompressBuffer call or TQR4BufferCompressor::Compress (of
// any thread) answers false, as when the compressor yields nothing.
void FailNextCompressBuffer() noexcept;

// Compresses buffer after buffer with one algorithm and mode, each time into
// Room[0..OutSize) the bytes CompressBuffer gives; zlib's working memory is
// taken once for the whole run. Room only ever grows, so a room kept from
// buffer to buffer takes no memory again. Fails as CompressBuffer does (the
// test hook FailNextCompressBuffer included), with OutSize 0.
class TQR4BufferCompressor {
public:
    TQR4BufferCompressor(uint8_t Algorithm, uint8_t Mode);
    ~TQR4BufferCompressor();
    TQR4BufferCompressor(const TQR4BufferCompressor&) = delete;
    TQR4BufferCompressor& operator=(const TQR4BufferCompressor&) = delete;

    bool Compress(const void* InBuffer, int32_t InSize, std::vector<uint8_t>& Room, int32_t& OutSize) noexcept;

private:
    common::RoomCompressor FCore;
};

// Decompresses InSize bytes. On entry OutSize is the expected size, the bound of the
// output: a stream that holds more fails, and so does an expected size of 0 or below.
// The output block grows with the bytes really decompressed, so an expected size read
// from damaged data takes no memory by itself.
// On success OutBuffer holds OutSize bytes (a shorter result keeps its own size, for
// the caller to compare); algorithm 0 or InSize 0 returns false with OutBuffer
// untouched, any other failure leaves it empty. OutSize is 0 after a failure.
bool DecompressBuffer(uint8_t Algorithm, const void* InBuffer, int32_t InSize, std::vector<uint8_t>& OutBuffer,
                      int32_t& OutSize) noexcept;

// Decompresses InSize bytes straight into OutBuffer[0..OutCapacity), for a caller
// that keeps its own room: nothing is allocated for the output. A stream that holds
// more than OutCapacity bytes fails, as does a damaged or cut one, one that holds
// nothing, algorithm 0, no input or no room. On success OutSize is the count written
// (a shorter result keeps its own size, for the caller to compare); 0 after a failure,
// when the room may hold part of the output.
bool DecompressBufferInto(uint8_t Algorithm, const void* InBuffer, int32_t InSize, void* OutBuffer,
                          int32_t OutCapacity, int32_t& OutSize) noexcept;

// The PPM coder on whole buffers. PPMEncode writes the parameter word and the code to
// OutBuffer[0..OutCapacity) and returns the bytes written, word included; 0 when they
// would not fit or the model cannot run. PPMDecode decodes into OutBuffer[0..OutCapacity)
// and returns the bytes decoded; 0 for a word whose letter is not G, output beyond the
// bound or a damaged code.
int32_t PPMEncode(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t OutCapacity, int32_t MaxOrder,
                  int32_t MemoryMB) noexcept;
int32_t PPMDecode(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t OutCapacity) noexcept;

// ---- Algorithm names ----------------------------------------------------------------

// Upper-cases Name and returns the first equal name's algorithm; qcaNone for no match.
TQR4CompressionAlgorithm StrToCompressionAlgorithm(std::string_view Name);
// The name of the ordinal; empty beyond the table.
std::string CompressionAlgorithmToStr(TQR4CompressionAlgorithm Algorithm);

// ---- Files --------------------------------------------------------------------------

// Tests UnicodeFileName when it is not empty, else FileName (the path's bytes, UTF-8);
// false when both are empty. A file exists when it is an existing regular file, whatever
// its readability and whoever holds it open.
bool FileExistsEx(const std::string& FileName, const std::u16string& UnicodeFileName);
bool AnsiFileExists(const char* FileName);
bool WideFileExists(const char16_t* FileName);

// The folder temporary files go to ($TMPDIR when set and not empty, else /tmp), with a
// trailing "/"; read by QR4CompressionStartUp.
extern std::u16string TempFolder;

// Creates a new empty file "QRD" + a unique suffix in TempFolder (mode 0600) and returns
// its full path; the file stays until its user deletes it. Raises platform::EOSError
// when TempFolder is empty or the file cannot be made (FileName is then empty).
void GetTemporaryFileName(std::u16string& FileName);

// Reads the temporary folder (again) into TempFolder.
void QR4CompressionStartUp();
void QR4CompressionShutDown();

}  // namespace qr4
