// The B-tree index of a disk table beside SQLite 3 and std::map on the same keys:
// one million Int32 keys inserted in ascending and in random order, point look-ups
// and range scans of 100 keys; then the inserts and look-ups once more with 20-character
// case-insensitive texts (ours through the collator, SQLite with COLLATE NOCASE,
// std::map with the collator). Reported: operations per second, the ratio ours over
// SQLite (column) and ours over std::map (counter), the index size in pages on each
// side, and our memory manager's peak. A node splits in half, so ascending inserts
// leave leaves about half full (the leaf_fill counter).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/platform/text/IndexBench.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/storage/pages/QRDCacheThread.h"
#include "qrd/storage/pages/QRDDiskPageManager.h"
#include "qrd/storage/tables/QRDBTree.h"
#include "tests/qrd/core/base/CursorDoubles.h"
#include "tests/qrd/core/base/TableDataFixture.h"

namespace {

using namespace index_bench;

// Times inserts, point look-ups and range scans on the engine's B-tree, kept in a database file in
// a temporary folder. TOurs owns such a database with a one-column index. OursInsert builds a new
// one for each iteration, while OursLookups and OursScans share the ones that Filled builds on
// first use. The harness behind Run calls these three functions, and the callback in main drops
// the shared databases before the cache manager thread is stopped.
constexpr int32_t kSession = 0;  // the session of a cursor without one

// The first part is the whole key, so different keys never share an id; the second holds the low
// 16 bits, which for 70000 is 4464. No table rows are written, the ids only travel through the
// index.
qrd::TQRDRecordID RecordIDOf(int32_t Key) { return {Key, static_cast<uint16_t>(Key & 0xFFFF)}; }

// ---- Ours ---------------------------------------------------------------------------

// A table data with a field manager of its own and a fixed table id for its cache.
class TBenchTable : public qrd::core_test::TManagedTableData {
public:
    using qrd::core_test::TManagedTableData::TManagedTableData;
    int32_t GetTableID() override { return 77; }
};

// Builds the layers from the bottom up: the open file, the database data that points to its page
// manager, the table, and the index that works through the table's index manager. Text chooses a
// 20-character key that ignores case, otherwise the key is an integer.
struct TOurs {
    explicit TOurs(bool Text) : Folder(NewFolder("qrd-bench-index")), Manager(qrd::TQRDLockParams{1000, 1}) {
        Manager.CreateAndOpenDatabase(Folder + "/index.qrd", u"", 100, 4096, 8, true);
        // A bare file has no table list or directory yet: the page numbers those keep
        // stay taken here, so no index page gets a system page's number.
        while (Manager.IsSystemPage(Manager.DirectAddPage())) {
        }
        Data.SetPageManager(&Manager);
        Table = std::make_unique<TBenchTable>(&Data, u"T");
        if (Text)
            Table->UseManagers({{u"K", qrd::aftString, 20}});
        else
            Table->UseManagers({{u"K", qrd::aftInteger, 0}});
        Def.SetName(u"IX");
        Def.Unique = true;
        Def.SetColumnCount(1);
        Def.Columns(0).SetFieldName(u"K");
        Def.Columns(0).CaseInsensitive = Text;
        Index = std::make_unique<qrd::TQRDBTreeIndex>(Table->IndexManager());
        Index->OpenIndex(Def);
        // Pages taken before the index gets its first one; IndexPages subtracts them.
        UsedBefore = Manager.GetTotalPageCount() - Manager.GetFreePageCount();
        qrd::TQRDPageArray pages(0, 16, 1024);
        Table->AddPages(pages, 1, false, kSession, qrd::dbstIndex, Table->TableState().TableState, true);
        // The index is created on the page just added, so AddPages has to come first.
        Index->CreateIndex(kSession, pages.PageNoAt(0), Def);
        Record = std::make_unique<qrd::core_test::TRecord>(Table->Fields());
        Key = std::make_unique<qrd::core_test::TRecord>(Table->Fields());
        // The cursor is pointed at this buffer once, and the insert loops then only rewrite its
        // contents. Record must therefore not be replaced while the index is in use.
        Cursor.SetCurrentRecordBuffer(Record->Data());
    }
    // Index and table go first, while the page manager they work through is still open. The folder
    // is removed only after the file is closed.
    ~TOurs() {
        Index.reset();
        Table.reset();
        // An exception leaving a destructor would end the program, so a failed close is swallowed.
        try {
            Manager.CloseDatabase();
        } catch (...) {
        }
        std::error_code ignored;
        std::filesystem::remove_all(Folder, ignored);
    }
    // Reuses one record and one cursor for all keys. The closing Finish falls into the time
    // OursInsert measures, so saving the pages is part of the insert cost.
    void InsertInts(const std::vector<int32_t>& Keys) {
        for (int32_t k : Keys) {
            Record->SetInt(0, k);
            Cursor.CurrentRecordID = RecordIDOf(k);
            Index->InsertRecord(&Cursor);
        }
        Finish();
    }
    void InsertTexts(const std::vector<std::string>& Keys) {
        int32_t n = 0;
        for (const std::string& k : Keys) {
            Record->SetText(0, k);
            // Texts have no number of their own, so ids count from 1 in insertion order: the text
            // at place 0 gets id 1.
            Cursor.CurrentRecordID = RecordIDOf(++n);
            Index->InsertRecord(&Cursor);
        }
        Finish();
    }
    void Finish() {
        // The table's changes are applied before the file buffers are flushed; the other way
        // round, the flush would miss them.
        Table->ApplyChanges(Table->TableState().TableState, qrd::dbstNone, 0);
        Manager.FlushFileBuffers();
    }
    // A point look-up: a new search with an equal start condition.
    bool Find(qrd::TQRDRecordID& Found) {
        qrd::TQRDScanSearchCondition equal;
        equal.Condition = qrd::scEqual;
        equal.KeyFieldCount = 1;
        equal.KeyRecordBuffer = Key->Data();
        // Created and freed for each look-up, so this cost is part of the measured time. The
        // caller must have filled Key beforehand.
        qrd::TQRDIndexSearchInfo* info = Index->CreateSearchInfo();
        const bool found = Index->FindRecord(kSession, true, true, &equal, nullptr, Key->Data(), Found, info);
        Index->FreeSearchInfo(info);
        return found;
    }
    // With 9,000 pages in the file, 200 of them free and 10 used before, the index has 8,790.
    int64_t IndexPages() { return Manager.GetTotalPageCount() - Manager.GetFreePageCount() - UsedBefore; }

