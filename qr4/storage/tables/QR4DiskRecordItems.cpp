// The data items of the disk record manager: shared item pages with their item maps,
// chained items, and the varchar and BLOB values of record buffers that they hold.

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include "qr4/crypto/streams/QR4Compression.h"
#include "qr4/foundation/QR4Const.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4FieldTypes.h"
#include "qr4/foundation/QR4Memory.h"
#include "qr4/storage/tables/QR4DiskRecordManager.h"
#include "qr4/storage/tables/QR4ItemMapScan.h"

namespace qr4 {

namespace {

constexpr int32_t MsgNilPointer = 64424;          // "Nil pointer occured"
constexpr int32_t MsgInvalidItemCount = 64423;    // "Invalid item count - ItemCount = %d"
constexpr int32_t MsgLoadingRecord = 64453;
constexpr int32_t MsgInvalidPageNo = 64457;       // "Invalid PageNo = %d"
constexpr int32_t MsgCannotDeleteItem = 64473;
constexpr int32_t MsgInvalidRowDataSize = 64475;
constexpr int32_t MsgInvalidPageType = 64476;
constexpr std::string_view TextCannotCompress =
    "Error - cannot compress value of field '%s'. CompressionAlgorithm = %d, CompressionMode = %d";

// A stored item begins with this header, and the sizes in a page's item map count it in. An item
// of 30 data bytes has a map entry of 30 + ItemHeaderSize, and a sound entry is not smaller than
// the header alone.
constexpr int32_t ItemHeaderSize = TQR4DataItemHeader::StoredSize;

// FindDataItem's first answer, taken inline by the item reads (one a record and value):
// with the map already checked and indexed and unchanged since, the entry of ItemID
// (Size -1 and Offset untouched when no entry has it) and true; else false, and
// FindDataItem answers. Index is the manager's item index type.
template <class TIndex>
inline bool IndexedDataItem(const TIndex& Index, const uint8_t* PageData, const TQR4PageVersion& Version,
                            uint16_t ItemID, int32_t& Offset, int32_t& Size) {
    // A serial of 0 marks an index that holds nothing usable, so it is refused even against a page
    // version that is empty too. Version and buffer must both match: the entries are plain offsets
    // and would lead to wrong bytes once the page has changed.
    if (Index.Version.Serial == 0 || !(Index.Version == Version) || Index.Data != PageData) return false;
    if (ItemID >= Index.Entries.size() || Index.Entries[ItemID].Offset < 0) {
        Size = -1;
        return true;
    }
    Offset = Index.Entries[ItemID].Offset;
    Size = Index.Entries[ItemID].Size;
    return true;
}

}  // namespace

// ---- Item maps -------------------------------------------------------------------------------------

namespace {

// Whether a shared page's item map of Count entries at MapOffset fits: every entry at
// least an item header, and all of them within MapOffset. Any failing entry gives the
// same answer, so the entries are summed without stopping at the first.
bool ItemMapFits(const uint8_t* Map, int32_t Count, int32_t MapOffset) {
    // Items lie back to back from the start of the page data, so the sum of their sizes is where
    // the last one ends; it may reach the first byte of the map but not pass it. The smallest size
    // starts at the header size and ends lower only when some entry is too small.
    int32_t sum = 0;
    int32_t smallest = ItemHeaderSize;
    for (int32_t i = 0; i < Count; ++i) {
        const int32_t size = pagebytes::GetUInt16(Map + 4 * i + TQR4DataItem::OffsetDataSize);
        sum += size;
        smallest = std::min(smallest, size);
    }
    return smallest >= ItemHeaderSize && sum <= MapOffset;
}

}  // namespace

// The map stands at the end of the page data: the item count in the last two bytes and before it
// four bytes an item, in the order of the items' data. The whole map is checked before Items is
// filled, so a caller gets either a complete map that fits the page or ErrorCode with Items
// untouched.
void TQR4DiskRecordManager::ReadDataItemsMap(const TQR4Page* Page, int32_t ErrorCode, TQR4DataItemsMap& Items) {
    const uint8_t* data = Page->PageData();
    const int32_t count = pagebytes::GetUInt16(data + FPageDataSize - 2);
    // With 4000 data bytes the largest count that passes is 999, since 4 * 999 + 2 = 3998. This
    // has to come first, because a larger count would put the start of the map before the page
    // data.
    if (count == 0 || 4 * count + 2 > FPageDataSize) RaiseQR4Error(ErrorCode, MsgInvalidItemCount, {count});
    const int32_t mapOffset = FPageDataSize - 2 - 4 * count;
    const uint8_t* map = data + mapOffset;
    if (!ItemMapFits(map, count, mapOffset)) RaiseQR4Error(ErrorCode, MsgInvalidItemCount, {count});
    Items.resize(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        TQR4DataItem& item = Items[static_cast<size_t>(i)];
        item.ItemID = pagebytes::GetUInt16(map + 4 * i + TQR4DataItem::OffsetItemID);
        item.DataSize = pagebytes::GetUInt16(map + 4 * i + TQR4DataItem::OffsetDataSize);
    }
}

// Turns the map into a table from item id to offset and size, so that later look-ups need no walk.
// The sizes and Count are taken as they stand, so the map must have passed its checks before. Key
// is the address by which the index is recognised later; it differs from PageData when the bytes
// are read from a copy. The version is set last, so an index given up halfway answers nothing.
bool TQR4DiskRecordManager::IndexDataItems(TItemIndex& Index, const uint8_t* PageData, const uint8_t* Key,
                                           const TQR4PageVersion& Version, int32_t Count) const {
    // Ids are the lowest free ones, so a page's ids stay below its item count; an index
    // of this many ids covers every page of a sound file.
    constexpr int32_t IndexedIds = 4096;
    const uint8_t* map = PageData + FPageDataSize - 2 - 4 * Count;
    TItemIndex& index = Index;
    index.Version = {};
    // Sized for the ids of a sound map, grown for a larger id in the same pass (an id
    // past the index's end and an id without an entry answer alike).
    index.Entries.assign(static_cast<size_t>(std::min(Count, IndexedIds)), TItemIndex::TEntry{});
    TItemIndex::TEntry* entries = index.Entries.data();
    size_t ids = index.Entries.size();
    int32_t sum = 0;
    for (int32_t i = 0; i < Count; ++i) {
        const uint16_t id = pagebytes::GetUInt16(map + 4 * i + TQR4DataItem::OffsetItemID);
        const int32_t size = pagebytes::GetUInt16(map + 4 * i + TQR4DataItem::OffsetDataSize);
        if (id >= ids) {
            if (id >= IndexedIds) return false;
            // Growing can move the entries, so the pointer and the size are taken again. A map of
            // two items with the ids 0 and 9 starts with two entries and grows to ten here; ids 1
            // to 8 keep an empty entry and count as not found.
            index.Entries.resize(static_cast<size_t>(id) + 1, TItemIndex::TEntry{});
            entries = index.Entries.data();
            ids = index.Entries.size();
        }
        // Of two entries with one id the first counts, as in FindWrittenItem and DeleteDataItem.
        // The bytes of the second are still added to the sum, or the offsets after it would be
        // wrong.
        if (entries[id].Offset < 0) entries[id] = {sum, size};
        sum += size;
    }
    index.Version = Version;
    index.Data = Key;
    ++FItemIndexesMade;
    return true;
}

// Walks up to the first entry with ItemID and adds up the sizes before it: with sizes 100, 50 and
// 80 the third item starts at 150. Without a match it returns -1 and leaves Offset alone. It
// checks nothing, so it may be used only on a map known to fit its page.
int32_t TQR4DiskRecordManager::FindWrittenItem(const uint8_t* Map, int32_t Count, uint16_t ItemID, int32_t& Offset) {
    int32_t sum = 0;
    for (int32_t i = 0; i < Count; ++i) {
        const int32_t size = pagebytes::GetUInt16(Map + 4 * i + TQR4DataItem::OffsetDataSize);
        if (pagebytes::GetUInt16(Map + 4 * i + TQR4DataItem::OffsetItemID) == ItemID) {
            Offset = sum;
            return size;
        }
        sum += size;
    }
    return -1;
}

// Returns the item's size with its header, or -1 with Offset untouched, and raises ErrorCode for a
// map that does not fit. The work depends on how often one version of a page is asked for: the
// first look scans and checks the map, or walks one that this manager wrote, the second builds the
// index, and later ones read from it.
int32_t TQR4DiskRecordManager::FindDataItem(TItemIndex& Index, const uint8_t* PageData, const uint8_t* Key,
                                            const TQR4PageVersion& Version, int32_t ErrorCode, uint16_t ItemID,
                                            int32_t& Offset) const {
    const uint8_t* data = PageData;
    const TItemIndex& index = Index;
    const auto indexed = [&] {
        if (ItemID >= index.Entries.size() || index.Entries[ItemID].Offset < 0) return -1;
        Offset = index.Entries[ItemID].Offset;
        return index.Entries[ItemID].Size;
    };
    // A map already checked and indexed, unchanged since.
    if (index.Version.Serial != 0 && index.Version == Version && index.Data == Key) return indexed();
    const int32_t count = pagebytes::GetUInt16(data + FPageDataSize - 2);
    if (count == 0 || 4 * count + 2 > FPageDataSize) RaiseQR4Error(ErrorCode, MsgInvalidItemCount, {count});
    const int32_t mapOffset = FPageDataSize - 2 - 4 * count;
    const uint8_t* map = data + mapOffset;
    // A map checked at its last look, unchanged since: indexed now.
    if (Version.Serial != 0 && index.CheckedVersion == Version && index.CheckedData == Key &&
        IndexDataItems(Index, data, Key, Version, count))
        return indexed();
    // A map this manager wrote from a checked one, unchanged since: it passes the checks,
    // and the walk stops at the item's entry.
    if (Version.Serial != 0 && FWrittenItemMapVersion == Version && FWrittenItemMapData == Key) {
        Index.CheckedVersion = Version;
        Index.CheckedData = Key;
        return FindWrittenItem(map, count, ItemID, Offset);
    }
    ++FItemMapsChecked;
    // The checks of ReadDataItemsMap and the item's entry and offset, in one pass.
    const TQR4ItemMapScan scan = ScanItemMap(map, count, ItemID, ItemHeaderSize);
    if (scan.AnySmall || scan.Sum > mapOffset) RaiseQR4Error(ErrorCode, MsgInvalidItemCount, {count});
    // Noted only after the checks have passed, so a map that failed them is scanned again, and
    // raises again, at its next look.
    Index.CheckedVersion = Version;
    Index.CheckedData = Key;
    if (scan.FoundSize >= 0) Offset = scan.FoundOffset;
    return scan.FoundSize;
}

// The entries are placed to end at the count, so the number of items alone fixes where the map
// starts. Room is not checked here. Items must be in the order of the data on the page, because
// offsets are read back as sums of the sizes before them.
void TQR4DiskRecordManager::WriteDataItemsMap(TQR4Page* Page, const TQR4DataItemsMap& Items) {
    uint8_t* data = Page->PageData();
    const int32_t count = static_cast<int32_t>(Items.size());
    const int32_t mapOffset = FPageDataSize - 2 - 4 * count;
    for (int32_t i = 0; i < count; ++i) Items[static_cast<size_t>(i)].WriteTo(data + mapOffset + 4 * i);
    pagebytes::PutUInt16(data + FPageDataSize - 2, static_cast<uint16_t>(count));
}

// ---- Adding items ----------------------------------------------------------------------------------

void TQR4DiskRecordManager::AddDataItem(int32_t SessionID, const TQR4DataItemHeader& Header, TQR4RecordID& Address,
                                        bool IsVarchar, const uint8_t* Data) {
    // A small item goes into a page shared with others of its kind, a large one into a chain of
    // pages of its own. Address receives the place either way, and the free bytes noted in the
    // table's page map are brought in line before the method ends.
    const TQR4TablePageType type = IsVarchar ? tptVarchar : tptBLOB;
    const int64_t total = Header.DataSize + ItemHeaderSize;
    // A shared page needs six bytes for the count and one map entry. With 4000 data bytes an item
    // of 3993 bytes, header included, is the largest shared one; one of 3994 is chained, even
    // though a single chain page can hold it. WalkItemChain refuses smaller chained items by the
    // same bound, so the two must change together.
    if (total >= FPageDataSize - 6) {
        TQR4Page* first = FTablePageMapsManager->AddPage(SessionID, type);
        AddChainedItem(SessionID, Header, Address, type, Data, first);
        return;
    }
    const auto t = static_cast<int32_t>(total);
    uint16_t free = 0;
    // An item page among the session's changes is most often answered visited: the item
    // and the page's value go in within the search's hold of the cache's access (an error
    // lets it go as it leaves).
    std::optional<TQR4PageAccess> visit;
    // The 4 bytes added are the item's map entry, so the room asked for covers both. The page's
    // free bytes come back in free, or QR4NoTablePage for a page that has no item map yet.
    TQR4Page* target = FTablePageMapsManager->GetPageForAddingNewData(
        SessionID, type, static_cast<uint16_t>(t + 4), free, &visit);
    // With visit set, the access keeps the page in place and the holder gets nothing to let go;
    // without it, the holder is what keeps the page until Put.
    TQR4HeldPage page(LPageManager, visit ? nullptr : target);
    const int32_t pageNo = target->PageNo();
    uint8_t* data = target->PageData();
    TQR4DataItemsMap& items = FItemsMap;
    int32_t offset = 0;
    int32_t newFree = 0;
    if (free == QR4NoTablePage) {
        TQR4DiskPageHeader header = target->PageHeader();
        header.NextPageNo = -1;
        header.PageType = PageTypeIDTableDataSmall;
        header.ObjectID = LTableData->TableID();
        target->SetIsDirty(true);
        target->SetPageHeader(header);
        items.assign(1, TQR4DataItem{0, static_cast<uint16_t>(t)});
        Address.PageItemNo = 0;
        // What the item, its map entry and the count leave. With 4000 data bytes a first item of
        // 100 leaves 3894, and a second of 50 then leaves 3894 - 50 - 4 = 3840.
        // MatchMapValuesToPages works out the same figure from the page itself, so both formulas
        // must agree.
        newFree = FPageDataSize - t - 6;
    } else {
        // The header's page type and object id, read without the rest of the header.
        const uint8_t* head = target->PageBuffer();
        if (pagebytes::GetUInt16(head + TQR4DiskPageHeader::OffsetPageType) != PageTypeIDTableDataSmall ||
            pagebytes::GetInt32(head + TQR4DiskPageHeader::OffsetObjectID) != LTableData->TableID())
            RaiseQR4Error(10535, MsgInvalidItemCount, {int32_t{pagebytes::GetUInt16(data + FPageDataSize - 2)}});
        // The map grows first, and offset receives the end of the items already there, which is
        // where the header and data are written next. The checks in the call raise before the page
        // is changed.
        Address.PageItemNo = AppendItemEntry(target, t, offset);
        newFree = free - t - 4;
    }
    Address.PageNo = pageNo;
    Header.WriteTo(data + offset);
    if (Header.DataSize > 0) std::memcpy(data + offset + ItemHeaderSize, Data, static_cast<size_t>(Header.DataSize));
    // A page that already had items got its new entry in AppendItemEntry, so only a fresh page has
    // its map written here.
    if (free == QR4NoTablePage) WriteDataItemsMap(target, items);
    page.Put();
    const auto value = static_cast<uint16_t>(newFree);
    // Under a visit the page's value is set within the same access. When that is refused, the
    // access is let go first and the ordinary call sets the value.
    if (!visit || !FTablePageMapsManager->SetVisitedPageRecordCount(*visit, SessionID, pageNo, value, type)) {
        visit.reset();
        FTablePageMapsManager->SetPageRecordCount(SessionID, pageNo, value, type);
    }
    visit.reset();
    if (free != QR4NoTablePage) FTablePageMapsManager->NoteChangedPage(pageNo);
}

// Adds a map entry for Size bytes and returns its id; the caller writes the data at Offset. The
// ids already on the page stay as they are, because stored addresses name items by them. What the
// walk finds is kept in an append state, so that a run of appends to one page walks its map once.
uint16_t TQR4DiskRecordManager::AppendItemEntry(TQR4Page* Page, int32_t Size, int32_t& Offset) {
    // The checks of ReadDataItemsMap, with the end of the last item and the lowest id no
    // item has (among 0 .. count one is always free) found in the same pass.
    uint8_t* Data = Page->PageData();
    const int32_t count = pagebytes::GetUInt16(Data + FPageDataSize - 2);
    if (count == 0 || 4 * count + 2 > FPageDataSize) RaiseQR4Error(10535, MsgInvalidItemCount, {count});
    const int32_t mapOffset = FPageDataSize - 2 - 4 * count;
    uint8_t* map = Data + mapOffset;
    // A map this manager grew, unchanged since: its sums and ids are known.
    TAppendState* kept = KnownAppendState(Data, Page->Version(), count);
    TAppendState& known = kept != nullptr ? *kept : AppendStateFor(Data);
    std::vector<uint8_t>& used = known.Used;
    // Cleared before the checks, which can raise, so that a state left half updated is not taken
    // for a known one. It is set again once the page and the state agree.
    known.Version = {};
    if (!kept) {
        used.assign(static_cast<size_t>(count) + 1, 0);
        int32_t sum = 0;
        int32_t smallest = ItemHeaderSize;
        bool highIds = false;
        for (int32_t i = 0; i < count; ++i) {
            const int32_t size = pagebytes::GetUInt16(map + 4 * i + TQR4DataItem::OffsetDataSize);
            const uint16_t itemId = pagebytes::GetUInt16(map + 4 * i + TQR4DataItem::OffsetItemID);
            sum += size;
            smallest = std::min(smallest, size);
            if (itemId <= count)
                used[itemId] = 1;
            else
                highIds = true;
        }
        known.Sum = sum;
        known.Smallest = smallest;
        known.FreeId = static_cast<int32_t>(std::find(used.begin(), used.end(), uint8_t{0}) - used.begin());
        // An id above the count would be flagged once the map grows past it: such a
        // map (none in a sound file) is walked at every append.
        known.Data = highIds ? nullptr : Data;
    }
    const int32_t sum = known.Sum;
    if (known.Smallest < ItemHeaderSize || sum > mapOffset) RaiseQR4Error(10535, MsgInvalidItemCount, {count});
    // The room is measured against the map as it will be, one entry longer; without this the moved
    // map would run over the last item. The caller chose the page for its free bytes, so too
    // little room here means that the noted value and the page disagree, and it is an error.
    if (sum + Size > FPageDataSize - 2 - 4 * (count + 1)) RaiseQR4Error(10535, MsgInvalidItemCount, {count});
    const auto id = static_cast<uint16_t>(known.FreeId);
    // The map grows by one entry at its end: the entries move down by one entry's size.
    Page->SetIsDirty(true);
    std::memmove(map - 4, map, static_cast<size_t>(4) * count);
    // The entry goes last in the map because its data goes behind the last item: the two orders
    // must stay the same for the offsets to come out right.
    TQR4DataItem{id, static_cast<uint16_t>(Size)}.WriteTo(Data + FPageDataSize - 6);
    pagebytes::PutUInt16(Data + FPageDataSize - 2, static_cast<uint16_t>(count + 1));
    Offset = sum;
    // What the grown map holds: one id more among 0 .. count + 1.
    used.push_back(0);
    used[id] = 1;
    known.Count = count + 1;
    known.Sum = sum + Size;
    known.Smallest = std::min(known.Smallest, Size);
    // The id just given was the lowest free one, so all below it are taken and the search can
    // start there. With ids 0 and 2 on the page the flags are 1, 0, 1 and the new item gets id 1;
    // the flags become 1, 1, 1, 0 and the next free id is 3.
    known.FreeId = static_cast<int32_t>(std::find(used.begin() + id, used.end(), uint8_t{0}) - used.begin());
    // Two items with the ids 0 and 7 show why such a map gets no version: 7 has no flag while the
    // count is 2, and the flag added for it at a count of 7 would say free, so the id would be
    // given twice.
    if (known.Data == Data) known.Version = Page->Version();
    NoteWrittenItemMap(Page);
    return id;
}

// Finds the state of this buffer or takes the next slot in turn, whatever that held. Using the
// buffer's own slot again keeps one buffer from having two states. The caller has to fill in
// everything it gets, as a slot taken over still has the figures of another page.
TQR4DiskRecordManager::TAppendState& TQR4DiskRecordManager::AppendStateFor(const uint8_t* Data) {
    for (TAppendState& state : FAppendStates)
        if (state.Data == Data) return state;
    TAppendState& next = FAppendStates[FNextAppendState];
    FNextAppendState = (FNextAppendState + 1) % AppendStateCount;
    return next;
}

void TQR4DiskRecordManager::AddChainedItem(int32_t SessionID, const TQR4DataItemHeader& Header, TQR4RecordID& Address,
                                           TQR4TablePageType Type, const uint8_t* Data, TQR4Page* First) {
    // Up to two pages are held at a time: the next page is made before the current one is let go,
    // because its number belongs in the current page's header. Only the first page carries the
    // item header; the others are data from their first byte.
    auto page = std::make_unique<TQR4HeldPage>(LPageManager, First);
    Address.PageNo = First->PageNo();
    Address.PageItemNo = 0;
    const int64_t total = Header.DataSize + ItemHeaderSize;
    // Rounded up: 9000 bytes, header included, over pages of 4000 give (9000 + 3999) / 4000 = 3
    // pages.
    const int64_t count = (total + FPageDataSize - 1) / FPageDataSize;
    int64_t written = 0;
    for (int64_t i = 0; i < count; ++i) {
        (*page)->SetIsDirty(true);
        uint8_t* data = page->Data();
        if (i == 0) {
            Header.WriteTo(data);
            const int64_t chunk = std::min<int64_t>(Header.DataSize, FPageDataSize - ItemHeaderSize);
            std::memcpy(data + ItemHeaderSize, Data, static_cast<size_t>(chunk));
            written = chunk;
        } else {
            const int64_t chunk = std::min<int64_t>(Header.DataSize - written, FPageDataSize);
            std::memcpy(data, Data + written, static_cast<size_t>(chunk));
            written += chunk;
        }
        const int32_t pageNo = (*page)->PageNo();
        // A chain page belongs to one item, so it is noted with 0 free bytes however much of it is
        // unused.
        FTablePageMapsManager->SetPageRecordCount(SessionID, pageNo, 0, Type);
        TQR4DiskPageHeader header = (*page)->PageHeader();
        std::unique_ptr<TQR4HeldPage> next;
        if (i == count - 1) {
            header.NextPageNo = -1;
        } else {
            next = std::make_unique<TQR4HeldPage>(LPageManager, FTablePageMapsManager->AddPage(SessionID, Type));
            header.NextPageNo = (*next)->PageNo();
        }
        header.ObjectID = LTableData->TableID();
        header.PageType = PageTypeIDTableDataLarge;
        (*page)->SetPageHeader(header);
        page->Put();
        page = std::move(next);
    }
}

// ---- Reading items ---------------------------------------------------------------------------------

std::vector<int32_t> TQR4DiskRecordManager::WalkItemChain(int32_t SessionID, int32_t FirstPageNo, bool Deleting,
                                                          std::vector<uint8_t>* Buffer, TQR4DataItemHeader& Header) {
    // Follows a chain for reading or for deleting, with separate codes for wrong page types and
    // sizes. Buffer may be nil, and then the pages are only checked. The pages come back in chain
    // order, and only once the chain has been followed to its proper end, on which DeleteDataItem
    // relies.
    const int32_t typeCode = Deleting ? 10544 : 10536;
    const int32_t sizeCode = Deleting ? 10546 : 10538;
    // An item cannot hold more than all pages of the file together, so a larger stored size is
    // refused before Buffer is sized by it.
    const int64_t limit = int64_t{TotalPageCount()} * FPageDataSize;
    std::vector<int32_t> pages;
    std::set<int32_t> visited;
    int32_t pageNo = FirstPageNo;
    int64_t read = 0;
    // One step to begin with; the true number of pages is known only when the header on the first
    // page has been read.
    int64_t count = 1;
    const auto sizeError = [&](int32_t at) {
        if (Deleting)
            RaiseQR4Error(sizeCode, MsgCannotDeleteItem, {LTableData->TableName(), std::string(), at, 0, 0});
        RaiseQR4Error(sizeCode, MsgInvalidRowDataSize, {Header.DataSize, read, LTableData->TableName(), at});
    };
    for (int64_t i = 0; i < count; ++i) {
        if (pageNo < 0 || pageNo >= TotalPageCount()) RaiseQR4Error(i == 0 ? 10248 : 10247, MsgInvalidPageNo, {pageNo});
        // A page met twice means that the chain runs in a circle. The stored size bounds the loop,
        // but the same data would be taken again as if it were new.
        if (!visited.insert(pageNo).second) sizeError(pageNo);
        TQR4HeldPage page(LPageManager, LPageManager->GetPage(SessionID, pageNo, FIsSynchronizationRequired));
        const TQR4DiskPageHeader header = page->PageHeader();
        if (header.PageType != PageTypeIDTableDataLarge || header.ObjectID != LTableData->TableID()) {
            page.Put();
            RaiseQR4Error(typeCode, MsgInvalidPageType, {int32_t{header.PageType}, LTableData->TableName(), pageNo});
        }
        const uint8_t* data = page.Data();
        if (i == 0) {
            Header = TQR4DataItemHeader::ReadFrom(data);
            // An item that fits a shared page is never chained: a smaller stored size
            // (0 among them) is damage.
            if (Header.DataSize < 0 || Header.DataSize > limit ||
                Header.DataSize + ItemHeaderSize < FPageDataSize - 6) {
                page.Put();
                sizeError(pageNo);
            }
            count = (Header.DataSize + ItemHeaderSize + FPageDataSize - 1) / FPageDataSize;
            if (Buffer != nullptr) Buffer->resize(static_cast<size_t>(Header.DataSize));
            const int64_t chunk = std::min<int64_t>(Header.DataSize, FPageDataSize - ItemHeaderSize);
            if (Buffer != nullptr && chunk > 0)
                std::memcpy(Buffer->data(), data + ItemHeaderSize, static_cast<size_t>(chunk));
            read = chunk;
        } else {
            const int64_t chunk = std::min<int64_t>(Header.DataSize - read, FPageDataSize);
            if (Buffer != nullptr && chunk > 0) std::memcpy(Buffer->data() + read, data, static_cast<size_t>(chunk));
            read += chunk;
        }
        const bool last = i == count - 1;
        // The links and the stored size must end together: in a chain of three pages the first two
        // need a next page and the third must have none.
        if ((last && header.NextPageNo != -1) || (!last && header.NextPageNo == -1)) {
            page.Put();
            sizeError(pageNo);
        }
        page.Put();
        pages.push_back(pageNo);
        pageNo = header.NextPageNo;
    }
    return pages;
}

void TQR4DiskRecordManager::ReadDataItem(int32_t SessionID, const TQR4RecordID& Address, int64_t& DataSize,
                                         std::vector<uint8_t>& Buffer, TQR4DataItemHeader& Header) {
    TQR4HeldPage page(LPageManager, nullptr);
    const uint8_t* bytes = ReadDataItemInPlace(SessionID, Address, DataSize, Buffer, Header, page);
    // A chained item is already gathered in Buffer. The bytes of a shared page still lie in the
    // page or the reader's copy, and are taken over here before the page is let go.
    if (bytes != Buffer.data()) Buffer.assign(bytes, bytes + DataSize);
    page.Put();
}

// Avoids a copy where it can: the result points into the held page or the reader's page copy for a
// shared item, and into Buffer for a chained one. It is good only while Page stays held and no
// further read replaces the copy or Buffer. FValueItems is separate from the FRowItems of
// ReadFieldDataItem, so neither displaces the other's copy and indexes.
const uint8_t* TQR4DiskRecordManager::ReadDataItemInPlace(int32_t SessionID, const TQR4RecordID& Address,
                                                          int64_t& DataSize, std::vector<uint8_t>& Buffer,
                                                          TQR4DataItemHeader& Header, TQR4HeldPage& Page) {
    return ReadHeldDataItem(FValueItems, SessionID, Address, DataSize, Buffer, Header, Page, nullptr);
}

// Taken into its two readers in this file: a record read takes one item a varchar value.
[[gnu::always_inline]] inline const uint8_t* TQR4DiskRecordManager::ReadHeldDataItem(
    TItemReader& Reader, int32_t SessionID, const TQR4RecordID& Address, int64_t& DataSize,
    std::vector<uint8_t>& Buffer, TQR4DataItemHeader& Header, TQR4HeldPage& ItemPage, const TQR4PageAccess* Access) {
    // The bytes are sought in a fixed order: the reader's copy while it is current, a changed page
    // reached through Access, the page still held from the item before, and last a page got anew.
    // From then on buffer is where bytes are read, and source is the page buffer they belong to.
    TQR4PageCopy& copy = Reader.Copy;
    if (Address.PageNo < 0 || Address.PageNo >= TotalPageCount())
        RaiseQR4Error(10248, MsgInvalidPageNo, {Address.PageNo});
    TQR4HeldPage& page = ItemPage;
    // The item copy answers for the page while the cache shows the same bytes; a page got
    // here stays held for the next item of the record.
    // The maps' indexes know a page by the buffer of the page object its bytes are (or
    // were copied from) and its version: the copy and the page serve each other's.
    const uint8_t* buffer = copy.Current(LPageManager, SessionID, Address.PageNo, FIsSynchronizationRequired);
    const uint8_t* source = copy.CopiedFrom();
    TQR4PageVersion version = copy.Version();
    if (buffer == nullptr && Access != nullptr && copy.NotesChanged() &&
        (page.Get() == nullptr || page->PageNo() != Address.PageNo)) {
        if (const TQR4Page* changed = copy.Changed(*Access, LPageManager, SessionID, Address.PageNo)) {
            buffer = changed->PageBuffer();
            source = buffer;
            version = changed->Version();
        }
    }
    if (buffer == nullptr) {
        if (page.Get() == nullptr || page->PageNo() != Address.PageNo) {
            page.Hold(copy.Get(LPageManager, SessionID, Address.PageNo, FIsSynchronizationRequired));
            // A copy just taken is read already, so that the item index made of it holds
            // for the copy's later uses.
            buffer = copy.Copied();
            source = page->PageBuffer();
            version = copy.Version();
        }
        if (buffer == nullptr) {
            buffer = page->PageBuffer();
            source = buffer;
            version = page->Version();
        }
    }
    const uint16_t pageType = StoredPageType(buffer);
    const bool known = pageType == PageTypeIDTableDataSmall || pageType == PageTypeIDTableDataLarge;
    if (!known || StoredObjectID(buffer) != LTableData->TableID()) {
        page.Put();
        RaiseQR4Error(10536, MsgInvalidPageType, {int32_t{pageType}, LTableData->TableName(), Address.PageNo});
    }
    if (pageType == PageTypeIDTableDataLarge) {
        // Let go before the walk, which gets the chain's pages itself, this first one among them.
        // The data is joined in Buffer, so no page needs to stay held for the caller.
        page.Put();
        WalkItemChain(SessionID, Address.PageNo, false, &Buffer, Header);
        DataSize = Header.DataSize;
        return Buffer.data();
    }
    int32_t offset = 0;
    const int32_t headerSize = LPageManager->PageHeaderSize();
    const uint8_t* pageData = buffer + headerSize;
    const uint8_t* key = source + headerSize;
    int32_t entrySize = 0;
    TItemIndex& index = Reader.IndexFor(key, version);
    // The inline look answers when the index fits the page; otherwise FindDataItem checks the map,
    // walks it or builds the index. Both give -1 for an id that is not on the page, which becomes
    // error 10549 below.
    if (!IndexedDataItem(index, key, version, Address.PageItemNo, offset, entrySize))
        entrySize = FindDataItem(index, pageData, key, version, 10537, Address.PageItemNo, offset);
    if (entrySize < 0) {
        page.Put();
        RaiseQR4Error(10549, MsgLoadingRecord,
                      {LTableData->TableName(), SessionID, Address.PageNo, int32_t{Address.PageItemNo}});
    }
    const uint8_t* data = pageData + offset;
    Header = TQR4DataItemHeader::ReadFrom(data);
    DataSize = entrySize - ItemHeaderSize;
    // An item's size is stored twice, in its map entry and in its own header. When they differ the
    // read is refused, since either figure could give too many or too few bytes.
    if (Header.DataSize != DataSize) {
        page.Put();
        RaiseQR4Error(10538, MsgInvalidRowDataSize, {Header.DataSize, DataSize, LTableData->TableName(), Address.PageNo});
    }
    // ItemPage may still be held at this point and must stay so while the caller uses the bytes.
    return data + ItemHeaderSize;
}

// ---- Field values ----------------------------------------------------------------------------------

void TQR4DiskRecordManager::WriteFieldDataItem(int32_t SessionID, int32_t FieldNo, const uint8_t* RecordBuffer) {
    // Stores the field's value as an item and then puts the item's address in the field's place in
    // the disk record. A varchar becomes a new item at each call, a BLOB only when its flag says
    // that it was modified.
    const TQR4FieldDef& def = *LTableData->FieldDefs().GetItem(FieldNo);
    const uint8_t* value = RecordBuffer + def.MemoryOffset;
    uint8_t* target = FDiskRecordBuffer + def.DiskOffset;
    TQR4RecordID address;
    if (RowFieldKind(def.BaseFieldType) == TQR4RowFieldKind::VarcharItem) {
        const bool wide = def.BaseFieldType == bftWideVarchar;
        int32_t length = -1;
        if (!wide) {
            // The length counts the terminator, so "ab" is stored as 3 bytes. A value without a
            // zero byte inside its memory size keeps the length -1 and is refused below.
            const void* zero = std::memchr(value, 0, static_cast<size_t>(std::max(def.MemoryDataSize, 0)));
            if (zero != nullptr) length = static_cast<int32_t>(static_cast<const uint8_t*>(zero) - value) + 1;
        } else {
            // Goes by pairs, so that the zero half of one character is not taken for the end. In
            // the bytes 41 00 00 00 the pair at 0 is not zero but the pair at 2 is, which gives a
            // length of 4; a search for two zero bytes at any place would stop at 1.
            for (int32_t i = 0; i + 1 < def.MemoryDataSize; i += 2)
                if (value[i] == 0 && value[i + 1] == 0) {
                    length = i + 2;
                    break;
                }
        }
        if (length < 0) RaiseTooLong(def, def.MemoryDataSize);
        TQR4DataItemHeader header{-1, length, length};
        const uint8_t* data = value;
        // UncompressedSize keeps the original length while DataSize becomes the stored one;
        // ReadFieldDataItem needs both to unpack the value. FCompressBuffer is shared, so the item
        // has to be written before another value is compressed.
        if (def.BLOBCompressionAlgorithm != qcaNone) {
            int32_t size = 0;
            if (!CompressBuffer(static_cast<uint8_t>(def.BLOBCompressionAlgorithm),
                                                def.BLOBCompressionMode, value, length, FCompressBuffer, size))
                RaiseQR4ErrorText(10521, TextCannotCompress,
                                  {def.Name(), int32_t{def.BLOBCompressionAlgorithm}, int32_t{def.BLOBCompressionMode}});
            header.DataSize = size;
            data = FCompressBuffer.data();
        }
        AddDataItem(SessionID, header, address, true, data);
        address.WriteTo(target);
        return;
    }
    // An unchanged BLOB has its stored address in the record buffer, with this flag behind it. The
    // address is copied, and the row goes on using the item it already has.
    if (pagebytes::GetUInt16(value + def.DiskDataSize) != QR4BLOBModified) {
        std::memcpy(target, value, TQR4RecordID::StoredSize);
        return;
    }
    // For a modified BLOB the slot begins with a handle in place of an address. The handle's block
    // opens with 12 bytes, a 4-byte and an 8-byte number that go into the item header, and the
    // value follows them.
    const auto handle = static_cast<uint32_t>(pagebytes::GetInt32(value));
    const uint8_t* block = LTableData->BLOBValueBlock(handle);
    if (block == nullptr) RaiseQR4Error(10118, MsgNilPointer);
    const int64_t blockSize = MemoryManager->GetMemoryBufferSize(block);
    // A block of exactly 12 bytes is an empty value and is stored with a data size of 0. A shorter
    // one would give a negative size.
    if (blockSize < 12) RaiseQR4Error(10118, MsgNilPointer);
    TQR4DataItemHeader header{pagebytes::GetInt32(block), pagebytes::GetInt64(block + 4), blockSize - 12};
    AddDataItem(SessionID, header, address, false, block + 12);
    address.WriteTo(target);
    // The record buffer is not touched yet. It keeps the handle and the modified flag until
    // AcceptWrittenBLOBFieldsOf, so a write that fails later still has its value.
    FWrittenBLOBFields.push_back({FieldNo, address});
}

// Must get the record buffer that the noted fields were written from. Each handle gives way to the
// address of its item and the flag is set to not modified, so that a second write of the buffer
// copies the address and adds no second item.
void TQR4DiskRecordManager::AcceptWrittenBLOBFieldsOf(uint8_t* RecordBuffer) {
    const TQR4FieldDefs& defs = LTableData->FieldDefs();
    for (const TWrittenBLOBField& written : FWrittenBLOBFields) {
        const TQR4FieldDef& def = *defs.GetItem(written.FieldNo);
        uint8_t* value = RecordBuffer + def.MemoryOffset;
        // Read before anything else, because the item's address is written over the handle below.
        const auto handle = static_cast<uint32_t>(pagebytes::GetInt32(value));
        // The block is filled with zeros while it can still be reached, so that the value does not
        // stay behind in released memory.
        if (EncryptionInUse) {
            if (uint8_t* block = LTableData->BLOBValueBlock(handle))
                std::memset(block, 0, static_cast<size_t>(MemoryManager->GetMemoryBufferSize(block)));
        }
        LTableData->ReleaseBLOBValueBlock(handle);
        written.Address.WriteTo(value);
        pagebytes::PutUInt16(value + def.DiskDataSize, QR4BLOBNotModified);
    }
    FWrittenBLOBFields.clear();
}

void TQR4DiskRecordManager::ReadFieldDataItem(int32_t SessionID, const TQR4FieldDef& FieldDef, uint8_t* RecordBuffer,
                                              TQR4HeldPage& ItemPage, const TQR4PageAccess* Access) {
    // The stored address (TQR4RecordID::ReadFrom's layout), read inline: every record
    // read takes one for each varchar value.
    const uint8_t* addressBytes = FDiskRecordBuffer + FieldDef.DiskOffset;
    TQR4RecordID address;
    address.PageNo = pagebytes::GetInt32(addressBytes + TQR4RecordID::OffsetPageNo);
    address.PageItemNo = pagebytes::GetUInt16(addressBytes + TQR4RecordID::OffsetPageItemNo);
    int64_t size = 0;
    TQR4DataItemHeader header;
    // The read's body taken in here: a call of the reader's wrapper would be a second frame
    // for every record's item.
    const uint8_t* stored =
        ReadHeldDataItem(FRowItems, SessionID, address, size, FItemBuffer, header, ItemPage, Access);
    const int32_t terminator = FieldDef.BaseFieldType == bftWideVarchar ? 2 : 1;
    const uint8_t* bytes = stored;
    int64_t length = size;
    if (FieldDef.BLOBCompressionAlgorithm != qcaNone) {
        // Tested before unpacking, so a value larger than the field's place is refused early and
        // the cast to 32 bits below cannot cut off a large size. A size of 0 or less fails in the
        // next test.
        if (header.UncompressedSize > FieldDef.MemoryDataSize) RaiseTooLong(FieldDef, header.UncompressedSize);
        int32_t outSize = static_cast<int32_t>(header.UncompressedSize);
        const bool ok = size <= INT32_MAX && header.UncompressedSize > 0 &&
                        DecompressBuffer(static_cast<uint8_t>(FieldDef.BLOBCompressionAlgorithm),
                                                         stored, static_cast<int32_t>(size),
                                                         FCompressBuffer, outSize);
        if (!ok || outSize != header.UncompressedSize)
            RaiseQR4Error(10530, MsgInvalidRowDataSize,
                          {header.UncompressedSize, size, LTableData->TableName(), address.PageNo});
        bytes = FCompressBuffer.data();
        length = outSize;
    }
    if (length > FieldDef.MemoryDataSize) RaiseTooLong(FieldDef, length);
    // The value must bring its own terminator: only its own bytes are copied, and whatever follows
    // them in the record buffer stays as it was. A wide value needs both of its last bytes to be
    // zero.
    const bool terminated =
        length >= terminator && bytes[length - 1] == 0 && (terminator == 1 || bytes[length - 2] == 0);
    if (!terminated) RaiseTooLong(FieldDef, length);
    std::memcpy(RecordBuffer + FieldDef.MemoryOffset, bytes, static_cast<size_t>(length));
}

// ---- Deleting items --------------------------------------------------------------------------------

void TQR4DiskRecordManager::DeleteFieldDataItem(int32_t SessionID, const TQR4FieldDef& FieldDef) {
    // The address comes from the disk record buffer, which must still hold the stored form of the
    // row whose item is to go.
    const TQR4TablePageType type = IsVarcharFieldType(FieldDef.BaseFieldType) ? tptVarchar : tptBLOB;
    DeleteDataItem(SessionID, TQR4RecordID::ReadFrom(FDiskRecordBuffer + FieldDef.DiskOffset), type, FieldDef.Name());
}

void TQR4DiskRecordManager::DeleteDataItem(int32_t SessionID, const TQR4RecordID& address, TQR4TablePageType type,
                                           const std::string& FieldName) {
    // Removes a chained item with all its pages, or cuts an item out of its shared page and closes
    // the gap. The checks of the page come before its first change, so an error from them leaves
    // it as it was.
    if (address.PageNo < 0 || address.PageNo >= TotalPageCount())
        RaiseQR4Error(10248, MsgInvalidPageNo, {address.PageNo});
    TQR4HeldPage page(LPageManager, LPageManager->GetPage(SessionID, address.PageNo, FIsSynchronizationRequired));
    const TQR4DiskPageHeader header = page->PageHeader();
    const bool known = header.PageType == PageTypeIDTableDataSmall || header.PageType == PageTypeIDTableDataLarge;
    if (!known || header.ObjectID != LTableData->TableID()) {
        page.Put();
        RaiseQR4Error(10544, MsgInvalidPageType, {int32_t{header.PageType}, LTableData->TableName(), address.PageNo});
    }
    if (header.PageType == PageTypeIDTableDataLarge) {
        page.Put();
        TQR4DataItemHeader itemHeader;
        // The chain is followed to its end before its first page is removed, so a broken chain
        // raises here with nothing freed.
        const std::vector<int32_t> chain = WalkItemChain(SessionID, address.PageNo, true, nullptr, itemHeader);
        for (const int32_t pageNo : chain) {
            FTablePageMapsManager->RemovePage(SessionID, pageNo, type);
            LPageManager->RemovePage(SessionID, pageNo);
        }
        return;
    }
    // The map is checked as ReadDataItemsMap checks it and walked where it lies: the
    // item's entry (the first with its id), the bytes before its data and the bytes of
    // all items, in one pass.
    uint8_t* data = page.Data();
    const int32_t count = pagebytes::GetUInt16(data + FPageDataSize - 2);
    if (count == 0 || 4 * count + 2 > FPageDataSize) RaiseQR4Error(10545, MsgInvalidItemCount, {count});
    const int32_t mapOffset = FPageDataSize - 2 - 4 * count;
    uint8_t* map = data + mapOffset;
    int32_t index = -1;
    int32_t offset = 0;
    int32_t total = 0;
    int32_t smallest = ItemHeaderSize;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t size = pagebytes::GetUInt16(map + 4 * i + TQR4DataItem::OffsetDataSize);
        if (index < 0 && pagebytes::GetUInt16(map + 4 * i + TQR4DataItem::OffsetItemID) == address.PageItemNo) {
            index = i;
            offset = total;
        }
        total += size;
        smallest = std::min(smallest, size);
    }
    if (smallest < ItemHeaderSize || total > mapOffset) RaiseQR4Error(10545, MsgInvalidItemCount, {count});
    const auto cannotDelete = [&] {
        page.Put();
        RaiseQR4Error(10546, MsgCannotDeleteItem,
                      {LTableData->TableName(), FieldName, address.PageNo, int32_t{address.PageItemNo}, count});
    };
    if (index < 0) cannotDelete();
    const TQR4DataItem entry = TQR4DataItem::ReadFrom(map + 4 * index);
    // The data behind the item is moved by the entry's size, so that size must first agree with
    // the item's own header.
    if (TQR4DataItemHeader::ReadFrom(data + offset).DataSize != entry.DataSize - ItemHeaderSize) cannotDelete();
    // The last item takes the page with it. A shared page with a count of 0 must not remain, as
    // the map checks refuse one.
    if (count == 1) {
        page.Put();
        FTablePageMapsManager->RemovePage(SessionID, address.PageNo, type);
        LPageManager->RemovePage(SessionID, address.PageNo);
        return;
    }
    page->SetIsDirty(true);
    data = page.Data();
    map = data + mapOffset;
    // Closes the gap: with sizes 100, 50 and 80, removing the second moves 230 - 100 - 50 = 80
    // bytes from 150 to 100. The moved items' offsets follow by themselves, being sums of the
    // sizes before them, and their ids stay as stored addresses need them.
    std::memmove(data + offset, data + offset + entry.DataSize, static_cast<size_t>(total - offset - entry.DataSize));
    // The map loses the entry: the entries before it move by one entry towards the
    // count, those after it stay where they lie, as a map written again whole would
    // have them.
    std::memmove(map + 4, map, static_cast<size_t>(4) * static_cast<size_t>(index));
    pagebytes::PutUInt16(data + FPageDataSize - 2, static_cast<uint16_t>(count - 1));
    NoteWrittenItemMap(page.Get());
    page.Put();
    // Counted from what is left: with 4000 data bytes and the sizes 100, 50 and 80, removing the
    // 50 leaves 2 + 4 * 2 + 230 - 50 = 190 bytes in use and 3810 free.
    const int32_t free = FPageDataSize - (2 + 4 * (count - 1) + total - entry.DataSize);
    FTablePageMapsManager->SetPageRecordCount(SessionID, address.PageNo, static_cast<uint16_t>(free), type);
    FTablePageMapsManager->NoteChangedPage(address.PageNo);
}

