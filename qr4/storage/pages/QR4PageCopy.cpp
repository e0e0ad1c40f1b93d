#include "qr4/storage/pages/QR4PageCopy.h"

#include <algorithm>
#include <cstring>

#include "qr4/foundation/QR4Const.h"

namespace qr4 {

TQR4Page* TQR4PageSighting::Get(TQR4PageManager* Manager, int32_t SessionID, int32_t PageNo,
                                const TQR4IsPageSynchronizationRequired& IsSynchronizationRequired) {
    Forget();
    // The view is taken before the get: whatever moves it from here on, the get's own
    // reads and trims included, makes the sighting stale.
    const uint64_t view = Manager->PageViewChanges();
    const uint64_t lists = Manager->PageListChanges();
    TQR4Page* page = Manager->GetPage(SessionID, PageNo, IsSynchronizationRequired);
    const TQR4PageList* parent = page->ParentList();
    if (page->PageNo() != PageNo || parent == nullptr) return page;
    FSessionID = SessionID;
    FPageNo = PageNo;
    if (parent != &Manager->SharedPages()) {
        // Not the shared list: the session's own changes, where the get looked first.
        FChanged = page;
        FChangedOf = Manager;
        FLists = lists;
        return page;
    }
    if (page->IsDirty()) return page;
    FManager = Manager;
    FClean = page;
    FState = page->State();
    FView = view;
    FVersion = page->Version();
    return page;
}

TQR4PageCopy::~TQR4PageCopy() {
    if (EncryptionInUse) std::fill(FBytes.begin(), FBytes.end(), uint8_t{0});
}

void TQR4PageCopy::NoteLastCopy() {
    constexpr int32_t StaleCopiesBeforeSkips = 4;
    constexpr int32_t LongestSkipRun = 63;
    if (FAnswered) {
        FSkipRun = 0;
        FSkips = 0;
        return;
    }
    // The first stale copies in a row are counted below 0; the next begins the runs.
    if (FSkipRun <= 0 && FSkipRun > 1 - StaleCopiesBeforeSkips) {
        --FSkipRun;
        return;
    }
    FSkipRun = std::min(std::max(FSkipRun, 0) * 2 + 1, LongestSkipRun);
    FSkips = FSkipRun;
}

TQR4Page* TQR4PageCopy::Get(TQR4PageManager* Manager, int32_t SessionID, int32_t PageNo,
                            const TQR4IsPageSynchronizationRequired& IsSynchronizationRequired) {
    if (FCopied) NoteLastCopy();
    FCopied = false;
    const bool again = PageNo == FLastPageNo;
    FLastPageNo = -1;
    TQR4Page* page = FSighting.Get(Manager, SessionID, PageNo, IsSynchronizationRequired);
    FLastPageNo = PageNo;
    if (!again) return page;
    if (FSkips > 0) {
        --FSkips;
        return page;
    }
    if (!FSighting.Holds(Manager, SessionID, PageNo, IsSynchronizationRequired)) return page;
    const auto size = static_cast<size_t>(page->PageSize());
    // The bytes copied last are this page's as they are now while its object, buffer and
    // version are the ones they were copied from: a walk whose cache took other pages in
    // between gets its row page again unchanged, and keeps the copy instead of making it
    // again.
    if (FBytes.size() != size || FBytesData != page->PageBuffer() || FBytesVersion != FSighting.Version()) {
        FBytes.resize(size);
        std::memcpy(FBytes.data(), page->PageBuffer(), size);
        FBytesData = page->PageBuffer();
        FBytesVersion = FSighting.Version();
    }
    FCopied = true;
    FAnswered = false;
    return page;
}

}  // namespace qr4
