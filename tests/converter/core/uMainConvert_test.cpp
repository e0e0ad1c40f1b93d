/*
 * Runs conversions between Quorandel 4 and Quorandel 5 files through the main form and checks the
 * log, the outcome and the data left on disk. A typical test builds a source with MakeOlder or
 * MakeCurrent, puts the two paths into eDB4File and eDB5File, and clicks the button for one
 * direction. The form reports to View, which records lines, questions and events and lets a test
 * act in the middle of a copy through OnProcessMessages. View is shared by the successive forms of
 * a test, so it is cleared where older lines would count. Results are read from the form before
 * Form.reset(), and the files are reopened after it. The later fixtures convert there and back and
 * compare the result with the source.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <regex>
#include <utility>

#include "converter/tools/SampleCompare.h"
#include "platform/text/CodePage.h"
#include "platform/text/DateTime.h"

#include "tests/converter/core/ConverterFixture.h"

namespace converter_test {
namespace {

using converter::TfmMain;

// Adds nothing to ConverterTest; it gives these tests a suite name of their own, apart from the
// RoundTrip and ValueRoundTrip fixtures.
class Conversion : public ConverterTest {};

// The ticks are subtracted as unsigned 32-bit numbers, so a counter that wraps between start and
// end still gives the right span: 0x00000100 - 0xFFFFFF00 is 0x200, or 512 ms, shown as 0.512. The
// text is padded on the left to eight characters, and a longer one such as 123456.789 is not cut.
TEST(ConversionTime, IsTheUnsignedTickDifferenceInSecondsWithThreeDecimals) {
    const struct {
        uint32_t Start, End;
        const char* Text;
    } Cases[] = {
        {1000, 2234, "   1.234"},
        {5, 5, "   0.000"},
        {0xFFFFFF00u, 0x00000100u, "   0.512"},
        {0, 123456789, "123456.789"},
    };
    for (const auto& Case : Cases) EXPECT_EQ(converter::ConversionTimeText(Case.Start, Case.End), Case.Text);
}

// Pins the whole log of a plain run, so a reordered, missing or additional line fails here. Table
// A brings three records and table B none, which covers the empty table too.
TEST_F(Conversion, FourToFiveLogsEveryStepInOrder) {
    const std::string f4 = MakeAB();
    const std::string f5 = PathOf("ab_5.qdb");
    TfmMain& form = NewForm();
    form.eDB4File = f4;
    form.eDB5File = f5;
    form.bn4To5BetaClick();
    // Of the two "Table A opened" lines, the one with 3 records is the source and the one with 0
    // is the new destination table. The two closing lines of A come between A and B; after B there
    // are none, so the last pair of tables is not closed within the logged part of the command.
    const std::vector<std::string> expected{
        "Quorandel 4 database file: " + f4,
        "Quorandel 4 database opened.",
        "Quorandel 4 database: 2 tables",
        "Quorandel 5 database file: " + f5,
        "Quorandel 5 database created.",
        "Quorandel 5 database opened.",
        "Quorandel 5 database: 0 tables",
        "Table A opened. RecordCount = 3",
        "Table A opened. RecordCount = 0",
        "Converting table A... RecordCount = 3",
        "Table A converted successfully. RecordCount = 3",
        "Table A closed.",
        "Table A closed.",
        "Table B opened. RecordCount = 0",
        "Table B opened. RecordCount = 0",
        "Converting table B... RecordCount = 0",
        "Table B converted successfully. RecordCount = 0",
        "Quorandel 5 database: 2 tables",
    };
    // One line more than expected, because the last one holds the measured time, which differs
    // from run to run and is matched by a pattern below. This is an ASSERT since the loop indexes
    // View.Lines by the expected size.
    ASSERT_EQ(View.Lines.size(), expected.size() + 1) << ::testing::PrintToString(View.Lines);
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(View.Lines[i], expected[i]) << i;
    // At least four characters before the point fits the padding to eight: "   1.234" has three
    // blanks and a digit there. A longer run, with more digits, matches as well.
    EXPECT_TRUE(std::regex_match(View.Lines.back(), std::regex("^Conversion time, sec: [ 0-9]{3,}[0-9]\\.[0-9]{3}$")))
        << View.Lines.back();
    // The form keeps its own copy of the log, and it must hold the same lines in the same order as
    // those sent to the view.
    EXPECT_EQ(form.reLog, View.Lines);
    EXPECT_TRUE(form.Success());
    EXPECT_EQ(form.OutcomeFileName(), "success.txt");
    EXPECT_EQ(form.ExitCode(), 0);
    // The form is let go before the file is read back through the fixture. Whatever is wanted from
    // form has to be read above this line.
    Form.reset();
    EXPECT_EQ(Ids5(f5, "A"), (std::vector<int>{1, 2, 3}));
}


// A name clash is a failure of one table, not of the run: the remaining tables still convert, and
// the run ends with errors.txt and exit code 1. Both directions are checked, the second one
// starting from the file the first one left.
TEST_F(Conversion, ATableThatExistsInTheDestinationFailsAloneAndStaysAsItWas) {
    const std::string f4 = MakeAB();
    const std::string f5 = PathOf("dest.qdb");
    // The destination's B holds one record while the source's B holds none, so the check of its
    // IDs at the end would notice a replaced or emptied table.
    MakeCurrent(f5, [](qrd::TQRDDatabase& Db) { AddTable5(Db, "B", IdName(), 1, FillIdName); });
    TfmMain& form = NewForm();
    form.eDB4File = f4;
    form.eDB5File = f5;
    form.bn4To5BetaClick();
    EXPECT_TRUE(HasRun(View.Lines, {"Table A converted successfully. RecordCount = 3"}));
    EXPECT_TRUE(HasRun(View.Lines, {"Error converting table B:",
                                    "Cannot create table. Table 'B' already exists - Native error: 30394"}))
        << ::testing::PrintToString(View.Lines);
    // The closing count stands just before the time line. Two tables are the B that was there
    // before and the A converted now.
    EXPECT_EQ(View.Lines[View.Lines.size() - 2], "Quorandel 5 database: 2 tables");
    // rfind with position 0 can match at the start alone, so this tests that the line begins with
    // the text.
    EXPECT_EQ(View.Lines.back().rfind("Conversion time, sec: ", 0), 0u);
    EXPECT_EQ(form.OutcomeFileName(), "errors.txt");
    EXPECT_EQ(form.ExitCode(), 1);
    Form.reset();
    EXPECT_EQ(Ids5(f5, "B"), std::vector<int>{1});

    // The other way, into an older file that holds A already.
    const std::string g4 = PathOf("back.qdb");
    // After the first run f5 holds A with three records and B with one. Going back, A meets this
    // one-record A and is refused, while B finds its name free and converts.
    MakeOlder(g4, [](qr4::TQR4Database& Db) { AddTable4(Db, "A", IdName(), 1, FillIdName); });
    // Both runs log to the same View. Without this, lines of the first run could satisfy the
    // checks of the second.
    View.Lines.clear();
    TfmMain& back = NewForm();
    back.eDB4File = g4;
    back.eDB5File = f5;
    back.bn5BetaTo4Click();
    EXPECT_TRUE(HasRun(View.Lines, {"Error converting table A:",
                                    "Cannot create table. Table 'A' already exists - Native error: 30394"}))
        << ::testing::PrintToString(View.Lines);
    EXPECT_TRUE(HasRun(View.Lines, {"Table B converted successfully. RecordCount = 1"}));
    EXPECT_EQ(back.ExitCode(), 1);
    Form.reset();
    EXPECT_EQ(Ids4(g4, "A"), std::vector<int>{1});
}

// The copy with the destination refusing the record whose ID is 2, with and without
// transactions.
TEST_F(Conversion, ARefusedRecordIsLoggedAndTheOthersAreKept) {
    // Each pass uses files of its own, t.qdb or n.qdb, since both live in the same folder and the
    // second pass must not find the tables of the first.
    for (const bool transactions : {true, false}) {
        SCOPED_TRACE(transactions);
        const std::string f4 = PathOf(transactions ? "t.qdb" : "n.qdb");
        MakeOlder(f4, [](qr4::TQR4Database& Db) { AddTable4(Db, "A", IdName(), 3, FillIdName); });
        const std::string f5 = converter::MakeDestFileName(f4);
        TfmMain& form = NewForm();
        form.eDB4File = f4;
        form.eDB5File = f5;
        form.cbTransactions = transactions;
        // The refusal is planted on the form's own destination table, so it has to be set after
        // NewForm and before the click. Its text "refused" comes back at the end of the logged
        // error.
        form.QRD5Table->BeforePost = [](platform::TDataSet& Table) {
            if (Table.FieldByName(u"ID")->AsInteger() == 2) throw platform::EDatabaseError(u"refused");
        };
        // Samples whether the destination is in a transaction each time the form pumps messages
        // during the command. This shows that cbTransactions really reaches the copy, which the
        // resulting records alone would not tell.
        std::vector<bool> inTransaction;
        View.OnProcessMessages = [&] { inTransaction.push_back(form.QRD5DB->InTransaction()); };
        form.bn4To5BetaClick();
        EXPECT_TRUE(HasRun(View.Lines, {"Converting table A... RecordCount = 3", "Error copying records: ",
                                        "Error copying table. Record #2 was not imported due to error: refused"}))
            << ::testing::PrintToString(View.Lines);
        // Without a sample the loop below would pass without having checked a thing.
        ASSERT_FALSE(inTransaction.empty());
        for (const bool in : inTransaction) EXPECT_EQ(in, transactions);
        EXPECT_EQ(form.OutcomeFileName(), "errors.txt");
        EXPECT_EQ(form.ExitCode(), 1);
        Form.reset();
        // Record 2 is missing and record 3, which comes after the error, is there. With
        // transactions on, the error therefore must not roll back the records already copied.
        EXPECT_EQ(Ids5(f5, "A"), (std::vector<int>{1, 3}));
    }
}

// Bills refers to Clients; Clients is not converted.
TEST_F(Conversion, AForeignKeyToATableNotSelectedFailsInTheSecondPass) {
    // Tables are copied first and foreign keys afterwards, so Bills itself gets through and the
    // failure appears under the separate heading "copying foreign keys".
    const std::string f4 = PathOf("fk.qdb");
    MakeOlder(f4, [](qr4::TQR4Database& Db) {
        // Names the index after its table, PK_Bills and PK_Clients. Clients thus has a primary key
        // on ID for the foreign key to refer to.
        const auto primary = [](qr4::TQR4Table& T) { T.IndexDefs().Add(u"PK_" + platform::AnsiToWide(T.TableName()), u"ID", platform::TIndexOptions{platform::ixPrimary}); };
        AddTable4(Db, "Bills", {{"ID", qr4::aftInteger}, {"ClientID", qr4::aftInteger}}, 0, FillIdName, primary);
        AddTable4(Db, "Clients", IdName(), 0, FillIdName, primary);
        // The key is added once both tables exist, through a second table object opened on the
        // same database name, because its definition names Clients as the referenced table.
        qr4::TQR4Table bills(nullptr);
        bills.SetDatabaseName(Db.DatabaseName());
        bills.SetTableName("Bills");
        qr4::TQR4ForeignKeyDef key;
        key.Name = "FK_BILLS_CLIENT";
        key.Columns = "ClientID";
        key.ReferencedTableName = "Clients";
        key.MatchType = qr4::fkmtFull;
        key.DeleteAction = qr4::fkaCascade;
        key.UpdateAction = qr4::fkaNoAction;
        bills.AddForeignKey(key);
    });
    TfmMain& form = NewForm();
    form.eDB4File = f4;
    form.eDB5File = PathOf("fk_5.qdb");
    // Opening the source fills lb4Tables. The choice of tables has to come after it, and the
    // conversion then runs with the source already open.
    form.bn4OpenCloseClick();
    // Selected goes by position, so the order of the names is checked before {true, false} is
    // taken to mean Bills without Clients.
    ASSERT_EQ(form.lb4Tables.Items, (std::vector<std::string>{"Bills", "Clients"}));
    form.lb4Tables.Selected = {true, false};
    form.bn4To5BetaClick();
    // The heading has to be found before the line after it is looked at. Of that line just the
    // native error part is checked, not the wording of the engine.
    const auto at = std::find(View.Lines.begin(), View.Lines.end(), "Error converting table Bills - copying foreign keys:");
    ASSERT_NE(at, View.Lines.end()) << ::testing::PrintToString(View.Lines);
    EXPECT_NE((at + 1)->find(" - Native error: "), std::string::npos) << *(at + 1);
    EXPECT_EQ(form.OutcomeFileName(), "errors.txt");
    EXPECT_EQ(form.ExitCode(), 1);
}

// An empty choice is a valid run and not an error: the destination is still created, and the
// outcome is success.txt with exit code 0.
TEST_F(Conversion, NoTableSelectedConvertsNothingAndSucceeds) {
    const std::string f4 = MakeAB();
    TfmMain& form = NewForm();
    form.eDB4File = f4;
    form.eDB5File = PathOf("none_5.qdb");
    form.bn4OpenCloseClick();
    form.lb4Tables.Selected = {false, false};
    // Drops the lines logged while the source was opened, so that the six lines counted below
    // belong to the conversion command alone.
    View.Lines.clear();
    form.bn4To5BetaClick();
    // Going by the full log of a 4 => 5 run, the six are the destination's file name, created,
    // opened, its count of 0 tables, the closing count of 0 tables and the time. Index 4 is
    // therefore the closing count, not the one logged on opening.
    ASSERT_EQ(View.Lines.size(), 6u) << ::testing::PrintToString(View.Lines);
    EXPECT_EQ(View.Lines[4], "Quorandel 5 database: 0 tables");
    EXPECT_EQ(View.Lines[5].rfind("Conversion time, sec: ", 0), 0u);
    EXPECT_EQ(form.OutcomeFileName(), "success.txt");
    EXPECT_EQ(form.ExitCode(), 0);
}

TEST_F(Conversion, ADefaultValueTheDestinationCannotReadStaysNullAndIsLogged) {
    const std::string f4 = PathOf("def.qdb");
    MakeOlder(f4, [](qr4::TQR4Database& Db) {
        // Field 0 is ID. Its default of 7 gives the conversion a value to transfer, so that a NULL
        // in the destination means it was dropped.
        AddTable4(Db, "A", IdName(), 1, FillIdName,
                  [](qr4::TQR4Table& T) { T.AdvFieldDefs().GetFieldDef(0)->DefaultValue().SetAsInteger(7); });
    });
    TfmMain& form = NewForm();
    form.eDB4File = f4;
    form.eDB5File = PathOf("def_5.qdb");
    int calls = 0;
    // Throws on the first transfer alone; later ones go through. The hook gets the name of the
    // value being moved, and the expected log line shows that the first one is DefaultValue of
    // field ID.
    form.ValueTransferHook = [&](const char* What) {
        if (calls++ == 0) throw platform::EDatabaseError(u"unreadable " + platform::Utf8ToWide(What));
    };
    form.bn4To5BetaClick();
    EXPECT_TRUE(HasRun(View.Lines, {"Table A, field ID: DefaultValue not converted: unreadable DefaultValue"}))
        << ::testing::PrintToString(View.Lines);
    EXPECT_TRUE(HasRun(View.Lines, {"Table A converted successfully. RecordCount = 1"}));
    // Reads the definition from the form's own destination table after the command, so it has to
    // come before the form is let go.
    EXPECT_TRUE(form.QRD5Table->AdvFieldDefs()->GetFieldDef(0)->DefaultValue().IsNull());
    EXPECT_EQ(form.OutcomeFileName(), "errors.txt");
    EXPECT_EQ(form.ExitCode(), 1);
}

// The refusal concerns one table: A, with plain names, converts in the same run, and the offending
// name is logged with the same UTF-8 bytes it was created with.
TEST_F(Conversion, ANameOutsideTheAnsiCodePageFailsItsTableInFiveToFour) {
    const std::string f5 = PathOf("names.qdb");
    MakeCurrent(f5, [](qrd::TQRDDatabase& Db) {
        AddTable5(Db, "A", IdName(), 2, FillIdName);
        // The literal is split before the d because a hex escape takes in every hex digit that
        // follows, and d is one. The filler sets ID alone and leaves the second field without a
        // value.
        AddTable5(Db, "B", {{"ID", qrd::aftInteger}, {"\xC5\x81\xC3\xB3" "d\xC5\xBA", qrd::aftInteger}}, 1,
                  [](platform::TDataSet& T, int) { T.FieldByName(u"ID")->SetAsInteger(1); });
    });
    const std::string f4 = PathOf("names4.qdb");
    TfmMain& form = NewForm();
    form.eDB4File = f4;
    form.eDB5File = f5;
    // An interactive run never creates the older file: it is made empty first.
    MakeOlder(f4, [](qr4::TQR4Database&) {});
    form.bn5BetaTo4Click();
    EXPECT_TRUE(HasRun(View.Lines, {"Table A converted successfully. RecordCount = 2"}))
        << ::testing::PrintToString(View.Lines);
    EXPECT_TRUE(HasRun(View.Lines, {"Error converting table B:",
                                    "Name cannot be represented in the ANSI code page: \xC5\x81\xC3\xB3" "d\xC5\xBA"}));
    EXPECT_EQ(form.OutcomeFileName(), "errors.txt");
    EXPECT_EQ(form.ExitCode(), 1);
}

// Halves go to the even neighbour: 37.5 gives 38, 62.5 gives 62 and 87.5 gives 88. Reports above
// 100, such as 112.5 or 133.33, are held at 100.
TEST(Progress, TheGaugeIsTheReportRoundedHalfToEvenWithinZeroToHundred) {
    const struct {
        std::vector<double> Reports;
        std::vector<int> Gauge;
    } Cases[] = {
        {{0, 66.67, 100, 133.33, 100}, {0, 67, 100, 100, 100}},
        {{0, 25, 37.5, 50, 62.5, 75, 87.5, 100, 112.5, 100}, {0, 25, 38, 50, 62, 75, 88, 100, 100, 100}},
        {{0, 100}, {0, 100}},
    };
    // These tests use no fixture, so the engine guard, the view and the form are made here. They
    // are destroyed in reverse order: the form goes first, while the view it was given and the
    // guard still exist.
    qr4::TQR4ComponentsStartupGuard started;
    TRecordingView view;
    TfmMain form(view);
    int pumped = 0;
    view.OnProcessMessages = [&] { ++pumped; };
    for (const auto& Case : Cases) {
        std::vector<int> gauge;
        for (const double report : Case.Reports) {
            // Starts as true so that the handler has to write false itself; a handler that left
            // the argument alone would fail the check.
            bool abort = true;
            form.QRD5TableProgress(form.QRD5Table.get(), report, qrd::tbopCopy, abort);
            EXPECT_FALSE(abort);
            gauge.push_back(form.gIndicator);
        }
        EXPECT_EQ(gauge, Case.Gauge);
    }
    // The cases hold 5 + 10 + 2 reports and each one pumps messages once, including those that
    // leave the gauge where it was.
    EXPECT_EQ(pumped, 17);
}

// Exit at report 50: the table is rolled back and removed, the rest is skipped, the gauge
// keeps 50, and the destination this command created is closed and deleted before the
// window closes.
TEST_F(Conversion, ExitDuringACopyRemovesTheTableAndTheNewFileAndClosesAfterTheCommand) {
    // Table A is long enough to give a report of 50, which the callback below waits for. B stands
    // behind it to show that the stop ends the whole command and not just the current table.
    const std::string f4 = PathOf("abort.qdb");
    MakeOlder(f4, [](qr4::TQR4Database& Db) {
        AddTable4(Db, "A", IdName(), 8, FillIdName);
        AddTable4(Db, "B", IdName(), 2, FillIdName);
    });
    const std::string f5 = PathOf("abort_5.qdb");
    TfmMain& form = NewForm();
    form.eDB4File = f4;
    form.eDB5File = f5;
    // Any question the form asks during the run is answered with Yes, so the stop does not hang on
    // an unanswered one.
    View.YesNoAnswer = true;
    // Runs inside the copy, from the form's message pump. Exit pressed there must merely ask for a
    // stop: the destination is still connected at that moment, and the table list stays disabled
    // for as long as the command runs.
    View.OnProcessMessages = [&] {
        if (form.gIndicator == 50) form.bnExitClick();
        EXPECT_TRUE(form.QRD5DB->Connected());
        EXPECT_FALSE(form.Enabled.lb4Tables);
    };
    form.bn4To5BetaClick();
    EXPECT_TRUE(HasRun(View.Lines, {"Converting table A... RecordCount = 8", "Error copying records: ", "",
                                    "Operation aborted"}))
        << ::testing::PrintToString(View.Lines);
    EXPECT_TRUE(HasRun(View.Lines, {"Table A removed from the Quorandel 5 database: its conversion did not finish."}));
    // The gauge must not jump to 100 when the copy winds up, as that would show an interrupted
    // copy as a finished one.
    EXPECT_EQ(form.gIndicator, 50);
    EXPECT_EQ(View.CopyEnds, std::vector<std::string>{"interrupted"});
    const std::string removed = "The new Quorandel 5 database " + f5 + " was removed: the conversion did not finish.";
    EXPECT_EQ(View.Lines.back(), removed);
    // The next two checks index from the end of Events and need two entries.
    ASSERT_GE(View.Events.size(), 2u);
    // The close is the very last event, and the line about the removed file comes directly before
    // it. The window must not close while the command still has its databases open or its new file
    // to delete.
    EXPECT_EQ(View.Events.back(), "close");
    EXPECT_EQ(View.Events[View.Events.size() - 2], "log:" + removed);
    // Finds the time line so that the order of the clean-up can be checked: the unfinished table
    // is removed before the time is logged, and the file is removed after it.
    const auto time = std::find_if(View.Lines.begin(), View.Lines.end(),
                                   [](const std::string& Line) { return Line.rfind("Conversion time, sec: ", 0) == 0; });
    const auto table = std::find(View.Lines.begin(), View.Lines.end(),
                                 "Table A removed from the Quorandel 5 database: its conversion did not finish.");
    EXPECT_LT(table, time);
    EXPECT_FALSE(HasRun(View.Lines, {"Converting table B... RecordCount = 2"}));
    EXPECT_EQ(form.OutcomeFileName(), "errors.txt");
    EXPECT_TRUE(form.Aborted());
    // The destination has to be closed before its file can be deleted, and the source is closed as
    // well, although the command did not create it.
    EXPECT_FALSE(form.QRD4DB->Connected());
    EXPECT_FALSE(form.QRD5DB->Connected());
    EXPECT_FALSE(std::filesystem::exists(f5));
}

// An encrypted source into an existing unencrypted destination: the window logs the
// warning and asks; No cancels before any table, Yes converts.
TEST_F(Conversion, TheWindowAsksBeforeConvertingOutOfEncryption) {
    const std::string f4 = PathOf("enc.qdb");
    // The third argument sets up the encryption of the older file. The destination below is made
    // without such a step, and it is this difference between the two that brings up the warning.
    MakeOlder(
        f4, [](qr4::TQR4Database& Db) { AddTable4(Db, "E", IdName(), 2, FillIdName); },
        [](qr4::TQR4CryptoParamsEditor& Crypto) {
            Crypto.SetCryptoAlgorithm(qr4::craRijndael_256);
            Crypto.SetCryptoMode(qr4::qcmCBC);
            Crypto.SetPassword("P");
        });
    const std::string f5 = PathOf("plain_6.qdb");
    MakeCurrent(f5, [](qrd::TQRDDatabase& Db) { AddTable5(Db, "Other", IdName(), 1, FillIdName); });
    const std::string warning =
        "Warning - the Quorandel 4 database is encrypted, the Quorandel 5 database is not: the converted tables are "
        "stored unencrypted.";
    const std::string question =
        "Warning - the Quorandel 4 database is encrypted, the Quorandel 5 database is not: the converted tables will "
        "be stored unencrypted. Convert anyway?";
    // No comes first because both passes use the same destination. After a Yes it would hold E
    // already, and a second conversion of E would meet an existing table.
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        // A fresh view drops the lines, events and questions of the pass before, and with them the
        // callback that captured that pass's form.
        View = TRecordingView();
        TfmMain& form = NewForm();
        // Stands in for the user who types the password and confirms. It needs the form of this
        // pass, so it is set after NewForm, and it has to be there before the encrypted source is
        // opened.
        View.OnSecurityDialog = [&](bool) {
            form.QRD4DB->CryptoParams().SetPassword("P");
            return true;
        };
        View.YesNoAnswer = yes;
        form.eDB4File = f4;
        form.eDB5File = f5;
        form.bn4OpenCloseClick();
        form.bn5BetaOpenCloseClick();
        ASSERT_TRUE(form.QRD4DB->Connected() && form.QRD5DB->Connected()) << ::testing::PrintToString(View.Lines);
        form.bn4To5BetaClick();
        EXPECT_EQ(View.Questions, std::vector<std::string>{question});
        // Events holds log lines and questions in one sequence. The warning must be in the log
        // directly before the question, so the log shows it whichever way the user answers.
        const auto at = std::find(View.Events.begin(), View.Events.end(), "log:" + warning);
        ASSERT_NE(at, View.Events.end());
        EXPECT_EQ(*(at + 1), "ask:" + question);
        EXPECT_EQ(HasRun(View.Lines, {"Conversion cancelled."}), !yes);
        EXPECT_EQ(HasRun(View.Lines, {"Converting table E... RecordCount = 2"}), yes);
        // The file is read after the form is let go. Other must keep its record in both passes,
        // while E may exist after Yes alone.
        Form.reset();
        EXPECT_EQ(Ids5(f5, "Other"), std::vector<int>{1});
        if (yes) {
            EXPECT_EQ(Ids5(f5, "E"), (std::vector<int>{1, 2}));
        }
    }
    // Two tables are Other and E. This also shows that neither pass left a partial or additional
    // table behind.
    std::vector<std::u16string> names;
    MakeCurrent(f5, [&](qrd::TQRDDatabase& Db) { Db.GetTablesList(&names); });
    EXPECT_EQ(names.size(), 2u);
}

// Once the abort was answered at 50, the copy's closing report of 100 neither moves the
// gauge nor reaches the view.
TEST(Progress, ReportsAfterTheAbortLeaveTheGauge) {
    // The interrupt flag is raised from the message pump while the report of 50 is being handled.
    // That same report is already answered with abort, so the handler has to look at the flag
    // after pumping.
    qr4::TQR4ComponentsStartupGuard started;
    TRecordingView view;
    TfmMain form(view);
    std::atomic<int> interrupt{0};
    form.SetInterruptFlag(&interrupt);
    view.OnProcessMessages = [&] {
        if (form.gIndicator == 50) interrupt.store(2);
    };
    std::vector<bool> answers;
    for (const double report : {0.0, 25.0, 50.0, 100.0}) {
        // Starts as false, so the two answers of true can come from the handler alone.
        bool abort = false;
        form.QRD5TableProgress(form.QRD5Table.get(), report, qrd::tbopCopy, abort);
        answers.push_back(abort);
    }
    EXPECT_EQ(answers, (std::vector<bool>{false, false, true, true}));
    EXPECT_EQ(form.gIndicator, 50);
    // Reports 0, 25 and 50 reach the view. The one of 100 comes after the abort and is held back,
    // although it is still answered with true.
    EXPECT_EQ(view.ProgressReports, 3);
}

}  // namespace
}  // namespace converter_test

namespace converter_test {
namespace {

// Bills: autoincrement IDs 1, 2, 5, 9 with the sequence at 11, a default on ClientID,
// a foreign key to Clients; converted 4 => 5 and back, with and without transactions.
class RoundTrip : public ConverterTest {
protected:
    // Eleven records are generated, with IDs 1 to 11, and then all but 1, 2, 5 and 9 are deleted.
    // The highest ID left is 9 while the sequence stands at 11, so a conversion that took the
    // sequence from the records would give 10 next instead of 12.
    static void FillBills(qr4::TQR4Database& Db) {
        const auto define = [](qr4::TQR4Table& T) {
            T.IndexDefs().Add(u"PK_BILLS", u"ID", platform::TIndexOptions{platform::ixPrimary});
            T.AdvFieldDefs().GetFieldDef(1)->DefaultValue().SetAsInteger(1);
        };
        // The filler sets ClientID alone and leaves ID to the sequence. Its value 1 is one of the
        // two Clients records, so the foreign key added at the end holds for the existing rows.
        AddTable4(Db, "Bills", {{"ID", qr4::aftAutoInc}, {"ClientID", qr4::aftInteger}}, 11,
                  [](platform::TDataSet& T, int) { T.FieldByName(u"ClientID")->SetAsInteger(1); }, define);
        AddTable4(Db, "Clients", IdName(), 2, FillIdName, [](qr4::TQR4Table& T) {
            T.IndexDefs().Add(u"PK_CLIENTS", u"ID", platform::TIndexOptions{platform::ixPrimary});
        });
        qr4::TQR4Table bills(nullptr);
        bills.SetDatabaseName(Db.DatabaseName());
        bills.SetTableName("Bills");
        bills.Open();
        // The loop has no step of its own: Delete makes the following record the current one, so
        // Next is called just for a record that is kept. Calling it after a Delete as well would
        // skip a record.
        for (bills.First(); !bills.Eof();) {
            const int id = bills.FieldByName(u"ID")->AsInteger();
            if (id != 1 && id != 2 && id != 5 && id != 9)
                bills.Delete();
            else
                bills.Next();
        }
        bills.Close();
        // The key comes last, when Clients, its primary key and the surviving Bills records are in
        // place.
        qr4::TQR4ForeignKeyDef key;
        key.Name = "FK_BILLS_CLIENT";
        key.Columns = "ClientID";
        key.ReferencedTableName = "Clients";
        key.MatchType = qr4::fkmtFull;
        key.DeleteAction = qr4::fkaCascade;
        key.UpdateAction = qr4::fkaNoAction;
        bills.AddForeignKey(key);
    }

    // The ID a new Bills record without one gets.
    template <class TTable, class TDatabase>
    static int NextBillId(TDatabase& Db, const std::string& Name) {
        // Appends a record and so changes the file it is given. It answers the highest ID found
        // afterwards, which is the new one as long as the sequence counts upwards beyond the IDs
        // already there.
        TTable bills(nullptr);
        bills.SetDatabaseName(Db.DatabaseName());
        // Format 4 takes the name as a narrow string and format 5 as a wide one. With if constexpr
        // the branch for the other format is not instantiated, so one template serves both table
        // classes.
        if constexpr (std::is_same_v<TTable, qr4::TQR4Table>)
            bills.SetTableName(Name);
        else
            bills.SetTableName(platform::Utf8ToWide(Name));
        bills.Open();
        bills.Append();
        // 2 is the other existing client, so the foreign key accepts the record. ID is left out on
        // purpose, to have it generated.
        bills.FieldByName(u"ClientID")->SetAsInteger(2);
        bills.Post();
        int highest = 0;
        for (bills.First(); !bills.Eof(); bills.Next())
            highest = std::max(highest, bills.FieldByName(u"ID")->AsInteger());
        bills.Close();
        return highest;
    }
};

// The path is f4 to f5 to g4, and both results are checked against the IDs of the first file. The
// definitions and the sequences are looked at after both conversions are done.
TEST_F(RoundTrip, KeepsAutoincrementValuesSequencesDefaultsAndForeignKeys) {
    for (const bool transactions : {true, false}) {
        SCOPED_TRACE(transactions);
        const std::string tag = transactions ? "t" : "n";
        // The tag keeps the files of the two passes apart in the shared folder, for example
        // tbills.qdb and nbills.qdb.
        const std::string f4 = PathOf(tag + "bills.qdb"), f5 = PathOf(tag + "bills.qdb6"), g4 = PathOf(tag + "back.qdb");
        MakeOlder(f4, FillBills);
        // Makes sure the source has its gaps before anything is converted; without them the later
        // checks would say little about IDs being kept.
        ASSERT_EQ(Ids4(f4, "Bills"), (std::vector<int>{1, 2, 5, 9}));
        {
            TfmMain& form = NewForm();
            form.cbTransactions = transactions;
            form.eDB4File = f4;
            form.eDB5File = f5;
            form.bn4To5BetaClick();
            EXPECT_EQ(form.ExitCode(), 0) << ::testing::PrintToString(View.Lines);
            Form.reset();
        }
        EXPECT_EQ(Ids5(f5, "Bills"), (std::vector<int>{1, 2, 5, 9}));
        // Reads the table once more in the order of its primary key, which shows that the index
        // was carried over and covers the same records.
        EXPECT_EQ(Ids5(f5, "Bills", "PK_BILLS"), (std::vector<int>{1, 2, 5, 9}));
        {
            MakeOlder(g4, [](qr4::TQR4Database&) {});
            TfmMain& form = NewForm();
            form.cbTransactions = transactions;
            form.eDB4File = g4;
            form.eDB5File = f5;
            form.bn5BetaTo4Click();
            EXPECT_EQ(form.ExitCode(), 0) << ::testing::PrintToString(View.Lines);
            Form.reset();
        }
        EXPECT_EQ(Ids4(g4, "Bills"), (std::vector<int>{1, 2, 5, 9}));
        EXPECT_EQ(Ids4(g4, "Bills", "PK_BILLS"), (std::vector<int>{1, 2, 5, 9}));
        // Definitions: the default and the foreign key came through.
        MakeCurrent(f5, [](qrd::TQRDDatabase& Db) {
            qrd::TQRDTable bills(nullptr);
            bills.SetDatabaseName(Db.DatabaseName());
            bills.SetTableName(u"Bills");
            bills.Open();
            // A failed ASSERT leaves just this lambda, not the test. It is here to keep the access
            // to definition 0 below from running on an empty list.
            ASSERT_EQ(bills.ForeignKeyDefs()->Count(), 1);
            const qrd::TQRDForeignKeyDef& key = *bills.ForeignKeyDefs()->GetForeignKeyDef(0);
            EXPECT_EQ(key.ReferencedTableName, u"Clients");
            EXPECT_EQ(key.MatchType, qrd::fkmtFull);
            EXPECT_EQ(key.DeleteAction, qrd::fkaCascade);
            EXPECT_EQ(key.UpdateAction, qrd::fkaNoAction);
            EXPECT_FALSE(bills.AdvFieldDefs()->GetFieldDef(1)->DefaultValue().IsNull());
            bills.Close();
        });
        MakeOlder(g4, [](qr4::TQR4Database& Db) {
            qr4::TQR4Table bills(nullptr);
            bills.SetDatabaseName(Db.DatabaseName());
            bills.SetTableName("Bills");
            bills.Open();
            ASSERT_EQ(bills.ForeignKeyDefs().Count(), 1);
            EXPECT_EQ(bills.ForeignKeyDefs().GetForeignKeyDef(0)->ReferencedTableName, "Clients");
            EXPECT_EQ(bills.ForeignKeyDefs().GetForeignKeyDef(0)->MatchType, qr4::fkmtFull);
            EXPECT_FALSE(bills.AdvFieldDefs().GetFieldDef(1)->DefaultValue().IsNull());
            bills.Close();
        });
        // The sequences: the next record gets 12 in both results.
        MakeCurrent(f5, [](qrd::TQRDDatabase& Db) { EXPECT_EQ((NextBillId<qrd::TQRDTable>(Db, "Bills")), 12); });
        MakeOlder(g4, [](qr4::TQR4Database& Db) { EXPECT_EQ((NextBillId<qr4::TQR4Table>(Db, "Bills")), 12); });
    }
}

}  // namespace
}  // namespace converter_test

namespace converter_test {
namespace {

// Values that need the 80 bits of an Extended, both ways; NULL stays NULL.
TEST_F(Conversion, ExtendedValuesCrossWhole) {
    // One third needs the full mantissa, and 1e4000 lies far beyond the range of a double, which
    // ends near 1.8e308. A detour through double would round the first and turn the large ones
    // into infinities.
    const long double values[] = {1.0L / 3.0L, -1e4000L, 1e4000L, 0.0L};
    const std::string f4 = PathOf("ext.qdb"), f5 = PathOf("ext.qdb6"), g4 = PathOf("ext_back.qdb");
    MakeOlder(f4, [&](qr4::TQR4Database& Db) {
        // Five rows for four values: rows 0 to 3 take values[Row], and row 4 returns before X is
        // set, which leaves it NULL.
        AddTable4(Db, "E", {{"ID", qr4::aftInteger}, {"X", qr4::aftExtended}}, 5, [&](platform::TDataSet& T, int Row) {
            T.FieldByName(u"ID")->SetAsInteger(Row + 1);
            if (Row == 4) return;
            qr4::TQR4Variant value;
            value.SetAsExtended(values[Row]);
            // Writes column 1, X, as a variant, so the value stays an Extended on its way in. The
            // cast holds because AddTable4 fills a format-4 table.
            static_cast<qr4::TQR4Table&>(T).SetFieldValue(value, 1, false);
        });
    });
    MakeOlder(g4, [](qr4::TQR4Database&) {});
    {
        TfmMain& form = NewForm();
        form.eDB4File = f4;
        form.eDB5File = f5;
        form.bn4To5BetaClick();
        ASSERT_EQ(form.ExitCode(), 0) << ::testing::PrintToString(View.Lines);
        Form.reset();
        TfmMain& back = NewForm();
        back.eDB4File = g4;
        back.eDB5File = f5;
        back.bn5BetaTo4Click();
        ASSERT_EQ(back.ExitCode(), 0) << ::testing::PrintToString(View.Lines);
        Form.reset();
    }
    // The NULL flags are kept apart from the values, because a NULL is stored here as 0 and row 3
    // holds a real 0.0. The flags alone tell the two apart.
    std::vector<long double> current, older;
    std::vector<bool> currentNull, olderNull;
    MakeCurrent(f5, [&](qrd::TQRDDatabase& Db) {
        qrd::TQRDTable table(nullptr);
        table.SetDatabaseName(Db.DatabaseName());
        table.SetTableName(u"E");
        table.Open();
        for (table.First(); !table.Eof(); table.Next()) {
            qrd::TQRDVariant value;
            table.GetFieldValue(value, 1, false, true);
            currentNull.push_back(value.IsNull());
            current.push_back(value.IsNull() ? 0 : value.AsExtended());
        }
        table.Close();
    });
    MakeOlder(g4, [&](qr4::TQR4Database& Db) {
        qr4::TQR4Table table(nullptr);
        table.SetDatabaseName(Db.DatabaseName());
        table.SetTableName("E");
        table.Open();
        for (table.First(); !table.Eof(); table.Next()) {
            qr4::TQR4Variant value;
            table.GetFieldValue(value, 1, false, true);
            olderNull.push_back(value.IsNull());
            older.push_back(value.IsNull() ? 0 : value.AsExtended());
        }
        table.Close();
    });
    ASSERT_EQ(current.size(), 5u);
    ASSERT_EQ(older.size(), 5u);
    // Stops before the fifth row, which has no entry in values; that row is covered by the flags
    // below.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(current[i], values[i]) << i;
        EXPECT_EQ(older[i], values[i]) << i;
    }
    EXPECT_EQ(currentNull, (std::vector<bool>{false, false, false, false, true}));
    EXPECT_EQ(olderNull, (std::vector<bool>{false, false, false, false, true}));
}

}  // namespace
}  // namespace converter_test

namespace converter_test {
namespace {

// ---- Every value survives a round trip ------------------------------------------------
//
// A database of either format with a table per kind of edge value is converted into the
// other format and back; every stored byte of every value, the definitions and the
// sequences' last values compare equal with the source's (the sample comparer), and the
// next generated value of every sequence is the one the source generates next.

// A sequence field: its kind, cycled or not, counting up or down.
struct TSequenceField {
    std::string Name;
    // A field type constant of format 4. The same constants describe the fields when a format-5
    // table is made.
    int Type;
    bool Cycled;
    bool Down;
};

// Gives four fields for each type from aftAutoInc to aftAutoIncCardinal, which relies on these
// constants following one another without a gap. A name ends in C or N for cycled or not and in D
// or U for down or up. The order is fixed, and callers rely on it: entry i is field i + 1 of the
// sequence tables, behind ID.
std::vector<TSequenceField> SequenceFields() {
    std::vector<TSequenceField> fields;
    for (int type = qr4::aftAutoInc; type <= qr4::aftAutoIncCardinal; ++type)
        for (const bool cycled : {false, true})
            for (const bool down : {false, true})
                fields.push_back({"S" + std::to_string(type) + (cycled ? "C" : "N") + (down ? "D" : "U"), type, cycled,
                                  down});
    return fields;
}

// Every sequence runs within 1 .. 100, by 1 up from 1 or down from 100.
template <class TDef>
void SetSequence(TDef& Def, const TSequenceField& Field) {
    // The definition classes of both formats have members of the same names, so one template sets
    // up either. The small range keeps the values within reach of the narrower integer types too.
    Def.AutoincIncrement = Field.Down ? -1 : 1;
    Def.AutoincMinValue = 1;
    Def.AutoincMaxValue = 100;
    Def.AutoincInitialValue = Field.Down ? 100 : 1;
    Def.AutoincCycled = Field.Cycled;
}

// The date-times of the Dates table: each day at midnight, one millisecond after,
// noon and the day's last millisecond.
struct TDay {
    int32_t Year, Month, Day;
};
// Besides the two ends of the range, the days lie close around 1899-12-30, the zero day of
// TDateTime. Before it the date part is negative while the time of day is still added as a
// magnitude, which makes conversions there easy to get wrong.
constexpr TDay Days[] = {{1, 1, 1},     {1800, 6, 15},   {1899, 12, 29}, {1899, 12, 30},
                         {1899, 12, 31}, {1900, 1, 1},    {9999, 12, 31}};
constexpr int32_t TimesOfDay[] = {0, 1, 43200000, 86399999};
// 7 days by 4 times of day make 28 rows.
constexpr size_t DateRows = std::size(Days) * std::size(TimesOfDay);

// The row is split into a day (Row / 4) and a time (Row % 4), so Row must lie within 0 .. DateRows
// - 1. Row 15 gives 1899-12-30 with 86399999 ms, which breaks down into 23 h, 59 min, 59 s and 999
// ms.
platform::TDateTime DateTimeOfRow(int Row) {
    const TDay& day = Days[static_cast<size_t>(Row) / std::size(TimesOfDay)];
    const int32_t ms = TimesOfDay[static_cast<size_t>(Row) % std::size(TimesOfDay)];
    return platform::EncodeDateTime(day.Year, day.Month, day.Day, ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                                    ms % 1000);
}

// The stored day number and time of a row.
std::pair<int32_t, int32_t> StoredDateTimeOfRow(int Row) {
    // Works the expected pair out from the row and not from an encoded date-time, so the fraction
    // of a TDateTime cannot blur it. 1899-12-30 encodes as 0 and is stored as DateDelta itself;
    // the time stays a whole number of milliseconds.
    const TDay& day = Days[static_cast<size_t>(Row) / std::size(TimesOfDay)];
    return {static_cast<int32_t>(std::trunc(platform::EncodeDate(day.Year, day.Month, day.Day))) + platform::DateDelta,
            TimesOfDay[static_cast<size_t>(Row) % std::size(TimesOfDay)]};
}

// The values lie around the limit of a signed 32-bit number, 2147483647, and at the largest
// unsigned one, so a step that goes through a signed integer would show.
constexpr int64_t Cardinals[] = {2147483647LL, 2147483648LL, 4294967295LL};
// Given as bits and not as float literals, because the exact pattern is what has to survive. NaN
// values do not even equal themselves, so comparing them as floats would prove nothing.
constexpr uint32_t SingleBits[] = {0x7FC00001u, 0xFFC00002u, 0x7F800001u, 0x7FBFFFFFu, 0x7FFFFFFFu,
                                   0x7F800000u, 0xFF800000u, 0x00000001u, 0x3DCCCCCDu};

class ValueRoundTrip : public ConverterTest {
protected:
    // The tables, made through the engine of Path's format. An explicit sequence row
    // holds the far end of its range in format 4 (whose engine does not move a sequence
    // for it) and the middle in format 5 (whose engine moves the sequence on to it), so
    // that neither source generates a value its table holds.
    void MakeSource(const std::string& Path, bool Current) {
        // The field lists are shared by both branches below, which is why the types are format-4
        // constants even when the source is a format-5 file.
        const std::vector<TTableField> dates{{"ID", qr4::aftInteger}, {"DT", qr4::aftDateTime}, {"TS", qr4::aftTimeStamp}};
        const TFill fillDates = [](platform::TDataSet& T, int Row) {
            T.FieldByName(u"ID")->SetAsInteger(Row + 1);
            T.FieldByName(u"DT")->SetAsDateTime(DateTimeOfRow(Row));
            T.FieldByName(u"TS")->SetAsDateTime(DateTimeOfRow(Row));
        };
        const std::vector<TTableField> cardinals{{"ID", qr4::aftInteger}, {"AU32", qr4::aftAutoIncCardinal}};
        const TFill fillCardinals = [](platform::TDataSet& T, int Row) {
            T.FieldByName(u"ID")->SetAsInteger(Row + 1);
            T.FieldByName(u"AU32")->SetAsLargeInt(Cardinals[Row]);
        };
        const std::vector<TTableField> singles{{"ID", qr4::aftInteger}, {"F32", qr4::aftSingle}};
        const TFill fillSingles = [Current](platform::TDataSet& T, int Row) {
            T.FieldByName(u"ID")->SetAsInteger(Row + 1);
            // bit_cast keeps the pattern as it is, and the value is then handed over as a single.
            // A conversion to double on the way could change a signalling NaN.
            const float value = std::bit_cast<float>(SingleBits[Row]);
            if (Current) {
                qrd::TQRDVariant v;
                v.SetAsSingle(value);
                static_cast<qrd::TQRDTable&>(T).SetFieldValue(v, 1, false);
            } else {
                qr4::TQR4Variant v;
                v.SetAsSingle(value);
                static_cast<qr4::TQR4Table&>(T).SetFieldValue(v, 1, false);
            }
        };
        std::vector<TTableField> sequences{{"ID", qr4::aftInteger}};
        for (const TSequenceField& field : SequenceFields()) sequences.push_back({field.Name, field.Type});
        // Gives the filler for either sequence table. With Explicit, row 2 alone brings its own
        // values and the rows around it are generated. In format 4 an upward field then holds 1,
        // 2, 100, 3 and a downward one 100, 99, 1, 98; in format 5 they hold 1, 2, 50, 51 and 100,
        // 99, 50, 49.
        const auto fillSequences = [Current](bool Explicit) {
            return [Current, Explicit](platform::TDataSet& T, int Row) {
                T.FieldByName(u"ID")->SetAsInteger(Row + 1);
                if (!Explicit || Row != 2) return;
                for (const TSequenceField& field : SequenceFields())
                    T.FieldByName(platform::Utf8ToWide(field.Name))
                        ->SetAsLargeInt(Current ? 50 : field.Down ? 1 : 100);
            };
        };
        if (Current) {
            MakeCurrent(Path, [&](qrd::TQRDDatabase& Db) {
                AddTable5(Db, "Dates", dates, static_cast<int>(DateRows), fillDates);
                AddTable5(Db, "Cardinals", cardinals, 3, fillCardinals);
                AddTable5(Db, "Singles", singles, static_cast<int>(std::size(SingleBits)), fillSingles);
                const auto define = [](qrd::TQRDTable& T) {
                    const auto fields = SequenceFields();
                    // Field 0 is ID, so sequence i belongs to definition i + 1.
                    for (size_t i = 0; i < fields.size(); ++i)
                        SetSequence(*T.AdvFieldDefs()->GetFieldDef(static_cast<int32_t>(i + 1)), fields[i]);
                };
                // After three generated rows an upward field stands at 3 and a downward one at 98,
                // so 4 and 97 come next.
                AddTable5(Db, "SeqGenerated", sequences, 3, fillSequences(false), define);
                AddTable5(Db, "SeqExplicit", sequences, 4, fillSequences(true), define);
            });
        } else {
            MakeOlder(Path, [&](qr4::TQR4Database& Db) {
                AddTable4(Db, "Dates", dates, static_cast<int>(DateRows), fillDates);
                AddTable4(Db, "Cardinals", cardinals, 3, fillCardinals);
                AddTable4(Db, "Singles", singles, static_cast<int>(std::size(SingleBits)), fillSingles);
                const auto define = [](qr4::TQR4Table& T) {
                    const auto fields = SequenceFields();
                    for (size_t i = 0; i < fields.size(); ++i)
                        SetSequence(*T.AdvFieldDefs().GetFieldDef(static_cast<int32_t>(i + 1)), fields[i]);
                };
                AddTable4(Db, "SeqGenerated", sequences, 3, fillSequences(false), define);
                AddTable4(Db, "SeqExplicit", sequences, 4, fillSequences(true), define);
            });
        }
    }

    // Converts From into To (a new file of the other format); answers the exit code.
    int Convert(const std::string& From, const std::string& To) {
        // The direction follows from the format of From, so one call serves both legs of a round
        // trip. For a format-5 source the older file is first made empty; for a format-4 source
        // the form creates the destination.
        const bool fromCurrent = converter::IsCurrentFormatFile(From);
        if (fromCurrent) MakeOlder(To, [](qr4::TQR4Database&) {});
        TfmMain& form = NewForm();
        form.eDB4File = fromCurrent ? To : From;
        form.eDB5File = fromCurrent ? From : To;
        if (fromCurrent)
            form.bn5BetaTo4Click();
        else
            form.bn4To5BetaClick();
        // The code is taken before the form is let go; afterwards the reference is of no more use.
        const int code = form.ExitCode();
        Form.reset();
        return code;
    }

    // The stored date-times of Dates' DT and TS columns, row by row.
    std::vector<std::pair<int32_t, int32_t>> StoredDates(const std::string& Path) {
        // Goes row by row and adds DT before TS, which makes 56 pairs for 28 rows. The values are
        // read as stored day and time, without turning them into a TDateTime, so a rounding in
        // between cannot hide a difference.
        std::vector<std::pair<int32_t, int32_t>> stored;
        if (converter::IsCurrentFormatFile(Path)) {
            MakeCurrent(Path, [&](qrd::TQRDDatabase& Db) {
                qrd::TQRDTable table(nullptr);
                table.SetDatabaseName(Db.DatabaseName());
                table.SetTableName(u"Dates");
                table.Open();
                for (table.First(); !table.Eof(); table.Next())
                    for (const int32_t field : {1, 2}) {
                        qrd::TQRDVariant value;
                        table.GetFieldValue(value, field, false, true);
                        stored.emplace_back(value.AsQRDDateTime().Date, value.AsQRDDateTime().Time);
                    }
                table.Close();
            });
        } else {
            MakeOlder(Path, [&](qr4::TQR4Database& Db) {
                qr4::TQR4Table table(nullptr);
                table.SetDatabaseName(Db.DatabaseName());
                table.SetTableName("Dates");
                table.Open();
                for (table.First(); !table.Eof(); table.Next())
                    for (const int32_t field : {1, 2}) {
                        qr4::TQR4Variant value;
                        table.GetFieldValue(value, field, false, true);
                        stored.emplace_back(value.AsQR4DateTime().Date, value.AsQR4DateTime().Time);
                    }
                table.Close();
            });
        }
        return stored;
    }

    // Appends a record with every sequence generated to Table of Path: the generated
    // values by field, after the values each field held before.
    struct TGenerated {
        std::vector<int64_t> Values;
        // Before[i] lists the values of sequence field i, in the order of SequenceFields(), as
        // they were before the new record.
        std::vector<std::vector<int64_t>> Before;
    };
    TGenerated Generate(const std::string& Path, const std::string& Table) {
        // Changes the file at Path, so callers pass a copy. The work is done in run, which sees
        // just the common TDataSet, and the two branches below differ only in how they open the
        // table.
        TGenerated result;
        const auto run = [&](platform::TDataSet& T) {
            const auto fields = SequenceFields();
            result.Before.resize(fields.size());
            // Collects the old values before the Append; done later, the new value would be found
            // among them and look like a duplicate.
            for (T.First(); !T.Eof(); T.Next())
                for (size_t i = 0; i < fields.size(); ++i)
                    result.Before[i].push_back(T.FieldByName(platform::Utf8ToWide(fields[i].Name))->AsLargeInt());
            T.Append();
            // 99 lies above the IDs in the sequence tables, which have 3 or 4 rows, so the search
            // below finds the new record and no other.
            T.FieldByName(u"ID")->SetAsInteger(99);
            T.Post();
            for (T.First(); !T.Eof() && T.FieldByName(u"ID")->AsInteger() != 99;) T.Next();
            // If the record is not found Values stays empty, and the size check in the caller
            // reports it.
            if (T.Eof()) return;
            for (const TSequenceField& field : fields)
                result.Values.push_back(T.FieldByName(platform::Utf8ToWide(field.Name))->AsLargeInt());
        };
        if (converter::IsCurrentFormatFile(Path)) {
            MakeCurrent(Path, [&](qrd::TQRDDatabase& Db) {
                qrd::TQRDTable table(nullptr);
                table.SetDatabaseName(Db.DatabaseName());
                table.SetTableName(platform::Utf8ToWide(Table));
                table.Open();
                run(table);
                table.Close();
            });
        } else {
            MakeOlder(Path, [&](qr4::TQR4Database& Db) {
                qr4::TQR4Table table(nullptr);
                table.SetDatabaseName(Db.DatabaseName());
                table.SetTableName(Table);
                table.Open();
                run(table);
                table.Close();
            });
        }
        return result;
    }

    // Source and Result compare equal; then each generates one record per sequence
    // table, whose values must be equal and new to the table.
    void ExpectSameValuesAndNextValues(const std::string& Source, const std::string& Result) {
        // Compares the two files before the copies are made, so no record generated for the
        // sequence check takes part in the comparison.
        const converter::TCompareResult compared = converter::CompareDatabases(Source, Result);
        EXPECT_TRUE(compared.Equal) << compared.Difference;
        // Dates, Cardinals, Singles, SeqGenerated and SeqExplicit. The count guards against a
        // comparison that found fewer tables and so nothing to differ in.
        EXPECT_EQ(compared.Tables, 5);
        // The records are generated in copies, so that the next leg starts from the result.
        const std::string sourceCopy = Source + ".next", resultCopy = Result + ".next";
        // Overwriting is needed because the same source is used for both legs. The second call has
        // to start from a fresh copy, or its sequences would already be one step further than
        // those of the result.
        std::filesystem::copy_file(Source, sourceCopy, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(Result, resultCopy, std::filesystem::copy_options::overwrite_existing);
        for (const char* table : {"SeqGenerated", "SeqExplicit"}) {
            SCOPED_TRACE(table);
            const TGenerated source = Generate(sourceCopy, table);
            const TGenerated result = Generate(resultCopy, table);
            const auto fields = SequenceFields();
            ASSERT_EQ(source.Values.size(), fields.size());
            ASSERT_EQ(result.Values.size(), fields.size());
            for (size_t i = 0; i < fields.size(); ++i) {
                SCOPED_TRACE(fields[i].Name);
                EXPECT_EQ(result.Values[i], source.Values[i]);
                // Equal values are not enough: a result whose sequence started over could repeat a
                // value already in the table, so the new one must not be among the earlier ones.
                EXPECT_EQ(std::count(result.Before[i].begin(), result.Before[i].end(), result.Values[i]), 0)
                    << ::testing::PrintToString(result.Before[i]);
            }
        }
    }

    void RoundTripFrom(bool Current) {
        const std::string source = PathOf(Current ? "source.qdb6" : "source.qdb");
        const std::string other = PathOf(Current ? "other.qdb" : "other.qdb6");
        const std::string back = PathOf(Current ? "back.qdb6" : "back.qdb");
        MakeSource(source, Current);
        std::vector<std::pair<int32_t, int32_t>> expected;
        // Each row is added twice because DT and TS hold the same moment.
        for (int row = 0; row < static_cast<int>(DateRows); ++row) {
            expected.push_back(StoredDateTimeOfRow(row));
            expected.push_back(StoredDateTimeOfRow(row));
        }
        // Checks the source before the first conversion, so a failure here points to how the
        // values were written and not to the conversion.
        ASSERT_EQ(StoredDates(source), expected);

        // Stops at a failed leg, since the checks below and the second leg read the file it should
        // have made.
        ASSERT_EQ(Convert(source, other), 0) << ::testing::PrintToString(View.Lines);
        EXPECT_EQ(StoredDates(other), expected);
        ExpectSameValuesAndNextValues(source, other);
        ASSERT_EQ(Convert(other, back), 0) << ::testing::PrintToString(View.Lines);
        EXPECT_EQ(StoredDates(back), expected);
        // The comparison is with the first source and not with the file in between, so a loss on
        // the first leg that the second one merely repeats is found too.
        ExpectSameValuesAndNextValues(source, back);
    }
};

TEST_F(ValueRoundTrip, FromFormat4ToFormat5AndBack) { RoundTripFrom(false); }

TEST_F(ValueRoundTrip, FromFormat5ToFormat4AndBack) { RoundTripFrom(true); }

// Tables at the edges of what format 4 holds, converted 5 => 4 and back: each comes back
// whole, or is refused with the limit named.
TEST_F(ValueRoundTrip, EdgeTablesFromFormat5ComeBackWholeOrAreRefusedWithTheLimit) {
    const auto idRows = [](platform::TDataSet& T, int Row) { T.FieldByName(u"ID")->SetAsInteger(Row + 1); };
    // Makes ID required, which gives the table a constraint. The cases below show that this lowers
    // the longest usable table name from 255 to 254 characters.
    const auto required = [](qrd::TQRDTable& T) { T.AdvFieldDefs()->GetFieldDef(0)->Required = true; };
    struct TCase {
        std::string Name;
        std::function<void(qrd::TQRDDatabase&)> Build;
        std::string Refusal;  // empty: converts whole both ways
    };
    // One capital N plus 253 or 254 small ones, which gives exactly 254 and 255 characters: the
    // last length that passes with a required field and the first that does not.
    const std::string name254 = "N" + std::string(253, 'n'), name255 = "N" + std::string(254, 'n');
    const TCase cases[] = {
        // A non-cycled sequence at its maximum whose rows carry their own values (more
        // rows than the range holds): the older engine takes no value for them.
        {"an AutoIncWord at its maximum with explicit values",
         [](qrd::TQRDDatabase& Db) {
             AddTable5(
                 Db, "H_AIX", {{"ID", qr4::aftInteger}, {"AW", qr4::aftAutoIncWord}}, 5,
                 [](platform::TDataSet& T, int Row) {
                     T.FieldByName(u"ID")->SetAsInteger(Row + 1);
                     // The five rows hold 1, 2, 3, 3, 3, while the sequence has just the values 1
                     // to 3 and does not start over. If the copy drew a value from the sequence
                     // for each row, it would run out at the fourth.
                     T.FieldByName(u"AW")->SetAsInteger(std::min(Row + 1, 3));
                 },
                 [](qrd::TQRDTable& T) {
                     qrd::TQRDAdvFieldDef& def = *T.AdvFieldDefs()->GetFieldDef(1);
                     def.AutoincIncrement = 1;
                     def.AutoincMinValue = 1;
                     def.AutoincMaxValue = 3;
                     def.AutoincInitialValue = 1;
                     def.AutoincCycled = false;
                 });
         },
         ""},
        {"a 255-character table name without constraints",
         [&](qrd::TQRDDatabase& Db) { AddTable5(Db, name255, {{"ID", qr4::aftInteger}}, 2, idRows); }, ""},
        {"a 254-character table name with a required field",
         [&](qrd::TQRDDatabase& Db) { AddTable5(Db, name254, {{"ID", qr4::aftInteger}}, 2, idRows, required); }, ""},
        {"a 255-character table name with a required field",
         [&](qrd::TQRDDatabase& Db) { AddTable5(Db, name255, {{"ID", qr4::aftInteger}}, 2, idRows, required); },
         "Table name '" + name255 + "' is longer than 254 characters, the limit of the Quorandel 4 format"},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string tag = std::to_string(++n);
        const std::string source = PathOf(tag + "source.qdb6"), other = PathOf(tag + "other.qdb"),
                          back = PathOf(tag + "back.qdb6");
        MakeCurrent(source, c.Build);
        // View collects the lines of all the cases. After this, a refusal found below can come
        // from the current case only.
        View.Lines.clear();
        const int code = Convert(source, other);
        // A refused table leaves nothing to bring back, so the case ends after the first leg with
        // the exit code and the message checked.
        if (!c.Refusal.empty()) {
            EXPECT_EQ(code, 1);
            EXPECT_TRUE(HasRun(View.Lines, {c.Refusal})) << ::testing::PrintToString(View.Lines);
            continue;
        }
        ASSERT_EQ(code, 0) << ::testing::PrintToString(View.Lines);
        const converter::TCompareResult there = converter::CompareDatabases(source, other);
        EXPECT_TRUE(there.Equal) << there.Difference;
        ASSERT_EQ(Convert(other, back), 0) << ::testing::PrintToString(View.Lines);
        // Compares with the first source once more, now in the same format, so both the middle
        // file and the final one have to match it.
        const converter::TCompareResult again = converter::CompareDatabases(source, back);
        EXPECT_TRUE(again.Equal) << again.Difference;
    }
}

// Names longer than format 4 holds refuse their table in 5 => 4, named in the log with
// the limit; the other tables convert and the run ends with failures (exit code 1).
TEST_F(Conversion, NamesLongerThan255CharactersRefuseTheirTableIn5To4) {
    // The long names have 300, 300 and 280 characters. Table, field and index names each get a
    // table of their own, so every kind of name is refused and reported separately.
    const std::string longTable = "T" + std::string(299, 't');
    const std::string longField = "F" + std::string(299, 'f');
    const std::string longIndex = "I" + std::string(279, 'i');
    const std::string f5 = PathOf("names.qdb6"), f4 = PathOf("names.qdb");
    MakeCurrent(f5, [&](qrd::TQRDDatabase& Db) {
        AddTable5(Db, "Good", IdName(), 2, FillIdName);
        AddTable5(Db, longTable, IdName(), 1, FillIdName);
        AddTable5(Db, "LongField", {{"ID", qr4::aftInteger}, {longField, qr4::aftInteger}}, 1,
                  [&](platform::TDataSet& T, int) {
                      T.FieldByName(u"ID")->SetAsInteger(1);
                      T.FieldByName(platform::Utf8ToWide(longField))->SetAsInteger(7);
                  });
        AddTable5(Db, "LongIndex", IdName(), 1, FillIdName, [&](qrd::TQRDTable& T) {
            // A plain index without options, so the refusal of LongIndex is about the length of
            // the name and not about a primary or unique key.
            T.IndexDefs().Add(platform::Utf8ToWide(longIndex), u"ID", platform::TIndexOptions{});
        });
    });
    MakeOlder(f4, [](qr4::TQR4Database&) {});
    TfmMain& form = NewForm();
    form.eDB4File = f4;
    form.eDB5File = f5;
    form.bn5BetaTo4Click();
    // Begins with the closing quote of the name, so it can be added straight after each of the
    // three long names.
    const std::string limit = "' is longer than 255 characters, the limit of the Quorandel 4 format";
    EXPECT_TRUE(HasRun(View.Lines, {"Error converting table " + longTable + ":", "Table name '" + longTable + limit}))
        << ::testing::PrintToString(View.Lines);
    EXPECT_TRUE(HasRun(View.Lines, {"Error converting table LongField:", "Field name '" + longField + limit}))
        << ::testing::PrintToString(View.Lines);
    EXPECT_TRUE(HasRun(View.Lines, {"Error converting table LongIndex:", "Index name '" + longIndex + limit}))
        << ::testing::PrintToString(View.Lines);
    EXPECT_TRUE(HasRun(View.Lines, {"Table Good converted successfully. RecordCount = 2"}));
    // Just Good is counted, so the three refused tables leave no empty or partial table in the
    // older file.
    EXPECT_TRUE(HasRun(View.Lines, {"Quorandel 4 database: 1 tables"})) << ::testing::PrintToString(View.Lines);
    EXPECT_EQ(form.ExitCode(), 1);
    EXPECT_EQ(form.OutcomeFileName(), "errors.txt");
    Form.reset();
    EXPECT_EQ(Ids4(f4, "Good"), (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace converter_test
