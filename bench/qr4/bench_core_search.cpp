// The older engine's record search beside SQLite.
//
// The table of the table-core benchmark: ID (primary index), NAME, CITY, QTY, PRICE and
// CREATED, a second index on (CITY, NAME), on a plain database of 4096-byte pages through
// the stored-table double, filled in one transaction. SQLite 3 holds the same rows and
// indexes with page_size 4096.
//
// Point lookups: FindKey on ID with random keys, a tenth of them absent, each found
// record read; beside a prepared "SELECT * FROM t WHERE id = ?" stepped and reset.
// Ranged views: a range of one CITY on (CITY, NAME) (about 1,000 records each), the
// bitmap filled and walked; beside "SELECT * FROM t WHERE city = ? ORDER BY city, name"
// stepped to the end. The search's own cost: FindRecord with one key condition on ID
// beside the index's own FindRecord for the same key and the table's record count.
//
// The indexes are the B-tree's, registered as the index creator (said on the first line
// of the output). 100,000 records; QR4_BENCH_SEARCH_RECORDS sets another count.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef QRD_BENCH_SQLITE
#include <sqlite3.h>
#endif

#include "qr4/core/base/QR4RecordBitmap.h"
#include "qr4/core/base/QR4Transaction.h"
#include "qr4/crypto/streams/QR4StartUp.h"
#include "qr4/storage/tables/QR4BTreeIndex.h"
#include "tests/qr4/core/base/TableDoubles.h"
#include "tests/qr4/storage/tables/RecordFixture.h"
#include "tests/qr4/storage/tables/StoredTableDouble.h"

namespace {

#ifndef QR4_BENCH_SEARCH_RECORDS
// The guard lets a compiler definition take precedence over this default. The count sets the
// number of rows, of cities and of lookup keys together, so 5000 would give 5,000 rows, 5 cities
// and 5,000 keys.
#define QR4_BENCH_SEARCH_RECORDS 100'000
#endif
// Row IDs run from 0 to kRecords - 1. Absent lookup keys reach up to 2 * kRecords - 1, so twice
// the count has to fit in an int32_t. The division for kCities cuts off: 100,000 gives 100 cities
// and 2,500 gives 2. Under 1,000 it would give 0, and the floor of 1 keeps the modulo by kCities
// valid.
constexpr int32_t kRecords = QR4_BENCH_SEARCH_RECORDS;
// About 1,000 records per city.
constexpr int32_t kCities = kRecords / 1000 > 0 ? kRecords / 1000 : 1;

// One source record for both engines. The member order is the column order, which the field
// numbers 0 to 5 and the SQLite parameters 1 to 6 follow.
struct Row {
    int32_t ID;
    std::string Name;
    std::string City;
    int32_t Qty;
    double Price;
    double Created;
};

// Built on the first call and kept until the program ends, so both engines load the same rows and
// SQLite may bind their text without copying it.
const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = [] {
        // The fixed seed repeats the same data on each run. The braces below evaluate their items
        // from left to right, so the draws go to name, city, quantity, price and date in that
        // order; another order would change the data set.
        std::mt19937 random(2828);
        std::vector<Row> made;
        for (int32_t i = 0; i < kRecords; ++i)
            made.push_back({i, "name" + std::to_string(random() % 1000000), "city" + std::to_string(random() % kCities),
                            static_cast<int32_t>(random() % 1001), static_cast<double>(random() % 100000) / 100.0,
                            45000.0 + static_cast<double>(random() % 10000)});
        return made;
    }();
    return rows;
}

// Keys of the point lookups: a tenth of them beyond the stored IDs.
const std::vector<int32_t>& LookupKeys() {
    // Two draws make one key: the first decides whether it is absent, the second picks it. With
    // 100,000 records a first draw divisible by 10 gives a key from 100,000 to 199,999, which no
    // row has; the others give 0 to 99,999. Present keys may repeat. Both engines walk this same
    // list.
    static const std::vector<int32_t> keys = [] {
        std::mt19937 random(2929);
        std::vector<int32_t> made;
        for (int32_t i = 0; i < kRecords; ++i)
            made.push_back(random() % 10 == 0 ? kRecords + static_cast<int32_t>(random() % kRecords)
                                              : static_cast<int32_t>(random() % kRecords));
        return made;
    }();
    return keys;
}

