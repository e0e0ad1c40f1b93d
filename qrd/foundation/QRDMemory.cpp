/*
 * Hands out memory blocks framed by a header and a trailer word, and checks that frame again when
 * a block is resized or released. A request is counted, and checked against the limit if one is
 * set, then placed in a slab or on the C heap; release takes the same path backwards, and failures
 * undo the count before they raise. Byte totals are split between a shared published total and
 * per-thread counts, so reading one of them alone gives only part of the sum. Below the manager
 * come its reference-counted shared instance, some buffer helpers and an owning wrapper for a
 * single block.
 */
#include "qrd/foundation/QRDMemory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>

#include "common/ThreadBlocks.h"
#include "platform/os/SystemMemory.h"
#include "platform/text/Unicode.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDMemorySlabs.h"

namespace qrd {

namespace {

// Message ids of the texts raised here.
// 64736 "FreeAndNillMem error: %s" (30138) is not raised: releasing to the C heap cannot fail.
constexpr int32_t MsgCannotAllocateZero = 64737;  // "Cannot alocate 0 bytes"
constexpr int32_t MsgInvalidPointer = 64763;      // "Invalid pointer"
constexpr int32_t MsgMemoryOverrun = 64764;       // "Memory overrun detected"
constexpr int32_t MsgMemoryLimit = 64765;         // "Memory limit exceeded (Limit = %d bytes)"
constexpr int32_t MsgGetMemError = 64766;         // "GetMem error: %s"
constexpr int32_t MsgReallocMemError = 64767;     // "ReallocMem error: %s"

// malloc aligns to max_align_t, so with a 16-byte header the data pointer, allocation + 16, is
// 16-byte aligned as well.
static_assert(alignof(std::max_align_t) >= QRDMemoryHeaderSize,
              "the C heap must hand out blocks aligned for the padded header");

uint8_t* DataOf(void* allocation) { return static_cast<uint8_t*>(allocation) + QRDMemoryHeaderSize; }
void* AllocationOf(void* data) { return static_cast<uint8_t*>(data) - QRDMemoryHeaderSize; }

// Goes through memcpy because the words may be unaligned: the size sits at data - 9, and the
// trailer at data + size can fall on any address.
uint32_t ReadWord(const uint8_t* at) {
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

void WriteWord(uint8_t* at, uint32_t value) { std::memcpy(at, &value, sizeof value); }

// The allocator by the whole allocation's size in the original layout (data + 13).
uint8_t SelectMethod(int64_t bufferSize) {
    // The bounds apply to data + 13: 713 data bytes give 726 and the runtime heap, 714 give 727
    // and the global heap. From 64488 bytes (64501) it is the runtime heap again, and from 1048564
    // bytes (1048577) the global heap.
    const int64_t total = bufferSize + QRDMemoryMethodOverhead;
    if (total <= 726) return QRDMemoryMethodRuntimeHeap;
    if (total <= 64500) return QRDMemoryMethodGlobalHeap;
    if (total <= 1048576) return QRDMemoryMethodRuntimeHeap;
    return QRDMemoryMethodGlobalHeap;
}

// Released allocations of up to 128 bytes are kept for the thread's next blocks of their
// class (see common::TThreadBlocks): expressions make and release their values by the
// thousand. Allocations of up to 1 KiB (records, keys, short buffers) are kept the same
// way, 32 of each class, so that a thread keeps at most about 1 MiB of them. A kept
// allocation has its signature cleared, so that a pointer released twice is still refused.
struct TCHeap {
    static void* Allocate(size_t size) { return std::malloc(size); }
    static void Release(void* allocation) noexcept { std::free(allocation); }
};

using TKeptAllocations = common::TThreadBlocks<TCHeap, 9>;
using TKeptLargerAllocations = common::TThreadBlocks<TCHeap, 65, 32>;

// The first byte of a block's header (padding before the size) tells where it came from.
constexpr uint8_t FromHeap = 0;
// Stored at data - 16, clear of the three header items, which start at data - 9.
constexpr uint8_t FromSlab = 0x5B;

// Both methods are served by the C heap; the method byte is still recorded and checked.
void* AllocateBlock(uint8_t /*method*/, size_t size) {
    // The size here is the whole allocation, header and trailer included. ReleaseAllocation must
    // be given the same figure, because it picks the store to return the memory to by the same
    // comparison.
    return size <= TKeptAllocations::Largest ? TKeptAllocations::Take(size) : TKeptLargerAllocations::Take(size);
}

void ReleaseAllocation(uint8_t /*method*/, void* allocation, size_t size) {
    // Has to come before the memory is handed back: after Give or Keep the allocation is no longer
    // ours to write to. The origin byte at its start is left alone, since the next test reads it.
    WriteWord(DataOf(allocation) + QRDMemorySignatureOffset, 0);
    if (static_cast<const uint8_t*>(allocation)[0] == FromSlab)
        TQRDMemorySlabs::Give(allocation);
    else if (size <= TKeptAllocations::Largest)
        TKeptAllocations::Keep(allocation, size);
    else
        TKeptLargerAllocations::Keep(allocation, size);
}

// A header is valid when its signature matches and its method is one of ours.
bool HasValidHeader(const void* data) {
    // Reads up to 5 bytes in front of the pointer, so callers test for nil first.
    const auto* p = static_cast<const uint8_t*>(data);
    const uint8_t method = p[QRDMemoryMethodOffset];
    return ReadWord(p + QRDMemorySignatureOffset) == QRDMemorySignature &&
           (method == QRDMemoryMethodRuntimeHeap || method == QRDMemoryMethodGlobalHeap);
}

uint32_t RecordedSize(const void* data) { return ReadWord(static_cast<const uint8_t*>(data) + QRDMemorySizeOffset); }

std::u16string NumberText(const char* prefix, int64_t value) {
    return platform::Utf8ToWide(std::string(prefix) + std::to_string(value));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TQRDMemoryManager

TQRDMemoryManager::TQRDMemoryManager() : FMaxMemorySize(0) {}

TQRDMemoryManager::TQRDMemoryManager(int64_t MaxMemorySize) : FMaxMemorySize(MaxMemorySize) {}

int64_t TQRDMemoryManager::TotalMemAllocated() const {
    // A block may be released by another thread than the one that took it, so a single thread's
    // count can be negative; only the sum means something. The published total and the counts are
    // read one after the other, and a thread publishing in between can make the sum too low for a
    // moment, hence the floor of 0.
    const int64_t total = FPublishedBytes.load(std::memory_order_relaxed) + FCallCounts.Sum(UnpublishedBytes);
    return total > 0 ? total : 0;
}

void TQRDMemoryManager::SetMaxMemorySize(int64_t Value) {
    // While a limit is set, bytes are counted on the published total only, so what the threads
    // still hold unpublished is summed once here and added to each limit check. With 100000
    // published, 20000 unpublished and a limit of 130000, a request for 10000 bytes passes and one
    // for 10001 is refused.
    if (Value != 0) FUnpublishedAtLimit.store(FCallCounts.Sum(UnpublishedBytes), std::memory_order_relaxed);
    FMaxMemorySize.store(Value, std::memory_order_relaxed);
}

int64_t TQRDMemoryManager::CountBytes(int64_t Delta) {
    const int64_t mine = FCallCounts.AddAndGet(UnpublishedBytes, Delta);
    // With 30000 counted, a Delta of 5000 gives 35000, which is past 32768: the thread's count
    // goes back to 0 and the published total rises by 35000. A count of exactly 32768 stays with
    // the thread.
    if (mine > PublishSlack || mine < -PublishSlack) {
        FCallCounts.Add(UnpublishedBytes, -mine);
        return FPublishedBytes.fetch_add(mine, std::memory_order_relaxed) + mine;
    }
    return FPublishedBytes.load(std::memory_order_relaxed) + mine;
}

bool TQRDMemoryManager::ReserveBytes(int64_t BufferSize, int64_t& NewTotal) {
    const int64_t limit = MaxMemorySize();
    if (limit == 0) {
        NewTotal = CountBytes(BufferSize);
        return true;
    }
    const int64_t unpublished = FUnpublishedAtLimit.load(std::memory_order_relaxed);
    int64_t current = FPublishedBytes.load(std::memory_order_relaxed);
    // A failed exchange reloads current, so the limit is tested again against the fresh total. Two
    // threads therefore cannot both take the last free bytes.
    do {
        NewTotal = current + BufferSize;
        if (NewTotal + unpublished > limit) return false;
    } while (!FPublishedBytes.compare_exchange_weak(current, NewTotal, std::memory_order_relaxed));
    // Only the returned estimate includes the unpublished bytes; the stored total does not, or
    // they would be counted twice.
    NewTotal += unpublished;
    return true;
}

void TQRDMemoryManager::RaisePeak(int64_t Estimate) {
    int64_t peak = FMaxMemAllocated.load(std::memory_order_relaxed);
    if (Estimate <= peak) return;
    // The estimate leaves out the other threads' unpublished bytes: the peak is set
    // from the whole sum, which is read only when the estimate passes the peak.
    int64_t total = Estimate;
    // With a limit set, the estimate already includes the unpublished bytes recorded when the
    // limit was set, so no new sum is needed.
    if (MaxMemorySize() == 0)
        total = FPublishedBytes.load(std::memory_order_relaxed) + FCallCounts.SumWithoutLock(UnpublishedBytes);
    // A failed exchange reloads peak, so the loop also ends when another thread has stored a peak
    // at least as high.
    while (total > peak && !FMaxMemAllocated.compare_exchange_weak(peak, total, std::memory_order_relaxed)) {
    }
}

// The bytes need not come off the counter they were added to, for instance when a limit was set in
// between: TotalMemAllocated adds both counters, so the sum still comes out right.
void TQRDMemoryManager::UnreserveBytes(int64_t BufferSize) {
    if (MaxMemorySize() == 0)
        CountBytes(-BufferSize);
    else
        FPublishedBytes.fetch_sub(BufferSize, std::memory_order_relaxed);
}

void* TQRDMemoryManager::GetMem(int64_t BufferSize) { return NewBlock(BufferSize, false); }

void* TQRDMemoryManager::GetMemFromSlab(int64_t BufferSize) { return NewBlock(BufferSize, true); }

int64_t TQRDMemoryManager::CountBytesIn(platform::ThreadCounters::Block& Mine, int64_t Delta) {
    const int64_t mine = platform::ThreadCounters::BumpIn(Mine, UnpublishedBytes, Delta);
    // The lower bound serves threads that mostly release blocks taken by others: a count of -32768
    // is kept, -32769 is published.
    if (mine > PublishSlack || mine < -PublishSlack) {
        platform::ThreadCounters::BumpIn(Mine, UnpublishedBytes, -mine);
        return FPublishedBytes.fetch_add(mine, std::memory_order_relaxed) + mine;
    }
    return FPublishedBytes.load(std::memory_order_relaxed) + mine;
}

bool TQRDMemoryManager::Unchecked() const {
    // The OR of both values is 0 only when each of them is 0, so a single comparison covers the
    // limit and the refusal hook.
    return (FMaxMemorySize.load(std::memory_order_relaxed) | FRefuseCountdown.load(std::memory_order_relaxed)) == 0;
}

// The common case in one pass: no limit, no refusal hook, a size the header holds, and a
// thread that has its counter block. Everything else goes through NewCheckedBlock.
void* TQRDMemoryManager::NewBlock(int64_t BufferSize, bool Slab) {
    platform::ThreadCounters::Block* mine = FCallCounts.Mine();
    if (mine == nullptr || !Unchecked() || BufferSize <= 0 ||
        BufferSize > int64_t{std::numeric_limits<uint32_t>::max()})
        return NewCheckedBlock(BufferSize, Slab);
    // The call is counted before the allocation is tried, so a failed attempt counts too.
    // NewClearedBlock relies on this when it takes the call back.
    platform::ThreadCounters::BumpIn(*mine, GetMemCalls, 1);
    const int64_t newTotal = CountBytesIn(*mine, BufferSize);
    void* data = PlaceBlock(BufferSize, Slab);
    if (data == nullptr) {
        // The bytes were counted before the block existed, so they have to come off again before
        // raising.
        CountBytesIn(*mine, -BufferSize);
        RaiseQRDError(30015, MsgGetMemError, {u"Out of memory"});
    }
    // The peak is touched only now that the block exists. Testing here first spares the call in
    // the usual case of a total below the peak.
    if (newTotal > FMaxMemAllocated.load(std::memory_order_relaxed)) RaisePeak(newTotal);
    return data;
}

// Does no counting itself: on nullptr the caller takes its bytes back. The size must already be
// known to fit in 32 bits, because the header stores no more than that.
void* TQRDMemoryManager::PlaceBlock(int64_t BufferSize, bool Slab) {
    const uint8_t method = SelectMethod(BufferSize);
    const auto size = static_cast<size_t>(BufferSize);
    // 100 data bytes need 16 + 100 + 4 = 120.
    const size_t total = QRDMemoryHeaderSize + size + QRDMemoryTrailerSize;
    void* allocation = Slab ? TQRDMemorySlabs::Take(total) : nullptr;
    const uint8_t source = allocation != nullptr ? FromSlab : FromHeap;
    // Also reached when the slabs return nothing, so asking for a slab is a preference and not a
    // guarantee. The source byte records where the memory really came from.
    if (allocation == nullptr) allocation = AllocateBlock(method, total);
    if (allocation == nullptr) return nullptr;
    uint8_t* data = DataOf(allocation);
    // The allocation may be a reused one, so old header bytes are wiped before the new items are
    // written.
    std::memset(allocation, 0, QRDMemoryHeaderSize);
    static_cast<uint8_t*>(allocation)[0] = source;
    WriteWord(data + QRDMemorySizeOffset, static_cast<uint32_t>(BufferSize));
    data[QRDMemoryMethodOffset] = method;
    WriteWord(data + QRDMemorySignatureOffset, QRDMemorySignature);
    WriteWord(data + size, QRDMemoryTrailer);
    return data;
}

// The order of the checks decides which error is raised. Zero and negative sizes are refused
// before the refusal hook, so they do not use up its countdown.
void* TQRDMemoryManager::NewCheckedBlock(int64_t BufferSize, bool Slab) {
    FCallCounts.Add(GetMemCalls, 1);
    if (BufferSize == 0) RaiseQRDError(30286, MsgCannotAllocateZero);
    if (BufferSize < 0) RaiseQRDError(30015, MsgGetMemError, {NumberText("Invalid block size: ", BufferSize)});
    // fetch_sub returns the value before the subtraction. After RefuseAllocation(3) two requests
    // see 3 and 2 and go on, the third sees 1 and is refused; the countdown is then 0 and the hook
    // is off.
    if (FRefuseCountdown.load(std::memory_order_relaxed) > 0 && FRefuseCountdown.fetch_sub(1) == 1)
        RaiseQRDError(30004, MsgMemoryLimit, {MaxMemorySize()});
    int64_t newTotal;
    if (!ReserveBytes(BufferSize, newTotal)) RaiseQRDError(30004, MsgMemoryLimit, {MaxMemorySize()});
    // The largest size the header can record is 4294967295. This test follows the reservation, so
    // a request that is also over the limit is reported as 30004, and here the reservation must be
    // undone first.
    if (BufferSize > int64_t{std::numeric_limits<uint32_t>::max()}) {
        UnreserveBytes(BufferSize);
        RaiseQRDError(30015, MsgGetMemError, {NumberText("Invalid block size: ", BufferSize)});
    }
    void* data = PlaceBlock(BufferSize, Slab);
    if (data == nullptr) {
        UnreserveBytes(BufferSize);
        RaiseQRDError(30015, MsgGetMemError, {u"Out of memory"});
    }
    RaisePeak(newTotal);
    return data;
}

// Reads the origin byte without checking the signature, so Buffer must be nil or a live block of
// this layout.
bool TQRDMemoryManager::IsSlabBlock(const void* Buffer) {
    return Buffer != nullptr && static_cast<const uint8_t*>(Buffer)[-QRDMemoryHeaderSize] == FromSlab;
}

void* TQRDMemoryManager::AllocMem(int64_t BufferSize) { return NewClearedBlock(BufferSize, false); }

void* TQRDMemoryManager::AllocMemFromSlab(int64_t BufferSize) { return NewClearedBlock(BufferSize, true); }

void* TQRDMemoryManager::NewClearedBlock(int64_t BufferSize, bool Slab) {
    FCallCounts.Add(AllocMemCalls, 1);
    void* buffer;
    try {
        buffer = NewBlock(BufferSize, Slab);
    } catch (...) {
        // NewBlock has counted a GetMem call even when it raises, so the call is taken back here
        // as well as on the normal way out. The counters thus show an AllocMem only.
        FCallCounts.Add(GetMemCalls, -1);
        throw;
    }
    FCallCounts.Add(GetMemCalls, -1);
    std::memset(buffer, 0, static_cast<size_t>(BufferSize));
    return buffer;
}

// The caller must have checked the header, because the recorded size decides where the trailer is
// looked for and how much is given back.
bool TQRDMemoryManager::ReleaseBlock(void* Buffer) {
    auto* data = static_cast<uint8_t*>(Buffer);
    const uint32_t size = RecordedSize(data);
    const uint8_t method = data[QRDMemoryMethodOffset];
    // Read before the release, after which the memory may already serve another block. The result
    // is returned and not raised, so that the block is released in either case.
    const bool trailerIntact = ReadWord(data + size) == QRDMemoryTrailer;
    UnreserveBytes(size);
    ReleaseAllocation(method, AllocationOf(data), size_t{QRDMemoryHeaderSize} + size + QRDMemoryTrailerSize);
    return trailerIntact;
}

void TQRDMemoryManager::FreeAndNilMem(void*& Buffer) {
    platform::ThreadCounters::Block* mine = FCallCounts.Mine();
    // Anything out of the ordinary goes to FreeCheckedBlock before a call is counted here, so each
    // release is counted once. The refusal hook is not tested, since it concerns allocations only.
    if (mine == nullptr || Buffer == nullptr || MaxMemorySize() != 0 || !HasValidHeader(Buffer)) {
        FreeCheckedBlock(Buffer);
        return;
    }
    platform::ThreadCounters::BumpIn(*mine, FreeMemCalls, 1);
    auto* data = static_cast<uint8_t*>(Buffer);
    const uint32_t size = RecordedSize(data);
    const uint8_t method = data[QRDMemoryMethodOffset];
    const bool trailerIntact = ReadWord(data + size) == QRDMemoryTrailer;
    // The size is widened before the minus sign; negating the unsigned 32-bit value would wrap to
    // a large positive number.
    CountBytesIn(*mine, -int64_t{size});
    ReleaseAllocation(method, AllocationOf(data), size_t{QRDMemoryHeaderSize} + size + QRDMemoryTrailerSize);
    Buffer = nullptr;
    // Raised last, when the block is released and Buffer is nil, so a caller that catches the
    // error cannot release the block again through the same pointer.
    if (!trailerIntact) RaiseQRDError(30137, MsgMemoryOverrun);
}

void TQRDMemoryManager::FreeCheckedBlock(void*& Buffer) {
    FCallCounts.Add(FreeMemCalls, 1);
    if (Buffer == nullptr || !HasValidHeader(Buffer)) RaiseQRDError(30001, MsgInvalidPointer);
    const bool trailerIntact = ReleaseBlock(Buffer);
    Buffer = nullptr;
    if (!trailerIntact) RaiseQRDError(30137, MsgMemoryOverrun);
}

// A resize always moves to a new block, even for a smaller or equal size, so both blocks count
// towards the limit and the peak until the old one is released. If the new block cannot be had,
// Buffer still holds the old one with its data.
void TQRDMemoryManager::ReallocMem(void*& Buffer, int64_t BufferSize, bool ClearTail) {
    FCallCounts.Add(ReallocMemCalls, 1);
    void* fresh = nullptr;
    try {
        if (Buffer == nullptr || !HasValidHeader(Buffer)) RaiseQRDError(30002, MsgInvalidPointer);
        const int64_t oldSize = RecordedSize(Buffer);
        fresh = GetMem(BufferSize);
        // Growing from 100 to 300 bytes copies 100 and, with ClearTail, clears the other 200;
        // shrinking from 300 to 100 copies only the first 100.
        std::memcpy(fresh, Buffer, static_cast<size_t>(std::min(oldSize, BufferSize)));
        if (ClearTail && oldSize < BufferSize)
            std::memset(static_cast<uint8_t*>(fresh) + oldSize, 0, static_cast<size_t>(BufferSize - oldSize));
        // Comes after the copy, as it frees the source. On an overrun it sets Buffer to nil before
        // raising, and the handlers below recognise that case by the nil.
        FreeAndNilMem(Buffer);
    } catch (const platform::Exception& e) {
        // The old block was released (overrun found) but the new one is nobody's:
        // give it back too, so the caller is left with nil and nothing leaks.
        if (fresh != nullptr && Buffer == nullptr) ReleaseBlock(fresh);
        RaiseQRDError(30014, MsgReallocMemError, {e.Message()});
    } catch (const std::exception& e) {
        // ReleaseBlock reports a damaged trailer by its result, so no second error can replace the
        // one being handled.
        if (fresh != nullptr && Buffer == nullptr) ReleaseBlock(fresh);
        RaiseQRDError(30014, MsgReallocMemError, {platform::Utf8ToWide(e.what())});
    }
    Buffer = fresh;
    // GetMem and FreeAndNilMem have each counted a call; taking both back leaves a completed
    // resize counted as one ReallocMem.
    FCallCounts.Add(GetMemCalls, -1);
    FCallCounts.Add(FreeMemCalls, -1);
}

int64_t TQRDMemoryManager::GetMemoryBufferSize(const void* Buffer) const {
    if (Buffer == nullptr) return 0;
    if (!HasValidHeader(Buffer)) RaiseQRDError(30005, MsgInvalidPointer);
    return RecordedSize(Buffer);
}

int64_t TQRDMemoryManager::GetFreeMemorySize() {
    const auto freeMemory = static_cast<int64_t>(platform::GetFreePhysicalMemory());
    // Stored before the limit is applied, so FreeSystemMemorySize keeps the system's own figure.
    FFreeSystemMemorySize.store(freeMemory, std::memory_order_relaxed);
    if (const int64_t limit = MaxMemorySize(); limit != 0) return std::min(limit, freeMemory);
    return freeMemory;
}

// ---------------------------------------------------------------------------------------
// The shared manager

namespace {

struct SharedManagerState {
    std::mutex Lock;
    TQRDMemoryManager* Manager = nullptr;  // owned while UserCount > 0
    uint32_t UserCount = 0;
    // Stays set when the manager is freed and made anew, so the page budget is worked out at most
    // once per process.
    bool PageLimitSet = false;
};

// A local static is built on first use, so the state is ready even for callers that run during
// static initialisation.
SharedManagerState& SharedState() {
    static SharedManagerState state;
    return state;
}

// Mirrors SharedManagerState::Manager so that GetMemoryManager needs no lock. The release store
// pairs with the acquire load: whoever sees the pointer also sees the finished manager.
std::atomic<TQRDMemoryManager*> GSharedManager{nullptr};
std::atomic<int32_t> GTemporaryMaxMemoryPageCount{QRDInitialMaxMemoryPageCount};

}  // namespace

TQRDMemoryManager* AcquireMemoryManager() {
    SharedManagerState& state = SharedState();
    std::lock_guard guard(state.Lock);
    if (state.Manager == nullptr) {
        state.Manager = new TQRDMemoryManager();
        GSharedManager.store(state.Manager, std::memory_order_release);
        if (!state.PageLimitSet) {
            state.PageLimitSet = true;
            // A tenth of free memory in 4096-byte pages: with 8 GiB free, 8589934592 / 10 / 4096
            // gives 209715 pages. The clamp below keeps the result within int32_t.
            const int64_t pages = state.Manager->GetFreeMemorySize() / 10 / 4096;
            GTemporaryMaxMemoryPageCount.store(
                static_cast<int32_t>(std::clamp<int64_t>(pages, 0, std::numeric_limits<int32_t>::max())),
                std::memory_order_relaxed);
        }
    }
    ++state.UserCount;
    return state.Manager;
}

void ReleaseMemoryManager() {
    SharedManagerState& state = SharedState();
    std::lock_guard guard(state.Lock);
    // The count is unsigned; one release too many leaves it at 0 where a plain decrement would
    // wrap to 4294967295.
    state.UserCount = state.UserCount <= 1 ? 0 : state.UserCount - 1;
    if (state.UserCount == 0 && state.Manager != nullptr) {
        // Cleared before the delete, so that a later GetMemoryManager returns nil. A pointer
        // fetched earlier is good only while its user holds a reference.
        GSharedManager.store(nullptr, std::memory_order_release);
        delete state.Manager;
        state.Manager = nullptr;
    }
}

TQRDMemoryManager* GetMemoryManager() { return GSharedManager.load(std::memory_order_acquire); }

uint32_t GetMemoryManagerUserCount() {
    SharedManagerState& state = SharedState();
    std::lock_guard guard(state.Lock);
    return state.UserCount;
}

int32_t GetTemporaryMaxMemoryPageCount() { return GTemporaryMaxMemoryPageCount.load(std::memory_order_relaxed); }

int32_t SetTemporaryMaxMemoryPageCount(int32_t Pages) {
    SharedManagerState& state = SharedState();
    std::lock_guard guard(state.Lock);
    state.PageLimitSet = true;  // the first manager keeps what was set here
    return GTemporaryMaxMemoryPageCount.exchange(std::max(Pages, 1), std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------
// Buffer routines

void SafeMove(const void* Source, void* Dest, int64_t Count) {
    if (Count <= 0 || Source == Dest) return;
    const auto* src = static_cast<const uint8_t*>(Source);
    auto* dst = static_cast<uint8_t*>(Dest);
    const auto distance = reinterpret_cast<intptr_t>(dst) - reinterpret_cast<intptr_t>(src);
    // Dest lies 1 to 3 bytes above Source, so the copy runs from the end. Going upwards at a
    // distance of 2, the first write would replace src[2] before it is read.
    if (distance >= 1 && distance <= 3) {
        for (int64_t i = Count - 1; i >= 0; --i) dst[i] = src[i];
    } else if (distance >= -3 && distance <= -1) {
        // The mirror case: Dest lies just below Source, and going upwards each write lands on
        // bytes already read or in front of Source.
        for (int64_t i = 0; i < Count; ++i) dst[i] = src[i];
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
        {10240, 1024},
        {102400, 10240},
        {1048576, 102400},
        {10485760, 1048576},
        {104857600, 2097152},
        {1073741824, 10485760},
    };
    // The first match wins, so the table must stay in ascending order. A size of 10240 gives 1024,
    // 10241 gives 10240, and anything above 1073741824 gets the step after the loop.
    for (const Step& step : steps)
        if (Size <= step.UpTo) return step.Value;
    return 104857600;
}

void ProcessMessagesIfDue() {
    // The pump interval is 0: there is nothing to pump.
}

// ---------------------------------------------------------------------------------------
// TQRDMemoryBlock

TQRDMemoryBlock::TQRDMemoryBlock(TQRDMemoryManager& manager, int64_t size, bool zeroed)
    : FManager(&manager), FBuffer(zeroed ? manager.AllocMem(size) : manager.GetMem(size)) {}

TQRDMemoryBlock::~TQRDMemoryBlock() { ReleaseQuietly(); }

// The source is left empty but keeps its manager, so it can be filled again through Realloc.
TQRDMemoryBlock::TQRDMemoryBlock(TQRDMemoryBlock&& other) noexcept
    : FManager(other.FManager), FBuffer(other.Detach()) {}

TQRDMemoryBlock& TQRDMemoryBlock::operator=(TQRDMemoryBlock&& other) noexcept {
    // Without this test a move onto itself would release the block it is meant to keep.
    if (this != &other) {
        ReleaseQuietly();
        FManager = other.FManager;
        FBuffer = other.Detach();
    }
    return *this;
}

int64_t TQRDMemoryBlock::Size() const { return FBuffer == nullptr ? 0 : FManager->GetMemoryBufferSize(FBuffer); }

void TQRDMemoryBlock::Free() {
    // FBuffer is passed by reference, so the wrapper is already empty when an overrun is raised
    // and the destructor will not release the block a second time.
    if (FBuffer != nullptr) FManager->FreeAndNilMem(FBuffer);
}

void TQRDMemoryBlock::Realloc(int64_t size, bool clearTail) {
    // ReallocMem refuses nil, so an empty wrapper allocates instead; with clearTail the whole new
    // block counts as tail and is zeroed.
    if (FBuffer == nullptr)
        FBuffer = clearTail ? FManager->AllocMem(size) : FManager->GetMem(size);
    else
        FManager->ReallocMem(FBuffer, size, clearTail);
}

void* TQRDMemoryBlock::Detach() noexcept {
    void* buffer = FBuffer;
    FBuffer = nullptr;
    return buffer;
}

void TQRDMemoryBlock::ReleaseQuietly() noexcept {
    if (FBuffer == nullptr) return;
    try {
        FManager->FreeAndNilMem(FBuffer);
    } catch (...) {
        // A destructor never throws; an overrun found here has released the block already.
    }
    // Needed when the header was refused: FreeAndNilMem then raises without touching the pointer,
    // and the wrapper must still end up empty.
    FBuffer = nullptr;
}

}  // namespace qrd
