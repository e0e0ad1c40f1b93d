#pragma once
// The older engine's streams: a lockable base with block copies, progress and abort; a
// memory stream on the engine memory manager; a file stream with share modes; a
// temporary-file stream with a one-block cache and optional encryption; and a temporary
// stream that lives in memory until its size passes a limit and then moves to a file.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/os/File.h"
#include "platform/os/Stream.h"
#include "qr4/foundation/QR4CriticalSection.h"
#include "qr4/crypto/ciphers/QR4Crypto.h"
#include "qr4/foundation/QR4Memory.h"

namespace qr4 {

class TQR4Stream;

// Progress of a copy in percent; setting Abort stops the copy after the current block.
using TQR4ProgressEvent = std::function<void(TQR4Stream* Sender, double PercentDone, bool& Abort)>;

// Native error codes of the streams.
inline constexpr int32_t QR4ErrCannotCreateFile = 10104;
inline constexpr int32_t QR4ErrCannotOpenFile = 10105;
inline constexpr int32_t QR4ErrSaveShortRead = 10146;
inline constexpr int32_t QR4ErrSaveShortWrite = 10147;
inline constexpr int32_t QR4ErrLoadShortRead = 10148;
inline constexpr int32_t QR4ErrLoadShortWrite = 10149;
inline constexpr int32_t QR4ErrSaveBlockSizeZero = 10418;
inline constexpr int32_t QR4ErrLoadBlockSizeZero = 10419;
inline constexpr int32_t QR4ErrTempBlockRead = 11697;
inline constexpr int32_t QR4ErrTempBlockWrite = 11698;

inline constexpr int32_t QR4DefaultStreamBlockSize = 102400;
inline constexpr int32_t QR4TempStreamBlockSize = 32768;
inline constexpr int32_t QR4DefaultMemoryLimit = 1048576;

// Open modes of the file stream: $FF00 creates (or empties); otherwise the low two bits
// give the access (0 read, 1 write, 2 read and write) and $10, $20, $30, $40 the sharing
// (exclusive, deny write, deny read, deny none).
inline constexpr uint16_t QR4ModeCreate = 0xFF00;

class TQR4Stream : public platform::TStream, public TQR4LockOwner {
public:
    TQR4Stream();
    ~TQR4Stream() override;

    std::string ClassName() const override { return "TQR4Stream"; }

    // The stream's own re-entrant reader-writer lock; the stream operations never take
    // it, their owners do. The lock is made at its first use: most streams never take it.
    virtual void Lock(bool WriteMode);
    virtual void Unlock();
    // Whether the lock has been made.
    bool HasThreadSync() const { return FThreadSync != nullptr; }

    // Copies the whole content into Stream at Stream's position (10418, 10146, 10147).
    // Both positions are put back, also on failure.
    void SaveToStream(platform::TStream& Stream);
    // LoadFromStreamWithPosition(Stream, 0, Stream's size).
    void LoadFromStream(platform::TStream& Stream);
    // Replaces the content with StreamSize bytes of Stream from FromPosition on (10419,
    // 10148, 10149). Both positions are put back, also on failure.
    void LoadFromStreamWithPosition(platform::TStream& Stream, int64_t FromPosition, int64_t StreamSize);
    // File names are the path's bytes (UTF-8). Loading opens with $20 (read, deny write),
    // saving creates ($FF00).
    void LoadFromFile(const std::string& FileName);
    void SaveToFile(const std::string& FileName);

    int32_t BlockSize() const { return FBlockSize; }
    void SetBlockSize(int32_t Value) { FBlockSize = Value; }
    const TQR4ProgressEvent& OnProgress() const { return FOnProgress; }
    void SetOnProgress(TQR4ProgressEvent Value) { FOnProgress = std::move(Value); }
    bool Modified() const { return FModified; }
    void SetModified(bool Value) { FModified = Value; }

protected:
    void DoProgress(double PercentDone);
    // The process's memory manager, made when it does not exist yet.
    static TQR4MemoryManager& Memory();

    int32_t FBlockSize = QR4DefaultStreamBlockSize;

private:
    TQR4ReadWriteThreadSyncByCriticalSections& ThreadSync();

