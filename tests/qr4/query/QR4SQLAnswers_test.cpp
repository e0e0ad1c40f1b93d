// Answers of the older dialect that a user must be able to trust: equality of wide texts
// and dates in DISTINCT, UNION and IN sub-queries, wide texts reached by a parameter,
// concatenation of 8-bit and wide texts, nested aggregates, a join column selected twice,
// and the rules README warns about.

#include <gtest/gtest.h>

#include <string>

#include "tests/qr4/query/QueryFixture.h"

namespace qr4::query_test {
namespace {

class AnswersTest : public QueryTest {
protected:
    void SetUp() override {
        QueryTest::SetUp();
        MakeTable("staff", {{"ID", aftInteger}, {"WD", aftWideString, 10}, {"OPENED", aftDate}, {"TM", aftTime},
                            {"QTY", aftInteger}, {"BIG", aftDouble}},
                  {{"1", "жук", "2020-01-02", "10:00:00", "1", "3000000000.5"},
                   {"2", "Жук", "2020-01-02", "11:00:00", "2", "-3000000000.5"},
                   {"3", "ω", "2021-05-06", "NULL", "NULL", "NULL"},
                   {"4", "Ω", "NULL", "12:30:00", "2147483647", "1"},
                   {"5", "NULL", "2022-07-08", "10:00:00", "4", "2"}},
                  true);
    }
};

TEST_F(AnswersTest, WideTextsAndDatesCompareByTheirOwnValues) {
    struct Case {
        const char* Sql;
        Rows Expected;
    };
    const Case cases[] = {
        // Case variants of letters outside the 8-bit code page stay apart, as in GROUP BY.
        {"SELECT DISTINCT wd FROM staff", {{"жук"}, {"Жук"}, {"ω"}, {"Ω"}, {"NULL"}}},
        {"SELECT wd FROM staff GROUP BY wd", {{"жук"}, {"Жук"}, {"ω"}, {"Ω"}, {"NULL"}}},
        {"SELECT wd FROM staff UNION SELECT wd FROM staff", {{"жук"}, {"Жук"}, {"ω"}, {"Ω"}, {"NULL"}}},
        // A date or a time finds itself in a sub-query's result; a NULL finds the NULL
        // rows (the sub-query lookup's two-valued equality).
        {"SELECT id FROM staff WHERE opened IN (SELECT opened FROM staff WHERE id <> 5)",
         {{"1"}, {"2"}, {"3"}, {"4"}}},
        {"SELECT id FROM staff WHERE opened IN (SELECT opened FROM staff WHERE id = 1)", {{"1"}, {"2"}}},
        {"SELECT id FROM staff WHERE tm IN (SELECT tm FROM staff WHERE id = 1)", {{"1"}, {"5"}}},
        {"SELECT id FROM staff WHERE tm NOT IN (SELECT tm FROM staff WHERE id = 1)", {{"2"}, {"3"}, {"4"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        EXPECT_EQ(Set(c.Sql), Sorted(c.Expected));
    }
}

// A set operation over an 8-bit and a wide text column compares in the wide type: a wide
// text outside the code page never meets the '?' its 8-bit form would hold, and equal
// texts of both widths are one row.
TEST_F(AnswersTest, SetOperationsOverAnAnsiAndAWideTextCompareWideTexts) {
    MakeTable("mix", {{"ID", aftInteger}, {"NM", aftString, 10}, {"WD", aftWideString, 10}},
              {{"1", "???", "Жук"}, {"2", "abc", "жук"}, {"3", "é€", "é€"}, {"4", "?mega", "Ωmega"},
               {"5", "Abc", "abc"}});
    struct Case {
        const char* Sql;
        Rows Expected;
    };
    const Case cases[] = {
        {"SELECT nm FROM mix UNION SELECT wd FROM mix",
         {{"???"}, {"abc"}, {"é€"}, {"?mega"}, {"Abc"}, {"Жук"}, {"жук"}, {"Ωmega"}}},
        {"SELECT wd FROM mix UNION SELECT nm FROM mix",
         {{"???"}, {"abc"}, {"é€"}, {"?mega"}, {"Abc"}, {"Жук"}, {"жук"}, {"Ωmega"}}},
        {"SELECT COUNT(*) FROM (SELECT nm FROM mix UNION SELECT wd FROM mix) x", {{"8"}}},
        {"SELECT nm FROM mix INTERSECT SELECT wd FROM mix", {{"abc"}, {"é€"}}},
        {"SELECT wd FROM mix INTERSECT SELECT nm FROM mix", {{"abc"}, {"é€"}}},
        {"SELECT wd FROM mix EXCEPT SELECT nm FROM mix", {{"Жук"}, {"жук"}, {"Ωmega"}}},
        {"SELECT nm FROM mix EXCEPT SELECT wd FROM mix", {{"???"}, {"?mega"}, {"Abc"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        EXPECT_EQ(Set(c.Sql), Sorted(c.Expected));
    }
}

// Date and time arithmetic that leaves the calendar or the day raises 12660, in the select
// list and in a condition alike, instead of an invalid date shown or compared.
TEST_F(AnswersTest, DateArithmeticPastTheCalendarIsRefused) {
    Insert("staff", {{"6", "NULL", "9999-12-31", "23:59:59", "NULL", "NULL"}});
    const std::string outside = "Error - the result of '+' lies outside the dates 0001-01-01 to 9999-12-31 - Native error: 12660";
    EXPECT_EQ(Error("SELECT opened + 1 FROM staff WHERE id = 6"), outside);
    EXPECT_NE(Error("SELECT id FROM staff WHERE opened + 1 > opened").find(outside), std::string::npos);
    EXPECT_EQ(Error("SELECT tm + 1000 FROM staff WHERE id = 6"),
              "Error - the result of '+' lies outside the times of a day (00:00:00 to 23:59:59.999) - Native error: 12660");
    EXPECT_EQ(Set("SELECT opened + 1, opened - 1 FROM staff WHERE id = 1"), (Rows{{"2020-01-03", "2020-01-01"}}));
    EXPECT_EQ(Set("SELECT opened - 1 FROM staff WHERE id = 6"), (Rows{{"9999-12-30"}}));
}

TEST_F(AnswersTest, WideTextOutsideTheCodePageIsReachedByAParameter) {
    // The statement's text is 8-bit: the literal loses its letters and finds nothing.
    EXPECT_EQ(Set("SELECT id FROM staff WHERE wd = 'Жук'"), Rows{});
    auto query = NewQuery("SELECT id FROM staff WHERE wd = :w");
    query->Prepare();
    query->ParamByName("w")->SetAsWideString(platform::Utf8ToWide("Жук"));
    query->Open();
    EXPECT_EQ(ReadRows(*query), (Rows{{"2"}}));
}

TEST_F(AnswersTest, NestedAggregatesAreRefused) {
    EXPECT_EQ(Error("SELECT MAX(COUNT(*)) FROM staff GROUP BY qty"),
              "Error - aggregate function not allowed in the argument of MAX at line 1, column 8 - Native error: 12640");
    EXPECT_EQ(Error("SELECT qty FROM staff GROUP BY qty HAVING SUM(1 + MIN(id)) > 1"),
              "Error - aggregate function not allowed in the argument of SUM at line 1, column 43 - Native error: 12640");
    EXPECT_EQ(Set("SELECT MAX(qty + 1), COUNT(DISTINCT qty) FROM staff"), (Rows{{"2147483648", "4"}}));
}

TEST_F(AnswersTest, AJoinColumnSelectedTwiceIsOneColumnToItsName) {
    // The OR keeps the condition above the join, where the column has two copies.
    EXPECT_EQ(Set("SELECT t.id AS a, t.id AS b FROM t INNER JOIN u x ON t.id = x.t_id WHERE x.d = 'p' OR t.id = 3"),
              (Rows{{"1", "1"}, {"3", "3"}}));
    EXPECT_EQ(Set("SELECT t.id AS a, t.id AS b, COUNT(*) FROM t INNER JOIN u x ON t.id = x.t_id GROUP BY t.id"),
              (Rows{{"1", "1", "2"}, {"3", "3", "1"}}));
}

TEST_F(AnswersTest, ConcatenationWithAWideTextKeepsItsLetters) {
    EXPECT_EQ(Set("SELECT 'ab%' || wd FROM staff WHERE id = 3"), (Rows{{"ab%ω"}}));
    EXPECT_EQ(Set("SELECT wd || 'ab%' FROM staff WHERE id = 3"), (Rows{{"ωab%"}}));
    EXPECT_EQ(Set("SELECT b || wd FROM t, staff WHERE t.id = 1 AND staff.id = 4"), (Rows{{"xΩ"}}));
}

TEST_F(AnswersTest, DocumentedRulesThatSurpriseUsers) {
    struct Case {
        const char* Sql;
        Rows Expected;
    };
    const Case cases[] = {
        // NOT and <> hold for a NULL operand; = '' means IS NULL.
        {"SELECT id FROM staff WHERE NOT (qty > 10)", {{"1"}, {"2"}, {"3"}, {"5"}}},
        {"SELECT id FROM staff WHERE qty <> 2", {{"1"}, {"3"}, {"4"}, {"5"}}},
        {"SELECT id FROM t WHERE b = ''", {{"4"}}},
        // A NULL list element never matches, so NOT IN still holds for the other values.
        {"SELECT id FROM staff WHERE qty NOT IN (1, 2, NULL)", {{"4"}, {"5"}}},
        // SUM over only NULLs is 0; POWER of an integer base is an integer.
        {"SELECT SUM(qty) FROM staff WHERE qty IS NULL", {{"0"}}},
        {"SELECT POWER(2, -1), POWER(2.0, -1) FROM staff WHERE id = 1", {{"0", "0.5"}}},
        // An unqualified name of both joined tables is the first table's outside ON.
        {"SELECT x.id FROM t INNER JOIN u x ON t.id = x.t_id WHERE id = 1", {{"1"}, {"2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        EXPECT_EQ(Set(c.Sql), Sorted(c.Expected));
    }
    EXPECT_EQ(Error("SELECT t.id FROM t INNER JOIN u ON id = u.t_id"),
              "Ambiguous field reference to 'id' - Native error: 10404");
    EXPECT_EQ(Error("SELECT * FROM t FULL JOIN u USING (id) WHERE id = 1"), "Field 'id' not found - Native error: 11764");
    EXPECT_EQ(Error("SELECT qty + qty FROM staff WHERE id = 4"), "Integer overflow");
    EXPECT_EQ(Error("SELECT CEIL(big) FROM staff WHERE id = 1"), "Range check error");
    EXPECT_EQ(Error("SELECT id, (SELECT MAX(qty) FROM staff) FROM staff"),
              "Cannot determine expression type - Native error: 30283");
    // A text longer than its VARCHAR column is cut to the column's size.
    auto insert = NewQuery("INSERT INTO t (id, b) VALUES (9, 'abcdefghijklmno')");
    insert->ExecSQL();
    EXPECT_EQ(Set("SELECT b FROM t WHERE id = 9"), (Rows{{"abcdefghij"}}));
}

}  // namespace
}  // namespace qr4::query_test
