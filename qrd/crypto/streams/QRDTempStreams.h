#pragma once
// Temporary streams: a stream over a fresh temporary file read and written
// through a one-block cache (its blocks enciphered with a random per-stream
// key when the process uses database encryption), and a stream that starts
// in memory and moves to such a file once it grows beyond a limit.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/os/TempFile.h"
#include "qrd/crypto/ciphers/QRDCrypto.h"
#include "qrd/crypto/streams/QRDStreams.h"

namespace qrd {

inline constexpr int32_t QRDErrTempFileReadBlock = 11697;
inline constexpr int32_t QRDErrTempFileWriteBlock = 11698;

inline constexpr int32_t QRDTempFileBlockSize = 32768;
inline constexpr int32_t QRDTemporaryStreamMemoryLimit = 1048576;
inline constexpr int32_t QRDTempFileKeySize = 56;

// A stream over a new temporary file ("QRD…", mode 0600), removed when the
// stream is freed. Block n covers bytes n x 32768 .. n x 32768 + 32767 and is
// stored at the same offset of the file. When EncryptionInUse is set at
// creation, every block is enciphered on its own (Blowfish, mode 0, a key of
// 56 random bytes that lives only in this object) at exactly the length a
// later load reads: 32768 bytes, or size - block start for the last block.
class TQRDTempFileStream : public TQRDStream {
public:
    // Source, when given, is copied whole into the new stream, whose position
    // then becomes Source's position. Creating the file fails with 10104.
    explicit TQRDTempFileStream(TQRDStream* Source = nullptr);
    // Closes and removes the file; a block still to be written is dropped.
    ~TQRDTempFileStream() override;

    int64_t Read(void* Buffer, int64_t Count) override;
    // Returns Count, or 0 when a block the write touches cannot be loaded.
    int64_t Write(const void* Buffer, int64_t Count) override;
    // A resulting position below 0 is not taken: the position stays.
    int64_t Seek(int64_t Offset, platform::TSeekOrigin Origin) override;
    void SetSize(int64_t NewSize) override;
    int64_t GetSize() override { return FSize; }

    // The temporary file's path (UTF-8).
    const std::string& FileName() const { return FFile.Path(); }
    bool Enciphering() const { return FTempBlock != nullptr; }

private:
    void LoadBlock(int64_t BlockNo);
    void WriteBlock(int64_t BlockNo);
    void Flush();
    // Makes BlockNo the cached block for a write that covers it whole or in
    // part; false when it cannot be loaded.
    bool TakeBlockForWrite(int64_t BlockNo, bool Partial);
    // Grows an enciphering stream: the old last block is rewritten at its new
    // length and every block up to the new end is written, grown bytes 0.
    void GrowEnciphered(int64_t NewSize);
    void ShrinkEnciphered(int64_t NewSize);
    void CopySource(TQRDStream& Source);
    void ReleaseBuffers() noexcept;

    platform::TempFile FFile;
    uint8_t* FCachedBlock = nullptr;
    int64_t FCachedBlockNo = -1;
    int64_t FCachedBytes = 0;
    int64_t FPosition = 0;
    int64_t FSize = 0;
    int64_t FWriteCacheBlockNo = -1;
    TQRDCryptoInfo FCryptoInfo;
    uint8_t* FTempBlock = nullptr;
};

// Starts as a memory stream; the first size change above MemoryLimit, or a
// write that would take it there, moves its bytes and position into a
// TQRDTempFileStream, where it stays until it is freed.
class TQRDTemporaryStream : public TQRDStream {
public:
    TQRDTemporaryStream();
    ~TQRDTemporaryStream() override;

    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override;
    int64_t Seek(int64_t Offset, platform::TSeekOrigin Origin) override;
    void SetSize(int64_t NewSize) override;
    int64_t GetSize() override;

    int32_t MemoryLimit() const { return FMemoryLimit; }
    void SetMemoryLimit(int32_t Value) { FMemoryLimit = Value; }
    TQRDMemoryStream* MemoryStream() const { return FMemoryStream.get(); }
    TQRDTempFileStream* FileStream() const { return FFileStream.get(); }
    const std::u16string& FileName() const { return FFileName; }
    bool InMemory() const { return FInMemory; }

private:
    void MoveToDisk();
    TQRDStream& Inner() const;

    int32_t FMemoryLimit = QRDTemporaryStreamMemoryLimit;
    std::unique_ptr<TQRDMemoryStream> FMemoryStream;
    std::unique_ptr<TQRDTempFileStream> FFileStream;
    std::u16string FFileName;
    bool FInMemory = true;
};

}  // namespace qrd