    std::once_flag FThreadSyncMade;
    std::unique_ptr<TQR4ReadWriteThreadSyncByCriticalSections> FThreadSync;
    TQR4ProgressEvent FOnProgress;
    bool FModified = false;
    bool FAbort = false;
};

// An engine stream over any stream, reading and writing at the positions of the stream
// below: for the engine's stream forms (page stores, definitions) written into a caller's
// stream.
class TQR4StreamView : public TQR4Stream {
public:
    explicit TQR4StreamView(platform::TStream& Inner) : FInner(Inner) {}
    int64_t Read(void* Buffer, int64_t Count) override { return FInner.Read(Buffer, Count); }
    int64_t Write(const void* Buffer, int64_t Count) override { return FInner.Write(Buffer, Count); }
    int64_t Seek(int64_t Offset, platform::TSeekOrigin Origin) override { return FInner.Seek(Offset, Origin); }
    void SetSize(int64_t NewSize) override { FInner.SetSize(NewSize); }
    int64_t GetSize() override { return FInner.GetSize(); }

private:
    platform::TStream& FInner;
};

// A growable block of the engine memory manager. The capacity grows by the manager's
// steps (first 1024 bytes), always to a multiple of 4, and shrinks only when a full step
// would be spare. Reads are bounded by the size; a negative position reads and writes
// nothing; bytes added by growing read as zero. The block is zero-filled before release
// while EncryptionInUse is set.
class TQR4MemoryStream : public TQR4Stream {
public:
    // Buffer nil: an empty stream. Otherwise the stream takes Buffer over (a block of the
    // engine memory manager): capacity and size BufferSize, or the block's recorded size
    // when BufferSize is negative.
    explicit TQR4MemoryStream(void* Buffer = nullptr, int32_t BufferSize = 0);
    ~TQR4MemoryStream() override;

    std::string ClassName() const override { return "TQR4MemoryStream"; }

    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override;
    // Stores the new position unchecked (a negative one too).
    int64_t Seek(int64_t Offset, platform::TSeekOrigin Origin) override;
    void SetSize(int64_t NewSize) override;
    int64_t GetSize() override { return FSize; }

    uint8_t* Buffer() const { return FBuffer; }
    int64_t BufferSize() const { return FBufferSize; }
    int64_t StreamSize() const { return FSize; }
    int32_t FastReallocCount() const { return FFastReallocCount; }
    int64_t ReallocDelta() const { return FReallocDelta; }
    // 0 or less stores 0; a positive value is capped at the current growth step.
    void SetReallocDelta(int64_t Value);

private:
    int64_t CurrentStep() const;
    void FreeBuffer() noexcept;

    uint8_t* FBuffer = nullptr;
    int64_t FPosition = 0;
    int64_t FSize = 0;
    int64_t FBufferSize = 0;
    int32_t FFastReallocCount = 0;
    int64_t FReallocDelta = 0;
};

// A file of the operating system. Creating fails with 10104, opening with 10105. The
// ANSI-name constructor uses the platform's mode table, the wide-name one maps the mode
// bit by bit (a file it creates may be opened by others).
class TQR4FileStream : public TQR4Stream {
public:
    TQR4FileStream(const std::string& FileName, uint16_t Mode);
    TQR4FileStream(const std::u16string& FileName, uint16_t Mode);
    ~TQR4FileStream() override = default;

    std::string ClassName() const override { return "TQR4FileStream"; }

    // A failed read or write counts as 0 bytes.
    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override;
    // A position below 0 is not taken: the position stays and is returned.
    int64_t Seek(int64_t Offset, platform::TSeekOrigin Origin) override;
    // Raises platform::EOSError on failure; the position becomes min(old, new size).
    void SetSize(int64_t NewSize) override;
    int64_t GetSize() override;
    // Fills the pieces one after another from Offset in as few transfers as the system
    // allows; the position stays. Fewer bytes only at the end of the file; a failed read
    // counts as 0 bytes.
    int64_t ReadGatheredAt(int64_t Offset, const platform::File::Room* Pieces, size_t Count);

    // Zero bytes over the whole file from position 0 in pieces of 4096 bytes.
    void ZeroFill();

