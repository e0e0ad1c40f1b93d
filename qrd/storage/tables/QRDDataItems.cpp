// The data items of a disk table: varchar and BLOB values stored apart from their
// records, on shared pages with an item map at the page end or in chains of pages.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>

#include "platform/text/Unicode.h"
#include "qrd/core/base/QRDBLOBValues.h"
#include "qrd/core/base/QRDTableData.h"
#include "qrd/crypto/streams/QRDCompression.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDDamage.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDValueBytes.h"
#include "qrd/storage/tables/QRDDiskRecordManager.h"
#include "qrd/storage/tables/QRDTablePageHold.h"

namespace qrd {
namespace {

constexpr int32_t MsgNilPointer = 64980;          // "Nil pointer occured"
constexpr int32_t MsgInvalidItemCount = 64979;    // "Invalid item count - ItemCount = %d"
constexpr int32_t MsgInvalidPageNo = 65010;       // "Invalid PageNo = %d"
constexpr int32_t MsgCannotDeleteItem = 65027;    // "Error deleting record - cannot delete blob item. ..."
constexpr int32_t MsgInvalidDataSize = 65029;     // "Error reading row data - invalid DataSize. ..."
constexpr int32_t MsgInvalidPageType = 65030;     // "Error - invalid page type = %d, table name = '%s', pageNo = %d"
constexpr int32_t MsgLoadRecord = 65038;          // "Error loading record. TableName = %s, SessionID = %d, ..."
constexpr int32_t MsgInvalidFieldSize = 65039;    // "Error - invalid field data size. FieldName = %s, ..."
constexpr char16_t MsgCannotCompress[] =
    u"Error - cannot compress value of field '%s'. CompressionAlgorithm = %d, CompressionMode = %d";

uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void PutU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
// One load where the compiler can: every item read takes its header's sizes.
int64_t GetI64(const uint8_t* p) { return static_cast<int64_t>(ReadUInt64LE(p)); }
void PutI64(uint8_t* p, int64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
}

TQRDDBStateType ItemStateType(bool Varchar) { return Varchar ? dbstVarchar : dbstBLOB; }
TQRDTablePageType ItemKind(bool Varchar) { return Varchar ? tptVarchar : tptBLOB; }

// The byte length of the text at Text up to and including its terminator, within
// Limit bytes; -1 when no terminator lies there.
int64_t TerminatedLength(const uint8_t* Text, int64_t Limit, bool Wide) {
    if (Wide) {
        for (int64_t i = 0; i + 1 < Limit; i += 2)
            if (Text[i] == 0 && Text[i + 1] == 0) return i + 2;
        return -1;
    }
    const void* zero = std::memchr(Text, 0, static_cast<size_t>(std::max<int64_t>(Limit, 0)));
    return zero == nullptr ? -1 : static_cast<const uint8_t*>(zero) - Text + 1;
}

}  // namespace

TQRDDataItemHeader TQRDDataItemHeader::Read(const uint8_t* Bytes) {
    TQRDDataItemHeader h;
    h.NumBlocks = static_cast<int32_t>(GetI64(Bytes) & 0xFFFFFFFF);
    h.UncompressedSize = GetI64(Bytes + QRDDataItemUncompressedSizeOffset);
    h.CompressedSize = GetI64(Bytes + QRDDataItemCompressedSizeOffset);
    return h;
}

void TQRDDataItemHeader::Write(uint8_t* Bytes) const {
    const auto blocks = static_cast<uint32_t>(NumBlocks);
    for (int i = 0; i < 4; ++i) Bytes[i] = static_cast<uint8_t>(blocks >> (8 * i));
    PutI64(Bytes + QRDDataItemUncompressedSizeOffset, UncompressedSize);
    PutI64(Bytes + QRDDataItemCompressedSizeOffset, CompressedSize);
}

// ---- Item maps ------------------------------------------------------------------

uint16_t SmallestFreeItemID(const TQRDDataItemsMap& Map, std::vector<uint8_t>& Seen) {
    // Among n entries some id of 0 .. n is free, so only those ids need a flag.
    Seen.assign(Map.size() + 1, 0);
    for (const TQRDDataItem& item : Map)
        if (item.ItemID < Seen.size()) Seen[item.ItemID] = 1;
    size_t id = 0;
    while (Seen[id] != 0) ++id;
    return static_cast<uint16_t>(id);
}

uint16_t TQRDDiskRecordManager::CheckedItemCount(const uint8_t* Data, int32_t ZeroCountCode, int32_t SizeCode,
                                                 int32_t PageNo) {
    const uint16_t count = GetU16(Data + FPageDataSize - 2);
    if (count == 0) RaiseQRDError(ZeroCountCode, MsgInvalidItemCount, {0});
    // The map must fit the page, and the items the space before it.
    const int64_t mapBytes = 4 * static_cast<int64_t>(count) + 2;
    if (mapBytes > FPageDataSize)
        RaiseQRDError(SizeCode, MsgInvalidDataSize, {mapBytes, static_cast<int64_t>(FPageDataSize), TableName(), PageNo});
    return count;
}

void TQRDDiskRecordManager::CheckItemSize(uint16_t DataSize, int32_t SizeCode, int32_t PageNo) {
    if (DataSize < TQRDDataItemHeader::Size)
        RaiseQRDError(SizeCode, MsgInvalidDataSize,
                      {static_cast<int32_t>(DataSize), int32_t{TQRDDataItemHeader::Size}, TableName(), PageNo});
}

void TQRDDiskRecordManager::CheckItemsTotal(int64_t Total, uint16_t Count, int32_t SizeCode, int32_t PageNo) {
    const int64_t mapBytes = 4 * static_cast<int64_t>(Count) + 2;
    if (Total > FPageDataSize - mapBytes)
        RaiseQRDError(SizeCode, MsgInvalidDataSize, {Total, FPageDataSize - mapBytes, TableName(), PageNo});
}

void TQRDDiskRecordManager::ReadItemMap(const uint8_t* Data, TQRDDataItemsMap& Map, int32_t ZeroCountCode,
                                        int32_t SizeCode, int32_t PageNo) {
    const uint16_t count = CheckedItemCount(Data, ZeroCountCode, SizeCode, PageNo);
    Map.resize(count);
    const uint8_t* entry = Data + FPageDataSize - 2 - 4 * static_cast<int64_t>(count);
    int64_t total = 0;
    for (uint16_t i = 0; i < count; ++i, entry += 4) {
        Map[i] = {GetU16(entry), GetU16(entry + 2)};
        CheckItemSize(Map[i].DataSize, SizeCode, PageNo);
        total += Map[i].DataSize;
    }
    CheckItemsTotal(total, count, SizeCode, PageNo);
}

bool TQRDDiskRecordManager::FindMapItem(const uint8_t* Data, uint16_t ItemID, int32_t ZeroCountCode,
                                        int32_t SizeCode, int32_t PageNo, int64_t& Offset, uint16_t& DataSize,
                                        TQRDCheckedItemMap& Checked) {
    // Records read in order find their items on the same page, map unchanged.
    if (Checked.Matches(Data + FPageDataSize)) return Checked.Find(ItemID, Offset, DataSize);
    const uint16_t count = CheckedItemCount(Data, ZeroCountCode, SizeCode, PageNo);
    const uint8_t* first = Data + FPageDataSize - 2 - 4 * static_cast<int64_t>(count);
    // Two tight passes over the map (they run for every item read): the sizes, with no
    // branch, then the item up to where it stands. A size too small is looked for
    // again, in map order, only to report the first one.
    int64_t total = 0;
    uint16_t smallest = UINT16_MAX;
    for (int64_t i = 0; i < 4 * static_cast<int64_t>(count); i += 4) {
        const auto size = static_cast<uint16_t>(first[i + 2] | first[i + 3] << 8);
        smallest = std::min(smallest, size);
        total += size;
    }
    int64_t foundAt = -1;
    int64_t before = 0;
    for (const uint8_t* entry = first; entry < first + 4 * static_cast<int64_t>(count); entry += 4) {
        const uint16_t size = GetU16(entry + 2);
        if (GetU16(entry) == ItemID) {
            foundAt = before;
            DataSize = size;
            break;
        }
        before += size;
    }
    if (smallest < TQRDDataItemHeader::Size)
        for (const uint8_t* entry = first; entry < first + 4 * static_cast<int64_t>(count); entry += 4)
            CheckItemSize(GetU16(entry + 2), SizeCode, PageNo);
    CheckItemsTotal(total, count, SizeCode, PageNo);
    Checked.Keep(Data + FPageDataSize, count);
    if (foundAt < 0) return false;
    Offset = foundAt;
    return true;
}

void TQRDDiskRecordManager::WriteItemMap(uint8_t* Data, const TQRDDataItemsMap& Map) const {
    const auto count = static_cast<uint16_t>(Map.size());
    uint8_t* entry = Data + FPageDataSize - 2 - 4 * count;
    for (const TQRDDataItem& item : Map) {
        PutU16(entry, item.ItemID);
        PutU16(entry + 2, item.DataSize);
        entry += 4;
    }
    PutU16(Data + FPageDataSize - 2, count);
}

void TQRDDiskRecordManager::AppendMapEntry(uint8_t* Data, const TQRDDataItem& Item) const {
    const uint16_t count = GetU16(Data + FPageDataSize - 2);
    uint8_t* entries = Data + FPageDataSize - 2 - 4 * static_cast<int64_t>(count);
    std::memmove(entries - 4, entries, 4 * static_cast<size_t>(count));
    PutU16(Data + FPageDataSize - 6, Item.ItemID);
    PutU16(Data + FPageDataSize - 4, Item.DataSize);
    PutU16(Data + FPageDataSize - 2, static_cast<uint16_t>(count + 1));
}

// ---- Writing --------------------------------------------------------------------

void TQRDDiskRecordManager::WriteItem(uint8_t* Data, int64_t Offset, const TQRDDataItemHeader& Header,
                                      const uint8_t* Bytes) {
    Header.Write(Data + Offset);
    if (Header.CompressedSize > 0)
        std::memcpy(Data + Offset + TQRDDataItemHeader::Size, Bytes, static_cast<size_t>(Header.CompressedSize));
}

void TQRDDiskRecordManager::WriteDataItem(int32_t SessionID, const TQRDDataItemHeader& Header,
                                          TQRDRecordID& RecordID, bool IsVarcharItem, const uint8_t* Data) {
    ReleaseKeptPages();
    const TQRDTablePageType kind = ItemKind(IsVarcharItem);
    const int64_t total = TQRDDataItemHeader::Size + Header.CompressedSize;
    if (total < FPageDataSize - 6) {
        // Varchar and BLOB items lie on pages of their own: each kind keeps its map, so
        // that a record with both writes each kind's page without reading its map again.
        TQRDCheckedItemMap& checked = IsVarcharItem ? FCheckedItemMap : FCheckedBLOBItemMap;
        uint16_t value = 0;
        // Within a slot row's addition the record's hold of the table PFS page is used
        // and kept; else one of this item alone.
        TQRDTablePageHold itemMapPage(LTableData, nullptr);
        const bool keepMapPage = FRecordMapPage != nullptr;
        TQRDTablePageHold& mapPage = keepMapPage ? *FRecordMapPage : itemMapPage;
        TQRDTablePageHold page(LTableData, FTablePageMapsManager->GetPageForAddingNewData(
                                               SessionID, kind, static_cast<uint16_t>(total + 4), value, &mapPage));
        if (page.Page() == nullptr) RaiseQRDError(11878, MsgNilPointer);
        uint8_t* data = page.Data();
        RecordID.PageNo = page.Page()->PageNo();
        int64_t offset = 0;
        int64_t free;
        if (value == QRDTablePageUnused) {
            page.Page()->InitPageHeader();
            page.Page()->PageHeader().SetNextPageNo(-1);
            page.Page()->PageHeader().SetPageType(QRDPageTypeDataItem);
            page.Page()->PageHeader().SetObjectID(TableID());
            FItemMap.assign(1, TQRDDataItem{0, static_cast<uint16_t>(total)});
            RecordID.PageItemNo = 0;
            free = FPageDataSize - total - 6;
            WriteItem(data, offset, Header, Data);
            WriteItemMap(data, FItemMap);
            checked.Keep(data + FPageDataSize, 1);
        } else {
            // The map kept by the last lookup or write of this page, when it still holds
            // the same bytes, gives the new item's id and place without a pass over it.
            if (!checked.Matches(data + FPageDataSize)) {
                ReadItemMap(data, FItemMap, 10535, 10538, RecordID.PageNo);
                checked.Keep(data + FPageDataSize, static_cast<uint16_t>(FItemMap.size()));
            }
            uint16_t id;
            if (!checked.Entries().empty()) {
                id = checked.FreeItemID();
                offset = checked.ItemBytes();
            } else {  // a map the lookup does not keep (ids far beyond its count): just read
                id = SmallestFreeItemID(FItemMap, FItemIDsSeen);
                for (const TQRDDataItem& item : FItemMap) offset += item.DataSize;
            }
            RecordID.PageItemNo = id;
            free = static_cast<int64_t>(value) - total - 4;
            WriteItem(data, offset, Header, Data);
            AppendMapEntry(data, {id, static_cast<uint16_t>(total)});
            checked.AddEntry(static_cast<uint16_t>(total), FPageDataSize);
        }
        page.Put();
        FTablePageMapsManager->SetPageRecordCount(SessionID, RecordID.PageNo, static_cast<uint16_t>(free), kind,
                                                  &mapPage, keepMapPage);
        return;
    }
    // A chain of pages of its own: the header and the first bytes on the first page.
    TQRDTablePageHold page(LTableData, FTablePageMapsManager->AddPage(SessionID, kind));
    RecordID = {page.Page()->PageNo(), 0};
    int64_t done = 0;  // stored bytes written
    bool first = true;
    for (;;) {
        TQRDPage* current = page.Page();
        current->InitPageHeader();
        current->PageHeader().SetPageType(QRDPageTypeDataItemContinue);
        current->PageHeader().SetObjectID(TableID());
        uint8_t* data = current->PageData();
        int64_t room = FPageDataSize;
        if (first) {
            Header.Write(data);
            data += TQRDDataItemHeader::Size;
            room -= TQRDDataItemHeader::Size;
        }
        const int64_t piece = std::min(room, Header.CompressedSize - done);
        if (piece > 0) std::memcpy(data, Data + done, static_cast<size_t>(piece));
        done += piece;
        const int32_t pageNo = current->PageNo();
        if (done >= Header.CompressedSize) {
            current->PageHeader().SetNextPageNo(-1);
            page.Put();
            FTablePageMapsManager->SetPageRecordCount(SessionID, pageNo, 0, kind);
            return;
        }
        TQRDPage* next = FTablePageMapsManager->AddPage(SessionID, kind);
        current->PageHeader().SetNextPageNo(next->PageNo());
        page.Reset(next);
        FTablePageMapsManager->SetPageRecordCount(SessionID, pageNo, 0, kind);
        first = false;
    }
}

void TQRDDiskRecordManager::WriteFieldDataItem(int32_t SessionID, const TQRDFieldDef& Def, uint8_t* RecordBuffer) {
    uint8_t* memory = RecordBuffer + Def.MemoryOffset;
    uint8_t* disk = FDiskRecordBuffer + Def.DiskOffset;
    TQRDRecordID recordID;
    if (IsVarchar(Def)) {
        const bool wide = Def.BaseFieldType == bftWideVarchar;
        int64_t length = TerminatedLength(memory, Def.MemoryDataSize, wide);
        if (length < 0) length = Def.MemoryDataSize;
        TQRDDataItemHeader header;
        header.NumBlocks = -1;
        header.UncompressedSize = length;
        const uint8_t* stored = memory;
        header.CompressedSize = length;
        if (Def.BLOBCompressionAlgorithm != qcaNone) {
            int32_t packed = 0;
            if (!CompressBuffer(Def.BLOBCompressionAlgorithm, Def.BLOBCompressionMode, memory,
                                static_cast<int32_t>(length), FPackBuffer, packed))
                RaiseQRDErrorText(10521, MsgCannotCompress,
                                  {Def.Name(), static_cast<int32_t>(Def.BLOBCompressionAlgorithm),
                                   static_cast<int32_t>(Def.BLOBCompressionMode)});
            header.CompressedSize = packed;
            stored = FPackBuffer.data();
        }
        WriteDataItem(SessionID, header, recordID, true, stored);
        WriteQRDRecordID(disk, recordID);
        return;
    }
    // BLOB: a value not modified keeps its stored item.
    if (ReadBLOBSlotMarker(RecordBuffer, Def) != QRDBLOBMarkerModified) {
        std::memcpy(disk, memory, 6);
        return;
    }
    const uint32_t handle = ReadBLOBSlotHandle(RecordBuffer, Def);
    auto* block = static_cast<uint8_t*>(TQRDBLOBValueTable::Find(handle));
    if (block == nullptr) RaiseQRDError(11878, MsgNilPointer);
    const int64_t blockSize = FMemory.Manager().GetMemoryBufferSize(block);
    TQRDDataItemHeader header;
    header.NumBlocks = static_cast<int32_t>(GetI64(block) & 0xFFFFFFFF);
    header.UncompressedSize = GetI64(block + 4);
    header.CompressedSize = blockSize - 12;
    WriteDataItem(SessionID, header, recordID, false, block + 12);
    TQRDBLOBValueTable::Remove(handle);
    WriteQRDRecordID(memory, recordID);
    WriteBLOBSlotMarker(RecordBuffer, Def, QRDBLOBMarkerNotModified);
    WriteQRDRecordID(disk, recordID);
}

// ---- Reading --------------------------------------------------------------------

void TQRDDiskRecordManager::ChainPages(int32_t SessionID, int32_t PageNo, TQRDDBStateType StateType,
                                       int32_t TypeCode, int32_t SizeCode, std::vector<int32_t>& Pages,
                                       TQRDDataItemHeader& Header) {
    Pages.clear();
    std::set<int32_t> visited;
    int64_t expected = 1;
    for (int32_t pageNo = PageNo; pageNo != -1;) {
        if (!IsPageNoInFile(pageNo)) RaiseQRDError(Pages.empty() ? 10248 : 10247, MsgInvalidPageNo, {pageNo});
        if (!visited.insert(pageNo).second || static_cast<int64_t>(Pages.size()) >= expected)
            RaiseQRDError(SizeCode, MsgInvalidDataSize,
                          {static_cast<int64_t>(Pages.size()) * FPageDataSize, Header.CompressedSize, TableName(), PageNo});
        TQRDTablePageHold page(LTableData, LTableData->GetPage(SessionID, pageNo, StateType, TableState(), true,
                                                               false, false));
        const PQRDDiskPageHeader header = page.Page()->PageHeader();
        if (header.PageType() != QRDPageTypeDataItemContinue || header.ObjectID() != TableID())
            RaiseQRDError(TypeCode, MsgInvalidPageType, {static_cast<int32_t>(header.PageType()), TableName(), pageNo});
        if (Pages.empty()) {
            Header = TQRDDataItemHeader::Read(page.Data());
            const int64_t bound = static_cast<int64_t>(TotalPageCount()) * FPageDataSize;
            if (Header.CompressedSize < 0 || Header.CompressedSize > bound)
                RaiseQRDError(SizeCode, MsgInvalidDataSize, {int64_t{0}, Header.CompressedSize, TableName(), PageNo});
            expected = (TQRDDataItemHeader::Size + Header.CompressedSize + FPageDataSize - 1) / FPageDataSize;
        }
        Pages.push_back(pageNo);
        pageNo = header.NextPageNo();
    }
    if (static_cast<int64_t>(Pages.size()) != expected)
        RaiseQRDError(SizeCode, MsgInvalidDataSize,
                      {static_cast<int64_t>(Pages.size()) * FPageDataSize, Header.CompressedSize, TableName(), PageNo});
}

const uint8_t* TQRDDiskRecordManager::FindSharedItem(int32_t SessionID, const TQRDRecordID& RecordID,
                                                     bool IsVarcharItem, TQRDTablePageHold& Hold, int64_t& Stored,
                                                     TQRDDataItemHeader& Header) {
    if (!IsPageNoInFile(RecordID.PageNo))
        RaiseQRDError(10248, MsgInvalidPageNo, {RecordID.PageNo});
    TQRDPage* read = ReadPage(FKeptItemPage, Hold, SessionID, RecordID.PageNo, ItemStateType(IsVarcharItem));
    const PQRDDiskPageHeader header = read->PageHeader();
    const uint16_t pageType = header.PageType();
    if ((pageType != QRDPageTypeDataItem && pageType != QRDPageTypeDataItemContinue) || header.ObjectID() != TableID())
        RaiseQRDError(10536, MsgInvalidPageType, {static_cast<int32_t>(pageType), TableName(), RecordID.PageNo});
    if (pageType != QRDPageTypeDataItem) return nullptr;
    const uint8_t* data = read->PageData();
    int64_t offset = 0;
    uint16_t size = 0;
    TQRDCheckedItemMap& checked = IsVarcharItem ? FCheckedItemMap : FCheckedBLOBItemMap;
    if (!FindMapItem(data, RecordID.PageItemNo, 10537, 10538, RecordID.PageNo, offset, size, checked))
        RaiseLoadError(10549, TableName(), SessionID, RecordID);
    Header = TQRDDataItemHeader::Read(data + offset);
    Stored = size - TQRDDataItemHeader::Size;
    if (Header.CompressedSize != Stored)
        RaiseQRDError(10538, MsgInvalidDataSize, {Stored, Header.CompressedSize, TableName(), RecordID.PageNo});
    return data + offset + TQRDDataItemHeader::Size;
}

void TQRDDiskRecordManager::CheckItemKind(const TQRDDataItemHeader& Header, bool IsVarcharItem,
                                          const TQRDRecordID& RecordID) const {
    // A text's item stores -1 blocks, a BLOB's its block count: the pages of the two
    // kinds are never shared, so an item of the other kind is read from a wrong page.
    if ((Header.NumBlocks == -1) == IsVarcharItem) return;
    RaiseTableDamaged(QRDErrDamagedBLOB, TableName(),
                      std::string(IsVarcharItem ? "the text" : "the BLOB") + " item at page " +
                          std::to_string(RecordID.PageNo) + ", item " + std::to_string(RecordID.PageItemNo) +
                          " holds the header of " + (IsVarcharItem ? "a BLOB" : "a text"));
}

void TQRDDiskRecordManager::ReadDataItem(int32_t SessionID, const TQRDRecordID& RecordID, int64_t& DataSize,
                                         std::vector<uint8_t>& Buffer, TQRDDataItemHeader& Header,
                                         bool IsVarcharItem) {
    {
        TQRDTablePageHold page(LTableData, nullptr);
        int64_t stored = 0;
        if (const uint8_t* bytes = FindSharedItem(SessionID, RecordID, IsVarcharItem, page, stored, Header)) {
            CheckItemKind(Header, IsVarcharItem, RecordID);
            Buffer.resize(static_cast<size_t>(stored));
            if (stored > 0) std::memcpy(Buffer.data(), bytes, static_cast<size_t>(stored));
            DataSize = stored;
            return;
        }
    }
    ReadChainItem(SessionID, RecordID, IsVarcharItem, DataSize, Buffer, Header);
}

void TQRDDiskRecordManager::ReadChainItem(int32_t SessionID, const TQRDRecordID& RecordID, bool IsVarcharItem,
                                          int64_t& DataSize, std::vector<uint8_t>& Buffer,
                                          TQRDDataItemHeader& Header) {
    const TQRDDBStateType stateType = ItemStateType(IsVarcharItem);
    // A chain, checked whole before its bytes are copied.
    std::vector<int32_t> pages;
    ChainPages(SessionID, RecordID.PageNo, stateType, 10536, 10538, pages, Header);
    CheckItemKind(Header, IsVarcharItem, RecordID);
    Buffer.resize(static_cast<size_t>(Header.CompressedSize));
    int64_t done = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
        TQRDTablePageHold page(LTableData, LTableData->GetPage(SessionID, pages[i], stateType, TableState(), true,
                                                               false, false));
        const int64_t from = i == 0 ? TQRDDataItemHeader::Size : 0;
        const int64_t piece = std::min<int64_t>(FPageDataSize - from, Header.CompressedSize - done);
        if (piece > 0) std::memcpy(Buffer.data() + done, page.Data() + from, static_cast<size_t>(piece));
        done += std::max<int64_t>(piece, 0);
    }
    if (done != Header.CompressedSize)
        RaiseQRDError(10538, MsgInvalidDataSize, {done, Header.CompressedSize, TableName(), RecordID.PageNo});
    DataSize = done;
}

