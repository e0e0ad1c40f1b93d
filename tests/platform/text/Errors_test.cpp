/*
 * Pins the texts, the kinds and the class relations of the platform's error types. The tables pair
 * a kind with its expected text, and the loops build an exception from each row and read it back
 * through Kind() and Message(). Thrown errors are caught as platform::Exception and narrowed with
 * dynamic_cast, so the tests rely on a polymorphic common base. The remaining tests cover default
 * texts, replaced texts and messages assembled from arguments.
 */
#include "platform/text/Errors.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::ArithmeticErrorKind;
using platform::ConversionErrorKind;

struct ArithmeticCase {
    ArithmeticErrorKind Kind;
    const char16_t* Text;
};

TEST(Errors, ArithmeticKindsCarryTheirStandardText) {
    const ArithmeticCase cases[] = {
        {ArithmeticErrorKind::RangeError, u"Range check error"},
        {ArithmeticErrorKind::IntegerOverflow, u"Integer overflow"},
        {ArithmeticErrorKind::DivisionByZero, u"Division by zero"},
        {ArithmeticErrorKind::FloatingDivisionByZero, u"Floating point division by zero"},
        {ArithmeticErrorKind::InvalidFloatingOperation, u"Invalid floating point operation"},
        {ArithmeticErrorKind::FloatingOverflow, u"Floating point overflow"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::ArithmeticErrorText(c.Kind), c.Text);
        try {
            throw platform::EArithmeticError(c.Kind);
        } catch (const platform::Exception& e) {  // caught through the common base
            // Catching by reference keeps the thrown object's dynamic type, so this cast succeeds;
            // catching by value would slice the object and the cast would give null.
            const auto* error = dynamic_cast<const platform::EArithmeticError*>(&e);
            // A fatal check, because the next line dereferences the pointer.
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->Kind(), c.Kind);
            EXPECT_EQ(e.Message(), c.Text);
        }
    }
}

TEST(Errors, ArithmeticErrorMayCarryAnotherText) {
    // The second argument replaces the kind's standard text, "Range check error", while the kind
    // stays as given.
    const platform::EArithmeticError e(ArithmeticErrorKind::RangeError, u"Index out of range");
    EXPECT_EQ(e.Kind(), ArithmeticErrorKind::RangeError);
    EXPECT_EQ(e.Message(), u"Index out of range");
}

struct ConversionCase {
    ConversionErrorKind Kind;
    const char16_t* Text;
    const char16_t* Message;
};

TEST(Errors, ConversionKindsNameTheOffendingText) {
    // Text is the offending input, not the message: "12a" ends up quoted inside the integer
    // message. Other passes its text through unchanged, and the last three kinds have fixed
    // messages that quote nothing.
    const ConversionCase cases[] = {
        {ConversionErrorKind::Other, u"Any message", u"Any message"},
        {ConversionErrorKind::InvalidInteger, u"12a", u"'12a' is not a valid integer value"},
        {ConversionErrorKind::InvalidFloat, u"1,5", u"'1,5' is not a valid floating point value"},
        {ConversionErrorKind::InvalidCurrency, u"x", u"'x' is not a valid currency value"},
        {ConversionErrorKind::InvalidDate, u"2011-02-30", u"'2011-02-30' is not a valid date"},
        {ConversionErrorKind::InvalidTime, u"25:00", u"'25:00' is not a valid time"},
        {ConversionErrorKind::InvalidDateTime, u"2011-03-05 x", u"'2011-03-05 x' is not a valid date and time"},
        {ConversionErrorKind::InvalidDateEncode, u"", u"Invalid argument to date encode"},
        {ConversionErrorKind::InvalidTimeEncode, u"", u"Invalid argument to time encode"},
        {ConversionErrorKind::VariantTypeMismatch, u"", u"Invalid variant type conversion"},
    };
    for (const auto& c : cases) {
        const platform::EConversionError e(c.Kind, std::u16string_view(c.Text));
        EXPECT_EQ(e.Kind(), c.Kind);
        EXPECT_EQ(e.Message(), c.Message);
    }
}

TEST(Errors, ConversionErrorFromUtf8TextAndPlainMessage) {
    // The narrow text is decoded as UTF-8: the bytes C3 A9 become the single character U+00E9 in
    // the wide message.
    const platform::EConversionError fromUtf8(ConversionErrorKind::InvalidFloat, std::string_view("caf\xC3\xA9"));
    EXPECT_EQ(fromUtf8.Message(), u"'caf\u00E9' is not a valid floating point value");
    // With a message alone there is no offending text to quote, so the kind falls back to Other.
    const platform::EConversionError plain(std::u16string(u"Bad text"));
    EXPECT_EQ(plain.Kind(), ConversionErrorKind::Other);
    EXPECT_STREQ(plain.what(), "Bad text");
}

TEST(Errors, AbortIsAnExceptionWithDefaultText) {
    try {
        throw platform::EAbort();
    } catch (const platform::Exception& e) {
        EXPECT_NE(dynamic_cast<const platform::EAbort*>(&e), nullptr);
        EXPECT_EQ(e.Message(), u"Operation aborted");
    }
    EXPECT_EQ(platform::EAbort(u"Stopped").Message(), u"Stopped");
}

TEST(PlatformErrors, ListCastAndAbstractErrorTexts) {
    EXPECT_EQ(platform::EListError(3).Message(), u"List index out of bounds (3)");
    EXPECT_EQ(platform::EListError(-1).Message(), u"List index out of bounds (-1)");
    EXPECT_EQ(platform::EInvalidCast().Message(), u"Invalid class typecast");
    EXPECT_EQ(platform::EAbstractError("TQRDTableData", "DeleteTable").Message(),
              u"Abstract method called: TQRDTableData.DeleteTable");
}

}  // namespace