// ---- Maps that a failed apply left behind their pages ----------------------------------------------

void TQR4DiskRecordManager::DropListedPage(int32_t SessionID, int32_t PageNo, TQR4TablePageType Type) {
    // The two calls belong together: a page taken out of one place only would be either listed by
    // the table and given up by the page manager, or the other way round.
    FTablePageMapsManager->RemovePage(SessionID, PageNo, Type);
    LPageManager->RemovePage(SessionID, PageNo);
}

// Remembers where the items of a deleted row are, for FreeItemsOfGoneRows. It reads the disk
// record buffer, so that must hold the row's stored form at the call. A row without items is not
// noted.
void TQR4DiskRecordManager::NoteDeletedRow(const TQR4RecordID& RecordID) {
    TDeletedRow row{RecordID, {}};
    const TQR4FieldDefs& defs = LTableData->FieldDefs();
    for (int32_t f = 0; f < defs.Count(); ++f) {
        const TQR4FieldDef& def = *defs.GetItem(f);
        // A set bit means that the field has no stored item, so its address bytes are not looked
        // at. Field 10 has its bit in byte 1, at place 2.
        if ((FDiskRecordBuffer[f / 8] >> (f % 8) & 1) != 0) continue;
        if (IsVarcharFieldType(def.BaseFieldType) || IsBLOBFieldType(def.BaseFieldType))
            row.Items.push_back({f, TQR4RecordID::ReadFrom(FDiskRecordBuffer + def.DiskOffset)});
    }
    if (!row.Items.empty()) FDeletedRows.push_back(std::move(row));
}

