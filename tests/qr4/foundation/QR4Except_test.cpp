/*
 * Checks the text an EQR4Exception carries: the message, with arguments filled in where given,
 * followed by the native error code. One test builds exceptions directly through Make; the other
 * goes through the raise helpers, which take a message from the table by its number or a ready
 * text, and then throw.
 */
#include "qr4/foundation/QR4Except.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qr4/foundation/QR4Messages.h"

namespace qr4 {
namespace {

// Formatted picks the constructor: when false, Args is ignored and Text is taken as it stands, so
// a "%d" in it survives.
struct ComposeCase {
    const char* Name;
    int32_t Code;
    std::string Text;
    std::vector<platform::FormatArg> Args;
    bool Formatted;
    std::u16string Expected;
};

EQR4Exception Make(const ComposeCase& c) {
    if (!c.Formatted) return EQR4Exception(c.Code, c.Text);
    // The constructor takes an initializer list; the cases hold at most two arguments.
    switch (c.Args.size()) {
    case 0:
        // The empty list still selects the formatting constructor, which is how a missing argument
        // gets noticed.
        return EQR4Exception(c.Code, c.Text, {});
    case 1:
        return EQR4Exception(c.Code, c.Text, {c.Args[0]});
    default:
        return EQR4Exception(c.Code, c.Text, {c.Args[0], c.Args[1]});
    }
}

TEST(QR4ExceptTest, ComposesTextAndCode) {
    // Codes are padded with zeros to five digits, 42 to 00042, and longer ones are kept whole.
    // Arguments that do not fit the placeholders do not throw: the raw text stays, with a remark
    // added. Bytes above 0x7F are read as Windows-1252, in text and arguments alike, so \x80
    // becomes the euro sign.
    const ComposeCase cases[] = {
        {"plain", 30001, "Invalid pointer", {}, false, u"Invalid pointer - Native error: 30001"},
        {"short code padded", 42, "Unknown error", {}, false, u"Unknown error - Native error: 00042"},
        {"long code kept", 123456, "Unknown error", {}, false, u"Unknown error - Native error: 123456"},
        {"plain never formats", 30016, "100%d done", {}, false, u"100%d done - Native error: 30016"},
        {"text argument", 10208, "Table '%s' is not found", {"T1"}, true,
         u"Table 'T1' is not found - Native error: 10208"},
        {"integer for %s", 10208, "Table '%s' is not found", {5}, true,
         u"Table '%s' is not found Arguments are invalid! - Native error: 10208"},
        {"missing argument", 7, "Sequence #%d not found", {}, true,
         u"Sequence #%d not found Arguments are invalid! - Native error: 00007"},
        {"two arguments", 30051, "Cannot cast from '%s' to '%s'", {"A", "B"}, true,
         u"Cannot cast from 'A' to 'B' - Native error: 30051"},
        {"code page byte", 1, "Price \x80%d", {5}, true, u"Price \u20AC5 - Native error: 00001"},
        {"code page byte plain", 1, "\x80", {}, false, u"\u20AC - Native error: 00001"},
        {"code page argument", 1, "%s", {"\x9C"}, true, u"\u0153 - Native error: 00001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const EQR4Exception e = Make(c);
        EXPECT_EQ(e.Message(), c.Expected);
        EXPECT_EQ(e.NativeError, c.Code);
    }
}

TEST(QR4ExceptTest, RaiseHelpersUseTheMessageTable) {
    try {
        RaiseQR4Error(30054, 64241);
        // Runs only if the helper returns normally; FAIL then ends the test.
        FAIL() << "no exception";
    } catch (const EQR4Exception& e) {
        EXPECT_EQ(e.Message(), u"Cannot copy data into new memory - Native error: 30054");
        EXPECT_EQ(e.NativeError, 30054);
    }
    try {
        RaiseQR4Error(30050, 64167, {"T1"});
        FAIL() << "no exception";
    } catch (const EQR4Exception& e) {
        EXPECT_EQ(e.Message(), u"Table 'T1' is not found - Native error: 30050");
    }
    try {
        RaiseQR4ErrorText(11637, "Error - operation is not supported");
        FAIL() << "no exception";
    } catch (const platform::Exception& e) {
        // Callers may catch the platform's base class too.
        EXPECT_EQ(e.Message(), u"Error - operation is not supported - Native error: 11637");
        EXPECT_STREQ(e.what(), "Error - operation is not supported - Native error: 11637");
    }
    try {
        // The three numbers fill mode, size and block size in that order; 4095 is 255 * 16 + 15,
        // so it is no multiple of 16.
        RaiseQR4Error(10703, QR4MessageCryptoCannotEncipher, {4, 4095, 16});
        FAIL() << "no exception";
    } catch (const EQR4Exception& e) {
        EXPECT_EQ(e.Message(),
                  u"Error - crypto mode = 4 cannot encipher 4095 bytes: the size is not a multiple of the "
                  u"cipher block size 16 - Native error: 10703");
    }
}

}  // namespace
}  // namespace qr4
