#pragma once
// The engine's streams: a lockable base with block copies, progress and
// abort; a memory stream over a block of the engine memory manager; a file
// stream of the operating system.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/os/File.h"
#include "platform/os/Stream.h"
#include "qrd/foundation/QRDCriticalSection.h"
#include "qrd/foundation/QRDMemory.h"

namespace qrd {

class TQRDStream;

// Progress of a copy in percent; setting Abort stops the copy after the
// current chunk.
using TQRDProgressEvent = std::function<void(TQRDStream* Sender, double PercentDone, bool& Abort)>;

// Native error codes of the streams.
inline constexpr int32_t QRDErrSaveBlockSizeZero = 10418;
inline constexpr int32_t QRDErrLoadBlockSizeZero = 10419;
inline constexpr int32_t QRDErrSaveShortRead = 10146;
inline constexpr int32_t QRDErrSaveShortWrite = 10147;
inline constexpr int32_t QRDErrLoadShortRead = 10148;
inline constexpr int32_t QRDErrLoadShortWrite = 10149;
inline constexpr int32_t QRDErrCannotCreateFile = 10104;
inline constexpr int32_t QRDErrCannotOpenFile = 10105;

inline constexpr int32_t QRDDefaultStreamBlockSize = 102400;

class TQRDStream : public platform::TStream {
public:
    TQRDStream();
    ~TQRDStream() override;

    // The stream's own exclusive lock; the stream operations never take it.
    virtual void Lock();
    virtual void Unlock();

    // Copies the whole content to Stream at Stream's position (10418, 10146,
    // 10147). Both positions are put back, also on failure. Reports and the abort
    // come after each block; between two files with no progress handler the bytes
    // move in runs of blocks, and a run that falls short is moved again block by
    // block, so the errors and the bytes written are those of the block copy.
    void SaveToStream(platform::TStream& Stream);
    // Replaces the content with StreamSize bytes of Stream from FromPosition
    // (10419, 10148, 10149). Both positions are put back, also on failure. Blocks
    // and runs of blocks as for SaveToStream.
    void LoadFromStreamWithPosition(platform::TStream& Stream, int64_t FromPosition, int64_t StreamSize);
    void LoadFromStream(platform::TStream& Stream);
    // File names are the path's bytes (UTF-8).
    void LoadFromFile(const std::string& FileName);
    void SaveToFile(const std::string& FileName);
    // Size 0, then position 0.
    void Reset();

    int32_t BlockSize() const { return FBlockSize; }
    void SetBlockSize(int32_t Value) { FBlockSize = Value; }
    const TQRDProgressEvent& OnProgress() const { return FOnProgress; }
    void SetOnProgress(TQRDProgressEvent Value) { FOnProgress = std::move(Value); }
    bool Modified() const { return FModified; }
    void SetModified(bool Value) { FModified = Value; }

protected:
    void DoProgress(double PercentDone);
    TQRDMemoryManager& Memory() const { return FMemory.Manager(); }

private:
    // Bytes moved per read and write when copying Count bytes between this stream and
    // Other: the block size, or 1 MiB rounded up to whole blocks between two files when
    // there is no progress handler.
    int64_t RunBytes(const platform::TStream& Other, int64_t Count) const;

