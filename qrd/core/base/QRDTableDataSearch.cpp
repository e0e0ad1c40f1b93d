// The table data's search, filters, ranges, Locate and FindKey, and its foreign
// keys and referential actions. The search's steps are TQRDTableSearch's
// (QRDTableSearch.h); the foreign-key operations come with the foreign-key code,
// and until then each raises the abstract-method error.

#include <cstring>

#include "platform/text/Errors.h"
#include "qrd/core/base/QRDCursor.h"
#include "qrd/core/base/QRDIndex.h"
#include "qrd/core/base/QRDRecordBitmap.h"
#include "qrd/core/base/QRDRecordManager.h"
#include "qrd/core/base/QRDSession.h"
#include "qrd/core/base/QRDTableData.h"
#include "qrd/core/base/QRDTableManagers.h"
#include "qrd/core/base/QRDTableSearch.h"
#include "qrd/foundation/QRDDamage.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {

constexpr int32_t MsgNilPointer = 64980;  // "Nil pointer occured"

// A cursor without a session searches under session ID -1.
int32_t SessionIDOf(const TQRDCursor* Cursor) {
    return Cursor->Session() != nullptr ? Cursor->Session()->SessionID() : -1;
}

// A cursor position saved in engine memory, freed however the caller leaves.
class TSavedPosition {
public:
    // The position is saved on construction, so the object has to exist before anything moves the
    // cursor. The destructor frees the saved position but does not go back to it; that takes a
    // call of Restore.
    explicit TSavedPosition(TQRDCursor* Cursor) : FCursor(Cursor), FPosition(Cursor->SavePosition()) {}
    ~TSavedPosition() {
        // A destructor must not let an exception out, least of all while another error is
        // unwinding, so a failed free is dropped.
        try {
            FCursor->FreePosition(FPosition);
        } catch (...) {
        }
    }
    TSavedPosition(const TSavedPosition&) = delete;
    TSavedPosition& operator=(const TSavedPosition&) = delete;
    void Restore() { FCursor->RestorePosition(FPosition); }

private:
    TQRDCursor* FCursor;
    void* FPosition;
};

// Gives the comparisons lent to the index scan back to their expressions when
// the search ends, also when it fails.
class TLentConditions {
public:
    explicit TLentConditions(TQRDScanSearchConditionArray& Conditions) : FConditions(Conditions) {}
    ~TLentConditions() {
        if (FReturned) return;
        try {
            FConditions.ReturnConditionsToExpressions(Info);
        } catch (...) {
            // The search's own error is the one that passes on.
        }
    }
    TLentConditions(const TLentConditions&) = delete;
    TLentConditions& operator=(const TLentConditions&) = delete;
    // The flag is set before the call: if giving back fails here, the error reaches the caller and
    // the destructor does not try a second time.
    void Return() {
        FReturned = true;
        FConditions.ReturnConditionsToExpressions(Info);
    }

    // Filled by the extraction and needed again to give the conditions back, so both steps have to
    // use this same object.
    TQRDExtractedConditionsInfo Info;

private:
    TQRDScanSearchConditionArray& FConditions;
    bool FReturned = false;
};

[[noreturn]] void RaiseNoIndexForRange(const std::u16string& TableName) {
    RaiseQRDErrorText(10403, u"Error - cannot apply range in table '%s' - no index is set", {TableName});
}

// The record a FindKey found by Key satisfies Key in the index's order: 12702
// otherwise (the index names a record that does not hold its entry's key).
void CheckFoundKey(TQRDTableData& Table, TQRDCursor* Cursor, const TQRDScanSearchCondition& Key,
                   const TQRDRecordID& Found) {
    TQRDIndex* index = Table.IndexManager()->OpenIndex(Key.IndexID);
    if (index == nullptr || index->IndexDef() == nullptr) return;
    // The record the index found, read as the cursor reads it next (its pages stay in
    // the cache for that read), must satisfy the key the index found it by.
    uint8_t* record = Cursor->AllocateRecordBuffer();
    int32_t order = 0;
    bool read = false;
    try {
        std::memset(record, 0, static_cast<size_t>(Cursor->RecordBufferSize()));
        TQRDNavigationInfo info;
        info.SessionID = SessionIDOf(Cursor);
        info.GetRecordMode = grmCurrent;
        info.RecordID = Found;
        info.RecordBuffer = record;
        Table.RecordManager()->SetRepair(Table.Repair());
        Table.RecordManager()->GetRecordBuffer(info);
        read = info.GetRecordResult == grrOK;
        // A key field count of zero or less stands for the whole key. With a three-column index, a
        // count of 2 compares two columns and a count of 0 compares all three.
        const int32_t parts = Key.KeyFieldCount > 0 ? Key.KeyFieldCount : index->IndexDef()->ColumnCount();
        if (read) order = index->CompareRecordBuffersByIndex(record, static_cast<const uint8_t*>(Key.KeyRecordBuffer), parts);
    } catch (...) {
        Cursor->FreeRecordBuffer(record);
        throw;
    }
    Cursor->FreeRecordBuffer(record);
    if (!read) return;
    bool holds = true;
    // The sign of order is that of the record against the key. In an ascending index with a key of
    // 10 under scGreater, a record holding 10 gives order 0 and is refused, while 11 gives a
    // positive order and holds. Conditions not listed are accepted.
    switch (Key.Condition) {
        case scEqual: holds = order == 0; break;
        case scGreater: holds = order > 0; break;
        case scGreaterEqual: holds = order >= 0; break;
        case scLower: holds = order < 0; break;
        case scLowerEqual: holds = order <= 0; break;
        default: break;
    }
    if (!holds)
        RaiseIndexRecordDamaged(Table.TableName(), index->IndexDef()->Name(), Found.PageNo, Found.PageItemNo,
                                " under a key that the record does not hold");
}

}  // namespace

