// File existence and the names of temporary files.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/Unicode.h"
#include "qrd/crypto/streams/QRDFileRoutines.h"
#include "tests/platform/os/TempFolder.h"

namespace {

// The temporary folder is read once per process: point TMPDIR at a fresh
// folder before any test runs, and remove it afterwards.
class TemporaryFolderEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        FFolder = std::make_unique<platform_test::TempFolder>();
        // The last argument 1 replaces a TMPDIR that is already set. If no folder could be made,
        // the variable keeps its earlier value.
        if (FFolder->Valid()) ::setenv("TMPDIR", FFolder->Path().c_str(), 1);
    }
    void TearDown() override { FFolder.reset(); }
    // Static, so that a test reaches the folder without holding the environment object. It is
    // empty before SetUp and after TearDown.
    static std::string Path() { return FFolder ? FFolder->Path() : std::string(); }

private:
    static inline std::unique_ptr<platform_test::TempFolder> FFolder;
};

// The initialiser runs before main, which registers the environment ahead of the first test.
// googletest takes ownership of the object, so nothing here may delete it.
[[maybe_unused]] ::testing::Environment* const temporaryFolderEnvironment =
    ::testing::AddGlobalTestEnvironment(new TemporaryFolderEnvironment);

// The wide name decides whenever it is not empty, even if the other name points at an existing
// file. A folder does not count as a file.
TEST(QRDFileRoutines, FileExistence) {
    platform_test::TempFolder folder;
    const std::string file = folder / "f.txt";
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // the checks.
    std::ofstream(file) << "x";
    const std::u16string wide = platform::Utf8ToWide(file);
    const struct {
        const char* Name;
        std::string Ansi;
        std::u16string Wide;
        bool Expected;
    } cases[] = {
        {"both empty", "", u"", false},
        {"folder", folder.Path(), u"", false},
        {"wide folder", "", platform::Utf8ToWide(folder.Path()), false},
        {"file", file, u"", true},
        {"wide file wins", folder / "missing", wide, true},
        {"wide missing wins", file, platform::Utf8ToWide(folder / "missing"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(qrd::FileExistsEx(c.Ansi, c.Wide), c.Expected) << c.Name;
    EXPECT_FALSE(qrd::AnsiFileExists(nullptr));
    EXPECT_FALSE(qrd::WideFileExists(nullptr));
    EXPECT_TRUE(qrd::WideFileExists(wide.c_str()));
}

TEST(QRDFileRoutines, TemporaryFileNames) {
    const std::string folder = TemporaryFolderEnvironment::Path();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(qrd::QRDTemporaryFolder(), platform::Utf8ToWide(folder + "/"));
    std::u16string name;
    qrd::GetTemporaryFileName(name);
    const std::filesystem::path path(platform::WideToUtf8(name));
    EXPECT_EQ(path.parent_path().string(), folder);
    EXPECT_EQ(path.filename().string().substr(0, 3), "QRD");
    struct stat st {};
    // Asking for a name also creates the file: it is there at once, empty, and open to its owner
    // only (0600).
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::mutex lock;
    std::set<std::u16string> names;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                std::u16string n;
                qrd::GetTemporaryFileName(n);
                // The lock is taken after the name is made, so the calls themselves can overlap
                // and only the set is guarded.
                std::lock_guard<std::mutex> guard(lock);
                names.insert(n);
            }
        });
    }
    for (auto& th : threads) th.join();
    // 4 threads with 25 names each give 100. The set drops duplicates, so a name handed out twice
    // would lower this count.
    EXPECT_EQ(names.size(), 100u);
    for (const auto& n : names) EXPECT_TRUE(qrd::WideFileExists(n.c_str()));
}

}  // namespace
