/*
 * Checks the stored function catalog: its dispatch through virtual calls, its saved byte form, its
 * edits and error codes, and the lifetime of compiled functions. A catalog holds a header with a
 * count and a state, one record per function, and parallel lists of names and texts; compiled
 * functions are built from the texts when needed. Most tests use a fixture whose hook compiles
 * scripts, while others replace or omit the hooks, which are global and must be reset. Functions
 * in use are counted, so a drop or reload can leave the final free to the last run.
 */
#include "qrd/core/base/QRDStoredFunctionManager.h"

#include <gtest/gtest.h>

#include <thread>

#include "qrd/foundation/QRDConst.h"
#include "tests/qrd/core/base/CoreTestSupport.h"
#include "tests/qrd/core/base/StoredFunctionDoubles.h"

namespace qrd {
namespace {

using core_test::TFakeStoredFunctionCatalog;
using Call = TFakeStoredFunctionCatalog::Call;

// Makes distinct non-null addresses that are only compared, never dereferenced. The same type and
// n give the same address on each call, and n must stay below 16.
template <class T>
T* Token(int n) {
    static char storage[16];
    return reinterpret_cast<T*>(&storage[n]);
}

TEST(QRDStoredFunctionManager, ANewCatalogHasAZeroHeaderAndKnowsItsDatabase) {
    TFakeStoredFunctionCatalog catalog(Token<TQRDDatabaseData>(1));
    EXPECT_EQ(catalog.DatabaseData(), Token<TQRDDatabaseData>(1));
    EXPECT_EQ(catalog.Header().Count, 0);
    EXPECT_EQ(catalog.Header().State, 0u);
}

// The calls go through a base reference, so the log proves that they are virtual. Each entry holds
// the method, its text argument and its pointers; the export entry shows "before" because the
// incoming text is recorded before it is replaced.
TEST(QRDStoredFunctionManager, CallsThroughTheBaseReachTheCatalogClass) {
    TFakeStoredFunctionCatalog fake(nullptr);
    TQRDStoredFunctionManager& catalog = fake;
    auto* session = Token<TQRDBaseSession>(2);
    catalog.Lock(true);
    catalog.DropStoredFunction(session, u"F");
    catalog.Unlock();
    EXPECT_EQ(catalog.FindStoredFunction(u"G"), u"result");
    std::u16string sql = u"before";
    catalog.ExportStoredFunctionsToSQL(sql);
    EXPECT_EQ(sql, u"result");
    EXPECT_EQ(fake.Calls, (std::vector<Call>{{"Lock(true)", u"", {}},
                                             {"DropStoredFunction", u"F", {session}},
                                             {"Unlock", u"", {}},
                                             {"FindStoredFunction", u"G", {}},
                                             {"ExportStoredFunctionsToSQL", u"before", {}}}));
}

// ---- The catalog base -------------------------------------------------------------

using core_test::Bytes;
using core_test::Concat;
using core_test::Error;
using core_test::ErrorOf;
using core_test::Hex;
using core_test::TCountedStoredFunction;
using core_test::TWordCompileHookScope;
using core_test::Utf16;

// Low byte first, whatever the byte order of the machine, to match the stored numbers.
Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// False as the second argument of Save puts the 8 byte header at the front.
Bytes SavedWithHeader(TQRDStoredFunctionManager& catalog) {
    TQRDMemoryStream ms;
    catalog.Save(ms, false);
    return Bytes(ms.Buffer(), ms.Buffer() + ms.StreamSize());
}

class StoredFunctionCatalog : public ::testing::Test {
protected:
    // The cast selects the overload that takes a session and compiles the text; a bare nullptr
    // would also fit the one that takes a ready function.
    void Create(const std::u16string& text) { catalog.CreateStoredFunction(static_cast<TQRDBaseSession*>(nullptr), text); }
    // Declared before the catalog, so the compile hook is in place first and is removed only after
    // the catalog is gone.
    TWordCompileHookScope hook;
    TQRDStoredFunctionManager catalog{nullptr};
};

// Eight bytes of count and state, then two empty lists of 8 bytes each. A list starts with its
// total size, which includes these 8 bytes, and then its number of entries.
TEST_F(StoredFunctionCatalog, AnEmptyCatalogSavedWithItsHeaderIs24Bytes) {
    EXPECT_EQ(SavedWithHeader(catalog), Hex("00 00 00 00 00 00 00 00 08 00 00 00 00 00 00 00 08 00 00 00 00 00 00 00"));
}

TEST_F(StoredFunctionCatalog, OneFunctionAddsItsHeaderRecordAndItsNameAndText) {
    const std::u16string text = u"create function F() returns int begin end";
    Create(text);
    const Bytes saved = SavedWithHeader(catalog);
    // Header 8, function record 24, name list 14, then the text list with 8 bytes of head, 4 of
    // length and 2 per character. With 41 characters that is 8 + 24 + 14 + 8 + 4 + 82 = 140 bytes.
    ASSERT_EQ(saved.size(), 8u + 24u + 14u + 8u + 4u + 2 * text.size());
    EXPECT_EQ(Bytes(saved.begin(), saved.begin() + 8), Hex("01 00 00 00 01 00 00 00"));
    const TQRDStoredFunctionHeader header = TQRDStoredFunctionHeader::Read(saved.data() + 8);
    EXPECT_EQ(header.NameCRC, GetNameCRC(u"F", true));
    // A new function's text CRC is case-sensitive, whereas its name CRC ignores case.
    EXPECT_EQ(header.SQLCRC, GetNameCRC(text, false));
    EXPECT_NE(header.SQLCRC, GetNameCRC(text, true));
    EXPECT_EQ(header.LastModificationDate, header.CreationDate);
    EXPECT_GT(header.CreationDate, 40000.0);
    // The name list takes 14 bytes: size, count and text length at 4 bytes each, then "F" in 2.
    // The length counts bytes, not characters.
    EXPECT_EQ(Bytes(saved.begin() + 32, saved.begin() + 46), Hex("0E 00 00 00 01 00 00 00 02 00 00 00 46 00"));
    EXPECT_EQ(Bytes(saved.begin() + 46, saved.end()),
              Concat({Le32(uint32_t(12 + 2 * text.size())), Le32(1), Le32(uint32_t(2 * text.size())), Utf16(text)}));
}

// The stream keeps its full size, but the records start at byte 0 instead of 8. The 8 bytes this
// frees at the end must be zeros, not leftover memory.
TEST_F(StoredFunctionCatalog, SavedWithoutItsHeaderTheLastEightBytesAreZeros) {
    Create(u"create function F");
    TQRDMemoryStream ms;
    catalog.Save(ms, true);
    const Bytes withHeader = SavedWithHeader(catalog);
    ASSERT_EQ(ms.StreamSize(), static_cast<int64_t>(withHeader.size()));
    const Bytes body(ms.Buffer(), ms.Buffer() + ms.StreamSize() - 8);
    EXPECT_EQ(body, Bytes(withHeader.begin() + 8, withHeader.end()));
    EXPECT_EQ(Bytes(ms.Buffer() + ms.StreamSize() - 8, ms.Buffer() + ms.StreamSize()), Bytes(8, 0));
}

// Save writes from the current position: the two bytes already there shift the catalog to offset
// 2.
TEST_F(StoredFunctionCatalog, SaveAtAPositionWritesTheWholeStreamThere) {
    Create(u"create function F");
    platform::TMemoryStream s;
    s.WriteBuffer("xy", 2);
    catalog.Save(s);
    const Bytes saved = core_test::Content(s);
    EXPECT_EQ(Bytes(saved.begin() + 2, saved.end()), SavedWithHeader(catalog));
}

// State counts creates and drops. F makes it 1, the refused duplicate leaves it at 1, creating G
// and dropping it bring it to 3, and altering or renaming leaves it there. Count follows the
// number of functions, so it is back at 1.
TEST_F(StoredFunctionCatalog, ChangesAndTheirCounters) {
    Create(u"create function F");
    EXPECT_EQ(ErrorOf([&] { Create(u"create function f"); }),
              Error(12175, "Error - stored function 'f' already exists"));
    EXPECT_EQ(catalog.Header().Count, 1);
    EXPECT_EQ(catalog.Header().State, 1u);
    Create(u"create procedure G");
    catalog.DropStoredFunction(nullptr, u"g");
    EXPECT_EQ(catalog.Header().Count, 1);
    EXPECT_EQ(catalog.Header().State, 3u);
    catalog.AlterStoredFunction(nullptr, u"F", u"create function f -- new");
    // A script of another name would leave an entry whose function no call finds.
    EXPECT_EQ(ErrorOf([&] { catalog.AlterStoredFunction(nullptr, u"F", u"create function F2"); }),
              Error(12635, "Error - the new script of function 'F' defines function 'F2'"));
    catalog.AlterStoredFunctionRename(nullptr, u"F", u"H");
    EXPECT_EQ(catalog.Header().State, 3u);
    // With no rename hook set, a rename changes only the name: the text still says f.
    EXPECT_EQ(catalog.FindStoredFunction(u"h"), u"create function f -- new");
    EXPECT_EQ(catalog.FindStoredFunction(u"F"), u"");
    // After an alter the text CRC is the case-insensitive one, unlike after a create, so the two
    // must not be compared as if computed alike.
    EXPECT_EQ(catalog.FunctionHeaders()[0].SQLCRC, GetNameCRC(u"create function f -- new", true));
    EXPECT_EQ(catalog.FunctionHeaders()[0].NameCRC, GetNameCRC(u"H", true));
}

// The target name is checked before anything is changed, so both functions stay reachable with
// their old texts.
TEST_F(StoredFunctionCatalog, ARenameToANameInUseChangesNothing) {
    Create(u"create function F");
    Create(u"create function G");
    EXPECT_EQ(ErrorOf([&] { catalog.AlterStoredFunctionRename(nullptr, u"f", u"g"); }),
              Error(12638, "Error - stored function 'g' already exists"));
    EXPECT_EQ(catalog.FindStoredFunction(u"F"), u"create function F");
    EXPECT_EQ(catalog.FindStoredFunction(u"G"), u"create function G");
    // Its own name in other letters is no other function's.
    catalog.AlterStoredFunctionRename(nullptr, u"f", u"f");
    EXPECT_EQ(catalog.FindStoredFunction(u"f"), u"create function F");
}

TEST_F(StoredFunctionCatalog, ARenameRewritesTheStoredTextThroughItsHook) {
    SetRenameStoredFunctionTextHook(
        [](const std::u16string&, const std::u16string& NewName) { return u"create function " + NewName; });
    Create(u"create function F");
    // Taken after Create, which compiles the function itself; the lookup on the next line then
    // reuses that result and adds nothing.
    const int compiles = hook.Compiles;
    ASSERT_NE(catalog.GetStoredFunctionByName(u"F", nullptr), nullptr);
    catalog.AlterStoredFunctionRename(nullptr, u"F", u"H");
    // The hook is global, so it is removed before other tests run a rename.
    SetRenameStoredFunctionTextHook(nullptr);
    EXPECT_EQ(catalog.FindStoredFunction(u"H"), u"create function H");
    EXPECT_EQ(catalog.FunctionHeaders()[0].SQLCRC, GetNameCRC(u"create function H", true));
    // The compiled form goes and is built again from the new text on first use.
    EXPECT_EQ(catalog.GetStoredFunctionByName(u"H", nullptr)->FunctionName(), u"H");
    EXPECT_EQ(hook.Compiles, compiles + 1);
}

// The use count and the catalog's release meet in either order and at once: the
// function is freed exactly once, by whichever side comes last.
TEST(StoredFunctionUseCount, ReleaseAndLastRunFreeTheFunctionExactlyOnce) {
    struct TCatalog : TQRDStoredFunctionManager {
        using TQRDStoredFunctionManager::ReleaseFunction;
        TCatalog() : TQRDStoredFunctionManager(nullptr) {}
    };
    const int live = TCountedStoredFunction::Live();
    for (const bool releaseFirst : {true, false}) {
        TQRDStoredFunction* f = new TCountedStoredFunction(u"F");
        // A second copy of the pointer, so f can still be used for DecUseCount whatever
        // ReleaseFunction does to its argument.
        TQRDStoredFunction* held = f;
        f->IncUseCount();
        // With the release first, the function survives on its use count of 1 until DecUseCount
        // frees it. The other way round, a count of 0 alone does not free it, because the catalog
        // still holds it.
        if (releaseFirst) {
            TCatalog::ReleaseFunction(held);
            EXPECT_EQ(TCountedStoredFunction::Live(), live + 1);
            f->DecUseCount();
        } else {
            f->DecUseCount();
            EXPECT_EQ(TCountedStoredFunction::Live(), live + 1);
            TCatalog::ReleaseFunction(held);
        }
        EXPECT_EQ(TCountedStoredFunction::Live(), live);
    }
    // Both sides at once, each paused between its decision and the free.
    std::atomic<int> pauses{0};
    // Runs on whichever thread is about to free, so the counter is atomic. The yield gives the
    // other thread a chance to run in that gap.
    SetStoredFunctionStepHook([&](const char*, TQRDStoredFunction*) {
        ++pauses;
        std::this_thread::yield();
    });
    for (int i = 0; i < 200; ++i) {
        TQRDStoredFunction* f = new TCountedStoredFunction(u"F");
        TQRDStoredFunction* held = f;
        f->IncUseCount();
        // Both threads spin on this flag so that they start as close together as possible. It is
        // declared before them because they are joined, in their destructors, before it goes.
        std::atomic<bool> go{false};
        std::jthread run([&] {
            while (!go.load()) {
            }
            f->DecUseCount();
        });
        std::jthread release([&] {
            while (!go.load()) {
            }
            TCatalog::ReleaseFunction(held);
        });
        go = true;
    }
    SetStoredFunctionStepHook(nullptr);
    EXPECT_EQ(TCountedStoredFunction::Live(), live);
    // One step per round means that exactly one side decided to free in each of the 200 rounds;
    // more would be a double free, fewer a leak.
    EXPECT_EQ(pauses.load(), 200);
}

// Each operation raises its own code, even where the message is the same, so the code tells which
// call failed. Afterwards the one existing function must be untouched.
TEST_F(StoredFunctionCatalog, UnknownNamesAndFailedCompilesRaiseTheirCodes) {
    const std::string parse = "Error parsing stored function: \r\nnot a function\r\nSQLScript: \r\n";
    const struct {
        const char* name;
        std::function<void()> action;
        core_test::RaisedError expected;
    } cases[] = {
        {"drop", [&] { catalog.DropStoredFunction(nullptr, u"X"); }, Error(12085, "Error - cannot find function 'X'")},
        {"alter", [&] { catalog.AlterStoredFunction(nullptr, u"X", u"create function X"); },
         Error(12206, "Error - cannot find function 'X'")},
        {"rename", [&] { catalog.AlterStoredFunctionRename(nullptr, u"X", u"Y"); },
         Error(12222, "Error - cannot find function 'X'")},
        {"create", [&] { Create(u"select 1"); }, Error(12012, parse + "select 1")},
        {"alter text", [&] { catalog.AlterStoredFunction(nullptr, u"F", u"drop it"); }, Error(12207, parse + "drop it")},
        {"no names list", [&] { catalog.GetStoredFunctions(static_cast<TQRDWideStringList*>(nullptr), nullptr, false); },
         Error(12067, "Nil pointer occured")},
        {"no names vector",
         [&] { catalog.GetStoredFunctions(static_cast<std::vector<std::u16string>*>(nullptr), nullptr, false); },
         Error(12111, "Nil pointer occured")},
    };
    Create(u"create function F");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ErrorOf(c.action), c.expected);
    }
    EXPECT_EQ(catalog.Header().Count, 1);
    EXPECT_EQ(catalog.FindStoredFunction(u"F"), u"create function F");
}