bool TQRDTableData::FindRecord(TQRDCursor* Cursor, TQRDExpressionBase* SearchExpression,
                               TQRDScanSearchCondition* KeyCondition, bool Restart, bool GoForward,
                               TQRDRecordID* ResultRecordID, TQRDRecordBitmap* RecordBitmap, bool,
                               bool StopAtFirstFoundRecord) {
    // An empty table answers before the range check, so a range without an index raises only when
    // there are records to search.
    if (InternalGetRecordCount() == 0) return false;
    if (Cursor->IsRangeApplied() && Cursor->IndexID() == -1) RaiseNoIndexForRange(FTableName);
    TQRDTableSearch search(this);
    TQRDScanSearchConditionArray conditions;
    search.BuildScanConditions(Cursor, SearchExpression, KeyCondition, conditions);
    // Created before the extraction, so that a failure halfway through it still gives the
    // conditions back. It is declared after conditions and therefore destroyed first, while the
    // array it refers to still exists.
    TLentConditions lent(conditions);
    conditions.ExtractConditionsFromExpressions(FIndexManager->IndexDefs(), lent.Info);
    bool found = false;
    // A true result from the merge skips the scan altogether, and the search reports nothing
    // found.
    if (!search.MergeScanConditions(conditions)) {
        TQRDScanRequest request;
        request.SessionID = SessionIDOf(Cursor);
        request.Conditions = &conditions;
        request.CursorIndexID = Cursor->IndexID();
        request.RecordID = Cursor->CurrentRecordID;
        search.ChooseScanConditions(request.SessionID, conditions, request.CursorIndexID, request.RecordID, GoForward,
                                    request.StartNo, request.EndNo);
        request.FilterRecord = &Cursor->FilterRecord;
        request.Dataset = Cursor->Dataset;
        request.Cursor = Cursor;
        request.Restart = Restart;
        request.GoForward = GoForward;
        request.ResultRecordID = ResultRecordID;
        request.RecordBitmap = RecordBitmap;
        request.RandomOrder = Cursor->RandomOrder();
        request.StopAtFirstFoundRecord = StopAtFirstFoundRecord;
        found = search.ScanRecords(request);
    }
    // The normal path gives the conditions back here rather than in the destructor, so that an
    // error in doing so is raised instead of swallowed.
    lent.Return();
    return found;
}

// A miss puts the cursor back where it was and returns false. A hit moves it and loads the record
// into its buffer, a step that FindKey leaves to its caller.
bool TQRDTableData::Locate(TQRDCursor* Cursor, TQRDExpressionBase* SearchExpression) {
    if (SearchExpression == nullptr) RaiseQRDError(11375, MsgNilPointer);
    TSavedPosition saved(Cursor);
    TQRDRecordID found;
    if (!FindRecord(Cursor, SearchExpression, nullptr, true, true, &found, nullptr, false, false)) {
        saved.Restore();
        return false;
    }
    Cursor->FirstPosition = false;
    Cursor->LastPosition = false;
    Cursor->CurrentRecordID = found;
    GetRecordBuffer(Cursor, grmCurrent);
    return true;
}

bool TQRDTableData::FindKey(TQRDCursor* Cursor, TQRDScanSearchCondition* SearchCondition) {
    if (Cursor->IndexID() == -1)
        RaiseQRDErrorText(10383, u"Error - cannot find key in table '%s' - no index is set", {FTableName});
    TSavedPosition saved(Cursor);
    // Only the comparison is taken from SearchCondition, with scEqual when it is null. The key
    // value, its field count and the index come from the cursor, so the cursor's key buffer must
    // be filled before the call.
    TQRDScanSearchCondition key;
    key.Condition = SearchCondition != nullptr ? SearchCondition->Condition : scEqual;
    key.KeyRecordBuffer = Cursor->KeyBuffer();
    key.KeyFieldCount = Cursor->KeyFieldCount();
    key.IndexID = Cursor->IndexID();
    TQRDRecordID found;
    if (!FindRecord(Cursor, nullptr, &key, true, true, &found, nullptr, false, false)) {
        saved.Restore();
        return false;
    }
    // Checked before the cursor is moved, so a damaged index entry raises while CurrentRecordID
    // has not yet been set to the record it names.
    CheckFoundKey(*this, Cursor, key, found);
    Cursor->FirstPosition = false;
    Cursor->LastPosition = false;
    Cursor->CurrentRecordID = found;
    return true;
}


