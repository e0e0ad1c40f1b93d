/*
 * Drives the converter's main window with simulated mouse and keyboard input and checks what the
 * user would see: button texts, table lists, grids, log lines, boxes and the files left on disk. A
 * typical test makes a sample database, types its path into an edit, clicks a command button and
 * reads the window back. A command's click returns after the whole command has run, modal dialog
 * included, so whatever must happen in between is prepared before the click: a timer that answers
 * the dialog, or a probe on the progress event. Likewise Answer and NextPick are set before the
 * click that will consult them. The last fixture reuses the same helpers on a real screen and
 * saves pictures.
 */
#include "converter/window/uMainWindow.h"

#include <QHeaderView>
#include <QLabel>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <numeric>

#include "converter/window/SecurityDialog.h"
#include "converter/window/ValueViewer.h"

#include "tests/converter/window/WindowFixture.h"

namespace converter_test {
namespace {

using converter::TSampleKind;

// Every control that ShowButtons, the lists and the grids' flags switch off during a
// conversion.
const char* const CommandControls[] = {"bn4Browse",  "bn5Browse",      "bn4OpenClose",   "bn5BetaOpenClose",
                                       "bn4To5Beta", "bn5BetaTo4",     "eDB4File",       "eDB5File",
                                       "cbTransactions", "lb4Tables",  "lb5Tables",      "DBGrid1",
                                       "DBGrid2",    "DBNavigator1",   "DBNavigator2"};

using TProgress = std::function<void(platform::TComponent*, double, qrd::TQRDTableOperation, bool&)>;

class MainWindow : public MainWindowTest {
protected:
    // Runs Probe on every progress report of the current pane's table, before the core's
    // handler.
    void OnProgress(const std::function<void()>& Probe) {
        // The handler is copied out before it is replaced, and both functions are captured by
        // value, because the reports arrive after this method has returned. Reading the table's
        // OnProgress inside the wrapper instead would make it call itself. The wrapper belongs to
        // the current Form's table, so a Form made by another SetUp needs a new call.
        TProgress core = Form->QRD5Table->OnProgress;
        Form->QRD5Table->OnProgress = [core, Probe](platform::TComponent* Sender, double Progress,
                                                   qrd::TQRDTableOperation Operation, bool& Abort) {
            // The probe comes first, so whatever it does, such as clicking Exit, has already
            // happened when the core's handler sees the same report. Abort is passed on by
            // reference, which lets the core's decision reach the table through the wrapper.
            Probe();
            core(Sender, Progress, Operation, Abort);
        };
    }
    // The names come back in the order of CommandControls, so a test can compare the result with
    // the whole array when everything should be off, or with an empty vector when everything
    // should be on. Find throws for a name the window does not have, so a renamed control fails
    // the test instead of being skipped.
    std::vector<std::string> Disabled() const {
        std::vector<std::string> names;
        for (const char* name : CommandControls)
            if (!Find<QWidget>(name).isEnabled()) names.push_back(name);
        return names;
    }
    // True once a visible security dialog was found and answered. Tests check it because a
    // database that opened, or stayed closed, without showing the dialog could otherwise pass
    // unnoticed.
    bool Answered = false;
    // Once the security dialog is shown: types Password and clicks OK, or clicks Cancel
    // when Password is empty. Looks for the dialog every few milliseconds until then.
    void AnswerSecurityDialog(const QString& Password) {
        Answered = false;
        // The timer fires inside the modal dialog's own event loop, while the click that opened
        // the dialog is still waiting. Window is the timer's context object, so Qt drops a pending
        // shot when the window is destroyed and the captured this is not used after that.
        QTimer::singleShot(5, Window.get(), [this, Password] {
            auto* dialog = qobject_cast<converter::TFormSecurityDialog*>(QApplication::activeModalWidget());
            // The dialog may not exist yet or may not be visible, so the method schedules itself
            // again with the same password. If no dialog ever comes, the polling goes on whenever
            // events are processed, until Window is destroyed.
            if (dialog == nullptr || !dialog->isVisible()) return AnswerSecurityDialog(Password);
            Answered = true;
            // Key events that carry each character's text (the password is not ASCII).
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("tPassword"));
            // One press and release is sent per UTF-16 unit, with the text in the event and no
            // real key code. An empty password makes the loop do nothing, and the line below then
            // picks Cancel, so an empty password cannot be submitted with OK through this helper.
            for (const QChar c : Password) QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), {});
            QTest::mouseClick(dialog->findChild<QAbstractButton*>(Password.isEmpty() ? QStringLiteral("bnCancel")
                                                                                      : QStringLiteral("bnOk")),
                              Qt::LeftButton);
        });
    }
    // The button toggles the pane, so the older pane must be closed when this is called; on an
    // open one the click would close it. Typing the path can also fill the other file edit with a
    // default name, so a test wanting its own name there either types it first or replaces it
    // afterwards.
    void OpenOlder(const std::string& Path) {
        Type("eDB4File", Path);
        Click("bn4OpenClose");
    }
};

