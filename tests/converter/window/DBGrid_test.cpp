#include "converter/window/DBGrid.h"

#include <QScrollBar>
#include <random>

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

TEST_F(GridTest, AnEditedCellIsPostedWhenTheGridLeavesItsRow) {
    OpenTable(20);
    ASSERT_TRUE(Model().setData(Model().index(3, 1), QStringLiteral("changed")));
    EXPECT_EQ(Table->State(), platform::dsEdit);
    EXPECT_EQ(Table->RecNo(), 4);
    EXPECT_EQ(Cell(3, 1), "changed");
    Grid->setCurrentIndex(Model().index(3, 1));
    Grid->setCurrentIndex(Model().index(7, 1));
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
    EXPECT_EQ(Grid->currentIndex().row(), 0);
    Table->MoveBy(5);
    EXPECT_EQ(Grid->currentIndex().row(), 5);
    Table->Last();
    EXPECT_EQ(Grid->currentIndex().row(), 299);
    Grid->setCurrentIndex(Model().index(150, 0));
    EXPECT_EQ(Table->RecNo(), 151);
    Grid->setCurrentIndex(Model().index(140, 0));
    EXPECT_EQ(Table->RecNo(), 141);
    EXPECT_EQ(Table->FieldByName(u"ID")->AsInteger(), 141);
    // Far jumps to the ends (Ctrl+End, Ctrl+Home) land on the last and first records.
    for (const int row : {299, 0, 299}) {
        Grid->setCurrentIndex(Model().index(row, 0));
        EXPECT_EQ(Table->RecNo(), row + 1);
        EXPECT_EQ(Table->FieldByName(u"ID")->AsInteger(), row + 1);
    }
}

TEST_F(MainWindowTest, BlobAndMemoCellsShowTheirKind) {
    const std::string path = PathOf("plain.qdb");
    converter::MakeSampleDatabase(converter::TSampleKind::Plain, path);
    Type("eDB4File", path);
    Click("bn4OpenClose");
    const auto tables = Texts(Find<QListWidget>("lb4Tables"), false);
    const auto allTypes = std::find(tables.begin(), tables.end(), "AllTypes");
    ASSERT_NE(allTypes, tables.end());
    ClickItem("lb4Tables", static_cast<int>(allTypes - tables.begin()));
    auto& model = Find<converter::TDBGrid>("DBGrid1").Model();
    const auto column = [&](const QString& Name) {
        for (int i = 0; i < model.columnCount(); ++i)
            if (model.headerData(i, Qt::Horizontal).toString() == Name) return i;
        return -1;
    };
    const struct {
        const char* Field;
        const char* Text;
    } cases[] = {{"FBlob", "(BLOB)"}, {"FMemo", "(MEMO)"}, {"FFormattedMemo", "(MEMO)"}, {"FWideMemo", "(MEMO)"}};
    for (const auto& c : cases) {
        const int i = column(QString::fromLatin1(c.Field));
        ASSERT_GE(i, 0) << c.Field;
        EXPECT_EQ(model.data(model.index(1, i)).toString(), c.Text) << c.Field;
        EXPECT_FALSE(model.flags(model.index(1, i)).testFlag(Qt::ItemIsEditable)) << c.Field;
    }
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
    grid.scrollToBottom();
    (void)grid.viewport()->grab();
    const int lastShown = grid.rowAt(grid.viewport()->height() - 1);
    EXPECT_EQ(lastShown < 0 ? model.rowCount() - 1 : lastShown, Rows - 1);
    EXPECT_GE(model.FetchedRows(), 1);
    EXPECT_EQ(model.data(model.index(Rows - 1, 0)).toString(), QString::number(Rows));
    for (const int row : {100000, 150001, 64, 199000}) {
        grid.scrollTo(model.index(row, 0), QAbstractItemView::PositionAtTop);
        (void)grid.viewport()->grab();
        EXPECT_EQ(model.data(model.index(row, 0)).toString(), QString::number(row + 1));
    }
    EXPECT_LE(model.PeakFetchedRows(), TDataSetModel::MaxFetchedRows);
}

}  // namespace
}  // namespace converter_test
