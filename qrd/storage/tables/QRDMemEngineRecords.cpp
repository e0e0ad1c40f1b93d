/*
 * Stores table records in one block of fixed-size slots, with a second block holding one deletion
 * bit per slot. The first and last slot ids and the record count bound the live records, and add,
 * delete and navigation all rely on them being kept in step. Deleting marks a bit instead of
 * moving data, so slot numbers stay stable. Loading takes two stages: the slot layout is read
 * first, then AddLoadedRecord places the records one by one into their old slots. Two free
 * functions convert between slots and record numbers by counting clear bits.
 */
#include "qrd/storage/tables/QRDMemEngineRecords.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "qrd/core/base/QRDMetaDefs.h"
#include "qrd/core/base/QRDTableData.h"
#include "qrd/core/base/QRDTableManagers.h"
#include "qrd/crypto/streams/QRDStreamRoutines.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDValueBytes.h"

namespace qrd {

namespace {

constexpr int32_t MsgRetrievingRecord = 64964;  // "Error retreiving record"
constexpr int32_t MsgInvalidRecordSize = 64983;  // "Invalid record size = 0"
constexpr int32_t MsgInvalidRecordNo = 65014;   // "Invalid record No = %d"
constexpr int32_t MsgInvalidBitNo = 65020;      // "Invalid bit no = %d, number of bits = %d"

void WriteInt32(platform::TStream& Stream, int32_t Value, int32_t ErrorCode) {
    uint8_t bytes[4];
    // The cast keeps the bit pattern, so negative values survive the trip through ReadInt32: -1 is
    // written as FF FF FF FF and read back as -1.
    WriteUInt32LE(bytes, static_cast<uint32_t>(Value));
    WriteBufferToStream(bytes, 4, Stream, ErrorCode);
}

int32_t ReadInt32(platform::TStream& Stream, int32_t ErrorCode) {
    uint8_t bytes[4];
    ReadBufferFromStream(bytes, 4, Stream, ErrorCode);
    return static_cast<int32_t>(ReadUInt32LE(bytes));
}

bool IsBLOBType(TQRDBaseFieldType Type) { return Type == bftBlob || Type == bftClob || Type == bftWideClob; }

// A record begins with its null bits, one per field and lowest bit first; a set bit means null.
// Field 10 is found in byte 1 under mask 4.
bool IsNullIn(const uint8_t* RecordBuffer, int32_t FieldNo) {
    return (RecordBuffer[FieldNo / 8] & (1u << (FieldNo % 8))) != 0;
}

}  // namespace

TQRDMemoryRecordManager::TQRDMemoryRecordManager(TQRDTableData* aTableData, int32_t RecordBufferSize,
                                                 int32_t AllocRecordsBy)
    : TQRDBaseRecordManager(RecordBufferSize), LTableData(aTableData), FAllocRecordsBy(AllocRecordsBy) {
    if (RecordBufferSize == 0) RaiseQRDError(10011, MsgInvalidRecordSize);
    // Each entry is the number of clear bits in its index, that is, the live slots among the eight
    // that a flag byte covers. Flag byte 0x05 has two bits set and gives 6.
    for (int v = 0; v < 256; ++v) FBitsTable[static_cast<size_t>(v)] = static_cast<uint8_t>(8 - std::popcount(
                                                                          static_cast<unsigned>(v)));
}

// Exceptions are swallowed because one leaving a destructor would end the program.
TQRDMemoryRecordManager::~TQRDMemoryRecordManager() {
    try {
        Empty(-1);
    } catch (...) {
    }
}

// The session id is ignored. FNoRecordsDeleted keeps its value: if it is false, later calls go on
// reading the flags, which start out cleared in a new allocation.
void TQRDMemoryRecordManager::Empty(int32_t) {
    FAllocatedRecordCount = 0;
    FRecordCount = 0;
    if (FRecordBuffer != nullptr) FMemory.Manager().FreeAndNilMem(FRecordBuffer);
    if (FDeleteFlagBuffer != nullptr) FMemory.Manager().FreeAndNilMem(FDeleteFlagBuffer);
    FFirstRecordID = 0;
    FLastRecordID = 0;
}

// The result is valid until the next Grow or Empty, since reallocation can move the block. The
// product is taken in 64 bits: slot 3,000,000 with 1,000-byte records lies beyond the 32-bit
// range.
uint8_t* TQRDMemoryRecordManager::SlotBuffer(int32_t Slot) const {
    if (Slot < 0 || Slot >= FAllocatedRecordCount) return nullptr;
    return FRecordBuffer + static_cast<int64_t>(Slot) * FRecordBufferSize;
}

// The slot is not range-checked, so the caller must keep it within the allocated slots. Slot 13 is
// bit 5 of byte 1.
bool TQRDMemoryRecordManager::IsSlotDeleted(int32_t Slot) const {
    return (FDeleteFlagBuffer[Slot / 8] & (1u << (Slot % 8))) != 0;
}

// Changes the bit alone; the record count, the end slots and FNoRecordsDeleted are left to the
// caller.
void TQRDMemoryRecordManager::SetDeleted(int32_t Slot, bool Deleted) {
    uint8_t& flags = FDeleteFlagBuffer[Slot / 8];
    const auto bit = static_cast<uint8_t>(1u << (Slot % 8));
    flags = static_cast<uint8_t>(Deleted ? flags | bit : flags & ~bit);
}

// Enlarges both blocks so that Slot fits. False means that the slot count would not fit in 32
// bits; a failed allocation surfaces as an exception instead.
bool TQRDMemoryRecordManager::Grow(int32_t Slot) {
    int64_t count = 0;
    if (FAllocRecordsBy > 0 && FAllocatedRecordCount == 0) {
        count = std::max(FAllocRecordsBy, Slot + 1);
    } else if (FAllocRecordsBy > 0) {
        // Step and least are in bytes. Taking the larger guarantees room for Slot even when the
        // step is smaller than one record. With 100-byte records, 10 slots and Slot 10, least is
        // 100; a step of 250 would add 250 / 100 = 2 slots, giving 12.
        const int64_t step = GetAllocationStep(static_cast<int64_t>(Slot + 1) * FRecordBufferSize);
        const int64_t least = static_cast<int64_t>(Slot + 1 - FAllocatedRecordCount) * FRecordBufferSize;
        count = FAllocatedRecordCount + std::max(step, least) / FRecordBufferSize;
    } else {
        count = FAllocatedRecordCount == 0 ? 1 : Slot + 1;
    }
    // Checked before any memory is touched, so a refusal leaves the manager unchanged.
    if (count > INT32_MAX) return false;
    TQRDMemoryManager& memory = FMemory.Manager();
    if (FRecordBuffer == nullptr) {
        FRecordBuffer = static_cast<uint8_t*>(memory.GetMem(count * FRecordBufferSize));
        // The flags must start at zero, because a clear bit means that the slot is not deleted.
        // The record block needs no clearing, as slots are overwritten when used.
        FDeleteFlagBuffer = static_cast<uint8_t*>(memory.AllocMem(FlagBytes(static_cast<int32_t>(count))));
    } else {
        memory.ReallocMem(FRecordBuffer, count * FRecordBufferSize);
        // Only the added bytes are cleared; the existing deletion marks have to survive the
        // growth.
        memory.ReallocMemAndClearTail(FDeleteFlagBuffer, FlagBytes(static_cast<int32_t>(count)));
    }
    // Raised after both blocks have their new size, so SlotBuffer does not hand out a slot that
    // has no memory behind it.
    FAllocatedRecordCount = static_cast<int32_t>(count);
    return true;
}

bool TQRDMemoryRecordManager::AddRecord(uint8_t* RecordBuffer, TQRDRecordID& RecordID, int32_t) {
    // Gaps between live records are not refilled, but slots after the last live one are. With
    // slots 0 to 5 in use, deleting 5 moves the last id back to 4, and the next record goes into 5
    // again.
    const int32_t slot = FRecordCount > 0 ? FLastRecordID + 1 : 0;
    try {
        if (slot >= FAllocatedRecordCount && !Grow(slot)) return false;
        std::memcpy(SlotBuffer(slot), RecordBuffer, static_cast<size_t>(FRecordBufferSize));
    } catch (const EQRDException&) {
        return false;
    }
    RecordID = {slot, 0};
    // A reused slot still carries the mark of the record deleted from it, and without this the new
    // record would be invisible.
    SetDeleted(slot, false);
    if (FRecordCount == 0) FFirstRecordID = slot;
    FLastRecordID = slot;
    ++FRecordCount;
    return true;
}

void TQRDMemoryRecordManager::RewriteBLOBValues(uint8_t* SourceRecordBuffer, uint8_t* DestRecordBuffer) {
    if (LTableData == nullptr || !LTableData->BLOBFieldsPresent() || LTableData->FieldManager() == nullptr) return;
    TQRDFieldDefs* defs = LTableData->FieldManager()->FieldDefs();
    for (int32_t i = 0; i < defs->Count(); ++i) {
        const TQRDFieldDef* def = defs->FieldDef(i);
        if (!IsBLOBType(def->BaseFieldType)) continue;
        // The stored value is released only if the new record has null there or a modified value.
        // An unmodified field still refers to the same stored value, so releasing it would leave
        // the updated record pointing at freed data.
        if (!IsNullIn(DestRecordBuffer, i) &&
            (IsNullIn(SourceRecordBuffer, i) || LTableData->IsBLOBModified(SourceRecordBuffer, def)))
            LTableData->ClearBLOBFieldInRecordBuffer(DestRecordBuffer, i);
        // Runs for null and unchanged fields too, so the source buffer leaves with no BLOB field
        // marked modified.
        LTableData->SetBLOBModified(false, SourceRecordBuffer, def);
    }
}

bool TQRDMemoryRecordManager::UpdateRecord(uint8_t* RecordBuffer, const TQRDRecordID& RecordID, int32_t) {
    const int32_t slot = RecordID.PageNo;
    if (FRecordCount == 0 || slot < FFirstRecordID || slot > FLastRecordID) return false;
    try {
        // Has to run before the copy, which overwrites the old BLOB references needed to release
        // their values.
        RewriteBLOBValues(RecordBuffer, SlotBuffer(slot));
        std::memcpy(SlotBuffer(slot), RecordBuffer, static_cast<size_t>(FRecordBufferSize));
    } catch (const EQRDException&) {
        return false;
    }
    return true;
}

bool TQRDMemoryRecordManager::DeleteRecord(TQRDRecordID& RecordID, int32_t) {
    RecordID.PageItemNo = 0;
    const int32_t slot = RecordID.PageNo;
    if (FRecordCount == 0 || slot < FFirstRecordID || slot > FLastRecordID) return false;
    // The flag spares reading the bitmap while nothing has been deleted. A second delete of the
    // same slot fails here, before the count is lowered.
    if (!FNoRecordsDeleted && IsSlotDeleted(slot)) return false;
    --FRecordCount;
    if (FRecordCount > 0) {
        SetDeleted(slot, true);
        // The first id moves forward to the next live slot. The walk may stop at the last id
        // without testing it, because that slot is live.
        if (slot == FFirstRecordID) {
            int32_t next = slot + 1;
            while (next < FLastRecordID && IsSlotDeleted(next)) ++next;
            FFirstRecordID = next;
        }
        // The last id moves back in the same way, and RecordID follows it. With slots 0 to 4 and 3
        // already deleted, deleting 4 sets both to 2.
        if (slot == FLastRecordID) {
            int32_t prior = slot - 1;
            while (prior > FFirstRecordID && IsSlotDeleted(prior)) --prior;
            FLastRecordID = prior;
            RecordID.PageNo = prior;
        }
    } else {
        // With no record left both blocks are released, so there is no bit to set and the next
        // record starts at slot 0.
        Empty(-1);
    }
    // From here on the bitmap is consulted; only LoadFromStream can set this back to true.
    FNoRecordsDeleted = false;
    return true;
}

bool TQRDMemoryRecordManager::IsRecordExists(TQRDRecordID& RecordID, int32_t) {
    const int32_t slot = RecordID.PageNo;
    return FRecordCount > 0 && slot >= 0 && slot < FAllocatedRecordCount && !IsSlotDeleted(slot);
}

void TQRDMemoryRecordManager::GetRecordBuffer(TQRDNavigationInfo& NavigationInfo) {
    TQRDGetRecordResult& result = NavigationInfo.GetRecordResult;
    const TQRDGetRecordMode mode = NavigationInfo.GetRecordMode;
    auto live = [this](int32_t Slot) { return FNoRecordsDeleted || !IsSlotDeleted(Slot); };
    int32_t slot = NavigationInfo.RecordID.PageNo;
    if (FRecordCount == 0) {
        result = grrEOF;
    } else if (NavigationInfo.FirstPosition) {
        // Before the first record only a move forward succeeds: prior reports BOF and current is
        // an error. The branch for the position after the last record mirrors this.
        result = mode == grmNext ? grrOK : (mode == grmPrior ? grrBOF : grrError);
        if (result == grrOK) {
            slot = FFirstRecordID;
            NavigationInfo.FirstPosition = false;
        }
    } else if (NavigationInfo.LastPosition) {
        result = mode == grmPrior ? grrOK : (mode == grmNext ? grrEOF : grrError);
        if (result == grrOK) {
            slot = FLastRecordID;
            NavigationInfo.LastPosition = false;
        }
    } else if (mode == grmCurrent) {
        result = slot < FFirstRecordID || slot > FLastRecordID || !live(slot) ? grrError : grrOK;
    } else if (mode == grmNext) {
        result = grrEOF;
        if (slot < FAllocatedRecordCount - 1) {
            // A starting slot below the first id is allowed; the loop steps up over dead slots
            // until it reaches a live one inside the bounds.
            for (++slot; slot <= FLastRecordID && slot < FAllocatedRecordCount; ++slot)
                if (slot >= FFirstRecordID && live(slot)) {
                    result = grrOK;
                    break;
                }
        }
    } else {
        result = grrBOF;
        if (slot >= 1) {
            // Likewise, a start beyond the last id is stepped down until it is back among the live
            // slots.
            for (--slot; slot >= FFirstRecordID; --slot)
                if (slot <= FLastRecordID && live(slot)) {
                    result = grrOK;
                    break;
                }
        }
    }
    // The slot reached is written back for BOF, EOF and errors as well, whereas the caller's
    // buffer is filled only on grrOK.
    NavigationInfo.RecordID.PageNo = slot;
    NavigationInfo.RecordID.PageItemNo = 0;
    if (result != grrOK) return;
    const uint8_t* stored = SlotBuffer(slot);
    if (stored == nullptr || NavigationInfo.RecordBuffer == nullptr) RaiseQRDError(10019, MsgRetrievingRecord);
    std::memcpy(NavigationInfo.RecordBuffer, stored, static_cast<size_t>(FRecordBufferSize));
}

// Works from the slot's position between the end ids without scanning the flags, so the cost does
// not grow with the table.
int64_t TQRDMemoryRecordManager::GetApproximateRecNo(const TQRDRecordID& RecordID, int32_t) {
    const int32_t slot = RecordID.PageNo;
    if (FRecordCount == 0 || slot < FFirstRecordID || slot > FLastRecordID) return -1;
    if (FRecordCount == 1) return 1;
    const long double share = static_cast<long double>(slot - FFirstRecordID) / static_cast<long double>(FRecordCount) *
                              static_cast<long double>(FLastRecordID - FFirstRecordID);
    return static_cast<int64_t>(std::nearbyint(share)) + 1;
}

// Writes the slot layout only. Neither the record contents nor the record count is included, so
// the loader has to be given both separately.
void TQRDMemoryRecordManager::SaveToStream(platform::TStream& Stream) {
    WriteInt32(Stream, FAllocatedRecordCount, 10444);
    const uint8_t noDeletes = FNoRecordsDeleted ? 0xFF : 0x00;
    WriteBufferToStream(&noDeletes, 1, Stream, 10445);
    WriteInt32(Stream, FFirstRecordID, 10446);
    WriteInt32(Stream, FLastRecordID, 10447);
    if (FAllocatedRecordCount > 0)
        WriteBufferToStream(FDeleteFlagBuffer, FlagBytes(FAllocatedRecordCount), Stream, 10448);
}

void TQRDMemoryRecordManager::LoadFromStream(platform::TStream& Stream) { LoadFromStream(Stream, -1); }

void TQRDMemoryRecordManager::LoadFromStream(platform::TStream& Stream, int64_t RecordCount) {
    Empty(-1);
    const int32_t allocated = ReadInt32(Stream, 10449);
    uint8_t noDeletes = 0;
    ReadBufferFromStream(&noDeletes, 1, Stream, 10450);
    const int32_t first = ReadInt32(Stream, 10451);
    const int32_t last = ReadInt32(Stream, 10452);
    // Measured before allocating, so that a flag block larger than the rest of the stream is
    // rejected without reserving memory for it.
    const int64_t left = Stream.GetSize() - Stream.Position();
    if (allocated < 0) RaiseQRDError(10449, MsgInvalidRecordNo, {allocated});
    // The end slots must be ordered and lie inside the allocation. With no slots both have to be
    // 0, the values that Empty leaves.
    if (first < 0 || first > last || (allocated > 0 && last >= allocated) || (allocated == 0 && last != 0))
        RaiseShortStreamRead(10452, Stream.Position(), Stream.GetSize(), 4, 0);
    // Rounded up to whole bytes: 20 slots need 3.
    const int32_t flagBytes = FlagBytes(allocated);
    if (flagBytes > left) RaiseShortStreamRead(10453, Stream.Position(), Stream.GetSize(), flagBytes, left);
    if (allocated > 0) {
        TQRDMemoryManager& memory = FMemory.Manager();
        FDeleteFlagBuffer = static_cast<uint8_t*>(memory.AllocMem(flagBytes));
        try {
            ReadBufferFromStream(FDeleteFlagBuffer, flagBytes, Stream, 10453);
        } catch (...) {
            memory.FreeAndNilMem(FDeleteFlagBuffer);
            throw;
        }
    }
    FNoRecordsDeleted = noDeletes != 0;
    if (RecordCount >= 0) {
        int64_t liveSlots = 0;
        if (allocated > 0 && RecordCount > 0) {
            for (int32_t slot = first; slot <= last; ++slot)
                if (FNoRecordsDeleted || !IsSlotDeleted(slot)) ++liveSlots;
        }
        const bool ends = RecordCount == 0 || (FNoRecordsDeleted || (!IsSlotDeleted(first) && !IsSlotDeleted(last)));
        // Both end slots must be live, because navigation and deletion take them as real records.
        // With first 2, last 5 and slot 3 deleted, RecordCount has to be 3.
        if (liveSlots != RecordCount || !ends) {
            if (FDeleteFlagBuffer != nullptr) FMemory.Manager().FreeAndNilMem(FDeleteFlagBuffer);
            RaiseShortStreamRead(10453, Stream.Position(), Stream.GetSize(), flagBytes, 0);
        }
    }
    if (allocated > 0) {
        try {
            FRecordBuffer = static_cast<uint8_t*>(FMemory.Manager().GetMem(static_cast<int64_t>(allocated) *
                                                                           FRecordBufferSize));
        } catch (...) {
            // The flags are dropped as well, so a failed allocation leaves the manager empty and
            // not with a bitmap for zero slots.
            FMemory.Manager().FreeAndNilMem(FDeleteFlagBuffer);
            throw;
        }
    }
    FAllocatedRecordCount = allocated;
    FFirstRecordID = first;
    FLastRecordID = last;
    // Starts at zero and grows with each AddLoadedRecord call; until the first one, navigation
    // reports EOF.
    FRecordCount = 0;
    FLoadingRecordInfo = {};
}

// Call once per live record in slot order, starting with RecordPos at -1 and passing the same
// variable back each time. When there are deletions, ByteNo * 8 + BitNo stays equal to RecordPos.
void TQRDMemoryRecordManager::AddLoadedRecord(uint8_t* RecordBuffer, int32_t& RecordPos) {
    const bool deletions = !FNoRecordsDeleted;
    auto stepBit = [this]() {
        if (++FLoadingRecordInfo.BitNo > 7) {
            FLoadingRecordInfo.BitNo = 0;
            ++FLoadingRecordInfo.ByteNo;
            if (FLoadingRecordInfo.ByteNo > FAllocatedRecordCount / 8)
                RaiseQRDError(10454, MsgInvalidRecordNo, {FLoadingRecordInfo.ByteNo});
        }
        FLoadingRecordInfo.pFlag = FDeleteFlagBuffer + FLoadingRecordInfo.ByteNo;
    };
    auto advance = [&]() {
        ++RecordPos;
        if (deletions) stepBit();
        // The flag pointer may already stand one past the bitmap here, for instance after slot 15
        // of 16, so this check must come before the next flag is read.
        if (RecordPos >= FAllocatedRecordCount) RaiseQRDError(10847, MsgInvalidRecordNo, {FAllocatedRecordCount});
    };
    if (RecordPos == -1) {
        RecordPos = 0;
        if (RecordPos >= FAllocatedRecordCount) RaiseQRDError(10847, MsgInvalidRecordNo, {FAllocatedRecordCount});
        FLoadingRecordInfo = {FDeleteFlagBuffer, 0, 0};
    } else {
        advance();
    }
    // Deleted slots are passed over and keep whatever the record block contains. With slot 1 of 0
    // to 2 deleted, the first call fills slot 0 and the second fills slot 2.
    if (deletions)
        while ((*FLoadingRecordInfo.pFlag & (1u << FLoadingRecordInfo.BitNo)) != 0) advance();
    std::memcpy(SlotBuffer(RecordPos), RecordBuffer, static_cast<size_t>(FRecordBufferSize));
    ++FRecordCount;
}

// ---- Record numbers ----

int64_t GetRecordPosByRecNo(TQRDMemoryRecordManager* Manager, int64_t RecNo) {
    if (RecNo < 0 || RecNo >= Manager->GetRecordCount()) return -1;
    // Without deletions the records fill the slots from 0 without gaps, so the number is the slot.
    if (Manager->NoRecordsDeleted()) return RecNo;
    const int32_t allocated = Manager->AllocatedRecordCount();
    const uint8_t* flags = Manager->DeleteFlags();
    int64_t k = 0;
    int32_t byteNo = 0;
    // A partly used last byte is left to the slot loop, since its unused bits are clear and the
    // table would count them as live.
    const int32_t fullBytes = allocated / 8;
    // Skips whole bytes while k counts the live slots before byteNo. With flags 03 00 and RecNo 7,
    // byte 0 holds 6 live slots and is skipped; slot 8 then raises k to 7 and slot 9 to 8, so the
    // result is 9.
    while (byteNo < fullBytes && k + Manager->LiveSlotsInByte(flags[byteNo]) <= RecNo) {
        k += Manager->LiveSlotsInByte(flags[byteNo]);
        ++byteNo;
    }
    if (byteNo * 8 > allocated) RaiseQRDError(10457, MsgInvalidBitNo, {byteNo * 8, allocated});
    for (int32_t slot = byteNo * 8; slot < allocated; ++slot) {
        if (Manager->IsSlotDeleted(slot)) continue;
        if (++k > RecNo) return slot;
    }
    // Reached when the bitmap holds fewer live slots than the record count promises.
    RaiseQRDError(10457, MsgInvalidBitNo, {allocated, allocated});
}

// The result is 1-based while GetRecordPosByRecNo takes a 0-based number, so subtract 1 to convert
// back: slot 9 of the flags 03 00 gives 8, and RecNo 7 leads to slot 9 again.
int64_t GetRecNoByRecordPos(TQRDMemoryRecordManager* Manager, int64_t RecordPos) {
    if (RecordPos >= Manager->AllocatedRecordCount() || RecordPos < 0) return -1;
    if (Manager->NoRecordsDeleted()) return RecordPos + 1;
    int64_t count = 0;
    for (int32_t slot = 0; slot <= RecordPos; ++slot)
        if (!Manager->IsSlotDeleted(slot)) ++count;
    return count;
}

}  // namespace qrd
