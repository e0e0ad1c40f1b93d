// The older engine's table core beside its references.
//
// Insert: a table of ID (primary index), NAME varchar(30) NOT NULL, CITY varchar(20),
// QTY under CHECK 0..1000, PRICE and CREATED, with a second index on (CITY, NAME), on a
// plain database of 4096-byte pages through the stored-table double; every record gets
// its defaults, passes CheckConstraints and goes through the table's insert, (a) all in
// one transaction ended by Commit(False), (b) outside a transaction, each applied at
// once. Two more rows leave out the CHECK and the second index. SQLite 3 runs the same
// rows: (a) one transaction with synchronous=OFF, (b) autocommit with journal_mode=DELETE
// and synchronous=NORMAL, and again with synchronous=OFF.
//
// The indexes are the B-tree's, registered as the index creator (said on the first line
// of the output). 100,000 records in (a) and a tenth of them in (b); QR4_BENCH_CORE_RECORDS
// sets another count for (a).
//
// Bitmap navigation: ids shown in an unsorted order, then walked with GetRecord(grmNext)
// from first to last, beside a walk over a std::vector of the same ids; 1,000,000 and
// 10,000 ids. Record numbers of a sorted list beside std::lower_bound.
//
// Buffer cache: GetBuffer/FreeBuffer pairs with four buffers lent, beside the engine
// memory manager's allocation and release of the same size, and malloc/free.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#ifdef QRD_BENCH_SQLITE
#include <sqlite3.h>
#endif

#include "qr4/core/base/QR4RecordBitmap.h"
#include "qr4/core/base/QR4Transaction.h"
#include "qr4/crypto/streams/QR4StartUp.h"
#include "qr4/storage/tables/QR4BTreeIndex.h"
#include "tests/qr4/core/base/DatabaseDataDoubles.h"
#include "tests/qr4/core/base/TableDoubles.h"
#include "tests/qr4/storage/tables/RecordFixture.h"
#include "tests/qr4/storage/tables/StoredTableDouble.h"

namespace {

#ifndef QR4_BENCH_CORE_RECORDS
// Applies only when the compiler command sets no count. The number of cities below is fixed at 500
// and does not follow it.
#define QR4_BENCH_CORE_RECORDS 100'000
#endif
constexpr int32_t kRecords = QR4_BENCH_CORE_RECORDS;
// Integer division, so 100,000 gives 10,000 and a count below 10 gives 0. The insert loops take
// this many rows from the front of Rows().
constexpr int32_t kAutocommitRecords = kRecords / 10;

struct Row {
    int32_t ID;
    std::string Name;
    std::string City;
    int32_t Qty;
    double Price;
    double Created;
};

// Built once and shared by both engines. IDs are distinct and ascending, so the primary key
// accepts each row and receives its keys in order, while the (CITY, NAME) keys arrive scattered.
// With 500 cities, 100,000 rows make about 200 per city.
const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = [] {
        // The fixed seed repeats the data on each run. Qty is drawn modulo 1001, giving 0 to 1000
        // with both ends, so no row fails the CHECK and the insert figures contain no refused
        // rows.
        std::mt19937 random(2727);
        std::vector<Row> made;
        for (int32_t i = 0; i < kRecords; ++i)
            made.push_back({i, "name" + std::to_string(random() % 1000000), "city" + std::to_string(random() % 500),
                            static_cast<int32_t>(random() % 1001), static_cast<double>(random() % 100000) / 100.0,
                            45000.0 + static_cast<double>(random() % 10000)});
        return made;
    }();
    return rows;
}

