/*
 * Checks the session base class through a double: its starting values, the operations it ignores
 * or refuses, its named sequence values, the settings it copies into a parameter record, and the
 * wiping of its secrets. Other tests cover the end of a session, where the disconnect can fail:
 * Free passes that error to its caller after freeing the object, while a plain destructor keeps it
 * inside.
 */
#include "qrd/core/base/QRDSession.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/db/Component.h"
#include "platform/text/Unicode.h"
#include "tests/qrd/core/base/CoreTestSupport.h"
#include "tests/qrd/core/base/SessionDoubles.h"

namespace qrd {
namespace {

using core_test::Error;
using core_test::ErrorOf;
using core_test::TSessionDouble;

TEST(QRDBaseSession, CreateGivesAnEmptyUnconnectedSession) {
    TSessionDouble session;
    EXPECT_EQ(session.SessionID(), -1);
    EXPECT_FALSE(session.Temporary());
    EXPECT_FALSE(session.InMemory());
    EXPECT_EQ(session.SessionVariables(), nullptr);
    EXPECT_EQ(session.GetNamedObject(u"x"), nullptr);
    EXPECT_FALSE(session.CaseInsensitive());
    session.SetCaseInsensitive(true);
    EXPECT_TRUE(session.CaseInsensitive());
}

// CreateDatabase and SendMessage raise an error, while the other calls must return quietly, which
// the test shows simply by getting past them.
TEST(QRDBaseSession, BaseOperationsDoNothingOrRefuse) {
    TSessionDouble session;
    EXPECT_EQ(ErrorOf([&] { session.CreateDatabase(); }), Error(10888, "Error - operation is not supported"));
    session.ReceiveData("ab", 2);
    session.OnDisconnect();
    session.RemoveAllLocks();
    session.ClearCache();
    session.SetTableComment(u"T", u"note");
    // The comment set just before is not kept, so reading it gives an empty text.
    EXPECT_EQ(session.GetTableComment(u"T"), u"");
    session.DoOnError(1, 2, "text");
    // Only a session of a server's database sends user messages.
    try {
        session.SendMessage("hi", 2);
        ADD_FAILURE() << "the base session sent a message";
    } catch (const platform::EDatabaseError& e) {
        EXPECT_EQ(platform::WideToUtf8(e.Message()), "Error - operation is not supported");
    }
}

// A second SetSequenceValue with the same name replaces the value, so "S" ends at 2. Names are
// case-sensitive: "s" is not found until it is set, and it then lives beside "S" with its own
// value 7.
TEST(QRDBaseSession, SequenceValuesAreNamedObjectsComparedExactly) {
    TSessionDouble session;
    session.SetSequenceValue(u"S", 1);
    session.SetSequenceValue(u"S", 2);
    auto* s = dynamic_cast<TQRDSessionNamedObjectSequenceValue*>(session.GetNamedObject(u"S"));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Value(), 2);
    EXPECT_EQ(session.GetNamedObject(u"s"), nullptr);
    session.SetSequenceValue(u"s", 7);
    auto* lower = dynamic_cast<TQRDSessionNamedObjectSequenceValue*>(session.GetNamedObject(u"s"));
    ASSERT_NE(lower, nullptr);
    EXPECT_NE(lower, s);
    EXPECT_EQ(lower->Value(), 7);
    EXPECT_EQ(s->Value(), 2);
    EXPECT_EQ(session.GetNamedObject(u"x"), nullptr);
}

TEST(QRDBaseSession, SetDatabaseParamsFillsTheRecordFromTheSession) {
    TSessionDouble session;
    session.SetDatabaseName("db");
    session.SetSessionName("sess");
    session.SetInMemory(true);
    session.SetCaseInsensitive(true);
    TQRDSQLDatabaseParams params;
    // Starts as a non-null pointer so that the check below proves SetDatabaseParams resets it. The
    // address is only a marker.
    params.Params = reinterpret_cast<platform::TParams*>(&params);
    session.SetDatabaseParams(params);
    EXPECT_EQ(params.Session, &session);
    EXPECT_TRUE(params.ParamsSet);
    EXPECT_EQ(params.DatabaseName, "db");
    EXPECT_EQ(params.SessionName, "sess");
    EXPECT_TRUE(params.InMemory);
    EXPECT_TRUE(params.RequestLive);
    EXPECT_EQ(params.Params, nullptr);
    EXPECT_TRUE(params.CaseInsensitive);
}

// A virtual call made from a base destructor no longer reaches the derived class, so Free has to
// disconnect while the object is still whole. The callback records each requested state, and the
// first one must be false.
TEST(QRDBaseSession, FreeDisconnectsThroughTheSessionClass) {
    auto* session = new TSessionDouble;
    session->IsConnected = true;
    std::vector<bool> calls;
    // The session must be gone before calls is, since the callback writes to it by reference.
    session->OnSetConnected = [&](bool value) { calls.push_back(value); };
    session->Free();
    // Free's disconnect, then the destructor's own (nothing left to do).
    ASSERT_FALSE(calls.empty());
    EXPECT_FALSE(calls.front());
}

TEST(QRDBaseSession, AFailedDisconnectReachesTheCallerOfFreeAndTheSessionIsGone) {
    auto* session = new TSessionDouble;
    session->IsConnected = true;
    session->FailDisconnect = true;
    // Free both raises and deletes, so a caller that catches the error must not touch the session
    // again.
    EXPECT_THROW(session->Free(), std::runtime_error);  // LeakSanitizer: the session was freed
}

TEST(QRDBaseSession, TheDestructorOfASessionClassRaisesNothing) {
    // Destructors are noexcept unless declared otherwise, so an error that escaped here would end
    // the whole test process rather than just fail this check.
    EXPECT_NO_THROW({
        TSessionDouble session;
        session.IsConnected = true;
        session.FailDisconnect = true;
    });
}

TEST(QRDBaseSession, WipeSecretsLeavesDefaultRecords) {
    for (const std::string password : {"pw", ""}) {
        SCOPED_TRACE(password);
        TSessionDouble session;
        // Secrets live in two records, the session's own crypto settings and those inside its
        // connect parameters. Both are filled before Wipe, so a field it left behind would differ
        // from a default record.
        session.CryptoParams().SetPassword(password);
        session.CryptoParams().CryptoAlgorithm = 2;
        session.CryptoParams().KeyInfo.Key[0] = 0x5A;
        session.ConnectParams().CryptoInfo.SetPassword(password);
        session.ConnectParams().RemoteHost = "host.example";
        session.ConnectParams().RemotePort = 1234;
        session.Wipe();
        const TQRDCryptoInfo empty;
        EXPECT_TRUE(session.CryptoParams().SameAs(empty));
        EXPECT_TRUE(session.ConnectParams().CryptoInfo.SameAs(empty));
        EXPECT_TRUE(session.CryptoParams().Password.empty());
        EXPECT_TRUE(session.ConnectParams().RemoteHost.empty());
        EXPECT_EQ(session.ConnectParams().RemotePort, 0);
    }
}

}  // namespace
}  // namespace qrd