// The position in this list is the field number passed to SetRecordBufferFieldData: ID is 0, CITY
// is 2, CREATED is 5. Moving an entry means changing Post and the key buffers with it. The longest
// generated name, "name999999", has 10 characters and fits the 30.
const std::vector<qr4::core_test::FieldSpec> kFields = {{"ID", qr4::aftInteger},   {"NAME", qr4::aftString, 30},
                                                        {"CITY", qr4::aftString, 20}, {"QTY", qr4::aftInteger},
                                                        {"PRICE", qr4::aftDouble},  {"CREATED", qr4::aftDateTime}};

// The B-tree as the index creator while a table of the benchmark lives.
struct TBTreeIndexes {
    TBTreeIndexes() { qr4::RegisterBTreeIndex(); }
    ~TBTreeIndexes() { qr4::UnregisterBTreeIndex(); }
    // A copy would unregister the creator a second time when it is destroyed, while the first
    // object still counts on it.
    TBTreeIndexes(const TBTreeIndexes&) = delete;
    TBTreeIndexes& operator=(const TBTreeIndexes&) = delete;
};

struct OursTable {
    // Each benchmark function builds a table of its own here, before its measured loop, so
    // creating and filling it stays out of the figures. The order matters: the table is entered in
    // the list, created, handed to the database, and only then opened through a cursor.
    OursTable() {
        qr4::StartUp();
        // The library may call a benchmark function several times while it looks for an iteration
        // count, and each call builds a new table. The static flag keeps the line from being
        // printed again.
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
        // Primary and unique are both set, and the IDs made by Rows() are distinct, so no insert
        // collides.
        primary->Primary = primary->Unique = true;
        primary->SetColumnCount(1);
        primary->GetColumn(0).FieldName = "ID";
        qr4::TQR4IndexDef* second = indexes.AddCreated();
        second->SetName("IX_CITY_NAME");
        second->SetColumnCount(2);
        second->GetColumn(0).FieldName = "CITY";
        second->GetColumn(1).FieldName = "NAME";
        qr4::TQR4ConstraintDefs constraints;
        Table->CreateTable(nullptr, fields.get(), &indexes, &constraints);
        Fixture.Data->AddTableData(Table.get());
        Cursor = std::make_unique<qr4::core_test::TTableCursor>(*Table, kFields, Fixture.Session.get());
        Table->OpenTable(Cursor.get());
        // The transaction is a local of this constructor, while the table keeps only a plain
        // pointer to it. The pointer is therefore cleared after the commit; otherwise it would
        // dangle once the constructor returns, and the benchmarks would run on it.
        qr4::TQR4Transaction transaction(Fixture.Session.get(), Fixture.Data);
        transaction.OpenTableForRead("T", false);
        Table->Transaction = &transaction;
        for (const Row& row : Rows()) Post(row);
        transaction.Commit(false);
        Table->Transaction = nullptr;
        // The object IDs are looked up by name after the table exists, and the benchmarks select
        // an index by putting one of them into the cursor or into a condition.
        IDIndex = Table->IndexManager()->IndexDefs().GetDefByName("IX_ID")->ObjectID;
        CityIndex = Table->IndexManager()->IndexDefs().GetDefByName("IX_CITY_NAME")->ObjectID;
    }
    // The cursor was built on the table, so it is closed and released before the table. The
    // fixture and the index registration go afterwards, as members.
    ~OursTable() {
        Table->CloseTable(Cursor.get());
        Cursor.reset();
        Table.reset();
    }
    void Post(const Row& row) {
        qr4::core_test::TTableCursor& c = *Cursor;
        uint8_t* buffer = c.FCurrentRecordBuffer;
        const qr4::TQR4FieldDefs& defs = *c.FieldDefs();
        // The record buffer is reused from row to row, so it is initialized before the six fields
        // are written. Numbers are passed by address, strings as pointers to their characters.
        c.InternalInitRecord(buffer, true);
        qr4::SetRecordBufferFieldData(0, defs, &row.ID, buffer);
        qr4::SetRecordBufferFieldData(1, defs, row.Name.c_str(), buffer);
        qr4::SetRecordBufferFieldData(2, defs, row.City.c_str(), buffer);
        qr4::SetRecordBufferFieldData(3, defs, &row.Qty, buffer);
        qr4::SetRecordBufferFieldData(4, defs, &row.Price, buffer);
        qr4::SetRecordBufferFieldData(5, defs, &row.Created, buffer);
        Table->InsertRecord(&c);
    }

