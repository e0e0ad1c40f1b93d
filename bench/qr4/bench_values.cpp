// The older engine's value routines: CompareBuffers on Int32 pairs, Double pairs,
// 20-character ANSI texts (case-sensitive and case-insensitive) and 20-character wide
// texts; ConvertBuffer between bftVarchar and Int32 and Double. Beside them the floors:
// `<` on the native numbers, ucol_strcoll of the same texts held as UTF-16 by a root
// collator set up as the engine's, and std::from_chars / std::to_chars.
//
// Counter "allocs": heap allocations per iteration, counting every form of operator new
// (the engine memory manager's blocks among them) and every allocation ICU makes (its
// heap functions are routed through this program). A text comparison should show 0;
// a conversion 1, the result block.

#include <benchmark/benchmark.h>
#include <unicode/uclean.h>
#include <unicode/ucol.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "qr4/foundation/QR4FieldTypes.h"
#include "qr4/foundation/QR4Memory.h"
#include "qr4/foundation/QR4Records.h"
#include "qr4/crypto/streams/QR4StartUp.h"
#include "qr4/foundation/QR4Variant.h"

// ---- Allocation counting ---------------------------------------------------------

namespace {

std::atomic<uint64_t> allocationCount{0};

void* CountedMalloc(size_t size) {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}

void* U_CALLCONV IcuAlloc(const void*, size_t size) { return CountedMalloc(size); }
void* U_CALLCONV IcuRealloc(const void*, void* mem, size_t size) {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    return std::realloc(mem, size == 0 ? 1 : size);
}
void* CountedAlignedMalloc(size_t size, std::align_val_t alignment) {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    const size_t align = std::max(static_cast<size_t>(alignment), sizeof(void*));
    void* p = nullptr;
    return posix_memalign(&p, align, size == 0 ? 1 : size) == 0 ? p : nullptr;
}

// Out of line, so that the compiler does not pair an inlined free with operator new.
[[gnu::noinline]] void ReleaseMemory(void* mem) noexcept { std::free(mem); }

void U_CALLCONV IcuFree(const void*, void* mem) { ReleaseMemory(mem); }

// ICU takes its heap functions only before its first use: set them while the program
// starts, before any collator exists.
const UErrorCode icuHeapStatus = [] {
    UErrorCode status = U_ZERO_ERROR;
    u_setMemoryFunctions(nullptr, IcuAlloc, IcuRealloc, IcuFree, &status);
    return status;
}();

}  // namespace

