// Starts the older engine's units once for every test of this layer (the memory
// manager, the cipher library, compression) and registers the expression creator.

#include <gtest/gtest.h>

#include "qr4/crypto/streams/QR4StartUp.h"
#include "qr4/expressions/QR4Expression.h"

namespace {

class ExpressionsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        qr4::StartUp();
        qr4::QR4ExpressionsStartUp();
    }
    void TearDown() override { qr4::QR4ExpressionsShutDown(); }
};

[[maybe_unused]] ::testing::Environment* const Environment =
    ::testing::AddGlobalTestEnvironment(new ExpressionsEnvironment);

}  // namespace
