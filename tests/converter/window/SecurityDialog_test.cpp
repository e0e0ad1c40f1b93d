// The security dialog's widgets on the offscreen platform, driven by key and mouse events
// on the controls found by their names; the databases are the encrypted sample kinds.
#include "converter/window/SecurityDialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "converter/tools/SampleDb.h"
#include "converter/window/FileDialog.h"
#include "converter/window/SlotGuard.h"
#include "platform/text/Unicode.h"
#include "tests/platform/os/TempFolder.h"

namespace converter {
namespace {

// Nothing modal may stop a test, so the global ErrorBox and PickFileDialog functions are replaced:
// messages collect in Boxes, and a file picker answers with PickedFile. A test calls Show first,
// then works on Dialog through the helpers, which find the controls by object name.
class SecurityDialogTest : public ::testing::Test {
protected:
    // The samples are made once and shared by the tests of the suite, so a test must leave the
    // files as they are.
    static void SetUpTestSuite() {
        Folder = new platform_test::TempFolder;
        MakeSampleDatabase(TSampleKind::EncryptedPassword, *Folder / "password.qdb");
        MakeSampleDatabase(TSampleKind::EncryptedKey, *Folder / "key.qdb");
    }
    static void TearDownTestSuite() {
        delete Folder;
        Folder = nullptr;
    }

    void SetUp() override {
        qr4::QR4ComponentsStartup();
        SavedBox = ErrorBox();
        SavedPicker = PickFileDialog();
        // Both replacements capture this fixture, so TearDown has to put the saved functions back
        // before the fixture goes.
        ErrorBox() = [this](QWidget*, const QString& Text) { Boxes.push_back(Text.toStdString()); };
        PickFileDialog() = [this](QWidget*, const TOpenDialogParams&, std::string& FileName) {
            FileName = PickedFile;
            // An empty PickedFile plays the user who cancels the picker.
            return !PickedFile.empty();
        };
    }
    void TearDown() override {
        // The dialog goes before the database it was made for, and the engine shuts down only
        // after both are gone.
        Dialog.reset();
        Database.reset();
        OlderDatabase = nullptr;
        ErrorBox() = SavedBox;
        PickFileDialog() = SavedPicker;
        qr4::QR4ComponentsShutdown();
    }

    // The dialog shown and active on the password or the key sample.
    TFormSecurityDialog& Show(bool ByPassword) {
        // A test may call Show more than once. The former dialog is destroyed before its database
        // is replaced, so references and widget pointers from an earlier Show are dead after this
        // line.
        Dialog.reset();
        Database = std::make_unique<qr4::TQR4Database>(nullptr);
        Database->SetDatabaseName("DIALOG4");
        Database->SetDatabaseFileName(platform::Utf8ToWide(*Folder / (ByPassword ? "password.qdb" : "key.qdb")));
        // The constructor takes no database, so these globals are set before the dialog is made.
        IsCurrentEngine = false;
        OlderDatabase = Database.get();
        Dialog = std::make_unique<TFormSecurityDialog>();
        return Reshow();
    }
    // Shows the same dialog again, with whatever its controls still hold, which lets a test look
    // at what closing has left in them. It waits for the window to become active because
    // QApplication::focusWidget, which TypeCell relies on, needs an active window.
    TFormSecurityDialog& Reshow() {
        Dialog->show();
        Dialog->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(Dialog.get()));
        return *Dialog;
    }
    template <class T>
    T* Find(const char* Name) {
        // Both the type and the object name must match, so a right name with the wrong T gives
        // null too. The expectation records the failure but does not end the test.
        T* widget = Dialog->findChild<T*>(QString::fromLatin1(Name));
        EXPECT_NE(widget, nullptr) << Name;
        return widget;
    }
    void Click(const char* Name) { QTest::mouseClick(Find<QWidget>(Name), Qt::LeftButton); }
    // Adds to the text the edit already holds; nothing is cleared here except what the dialog
    // itself clears on the click.
    void Type(const char* Name, const std::string& Text) {
        Click(Name);
        QTest::keyClicks(Find<QWidget>(Name), QString::fromStdString(Text));
    }
    // Clicks a cell of a grid and types Text into its editor, ended with Return.
    void TypeCell(const char* Grid, int Row, int Col, const QString& Text) {
        auto* grid = Find<QTableWidget>(Grid);
        // visualRect answers in viewport coordinates, so the click goes to the viewport and not to
        // the grid.
        const QRect cell = grid->visualRect(grid->model()->index(Row, Col));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        // One click has to open the cell's editor, which then holds the focus. The check on the
        // ancestor below keeps the keys from going to an edit outside the grid.
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_NE(editor, nullptr) << "no cell editor";
        ASSERT_TRUE(grid->isAncestorOf(editor));
        QTest::keyClicks(editor, Text);
        QTest::keyClick(editor, Qt::Key_Return);
        QApplication::processEvents();  // the editor hands its text over in a queued call
    }
    // A cell that was never filled may have no item; it reads as empty text.
    QString Cell(const char* Grid, int Row, int Col) {
        const QTableWidgetItem* item = Find<QTableWidget>(Grid)->item(Row, Col);
        return item != nullptr ? item->text() : QString();
    }
    bool GridEmpty(const char* Grid) {
        // 7 rows of 8 cells, the size the first test checks for both grids.
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 8; ++col)
                if (!Cell(Grid, row, col).isEmpty()) return false;
        return true;
    }

