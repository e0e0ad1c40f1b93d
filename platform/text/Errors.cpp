/*
 * Turns error kinds, offending text and positions into finished messages, which the constructors
 * pass to the Exception base. Arithmetic and conversion errors also keep their kind, so a handler
 * can branch on Kind() instead of parsing the message. The two public text functions are the
 * single source of the standard wording and can be called without raising anything.
 */
#include "platform/text/Errors.h"

#include "platform/text/Unicode.h"

namespace platform {

std::u16string ArithmeticErrorText(ArithmeticErrorKind kind) {
    switch (kind) {
        case ArithmeticErrorKind::RangeError: return u"Range check error";
        case ArithmeticErrorKind::IntegerOverflow: return u"Integer overflow";
        case ArithmeticErrorKind::DivisionByZero: return u"Division by zero";
        case ArithmeticErrorKind::FloatingDivisionByZero: return u"Floating point division by zero";
        case ArithmeticErrorKind::InvalidFloatingOperation: return u"Invalid floating point operation";
        case ArithmeticErrorKind::FloatingOverflow: return u"Floating point overflow";
    }
    // Reached only when kind holds a value that is not an enumerator, such as one cast from an
    // integer; the function still returns a usable text.
    return u"Range check error";
}

EArithmeticError::EArithmeticError(ArithmeticErrorKind kind)
    : Exception(ArithmeticErrorText(kind)), FKind(kind) {}

// Kind() reports the fault as usual, since the custom message does not affect it.
EArithmeticError::EArithmeticError(ArithmeticErrorKind kind, std::u16string message)
    : Exception(std::move(message)), FKind(kind) {}

namespace {

// Puts text between single quotes and appends tail, so 12x becomes '12x' is not a valid integer
// value. The 2 in the reservation is for the quotes. Quotes inside text are not doubled or
// escaped.
std::u16string Quoted(std::u16string_view text, std::u16string_view tail) {
    std::u16string result;
    result.reserve(text.size() + tail.size() + 2);
    result += u'\'';
    result += text;
    result += u'\'';
    result += tail;
    return result;
}

}  // namespace

std::u16string ConversionErrorText(ConversionErrorKind kind, std::u16string_view text) {
    switch (kind) {
        case ConversionErrorKind::Other: return std::u16string(text);
        case ConversionErrorKind::InvalidInteger: return Quoted(text, u" is not a valid integer value");
        case ConversionErrorKind::InvalidFloat: return Quoted(text, u" is not a valid floating point value");
        case ConversionErrorKind::InvalidCurrency: return Quoted(text, u" is not a valid currency value");
        case ConversionErrorKind::InvalidDate: return Quoted(text, u" is not a valid date");
        case ConversionErrorKind::InvalidTime: return Quoted(text, u" is not a valid time");
        case ConversionErrorKind::InvalidDateTime: return Quoted(text, u" is not a valid date and time");
        // From here on the kinds have fixed texts and ignore the text argument.
        case ConversionErrorKind::InvalidDateEncode: return u"Invalid argument to date encode";
        case ConversionErrorKind::InvalidTimeEncode: return u"Invalid argument to time encode";
        case ConversionErrorKind::VariantTypeMismatch: return u"Invalid variant type conversion";
    }
    // A value outside the enumeration is treated like Other: the text comes back unquoted.
    return std::u16string(text);
}

EConversionError::EConversionError(std::u16string message)
    : Exception(std::move(message)), FKind(ConversionErrorKind::Other) {}

EConversionError::EConversionError(ConversionErrorKind kind, std::u16string_view text)
    : Exception(ConversionErrorText(kind, text)), FKind(kind) {}

// The widened string is a temporary that lives until the delegated constructor returns. By then
// the message has been built as its own string, so the view does not outlive its data.
EConversionError::EConversionError(ConversionErrorKind kind, std::string_view text)
    : EConversionError(kind, std::u16string_view(Utf8ToWide(text))) {}

EAbort::EAbort() : Exception(u"Operation aborted") {}

EAbort::EAbort(std::u16string message) : Exception(std::move(message)) {}

EInvalidCast::EInvalidCast() : Exception(u"Invalid class typecast") {}

EInvalidCast::EInvalidCast(std::u16string message) : Exception(std::move(message)) {}

// The index is signed, so a negative position shows as it was passed: -1 gives "List index out of
// bounds (-1)".
EListError::EListError(int64_t index)
    : Exception(u"List index out of bounds (" + Utf8ToWide(std::to_string(index)) + u")") {}

EListError::EListError(std::u16string message) : Exception(std::move(message)) {}

EAbstractError::EAbstractError(std::string_view className, std::string_view operation)
    : Exception(u"Abstract method called: " + Utf8ToWide(className) + u"." + Utf8ToWide(operation)) {}

EAbstractError::EAbstractError(std::u16string message) : Exception(std::move(message)) {}

}  // namespace platform
