#include "converter/window/DBGrid.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <climits>
#include <functional>
#include <random>
#include <string>

#include "platform/db/Fields.h"
#include "platform/text/Unicode.h"

#include "tests/converter/window/GridFixture.h"
#include "tests/converter/window/WindowFixture.h"

namespace converter_test {
namespace {

using converter::TDataSetModel;

// Reads rows in a random order (runs forward and backward, jumps, the ends) and
// compares each with the record the table holds at that place; the model never holds
// more than its window.
TEST_F(GridTest, EveryRowReadIsTheRecordAtItsPlaceAndTheWindowStaysBounded) {
    constexpr int Rows = 3000;
    OpenTable(Rows);
    ASSERT_EQ(Model().rowCount(), Rows);
    ASSERT_EQ(Model().columnCount(), 2);
    EXPECT_EQ(Model().headerData(0, Qt::Horizontal).toString(), "ID");
    EXPECT_EQ(Model().headerData(1, Qt::Horizontal).toString(), "NAME");
    std::mt19937 random(7);
    std::uniform_int_distribution<int> anyRow(0, Rows - 1);
    int row = 0;
    for (int step = 0; step < 400; ++step) {
        switch (step % 4) {
            case 0: row = anyRow(random); break;
            case 1: row = std::min(Rows - 1, row + 1); break;
            case 2: row = std::max(0, row - 70); break;
            default: row = step % 8 == 3 ? Rows - 1 : 0; break;
        }
        if (step % 5 == 0) Model().Prefetch(row - 20, row + 20);
        ASSERT_EQ(Cell(row, 0), QString::number(row + 1)) << "step " << step;
        ASSERT_EQ(Cell(row, 1), Name(row + 1)) << "step " << step;
        ASSERT_LE(Model().FetchedRows(), TDataSetModel::MaxFetchedRows);
    }
    EXPECT_LE(Model().PeakFetchedRows(), TDataSetModel::MaxFetchedRows);
    // Reading never moved the dataset, nor took it off the end it stood at (the
    // navigator's buttons go by BOF and Eof).
    EXPECT_EQ(Table->RecNo(), 1);
    EXPECT_TRUE(Table->BOF());
    Table->Last();
    for (const int first : {0, 1500, Rows - 40}) {
        Model().Prefetch(first, first + 39);
        ASSERT_EQ(Cell(first, 0), QString::number(first + 1));
        EXPECT_TRUE(Table->Eof()) << first;
        EXPECT_EQ(Table->RecNo(), Rows) << first;
    }
}

// A row's texts are read into the strings of the row read before it: each cell shows
// its own record's text whatever the text of the same column a row earlier, longer,
// shorter or none, reading forward or backward.
TEST_F(GridTest, EachCellShowsItsOwnTextAfterALongerShorterOrNoText) {
    const struct {
        int Row;
        const char* Name;  // nullptr: NULL
    } cases[] = {
        {0, "ABCDEFGHIJKLMNOPQRST"}, {1, "b"}, {2, nullptr}, {3, "ABCDEFGHIJKLMNOPQRS"},
        {4, "cd"},                   {5, nullptr}, {6, "ABCDEFGHIJKLMNOPQRST"}, {7, "e"},
    };
    constexpr int Rows = 8;
    OpenTable(Rows);
    for (const auto& c : cases) {
        Table->SetRecNo(c.Row + 1);
        Table->Edit();
        if (c.Name == nullptr)
            Table->FieldByName(u"NAME")->Clear();
        else
            Table->FieldByName(u"NAME")->SetAsString(platform::Utf8ToWide(c.Name));
        Table->Post();
    }
    // Rows in the first half are read forward from the first, the others backward from
    // the last; a table opened again holds no rows yet.
    for (const auto& [first, last] : {std::pair{0, Rows - 1}, std::pair{Rows / 2 + 1, Rows - 1}}) {
        Table->Close();
        Table->Open();
        ASSERT_EQ(Model().FetchedRows(), 0);
        Model().Prefetch(first, last);
        for (const auto& c : cases) {
            if (c.Row < first) continue;
            SCOPED_TRACE(testing::Message() << "rows " << first << ".." << last << ", row " << c.Row);
            EXPECT_EQ(Cell(c.Row, 1), QString::fromUtf8(c.Name == nullptr ? "NULL" : c.Name));
            EXPECT_EQ(Model().data(Model().index(c.Row, 1), Qt::EditRole).toString(),
                      QString::fromUtf8(c.Name == nullptr ? "" : c.Name));
            EXPECT_EQ(Cell(c.Row, 0), QString::number(c.Row + 1));
        }
    }
    EXPECT_TRUE(Boxes.isEmpty()) << Boxes.join('|').toStdString();
}

// Rows dropped (the table closed and opened again, or rows far from those read) are
// read again as their records stand now, through the blocks of the rows dropped; a
// cell taken from a dropped row keeps the text it had.
TEST_F(GridTest, RowsReadAgainShowTheirRecordsAsTheyStandNow) {
    constexpr int Rows = 1200;
    OpenTable(Rows);
    Model().Prefetch(0, 39);
    const QString held = Model().data(Model().index(5, 1)).toString();
    ASSERT_EQ(held, Name(6));
    Table->SetRecNo(6);
    Table->Edit();
    Table->FieldByName(u"NAME")->SetAsString(u"A LONGER NAME THAN 6");
    Table->Post();
    Table->Close();
    Table->Open();
    ASSERT_EQ(Model().FetchedRows(), 0);
    EXPECT_EQ(Model().SpareRows(), 40);
    // The row asked for last before the close, asked for first after it.
    EXPECT_EQ(Cell(5, 1), "A LONGER NAME THAN 6");
    // Forward from the first, then far enough to drop them, then back.
    for (const int first : {0, 600, 1100, 0, 40}) {
        Model().Prefetch(first, first + TDataSetModel::MaxFetchedRows / 2 - 1);
        ASSERT_LE(Model().FetchedRows() + Model().SpareRows(), TDataSetModel::MaxFetchedRows);
        for (const int row : {first, first + 5, std::min(Rows - 1, first + 255)}) {
            EXPECT_EQ(Cell(row, 0), QString::number(row + 1)) << row;
            EXPECT_EQ(Cell(row, 1), row == 5 ? QString("A LONGER NAME THAN 6") : Name(row + 1)) << row;
        }
    }
    EXPECT_EQ(held, Name(6));
    EXPECT_TRUE(Boxes.isEmpty()) << Boxes.join('|').toStdString();
}

// The model's cell indexes are those of a plain table model of its rows and columns:
// none outside them, none under a parent, none for a closed table.
TEST_F(GridTest, TheModelsIndexesAreThoseOfATableModelOfItsSize) {
    OpenTable(30);
    struct TCase {
        int Row, Column;
        bool UnderParent;
        bool Valid;
    };
    const TCase cases[] = {
        {0, 0, false, true},    {29, 1, false, true},  {12, 1, false, true},   {30, 0, false, false},
        {0, 2, false, false},   {-1, 0, false, false}, {0, -1, false, false},  {INT_MAX, 0, false, false},
        {0, INT_MAX, false, false}, {3, 1, true, false}, {INT_MIN, INT_MIN, false, false},
    };
    const QModelIndex parent = Model().index(0, 0);
    ASSERT_TRUE(parent.isValid());
    for (const TCase& c : cases) {
        const QModelIndex index = Model().index(c.Row, c.Column, c.UnderParent ? parent : QModelIndex());
        ASSERT_EQ(index.isValid(), c.Valid) << c.Row << ", " << c.Column;
        EXPECT_EQ(Model().hasIndex(c.Row, c.Column, c.UnderParent ? parent : QModelIndex()), c.Valid);
        if (!c.Valid) continue;
        EXPECT_EQ(index.row(), c.Row);
        EXPECT_EQ(index.column(), c.Column);
        EXPECT_EQ(index.model(), &Model());
        EXPECT_EQ(index.internalPointer(), nullptr);
        EXPECT_FALSE(index.parent().isValid());
        EXPECT_EQ(index.sibling(c.Row, 1 - c.Column).column(), 1 - c.Column);
        EXPECT_EQ(Model().data(index).toString(), c.Column == 0 ? QString::number(c.Row + 1) : Name(c.Row + 1));
    }
    Table->Close();
    EXPECT_FALSE(Model().index(0, 0).isValid());
}

TEST_F(GridTest, AnEditedCellIsPostedWhenTheGridLeavesItsRow) {
    OpenTable(20);
    ASSERT_TRUE(Model().setData(Model().index(3, 1), QStringLiteral("changed")));
    EXPECT_EQ(Table->State(), platform::dsEdit);
    EXPECT_EQ(Table->RecNo(), 4);
    EXPECT_EQ(Cell(3, 1), "changed");
    Grid->GoToRow(3, 1);
    Grid->GoToRow(7, 1);
    EXPECT_EQ(Table->State(), platform::dsBrowse);
    EXPECT_EQ(Table->RecNo(), 8);
    EXPECT_TRUE(Boxes.isEmpty()) << Boxes.join('|').toStdString();
    Table->Refresh();
    EXPECT_EQ(Cell(3, 1), "changed");
    EXPECT_EQ(Cell(7, 1), Name(8));
}

// A value the field refuses and a record the engine refuses: the message in the error
// box, the edit cancelled, the record as it was.
TEST_F(GridTest, AnEditErrorIsShownAndTheEditCancelled) {
    OpenTable(20);
    const struct {
        const char* What;
        int Row;
        int Column;
        const char* Text;
        bool SetRefused;
    } cases[] = {
        {"not a number", 2, 0, "abc", true},
        {"duplicate key", 2, 0, "1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        Boxes.clear();
        EXPECT_EQ(Model().setData(Model().index(c.Row, c.Column), QString::fromLatin1(c.Text)), !c.SetRefused);
        if (!c.SetRefused) {
            EXPECT_FALSE(Model().PostPendingEdit());
        }
        ASSERT_EQ(Boxes.size(), 1);
        EXPECT_FALSE(Boxes[0].isEmpty());
        EXPECT_EQ(Table->State(), platform::dsBrowse);
        EXPECT_EQ(Cell(c.Row, 0), QString::number(c.Row + 1));
        EXPECT_EQ(Table->RecordCount(), 20);
    }
}

// While the controls are disabled the grid neither reads nor refreshes; enabling them
// brings the new state.
TEST_F(GridTest, NothingIsReadOrRefreshedWhileTheControlsAreDisabled) {
    OpenTable(100);
    EXPECT_EQ(Cell(0, 1), Name(1));
    const int held = Model().FetchedRows();
    Table->DisableControls();
    Table->Last();
    Table->Append();
    Table->FieldByName(u"ID")->SetAsInteger(101);
    Table->FieldByName(u"NAME")->SetAsString(u"N101");
    Table->Post();
    EXPECT_EQ(Model().rowCount(), 100);
    EXPECT_EQ(Cell(0, 1), Name(1));
    EXPECT_FALSE(Model().data(Model().index(99, 1)).isValid());
    EXPECT_EQ(Model().FetchedRows(), held);
    EXPECT_EQ(Table->RecNo(), 101);
    Table->EnableControls();
    EXPECT_EQ(Model().rowCount(), 101);
    EXPECT_EQ(Cell(100, 1), "N101");
}

// The grid's current row and the dataset's record follow each other.
TEST_F(GridTest, TheGridAndTheDataSetFollowEachOther) {
    OpenTable(300);
    EXPECT_EQ(Grid->CurrentRow(), 0);
    Table->MoveBy(5);
    EXPECT_EQ(Grid->CurrentRow(), 5);
    Table->Last();
    EXPECT_EQ(Grid->CurrentRow(), 299);
    Grid->GoToRow(150, 0);
    EXPECT_EQ(Table->RecNo(), 151);
    Grid->GoToRow(140, 0);
    EXPECT_EQ(Table->RecNo(), 141);
    EXPECT_EQ(Table->FieldByName(u"ID")->AsInteger(), 141);
    // Far jumps to the ends (Ctrl+End, Ctrl+Home) land on the last and first records.
    for (const int row : {299, 0, 299}) {
        Grid->GoToRow(row, 0);
        EXPECT_EQ(Table->RecNo(), row + 1);
        EXPECT_EQ(Table->FieldByName(u"ID")->AsInteger(), row + 1);
    }
}

// The view holds only the rows on the screen; the keys, clicks, the wheel and the
// scroll bar act on the records as if it held them all.
TEST_F(GridTest, KeysClicksTheWheelAndTheScrollBarWorkOnTheRecords) {
    constexpr int Rows = 3000;
    OpenTable(Rows);
    QScrollBar& bar = *Grid->verticalScrollBar();
    const int full = bar.pageStep();
    ASSERT_GE(full, 3);
    EXPECT_EQ(bar.maximum(), Rows - full);
    const auto key = [this](Qt::Key Key, Qt::KeyboardModifiers Modifiers = Qt::NoModifier) {
        return [this, Key, Modifiers] {
            QKeyEvent press(QEvent::KeyPress, Key, Modifiers);
            QCoreApplication::sendEvent(Grid.get(), &press);
        };
    };
    const auto click = [this](int ShownRow) {
        return [this, ShownRow] {
            const QRect cell = Grid->visualRect(Grid->model()->index(ShownRow, 1));
            QTest::mouseClick(Grid->viewport(), Qt::LeftButton, {}, cell.center());
        };
    };
    const auto wheel = [this](int Notches) {
        return [this, Notches] {
            const QPointF at(10, 10);
            QWheelEvent turn(at, Grid->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120 * Notches), Qt::NoButton,
                             Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(Grid->viewport(), &turn);
        };
    };
    const int lines = QApplication::wheelScrollLines();
    // Record: the dataset's row afterwards; Top: the first row shown, -1 where it only
    // has to show the record.
    const struct {
        const char* What;
        std::function<void()> Act;
        int Record;
        int Top;
    } cases[] = {
        {"Down", key(Qt::Key_Down), 1, 0},
        {"PageDown", key(Qt::Key_PageDown), 1 + full, -1},
        {"Ctrl+End", key(Qt::Key_End, Qt::ControlModifier), Rows - 1, Rows - full},
        {"Up", key(Qt::Key_Up), Rows - 2, Rows - full},
        {"PageUp", key(Qt::Key_PageUp), Rows - 2 - full, -1},
        {"scroll bar", [&] { bar.setValue(1000); }, Rows - 2 - full, 1000},
        {"wheel down", wheel(2), Rows - 2 - full, 1000 + 2 * lines},
        {"wheel up", wheel(-1), Rows - 2 - full, 1000 + lines},
        {"click on the third row shown", click(2), 1002 + lines, 1000 + lines},
        {"Down from the last row shown", [&] { bar.setValue(1003 + lines - (full - 1)); key(Qt::Key_Down)(); },
         1003 + lines, 1004 + lines - full},
        // The window moves by a row and the current cell stays at the same place of it.
        {"Down at the last row shown", key(Qt::Key_Down), 1004 + lines, 1005 + lines - full},
        {"Down after scrolling the record away", [&] { bar.setValue(10); key(Qt::Key_Down)(); }, 1005 + lines, -1},
        {"Ctrl+Home", key(Qt::Key_Home, Qt::ControlModifier), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        c.Act();
        const int top = Grid->TopRow();
        EXPECT_EQ(top, c.Top < 0 ? top : c.Top);
        EXPECT_EQ(bar.value(), top);
        EXPECT_EQ(Table->RecNo(), c.Record + 1);
        EXPECT_EQ(Table->FieldByName(u"ID")->AsInteger(), c.Record + 1);
        const bool shown = c.Record >= top && c.Record < top + full;
        EXPECT_EQ(Grid->CurrentRow(), shown ? c.Record : -1);
        EXPECT_EQ(Grid->selectionModel()->hasSelection(), shown);
        // The selection is the current cell alone (a key's move replaces both at once).
        const QModelIndexList selected = Grid->selectionModel()->selectedIndexes();
        EXPECT_EQ(selected.size(), shown ? 1 : 0);
        if (shown && !selected.isEmpty()) {
            EXPECT_EQ(selected.front(), Grid->currentIndex());
        }
        EXPECT_TRUE(shown || c.Top >= 0) << "a move shows its record";
        // The view's rows are the screen's, each the record at its place.
        const QAbstractItemModel& view = *Grid->model();
        EXPECT_LE(view.rowCount(), full + 1);
        EXPECT_EQ(view.data(view.index(0, 0)).toString(), QString::number(top + 1));
        EXPECT_EQ(view.data(view.index(full - 1, 1)).toString(), Name(top + full));
        EXPECT_EQ(view.headerData(0, Qt::Vertical).toInt(), top + 1);
    }
    EXPECT_TRUE(Boxes.isEmpty()) << Boxes.join('|').toStdString();
}

// Shrinking the grid drops rows from the window: the view moves its current cell off
// them, but the record stays where it was; growing it shows the record again.
TEST_F(GridTest, ResizingTheGridNeverMovesTheRecord) {
    OpenTable(300);
    const int full = Grid->verticalScrollBar()->pageStep();
    ASSERT_GE(full, 4);
    Grid->GoToRow(full - 1, 1);
    ASSERT_EQ(Table->RecNo(), full);
    const QSize size = Grid->size();
    Grid->resize(size.width(), size.height() / 2);
    QCoreApplication::processEvents();
    EXPECT_LT(Grid->verticalScrollBar()->pageStep(), full);
    EXPECT_EQ(Table->RecNo(), full);
    EXPECT_EQ(Grid->CurrentRow(), -1);
    Grid->resize(size);
    QCoreApplication::processEvents();
    EXPECT_EQ(Table->RecNo(), full);
    EXPECT_EQ(Grid->CurrentRow(), full - 1);
    EXPECT_EQ(Grid->currentIndex().column(), 1);
}

// Closing and opening the table again lays the grid out as the first opening did,
// without waiting for the event loop: the same rows on the screen, scroll bar,
// viewport and current cell.
TEST_F(GridTest, ATableOpenedAgainIsLaidOutAtOnce) {
    OpenTable(300);
    QCoreApplication::processEvents();
    const int shown = Grid->model()->rowCount();
    const int page = Grid->verticalScrollBar()->pageStep();
    const int last = Grid->verticalScrollBar()->maximum();
    const QRect viewport = Grid->viewport()->geometry();
    ASSERT_GE(shown, 4);
    ASSERT_EQ(Grid->CurrentRow(), 0);
    Table->Close();
    EXPECT_EQ(Grid->model()->rowCount(), 0);
    EXPECT_EQ(Grid->model()->columnCount(), 0);
    EXPECT_EQ(Grid->verticalScrollBar()->maximum(), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(Grid->horizontalHeader()->count(), 0);
    Table->Open();
    EXPECT_EQ(Grid->horizontalHeader()->count(), 2);
    EXPECT_EQ(Grid->model()->rowCount(), shown);
    EXPECT_EQ(Grid->verticalScrollBar()->pageStep(), page);
    EXPECT_EQ(Grid->verticalScrollBar()->maximum(), last);
    EXPECT_EQ(Grid->viewport()->geometry(), viewport);
    EXPECT_EQ(Grid->CurrentRow(), 0);
    EXPECT_EQ(Grid->RowAt(0), 0);
    EXPECT_EQ(Cell(0, 1), Name(1));
}

// The columns fit the first screen when the table opens; a later screen with longer
// texts (Ctrl+End, a scroll-bar jump) widens them up to the cap, so that the last
// screen's keys are shown whole. They never narrow again, and a column resized since
// the fit keeps its width.
TEST_F(GridTest, ColumnsWidenForTheLongerTextsOfALaterScreen) {
    constexpr int Rows = 300;
    constexpr int Short = 100;  // rows with short texts, more than a screen
    const auto big = [](int Row) { return Row < Short ? Row + 1 : 1000000000 + Row; };
    const auto name = [](int Row) {
        return Row < Short ? u"n" + platform::Utf8ToWide(std::to_string(Row + 1))
                           : u"a name far longer than the column may ever be, " +
                                 platform::Utf8ToWide(std::to_string(Row + 1));
    };
    const auto mid = [](int Row) {
        return Row < Short ? u"m" : u"mid" + platform::Utf8ToWide(std::to_string(1000000 + Row));
    };
    OpenTable(Rows,
              {{"ID", qr4::aftInteger}, {"NAME", qr4::aftString, 60}, {"BIG", qr4::aftInteger}, {"MID", qr4::aftString, 20}},
              [&](platform::TDataSet& T, int Row) {
                  T.FieldByName(u"ID")->SetAsInteger(Row + 1);
                  T.FieldByName(u"NAME")->SetAsString(name(Row));
                  T.FieldByName(u"BIG")->SetAsInteger(big(Row));
                  T.FieldByName(u"MID")->SetAsString(mid(Row));
              });
    (void)Grid->viewport()->grab();
    const int cap = converter::TDBGrid::MaxColumnChars * Grid->fontMetrics().averageCharWidth();
    const int firstName = Grid->columnWidth(1);
    const int firstBig = Grid->columnWidth(2);
    ASSERT_LT(firstName, cap);
    EXPECT_EQ(Grid->CellToolTip(0, 1).toStdString(), "");

    // Ctrl+End: the last screen's numbers are whole; the names are cut at the cap.
    Grid->setFocus();
    QTest::keyClick(Grid.get(), Qt::Key_End, Qt::ControlModifier);
    (void)Grid->viewport()->grab();
    ASSERT_EQ(Grid->CurrentRow(), Rows - 1);
    EXPECT_GT(Grid->columnWidth(2), firstBig);
    EXPECT_EQ(Grid->ShownText(Rows - 1, 2).toStdString(), std::to_string(big(Rows - 1)));
    EXPECT_EQ(Grid->CellToolTip(Rows - 1, 2).toStdString(), "");
    EXPECT_EQ(Grid->ShownText(Rows - 1, 0).toStdString(), std::to_string(Rows));
    for (int row = Grid->TopRow(); row < Rows; ++row)
        EXPECT_EQ(Grid->ShownText(row, 3).toStdString(), platform::WideToUtf8(mid(row))) << row;
    EXPECT_EQ(Grid->columnWidth(1), cap);
    EXPECT_EQ(Grid->CellToolTip(Rows - 1, 1).toStdString(), platform::WideToUtf8(name(Rows - 1)));

    // Back to the first screen: nothing narrows. A column the user resized keeps its
    // width on a new screen; the others still follow the fit.
    const int grownBig = Grid->columnWidth(2);
    QTest::keyClick(Grid.get(), Qt::Key_Home, Qt::ControlModifier);
    (void)Grid->viewport()->grab();
    ASSERT_EQ(Grid->CurrentRow(), 0);
    EXPECT_EQ(Grid->columnWidth(1), cap);
    EXPECT_EQ(Grid->columnWidth(2), grownBig);
    Grid->setColumnWidth(1, firstName);
    Grid->setColumnWidth(2, firstBig);
    Grid->verticalScrollBar()->setValue(Rows / 2);
    (void)Grid->viewport()->grab();
    ASSERT_EQ(Grid->TopRow(), Rows / 2);
    EXPECT_EQ(Grid->columnWidth(1), firstName);
    EXPECT_EQ(Grid->columnWidth(2), firstBig);
    EXPECT_NE(Grid->CellToolTip(Rows / 2, 2), "");
}

// A fitted column shows its texts whole also in fonts whose glyphs are fractions of a
// pixel wide, where a text is exactly as wide as the room the fit gave it.
TEST_F(GridTest, AFittedColumnShowsItsTextsWholeInAnyFontSize) {
    constexpr int Rows = 60;
    const auto text = [](int Row) { return u"name" + platform::Utf8ToWide(std::to_string(3999960 + Row)); };
    OpenTable(Rows, {{"ID", qr4::aftInteger}, {"NAME", qr4::aftString, 20}}, [&](platform::TDataSet& T, int Row) {
        T.FieldByName(u"ID")->SetAsInteger(Row + 1);
        T.FieldByName(u"NAME")->SetAsString(text(Row));
    });
    for (const double points : {7.3, 8.6, 9.2, 9.7, 10.1, 10.4, 11.3, 12.6, 13.9, 15.5}) {
        QFont font = Grid->font();
        font.setPointSizeF(points);
        Grid->setFont(font);
        Grid->FitColumns();
        (void)Grid->viewport()->grab();
        for (int row = Grid->TopRow(); row < Grid->TopRow() + Grid->model()->rowCount() && row < Rows; ++row)
            EXPECT_EQ(Grid->ShownText(row, 1).toStdString(), platform::WideToUtf8(text(row))) << points << " pt";
    }
}

// Moving the window changes the vertical scroll bar's range only when the rows do: the
// view's own settings of the bar while it lays itself out are not signalled, and the
// bar still shows and hides with the table's rows.
TEST_F(GridTest, TheScrollBarSignalsOnlyRealChangesOfItsRange) {
    constexpr int Rows = 3000;
    OpenTable(Rows);
    QCoreApplication::processEvents();
    QScrollBar& bar = *Grid->verticalScrollBar();
    const int full = bar.pageStep();
    ASSERT_GE(full, 3);
    ASSERT_TRUE(bar.isVisible());
    int rangeChanges = 0;
    QObject::connect(&bar, &QScrollBar::rangeChanged, Grid.get(), [&] { ++rangeChanges; });
    const auto press = [this](Qt::Key Key, Qt::KeyboardModifiers Modifiers) {
        QKeyEvent event(QEvent::KeyPress, Key, Modifiers);
        QCoreApplication::sendEvent(Grid.get(), &event);
    };
    press(Qt::Key_End, Qt::ControlModifier);
    press(Qt::Key_PageUp, Qt::NoModifier);
    press(Qt::Key_Home, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(rangeChanges, 0);
    EXPECT_EQ(bar.maximum(), Rows - full);
    EXPECT_EQ(bar.value(), 0);
    EXPECT_EQ(Table->RecNo(), 1);
    const QSize size = Grid->size();
    Grid->resize(size.width(), size.height() / 2);
    QCoreApplication::processEvents();
    EXPECT_GE(rangeChanges, 1);
    EXPECT_EQ(bar.maximum(), Rows - bar.pageStep());
    Table->Close();
    QCoreApplication::processEvents();
    EXPECT_EQ(bar.maximum(), 0);
    EXPECT_FALSE(bar.isVisible());
    Table->Open();
    QCoreApplication::processEvents();
    EXPECT_EQ(bar.maximum(), Rows - bar.pageStep());
    EXPECT_TRUE(bar.isVisible());
}

// A row header shown widens with the numbers of the rows on the screen.
TEST_F(GridTest, AShownRowHeaderFollowsTheWindowsNumbers) {
    OpenTable(3000);
    Grid->verticalHeader()->show();
    QCoreApplication::processEvents();
    const int narrow = Grid->verticalHeader()->width();
    ASSERT_GT(narrow, 0);
    QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
    QCoreApplication::sendEvent(Grid.get(), &end);
    QCoreApplication::processEvents();
    EXPECT_EQ(Grid->verticalHeader()->model()->headerData(0, Qt::Vertical).toInt(), Grid->TopRow() + 1);
    EXPECT_GT(Grid->verticalHeader()->width(), narrow);
    EXPECT_EQ(Grid->viewport()->x(), Grid->verticalHeader()->width() + Grid->frameWidth());
}

// A cell edited away from the table's start is the record at its place, and the edit
// is kept when the window moves on.
TEST_F(GridTest, AnEditInAScrolledWindowGoesToItsRecord) {
    constexpr int Rows = 3000;
    OpenTable(Rows);
    Grid->verticalScrollBar()->setValue(1000);
    const QModelIndex cell = Grid->model()->index(2, 1);
    QTest::mouseClick(Grid->viewport(), Qt::LeftButton, {}, Grid->visualRect(cell).center());
    ASSERT_EQ(Table->RecNo(), 1003);
    Grid->edit(cell);
    auto* editor = Grid->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->setText(QStringLiteral("edited"));
    QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
    QCoreApplication::sendEvent(Grid.get(), &end);
    EXPECT_EQ(Table->State(), platform::dsBrowse);
    EXPECT_EQ(Table->RecNo(), Rows);
    EXPECT_TRUE(Boxes.isEmpty()) << Boxes.join('|').toStdString();
    for (const int row : {1001, 1002, 1003}) {
        EXPECT_EQ(Cell(row, 1), row == 1002 ? "edited" : Name(row + 1)) << row;
    }
}

// The grid over AllTypes of the plain sample, in the older pane.
class CellsTest : public MainWindowTest {
protected:
    converter::TDBGrid& ShowAllTypes() {
        const std::string path = PathOf("plain.qdb");
        converter::MakeSampleDatabase(converter::TSampleKind::Plain, path);
        Type("eDB4File", path);
        Click("bn4OpenClose");
        const auto tables = Texts(Find<QListWidget>("lb4Tables"), false);
        const auto allTypes = std::find(tables.begin(), tables.end(), "AllTypes");
        if (allTypes == tables.end()) throw std::logic_error("no AllTypes");
        ClickItem("lb4Tables", static_cast<int>(allTypes - tables.begin()));
        auto& grid = Find<converter::TDBGrid>("DBGrid1");
        (void)grid.viewport()->grab();
        return grid;
    }
    static int Column(const TDataSetModel& Model, const QString& Name) {
        for (int i = 0; i < Model.columnCount(); ++i)
            if (Model.headerData(i, Qt::Horizontal).toString() == Name) return i;
        return -1;
    }
};

// BLOBs show their size, memos the start of their first line; neither is edited in the
// grid. Row 1 holds the smallest values: one byte, and "a".
TEST_F(CellsTest, BlobAndMemoCellsShowTheirSizeOrTheirText) {
    auto& model = ShowAllTypes().Model();
    const struct {
        const char* Field;
        const char* Text;
    } cases[] = {{"FBlob", "(BLOB) 1 byte"}, {"FGraphic", "(BLOB) 1 byte"}, {"FMemo", "a"},
                 {"FFormattedMemo", "a"},     {"FWideMemo", "a"}};
    for (const auto& c : cases) {
        const int i = Column(model, QString::fromLatin1(c.Field));
        ASSERT_GE(i, 0) << c.Field;
        EXPECT_EQ(model.data(model.index(1, i)).toString(), c.Text) << c.Field;
        EXPECT_FALSE(model.flags(model.index(1, i)).testFlag(Qt::ItemIsEditable)) << c.Field;
    }
    // The largest: 5000 bytes; a memo's first line of the sample text, cut before its
    // line break.
    EXPECT_EQ(model.data(model.index(2, Column(model, "FBlob"))).toString(), "(BLOB) 5000 bytes");
    EXPECT_EQ(model.data(model.index(2, Column(model, "FMemo"))).toString(),
              QString::fromUtf8("Quorandel sample text: the quick brown fox jumps over the lazy dog 0123456789.\u2026"));
    EXPECT_EQ(model.data(model.index(3, Column(model, "FWideMemo"))).toString(),
              QString::fromUtf8("Wide memo \u00E9\u20AC \U0001F600\u2026"));
}

// A memo shows its text up to the first line break, at most 100 characters, with
// "…" when it goes on; a BLOB without bytes shows its size, a NULL one "NULL".
TEST_F(CellsTest, AMemoShowsTheStartOfItsFirstLine) {
    const std::string path = PathOf("memos_6.qdb");
    const std::u16string letters(150, u'x');
    const struct {
        std::u16string Memo;
        const char* Shown;
    } cases[] = {
        {u"line one\r\nline two", "line one\u2026"},
        {letters, nullptr},
        {u"short", "short"},
        {u"\nafter a break", "\u2026"},
    };
    MakeCurrent(path, [&](qrd::TQRDDatabase& Db) {
        AddTable5(Db, "Memos", {{"ID", qr4::aftInteger}, {"M", qr4::aftMemo}, {"W", qr4::aftWideMemo}},
                  static_cast<int>(std::size(cases)), [&](platform::TDataSet& T, int Row) {
                      T.FieldByName(u"ID")->SetAsInteger(Row + 1);
                      T.FieldByName(u"M")->SetAsString(cases[Row].Memo);
                      T.FieldByName(u"W")->SetAsString(cases[Row].Memo);
                  });
    });
    Type("eDB5File", path);
    Click("bn5BetaOpenClose");
    ClickItem("lb5Tables", 0);
    const TDataSetModel& model = Find<converter::TDBGrid>("DBGrid2").Model();
    ASSERT_EQ(model.rowCount(), static_cast<int>(std::size(cases)));
    for (int row = 0; row < model.rowCount(); ++row) {
        const QString expected = cases[row].Shown != nullptr
                                     ? QString::fromUtf8(cases[row].Shown)
                                     : QString(100, QLatin1Char('x')) + QChar(0x2026);
        EXPECT_EQ(model.data(model.index(row, 1)).toString(), expected) << row;
        EXPECT_EQ(model.data(model.index(row, 2)).toString(), expected) << row;
    }
}

// Every cell is one line: numbers right-aligned and cut in the middle, other texts at
// the end; a cut cell's tooltip is its whole text; columns fit their first screen.
TEST_F(CellsTest, CellsAreOneLineWideEnoughAndCutWithTheirWholeTextInTheTooltip) {
    converter::TDBGrid& grid = ShowAllTypes();
    const TDataSetModel& model = grid.Model();
    EXPECT_FALSE(grid.wordWrap());
    const int cap = converter::TDBGrid::MaxColumnChars * grid.fontMetrics().averageCharWidth();
    const int fDouble = Column(model, "FDouble");
    ASSERT_GE(fDouble, 0);
    const QString largest = model.data(model.index(2, fDouble)).toString();
    ASSERT_TRUE(largest.endsWith("E308")) << largest.toStdString();
    EXPECT_GE(grid.columnWidth(fDouble), std::min(grid.fontMetrics().horizontalAdvance(largest), cap));
    EXPECT_LE(grid.columnWidth(fDouble), cap);
    EXPECT_EQ(grid.ShownText(2, fDouble), largest);
    EXPECT_EQ(grid.CellToolTip(2, fDouble), "");
    for (const char* field : {"FDouble", "FInteger", "FCurrency", "FSmallint", "FSingle"})
        EXPECT_EQ(model.data(model.index(2, Column(model, field)), Qt::TextAlignmentRole).toInt(),
                  int(Qt::AlignRight | Qt::AlignVCenter))
            << field;
    EXPECT_FALSE(model.data(model.index(2, Column(model, "FString")), Qt::TextAlignmentRole).isValid());

    grid.setColumnWidth(fDouble, 60);
    const QString cut = grid.ShownText(2, fDouble);
    const qsizetype dots = cut.indexOf(QChar(0x2026));
    EXPECT_GT(dots, 0) << cut.toStdString();
    EXPECT_LT(dots, cut.size() - 1) << cut.toStdString();
    EXPECT_TRUE(cut.endsWith("E308")) << cut.toStdString();
    EXPECT_EQ(grid.CellToolTip(2, fDouble), largest);
    const int fString = Column(model, "FString");
    grid.setColumnWidth(fString, 60);
    EXPECT_TRUE(grid.ShownText(3, fString).endsWith(QChar(0x2026))) << grid.ShownText(3, fString).toStdString();
    EXPECT_EQ(grid.CellToolTip(3, fString), model.data(model.index(3, fString)).toString());
}

// Row 0 of AllTypes is NULL in every field but its key.
TEST_F(CellsTest, NullCellsShowNullInItalicsAndAreEditedEmpty) {
    const TDataSetModel& model = ShowAllTypes().Model();
    for (int i = 0; i < model.columnCount(); ++i) {
        // The key and the autoincrement fields are numbered in every row.
        const QString name = model.headerData(i, Qt::Horizontal).toString();
        if (name == "ID" || name.startsWith("FAutoInc")) continue;
        const QModelIndex cell = model.index(0, i);
        const std::string field = model.headerData(i, Qt::Horizontal).toString().toStdString();
        EXPECT_EQ(model.data(cell).toString(), "NULL") << field;
        EXPECT_TRUE(model.data(cell, Qt::FontRole).value<QFont>().italic()) << field;
        EXPECT_EQ(model.data(cell, Qt::ForegroundRole).value<QColor>(),
                  QGuiApplication::palette().color(QPalette::PlaceholderText))
            << field;
        EXPECT_EQ(model.data(cell, Qt::EditRole).toString(), "") << field;
    }
    // A value that is there is neither italic nor dimmed.
    EXPECT_FALSE(model.data(model.index(1, Column(model, "FString")), Qt::FontRole).isValid());
}

// Bytes show and are typed as hexadecimal pairs; anything else is refused with the box
// and the edit cancelled.
TEST_F(CellsTest, BytesAreShownAndTypedInHexadecimal) {
    TDataSetModel& model = ShowAllTypes().Model();
    const int bytes = Column(model, "FVarBytes");
    ASSERT_GE(bytes, 0);
    EXPECT_EQ(model.data(model.index(1, bytes)).toString(),
              "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_TRUE(model.setData(model.index(3, bytes), "0a 0B"));
    EXPECT_TRUE(model.PostPendingEdit());
    Form->QRD4Table->First();
    Form->QRD4Table->MoveBy(3);
    const std::vector<uint8_t> stored =
        static_cast<platform::TBytesField*>(Form->QRD4Table->FieldByName(u"FVarBytes"))->AsBytes();
    ASSERT_GE(stored.size(), 2u);
    EXPECT_EQ(stored[0], 0x0A);
    EXPECT_EQ(stored[1], 0x0B);
    const QString before = model.data(model.index(2, bytes)).toString();
    EXPECT_FALSE(model.setData(model.index(2, bytes), "xyz"));
    EXPECT_EQ(Boxes, QStringList{converter::BytesTypingError});
    EXPECT_EQ(Form->QRD4Table->State(), platform::dsBrowse);
    EXPECT_EQ(model.data(model.index(2, bytes)).toString(), before);
}

// A table of 200,000 records in the current pane: the grid reports every row, shows
// the highest key at the end, and holds no more than its window meanwhile.
TEST_F(MainWindowTest, ALargeTableScrollsToItsEndWithinTheRowWindow) {
    constexpr int Rows = 200000;
    const std::string path = PathOf("large_5.qdb");
    MakeCurrent(path, [](qrd::TQRDDatabase& Db) {
        AddTable5(Db, "Big", IdName(), 0, FillIdName);
        qrd::TQRDTable table(nullptr);
        table.SetDatabaseName(Db.DatabaseName());
        table.SetTableName(u"Big");
        table.Open();
        Db.StartTransaction();
        for (int row = 0; row < Rows; ++row) {
            table.Append();
            FillIdName(table, row);
            table.Post();
        }
        Db.Commit();
    });
    Type("eDB5File", path);
    Click("bn5BetaOpenClose");
    ClickItem("lb5Tables", 0);
    auto& grid = Find<converter::TDBGrid>("DBGrid2");
    TDataSetModel& model = grid.Model();
    ASSERT_EQ(model.rowCount(), Rows) << LogLines().join(QLatin1Char('|')).toStdString();
    // The view itself is given only the rows on the screen.
    EXPECT_LE(grid.model()->rowCount(), grid.verticalScrollBar()->pageStep() + 1);
    EXPECT_EQ(grid.verticalScrollBar()->maximum(), Rows - grid.verticalScrollBar()->pageStep());
    grid.scrollToBottom();
    (void)grid.viewport()->grab();
    const int lastShown = grid.RowAt(grid.viewport()->height() - 1);
    EXPECT_EQ(lastShown < 0 ? model.rowCount() - 1 : lastShown, Rows - 1);
    EXPECT_GE(model.FetchedRows(), 1);
    EXPECT_EQ(model.data(model.index(Rows - 1, 0)).toString(), QString::number(Rows));
    for (const int row : {100000, 150001, 64, 199000}) {
        grid.ScrollToRow(row, QAbstractItemView::PositionAtTop);
        (void)grid.viewport()->grab();
        EXPECT_EQ(model.data(model.index(row, 0)).toString(), QString::number(row + 1));
    }
    EXPECT_LE(model.PeakFetchedRows(), TDataSetModel::MaxFetchedRows);
}

}  // namespace
}  // namespace converter_test