    // Declared first, so the B-tree is registered before the other members are built and
    // unregistered after they are gone.
    TBTreeIndexes Indexes;
    qr4_tables_test::RecordFixture Fixture;
    std::unique_ptr<qr4_tables_test::TStoredTableDouble> Table;
    std::unique_ptr<qr4::core_test::TTableCursor> Cursor;
    int32_t IDIndex = -1;
    int32_t CityIndex = -1;
};

void BM_Ours_FindKey(benchmark::State& state) {
    OursTable ours;
    qr4::core_test::TTableCursor& c = *ours.Cursor;
    c.FIndexID = ours.IDIndex;
    c.FKeyBuffer = c.AllocateKeyRecordBuffer();
    // The key buffer is initialized once; in the loop only field 0 changes, and a key field count
    // of 1 limits the comparison to ID.
    c.InternalInitKeyBuffer(c.FKeyBuffer);
    c.FKeyFieldCount = 1;
    int64_t found = 0;
    for (auto _ : state) {
        for (int32_t key : LookupKeys()) {
            qr4::SetRecordBufferFieldData(0, *c.FieldDefs(), &key, c.FKeyBuffer);
            if (ours.Table->FindKey(&c, qr4::scEqual)) {
                // A successful FindKey is followed by a read of the record, so that the work
                // compares with SELECT *. An absent key skips the read.
                ours.Table->GetRecordBuffer(&c, qr4::grmCurrent);
                ++found;
            }
        }
    }
    state.counters["lookups_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kRecords, benchmark::Counter::kIsRate);
    // The total is divided by the iterations, which gives the hits of one pass over the keys:
    // about 90,000 of 100,000. The SQLite counterpart should show the same number, since keys and
    // rows are shared.
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
    // The buffer is freed and the cursor's pointer cleared while the table is still open, because
    // the destructor of OursTable closes the table with this same cursor afterwards.
    c.FreeRecordBuffer(c.FKeyBuffer);
    c.FKeyBuffer = nullptr;
    c.FIndexID = -1;
}
BENCHMARK(BM_Ours_FindKey)->Unit(benchmark::kMillisecond);

void BM_Ours_RangeOfOneCity(benchmark::State& state) {
    OursTable ours;
    qr4::core_test::TTableCursor& c = *ours.Cursor;
    c.FIndexID = ours.CityIndex;
    uint8_t* key = c.AllocateKeyRecordBuffer();
    c.InternalInitKeyBuffer(key);
    // One buffer serves as both ends of the range. With one key field on each side only CITY is
    // compared, so start and end are equal on it and the range takes in all names of that city.
    c.FRangeStartBuffer = c.FRangeEndBuffer = key;
    c.FRangeStartKeyFieldCount = c.FRangeEndKeyFieldCount = 1;
    int64_t walked = 0;
    int32_t city = 0;
    for (auto _ : state) {
        // The city changes with each iteration: city0, city1, up to city99, then city0 again with
        // 100 cities. The range therefore differs from the one before whenever there is more than
        // one city.
        const std::string name = "city" + std::to_string(city++ % kCities);
        // CITY is field 2 of the record although it is the first column of the index: the key
        // buffer is addressed by the table's field numbers.
        qr4::SetRecordBufferFieldData(2, *c.FieldDefs(), name.c_str(), key);
        ours.Table->ActivateRecordBitmap(&c);
        // The walk before this one ran to the end, so the position is set back to the start before
        // grmNext is asked for the first record.
        c.FirstPosition = true;
        c.LastPosition = false;
        while (ours.Table->GetRecordBuffer(&c, qr4::grmNext) == qr4::grrOK) ++walked;
    }
    state.counters["records"] = static_cast<double>(walked) / static_cast<double>(state.iterations());
    // Both range pointers refer to the one key buffer. They are cleared before it is freed, and it
    // is freed once.
    c.FRangeStartBuffer = c.FRangeEndBuffer = nullptr;
    c.FRecordBitmap->SetActive(false);
    c.FreeRecordBuffer(key);
    c.FIndexID = -1;
}
BENCHMARK(BM_Ours_RangeOfOneCity)->Unit(benchmark::kMillisecond);

// The same key found by the table's FindRecord and by the index alone: the difference
// is what building, merging and choosing the conditions cost.
void BM_Ours_FindRecordOneKey(benchmark::State& state) {
    OursTable ours;
    qr4::core_test::TTableCursor& c = *ours.Cursor;
    c.FIndexID = ours.IDIndex;
    uint8_t* key = c.AllocateKeyRecordBuffer();
    c.InternalInitKeyBuffer(key);
    // ID 0 belongs to the first row, so the key is found whatever positive record count is set.
    // The index benchmark below uses the same value, as the two times are meant to be subtracted.
    const int32_t value = 0;
    qr4::SetRecordBufferFieldData(0, *c.FieldDefs(), &value, key);
    qr4::TQR4ScanSearchCondition condition;
    condition.Condition = qr4::scEqual;
    condition.KeyRecordBuffer = key;
    condition.KeyFieldCount = 1;
    condition.IndexID = ours.IDIndex;
    qr4::TQR4RecordID result;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            ours.Table->FindRecord(&c, nullptr, &condition, true, true, &result, nullptr, false, false));
    c.FreeRecordBuffer(key);
    c.FIndexID = -1;
}
BENCHMARK(BM_Ours_FindRecordOneKey);

