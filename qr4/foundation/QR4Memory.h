#pragma once
// The older engine's guarded heap. Every block carries a header (size, allocation
// method, signature word) and a trailer word behind the data, so that a foreign pointer
// is refused and a write past the end of a block is found when the block is released.
// The manager counts the data bytes in use and their peak, can enforce a limit, and
// counts calls. The process has one instance, MemoryManager, made at start-up.

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "platform/os/ThreadCounters.h"

namespace qr4 {

// In-memory block layout. The header is padded to 16 bytes so that every data pointer
// is 16-byte aligned; the header items keep their places right before the data:
//   data - 9: Size (low 32 bits of the data size), data - 5: Method byte,
//   data - 4: signature word; the trailer word follows the data directly.
// No file holds this layout.
inline constexpr int32_t QR4MemoryHeaderSize = 16;
inline constexpr int32_t QR4MemoryTrailerSize = 4;
inline constexpr int32_t QR4MemorySizeOffset = -9;
inline constexpr int32_t QR4MemoryMethodOffset = -5;
inline constexpr int32_t QR4MemorySignatureOffset = -4;
inline constexpr uint32_t QR4MemorySignature = 0x9B0D9B0D;
inline constexpr uint32_t QR4MemoryTrailer = 0x9B0E9B0E;
// The method is chosen by data size + this (the block size of the packed layout).
inline constexpr int64_t QR4MemoryMethodOverhead = 13;
// Allocation methods recorded in a block; both are served by the C++ heap.
inline constexpr uint8_t QR4MemoryMethodHeap = 0;
inline constexpr uint8_t QR4MemoryMethodGlobal = 2;

class TQR4MemoryManager {
public:
    // No limit.
    TQR4MemoryManager() : FMaxMemorySize(0) {}
    // With a limit on the data bytes in use; 0 = no limit.
    explicit TQR4MemoryManager(int64_t MaxMemorySize) : FMaxMemorySize(MaxMemorySize) {}
    // Live blocks are not released.
    ~TQR4MemoryManager() = default;
    TQR4MemoryManager(const TQR4MemoryManager&) = delete;
    TQR4MemoryManager& operator=(const TQR4MemoryManager&) = delete;

    // A new block of BufferSize data bytes, not cleared. 30286 for 0 bytes, 30004 over
    // the limit, 30015 for a negative size, one that does not fit the 32-bit Size field,
    // or when the heap has no memory to give. A failure counts no bytes.
    void* GetMem(int64_t BufferSize);
    // GetMem, then the data set to zero; counted as AllocMem only.
    void* AllocMem(int64_t BufferSize);
    // GetMem and AllocMem (counted as those), with the block carved from the slabs
    // shared by blocks of its size (TQR4MemorySlabs) when they serve it, else from the
    // heap: for blocks of one size that come and go in numbers, such as page buffers.
    // The block is released, resized and checked as any other.
    void* GetMemFromSlab(int64_t BufferSize);
    void* AllocMemFromSlab(int64_t BufferSize);
    // Moves the data into a new block of BufferSize bytes and points Buffer at it; with
    // ClearTail the bytes beyond the old size are zero. Every failure is raised as 30014
    // holding the inner message (nil or a foreign block: the 30002 text).
    void ReallocMem(void*& Buffer, int64_t BufferSize, bool ClearTail);
    void ReallocMemAndClearTail(void*& Buffer, int64_t BufferSize) { ReallocMem(Buffer, BufferSize, true); }
    // Releases the block and sets Buffer to nil. 30001 for nil or a foreign block
    // (nothing released); 30137 when the trailer was overwritten (the block is released
    // and Buffer is nil all the same).
    void FreeAndNilMem(void*& Buffer);
    // The data size kept in the header; 0 for nil; 30005 for a foreign block.
    int64_t GetMemoryBufferSize(const void* Buffer) const;
    // Available physical memory, bounded by the limit when one is set.
    int64_t GetFreeMemorySize();

