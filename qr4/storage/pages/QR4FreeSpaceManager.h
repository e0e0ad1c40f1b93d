#pragma once
// The free-space maps of a format-4 file: PFS pages (one bit per page, set when the
// page is in use), and per group of extents a GAM page (extents with a page in use)
// and an SGAM page (full extents). The maps live in the file and are read anew by
// every operation; pages are handed out lowest extent first and the file grows
// when none is free.

#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "qr4/foundation/QR4Types.h"  // TQR4LockParams

namespace qr4 {

class TQR4DiskPageManager;

// The maps as the FSM page types number them (not the page header's PageType).
inline constexpr int32_t FSMPageTypePFS = 0;
inline constexpr int32_t FSMPageTypeGAM = 1;
inline constexpr int32_t FSMPageTypeSGAM = 2;

// The ObjectID of every map page.
inline constexpr int32_t FSMObjectID = -5;

class TQR4DatabaseFreeSpaceManager {
public:
    TQR4DatabaseFreeSpaceManager(TQR4DiskPageManager* aPageManager, const TQR4LockParams& aLockParams);
    // Wipes the page buffer (it held map pages of the file, deciphered ones too).
    ~TQR4DatabaseFreeSpaceManager();
    TQR4DatabaseFreeSpaceManager(const TQR4DatabaseFreeSpaceManager&) = delete;
    TQR4DatabaseFreeSpaceManager& operator=(const TQR4DatabaseFreeSpaceManager&) = delete;

    // Lays out pages 0 to 2 of a new, empty file and writes the header.
    void CreateFreeSpaceManager();
    // A page now marked in use (the argument is not used).
    int32_t GetPage(int32_t DesiredStartPageNo);
    // Marks a page in use as free, then cuts free pages off the end of the file.
    void FreePage(int32_t PageNo);
    // After a FreePage that raised: the page is still in use in the maps, which, but for an
    // extent marked not full, are as they were.
    bool LastFreeLeftPageInUse() const { return FLastFreeLeftPageInUse; }
    int32_t GetFreePageCount();

    // A map page's bytes are read from the file, except while only this open can change
    // the file: then the bytes it last read or wrote of that page are taken.
    void ReadFSMPage(int32_t PageNo, int32_t FSMPageType);
    void WriteFSMPage(int32_t PageNo, int32_t FSMPageType);
    // Something else wrote over the page, or the file was cut before it: its bytes are
    // read from the file again.
    void ForgetPage(int32_t PageNo);
    void ForgetPagesFrom(int32_t PageNo);
    // How many map pages' bytes are kept (for tests).
    size_t KnownPageCount();

    // The working copy of a map (for tests).
    const std::vector<uint8_t>& WorkingCopy(int32_t FSMPageType) const { return FMaps[FSMPageType]; }

private:
    int32_t BitsPerMap() const;
    void Prepare();
    // The locking frame of GetPage, FreePage and GetFreePageCount.
    void InFrame(int32_t LockCode, int32_t UnlockCode, const std::function<void()>& Work);
    int32_t AddPageAtEnd(int32_t ReadPFSPageNo, bool NewPFSRequired);
    void TruncateFreeTail();
    bool Bit(int32_t FSMPageType, int64_t BitNo, int32_t Code) const;
    // Sets a bit of a map in memory; true when its value changed.
    bool SetBit(int32_t FSMPageType, int64_t BitNo, bool Value, int32_t Code);
    void BumpState();
    // A page of an extent with room that an allocation marked in use.
    struct TTakenPage {
        int32_t PageNo = -1;
        int32_t PFSPage = -1;
        int32_t SGAMPage = -1;
        int32_t ExtentBit = -1;
        bool MarkedFull = false;  // the allocation wrote its extent full
    };
    // An allocation that raises after it marked its page in use marks it free again.
    void GiveBack(const TTakenPage& Taken) noexcept;
    void ReadFSMPageFromFile(int32_t PageNo, int32_t FSMPageType);
    // The kept bytes of the page into FMaps[FSMPageType]; false when none of that type are kept.
    bool TakeKnownPage(int32_t PageNo, int32_t FSMPageType);
    // FMaps[FSMPageType] is what the file now holds of the page.
    void KeepKnownPage(int32_t PageNo, int32_t FSMPageType);

    // The working copy of a map changed in memory: it no longer holds kept bytes.
    void WorkingCopyChanged(int32_t FSMPageType) { FSource[FSMPageType] = {}; }
    // All bits of a working copy cleared.
    void ClearWorkingCopy(int32_t FSMPageType);
    // The first clear bit of a map from From (0 or more) to To (both included), or To + 1
    // when every one is set; a bit outside the map raises Code, as Bit does.
    int64_t NextClearBit(int32_t FSMPageType, int64_t From, int64_t To, int32_t Code) const;

    // The map bytes of map pages as the file holds them, by page number, kept only while
    // only this open can change the file (TQR4DiskPageManager::HeaderChangesOnlyHere). A
    // forgotten page keeps its entry and storage, marked not valid; every keeping gives the
    // entry a new serial.
    struct TKnownPage {
        int32_t FSMPageType = 0;
        bool Valid = false;
        uint64_t Serial = 0;
        std::vector<uint8_t> Map;
    };
    std::mutex FKnownGuard;
    std::unordered_map<int32_t, TKnownPage> FKnownPages;
    uint64_t FLastSerial = 0;
    // Which kept bytes each working copy holds unchanged (page -1: none), so that taking
    // them again copies nothing. Touched only by the map operations, which one thread runs
    // at a time under the file lock.
    struct TWorkingSource {
        int32_t PageNo = -1;
        uint64_t Serial = 0;
    };
    TWorkingSource FSource[3];

    TQR4DiskPageManager* LPageManager;
    TQR4LockParams FLockParams;
    std::vector<uint8_t> FMaps[3];
    // One whole map page as read or written, kept from one transfer to the next.
    std::vector<uint8_t> FPage;
    int32_t PagePerExt = 0;
    int32_t PFSCount = 0;
    int32_t GAMCount = 0;
    bool FLastFreeLeftPageInUse = false;
};

}  // namespace qr4
