#pragma once
// TQR4PageSpill: page images parked in a temporary file of their own, one slot of a
// page's size each, so that a session's changed pages need not all stay in memory until
// its changes are applied. The file is made at the first Store and removed with the
// object. The bytes go through the store's coder on their way out and back (a database
// that is enciphered parks its pages enciphered as its file holds them). Slots given
// back are used again before the file grows.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/SlotRegistry.h"

namespace qr4 {

class TQR4FileStream;

class TQR4PageSpill {
public:
    // Turns PageSize bytes in place into their parked form, or back.
    using TCoder = std::function<void(uint8_t* Buffer, int32_t Count)>;
    // Whether the coders change the bytes at this moment; while it answers false the
    // images go out and come back as they are, without the coders and the scratch copy.
    // Empty: they always may.
    using TCodes = std::function<bool()>;

    TQR4PageSpill(int32_t PageSize, TCoder Encode = {}, TCoder Decode = {}, TCodes Codes = {});
    // Removes the file; the scratch bytes are wiped.
    ~TQR4PageSpill();
    TQR4PageSpill(const TQR4PageSpill&) = delete;
    TQR4PageSpill& operator=(const TQR4PageSpill&) = delete;

    // Copies PageSize bytes of Buffer into a free slot and answers it; raises when the
    // file cannot be made or take them (the slot stays free, Buffer as it was).
    int32_t Store(const uint8_t* Buffer);
    // Stores Count images, their slots into Slots; Stored tells how many were, also when it
    // raises (then with the error of Store of the next one). As with Store, slots given back
    // are used before the file grows: the longest runs of them first (the lower of equal
    // ones first; a run that holds them all counts as Count long), the images left after
    // the file's last slot; all in slot order, the slots that follow one another in one
    // transfer for each 64 (coded in scratch space first). A single image is stored as
    // Store stores it.
    void StoreMany(const uint8_t* const* Buffers, int32_t Count, int32_t* Slots, int32_t& Stored);
    // Copies the slot's bytes into Buffer; the slot stays taken. Raises 11697 when they
    // cannot be read whole. The taken slots that follow it come in the same transfer and are
    // kept, as the file holds them, in a few runs, the least recently used replaced; a load
    // answers a kept one without reading, and a slot written again or given back is no
    // longer kept.
    void Load(int32_t Slot, uint8_t* Buffer);
    // Loads Count slots into their buffers as Load of each in turn would; Loaded tells how
    // many were, also when it raises (then with the error of Load of the next one). Slots
    // that follow one another come in one transfer for each 64.
    void LoadMany(const int32_t* Slots, uint8_t* const* Buffers, int32_t Count, int32_t& Loaded);
    // The slot is free again (its bytes stay in the file until it is used again).
    void Release(int32_t Slot);

    // Runs of slots kept after loads, and the slots a run holds at most (0: none are kept,
    // the pages are too large).
    static constexpr int32_t KeptRuns = 16;
    int32_t KeptRunLength() const { return FKeptLength; }

    int32_t SlotsInUse() const { return FSlots.InUse(); }
    // Transfers of stored images to the file (for tests).
    int64_t WriteTransfers() const { return FWriteTransfers; }
    // Transfers of slots loaded back (for tests).
    int64_t ReadTransfers() const { return FReadTransfers; }

private:
    void MakeFile();
    void GrowScratch(size_t Size);
    // Count slots for a store, in slot order (see StoreMany).
    void ChooseSlots(int32_t* Slots, int32_t Count) const;
    // Count images into the slots that follow one another from Slot on, in one transfer;
    // false when the file does not take them all (nothing taken).
    bool WriteImages(int32_t Slot, const uint8_t* const* Buffers, int32_t Count);
    // The image into the slot (not taken here); raises as Store does.
    void WriteImage(int32_t Slot, const uint8_t* Buffer);
    // Count taken slots that follow one another, from Slot on, in one transfer; false when
    // the file does not give them all.
    bool ReadImages(int32_t Slot, uint8_t* const* Buffers, int32_t Count);
    // Whether an image going out, or one come back, goes through its coder now.
    bool Encodes() const { return FEncode && (!FCodes || FCodes()); }
    bool Decodes() const { return FDecode && (!FCodes || FCodes()); }
    // The slot's kept image into Buffer (as the file holds it); false when it is not kept.
    bool LoadKept(int32_t Slot, uint8_t* Buffer);
    // Reads the slot and the taken ones that follow it into a kept run, the slot's image
    // into Buffer (as the file holds it); false when none follows it or the slot's image was
    // not read whole (then nothing is kept of it).
    bool ReadAhead(int32_t Slot, uint8_t* Buffer);
    // The slots from First on, Count of them, are no longer kept.
    void DropKept(int32_t First, int32_t Count);
    uint8_t* KeptImage(int32_t Run, int32_t Index) {
        return FKeptBytes.data() + static_cast<size_t>(Run * FKeptLength + Index) * static_cast<size_t>(FPageSize);
    }

    // A run of slots read together: bit i of Kept tells that slot First + i is kept.
    struct TKeptRun {
        int32_t First = 0;
        uint32_t Kept = 0;
        uint64_t LastUsed = 0;
    };

    int32_t FPageSize;
    int64_t FWriteTransfers = 0;
    int64_t FReadTransfers = 0;
    TCoder FEncode;
    TCoder FDecode;
    TCodes FCodes;
    common::TSlotRegistry FSlots;
    std::vector<uint8_t> FScratch;
    std::u16string FFileName;
    std::unique_ptr<TQR4FileStream> FFile;
    int32_t FKeptLength;
    uint64_t FKeptClock = 0;
    TKeptRun FKept[KeptRuns];
    std::vector<uint8_t> FKeptBytes;  // the runs' images, made at the first read ahead
};

}  // namespace qr4
