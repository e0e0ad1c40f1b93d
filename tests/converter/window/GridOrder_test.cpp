// The grid in key order, through the main window: the rows' order, the header's clicks
// and menu, the caption line, and positions kept without numbering records.
#include <QMenu>
#include <QScrollBar>

#include "converter/window/DBGrid.h"
#include "tests/converter/window/KeysFixture.h"

namespace converter_test {
namespace {

TEST_P(KeysWindowTest, ATableOpensInKeyOrderAndEveryRowShowsItsKey) {
    OpenKeys();
    converter::TDBGrid& grid = Grid();
    ASSERT_EQ(grid.Model().rowCount(), Records) << LogLines().join('|').toStdString();
    EXPECT_EQ(Cell(0, "ID"), "1");
    EXPECT_EQ(Caption(), "Keys: 5000 records, by PK_Keys");
    EXPECT_TRUE(grid.horizontalHeader()->isSortIndicatorShown());
    EXPECT_EQ(grid.horizontalHeader()->sortIndicatorSection(), Column("ID"));

    Key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(grid.CurrentRow(), Records - 1);
    EXPECT_EQ(Cell(Records - 1, "ID"), QString::number(Records));
    const auto [top, bottom] = ShownRows();
    EXPECT_EQ(bottom, Records - 1);
    // Rows count from 0 and IDs from 1, so in key order row 4999 has to show 5000. Checking each
    // visible row, not just the last, catches a gap or a repeat inside the window.
    for (int row = top; row <= bottom; ++row) ASSERT_EQ(Cell(row, "ID"), QString::number(row + 1)) << row;

    grid.verticalScrollBar()->setValue(Records / 2);
    Settle();
    // A row just below the shown top becomes current first, so the page and arrow keys start from
    // a known place in the middle of the table.
    grid.GoToRow(grid.TopRow() + 2);
    Key(Qt::Key_PageDown);
    Key(Qt::Key_Up, {}, 3);
    const auto [middleTop, middleBottom] = ShownRows();
    EXPECT_GT(middleTop, 1000);
    for (int row = middleTop; row <= middleBottom; ++row) ASSERT_EQ(Cell(row, "ID"), QString::number(row + 1)) << row;
    // The grid's row number and the record the table stands on are separate things; this checks
    // that they still agree after the mixed moves. Whichever engine's table is active supplies the
    // ID.
    EXPECT_EQ(Form->QRD4Table->Active() ? Form->QRD4Table->FieldByName(u"ID")->AsInteger()
                                        : Form->QRD5Table->FieldByName(u"ID")->AsInteger(),
              grid.CurrentRow() + 1);
    EXPECT_TRUE(Boxes.isEmpty()) << Boxes.join('|').toStdString();
}

// Keys, the navigator and the ends move by steps the grid counts: the record number is
// neither read nor set; a jump of the scroll bar sets it once.
TEST_P(KeysWindowTest, MovesInKeyOrderNeverNumberTheRecord) {
    OpenKeys();
    converter::TDBGrid& grid = Grid();
    // Counting starts after the table is open, so whatever opening it does to the record number is
    // left out.
    ResetCounts();
    Key(Qt::Key_End, Qt::ControlModifier);
    Key(Qt::Key_Up, {}, 30);
    Key(Qt::Key_PageUp, {}, 5);
    auto& navigator = Find<converter::TDBNavigator>(Older() ? "DBNavigator1" : "DBNavigator2");
    for (int i = 0; i < 3; ++i) navigator.BtnClick(converter::nbNext);
    Settle();
    // How far PageUp goes depends on how many rows fit, so the row is taken from the grid and not
    // written as a number. The cell and the table's own field must then both give that row plus
    // one.
    const int afterNext = grid.CurrentRow();
    EXPECT_EQ(Cell(afterNext, "ID"), QString::number(afterNext + 1));
    EXPECT_EQ((Older() ? Form->QRD4Table->FieldByName(u"ID")->AsInteger()
                       : Form->QRD5Table->FieldByName(u"ID")->AsInteger()),
              afterNext + 1);
    Key(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(grid.CurrentRow(), 0);
    EXPECT_EQ(RecNoReads(), 0);
    EXPECT_EQ(RecNoSets(), 0);

    // The counts start again so that the single set allowed for the scroll bar's jump is measured
    // apart from the key moves, which must stay at zero.
    ResetCounts();
    grid.verticalScrollBar()->setValue(2500);
    Settle();
    EXPECT_EQ(grid.TopRow(), 2500);
    EXPECT_EQ(Cell(2500, "ID"), "2501");
    EXPECT_EQ(RecNoSets(), 1);
    EXPECT_EQ(RecNoReads(), 0);
}

// While the thumb is dragged only the window moves; the rows are read when the drag
// ends.
TEST_P(KeysWindowTest, ADraggedThumbReadsTheRowsWhenTheDragEnds) {
    OpenKeys();
    converter::TDBGrid& grid = Grid();
    QScrollBar& bar = *grid.verticalScrollBar();
    // No pause of the drag is long enough here.
    grid.SetDragPause(3600 * 1000);
    ResetCounts();
    // The number of rows fetched so far; it must be unchanged after three drag positions, which
    // shows that none of them caused a read.
    const int held = grid.Model().FetchedRows();
    bar.setSliderDown(true);
    for (const int value : {500, 1500, 3000}) {
        bar.setSliderPosition(value);
        Settle();
        EXPECT_EQ(grid.TopRow(), value);
        // A row that has not been fetched shows as empty text, so an empty cell here means the
        // window moved without its data.
        EXPECT_EQ(Cell(value, "ID"), "") << value;
    }
    EXPECT_EQ(grid.Model().FetchedRows(), held);
    EXPECT_EQ(RecNoSets(), 0);
    // Letting go reads the rows at the last position only: three positions were passed, yet the
    // record number is set once, and row 3000 shows ID 3001.
    bar.setSliderDown(false);
    Settle();
    EXPECT_EQ(Cell(3000, "ID"), "3001");
    EXPECT_EQ(RecNoSets(), 1);
    EXPECT_EQ(RecNoReads(), 0);
}

TEST_P(KeysWindowTest, TheHeaderAndItsMenuOrderTheRows) {
    OpenKeys();
    converter::TDBGrid& grid = Grid();
    ClickHeader(Column("Name"));
    EXPECT_EQ(Caption(), "Keys: 5000 records, by IX_Name");
    EXPECT_EQ(grid.horizontalHeader()->sortIndicatorSection(), Column("Name"));
    // The number is padded with zeros to five digits, so row 7 must show N00007. Names start at 0,
    // unlike IDs, hence no plus one.
    for (int row = 0; row < 20; ++row)
        ASSERT_EQ(Cell(row, "Name"), QStringLiteral("N%1").arg(row, 5, 10, QLatin1Char('0'))) << row;

    // No index starts with Note, so the click has to leave the order, the caption and the sort
    // mark on Name as they were. The header's tool tip gives the reason, while ID, which has an
    // index, gets an empty one.
    ClickHeader(Column("Note"));
    EXPECT_EQ(Caption(), "Keys: 5000 records, by IX_Name");
    EXPECT_EQ(grid.horizontalHeader()->sortIndicatorSection(), Column("Name"));
    EXPECT_EQ(grid.HeaderToolTip(Column("Note")), "No index starts with Note");
    EXPECT_EQ(grid.HeaderToolTip(Column("ID")), "");

    std::unique_ptr<QMenu> menu = grid.HeaderMenu();
    ASSERT_NE(menu, nullptr);
    QStringList texts;
    // A star is added to the checked entry, so one comparison covers the entries, their order and
    // which of them is current.
    for (const QAction* action : menu->actions()) texts << action->text() + (action->isChecked() ? "*" : "");
    EXPECT_EQ(texts, QStringList({"Stored order", "PK_Keys (ID)", "IX_Name (Name)*"}));
    // The first entry is "Stored order". Choosing it hides the sort mark, as no column orders the
    // rows now, and the IDs come in the shuffled sequence instead of 1, 2, 3.
    menu->actions().front()->trigger();
    Settle();
    EXPECT_EQ(Caption(), "Keys: 5000 records, stored order");
    EXPECT_FALSE(grid.horizontalHeader()->isSortIndicatorShown());
    for (int row = 0; row < 20; ++row)
        ASSERT_EQ(Cell(row, "ID"), QString::number(ShuffledIds()[static_cast<size_t>(row)])) << row;
    EXPECT_TRUE(Boxes.isEmpty()) << Boxes.join('|').toStdString();
}

// A conversion walks its source in stored order whatever order the grid showed, and
// the captions then name the tables the components were left on.
TEST_P(KeysWindowTest, AConversionAfterAnotherOrderCopiesInStoredOrder) {
    OpenKeys();
    // Puts the source in an order other than the stored one, so that the conversion has something
    // to undo.
    ClickHeader(Column("Name"));
    ASSERT_EQ(Caption(), "Keys: 5000 records, by IX_Name");
    const std::string dest = PathOf(Older() ? "keys_5.qdb" : "back.qdb");
    Type(Older() ? "eDB5File" : "eDB4File", dest);
    if (!Older()) {
        // The older destination exists: made empty here.
        MakeOlder(dest, [](qr4::TQR4Database&) {});
    }
    Click(Older() ? "bn4To5Beta" : "bn5BetaTo4");
    EXPECT_TRUE(Boxes.isEmpty()) << Boxes.join('|').toStdString();
    for (const QString& line : LogLines()) EXPECT_FALSE(line.startsWith("Error")) << line.toStdString();
    // Both captions are copied before the open and close buttons are clicked, so the checks at the
    // end judge what the conversion left and not what those clicks may change.
    const QString leftOn4 = Find<QLabel>("lGrid1Caption").text(), leftOn5 = Find<QLabel>("lGrid2Caption").text();
    Click("bn4OpenClose");
    Click("bn5BetaOpenClose");
    if (Older()) {
        EXPECT_EQ(Ids5(dest, "Keys"), Ids4(Path, "Keys"));
    } else {
        EXPECT_EQ(Ids4(dest, "Keys"), Ids5(Path, "Keys"));
    }
    EXPECT_EQ(leftOn4, "Keys: 5000 records, stored order");
    EXPECT_EQ(leftOn5, "Keys: 5000 records, stored order");
}

// Runs each test above twice, with parameter 4 and with 5, and names the runs Format4 and Format5.
INSTANTIATE_TEST_SUITE_P(BothEngines, KeysWindowTest, testing::Values(4, 5),
                         [](const testing::TestParamInfo<int>& Info) { return "Format" + std::to_string(Info.param); });

}  // namespace
}  // namespace converter_test
