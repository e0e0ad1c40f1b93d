// The B-tree index of a disk table beside SQLite 3 and std::map on the same keys:
// one million Int32 keys inserted in ascending and in random order, point look-ups
// and range scans of 100 keys; then the inserts and look-ups once more with 20-character
// case-insensitive texts (ours through the collator, SQLite with COLLATE NOCASE,
// std::map with the collator). Reported: operations per second, the ratio ours over
// SQLite (column) and ours over std::map (counter), the index size in pages on each
// side, and our memory manager's peak. A node splits in half, so ascending inserts
// leave leaves about half full (the leaf_fill counter).

#include <benchmark/benchmark.h>
#if defined(QRD_BENCH_SQLITE)
#include <sqlite3.h>
#endif
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/common/RatioReporter.h"
#include "platform/text/Collation.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/storage/pages/QRDCacheThread.h"
#include "qrd/storage/pages/QRDDiskPageManager.h"
#include "qrd/storage/tables/QRDBTree.h"
#include "tests/qrd/core/base/CursorDoubles.h"
#include "tests/qrd/core/base/TableDataFixture.h"

namespace {

constexpr int32_t kKeys = 1000000;
constexpr int32_t kLookups = 100000;
constexpr int32_t kScans = 10000;
constexpr int32_t kScanLength = 100;
constexpr uint32_t kSeed = 20261213;
constexpr int32_t kSession = 0;  // the session of a cursor without one

qrd::TQRDRecordID RecordIDOf(int32_t Key) { return {Key, static_cast<uint16_t>(Key & 0xFFFF)}; }

const std::vector<int32_t>& Ascending() {
    static const std::vector<int32_t> keys = [] {
        std::vector<int32_t> k(kKeys);
        for (int32_t i = 0; i < kKeys; ++i) k[static_cast<size_t>(i)] = i + 1;
        return k;
    }();
    return keys;
}
const std::vector<int32_t>& Shuffled() {
    static const std::vector<int32_t> keys = [] {
        std::vector<int32_t> k = Ascending();
        std::shuffle(k.begin(), k.end(), std::mt19937(kSeed));
        return k;
    }();
    return keys;
}
std::vector<int32_t> Probes(int32_t Count, int32_t Upper) {
    std::mt19937 random(kSeed + 1);
    std::vector<int32_t> probes(static_cast<size_t>(Count));
    for (int32_t& p : probes) p = static_cast<int32_t>(random() % static_cast<uint32_t>(Upper)) + 1;
    return probes;
}
// Distinct 20-character texts of letters of both cases.
const std::vector<std::string>& Texts() {
    static const std::vector<std::string> texts = [] {
        std::mt19937 random(kSeed + 2);
        std::vector<std::string> result;
        result.reserve(kKeys);
        for (int32_t i = 0; i < kKeys; ++i) {
            std::string s(20, 'a');
            for (size_t c = 0; c < 14; ++c) s[c] = static_cast<char>((random() % 2 ? 'a' : 'A') + random() % 26);
            // The last six characters number the text, so every text is distinct.
            int32_t n = i;
            for (size_t c = 19; c >= 14; --c, n /= 26) s[c] = static_cast<char>('a' + n % 26);
            result.push_back(s);
        }
        return result;
    }();
    return texts;
}

std::string NewFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qrd-bench-index-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    return pattern;
}

// ---- Ours ---------------------------------------------------------------------------

// A table data with a field manager of its own and a fixed table id for its cache.
class TBenchTable : public qrd::core_test::TManagedTableData {
public:
    using qrd::core_test::TManagedTableData::TManagedTableData;
    int32_t GetTableID() override { return 77; }
};

