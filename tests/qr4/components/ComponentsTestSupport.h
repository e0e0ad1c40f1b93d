#pragma once
// Test support of the components' start-up, sessions, editors and database component:
// a started-up components unit and a fresh folder per test, and the text of whatever
// an action raises.

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>

#include "platform/text/Exception.h"
#include "platform/text/Unicode.h"
#include "qr4/components/QR4Main.h"
#include "qr4/foundation/QR4Except.h"
#include "tests/platform/os/TempFolder.h"

namespace qr4::components_test {

// What an action raised: the kind ("engine", "database", "other" or "none"), the
// engine's native code (0 otherwise) and the message (UTF-8).
struct Raised {
    std::string Kind;
    int32_t Code = 0;
    std::string Message;
};

inline Raised RaisedBy(const std::function<void()>& action) {
    try {
        action();
    } catch (const EQR4Exception& e) {
        return {"engine", e.NativeError, platform::WideToUtf8(e.Message())};
    } catch (const platform::EDatabaseError& e) {
        return {"database", 0, platform::WideToUtf8(e.Message())};
    } catch (const std::exception& e) {
        return {"other", 0, e.what()};
    }
    return {"none", 0, ""};
}

// The components started for one test (a guard held by the fixture), with a fresh
// folder.
class StartedComponentsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Folder.Valid()); }

    std::string PathOf(const std::string& Name) const { return Folder / Name; }

    TQR4ComponentsStartupGuard Startup;
    platform_test::TempFolder Folder;
};

}  // namespace qr4::components_test