// The CRC only narrows the search. The assertion first proves that the two names collide, and from
// then on find, create and drop have to compare the names themselves, or dropping SELECT could hit
// the other entry.
TEST_F(StoredFunctionCatalog, TwoNamesWithOneCRCAreTwoFunctions) {
    const std::u16string other = u"SELEKT\u7C75\u58B7";
    ASSERT_EQ(GetNameCRC(u"SELECT", true), GetNameCRC(other, true));
    Create(u"create function SELECT");
    Create(u"create function " + other);
    EXPECT_EQ(catalog.Header().Count, 2);
    EXPECT_EQ(catalog.FindStoredFunction(u"select"), u"create function SELECT");
    EXPECT_EQ(catalog.FindStoredFunction(other), u"create function " + other);
    catalog.DropStoredFunction(nullptr, u"SELECT");
    EXPECT_EQ(catalog.FindStoredFunction(other), u"create function " + other);
    EXPECT_EQ(catalog.FindStoredFunction(u"SELECT"), u"");
}

// The failed load leaves a header that claims 1 function beside empty lists. Each later operation
// checks that count first and raises a code of its own instead of reading past the lists.
TEST_F(StoredFunctionCatalog, ACountMismatchIsReportedByTheOperationThatMeetsIt) {
    TQRDStoredFunctionManager other(nullptr);
    TQRDMemoryStream ms;
    catalog.Save(ms, false);
    ms.SetPosition(0);
    other.Load(ms, false);
    // A header that claims one function more than the lists hold.
    const Bytes claim = Hex("01 00 00 00 00 00 00 00 08 00 00 00 00 00 00 00 08 00 00 00 00 00 00 00");
    TQRDMemoryStream bad;
    bad.WriteBuffer(claim.data(), static_cast<int64_t>(claim.size()));
    bad.SetPosition(0);
    // After the 8 byte header 16 bytes remain, while one function record needs 24, so the load
    // stops there.
    EXPECT_EQ(ErrorOf([&] { other.Load(bad, false); }).Code, 12471);
    EXPECT_EQ(ErrorOf([&] { other.FindStoredFunction(u"F"); }),
              Error(12073, "Error - invalid function count. FHeader.Count = 1, Count = 0"));
    std::u16string sql;
    EXPECT_EQ(ErrorOf([&] { other.ExportStoredFunctionsToSQL(sql); }).Code, 12134);
    TQRDWideStringList names;
    EXPECT_EQ(ErrorOf([&] { other.GetStoredFunctions(&names, nullptr, false); }).Code, 12069);
    EXPECT_EQ(ErrorOf([&] { other.DropStoredFunction(nullptr, u"F"); }).Code, 12081);
}

