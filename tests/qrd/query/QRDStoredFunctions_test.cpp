// Stored functions and procedures on fixture F (a private copy per test) with a
// one-row table one (k INTEGER): definitions, calls and recursion, variables and the
// procedural statements, EXECUTE, DROP and ALTER, and the API call.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/db/Params.h"
#include "qrd/components/QRDSessions.h"
#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/core/base/QRDSession.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/query/QRDStoredFunctions.h"
#include "tests/platform/os/OtherThread.h"
#include "tests/platform/os/PeerProcess.h"
#include "tests/qrd/query/QueryFixture.h"

namespace qrd::query_test {
namespace {

// The concurrency test's calls per thread and changes of the function: a short run by
// default, the full counts with QRD_FULL_COUNTS=1 (minutes in the sanitizer build).
bool FullCounts() {
    // Only the exact value 1 turns the full counts on. The null test comes first because a
    // std::string must not be built from a null pointer.
    const char* full = std::getenv("QRD_FULL_COUNTS");
    return full != nullptr && std::string(full) == "1";
}
int CallsPerThread() { return FullCounts() ? 2000 : 50; }
int ChangesOfTheFunction() { return FullCounts() ? 200 : 20; }

class StoredFunctions : public QueryFixture {
protected:
    void SetUp() override {
        QueryFixture::SetUp();
        UseCopy();
        // With exactly one row in the table, SELECT f() FROM one calls the function for one row
        // and gives one result.
        CreateFixtureTable(*database, u"one", {{u"k", aftInteger}}, u"", {{1}});
    }

    void Exec(const std::u16string& SQL) {
        TQRDQuery& query = NewQuery(SQL);
        query.ExecSQL();
    }
    // Returns the message alone; the expected texts built with Native carry the code as well.
    std::string ExecError(const std::u16string& SQL) {
        auto [code, text] = ErrorOf([&] { Exec(SQL); });
        (void)code;
        return text;
    }
    // The one value of SQL's first row.
    std::string Value(const std::u16string& SQL) {
        Rows rows = Run(SQL);
        // The marker differs from "NULL", so a query without rows cannot pass for one that
        // returned a null value.
        if (rows.empty() || rows[0].empty()) return "<no row>";
        return rows[0][0];
    }
    TQRDBaseSession* Session() { return database->Handle(); }
    // The catalog hangs on the database data behind the session, not on a query, so the functions
    // it holds outlast the query that created them.
    TQRDStoredFunctionManager* Catalog() { return Session()->GetDatabaseData()->StoredFunctionsManager(); }
    // Gives a borrowed pointer: the catalog keeps the function, so do not delete it. A null result
    // means that the name was not found or that the object is of another class.
    TQRDSQLStoredFunction* Compiled(const std::u16string& Name) {
        return dynamic_cast<TQRDSQLStoredFunction*>(Catalog()->GetStoredFunctionByName(Name, Session()));
    }
};

// ---- Definitions ----------------------------------------------------------------------

TEST_F(StoredFunctions, DefinitionsGiveTheirVariablesAndResult) {
    Exec(u"CREATE FUNCTION f(a: INTEGER, b: INTEGER): INTEGER;\nBEGIN RESULT := a + b;\nEND;");
    TQRDSQLStoredFunction* f = Compiled(u"f");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ParamCount(), 2);
    // The variable list holds the parameters first and then RESULT, so two parameters give three
    // entries with RESULT at index 2. ParamCount covers only what a caller passes.
    ASSERT_EQ(f->Params()->Count(), 3);
    EXPECT_EQ(f->Params()->Items(2)->Name(), u"RESULT");
    EXPECT_EQ(f->ResultType(), bftSignedInt32);
    EXPECT_EQ(Value(u"SELECT f(2, 3) FROM one"), "5");

    Exec(u"CREATE PROCEDURE p(); VAR i: INTEGER = 0; BEGIN i := i + 1; END;");
    TQRDSQLStoredFunction* p = Compiled(u"p");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->ParamCount(), 0);
    // A procedure has no RESULT entry, so the declared variable is the only one. It still holds
    // its initial 0 because the body has not run.
    ASSERT_EQ(p->Params()->Count(), 1);
    EXPECT_EQ(p->Params()->Items(0)->AsInt64(), 0);
    EXPECT_EQ(p->ResultType(), bftUnknown);

    Exec(u"CREATE FUNCTION v(a, b: VARCHAR(20)): VARCHAR; BEGIN RESULT := a; END;");
    TQRDSQLStoredFunction* v = Compiled(u"v");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->ParamCount(), 2);
    // One type after "a, b" applies to both names, length included.
    EXPECT_EQ(v->Params()->Items(0)->MaxStrLen(), 20);
    EXPECT_EQ(v->Params()->Items(1)->MaxStrLen(), 20);
    // A VARCHAR result declared without a length gets 1024.
    EXPECT_EQ(v->ResultTypeSize(), 1024);

    // Neither parentheses nor statements are required. A GUID result is held as text of 38
    // characters.
    Exec(u"CREATE FUNCTION g: GUID; BEGIN END;");
    TQRDSQLStoredFunction* g = Compiled(u"g");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->ResultType(), bftChar);
    EXPECT_EQ(g->ResultTypeSize(), 38);
}

TEST_F(StoredFunctions, WrongDefinitionsAreRefused) {
    // Holds is a part of the message, so columns can stay open where the test does not fix them.
    struct Case {
        const char16_t* Script;
        int32_t Code;
        std::string Holds;
    };
    // All the scripts fail under the same code, with the parser's own message inside. The first
    // case differs from the accepted procedure above only in the missing parentheses before VAR.
    // The nested definitions are refused both directly in the body and inside an IF block.
    const std::vector<Case> cases = {
        {u"CREATE PROCEDURE p; VAR i: INTEGER; BEGIN END;", 12103,
         "Token 'BEGIN' expected, but 'VAR' found at line 1, column "},
        {u"CREATE FUNCTION f(a: INTEGER, a: INTEGER): INTEGER; BEGIN END;", 12103,
         "Error - identifier 'a' is redeclared"},
        {u"CREATE FUNCTION f: INTEGER; BEGIN; RESULT := 1; END;", 12103,
         "Error - function body (BEGIN ... END;) expected"},
        {u"CREATE FUNCTION f: INTEGER; BEGIN CREATE FUNCTION h: INTEGER; BEGIN END; END;", 12103,
         "Error - CREATE FUNCTION is not allowed inside function body"},
        {u"CREATE FUNCTION f: INTEGER; BEGIN IF 1 = 1 THEN BEGIN CREATE FUNCTION h: INTEGER; BEGIN END; END; END;",
         12103, "Error - CREATE FUNCTION is not allowed inside function body"},
        {u"CREATE FUNCTION f(a: INTEGER, b: INTEGER): INTEGER; BEGIN RESULT := a b; END;", 12103,
         "Unexpected token 'b' found at line 1, column "},
        {u"CREATE FUNCTION 5: INTEGER; BEGIN END;", 12103,
         "Error in SQL statement - invalid token type = tktInt. Token.Text = 5, line 1, column 17"},
    };
    for (const Case& c : cases) {
        auto [code, text] = ErrorOf([&] { Exec(c.Script); });
        EXPECT_EQ(code, c.Code) << platform::WideToUtf8(c.Script) << ": " << text;
        EXPECT_NE(text.find(c.Holds), std::string::npos) << platform::WideToUtf8(c.Script) << ": " << text;
        // No case may leave an entry behind, which also keeps the following cases independent.
        EXPECT_EQ(Catalog()->FunctionCount(), 0) << platform::WideToUtf8(c.Script);
    }
}

