#pragma once
// Internal files: byte arrays kept inside the database file as chains of pages, with
// a 12-byte header ("QRSF", the size, 0) at the start of the first page's data.
// TQR4InternalDBFile is read and written whole through the page cache under a
// session; TQR4InternalLockedDBFile has a fixed size, is written once past the cache
// when it is made, and is afterwards only opened and deleted.
//
// A damaged chain (a size its pages cannot hold, a loop, a link out of the file) is
// refused before any memory is sized by it.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qr4/foundation/QR4Arrays.h"
#include "qr4/foundation/QR4Types.h"

namespace qr4 {

class TQR4DiskPageManager;

// Size of the header at the start of an internal file's first page data.
inline constexpr int32_t QR4InternalFileHeaderSize = 12;

// Test hook of the internal files (none is set outside tests): counts the reads from
// pages and the writes of each file by its first page, and fails the next read or write
// of a chosen file before it does anything.
class TQR4InternalFileHook {
public:
    void FailNext(int32_t StartPageNo, bool Write, int32_t ErrorCode, std::string Text);
    void Clear();
    int32_t Reads(int32_t StartPageNo) const;
    int32_t Writes(int32_t StartPageNo) const;
    // For the files: an operation begins (raises when it is the chosen one).
    void Begin(int32_t StartPageNo, bool Write);

private:
    mutable std::mutex FLock;
    std::map<int32_t, int32_t> FReads;
    std::map<int32_t, int32_t> FWrites;
    int32_t FFailPageNo = -1;
    bool FFailWrite = false;
    int32_t FErrorCode = 0;
    std::string FText;
};

class TQR4InternalDBFile {
public:
    // Installs the test hook for every internal file (nil: none).
    static void SetHook(TQR4InternalFileHook* Hook);

    TQR4InternalDBFile(TQR4DiskPageManager* PageManager, uint16_t PageTypeID,
                       TQR4IsPageSynchronizationRequired IsSynchronizationRequired = {});
    ~TQR4InternalDBFile();
    TQR4InternalDBFile(const TQR4InternalDBFile&) = delete;
    TQR4InternalDBFile& operator=(const TQR4InternalDBFile&) = delete;

    void CreateFile(int32_t SessionID, int32_t ObjectID);
    void OpenFile(int32_t StartPageNo, bool OpenExclusive);
    void ReadFile(int32_t SessionID);
    // A new zero-filled buffer of NewSize bytes (none for 0 or less); the caller fills it.
    void ResizeFileData(int32_t NewSize);
    void WriteFile(int32_t SessionID);
    void EmptyFile(int32_t SessionID);
    void DeleteFile(int32_t SessionID, int32_t StartPageNo);

    // The object id the file's first page must carry when read (AnyOwner: not checked).
    static constexpr int32_t AnyOwner = INT32_MIN;
    void SetOwnerID(int32_t ObjectID) { FOwnerID = ObjectID; }

    int32_t StartPageNo() const { return FStartPageNo; }
    bool IsLoaded() const { return FIsLoaded; }
    int32_t Size() const { return FFileData.Size; }
    uint8_t* Buffer() const { return FFileData.Buffer; }
    const TQR4IntegerArray& Pages() const { return *FFileData.Pages; }

private:
    void RequireOpened(const char* Operation) const;
    void DropBuffer() noexcept;
    void ResetToStart();
    // Whether a page number may be a link of a chain in this file.
    bool IsChainPage(int32_t PageNo) const;
    // Whether the header's page count and a database file of Size bytes both hold Pages pages.
    bool HoldsPages(int64_t Pages, int64_t Size) const;
    // The file's size as last known answers when it is enough; only a shortfall asks the
    // system for the size again.
    bool FileHoldsPages(int64_t Pages) const;
    // Refuses a page of the chain that is not this file's (type, header, owner).
    void CheckChainPage(const TQR4Page* Page, bool First);

    TQR4DiskPageManager* LPageManager;
    int32_t FStartPageNo = -1;
    int32_t FOwnerID = AnyOwner;
    uint16_t FPageTypeID;
    bool FExclusive = false;
    bool FIsLoaded = false;
    TQR4IsPageSynchronizationRequired FIsSynchronizationRequired;
    TQR4FileData FFileData;
};

class TQR4InternalLockedDBFile {
public:
    TQR4InternalLockedDBFile(TQR4DiskPageManager* PageManager, uint16_t PageTypeID);
    ~TQR4InternalLockedDBFile();
    TQR4InternalLockedDBFile(const TQR4InternalLockedDBFile&) = delete;
    TQR4InternalLockedDBFile& operator=(const TQR4InternalLockedDBFile&) = delete;

    void CreateFile(int64_t FileSize, int32_t ObjectID);
    // False when the start page's byte lock could not be had within 600,000 ms.
    bool OpenFile(int32_t StartPageNo);
    // Frees the pages of the open file under session -2.
    void DeleteFile(int32_t StartPageNo);

    int32_t StartPageNo() const { return FStartPageNo; }
    int64_t Size() const { return FSize; }
    const TQR4IntegerArray& Pages() const { return FPages; }

private:
    int32_t PageCountFor(int64_t FileSize) const;
    void WalkChain(int32_t StartPageNo);

    TQR4DiskPageManager* LPageManager;
    int32_t FStartPageNo = -1;
    uint16_t FPageTypeID;
    int64_t FSize = 0;
    TQR4IntegerArray FPages{0, 10, 100};
};

}  // namespace qr4