// Three records need 3 * 24 = 72 bytes, but only 38 - 8 = 30 follow the header. The size is
// checked before any record is read.
TEST_F(StoredFunctionCatalog, AStreamTooSmallForItsCountRaises12471AndLeavesTheCatalogEmpty) {
    Create(u"create function F");
    const Bytes stream = Concat({Le32(3), Le32(9), Bytes(30, 0)});
    TQRDMemoryStream ms;
    ms.WriteBuffer(stream.data(), static_cast<int64_t>(stream.size()));
    ms.SetPosition(0);
    EXPECT_EQ(ErrorOf([&] { catalog.Load(ms, false); }),
              Error(12471, "Error - cannot load stored functions from stream (too small size). Stream.Position = 8, "
                           "Stream.Size = 38, headerSize = 72, FHeader.Count = 3"));
    // The earlier content is already gone when the error is raised, yet the header keeps the
    // claimed count of 3, so Count and FunctionCount differ until a good load. The compiled F is
    // freed as well.
    EXPECT_EQ(catalog.FunctionCount(), 0);
    EXPECT_EQ(catalog.Header().Count, 3);
    EXPECT_EQ(TCountedStoredFunction::Live(), 0);
}

// A reload keeps the compiled object of an entry that did not change, so pointers to A and B stay
// the same. After B's text changes elsewhere, only B loses its compiled form.
TEST_F(StoredFunctionCatalog, LoadKeepsTheCompiledFunctionsWhoseDefinitionDidNotChange) {
    Create(u"create function A");
    Create(u"create function B");
    TQRDStoredFunction* a = catalog.GetStoredFunctionByName(u"A", nullptr);
    TQRDStoredFunction* b = catalog.GetStoredFunctionByName(u"B", nullptr);
    TQRDMemoryStream same;
    catalog.Save(same, false);
    same.SetPosition(0);
    catalog.Load(same, false);
    EXPECT_EQ(catalog.GetStoredFunctionByName(u"A", nullptr), a);
    EXPECT_EQ(catalog.GetStoredFunctionByName(u"B", nullptr), b);

    // Another copy of the catalog changes B's text; only B is compiled again.
    TQRDStoredFunctionManager other(nullptr);
    same.SetPosition(0);
    other.Load(same, false);
    other.AlterStoredFunction(nullptr, u"B", u"create function B -- changed");
    TQRDMemoryStream changed;
    other.Save(changed, false);
    changed.SetPosition(0);
    // Taken after the other catalog's alter, which compiles the new script too and would otherwise
    // be counted.
    const int before = hook.Compiles;
    catalog.Load(changed, false);
    EXPECT_EQ(catalog.GetStoredFunctionByName(u"A", nullptr), a);
    EXPECT_EQ(catalog.FindStoredFunction(u"B"), u"create function B -- changed");
    catalog.GetStoredFunctionByName(u"B", nullptr);
    EXPECT_EQ(hook.Compiles - before, 1);
}

