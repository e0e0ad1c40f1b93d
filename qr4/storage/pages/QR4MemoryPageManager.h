#pragma once
// The page store of in-memory tables: one 4096-byte block per page slot, kept for the
// life of the store. A page borrows its slot's block (it does not own its buffer), so
// whatever a holder writes is in the store at once. Pages have no header.

#include <cstdint>
#include <string>
#include <vector>

#include "qr4/crypto/streams/QR4BitsArray.h"
#include "qr4/crypto/streams/QR4Streams.h"
#include "qr4/storage/pages/QR4Page.h"

namespace qr4 {

class TQR4TemporaryPageManager;

// Slots are added in steps of this many.
inline constexpr int32_t MemoryPageAllocateBy = 50;

class TQR4MemoryPageManager : public TQR4PageManager {
public:
    TQR4MemoryPageManager();
    // Releases every block and the map; never raises. Run Close() first to learn of
    // pages still in use.
    ~TQR4MemoryPageManager() override;

    std::string ClassName() const override { return "TQR4MemoryPageManager"; }

    // 20023 "Index pages are not released" while pages are counted, 20097 while a
    // session has uncommitted pages; nothing is released then. Otherwise releases every
    // block and the map and leaves an empty store.
    void Close();

    // Stream form: the six counts, the map, then one image per slot, in use or not.
    // Loading replaces the whole content; every stored value is checked before a block
    // is made, and a failed load leaves an empty store.
    void LoadFromStream(TQR4Stream& Stream) override;
    void SaveToStream(TQR4Stream& Stream) override;
    void InternalInitPage(TQR4Page* aPage) override;
    void InternalAddPage(TQR4Page* aPage) override;
    void InternalRemovePage(int32_t PageNo) override;
    void InternalReadPage(TQR4Page* aPage) override;
    void InternalWritePage(TQR4Page* aPage) override;

    const TQR4BitsArray& AllocatedPageMap() const { return FAllocatedPageMap; }
    int32_t AllocatedPageCount() const { return FAllocatedPageCount; }
    int32_t AllocateBy() const { return FAllocateBy; }
    int32_t LastAllocatedPageNo() const { return FLastAllocatedPageNo; }
    int32_t DataPtrCount() const { return static_cast<int32_t>(FDataPtrs.size()); }
    // The block of a slot; nil for a number without one.
    uint8_t* DataPtr(int32_t PageNo) const;
    bool IsPageAllocated(int32_t PageNo) const;

private:
    // Its temporary twin empties the inner store it owns.
    friend class TQR4TemporaryPageManager;

    // Frees every block (zero-filled first while encryption is in use) and the map and
    // sets the counts of an empty store; never raises.
    void ReleaseStorage() noexcept;
    // Appends zero-filled blocks until there are NewLength.
    void GrowDataPtrs(size_t NewLength);
    void ReadStoredForm(TQR4Stream& Stream);

    TQR4BitsArray FAllocatedPageMap;
    int32_t FAllocatedPageCount = 0;
    int32_t FAllocateBy = MemoryPageAllocateBy;
    int32_t FLastAllocatedPageNo = 0;
    std::vector<uint8_t*> FDataPtrs;
};

}  // namespace qr4
