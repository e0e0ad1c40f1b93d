/*
 * Clicks a navigator's buttons over a ten-record table and checks the buttons' state, the data set
 * and the grid's current row after the clicks. OpenTable has to run first in a test, since it
 * creates the Navigator, Table and Grid that the helpers dereference. Error texts land in the
 * fixture's Boxes, so a failed post can be examined without a dialog.
 */
#include "converter/window/DBNavigator.h"

#include <QTest>
#include <QToolButton>

#include "tests/converter/window/GridFixture.h"

namespace converter_test {
namespace {

using converter::TNavigateBtn;
using namespace converter;

class NavigatorTest : public GridTest {
protected:
    // The enabled buttons as a string of 0 and 1 in the buttons' order.
    std::string Enabled() const {
        std::string flags;
        for (int i = 0; i < TDBNavigator::ButtonCount; ++i)
            flags += Navigator->Button(static_cast<TNavigateBtn>(i))->isEnabled() ? '1' : '0';
        return flags;
    }
    void Press(TNavigateBtn Which) { QTest::mouseClick(Navigator->Button(Which), Qt::LeftButton); }
};

// Buttons in order: First Prior Next Last Insert Delete Edit Post Cancel Refresh.
TEST_F(NavigatorTest, ButtonsFollowTheDataSetsState) {
    OpenTable(10);
    const struct {
        const char* Where;
        std::function<void()> Step;
        const char* Enabled;
    } cases[] = {
        {"first record", [] {}, "0011111001"},
        {"middle", [this] { Press(nbNext); }, "1111111001"},
        {"last record", [this] { Press(nbLast); }, "1100111001"},
        {"editing", [this] { Press(nbEdit); }, "1100110110"},
        {"cancelled (the window is read again)", [this] { Press(nbCancel); }, "1111111001"},
        {"inserting", [this] { Press(nbInsert); }, "1111110110"},
        {"closed", [this] { Table->Close(); }, "0000000000"},
    };
    // The steps build on each other, so their order matters: "cancelled" gets all four move
    // buttons back although "last record" had switched Next and Last off.
    for (const auto& c : cases) {
        c.Step();
        EXPECT_EQ(Enabled(), c.Enabled) << c.Where;
    }
    EXPECT_EQ(Navigator->Button(nbFirst)->objectName(), "First");
    EXPECT_EQ(Navigator->Button(nbRefresh)->objectName(), "Refresh");
}

TEST_F(NavigatorTest, MovesEditsAndDeletesThroughTheDataSet) {
    OpenTable(10);
    Press(nbLast);
    EXPECT_EQ(Table->FieldByName(u"ID")->AsInteger(), 10);
    EXPECT_EQ(Grid->CurrentRow(), 9);
    Press(nbPrior);
    EXPECT_EQ(Grid->CurrentRow(), 8);
    Press(nbEdit);
    Table->FieldByName(u"NAME")->SetAsString(u"edited");
    Press(nbPost);
    EXPECT_EQ(Table->State(), platform::dsBrowse);
    EXPECT_EQ(Cell(8, 1), "edited");

    std::vector<bool> answers{false, true};
    int asked = 0;
    // The first press is answered no and leaves 10 records, the second yes and leaves 9; asked
    // also proves that each press asks once.
    Navigator->ConfirmDelete = [&](QWidget*) { return answers[static_cast<size_t>(asked++)]; };
    Press(nbDelete);
    EXPECT_EQ(Table->RecordCount(), 10);
    Press(nbDelete);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(Table->RecordCount(), 9);
    EXPECT_EQ(Model().rowCount(), 9);
    Press(nbFirst);
    EXPECT_EQ(Grid->CurrentRow(), 0);
    EXPECT_TRUE(Boxes.isEmpty()) << Boxes.join('|').toStdString();
}

TEST_F(NavigatorTest, AnEngineErrorGoesToTheErrorBox) {
    OpenTable(10);
    Press(nbNext);
    Press(nbEdit);
    // ID 1 already belongs to the first record, so the primary index refuses the post. The table
    // stays in dsEdit until Cancel brings back ID 2.
    Table->FieldByName(u"ID")->SetAsInteger(1);
    Press(nbPost);
    ASSERT_EQ(Boxes.size(), 1);
    EXPECT_FALSE(Boxes[0].isEmpty());
    EXPECT_EQ(Table->State(), platform::dsEdit);
    Press(nbCancel);
    EXPECT_EQ(Table->FieldByName(u"ID")->AsInteger(), 2);
}

}  // namespace
}  // namespace converter_test