// The running function is only marked on a drop: it stays alive with FreeIfNotUsed set, and the
// final DecUseCount deletes it. f must not be used after that.
TEST_F(StoredFunctionCatalog, DroppingARunningFunctionLetsItsRunFinish) {
    Create(u"create function F");
    TQRDStoredFunction* f = catalog.GetStoredFunctionByName(u"F", nullptr);
    const int live = TCountedStoredFunction::Live();
    f->IncUseCount();
    catalog.DropStoredFunction(nullptr, u"F");
    EXPECT_EQ(TCountedStoredFunction::Live(), live);
    EXPECT_TRUE(f->FreeIfNotUsed());
    f->DecUseCount();
    EXPECT_EQ(TCountedStoredFunction::Live(), live - 1);
}

// Each text is put after a line break if the output already holds something, so an empty start
// gets no leading break while "x" does. Texts end in their own line break, which leaves a blank
// line between functions.
TEST_F(StoredFunctionCatalog, ExportAndSortedListsKeepNamesAndTextsAligned) {
    Create(u"create function b;\r\n");
    Create(u"create function A;\r\n");
    std::u16string sql;
    catalog.ExportStoredFunctionsToSQL(sql);
    EXPECT_EQ(sql, u"create function b;\r\n\r\ncreate function A;\r\n");
    sql = u"x";
    catalog.ExportStoredFunctionsToSQL(sql);
    EXPECT_EQ(sql, u"x\r\ncreate function b;\r\n\r\ncreate function A;\r\n");
    std::vector<std::u16string> names, texts;
    // Functions were created as b, A. Sorting the names has to move the texts with them, or a name
    // would be paired with the wrong script.
    catalog.GetStoredFunctions(&names, &texts, true);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"A", u"b"}));
    EXPECT_EQ(texts, (std::vector<std::u16string>{u"create function A;\r\n", u"create function b;\r\n"}));
}