struct TOurs {
    explicit TOurs(bool Text) : Folder(NewFolder()), Manager(qrd::TQRDLockParams{1000, 1}) {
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
        UsedBefore = Manager.GetTotalPageCount() - Manager.GetFreePageCount();
        qrd::TQRDPageArray pages(0, 16, 1024);
        Table->AddPages(pages, 1, false, kSession, qrd::dbstIndex, Table->TableState().TableState, true);
        Index->CreateIndex(kSession, pages.PageNoAt(0), Def);
        Record = std::make_unique<qrd::core_test::TRecord>(Table->Fields());
        Key = std::make_unique<qrd::core_test::TRecord>(Table->Fields());
        Cursor.SetCurrentRecordBuffer(Record->Data());
    }
    ~TOurs() {
        Index.reset();
        Table.reset();
        try {
            Manager.CloseDatabase();
        } catch (...) {
        }
        std::error_code ignored;
        std::filesystem::remove_all(Folder, ignored);
    }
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
            Cursor.CurrentRecordID = RecordIDOf(++n);
            Index->InsertRecord(&Cursor);
        }
        Finish();
    }
    void Finish() {
        Table->ApplyChanges(Table->TableState().TableState, qrd::dbstNone, 0);
        Manager.FlushFileBuffers();
    }
    // A point look-up: a new search with an equal start condition.
    bool Find(qrd::TQRDRecordID& Found) {
        qrd::TQRDScanSearchCondition equal;
        equal.Condition = qrd::scEqual;
        equal.KeyFieldCount = 1;
        equal.KeyRecordBuffer = Key->Data();
        qrd::TQRDIndexSearchInfo* info = Index->CreateSearchInfo();
        const bool found = Index->FindRecord(kSession, true, true, &equal, nullptr, Key->Data(), Found, info);
        Index->FreeSearchInfo(info);
        return found;
    }
    int64_t IndexPages() { return Manager.GetTotalPageCount() - Manager.GetFreePageCount() - UsedBefore; }

    std::string Folder;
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

// Seconds per operation of the std::map row of a group, for the ours-over-map counter.
std::map<std::string, double>& MapSeconds() {
    static std::map<std::string, double> seconds;
    return seconds;
}

double Seconds(const std::chrono::steady_clock::time_point& Start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

void OurCounters(benchmark::State& state, const std::string& Group, int64_t Operations, double Elapsed,
                 int64_t Pages) {
    state.SetItemsProcessed(state.iterations() * Operations);
    state.counters["index_pages"] = static_cast<double>(Pages);
    qrd::TQRDMemoryManagerHolder memory;
    state.counters["engine_peak_bytes"] = static_cast<double>(memory.Manager().MaxMemAllocated());
    const auto map = MapSeconds().find(Group);
    if (map != MapSeconds().end() && map->second > 0)
        state.counters["ours_over_map"] = Elapsed / static_cast<double>(state.iterations() * Operations) / map->second;
}

void OursInsert(benchmark::State& state, bool Random, bool Text, const std::string& Group) {
    double elapsed = 0;
    int64_t pages = 0;
    double fill = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto ours = std::make_unique<TOurs>(Text);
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
        const double entriesPerLeaf = (4096.0 - 18.0) / (ours->Index->KeyRef().KeySize() + 6.0);
        fill = static_cast<double>(kKeys) / (static_cast<double>(pages) * entriesPerLeaf);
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
            if (Text)
                ours.Key->SetText(0, Texts()[static_cast<size_t>(p - 1)]);
            else
                ours.Key->SetInt(0, p);
            qrd::TQRDRecordID id;
            if (ours.Find(id)) ++found;
            const qrd::TQRDRecordID result = id;
            benchmark::DoNotOptimize(result);
        }
        elapsed += Seconds(start);
    }
    if (found != kLookups) state.SkipWithError("a present key was not found");
    OurCounters(state, Group, kLookups, elapsed, ours.IndexPages());
}

void OursScans(benchmark::State& state) {
    TOurs& ours = *Filled(false);
    const std::vector<int32_t> starts = Probes(kScans, kKeys - kScanLength);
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

// ---- std::map -----------------------------------------------------------------------

struct TextLess {
    bool operator()(const std::u16string& a, const std::u16string& b) const {
        return platform::CompareText(a, b, true) < 0;
    }
};
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

void MapInsert(benchmark::State& state, bool Random, bool Text, const std::string& Group) {
    double elapsed = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (Text) {
            std::map<std::u16string, uint64_t, TextLess> map;
            uint64_t n = 0;
            for (const std::string& k : Texts()) map.emplace(Wide(k), ++n);
            benchmark::DoNotOptimize(map.size());
        } else {
            std::map<int32_t, uint64_t> map;
            for (int32_t k : Random ? Shuffled() : Ascending()) map.emplace(k, static_cast<uint64_t>(k));
            benchmark::DoNotOptimize(map.size());
        }
        elapsed += Seconds(start);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
    MapSeconds()[Group] = elapsed / static_cast<double>(state.iterations() * kKeys);
}

void MapLookups(benchmark::State& state, bool Text, const std::string& Group) {
    std::map<int32_t, uint64_t> ints;
    std::map<std::u16string, uint64_t, TextLess> texts;
    if (Text) {
        uint64_t n = 0;
        for (const std::string& k : Texts()) texts.emplace(Wide(k), ++n);
    } else {
        for (int32_t k : Shuffled()) ints.emplace(k, static_cast<uint64_t>(k));
    }
    const std::vector<int32_t> probes = Probes(kLookups, kKeys);
    double elapsed = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int32_t p : probes) {
            const uint64_t value = Text ? texts.find(Wide(Texts()[static_cast<size_t>(p - 1)]))->second
                                        : ints.find(p)->second;
            benchmark::DoNotOptimize(value);
        }
        elapsed += Seconds(start);
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
    MapSeconds()[Group] = elapsed / static_cast<double>(state.iterations() * kLookups);
}