TEST_F(MainWindow, StartsWithTheCoresCaptionClosedPanesAndAnEmptyLog) {
    // The beginning and the end of the title are checked separately, which leaves the text between
    // them free. The run of spaces before the version belongs to the expected caption.
    EXPECT_TRUE(Window->windowTitle().endsWith(QStringLiteral("        Quorandel version: 6.00 ")))
        << Window->windowTitle().toStdString();
    EXPECT_TRUE(Window->windowTitle().startsWith(QStringLiteral("Quorandel Converter")));
    EXPECT_EQ(Find<QAbstractButton>("bn4OpenClose").text(), "QRD4 Open");
    EXPECT_EQ(Find<QAbstractButton>("bn5BetaOpenClose").text(), "QRD5 Open");
    EXPECT_EQ(Find<QAbstractButton>("bn4To5Beta").text(), "Quorandel 4 => 5");
    EXPECT_EQ(Find<QAbstractButton>("bn5BetaTo4").text(), "Quorandel 5 => 4");
    EXPECT_EQ(Find<QAbstractButton>("bnExit").text(), "Exit");
    EXPECT_EQ(Find<QCheckBox>("cbTransactions").text(), "Use Transactions");
    EXPECT_TRUE(Find<QCheckBox>("cbTransactions").isChecked());
    EXPECT_EQ(Find<QListWidget>("lb4Tables").count(), 0);
    EXPECT_EQ(Find<QListWidget>("lb5Tables").count(), 0);
    EXPECT_EQ(Find<QProgressBar>("gIndicator").value(), 0);
    EXPECT_TRUE(Find<QPlainTextEdit>("reLog").isReadOnly());
    EXPECT_TRUE(Find<QPlainTextEdit>("reLog").toPlainText().isEmpty());
    // With no database open, all the command controls are enabled; a missing file name is reported
    // when the button is clicked, not prevented by a grey button.
    EXPECT_EQ(Disabled(), std::vector<std::string>{});
}

TEST_F(MainWindow, BrowseFillsAnEmptyCurrentFileOnly) {
    const struct {
        const char* Typed5;
        const char* Expected5;
    } cases[] = {{"", "x/old_5.qdb"}, {"y.qdb", "y.qdb"}};
    // Browsing for the older file derives the current file's name by putting _5 before the
    // extension, but only into an empty edit: "" becomes x/old_5.qdb, while y.qdb stays. Type
    // clears the edit first, so the second round does not inherit the name derived in the first.
    for (const auto& c : cases) {
        Type("eDB5File", c.Typed5);
        NextPick = QStringLiteral("x/old.qdb");
        Click("bn4Browse");
        EXPECT_EQ(Find<QLineEdit>("eDB4File").text(), "x/old.qdb");
        EXPECT_EQ(Find<QLineEdit>("eDB5File").text(), c.Expected5) << c.Typed5;
        // The core keeps its own copy of the edit's text, and the two must agree, whether the name
        // was typed or derived.
        EXPECT_EQ(Form->eDB5File, c.Expected5);
    }
    // Browsing for a pane's own file replaces what its edit holds, here y.qdb from the last round.
    NextPick = QStringLiteral("z/new.qdb");
    Click("bn5Browse");
    EXPECT_EQ(Find<QLineEdit>("eDB5File").text(), "z/new.qdb");
    // An empty NextPick makes the recorder return false, as a cancelled picker does, and the edit
    // keeps its text.
    NextPick.clear();
    Click("bn5Browse");
    EXPECT_EQ(Find<QLineEdit>("eDB5File").text(), "z/new.qdb");
    const QString folder = QString::fromStdString(converter::CurrentFolderPrefix());
    const QString filter = QStringLiteral("|Quorandel files (*.qdb)|Any files (*)");
    // Four entries: two from the rounds above and two from the current pane, the cancelled one
    // included, since the recorder notes each call before it looks at NextPick. Each filter is
    // joined with a leading bar after the title and the folder.
    EXPECT_EQ(Pickers, QStringList({"Select Quorandel 4 file|" + folder + filter, "Select Quorandel 4 file|" + folder + filter,
                                    "Select Quorandel 5 file|" + folder + filter, "Select Quorandel 5 file|" + folder + filter}));
}

TEST_F(MainWindow, OpenWithoutAFileNameShowsTheBoxOnly) {
    // The name is checked before anything is logged, so the box is the only trace and the pane
    // stays closed.
    Click("bn4OpenClose");
    EXPECT_EQ(Boxes, QStringList{"Error - Quorandel 4 file name is not set"});
    EXPECT_TRUE(Find<QPlainTextEdit>("reLog").toPlainText().isEmpty());
    EXPECT_EQ(Find<QAbstractButton>("bn4OpenClose").text(), "QRD4 Open");
}

TEST_F(MainWindow, OpensAPaneShowsAClickedTableInItsGridAndClosesIt) {
    const std::string path = PathOf("plain.qdb");
    converter::MakeSampleDatabase(TSampleKind::Plain, path);
    OpenOlder(path);
    auto& list = Find<QListWidget>("lb4Tables");
    const std::vector<std::string> tables = Texts(list, false);
    // The test clicks and reads the second entry below, so a wrong count has to stop it here.
    ASSERT_EQ(tables.size(), 4u);
    // Every table is taken by a conversion; none is shown yet.
    EXPECT_EQ(CheckedTexts(list), tables);
    EXPECT_EQ(Texts(list, true), std::vector<std::string>{});
    EXPECT_EQ(LogLines(), QStringList({QString::fromStdString("Quorandel 4 database file: " + path),
                                       "Quorandel 4 database opened.", "Quorandel 4 database: 4 tables"}));
    EXPECT_EQ(Find<QAbstractButton>("bn4OpenClose").text(), "QRD4 Close");

    // Selecting and checking are separate states of an item: the click selects the second table,
    // which shows it in the grid, and leaves all four check boxes on.
    ClickItem("lb4Tables", 1);
    EXPECT_EQ(Texts(list, true), std::vector<std::string>{tables[1]});
    EXPECT_EQ(CheckedTexts(list), tables);
    auto& grid = Find<converter::TDBGrid>("DBGrid1");
    const int rows = grid.Model().rowCount();
    EXPECT_GT(rows, 0);
    EXPECT_EQ(LogLines().back().toStdString(), "Table " + tables[1] + " opened. RecordCount = " + std::to_string(rows));
    // The loop below uses one index for both the grid's columns and the table's fields, so the
    // counts must match before it runs.
    ASSERT_EQ(grid.Model().columnCount(), Form->QRD4Table->Fields().Count());
    for (int i = 0; i < grid.Model().columnCount(); ++i)
        EXPECT_EQ(grid.Model().headerData(i, Qt::Horizontal).toString().toStdU16String(),
                  Form->QRD4Table->Fields()[i]->FieldName());

    // The second click on the same button closes the pane, which must also empty the list and the
    // grid, so that no rows of a closed table stay on view.
    Click("bn4OpenClose");
    EXPECT_EQ(LogLines().back(), "Quorandel 4 database closed.");
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(Find<QAbstractButton>("bn4OpenClose").text(), "QRD4 Open");
    EXPECT_EQ(grid.Model().rowCount(), 0);
}

