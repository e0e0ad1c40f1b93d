#pragma once
// What a read path keeps of a page between gets of it, for walks that get the same page
// again and again (the rows of one row page, the items of one item page, the slot of a
// row page in its table page map). What is kept answers for a later get of that page by
// the same session only while the page cache shows that the get would find the same page
// object with the same bytes:
// - the cache's view (TQR4PageManager::PageViewChanges) has not moved since before the
//   get it was taken from: no page entered or left a list, no page's bytes changed or
//   were read again, nothing was applied, cancelled or cleared;
// - the page was a clean page of the shared list, and the get would not read it again
//   for another process's changes (an exclusive store, or a synchronization callable that
//   says no for the page's state).
// While a page-operation hook is set nothing answers, so that the hook sees every get.
//
// A get that finds the page among the session's own changes notes that page object
// instead: while no list of the cache has changed since (PageListChanges) and the page is
// not parked, a get of its number by that session would answer it again, with whatever
// bytes it holds then; a reader holding the cache's access may read them in place
// (Changed).

#include <cstdint>
#include <vector>

#include "qr4/storage/pages/QR4Page.h"

namespace qr4 {

class TQR4PageSighting {
public:
    // GetPage through the cache; the get is noted when its page is a clean page of the
    // shared list or one of the session's changed pages (the page is held by the caller
    // either way).
    TQR4Page* Get(TQR4PageManager* Manager, int32_t SessionID, int32_t PageNo,
                  const TQR4IsPageSynchronizationRequired& IsSynchronizationRequired);
    // Get, except that the noted changed page is held again without the cache's look-ups
    // when a get of PageNo by SessionID would answer it (TQR4PageManager::
    // GetChangedPageAgain); the noting stays as it was then.
    TQR4Page* GetAgain(TQR4PageManager* Manager, int32_t SessionID, int32_t PageNo,
                       const TQR4IsPageSynchronizationRequired& IsSynchronizationRequired) {
        if (TQR4Page* page = GetChangedAgain(Manager, SessionID, PageNo)) return page;
        return Get(Manager, SessionID, PageNo, IsSynchronizationRequired);
    }
    // GetAgain's first way alone: the noted changed page held again, else nil and nothing
    // done (the caller gets the page through Get).
    TQR4Page* GetChangedAgain(TQR4PageManager* Manager, int32_t SessionID, int32_t PageNo) {
        if (FChanged != nullptr && FChangedOf == Manager && FPageNo == PageNo && FSessionID == SessionID)
            return Manager->GetChangedPageAgain(FChanged, SessionID, FLists);
        return nullptr;
    }
    // The same by a holder of Manager's access.
    TQR4Page* GetChangedAgain(const TQR4PageAccess& Access, TQR4PageManager* Manager, int32_t SessionID,
                              int32_t PageNo) {
        if (FChanged != nullptr && FChangedOf == Manager && FPageNo == PageNo && FSessionID == SessionID)
            return Manager->GetChangedPageAgain(Access, FChanged, SessionID, FLists);
        return nullptr;
    }
    // Whether GetPage(SessionID, PageNo, IsSynchronizationRequired) of Manager would now
    // answer the noted clean page with the bytes it had when it was noted. Inline: a walk
    // asks it for its row page, its table PFS page and its item page at every record.
    bool Holds(const TQR4PageManager* Manager, int32_t SessionID, int32_t PageNo,
               const TQR4IsPageSynchronizationRequired& IsSynchronizationRequired) const {
        if (FManager == nullptr || FManager != Manager || FPageNo != PageNo || FSessionID != SessionID) return false;
        if (Manager->PageOperationHook() != nullptr || Manager->PageViewChanges() != FView) return false;
        // A get of a page of the shared list synchronizes it under these conditions.
        return Manager->Exclusive() || (IsSynchronizationRequired && !IsSynchronizationRequired(FState));
    }
    // GetAgain without the fallback: the noted changed page, held as GetChangedPageAgain
    // holds it, when a get of PageNo by SessionID would answer it; else nil, and nothing
    // got or changed (the noting stays as it was).
    TQR4Page* ChangedAgain(TQR4PageManager* Manager, int32_t SessionID, int32_t PageNo) {
        if (FChanged == nullptr || FChangedOf != Manager || FPageNo != PageNo || FSessionID != SessionID)
            return nullptr;
        return Manager->GetChangedPageAgain(FChanged, SessionID, FLists);
    }
    // With Manager's access held: the noted changed page when a get of PageNo by SessionID
    // would answer it now (TQR4PageManager::ChangedPageInPlace), else nil. The page is not
    // held: its bytes serve while the access is held and the reader gets, puts and
    // changes no page meanwhile.
    TQR4Page* Changed(const TQR4PageAccess&, TQR4PageManager* Manager, int32_t SessionID, int32_t PageNo) const {
        if (FChanged == nullptr || FChangedOf != Manager || FPageNo != PageNo || FSessionID != SessionID)
            return nullptr;
        return Manager->ChangedPageInPlace(FChanged, SessionID, FLists);
    }
    // With Manager's access held: the noted changed page when a get of PageNo by SessionID
    // and its put-back right after would answer it and do nothing else now
    // (TQR4PageManager::ChangedPageToVisit), else nil. The page is not held: while the
    // access is held its bytes may be read, and changed as a holder would change them,
    // by a reader that gets, puts and changes no other page meanwhile.
    TQR4Page* Visit(const TQR4PageAccess&, TQR4PageManager* Manager, int32_t SessionID, int32_t PageNo) const {
        if (FChanged == nullptr || FChangedOf != Manager || FPageNo != PageNo || FSessionID != SessionID)
            return nullptr;
        return Manager->ChangedPageToVisit(FChanged, SessionID, FLists);
    }
    // With Manager's access held: the noted clean page when a get of PageNo by SessionID
    // and its put-back right after would answer it and only mark it as used (TQR4PageManager::
    // SharedPageInPlace), else nil. Nothing is marked: the caller that uses the page marks
    // it through TQR4PageManager::VisitSharedPage.
    TQR4Page* SharedInPlace(const TQR4PageAccess&, const TQR4PageManager* Manager, int32_t SessionID, int32_t PageNo,
                            const TQR4IsPageSynchronizationRequired& IsSynchronizationRequired) const {
        if (FManager == nullptr || FManager != Manager || FPageNo != PageNo || FSessionID != SessionID) return nullptr;
        return Manager->SharedPageInPlace(FClean, SessionID, FView, IsSynchronizationRequired) != nullptr ? FClean
                                                                                                       : nullptr;
    }
    // Whether a clean page is noted (SharedInPlace may answer it).
    bool NotesClean() const { return FManager != nullptr; }
    // Whether a changed page is noted (Changed may answer it).
    bool NotesChanged() const { return FChanged != nullptr; }
    void Forget() {
        FManager = nullptr;
        FChanged = nullptr;
        FClean = nullptr;
    }
    // The noted page's version.
    TQR4PageVersion Version() const { return FVersion; }

private:
    // FManager is set while a clean page is noted (FClean: that page object, alive and
    // in the shared list while the view has not moved), FChanged while a changed page is.
    const TQR4PageManager* FManager = nullptr;
    TQR4Page* FClean = nullptr;
    TQR4Page* FChanged = nullptr;
    const TQR4PageManager* FChangedOf = nullptr;
    int32_t FSessionID = 0;
    int32_t FPageNo = -1;
    uint32_t FState = 0;
    uint64_t FView = 0;
    uint64_t FLists = 0;
    TQR4PageVersion FVersion;
};

// A copy of a page's bytes (its header included) kept with the sighting of its get. A
// copy is taken at the second get in a row of one page number through it, so that pages
// read once each (random reads) are not copied. From the fourth copy in a row that went
// stale unread (the cache changed between every two reads, as in a walk of one table
// while another of the same cache is written) each such copy leaves out the next ones,
// one, then three, seven and so on up to 63, until a copy answers.
class TQR4PageCopy {
public:
    TQR4PageCopy() = default;
    // Wipes the bytes while encryption is in use.
    ~TQR4PageCopy();
    TQR4PageCopy(const TQR4PageCopy&) = delete;
    TQR4PageCopy& operator=(const TQR4PageCopy&) = delete;

