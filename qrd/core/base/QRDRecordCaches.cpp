/*
 * Hands out two kinds of reusable objects that callers must give back: raw record buffers, marked
 * in a flag list parallel to the buffer list, and parsed Locate expressions, counted by holders. A
 * request first looks for a match or a free entry and creates one only when there is none. Giving
 * back changes just the flag or the count, so the object stays ready for the next request. Buffers
 * live until the pool is destroyed, expressions until a clear or the cache's end.
 */
#include "qrd/core/base/QRDRecordCaches.h"

#include <algorithm>

#include "platform/text/CaseMap.h"
#include "qrd/core/base/QRDCreators.h"
#include "qrd/core/base/QRDCursor.h"
#include "qrd/crypto/streams/QRDWideStringList.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDMemory.h"

namespace qrd {

namespace {

constexpr int32_t MsgNilPointer = 64980;  // "Nil pointer occured"

}  // namespace

// ---- Record buffer pool ----

TQRDRecordBufferCache::TQRDRecordBufferCache(int32_t aBufferSize) : FBufferSize(aBufferSize) {}

TQRDRecordBufferCache::~TQRDRecordBufferCache() {
    TQRDMemoryManager* manager = GetMemoryManager();
    for (uint8_t*& buffer : FBuffers) {
        if (buffer == nullptr || manager == nullptr) continue;
        // Caught per buffer, so one failure neither leaves the destructor nor keeps the later
        // buffers from being freed.
        try {
            manager->FreeAndNilMem(buffer);
        } catch (...) {
        }
    }
}

uint8_t* TQRDRecordBufferCache::GetBuffer() {
    TQRDWriteLockGuard guard(FSync);
    // Flags 1,1,1 give used = 3 of 3 and the pool grows; flags 1,0,1 give 2 of 3 and the scan
    // below hands out index 1.
    const size_t used = static_cast<size_t>(std::count(FUsedBuffers.begin(), FUsedBuffers.end(), true));
    if (FBuffers.empty() || used == FBuffers.size()) {
        auto* buffer = static_cast<uint8_t*>(MemoryManager().GetMem(FBufferSize));
        try {
            FBuffers.push_back(buffer);
        } catch (...) {
            // The pool does not own the block until push_back succeeds, so it is freed here or
            // lost.
            MemoryManager().FreeAndNilMem(buffer);
            throw;
        }
        FUsedBuffers.resize(FBuffers.size(), false);
        FUsedBuffers.back() = true;
        return buffer;
    }
    // The lowest free index wins. A reused buffer is not cleared here, so the caller must fill it
    // before reading it.
    for (size_t i = 0; i < FBuffers.size(); ++i) {
        if (i < FUsedBuffers.size() && FUsedBuffers[i]) continue;
        if (FUsedBuffers.size() <= i) FUsedBuffers.resize(i + 1, false);
        FUsedBuffers[i] = true;
        return FBuffers[i];
    }
    RaiseQRDError(11763, MsgNilPointer);
}

void TQRDRecordBufferCache::FreeBuffer(uint8_t* Buffer) {
    TQRDWriteLockGuard guard(FSync);
    const auto found = std::find(FBuffers.begin(), FBuffers.end(), Buffer);
    if (found == FBuffers.end()) return;
    const auto index = static_cast<size_t>(found - FBuffers.begin());
    if (index < FUsedBuffers.size()) FUsedBuffers[index] = false;
}

// ---- Locate cache ----

TQRDFindRecordCache::TQRDFindRecordCache(TQRDTableData* aTableData) : LTableData(aTableData) {}

TQRDFindRecordCache::~TQRDFindRecordCache() = default;

void TQRDFindRecordCache::Clear(bool bClearAll) {
    TQRDWriteLockGuard guard(FSync);
    if (bClearAll) {
        FItems.clear();
        return;
    }
    std::erase_if(FItems, [](const std::unique_ptr<TQRDFindRecordCacheItem>& Item) { return Item->UseCount == 0; });
}

// The key values take no part in the lookup or the parse, so one item serves searches for
// different values. The returned pointer stays valid while FItems grows, because the vector moves
// only the owning pointers.
TQRDFindRecordCacheItem* TQRDFindRecordCache::GetCacheItem(TQRDCursor* Cursor, const std::u16string& KeyFields,
                                                           const platform::Variant&, bool CaseInsensitive,
                                                           bool PartialKey) {
    // The key: the key-field list (its name CRC first, then the upper-cased text)
    // and the two options the expression is parsed with.
    const uint32_t crc = GetNameCRC(KeyFields, true);
    std::u16string fieldNames = platform::UpperCaseWide(KeyFields);
    TQRDWriteLockGuard guard(FSync);
    for (const std::unique_ptr<TQRDFindRecordCacheItem>& item : FItems) {
        // The CRC rejects most mismatches cheaply; the text is still compared because different
        // lists can share a CRC.
        if (item->FieldNamesCRC == crc && item->FieldNames == fieldNames && item->CaseInsensitive == CaseInsensitive &&
            item->PartialKey == PartialKey) {
            ++item->UseCount;
            return item.get();
        }
    }
    auto item = std::make_unique<TQRDFindRecordCacheItem>();
    item->FieldNamesCRC = crc;
    item->FieldNames = std::move(fieldNames);
    item->CaseInsensitive = CaseInsensitive;
    item->PartialKey = PartialKey;
    item->UseCount = 1;
    // A parse failure frees the new item with its expression, and the error passes on.
    item->SearchExpression = TQRDCreators::CreateCursorExpression(Cursor != nullptr ? Cursor->Session() : nullptr);
    TQRDWideStringList names;
    SplitNameList(KeyFields, names);
    // Parsed under the lock, so a second request for the same key waits and then finds this item.
    item->SearchExpression->ParseForLocate(Cursor, names, CaseInsensitive, PartialKey);
    FItems.push_back(std::move(item));
    return FItems.back().get();
}

void TQRDFindRecordCache::PutCacheItem(TQRDFindRecordCacheItem* pItem) {
    TQRDWriteLockGuard guard(FSync);
    for (const std::unique_ptr<TQRDFindRecordCacheItem>& item : FItems) {
        if (item.get() == pItem) {
            // The count is unsigned: a decrement at 0 would wrap to 4294967295 and Clear(false)
            // would never drop the item.
            if (item->UseCount > 0) --item->UseCount;
            return;
        }
    }
}

}  // namespace qrd
