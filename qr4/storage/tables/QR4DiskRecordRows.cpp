// The rows of the disk record manager: layout, conversion between memory and disk
// record buffers, add, update, delete, read, navigation and record numbers.

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <set>

#include "qr4/foundation/QR4Const.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4FieldTypes.h"
#include "qr4/foundation/QR4Memory.h"
#include "qr4/storage/tables/QR4DiskRecordManager.h"

namespace qr4 {

namespace {

// One slot serves every manager in the process. It is built on first use; SetReadHook replaces its
// content and GetRecordBuffer calls it after a successful read if it is not empty.
TQR4DiskRecordManager::TReadHook& ReadHookSlot() {
    static TQR4DiskRecordManager::TReadHook hook;
    return hook;
}

constexpr int32_t MsgInvalidPageRecordCount = 64448;
constexpr int32_t MsgAddingRecordToPage = 64449;
constexpr int32_t MsgRecordDeleted = 64450;
constexpr int32_t MsgLoadingRecordFromDisk = 64451;
constexpr int32_t MsgRecordsPerPage = 64452;
constexpr int32_t MsgLoadingRecord = 64453;
constexpr int32_t MsgInvalidFieldDataSize = 64454;
constexpr int32_t MsgInvalidRowDataSize = 64475;
constexpr int32_t MsgInvalidPageType = 64476;

// The purpose picks the error code for a failed check in GetCheckedRowPage: a free slot raises
// 10525 on a read, 10506 on an update and 10507 on a delete. A delete also tests the record count
// kept in the page map.
enum : int { PurposeRead = 0, PurposeUpdate = 1, PurposeDelete = 2 };

// A set bit means NULL. Field 10, for example, is bit 2 of byte 1. Disk rows and memory record
// buffers both start with this bitmap, so the test works on either.
bool IsNullField(const uint8_t* Buffer, int32_t FieldNo) { return (Buffer[FieldNo / 8] >> (FieldNo % 8) & 1) != 0; }

// Read lock of the manager for one call.
class ReadLock {
public:
    // The destructor unlocks on each way out, including the early return and the exceptions in
    // GetRecordBuffer. Copying is deleted because a second copy would unlock a second time.
    explicit ReadLock(TQR4BaseRecordManager& Manager) : LManager(Manager) { LManager.Lock(false); }
    ~ReadLock() { LManager.Unlock(); }
    ReadLock(const ReadLock&) = delete;
    ReadLock& operator=(const ReadLock&) = delete;

private:
    TQR4BaseRecordManager& LManager;
};

}  // namespace

// Each value goes to its own fixed offset rather than the struct being copied whole, so padding
// between the members never becomes part of the stored bytes.
void TQR4DataItemHeader::WriteTo(uint8_t* dest) const noexcept {
    pagebytes::PutInt32(dest + OffsetNumBlocks, NumBlocks);
    pagebytes::PutInt64(dest + OffsetUncompressedSize, UncompressedSize);
    pagebytes::PutInt64(dest + OffsetDataSize, DataSize);
}

// ---- Life ------------------------------------------------------------------------------------------

TQR4DiskRecordManager::TQR4DiskRecordManager(int32_t TablePFSMapFileStartPageNo, int32_t RecordBufferSize,
                                             int32_t DiskRecordBufferSize, TQR4DiskPageManager* aPageManager,
                                             TQR4DiskRecordOwner* aTableData)
    : LPageManager(aPageManager), LTableData(aTableData), FDiskRecordBufferSize(DiskRecordBufferSize) {
    FThreadSync = std::make_unique<TQR4ReadWriteThreadSyncByCriticalSections>();
    FThreadSync->SetOwner(this);
    FRepair = false;
    FRecordBufferSize = RecordBufferSize;
    FIsSynchronizationRequired = aTableData != nullptr ? aTableData->IsSynchronizationRequired()
                                                        : TQR4IsPageSynchronizationRequired{};
    FTablePageMapsManager = std::make_unique<TQR4TablePageMapsManager>(
        aTableData, aTableData != nullptr ? aTableData->RandomSearchRetryCount() : 0, FIsSynchronizationRequired);
    // Without a page manager from the caller, the one behind the table's database data is taken.
    // This has to come before the page data size is asked for, as the row layout below depends on
    // it.
    if (LPageManager == nullptr) LPageManager = dynamic_cast<TQR4DiskPageManager*>(aTableData->DatabaseData()->PageManager());
    FTablePageMapsManager->OpenTablePageMapsManager(TablePFSMapFileStartPageNo, aTableData->Exclusive());
    FPageDataSize = LPageManager->PageDataSize();
    const int32_t d = FDiskRecordBufferSize;
    if (d <= 0) RaiseQR4Error(10522, MsgRecordsPerPage, {0, d, FPageDataSize});
    // A row is large when two of them plus one bitmap byte do not fit on a page. With 4000 data
    // bytes the limit is 3999 / 2 = 1999: two rows of 1999 need 3999 bytes and fit, while a row of
    // 2000 bytes gets a chain of pages of its own.
    FLargeRows = d > (FPageDataSize - 1) / 2;
    if (FLargeRows) {
        FRecordsPerPage = 1;
    } else {
        // The quotient ignores the slot bitmap, so the loop below lowers it until the bitmap fits
        // too. With 4000 data bytes and rows of 100 it starts at 40, needs 5 + 4000 bytes, and
        // settles at 39 with 5 + 3900. The product is taken in 64 bits so that it can't overflow.
        // The large row limit above leaves room for at least two rows.
        int32_t rpp = FPageDataSize / d;
        while ((rpp + 7) / 8 + int64_t{rpp} * d > FPageDataSize) --rpp;
        if (rpp <= 1) RaiseQR4Error(10522, MsgRecordsPerPage, {rpp, d, FPageDataSize});
        FRecordsPerPage = rpp;
    }
    FTablePageMapsManager->SetRecordsPerPage(FRecordsPerPage);
    // One buffer of exactly one disk row, shared by every conversion of this manager. Whatever it
    // holds is lost at the next conversion or ReadRow into it, so a method that still needs an old
    // row must finish with it first, as UpdateRecord and DeleteRecord do.
    FDiskRecordBuffer = static_cast<uint8_t*>(MemoryManager->AllocMem(d));
    FRowPlan.Make(aTableData->FieldDefs());
}

// The buffer may still hold the last row in plain form, so it is zeroed before it is freed while
// encryption is in use. An exception from the memory manager is swallowed, since one leaving a
// destructor would end the program.
TQR4DiskRecordManager::~TQR4DiskRecordManager() {
    if (FDiskRecordBuffer != nullptr) {
        if (EncryptionInUse) std::memset(FDiskRecordBuffer, 0, static_cast<size_t>(FDiskRecordBufferSize));
        try {
            MemoryManager->FreeAndNilMem(FDiskRecordBuffer);
        } catch (...) {
        }
    }
    WipeAndClear(FItemBuffer);
    WipeAndClear(FCompressBuffer);
}

// The fill has to come before the clear: once the vector is empty, begin equals end and nothing
// would be overwritten.
void TQR4DiskRecordManager::WipeAndClear(std::vector<uint8_t>& Buffer) {
    if (EncryptionInUse) std::fill(Buffer.begin(), Buffer.end(), uint8_t{0});
    Buffer.clear();
    Buffer.shrink_to_fit();
}

// ---- Errors ----------------------------------------------------------------------------------------

void TQR4DiskRecordManager::RaiseRowError(int32_t Code, int32_t Offset, int32_t Size, int32_t PageNo,
                                          int32_t NextPageNo) const {
    // Offset counts within the page's data for a small row, but within the row itself for a large
    // row's chain. NextPageNo is -1 where no following page applies.
    RaiseQR4Error(Code, MsgLoadingRecordFromDisk, {LTableData->TableName(), Offset, Size, PageNo, NextPageNo});
}

void TQR4DiskRecordManager::RaiseDeleted(int32_t Code, const TQR4RecordID& RecordID) const {
    RaiseQR4Error(Code, MsgRecordDeleted, {LTableData->TableName(), RecordID.PageNo, int32_t{RecordID.PageItemNo}});
}

// ---- Conversion ------------------------------------------------------------------------------------

namespace {

// A field's bytes; the common sizes without a call.
inline void CopyFieldBytes(uint8_t* Dest, const uint8_t* Source, int32_t Size) {
    // With a constant size the compiler can turn memcpy into a plain load and store, and it still
    // needs no alignment of either pointer, which packed rows do not promise.
    switch (Size) {
        case 1: Dest[0] = Source[0]; return;
        case 2: std::memcpy(Dest, Source, 2); return;
        case 4: std::memcpy(Dest, Source, 4); return;
        case 8: std::memcpy(Dest, Source, 8); return;
        default: std::memcpy(Dest, Source, static_cast<size_t>(Size));
    }
}

}  // namespace

// Returns the index of the lowest set bit, or -1 when every bit is clear. The word loop runs only
// while eight whole bytes remain and the byte loop takes the rest, so nothing past Size is read.
// For the two bytes 0x00, 0x0C the second loop stops at byte 1 and gives 8 + 2 = 10.
int32_t FirstSetBit(const uint8_t* Bits, int32_t Size) {
    // Eight bytes a load: bit k of byte i is bit 8 * i + k of the little-endian word.
    int32_t i = 0;
    for (; i + 8 <= Size; i += 8)
        if (const auto word = static_cast<uint64_t>(pagebytes::GetInt64(Bits + i)); word != 0)
            return 8 * i + std::countr_zero(word);
    for (; i < Size; ++i)
        if (Bits[i] != 0) return 8 * i + std::countr_zero(static_cast<unsigned>(Bits[i]));
    return -1;
}

namespace {

using rowplan::HasTerminator;

// The NULL bits of up to 64 fields whose bitmap bytes start at Bits, Left of them in
// the bitmap (at least one): bit k of the answer is the field's bit k from there.
inline uint64_t NullBitsOf64Fields(const uint8_t* Bits, int32_t Left) {
    // A whole word is loaded only when eight bytes remain; a shorter tail is put together byte by
    // byte, so that the load never runs past the bitmap. Two bytes 0x01, 0x80 give a word with
    // bits 0 and 15 set.
    if (Left >= 8) return static_cast<uint64_t>(pagebytes::GetInt64(Bits));
    uint64_t word = 0;
    for (int32_t i = 0; i < Left; ++i) word |= uint64_t{Bits[i]} << (8 * i);
    return word;
}

// The NULL bits of a plan step's 64-field word of a record buffer's bitmap, loaded again
// only when the steps reach the next word.
class TStepNulls {
public:
    TStepNulls(const uint8_t* Bitmap, int32_t Size) : LBitmap(Bitmap), FSize(Size) {}
    uint64_t Of(const TQR4DiskRowPlan::TStep& Step) {
        // Field 70 lies in word 1, which starts at bitmap byte 8. FWord begins at -1, so the first
        // step always loads. One word answers for the whole step, which means that a step's fields
        // must not cross a multiple of 64; the callers test bit f & 63 against it.
        if ((Step.First >> 6) != FWord) {
            FWord = Step.First >> 6;
            FNulls = NullBitsOf64Fields(LBitmap + 8 * FWord, FSize - 8 * FWord);
        }
        return FNulls;
    }

private:
    const uint8_t* LBitmap;
    int32_t FSize;
    int32_t FWord = -1;
    uint64_t FNulls = 0;
};

}  // namespace

// Builds the disk row in FDiskRecordBuffer in three passes: the NULL bitmap, the fixed fields
// along the row plan, then the items of varchar and BLOB fields through WriteFieldDataItem. The
// old items of an updated row are not dealt with here; UpdateRecord deletes them beforehand.
void TQR4DiskRecordManager::RecordBufferToDiskRecordBuffer(int32_t SessionID, const uint8_t* RecordBuffer) {
    const TQR4FieldDefs& defs = LTableData->FieldDefs();
    const int32_t count = defs.Count();
    const int32_t bitmapSize = defs.NullBitmapSize();
    // NULL fields are skipped below, so without this their places would carry bytes of the row
    // converted before into the new one.
    std::memset(FDiskRecordBuffer, 0, static_cast<size_t>(FDiskRecordBufferSize));
    CopyFieldBytes(FDiskRecordBuffer, RecordBuffer, bitmapSize);
    // The varchar and BLOB fields with a value, in order: their items are written after
    // every fixed field is in place.
    constexpr int32_t NotedLimit = 16;
    // A small array on the stack spares an allocation for the usual row. If a 17th such field
    // turns up, notedAll becomes false, the list is ignored and the last loop goes through all
    // fields again.
    int32_t noted[NotedLimit];
    int32_t notedCount = 0;
    bool notedAll = true;
    // Declared before the reference to the plan, so that a plan handed to it for this call lives
    // as long as the loop that uses it.
    std::unique_ptr<TQR4DiskRowPlan> madeNow;
    const TQR4DiskRowPlan& plan = RowPlanOf(defs, madeNow);
    TStepNulls stepNulls(RecordBuffer, bitmapSize);
    for (const TQR4DiskRowPlan::TStep& step : plan.Steps()) {
        const uint64_t nulls = stepNulls.Of(step);
        if (TQR4DiskRowPlan::Whole(step, nulls)) {
            // The run's fields lie in the same order and distance in both buffers, so one move
            // replaces the copies field by field. Text fields inside it still need the bytes after
            // their terminators cleared, which the slower path does for each field.
            rowplan::MoveRun(FDiskRecordBuffer + step.DiskOffset, RecordBuffer + step.MemoryOffset, step.Size);
            plan.ZeroPastTextTerminators(step, FDiskRecordBuffer);
            continue;
        }
        for (int32_t f = step.First; f < step.First + step.Count; ++f) {
            if (((nulls >> (f & 63)) & 1) != 0) continue;
            const TQR4FieldDef& def = *defs.ItemAt(f);  // f < Count()
            // On the way to disk a BLOB field counts as an item, like a varchar field. On the way
            // back it is only an address to copy, so DiskRecordBufferToRecordBuffer handles it
            // among the fixed fields.
            if (RowFieldKind(def.BaseFieldType) != TQR4RowFieldKind::Fixed) {
                if (notedCount < NotedLimit)
                    noted[notedCount++] = f;
                else
                    notedAll = false;
                continue;
            }
            // A fixed field must have the same size in memory and on disk, since it is copied byte
            // for byte without any conversion.
            if (def.MemoryDataSize != def.DiskDataSize)
                RaiseQR4Error(10517, MsgInvalidFieldDataSize,
                              {def.Name(), int32_t{def.BaseFieldType}, int32_t{def.AdvancedFieldType},
                               def.MemoryDataSize, def.DiskDataSize});
            CopyFieldBytes(FDiskRecordBuffer + def.DiskOffset, RecordBuffer + def.MemoryOffset, def.DiskDataSize);
            // The bytes after a text's terminator are whatever the caller's buffer held. Clearing
            // them keeps such leftovers off the disk and makes equal texts give equal stored
            // bytes.
            if (def.BaseFieldType == bftChar || def.BaseFieldType == bftWideChar)
                rowplan::ZeroPastTerminator(FDiskRecordBuffer + def.DiskOffset, def.DiskDataSize,
                                            def.BaseFieldType == bftWideChar);
        }
    }
    if (notedAll) {
        for (int32_t n = 0; n < notedCount; ++n) WriteFieldDataItem(SessionID, noted[n], RecordBuffer);
        return;
    }
    // Reached only with more than 16 item fields. It starts again from field 0, so the fields
    // already noted are written here and not twice.
    for (int32_t f = 0; f < count; ++f) {
        if (IsNullField(RecordBuffer, f)) continue;
        if (RowFieldKind(defs.GetItem(f)->BaseFieldType) != TQR4RowFieldKind::Fixed)
            WriteFieldDataItem(SessionID, f, RecordBuffer);
    }
}

void TQR4DiskRecordManager::RaiseTooLong(const TQR4FieldDef& FieldDef, int64_t StoredLength) const {
    RaiseQR4Error(10548, MsgInvalidFieldDataSize,
                  {FieldDef.Name(), int32_t{FieldDef.BaseFieldType}, int32_t{FieldDef.AdvancedFieldType},
                   FieldDef.MemoryDataSize, StoredLength});
}

// Turns the row in FDiskRecordBuffer, which the caller must have filled, into a memory record.
// Fixed fields and BLOB addresses are copied first, then varchar values are fetched from their
// items. BLOB values themselves are not loaded. Access may be null and is passed on to the item
// reads.
void TQR4DiskRecordManager::DiskRecordBufferToRecordBuffer(int32_t SessionID, const TQR4FieldDefs& Defs,
                                                           uint8_t* RecordBuffer, const TQR4PageAccess* Access) {
    const TQR4FieldDefs& defs = Defs;
    const int32_t count = defs.Count();
    const uint8_t* disk = FDiskRecordBuffer;
    const int32_t bitmapSize = defs.NullBitmapSize();
    CopyFieldBytes(RecordBuffer, disk, bitmapSize);
    // The varchar fields with a value, read after every fixed field is in place.
    constexpr int32_t NotedLimit = 16;
    int32_t noted[NotedLimit];
    int32_t notedCount = 0;
    bool notedAll = true;
    // The NULL bits of the step's 64 fields, taken from the bitmap just copied, which the
    // field copies below never write (every field lies after it): a copy through the
    // record buffer would otherwise make each field's test load its byte again.
    std::unique_ptr<TQR4DiskRowPlan> madeNow;
    const TQR4DiskRowPlan& plan = RowPlanOf(defs, madeNow);
    TStepNulls stepNulls(RecordBuffer, bitmapSize);
    for (const TQR4DiskRowPlan::TStep& step : plan.Steps()) {
        const uint64_t nulls = stepNulls.Of(step);
        // A run without NULL fields, its text terminated in the row, is moved whole: the
        // field copies would write those bytes and raise nothing.
        if (TQR4DiskRowPlan::Whole(step, nulls) && plan.TextTerminated(step, disk)) {
            // Both conditions matter: a NULL field must leave its place in the record buffer
            // alone, and a text without a terminator has to reach the field path below, where it
            // raises an error.
            rowplan::MoveRun(RecordBuffer + step.MemoryOffset, disk + step.DiskOffset, step.Size);
            continue;
        }
        for (int32_t f = step.First; f < step.First + step.Count; ++f) {
            if (((nulls >> (f & 63)) & 1) != 0) continue;
            const TQR4FieldDef& def = *defs.ItemAt(f);  // f < Count()
            const TQR4BaseFieldType type = def.BaseFieldType;
            const TQR4RowFieldKind kind = RowFieldKind(type);
            if (kind == TQR4RowFieldKind::VarcharItem) {
                if (notedCount < NotedLimit)
                    noted[notedCount++] = f;
                else
                    notedAll = false;
                continue;
            }
            uint8_t* dest = RecordBuffer + def.MemoryOffset;
            if (kind == TQR4RowFieldKind::BLOBAddress) {
                // In memory a BLOB field is its disk address followed by a 16-bit mark, which is
                // why its two sizes may differ. The mark starts as not modified; UpdateRecord
                // deletes the stored item only if it finds the modified mark there.
                pagebytes::PutUInt16(dest + def.DiskDataSize, QR4BLOBNotModified);
            } else if (def.MemoryDataSize != def.DiskDataSize) {
                RaiseQR4Error(10520, MsgInvalidFieldDataSize,
                              {def.Name(), int32_t{type}, int32_t{def.AdvancedFieldType}, def.MemoryDataSize,
                               def.DiskDataSize});
            }
            CopyFieldBytes(dest, disk + def.DiskOffset, def.DiskDataSize);
            // Code that reads the field as text stops at the terminator, so a stored value without
            // one is refused here instead of letting a reader run into the next field.
            if ((type == bftChar || type == bftWideChar) &&
                !HasTerminator(dest, def.MemoryDataSize, type == bftWideChar))
                RaiseTooLong(def, def.MemoryDataSize);
        }
    }
    if (notedCount == 0 && notedAll) return;
    // The items of one record mostly share a page: it stays held from one to the next.
    TQR4HeldPage itemPage(LPageManager, nullptr);
    // In repair mode an item that can't be read turns its field to NULL in the memory record, so
    // that the rest of the row is still delivered. The stored row is not changed. Outside repair
    // the error goes on to the caller.
    const auto readItem = [&](int32_t f) {
        try {
            ReadFieldDataItem(SessionID, *defs.GetItem(f), RecordBuffer, itemPage, Access);
        } catch (...) {
            if (!FRepair) throw;
            RecordBuffer[f / 8] = static_cast<uint8_t>(RecordBuffer[f / 8] | (1 << (f % 8)));
        }
    };
    if (notedAll) {
        for (int32_t n = 0; n < notedCount; ++n) readItem(noted[n]);
    } else {
        // The fallback for more than 16 values. It tests the record buffer's own bitmap, and only
        // varchar fields are read, as BLOB fields already have their addresses.
        for (int32_t f = 0; f < count; ++f)
            if (!IsNullField(RecordBuffer, f) && IsVarcharFieldType(defs.GetItem(f)->BaseFieldType)) readItem(f);
    }
    itemPage.Put();
}

// ---- Checks before a record id is used -------------------------------------------------------------

TQR4Page* TQR4DiskRecordManager::GetCheckedRowPage(int32_t SessionID, const TQR4RecordID& RecordID, int Purpose) {
    // Checks a record id against the page map first, then the page header, then the slot bitmap,
    // and returns the row page held. The caller must put it back; on an error it has been put back
    // already. For a large row only the first page is checked, and LargeRowChain checks the rest.
    TQR4TablePageType type = tptRowStart;
    uint16_t value = 0;
    FTablePageMapsManager->GetPageTypeAndRecordCount(SessionID, RecordID.PageNo, type, value);
    if (Purpose == PurposeDelete) {
        // A delete lowers or drops this count later, so a count that can't be right is refused
        // before the page is even fetched: zero, a page that is not the table's, or anything but
        // one for a large row.
        if (value == 0)
            RaiseQR4Error(10539, MsgInvalidPageRecordCount, {LTableData->TableName(), 0, FRecordsPerPage});
        if (value == QR4NoTablePage)
            RaiseQR4Error(10540, MsgInvalidPageRecordCount, {LTableData->TableName(), 0xFFFF, FRecordsPerPage});
        if (FLargeRows && value != 1)
            RaiseQR4Error(10541, MsgInvalidPageRecordCount, {LTableData->TableName(), int32_t{value}, FRecordsPerPage});
    }
    // An update's row page is most often the one its read found among the session's
    // changes just before: held again without the cache's look-ups when a get would answer it.
    TQR4Page* got = Purpose == PurposeUpdate ? FRowCopy.ChangedAgain(LPageManager, SessionID, RecordID.PageNo)
                                             : nullptr;
    if (got == nullptr) got = LPageManager->GetPage(SessionID, RecordID.PageNo, FIsSynchronizationRequired);
    TQR4HeldPage page(LPageManager, got);
    const TQR4DiskPageHeader header = page->PageHeader();
    // Map and header must agree that this is a row start page of this table. The map's type
    // matters for large rows: their continuation pages carry the same header page type, so only
    // the map tells that an id points into the middle of a chain.
    if (value == QR4NoTablePage || type != tptRowStart || header.PageType != PageTypeIDTableRows ||
        header.ObjectID != LTableData->TableID()) {
        page.Put();
        RaiseQR4Error(10505, MsgInvalidPageType, {int32_t{header.PageType}, LTableData->TableName(), RecordID.PageNo});
    }
    // A large row is always item 0 of its first page, so any other item number is out of range
    // there.
    const int32_t limit = FLargeRows ? 1 : FRecordsPerPage;
    if (RecordID.PageItemNo >= limit) {
        page.Put();
        const int32_t offset = FLargeRows ? 0 : BitmapSize() + RecordID.PageItemNo * FDiskRecordBufferSize;
        if (Purpose == PurposeDelete) RaiseDeleted(10507, RecordID);
        const int32_t code = Purpose == PurposeUpdate ? 10547 : (FLargeRows ? 10524 : 10526);
        RaiseRowError(code, offset, FDiskRecordBufferSize, RecordID.PageNo, -1);
    }
    // Only small row pages begin with a slot bitmap. On a large row's page the first bytes are row
    // data, and testing a bit there would read the row's own content as a slot state.
    if (!FLargeRows && IsSlotFree(page.Data(), RecordID.PageItemNo)) {
        page.Put();
        RaiseDeleted(Purpose == PurposeRead ? 10525 : (Purpose == PurposeUpdate ? 10506 : 10507), RecordID);
    }
    return page.Release();
}

// Follows a large row from page to page and returns the page numbers in row order, copying the
// pieces to CopyTo unless it is null. The page count is rounded up: a row of 9000 bytes on pages
// of 4000 gives 12999 / 4000 = 3 pages with pieces of 4000, 4000 and 1000. After an error CopyTo
// may hold only the first pieces.
std::vector<int32_t> TQR4DiskRecordManager::LargeRowChain(int32_t SessionID, int32_t FirstPageNo, int32_t ErrorCode,
                                                          uint8_t* CopyTo) {
    const int32_t d = FDiskRecordBufferSize;
    const int32_t count = (d + FPageDataSize - 1) / FPageDataSize;
    std::vector<int32_t> pages;
    std::set<int32_t> visited;
    int32_t pageNo = FirstPageNo;
    int32_t done = 0;
    // Called when the current page fails a check; done is then the number of bytes on the pages
    // before it. Code 10542, used by deletes, reports the size reached against the size expected;
    // the other codes report the place in the chain.
    const auto fail = [&](int32_t piece, int32_t next) {
        if (ErrorCode == 10542)
            RaiseQR4Error(ErrorCode, MsgInvalidRowDataSize, {done + piece, d, LTableData->TableName(), pageNo});
        RaiseRowError(ErrorCode, done, piece, pageNo, next);
    };
    for (int32_t i = 0; i < count; ++i) {
        const int32_t piece = std::min(FPageDataSize, d - done);
        // The number comes from a stored header, so it is tested against the page count before a
        // page is asked for. The set refuses a chain that leads back to a page it has already
        // passed.
        if (pageNo < 0 || pageNo >= TotalPageCount() || !visited.insert(pageNo).second) fail(piece, -1);
        TQR4HeldPage page(LPageManager, LPageManager->GetPage(SessionID, pageNo, FIsSynchronizationRequired));
        const TQR4DiskPageHeader header = page->PageHeader();
        // The chain must have exactly the computed length. A link after the last piece is as much
        // an error as a missing link before it, so a chain of two or four pages fails for a row
        // that needs three.
        const bool last = i == count - 1;
        if (header.PageType != PageTypeIDTableRows || header.ObjectID != LTableData->TableID() ||
            (last && header.NextPageNo != -1) || (!last && header.NextPageNo == -1)) {
            page.Put();
            fail(piece, header.NextPageNo);
        }
        if (CopyTo != nullptr) std::memcpy(CopyTo + done, page.Data(), static_cast<size_t>(piece));
        page.Put();
        pages.push_back(pageNo);
        done += piece;
        pageNo = header.NextPageNo;
    }
    return pages;
}

// ---- Add -------------------------------------------------------------------------------------------

bool TQR4DiskRecordManager::AddRecord(uint8_t* RecordBuffer, TQR4RecordID& RecordID, int32_t SessionID) {
    // Cleared at the start of each add and update, so that it can't carry fields over from an
    // earlier record.
    FWrittenBLOBFields.clear();
    if (FLargeRows)
        AddLargeRow(RecordBuffer, RecordID, SessionID);
    else
        AddSmallRow(RecordBuffer, RecordID, SessionID);
    return true;
}

void TQR4DiskRecordManager::AddSmallRow(const uint8_t* RecordBuffer, TQR4RecordID& RecordID, int32_t SessionID) {
    // The row is converted and its items are written before a row page is chosen. A conversion
    // error therefore leaves no row page half changed.
    RecordBufferToDiskRecordBuffer(SessionID, RecordBuffer);
    uint16_t count = 0;
    // A row page among the session's changes is most often answered visited: the row and
    // its value go in within the search's hold of the cache's access, without a put-back
    // and a hold of their own.
    std::optional<TQR4PageAccess> visit;
    TQR4Page* target = FTablePageMapsManager->GetPageForAddingNewData(
        SessionID, tptRowStart, static_cast<uint16_t>(FRecordsPerPage), count, &visit);
    // Either the visit's access or this hold keeps target valid, never both. With a visit the hold
    // stays empty, so target must not be touched once visit is reset; pageNo is read out early for
    // that reason.
    TQR4HeldPage page(LPageManager, visit ? nullptr : target);
    const int32_t pageNo = target->PageNo();
    const int32_t b = BitmapSize();
    // A page of the table's rows already: its header's page type and object id are read
    // alone, and only its next-page number is written (the rest stays as it is).
    uint8_t* head = target->PageBuffer();
    // A count of QR4NoTablePage marks a page that is new to the table. It has no row header to
    // check yet; its bitmap and header are set up further down.
    if (count != QR4NoTablePage) {
        const uint16_t pageType = pagebytes::GetUInt16(head + TQR4DiskPageHeader::OffsetPageType);
        if (pageType != PageTypeIDTableRows ||
            pagebytes::GetInt32(head + TQR4DiskPageHeader::OffsetObjectID) != LTableData->TableID()) {
            page.Put();
            visit.reset();
            RaiseQR4Error(10505, MsgInvalidPageType, {int32_t{pageType}, LTableData->TableName(), pageNo});
        }
    }
    target->SetIsDirty(true);
    uint8_t* data = target->PageData();
    // All bits set means all slots free. The last byte can have bits beyond the real slots: with
    // 39 rows per page the five bytes hold bits 0 to 39, and bit 39 stays set for good.
    if (count == QR4NoTablePage) std::memset(data, 0xFF, static_cast<size_t>(b));
    // The first free slot: the lowest set bit of the bitmap (past the rows per page: none).
    const int32_t firstSet = FirstSetBit(data, b);
    // Limits the result to the rows per page. With 39 rows on a full page the lowest set bit is
    // the spare bit 39, which gives slot 39 and so counts as no free slot. Without a set bit the
    // result is the same.
    const int32_t slot = firstSet < 0 ? FRecordsPerPage : std::min(FRecordsPerPage, firstSet);
    // Before an error the access goes (a held page goes back as the error leaves).
    if (slot >= FRecordsPerPage) {
        visit.reset();
        RaiseQR4Error(10527, MsgAddingRecordToPage, {LTableData->TableName(), pageNo});
    }
    // The bitmap has just shown a free slot, so a map count that says the page is full contradicts
    // it. The add stops rather than raise the count above the limit.
    if (count != QR4NoTablePage && count >= FRecordsPerPage) {
        visit.reset();
        RaiseQR4Error(10529, MsgInvalidPageRecordCount, {LTableData->TableName(), int32_t{count}, FRecordsPerPage});
    }
    if (count == QR4NoTablePage) {
        TQR4DiskPageHeader header = target->PageHeader();
        header.ObjectID = LTableData->TableID();
        header.PageType = PageTypeIDTableRows;
        header.NextPageNo = -1;
        target->SetPageHeader(header);
    } else {
        pagebytes::PutInt32(head + TQR4DiskPageHeader::OffsetNextPageNo, -1);
    }
    const uint16_t newCount = count == QR4NoTablePage ? 1 : static_cast<uint16_t>(count + 1);
    // Rows follow the bitmap without gaps. With a bitmap of 5 bytes and rows of 100, slot 3 starts
    // at 5 + 300 = 305. The readers, the updates and the navigation compute the same offset, so
    // the layout must change in all of them together.
    const int32_t offset = b + slot * FDiskRecordBufferSize;
    if (FPageDataSize < offset + FDiskRecordBufferSize) {
        visit.reset();
        RaiseRowError(10528, offset, FDiskRecordBufferSize, pageNo, -1);
    }
    // A cleared bit marks the slot as used. Slot 10 clears bit 2 of byte 1.
    data[slot / 8] = static_cast<uint8_t>(data[slot / 8] & ~(1 << (slot % 8)));
    std::memcpy(data + offset, FDiskRecordBuffer, static_cast<size_t>(FDiskRecordBufferSize));
    page.Put();
    // The count is set within the visit if possible. If there was no visit or the call declines,
    // the access is given up first and the ordinary path through the page map sets it.
    if (!visit || !FTablePageMapsManager->SetVisitedPageRecordCount(*visit, SessionID, pageNo, newCount, tptRowStart)) {
        visit.reset();
        FTablePageMapsManager->SetPageRecordCount(SessionID, pageNo, newCount, tptRowStart);
    }
    visit.reset();
    // Only a page that already had rows of the table is noted; one just taken is not. The record
    // id is filled in last, so after an error the caller's id is as it was.
    if (count != QR4NoTablePage) FTablePageMapsManager->NoteChangedPage(pageNo);
    RecordID.PageNo = pageNo;
    RecordID.PageItemNo = static_cast<uint16_t>(slot);
}

// Spreads the row over a chain of pages without any bitmap. Each page's header needs the number of
// the page after it, so the next page is added before the current one is finished, and at most two
// pages are held at a time.
void TQR4DiskRecordManager::AddLargeRow(const uint8_t* RecordBuffer, TQR4RecordID& RecordID, int32_t SessionID) {
    RecordBufferToDiskRecordBuffer(SessionID, RecordBuffer);
    const int32_t d = FDiskRecordBufferSize;
    const int32_t count = (d + FPageDataSize - 1) / FPageDataSize;
    auto page = std::make_unique<TQR4HeldPage>(LPageManager, FTablePageMapsManager->AddPage(SessionID, tptRowStart));
    RecordID.PageNo = (*page)->PageNo();
    RecordID.PageItemNo = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t done = i * FPageDataSize;
        const int32_t piece = std::min(FPageDataSize, d - done);
        (*page)->SetIsDirty(true);
        std::memcpy(page->Data(), FDiskRecordBuffer + done, static_cast<size_t>(piece));
        const int32_t pageNo = (*page)->PageNo();
        // Only the first page counts a record, and the others count zero. The counts in the map
        // then add up to one per row, however many pages it takes.
        FTablePageMapsManager->SetPageRecordCount(SessionID, pageNo, i == 0 ? 1 : 0,
                                                  i == 0 ? tptRowStart : tptRowContinue);
        TQR4DiskPageHeader header = (*page)->PageHeader();
        std::unique_ptr<TQR4HeldPage> next;
        if (i == count - 1) {
            header.NextPageNo = -1;
        } else {
            next = std::make_unique<TQR4HeldPage>(LPageManager,
                                                  FTablePageMapsManager->AddPage(SessionID, tptRowContinue));
            header.NextPageNo = (*next)->PageNo();
        }
        header.ObjectID = LTableData->TableID();
        header.PageType = PageTypeIDTableRows;
        (*page)->SetPageHeader(header);
        // The current page goes back before the next one takes its place. After the last piece
        // next is empty and the loop ends, so no page stays held.
        page->Put();
        page = std::move(next);
    }
}

