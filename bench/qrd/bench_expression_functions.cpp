// Built-in functions and aggregates of the current engine beside SQLite (a peer,
// linked into this program only) and a hand-written floor over the same rows. The
// answers of the sides must agree (floating results within a relative 1e-9,
// GROUP_CONCAT results as sorted lists); the program aborts otherwise.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench/common/AggregateAnswers.h"
#include "bench/qrd/ExprBenchData.h"
#include "platform/text/Unicode.h"
#include "qrd/expressions/QRDExpressions.h"

namespace {

using namespace qrd;
using namespace qrd::expr_bench;

using bench::Answer;
using bench::Answers;
using bench::Number;
using bench::Text;

// Times SQL aggregates and one function-heavy filter over the rows of TheData(), by the engine, by
// plain loops and, where it is built in, by SQLite. An entry of Cases ties together the engine's
// expressions, the SQLite statement and the floor function, and these must list their answers in
// the same order. The benchmark bodies keep the answers of their last iteration and hand them to
// Check after the timed loop, which holds them against a floor result computed once per case. The
// filter F5 follows the same pattern with a row count and CheckF5.
struct Case {
    const char* name;
    std::vector<const char16_t*> ours;  // one expression per answer
    const char* sqlite;                 // one row with the answers
    bool list;                          // text answers are lists
    int64_t rows;                       // 0: all rows
    Answers (*floor)(int64_t Rows);
};

// Cuts a case's limit to the rows that exist, so the floors can index d.rows without a range test:
// with 5,000 rows loaded, the 10,000-row case runs over 5,000.
int64_t RowsOf(const Case& c) { return c.rows > 0 ? std::min<int64_t>(c.rows, TheData().Count()) : TheData().Count(); }

Answers FloorPlain(int64_t rows) {
    const Data& d = TheData();
    // The total needs 64 bits: values near 500,000 pass the 32-bit range after about 4,300 rows.
    int64_t sumA = 0, countN = 0;
    double sumB = 0;
    for (int64_t i = 0; i < rows; ++i) {
        const Row& r = d.rows[static_cast<size_t>(i)];
        sumA += r.a;
        sumB += r.b;
        // COUNT(N) leaves out nulls, whereas COUNT(*) is simply the number of rows.
        countN += r.nNull ? 0 : 1;
    }
    return {Number(static_cast<double>(sumA)), Number(sumB / static_cast<double>(rows)),
            Number(static_cast<double>(rows)), Number(static_cast<double>(countN))};
}

// An empty s counts as NULL and is skipped, as MIN and MAX skip nulls. The comparison is by bytes.
Answers FloorMinMax(int64_t rows) {
    const Data& d = TheData();
    std::string low, high;
    // low starts as the empty string, which sorts before every text, so the first non-empty text
    // has to be taken without comparing.
    bool any = false;
    for (int64_t i = 0; i < rows; ++i) {
        const std::string& s = d.rows[static_cast<size_t>(i)].s;
        if (s.empty()) continue;
        if (!any || s < low) low = s;
        if (!any || s > high) high = s;
        any = true;
    }
    return {Text(low, false), Text(high, false)};
}

// The sets drop repeats before anything is counted or summed: values 5, 5 and 7 in a give a sum of
// 12, not 17.
Answers FloorDistinct(int64_t rows) {
    const Data& d = TheData();
    std::set<int32_t> k, a;
    for (int64_t i = 0; i < rows; ++i) {
        k.insert(d.rows[static_cast<size_t>(i)].k);
        a.insert(d.rows[static_cast<size_t>(i)].a);
    }
    int64_t sum = 0;
    for (int32_t v : a) sum += v;
    return {Number(static_cast<double>(k.size())), Number(static_cast<double>(sum))};
}

// The set yields the keys in numeric order, which need not be the order of the other sides, so the
// text is passed on as a list.
Answers FloorConcatK(int64_t rows) {
    const Data& d = TheData();
    std::set<int32_t> k;
    for (int64_t i = 0; i < rows; ++i) k.insert(d.rows[static_cast<size_t>(i)].k);
    std::string text;
    for (int32_t v : k) text += (text.empty() ? "" : ",") + std::to_string(v);
    return {Text(text, true)};
}

// Keeps duplicates, unlike FloorConcatK, and leaves out empty texts as nulls. Because no item is
// empty, text.empty() is true only before the first item, which is how the separator is placed.
Answers FloorConcatS(int64_t rows) {
    const Data& d = TheData();
    std::vector<std::string> items;
    for (int64_t i = 0; i < rows; ++i)
        if (!d.rows[static_cast<size_t>(i)].s.empty()) items.push_back(d.rows[static_cast<size_t>(i)].s);
    // This sort runs inside the floor function and so is part of the time BM_Floor reports.
    std::sort(items.begin(), items.end());
    std::string text;
    for (const auto& s : items) text += (text.empty() ? "" : ",") + s;
    return {Text(text, true)};
}

// Sample standard deviation in two passes, the mean first and then the squared distances, divided
// by rows - 1. The values 1, 2, 3 and 4 have the mean 2.5 and squares adding up to 5, so the
// result is the root of 5/3, about 1.29. At least two rows are needed.
Answers FloorStdDev(int64_t rows) {
    const Data& d = TheData();
    double sum = 0;
    for (int64_t i = 0; i < rows; ++i) sum += d.rows[static_cast<size_t>(i)].b;
    const double mean = sum / static_cast<double>(rows);
    double squares = 0;
    for (int64_t i = 0; i < rows; ++i) {
        const double x = d.rows[static_cast<size_t>(i)].b - mean;
        squares += x * x;
    }
    return {Number(std::sqrt(squares / static_cast<double>(rows - 1)))};
}

// Benchmarks and Check hold pointers to these entries, so the table must stay in place for the
// whole run. A row limit stands both in the SQL text and in the rows field, and the two have to
// change together. SQLite has no built-in STDDEV, hence the null statement.
const Case Cases[] = {
    {"plain", {u"SUM(A)", u"AVG(B)", u"COUNT(*)", u"COUNT(N)"}, "SELECT sum(a), avg(b), count(*), count(n) FROM t",
     false, 0, FloorPlain},
    {"text_minmax", {u"MIN(S)", u"MAX(S)"}, "SELECT min(s), max(s) FROM t", false, 0, FloorMinMax},
    {"distinct", {u"COUNT(DISTINCT K)", u"SUM(DISTINCT A)"}, "SELECT count(DISTINCT k), sum(DISTINCT a) FROM t", false,
     0, FloorDistinct},
    {"group_concat_k", {u"GROUP_CONCAT(DISTINCT K)"}, "SELECT group_concat(DISTINCT k) FROM t", true, 0, FloorConcatK},
    {"group_concat_s_10000", {u"GROUP_CONCAT(S)"}, "SELECT group_concat(s) FROM (SELECT s FROM t WHERE rowid <= 10000)",
     true, 10000, FloorConcatS},
    {"group_concat_s_100000", {u"GROUP_CONCAT(S)"},
     "SELECT group_concat(s) FROM (SELECT s FROM t WHERE rowid <= 100000)", true, 100000, FloorConcatS},
    {"stddev", {u"STDDEV(B)"}, nullptr, false, 0, FloorStdDev},
};

// A missing value and an SQL NULL become the same answer. Whatever is neither null nor text is
// compared as a double, so an integer on one side can match a floating value on the other.
Answer AnswerOf(const TQRDVariant* v, bool list) {
    if (v == nullptr || v->IsNull()) return bench::NullAnswer();
    if (v->IsStringDataType()) return Text(v->AsString(), list);
    return Number(v->AsDouble());
}

void Check(const Case& c, const char* side, const Answers& answers) {
    // Keyed by the address of the case, so the floor is computed on the first check only, however
    // often the library calls a benchmark body again.
    static std::map<const Case*, Answers> expected;
    auto it = expected.find(&c);
    if (it == expected.end()) it = expected.emplace(&c, c.floor(RowsOf(c))).first;
    if (!bench::AllAgree(answers, it->second)) {
        std::fprintf(stderr, "%s: %s disagrees with the floor\n", c.name, side);
        std::abort();
    }
}

// Parsing stays outside the timed loop; an iteration covers Init, one scan that feeds each row to
// all expressions of the case, and GetValue. Several aggregates thus share a single pass over the
// records.
void BM_Ours(benchmark::State& state, const Case* c) {
    Data& d = TheData();
    TQRDMemoryManager& manager = d.memory.Manager();
    std::vector<std::unique_ptr<TQRDExpression>> expressions;
    for (const char16_t* text : c->ours) {
        auto e = std::make_unique<TQRDExpression>(nullptr, nullptr);
        e->SetCursor(&d.cursor);
        e->SetCaseInsensitive(true);
        TQRDLexer lexer(text, nullptr);
        // The lexer has to be moved to its first command before the parser can read from it.
        lexer.GetNextCommand();
        e->ParseForValueExpression(&lexer);
        expressions.push_back(std::move(e));
    }
    const int64_t rows = RowsOf(*c);
    Answers answers;
    int64_t engine = 0;
    int64_t peak = 0;
    for (auto _ : state) {
        // The manager's counters are running totals, so the calls of one iteration are a
        // difference. It starts before Init and includes what Init does.
        const int64_t before = manager.GetMemCallCount() + manager.AllocMemCallCount();
        for (auto& e : expressions) e->Init();
        // The peak of the group: Init gives back the last group's values first.
        manager.ResetPeak();
        // Taken after Init and ResetPeak, so that only the growth during the group is reported: a
        // base of 1,000,000 bytes and a maximum of 1,250,000 give 250,000.
        const int64_t base = manager.TotalMemAllocated();
        for (int64_t i = 0; i < rows; ++i) {
            for (auto& e : expressions) {
                e->AssignCursorBuffer(d.Record(i));
                e->Accumulate(1);
            }
        }
        answers.clear();
        // Lists are taken as they come here; sorting them waits until after the loop, so that its
        // cost is not charged to the engine.
        for (auto& e : expressions) answers.push_back(AnswerOf(e->GetValue(), false));
        engine = manager.GetMemCallCount() + manager.AllocMemCallCount() - before;
        peak = manager.MaxMemAllocated() - base;
    }
    if (c->list) bench::SortLists(answers);
    Check(*c, "ours", answers);
    // The library multiplies this by the iterations and divides by the elapsed time: 1,000,000
    // rows in 50 ms per iteration show as 20 million rows/s.
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["engine_allocs_per_run"] = static_cast<double>(engine);
    state.counters["engine_peak_rise_bytes"] = static_cast<double>(peak);
    if (c->list) state.SetLabel("lists compared sorted: the orders differ");
}

void BM_Floor(benchmark::State& state, const Case* c) {
    const int64_t rows = RowsOf(*c);
    for (auto _ : state) benchmark::DoNotOptimize(c->floor(rows));
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
}

#ifdef QRD_BENCH_SQLITE
// TimeStatement is given the state and runs the timed loop itself, so only checking and reporting
// are left here.
void BM_SQLite(benchmark::State& state, const Case* c) {
    // SQLite's GROUP_CONCAT(DISTINCT) answers integers as text.
    const Answers answers = bench::TimeStatement(state, TheData().db, c->sqlite, c->list);
    Check(*c, "SQLite", answers);
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(RowsOf(*c)), benchmark::Counter::kIsIterationInvariantRate);
    if (std::string(c->name) == "text_minmax") state.SetLabel("ICU collation against SQLite's ASCII NOCASE");
}
#endif

