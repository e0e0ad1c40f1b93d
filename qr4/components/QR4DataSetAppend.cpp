// Append's window.
//
// Append brings the window to the dataset's end by reading the last record back
// (FillFromLast), although after the dataset's own appended Post a window of one row
// already holds that record. The window is kept when that is proven:
// - the cursor gives a stamp of the table's records (only while no other session or
//   process can change them and it sees the whole table in an index's order);
// - the Post's insert was the only change since the append read or kept its window,
//   and the posted key sorts after the record that was last then;
// - at the next Append the stamp is still the one taken after that insert, the cursor
//   and its index are the same, and the window is that one record with the cursor on it,
//   without calculated fields or a filter.
// Otherwise the window is read back as before.

#include "qr4/components/QR4DataSet.h"

namespace qr4 {

void TQR4DataSet::FillForAppend() {
    if (WindowHoldsLastAppended())
        KeepWindowAtLast();
    else
        FillFromLast();
    NoteAppendBase();
}

bool TQR4DataSet::WindowHoldsLastAppended() {
    const uint64_t stamp = FPostedStamp;
    FPostedStamp = 0;
    TQR4Cursor* cursor = FHandle;
    if (stamp == 0 || cursor == nullptr || cursor != FPostedCursor || State() != platform::dsBrowse) return false;
    if (BufferCount() != 1 || WindowRecordCount() != 1 || CurrentRecord() != 0) return false;
    if (CalcFieldsSize() > 0 || Filtered()) return false;
    const uint8_t* row = ActiveBuffer();
    if (cursor->FIndexID != FPostedIndexID || cursor->FCurrentRecordBuffer != row) return false;
    if (cursor->FirstPosition || cursor->LastPosition || !(cursor->CurrentRecordID == FPostedID)) return false;
    if (row[cursor->FBookmarkOffset + QR4BookmarkFlagOffset] != platform::bfCurrent) return false;
    if (!(TQR4RecordID::ReadFrom(row + cursor->FBookmarkOffset) == FPostedID)) return false;
    return cursor->UnchangedRecordsStamp() == stamp;
}

void TQR4DataSet::NoteAppendBase() {
    FAppendBaseStamp = 0;
    TQR4Cursor* cursor = FHandle;
    if (cursor == nullptr) return;
    const uint64_t stamp = cursor->UnchangedRecordsStamp();
    if (stamp == 0) return;
    FAppendBaseEmpty = WindowRecordCount() == 0;
    if (FAppendBaseEmpty) {
        // An empty window may also be a read that failed: only an empty table counts.
        try {
            if (cursor->GetRecordCount() != 0) return;
        } catch (...) {
            return;
        }
    } else {
        const uint8_t* last = Buffers(WindowRecordCount() - 1);
        FAppendBaseLast.assign(last, last + cursor->FRecordSize);
    }
    FAppendBaseStamp = stamp;
}

void TQR4DataSet::NotePostedAppend(uint64_t StampBefore) {
    FPostedStamp = 0;
    const uint64_t base = FAppendBaseStamp;
    FAppendBaseStamp = 0;
    TQR4Cursor* cursor = FHandle;
    if (base == 0 || StampBefore != base || cursor == nullptr) return;
    if (!FAppendBaseEmpty && !cursor->FollowsInIndexOrder(cursor->FCurrentRecordBuffer, FAppendBaseLast.data()))
        return;
    FPostedID = cursor->CurrentRecordID;
    FPostedCursor = cursor;
    FPostedIndexID = cursor->FIndexID;
    FPostedStamp = cursor->UnchangedRecordsStamp();
}

void TQR4DataSet::ForgetAppendWindow() noexcept {
    FAppendBaseStamp = 0;
    FPostedStamp = 0;
    FPostedCursor = nullptr;
}

}  // namespace qr4
