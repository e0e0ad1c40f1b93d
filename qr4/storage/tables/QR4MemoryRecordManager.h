#pragma once
// The records of one in-memory table: one growing array of fixed-size slots and a bit
// per slot that marks it deleted. A record's address is its slot number (PageItemNo 0).
// New records always go after the last live slot, so slot numbers grow in insertion
// order until the store is emptied. Both arrays are zero-filled when made and when they
// grow, so the flags of slots never used read 0 and equal stores save equal sections.
//
// The store takes no lock of its own in these operations: its table calls it under the
// table lock.

#include <array>
#include <cstdint>
#include <string>

#include "platform/os/Stream.h"
#include "qr4/core/base/QR4Managers.h"
#include "qr4/foundation/QR4Records.h"
#include "qr4/foundation/QR4Types.h"

namespace qr4 {

class TQR4TableData;

// The position in the delete flags while records are placed from a stream.
struct TQR4LoadingRecordsInfo {
    uint8_t* pFlag = nullptr;
    int32_t BitNo = 0;
    int32_t ByteNo = 0;
};

class TQR4MemoryRecordManager : public TQR4BaseRecordManager {
public:
    // 10011 for a record size of 0. AllocRecordsBy: the slots of the first allocation
    // (0 or less: one slot at a time).
    TQR4MemoryRecordManager(TQR4TableData* aTableData, int32_t RecordBufferSize, int32_t AllocRecordsBy);
    // Empties the store; the BLOB blocks of its records are the table's to release first.
    ~TQR4MemoryRecordManager() override;

    std::string ClassName() const override { return "TQR4MemoryRecordManager"; }

    // ---- Overrides, in slot order (the SessionID arguments are ignored) ----
    // Releases both arrays; the no-deletions flag keeps its value.
    void Empty(int32_t SessionID) override;
    // Appends after the last live slot; false, with nothing raised, when memory is refused.
    bool AddRecord(uint8_t* RecordBuffer, TQR4RecordID& RecordID, int32_t SessionID) override;
    // Releases the replaced BLOB values and copies the buffer into the slot; false for a
    // slot outside the live range or any failure.
    bool UpdateRecord(uint8_t* RecordBuffer, const TQR4RecordID& RecordID, int32_t SessionID) override;
    // Marks the slot deleted; after the last live slot, RecordID.PageNo is the new last.
    bool DeleteRecord(TQR4RecordID& RecordID, int32_t SessionID) override;
    bool IsRecordExists(TQR4RecordID& RecordID, int32_t SessionID) override;
    // 10019 when the record cannot be copied out.
    void GetRecordBuffer(TQR4NavigationInfo& NavigationInfo) override;
    int64_t GetApproximateRecNo(const TQR4RecordID& RecordID, int32_t SessionID) override;
    // The store state: allocated count, no-deletions flag, first and last slot, then the
    // flag bytes (write codes 10444-10448, read codes 10449-10453).
    void LoadFromStream(platform::TStream& Stream) override;
    void SaveToStream(platform::TStream& Stream) override;
    // Puts the next record read from a stream into the slot it had when saved (10454,
    // 10847); RecordPos -1 starts the placing.
    void AddLoadedRecord(uint8_t* RecordBuffer, int64_t& RecordPos) override;

    // The state section, checked against RecordCount live records (-1: not counted).
    // Every value is checked before anything is allocated; the slots reach the last
    // record only, and flag bytes beyond it are read and dropped.
    void LoadFromStream(platform::TStream& Stream, int64_t RecordCount);

    // n = 0 releases both arrays; otherwise both are made or resized to n slots, new
    // bytes zeroed.
    void SetAllocatedRecordCount(int32_t n);
    // Releases the BLOB values of the stored record (Dest) that the new record (Source)
    // replaces or clears, and marks Source's BLOB fields not modified.
    void RewriteBLOBValues(uint8_t* SourceRecordBuffer, uint8_t* DestRecordBuffer);
    // The slot of the 0-based record number N; -1 outside the records (10457 when the
    // flags run past the allocated slots).
    int32_t GetRecordIDByRecNo(int64_t N);
    // The 1-based record number of a slot; -1 beyond the allocated slots.
    int64_t GetRecNoByRecordID(int64_t Slot);

    // The three navigation steps of GetRecordBuffer.
    TQR4GetRecordResult MoveFromFirstPosition(TQR4GetRecordMode Mode, int32_t& Slot);
    TQR4GetRecordResult MoveFromLastPosition(TQR4GetRecordMode Mode, int32_t& Slot);
    TQR4GetRecordResult MoveFromRecord(TQR4GetRecordMode Mode, int32_t& Slot);

    // ---- State ----
    // The stored record of a slot; nil outside the allocated slots.
    uint8_t* SlotBuffer(int32_t Slot) const;
    bool IsSlotDeleted(int32_t Slot) const;
    int32_t AllocatedRecordCount() const { return FAllocatedRecordCount; }
    int32_t AllocRecordsBy() const { return FAllocRecordsBy; }
    int32_t FirstRecordID() const { return FFirstRecordID; }
    int32_t LastRecordID() const { return FLastRecordID; }
    bool NoRecordsDeleted() const { return FNoRecordsDeleted; }
    const uint8_t* DeleteFlags() const { return FDeleteFlagBuffer; }
    uint8_t BitsTable(uint8_t Value) const { return FBitsTable[Value]; }

private:
    bool Grow(int32_t Slot);
    void SetDeleted(int32_t Slot, bool Deleted);
    static int32_t FlagBytes(int64_t Slots) { return static_cast<int32_t>((Slots + 7) / 8); }
    void AdvanceLoading(int64_t& RecordPos);

    TQR4TableData* LTableData;  // not owned
    uint8_t* FRecordBuffer = nullptr;
    uint8_t* FDeleteFlagBuffer = nullptr;
    int32_t FAllocatedRecordCount = 0;
    int32_t FAllocRecordsBy = 0;
    int32_t FFirstRecordID = 0;
    int32_t FLastRecordID = 0;
    std::array<uint8_t, 256> FBitsTable{};
    bool FNoRecordsDeleted = true;
    TQR4LoadingRecordsInfo FLoadingRecordInfo;
};

}  // namespace qr4
