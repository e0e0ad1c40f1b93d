// The session base: defaults, named objects, the unsupported operations, Free and
// the wipe of the secrets.

#include "qr4/core/base/QR4Session.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tests/qr4/core/base/SessionDoubles.h"
#include "tests/qr4/foundation/ContainersTestSupport.h"

namespace qr4 {
namespace {

using core_test::TSessionDouble;
using test_support::Raised;

// A zero or empty value is expected for each field except the ID, so a member left out of the
// constructor's initialization can show up here.
TEST(QR4BaseSession, StartsUnconnectedWithEmptyFields) {
    TSessionDouble session;
    // The ID of a session that has none yet is -1. A session that merely zeroed its fields would
    // fail on this line.
    EXPECT_EQ(session.SessionID(), -1);
    EXPECT_FALSE(session.Temporary());
    EXPECT_FALSE(session.InMemory());
    EXPECT_FALSE(session.ReadOnly());
    EXPECT_FALSE(session.Exclusive());
    EXPECT_EQ(session.SessionComponentManager(), nullptr);
    EXPECT_EQ(session.DatabaseName(), "");
    EXPECT_EQ(session.Options().MaxSessionCount, 0);
    EXPECT_EQ(session.LockParams().RetryCount, 0);
    // The record is compared as a whole with a default-constructed one, so the test holds no
    // second list of the crypto defaults.
    EXPECT_TRUE(session.CryptoParams().SameAs(TQR4CryptoInfo()));
    EXPECT_EQ(session.NamedObjectCount(), 0);
}

// Names differing only in case are two objects. The lookup of "s" comes before "s" is set, so a
// lookup that ignores case would find "S" there and fail.
TEST(QR4BaseSession, NamedObjectsCompareNamesExactly) {
    TSessionDouble session;
    session.SetSequenceValue("S", 5);
    EXPECT_EQ(session.GetNamedObject("s"), nullptr);
    session.SetSequenceValue("s", 7);
    EXPECT_EQ(session.NamedObjectCount(), 2);
    // GetNamedObject gives a pointer to the base type. The cast holds because both objects were
    // made by SetSequenceValue, and the asserts stop the test before a null is dereferenced.
    auto* upper = static_cast<TQR4SessionNamedObjectSequenceValue*>(session.GetNamedObject("S"));
    auto* lower = static_cast<TQR4SessionNamedObjectSequenceValue*>(session.GetNamedObject("s"));
    ASSERT_NE(upper, nullptr);
    ASSERT_NE(lower, nullptr);
    EXPECT_EQ(upper->Value(), 5);
    EXPECT_EQ(lower->Value(), 7);
}

// Setting an existing name replaces its value: the count stays 1 and the lookup gives 2, not the
// first 1.
TEST(QR4BaseSession, SettingOneSequenceTwiceKeepsOneObjectWithTheSecondValue) {
    TSessionDouble session;
    session.SetSequenceValue("SEQ", 1);
    session.SetSequenceValue("SEQ", 2);
    EXPECT_EQ(session.NamedObjectCount(), 1);
    EXPECT_EQ(static_cast<TQR4SessionNamedObjectSequenceValue*>(session.GetNamedObject("SEQ"))->Value(), 2);
}

// Each unsupported operation has a native code of its own, so the code alone tells which call was
// refused.
TEST(QR4BaseSession, DatabaseOperationsTheClassDoesNotSupport) {
    TSessionDouble session;
    struct Case {
        int32_t Code;
        std::function<void()> Call;
    } cases[] = {
        {10888, [&] { session.CreateDatabase(); }},
        {10889, [&] { session.DeleteDatabase(); }},
        {10890, [&] { session.RenameDatabase("b.qr4"); }},
    };
    for (const auto& c : cases) {
        const auto e = Raised(c.Call);
        EXPECT_EQ(e.Code, c.Code);
        // The text is shared by all three and ends in the code, as in "Native error: 10888" for
        // CreateDatabase.
        EXPECT_EQ(e.Message, "Error - operation is not supported - Native error: " + std::to_string(c.Code));
    }
}

// These calls must work on a session that never connected. The empty ConnectCalls shows that
// OnDisconnect in particular does not go on to change the connection.
TEST(QR4BaseSession, BaseSlotsThatDoNothing) {
    TSessionDouble session;
    const char bytes[3] = {1, 2, 3};
    session.ReceiveData(bytes, 3);
    session.OnDisconnect();
    session.RemoveAllLocks();
    session.ClearCache();
    EXPECT_TRUE(session.ConnectCalls.empty());
}

TEST(QR4BaseSession, WipeSecretsResetsBothRecords) {
    // The empty password is a case of its own: algorithm, key bytes and init vector flag are still
    // set then, so the wipe must not depend on a password being present.
    for (const char* password : {"secret", ""}) {
        TSessionDouble session;
        session.CryptoParams().SetPassword(password);
        session.CryptoParams().CryptoAlgorithm = 3;
        session.CryptoParams().KeyInfo.Key.fill(0x5A);
        session.CryptoParams().KeyInfo.KeySize = 16;
        session.ConnectParams().CryptoInfo.SetPassword(password);
        session.ConnectParams().CryptoInfo.UseInitVector = true;
        session.ConnectParams().RemoteHost = "db.example";
        session.ConnectParams().RemotePort = 7;
        session.CallWipeSecrets();
        EXPECT_TRUE(session.CryptoParams().SameAs(TQR4CryptoInfo())) << password;
        EXPECT_TRUE(session.ConnectParams().CryptoInfo.SameAs(TQR4CryptoInfo())) << password;
        // The wipe covers the connect record beyond its crypto part: host and port go back to ""
        // and 0 as well.
        EXPECT_EQ(session.ConnectParams().RemoteHost, "");
        EXPECT_EQ(session.ConnectParams().RemotePort, 0);
    }
}

// The session is on the heap because Free destroys it, and it must not be touched afterwards. The
// list of calls is a local that the handler captures by reference, so it can still be read once
// the session is gone.
TEST(QR4BaseSession, FreeDisconnectsDestroysThenPassesTheErrorOn) {
    std::vector<bool> calls;
    auto* session = new TSessionDouble;
    session->IsConnected = true;
    session->FailDisconnect = true;
    session->OnSetConnected = [&](bool v) { calls.push_back(v); };
    try {
        session->Free();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "disconnect failed");
    }
    // The failed disconnect, then the destructor's own, which raises nothing.
    ASSERT_GE(calls.size(), 1u);
    EXPECT_FALSE(calls[0]);
}

// An exception leaving a destructor would end the program, so the failing disconnect has to be
// swallowed here, while Free passes the same failure on.
TEST(QR4BaseSession, DestroyingAConnectedSessionRaisesNothing) {
    std::vector<bool> calls;
    {
        TSessionDouble session;
        session.IsConnected = true;
        session.FailDisconnect = true;
        session.OnSetConnected = [&](bool v) { calls.push_back(v); };
    }
    // Exactly one request, with false: the destructor tries to disconnect once and does not retry
    // after the failure.
    EXPECT_EQ(calls, std::vector<bool>{false});
}

}  // namespace
}  // namespace qr4