TEST_F(StoredFunctions, ANameIsCreatedOnceInAnyLetterCase) {
    Exec(u"CREATE FUNCTION f: INTEGER; BEGIN RESULT := 1; END;");
    // The message names the function being created.
    EXPECT_EQ(ExecError(u"CREATE FUNCTION f: INTEGER; BEGIN RESULT := 2; END;"),
              Native("Error - stored function 'f' already exists", 12175));
    // The lookup ignores letter case, but the message repeats the name as this statement wrote it.
    EXPECT_EQ(ExecError(u"CREATE FUNCTION F: INTEGER; BEGIN RESULT := 2; END;"),
              Native("Error - stored function 'F' already exists", 12175));
    // The refused definitions must not have replaced the first body.
    EXPECT_EQ(Value(u"SELECT f() FROM one"), "1");
}

TEST_F(StoredFunctions, DefaultsAndMissingArguments) {
    Exec(u"CREATE FUNCTION f(a: INTEGER = 5): INTEGER; BEGIN RESULT := a; END;");
    // A parameter with a default may be left out of the call; the next function has none and so
    // raises an error.
    EXPECT_EQ(Value(u"SELECT f() FROM one"), "5");
    Exec(u"CREATE FUNCTION h(a: INTEGER): INTEGER; BEGIN RESULT := a; END;");
    const std::string error = ErrorText(u"SELECT h() FROM one");
    // The column is left open: only the start of the message and its code are compared.
    EXPECT_EQ(error.rfind("Error - missing parameter #1 in function h. ParamCount = 1, line = 1, column ", 0), 0u)
        << error;
    EXPECT_NE(error.find(" - Native error: 12097"), std::string::npos) << error;
    Exec(u"CREATE FUNCTION two(a: INTEGER, b: INTEGER): INTEGER; BEGIN RESULT := a + b; END;");
    // Too many arguments are refused under another code than too few, and the message gives both
    // counts.
    EXPECT_EQ(ErrorText(u"SELECT two(1, 2, 3) FROM one"),
              Native("Error executing function 'two' - invalid number of parameters passed: 3. The number of "
                     "function parameters: 2",
                     12119));
}

// ---- Calls and recursion ------------------------------------------------------------------

TEST_F(StoredFunctions, CallsNestAndRecurse) {
    Exec(u"CREATE FUNCTION twice(a: INTEGER): INTEGER; BEGIN RESULT := a * 2; END;");
    // The inner call's result is the outer call's argument: 2 becomes 4 and then 8.
    EXPECT_EQ(Run(u"SELECT twice(21), twice(twice(2)) FROM one"), (Rows{{"42", "8"}}));
    // The function runs in the filter as well. 20 doubles to 40 and passes; 10 doubles to 20,
    // which is not above 20; the row with NULL drops out.
    EXPECT_EQ(Run(u"SELECT id, twice(a) FROM t WHERE twice(a) > 20 ORDER BY id"), (Rows{{"2", "40"}, {"4", "40"}}));
    // LARGEINT is needed for the result: 20! is 2432902008176640000, far beyond 32 bits but still
    // within 64. 21! would no longer fit.
    Exec(u"CREATE FUNCTION fact(n: INTEGER): LARGEINT; BEGIN IF n <= 1 THEN RESULT := 1 ELSE RESULT := n * "
         u"fact(n - 1); END;");
    EXPECT_EQ(Value(u"SELECT fact(20) FROM one"), "2432902008176640000");
    std::string onSmallThread;
    // Twenty nested calls must also fit on a stack of 2 MB, with the same value.
    platform_test::OnThreadWithStack(2 * 1024 * 1024, [&] { onSmallThread = Value(u"SELECT fact(20) FROM one"); });
    EXPECT_EQ(onSmallThread, "2432902008176640000");
    // Arguments hand over values: dbl's parameter is not renamed RESULT.
    Exec(u"CREATE FUNCTION dbl(a: INTEGER): INTEGER; BEGIN RESULT := a * 2; END;");
    // RESULT is both the argument and the target: 5 goes in and 10 comes back.
    Exec(u"CREATE FUNCTION g(): INTEGER; BEGIN RESULT := 5; RESULT := dbl(RESULT); END;");
    EXPECT_EQ(Value(u"SELECT g() FROM one"), "10");
}

TEST_F(StoredFunctions, MutualRecursionThroughAlter) {
    // A placeholder body comes first, because od can call ev only if the name is already known
    // when od is parsed. ALTER then gives ev its real body, which in turn needs od.
    Exec(u"CREATE FUNCTION ev(n: INTEGER): INTEGER; BEGIN RESULT := 0; END;");
    Exec(u"CREATE FUNCTION od(n: INTEGER): INTEGER; BEGIN IF n = 0 THEN RESULT := 0 ELSE RESULT := ev(n - 1); END;");
    Exec(u"ALTER FUNCTION ev 'CREATE FUNCTION ev(n: INTEGER): INTEGER; BEGIN IF n = 0 THEN RESULT := 1 ELSE "
         u"RESULT := od(n - 1); END;'");
    // The calls alternate while n falls. From 10 they reach ev(0), which gives 1; from 7 they
    // reach od(0), which gives 0.
    EXPECT_EQ(Value(u"SELECT ev(10) FROM one"), "1");
    EXPECT_EQ(Value(u"SELECT ev(7) FROM one"), "0");
}

TEST_F(StoredFunctions, EndlessRecursionEndsWithAnError) {
    // No condition ends the recursion, so only the engine's limit can stop it.
    Exec(u"CREATE FUNCTION loop(n: INTEGER): INTEGER; BEGIN RESULT := loop(n + 1); END;");
    const std::string expected =
        Native("Error executing function 'loop' - calls nested too deeply (more than 64 levels)", 12619);
    EXPECT_EQ(ErrorText(u"SELECT loop(1) FROM one"), expected);
    // On a small stack the reserve stops the calls earlier, with the same error.
    std::string onSmallThread;
    platform_test::OnThreadWithStack(2 * 1024 * 1024, [&] { onSmallThread = ErrorText(u"SELECT loop(1) FROM one"); });
    EXPECT_EQ(onSmallThread, expected);
    // Each nested call counts a use of the function. After the error all of them must be given
    // back, or a later DROP would find the function still in use.
    EXPECT_EQ(Compiled(u"loop")->UseCount(), 0);
}

TEST_F(StoredFunctions, ResultsOfProceduresAndUnassignedResults) {
    Exec(u"CREATE PROCEDURE p(); BEGIN @x := 1; END;");
    Exec(u"CREATE FUNCTION n(): INTEGER; BEGIN @x := 2; END;");
    Exec(u"CREATE FUNCTION s(): INTEGER; BEGIN RESULT := '12'; END;");
    // A procedure used as a value gives NULL, and so does a function that assigns no RESULT. The
    // text '12' is converted to the declared INTEGER.
    EXPECT_EQ(Run(u"SELECT p(), n(), s() FROM one"), (Rows{{"NULL", "NULL", "12"}}));
}