    static platform_test::TempFolder* Folder;
    TErrorBoxFn SavedBox;
    TPickFileFn SavedPicker;
    std::vector<std::string> Boxes;
    std::string PickedFile;
    std::unique_ptr<qr4::TQR4Database> Database;
    std::unique_ptr<TFormSecurityDialog> Dialog;
};

platform_test::TempFolder* SecurityDialogTest::Folder = nullptr;

// The controls are grouped by what governs them: the first two groups are shown or hidden by the
// kind of database, the third is enabled or disabled by the check box IsInitVector.
const char* const PasswordControls[] = {"tPassword", "lbPassword"};
const char* const KeyControls[] = {"lbKeyFile", "lbKey", "KeyGrid", "bnKeyFile", "edKeyfile"};
const char* const VectorControls[] = {"Label14", "InitVectorGrid", "edInitVectorfile", "Label6", "Button3"};

TEST_F(SecurityDialogTest, ShowsThePasswordOrTheKeyControlsAndTheVectorOnesWithTheCheckBox) {
    for (const bool byPassword : {true, false}) {
        SCOPED_TRACE(byPassword ? "password" : "key");
        Show(byPassword);
        // isVisible is true only while the dialog itself is on the screen, so these checks need
        // the Show above.
        for (const char* name : PasswordControls) EXPECT_EQ(Find<QWidget>(name)->isVisible(), byPassword) << name;
        for (const char* name : KeyControls) EXPECT_EQ(Find<QWidget>(name)->isVisible(), !byPassword) << name;
        for (const char* name : VectorControls) EXPECT_FALSE(Find<QWidget>(name)->isEnabled()) << name;
        EXPECT_EQ(Find<QLineEdit>("tPassword")->echoMode(), QLineEdit::Password);
        for (const char* name : {"KeyGrid", "InitVectorGrid"}) {
            const auto* grid = Find<QTableWidget>(name);
            EXPECT_EQ(grid->columnCount(), 8);
            EXPECT_EQ(grid->rowCount(), 7);
            EXPECT_EQ(grid->columnWidth(0), 32);
            EXPECT_TRUE(grid->font().bold());
            EXPECT_EQ(grid->focusPolicy(), Qt::ClickFocus) << "no tab stop";
        }
        EXPECT_EQ(Dialog->minimumSize(), Dialog->maximumSize()) << "fixed size";
        Click("IsInitVector");
        for (const char* name : VectorControls) EXPECT_TRUE(Find<QWidget>(name)->isEnabled()) << name;
        // The second click takes the check box back, which proves that the controls follow it both
        // ways.
        Click("IsInitVector");
        for (const char* name : VectorControls) EXPECT_FALSE(Find<QWidget>(name)->isEnabled()) << name;
    }
    EXPECT_TRUE(Boxes.empty());
}

TEST_F(SecurityDialogTest, OnlyCancelEscapeAndAcceptedValuesCloseIt) {
    TFormSecurityDialog& dialog = Show(false);
    // A plain close, as from the window's frame, is refused; the dialog stays until one of the
    // ways below ends it.
    dialog.close();
    EXPECT_TRUE(dialog.isVisible());
    Click("bnCancel");
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);

    Reshow();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);

    Reshow();
    Type("edKeyfile", "missing.key");
    Click("bnOk");
    EXPECT_TRUE(dialog.isVisible());
    // One refused try gives two messages in this order: first the file that could not be read,
    // then the values as a whole.
    EXPECT_EQ(Boxes, (std::vector<std::string>{"Key file not found or corrupted",
                                               "Incorrect encrypt key or initial vector !"}));
    Click("IsInitVector");
    // Type does not clear the edit, so the path is whole only because "missing.key" is gone from
    // it by now.
    Type("edKeyfile", SampleKeyFileName(*Folder / "key.qdb"));
    // The key file is typed and the vector file picked, so both ways of naming a file are covered.
    // PickedFile is read at the click on Button3 and must be set before it.
    PickedFile = SampleIVFileName(*Folder / "key.qdb");
    Click("Button3");
    EXPECT_EQ(Find<QLineEdit>("edInitVectorfile")->text().toStdString(), PickedFile);
    Click("bnOk");
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Accepted values leave no file names behind in the hidden dialog.
    EXPECT_TRUE(Find<QLineEdit>("edKeyfile")->text().isEmpty());
    EXPECT_TRUE(Find<QLineEdit>("edInitVectorfile")->text().isEmpty());
}

