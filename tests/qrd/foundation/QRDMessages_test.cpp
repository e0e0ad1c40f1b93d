/*
 * Checks the message lookup by number: the ids form one unbroken range with a text for each,
 * numbers outside it give an empty text instead of an error, and chosen texts match to the
 * character, spelling and blanks included. The tests share no state and can run in any order.
 */
#include "qrd/foundation/QRDMessages.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

using qrd::QRDMessageText;

TEST(QRDMessages, EveryIdOfTheRangeHasText) {
    EXPECT_EQ(qrd::QRDFirstMessageId, 64608);
    EXPECT_EQ(qrd::QRDLastMessageId, 65167);
    EXPECT_EQ(qrd::QRDMessageCount, 560);
    for (int32_t id = qrd::QRDFirstMessageId; id <= qrd::QRDLastMessageId; ++id) {
        EXPECT_FALSE(QRDMessageText(id).empty()) << id;
    }
}

TEST(QRDMessages, IdsOutsideTheRangeGiveEmptyText) {
    // The neighbours 64607 and 65168 catch an off-by-one at either end; INT32_MIN and INT32_MAX
    // catch an index calculation that overflows before the range is checked.
    for (int32_t id : {0, -1, 64607, 65168, 2011, INT32_MIN, INT32_MAX}) {
        EXPECT_TRUE(QRDMessageText(id).empty()) << id;
    }
}

struct MessageCase {
    int32_t id;
    std::u16string_view text;
};

TEST(QRDMessages, KnownTexts) {
    const MessageCase cases[] = {
        {64608, u" Message Processor thread # "},  // leading and trailing blanks kept
        {64609, u" Message thread # "},
        {64619, u"Invalid index %d, count = %d"},
        {64620, u"Invalid capacity = $d"},
        {64654, u"Unable to receive packet from network. Function \"%s\" returned socket error %d"},
        {64737, u"Cannot alocate 0 bytes"},
        {64800, u"Error - cannot create view '%s'. Invalid SQL statement - no tables returned: \r\n%s"},
        {65162, u"Cannot add foreign key '%s' to table '%s' due to error: \r\n%s\r\n"},
        {65165, u"Unknown error"},
        {65166, u"Cannot sent command to server - connection terminated"},
        {65167, u"Cannot receive command from server - connection terminated"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QRDMessageText(c.id), c.text) << c.id;
    }
}

TEST(QRDMessages, LineBreaksAreRealCarriageReturnLineFeed) {
    const std::u16string_view text = QRDMessageText(64800);
    const auto pos = text.find(u"\r\n");
    ASSERT_NE(pos, std::u16string_view::npos);
    // Nothing but %s may remain once the two characters of the break are skipped.
    EXPECT_EQ(text.substr(pos + 2), u"%s");
    EXPECT_EQ(text.find(u"\\r"), std::u16string_view::npos);
}

}  // namespace
