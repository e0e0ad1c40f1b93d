/*
 * Keeps a table's records on disk pages: it adds, changes, deletes, counts and walks them. Small
 * records share a page as slots behind a bitmap; a large one fills a chain of pages. Writing
 * converts the record into the shared FDiskRecordBuffer, storing long fields as separate items,
 * and then copies it to its page. Reading goes from Position through ReadDiskRecord to
 * ConvertToMemoryRecord. Because these steps share that buffer, their order matters and one
 * manager handles one record at a time. A page's slot bitmap and its count in the page map must
 * change together, since entering a page compares them.
 */
#include "qrd/storage/tables/QRDDiskRecordManager.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <set>

#include "qrd/core/base/QRDBLOBValues.h"
#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/core/base/QRDTableData.h"
#include "qrd/core/base/QRDTableManagers.h"
#include "qrd/crypto/streams/QRDStreams.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDDamage.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDValueBytes.h"
#include "qrd/storage/tables/QRDTablePageHold.h"

namespace qrd {
namespace {

constexpr int32_t MsgNilPointer = 64980;            // "Nil pointer occured"
constexpr int32_t MsgPageNotUpdated = 64888;        // "Error - page is not updated, pageNo = %d"
constexpr int32_t MsgCannotRemovePage = 65028;      // "Error deleting record - cannot remove page. ..."
constexpr int32_t MsgInvalidRecordCount = 65033;    // "Error - invalid page record count. ..."
constexpr int32_t MsgCannotAddToPage = 65034;       // "Error adding record to page. TableName = '%s', PageNo = %d"
constexpr int32_t MsgRecordDeleted = 65035;         // "Error loading record - record is deleted. ..."
constexpr int32_t MsgLoadFromDisk = 65036;          // "Error loading record from disk. TableName = '%s', ..."
constexpr int32_t MsgRecordsPerPage = 65037;        // "Error calculating records per page. ..."
constexpr int32_t MsgLoadRecord = 65038;            // "Error loading record. TableName = %s, SessionID = %d, ..."
constexpr int32_t MsgInvalidFieldSize = 65039;      // "Error - invalid field data size. FieldName = %s, ..."

// A fixed-size field's bytes; the usual sizes are copied without a call.
inline void CopyFieldBytes(uint8_t* Dest, const uint8_t* Source, int32_t Size) {
    switch (Size) {
        case 1:
            *Dest = *Source;
            return;
        case 2:
            std::memcpy(Dest, Source, 2);
            return;
        case 4:
            std::memcpy(Dest, Source, 4);
            return;
        case 8:
            std::memcpy(Dest, Source, 8);
            return;
        default:
            std::memcpy(Dest, Source, static_cast<size_t>(Size));
    }
}

}  // namespace

// ---- Life -----------------------------------------------------------------------

int32_t TQRDDiskRecordManager::SlotsPerPage(int32_t DiskRecordSize, int32_t PageDataSize) {
    if (DiskRecordSize <= 0) return 0;
    int32_t n = PageDataSize / DiskRecordSize;
    while (n > 0 && (n + 7) / 8 + static_cast<int64_t>(n) * DiskRecordSize > PageDataSize) --n;
    return n;
}

// The table data must already have its database data and page manager. Field definitions may come
// from the caller or from the table's field manager; if neither has them, records are stored as
// plain bytes without conversion.
TQRDDiskRecordManager::TQRDDiskRecordManager(int32_t RecordBufferSize, int32_t DiskRecordBufferSize,
                                             TQRDTableData* aTableData, int32_t RandomSearchRetryCount,
                                             TQRDFieldDefs* FieldDefs)
    : TQRDBaseRecordManager(RecordBufferSize), LTableData(aTableData), LFieldDefs(FieldDefs),
      FDiskRecordBufferSize(DiskRecordBufferSize), FKeptRowPage(aTableData), FKeptItemPage(aTableData) {
    if (aTableData == nullptr) RaiseQRDError(11876, MsgNilPointer);
    if (aTableData->DatabaseData() == nullptr || aTableData->DatabaseData()->PageManager() == nullptr)
        RaiseQRDError(11877, MsgNilPointer);
    if (LFieldDefs == nullptr && aTableData->FieldManager() != nullptr)
        LFieldDefs = aTableData->FieldManager()->FieldDefs();
    FRepair = false;
    FPageDataSize = aTableData->DatabaseData()->PageManager()->PageDataSize();
    FTablePageMapsManager = std::make_unique<TQRDTablePageMapsManager>(aTableData, RandomSearchRetryCount);
    // A record is large when two of them and one bitmap byte do not fit on a page. With 4000 data
    // bytes the limit is 1999: two such records and the bitmap take 3999 bytes, while records of
    // 2000 each get a page chain. Below the limit a positive size therefore yields at least two
    // slots.
    FLargeRows = DiskRecordBufferSize > (FPageDataSize - 1) / 2;
    if (FLargeRows) {
        FRecordsPerPage = 1;
    } else {
        FRecordsPerPage = SlotsPerPage(DiskRecordBufferSize, FPageDataSize);
        if (FRecordsPerPage <= 1)
            RaiseQRDError(10522, MsgRecordsPerPage,
                          {FRecordsPerPage, DiskRecordBufferSize, static_cast<int32_t>(FPageDataSize)});
    }
    // Zero-filled, so that no byte of one record ever reaches another.
    FDiskRecordBuffer = static_cast<uint8_t*>(FMemory.Manager().AllocMem(std::max(DiskRecordBufferSize, 1)));
}

// The kept pages go back before the page maps are dropped. While encryption is in use, the buffers
// that held readable record data are zeroed before their memory is given up. An error from freeing
// is swallowed, because a destructor must not throw.
TQRDDiskRecordManager::~TQRDDiskRecordManager() {
    ReleaseKeptPages();
    FTablePageMapsManager.reset();
    if (FDiskRecordBuffer != nullptr) {
        if (EncryptionInUse.load()) std::fill(FDiskRecordBuffer, FDiskRecordBuffer + FDiskRecordBufferSize, uint8_t{0});
        try {
            FMemory.Manager().FreeAndNilMem(FDiskRecordBuffer);
        } catch (...) {
        }
    }
    if (EncryptionInUse.load()) {
        std::fill(FItemBuffer.begin(), FItemBuffer.end(), uint8_t{0});
        FCheckedItemMap.Clear();
        FCheckedBLOBItemMap.Clear();
        std::fill(FPackBuffer.begin(), FPackBuffer.end(), uint8_t{0});
    }
}

void TQRDDiskRecordManager::SaveTablePFSMapToMemory(TQRDMemoryStream& Stream) {
    const int64_t at = Stream.Position();
    const int64_t end = at + FTablePageMapsManager->FileSize();
    // The map is written straight into the stream's buffer, so the room must exist beforehand, and
    // Buffer is asked for only after the growth. From position 100, a map of 50 bytes needs a size
    // of 150; a stream already longer keeps its length.
    if (end > Stream.StreamSize()) Stream.SetSize(end);
    FTablePageMapsManager->SaveFileToBytes(Stream.Buffer() + at);
    Stream.SetPosition(end);
}

// ---- Helpers --------------------------------------------------------------------

uint32_t TQRDDiskRecordManager::TableState() const { return LTableData->TableState().TableState; }
int32_t TQRDDiskRecordManager::TableID() const { return LTableData->TableID(); }
std::u16string TQRDDiskRecordManager::TableName() const { return LTableData->TableName(); }
int32_t TQRDDiskRecordManager::TotalPageCount() const {
    return LTableData->DatabaseData()->PageManager()->QueryPageCount();
}
bool TQRDDiskRecordManager::IsPageNoInFile(int32_t PageNo) const {
    return LTableData->DatabaseData()->PageManager()->IsPageNoInFile(PageNo);
}

// Read runs can nest: the kept pages are released when the outermost run ends. An end without a
// begin is ignored, so the counter does not go below zero.
void TQRDDiskRecordManager::EndReadRun() noexcept {
    if (FReadRuns > 0 && --FReadRuns == 0) ReleaseKeptPages();
}

void TQRDDiskRecordManager::ReleaseKeptPages() noexcept {
    FKeptRowPage.Release();
    FKeptItemPage.Release();
}

// Within a read run the page stays in Kept for the next read; outside one it belongs to Hold. The
// returned pointer is good only while that holder keeps the page. Row pages are checked for kind
// and owner on each call, pages of other state types are not.
TQRDPage* TQRDDiskRecordManager::ReadPage(TQRDKeptPage& Kept, TQRDTablePageHold& Hold, int32_t SessionID,
                                          int32_t PageNo, TQRDDBStateType StateType) {
    TQRDPage* page = nullptr;
    if (FReadRuns > 0) {
        page = Kept.Get(SessionID, PageNo, StateType, TableState());
    } else {
        Hold.Reset(LTableData->GetPage(SessionID, PageNo, StateType, TableState(), true, false, false));
        page = Hold.Page();
    }
    if (StateType == dbstRow) CheckRowPageHeader(*page, PageNo);
    return page;
}

// Both the page type and the object number must match, since another table's row page would look
// just as well formed.
void TQRDDiskRecordManager::CheckRowPageHeader(const TQRDPage& Page, int32_t PageNo) const {
    const PQRDDiskPageHeader header = Page.PageHeader();
    if (header.PageType() != QRDPageTypeRow || header.ObjectID() != TableID())
        RaiseTableDamaged(QRDErrForeignPage, TableName(),
                          "row page " + std::to_string(PageNo) + " is a page of type " +
                              std::to_string(header.PageType()) + " of object " + std::to_string(header.ObjectID()));
}

// Compares the page with its page map entry: the entry must call it the start of rows and count as
// many records as the bitmap shows used. With slots 0, 2 and 5 used, the entry has to say 3. Large
// rows have no slot bitmap and are skipped.
void TQRDDiskRecordManager::CheckRowStartPage(int32_t SessionID, int32_t PageNo) {
    if (FLargeRows) return;
    TQRDTablePageType kind;
    uint16_t counted = 0;
    FTablePageMapsManager->GetPageTypeAndRecordCount(SessionID, PageNo, kind, counted);
    TQRDTablePageHold page(LTableData, LTableData->GetPage(SessionID, PageNo, dbstRow, TableState(), true, false,
                                                           false));
    CheckRowPageHeader(*page.Page(), PageNo);
    const uint8_t* data = page.Data();
    int32_t used = 0;
    for (int32_t slot = 0; slot < FRecordsPerPage; ++slot)
        if (SlotUsed(data, slot)) ++used;
    if (kind != tptRowStart || used != counted)
        RaiseTableDamaged(QRDErrStoredCountMismatch, TableName(),
                          "row page " + std::to_string(PageNo) + " holds " + std::to_string(used) +
                              " records, its page map entry counts " + std::to_string(counted));
}

// Fields of these types and of the BLOB types keep their data outside the row; the row holds the
// ID of the item with the data. Fixed-length text is not among them and lies in the row itself.
bool TQRDDiskRecordManager::IsVarchar(const TQRDFieldDef& Def) {
    return Def.BaseFieldType == bftVarchar || Def.BaseFieldType == bftWideVarchar;
}

bool TQRDDiskRecordManager::IsBLOB(const TQRDFieldDef& Def) {
    return Def.BaseFieldType == bftBlob || Def.BaseFieldType == bftClob || Def.BaseFieldType == bftWideClob;
}

// False also without field definitions: the record is then a run of bytes in which no item IDs are
// looked for.
bool TQRDDiskRecordManager::HasStoredFields() const {
    return LFieldDefs != nullptr && LFieldDefs->VarcharOrBLOBFieldsExists();
}

int32_t TQRDDiskRecordManager::NullBitmapSize() const { return LFieldDefs == nullptr ? 0 : (LFieldDefs->Count() + 7) / 8; }

// A set bit means NULL, counted from the lowest bit: field 10 is bit 2 of byte 1. Row slots are
// marked the other way round, with a set bit for an empty slot.
bool TQRDDiskRecordManager::IsNull(const uint8_t* RecordBuffer, int32_t FieldNo) const {
    return (RecordBuffer[FieldNo / 8] >> (FieldNo % 8) & 1) != 0;
}

void TQRDDiskRecordManager::SetNull(uint8_t* RecordBuffer, int32_t FieldNo, bool Null) const {
    const auto bit = static_cast<uint8_t>(1u << (FieldNo % 8));
    RecordBuffer[FieldNo / 8] = Null ? static_cast<uint8_t>(RecordBuffer[FieldNo / 8] | bit)
                                     : static_cast<uint8_t>(RecordBuffer[FieldNo / 8] & ~bit);
}

// Fixed fields are copied byte for byte between the two forms, so their sizes must agree or the
// copy would run into the neighbouring field. Code tells which direction failed: 10517 for
// writing, 10520 for reading.
void TQRDDiskRecordManager::CheckFixedField(const TQRDFieldDef& Def, int32_t Code) const {
    if (Def.MemoryDataSize != Def.DiskDataSize)
        RaiseQRDError(Code, MsgInvalidFieldSize,
                      {Def.Name(), static_cast<int32_t>(Def.BaseFieldType), static_cast<int32_t>(Def.AdvancedFieldType),
                       Def.MemoryDataSize, Def.DiskDataSize});
}

void TQRDDiskRecordManager::RaiseLoadError(int32_t Code, const std::u16string& Name, int32_t SessionID,
                                           const TQRDRecordID& RecordID) const {
    RaiseQRDError(Code, MsgLoadRecord, {Name, SessionID, RecordID.PageNo, static_cast<int32_t>(RecordID.PageItemNo)});
}

// ---- Conversions ----------------------------------------------------------------

void TQRDDiskRecordManager::ConvertToDiskRecord(int32_t SessionID, uint8_t* RecordBuffer) {
    // The result goes to FDiskRecordBuffer. Without field definitions the record is taken as it
    // is, so RecordBuffer must hold at least FDiskRecordBufferSize bytes.
    if (LFieldDefs == nullptr) {
        std::memcpy(FDiskRecordBuffer, RecordBuffer, static_cast<size_t>(FDiskRecordBufferSize));
        return;
    }
    // The NULL bitmap stands at the front of both record forms and is copied whole before the
    // fields.
    CopyFieldBytes(FDiskRecordBuffer, RecordBuffer, NullBitmapSize());
    for (int32_t f = 0; f < LFieldDefs->Count(); ++f) {
        const TQRDFieldDef& def = *LFieldDefs->FieldDef(f);
        uint8_t* disk = FDiskRecordBuffer + def.DiskOffset;
        if (IsNull(RecordBuffer, f)) {
            // NULL fields are zeros on disk: no byte of another record stays there.
            std::fill(disk, disk + def.DiskDataSize, uint8_t{0});
            continue;
        }
        if (IsVarchar(def) || IsBLOB(def)) {
            // This may take pages and change the page maps, so conversion is a storing step and
            // not a mere copy. Later reads expect the item's ID at the field's DiskOffset.
            WriteFieldDataItem(SessionID, def, RecordBuffer);
            continue;
        }
        CheckFixedField(def, 10517);
        if (def.BaseFieldType == bftChar || def.BaseFieldType == bftWideChar)
            CopyTextBytes(disk, RecordBuffer + def.MemoryOffset, static_cast<size_t>(def.DiskDataSize),
                          def.BaseFieldType == bftWideChar);
        else
            CopyFieldBytes(disk, RecordBuffer + def.MemoryOffset, def.DiskDataSize);
    }
}

// Turns the row in FDiskRecordBuffer into the caller's form. It needs field definitions;
// GetRecordBuffer calls it only for tables with fields stored outside the row, where they exist.
void TQRDDiskRecordManager::ConvertToMemoryRecord(int32_t SessionID, uint8_t* RecordBuffer,
                                                  TQRDDeferredFields* Deferred) {
    const int32_t count = LFieldDefs->Count();
    CopyFieldBytes(RecordBuffer, FDiskRecordBuffer, (count + 7) / 8);
    // A repair reads every text now: one it refuses becomes NULL.
    if (FRepair) Deferred = nullptr;
    for (int32_t f = 0; f < count; ++f) {
        const TQRDFieldDef& def = *LFieldDefs->FieldDef(f);
        // The bytes of a NULL field are left as they were in the caller's buffer, so the bitmap
        // has to be looked at before the value.
        if (IsNull(RecordBuffer, f)) continue;
        if (IsVarchar(def)) {
            if (Deferred != nullptr) {
                // Only the field number and the item's ID are noted. The text's place in
                // RecordBuffer is not filled until LoadDeferredFields runs.
                Deferred->Items.push_back({f, ReadQRDRecordID(FDiskRecordBuffer + def.DiskOffset)});
                continue;
            }
            try {
                ReadFieldDataItem(SessionID, def, RecordBuffer);
            } catch (const EQRDException&) {
                // Outside a repair the error goes on to GetRecordBuffer, which reports the whole
                // record as unreadable. In a repair one bad text costs just that field.
                if (!FRepair) throw;
                SetNull(RecordBuffer, f, true);
            }
            continue;
        }
        if (IsBLOB(def)) {
            // Just the six bytes of the item's ID are taken over; the BLOB's data is not read
            // here. The marker tells a later update with this buffer that the stored item is to
            // stay.
            std::memcpy(RecordBuffer + def.MemoryOffset, FDiskRecordBuffer + def.DiskOffset, 6);
            WriteBLOBSlotMarker(RecordBuffer, def, QRDBLOBMarkerNotModified);
            continue;
        }
        if (def.MemoryDataSize != def.DiskDataSize) CheckFixedField(def, 10520);
        const uint8_t* disk = FDiskRecordBuffer + def.DiskOffset;
        // A text field must hold its terminator within the field.
        if (def.BaseFieldType == bftChar || def.BaseFieldType == bftWideChar) {
            const bool wide = def.BaseFieldType == bftWideChar;
            bool terminated = false;
            // Narrow text is searched byte by byte, wide text in aligned pairs. In a wide field of
            // 10 bytes the pairs start at 0, 2, 4, 6 and 8, so zeros at bytes 3 and 4 do not end
            // the text. Without a terminator inside the field, a reader of the text would run into
            // the next field.
            for (int32_t i = 0; !terminated && i + (wide ? 1 : 0) < def.DiskDataSize; i += wide ? 2 : 1)
                terminated = disk[i] == 0 && (!wide || disk[i + 1] == 0);
            if (!terminated)
                RaiseQRDError(10548, MsgInvalidFieldSize,
                              {def.Name(), static_cast<int32_t>(def.BaseFieldType),
                               static_cast<int32_t>(def.AdvancedFieldType), def.MemoryDataSize, def.DiskDataSize});
        }
        CopyFieldBytes(RecordBuffer + def.MemoryOffset, disk, def.DiskDataSize);
    }
}

// Fetches the texts that ConvertToMemoryRecord put off. The item IDs date from that read, so this
// has to happen before the record is updated or deleted, as both remove its text items.
void TQRDDiskRecordManager::LoadDeferredFields(int32_t SessionID, const TQRDDeferredFields& Fields,
                                               uint8_t* RecordBuffer) {
    // The read's own error, as if the texts had been read with the record.
    try {
        for (const TQRDDeferredFields::TItem& item : Fields.Items)
            ReadVarcharItem(SessionID, *LFieldDefs->FieldDef(item.FieldNo), item.ItemID, RecordBuffer);
    } catch (const EQRDException&) {
        RaiseLoadError(10519, TableName(), SessionID, Fields.RecordID);
    }
}

// ---- Reading a stored record ----------------------------------------------------

std::vector<int32_t> TQRDDiskRecordManager::LargeRowPages(int32_t SessionID, int32_t PageNo, int32_t Code) {
    // The number of pages is rounded up: a record of 9000 bytes on pages of 4000 gives 12999 /
    // 4000, which is 3.
    const int64_t expected = (FDiskRecordBufferSize + FPageDataSize - 1) / FPageDataSize;
    std::vector<int32_t> pages;
    std::set<int32_t> visited;
    for (int32_t pageNo = PageNo; pageNo != -1;) {
        const int64_t offset = static_cast<int64_t>(pages.size()) * FPageDataSize;
        // The number is tested before the page is fetched. A page met twice or a chain longer than
        // the record needs is refused, so a chain that leads back into itself cannot keep the loop
        // going.
        if (!IsPageNoInFile(pageNo) || !visited.insert(pageNo).second ||
            static_cast<int64_t>(pages.size()) >= expected)
            RaiseQRDError(Code, MsgLoadFromDisk, {TableName(), offset, static_cast<int32_t>(FPageDataSize), PageNo, pageNo});
        TQRDTablePageHold page(LTableData, LTableData->GetPage(SessionID, pageNo, dbstRow, TableState(), true, false,
                                                               false));
        const PQRDDiskPageHeader header = page.Page()->PageHeader();
        // Raised under the caller's Code and not through CheckRowPageHeader, because
        // DeleteLargeRow tells a broken chain by that code.
        if (header.PageType() != QRDPageTypeRow || header.ObjectID() != TableID())
            RaiseQRDError(Code, MsgLoadFromDisk, {TableName(), offset, static_cast<int32_t>(FPageDataSize), PageNo, pageNo});
        pages.push_back(pageNo);
        pageNo = header.NextPageNo();
    }
    // The chain ended too early: reading it would leave the tail of the record unfilled.
    if (static_cast<int64_t>(pages.size()) != expected)
        RaiseQRDError(Code, MsgLoadFromDisk,
                      {TableName(), static_cast<int64_t>(pages.size()) * FPageDataSize,
                       static_cast<int32_t>(FPageDataSize), PageNo, -1});
    return pages;
}

// Copies the stored row to Dest, which must have room for FDiskRecordBufferSize bytes, or to
// FDiskRecordBuffer when Dest is null. RowPage may pass in a page already held, which saves
// fetching it again. For a large row only the page number of RecordID counts.
void TQRDDiskRecordManager::ReadDiskRecord(int32_t SessionID, const TQRDRecordID& RecordID, uint8_t* Dest,
                                           TQRDPage* RowPage) {
    uint8_t* target = Dest != nullptr ? Dest : FDiskRecordBuffer;
    if (FLargeRows) {
        const std::vector<int32_t> pages = LargeRowPages(SessionID, RecordID.PageNo, 10524);
        int64_t done = 0;
        for (int32_t pageNo : pages) {
            TQRDTablePageHold page(LTableData, LTableData->GetPage(SessionID, pageNo, dbstRow, TableState(), true,
                                                                   false, false));
            // The last page is filled in part: 9000 bytes on pages of 4000 come in pieces of 4000,
            // 4000 and 1000.
            const int64_t piece = std::min<int64_t>(FPageDataSize, FDiskRecordBufferSize - done);
            std::memcpy(target + done, page.Data(), static_cast<size_t>(piece));
            done += piece;
        }
        return;
    }
    // The held page is used only when it is the page of this record; with another number the right
    // one is fetched.
    const bool held = RowPage != nullptr && RowPage->PageNo() == RecordID.PageNo;
    TQRDTablePageHold page(LTableData, nullptr);
    const uint8_t* data =
        held ? RowPage->PageData() : ReadPage(FKeptRowPage, page, SessionID, RecordID.PageNo, dbstRow)->PageData();
    // The range test comes first, since SlotUsed would otherwise look beyond the bitmap. An empty
    // slot means that the record was deleted after its ID was taken.
    if (RecordID.PageItemNo >= FRecordsPerPage || !SlotUsed(data, RecordID.PageItemNo))
        RaiseQRDError(10525, MsgRecordDeleted,
                      {TableName(), RecordID.PageNo, static_cast<int32_t>(RecordID.PageItemNo)});
    // Records lie behind the bitmap in slot order. With 39 slots the bitmap takes 5 bytes, so slot
    // 3 of records of 100 bytes starts at 305.
    const int64_t offset = BitmapSize() + static_cast<int64_t>(RecordID.PageItemNo) * FDiskRecordBufferSize;
    if (offset + FDiskRecordBufferSize > FPageDataSize)
        RaiseQRDError(10526, MsgLoadFromDisk, {TableName(), offset, FDiskRecordBufferSize, RecordID.PageNo, -1});
    std::memcpy(target, data + offset, static_cast<size_t>(FDiskRecordBufferSize));
}

// ---- Adding ---------------------------------------------------------------------

bool TQRDDiskRecordManager::AddRecord(uint8_t* RecordBuffer, TQRDRecordID& RecordID, int32_t SessionID) {
    LTableData->NoteRecordsChanged();
    // A page kept by a read run must not stay held across a change; the next read fetches it
    // again. Updating, deleting and emptying begin the same way.
    ReleaseKeptPages();
    if (FLargeRows)
        AddLargeRow(RecordBuffer, RecordID, SessionID);
    else
        AddSlotRow(RecordBuffer, RecordID, SessionID);
    // Failures are raised as errors, so the answer is true whenever there is one.
    return true;
}

// ---- Slot bitmaps ------------------------------------------------------------

int32_t FirstFreeRowSlot(const uint8_t* Bitmap, int32_t Count) {
    // A set bit marks a free slot, so the search is for the first bit that is set.
    const int32_t bytes = (Count + 7) / 8;
    int32_t at = 0;
    // Eight bytes at a time while a whole word lies inside the bitmap.
    for (; at + 8 <= bytes; at += 8) {
        uint64_t word;
        // Copied by memcpy because the bitmap need not be aligned for a 64-bit read. On a
        // little-endian machine the first byte is the lowest of the word, so the trailing zeros
        // count the used slots: bytes 00 04 give slot 10.
        std::memcpy(&word, Bitmap + at, sizeof word);
        if (word == 0) continue;
        const int32_t slot = at * 8 + std::countr_zero(word);
        // Bits behind the last slot are set as well on a page begun with 0xFF: 39 slots in 5 bytes
        // leave bit 39 over. Reaching it means that all real slots are taken.
        return slot < Count ? slot : -1;
    }
    for (; at < bytes; ++at) {
        if (Bitmap[at] == 0) continue;
        const int32_t slot = at * 8 + std::countr_zero(static_cast<unsigned>(Bitmap[at]));
        return slot < Count ? slot : -1;
    }
    return -1;
}

// Finds the used slot closest to From, which is itself included, going down or up; -1 means there
// is none. From may lie outside the page, as it does when a cursor steps off the first or last
// slot.
int32_t NearestUsedRowSlot(const uint8_t* Bitmap, int32_t Count, int32_t From, bool Down) {
    // Used slots as set bits of one byte.
    const auto used = [Bitmap](int32_t Byte) { return static_cast<unsigned>(~Bitmap[Byte] & 0xFFu); };
    if (Down) {
        From = std::min(From, Count - 1);
        if (From < 0) return -1;
        int32_t at = From / 8;
        // Keeps the bits up to and including From. For From 10 this is byte 1 with mask 7, which
        // leaves slots 8 to 10; for bit 7 the mask is 255.
        unsigned bits = used(at) & ((2u << (From % 8)) - 1u);
        while (bits == 0) {
            if (--at < 0) return -1;
            bits = used(at);
        }
        // The highest set bit is the nearest one below. In a 32-bit value, bits 101 have 29
        // leading zeros, so 31 - 29 gives bit 2 of this byte.
        return at * 8 + 31 - std::countl_zero(bits);
    }
    From = std::max(From, 0);
    if (From >= Count) return -1;
    const int32_t bytes = (Count + 7) / 8;
    int32_t at = From / 8;
    // Drops the bits below From. For From 10 the mask clears bits 0 and 1 of byte 1, so slots 8
    // and 9 are passed over.
    unsigned bits = used(at) & ~((1u << (From % 8)) - 1u);
    while (bits == 0) {
        if (++at >= bytes) return -1;
        bits = used(at);
    }
    const int32_t slot = at * 8 + std::countr_zero(bits);
    return slot < Count ? slot : -1;
}

// Converts the record first, which stores its long fields, and looks for a row page afterwards.
// The row is then complete when it reaches the page, and the page map count is set last.
void TQRDDiskRecordManager::AddSlotRow(uint8_t* RecordBuffer, TQRDRecordID& RecordID, int32_t SessionID) {
    // The record's items and its row mostly take their room from one table PFS page,
    // held from the first item's search to the row's count.
    TQRDTablePageHold mapPage(LTableData, nullptr);
    {
        // Clears the member on every way out, also when the conversion throws. Otherwise
        // FRecordMapPage would go on pointing at a local variable that is gone.
        struct TRecordMapPage {
            TQRDTablePageHold*& Holder;
            ~TRecordMapPage() { Holder = nullptr; }
        } scope{FRecordMapPage};
        FRecordMapPage = &mapPage;
        ConvertToDiskRecord(SessionID, RecordBuffer);
    }
    uint16_t count = 0;
    TQRDTablePageHold page(LTableData,
                           FTablePageMapsManager->GetPageForAddingNewData(
                               SessionID, tptRowStart, static_cast<uint16_t>(FRecordsPerPage), count, &mapPage));
    TQRDPage* p = page.Page();
    if (!p->Updated()) RaiseQRDError(11880, MsgPageNotUpdated, {p->PageNo()});
    uint8_t* data = page.Data();
    // An unused page reports a marker in place of a count. Its old content means nothing, so
    // header and bitmap are set up anew; 0xFF makes all slots free.
    const bool fresh = count == QRDTablePageUnused;
    if (fresh) {
        p->InitPageHeader();
        std::fill(data, data + BitmapSize(), uint8_t{0xFF});
    }
    p->PageHeader().SetObjectID(TableID());
    p->PageHeader().SetPageType(QRDPageTypeRow);
    const int32_t slot = FirstFreeRowSlot(data, FRecordsPerPage);
    if (slot < 0) RaiseQRDError(10527, MsgCannotAddToPage, {TableName(), p->PageNo()});
    // A used page that was offered must still have room by its count. The bitmap was asked just
    // before, so a full page is refused by whichever of the two shows it.
    if (!fresh && count >= FRecordsPerPage)
        RaiseQRDError(10529, MsgInvalidRecordCount, {TableName(), static_cast<int32_t>(count), FRecordsPerPage});
    p->PageHeader().SetNextPageNo(-1);
    // The marker of an unused page must not be counted up, so the first record sets the count to 1
    // directly.
    const uint16_t newCount = fresh ? 1 : static_cast<uint16_t>(count + 1);
    // A cleared bit marks the slot as used.
    data[slot / 8] = static_cast<uint8_t>(data[slot / 8] & ~(1u << (slot % 8)));
    const int64_t offset = BitmapSize() + static_cast<int64_t>(slot) * FDiskRecordBufferSize;
    if (offset + FDiskRecordBufferSize > FPageDataSize)
        RaiseQRDError(10528, MsgLoadFromDisk, {TableName(), offset, FDiskRecordBufferSize, p->PageNo(), -1});
    std::memcpy(data + offset, FDiskRecordBuffer, static_cast<size_t>(FDiskRecordBufferSize));
    // The number is saved because p must not be used once the page has been put back.
    const int32_t pageNo = p->PageNo();
    page.Put();
    // Brings the map in line with the bitmap just changed; a difference would be raised as damage
    // by CheckRowStartPage when a cursor enters the page.
    FTablePageMapsManager->SetPageRecordCount(SessionID, pageNo, newCount, tptRowStart, &mapPage);
    mapPage.Put();  // one an item kept that does not map the row's page
    RecordID = {pageNo, static_cast<uint16_t>(slot)};
}

// Spreads the record over as many pages as it needs, each naming the next in its header. The ID is
// the first page with item 0. A record of 9000 bytes on pages of 4000 makes three pages, of which
// the first has the count 1 and the others 0, so the chain counts as one record.
void TQRDDiskRecordManager::AddLargeRow(uint8_t* RecordBuffer, TQRDRecordID& RecordID, int32_t SessionID) {
    ConvertToDiskRecord(SessionID, RecordBuffer);
    TQRDTablePageHold page(LTableData, FTablePageMapsManager->AddPage(SessionID, tptRowStart));
    RecordID = {page.Page()->PageNo(), 0};
    int64_t done = 0;
    bool first = true;
    for (;;) {
        TQRDPage* p = page.Page();
        if (!p->Updated()) RaiseQRDError(11879, MsgPageNotUpdated, {p->PageNo()});
        p->InitPageHeader();
        p->PageHeader().SetObjectID(TableID());
        p->PageHeader().SetPageType(QRDPageTypeRow);
        const int64_t piece = std::min<int64_t>(FPageDataSize, FDiskRecordBufferSize - done);
        std::memcpy(p->PageData(), FDiskRecordBuffer + done, static_cast<size_t>(piece));
        done += piece;
        const int32_t pageNo = p->PageNo();
        const TQRDTablePageType kind = first ? tptRowStart : tptRowContinue;
        const uint16_t value = first ? 1 : 0;
        if (done >= FDiskRecordBufferSize) {
            // The value -1 ends the chain for LargeRowPages.
            p->PageHeader().SetNextPageNo(-1);
            page.Put();
            FTablePageMapsManager->SetPageRecordCount(SessionID, pageNo, value, kind);
            return;
        }
        // The next page is taken while the current one is still held, because its number has to go
        // into the current header.
        TQRDPage* next = FTablePageMapsManager->AddPage(SessionID, tptRowContinue);
        p->PageHeader().SetNextPageNo(next->PageNo());
        // Lets go of the current page and holds the next; p is set again at the top of the loop.
        page.Reset(next);
        FTablePageMapsManager->SetPageRecordCount(SessionID, pageNo, value, kind);
        first = false;
    }
}

// ---- Updating and deleting ------------------------------------------------------

void TQRDDiskRecordManager::DeleteDataItemsOfStored(int32_t SessionID, const TQRDRecordID& RecordID,
                                                    const uint8_t* NewRecordBuffer) {
    // Without fields stored outside the row there is nothing to remove, and the read is saved.
    if (!HasStoredFields()) return;
    // The old row is needed for the IDs of its items. It replaces the content of
    // FDiskRecordBuffer, so an update must convert the new record only after this method.
    ReadDiskRecord(SessionID, RecordID, nullptr);
    for (int32_t f = 0; f < LFieldDefs->Count(); ++f) {
        const TQRDFieldDef& def = *LFieldDefs->FieldDef(f);
        if (IsNull(FDiskRecordBuffer, f)) continue;
        // Texts are removed each time, because an update stores them anew. A BLOB goes only when
        // the record is deleted, shown by a null NewRecordBuffer, or when the new record marks it
        // as modified; otherwise its item stays in use.
        if (IsVarchar(def) ||
            (IsBLOB(def) && (NewRecordBuffer == nullptr || ReadBLOBSlotMarker(NewRecordBuffer, def) == QRDBLOBMarkerModified)))
            DeleteFieldDataItem(SessionID, def);
    }
}

// Overwrites the row where it lies. Its size is fixed, so the ID, the slot bitmap and the page map
// count stay as they are. Pages fetched here to be changed are asked for with the sixth argument
// of GetPage true, where the reads pass false.
void TQRDDiskRecordManager::WriteDiskRecord(int32_t SessionID, const TQRDRecordID& RecordID) {
    if (FLargeRows) {
        const std::vector<int32_t> pages = LargeRowPages(SessionID, RecordID.PageNo, 10524);
        int64_t done = 0;
        for (int32_t pageNo : pages) {
            TQRDTablePageHold page(LTableData, LTableData->GetPage(SessionID, pageNo, dbstRow, TableState(), true,
                                                                   true, false));
            const int64_t piece = std::min<int64_t>(FPageDataSize, FDiskRecordBufferSize - done);
            std::memcpy(page.Data(), FDiskRecordBuffer + done, static_cast<size_t>(piece));
            done += piece;
        }
        return;
    }
    TQRDTablePageHold page(LTableData, LTableData->GetPage(SessionID, RecordID.PageNo, dbstRow, TableState(), true,
                                                           true, false));
    uint8_t* data = page.Data();
    if (RecordID.PageItemNo >= FRecordsPerPage || !SlotUsed(data, RecordID.PageItemNo))
        RaiseQRDError(10525, MsgRecordDeleted, {TableName(), RecordID.PageNo, static_cast<int32_t>(RecordID.PageItemNo)});
    const int64_t offset = BitmapSize() + static_cast<int64_t>(RecordID.PageItemNo) * FDiskRecordBufferSize;
    if (offset + FDiskRecordBufferSize > FPageDataSize)
        RaiseQRDError(10547, MsgLoadFromDisk, {TableName(), offset, FDiskRecordBufferSize, RecordID.PageNo, -1});
    std::memcpy(data + offset, FDiskRecordBuffer, static_cast<size_t>(FDiskRecordBufferSize));
}

bool TQRDDiskRecordManager::UpdateRecord(uint8_t* RecordBuffer, const TQRDRecordID& RecordID, int32_t SessionID) {
    LTableData->NoteRecordsChanged();
    ReleaseKeptPages();
    // The order is fixed: the old items are found through the stored row, the conversion then
    // reuses the same buffer for the new row, and that is written last. Converting first would
    // lose the new row, and writing first would lose the old item IDs.
    DeleteDataItemsOfStored(SessionID, RecordID, RecordBuffer);
    ConvertToDiskRecord(SessionID, RecordBuffer);
    WriteDiskRecord(SessionID, RecordID);
    return true;
}

bool TQRDDiskRecordManager::DeleteRecord(TQRDRecordID& RecordID, int32_t SessionID) {
    LTableData->NoteRecordsChanged();
    ReleaseKeptPages();
    // The items go before the row, as the row is what leads to them.
    DeleteDataItemsOfStored(SessionID, RecordID, nullptr);
    if (FLargeRows)
        DeleteLargeRow(RecordID, SessionID);
    else
        DeleteSlotRow(RecordID, SessionID);
    return true;
}

void TQRDDiskRecordManager::DeleteSlotRow(const TQRDRecordID& RecordID, int32_t SessionID) {
    const uint16_t count = FTablePageMapsManager->GetPageRecordCount(SessionID, RecordID.PageNo);
    // Neither value can belong to a page that holds the record to be deleted. The two cases differ
    // in their error code.
    if (count == 0 || count == QRDTablePageUnused)
        RaiseQRDError(count == 0 ? 10539 : 10540, MsgInvalidRecordCount,
                      {TableName(), static_cast<int32_t>(count), FRecordsPerPage});
    // The last record takes its page with it, first out of the page map and then out of the table,
    // and the bitmap is not touched. A cursor that still stands on the page is dealt with in
    // FindUsedSlot.
    if (count == 1) {
        FTablePageMapsManager->RemovePage(SessionID, RecordID.PageNo, tptRowStart);
        LTableData->RemovePage(SessionID, RecordID.PageNo, dbstRow, TableState());
        return;
    }
    {
        TQRDTablePageHold page(LTableData, LTableData->GetPage(SessionID, RecordID.PageNo, dbstRow, TableState(),
                                                               true, true, false));
        uint8_t* data = page.Data();
        const int32_t slot = RecordID.PageItemNo;
        if (slot >= FRecordsPerPage || !SlotUsed(data, slot))
            RaiseQRDError(10525, MsgRecordDeleted, {TableName(), RecordID.PageNo, slot});
        // Setting the bit frees the slot for FirstFreeRowSlot. The other records keep their slots,
        // so their IDs stay valid.
        data[slot / 8] = static_cast<uint8_t>(data[slot / 8] | 1u << (slot % 8));
        page.Put();
    }
    FTablePageMapsManager->SetPageRecordCount(SessionID, RecordID.PageNo, static_cast<uint16_t>(count - 1), tptRowStart);
}

void TQRDDiskRecordManager::DeleteLargeRow(const TQRDRecordID& RecordID, int32_t SessionID) {
    // The first page of a large row has the count 1 and a continuation page has 0, so an ID that
    // points into the middle of a chain is refused here.
    const uint16_t count = FTablePageMapsManager->GetPageRecordCount(SessionID, RecordID.PageNo);
    if (count != 1)
        RaiseQRDError(10541, MsgInvalidRecordCount, {TableName(), static_cast<int32_t>(count), FRecordsPerPage});
    // The chain is checked whole first, so that no page is released twice.
    std::vector<int32_t> pages;
    try {
        pages = LargeRowPages(SessionID, RecordID.PageNo, 10542);
    } catch (const EQRDException& e) {
        // Only the broken chain is reported as a page that cannot be removed; other errors pass
        // unchanged.
        if (e.NativeError != 10542) throw;
        RaiseQRDError(10542, MsgCannotRemovePage,
                      {TableName(), RecordID.PageNo, RecordID.PageNo, static_cast<int64_t>(pages.size()) * FPageDataSize,
                       FDiskRecordBufferSize});
    }
    bool first = true;
    // The list was made beforehand, so no page has to be asked for its successor after it has been
    // removed.
    for (int32_t pageNo : pages) {
        FTablePageMapsManager->RemovePage(SessionID, pageNo, first ? tptRowStart : tptRowContinue);
        LTableData->RemovePage(SessionID, pageNo, dbstRow, TableState());
        first = false;
    }
}

// ---- Questions ------------------------------------------------------------------

int64_t TQRDDiskRecordManager::GetRecordCount() { return FTablePageMapsManager->GetRecordCount(); }

void TQRDDiskRecordManager::Empty(int32_t SessionID) {
    LTableData->NoteRecordsChanged();
    ReleaseKeptPages();
    FTablePageMapsManager->Empty(SessionID);
}

// Goes from cheap to costly: the table's count, then the page map, and the page itself only at the
// end. The map must be asked first, because the page may by now belong to something else and its
// bytes would not be a slot bitmap.
bool TQRDDiskRecordManager::IsRecordExists(TQRDRecordID& RecordID, int32_t SessionID) {
    if (GetRecordCount() == 0) return false;
    TQRDTablePageType kind;
    uint16_t value;
    FTablePageMapsManager->GetPageTypeAndRecordCount(SessionID, RecordID.PageNo, kind, value);
    if (kind != tptRowStart) return false;
    if (FLargeRows) return value == 1;
    if (value == 0 || value == QRDTablePageUnused || RecordID.PageItemNo >= FRecordsPerPage) return false;
    TQRDTablePageHold page(LTableData, LTableData->GetPage(SessionID, RecordID.PageNo, dbstRow, TableState(), true,
                                                           false, false));
    return SlotUsed(page.Data(), RecordID.PageItemNo);
}

// Gives the number of the first record on the page whatever the slot, and so does without reading
// the page. With 100 records on the pages before, each record of the page is answered with 101. A
// page that the map cannot place gives 0.
int64_t TQRDDiskRecordManager::GetApproximateRecNo(const TQRDRecordID& RecordID, int32_t SessionID) {
    const int64_t base = FTablePageMapsManager->GetRecNoByRecordID(SessionID, RecordID);
    return base < 0 ? 0 : base + 1;
}

// Adds the record's place on its page to the number of records before that page. With 100 before
// and slots 0, 2 and 5 used, slot 5 is record 103.
int64_t TQRDDiskRecordManager::GetRecNoByRecordID(const TQRDRecordID& RecordID, int32_t SessionID) {
    const int64_t base = FTablePageMapsManager->GetRecNoByRecordID(SessionID, RecordID);
    if (base < 0) return base;
    if (FLargeRows) return base + 1;
    TQRDTablePageHold page(LTableData, LTableData->GetPage(SessionID, RecordID.PageNo, dbstRow, TableState(), true,
                                                           false, false));
    const uint8_t* data = page.Data();
    // An ID whose slot is empty moves on to the next used one: slot 3 would then count as slot 5.
    // With none left, all used slots of the page are counted.
    int32_t s = RecordID.PageItemNo;
    while (s < FRecordsPerPage && !SlotUsed(data, s)) ++s;
    int64_t used = 0;
    for (int32_t i = 0; i <= s && i < FRecordsPerPage; ++i)
        if (SlotUsed(data, i)) ++used;
    return base + used;
}

TQRDRecordID TQRDDiskRecordManager::GetRecordIDByRecNo(int64_t RecNo, int32_t SessionID) {
    // Record numbers start at 1, while the map counts from 0.
    TQRDRecordID id = FTablePageMapsManager->GetRecordIDByRecNo(SessionID, RecNo - 1);
    if (id.PageNo == -1) return id;
    if (FLargeRows) return {id.PageNo, 0};
    TQRDTablePageHold page(LTableData, LTableData->GetPage(SessionID, id.PageNo, dbstRow, TableState(), true, false,
                                                           false));
    const uint8_t* data = page.Data();
    // Here PageItemNo is not a slot but the place among the page's used slots. With slots 0, 2 and
    // 5 used, place 1 is slot 2.
    int32_t ordinal = id.PageItemNo;
    for (int32_t s = 0; s < FRecordsPerPage; ++s)
        if (SlotUsed(data, s) && ordinal-- == 0) return {id.PageNo, static_cast<uint16_t>(s)};
    return {-1, 0};
}

// ---- Positioning ----------------------------------------------------------------

int32_t TQRDDiskRecordManager::FindUsedSlot(int32_t SessionID, int32_t PageNo, int32_t From, bool Down, bool& Failed,
                                            TQRDTablePageHold* Keep, TRowCopy* Copy) {
    Failed = false;
    // A large row has the single slot 0. Going up from 1 or down from -1 finds nothing, and the
    // caller moves on to the next page.
    if (FLargeRows) return (Down ? From >= 0 : From <= 0) ? 0 : -1;
    // The brief read is tried only when the caller can take a copy of the row. When it declines,
    // the ordinary read below repeats the search and raises the errors.
    if (int32_t found = -1; Copy != nullptr && FindUsedSlotBriefly(SessionID, PageNo, From, Down, *Copy, found))
        return found;
    TQRDTablePageHold page(LTableData, nullptr);
    const uint8_t* data = nullptr;
    // A page that cannot be read is an error of the read, never the end of the records.
    TQRDPage* read = nullptr;
    // ReadPage is not used here because it raises on a page of another kind, which can be a proper
    // case below.
    if (FReadRuns > 0) {
        read = FKeptRowPage.Get(SessionID, PageNo, dbstRow, TableState());
    } else {
        page.Reset(LTableData->GetPage(SessionID, PageNo, dbstRow, TableState(), true, false, false));
        read = page.Page();
    }
    const PQRDDiskPageHeader header = read->PageHeader();
    if (header.PageType() != QRDPageTypeRow || header.ObjectID() != TableID()) {
        // The page of the record a cursor stands on may have left the table since (its
        // last record deleted): then no record follows on it. A page the map still
        // counts as the table's is another page than it should be.
        TQRDTablePageType kind;
        uint16_t counted = 0;
        FTablePageMapsManager->GetPageTypeAndRecordCount(SessionID, PageNo, kind, counted);
        if (kind != tptRowStart) return -1;
        CheckRowPageHeader(*read, PageNo);
    }
    data = read->PageData();
    const int32_t found = NearestUsedRowSlot(data, FRecordsPerPage, From, Down);
    // The page passes to the caller, who can read the record from it. In a read run the local
    // holder is empty, so Keep stays as it is and FKeptRowPage serves the next read.
    if (found >= 0 && Keep != nullptr && page.Page() != nullptr) Keep->Reset(page.Release());
    return found;
}

// The result tells whether the brief read took place, not whether a slot was found: true with
// Found at -1 means that the page has no further record in this direction. In a read run it
// declines, since the page is kept there anyway.
bool TQRDDiskRecordManager::FindUsedSlotBriefly(int32_t SessionID, int32_t PageNo, int32_t From, bool Down,
                                                TRowCopy& Copy, int32_t& Found) {
    if (FReadRuns > 0) return false;
    // Carries the arguments and the result through the untyped context pointer, as the callback
    // captures nothing.
    struct TRead {
        const TQRDDiskRecordManager* Manager;
        int32_t From;
        bool Down;
        TRowCopy* Copy;
        int32_t Found;
    } read{this, From, Down, &Copy, -1};
    auto find = [](const TQRDPage& Page, void* Context) noexcept {
        auto& r = *static_cast<TRead*>(Context);
        return r.Manager->CopyRowFromPage(Page, r.From, r.Down, *r.Copy, r.Found);
    };
    if (!LTableData->ReadSharedPageBriefly(SessionID, PageNo, dbstRow, TableState(), find, &read)) return false;
    Found = read.Found;
    return true;
}

// Runs inside the brief read and must not throw. False means that the ordinary read has to decide,
// so each doubt about the page ends in false and not in an error.
bool TQRDDiskRecordManager::CopyRowFromPage(const TQRDPage& Page, int32_t From, bool Down, TRowCopy& Copy,
                                            int32_t& Found) const noexcept {
    const uint8_t* data = Page.PageData();
    if (data == nullptr) return false;
    // A page of another kind or table is left to the read that refuses it.
    const PQRDDiskPageHeader header = Page.PageHeader();
    if (header.PageType() != QRDPageTypeRow || header.ObjectID() != TableID()) return false;
    const int32_t slot = NearestUsedRowSlot(data, FRecordsPerPage, From, Down);
    if (slot >= 0) {
        // ReadDiskRecord's check of the record's place; a failure leaves the read to it.
        const int64_t offset = BitmapSize() + static_cast<int64_t>(slot) * FDiskRecordBufferSize;
        if (offset + FDiskRecordBufferSize > FPageDataSize) return false;
        std::memcpy(Copy.Dest, data + offset, static_cast<size_t>(FDiskRecordBufferSize));
        // Set only when a row was really copied. If the page had no further record, it stays
        // false, and Position may try the next page with the same Copy.
        Copy.Copied = true;
    }
    Found = slot;
    return true;
}

// Works out which record the request leads to, without changing Info. From a record it looks on
// the same page first: Next from slot 5 tries slot 6 and up, and then the first used slot of the
// next row page in the map. Prior does the same downwards. Keep and Copy may bring back the page
// or the row found on the way.
TQRDGetRecordResult TQRDDiskRecordManager::Position(TQRDNavigationInfo& Info, TQRDRecordID& Target,
                                                    TQRDTablePageHold* Keep, TRowCopy* Copy) {
    const int32_t session = Info.SessionID;
    bool failed = false;
    // The first (or last) used slot of a row-start page; an empty page is an error.
    auto edge = [&](int32_t pageNo, bool last) -> TQRDGetRecordResult {
        // A page entered is checked once: its kind and owner, and its used slots
        // against the count of its page map entry.
        CheckRowStartPage(session, pageNo);
        const int32_t slot =
            FindUsedSlot(session, pageNo, last ? FRecordsPerPage - 1 : 0, last, failed, Keep, Copy);
        if (slot < 0 && !FLargeRows)
            RaiseTableDamaged(QRDErrStoredCountMismatch, TableName(),
                              "row page " + std::to_string(pageNo) + " holds no record");
        if (slot < 0) return grrError;
        Target = {pageNo, static_cast<uint16_t>(slot)};
        return grrOK;
    };
    // The cursor stands before the first record: there is nothing prior and no current record, and
    // Next leads to the first row page. LastPosition mirrors this at the other end.
    if (Info.FirstPosition) {
        if (Info.GetRecordMode == grmPrior) return grrBOF;
        if (Info.GetRecordMode == grmCurrent) return grrError;
        const int32_t pageNo = FTablePageMapsManager->GetFirstRowBeginPageNo(session);
        return pageNo < 0 ? grrEOF : edge(pageNo, false);
    }
    if (Info.LastPosition) {
        if (Info.GetRecordMode == grmNext) return grrEOF;
        if (Info.GetRecordMode == grmCurrent) return grrError;
        const int32_t pageNo = FTablePageMapsManager->GetLastRowBeginPageNo(session);
        return pageNo < 0 ? grrBOF : edge(pageNo, true);
    }
    const TQRDRecordID& at = Info.RecordID;
    if (Info.GetRecordMode == grmCurrent) {
        // The ID is taken over without a look at the page; a record deleted since then is noticed
        // when it is read.
        Target = at;
        return grrOK;
    }
    const bool down = Info.GetRecordMode == grmPrior;
    // A large row is alone on its pages, so the step goes straight to the neighbouring start page.
    if (!FLargeRows) {
        const int32_t slot =
            FindUsedSlot(session, at.PageNo, down ? at.PageItemNo - 1 : at.PageItemNo + 1, down, failed, Keep, Copy);
        if (failed) return grrError;
        if (slot >= 0) {
            Target = {at.PageNo, static_cast<uint16_t>(slot)};
            return grrOK;
        }
    }
    const int32_t pageNo = down ? FTablePageMapsManager->GetPriorRowBeginPageNo(session, at.PageNo)
                                : FTablePageMapsManager->GetNextRowBeginPageNo(session, at.PageNo);
    if (pageNo < 0) return down ? grrBOF : grrEOF;
    return edge(pageNo, down);
}

void TQRDDiskRecordManager::GetRecordBuffer(TQRDNavigationInfo& NavigationInfo) {
    TQRDRecordID target;
    TQRDGetRecordResult result = grrError;
    // The row page on which the record was found is read once: positioning keeps it
    // for the read of the record.
    // Mostly the record is copied from it while the cache holds it briefly, unpinned.
    TQRDTablePageHold rowPage(LTableData, nullptr);
    const bool stored = HasStoredFields();
    // Without fields stored outside the row, the stored bytes go straight to the caller's buffer
    // and no conversion follows. Otherwise they stop in FDiskRecordBuffer, where
    // ConvertToMemoryRecord expects them.
    TRowCopy copy{stored ? FDiskRecordBuffer : NavigationInfo.RecordBuffer};
    // A failure to position is raised: it is never an answer.
    result = Position(NavigationInfo, target, &rowPage, &copy);
    NavigationInfo.GetRecordResult = result;
    // At either end of the table the caller's ID, position flags and record buffer stay as they
    // were.
    if (result != grrOK) return;
    const int32_t session = NavigationInfo.SessionID;
    if (stored) {
        // A null result means that the texts are read along with the record. Otherwise they are
        // put off, and the request gets what LoadDeferredFields needs later: the record's ID, the
        // session and this manager as reader.
        TQRDDeferredFields* deferred = TQRDDeferredFields::TakeRequest();
        try {
            if (!copy.Copied) ReadDiskRecord(session, target, nullptr, rowPage.Page());
            if (deferred != nullptr) {
                // The list may still have entries from an earlier record, whose item IDs must not
                // be mixed with the new ones.
                deferred->Items.clear();
                deferred->RecordID = target;
                deferred->SessionID = session;
                deferred->Reader = this;
            }
            ConvertToMemoryRecord(session, NavigationInfo.RecordBuffer, deferred);
        } catch (const EQRDException&) {
            // The inner error, such as a deleted record or a failing text item, is replaced by one
            // that names the table, the session and the record.
            RaiseLoadError(10519, TableName(), session, target);
        }
    } else if (!copy.Copied) {
        try {
            ReadDiskRecord(session, target, NavigationInfo.RecordBuffer, rowPage.Page());
        } catch (const EQRDException&) {
            RaiseLoadError(10518, TableName(), session, target);
        }
    }
    // The cursor moves only after the record has been read in full, so a failed read leaves it on
    // the old position.
    NavigationInfo.RecordID = target;
    NavigationInfo.FirstPosition = false;
    NavigationInfo.LastPosition = false;
}

}  // namespace qrd
