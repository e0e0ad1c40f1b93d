/*
 * Runs the converter's batch mode inside the test process and checks what a user would see of it:
 * exit code, shown lines, outcome file and the databases left on disk. A test builds source
 * databases in its own folder and hands command-line arguments to TfmMain::FormCreate, which does
 * the whole conversion. It then compares the lines recorded by View with success.txt or errors.txt
 * and, where the data matters, destroys the form and reopens the result with the engine. The exit
 * codes expected are 0 for a full conversion, 1 when a table or record failed, 2 when the run was
 * refused or broken off by an error, and 130 after an interrupt. The tests at the end replace the
 * recording view with TBatchView on memory streams, to check how output splits between stdout and
 * stderr and how the progress line is drawn.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <regex>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "converter/core/BatchView.h"
#include "tests/converter/core/ConverterFixture.h"

namespace converter_test {
namespace {

using converter::TfmMain;

// The batch run in-process: the arguments as main gets them, the log files written
// under the test's folder.
class Batch : public ConverterTest {
protected:
    // Puts the program name in front, so that the options start at index 1 as in main, and returns
    // the exit code. The strings in storage back the char pointers and have to live until
    // FormCreate returns; the closing null is not part of the count. The form stays alive
    // afterwards, so a test that opens the converted file itself resets Form first.
    int Run(std::vector<std::string> Args) {
        Args.insert(Args.begin(), "qrdconvert");
        std::vector<std::string> storage = Args;
        std::vector<char*> argv;
        for (auto& arg : storage) argv.push_back(arg.data());
        argv.push_back(nullptr);
        // Assigning the new form alone would construct it before the old one is destroyed; the
        // reset ends the previous run's form and its databases first.
        Form.reset();
        Form = std::make_unique<TfmMain>(View);
        return Form->FormCreate(static_cast<int>(Args.size()), argv.data());
    }
    // The trailing slash makes the test's folder itself the prefix, so the log files are found as
    // PathOf("success.txt") and PathOf("errors.txt").
    std::string LogPrefix() const { return "-l" + Folder.Path() + "/"; }
    // Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
    // string, so comparing with a non-empty text also fails when the file is missing.
    std::string Read(const std::string& Path) const {
        std::ifstream file(Path, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    // Replaces the content of an existing file. The stream is a temporary, closed at the end of
    // the statement, so the run that follows reads the complete file.
    void Write(const std::string& Path, const std::string& Bytes) const {
        std::ofstream(Path, std::ios::binary) << Bytes;
    }
    // The usual source: an unencrypted older file with one table A, whose three records have the
    // IDs 1, 2 and 3.
    std::string Plain() {
        const std::string f4 = PathOf("plain.qdb");
        MakeOlder(f4, [](qr4::TQR4Database& Db) { AddTable4(Db, "A", IdName(), 3, FillIdName); });
        return f4;
    }
    // The log file's layout for a list of lines: each one ends in a line feed, the last included,
    // so {"a", "b"} gives "a\nb\n" and an empty list gives an empty string.
    static std::string Joined(const std::vector<std::string>& Lines) {
        std::string text;
        for (const auto& line : Lines) text += line + "\n";
        return text;
    }
};

// Without a second file name the destination is derived from the source, plain.qdb giving
// plain_5.qdb beside it. The saved log has to equal the shown lines byte for byte.
TEST_F(Batch, ConvertsIntoTheDefaultDestinationAndSavesSuccess) {
    const std::string f4 = Plain();
    EXPECT_EQ(Run({f4, LogPrefix()}), 0) << ::testing::PrintToString(View.Lines);
    EXPECT_TRUE(std::filesystem::exists(PathOf("plain_5.qdb")));
    EXPECT_EQ(Read(PathOf("success.txt")), Joined(View.Lines));
    EXPECT_FALSE(std::filesystem::exists(PathOf("errors.txt")));
    EXPECT_TRUE(HasRun(View.Lines, {"Table A converted successfully. RecordCount = 3"}));
}

// The option -4 turns the direction around but not the order of the names: the older file still
// comes first, here as the destination that does not exist yet. Only the source's password is
// given, and the new file has to end up protected by it.
TEST_F(Batch, ConvertsBackIntoANewOlderFileWithTheSourcesEncryption) {
    const std::string f5 = PathOf("current.qdb");
    MakeCurrent(
        f5, [](qrd::TQRDDatabase& Db) { AddTable5(Db, "A", IdName(), 2, FillIdName); },
        [](qrd::TQRDCryptoParamsEditor& Crypto) {
            Crypto.SetCryptoAlgorithm(qrd::craRijndael_256);
            Crypto.SetCryptoMode(qrd::qcmCFB8);
            // The engine gets the password as single bytes of the ANSI code page, while the
            // command line brings UTF-8. The run has to turn C3 A4 into E4 and E2 82 AC into 80,
            // or the source would not open.
            Crypto.SetPassword("P\xE4sswords\x80");
        });
    const std::string f4 = PathOf("older.qdb");
    EXPECT_EQ(Run({f4, f5, "-4", "-p5P\xC3\xA4sswords\xE2\x82\xAC", LogPrefix()}), 0)
        << ::testing::PrintToString(View.Lines);
    EXPECT_TRUE(HasRun(View.Lines, {"Quorandel 4 database created.", "Quorandel 4 database opened."}));
    Form.reset();
    qr4::TQR4Database check(nullptr);
    check.SetDatabaseName("CHECK4");
    check.SetDatabaseFileName(platform::Utf8ToWide(f4));
    check.CryptoParams().SetPassword("P\xE4sswords\x80");
    check.Open();
    EXPECT_EQ(check.CryptoParams().CryptoAlgorithm(), qr4::craRijndael_256);
    // The cipher carries over unchanged but the mode does not: a source in CFB8 becomes an older
    // file in CTS.
    EXPECT_EQ(check.CryptoParams().CryptoMode(), qr4::qcmCTS);
    check.Close();
    // A wrong password has to fail. Without this check, a file that ignores its password could
    // pass the open above.
    check.CryptoParams().SetPassword("wrong");
    EXPECT_THROW(check.Open(), platform::Exception);
}

// Each case stops at a different point of the preparation: a missing source, a key of a bad size,
// an unreadable key file, an unreadable vector file and a password that cannot be converted. The
// outcome is the same each time: exit 2, a saved errors.txt and no new database.
TEST_F(Batch, FailuresBeforeTheConversionEndTheRunWithErrors) {
    const std::string f4 = Plain();
    const std::string missing = PathOf("missing.qdb");
    // The file can be read, but its 60 bytes exceed the engine's limit of fewer than 56, so the
    // failure comes from setting the key and not from loading the file.
    Write(PathOf("key60.bin"), std::string(60, 'k'));
    // The -i5 case passes a folder where a file is expected. The -p4 case holds C5 81, the UTF-8
    // form of a letter that the ANSI code page lacks. A case may list just the first line of a
    // longer message, as the nokey.bin case does.
    const struct {
        std::vector<std::string> Args;
        std::vector<std::string> Lines;  // a run of lines the log holds
    } Cases[] = {
        {{missing}, {"Quorandel 4 database does not exist: ", missing}},
        {{f4, "-k4" + PathOf("key60.bin")},
         {"Error loading key for Quorandel 4:",
          "Error setting Key, invalid KeySize = 60. KeySize should be >= 0 and < 56 - Native error: 10719"}},
        {{f4, "-k4" + PathOf("nokey.bin")}, {"Error loading key for Quorandel 4:"}},
        {{f4, "-i5" + Folder.Path()}, {"Error loading initival vector for Quorandel 5:"}},
        {{f4, "-p4\xC5\x81x"},
         {"Error loading password for Quorandel 4:", "The password holds characters outside the ANSI code page"}},
    };
    for (const auto& Case : Cases) {
        // The second argument is the option under test; the first case has just the file name,
        // hence the fallback to index 0.
        SCOPED_TRACE(Case.Args[1 < Case.Args.size() ? 1 : 0]);
        // View is shared by the cases. Lines left from an earlier one could satisfy HasRun
        // wrongly, and they would break the comparison with errors.txt, which holds the current
        // run alone.
        View.Lines.clear();
        std::vector<std::string> args = Case.Args;
        args.push_back(LogPrefix());
        EXPECT_EQ(Run(args), 2);
        EXPECT_TRUE(HasRun(View.Lines, Case.Lines)) << ::testing::PrintToString(View.Lines);
        EXPECT_EQ(Read(PathOf("errors.txt")), Joined(View.Lines));
        EXPECT_FALSE(std::filesystem::exists(PathOf("plain_5.qdb")));
        EXPECT_FALSE(std::filesystem::exists(PathOf("missing_5.qdb")));
        // Trying to open a source that does not exist must not create it.
        EXPECT_FALSE(std::filesystem::exists(missing));
    }
}

// The source has to open with the given password before the destination is created; otherwise a
// failed run would leave an empty locked_5.qdb behind.
TEST_F(Batch, AWrongPasswordCreatesNoDestination) {
    const std::string f4 = PathOf("locked.qdb");
    MakeOlder(
        f4, [](qr4::TQR4Database& Db) { AddTable4(Db, "A", IdName(), 1, FillIdName); },
        [](qr4::TQR4CryptoParamsEditor& Crypto) {
            Crypto.SetCryptoAlgorithm(qr4::craRijndael_256);
            Crypto.SetCryptoMode(qr4::qcmCBC);
            Crypto.SetPassword("right");
        });
    EXPECT_EQ(Run({f4, "-p4wrong", LogPrefix()}), 2);
    EXPECT_FALSE(std::filesystem::exists(PathOf("locked_5.qdb")));
    EXPECT_TRUE(HasRun(View.Lines, {"Error - Quorandel 4 file cannot be opened or created."}))
        << ::testing::PrintToString(View.Lines);
    EXPECT_TRUE(std::filesystem::exists(PathOf("errors.txt")));
}

TEST_F(Batch, AShortOlderInitVectorIsPaddedWithZeros) {
    const std::string f4 = PathOf("keyed.qdb");
    const std::string key(16, '\x5A');
    const std::string vector5 = "\x01\x02\x03\x04\x05";
    MakeOlder(
        f4, [](qr4::TQR4Database& Db) { AddTable4(Db, "A", IdName(), 2, FillIdName); },
        [&](qr4::TQR4CryptoParamsEditor& Crypto) {
            Crypto.SetCryptoAlgorithm(qr4::craTwofish_128);
            Crypto.SetCryptoMode(qr4::qcmCFB);
            Crypto.SetKey(key.data(), 16);
            // The initializer sets five bytes and the language zeroes the other 27. The vector
            // file holds just 01 02 03 04 05, so the run arrives at the same 32 bytes only if it
            // fills the rest with zeros.
            uint8_t vector[32] = {1, 2, 3, 4, 5};
            Crypto.SetInitVector(vector);
            Crypto.SetUseInitVector(true);
        });
    Write(PathOf("k.bin"), key);
    Write(PathOf("iv.bin"), vector5);
    EXPECT_EQ(Run({f4, "-k4" + PathOf("k.bin"), "-i4" + PathOf("iv.bin"), LogPrefix()}), 0)
        << ::testing::PrintToString(View.Lines);
    EXPECT_TRUE(HasRun(View.Lines, {"Table A converted successfully. RecordCount = 2"}));
}

// The log folder is checked before anything is opened: nothing is converted or logged.
TEST_F(Batch, ALogFolderThatCannotBeWrittenIsRefusedBeforeTheRun) {
    const std::string f4 = Plain();
    // The prefix is a folder plus the start of a file name: nofolder/run_ leads to
    // nofolder/run_success.txt, and the folder nofolder does not exist.
    EXPECT_EQ(Run({f4, "-l" + PathOf("nofolder/run_")}), 2);
    EXPECT_FALSE(std::filesystem::exists(PathOf("plain_5.qdb")));
    EXPECT_EQ(View.Lines, std::vector<std::string>{});
    // With no log to write to, the refusal goes to stderr as a run line, which the recording view
    // marks with "err:".
    EXPECT_EQ(View.RunLines, std::vector<std::string>{"err:qrdconvert: cannot write the log file " +
                                                      PathOf("nofolder/run_success.txt") +
                                                      ": No such file or directory"});
}

// The refusals of the command line: one line on stderr, exit 2, nothing opened or logged.
TEST_F(Batch, ARefusedCommandLineOpensAndLogsNothing) {
    const std::string f4 = Plain();
    const std::string before = Read(f4);
    // The lists hold an option without any file, an -o option, a -p4 without a password and a
    // third file name. The first element spells out its type because the compiler cannot deduce
    // one from the bare braces of the others.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-5"}, {f4, "-o", "out.qdb"}, {f4, "-p4"}, {f4, "out.qdb", "third.qdb"}}) {
        View.RunLines.clear();
        EXPECT_EQ(Run(args), 2);
        // An assertion that ends the test, since the next line reads element 0.
        ASSERT_EQ(View.RunLines.size(), 1u);
        // Searching backwards from position 0 can match at the very start or not at all, so the
        // result 0 means "begins with". The same idiom is used further down.
        EXPECT_EQ(View.RunLines[0].rfind("err:qrdconvert: ", 0), 0u) << View.RunLines[0];
        EXPECT_EQ(View.Lines, std::vector<std::string>{});
    }
    EXPECT_EQ(Read(f4), before);
    // Counts the folder's entries, a default-constructed iterator being the end. The one entry is
    // the source: no log, no destination and no temporary file was left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder.Path()), std::filesystem::directory_iterator()),
              1);
}

// The summary line after the log file, the one outcome file per prefix, and which
// lines a batch run counts as problems (stderr).
TEST_F(Batch, TheSummaryFollowsTheLogAndTheOtherOutcomeFileGoes) {
    const std::string f4 = PathOf("two.qdb");
    MakeOlder(f4, [](qr4::TQR4Database& Db) {
        AddTable4(Db, "A", IdName(), 2, FillIdName);
        AddTable4(Db, "B", IdName(), 1, FillIdName);
    });
    // Stands for an earlier failed run under the same prefix. The successful run has to remove it,
    // or the folder would show two contradicting outcomes.
    Write(PathOf("errors.txt"), "an earlier run");
    EXPECT_EQ(Run({f4, LogPrefix()}), 0);
    EXPECT_EQ(View.RunLines, std::vector<std::string>{"out:qrdconvert: 2 tables converted; log: " + PathOf("success.txt")});
    EXPECT_EQ(View.Problems, std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(PathOf("errors.txt")));

    // B exists in the destination now: the run ends with a failure.
    const std::string f4b = PathOf("onlyb.qdb");
    // C is new to two_5.qdb but B was created there by the first run. B's failure costs that table
    // and not the run, hence exit 1 instead of 2, and C does not appear among the problems.
    MakeOlder(f4b, [](qr4::TQR4Database& Db) {
        AddTable4(Db, "C", IdName(), 1, FillIdName);
        AddTable4(Db, "B", IdName(), 1, FillIdName);
    });
    // Drops the recorded lines, problems and run lines together. Assigning keeps the object at its
    // address, so the form of the previous run, which still exists, goes on referring to a valid
    // view.
    View = TRecordingView();
    EXPECT_EQ(Run({f4b, PathOf("two_5.qdb"), LogPrefix()}), 1);
    EXPECT_EQ(View.RunLines,
              std::vector<std::string>{"err:qrdconvert: the conversion ended with failures; log: " + PathOf("errors.txt")});
    EXPECT_EQ(View.Problems, (std::vector<std::string>{
                                 "Error converting table B:",
                                 "Cannot create table. Table 'B' already exists - Native error: 30394"}));
    EXPECT_TRUE(HasRun(View.Lines, {"Quorandel 5 database opened.",
                                    "The Quorandel 5 database exists: the converted tables are added to its tables."}))
        << ::testing::PrintToString(View.Lines);
    EXPECT_FALSE(std::filesystem::exists(PathOf("success.txt")));
    EXPECT_TRUE(std::filesystem::exists(PathOf("errors.txt")));

    View = TRecordingView();
    // Here no table was reached, which the summary words as "nothing converted" and the exit code
    // reports as 2.
    EXPECT_EQ(Run({PathOf("missing.qdb"), LogPrefix()}), 2);
    EXPECT_EQ(View.RunLines, std::vector<std::string>{"err:qrdconvert: nothing converted; log: " + PathOf("errors.txt")});
    EXPECT_EQ(View.Problems, (std::vector<std::string>{"Quorandel 4 database does not exist: ", PathOf("missing.qdb"),
                                                        "Error - Quorandel 4 file cannot be opened or created."}));

    View = TRecordingView();
    std::filesystem::create_directory(PathOf("logs"));
    // A prefix that names an existing folder works without the trailing slash as well: logs gives
    // logs/success.txt and not logssuccess.txt.
    EXPECT_EQ(Run({f4, PathOf("three_5.qdb"), "-l" + PathOf("logs")}), 0);
    EXPECT_TRUE(std::filesystem::exists(PathOf("logs/success.txt")));
}

// The interrupt arrives while A is being copied. The copy is aborted, the half-filled table is
// removed, B is not started, and the destination goes too because this run created it.
TEST_F(Batch, AnInterruptStopsTheRunBeforeTheNextTable) {
    const std::string f4 = PathOf("two.qdb");
    MakeOlder(f4, [](qr4::TQR4Database& Db) {
        AddTable4(Db, "A", IdName(), 4, FillIdName);
        AddTable4(Db, "B", IdName(), 1, FillIdName);
    });
    // Declared before the form, which keeps a pointer to it: locals are destroyed in reverse
    // order, so the flag outlives the form.
    std::atomic<int> interrupt{0};
    std::vector<std::string> args{"qrdconvert", f4, LogPrefix()};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    // Run would build and start the form in one step. Here the interrupt flag has to be set in
    // between, so the form and its arguments are prepared by hand, as in the later tests that
    // install hooks.
    TfmMain form(View);
    form.SetInterruptFlag(&interrupt);
    // Does what a signal handler would do, at a moment when the form lets the view process
    // messages: it stores the signal number, 2 for SIGINT. The exit code follows the shell's
    // convention, 128 + 2 = 130.
    View.OnProcessMessages = [&] { interrupt.store(2); };
    EXPECT_EQ(form.FormCreate(3, argv.data()), 130);
    EXPECT_TRUE(HasRun(View.Lines, {"Error copying records: ", "Operation aborted", "Table A closed.",
                                    "Table A removed from the Quorandel 5 database: its conversion did not finish."}))
        << ::testing::PrintToString(View.Lines);
    // B's opening line would be logged if the loop over the tables had gone on after the abort.
    EXPECT_FALSE(HasRun(View.Lines, {"Converting table B... RecordCount = 1"}));
    // The two closing lines are read from the end, so there must be at least two. The time comes
    // first and the removal of the new database after it.
    ASSERT_GE(View.Lines.size(), 2u);
    EXPECT_EQ(View.Lines[View.Lines.size() - 2].rfind("Conversion time, sec: ", 0), 0u);
    EXPECT_EQ(View.Lines.back(),
              "The new Quorandel 5 database " + PathOf("two_5.qdb") + " was removed: the conversion did not finish.");
    EXPECT_EQ(View.RunLines, std::vector<std::string>{"err:qrdconvert: stopped by SIGINT; log: " + PathOf("errors.txt")});
    // The equality includes the removal line, so the log has to be saved after the cleanup and not
    // before it.
    EXPECT_EQ(Read(PathOf("errors.txt")), Joined(View.Lines));
    EXPECT_FALSE(std::filesystem::exists(PathOf("two_5.qdb")));
}

// Key and vector files given for the current side serve the new older file too.
TEST_F(Batch, KeyAndVectorFilesOfTheSourceServeTheNewOlderFile) {
    const std::string key(16, '\x33');
    std::string vector(32, '\0');
    // The bytes run from 1 to 32, with no zero and no repetition, so a vector that was cut, padded
    // or shifted on its way would differ from this one.
    for (int i = 0; i < 32; ++i) vector[static_cast<size_t>(i)] = static_cast<char>(i + 1);
    Write(PathOf("k.bin"), key);
    Write(PathOf("iv.bin"), vector);
    const std::string f5 = PathOf("keyed.qdb6");
    MakeCurrent(
        f5, [](qrd::TQRDDatabase& Db) { AddTable5(Db, "A", IdName(), 2, FillIdName); },
        [&](qrd::TQRDCryptoParamsEditor& Crypto) {
            Crypto.SetCryptoAlgorithm(qrd::craTwofish_128);
            Crypto.SetCryptoMode(qrd::qcmCFB);
            Crypto.SetKey(key.data(), 16);
            Crypto.SetInitVector(vector.data(), 32);
        });
    const std::string f4 = PathOf("keyed4.qdb");
    // No option for the older side is given; -k5 and -i5 are the run's sole source of the key and
    // the vector.
    EXPECT_EQ(Run({f4, f5, "-4", "-k5" + PathOf("k.bin"), "-i5" + PathOf("iv.bin"), LogPrefix()}), 0)
        << ::testing::PrintToString(View.Lines);
    Form.reset();
    qr4::TQR4Database check(nullptr);
    check.SetDatabaseName("CHECK4");
    check.SetDatabaseFileName(platform::Utf8ToWide(f4));
    // Encrypted but not by a password: the new file has to record that it was made with a raw key.
    EXPECT_TRUE(check.IsDatabaseEncrypted());
    EXPECT_FALSE(check.IsDatabaseEncryptedByPassword());
    check.CryptoParams().SetKey(key.data(), 16);
    // The older engine takes the vector without a length and needs a second call to switch its use
    // on.
    check.CryptoParams().SetInitVector(vector.data());
    check.CryptoParams().SetUseInitVector(true);
    check.Open();
    EXPECT_EQ(check.CryptoParams().CryptoAlgorithm(), qr4::craTwofish_128);
    EXPECT_EQ(check.CryptoParams().CryptoMode(), qr4::qcmCFB);
    check.Close();
    // The same length with different bytes, so that the refusal is due to the key's value and not
    // its size.
    const std::string other(16, '\x34');
    check.CryptoParams().SetKey(other.data(), 16);
    EXPECT_THROW(check.Open(), platform::Exception);
}

// The thrown type is no database or platform exception, yet it must not escape FormCreate. It ends
// the whole run with exit 2, unlike the EDatabaseError in the two tests below, which costs one
// table or one record and gives exit 1.
TEST_F(Batch, AnExceptionOfAnyClassEndsTheRunLoggedAndSavedInErrors) {
    const std::string f4 = Plain();
    std::vector<std::string> args{"qrdconvert", f4, LogPrefix()};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    Form = std::make_unique<TfmMain>(View);
    // Called before a record is stored in the destination, so the first of the three records
    // already ends the run, with the new database created but unfinished.
    Form->QRD5Table->BeforePost = [](platform::TDataSet&) { throw std::runtime_error("not a database error"); };
    EXPECT_EQ(Form->FormCreate(3, argv.data()), 2);
    // The closing step, the new destination removed, then the exception's text (once,
    // as a problem line: a batch run shows no box).
    ASSERT_GE(View.Lines.size(), 3u);
    EXPECT_EQ(View.Lines[View.Lines.size() - 3].rfind("Conversion time, sec: ", 0), 0u);
    EXPECT_EQ(View.Lines[View.Lines.size() - 2],
              "The new Quorandel 5 database " + PathOf("plain_5.qdb") + " was removed: the conversion did not finish.");
    EXPECT_EQ(View.Lines.back(), "not a database error");
    EXPECT_EQ(View.Errors, std::vector<std::string>{});
    // Counting, where a search would do for presence, also catches the same exception being
    // reported twice.
    EXPECT_EQ(std::count(View.Problems.begin(), View.Problems.end(), "not a database error"), 1);
    EXPECT_FALSE(std::filesystem::exists(PathOf("plain_5.qdb")));
    EXPECT_EQ(Read(PathOf("errors.txt")), Joined(View.Lines));
}

// A table this run created and could not finish is removed; a table with record errors
// keeps the records copied; both directions, with and without transactions.
TEST_F(Batch, ATableThatFailsAfterItsCreationIsRemoved) {
    for (const bool transactions : {true, false}) {
        for (const bool to4 : {false, true}) {
            SCOPED_TRACE(std::string(transactions ? "transactions" : "no transactions") + (to4 ? ", 5 => 4" : ", 4 => 5"));
            // The four combinations use the same file names. A destination left from the previous
            // round would make the run add to an existing database, where the tables' names would
            // clash.
            std::filesystem::remove_all(Folder.Path());
            std::filesystem::create_directory(Folder.Path());
            const std::string f4 = PathOf("ab4.qdb"), f5 = PathOf("ab5.qdb");
            if (to4)
                MakeCurrent(f5, [](qrd::TQRDDatabase& Db) {
                    AddTable5(Db, "A", IdName(), 3, FillIdName);
                    AddTable5(Db, "B", IdName(), 2, FillIdName);
                });
            else
                MakeOlder(f4, [](qr4::TQR4Database& Db) {
                    AddTable4(Db, "A", IdName(), 3, FillIdName);
                    AddTable4(Db, "B", IdName(), 2, FillIdName);
                });
            // The older file is named first in both directions; the -4 added below is what makes
            // f5 the source.
            std::vector<std::string> args{"qrdconvert", f4, f5, LogPrefix()};
            if (to4) args.push_back("-4");
            std::vector<char*> argv;
            for (auto& arg : args) argv.push_back(arg.data());
            View = TRecordingView();
            Form = std::make_unique<TfmMain>(View);
            Form->cbTransactions = transactions;
            int failures = 0;
            // Breaks the first opening of the new table A, when it has been created but holds no
            // copied records. The counter moves only for A, and its old value is compared: 0
            // throws, 1 and above let the opening pass. B is untouched, so it shows whether the
            // run goes on after the failure.
            Form->NewTableOpenHook = [&](const std::string& Table) {
                if (Table == "A" && failures++ == 0) throw platform::EDatabaseError(u"the open failed");
            };
            EXPECT_EQ(Form->FormCreate(static_cast<int>(args.size()), argv.data()), 1);
            const std::string side = to4 ? "4" : "5";
            EXPECT_TRUE(HasRun(View.Problems, {"Error converting table A:", "the open failed",
                                               "Table A removed from the Quorandel " + side +
                                                   " database: its conversion did not finish."}))
                << ::testing::PrintToString(View.Lines);
            // Ends the run's hold on the destination before the checks below open it again.
            Form.reset();
            if (to4) {
                std::vector<std::string> names;
                // MakeOlder also opens a file that exists already, so with a callback that just
                // lists the tables it serves as a reader. A is gone, while B, converted in spite
                // of A's failure, has both its records.
                MakeOlder(f4, [&](qr4::TQR4Database& Db) { Db.GetTablesList(&names); });
                EXPECT_EQ(names, std::vector<std::string>{"B"});
                EXPECT_EQ(Ids4(f4, "B"), (std::vector<int>{1, 2}));
            } else {
                std::vector<std::u16string> names;
                // The same reading for the current engine, which lists its table names as UTF-16
                // where the older one uses byte strings.
                MakeCurrent(f5, [&](qrd::TQRDDatabase& Db) { Db.GetTablesList(&names); });
                EXPECT_EQ(names, std::vector<std::u16string>{u"B"});
                EXPECT_EQ(Ids5(f5, "B"), (std::vector<int>{1, 2}));
            }
        }
    }
}

TEST_F(Batch, ATableWithRecordErrorsKeepsItsCopiedRecords) {
    const std::string f4 = Plain();
    std::vector<std::string> args{"qrdconvert", f4, LogPrefix()};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    Form = std::make_unique<TfmMain>(View);
    // Refuses one record by its value: 1 passes, 2 throws, 3 passes. The copy has to go on after
    // the refusal, which leaves the IDs {1, 3} in a table that stays, and exit 1 for the run.
    Form->QRD5Table->BeforePost = [](platform::TDataSet& Table) {
        if (Table.FieldByName(u"ID")->AsInteger() == 2) throw platform::EDatabaseError(u"record 2 refused");
    };
    EXPECT_EQ(Form->FormCreate(3, argv.data()), 1);
    // Searches for the part that the removal messages share, so a removal is noticed whichever
    // table or database it names.
    for (const std::string& line : View.Lines) EXPECT_EQ(line.find(" removed from the "), std::string::npos) << line;
    Form.reset();
    EXPECT_EQ(Ids5(PathOf("plain_5.qdb"), "A"), (std::vector<int>{1, 3}));
}

// A secret that neither database would use ends the run before anything is created.
TEST_F(Batch, ASecretThatWouldNotBeUsedIsRefused) {
    const std::string plain = Plain();
    const std::string key(16, '\x21');
    std::string vector(32, '\0');
    for (int i = 0; i < 32; ++i) vector[static_cast<size_t>(i)] = static_cast<char>(i + 7);
    Write(PathOf("k.bin"), key);
    Write(PathOf("iv.bin"), vector);
    // Makes the callback that encrypts a source under the given password. P is captured by value
    // because the returned callback outlives the call that made it.
    const auto password = [](const std::string& P) {
        return [P](qr4::TQR4CryptoParamsEditor& Crypto) {
            Crypto.SetCryptoAlgorithm(qr4::craRijndael_256);
            Crypto.SetCryptoMode(qr4::qcmCBC);
            Crypto.SetPassword(P);
        };
    };
    MakeOlder(PathOf("enc.qdb"), [](qr4::TQR4Database& Db) { AddTable4(Db, "E", IdName(), 2, FillIdName); }, password("P"));
    // Two destinations that exist beforehand, one unencrypted and one under the password P. Their
    // table Other has a name that no source uses, so an accepted run adds its tables without a
    // clash.
    MakeCurrent(PathOf("plain_6.qdb"), [](qrd::TQRDDatabase& Db) { AddTable5(Db, "Other", IdName(), 1, FillIdName); });
    MakeCurrent(
        PathOf("encP_6.qdb"), [](qrd::TQRDDatabase& Db) { AddTable5(Db, "Other", IdName(), 1, FillIdName); },
        [](qrd::TQRDCryptoParamsEditor& Crypto) {
            Crypto.SetCryptoAlgorithm(qrd::craRijndael_256);
            Crypto.SetCryptoMode(qrd::qcmCBC);
            Crypto.SetPassword("P");
        });
    const std::string notEncrypted4 = "Error - the Quorandel 4 database is not encrypted: ";
    const std::string new5 = "Error - a new Quorandel 5 database takes the encryption of the Quorandel 4 database: ";
    // A secret counts as used when some database of the run needs it. A new destination takes the
    // source's encryption, so -p5 is accepted there if it equals the source's password: with
    // enc.qdb under P, -p5other is refused and -p5P converts. In the last case -p4P does not fit
    // the unencrypted source, but it opens the existing destination encP_6.qdb and is therefore
    // accepted.
    const struct {
        std::vector<std::string> Args;
        int Exit;
        std::string Line;  // the refusal; empty when the run converts
        const char* NoFile;
    } Cases[] = {
        {{plain, "-p4secret"}, 2, notEncrypted4 + "the password given with -p4 would not be used.", "plain_5.qdb"},
        {{plain, "-p5secret"}, 2, new5 + "the password given with -p5 would not be used.", "plain_5.qdb"},
        {{plain, PathOf("plain_6.qdb"), "-p5secret"}, 2,
         "Error - the Quorandel 5 database is not encrypted: the password given with -p5 would not be used.", ""},
        {{plain, "-k4" + PathOf("k.bin")}, 2, notEncrypted4 + "the key file given with -k4 would not be used.", "plain_5.qdb"},
        {{plain, "-i4" + PathOf("iv.bin")}, 2, notEncrypted4 + "the init-vector file given with -i4 would not be used.",
         "plain_5.qdb"},
        {{PathOf("enc.qdb"), "-p4P", "-p5other"}, 2, new5 + "the password given with -p5 would not be used.", "enc_5.qdb"},
        {{PathOf("enc.qdb"), "-p4P", "-p5P"}, 0, "", ""},
        {{plain, PathOf("encP_6.qdb"), "-p4P"}, 0, "", ""},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(::testing::PrintToString(Case.Args));
        View = TRecordingView();
        std::vector<std::string> args = Case.Args;
        args.push_back(LogPrefix());
        // One case names plain_6.qdb as its destination, and that run is refused. Comparing the
        // bytes before and after shows that the refusal came before any change to the file.
        const std::string destBefore = Read(PathOf("plain_6.qdb"));
        EXPECT_EQ(Run(args), Case.Exit) << ::testing::PrintToString(View.Lines);
        if (Case.Exit == 2) {
            // The refusal is the whole output: a single line, shown as a problem and logged, with
            // no cleanup message after it because nothing had been created.
            EXPECT_EQ(View.Problems, std::vector<std::string>{Case.Line});
            EXPECT_EQ(View.Lines, std::vector<std::string>{Case.Line});
            EXPECT_EQ(Read(PathOf("errors.txt")), Case.Line + "\n");
        } else {
            EXPECT_EQ(View.Problems, std::vector<std::string>{});
        }
        // An empty name means there is no absence to check: the destination existed before, or the
        // run is meant to convert.
        if (Case.NoFile[0] != '\0') {
            EXPECT_FALSE(std::filesystem::exists(PathOf(Case.NoFile)));
        }
        EXPECT_EQ(Read(PathOf("plain_6.qdb")), destBefore);
        // The accepted run from enc.qdb creates this file, and a later case on the same source
        // would find it. Removing a file that does not exist is not an error, so the line suits
        // each case.
        std::filesystem::remove(PathOf("enc_5.qdb"));
    }
}

// The encrypted source into an existing unencrypted destination: a warning, and the
// batch run goes on.
TEST_F(Batch, AnEncryptedSourceIntoAnUnencryptedDestinationIsAWarning) {
    MakeOlder(
        PathOf("enc.qdb"), [](qr4::TQR4Database& Db) { AddTable4(Db, "E", IdName(), 2, FillIdName); },
        [](qr4::TQR4CryptoParamsEditor& Crypto) {
            Crypto.SetCryptoAlgorithm(qr4::craRijndael_256);
            Crypto.SetCryptoMode(qr4::qcmCBC);
            Crypto.SetPassword("P");
        });
    MakeCurrent(PathOf("plain_6.qdb"), [](qrd::TQRDDatabase& Db) { AddTable5(Db, "Other", IdName(), 1, FillIdName); });
    EXPECT_EQ(Run({PathOf("enc.qdb"), PathOf("plain_6.qdb"), "-p4P", LogPrefix()}), 0) << ::testing::PrintToString(View.Lines);
    EXPECT_EQ(View.Problems, std::vector<std::string>{"Warning - the Quorandel 4 database is encrypted, the Quorandel 5 "
                                                      "database is not: the converted tables are stored unencrypted."});
    // The recording view would note a question here; a batch run has nobody to answer one, so the
    // warning alone is given.
    EXPECT_EQ(View.Questions, std::vector<std::string>{});
    EXPECT_TRUE(HasRun(View.Lines, {"Quorandel 5 database opened.",
                                    "The Quorandel 5 database exists: the converted tables are added to its tables."}));
    Form.reset();
    // No password is passed to this read, so getting both records back shows that they were stored
    // unencrypted, as the warning says.
    EXPECT_EQ(Ids5(PathOf("plain_6.qdb"), "E"), (std::vector<int>{1, 2}));
}

// In the 5 => 4 direction the current side's secrets load first, so an unreadable -k5
// file is named for Quorandel 5.
TEST_F(Batch, TheSourcesSecretsLoadFirst) {
    const std::string f5 = PathOf("current.qdb");
    MakeCurrent(f5, [](qrd::TQRDDatabase& Db) { AddTable5(Db, "A", IdName(), 1, FillIdName); });
    // The source is not encrypted, so the key would not be used either. The unreadable file is
    // still what gets reported, which means the key files are read before that question is
    // decided.
    EXPECT_EQ(Run({PathOf("back.qdb"), f5, "-4", "-k5" + PathOf("nosuch.key"), LogPrefix()}), 2);
    // Two entries are read below: the message that names the side, then the reason with the file's
    // name.
    ASSERT_GE(View.Problems.size(), 2u) << ::testing::PrintToString(View.Lines);
    EXPECT_EQ(View.Problems[0], "Error loading key for Quorandel 5:");
    EXPECT_NE(View.Problems[1].find("nosuch.key"), std::string::npos) << View.Problems[1];
    EXPECT_FALSE(std::filesystem::exists(PathOf("back.qdb")));
}

// Two names of one file are refused before either is opened.
TEST_F(Batch, TwoNamesOfOneFileAreRefused) {
    const std::string f4 = Plain();
    const std::string before = Read(f4);
    std::filesystem::create_symlink(f4, PathOf("link.qdb"));
    std::filesystem::create_hard_link(f4, PathOf("hard.qdb"));
    const std::string dotted = Folder.Path() + "/./plain.qdb";
    // The same path, a path through ".", a symbolic link and a hard link. The hard link is an
    // equal second name that no path clean-up leads back to the first, so the check has to compare
    // the files' identity and not their names.
    for (const std::string& second : {f4, dotted, PathOf("link.qdb"), PathOf("hard.qdb")}) {
        SCOPED_TRACE(second);
        View = TRecordingView();
        EXPECT_EQ(Run({f4, second, LogPrefix()}), 2);
        // The message quotes the first name as it was given, whichever alias stands second.
        const std::string line = "Error - the Quorandel 4 file and the Quorandel 5 file are the same file: " + f4;
        EXPECT_EQ(View.Lines, std::vector<std::string>{line});
        EXPECT_EQ(View.Problems, std::vector<std::string>{line});
        EXPECT_EQ(Read(PathOf("errors.txt")), line + "\n");
        EXPECT_EQ(Read(f4), before);
    }
}

// A file of the other format: the engine's message names the file, and a hint follows.
TEST_F(Batch, AFileOfTheOtherFormatGetsAHint) {
    const std::string f4 = Plain();
    const std::string f5 = PathOf("plain_6.qdb");
    MakeCurrent(f5, [](qrd::TQRDDatabase& Db) { AddTable5(Db, "A", IdName(), 1, FillIdName); });
    const std::string batchLine =
        "The format-4 file comes first on the command line; add -4 to convert from format 5/6 into format 4.";
    // Given alone, f5 is taken for the older source. The older engine rejects it, and the hint is
    // added once the file is found to belong to the current engine.
    EXPECT_EQ(Run({f5, LogPrefix()}), 2);
    EXPECT_TRUE(HasRun(View.Problems, {"Hint - " + f5 + " is a Quorandel 5 database, not a Quorandel 4 database.",
                                       batchLine}))
        << ::testing::PrintToString(View.Lines);
    ASSERT_FALSE(View.Problems.empty());
    // The engine's own message comes first. Just its stable part is compared, so text around it
    // does not matter.
    EXPECT_NE(View.Problems[0].find("Invalid database file " + f5 + " - Quorandel signature not found"), std::string::npos)
        << View.Problems[0];

    View = TRecordingView();
    // The opposite mix-up: with -4 the second name is the source, and here it is an older file.
    // The destination x.qdb must not be created for it.
    EXPECT_EQ(Run({PathOf("x.qdb"), f4, "-4", LogPrefix()}), 2);
    ASSERT_FALSE(View.Problems.empty()) << ::testing::PrintToString(View.Lines);
    EXPECT_NE(View.Problems[0].find("Invalid database file " + f4 + " - Quorandel signature not found - Native error: 11289"),
              std::string::npos)
        << View.Problems[0];
    EXPECT_TRUE(HasRun(View.Problems, {"Hint - " + f4 + " is a Quorandel 4 database, not a Quorandel 5 database.",
                                       batchLine}))
        << ::testing::PrintToString(View.Lines);
    EXPECT_FALSE(std::filesystem::exists(PathOf("x.qdb")));
}

// The current engine's messages name the file they were given.
TEST_F(Batch, TheCurrentEnginesFileMessagesNameTheFile) {
    const std::string f4 = Plain();
    // Stands in the destination's place: a file that exists, so it is opened and not created, but
    // whose 1024 bytes carry no database signature.
    Write(PathOf("text.qdb"), std::string(1024, 'x'));
    EXPECT_EQ(Run({f4, PathOf("text.qdb"), LogPrefix()}), 2);
    EXPECT_TRUE(HasRun(View.Lines, {"Invalid database file " + PathOf("text.qdb") +
                                    " - Quorandel signature not found - Native error: 11289"}))
        << ::testing::PrintToString(View.Lines);
    View = TRecordingView();
    EXPECT_EQ(Run({f4, PathOf("nofolder/new.qdb"), LogPrefix()}), 2);
    // Code 2 is the system's "no such file or directory", caused by the missing folder. The
    // system's own wording follows the compared part and is left open.
    const std::string head = "Cannot create file: '" + PathOf("nofolder/new.qdb") + "' Error code: 2. ErrorMessage: ";
    EXPECT_TRUE(std::any_of(View.Problems.begin(), View.Problems.end(),
                            [&](const std::string& Line) { return Line.find(head) != std::string::npos; }))
        << ::testing::PrintToString(View.Lines);
}

// Uses the view without a form, to pin down which call writes to which stream. The second log line
// comes after the other two calls, so the expected "one\ntwo\n" also shows that they left nothing
// on stdout.
TEST(BatchView, WritesLinesToOutMessagesToErrAndProgressOnlyWhenAsked) {
    char* outText = nullptr;
    size_t outSize = 0;
    char* errText = nullptr;
    size_t errSize = 0;
    // A memory stream updates its text pointer and size when it is flushed or closed, and the
    // caller has to free the buffer. Hence the order below: the view goes first, then the streams
    // are closed, the texts read and the buffers freed.
    std::FILE* out = open_memstream(&outText, &outSize);
    std::FILE* err = open_memstream(&errText, &errSize);
    {
        converter::TBatchView view(out, err, true);
        view.LogChanged("one");
        view.ShowError("bad");
        view.ControlsChanged();  // no form: no progress
        view.LogChanged("two");
    }
    std::fclose(out);
    std::fclose(err);
    EXPECT_EQ(std::string(outText, outSize), "one\ntwo\n");
    EXPECT_EQ(std::string(errText, errSize), "bad\n");
    std::free(outText);
    std::free(errText);
}

// The progress line on a terminal: one run of "\r<table> NN%" per table, closed by a
// line break after 100%, or by " interrupted" where an abort stopped the copy; the
// problem lines and the summary go to their streams.
class BatchProgress : public Batch {
protected:
    // What one run leaves behind: the exit code and copies of both streams' texts, which stay
    // valid after the stream buffers are freed.
    struct TOutput {
        int Code = 0;
        std::string Out, Err;
    };
    // Runs a whole conversion with progress switched on, as on a terminal. InterruptAt is the
    // percentage from which the copy gets interrupted; a negative value lets the run finish. The
    // inner block destroys the form and the view before the streams they write to are closed.
    TOutput RunOnTerminal(const std::string& Source, int InterruptAt) {
        char* outText = nullptr;
        size_t outSize = 0;
        char* errText = nullptr;
        size_t errSize = 0;
        std::FILE* out = open_memstream(&outText, &outSize);
        std::FILE* err = open_memstream(&errText, &errSize);
        TOutput result;
        {
            std::atomic<int> interrupt{0};
            converter::TBatchView view(out, err, true);
            TfmMain form(view);
            // The form takes the view in its constructor, so the view can learn of its form only
            // afterwards. Without this call it would draw no progress.
            view.SetForm(&form);
            form.SetInterruptFlag(&interrupt);
            // The hook takes the place of the table's progress handler and so has to pass each
            // report on to the form, or no progress would be shown and no abort requested. The
            // flag is set before that call, so the report that reaches InterruptAt can already set
            // Abort.
            if (InterruptAt >= 0)
                form.QRD5Table->OnProgress = [&](platform::TComponent* Sender, double Progress,
                                                 qrd::TQRDTableOperation Operation, bool& Abort) {
                    if (Progress >= InterruptAt) interrupt.store(2);
                    form.QRD5TableProgress(Sender, Progress, Operation, Abort);
                };
            std::vector<std::string> args{"qrdconvert", Source, LogPrefix()};
            std::vector<char*> argv;
            for (auto& arg : args) argv.push_back(arg.data());
            result.Code = form.FormCreate(3, argv.data());
        }
        std::fclose(out);
        std::fclose(err);
        result.Out.assign(outText, outSize);
        result.Err.assign(errText, errSize);
        std::free(outText);
        std::free(errText);
        return result;
    }
    // The percentages of one table's run "\rT a%\rT b%..." at the start of Text; the
    // rest of Text stays in Text.
    static std::vector<int> TakeRun(const std::string& Table, std::string& Text) {
        std::vector<int> values;
        // The ^ binds each step to the start of the remaining text, so the loop ends at the first
        // thing that is not a step of this table. From "\rA 50%\rA 100%\n" it takes 50 and 100 and
        // leaves "\n". The name enters the pattern unescaped and must not contain regex
        // characters.
        const std::regex step("^\r" + Table + " ([0-9]+)%");
        std::smatch match;
        while (std::regex_search(Text, match, step)) {
            // Read before Text changes, because the match refers to characters inside Text.
            values.push_back(std::stoi(match[1]));
            Text = match.suffix();
        }
        return values;
    }
    // Table A needs enough records for its copy to report a value from 50 up to but not including
    // 100, on which the interrupt test relies. B follows to show whether the run goes on to a
    // second table.
    std::string TwoTables() {
        const std::string f4 = PathOf("two.qdb");
        MakeOlder(f4, [](qr4::TQR4Database& Db) {
            AddTable4(Db, "A", IdName(), 300, FillIdName);
            AddTable4(Db, "B", IdName(), 3, FillIdName);
        });
        return f4;
    }
};

TEST_F(BatchProgress, EachCopyIsOneRunClosedAfterItsHundred) {
    const TOutput output = RunOnTerminal(TwoTables(), -1);
    EXPECT_EQ(output.Code, 0);
    std::string err = output.Err;
    for (const char* table : {"A", "B"}) {
        const std::vector<int> values = TakeRun(table, err);
        ASSERT_FALSE(values.empty()) << table << ": " << output.Err;
        // Equal neighbours are accepted; what is excluded is a percentage that falls back.
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << output.Err;
        EXPECT_EQ(values.back(), 100) << output.Err;
        ASSERT_FALSE(err.empty()) << output.Err;
        // The line break that closes the run is checked and then cut off, so that the next table's
        // first step stands at the start, where TakeRun looks for it.
        EXPECT_EQ(err[0], '\n');
        err.erase(0, 1);
    }
    EXPECT_EQ(err, "");  // nothing after the last copy: the prompt starts on its own line
    // The carriage returns belong to the progress line on stderr; one on stdout would spoil output
    // that is redirected to a file.
    EXPECT_EQ(output.Out.find('\r'), std::string::npos);
    // The leading line feed requires the summary to start on a line of its own, after the last log
    // line.
    EXPECT_NE(output.Out.find("\nqrdconvert: 2 tables converted; log: " + PathOf("success.txt") + "\n"), std::string::npos)
        << output.Out;
}

TEST_F(BatchProgress, AnInterruptedCopyEndsItsRunWithInterrupted) {
    // With 50 as the limit, the first report at or above 50 triggers the interrupt, so at least
    // one percentage is drawn and 100 is not reached.
    const TOutput output = RunOnTerminal(TwoTables(), 50);
    EXPECT_EQ(output.Code, 130);
    std::string err = output.Err;
    const std::vector<int> values = TakeRun("A", err);
    ASSERT_FALSE(values.empty()) << output.Err;
    EXPECT_LT(values.back(), 100) << output.Err;
    // What follows the last percentage: the open progress line is closed first, and the problem
    // lines start on a new one instead of running into it.
    EXPECT_EQ(err.rfind(" interrupted\nError copying records: \n\nOperation aborted\n", 0), 0u) << output.Err;
    EXPECT_EQ(output.Err.find("\rB "), std::string::npos);
    const std::string last = "qrdconvert: stopped by SIGINT; log: " + PathOf("errors.txt") + "\n";
    ASSERT_GE(output.Err.size(), last.size());
    EXPECT_EQ(output.Err.substr(output.Err.size() - last.size()), last);
    // Problem lines go to stderr instead of stdout, not to both, so a user who sees both streams
    // reads them once.
    EXPECT_EQ(output.Out.find("Error copying records"), std::string::npos);
}

TEST_F(BatchProgress, NoTerminalNoProgress) {
    const std::string f4 = TwoTables();
    char* errText = nullptr;
    size_t errSize = 0;
    std::FILE* err = open_memstream(&errText, &errSize);
    std::FILE* out = std::fopen("/dev/null", "w");
    {
        // The form is set here as in the other runs, so the false argument alone has to keep the
        // progress away. As the run succeeds, there are no problem lines either, and stderr stays
        // empty.
        converter::TBatchView view(out, err, false);
        TfmMain form(view);
        view.SetForm(&form);
        std::vector<std::string> args{"qrdconvert", f4, LogPrefix()};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        EXPECT_EQ(form.FormCreate(3, argv.data()), 0);
    }
    std::fclose(out);
    std::fclose(err);
    EXPECT_EQ(std::string(errText, errSize), "");
    std::free(errText);
}

}  // namespace
}  // namespace converter_test