// The security dialog itself, answered once it is shown: cancelled, then the right
// password typed.
TEST_F(MainWindow, AnEncryptedDatabaseOpensOnlyWhenTheDialogAccepts) {
    const std::string path = PathOf("locked.qdb");
    converter::MakeSampleDatabase(TSampleKind::EncryptedPassword, path);
    // The answer is scheduled before the click, because the click does not return until the dialog
    // has been closed. The empty password means Cancel.
    AnswerSecurityDialog({});
    OpenOlder(path);
    EXPECT_TRUE(Answered);
    EXPECT_EQ(Find<QAbstractButton>("bn4OpenClose").text(), "QRD4 Open");
    EXPECT_FALSE(Form->QRD4DB->Connected());
    EXPECT_FALSE(LogLines().contains("Quorandel 4 database opened."));

    // The path is still in the edit after the cancelled attempt, so a click alone tries again. The
    // empty Boxes at the end covers both attempts: cancelling the dialog is not reported as an
    // error.
    AnswerSecurityDialog(QString::fromUtf8(converter::SamplePasswordUtf8));
    Click("bn4OpenClose");
    EXPECT_TRUE(Answered);
    EXPECT_EQ(Find<QAbstractButton>("bn4OpenClose").text(), "QRD4 Close");
    EXPECT_TRUE(LogLines().contains("Quorandel 4 database opened."));
    EXPECT_TRUE(Boxes.isEmpty()) << Boxes.join('|').toStdString();
}

TEST_F(MainWindow, AConversionLeavesOnlyExitEnabledWhileItRuns) {
    const std::string path = PathOf("plain.qdb");
    converter::MakeSampleDatabase(TSampleKind::Plain, path);
    // Neither pane is opened beforehand: the conversion command opens the source and creates the
    // destination itself, with the default answer Yes. The older name goes in first, since typing
    // it may fill the other edit, which is then replaced.
    Type("eDB4File", path);
    Type("eDB5File", PathOf("new_5.qdb"));
    int reports = 0;
    std::vector<std::string> disabledDuring;
    bool exitEnabled = false;
    OnProgress([&] {
        // The controls are sampled at the first report alone; later reports just raise the count.
        // The lambda refers to the test's locals, which is valid because the reports come while
        // the click below is still running.
        if (reports++ > 0) return;
        disabledDuring = Disabled();
        exitEnabled = Find<QWidget>("bnExit").isEnabled();
    });
    Click("bn4To5Beta");
    // Without a single report the two sampled values would be their initial ones and say nothing
    // about the conversion.
    ASSERT_GT(reports, 0);
    EXPECT_EQ(disabledDuring, std::vector<std::string>(std::begin(CommandControls), std::end(CommandControls)));
    EXPECT_TRUE(exitEnabled);
    EXPECT_EQ(Disabled(), std::vector<std::string>{});
    EXPECT_EQ(Find<QProgressBar>("gIndicator").value(), 100);
    EXPECT_EQ(Texts(Find<QListWidget>("lb5Tables"), false).size(), 4u);
    EXPECT_TRUE(LogLines().back().startsWith("Conversion time, sec: ")) << LogLines().back().toStdString();
    EXPECT_TRUE(Boxes.isEmpty()) << Boxes.join('|').toStdString();
}