    // Typed forms of the pointer-updating operations.
    template <class T>
        requires(!std::is_void_v<T>)
    void FreeAndNilMem(T*& Buffer) {
        void* p = Buffer;
        WriteBack<T> back{Buffer, p};
        FreeAndNilMem(p);
    }
    template <class T>
        requires(!std::is_void_v<T>)
    void ReallocMem(T*& Buffer, int64_t BufferSize, bool ClearTail) {
        void* p = Buffer;
        WriteBack<T> back{Buffer, p};
        ReallocMem(p, BufferSize, ClearTail);
    }
    template <class T>
        requires(!std::is_void_v<T>)
    void ReallocMemAndClearTail(T*& Buffer, int64_t BufferSize) {
        ReallocMem(Buffer, BufferSize, true);
    }

    int64_t MaxMemorySize() const { return FMaxMemorySize; }
    // The data bytes in use: the published total plus what every thread has counted
    // since it last published (see CountBytes).
    int64_t TotalMemAllocated() const;
    // Without a limit every thread counts its bytes apart and adds them to the shared
    // total once they pass this either way: the total read is exact (it adds up the
    // threads' counts), the peak is exact for one thread and lags the true one by at most
    // this much per other thread.
    static constexpr int64_t PublishSlack = 32768;
    int64_t MaxMemAllocated() const { return FMaxMemAllocated.load(std::memory_order_relaxed); }
    int64_t FreeSystemMemorySize() const { return FFreeSystemMemorySize.load(std::memory_order_relaxed); }
    // Test support, inactive until used. ResetPeak starts the peak again from the
    // current total. RefuseAllocation(N): the N-th GetMem, AllocMem or ReallocMem from
    // now (of any thread, the next being the first) is refused with 30004, as the limit
    // refuses one; 0 removes the hook. SetFreeMemoryFigure(V): GetFreeMemorySize answers
    // V while V >= 0; a negative V removes the figure.
    void ResetPeak() { FMaxMemAllocated.store(TotalMemAllocated(), std::memory_order_relaxed); }
    void RefuseAllocation(int64_t N) { FRefuseCountdown.store(N < 0 ? 0 : N, std::memory_order_relaxed); }
    void SetFreeMemoryFigure(int64_t Value) { FFreeMemoryFigure.store(Value, std::memory_order_relaxed); }
    // Call counters: every thread counts its own calls; a read adds them up.
    int64_t AllocMemCallCount() const { return FCallCounts.Sum(AllocMemCalls); }
    int64_t GetMemCallCount() const { return FCallCounts.Sum(GetMemCalls); }
    int64_t FreeMemCallCount() const { return FCallCounts.Sum(FreeMemCalls); }
    int64_t ReallocMemCallCount() const { return FCallCounts.Sum(ReallocMemCalls); }

    // The method recorded in a block of this manager.
    static uint8_t BlockMethod(const void* Buffer);

private:
    // Writes the typed pointer back on every way out.
    template <class T>
    struct WriteBack {
        T*& Target;
        void*& Source;
        ~WriteBack() { Target = static_cast<T*>(Source); }
    };

    // The call counters, and the bytes a thread has counted since it last published.
    enum CallCounter : std::size_t { AllocMemCalls, GetMemCalls, FreeMemCalls, ReallocMemCalls, UnpublishedBytes };
    // Without a limit: Delta counted by the calling thread (published once past the
    // slack); answers the published total plus the thread's own unpublished bytes.
    int64_t CountBytes(int64_t Delta);
    // CountBytes on the calling thread's counter block.
    int64_t CountBytesIn(platform::ThreadCounters::Block& Mine, int64_t Delta);

    // GetMem's work. NewCheckedBlock takes every case (limit, refusal hook, bad sizes, an
    // ending thread); PlaceBlock allocates and writes the header and trailer (nullptr
    // when the allocator fails).
    void* NewBlock(int64_t BufferSize, bool FromSlab);
    void* NewCheckedBlock(int64_t BufferSize, bool FromSlab);
    void* PlaceBlock(int64_t BufferSize, bool FromSlab);
    // FreeAndNilMem for every case.
    void FreeCheckedBlock(void*& Buffer);
    void* NewClearedBlock(int64_t BufferSize, bool FromSlab);

