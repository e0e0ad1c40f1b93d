/*
 * Keeps compressed BLOB values in memory blocks outside the record buffer, which carries just a
 * 32-bit handle and a marker. A write compresses the bytes into a temporary stream, copies header
 * and stream into one block, lists the block under a new handle, then fills the slot and clears
 * the NULL bit. One mutex guards the handle map shared by the whole process. Once listed, a block
 * belongs to the map until its handle is removed.
 */
#include "qrd/core/base/QRDBLOBValues.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "qrd/crypto/streams/QRDBlobStream.h"
#include "qrd/crypto/streams/QRDStreamRoutines.h"
#include "qrd/crypto/streams/QRDTempStreams.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDValueBytes.h"

namespace qrd {

namespace {

struct BLOBValueTable {
    std::mutex Lock;
    std::unordered_map<uint32_t, void*> Blocks;
    uint32_t LastHandle = 0;  // handles count up; 0 is skipped
};

// Built on first call, which C++ makes thread-safe, so it does not depend on the initialization
// order of other files.
BLOBValueTable& Table() {
    static BLOBValueTable table;
    return table;
}

}  // namespace

uint32_t TQRDBLOBValueTable::Add(void* Block) {
    if (Block == nullptr) return 0;
    BLOBValueTable& t = Table();
    std::lock_guard guard(t.Lock);
    uint32_t handle = t.LastHandle;
    do {
        // Unsigned wrap is expected: after 0xFFFFFFFF comes 0, which is skipped, then 1, or 2 if 1
        // is still live.
        ++handle;
    } while (handle == 0 || t.Blocks.contains(handle));
    t.LastHandle = handle;
    t.Blocks.emplace(handle, Block);
    return handle;
}

void* TQRDBLOBValueTable::Find(uint32_t Handle) {
    BLOBValueTable& t = Table();
    std::lock_guard guard(t.Lock);
    const auto it = t.Blocks.find(Handle);
    // The lock ends on return, so the pointer is good only until the handle is removed.
    return it == t.Blocks.end() ? nullptr : it->second;
}

bool TQRDBLOBValueTable::Remove(uint32_t Handle) {
    void* block = nullptr;
    {
        BLOBValueTable& t = Table();
        std::lock_guard guard(t.Lock);
        const auto it = t.Blocks.find(Handle);
        if (it == t.Blocks.end()) return false;
        // Unlisting under the lock lets just one caller get the block; wiping and freeing then run
        // without holding up other threads.
        block = it->second;
        t.Blocks.erase(it);
    }
    TQRDMemoryManager& manager = MemoryManager();
    if (EncryptionInUse.load()) std::memset(block, 0, static_cast<size_t>(manager.GetMemoryBufferSize(block)));
    manager.FreeAndNilMem(block);
    return true;
}

int32_t TQRDBLOBValueTable::Count() {
    BLOBValueTable& t = Table();
    std::lock_guard guard(t.Lock);
    return static_cast<int32_t>(t.Blocks.size());
}

uint32_t ReadBLOBSlotHandle(const uint8_t* RecordBuffer, const TQRDFieldDef& Def) {
    return ReadUInt32LE(RecordBuffer + Def.MemoryOffset + BLOBSlotHandleOffset);
}

void WriteBLOBSlotHandle(uint8_t* RecordBuffer, const TQRDFieldDef& Def, uint32_t Handle) {
    WriteUInt32LE(RecordBuffer + Def.MemoryOffset + BLOBSlotHandleOffset, Handle);
    WriteUInt16LE(RecordBuffer + Def.MemoryOffset + BLOBSlotReservedOffset, 0);
}

uint16_t ReadBLOBSlotMarker(const uint8_t* RecordBuffer, const TQRDFieldDef& Def) {
    return ReadUInt16LE(RecordBuffer + Def.MemoryOffset + Def.DiskDataSize);
}

void WriteBLOBSlotMarker(uint8_t* RecordBuffer, const TQRDFieldDef& Def, uint16_t Marker) {
    WriteUInt16LE(RecordBuffer + Def.MemoryOffset + Def.DiskDataSize, Marker);
}

void* CreateBLOBValueBlock(TQRDCompressedBLOBStream& Value, int32_t ErrorCode) {
    platform::TStream& data = Value.CompressedStream();
    const int64_t size = data.GetSize();
    TQRDMemoryManager& manager = MemoryManager();
    auto* block = static_cast<uint8_t*>(manager.GetMem(size + BLOBValueHeaderSize));
    WriteUInt32LE(block, static_cast<uint32_t>(Value.BLOBDescriptor().NumBlocks));
    WriteUInt32LE(block + 4, static_cast<uint32_t>(Value.BLOBDescriptor().UncompressedSize));
    // High half of the 64-bit size: 0x140000000 is stored as 0x40000000 at byte 4 and 1 at byte 8.
    WriteUInt32LE(block + 8, static_cast<uint32_t>(static_cast<uint64_t>(Value.BLOBDescriptor().UncompressedSize) >> 32));
    data.SetPosition(0);
    const int64_t read = size > 0 ? data.Read(block + BLOBValueHeaderSize, size) : 0;
    if (read != size) {
        // The block has no handle yet, so it must be freed here before the raise.
        void* freed = block;
        if (EncryptionInUse.load()) std::memset(block, 0, static_cast<size_t>(size + BLOBValueHeaderSize));
        manager.FreeAndNilMem(freed);
        RaiseShortStreamRead(ErrorCode, 0, size, size, read);
    }
    return block;
}

void WriteBLOBValue(uint8_t* RecordBuffer, const TQRDFieldDef& Def, int32_t FieldNo, const void* Data, int64_t Size) {
    TQRDBLOBDescriptor descriptor;
    descriptor.BlockSize = Def.BLOBBlockSize;
    descriptor.CompressionAlgorithm = Def.BLOBCompressionAlgorithm;
    descriptor.CompressionMode = Def.BLOBCompressionMode;
    TQRDTemporaryStream data;
    TQRDCompressedBLOBStream value(data, descriptor, true, false);
    // Size 0 writes nothing, yet the field still gets a block and handle, keeping an empty value
    // distinct from NULL.
    if (Size > 0) value.WriteBuffer(Data, Size);
    WriteBLOBSlotHandle(RecordBuffer, Def, TQRDBLOBValueTable::Add(CreateBLOBValueBlock(value, 10117)));
    WriteBLOBSlotMarker(RecordBuffer, Def, QRDBLOBMarkerModified);
    // One bit per field, set meaning NULL: field 10 clears bit 2 of byte 1.
    RecordBuffer[FieldNo / 8] = static_cast<uint8_t>(RecordBuffer[FieldNo / 8] & ~(1u << (FieldNo % 8)));
}

}  // namespace qrd
