// Filters, aggregates, parsing and the lexer of the older engine beside SQLite (a peer,
// linked into this program only) and a hand-written floor over the same record buffers.
// Rows: QR4_BENCH_ROWS (1,000,000 unless set). The counts of the three sides must be
// equal, and the aggregates' answers must agree with the floor's (floating results
// within a relative 1e-9, GROUP_CONCAT results as sorted lists); the program aborts
// otherwise.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/common/AggregateAnswers.h"
#include "qr4/crypto/streams/QR4StartUp.h"
#include "qr4/expressions/QR4Expressions.h"
#include "qr4/foundation/QR4Memory.h"
#include "qr4/foundation/QR4Types.h"
#include "tests/qr4/core/base/CursorDoubles.h"

#ifdef QRD_BENCH_SQLITE
#include <sqlite3.h>
#endif

namespace {

// Times filter evaluation, expression parsing, lexing and aggregation over one generated data set
// held in memory. TheData builds the set once, as plain rows, as engine record buffers and, if
// SQLite is compiled in, as a table in a memory database. Filter and aggregate benchmarks get
// their expected answers from plain loops over those rows or buffers, and a differing answer
// aborts the program. Allocation figures are differences between two readings of running totals,
// one taken before a pass and one after it.
std::atomic<int64_t> HeapAllocations{0};

}  // namespace

// The counting replacements pair malloc with free; the inliner cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    // Relaxed order is enough, because the total orders no other memory and is used only as a
    // difference between two loads.
    HeapAllocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which the next line would take for exhausted memory, so a request
    // for zero bytes asks for one.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// Memory from the replaced operator new comes from malloc, so both the plain and the sized delete
// must hand it to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace qr4;

// The generated values before they are laid out. The aggregate floors read these directly, while
// the filter floors read the record buffers.
struct Row {
    int32_t id;
    std::string name;
    double price;
    int32_t qty;
};

