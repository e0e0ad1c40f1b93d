#pragma once
// Seeded sequences of INSERT, UPDATE and DELETE statements over the query data set of
// tests/common/QueryTestRows.h (dept, emp, proj, dups), for the differential tests
// of both engines: each statement is written once for the engine and once for the
// answer key, and a sequence is the same on every platform. No engine header here.
//
// What the statements avoid, so that both sides must agree:
//   - NOT, "<>" and NOT IN over columns that hold NULLs (the engines' dialect reads
//     them two-valued);
//   - arithmetic on columns that hold NULLs (NULL + x is x in the dialect): emp's
//     salary changes only where it is set;
//   - AND mixed with OR without parentheses (they bind alike in the dialect);
//   - NULL keys (the answer key would number them itself), texts longer than their
//     columns, and changes of a key that depend on the order rows are visited in.
// Statements that fail are part of a sequence: a key that exists already, a key moved
// onto a taken one, an INSERT ... SELECT whose rows collide. Either side then keeps
// what it held before the statement. dups has no key: its rows are compared as a bag.
// An INSERT ... SELECT without a column list names its result columns as the target's,
// in the target's order, so that an engine matching by name and one matching by
// position agree (the cross-engine test runs these sequences through both engines).

#include <cstdint>
#include <string>
#include <vector>

