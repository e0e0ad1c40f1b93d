#pragma once
// The engine's guarded heap: every block carries a header (size, allocation method,
// signature word) and a trailer word behind the data, so that a foreign pointer is
// refused and a write past the end of a block is reported when the block is released.
// The manager counts the data bytes in use, keeps the peak, can enforce a limit and
// counts calls. One shared instance serves the process, held by reference counting.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/os/ThreadCounters.h"

namespace qrd {

// In-memory block layout. The header is padded to 16 bytes so that every data pointer
// is 16-byte aligned; the three header items keep their places right before the data:
//   data - 9: size (low 32 bits of the data size), data - 5: method byte,
//   data - 4: signature word; the trailer word follows the data directly.
// The layout never reaches a file.
inline constexpr int32_t QRDMemoryHeaderSize = 16;
inline constexpr int32_t QRDMemoryTrailerSize = 4;
inline constexpr int32_t QRDMemorySizeOffset = -9;       // relative to the data pointer
inline constexpr int32_t QRDMemoryMethodOffset = -5;     // relative to the data pointer
inline constexpr int32_t QRDMemorySignatureOffset = -4;  // relative to the data pointer
inline constexpr uint32_t QRDMemorySignature = 0x9B0D9B0D;
inline constexpr uint32_t QRDMemoryTrailer = 0x9B0E9B0E;
// The allocation size that chooses the method: data size + this.
inline constexpr int64_t QRDMemoryMethodOverhead = 13;
// Allocation methods recorded in a block.
inline constexpr uint8_t QRDMemoryMethodRuntimeHeap = 0;
inline constexpr uint8_t QRDMemoryMethodGlobalHeap = 2;

class TQRDMemoryManager {
public:
    // Without a limit.
    TQRDMemoryManager();
    // With a limit on the data bytes in use; 0 = no limit.
    explicit TQRDMemoryManager(int64_t MaxMemorySize);
    // Blocks still in use are not touched.
    ~TQRDMemoryManager() = default;
    TQRDMemoryManager(const TQRDMemoryManager&) = delete;
    TQRDMemoryManager& operator=(const TQRDMemoryManager&) = delete;

    // A new block of BufferSize data bytes, content undefined.
    // 30286 for size 0, 30004 over the limit, 30015 for a negative or too large size
    // or an allocator failure. A failure leaves the totals unchanged.
    void* GetMem(int64_t BufferSize);
    // GetMem, then every data byte set to 0. Counted as AllocMem only.
    void* AllocMem(int64_t BufferSize);
    // GetMem and AllocMem for blocks that come and go in numbers (the page caches'
    // buffers): the block is carved from a region of large pages shared by blocks of its
    // size (TQRDMemorySlabs) when the slabs serve it, else it comes from the heap. Counted,
    // checked, resized and released as any block.
    void* GetMemFromSlab(int64_t BufferSize);
    void* AllocMemFromSlab(int64_t BufferSize);
    // Whether a block of this manager was carved from the slabs (false for nil).
    static bool IsSlabBlock(const void* Buffer);
    // Checks and releases the block, sets Buffer to nil.
    // 30001 for nil or a wrong header (nothing released); 30137 when the trailer was
    // overwritten (the block is released and Buffer is nil all the same).
    void FreeAndNilMem(void*& Buffer);
    // Moves the data into a new block of BufferSize bytes; with ClearTail the bytes
    // beyond the old size are 0. Every failure is raised as 30014 holding the inner message.
    void ReallocMem(void*& Buffer, int64_t BufferSize, bool ClearTail = false);
    void ReallocMemAndClearTail(void*& Buffer, int64_t BufferSize) { ReallocMem(Buffer, BufferSize, true); }
    // The data size recorded in the block; 0 for nil; 30005 for a wrong header.
    int64_t GetMemoryBufferSize(const void* Buffer) const;
    // Free physical memory as the system reports it; with a limit, the smaller of the two.
    int64_t GetFreeMemorySize();

    // Typed pointers (a block of items); same behaviour as the void* forms.
    template <class T>
        requires(!std::is_void_v<T>)
    void FreeAndNilMem(T*& Buffer) {
        void* p = Buffer;
        TypedRef<T> back{Buffer, p};
        FreeAndNilMem(p);
    }
    template <class T>
        requires(!std::is_void_v<T>)
    void ReallocMem(T*& Buffer, int64_t BufferSize, bool ClearTail = false) {
        void* p = Buffer;
        TypedRef<T> back{Buffer, p};
        ReallocMem(p, BufferSize, ClearTail);
    }
    template <class T>
        requires(!std::is_void_v<T>)
    void ReallocMemAndClearTail(T*& Buffer, int64_t BufferSize) {
        ReallocMem(Buffer, BufferSize, true);
    }

