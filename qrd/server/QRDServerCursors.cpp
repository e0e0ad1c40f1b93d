/*
 * Wraps a local cursor so that it can answer requests which each bring their own position. Both
 * constructors end in Prepare, which checks the record size, supplies the buffers and goes before
 * the first record. From then on the cursor and this class share FCurrent: reads fill it, and
 * CurrentRecord and BuildBlock copy from it. BuildBlock moves the cursor freely through Collect,
 * then puts back both the position and the buffer, so a block request leaves no trace in the
 * cursor.
 */
#include "qrd/server/QRDServerCursors.h"

#include <algorithm>
#include <cstring>

#include "qrd/foundation/QRDExcept.h"
#include "qrd/server/QRDServerDatabases.h"

namespace qrd {

TQRDServerCursor::TQRDServerCursor(int32_t ID, TQRDBaseSession& Session, const std::u16string& TableName,
                                   bool Exclusive, int64_t MaxRecordBytes)
    : FID(ID), FCursor(Session.CreateCursor(TableName, true)) {
    // A view comes open on the result of its SELECT, as it does for a local table
    // component; a table is opened here.
    if (!FCursor->IsView()) {
        FCursor->SetExclusive(Exclusive);
        FCursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    }
    Prepare(MaxRecordBytes);
}

TQRDServerCursor::TQRDServerCursor(int32_t ID, std::unique_ptr<TQRDCursor> Open, int64_t MaxRecordBytes)
    : FID(ID), FCursor(std::move(Open)) {
    Prepare(MaxRecordBytes);
}

void TQRDServerCursor::Prepare(int64_t MaxRecordBytes) {
    if (FCursor->RecordSize() > MaxRecordBytes || FCursor->RecordBufferSize() > MaxRecordBytes) {
        // Both sizes are read before CloseQuietly, which destroys FCursor. The larger one is
        // reported: 900 and 1100 against a limit of 1000 name 1100.
        const int32_t size = std::max(FCursor->RecordSize(), FCursor->RecordBufferSize());
        // A constructor that raises never gets its destructor run, so the table is closed here
        // first.
        CloseQuietly();
        RaiseQRDErrorText(ErrRecordsTooLarge, TextRecordsTooLarge, {size, MaxRecordBytes});
    }
    FCurrent = FCursor->AllocateRecordBuffer();
    FEdit = FCursor->AllocateRecordBuffer();
    std::memset(FCurrent, 0, static_cast<size_t>(FCursor->RecordBufferSize()));
    std::memset(FEdit, 0, static_cast<size_t>(FCursor->RecordBufferSize()));
    FCursor->SetCurrentRecordBuffer(FCurrent);
    FCursor->SetEditRecordBuffer(FEdit);
    FCursor->InternalFirst();
}

TQRDServerCursor::~TQRDServerCursor() { CloseQuietly(); }

// The order matters: the table is closed while its buffers still exist, the buffers go back
// through FCursor, and only then is FCursor destroyed. Each stage has its own try, so a failing
// close does not keep the buffers from being freed.
void TQRDServerCursor::CloseQuietly() noexcept {
    if (!FCursor) return;
    try {
        if (FCursor->IsOpen()) FCursor->CloseTable();
    } catch (...) {
        // A failing close leaves nothing this cursor could still release.
    }
    try {
        if (FCurrent != nullptr) FCursor->FreeRecordBuffer(FCurrent);
        if (FEdit != nullptr) FCursor->FreeRecordBuffer(FEdit);
        for (uint8_t*& key : FKeys)
            if (key != nullptr) FCursor->FreeRecordBuffer(key);
    } catch (...) {
    }
    FCursor->SetCurrentRecordBuffer(nullptr);
    FCursor->SetEditRecordBuffer(nullptr);
    FCursor.reset();
}

uint8_t* TQRDServerCursor::KeyBuffer(int Which) {
    // Taken by reference, so the new buffer is stored in FKeys, where CloseQuietly finds it. A
    // Which outside 0 to 2 raises std::out_of_range, a negative one too, since it turns into a
    // huge size_t.
    uint8_t*& key = FKeys.at(static_cast<size_t>(Which));
    if (key == nullptr) key = FCursor->AllocateKeyRecordBuffer();
    return key;
}

// Translates a table field number into its index in the visible list. With visible fields
// referring to 0, 2 and 5, FieldNo 5 gives 2 and FieldNo 1 raises. If a field is visible twice,
// the first one is answered.
int32_t TQRDServerCursor::VisibleFieldOf(int32_t FieldNo) const {
    const TQRDFieldDefs* visible = FCursor->VisibleFieldDefs();
    for (int32_t i = 0; visible != nullptr && i < visible->Count(); ++i)
        if (visible->FieldDef(i)->FieldNoReference == FieldNo) return i;
    RaiseQRDErrorText(ErrNotAFieldOfCursor, TextNotAFieldOfCursor, {FieldNo, FID});
}

void TQRDServerCursor::UseIndex(int32_t IndexID) {
    if (IndexID == FCursor->IndexID()) return;
    if (IndexID < 0) {
        FCursor->SetIndexName(u"");
        return;
    }
    const TQRDMetaObjectDef* def = FCursor->IndexDefs()->GetDefByObjectId(IndexID);
    if (def == nullptr)
        RaiseQRDErrorText(ErrCursorNotOpen, u"Error - index %d is not an index of cursor %d", {IndexID, FID});
    FCursor->SetIndexName(def->Name());
}

void TQRDServerCursor::TakePosition(const TQRDCursorPosition& Position) {
    // The index comes first because the position and the read below are meant in that index's
    // order.
    UseIndex(Position.IndexID);
    FCursor->FirstPosition = Position.FirstPosition;
    FCursor->LastPosition = Position.LastPosition;
    FCursor->CurrentRecordID = Position.CurrentRecordID;
    // Before the first or after the last record there is nothing to read, so FCurrent keeps its
    // earlier bytes.
    if (Position.FirstPosition || Position.LastPosition) return;
    // The record is read again; one that is gone is found again as a refresh does.
    if (FCursor->GetRecordBuffer(grmCurrent) != grrOK) FCursor->InternalRefresh();
}

TQRDCursorPosition TQRDServerCursor::CurrentPosition() const {
    TQRDCursorPosition p;
    p.CursorID = FID;
    p.FirstPosition = FCursor->FirstPosition;
    p.LastPosition = FCursor->LastPosition;
    p.CurrentRecordID = FCursor->CurrentRecordID;
    p.IndexID = FCursor->IndexID();
    return p;
}

std::vector<uint8_t> TQRDServerCursor::CurrentRecord() const {
    std::vector<uint8_t> record(FCurrent, FCurrent + FCursor->RecordSize());
    // Only the copy is cleaned; FCurrent keeps its BLOB slots for the cursor's own use.
    CleanRecordBLOBSlots(*FCursor->FieldDefs(), record.data());
    return record;
}

// Gathers records until Count is reached or a read fails, and fills the block afterwards, when
// their number is known. The loop reads one record beyond the last it keeps: with Count 3 in a
// longer table, four are read. The cursor therefore does not end on the block, and the caller has
// to restore it.
void TQRDServerCursor::Collect(TQRDBaseRecordCache& Block, int32_t Count, TQRDGetRecordMode Direction,
                               bool FromCurrent) {
    const int32_t recordSize = FCursor->RecordSize();
    std::vector<TQRDRecordID> ids;
    std::vector<std::vector<uint8_t>> records;
    // FromCurrent makes the current record the first one collected; otherwise collecting begins
    // with its neighbour in Direction.
    TQRDGetRecordResult result = FromCurrent ? FCursor->GetRecordBuffer(grmCurrent) : FCursor->GetRecordBuffer(Direction);
    while (result == grrOK && static_cast<int32_t>(ids.size()) < Count) {
        ids.push_back(FCursor->CurrentRecordID);
        records.push_back(CurrentRecord());
        result = FCursor->GetRecordBuffer(Direction);
    }
    // Walking back yields 10, 9, 8, while a block holds its records in ascending order.
    if (Direction == grmPrior) {
        std::reverse(ids.begin(), ids.end());
        std::reverse(records.begin(), records.end());
    }
    const auto n = static_cast<int32_t>(ids.size());
    // An empty result still gets a capacity of 1, with its record count set to 0.
    Block.SetCapacity(std::max(n, 1));
    Block.Records().Realloc(n, n);
    Block.RecordNumbers().Realloc(n, n);
    Block.SetNumRecords(n);
    for (int32_t i = 0; i < n; ++i) {
        Block.Records().Items[i] = ids[static_cast<size_t>(i)];
        std::memcpy(Block.RecordBuffer(i), records[static_cast<size_t>(i)].data(), static_cast<size_t>(recordSize));
    }
}

void TQRDServerCursor::BuildBlock(TQRDBaseRecordCache& Block, int32_t Count, TQRDGetRecordMode Mode) {
    // A Count of zero or less is served as 1.
    Count = std::max(Count, 1);
    void* saved = FCursor->SavePosition();
    // The reads below overwrite FCurrent, so its whole RecordBufferSize is kept, not only the
    // RecordSize bytes that are sent.
    const std::vector<uint8_t> current(FCurrent, FCurrent + FCursor->RecordBufferSize());
    try {
        // Both flags are read before any move, since the moves change them. If both are set, the
        // start wins.
        const bool atStart = FCursor->FirstPosition;
        const bool atEnd = FCursor->LastPosition;
        if (atStart) {
            FCursor->InternalFirst();
            Collect(Block, Count, grmNext, false);
        } else if (atEnd) {
            FCursor->InternalLast();
            Collect(Block, Count, grmPrior, false);
        } else if (Mode == grmPrior) {
            // A backward block is not filled up near the start: from record 2 with Count 4 it
            // holds just records 1 and 2.
            Collect(Block, Count, grmPrior, true);
        } else {
            Collect(Block, Count, grmNext, true);
            if (Block.NumRecords() < Count && Block.NumRecords() > 0) {
                // Near the end: the block ends with the last record instead.
                FCursor->InternalLast();
                // With 10 records, Count 4 and record 9 current, the forward walk finds 9 and 10,
                // and this one replaces them with 7 to 10. A block left empty by a failed first
                // read stays empty.
                Collect(Block, Count, grmPrior, false);
            }
        }
        // Record numbers: the first record's, counting up.
        int64_t first = -1;
        if (Block.NumRecords() > 0) {
            // GetRecNo answers for the current record, so the cursor goes to the block's first
            // one. The end flags are cleared because the walk may have run off either end.
            FCursor->CurrentRecordID = Block.Records().Items[0];
            FCursor->FirstPosition = false;
            FCursor->LastPosition = false;
            if (FCursor->GetRecordBuffer(grmCurrent) == grrOK) first = FCursor->GetRecNo();
        }
        // If the first record could not be numbered, all numbers are -1; otherwise a block of four
        // from record 7 is numbered 7 to 10.
        for (int32_t i = 0; i < Block.NumRecords(); ++i) Block.RecordNumbers().Items[i] = first < 0 ? -1 : first + i;
        Block.SetRecordCount(FCursor->GetRecordCount());
        Block.SetState(FCursor->GetTableState());
        Block.SetFirstRecordID(QRDUnsetRecordID);
        Block.SetLastRecordID(QRDUnsetRecordID);
        // The two end IDs are set only when the block touches that end: 7 + 4 - 1 equals a record
        // count of 10, so the last ID is known. A restricted view leaves both unset.
        if (!FCursor->IsViewRestricted() && Block.NumRecords() > 0) {
            if (atStart || (first == 1)) Block.SetFirstRecordID(Block.Records().Items[0]);
            if (first >= 1 && first + Block.NumRecords() - 1 == Block.RecordCount())
                Block.SetLastRecordID(Block.Records().Items[Block.NumRecords() - 1]);
        }
    } catch (...) {
        FCursor->RestorePosition(saved);
        FCursor->FreePosition(saved);
        std::memcpy(FCurrent, current.data(), current.size());
        throw;
    }
    FCursor->RestorePosition(saved);
    FCursor->FreePosition(saved);
    // Copied back last, so that the caller's bytes stand whatever RestorePosition did to the
    // buffer.
    std::memcpy(FCurrent, current.data(), current.size());
}

}  // namespace qrd