    std::string Folder;
    // Stands before Data, Table and Index, which reach it through pointers, so it is destroyed
    // after them.
    qrd::TQRDDiskPageManager Manager;
    qrd::core_test::TDatabaseDataDouble Data;
    std::unique_ptr<TBenchTable> Table;
    qrd::TQRDIndexDef Def;
    std::unique_ptr<qrd::TQRDBTreeIndex> Index;
    std::unique_ptr<qrd::core_test::TRecord> Record;
    std::unique_ptr<qrd::core_test::TRecord> Key;
    qrd::core_test::TCursorDouble Cursor;
    int64_t UsedBefore = 0;
};

// Returns the owning pointer by reference, so that main can release the database through it.
// Integers go in shuffled order.
std::unique_ptr<TOurs>& Filled(bool Text) {
    static std::unique_ptr<TOurs> ints;
    static std::unique_ptr<TOurs> texts;
    std::unique_ptr<TOurs>& ours = Text ? texts : ints;
    if (!ours) {
        ours = std::make_unique<TOurs>(Text);
        if (Text)
            ours->InsertTexts(Texts());
        else
            ours->InsertInts(Shuffled());
    }
    return ours;
}

// Elapsed is the caller's own clock, summed over all iterations, and serves the comparison with
// std::map. Pages and the memory peak are reported as they stand.
void OurCounters(benchmark::State& state, const std::string& Group, int64_t Operations, double Elapsed,
                 int64_t Pages) {
    state.SetItemsProcessed(state.iterations() * Operations);
    state.counters["index_pages"] = static_cast<double>(Pages);
    qrd::TQRDMemoryManagerHolder memory;
    state.counters["engine_peak_bytes"] = static_cast<double>(memory.Manager().MaxMemAllocated());
    SetOursOverMap(state, Group, Operations, Elapsed);
}

void OursInsert(benchmark::State& state, bool Random, bool Text, const std::string& Group) {
    double elapsed = 0;
    int64_t pages = 0;
    double fill = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto ours = std::make_unique<TOurs>(Text);
        // Called only to have the keys ready before the clock starts.
        if (Text) Texts();
        else Shuffled();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        if (Text)
            ours->InsertTexts(Texts());
        else
            ours->InsertInts(Random ? Shuffled() : Ascending());
        elapsed += Seconds(start);
        state.PauseTiming();
        pages = ours->IndexPages();
        // The number of entries a full leaf can hold. A key size of 4 gives 4078 / 10, about 408;
        // one million keys on 4,900 pages then fill them to about 0.5. All index pages are
        // counted, inner nodes too, so the figure is slightly low.
        const double entriesPerLeaf = (4096.0 - 18.0) / (ours->Index->KeyRef().KeySize() + 6.0);
        fill = static_cast<double>(kKeys) / (static_cast<double>(pages) * entriesPerLeaf);
        // Closing and deleting the database happens while the clock is paused.
        ours.reset();
        state.ResumeTiming();
    }
    OurCounters(state, Group, kKeys, elapsed, pages);
    state.counters["leaf_fill"] = fill;
}

