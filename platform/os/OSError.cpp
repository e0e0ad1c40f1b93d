/*
 * Turns an errno value into text, and into an exception whose message is the operation, a colon
 * and that text, widened from UTF-8 for the base class.
 */
#include "platform/os/OSError.h"

#include <cstring>

#include "platform/text/Unicode.h"

namespace platform {

EOSError::EOSError(int errorCode, const std::string& operation)
    : Exception(Utf8ToWide(operation + ": " + ErrnoText(errorCode))), FErrorCode(errorCode) {}

namespace {

// strerror_r comes in two flavours; overloads pick the one the C library declares.
[[maybe_unused]] std::string FromStrerror(int result, const char* buffer, int errorCode) {
    if (result != 0) return "Unknown error " + std::to_string(errorCode);
    return buffer;
}

// This flavour may answer a static string and leave the buffer untouched, so the text is taken
// from the result.
[[maybe_unused]] std::string FromStrerror(const char* result, const char*, int errorCode) {
    if (result == nullptr) return "Unknown error " + std::to_string(errorCode);
    return result;
}

}  // namespace

std::string ErrnoText(int errorCode) {
    char buffer[256] = {};
    return FromStrerror(::strerror_r(errorCode, buffer, sizeof buffer), buffer, errorCode);
}

}  // namespace platform