// A loaded catalog has no compiled functions yet, so both threads may find the entry empty and
// compile it. Both must still get one shared object.
TEST_F(StoredFunctionCatalog, TwoThreadsCompilingOneEntryBothGetTheFirstResult) {
    Create(u"create function F");
    TQRDMemoryStream ms;
    catalog.Save(ms, false);
    ms.SetPosition(0);
    TQRDStoredFunctionManager loaded(nullptr);
    loaded.Load(ms, false);
    TQRDStoredFunction* seen[2] = {};
    {
        std::jthread t1([&] { seen[0] = loaded.GetStoredFunctionByName(u"F", nullptr); });
        std::jthread t2([&] { seen[1] = loaded.GetStoredFunctionByName(u"F", nullptr); });
    }
    EXPECT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0], seen[1]);
}

// Works without the fixture, so no compile hook is set and the parser's part of the error message
// stays empty.
TEST(StoredFunctionCatalogWithoutHooks, CompilingFailsRunningAnswersFalseAndParsingNil) {
    TQRDStoredFunctionManager catalog(nullptr);
    EXPECT_EQ(ErrorOf([&] { catalog.CreateStoredFunction(static_cast<TQRDBaseSession*>(nullptr), u"create function F"); }),
              Error(12012, "Error parsing stored function: \r\n\r\nSQLScript: \r\ncreate function F"));
    // A ready function object needs no compiling, so this overload works without the hook. The
    // catalog takes over the object; the test never frees it.
    catalog.CreateStoredFunction(new TCountedStoredFunction(u"F"), u"create function F");
    EXPECT_FALSE(catalog.ExecuteStoredFunction(nullptr, u"F", nullptr, nullptr));
    EXPECT_FALSE(catalog.ExecuteStoredFunction(nullptr, u"unknown", nullptr, nullptr));
    // Starts as a non-null pointer, so the check below proves that the call sets it to null
    // itself.
    TQRDExpressions* params = reinterpret_cast<TQRDExpressions*>(&catalog);
    // Raw bytes that only give the reference something to bind to; the test never reads a token
    // from them.
    alignas(8) char tokenBytes[8] = {};
    TToken& token = *reinterpret_cast<TToken*>(tokenBytes);
    EXPECT_EQ(catalog.ParseStoredFunctionParams(nullptr, nullptr, nullptr, token, params), nullptr);
    EXPECT_EQ(params, nullptr);
    // An entry loaded into another catalog is compiled on first use, which fails
    // without the hook; a reload of the same catalog keeps its compiled function.
    TQRDMemoryStream ms;
    catalog.Save(ms, false);
    ms.SetPosition(0);
    catalog.Load(ms, false);
    EXPECT_NE(catalog.GetStoredFunctionByName(u"F", nullptr), nullptr);
    TQRDStoredFunctionManager loaded(nullptr);
    ms.SetPosition(0);
    loaded.Load(ms, false);
    EXPECT_EQ(ErrorOf([&] { loaded.GetStoredFunctionByName(u"F", nullptr); }),
              Error(12086, "Error parsing stored function: \r\n\r\nSQLScript: \r\ncreate function F"));
}

