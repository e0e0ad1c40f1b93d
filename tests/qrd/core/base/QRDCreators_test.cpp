/*
 * Checks a static registry of factory functions through which objects are created by code that
 * knows their classes by name only. A Set call registers a function, the matching Create call
 * forwards its arguments to it and returns its result, and a Create call without a registered
 * function raises an abstract error naming the class. The registry is shared by the whole process,
 * so the fixture clears it around each test. Most tests use fake addresses in place of real
 * objects and only compare them.
 */
#include "qrd/core/base/QRDCreators.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/text/Errors.h"
#include "platform/text/Unicode.h"
#include "tests/qrd/foundation/ExpressionBaseDouble.h"
#include "tests/qrd/core/base/DatabaseDataDoubles.h"

namespace qrd {
namespace {

// Every creator starts unset and is removed again after each test.
class QRDCreatorsTest : public ::testing::Test {
protected:
    void SetUp() override { TQRDCreators::Clear(); }
    // Creators registered by a test may capture its local variables by reference. Clearing them
    // here keeps such a function from being called after those locals are gone.
    void TearDown() override { TQRDCreators::Clear(); }
};

// Gives the message of an abstract error, or an empty text when nothing was raised. Other
// exception types pass through and fail the test.
std::string AbstractErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const platform::EAbstractError& e) {
        return platform::WideToUtf8(e.Message());
    }
    return "";
}

// A type of its own, so that a dynamic_cast can prove that the object came from the creator
// registered in the test.
class TFakeExpression : public TExpressionBaseDouble {};

// Stand-ins for the addresses of objects of classes this layer only names.
template <class T>
T* Token(int n) {
    // Each type T has its own array, and n picks a byte in it, so n must stay between 0 and 15.
    // Equal numbers give equal addresses and different numbers differ. No object lives there, so
    // the pointers may be compared but not dereferenced.
    static char storage[16];
    return reinterpret_cast<T*>(&storage[n]);
}

// The null arguments are harmless here, because without a registered creator there is nothing to
// hand them to.
TEST_F(QRDCreatorsTest, AnUnsetCreatorRaisesAnAbstractErrorNamingItsClass) {
    struct Case {
        std::function<void()> Call;
        std::string Message;
    };
    const std::vector<Case> cases = {
        {[] { (void)TQRDCreators::CreateDatabaseData(TQRDDatabaseDataKind::Disk); },
         "Abstract method called: TQRDDiskDatabaseData.Create"},
        {[] { (void)TQRDCreators::CreateDatabaseData(TQRDDatabaseDataKind::Memory); },
         "Abstract method called: TQRDMemoryDatabaseData.Create"},
        {[] { (void)TQRDCreators::CreateDatabaseData(TQRDDatabaseDataKind::Temporary); },
         "Abstract method called: TQRDTemporaryDatabaseData.Create"},
        {[] { (void)TQRDCreators::CreateIndex(nullptr); }, "Abstract method called: TQRDBTreeIndex.Create"},
        {[] { (void)TQRDCreators::CreateLocalSQLProcessor(nullptr, false); },
         "Abstract method called: TQRDLocalSQLProcessor.Create"},
        {[] { (void)TQRDCreators::CreateStoredFunctionCatalog(nullptr); },
         "Abstract method called: TQRDStoredFunctionManager.Create"},
        {[] { (void)TQRDCreators::CreateCursorExpression(nullptr); },
         "Abstract method called: TQRDExpression.Create"},
        {[] { (void)TQRDCreators::CreatePrivateLocalCursor(nullptr, u"T", false, nullptr); },
         "Abstract method called: TQRDLocalCursor.Create"},
        {[] { (void)TQRDCreators::CreateClientSession(nullptr); },
         "Abstract method called: TQRDClientSession.Create"},
        {[] { (void)TQRDCreators::CreateClientSQLProcessor(nullptr, nullptr, true); },
         "Abstract method called: TQRDClientSQLProcessor.Create"},
        {[] { (void)TQRDCreators::CreateConnectionEditor(); },
         "Abstract method called: TQRDClientConnectParamsEditor.Create"},
    };
    for (const Case& c : cases) EXPECT_EQ(AbstractErrorOf(c.Call), c.Message);
}

