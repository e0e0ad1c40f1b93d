// What the older engine's component benchmarks share: the record count, the seeded
// record i of (ID Integer, NAME String(40), AMOUNT Double, DAY Date), that table made
// and filled through the components, the timing report and a thin SQLite connection.
#pragma once

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/text/CodePage.h"
#include "qr4/components/QR4Main.h"

#ifdef QRD_BENCH_SQLITE
#include "bench/common/SQLitePeer.h"
#endif

namespace qr4::bench_support {

using Clock = std::chrono::steady_clock;

// QR4_BENCH_COMPONENTS_RECORDS sets the record count; 100,000 otherwise.
inline int64_t RecordCount() {
    const char* text = std::getenv("QR4_BENCH_COMPONENTS_RECORDS");
    const int64_t count = text != nullptr ? std::atoll(text) : 0;
    return count > 0 ? count : 100000;
}

inline uint64_t Mix(uint64_t X) {
    X += 0x9E3779B97F4A7C15ULL;
    X = (X ^ (X >> 30)) * 0xBF58476D1CE4E5B9ULL;
    X = (X ^ (X >> 27)) * 0x94D049BB133111EBULL;
    return X ^ (X >> 31);
}

// One record of the seeded generator; ID is its number.
struct Row {
    explicit Row(int64_t I) {
        const uint64_t r = Mix(static_cast<uint64_t>(I));
        Id = static_cast<int32_t>(I);
        Name = "name " + std::to_string(r % 100000000) + " of the benchmark";
        Amount = static_cast<double>(r % 1000000) / 7.0;
        Day = 40000 + static_cast<int32_t>(r % 10000);
    }
    int32_t Id;
    std::string Name;
    double Amount;
    int32_t Day;  // days since 1899-12-30
};

inline double PeakRSSMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

inline double Since(Clock::time_point Start) {
    return std::chrono::duration<double>(Clock::now() - Start).count();
}

// The timed part as manual time, with its item rate and the peak RSS.
inline void Report(benchmark::State& State, int64_t Items, double Seconds) {
    State.SetIterationTime(Seconds);
    State.counters["items_per_s"] = static_cast<double>(Items) / Seconds;
    State.counters["peak_RSS_MB"] = PeakRSSMegabytes();
}

// The components start once and stay until the program ends.
inline void StartComponents() {
    static const qr4::TQR4ComponentsStartupGuard startup;
}

// A new database component Name on the file Path, 4 KiB pages; the file is created
// when Create is set.
inline std::unique_ptr<qr4::TQR4Database> MakeDatabase(const std::string& Name, const std::string& Path,
                                                       bool Create = true) {
    StartComponents();
    auto database = std::make_unique<qr4::TQR4Database>(nullptr);
    database->SetDatabaseName(Name);
    database->SetDatabaseFileNameAnsi(Path);
    database->Options().SetPageSize(4096);
    if (Create) database->CreateDatabase();
    return database;
}

// A table component on TableName of the database DatabaseName with the four record
// fields and the primary index PK on ID, created in the file when Create is set; it
// stays closed.
inline std::unique_ptr<qr4::TQR4Table> MakeRowTable(const std::string& DatabaseName, const std::string& TableName,
                                                    bool Create = true) {
    auto table = std::make_unique<qr4::TQR4Table>(nullptr);
    table->SetDatabaseName(DatabaseName);
    table->SetTableName(TableName);
    table->AdvFieldDefs().Add("ID", qr4::aftInteger, 0, true);
    table->AdvFieldDefs().Add("NAME", qr4::aftString, 40);
    table->AdvFieldDefs().Add("AMOUNT", qr4::aftDouble);
    table->AdvFieldDefs().Add("DAY", qr4::aftDate);
    table->IndexDefs().Add(u"PK", u"ID", {platform::ixPrimary, platform::ixUnique});
    if (Create) table->CreateTable();
    table->SetIndexName("PK");
    return table;
}

// Appends records First .. First + Count - 1 to the open table (Append, four field
// writes, Post) in the caller's transaction.
inline void AppendRows(qr4::TQR4Table& Table, int64_t First, int64_t Count) {
    platform::TField* id = Table.FieldByName(u"ID");
    platform::TField* name = Table.FieldByName(u"NAME");
    platform::TField* amount = Table.FieldByName(u"AMOUNT");
    platform::TField* day = Table.FieldByName(u"DAY");
    for (int64_t i = First; i < First + Count; ++i) {
        const Row row(i);
        Table.Append();
        id->SetAsInteger(row.Id);
        name->SetAsString(platform::AnsiToWide(row.Name));
        amount->SetAsFloat(row.Amount);
        day->SetAsDateTime(row.Day);
        Table.Post();
    }
}

#ifdef QRD_BENCH_SQLITE

// The same table in SQLite, for a CREATE TABLE after the table name.
inline constexpr const char* SQLiteRowColumns = "(id INTEGER PRIMARY KEY, name TEXT, amount REAL, day INTEGER)";

// A SQLite connection on Path with 4 KiB pages and synchronous=NORMAL in the given
// journal mode, with the rows of these benchmarks.
class SQLiteConnection : public bench::SQLitePeer {
public:
    SQLiteConnection(const std::string& Path, const char* JournalMode) : SQLitePeer(Path, JournalMode) {}

    // Binds record i to the four parameters of Insert and runs it.
    void InsertRow(sqlite3_stmt* Insert, int64_t I) {
        const Row row(I);
        sqlite3_bind_int(Insert, 1, row.Id);
        sqlite3_bind_text(Insert, 2, row.Name.c_str(), static_cast<int>(row.Name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(Insert, 3, row.Amount);
        sqlite3_bind_int(Insert, 4, row.Day);
        Step(Insert);
    }
    int64_t Count(const std::string& Table) {
        sqlite3_stmt* count = Prepare(("SELECT count(*) FROM " + Table).c_str());
        sqlite3_step(count);
        const int64_t n = sqlite3_column_int64(count, 0);
        sqlite3_finalize(count);
        return n;
    }
};

#endif  // QRD_BENCH_SQLITE

}  // namespace qr4::bench_support
