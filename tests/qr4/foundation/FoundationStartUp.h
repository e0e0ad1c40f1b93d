#pragma once
// Starts, once per process, the foundation units that this layer's tests need: the
// constants, the memory manager and the text formats. The engine's own start-up lives
// with the streams and also starts the cipher library and compression.

#include <mutex>

#include "qr4/foundation/QR4Const.h"
#include "qr4/foundation/QR4Memory.h"
#include "qr4/foundation/QR4StringFormats.h"

namespace qr4 {

inline void StartFoundationUnits() {
    static std::once_flag once;
    std::call_once(once, [] {
        QR4ConstStartUp();
        QR4MemoryStartUp();
        RegisterStandardStringFormats();
    });
}

}  // namespace qr4
