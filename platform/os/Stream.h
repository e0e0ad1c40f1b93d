#pragma once
// Streams: the abstract base TStream with 64-bit sizes and positions, a
// growable memory stream and a stream over a platform file.
//
// Derived streams implement Read, Write, Seek and SetSize (and may override
// GetSize); everything else is built on these four.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/os/File.h"
#include "platform/text/Exception.h"

namespace platform {

// A stream operation that could not be carried out ("Stream read error",
// "Stream write error", ...).
class EStreamError : public Exception {
public:
    using Exception::Exception;
};

inline constexpr char16_t kStreamReadError[] = u"Stream read error";
inline constexpr char16_t kStreamWriteError[] = u"Stream write error";
inline constexpr char16_t kStreamSeekError[] = u"Invalid stream position";
inline constexpr char16_t kStreamSizeError[] = u"Invalid stream size";
inline constexpr char16_t kMemoryStreamError[] = u"Out of memory while expanding memory stream";

enum TSeekOrigin : uint8_t { soBeginning, soCurrent, soEnd };

class TStream {
public:
    TStream() = default;
    virtual ~TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;

    // Reads up to Count bytes at the position and advances; returns the number
    // read (0 at the end, or for Count <= 0).
    virtual int64_t Read(void* Buffer, int64_t Count) = 0;
    // Writes up to Count bytes at the position and advances; returns the number
    // written.
    virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
    // Moves the position; returns the new position.
    virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
    // Sets the size; the position is kept unless it lies beyond the new end.
    // A negative size raises EStreamError ("Invalid stream size").
    virtual void SetSize(int64_t NewSize) = 0;
    // The size; the default seeks to the end and back.
    virtual int64_t GetSize();

    int64_t Size() { return GetSize(); }
    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t Pos) { Seek(Pos, soBeginning); }

    // Exactly Count bytes or EStreamError ("Stream read error" / "Stream write
    // error"); Count 0 does nothing.
    void ReadBuffer(void* Buffer, int64_t Count);
    void WriteBuffer(const void* Buffer, int64_t Count);

    // Copies Count bytes from Source's position into this stream; Count 0
    // copies the whole of Source from its start. Returns the bytes copied;
    // a short read or write raises EStreamError.
    int64_t CopyFrom(TStream& Source, int64_t Count);
};

// A stream over a growable block of memory. Bytes that become part of the
// stream without being written (growth by SetSize, or a write beyond the end)
// read as zeros. A seek to a negative position raises EStreamError.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    ~TMemoryStream() override;

    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    void SetSize(int64_t NewSize) override;
    int64_t GetSize() override { return FSize; }

    // The data (nullptr while nothing was ever stored); valid until the next
    // size change.
    uint8_t* Memory() { return FMemory.get(); }
    const uint8_t* Memory() const { return FMemory.get(); }
    int64_t Capacity() const { return FCapacity; }
    // Sets the capacity exactly (never below the size).
    void SetCapacity(int64_t NewCapacity);
    // Size and position 0, memory released.
    void Clear();
    // Replaces the content with the whole of Stream (read from its start).
    void LoadFromStream(TStream& Stream);
    // Writes the whole content to Stream at its position.
    void SaveToStream(TStream& Stream);
    void LoadFromFile(const std::string& FileName);
    void SaveToFile(const std::string& FileName);

    // The capacity chosen for a wanted size: at least the size, growing by a
    // quarter of the current capacity, rounded up to a multiple of 8 KiB.
    static int64_t GrowCapacity(int64_t Current, int64_t Wanted);

private:
    struct FreeDeleter {
        void operator()(uint8_t* p) const noexcept;
    };
    std::unique_ptr<uint8_t, FreeDeleter> FMemory;
    int64_t FSize = 0;
    int64_t FPosition = 0;
    int64_t FCapacity = 0;
};

// Open modes of TFileStream: fmCreate, or an access ORed with a share mode.
inline constexpr uint16_t fmCreate = 0xFF00;  // read-write, created anew or emptied
inline constexpr uint16_t fmOpenRead = 0x0000;
inline constexpr uint16_t fmOpenWrite = 0x0001;
inline constexpr uint16_t fmOpenReadWrite = 0x0002;
inline constexpr uint16_t fmShareCompat = 0x0000;     // shares nothing
inline constexpr uint16_t fmShareExclusive = 0x0010;  // shares nothing
inline constexpr uint16_t fmShareDenyWrite = 0x0020;  // others may read
inline constexpr uint16_t fmShareDenyRead = 0x0030;   // others may write
inline constexpr uint16_t fmShareDenyNone = 0x0040;   // others may read and write

// A stream over a file of the operating system. Opening failures raise the
// file's EOSError (EShareViolation when a share mode refuses); a mode outside
// the table raises EOSError with EINVAL. A failed read or write counts as 0
// bytes.
class TFileStream : public TStream {
public:
    TFileStream(const std::string& FileName, uint16_t Mode);
    TFileStream(const std::u16string& FileName, uint16_t Mode);
    ~TFileStream() override = default;

    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    void SetSize(int64_t NewSize) override;
    int64_t GetSize() override;

    const std::string& FileName() const { return FFile.Path(); }
    uint16_t Mode() const { return FMode; }
    int Handle() const { return FFile.Descriptor(); }
    void Flush() { FFile.Flush(); }
    // Closes the file, raising on failure (the destructor closes silently).
    void Close() { FFile.Close(); }

private:
    File FFile;
    uint16_t FMode;
    int64_t FPosition = 0;
};

}  // namespace platform