    int Handle() const { return FFile.Descriptor(); }
    const std::string& FileName() const { return FFileName; }
    const std::u16string& UnicodeFileName() const { return FUnicodeFileName; }
    uint16_t Mode() const { return FMode; }

protected:
    uint32_t FAttrFlags = 0;

private:
    platform::File FFile;
    std::string FFileName;
    std::u16string FUnicodeFileName;
    uint16_t FMode;
    int64_t FPosition = 0;
};

// A stream on a temporary file of its own ("QRD…" in TempFolder, removed with the
// stream), in blocks of 32768 bytes of which one is cached. A modified block is written
// back before another block is loaded and before any read, write or size change; whole
// aligned blocks of a write go straight to the file. While EncryptionInUse is set when
// the stream is made, every block is enciphered on its own (Blowfish, mode 0, a random
// 56-byte key that exists only in memory) at exactly the length a later load reads it.
// A block that cannot be loaded raises 11697, one that cannot be written 11698.
class TQR4TempFileStream : public TQR4Stream {
public:
    // A new temporary file holding the bytes of Source (nil: empty), read from its
    // start; Source's position is kept.
    explicit TQR4TempFileStream(platform::TStream* Source);
    ~TQR4TempFileStream() override;

    std::string ClassName() const override { return "TQR4TempFileStream"; }

    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override;
    // Only computes and stores the position (a negative one reads and writes nothing).
    int64_t Seek(int64_t Offset, platform::TSeekOrigin Origin) override;
    void SetSize(int64_t NewSize) override;
    int64_t GetSize() override { return FSize; }

    const std::u16string& FileName() const { return FFileName; }
    bool Encrypted() const { return FEncrypted; }
    const TQR4CryptoInfo& CryptoInfo() const { return FCryptoInfo; }

private:
    int64_t ValidBytes(int64_t BlockNo) const;
    void FlushCache();
    void LoadBlock(int64_t BlockNo);
    void StartEmptyBlock(int64_t BlockNo);
    // Writes Bytes bytes of Data (enciphered on a copy when encryption is on) at the
    // start of block BlockNo; 11698 when the file takes fewer.
    void StoreBlock(int64_t BlockNo, const uint8_t* Data, int64_t Bytes);
    void ChangeSize(int64_t NewSize);
    void RemoveFile() noexcept;

    std::unique_ptr<TQR4FileStream> FFileStream;
    std::u16string FFileName;
    TQR4MemoryBlock FCachedBlock;
    int64_t FCachedBlockNo = -1;
    int64_t FCachedBytes = 0;
    int64_t FPosition = 0;
    int64_t FSize = 0;
    int64_t FWriteCacheBlockNo = -1;
    TQR4CryptoInfo FCryptoInfo;
    TQR4MemoryBlock FTempBlock;
    bool FEncrypted = false;
};

// A stream in memory until its size passes MemoryLimit (by the size setter or by a
// write), then on a temporary-file stream for the rest of its life.
class TQR4TemporaryStream : public TQR4Stream {
public:
    TQR4TemporaryStream();
    ~TQR4TemporaryStream() override;

    std::string ClassName() const override { return "TQR4TemporaryStream"; }

    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override;
    int64_t Seek(int64_t Offset, platform::TSeekOrigin Origin) override;
    void SetSize(int64_t NewSize) override;
    int64_t GetSize() override;

    int32_t MemoryLimit() const { return FMemoryLimit; }
    void SetMemoryLimit(int32_t Value) { FMemoryLimit = Value; }
    TQR4MemoryStream* MemoryStream() const { return FMemoryStream ? &*FMemoryStream : nullptr; }
    TQR4TempFileStream* FileStream() const { return FFileStream.get(); }
    const std::u16string& FileName() const { return FFileName; }
    bool InMemory() const { return FInMemory; }

private:
    platform::TStream& Backing();
    void MoveToDisk();

    int32_t FMemoryLimit = QR4DefaultMemoryLimit;
    // Held in place (one heap block less for every BLOB value); empty once on disk.
    mutable std::optional<TQR4MemoryStream> FMemoryStream;
    std::unique_ptr<TQR4TempFileStream> FFileStream;
    std::u16string FFileName;
    bool FInMemory = true;
};

}  // namespace qr4
