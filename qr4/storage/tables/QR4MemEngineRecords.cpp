// The in-memory record store: slots, delete flags, navigation, record numbers and the
// store's section of the memory-table stream.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "qr4/core/base/QR4DefStreamIO.h"
#include "qr4/core/base/QR4TableData.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4FieldTypes.h"
#include "qr4/foundation/QR4Memory.h"
#include "qr4/foundation/QR4StreamRoutines.h"
#include "qr4/storage/tables/QR4MemoryRecordManager.h"

namespace qr4 {

namespace {

constexpr int32_t MsgRetrievingRecord = 64408;  // "Error retreiving record"
constexpr int32_t MsgInvalidRecordSize = 64427;  // "Invalid record size = 0"
constexpr int32_t MsgInvalidBitNo = 64433;       // "Invalid bit no = %d, number of bits = %d"
constexpr int32_t MsgInvalidRecordNo = 64458;    // "Invalid record No = %d"

}  // namespace

TQR4MemoryRecordManager::TQR4MemoryRecordManager(TQR4TableData* aTableData, int32_t RecordBufferSize,
                                                 int32_t AllocRecordsBy)
    : LTableData(aTableData), FAllocRecordsBy(AllocRecordsBy) {
    // Slots are addressed by multiplying with this size and Grow divides by it, so zero can't be
    // accepted.
    if (RecordBufferSize == 0) RaiseQR4Error(10011, MsgInvalidRecordSize);
    FRecordBufferSize = RecordBufferSize;
    FThreadSync = std::make_unique<TQR4ReadWriteThreadSyncByCriticalSections>();
    // Holds the number of clear bits in each byte value, which is the number of live slots in a
    // flag byte. The value 5 has two bits set, so its entry is 6.
    for (unsigned v = 0; v < 256; ++v) FBitsTable[v] = static_cast<uint8_t>(8 - std::popcount(v));
}

TQR4MemoryRecordManager::~TQR4MemoryRecordManager() {
    try {
        // Empty may throw from the memory manager, and an exception must not leave a destructor.
        Empty(-1);
    } catch (...) {
    }
}

// ---- Slots ------------------------------------------------------------------------------

uint8_t* TQR4MemoryRecordManager::SlotBuffer(int32_t Slot) const {
    // Covers slots that are allocated, whether or not they hold a live record; the caller has to
    // know which.
    if (Slot < 0 || Slot >= FAllocatedRecordCount) return nullptr;
    return FRecordBuffer + static_cast<int64_t>(Slot) * FRecordBufferSize;
}

// A set bit means deleted. Slot 10 is bit 2 of byte 1. The slot is not checked against the
// allocated count, so callers test the range first.
bool TQR4MemoryRecordManager::IsSlotDeleted(int32_t Slot) const {
    return (FDeleteFlagBuffer[Slot / 8] & (1u << (Slot % 8))) != 0;
}

void TQR4MemoryRecordManager::SetDeleted(int32_t Slot, bool Deleted) {
    uint8_t& flags = FDeleteFlagBuffer[Slot / 8];
    const auto bit = static_cast<uint8_t>(1u << (Slot % 8));
    flags = static_cast<uint8_t>(Deleted ? (flags | bit) : (flags & ~bit));
}

// Sizes the record buffer and the flag buffer together, so that each allocated slot has its flag.
// Zero or less releases both. The count is stored last: if an allocation throws, it still gives
// the old number of slots.
void TQR4MemoryRecordManager::SetAllocatedRecordCount(int32_t n) {
    if (n <= 0) {
        if (FRecordBuffer != nullptr) MemoryManager->FreeAndNilMem(FRecordBuffer);
        if (FDeleteFlagBuffer != nullptr) MemoryManager->FreeAndNilMem(FDeleteFlagBuffer);
        FAllocatedRecordCount = 0;
        return;
    }
    const int64_t slotBytes = static_cast<int64_t>(n) * FRecordBufferSize;
    if (FRecordBuffer == nullptr) {
        FRecordBuffer = static_cast<uint8_t*>(MemoryManager->AllocMem(slotBytes));
    } else {
        MemoryManager->ReallocMemAndClearTail(FRecordBuffer, slotBytes);
    }
    if (FDeleteFlagBuffer == nullptr) {
        FDeleteFlagBuffer = static_cast<uint8_t*>(MemoryManager->AllocMem(FlagBytes(n)));
    } else {
        MemoryManager->ReallocMemAndClearTail(FDeleteFlagBuffer, FlagBytes(n));
    }
    FAllocatedRecordCount = n;
}

// Makes room for Slot. The first growth takes FAllocRecordsBy slots; later ones add the larger of
// the allocation step and the bytes missing. With 100 slots of 50 bytes, Slot 100 and a step of
// 1000 bytes, the count becomes 100 + 1000 / 50 = 120. Without FAllocRecordsBy the store grows to
// exactly Slot + 1. The count is worked out in 64 bits, so a result too large for a slot number is
// refused before anything is allocated.
bool TQR4MemoryRecordManager::Grow(int32_t Slot) {
    int64_t count = 0;
    if (FAllocRecordsBy > 0 && FAllocatedRecordCount == 0) {
        count = FAllocRecordsBy;
    } else if (FAllocRecordsBy > 0) {
        const int64_t step = GetAllocationStep(static_cast<int64_t>(Slot + 1) * FRecordBufferSize);
        const int64_t need = (static_cast<int64_t>(Slot) + 1 - FAllocatedRecordCount) * FRecordBufferSize;
        count = FAllocatedRecordCount + std::max(step, need) / FRecordBufferSize;
    } else {
        count = static_cast<int64_t>(Slot) + 1;
    }
    if (count > INT32_MAX) return false;
    SetAllocatedRecordCount(static_cast<int32_t>(count));
    return true;
}

// FNoRecordsDeleted keeps its value. Either value is right for an empty store, because filling
// starts again at slot 0; false merely sends the record-number methods through the flags.
void TQR4MemoryRecordManager::Empty(int32_t) {
    FRecordCount = 0;
    SetAllocatedRecordCount(0);
    FFirstRecordID = 0;
    FLastRecordID = 0;
}

// ---- Changes ----------------------------------------------------------------------------

bool TQR4MemoryRecordManager::AddRecord(uint8_t* RecordBuffer, TQR4RecordID& RecordID, int32_t) {
    // New records go behind the last live one, so gaps between live records are not refilled.
    // Slots behind it are used again: after slots 0 to 4 are filled and 4 is deleted, the last is
    // 3 and the next record gets slot 4.
    const int64_t next = FRecordCount > 0 ? static_cast<int64_t>(FLastRecordID) + 1 : 0;
    if (next > INT32_MAX) return false;
    const auto slot = static_cast<int32_t>(next);
    // Set before the slot is secured, so the value means something to the caller when the method
    // returns true.
    RecordID = {slot, 0};
    try {
        if (slot >= FAllocatedRecordCount && !Grow(slot)) return false;
        // The copy comes before any change to the ends and the count; a failure up to here leaves
        // the same set of records.
        std::memcpy(SlotBuffer(slot), RecordBuffer, static_cast<size_t>(FRecordBufferSize));
    } catch (...) {
        return false;
    }
    // The slot may have held a record that was deleted at the end of the store, and its flag would
    // still be set.
    SetDeleted(slot, false);
    FFirstRecordID = std::min(FFirstRecordID, slot);
    FLastRecordID = std::max(FLastRecordID, slot);
    ++FRecordCount;
    return true;
}

// Source is the new record and Dest the stored one; a set bit marks a field without a value. A
// stored value is released when the new record has none in that field or has a modified one.
// Afterwards the modified mark is cleared in the new record, so that the copy stored from it
// counts as unmodified.
void TQR4MemoryRecordManager::RewriteBLOBValues(uint8_t* SourceRecordBuffer, uint8_t* DestRecordBuffer) {
    if (LTableData == nullptr || !LTableData->BLOBFieldsPresent() || LTableData->FieldManager() == nullptr) return;
    const TQR4FieldDefs& fields = LTableData->FieldManager()->FieldDefs();
    for (int32_t i = 0; i < fields.Count(); ++i) {
        const TQR4FieldDef* field = fields.GetItem(i);
        if (!IsBLOBFieldType(field->BaseFieldType)) continue;
        if (!GetBufferBit(i, DestRecordBuffer)) {
            // A value that the new record keeps stays; any other is released.
            if (!LTableData->IsBLOBModified(SourceRecordBuffer, field) && !GetBufferBit(i, SourceRecordBuffer))
                continue;
            LTableData->ClearBLOBFieldInRecordBuffer(DestRecordBuffer, i);
        }
        LTableData->SetBLOBModified(false, SourceRecordBuffer, field);
    }
}

bool TQR4MemoryRecordManager::UpdateRecord(uint8_t* RecordBuffer, const TQR4RecordID& RecordID, int32_t) {
    const int32_t slot = RecordID.PageNo;
    if (FRecordCount == 0 || slot < FFirstRecordID || slot > FLastRecordID) return false;
    try {
        // Has to run before the copy, which overwrites the handles of the stored BLOB values;
        // after it they could no longer be released.
        RewriteBLOBValues(RecordBuffer, SlotBuffer(slot));
        std::memcpy(SlotBuffer(slot), RecordBuffer, static_cast<size_t>(FRecordBufferSize));
    } catch (...) {
        return false;
    }
    return true;
}

// Flags the slot and pulls in the end it stood at; the bytes of the record stay. With live slots
// 2, 5 and 7, deleting 2 makes 5 the first, while deleting 7 makes 5 the last and returns 5 in
// RecordID. Deleting the only record releases the buffers through Empty and leaves PageNo as it
// was.
bool TQR4MemoryRecordManager::DeleteRecord(TQR4RecordID& RecordID, int32_t) {
    RecordID.PageItemNo = 0;
    const int32_t slot = RecordID.PageNo;
    if (FRecordCount == 0 || slot < FFirstRecordID || slot > FLastRecordID || IsSlotDeleted(slot)) return false;
    try {
        --FRecordCount;
        if (FRecordCount == 0) {
            Empty(-1);
        } else {
            SetDeleted(slot, true);
            if (slot == FFirstRecordID) {
                int32_t first = slot;
                // At least one live record remains here, so the scan finds one. Its upper bound is
                // FLastRecordID, which is still valid because a slot that is both first and last
                // would have been the only record.
                MoveFromRecord(grmNext, first);
                FFirstRecordID = first;
            }
            if (slot == FLastRecordID) {
                int32_t last = slot;
                MoveFromRecord(grmPrior, last);
                FLastRecordID = last;
                RecordID.PageNo = last;
            }
        }
    } catch (...) {
        return false;
    }
    // Slot numbers may now differ from record positions, so the record-number methods have to
    // count flags from here on.
    FNoRecordsDeleted = false;
    return true;
}

bool TQR4MemoryRecordManager::IsRecordExists(TQR4RecordID& RecordID, int32_t) {
    // Slots beyond the last live one were never filled since the store last emptied.
    const int32_t slot = RecordID.PageNo;
    return FRecordCount > 0 && slot >= 0 && slot <= FLastRecordID && slot < FAllocatedRecordCount &&
           !IsSlotDeleted(slot);
}

// ---- Navigation -------------------------------------------------------------------------

TQR4GetRecordResult TQR4MemoryRecordManager::MoveFromFirstPosition(TQR4GetRecordMode Mode, int32_t& Slot) {
    // The position before the first record has no current record and nothing prior to it. The
    // first live slot is known, so no scan is needed.
    if (Mode == grmCurrent) return grrError;
    if (Mode == grmPrior) return grrBOF;
    Slot = FFirstRecordID;
    return grrOK;
}

// The mirror case, behind the last record: there is no next one, and a step back lands on the last
// live slot.
TQR4GetRecordResult TQR4MemoryRecordManager::MoveFromLastPosition(TQR4GetRecordMode Mode, int32_t& Slot) {
    if (Mode == grmCurrent) return grrError;
    if (Mode == grmNext) return grrEOF;
    Slot = FLastRecordID;
    return grrOK;
}

// Steps from any slot number, also one that is deleted or outside the live range, and changes Slot
// as it scans. A scan that runs off an end leaves Slot just outside it, from where the opposite
// move returns: with a last record of 7, grmNext from 7 gives grrEOF and slot 8, and grmPrior then
// gives 7.
TQR4GetRecordResult TQR4MemoryRecordManager::MoveFromRecord(TQR4GetRecordMode Mode, int32_t& Slot) {
    if (Mode == grmCurrent)
        return Slot > FLastRecordID || Slot < FFirstRecordID || IsSlotDeleted(Slot) ? grrError : grrOK;
    if (Mode == grmNext) {
        if (Slot >= FAllocatedRecordCount - 1) return grrEOF;
        // Slots below the first live one hold no record; the scan starts at slot 0 at least.
        Slot = std::max(Slot + 1, 0);
        while (Slot <= FLastRecordID && Slot < FAllocatedRecordCount) {
            if (!IsSlotDeleted(Slot)) return grrOK;
            ++Slot;
        }
        return grrEOF;
    }
    if (Slot <= 0) return grrBOF;
    // Slots above the last live one hold no record; the scan starts at the last at most.
    Slot = std::min(Slot - 1, FLastRecordID);
    while (Slot >= FFirstRecordID) {
        if (!IsSlotDeleted(Slot)) return grrOK;
        --Slot;
    }
    return grrBOF;
}

// Moves as the mode asks and copies the record found into the caller's buffer. An empty store
// answers grrEOF for every mode and leaves the position alone.
void TQR4MemoryRecordManager::GetRecordBuffer(TQR4NavigationInfo& NavigationInfo) {
    if (FRecordCount == 0) {
        NavigationInfo.GetRecordResult = grrEOF;
        return;
    }
    int32_t slot = NavigationInfo.RecordID.PageNo;
    TQR4GetRecordResult result;
    if (NavigationInfo.FirstPosition) {
        result = MoveFromFirstPosition(NavigationInfo.GetRecordMode, slot);
        // The flag falls when a record was reached. After a failed move the position is still
        // before the first record, so the next call starts from there again.
        if (result == grrOK) NavigationInfo.FirstPosition = false;
    } else if (NavigationInfo.LastPosition) {
        result = MoveFromLastPosition(NavigationInfo.GetRecordMode, slot);
        if (result == grrOK) NavigationInfo.LastPosition = false;
    } else {
        result = MoveFromRecord(NavigationInfo.GetRecordMode, slot);
    }
    NavigationInfo.GetRecordResult = result;
    // Written back on a failed move too, so that the next step goes on from where the scan
    // stopped.
    NavigationInfo.RecordID.PageNo = slot;
    NavigationInfo.RecordID.PageItemNo = 0;
    if (result != grrOK) return;
    const uint8_t* stored = SlotBuffer(slot);
    if (stored == nullptr || NavigationInfo.RecordBuffer == nullptr) RaiseQR4Error(10019, MsgRetrievingRecord);
    std::memcpy(NavigationInfo.RecordBuffer, stored, static_cast<size_t>(FRecordBufferSize));
}

// ---- Record numbers ---------------------------------------------------------------------

int64_t TQR4MemoryRecordManager::GetApproximateRecNo(const TQR4RecordID& RecordID, int32_t) {
    const int32_t slot = RecordID.PageNo;
    // Reads no flags: the estimate comes from the two ends and the count alone, at the same cost
    // for any store size. Results are one-based, and -1 means that the slot lies outside the live
    // range.
    if (FRecordCount == 0 || slot < FFirstRecordID || slot > FLastRecordID) return -1;
    if (FRecordCount == 1) return 1;
    const double share = static_cast<double>(slot - FFirstRecordID) / static_cast<double>(FRecordCount) *
                         static_cast<double>(FLastRecordID - FFirstRecordID);
    return static_cast<int64_t>(std::nearbyint(share)) + 1;
}

// Finds the slot of the live record with the zero-based number N, or -1 when there is none. Whole
// flag bytes are skipped by their live count, then the bits of one byte are walked. With a first
// flag byte of 5, slots 0 and 2 are deleted: N = 2 stops in byte 0 and gives slot 4, while N = 6
// skips its 6 live slots and starts at slot 8.
int32_t TQR4MemoryRecordManager::GetRecordIDByRecNo(int64_t N) {
    if (N < 0 || N >= FRecordCount) return -1;
    if (FNoRecordsDeleted) return static_cast<int32_t>(N);
    const int32_t flagBytes = FlagBytes(FAllocatedRecordCount);
    int64_t count = 0;
    int32_t byteNo = 0;
    while (byteNo < flagBytes && count + FBitsTable[FDeleteFlagBuffer[byteNo]] <= N) {
        count += FBitsTable[FDeleteFlagBuffer[byteNo]];
        ++byteNo;
    }
    int32_t result = byteNo * 8;
    if (byteNo >= flagBytes || result > FAllocatedRecordCount)
        RaiseQR4Error(10457, MsgInvalidBitNo, {N, FAllocatedRecordCount});
    // The last flag byte may cover fewer than 8 slots: with 10 slots allocated, 2 bits of byte 1
    // count.
    const int32_t bits = byteNo == flagBytes - 1 && FAllocatedRecordCount % 8 != 0 ? FAllocatedRecordCount % 8 : 8;
    for (int32_t bit = 0; bit < bits; ++bit, ++result) {
        if ((FDeleteFlagBuffer[byteNo] & (1u << bit)) != 0) continue;
        if (++count > N) return result;
    }
    RaiseQR4Error(10457, MsgInvalidBitNo, {N, FAllocatedRecordCount});
}

// Counts the live slots up to and including Slot, so the result is one-based, whereas
// GetRecordIDByRecNo takes a zero-based number. With a first flag byte of 5, slot 4 is record 3,
// after slots 1 and 3. A deleted slot gets the number of the live record before it.
int64_t TQR4MemoryRecordManager::GetRecNoByRecordID(int64_t Slot) {
    if (Slot < 0 || Slot >= FAllocatedRecordCount) return -1;
    if (FNoRecordsDeleted) return Slot + 1;
    // The flags of slots beyond the last live one mean nothing: they count no record.
    const int64_t last = std::min<int64_t>(Slot, FLastRecordID);
    const auto byteNo = static_cast<int32_t>(last / 8);
    int64_t count = 0;
    for (int32_t i = 0; i < byteNo; ++i) count += FBitsTable[FDeleteFlagBuffer[i]];
    for (int32_t bit = 0; bit <= last % 8; ++bit)
        if ((FDeleteFlagBuffer[byteNo] & (1u << bit)) == 0) ++count;
    return count;
}

// ---- The stream section -----------------------------------------------------------------

void TQR4MemoryRecordManager::SaveToStream(platform::TStream& Stream) {
    // Writes the slot layout without the records, which the table stream adds behind it.
    // LoadFromStream reads the same fields in the same order, and an empty store has no flag
    // bytes.
    defstream::WriteInt32(FAllocatedRecordCount, Stream, 10444);
    defstream::WriteByte(FNoRecordsDeleted ? 0xFF : 0x00, Stream, 10445);
    defstream::WriteInt32(FFirstRecordID, Stream, 10446);
    defstream::WriteInt32(FLastRecordID, Stream, 10447);
    if (FAllocatedRecordCount > 0)
        WriteBufferToStream(FDeleteFlagBuffer, FlagBytes(FAllocatedRecordCount), Stream, 10448);
}

// With -1 the flags are not compared with a record count.
void TQR4MemoryRecordManager::LoadFromStream(platform::TStream& Stream) { LoadFromStream(Stream, -1); }

// Rebuilds the slot layout and leaves the slots to be filled by AddLoadedRecord. The values are
// read into locals and checked before they reach the members, so a refused section leaves the
// store empty.
void TQR4MemoryRecordManager::LoadFromStream(platform::TStream& Stream, int64_t RecordCount) {
    Empty(-1);
    const int32_t allocated = defstream::ReadInt32(Stream, 10449);
    const bool noDeletions = defstream::ReadByte(Stream, 10450) != 0;
    const int32_t first = defstream::ReadInt32(Stream, 10451);
    const int32_t last = defstream::ReadInt32(Stream, 10452);
    if (allocated < 0) defstream::RaiseInvalidDataSize(10449, allocated);
    if (first < 0 || first > last) defstream::RaiseInvalidDataSize(10451, first);
    // Without slots both ends must be 0, as Empty leaves them; first is covered because it may not
    // exceed last.
    if (allocated == 0 ? last != 0 : last >= allocated) defstream::RaiseInvalidDataSize(10452, last);
    const int32_t flagBytes = allocated > 0 ? FlagBytes(allocated) : 0;
    const int64_t left = defstream::BytesLeft(Stream);
    // Compared before anything is allocated, so a damaged count can't ask for memory that the
    // stream could not fill.
    if (flagBytes > left) defstream::RaiseShortRead(10453, Stream, flagBytes, left);
    if (allocated == 0) {
        if (RecordCount > 0) defstream::RaiseInvalidDataSize(10453, 0);
        FNoRecordsDeleted = noDeletions;
        return;
    }
    // The flags up to the last record; the rest of the stored flag bytes is dropped.
    const int32_t slots = last + 1;
    const int32_t kept = FlagBytes(slots);
    TQR4MemoryBlock flags(*MemoryManager, kept, true);
    auto* bits = flags.As<uint8_t>();
    ReadBufferFromStream(bits, kept, Stream, 10453);
    // Skips the dropped flag bytes so that the stream stands at the first record. With 100 slots
    // stored and a last record in slot 9, 13 bytes were written, 2 are read and 11 skipped.
    SetStreamPosition(Stream, Stream.Position() + (flagBytes - kept), 10453);
    // Clears the bits beyond the last slot. For 10 slots the mask is 3, which keeps bits 0 and 1
    // of the second byte.
    if (slots % 8 != 0) bits[kept - 1] = static_cast<uint8_t>(bits[kept - 1] & ((1u << (slots % 8)) - 1));
    if (RecordCount >= 0) {
        const auto isDeleted = [bits](int32_t Slot) { return (bits[Slot / 8] & (1u << (Slot % 8))) != 0; };
        int64_t live = 0;
        int32_t firstLive = -1;
        for (int32_t slot = 0; slot <= last; ++slot) {
            if (isDeleted(slot)) continue;
            if (firstLive < 0) firstLive = slot;
            ++live;
        }
        // Both ends must be live, since navigation hands out the first and last slot without
        // looking at their flags.
        const bool ends = firstLive == first && !isDeleted(last);
        // A section that claims no deletions must fill the slots from 0 without a gap, because
        // record numbers are then turned into slots directly. Five records need first 0 and last
        // 4.
        const bool dense = !noDeletions || (first == 0 && last == RecordCount - 1);
        if (live != RecordCount || !ends || !dense) defstream::RaiseInvalidDataSize(10453, live);
    }
    FRecordBuffer = static_cast<uint8_t*>(MemoryManager->AllocMem(static_cast<int64_t>(slots) * FRecordBufferSize));
    // The block gives up the flags after the record buffer was allocated; had that thrown, the
    // block would still own them.
    FDeleteFlagBuffer = static_cast<uint8_t*>(flags.Detach());
    FAllocatedRecordCount = slots;
    FNoRecordsDeleted = noDeletions;
    FFirstRecordID = first;
    FLastRecordID = last;
    // The count grows with each AddLoadedRecord, so a load that breaks off does not claim records
    // that were not placed.
    FRecordCount = 0;
    FLoadingRecordInfo = {};
}

// Moves the slot number and the flag cursor together. From slot 7 it goes to slot 8, which is bit
// 0 of the next flag byte. Running past the flags or the slots raises, so AddLoadedRecord gets no
// slot outside the buffers.
void TQR4MemoryRecordManager::AdvanceLoading(int64_t& RecordPos) {
    ++RecordPos;
    if (!FNoRecordsDeleted) {
        if (FLoadingRecordInfo.BitNo < 7) {
            ++FLoadingRecordInfo.BitNo;
        } else {
            FLoadingRecordInfo.BitNo = 0;
            ++FLoadingRecordInfo.ByteNo;
            if (FLoadingRecordInfo.ByteNo >= FlagBytes(FAllocatedRecordCount))
                RaiseQR4Error(10454, MsgInvalidRecordNo, {FLoadingRecordInfo.ByteNo});
            FLoadingRecordInfo.pFlag = FDeleteFlagBuffer + FLoadingRecordInfo.ByteNo;
        }
    }
    if (RecordPos >= FAllocatedRecordCount) RaiseQR4Error(10847, MsgInvalidRecordNo, {FAllocatedRecordCount});
}

// Puts the next record into the next live slot. The caller starts with RecordPos = -1 and hands
// the same variable back each time. With a first flag byte of 5 the first record goes to slot 1
// and the second to slot 3.
void TQR4MemoryRecordManager::AddLoadedRecord(uint8_t* RecordBuffer, int64_t& RecordPos) {
    if (RecordPos == -1) {
        RecordPos = 0;
        if (FAllocatedRecordCount <= 0) RaiseQR4Error(10847, MsgInvalidRecordNo, {FAllocatedRecordCount});
        // The cursor is set up when there are deletions; otherwise the slots are taken one after
        // another and no flag is read.
        if (!FNoRecordsDeleted) FLoadingRecordInfo = {FDeleteFlagBuffer, 0, 0};
    } else {
        AdvanceLoading(RecordPos);
    }
    if (!FNoRecordsDeleted)
        while ((*FLoadingRecordInfo.pFlag & (1u << FLoadingRecordInfo.BitNo)) != 0) AdvanceLoading(RecordPos);
    // The record is copied with its BLOB handles, so from here on the slot holds the values and no
    // longer the caller's buffer.
    std::memcpy(SlotBuffer(static_cast<int32_t>(RecordPos)), RecordBuffer, static_cast<size_t>(FRecordBufferSize));
    ++FRecordCount;
}

}  // namespace qr4
