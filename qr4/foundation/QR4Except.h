#pragma once
// The older engine's only exception class and the raise helpers every raise site uses.
// Messages are ANSI text (Windows-1252); the composed text is converted to UTF-16 last.

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/text/Exception.h"
#include "platform/text/Format.h"

namespace qr4 {

class EQR4Exception : public platform::Exception {
public:
    // Plain message: ErrorMsg + " - Native error: " + the code as "%.5d". Never formats.
    EQR4Exception(int32_t nativeErrorCode, std::string_view errorMsg);
    // Formatted message; on a formatting failure the raw text + " Arguments are invalid!".
    EQR4Exception(int32_t nativeErrorCode, std::string_view msg,
                  std::initializer_list<platform::FormatArg> args);
    // An error over an engine error beneath it: ErrorMsg + " - Native error: " + the own
    // code + ": " + the cause's message, so that the message ends with the cause's; the
    // code is the cause's.
    EQR4Exception(int32_t ownErrorCode, std::string_view errorMsg, const EQR4Exception& cause);

    int32_t NativeError;
};

// Raises EQR4Exception with the site's code and the text of message `messageId`
// (fetched at the moment of raising), formatted with `args` when given.
[[noreturn]] void RaiseQR4Error(int32_t nativeErrorCode, int32_t messageId);
[[noreturn]] void RaiseQR4Error(int32_t nativeErrorCode, int32_t messageId,
                                std::initializer_list<platform::FormatArg> args);
// Raises with a literal ANSI text (for texts that are not in the message table).
[[noreturn]] void RaiseQR4ErrorText(int32_t nativeErrorCode, std::string_view text,
                                    std::initializer_list<platform::FormatArg> args = {});

// Runs Step for a clean-up sequence that must go on after a failure: an error of Step is
// kept in FirstError when none is kept yet, and swallowed otherwise.
template <class Step>
void RunStep(std::exception_ptr& FirstError, Step&& step) {
    try {
        step();
    } catch (...) {
        if (!FirstError) FirstError = std::current_exception();
    }
}

}  // namespace qr4