// Frees the items of noted rows that are gone, as far as the pages still show those items, so it
// also works after a change that reached the file only in part. The noted rows are forgotten at
// the end, and the result tells whether anything was freed.
bool TQR4DiskRecordManager::FreeItemsOfGoneRows(int32_t SessionID) {
    bool changed = false;
    const TQR4FieldDefs& defs = LTableData->FieldDefs();
    for (const TDeletedRow& row : FDeletedRows) {
        // A row still there keeps its items. A page no longer listed may be cut off the file.
        if (FTablePageMapsManager->ListsPage(SessionID, row.RecordID.PageNo) &&
            IsSmallRowExists(SessionID, row.RecordID))
            continue;
        for (const TDeletedItem& item : row.Items) {
            const TQR4FieldDef& def = *defs.GetItem(item.FieldNo);
            const TQR4TablePageType type = IsVarcharFieldType(def.BaseFieldType) ? tptVarchar : tptBLOB;
            // An item is freed here only where the file still shows it.
            if (!FTablePageMapsManager->ListsPage(SessionID, item.Address.PageNo)) continue;
            TQR4HeldPage page(LPageManager,
                              LPageManager->GetPage(SessionID, item.Address.PageNo, FIsSynchronizationRequired));
            const TQR4DiskPageHeader header = page->PageHeader();
            // AddChainedItem gives its items the number 0, so an address with another number does
            // not belong to a chain.
            bool present = header.ObjectID == LTableData->TableID() &&
                           header.PageType == PageTypeIDTableDataLarge && item.Address.PageItemNo == 0;
            if (header.ObjectID == LTableData->TableID() && header.PageType == PageTypeIDTableDataSmall) {
                int32_t offset = 0;
                present = FindDataItem(page.Data(), page->Version(), 10545, item.Address.PageItemNo, offset) >= 0;
            }
            // Let go first, because DeleteDataItem gets the page again. An item that is gone is
            // passed over here, where the deletion would raise an error for it.
            page.Put();
            if (!present) continue;
            DeleteDataItem(SessionID, item.Address, type, def.Name());
            changed = true;
        }
    }
    FDeletedRows.clear();
    return changed;
}

