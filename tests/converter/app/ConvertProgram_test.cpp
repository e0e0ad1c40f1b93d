// qrdconvert run as a batch job: each run in a fresh folder as its current directory,
// without a display, with standard input closed and a time-out. The samples come from
// the sample tool's library, made once for the test program.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <type_traits>
#include <vector>

#include "converter/tools/SampleCompare.h"
#include "converter/tools/SampleDb.h"
#include "platform/text/Unicode.h"
#include "qr4/components/QR4Main.h"
#include "qrd/components/QRDMain.h"
#include "tests/converter/app/ChildRun.h"
#include "tests/platform/os/PeerProcess.h"
#include "tests/platform/os/TempFolder.h"

namespace converter_test {
namespace {

using converter::TSampleKind;
namespace fs = std::filesystem;

// The records of the big sample: enough that the copy of its first table (a second or
// more here) is still running when the test acts on the "Converting table" line, at once.
constexpr int32_t BigRecords = 5000;
// In milliseconds, so 240000 gives a run four minutes. Run passes it to Wait, as do the tests that
// start their own child; it only has to catch a run that hangs, so it may be far longer than a
// conversion takes.
constexpr int RunTimeoutMs = 240000;

// The ID the next record of Bills gets in the database Side names (its secrets applied).
template <class Database, class Table>
int64_t NextBillId(const converter::TCompareSide& Side) {
    // One body serves both engines. Where their interfaces differ, an if constexpr picks the call
    // that compiles for the engine at hand: how CryptoParams is reached, whether the init vector
    // takes a length, and whether a table name is UTF-16 or narrow.
    Database database(nullptr);
    database.SetDatabaseName("NextBill");
    database.SetDatabaseFileNameAnsi(Side.File);
    // CryptoParams gives a pointer in one engine and not in the other. The lambda turns both into
    // a reference, and its return type auto& matters: settings made on a copy would not reach the
    // database that is opened below.
    auto& crypto = [&database]() -> auto& {
        if constexpr (std::is_pointer_v<decltype(database.CryptoParams())>)
            return *database.CryptoParams();
        else
            return database.CryptoParams();
    }();
    // Secrets have to be set before Open. An empty string means that the side has no such secret,
    // so for the plain and compressed kinds neither branch runs. A side with a KeyFile is expected
    // to carry its IVFile too, since both are read together.
    if (!Side.Password.empty()) crypto.SetPassword(Side.Password);
    if (!Side.KeyFile.empty()) {
        const std::string key = ReadText(Side.KeyFile), vector = ReadText(Side.IVFile);
        crypto.SetKey(key.data(), static_cast<int32_t>(key.size()));
        if constexpr (std::is_pointer_v<decltype(database.CryptoParams())>)
            crypto.SetInitVector(vector.data(), static_cast<int32_t>(vector.size()));
        else
            crypto.SetInitVector(vector.data());
        crypto.SetUseInitVector(true);
    }
    database.Open();
    int64_t id = -1;
    {
        // The inner block ends the table object before the database is closed, which is why id is
        // declared outside it.
        Table bills(nullptr);
        bills.SetDatabaseName("NextBill");
        if constexpr (std::is_same_v<Table, qrd::TQRDTable>)
            bills.SetTableName(u"Bills");
        else
            bills.SetTableName("Bills");
        bills.Open();
        bills.Append();
        // ID is left alone on purpose: the engine fills it from the table's sequence, and the
        // value read back after Post is the one it assigned.
        bills.FieldByName(u"ClientID")->SetAsInteger(1);
        // Post stores a real record, so calling this function changes the file. A caller that also
        // compares the database must do so first, as the round trip does; afterwards the copy
        // holds one Bills record more than the original.
        bills.Post();
        id = bills.FieldByName(u"ID")->AsInteger();
        bills.Close();
    }
    database.Close();
    return id;
}

// The fixture behind the tests of this program. A test puts its input into Folder with Place,
// starts the program with Run, and then checks the exit code, Stdout, Stderr, the log and the
// files left behind. Folder belongs to one test alone, while the samples are shared by all of
// them. Stdout and Stderr describe the latest Run only; tests that start a ChildRun themselves, to
// signal it or watch it, read the child's output instead.
class ConvertProgram : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works with a folder
    // that could not be made.
    void SetUp() override { ASSERT_TRUE(Folder.Valid()); }

    // A function-local static: the folder is made at the first call and lasts until the process
    // ends, so samples outlive the test that first asked for them.
    static platform_test::TempFolder& Samples() {
        static platform_test::TempFolder folder;
        return folder;
    }
    // The sample Name, made on first use in this test program: a kind of the sample
    // tool, "short-iv" (encrypted-key with a 5-byte init vector) or "big" (BigRecords,
    // password "secret").
    static std::string Sample(const std::string& Name) {
        // The file itself serves as the cache. The first test that asks for "big" pays for making
        // its 5000 records, and later ones get the path of the finished big.qdb at once. For that
        // reason a test must never change a sample in place, but work on the copy that Place
        // makes.
        const std::string path = Samples() / (Name + ".qdb");
        if (fs::exists(path)) return path;
        converter::TSampleOptions options;
        // This start value is the kind that "short-iv" uses; the other two branches replace it.
        TSampleKind kind = TSampleKind::EncryptedKey;
        if (Name == "short-iv") {
            options.InitVector = {1, 2, 3, 4, 5};
        } else if (Name == "big") {
            kind = TSampleKind::Big;
            options.Records = BigRecords;
            options.Password = "secret";
        } else {
            // The result is dereferenced directly, so Name has to be a kind that SampleKindByName
            // knows. A new sample with options of its own needs a branch above.
            kind = *converter::SampleKindByName(Name);
        }
        converter::MakeSampleDatabase(kind, path, options);
        return path;
    }

    // Copies a sample (and its key and init-vector files) into the test's folder as Name.
    std::string Place(const std::string& SampleName, const std::string& Name) {
        // Returns the full path of the copy, for use by the test itself; the command lines mostly
        // give the bare Name, which works because the child runs with Folder as its current
        // directory. Without options copy_file throws when the target exists, so a Name can be
        // placed once in a test's folder.
        const std::string from = Sample(SampleName), to = Folder / Name;
        fs::copy_file(from, to);
        // The extra files keep the copy's full name in front: "short-iv" placed as short.qdb
        // brings short.qdb.key and short.qdb.iv. Samples without such files skip this step.
        for (const char* extra : {".key", ".iv"})
            if (fs::exists(from + extra)) fs::copy_file(from + extra, to + extra);
        return to;
    }

    // Runs the program to its end and returns its exit code. The tests here expect 0 for a
    // finished run, 1 when some table failed, 2 when the run ended before converting anything, 3
    // when the log could not be written, and 128 plus the signal number for a stopped run.
    int Run(const std::vector<std::string>& Args) {
        ChildRun child(QRD_CONVERT_EXE, Args, Folder.Path());
        EXPECT_TRUE(child.Started());
        const int code = child.Wait(RunTimeoutMs);
        Stdout = child.Stdout();
        Stderr = child.Stderr();
        return code;
    }
    std::vector<std::string> Log(const std::string& Name) const { return LinesOf(ReadText(Folder / Name)); }