// Exit and the close box during a copy only ask it to stop; the window closes once the
// command has unwound, and the table being copied is rolled back.
TEST_F(MainWindow, ExitOrTheCloseBoxDuringALargeCopyStopsItAndClosesAfterTheCommand) {
    const std::string path = PathOf("big.qdb");
    converter::MakeSampleDatabase(TSampleKind::Big, path);
    for (const bool closeBox : {false, true}) {
        SCOPED_TRACE(closeBox ? "close box" : "Exit");
        // The first pass ends with its window closed and its Form destroyed, so the second needs a
        // fresh pair. TearDown accepts the missing Form, and the framework's own final TearDown
        // then matches this SetUp.
        if (closeBox) {
            TearDown();
            SetUp();
        }
        const std::string dest = PathOf(closeBox ? "big_b.qdb" : "big_a.qdb");
        Type("eDB4File", path);
        Type("eDB5File", dest);
        int reports = 0;
        bool visibleAfterExit = false;
        OnProgress([&] {
            // Reports 1 and 2 pass untouched and the third asks for the stop, so the copy is under
            // way by then. Later reports are still counted, and the limit of 100 below shows that
            // the copy ended early instead of running to its end.
            if (++reports != 3) return;
            // Closing the window during a command is refused, so close() returns false. On both
            // paths the window must still be visible right after the request, as the command that
            // uses it is still on the stack.
            if (closeBox)
                EXPECT_FALSE(Window->close());
            else
                Click("bnExit");
            visibleAfterExit = Window->isVisible();
        });
        Click("bn4To5Beta");
        // Lets a close that was left to the event loop take place before the window's visibility
        // is checked.
        QCoreApplication::processEvents();
        EXPECT_TRUE(visibleAfterExit);
        EXPECT_FALSE(Window->isVisible());
        EXPECT_TRUE(LogLines().contains("Operation aborted")) << LogLines().join('|').toStdString();
        EXPECT_TRUE(LogLines().contains("Table Big removed from the Quorandel 5 database: its conversion did not finish."))
            << LogLines().join('|').toStdString();
        // The destination this command created is removed after the closing step.
        ASSERT_GE(LogLines().size(), 2);
        // The expected order is the time line second to last and the removal line last; the size
        // check above keeps the index from going below zero.
        EXPECT_TRUE(LogLines()[LogLines().size() - 2].startsWith("Conversion time, sec: "));
        EXPECT_EQ(LogLines().back().toStdString(),
                  "The new Quorandel 5 database " + dest + " was removed: the conversion did not finish.");
        EXPECT_LT(reports, 100);
        // The window lets go of the form before the form is destroyed, the same order as in
        // TearDown. With the core gone nothing of it can still hold or write the destination, so
        // its absence on disk is the final state.
        Window->SetForm(nullptr);
        Form.reset();
        EXPECT_FALSE(std::filesystem::exists(dest));
    }
}

// The lines logged since Index.
QStringList Since(const QStringList& Lines, qsizetype Index) { return Lines.mid(Index); }

TEST_F(MainWindow, ANewCurrentDatabaseIsCreatedOnlyWhenTheQuestionIsAnsweredYes) {
    const std::string plain = PathOf("plain.qdb");
    converter::MakeSampleDatabase(TSampleKind::Plain, plain);
    OpenOlder(plain);
    const std::string made = PathOf("made_6.qdb");
    Answer = false;
    Type("eDB5File", made);
    // The line count serves as the index of the next line because the log already has text here.
    // An empty log still splits into one empty string, so the same count taken then would skip the
    // first new line.
    qsizetype before = LogLines().size();
    QTest::keyClick(&Find<QLineEdit>("eDB5File"), Qt::Key_Return);
    const QString question = QString::fromStdString("The file " + made +
                                                    " does not exist.\nCreate a new, empty Quorandel 5 database "
                                                    "there? It will not be encrypted.");
    EXPECT_EQ(Questions, QStringList{question});
    // Answering No leaves a trace in the log, with the path on a line of its own, but no file and
    // no open pane.
    EXPECT_EQ(Since(LogLines(), before),
              QStringList({QString::fromStdString("Quorandel 5 database file: " + made),
                           "Quorandel 5 database does not exist: ", QString::fromStdString(made)}));
    EXPECT_FALSE(std::filesystem::exists(made));
    EXPECT_EQ(Find<QAbstractButton>("bn5BetaOpenClose").text(), "QRD5 Open");

    Answer = true;
    before = LogLines().size();
    // The name has not changed, yet Return asks again, because the pane is still closed after the
    // No.
    QTest::keyClick(&Find<QLineEdit>("eDB5File"), Qt::Key_Return);
    EXPECT_EQ(Questions.size(), 2);
    const QStringList lines = Since(LogLines(), before);
    EXPECT_TRUE(lines.contains("Quorandel 5 database created.")) << lines.join('|').toStdString();
    EXPECT_TRUE(lines.contains("Quorandel 5 database opened.")) << lines.join('|').toStdString();
    EXPECT_TRUE(std::filesystem::exists(made));
    EXPECT_EQ(Find<QAbstractButton>("bn5BetaOpenClose").text(), "QRD5 Close");
}

TEST_F(MainWindow, TheQuestionSaysANewDatabaseTakesTheOtherOnesEncryption) {
    const std::string path = PathOf("enc.qdb");
    converter::MakeSampleDatabase(TSampleKind::EncryptedPassword, path);
    AnswerSecurityDialog(QString::fromUtf8(converter::SamplePasswordUtf8));
    OpenOlder(path);
    // The question can mention the older database's encryption only while that database is open,
    // so the test stops here if the password was not accepted.
    ASSERT_EQ(Find<QAbstractButton>("bn4OpenClose").text(), "QRD4 Close");
    // Answering No is enough: the wording is what is tested, and the file must not appear.
    Answer = false;
    Type("eDB5File", PathOf("enc_5.qdb"));
    Click("bn5BetaOpenClose");
    ASSERT_EQ(Questions.size(), 1);
    EXPECT_TRUE(Questions.front().endsWith(" It will be encrypted like the Quorandel 4 database."))
        << Questions.front().toStdString();
    EXPECT_FALSE(std::filesystem::exists(PathOf("enc_5.qdb")));
}

