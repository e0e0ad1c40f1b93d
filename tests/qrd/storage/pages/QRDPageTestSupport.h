#pragma once
// Shared helpers of the page-layer tests.

#include <cstdint>
#include <string>
#include <utility>

#include "qrd/foundation/QRDExcept.h"

namespace qrd::pagetest {

struct Raised {
    int32_t Code = 0;
    std::string Text;
};

// Runs f and answers the native code and the whole message of the engine error it
// raised (code 0 when it raised nothing).
template <class F>
Raised Catch(F&& f) {
    try {
        std::forward<F>(f)();
    } catch (const EQRDException& e) {
        return {e.NativeError, e.what()};
    }
    return {};
}

inline std::string WithCode(const std::string& text, int32_t code) {
    std::string digits = std::to_string(code);
    while (digits.size() < 5) digits.insert(digits.begin(), '0');
    return text + " - Native error: " + digits;
}

}  // namespace qrd::pagetest