// The hooks receive the function found by name, here by "f" for F. The catalog raises the use
// count around the execute hook, 1 inside and 0 afterwards, so a drop during the run cannot free
// the function.
TEST(StoredFunctionCatalogHooks, ExecuteAndParseRunTheirHooksAfterTheLookUp) {
    TQRDStoredFunctionManager catalog(nullptr);
    auto* f = new TCountedStoredFunction(u"F");
    catalog.CreateStoredFunction(f, u"create function F");
    int32_t useCountSeen = -1;
    SetExecuteStoredFunctionHook([&](TQRDBaseSession*, TQRDStoredFunction* run, TQRDVariant*, TQRDSQLParams*) {
        useCountSeen = run->UseCount();
        return run == f;
    });
    SetParseStoredFunctionParamsHook([](TQRDStoredFunctionManager& c, TQRDBaseSession*, TQRDLexer*,
                                        TQRDStoredFunction*, TToken&, TQRDExpressions*&) {
        // Calls back into the catalog, so parsing has to allow a lookup from inside its hook.
        return c.GetStoredFunctionByName(u"f", nullptr);
    });
    EXPECT_TRUE(catalog.ExecuteStoredFunction(nullptr, u"f", nullptr, nullptr));
    EXPECT_EQ(useCountSeen, 1);
    EXPECT_EQ(f->UseCount(), 0);
    TQRDExpressions* params = nullptr;
    alignas(8) char tokenBytes[8] = {};
    TToken& token = *reinterpret_cast<TToken*>(tokenBytes);
    EXPECT_EQ(catalog.ParseStoredFunctionParams(nullptr, nullptr, nullptr, token, params), f);
    // The execute hook refers to local variables of this test, so leaving it installed would let a
    // later call use them after they are gone.
    SetExecuteStoredFunctionHook(nullptr);
    SetParseStoredFunctionParamsHook(nullptr);
}

}  // namespace
}  // namespace qrd
