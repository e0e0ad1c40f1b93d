#pragma once
// Run-time errors of the platform: arithmetic faults, failed conversions and
// the silent abort.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text/Exception.h"

namespace platform {

// The arithmetic faults, each with its one standard text.
enum class ArithmeticErrorKind : uint8_t {
    RangeError,                // "Range check error"
    IntegerOverflow,           // "Integer overflow"
    DivisionByZero,            // "Division by zero"
    FloatingDivisionByZero,    // "Floating point division by zero"
    InvalidFloatingOperation,  // "Invalid floating point operation"
    FloatingOverflow           // "Floating point overflow"
};

// The standard text of a kind.
std::u16string ArithmeticErrorText(ArithmeticErrorKind kind);

class EArithmeticError : public Exception {
public:
    // The kind's standard text.
    explicit EArithmeticError(ArithmeticErrorKind kind);
    // Another text for the same kind.
    EArithmeticError(ArithmeticErrorKind kind, std::u16string message);
    ArithmeticErrorKind Kind() const noexcept { return FKind; }

private:
    ArithmeticErrorKind FKind;
};

// Why a conversion failed.
enum class ConversionErrorKind : uint8_t {
    Other,            // the message is given as it is
    InvalidInteger,   // "'%s' is not a valid integer value"
    InvalidFloat,     // "'%s' is not a valid floating point value"
    InvalidCurrency,  // "'%s' is not a valid currency value"
    InvalidDate,      // "'%s' is not a valid date"
    InvalidTime,      // "'%s' is not a valid time"
    InvalidDateTime,  // "'%s' is not a valid date and time"
    InvalidDateEncode,  // "Invalid argument to date encode"
    InvalidTimeEncode,  // "Invalid argument to time encode"
    VariantTypeMismatch  // "Invalid variant type conversion"
};

// The standard text of a kind; "%s" is replaced by `text` where the kind has it.
std::u16string ConversionErrorText(ConversionErrorKind kind, std::u16string_view text);

// Text that does not parse as the wanted value, or a date or time that does
// not exist.
class EConversionError : public Exception {
public:
    // Kind Other with the message as given.
    explicit EConversionError(std::u16string message);
    // The kind's standard text naming the offending text.
    EConversionError(ConversionErrorKind kind, std::u16string_view text);
    // The same with 8-bit text (its bytes are taken as UTF-8).
    EConversionError(ConversionErrorKind kind, std::string_view text);
    ConversionErrorKind Kind() const noexcept { return FKind; }

private:
    ConversionErrorKind FKind;
};

// A checked cast to a class the object is not of.
class EInvalidCast : public Exception {
public:
    EInvalidCast();  // "Invalid class typecast"
    explicit EInvalidCast(std::u16string message);
};

// A position outside a list.
class EListError : public Exception {
public:
    // "List index out of bounds (%d)" with the position.
    explicit EListError(int64_t index);
    explicit EListError(std::u16string message);
};

// An operation that the class declares but does not provide (yet).
class EAbstractError : public Exception {
public:
    // "Abstract method called: <ClassName>.<Operation>".
    EAbstractError(std::string_view className, std::string_view operation);
    explicit EAbstractError(std::u16string message);
};

// The silent abort: stops an operation without an error to show.
class EAbort : public Exception {
public:
    EAbort();  // "Operation aborted"
    explicit EAbort(std::u16string message);
};

}  // namespace platform
