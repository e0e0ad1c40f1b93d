#include "qrd/core/base/QRDRecordCaches.h"

#include "platform/text/Errors.h"
#include "qrd/foundation/QRDMemory.h"

namespace qrd {

namespace {

[[noreturn]] void RaiseAbstract(const char* ClassName, const char* Operation) {
    throw platform::EAbstractError(ClassName, Operation);
}

}  // namespace

// ---- Record buffer pool ----

TQRDRecordBufferCache::TQRDRecordBufferCache(int32_t aBufferSize) : FBufferSize(aBufferSize) {}

TQRDRecordBufferCache::~TQRDRecordBufferCache() {
    TQRDMemoryManager* manager = GetMemoryManager();
    for (uint8_t*& buffer : FBuffers) {
        if (buffer == nullptr || manager == nullptr) continue;
        try {
            manager->FreeAndNilMem(buffer);
        } catch (...) {
        }
    }
}

// Filled by the table behaviour that comes with the record operations.
uint8_t* TQRDRecordBufferCache::GetBuffer() { RaiseAbstract("TQRDRecordBufferCache", "GetBuffer"); }
void TQRDRecordBufferCache::FreeBuffer(uint8_t*) { RaiseAbstract("TQRDRecordBufferCache", "FreeBuffer"); }

// ---- Locate cache ----

TQRDFindRecordCache::TQRDFindRecordCache(TQRDTableData* aTableData) : LTableData(aTableData) {}

TQRDFindRecordCache::~TQRDFindRecordCache() = default;

void TQRDFindRecordCache::Clear(bool) { RaiseAbstract("TQRDFindRecordCache", "Clear"); }
TQRDFindRecordCacheItem* TQRDFindRecordCache::GetCacheItem(TQRDCursor*, const std::u16string&,
                                                           const platform::Variant&, bool, bool) {
    RaiseAbstract("TQRDFindRecordCache", "GetCacheItem");
}
void TQRDFindRecordCache::PutCacheItem(TQRDFindRecordCacheItem*) {
    RaiseAbstract("TQRDFindRecordCache", "PutCacheItem");
}

}  // namespace qrd
