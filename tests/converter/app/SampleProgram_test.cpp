// qrdconvert-sample run as a process: make writes a sample, compare answers 0 for equal
// databases, 1 with the first difference, 2 when a database cannot be opened.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/converter/app/ChildRun.h"
#include "tests/platform/os/TempFolder.h"

namespace converter_test {
namespace {

// Runs the sample program step by step in one temporary folder and checks its exit codes, its
// output and the files it leaves. The steps depend on each other: a.qdb is made first, its copy
// b.qdb gives the equal case, c.qdb gives the difference, and a.qdb serves again in the refusals.
TEST(SampleProgram, MakeThenCompare) {
    platform_test::TempFolder folder;
    ASSERT_TRUE(folder.Valid());
    {
        ChildRun make(QRD_SAMPLE_EXE, {"make", "plain", "a.qdb"}, folder.Path());
        EXPECT_EQ(make.Wait(60000), 0) << make.Stderr();
    }
    std::filesystem::copy_file(folder / "a.qdb", folder / "b.qdb");
    {
        ChildRun same(QRD_SAMPLE_EXE, {"compare", "a.qdb", "b.qdb"}, folder.Path());
        EXPECT_EQ(same.Wait(60000), 0) << same.Stderr();
        EXPECT_EQ(same.Stdout(), "equal: 4 tables, 17 records\n");
    }
    {
        ChildRun other(QRD_SAMPLE_EXE, {"make", "compressed", "c.qdb"}, folder.Path());
        EXPECT_EQ(other.Wait(60000), 0) << other.Stderr();
        // The compressed sample also holds Blobs, so the reported difference is the table lists
        // themselves, and the exit code is 1 rather than 2.
        ChildRun differ(QRD_SAMPLE_EXE, {"compare", "a.qdb", "c.qdb"}, folder.Path());
        EXPECT_EQ(differ.Wait(60000), 1);
        EXPECT_EQ(differ.Stdout(), "tables AllTypes,Bills,Clients,Edges / AllTypes,Bills,Blobs,Clients,Edges\n");
    }
    const struct {
        std::vector<std::string> Args;
        int Exit;
    } refused[] = {{{"compare", "a.qdb", "missing.qdb"}, 2}, {{"make", "odd", "x.qdb"}, 2}, {{}, 2}, {{"make"}, 2}};
    for (const auto& run : refused) {
        ChildRun child(QRD_SAMPLE_EXE, run.Args, folder.Path());
        EXPECT_EQ(child.Wait(60000), run.Exit) << child.Stderr();
        EXPECT_NE(child.Stderr(), "");
    }
    // A refused make or compare must not leave a database behind under the name it was given.
    EXPECT_FALSE(std::filesystem::exists(folder / "x.qdb"));
    EXPECT_FALSE(std::filesystem::exists(folder / "missing.qdb"));
}

}  // namespace
}  // namespace converter_test