// The rows laid out once in record buffers of a fake cursor, and in an SQLite table.
struct Data {
    // The field order fixes the numbers used everywhere below: 0 is ID, 1 is NAME, 2 is PRICE and
    // 3 is QTY. The SQLite table lists its columns in the same order.
    Data() : cursor({{"ID", aftInteger}, {"NAME", aftString, 20}, {"PRICE", aftDouble}, {"QTY", aftInteger}}) {
        const char* env = std::getenv("QR4_BENCH_ROWS");
        const int64_t count = env ? std::atoll(env) : 1000000;
        // The fixed seed gives the same rows on each run. The draws are made in the order length,
        // letters, price, quantity, so adding or moving one changes all the data after it.
        std::mt19937 rng(1234);
        rows.reserve(static_cast<size_t>(count));
        for (int64_t i = 0; i < count; ++i) {
            Row r;
            r.id = static_cast<int32_t>(i);
            // Gives 5 to 19 letters, which stays within the 20 characters of the NAME field.
            const int len = 5 + static_cast<int>(rng() % 15);
            for (int k = 0; k < len; ++k) r.name += static_cast<char>('A' + rng() % 26);
            // Whole cents from 0.00 to 99.99, so a condition such as PRICE > 50 keeps about half
            // of the rows.
            r.price = static_cast<double>(rng() % 10000) / 100.0;
            r.qty = static_cast<int32_t>(rng() % 100);
            rows.push_back(std::move(r));
        }
        stride = static_cast<size_t>(cursor.FRecordBufferSize);
        // Sized once, with one stride per row: record i begins at i * stride. Pointers handed out
        // by Buffer stay valid because the vector is not resized afterwards.
        buffers.assign(stride * rows.size(), 0);
        for (size_t i = 0; i < rows.size(); ++i) {
            uint8_t* b = Buffer(i);
            cursor.InternalInitRecord(b, false);
            // One variant serves all four fields and is cleared to the next field's type before
            // that field's value is set.
            TQR4Variant v(bftUnknown);
            v.SetAsInteger(rows[i].id);
            cursor.SetFieldValue(v, 0, true, b);
            v.Clear(bftVarchar);
            v.SetAsString(rows[i].name);
            cursor.SetFieldValue(v, 1, true, b);
            v.Clear(bftDouble);
            v.SetAsDouble(rows[i].price);
            cursor.SetFieldValue(v, 2, true, b);
            v.Clear(bftSignedInt32);
            v.SetAsInteger(rows[i].qty);
            cursor.SetFieldValue(v, 3, true, b);
        }
        const TQR4FieldDefs* defs = cursor.FieldDefs();
        // Keeping the offsets lets the floor read a field by pointer arithmetic alone, with no
        // engine call in its loop.
        for (int f = 0; f < 4; ++f) offsets[f] = defs->GetItem(f)->MemoryOffset;
#ifdef QRD_BENCH_SQLITE
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db, "CREATE TABLE t(ID INTEGER, NAME TEXT, PRICE REAL, QTY INTEGER)", nullptr, nullptr, nullptr);
        // Without this transaction SQLite would wrap each insert in a transaction of its own.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
        for (const Row& r : rows) {
            sqlite3_bind_int(insert, 1, r.id);
            // SQLITE_STATIC tells SQLite not to copy the text. The string belongs to rows, so it
            // outlives the step that reads it.
            sqlite3_bind_text(insert, 2, r.name.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_double(insert, 3, r.price);
            sqlite3_bind_int(insert, 4, r.qty);
            sqlite3_step(insert);
            // A stepped statement must be reset before new values can be bound to it for the next
            // row.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
#endif
    }
    ~Data() {
#ifdef QRD_BENCH_SQLITE
        // The insert statement is finalized in the constructor and the benchmarks finalize theirs,
        // as sqlite3_close refuses to close a connection that still has open statements.
        sqlite3_close(db);
#endif
    }
    uint8_t* Buffer(size_t i) { return buffers.data() + i * stride; }
    // Copies the bytes because the buffer is raw memory and the field's offset need not suit an
    // int32_t. The field must be one of the two integers, 0 or 3.
    int32_t Int(size_t i, int f) {
        int32_t v;
        std::memcpy(&v, Buffer(i) + offsets[f], 4);
        return v;
    }
    double Dbl(size_t i, int f) {
        double v;
        std::memcpy(&v, Buffer(i) + offsets[f], 8);
        return v;
    }
    // Points into the record itself. The floor passes it to strcmp, so it counts on the stored
    // text ending in a zero byte.
    const char* Text(size_t i, int f) { return reinterpret_cast<const char*>(Buffer(i) + offsets[f]); }

    core_test::TCursorDouble cursor;
    std::vector<Row> rows;
    std::vector<uint8_t> buffers;
    size_t stride = 0;
    int32_t offsets[4] = {};
#ifdef QRD_BENCH_SQLITE
    sqlite3* db = nullptr;
#endif
};

// Both start-up calls must run before the constructor, which already uses the engine's cursor and
// variants. The object is never deleted, so references to it hold until the program exits.
Data& TheData() {
    static Data* data = [] {
        StartUp();
        QR4ExpressionsStartUp();
        return new Data();
    }();
    return *data;
}

// The condition text goes unchanged to the engine and into SQLite's WHERE clause, so it must mean
// the same in both. Floor is the same test written by hand for one row.
struct FilterCase {
    const char* Condition;
    bool (*Floor)(Data&, size_t);
};

// Benchmarks pick a case by its index, so the DenseRange bounds must follow the length of this
// table. In the second case LIKE 'A%' comes down to the first letter because names are all upper
// case, and QTY * 2 + 1 < 41 means QTY < 20: 19 gives 39 and passes, 20 gives 41 and fails.
const FilterCase Cases[] = {
    {"PRICE > 50 AND QTY < 20", [](Data& d, size_t i) { return d.Dbl(i, 2) > 50 && d.Int(i, 3) < 20; }},
    {"PRICE > 50 AND NAME LIKE 'A%' AND QTY * 2 + 1 < 41",
     [](Data& d, size_t i) { return d.Dbl(i, 2) > 50 && d.Text(i, 1)[0] == 'A' && d.Int(i, 3) * 2 + 1 < 41; }},
    {"NAME = 'ABCDE' OR NAME >= 'X'",
     [](Data& d, size_t i) { return std::strcmp(d.Text(i, 1), "ABCDE") == 0 || std::strcmp(d.Text(i, 1), "X") >= 0; }},
    {"QTY IN (1, 2, 3) AND PRICE BETWEEN 10 AND 20",
     [](Data& d, size_t i) {
         const int32_t q = d.Int(i, 3);
         const double p = d.Dbl(i, 2);
         return (q == 1 || q == 2 || q == 3) && p >= 10 && p <= 20;
     }},
};

int64_t FloorCount(Data& d, const FilterCase& c) {
    int64_t n = 0;
    for (size_t i = 0; i < d.rows.size(); ++i) n += c.Floor(d, i) ? 1 : 0;
    return n;
}

// Aborting, and not just reporting, keeps a side that counts wrongly from showing a time beside
// the others.
void Check(const char* side, int64_t got, int64_t want, const char* condition) {
    if (got != want) {
        std::fprintf(stderr, "%s counts %lld rows for %s, the floor %lld\n", side, static_cast<long long>(got),
                     condition, static_cast<long long>(want));
        std::abort();
    }
}

// The filter is parsed once, outside the timed loop. Each row is then tested by pointing the
// expression at its buffer and asking for the result, so the time is that of evaluation alone.
void BM_Ours(benchmark::State& state) {
    Data& d = TheData();
    const FilterCase& c = Cases[state.range(0)];
    TQR4Expression e;
    e.ParseForFilter(&d.cursor, c.Condition, false, false);
    const int64_t want = FloorCount(d, c);
    int64_t heap = 0, engine = 0;
    const int64_t peakBefore = MemoryManager->MaxMemAllocated();
    for (auto _ : state) {
        int64_t n = 0;
        const int64_t before = HeapAllocations.load();
        // The manager counts two kinds of allocation call, and their sum is what the per-row
        // figure is built from.
        const int64_t engineBefore = MemoryManager->GetMemCallCount() + MemoryManager->AllocMemCallCount();
        for (size_t i = 0; i < d.rows.size(); ++i) {
            e.AssignCursorBuffer(d.Buffer(i));
            n += e.GetResult() ? 1 : 0;
        }
        // Assigned and not added up, so after the loop it holds the last pass alone. Dividing by
        // the row count then gives allocations per row however many iterations ran.
        heap = HeapAllocations.load() - before;
        engine = MemoryManager->GetMemCallCount() + MemoryManager->AllocMemCallCount() - engineBefore;
        Check("ours", n, want, c.Condition);
    }
    state.counters["engine_allocs_per_row"] = static_cast<double>(engine) / static_cast<double>(d.rows.size());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(d.rows.size()));
    state.counters["heap_allocs_per_row"] = static_cast<double>(heap) / static_cast<double>(d.rows.size());
    // This is the manager's peak as a whole, not the rise caused by this filter. The reading from
    // before the loop is used if it is the larger.
    state.counters["engine_peak_bytes"] = static_cast<double>(std::max(peakBefore, MemoryManager->MaxMemAllocated()));
    state.SetLabel(c.Condition);
}