TEST_F(SecurityDialogTest, EnteringOneSourceOfAValueEmptiesTheOther) {
    Show(false);
    // The vector controls take no clicks until the check box has enabled them.
    Click("IsInitVector");
    const struct {
        const char* Grid;
        const char* Edit;
    } Pairs[] = {{"KeyGrid", "edKeyfile"}, {"InitVectorGrid", "edInitVectorfile"}};
    for (const auto& pair : Pairs) {
        SCOPED_TRACE(pair.Grid);
        // The file name comes first, so that the digits typed into the cell have something to
        // empty.
        Type(pair.Edit, "some.file");
        TypeCell(pair.Grid, 0, 0, QStringLiteral("1f"));
        EXPECT_TRUE(Find<QLineEdit>(pair.Edit)->text().isEmpty());
        EXPECT_EQ(Cell(pair.Grid, 0, 0), QStringLiteral("1f"));
        // In this direction a click into the edit is enough; no key is typed before the grid is
        // empty.
        Click(pair.Edit);
        EXPECT_TRUE(GridEmpty(pair.Grid));
    }
}

// Only hexadecimal digits, at most two a cell.
TEST_F(SecurityDialogTest, TheCellEditorTakesTwoHexadecimalDigits) {
    Show(false);
    const struct {
        QString Typed;
        QString Cell;
    } Cases[] = {
        {QStringLiteral("1fG3"), QStringLiteral("1f")},
        {QStringLiteral("zA"), QStringLiteral("A")},
        {QStringLiteral("x"), QString()},
        {QStringLiteral("07"), QStringLiteral("07")},
    };
    int col = 0;
    for (const auto& Case : Cases) {
        // Each case has its own column of row 0, so no text of an earlier case is in the cell.
        TypeCell("KeyGrid", 0, col, Case.Typed);
        EXPECT_EQ(Cell("KeyGrid", 0, col), Case.Cell) << Case.Typed.toStdString();
        ++col;
    }
}

// Cancel drops the secrets typed and keeps what holds none; a wrong password empties the
// edit and keeps the dialog open.
TEST_F(SecurityDialogTest, CancelEmptiesThePasswordAndTheKeyGrid) {
    Show(false);
    Click("IsInitVector");
    TypeCell("KeyGrid", 0, 0, QStringLiteral("AB"));
    TypeCell("InitVectorGrid", 0, 0, QStringLiteral("CD"));
    Click("bnCancel");
    EXPECT_TRUE(GridEmpty("KeyGrid"));
    EXPECT_EQ(Cell("InitVectorGrid", 0, 0), QStringLiteral("CD"));
    EXPECT_TRUE(Find<QCheckBox>("IsInitVector")->isChecked());

    // This is a new dialog on the password sample; nothing entered above carries over.
    TFormSecurityDialog& dialog = Show(true);
    Type("tPassword", "secret");
    Click("bnCancel");
    EXPECT_TRUE(Find<QLineEdit>("tPassword")->text().isEmpty());
    Reshow();
    Type("tPassword", "wrong");
    Click("bnOk");
    EXPECT_TRUE(dialog.isVisible());
    // Exactly one message: the two cancelled rounds before it showed none.
    EXPECT_EQ(Boxes, std::vector<std::string>{"Incorrect password or initial vector !"});
    EXPECT_TRUE(Find<QLineEdit>("tPassword")->text().isEmpty());
}

// The entry the main window uses: modal, true only for accepted values.
TEST_F(SecurityDialogTest, RunSecurityDialogAnswersWhetherTheValuesWereAccepted) {
    qr4::TQR4Database database(nullptr);
    database.SetDatabaseName("RUN4");
    database.SetDatabaseFileName(platform::Utf8ToWide(*Folder / "password.qdb"));
    const auto answer = [](const std::string& Password) {
        // RunSecurityDialog returns only when its dialog has closed, so the answer is queued
        // before the call and runs in the dialog's own event loop. Password is captured by value
        // because answer has returned by then.
        QTimer::singleShot(0, [Password] {
            auto* dialog = qobject_cast<TFormSecurityDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            // An empty password stands for leaving with Escape.
            if (Password.empty()) {
                QTest::keyClick(dialog, Qt::Key_Escape);
                return;
            }
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("tPassword"));
            edit->setText(QString::fromStdString(Password));
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("bnOk")), Qt::LeftButton);
        });
    };
    answer("");
    EXPECT_FALSE(RunSecurityDialog(nullptr, false, nullptr, &database));
    answer(SamplePasswordUtf8);
    EXPECT_TRUE(RunSecurityDialog(nullptr, false, nullptr, &database));
    EXPECT_EQ(OlderDatabase, &database);
    EXPECT_TRUE(Boxes.empty());
    // The accepted run left the global pointing at the local database, which ends with this test.
    OlderDatabase = nullptr;
}

}  // namespace
}  // namespace converter