    TQRDMemoryManagerHolder FMemory;
    TQRDReadWriteThreadSyncBySingleCriticalSection FThreadSync;
    int32_t FBlockSize = QRDDefaultStreamBlockSize;
    TQRDProgressEvent FOnProgress;
    bool FModified = false;
    bool FAbort = false;
};

// A growable buffer from the engine memory manager. Capacity grows by steps
// that grow with the buffer (first 1024 bytes), always to a multiple of 4,
// and shrinks only when a full step is spare. Bytes added by growing (a
// larger size, or a write past the end and the gap before it) read as zero.
// The buffer is zero-filled before it is freed while EncryptionInUse is set
// (or after SetWipeOnFree).
class TQRDMemoryStream : public TQRDStream {
public:
    // Buffer nil: an empty stream. Otherwise the stream takes Buffer over (it
    // must be an engine memory block): capacity and size BufferSize, or the
    // block's recorded size when BufferSize is negative.
    explicit TQRDMemoryStream(void* Buffer = nullptr, int32_t BufferSize = 0);
    ~TQRDMemoryStream() override;

    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override;
    // A position below 0 is not taken: the position stays and is returned.
    int64_t Seek(int64_t Offset, platform::TSeekOrigin Origin) override;
    void SetSize(int64_t NewSize) override;
    int64_t GetSize() override { return FSize; }

    // Takes aBuffer over without freeing the current buffer.
    void SetBuffer(void* aBuffer, int32_t aBufferSize);
    // Fixes the growth step when NewSize exceeds both size and capacity.
    void SetApproximateSize(int32_t NewSize);
    // Zero-fill the buffer before freeing it whatever EncryptionInUse says
    // (for streams that carried a password or key).
    void SetWipeOnFree(bool Value) { FWipeOnFree = Value; }

    uint8_t* Buffer() const { return FBuffer; }
    int64_t StreamSize() const { return FSize; }
    int64_t BufferSize() const { return FBufferSize; }
    int32_t FastReallocCount() const { return FFastReallocCount; }
    int64_t ReallocDelta() const { return FReallocDelta; }

private:
    int64_t CurrentStep() const;
    void FreeBuffer();
    void Grow(int64_t NewSize);

    uint8_t* FBuffer = nullptr;
    int64_t FPosition = 0;
    int64_t FSize = 0;
    int64_t FBufferSize = 0;
    int32_t FFastReallocCount = 0;
    int64_t FReallocDelta = 0;
    bool FDeltaSet = false;
    bool FWipeOnFree = false;
};

// A file of the operating system. Mode $FF00 creates (or truncates) the
// file; other modes open an existing one: low two bits the access (0 read,
// 1 write, 2 read and write), bits $F0 the sharing. The two constructors map
// the mode differently. Creating fails with 10104, opening with 10105.
class TQRDFileStream : public TQRDStream {
public:
    TQRDFileStream(const std::string& FileName, uint16_t Mode);
    TQRDFileStream(const std::u16string& FileName, uint16_t Mode);
    ~TQRDFileStream() override = default;

    // A failed read or write counts as 0 bytes.
    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override;
    // A position below 0 is not taken: the position stays and is returned.
    int64_t Seek(int64_t Offset, platform::TSeekOrigin Origin) override;
    // Raises platform::EOSError on failure; the position moves to the new
    // end when it lay beyond it.
    void SetSize(int64_t NewSize) override;
    int64_t GetSize() override;

    // Zero bytes over the whole size in 4096-byte chunks; position at the end.
    void ZeroFill();

    // From now on, once Step bytes have been written since the last request, asks the
    // system to start writing them to the disk (for a file flushed soon after it is
    // written: the flush then waits for less). 0 stops it. Changes no byte and no
    // durability: only the flush makes the file durable.
    void SetWriteBehind(int64_t Step);

    int Handle() const { return FFile.Descriptor(); }
    const std::string& FileName() const { return FFileName; }
    const std::u16string& UnicodeFileName() const { return FUnicodeFileName; }
    uint16_t Mode() const { return FMode; }
    uint32_t AttrFlags() const { return FAttrFlags; }

private:
    platform::File FFile;
    std::string FFileName;
    std::u16string FUnicodeFileName;
    uint16_t FMode;
    uint32_t FAttrFlags = 0;
    int64_t FPosition = 0;
    int64_t FWriteBehindStep = 0;
    int64_t FWriteBehindFrom = 0;  // the first byte written since the last request

    void Written(int64_t From, int64_t Count);
};

}  // namespace qrd