void BM_Floor(benchmark::State& state) {
    Data& d = TheData();
    const FilterCase& c = Cases[state.range(0)];
    // DoNotOptimize makes the count count as used, so the compiler cannot drop the loop that
    // produces it.
    for (auto _ : state) benchmark::DoNotOptimize(FloorCount(d, c));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(d.rows.size()));
    state.SetLabel(c.Condition);
}

#ifdef QRD_BENCH_SQLITE
// Prepared once, so compiling the SQL is left out of the time, as parsing is in BM_Ours.
void BM_SQLite(benchmark::State& state) {
    Data& d = TheData();
    const FilterCase& c = Cases[state.range(0)];
    const std::string sql = std::string("SELECT count(*) FROM t WHERE ") + c.Condition;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(d.db, sql.c_str(), -1, &stmt, nullptr);
    const int64_t want = FloorCount(d, c);
    for (auto _ : state) {
        // The statement still stands on its result row from the last iteration and must be rewound
        // to run again. On the first iteration the reset does nothing.
        sqlite3_reset(stmt);
        sqlite3_step(stmt);
        Check("SQLite", sqlite3_column_int64(stmt, 0), want, c.Condition);
    }
    sqlite3_finalize(stmt);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(d.rows.size()));
    // Index 2 is the case that orders names with >=, where SQLite's default collation compares
    // bytes.
    state.SetLabel(std::string(c.Condition) + (state.range(0) == 2 ? " (byte order; ours uses the collator)" : ""));
}
BENCHMARK(BM_SQLite)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_Ours)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Builds one chain of 500 comparisons, QTY = 0 to QTY = 499, joined by OR. The first term stands
// outside the loop because it has no OR before it.
std::string LongOr() {
    std::string text = "QTY = 0";
    for (int i = 1; i < 500; ++i) text += " OR QTY = " + std::to_string(i);
    return text;
}

