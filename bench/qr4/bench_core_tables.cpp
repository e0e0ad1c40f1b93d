// The older engine's table core beside the plain work it stands for:
// - bitmap navigation: ids shown in an unsorted order (the order of an index), then
//   walked with GetRecord(grmNext) from the first to the last, at 10,000 and at
//   1,000,000 ids, beside the same walk over a std::vector of the ids; the time per
//   step at both sizes shows whether the walk stays linear;
// - bitmap record numbers: GetRecNoByRecordID on a sorted list of 100,000 ids beside
//   std::lower_bound on the same ids;
// - the record buffer cache: GetBuffer/FreeBuffer pairs with four buffers lent, beside
//   the engine memory manager's GetMem/FreeAndNilMem of the same size (the cost the
//   cache saves) and malloc/free as the floor; entering and leaving the cache's lock
//   eight times (what the four pairs hold of it) shows what the lock alone costs.
// The rows of one group run in the same program, so their ratio is the cost the
// routines add.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "qr4/core/base/QR4BaseEngine.h"
#include "qr4/crypto/streams/QR4StartUp.h"
#include "qr4/foundation/QR4Memory.h"
#include "tests/qr4/core/base/DatabaseDataDoubles.h"

namespace {

using qr4::TQR4RecordID;

// Ids (n, 0) for n in 1..count, in a seeded random order.
std::vector<TQR4RecordID> ShuffledIds(int64_t count) {
    std::vector<TQR4RecordID> ids;
    ids.reserve(static_cast<size_t>(count));
    for (int64_t n = 1; n <= count; ++n) ids.push_back({static_cast<int32_t>(n), 0});
    std::mt19937 generator(20261213);
    std::shuffle(ids.begin(), ids.end(), generator);
    return ids;
}

// A table of a given record count, from which a bitmap sizes its growth steps as a
// cursor's bitmap does before it is filled.
class CountedTable : public qr4::core_test::TTableDataDouble {
public:
    CountedTable(qr4::TQR4DatabaseData* Database, int64_t Count) : TTableDataDouble(Database, "T"), FCount(Count) {}
    int64_t InternalGetRecordCount() override { return FCount; }

private:
    int64_t FCount;
};

struct BitmapTable {
    explicit BitmapTable(int64_t Count) : Table((qr4::StartUp(), &Database), Count) {}
    qr4::core_test::TDatabaseDataDouble Database;
    CountedTable Table;
};

void BM_BitmapWalk(benchmark::State& state) {
    BitmapTable table(state.range(0));
    qr4::TQR4RecordBitmap bitmap(&table.Table);
    bitmap.PrepareBitmapForActivation();
    bitmap.SetActive(true);
    for (const TQR4RecordID& id : ShuffledIds(state.range(0))) bitmap.ShowRecord(id);
    for (auto _ : state) {
        qr4::TQR4NavigationInfo info;
        info.GetRecordMode = qr4::grmNext;
        info.FirstPosition = true;
        int64_t steps = 0;
        bitmap.GetRecord(info);
        info.FirstPosition = false;
        while (info.GetRecordResult == qr4::grrOK) {
            ++steps;
            bitmap.GetRecord(info);
        }
        benchmark::DoNotOptimize(steps);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BitmapWalk)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_VectorWalk(benchmark::State& state) {
    const std::vector<TQR4RecordID> ids = ShuffledIds(state.range(0));
    for (auto _ : state) {
        int64_t sum = 0;
        for (const TQR4RecordID& id : ids) sum += id.PageNo;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_VectorWalk)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

constexpr int64_t SortedCount = 100000;

void BM_BitmapRecNo(benchmark::State& state) {
    BitmapTable table(SortedCount);
    qr4::TQR4RecordBitmap bitmap(&table.Table);
    bitmap.PrepareBitmapForActivation();
    for (int32_t n = 1; n <= SortedCount; ++n) bitmap.ShowRecord({n, 0});
    std::vector<TQR4RecordID> asked = ShuffledIds(SortedCount);
    for (auto _ : state) {
        int64_t sum = 0;
        for (const TQR4RecordID& id : asked) sum += bitmap.GetRecNoByRecordID(id);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * SortedCount);
}
BENCHMARK(BM_BitmapRecNo)->Unit(benchmark::kMillisecond);

void BM_LowerBoundRecNo(benchmark::State& state) {
    std::vector<int32_t> sorted;
    for (int32_t n = 1; n <= SortedCount; ++n) sorted.push_back(n);
    std::vector<TQR4RecordID> asked = ShuffledIds(SortedCount);
    for (auto _ : state) {
        int64_t sum = 0;
        for (const TQR4RecordID& id : asked)
            sum += std::lower_bound(sorted.begin(), sorted.end(), id.PageNo) - sorted.begin() + 1;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * SortedCount);
}
BENCHMARK(BM_LowerBoundRecNo)->Unit(benchmark::kMillisecond);

constexpr int32_t RecordSize = 256;

void BM_CacheGetFree(benchmark::State& state) {
    qr4::StartUp();
    qr4::TQR4RecordBufferCache cache(RecordSize);
    uint8_t* lent[4];
    for (uint8_t*& buffer : lent) buffer = cache.GetBuffer();
    for (uint8_t* buffer : lent) cache.FreeBuffer(buffer);
    for (auto _ : state) {
        for (uint8_t*& buffer : lent) buffer = cache.GetBuffer();
        benchmark::DoNotOptimize(lent);
        for (uint8_t* buffer : lent) cache.FreeBuffer(buffer);
    }
    state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_CacheGetFree);

void BM_MemoryManagerGetFree(benchmark::State& state) {
    qr4::StartUp();
    void* lent[4];
    for (auto _ : state) {
        for (void*& buffer : lent) buffer = qr4::MemoryManager->GetMem(RecordSize);
        benchmark::DoNotOptimize(lent);
        for (void*& buffer : lent) qr4::MemoryManager->FreeAndNilMem(buffer);
    }
    state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_MemoryManagerGetFree);

void BM_CacheLockOnly(benchmark::State& state) {
    qr4::TQR4ReadWriteThreadSyncBySingleCriticalSection sync;
    for (auto _ : state) {
        for (int i = 0; i < 8; ++i) {
            sync.WaitAndLockForWrite();
            sync.Unlock();
        }
    }
    state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_CacheLockOnly);

void BM_MallocFree(benchmark::State& state) {
    void* lent[4];
    for (auto _ : state) {
        for (void*& buffer : lent) buffer = std::malloc(RecordSize);
        benchmark::DoNotOptimize(lent);
        for (void* buffer : lent) std::free(buffer);
    }
    state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_MallocFree);

}  // namespace
