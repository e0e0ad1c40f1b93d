#pragma once
// Test helpers for the memory manager, locks and containers: which engine error an
// action raised, and a fixture that makes sure the process's memory manager exists.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Memory.h"

namespace qr4::test_support {

struct RaisedError {
    int32_t Code = 0;  // 0 when nothing was raised
    std::string Message;
};

inline RaisedError Raised(const std::function<void()>& action) {
    try {
        action();
    } catch (const EQR4Exception& e) {
        return {e.NativeError, e.what()};
    }
    return {};
}

class WithMemoryManager : public ::testing::Test {
protected:
    void SetUp() override { QR4MemoryStartUp(); }
    TQR4MemoryManager& Manager() { return *MemoryManager; }
};

}  // namespace qr4::test_support