// ---- Update ----------------------------------------------------------------------------------------

bool TQR4DiskRecordManager::UpdateRecord(uint8_t* RecordBuffer, const TQR4RecordID& RecordID, int32_t SessionID) {
    FWrittenBLOBFields.clear();
    const TQR4FieldDefs& defs = LTableData->FieldDefs();
    // The old row is read because only it says where the old items are. An in-place read that
    // returns false is not an error; ReadRow then does the work and raises the proper error if the
    // id is bad. The conversion later overwrites this copy.
    if (defs.VarcharOrBLOBFieldsExists()) {
        // After a read of the record the row is most often on a page among the session's
        // changes that the read found in place.
        if (!FRowCopy.NotesChanged() || !ReadChangedRowInPlace(SessionID, RecordID, FDiskRecordBuffer))
            ReadRow(SessionID, RecordID, FDiskRecordBuffer);
        for (int32_t f = 0; f < defs.Count(); ++f) {
            const TQR4FieldDef& def = *defs.GetItem(f);
            if (IsNullField(FDiskRecordBuffer, f)) continue;
            // Every old varchar item goes, as the conversion writes a new one for each value that
            // is not NULL. A BLOB item goes only when the new record marks the field as modified;
            // otherwise the row keeps pointing to it.
            if (IsVarcharFieldType(def.BaseFieldType)) {
                DeleteFieldDataItem(SessionID, def);
            } else if (IsBLOBFieldType(def.BaseFieldType) &&
                       pagebytes::GetUInt16(RecordBuffer + def.MemoryOffset + def.DiskDataSize) == QR4BLOBModified) {
                DeleteFieldDataItem(SessionID, def);
            }
        }
    }
    if (FLargeRows)
        UpdateLargeRow(RecordBuffer, RecordID, SessionID);
    else
        UpdateSmallRow(RecordBuffer, RecordID, SessionID);
    return true;
}

