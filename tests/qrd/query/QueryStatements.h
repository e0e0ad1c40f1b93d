/*
 * Holds paired query texts as static data, so that one statement can be run on the engine under
 * test and on SQLite and the two results compared. Two functions hand out the lists: one covers
 * single tables, joins, grouping, set operations and derived tables, the other covers sub-queries
 * used as conditions or values. Each list is built on the first call and shared by later callers
 * as a const reference. Nothing here runs a query or checks an answer; a reader picks the text for
 * its engine, then uses the order flag to decide how to compare. The statements assume that both
 * databases hold the same rows under the same table and column names.
 */
#pragma once
// The statements of the differential test: our text, SQLite's text where the syntax
// differs (nil: the same), and whether the order is part of the answer (ordered
// statements order by a unique key, so the sequence is defined). Plain rows, so that
// another engine's tests can read the same table.

#include <vector>

namespace query_statements {

// An aggregate without constructors, so the rows below fill it by position: engine text, SQLite
// text or nullptr, order flag. Moving or inserting a field changes the meaning of each row in both
// lists. The two pointers refer to string literals, which live as long as the program, so a
// Statement can be copied freely and nothing has to be released.
struct Statement {
    // UTF-16 text in the engine's own dialect, which may use forms that SQLite lacks or spells
    // differently. TOP is one: the first number is the row count and the optional second is the
    // starting row, counted from 1. TOP 5, 3 therefore means five rows from the third on, and its
    // partner says LIMIT 5 OFFSET 2, because OFFSET counts the rows skipped (3 - 1 = 2).
    const char16_t* Ours;
    // Test for nullptr before making a string of this; the fallback is Ours, which then has to be
    // converted from UTF-16 to a narrow string. A text given here must yield the same rows and
    // column order as Ours, duplicates included. The FULL JOIN row shows the care needed: a LEFT
    // JOIN gives the matched pairs and the unmatched dept rows, then UNION ALL adds the proj rows
    // without a partner. The extra hours IS NULL test is needed there because NULL NOT IN (a
    // non-empty list) is unknown and would drop those rows.
    const char* SQLite;  // nil: the same text
    // When true, compare the rows in the sequence delivered. When false, the statement has no
    // outer ORDER BY and either engine may return its rows in any sequence, so sort both results
    // first but keep duplicates, since UNION ALL and plain projections can repeat a row. Sorting
    // on salary alone would not be enough for true: two employees with equal salaries could swap
    // places, and with TOP 10 a tie at the tenth place could even change which rows are returned.
    // That is why id follows as the last key.
    bool Ordered;
};

// The function-local static is built once, on the first call, and C++ makes that initialisation
// thread-safe. Being inline, the function shares one vector among all sources that include it, so
// references and indexes into the list agree everywhere in the program.
inline const std::vector<Statement>& HandWritten() {
    // Set operations need a rewrite where the grouping differs. SQLite gives UNION, INTERSECT and
    // EXCEPT equal rank and works from left to right, while the paired text makes INTERSECT bind
    // first. With {1} UNION {2, 3} INTERSECT {3}, binding INTERSECT first gives {1, 3}, but left
    // to right gives {3}. SQLite also takes no parenthesised operand in a compound SELECT, so the
    // grouped part is wrapped as SELECT * FROM (...). A NATURAL JOIN is spelled out as equality on
    // each shared column, so a new shared column in those tables means changing its partner too.
    static const std::vector<Statement> rows{
        // ---- Single tables: projection, WHERE, ORDER BY, DISTINCT, TOP ----
        {u"SELECT id, name FROM emp WHERE id < 20 ORDER BY id", nullptr, true},
        {u"SELECT * FROM dept ORDER BY id", nullptr, true},
        {u"SELECT id FROM emp WHERE dept_id = 3 AND bonus > 100", nullptr, false},
        {u"SELECT id FROM emp WHERE dept_id = 3 OR bonus = 500", nullptr, false},
        // Negations over columns without NULLs (salary and id have none).
        {u"SELECT id FROM emp WHERE NOT (salary > 5000)", nullptr, false},
        {u"SELECT id FROM emp WHERE salary NOT BETWEEN 1500 AND 9000", nullptr, false},
        {u"SELECT id FROM emp WHERE id NOT IN (1, 2, 3) AND id < 40", nullptr, false},
        {u"SELECT id FROM emp WHERE id <> 7 AND id < 20", nullptr, false},
        {u"SELECT id, v FROM one WHERE v NOT LIKE '%e%'", nullptr, false},
        {u"SELECT id, bonus FROM emp WHERE bonus IS NULL AND dept_id < 5", nullptr, false},
        {u"SELECT id FROM emp WHERE bonus IS NOT NULL AND title IS NULL", nullptr, false},
        {u"SELECT id FROM emp WHERE dept_id IN (1, 2, 3, 41)", nullptr, false},
        {u"SELECT id FROM emp WHERE salary BETWEEN 2000 AND 2500", nullptr, false},
        {u"SELECT id, name FROM emp WHERE name LIKE 'a%'", nullptr, false},
        {u"SELECT id, name FROM emp WHERE name LIKE '%B_'", nullptr, false},
        {u"SELECT id, title FROM emp WHERE title LIKE 'C%'", nullptr, false},
        {u"SELECT id FROM emp WHERE title = 'Clerk'", nullptr, false},
        {u"SELECT id FROM emp WHERE title > 'Dev' AND title < 'clerk'", nullptr, false},
        {u"SELECT DISTINCT title FROM emp", nullptr, false},
        {u"SELECT DISTINCT dept_id FROM emp", nullptr, false},
        {u"SELECT DISTINCT k, v FROM dups", nullptr, false},
        {u"SELECT DISTINCT v FROM dups WHERE k > 1", nullptr, false},
        {u"SELECT id, salary FROM emp ORDER BY salary DESC, id", nullptr, true},
        {u"SELECT id, name FROM emp WHERE dept_id = 7 ORDER BY name, id", nullptr, true},
        {u"SELECT id, title FROM emp ORDER BY title DESC, id DESC", nullptr, true},
        {u"SELECT id, bonus FROM emp ORDER BY bonus, id", nullptr, true},
        {u"SELECT TOP 10 id, salary FROM emp ORDER BY salary DESC, id", "SELECT id, salary FROM emp ORDER BY salary DESC, id LIMIT 10", true},
        {u"SELECT TOP 5, 3 id FROM emp ORDER BY id", "SELECT id FROM emp ORDER BY id LIMIT 5 OFFSET 2", true},
        {u"SELECT TOP 7 id, name FROM emp WHERE dept_id = 2 ORDER BY name, id", "SELECT id, name FROM emp WHERE dept_id = 2 ORDER BY name, id LIMIT 7", true},
        {u"SELECT id, salary * 2, bonus + 10 FROM emp WHERE bonus IS NOT NULL AND id < 100", nullptr, false},
        {u"SELECT id, salary / 4 FROM emp WHERE id < 50", nullptr, false},
        {u"SELECT id, salary - 1000 AS s FROM emp WHERE s > 9000", "SELECT id, salary - 1000 AS s FROM emp WHERE salary - 1000 > 9000", false},
        {u"SELECT id AS k FROM emp WHERE id < 30 ORDER BY k DESC", nullptr, true},
        {u"SELECT e.id FROM emp e WHERE e.id < 10", nullptr, false},
        {u"SELECT * FROM one", nullptr, false},
        {u"SELECT * FROM none", nullptr, false},
        {u"SELECT id FROM none WHERE id > 0 ORDER BY id", nullptr, true},
        {u"SELECT id, CASE WHEN salary > 5000 THEN 'high' WHEN salary > 2000 THEN 'mid' ELSE 'low' END FROM emp WHERE id < 200", nullptr, false},
        {u"SELECT id, CASE dept_id WHEN 1 THEN 'one' WHEN 2 THEN 'two' ELSE 'many' END FROM emp WHERE id < 200", nullptr, false},
        {u"SELECT id, COALESCE(bonus, -1) FROM emp WHERE id < 300", nullptr, false},
        {u"SELECT id, COALESCE(title, name, 'none') FROM emp WHERE id < 300", nullptr, false},
        {u"SELECT id, NULLIF(dept_id, 3) FROM emp WHERE id < 300", nullptr, false},
        {u"SELECT id, IFNULL(title, 'none') FROM emp WHERE id < 300", nullptr, false},
        {u"SELECT id, UPPER(name), LOWER(title) FROM emp WHERE id < 100", nullptr, false},
        // ---- Joins ----
        {u"SELECT e.id, d.name FROM emp e JOIN dept d ON d.id = e.dept_id WHERE e.id < 300", nullptr, false},
        {u"SELECT e.id, d.name FROM emp e INNER JOIN dept d ON e.dept_id = d.id AND d.budget > 5000 WHERE e.id < 300", nullptr, false},
        {u"SELECT e.id, d.id FROM emp e LEFT JOIN dept d ON d.id = e.dept_id WHERE e.id < 400", nullptr, false},
        {u"SELECT e.id, d.id FROM emp e LEFT OUTER JOIN dept d ON d.id = e.dept_id AND e.salary > 5000 WHERE e.id < 200", nullptr, false},
        {u"SELECT e.id, d.id FROM emp e LEFT JOIN dept d ON d.id = e.dept_id WHERE d.id IS NULL", nullptr, false},
        {u"SELECT d.id, e.id FROM emp e RIGHT JOIN dept d ON d.id = e.dept_id WHERE e.id IS NULL OR e.id < 100",
         "SELECT d.id, e.id FROM dept d LEFT JOIN emp e ON d.id = e.dept_id WHERE e.id IS NULL OR e.id < 100", false},
        {u"SELECT d.id, p.id FROM dept d FULL JOIN proj p ON p.hours = d.id",
         "SELECT d.id, p.id FROM dept d LEFT JOIN proj p ON p.hours = d.id UNION ALL SELECT NULL, p.id FROM proj p WHERE p.hours IS NULL OR p.hours NOT IN (SELECT id FROM dept)", false},
        {u"SELECT e.id, p.id FROM emp e, proj p WHERE p.emp_id = e.id", nullptr, false},
        {u"SELECT e.id, p.id, d.id FROM emp e, proj p, dept d WHERE p.emp_id = e.id AND d.id = e.dept_id", nullptr, false},
        {u"SELECT o.id, d.id FROM one o CROSS JOIN dept d", nullptr, false},
        {u"SELECT o.id, n.id FROM one o, none n", nullptr, false},
        {u"SELECT a.id, b.id FROM dups a JOIN dups b ON b.k = a.k WHERE a.id < 20 AND b.id < 20", nullptr, false},
        {u"SELECT a.id, b.k FROM dups a JOIN dups b USING (id) WHERE a.id < 50", "SELECT a.id, b.k FROM dups a JOIN dups b ON a.id = b.id WHERE a.id < 50", false},
        {u"SELECT a.id, a.k FROM dups a NATURAL JOIN one b", "SELECT a.id, a.k FROM dups a JOIN one b ON a.id = b.id AND a.v = b.v", false},
        {u"SELECT a.id, a.v FROM dups a NATURAL JOIN dups b WHERE a.id < 30", "SELECT a.id, a.v FROM dups a JOIN dups b ON a.id = b.id AND a.k = b.k AND a.v = b.v WHERE a.id < 30", false},
        {u"SELECT e.id, p.hours FROM emp e JOIN proj p ON p.emp_id = e.id AND p.hours > 200", nullptr, false},
        {u"SELECT e.name, d.name FROM emp e JOIN dept d ON d.id = e.dept_id WHERE e.id < 100 ORDER BY e.id", nullptr, true},
        // ---- Grouping ----
        {u"SELECT dept_id, COUNT(*) FROM emp GROUP BY dept_id", nullptr, false},
        {u"SELECT dept_id, COUNT(bonus), SUM(bonus), MIN(bonus), MAX(bonus) FROM emp GROUP BY dept_id", nullptr, false},
        {u"SELECT dept_id, AVG(salary) FROM emp GROUP BY dept_id", nullptr, false},
        {u"SELECT dept_id, SUM(salary) FROM emp GROUP BY dept_id HAVING COUNT(*) > 60", nullptr, false},
        {u"SELECT title, COUNT(*) FROM emp GROUP BY title", nullptr, false},
        {u"SELECT title, MIN(name), MAX(name) FROM emp GROUP BY title", nullptr, false},
        {u"SELECT k, v, COUNT(*) FROM dups GROUP BY k, v", nullptr, false},
        {u"SELECT v, COUNT(DISTINCT k) FROM dups GROUP BY v", nullptr, false},
        {u"SELECT COUNT(*) FROM emp", nullptr, false},
        {u"SELECT COUNT(*), SUM(salary), MIN(salary), MAX(salary) FROM emp", nullptr, false},
        {u"SELECT COUNT(*) FROM none", nullptr, false},
        {u"SELECT COUNT(title), COUNT(DISTINCT title) FROM emp", nullptr, false},
        {u"SELECT d.name, COUNT(*) FROM emp e JOIN dept d ON d.id = e.dept_id GROUP BY d.name", nullptr, false},
        {u"SELECT dept_id, COUNT(*) FROM emp WHERE salary > 5000 GROUP BY dept_id HAVING COUNT(*) > 5", nullptr, false},
        {u"SELECT DISTINCT COUNT(*) FROM dups GROUP BY k", nullptr, false},
        // ---- Set operations ----
        {u"SELECT dept_id FROM emp UNION SELECT id FROM dept", nullptr, false},
        {u"SELECT dept_id FROM emp WHERE id < 50 UNION ALL SELECT id FROM dept", nullptr, false},
        {u"SELECT id FROM dept INTERSECT SELECT dept_id FROM emp", nullptr, false},
        {u"SELECT id FROM dept EXCEPT SELECT dept_id FROM emp", nullptr, false},
        {u"SELECT v FROM dups EXCEPT SELECT title FROM emp", nullptr, false},
        {u"SELECT k, v FROM dups UNION SELECT id, v FROM one", nullptr, false},
        {u"SELECT id FROM dept UNION SELECT emp_id FROM proj ORDER BY 1", nullptr, true},
        {u"SELECT id FROM dept EXCEPT SELECT dept_id FROM emp ORDER BY 1 DESC", nullptr, true},
        {u"(SELECT id FROM dept UNION SELECT id FROM one) EXCEPT SELECT dept_id FROM emp",
         "SELECT * FROM (SELECT id FROM dept UNION SELECT id FROM one) EXCEPT SELECT dept_id FROM emp", false},
        {u"SELECT id FROM one UNION SELECT id FROM dept INTERSECT SELECT dept_id FROM emp",
         "SELECT id FROM one UNION SELECT * FROM (SELECT id FROM dept INTERSECT SELECT dept_id FROM emp)", false},
        // ---- Sub-queries in FROM ----
        {u"SELECT q.d, q.n FROM (SELECT dept_id AS d, COUNT(*) AS n FROM emp GROUP BY dept_id) q WHERE q.n > 55", nullptr, false},
        {u"SELECT q.id FROM (SELECT id, salary FROM emp WHERE salary > 9000) q WHERE q.id < 500", nullptr, false},
        {u"SELECT q.id, d.name FROM (SELECT id, dept_id FROM emp WHERE id < 100) q JOIN dept d ON d.id = q.dept_id", nullptr, false},
    };
    // The reference stays valid until static objects are destroyed at program exit, so callers can
    // keep it or pointers to its elements without copying the list.
    return rows;
}

// Sub-queries in conditions and values. SQLite has no ANY and ALL: those rows give it
// the EXISTS form of the same WHERE condition (ALL and NOT ANY with their NULL rule).
inline const std::vector<Statement>& SubQueries() {
    // ALL keeps a row only if the comparison is true for each sub-query row, so its partner looks
    // for a row where it is false or unknown and negates that with NOT EXISTS. A bonus of 500
    // passes > ALL over hours 100 and 200, but fails over 100 and NULL, because p.hours IS NULL
    // finds a row. Over an empty sub-query even a NULL bonus passes. NOT ALL needs one false
    // comparison: salary 5000 against budgets 6000 and 4000 is kept, as 5000 < 4000 is false.
    // Leaving out the NULL test on the sub-query's column is right only while that column yields
    // no NULL.
    static const std::vector<Statement> rows{
        // ---- IN and NOT IN ----
        {u"SELECT id FROM emp WHERE dept_id IN (SELECT id FROM dept WHERE budget > 5000)", nullptr, false},
        {u"SELECT id, name FROM emp WHERE title IN (SELECT v FROM dups WHERE k = 1) AND id < 500", nullptr, false},
        {u"SELECT id FROM dept WHERE id IN (SELECT dept_id FROM emp WHERE salary > 9900)", nullptr, false},
        {u"SELECT id FROM emp WHERE id NOT IN (SELECT emp_id FROM proj WHERE emp_id IS NOT NULL) AND id < 300", nullptr, false},
        // The result holds NULLs: NOT IN keeps no row.
        {u"SELECT id FROM emp WHERE id NOT IN (SELECT emp_id FROM proj)", nullptr, false},
        // A NULL operand is kept by neither.
        {u"SELECT id FROM emp WHERE dept_id NOT IN (SELECT id FROM dept)", nullptr, false},
        {u"SELECT id FROM emp WHERE dept_id IN (SELECT id FROM dept) AND id < 100", nullptr, false},
        {u"SELECT id FROM proj WHERE hours IN (SELECT bonus FROM emp WHERE id < 200)", nullptr, false},
        {u"SELECT id FROM proj WHERE hours NOT IN (SELECT bonus FROM emp WHERE id < 200 AND bonus IS NOT NULL)", nullptr, false},
        // ---- EXISTS and NOT EXISTS, correlated ----
        {u"SELECT d.id FROM dept d WHERE EXISTS (SELECT * FROM emp e WHERE e.dept_id = d.id AND e.salary > 9000)", nullptr, false},
        {u"SELECT d.id FROM dept d WHERE NOT EXISTS (SELECT * FROM emp e WHERE e.dept_id = d.id AND e.bonus = 500)", nullptr, false},
        {u"SELECT e.id FROM emp e WHERE e.id < 300 AND NOT EXISTS (SELECT * FROM proj p WHERE p.emp_id = e.id)", nullptr, false},
        {u"SELECT e.id FROM emp e WHERE e.id < 300 AND EXISTS (SELECT * FROM proj p WHERE p.emp_id = e.id AND p.hours > 100)", nullptr, false},
        {u"SELECT id FROM one WHERE EXISTS (SELECT * FROM none)", nullptr, false},
        {u"SELECT id FROM one WHERE NOT EXISTS (SELECT * FROM none)", nullptr, false},
        // ---- Scalar sub-queries ----
        {u"SELECT d.id, (SELECT COUNT(*) FROM emp e WHERE e.dept_id = d.id) FROM dept d", nullptr, false},
        {u"SELECT d.id, (SELECT MAX(salary) FROM emp e WHERE e.dept_id = d.id) FROM dept d", nullptr, false},
        {u"SELECT id FROM emp WHERE salary = (SELECT MAX(salary) FROM emp)", nullptr, false},
        {u"SELECT id FROM emp WHERE id < 300 AND salary > (SELECT AVG(salary) FROM emp)", nullptr, false},
        {u"SELECT id FROM emp WHERE bonus = (SELECT bonus FROM emp WHERE id = -1)", nullptr, false},
        {u"SELECT d.id FROM dept d WHERE (SELECT COUNT(*) FROM emp e WHERE e.dept_id = d.id) > 60", nullptr, false},
        // ---- Correlated sub-queries inside a sub-query in FROM ----
        {u"SELECT q.id FROM (SELECT d.id FROM dept d WHERE EXISTS (SELECT * FROM emp e WHERE e.dept_id = d.id AND e.bonus = 500)) q", nullptr, false},
        {u"SELECT q.id, q.n FROM (SELECT d.id, (SELECT COUNT(*) FROM proj p WHERE p.hours = d.id) AS n FROM dept d) q WHERE q.n > 0", nullptr, false},
        // ---- ANY and ALL against SQLite's EXISTS forms ----
        {u"SELECT id FROM emp WHERE bonus > ANY (SELECT hours FROM proj WHERE id < 20)",
         "SELECT id FROM emp e WHERE EXISTS (SELECT 1 FROM proj p WHERE p.id < 20 AND e.bonus > p.hours)", false},
        {u"SELECT id FROM emp WHERE bonus > ALL (SELECT hours FROM proj WHERE id < 20)",
         "SELECT id FROM emp e WHERE NOT EXISTS (SELECT 1 FROM proj p WHERE p.id < 20 AND (p.hours IS NULL OR e.bonus IS NULL OR NOT (e.bonus > p.hours)))", false},
        {u"SELECT id FROM emp WHERE bonus > ALL (SELECT hours FROM proj WHERE id < 20 AND hours IS NOT NULL)",
         "SELECT id FROM emp e WHERE NOT EXISTS (SELECT 1 FROM proj p WHERE p.id < 20 AND p.hours IS NOT NULL AND (e.bonus IS NULL OR NOT (e.bonus > p.hours)))", false},
        {u"SELECT id FROM emp WHERE dept_id >= ALL (SELECT id FROM dept WHERE budget > 9000)",
         "SELECT id FROM emp e WHERE NOT EXISTS (SELECT 1 FROM dept d WHERE d.budget > 9000 AND (e.dept_id IS NULL OR NOT (e.dept_id >= d.id)))", false},
        {u"SELECT id FROM emp WHERE dept_id = NOT ANY (SELECT id FROM dept WHERE id < 4)",
         "SELECT id FROM emp e WHERE NOT EXISTS (SELECT 1 FROM dept d WHERE d.id < 4 AND (e.dept_id IS NULL OR e.dept_id = d.id))", false},
        {u"SELECT id FROM emp WHERE salary < NOT ALL (SELECT budget FROM dept WHERE id < 10)",
         "SELECT id FROM emp e WHERE EXISTS (SELECT 1 FROM dept d WHERE d.id < 10 AND NOT (e.salary < d.budget))", false},
        {u"SELECT id FROM emp WHERE title = ANY (SELECT v FROM dups WHERE k = 2) AND id < 400",
         "SELECT id FROM emp e WHERE EXISTS (SELECT 1 FROM dups s WHERE s.k = 2 AND e.title = s.v) AND id < 400", false},
        {u"SELECT id FROM dept WHERE budget < ALL (SELECT salary FROM emp WHERE dept_id = 3)",
         "SELECT id FROM dept d WHERE NOT EXISTS (SELECT 1 FROM emp e WHERE e.dept_id = 3 AND (d.budget IS NULL OR NOT (d.budget < e.salary)))", false},
    };
    // When adding a rewrite, give the outer table an alias and qualify its columns inside the
    // EXISTS. An unqualified name there is looked up in the inner table first, so a plain id next
    // to proj p would mean p.id and the condition would no longer depend on the outer row.
    return rows;
}

}  // namespace query_statements