// Runs the body once and returns the seconds it took. The steady clock cannot be set back, so the
// difference is not disturbed by a change of the system time. Setup placed outside the body is not
// counted.
template <class Body>
double Timed(Body body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Hands the measured seconds to the library, which uses them only for benchmarks registered with
// UseManualTime. The counter is already a rate: 100,000 records in 2 seconds give 50,000. It is
// assigned, not added up, which suits the single iteration these benchmarks run.
void Report(benchmark::State& state, double seconds, int32_t records) {
    state.SetIterationTime(seconds);
    state.counters["records_per_s"] = static_cast<double>(records) / seconds;
}

// ---- Ours ---------------------------------------------------------------------------------------

const std::vector<qr4::core_test::FieldSpec> kFields = {{"ID", qr4::aftInteger},   {"NAME", qr4::aftString, 30},
                                                        {"CITY", qr4::aftString, 20}, {"QTY", qr4::aftInteger},
                                                        {"PRICE", qr4::aftDouble},  {"CREATED", qr4::aftDateTime}};

// The B-tree as the index creator while a table of the benchmark lives.
struct TBTreeIndexes {
    TBTreeIndexes() { qr4::RegisterBTreeIndex(); }
    ~TBTreeIndexes() { qr4::UnregisterBTreeIndex(); }
    // Copying is ruled out because the copy's destructor would take the registration away from the
    // object that still needs it.
    TBTreeIndexes(const TBTreeIndexes&) = delete;
    TBTreeIndexes& operator=(const TBTreeIndexes&) = delete;
};

struct OursTable {
    // Builds an empty, opened table; filling it is left to the benchmarks, so that they can time
    // it. The two flags leave out the CHECK or the second index, and the difference from the full
    // table shows what each one costs.
    OursTable(bool WithCheck, bool WithSecondIndex) {
        qr4::StartUp();
        // A new table is built for each benchmark run; the static flag limits the message to the
        // first.
        static bool said = false;
        if (!said) {
            std::printf("indexes: the B-tree index\n");
            said = true;
        }
        Fixture.Open({{"ID", qr4::bftSignedInt32}}, {}, true);
        qr4_tables_test::TStoredTableDouble::EnterInTableList(Fixture.Data, "T");
        Table = std::make_unique<qr4_tables_test::TStoredTableDouble>(Fixture.Data, "T", Fixture.Owner.ID,
                                                                      Fixture.PFSMapPageNo);
        Table->Session = Fixture.S;
        auto fields = qr4::core_test::MakeFieldDefs(kFields);
        qr4::TQR4IndexDefs indexes;
        qr4::TQR4IndexDef* primary = indexes.AddCreated();
        primary->SetName("IX_ID");
        primary->Primary = true;
        primary->SetColumnCount(1);
        primary->GetColumn(0).FieldName = "ID";
        if (WithSecondIndex) {
            qr4::TQR4IndexDef* second = indexes.AddCreated();
            second->SetName("IX_CITY_NAME");
            second->SetColumnCount(2);
            second->GetColumn(0).FieldName = "CITY";
            second->GetColumn(1).FieldName = "NAME";
        }
        qr4::TQR4ConstraintDefs constraints;
        qr4::TQR4ConstraintDefPrimary* pk = constraints.AddPK();
        pk->SetName("PK");
        // The primary key constraint refers to its index by name, so this has to stay equal to the
        // name given to the index above.
        pk->IndexName = "IX_ID";
        pk->Columns.push_back({"ID", 0});
        qr4::TQR4ConstraintDefNotNull* notNull = constraints.AddNotNull();
        notNull->SetName("NN");
        notNull->ColumnName = "NAME";
        if (WithCheck) {
            qr4::TQR4ConstraintDefCheck* check = constraints.AddCheck();
            check->SetName("C");
            check->ColumnName = "QTY";
            // These bounds are the range from which Rows() draws Qty. Narrowing them would make
            // the checks refuse rows.
            check->MinValue().SetAsInteger(0);
            check->MaxValue().SetAsInteger(1000);
        }
        Table->CreateTable(nullptr, fields.get(), &indexes, &constraints);
        Fixture.Data->AddTableData(Table.get());
        // The cursor is built on the finished table, and Post writes through the cursor's record
        // buffer.
        Cursor = std::make_unique<qr4::core_test::TTableCursor>(*Table, kFields, Fixture.Session.get());
        Table->OpenTable(Cursor.get());
    }
    // The transaction goes first, while the session and database it was given still exist. It is
    // empty when the rows were inserted outside a transaction, and the reset then does nothing.
    // The cursor follows, and the table it was built on goes last.
    ~OursTable() {
        Transaction.reset();
        Table->CloseTable(Cursor.get());
        Cursor.reset();
        Table.reset();
    }

    // The small cursor's post: defaults, the checks, the table's insert.
    void Post(const Row& row) {
        qr4::core_test::TTableCursor& c = *Cursor;
        uint8_t* buffer = c.FCurrentRecordBuffer;
        const qr4::TQR4FieldDefs& defs = *c.FieldDefs();
        // The one buffer serves all rows, so it is initialized for each. The defaults come next
        // and the row's values after them; in the other order the defaults could overwrite the
        // values.
        c.InternalInitRecord(buffer, true);
        Table->ApplyDefaultValuesToRecordBuffer(&c, buffer, true);
        qr4::SetRecordBufferFieldData(0, defs, &row.ID, buffer);
        qr4::SetRecordBufferFieldData(1, defs, row.Name.c_str(), buffer);
        qr4::SetRecordBufferFieldData(2, defs, row.City.c_str(), buffer);
        qr4::SetRecordBufferFieldData(3, defs, &row.Qty, buffer);
        qr4::SetRecordBufferFieldData(4, defs, &row.Price, buffer);
        qr4::SetRecordBufferFieldData(5, defs, &row.Created, buffer);
        // Runs when all fields are filled and before the insert, so the constraints see the final
        // record. Both calls lie in the timed part, as SQLite too checks its constraints during
        // the insert.
        Table->CheckConstraints(&c, Fixture.S, buffer, nullptr, true, c.CurrentRecordID, false);
        Table->InsertRecord(&c);
    }

    // As the first member it is built before and destroyed after the fixture and the table that
    // use the registered index.
    TBTreeIndexes Indexes;
    qr4_tables_test::RecordFixture Fixture;
    std::unique_ptr<qr4_tables_test::TStoredTableDouble> Table;
    std::unique_ptr<qr4::core_test::TTableCursor> Cursor;
    // Set only by the one-transaction benchmark. Where it stays empty, the table's own transaction
    // pointer is left alone too, and each post is applied by itself.
    std::unique_ptr<qr4::TQR4Transaction> Transaction;
};

// range(0): with the CHECK; range(1): with the second index.
void BM_Ours_InsertInOneTransaction(benchmark::State& state) {
    const std::vector<Row>& rows = Rows();  // made before any timed part
    for (auto _ : state) {
        // A new table for each iteration, built before the clock starts, so the inserts begin with
        // an empty one.
        OursTable ours(state.range(0) != 0, state.range(1) != 0);
        const double seconds = Timed([&] {
            // The timed part runs from creating the transaction to its commit, so the cost of
            // applying the collected changes is included.
            ours.Transaction = std::make_unique<qr4::TQR4Transaction>(ours.Fixture.Session.get(), ours.Fixture.Data);
            ours.Transaction->OpenTableForRead("T", false);
            ours.Table->Transaction = ours.Transaction.get();
            for (const Row& row : rows) ours.Post(row);
            ours.Transaction->Commit(false);
            // Clears the table's plain pointer while the transaction still exists; the object
            // itself is released later by the destructor of OursTable, outside the timing.
            ours.Table->Transaction = nullptr;
        });
        Report(state, seconds, kRecords);
    }
}
// The pairs are (CHECK, second index): everything, then without the CHECK, then without the second
// index. One iteration each, because an iteration loads the whole record set.
BENCHMARK(BM_Ours_InsertInOneTransaction)
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_Ours_InsertEachApplied(benchmark::State& state) {
    const std::vector<Row>& rows = Rows();
    for (auto _ : state) {
        OursTable ours(true, true);
        const double seconds = Timed([&] {
            // No transaction is opened here, so the time contains the cost of applying each record
            // separately. The rows are the first kAutocommitRecords of the set.
            for (int32_t i = 0; i < kAutocommitRecords; ++i) ours.Post(rows[static_cast<size_t>(i)]);
        });
        Report(state, seconds, kAutocommitRecords);
    }
}
BENCHMARK(BM_Ours_InsertEachApplied)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- SQLite -------------------------------------------------------------------------------------

#ifdef QRD_BENCH_SQLITE

struct Peer {
    Peer(bool WithCheck, bool WithSecondIndex, const char* Synchronous) {
        Path = std::string(Folder / "peer.sqlite");
        if (sqlite3_open(Path.c_str(), &Db) != SQLITE_OK) throw std::runtime_error("cannot open SQLite");
        // The page size must be set before the first table is written, since it is fixed for the
        // file from then on.
        Exec("PRAGMA page_size=4096");
        Exec("PRAGMA journal_mode=DELETE");
        Exec((std::string("PRAGMA synchronous=") + Synchronous).c_str());
        // Declared INT and not INTEGER, so id is no alias of the rowid: SQLite keeps a separate
        // unique index for it. An insert thus maintains a primary index beside the table.
        Exec(WithCheck ? "CREATE TABLE t(id INT PRIMARY KEY, name TEXT NOT NULL, city TEXT, "
                         "qty INT CHECK (qty BETWEEN 0 AND 1000), price REAL, created REAL)"
                       : "CREATE TABLE t(id INT PRIMARY KEY, name TEXT NOT NULL, city TEXT, qty INT, price REAL, "
                         "created REAL)");
        if (WithSecondIndex) Exec("CREATE INDEX ix_city_name ON t(city, name)");
        Insert = nullptr;
        // Prepared once and reused by each Post. It comes after CREATE TABLE because SQLite
        // compiles a statement against the existing schema.
        if (sqlite3_prepare_v2(Db, "INSERT INTO t VALUES (?, ?, ?, ?, ?, ?)", -1, &Insert, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(Db));
    }
    // The statement is finalized before the close, which would otherwise fail with SQLITE_BUSY.
    // The folder is destroyed after this body, when the file is no longer open.
    ~Peer() {
        sqlite3_finalize(Insert);
        sqlite3_close(Db);
    }
    void Exec(const char* sql) {
        if (sqlite3_exec(Db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(Db));
    }
    void Post(const Row& row) {
        sqlite3_bind_int(Insert, 1, row.ID);
        // The row's text is bound without a copy; it belongs to the static vector of Rows() and
        // outlives the statement.
        sqlite3_bind_text(Insert, 2, row.Name.c_str(), static_cast<int>(row.Name.size()), SQLITE_STATIC);
        sqlite3_bind_text(Insert, 3, row.City.c_str(), static_cast<int>(row.City.size()), SQLITE_STATIC);
        sqlite3_bind_int(Insert, 4, row.Qty);
        sqlite3_bind_double(Insert, 5, row.Price);
        sqlite3_bind_double(Insert, 6, row.Created);
        sqlite3_step(Insert);
        // Makes the statement ready for the next bind and, outside BEGIN and COMMIT, also ends the
        // use of this row's implicit transaction.
        sqlite3_reset(Insert);
    }

    platform_test::TempFolder Folder;
    std::string Path;
    sqlite3* Db = nullptr;
    sqlite3_stmt* Insert = nullptr;
};

void BM_SQLite_InsertInOneTransaction(benchmark::State& state) {
    const std::vector<Row>& rows = Rows();
    for (auto _ : state) {
        // With synchronous=OFF SQLite hands its writes to the operating system without waiting for
        // the disk, so this measures the insert work more than the device.
        Peer peer(state.range(0) != 0, state.range(1) != 0, "OFF");
        const double seconds = Timed([&] {
            peer.Exec("BEGIN");
            for (const Row& row : rows) peer.Post(row);
            peer.Exec("COMMIT");
        });
        Report(state, seconds, kRecords);
    }
}
BENCHMARK(BM_SQLite_InsertInOneTransaction)
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// range(0): 1 for synchronous=NORMAL, 0 for OFF.
void BM_SQLite_InsertAutocommit(benchmark::State& state) {
    const std::vector<Row>& rows = Rows();
    for (auto _ : state) {
        Peer peer(true, true, state.range(0) != 0 ? "NORMAL" : "OFF");
        const double seconds = Timed([&] {
            // Without BEGIN each insert is a transaction of its own. With journal_mode=DELETE that
            // means a rollback journal made and deleted per row, and with NORMAL waits for the
            // disk as well.
            for (int32_t i = 0; i < kAutocommitRecords; ++i) peer.Post(rows[static_cast<size_t>(i)]);
        });
        Report(state, seconds, kAutocommitRecords);
    }
}
BENCHMARK(BM_SQLite_InsertAutocommit)->Arg(1)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

#endif

// ---- Bitmap navigation --------------------------------------------------------------------------

// Ids 1..n in a shuffled order, as an index would give them.
std::vector<qr4::TQR4RecordID> ShuffledIds(int64_t n) {
    std::vector<qr4::TQR4RecordID> ids;
    for (int64_t i = 1; i <= n; ++i) ids.push_back({static_cast<int32_t>(i), 0});
    // The generator is made anew with the same seed, so two calls with the same n return the same
    // order. The bitmap and the vector are therefore walked over identical sequences.
    std::shuffle(ids.begin(), ids.end(), std::mt19937(5));
    return ids;
}

struct BitmapTable {
    BitmapTable() : Table(&Database, "T") {}
    // Declared before the table, which is given its address, so it is built first and destroyed
    // last.
    qr4::core_test::TDatabaseDataDouble Database;
    qr4::core_test::TTableDouble Table;
};

void BM_Bitmap_WalkNext(benchmark::State& state) {
    qr4::StartUp();
    BitmapTable table;
    qr4::TQR4RecordBitmap bitmap(&table.Table);
    bitmap.SetActive(true);
    // Filling happens before the measured loop, so only navigation is timed. The bitmap is made
    // active before the first id is shown.
    for (const auto& id : ShuffledIds(state.range(0))) bitmap.ShowRecord(id);
    for (auto _ : state) {
        // A fresh info object with FirstPosition set starts the walk again from the beginning in
        // each iteration.
        qr4::TQR4NavigationInfo info;
        info.FirstPosition = true;
        info.GetRecordMode = qr4::grmNext;
        int64_t steps = 0;
        while (true) {
            bitmap.GetRecord(info);
            // The result comes back inside info. The walk ends with the first answer that is not
            // grrOK, so 10,000 ids take 10,001 calls.
            if (info.GetRecordResult != qr4::grrOK) break;
            info.FirstPosition = false;  // the bitmap sets only the id and the result
            ++steps;
        }
        const int64_t walked = steps;
        benchmark::DoNotOptimize(walked);
        // Guards the figure: a walk that stopped early would look fast, so a wrong count is
        // reported as an error.
        if (walked != state.range(0)) state.SkipWithError("the walk missed ids");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Bitmap_WalkNext)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_Vector_Walk(benchmark::State& state) {
    const auto ids = ShuffledIds(state.range(0));
    for (auto _ : state) {
        // Summing makes the loop read each element, and DoNotOptimize keeps the sum. It needs 64
        // bits: the page numbers 1 to 1,000,000 add up to 500,000,500,000.
        int64_t sum = 0;
        for (const auto& id : ids) sum += id.PageNo;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Vector_Walk)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_Bitmap_RecNoOfSortedIds(benchmark::State& state) {
    qr4::StartUp();
    BitmapTable table;
    qr4::TQR4RecordBitmap bitmap(&table.Table);
    bitmap.SetActive(true);
    // Here the ids are shown in ascending order, unlike in the walk above, because the comparison
    // is with a binary search in a sorted list.
    for (int32_t i = 1; i <= 100'000; ++i) bitmap.ShowRecord({i, 0});
    std::mt19937 random(7);
    // The modulo gives 0 to 99,999 and the added 1 makes it 1 to 100,000, so the id looked for is
    // present. The draw lies inside the measured time, in the vector version as well.
    for (auto _ : state) benchmark::DoNotOptimize(bitmap.GetRecNoByRecordID({static_cast<int32_t>(random() % 100'000) + 1, 0}));
}
BENCHMARK(BM_Bitmap_RecNoOfSortedIds);

void BM_Vector_LowerBound(benchmark::State& state) {
    std::vector<int32_t> ids(100'000);
    // Fills in 1 to 100,000, so a wanted value stands at index wanted - 1. The seed is the same as
    // in the bitmap version, so both look up the same sequence.
    std::iota(ids.begin(), ids.end(), 1);
    std::mt19937 random(7);
    for (auto _ : state) {
        const int32_t wanted = static_cast<int32_t>(random() % 100'000) + 1;
        benchmark::DoNotOptimize(std::lower_bound(ids.begin(), ids.end(), wanted));
    }
}
BENCHMARK(BM_Vector_LowerBound);

// ---- Buffer cache -------------------------------------------------------------------------------

constexpr int32_t kBufferSize = 120;

void BM_Cache_GetFree(benchmark::State& state) {
    qr4::StartUp();
    qr4::TQR4RecordBufferCache cache(kBufferSize);
    // These four stay lent during the whole loop, so the timed pair works on a cache that already
    // has buffers out. They are returned at the end, before the cache is destroyed.
    uint8_t* lent[4];
    for (uint8_t*& b : lent) b = cache.GetBuffer();
    for (auto _ : state) {
        uint8_t* buffer = cache.GetBuffer();
        benchmark::DoNotOptimize(buffer);
        cache.FreeBuffer(buffer);
    }
    for (uint8_t* b : lent) cache.FreeBuffer(b);
}
BENCHMARK(BM_Cache_GetFree);

void BM_MemoryManager_GetFree(benchmark::State& state) {
    qr4::StartUp();
    for (auto _ : state) {
        // The same size as the cache's buffers, so the three benchmarks of this group differ only
        // in where the memory comes from.
        void* buffer = qr4::MemoryManager->GetMem(kBufferSize);
        benchmark::DoNotOptimize(buffer);
        qr4::MemoryManager->FreeAndNilMem(buffer);
    }
}
BENCHMARK(BM_MemoryManager_GetFree);

void BM_Malloc_Free(benchmark::State& state) {
    for (auto _ : state) {
        void* buffer = std::malloc(kBufferSize);
        // Lets the pointer escape; a compiler may otherwise remove a malloc and free pair whose
        // memory is not used, and the loop would measure nothing.
        benchmark::DoNotOptimize(buffer);
        std::free(buffer);
    }
}
BENCHMARK(BM_Malloc_Free);

}  // namespace
