/*
 * Keeps a process-wide table that maps 32-bit handles to memory blocks, so that a record buffer
 * can hold a handle in place of an address. Add stores a block in a free or new entry, Find turns
 * the handle back into the block, and Remove empties the entry and frees the block. One mutex
 * guards the table's state, but the work on a released block happens outside it.
 * ReadBlobSlotHandle and WriteBlobSlotHandle move a handle between a variable and the bytes of a
 * record.
 */
#include "qr4/core/base/QR4BlobBlocks.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "qr4/foundation/QR4Const.h"
#include "qr4/foundation/QR4Memory.h"

namespace qr4 {

namespace {

// A handle: the generation in the high 10 bits, the slot number + 1 in the low 22.
constexpr uint32_t SlotBits = 22;
constexpr uint32_t SlotMask = (1u << SlotBits) - 1;
constexpr uint32_t GenerationMask = (1u << (32 - SlotBits)) - 1;

struct Entry {
    uint8_t* Block = nullptr;
    uint32_t Generation = 0;
};

struct Table {
    std::mutex Lock;
    std::vector<Entry> Entries;
    std::vector<uint32_t> FreeSlots;
    int64_t Live = 0;
    TQR4BlobBlockReleaseHook Hook;
};

Table& TheTable() {
    static Table table;
    return table;
}

// The entry of a live handle, else nil; the caller holds the lock.
Entry* Lookup(Table& table, uint32_t Handle) {
    const uint32_t slot = Handle & SlotMask;
    // Slot numbers start at 1, so handle 0 matches no entry and slot - 1 cannot wrap around.
    if (slot == 0 || slot > table.Entries.size()) return nullptr;
    Entry& entry = table.Entries[slot - 1];
    if (entry.Block == nullptr || entry.Generation != (Handle >> SlotBits)) return nullptr;
    return &entry;
}

}  // namespace

uint32_t TQR4BlobBlocks::Add(uint8_t* Block) {
    Table& table = TheTable();
    std::lock_guard guard(table.Lock);
    uint32_t slot;
    if (!table.FreeSlots.empty()) {
        slot = table.FreeSlots.back();
        table.FreeSlots.pop_back();
    } else {
        // A slot number must fit in 22 bits, so the table stops at 4194303 entries; on this throw
        // the block has not been taken over.
        if (table.Entries.size() >= SlotMask) throw std::bad_alloc();
        table.Entries.emplace_back();
        slot = static_cast<uint32_t>(table.Entries.size());
    }
    Entry& entry = table.Entries[slot - 1];
    entry.Block = Block;
    ++table.Live;
    // Slot 3 at generation 2 gives (2 << 22) | 3 = 8388611.
    return (entry.Generation << SlotBits) | slot;
}

// The lock ends with the call, so the returned pointer is good only until the handle is removed.
uint8_t* TQR4BlobBlocks::Find(uint32_t Handle) {
    Table& table = TheTable();
    std::lock_guard guard(table.Lock);
    Entry* entry = Lookup(table, Handle);
    return entry != nullptr ? entry->Block : nullptr;
}

void TQR4BlobBlocks::Remove(uint32_t Handle) {
    Table& table = TheTable();
    void* block;
    TQR4BlobBlockReleaseHook hook;
    {
        std::lock_guard guard(table.Lock);
        Entry* entry = Lookup(table, Handle);
        if (entry == nullptr) return;
        block = entry->Block;
        entry->Block = nullptr;
        // The new generation makes copies of the old handle fail in Lookup once the slot is
        // reused.
        entry->Generation = (entry->Generation + 1) & GenerationMask;
        table.FreeSlots.push_back(Handle & SlotMask);
        --table.Live;
        // The hook is copied so that it can run after the lock is released and may itself call the
        // table.
        hook = table.Hook;
    }
    const int64_t size = MemoryManager->GetMemoryBufferSize(block);
    if (EncryptionInUse) std::memset(block, 0, static_cast<size_t>(size));
    if (hook) hook(static_cast<const uint8_t*>(block), size);
    MemoryManager->FreeAndNilMem(block);
}

int64_t TQR4BlobBlocks::Count() {
    Table& table = TheTable();
    std::lock_guard guard(table.Lock);
    return table.Live;
}

void TQR4BlobBlocks::SetReleaseHook(TQR4BlobBlockReleaseHook Hook) {
    Table& table = TheTable();
    std::lock_guard guard(table.Lock);
    table.Hook = std::move(Hook);
}

uint32_t ReadBlobSlotHandle(const uint8_t* Slot) noexcept {
    // Shifts fix the byte order on every platform: 8388611 is stored as 3, 0, 128, 0.
    return static_cast<uint32_t>(Slot[0]) | (static_cast<uint32_t>(Slot[1]) << 8) |
           (static_cast<uint32_t>(Slot[2]) << 16) | (static_cast<uint32_t>(Slot[3]) << 24);
}

void WriteBlobSlotHandle(uint8_t* Slot, uint32_t Handle) noexcept {
    Slot[0] = static_cast<uint8_t>(Handle);
    Slot[1] = static_cast<uint8_t>(Handle >> 8);
    Slot[2] = static_cast<uint8_t>(Handle >> 16);
    Slot[3] = static_cast<uint8_t>(Handle >> 24);
    Slot[4] = 0;
    Slot[5] = 0;
}

}  // namespace qr4