namespace {

[[noreturn]] void RaiseVarcharTooLong(const TQRDFieldDef& Def, int64_t Stored) {
    RaiseQRDError(10548, MsgInvalidFieldSize,
                  {Def.Name(), static_cast<int32_t>(Def.BaseFieldType), static_cast<int32_t>(Def.AdvancedFieldType),
                   Def.MemoryDataSize, Stored});
}

}  // namespace

namespace {

// Whether a varchar's stored text of Length bytes ends with its terminator and nowhere
// before, so that nothing is read past the field.
bool TerminatedWhole(const TQRDFieldDef& Def, const uint8_t* Text, int64_t Length) {
    const bool wide = Def.BaseFieldType == bftWideVarchar;
    return Length >= (wide ? 2 : 1) && TerminatedLength(Text, Length, wide) == Length;
}

// What the brief read of a varchar passes to the cache's call.
struct TBriefVarcharRead {
    const TQRDDiskRecordManager* Manager;
    int32_t TableID;
    const TQRDFieldDef* Def;
    uint16_t ItemID;
    uint8_t* RecordBuffer;
};

}  // namespace

void TQRDDiskRecordManager::CopyVarcharText(const TQRDFieldDef& Def, const uint8_t* Text, int64_t Length,
                                            uint8_t* RecordBuffer) {
    if (!TerminatedWhole(Def, Text, Length)) RaiseVarcharTooLong(Def, Length);
    std::memcpy(RecordBuffer + Def.MemoryOffset, Text, static_cast<size_t>(Length));
}

