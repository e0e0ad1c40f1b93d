// Starts the older engine's units and the local engine once for every test of this
// layer: the private-cursor creator stays registered while the tests run.

#include <gtest/gtest.h>

#include "qr4/core/local/QR4LocalEngine.h"
#include "qr4/crypto/streams/QR4StartUp.h"

namespace {

class LocalEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        qr4::StartUp();
        qr4::StartUpLocalEngine();
    }
    void TearDown() override { qr4::ShutDownLocalEngine(); }
};

[[maybe_unused]] ::testing::Environment* const Environment =
    ::testing::AddGlobalTestEnvironment(new LocalEnvironment);

}  // namespace
