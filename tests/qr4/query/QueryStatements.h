/*
 * Supplies the input for comparing our SQL engine with SQLite: a fixed table of queries and a
 * generated list of data changes, both with an optional second text for SQLite. Nothing here runs
 * SQL; the caller sends the first text to our engine, sends SQLite the second text or else the
 * first again, and compares the results as the row's flags say. The query table is built once and
 * shared by reference, while the change list is built anew from a seed on each call and belongs to
 * the caller. The changes build on the rows left by earlier ones, so both engines must run them in
 * list order from equal data.
 */
#pragma once
// The hand-written statements of the differential test: our text, SQLite's text where
// the syntax differs (nil: the same), whether the order is part of the answer, and a
// GROUP_CONCAT column compared as the sorted list of its items. Plain rows, so that the
// cross-engine test reads the same table. The data are the shared rows of
// tests/common/QueryTestRows.h. Each row reads the small tables or a narrow band of emp's
// ids, so that the table stays quick under the sanitizers. The seeded data-change
// sequence of the differential test is here too.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/common/QueryTestRows.h"

namespace qr4::query_statements {

// Rows are filled by position, so the order of the fields is part of the table's format: a new
// field belongs at the end with a default, as ListColumn has, or the existing rows stop compiling
// or change meaning. SQLite is the yardstick, so a row states what our engine must answer. Where
// the engines differ in meaning and not only in spelling, the SQLite text has to spell out our
// meaning, as with bonus <> 100, which also keeps the rows whose bonus is NULL.
struct Statement {
    // A raw pointer that owns nothing, which works because the rows are string literals that live
    // as long as the program; text built at run time would need an owner elsewhere. C++ escapes
    // apply before the engine sees the text, so '%\\_%' in the source reaches it as %\_% with one
    // backslash.
    const char* Ours;
    // Needed whenever the same text would give another answer, above all for NULL. Our engine
    // skips a NULL operand of + and -, so bonus - salary with a NULL bonus is paired with -salary,
    // and SIGN(bonus - 250) with -1, the sign of 0 - 250. A comparison with NULL counts as false
    // and not as unknown, so NOT turns it into true; hence COALESCE(bonus > 100, 0) under NOT.
    // Queries that first filter with IS NOT NULL avoid the difference and can share one text.
    const char* SQLite;  // nullptr: the same text
    // True asks for the rows in the same sequence, so the ORDER BY must leave no tie between
    // different rows, which is why many keys end in id: ORDER BY salary DESC alone would let the
    // engines list equal salaries differently. False means that any sequence is right. That holds
    // even for an ORDER BY inside a derived table, as in SELECT q.id FROM (SELECT TOP 5 ...) q,
    // where the inner order picks the five rows but the outer query promises no order.
    bool Ordered;
    // Counted from 0 in the select list: SELECT dept_id, GROUP_CONCAT(id) has 1 and SELECT
    // GROUP_CONCAT(dname) has 0, while -1 means that no column needs it. Without it a row would
    // fail merely because one engine joined 3,1,2 and the other 1,2,3, as the queries fix no order
    // of the items. There is room for one such column in a row, so a query with two lists needs
    // two rows.
    int ListColumn = -1;  // a GROUP_CONCAT column, compared as the sorted list of its items
};

// Hands out the shared table of queries. Many rows send SQLite the same text, so the linked SQLite
// must itself know RIGHT and FULL JOIN, and the paired texts call ceil, floor, trunc and pow,
// which SQLite offers only when built with its math functions. Other pairs bridge a difference of
// rules. TOP 5, 11 counts its start from 1 and becomes LIMIT 5 OFFSET 10. INTERSECT binds tighter
// than UNION in our engine, while SQLite works from left to right, so its text wraps the INTERSECT
// part in a derived table.
inline const std::vector<Statement>& HandWritten() {
    // Some SQLite texts are small calculations. XOR is built as (a | b) - (a & b): for 12 and 5
    // that is 13 - 4 = 9. ROUND(salary) takes a half to the even neighbour, so 2.5 gives floor 2,
    // which is even, and stays 2, while 3.5 has the odd floor 3 and goes through round to 4. For a
    // Thursday strftime('%w') is 4, so WEEKDAY is 4 + 1 = 5, counted from Sunday, and DAYOFWEEK is
    // (4 + 6) % 7 + 1 = 4, counted from Monday. BETWEEN, MIN and MAX on text ignore case, hence
    // COLLATE NOCASE.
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
        // Projections and expressions.
        {"SELECT id, bonus + 10, bonus - 5 FROM emp WHERE id < 60 AND bonus IS NOT NULL", nullptr, false},
        {"SELECT id, bonus - dept_id FROM emp WHERE id < 80 AND bonus IS NOT NULL AND dept_id IS NOT NULL",
         nullptr, false},
        {"SELECT id, bonus / 7, bonus / 7.0 FROM emp WHERE id < 60 AND bonus IS NOT NULL", nullptr, false},
        {"SELECT id, bonus % 7, bonus MOD 9, MOD(bonus, 11) FROM emp WHERE id < 60 AND bonus IS NOT NULL",
         "SELECT id, bonus % 7, bonus % 9, bonus % 11 FROM emp WHERE id < 60 AND bonus IS NOT NULL", false},
        {"SELECT id, bonus & 12, bonus | 3 FROM emp WHERE id < 60 AND bonus IS NOT NULL", nullptr, false},
        {"SELECT id, bonus << 2, bonus >> 1, bonus SHL 3, bonus SHR 2 FROM emp WHERE id < 60 AND bonus IS NOT NULL",
         "SELECT id, bonus << 2, bonus >> 1, bonus << 3, bonus >> 2 FROM emp WHERE id < 60 AND bonus IS NOT NULL",
         false},
        {"SELECT id, bonus ^ 5, bonus XOR 12 FROM emp WHERE id < 60 AND bonus IS NOT NULL",
         "SELECT id, (bonus | 5) - (bonus & 5), (bonus | 12) - (bonus & 12) FROM emp WHERE id < 60 AND bonus IS "
         "NOT NULL",
         false},
        {"SELECT id, ABS(salary - 5000), ABS(bonus - 250) FROM emp WHERE id < 60 AND salary IS NOT NULL AND "
         "bonus IS NOT NULL",
         nullptr, false},
        {"SELECT id, CEILING(budget), CEIL(budget / 4), FLOOR(budget) FROM dept WHERE budget IS NOT NULL",
         "SELECT id, ceil(budget), ceil(budget / 4), floor(budget) FROM dept WHERE budget IS NOT NULL", false},
        {"SELECT id, TRUNCATE(salary), TRUNC(salary * 3) FROM emp WHERE id < 60 AND salary IS NOT NULL",
         "SELECT id, trunc(salary), trunc(salary * 3) FROM emp WHERE id < 60 AND salary IS NOT NULL", false},
        {"SELECT id, SIGN(bonus - 250), SIGN(salary - 5000) FROM emp WHERE id < 60 AND bonus IS NOT NULL AND "
         "salary IS NOT NULL",
         nullptr, false},
        {"SELECT id, POWER(dept_id, 2), POW(2, dept_id) FROM emp WHERE id < 60 AND dept_id IS NOT NULL AND "
         "dept_id < 30",
         "SELECT id, pow(dept_id, 2), pow(2, dept_id) FROM emp WHERE id < 60 AND dept_id IS NOT NULL AND dept_id < 30",
         false},
        {"SELECT id, ROUND(bonus / 3.0), ROUND(salary * 2 + 0.25) FROM emp WHERE id < 60 AND bonus IS NOT NULL AND "
         "salary IS NOT NULL",
         nullptr, false},
        {"SELECT id, ROUND(salary) FROM emp WHERE id < 200 AND salary IS NOT NULL",
         "SELECT id, CASE WHEN salary - floor(salary) = 0.5 AND CAST(floor(salary) AS INTEGER) % 2 = 0 THEN "
         "floor(salary) ELSE round(salary) END FROM emp WHERE id < 200 AND salary IS NOT NULL",
         false},
        {"SELECT v, 5, 2.5, 'x', NULL FROM one", nullptr, false},
        {"SELECT 7 / 2, 7.0 / 2, 7 % 3, 2 + 3 * 4, 8 / 4 / 2 FROM one", nullptr, false},
        {"SELECT id, name || '/' || title FROM emp WHERE id < 80 AND name IS NOT NULL AND title IS NOT NULL",
         nullptr, false},
        {"SELECT id, name + title FROM emp WHERE id < 80 AND name IS NOT NULL AND title IS NOT NULL",
         "SELECT id, name || title FROM emp WHERE id < 80 AND name IS NOT NULL AND title IS NOT NULL", false},
        {"SELECT id AS n FROM dept WHERE n < 5", nullptr, false},
        {"SELECT * FROM dept WHERE id < 6", nullptr, false},
        {"SELECT id, -7 / 2, -bonus / 3, -bonus % 7 FROM emp WHERE id < 20 AND bonus IS NOT NULL", nullptr, false},
        {"SELECT v + 1, v * v, v - v, v / v, v || 'a' FROM one", nullptr, false},
        {"SELECT id, HEX(hours), HEX(hours, 1), HEX(hours, 2) FROM proj WHERE id < 20",
         "SELECT id, printf('%08X', hours), printf('$%08X', hours), printf('0x%08x', hours) FROM proj WHERE id < 20",
         false},
        // NULL handling.
        {"SELECT id, bonus + dept_id FROM emp WHERE id < 100",
         "SELECT id, CASE WHEN bonus IS NULL THEN dept_id ELSE bonus + dept_id END FROM emp WHERE id < 100", false},
        {"SELECT id, name || '/' || title FROM emp WHERE id < 100",
         "SELECT id, COALESCE(name, '') || '/' || COALESCE(title, '') FROM emp WHERE id < 100", false},
        {"SELECT id, SIGN(bonus - 250) FROM emp WHERE id < 100",
         "SELECT id, CASE WHEN bonus IS NULL THEN -1 ELSE sign(bonus - 250) END FROM emp WHERE id < 100", false},
        {"SELECT id FROM emp WHERE id < 200 AND bonus != 100",
         "SELECT id FROM emp WHERE id < 200 AND (bonus <> 100 OR bonus IS NULL)", false},
        {"SELECT id FROM emp WHERE id < 200 AND name = ''",
         "SELECT id FROM emp WHERE id < 200 AND name IS NULL", false},
        {"SELECT id FROM emp WHERE id < 200 AND title <> NULL",
         "SELECT id FROM emp WHERE id < 200 AND title IS NOT NULL", false},
        {"SELECT id FROM emp WHERE id < 200 AND title <> 'Dev'",
         "SELECT id FROM emp WHERE id < 200 AND (title <> 'Dev' OR title IS NULL)", false},
        {"SELECT id, ISNULL(bonus, 0), ISNULL(name, '?') FROM emp WHERE id < 100",
         "SELECT id, IFNULL(bonus, 0), IFNULL(name, '?') FROM emp WHERE id < 100", false},
        {"SELECT id FROM emp WHERE id < 200 AND ISNULL(dept_id)",
         "SELECT id FROM emp WHERE id < 200 AND dept_id IS NULL", false},
        {"SELECT id FROM emp WHERE id < 200 AND bonus IN (10, NULL)", nullptr, false},
        {"SELECT id FROM emp WHERE id < 200 AND bonus NOT IN (10, 20, 30)", nullptr, false},
        {"SELECT SUM(bonus), COUNT(bonus), MIN(bonus), MAX(bonus) FROM emp WHERE id < 200 AND bonus IS NULL",
         "SELECT 0, COUNT(bonus), MIN(bonus), MAX(bonus) FROM emp WHERE id < 200 AND bonus IS NULL", false},
        {"SELECT COUNT(*), SUM(v), MIN(v), MAX(v), AVG(v) FROM none", nullptr, false},
        {"SELECT k, COUNT(*), COUNT(k), COUNT(s) FROM dups WHERE k IS NULL OR s IS NULL GROUP BY k", nullptr, false},
        {"SELECT v, NULL FROM one UNION SELECT v, NULL FROM one", nullptr, false},
        {"SELECT id, bonus - salary, salary - bonus FROM emp WHERE id < 40",
         "SELECT id, CASE WHEN bonus IS NULL THEN -salary ELSE bonus - salary END, "
         "CASE WHEN salary IS NULL THEN -bonus ELSE salary - bonus END FROM emp WHERE id < 40",
         false},
        {"SELECT id FROM emp WHERE id < 200 AND NOT (bonus > 100 OR dept_id < 10)",
         "SELECT id FROM emp WHERE id < 200 AND NOT (COALESCE(bonus > 100, 0) OR COALESCE(dept_id < 10, 0))", false},
        {"SELECT id FROM emp WHERE id < 200 AND (bonus > 100 OR dept_id < 10) AND NOT (title = 'Dev')",
         "SELECT id FROM emp WHERE id < 200 AND (bonus > 100 OR dept_id < 10) AND (title <> 'Dev' OR title IS NULL)",
         false},
        {"SELECT id FROM emp WHERE id < 200 AND NOT (NOT (bonus > 100))", nullptr, false},
        {"SELECT id, HEX(name) FROM emp WHERE id < 20",
         "SELECT id, NULLIF(hex(name), '') FROM emp WHERE id < 20", false},
        {"SELECT id FROM emp WHERE id < 100 && bonus == 100", "SELECT id FROM emp WHERE id < 100 AND bonus = 100",
         false},
        {"SELECT id FROM emp WHERE id < 100 AND ! (bonus > 100)",
         "SELECT id FROM emp WHERE id < 100 AND NOT COALESCE(bonus > 100, 0)", false},
        // LIKE.
        {"SELECT id FROM emp WHERE id < 200 AND name LIKE '%a%'", nullptr, false},
        {"SELECT id FROM emp WHERE id < 200 AND name NOT LIKE '%a%'", nullptr, false},
        {"SELECT id FROM emp WHERE id < 200 AND name LIKE '%\\_%'", nullptr, false},
        {"SELECT id, title FROM emp WHERE id < 200 AND title LIKE '50%'", nullptr, false},
        {"SELECT id FROM emp WHERE id < 200 AND title LIKE 'Lead_1'", nullptr, false},
        {"SELECT COUNT(*) FROM dups WHERE s LIKE 'c%'", nullptr, false},
        {"SELECT COUNT(*) FROM dups WHERE s LIKE 'A'", nullptr, false},
        {"SELECT id FROM emp WHERE id < 200 AND name || title LIKE '%Dev'",
         "SELECT id FROM emp WHERE id < 200 AND COALESCE(name, '') || COALESCE(title, '') LIKE '%Dev'", false},
        // BETWEEN.
        {"SELECT id FROM emp WHERE id < 200 AND bonus BETWEEN 100 AND 200", nullptr, false},
        {"SELECT id FROM emp WHERE id < 200 AND bonus NOT BETWEEN 100 AND 400", nullptr, false},
        {"SELECT id FROM emp WHERE id < 200 AND salary BETWEEN 1000.25 AND 1500", nullptr, false},
        {"SELECT id FROM dept WHERE budget BETWEEN 5000 AND 15000 OR budget IS NULL", nullptr, false},
        {"SELECT id FROM emp WHERE id < 200 AND title BETWEEN 'Clerk' AND 'Dev'",
         "SELECT id FROM emp WHERE id < 200 AND title COLLATE NOCASE BETWEEN 'Clerk' AND 'Dev'", false},
        {"SELECT k, s FROM dups WHERE s BETWEEN 'a' AND 'b'",
         "SELECT k, s FROM dups WHERE s COLLATE NOCASE BETWEEN 'a' AND 'b'", false},
        // IN lists.
        {"SELECT id FROM emp WHERE id < 200 AND dept_id NOT IN (1, 2, 3)", nullptr, false},
        {"SELECT id FROM emp WHERE id < 200 AND title NOT IN ('Clerk', 'clerk', 'Dev')", nullptr, false},
        {"SELECT id FROM emp WHERE id < 200 AND bonus IN (0 100 200)",
         "SELECT id FROM emp WHERE id < 200 AND bonus IN (0, 100, 200)", false},
        {"SELECT id FROM emp WHERE id IN (3, 30, 300, 3000)", nullptr, false},
        {"SELECT k, s FROM dups WHERE s IN ('a', 'b b') AND k IN (1, 2)", nullptr, false},
        {"SELECT id, hours FROM proj WHERE hours IN (1.0, 2.5, 3)", nullptr, false},
        {"SELECT id FROM emp WHERE id < 200 AND dept_id IN (1, 2.0, '3')",
         "SELECT id FROM emp WHERE id < 200 AND dept_id IN (1, 2, 3)", false},
        // Sub-queries.
        {"SELECT id FROM emp WHERE id < 100 AND id IN (SELECT emp_id FROM proj WHERE hours > 50)", nullptr, false},
        {"SELECT id FROM dept WHERE id NOT IN (SELECT hours FROM proj WHERE emp_id IS NOT NULL)", nullptr, false},
        {"SELECT id FROM emp WHERE id < 100 AND dept_id IN (SELECT id FROM dept WHERE id IN (SELECT dept_id "
         "FROM emp WHERE id < 300 AND bonus = 490))",
         nullptr, false},
        {"SELECT id FROM dept WHERE id IN (SELECT emp_id FROM proj UNION SELECT v FROM one)", nullptr, false},
        {"SELECT id FROM dept WHERE id NOT IN (SELECT v FROM one)", nullptr, false},
        {"SELECT id FROM dept WHERE EXISTS (SELECT * FROM none)", nullptr, false},
        {"SELECT id FROM dept WHERE NOT EXISTS (SELECT * FROM one)", nullptr, false},
        {"SELECT id FROM dept WHERE EXISTS (SELECT v FROM one WHERE v > 5) AND id > 35", nullptr, false},
        {"SELECT id FROM emp WHERE id < 200 AND bonus = (SELECT MAX(bonus) FROM emp)", nullptr, false},
        {"SELECT id FROM proj WHERE hours > (SELECT v FROM one) * 25", nullptr, false},
        {"SELECT id FROM dept WHERE budget > (SELECT AVG(budget) FROM dept)", nullptr, false},
        {"SELECT id FROM dept WHERE id = (SELECT MAX(id) FROM dept) OR id = (SELECT MIN(id) FROM dept)",
         nullptr, false},
        {"SELECT id, hours FROM proj WHERE hours = (SELECT MIN(hours) FROM proj)", nullptr, false},
        {"SELECT d.id FROM dept d WHERE d.id IN (SELECT p.hours FROM proj p WHERE p.emp_id > 1900)", nullptr, false},
        // Joins.
        {"SELECT e.id, d.dname FROM emp e JOIN dept d ON e.dept_id = d.id AND d.budget > 5000 WHERE e.id < 200",
         nullptr, false},
        {"SELECT e.id, d.dname FROM emp e LEFT OUTER JOIN dept d ON e.dept_id = d.id WHERE e.id < 100", nullptr, false},
        {"SELECT d.id, e.id FROM dept d LEFT JOIN (SELECT id, dept_id, bonus FROM emp WHERE id < 100) e ON "
         "e.dept_id = d.id AND e.bonus > 200",
         nullptr, false},
        {"SELECT e.id, d.id FROM (SELECT id, dept_id FROM emp WHERE id < 100) e RIGHT OUTER JOIN dept d ON "
         "e.dept_id = d.id",
         nullptr, false},
        {"SELECT p.id, d.id FROM proj p LEFT JOIN dept d ON p.hours = d.id WHERE p.id < 60", nullptr, false},
        {"SELECT d.id, p.id FROM dept d RIGHT JOIN proj p ON p.hours = d.id WHERE p.id < 60", nullptr, false},
        {"SELECT d.id, p.id FROM dept d FULL JOIN proj p ON p.hours = d.id AND p.emp_id > 1000", nullptr, false},
        {"SELECT e.id, p.hours FROM emp e LEFT JOIN proj p USING (id) WHERE e.id < 310 AND e.id > 280", nullptr, false},
        {"SELECT d.id, p.hours FROM dept d JOIN proj p USING (id)", nullptr, false},
        {"SELECT p.id, d.dname FROM proj p LEFT JOIN dept d USING (id) WHERE p.id < 50", nullptr, false},
        {"SELECT d.dname, p.hours FROM dept d NATURAL JOIN proj p", nullptr, false},
        {"SELECT e.id, d.dname FROM emp e NATURAL JOIN dept d", nullptr, false},
        {"SELECT p.id, d.dname FROM proj p NATURAL LEFT JOIN dept d WHERE p.id < 50", nullptr, false},
        {"SELECT d.id, o.v FROM dept d CROSS JOIN one o WHERE d.id > 35", nullptr, false},
        {"SELECT d.id, n.v FROM dept d LEFT JOIN none n ON n.v = d.id WHERE d.id < 4", nullptr, false},
        {"SELECT o.v, d.id FROM one o LEFT JOIN dept d ON d.id = o.v", nullptr, false},
        {"SELECT e.id, d.dname, p.hours FROM proj p JOIN emp e ON p.emp_id = e.id JOIN dept d ON e.dept_id = "
         "d.id WHERE p.hours < 100",
         nullptr, false},
        {"SELECT e.id, d.id, p.id FROM proj p, emp e, dept d WHERE p.hours < 20 AND p.emp_id = e.id AND "
         "e.dept_id = d.id",
         nullptr, false},
        {"SELECT d.id, o.v FROM dept d, one o WHERE d.id < o.v", nullptr, false},
        {"SELECT a.id, b.id FROM dept a, dept b WHERE a.id = b.id AND a.budget > 20000", nullptr, false},
        {"SELECT dept.id, proj.emp_id FROM dept LEFT JOIN proj ON dept.id = proj.hours WHERE dept.id < 10",
         nullptr, false},
        {"SELECT d.id, e.id FROM dept d LEFT JOIN (SELECT id, dept_id FROM emp WHERE salary > 10900) e ON "
         "e.dept_id = d.id",
         nullptr, false},
        {"SELECT d.id, p.id FROM dept d LEFT JOIN proj p ON p.hours = d.id AND d.id > 30", nullptr, false},
        {"SELECT d.id, p.id FROM dept d RIGHT JOIN proj p ON p.hours = d.id WHERE d.id IS NULL AND p.id < 50",
         nullptr, false},
        {"SELECT d.id, p.id, p.hours FROM dept d FULL JOIN proj p USING (id) WHERE p.id IS NULL OR p.id > 295 "
         "OR p.id < 3",
         nullptr, false},
        {"SELECT d.id, p.hours FROM dept d NATURAL RIGHT JOIN proj p WHERE p.id < 45", nullptr, false},
        {"SELECT d.id, p.hours FROM dept d NATURAL FULL JOIN proj p WHERE p.id < 45 OR p.id IS NULL", nullptr, false},
        {"SELECT a.id, b.id, c.v FROM dept a CROSS JOIN one c CROSS JOIN dept b WHERE a.id = b.id AND a.id < 4",
         nullptr, false},
        {"SELECT x.id, y.id FROM (SELECT id FROM dept WHERE id < 10) x JOIN (SELECT hours, id FROM proj) y ON "
         "y.hours = x.id",
         nullptr, false},
        {"SELECT d.id, p.id, e.id FROM dept d LEFT JOIN proj p ON p.hours = d.id LEFT JOIN emp e ON e.id = p.emp_id "
         "WHERE d.id < 12",
         nullptr, false},
        {"SELECT d.id, p.id, o.v FROM dept d RIGHT JOIN proj p ON p.hours = d.id LEFT JOIN one o ON o.v = d.id WHERE "
         "p.id < 40",
         nullptr, false},
        {"SELECT d.id, p.id FROM dept d FULL JOIN proj p ON p.hours = d.id WHERE d.budget > 20000 OR p.emp_id > 2000",
         nullptr, false},
        {"SELECT a.id, b.id, c.id FROM dept a JOIN dept b ON b.id = a.id JOIN dept c ON c.id = b.id WHERE a.id < 5",
         nullptr, false},
        {"SELECT a.id, b.id FROM dept a, dept b, one o WHERE a.id = b.id AND b.id = o.v", nullptr, false},
        {"SELECT e.id, e.name, d.dname FROM emp e LEFT JOIN dept d ON d.id = e.dept_id WHERE e.id < 30 AND "
         "d.id IS NULL",
         nullptr, false},
        // Grouping and HAVING.
        {"SELECT title, COUNT(*), MIN(salary), MAX(salary), SUM(bonus) FROM emp WHERE id < 200 GROUP BY title",
         nullptr, false},
        {"SELECT dept_id, title, COUNT(*) FROM emp WHERE id < 400 AND dept_id < 5 GROUP BY dept_id, title",
         nullptr, false},
        {"SELECT dept_id, SUM(bonus) FROM emp WHERE id < 200 GROUP BY dept_id HAVING SUM(bonus) > 3000",
         nullptr, false},
        {"SELECT dept_id, COUNT(*), MAX(bonus) FROM emp WHERE id < 200 GROUP BY dept_id HAVING COUNT(*) > 10 "
         "AND MAX(bonus) = 490",
         nullptr, false},
        {"SELECT dept_id, COUNT(*) FROM emp WHERE id < 200 GROUP BY dept_id HAVING COUNT(*) < 3 OR dept_id IS NULL",
         nullptr, false},
        {"SELECT emp_id, AVG(hours) FROM proj WHERE emp_id < 1000 GROUP BY emp_id",
         "SELECT emp_id, SUM(hours) / COUNT(hours) FROM proj WHERE emp_id < 1000 GROUP BY emp_id", false},
        {"SELECT k, AVG(k), SUM(k), COUNT(*) FROM dups GROUP BY k",
         "SELECT k, SUM(k) / COUNT(k), COALESCE(SUM(k), 0), COUNT(*) FROM dups GROUP BY k", false},
        {"SELECT emp_id, COUNT(*), SUM(hours) FROM proj GROUP BY emp_id HAVING COUNT(*) > 1", nullptr, false},
        {"SELECT COUNT(*), MIN(hours), MAX(hours), SUM(hours) FROM proj WHERE emp_id IS NULL", nullptr, false},
        {"SELECT d.dname, COUNT(*), SUM(p.hours) FROM dept d JOIN proj p ON p.hours = d.id GROUP BY d.dname",
         nullptr, false},
        {"SELECT d.id, COUNT(e.id) FROM dept d LEFT JOIN (SELECT id, dept_id FROM emp WHERE id < 200) e ON "
         "e.dept_id = d.id GROUP BY d.id",
         nullptr, false},
        {"SELECT dept_id, COUNT(*) FROM emp WHERE id < 200 GROUP BY dept_id ORDER BY dept_id", nullptr, true},
        {"SELECT TOP 5 emp_id, SUM(hours) FROM proj WHERE emp_id IS NOT NULL GROUP BY emp_id ORDER BY emp_id",
         "SELECT emp_id, SUM(hours) FROM proj WHERE emp_id IS NOT NULL GROUP BY emp_id ORDER BY emp_id LIMIT 5", true},
        {"SELECT title, GROUP_CONCAT(id) FROM emp WHERE id < 100 GROUP BY title", nullptr, false, 1},
        {"SELECT GROUP_CONCAT(dname) FROM dept WHERE id < 10", nullptr, false, 0},
        {"SELECT dept_id, COUNT(*) FROM emp WHERE id < 200 GROUP BY dept_id HAVING MAX(salary) > 10000",
         nullptr, false},
        {"SELECT emp_id, MAX(hours) - MIN(hours), COUNT(*) + 1 FROM proj WHERE emp_id < 300 GROUP BY emp_id",
         nullptr, false},
        {"SELECT SUM(salary), AVG(salary), MIN(salary), MAX(salary) FROM emp WHERE id < 200", nullptr, false},
        {"SELECT k, COUNT(*) AS c FROM dups GROUP BY k HAVING c > 75", nullptr, false},
        {"SELECT d.id, COUNT(p.id), SUM(p.hours) FROM dept d LEFT JOIN proj p ON p.hours = d.id GROUP BY d.id",
         "SELECT d.id, COUNT(p.id), COALESCE(SUM(p.hours), 0) FROM dept d LEFT JOIN proj p ON p.hours = d.id GROUP BY "
         "d.id",
         false},
        {"SELECT TOP 3 d.id, COUNT(*) FROM dept d JOIN proj p ON p.hours = d.id GROUP BY d.id ORDER BY d.id DESC",
         "SELECT d.id, COUNT(*) FROM dept d JOIN proj p ON p.hours = d.id GROUP BY d.id ORDER BY d.id DESC LIMIT 3",
         true},
        // Aggregates with DISTINCT.
        {"SELECT dept_id, COUNT(DISTINCT bonus) FROM emp WHERE id < 200 GROUP BY dept_id", nullptr, false},
        {"SELECT dept_id, SUM(DISTINCT bonus) FROM emp WHERE id < 200 GROUP BY dept_id",
         "SELECT dept_id, COALESCE(SUM(DISTINCT bonus), 0) FROM emp WHERE id < 200 GROUP BY dept_id", false},
        {"SELECT AVG(DISTINCT hours) FROM proj", "SELECT SUM(DISTINCT hours) / COUNT(DISTINCT hours) FROM proj", false},
        {"SELECT COUNT(DISTINCT emp_id), COUNT(emp_id), COUNT(*) FROM proj", nullptr, false},
        {"SELECT MIN(DISTINCT hours), MAX(DISTINCT hours) FROM proj", "SELECT MIN(hours), MAX(hours) FROM proj", false},
        {"SELECT title, GROUP_CONCAT(DISTINCT dept_id) FROM emp WHERE id < 200 GROUP BY title", nullptr, false, 1},
        {"SELECT k, GROUP_CONCAT(DISTINCT s) FROM dups GROUP BY k", nullptr, false, 1},
        {"SELECT COUNT(DISTINCT p.hours) FROM dept d JOIN proj p ON p.hours = d.id", nullptr, false},
        // ORDER BY with NULLs and DESC.
        {"SELECT id, bonus FROM emp WHERE id < 100 ORDER BY bonus, id", nullptr, true},
        {"SELECT id, bonus FROM emp WHERE id < 100 ORDER BY bonus DESC, id", nullptr, true},
        {"SELECT id, name FROM emp WHERE id < 100 ORDER BY name, id", nullptr, true},
        {"SELECT id, budget FROM dept ORDER BY budget DESC, id", nullptr, true},
        {"SELECT id, dname FROM dept ORDER BY 2 DESC", nullptr, true},
        {"SELECT id, emp_id, hours FROM proj WHERE id < 100 ORDER BY emp_id, hours, id", nullptr, true},
        {"SELECT id, title FROM emp WHERE id < 100 ORDER BY title DESC, id", nullptr, true},
        {"SELECT id, title FROM emp WHERE id < 100 ORDER BY title NOCASE, id",
         "SELECT id, title FROM emp WHERE id < 100 ORDER BY title COLLATE NOCASE, id", true},
        {"SELECT DISTINCT s FROM dups ORDER BY s", nullptr, true},
        {"SELECT id, hours AS h FROM proj WHERE id < 40 ORDER BY h DESC, id", nullptr, true},
        {"SELECT e.id, d.dname FROM emp e JOIN dept d ON e.dept_id = d.id WHERE e.id < 100 ORDER BY d.dname, e.id",
         nullptr, true},
        {"SELECT id, bonus FROM emp WHERE id < 100 AND bonus IS NOT NULL ORDER BY 2 DESC, 1 DESC", nullptr, true},
        {"SELECT id, name FROM emp WHERE id < 60 ORDER BY name DESC NOCASE, id",
         "SELECT id, name FROM emp WHERE id < 60 ORDER BY name COLLATE NOCASE DESC, id", true},
        // TOP.
        {"SELECT TOP 3 id, salary FROM emp WHERE id < 100 AND salary IS NOT NULL ORDER BY salary DESC, id",
         "SELECT id, salary FROM emp WHERE id < 100 AND salary IS NOT NULL ORDER BY salary DESC, id LIMIT 3", true},
        {"SELECT TOP 5, 3 id FROM emp ORDER BY id DESC", "SELECT id FROM emp ORDER BY id DESC LIMIT 5 OFFSET 2", true},
        {"SELECT TOP 0 id FROM dept ORDER BY id", "SELECT id FROM dept ORDER BY id LIMIT 0", true},
        {"SELECT TOP 4, 38 id FROM dept ORDER BY id", "SELECT id FROM dept ORDER BY id LIMIT 4 OFFSET 37", true},
        {"SELECT DISTINCT TOP 4 hours FROM proj ORDER BY hours",
         "SELECT DISTINCT hours FROM proj ORDER BY hours LIMIT 4", true},
        {"SELECT TOP 3 id, hours FROM proj ORDER BY hours DESC, id",
         "SELECT id, hours FROM proj ORDER BY hours DESC, id LIMIT 3", true},
        {"SELECT TOP 5 d.id, p.id FROM dept d JOIN proj p ON p.hours = d.id ORDER BY p.id",
         "SELECT d.id, p.id FROM dept d JOIN proj p ON p.hours = d.id ORDER BY p.id LIMIT 5", true},
        {"SELECT TOP 2 q.id FROM (SELECT id FROM dept WHERE budget IS NULL) q ORDER BY q.id DESC",
         "SELECT q.id FROM (SELECT id FROM dept WHERE budget IS NULL) q ORDER BY q.id DESC LIMIT 2", true},
        {"SELECT DISTINCT TOP 2 title FROM emp WHERE id < 200 AND title IS NOT NULL ORDER BY title DESC",
         "SELECT DISTINCT title FROM emp WHERE id < 200 AND title IS NOT NULL ORDER BY title DESC LIMIT 2", true},
        // DISTINCT.
        {"SELECT DISTINCT dept_id, title FROM emp WHERE id < 200", nullptr, false},
        {"SELECT DISTINCT * FROM dups", nullptr, false},
        {"SELECT DISTINCT hours % 10 FROM proj", nullptr, false},
        {"SELECT ALL dept_id FROM emp WHERE id < 40", "SELECT dept_id FROM emp WHERE id < 40", false},
        {"SELECT DISTINCT UPPER(title) FROM emp WHERE id < 200", nullptr, false},
        // Set operations.
        {"SELECT v FROM one UNION ALL SELECT v FROM one UNION ALL SELECT id FROM dept WHERE id < 3", nullptr, false},
        {"(SELECT id FROM dept WHERE id < 3) UNION (SELECT id FROM dept WHERE id > 38)",
         "SELECT id FROM dept WHERE id < 3 UNION SELECT id FROM dept WHERE id > 38", false},
        {"SELECT id FROM dept WHERE id < 3 UNION SELECT id FROM dept WHERE id > 36 INTERSECT SELECT id FROM "
         "dept WHERE id < 39",
         "SELECT id FROM dept WHERE id < 3 UNION SELECT * FROM (SELECT id FROM dept WHERE id > 36 INTERSECT "
         "SELECT id FROM dept WHERE id < 39)",
         false},
        {"(SELECT id FROM dept WHERE id < 3 UNION SELECT id FROM dept WHERE id > 36) INTERSECT SELECT id FROM "
         "dept WHERE id < 39",
         "SELECT * FROM (SELECT id FROM dept WHERE id < 3 UNION SELECT id FROM dept WHERE id > 36) INTERSECT "
         "SELECT id FROM dept WHERE id < 39",
         false},
        {"SELECT id FROM dept EXCEPT SELECT id FROM dept WHERE id < 30 EXCEPT SELECT id FROM dept WHERE id > 35",
         nullptr, false},
        {"SELECT hours FROM proj INTERSECT SELECT id FROM dept INTERSECT SELECT id FROM dept WHERE id < 20",
         nullptr, false},
        {"SELECT v FROM one UNION ALL SELECT id FROM dept WHERE id < 4 ORDER BY 1 DESC", nullptr, true},
        {"SELECT id, dname FROM dept WHERE id < 3 UNION SELECT id, dname FROM dept WHERE id > 38", nullptr, false},
        {"SELECT bonus FROM emp WHERE id < 50 EXCEPT SELECT bonus FROM emp WHERE id >= 50 AND id < 100",
         nullptr, false},
        {"SELECT title FROM emp WHERE id < 50 INTERSECT SELECT title FROM emp WHERE id > 1950", nullptr, false},
        {"SELECT hours FROM proj WHERE id < 30 MINUS SELECT hours FROM proj WHERE id >= 30",
         "SELECT hours FROM proj WHERE id < 30 EXCEPT SELECT hours FROM proj WHERE id >= 30", false},
        {"SELECT v FROM one UNION SELECT v FROM none", nullptr, false},
        {"SELECT v FROM one EXCEPT SELECT v FROM none", nullptr, false},
        {"SELECT emp_id FROM proj WHERE id < 20 UNION SELECT id FROM emp WHERE id < 10 ORDER BY 1 DESC", nullptr, true},
        {"SELECT id, dname FROM dept WHERE id < 5 EXCEPT SELECT id, dname FROM dept WHERE id = 2", nullptr, false},
        {"SELECT hours FROM proj WHERE id < 10 INTERSECT SELECT hours FROM proj WHERE id < 20 ORDER BY 1 DESC",
         nullptr, true},
        {"(SELECT id FROM dept WHERE id < 5) EXCEPT (SELECT id FROM dept WHERE id < 3) UNION (SELECT v FROM one)",
         "SELECT id FROM dept WHERE id < 5 EXCEPT SELECT id FROM dept WHERE id < 3 UNION SELECT v FROM one", false},
        {"SELECT id, dname FROM dept WHERE id < 4 UNION SELECT id, dname FROM dept WHERE id > 37 ORDER BY 2", nullptr,
         true},
        {"SELECT budget FROM dept WHERE id < 20 INTERSECT SELECT budget FROM dept WHERE id > 10", nullptr, false},
        {"SELECT budget FROM dept WHERE id < 20 EXCEPT SELECT budget FROM dept WHERE id > 10", nullptr, false},
        // Derived tables.
        {"SELECT q.k, q.n FROM (SELECT k, COUNT(*) AS n FROM dups GROUP BY k) q WHERE q.n > 70", nullptr, false},
        {"SELECT q.id FROM (SELECT TOP 5 id FROM dept ORDER BY id DESC) q",
         "SELECT q.id FROM (SELECT id FROM dept ORDER BY id DESC LIMIT 5) q", false},
        {"SELECT r.id FROM (SELECT q.id FROM (SELECT id, budget FROM dept WHERE budget > 5000) q WHERE q.id < 20) r",
         nullptr, false},
        {"SELECT q.id, d.dname FROM (SELECT id FROM proj WHERE hours > 190) q JOIN dept d ON d.id = q.id",
         nullptr, false},
        {"SELECT q.v FROM (SELECT v FROM one UNION SELECT id FROM dept WHERE id < 3) q", nullptr, false},
        {"SELECT q.a, q.b FROM (SELECT id AS a, dname AS b FROM dept WHERE id < 5) q ORDER BY q.a DESC", nullptr, true},
        {"SELECT q.u, COUNT(*) FROM (SELECT UPPER(title) AS u FROM emp WHERE id < 200) q GROUP BY q.u", nullptr, false},
        {"SELECT q.x FROM (SELECT id AS x FROM dept WHERE id < 5 UNION ALL SELECT v FROM one) q WHERE q.x > 2",
         nullptr, false},
        {"SELECT a.k, b.v FROM (SELECT DISTINCT k FROM dups) a LEFT JOIN one b ON b.v = a.k", nullptr, false},
        // Type conversions.
        {"SELECT id, CAST(salary AS INTEGER) FROM emp WHERE id < 100 AND salary IS NOT NULL", nullptr, false},
        {"SELECT id, CAST(bonus AS VARCHAR) FROM emp WHERE id < 100",
         "SELECT id, CAST(bonus AS TEXT) FROM emp WHERE id < 100", false},
        {"SELECT v, CAST('12' AS INTEGER) + v, CAST(v AS VARCHAR) || 'x' FROM one",
         "SELECT v, CAST('12' AS INTEGER) + v, CAST(v AS TEXT) || 'x' FROM one", false},
        {"SELECT v, CAST(NULL AS INTEGER) FROM one", nullptr, false},
        {"SELECT id, CAST(id, VARCHAR) FROM dept WHERE id < 12",
         "SELECT id, CAST(id AS TEXT) FROM dept WHERE id < 12", false},
        {"SELECT id FROM emp WHERE id < 200 AND bonus = 100.0", nullptr, false},
        {"SELECT id FROM emp WHERE id < 200 AND CAST(bonus AS VARCHAR) = '100'",
         "SELECT id FROM emp WHERE id < 200 AND CAST(bonus AS TEXT) = '100'", false},
        {"SELECT id, CAST(budget AS INTEGER) FROM dept", nullptr, false},
        {"SELECT id, LENGTH(bonus) FROM emp WHERE id < 100 AND bonus IS NOT NULL", nullptr, false},
        {"SELECT id, bonus FROM emp WHERE id < 200 AND bonus > '400'",
         "SELECT id, bonus FROM emp WHERE id < 200 AND CAST(bonus AS TEXT) > '400'", false},
        {"SELECT CAST(v AS DOUBLE) / 2, CAST(7.9 AS INTEGER), CAST(-7.9 AS INTEGER) FROM one",
         "SELECT CAST(v AS REAL) / 2, CAST(7.9 AS INTEGER), CAST(-7.9 AS INTEGER) FROM one", false},
        {"SELECT CAST('3.25' AS DOUBLE) * 4, CAST(' 12' AS INTEGER), CAST(2.5 AS VARCHAR) FROM one",
         "SELECT CAST('3.25' AS REAL) * 4, CAST(' 12' AS INTEGER), CAST(2.5 AS TEXT) FROM one", false},
        {"SELECT id FROM proj WHERE hours = '12'", "SELECT id FROM proj WHERE CAST(hours AS TEXT) = '12'", false},
        // Dates and texts.
        {"SELECT YEAR(TODATE('31.03.2011', 'DD.MM.YYYY')), MONTH(TODATE('31.03.2011', 'DD.MM.YYYY')), "
         "DAY(TODATE('31.03.2011', 'DD.MM.YYYY')) FROM one",
         "SELECT CAST(strftime('%Y', '2011-03-31') AS INTEGER), CAST(strftime('%m', '2011-03-31') AS INTEGER), "
         "CAST(strftime('%d', '2011-03-31') AS INTEGER) FROM one",
         false},
        {"SELECT EXTRACT(YEAR FROM TODATE('29.02.2012', 'DD.MM.YYYY')), QUARTER(TODATE('29.02.2012', "
         "'DD.MM.YYYY')) FROM one",
         "SELECT 2012, 1 FROM one", false},
        {"SELECT TOSTRING(TODATE('31.03.2011', 'DD.MM.YYYY'), 'YYYY-MM-DD') FROM one",
         "SELECT date('2011-03-31') FROM one", false},
        {"SELECT k, TRIM(' ' || s || ' '), LTRIM(' ' || s), RTRIM(s || '  ') FROM dups WHERE k = 1 AND s IS NOT NULL",
         nullptr, false},
        {"SELECT id, LENGTH(name) FROM emp WHERE id < 100",
         "SELECT id, COALESCE(LENGTH(name), 0) FROM emp WHERE id < 100", false},
        {"SELECT id, LENGTH(dname), LENGTH('') FROM dept", nullptr, false},
        {"SELECT id, POS('a', name) FROM emp WHERE id < 100",
         "SELECT id, COALESCE(instr(name, 'a'), 0) FROM emp WHERE id < 100", false},
        {"SELECT id, SUBSTRING(name, 2, 3), SUBSTRING(name FROM 3 FOR 2), SUBSTRING(name, 4) FROM emp WHERE id < 100",
         "SELECT id, substr(name, 2, 3), substr(name, 3, 2), NULLIF(substr(name, 4), '') FROM emp WHERE id < 100",
         false},
        {"SELECT id, SUBSTRING(dname, 0, 3), SUBSTRING(dname, 6, 100) FROM dept",
         "SELECT id, substr(dname, 1, 3), substr(dname, 6, 100) FROM dept", false},
        {"SELECT id, name FROM emp WHERE id < 200 AND name < 'c' AND name > 'a'", nullptr, false},
        {"SELECT id FROM emp WHERE id < 200 AND title >= 'Lead_1' AND title <= 'dev ops'", nullptr, false},
        {"SELECT id, dname || ' (' || CAST(id AS VARCHAR) || ')' FROM dept",
         "SELECT id, dname || ' (' || CAST(id AS TEXT) || ')' FROM dept", false},
        {"SELECT MONTHNAME(TODATE('31.03.2011', 'DD.MM.YYYY')), DAYNAME(TODATE('31.03.2011', 'DD.MM.YYYY')), "
         "WEEKDAY(TODATE('31.03.2011', 'DD.MM.YYYY')), DAYOFWEEK(TODATE('31.03.2011', 'DD.MM.YYYY')) FROM one",
         "SELECT 'March', 'Thursday', CAST(strftime('%w', '2011-03-31') AS INTEGER) + 1, (CAST(strftime('%w', "
         "'2011-03-31') AS INTEGER) + 6) % 7 + 1 FROM one",
         false},
        {"SELECT id, TRIM(dname), LOWER(UPPER(dname)), SUBSTRING(dname, 2) FROM dept WHERE id < 9",
         "SELECT id, TRIM(dname), LOWER(UPPER(dname)), substr(dname, 2) FROM dept WHERE id < 9", false},
        {"SELECT id FROM dept WHERE dname > 'Dept a' AND dname < 'Dept c'", nullptr, false},
        // Case-insensitive comparisons.
        {"SELECT id FROM emp WHERE id < 200 AND UPPER(title) = 'CLERK'", nullptr, false},
        {"SELECT id FROM emp WHERE id < 200 AND UPPER(name) IN ('ABC', UPPER(title))", nullptr, false},
        {"SELECT MIN(name), MAX(name) FROM emp WHERE id < 200",
         "SELECT MIN(name COLLATE NOCASE), MAX(name COLLATE NOCASE) FROM emp WHERE id < 200", false},
        {"SELECT MIN(dname), MAX(dname) FROM dept",
         "SELECT MIN(dname COLLATE NOCASE), MAX(dname COLLATE NOCASE) FROM dept", false},
        {"SELECT id, name FROM emp WHERE id < 100 AND name IS NOT NULL ORDER BY name NOCASE, id",
         "SELECT id, name FROM emp WHERE id < 100 AND name IS NOT NULL ORDER BY name COLLATE NOCASE, id", true},
        {"SELECT id, dname FROM dept ORDER BY dname DESC NOCASE",
         "SELECT id, dname FROM dept ORDER BY dname COLLATE NOCASE DESC", true},
        {"SELECT COUNT(*) FROM dups WHERE s BETWEEN 'A' AND 'A'",
         "SELECT COUNT(*) FROM dups WHERE s COLLATE NOCASE BETWEEN 'A' AND 'A'", false},
        {"SELECT id FROM emp WHERE id < 200 AND title BETWEEN 'dev' AND 'DEV OPS'",
         "SELECT id FROM emp WHERE id < 200 AND title COLLATE NOCASE BETWEEN 'dev' AND 'DEV OPS'", false},
        {"SELECT DISTINCT LOWER(s) FROM dups", nullptr, false},
        {"SELECT k, s FROM dups WHERE k = 1 AND s = 'A'", nullptr, false},
        {"SELECT id FROM dept WHERE dname = 'dept Uw'", nullptr, false},
        {"SELECT COUNT(*) FROM dups WHERE s > 'a'", nullptr, false},    };
    // The vector is a function-local static, filled on the first call and constant afterwards, so
    // references and pointers to its rows stay valid until the program's static objects are
    // destroyed. As the function is inline, the tests that include this header in one program
    // share the same table.
    return rows;
}