void* operator new(size_t size) {
    void* p = CountedMalloc(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t size) {
    void* p = CountedMalloc(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return CountedMalloc(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return CountedMalloc(size); }
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return CountedAlignedMalloc(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return CountedAlignedMalloc(size, alignment);
}
void* operator new(size_t size, std::align_val_t alignment) {
    void* p = CountedAlignedMalloc(size, alignment);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t size, std::align_val_t alignment) {
    void* p = CountedAlignedMalloc(size, alignment);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void operator delete(void* p, std::align_val_t) noexcept { ReleaseMemory(p); }
void operator delete[](void* p, std::align_val_t) noexcept { ReleaseMemory(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { ReleaseMemory(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { ReleaseMemory(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { ReleaseMemory(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { ReleaseMemory(p); }
void operator delete(void* p) noexcept { ReleaseMemory(p); }
void operator delete[](void* p) noexcept { ReleaseMemory(p); }
void operator delete(void* p, size_t) noexcept { ReleaseMemory(p); }
void operator delete[](void* p, size_t) noexcept { ReleaseMemory(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { ReleaseMemory(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ReleaseMemory(p); }

namespace {

// Passes a value through memory, so the compiler can neither drop the work behind it
// nor fold it into a constant. (The library's DoNotOptimize on a non-const lvalue
// uses a two-alternative in/out constraint that this compiler can mistranslate.)
template <class T>
inline void Opaque(T& value) {
    asm volatile("" : "+m"(value) : : "memory");
}

using qr4::TQR4BaseFieldType;

// Allocations per iteration over the timed loop; call before the loop and after it.
class AllocationMeter {
public:
    AllocationMeter() : FStart(allocationCount.load(std::memory_order_relaxed)) {}
    void Report(benchmark::State& state) const {
        const uint64_t used = allocationCount.load(std::memory_order_relaxed) - FStart;
        state.counters["allocs"] = benchmark::Counter(static_cast<double>(used), benchmark::Counter::kAvgIterations);
        if (icuHeapStatus != U_ZERO_ERROR) state.SetLabel("ICU allocations not counted");
    }

private:
    uint64_t FStart;
};

// Two 20-character texts that differ in case only: a case-sensitive comparison has to
// reach the tertiary level, a case-insensitive one finds them equal after reading both.
constexpr char AnsiLeft[] = "London Customer 0042";
constexpr char AnsiRight[] = "LONDON CUSTOMER 0042";
constexpr char16_t WideLeft[] = u"London Customer 0042";
constexpr char16_t WideRight[] = u"LONDON CUSTOMER 0042";
static_assert(sizeof(AnsiLeft) == 21 && sizeof(WideLeft) == 42);

// ---- CompareBuffers --------------------------------------------------------------

void CompareLoop(benchmark::State& state, const void* a, const void* b, TQR4BaseFieldType type, bool caseInsensitive) {
    qr4::StartUp();
    // The first comparison builds the collators; keep that out of the figures.
    benchmark::DoNotOptimize(qr4::CompareBuffers(a, b, type, type, false, false, -1, caseInsensitive));
    const AllocationMeter meter;
    for (auto _ : state) {
        Opaque(a);
        Opaque(b);
        benchmark::DoNotOptimize(qr4::CompareBuffers(a, b, type, type, false, false, -1, caseInsensitive));
    }
    meter.Report(state);
    state.SetItemsProcessed(state.iterations());
}

void BM_CompareBuffers_Int32(benchmark::State& state) {
    const int32_t a = 123456, b = 123457;
    CompareLoop(state, &a, &b, qr4::bftSignedInt32, false);
}
BENCHMARK(BM_CompareBuffers_Int32);

void BM_CompareBuffers_Double(benchmark::State& state) {
    const double a = 12345.678, b = 12345.679;
    CompareLoop(state, &a, &b, qr4::bftDouble, false);
}
BENCHMARK(BM_CompareBuffers_Double);

void BM_CompareBuffers_AnsiText(benchmark::State& state) {
    CompareLoop(state, AnsiLeft, AnsiRight, qr4::bftVarchar, state.range(0) != 0);
}
BENCHMARK(BM_CompareBuffers_AnsiText)->ArgName("ci")->Arg(0)->Arg(1);

void BM_CompareBuffers_WideText(benchmark::State& state) {
    CompareLoop(state, WideLeft, WideRight, qr4::bftWideVarchar, state.range(0) != 0);
}
BENCHMARK(BM_CompareBuffers_WideText)->ArgName("ci")->Arg(0)->Arg(1);

// ---- Floors for comparison -------------------------------------------------------

template <class T>
void NativeLessLoop(benchmark::State& state, T a, T b) {
    for (auto _ : state) {
        Opaque(a);
        Opaque(b);
        bool less = a < b;
        Opaque(less);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_NativeLess_Int32(benchmark::State& state) { NativeLessLoop<int32_t>(state, 123456, 123457); }
BENCHMARK(BM_NativeLess_Int32);

void BM_NativeLess_Double(benchmark::State& state) { NativeLessLoop<double>(state, 12345.678, 12345.679); }
BENCHMARK(BM_NativeLess_Double);

struct CollatorCloser {
    void operator()(UCollator* c) const noexcept { ucol_close(c); }
};

// A root collator configured like the engine's: tertiary or secondary strength,
// punctuation not ignored.
std::unique_ptr<UCollator, CollatorCloser> OpenRootCollator(bool caseInsensitive) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCollator, CollatorCloser> collator(ucol_open("", &status));
    ucol_setAttribute(collator.get(), UCOL_STRENGTH, caseInsensitive ? UCOL_SECONDARY : UCOL_TERTIARY, &status);
    ucol_setAttribute(collator.get(), UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    if (U_FAILURE(status)) collator.reset();
    return collator;
}

void BM_UcolStrcoll(benchmark::State& state) {
    const auto collator = OpenRootCollator(state.range(0) != 0);
    if (!collator) {
        state.SkipWithError("the root collator cannot be opened");
        return;
    }
    const UChar* a = WideLeft;
    const UChar* b = WideRight;
    const int32_t length = 20;
    const AllocationMeter meter;
    for (auto _ : state) {
        Opaque(a);
        Opaque(b);
        benchmark::DoNotOptimize(ucol_strcoll(collator.get(), a, length, b, length));
    }
    meter.Report(state);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UcolStrcoll)->ArgName("ci")->Arg(0)->Arg(1);

// ---- ConvertBuffer ---------------------------------------------------------------

void ConvertLoop(benchmark::State& state, const void* source, TQR4BaseFieldType from, TQR4BaseFieldType to) {
    qr4::StartUp();
    qr4::TQR4MemoryManager& manager = *qr4::MemoryManager;
    const AllocationMeter meter;
    for (auto _ : state) {
        int32_t size = 0;
        void* target = qr4::ConvertBuffer(source, from, to, size);
        Opaque(target);
        manager.FreeAndNilMem(target);
    }
    meter.Report(state);
    state.SetItemsProcessed(state.iterations());
}

void BM_ConvertBuffer_VarcharToInt32(benchmark::State& state) {
    ConvertLoop(state, "1234567", qr4::bftVarchar, qr4::bftSignedInt32);
}
BENCHMARK(BM_ConvertBuffer_VarcharToInt32);

void BM_ConvertBuffer_Int32ToVarchar(benchmark::State& state) {
    const int32_t value = 1234567;
    ConvertLoop(state, &value, qr4::bftSignedInt32, qr4::bftVarchar);
}
BENCHMARK(BM_ConvertBuffer_Int32ToVarchar);

void BM_ConvertBuffer_VarcharToDouble(benchmark::State& state) {
    ConvertLoop(state, "12345.678", qr4::bftVarchar, qr4::bftDouble);
}
BENCHMARK(BM_ConvertBuffer_VarcharToDouble);

void BM_ConvertBuffer_DoubleToVarchar(benchmark::State& state) {
    const double value = 12345.678;
    ConvertLoop(state, &value, qr4::bftDouble, qr4::bftVarchar);
}
BENCHMARK(BM_ConvertBuffer_DoubleToVarchar);

// ---- Floors for conversion -------------------------------------------------------

template <class T>
void FromCharsLoop(benchmark::State& state, const char* text) {
    const size_t length = std::strlen(text);
    for (auto _ : state) {
        Opaque(text);
        T value{};
        auto result = std::from_chars(text, text + length, value);
        Opaque(value);
        Opaque(result.ec);
    }
    state.SetItemsProcessed(state.iterations());
}

template <class T>
void ToCharsLoop(benchmark::State& state, T value) {
    char text[64];
    for (auto _ : state) {
        Opaque(value);
        auto result = std::to_chars(text, text + sizeof(text), value);
        Opaque(text);
        Opaque(result.ptr);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FromChars_Int32(benchmark::State& state) { FromCharsLoop<int32_t>(state, "1234567"); }
BENCHMARK(BM_FromChars_Int32);

void BM_ToChars_Int32(benchmark::State& state) { ToCharsLoop<int32_t>(state, 1234567); }
BENCHMARK(BM_ToChars_Int32);

void BM_FromChars_Double(benchmark::State& state) { FromCharsLoop<double>(state, "12345.678"); }
BENCHMARK(BM_FromChars_Double);

void BM_ToChars_Double(benchmark::State& state) { ToCharsLoop<double>(state, 12345.678); }
BENCHMARK(BM_ToChars_Double);

}  // namespace