    int64_t MaxMemorySize() const { return FMaxMemorySize.load(std::memory_order_relaxed); }
    // A new limit on the data bytes in use (0 = none), for blocks asked for from now on.
    void SetMaxMemorySize(int64_t Value);
    // The data bytes in use: the published total plus what every thread has counted
    // since it last published (see CountBytes).
    int64_t TotalMemAllocated() const;
    // Without a limit every thread counts its bytes apart and adds them to the shared
    // total once they pass this either way: the total read is exact (it adds up the
    // threads' counts), the peak is exact for one thread and lags the true one by at most
    // this much per other thread.
    static constexpr int64_t PublishSlack = 32768;
    int64_t MaxMemAllocated() const { return FMaxMemAllocated.load(std::memory_order_relaxed); }
    // The peak starts again from the current total, so that a test can measure the rise
    // of one step of its own.
    void ResetPeak() { FMaxMemAllocated.store(TotalMemAllocated(), std::memory_order_relaxed); }
    // Test support: the N-th GetMem or AllocMem from now (of any thread, the next being
    // the first) is refused with 30004, as the limit refuses one; 0 removes the hook.
    void RefuseAllocation(int64_t N) { FRefuseCountdown.store(N < 0 ? 0 : N, std::memory_order_relaxed); }
    int64_t FreeSystemMemorySize() const { return FFreeSystemMemorySize.load(std::memory_order_relaxed); }
    // Call counters: every thread counts its own calls; a read adds them up.
    int64_t AllocMemCallCount() const { return FCallCounts.Sum(AllocMemCalls); }
    int64_t GetMemCallCount() const { return FCallCounts.Sum(GetMemCalls); }
    int64_t FreeMemCallCount() const { return FCallCounts.Sum(FreeMemCalls); }
    int64_t ReallocMemCallCount() const { return FCallCounts.Sum(ReallocMemCalls); }

private:
    // Writes the typed pointer back on every way out (a released block leaves it nil).
    template <class T>
    struct TypedRef {
        T*& Target;
        void*& Source;
        ~TypedRef() { Target = static_cast<T*>(Source); }
    };

    // The call counters, and the bytes a thread has counted since it last published.
    enum CallCounter : std::size_t { AllocMemCalls, GetMemCalls, FreeMemCalls, ReallocMemCalls, UnpublishedBytes };
    // Without a limit: Delta counted by the calling thread (published once past the
    // slack); answers the published total plus the thread's own unpublished bytes.
    int64_t CountBytes(int64_t Delta);
    // Adds BufferSize to the total unless that passes the limit (one atomic step on the
    // published total while a limit is set); returns false over the limit, else an
    // estimate of the total after the addition in NewTotal.
    bool ReserveBytes(int64_t BufferSize, int64_t& NewTotal);
    // Keeps the total as the peak when it is higher (once the block really exists);
    // Estimate is the total as ReserveBytes saw it.
    void RaisePeak(int64_t Estimate);
    // Takes BufferSize off the total.
    void UnreserveBytes(int64_t BufferSize);
    // CountBytes on the calling thread's counter block.
    int64_t CountBytesIn(platform::ThreadCounters::Block& Mine, int64_t Delta);
    // Neither a limit nor the refusal hook is set.
    bool Unchecked() const;
    // GetMem's work; FromSlab asks the slabs first. NewCheckedBlock takes every case
    // (limit, refusal hook, bad sizes, an ending thread); PlaceBlock allocates and writes
    // the header and trailer (nullptr when the allocator fails).
    void* NewBlock(int64_t BufferSize, bool FromSlab);
    void* NewCheckedBlock(int64_t BufferSize, bool FromSlab);
    void* PlaceBlock(int64_t BufferSize, bool FromSlab);
    // FreeAndNilMem for every case.
    void FreeCheckedBlock(void*& Buffer);
    void* NewClearedBlock(int64_t BufferSize, bool FromSlab);
    // Releases a checked block: total down, memory back to its allocator.
    // Returns false when the trailer had been overwritten.
    bool ReleaseBlock(void* Buffer);

