// File identity: one file reached by several names is one identity; files that
// differ only in letter case are two; a missing file is its canonical path.

#include "platform/os/FileIdentity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/platform/os/TempFolder.h"

namespace platform {
namespace {

TEST(FileIdentity, NamesOfOneFileAndOfOthers) {
    platform_test::TempFolder folder;
    ASSERT_TRUE(folder.Valid());
    std::filesystem::create_directory(folder / "dir");
    std::ofstream(folder / "dir/a.qdb") << "a";
    // Needs a file system that tells case apart; otherwise this would overwrite a.qdb and the
    // A.qdb case below would fail.
    std::ofstream(folder / "dir/A.qdb") << "A";
    std::filesystem::create_symlink(folder / "dir/a.qdb", folder / "link.qdb");
    const FileIdentity a = GetFileIdentity(folder / "dir/a.qdb");
    ASSERT_TRUE(a.Exists);
    struct Case {
        std::string path;
        bool same;
    };
    const Case cases[] = {
        {folder / "dir/a.qdb", true},
        {folder / "link.qdb", true},
        {folder / "dir/../dir/a.qdb", true},
        {folder / "dir/./a.qdb", true},
        {folder / "dir/A.qdb", false},
        {folder / "dir/missing.qdb", false},
    };
    // The reference exists, so the missing name cannot match it, while the symbolic link and the
    // dotted paths lead to the same file.
    for (const Case& c : cases) EXPECT_EQ(GetFileIdentity(c.path).SameAs(a), c.same) << c.path;
}

TEST(FileIdentity, MissingFilesCompareByCanonicalPath) {
    platform_test::TempFolder folder;
    ASSERT_TRUE(folder.Valid());
    std::filesystem::create_directory(folder / "dir");
    const FileIdentity one = GetFileIdentity(folder / "dir/new.qdb");
    EXPECT_FALSE(one.Exists);
    // The folder itself goes through canonical() because the temporary path may contain a symbolic
    // link.
    EXPECT_EQ(one.CanonicalPath, std::filesystem::canonical(folder.Path()).string() + "/dir/new.qdb");
    EXPECT_TRUE(GetFileIdentity(folder / "dir/../dir/new.qdb").SameAs(one));
    EXPECT_FALSE(GetFileIdentity(folder / "dir/New.qdb").SameAs(one));
    // Both sides are the same string and still do not match: SameAs is not reflexive when the
    // folder cannot be resolved.
    EXPECT_FALSE(GetFileIdentity(folder / "nofolder/new.qdb").SameAs(GetFileIdentity(folder / "nofolder/new.qdb")))
        << "an unresolvable folder matches nothing";
    const std::string here = std::filesystem::current_path().string();
    ASSERT_EQ(::chdir((folder / "dir").c_str()), 0);
    // Taken while the process is inside dir and compared after it has left, so the identity must
    // not depend on the current folder at comparison time. That folder is process-wide, hence the
    // return to it straight away.
    const FileIdentity relative = GetFileIdentity("new.qdb");
    ASSERT_EQ(::chdir(here.c_str()), 0);
    EXPECT_TRUE(relative.SameAs(one)) << "a name in the current folder";
}

}  // namespace
}  // namespace platform
