// What the component benchmarks share: the row count, the values of row i, the four
// columns of their table (an Int32 key, a varchar(20), a double and a date) for the
// core and for SQLite, and a thin SQLite connection.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#ifdef QRD_BENCH_SQLITE
#include "bench/common/SQLitePeer.h"
#endif

#include "tests/qrd/core/base/TableDataFixture.h"
#include "tests/qrd/core/local/ForeignKeyFixture.h"

namespace qrd::bench_support {

// QRD_BENCH_COMPONENTS_RECORDS sets the row count; 100,000 otherwise.
inline int32_t RecordCount() {
    static const int32_t count = [] {
        const char* text = std::getenv("QRD_BENCH_COMPONENTS_RECORDS");
        const int32_t n = text != nullptr ? std::atoi(text) : 0;
        return n > 0 ? n : 100000;
    }();
    return count;
}

inline void ReportRecords(benchmark::State& state, int64_t Records) {
    state.counters["records_per_s"] =
        benchmark::Counter(static_cast<double>(Records), benchmark::Counter::kIsIterationInvariantRate);
}

// The values of row i (1-based).
inline std::u16string NameOf(int32_t i) {
    return u"name " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) + u"-" +
           std::u16string(1, static_cast<char16_t>(u'a' + (i / 26) % 26));
}
inline double AmountOf(int32_t i) { return i * 1.25; }
inline double DateOf(int32_t i) { return 36526.0 + i % 3650; }  // days from 1899-12-30: 2000-01-01 on
// The stored form of DateOf(i) in a record buffer: the day number, 1 for 0001-01-01.
inline int32_t StoredDateOf(int32_t i) { return static_cast<int32_t>(DateOf(i)) + 693594; }

// The four row columns id (Int32), name (varchar(20)), amount (double) and born
// (date), fields 0 to 3; the caller adds its own fields and the primary index.
inline void AddRowFields(core_test::TTableDefs& Defs) {
    Defs.Field(u"id", aftInteger);
    Defs.Field(u"name", aftString, 20);
    Defs.Field(u"amount", aftDouble);
    Defs.Field(u"born", aftDate);
}

#ifdef QRD_BENCH_SQLITE

// The same four columns in SQLite, for a CREATE TABLE.
inline constexpr const char* SQLiteRowColumns = "id INTEGER PRIMARY KEY, name VARCHAR(20), amount REAL, born INTEGER";

// A SQLite connection on Path with 4 KiB pages, journal_mode DELETE and synchronous NORMAL.
using SQLiteDatabase = bench::SQLitePeer;

#endif  // QRD_BENCH_SQLITE

}  // namespace qrd::bench_support
