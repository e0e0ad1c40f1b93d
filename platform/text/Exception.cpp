/*
 * Builds the UTF-16 message and the UTF-8 copy what() returns.
 */
#include "platform/text/Exception.h"

#include "platform/text/Unicode.h"

namespace platform {

// FMessage must stay declared before FMessageUtf8, which is converted from it.
Exception::Exception(std::u16string message)
    : FMessage(std::move(message)), FMessageUtf8(WideToUtf8(FMessage)) {}

}  // namespace platform