TEST_F(StoredFunctions, AnUnknownNameIsNoCall) {
    // Read as something else than a call, with the parser's own error.
    EXPECT_FALSE(ErrorText(u"SELECT nosuch(1) FROM one").empty());
}

TEST_F(StoredFunctions, ADroppedFunctionIsNotFoundWhenItRuns) {
    Exec(u"CREATE FUNCTION twice(a: INTEGER): INTEGER; BEGIN RESULT := a * 2; END;");
    // A statement with a parameter is kept between opens, so it is not parsed again.
    TQRDQuery& first = NewQuery(u"SELECT twice(:v) FROM one");
    // The value is set before Prepare, and the first open and close show that the statement works
    // while the function exists.
    first.ParamByName(u"v")->SetAsInteger(1);
    first.Prepare();
    first.Open();
    first.Close();
    Exec(u"DROP FUNCTION twice");
    // The run types its result column first: the type's code.
    auto [code, text] = ErrorOf([&] { first.Open(); });
    // The retained statement looks the function up by name on each run, so the drop shows up as an
    // error here.
    EXPECT_EQ(text, Native("Error - cannot find function 'twice'", 12473));
    EXPECT_EQ(code, 12473);
}

// ---- Variables and procedural statements ----------------------------------------------------

TEST_F(StoredFunctions, SessionVariablesBelongToTheirDatabaseComponent) {
    Exec(u"@total := 5;");
    EXPECT_EQ(Value(u"SELECT @total FROM one"), "5");
    // The second component opens the same file, so a variable kept in the database file would be
    // visible through it.
    auto second = components_test::DiskDatabase("second", Folder / "copy.qrd");
    second->Open();
    TQRDQuery other(nullptr);
    other.SetDatabaseName("second");
    other.SQL()->SetText(u"SELECT @total FROM one");
    other.Open();
    // Reading a variable that was not set in this component gives NULL and no error.
    EXPECT_EQ(ReadRows(other), (Rows{{"NULL"}}));
    other.Close();
    second->Close();
}

TEST_F(StoredFunctions, AssignmentsOutsideTheirFunctionAreRefused) {
    // Without the @ sign a name must be a variable of the function around it, and a plain script
    // has none.
    EXPECT_EQ(ExecError(u"x := 1;"), Native("Error - variable 'x' is not defined in this function", 12055));
    // A procedure has no RESULT, so assigning it already fails while the definition is read.
    const std::string error = ExecError(u"CREATE PROCEDURE p(); BEGIN RESULT := 1; END;");
    EXPECT_NE(error.find("Error - variable 'RESULT' is not defined in this function"), std::string::npos) << error;
}

TEST_F(StoredFunctions, ConditionsAndBlocks) {
    // A NULL condition does not count as true, so the ELSE branch runs.
    Exec(u"IF NULL THEN @r := 1 ELSE @r := 2;");
    EXPECT_EQ(Value(u"SELECT @r FROM one"), "2");
    // The semicolon after the first branch ends the IF, which leaves ELSE standing at the start of
    // a command.
    const std::string error = ExecError(u"IF 1 = 1 THEN @r := 1; ELSE @r := 2;");
    EXPECT_NE(error.find("30153"), std::string::npos) << error;
    Exec(u"BEGIN BEGIN @a := 1; END; @b := 2; END;");
    EXPECT_EQ(Run(u"SELECT @a, @b FROM one"), (Rows{{"1", "2"}}));
    // @c is 0, so only the ELSE block runs: @a becomes 30, while @b keeps the 2 from the statement
    // before.
    Exec(u"@c := 0; IF @c = 1 THEN BEGIN @a := 10; @b := 20; END ELSE BEGIN @a := 30; END;");
    EXPECT_EQ(Run(u"SELECT @a, @b FROM one"), (Rows{{"30", "2"}}));
    // The branches store into a local variable, and RESULT is set once after the IF. Both argument
    // orders must give 9.
    Exec(u"CREATE FUNCTION mx(a: INTEGER, b: INTEGER): INTEGER; VAR x: INTEGER; BEGIN IF a > b THEN x := a ELSE "
         u"x := b; RESULT := x; END;");
    EXPECT_EQ(Run(u"SELECT mx(3, 9), mx(9, 3) FROM one"), (Rows{{"9", "9"}}));
}

TEST_F(StoredFunctions, AssignmentsFollowTheirParameters) {
    TQRDQuery& query = NewQuery(u"@v := :p;");
    query.ParamByName(u"p")->SetAsInteger(0);
    // The statement is prepared with 0 and then run with 1 and 2. If the value were fixed at
    // Prepare, @v would stay 0.
    query.Prepare();
    for (int p : {1, 2}) {
        query.ParamByName(u"p")->SetAsInteger(p);
        query.ExecSQL();
        EXPECT_EQ(Value(u"SELECT @v FROM one"), std::to_string(p));
    }
}

// ---- Across processes -------------------------------------------------------------------------

#ifdef QRD_STORAGE_TABLES_PEER
// Another process creates, alters and drops a function in the shared file: calls here
// see each change without reopening.
TEST_F(StoredFunctions, ChangesOfAnotherProcessAreCalledWithoutReopening) {
    // Looks the name up while the catalog is still empty, so the calls below have to notice the
    // other process's change and cannot profit from a first load.
    EXPECT_EQ(Catalog()->FindStoredFunction(u"f"), u"");
    peer_test::PeerProcess peer{QRD_STORAGE_TABLES_PEER};
    ASSERT_TRUE(peer.Valid());
    ASSERT_EQ(peer.Ask("open-db " + database->DatabaseFileNameAnsi() + " shared"), "ok rw");
    // The catalog is the file's internal file that starts at page 6.
    ASSERT_EQ(peer.Ask("sf-create 6 CREATE FUNCTION f(a: INTEGER): INTEGER; BEGIN RESULT := a + 1; END;"), "ok");
    // The first body adds 1 and the altered one adds 100, so the value tells which version was
    // run.
    EXPECT_EQ(Value(u"SELECT f(1) FROM one"), "2");
    ASSERT_EQ(peer.Ask("sf-alter 6 f CREATE FUNCTION f(a: INTEGER): INTEGER; BEGIN RESULT := a + 100; END;"), "ok");
    EXPECT_EQ(Value(u"SELECT f(1) FROM one"), "101");
    ASSERT_EQ(peer.Ask("sf-drop 6 f"), "ok");
    // The call is parsed against the catalog as the file now holds it: f is no call.
    EXPECT_EQ(ErrorText(u"SELECT f(1) FROM one"),
              Native("Expression expected, but 'f' found at line 1, column 8", 12525));
    EXPECT_EQ(Catalog()->FunctionHeaders().size(), 0u);
    ASSERT_EQ(peer.Ask("close"), "ok");
}
#endif

// ---- EXECUTE, DROP and ALTER ---------------------------------------------------------------

