#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/converter/core/ConverterFixture.h"

namespace converter_test {
namespace {

using converter::TfmMain;
namespace fs = std::filesystem;

class Checks : public ConverterTest {
protected:
    static bool Converted(const std::vector<std::string>& Lines, const std::string& Table) {
        return std::find(Lines.begin(), Lines.end(), "Converting table " + Table + "... RecordCount = " +
                                                         (Table == "A" ? "3" : "0")) != Lines.end();
    }
};

// The window converts the checked tables; when they are not all of them it says how many
// and asks first. A No converts nothing.
TEST_F(Checks, TheWindowAsksBeforeConvertingOnlySomeTables) {
    const std::string f4 = MakeAB();
    const std::string f5 = PathOf("ab_5.qdb");
    MakeCurrent(f5, [](qrd::TQRDDatabase&) {});
    const std::string question =
        "Convert 1 of 2 tables of the Quorandel 4 database into the Quorandel 5 database? Only the checked tables are "
        "converted.";
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        TfmMain& form = NewForm();
        form.eDB4File = f4;
        form.eDB5File = f5;
        form.bn4OpenCloseClick();
        form.lb4Tables.Selected = {false, true};
        View.Questions.clear();
        View.Lines.clear();
        View.YesNoAnswer = yes;
        form.bn4To5BetaClick();
        EXPECT_EQ(View.Questions, std::vector<std::string>{question});
        EXPECT_EQ(Converted(View.Lines, "B"), yes) << ::testing::PrintToString(View.Lines);
        EXPECT_FALSE(Converted(View.Lines, "A"));
        EXPECT_EQ(HasRun(View.Lines, {"Conversion cancelled."}), !yes);
    }
    // Every table checked: no question.
    const std::string all5 = PathOf("all_5.qdb");
    MakeCurrent(all5, [](qrd::TQRDDatabase&) {});
    TfmMain& form = NewForm();
    form.eDB4File = f4;
    form.eDB5File = all5;
    form.bn4OpenCloseClick();
    View.Questions.clear();
    form.bn4To5BetaClick();
    EXPECT_EQ(View.Questions, std::vector<std::string>{});
    EXPECT_EQ(form.ConvertedCount(), 2);
}

// The table a list shows is its own: showing B leaves both checked, and both convert.
TEST_F(Checks, TheTableShownIsApartFromTheTablesTaken) {
    const std::string f4 = MakeAB();
    MakeCurrent(PathOf("shown_5.qdb"), [](qrd::TQRDDatabase&) {});
    TfmMain& form = NewForm();
    form.eDB4File = f4;
    form.eDB5File = PathOf("shown_5.qdb");
    form.bn4OpenCloseClick();
    form.lb4Tables.Shown = 1;
    form.lb4TablesClick();
    EXPECT_EQ(form.QRD4Table->TableName(), "B");
    EXPECT_EQ(form.lb4Tables.Selected, (std::vector<bool>{true, true}));
    // Without a shown one, the first checked one.
    form.lb4Tables.Shown = -1;
    form.lb4TablesClick();
    EXPECT_EQ(form.QRD4Table->TableName(), "A");
    form.bn4To5BetaClick();
    EXPECT_EQ(View.Questions, std::vector<std::string>{});
    EXPECT_EQ(form.ConvertedCount(), 2);
}

// A format-5 name that is still the default of the format-4 name follows it; one the
// user gave, or one whose database is open, stays.
TEST_F(Checks, TheDefaultFormat5NameFollowsTheFormat4Name) {
    TfmMain& form = NewForm();
    const struct {
        const char* Old4;
        const char* Old5;
        const char* New4;
        const char* New5;
    } cases[] = {
        {"a/old.qdb", "a/old_5.qdb", "b/new.qdb", "b/new_5.qdb"},
        {"a/old.qdb", "a/old_5.qdb", "b/new", "b/new_5"},
        {"a/old.qdb", "a/old_5.qdb", "", ""},
        {"a/old.qdb", "mine.qdb", "b/new.qdb", "mine.qdb"},
        {"a/old.qdb", "", "b/new.qdb", ""},
        {"", "", "b/new.qdb", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Old4) + " " + c.Old5 + " " + c.New4);
        form.eDB4File = c.Old4;
        form.eDB5File = c.Old5;
        form.eDB4FileEdited(c.New4);
        EXPECT_EQ(form.eDB4File, c.New4);
        EXPECT_EQ(form.eDB5File, c.New5);
    }
    const std::string f5 = PathOf("open_5.qdb");
    MakeCurrent(f5, [](qrd::TQRDDatabase&) {});
    form.eDB4File = PathOf("open.qdb");
    form.eDB5File = f5;
    form.bn5BetaOpenCloseClick();
    ASSERT_TRUE(form.QRD5DB->Connected());
    form.eDB4FileEdited(PathOf("other.qdb"));
    EXPECT_EQ(form.eDB5File, f5);
}