void TQR4DiskRecordManager::UpdateSmallRow(const uint8_t* RecordBuffer, const TQR4RecordID& RecordID,
                                           int32_t SessionID) {
    // The record id is checked before the conversion, so a bad id raises before any new item is
    // written. The row keeps its slot, so the slot bitmap, the page's count and the record id all
    // stay the same.
    TQR4HeldPage page(LPageManager, GetCheckedRowPage(SessionID, RecordID, PurposeUpdate));
    RecordBufferToDiskRecordBuffer(SessionID, RecordBuffer);
    const int32_t offset = BitmapSize() + RecordID.PageItemNo * FDiskRecordBufferSize;
    page->SetIsDirty(true);
    std::memcpy(page.Data() + offset, FDiskRecordBuffer, static_cast<size_t>(FDiskRecordBufferSize));
    page.Put();
}

void TQR4DiskRecordManager::UpdateLargeRow(const uint8_t* RecordBuffer, const TQR4RecordID& RecordID,
                                           int32_t SessionID) {
    // Only checks the first page and puts it straight back; the chain walk below gets each page
    // itself.
    TQR4HeldPage(LPageManager, GetCheckedRowPage(SessionID, RecordID, PurposeUpdate)).Put();
    // The whole chain is checked before the first page is overwritten, so a broken chain is
    // refused while the old row is still complete. All rows have the same disk size, so an update
    // needs no page more and none less.
    const std::vector<int32_t> chain = LargeRowChain(SessionID, RecordID.PageNo, 10547, nullptr);
    RecordBufferToDiskRecordBuffer(SessionID, RecordBuffer);
    int32_t done = 0;
    for (const int32_t pageNo : chain) {
        const int32_t piece = std::min(FPageDataSize, FDiskRecordBufferSize - done);
        TQR4HeldPage page(LPageManager, LPageManager->GetPage(SessionID, pageNo, FIsSynchronizationRequired));
        page->SetIsDirty(true);
        std::memcpy(page.Data(), FDiskRecordBuffer + done, static_cast<size_t>(piece));
        page.Put();
        done += piece;
    }
}

