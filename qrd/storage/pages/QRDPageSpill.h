#pragma once
// TQRDPageSpill: page images parked in a temporary file of their own, one slot of a
// page's size each, so that a session's changed pages need not all stay in memory
// until its changes are applied. The file is made at the first Store and removed with
// the object. The slots hold the bytes they are given (a cache that parks the pages of
// an enciphered database hands them over enciphered). Slots given back are used again
// before the file grows. Store, Load and Release may be called from several threads.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/SlotRegistry.h"
#include "platform/os/File.h"
#include "platform/os/TempFile.h"

namespace qrd {

class TQRDPageSpill {
public:
    explicit TQRDPageSpill(int32_t PageSize);
    // Removes the file.
    ~TQRDPageSpill() = default;
    TQRDPageSpill(const TQRDPageSpill&) = delete;
    TQRDPageSpill& operator=(const TQRDPageSpill&) = delete;

    // Copies PageSize bytes of Buffer into a free slot and answers it; raises when the
    // file cannot be made (platform::EOSError) or take them (11698; the slot stays free).
    int32_t Store(const uint8_t* Buffer);
    // Store of Count images laid one after another from Images, in turn, each slot into
    // Slots; images bound for new slots at the end of the file go in one transfer. A
    // refusal raises as Store of that image would, after the images before it were
    // stored. Stored counts the images stored, also when it raises.
    void StoreRun(const uint8_t* Images, int32_t Count, int32_t* Slots, int32_t& Stored);
    // Copies the slot's bytes into Buffer; the slot stays taken. Raises 11697 when they
    // cannot be read whole or the slot is not taken.
    void Load(int32_t Slot, uint8_t* Buffer);
    // Load of each slot into its buffer in turn; slots of consecutive numbers are read in
    // one transfer. A refusal raises as Load of that slot would, after the slots before
    // it were read. Loaded counts the slots read, also when it raises.
    void LoadRun(const int32_t* Slots, uint8_t* const* Buffers, int32_t Count, int32_t& Loaded);
    // The slot is free again (its bytes stay in the file until it is used again).
    void Release(int32_t Slot);

    int32_t SlotsInUse();
    // The temporary file's path; empty before the first Store.
    std::string FileName();

private:
    // Store and Load under FGuard.
    int32_t StoreLocked(const uint8_t* Buffer);
    void LoadLocked(int32_t Slot, uint8_t* Buffer);
    // Whether the Count slots from First, all taken, were read whole in one transfer.
    bool LoadedTogether(int32_t First, uint8_t* const* Buffers, int32_t Count);

    std::mutex FGuard;
    int32_t FPageSize;
    common::TSlotRegistry FSlots;
    platform::TempFile FFile;
    std::vector<platform::File::Room> FRooms;  // LoadedTogether's, under FGuard
};

}  // namespace qrd