// The window refuses a destination that is no regular file, or that is read-only, in a
// box as well as in the log, before anything is opened; the file stays as it was.
TEST_F(Checks, TheWindowRefusesADestinationThatCannotBeWritten) {
    const std::string f4 = MakeAB();
    const std::string fifo = PathOf("fifo.qdb");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    TfmMain& form = NewForm();
    form.eDB4File = f4;
    form.eDB5File = fifo;
    form.bn4To5BetaClick();
    const std::string refusal = "Error - the Quorandel 5 file " + fifo + " is a FIFO (named pipe), not a regular file.";
    EXPECT_EQ(View.Errors, std::vector<std::string>{refusal});
    EXPECT_EQ(View.Problems, std::vector<std::string>{refusal});
    EXPECT_FALSE(form.QRD4DB->Connected());
    EXPECT_EQ(form.ExitCode(), 2);
    EXPECT_TRUE(fs::is_fifo(fifo));

    // Read-only, already open in its pane: refused all the same.
    const std::string f5 = PathOf("ro_5.qdb");
    MakeCurrent(f5, [](qrd::TQRDDatabase&) {});
    ASSERT_EQ(::chmod(f5.c_str(), 0444), 0);
    View.Errors.clear();
    form.eDB5File = f5;
    form.bn5BetaOpenCloseClick();
    ASSERT_TRUE(form.QRD5DB->Connected());
    form.bn4To5BetaClick();
    EXPECT_EQ(View.Errors, std::vector<std::string>{"Error - the Quorandel 5 file " + f5 +
                                                    " is read-only (it has no write permission): the converted "
                                                    "tables cannot be written there."});
    EXPECT_EQ(form.ExitCode(), 2);
}

// A file that is no database of the pane's format is said in a box, with the hint when it
// is one of the other format.
TEST_F(Checks, AFileThatIsNoDatabaseIsShownInABox) {
    const std::string text = PathOf("text.qdb");
    std::ofstream(text) << std::string(1024, 'x');
    const std::string f4 = MakeAB();
    TfmMain& form = NewForm();
    form.eDB4File = text;
    form.bn4OpenCloseClick();
    EXPECT_EQ(View.Errors, std::vector<std::string>{"Error - " + text + " is not a Quorandel 4 database."});
    View.Errors.clear();
    form.eDB5File = f4;
    form.bn5BetaOpenCloseClick();
    EXPECT_EQ(View.Errors, std::vector<std::string>{"Error - " + f4 + " is not a Quorandel 5 database.\nHint - " + f4 +
                                                    " is a Quorandel 4 database, not a Quorandel 5 database."});
}

// Stopped by Exit while copying through a link to nothing: the file made where the link
// leads is removed, the link stays.
TEST_F(Checks, AStoppedConversionThroughALinkRemovesTheFileNotTheLink) {
    const std::string f4 = PathOf("eight.qdb");
    MakeOlder(f4, [](qr4::TQR4Database& Db) { AddTable4(Db, "A", IdName(), 8, FillIdName); });
    const std::string link = PathOf("link_5.qdb");
    fs::create_symlink("made_5.qdb", link);
    TfmMain& form = NewForm();
    form.eDB4File = f4;
    form.eDB5File = link;
    View.OnProcessMessages = [&] {
        if (form.gIndicator == 50) form.bnExitClick();
    };
    form.bn4To5BetaClick();
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_FALSE(fs::exists(fs::symlink_status(PathOf("made_5.qdb"))));
    EXPECT_TRUE(HasRun(View.Problems, {"The new Quorandel 5 database " + fs::canonical(Folder.Path()).string() +
                                       "/made_5.qdb (through the link " + link +
                                       ") was removed: the conversion did not finish."}))
        << ::testing::PrintToString(View.Problems);
}

}  // namespace
}  // namespace converter_test
