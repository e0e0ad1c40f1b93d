/*
 * Tests that RunGuarded runs a handler, shows what it throws in an error box and answers whether
 * it ended normally. The fixture replaces the global ErrorBox with one that records texts in
 * shown_, and restores it after each test.
 */
#include "converter/window/SlotGuard.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/text/Exception.h"

namespace converter {
namespace {

// Records the boxes shown instead of showing them.
class SlotGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = ErrorBox();
        ErrorBox() = [this](QWidget*, const QString& Text) { shown_.push_back(Text); };
    }
    void TearDown() override { ErrorBox() = saved_; }

    TErrorBoxFn saved_;
    std::vector<QString> shown_;
};

TEST_F(SlotGuardTest, HandlerThatReturnsShowsNothing) {
    bool ran = false;
    EXPECT_TRUE(RunGuarded(nullptr, [&] { ran = true; }));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(shown_.empty());
}

TEST_F(SlotGuardTest, EveryExceptionClassIsShownWithItsMessage) {
    struct Case {
        std::function<void()> Throw;
        QString Text;
    };
    // The thrown int carries no message, so it gets the fixed text.
    const Case cases[] = {
        {[] { throw platform::Exception(u"Tabelle \u00c4 fehlt"); }, QStringLiteral("Tabelle \u00c4 fehlt")},
        {[] { throw std::runtime_error("disk full"); }, QStringLiteral("disk full")},
        {[] { throw 42; }, QStringLiteral("Unknown error")},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so the one box counted below is its own.
        shown_.clear();
        EXPECT_FALSE(RunGuarded(nullptr, c.Throw));
        ASSERT_EQ(shown_.size(), 1u);
        EXPECT_EQ(shown_[0], c.Text);
    }
}

}  // namespace
}  // namespace converter
