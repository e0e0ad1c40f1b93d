// Filters, parsing and the lexer of the current engine beside SQLite (a peer, linked
// into this program only) and a hand-written floor over the same record buffers.
// Rows: QRD_BENCH_ROWS (1,000,000 unless set). The counts of the three sides must be
// equal; the program aborts otherwise.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "platform/text/Unicode.h"
#include "qrd/core/base/QRDRecordBuffer.h"
#include "qrd/expressions/QRDExpressions.h"
#include "qrd/foundation/QRDMemory.h"
#include "tests/qrd/core/base/CursorDoubles.h"
#include "bench/qrd/ExprBenchData.h"

namespace {

// Measures row filters, the parsing of filters and the splitting of a script into tokens. The
// global operator new is replaced here so that this counter sees the program's allocations, and
// BM_Ours reads it around each pass. Filters holds each condition in three forms, for the engine,
// SQLite and a hand-written test, and CheckCount compares the resulting row counts after the timed
// loops. The parse benchmarks reuse that table and add a generated OR of 1000 terms; the lexer
// benchmarks share the text built by Script.
std::atomic<int64_t> HeapAllocations{0};

}  // namespace

// Serves the whole program, and the array form too, whose default version calls this one. Memory
// taken directly with malloc is not counted.
void* operator new(std::size_t size) {
    // Relaxed order is enough, since only the total is read and no other data depends on it.
    HeapAllocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like a failure, whereas operator new must return
    // a real pointer even for size 0.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// Has to go with the malloc above: replacing only one of the two would hand memory to the wrong
// heap.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace qrd;
using namespace qrd::expr_bench;

// The sqlite text is only the condition; BM_SQLite puts the SELECT before it. The floor is a
// lambda without captures, so it converts to a plain function pointer, and it reads the same raw
// record buffer as the engine.
struct Filter {
    const char* name;
    const char16_t* ours;
    const char* sqlite;
    bool (*floor)(const Data&, const uint8_t*);
};

// The parse benchmarks take entries 0 to 3 by index and treat 4 as the long OR, so adding or
// removing a filter means changing those bounds as well.
const Filter Filters[] = {
    {"F1", u"A >= 1000 AND A < 900000 AND B < 0.5", "a >= 1000 AND a < 900000 AND b < 0.5",
     [](const Data& d, const uint8_t* r) {
         const int32_t a = I32(r + d.offA);
         return a >= 1000 && a < 900000 && F64(r + d.offB) < 0.5;
     }},
    {"F2", u"(K = 3 OR K = 7 OR N IS NULL) AND B BETWEEN 0.25 AND 0.75",
     "(k = 3 OR k = 7 OR n IS NULL) AND b BETWEEN 0.25 AND 0.75",
     [](const Data& d, const uint8_t* r) {
         const int32_t k = I32(r + d.offK);
         // BETWEEN includes both ends, so 0.25 and 0.75 pass. The null test is by field number,
         // where 4 is N.
         const double b = F64(r + d.offB);
         return (k == 3 || k == 7 || IsRecordBufferFieldNull(r, 4)) && b >= 0.25 && b <= 0.75;
     }},
    {"F3", u"K IN (1, 3, 5, 7, 11, 13) AND A * 2 + 1 > 1000", "k IN (1, 3, 5, 7, 11, 13) AND a * 2 + 1 > 1000",
     [](const Data& d, const uint8_t* r) {
         // The product below is widened to 64 bits first, because doubling a 32-bit value above
         // 1,073,741,823 would overflow. The limit falls between a = 499, which gives 999, and a =
         // 500, which gives 1001.
         const int32_t k = I32(r + d.offK);
         return (k == 1 || k == 3 || k == 5 || k == 7 || k == 11 || k == 13) &&
                static_cast<int64_t>(I32(r + d.offA)) * 2 + 1 > 1000;
     }},
    {"F4", u"S LIKE 'ab%' OR S = 'xyzzy'", "s LIKE 'ab%' OR s = 'xyzzy'",
     [](const Data& d, const uint8_t* r) {
         // With S null both LIKE and = are unknown and the row does not count, so the field's
         // bytes are not looked at.
         if (IsRecordBufferFieldNull(r, 2)) return false;
         const char* s = reinterpret_cast<const char*>(r + d.offS);
         // Setting bit 32 turns an ASCII capital into its small letter: 'A' is 65 and becomes 97.
         // In a one-letter text s[1] is the terminator, which becomes 32 and matches nothing.
         return ((s[0] | 32) == 'a' && (s[1] | 32) == 'b') || strcasecmp(s, "xyzzy") == 0;
     }},
};

int64_t FloorCount(const Filter& f) {
    Data& d = TheData();
    int64_t count = 0;
    for (int64_t i = 0; i < d.Count(); ++i) count += f.floor(d, d.Record(i)) ? 1 : 0;
    return count;
}

// The filter's place is worked out from its address, so f must be an element of Filters itself and
// not a copy.
void CheckCount(const Filter& f, const char* side, int64_t count) {
    // -1 marks a filter not yet counted; 0 could not serve, as it is a possible count.
    static std::vector<int64_t> expected(std::size(Filters), -1);
    const size_t index = static_cast<size_t>(&f - Filters);
    if (expected[index] < 0) expected[index] = FloorCount(f);
    if (count != expected[index]) {
        std::fprintf(stderr, "%s: %s counted %lld rows, the floor %lld\n", f.name, side, static_cast<long long>(count),
                     static_cast<long long>(expected[index]));
        std::abort();
    }
}

// The filter is parsed once, before the loop; each row then only swaps the record buffer and
// evaluates. Both allocation counts therefore show what evaluation alone costs.
void BM_Ours(benchmark::State& state, const Filter* f) {
    Data& d = TheData();
    TQRDExpression expression(nullptr, nullptr);
    expression.ParseForFilter(&d.cursor, f->ours, true, false);
    TQRDMemoryManager& manager = d.memory.Manager();
    int64_t count = 0;
    int64_t heap = 0;
    int64_t engine = 0;
    for (auto _ : state) {
        count = 0;
        const int64_t heapBefore = HeapAllocations.load();
        const int64_t engineBefore = manager.GetMemCallCount() + manager.AllocMemCallCount();
        for (int64_t i = 0; i < d.Count(); ++i) {
            expression.AssignCursorBuffer(d.Record(i));
            count += expression.GetResult() ? 1 : 0;
        }
        // Overwritten by each pass, so the reported numbers are those of the last one and need no
        // division by the iterations.
        heap = HeapAllocations.load() - heapBefore;
        engine = manager.GetMemCallCount() + manager.AllocMemCallCount() - engineBefore;
    }
    CheckCount(*f, "ours", count);
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(d.Count()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["heap_allocs_per_run"] = static_cast<double>(heap);
    state.counters["engine_allocs_per_run"] = static_cast<double>(engine);
    // The peak is not reset in this function, so this is the highest use the manager has seen so
    // far, not that of this filter alone.
    state.counters["engine_peak_bytes"] = static_cast<double>(manager.MaxMemAllocated());
}

void BM_Floor(benchmark::State& state, const Filter* f) {
    int64_t count = 0;
    for (auto _ : state) {
        // Keeps the whole count inside the timed loop. CheckCount uses the same function as its
        // reference, so there is nothing to check here.
        count = FloorCount(*f);
        benchmark::DoNotOptimize(count);
    }
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(TheData().Count()), benchmark::Counter::kIsIterationInvariantRate);
}

#ifdef QRD_BENCH_SQLITE
void BM_SQLite(benchmark::State& state, const Filter* f) {
    Data& d = TheData();
    const std::string sql = std::string("SELECT count(*) FROM t WHERE ") + f->sqlite;
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(d.db, sql.c_str(), -1, &statement, nullptr);
    int64_t count = 0;
    for (auto _ : state) {
        sqlite3_step(statement);
        count = sqlite3_column_int64(statement, 0);
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    if (std::string(f->name) == "F4") state.SetLabel("ICU collation against SQLite's ASCII NOCASE");
    CheckCount(*f, "SQLite", count);
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(d.Count()), benchmark::Counter::kIsIterationInvariantRate);
}
#endif

// Builds K = 0 OR K = 1 and so on up to K = 999, which makes 1000 terms.
std::u16string LongOr() {
    std::u16string text = u"K = 0";
    for (int i = 1; i < 1000; ++i) text += u" OR K = " + platform::Utf8ToWide(std::to_string(i));
    return text;
}

void BM_ParseOurs(benchmark::State& state) {
    Data& d = TheData();
    const std::u16string longOr = LongOr();
    const int which = static_cast<int>(state.range(0));
    const std::u16string text = which < 4 ? std::u16string(Filters[which].ours) : longOr;
    for (auto _ : state) {
        // A new expression in each iteration, so building and destroying the tree is timed
        // together with the parse.
        TQRDExpression expression(nullptr, nullptr);
        expression.ParseForFilter(&d.cursor, text, true, false);
        benchmark::DoNotOptimize(expression.RootExprNode());
    }
    state.SetLabel(which < 4 ? Filters[which].name : "1000-term OR");
}

#ifdef QRD_BENCH_SQLITE
// Preparing a statement also plans it and generates its program, so this side does more than
// parse.
void BM_ParseSQLite(benchmark::State& state) {
    Data& d = TheData();
    const int which = static_cast<int>(state.range(0));
    const std::string condition = which < 4 ? std::string(Filters[which].sqlite)
                                            : platform::WideToUtf8(LongOr());
    const std::string sql = "SELECT count(*) FROM t WHERE " + condition;
    for (auto _ : state) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(d.db, sql.c_str(), -1, &statement, nullptr);
        sqlite3_finalize(statement);
    }
    state.SetLabel(which < 4 ? Filters[which].name : "1000-term OR");
}
#endif