void MapScans(benchmark::State& state) {
    std::map<int32_t, uint64_t> map;
    for (int32_t k : Shuffled()) map.emplace(k, static_cast<uint64_t>(k));
    const std::vector<int32_t> starts = Probes(kScans, kKeys - kScanLength);
    double elapsed = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        uint64_t sum = 0;
        for (int32_t s : starts) {
            auto it = map.lower_bound(s);
            for (int32_t i = 0; i < kScanLength && it != map.end(); ++i, ++it) sum += it->second;
        }
        const uint64_t result = sum;
        benchmark::DoNotOptimize(result);
        elapsed += Seconds(start);
    }
    state.SetItemsProcessed(state.iterations() * kScans);
    MapSeconds()["Scan"] = elapsed / static_cast<double>(state.iterations() * kScans);
}

// ---- SQLite -------------------------------------------------------------------------

#if defined(QRD_BENCH_SQLITE)

struct TSqlite {
    explicit TSqlite(bool Text) : Folder(NewFolder()), FText(Text) {
        if (sqlite3_open((Folder + "/index.db").c_str(), &Db) != SQLITE_OK) throw std::runtime_error("sqlite open");
        Exec("PRAGMA journal_mode=DELETE");
        Exec("PRAGMA synchronous=NORMAL");
        Exec(Text ? "CREATE TABLE k(key TEXT COLLATE NOCASE PRIMARY KEY, rid INTEGER) WITHOUT ROWID"
                  : "CREATE TABLE k(key INTEGER PRIMARY KEY, rid INTEGER) WITHOUT ROWID");
    }
    ~TSqlite() {
        sqlite3_close(Db);
        std::error_code ignored;
        std::filesystem::remove_all(Folder, ignored);
    }
    void Exec(const char* sql) {
        if (sqlite3_exec(Db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(Db));
    }
    void Fill(const std::vector<int32_t>& Keys) {
        Exec("BEGIN");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(Db, "INSERT INTO k VALUES(?, ?)", -1, &insert, nullptr);
        int32_t n = 0;
        if (FText) {
            for (const std::string& k : Texts()) {
                sqlite3_bind_text(insert, 1, k.c_str(), static_cast<int>(k.size()), SQLITE_STATIC);
                sqlite3_bind_int64(insert, 2, ++n);
                sqlite3_step(insert);
                sqlite3_reset(insert);
            }
        } else {
            for (int32_t k : Keys) {
                sqlite3_bind_int(insert, 1, k);
                sqlite3_bind_int64(insert, 2, k);
                sqlite3_step(insert);
                sqlite3_reset(insert);
            }
        }
        sqlite3_finalize(insert);
        Exec("COMMIT");
    }
    int64_t Pages() const { return static_cast<int64_t>(std::filesystem::file_size(Folder + "/index.db")) / 4096; }

    std::string Folder;
    sqlite3* Db = nullptr;
    bool FText;
};

std::unique_ptr<TSqlite>& FilledSqlite(bool Text) {
    static std::unique_ptr<TSqlite> ints;
    static std::unique_ptr<TSqlite> texts;
    std::unique_ptr<TSqlite>& sqlite = Text ? texts : ints;
    if (!sqlite) {
        sqlite = std::make_unique<TSqlite>(Text);
        sqlite->Fill(Shuffled());
    }
    return sqlite;
}

void SqliteInsert(benchmark::State& state, bool Random, bool Text) {
    int64_t pages = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto sqlite = std::make_unique<TSqlite>(Text);
        state.ResumeTiming();
        sqlite->Fill(Random ? Shuffled() : Ascending());
        state.PauseTiming();
        pages = sqlite->Pages();
        sqlite.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
    state.counters["index_pages"] = static_cast<double>(pages);
}

void SqliteLookups(benchmark::State& state, bool Text) {
    TSqlite& sqlite = *FilledSqlite(Text);
    const std::vector<int32_t> probes = Probes(kLookups, kKeys);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(sqlite.Db, "SELECT rid FROM k WHERE key = ?", -1, &select, nullptr);
    int64_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (int32_t p : probes) {
            if (Text) {
                const std::string& k = Texts()[static_cast<size_t>(p - 1)];
                sqlite3_bind_text(select, 1, k.c_str(), static_cast<int>(k.size()), SQLITE_STATIC);
            } else {
                sqlite3_bind_int(select, 1, p);
            }
            if (sqlite3_step(select) == SQLITE_ROW) {
                const int64_t rid = sqlite3_column_int64(select, 0);
                benchmark::DoNotOptimize(rid);
                ++found;
            }
            sqlite3_reset(select);
        }
    }
    sqlite3_finalize(select);
    if (found != kLookups) state.SkipWithError("a present key was not found");
    state.SetItemsProcessed(state.iterations() * kLookups);
    state.counters["index_pages"] = static_cast<double>(sqlite.Pages());
}

