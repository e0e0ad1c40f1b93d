#include "qr4/foundation/QR4Memory.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <new>

#include "common/ThreadBlocks.h"
#include "platform/os/SystemMemory.h"
#include "qr4/foundation/QR4Const.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4MemorySlabs.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

namespace qr4 {

TQR4MemoryManager* MemoryManager = nullptr;

namespace {

// Message ids of the texts raised here. 30138 "FreeAndNillMem error: %s" (64286) is
// never raised: returning a block to the heap cannot fail.
constexpr int32_t MsgInvalidPointer = 64281;    // "Invalid pointer"
constexpr int32_t MsgMemoryOverrun = 64282;     // "Memory overrun detected"
constexpr int32_t MsgMemoryLimit = 64283;       // "Memory limit exceeded (Limit = %d bytes)"
constexpr int32_t MsgGetMemError = 64284;       // "GetMem error: %s"
constexpr int32_t MsgReallocMemError = 64285;   // "ReallocMem error: %s"
constexpr int32_t MsgCannotAllocateZero = 64287;  // "Cannot alocate 0 bytes"

constexpr char16_t OutOfMemoryText[] = u"Out of memory";
constexpr std::align_val_t BlockAlignment{QR4MemoryHeaderSize};

uint32_t ReadWord(const uint8_t* at) {
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

void WriteWord(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
}

bool HasSignature(const void* data) {
    return ReadWord(static_cast<const uint8_t*>(data) + QR4MemorySignatureOffset) == QR4MemorySignature;
}

uint32_t RecordedSize(const void* data) {
    return ReadWord(static_cast<const uint8_t*>(data) + QR4MemorySizeOffset);
}

void* AllocationOf(void* data) { return static_cast<uint8_t*>(data) - QR4MemoryHeaderSize; }

// The first byte of a block's header (padding before the size) tells where it came from.
constexpr uint8_t FromHeap = 0;
constexpr uint8_t FromSlab = 0x5B;

// A thread's spare allocations. A heap block of 1,025 to 8,192 bytes with its header and
// trailer (a stream's first buffer is one) is taken from the heap's slow bins and given
// back there with merges every time; such an allocation, rounded up to 64 bytes, goes
// instead to a free slot of its thread's spares when it is released, and the next block
// of the same rounded size on that thread takes it back. Only where the bytes come from
// changes: the checks, the counts, the limit and the errors are the manager's as before,
// and the bytes of a block are undefined either way. Spares go back to the heap when
// their thread ends.
class TSpareAllocations {
public:
    static constexpr size_t Granule = 64;
    static constexpr size_t MinTotal = 1025;
    static constexpr size_t MaxTotal = 8192;
    static constexpr int SlotCount = 8;

    // The bytes allocated for a block of Total bytes: rounded when spares can hold it.
    static size_t AllocationSize(size_t Total) {
        return Kept(Total) ? (Total + Granule - 1) & ~(Granule - 1) : Total;
    }
    static bool Kept(size_t Total) { return Total >= MinTotal && Total <= MaxTotal; }

    // A spare of Size bytes (an AllocationSize), or nullptr.
    void* Take(size_t Size) {
        for (Slot& slot : FSlots)
            if (slot.Size == Size) {
                slot.Size = 0;
                ASAN_UNPOISON_MEMORY_REGION(slot.Allocation, Size);
                return slot.Allocation;
            }
        return nullptr;
    }
    // Keeps the allocation when a slot is free (never once the thread's spares are gone).
    bool Keep(void* Allocation, size_t Size) {
        if (FClosed) return false;
        for (Slot& slot : FSlots)
            if (slot.Size == 0) {
                slot.Allocation = Allocation;
                slot.Size = Size;
                ASAN_POISON_MEMORY_REGION(Allocation, Size);
                return true;
            }
        return false;
    }
    ~TSpareAllocations() {
        FClosed = true;
        for (Slot& slot : FSlots)
            if (slot.Size != 0) {
                ASAN_UNPOISON_MEMORY_REGION(slot.Allocation, slot.Size);
                ::operator delete(slot.Allocation, BlockAlignment);
                slot.Size = 0;
            }
    }

private:
    struct Slot {
        void* Allocation = nullptr;
        size_t Size = 0;
    };
    std::array<Slot, SlotCount> FSlots{};
    bool FClosed = false;
};

thread_local TSpareAllocations tSpares;

// A heap allocation of Total bytes: a spare of its thread when one fits, else the heap.
// Released heap allocations of up to 1 KiB are kept by their thread for its next blocks
// of their class (see common::TThreadBlocks): up to 4,096 of each class up to 128 bytes,
// 32 of each larger one. Only where the bytes come from changes, as with the spares.
struct TAlignedHeap {
    static void* Allocate(size_t Size) { return ::operator new(Size, BlockAlignment, std::nothrow); }
    static void Release(void* Allocation) noexcept { ::operator delete(Allocation, BlockAlignment); }
};
using TKeptAllocations = common::TThreadBlocks<TAlignedHeap, 9>;
using TKeptLargerAllocations = common::TThreadBlocks<TAlignedHeap, 65, 32>;

void* HeapAllocation(size_t Total) {
    if (Total <= TKeptAllocations::Largest) return TKeptAllocations::Take(Total);
    if (Total <= TKeptLargerAllocations::Largest) return TKeptLargerAllocations::Take(Total);
    const size_t size = TSpareAllocations::AllocationSize(Total);
    if (TSpareAllocations::Kept(Total))
        if (void* spare = tSpares.Take(size)) return spare;
    return ::operator new(size, BlockAlignment, std::nothrow);
}

// Gives a heap allocation of Total bytes back: to its thread's spares while a slot is free.
void ReleaseHeapAllocation(void* Allocation, size_t Total) {
    if (Total <= TKeptAllocations::Largest) {
        TKeptAllocations::Keep(Allocation, Total);
        return;
    }
    if (Total <= TKeptLargerAllocations::Largest) {
        TKeptLargerAllocations::Keep(Allocation, Total);
        return;
    }
    if (TSpareAllocations::Kept(Total) && tSpares.Keep(Allocation, TSpareAllocations::AllocationSize(Total))) return;
    ::operator delete(Allocation, BlockAlignment);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TQR4MemoryManager

int64_t TQR4MemoryManager::TotalMemAllocated() const {
    return FPublishedBytes.load(std::memory_order_relaxed) + FCallCounts.Sum(UnpublishedBytes);
}

int64_t TQR4MemoryManager::CountBytes(int64_t Delta) {
    const int64_t mine = FCallCounts.AddAndGet(UnpublishedBytes, Delta);
    if (mine > PublishSlack || mine < -PublishSlack) {
        FCallCounts.Add(UnpublishedBytes, -mine);
        return FPublishedBytes.fetch_add(mine, std::memory_order_relaxed) + mine;
    }
    return FPublishedBytes.load(std::memory_order_relaxed) + mine;
}

bool TQR4MemoryManager::ReserveBytes(int64_t BufferSize, int64_t& NewTotal) {
    if (FMaxMemorySize == 0) {
        NewTotal = CountBytes(BufferSize);
        return true;
    }
    int64_t current = FPublishedBytes.load(std::memory_order_relaxed);
    do {
        NewTotal = current + BufferSize;
        if (NewTotal > FMaxMemorySize) return false;
    } while (!FPublishedBytes.compare_exchange_weak(current, NewTotal, std::memory_order_relaxed));
    return true;
}

void TQR4MemoryManager::RaisePeak(int64_t Estimate) {
    int64_t peak = FMaxMemAllocated.load(std::memory_order_relaxed);
    if (Estimate <= peak) return;
    // The estimate leaves out the other threads' unpublished bytes: the peak is set
    // from the whole sum, which is read only when the estimate passes the peak.
    int64_t total = Estimate;
    if (FMaxMemorySize == 0)
        total = FPublishedBytes.load(std::memory_order_relaxed) + FCallCounts.SumWithoutLock(UnpublishedBytes);
    while (total > peak && !FMaxMemAllocated.compare_exchange_weak(peak, total, std::memory_order_relaxed)) {
    }
}

void TQR4MemoryManager::UnreserveBytes(int64_t BufferSize) {
    if (FMaxMemorySize == 0)
        CountBytes(-BufferSize);
    else
        FPublishedBytes.fetch_sub(BufferSize, std::memory_order_relaxed);
}

void* TQR4MemoryManager::GetMem(int64_t BufferSize) { return NewBlock(BufferSize, false); }

void* TQR4MemoryManager::GetMemFromSlab(int64_t BufferSize) { return NewBlock(BufferSize, true); }

int64_t TQR4MemoryManager::CountBytesIn(platform::ThreadCounters::Block& Mine, int64_t Delta) {
    const int64_t mine = platform::ThreadCounters::BumpIn(Mine, UnpublishedBytes, Delta);
    if (mine > PublishSlack || mine < -PublishSlack) {
        platform::ThreadCounters::BumpIn(Mine, UnpublishedBytes, -mine);
        return FPublishedBytes.fetch_add(mine, std::memory_order_relaxed) + mine;
    }
    return FPublishedBytes.load(std::memory_order_relaxed) + mine;
}

// The common case in one pass: no limit, no refusal hook, a size the header holds, and a
// thread that has its counter block. Everything else goes through NewCheckedBlock.
void* TQR4MemoryManager::NewBlock(int64_t BufferSize, bool Slab) {
    platform::ThreadCounters::Block* mine = FCallCounts.Mine();
    if (mine == nullptr || FMaxMemorySize != 0 || FRefuseCountdown.load(std::memory_order_relaxed) != 0 ||
        BufferSize <= 0 || BufferSize > int64_t{std::numeric_limits<uint32_t>::max()})
        return NewCheckedBlock(BufferSize, Slab);
    platform::ThreadCounters::BumpIn(*mine, GetMemCalls, 1);
    const int64_t newTotal = CountBytesIn(*mine, BufferSize);
    void* data = PlaceBlock(BufferSize, Slab);
    if (data == nullptr) {
        CountBytesIn(*mine, -BufferSize);
        RaiseQR4Error(30015, MsgGetMemError, {OutOfMemoryText});
    }
    if (newTotal > FMaxMemAllocated.load(std::memory_order_relaxed)) RaisePeak(newTotal);
    return data;
}

void* TQR4MemoryManager::PlaceBlock(int64_t BufferSize, bool Slab) {
    const uint8_t method = SelectAllocationMethod(BufferSize + QR4MemoryMethodOverhead);
    const auto size = static_cast<size_t>(BufferSize);
    const size_t total = QR4MemoryHeaderSize + size + QR4MemoryTrailerSize;
    void* allocation = Slab ? TQR4MemorySlabs::Take(total) : nullptr;
    const uint8_t source = allocation != nullptr ? FromSlab : FromHeap;
    if (allocation == nullptr) allocation = HeapAllocation(total);
    if (allocation == nullptr) return nullptr;
    std::memset(allocation, 0, QR4MemoryHeaderSize);
    static_cast<uint8_t*>(allocation)[0] = source;
    uint8_t* data = static_cast<uint8_t*>(allocation) + QR4MemoryHeaderSize;
    WriteWord(data + QR4MemorySizeOffset, static_cast<uint32_t>(BufferSize));
    data[QR4MemoryMethodOffset] = method;
    WriteWord(data + QR4MemorySignatureOffset, QR4MemorySignature);
    WriteWord(data + size, QR4MemoryTrailer);
    return data;
}

void* TQR4MemoryManager::NewCheckedBlock(int64_t BufferSize, bool Slab) {
    FCallCounts.Add(GetMemCalls, 1);
    if (BufferSize == 0) RaiseQR4Error(30286, MsgCannotAllocateZero);
    // The header keeps 32 bits of the size: anything else cannot be described.
    const bool fits = BufferSize > 0 && BufferSize <= int64_t{std::numeric_limits<uint32_t>::max()};
    if (BufferSize < 0) RaiseQR4Error(30015, MsgGetMemError, {OutOfMemoryText});
    if (FRefuseCountdown.load(std::memory_order_relaxed) > 0 && FRefuseCountdown.fetch_sub(1) == 1)
        RaiseQR4Error(30004, MsgMemoryLimit, {FMaxMemorySize});
    int64_t newTotal;
    if (!ReserveBytes(BufferSize, newTotal)) RaiseQR4Error(30004, MsgMemoryLimit, {FMaxMemorySize});
    if (!fits) {
        UnreserveBytes(BufferSize);
        RaiseQR4Error(30015, MsgGetMemError, {OutOfMemoryText});
    }
    void* data = PlaceBlock(BufferSize, Slab);
    if (data == nullptr) {
        UnreserveBytes(BufferSize);
        RaiseQR4Error(30015, MsgGetMemError, {OutOfMemoryText});
    }
    RaisePeak(newTotal);
    return data;
}

void* TQR4MemoryManager::AllocMem(int64_t BufferSize) { return NewClearedBlock(BufferSize, false); }

void* TQR4MemoryManager::AllocMemFromSlab(int64_t BufferSize) { return NewClearedBlock(BufferSize, true); }

void* TQR4MemoryManager::NewClearedBlock(int64_t BufferSize, bool Slab) {
    FCallCounts.Add(AllocMemCalls, 1);
    void* buffer = nullptr;
    try {
        buffer = NewBlock(BufferSize, Slab);
    } catch (...) {
        FCallCounts.Add(GetMemCalls, -1);
        throw;
    }
    FCallCounts.Add(GetMemCalls, -1);
    std::memset(buffer, 0, static_cast<size_t>(BufferSize));
    return buffer;
}

bool TQR4MemoryManager::ReleaseBlock(void* Buffer) {
    auto* data = static_cast<uint8_t*>(Buffer);
    const uint32_t size = RecordedSize(data);
    UnreserveBytes(size);
    return ReleasePlacedBlock(data, size);
}

bool TQR4MemoryManager::ReleasePlacedBlock(uint8_t* Data, uint32_t Size) {
    const bool trailerIntact = ReadWord(Data + Size) == QR4MemoryTrailer;
    void* allocation = AllocationOf(Data);
    if (static_cast<const uint8_t*>(allocation)[0] == FromSlab)
        TQR4MemorySlabs::Give(allocation);
    else
        ReleaseHeapAllocation(allocation, size_t{QR4MemoryHeaderSize} + Size + QR4MemoryTrailerSize);
    return trailerIntact;
}

void TQR4MemoryManager::FreeAndNilMem(void*& Buffer) {
    platform::ThreadCounters::Block* mine = FCallCounts.Mine();
    if (mine == nullptr || Buffer == nullptr || FMaxMemorySize != 0 || !HasSignature(Buffer)) {
        FreeCheckedBlock(Buffer);
        return;
    }
    platform::ThreadCounters::BumpIn(*mine, FreeMemCalls, 1);
    auto* data = static_cast<uint8_t*>(Buffer);
    const uint32_t size = RecordedSize(data);
    CountBytesIn(*mine, -int64_t{size});
    const bool trailerIntact = ReleasePlacedBlock(data, size);
    Buffer = nullptr;
    if (!trailerIntact) RaiseQR4Error(30137, MsgMemoryOverrun);
}

void TQR4MemoryManager::FreeCheckedBlock(void*& Buffer) {
    FCallCounts.Add(FreeMemCalls, 1);
    if (Buffer == nullptr || !HasSignature(Buffer)) RaiseQR4Error(30001, MsgInvalidPointer);
    const bool trailerIntact = ReleaseBlock(Buffer);
    Buffer = nullptr;
    if (!trailerIntact) RaiseQR4Error(30137, MsgMemoryOverrun);
}

void TQR4MemoryManager::ReallocMem(void*& Buffer, int64_t BufferSize, bool ClearTail) {
    FCallCounts.Add(ReallocMemCalls, 1);
    void* fresh = nullptr;
    try {
        if (Buffer == nullptr || !HasSignature(Buffer)) RaiseQR4Error(30002, MsgInvalidPointer);
        const int64_t oldSize = RecordedSize(Buffer);
        fresh = GetMem(BufferSize);
        std::memcpy(fresh, Buffer, static_cast<size_t>(std::min(oldSize, BufferSize)));
        if (ClearTail && BufferSize > oldSize)
            std::memset(static_cast<uint8_t*>(fresh) + oldSize, 0, static_cast<size_t>(BufferSize - oldSize));
        FreeAndNilMem(Buffer);
    } catch (const platform::Exception& e) {
        // An overrun found in the old block released it; the new block then belongs to
        // nobody, so it goes back too and the caller is left with nil.
        if (fresh != nullptr && Buffer == nullptr) ReleaseBlock(fresh);
        RaiseQR4Error(30014, MsgReallocMemError, {e.Message()});
    }
    Buffer = fresh;
    FCallCounts.Add(GetMemCalls, -1);
    FCallCounts.Add(FreeMemCalls, -1);
}

int64_t TQR4MemoryManager::GetMemoryBufferSize(const void* Buffer) const {
    if (Buffer == nullptr) return 0;
    if (!HasSignature(Buffer)) RaiseQR4Error(30005, MsgInvalidPointer);
    return RecordedSize(Buffer);
}

int64_t TQR4MemoryManager::GetFreeMemorySize() {
    if (const int64_t figure = FFreeMemoryFigure.load(std::memory_order_relaxed); figure >= 0) return figure;
    const uint64_t available = platform::GetFreePhysicalMemory();
    const int64_t freeMemory =
        static_cast<int64_t>(std::min<uint64_t>(available, uint64_t{std::numeric_limits<int64_t>::max()}));
    FFreeSystemMemorySize.store(freeMemory, std::memory_order_relaxed);
    if (FMaxMemorySize != 0) return std::min(FMaxMemorySize, freeMemory);
    return freeMemory;
}

uint8_t TQR4MemoryManager::BlockMethod(const void* Buffer) {
    return static_cast<const uint8_t*>(Buffer)[QR4MemoryMethodOffset];
}

// ---------------------------------------------------------------------------------------
// Start-up

void QR4MemoryStartUp() {
    if (MemoryManager != nullptr) return;
    MemoryManager = new TQR4MemoryManager();
    const int64_t pages = MemoryManager->GetFreeMemorySize() / 10 / 4096;
    TemporaryPageBudget.store(static_cast<int32_t>(std::clamp<int64_t>(pages, 0, std::numeric_limits<int32_t>::max())),
                              std::memory_order_relaxed);
}

void QR4MemoryShutDown() {
    delete MemoryManager;
    MemoryManager = nullptr;
}

// ---------------------------------------------------------------------------------------
// Buffer routines

void SafeMove(const void* Source, void* Dest, int32_t Count) {
    if (Count <= 0 || Source == Dest) return;
    const auto* src = static_cast<const uint8_t*>(Source);
    auto* dst = static_cast<uint8_t*>(Dest);
    const auto distance = reinterpret_cast<intptr_t>(dst) - reinterpret_cast<intptr_t>(src);
    if (distance >= 1 && distance <= 3) {
        for (int32_t i = Count - 1; i >= 0; --i) dst[i] = src[i];
    } else if (distance >= -3 && distance <= -1) {
        for (int32_t i = 0; i < Count; ++i) dst[i] = src[i];
    } else {
        std::memmove(dst, src, static_cast<size_t>(Count));
    }
}

int64_t GetAllocationStep(int64_t Size) {
    struct Step {
        int64_t UpTo;
        int64_t Value;
    };
    static constexpr Step steps[] = {
        {10240, 1024},          {102400, 10240},        {1048576, 102400},
        {10485760, 1048576},    {104857600, 2097152},   {1073741824, 10485760},
    };
    for (const Step& step : steps)
        if (Size <= step.UpTo) return step.Value;
    return 104857600;
}

uint8_t SelectAllocationMethod(int64_t Total) {
    if (Total <= 726) return QR4MemoryMethodHeap;
    if (Total <= 64500) return QR4MemoryMethodGlobal;
    if (Total <= 1048576) return QR4MemoryMethodHeap;
    return QR4MemoryMethodGlobal;
}

// ---------------------------------------------------------------------------------------
// TQR4MemoryBlock

TQR4MemoryBlock::TQR4MemoryBlock(TQR4MemoryManager& Manager, int64_t Size, bool Zeroed)
    : FManager(&Manager), FBuffer(Zeroed ? Manager.AllocMem(Size) : Manager.GetMem(Size)) {}

TQR4MemoryBlock::~TQR4MemoryBlock() { ReleaseQuietly(); }

TQR4MemoryBlock::TQR4MemoryBlock(TQR4MemoryBlock&& Other) noexcept
    : FManager(Other.FManager), FBuffer(Other.Detach()) {}

TQR4MemoryBlock& TQR4MemoryBlock::operator=(TQR4MemoryBlock&& Other) noexcept {
    if (this != &Other) {
        ReleaseQuietly();
        FManager = Other.FManager;
        FBuffer = Other.Detach();
    }
    return *this;
}

int64_t TQR4MemoryBlock::Size() const { return FBuffer == nullptr ? 0 : FManager->GetMemoryBufferSize(FBuffer); }

void TQR4MemoryBlock::Free() {
    if (FBuffer != nullptr) FManager->FreeAndNilMem(FBuffer);
}

void* TQR4MemoryBlock::Detach() noexcept {
    void* buffer = FBuffer;
    FBuffer = nullptr;
    return buffer;
}

void TQR4MemoryBlock::ReleaseQuietly() noexcept {
    if (FBuffer == nullptr) return;
    try {
        FManager->FreeAndNilMem(FBuffer);
    } catch (...) {
        // A destructor never throws; an overrun found here has released the block already.
    }
    FBuffer = nullptr;
}

}  // namespace qr4
