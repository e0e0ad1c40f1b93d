// Starts the older engine's units once for every test of this layer (the memory
// manager, the cipher library, compression).

#include <gtest/gtest.h>

#include "qr4/crypto/streams/QR4StartUp.h"

namespace {

class ExpressionsEnvironment : public ::testing::Environment {
public:
    void SetUp() override { qr4::StartUp(); }
};

[[maybe_unused]] ::testing::Environment* const Environment =
    ::testing::AddGlobalTestEnvironment(new ExpressionsEnvironment);

}  // namespace
