// Work files beside a database file: creation, the syncs, removal.

#include "qrd/components/QRDDatabaseWorkFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/os/OSError.h"
#include "tests/platform/os/TempFolder.h"

namespace qrd {
namespace {

class DatabaseWorkFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Folder.Valid()); }
    // The stream is a temporary that dies at the end of its statement, so the bytes are flushed
    // and the file is closed before the path is returned.
    std::string Written(const std::string& Name, const std::string& Bytes) {
        const std::string path = Folder / Name;
        std::ofstream(path, std::ios::binary) << Bytes;
        return path;
    }
    platform_test::TempFolder Folder;
};

TEST_F(DatabaseWorkFiles, AWorkFileIsMadeEmptyAndHiddenBesideItsDatabase) {
    const std::string work = CreateWorkFileBeside(Folder / "db.qrd");
    EXPECT_EQ(std::filesystem::path(work).parent_path(), std::filesystem::path(Folder.Path()));
    EXPECT_TRUE(IsWorkFileName(std::filesystem::path(work).filename().string()));
    EXPECT_EQ(std::filesystem::file_size(work), 0u);
    // The first work file still exists here, so a second call for the same database must pick
    // another name instead of handing out the first one again.
    EXPECT_NE(CreateWorkFileBeside(Folder / "db.qrd"), work);
    RemoveFileQuietly(work);
    EXPECT_FALSE(std::filesystem::exists(work));
}

TEST_F(DatabaseWorkFiles, SyncsLeaveTheFileAsItIs) {
    const std::string path = Written("db.qrd", "abc");
    SyncFileAndDirectory(path);
    SyncDirectoryOf(path);
    // Read back after both syncs: a sync that opened the file with truncation could succeed and
    // still lose the three bytes.
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "abc");
}

// The directory's sync needs only the directory: the name in it may be gone (renamed).
TEST_F(DatabaseWorkFiles, TheDirectorySyncNeedsNoFileOfThatName) {
    EXPECT_NO_THROW(SyncDirectoryOf(Folder / "gone.qrd"));
}

TEST_F(DatabaseWorkFiles, SyncsOfMissingPathsRaise) {
    // A plain function pointer fits both syncs, as they share one signature. In the second row the
    // folder itself is absent, so even the sync that ignores the file's name has to raise.
    const struct {
        const char* what;
        void (*sync)(const std::string&);
        std::string path;
    } cases[] = {
        {"file missing", SyncFileAndDirectory, Folder / "missing.qrd"},
        {"directory missing", SyncDirectoryOf, Folder / "no-such-dir/db.qrd"},
        {"file and directory missing", SyncFileAndDirectory, Folder / "no-such-dir/db.qrd"},
    };
    for (const auto& c : cases) EXPECT_THROW(c.sync(c.path), platform::EOSError) << c.what;
}

}  // namespace
}  // namespace qrd
