/*
 * Loads, edits and stores a database's list of tables and views, and hands out a 16-byte state
 * slot to each table. Load fills the members from the internal file when the change counter
 * differs; the edit methods then work on memory alone, and Save writes the list, then the header,
 * then gives back emptied state pages. FTableList, FNames and FComments are parallel: one index
 * means the same table in each of them. FStatePages and FStateMap are parallel too, the map being
 * rebuilt from the items' addresses at load and not stored. Load and Save take FThreadSync, while
 * the other methods do not lock, so callers must serialise them.
 */
#include "qrd/storage/tables/QRDTableListFile.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/text/CaseMap.h"
#include "platform/text/DateTime.h"
#include "qrd/core/base/QRDDatabaseNames.h"
#include "qrd/crypto/streams/QRDStreamRoutines.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDTableInfoSort.h"
#include "qrd/storage/pages/QRDPageManager.h"

namespace qrd {
namespace {

// Both are raised for the list as a whole: the first from two separate consistency checks, the
// second when memory runs out during Load.
constexpr int32_t ErrDamagedTableList = 12705;
constexpr int32_t ErrOutOfMemory = 30015;

// Message numbers, passed beside the error number; the values given in braces at each raise fill
// the placeholders in the order shown here.
constexpr int32_t MsgNilPointer = 64980;          // "Nil pointer occured"
constexpr int32_t MsgInvalidTableCount = 64885;   // "Error - invalid table count = %d"
constexpr int32_t MsgPageNotFound = 64886;        // "Error - page not found. PageNo = %d, PageCount = %d"
constexpr int32_t MsgInvalidBitNo = 65020;        // "Invalid bit no = %d, number of bits = %d"
constexpr int32_t MsgTableAlreadyExists = 64673;  // "Cannot create table. Table '%s' already exists"
constexpr int32_t MsgTableDoesNotExist = 65068;   // "Table '%s' does not exist"
constexpr int32_t MsgTableReferenced = 64805;     // "Error - cannot delete table '%s' as it is referenced by ..."
constexpr int32_t MsgViewReferenced = 64806;      // "Error - cannot delete view '%s' as it is referenced by ..."
constexpr int32_t MsgGetMemError = 64766;         // "GetMem error: %s"

// Assembles the value low byte first whatever the host's byte order, so 78 56 34 12 in hex reads
// as 0x12345678. Each byte is widened to unsigned before its shift, because a promoted int shifted
// by 24 could run into the sign bit.
uint32_t GetU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Goes through a 64-bit integer because the stored fields are not aligned, the creation date for
// one starting at byte 14. The memcpy moves the bit pattern without converting the number, so
// PutDouble restores exactly the same bytes.
double GetDouble(const uint8_t* p) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(p[i]) << (8 * i);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

void PutDouble(uint8_t* p, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(bits >> (8 * i));
}

// Comparing lengths first saves two case conversions for most unequal names, and makes names of
// different length differ whatever their upper case is.
bool SameUpperName(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && platform::UpperCaseWide(a) == platform::UpperCaseWide(b);
}

}  // namespace

// ---- Stored records -------------------------------------------------------------

TQRDTableListItem TQRDTableListItem::Read(const uint8_t* Bytes) {
    // Bytes must have 34 readable bytes, as nothing is checked here; LoadList bounds the whole
    // block beforehand. The signed fields travel as unsigned, so -1 is stored as FFFFFFFF and
    // comes back as -1.
    TQRDTableListItem item;
    item.TableNameCRC = GetU32(Bytes + QRDTableListItemNameCRCOffset);
    item.TableID = static_cast<int32_t>(GetU32(Bytes + QRDTableListItemTableIDOffset));
    item.TableStateAddress = ReadQRDRecordID(Bytes + QRDTableListItemStateAddressOffset);
    item.CreationDate = GetDouble(Bytes + QRDTableListItemCreationDateOffset);
    item.MetaDataFilePageNo = static_cast<int32_t>(GetU32(Bytes + QRDTableListItemMetaDataFileOffset));
    item.MostUpdatedDataFilePageNo = static_cast<int32_t>(GetU32(Bytes + QRDTableListItemMostUpdatedFileOffset));
    item.LockFilePageNo = static_cast<int32_t>(GetU32(Bytes + QRDTableListItemLockFileOffset));
    return item;
}

// Must mirror Read field by field. The fields fill all 34 bytes without gaps (4 + 4 + 6 + 8 + 4 +
// 4 + 4), so no byte of the target keeps its old content.
void TQRDTableListItem::Write(uint8_t* Bytes) const {
    PutU32(Bytes + QRDTableListItemNameCRCOffset, TableNameCRC);
    PutU32(Bytes + QRDTableListItemTableIDOffset, static_cast<uint32_t>(TableID));
    WriteQRDRecordID(Bytes + QRDTableListItemStateAddressOffset, TableStateAddress);
    PutDouble(Bytes + QRDTableListItemCreationDateOffset, CreationDate);
    PutU32(Bytes + QRDTableListItemMetaDataFileOffset, static_cast<uint32_t>(MetaDataFilePageNo));
    PutU32(Bytes + QRDTableListItemMostUpdatedFileOffset, static_cast<uint32_t>(MostUpdatedDataFilePageNo));
    PutU32(Bytes + QRDTableListItemLockFileOffset, static_cast<uint32_t>(LockFilePageNo));
}

TQRDTableState ReadTableState(const uint8_t* Bytes) {
    TQRDTableState state;
    state.TableState = GetU32(Bytes + QRDTableStateTableStateOffset);
    state.TableMetaDataState = Bytes[QRDTableStateMetaDataStateOffset];
    // The flags start at the odd offset 5 and are joined low byte first: bytes 01 02 give 0x0201.
    state.TableFailureFlags = static_cast<uint16_t>(Bytes[QRDTableStateFailureFlagsOffset] |
                                                    Bytes[QRDTableStateFailureFlagsOffset + 1] << 8);
    state.LastTableOperation = static_cast<TQRDLastTableOperation>(Bytes[QRDTableStateLastOperationOffset]);
    state.LastModificationDate = GetDouble(Bytes + QRDTableStateLastModificationOffset);
    return state;
}

// Covers all 16 bytes (4 + 1 + 2 + 1 + 8), which is why SaveTableState can pass a buffer it has
// not initialised.
void WriteTableState(uint8_t* Bytes, const TQRDTableState& State) {
    PutU32(Bytes + QRDTableStateTableStateOffset, State.TableState);
    Bytes[QRDTableStateMetaDataStateOffset] = State.TableMetaDataState;
    Bytes[QRDTableStateFailureFlagsOffset] = static_cast<uint8_t>(State.TableFailureFlags);
    Bytes[QRDTableStateFailureFlagsOffset + 1] = static_cast<uint8_t>(State.TableFailureFlags >> 8);
    Bytes[QRDTableStateLastOperationOffset] = static_cast<uint8_t>(State.LastTableOperation);
    PutDouble(Bytes + QRDTableStateLastModificationOffset, State.LastModificationDate);
}

// ---- Life -----------------------------------------------------------------------

TQRDTableListFile::TQRDTableListFile(TQRDDiskPageManager* PageManager) : LPageManager(PageManager) {
    // Must come before the body's first use of PageManager. The pointer is kept but not owned, so
    // the page manager has to outlive this object.
    if (PageManager == nullptr) RaiseQRDError(11857, MsgNilPointer);
    FHandle = std::make_unique<TQRDInternalDBFile>(PageManager, QRDPageTypeTableList, -1, false, false, nullptr);
    // A state never crosses a page border: the remainder of a page too small for a whole state
    // stays unused. A page size of 4096 gives 256 slots.
    FStatesPerPage = static_cast<uint16_t>(PageManager->PageSize() / QRDTableStateSize);
    // Rounds up so that each page's bits start on a byte of their own: 256 slots take 32 bytes,
    // and 255 slots take 31 + 1 = 32 as well.
    FStateMapBytesPerPage = static_cast<uint16_t>(FStatesPerPage / 8 + (FStatesPerPage % 8 != 0 ? 1 : 0));
    // Created here so that FViews is never null, even before the first Load; the view methods
    // dereference it without a test.
    FViews = std::make_unique<TQRDViewDefs>();
}

TQRDTableListFile::~TQRDTableListFile() = default;

int32_t TQRDTableListFile::CreateFile() {
    FHandle->CreateFile(0, -1, dbstNone, 0);
    // Resets the header in memory only; it reaches the database with the next Save.
    FHeader = TQRDTLHeader{};
    return FHandle->StartPageNo();
}

void TQRDTableListFile::OpenFile(int32_t aStartPageNo) { FHandle->OpenFile(aStartPageNo); }

// ---- Load and save --------------------------------------------------------------

void TQRDTableListFile::Load() {
    // The header is read on each call, but the list is parsed again only if the stored counter
    // differs from FState. A Load that finds another counter replaces the list in memory,
    // including edits not yet saved.
    TQRDWriteLockGuard guard(FThreadSync);
    LPageManager->ReadTLHeader(FHeader);
    if (FNotLoaded || FState != FHeader.State) {
        // Set before parsing and cleared only after success. If LoadList raises, the flag stays up
        // and the next Load parses again even when the counter has not moved.
        FNotLoaded = true;
        // Every size taken from the file is bounded before it is allocated; a list too
        // large for this process's memory is an engine error all the same.
        try {
            LoadList();
        } catch (const std::bad_alloc&) {
            RaiseQRDError(ErrOutOfMemory, MsgGetMemError, {u"Out of memory"});
        }
        FState = FHeader.State;
        FNotLoaded = false;
    }
    // Reached on both paths, so the handle is marked as read also when the list in memory was
    // still current and ReadFile was not called.
    FHandle->SetFileRead(true);
}

// Parses in the order WriteListStream writes: names, comments, items, views. Everything goes into
// locals first and the members are replaced together near the end, so an error in the name,
// comment or item parts leaves the previous list whole.
void TQRDTableListFile::LoadList() {
    FHandle->ReadFile(-1, dbstNone, 0);
    TQRDMemoryStream& stream = *FHandle->DataStream();
    stream.SetPosition(0);
    const int64_t count = FHeader.TableCount;
    TQRDObjectNameArray names;
    TQRDObjectNameArray comments;
    std::vector<TQRDTableListItem> items;
    // Without tables, Save stores the view definitions alone, so the stream then begins directly
    // with them and these three parts must not be read.
    if (count > 0) {
        names.LoadFromStream(stream);
        comments.LoadFromStream(stream);
        // Counts from the file are checked before anything is allocated for them.
        const int64_t position = stream.Position();
        const int64_t size = stream.Size();
        const int64_t need = count * TQRDTableListItem::Size;
        // Three tables need 3 * 34 = 102 bytes; with only 80 left after the comments this raises
        // before the buffer is allocated. The product is formed in 64 bits so that a large count
        // cannot wrap to a small need.
        if (need > size - position) RaiseShortStreamRead(11957, position, size, need, size - position);
        // Each name array carries its own count. Both must equal the header's, because entry i of
        // the names, the comments and the items is joined by index alone.
        if (names.Count() != count) RaiseQRDError(11864, MsgInvalidTableCount, {names.Count()});
        if (comments.Count() != count) RaiseQRDError(11864, MsgInvalidTableCount, {comments.Count()});
        std::vector<uint8_t> bytes(static_cast<size_t>(need));
        ReadBufferFromStream(bytes.data(), static_cast<int32_t>(need), stream, 11957);
        items.reserve(static_cast<size_t>(count));
        for (int64_t i = 0; i < count; ++i) {
            items.push_back(TQRDTableListItem::Read(bytes.data() + i * TQRDTableListItem::Size));
            // The list holds each name twice, as text and as its CRC: they must agree.
            const std::u16string name = names.GetNames(static_cast<int32_t>(i));
            if (GetNameCRC(name, true) != items.back().TableNameCRC)
                RaiseQRDErrorText(ErrDamagedTableList,
                                  u"Error - the table list is damaged: the name '%s' of table %d does not match its "
                                  u"stored name CRC %x",
                                  {name, items.back().TableID, items.back().TableNameCRC});
            // PageItemNo is a byte offset within the page, not a slot number: slot 3 is stored as
            // 48. It must be a multiple of 16 and lie inside the page's slots, since
            // RebuildStateMap later turns it into a bit position without testing it again.
            const uint16_t itemNo = items.back().TableStateAddress.PageItemNo;
            if (itemNo % QRDTableStateSize != 0 || itemNo / QRDTableStateSize >= FStatesPerPage)
                RaiseQRDError(11866, MsgInvalidBitNo,
                              {static_cast<int32_t>(itemNo / QRDTableStateSize), static_cast<int32_t>(FStatesPerPage)});
        }
    }
    auto views = std::make_unique<TQRDViewDefs>();
    // Fewer than four bytes left count as no views at all, which leaves an empty set instead of an
    // error.
    if (stream.Size() - stream.Position() >= 4) {
        try {
            views->LoadFromStream(stream);
        } catch (const platform::Exception&) {
            // Drops definitions read before the failure, so views are taken completely or not at
            // all. The tables parsed above remain usable.
            views->Clear();
        }
    }
    FNames.Assign(&names);
    FComments.Assign(&comments);
    FTableList = std::move(items);
    FViews = std::move(views);
    // Emptied state pages the stored list still holds are kept.
    FStatePagesToRelease.clear();
    // Has to run before RebuildStateMap, which sizes the map by the header's page count. The new
    // list is already in place if this raises, but Load then keeps FNotLoaded set.
    CheckStatePageCount();
    RebuildStateMap(false);
}

void TQRDTableListFile::WriteListStream() {
    TQRDMemoryStream& stream = *FHandle->DataStream();
    const int64_t itemBytes = static_cast<int64_t>(FTableList.size()) * TQRDTableListItem::Size;
    // Sized for the names, comments and items only; the view definitions are appended behind them
    // and extend the stream.
    stream.SetSize(FNames.UsedSize() + FComments.UsedSize() + itemBytes);
    stream.SetPosition(0);
    FNames.SaveToStream(stream, false);
    FComments.SaveToStream(stream, false);
    std::vector<uint8_t> bytes(static_cast<size_t>(itemBytes));
    // Items are packed at multiples of 34 in list order, the order the names and comments were
    // just written in, so that LoadList can pair them by index.
    for (size_t i = 0; i < FTableList.size(); ++i) FTableList[i].Write(bytes.data() + i * TQRDTableListItem::Size);
    WriteBufferToStream(bytes.data(), static_cast<int32_t>(itemBytes), stream, 11958);
    FViews->SaveToStream(stream);
}

// The order of steps matters: list, header, page release. Were a state page removed first and the
// save interrupted, the stored list could still point into a page that is gone.
void TQRDTableListFile::Save() {
    TQRDWriteLockGuard guard(FThreadSync);
    // The count decides how LoadList reads the stream, so it must match whichever of the three
    // forms below is written.
    FHeader.TableCount = static_cast<uint32_t>(FTableList.size());
    if (!FTableList.empty()) {
        WriteListStream();
        FHandle->WriteFile(-1, dbstNone, 0);
    } else if (FViews->Count() > 0) {
        // Views outlive the last table: their stream alone.
        TQRDMemoryStream& stream = *FHandle->DataStream();
        stream.SetSize(0);
        stream.SetPosition(0);
        FViews->SaveToStream(stream);
        FHandle->WriteFile(-1, dbstNone, 0);
    } else {
        FHandle->EmptyFile(-1, dbstNone, 0);
    }
    // Load only tests the counter for inequality, so wrapping from FFFFFFFF to 0 still registers
    // as a change.
    FHeader.State = FHeader.State == 0xFFFFFFFFu ? 0 : FHeader.State + 1;
    // The list in memory is what was just written, so this object's next Load sees an equal
    // counter and skips parsing, while another object holding the former value reads the list
    // again.
    FState = FHeader.State;
    LPageManager->WriteTLHeader(FHeader);
    // The stored list no longer names these pages.
    std::vector<int32_t> release;
    // The member is emptied before the loop, so if one removal raises, a later Save cannot remove
    // the earlier pages a second time.
    release.swap(FStatePagesToRelease);
    for (int32_t pageNo : release) LPageManager->DirectRemovePage(pageNo);
}

// ---- Items ----------------------------------------------------------------------

int32_t TQRDTableListFile::FindViewIndex(const std::u16string& ViewName) const {
    return FViews->GetDefNumberByName(ViewName);
}

// The CRC is a quick filter and the case-insensitive name comparison settles collisions. The
// caller's CRC must be GetNameCRC of the same name, or an existing table is not found. An index
// returned for a view counts within FViews and must not be used on FTableList; the callers here
// that include views only test it for being at least 0.
int32_t TQRDTableListFile::FindTableIndex(uint32_t TableNameCRC, const std::u16string& TableName, bool IncludeViews) {
    for (size_t i = 0; i < FTableList.size(); ++i)
        if (FTableList[i].TableNameCRC == TableNameCRC &&
            SameUpperName(FNames.GetNames(static_cast<int32_t>(i)), TableName))
            return static_cast<int32_t>(i);
    return IncludeViews ? FindViewIndex(TableName) : -1;
}

bool TQRDTableListFile::GetTableItemIfExists(uint32_t TableNameCRC, const std::u16string& TableName,
                                             TQRDTableListItem& TableItem) {
    int32_t index;
    return GetTableItemIfExists(TableNameCRC, TableName, TableItem, index);
}

bool TQRDTableListFile::GetTableItemIfExists(uint32_t TableNameCRC, const std::u16string& TableName,
                                             TQRDTableListItem& TableItem, std::u16string& Comment) {
    int32_t index;
    const bool found = GetTableItemIfExists(TableNameCRC, TableName, TableItem, index);
    // Without a match the comment is cleared, whereas TableItem keeps what the caller had in it.
    Comment = found ? FComments.GetNames(index) : std::u16string();
    return found;
}

bool TQRDTableListFile::GetTableItemIfExists(uint32_t TableNameCRC, const std::u16string& TableName,
                                             TQRDTableListItem& TableItem, int32_t& ItemIndex) {
    // Views are left out because the index goes straight into FTableList.
    ItemIndex = FindTableIndex(TableNameCRC, TableName, false);
    if (ItemIndex < 0) return false;
    TableItem = FTableList[static_cast<size_t>(ItemIndex)];
    return true;
}

void TQRDTableListFile::UpdateTableItem(int32_t ItemIndex, const TQRDTableListItem& TableItem,
                                        const std::u16string& Comment) {
    // An index outside the list is ignored without an error. A valid one replaces the whole item,
    // CRC and state address included, but not the name: TableNameCRC must still belong to the
    // stored name, or the next LoadList rejects the list as damaged.
    if (ItemIndex < 0 || ItemIndex >= TableCount()) return;
    FTableList[static_cast<size_t>(ItemIndex)] = TableItem;
    FComments.SetNames(ItemIndex, Comment);
}

void TQRDTableListFile::CreateTable(TQRDTableListItem& TableItem, const TQRDTableState&,
                                    const std::u16string& TableName, const std::u16string& Comment) {
    // Views are included because tables and views share one set of names.
    if (FindTableIndex(TableItem.TableNameCRC, TableName, true) >= 0)
        RaiseQRDError(30394, MsgTableAlreadyExists, {TableName});
    // Added before its slot exists because AllocateStateSlot refuses an empty list; the handler
    // below takes the item out again if no slot can be had.
    FTableList.push_back(TableItem);
    try {
        AllocateStateSlot(TableItem);
    } catch (...) {
        FTableList.pop_back();
        throw;
    }
    // The copy pushed above was made before the slot address was known. The caller's TableItem
    // receives the address too and can be passed to SaveTableState.
    FTableList.back() = TableItem;
    FNames.Add(TableName);
    FComments.Add(Comment);
}

// The slot is freed first because that step can raise, and then the three parallel lists are still
// untouched. After that, the same index must leave all three.
void TQRDTableListFile::DeleteTable(uint32_t TableNameCRC, const std::u16string& TableName) {
    const int32_t index = FindTableIndex(TableNameCRC, TableName, false);
    if (index < 0) RaiseQRDError(40003, MsgTableDoesNotExist, {TableName});
    FreeStateSlot(FTableList[static_cast<size_t>(index)]);
    FTableList.erase(FTableList.begin() + index);
    FNames.Delete(index);
    FComments.Delete(index);
}

void TQRDTableListFile::RenameTable(const std::u16string& OldTableName, const std::u16string& NewTableName) {
    const int32_t index = FindTableIndex(GetNameCRC(OldTableName, true), OldTableName, false);
    if (index < 0) RaiseQRDError(40003, MsgTableDoesNotExist, {OldTableName});
    // Name and CRC have to change together, since LoadList compares them. The item keeps its
    // position, id and state slot.
    FNames.SetNames(index, NewTableName);
    FTableList[static_cast<size_t>(index)].TableNameCRC = GetNameCRC(NewTableName, true);
}

void TQRDTableListFile::GetTablesList(TQRDWideStringList* List) {
    for (int32_t i = 0; i < TableCount(); ++i) List->Add(FNames.GetNames(i));
    for (int32_t i = 0; i < FViews->Count(); ++i) List->Add(FViews->ViewDef(i)->Name());
}

TQRDTableInfoArray TQRDTableListFile::GetTablesInfo(bool SortByTableName) {
    TQRDTableInfoArray result;
    for (int32_t i = 0; i < TableCount(); ++i) {
        TQRDTableInfo info;
        info.TableName = FNames.GetNames(i);
        info.Comment = FComments.GetNames(i);
        // Costs one page read per table, as states are not held in memory.
        info.TableState = LoadTableState(FTableList[static_cast<size_t>(i)]);
        info.CreationDate = FTableList[static_cast<size_t>(i)].CreationDate;
        result.push_back(std::move(info));
    }
    for (int32_t i = 0; i < FViews->Count(); ++i) {
        const TQRDViewDef* view = FViews->ViewDef(i);
        TQRDTableInfo info;
        info.TableName = view->Name();
        info.Comment = view->Comment;
        // Views have no state slot, so a state is made up for them, with the creation date
        // standing as the last modification.
        info.TableState.LastTableOperation = ltoCreateView;
        info.TableState.LastModificationDate = view->CreationDate;
        info.CreationDate = view->CreationDate;
        result.push_back(std::move(info));
    }
    // The sort takes the last index inclusively, so an empty result is left out; it would pass -1.
    if (SortByTableName && !result.empty())
        SortTableInfoArray(result, 0, static_cast<int32_t>(result.size()) - 1);
    return result;
}

// Draws until no table in the list has the id. The id is not reserved: a second call before
// CreateTable adds the item is not checked against the first result.
int32_t TQRDTableListFile::GetNewTableID() {
    for (;;) {
        const int32_t id = GenerateRandomID();
        if (std::none_of(FTableList.begin(), FTableList.end(),
                         [id](const TQRDTableListItem& item) { return item.TableID == id; }))
            return id;
    }
}

// ---- State slots ----------------------------------------------------------------

TQRDTableState TQRDTableListFile::LoadTableState(const TQRDTableListItem& TableItem) {
    // The address must come from an item that has been given a slot; PageItemNo serves directly as
    // the byte offset within the page.
    uint8_t bytes[QRDTableStateSize];
    LPageManager->ReadPageBuffer(bytes, TableItem.TableStateAddress.PageNo, TableItem.TableStateAddress.PageItemNo,
                                 QRDTableStateSize, true);
    return ReadTableState(bytes);
}

// Writes the slot at once, without waiting for Save, and leaves the list and its change counter
// alone.
void TQRDTableListFile::SaveTableState(const TQRDTableListItem& TableItem, const TQRDTableState& TableState) {
    uint8_t bytes[QRDTableStateSize];
    WriteTableState(bytes, TableState);
    LPageManager->WritePageBuffer(bytes, TableItem.TableStateAddress.PageNo, TableItem.TableStateAddress.PageItemNo,
                                  QRDTableStateSize, true);
}

// Each page owns FStateMapBytesPerPage bytes, with the lowest bit standing for the lowest slot.
// With 32 bytes per page, slot 10 of the page at position 1 is byte 32 + 1 = 33, bit 2. The shift
// binds tighter than the mask, so a single bit is tested.
bool TQRDTableListFile::SlotUsed(size_t PagePosition, uint32_t Slot) const {
    return (FStateMap[PagePosition * FStateMapBytesPerPage + Slot / 8] >> (Slot % 8) & 1) != 0;
}

// PagePosition is the index in FStatePages, not a page number. Callers must have checked both
// arguments, because the map is indexed directly.
void TQRDTableListFile::SetSlot(size_t PagePosition, uint32_t Slot, bool Used) {
    uint8_t& byte = FStateMap[PagePosition * FStateMapBytesPerPage + Slot / 8];
    const auto bit = static_cast<uint8_t>(1u << (Slot % 8));
    byte = Used ? static_cast<uint8_t>(byte | bit) : static_cast<uint8_t>(byte & ~bit);
}

void TQRDTableListFile::ResizeStateMap() {
    // The header may count more pages than the items refer to. Bits beyond the known pages are
    // zero, so a page appended later starts with all its slots free.
    const size_t pages = std::max<size_t>(FHeader.StatePageCount, FStatePages.size());
    FStateMap.resize(pages * FStateMapBytesPerPage, 0);
}

int32_t TQRDTableListFile::AddStatePage() {
    const int32_t pageNo = LPageManager->DirectAddPage();
    // The page must be in the list before the resize, which takes the new map size from the page
    // counts.
    FStatePages.push_back(pageNo);
    FHeader.StatePageCount = static_cast<uint32_t>(FStatePages.size());
    ResizeStateMap();
    return pageNo;
}

// Takes the first free slot of the earliest page, so slots freed by DeleteTable are used again
// before the file grows. With 256 slots per page and no gaps, the 257th table gets a new page and
// offset 0.
void TQRDTableListFile::AllocateStateSlot(TQRDTableListItem& TableItem) {
    // The item that needs the slot must already be in the list, hence an empty list is an error.
    if (FTableList.empty()) RaiseQRDError(11858, MsgInvalidTableCount, {0});
    for (size_t k = 0; k < FStatePages.size(); ++k)
        for (uint32_t slot = 0; slot < FStatesPerPage; ++slot)
            if (!SlotUsed(k, slot)) {
                SetSlot(k, slot, true);
                TableItem.TableStateAddress = {FStatePages[k], static_cast<uint16_t>(slot * QRDTableStateSize)};
                return;
            }
    const int32_t pageNo = AddStatePage();
    SetSlot(FStatePages.size() - 1, 0, true);
    TableItem.TableStateAddress = {pageNo, 0};
}

void TQRDTableListFile::FreeStateSlot(const TQRDTableListItem& TableItem) {
    // Refers to the item rather than to FStatePages, so the page number can still be read after
    // the page's entry is erased below. DeleteTable erases the item only after this method
    // returns.
    const TQRDRecordID& address = TableItem.TableStateAddress;
    const auto found = std::find(FStatePages.begin(), FStatePages.end(), address.PageNo);
    if (found == FStatePages.end())
        RaiseQRDError(11861, MsgPageNotFound, {address.PageNo, static_cast<int32_t>(FStatePages.size())});
    const auto k = static_cast<size_t>(found - FStatePages.begin());
    const uint32_t slot = address.PageItemNo / QRDTableStateSize;
    // Used only for the error text, which reports the bit's number counted over the whole map.
    const auto bits = static_cast<int32_t>(FStateMap.size() * 8);
    if (slot >= FStatesPerPage)
        RaiseQRDError(11862, MsgInvalidBitNo, {static_cast<int32_t>(k * FStateMapBytesPerPage * 8 + slot), bits});
    // Clearing the bit is enough; the 16 bytes on the page stay as they are until the slot is
    // written again.
    SetSlot(k, slot, false);
    for (uint32_t s = 0; s < FStatesPerPage; ++s)
        if (SlotUsed(k, s)) return;
    // The page is empty: it leaves the map now and is released after the next save.
    const auto first = FStateMap.begin() + static_cast<std::ptrdiff_t>(k * FStateMapBytesPerPage);
    // The map bytes and the page entry must go at the same position k, so that the pages behind it
    // move down in step with their bits.
    FStateMap.erase(first, first + FStateMapBytesPerPage);
    FStatePages.erase(found);
    FStatePagesToRelease.push_back(address.PageNo);
    FHeader.StatePageCount = static_cast<uint32_t>(FStatePages.size());
    // The map can be longer than the known pages when the header counted more, so bytes may remain
    // after the last page has gone.
    if (FStatePages.empty()) FStateMap.clear();
}

// The state pages are pages of the file: a header that counts more than the file holds
// is damaged, and its count never sizes the map.
void TQRDTableListFile::CheckStatePageCount() {
    // Both counts are compared as 64-bit values, so an unsigned header count above the int32 range
    // cannot turn negative and slip under the limit.
    const int64_t filePages = LPageManager->PageCount();
    if (int64_t{FHeader.StatePageCount} > filePages)
        RaiseQRDErrorText(ErrDamagedTableList,
                          u"Error - the table list is damaged: its header counts %d state pages in a file of %d pages",
                          {int64_t{FHeader.StatePageCount}, filePages});
}

void TQRDTableListFile::RebuildStateMap(bool CountPages) {
    // The first pass gathers the distinct pages in order of first use, the second marks the slots.
    // Items at (7, 0), (7, 16) and (9, 0) give the pages 7 and 9, with slots 0 and 1 set for the
    // first and slot 0 for the second.
    FStatePages.clear();
    for (const TQRDTableListItem& item : FTableList) {
        if (std::find(FStatePages.begin(), FStatePages.end(), item.TableStateAddress.PageNo) != FStatePages.end())
            continue;
        FStatePages.push_back(item.TableStateAddress.PageNo);
        if (CountPages) ++FHeader.StatePageCount;
    }
    // A save that stopped between the list and its header leaves more pages than
    // the header counts: the pages found decide.
    if (FStatePages.size() > FHeader.StatePageCount) FHeader.StatePageCount = static_cast<uint32_t>(FStatePages.size());
    // Starts from all zeros, so slots that no listed table uses become free again.
    FStateMap.assign(std::max<size_t>(FHeader.StatePageCount, FStatePages.size()) * FStateMapBytesPerPage, 0);
    for (const TQRDTableListItem& item : FTableList) {
        const auto k = static_cast<size_t>(
            std::find(FStatePages.begin(), FStatePages.end(), item.TableStateAddress.PageNo) - FStatePages.begin());
        // Both indexes are in range: the first pass has entered each item's page, and LoadList has
        // checked the offset.
        SetSlot(k, item.TableStateAddress.PageItemNo / QRDTableStateSize, true);
    }
}

// ---- Comments and views ---------------------------------------------------------

std::u16string TQRDTableListFile::GetTableComment(const std::u16string& TableName) {
    // Tables are searched before views, as in SetTableComment. An unknown name gives the same
    // empty text as an entry without a comment, so the result does not show whether the name
    // exists.
    const int32_t index = FindTableIndex(GetNameCRC(TableName, true), TableName, false);
    if (index >= 0) return FComments.GetNames(index);
    const int32_t view = FindViewIndex(TableName);
    return view >= 0 ? FViews->ViewDef(view)->Comment : std::u16string();
}

void TQRDTableListFile::SetTableComment(const std::u16string& TableName, const std::u16string& Comment) {
    const int32_t index = FindTableIndex(GetNameCRC(TableName, true), TableName, false);
    if (index >= 0) {
        FComments.SetNames(index, Comment);
        return;
    }
    const int32_t view = FindViewIndex(TableName);
    // Raised only after both searches have failed; unlike the getter, setting a comment does not
    // pass over an unknown name.
    if (view < 0) RaiseQRDError(11964, MsgTableDoesNotExist, {TableName});
    FViews->ViewDef(view)->Comment = Comment;
}

void TQRDTableListFile::CreateView(const std::u16string& ViewName, std::unique_ptr<TQRDViewDef> ViewDef) {
    // ViewDef must not be null. The comparison is exact, so a name differing only in case is
    // replaced by the spelling in ViewName.
    if (ViewDef->Name() != ViewName) ViewDef->SetName(ViewName);
    ViewDef->CreationDate = platform::Now();
    FViews->Add(std::move(ViewDef));
}

std::unique_ptr<TQRDViewDef> TQRDTableListFile::FindView(const std::u16string& ViewName) {
    const int32_t view = FindViewIndex(ViewName);
    if (view < 0) return nullptr;
    // The caller owns the copy, so renaming it or changing its comment does not alter the list,
    // and it outlives a later DropView.
    auto copy = std::make_unique<TQRDViewDef>();
    copy->Assign(*FViews->ViewDef(view));
    return copy;
}

bool TQRDTableListFile::ViewExists(const std::u16string& ViewName) { return FindViewIndex(ViewName) >= 0; }

void TQRDTableListFile::DropView(const std::u16string& ViewName, bool Cascade) {
    // Without Cascade, a view that others depend on raises before anything is removed.
    if (Cascade)
        FViews->DeleteChildren(ViewName);
    else if (FViews->FindChildren(ViewName))
        RaiseQRDError(12583, MsgViewReferenced, {ViewName});
    // Looked up only now because deleting children can shift positions in FViews. A name that is
    // not found is passed over without an error.
    const int32_t view = FindViewIndex(ViewName);
    if (view >= 0) FViews->Delete(view);
}

void TQRDTableListFile::DeleteViewsByTable(const std::u16string& TableName, bool Cascade) {
    // Removes or checks only the dependent views; the table itself stays. DeleteTable does not
    // call this, so the caller has to do so beforehand if views are to be considered.
    if (Cascade)
        FViews->DeleteChildren(TableName);
    else if (FViews->FindChildren(TableName))
        RaiseQRDError(12580, MsgTableReferenced, {TableName});
}

bool TQRDTableListFile::TableExists(const std::u16string& TableName) {
    // Answers true for a view of that name as well, the same test CreateTable uses to refuse a
    // name.
    return FindTableIndex(GetNameCRC(TableName, true), TableName, true) >= 0;
}

}  // namespace qrd