// The older pane creates a database too, unencrypted like the open current one; a
// conversion then fills it.
TEST_F(MainWindow, ANewOlderDatabaseIsCreatedAndFilledByAConversion) {
    const std::string current = PathOf("source_6.qdb");
    MakeCurrent(current, [](qrd::TQRDDatabase& Db) { AddTable5(Db, "T", IdName(), 10, FillIdName); });
    Type("eDB5File", current);
    Click("bn5BetaOpenClose");
    const std::string made = PathOf("made.qdb");
    Type("eDB4File", made);
    Click("bn4OpenClose");
    ASSERT_EQ(Questions.size(), 1);
    EXPECT_EQ(Questions.front(), QString::fromStdString("The file " + made +
                                                        " does not exist.\nCreate a new, empty Quorandel 4 database "
                                                        "there? It will not be encrypted."));
    EXPECT_TRUE(LogLines().contains("Quorandel 4 database created."));
    EXPECT_EQ(Find<QAbstractButton>("bn4OpenClose").text(), "QRD4 Close");
    Click("bn5BetaTo4");
    // Closes the older database before Ids4 reads the file by its path, so the check sees what the
    // conversion left on disk. The expected keys are 1 to 10 in order, one for each of the 10
    // source rows.
    Click("bn4OpenClose");
    std::vector<int> ids(10);
    std::iota(ids.begin(), ids.end(), 1);
    EXPECT_EQ(Ids4(made, "T"), ids);
}

TEST_F(MainWindow, AConversionIntoAMissingFileAnsweredNoConvertsNothing) {
    const std::string plain = PathOf("plain.qdb");
    converter::MakeSampleDatabase(TSampleKind::Plain, plain);
    OpenOlder(plain);
    const std::string missing = PathOf("missing_5.qdb");
    Type("eDB5File", missing);
    Answer = false;
    Click("bn4To5Beta");
    EXPECT_EQ(Questions.size(), 1);
    EXPECT_FALSE(std::filesystem::exists(missing));
    const QStringList lines = LogLines();
    for (const QString& line : lines) EXPECT_FALSE(line.startsWith("Converting table")) << line.toStdString();
    // A command that converted nothing still ends with its time line. The pattern wants at least
    // one space, then digits and exactly three decimals, such as 0.012; the actual time varies
    // from run to run.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Conversion time, sec: +[0-9]+\\.[0-9]{3}$"))
                    .match(lines.back())
                    .hasMatch())
        << lines.back().toStdString();
}

// An encrypted source into an existing unencrypted destination: the window logs the
// warning and asks in its question box; No converts nothing, Yes converts.
TEST_F(MainWindow, ConvertingOutOfEncryptionAsksAfterTheWarning) {
    const std::string enc = PathOf("enc.qdb");
    converter::MakeSampleDatabase(TSampleKind::EncryptedPassword, enc);
    const std::string plain = PathOf("plain_6.qdb");
    // The destination starts with one table of its own. After No the list must still be just
    // Other; after Yes it must hold more than one.
    MakeCurrent(plain, [](qrd::TQRDDatabase& Db) { AddTable5(Db, "Other", IdName(), 1, FillIdName); });
    const QString warning = QStringLiteral(
        "Warning - the Quorandel 4 database is encrypted, the Quorandel 5 database is not: the converted tables are "
        "stored unencrypted.");
    const QString question = QStringLiteral(
        "Warning - the Quorandel 4 database is encrypted, the Quorandel 5 database is not: the converted tables will "
        "be stored unencrypted. Convert anyway?");
    Type("eDB5File", plain);
    // No comes first because it leaves the destination as it was; a conversion done first would
    // have added tables and spoiled the check for No.
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        // Each pane is opened only when its button says it is closed, since a click on an open one
        // would close it. This makes the pass independent of the state in which the previous one
        // left the panes.
        if (Find<QAbstractButton>("bn4OpenClose").text() == "QRD4 Open") {
            AnswerSecurityDialog(QString::fromUtf8(converter::SamplePasswordUtf8));
            OpenOlder(enc);
        }
        if (Find<QAbstractButton>("bn5BetaOpenClose").text() == "QRD5 Open") Click("bn5BetaOpenClose");
        ASSERT_EQ(Find<QAbstractButton>("bn4OpenClose").text(), "QRD4 Close");
        ASSERT_EQ(Find<QAbstractButton>("bn5BetaOpenClose").text(), "QRD5 Close");
        // Cleared after the panes are open, so that the one question expected below can come from
        // the conversion alone.
        Questions.clear();
        Answer = yes;
        const qsizetype before = LogLines().size();
        Click("bn4To5Beta");
        EXPECT_EQ(Questions, QStringList{question});
        const QStringList lines = Since(LogLines(), before);
        ASSERT_TRUE(lines.contains(warning)) << lines.join('|').toStdString();
        // The warning is logged for both answers. The cancellation line appears for No alone, and
        // the lines that announce a table for Yes alone.
        EXPECT_EQ(lines.contains("Conversion cancelled."), !yes) << lines.join('|').toStdString();
        bool converting = false;
        for (const QString& line : lines) converting = converting || line.startsWith("Converting table");
        EXPECT_EQ(converting, yes) << lines.join('|').toStdString();
        const std::vector<std::string> tables = Texts(Find<QListWidget>("lb5Tables"), false);
        if (yes) {
            EXPECT_GT(tables.size(), 1u);
        } else {
            EXPECT_EQ(tables, std::vector<std::string>{"Other"});
        }
    }
    EXPECT_TRUE(Boxes.isEmpty()) << Boxes.join('|').toStdString();
}

