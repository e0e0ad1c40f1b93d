/*
 * Drives the converter's main window through its two database panes by setting the file edits,
 * calling the click handlers directly and reading back what happened. The outcome is judged from
 * three sides: the form's captions and database objects, the messages, questions and dialogs
 * recorded in the fixture's View, and the files on disk. View outlives a single window, so a test
 * that builds several windows or clicks several times clears the lists it is about to compare. The
 * order of clicks matters: what the older pane has open decides whether and how the current pane
 * may create its file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/converter/core/ConverterFixture.h"

namespace converter_test {
namespace {

using converter::TfmMain;

class Panes : public ConverterTest {
protected:
    // A format-4 file with one table; encrypted with a password when Password is given.
    std::string MakeOlderFile(const std::string& Name, const std::string& Password = "") {
        // The returned path is what a test puts in a file edit. The file gets one table, A, with
        // two records, which is where the later record count of 2 comes from.
        const std::string path = PathOf(Name);
        MakeOlder(
            path, [](qr4::TQR4Database& Db) { AddTable4(Db, "A", IdName(), 2, FillIdName); },
            [&](qr4::TQR4CryptoParamsEditor& Crypto) {
                // Without a password no crypto parameter is touched, so the file stays
                // unencrypted.
                if (Password.empty()) return;
                // Algorithm and mode are set explicitly so that a test can look for the same pair
                // in a file created from this one.
                Crypto.SetCryptoAlgorithm(qr4::craRijndael_256);
                Crypto.SetCryptoMode(qr4::qcmCBC);
                Crypto.SetPassword(Password);
            });
        return path;
    }
};

TEST_F(Panes, TheWindowStartsClosedWithTheVersionInItsCaption) {
    TfmMain& form = NewForm();
    EXPECT_EQ(form.Caption, "Quorandel Converter        Quorandel version: 6.00 ");
    EXPECT_EQ(form.bn4OpenCloseCaption, "QRD4 Open");
    EXPECT_EQ(form.bn5BetaOpenCloseCaption, "QRD5 Open");
    EXPECT_TRUE(form.cbTransactions);
    EXPECT_EQ(form.LogPath(), converter::CurrentFolderPrefix());
    EXPECT_EQ(form.QRD4DB->DatabaseName(), "QRD4");
    EXPECT_EQ(form.QRD4DB->LockParams().RetryCount(), 20000);
    EXPECT_EQ(form.QRD4DB->LockParams().Delay(), 16);
    EXPECT_EQ(form.QRD5DB->DatabaseName(), "QRD5");
    EXPECT_EQ(form.QRD5DB->LockParams()->RetryCount(), 120000);
    EXPECT_EQ(form.QRD5DB->Options()->MaxSessionCount(), 405u);
    EXPECT_TRUE(form.QRD5Table->Exclusive());
    EXPECT_TRUE(form.QRD4Table->Exclusive());
}

// The older pane is never opened here. An unencrypted older file can be consulted while closed, so
// its existence is enough for the current file to be created. Creation also needs a yes to the
// window's question, which comes from the fixture's default answer.
TEST_F(Panes, OpeningAMissingCurrentFileCreatesItUnencryptedBesideAnUnencryptedOlderFile) {
    const std::string f4 = MakeOlderFile("plain.qdb");
    const std::string f5 = PathOf("plain_5.qdb");
    TfmMain& form = NewForm();
    form.eDB4File = f4;
    form.eDB5File = f5;
    form.bn5BetaOpenCloseClick();
    // The whole log is compared, so an extra or missing line fails the test. The count is 0
    // although the older file holds table A: opening a pane creates an empty database and copies
    // nothing.
    EXPECT_EQ(View.Lines, (std::vector<std::string>{"Quorandel 5 database file: " + f5, "Quorandel 5 database created.",
                                                    "Quorandel 5 database opened.", "Quorandel 5 database: 0 tables"}));
    EXPECT_EQ(form.bn5BetaOpenCloseCaption, "QRD5 Close");
    EXPECT_FALSE(form.QRD5DB->IsDatabaseEncrypted());
    // The same button closes an open database; the caption tells which of the two the next click
    // will do.
    form.bn5BetaOpenCloseClick();
    EXPECT_EQ(View.Lines.back(), "Quorandel 5 database closed.");
    EXPECT_EQ(form.bn5BetaOpenCloseCaption, "QRD5 Open");
}

// The older pane must be opened first, because its password is known only once the security dialog
// has supplied it. The current file is then created with that password, algorithm and mode.
TEST_F(Panes, ANewCurrentFileTakesTheEncryptionOfTheOpenedOlderFile) {
    const std::string f4 = MakeOlderFile("secret.qdb", "secret");
    const std::string f5 = PathOf("secret_5.qdb");
    TfmMain& form = NewForm();
    form.eDB4File = f4;
    form.eDB5File = f5;
    // Plays the user in the security dialog: puts the password straight into the older database's
    // parameters and accepts by returning true. The flag must be false because the older pane is
    // asking.
    View.OnSecurityDialog = [&](bool IsCurrentEngine) {
        EXPECT_FALSE(IsCurrentEngine);
        form.QRD4DB->CryptoParams().SetPassword("secret");
        return true;
    };
    form.bn4OpenCloseClick();
    ASSERT_EQ(form.bn4OpenCloseCaption, "QRD4 Close") << ::testing::PrintToString(View.Lines);
    // Events keeps log lines and dialogs in one sequence, so these two checks prove that the file
    // name is logged before the password is asked for.
    EXPECT_EQ(View.Events.front(), "log:Quorandel 4 database file: " + f4);
    EXPECT_EQ(View.Events[1], "dialog4");
    form.bn5BetaOpenCloseClick();
    // Lines still holds what the older pane logged, so only this run is looked for instead of
    // comparing the whole list.
    EXPECT_TRUE(HasRun(View.Lines, {"Quorandel 5 database created.", "Quorandel 5 database opened."}))
        << ::testing::PrintToString(View.Lines);
    form.bn5BetaOpenCloseClick();
    // The window goes away before the file is examined through a separate database object, so the
    // checks below depend on what was stored in the file. The form reference must not be used
    // after this.
    Form.reset();
    qrd::TQRDDatabase check(nullptr);
    check.SetDatabaseName("CHECK5");
    check.SetDatabaseFileName(platform::Utf8ToWide(f5));
    // Both questions are asked before Open and before a password is set: the encryption state can
    // be read from the closed file.
    EXPECT_TRUE(check.IsDatabaseEncrypted());
    EXPECT_TRUE(check.IsDatabaseEncryptedByPassword());
    check.CryptoParams()->SetPassword("secret");
    check.Open();
    // These are the values MakeOlderFile set through the older engine, here expressed in the
    // current engine's own enumerations.
    EXPECT_EQ(check.CryptoParams()->CryptoAlgorithm(), qrd::craRijndael_256);
    EXPECT_EQ(check.CryptoParams()->CryptoMode(), qrd::qcmCBC);
    check.Close();
}

// Covers two refusals in a row with the same target. In both, the current file must not appear on
// disk, not even as a leftover of a failed attempt.
TEST_F(Panes, NothingIsCreatedWhenTheOlderFileIsEncryptedButNotOpenedOrMissing) {
    const std::string f4 = MakeOlderFile("closed.qdb", "secret");
    const std::string f5 = PathOf("closed_5.qdb");
    TfmMain& form = NewForm();
    form.eDB4File = f4;
    form.eDB5File = f5;
    // The older pane is still closed, so there is no password to pass on, and creating an
    // unencrypted file instead would silently drop the protection.
    form.bn5BetaOpenCloseClick();
    EXPECT_EQ(View.Lines.back(), "Quorandel 5 database not created: open the encrypted Quorandel 4 database first.");
    EXPECT_FALSE(std::filesystem::exists(f5));

    // A named but absent older file also stops creation. The other direction is more lenient: an
    // older file is still created, unencrypted, when the named current file is missing.
    const std::string missing = PathOf("missing.qdb");
    form.eDB4File = missing;
    form.bn5BetaOpenCloseClick();
    EXPECT_EQ(View.Lines.back(), "Database file '" + missing + "' does not exists - Native error: 10735");
    EXPECT_FALSE(std::filesystem::exists(f5));
    EXPECT_EQ(form.bn5BetaOpenCloseCaption, "QRD5 Open");
}

TEST_F(Panes, AMissingSourceIsNeverCreated) {
    const std::string missing4 = PathOf("none.qdb");
    TfmMain& form = NewForm();
    form.eDB4File = missing4;
    // The window asks before it creates; No leaves the file missing.
    View.YesNoAnswer = false;
    form.bn4OpenCloseClick();
    // The message and the path are two separate log entries.
    EXPECT_EQ(View.Lines, (std::vector<std::string>{"Quorandel 4 database file: " + missing4,
                                                    "Quorandel 4 database does not exist: ", missing4}));
    EXPECT_EQ(View.Questions.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(missing4));
    View.Questions.clear();

    const std::string missing5 = PathOf("none5.qdb");
    form.eDB5File = missing5;
    View.Lines.clear();
    // Runs the conversion from a missing current file while the older name is missing too. The
    // source check has to end it before a target is created, hence the checks on both paths below.
    form.bn5BetaTo4Click();
    EXPECT_TRUE(HasRun(View.Lines, {"Quorandel 5 database file: " + missing5, "Quorandel 5 database does not exist: ",
                                    missing5}))
        << ::testing::PrintToString(View.Lines);
    EXPECT_FALSE(std::filesystem::exists(missing5));
    EXPECT_FALSE(std::filesystem::exists(missing4));
    EXPECT_FALSE(form.Success());
    // A failed conversion is reported through Success and the exit code as well as in the error
    // list.
    EXPECT_EQ(form.ExitCode(), 2);
    EXPECT_EQ(View.Errors, std::vector<std::string>{"Error - Quorandel 5 file cannot be opened or created."});
}

// A pane's missing file becomes a new database only after the question, which names
// the encryption it will get; the older pane takes the current one's.
TEST_F(Panes, AMissingFileIsCreatedOnlyAfterTheQuestion) {
    // Built once and shared by the cases; only the "encrypted" one names it, and no case opens it
    // in a pane.
    const std::string encrypted5 = PathOf("secret_6.qdb");
    MakeCurrent(encrypted5, [](qrd::TQRDDatabase&) {}, [](qrd::TQRDCryptoParamsEditor& Crypto) {
        Crypto.SetCryptoAlgorithm(qrd::craRijndael_256);
        Crypto.SetPassword("secret");
    });
    const struct {
        const char* Name;
        bool Older;          // the older pane's button, else the current one's
        const char* Other;   // the other pane's file: "" none, "missing", "encrypted"
        bool Answer;
        const char* Question;  // the question's end; nullptr: not asked
        const char* Line;      // the last line logged
        bool Created;
    } cases[] = {
        {"older, no current file, No", true, "", false, "It will not be encrypted.", nullptr, false},
        {"older, no current file, Yes", true, "", true, "It will not be encrypted.", "Quorandel 4 database: 0 tables",
         true},
        {"older, current file missing, Yes", true, "missing", true, "It will not be encrypted.",
         "Quorandel 4 database: 0 tables", true},
        {"older, current file encrypted and closed", true, "encrypted", true, nullptr,
         "Quorandel 4 database not created: open the encrypted Quorandel 5 database first.", false},
        {"current, No", false, "", false, nullptr, nullptr, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case gets its own name, new1.qdb, new2.qdb and so on, so a file created by an
        // earlier case cannot make a later one look as if it already existed.
        const std::string name = PathOf("new" + std::to_string(++n) + ".qdb");
        TfmMain& form = NewForm();
        View.Lines.clear();
        View.Questions.clear();
        View.YesNoAnswer = c.Answer;
        const std::string other = std::string(c.Other) == "missing"     ? PathOf("nothing.qdb")
                                  : std::string(c.Other) == "encrypted" ? encrypted5
                                                                         : std::string();
        if (c.Older) {
            form.eDB4File = name;
            form.eDB5File = other;
            form.bn4OpenCloseClick();
        } else {
            // The older pane's plain file decides: not encrypted.
            const std::string plain = MakeOlderFile("plain" + std::to_string(n) + ".qdb", "");
            form.eDB4File = plain;
            form.eDB5File = name;
            form.bn5BetaOpenCloseClick();
        }
        const std::string format = c.Older ? "4" : "5";
        if (c.Question != nullptr) {
            // Must stop the test on failure, since front() on an empty vector is undefined. For
            // the first case the expected text ends in "Create a new, empty Quorandel 4 database
            // there? It will not be encrypted."
            ASSERT_EQ(View.Questions.size(), 1u);
            EXPECT_EQ(View.Questions.front(), "The file " + name + " does not exist.\nCreate a new, empty Quorandel " +
                                                  format + " database there? " + c.Question);
        } else if (!c.Older) {
            // A null Question means "not asked" only in rows for the older pane. A row for the
            // current pane still expects one question, with the wording fixed here, because its
            // older file is always a plain one.
            ASSERT_EQ(View.Questions.size(), 1u);
            EXPECT_EQ(View.Questions.front(), "The file " + name +
                                                  " does not exist.\nCreate a new, empty Quorandel 5 database there? "
                                                  "It will not be encrypted.");
        } else {
            EXPECT_TRUE(View.Questions.empty());
        }
        if (c.Line != nullptr) {
            EXPECT_EQ(View.Lines.back(), c.Line) << ::testing::PrintToString(View.Lines);
        } else {
            // Guards the unsigned subtraction below: with fewer than two lines, size() - 2 would
            // wrap to a huge index. A null Line in the table stands for this pair of entries, the
            // message and then the path.
            ASSERT_GE(View.Lines.size(), 2u);
            EXPECT_EQ(View.Lines[View.Lines.size() - 2], "Quorandel " + format + " database does not exist: ");
            EXPECT_EQ(View.Lines.back(), name);
        }
        EXPECT_EQ(std::filesystem::exists(name), c.Created);
        if (c.Created) {
            // The text can name format 4 outright because only rows for the older pane expect a
            // created file. A created row for the current pane would need its own wording.
            EXPECT_TRUE(HasRun(View.Lines, {"Quorandel 4 database created.", "Quorandel 4 database opened."}));
        }
    }
}

// Both browse buttons: the dialog each asks for, and what a choice or a cancel leaves in
// the two file edits.
TEST_F(Panes, BrowsingFillsTheEditsAndTheOlderChoiceAnEmptyCurrentEdit) {
    // Picking an older file fills an empty current edit with the same path and "_5" before the
    // extension: x/old.qdb gives x/old_5.qdb, and x/old gives x/old_5. A current edit that already
    // has text is kept, and picking a current file never fills the older edit.
    const struct {
        const char* Name;
        bool Current;           // bn5Browse, else bn4Browse
        const char* Picked;     // empty: the dialog is cancelled
        const char* Before5;    // eDB5File before the click
        const char* After4;
        const char* After5;
    } Cases[] = {
        {"older, current edit empty", false, "x/old.qdb", "", "x/old.qdb", "x/old_5.qdb"},
        {"older, current edit filled", false, "x/old.qdb", "y.qdb", "x/old.qdb", "y.qdb"},
        {"older, no extension", false, "x/old", "", "x/old", "x/old_5"},
        {"older, cancelled", false, "", "", "", ""},
        {"current", true, "z/new.qdb", "y.qdb", "", "z/new.qdb"},
        {"current, cancelled", true, "", "y.qdb", "", "y.qdb"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TfmMain& form = NewForm();
        form.eDB5File = Case.Before5;
        View.Dialogs.clear();
        View.PickedFile = Case.Picked;
        if (Case.Current)
            form.bn5BrowseClick();
        else
            form.bn4BrowseClick();
        EXPECT_EQ(form.eDB4File, Case.After4);
        EXPECT_EQ(form.eDB5File, Case.After5);
        ASSERT_EQ(View.Dialogs.size(), 1u);
        const converter::TOpenDialogParams& dialog = View.Dialogs[0];
        EXPECT_EQ(dialog.Title, Case.Current ? "Select Quorandel 5 file" : "Select Quorandel 4 file");
        EXPECT_EQ(dialog.InitialDir, converter::CurrentFolderPrefix());
        EXPECT_EQ(dialog.Filters, (std::vector<std::string>{"Quorandel files (*.qdb)", "Any files (*)"}));
        // Lines is not cleared between cases, so this also fails if an earlier case logged
        // something.
        EXPECT_TRUE(View.Lines.empty());
    }
}

TEST_F(Panes, AnEmptyOlderFileNameIsShownNotLogged) {
    TfmMain& form = NewForm();
    form.bn4OpenCloseClick();
    EXPECT_EQ(View.Errors, std::vector<std::string>{"Error - Quorandel 4 file name is not set"});
    EXPECT_TRUE(View.Lines.empty());
}

TEST_F(Panes, ACancelledSecurityDialogLeavesTheDatabaseClosed) {
    const std::string f4 = MakeOlderFile("cancel.qdb", "secret");
    TfmMain& form = NewForm();
    form.eDB4File = f4;
    // The dialog is answered with a refusal and no password is supplied. The file name is the only
    // line logged, so cancelling is not reported as an error.
    View.DialogAnswer = false;
    form.bn4OpenCloseClick();
    EXPECT_FALSE(form.QRD4DB->Connected());
    EXPECT_EQ(form.bn4OpenCloseCaption, "QRD4 Open");
    EXPECT_EQ(View.Lines, std::vector<std::string>{"Quorandel 4 database file: " + f4});
}

TEST_F(Panes, AListClickOpensTheFirstSelectedTable) {
    const std::string f4 = MakeOlderFile("list.qdb");
    TfmMain& form = NewForm();
    form.eDB4File = f4;
    form.bn4OpenCloseClick();
    ASSERT_EQ(form.lb4Tables.Items, std::vector<std::string>{"A"});
    // Selected runs parallel to Items. Opening the pane already selects the first table, which is
    // why the click below works without choosing one.
    EXPECT_EQ(form.lb4Tables.Selected, std::vector<bool>{true});
    form.lb4TablesClick();
    EXPECT_EQ(View.Lines.back(), "Table A opened. RecordCount = 2");
    // A second click on the same table closes it and opens it again rather than leaving it as it
    // is.
    form.lb4TablesClick();
    EXPECT_TRUE(HasRun(View.Lines, {"Table A closed.", "Table A opened. RecordCount = 2"}));
    form.bn4OpenCloseClick();
    EXPECT_EQ(View.Lines.back(), "Quorandel 4 database closed.");
    EXPECT_TRUE(form.lb4Tables.Items.empty());
}

TEST_F(Panes, ExitRollsBackAndClosesOnlyADatabaseInATransaction) {
    const std::string f4 = MakeOlderFile("exit.qdb");
    const std::string f5 = PathOf("exit_5.qdb");
    TfmMain& form = NewForm();
    form.eDB4File = f4;
    form.eDB5File = f5;
    form.bn4OpenCloseClick();
    form.bn5BetaOpenCloseClick();
    ASSERT_TRUE(form.QRD4DB->Connected());
    ASSERT_TRUE(form.QRD5DB->Connected());
    // Only the current database gets a transaction. That is the one difference between the two
    // panes when Exit is clicked, and it explains why one ends up closed and the other stays
    // connected.
    form.QRD5DB->StartTransaction();
    form.bnExitClick();
    EXPECT_TRUE(form.Aborted());
    EXPECT_TRUE(form.QRD4DB->Connected());
    EXPECT_FALSE(form.QRD5DB->Connected());
    EXPECT_EQ(View.Events.back(), "close");
}

// The second pane's open is refused when both names are one file.
TEST_F(Panes, TheSecondPaneRefusesTheFileTheFirstHasOpen) {
    const std::string f4 = MakeOlderFile("plain.qdb");
    // The link gives the same file a different name, so comparing the two edits as text would not
    // notice the clash.
    std::filesystem::create_symlink(f4, PathOf("link.qdb"));
    TfmMain& form = NewForm();
    form.eDB4File = f4;
    form.eDB5File = PathOf("link.qdb");
    form.bn4OpenCloseClick();
    ASSERT_TRUE(form.QRD4DB->Connected());
    View.Lines.clear();
    form.bn5BetaOpenCloseClick();
    // The message ends with the path from the older pane, not with the link's name. The same text
    // is expected both among the problems and in the log.
    const std::string line = "Error - the Quorandel 4 file and the Quorandel 5 file are the same file: " + f4;
    EXPECT_EQ(View.Problems, std::vector<std::string>{line});
    EXPECT_EQ(View.Lines, (std::vector<std::string>{"Quorandel 5 database file: " + PathOf("link.qdb"), line}));
    EXPECT_FALSE(form.QRD5DB->Connected());
}

// A file of the other format named in a pane: the engine's message and the hint, and
// no command-line advice in the window.
TEST_F(Panes, AFileOfTheOtherFormatGetsAHintWithoutTheCommandLineLine) {
    const std::string f4 = MakeOlderFile("plain.qdb");
    const std::string f6 = PathOf("plain_6.qdb");
    MakeCurrent(f6, [](qrd::TQRDDatabase& Db) { AddTable5(Db, "A", IdName(), 1, FillIdName); });
    TfmMain& form = NewForm();
    form.eDB4File = f6;
    form.bn4OpenCloseClick();
    // Exactly two entries: the engine's message, then the hint. Command-line advice would be a
    // third and fail here.
    ASSERT_EQ(View.Problems.size(), 2u) << ::testing::PrintToString(View.Lines);
    // Only part of the older engine's message is matched, whereas the current engine's is compared
    // in full further down.
    EXPECT_NE(View.Problems[0].find("Invalid database file " + f6 + " - Quorandel signature not found"),
              std::string::npos);
    EXPECT_EQ(View.Problems[1], "Hint - " + f6 + " is a Quorandel 5 database, not a Quorandel 4 database.");
    View.Problems.clear();
    form.eDB5File = f4;
    form.bn5BetaOpenCloseClick();
    ASSERT_EQ(View.Problems.size(), 2u) << ::testing::PrintToString(View.Lines);
    EXPECT_EQ(View.Problems[0],
              "Invalid database file " + f4 + " - Quorandel signature not found - Native error: 11289");
    EXPECT_EQ(View.Problems[1], "Hint - " + f4 + " is a Quorandel 4 database, not a Quorandel 5 database.");
    // A file of neither format gets no hint.
    std::ofstream(PathOf("text.qdb")) << std::string(1024, 'x');
    // The temporary stream above is closed at the end of its statement, so the 1024 bytes are
    // written before the click reads the file. One problem is then expected, the engine's message
    // alone.
    View.Problems.clear();
    form.eDB4File = PathOf("text.qdb");
    form.bn4OpenCloseClick();
    EXPECT_EQ(View.Problems.size(), 1u) << ::testing::PrintToString(View.Problems);
}

}  // namespace
}  // namespace converter_test
