#pragma once
// The hand-written statements of the differential test: our text, SQLite's text where
// the syntax differs (nil: the same), whether the order is part of the answer, and a
// GROUP_CONCAT column compared as the sorted list of its items. Plain rows, so that the
// cross-engine test reads the same table. The data are the shared rows of
// tests/common/QueryTestRows.h. The seeded data-change sequence of the differential
// test is here too.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/common/QueryTestRows.h"

namespace qr4::query_statements {

struct Statement {
    const char* Ours;
    const char* SQLite;  // nullptr: the same text
    bool Ordered;
    int ListColumn = -1;  // a GROUP_CONCAT column, compared as the sorted list of its items
};

inline const std::vector<Statement>& HandWritten() {
    static const std::vector<Statement> rows{
        // Conditions.
        {"SELECT id FROM emp WHERE dept_id = 5", nullptr, false},
        {"SELECT id, name FROM emp WHERE salary > 9000 AND bonus < 100", nullptr, false},
        {"SELECT id FROM emp WHERE salary >= 5000 OR bonus = 0", nullptr, false},
        {"SELECT id FROM emp WHERE NOT (dept_id > 10) AND dept_id IS NOT NULL", nullptr, false},
        {"SELECT id FROM emp WHERE bonus IS NULL", nullptr, false},
        {"SELECT id FROM emp WHERE name IS NOT NULL AND dept_id IS NULL", nullptr, false},
        {"SELECT id FROM emp WHERE dept_id IN (1, 2, 3)", nullptr, false},
        {"SELECT id FROM emp WHERE salary BETWEEN 2000 AND 3000", nullptr, false},
        {"SELECT id FROM emp WHERE name LIKE 'a%'", nullptr, false},
        {"SELECT id FROM emp WHERE name LIKE '%b_c%'", nullptr, false},
        {"SELECT id FROM emp WHERE title = 'Clerk'", nullptr, false},
        {"SELECT id FROM emp WHERE title > 'Lead_1'", nullptr, false},
        {"SELECT id FROM emp WHERE bonus <> 100", "SELECT id FROM emp WHERE (bonus <> 100 OR bonus IS NULL)", false},
        {"SELECT id FROM emp WHERE bonus = NULL", "SELECT id FROM emp WHERE bonus IS NULL", false},
        {"SELECT id, salary + bonus FROM emp WHERE salary IS NOT NULL AND bonus IS NOT NULL", nullptr, false},
        {"SELECT id, salary * 2 FROM emp WHERE id < 50", nullptr, false},
        // Ordering, TOP, DISTINCT.
        {"SELECT id, salary FROM emp ORDER BY id", nullptr, true},
        {"SELECT id FROM emp ORDER BY id DESC", nullptr, true},
        {"SELECT TOP 10 id, name FROM emp ORDER BY id", "SELECT id, name FROM emp ORDER BY id LIMIT 10", true},
        {"SELECT TOP 5, 11 id FROM emp ORDER BY id", "SELECT id FROM emp ORDER BY id LIMIT 5 OFFSET 10", true},
        {"SELECT DISTINCT dept_id FROM emp", nullptr, false},
        {"SELECT DISTINCT title FROM emp", nullptr, false},
        {"SELECT DISTINCT k, s FROM dups", nullptr, false},
        {"SELECT name, id FROM emp WHERE name IS NOT NULL ORDER BY name, id", nullptr, true},
        {"SELECT salary, id FROM emp ORDER BY salary DESC, id", nullptr, true},
        // Joins.
        {"SELECT e.id, d.dname FROM emp e JOIN dept d ON e.dept_id = d.id", nullptr, false},
        {"SELECT e.id, d.dname FROM emp e LEFT JOIN dept d ON e.dept_id = d.id", nullptr, false},
        {"SELECT e.id, d.id FROM emp e, dept d WHERE e.dept_id = d.id AND e.salary > 8000", nullptr, false},
        {"SELECT d.id, e.id FROM dept d LEFT JOIN emp e ON e.dept_id = d.id AND e.bonus > 400", nullptr, false},
        {"SELECT p.id, e.name FROM proj p JOIN emp e ON p.emp_id = e.id", nullptr, false},
        {"SELECT p.id, e.id FROM proj p LEFT JOIN emp e ON p.emp_id = e.id", nullptr, false},
        {"SELECT d.dname, o.v FROM dept d CROSS JOIN one o", nullptr, false},
        {"SELECT d.id FROM dept d CROSS JOIN none n", nullptr, false},
        {"SELECT e.id, p.hours FROM emp e JOIN proj p ON p.emp_id = e.id WHERE p.hours > 100", nullptr, false},
        {"SELECT e.id, d.id FROM emp e RIGHT JOIN dept d ON e.dept_id = d.id", nullptr, false},
        {"SELECT p.id, e.id FROM proj p RIGHT JOIN emp e ON p.emp_id = e.id WHERE e.id < 300", nullptr, false},
        {"SELECT d.id, e.id FROM dept d RIGHT JOIN emp e ON e.dept_id = d.id AND e.bonus > 400", nullptr, false},
        {"SELECT e.id, d.id FROM emp e FULL JOIN dept d ON e.dept_id = d.id", nullptr, false},
        {"SELECT p.id, e.id FROM proj p FULL JOIN emp e ON p.emp_id = e.id", nullptr, false},
        {"SELECT e.id, d.dname FROM emp e FULL JOIN dept d ON e.dept_id = d.id AND d.budget > 10000", nullptr, false},
        {"SELECT d.id, p.id FROM dept d CROSS JOIN proj p WHERE p.id < 5", nullptr, false},
        {"SELECT o.v, n.v FROM one o CROSS JOIN none n", nullptr, false},
        {"SELECT e.id, p.hours FROM emp e JOIN proj p USING (id)", nullptr, false},
        {"SELECT d.id, e.name FROM dept d LEFT JOIN emp e ON e.dept_id = d.id WHERE e.id IS NULL", nullptr, false},
        // Grouping.
        {"SELECT dept_id, COUNT(*) FROM emp GROUP BY dept_id", nullptr, false},
        {"SELECT dept_id, COUNT(bonus), SUM(bonus), MIN(bonus), MAX(bonus) FROM emp GROUP BY dept_id", nullptr, false},
        {"SELECT dept_id, AVG(salary) FROM emp GROUP BY dept_id", nullptr, false},
        {"SELECT dept_id, COUNT(*) FROM emp GROUP BY dept_id HAVING COUNT(*) > 45", nullptr, false},
        {"SELECT COUNT(*) FROM emp", nullptr, false},
        {"SELECT COUNT(*), SUM(salary), MIN(id), MAX(id) FROM emp WHERE dept_id = 7", nullptr, false},
        {"SELECT COUNT(DISTINCT dept_id) FROM emp", nullptr, false},
        {"SELECT k, COUNT(*) FROM dups GROUP BY k", nullptr, false},
        {"SELECT s, COUNT(*) FROM dups GROUP BY s", nullptr, false},
        {"SELECT COUNT(*) FROM none", nullptr, false},
        {"SELECT d.id, COUNT(*) FROM dept d JOIN emp e ON e.dept_id = d.id GROUP BY d.id", nullptr, false},
        {"SELECT dept_id, GROUP_CONCAT(id) FROM emp GROUP BY dept_id", nullptr, false, 1},
        {"SELECT k, GROUP_CONCAT(s) FROM dups GROUP BY k", nullptr, false, 1},
        {"SELECT emp_id, GROUP_CONCAT(hours) FROM proj WHERE emp_id < 500 GROUP BY emp_id", nullptr, false, 1},
        // Set operations.
        {"SELECT dept_id FROM emp UNION SELECT id FROM dept", nullptr, false},
        {"SELECT k FROM dups UNION ALL SELECT v FROM one", nullptr, false},
        {"SELECT id FROM dept EXCEPT SELECT dept_id FROM emp", nullptr, false},
        {"SELECT id FROM dept MINUS SELECT dept_id FROM emp", "SELECT id FROM dept EXCEPT SELECT dept_id FROM emp", false},
        {"SELECT dept_id FROM emp INTERSECT SELECT id FROM dept", nullptr, false},
        {"SELECT s FROM dups UNION SELECT title FROM emp", nullptr, false},
        {"SELECT id FROM dept UNION SELECT v FROM one ORDER BY 1", nullptr, true},
        // Sub-queries.
        {"SELECT id FROM emp WHERE dept_id IN (SELECT id FROM dept WHERE budget > 20000)", nullptr, false},
        {"SELECT id FROM emp WHERE salary = (SELECT MAX(salary) FROM emp)", nullptr, false},
        {"SELECT id FROM dept WHERE EXISTS (SELECT * FROM one)", nullptr, false},
        {"SELECT q.d, q.n FROM (SELECT dept_id AS d, COUNT(*) AS n FROM emp GROUP BY dept_id) q WHERE q.n > 40", nullptr,
         false},
        {"SELECT x.id FROM (SELECT id, salary FROM emp WHERE salary > 9000) x WHERE x.id < 500", nullptr, false},
    };
    return rows;
}

// One change in both dialects; SQLite empty: the same text.
struct Change {
    std::string Ours;
    std::string SQLite;
};

// The differential test's seeded sequence of 200 changes over emp and proj: INSERT
// (now and then of a key that exists), UPDATE of bonus, salary and id (now and then onto
// a taken key), INSERT ... SELECT into proj and DELETE of a narrow band of ids, under
// conditions holding IN and EXISTS sub-queries. The same sequence on every platform.
inline std::vector<Change> ChangeSequence(uint64_t Seed) {
    static const char* columns[] = {"dept_id", "bonus", "salary", "id"};
    static const char* operators[] = {"=", "<", ">", "<=", ">="};
    query_rows::Generator g(Seed);
    int64_t nextId = 10000 * static_cast<int64_t>(Seed);
    const auto condition = [&] {
        std::string where;
        const int parts = 1 + static_cast<int>(g.Below(2));
        for (int p = 0; p < parts; ++p) {
            if (p > 0) where += g.Percent(50) ? " AND " : " OR ";
            switch (g.Below(4)) {
                case 0:
                    where += "dept_id IN (SELECT id FROM dept WHERE budget > " + std::to_string(g.Below(25) * 1000) + ")";
                    break;
                case 1: where += g.Percent(50) ? "EXISTS (SELECT * FROM one)" : "EXISTS (SELECT * FROM none)"; break;
                default:
                    where += std::string(columns[g.Below(4)]) + " " + operators[g.Below(5)] + " " +
                             std::to_string(g.Below(50) * 10);
            }
        }
        return where;
    };
    std::vector<Change> sequence;
    for (int i = 0; i < 200; ++i) {
        Change c;
        switch (g.Below(6)) {
            case 0: {
                // A new id, or now and then one that exists (a key violation).
                const int64_t id = g.Percent(15) ? 1 + g.Below(2000) : nextId++;
                c.Ours = "INSERT INTO emp VALUES (" + std::to_string(id) + ", '" + g.Word(1, 8) + "', " +
                         std::to_string(1 + g.Below(45)) + ", " + std::to_string(g.Below(4000)) + ".25, " +
                         std::to_string(g.Below(50) * 10) + ", 'Dev')";
                break;
            }
            case 1: c.Ours = "UPDATE emp SET bonus = " + std::to_string(g.Below(50) * 10) + " WHERE " + condition(); break;
            case 2: {
                const std::string step = std::to_string(1 + g.Below(9));
                const std::string where = condition();
                c.Ours = "UPDATE emp SET salary = salary + " + step + " WHERE " + where;
                c.SQLite = "UPDATE emp SET salary = COALESCE(salary, 0) + " + step + " WHERE " + where;
                break;
            }
            case 3: {
                // Moves one row onto another's key now and then.
                const std::string to = std::to_string(g.Percent(50) ? 1 + g.Below(2000) : nextId++);
                c.Ours = "UPDATE emp SET id = " + to + " WHERE id = " + std::to_string(1 + g.Below(2000));
                break;
            }
            case 4:
                c.Ours = "INSERT INTO proj SELECT id + " + std::to_string(100000 * (i + 1) + Seed) +
                         " AS id, id AS emp_id, bonus AS hours FROM emp WHERE " + condition();
                break;
            default: {
                // A narrow band of ids, so that the table lasts the sequence.
                const int64_t from = 1 + g.Below(2000);
                c.Ours = "DELETE FROM emp WHERE id >= " + std::to_string(from) + " AND id < " +
                         std::to_string(from + 30) + " AND (" + condition() + ")";
            }
        }
        sequence.push_back(std::move(c));
    }
    return sequence;
}

}  // namespace qr4::query_statements
