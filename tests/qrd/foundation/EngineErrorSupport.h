#pragma once
// Test helper: the code and full text of the engine error an action raises.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>

#include "platform/text/Unicode.h"
#include "qrd/foundation/QRDExcept.h"

namespace dbfile_test {

struct RaisedError {
    int32_t Code = 0;
    std::string Message;  // UTF-8
    bool operator==(const RaisedError&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const RaisedError& e) {
    return os << e.Code << " \"" << e.Message << "\"";
}

// The engine error that `action` raises; code -1 when it raises none.
inline RaisedError ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const qrd::EQRDException& e) {
        return {e.NativeError, platform::WideToUtf8(e.Message())};
    }
    return {-1, ""};
}

// The full text of an engine error: the text and the native-code suffix.
inline std::string WithCode(const std::string& text, int32_t code) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, " - Native error: %.5d", code);
    return text + suffix;
}

}  // namespace dbfile_test