    // With a limit, the limit test and the addition in one atomic step on the published
    // total; false over the limit, else an estimate of the total after the addition in
    // NewTotal.
    bool ReserveBytes(int64_t BufferSize, int64_t& NewTotal);
    // Keeps the total as the peak when it is higher (once the block really exists);
    // Estimate is the total as ReserveBytes saw it.
    void RaisePeak(int64_t Estimate);
    void UnreserveBytes(int64_t BufferSize);
    // Releases a block whose signature was checked; false when its trailer was overwritten.
    bool ReleaseBlock(void* Buffer);
    // The same once the block's bytes were taken off the total.
    bool ReleasePlacedBlock(uint8_t* Data, uint32_t Size);

    // Without a limit the bytes in use are counted by each thread apart (UnpublishedBytes
    // of FCallCounts) and added to the published total once they pass PublishSlack, so
    // that the threads share no counter on every allocation. With a limit every
    // allocation and release counts on the published total, which keeps the limit exact.
    // The published total has a cache line of its own, so that the read-mostly fields
    // beside it stay shared between the threads' caches.
    alignas(64) std::atomic<int64_t> FPublishedBytes{0};
    alignas(64) const int64_t FMaxMemorySize;
    std::atomic<int64_t> FMaxMemAllocated{0};
    std::atomic<int64_t> FFreeSystemMemorySize{0};
    std::atomic<int64_t> FRefuseCountdown{0};
    std::atomic<int64_t> FFreeMemoryFigure{-1};
    platform::ThreadCounters FCallCounts;
};

// The process's manager: made by QR4MemoryStartUp, freed by QR4MemoryShutDown.
extern TQR4MemoryManager* MemoryManager;

// Makes MemoryManager without a limit (nothing when it exists) and sets
// TemporaryPageBudget to GetFreeMemorySize div 10 div 4096, clamped to Int32.
void QR4MemoryStartUp();
// Frees MemoryManager and sets it to nil; live blocks are not released.
void QR4MemoryShutDown();

// Copies Count bytes from Source to Dest, correct when the ranges overlap.
void SafeMove(const void* Source, void* Dest, int32_t Count);
// The step by which a growing buffer of Size bytes is enlarged.
int64_t GetAllocationStep(int64_t Size);
// The allocation method for a block of Total bytes (data size + 13).
uint8_t SelectAllocationMethod(int64_t Total);

// Owns one block of a manager and releases it through FreeAndNilMem. The destructor
// never throws (a release error there is dropped); call Free() to see it.
class TQR4MemoryBlock {
public:
    TQR4MemoryBlock() = default;
    // Takes over a block of Manager (nil allowed).
    TQR4MemoryBlock(TQR4MemoryManager& Manager, void* Buffer) noexcept : FManager(&Manager), FBuffer(Buffer) {}
    // A new block by GetMem, or AllocMem when Zeroed.
    TQR4MemoryBlock(TQR4MemoryManager& Manager, int64_t Size, bool Zeroed = false);
    ~TQR4MemoryBlock();
    TQR4MemoryBlock(TQR4MemoryBlock&& Other) noexcept;
    TQR4MemoryBlock& operator=(TQR4MemoryBlock&& Other) noexcept;
    TQR4MemoryBlock(const TQR4MemoryBlock&) = delete;
    TQR4MemoryBlock& operator=(const TQR4MemoryBlock&) = delete;

    void* Data() const { return FBuffer; }
    template <class T>
    T* As() const {
        return static_cast<T*>(FBuffer);
    }
    explicit operator bool() const { return FBuffer != nullptr; }
    // The recorded data size; 0 when empty.
    int64_t Size() const;
    // Releases the block now, raising as FreeAndNilMem does; empty afterwards.
    void Free();
    // Gives up ownership without releasing.
    void* Detach() noexcept;

private:
    void ReleaseQuietly() noexcept;

    TQR4MemoryManager* FManager = nullptr;
    void* FBuffer = nullptr;
};

}  // namespace qr4
