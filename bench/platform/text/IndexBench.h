/*
 * Times bulk inserts, point lookups and 100-key range scans over the same generated keys in
 * SQLite, in std::map and through callbacks the engine supplies. Run registers the rows group by
 * group and then runs them. A map row leaves its seconds per operation in MapSeconds under the
 * group's name, where SetOursOverMap finds it, so the map row has to run before ours. Key lists
 * are built on first use and shared; the SQLite databases for lookups and scans are likewise
 * filled once and stay open until Run resets them.
 */
#pragma once
// The engine-neutral side of the index benchmarks of both engines: the keys (one
// million Int32 keys in ascending and in a fixed random order, probes, and distinct
// 20-character texts of both cases), the std::map floor and the SQLite 3 peer on the
// same keys, and a runner that registers the groups with the engine's own rows. In each
// group: the SQLite row (the ratio's reference), std::map (the floor), then ours.

#include <benchmark/benchmark.h>
#if defined(QRD_BENCH_SQLITE)
#include <sqlite3.h>
#endif
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/common/RatioReporter.h"
#include "platform/text/Collation.h"

namespace index_bench {

constexpr int32_t kKeys = 1000000;
constexpr int32_t kLookups = 100000;
constexpr int32_t kScans = 10000;
constexpr int32_t kScanLength = 100;
constexpr uint32_t kSeed = 20261213;

inline const std::vector<int32_t>& Ascending() {
    static const std::vector<int32_t> keys = [] {
        std::vector<int32_t> k(kKeys);
        for (int32_t i = 0; i < kKeys; ++i) k[static_cast<size_t>(i)] = i + 1;
        return k;
    }();
    return keys;
}
inline const std::vector<int32_t>& Shuffled() {
    static const std::vector<int32_t> keys = [] {
        std::vector<int32_t> k = Ascending();
        // mt19937 gives the same numbers everywhere, but how std::shuffle uses them is left to the
        // standard library, so the order is fixed per library.
        std::shuffle(k.begin(), k.end(), std::mt19937(kSeed));
        return k;
    }();
    return keys;
}
// Draws Count keys from 1 to Upper, repeats possible. Upper is the divisor and has to be above
// zero: with 1,000,000, a draw of 2,345,678 leaves 345,678 and becomes key 345,679.
inline std::vector<int32_t> Probes(int32_t Count, int32_t Upper) {
    std::mt19937 random(kSeed + 1);
    std::vector<int32_t> probes(static_cast<size_t>(Count));
    for (int32_t& p : probes) p = static_cast<int32_t>(random() % static_cast<uint32_t>(Upper)) + 1;
    return probes;
}
// Distinct 20-character texts of letters of both cases.
inline const std::vector<std::string>& Texts() {
    static const std::vector<std::string> texts = [] {
        std::mt19937 random(kSeed + 2);
        std::vector<std::string> result;
        result.reserve(kKeys);
        for (int32_t i = 0; i < kKeys; ++i) {
            std::string s(20, 'a');
            for (size_t c = 0; c < 14; ++c) s[c] = static_cast<char>((random() % 2 ? 'a' : 'A') + random() % 26);
            // The last six characters number the text, so every text is distinct.
            int32_t n = i;
            // Writes n in base 26 with the lowest digit last: i = 27 ends in "aaaabb". Six digits
            // reach 308,915,776 values, far above kKeys. They are all lower case, so the texts
            // stay distinct when case is ignored, as the NOCASE primary key needs.
            for (size_t c = 19; c >= 14; --c, n /= 26) s[c] = static_cast<char>('a' + n % 26);
            result.push_back(s);
        }
        return result;
    }();
    return texts;
}

// A fresh temporary folder named from Prefix.
inline std::string NewFolder(const std::string& Prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (Prefix + "-XXXXXX")).string();
    // mkdtemp replaces the six X characters inside pattern itself, so the string returned below is
    // the folder's real path. Removing the folder is up to the caller.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    return pattern;
}

// Seconds per operation of the std::map row of a group, for the ours-over-map counter.
inline std::map<std::string, double>& MapSeconds() {
    static std::map<std::string, double> seconds;
    return seconds;
}