// ---- Delete ----------------------------------------------------------------------------------------

bool TQR4DiskRecordManager::DeleteRecord(TQR4RecordID& RecordID, int32_t SessionID) {
    const TQR4FieldDefs& defs = LTableData->FieldDefs();
    const bool items = defs.VarcharOrBLOBFieldsExists();
    if (items) {
        // The item addresses are in the row, so it is copied out before it is deleted. From here
        // to the last loop nothing may overwrite FDiskRecordBuffer.
        ReadRow(SessionID, RecordID, FDiskRecordBuffer);
        // The row's own checks run before any item is freed.
        TQR4HeldPage(LPageManager, GetCheckedRowPage(SessionID, RecordID, PurposeDelete)).Put();
        if (FLargeRows) LargeRowChain(SessionID, RecordID.PageNo, 10542, nullptr);
        NoteDeletedRow(RecordID);
    }
    // The row goes before its items, so that its page comes first among the session's
    // changed pages: an apply that stops part way leaves at worst unreferenced items,
    // never a row whose items are gone.
    if (FLargeRows)
        DeleteLargeRow(RecordID, SessionID);
    else
        DeleteSmallRow(RecordID, SessionID);
    if (items) {
        // Works from the copy of the row made above. Unlike an update, a delete frees each BLOB
        // item whatever the modified mark says, since the row that refers to it is gone.
        for (int32_t f = 0; f < defs.Count(); ++f) {
            const TQR4FieldDef& def = *defs.GetItem(f);
            if (IsNullField(FDiskRecordBuffer, f)) continue;
            if (IsVarcharFieldType(def.BaseFieldType) || IsBLOBFieldType(def.BaseFieldType))
                DeleteFieldDataItem(SessionID, def);
        }
    }
    return true;
}