TEST_F(MainWindow, TheSecurityDialogNamesTheDatabase) {
    const std::string keyed = PathOf("keyed.qdb");
    converter::MakeSampleDatabase(TSampleKind::EncryptedKey, keyed);
    QString label, tip;
    // Polls for the dialog like AnswerSecurityDialog, but reads its texts before cancelling. It is
    // a named std::function so that it can schedule itself again; the references it holds stay
    // valid because OpenOlder returns only after the dialog has been closed.
    std::function<void()> read = [&] {
        auto* dialog = qobject_cast<converter::TFormSecurityDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) {
            QTimer::singleShot(5, Window.get(), read);
            return;
        }
        label = dialog->DatabaseLabel();
        tip = dialog->DatabaseToolTip();
        QTest::mouseClick(dialog->findChild<QAbstractButton*>(QStringLiteral("bnCancel")), Qt::LeftButton);
    };
    QTimer::singleShot(5, Window.get(), read);
    OpenOlder(keyed);
    const QString whole = QString::fromStdString("Quorandel 4 database: " + keyed);
    // Whether the label is shortened depends on the length of the test folder's path, which
    // differs between machines, so both forms are accepted. An empty tooltip means that the label
    // shows the whole path; otherwise the label keeps its beginning and the file name around an
    // ellipsis character.
    if (tip.isEmpty()) {
        EXPECT_EQ(label, whole);
    } else {
        // A long folder: cut in the middle, whole in the tooltip.
        EXPECT_EQ(tip, whole);
        EXPECT_TRUE(label.startsWith("Quorandel 4 database: ")) << label.toStdString();
        EXPECT_TRUE(label.endsWith("keyed.qdb")) << label.toStdString();
        EXPECT_TRUE(label.contains(QChar(0x2026))) << label.toStdString();
    }
}

TEST_F(MainWindow, ReturnInAFileEditOpensOrReopensThePane) {
    // The subfolder shows that the derived name keeps the folder of the typed path: x/plain.qdb
    // gives x/plain_5.qdb.
    std::filesystem::create_directory(PathOf("x"));
    const std::string first = PathOf("x/plain.qdb");
    converter::MakeSampleDatabase(TSampleKind::Plain, first);
    Type("eDB4File", first);
    QTest::keyClick(&Find<QLineEdit>("eDB4File"), Qt::Key_Return);
    EXPECT_EQ(Find<QAbstractButton>("bn4OpenClose").text(), "QRD4 Close");
    EXPECT_EQ(Find<QLineEdit>("eDB5File").text().toStdString(), PathOf("x/plain_5.qdb"));
    // The derived file does not exist, but opening the older pane does not open the other one, so
    // nothing is asked.
    EXPECT_TRUE(Questions.isEmpty());

    // The same file again: nothing happens.
    qsizetype before = LogLines().size();
    QTest::keyClick(&Find<QLineEdit>("eDB4File"), Qt::Key_Return);
    EXPECT_EQ(LogLines().size(), before);

    const std::string second = PathOf("second.qdb");
    converter::MakeSampleDatabase(TSampleKind::Plain, second);
    Type("eDB4File", second);
    before = LogLines().size();
    // Return with another name closes the open database before it opens the new one, hence the
    // four lines in this order. With the unchanged name above it added none.
    QTest::keyClick(&Find<QLineEdit>("eDB4File"), Qt::Key_Return);
    EXPECT_EQ(Since(LogLines(), before),
              QStringList({"Quorandel 4 database closed.", QString::fromStdString("Quorandel 4 database file: " + second),
                           "Quorandel 4 database opened.", "Quorandel 4 database: 4 tables"}));
    // The format-5 field held the default name of the first file: it followed the typing.
    EXPECT_EQ(Find<QLineEdit>("eDB5File").text().toStdString(), PathOf("second_5.qdb"));
    // A name of the user's own stays.
    Type("eDB5File", PathOf("mine.qdb"));
    // Typing alone, without Return, is enough to update a derived name, so a name that is not the
    // default of second.qdb must survive it.
    Type("eDB4File", first);
    EXPECT_EQ(Find<QLineEdit>("eDB5File").text().toStdString(), PathOf("mine.qdb"));
}

// Showing a table leaves the others taken: after a click on one, "4 => 5" converts every
// checked table without asking. Unchecking one shows the count on the button and in
// the question before the conversion; No converts nothing.
TEST_F(MainWindow, ShowingATableKeepsTheOthersTakenAndTheCountIsShown) {
    const std::string path = PathOf("plain.qdb");
    converter::MakeSampleDatabase(TSampleKind::Plain, path);
    // Typed before the older file, so that the edit is not empty when the default name would be
    // derived.
    Type("eDB5File", PathOf("all_5.qdb"));
    OpenOlder(path);
    auto& list = Find<QListWidget>("lb4Tables");
    const std::vector<std::string> tables = Texts(list, false);
    ASSERT_EQ(tables.size(), 4u);
    EXPECT_EQ(Find<QAbstractButton>("bn4To5Beta").toolTip(),
              "Converts 4 of 4 tables of the Quorandel 4 database (the checked ones)");
    ClickItem("lb4Tables", 2);
    EXPECT_EQ(Form->QRD4Table->TableName(), tables[2]);
    EXPECT_EQ(CheckedTexts(list), tables);
    Questions.clear();
    Click("bn4To5Beta");
    EXPECT_EQ(Questions.size(), 1);  // only whether to create all_5.qdb
    EXPECT_EQ(Form->ConvertedCount(), 4);

    // One unchecked: the button says 3 of 4 and the conversion asks.
    list.item(1)->setCheckState(Qt::Unchecked);
    // The core holds one flag per table at the list's index, so unchecking the second item turns
    // exactly the second flag off and 3 of 4 remain.
    EXPECT_EQ(Form->lb4Tables.Selected, (std::vector<bool>{true, false, true, true}));
    EXPECT_EQ(Find<QAbstractButton>("bn4To5Beta").toolTip(),
              "Converts 3 of 4 tables of the Quorandel 4 database (the checked ones)");
    Type("eDB5File", PathOf("three_5.qdb"));
    QTest::keyClick(&Find<QLineEdit>("eDB5File"), Qt::Key_Return);  // created after its question
    ASSERT_EQ(Find<QAbstractButton>("bn5BetaOpenClose").text(), "QRD5 Close");
    // The button's text alone would also fit the first destination, all_5.qdb, being still open.
    // Checking the file name makes sure that the new, empty one is the target.
    ASSERT_EQ(platform::WideToUtf8(Form->QRD5DB->DatabaseFileName()), PathOf("three_5.qdb"));
    Questions.clear();
    // Set to No only now, because creating three_5.qdb needed a Yes. The conversion below then has
    // just the question about the count to ask.
    Answer = false;
    const qsizetype before = LogLines().size();
    Click("bn4To5Beta");
    EXPECT_EQ(Questions, QStringList{"Convert 3 of 4 tables of the Quorandel 4 database into the Quorandel 5 "
                                     "database? Only the checked tables are converted."});
    EXPECT_TRUE(Since(LogLines(), before).contains("Conversion cancelled."));
    // The count belongs to the latest command: it is 0 again, not the 4 of the first conversion.
    EXPECT_EQ(Form->ConvertedCount(), 0);
    EXPECT_TRUE(Boxes.isEmpty()) << Boxes.join('|').toStdString();
}