inline double Seconds(const std::chrono::steady_clock::time_point& Start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

// The ours-over-map counter of a row of ours: its seconds per operation over those of
// the group's std::map row.
inline void SetOursOverMap(benchmark::State& state, const std::string& Group, int64_t Operations, double Elapsed) {
    // No entry exists when the map row did not run, for example because a benchmark filter left it
    // out; the counter is then omitted. Operations is the count per iteration: 2 s over one pass
    // of 1,000,000 is 2 µs, which against a map at 1 µs gives 2.0.
    const auto map = MapSeconds().find(Group);
    if (map != MapSeconds().end() && map->second > 0)
        state.counters["ours_over_map"] = Elapsed / static_cast<double>(state.iterations() * Operations) / map->second;
}

// ---- std::map -----------------------------------------------------------------------

struct TextLess {
    bool operator()(const std::u16string& a, const std::u16string& b) const {
        return platform::CompareText(a, b, true) < 0;
    }
};
// Widens byte by byte, which is right for the ASCII letters of Texts but does not decode UTF-8.
inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Each iteration builds a new map, which goes out of scope before elapsed is updated, so the time
// covers freeing the nodes as well as inserting them. With Text set, Random has no effect.
inline void MapInsert(benchmark::State& state, bool Random, bool Text, const std::string& Group) {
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

// Fills just the one map it needs, before the clock starts. The library may call this function
// several times while it settles on an iteration count, and each call builds the map again.
inline void MapLookups(benchmark::State& state, bool Text, const std::string& Group) {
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
            // Probe p stands for the text at index p - 1. The result of find is dereferenced
            // without a comparison to end(), which is valid because Probes draws from 1 to kKeys
            // and all those keys were inserted.
            const uint64_t value = Text ? texts.find(Wide(Texts()[static_cast<size_t>(p - 1)]))->second
                                        : ints.find(p)->second;
            benchmark::DoNotOptimize(value);
        }
        elapsed += Seconds(start);
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
    MapSeconds()[Group] = elapsed / static_cast<double>(state.iterations() * kLookups);
}

inline void MapScans(benchmark::State& state) {
    std::map<int32_t, uint64_t> map;
    for (int32_t k : Shuffled()) map.emplace(k, static_cast<uint64_t>(k));
    // Starts stop at 999,900, so the last possible scan covers 999,900 to 999,999 and each one
    // finds its full 100 keys.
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
    // The Scans callback of TOursRows gets no group name, so a call of SetOursOverMap for that row
    // has to pass this exact text.
    MapSeconds()["Scan"] = elapsed / static_cast<double>(state.iterations() * kScans);
}

// ---- SQLite -------------------------------------------------------------------------

#if defined(QRD_BENCH_SQLITE)

struct TSqlite {
    explicit TSqlite(bool Text) : Folder(NewFolder("bench-index-sqlite")), FText(Text) {
        if (sqlite3_open((Folder + "/index.db").c_str(), &Db) != SQLITE_OK) throw std::runtime_error("sqlite open");
        Exec("PRAGMA journal_mode=DELETE");
        Exec("PRAGMA synchronous=NORMAL");
        // WITHOUT ROWID stores the rows in the primary key's own b-tree, so a lookup descends one
        // tree and finds rid there. NOCASE folds ASCII letters only, which covers what Texts
        // produces.
        Exec(Text ? "CREATE TABLE k(key TEXT COLLATE NOCASE PRIMARY KEY, rid INTEGER) WITHOUT ROWID"
                  : "CREATE TABLE k(key INTEGER PRIMARY KEY, rid INTEGER) WITHOUT ROWID");
    }
    // sqlite3_close refuses while a prepared statement is open, so users of Db have to finalize
    // theirs first. The error_code form of remove_all reports a file system failure without
    // throwing from the destructor.
    ~TSqlite() {
        sqlite3_close(Db);
        std::error_code ignored;
        std::filesystem::remove_all(Folder, ignored);
    }
    void Exec(const char* sql) {
        if (sqlite3_exec(Db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(Db));
    }
    // The rows go in as one transaction, so the journal and sync work of a commit is paid once and
    // not per row. For a text table Keys is ignored and Texts supplies the rows.
    void Fill(const std::vector<int32_t>& Keys) {
        Exec("BEGIN");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(Db, "INSERT INTO k VALUES(?, ?)", -1, &insert, nullptr);
        int32_t n = 0;
        if (FText) {
            for (const std::string& k : Texts()) {
                // SQLITE_STATIC lets SQLite use the characters without copying them; they live in
                // the static vector of Texts and so outlast the step.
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
    // Counts units of 4096 bytes in the whole file, schema page included. Call it after COMMIT,
    // when the rows have reached the file.
    int64_t Pages() const { return static_cast<int64_t>(std::filesystem::file_size(Folder + "/index.db")) / 4096; }

    std::string Folder;
    sqlite3* Db = nullptr;
    bool FText;
};

// Returns the owning pointer by reference so that Run can reset it; a call after a reset would
// fill a new database.
inline std::unique_ptr<TSqlite>& FilledSqlite(bool Text) {
    static std::unique_ptr<TSqlite> ints;
    static std::unique_ptr<TSqlite> texts;
    std::unique_ptr<TSqlite>& sqlite = Text ? texts : ints;
    if (!sqlite) {
        sqlite = std::make_unique<TSqlite>(Text);
        sqlite->Fill(Shuffled());
    }
    return sqlite;
}

// Creating and deleting the database happen while the timer is paused, which leaves Fill with its
// BEGIN and COMMIT as the timed part.
inline void SqliteInsert(benchmark::State& state, bool Random, bool Text) {
    int64_t pages = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto sqlite = std::make_unique<TSqlite>(Text);
        state.ResumeTiming();
        sqlite->Fill(Random ? Shuffled() : Ascending());
        state.PauseTiming();
        // Has to come before reset, which deletes the file being measured.
        pages = sqlite->Pages();
        sqlite.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
    state.counters["index_pages"] = static_cast<double>(pages);
}

inline void SqliteLookups(benchmark::State& state, bool Text) {
    TSqlite& sqlite = *FilledSqlite(Text);
    const std::vector<int32_t> probes = Probes(kLookups, kKeys);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(sqlite.Db, "SELECT rid FROM k WHERE key = ?", -1, &select, nullptr);
    int64_t found = 0;
    for (auto _ : state) {
        // Starting over in each iteration lets the check after the loop compare the hits of a
        // single pass with kLookups.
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

inline void SqliteScans(benchmark::State& state) {
    TSqlite& sqlite = *FilledSqlite(false);
    const std::vector<int32_t> starts = Probes(kScans, kKeys - kScanLength);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(sqlite.Db, "SELECT rid FROM k WHERE key BETWEEN ? AND ? ORDER BY key", -1, &select, nullptr);
    for (auto _ : state) {
        int64_t sum = 0;
        for (int32_t s : starts) {
            sqlite3_bind_int(select, 1, s);
            // BETWEEN includes both ends, hence the - 1: a scan from 5 reads 5 to 104, which is
            // 100 keys.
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


// The engine's own rows of the groups.
struct TOursRows {
    // Run's rows call these members without testing them, and calling an empty std::function
    // throws, so the engine has to set all three. Group is the key to hand on to SetOursOverMap.
    std::function<void(benchmark::State&, bool Random, bool Text, const std::string& Group)> Insert;
    std::function<void(benchmark::State&, bool Text, const std::string& Group)> Lookups;
    std::function<void(benchmark::State&)> Scans;
};

// Registers every group and runs them; Cleanup runs after the last row.
inline int Run(int argc, char** argv, const TOursRows& Ours, const std::function<void()>& Cleanup) {
    benchmark::Initialize(&argc, argv);
    // Initialize has taken the library's own flags out of argv, so what is left is unknown. Run
    // then returns before registering anything, and Cleanup is not called.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const auto ms = benchmark::kMillisecond;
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
        // Registered ahead of ours because rows run in registration order by default and ours
        // reads the time stored here. The captures are copies, since g and name are gone when the
        // benchmark runs.
        benchmark::RegisterBenchmark((name + "/map").c_str(), [g, name](benchmark::State& s) {
            MapInsert(s, g.Random, g.Text, name);
        })->Iterations(1)->UseRealTime()->Unit(ms);
        // Ours can be captured by reference because the benchmarks run before this call returns.
        benchmark::RegisterBenchmark((name + "/ours").c_str(), [g, name, &Ours](benchmark::State& s) {
            Ours.Insert(s, g.Random, g.Text, name);
        })->Iterations(1)->UseRealTime()->Unit(ms);
    }
    // No fixed iteration count here: lookups leave the index unchanged, so the library can repeat
    // them as often as its timing needs.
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
        benchmark::RegisterBenchmark((name + "/ours").c_str(), [g, name, &Ours](benchmark::State& s) {
            Ours.Lookups(s, g.Text, name);
        })->UseRealTime()->Unit(ms);
    }
#if defined(QRD_BENCH_SQLITE)
    benchmark::RegisterBenchmark("Scan/sqlite", SqliteScans)->UseRealTime()->Unit(ms);
#endif
    benchmark::RegisterBenchmark("Scan/map", MapScans)->UseRealTime()->Unit(ms);
    benchmark::RegisterBenchmark("Scan/ours", [&Ours](benchmark::State& s) { Ours.Scans(s); })
        ->UseRealTime()
        ->Unit(ms);
    bench::RatioReporter reporter("sqlite", "ours_over_sqlite");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    Cleanup();
#if defined(QRD_BENCH_SQLITE)
    // Closes the shared databases and deletes their folders now instead of at static destruction.
    FilledSqlite(false).reset();
    FilledSqlite(true).reset();
#endif
    benchmark::Shutdown();
    return 0;
}

}  // namespace index_bench