void BM_ParseOurs(benchmark::State& state) {
    Data& d = TheData();
    // Indexes 0 to 3 are the filter cases, and 4, one past the table, selects the long OR chain.
    // BM_ParseSQLite must use the same rule for its rows to line up with these.
    const std::string text = state.range(0) < 4 ? Cases[state.range(0)].Condition : LongOr();
    for (auto _ : state) {
        // Created inside the loop, so building and destroying the expression tree are both part of
        // the time.
        TQR4Expression e;
        e.ParseForFilter(&d.cursor, text, false, false);
        benchmark::DoNotOptimize(e.Root());
    }
}
BENCHMARK(BM_ParseOurs)->DenseRange(0, 4);

#ifdef QRD_BENCH_SQLITE
void BM_ParseSQLite(benchmark::State& state) {
    Data& d = TheData();
    const std::string text = state.range(0) < 4 ? Cases[state.range(0)].Condition : LongOr();
    const std::string sql = "SELECT count(*) FROM t WHERE " + text;
    for (auto _ : state) {
        sqlite3_stmt* stmt = nullptr;
        // Preparing also resolves names and generates SQLite's bytecode, so this measures more
        // than parsing. Finalizing in the loop matches the destruction of the expression in
        // BM_ParseOurs.
        sqlite3_prepare_v2(d.db, sql.c_str(), -1, &stmt, nullptr);
        sqlite3_finalize(stmt);
    }
}
BENCHMARK(BM_ParseSQLite)->DenseRange(0, 4);
#endif

// A 1 MiB script of INSERT statements with names, quoted strings, numbers, parameters
// and comments.
const std::string& Script() {
    static const std::string script = [] {
        std::string s;
        std::mt19937 rng(77);
        while (s.size() < (1u << 20)) {
            // A name such as 'N12''s' holds a doubled quote, which the lexer must read as part of
            // the string and not as its end. The line break closes the comment, so the semicolon
            // after it still ends the statement.
            s += "INSERT INTO [orders] (ID, NAME, PRICE) VALUES (" + std::to_string(rng() % 100000) + ", 'N" +
                 std::to_string(rng() % 1000) + "''s', " + std::to_string(rng() % 10000) + ".25, :p) -- note\n;";
        }
        return s;
    }();
    return script;
}