namespace query_changes {

// A small deterministic generator (the same numbers on every platform), so that a
// sequence does not change with the data set's own generator.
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

struct ChangeStatement {
    std::string Ours;
    std::string SQLite;  // empty: the same text
    const std::string& Key() const { return SQLite.empty() ? Ours : SQLite; }
};

// The tables a sequence changes, each read back whole.
inline const std::vector<std::string>& ChangedTables() {
    static const std::vector<std::string> tables{"dept", "emp", "proj", "dups"};
    return tables;
}

namespace detail {

inline std::string Num(int64_t V) { return std::to_string(V); }
inline std::string Quarter(Random& R, int64_t Low, int64_t High) {
    const int64_t quarters = R.Uniform(Low * 4, High * 4);
    std::string text = std::to_string(quarters / 4);
    static const char* fractions[] = {"", ".25", ".5", ".75"};
    return text + fractions[quarters % 4];
}
// Printable ASCII of mixed case, some "%", "_" and blanks, no trailing blank
// (fixed-length storage would differ).
inline std::string Text(Random& R, int MaxLength) {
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
    if (text.back() == ' ') text.back() = 'z';
    return "'" + text + "'";
}
inline std::string MaybeNull(Random& R, const std::string& Value) {
    return R.Chance(15) ? "NULL" : Value;
}

// A key that may exist (about half the time) or not.
inline int64_t Key(Random& R, int64_t Existing) {
    return R.Chance(50) ? R.Uniform(1, Existing) : R.Uniform(Existing + 1, Existing + 400);
}

// One condition over a table's columns, from its own list of parts.
inline std::string SimpleCondition(Random& R, const std::string& Table) {
    std::vector<std::string> parts;
    if (Table == "emp") {
        parts = {"salary > " + Quarter(R, 1000, 10000), "salary <= " + Quarter(R, 1000, 10000),
                 "dept_id = " + Num(R.Uniform(1, 44)), "bonus >= " + Num(R.Uniform(0, 50) * 10),
                 "bonus IS NULL", "title = 'Dev'", "title LIKE 'c%'", "name LIKE '%a%'",
                 "dept_id IN (" + Num(R.Uniform(1, 40)) + ", " + Num(R.Uniform(1, 40)) + ")",
                 "id BETWEEN " + Num(R.Uniform(1, 2000)) + " AND " + Num(R.Uniform(1, 2400)),
                 "salary IS NOT NULL AND salary <> " + Quarter(R, 1000, 10000), "title IS NOT NULL"};
    } else if (Table == "dept") {
        parts = {"budget > " + Quarter(R, 0, 10000), "budget IS NULL", "id < " + Num(R.Uniform(1, 60)),
                 "dname LIKE '%a%'", "id IN (" + Num(R.Uniform(1, 60)) + ", " + Num(R.Uniform(1, 60)) + ")"};
    } else if (Table == "proj") {
        parts = {"hours > " + Num(R.Uniform(0, 200)), "emp_id < " + Num(R.Uniform(1, 2100)), "hours IS NULL",
                 "hours BETWEEN " + Num(R.Uniform(0, 100)) + " AND " + Num(R.Uniform(50, 200)),
                 "id BETWEEN " + Num(R.Uniform(1, 300)) + " AND " + Num(R.Uniform(1, 400))};
    } else {
        parts = {"k = " + Num(R.Uniform(0, 5)), "s = 'a'", "s = 'A'", "k IS NULL", "s IS NULL",
                 "k > " + Num(R.Uniform(0, 5)), "k IN (1, 3)", "s LIKE 'b%'"};
    }
    return parts[static_cast<size_t>(R.Uniform(0, static_cast<int64_t>(parts.size()) - 1))];
}

// One condition holding a sub-query: IN, NOT IN over a result without NULLs, EXISTS,
// NOT EXISTS and scalar sub-queries, correlated or not. A sub-query reads other tables
// than the one changed, so the order rows are changed in cannot matter.
inline std::string SubQueryCondition(Random& R, const std::string& Table) {
    std::vector<std::string> parts;
    if (Table == "emp") {
        parts = {"dept_id IN (SELECT id FROM dept WHERE budget > " + Quarter(R, 0, 10000) + ")",
                 "EXISTS (SELECT * FROM proj WHERE proj.emp_id = emp.id)",
                 "NOT EXISTS (SELECT * FROM proj WHERE proj.emp_id = emp.id AND proj.hours > " +
                     Num(R.Uniform(0, 200)) + ")",
                 "id NOT IN (SELECT emp_id FROM proj WHERE emp_id IS NOT NULL AND hours > " + Num(R.Uniform(0, 200)) +
                     ")",
                 "salary > (SELECT MAX(budget) FROM dept WHERE id < " + Num(R.Uniform(1, 45)) + ")"};
    } else if (Table == "dept") {
        parts = {"id IN (SELECT dept_id FROM emp WHERE bonus >= " + Num(R.Uniform(0, 50) * 10) + ")",
                 "EXISTS (SELECT * FROM emp WHERE emp.dept_id = dept.id AND emp.salary > " +
                     Quarter(R, 8000, 10000) + ")",
                 "budget < (SELECT MAX(salary) FROM emp WHERE emp.dept_id = dept.id)",
                 "NOT EXISTS (SELECT * FROM emp WHERE emp.dept_id = dept.id)"};
    } else if (Table == "proj") {
        parts = {"emp_id IN (SELECT id FROM emp WHERE title = 'Dev')",
                 "NOT EXISTS (SELECT * FROM emp WHERE emp.id = proj.emp_id)",
                 "hours > (SELECT COUNT(*) FROM dups WHERE k = " + Num(R.Uniform(0, 5)) + ")"};
    } else {
        parts = {"k IN (SELECT hours FROM proj WHERE hours < " + Num(R.Uniform(1, 10)) + ")",
                 "k = (SELECT COUNT(*) FROM proj WHERE hours = " + Num(R.Uniform(0, 199)) + ")",
                 "EXISTS (SELECT * FROM proj WHERE proj.hours = dups.k AND proj.emp_id IS NULL)"};
    }
    return parts[static_cast<size_t>(R.Uniform(0, static_cast<int64_t>(parts.size()) - 1))];
}

// One condition over a table's columns, parenthesised; with SubQueries about one part
// in four holds a sub-query.
inline std::string Condition(Random& R, const std::string& Table, bool SubQueries) {
    const auto part = [&] {
        return "(" + (SubQueries && R.Chance(25) ? SubQueryCondition(R, Table) : SimpleCondition(R, Table)) + ")";
    };
    std::string condition = part();
    if (R.Chance(30)) {
        const std::string other = part();
        condition = "(" + condition + (R.Chance(50) ? " AND " : " OR ") + other + ")";
    }
    return condition;
}

inline ChangeStatement Insert(Random& R, const std::string& Table, bool SubQueries) {
    if (R.Chance(20)) {
        // Copies of rows under moved keys; a moved key may be taken already.
        const int64_t shift = R.Uniform(1, 4) * 1000 + (R.Chance(20) ? R.Uniform(-60, 0) : 0);
        if (Table == "dups")
            return {"INSERT INTO dups SELECT " + Num(shift / 1000 + 5) + " AS k, s FROM dups WHERE " +
                        Condition(R, "dups", SubQueries),
                    ""};
        if (Table == "dept")
            return {"INSERT INTO dept (id, dname) SELECT id + " + Num(shift) + ", dname FROM dept WHERE " +
                        Condition(R, "dept", SubQueries),
                    ""};
        return {"INSERT INTO proj (id, emp_id) SELECT id + " + Num(shift) + ", emp_id FROM proj WHERE " +
                    Condition(R, "proj", SubQueries),
                ""};
    }
    if (Table == "emp")
        return {"INSERT INTO emp VALUES (" + Num(Key(R, 2000)) + ", " + MaybeNull(R, Text(R, 16)) + ", " +
                    MaybeNull(R, Num(R.Uniform(1, 44))) + ", " + Quarter(R, 1000, 10000) + ", " +
                    MaybeNull(R, Num(R.Uniform(0, 50) * 10)) + ", " + MaybeNull(R, "'Dev'") + ")",
                ""};
    if (Table == "dept")
        return {"INSERT INTO dept (id, dname) VALUES (" + Num(Key(R, 40)) + ", " + Text(R, 12) + ")", ""};
    if (Table == "proj")
        return {"INSERT INTO proj VALUES (" + Num(Key(R, 300)) + ", " + MaybeNull(R, Num(R.Uniform(1, 2100))) + ", " +
                    MaybeNull(R, Num(R.Uniform(0, 199))) + ")",
                ""};
    return {"INSERT INTO dups VALUES (" + MaybeNull(R, Num(R.Uniform(0, 5))) + ", " + MaybeNull(R, "'a b'") + ")", ""};
}

inline ChangeStatement Update(Random& R, const std::string& Table, bool SubQueries) {
    const std::string where = " WHERE " + Condition(R, Table, SubQueries);
    if (Table != "dups" && R.Chance(10)) {
        // A key moved onto one value: refused when it is taken, or when two rows qualify.
        const int64_t existing = Table == "emp" ? 2000 : Table == "dept" ? 40 : 300;
        return {"UPDATE " + Table + " SET id = " + Num(Key(R, existing)) + " WHERE id = " + Num(Key(R, existing)), ""};
    }
    if (Table == "emp") {
        static const char* sets[] = {"salary = salary + 0.25", "salary = salary * 2", "bonus = NULL",
                                     "title = 'Clerk', dept_id = 7", "bonus = 100"};
        const int64_t set = R.Uniform(0, 4);
        return {"UPDATE emp SET " + std::string(sets[set]) + where + (set < 2 ? " AND (salary IS NOT NULL)" : ""), ""};
    }
    if (Table == "dept") {
        static const char* sets[] = {"budget = 0.5", "dname = 'moved'", "budget = NULL"};
        return {"UPDATE dept SET " + std::string(sets[R.Uniform(0, 2)]) + where, ""};
    }
    if (Table == "proj") {
        static const char* sets[] = {"hours = 1", "hours = NULL", "emp_id = NULL, hours = 2"};
        return {"UPDATE proj SET " + std::string(sets[R.Uniform(0, 2)]) + where, ""};
    }
    static const char* sets[] = {"k = 0", "s = 'A'", "k = 5, s = 'x_y'"};
    return {"UPDATE dups SET " + std::string(sets[R.Uniform(0, 2)]) + where, ""};
}

}  // namespace detail

// Count statements from Seed: about 40 % INSERT, 35 % UPDATE and 25 % DELETE, over
// the four tables. SubQueries false leaves sub-queries out of the conditions (for an
// engine that does not read them); the sequence then differs from the default one.
inline std::vector<ChangeStatement> MakeChangeSequence(uint64_t Seed, int Count = 200, bool SubQueries = true) {
    Random r(Seed * 7919 + 17);
    std::vector<ChangeStatement> sequence;
    const auto& tables = ChangedTables();
    for (int n = 0; n < Count; ++n) {
        const std::string& table = tables[static_cast<size_t>(r.Uniform(0, 3))];
        const int64_t kind = r.Uniform(0, 99);
        if (kind < 40)
            sequence.push_back(detail::Insert(r, table, SubQueries));
        else if (kind < 75)
            sequence.push_back(detail::Update(r, table, SubQueries));
        else
            sequence.push_back({"DELETE FROM " + table + " WHERE " + detail::Condition(r, table, SubQueries), ""});
    }
    return sequence;
}

}  // namespace query_changes