TEST_F(StoredFunctions, ExecuteRunsProcedures) {
    Exec(u"CREATE PROCEDURE p(a: INTEGER); BEGIN @e := a; END;");
    Exec(u"EXECUTE PROCEDURE p(7)");
    // The procedure returns nothing, so a session variable shows that it ran with the argument 7.
    EXPECT_EQ(Value(u"SELECT @e FROM one"), "7");
    EXPECT_EQ(ExecError(u"EXECUTE PROCEDURE p(1, 2)"),
              Native("Error executing function 'p' - invalid number of parameters passed: 2. The number of function "
                     "parameters: 1",
                     12119));
    Exec(u"CREATE FUNCTION f(a: INTEGER): INTEGER; BEGIN RESULT := a; END;");
    // The number of arguments is right here; what is refused is running a function that has a
    // result through EXECUTE.
    EXPECT_EQ(ExecError(u"EXECUTE FUNCTION f(1)"), Native("Nil pointer occured", 12118));
    EXPECT_EQ(ExecError(u"EXECUTE PROCEDURE nosuch"),
              Native("Error - cannot execute function as its call was not parsed correctly. Check function name and "
                     "parameters. Token = 'nosuch', line = 1, column = 19",
                     12180));
}

TEST_F(StoredFunctions, ARetainedExecuteLooksItsFunctionUp) {
    Exec(u"CREATE PROCEDURE p(a: INTEGER); BEGIN @e := a; END;");
    // The parameter keeps the statement prepared between the two runs, with the DROP in between.
    TQRDQuery& run = NewQuery(u"EXECUTE PROCEDURE p(:x)");
    run.ParamByName(u"x")->SetAsInteger(3);
    run.Prepare();
    run.ExecSQL();
    EXPECT_EQ(Value(u"SELECT @e FROM one"), "3");
    Exec(u"DROP PROCEDURE p");
    auto [code, text] = ErrorOf([&] { run.ExecSQL(); });
    // The second run searches the catalog again by name and reports the missing procedure; it does
    // not use what the first run had found.
    EXPECT_EQ(text, Native("Error - cannot find function 'p'", 12636));
    (void)code;
}

TEST_F(StoredFunctions, AlterReplacesTheScript) {
    Exec(u"CREATE FUNCTION f: INTEGER; BEGIN RESULT := 1; END;");
    Exec(u"ALTER FUNCTION f 'CREATE FUNCTION f: INTEGER; BEGIN RESULT := 2; END;'");
    EXPECT_EQ(Value(u"SELECT f() FROM one"), "2");
    // MODIFY is optional: with or without it the new script replaces the whole definition.
    Exec(u"ALTER FUNCTION f MODIFY 'CREATE FUNCTION f: INTEGER; BEGIN RESULT := 3; END;'");
    EXPECT_EQ(Value(u"SELECT f() FROM one"), "3");
    const std::u16string script = u"CREATE FUNCTION f: INTEGER; BEGIN RESULT := 3; END;";
    // The checksum in the header must belong to the latest script. Leaving the earlier one there
    // after ALTER would fail this comparison.
    EXPECT_EQ(Catalog()->FunctionHeaders()[0].SQLCRC, GetNameCRC(script, true));
}

// A function dropped while another connection runs it: the run ends with its result,
// the function is freed after it, and later calls no longer find it.
TEST_F(StoredFunctions, ADropWaitsForTheRunningCallToEnd) {
    // The body updates w so that the record event below can hold the call in the middle of its
    // run. RESULT is set after the UPDATE, so a result of 42 shows that the body went on to its
    // end after the drop.
    Exec(u"CREATE FUNCTION slow(v: INTEGER): INTEGER; BEGIN UPDATE w SET x = x + 1; RESULT := v * 3; END;");
    // The call needs its own connection to the same file, because this thread drops the function
    // while the call is held.
    auto runner = components_test::DiskDatabase("runner", Folder / "copy.qrd");
    runner->Open();
    // One mutex guards both flags: the call sets running, and this thread sets dropped.
    std::mutex lock;
    std::condition_variable changed;
    bool running = false, dropped = false;
    // The body's UPDATE waits here until the drop has happened.
    runner->BeforeUpdateRecord = [&](TQRDDataSet*, const std::u16string&, const TQRDArrayOfTQRDVariant&,
                                     const TQRDArrayOfTQRDVariant&, bool&) {
        // Runs on the calling thread, once for each row of w. The first row reports that the body
        // is running and waits for the drop; for the second row dropped is already true, so the
        // wait returns at once.
        std::unique_lock guard(lock);
        running = true;
        changed.notify_all();
        // The wait releases the mutex, which lets the main thread read running and later set
        // dropped.
        changed.wait(guard, [&] { return dropped; });
    };
    Rows result;
    std::string error;
    // Exceptions are turned into text here, since one that left the thread's function would end
    // the program.
    std::jthread call([&] {
        TQRDQuery query(nullptr);
        query.SetDatabaseName("runner");
        query.SQL()->SetText(u"SELECT slow(14) FROM one");
        try {
            query.Open();
            result = ReadRows(query);
            query.Close();
        } catch (const std::exception& e) {
            error = e.what();
        }
    });
    TQRDSQLStoredFunction* slow = nullptr;
    {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return running; });
        // Fetched before the DROP, as the name can no longer be found afterwards. The pointer may
        // be used only while the call is held: once the run ends the function is freed.
        slow = Compiled(u"slow");
    }
    ASSERT_NE(slow, nullptr);
    Exec(u"DROP FUNCTION slow");
    // Dropped from the catalog, still held by its run.
    EXPECT_EQ(Catalog()->FunctionHeaders().size(), 0u);
    // The one use left is the waiting call's. The DROP has returned without waiting for it.
    EXPECT_EQ(slow->UseCount(), 1);
    {
        // Set under the mutex, so the change cannot fall between the waiting thread's test of the
        // flag and its sleep.
        std::lock_guard guard(lock);
        dropped = true;
    }
    changed.notify_all();
    // result and error are written by the other thread and may be read only after the join.
    call.join();
    EXPECT_EQ(error, "");
    EXPECT_EQ(result, (Rows{{"42"}}));
    runner->BeforeUpdateRecord = nullptr;
    runner->Close();
    // Both rows went up by one exactly once, from 10 and 30, so the change made by the held call
    // was kept.
    EXPECT_EQ(Run(u"SELECT x FROM w ORDER BY x"), (Rows{{"11"}, {"31"}}));
    EXPECT_NE(ErrorText(u"SELECT slow(1) FROM one"), "");
}

TEST_F(StoredFunctions, AlterAndDropErrors) {
    Exec(u"CREATE FUNCTION f: INTEGER; BEGIN RESULT := 1; END;");
    // RENAME needs TO, so the error points at g in column 25. An unknown action is reported at its
    // own word, under the next code.
    EXPECT_EQ(ExecError(u"ALTER FUNCTION f RENAME g"),
              Native("Error - the type of ALTER FUNCTION is expected, but 'g' found at line 1, column 25", 12213));
    EXPECT_EQ(ExecError(u"ALTER FUNCTION f DROP"),
              Native("Error - the type of ALTER FUNCTION is expected, but 'DROP' found at line 1, column 18", 12214));
    EXPECT_EQ(ExecError(u"DROP FUNCTION 5"),
              Native("Error in SQL statement - invalid token type = tktInt. Token.Text = 5, line 1, column 15", 12162));
    Exec(u"ALTER FUNCTION f RENAME TO g");
    EXPECT_EQ(Value(u"SELECT g() FROM one"), "1");
}