void BM_LexOurs(benchmark::State& state) {
    // Called for its start-up work, since the lexer reads the script and not the rows. Being ahead
    // of the loop, it adds nothing to the time.
    TheData();
    const std::string& s = Script();
    int64_t tokens = 0;
    for (auto _ : state) {
        TQR4Lexer lexer(s, nullptr);
        // Starts again for each pass, so the final value is the count of one pass. The
        // iteration-invariant rate below multiplies it by the number of iterations before dividing
        // by the time.
        tokens = 0;
        while (lexer.GetNextCommand()) {
            TToken t;
            while (lexer.GetNextToken(t)) ++tokens;
            // Adds one for each command on top of the tokens the inner loop returned.
            tokens += 1;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.size()));
    state.counters["tokens_per_second"] =
        benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LexOurs)->Unit(benchmark::kMillisecond);

#ifdef QRD_BENCH_SQLITE
void BM_CompleteSQLite(benchmark::State& state) {
    const std::string& s = Script();
    // sqlite3_complete scans the text just to decide whether it ends in a complete statement and
    // hands out no tokens, so this is a lighter job than BM_LexOurs.
    for (auto _ : state) benchmark::DoNotOptimize(sqlite3_complete(s.c_str()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.size()));
}
BENCHMARK(BM_CompleteSQLite)->Unit(benchmark::kMillisecond);
#endif

// ---- Aggregates ------------------------------------------------------------------------
// Ours: each aggregate an expression bound to the cursor, driven as the grouping operator
// drives it: Init, then per record buffer AssignCursorBuffer and Accumulate(1), then
// GetValue. SQLite: one SELECT over the same table.

using bench::Answer;
using bench::Answers;
using bench::Number;
using bench::Text;

// The answers are compared by position, so the expressions in ours, the columns of the SQLite
// query and the values returned by floor must come in the same order.
struct AggregateCase {
    const char* name;
    std::vector<const char*> ours;  // one expression per answer
    const char* sqlite;             // one row with the answers
    bool list;                      // text answers are lists
    int64_t rows;                   // 0: all rows
    Answers (*floor)(Data&, size_t Rows);
};

// Caps a case's row limit at the rows that exist. With 50,000 rows the 100,000-row case uses
// 50,000 on our side, and SQLite's rowid <= 100000 selects the same 50,000. The limit in the query
// text must be kept equal to the rows field by hand.
size_t RowsOf(const AggregateCase& c) {
    const size_t all = TheData().rows.size();
    return c.rows > 0 ? std::min(static_cast<size_t>(c.rows), all) : all;
}

Answers FloorPlain(Data& d, size_t rows) {
    double sum = 0;
    for (size_t i = 0; i < rows; ++i) sum += d.rows[i].price;
    // QTY is never NULL.
    return {Number(sum), Number(sum / static_cast<double>(rows)), Number(static_cast<double>(rows)),
            Number(static_cast<double>(rows))};
}

// Starts from row 0 and compares from row 1, so it needs at least one row.
Answers FloorMinMax(Data& d, size_t rows) {
    // Upper-case letters only: the collator's order is the byte order.
    std::string low = d.rows[0].name, high = d.rows[0].name;
    for (size_t i = 1; i < rows; ++i) {
        low = std::min(low, d.rows[i].name);
        high = std::max(high, d.rows[i].name);
    }
    return {Text(low, false), Text(high, false)};
}

Answers FloorDistinct(Data& d, size_t rows) {
    std::set<int32_t> qty, id;
    for (size_t i = 0; i < rows; ++i) {
        qty.insert(d.rows[i].qty);
        id.insert(d.rows[i].id);
    }
    // The ids run from 0 upwards, and for 1,000,000 rows they add up to 499,999,500,000. That is
    // too large for 32 bits but still exact as a double.
    int64_t sum = 0;
    for (int32_t v : id) sum += v;
    return {Number(static_cast<double>(qty.size())), Number(static_cast<double>(sum))};
}

