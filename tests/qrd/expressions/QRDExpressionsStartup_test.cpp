#include "qrd/expressions/QRDExpressionsStartup.h"

#include <gtest/gtest.h>

#include "qrd/expressions/QRDExprLinks.h"

namespace qrd {
namespace {

TEST(ExpressionsStartup, ShutDownKeepsAVariableCreatorInstalledAfterTheStartUp) {
    const auto saved = ExprLinks().VariableCreator;
    ExprLinks().VariableCreator = nullptr;
    StartUpExpressions();
    // The start-up installs its Locate placeholder only when it is the first one.
    ASSERT_TRUE(static_cast<bool>(ExprLinks().VariableCreator));
    bool called = false;
    ExprLinks().VariableCreator = [&called](TQRDExpression*, std::u16string_view, TQRDStoredFunctionBase*, int32_t) {
        called = true;
        return TQRDExprNodePtr{};
    };
    ShutDownExpressions();
    ASSERT_TRUE(static_cast<bool>(ExprLinks().VariableCreator));
    (void)ExprLinks().VariableCreator(nullptr, u"", nullptr, 0);
    EXPECT_TRUE(called);
    // Its own placeholder it removes.
    ExprLinks().VariableCreator = nullptr;
    StartUpExpressions();
    ShutDownExpressions();
    EXPECT_FALSE(static_cast<bool>(ExprLinks().VariableCreator));
    ExprLinks().VariableCreator = saved;
}

}  // namespace
}  // namespace qrd