// F5: functions in a filter, parsed once and evaluated per row.
const char16_t* const F5 =
    u"UPPER(S) LIKE 'AB%' AND LENGTH(S) > 8 AND ABS(A - 500000) < 250000 AND SUBSTRING(S, 2, 3) <> 'zzz'";

// The prefix test looks for small letters only and so takes the texts to be in lower case. A
// one-letter text is harmless, since s[1] is then the terminator.
bool FloorF5(const Row& r) {
    if (r.s.empty()) return false;
    // SQL positions start at 1 and C++ ones at 0, so SUBSTRING(S, 2, 3) is substr(1, 3):
    // "abcdefghi" gives "bcd". The bounds are strict: a = 250000 lies exactly 250000 away and
    // fails, 250001 passes.
    return (r.s[0] == 'a' && r.s[1] == 'b') && r.s.size() > 8 && std::abs(r.a - 500000) < 250000 &&
           r.s.substr(1, 3) != "zzz";
}

int64_t FloorF5Count() {
    int64_t count = 0;
    for (const Row& r : TheData().rows) count += FloorF5(r) ? 1 : 0;
    return count;
}

void CheckF5(const char* side, int64_t count) {
    // Counted on the first call only. The benchmarks call this after their loops, so the count
    // never falls into timed code.
    static const int64_t expected = FloorF5Count();
    if (count != expected) {
        std::fprintf(stderr, "F5: %s counted %lld rows, the floor %lld\n", side, static_cast<long long>(count),
                     static_cast<long long>(expected));
        std::abort();
    }
}