// Sets the value that the table's page map holds for each given page against what the page itself
// shows, then corrects the value or drops the page. The value counts rows on a row page and free
// bytes on an item page. The result tells whether anything changed.
bool TQR4DiskRecordManager::MatchMapValuesToPages(int32_t SessionID, const std::vector<int32_t>& Pages) {
    bool changed = false;
    const std::set<int32_t> touched(Pages.begin(), Pages.end());
    std::set<int32_t> seen;
    for (const int32_t pageNo : Pages) {
        // A page may stand in the list twice, or may have been dropped with a large row's chain
        // earlier in this loop; both are passed over.
        if (!seen.insert(pageNo).second || !FTablePageMapsManager->ListsPage(SessionID, pageNo)) continue;
        TQR4TablePageType type = tptRowStart;
        uint16_t value = 0;
        FTablePageMapsManager->GetPageTypeAndRecordCount(SessionID, pageNo, type, value);
        if (value == QR4NoTablePage) continue;  // a table PFS page
        const bool rowPage = type == tptRowStart || type == tptRowContinue;
        TQR4HeldPage page(LPageManager, LPageManager->GetPage(SessionID, pageNo, FIsSynchronizationRequired));
        const TQR4DiskPageHeader header = page->PageHeader();
        const bool own = header.ObjectID == LTableData->TableID() &&
                         (rowPage ? header.PageType == PageTypeIDTableRows
                                  : header.PageType == PageTypeIDTableDataSmall ||
                                        header.PageType == PageTypeIDTableDataLarge);
        if (!own) {
            // A page whose write never came: nothing on it is the table's.
            page.Put();
            DropListedPage(SessionID, pageNo, type);
            changed = true;
            continue;
        }
        if (FLargeRows && type == tptRowStart) {
            page.Put();
            try {
                // Called only to see whether it raises. A chain that can be followed to its end
                // stays as it is.
                LargeRowChain(SessionID, pageNo, 10524, nullptr);
            } catch (const EQR4Exception&) {
                // A chain cut short: its start and the pages of it that the change made go.
                std::set<int32_t> visited;
                // The walk ends at a page outside the given ones, at one met before and at one no
                // longer listed, so pages that the change did not touch are kept and a circle
                // cannot hold the loop.
                for (int32_t next = pageNo; touched.count(next) != 0 && visited.insert(next).second &&
                                            FTablePageMapsManager->ListsPage(SessionID, next);) {
                    TQR4TablePageType nextType = tptRowStart;
                    uint16_t nextValue = 0;
                    FTablePageMapsManager->GetPageTypeAndRecordCount(SessionID, next, nextType, nextValue);
                    if (nextValue == QR4NoTablePage || (next != pageNo && nextType != tptRowContinue)) break;
                    TQR4HeldPage piece(LPageManager,
                                       LPageManager->GetPage(SessionID, next, FIsSynchronizationRequired));
                    // Read before the page is dropped, since its next page number is the only way
                    // on along the chain.
                    const TQR4DiskPageHeader pieceHeader = piece->PageHeader();
                    piece.Put();
                    DropListedPage(SessionID, next, nextType);
                    // The next page number on a page that is not the table's means nothing for
                    // this chain, so it is not followed.
                    if (pieceHeader.PageType != PageTypeIDTableRows || pieceHeader.ObjectID != LTableData->TableID())
                        break;
                    next = pieceHeader.NextPageNo;
                }
                changed = true;
            }
            continue;
        }
        const bool rows = type == tptRowStart;
        if (!rows && header.PageType != PageTypeIDTableDataSmall) continue;  // rows go on, chains hold no value
        if (!rows && type != tptVarchar && type != tptBLOB) continue;
        int32_t shown = 0;
        if (rows) {
            for (int32_t slot = 0; slot < FRecordsPerPage; ++slot)
                if (!IsSlotFree(page.Data(), slot)) ++shown;
        } else {
            TQR4DataItemsMap& map = FItemsMap;
            ReadDataItemsMap(page.Get(), 10535, map);
            // The same figure that adding and deleting leave: with 4000 data bytes and items of
            // 100 and 50 it is 4000 - 2 - 8 - 150 = 3840.
            shown = FPageDataSize - 2 - 4 * static_cast<int32_t>(map.size());
            for (const TQR4DataItem& item : map) shown -= item.DataSize;
        }
        page.Put();
        if (shown == value) continue;
        changed = true;
        // A row page without rows is given up instead of being kept with a value of 0. An item
        // page cannot be empty here, because ReadDataItemsMap raises for a count of 0.
        if (rows && shown == 0)
            DropListedPage(SessionID, pageNo, tptRowStart);
        else
            FTablePageMapsManager->SetPageRecordCount(SessionID, pageNo, static_cast<uint16_t>(shown), type);
    }
    return changed;
}

}  // namespace qr4
