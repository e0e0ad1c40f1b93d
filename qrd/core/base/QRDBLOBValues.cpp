#include "qrd/core/base/QRDBLOBValues.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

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
    return it == t.Blocks.end() ? nullptr : it->second;
}

bool TQRDBLOBValueTable::Remove(uint32_t Handle) {
    void* block = nullptr;
    {
        BLOBValueTable& t = Table();
        std::lock_guard guard(t.Lock);
        const auto it = t.Blocks.find(Handle);
        if (it == t.Blocks.end()) return false;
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

}  // namespace qrd
