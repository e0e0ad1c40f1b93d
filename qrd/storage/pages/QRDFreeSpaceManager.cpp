/*
 * Hands out and takes back the pages of a database file, keeping one bit per page in PFS pages
 * and, per extent, one in-use bit in GAM pages and one full bit in SGAM pages. The four public
 * operations pass through RunTransaction, which locks, does the work on the held map pages, writes
 * those pages and then the header. At most one page of each kind is held at a time. Every extent
 * must lie inside a single PFS interval, because the extent scans read one held PFS page.
 */
#include "qrd/storage/pages/QRDFreeSpaceManager.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>

#include "platform/text/Unicode.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/storage/pages/QRDDiskPageManager.h"
#include "qrd/storage/pages/QRDPageManager.h"

namespace qrd {

namespace {

constexpr int32_t MsgInvalidBitNo = 64621;         // "Error - invalid BitNo = %d, PageDataSize = %d"
constexpr int32_t MsgTooSmallExtent = 64622;       // "Error - Too small ExtentPageCount: < 4"
constexpr int32_t MsgGetPageFailed = 64880;        // "Error in FreeSpaceManager - GetPage failed. ..."
constexpr int32_t MsgPageNotFree = 64881;          // "Error in FreeSpaceManager - page is not free"
constexpr int32_t MsgInvalidPageNoTotal = 65011;   // "Invalid PageNo = %d, TotalPageCount = %d"
constexpr int32_t MsgSystemPage = 65012;           // "Invalid PageNo = %d - system page. ..."
constexpr int32_t MsgAlreadyDeleted = 65013;       // "Error - page is already deleted. PageNo = %d"
constexpr int32_t MsgLockFSM = 65054;              // "Error locking FreeSpaceManager in database '%s'"
constexpr int32_t MsgUnlockFSM = 65055;            // "Error unlocking FreeSpaceManager in database '%s'"

constexpr char16_t TextInvalidExtent[] =
    u"Error - invalid ExtentPageCount = %d, it must divide PageDataSize * 8 = %d";

constexpr int32_t ErrTooSmallExtent = 50028;
constexpr int32_t ErrInvalidExtent = 50030;
constexpr int32_t ErrGetPageFailed = 11809;
constexpr int32_t ErrInvalidPageNo = 11816;
constexpr int32_t ErrAlreadyDeleted = 11817;
constexpr int32_t ErrSystemPage = 11818;

// Bit index checks, by site.
constexpr int32_t ErrBitTrim = 11831;
constexpr int32_t ErrBitTakeSGAM = 11825;
constexpr int32_t ErrBitTakeGAM = 11826;
constexpr int32_t ErrBitTakeExtent = 11827;
constexpr int32_t ErrBitTakeCandidate = 50026;
constexpr int32_t ErrBitTakeSet = 50027;
constexpr int32_t ErrBitReleasePFS = 50006;
constexpr int32_t ErrBitReleaseNext = 50007;
constexpr int32_t ErrBitReleaseExtent = 11829;
constexpr int32_t ErrBitReleaseGAM = 11830;
constexpr int32_t ErrBitAppend = 11831;

// The order of the names must follow the values of TMapKind, since LoadMapPage passes its kind
// straight in as the index.
const char* KindName(int kind) {
    static const char* const names[] = {"PFS", "GAM", "SGAM"};
    return names[kind];
}

}  // namespace

// One PFS page has a bit for each page of its interval, and one GAM page a bit for each extent of
// its group. With 4000 data bytes and 8 pages per extent, an interval is 32000 pages and a group
// is 32000 * 8 = 256000 pages, so both bitmaps fill their page exactly.
TQRDDatabaseFreeSpaceManager::TQRDDatabaseFreeSpaceManager(TQRDDiskPageManager* aPageManager,
                                                           const TQRDLockParams& aLockParams)
    : LPageManager(aPageManager), FLockParams(aLockParams) {
    ExtentPageCount = aPageManager->DBHeader().ExtentPageCount;
    PagePerPFSPage = (static_cast<int32_t>(aPageManager->PageSize()) - QRDDiskPageHeaderSize) * 8;
    if (PagePerPFSPage < 0) PagePerPFSPage = 0;
    // A group too large for a page number is left at 0: creation refuses it, and an
    // open refuses such a header before it makes this object.
    const int64_t pagePerExt = static_cast<int64_t>(PagePerPFSPage) * ExtentPageCount;
    // The product is taken in 64 bits so that it can be compared before narrowing. 32000 * 100000
    // is 3200000000, above INT32_MAX, and gives 0.
    PagePerExt = pagePerExt <= INT32_MAX ? static_cast<int32_t>(pagePerExt) : 0;
}

// A destructor must not throw, so pages still held are given back without reporting a failure.
TQRDDatabaseFreeSpaceManager::~TQRDDatabaseFreeSpaceManager() { ReleaseMapPagesQuietly(); }

void TQRDDatabaseFreeSpaceManager::ReadHeader() { LPageManager->ReadFSMHeader(FHeader); }

// ---- Positions ----

bool TQRDDatabaseFreeSpaceManager::IsMapPage(int32_t PageNo) const {
    // The sizes are tested first because either may be 0, which would make the remainders below
    // divide by zero. A negative number is no map page; ReleasePage relies on its own range check
    // to refuse it.
    if (PageNo < 0 || PagePerPFSPage <= 0 || PagePerExt <= 0) return false;
    const int32_t inGroup = PageNo % PagePerExt;
    return PageNo % PagePerPFSPage == 0 || inGroup == 1 || inGroup == 2;
}

// The PFS page is the first page of its own interval. With 32000 pages per interval, page 32005
// has bit 5 in PFS page 32000.
void TQRDDatabaseFreeSpaceManager::GetPFSPosition(int32_t PageNo, int32_t& PFSPageNo, int32_t& BitNo) const {
    BitNo = PageNo % PagePerPFSPage;
    PFSPageNo = PageNo - BitNo;
}

// The GAM page is the second page of the group, and callers add 1 to reach the SGAM page, which
// uses the same bit number. With groups of 256000 pages and extents of 8, page 256020 is number 20
// in its group, so its GAM page is 256001 and its bit is 20 / 8 = 2.
void TQRDDatabaseFreeSpaceManager::GetGAMPosition(int32_t PageNo, int32_t& GAMPageNo, int32_t& BitNo) const {
    const int32_t inGroup = PageNo % PagePerExt;
    GAMPageNo = PageNo - inGroup + 1;
    BitNo = inGroup / ExtentPageCount;
}

// ---- Held map pages ----

TQRDPage*& TQRDDatabaseFreeSpaceManager::PageOf(TMapKind Kind) {
    return Kind == mkPFS ? PFSPage : (Kind == mkGAM ? GAMPage : SGAMPage);
}

uint8_t* TQRDDatabaseFreeSpaceManager::DataOf(TMapKind Kind) const {
    return Kind == mkPFS ? PFS : (Kind == mkGAM ? GAM : SGAM);
}

// Gives back the held page of one kind; nothing happens when none is held.
void TQRDDatabaseFreeSpaceManager::PutMapPage(TMapKind Kind) {
    TQRDPage*& page = PageOf(Kind);
    if (page == nullptr) return;
    TQRDPage* held = page;
    // The fields are cleared before the page is handed back, so that if PutPage throws, the page
    // no longer counts as held and is not put a second time.
    page = nullptr;
    (Kind == mkPFS ? PFS : (Kind == mkGAM ? GAM : SGAM)) = nullptr;
    FForUpdate[Kind] = false;
    LPageManager->PutPage(held);
}

void TQRDDatabaseFreeSpaceManager::ReleaseMapPages() {
    PutMapPage(mkPFS);
    PutMapPage(mkGAM);
    PutMapPage(mkSGAM);
}

// Each kind has its own try block, so a failure on one page does not keep the others from being
// given back.
void TQRDDatabaseFreeSpaceManager::ReleaseMapPagesQuietly() noexcept {
    for (TMapKind kind : {mkPFS, mkGAM, mkSGAM}) {
        try {
            PutMapPage(kind);
        } catch (...) {
            PageOf(kind) = nullptr;
        }
    }
    PFS = GAM = SGAM = nullptr;
}

// Replaces the held page of this kind. The old one goes first, so after a failure the kind holds
// nothing and its data pointer is null.
void TQRDDatabaseFreeSpaceManager::LoadMapPage(int32_t PageNo, TMapKind Kind, bool ReadPage, bool UpdatePage) {
    PutMapPage(Kind);
    TQRDPage* page = nullptr;
    std::u16string failure;
    try {
        page = LPageManager->GetPage(QRDFreeSpaceManagerSessionID, PageNo, dbstFreeSpaceManager, FHeader.State,
                                     ReadPage, UpdatePage, false);
    } catch (const platform::Exception& e) {
        // The message of the failed read is kept and becomes part of the error raised below,
        // together with the page number and the kind. Exceptions of other types pass through
        // unchanged.
        failure = e.Message();
    }
    if (page == nullptr) RaiseQRDError(ErrGetPageFailed, MsgGetPageFailed, {PageNo, KindName(Kind), failure});
    PageOf(Kind) = page;
    (Kind == mkPFS ? PFS : (Kind == mkGAM ? GAM : SGAM)) = page->PageData();
    FForUpdate[Kind] = UpdatePage;
}

// Makes PageNo the held page of its kind, reusing it if it is already held. A page first loaded
// for reading is upgraded in place when an update is asked for; a page held for update stays so
// when only reading is asked for.
void TQRDDatabaseFreeSpaceManager::EnsureMapPage(int32_t PageNo, TMapKind Kind, bool UpdatePage) {
    TQRDPage* held = PageOf(Kind);
    if (held == nullptr || held->PageNo() != PageNo) {
        LoadMapPage(PageNo, Kind, true, UpdatePage);
        return;
    }
    if (UpdatePage) MarkUpdated(Kind);
}

// Starts an empty map page without reading the file. The buffer is cleared first and the header
// set up afterwards, as clearing covers the whole page and would wipe the header. All bits start
// at 0: pages free, extents unused and not full.
void TQRDDatabaseFreeSpaceManager::NewMapPage(int32_t PageNo, TMapKind Kind) {
    LoadMapPage(PageNo, Kind, false, true);
    TQRDPage* page = PageOf(Kind);
    std::memset(page->PageBuffer(), 0, static_cast<size_t>(page->PageSize()));
    page->InitPageHeader();
    page->PageHeader().SetPageType(QRDPageTypeNewDiskPage);
}

// Announces the change to the page manager once per held page; the flag lasts until PutMapPage
// resets it.
void TQRDDatabaseFreeSpaceManager::MarkUpdated(TMapKind Kind) {
    if (FForUpdate[Kind]) return;
    TQRDPage* page = PageOf(Kind);
    LPageManager->UpdatePage(QRDFreeSpaceManagerSessionID, page, dbstFreeSpaceManager, FHeader.State, false);
    (Kind == mkPFS ? PFS : (Kind == mkGAM ? GAM : SGAM)) = page->PageData();
    FForUpdate[Kind] = true;
}

// ---- Bits ----

void TQRDDatabaseFreeSpaceManager::RaiseBitNo(int32_t ErrorCode, int32_t BitNo) const {
    RaiseQRDError(ErrorCode, MsgInvalidBitNo, {BitNo, static_cast<int32_t>(LPageManager->PageDataSize())});
}

// The page of this kind must already be held, since its data pointer is used without a test. Bits
// count from the lowest of each byte: bit 13 is bit 5 of byte 1. ErrorCode tells which step passed
// an index out of range.
bool TQRDDatabaseFreeSpaceManager::GetBit(TMapKind Kind, int32_t BitNo, int32_t ErrorCode) const {
    if (BitNo < 0 || BitNo >= PagePerPFSPage) RaiseBitNo(ErrorCode, BitNo);
    return (DataOf(Kind)[BitNo / 8] >> (BitNo % 8) & 1) != 0;
}

void TQRDDatabaseFreeSpaceManager::SetBit(TMapKind Kind, int32_t BitNo, bool Value, int32_t ErrorCode) {
    if (BitNo < 0 || BitNo >= PagePerPFSPage) RaiseBitNo(ErrorCode, BitNo);
    // This must come before the byte reference is taken, because MarkUpdated may replace the data
    // pointer.
    MarkUpdated(Kind);
    uint8_t& byte = DataOf(Kind)[BitNo / 8];
    const auto mask = static_cast<uint8_t>(1u << (BitNo % 8));
    byte = Value ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

// ---- Creation ----

void TQRDDatabaseFreeSpaceManager::CreateFreeSpaceManager() {
    if (ExtentPageCount < 4) RaiseQRDError(ErrTooSmallExtent, MsgTooSmallExtent);
    // An extent split between two PFS pages could not be scanned through one held page. With 32000
    // bits, extents of 8 pages are accepted, while 12 leaves a remainder of 8 and is refused.
    if (PagePerPFSPage <= 0 || PagePerExt <= 0 || PagePerPFSPage % ExtentPageCount != 0)
        RaiseQRDErrorText(ErrInvalidExtent, TextInvalidExtent,
                          {static_cast<int32_t>(ExtentPageCount), PagePerPFSPage});
    // The count starts at 3 for the map pages themselves, and no page is free yet.
    FHeader = TQRDFSMHeader{3, 0, 0};
    FGrownPageCount = FHeader.TotalPageCount;
    try {
        NewMapPage(1, mkGAM);
        NewMapPage(2, mkSGAM);
        NewMapPage(0, mkPFS);
        for (int32_t bit = 0; bit < 3; ++bit) SetBit(mkPFS, bit, true, ErrBitAppend);
        // The first extent is in use but not full: three map pages in an extent of at least four,
        // so its SGAM bit stays clear.
        SetBit(mkGAM, 0, true, ErrBitAppend);
        LPageManager->AdjustFileSize();
        ReleaseMapPages();
        LPageManager->ApplyChanges(0, dbstNone, 0);
        LPageManager->WriteFSMHeader(FHeader);
    } catch (...) {
        CancelTransaction();
        throw;
    }
    GAMCount = 1;
    PFSCount = 1;
}

// ---- Transactions ----

void TQRDDatabaseFreeSpaceManager::CancelTransaction() noexcept {
    ReleaseMapPagesQuietly();
    try {
        LPageManager->CancelChanges();
    } catch (...) {
    }
    try {
        ReadHeader();
    } catch (...) {
    }
}

namespace {

// The hook is one static shared by all managers of the process. It runs after the map pages are
// applied and before the header is written, the point where the maps can mark pages beyond the
// header's count, as CheckFreeCountAgainstMaps expects of an interrupted growth.
std::function<void()>& AfterMapPagesWritten() {
    static std::function<void()> hook;
    return hook;
}

}  // namespace

void TQRDDatabaseFreeSpaceManager::SetAfterMapPagesWritten(std::function<void()> Hook) {
    AfterMapPagesWritten() = std::move(Hook);
}

// Runs Work under the free-space lock as one unit. Any exception after locking, whether from Work
// or from writing, cancels the changes, and it is rethrown only once the lock has been released.
void TQRDDatabaseFreeSpaceManager::RunTransaction(const TTransactionCodes& Codes,
                                                  const std::function<void()>& Work) {
    if (!LPageManager->LockFreeSpaceManager(true))
        RaiseQRDError(Codes.Lock, MsgLockFSM, {LPageManager->GetDatabaseFileName()});
    std::exception_ptr failure;
    try {
        // A page held from before would not belong to this transaction, so the work starts only
        // with all three kinds empty.
        if (PFSPage != nullptr) RaiseQRDError(Codes.PFSHeld, MsgPageNotFree);
        if (GAMPage != nullptr) RaiseQRDError(Codes.GAMHeld, MsgPageNotFree);
        if (SGAMPage != nullptr) RaiseQRDError(Codes.SGAMHeld, MsgPageNotFree);
        Work();
        ReleaseMapPages();
        // The state is raised before the changes are applied, so the map pages and the header are
        // written with the same new value.
        ++FHeader.State;
        LPageManager->ApplyChanges(FHeader.State, dbstNone, 0);
        if (AfterMapPagesWritten()) AfterMapPagesWritten()();
        LPageManager->WriteFSMHeader(FHeader);
    } catch (...) {
        failure = std::current_exception();
        CancelTransaction();
    }
    bool unlocked = false;
    try {
        unlocked = LPageManager->UnlockFreeSpaceManager();
    } catch (...) {
    }
    if (!unlocked) RaiseQRDError(Codes.Unlock, MsgUnlockFSM, {LPageManager->GetDatabaseFileName()});
    if (failure) std::rethrow_exception(failure);
}

int32_t TQRDDatabaseFreeSpaceManager::GetPage() {
    int32_t result = -1;
    RunTransaction({11808, 11813, 11814, 11815, 11707}, [&] { result = TakeFreePage(); });
    return result;
}

void TQRDDatabaseFreeSpaceManager::FreePage(int32_t PageNo) {
    RunTransaction({11708, 11819, 11820, 11821, 11709}, [&] { ReleasePage(PageNo); });
}

void TQRDDatabaseFreeSpaceManager::GetPages(TQRDPageArray& Pages, uint32_t NumPagesToAdd, bool ConsecutiveOrder) {
    RunTransaction({11839, 11836, 11837, 11838, 11840},
                   [&] { TakePages(Pages, NumPagesToAdd, ConsecutiveOrder); });
}

void TQRDDatabaseFreeSpaceManager::FreePages(TQRDPageArray* Pages, uint32_t NumPagesFromEnd) {
    // An empty request returns before the lock is taken, so it neither raises the state nor writes
    // the header.
    if (Pages == nullptr || Pages->Count() == 0) return;
    RunTransaction({11844, 11841, 11842, 11843, 11845}, [&] { ReleasePages(*Pages, NumPagesFromEnd); });
}

// ---- Steps ----

int32_t TQRDDatabaseFreeSpaceManager::AppendPage() {
    const int32_t pageNo = AppendOnePage();
    // Keeps the highest count reached by growth; trimming does not lower it.
    FGrownPageCount = std::max(FGrownPageCount, FHeader.TotalPageCount);
    return pageNo;
}

// Extends the file's page count and returns the new usable page, which is not always the old
// count, since map pages due at that position are created first. The group test must precede the
// interval test, because a group start is also an interval start.
int32_t TQRDDatabaseFreeSpaceManager::AppendOnePage() {
    const int32_t n = FHeader.TotalPageCount;
    if (n % PagePerExt == 0) {
        // A new extent group: its PFS, GAM and SGAM pages, then the new page.
        ReleaseMapPages();
        NewMapPage(n, mkPFS);
        NewMapPage(n + 1, mkGAM);
        NewMapPage(n + 2, mkSGAM);
        for (int32_t bit = 0; bit < 4; ++bit) SetBit(mkPFS, bit, true, ErrBitAppend);
        SetBit(mkGAM, 0, true, ErrBitAppend);
        // With extents of four pages, the three map pages and the new page already fill the
        // extent.
        if (ExtentPageCount == 4) SetBit(mkSGAM, 0, true, ErrBitAppend);
        ++GAMCount;
        ++PFSCount;
        // Three map pages and one usable page: at a count of 256000 the maps become 256000 to
        // 256002 and the caller gets 256003.
        FHeader.TotalPageCount += 4;
        return n + 3;
    }
    if (n % PagePerPFSPage == 0) {
        // A new PFS interval inside the group.
        ReleaseMapPages();
        NewMapPage(n, mkPFS);
        SetBit(mkPFS, 0, true, ErrBitAppend);
        SetBit(mkPFS, 1, true, ErrBitAppend);
        int32_t gamPageNo = 0;
        int32_t extentBit = 0;
        GetGAMPosition(n, gamPageNo, extentBit);
        EnsureMapPage(gamPageNo, mkGAM, true);
        SetBit(mkGAM, extentBit, true, ErrBitAppend);
        ++PFSCount;
        // One PFS page and one usable page: at a count of 32000 the caller gets 32001. Two pages
        // cannot fill an extent of at least four, so SGAM is left alone.
        FHeader.TotalPageCount += 2;
        return n + 1;
    }
    int32_t pfsPageNo = 0;
    int32_t bit = 0;
    GetPFSPosition(n, pfsPageNo, bit);
    EnsureMapPage(pfsPageNo, mkPFS, true);
    SetBit(mkPFS, bit, true, ErrBitAppend);
    int32_t gamPageNo = 0;
    int32_t extentBit = 0;
    GetGAMPosition(n, gamPageNo, extentBit);
    // The first page of an extent is what brings the extent into use, so later pages need no GAM
    // change.
    if (n % ExtentPageCount == 0) {
        EnsureMapPage(gamPageNo, mkGAM, true);
        SetBit(mkGAM, extentBit, true, ErrBitAppend);
    }
    // Subtracting ExtentPageCount - 1 from the last page's bit gives the first bit of the extent:
    // bit 23 with extents of 8 gives 16.
    if (n % ExtentPageCount == ExtentPageCount - 1 && ExtentIsFull(bit - (ExtentPageCount - 1))) {
        // Only an extent without a free page is marked full: pages appended while free
        // pages lie inside the extent would otherwise hide those pages for good.
        EnsureMapPage(gamPageNo + 1, mkSGAM, true);
        SetBit(mkSGAM, extentBit, true, ErrBitAppend);
    }
    ++FHeader.TotalPageCount;
    return n;
}

// The PFS page covering the extent must be held; AppendOnePage has just loaded it.
bool TQRDDatabaseFreeSpaceManager::ExtentIsFull(int32_t FirstBit) const {
    for (int32_t j = 0; j < ExtentPageCount; ++j)
        if (!GetBit(mkPFS, FirstBit + j, ErrBitAppend)) return false;
    return true;
}

// Takes the lowest free page in the first extent not marked full, going group by group, and grows
// the file when there is none to take.
int32_t TQRDDatabaseFreeSpaceManager::TakeFreePage() {
    const int32_t total = FHeader.TotalPageCount;
    PFSCount = (total - 1) / PagePerPFSPage + 1;
    GAMCount = (total - 1) / PagePerExt + 1;
    // Without free pages the maps need not be searched.
    if (FHeader.FreePageCount == 0) return AppendPage();

    for (int32_t group = 0; group < GAMCount; ++group) {
        const int32_t first = group * PagePerExt;
        const bool lastGroup = group == GAMCount - 1;
        // The pages are loaded for reading only; SetBit upgrades those that do change.
        EnsureMapPage(first + 2, mkSGAM, false);
        EnsureMapPage(first + 1, mkGAM, false);
        // Extents of the group to look at; the last group ends with the file (an extent
        // index past the group belongs to a group the file does not reach).
        int32_t lastExtent = PagePerPFSPage - 1;
        // With 20 pages in the last group and extents of 8, the search ends at extent 20 / 8 = 2,
        // the partly filled one.
        if (lastGroup && (total - first) / ExtentPageCount < lastExtent) lastExtent = (total - first) / ExtentPageCount;
        int32_t extent = -1;
        for (int32_t e = 0; e <= lastExtent; ++e) {
            if (!GetBit(mkSGAM, e, ErrBitTakeSGAM)) {
                extent = e;
                break;
            }
        }
        if (extent < 0) {
            ReleaseMapPages();
            continue;
        }
        const int32_t d = first + extent * ExtentPageCount;
        int32_t pfsPageNo = 0;
        int32_t firstBit = 0;
        GetPFSPosition(d, pfsPageNo, firstBit);
        EnsureMapPage(pfsPageNo, mkPFS, false);
        // Counts the pages in use before the new one is taken; the GAM and SGAM decisions below
        // depend on that earlier count.
        int32_t used = 0;
        int32_t candidate = -1;
        for (int32_t j = 0; j < ExtentPageCount; ++j) {
            if (GetBit(mkPFS, firstBit + j, ErrBitTakeExtent))
                ++used;
            else if (candidate < 0)
                candidate = d + j;
        }
        // In the last group, a clear bit may stand for a page the file does not have yet, so the
        // file grows instead. In an earlier group, an extent not marked full must have a free page
        // below the count, so the maps contradict each other and an error is raised.
        if (candidate < 0 || candidate >= total) {
            if (lastGroup) return AppendPage();
            RaiseBitNo(ErrBitTakeCandidate, candidate < 0 ? firstBit + ExtentPageCount : candidate - pfsPageNo);
        }
        SetBit(mkPFS, candidate - pfsPageNo, true, ErrBitTakeSet);
        if (used == 0 && !GetBit(mkGAM, extent, ErrBitTakeGAM)) SetBit(mkGAM, extent, true, ErrBitTakeGAM);
        // The page just taken was the last free one: with extents of 8, seven pages used before
        // make the extent full now.
        if (used >= ExtentPageCount - 1 && !GetBit(mkSGAM, extent, ErrBitTakeSGAM))
            SetBit(mkSGAM, extent, true, ErrBitTakeSGAM);
        if (FHeader.FreePageCount > 0) --FHeader.FreePageCount;
        ReleaseMapPages();
        return candidate;
    }
    return AppendPage();
}

// Frees one page and brings the extent bits and the free count into line. Map pages, numbers
// outside the count and pages already free are refused before any bit changes.
void TQRDDatabaseFreeSpaceManager::ReleasePage(int32_t PageNo) {
    if (IsMapPage(PageNo))
        RaiseQRDError(ErrSystemPage, MsgSystemPage, {PageNo, FHeader.TotalPageCount, PagePerExt, PagePerPFSPage});
    if (PageNo < 0 || PageNo >= FHeader.TotalPageCount)
        RaiseQRDError(ErrInvalidPageNo, MsgInvalidPageNoTotal, {PageNo, FHeader.TotalPageCount});
    int32_t pfsPageNo = 0;
    int32_t bit = 0;
    GetPFSPosition(PageNo, pfsPageNo, bit);
    EnsureMapPage(pfsPageNo, mkPFS, true);
    if (!GetBit(mkPFS, bit, ErrBitReleasePFS)) RaiseQRDError(ErrAlreadyDeleted, MsgAlreadyDeleted, {PageNo});
    SetBit(mkPFS, bit, false, ErrBitReleasePFS);
    const bool nextFree = bit + 1 < PagePerPFSPage && !GetBit(mkPFS, bit + 1, ErrBitReleaseNext);

    const int32_t extentFirst = PageNo / ExtentPageCount * ExtentPageCount;
    const int32_t extentFirstBit = extentFirst - pfsPageNo;
    // Counted after the page's own bit is cleared: 0 means the extent has become unused, and
    // ExtentPageCount - 1 means it was full until now. The two cases cannot coincide, as extents
    // have at least four pages.
    int32_t inUse = 0;
    for (int32_t j = 0; j < ExtentPageCount; ++j)
        if (GetBit(mkPFS, extentFirstBit + j, ErrBitReleaseExtent)) ++inUse;
    int32_t gamPageNo = 0;
    int32_t extentBit = 0;
    GetGAMPosition(PageNo, gamPageNo, extentBit);
    if (inUse == 0) {
        EnsureMapPage(gamPageNo, mkGAM, true);
        SetBit(mkGAM, extentBit, false, ErrBitReleaseGAM);
    }
    if (inUse == ExtentPageCount - 1) {
        EnsureMapPage(gamPageNo + 1, mkSGAM, true);
        SetBit(mkSGAM, extentBit, false, ErrBitReleaseGAM);
    }
    ReleaseMapPages();
    // The page is counted as free before trimming, because TrimFileEnd subtracts the free pages it
    // drops, this one included.
    ++FHeader.FreePageCount;
    if (PageNo == FHeader.TotalPageCount - 1 || nextFree) TrimFileEnd();
}

// Lowers the count past the free pages at the end. Map pages there are dropped too although marked
// in use, since they only describe pages that are going; they are not counted as free. With 20
// pages, 17 to 19 free and 16 in use, the count becomes 17 and the free count falls by 3.
void TQRDDatabaseFreeSpaceManager::TrimFileEnd() {
    const int32_t last = FHeader.TotalPageCount - 1;
    if (last < 3 || last % PagePerPFSPage == 0) return;
    int32_t freeSkipped = 0;
    int32_t skipped = 0;
    int32_t p = last;
    // The walk stops at page 2 at the latest, so the first three map pages always remain.
    while (p > 2) {
        int32_t pfsPageNo = 0;
        int32_t bit = 0;
        GetPFSPosition(p, pfsPageNo, bit);
        EnsureMapPage(pfsPageNo, mkPFS, false);
        if (!GetBit(mkPFS, bit, ErrBitTrim)) {
            ++freeSkipped;
        } else if (!IsMapPage(p)) {
            break;
        }
        ++skipped;
        --p;
    }
    ReleaseMapPages();
    if (skipped == 0) return;
    // Records the largest count seen before a trim, so a later smaller trim does not lower it.
    FTrimmedPageCount = std::max(FTrimmedPageCount, FHeader.TotalPageCount);
    FHeader.TotalPageCount = p + 1;
    if (FHeader.FreePageCount >= freeSkipped) FHeader.FreePageCount -= freeSkipped;
}

void TQRDDatabaseFreeSpaceManager::TakePages(TQRDPageArray& Pages, uint32_t NumPagesToAdd, bool ConsecutiveOrder) {
    for (uint32_t k = 0; k < NumPagesToAdd; ++k) {
        // Consecutive order always grows the file and ignores free pages inside it. The numbers
        // still step over new map pages: with intervals of 32000, page 31999 is followed by 32001.
        const int32_t pageNo = ConsecutiveOrder ? AppendPage() : TakeFreePage();
        Pages.Insert(pageNo, false);
    }
    ReleaseMapPages();
}

void TQRDDatabaseFreeSpaceManager::ReleasePages(TQRDPageArray& Pages, uint32_t NumPagesFromEnd) {
    const int32_t count = Pages.Count();
    int32_t toRelease = count;
    // Zero, or a number not below the array's count, releases the whole array. With 5 entries and
    // a request for 2, the entries at index 4 and then 3 are released; the array itself is not
    // shortened here.
    if (NumPagesFromEnd != 0 && NumPagesFromEnd < static_cast<uint32_t>(count))
        toRelease = static_cast<int32_t>(NumPagesFromEnd);
    for (int32_t i = count - 1; i >= count - toRelease; --i) ReleasePage(Pages.PageNoAt(i));
    ReleaseMapPages();
}

}  // namespace qrd
