#include "qr4/foundation/QR4Except.h"

#include "platform/text/CodePage.h"
#include "qr4/foundation/QR4Messages.h"

namespace qr4 {
namespace {

// The text is composed in the code page and converted once at the end. Formatting
// works on the converted pattern: every byte of the code page maps to one UTF-16
// unit and back, so the result equals formatting the bytes first.
std::u16string ComposeMessage(int32_t code, std::u16string text) {
    text += u" - Native error: ";
    // "%.5d" of the code cannot fail: one integer argument, one specifier.
    text += platform::Format(u"%.5d", {code}).value_or(u"");
    return text;
}

std::u16string FormatOrMark(std::string_view msg, std::initializer_list<platform::FormatArg> args) {
    const std::u16string pattern = platform::AnsiToWide(msg);
    if (auto formatted = platform::Format(pattern, args))
        return std::move(*formatted);
    return pattern + u" Arguments are invalid!";
}

}  // namespace

EQR4Exception::EQR4Exception(int32_t nativeErrorCode, std::string_view errorMsg)
    : platform::Exception(ComposeMessage(nativeErrorCode, platform::AnsiToWide(errorMsg))),
      NativeError(nativeErrorCode) {}

EQR4Exception::EQR4Exception(int32_t nativeErrorCode, std::string_view msg,
                             std::initializer_list<platform::FormatArg> args)
    : platform::Exception(ComposeMessage(nativeErrorCode, FormatOrMark(msg, args))),
      NativeError(nativeErrorCode) {}

EQR4Exception::EQR4Exception(int32_t ownErrorCode, std::string_view errorMsg, const EQR4Exception& cause)
    : platform::Exception(ComposeMessage(ownErrorCode, platform::AnsiToWide(errorMsg)) + u": " + cause.Message()),
      NativeError(cause.NativeError) {}

void RaiseQR4Error(int32_t nativeErrorCode, int32_t messageId) {
    throw EQR4Exception(nativeErrorCode, QR4MessageText(messageId));
}

void RaiseQR4Error(int32_t nativeErrorCode, int32_t messageId, std::initializer_list<platform::FormatArg> args) {
    throw EQR4Exception(nativeErrorCode, QR4MessageText(messageId), args);
}

void RaiseQR4ErrorText(int32_t nativeErrorCode, std::string_view text,
                       std::initializer_list<platform::FormatArg> args) {
    if (args.size() == 0)
        throw EQR4Exception(nativeErrorCode, text);
    throw EQR4Exception(nativeErrorCode, text, args);
}

}  // namespace qr4
