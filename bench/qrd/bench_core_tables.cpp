// The core's table machinery beside the standard containers and locks it stands for:
// - record bitmap: ShowRecord of 1,000,000 ascending record ids (the list sized for a
//   table of that many records, as the table activates it), then 100,000
//   GetRecNoByRecordID look-ups, beside a std::vector filled in the same order and
//   searched with std::lower_bound;
// - table locks: an uncontended S LockTable/UnlockTable pair of one session, and the
//   same pair taken by four sessions on four threads at once, beside
//   std::shared_mutex's lock_shared/unlock_shared.
// The rows of one group run in the same program, so their ratio is the cost the
// engine adds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "qrd/core/base/QRDRecordBitmap.h"
#include "qrd/core/base/QRDTableLockManager.h"
#include "tests/qrd/core/base/DatabaseDataDoubles.h"
#include "tests/qrd/core/base/ManagerDoubles.h"

namespace {

constexpr int32_t BitmapIds = 1000000;
constexpr int32_t BitmapLookups = 100000;

// The id of the i-th record: a few records per page, as a disk table lays them out.
qrd::TQRDRecordID RecordIDOf(int32_t i) { return {i / 8 + 1, static_cast<uint16_t>(i % 8)}; }

// The i-th look-up: ids spread over the whole list.
int32_t LookupOf(int32_t i) { return static_cast<int32_t>((static_cast<int64_t>(i) * 7919) % BitmapIds); }

// A table of BitmapIds records: the bitmap sizes its growth steps by that count
// before activation, as the table data activates it.
class TCountedTable : public qrd::core_test::TTableDataDouble {
public:
    explicit TCountedTable(qrd::TQRDDatabaseData* DatabaseData) : TTableDataDouble(DatabaseData, u"T") {
        auto manager = std::make_unique<qrd::core_test::TRecordManagerDouble>(16);
        manager->SetRecordCount(BitmapIds);
        FRecordManager = std::move(manager);
    }
};

struct BitmapTable {
    qrd::TQRDMemoryManagerHolder memory;
    qrd::core_test::TDatabaseDataDouble data;
    TCountedTable table{&data};
};

void BM_Bitmap_ShowRecord(benchmark::State& state) {
    BitmapTable t;
    for (auto _ : state) {
        qrd::TQRDRecordBitmap bitmap(&t.table);
        bitmap.PrepareBitmapForActivation();
        bitmap.SetActive(true);
        for (int32_t i = 0; i < BitmapIds; ++i) bitmap.ShowRecord(RecordIDOf(i));
        benchmark::DoNotOptimize(bitmap.GetRecordCount());
    }
    state.SetItemsProcessed(state.iterations() * BitmapIds);
}

void BM_Bitmap_VectorPushBack(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<qrd::TQRDRecordID> ids;
        for (int32_t i = 0; i < BitmapIds; ++i) ids.push_back(RecordIDOf(i));
        benchmark::DoNotOptimize(ids.data());
    }
    state.SetItemsProcessed(state.iterations() * BitmapIds);
}

void BM_Bitmap_GetRecNoByRecordID(benchmark::State& state) {
    BitmapTable t;
    qrd::TQRDRecordBitmap bitmap(&t.table);
    bitmap.PrepareBitmapForActivation();
    bitmap.SetActive(true);
    for (int32_t i = 0; i < BitmapIds; ++i) bitmap.ShowRecord(RecordIDOf(i));
    for (auto _ : state) {
        int64_t sum = 0;
        for (int32_t i = 0; i < BitmapLookups; ++i) sum += bitmap.GetRecNoByRecordID(RecordIDOf(LookupOf(i)));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * BitmapLookups);
}

void BM_Bitmap_VectorLowerBound(benchmark::State& state) {
    std::vector<qrd::TQRDRecordID> ids;
    for (int32_t i = 0; i < BitmapIds; ++i) ids.push_back(RecordIDOf(i));
    auto less = [](const qrd::TQRDRecordID& a, const qrd::TQRDRecordID& b) {
        return a.PageNo != b.PageNo ? a.PageNo < b.PageNo : a.PageItemNo < b.PageItemNo;
    };
    for (auto _ : state) {
        int64_t sum = 0;
        for (int32_t i = 0; i < BitmapLookups; ++i) {
            const qrd::TQRDRecordID id = RecordIDOf(LookupOf(i));
            const auto found = std::lower_bound(ids.begin(), ids.end(), id, less);
            sum += found != ids.end() && *found == id ? (found - ids.begin()) + 1 : -1;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * BitmapLookups);
}

BENCHMARK(BM_Bitmap_ShowRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bitmap_VectorPushBack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bitmap_GetRecNoByRecordID)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bitmap_VectorLowerBound)->Unit(benchmark::kMillisecond);

// ---- Table locks --------------------------------------------------------------------

// One lock manager shared by the threads of a row; each thread is a session that
// has the table open (IS), as a cursor does.
struct LockTable {
    qrd::core_test::TDatabaseDataDouble data;
    // The component defaults, set before the manager reads them.
    bool defaults = (data.SetLockParams({1000, 1}), true);
    qrd::core_test::TAdvancedTableDataDouble table{&data, u"T"};
    qrd::TQRDTableLockManager manager{&table, false};
};

LockTable& SharedLockTable() {
    static LockTable table;
    return table;
}

std::shared_mutex& SharedStdLock() {
    static std::shared_mutex lock;
    return lock;
}

void BM_Locks_TableLockS(benchmark::State& state) {
    qrd::TQRDTableLockManager& manager = SharedLockTable().manager;
    const int32_t session = state.thread_index() + 1;
    manager.LockTable(session, qrd::ltIS, nullptr, false);
    for (auto _ : state) {
        if (!manager.LockTable(session, qrd::ltS, nullptr, false)) state.SkipWithError("S refused");
        manager.UnlockTable(session, qrd::ltS);
    }
    manager.UnlockTable(session, qrd::ltIS);
    state.SetItemsProcessed(state.iterations());
}

void BM_Locks_SharedMutexRead(benchmark::State& state) {
    std::shared_mutex& lock = SharedStdLock();
    for (auto _ : state) {
        lock.lock_shared();
        lock.unlock_shared();
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Locks_TableLockS);
BENCHMARK(BM_Locks_SharedMutexRead);
BENCHMARK(BM_Locks_TableLockS)->Threads(4)->UseRealTime();
BENCHMARK(BM_Locks_SharedMutexRead)->Threads(4)->UseRealTime();

}  // namespace
