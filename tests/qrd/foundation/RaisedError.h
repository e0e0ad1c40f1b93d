#pragma once
// Test helper: runs an action and tells which engine error it raised, if any.

#include <cstdint>
#include <functional>
#include <string>

#include "qrd/foundation/QRDExcept.h"

namespace qrd::test_support {

struct RaisedError {
    int32_t code = 0;  // 0 when nothing was raised
    std::string message;
};

inline RaisedError Raised(const std::function<void()>& action) {
    try {
        action();
    } catch (const EQRDException& e) {
        return {e.NativeError, e.what()};
    }
    return {};
}

}  // namespace qrd::test_support