void TQR4DiskRecordManager::DeleteSmallRow(const TQR4RecordID& RecordID, int32_t SessionID) {
    TQR4HeldPage page(LPageManager, GetCheckedRowPage(SessionID, RecordID, PurposeDelete));
    // The count before the delete decides what happens to the page: 1 means that this was its last
    // record.
    const uint16_t value = FTablePageMapsManager->GetPageRecordCount(SessionID, RecordID.PageNo);
    page->SetIsDirty(true);
    const int32_t slot = RecordID.PageItemNo;
    // Deleting only sets the slot's bit to free. The row's bytes stay until another row takes the
    // slot, which is why every access by record id has to test the bit first.
    page.Data()[slot / 8] = static_cast<uint8_t>(page.Data()[slot / 8] | (1 << (slot % 8)));
    page.Put();
    if (value == 1) {
        // The page is written without its last record before it is released: a page that
        // the table takes again never shows a row whose items are gone, and an apply that
        // stops after the items were freed leaves no such row either.
        FTablePageMapsManager->RemovePage(SessionID, RecordID.PageNo, tptRowStart);
        LPageManager->RemovePageAfterWrite(SessionID, RecordID.PageNo);
        return;
    }
    FTablePageMapsManager->SetPageRecordCount(SessionID, RecordID.PageNo, static_cast<uint16_t>(value - 1),
                                              tptRowStart);
    FTablePageMapsManager->NoteChangedPage(RecordID.PageNo);
}