TEST_F(StoredFunctions, ARenamedFunctionStaysCallableAndExportsItsNewName) {
    Exec(u"CREATE FUNCTION f(n: INTEGER): INTEGER; BEGIN RESULT := n * 10; END;");
    Exec(u"ALTER FUNCTION f RENAME TO g");
    EXPECT_EQ(Value(u"SELECT g(3) FROM one"), "30");
    // The new text must define g, and its inner call uses the new name too. g(3) counts 1 + 1 + 1
    // + 0 = 3.
    Exec(u"ALTER FUNCTION g 'CREATE FUNCTION g(n: INTEGER): INTEGER; BEGIN IF n <= 0 THEN RESULT := 0 ELSE "
         u"RESULT := 1 + g(n - 1); END;'");
    EXPECT_EQ(Value(u"SELECT g(3) FROM one"), "3");
    std::u16string sql;
    database->ExportStoredFunctionsToSQL(sql);
    // The export has to begin with the current name: text that still said f would create another
    // function when run back.
    EXPECT_EQ(sql.rfind(u"CREATE FUNCTION g(n: INTEGER)", 0), 0u) << platform::WideToUtf8(sql);
    // The export runs back into a catalog without the function.
    Exec(u"DROP FUNCTION g");
    Exec(sql);
    EXPECT_EQ(Value(u"SELECT g(4) FROM one"), "4");
    Exec(u"CREATE FUNCTION h: INTEGER; BEGIN RESULT := 7; END;");
    EXPECT_EQ(ExecError(u"ALTER FUNCTION g RENAME TO h"), Native("Error - stored function 'h' already exists", 12638));
    // ALTER replaces a body and does not rename on the way, so a script that defines another name
    // is refused.
    EXPECT_EQ(ExecError(u"ALTER FUNCTION g MODIFY 'CREATE FUNCTION k: INTEGER; BEGIN RESULT := 2; END;'"),
              Native("Error - the new script of function 'g' defines function 'k'", 12635));
    // Neither refused ALTER may have changed anything: g(2) still counts to 2 and h still gives 7.
    EXPECT_EQ(Run(u"SELECT g(2), h() FROM one"), (Rows{{"2", "7"}}));
}

TEST_F(StoredFunctions, ExportedFunctionsRunBackIntoAnEmptyDatabase) {
    // The functions build on each other: b1 calls a1, and c1 calls b1. The export must therefore
    // list each one after those it calls, or running it would meet unknown names.
    Exec(u"CREATE FUNCTION a1(x: INTEGER): INTEGER; BEGIN RESULT := x + 1; END;");
    Exec(u"CREATE FUNCTION b1(x: INTEGER): INTEGER; BEGIN RESULT := a1(x) * 2; END;");
    Exec(u"CREATE PROCEDURE c1(x: INTEGER); BEGIN @c := b1(x); END;");
    // The new name contains a space, so the exported text has to put it in brackets to be readable
    // again.
    Exec(u"ALTER PROCEDURE c1 RENAME TO [c 2]");
    std::u16string sql;
    database->ExportStoredFunctionsToSQL(sql);

    auto empty = components_test::DiskDatabase("empty", Folder / "empty.qrd");
    empty->CreateDatabase();
    empty->Open();
    CreateFixtureTable(*empty, u"one", {{u"k", aftInteger}}, u"", {{1}});
    TQRDQuery load(nullptr);
    load.SetDatabaseName("empty");
    load.SQL()->SetText(sql);
    load.ExecSQL();
    TQRDQuery call(nullptr);
    call.SetDatabaseName("empty");
    // The script first runs the procedure, which sets @c to (4 + 1) * 2 = 10, and then selects.
    // The rows read below belong to the SELECT, where b1(1) is 4.
    call.SQL()->SetText(u"EXECUTE PROCEDURE [c 2](4); SELECT b1(1), @c FROM one");
    call.Open();
    EXPECT_EQ(ReadRows(call), (Rows{{"4", "10"}}));
    call.Close();
    std::vector<std::u16string> names, texts;
    empty->GetStoredFunctions(names, texts, true);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"a1", u"b1", u"c 2"}));
    empty->Close();
}

// An in-memory database's stream carries its functions; the loading database compiles
// them again on first use, under their current names.
TEST_F(StoredFunctions, AnInMemoryDatabasesStreamCarriesItsFunctions) {
    // There are two in-memory databases: m1 is filled and saved, m2 is loaded from its stream.
    std::vector<std::unique_ptr<TQRDDatabase>> memory;
    for (const char* name : {"m1", "m2"}) {
        memory.push_back(std::make_unique<TQRDDatabase>(nullptr));
        memory.back()->SetDatabaseName(name);
        memory.back()->SetInMemory(true);
        memory.back()->Open();
    }
    // The fixture's helpers use its own database, so these take the database by name and make a
    // query for each statement.
    auto exec = [](const char* Database, const std::u16string& SQL) {
        TQRDQuery query(nullptr);
        query.SetDatabaseName(Database);
        query.SQL()->SetText(SQL);
        query.ExecSQL();
    };
    auto rows = [](const char* Database, const std::u16string& SQL) {
        TQRDQuery query(nullptr);
        query.SetDatabaseName(Database);
        query.SQL()->SetText(SQL);
        query.Open();
        Rows read = ReadRows(query);
        query.Close();
        return read;
    };
    // The table is created in m1 only. The query on m2 later reads it, so the stream must carry
    // tables as well as functions.
    CreateFixtureTable(*memory[0], u"one", {{u"k", aftInteger}}, u"", {{1}});
    exec("m1", u"CREATE FUNCTION a1(x: INTEGER): INTEGER; BEGIN RESULT := x + 1; END;");
    exec("m1", u"CREATE FUNCTION b1(x: INTEGER): INTEGER; BEGIN RESULT := a1(x) * 2; END;");
    exec("m1", u"CREATE FUNCTION c1(x: INTEGER): INTEGER; BEGIN RESULT := x - 1; END;");
    exec("m1", u"ALTER FUNCTION c1 RENAME TO c2");
    const std::u16string calls = u"SELECT a1(1), b1(1), c2(1) FROM one";
    // a1(1) is 2, b1(1) doubles that to 4, and the renamed c2(1) is 0.
    const Rows expected{{"2", "4", "0"}};
    // Checked before saving, so a difference after loading can only come from the stream.
    EXPECT_EQ(rows("m1", calls), expected);
    platform::TMemoryStream stream;
    memory[0]->SaveDatabaseToStream(stream, caNone, 0, 0);
    // Saving leaves the position at the end of the data; loading has to start from the beginning.
    stream.SetPosition(0);
    memory[1]->LoadDatabaseFromStream(stream);
    std::vector<std::u16string> names, texts;
    memory[1]->GetStoredFunctions(names, texts, true);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"a1", u"b1", u"c2"}));
    EXPECT_EQ(rows("m2", calls), expected);
    // The name from before the rename must be unknown in the loaded database too.
    EXPECT_EQ(ErrorOf([&] { rows("m2", u"SELECT c1(1) FROM one"); }).second.empty(), false);
    for (auto& database : memory) database->Close();
}