void BM_F5Ours(benchmark::State& state) {
    Data& d = TheData();
    TQRDMemoryManager& manager = d.memory.Manager();
    TQRDExpression expression(nullptr, nullptr);
    expression.ParseForFilter(&d.cursor, F5, true, false);
    int64_t count = 0;
    int64_t engine = 0;
    for (auto _ : state) {
        // Each pass counts from zero; a running total would grow with the iterations and fail
        // CheckF5.
        count = 0;
        const int64_t before = manager.GetMemCallCount() + manager.AllocMemCallCount();
        for (int64_t i = 0; i < d.Count(); ++i) {
            expression.AssignCursorBuffer(d.Record(i));
            count += expression.GetResult() ? 1 : 0;
        }
        engine = manager.GetMemCallCount() + manager.AllocMemCallCount() - before;
    }
    CheckF5("ours", count);
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(d.Count()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["engine_allocs_per_run"] = static_cast<double>(engine);
}

void BM_F5Floor(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(FloorF5Count());
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(TheData().Count()), benchmark::Counter::kIsIterationInvariantRate);
}

#ifdef QRD_BENCH_SQLITE
void BM_F5SQLite(benchmark::State& state) {
    Data& d = TheData();
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(d.db,
                       "SELECT count(*) FROM t WHERE upper(s) LIKE 'AB%' AND length(s) > 8 AND "
                       "abs(a - 500000) < 250000 AND substr(s, 2, 3) <> 'zzz'",
                       -1, &statement, nullptr);
    int64_t count = 0;
    for (auto _ : state) {
        // count(*) yields exactly one row, so one step is enough. The column has to be read before
        // the reset, which readies the statement for the next iteration.
        sqlite3_step(statement);
        count = sqlite3_column_int64(statement, 0);
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    CheckF5("SQLite", count);
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(d.Count()), benchmark::Counter::kIsIterationInvariantRate);
}
#endif

