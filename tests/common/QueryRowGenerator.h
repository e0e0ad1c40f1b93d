#pragma once
// An engine-neutral data set for the query tests of both engines: tables of plain C++
// values made from a fixed seed, so that an engine and an independent answer key can be
// filled with the same rows. No engine header is included here.
//
// The values make comparisons exact: doubles are multiples of 0.25, texts are printable
// ASCII of mixed case (some with "%", "_" and blanks), and NULLs come at fixed rates.

#include <cstdint>
#include <string>
#include <vector>

namespace query_rows {

struct Value {
    enum Kind { Null, Int, Real, Text } K = Null;
    int64_t I = 0;
    double R = 0;
    std::string S;
    static Value N() { return {}; }
    static Value Of(int64_t V) { return {Int, V, 0, {}}; }
    static Value Dbl(double V) { return {Real, 0, V, {}}; }
    static Value Str(std::string V) { return {Text, 0, 0, std::move(V)}; }
};

enum class ColumnType { Integer, Double, Text };

struct Column {
    std::string Name;
    ColumnType Type;
    int Size = 0;  // the length of a text column
};

struct Table {
    std::string Name;
    std::vector<Column> Columns;
    std::string PrimaryKey;  // a column name, or empty
    std::vector<std::vector<Value>> Rows;
};

// A small deterministic generator (the same numbers on every platform).
class Random {
public:
    explicit Random(uint64_t Seed) : FState(Seed * 6364136223846793005ULL + 1442695040888963407ULL) {}
    uint32_t Next() {
        FState = FState * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>(FState >> 33);
    }
    // A number in Low .. High.
    int64_t Uniform(int64_t Low, int64_t High) {
        return Low + static_cast<int64_t>(Next() % static_cast<uint64_t>(High - Low + 1));
    }
    bool Chance(int Percent) { return static_cast<int>(Next() % 100) < Percent; }

private:
    uint64_t FState;
};

inline std::string RandomText(Random& R, int MaxLength) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static const char specials[] = "%_ ";
    const int length = static_cast<int>(R.Uniform(1, MaxLength));
    std::string text;
    for (int i = 0; i < length; ++i) {
        if (i > 0 && R.Chance(8))
            text += specials[R.Uniform(0, 2)];
        else
            text += letters[R.Uniform(0, 51)];
    }
    if (text.back() == ' ') text.back() = 'z';  // no trailing blank: fixed-length storage would differ
    return text;
}

inline Value MaybeNull(Random& R, int NullPercent, Value V) { return R.Chance(NullPercent) ? Value::N() : V; }

// emp (2,000 rows), dept (40), proj (300), dups (500), one (1) and none (0 rows).
inline std::vector<Table> MakeQueryDataSet(uint64_t Seed) {
    Random r(Seed);
    std::vector<Table> tables;
    {
        Table dept{"dept", {{"id", ColumnType::Integer}, {"name", ColumnType::Text, 20}, {"budget", ColumnType::Double}},
                   "id", {}};
        for (int id = 1; id <= 40; ++id)
            dept.Rows.push_back({Value::Of(id), Value::Str(RandomText(r, 12)),
                                 MaybeNull(r, 10, Value::Dbl(static_cast<double>(r.Uniform(0, 40000)) * 0.25))});
        tables.push_back(std::move(dept));
    }
    {
        static const char* titles[] = {"Clerk", "clerk", "Manager", "Dev", "dev_ops", "50% Lead"};
        Table emp{"emp",
                  {{"id", ColumnType::Integer},
                   {"name", ColumnType::Text, 20},
                   {"dept_id", ColumnType::Integer},
                   {"salary", ColumnType::Double},
                   {"bonus", ColumnType::Integer},
                   {"title", ColumnType::Text, 12}},
                  "id",
                  {}};
        for (int id = 1; id <= 2000; ++id) {
            // Departments 1 .. 36 hold employees; 41 .. 44 do not exist.
            const int64_t dept = r.Chance(5) ? r.Uniform(41, 44) : r.Uniform(1, 36);
            emp.Rows.push_back({Value::Of(id), MaybeNull(r, 10, Value::Str(RandomText(r, 16))),
                                MaybeNull(r, 10, Value::Of(dept)),
                                Value::Dbl(static_cast<double>(r.Uniform(4000, 40000)) * 0.25),
                                MaybeNull(r, 30, Value::Of(r.Uniform(0, 50) * 10)),
                                MaybeNull(r, 30, Value::Str(titles[r.Uniform(0, 5)]))});
        }
        tables.push_back(std::move(emp));
    }
    {
        Table proj{"proj",
                   {{"id", ColumnType::Integer},
                    {"emp_id", ColumnType::Integer},
                    {"hours", ColumnType::Integer},
                    {"tag", ColumnType::Text, 12}},
                   "id",
                   {}};
        for (int id = 1; id <= 300; ++id)
            proj.Rows.push_back({Value::Of(id), MaybeNull(r, 10, Value::Of(r.Uniform(1, 2100))),
                                 MaybeNull(r, 10, Value::Of(r.Uniform(1, 400))), Value::Str(RandomText(r, 8))});
        tables.push_back(std::move(proj));
    }
    {
        static const char* words[] = {"a", "A", "b", "B", "a b"};
        Table dups{"dups", {{"id", ColumnType::Integer}, {"k", ColumnType::Integer}, {"v", ColumnType::Text, 10}}, "id", {}};
        for (int id = 1; id <= 500; ++id)
            dups.Rows.push_back({Value::Of(id), MaybeNull(r, 10, Value::Of(r.Uniform(0, 4))),
                                 MaybeNull(r, 10, Value::Str(words[r.Uniform(0, 4)]))});
        tables.push_back(std::move(dups));
    }
    tables.push_back({"one", {{"id", ColumnType::Integer}, {"v", ColumnType::Text, 10}}, "id",
                      {{Value::Of(1), Value::Str("one")}}});
    tables.push_back({"none", {{"id", ColumnType::Integer}, {"v", ColumnType::Text, 10}}, "id", {}});
    return tables;
}

}  // namespace query_rows