bool TQRDDiskRecordManager::CopyKeptVarchar(const TQRDPage& Page, int32_t TableID, const TQRDFieldDef& Def,
                                            uint16_t ItemID, uint8_t* RecordBuffer) const noexcept {
    // FindSharedItem's checks in a form that answers instead of raising: any failure
    // leaves the read to the ordinary way, which raises as before.
    const uint8_t* data = Page.PageData();
    if (data == nullptr) return false;
    const PQRDDiskPageHeader header = Page.PageHeader();
    if (header.PageType() != QRDPageTypeDataItem || header.ObjectID() != TableID) return false;
    int64_t offset = 0;
    uint16_t size = 0;
    if (!FCheckedItemMap.Matches(data + FPageDataSize) || !FCheckedItemMap.Find(ItemID, offset, size)) return false;
    const int64_t stored = size - TQRDDataItemHeader::Size;
    const uint8_t* text = data + offset + TQRDDataItemHeader::Size;
    if (TQRDDataItemHeader::Read(data + offset).CompressedSize != stored || stored > Def.MemoryDataSize ||
        !TerminatedWhole(Def, text, stored))
        return false;
    std::memcpy(RecordBuffer + Def.MemoryOffset, text, static_cast<size_t>(stored));
    return true;
}

bool TQRDDiskRecordManager::ReadVarcharBriefly(int32_t SessionID, const TQRDFieldDef& Def,
                                               const TQRDRecordID& RecordID, uint8_t* RecordBuffer) {
    if (FReadRuns > 0 || !IsPageNoInFile(RecordID.PageNo)) return false;
    TBriefVarcharRead read{this, TableID(), &Def, RecordID.PageItemNo, RecordBuffer};
    auto copy = [](const TQRDPage& Page, void* Context) noexcept {
        const auto& r = *static_cast<const TBriefVarcharRead*>(Context);
        return r.Manager->CopyKeptVarchar(Page, r.TableID, *r.Def, r.ItemID, r.RecordBuffer);
    };
    return LTableData->ReadSharedPageBriefly(SessionID, RecordID.PageNo, dbstVarchar, TableState(), copy, &read);
}