void TQRDTableData::BuildVisibleRecordBitmap(TQRDCursor* Cursor) {
    TQRDRecordBitmap* bitmap = Cursor->RecordBitmap();
    // The bitmap stays inactive while it is rebuilt. It is left so when the table is empty or the
    // search fails, so callers cannot assume an active bitmap afterwards.
    bitmap->SetActive(false);
    bitmap->SetIndexed(Cursor->IndexID() != -1);
    bitmap->PrepareBitmapForActivation();
    if (InternalGetRecordCount() == 0) return;
    // The search runs on a zero-filled whole record buffer of the cursor, so that a
    // record filter reading the current buffer reads within it; the cursor's own
    // buffer and position come back however the search ends.
    class TCurrentSwap {
    public:
        // The position is saved in the initializer list, before the buffer is swapped. If the
        // allocation below throws, this class's destructor does not run, but that of FPosition
        // does and frees the position.
        explicit TCurrentSwap(TQRDCursor* aCursor)
            : FCursor(aCursor), FSaved(aCursor->CurrentRecordBuffer()), FPosition(aCursor) {
            FTemporary = FCursor->AllocateRecordBuffer();
            std::memset(FTemporary, 0, static_cast<size_t>(FCursor->RecordBufferSize()));
            FCursor->SetCurrentRecordBuffer(FTemporary);
        }
        // The cursor's own buffer goes back first, outside the try block, so it is in place even
        // if restoring the position fails. FPosition frees the saved position after this body
        // ends.
        ~TCurrentSwap() {
            FCursor->SetCurrentRecordBuffer(FSaved);
            try {
                FPosition.Restore();
                FCursor->FreeRecordBuffer(FTemporary);
            } catch (...) {
            }
        }
        TCurrentSwap(const TCurrentSwap&) = delete;
        TCurrentSwap& operator=(const TCurrentSwap&) = delete;

    private:
        TQRDCursor* FCursor;
        uint8_t* FSaved;
        TSavedPosition FPosition;
        uint8_t* FTemporary = nullptr;
    } swap(Cursor);
    Cursor->InternalFirst();
    // The matches go into the bitmap, so no result ID is asked for and the return value is not
    // needed: a search without matches still ends in an active bitmap.
    FindRecord(Cursor, nullptr, nullptr, true, true, nullptr, bitmap, true, false);
    bitmap->SetActive(true);
}

bool TQRDTableData::IsRecordInRange(TQRDCursor* Cursor) {
    if (Cursor->IsRangeApplied() && Cursor->IndexID() == -1) RaiseNoIndexForRange(FTableName);
    TQRDTableSearch search(this);
    uint8_t* current = Cursor->CurrentRecordBuffer();
    // A null buffer leaves that end of the range open. With a start of 10, a record of 10 compares
    // as 0: an exclusive start refuses it, an inclusive one keeps it.
    if (Cursor->RangeStartBuffer() != nullptr) {
        const int32_t c = FIndexManager->CompareRecordBuffersByIndex(
            Cursor->IndexID(), current, Cursor->RangeStartBuffer(),
            search.EffectiveKeyFieldCount(Cursor->IndexID(), Cursor->RangeStartKeyFieldCount()));
        if (Cursor->RangeStartExclusive() ? c <= 0 : c < 0) return false;
    }
    if (Cursor->RangeEndBuffer() != nullptr) {
        const int32_t c = FIndexManager->CompareRecordBuffersByIndex(
            Cursor->IndexID(), current, Cursor->RangeEndBuffer(),
            search.EffectiveKeyFieldCount(Cursor->IndexID(), Cursor->RangeEndKeyFieldCount()));
        if (Cursor->RangeEndExclusive() ? c >= 0 : c > 0) return false;
    }
    return true;
}

bool TQRDTableData::IsCursorRecordVisible(TQRDCursor* Cursor) {
    // The tests run from range to filter expression, SQL filter and callback, and the first
    // refusal ends them, so a later one may not be evaluated at all.
    if (!IsRecordInRange(Cursor)) return false;
    uint8_t* current = Cursor->CurrentRecordBuffer();
    if (TQRDExpressionBase* filter = Cursor->FilterExpression(); filter != nullptr) {
        filter->AssignCursorBuffer(current);
        if (!filter->GetResult()) return false;
    }
    if (TQRDExpressionBase* filter = Cursor->SQLFilterExpression(); filter != nullptr) {
        filter->AssignCursorBuffer(current);
        if (!filter->GetResult()) return false;
    }
    if (Cursor->FilterRecord && !Cursor->FilterRecord(current, Cursor->Dataset)) return false;
    return true;
}

}  // namespace qrd