// A file that is no database is said in a box, not only in the log.
TEST_F(MainWindow, AFileThatIsNoDatabaseIsReportedInABox) {
    const std::string text = PathOf("text.qdb");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file, so all 1024 bytes are on disk before the window opens it.
    std::ofstream(text) << std::string(1024, 'x');
    OpenOlder(text);
    EXPECT_EQ(Boxes, QStringList{QString::fromStdString("Error - " + text + " is not a Quorandel 4 database.")});
    EXPECT_EQ(Find<QAbstractButton>("bn4OpenClose").text(), "QRD4 Open");
}

TEST_F(MainWindow, TheStartFilesAreOpenedOnceTheWindowIsShown) {
    const std::string plain = PathOf("plain.qdb");
    converter::MakeSampleDatabase(TSampleKind::Plain, plain);
    // SetUp has already shown the window, so it is hidden first: the start files are opened
    // following a show, and events must be processed before the result can be read.
    Window->hide();
    Window->SetInitialFiles({plain});
    Window->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(Find<QAbstractButton>("bn4OpenClose").text(), "QRD4 Close");
    EXPECT_EQ(Find<QLineEdit>("eDB4File").text().toStdString(), plain);
    EXPECT_EQ(Find<QLineEdit>("eDB5File").text().toStdString(), PathOf("plain_5.qdb"));
    // A single start file opens the older pane and derives the other name, but that second file is
    // neither created nor asked about.
    EXPECT_FALSE(std::filesystem::exists(PathOf("plain_5.qdb")));
    EXPECT_TRUE(Questions.isEmpty());

    // Closes the older pane, so that the closed state found after the second show tells something
    // about the missing file. Its name is put into the edit, but without a question, a box or a
    // new file.
    Click("bn4OpenClose");
    const std::string missing = PathOf("missing.qdb");
    Window->hide();
    Window->SetInitialFiles({missing});
    Window->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(Find<QLineEdit>("eDB4File").text().toStdString(), missing);
    EXPECT_EQ(Find<QAbstractButton>("bn4OpenClose").text(), "QRD4 Open");
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_FALSE(std::filesystem::exists(PathOf("missing_5.qdb")));
    EXPECT_TRUE(Questions.isEmpty());
    EXPECT_TRUE(Boxes.isEmpty()) << Boxes.join('|').toStdString();
}

TEST_F(MainWindow, TheCloseBoxWhileIdleRunsExitAndCloses) {
    // With no command running the close is accepted at once and close() returns true, unlike
    // during a copy. Aborted being set shows that the core's exit path ran too, not just the
    // window's own closing.
    EXPECT_TRUE(Window->close());
    EXPECT_FALSE(Window->isVisible());
    EXPECT_TRUE(Form->Aborted());
}

}  // namespace
}  // namespace converter_test