void TQRDDiskRecordManager::ReadFieldDataItem(int32_t SessionID, const TQRDFieldDef& Def, uint8_t* RecordBuffer) {
    ReadVarcharItem(SessionID, Def, ReadQRDRecordID(FDiskRecordBuffer + Def.DiskOffset), RecordBuffer);
}

void TQRDDiskRecordManager::ReadVarcharItem(int32_t SessionID, const TQRDFieldDef& Def, const TQRDRecordID& recordID,
                                            uint8_t* RecordBuffer) {
    TQRDDataItemHeader header;
    int64_t size = 0;
    if (Def.BLOBCompressionAlgorithm == qcaNone) {
        // Stored as it is read: a value on a shared page is copied from the page itself,
        // under the cache's brief hold when it can be.
        if (ReadVarcharBriefly(SessionID, Def, recordID, RecordBuffer)) return;
        {
            TQRDTablePageHold page(LTableData, nullptr);
            if (const uint8_t* text = FindSharedItem(SessionID, recordID, true, page, size, header)) {
                if (size > Def.MemoryDataSize) RaiseVarcharTooLong(Def, size);
                CopyVarcharText(Def, text, size, RecordBuffer);
                return;
            }
        }
        ReadChainItem(SessionID, recordID, true, size, FItemBuffer, header);
        if (size > Def.MemoryDataSize) RaiseVarcharTooLong(Def, size);
        CopyVarcharText(Def, FItemBuffer.data(), size, RecordBuffer);
        return;
    }
    ReadDataItem(SessionID, recordID, size, FItemBuffer, header, true);
    if (header.UncompressedSize < 0 || header.UncompressedSize > Def.MemoryDataSize)
        RaiseVarcharTooLong(Def, header.UncompressedSize);
    int32_t unpacked = static_cast<int32_t>(header.UncompressedSize);
    const bool ok = DecompressBuffer(Def.BLOBCompressionAlgorithm, FItemBuffer.data(), static_cast<int32_t>(size),
                                     FPackBuffer, unpacked);
    if (!ok || unpacked != header.UncompressedSize)
        RaiseQRDError(10530, MsgInvalidDataSize,
                      {ok ? int64_t{unpacked} : int64_t{0}, header.UncompressedSize, TableName(), recordID.PageNo});
    CopyVarcharText(Def, FPackBuffer.data(), unpacked, RecordBuffer);
}