std::u16string Script() {
    std::u16string script;
    // The fixed seed makes the script the same on every run, since the standard fixes the sequence
    // of mt19937.
    std::mt19937 random(7);
    for (int i = 0; i < 10000; ++i) {
        script += u"SELECT name_" + platform::Utf8ToWide(std::to_string(random() % 1000)) +
                  u", [quoted column], 12345, 3.25e2 FROM table_" + platform::Utf8ToWide(std::to_string(i % 37)) +
                  u" WHERE a = :param AND b <> 'some text with ''quotes''' -- a comment\n"
                  u"  /* block comment */ AND c IN (1, 2, 3) ORDER BY name_1 DESC;\n";
    }
    return script;
}

// Reads command after command until the script is used up. Tokens are counted from zero in each
// iteration, because the rate counter multiplies by the iterations itself.
void BM_LexerOurs(benchmark::State& state) {
    const std::u16string script = Script();
    int64_t tokens = 0;
    for (auto _ : state) {
        tokens = 0;
        TQRDLexer lexer(script, nullptr);
        while (lexer.GetNextCommand()) tokens += lexer.CurrentCommand().NumTokens;
        benchmark::DoNotOptimize(tokens);
    }
    // A char16_t takes two bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(script.size() * 2));
    state.counters["tokens/s"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsIterationInvariantRate);
}