void TQR4DiskRecordManager::DeleteLargeRow(const TQR4RecordID& RecordID, int32_t SessionID) {
    TQR4HeldPage(LPageManager, GetCheckedRowPage(SessionID, RecordID, PurposeDelete)).Put();
    // The page numbers must be collected before the first header is changed, because the loop
    // below sets each NextPageNo to -1 and so removes the links.
    const std::vector<int32_t> chain = LargeRowChain(SessionID, RecordID.PageNo, 10542, nullptr);
    // Each page is written as an empty page before it is released, as a small row's page
    // is, the last one first: an apply that stops part way leaves the row whole or its
    // chain cut short, which the repair after a failed apply recognises.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const int32_t pageNo = *it;
        TQR4HeldPage page(LPageManager, LPageManager->GetPage(SessionID, pageNo, FIsSynchronizationRequired));
        TQR4DiskPageHeader header = page->PageHeader();
        header.PageType = PageTypeIDEmpty;
        header.ObjectID = -1;
        header.NextPageNo = -1;
        page->SetIsDirty(true);
        page->SetPageHeader(header);
        page.Put();
    }
    // Releasing starts only after every page of the chain has been written as empty. The type
    // given for each page matches the one AddLargeRow recorded: the first is a row start, the
    // others are continuations.
    for (size_t i = 0; i < chain.size(); ++i) {
        FTablePageMapsManager->RemovePage(SessionID, chain[i], i == 0 ? tptRowStart : tptRowContinue);
        LPageManager->RemovePageAfterWrite(SessionID, chain[i]);
    }
}

// ---- Read and exists -------------------------------------------------------------------------------

void TQR4DiskRecordManager::ReadRow(int32_t SessionID, const TQR4RecordID& RecordID, uint8_t* Buffer) {
    if (FLargeRows)
        ReadLargeRow(SessionID, RecordID, Buffer);
    else
        ReadSmallRow(SessionID, RecordID, Buffer);
}

// Buffer must have room for FDiskRecordBufferSize bytes. The row arrives in its disk form, with
// item addresses where varchar and BLOB values belong.
void TQR4DiskRecordManager::ReadSmallRow(int32_t SessionID, const TQR4RecordID& RecordID, uint8_t* Buffer) {
    TQR4HeldPage page(LPageManager, GetCheckedRowPage(SessionID, RecordID, PurposeRead));
    const int32_t offset = BitmapSize() + RecordID.PageItemNo * FDiskRecordBufferSize;
    std::memcpy(Buffer, page.Data() + offset, static_cast<size_t>(FDiskRecordBufferSize));
    page.Put();
}

void TQR4DiskRecordManager::ReadLargeRow(int32_t SessionID, const TQR4RecordID& RecordID, uint8_t* Buffer) {
    TQR4HeldPage(LPageManager, GetCheckedRowPage(SessionID, RecordID, PurposeRead)).Put();
    LargeRowChain(SessionID, RecordID.PageNo, 10524, Buffer);
}

// A shortcut for a row on a page that the session has changed. False means that the row was not
// found this way, not that it doesn't exist, so the caller must go on to ReadRow. Buffer is
// written only when the result is true.
bool TQR4DiskRecordManager::ReadChangedRowInPlace(int32_t SessionID, const TQR4RecordID& RecordID, uint8_t* Buffer) {
    if (FLargeRows || !FRowCopy.NotesChanged() || RecordID.PageItemNo >= FRecordsPerPage) return false;
    try {
        // The page is used without being held, so this access has to stay in place until the row
        // has been copied out.
        const TQR4PageAccess access(*LPageManager);
        // The checks in GetCheckedRowPage's order: the page map first (it may get and put
        // its own pages), then the row page's bytes, read in place with no get after them.
        TQR4TablePageType type = tptRowStart;
        uint16_t value = 0;
        FTablePageMapsManager->GetPageTypeAndRecordCount(SessionID, RecordID.PageNo, type, value);
        const TQR4Page* page = FRowCopy.Changed(access, LPageManager, SessionID, RecordID.PageNo);
        if (page == nullptr) return false;
        const uint8_t* buffer = page->PageBuffer();
        if (value == QR4NoTablePage || type != tptRowStart || StoredPageType(buffer) != PageTypeIDTableRows ||
            StoredObjectID(buffer) != LTableData->TableID())
            return false;
        const uint8_t* data = buffer + LPageManager->PageHeaderSize();
        if (IsSlotFree(data, RecordID.PageItemNo)) return false;
        const int32_t offset = BitmapSize() + RecordID.PageItemNo * FDiskRecordBufferSize;
        std::memcpy(Buffer, data + offset, static_cast<size_t>(FDiskRecordBufferSize));
        return true;
    } catch (const std::exception&) {
        // An error on the shortcut is dropped on purpose: the ordinary read that follows runs the
        // same checks and reports it.
        return false;
    }
}

// Runs the checks of a read and turns the codes that mean there is no such row into false, such as
// 10505 for a wrong page, 10526 for an item number out of range and 10525 for a free slot. Other
// errors go on to the caller, so a failed read is not taken for a missing record.
bool TQR4DiskRecordManager::IsSmallRowExists(int32_t SessionID, const TQR4RecordID& RecordID) {
    try {
        TQR4HeldPage(LPageManager, GetCheckedRowPage(SessionID, RecordID, PurposeRead)).Put();
        return true;
    } catch (const EQR4Exception& e) {
        switch (e.NativeError) {
            case 10515: case 10505: case 10524: case 10526: case 10525: return false;
            default: throw;
        }
    }
}

bool TQR4DiskRecordManager::IsLargeRowExists(int32_t SessionID, const TQR4RecordID& RecordID) {
    // The shared check knows about large rows by itself. It looks at the first page only, so true
    // does not promise that the rest of the chain can be read.
    return IsSmallRowExists(SessionID, RecordID);
}

bool TQR4DiskRecordManager::IsRecordExists(TQR4RecordID& RecordID, int32_t SessionID) {
    ReadLock lock(*this);
    // An empty table is answered from the page maps without fetching the page that the id names.
    if (FTablePageMapsManager->GetRecordCount() == 0) return false;
    return FLargeRows ? IsLargeRowExists(SessionID, RecordID) : IsSmallRowExists(SessionID, RecordID);
}

int64_t TQR4DiskRecordManager::GetRecordCount() {
    ReadLock lock(*this);
    return FTablePageMapsManager->GetRecordCount();
}

void TQR4DiskRecordManager::Empty(int32_t SessionID) { FTablePageMapsManager->Empty(SessionID); }

// ---- Navigation ------------------------------------------------------------------------------------

int32_t TQR4DiskRecordManager::GetFirstRecordSlot(const uint8_t* PageData) const {
    // The slot searches return 0xFFFF when the page has no matching record. The callers test for
    // it before they narrow the result to the 16-bit item number.
    for (int32_t s = 0; s < FRecordsPerPage; ++s)
        if (!IsSlotFree(PageData, s)) return s;
    return 0xFFFF;
}

int32_t TQR4DiskRecordManager::GetLastRecordSlot(const uint8_t* PageData) const {
    for (int32_t s = FRecordsPerPage - 1; s >= 0; --s)
        if (!IsSlotFree(PageData, s)) return s;
    return 0xFFFF;
}

int32_t TQR4DiskRecordManager::GetNextRecordSlot(const uint8_t* PageData, int32_t Slot) const {
    // Slot itself need not be in use, so a walk can go on from a record that has been deleted in
    // the meantime. A slot at or past the end gives 0xFFFF, and the caller moves to the next page.
    for (int32_t s = Slot + 1; s < FRecordsPerPage; ++s)
        if (!IsSlotFree(PageData, s)) return s;
    return 0xFFFF;
}

int32_t TQR4DiskRecordManager::GetPriorRecordSlot(const uint8_t* PageData, int32_t Slot) const {
    // The limit keeps the search inside the bitmap when Slot lies beyond the page's rows: with 39
    // rows per page, slot 100 starts at 38. Slot 0 has nothing before it and gives 0xFFFF.
    for (int32_t s = std::min(Slot, FRecordsPerPage) - 1; s >= 0; --s)
        if (!IsSlotFree(PageData, s)) return s;
    return 0xFFFF;
}