void BM_Index_FindRecordOneKey(benchmark::State& state) {
    OursTable ours;
    qr4::core_test::TTableCursor& c = *ours.Cursor;
    uint8_t* key = c.AllocateKeyRecordBuffer();
    c.InternalInitKeyBuffer(key);
    const int32_t value = 0;
    qr4::SetRecordBufferFieldData(0, *c.FieldDefs(), &value, key);
    qr4::TQR4ScanSearchCondition condition;
    condition.Condition = qr4::scEqual;
    condition.KeyRecordBuffer = key;
    condition.KeyFieldCount = 1;
    condition.IndexID = ours.IDIndex;
    qr4::TQR4Index* index = ours.Table->IndexManager()->OpenIndex(ours.IDIndex);
    std::vector<uint8_t> scratch(static_cast<size_t>(ours.Table->GetRecordSize()));
    qr4::TQR4RecordID result;
    for (auto _ : state) {
        // The search info is created and freed inside the loop, so its cost counts as part of the
        // index's own time.
        qr4::TQR4IndexSearchInfo* info = index->CreateSearchInfo();
        benchmark::DoNotOptimize(index->FindRecord(ours.Fixture.S, true, true, &condition, nullptr, scratch.data(),
                                                   result, info));
        index->FreeSearchInfo(info);
    }
    c.FreeRecordBuffer(key);
}
BENCHMARK(BM_Index_FindRecordOneKey);

// FindRecord first asks the table for its record count; the stored-table double reads
// its page-map file for that. Subtracted with the index's own time, what remains of
// FindRecordOneKey is the search's own cost.
void BM_Ours_RecordCount(benchmark::State& state) {
    OursTable ours;
    for (auto _ : state) benchmark::DoNotOptimize(ours.Table->InternalGetRecordCount());
}
BENCHMARK(BM_Ours_RecordCount);

