// The data-access layer over the in-memory test dataset, each case beside the
// same work done on plain vectors or buffers in the same run:
//   - the record copy of the converter (1,000,000 records of 10 fields, controls
//     disabled, a link of BufferCount 1 or 20 on both sides) beside a loop copying the
//     same rows between two std::vectors; counters per record and per field;
//   - First/Next over 1,000,000 records with BufferCount 1 and 20, beside a walk
//     over a vector;
//   - AsInteger, AsFloat and AsString reads and writes on the active record beside
//     reads and writes of the record buffer itself.
// Counter "allocs": heap allocations per record (or per access), counting every
// form of operator new.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/db/DataSet.h"
#include "platform/db/DataSource.h"
#include "tests/platform/db/MemDataSet.h"

// ---- Allocation counting ---------------------------------------------------------

namespace {

// Running total for the whole program, never set back: a benchmark notes the value before its
// measured part and subtracts it afterwards. It is constant-initialized, so it already works for
// allocations made by constructors of other static objects. Relaxed order is enough because only
// the count matters and no other data is published through it.
std::atomic<uint64_t> allocationCount{0};

// Counts the request before trying it, so a failed one counts too. Failure comes back as null, and
// the calling operator decides whether that becomes std::bad_alloc.
void* CountedMalloc(size_t size) {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which the throwing operators would take for lack of memory, while
    // operator new must give a non-null pointer even for size 0.
    return std::malloc(size == 0 ? 1 : size);
}

void* CountedAlignedMalloc(size_t size, std::align_val_t alignment) {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    // posix_memalign accepts only a power of two that is a multiple of the pointer size, so a
    // smaller alignment is raised: 4 becomes 8 where pointers have 8 bytes.
    const size_t align = std::max(static_cast<size_t>(alignment), sizeof(void*));
    void* p = nullptr;
    // The outcome is the return code, and p is not to be relied on after a failure, hence the
    // explicit null. The block can be given to free like one from malloc, which lets every
    // operator delete share ReleaseMemory.
    return posix_memalign(&p, align, size == 0 ? 1 : size) == 0 ? p : nullptr;
}

// Out of line, so that the compiler does not pair an inlined free with operator new.
[[gnu::noinline]] void ReleaseMemory(void* mem) noexcept { std::free(mem); }

}  // namespace