// Each creator notes its call and its arguments in one list and returns a token with its own
// number, so a mixed-up argument, result or order becomes visible.
TEST_F(QRDCreatorsTest, ARegisteredCreatorIsCalledWithTheArgumentsUnchanged) {
    std::vector<std::string> calls;
    TQRDCreators::SetDatabaseData([&](TQRDDatabaseDataKind kind) {
        // The kind is logged as its number; Temporary gives "data 2" in the expected list.
        calls.push_back("data " + std::to_string(static_cast<int>(kind)));
        return Token<TQRDDatabaseData>(0);
    });
    TQRDCreators::SetIndex([&](TQRDBaseIndexManager* manager) {
        // A question mark in an entry means that the argument was not the expected token, which
        // makes the final comparison fail.
        calls.push_back(manager == Token<TQRDBaseIndexManager>(1) ? "index" : "index?");
        return Token<TQRDIndex>(2);
    });
    TQRDCreators::SetLocalSQLProcessor([&](platform::TDataSet* query, bool caseIns) {
        calls.push_back(std::string("local processor ") + (query == nullptr ? "nil " : "? ") + (caseIns ? "T" : "F"));
        return Token<TQRDSQLProcessor>(3);
    });
    TQRDCreators::SetStoredFunctionCatalog([&](TQRDDatabaseData* data) {
        calls.push_back(data == Token<TQRDDatabaseData>(4) ? "catalog" : "catalog?");
        return Token<TQRDStoredFunctionManager>(5);
    });
    TQRDCreators::SetPrivateLocalCursor(
        [&](TQRDBaseSession* session, const std::u16string& name, bool inMemory, TQRDTableData* data) {
            // Name and storage flag are written out, while the two pointers are only checked: both
            // must match or the entry ends in a question mark.
            calls.push_back("cursor " + platform::WideToUtf8(name) + (inMemory ? " mem" : " disk") +
                            (session == Token<TQRDBaseSession>(6) && data == Token<TQRDTableData>(7) ? "" : "?"));
            return Token<TQRDCursor>(8);
        });
    TQRDCreators::SetClientSession([&](TQRDDatabase* owner) {
        calls.push_back(std::string("client session") + (owner == Token<TQRDDatabase>(13) ? "" : "?"));
        return Token<TQRDBaseSession>(9);
    });
    TQRDCreators::SetClientSQLProcessor([&](platform::TDataSet*, TQRDBaseSession* session, bool caseIns) {
        calls.push_back(std::string("client processor") + (session == Token<TQRDBaseSession>(10) ? "" : "?") +
                        (caseIns ? " T" : " F"));
        return Token<TQRDSQLProcessor>(11);
    });
    TQRDCreators::SetConnectionEditor([&] {
        calls.push_back("editor");
        return Token<TQRDConnectionParamsEditor>(12);
    });

    EXPECT_EQ(TQRDCreators::CreateDatabaseData(TQRDDatabaseDataKind::Temporary), Token<TQRDDatabaseData>(0));
    EXPECT_EQ(TQRDCreators::CreateIndex(Token<TQRDBaseIndexManager>(1)), Token<TQRDIndex>(2));
    EXPECT_EQ(TQRDCreators::CreateLocalSQLProcessor(nullptr, true), Token<TQRDSQLProcessor>(3));
    EXPECT_EQ(TQRDCreators::CreateStoredFunctionCatalog(Token<TQRDDatabaseData>(4)),
              Token<TQRDStoredFunctionManager>(5));
    EXPECT_EQ(TQRDCreators::CreatePrivateLocalCursor(Token<TQRDBaseSession>(6), u"Orders", true,
                                                     Token<TQRDTableData>(7)),
              Token<TQRDCursor>(8));
    EXPECT_EQ(TQRDCreators::CreateClientSession(Token<TQRDDatabase>(13)), Token<TQRDBaseSession>(9));
    EXPECT_EQ(TQRDCreators::CreateClientSQLProcessor(nullptr, Token<TQRDBaseSession>(10), false),
              Token<TQRDSQLProcessor>(11));
    EXPECT_EQ(TQRDCreators::CreateConnectionEditor(), Token<TQRDConnectionParamsEditor>(12));
    // Comparing the whole list also proves that each creator ran once and in the order of the
    // Create calls above.
    EXPECT_EQ(calls, (std::vector<std::string>{"data 2", "index", "local processor nil T", "catalog",
                                                "cursor Orders mem", "client session", "client processor F",
                                                "editor"}));
}