inline const uint8_t* TQR4DiskRecordManager::NavigatedPageBuffer(const std::optional<TQR4PageAccess>& Access,
                                                          int32_t SessionID, int32_t PageNo, TQR4HeldPage& Page) {
    // The sources are tried from cheap to dear: the row page copy, a page the session changed,
    // read in place, and last a page held through Page. The result starts at the page header, not
    // at the data.
    if (const uint8_t* copy = FRowCopy.Current(LPageManager, SessionID, PageNo, FIsSynchronizationRequired))
        return copy;
    return UncopiedPageBuffer(Access ? &*Access : nullptr, SessionID, PageNo, Page);
}

const uint8_t* TQR4DiskRecordManager::UncopiedPageBuffer(const TQR4PageAccess* Access, int32_t SessionID,
                                                         int32_t PageNo, TQR4HeldPage& Page) {
    // A page read in place is valid only as long as the caller's access. Without an access this
    // step is left out and the page is held instead, in which case Page keeps the returned bytes
    // valid.
    if (Access != nullptr)
        if (const TQR4Page* changed = FRowCopy.Changed(*Access, LPageManager, SessionID, PageNo))
            return changed->PageBuffer();
    Page.Hold(FRowCopy.Get(LPageManager, SessionID, PageNo, FIsSynchronizationRequired));
    return Page->PageBuffer();
}

// Finds the first or last record of a page and leaves the page's data in Row, so that the row can
// be copied without a second look-up. A page that fails a check, an empty page and an exception
// all give 0xFFFF, which the callers report as grrError.
int32_t TQR4DiskRecordManager::RecordSlotOfPage(int32_t SessionID, int32_t PageNo, bool Last, TNavigatedRow& Row) {
    try {
        TQR4TablePageType type = tptRowStart;
        uint16_t value = 0;
        FTablePageMapsManager->GetPageTypeAndRecordCount(SessionID, PageNo, type, value);
        TQR4HeldPage page(LPageManager, nullptr);
        const uint8_t* buffer = NavigatedPageBuffer(Row.Access, SessionID, PageNo, page);
        if (value == QR4NoTablePage || type != tptRowStart || StoredPageType(buffer) != PageTypeIDTableRows ||
            StoredObjectID(buffer) != LTableData->TableID())
            return 0xFFFF;
        // A large row's page has no slots to search. Row.Data stays null, and that sends
        // ReadNavigatedRow to ReadRow, which follows the chain.
        if (FLargeRows) return 0;
        const uint8_t* data = buffer + LPageManager->PageHeaderSize();
        const int32_t slot = Last ? GetLastRecordSlot(data) : GetFirstRecordSlot(data);
        if (slot != 0xFFFF) {
            // The hold moves to Row because page ends with this block, while Row.Data must stay
            // valid until ReadNavigatedRow has copied the row.
            Row.Page.Hold(page.Release());
            Row.Data = data;
        }
        return slot;
    } catch (const std::exception&) {
        return 0xFFFF;
    }
}

TQR4GetRecordResult TQR4DiskRecordManager::GetFirstRecordID(int32_t SessionID, TQR4GetRecordMode Mode,
                                                            TQR4RecordID& RecordID, TNavigatedRow& Row) {
    // At the first position only a step forward leads to a record. A step back reports the
    // beginning of the table, and there is no current record to read.
    if (Mode == grmCurrent) return grrError;
    if (Mode == grmPrior) return grrBOF;
    int32_t pageNo = -1;
    try {
        pageNo = FTablePageMapsManager->GetFirstRowBeginPageNo(SessionID);
    } catch (const std::exception&) {
        return grrError;
    }
    if (pageNo == -1) return grrEOF;
    if (!Row.Access && WalkLooksAhead()) LookAhead(SessionID, pageNo, true);
    const int32_t slot = RecordSlotOfPage(SessionID, pageNo, false, Row);
    // The maps named this page as holding a row, so finding none means that map and page disagree.
    // That is reported as an error and the page is not skipped.
    if (slot == 0xFFFF) return grrError;
    RecordID.PageNo = pageNo;
    RecordID.PageItemNo = static_cast<uint16_t>(slot);
    return grrOK;
}

TQR4GetRecordResult TQR4DiskRecordManager::GetLastRecordID(int32_t SessionID, TQR4GetRecordMode Mode,
                                                           TQR4RecordID& RecordID, TNavigatedRow& Row) {
    // The mirror image of GetFirstRecordID: only a step back finds a record, a step forward
    // reports the end, and an empty table reports the beginning.
    if (Mode == grmNext) return grrEOF;
    if (Mode == grmCurrent) return grrError;
    int32_t pageNo = -1;
    try {
        pageNo = FTablePageMapsManager->GetLastRowBeginPageNo(SessionID);
    } catch (const std::exception&) {
        return grrError;
    }
    if (pageNo == -1) return grrBOF;
    const int32_t slot = RecordSlotOfPage(SessionID, pageNo, true, Row);
    if (slot == 0xFFFF) return grrError;
    RecordID.PageNo = pageNo;
    RecordID.PageItemNo = static_cast<uint16_t>(slot);
    return grrOK;
}

// Inline: each record step of a walk checks its row page here.
inline const uint8_t* TQR4DiskRecordManager::NavigatedRowPageData(int32_t SessionID, int32_t PageNo,
                                                                  TNavigatedRow& Row, TQR4HeldPage& Page) {
    // Returns the page's data after its header, or null if the map or the header says that it is
    // not a row start page of this table. The bytes stay valid only while Page, or the access in
    // Row, is kept. The map is asked first, as it may get pages of its own.
    TQR4TablePageType type = tptRowStart;
    uint16_t value = 0;
    FTablePageMapsManager->GetPageTypeAndRecordCount(SessionID, PageNo, type, value);
    const uint8_t* buffer = NavigatedPageBuffer(Row.Access, SessionID, PageNo, Page);
    if (value == QR4NoTablePage || type != tptRowStart || StoredPageType(buffer) != PageTypeIDTableRows ||
        StoredObjectID(buffer) != LTableData->TableID())
        return nullptr;
    return buffer + LPageManager->PageHeaderSize();
}

// Inline: GetRecordBuffer, its one caller, takes it for every record step.
inline TQR4GetRecordResult TQR4DiskRecordManager::GetNextRecordID(int32_t SessionID, TQR4GetRecordMode Mode,
                                                                  TQR4RecordID& RecordID, TNavigatedRow& Row) {
    // The id is accepted unchecked here. Row.Data is still null, so ReadNavigatedRow makes the
    // checks when it reads the row.
    if (Mode == grmCurrent) return grrOK;
    const bool forward = Mode == grmNext;
    try {
        if (!FLargeRows) {
            TQR4HeldPage page(LPageManager, nullptr);
            const uint8_t* data = NavigatedRowPageData(SessionID, RecordID.PageNo, Row, page);
            if (data == nullptr) return grrError;
            // The search stays on the current page as long as it has another record in this
            // direction. Only then does the page map give the next or prior row page, where the
            // walk enters at the first or the last record.
            const int32_t slot = forward ? GetNextRecordSlot(data, RecordID.PageItemNo)
                                         : GetPriorRecordSlot(data, RecordID.PageItemNo);
            if (slot != 0xFFFF) {
                RecordID.PageItemNo = static_cast<uint16_t>(slot);
                Row.Page.Hold(page.Release());
                Row.Data = data;
                return grrOK;
            }
        }
        // Large rows come here directly, as each start page holds a single row. Running out of
        // pages is the normal end of a walk, not an error.
        const int32_t pageNo = forward ? FTablePageMapsManager->GetNextRowBeginPageNo(SessionID, RecordID.PageNo)
                                       : FTablePageMapsManager->GetPriorRowBeginPageNo(SessionID, RecordID.PageNo);
        if (pageNo == -1) return forward ? grrEOF : grrBOF;
        if (forward && !Row.Access && WalkLooksAhead()) LookAhead(SessionID, pageNo, false);
        const int32_t slot = RecordSlotOfPage(SessionID, pageNo, !forward, Row);
        if (slot == 0xFFFF) return grrError;
        RecordID.PageNo = pageNo;
        RecordID.PageItemNo = static_cast<uint16_t>(slot);
        return grrOK;
    } catch (const std::exception&) {
        return grrError;
    }
}

// For a read of a given record, where no step has left page data in Row. False leaves Row
// unchanged, and the caller goes to ReadRow, which raises the exact error.
bool TQR4DiskRecordManager::CheckedRowThroughCopy(int32_t SessionID, const TQR4RecordID& RecordID,
                                                  TNavigatedRow& Row) {
    TQR4HeldPage page(LPageManager, nullptr);
    const uint8_t* data = NavigatedRowPageData(SessionID, RecordID.PageNo, Row, page);
    if (data == nullptr || RecordID.PageItemNo >= FRecordsPerPage) return false;
    if (IsSlotFree(data, RecordID.PageItemNo)) return false;
    Row.Page.Hold(page.Release());
    Row.Data = data;
    return true;
}