// ---- SQLite ---------------------------------------------------------------------------------

#ifdef QRD_BENCH_SQLITE
struct SQLiteTable {
    SQLiteTable() {
        // The constructor makes the same data as OursTable: the index on (city, name) exists
        // before the rows arrive and is kept up with each insert, and one transaction encloses all
        // of them.
        Path = (Folder / "search.sqlite");
        if (sqlite3_open(Path.c_str(), &Db) != SQLITE_OK) throw std::runtime_error("cannot open SQLite");
        // SQLite takes a page size for a new database only before its first table is written, so
        // this comes ahead of CREATE TABLE.
        Exec("PRAGMA page_size=4096");
        // INTEGER PRIMARY KEY makes id the rowid itself, so a lookup by id searches the table's
        // own B-tree and no separate index.
        Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT NOT NULL, city TEXT, qty INTEGER, price REAL, "
             "created REAL)");
        Exec("CREATE INDEX ix_city_name ON t (city, name)");
        Exec("BEGIN");
        sqlite3_stmt* insert = Prepare("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?)");
        for (const Row& row : Rows()) {
            sqlite3_bind_int(insert, 1, row.ID);
            // SQLITE_STATIC leaves the text uncopied. That holds here because Rows() keeps its
            // strings until the program ends.
            sqlite3_bind_text(insert, 2, row.Name.c_str(), static_cast<int>(row.Name.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 3, row.City.c_str(), static_cast<int>(row.City.size()), SQLITE_STATIC);
            sqlite3_bind_int(insert, 4, row.Qty);
            sqlite3_bind_double(insert, 5, row.Price);
            sqlite3_bind_double(insert, 6, row.Created);
            sqlite3_step(insert);
            // A statement has to be reset before it can be bound again. The bindings survive the
            // reset, and the next row overwrites all six.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        Exec("COMMIT");
    }
    // sqlite3_close refuses with SQLITE_BUSY while statements are open, so whoever calls Prepare
    // must finalize the statement before this object goes.
    ~SQLiteTable() { sqlite3_close(Db); }
    void Exec(const char* sql) {
        if (sqlite3_exec(Db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(Db));
    }
    sqlite3_stmt* Prepare(const char* sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(Db, sql, -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(Db));
        return statement;
    }

    // Declared before the handle's path; the destructor body closes the database first, and the
    // folder is destroyed only after that.
    platform_test::TempFolder Folder;
    std::string Path;
    sqlite3* Db = nullptr;
};

void BM_SQLite_PointLookup(benchmark::State& state) {
    SQLiteTable peer;
    sqlite3_stmt* select = peer.Prepare("SELECT * FROM t WHERE id = ?");
    int64_t found = 0;
    for (auto _ : state) {
        for (int32_t key : LookupKeys()) {
            sqlite3_bind_int(select, 1, key);
            while (sqlite3_step(select) == SQLITE_ROW) ++found;
            sqlite3_reset(select);
        }
    }
    sqlite3_finalize(select);
    state.counters["lookups_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kRecords, benchmark::Counter::kIsRate);
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SQLite_PointLookup)->Unit(benchmark::kMillisecond);

void BM_SQLite_RangeOfOneCity(benchmark::State& state) {
    SQLiteTable peer;
    sqlite3_stmt* select = peer.Prepare("SELECT * FROM t WHERE city = ? ORDER BY city, name");
    int64_t walked = 0;
    int32_t city = 0;
    for (auto _ : state) {
        const std::string name = "city" + std::to_string(city++ % kCities);
        // The name dies at the end of the iteration while the binding outlasts the reset, so
        // SQLite is told to take its own copy.
        sqlite3_bind_text(select, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        while (sqlite3_step(select) == SQLITE_ROW) ++walked;
        sqlite3_reset(select);
    }
    sqlite3_finalize(select);
    state.counters["records"] = static_cast<double>(walked) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SQLite_RangeOfOneCity)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