// A stored text changed into 100,000 nested parentheses fails when it is first
// compiled, and the catalog goes on serving its other functions.
TEST(StoredFunctionTexts, AHostileStoredTextFailsOnItsFirstCall) {
    // There is no fixture here, so the test itself holds the startup guard, for its whole length.
    TQRDQueryStartupGuard started;
    TQRDStoredFunctionManager catalog(nullptr);
    catalog.CreateStoredFunction(static_cast<TQRDBaseSession*>(nullptr),
                                 u"CREATE FUNCTION ok: INTEGER; BEGIN RESULT := 1; END;");
    std::u16string error;
    // A harmless text is compiled to get a function object named bad. The catalog takes an object
    // together with a text, so the deeply nested text can be stored without being compiled first.
    std::unique_ptr<TQRDStoredFunction> bad =
        CompileStoredFunctionText(nullptr, u"CREATE FUNCTION bad: INTEGER; BEGIN RESULT := 2; END;", error);
    ASSERT_NE(bad, nullptr) << platform::WideToUtf8(error);
    const std::u16string hostile = u"CREATE FUNCTION bad: INTEGER; BEGIN RESULT := " + std::u16string(100000, u'(') +
                                   u"1" + std::u16string(100000, u')') + u"; END;";
    // release hands the object over to the catalog.
    catalog.CreateStoredFunction(bad.release(), hostile);
    TQRDMemoryStream stream;
    catalog.Save(stream, false);
    stream.SetPosition(0);
    // The second catalog has only what the stream gave it, so its functions are compiled from
    // their texts when first asked for.
    TQRDStoredFunctionManager loaded(nullptr);
    loaded.Load(stream, false);
    std::string text;
    int32_t code = 0;
    // The small stack makes the nesting limit count: the parser has to stop with an error long
    // before 100,000 levels.
    platform_test::OnThreadWithStack(2 * 1024 * 1024, [&] {
        std::tie(code, text) = ErrorOf([&] { loaded.GetStoredFunctionByName(u"bad", nullptr); });
    });
    EXPECT_EQ(code, 12086);
    EXPECT_NE(text.find("nested too deeply"), std::string::npos) << text.substr(0, 300);
    // The failure of one text must not spoil the catalog for the others.
    TQRDStoredFunction* ok = loaded.GetStoredFunctionByName(u"ok", nullptr);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->FunctionName(), u"ok");
}

// A function that calls itself, read from the stream and compiled on its first use,
// finds itself while it is being compiled instead of compiling again.
TEST_F(StoredFunctions, ARecursiveStoredTextCompilesOnceOnFirstUse) {
    Exec(u"CREATE FUNCTION fact(n: INTEGER): LARGEINT; BEGIN IF n <= 1 THEN RESULT := 1 ELSE RESULT := n * "
         u"fact(n - 1); END;");
    TQRDMemoryStream stream;
    // The save has to come before the DROP, as the stream is the only place the text then remains.
    Catalog()->Save(stream, false);
    stream.SetPosition(0);
    // Calls in the text can then be resolved only through the function being compiled.
    Exec(u"DROP FUNCTION fact");
    TQRDStoredFunctionManager loaded(nullptr);
    loaded.Load(stream, false);
    TQRDStoredFunction* first = nullptr;
    // The name is asked for in capitals, so the lookup must ignore letter case. Endless compiling
    // would run out of this small stack.
    platform_test::OnThreadWithStack(2 * 1024 * 1024,
                                     [&] { first = loaded.GetStoredFunctionByName(u"FACT", Session()); });
    auto* function = dynamic_cast<TQRDSQLStoredFunction*>(first);
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(function->ParamCount(), 1);
    // The whole IF with its ELSE counts as one command.
    EXPECT_EQ(function->Commands().size(), 1u);
    // The second lookup returns the same object, which shows that the compiled function is kept.
    EXPECT_EQ(loaded.GetStoredFunctionByName(u"fact", Session()), first);
}