// Taken into GetRecordBuffer, its one caller, for every record step.
[[gnu::always_inline]] inline void TQR4DiskRecordManager::ReadNavigatedRow(TQR4NavigationInfo& NavigationInfo,
                                                                           TNavigatedRow& Row) {
    const TQR4FieldDefs& defs = LTableData->FieldDefs();
    const bool items = defs.VarcharOrBLOBFieldsExists();
    // The navigation checked the page as ReadRow would: the row is copied from it. A
    // read of a given record checks it the same way through the row copy; only a page
    // that fails a check goes to ReadRow, for its error.
    const auto readRow = [&](uint8_t* Buffer) {
        // Page data is missing after a large row or a read of the current record. A large row
        // always goes to ReadRow; a small one gets there only if its check through the copy fails.
        if (Row.Data == nullptr &&
            (FLargeRows || !CheckedRowThroughCopy(NavigationInfo.SessionID, NavigationInfo.RecordID, Row))) {
            ReadRow(NavigationInfo.SessionID, NavigationInfo.RecordID, Buffer);
            return;
        }
        const int32_t offset = BitmapSize() + NavigationInfo.RecordID.PageItemNo * FDiskRecordBufferSize;
        rowplan::MoveRun(Buffer, Row.Data + offset, FDiskRecordBufferSize);
        // The page is let go as soon as the row has been copied, so it is no longer held while the
        // varchar items are read from other pages.
        Row.Data = nullptr;
        Row.Page.Put();
    };
    try {
        if (items) {
            readRow(FDiskRecordBuffer);
            DiskRecordBufferToRecordBuffer(NavigationInfo.SessionID, defs, NavigationInfo.RecordBuffer,
                                           Row.Access ? &*Row.Access : nullptr);
        } else {
            // Without varchar and BLOB fields the disk row serves as the memory record as it is,
            // so it is read straight into the caller's buffer. What remains is the terminator test
            // that the conversion would have made.
            readRow(NavigationInfo.RecordBuffer);
            for (int32_t f = 0; f < defs.Count(); ++f) {
                const TQR4FieldDef& def = *defs.GetItem(f);
                if (IsNullField(NavigationInfo.RecordBuffer, f)) continue;
                if ((def.BaseFieldType == bftChar || def.BaseFieldType == bftWideChar) &&
                    !HasTerminator(NavigationInfo.RecordBuffer + def.MemoryOffset, def.MemoryDataSize,
                                   def.BaseFieldType == bftWideChar))
                    RaiseTooLong(def, def.MemoryDataSize);
            }
        }
    } catch (const std::exception&) {
        // Whatever went wrong is reported as one error that names the record: 10519 for a table
        // with items and 10518 for one without. A caller does not see the inner code, such as the
        // 10548 of RaiseTooLong.
        RaiseQR4Error(items ? 10519 : 10518, MsgLoadingRecord,
                      {LTableData->TableName(), NavigationInfo.SessionID, NavigationInfo.RecordID.PageNo,
                       int32_t{NavigationInfo.RecordID.PageItemNo}});
    }
}

// Finds the record that the position flags and the mode ask for, then reads it into the caller's
// buffer. Page and access belong to the inner block and are gone before the hook runs, but the
// manager's read lock still covers the hook.
void TQR4DiskRecordManager::GetRecordBuffer(TQR4NavigationInfo& NavigationInfo) {
    ReadLock lock(*this);
    {
        // The search works on a copy of the id, so reaching the end of the table or failing leaves
        // the caller's position where it was.
        TQR4RecordID id = NavigationInfo.RecordID;
        TQR4GetRecordResult result;
        TNavigatedRow rowPage(LPageManager);
        // Only a read that may take a page in place holds the cache's access throughout
        // (its own gets and puts then take it again at the cost of a count).
        if (FRowCopy.NotesChanged() || FRowItems.Copy.NotesChanged()) rowPage.Access.emplace(*LPageManager);
        if (NavigationInfo.FirstPosition) {
            result = GetFirstRecordID(NavigationInfo.SessionID, NavigationInfo.GetRecordMode, id, rowPage);
            // The flag is cleared only once a record was found. After an empty table or an error,
            // the next call starts from the first position again.
            if (result == grrOK) NavigationInfo.FirstPosition = false;
        } else if (NavigationInfo.LastPosition) {
            result = GetLastRecordID(NavigationInfo.SessionID, NavigationInfo.GetRecordMode, id, rowPage);
            if (result == grrOK) NavigationInfo.LastPosition = false;
        } else {
            result = GetNextRecordID(NavigationInfo.SessionID, NavigationInfo.GetRecordMode, id, rowPage);
        }
        NavigationInfo.GetRecordResult = result;
        if (result != grrOK) return;
        // Set before the read because ReadNavigatedRow takes the record from NavigationInfo. If
        // the read raises, the position has therefore already moved to that record.
        NavigationInfo.RecordID = id;
        ReadNavigatedRow(NavigationInfo, rowPage);
    }
    // The hook runs without the page cache's access, as a caller of the read would.
    if (ReadHookSlot()) ReadHookSlot()(NavigationInfo);
}

// An empty hook switches the calls off, as GetRecordBuffer tests the slot before it uses it.
void TQR4DiskRecordManager::SetReadHook(TReadHook Hook) { ReadHookSlot() = std::move(Hook); }

// ---- Record numbers --------------------------------------------------------------------------------

int32_t TQR4DiskRecordManager::NthRecordSlot(int32_t SessionID, int32_t PageNo, int32_t Position) {
    // Position counts used slots from 0. With slots 0, 2 and 5 in use, position 1 gives slot 2 and
    // position 3 gives -1.
    TQR4HeldPage page(LPageManager, LPageManager->GetPage(SessionID, PageNo, FIsSynchronizationRequired));
    int32_t seen = 0;
    for (int32_t s = 0; s < FRecordsPerPage; ++s) {
        if (IsSlotFree(page.Data(), s)) continue;
        if (seen == Position) return s;
        ++seen;
    }
    return -1;
}

int64_t TQR4DiskRecordManager::GetRecNoByRecordID(const TQR4RecordID& RecordID, int32_t SessionID) {
    const int64_t base = FTablePageMapsManager->GetRecNoByRecordID(SessionID, RecordID);
    // A negative result from the maps is passed on as it is, before any page is fetched. Otherwise
    // base is the number of records before this page, to which the place within the page is added.
    if (base < 0) return base;
    if (FLargeRows) return base + 1;
    TQR4HeldPage page(LPageManager, LPageManager->GetPage(SessionID, RecordID.PageNo, FIsSynchronizationRequired));
    int64_t i = 0;
    for (int32_t s = 0; s < FRecordsPerPage; ++s) {
        if (IsSlotFree(page.Data(), s)) continue;
        ++i;
        // Stops at the record itself, after counting it. With 50 records before the page and slots
        // 0, 2 and 5 in use, item 5 gives 50 + 3 = 53. If the item's own slot is free, the next
        // used slot is counted in its place.
        if (s >= RecordID.PageItemNo) break;
    }
    return base + i;
}

TQR4RecordID TQR4DiskRecordManager::GetRecordIDByRecNo(int64_t RecNo, int32_t SessionID) {
    // Record numbers start at 1, while the maps count from 0. For small rows the id returned here
    // holds a position among the page's records, not yet a slot: number 53 in a page with 50
    // records before it gives position 2, which NthRecordSlot turns into slot 5 if slots 0, 2 and
    // 5 are used.
    TQR4RecordID id = FTablePageMapsManager->GetRecordIDByRecNo(SessionID, RecNo - 1);
    if (id.PageNo == -1 || FLargeRows) return id;
    const int32_t slot = NthRecordSlot(SessionID, id.PageNo, id.PageItemNo);
    // The map promised more records than the bitmap shows. The id then comes back with page number
    // -1, the same answer as for a record number that the maps don't find.
    if (slot < 0) {
        id.PageNo = -1;
        return id;
    }
    id.PageItemNo = static_cast<uint16_t>(slot);
    return id;
}

int64_t TQR4DiskRecordManager::GetApproximateRecNo(const TQR4RecordID& RecordID, int32_t SessionID) {
    // Gives the number of the first record on the page without reading the page itself, so a small
    // row's result can be too low by its place within the page.
    return FTablePageMapsManager->GetRecNoByRecordID(SessionID, RecordID) + 1;
}

}  // namespace qr4
