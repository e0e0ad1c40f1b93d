// The local SQL processor through the query component: scripts, the dispatch of first
// words, the end check, parameters and kept statements, re-execution reading the data
// of the moment, live results, INTO and the start-up.

#include <gtest/gtest.h>
#include <pthread.h>

#include <exception>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qr4/core/base/QR4Cursor.h"
#include "qr4/query/QR4QueryStartup.h"
#include "tests/qr4/query/QueryFixture.h"

namespace qr4::query_test {
namespace {

using ProcessorTest = QueryTest;

// Runs Body on a thread of its own with a stack of StackBytes; rethrows what it raised.
void OnThread(size_t StackBytes, const std::function<void()>& Body) {
    // A pthread start routine takes a single pointer, so the body to run and the error it raised
    // travel together. The struct can live on the caller's stack because pthread_join returns only
    // after the thread has ended.
    struct Call {
        const std::function<void()>* Body;
        std::exception_ptr Error;
    } call{&Body, nullptr};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // The stack size is fixed when the thread is created, so it goes into the attributes first;
    // std::thread offers no way to choose it.
    pthread_attr_setstacksize(&attributes, StackBytes);
    pthread_t thread;
    // Without captures the lambda converts to the plain function pointer that pthread_create
    // expects; what it needs reaches it through Argument.
    auto run = [](void* Argument) -> void* {
        auto* c = static_cast<Call*>(Argument);
        try {
            (*c->Body)();
        } catch (...) {
            // An exception must not leave the start routine, as that would end the process. It is
            // kept here and raised again on the calling thread after the join.
            c->Error = std::current_exception();
        }
        return nullptr;
    };
    // If no thread was started, ASSERT_EQ returns at once, so pthread_join is not called on a
    // handle that was never set. The macro can be used here because the function returns void.
    ASSERT_EQ(pthread_create(&thread, &attributes, run, &call), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    if (call.Error) std::rethrow_exception(call.Error);
}

TEST_F(ProcessorTest, DispatchErrors) {
    struct Case {
        const char* Sql;
        const char* Message;
    };
    // The same message comes with two numbers: 30153 for GRANT and WHERE, 30154 for SELEC and 42.
    // DROP and RENAME standing alone are reported at column 1, the place of the last token there
    // is, each with a number of its own.
    const Case cases[] = {
        {"SELEC * FROM t", "SQL token expected, but 'SELEC' found at line 1, column 1 - Native error: 30154"},
        {"GRANT ALL ON t", "SQL token expected, but 'GRANT' found at line 1, column 1 - Native error: 30153"},
        {"42", "SQL token expected, but '42' found at line 1, column 1 - Native error: 30154"},
        {"CREATE VIEW v AS SELECT a FROM t",
         "Object type keyword expected, but 'VIEW' found at line 1, column 8 - Native error: 30147"},
        {"DROP", "Unexpected end of SQL command found at line 1, column 1 - Native error: 30150"},
        {"RENAME", "Unexpected end of SQL command found at line 1, column 1 - Native error: 30353"},
        {"WHERE a = 1", "SQL token expected, but 'WHERE' found at line 1, column 1 - Native error: 30153"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        EXPECT_EQ(Error(c.Sql), c.Message);
    }
}

// Both statements are run, but the rows returned are those of the second, the values of b.
TEST_F(ProcessorTest, ScriptAnswersItsLastStatement) {
    EXPECT_EQ(Set("SELECT a FROM t; SELECT b FROM t"), Sorted({{"x"}, {"y"}, {"x"}, {"NULL"}}));
}

// Blanks and a comment hold no statement, so there is nothing to run: the processor returns a null
// cursor and a count of 0 and raises no error. It is used directly here because the null cursor is
// what the test looks at.
TEST_F(ProcessorTest, CommentsOnlyGiveNoCursor) {
    TQR4LocalSQLProcessor processor(nullptr);
    processor.PrepareStatement("  /* nothing */  ");
    EXPECT_EQ(processor.OpenQuery(), nullptr);
    EXPECT_EQ(processor.RowsAffected(), 0);
}

TEST_F(ProcessorTest, EmptyTextIsRefusedByTheQuery) {
    auto query = NewQuery("");
    // Only the error number is looked for, so the wording around it is free to change.
    EXPECT_NE(ErrorOf([&] { query->Open(); }).find("20034"), std::string::npos);
}

// A question mark is replaced by a generated parameter name when the text is set, numbered from 0.
// The value is then given by position, with Items(0), and no name has to be known.
TEST_F(ProcessorTest, PositionalParameter) {
    auto query = NewQuery("SELECT id FROM t WHERE a = ?");
    EXPECT_NE(query->SQLText().find(":QR4_MS_Param0"), std::string::npos);
    query->Params().Items(0)->SetAsInteger(20);
    query->Open();
    EXPECT_EQ(Sorted(ReadRows(*query)), (Rows{{"2"}, {"4"}}));
}

// The value 10 selects id 1, and 20 selects ids 2 and 4, so rows or a value kept from the first
// run would show in the second. The query is closed in between, because it is the new Open that
// runs the statement again.
TEST_F(ProcessorTest, KeptStatementsRunWithNewValues) {
    auto query = NewQuery("SELECT id FROM t WHERE a = :p");
    query->Prepare();
    const int64_t parsed = TQR4LocalSQLProcessor::ParsedStatements();
    query->ParamByName("p")->SetAsInteger(10);
    query->Open();
    EXPECT_EQ(ReadRows(*query), (Rows{{"1"}}));
    query->Close();
    query->ParamByName("p")->SetAsInteger(20);
    query->Open();
    EXPECT_EQ(Sorted(ReadRows(*query)), (Rows{{"2"}, {"4"}}));
    query->Close();
    // The statement was parsed once, at the first run.
    EXPECT_EQ(TQR4LocalSQLProcessor::ParsedStatements() - parsed, 1);
}

// The row is inserted from outside the query between two runs of the same prepared statement. The
// second run must count 5; a result kept from the first would still say 4.
TEST_F(ProcessorTest, SecondRunReadsTheDataOfTheMoment) {
    auto query = NewQuery("SELECT COUNT(*) FROM t");
    query->Prepare();
    query->Open();
    EXPECT_EQ(ReadRows(*query), (Rows{{"4"}}));
    query->Close();
    Insert("t", {{"5", "50", "z", "3"}});
    query->Open();
    EXPECT_EQ(ReadRows(*query), (Rows{{"5"}}));
}

// The parameter belongs to the first statement, while the rows come from the second. The second
// run must take a new :p and still count t anew, from 4 to 5.
TEST_F(ProcessorTest, KeptScriptRereadsEveryStatement) {
    auto query = NewQuery("SELECT * FROM u WHERE id = :p; SELECT COUNT(*) FROM t");
    query->Prepare();
    query->ParamByName("p")->SetAsInteger(1);
    query->Open();
    EXPECT_EQ(ReadRows(*query), (Rows{{"4"}}));
    query->Close();
    Insert("t", {{"5", "50", "z", "3"}});
    query->ParamByName("p")->SetAsInteger(2);
    query->Open();
    EXPECT_EQ(ReadRows(*query), (Rows{{"5"}}));
}

TEST_F(ProcessorTest, LiveResultIsTheTable) {
    auto query = NewQuery("SELECT * FROM t WHERE a = 20");
    // Asking for a live result is a request, not a demand: where the rows cannot be the table's
    // own, the query opens all the same and ReadOnly tells the difference. One table, its own
    // columns and a plain condition can be served live.
    query->SetRequestLive(true);
    query->Open();
    EXPECT_FALSE(query->ReadOnly());
    EXPECT_EQ(Sorted(ReadRows(*query)), (Rows{{"2", "20", "y", "NULL"}, {"4", "20", "NULL", "2"}}));
    query->Close();
    // None of these can hand out the table's own records as they stand: duplicates dropped, a
    // limited number of rows, a computed column, an order by c, a join. Each must open without an
    // error, but as a read-only copy.
    for (const char* sql : {"SELECT DISTINCT a FROM t", "SELECT TOP 2 id FROM t", "SELECT a + 1 FROM t",
                            "SELECT * FROM t ORDER BY c", "SELECT t.id FROM t JOIN u ON u.t_id = t.id"}) {
        SCOPED_TRACE(sql);
        auto copied = NewQuery(sql);
        copied->SetRequestLive(true);
        copied->Open();
        EXPECT_TRUE(copied->ReadOnly());
        // The cursor's own flag is checked too, so that the component and the cursor beneath it
        // agree.
        EXPECT_TRUE(copied->Handle()->FReadOnly);
    }
}

TEST_F(ProcessorTest, IntoMakesATable) {
    // INTO stands in the first SELECT but receives the result of the whole UNION. 10 occurs in
    // both tables and 20 twice in t, yet each is stored once, next to NULL and the 30 from w.
    Run("SELECT a INTO r FROM t UNION SELECT x FROM w");
    EXPECT_EQ(Set("SELECT * FROM r"), Sorted({{"10"}, {"20"}, {"NULL"}, {"30"}}));
    // 10 is also in w and drops out, which leaves 20, stored once, and NULL.
    Run("SELECT a INTO r2 FROM t EXCEPT SELECT x FROM w");
    EXPECT_EQ(Set("SELECT * FROM r2"), Sorted({{"20"}, {"NULL"}}));
    EXPECT_EQ(Error("SELECT a INTO u FROM t"), "Cannot create table. Table 'u' already exists - Native error: 12644");
    // The refused INTO must not have emptied or replaced the existing u; its five rows are still
    // there.
    EXPECT_EQ(Set("SELECT id FROM u"), Sorted({{"1"}, {"2"}, {"3"}, {"4"}, {"5"}}));
}

// A failed INTO leaves no table behind.
TEST_F(ProcessorTest, FailedIntoLeavesNoTable) {
    // The division by zero shows only when the statement runs, not when it is parsed.
    EXPECT_NE(Error("SELECT c / 0 INTO r5 FROM t"), "");
    // Selecting from r5 has to fail. Had the table been left behind, even an empty one, this
    // statement would succeed.
    const std::string missing = Error("SELECT * FROM r5");
    EXPECT_NE(missing.find("Native error: 10303"), std::string::npos) << missing;
}

// The script runs its statements in order, and each keeps its effect: r6 has its four rows when
// the second statement fails. Opening the query again starts from the top, so this time the first
// statement fails, because r6 is already there.
TEST_F(ProcessorTest, FailingScriptKeepsEarlierEffects) {
    auto query = NewQuery("SELECT a INTO r6 FROM t; SELECT nosuch FROM t; SELECT b FROM t");
    EXPECT_EQ(ErrorOf([&] { query->Open(); }), "Cannot find field nosuch - Native error: 10305");
    EXPECT_EQ(Set("SELECT * FROM r6").size(), 4u);
    EXPECT_EQ(ErrorOf([&] { query->Open(); }), "Cannot create table. Table 'r6' already exists - Native error: 12644");
}

// Without the query start-up, or after its shut-down, the query has no processor.
TEST(QueryStartup, WithoutStartupTheProcessorIsOff) {
    // Each call makes a new query, so none can hold on to a processor from an earlier stage. The
    // MEMORY database needs no file, which leaves the start-up as the thing being tried.
    const auto openMemoryQuery = [] {
        TQR4Query query(nullptr);
        query.SetDatabaseName("MEMORY");
        query.SetSQLText("SELECT * FROM t");
        return QueryTest::ErrorOf([&] { query.Open(); });
    };
    const std::string off = "Error - SQL processor is switched off by compiler directives";
    QR4ComponentsStartup();
    EXPECT_EQ(openMemoryQuery(), off);
    QR4QueryStartup();
    // The query still fails, since no table t was made in memory, but any other error shows that a
    // processor was there to look for it.
    EXPECT_NE(openMemoryQuery(), off);
    // The query part is shut down first and the components that it builds on last, the reverse of
    // the start-up.
    QR4QueryShutdown();
    EXPECT_EQ(openMemoryQuery(), off);
    QR4ComponentsShutdown();
}

}  // namespace
}  // namespace qr4::query_test

namespace qr4::query_test {
namespace {

TEST_F(ProcessorTest, LiveOrderingUsesTheIndex) {
    auto query = NewQuery("SELECT * FROM t ORDER BY id DESC");
    query->SetRequestLive(true);
    query->Open();
    EXPECT_TRUE(query->ReadOnly()) << "descending needs a copy";
    query->Close();
    // Ascending by id is the order of the table's key, so the table can be read through its index
    // and stays writable. The first row having id 1 shows that the order holds.
    auto live = NewQuery("SELECT * FROM t ORDER BY id");
    live->SetRequestLive(true);
    live->Open();
    EXPECT_FALSE(live->ReadOnly());
    EXPECT_EQ(ReadRows(*live).front().front(), "1");
}

// The parameter is inside the sub-query in FROM, so the rows of q have to be built anew at each
// Open. Rows kept from the first run would give ids 2 and 4 again instead of 1.
TEST_F(ProcessorTest, FromSubQueryTakesTheValuesOfEachRun) {
    auto query = NewQuery("SELECT * FROM (SELECT id FROM t WHERE a = :p) q");
    query->Prepare();
    query->ParamByName("p")->SetAsInteger(20);
    query->Open();
    EXPECT_EQ(Sorted(ReadRows(*query)), (Rows{{"2"}, {"4"}}));
    query->Close();
    query->ParamByName("p")->SetAsInteger(10);
    query->Open();
    EXPECT_EQ(ReadRows(*query), (Rows{{"1"}}));
}

TEST_F(ProcessorTest, LastAutoinc) {
    TQR4Table table(nullptr);
    table.SetDatabaseName("QDB");
    table.SetTableName("ai");
    table.AdvFieldDefs().Add("ID", aftAutoInc);
    table.AdvFieldDefs().Add("N", aftInteger);
    table.CreateTable();
    // The ID is given as NULL, so the field numbers the rows itself: 1, 2, 3.
    Insert("ai", {{"NULL", "1"}, {"NULL", "2"}, {"NULL", "3"}});
    // t only supplies a row for the SELECT to answer with, and TOP 1 cuts its four rows down to
    // one. The value comes from the table ai named in the call.
    EXPECT_EQ(Run("SELECT TOP 1 LASTAUTOINC(ai, id) AS l FROM t"), (Rows{{"3"}}));
}

}  // namespace
}  // namespace qr4::query_test

namespace qr4::query_test {
namespace {

// Kept trees of every operator run again with new values.
TEST_F(ProcessorTest, KeptTreesOfEveryOperator) {
    // Each query is run twice with values that select different rows, so anything that an operator
    // carries over from its first run shows in the second.
    struct Case {
        const char* Sql;
        int First;
        Rows FirstRows;
        int Second;
        Rows SecondRows;
    };
    // In the join, a = 10 is id 1, to which u's rows 1 and 2 point; a = 20 gives ids 2 and 4, to
    // which none points. In the grouping, id > 1 leaves 20, NULL and 20, and id > 3 a single 20.
    // In the union, id 1 adds a 10 that w already has, while id 2 adds 20.
    const Case cases[] = {
        {"SELECT t.id, u.id FROM t JOIN u ON u.t_id = t.id WHERE t.a = :p", 10, {{"1", "1"}, {"1", "2"}}, 20, {}},
        {"SELECT a, COUNT(*) FROM t WHERE id > :p GROUP BY a", 1, {{"20", "2"}, {"NULL", "1"}}, 3, {{"20", "1"}}},
        {"SELECT a FROM t WHERE id = :p UNION SELECT x FROM w", 1, {{"10"}, {"30"}}, 2, {{"10"}, {"20"}, {"30"}}},
        {"SELECT DISTINCT b FROM t WHERE id >= :p ORDER BY b", 2, {{"NULL"}, {"x"}, {"y"}}, 4, {{"NULL"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        auto query = NewQuery(c.Sql);
        query->Prepare();
        query->ParamByName("p")->SetAsInteger(c.First);
        query->Open();
        // Both sides are sorted before they are compared, as a join or a grouping promises no
        // order of its own.
        EXPECT_EQ(Sorted(ReadRows(*query)), Sorted(c.FirstRows));
        query->Close();
        query->ParamByName("p")->SetAsInteger(c.Second);
        query->Open();
        EXPECT_EQ(Sorted(ReadRows(*query)), Sorted(c.SecondRows));
        query->Close();
    }
}

TEST_F(ProcessorTest, OrderingAndIntoEdges) {
    // An index belongs to one table, so an order by index has no clear meaning over two and is
    // refused.
    EXPECT_EQ(Error("SELECT * FROM t, u ORDER BY INDEX PK_t"),
              "Error - ORDER BY INDEX 'PK_t' needs a single table in FROM - Native error: 12643");
    // The name a is also the beginning of the name ab, so DESC must attach to the second column
    // only. The values of a are 2, 1 and 3, which gives ids 2, 1, 3; applied to a by mistake, DESC
    // would give 3, 1, 2.
    MakeTable("ab", {{"ID", aftInteger}, {"A", aftInteger}, {"AB", aftInteger}},
              {{"1", "2", "1"}, {"2", "1", "2"}, {"3", "3", "3"}});
    EXPECT_EQ(Run("SELECT id FROM ab ORDER BY a ASC, ab DESC"), (Rows{{"2"}, {"1"}, {"3"}}));
    // The brackets allow a column name that contains ';'. It can be selected, but not sorted by,
    // as a key cannot hold such a name; the second statement must say so and not take it for two
    // columns.
    MakeTable("q", {{"a;b", aftInteger}}, {{"1"}, {"2"}});
    EXPECT_EQ(Set("SELECT [a;b] FROM q"), (Rows{{"1"}, {"2"}}));
    EXPECT_EQ(Error("SELECT [a;b] FROM q ORDER BY [a;b]"),
              "Error - column name 'a;b' cannot be used in a key or index (it contains ';' or ',') at line 1, column 30 "
              "- Native error: 12632");
    // A table in memory follows the same rule as one on disk: the second INTO of the same name is
    // refused.
    Run("SELECT a INTO MEMORY m FROM t");
    EXPECT_EQ(Error("SELECT a INTO MEMORY m FROM t"), "Cannot create table. Table 'm' already exists - Native error: 12644");
}

}  // namespace
}  // namespace qr4::query_test

namespace qr4::query_test {
namespace {

// 64 executions may run inside the outermost one on a thread; the 65th raises, naming
// the first 64 characters of its text, and the count comes back down as they end.
TEST_F(ProcessorTest, NestedExecutionsAreCounted) {
    // The text has 7 + 70 + 7 = 84 characters, more than the message shows, so the expected 64 are
    // "SELECT " and the first 57 of the letters.
    const std::string text = "SELECT " + std::string(70, 'a') + " FROM t";
    std::vector<std::unique_ptr<TQR4ExecutionNesting>> levels;
    // The bound is inclusive: i runs from 0 to 64 and makes 65 objects, the outermost execution
    // and the 64 allowed inside it.
    for (int i = 0; i <= TQR4ExecutionNesting::MaxNestedExecutions; ++i)
        levels.push_back(std::make_unique<TQR4ExecutionNesting>(text));
    EXPECT_EQ(TQR4ExecutionNesting::Depth(), 65);
    EXPECT_EQ(ErrorOf([&] { TQR4ExecutionNesting last(text); }),
              "Error - SQL statements are nested too deeply (more than 64 levels) at '" + text.substr(0, 64) +
                  "' - Native error: 12620");
    // The refused object must not have counted itself, or the depth would stay one too high after
    // the others are gone.
    EXPECT_EQ(TQR4ExecutionNesting::Depth(), 65);
    // Destroying the objects is what lowers the count. The nested query below then runs as usual,
    // which shows that there is room again.
    levels.clear();
    EXPECT_EQ(TQR4ExecutionNesting::Depth(), 0);
    EXPECT_EQ(Set("SELECT q.a FROM (SELECT a FROM t WHERE id < 3) q"), (Rows{{"10"}, {"20"}}));
}

// A sub-query starts only while 512 KiB of the thread's stack remain: on a thread whose
// whole stack is barely more, the outer statement runs and its sub-query raises 12620
// (a sub-query in FROM names itself; one in a condition fails the read of the row it
// filters, 10026, whose text begins the message); the same statements run on a thread
// of 2 MiB.
TEST_F(ProcessorTest, NestedExecutionNeedsStack) {
    EXPECT_GT(RemainingStackBytes(), 0);
    struct Case {
        std::string Sql;
        std::string Expected;
    };
    const std::vector<Case> cases{
        {"SELECT * FROM (SELECT a FROM t) q",
         "Error - SQL statements are nested too deeply (more than 64 levels) at 'SELECT a FROM t' - Native error: "
         "12620"},
        {"SELECT id FROM t WHERE a IN (SELECT x FROM w)", "Cannot retreive record"},
    };
    for (const Case& c : cases) {
        const std::string& sql = c.Sql;
        SCOPED_TRACE(sql);
        std::string error;
        // The stack is just 16 KiB above the minimum. That lets the outer statement start, but by
        // the time it reaches its sub-query its own calls have used more than that, and the check
        // refuses the inner one.
        OnThread(TQR4ExecutionNesting::MinStackBytes + 16 * 1024, [&] { error = Error(sql); });
        // An expected text that includes the error number is the whole message. Without one it is
        // only the beginning, and the number is looked for separately.
        if (c.Expected.find("Native error: ") != std::string::npos) {
            EXPECT_EQ(error, c.Expected);
        } else {
            EXPECT_EQ(error.rfind(c.Expected, 0), 0u) << error;
            EXPECT_NE(error.find("Native error: 10026"), std::string::npos) << error;
        }
        // The same statement succeeds with a larger stack, so the refusal came from the stack and
        // not from the text.
        OnThread(2 * 1024 * 1024, [&] { error = Error(sql); });
        EXPECT_EQ(error, "");
        EXPECT_EQ(TQR4ExecutionNesting::Depth(), 0);
    }
    EXPECT_EQ(Set("SELECT id FROM t WHERE a IN (SELECT x FROM w)"), (Rows{{"1"}}));
}

// The query component over the real processor: the database's events around each run
// (BeforeExecuteSQL can stop it before anything happens), RowsAffected, and a master
// dataset whose rows reopen the detail query with their values.
TEST_F(ProcessorTest, QueryComponentEventsRowsAffectedAndMasterLink) {
    auto query = NewQuery("SELECT a INTO r7 FROM t");
    // Before any run the count is -1, which keeps "not run yet" apart from a run that changed 0
    // records.
    EXPECT_EQ(query->RowsAffected(), -1);
    int before = 0, after = 0;
    bool block = true;
    Db->BeforeExecuteSQL = [&](TQR4Query* Sender, bool& Abort) {
        // The event belongs to the database and not to one query, so runs of other queries on it
        // must not be counted.
        if (Sender != query.get()) return;
        ++before;
        Abort = block;
    };
    Db->AfterExecuteSQL = [&](TQR4Query* Sender) {
        if (Sender == query.get()) ++after;
    };
    EXPECT_EQ(ErrorOf([&] { query->ExecSQL(); }), "Execute SQL script is blocked by database event");
    // A new component looks for r7 at each call, so the answer is the state of that moment.
    const auto exists = [] {
        TQR4Table probe(nullptr);
        probe.SetDatabaseName("QDB");
        probe.SetTableName("r7");
        return probe.Exists();
    };
    EXPECT_FALSE(exists());
    // A run that was blocked is not reported as finished. After both attempts the first event has
    // come twice, the second once.
    EXPECT_EQ(after, 0);
    block = false;
    query->ExecSQL();
    EXPECT_EQ(before, 2);
    EXPECT_EQ(after, 1);
    EXPECT_EQ(query->RowsAffected(), 0);  // a SELECT changes no record
    EXPECT_TRUE(exists());
    EXPECT_EQ(Set("SELECT a FROM r7"), Sorted({{"10"}, {"20"}, {"NULL"}, {"20"}}));
    Db->BeforeExecuteSQL = nullptr;
    Db->AfterExecuteSQL = nullptr;

    // u's rows drive the detail query through their T_ID values.
    auto master = std::make_unique<TQR4Table>(nullptr);
    master->SetDatabaseName("QDB");
    master->SetTableName("u");
    platform::TDataSource source(nullptr);
    source.SetDataSet(master.get());
    master->Open();
    // The test never sets :t_id; through the data source it takes the value of the master's field
    // of that name.
    auto detail = NewQuery("SELECT id, b FROM t WHERE id = :t_id");
    detail->SetDataSource(&source);
    detail->Open();
    Rows seen;
    // Moving the master to its next row reopens the detail with the new value, so reading the
    // detail in each round gives the rows that belong to that master row.
    for (; !master->Eof(); master->Next()) {
        Rows rows = ReadRows(*detail);
        seen.push_back(rows.empty() ? Row{"none"} : rows[0]);
    }
    // The t_id values of u are 1, 1, 3, 9 and NULL. t has no id 9, and NULL equals no id, so the
    // last two rows find nothing.
    EXPECT_EQ(seen, (Rows{{"1", "x"}, {"1", "x"}, {"3", "x"}, {"none"}, {"none"}}));
    detail->Close();
    // The link is cut before the master closes, so that the closing no longer reaches the detail.
    detail->SetDataSource(nullptr);
    master->Close();
}

// A table whose records cannot be read: the statement raises the engine's read error
// through the query, which stays closed and runs again once the table reads; the
// database file is what it was, and statements over other tables still run.
TEST_F(ProcessorTest, DamagedTableGivesTheEngineError) {
    const auto fileBytes = [this] {
        std::ifstream in(File, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string before = fileBytes();
    // The dataset's read error carrying the engine's.
    const std::string failure = "Cannot retreive record - Native error: 10026: Test read failure - Native error: 12345";
    struct Case {
        const char* Sql;
        int FailAt;  // the record read that fails (1-based; the first opens the table)
    };
    // As the first read opens the table, a failure at 2 or later falls into the work of the
    // statement itself. The places differ so that plain reading, sorting, grouping and joining are
    // each broken off midway.
    const Case cases[] = {
        {"SELECT * FROM t", 2},
        {"SELECT * FROM t ORDER BY c", 3},
        {"SELECT DISTINCT b FROM t", 2},
        {"SELECT b, COUNT(*) FROM t GROUP BY b", 4},
        {"SELECT t.id, u.id FROM u JOIN t ON t.id = u.t_id", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        auto query = NewQuery(c.Sql);
        {
            int reads = 0;
            // The count starts at 1 for each case. The hook ends with this block, so the Open that
            // follows it reads without failures and must succeed on the same query object.
            components_test::RecordReadHook hook([&reads, &c](TQR4NavigationInfo&) {
                if (++reads == c.FailAt) RaiseQR4ErrorText(12345, "Test read failure");
            });
            EXPECT_EQ(ErrorOf([&] { query->Open(); }), failure);
            EXPECT_FALSE(query->Active());
        }
        query->Open();
        EXPECT_TRUE(query->Active());
        query->Close();
    }
    EXPECT_EQ(Run("SELECT * FROM u").size(), 5u);
    // The queries above only read, so neither the failed runs nor the good ones may have changed a
    // byte of the file.
    EXPECT_EQ(fileBytes(), before);
    // A failed INTO leaves no table.
    {
        int reads = 0;
        components_test::RecordReadHook hook([&reads](TQR4NavigationInfo&) {
            if (++reads == 2) RaiseQR4ErrorText(12345, "Test read failure");
        });
        EXPECT_EQ(Error("SELECT a INTO r9 FROM t"), failure);
    }
    // The table is looked up directly and not with a SELECT, so the answer does not depend on the
    // text of an error.
    TQR4Table probe(nullptr);
    probe.SetDatabaseName("QDB");
    probe.SetTableName("r9");
    EXPECT_FALSE(probe.Exists());
}

}  // namespace
}  // namespace qr4::query_test
