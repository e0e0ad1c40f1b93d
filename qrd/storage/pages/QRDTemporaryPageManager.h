#pragma once
// The page manager of temporary tables: pages numbered below the in-memory budget live
// in a memory page manager, the others in a temporary stream, page n at byte offset
// (n - budget) x PageSize.

#include <cstdint>
#include <memory>

#include "qrd/crypto/streams/QRDBitsArray.h"
#include "qrd/crypto/streams/QRDTempStreams.h"
#include "qrd/storage/pages/QRDMemoryPageManager.h"
#include "qrd/storage/pages/QRDPageManager.h"

namespace qrd {

class TQRDTemporaryPageManager : public TQRDPageManager {
public:
    // The budget is the process-wide limit (GetTemporaryMaxMemoryPageCount).
    TQRDTemporaryPageManager();
    // With a budget of its own.
    explicit TQRDTemporaryPageManager(int32_t MaxMemoryPageCount);
    // Releases the map, the temporary stream and the memory page manager; never raises.
    ~TQRDTemporaryPageManager() override;

    std::string ClassName() const override { return "TQRDTemporaryPageManager"; }

    // 20036 while pages are counted (nothing is released then); otherwise releases the
    // temporary stream and the map and closes the memory page manager.
    void Close();

    void LoadFromStream(platform::TStream& Stream) override;
    void SaveToStream(platform::TStream& Stream) override;
    int32_t DirectAddPage() override;
    void InitPage(TQRDPage* aPage) override;
    void InternalAddPage(TQRDPage* aPage) override;
    void InternalRemovePage(int32_t PageNo) override;
    void InternalReadPage(TQRDPage* aPage) override;
    void InternalWritePage(TQRDPage* aPage) override;

    int32_t AllocatedPageCount() const { return FAllocatedPageCount; }
    int32_t MaxMemoryPageCount() const { return FMaxMemoryPageCount; }
    TQRDTemporaryStream* TempPageFile() const { return FTempPageFile.get(); }
    TQRDMemoryPageManager& MemoryPageManager() const { return *FMemoryPageManager; }
    bool IsPageAllocated(int32_t PageNo) const;

private:
    // Hands out and counts one number; MemoryPage tells whether it lives in memory.
    int32_t AllocateNumber(bool& MemoryPage);
    void MakeTempPageFile();
    int64_t FileOffset(int32_t PageNo) const;

    TQRDBitsArray FAllocatedPageMap;
    int32_t FAllocatedPageCount = 0;
    std::unique_ptr<TQRDTemporaryStream> FTempPageFile;
    int32_t FMaxMemoryPageCount;
    std::unique_ptr<TQRDMemoryPageManager> FMemoryPageManager;
};

}  // namespace qrd
