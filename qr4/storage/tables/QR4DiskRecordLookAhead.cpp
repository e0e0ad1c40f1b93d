// The look ahead of a forward walk over a table's small rows: the item pages named by the
// rows of the next row pages, read in runs before the walk reaches them.

#include <algorithm>

#include "qr4/foundation/QR4FieldTypes.h"
#include "qr4/storage/tables/QR4DiskRecordManager.h"

namespace qr4 {

namespace {

// The row pages whose rows one look ahead names; the next look ahead comes when the walk
// enters the middle one of them, so that the item pages of the next 4 to 12 row pages
// are asked for.
constexpr int32_t LookAheadRowPages = 8;

}  // namespace

bool TQR4DiskRecordManager::WalkLooksAhead() const {
    return !FLargeRows && LTableData->FieldDefs().VarcharOrBLOBFieldsExists() && LPageManager->ReadsNamedPages();
}

void TQR4DiskRecordManager::NoteVarcharFields() {
    FAhead.Fields.clear();
    const TQR4FieldDefs& defs = LTableData->FieldDefs();
    for (int32_t f = 0; f < defs.Count(); ++f) {
        const TQR4FieldDef& def = *defs.ItemAt(f);
        if (RowFieldKind(def.BaseFieldType) != TQR4RowFieldKind::VarcharItem) continue;
        if (def.DiskOffset < 0 || def.DiskOffset + 4 > FDiskRecordBufferSize) continue;
        FAhead.Fields.push_back({f / 8, static_cast<uint8_t>(1u << (f % 8)), def.DiskOffset});
    }
}

void TQR4DiskRecordManager::NameItemPages(const uint8_t* PageData, std::vector<int32_t>& Names) const {
    // Kept in locals: the appends could otherwise make every row load them again.
    const int32_t total = TotalPageCount();
    const TLookAhead::TField* const fields = FAhead.Fields.data();
    const size_t fieldCount = FAhead.Fields.size();
    const int32_t rows = FRecordsPerPage;
    const int32_t rowSize = FDiskRecordBufferSize;
    // Rows added in turn name the few pages their items went to by turns: a page among the
    // last four named is not named again (the reader sorts the names and drops repeats).
    constexpr size_t Recent = 4;
    int32_t recent[Recent] = {-1, -1, -1, -1};
    const size_t known = std::min(Names.size(), Recent);
    for (size_t k = 0; k < known; ++k) recent[k] = Names[Names.size() - known + k];
    size_t nextRecent = known % Recent;
    const uint8_t* row = PageData + BitmapSize();
    for (int32_t s = 0; s < rows; ++s, row += rowSize) {
        if ((PageData[s / 8] >> (s % 8) & 1) != 0) continue;  // a free slot
        for (size_t k = 0; k < fieldCount; ++k) {
            const TLookAhead::TField& field = fields[k];
            if ((row[field.NullByte] & field.NullBit) != 0) continue;
            const int32_t pageNo = pagebytes::GetInt32(row + field.DiskOffset + TQR4RecordID::OffsetPageNo);
            if (pageNo == recent[0] || pageNo == recent[1] || pageNo == recent[2] || pageNo == recent[3] ||
                pageNo < 0 || pageNo >= total)
                continue;
            Names.push_back(pageNo);
            recent[nextRecent] = pageNo;
            nextRecent = (nextRecent + 1) % Recent;
        }
    }
}

void TQR4DiskRecordManager::LookAhead(int32_t SessionID, int32_t PageNo, bool First) noexcept {
    int32_t from = PageNo;
    if (First || FAhead.Last == -1 || ++FAhead.Steps > LookAheadRowPages) {
        FAhead.Last = -1;
    } else if (PageNo == FAhead.Trigger) {
        from = FAhead.Last;
    } else {
        return;
    }
    FAhead.Trigger = -1;
    FAhead.Steps = 0;
    FAhead.Names.clear();
    try {
        NoteVarcharFields();
        const int32_t headerSize = LPageManager->PageHeaderSize();
        for (int32_t i = 0; i < LookAheadRowPages; ++i) {
            from = FTablePageMapsManager->GetNextRowBeginPageNo(SessionID, from);
            if (from == -1) break;
            if (i == LookAheadRowPages / 2 - 1) FAhead.Trigger = from;
            FAhead.Last = from;
            TQR4HeldPage page(LPageManager, LPageManager->GetPage(SessionID, from, FIsSynchronizationRequired));
            const uint8_t* buffer = page->PageBuffer();
            if (StoredPageType(buffer) != PageTypeIDTableRows || StoredObjectID(buffer) != LTableData->TableID())
                continue;
            NameItemPages(buffer + headerSize, FAhead.Names);
        }
    } catch (...) {
        // What was named so far is read; the walk's own reads raise what they raise.
    }
    LPageManager->ReadNamedPages(FAhead.Names);
}

}  // namespace qr4
