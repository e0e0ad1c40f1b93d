#pragma once
// The engine's only exception class and the raise helpers every raise site uses.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/text/Exception.h"
#include "platform/text/Format.h"

namespace qrd {

class EQRDException : public platform::Exception {
public:
    // Plain message: ErrorMsg + " - Native error: " + the code as "%.5d". Never formats.
    EQRDException(int32_t nativeErrorCode, std::u16string_view errorMsg);
    // Formatted message; on a formatting failure the raw text + " Arguments are invalid!".
    EQRDException(int32_t nativeErrorCode, std::u16string_view errorMsg,
                  std::initializer_list<platform::FormatArg> args);

    int32_t NativeError;
};

// Raises EQRDException with the site's code and the text of message `messageId`
// (fetched at the moment of raising), formatted with `args` when given.
[[noreturn]] void RaiseQRDError(int32_t nativeErrorCode, int32_t messageId);
[[noreturn]] void RaiseQRDError(int32_t nativeErrorCode, int32_t messageId,
                                std::initializer_list<platform::FormatArg> args);
// Raises with a literal text (for texts that are not in the message table).
[[noreturn]] void RaiseQRDErrorText(int32_t nativeErrorCode, std::u16string_view text,
                                    std::initializer_list<platform::FormatArg> args = {});

}  // namespace qrd