// One change in both dialects; SQLite empty: the same text.
struct Change {
    // Owned text, unlike the literals of Statement, because the numbers and conditions are put
    // together at run time and must outlive the generator that drew them.
    std::string Ours;
    // Empty plays the part that nullptr plays in Statement, so a caller has to test for an empty
    // string before choosing the text to run. In the generated sequence just the salary update
    // fills it, since that is the one change whose result on a NULL differs between the engines.
    std::string SQLite;
};

// The differential test's seeded sequence of 200 changes over emp and proj: INSERT
// (now and then of a key that exists), UPDATE of bonus, salary and id (now and then onto
// a taken key), INSERT ... SELECT into proj and DELETE of a narrow band of ids, under
// conditions holding IN and EXISTS sub-queries. The same sequence on every platform.
inline std::vector<Change> ChangeSequence(uint64_t Seed) {
    // Columns of emp that a random comparison may name. The draw below uses a literal 4 as its
    // bound, so the array and that bound must change together: a longer list would leave its tail
    // unused, a shorter one would be read past its end. They are all numeric, as the value
    // compared with them is a number.
    static const char* columns[] = {"dept_id", "bonus", "salary", "id"};
    // Five operators, matched by the literal 5 in the draw below. The operator <> is left out for
    // a reason: on a NULL it is true in our engine and unknown in SQLite, as the pair for bonus <>
    // 100 in the table above shows, and conditions are sent to both engines in one text. The five
    // here give NULL rows the same fate on both sides, because false and unknown alike keep a row
    // out of a WHERE. NOT would break this too, so it does not appear in the conditions.
    static const char* operators[] = {"=", "<", ">", "<=", ">="};
    // Every random choice below comes from this one generator, so the number of draws in a step
    // matters: one draw more or less in any step shifts all the choices that follow it. Below(n)
    // is used as an array index and a case number, so its results must lie between 0 and n - 1.
    query_rows::Generator g(Seed);
    // First of the fresh ids for emp. Seed 1 starts at 10000 and seed 2 at 20000; a step takes one
    // fresh id at most, so a sequence of 200 stays within 10000 to 10199 or 20000 to 20199. The
    // seed has to be at least 1 to keep these ids clear of the range 1 to 2000, from which the
    // existing keys are drawn.
    int64_t nextId = 10000 * static_cast<int64_t>(Seed);
    // Builds a WHERE condition without the word WHERE and without brackets around the whole. It
    // captures by reference so that its draws advance the shared generator; two calls therefore
    // give two different conditions, and a caller that needs the same one twice must keep the
    // string.
    const auto condition = [&] {
        std::string where;
        // One or two terms, so the result is not empty and a caller can append it straight after
        // WHERE or AND.
        const int parts = 1 + static_cast<int>(g.Below(2));
        for (int p = 0; p < parts; ++p) {
            // The joining word is drawn only before a second term. With two terms at the most, a
            // condition holds a single AND or OR, and the precedence between them does not come
            // into play inside it. It does once the caller adds something of its own around the
            // condition.
            if (p > 0) where += g.Percent(50) ? " AND " : " OR ";
            // Draws 0 and 1 give the two kinds of sub-query, while 2 and 3 both land in the
            // default, so two of the four possible draws lead to a plain comparison.
            switch (g.Below(4)) {
                // The limit runs from 0 to 24000 in steps of 1000; a draw of 20 gives budget >
                // 20000, which the table above also uses. A department with a NULL budget fails
                // the comparison at any limit, 0 included. No change in the sequence writes to
                // dept, so the list of ids for a given limit stays the same from the first step to
                // the last.
                case 0:
                    where += "dept_id IN (SELECT id FROM dept WHERE budget > " + std::to_string(g.Below(25) * 1000) + ")";
                    break;
                // The sub-query does not refer to the outer row, so the term is true or false for
                // the whole statement, depending on whether the table has any row. Joined by AND
                // or OR it can thus decide the condition for all rows at once. The sequence writes
                // to neither table, so the answer holds throughout.
                case 1: where += g.Percent(50) ? "EXISTS (SELECT * FROM one)" : "EXISTS (SELECT * FROM none)"; break;
                // A comparison such as bonus <= 120, from column 1, operator 3 and the draw 12.
                // The values are the tens from 0 to 490, the same steps in which the changes below
                // set bonus, so that even an equality has a fair chance to find rows.
                default:
                    where += std::string(columns[g.Below(4)]) + " " + operators[g.Below(5)] + " " +
                             std::to_string(g.Below(50) * 10);
            }
        }
        return where;
    };
    // Filled in the order of execution, as a later change may find rows that an earlier one added,
    // moved or deleted.
    std::vector<Change> sequence;
    // The counter does more than count: the INSERT ... SELECT below uses it to give its step a
    // range of ids of its own, so the loop cannot be reordered or split without a look at that
    // case.
    for (int i = 0; i < 200; ++i) {
        // A new object for each step, so SQLite starts out empty and the cases that use one text
        // for both engines need not touch it. Declared outside the loop, it would carry the salary
        // update's text into later steps.
        Change c;
        // Six kinds of draw for five kinds of change and a default: 0 to 4 have their own case and
        // 5 falls to the DELETE. A new kind needs a higher bound here as well as its case, or it
        // is not reached.
        switch (g.Below(6)) {
            // Whether a drawn key from 1 to 2000 is really taken depends on the steps before: an
            // earlier DELETE or change of id may have freed it, and then the INSERT succeeds. What
            // counts is that both engines accept it or both refuse it. The fresh id is used up
            // only on the other branch, since just one side of the conditional runs.
            case 0: {
                // A new id, or now and then one that exists (a key violation).
                const int64_t id = g.Percent(15) ? 1 + g.Below(2000) : nextId++;
                // No column list is given, so the six values must follow the column order of emp,
                // and a new column there means a change here. The word is put between quotes as it
                // is, so it must not contain a quote itself. The third value lies between 1 and
                // 45, the fourth between 0.25 and 3999.25, and the fifth is a ten from 0 to 490. A
                // quarter is exact in binary floating point, so adding whole steps to it later
                // causes no rounding that could differ between the engines.
                c.Ours = "INSERT INTO emp VALUES (" + std::to_string(id) + ", '" + g.Word(1, 8) + "', " +
                         std::to_string(1 + g.Below(45)) + ", " + std::to_string(g.Below(4000)) + ".25, " +
                         std::to_string(g.Below(50) * 10) + ", 'Dev')";
                break;
            }
            // The new value is one of the tens from 0 to 490, and the condition may test bonus
            // too. SQL picks the rows by their old values, so UPDATE emp SET bonus = 300 WHERE
            // bonus < 200 does not look again at the rows it has changed. The condition stands
            // last in the text and needs no brackets.
            case 1: c.Ours = "UPDATE emp SET bonus = " + std::to_string(g.Below(50) * 10) + " WHERE " + condition(); break;
            // The one change that needs two texts. The sum is computed from the old value, and a
            // NULL salary is where the engines part: ours treats it as nothing to add to, while in
            // SQLite NULL plus a number is NULL.
            case 2: {
                // A whole number from 1 to 9, drawn once and kept, because both texts must add the
                // same amount.
                const std::string step = std::to_string(1 + g.Below(9));
                // Kept in a string for the same reason. Calling condition() once for each text
                // would draw two different conditions, and the engines would then update different
                // rows.
                const std::string where = condition();
                c.Ours = "UPDATE emp SET salary = salary + " + step + " WHERE " + where;
                // COALESCE brings SQLite to our result: with a step of 4, a NULL salary becomes 0
                // + 4 = 4 on both sides, and a salary of 1000.25 becomes 1004.25 with or without
                // it. Without COALESCE the NULL would stay, and later conditions on salary would
                // pick different rows in the two engines.
                c.SQLite = "UPDATE emp SET salary = COALESCE(salary, 0) + " + step + " WHERE " + where;
                break;
            }
            // The target is drawn from 1 to 2000 in about half the cases and is a fresh id
            // otherwise. A target from the old range may have been freed by an earlier step, in
            // which case the move succeeds, or may equal the row's own id, in which case nothing
            // changes.
            case 3: {
                // Moves one row onto another's key now and then.
                const std::string to = std::to_string(g.Percent(50) ? 1 + g.Below(2000) : nextId++);
                // The id is the key, so this touches one row at the most and a refused move leaves
                // no half-changed set of rows behind. If the row has been deleted or moved before,
                // the statement changes nothing, which both engines must report alike.
                c.Ours = "UPDATE emp SET id = " + to + " WHERE id = " + std::to_string(1 + g.Below(2000));
                break;
            }
            // Reads emp and writes proj, so the statement does not see its own new rows. Its row
            // count depends on the condition and on what is left in emp by this step.
            case 4:
                // The offset gives each step its own block of ids: with seed 3, emp row 17 becomes
                // 100020 in step 0 and 200020 in step 1. Blocks are 100000 wide, so they stay
                // apart as long as the ids in emp remain below that; seeds 1 to 9 keep to this, as
                // seed 9 ends at 90199 at the latest. Using i + 1 and not i shifts even the first
                // step by 100000, away from low ids. The aliases carry the column names of proj.
                c.Ours = "INSERT INTO proj SELECT id + " + std::to_string(100000 * (i + 1) + Seed) +
                         " AS id, id AS emp_id, bonus AS hours FROM emp WHERE " + condition();
                break;
            // Takes the remaining draw, 5. The start lies between 1 and 2000, and the band may run
            // past 2000, where it simply finds fewer rows or none.
            default: {
                // A narrow band of ids, so that the table lasts the sequence.
                const int64_t from = 1 + g.Below(2000);
                // The band holds 30 ids at most: a start of 100 covers 100 to 129. The brackets
                // matter because the condition may contain OR, and AND binds tighter: without
                // them, id >= 100 AND id < 130 AND bonus = 0 OR salary > 50 would delete each row
                // with a salary above 50, wherever its id lies. The band ends below 2030, so for
                // seeds from 1 up the rows with fresh ids, 10000 and higher, are out of its reach.
                c.Ours = "DELETE FROM emp WHERE id >= " + std::to_string(from) + " AND id < " +
                         std::to_string(from + 30) + " AND (" + condition() + ")";
            }
        }
        // Moves the strings into the list, which leaves c without a defined content; it is not
        // read again, as the next round makes a new one.
        sequence.push_back(std::move(c));
    }
    // Holds 200 entries and is owned by the caller. Skipping an entry, or running one on a single
    // engine only, makes the tables differ from that point on, so a mismatch in a late step may
    // have its cause in an earlier one.
    return sequence;
}

}  // namespace qr4::query_statements
