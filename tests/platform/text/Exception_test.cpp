/*
 * Throws a database exception with two-, three- and four-byte UTF-8 characters in its text,
 * catches it as std::exception and checks that both forms of the message agree, "%d" left
 * unexpanded.
 */
#include "platform/text/Exception.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Exception, CarriesWideMessageAndGivesUtf8) {
    try {
        throw platform::EDatabaseError(u"Caf\u00E9 \u20AC \U0001F600 100%d");
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 100%d");
        const auto* p = dynamic_cast<const platform::Exception*>(&e);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->Message(), u"Caf\u00E9 \u20AC \U0001F600 100%d");
    }
}

}  // namespace
