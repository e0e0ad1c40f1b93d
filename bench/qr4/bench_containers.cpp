// The older engine's record-id array against the standard library over the
// same 1,000,000 ids (distinct, in a fixed-seed shuffled order):
//   Append         TQR4RecordIDArray(0, 10, 100).Append of every id, growing
//                  by its own policy, against std::vector::push_back;
//   Sort           Sort of the appended ids, against std::sort;
//   FindRecordByID a lookup of every id (shuffled again) in the sorted array,
//                  against std::lower_bound.
// Both sides order by page number, then item number (the array's disk order).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "qr4/foundation/QR4Arrays.h"
#include "qr4/crypto/streams/QR4StartUp.h"

namespace {

using qr4::TQR4RecordID;

// Runs the same append, sort and lookup work on the record-id array and on a std::vector. Ids and
// Queries hold one set of ids in two different shuffles: the first fills the containers, the
// second drives the lookups. Less gives the standard algorithms their order. The array benchmarks
// call StartUp before they construct an array, and the lookup benchmarks sort before their timed
// loop.
constexpr int32_t IdCount = 1000000;

// Ids of 64 items per page, shuffled with the given seed.
std::vector<TQR4RecordID> MakeIds(uint32_t seed) {
    std::vector<TQR4RecordID> ids(IdCount);
    // Pages count from 1 and items from 0: i = 63 gives page 1 item 63, and i = 64 gives page 2
    // item 0. The last id is page 15,625 item 63, so every page is full and no id occurs twice.
    for (int32_t i = 0; i < IdCount; ++i) {
        ids[static_cast<size_t>(i)].PageNo = i / 64 + 1;
        ids[static_cast<size_t>(i)].PageItemNo = static_cast<uint16_t>(i % 64);
    }
    std::mt19937 engine(seed);
    std::shuffle(ids.begin(), ids.end(), engine);
    return ids;
}

// Built on the first call and shared afterwards, so both containers receive the ids in the same
// order.
const std::vector<TQR4RecordID>& Ids() {
    static const std::vector<TQR4RecordID> ids = MakeIds(42);
    return ids;
}

// A different seed over the same ids: every query has a match, but the lookups do not follow the
// order of insertion.
const std::vector<TQR4RecordID>& Queries() {
    static const std::vector<TQR4RecordID> queries = MakeIds(7);
    return queries;
}

// Sorting and lower_bound must use this same order, or the search would miss ids. Page 1 item 63
// comes before page 2 item 0.
bool Less(const TQR4RecordID& a, const TQR4RecordID& b) {
    return a.PageNo != b.PageNo ? a.PageNo < b.PageNo : a.PageItemNo < b.PageItemNo;
}

void FillArray(qr4::TQR4RecordIDArray& array) {
    for (const TQR4RecordID& id : Ids()) array.Append(id);
    // The ids were appended in shuffled order, so the array must not count as sorted.
    array.Sorted = false;
}

// ---- Append ---------------------------------------------------------------------

void BM_RecordIDArrayAppend(benchmark::State& state) {
    qr4::StartUp();
    int32_t allocated = 0;
    for (auto _ : state) {
        // A new array for each iteration, so that growth from the small starting size is measured
        // every time.
        qr4::TQR4RecordIDArray array(0, 10, 100);
        for (const TQR4RecordID& id : Ids()) array.Append(id);
        benchmark::DoNotOptimize(array.Items.Data());
        allocated = array.AllocItemCount;
    }
    state.counters["AllocItemCount"] = allocated;
    state.SetItemsProcessed(state.iterations() * IdCount);
}
BENCHMARK(BM_RecordIDArrayAppend)->Unit(benchmark::kMillisecond);

void BM_VectorPushBack(benchmark::State& state) {
    for (auto _ : state) {
        // No reserve here, so the vector pays for its own growth as the array does.
        std::vector<TQR4RecordID> vector;
        for (const TQR4RecordID& id : Ids()) vector.push_back(id);
        benchmark::DoNotOptimize(vector.data());
    }
    state.SetItemsProcessed(state.iterations() * IdCount);
}
BENCHMARK(BM_VectorPushBack)->Unit(benchmark::kMillisecond);

// ---- Sort -----------------------------------------------------------------------

void BM_RecordIDArraySort(benchmark::State& state) {
    qr4::StartUp();
    qr4::TQR4RecordIDArray source(0, 10, 100);
    FillArray(source);
    qr4::TQR4RecordIDArray array(0, 10, 100);
    for (auto _ : state) {
        // Sort works in place, so each iteration needs the shuffled ids back; without the refill,
        // every pass after the first would sort ordered data. The pause keeps the copying out of
        // the result.
        state.PauseTiming();
        array.Assign(source);
        array.Sorted = false;
        state.ResumeTiming();
        array.Sort();
        benchmark::DoNotOptimize(array.Items.Data());
    }
    state.SetItemsProcessed(state.iterations() * IdCount);
}
BENCHMARK(BM_RecordIDArraySort)->Unit(benchmark::kMillisecond);

void BM_StdSort(benchmark::State& state) {
    std::vector<TQR4RecordID> vector;
    for (auto _ : state) {
        state.PauseTiming();
        vector = Ids();
        state.ResumeTiming();
        std::sort(vector.begin(), vector.end(), Less);
        benchmark::DoNotOptimize(vector.data());
    }
    state.SetItemsProcessed(state.iterations() * IdCount);
}
BENCHMARK(BM_StdSort)->Unit(benchmark::kMillisecond);

// ---- Find -----------------------------------------------------------------------

void BM_RecordIDArrayFindRecordByID(benchmark::State& state) {
    qr4::StartUp();
    qr4::TQR4RecordIDArray array(0, 10, 100);
    FillArray(array);
    array.Sort();
    int64_t found = 0;
    for (auto _ : state) {
        // Starts from 0 in each pass because the check after the loop expects the count of one
        // pass; two passes added together would give 2,000,000 and fail it.
        found = 0;
        // Index 0 is a valid position, so only a negative result counts as a miss.
        for (const TQR4RecordID& id : Queries()) found += array.FindRecordByID(id) >= 0 ? 1 : 0;
        benchmark::DoNotOptimize(found);
    }
    if (found != IdCount) state.SkipWithError("an id was not found");
    state.SetItemsProcessed(state.iterations() * IdCount);
}
BENCHMARK(BM_RecordIDArrayFindRecordByID)->Unit(benchmark::kMillisecond);

void BM_StdLowerBound(benchmark::State& state) {
    std::vector<TQR4RecordID> vector = Ids();
    std::sort(vector.begin(), vector.end(), Less);
    int64_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (const TQR4RecordID& id : Queries()) {
            auto at = std::lower_bound(vector.begin(), vector.end(), id, Less);
            // For an absent id lower_bound gives the next larger one or end(), so the hit has to
            // be confirmed by equality. The test for end() comes first because end() must not be
            // dereferenced.
            found += (at != vector.end() && *at == id) ? 1 : 0;
        }
        benchmark::DoNotOptimize(found);
    }
    if (found != IdCount) state.SkipWithError("an id was not found");
    state.SetItemsProcessed(state.iterations() * IdCount);
}
BENCHMARK(BM_StdLowerBound)->Unit(benchmark::kMillisecond);

}  // namespace
