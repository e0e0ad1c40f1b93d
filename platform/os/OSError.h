#pragma once
// A failed system call: errno and its text.

#include <string>

#include "platform/text/Exception.h"

namespace platform {

class EOSError : public Exception {
public:
    EOSError(int errorCode, const std::string& operation);
    int ErrorCode() const { return FErrorCode; }

private:
    int FErrorCode;
};

// The system's text for an errno value (UTF-8).
std::string ErrnoText(int errorCode);

}  // namespace platform
