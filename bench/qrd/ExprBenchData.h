/*
 * Draws one set of random rows and keeps it in step as plain structs, packed record buffers and,
 * when enabled, an in-memory SQLite table. The first call to TheData() runs the Data constructor,
 * which lays out the cursor, takes its field offsets, fills rows and records together and then
 * copies the rows into SQLite. Later calls return the same object, and readers reach a value
 * through Record(i) plus a field offset, using I32 or F64 for the numbers.
 */
#pragma once
// The data of the expression benchmarks: a table of 1,000,000 rows (QRD_BENCH_ROWS)
// with A Int32, B Double, S Varchar(20) (NULL in a tenth of the rows), K Int32 (100
// values) and N Int32 (NULL in a fifth), as record buffers of the core's test cursor
// and, with QRD_BENCH_SQLITE, as the SQLite table t(a, b, s, k, n).

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "qrd/core/base/QRDRecordBuffer.h"
#include "qrd/foundation/QRDMemory.h"
#include "tests/qrd/core/base/CursorDoubles.h"

#ifdef QRD_BENCH_SQLITE
#include <sqlite3.h>
#endif

namespace qrd::expr_bench {

class TBenchCursor : public core_test::TCursorDouble {
public:
    void SetTable() {
        auto fields = std::make_unique<TQRDFieldDefs>();
        const struct {
            const char16_t* name;
            TQRDBaseFieldType type;
            int32_t size;
        } specs[] = {{u"A", bftSignedInt32, 0}, {u"B", bftDouble, 0}, {u"S", bftVarchar, 20},
                     {u"K", bftSignedInt32, 0}, {u"N", bftSignedInt32, 0}};
        // The zero-based position becomes the field number, so 2 and 4 in the NULL calls of Data
        // mean S and N.
        for (size_t i = 0; i < std::size(specs); ++i) {
            TQRDFieldDef* def = fields->AddCreated();
            def->SetName(specs[i].name);
            def->SetFieldDefDataType(specs[i].type, specs[i].size);
            def->FieldNoReference = static_cast<int32_t>(i);
        }
        // Needs the types and sizes set above; Data reads the resulting MemoryOffset values after
        // SetTable returns.
        fields->RecalcFieldOffsets();
        FFieldDefs = std::move(fields);
        Project({0, 1, 2, 3, 4});
        SetRecordLayout();
    }
};

struct Row {
    int32_t a;
    double b;
    std::string s;  // empty: NULL
    int32_t k;
    int32_t n;
    bool nNull;
};

struct Data {
    // Declared first, so it is constructed before the cursor and destroyed after it.
    TQRDMemoryManagerHolder memory;
    TBenchCursor cursor;
    std::vector<Row> rows;
    std::vector<uint8_t> records;  // one contiguous block of record buffers
    int32_t size = 0;
    int32_t offA = 0, offB = 0, offS = 0, offK = 0, offN = 0;
#ifdef QRD_BENCH_SQLITE
    sqlite3* db = nullptr;
#endif

    Data() {
        const char* env = std::getenv("QRD_BENCH_ROWS");
        const int64_t count = env != nullptr ? std::atoll(env) : 1000000;
        cursor.SetTable();
        size = cursor.RecordBufferSize();
        const TQRDFieldDefs& defs = *cursor.FieldDefs();
        offA = defs.FieldDef(0)->MemoryOffset;
        offB = defs.FieldDef(1)->MemoryOffset;
        offS = defs.FieldDef(2)->MemoryOffset;
        offK = defs.FieldDef(3)->MemoryOffset;
        offN = defs.FieldDef(4)->MemoryOffset;
        // The fixed seed repeats the same rows on each run; adding, removing or reordering a draw
        // below changes the values that follow.
        std::mt19937_64 random(20111105);
        rows.resize(static_cast<size_t>(count));
        records.assign(static_cast<size_t>(count) * static_cast<size_t>(size), 0);
        for (int64_t i = 0; i < count; ++i) {
            Row& r = rows[static_cast<size_t>(i)];
            r.a = static_cast<int32_t>(random() % 1000000);
            // The shift leaves 53 random bits and the divisor is 2^53, so b lies in [0, 1) and is
            // exact in a double.
            r.b = static_cast<double>(random() >> 11) / 9007199254740992.0;
            if (random() % 10 != 0) {
                // Lengths run from 5 to 20, filling the varchar(20) at most, so an empty s can
                // only mean NULL.
                const int len = 5 + static_cast<int>(random() % 16);
                for (int c = 0; c < len; ++c) r.s += static_cast<char>('a' + random() % 26);
                // About 1 in 50 of the non-NULL strings, near 1.8 % of all rows, becomes this
                // fixed value.
                if (random() % 50 == 0) r.s = "xyzzy";
            }
            r.k = static_cast<int32_t>(random() % 100);
            r.nNull = random() % 5 == 0;
            // Drawn for NULL rows too, so n holds a number even then; test nNull or the record's
            // NULL flag first.
            r.n = static_cast<int32_t>(random() % 1000);
            uint8_t* rec = Record(i);
            std::memcpy(rec + offA, &r.a, 4);
            std::memcpy(rec + offB, &r.b, 8);
            SetRecordBufferFieldNull(rec, 2, r.s.empty());
            std::memcpy(rec + offS, r.s.c_str(), r.s.size() + 1);
            std::memcpy(rec + offK, &r.k, 4);
            SetRecordBufferFieldNull(rec, 4, r.nNull);
            std::memcpy(rec + offN, &r.n, 4);
        }
#ifdef QRD_BENCH_SQLITE
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db, "CREATE TABLE t(a INTEGER, b REAL, s TEXT COLLATE NOCASE, k INTEGER, n INTEGER)", nullptr,
                     nullptr, nullptr);
        // One transaction around the load spares a commit per row.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?, ?, ?)", -1, &insert, nullptr);
        for (const Row& r : rows) {
            sqlite3_bind_int(insert, 1, r.a);
            sqlite3_bind_double(insert, 2, r.b);
            if (r.s.empty()) {
                sqlite3_bind_null(insert, 3);
            } else {
                // SQLITE_STATIC makes no copy: the text stays in rows, which is not changed before
                // the step.
                sqlite3_bind_text(insert, 3, r.s.c_str(), -1, SQLITE_STATIC);
            }
            sqlite3_bind_int(insert, 4, r.k);
            if (r.nNull) {
                sqlite3_bind_null(insert, 5);
            } else {
                sqlite3_bind_int(insert, 5, r.n);
            }
            sqlite3_step(insert);
            // Reset keeps the old bindings, so each pass binds all five parameters, NULLs
            // included.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
#endif
    }
    ~Data() {
#ifdef QRD_BENCH_SQLITE
        sqlite3_close(db);
#endif
    }
    uint8_t* Record(int64_t i) { return records.data() + static_cast<size_t>(i) * static_cast<size_t>(size); }
    int64_t Count() const { return static_cast<int64_t>(rows.size()); }
};

inline Data& TheData() {
    static Data data;
    return data;
}

// Copying the bytes allows a field offset that is not aligned for the type.
inline int32_t I32(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline double F64(const uint8_t* p) {
    double v;
    std::memcpy(&v, p, 8);
    return v;
}

}  // namespace qrd::expr_bench
