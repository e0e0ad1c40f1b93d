#include "converter/core/CommandLine.h"
#include "converter/core/uMain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace converter {
namespace {

// Arguments as a program receives them: writable, with the program's name first.
class TArgs {
public:
    explicit TArgs(const std::vector<std::string>& Args) {
        FStorage.push_back(std::string("qrdconvert") + '\0');
        for (const auto& arg : Args) FStorage.push_back(arg + '\0');
        for (auto& text : FStorage) FPointers.push_back(text.data());
        FPointers.push_back(nullptr);
    }
    int Count() const { return static_cast<int>(FStorage.size()); }
    char** Values() { return FPointers.data(); }
    // The bytes of argument Index (1 = the first argument) up to its original length.
    std::string Bytes(int Index) const {
        const std::string& text = FStorage[static_cast<size_t>(Index)];
        return text.substr(0, text.size() - 1);
    }

private:
    std::vector<std::string> FStorage;
    std::vector<char*> FPointers;
};

TEST(ParseCommandLine, ReadsFilesSwitchesDirectionAndFillsInTheOtherSide) {
    const std::string cwd = CurrentFolderPrefix();
    const struct {
        std::vector<std::string> Args;
        const char* Source;
        const char* Dest;  // after the default name
        bool To4;
        const char *P4, *P5, *I4, *I5, *K4, *K5;
        const char* LogPath;  // nullptr: the current folder
    } Cases[] = {
        {{"old.qdb"}, "old.qdb", "old_5.qdb", false, "", "", "", "", "", "", nullptr},
        {{"old.qdb", "-psecret"}, "old.qdb", "old_5.qdb", false, "", "", "", "", "", "", nullptr},
        {{"old.qdb", "-p4secret"}, "old.qdb", "old_5.qdb", false, "secret", "secret", "", "", "", "", nullptr},
        {{"old.qdb", "/p4secret"}, "old.qdb", "/p4secret", false, "", "", "", "", "", "", nullptr},
        {{"old.qdb", "new.qdb", "-4", "-p5secret"}, "old.qdb", "new.qdb", true, "secret", "secret", "", "", "", "", nullptr},
        {{"old.qdb", "-p4"}, "old.qdb", "old_5.qdb", false, "", "", "", "", "", "", nullptr},
        {{"old.qdb", "my-new.qdb"}, "old.qdb", "my-new.qdb", false, "", "", "", "", "", "", nullptr},
        {{"old.qdb", "new.qdb", "-k4keys/p5/k.bin"}, "old.qdb", "new.qdb", false, "", "", "", "", "keys/p5/k.bin",
         "keys/p5/k.bin", nullptr},
        {{"a.qdb", "-i4iv.bin", "-k5k.bin"}, "a.qdb", "a_5.qdb", false, "", "", "iv.bin", "iv.bin", "", "k.bin", nullptr},
        {{"a.qdb", "b.qdb", "-4", "-p4x", "-p5y"}, "a.qdb", "b.qdb", true, "x", "y", "", "", "", "", nullptr},
        {{"a.qdb", "x.qdb", "-5", "-4"}, "a.qdb", "x.qdb", true, "", "", "", "", "", "", nullptr},
        {{"old.qdb", "-lout/run1_"}, "old.qdb", "old_5.qdb", false, "", "", "", "", "", "", "out/run1_"},
        {{"old.qdb", "-l"}, "old.qdb", "old_5.qdb", false, "", "", "", "", "", "", nullptr},
        // The "-5" after "-4" wins; a switch inside an argument is no switch.
        {{"a.qdb", "-4", "-5", "x-p4y"}, "a.qdb", "a_5.qdb", false, "", "", "", "", "", "", nullptr},
    };
    for (const auto& Case : Cases) {
        TArgs args(Case.Args);
        TCommandLine line = ParseCommandLine(args.Count(), args.Values());
        FillInOtherSide(line);
        const std::string where = ::testing::PrintToString(Case.Args);
        EXPECT_EQ(line.SourceFile, Case.Source) << where;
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

TEST(ParseCommandLine, OverwritesPasswordsInTheArgumentsAndLeavesTheRest) {
    TArgs args({"old.qdb", "new.qdb", "-p4secret", "-psecret", "-p5", "-k4key.bin", "-p5pw"});
    const TCommandLine line = ParseCommandLine(args.Count(), args.Values());
    EXPECT_EQ(line.Password4.Text(), "secret");
    EXPECT_EQ(line.Password5.Text(), "pw");
    EXPECT_EQ(args.Bytes(1), "old.qdb");
    EXPECT_EQ(args.Bytes(2), "new.qdb");
    EXPECT_EQ(args.Bytes(3), std::string("-p4") + std::string(6, '\0'));
    EXPECT_EQ(args.Bytes(4), std::string("-p") + std::string(6, '\0'));
    EXPECT_EQ(args.Bytes(5), "-p5");
    EXPECT_EQ(args.Bytes(6), "-k4key.bin");
    EXPECT_EQ(args.Bytes(7), std::string("-p5") + std::string(2, '\0'));
}

TEST(ParseCommandLine, PasswordsAreTakenIntoTheAnsiCodePageOrRefused) {
    TSecretText ansi;
    ASSERT_TRUE(PasswordToAnsi("P\xC3\xA4sswords\xE2\x82\xAC", ansi));
    EXPECT_EQ(ansi.Text(), "P\xE4sswords\x80");
    EXPECT_FALSE(PasswordToAnsi("\xC5\x81x", ansi));  // "Łx"
    EXPECT_TRUE(ansi.Empty());
    ASSERT_TRUE(PasswordToAnsi("", ansi));
    EXPECT_TRUE(ansi.Empty());
}

}  // namespace
}  // namespace converter
