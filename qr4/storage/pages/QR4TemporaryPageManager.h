#pragma once
// The page store of temporary tables: pages numbered below the budget live in an inner
// memory page store under the same numbers, every further page in a temporary stream,
// page n at byte (n - budget) x 4096. The stream is made on first need and moves from
// memory to a temporary file as it grows. Numbers at or above the budget are never
// handed out again.

#include <cstdint>
#include <memory>
#include <string>

#include "qr4/crypto/streams/QR4BitsArray.h"
#include "qr4/crypto/streams/QR4Streams.h"
#include "qr4/storage/pages/QR4MemoryPageManager.h"
#include "qr4/storage/pages/QR4Page.h"

namespace qr4 {

class TQR4TemporaryPageManager : public TQR4PageManager {
public:
    // The budget is the process's temporary page budget at this moment.
    TQR4TemporaryPageManager();
    // With a budget of its own.
    explicit TQR4TemporaryPageManager(int32_t MaxMemoryPageCount);
    // Releases the map, the temporary stream and the inner store; never raises. Run
    // Close() first to learn of pages still in use.
    ~TQR4TemporaryPageManager() override;

    std::string ClassName() const override { return "TQR4TemporaryPageManager"; }

    // 20036 "Index pages are not released" while pages are counted, 20097 while a
    // session has uncommitted pages; nothing is released then. Otherwise releases the
    // map and the temporary stream and closes the inner store.
    void Close();

    // Stream form: the inner store's form, the map, the counts, the stream's size and
    // its bytes. Loading replaces the whole content and the budget, checks every stored
    // value before it makes or copies anything, leaves the source after the copied
    // bytes, and leaves an empty store when it fails.
    void LoadFromStream(TQR4Stream& Stream) override;
    void SaveToStream(TQR4Stream& Stream) override;
    void InternalInitPage(TQR4Page* aPage) override;
    void InternalAddPage(TQR4Page* aPage) override;
    void InternalRemovePage(int32_t PageNo) override;
    void InternalReadPage(TQR4Page* aPage) override;
    void InternalWritePage(TQR4Page* aPage) override;

    const TQR4BitsArray& AllocatedPageMap() const { return FAllocatedPageMap; }
    int32_t AllocatedPageCount() const { return FAllocatedPageCount; }
    int32_t MaxMemoryPageCount() const { return FMaxMemoryPageCount; }
    TQR4TemporaryStream* TempPageFile() const { return FTempPageFile.get(); }
    TQR4MemoryPageManager& MemoryPageManager() const { return *FMemoryPageManager; }
    bool IsPageAllocated(int32_t PageNo) const;
    // Where page PageNo (at or above the budget) lies in the temporary stream.
    int64_t PagePosition(int32_t PageNo) const;

private:
    void MakeTempPageFile();
    // Frees the map and the stream, empties the inner store and sets the counts of an
    // empty store; the budget stays. Never raises.
    void ReleaseStorage() noexcept;
    void ReadStoredForm(TQR4Stream& Stream);

    TQR4BitsArray FAllocatedPageMap;
    int32_t FAllocatedPageCount = 0;
    std::unique_ptr<TQR4TemporaryStream> FTempPageFile;
    int32_t FMaxMemoryPageCount;
    std::unique_ptr<TQR4MemoryPageManager> FMemoryPageManager;
};

}  // namespace qr4
