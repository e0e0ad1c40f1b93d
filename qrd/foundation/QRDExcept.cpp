/*
 * Builds the text of the engine's exception and throws it. Each raise helper ends in one of the
 * two constructors: the one without arguments takes the text as it stands, the one with arguments
 * runs it through FormatOrMark first. Both let ComposeMessage append the native code before the
 * base class receives the message.
 */
#include "qrd/foundation/QRDExcept.h"

#include "qrd/foundation/QRDMessages.h"

namespace qrd {
namespace {

std::u16string ComposeMessage(int32_t code, std::u16string text) {
    text += u" - Native error: ";
    // "%.5d" of the code cannot fail: one integer argument, one specifier.
    text += platform::Format(u"%.5d", {code}).value_or(u"");
    return text;
}

// A text that fails to format must not hide the error being raised, so it is kept unformatted and
// marked.
std::u16string FormatOrMark(std::u16string_view errorMsg, std::initializer_list<platform::FormatArg> args) {
    if (auto formatted = platform::Format(errorMsg, args))
        return std::move(*formatted);
    std::u16string raw(errorMsg);
    raw += u" Arguments are invalid!";
    return raw;
}

}  // namespace

EQRDException::EQRDException(int32_t nativeErrorCode, std::u16string_view errorMsg)
    : platform::Exception(ComposeMessage(nativeErrorCode, std::u16string(errorMsg))),
      NativeError(nativeErrorCode) {}

EQRDException::EQRDException(int32_t nativeErrorCode, std::u16string_view errorMsg,
                             std::initializer_list<platform::FormatArg> args)
    : platform::Exception(ComposeMessage(nativeErrorCode, FormatOrMark(errorMsg, args))),
      NativeError(nativeErrorCode) {}

void RaiseQRDError(int32_t nativeErrorCode, int32_t messageId) {
    throw EQRDException(nativeErrorCode, QRDMessageText(messageId));
}

void RaiseQRDError(int32_t nativeErrorCode, int32_t messageId, std::initializer_list<platform::FormatArg> args) {
    throw EQRDException(nativeErrorCode, QRDMessageText(messageId), args);
}

void RaiseQRDErrorText(int32_t nativeErrorCode, std::u16string_view text,
                       std::initializer_list<platform::FormatArg> args) {
    // Without arguments the text skips formatting, so a literal such as 100% keeps its percent
    // sign.
    if (args.size() == 0)
        throw EQRDException(nativeErrorCode, text);
    throw EQRDException(nativeErrorCode, text, args);
}

}  // namespace qrd