void Register() {
    benchmark::RegisterBenchmark("F5/ours", BM_F5Ours)->Unit(benchmark::kMillisecond);
#ifdef QRD_BENCH_SQLITE
    benchmark::RegisterBenchmark("F5/sqlite", BM_F5SQLite)->Unit(benchmark::kMillisecond);
#endif
    benchmark::RegisterBenchmark("F5/floor", BM_F5Floor)->Unit(benchmark::kMillisecond);
    // The loop variable must be a reference: its address is kept by the benchmark, and the address
    // of a copy would dangle once the loop moves on.
    for (const Case& c : Cases) {
        benchmark::RegisterBenchmark((std::string("Aggregate/") + c.name + "/ours").c_str(), BM_Ours, &c)
            ->Unit(benchmark::kMillisecond);
#ifdef QRD_BENCH_SQLITE
        if (c.sqlite != nullptr) {
            benchmark::RegisterBenchmark((std::string("Aggregate/") + c.name + "/sqlite").c_str(), BM_SQLite, &c)
                ->Unit(benchmark::kMillisecond);
        }
#endif
        benchmark::RegisterBenchmark((std::string("Aggregate/") + c.name + "/floor").c_str(), BM_Floor, &c)
            ->Unit(benchmark::kMillisecond);
    }
}

// Calls Register during static initialisation; the 0 only gives the constant a value. It must
// stand below Cases, whose vectors are built at run time in order of definition.
const int Registered = (Register(), 0);

}  // namespace
