#pragma once
// Base exception of the whole system: carries a UTF-16 message.

#include <exception>
#include <string>

namespace platform {

class Exception : public std::exception {
public:
    explicit Exception(std::u16string message);
    const std::u16string& Message() const noexcept { return FMessage; }
    // The message as UTF-8.
    const char* what() const noexcept override { return FMessageUtf8.c_str(); }

private:
    std::u16string FMessage;
    std::string FMessageUtf8;
};

// Component-state errors of the data-access layer ("Database name missing" and the like).
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

}  // namespace platform
