#pragma once
// Internal files: byte streams of any size kept inside a database file as a chain of
// pages. The first page's data area begins with a 10-byte header ("QRSF", the data
// size, the compression algorithm and mode); the data follows it across the chain.
//
// Whole-file access loads the content into DataStream (ReadFile) and stores it again
// (WriteFile), packed with zlib when the file is marked compressed and larger than
// InternalFileCompressionThreshold. Pages go through the page cache when the file has
// one, else straight through the page manager.
//
// Direct access never loads the content: ranges are read and written in place, and
// bytes of the file serve as byte-range locks between processes. Direct access needs
// the disk page manager, whose file offsets it addresses.

#include <cstdint>
#include <functional>
#include <memory>

#include "qrd/crypto/streams/QRDCompression.h"
#include "qrd/crypto/ciphers/QRDCrypto.h"
#include "qrd/crypto/streams/QRDStreams.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDTypes.h"
#include "qrd/storage/pages/QRDPageArrays.h"
#include "qrd/storage/pages/QRDPageManager.h"

namespace qrd {

class TQRDCache;
class TQRDDiskPageManager;

// The internal-file header at the start of the first page's data area.
inline constexpr int32_t QRDInternalFileHeaderSize = 10;
inline constexpr int32_t QRDInternalFileSignatureOffset = 0;  // 4 bytes "QRSF"
inline constexpr int32_t QRDInternalFileSizeOffset = 4;       // UInt32 data bytes
inline constexpr int32_t QRDInternalFileAlgorithmOffset = 8;  // UInt8 compression algorithm
inline constexpr int32_t QRDInternalFileModeOffset = 9;       // UInt8 compression mode
inline constexpr char QRDInternalFileSignature[4] = {'Q', 'R', 'S', 'F'};

class TQRDInternalDBFile;

// The whole-file operations a test hook sees (emptying counts as a write).
enum class TQRDInternalFileOperation : uint8_t { Read, Write, Delete };
// Called before every whole-file read, write, empty or delete of any internal file;
// it may raise to make the operation fail before it changes anything (tests only).
using TQRDInternalFileHook = std::function<void(const TQRDInternalDBFile& File, TQRDInternalFileOperation Operation)>;

class TQRDInternalDBFile {
public:
    // Installs the operation hook of every internal file (an empty one removes it).
    static void SetOperationHook(TQRDInternalFileHook Hook);

    // No pages, StartPageNo -1, sizes 0; an empty memory stream unless bDirectAccess.
    TQRDInternalDBFile(TQRDPageManager* PageManager, uint16_t PageTypeID, int32_t ObjectID, bool bDirectAccess,
                       bool bCompressed, TQRDCache* Cache);
    // Releases the page list, the stream and the own page object; never raises.
    ~TQRDInternalDBFile();
    TQRDInternalDBFile(const TQRDInternalDBFile&) = delete;
    TQRDInternalDBFile& operator=(const TQRDInternalDBFile&) = delete;

    // A new chain for FileSize bytes whose data area holds zeros.
    void CreateFile(uint32_t FileSize, int32_t SessionID, TQRDDBStateType StateType, uint32_t State);
    // Binds the object to the chain that starts at StartPageNo (10698 below 3).
    void OpenFile(int32_t StartPageNo);
    void ReadFile(int32_t SessionID, TQRDDBStateType StateType, uint32_t State);
    // How many times ReadFile was called on this object (test support).
    int64_t ReadCount() const { return FReadCount; }
    void WriteFile(int32_t SessionID, TQRDDBStateType StateType, uint32_t State);
    // Whether WriteFile of DataSize bytes of data would neither add nor free a page:
    // the file read, cached and uncompressed, the size needing the pages it has.
    bool WriteKeepsPages(int64_t DataSize) const;
    void EmptyFile(int32_t SessionID, TQRDDBStateType StateType, uint32_t State);
    void DeleteFile(int32_t SessionID, TQRDDBStateType StateType, uint32_t State);

    void DirectReadBuffer(void* Buffer, int32_t Count, int32_t Position, bool DoNotEncrypt);
    void DirectWriteBuffer(const void* Buffer, int32_t Count, int32_t Position, bool DoNotEncrypt);

    // Waits for the first byte of the first page at most the page manager's lock-byte
    // wait time; false when it could not be taken in that time.
    bool LockFile(bool Exclusive);
    bool UnlockFile(bool Exclusive);

    // Byte locks on the database file's byte that holds data byte ByteNo.
    bool LockByte(int32_t ByteNo);
    bool UnlockByte(int32_t ByteNo);
    bool IsByteLocked(int32_t ByteNo);
    bool IsRegionLocked(int32_t Position, int32_t Count);

