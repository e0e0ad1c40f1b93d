#pragma once
// The records of an in-memory table: one growing array of fixed-size slots, one
// record per slot, and a bitmap of deleted slots. A record's id is its slot number
// (PageItemNo 0); new records always go after the last live slot, so slot numbers
// grow in insertion order until the manager is emptied.

#include <array>
#include <cstdint>

#include "qrd/core/base/QRDRecordManager.h"
#include "qrd/foundation/QRDMemory.h"

namespace qrd {

class TQRDTableData;

// The slot cursor while records are loaded from a stream.
struct TQRDLoadingRecordsInfo {
    uint8_t* pFlag = nullptr;
    int32_t BitNo = 0;
    int32_t ByteNo = 0;
};

class TQRDMemoryRecordManager : public TQRDBaseRecordManager {
public:
    // 10011 for a record size of 0. AllocRecordsBy: the slots of the first allocation
    // (0 or less: one slot at a time).
    TQRDMemoryRecordManager(TQRDTableData* aTableData, int32_t RecordBufferSize, int32_t AllocRecordsBy);
    ~TQRDMemoryRecordManager() override;

    void Empty(int32_t SessionID) override;
    bool AddRecord(uint8_t* RecordBuffer, TQRDRecordID& RecordID, int32_t SessionID) override;
    bool UpdateRecord(uint8_t* RecordBuffer, const TQRDRecordID& RecordID, int32_t SessionID) override;
    bool DeleteRecord(TQRDRecordID& RecordID, int32_t SessionID) override;
    bool IsRecordExists(TQRDRecordID& RecordID, int32_t SessionID) override;
    // 10019 when the record cannot be copied out.
    void GetRecordBuffer(TQRDNavigationInfo& NavigationInfo) override;
    int64_t GetApproximateRecNo(const TQRDRecordID& RecordID, int32_t SessionID) override;
    // Allocated count, no-deletes flag, first and last slot, then the flag block
    // (write codes 10444–10448, read codes 10449–10453).
    void SaveToStream(platform::TStream& Stream) override;
    void LoadFromStream(platform::TStream& Stream) override;
    // The same, also checking that exactly RecordCount live slots lie between the
    // first and the last (10453); -1 skips that check.
    void LoadFromStream(platform::TStream& Stream, int64_t RecordCount);
    // Puts the next loaded record into the slot it had when saved (10454, 10847).
    void AddLoadedRecord(uint8_t* RecordBuffer, int32_t& RecordPos) override;

    // Releases the stored BLOB values that the new record replaces or clears, and
    // marks every BLOB field of Source not modified.
    void RewriteBLOBValues(uint8_t* SourceRecordBuffer, uint8_t* DestRecordBuffer);

    // The stored record of a slot (nil outside the allocated slots).
    uint8_t* SlotBuffer(int32_t Slot) const;
    bool IsSlotDeleted(int32_t Slot) const;
    int32_t AllocatedRecordCount() const { return FAllocatedRecordCount; }
    int32_t AllocRecordsBy() const { return FAllocRecordsBy; }
    int32_t FirstRecordID() const { return FFirstRecordID; }
    int32_t LastRecordID() const { return FLastRecordID; }
    bool NoRecordsDeleted() const { return FNoRecordsDeleted; }
    uint8_t LiveSlotsInByte(uint8_t Value) const { return FBitsTable[Value]; }
    const uint8_t* DeleteFlags() const { return FDeleteFlagBuffer; }

private:
    bool Grow(int32_t Slot);
    void SetDeleted(int32_t Slot, bool Deleted);
    int32_t FlagBytes(int32_t Slots) const { return static_cast<int32_t>((static_cast<int64_t>(Slots) + 7) / 8); }

    TQRDTableData* LTableData;
    uint8_t* FRecordBuffer = nullptr;
    uint8_t* FDeleteFlagBuffer = nullptr;
    int32_t FAllocatedRecordCount = 0;
    int32_t FAllocRecordsBy = 0;
    int32_t FFirstRecordID = 0;
    int32_t FLastRecordID = 0;
    std::array<uint8_t, 256> FBitsTable{};
    bool FNoRecordsDeleted = true;
    TQRDLoadingRecordsInfo FLoadingRecordInfo;
    TQRDMemoryManagerHolder FMemory;
};

// The slot of the 0-based RecNo-th live record; -1 outside the records (10457 when the
// flags run past the allocated slots).
int64_t GetRecordPosByRecNo(TQRDMemoryRecordManager* Manager, int64_t RecNo);
// The 1-based number of the live record in slot RecordPos; -1 beyond the allocated slots.
int64_t GetRecNoByRecordPos(TQRDMemoryRecordManager* Manager, int64_t RecordPos);

}  // namespace qrd
