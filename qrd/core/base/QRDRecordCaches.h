#pragma once
// The two caches a table data keeps while at least one cursor has the table open:
// a pool of scratch record buffers of the table's record size, and the parsed
// Locate expressions keyed by the names of their key fields. Both are shared by
// the cursors of the table and serialise every operation on their own lock.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/Variant.h"
#include "qrd/foundation/QRDCriticalSection.h"
#include "qrd/foundation/QRDExpressionBase.h"

namespace qrd {

class TQRDCursor;
class TQRDTableData;

class TQRDRecordBufferCache {
public:
    // An empty pool of buffers of aBufferSize bytes.
    explicit TQRDRecordBufferCache(int32_t aBufferSize);
    TQRDRecordBufferCache(const TQRDRecordBufferCache&) = delete;
    TQRDRecordBufferCache& operator=(const TQRDRecordBufferCache&) = delete;
    // Frees every pooled buffer (a failure of one is dropped).
    ~TQRDRecordBufferCache();

    // A buffer no one holds, made when every pooled one is handed out.
    uint8_t* GetBuffer();
    // Hands a buffer back to the pool; an address not in the pool changes nothing.
    void FreeBuffer(uint8_t* Buffer);

    int32_t BufferSize() const { return FBufferSize; }
    // Diagnostics: the pooled buffers and which of them are handed out.
    const std::vector<uint8_t*>& Buffers() const { return FBuffers; }
    const std::vector<bool>& UsedBuffers() const { return FUsedBuffers; }

protected:
    TQRDReadWriteThreadSyncBySingleCriticalSection FSync;
    std::vector<uint8_t*> FBuffers;  // engine memory blocks, owned
    int32_t FBufferSize;
    std::vector<bool> FUsedBuffers;  // true: buffer i is handed out
};

// One cached Locate expression. Its key is the key-field list (its name CRC, then
// the upper-cased text) with the two options it was parsed with.
struct TQRDFindRecordCacheItem {
    uint32_t FieldNamesCRC = 0;  // name CRC of the upper-cased key-field list
    std::u16string FieldNames;   // the upper-cased key-field list
    bool CaseInsensitive = false;
    bool PartialKey = false;
    std::unique_ptr<TQRDExpressionBase> SearchExpression;
    uint32_t UseCount = 0;  // users holding the item
};

class TQRDFindRecordCache {
public:
    explicit TQRDFindRecordCache(TQRDTableData* aTableData);
    TQRDFindRecordCache(const TQRDFindRecordCache&) = delete;
    TQRDFindRecordCache& operator=(const TQRDFindRecordCache&) = delete;
    // Frees every item with its expression.
    ~TQRDFindRecordCache();

    // With bClearAll every item goes, else only those no one holds.
    void Clear(bool bClearAll);
    // The item of KeyFields (and the options), held once more; a new one parsed for
    // Locate when none is cached.
    TQRDFindRecordCacheItem* GetCacheItem(TQRDCursor* Cursor, const std::u16string& KeyFields,
                                          const platform::Variant& KeyValues, bool CaseInsensitive,
                                          bool PartialKey);
    // Releases one hold of an item.
    void PutCacheItem(TQRDFindRecordCacheItem* pItem);

    TQRDTableData* TableData() const { return LTableData; }
    const std::vector<std::unique_ptr<TQRDFindRecordCacheItem>>& Items() const { return FItems; }

protected:
    TQRDReadWriteThreadSyncBySingleCriticalSection FSync;
    std::vector<std::unique_ptr<TQRDFindRecordCacheItem>> FItems;
    TQRDTableData* LTableData;
};

}  // namespace qrd
