#pragma once
// The rows of the query data set shared by both engines' query tests: plain C++ values
// from a fixed seed, no engine type. Each engine's QueryDataSet.h writes them into its
// own database and into an SQLite database, so that the same statements can be compared.
//
// Tables (every text printable ASCII of mixed case, some with "%", "_" and blanks;
// every double a multiple of 0.25, so that sums and comparisons are exact):
//   emp  (ID INTEGER primary, NAME VARCHAR(20), DEPT_ID INTEGER, SALARY DOUBLE,
//         BONUS INTEGER, TITLE VARCHAR(12))            2,000 rows
//   dept (ID INTEGER primary, DNAME VARCHAR(20), BUDGET DOUBLE)   40 rows; some without
//         employees, and some employees point at departments that do not exist
//   proj (ID INTEGER primary, EMP_ID INTEGER, HOURS INTEGER)      300 rows
//   dups (K INTEGER, S VARCHAR(12))                        500 rows of few distinct values
//   one  (V INTEGER)                                       1 row
//   none (V INTEGER)                                       no row

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace query_rows {

enum class ColumnKind { Integer, Double, Text };

struct Column {
    std::string Name;
    ColumnKind Kind;
    int32_t Size = 0;  // characters of a text column
};

// One value: nullopt is NULL; a number or a text otherwise.
struct Value {
    bool Null = true;
    int64_t Int = 0;
    double Double = 0;
    std::string Text;
};

struct Table {
    std::string Name;
    std::vector<Column> Columns;
    bool PrimaryOnFirst = false;
    std::vector<std::vector<Value>> Rows;
};

inline Value Int(int64_t V) { return Value{false, V, 0, {}}; }
inline Value Dbl(double V) { return Value{false, 0, V, {}}; }
inline Value Txt(std::string V) { return Value{false, 0, 0, std::move(V)}; }
inline Value Null() { return Value{}; }

class Generator {
public:
    explicit Generator(uint64_t Seed) : FRandom(Seed) {}

    int64_t Below(int64_t N) { return static_cast<int64_t>(FRandom() % static_cast<uint64_t>(N)); }
    bool Percent(int P) { return Below(100) < P; }
    std::string Word(int MinLength, int MaxLength) {
        static const std::string letters = "abcdefgHIJKLMnopqrSTUvwxyZ";
        static const std::string extras = "%_ ";
        const int64_t length = MinLength + Below(MaxLength - MinLength + 1);
        std::string word;
        for (int64_t i = 0; i < length; ++i) {
            if (i > 0 && Percent(4))
                word += extras[static_cast<size_t>(Below(3))];
            else
                word += letters[static_cast<size_t>(Below(static_cast<int64_t>(letters.size())))];
        }
        return word;
    }

private:
    std::mt19937_64 FRandom;
};

inline std::vector<Table> MakeTables(uint64_t Seed = 20261217) {
    Generator g(Seed);
    std::vector<Table> tables;
    Table emp{"emp",
              {{"ID", ColumnKind::Integer}, {"NAME", ColumnKind::Text, 20}, {"DEPT_ID", ColumnKind::Integer},
               {"SALARY", ColumnKind::Double}, {"BONUS", ColumnKind::Integer}, {"TITLE", ColumnKind::Text, 12}},
              true,
              {}};
    static const char* titles[] = {"Clerk", "clerk", "Manager", "Dev", "dev ops", "Lead_1", "50% Lead"};
    for (int64_t id = 1; id <= 2000; ++id) {
        emp.Rows.push_back({Int(id), g.Percent(10) ? Null() : Txt(g.Word(3, 12)),
                            g.Percent(10) ? Null() : Int(1 + g.Below(45)),
                            g.Percent(10) ? Null() : Dbl(static_cast<double>(g.Below(40000)) * 0.25 + 1000),
                            g.Percent(30) ? Null() : Int(g.Below(50) * 10),
                            g.Percent(10) ? Null() : Txt(titles[g.Below(7)])});
    }
    tables.push_back(std::move(emp));
    Table dept{"dept", {{"ID", ColumnKind::Integer}, {"DNAME", ColumnKind::Text, 20}, {"BUDGET", ColumnKind::Double}},
               true, {}};
    for (int64_t id = 1; id <= 40; ++id)
        dept.Rows.push_back({Int(id), Txt("Dept " + g.Word(2, 8)),
                             g.Percent(30) ? Null() : Dbl(static_cast<double>(g.Below(100000)) * 0.25)});
    tables.push_back(std::move(dept));
    Table proj{"proj", {{"ID", ColumnKind::Integer}, {"EMP_ID", ColumnKind::Integer}, {"HOURS", ColumnKind::Integer}},
               true, {}};
    for (int64_t id = 1; id <= 300; ++id)
        proj.Rows.push_back({Int(id), g.Percent(10) ? Null() : Int(1 + g.Below(2100)), Int(g.Below(200))});
    tables.push_back(std::move(proj));
    Table dups{"dups", {{"K", ColumnKind::Integer}, {"S", ColumnKind::Text, 12}}, false, {}};
    static const char* words[] = {"a", "A", "b", "b b", "c%"};
    for (int i = 0; i < 500; ++i)
        dups.Rows.push_back({g.Percent(10) ? Null() : Int(g.Below(6)), g.Percent(10) ? Null() : Txt(words[g.Below(5)])});
    tables.push_back(std::move(dups));
    tables.push_back(Table{"one", {{"V", ColumnKind::Integer}}, false, {{Int(7)}}});
    tables.push_back(Table{"none", {{"V", ColumnKind::Integer}}, false, {}});
    return tables;
}

// ---- The benchmarks' tables ----------------------------------------------------------
//   big   (ID INTEGER primary; K INTEGER indexed, 0 .. 99,999; G INTEGER, 0 .. 999;
//          V DOUBLE, a multiple of 1/1024 in [0, 1), so that sums are exact in any order;
//          S VARCHAR(20), lower-case letters, 10 % NULL), ids 1 .. N;
//   small (ID INTEGER primary, 0 .. 99,999; NAME VARCHAR(20));
//   dbl   (V DOUBLE), N distinct values (i + a random fraction);
//   dst   (V INTEGER), N distinct Int32 values spread over the whole range.
// Neither side keeps the rows: each is computed from its number and the seed.

inline uint64_t MixBits(uint64_t X) {
    X += 0x9E3779B97F4A7C15ULL;
    X = (X ^ (X >> 30)) * 0xBF58476D1CE4E5B9ULL;
    X = (X ^ (X >> 27)) * 0x94D049BB133111EBULL;
    return X ^ (X >> 31);
}

inline constexpr uint64_t BenchSeed = 20261217;
inline constexpr int32_t SmallRows = 100000;

struct BigRow {
    explicit BigRow(int64_t Id) {
        const uint64_t r = MixBits(BenchSeed ^ (static_cast<uint64_t>(Id) << 1));
        this->Id = static_cast<int32_t>(Id);
        K = static_cast<int32_t>(r % 100000);
        G = static_cast<int32_t>((r >> 17) % 1000);
        V = static_cast<double>((r >> 27) % 1024) / 1024.0;
        SNull = (r >> 37) % 10 == 0;
        if (!SNull) {
            uint64_t letters = MixBits(r);
            const int length = 4 + static_cast<int>(letters % 17);
            for (int i = 0; i < length; ++i) {
                if (i % 12 == 0) letters = MixBits(letters + static_cast<uint64_t>(i));
                S += static_cast<char>('a' + (letters >> (5 * (i % 12))) % 26);
            }
        }
    }
    int32_t Id, K, G;
    double V;
    bool SNull;
    std::string S;
};

inline std::string SmallName(int32_t Id) {
    return "name " + std::to_string(MixBits(BenchSeed + static_cast<uint64_t>(Id)) % 1000000000);
}

inline double DistinctDouble(int64_t I) {
    return static_cast<double>(I) + static_cast<double>(MixBits(BenchSeed * 3 + static_cast<uint64_t>(I)) >> 40) /
                                        16777216.0;
}

// The I-th of 2^32 distinct Int32 values: an invertible mix of the 32 bits of I, so that
// no two numbers below 2^32 give the same value.
inline int32_t DistinctInt32(int64_t I) {
    uint32_t x = static_cast<uint32_t>(I) ^ static_cast<uint32_t>(BenchSeed);
    x ^= x >> 16;
    x *= 0x7FEB352DU;
    x ^= x >> 15;
    x *= 0x846CA68BU;
    x ^= x >> 16;
    return static_cast<int32_t>(x);
}

}  // namespace query_rows
