/*
 * Opens single values of the main window's grids in viewers and checks their titles, pages, size
 * labels and saved bytes. Each test makes a database, opens it through the window's own controls
 * with Show, and reaches a viewer by double click, cell menu or a direct call of ViewValue. The
 * save dialog is replaced by a function that answers with SaveTo, so a test sets SaveTo before it
 * calls SaveAs.
 */
#include "converter/window/ValueViewer.h"

#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTabWidget>
#include <fstream>
#include <iterator>

#include "converter/core/HexDump.h"
#include "converter/window/FileDialog.h"
#include "platform/db/Fields.h"
#include "tests/converter/window/WindowFixture.h"

namespace converter_test {
namespace {

class ValueViewerTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        SavedSaver = converter::SaveFileDialog();
        converter::SaveFileDialog() = [this](QWidget*, const std::string&, std::string& Name) {
            Name = SaveTo;
            // An empty SaveTo plays a cancelled save dialog.
            return !SaveTo.empty();
        };
    }
    void TearDown() override {
        // The viewers are children of Window, so they are deleted while it still exists.
        // findChildren returns a list of its own, which deleting the children does not change.
        for (converter::TValueViewer* viewer : Window->findChildren<converter::TValueViewer*>()) delete viewer;
        converter::SaveFileDialog() = SavedSaver;
        MainWindowTest::TearDown();
    }
    // Shows the table at Index of the pane's list.
    converter::TDBGrid& Show(bool Older, const std::string& Path, const std::string& Table) {
        // The same clicks serve both panes; only the names of the controls differ.
        Type(Older ? "eDB4File" : "eDB5File", Path);
        Click(Older ? "bn4OpenClose" : "bn5BetaOpenClose");
        const char* list = Older ? "lb4Tables" : "lb5Tables";
        const auto tables = Texts(Find<QListWidget>(list), false);
        const auto found = std::find(tables.begin(), tables.end(), Table);
        // Throws instead of asserting, because gtest's ASSERT macros need a function that returns
        // void.
        if (found == tables.end()) throw std::logic_error("no table " + Table);
        ClickItem(list, static_cast<int>(found - tables.begin()));
        // The grid is drawn once before it is handed out, so that the rows shown are read as they
        // would be on a screen.
        auto& grid = Find<converter::TDBGrid>(Older ? "DBGrid1" : "DBGrid2");
        (void)grid.viewport()->grab();
        return grid;
    }
    // Finds a column by its header text; -1 means that there is none.
    static int Column(const converter::TDBGrid& Grid, const QString& Name) {
        for (int i = 0; i < Grid.Model().columnCount(); ++i)
            if (Grid.Model().headerData(i, Qt::Horizontal).toString() == Name) return i;
        return -1;
    }
    // Gives null for two or more viewers as well as for none, so the callers also notice a viewer
    // too many.
    converter::TValueViewer* OnlyViewer() const {
        const auto viewers = Window->findChildren<converter::TValueViewer*>();
        return viewers.size() == 1 ? viewers.front() : nullptr;
    }
    static std::vector<uint8_t> FileBytes(const std::string& Path) {
        // Binary mode and stream buffer iterators give the bytes unchanged, with white space and
        // line ends kept. A file that cannot be opened gives an empty vector.
        std::ifstream file(Path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    converter::TSaveFileFn SavedSaver;
    std::string SaveTo;
};

TEST_F(ValueViewerTest, ADoubleClickedBlobOpensOnItsDumpAndSavesItsBytes) {
    const std::string path = PathOf("compressed.qdb");
    converter::MakeSampleDatabase(converter::TSampleKind::Compressed, path);
    converter::TDBGrid& grid = Show(true, path, "Blobs");
    const int column = Column(grid, "BZlib");
    ASSERT_GE(column, 0);
    const auto& model = grid.Model();
    EXPECT_EQ(model.data(model.index(1, column)).toString(), "(BLOB) 1 byte");
    EXPECT_EQ(model.data(model.index(2, column)).toString(), "(BLOB) 102400 bytes");
    EXPECT_EQ(model.data(model.index(3, column)).toString(), "(BLOB) 1048576 bytes");

    // Model() counts the table's rows, while the rows of model() start at the top row shown, hence
    // the subtraction. With TopRow at 0, row 2 is row 2 in both.
    const QRect cell = grid.visualRect(grid.model()->index(2 - grid.TopRow(), column));
    QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, cell.center());
    converter::TValueViewer* viewer = OnlyViewer();
    ASSERT_NE(viewer, nullptr);
    // Titles count rows from 1, so model row 2 is "row 3".
    EXPECT_EQ(viewer->windowTitle(), "Blobs.BZlib, row 3");
    EXPECT_TRUE(viewer->isVisible());
    // It takes the keyboard when it opens: keys go to it without a click into it first.
    QCoreApplication::processEvents();
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_TRUE(viewer->isAncestorOf(QApplication::focusWidget()));
    // Reads the field at the table's current record, which must therefore be the row that was
    // double-clicked; the size of 102400 tells it from its neighbours.
    const std::vector<uint8_t> stored =
        static_cast<platform::TBlobField*>(Form->QRD4Table->FieldByName(u"BZlib"))->AsBytes();
    ASSERT_EQ(stored.size(), 102400u);
    EXPECT_EQ(viewer->Value().Bytes, stored);
    EXPECT_EQ(viewer->findChild<QLabel*>("lSize")->text(), "102400 bytes");
    auto* pages = viewer->findChild<QTabWidget*>("tcPages");
    EXPECT_EQ(pages->tabText(pages->currentIndex()), "Hex");
    const QAbstractItemModel& dump = *viewer->findChild<QListView*>("lvHex")->model();
    // A dump line covers 16 bytes, which makes 6400 lines here.
    EXPECT_EQ(dump.rowCount(), 102400 / 16);
    EXPECT_EQ(dump.data(dump.index(0, 0)).toString().toStdString(),
              converter::HexDumpLine(std::span<const uint8_t>(stored.data(), 16), 0));

    SaveTo = PathOf("saved.bin");
    EXPECT_TRUE(viewer->SaveAs());
    EXPECT_EQ(FileBytes(SaveTo), stored);
    // Escape closes it, and a closed viewer is deleted.
    const QPointer<converter::TValueViewer> open(viewer);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // processEvents does not carry out deferred deletes from the current loop level, so they are
    // sent explicitly. The check below accepts a viewer that is gone or merely hidden.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(open.isNull() || !open->isVisible());
}

// Any cell's menu opens the viewer; a memo opens on its text with its characters counted.
TEST_F(ValueViewerTest, AMemoOpensOnItsText) {
    const std::string path = PathOf("plain.qdb");
    converter::MakeSampleDatabase(converter::TSampleKind::Plain, path);
    converter::TDBGrid& grid = Show(true, path, "AllTypes");
    const int column = Column(grid, "FWideMemo");
    std::unique_ptr<QMenu> menu = grid.CellMenu(3, column);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().front()->text(), QString::fromUtf8("View value\u2026"));
    menu->actions().front()->trigger();
    converter::TValueViewer* viewer = OnlyViewer();
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->windowTitle(), "AllTypes.FWideMemo, row 4");
    // The stored line end is CR LF, but QPlainTextEdit gives back a single LF, so the expected
    // text is converted for that comparison only.
    const QString text = QString::fromUtf8("Wide memo \u00E9\u20AC \U0001F600\r\nsecond line");
    EXPECT_EQ(viewer->findChild<QPlainTextEdit*>("mText")->toPlainText(), QString(text).replace("\r\n", "\n"));
    auto* pages = viewer->findChild<QTabWidget*>("tcPages");
    EXPECT_EQ(pages->tabText(pages->currentIndex()), "Text");
    // Bytes count UTF-16 units and characters count code points. The text has 28 units, thus 56
    // bytes, but 27 characters, because the emoji takes two units; CR and LF count as one each.
    const qsizetype bytes = text.size() * 2;
    EXPECT_EQ(viewer->findChild<QLabel*>("lSize")->text(),
              QStringLiteral("%1 bytes, %2 characters").arg(bytes).arg(text.toUcs4().size()));
}