    platform_test::TempFolder Folder;
    std::string Stdout, Stderr;
};

// The round trip as a process: each kind 4 => 5 and back 5 => 4 with its secrets on the
// command line; both results compare equal with the original.
class ConvertProgramRoundTrip : public ConvertProgram, public ::testing::WithParamInterface<const char*> {};

TEST_P(ConvertProgramRoundTrip, ComesBackEqual) {
    // The same password is needed in two encodings: the command line takes the UTF-8 form, while
    // the comparison, which opens the files through the engines, gets the ANSI form.
    const std::string password = converter::SamplePasswordUtf8;
    {
        const char* kind = GetParam();
        const std::string original = Place(kind, std::string(kind) + ".qdb");
        // The format-4 file comes first in both directions, and -4 alone turns the conversion
        // round. For "plain" the way back is therefore "plain_back.qdb plain_6.qdb -4", with the
        // file to be written named first.
        std::vector<std::string> to5{std::string(kind) + ".qdb", std::string(kind) + "_6.qdb"};
        std::vector<std::string> to4{std::string(kind) + "_back.qdb", std::string(kind) + "_6.qdb", "-4"};
        converter::TCompareSide side6{Folder / (std::string(kind) + "_6.qdb")};
        converter::TCompareSide sideBack{Folder / (std::string(kind) + "_back.qdb")};
        converter::TCompareSide sideOriginal{original};
        // The digit in a switch names the database that the secret belongs to, so it is 4 on the
        // way there and 5 on the way back. Just the source's secret is given: the new file takes
        // over its encryption, which is why all three sides are then opened with the same
        // password.
        if (std::string(kind) == "encrypted-password") {
            to5.push_back("-p4" + password);
            to4.push_back("-p5" + password);
            for (auto* side : {&side6, &sideBack, &sideOriginal}) side->Password = converter::SamplePasswordAnsi();
        } else if (std::string(kind) == "encrypted-key") {
            to5.insert(to5.end(), {"-k4" + original + ".key", "-i4" + original + ".iv"});
            to4.insert(to4.end(), {"-k5" + original + ".key", "-i5" + original + ".iv"});
            // The converted files have no key files of their own. They are opened with those of
            // the original, since the key and init vector carry over with the encryption.
            for (auto* side : {&side6, &sideBack, &sideOriginal}) {
                side->KeyFile = original + ".key";
                side->IVFile = original + ".iv";
            }
        }
        ASSERT_EQ(Run(to5), 0) << Stdout << Stderr;
        // The file's first four bytes tell the format that was really written, whatever the file
        // name says.
        EXPECT_EQ(ReadText(side6.File).substr(0, 4), "QRD5");
        const converter::TCompareResult first = converter::CompareDatabases(sideOriginal, side6);
        EXPECT_TRUE(first.Equal) << first.Difference;
        fs::remove(Folder / "success.txt");
        ASSERT_EQ(Run(to4), 0) << Stdout << Stderr;
        const converter::TCompareResult second = converter::CompareDatabases(sideOriginal, sideBack);
        EXPECT_TRUE(second.Equal) << second.Difference;
        // An encrypted result refuses a wrong secret.
        converter::TCompareSide wrong = side6;
        // wrong starts as a copy of side6 and differs from it in one secret. A key file of 16
        // bytes of value 1 replaces the real one, while the init vector stays right. The plain and
        // compressed kinds have no secret to change, so wrong stays equal to side6 and the check
        // below is skipped.
        if (!side6.Password.empty()) wrong.Password = "wrong";
        if (!side6.KeyFile.empty()) {
            wrong.KeyFile = Folder / "wrong.key";
            std::ofstream(wrong.KeyFile, std::ios::binary) << std::string(16, '\x01');
        }
        if (wrong.Password != side6.Password || wrong.KeyFile != side6.KeyFile) {
            EXPECT_FALSE(converter::CompareDatabases(wrong, {original}).Opened);
        }
        // The sequence of Bills came through: the next record gets 12 in both results.
        {
            // The guard is made before the first qr4 object and stays alive for as long as this
            // block uses that engine directly.
            qr4::TQR4ComponentsStartupGuard started;
            // The outer parentheses keep the preprocessor from splitting the macro's arguments at
            // the comma inside the template argument list.
            EXPECT_EQ((NextBillId<qrd::TQRDDatabase, qrd::TQRDTable>(side6)), 12);
            EXPECT_EQ((NextBillId<qr4::TQR4Database, qr4::TQR4Table>(sideBack)), 12);
        }
        fs::remove(Folder / "success.txt");
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ConvertProgramRoundTrip,
                         ::testing::Values("plain", "compressed", "encrypted-password", "encrypted-key"),
                         [](const ::testing::TestParamInfo<const char*>& Info) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter's name, so the dashes are dropped: "encrypted-key"
                             // becomes "encryptedkey".
                             std::string name = Info.param;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

// The runs that end in success, and those that end before converting.
TEST_F(ConvertProgram, BatchRunsWriteTheirLogAndExitCode) {
    Place("compressed", "sample.qdb");
    ASSERT_EQ(Run({"sample.qdb"}), 0) << Stderr;
    // No destination was given, so the program derives one from the source's name: sample.qdb
    // becomes sample_5.qdb in the same folder.
    EXPECT_TRUE(fs::exists(Folder / "sample_5.qdb"));
    const std::vector<std::string> log = Log("success.txt");
    // Fatal, because the checks below index the log directly, from its first lines and from its
    // end.
    ASSERT_GE(log.size(), 8u);
    EXPECT_EQ(log[0], "Quorandel 4 database file: sample.qdb");
    EXPECT_EQ(log[1], "Quorandel 4 database opened.");
    EXPECT_EQ(log[2], "Quorandel 4 database: 5 tables");
    EXPECT_EQ(log[3], "Quorandel 5 database file: sample_5.qdb");
    EXPECT_EQ(log[4], "Quorandel 5 database created.");
    EXPECT_EQ(log[5], "Quorandel 5 database opened.");
    EXPECT_EQ(log[6], "Quorandel 5 database: 0 tables");
    // HasLine finds a line wherever it stands, so this loop does not fix the order in which the
    // tables are converted.
    for (const char* line :
         {"Converting table Bills... RecordCount = 4", "Table Bills converted successfully. RecordCount = 4",
          "Table Blobs converted successfully. RecordCount = 4", "Table AllTypes converted successfully. RecordCount = 4",
          "Table Clients converted successfully. RecordCount = 3", "Table Edges converted successfully. RecordCount = 6"})
        EXPECT_TRUE(HasLine(log, line)) << line;
    EXPECT_EQ(log[log.size() - 2], "Quorandel 5 database: 5 tables");
    // The seconds have three decimals, and at least four characters stand before the point, padded
    // with blanks: "   1.234" fits, "1.234" does not. The value itself varies from run to run and
    // is left open.
    EXPECT_TRUE(std::regex_match(log.back(), std::regex("^Conversion time, sec: [ 0-9]{3,}[0-9]\\.[0-9]{3}$")))
        << log.back();
    // Each line also went to standard output, then the summary; standard error is empty.
    std::vector<std::string> out = log;
    // The summary is the one line that standard output has beyond the log. Comparing whole lists
    // also fixes the order of the lines and rules out extra ones.
    out.push_back("qrdconvert: 5 tables converted; log: " + Folder.Path() + "/success.txt");
    EXPECT_EQ(LinesOf(Stdout), out);
    EXPECT_EQ(Stderr, "");
    EXPECT_FALSE(fs::exists(Folder / "errors.txt"));

    fs::create_directory(Folder / "out");
    // The first result has to go: a second run into it would find the tables there already and end
    // with 1. The value of -l is a plain prefix, so "out/run1_" and "success.txt" join to
    // out/run1_success.txt.
    fs::remove(Folder / "sample_5.qdb");
    EXPECT_EQ(Run({"sample.qdb", "-lout/run1_"}), 0) << Stderr;
    EXPECT_TRUE(fs::exists(Folder / "out/run1_success.txt"));
}

TEST_F(ConvertProgram, NothingIsConvertedWithoutASourceOrItsSecret) {
    // Each case must end with exit 2, leave its reason in errors.txt and create no destination.
    Place("encrypted-password", "locked.qdb");
    Place("plain", "keyed.qdb");  // the key files fail before the source is opened
    std::ofstream(Folder / "long.key", std::ios::binary) << std::string(60, 'k');
    ASSERT_EQ(::mkfifo((Folder / "fifo.key").c_str(), 0600), 0);
    // One refused command line. Lines has to appear in the log as an unbroken run, and NoFile is
    // the destination that the run would have made.
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        std::vector<std::string> Lines;  // these lines follow one another in errors.txt
        const char* NoFile;              // a file that must not exist afterwards
    };
    // In the last case the bytes C5 81 are the UTF-8 form of U+0141, a letter that the ANSI code
    // page lacks. The x after them is no hexadecimal digit, so the escape ends where it should.
    const Case cases[] = {
        {"both files missing", {"gone.qdb", "gone6.qdb"},
         {"Quorandel 4 database does not exist: ", "gone.qdb"}, "gone6.qdb"},
        {"wrong password", {"locked.qdb", "-p4wrong"},
         {"Database open error: Error opening database file 'locked.qdb', invalid encryption key - Native error: 10712",
          "Hint - locked.qdb is encrypted and the password or key is missing or wrong: give the password with "
          "-p4<password>, or the key file with -k4<file> (and the init-vector file with -i4<file>)."},
         "locked_5.qdb"},
        {"password missing", {"locked.qdb"},
         {"Hint - locked.qdb is encrypted and the password or key is missing or wrong: give the password with "
          "-p4<password>, or the key file with -k4<file> (and the init-vector file with -i4<file>)."},
         "locked_5.qdb"},
        {"key file of 60 bytes", {"keyed.qdb", "-k4long.key"},
         {"Error loading key for Quorandel 4:",
          "Error setting Key, invalid KeySize = 60. KeySize should be >= 0 and < 56 - Native error: 10719"},
         "keyed_5.qdb"},
        // Never opened: nothing waits for a writer.
        {"key file a FIFO", {"keyed.qdb", "-k4fifo.key"},
         {"Error loading key for Quorandel 4:", "fifo.key is a FIFO (named pipe), not a regular file"},
         "keyed_5.qdb"},
        {"key file missing", {"keyed.qdb", "-k4missing.key"},
         {"Error loading key for Quorandel 4:", "Cannot open file. FileName = missing.key, Mode = 32 - Native error: 10105"},
         "keyed_5.qdb"},
        {"password outside the ANSI code page", {"locked.qdb", "-p4\xC5\x81x"},
         {"Error loading password for Quorandel 4:", "The password holds characters outside the ANSI code page"},
         "locked_5.qdb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Run(c.Args), 2) << Stdout << Stderr;
        const std::vector<std::string> log = Log("errors.txt");
        // std::search looks for the expected lines as one consecutive block, so an error and its
        // reason must stand next to each other, while other lines may come before and after.
        const auto at = std::search(log.begin(), log.end(), c.Lines.begin(), c.Lines.end());
        EXPECT_NE(at, log.end()) << ReadText(Folder / "errors.txt");
        EXPECT_FALSE(fs::exists(Folder / c.NoFile));
        EXPECT_FALSE(fs::exists(Folder / "success.txt"));
        // Removed after each case, so that the next one cannot pass on lines that an earlier run
        // wrote.
        fs::remove(Folder / "errors.txt");
    }
    // Trying to open a missing source must not create it.
    EXPECT_FALSE(fs::exists(Folder / "gone.qdb"));
}

TEST_F(ConvertProgram, AShortOlderInitVectorIsPaddedWithZeros) {
    const std::string source = Place("short-iv", "short.qdb");
    // Confirms that the sample really carries a vector of 5 bytes. With a full-length one the run
    // would succeed too, and the test would say nothing about padding.
    EXPECT_EQ(fs::file_size(source + ".iv"), 5u);
    EXPECT_EQ(Run({"short.qdb", "-k4short.qdb.key", "-i4short.qdb.iv"}), 0) << Stdout << Stderr;
    EXPECT_TRUE(fs::exists(Folder / "success.txt"));
}

// The log folder is checked first: a bad one converts nothing and writes no log.
TEST_F(ConvertProgram, AnUnusableLogFolderIsRefusedBeforeTheRun) {
    const std::string source = Place("plain", "sample.qdb");
    const std::string before = ReadText(source);
    std::ofstream(Folder / "file.txt") << "x";
    fs::create_directory(Folder / "logs");
    // The prefixes fail in two ways: the folder is missing, or a regular file stands where a
    // folder is needed. The messages show the log name that prefix and "success.txt" make
    // together, as in nowhere/run_success.txt.
    const struct {
        const char* Prefix;
        const char* Stderr;
    } cases[] = {
        {"-lnowhere/run_", "qrdconvert: cannot write the log file nowhere/run_success.txt: No such file or directory\n"},
        {"-lnosuch/dir/", "qrdconvert: cannot write the log file nosuch/dir/success.txt: No such file or directory\n"},
        {"-lfile.txt/", "qrdconvert: cannot write the log file file.txt/success.txt: Not a directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Prefix);
        EXPECT_EQ(Run({"sample.qdb", c.Prefix}), 2);
        // The log's lines also go to standard output, so an empty Stdout shows that the run was
        // refused before it logged anything.
        EXPECT_EQ(Stdout, "");
        EXPECT_EQ(Stderr, c.Stderr);
        EXPECT_FALSE(fs::exists(Folder / "sample_5.qdb"));
        EXPECT_FALSE(fs::exists(Folder / "success.txt"));
        EXPECT_FALSE(fs::exists(Folder / "errors.txt"));
    }
    EXPECT_EQ(ReadText(source), before);
    // A folder is a folder: -llogs writes logs/success.txt.
    EXPECT_EQ(Run({"sample.qdb", "-llogs"}), 0) << Stderr;
    EXPECT_TRUE(fs::exists(Folder / "logs/success.txt"));
    // Joining prefix and name without a separator would give this file; it must not appear when
    // the prefix is an existing folder.
    EXPECT_FALSE(fs::exists(Folder / "logssuccess.txt"));
}

// SIGINT or SIGTERM while Big copies into a new file: the table and the new file are
// removed, the later table is not made, and the same command then succeeds.
TEST_F(ConvertProgram, SigintOrSigtermDuringACopyRemovesTheNewDestination) {
    const std::string source = Place("big", "big.qdb");
    const std::string before = ReadText(source);
    // Both signals are tried in one folder, so the second pass also depends on the first having
    // removed big_5.qdb: had the file stayed, the run would find an existing database.
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        // fs::remove just returns false for a missing file, so the first pass, which has no logs
        // yet, goes through.
        fs::remove(Folder / "errors.txt");
        fs::remove(Folder / "success.txt");
        {
            ChildRun child(QRD_CONVERT_EXE, {"big.qdb", "-p4secret"}, Folder.Path());
            // This wait ties the signal to the right moment: the program has said that it is
            // copying Big, and 5000 records keep it busy long enough. A signal sent at once might
            // arrive before there is a table or a file to undo.
            ASSERT_TRUE(
                child.WaitForLine("Converting table Big... RecordCount = " + std::to_string(BigRecords), 120000))
                << child.Stdout() << child.Stderr();
            child.Signal(signal);
            // The usual shell convention: SIGINT is 2 and gives 130, SIGTERM is 15 and gives 143.
            EXPECT_EQ(child.Wait(RunTimeoutMs), 128 + signal) << child.Stdout() << child.Stderr();
            const std::string name = signal == SIGINT ? "SIGINT" : "SIGTERM";
            EXPECT_EQ(LinesOf(child.Stderr()).back(),
                      "qrdconvert: stopped by " + name + "; log: " + Folder.Path() + "/errors.txt");
        }
        EXPECT_FALSE(fs::exists(Folder / "success.txt"));
        EXPECT_FALSE(fs::exists(Folder / "big_5.qdb"));
        EXPECT_EQ(ReadText(source), before);
        const std::vector<std::string> log = Log("errors.txt");
        // The copy's lines (its log may start with an empty line), then the table removed
        // once it is closed.
        std::vector<std::string> nonEmpty;
        // Empty lines are dropped first, because the search below needs the four expected lines to
        // be direct neighbours.
        std::copy_if(log.begin(), log.end(), std::back_inserter(nonEmpty), [](const std::string& L) { return !L.empty(); });
        const std::vector<std::string> expected{
            "Error copying records: ", "Operation aborted", "Table Big closed.",
            "Table Big removed from the Quorandel 5 database: its conversion did not finish."};
        EXPECT_NE(std::search(nonEmpty.begin(), nonEmpty.end(), expected.begin(), expected.end()), nonEmpty.end())
            << ReadText(Folder / "errors.txt");
        ASSERT_GE(log.size(), 2u);
        // rfind with start position 0 can match only at the beginning, so a result of 0 means that
        // the line starts with this text.
        EXPECT_EQ(log[log.size() - 2].rfind("Conversion time, sec: ", 0), 0u);
        // The file can be removed only after its tables are closed, so this message comes last,
        // even after the time.
        EXPECT_EQ(log.back(), "The new Quorandel 5 database big_5.qdb was removed: the conversion did not finish.");
        EXPECT_FALSE(HasLine(log, "Converting table Later... RecordCount = 3"));
    }
    // The same command again starts afresh.
    ASSERT_EQ(Run({"big.qdb", "-p4secret"}), 0) << Stderr;
    // The last stopped run left an errors.txt behind. A successful run removes it, so that the
    // folder holds only the log that describes the latest run.
    EXPECT_FALSE(fs::exists(Folder / "errors.txt"));
    converter::TCompareSide original{source}, copy{Folder / "big_5.qdb"};
    // The source's password opens the copy as well, since a new destination takes over the
    // source's encryption.
    original.Password = copy.Password = "secret";
    const converter::TCompareResult compared = converter::CompareDatabases(original, copy);
    EXPECT_TRUE(compared.Equal) << compared.Difference;
}

// A format-6 file encrypted with "secret" holding a table Name (ID, Name) of Records records.
void MakeKeptDestination(const std::string& Path, const std::u16string& Name, int Records) {
    // The password is the same as the big sample's. The conversions into this file are run with
    // -p4secret alone, so the one secret given has to open both databases.
    qrd::TQRDDatabase database(nullptr);
    database.SetDatabaseName("Kept");
    database.SetDatabaseFileNameAnsi(Path);
    // The encryption is chosen before CreateDatabase, since the file is made with it.
    database.CryptoParams()->SetCryptoAlgorithm(qrd::craRijndael_256);
    database.CryptoParams()->SetCryptoMode(qrd::qcmCBC);
    database.CryptoParams()->SetPassword("secret");
    database.CreateDatabase();
    database.Open();
    qrd::TQRDTable table(nullptr);
    table.SetDatabaseName("Kept");
    table.SetTableName(Name);
    table.AdvFieldDefs()->Add(u"ID", qrd::aftInteger, 0, false);
    table.AdvFieldDefs()->Add(u"Name", qrd::aftString, 20, false);
    table.CreateTable();
    table.Open();
    for (int i = 1; i <= Records; ++i) {
        table.Append();
        // Name is never filled in; the tests look only at table names and record counts.
        table.FieldByName(u"ID")->SetAsInteger(i);
        table.Post();
    }
    table.Close();
    database.Close();
}

// The tables of a format-6 file encrypted with "secret" and their record counts.
std::vector<std::pair<std::u16string, int64_t>> KeptTables(const std::string& Path) {
    qrd::TQRDDatabase database(nullptr);
    database.SetDatabaseName("KeptCheck");
    database.SetDatabaseFileNameAnsi(Path);
    // Only the password is set here. Algorithm and mode were chosen when the file was made and
    // need not be repeated to open it.
    database.CryptoParams()->SetPassword("secret");
    database.Open();
    std::vector<std::u16string> names;
    database.GetTablesList(&names);
    // Sorting makes the result independent of the order in which the engine lists its tables, so
    // it can be compared with a literal list such as Big, Keep, Later.
    std::sort(names.begin(), names.end());
    std::vector<std::pair<std::u16string, int64_t>> tables;
    for (const auto& name : names) {
        qrd::TQRDTable table(nullptr);
        table.SetDatabaseName("KeptCheck");
        table.SetTableName(name);
        table.Open();
        tables.emplace_back(name, table.RecordCount());
        table.Close();
    }
    database.Close();
    return tables;
}

// SIGTERM while Big copies 5 => 4 into a new file removes it; the same command then
// succeeds. A stop while copying into an existing file removes only the new table.
TEST_F(ConvertProgram, AStoppedRunRemovesOnlyWhatItCreated) {
    const std::string source = Place("big", "big.qdb");
    // Makes the format-5/6 source that the opposite direction needs; its result also carries the
    // password "secret".
    ASSERT_EQ(Run({"big.qdb", "big_6.qdb", "-p4secret"}), 0) << Stderr;
    {
        // The file to be written, back.qdb, stands first because of -4, and the secret is now -p5
        // because the source is the newer database.
        ChildRun child(QRD_CONVERT_EXE, {"back.qdb", "big_6.qdb", "-4", "-p5secret"}, Folder.Path());
        ASSERT_TRUE(child.WaitForLine("Converting table Big... RecordCount = " + std::to_string(BigRecords), 120000))
            << child.Stdout() << child.Stderr();
        child.Signal(SIGTERM);
        EXPECT_EQ(child.Wait(RunTimeoutMs), 143) << child.Stderr();
    }
    EXPECT_FALSE(fs::exists(Folder / "back.qdb"));
    std::vector<std::string> log = Log("errors.txt");
    EXPECT_TRUE(HasLine(log, "Table Big removed from the Quorandel 4 database: its conversion did not finish."))
        << ReadText(Folder / "errors.txt");
    EXPECT_EQ(log.back(), "The new Quorandel 4 database back.qdb was removed: the conversion did not finish.");
    ASSERT_EQ(Run({"back.qdb", "big_6.qdb", "-4", "-p5secret"}), 0) << Stderr;
    {
        converter::TCompareSide original{source}, back{Folder / "back.qdb"};
        original.Password = back.Password = "secret";
        const converter::TCompareResult compared = converter::CompareDatabases(original, back);
        EXPECT_TRUE(compared.Equal) << compared.Difference;
    }

    // Into an existing file holding Keep: only Big goes, the file stays.
    MakeKeptDestination(Folder / "keep_6.qdb", u"Keep", 2);
    {
        ChildRun child(QRD_CONVERT_EXE, {"big.qdb", "keep_6.qdb", "-p4secret"}, Folder.Path());
        ASSERT_TRUE(child.WaitForLine("Converting table Big... RecordCount = " + std::to_string(BigRecords), 120000))
            << child.Stdout() << child.Stderr();
        child.Signal(SIGINT);
        EXPECT_EQ(child.Wait(RunTimeoutMs), 130) << child.Stderr();
    }
    log = Log("errors.txt");
    EXPECT_TRUE(HasLine(log, "Table Big removed from the Quorandel 5 database: its conversion did not finish."));
    // The message about removing the database file starts with these words. For a file that
    // existed before the run it must not appear at all.
    for (const std::string& line : log) EXPECT_EQ(line.find("The new Quorandel"), std::string::npos) << line;
    // The half-copied Big is gone, and the table that was there before still has its 2 records.
    EXPECT_EQ(KeptTables(Folder / "keep_6.qdb"), (std::vector<std::pair<std::u16string, int64_t>>{{u"Keep", 2}}));
    ASSERT_EQ(Run({"big.qdb", "keep_6.qdb", "-p4secret"}), 0) << Stderr;
    EXPECT_EQ(KeptTables(Folder / "keep_6.qdb"),
              (std::vector<std::pair<std::u16string, int64_t>>{{u"Big", BigRecords}, {u"Keep", 2}, {u"Later", 3}}));

    // A Big of the destination's own is never touched.
    MakeKeptDestination(Folder / "own_6.qdb", u"Big", 2);
    // Exit 1 and not 2: Big fails because the name is taken, yet the run goes on and converts
    // Later.
    EXPECT_EQ(Run({"big.qdb", "own_6.qdb", "-p4secret"}), 1) << Stderr;
    log = Log("errors.txt");
    const std::vector<std::string> failed{"Error converting table Big:",
                                          "Cannot create table. Table 'Big' already exists - Native error: 30394"};
    EXPECT_NE(std::search(log.begin(), log.end(), failed.begin(), failed.end()), log.end());
    // Undoing covers only what the run itself made, so a failure to create Big must not lead to a
    // removal of the Big that was already there.
    for (const std::string& line : log) EXPECT_EQ(line.find(" removed"), std::string::npos) << line;
    // Big still counts 2 records and not 5000, so the destination's own table was neither replaced
    // nor added to.
    EXPECT_EQ(KeptTables(Folder / "own_6.qdb"),
              (std::vector<std::pair<std::u16string, int64_t>>{{u"Big", 2}, {u"Later", 3}}));
}

// The password is gone from the process list once the copy runs.
TEST_F(ConvertProgram, ThePasswordLeavesTheProcessList) {
    Place("big", "big.qdb");
    ChildRun child(QRD_CONVERT_EXE, {"big.qdb", "-p4secret"}, Folder.Path());
    ASSERT_TRUE(child.WaitForLine("Converting table Big...", 120000)) << child.Stdout() << child.Stderr();
    // Read while the copy is running, since a process that has ended has no command line left to
    // look at.
    const std::string commandLine = child.CommandLine();
    EXPECT_EQ(commandLine.find("secret"), std::string::npos);
    // The switch is still there without its value. This also proves that a command line was read:
    // an empty string would pass the check above.
    EXPECT_NE(commandLine.find("-p4"), std::string::npos);
    EXPECT_EQ(child.Wait(RunTimeoutMs), 0) << child.Stderr();
}

// A database another process holds is refused and left as it was.
TEST_F(ConvertProgram, ADatabaseHeldByAnotherProcessIsLeftUnchanged) {
    const std::string source = Place("plain", "held.qdb");
    const std::string before = ReadText(source);
    {
        // The peer is a separate process that keeps the source open for reading and writing while
        // the converter runs. The block ends it before the file is read again.
        peer_test::PeerProcess peer(QR4_TABLES_PEER);
        ASSERT_TRUE(peer.Valid());
        ASSERT_EQ(peer.Ask("connect " + source + " rw"), "ok rw");
        EXPECT_EQ(Run({"held.qdb"}), 2) << Stdout;
        EXPECT_EQ(peer.Ask("quit"), "ok");
    }
    EXPECT_EQ(ReadText(source), before);
    EXPECT_FALSE(fs::exists(Folder / "held_5.qdb"));
    // Said as such before anything is opened.
    EXPECT_EQ(Log("errors.txt"),
              std::vector<std::string>{"Error - the Quorandel 4 file held.qdb is in use by another program."});
    fs::remove(Folder / "errors.txt");

    // The existing destination held open.
    ASSERT_EQ(Run({"held.qdb", "dest.qdb"}), 0) << Stdout;
    fs::remove(Folder / "success.txt");
    const std::string destination = Folder / "dest.qdb";
    // Taken after the first conversion and before the peer opens the file, so it holds exactly
    // what the refused run has to leave in place.
    const std::string destinationBefore = ReadText(destination);
    {
        peer_test::PeerProcess peer(QRD_STORAGE_TABLES_PEER);
        ASSERT_TRUE(peer.Valid());
        ASSERT_EQ(peer.Ask("connect-db " + destination + " exclusive").rfind("ok", 0), 0u);
        // dest.qdb already holds these tables, so a run that got as far as converting would end
        // with 1. Exit 2 shows that it was turned away earlier, because the file is in use.
        EXPECT_EQ(Run({"held.qdb", "dest.qdb"}), 2) << Stdout;
    }
    EXPECT_EQ(ReadText(source), before);
    EXPECT_EQ(ReadText(destination), destinationBefore);
    EXPECT_EQ(Log("errors.txt"),
              std::vector<std::string>{"Error - the Quorandel 5 file dest.qdb is in use by another program."});
}

// What a name is, as lstat sees it: its kind, device, inode and the device it stands for.
struct TNodeIdentity {
    // Zero stands for a missing name: an existing node has its file type in the mode, so its value
    // is never 0.
    mode_t Mode = 0;
    dev_t Device = 0;
    ino_t Inode = 0;
    dev_t StandsFor = 0;
    // Compares the four members, so a node that was deleted and made anew under the same name
    // counts as changed when its inode differs.
    bool operator==(const TNodeIdentity&) const = default;
};

// lstat describes a link itself and not what it leads to, which lets the tests tell a kept link
// from one replaced by a file. When it fails, the result is all zeros.
TNodeIdentity NodeIdentity(const std::string& Path) {
    struct stat info {};
    if (::lstat(Path.c_str(), &info) != 0) return {};
    return {info.st_mode, info.st_dev, info.st_ino, info.st_rdev};
}

// A missing name has mode 0 and is therefore no link either.
bool IsLink(const std::string& Path) { return S_ISLNK(NodeIdentity(Path).Mode); }

// A destination that is neither a regular file nor a missing name, in either direction:
// refused before anything is opened (so a FIFO never stops the run), exit 2, and the
// name afterwards what it was.
class ConvertProgramDestination : public ConvertProgram {
protected:
    // Prepares a valid source for each direction, plain.qdb in format 4 and plain6.qdb made from
    // it, so that a refusal can only be due to the destination.
    void SetUp() override {
        ConvertProgram::SetUp();
        Place("plain", "plain.qdb");
        ASSERT_EQ(Run({"plain.qdb", "plain6.qdb"}), 0) << Stderr;
        fs::remove(Folder / "success.txt");
    }
    // Name (in the test's folder) as the destination of 4 => 5 and of 5 => 4; What
    // follows the name in the refusal.
    void ExpectRefused(const std::string& Name, const std::string& What) {
        const TNodeIdentity before = NodeIdentity(Folder / Name);
        // Without this check a node that was never made would give zeros before and after, and the
        // comparison below would pass for nothing.
        ASSERT_NE(before.Mode, 0u) << Name;
        // Name takes the second place for 4 => 5 and the first for 5 => 4. Number is what the
        // messages call the destination's format in that direction.
        const struct {
            std::vector<std::string> Args;
            const char* Number;
        } runs[] = {{{"plain.qdb", Name}, "5"}, {{Name, "plain6.qdb", "-4"}, "4"}};
        for (const auto& run : runs) {
            SCOPED_TRACE(::testing::PrintToString(run.Args));
            ChildRun child(QRD_CONVERT_EXE, run.Args, Folder.Path());
            // One minute is enough here, as nothing is converted; a run that waits on a FIFO would
            // show up as a time-out.
            EXPECT_EQ(child.Wait(60000), 2) << child.Stdout() << child.Stderr();
            // The whole log is compared, so the refusal has to be its single line, with nothing
            // said about opening either database first.
            EXPECT_EQ(Log("errors.txt"),
                      std::vector<std::string>{"Error - the Quorandel " + std::string(run.Number) + " file " + Name + What})
                << ReadText(Folder / "errors.txt");
            EXPECT_EQ(NodeIdentity(Folder / Name), before);
            fs::remove(Folder / "errors.txt");
        }
    }
};

TEST_F(ConvertProgramDestination, AFifoASocketAFolderOrALinkToOneIsRefusedAndKept) {
    ASSERT_EQ(::mkfifo((Folder / "fifo.qdb").c_str(), 0600), 0);
    {
        // bind is what creates the socket's node in the folder. The node stays after the
        // descriptor is closed, so no listener is needed while the converter runs.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = Folder / "socket.qdb";
        // sun_path is a small fixed array. The strict comparison leaves room for the terminating
        // zero, which the copy below includes through size() + 1.
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    fs::create_directory(Folder / "folder.qdb");
    // The relative target is resolved from the folder in which the link lies, so it leads to the
    // FIFO made above.
    fs::create_symlink("fifo.qdb", Folder / "to-fifo.qdb");
    const struct {
        const char* Name;
        const char* What;
    } cases[] = {
        {"fifo.qdb", " is a FIFO (named pipe), not a regular file."},
        {"socket.qdb", " is a socket, not a regular file."},
        {"folder.qdb", " is a folder, not a regular file."},
        {"to-fifo.qdb", " is a symbolic link to a FIFO (named pipe), not to a regular file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ExpectRefused(c.Name, c.What);
    }
    // An unchanged identity does not show whether something was put inside the folder, so its
    // content is checked separately.
    EXPECT_TRUE(fs::is_empty(Folder / "folder.qdb"));
}

TEST_F(ConvertProgramDestination, ADeviceNodeIsRefusedAndKept) {
    // Making a device node takes a privilege that ordinary users lack, so a refusal skips the test
    // and does not fail it.
    if (::mknod((Folder / "nulldev").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "mknod refused: " << std::strerror(errno);
    ExpectRefused("nulldev", " is a character device, not a regular file.");
}

// A destination marked read-only, in either direction, is refused up front and left as
// it was; a read-only source is no reason to refuse.
TEST_F(ConvertProgramDestination, AReadOnlyDestinationIsRefused) {
    // Provides an existing format-4 destination; plain6.qdb from SetUp is the existing one for the
    // other direction.
    ASSERT_EQ(Run({"back4.qdb", "plain6.qdb", "-4"}), 0) << Stderr;
    fs::remove(Folder / "success.txt");
    // plain.qdb and plain6.qdb become read-only too, although they serve as sources: this lets the
    // last two runs show that such a source is accepted.
    for (const char* name : {"plain.qdb", "plain6.qdb", "back4.qdb"}) fs::permissions(Folder / name, fs::perms(0444));
    const struct {
        std::vector<std::string> Args;
        std::string Refusal;
        const char* Destination;
    } cases[] = {
        {{"plain.qdb", "plain6.qdb"},
         "Error - the Quorandel 5 file plain6.qdb is read-only (it has no write permission): the converted tables "
         "cannot be written there.",
         "plain6.qdb"},
        {{"back4.qdb", "plain6.qdb", "-4"},
         "Error - the Quorandel 4 file back4.qdb is read-only (it has no write permission): the converted tables "
         "cannot be written there.",
         "back4.qdb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Destination);
        const std::string before = ReadText(Folder / c.Destination);
        EXPECT_EQ(Run(c.Args), 2) << Stdout << Stderr;
        EXPECT_EQ(Log("errors.txt"), std::vector<std::string>{c.Refusal});
        EXPECT_EQ(ReadText(Folder / c.Destination), before);
        fs::remove(Folder / "errors.txt");
    }
    // Read-only sources convert.
    EXPECT_EQ(Run({"plain.qdb", "fresh6.qdb"}), 0) << Stderr;
    // Both sources still have mode 0444 from the loop above; only the destinations are new names.
    EXPECT_EQ(Run({"fresh4.qdb", "plain6.qdb", "-4"}), 0) << Stderr;
}

// A link as the destination stays a link: a link to nothing gets the new file where it
// leads, in either direction; a link to a file writes that file; a stopped run removes the
// file it made through the link, never the link; and the same command then succeeds.
TEST_F(ConvertProgramDestination, ALinkAsTheDestinationStaysALink) {
    // made5.qdb does not exist yet, so the link leads nowhere until the run creates its target.
    fs::create_symlink("made5.qdb", Folder / "link5.qdb");
    ASSERT_EQ(Run({"plain.qdb", "link5.qdb"}), 0) << Stderr;
    EXPECT_TRUE(IsLink(Folder / "link5.qdb"));
    // symlink_status does not follow links, so made5.qdb itself has to be a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Folder / "made5.qdb")));
    {
        const converter::TCompareResult compared = converter::CompareDatabases({Folder / "plain.qdb"}, {Folder / "made5.qdb"});
        EXPECT_TRUE(compared.Equal) << compared.Difference;
    }
    // The other way, through a link to nothing as the format-4 file, from the link above.
    fs::create_symlink("made4.qdb", Folder / "link4.qdb");
    // Both arguments are links here: the source is read through link5.qdb, and the new file
    // appears where link4.qdb leads.
    ASSERT_EQ(Run({"link4.qdb", "link5.qdb", "-4"}), 0) << Stderr;
    EXPECT_TRUE(IsLink(Folder / "link4.qdb"));
    EXPECT_TRUE(IsLink(Folder / "link5.qdb"));
    {
        const converter::TCompareResult compared = converter::CompareDatabases({Folder / "plain.qdb"}, {Folder / "made4.qdb"});
        EXPECT_TRUE(compared.Equal) << compared.Difference;
    }
    // Again into the link to a file: every table fails, the link and its file stay.
    fs::remove(Folder / "success.txt");
    // Exit 1 shows that the run reached made5.qdb through the link, where the tables exist
    // already. Had the link been replaced by a new file, the run would have succeeded.
    EXPECT_EQ(Run({"plain.qdb", "link5.qdb"}), 1) << Stderr;
    EXPECT_TRUE(IsLink(Folder / "link5.qdb"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Folder / "made5.qdb")));

    // Stopped while copying through a link to nothing: the file it made goes, the link stays.
    Place("big", "big.qdb");
    fs::create_symlink("bigmade.qdb", Folder / "biglink.qdb");
    {
        ChildRun child(QRD_CONVERT_EXE, {"big.qdb", "biglink.qdb", "-p4secret"}, Folder.Path());
        ASSERT_TRUE(child.WaitForLine("Converting table Big... RecordCount = " + std::to_string(BigRecords), 120000))
            << child.Stdout() << child.Stderr();
        child.Signal(SIGINT);
        EXPECT_EQ(child.Wait(RunTimeoutMs), 130) << child.Stderr();
    }
    EXPECT_TRUE(IsLink(Folder / "biglink.qdb"));
    // The link's target has to be gone, which leaves biglink.qdb leading nowhere again, just as it
    // was before the run.
    EXPECT_FALSE(fs::exists(fs::symlink_status(Folder / "bigmade.qdb")));
    // The message names the resolved target first and then the link that was given. The expected
    // path is built with canonical, because the temporary folder's own path may pass through
    // links, which the program's path no longer contains.
    EXPECT_EQ(Log("errors.txt").back(), "The new Quorandel 5 database " +
                                            (fs::canonical(Folder.Path()) / "bigmade.qdb").string() +
                                            " (through the link biglink.qdb) was removed: the conversion did not finish.");
    ASSERT_EQ(Run({"big.qdb", "biglink.qdb", "-p4secret"}), 0) << Stderr;
    EXPECT_TRUE(IsLink(Folder / "biglink.qdb"));
    converter::TCompareSide original{Folder / "big.qdb"}, copy{Folder / "bigmade.qdb"};
    original.Password = copy.Password = "secret";
    const converter::TCompareResult compared = converter::CompareDatabases(original, copy);
    EXPECT_TRUE(compared.Equal) << compared.Difference;
}

// A table that exists in the destination already fails alone; the others convert.
TEST_F(ConvertProgram, ATableThatExistsInTheDestinationFailsAlone) {
    Place("plain", "sample.qdb");
    ASSERT_EQ(Run({"sample.qdb", "dest.qdb"}), 0) << Stdout;
    fs::remove(Folder / "success.txt");
    {
        // The engine is used directly to drop two of the five tables. The next run can then create
        // Bills and AllTypes, while Clients, Blobs and Edges are still in its way.
        qrd::TQRDDatabase database(nullptr);
        database.SetDatabaseName("Existing");
        database.SetDatabaseFileNameAnsi(Folder / "dest.qdb");
        database.Open();
        for (const char16_t* name : {u"Bills", u"AllTypes"}) {
            qrd::TQRDTable table(nullptr);
            table.SetDatabaseName("Existing");
            table.SetTableName(name);
            table.DeleteTable(true);
        }
        // Closed before the program starts, since a database held by another process is refused
        // with exit 2.
        database.Close();
    }
    // A stale log with the other outcome's name: the failing run has to remove it, as checked at
    // the end.
    std::ofstream(Folder / "success.txt") << "an earlier run";
    EXPECT_EQ(Run({"sample.qdb", "dest.qdb"}), 1) << Stdout;
    // The failure lines on stderr only, then the summary; the older success.txt is gone.
    const std::vector<std::string> err = LinesOf(Stderr);
    const std::vector<std::string> failedLines{
        "Error converting table Clients:", "Cannot create table. Table 'Clients' already exists - Native error: 30394"};
    EXPECT_NE(std::search(err.begin(), err.end(), failedLines.begin(), failedLines.end()), err.end()) << Stderr;
    EXPECT_EQ(err.back(), "qrdconvert: the conversion ended with failures; log: " + Folder.Path() + "/errors.txt");
    // The failure lines go to standard error and must not show up on standard output as well; the
    // log file further down holds both kinds.
    EXPECT_EQ(Stdout.find("Error converting table"), std::string::npos);
    EXPECT_EQ(Stdout.find("already exists"), std::string::npos);
    EXPECT_TRUE(HasLine(LinesOf(Stdout), "The Quorandel 5 database exists: the converted tables are added to its tables."));
    const std::vector<std::string> log = Log("errors.txt");
    EXPECT_TRUE(HasLine(log, "Table Bills converted successfully. RecordCount = 4"));
    EXPECT_TRUE(HasLine(log, "Table AllTypes converted successfully. RecordCount = 4"));
    const std::vector<std::string> failed{"Error converting table Clients:", "Cannot create table. Table 'Clients' already exists - Native error: 30394"};
    EXPECT_NE(std::search(log.begin(), log.end(), failed.begin(), failed.end()), log.end())
        << ReadText(Folder / "errors.txt");
    EXPECT_TRUE(std::regex_match(log.back(), std::regex("^Conversion time, sec: [ 0-9]{3,}[0-9]\\.[0-9]{3}$")));
    EXPECT_FALSE(fs::exists(Folder / "success.txt"));
}

// Damaged input ends with errors.txt and a non-zero exit, never a crash or hang.
TEST_F(ConvertProgram, CorruptInputEndsCleanly) {
    const std::string truncated = Place("plain", "half.qdb");
    // Cut within AllTypes: Bills and Clients lie before the cut, Edges after it.
    const auto half = fs::file_size(truncated) * 43 / 100;
    // For the cut to fall within AllTypes, 43 percent has to match the order and sizes of the
    // sample's tables. If the sample tool changes these, the figure must be found anew. half is
    // also the file size that the error message has to report.
    fs::resize_file(truncated, half);
    std::ofstream(Folder / "text.qdb") << std::string(1024, 'x');
    Place("plain", "keyed.qdb");  // the key file fails before the source is opened
    fs::create_directory(Folder / "keydir");
    // Page 100 of the compressed sample (4096-byte pages after a 298-byte header) holds
    // random BLOB data of the table Blobs, the last one made before the small Edges.
    const std::string damaged = Place("compressed", "page.qdb");
    {
        // Opening for reading as well as writing keeps the content; with out alone the file would
        // be emptied.
        std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
        // The offset is 298 + 409600 = 409898. Pages are counted from 0, so exactly one page is
        // overwritten. Two bytes of FF read as a number give 65535, the page type in the expected
        // error.
        file.seekp(298 + 100 * 4096);
        const std::string ones(4096, '\xFF');
        file.write(ones.data(), static_cast<std::streamsize>(ones.size()));
    }
    struct Case {
        std::vector<std::string> Args;
        int Exit;
        std::vector<std::string> Lines;  // these lines follow one another in errors.txt
    };
    // A case can look for one unbroken run of lines only, so half.qdb and page.qdb appear twice
    // each: once for the damaged table and once for a table that still converts.
    const Case cases[] = {
        // The tables before the damage convert; the damaged one fails alone.
        {{"half.qdb"}, 1, {"Table Clients converted successfully. RecordCount = 3", "Table Clients closed."}},
        {{"half.qdb"}, 1, {"Error converting table AllTypes:"}},
        {{"page.qdb"},
         1,
         {"Converting table Blobs... RecordCount = 4", "Error copying records: ",
          "Error copying table. Record #3, field 'BBzip' was copied with Null value due to error: Error - invalid "
          "page type = 65535, table name = 'Blobs', pageNo = 100 - Native error: 10536"}},
        {{"page.qdb"}, 1, {"Table AllTypes converted successfully. RecordCount = 4"}},
        {{"text.qdb"},
         2,
         {"Database open error: Invalid database file text.qdb - Quorandel signature not found - Native error: 11289",
          "Error - Quorandel 4 file cannot be opened or created."}},
        {{"keyed.qdb", "-k4keydir"},
         2,
         {"Error loading key for Quorandel 4:", "Cannot open file. FileName = keydir, Mode = 32 - Native error: 10105"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Args[0] + (c.Args.size() > 1 ? " " + c.Args[1] : ""));
        // The cases use the same input twice. A destination left from the first run would make
        // tables fail because they exist, and hide the result that the case is about.
        fs::remove(Folder / "half_5.qdb");
        fs::remove(Folder / "page_5.qdb");
        EXPECT_EQ(Run(c.Args), c.Exit) << Stdout << Stderr;
        const std::vector<std::string> log = Log("errors.txt");
        const auto at = std::search(log.begin(), log.end(), c.Lines.begin(), c.Lines.end());
        EXPECT_NE(at, log.end()) << ReadText(Folder / "errors.txt");
        // The line after this heading contains a read position that the test does not fix, so its
        // beginning and its end are checked separately. The tests against end() are needed because
        // EXPECT_NE above does not stop the function.
        if (c.Lines[0] == "Error converting table AllTypes:" && at != log.end() && at + 1 != log.end()) {
            EXPECT_EQ(at[1].rfind("Disk file read error - cannot read beyond EOF. Position = ", 0), 0u) << at[1];
            // The size in the message must be that of the shortened file, which is half.
            const std::string end = ", File size = " + std::to_string(half) + " - Native error: 11673";
            // The length is compared first, so that the subtraction for substr cannot go below
            // zero.
            EXPECT_TRUE(at[1].size() > end.size() && at[1].substr(at[1].size() - end.size()) == end) << at[1];
        }
        EXPECT_FALSE(fs::exists(Folder / "success.txt"));
        fs::remove(Folder / "errors.txt");
    }
}

// Options and refused command lines: nothing is opened, created or logged.
TEST_F(ConvertProgram, OptionsAndRefusedCommandLines) {
    const std::string source = Place("plain", "plain.qdb");
    const std::string before = ReadText(source);
    // The program's own help text becomes the expected value for the other cases, which keeps them
    // in step with it; only the one usage line below is fixed here.
    const std::string usage = [&] {
        EXPECT_EQ(Run({"--help"}), 0);
        return Stdout;
    }();
    EXPECT_NE(usage.find("qrdconvert --window [<format-4 file> [<format-5/6 file>]]"), std::string::npos) << usage;
    const std::string see = "; see qrdconvert --help\n";
    // The UTF-8 bytes of an ellipsis. A switch that starts like a password switch is quoted with
    // its value cut off, so "-psecret" is reported as "-p" and an ellipsis, and the secret never
    // reaches the output.
    const std::string more = "\xE2\x80\xA6";
    // Arguments are counted from 1 and --window counts too, so c.qdb in the last case is argument
    // 4. Only the first problem is reported: after "-o" nothing is said about --verbose or -x.
    // --help wins even behind file names.
    const struct {
        std::vector<std::string> Args;
        int Exit;
        std::string Out, Err;
    } cases[] = {
        {{"--help"}, 0, usage, ""},
        {{"-h"}, 0, usage, ""},
        {{"plain.qdb", "out.qdb", "--help"}, 0, usage, ""},
        {{"--version"}, 0, "qrdconvert 6.00\n", ""},
        {{}, 2, "", usage + "qrdconvert: no display to open the window on; give the files to convert as shown above\n"},
        {{"--window", "plain.qdb"}, 2, "",
         usage + "qrdconvert: no display to open the window on; give the files to convert as shown above\n"},
        {{"-5"}, 2, "",
         "qrdconvert: the first argument is the format-4 file, not a switch (\"-5\"); write ./<name> for a file of "
         "that name" + see},
        {{"plain.qdb", "-o", "wanted_out.qdb", "--verbose", "-x"}, 2, "",
         "qrdconvert: argument 2 (\"-o\") is not a switch of qrdconvert" + see},
        {{"plain.qdb", "out.qdb", "third.qdb"}, 2, "",
         "qrdconvert: argument 3 is not a switch; the format-5/6 file can only be the second argument" + see},
        {{"plain.qdb", "-p4"}, 2, "",
         "qrdconvert: argument 2 (\"-p" + more + "\") has no value; glue the value to the switch as the usage shows" + see},
        {{"plain.qdb", "-l"}, 2, "",
         "qrdconvert: argument 2 (\"-l\") has no value; glue the value to the switch as the usage shows" + see},
        {{"plain.qdb", "-psecret"}, 2, "", "qrdconvert: argument 2 (\"-p" + more + "\") is not a switch of qrdconvert" + see},
        {{"plain.qdb", "-P4secret"}, 2, "", "qrdconvert: argument 2 (\"-P" + more + "\") is not a switch of qrdconvert" + see},
        {{"--window", "a.qdb", "b.qdb", "c.qdb"}, 2, "",
         "qrdconvert: argument 4 is not a switch; the format-5/6 file can only be the second argument" + see},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Args));
        EXPECT_EQ(Run(c.Args), c.Exit);
        EXPECT_EQ(Stdout, c.Out);
        EXPECT_EQ(Stderr, c.Err);
        // Counts the entries of the folder: plain.qdb has to be the only one, so neither a
        // destination nor a log was made.
        EXPECT_EQ(std::distance(fs::directory_iterator(Folder.Path()), fs::directory_iterator()), 1);
    }
    EXPECT_EQ(ReadText(source), before);
}

// A display that is named but cannot be opened ends with exit 2 and one line, never a signal.
TEST_F(ConvertProgram, ADisplayThatCannotBeOpenedEndsWithOneLine) {
    // Without arguments the program wants to open its window. The last argument gives the child
    // its environment entries, here a display, and says that it gets no terminal.
    ChildRun child(QRD_CONVERT_EXE, {}, Folder.Path(), {{"DISPLAY=:8734"}, false});
    EXPECT_EQ(child.Wait(RunTimeoutMs), 2);
    EXPECT_EQ(child.Stdout(), "");
    EXPECT_EQ(child.Stderr(), "qrdconvert: cannot open the display :8734\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(Folder.Path()), fs::directory_iterator()), 0);
}

// A file named like a switch is written ./-name; a missing one is reported as such.
TEST_F(ConvertProgram, AFileNamedLikeASwitchIsWrittenWithItsFolder) {
    EXPECT_EQ(Run({"./-5"}), 2);
    // The problem lines on stderr, the others (the file's name, the time) on stdout.
    const std::vector<std::string> out = LinesOf(Stdout);
    // Fatal, because both lines are indexed below.
    ASSERT_EQ(out.size(), 2u) << Stdout;
    EXPECT_EQ(out[0], "Quorandel 4 database file: ./-5");
    EXPECT_EQ(out[1].rfind("Conversion time, sec: ", 0), 0u);
    EXPECT_EQ(LinesOf(Stderr),
              (std::vector<std::string>{"Quorandel 4 database does not exist: ", "./-5",
                                        "Error - Quorandel 4 file cannot be opened or created.",
                                        "qrdconvert: nothing converted; log: " + Folder.Path() + "/errors.txt"}));
    EXPECT_TRUE(fs::exists(Folder / "errors.txt"));
    // The name must not be created by the attempt to open it.
    EXPECT_FALSE(fs::exists(Folder / "-5"));
}

// Secrets that would not be used, the warning for an unencrypted destination, and
// the errors of the loading on stderr only.
TEST_F(ConvertProgram, SecretsThatWouldNotBeUsedAreRefused) {
    Place("plain", "plain.qdb");
    Place("encrypted-password", "enc.qdb");
    const std::string password = std::string("-p4") + converter::SamplePasswordUtf8;
    // The third case gives the right -p4 password and is still refused, because a -p5 password has
    // no use for a destination that does not exist yet.
    const struct {
        std::vector<std::string> Args;
        int Exit;
        std::vector<std::string> Err;  // the lines before the summary
    } cases[] = {
        {{"plain.qdb", "-p4secret"}, 2,
         {"Error - the Quorandel 4 database is not encrypted: the password given with -p4 would not be used."}},
        {{"plain.qdb", "-p5secret"}, 2,
         {"Error - a new Quorandel 5 database takes the encryption of the Quorandel 4 database: the password given "
          "with -p5 would not be used."}},
        {{"enc.qdb", password, "-p5other"}, 2,
         {"Error - a new Quorandel 5 database takes the encryption of the Quorandel 4 database: the password given "
          "with -p5 would not be used."}},
        {{"enc.qdb", "-k4nosuch.key"}, 2,
         {"Error loading key for Quorandel 4:", "Cannot open file. FileName = nosuch.key, Mode = 32 - Native error: 10105"}},
        {{"enc.qdb", "-p4\xC5\x81x"}, 2,
         {"Error loading password for Quorandel 4:", "The password holds characters outside the ANSI code page"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Args));
        EXPECT_EQ(Run(c.Args), c.Exit);
        // The summary goes to standard error but not into the log. It is therefore added to a
        // copy, and the log is compared with the lines as the case gives them.
        std::vector<std::string> err = c.Err;
        err.push_back("qrdconvert: nothing converted; log: " + Folder.Path() + "/errors.txt");
        EXPECT_EQ(LinesOf(Stderr), err);
        EXPECT_EQ(Stdout, "");
        EXPECT_EQ(Log("errors.txt"), c.Err);
        EXPECT_FALSE(fs::exists(Folder / "plain_5.qdb"));
        EXPECT_FALSE(fs::exists(Folder / "enc_5.qdb"));
        fs::remove(Folder / "errors.txt");
    }
    // Into an existing unencrypted file: a warning on stderr, the merge notice on stdout.
    {
        qrd::TQRDDatabase database(nullptr);
        database.SetDatabaseName("OtherTables");
        database.SetDatabaseFileNameAnsi(Folder / "plain_6.qdb");
        // No crypto settings are made before this call, so the destination is unencrypted, which
        // is what the warning below is about.
        database.CreateDatabase();
        database.Open();
        qrd::TQRDTable table(nullptr);
        table.SetDatabaseName("OtherTables");
        table.SetTableName(u"Other");
        table.AdvFieldDefs()->Add(u"ID", qrd::aftInteger, 0, false);
        table.CreateTable();
        database.Close();
    }
    EXPECT_EQ(Run({"enc.qdb", "plain_6.qdb", password}), 0) << Stderr;
    // The exact comparison shows that a successful run puts nothing but the warning on standard
    // error; its summary goes to standard output.
    EXPECT_EQ(LinesOf(Stderr), (std::vector<std::string>{"Warning - the Quorandel 4 database is encrypted, the Quorandel 5 "
                                                          "database is not: the converted tables are stored unencrypted."}));
    const std::vector<std::string> out = LinesOf(Stdout);
    const std::vector<std::string> merge{"Quorandel 5 database opened.",
                                         "The Quorandel 5 database exists: the converted tables are added to its tables."};
    EXPECT_NE(std::search(out.begin(), out.end(), merge.begin(), merge.end()), out.end()) << Stdout;
}

// Messages: the file named, the hint on the other format, one file under two names.
TEST_F(ConvertProgram, MessagesNameTheFileAndHintAtTheOtherFormat) {
    const std::string source = Place("plain", "plain.qdb");
    ASSERT_EQ(Run({"plain.qdb", "plain_6.qdb"}), 0) << Stderr;
    std::ofstream(Folder / "text.qdb") << std::string(1024, 'x');
    fs::create_symlink("plain.qdb", Folder / "link.qdb");
    // A hard link shares no path with plain.qdb that could be resolved, so the program has to
    // recognise the file itself and not its name. The message names plain.qdb in all four of these
    // cases.
    fs::create_hard_link(source, Folder / "hard.qdb");
    // Follows the hint in both directions, since a wrong order of the files and a missing -4 lead
    // to the same mistake.
    const std::string batchLine =
        "The format-4 file comes first on the command line; add -4 to convert from format 5/6 into format 4.";
    const struct {
        std::vector<std::string> Args;
        std::vector<std::string> Lines;  // a run of lines on stderr
    } cases[] = {
        {{"plain.qdb", "text.qdb"},
         {"Invalid database file text.qdb - Quorandel signature not found - Native error: 11289"}},
        {{"plain_6.qdb"}, {"Hint - plain_6.qdb is a Quorandel 5 database, not a Quorandel 4 database.", batchLine}},
        {{"x.qdb", "plain.qdb", "-4"}, {"Hint - plain.qdb is a Quorandel 4 database, not a Quorandel 5 database.", batchLine}},
        {{"plain.qdb", "plain.qdb"}, {"Error - the Quorandel 4 file and the Quorandel 5 file are the same file: plain.qdb"}},
        {{"plain.qdb", "./plain.qdb"}, {"Error - the Quorandel 4 file and the Quorandel 5 file are the same file: plain.qdb"}},
        {{"plain.qdb", "link.qdb"}, {"Error - the Quorandel 4 file and the Quorandel 5 file are the same file: plain.qdb"}},
        {{"plain.qdb", "hard.qdb"}, {"Error - the Quorandel 4 file and the Quorandel 5 file are the same file: plain.qdb"}},
    };
    const std::string before = ReadText(source);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Args));
        EXPECT_EQ(Run(c.Args), 2);
        const std::vector<std::string> err = LinesOf(Stderr);
        EXPECT_NE(std::search(err.begin(), err.end(), c.Lines.begin(), c.Lines.end()), err.end()) << Stderr;
        EXPECT_EQ(ReadText(source), before);
        // The case that names x.qdb as a new destination must not leave it behind when its source
        // turns out to have the wrong format.
        EXPECT_FALSE(fs::exists(Folder / "x.qdb"));
    }
    // A destination in a folder that does not exist.
    EXPECT_EQ(Run({"plain.qdb", "nofolder/new.qdb"}), 2);
    // Error code 2 is the system's "no such file or directory". The system's own text after it is
    // not compared.
    EXPECT_NE(Stderr.find("Cannot create file: 'nofolder/new.qdb' Error code: 2. ErrorMessage: "), std::string::npos)
        << Stderr;
}

// The progress line on a terminal: one run per table, closed after 100% or by
// " interrupted"; none when stderr is no terminal.
TEST_F(ConvertProgram, ProgressOnATerminal) {
    Place("big", "big.qdb");
    {
        // The true at the end gives the child a terminal for its standard error, without which no
        // progress is shown.
        ChildRun child(QRD_CONVERT_EXE, {"big.qdb", "-p4secret"}, Folder.Path(), {{}, true});
        EXPECT_EQ(child.Wait(RunTimeoutMs), 0) << child.Stderr();
        // This copy is used up from the front: each match takes one step such as "\rBig 40%" off
        // it. Anything unexpected between two steps ends the loop early, and the checks after it
        // then fail.
        std::string err = child.Stderr();
        for (const char* table : {"Big", "Later"}) {
            std::vector<int> values;
            const std::regex step(std::string("^\\r") + table + " ([0-9]+)%");
            std::smatch match;
            while (std::regex_search(err, match, step)) {
                values.push_back(std::stoi(match[1]));
                err = match.suffix();
            }
            ASSERT_FALSE(values.empty()) << table << ": " << child.Stderr();
            // Equal neighbours pass, so a percentage may be shown twice, but it may never go back.
            EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
            EXPECT_EQ(values.back(), 100);
            ASSERT_FALSE(err.empty());
            EXPECT_EQ(err[0], '\n');
            err.erase(0, 1);
        }
        // Nothing may be left after both tables, so a successful run adds no other line to
        // standard error.
        EXPECT_EQ(err, "");
    }
    // The finished copy is in the way of the next run, which is meant to copy Big again.
    fs::remove(Folder / "big_5.qdb");
    {
        ChildRun child(QRD_CONVERT_EXE, {"big.qdb", "-p4secret"}, Folder.Path(), {{}, true});
        ASSERT_TRUE(child.WaitForLine("Converting table Big... RecordCount = " + std::to_string(BigRecords), 120000));
        child.Signal(SIGINT);
        EXPECT_EQ(child.Wait(RunTimeoutMs), 130);
        const std::string err = child.Stderr();
        std::smatch match;
        ASSERT_TRUE(std::regex_search(err, match, std::regex("\\rBig ([0-9]+)% interrupted\n"))) << err;
        // A value below 100 shows that the signal came in the middle of the copy and that the line
        // was closed without claiming the rest.
        EXPECT_LT(std::stoi(match[1]), 100);
        EXPECT_EQ(err.find("Big 100%"), std::string::npos);
        EXPECT_EQ(err.find("Later"), std::string::npos);
        EXPECT_EQ(LinesOf(err).back(), "qrdconvert: stopped by SIGINT; log: " + Folder.Path() + "/errors.txt");
    }
    // The interrupted run removed its new file, so the same command succeeds. Standard error is no
    // terminal here, and without the carriage returns there is no progress line.
    EXPECT_EQ(Run({"big.qdb", "-p4secret"}), 0);
    EXPECT_EQ(Stderr.find('\r'), std::string::npos);
}

// The log folder removed while Big copies: the conversion finishes, the log cannot be
// written, exit 3.
TEST_F(ConvertProgram, ALogThatCannotBeWrittenAtTheEndIsExitThree) {
    const std::string source = Place("big", "big.qdb");
    fs::create_directory(Folder / "out");
    ChildRun child(QRD_CONVERT_EXE, {"big.qdb", "-p4secret", "-lout/"}, Folder.Path());
    ASSERT_TRUE(child.WaitForLine("Converting table Big", 120000)) << child.Stdout() << child.Stderr();
    // fs::remove deletes a folder only when it is empty and throws otherwise. This step therefore
    // relies on the program not creating its log file there before the end of the run.
    fs::remove(Folder / "out");
    EXPECT_EQ(child.Wait(RunTimeoutMs), 3);
    EXPECT_EQ(LinesOf(child.Stderr()).back(),
              "qrdconvert: the conversion ended, but the log file out/success.txt could not be written: No such file or "
              "directory");
    // The program reports the missing folder and does not make it again.
    EXPECT_FALSE(fs::exists(Folder / "out"));
    converter::TCompareSide original{source}, copy{Folder / "big_5.qdb"};
    original.Password = copy.Password = "secret";
    const converter::TCompareResult compared = converter::CompareDatabases(original, copy);
    // Exit 3 concerns the log alone: the converted database is complete and stays in place.
    EXPECT_TRUE(compared.Equal) << compared.Difference;
}

}  // namespace
}  // namespace converter_test