// Replaces the global operator, so allocations made inside the dataset classes and the standard
// library are counted as well, not just those written in this program's benchmarks.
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
// The nothrow forms hand the null of a failed allocation straight to the caller.
void* operator new(size_t size, const std::nothrow_t&) noexcept { return CountedMalloc(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return CountedMalloc(size); }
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
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return CountedAlignedMalloc(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return CountedAlignedMalloc(size, alignment);
}
// Size, alignment and nothrow tag are ignored because free needs none of them. The forms are
// replaced as a set: a block from the malloc or posix_memalign above must not reach a delete that
// belongs to another allocator.
void operator delete(void* p) noexcept { ReleaseMemory(p); }
void operator delete[](void* p) noexcept { ReleaseMemory(p); }
void operator delete(void* p, size_t) noexcept { ReleaseMemory(p); }
void operator delete[](void* p, size_t) noexcept { ReleaseMemory(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { ReleaseMemory(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ReleaseMemory(p); }
void operator delete(void* p, std::align_val_t) noexcept { ReleaseMemory(p); }
void operator delete[](void* p, std::align_val_t) noexcept { ReleaseMemory(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { ReleaseMemory(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { ReleaseMemory(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { ReleaseMemory(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { ReleaseMemory(p); }

namespace {

using namespace platform;
using platform_test::TMemDataSet;

// Passes a value through memory, so the compiler can neither drop the work behind it
// nor fold it into a constant (the library's DoNotOptimize on a non-const lvalue can
// be mistranslated by this compiler).
template <class T>
inline void Opaque(T& value) {
    // Emits no instruction. "+m" makes the compiler assume that value is both read and changed
    // here, and the "memory" clobber extends that to other memory the code could reach, such as
    // the heap characters of a string or the bytes after the one named.
    asm volatile("" : "+m"(value) : : "memory");
}

// Small enough that r and -r fit the int32_t casts used for I1 and I2.
constexpr int64_t kRecords = 1000000;
// Must equal the number of fields AddTableFields adds; it is the divisor behind the per_field
// counter.
constexpr int kFields = 10;

// Source and destination both get their fields from here, which CopyRecords relies on: it pairs
// fields by index, not by name.
void AddTableFields(TMemDataSet& ds) {
    ds.AddField(u"I1", ftInteger);
    ds.AddField(u"I2", ftInteger);
    ds.AddField(u"S", ftSmallint);
    ds.AddField(u"W", ftWord);
    ds.AddField(u"L", ftLargeint);
    ds.AddField(u"F", ftFloat);
    ds.AddField(u"DT", ftDateTime);
    ds.AddField(u"B", ftBoolean);
    ds.AddField(u"Str", ftString, 40);
    ds.AddField(u"I3", ftInteger);
}

// A source of kRecords records, made once for the whole program.
TMemDataSet& Source() {
    // Built on the first call, which the benchmarks make before their timed loop, and never
    // deleted. The same object serves the copy and the navigation benchmarks, so each must detach
    // its link and undo its DisableControls before it ends.
    static TMemDataSet* source = [] {
        auto* ds = new TMemDataSet();
        ds->LogHooks = false;
        AddTableFields(*ds);
        ds->ReserveRows(kRecords);
        ds->InsertAtEnd = true;
        ds->Open();
        const std::u16string text(40, u'x');
        for (int64_t r = 0; r < kRecords; ++r) {
            ds->Insert();
            ds->FieldByName(u"I1")->SetAsInteger(static_cast<int32_t>(r));
            ds->FieldByName(u"I2")->SetAsInteger(static_cast<int32_t>(-r));
            // The remainders keep the values inside their types: below 30000 for a signed 16-bit
            // field (limit 32767) and below 60000 for an unsigned one (limit 65535). Record 70000
            // gets S = 10000 and W = 10000.
            ds->FieldByName(u"S")->SetAsInteger(static_cast<int32_t>(r % 30000));
            ds->FieldByName(u"W")->SetAsInteger(static_cast<int32_t>(r % 60000));
            // r is 64 bits wide, so the product is too; the last record gets 999999 * 1000003 =
            // 1000001999997, far beyond 32 bits.
            ds->FieldByName(u"L")->SetAsLargeInt(r * 1000003);
            ds->FieldByName(u"F")->SetAsFloat(static_cast<double>(r) / 7.0);
            ds->FieldByName(u"DT")->SetAsDateTime(40000.0 + static_cast<double>(r) / 1000.0);
            ds->FieldByName(u"B")->SetAsBoolean(r % 2 == 0);
            ds->FieldByName(u"Str")->SetAsString(text);
            // Leaving the field unset is what makes it NULL, so 100,000 of the records take the
            // Clear branch in CopyRecords.
            if (r % 10 != 0) ds->FieldByName(u"I3")->SetAsInteger(7);  // every tenth NULL
            ds->Post();
        }
        ds->First();
        return ds;
    }();
    return *source;
}

// The record copy's sequence of calls, per record and per field.
void CopyRecords(TMemDataSet& source, TMemDataSet& dest) {
    // The calls before and after the loop run once per copy, yet their time and allocations are
    // included in the per-record figures, spread over kRecords.
    source.CheckBrowseMode();
    // The count itself is not needed; passing it on keeps the call from being dropped as unused.
    benchmark::DoNotOptimize(source.RecordCount());
    // Remembers where the source stood. It is freed only after GotoBookmark has used it at the
    // end.
    TBookmark bookmark = source.GetBookmark();
    source.First();
    const int count = source.Fields().Count();
    while (!source.Eof()) {
        dest.Insert();
        for (int i = 0; i < count; ++i) {
            TField* from = source.Fields()[i];
            TField* to = dest.Fields()[i];
            // NULL is tested first so that it arrives as NULL and not as some value. The type test
            // looks at the destination field: large integers go through the 64-bit accessors, the
            // rest through Assign. Both tests are part of the measured cost per field.
            if (from->IsNull())
                to->Clear();
            else if (dynamic_cast<TLargeintField*>(to) != nullptr)
                to->SetAsLargeInt(from->AsLargeInt());
            else
                to->Assign(from);
        }
        // A record refused with EDatabaseError is skipped and the copy goes on; another kind of
        // exception would end it.
        try {
            dest.Post();
        } catch (const EDatabaseError&) {
            // Drops the refused insert so that the next record starts with a new one. The loss is
            // not reported here but shows in the StoredCount check of BM_RecordCopy.
            dest.Cancel();
        }
        source.Next();
    }
    source.GotoBookmark(bookmark);
    source.FreeBookmark(bookmark);
}

// Expects the allocations of all iterations together, since it divides by the records of all
// iterations.
void ReportPerRecord(benchmark::State& state, uint64_t allocations) {
    const double records = static_cast<double>(kRecords) * static_cast<double>(state.iterations());
    // The rate flag gives records per second over all iterations, and kInvert turns that into
    // seconds per record. A copy taking 0.5 s shows 500 ns per record and, with ten fields, 50 ns
    // per field.
    state.counters["per_record"] =
        benchmark::Counter(static_cast<double>(kRecords), benchmark::Counter::kIsIterationInvariantRate |
                                                              benchmark::Counter::kInvert);
    state.counters["per_field"] = benchmark::Counter(static_cast<double>(kRecords) * kFields,
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
    // Already an average, so it carries no flags: 6,000,000 allocations in 3 iterations of
    // 1,000,000 records show as 2.
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations) / records);
}

void BM_RecordCopy(benchmark::State& state) {
    TMemDataSet& source = Source();
    uint64_t allocations = 0;
    for (auto _ : state) {
        // Building the destination, reserving its rows and connecting the links stay outside the
        // timing. Each iteration needs a new destination because the copy fills it.
        state.PauseTiming();
        auto dest = std::make_unique<TMemDataSet>();
        dest->LogHooks = false;
        dest->InsertAtEnd = true;
        AddTableFields(*dest);
        dest->ReserveRows(kRecords);
        dest->Open();
        TDataSource sourceDS(nullptr), destDS(nullptr);
        TDataLink sourceLink, destLink;
        sourceDS.SetDataSet(&source);
        destDS.SetDataSet(dest.get());
        sourceLink.SetDataSource(&sourceDS);
        destLink.SetDataSource(&destDS);
        sourceLink.SetBufferCount(static_cast<int>(state.range(0)));
        destLink.SetBufferCount(static_cast<int>(state.range(0)));
        source.DisableControls();
        dest->DisableControls();
        // Read after the setup, and read again right after the copy, so that neither setup nor
        // teardown allocations are counted.
        const uint64_t before = allocationCount.load(std::memory_order_relaxed);
        state.ResumeTiming();

        CopyRecords(source, *dest);

        state.PauseTiming();
        allocations += allocationCount.load(std::memory_order_relaxed) - before;
        // The source outlives the iteration, so its DisableControls has to be matched here, or
        // later benchmarks would start with controls disabled.
        source.EnableControls();
        dest->EnableControls();
        sourceLink.SetDataSource(nullptr);
        // Catches records that CopyRecords cancelled; without it, a copy that dropped rows would
        // look fast.
        if (dest->StoredCount() != kRecords) state.SkipWithError("records lost");
        // Freed while the timing is paused. Left to the end of the scope, the destructor would run
        // after ResumeTiming and a million rows' release would be timed.
        dest.reset();
        state.ResumeTiming();
    }
    ReportPerRecord(state, allocations);
}
BENCHMARK(BM_RecordCopy)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(3);

struct TPlainRow {
    int32_t I1, I2;
    int16_t S;
    uint16_t W;
    int64_t L;
    double F, DT;
    bool B;
    // 40 characters and a terminating zero.
    char Str[41];
    int32_t I3;
    // A separate flag, because every int32_t value of I3 is a possible number.
    bool I3Null;
};

void BM_RecordCopyPlainVectors(benchmark::State& state) {
    std::vector<TPlainRow> from(static_cast<size_t>(kRecords));
    for (int64_t r = 0; r < kRecords; ++r) {
        TPlainRow& row = from[static_cast<size_t>(r)];
        // The same values as in Source. The empty braces zero all of Str, so its last byte remains
        // a terminator after memset fills the first 40.
        row = TPlainRow{static_cast<int32_t>(r), static_cast<int32_t>(-r), static_cast<int16_t>(r % 30000),
                        static_cast<uint16_t>(r % 60000), r * 1000003, r / 7.0, 40000.0 + r / 1000.0, r % 2 == 0,
                        {}, 7, r % 10 == 0};
        std::memset(row.Str, 'x', 40);
    }
    uint64_t allocations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<TPlainRow> to;
        // Reserved before the count is read: push_back then never has to grow the vector, so
        // neither reallocation nor the moving of rows enters the result.
        to.reserve(static_cast<size_t>(kRecords));
        const uint64_t before = allocationCount.load(std::memory_order_relaxed);
        state.ResumeTiming();
        for (const TPlainRow& row : from) {
            // Copied member by member, with the NULL test for I3, to match the work per field in
            // CopyRecords instead of one block copy of the row.
            TPlainRow copy;
            copy.I1 = row.I1;
            copy.I2 = row.I2;
            copy.S = row.S;
            copy.W = row.W;
            copy.L = row.L;
            copy.F = row.F;
            copy.DT = row.DT;
            copy.B = row.B;
            std::memcpy(copy.Str, row.Str, sizeof copy.Str);
            copy.I3Null = row.I3Null;
            copy.I3 = row.I3Null ? 0 : row.I3;
            to.push_back(copy);
            Opaque(to.back());
        }
        state.PauseTiming();
        allocations += allocationCount.load(std::memory_order_relaxed) - before;
        state.ResumeTiming();
    }
    ReportPerRecord(state, allocations);
}
BENCHMARK(BM_RecordCopyPlainVectors)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- Navigation ----------------------------------------------------------------

void BM_FirstNext(benchmark::State& state) {
    TMemDataSet& source = Source();
    TDataSource sourceDS(nullptr);
    TDataLink link;
    sourceDS.SetDataSet(&source);
    link.SetDataSource(&sourceDS);
    link.SetBufferCount(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        int64_t count = 0;
        // Controls are not disabled here, unlike in BM_RecordCopy, so the link with its
        // BufferCount remains in play during the walk. First is timed along with the Next calls.
        for (source.First(); !source.Eof(); source.Next()) ++count;
        Opaque(count);
    }
    // The link is local while the source lives on, so it is detached before it goes out of scope.
    link.SetDataSource(nullptr);
    state.counters["per_record"] = benchmark::Counter(
        static_cast<double>(kRecords), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FirstNext)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_VectorWalk(benchmark::State& state) {
    std::vector<int32_t> ids(static_cast<size_t>(kRecords));
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int32_t>(i + 1);
    for (auto _ : state) {
        int64_t count = 0;
        for (size_t i = 0; i < ids.size(); ++i) {
            int32_t id = ids[i];
            // Forces every element to be loaded; otherwise the loop could be reduced to its known
            // count.
            Opaque(id);
            ++count;
        }
        Opaque(count);
    }
    state.counters["per_record"] = benchmark::Counter(
        static_cast<double>(kRecords), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_VectorWalk)->Unit(benchmark::kMillisecond);

// ---- Field access on the active record -------------------------------------------

struct TAccessFixture {
    // Stores one record and then puts it into edit state, which the write benchmarks need. Only
    // I1, F and Str are set, the three fields they use. The text has 20 characters, more than a
    // std::u16string holds without heap memory in the common standard libraries, so a returned
    // copy shows up in allocs.
    TAccessFixture() {
        ds.LogHooks = false;
        AddTableFields(ds);
        ds.Open();
        ds.Append();
        ds.FieldByName(u"I1")->SetAsInteger(42);
        ds.FieldByName(u"F")->SetAsFloat(2.5);
        ds.FieldByName(u"Str")->SetAsString(u"a text of twenty one");
        ds.Post();
        ds.Edit();
    }
    // Runs before ds itself is destroyed, so the dataset does not go away with an edit pending.
    ~TAccessFixture() { ds.Cancel(); }
    TMemDataSet ds;
};

// Call it right after the loop, with a count read after the fixture was built. kAvgIterations
// divides by the iterations: 5000 allocations in 5000 iterations show as 1.
void MeterAllocations(benchmark::State& state, uint64_t before) {
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(allocationCount.load(std::memory_order_relaxed) - before),
                           benchmark::Counter::kAvgIterations);
}

void BM_FieldRead(benchmark::State& state) {
    TAccessFixture f;
    // Looked up once, so that the search by name is not part of the measured access.
    TField* integer = f.ds.FieldByName(u"I1");
    TField* floating = f.ds.FieldByName(u"F");
    TField* text = f.ds.FieldByName(u"Str");
    const uint64_t before = allocationCount.load(std::memory_order_relaxed);
    for (auto _ : state) {
        // The switch runs in every iteration, here as in BM_FieldWrite and BM_BufferReadWrite, so
        // its cost weighs alike on the figures being compared.
        switch (state.range(0)) {
            case 0: { int32_t v = integer->AsInteger(); Opaque(v); break; }
            case 1: { double v = floating->AsFloat(); Opaque(v); break; }
            default: { std::u16string v = text->AsString(); Opaque(v); break; }
        }
    }
    MeterAllocations(state, before);
    state.SetLabel(state.range(0) == 0 ? "AsInteger" : state.range(0) == 1 ? "AsFloat" : "AsString");
}
BENCHMARK(BM_FieldRead)->Arg(0)->Arg(1)->Arg(2);

void BM_FieldWrite(benchmark::State& state) {
    TAccessFixture f;
    TField* integer = f.ds.FieldByName(u"I1");
    TField* floating = f.ds.FieldByName(u"F");
    TField* text = f.ds.FieldByName(u"Str");
    // Built before the count is read; an allocation seen in the string case therefore comes from
    // SetAsString.
    const std::u16string value = u"a text of twenty one";
    int32_t i = 0;
    const uint64_t before = allocationCount.load(std::memory_order_relaxed);
    for (auto _ : state) {
        switch (state.range(0)) {
            // Each write stores a different number, so none repeats the value already there.
            case 0: integer->SetAsInteger(++i); break;
            case 1: floating->SetAsFloat(++i * 0.5); break;
            default: text->SetAsString(value); break;
        }
    }
    MeterAllocations(state, before);
    state.SetLabel(state.range(0) == 0 ? "AsInteger" : state.range(0) == 1 ? "AsFloat" : "AsString");
}
BENCHMARK(BM_FieldWrite)->Arg(0)->Arg(1)->Arg(2);

// The same values read and written in the record buffer itself.
void BM_BufferReadWrite(benchmark::State& state) {
    TAccessFixture f;
    // The pointers are taken once and rely on the record staying active in edit state; nothing in
    // the loop moves the cursor, posts or cancels.
    uint8_t* integer = f.ds.ValuePointer(f.ds.FieldByName(u"I1"));
    uint8_t* floating = f.ds.ValuePointer(f.ds.FieldByName(u"F"));
    uint8_t* text = f.ds.ValuePointer(f.ds.FieldByName(u"Str"));
    // The array is longer than the text, so the remaining bytes are zero and all 41 can be copied.
    const char value[41] = "a text of twenty one";
    int32_t i = 0;
    for (auto _ : state) {
        switch (state.range(0)) {
            // memcpy reads the bytes without requiring the buffer to be aligned for the type; 4
            // and 8 are the sizes of the stored integer and double.
            case 0: { int32_t v; std::memcpy(&v, integer, 4); Opaque(v); break; }
            case 1: { double v; std::memcpy(&v, floating, 8); Opaque(v); break; }
            case 2: { char v[41]; std::memcpy(v, text, 41); Opaque(v); break; }
            // Only the first byte is named, but the memory clobber in Opaque keeps the whole
            // write.
            case 3: { ++i; std::memcpy(integer, &i, 4); Opaque(*integer); break; }
            case 4: { double v = ++i * 0.5; std::memcpy(floating, &v, 8); Opaque(*floating); break; }
            default: { std::memcpy(text, value, 41); Opaque(*text); break; }
        }
    }
    // Indexed by the benchmark argument, so the order must follow the case numbers, with the
    // default branch as 5, and the count must match DenseRange(0, 5).
    static const char* const labels[] = {"read int32", "read double", "read 40 chars",
                                         "write int32", "write double", "write 40 chars"};
    state.SetLabel(labels[state.range(0)]);
}
BENCHMARK(BM_BufferReadWrite)->DenseRange(0, 5);

}  // namespace
