/*
 * Checks the message table behind QR4MessageText, first by its range of ids and then by exact
 * text. An id without a message answers an empty text, so emptiness is how the tests tell a gap
 * from an entry. Two more messages are reached through named ids and have to lie well away from
 * the numbered range.
 */
#include "qr4/foundation/QR4Messages.h"

#include <gtest/gtest.h>

#include <string_view>

namespace qr4 {
namespace {

// The three constants have to agree, as 64607 - 64160 + 1 = 448; the loop then shows that no id
// between the two ends lacks a text.
TEST(QR4MessagesTest, TableIsContiguous) {
    EXPECT_EQ(QR4FirstMessageId, 64160);
    EXPECT_EQ(QR4LastMessageId, 64607);
    EXPECT_EQ(QR4MessageCount, 448);
    for (int32_t id = QR4FirstMessageId; id <= QR4LastMessageId; ++id) {
        EXPECT_FALSE(QR4MessageText(id).empty()) << id;
    }
    // Neighbouring ranges belong to others: the cipher library below, the current engine above.
    for (const int32_t id : {0, 64157, 64159, 64608, 64609, -1}) {
        EXPECT_TRUE(QR4MessageText(id).empty()) << id;
    }
}

// The comparison is exact, so spellings such as "teble" and a trailing \r\n count as part of the
// message, and rewording an entry in the table fails here.
TEST(QR4MessagesTest, TextsByteForByte) {
    struct Case {
        int32_t Id;
        std::string_view Text;
    };
    const Case cases[] = {
        {64160, "Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s"},
        {64167, "Table '%s' is not found"},
        {64195, "Error altering teble: '%s'"},
        {64205, "The method '%s' not overrided in class '%s'"},
        {64253, "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d"},
        {64281, "Invalid pointer"},
        {64287, "Cannot alocate 0 bytes"},
        {64343, "Every table in sub-query must have its own alias. Sub-query SQL: \r\n"},
        {64370, "Invalid version number = %f. Should be %f"},
        {64499, "Cannot retieve record #%d, operation aborted. %d records were successfully copied\r\n"},
        {64537, "Error during table repairing. Cannot get records from first, table: "},
        {64555, "Error - cannot convert BLOB value \"%s\", format = %d"},
        {64601, "Invalid foreign key tempoaray name = %s"},
        {64607, "Constraint name expected, but '%s' found at line %d, column %d"},
        {QR4MessageCryptoCannotEncipher,
         "Error - crypto mode = %d cannot encipher %d bytes: the size is not a multiple of the cipher block size %d"},
        {QR4MessageCryptoUnreadable,
         "Error - data enciphered with crypto mode = %d is unreadable: %d bytes are not a multiple of the cipher "
         "block size %d"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QR4MessageText(c.Id), c.Text) << c.Id;
    }
}

TEST(QR4MessagesTest, ExtraTextsLieOutsideTheStringTables) {
    for (const int32_t id : {QR4MessageCryptoCannotEncipher, QR4MessageCryptoUnreadable}) {
        // The excluded window, 64144 to 65167 with both ends included, spans 1024 ids and encloses
        // the table's own range.
        EXPECT_TRUE(id < 64144 || id > 65167) << id;
    }
}

}  // namespace
}  // namespace qr4