TEST(StoredFunctionTexts, ARenameReplacesTheNameTokenOnly) {
    // Only the name after FUNCTION or PROCEDURE changes. A call inside the body keeps the earlier
    // name, and spaces and line breaks stay as written. A reserved word or a name with a space
    // gets brackets, with a closing bracket doubled, and a text that defines nothing comes back
    // unchanged.
    const struct {
        const char16_t* Text;
        const char16_t* NewName;
        const char16_t* Expected;
    } cases[] = {
        {u"CREATE FUNCTION f(a: INTEGER): INTEGER; BEGIN RESULT := f(a); END;", u"g",
         u"CREATE FUNCTION g(a: INTEGER): INTEGER; BEGIN RESULT := f(a); END;"},
        {u"create procedure  [old name]\r\n; BEGIN END;", u"p2", u"create procedure  p2\r\n; BEGIN END;"},
        {u"CREATE\nFUNCTION\n  fn:INTEGER; BEGIN END;", u"select", u"CREATE\nFUNCTION\n  [select]:INTEGER; BEGIN END;"},
        {u"CREATE FUNCTION f; BEGIN END;", u"a]b c", u"CREATE FUNCTION [a]]b c]; BEGIN END;"},
        {u"SELECT 1", u"g", u"SELECT 1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::WideToUtf8(RenameInDefinitionText(c.Text, c.NewName)), platform::WideToUtf8(c.Expected))
            << platform::WideToUtf8(c.Text);
}

// The variable node stands in for Locate's key values too.
TEST_F(StoredFunctions, LocateReadsItsKeyValuesThroughTheVariableNode) {
    TQRDTable table(nullptr);
    table.SetDatabaseName("qdb");
    table.SetTableName(u"t");
    table.Open();
    // The second pass repeats the search on the same open table after one that found nothing, so
    // key values left over from the earlier searches would show.
    for (int pass = 0; pass < 2; ++pass) {
        // The stored value is a small y, so the capital finds row 2 only with the case option.
        EXPECT_TRUE(table.Locate(u"b", platform::Variant::FromWideString(u"Y"),
                                 platform::TLocateOptions{platform::loCaseInsensitive}));
        EXPECT_EQ(table.FieldByName(u"id")->AsInteger(), 2);
        EXPECT_FALSE(table.Locate(u"b", platform::Variant::FromWideString(u"z"), platform::TLocateOptions{}));
    }
    table.Close();
}

// ---- Bodies and the statement's transaction ---------------------------------------------------

// Called from an UPDATE, a body's changes run inside the UPDATE's transaction, where a
// transaction of its own is refused and takes the body's changes back with the UPDATE's.
// Called from a SELECT or through EXECUTE, each change commits by itself; EXECUTE starts
// no transaction, so a procedure may run its own, and one failing midway keeps what it
// completed.
TEST_F(StoredFunctions, BodiesFollowTheStatementsTransaction) {
    // A lambda, because the rows of w are read again after each step.
    auto w = [&] { return Run(u"SELECT x FROM w ORDER BY x"); };
    Exec(u"CREATE FUNCTION nested(v: INTEGER): INTEGER; BEGIN UPDATE w SET x = x + 1; START TRANSACTION; "
         u"RESULT := v; END;");
    auto [code, text] = ErrorOf([&] { Exec(u"UPDATE t SET a = nested(a) WHERE id = 1"); });
    // START TRANSACTION is refused inside the UPDATE's own transaction. By then the body has
    // already changed w, so the next checks prove that this change was taken back too.
    EXPECT_EQ(code, 10814) << text;
    EXPECT_FALSE(database->InTransaction());
    EXPECT_EQ(w(), (Rows{{"10"}, {"30"}}));
    EXPECT_EQ(Value(u"SELECT a FROM t WHERE id = 1"), "10");

    Exec(u"CREATE FUNCTION bump(v: INTEGER): INTEGER; BEGIN UPDATE w SET x = x + v; RESULT := v; END;");
    // The SELECT gives the body no transaction to join, so 10 and 30 stay raised to 11 and 31.
    EXPECT_EQ(Value(u"SELECT bump(1) FROM one"), "1");
    EXPECT_FALSE(database->InTransaction());
    EXPECT_EQ(w(), (Rows{{"11"}, {"31"}}));

    Exec(u"CREATE PROCEDURE own(); BEGIN START TRANSACTION; UPDATE w SET x = x + 100; COMMIT; END;");
    // Nothing is open when EXECUTE begins, so the body's START TRANSACTION succeeds and its COMMIT
    // keeps the added 100.
    Exec(u"EXECUTE PROCEDURE own");
    EXPECT_FALSE(database->InTransaction());
    EXPECT_EQ(w(), (Rows{{"111"}, {"131"}}));

    // The INSERT repeats an id that t already has and stops the body there. The zeros written
    // before it stay, and the 5 is not reached.
    Exec(u"CREATE PROCEDURE half(); BEGIN UPDATE w SET x = 0; INSERT INTO t (id) VALUES (1); UPDATE w SET x = 5; "
         u"END;");
    EXPECT_FALSE(ExecError(u"EXECUTE PROCEDURE half").empty());
    EXPECT_FALSE(database->InTransaction());
    EXPECT_EQ(w(), (Rows{{"0"}, {"0"}}));
}

// ---- Hostile texts ----------------------------------------------------------------------------

TEST_F(StoredFunctions, DeeplyNestedConditionsParseToTheirBound) {
    // Builds one statement with the given number of IFs in front of a single assignment, so the
    // parser's depth grows with Levels.
    auto nested = [](int Levels) {
        std::u16string sql;
        for (int i = 0; i < Levels; ++i) sql += u"IF 1 = 1 THEN ";
        return sql + u"@a := 1;";
    };
    std::string error;
    platform_test::OnThreadWithStack(2 * 1024 * 1024, [&] {
        // 256 levels are accepted and 257 refused. Both run on the small stack, so the bound must
        // hold there as well.
        Exec(nested(256));
        error = ExecError(nested(257));
    });
    EXPECT_EQ(Value(u"SELECT @a FROM one"), "1");
    EXPECT_NE(error.find("Native error: 12534"), std::string::npos) << error;
}

TEST_F(StoredFunctions, LongBodiesAndArgumentListsWork) {
    std::u16string body = u"CREATE FUNCTION many(): INTEGER; VAR i: INTEGER = 0; BEGIN\n";
    // Ten thousand statements follow one another without nesting, so the depth bound does not
    // apply to them. A body run by recursion over its commands would use up the stack here.
    for (int i = 0; i < 10000; ++i) body += u"i := i + 1;\n";
    body += u"RESULT := i;\nEND;";
    Exec(body);
    EXPECT_EQ(Value(u"SELECT many() FROM one"), "10000");
    std::u16string wide = u"CREATE FUNCTION wide(";
    std::u16string call = u"SELECT wide(";
    for (int i = 0; i < 10000; ++i) {
        wide += (i ? u", p" : u"p") + platform::Utf8ToWide(std::to_string(i)) + u": INTEGER";
        call += i ? u", 1" : u"1";
    }
    // Returns the last parameter, p9999, so the value shows that the argument list was carried
    // through to its end.
    wide += u"): INTEGER; BEGIN RESULT := p9999; END;";
    call += u") FROM one";
    Exec(wide);
    EXPECT_EQ(Value(call), "1");
}

// Every prefix of the definitions and statements above runs or raises the engine's
// error: nothing else escapes, nothing crashes.
TEST_F(StoredFunctions, EveryPrefixOfTheStatementsRunsOrRaises) {
    // The shapes of the definitions and statements above, each kind of part once.
    const std::u16string scripts[] = {
        u"CREATE FUNCTION f(a: INTEGER, b: INTEGER = 5): INTEGER;\nVAR i: INTEGER = 0;\nBEGIN RESULT := a + b;\nEND;",
        u"CREATE PROCEDURE p(a, b: VARCHAR(20)); BEGIN @r := a b; END;",
        u"CREATE FUNCTION g: GUID; BEGIN; END;",
        u"CREATE FUNCTION h: INTEGER; BEGIN IF 1 = 1 THEN BEGIN CREATE FUNCTION k: INTEGER; BEGIN END; END ELSE "
        u"RESULT := 1; END;",
        u"CREATE FUNCTION fact(n: INTEGER): LARGEINT; BEGIN IF n <= 1 THEN RESULT := 1 ELSE RESULT := n * "
        u"fact(n - 1); END;",
        u"SELECT id, fact(a) FROM t WHERE fact(a) > 20",
        u"IF @c THEN BEGIN @a := 1; @b := 2; END ELSE BEGIN @a := 3; END;",
        u"EXECUTE PROCEDURE p(1, 2)",
        u"ALTER FUNCTION f MODIFY 'CREATE FUNCTION g: INTEGER; BEGIN RESULT := 2; END;'",
        u"ALTER FUNCTION f RENAME TO g",
        u"DROP PROCEDURE p",
    };
    int ran = 0, raised = 0;
    std::string escaped;
    // The query is created on the small thread as well, so parsing and running both use its stack.
    platform_test::OnThreadWithStack(2 * 1024 * 1024, [&] {
        TQRDQuery query(nullptr);
        query.SetDatabaseName("qdb");
        for (const std::u16string& script : scripts)
            for (size_t length = 1; length <= script.size() && escaped.empty(); ++length) {
                // The lengths go up to the full size, so the whole script is the last one run. The
                // effects pile up across scripts: the later ones meet the functions that the
                // earlier ones left.
                const std::u16string prefix = script.substr(0, length);
                try {
                    query.SQL()->SetText(prefix);
                    query.ExecSQL();
                    ++ran;
                } catch (const EQRDException&) {
                    ++raised;
                } catch (const std::exception& e) {
                    // Records the first text that raised a foreign exception. This ends the loops,
                    // because their condition needs escaped to be empty.
                    escaped = platform::WideToUtf8(prefix) + ": " + e.what();
                }
                // The same query takes the next text, so it is closed after a success and after an
                // error alike.
                query.Close();
            }
    });
    EXPECT_EQ(escaped, "");
    // Both counts must be above zero; otherwise the test could pass with every text refused or
    // none.
    EXPECT_GT(ran, 0);
    EXPECT_GT(raised, 0);
}

// ---- Concurrency ----------------------------------------------------------------------------

// Four connections call twice while a fifth drops and creates it again, each in its own
// session (a session's components serve one thread at a time): each call gives its
// values, or finds the function missing (at the run, or already while parsing, where the
// name is then no call); no run loses its function, and nothing is left counted.
TEST_F(StoredFunctions, CallsRunWhileAnotherConnectionDropsAndCreatesTheFunction) {
    const std::u16string create = u"CREATE FUNCTION twice(a: INTEGER): INTEGER; BEGIN RESULT := a * 2; END;";
    Exec(create);
    const std::string path = Folder / "copy.qrd";
    constexpr int Callers = 4;
    const int Calls = CallsPerThread();
    const int Changes = ChangesOfTheFunction();
    // Declared before the connections, so the sessions are destroyed after them if the test leaves
    // early.
    std::vector<std::unique_ptr<TQRDSession>> sessions;
    std::vector<std::unique_ptr<TQRDDatabase>> connections;
    // One more than the callers: index 4 belongs to the thread that drops and creates the
    // function.
    for (int i = 0; i < Callers + 1; ++i) {
        const std::string name = "c" + std::to_string(i);
        sessions.push_back(std::make_unique<TQRDSession>(nullptr));
        sessions.back()->SetSessionName(name);
        connections.push_back(components_test::DiskDatabase(name, path));
        // The session is chosen before Open, so that the connection is opened in it and not in the
        // shared default one.
        connections.back()->SetSessionName(name);
        connections.back()->Open();
    }
    // The values of a doubled, as sorted text: "20", "40", "40", "NULL". The callers sort their
    // rows before comparing, since their SELECT has no ORDER BY.
    const Rows expected{{"20"}, {"40"}, {"40"}, {"NULL"}};
    std::atomic<int> wrong{0}, answered{0}, missing{0};
    std::atomic<bool> changing{true};
    std::mutex firstWrongLock;
    std::string firstWrong;
    // Counts every wrong outcome but keeps the first message only, under a mutex because the
    // threads share the string.
    auto noteWrong = [&](const std::string& What) {
        std::lock_guard guard(firstWrongLock);
        if (wrong++ == 0) firstWrong = What;
    };
    auto newQuery = [](int Index, const std::u16string& SQL) {
        auto query = std::make_unique<TQRDQuery>(nullptr);
        query->SetSessionName("c" + std::to_string(Index));
        query->SetDatabaseName("c" + std::to_string(Index));
        query->SQL()->SetText(SQL);
        return query;
    };
    auto caller = [&](int Index) {
        auto query = newQuery(Index, u"SELECT twice(a) FROM t");
        // Calls go on until the changes are over, and at least Calls times.
        for (int i = 0; i < Calls || changing; ++i) {
            try {
                query->Open();
                Rows rows = ReadRows(*query);
                query->Close();
                std::sort(rows.begin(), rows.end());
                if (rows == expected)
                    ++answered;
                else
                    noteWrong("rows of " + std::to_string(rows.size()));
            } catch (const EQRDException& e) {
                // The exception may leave the query half open, and the next round uses it again.
                query->Close();
                // Missing at the run, when the result is typed, or while parsing.
                const int32_t code = e.NativeError;
                // The three accepted codes stand for the function missing when it runs, when its
                // result is typed, and when the name is parsed and is no call.
                if (code == 12472 || code == 12473 || code == 12525)
                    ++missing;
                else
                    noteWrong(platform::WideToUtf8(e.Message()));
            }
        }
    };
    auto changer = [&] {
        auto drop = newQuery(Callers, u"DROP FUNCTION twice");
        auto make = newQuery(Callers, create);
        try {
            for (int i = 0; i < Changes; ++i) {
                drop->ExecSQL();
                make->ExecSQL();
                // A few calls find the function before it goes again.
                const int before = answered;
                // Waits for four more answers, but for at most 2000 sleeps of one millisecond, so
                // slow callers delay the next change without blocking it.
                for (int wait = 0; wait < 2000 && answered < before + Callers; ++wait)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        } catch (const std::exception& e) {
            noteWrong(std::string("change: ") + e.what());
        }
        // Stands after the catch, so it is reached when a change fails too. Without it the callers
        // would loop forever, since they go on while changing is true.
        changing = false;
    };
    {
        // The threads join at the end of this block, before the counters and firstWrong are read.
        std::vector<std::jthread> threads;
        for (int i = 0; i < Callers; ++i) threads.emplace_back(caller, i);
        threads.emplace_back(changer);
    }
    EXPECT_EQ(wrong.load(), 0) << firstWrong;
    // Each round ends as answered, missing or wrong, so with none wrong the short run has at least
    // 4 * 50 = 200 of the first two.
    EXPECT_GE(answered + missing, Callers * Calls);
    // The connections go before the sessions they belong to.
    connections.clear();
    sessions.clear();
    // Each change ends with a CREATE, so exactly one function must be left.
    ASSERT_EQ(Catalog()->FunctionHeaders().size(), 1u);
    ASSERT_NE(Compiled(u"twice"), nullptr);
    // A count above zero would mean that one of the many calls did not give the function back.
    EXPECT_EQ(Compiled(u"twice")->UseCount(), 0);
    EXPECT_EQ(Run(u"SELECT twice(a) FROM t ORDER BY id"), (Rows{{"20"}, {"40"}, {"NULL"}, {"40"}}));
}

// ---- The API call ----------------------------------------------------------------------------

TEST_F(StoredFunctions, TheApiCall) {
    // An unknown name gives false here, while a SQL statement raises an error for it.
    EXPECT_FALSE(database->ExecuteStoredFunction(u"nosuch", nullptr, nullptr));
    Exec(u"CREATE FUNCTION f(a: INTEGER): INTEGER; VAR v: INTEGER = 4; BEGIN RESULT := a + v; END;");
    TQRDSQLParams params;
    params.AddCreated()->SetAsInteger(3);
    TQRDVariant result(bftUnknown);
    EXPECT_TRUE(database->ExecuteStoredFunction(u"f", &result, &params));
    // 3 from the caller plus the local variable's initial 4. The result starts without a type and
    // takes the function's.
    EXPECT_EQ(result.AsInt64(), 7);
    // Added to the same list, so the second call passes two values to a function of one parameter.
    // The API reports this under its own code, not the one a SQL call gives.
    params.AddCreated()->SetAsInteger(9);
    auto [code, text] = ErrorOf([&] { database->ExecuteStoredFunction(u"f", &result, &params); });
    EXPECT_EQ(text, Native("Error executing function 'f' - invalid number of parameters passed: 2. The number of "
                           "function parameters: 1",
                           12637));
    // The refused call must have given its use back as well.
    EXPECT_EQ(Compiled(u"f")->UseCount(), 0);
}

}  // namespace
}  // namespace qrd::query_test