void SqliteScans(benchmark::State& state) {
    TSqlite& sqlite = *FilledSqlite(false);
    const std::vector<int32_t> starts = Probes(kScans, kKeys - kScanLength);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(sqlite.Db, "SELECT rid FROM k WHERE key BETWEEN ? AND ? ORDER BY key", -1, &select, nullptr);
    for (auto _ : state) {
        int64_t sum = 0;
        for (int32_t s : starts) {
            sqlite3_bind_int(select, 1, s);
            sqlite3_bind_int(select, 2, s + kScanLength - 1);
            while (sqlite3_step(select) == SQLITE_ROW) sum += sqlite3_column_int64(select, 0);
            sqlite3_reset(select);
        }
        const int64_t result = sum;
        benchmark::DoNotOptimize(result);
    }
    sqlite3_finalize(select);
    state.SetItemsProcessed(state.iterations() * kScans);
}

#endif

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const auto ms = benchmark::kMillisecond;
    // In each group: the SQLite row (the ratio's reference), std::map (the floor), then ours.
    struct Group {
        const char* Name;
        bool Random;
        bool Text;
    };
    for (const Group& g : {Group{"InsertAscending", false, false}, Group{"InsertRandom", true, false},
                           Group{"InsertText_collator_vs_NOCASE", true, true}}) {
        const std::string name = g.Name;
#if defined(QRD_BENCH_SQLITE)
        benchmark::RegisterBenchmark((name + "/sqlite").c_str(), [g](benchmark::State& s) {
            SqliteInsert(s, g.Random, g.Text);
        })->Iterations(1)->UseRealTime()->Unit(ms);
#endif
        benchmark::RegisterBenchmark((name + "/map").c_str(), [g, name](benchmark::State& s) {
            MapInsert(s, g.Random, g.Text, name);
        })->Iterations(1)->UseRealTime()->Unit(ms);
        benchmark::RegisterBenchmark((name + "/ours").c_str(), [g, name](benchmark::State& s) {
            OursInsert(s, g.Random, g.Text, name);
        })->Iterations(1)->UseRealTime()->Unit(ms);
    }
    for (const Group& g : {Group{"Lookup", true, false}, Group{"LookupText_collator_vs_NOCASE", true, true}}) {
        const std::string name = g.Name;
#if defined(QRD_BENCH_SQLITE)
        benchmark::RegisterBenchmark((name + "/sqlite").c_str(), [g](benchmark::State& s) {
            SqliteLookups(s, g.Text);
        })->UseRealTime()->Unit(ms);
#endif
        benchmark::RegisterBenchmark((name + "/map").c_str(), [g, name](benchmark::State& s) {
            MapLookups(s, g.Text, name);
        })->UseRealTime()->Unit(ms);
        benchmark::RegisterBenchmark((name + "/ours").c_str(), [g, name](benchmark::State& s) {
            OursLookups(s, g.Text, name);
        })->UseRealTime()->Unit(ms);
    }
#if defined(QRD_BENCH_SQLITE)
    benchmark::RegisterBenchmark("Scan/sqlite", SqliteScans)->UseRealTime()->Unit(ms);
#endif
    benchmark::RegisterBenchmark("Scan/map", MapScans)->UseRealTime()->Unit(ms);
    benchmark::RegisterBenchmark("Scan/ours", OursScans)->UseRealTime()->Unit(ms);
    bench::RatioReporter reporter("sqlite", "ours_over_sqlite");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    Filled(false).reset();
    Filled(true).reset();
#if defined(QRD_BENCH_SQLITE)
    FilledSqlite(false).reset();
    FilledSqlite(true).reset();
#endif
    qrd::ShutDownCacheManagerThread();
    benchmark::Shutdown();
    return 0;
}