Answers FloorConcatQty(Data& d, size_t rows) {
    std::set<int32_t> qty;
    for (size_t i = 0; i < rows; ++i) qty.insert(d.rows[i].qty);
    std::string text;
    // The set removes duplicates and yields ascending numbers, so the text reads like 0,1,2. The
    // other sides may list them differently, which is why lists are sorted before comparison.
    for (int32_t v : qty) text += (text.empty() ? "" : ",") + std::to_string(v);
    return {Text(text, true)};
}

Answers FloorConcatName(Data& d, size_t rows) {
    std::string text;
    // Names are kept with their duplicates, since this case has no DISTINCT.
    for (size_t i = 0; i < rows; ++i) text += (i == 0 ? "" : ",") + d.rows[i].name;
    return {Text(text, true)};
}

const AggregateCase AggregateCases[] = {
    {"plain", {"SUM(PRICE)", "AVG(PRICE)", "COUNT(*)", "COUNT(QTY)"},
     "SELECT sum(PRICE), avg(PRICE), count(*), count(QTY) FROM t", false, 0, FloorPlain},
    {"text_minmax", {"MIN(NAME)", "MAX(NAME)"}, "SELECT min(NAME), max(NAME) FROM t", false, 0, FloorMinMax},
    {"distinct", {"COUNT(DISTINCT QTY)", "SUM(DISTINCT ID)"}, "SELECT count(DISTINCT QTY), sum(DISTINCT ID) FROM t",
     false, 0, FloorDistinct},
    {"group_concat_qty", {"GROUP_CONCAT(DISTINCT QTY)"}, "SELECT group_concat(DISTINCT QTY) FROM t", true, 0,
     FloorConcatQty},
    {"group_concat_name_10000", {"GROUP_CONCAT(NAME)"},
     "SELECT group_concat(NAME) FROM (SELECT NAME FROM t WHERE rowid <= 10000)", true, 10000, FloorConcatName},
    {"group_concat_name_100000", {"GROUP_CONCAT(NAME)"},
     "SELECT group_concat(NAME) FROM (SELECT NAME FROM t WHERE rowid <= 100000)", true, 100000, FloorConcatName},
};

// Numbers of any type are read as doubles, so counts and sums take the same form as the floor's
// answers. Null is tested first and has an answer of its own.
Answer AnswerOf(const TQR4Variant* v, bool list) {
    if (v == nullptr || v->IsNull()) return bench::NullAnswer();
    if (v->IsStringDataType()) return Text(v->AsString(), list);
    return Number(v->AsDouble());
}

void CheckAnswers(const AggregateCase& c, const char* side, const Answers& answers) {
    // Keeps the floor's answers for each case, so whichever side runs first computes them and the
    // other reuses them. The key is the address of the case, so callers must pass the element of
    // AggregateCases and not a copy.
    static std::vector<std::pair<const AggregateCase*, Answers>> expected;
    auto it = std::find_if(expected.begin(), expected.end(), [&](const auto& e) { return e.first == &c; });
    if (it == expected.end()) {
        expected.emplace_back(&c, c.floor(TheData(), RowsOf(c)));
        // Taken afresh because emplace_back may move the vector's storage and leave the old
        // iterator invalid.
        it = expected.end() - 1;
    }
    if (!bench::AllAgree(answers, it->second)) {
        std::fprintf(stderr, "%s: %s disagrees with the floor\n", c.name, side);
        std::abort();
    }
}

// An aggregate expression parsed from its text and bound to the benchmark's cursor.
struct BoundAggregate {
    BoundAggregate(Data& d, const char* text) : lexer(text, nullptr) {
        // The lexer must step to the first command before the expression can take tokens from it.
        // The cursor is assigned last, once there is a parsed expression to bind.
        lexer.GetNextCommand();
        expression.ParseForValueExpression(&lexer);
        expression.AssignCursor(&d.cursor);
    }
    // Declared before the expression, so the lexer is built first and destroyed last.
    TQR4Lexer lexer;
    TQR4Expression expression;
};