// ---- Deleting -------------------------------------------------------------------

void TQRDDiskRecordManager::DeleteFieldDataItem(int32_t SessionID, const TQRDFieldDef& Def) {
    ReleaseKeptPages();
    const bool varchar = IsVarchar(Def);
    const TQRDDBStateType stateType = ItemStateType(varchar);
    const TQRDTablePageType kind = ItemKind(varchar);
    const TQRDRecordID recordID = ReadQRDRecordID(FDiskRecordBuffer + Def.DiskOffset);
    if (!IsPageNoInFile(recordID.PageNo))
        RaiseQRDError(10248, MsgInvalidPageNo, {recordID.PageNo});
    uint16_t pageType;
    {
        TQRDTablePageHold page(LTableData, LTableData->GetPage(SessionID, recordID.PageNo, stateType, TableState(),
                                                               true, true, false));
        const PQRDDiskPageHeader header = page.Page()->PageHeader();
        pageType = header.PageType();
        if ((pageType != QRDPageTypeDataItem && pageType != QRDPageTypeDataItemContinue) || header.ObjectID() != TableID())
            RaiseQRDError(10544, MsgInvalidPageType, {static_cast<int32_t>(pageType), TableName(), recordID.PageNo});
        if (pageType == QRDPageTypeDataItem) {
            uint8_t* data = page.Data();
            ReadItemMap(data, FItemMap, 10545, 10546, recordID.PageNo);
            const auto count = static_cast<int32_t>(FItemMap.size());
            if (count == 1) {
                page.Put();
                FTablePageMapsManager->RemovePage(SessionID, recordID.PageNo, kind);
                LTableData->RemovePage(SessionID, recordID.PageNo, stateType, TableState());
                return;
            }
            int64_t offset = 0;
            auto at = FItemMap.begin();
            for (; at != FItemMap.end() && at->ItemID != recordID.PageItemNo; ++at) offset += at->DataSize;
            if (at == FItemMap.end() || at->DataSize == 0)
                RaiseQRDError(10546, MsgCannotDeleteItem,
                              {TableName(), Def.Name(), recordID.PageNo, static_cast<int32_t>(recordID.PageItemNo), count});
            int64_t used = 0;
            for (const TQRDDataItem& item : FItemMap) used += item.DataSize;
            const int64_t gone = at->DataSize;
            std::memmove(data + offset, data + offset + gone, static_cast<size_t>(used - offset - gone));
            FItemMap.erase(at);
            WriteItemMap(data, FItemMap);
            page.Put();
            const int64_t free = FPageDataSize - (used - gone + 4 * (count - 1) + 2);
            FTablePageMapsManager->SetPageRecordCount(SessionID, recordID.PageNo, static_cast<uint16_t>(free), kind);
            return;
        }
    }
    // A chain: checked whole, so that no page is released twice.
    std::vector<int32_t> pages;
    TQRDDataItemHeader header;
    ChainPages(SessionID, recordID.PageNo, stateType, 10544, 10546, pages, header);
    for (int32_t pageNo : pages) {
        FTablePageMapsManager->RemovePage(SessionID, pageNo, kind);
        LTableData->RemovePage(SessionID, pageNo, stateType, TableState());
    }
}

}  // namespace qrd