namespace converter_test {
namespace {

// The window in a real window system (xcb under Xvfb; its own CTest entry): both panes
// open, a table shown, a conversion run, then the security dialog; each is grabbed from
// the screen into the test's output folder and checked for having been drawn.
class Screenshot : public MainWindow {
protected:
    // Grabs Widget's window from the screen into File and checks the image.
    static void GrabAndCheck(QWidget& Widget, const QString& File) {
        // ASSERT returns from this helper alone, so after a failure the calling test goes on to
        // its next statement.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&Widget));
        QTest::qWait(300);
        const QImage image = Widget.screen()->grabWindow(Widget.winId()).toImage();
        ASSERT_TRUE(image.save(File)) << File.toStdString();
        // The grabbed image is measured in device pixels and the widget in logical ones: 800 by
        // 500 at a ratio of 2 has to give 1600 by 1000.
        EXPECT_EQ(image.size(), Widget.size() * Widget.devicePixelRatio()) << File.toStdString();
        // A blank window yields one colour or a few, a drawn one more than 16. The outer loop
        // stops after the row in which the limit is passed, so a drawn image is rarely read to its
        // end.
        QSet<QRgb> colours;
        for (int y = 0; y < image.height() && colours.size() <= 16; ++y)
            for (int x = 0; x < image.width(); ++x) colours.insert(image.pixel(x, y));
        EXPECT_GT(colours.size(), 16) << File.toStdString();
    }
};

TEST_F(Screenshot, TheWindowAndTheSecurityDialogAreDrawn) {
    // The test program falls back to the offscreen platform when the environment names none, so a
    // run without xcb fails here before anything is grabbed.
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    const std::string plain = PathOf("plain.qdb");
    converter::MakeSampleDatabase(TSampleKind::Plain, plain);
    const std::string keyed = PathOf("keyed.qdb");
    converter::MakeSampleDatabase(TSampleKind::EncryptedKey, keyed);
    Type("eDB5File", PathOf("plain_5.qdb"));
    OpenOlder(plain);
    Click("bn5BetaOpenClose");
    ClickItem("lb4Tables", 1);
    Click("bn4To5Beta");
    const QRegularExpression timeLine(QStringLiteral("^Conversion time, sec: +[0-9]+\\.[0-9]{3}$"));
    EXPECT_TRUE(timeLine.match(LogLines().back()).hasMatch()) << LogLines().back().toStdString();
    const QAbstractItemModel& rows = Find<converter::TDBGrid>("DBGrid1").Model();
    // The cell at row 0 is read next, which needs at least one row. The table clicked before the
    // conversion must still be on view after it.
    ASSERT_GT(rows.rowCount(), 0);
    EXPECT_FALSE(rows.data(rows.index(0, 0)).toString().isEmpty());
    EXPECT_GE(Window->width(), 800);
    EXPECT_GE(Window->height(), 500);
    GrabAndCheck(*Window, QStringLiteral("converter-window.png"));

    // Closes the open database first, so that the click further down opens keyed.qdb and brings up
    // the dialog instead of closing the pane.
    Click("bn4OpenClose");
    Type("eDB4File", keyed);
    bool grabbed = false;
    std::function<void()> grabDialog = [&] {
        auto* dialog = qobject_cast<converter::TFormSecurityDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) {
            QTimer::singleShot(5, Window.get(), grabDialog);
            return;
        }
        // Runs within the dialog's event loop, and the waiting inside the helper keeps that loop's
        // events going so that the dialog gets painted. Should a check fail, the helper just
        // returns and Cancel is still clicked; otherwise the opening click would wait forever.
        GrabAndCheck(*dialog, QStringLiteral("security-dialog.png"));
        grabbed = true;
        QTest::mouseClick(dialog->findChild<QAbstractButton*>(QStringLiteral("bnCancel")), Qt::LeftButton);
    };
    QTimer::singleShot(5, Window.get(), grabDialog);
    Click("bn4OpenClose");
    EXPECT_TRUE(grabbed);
    EXPECT_EQ(Find<QAbstractButton>("bn4OpenClose").text(), "QRD4 Open");
    Click("bnExit");
    QCoreApplication::processEvents();
    EXPECT_FALSE(Window->isVisible());
}

// The grid in key order with its caption, and the value viewer over a BLOB.
TEST_F(Screenshot, TheGridInKeyOrderAndTheValueViewerAreDrawn) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    const std::string compressed = PathOf("compressed.qdb");
    converter::MakeSampleDatabase(TSampleKind::Compressed, compressed);
    const std::string keys = PathOf("keys_6.qdb");
    MakeCurrent(keys, [](qrd::TQRDDatabase& Db) {
        // Multiplying by 1009 modulo 3000 gives each of 3000 consecutive rows a different number,
        // since the two have no common factor, so the primary key meets no duplicate. It also
        // scatters them: rows 1, 2 and 3 give 1009, 2018 and 27. Insertion order thus differs
        // clearly from key order.
        AddTable5(Db, "Keys", IdName(), 3000, [](platform::TDataSet& T, int Row) { FillIdName(T, (Row * 1009) % 3000); },
                  [](qrd::TQRDTable& T) { T.IndexDefs().Add(u"PK_Keys", u"ID", platform::TIndexOptions{platform::ixPrimary}); });
    });
    OpenOlder(compressed);
    const auto tables = Texts(Find<QListWidget>("lb4Tables"), false);
    const auto blobs = std::find(tables.begin(), tables.end(), "Blobs");
    ASSERT_NE(blobs, tables.end());
    // ClickItem wants a row, so the table's position is worked out from its name, which the check
    // above has found.
    ClickItem("lb4Tables", static_cast<int>(blobs - tables.begin()));
    Type("eDB5File", keys);
    QTest::keyClick(&Find<QLineEdit>("eDB5File"), Qt::Key_Return);
    ClickItem("lb5Tables", 0);
    auto& keyGrid = Find<converter::TDBGrid>("DBGrid2");
    QTest::keyClick(&keyGrid, Qt::Key_End, Qt::ControlModifier);
    // The caption names the index as well as the record count, so it shows that the grid goes by
    // the primary key and not by insertion order.
    EXPECT_EQ(Find<QLabel>("lGrid2Caption").text(), "Keys: 3000 records, by PK_Keys");
    GrabAndCheck(*Window, QStringLiteral("converter-key-order.png"));

    auto& blobGrid = Find<converter::TDBGrid>("DBGrid1");
    converter::TValueViewer* viewer = blobGrid.ViewValue(2, 1);
    // The pointer is dereferenced next, so the test must stop here if the grid opened no viewer
    // for that cell.
    ASSERT_NE(viewer, nullptr);
    GrabAndCheck(*viewer, QStringLiteral("value-viewer.png"));
    viewer->close();
    Click("bnExit");
    QCoreApplication::processEvents();
}

}  // namespace
}  // namespace converter_test