// A lower bound for any lexer: one look at each character, sorted into four classes.
void BM_LexerClassifyOnce(benchmark::State& state) {
    const std::u16string script = Script();
    for (auto _ : state) {
        int64_t classes[4] = {0, 0, 0, 0};
        for (char16_t c : script) {
            // Setting bit 32 folds capitals, so 'Q' lands in class 2. '[' is 91 and becomes 123,
            // just past 'z', and so falls into class 3.
            const int kind = c <= u' ' ? 0 : (c >= u'0' && c <= u'9') ? 1 : ((c | 32) >= u'a' && (c | 32) <= u'z') ? 2 : 3;
            ++classes[kind];
        }
        benchmark::DoNotOptimize(classes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(script.size() * 2));
}

#ifdef QRD_BENCH_SQLITE
void BM_LexerSQLiteComplete(benchmark::State& state) {
    const std::string script = platform::WideToUtf8(Script());
    for (auto _ : state) benchmark::DoNotOptimize(sqlite3_complete(script.c_str()));
    // One byte per character here, as the script is plain ASCII, against two for the 16-bit text.
    // For equal work, compare the times and not the bytes per second.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(script.size()));
}
#endif

void Register() {
    for (const Filter& f : Filters) {
        benchmark::RegisterBenchmark((std::string("Filter/") + f.name + "/ours").c_str(), BM_Ours, &f)
            ->Unit(benchmark::kMillisecond);
#ifdef QRD_BENCH_SQLITE
        benchmark::RegisterBenchmark((std::string("Filter/") + f.name + "/sqlite").c_str(), BM_SQLite, &f)
            ->Unit(benchmark::kMillisecond);
#endif
        benchmark::RegisterBenchmark((std::string("Filter/") + f.name + "/floor").c_str(), BM_Floor, &f)
            ->Unit(benchmark::kMillisecond);
    }
    // Both ends are included: 0 to 3 are the filters and 4 is the long OR.
    benchmark::RegisterBenchmark("Parse/ours", BM_ParseOurs)->DenseRange(0, 4);
#ifdef QRD_BENCH_SQLITE
    benchmark::RegisterBenchmark("Parse/sqlite", BM_ParseSQLite)->DenseRange(0, 4);
    benchmark::RegisterBenchmark("Lexer/sqlite_complete", BM_LexerSQLiteComplete)->Unit(benchmark::kMillisecond);
#endif
    benchmark::RegisterBenchmark("Lexer/ours", BM_LexerOurs)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Lexer/classify_once", BM_LexerClassifyOnce)->Unit(benchmark::kMillisecond);
}

const int Registered = (Register(), 0);

}  // namespace