    // The bytes in use are counted by each thread apart (UnpublishedBytes of FCallCounts)
    // and added to the published total once they pass PublishSlack, so that the threads
    // share no counter on every allocation. While a limit is set every allocation and
    // release counts on the published total, which keeps the limit exact; the bytes the
    // threads had not published when the limit was set are kept in FUnpublishedAtLimit.
    // The published total has a cache line of its own, so that the read-mostly fields
    // beside it stay shared between the threads' caches.
    alignas(64) std::atomic<int64_t> FPublishedBytes{0};
    alignas(64) std::atomic<int64_t> FMaxMemorySize;
    std::atomic<int64_t> FUnpublishedAtLimit{0};
    std::atomic<int64_t> FMaxMemAllocated{0};
    std::atomic<int64_t> FRefuseCountdown{0};
    std::atomic<int64_t> FFreeSystemMemorySize{0};
    platform::ThreadCounters FCallCounts;
};

// Counts one more user of the shared manager, creating it for the first user (which
// also sets the temporary page manager's in-memory page limit, once per process).
// Returns the shared manager.
TQRDMemoryManager* AcquireMemoryManager();
// Counts one user less (a count of 1 or 0 becomes 0); at 0 frees the shared manager.
void ReleaseMemoryManager();
// The shared manager; nil while nobody holds it.
TQRDMemoryManager* GetMemoryManager();
// The shared manager; only valid while somebody holds it.
inline TQRDMemoryManager& MemoryManager() { return *GetMemoryManager(); }
// Number of users of the shared manager.
uint32_t GetMemoryManagerUserCount();

// Holds one reference on the shared manager for its lifetime.
class TQRDMemoryManagerHolder {
public:
    TQRDMemoryManagerHolder() : FManager(AcquireMemoryManager()) {}
    ~TQRDMemoryManagerHolder() { ReleaseMemoryManager(); }
    TQRDMemoryManagerHolder(const TQRDMemoryManagerHolder&) = delete;
    TQRDMemoryManagerHolder& operator=(const TQRDMemoryManagerHolder&) = delete;

    TQRDMemoryManager& Manager() const { return *FManager; }

private:
    TQRDMemoryManager* FManager;
};

// The temporary page manager's in-memory page budget, in 4096-byte pages: 1000 until
// the first AcquireMemoryManager sets it to free physical memory div 10 div 4096.
inline constexpr int32_t QRDInitialMaxMemoryPageCount = 1000;
int32_t GetTemporaryMaxMemoryPageCount();
// Sets the budget to Pages (at least 1) and returns the previous one; for tests and
// benchmarks that make temporary tables spill early. Tables made afterwards use it.
int32_t SetTemporaryMaxMemoryPageCount(int32_t Pages);

// Copies Count bytes, correct for overlapping ranges.
void SafeMove(const void* Source, void* Dest, int64_t Count);
// Growth step for a buffer that has reached Size bytes.
int64_t GetAllocationStep(int64_t Size);
// Message-pump hook; the pump interval is 0, so it returns at once.
void ProcessMessagesIfDue();

// Owns one engine memory block and releases it through FreeAndNilMem.
// The destructor never throws: a release error there is swallowed; call Free() to see it.
class TQRDMemoryBlock {
public:
    TQRDMemoryBlock() = default;
    // Takes over a block of `manager` (nil allowed).
    TQRDMemoryBlock(TQRDMemoryManager& manager, void* buffer) noexcept : FManager(&manager), FBuffer(buffer) {}
    // A new block by GetMem (Zeroed: AllocMem).
    TQRDMemoryBlock(TQRDMemoryManager& manager, int64_t size, bool zeroed = false);
    ~TQRDMemoryBlock();
    TQRDMemoryBlock(TQRDMemoryBlock&& other) noexcept;
    TQRDMemoryBlock& operator=(TQRDMemoryBlock&& other) noexcept;
    TQRDMemoryBlock(const TQRDMemoryBlock&) = delete;
    TQRDMemoryBlock& operator=(const TQRDMemoryBlock&) = delete;

    void* Data() const { return FBuffer; }
    template <class T>
    T* As() const { return static_cast<T*>(FBuffer); }
    explicit operator bool() const { return FBuffer != nullptr; }
    // The recorded data size; 0 when empty.
    int64_t Size() const;
    TQRDMemoryManager* Manager() const { return FManager; }

    // Releases the block now (errors as FreeAndNilMem); empty afterwards.
    void Free();
    // Resizes through ReallocMem (allocates when empty; needs a manager).
    void Realloc(int64_t size, bool clearTail = false);
    // Gives up ownership without releasing.
    void* Detach() noexcept;

private:
    void ReleaseQuietly() noexcept;

    TQRDMemoryManager* FManager = nullptr;
    void* FBuffer = nullptr;
};

}  // namespace qrd