void OursLookups(benchmark::State& state, bool Text, const std::string& Group) {
    TOurs& ours = *Filled(Text);
    const std::vector<int32_t> probes = Probes(kLookups, kKeys);
    double elapsed = 0;
    int64_t found = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        found = 0;
        for (int32_t p : probes) {
            // Probes count from 1, so probe p means the text at place p - 1.
            if (Text)
                ours.Key->SetText(0, Texts()[static_cast<size_t>(p - 1)]);
            else
                ours.Key->SetInt(0, p);
            qrd::TQRDRecordID id;
            if (ours.Find(id)) ++found;
            // The const copy selects the input-only form of the barrier below.
            const qrd::TQRDRecordID result = id;
            benchmark::DoNotOptimize(result);
        }
        elapsed += Seconds(start);
    }
    // Every probe names an inserted key, so fewer hits mean a wrong result and the time is not
    // reported.
    if (found != kLookups) state.SkipWithError("a present key was not found");
    OurCounters(state, Group, kLookups, elapsed, ours.IndexPages());
}

void OursScans(benchmark::State& state) {
    TOurs& ours = *Filled(false);
    // Starts stay kScanLength below the last key, so each range is complete: start 500 covers 500
    // to 599, which is 100 keys with both ends included.
    const std::vector<int32_t> starts = Probes(kScans, kKeys - kScanLength);
    // A buffer of its own, because the two conditions point to their keys at the same time.
    qrd::core_test::TRecord endKey(ours.Table->Fields());
    double elapsed = 0;
    int64_t seen = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        seen = 0;
        for (int32_t s : starts) {
            ours.Key->SetInt(0, s);
            endKey.SetInt(0, s + kScanLength - 1);
            qrd::TQRDScanSearchCondition from;
            from.Condition = qrd::scGreaterEqual;
            from.KeyFieldCount = 1;
            from.KeyRecordBuffer = ours.Key->Data();
            qrd::TQRDScanSearchCondition to;
            to.Condition = qrd::scLowerEqual;
            to.KeyFieldCount = 1;
            to.KeyRecordBuffer = endKey.Data();
            qrd::TQRDIndexSearchInfo* info = ours.Index->CreateSearchInfo();
            qrd::TQRDRecordID id;
            // True only for the first call, which begins the search; the later calls go on from
            // the position kept in info.
            bool restart = true;
            while (ours.Index->FindRecord(kSession, restart, true, &from, &to, ours.Key->Data(), id, info)) {
                ++seen;
                restart = false;
            }
            ours.Index->FreeSearchInfo(info);
        }
        const int64_t result = seen;
        benchmark::DoNotOptimize(result);
        elapsed += Seconds(start);
    }
    if (seen != static_cast<int64_t>(kScans) * kScanLength) state.SkipWithError("a scan missed keys");
    OurCounters(state, "Scan", kScans, elapsed, ours.IndexPages());
}

}  // namespace

int main(int argc, char** argv) {
    return Run(argc, argv, {OursInsert, OursLookups, OursScans}, [] {
        // The databases are closed while the cache manager thread still runs, and not left to the
        // destruction of statics after main.
        Filled(false).reset();
        Filled(true).reset();
        qrd::ShutDownCacheManagerThread();
    });
}
