#include "qr4/components/QR4Session.h"

#include <gtest/gtest.h>

#include "qr4/core/base/QR4DatabaseData.h"
#include "tests/qr4/components/ComponentsTestSupport.h"

namespace qr4::components_test {
namespace {

using SessionStartup = ComponentsTest;

TEST_F(SessionStartup, FreshStartupHasTheInactiveDefaultSessionAndTheTwoDatabaseObjects) {
    ASSERT_NE(Sessions(), nullptr);
    EXPECT_EQ(Sessions()->Count(), 1);
    TQR4Session* session = Sessions()->FindSession("");
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session, DefaultSession());
    EXPECT_EQ(session->SessionName(), "Default");
    EXPECT_FALSE(session->Active());
    DatabaseDataRegistry::Lock();
    EXPECT_NE(FindDatabaseData(true, false, "MEMORY", u""), nullptr);
    EXPECT_NE(FindDatabaseData(false, true, "TEMP", u""), nullptr);
    DatabaseDataRegistry::Unlock();
}

}  // namespace
}  // namespace qr4::components_test
