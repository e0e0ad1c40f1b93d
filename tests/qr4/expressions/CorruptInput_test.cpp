// Outside input: the cost of backtracking, the nesting and height bounds on a small
// stack, and seeded random conditions and scripts that must end cleanly.

#include <gtest/gtest.h>
#include <pthread.h>

#include <exception>
#include <random>
#include <string>
#include <vector>

#include "platform/text/DateTime.h"
#include "tests/platform/os/CorruptInputSupport.h"
#include "tests/qr4/expressions/ExprTestSupport.h"
#include "tests/qr4/expressions/SourceDoubles.h"

namespace qr4 {
namespace {

using namespace expr_test;

// The deep cases run on a thread with a 2 MiB stack.
template <class F>
void OnSmallStack(F f) {
    // Everything the thread needs goes through one void pointer. The struct lives on the caller's
    // stack, which is valid because the caller joins the thread before it returns.
    struct Call {
        F* f;
        std::exception_ptr error;
    } call{&f, nullptr};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 2 * 1024 * 1024);
    pthread_t thread;
    // The lambda captures nothing, so it converts to the plain function pointer that
    // pthread_create takes.
    auto body = [](void* arg) -> void* {
        auto* c = static_cast<Call*>(arg);
        try {
            (*c->f)();
        } catch (...) {
            // An exception that left the thread's start function would end the whole process, so
            // it is stored here and raised again in the calling thread.
            c->error = std::current_exception();
        }
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, body, &call), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    // Rethrown only after the join, when the thread can no longer write to call.error and the
    // attributes have been released.
    if (call.error) std::rethrow_exception(call.error);
}

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Each parenthesis can be reached through several grammar rules. If a failed rule were tried again
// at each level, the work would multiply: mere doubling over 40 levels means about 10 to the power
// 12 attempts. The limits on ParseAttempts are therefore loose, but far below such growth.
TEST(ExpressionCost, FailedRulesAreNotTriedAgain) {
    auto nested = ParseValue(Repeat("(", 12) + "'a'" + Repeat(")", 12));
    EXPECT_EQ(TreeText(nested->Expression.Root()), "'a'");
    EXPECT_LT(nested->Expression.ParseAttempts(), 10000);
    auto deep = ParseValue(Repeat("(", 40) + "'a'" + Repeat(")", 40));
    EXPECT_EQ(TreeText(deep->Expression.Root()), "'a'");
    auto upper = ParseValue(Repeat("UPPER(", 40) + "'a'" + Repeat(")", 40));
    // 40 UPPER nodes and the constant below them; the parentheses add no nodes of their own.
    EXPECT_EQ(upper->Expression.Root()->Height(), 41);
    EXPECT_LT(upper->Expression.ParseAttempts(), 100000);
}

// Checks two separate limits, 256 levels of nesting in the text and 1000 levels of height in the
// tree, each with the largest accepted input and the next one up. The accepted inputs are also
// evaluated, since that too has to fit on the small stack.
TEST(ExpressionDepth, NestingAndHeightAreBounded) {
    OnSmallStack([] {
        const std::string ok = "x = " + Repeat("(", 256) + "1" + Repeat(")", 256);
        auto p = ParseCondition(ok);
        EXPECT_EQ(TreeText(p->Expression.Root()), "EQ(x, 1)");
        // The prefix "x = " takes four columns, so the 257th parenthesis, the first one refused,
        // stands at column 261.
        EXPECT_EQ(ParseError("x = " + Repeat("(", 257) + "1" + Repeat(")", 257)),
                  (RaisedError{12534, WithCode("Expression is nested too deeply (more than 256 levels) at line 1, "
                                               "column 261",
                                               12534)}));
        // Evaluated over a fake cursor.
        TableFixture t({{"x", aftInteger}});
        t.AddRow({Variant::FromInt32(1)});
        EXPECT_EQ(t.Filter(ok), (std::vector<int>{1}));

        // The chain has 999 comparisons, x = 0 to x = 998. Its 998 ORs, one level each, plus a
        // comparison and its operands make 1000 levels, the most that is accepted.
        std::string chain = "x = 0";
        for (int i = 1; i < 999; ++i) chain += " OR x = " + std::to_string(i);
        EXPECT_EQ(t.Filter(chain), (std::vector<int>{1}));
        const std::string tooLong = chain + " OR x = 999";
        // The error points at the first digit of the final 999. Columns count from 1, so that is
        // the text's length minus 2.
        const std::string tail = std::to_string(tooLong.size() - 2);
        EXPECT_EQ(ParseError(tooLong),
                  (RaisedError{12534, WithCode("Expression is nested too deeply (more than 1000 levels) at line 1, "
                                               "column " + tail,
                                               12534)}));
        // Prefix operators count a level each.
        EXPECT_EQ(TreeText(ParseCondition("x = " + Repeat("-(", 128) + "1" + Repeat(")", 128))->Expression.Root())
                      .substr(0, 16),
                  "EQ(x, SUB(SUB(SU");
        // A minus and its parenthesis take two levels together: 128 pairs just reach 256, while
        // 129 pairs would need 258. NOT with a parenthesis counts the same way.
        EXPECT_EQ(ParseError("x = " + Repeat("-(", 129) + "1" + Repeat(")", 129)).Code, 12534);
        EXPECT_EQ(ParseError(Repeat("NOT (", 129) + "x = 1" + Repeat(")", 129)).Code, 12534);
    });
}

// Six columns of different types and three rows, in which NAME, BORN, FLAG and NOTE each have both
// a value and a NULL, so that random conditions meet both. The table is built anew for each test
// but shared by all iterations within it.
class RandomFilters : public ::testing::Test {
protected:
    RandomFilters()
        : T({{"ID", aftInteger}, {"NAME", aftString, 20}, {"PRICE", aftDouble}, {"BORN", aftDate},
             {"FLAG", aftBoolean}, {"NOTE", aftMemo}}) {
        const Variant null = Variant::Null();
        T.AddRow({Variant::FromInt32(1), Variant::FromAnsiString("Anna"), Variant::FromDouble(10.5),
                  Variant::FromDateTime(platform::EncodeDate(1990, 5, 17)), Variant::FromBoolean(true), null});
        T.AddRow({Variant::FromInt32(3), null, Variant::FromDouble(30), null, null, null});
        T.AddRow({Variant::FromInt32(6), Variant::FromAnsiString("Omega"), Variant::FromDouble(2), null,
                  Variant::FromBoolean(false), Variant::FromAnsiString("x")});
        // Field 5 is NOTE. The "x" in the third row only marks the field as not NULL; the bytes
        // that are read come from here.
        T.Cursor.Blobs[5] = {'a', 'b'};
    }
    // Parses Text as a filter and evaluates it on each row. The iteration number also picks the
    // options: case is ignored on even numbers and partial keys are on for multiples of 3, so any
    // six iterations in a row cover all four combinations.
    void Run(const std::string& Text, int Iteration) {
        corrupt_test::ExpectCleanOutcome(
            [&] {
                // A new expression for each text, so that nothing left by a failed parse reaches
                // the next one.
                TQR4Expression e;
                e.ParseForFilter(&T.Cursor, Text, Iteration % 2 == 0, Iteration % 3 == 0);
                for (uint8_t* row : T.Rows) {
                    e.AssignCursorBuffer(row);
                    (void)e.GetResult();
                }
            },
            Iteration);
    }
    TableFixture T;
};

// Joins 1 to 14 whole tokens with spaces, which aims at the grammar and the evaluation more than
// at the lexer. The seed is fixed and the generator's sequence is set by the C++ standard, so a
// failing iteration can be repeated.
TEST_F(RandomFilters, TokenStringsEndCleanly) {
    const std::vector<std::string> pieces = {
        "ID", "NAME", "PRICE", "BORN", "FLAG", "NOTE", "AND", "OR", "NOT", "IN", "LIKE", "BETWEEN", "IS", "NULL",
        "TRUE", "FALSE", "UNKNOWN", "=", "<>", "<", ">=", "+", "-", "*", "/", "%", "||", "&", "|", "^", "~", "!",
        "(", ")", ",", "1", "2.5", "0x1F", "'a%'", "''", "'Anna'", ":p", "UPPER", "LOWER", "TRIM", "SUBSTRING",
        "POS", "LENGTH", "ISNULL", "CAST", "AS", "INTEGER", "VARCHAR", "YEAR", "EXTRACT", "FROM", "TODATE",
        "TOSTRING", "TOBLOB", "HEX", "MOD", "ROUND", "RANDOM", "CUMSUM", "SYSDATE", "FOR", "MIME64", ";"};
    std::mt19937 rng(20111);
    for (int i = 0; i < 2000; ++i) {
        std::string text;
        const int n = 1 + static_cast<int>(rng() % 14);
        for (int k = 0; k < n; ++k) text += pieces[rng() % pieces.size()] + " ";
        Run(text, i);
    }
}

TEST_F(RandomFilters, AggregateAndLastAutoincTokensEndCleanly) {
    FakeAutoincTable table;
    table.Columns["id"] = {aftAutoInc, 41};
    // The doubles are declared before their guards and so outlive them, as locals are destroyed in
    // reverse order.
    LastAutoincCreatorGuard guard(table);
    FakeSubQueryData queries;
    // Every sub-query yields the single value 1, whatever its text.
    queries.Rows = [](const auto&) { return std::vector<Variant>{Variant::FromInt32(1)}; };
    SubQueryCreatorGuard queryGuard(queries);
    const std::vector<std::string> pieces = {
        "ID", "NAME", "PRICE", "AND", "OR", "NOT", "IN", "=", "<", "+", "*", "(", ")", ",", "1", "'a'", "NULL",
        "COUNT", "SUM", "AVG", "MIN", "MAX", "GROUP_CONCAT", "DISTINCT", "ASC", "DESC", "LASTAUTOINC", "MEMORY",
        "t", "id", "db", "EXISTS", "SELECT", "FROM", "(SELECT", "(SELECT ID FROM t)"};
    std::mt19937 rng(32032);
    for (int i = 0; i < 2000; ++i) {
        std::string text;
        const int n = 1 + static_cast<int>(rng() % 14);
        for (int k = 0; k < n; ++k) text += pieces[rng() % pieces.size()] + " ";
        corrupt_test::ExpectCleanOutcome(
            [&] {
                TQR4Expression e;
                e.ParseForFilter(&T.Cursor, text, i % 2 == 0, false);
                // Aggregates keep running state, so they are reset once before the rows and fed
                // each row before the result is read.
                e.Init();
                for (uint8_t* row : T.Rows) {
                    e.AssignCursorBuffer(row);
                    e.Accumulate(1);
                    (void)e.GetResult();
                }
            },
            i);
    }
    // Holds over all 2000 texts, including those that raise an error: each opening of the table
    // must be matched by a closing.
    EXPECT_EQ(table.Opens, table.Closes);
}

// Starts from valid filters and changes one character, so the texts stay close to correct and get
// further into parsing and evaluation than random tokens do.
TEST_F(RandomFilters, MutatedFiltersEndCleanly) {
    const std::vector<std::string> filters = {
        "NAME = 'Anna'", "NAME LIKE 'An%'", "PRICE BETWEEN 5 AND 10.5", "ID IN (1, 3)", "ID NOT IN (1, NULL)",
        "FLAG = TRUE", "NOT (FLAG = TRUE)", "ID * 2 + 1 = 5", "UPPER(NAME) = 'BOB'", "YEAR(BORN) = 2011",
        "NAME IS NULL", "PRICE <> 10.5", "POS('b', NOTE) = 2", "SUBSTRING(NAME FROM 2 FOR 3) = 'nn'",
        "CAST(ID AS VARCHAR) || NAME = '1Anna'", "TOSTRING(BORN, 'DD.MM.YYYY') = '17.05.1990'"};
    const std::string alphabet = "()',;:=<>|&!~%*+-/. 0123456789AaNnIDELKTRUFS_\"[]`$x\t\n";
    std::mt19937 rng(4711);
    for (int i = 0; i < 2000; ++i) {
        std::string text = filters[rng() % filters.size()];
        // The position may equal the length. An insertion then appends, while a deletion or
        // replacement does nothing and the filter runs unchanged.
        const size_t at = rng() % (text.size() + 1);
        switch (rng() % 3) {
            case 0: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
            case 1:
                if (at < text.size()) text.erase(at, 1);
                break;
            default:
                if (at < text.size()) text[at] = alphabet[rng() % alphabet.size()];
                break;
        }
        Run(text, i);
    }
}

// Feeds 1,048,576 random bytes, zero bytes and bytes above 127 among them, to the lexer alone. It
// must reach the end of the text, where GetNextCommand returns false and the loop stops.
TEST(RandomScript, RandomBytesLexCleanly) {
    std::mt19937 rng(99);
    std::string script(1 << 20, '\0');
    for (char& ch : script) ch = static_cast<char>(rng() & 0xFF);
    corrupt_test::ExpectCleanOutcome(
        [&] {
            TQR4Lexer lexer(script, nullptr);
            int commands = 0;
            while (lexer.GetNextCommand()) ++commands;
            EXPECT_GE(commands, 0);
        },
        0);
}

}  // namespace
}  // namespace qr4