    // GetPage through the cache, copying the page when the sighting notes it and the last
    // get through this copy was of the same page number.
    TQR4Page* Get(TQR4PageManager* Manager, int32_t SessionID, int32_t PageNo,
                  const TQR4IsPageSynchronizationRequired& IsSynchronizationRequired);
    // The copied page's buffer when the copy answers for that get now (see
    // TQR4PageSighting::Holds), else nil.
    const uint8_t* Current(const TQR4PageManager* Manager, int32_t SessionID, int32_t PageNo,
                           const TQR4IsPageSynchronizationRequired& IsSynchronizationRequired) const {
        if (!FCopied || !FSighting.Holds(Manager, SessionID, PageNo, IsSynchronizationRequired)) return nullptr;
        FAnswered = true;
        return FBytes.data();
    }
    // The copy's buffer right after a Get that copied the page, else nil.
    const uint8_t* Copied() const { return FCopied ? FBytes.data() : nullptr; }
    // The buffer of the page object the copy's bytes were taken from (while Current or
    // Copied answers, that page's buffer at Version); nil before the first copy.
    const uint8_t* CopiedFrom() const { return FBytesData; }
    // The copied page's version (the page's own when it was copied).
    TQR4PageVersion Version() const { return FSighting.Version(); }
    // The changed page that the last get through this copy found, when it would answer
    // again (see TQR4PageSighting::Changed), else nil.
    TQR4Page* Changed(const TQR4PageAccess& Access, TQR4PageManager* Manager, int32_t SessionID,
                      int32_t PageNo) const {
        return FSighting.Changed(Access, Manager, SessionID, PageNo);
    }
    bool NotesChanged() const { return FSighting.NotesChanged(); }
    // The changed page that the last get through this copy found, held again when a get
    // would answer it (see TQR4PageSighting::ChangedAgain), else nil.
    TQR4Page* ChangedAgain(TQR4PageManager* Manager, int32_t SessionID, int32_t PageNo) {
        return FSighting.ChangedAgain(Manager, SessionID, PageNo);
    }
    void Forget() {
        FSighting.Forget();
        FCopied = false;
        FLastPageNo = -1;
    }

private:
    // Settles how many copies to leave out after the last copy, by whether it answered.
    void NoteLastCopy();

    TQR4PageSighting FSighting;
    std::vector<uint8_t> FBytes;
    // The page buffer and version that FBytes were copied from (Serial 0: none).
    const uint8_t* FBytesData = nullptr;
    TQR4PageVersion FBytesVersion;
    bool FCopied = false;
    // Whether Current answered with the bytes of the last copy.
    mutable bool FAnswered = false;
    int32_t FLastPageNo = -1;
    // Copies still to leave out, and the last run of them (-1 to -3: stale copies in a row).
    int32_t FSkips = 0;
    int32_t FSkipRun = 0;
};

}  // namespace qr4
