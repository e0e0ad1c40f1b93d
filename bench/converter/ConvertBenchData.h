// What the converter's benchmarks share: the record counts from the environment, a
// temporary folder for the run, the peak resident memory of a measured step, and one
// table T of N records made once per run in each engine's format and in SQLite:
// ID Int32 (1..N ascending), Name String(20) ("name" + ID), Amount Double (ID * 0.25),
// Stamp DateTime (2026-01-01 plus ID seconds), with one index on ID. The random-index
// form of the table has a fifth field, Rnd Int32 (a hash of ID below 10^9), after ID,
// and a second index on it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <malloc.h>

#ifdef QRD_BENCH_SQLITE
#include "bench/common/SQLitePeer.h"
#endif

#include "platform/text/Unicode.h"
#include "qr4/components/QR4Main.h"
#include "qrd/components/QRDMain.h"
#include "tests/platform/os/TempFolder.h"

namespace converter::bench_data {

inline constexpr double StampBase = 46023.0;  // 2026-01-01 in days from 1899-12-30
inline constexpr double SecondsPerDay = 86400.0;

// The record counts named by the environment variable Name as a comma list, Default
// when it is unset or empty.
inline std::vector<int64_t> RecordCounts(const char* Name, const char* Default) {
    const char* text = std::getenv(Name);
    std::stringstream list(text != nullptr && *text != '\0' ? text : Default);
    std::vector<int64_t> counts;
    for (std::string item; std::getline(list, item, ',');)
        if (const int64_t n = std::atoll(item.c_str()); n > 0) counts.push_back(n);
    return counts;
}

inline platform_test::TempFolder& Folder() {
    static platform_test::TempFolder folder;
    return folder;
}

// The older engine's components run from the first use until the program ends.
inline void StartEngines() { static const qr4::TQR4ComponentsStartupGuard older; }

// ---- Peak resident memory ----

// A line "Name:   N kB" of /proc/self/status in MiB, 0 when it cannot be read.
inline double StatusMiB(const char* Name) {
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(Name) + ":";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(prefix, 0) == 0) return std::atof(line.c_str() + prefix.size()) / 1024.0;
    return 0;
}

// The peak resident memory of a measured step. Start hands freed heap back to the
// system and resets the high-water mark to the resident size, which it keeps as the
// base: what earlier runs of the same process left resident (the sources made, the
// heap's free lists) counts in the peak but not in the growth.
struct TPeakMemory {
    double Base = 0, Peak = 0, Growth = 0;

    void Start() {
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        Base = StatusMiB("VmRSS");
    }
    void Stop() {
        const double peak = StatusMiB("VmHWM");
        Peak = std::max(Peak, peak);
        Growth = std::max(Growth, peak - Base);
    }
};

// ---- The table in both engines' formats ----

inline const std::vector<std::pair<std::string, int>>& Fields(bool RandomIndex = false) {
    static const std::vector<std::pair<std::string, int>> fields{
        {"ID", qr4::aftInteger}, {"Name", qr4::aftString}, {"Amount", qr4::aftDouble}, {"Stamp", qr4::aftDateTime}};
    static const std::vector<std::pair<std::string, int>> withRandom{{"ID", qr4::aftInteger},
                                                                     {"Rnd", qr4::aftInteger},
                                                                     {"Name", qr4::aftString},
                                                                     {"Amount", qr4::aftDouble},
                                                                     {"Stamp", qr4::aftDateTime}};
    return RandomIndex ? withRandom : fields;
}
inline int32_t SizeOf(const std::string& Field) { return Field == "Name" ? 20 : 0; }

// The random-index field of record Id: a mix of its bits, below 10^9.
inline int32_t RandomOf(int64_t Id) {
    uint64_t z = static_cast<uint64_t>(Id) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<int32_t>((z ^ (z >> 31)) % 1000000000ull);
}

// The values of record Id, the table in insert state.
inline void FillRecord(platform::TDataSet& Table, int32_t Id, bool RandomIndex = false) {
    Table.FieldByName(u"ID")->SetAsInteger(Id);
    if (RandomIndex) Table.FieldByName(u"Rnd")->SetAsInteger(RandomOf(Id));
    Table.FieldByName(u"Name")->SetAsString(platform::Utf8ToWide("name" + std::to_string(Id)));
    Table.FieldByName(u"Amount")->SetAsFloat(Id * 0.25);
    Table.FieldByName(u"Stamp")->SetAsDateTime(StampBase + Id / SecondsPerDay);
}

// Records committed together while a table is filled: the older engine's transaction
// walks its parked changed pages on every page it releases, so one transaction of a
// million records would take longer than the runs it serves.
inline constexpr int32_t FillBatch = 10000;

// Opens the new table, fills it with Records records in transactions of FillBatch
// records and closes the table and its database.
template <typename TDatabase, typename TTable>
void FillInTransactions(TDatabase& Db, TTable& Table, int64_t Records, bool RandomIndex) {
    Table.Open();
    for (int32_t id = 1; id <= Records; ++id) {
        if (id % FillBatch == 1) Db.StartTransaction();
        Table.Append();
        FillRecord(Table, id, RandomIndex);
        Table.Post();
        if (id % FillBatch == 0 || id == Records) Db.Commit();
    }
    Table.Close();
    Db.Close();
}

// The file name of a source: the format, the record count and the form of the table.
inline std::string SourceName(const char* Prefix, int64_t Records, bool RandomIndex, const char* Extension) {
    return std::string(Prefix) + std::to_string(Records) + (RandomIndex ? "_random" : "") + Extension;
}

