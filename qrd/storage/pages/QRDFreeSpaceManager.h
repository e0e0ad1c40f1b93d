#pragma once
// The free-space maps of a database file of format 5/6. Three kinds of bitmap pages
// live among the ordinary pages: a PFS page has one bit per page of its interval (in
// use or free), a GAM page one bit per extent of its group (holds a page in use), an
// SGAM page one bit per extent of its group (full). Together with the free-space header
// they decide which page a new page gets, take freed pages back and shrink the page
// count when the end of the file becomes free. Every public operation is one
// transaction under lock byte +0 of the file; a failure leaves maps and header as they
// were.

#include <cstdint>
#include <functional>

#include "qrd/foundation/QRDTypes.h"
#include "qrd/storage/pages/QRDDBHeader.h"
#include "qrd/storage/pages/QRDPageArrays.h"

namespace qrd {

class TQRDDiskPageManager;
class TQRDPage;

// Session id under which the map pages are taken from the page cache.
inline constexpr int32_t QRDFreeSpaceManagerSessionID = -3;

class TQRDDatabaseFreeSpaceManager {
public:
    TQRDDatabaseFreeSpaceManager(TQRDDiskPageManager* aPageManager, const TQRDLockParams& aLockParams);
    // Puts back any held map page; never raises.
    ~TQRDDatabaseFreeSpaceManager();
    TQRDDatabaseFreeSpaceManager(const TQRDDatabaseFreeSpaceManager&) = delete;
    TQRDDatabaseFreeSpaceManager& operator=(const TQRDDatabaseFreeSpaceManager&) = delete;

    // The initial maps and header of a new file.
    void CreateFreeSpaceManager();

    int32_t GetPage();
    void FreePage(int32_t PageNo);
    void GetPages(TQRDPageArray& Pages, uint32_t NumPagesToAdd, bool ConsecutiveOrder);
    void FreePages(TQRDPageArray* Pages, uint32_t NumPagesFromEnd);

    // The free-space header as held in memory.
    const TQRDFSMHeader& Header() const { return FHeader; }
    void SetHeader(const TQRDFSMHeader& Value) { FHeader = Value; }
    // Reads the header again from the file.
    void ReadHeader();
    // The largest page count that a trim of this object lowered, 0 before any trim: the
    // pages from the current count up to it are pages this process has seen go free.
    int32_t TrimmedPageCount() const { return FTrimmedPageCount; }
    // The largest page count that this object's appends (or the creation of the maps)
    // reached, 0 before any: the pages below it past the file's end are pages this
    // process handed out and has not written yet.
    int32_t GrownPageCount() const { return FGrownPageCount; }

    // A fault hook for tests: run after a transaction's map pages are written and before
    // the free-space header is, the step a crash can interrupt. Empty: nothing runs.
    static void SetAfterMapPagesWritten(std::function<void()> Hook);

    bool IsMapPage(int32_t PageNo) const;
    void GetPFSPosition(int32_t PageNo, int32_t& PFSPageNo, int32_t& BitNo) const;
    void GetGAMPosition(int32_t PageNo, int32_t& GAMPageNo, int32_t& BitNo) const;

    // Units of the maps (read them, never change them from outside).
    int32_t PagePerExt = 0;
    int32_t PagePerPFSPage = 0;
    int32_t PFSCount = 0;
    int32_t GAMCount = 0;
    uint16_t ExtentPageCount = 0;

private:
    enum TMapKind { mkPFS, mkGAM, mkSGAM };
    struct TTransactionCodes {
        int32_t Lock;
        int32_t PFSHeld;
        int32_t GAMHeld;
        int32_t SGAMHeld;
        int32_t Unlock;
    };

    void RunTransaction(const TTransactionCodes& Codes, const std::function<void()>& Work);
    void CancelTransaction() noexcept;

    TQRDPage*& PageOf(TMapKind Kind);
    uint8_t* DataOf(TMapKind Kind) const;
    void LoadMapPage(int32_t PageNo, TMapKind Kind, bool ReadPage, bool UpdatePage);
    // Loads the page of that kind unless it is the one held; marks it updated when asked.
    void EnsureMapPage(int32_t PageNo, TMapKind Kind, bool UpdatePage);
    // A map page taken new: zeroed whole, with the header of a new page.
    void NewMapPage(int32_t PageNo, TMapKind Kind);
    void MarkUpdated(TMapKind Kind);
    void PutMapPage(TMapKind Kind);
    void ReleaseMapPages();
    void ReleaseMapPagesQuietly() noexcept;

    bool GetBit(TMapKind Kind, int32_t BitNo, int32_t ErrorCode) const;
    void SetBit(TMapKind Kind, int32_t BitNo, bool Value, int32_t ErrorCode);
    // Whether the ExtentPageCount PFS bits from FirstBit of the held PFS page are all set.
    bool ExtentIsFull(int32_t FirstBit) const;
    [[noreturn]] void RaiseBitNo(int32_t ErrorCode, int32_t BitNo) const;

    int32_t AppendPage();
    int32_t AppendOnePage();
    int32_t TakeFreePage();
    void ReleasePage(int32_t PageNo);
    void TrimFileEnd();
    void TakePages(TQRDPageArray& Pages, uint32_t NumPagesToAdd, bool ConsecutiveOrder);
    void ReleasePages(TQRDPageArray& Pages, uint32_t NumPagesFromEnd);

    TQRDDiskPageManager* LPageManager;
    TQRDLockParams FLockParams;
    TQRDFSMHeader FHeader;
    // The data areas of the held map pages, the pages themselves (none between
    // operations), and whether each was taken for update.
    uint8_t* PFS = nullptr;
    uint8_t* GAM = nullptr;
    uint8_t* SGAM = nullptr;
    TQRDPage* PFSPage = nullptr;
    TQRDPage* GAMPage = nullptr;
    TQRDPage* SGAMPage = nullptr;
    bool FForUpdate[3] = {false, false, false};
    int32_t FTrimmedPageCount = 0;
    int32_t FGrownPageCount = 0;
};

}  // namespace qrd
