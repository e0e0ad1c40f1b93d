#pragma once
// The page manager of in-memory tables: every page number has a buffer of its own that
// the pages borrow, so index pages are changed in place.

#include <cstdint>
#include <vector>

#include "qrd/crypto/streams/QRDBitsArray.h"
#include "qrd/foundation/QRDCriticalSection.h"
#include "qrd/storage/pages/QRDPageManager.h"

namespace qrd {

inline constexpr int32_t QRDMemoryPageSize = 4096;
inline constexpr int32_t QRDMemoryPageAllocateBy = 50;

class TQRDMemoryPageManager : public TQRDPageManager {
public:
    TQRDMemoryPageManager();
    // Releases every stored buffer; never raises (Close reports pages still counted).
    ~TQRDMemoryPageManager() override;

    std::string ClassName() const override { return "TQRDMemoryPageManager"; }

    // 20023 while pages are counted (nothing is released then); otherwise releases
    // every stored buffer and the map, leaving an empty manager.
    void Close();

    void Lock(bool Exclusive);
    void Unlock();

    void LoadFromStream(platform::TStream& Stream) override;
    void SaveToStream(platform::TStream& Stream) override;
    int32_t DirectAddPage() override;
    void InitPage(TQRDPage* aPage) override;
    void InternalAddPage(TQRDPage* aPage) override;
    void InternalRemovePage(int32_t PageNo) override;
    void InternalReadPage(TQRDPage* aPage) override;
    void InternalWritePage(TQRDPage* aPage) override;

    int32_t AllocatedPageCount() const { return FAllocatedPageCount; }
    int32_t LastAllocatedPageNo() const { return FLastAllocatedPageNo; }
    int32_t AllocateBy() const { return FAllocateBy; }
    // The number of stored buffers and one of them (nil outside the list).
    int32_t DataPtrCount() const { return static_cast<int32_t>(FDataPtrs.size()); }
    uint8_t* DataPtr(int32_t PageNo) const;
    bool IsPageAllocated(int32_t PageNo) const;

private:
    // Frees every stored buffer (a failure on one does not stop the others) and the map.
    void ReleaseStorage() noexcept;
    // Adds zero-filled buffers until the list holds NewLength.
    void GrowDataPtrs(size_t NewLength);
    void WriteHeaderItems(platform::TStream& Stream);
    void ReadHeaderItems(platform::TStream& Stream);

    TQRDBitsArray FAllocatedPageMap;
    int32_t FAllocatedPageCount = 0;
    int32_t FAllocateBy = QRDMemoryPageAllocateBy;
    int32_t FLastAllocatedPageNo = 0;
    std::vector<uint8_t*> FDataPtrs;
    TQRDReadWriteThreadSyncByCriticalSections FThreadSync;
    TQRDMemoryManagerHolder FMemory;
};

}  // namespace qrd