TEST_F(ValueViewerTest, AValueOverSixteenMebibytesShowsItsStartAndSavesWhole) {
    // 20971520 bytes, 4 MiB more than the viewer shows.
    constexpr size_t Size = 20u * 1024 * 1024;
    const std::string path = PathOf("large_6.qdb");
    std::vector<uint8_t> value(Size);
    // i * 31 alone would repeat every 256 bytes. The added i >> 16 shifts the pattern by one every
    // 64 KiB: byte 0 is 0 and byte 65536 is 1, so swapped or repeated neighbouring blocks of that
    // size would be noticed.
    for (size_t i = 0; i < Size; ++i) value[i] = static_cast<uint8_t>(i * 31 + (i >> 16));
    MakeCurrent(path, [&](qrd::TQRDDatabase& Db) {
        AddTable5(Db, "Large", {{"ID", qr4::aftInteger}, {"B", qr4::aftBlob}}, 1, [&](platform::TDataSet& T, int) {
            T.FieldByName(u"ID")->SetAsInteger(1);
            static_cast<platform::TBlobField*>(T.FieldByName(u"B"))->SetAsBytes(value);
        });
    });
    converter::TDBGrid& grid = Show(false, path, "Large");
    EXPECT_EQ(grid.Model().data(grid.Model().index(0, 1)).toString(), "(BLOB) 20971520 bytes");
    converter::TValueViewer* viewer = grid.ViewValue(0, 1);
    ASSERT_NE(viewer, nullptr);
    ASSERT_NE(viewer->findChild<QLabel*>("lShown"), nullptr);
    EXPECT_EQ(viewer->findChild<QLabel*>("lShown")->text(), "Showing the first 16777216 of 20971520 bytes");
    const QAbstractItemModel& dump = *viewer->findChild<QListView*>("lvHex")->model();
    // The dump stops at the first 16 MiB, 1048576 lines, while the file saved below must hold the
    // whole value.
    EXPECT_EQ(dump.rowCount(), 16777216 / 16);
    SaveTo = PathOf("large.bin");
    EXPECT_TRUE(viewer->SaveAs());
    EXPECT_EQ(FileBytes(SaveTo), value);
    EXPECT_TRUE(Boxes.isEmpty()) << Boxes.join('|').toStdString();
}

}  // namespace
}  // namespace converter_test
