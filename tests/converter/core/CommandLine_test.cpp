/*
 * Checks how the converter turns its arguments into a run: the kind of start, the parsed files and
 * switches, the refusals, the log prefix, the usage text and the code page of passwords. The tests
 * that take a whole command line pass it through TArgs, because parsing overwrites passwords in
 * place and needs writable memory. Refusals are compared as whole texts, so a change of wording in
 * the core has to be made here as well.
 */
#include "converter/core/CommandLine.h"
#include "converter/core/uMain.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/platform/os/TempFolder.h"

namespace converter {
namespace {

// Arguments as a program receives them: writable, with the program's name first.
class TArgs {
public:
    // Each text gets an explicit zero that counts in its size, so that Bytes can cut it off again.
    // The pointers are taken only after the last push_back: growing FStorage moves the strings,
    // and a short string may keep its characters inside the object itself.
    explicit TArgs(const std::vector<std::string>& Args) {
        FStorage.push_back(std::string("qrdconvert") + '\0');
        for (const auto& arg : Args) FStorage.push_back(arg + '\0');
        for (auto& text : FStorage) FPointers.push_back(text.data());
        // A program's argv ends with a null pointer that argc leaves out, which is why Count takes
        // the size of FStorage and not of FPointers.
        FPointers.push_back(nullptr);
    }
    int Count() const { return static_cast<int>(FStorage.size()); }
    char** Values() { return FPointers.data(); }
    // The bytes of argument Index (1 = the first argument) up to its original length.
    std::string Bytes(int Index) const {
        // Zeros written through the pointers do not change the string's size, so an overwritten
        // password shows up as zeros instead of a shorter text.
        const std::string& text = FStorage[static_cast<size_t>(Index)];
        return text.substr(0, text.size() - 1);
    }

private:
    std::vector<std::string> FStorage;
    // These point into the strings of this very object, so a TArgs must not be copied.
    std::vector<char*> FPointers;
};

TEST(ParseCommandLine, ReadsFilesSwitchesDirectionAndFillsInTheOtherSide) {
    const std::string cwd = CurrentFolderPrefix();
    // Only a leading "-" makes a switch: /p4secret and my-new.qdb are destination names. A value
    // runs to the end of its argument, so the "p5" within keys/p5/k.bin stays part of the file
    // name.
    const struct {
        std::vector<std::string> Args;
        const char* Source;
        const char* Dest;  // after the default name
        bool To4;
        const char *P4, *P5, *I4, *I5, *K4, *K5;
        const char* LogPath;  // nullptr: the current folder
    } Cases[] = {
        {{"old.qdb"}, "old.qdb", "old_5.qdb", false, "", "", "", "", "", "", nullptr},
        {{"old.qdb", "-p4secret"}, "old.qdb", "old_5.qdb", false, "secret", "secret", "", "", "", "", nullptr},
        {{"old.qdb", "/p4secret"}, "old.qdb", "/p4secret", false, "", "", "", "", "", "", nullptr},
        {{"old.qdb", "new.qdb", "-4", "-p5secret"}, "old.qdb", "new.qdb", true, "secret", "secret", "", "", "", "", nullptr},
        {{"old.qdb", "my-new.qdb"}, "old.qdb", "my-new.qdb", false, "", "", "", "", "", "", nullptr},
        {{"old.qdb", "new.qdb", "-k4keys/p5/k.bin"}, "old.qdb", "new.qdb", false, "", "", "", "", "keys/p5/k.bin",
         "keys/p5/k.bin", nullptr},
        {{"a.qdb", "-i4iv.bin", "-k5k.bin"}, "a.qdb", "a_5.qdb", false, "", "", "iv.bin", "iv.bin", "", "k.bin", nullptr},
        {{"a.qdb", "b.qdb", "-4", "-p4x", "-p5y"}, "a.qdb", "b.qdb", true, "x", "y", "", "", "", "", nullptr},
        {{"a.qdb", "x.qdb", "-5", "-4"}, "a.qdb", "x.qdb", true, "", "", "", "", "", "", nullptr},
        {{"old.qdb", "-lout/run1_"}, "old.qdb", "old_5.qdb", false, "", "", "", "", "", "", "out/run1_"},
        // The "-5" after "-4" wins.
        {{"a.qdb", "-4", "-5"}, "a.qdb", "a_5.qdb", false, "", "", "", "", "", "", nullptr},
        // A file whose name starts with "-" is written "./-name".
        {{"./-5", "-lout/"}, "./-5", "./-5_5", false, "", "", "", "", "", "", "out/"},
    };
    for (const auto& Case : Cases) {
        TArgs args(Case.Args);
        TCommandLine line = ParseCommandLine(args.Count(), args.Values());
        // The side that is read fills the side that is written where that one has no value, never
        // the reverse. Towards format 5, -i4iv.bin also becomes IVFile5, while -k5k.bin leaves
        // KeyFile4 empty. With -4 the direction turns, so -p5secret also becomes Password4; -p4x
        // and -p5y given together both stay.
        FillInOtherSide(line);
        const std::string where = ::testing::PrintToString(Case.Args);
        EXPECT_EQ(line.Refusal, "") << where;
        EXPECT_EQ(line.SourceFile, Case.Source) << where;
        // Without a second file the name is derived from the source: old.qdb gives old_5.qdb, and
        // ./-5, which has no extension, gives ./-5_5.
        EXPECT_EQ(line.DestFile.empty() ? MakeDestFileName(line.SourceFile) : line.DestFile, Case.Dest) << where;
        EXPECT_EQ(line.To4, Case.To4) << where;
        EXPECT_EQ(line.Password4.Text(), Case.P4) << where;
        EXPECT_EQ(line.Password5.Text(), Case.P5) << where;
        EXPECT_EQ(line.IVFile4, Case.I4) << where;
        EXPECT_EQ(line.IVFile5, Case.I5) << where;
        EXPECT_EQ(line.KeyFile4, Case.K4) << where;
        EXPECT_EQ(line.KeyFile5, Case.K5) << where;
        EXPECT_EQ(line.LogPath, Case.LogPath != nullptr ? std::string(Case.LogPath) : cwd) << where;
    }
}

// Refused command lines: only the first bad argument is reported, by its position and
// at most two characters, never more of it (it may be a password).
TEST(ParseCommandLine, RefusesSwitchesInFirstPlaceUnknownSwitchesMissingValuesAndStrayFiles) {
    const std::string see = "; see qrdconvert --help";
    // The UTF-8 ellipsis stands for whatever follows the first two characters. An argument of just
    // two characters, such as -o or -l, is shown without it.
    const std::string more = "\xE2\x80\xA6";
    // N counts from 1 at the first argument after the program's name, the same way as
    // TArgs::Bytes.
    const auto unknown = [&](int N, const std::string& Shown) {
        return "qrdconvert: argument " + std::to_string(N) + " (\"" + Shown + "\") is not a switch of qrdconvert" + see;
    };
    const auto noValue = [&](int N, const std::string& Shown) {
        return "qrdconvert: argument " + std::to_string(N) + " (\"" + Shown +
               "\") has no value; glue the value to the switch as the usage shows" + see;
    };
    // Quotes nothing of the argument, only its position.
    const auto stray = [&](int N) {
        return "qrdconvert: argument " + std::to_string(N) +
               " is not a switch; the format-5/6 file can only be the second argument" + see;
    };
    // Needs no position. The text is still shortened, since a password switch can stand in first
    // place too.
    const auto first = [&](const std::string& Shown) {
        return "qrdconvert: the first argument is the format-4 file, not a switch (\"" + Shown +
               "\"); write ./<name> for a file of that name" + see;
    };
    // Rows with several bad arguments expect the leftmost: "-o" at 2 hides "--verbose" and "-x".
    // Switches are case-sensitive, and -4 takes no value, so -P4secret and -4x are unknown. The
    // cut counts characters, not bytes: the two bytes C5 81 are one letter and stay together.
    const struct {
        std::vector<std::string> Args;
        std::string Refusal;
    } Cases[] = {
        {{"-5"}, first("-5")},
        {{"--verbose", "x.qdb"}, first("--" + more)},
        {{"-p4secret"}, first("-p" + more)},
        {{"plain.qdb", "-o", "wanted_out.qdb", "--verbose", "-x"}, unknown(2, "-o")},
        {{"plain.qdb", "out.qdb", "third.qdb"}, stray(3)},
        {{"plain.qdb", "out.qdb", "-4", "-p5pw", "third.qdb", "-o"}, stray(5)},
        {{"plain.qdb", "-p4"}, noValue(2, "-p" + more)},
        {{"plain.qdb", "-k5"}, noValue(2, "-k" + more)},
        {{"plain.qdb", "-l"}, noValue(2, "-l")},
        {{"plain.qdb", "-psecret"}, unknown(2, "-p" + more)},
        {{"plain.qdb", "-P4secret"}, unknown(2, "-P" + more)},
        {{"plain.qdb", "--verbose"}, unknown(2, "--" + more)},
        {{"plain.qdb", "-4x"}, unknown(2, "-4" + more)},
        {{"plain.qdb", "-\xC5\x81x"}, unknown(2, "-\xC5\x81" + more)},
        {{"a.qdb", "-4", "-5", "x-p4y"}, stray(4)},
    };
    for (const auto& Case : Cases) {
        TArgs args(Case.Args);
        const TCommandLine line = ParseCommandLine(args.Count(), args.Values());
        EXPECT_EQ(line.Refusal, Case.Refusal) << ::testing::PrintToString(Case.Args);
        // Tested apart from the exact text, so that a password copied into an expected refusal by
        // mistake would still fail.
        EXPECT_EQ(line.Refusal.find("secret"), std::string::npos);
    }
}

TEST(ParseCommandLine, OverwritesPasswordsInTheArgumentsAndLeavesTheRest) {
    // Argument 4 is already refused, yet the ones behind it must still be read and overwritten: a
    // refusal may not end the loop over the arguments early.
    TArgs args({"old.qdb", "new.qdb", "-p4secret", "-psecret", "-p5", "-k4key.bin", "-p5pw", "-P4secret"});
    const TCommandLine line = ParseCommandLine(args.Count(), args.Values());
    EXPECT_EQ(line.Password4.Text(), "secret");
    EXPECT_EQ(line.Password5.Text(), "pw");
    EXPECT_EQ(args.Bytes(1), "old.qdb");
    EXPECT_EQ(args.Bytes(2), "new.qdb");
    // The switch stays readable and only its value goes: "secret" becomes six zeros.
    EXPECT_EQ(args.Bytes(3), std::string("-p4") + std::string(6, '\0'));
    // An unknown switch that starts like a password switch is overwritten from its third character
    // on, as it may be a mistyped password.
    EXPECT_EQ(args.Bytes(4), std::string("-p") + std::string(6, '\0'));
    EXPECT_EQ(args.Bytes(5), "-p5");
    // A key file's name is no secret and stays.
    EXPECT_EQ(args.Bytes(6), "-k4key.bin");
    EXPECT_EQ(args.Bytes(7), std::string("-p5") + std::string(2, '\0'));
    // Here the digit goes as well: "4secret" is seven bytes.
    EXPECT_EQ(args.Bytes(8), std::string("-P") + std::string(7, '\0'));
    EXPECT_NE(line.Refusal, "");  // "-psecret" is no switch
}

TEST(ParseCommandLine, AnExistingFolderGivenToLIsThatFolder) {
    platform_test::TempFolder folder;
    ASSERT_TRUE(folder.Valid());
    std::filesystem::create_directory(folder / "logs");
    // An existing folder gets its slash added, and one that has it gets no second. Any other value
    // is a plain prefix: "nosuch" stays as it is, so the log's name would begin with "nosuch"
    // instead of lying in a folder of that name.
    const struct {
        std::string Value, LogPath;
    } Cases[] = {
        {folder / "logs", folder / "logs/"},
        {folder / "logs/", folder / "logs/"},
        {folder / "logs/run1_", folder / "logs/run1_"},
        {folder / "nosuch", folder / "nosuch"},
    };
    for (const auto& Case : Cases) {
        TArgs args({"old.qdb", "-l" + Case.Value});
        EXPECT_EQ(ParseCommandLine(args.Count(), args.Values()).LogPath, Case.LogPath);
    }
}

TEST(CheckLogFolder, RefusesAPrefixWhoseFolderIsMissingOrNoFolder) {
    platform_test::TempFolder folder;
    ASSERT_TRUE(folder.Valid());
    // A regular file where the prefix needs a folder, for the "Not a directory" rows.
    std::ofstream(folder / "file.txt") << "x";
    const std::string head = "qrdconvert: cannot write the log file ";
    // An empty Line means the prefix can be used. The message names the first log file, made by
    // appending success.txt to the prefix, so "run_" gives run_success.txt. Since "/" binds
    // tighter than "+", each path is joined before it is added to the head.
    const struct {
        std::string Prefix, Line;
    } Cases[] = {
        {folder / "", ""},
        {folder / "run1_", ""},
        {folder / "nosuch/dir/", head + folder / "nosuch/dir/success.txt: No such file or directory"},
        {folder / "file.txt/", head + folder / "file.txt/success.txt: Not a directory"},
        {folder / "file.txt/run_", head + folder / "file.txt/run_success.txt: Not a directory"},
        {"run_", ""},  // the current folder
    };
    for (const auto& Case : Cases) EXPECT_EQ(CheckLogFolder(Case.Prefix), Case.Line) << Case.Prefix;
}

TEST(ClassifyArguments, FindsHelpVersionAndTheWindowBeforeTheBatchRun) {
    // Help wins at any position, even behind a first argument that the batch run would refuse.
    // --version counts only when it stands alone; with "x" after it the line goes to the batch
    // run. Positions include --window itself, so a third file is argument 4. A refused start hands
    // over no files.
    const struct {
        std::vector<std::string> Args;
        TStartKind Kind;
        std::vector<std::string> Files;
        std::string Refusal;
    } Cases[] = {
        {{}, TStartKind::Window, {}, ""},
        {{"--help"}, TStartKind::Help, {}, ""},
        {{"-h"}, TStartKind::Help, {}, ""},
        {{"plain.qdb", "out.qdb", "--help"}, TStartKind::Help, {}, ""},
        {{"-5", "-h"}, TStartKind::Help, {}, ""},
        {{"--version"}, TStartKind::Version, {}, ""},
        {{"--version", "x"}, TStartKind::Batch, {}, ""},
        {{"plain.qdb"}, TStartKind::Batch, {}, ""},
        {{"-5"}, TStartKind::Batch, {}, ""},  // refused by the batch run's parser
        {{"--window"}, TStartKind::Window, {}, ""},
        {{"--window", "a.qdb"}, TStartKind::Window, {"a.qdb"}, ""},
        {{"--window", "a.qdb", "b.qdb"}, TStartKind::Window, {"a.qdb", "b.qdb"}, ""},
        {{"--window", "a.qdb", "b.qdb", "c.qdb"}, TStartKind::Refused, {},
         "qrdconvert: argument 4 is not a switch; the format-5/6 file can only be the second argument; see "
         "qrdconvert --help"},
        {{"--window", "-p4secret"}, TStartKind::Refused, {},
         "qrdconvert: argument 2 (\"-p\xE2\x80\xA6\") is not a switch of qrdconvert; see qrdconvert --help"},
    };
    for (const auto& Case : Cases) {
        TArgs args(Case.Args);
        const TProgramStart start = ClassifyArguments(args.Count(), args.Values());
        const std::string where = ::testing::PrintToString(Case.Args);
        EXPECT_EQ(start.Kind, Case.Kind) << where;
        EXPECT_EQ(start.WindowFiles, Case.Files) << where;
        EXPECT_EQ(start.Refusal, Case.Refusal) << where;
    }
}

TEST(UsageText, ShowsEveryFormSwitchAndExitCode) {
    const std::string usage = UsageText();
    // The loop runs over the program's own switch table, so a new switch without a line in the
    // usage fails here. Name and value must stand together, as they are typed.
    for (const TSwitchInfo& info : Switches())
        EXPECT_NE(usage.find(std::string("  ") + info.Name + info.Value), std::string::npos) << info.Name;
    for (const char* text : {"qrdconvert <format-4 file> [<format-5/6 file>] [switches]",
                             "qrdconvert --window [<format-4 file> [<format-5/6 file>]]", "qrdconvert --help | -h",
                             "qrdconvert --version", "old_5.qdb", "success.txt", "errors.txt", "-llogs",
                             "\n  0    ", "\n  1    ", "\n  2    ", "\n  3    ", "130", "143"})
        EXPECT_NE(usage.find(text), std::string::npos) << text;
}

// Every check that refuses a run before anything is opened is named under exit 2.
TEST(UsageText, NamesEveryRefusalOfExitTwo) {
    const std::string usage = UsageText();
    // The line break and the spaces around the digit find the row of the exit code and not some
    // other 2 in the text. The causes are everything from there up to the row of exit 3.
    const size_t two = usage.find("\n  2    ");
    const size_t three = usage.find("\n  3    ");
    // Must stop the test: substr throws when it starts at npos.
    ASSERT_NE(two, std::string::npos);
    ASSERT_NE(three, std::string::npos);
    std::string causes = usage.substr(two, three - two);
    // The text is wrapped: one space between words, whatever the line breaks.
    std::string joined;
    for (const char c : causes) {
        const char next = c == '\n' ? ' ' : c;
        // Drops a space that follows a space, so a line break with the indentation after it
        // shrinks to one space and a phrase is found even where it was wrapped.
        if (next == ' ' && !joined.empty() && joined.back() == ' ') continue;
        joined += next;
    }
    for (const char* text : {"the command line was refused", "the log folder is unusable",
                             "something other than a regular file", "a folder, a device, a FIFO or a socket",
                             "symbolic link", "the destination is read-only", "in use by another program",
                             "a secret could not be loaded or would not be used", "the two names are one file"})
        EXPECT_NE(joined.find(text), std::string::npos) << text;
}

TEST(ParseCommandLine, PasswordsAreTakenIntoTheAnsiCodePageOrRefused) {
    TSecretText ansi;
    ASSERT_TRUE(PasswordToAnsi("P\xC3\xA4sswords\xE2\x82\xAC", ansi));
    // Two UTF-8 bytes become E4 and three become 80, the values of these characters in code page
    // 1252.
    EXPECT_EQ(ansi.Text(), "P\xE4sswords\x80");
    EXPECT_FALSE(PasswordToAnsi("\xC5\x81x", ansi));  // "Łx"
    // The failed call must also clear what the call before it left in ansi, or an earlier password
    // would be used in place of the refused one.
    EXPECT_TRUE(ansi.Empty());
    // An empty password is valid and differs from a refusal only by the return value.
    ASSERT_TRUE(PasswordToAnsi("", ansi));
    EXPECT_TRUE(ansi.Empty());
}

}  // namespace
}  // namespace converter