    TQRDPageManager* PageManager() const { return LPageManager; }
    TQRDCache* Cache() const { return LCache; }
    TQRDMemoryStream* DataStream() const { return FDataStream.get(); }
    int32_t StartPageNo() const { return FStartPageNo; }
    bool Compressed() const { return FCompressed; }
    bool DirectAccess() const { return FDirectAccess; }
    uint16_t PageTypeID() const { return FPageTypeID; }
    int32_t ObjectID() const { return FObjectID; }
    uint32_t Size() const { return FSize; }
    void SetSize(uint32_t Value) { FSize = Value; }
    uint32_t TotalSize() const { return FTotalSize; }
    void SetTotalSize(uint32_t Value) { FTotalSize = Value; }
    bool FileRead() const { return FFileRead; }
    void SetFileRead(bool Value) { FFileRead = Value; }
    TQRDCompressionAlgorithm CompressionAlgorithm() const { return FCompressionAlgorithm; }
    uint8_t CompressionMode() const { return FCompressionMode; }
    bool ExclusiveLock() const { return FExclusiveLock; }
    // The chain's page numbers in chain order.
    const TQRDPageArray& Pages() const { return *FPages; }

private:
    // Positions are taken in 64 bits, so that a position plus a count never overflows.
    int32_t PositionInPage(int64_t Position) const;
    int64_t PageIndexOfPosition(int64_t Position) const;
    // Chain pages a file of Size data bytes occupies.
    int32_t PageCountOfSize(uint32_t aSize) const;
    bool TryLockFile(bool Exclusive);
    bool TryUnlockFile(bool Exclusive);
    void EnsurePageObject();
    void FreePageObject() noexcept;
    void PackData();
    void UnpackData();
    void RestoreDataBuffer() noexcept;
    void ResizeFileData(uint32_t NewSize, int32_t SessionID, TQRDDBStateType StateType, uint32_t State);
    void WriteChainPageHeader(bool IsFirst, int32_t NextPageNo);

    // Makes the chain page PageNo the page in work: with a cache got from it (read or
    // for update), else the own page object, read unless ForWrite.
    void GetChainPage(int32_t PageNo, bool ForWrite, int32_t SessionID, TQRDDBStateType StateType, uint32_t State);
    // Gives the page in work back: with a cache PutPage, else written when Written.
    void PutChainPage(bool Written);
    // With a cache, releases the page in work after a failure; never raises.
    void DropChainPage() noexcept;
    // Whether the chain's headers are read and written alone (direct access, no cache).
    bool HeadersOnly() const { return FDirectAccess && LCache == nullptr; }
    // Reads the page header (and the file header on the first page) of PageNo into
    // the own page object's buffer.
    void ReadChainHeaderDirect(int32_t PageNo, bool IsFirst);
    // Writes the first Count bytes of the own page object's buffer to page PageNo,
    // plain: whole new chain pages, or the headers alone.
    void WriteChainPageDirect(int32_t PageNo, int32_t Count);
    // Checks the chain length against FSize (a walk that ended too early or too late).
    void CheckChainLength() const;
    // The disk page manager; direct operations raise ErrorCode without one.
    TQRDDiskPageManager& DiskPageManager(int32_t ErrorCode) const;
    // 10647.. / 10651.. / 10658.. range tests of the direct operations.
    void CheckRange(int32_t Count, int32_t Position, int32_t FirstCode) const;
    // The chain page and its data offset inside the page of data byte Position, or
    // raises ErrorCode with the byte message.
    int32_t ChainPageOfByte(int32_t ByteNo, int32_t ErrorCode) const;
    // The database file offset of data byte Position, which lies on the chain.
    int64_t FileOffsetOfByte(TQRDDiskPageManager& Disk, int64_t Position) const;
    void RaiseNotRead(int32_t Code) const;

    TQRDPageManager* LPageManager;
    TQRDCache* LCache;
    std::unique_ptr<TQRDMemoryStream> FDataStream;
    int32_t FStartPageNo = -1;
    uint16_t FPageTypeID;
    int32_t FObjectID;
    bool FDirectAccess;
    bool FCompressed;
    TQRDPage* FPage = nullptr;
    std::unique_ptr<TQRDPage> FOwnPage;
    bool FExclusiveLock = false;
    std::unique_ptr<TQRDPageArray> FPages;
    uint32_t FSize = 0;
    uint32_t FTotalSize = 0;
    TQRDCryptoInfo FCryptoInfo;
    TQRDCompressionAlgorithm FCompressionAlgorithm = qcaNone;
    uint8_t FCompressionMode = 0;
    bool FFileRead = false;
    int64_t FReadCount = 0;
    uint8_t* FTempBuffer = nullptr;
    int32_t FTempSize = 0;
    TQRDMemoryManagerHolder FMemory;
};

}  // namespace qrd