TEST_F(QRDCreatorsTest, TheExpressionCreatorGivesAnOwnedExpressionOfTheSession) {
    TQRDBaseSession* seen = nullptr;
    TQRDCreators::SetCursorExpression([&](TQRDBaseSession* session) -> TQRDExpressionBase* {
        seen = session;
        return new TFakeExpression;
    });
    // The creator returns a raw pointer and the registry hands it on as a unique_ptr, so the
    // caller owns the expression and it is deleted at the end of the test.
    std::unique_ptr<TQRDExpressionBase> expression = TQRDCreators::CreateCursorExpression(Token<TQRDBaseSession>(3));
    EXPECT_NE(dynamic_cast<TFakeExpression*>(expression.get()), nullptr);
    EXPECT_EQ(seen, Token<TQRDBaseSession>(3));
}

TEST_F(QRDCreatorsTest, RemovingACreatorMakesItsCallerRaiseAgain) {
    TQRDCreators::SetClientSession([](TQRDDatabase*) { return Token<TQRDBaseSession>(0); });
    EXPECT_TRUE(TQRDCreators::ClientSessionCreator());
    EXPECT_EQ(TQRDCreators::CreateClientSession(nullptr), Token<TQRDBaseSession>(0));
    // Registering a null function is how a creator is removed; the getter then tests false and the
    // next Create call raises again.
    TQRDCreators::SetClientSession(nullptr);
    EXPECT_FALSE(TQRDCreators::ClientSessionCreator());
    EXPECT_EQ(AbstractErrorOf([] { (void)TQRDCreators::CreateClientSession(nullptr); }),
              "Abstract method called: TQRDClientSession.Create");
}

// The second creator runs while the first Create call is still in progress, so the registry must
// stay usable during a call, for instance by not holding a non-recursive lock.
TEST_F(QRDCreatorsTest, ACreatorMayCreateThroughTheRecord) {
    TQRDCreators::SetStoredFunctionCatalog([](TQRDDatabaseData*) { return Token<TQRDStoredFunctionManager>(1); });
    TQRDCreators::SetDatabaseData([](TQRDDatabaseDataKind) {
        (void)TQRDCreators::CreateStoredFunctionCatalog(nullptr);
        return Token<TQRDDatabaseData>(0);
    });
    EXPECT_EQ(TQRDCreators::CreateDatabaseData(TQRDDatabaseDataKind::Memory), Token<TQRDDatabaseData>(0));
}

TEST_F(QRDCreatorsTest, TheDatabaseDoublesStandForMemoryAndTemporaryDatabases) {
    int diskCalls = 0;
    {
        // With no argument the scope serves memory and temporary databases only, so the request
        // for a disk database below still raises.
        core_test::TDatabaseDataDoublesScope scope;
        // The pointer returned for a database is owned by the caller. Being declared after the
        // scope, it is destroyed before the scope ends.
        std::unique_ptr<TQRDDatabaseData> memory(TQRDCreators::CreateDatabaseData(TQRDDatabaseDataKind::Memory));
        EXPECT_TRUE(memory->InMemory());
        EXPECT_FALSE(memory->Temporary());
        std::unique_ptr<TQRDDatabaseData> temporary(TQRDCreators::CreateDatabaseData(TQRDDatabaseDataKind::Temporary));
        EXPECT_TRUE(temporary->Temporary());
        EXPECT_THROW(TQRDCreators::CreateDatabaseData(TQRDDatabaseDataKind::Disk), platform::EAbstractError);
    }
    {
        // A function passed to the scope answers the request for a disk database; the counter
        // shows that it ran exactly once.
        core_test::TDatabaseDataDoublesScope scope([&diskCalls](TQRDDatabaseDataKind) -> TQRDDatabaseData* {
            ++diskCalls;
            return new core_test::TDatabaseDataDouble("d.qdb");
        });
        std::unique_ptr<TQRDDatabaseData> disk(TQRDCreators::CreateDatabaseData(TQRDDatabaseDataKind::Disk));
        EXPECT_EQ(disk->DatabaseName(), "d.qdb");
        EXPECT_EQ(diskCalls, 1);
    }
    // Both scopes have ended here, so the registry is back to raising for a kind they used to
    // serve.
    EXPECT_THROW(TQRDCreators::CreateDatabaseData(TQRDDatabaseDataKind::Memory), platform::EAbstractError)
        << "the scope removes its creator";
}

}  // namespace
}  // namespace qrd
