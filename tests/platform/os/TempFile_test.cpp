/*
 * Creates scratch files through TempFile and watches them from outside with stat and lstat. Most
 * cases point TMPDIR at a folder of their own first, because Create picks its place from that
 * variable at the time of the call. The environment belongs to the whole process, so ScopedTmpDir
 * restores it when the scope ends. Other cases check the folder chosen for various values of
 * TMPDIR and the error raised when that folder does not exist.
 */
#include "platform/os/TempFile.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "tests/platform/os/TempFolder.h"

namespace {

using platform::TempFile;

// Points $TMPDIR somewhere for one test and puts the old value back.
class ScopedTmpDir {
public:
    explicit ScopedTmpDir(const char* value) {
        // The old value is copied because the pointer from getenv may become invalid once setenv
        // changes the variable. An empty FOld means the variable was unset, which differs from one
        // set to an empty text.
        if (const char* old = ::getenv("TMPDIR")) FOld = old;
        if (value != nullptr) ::setenv("TMPDIR", value, 1);
        else ::unsetenv("TMPDIR");
    }
    ~ScopedTmpDir() {
        if (FOld) ::setenv("TMPDIR", FOld->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> FOld;
};

// Uses lstat so that a symbolic link counts as existing even when its target is gone. Any failure
// of the call reads as absent.
bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

class TempFileTest : public ::testing::Test {
protected:
    // A fatal failure here makes the framework skip the test body, so no test runs with an empty
    // folder path.
    void SetUp() override { ASSERT_TRUE(Folder.Valid()); }
    platform_test::TempFolder Folder;
};

TEST_F(TempFileTest, IsPrivateNamedQRDInTmpDirAndGoneAfterRelease) {
    ScopedTmpDir tmp(Folder.Path().c_str());
    TempFile temp = TempFile::Create();
    ASSERT_TRUE(temp.IsOpen());
    // A copy, since the name is still needed after Release to look for the file.
    const std::string path = temp.Path();
    EXPECT_EQ(path.rfind(Folder.Path() + "/QRD", 0), 0u) << path;
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type, so
    // 0600 means owner read and write and nothing else.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_size, 0);

    const char text[] = "scratch";
    // sizeof text is 8, seven letters and the terminator, so the text read back is a complete C
    // string for EXPECT_STREQ.
    EXPECT_EQ(temp.GetFile().WriteAt(4, text, sizeof text), sizeof text);
    char back[sizeof text] = {};
    EXPECT_EQ(temp.GetFile().ReadAt(4, back, sizeof back), sizeof back);
    EXPECT_STREQ(back, text);

    temp.Release();
    EXPECT_FALSE(temp.IsOpen());
    EXPECT_FALSE(Exists(path));
    temp.Release();  // a second release does nothing
}

TEST_F(TempFileTest, DestructorRemovesAndMoveKeepsOneOwner) {
    ScopedTmpDir tmp(Folder.Path().c_str());
    std::string path;
    {
        TempFile first = TempFile::Create();
        path = first.Path();
        TempFile second = std::move(first);
        EXPECT_FALSE(first.IsOpen());
        first.Release();  // the moved-from handle owns nothing
        // The file must outlive a Release on the moved-from object; it goes when second leaves the
        // block.
        EXPECT_TRUE(Exists(path));
        EXPECT_EQ(second.Path(), path);
    }
    EXPECT_FALSE(Exists(path));
}

TEST_F(TempFileTest, TwoFilesHaveDistinctNames) {
    ScopedTmpDir tmp(Folder.Path().c_str());
    TempFile a = TempFile::Create();
    TempFile b = TempFile::Create();
    EXPECT_NE(a.Path(), b.Path());
}

TEST(TempFileFolder, FollowsTmpDirElseTmp) {
    struct Case {
        const char* TmpDir;
        const char* Folder;
    };
    const Case cases[] = {
        {nullptr, "/tmp"},
        {"", "/tmp"},
        {"/var/scratch", "/var/scratch"},
        {"/var/scratch/", "/var/scratch"},
        {"/", "/"},
    };
    for (const Case& c : cases) {
        ScopedTmpDir tmp(c.TmpDir);
        EXPECT_EQ(TempFile::Folder(), c.Folder) << (c.TmpDir ? c.TmpDir : "(unset)");
    }
}

TEST(TempFileFolder, MissingFolderRaises) {
    platform_test::TempFolder folder;
    // The joined string is destroyed at the end of this declaration, which is late enough because
    // setenv copies the value.
    ScopedTmpDir tmp((folder.Path() + "/missing").c_str());
    try {
        TempFile::Create();
        FAIL() << "created a file in a missing folder";
    } catch (const platform::EOSError& error) {
        EXPECT_EQ(error.ErrorCode(), ENOENT);
    }
}

}  // namespace