void BM_AggregateOurs(benchmark::State& state, const AggregateCase* c) {
    Data& d = TheData();
    std::vector<std::unique_ptr<BoundAggregate>> aggregates;
    // Each aggregate is allocated separately, so its address stays the same while the vector
    // grows.
    for (const char* text : c->ours) aggregates.push_back(std::make_unique<BoundAggregate>(d, text));
    const size_t rows = RowsOf(*c);
    Answers answers;
    int64_t engine = 0, peak = 0;
    for (auto _ : state) {
        // Read before Init, so allocations made by Init are included in the count for the run.
        const int64_t before = MemoryManager->GetMemCallCount() + MemoryManager->AllocMemCallCount();
        for (auto& a : aggregates) a->expression.Init();
        // The peak of the group: Init gives back the last group's values first.
        MemoryManager->ResetPeak();
        // Read after the reset, so subtracting it from the later peak leaves the memory added by
        // this pass and not what was already held.
        const int64_t base = MemoryManager->TotalMemAllocated();
        // All aggregates of the case are fed in a single walk over the rows, as one SELECT with
        // several columns does it.
        for (size_t i = 0; i < rows; ++i) {
            for (auto& a : aggregates) {
                a->expression.AssignCursorBuffer(d.Buffer(i));
                a->expression.Accumulate(1);
            }
        }
        answers.clear();
        for (auto& a : aggregates) answers.push_back(AnswerOf(a->expression.GetValue(false), false));
        engine = MemoryManager->GetMemCallCount() + MemoryManager->AllocMemCallCount() - before;
        peak = MemoryManager->MaxMemAllocated() - base;
    }
    // Sorting waits until the timed loop is over, so its cost is not charged to the engine. That
    // is also why the loop asks AnswerOf for plain text.
    if (c->list) bench::SortLists(answers);
    CheckAnswers(*c, "ours", answers);
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["engine_allocs_per_run"] = static_cast<double>(engine);
    state.counters["engine_peak_rise_bytes"] = static_cast<double>(peak);
    if (c->list) state.SetLabel("lists compared sorted: the orders differ");
}

#ifdef QRD_BENCH_SQLITE
void BM_AggregateSQLite(benchmark::State& state, const AggregateCase* c) {
    // SQLite's GROUP_CONCAT(DISTINCT) answers integers as text.
    const Answers answers = bench::TimeStatement(state, TheData().db, c->sqlite, c->list);
    CheckAnswers(*c, "SQLite", answers);
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(RowsOf(*c)), benchmark::Counter::kIsIterationInvariantRate);
    // Converted to std::string to compare the characters, since == on two const char pointers
    // compares addresses.
    if (std::string(c->name) == "text_minmax") state.SetLabel("the root collator against SQLite's byte order");
}
#endif

void RegisterAggregates() {
    // Taken by reference because &c is stored in the registration and used when the benchmark
    // runs. A copy would be gone by then.
    for (const AggregateCase& c : AggregateCases) {
        benchmark::RegisterBenchmark((std::string("Aggregate/") + c.name + "/ours").c_str(), BM_AggregateOurs, &c)
            ->Unit(benchmark::kMillisecond);
#ifdef QRD_BENCH_SQLITE
        benchmark::RegisterBenchmark((std::string("Aggregate/") + c.name + "/sqlite").c_str(), BM_AggregateSQLite,
                                     &c)
            ->Unit(benchmark::kMillisecond);
#endif
    }
}

// Initializing this constant runs the registration before main. It must stay below AggregateCases:
// objects in one source file are initialized from top to bottom, and that table's vectors have to
// be filled first. The comma expression supplies the value 0, as RegisterAggregates returns
// nothing.
const int AggregatesRegistered = (RegisterAggregates(), 0);

}  // namespace
