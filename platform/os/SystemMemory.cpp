/*
 * Answers how much memory is free and moves memory between the process and the kernel. Physical
 * memory is read from /proc/meminfo, with sysinfo as the fallback. Large regions come straight
 * from mmap and bypass the heap, so UnmapRegion must be told the same Size again. The heap
 * functions ask the C library's allocator, whose free count decides whether a trim is worth doing.
 */
#include "platform/os/SystemMemory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/sysinfo.h>

#include <cstdint>

#include <charconv>
#include <fstream>
#include <string>
#include <string_view>

namespace platform {

namespace {

// Reads "MemAvailable:   123456 kB" from /proc/meminfo; false when absent.
bool ReadMemAvailable(uint64_t& bytes) {
    std::ifstream meminfo("/proc/meminfo");
    if (!meminfo) return false;
    constexpr std::string_view key = "MemAvailable:";
    std::string line;
    while (std::getline(meminfo, line)) {
        if (line.compare(0, key.size(), key) != 0) continue;
        size_t pos = key.size();
        while (pos < line.size() && line[pos] == ' ') ++pos;
        uint64_t kib = 0;
        const char* begin = line.data() + pos;
        const char* end = line.data() + line.size();
        const auto [next, error] = std::from_chars(begin, end, kib);
        // A value without digits or beyond 64 bits leaves bytes untouched, and the caller falls
        // back to sysinfo.
        if (error != std::errc() || next == begin) return false;
        bytes = kib * 1024u;
        return true;
    }
    return false;
}

uint64_t SysinfoFreeRam() {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) return 0;
    // A unit of 0 is taken as 1, so freeram then counts as bytes instead of the product becoming
    // 0.
    const uint64_t unit = info.mem_unit == 0 ? 1u : info.mem_unit;
    return static_cast<uint64_t>(info.freeram) * unit;
}

}  // namespace

uint64_t GetFreePhysicalMemory() {
    uint64_t bytes = 0;
    if (ReadMemAvailable(bytes)) return bytes;
    return SysinfoFreeRam();
}

void* MapLargePageRegion(size_t Size) {
    if (Size == 0 || Size % LargePageSize != 0) return nullptr;
    // One large page more than asked, so that an aligned start lies inside; the
    // unaligned head and the tail beyond the region go back at once.
    const size_t mapped = Size + LargePageSize;
    void* base = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    const auto at = reinterpret_cast<uintptr_t>(base);
    // Rounds up to a multiple of LargePageSize: with Size 0x200000 and at 0x201000, start is
    // 0x400000, head 0x1FF000 and tail 0x1000.
    const uintptr_t start = (at + LargePageSize - 1) & ~(uintptr_t{LargePageSize} - 1);
    const size_t head = start - at;
    if (head > 0) ::munmap(base, head);
    const size_t tail = mapped - head - Size;
    if (tail > 0) ::munmap(reinterpret_cast<void*>(start + Size), tail);
    void* region = reinterpret_cast<void*>(start);
    ::madvise(region, Size, MADV_HUGEPAGE);  // a refusal leaves small pages
    return region;
}

void UnmapRegion(void* Region, size_t Size) {
    if (Region != nullptr) ::munmap(Region, Size);
}

uint64_t HeapFreeBytes() {
    // The fields of mallinfo2 are size_t; the int fields of mallinfo would wrap on a large heap.
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<uint64_t>(info.fordblks);
}

bool ReleaseFreeHeap(uint64_t KeepBytes) {
    if (HeapFreeBytes() <= KeepBytes) return false;
    ::malloc_trim(0);
    return true;
}

}  // namespace platform