inline std::string MakeOlderSource(int64_t Records, bool RandomIndex) {
    const std::string path = Folder() / SourceName("source4_", Records, RandomIndex, ".qdb");
    qr4::TQR4Database db(nullptr);
    db.SetDatabaseName("BENCHSOURCE4");
    db.SetDatabaseFileName(platform::Utf8ToWide(path));
    db.CreateDatabase();
    db.Open();
    qr4::TQR4Table table(nullptr);
    table.SetDatabaseName(db.DatabaseName());
    table.SetTableName("T");
    for (const auto& [name, type] : Fields(RandomIndex))
        table.AdvFieldDefs().Add(name, static_cast<qr4::TQR4AdvancedFieldType>(type), SizeOf(name));
    table.IndexDefs().Add(u"PK_T", u"ID", platform::TIndexOptions{platform::ixPrimary});
    if (RandomIndex) table.IndexDefs().Add(u"IX_RND", u"Rnd", platform::TIndexOptions{});
    table.CreateTable();
    FillInTransactions(db, table, Records, RandomIndex);
    return path;
}

inline std::string MakeCurrentSource(int64_t Records, bool RandomIndex) {
    const std::string path = Folder() / SourceName("source5_", Records, RandomIndex, ".qdb");
    qrd::TQRDDatabase db(nullptr);
    db.SetDatabaseName("BENCHSOURCE5");
    db.SetDatabaseFileName(platform::Utf8ToWide(path));
    db.CreateDatabase();
    db.Open();
    qrd::TQRDTable table(nullptr);
    table.SetDatabaseName(db.DatabaseName());
    table.SetTableName(u"T");
    for (const auto& [name, type] : Fields(RandomIndex))
        table.AdvFieldDefs()->Add(platform::Utf8ToWide(name), static_cast<qrd::TQRDAdvancedFieldType>(type),
                                  SizeOf(name), false);
    table.IndexDefs().Add(u"PK_T", u"ID", platform::TIndexOptions{platform::ixPrimary});
    if (RandomIndex) table.IndexDefs().Add(u"IX_RND", u"Rnd", platform::TIndexOptions{});
    table.CreateTable();
    FillInTransactions(db, table, Records, RandomIndex);
    return path;
}

// The file of the table in the older format (Older) or the current one, made on first
// use.
inline const std::string& Source(bool Older, int64_t Records, bool RandomIndex = false) {
    StartEngines();
    static std::map<std::tuple<bool, int64_t, bool>, std::string> made;
    const auto key = std::make_tuple(Older, Records, RandomIndex);
    auto found = made.find(key);
    if (found == made.end())
        found = made.emplace(key, Older ? MakeOlderSource(Records, RandomIndex) : MakeCurrentSource(Records, RandomIndex))
                    .first;
    return found->second;
}

#ifdef QRD_BENCH_SQLITE

inline constexpr const char* SQLiteTable = "(id INTEGER NOT NULL, name TEXT, amount REAL, stamp TEXT)";
inline constexpr const char* SQLiteRandomTable =
    "(id INTEGER NOT NULL, rnd INTEGER, name TEXT, amount REAL, stamp TEXT)";
inline constexpr const char* SQLiteColumns = "id, name, amount, stamp";
inline constexpr const char* SQLiteRandomColumns = "id, rnd, name, amount, stamp";

// "2026-01-dd hh:nn:ss": ID seconds after 2026-01-01 00:00:00 (the counts here stay
// within January).
inline std::string StampText(int64_t Id) {
    const int64_t rest = Id % 86400;
    char text[32];
    std::snprintf(text, sizeof text, "2026-01-%02d %02d:%02d:%02d", static_cast<int>(1 + Id / 86400),
                  static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
    return text;
}

// The same table in SQLite, t with a unique index t_id on id (and t_rnd on rnd in the
// random-index form), made on first use.
inline const std::string& SQLiteSource(int64_t Records, bool RandomIndex = false) {
    static std::map<std::pair<int64_t, bool>, std::string> made;
    auto found = made.find({Records, RandomIndex});
    if (found != made.end()) return found->second;
    const std::string path = Folder() / SourceName("source_", Records, RandomIndex, ".sqlite");
    bench::SQLitePeer db(path);
    db.Exec(std::string("CREATE TABLE t") + (RandomIndex ? SQLiteRandomTable : SQLiteTable));
    db.Exec("CREATE UNIQUE INDEX t_id ON t(id)");
    if (RandomIndex) db.Exec("CREATE INDEX t_rnd ON t(rnd)");
    sqlite3_stmt* insert = db.Prepare(RandomIndex ? "INSERT INTO t VALUES (?, ?, ?, ?, ?)"
                                                  : "INSERT INTO t VALUES (?, ?, ?, ?)");
    db.Exec("BEGIN");
    for (int64_t id = 1; id <= Records; ++id) {
        const std::string name = "name" + std::to_string(id);
        const std::string stamp = StampText(id);
        int column = 1;
        sqlite3_bind_int64(insert, column++, id);
        if (RandomIndex) sqlite3_bind_int64(insert, column++, RandomOf(id));
        sqlite3_bind_text(insert, column++, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, column++, static_cast<double>(id) * 0.25);
        sqlite3_bind_text(insert, column++, stamp.c_str(), static_cast<int>(stamp.size()), SQLITE_TRANSIENT);
        db.Step(insert);
    }
    db.Exec("COMMIT");
    sqlite3_finalize(insert);
    return made.emplace(std::make_pair(Records, RandomIndex), path).first->second;
}

#endif  // QRD_BENCH_SQLITE

}  // namespace converter::bench_data
