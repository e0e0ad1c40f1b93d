// The registry of database data and FindDatabaseData: kinds, names and file identity.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "platform/text/Unicode.h"
#include "qr4/core/base/QR4DatabaseData.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qr4/core/base/DatabaseDataDoubles.h"

namespace qr4 {
namespace {

using core_test::TDatabaseDataDouble;

// The registry is static state shared by the whole process, so each test gets a fresh one and
// releases it at the end. Objects added to it belong to it and must not be deleted by the test
// while they are registered, except through their own Free.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        DatabaseDataRegistry::Create();
        ASSERT_TRUE(folder.Valid());
        std::filesystem::create_directory(folder / "dir");
    }
    // This also runs after the test that has already freed the registry, so Free must accept that
    // none exists.
    void TearDown() override { DatabaseDataRegistry::Free(); }

    // A registered double; the registry ends it.
    TDatabaseDataDouble* Register(const std::string& name, bool inMemory = false, bool temporary = false) {
        auto* data = new TDatabaseDataDouble(name, inMemory, temporary);
        DatabaseDataRegistry::Add(data);
        return data;
    }
    // The stream is a temporary that closes at the end of its statement, so the file is on disk
    // with its content before the path is returned.
    std::string Touch(const std::string& relative) {
        const std::string path = folder / relative;
        std::ofstream(path) << "x";
        return path;
    }

    platform_test::TempFolder folder;
};

// Names are compared without case, but both flags must equal those of the object. Asking for
// in-memory and temporary together matches neither object, even with the right name.
TEST_F(RegistryTest, MemoryAndTemporaryLookUpsGoByNameWithinTheirKind) {
    TDatabaseDataDouble* memory = Register("MEMORY", true, false);
    TDatabaseDataDouble* temp = Register("TEMP", false, true);
    struct Case {
        bool InMemory, Temporary;
        const char* Name;
        TQR4DatabaseData* Expected;
    } cases[] = {
        {true, false, "memory", memory},
        {true, false, "MEMORY", memory},
        {false, true, "temp", temp},
        {true, false, "temp", nullptr},
        {false, true, "memory", nullptr},
        {true, true, "memory", nullptr},
        {true, true, "temp", nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindDatabaseData(c.InMemory, c.Temporary, c.Name, u""), c.Expected) << c.Name;
}

TEST_F(RegistryTest, ADiskNameNeverReachesTheInMemoryObject) {
    Register("MEMORY", true, false);
    // The current folder belongs to the process and the look-ups below use relative names, so it
    // is changed for them and put back afterwards. The checks in between are non-fatal, so a
    // failed one still reaches the line that restores it.
    const std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(folder.Path());
    // A real file with this name exists, so the disk look-up has something to reach and must still
    // not fall back to the in-memory object.
    std::ofstream("memory") << "x";
    EXPECT_EQ(FindDatabaseData(false, false, "memory", u""), nullptr);
    EXPECT_EQ(FindDatabaseData(false, false, "MEMORY", u""), nullptr);
    std::filesystem::current_path(cwd);
}

// The object is found by any path that leads to its file, through a link or through "..", in
// either the narrow or the wide name. A.qr4 is a second file on a case-sensitive file system, so a
// name that differs only in case must not match.
TEST_F(RegistryTest, DiskLookUpsCompareTheFileTheNamesReach) {
    const std::string a = Touch("dir/a.qr4");
    Touch("dir/A.qr4");
    std::filesystem::create_symlink(a, folder / "link.qr4");
    TDatabaseDataDouble* data = Register(a);
    struct Case {
        std::string Name;
        std::u16string Unicode;
        TQR4DatabaseData* Expected;
    } cases[] = {
        {a, u"", data},
        {folder / "link.qr4", u"", data},
        {folder / "dir/../dir/a.qr4", u"", data},
        {"", platform::Utf8ToWide(folder / "dir/../dir/a.qr4"), data},
        {folder / "dir/A.qr4", u"", nullptr},
        {folder / "dir/missing.qr4", u"", nullptr},
    };
    for (const auto& c : cases) EXPECT_EQ(FindDatabaseData(false, false, c.Name, c.Unicode), c.Expected) << c.Name;
    // The kind is tested: a disk look-up never finds an in-memory object of that name.
    EXPECT_EQ(FindDatabaseData(true, false, a, u""), nullptr);
}

// With no file on disk there is no identity to compare, so the paths decide. "dir/../dir/new.qr4"
// reduces to the registered path, while "New.qr4" stays different because case counts.
TEST_F(RegistryTest, AFileNotMadeYetIsFoundByItsCanonicalPath) {
    TDatabaseDataDouble* data = Register(folder / "dir/new.qr4");
    EXPECT_EQ(FindDatabaseData(false, false, folder / "dir/new.qr4", u""), data);
    EXPECT_EQ(FindDatabaseData(false, false, folder / "dir/../dir/new.qr4", u""), data);
    EXPECT_EQ(FindDatabaseData(false, false, folder / "dir/New.qr4", u""), nullptr);
}

TEST_F(RegistryTest, TheRecordedIdentityHoldsWhileTheFileIsOpen) {
    const std::string a = Touch("dir/a.qr4");
    TDatabaseDataDouble* data = Register(a);
    data->SetFileIdentity(platform::GetFileIdentity(a));
    // The file is renamed away under its open object: the recorded identity still
    // finds it by the new name, and a new file under the old name is another file.
    std::filesystem::rename(a, folder / "dir/b.qr4");
    // The renamed file keeps its identity, so this new file differs from it although it has the
    // old path.
    Touch("dir/a.qr4");
    EXPECT_EQ(FindDatabaseData(false, false, folder / "dir/b.qr4", u""), data);
    EXPECT_EQ(FindDatabaseData(false, false, a, u""), nullptr);
    // Without a recorded identity the registered path decides again, and that path now leads to
    // the new file.
    data->ClearFileIdentity();
    EXPECT_EQ(FindDatabaseData(false, false, a, u""), data);
}

TEST_F(RegistryTest, ADestroyedObjectLeavesTheRegistry) {
    TDatabaseDataDouble* data = Register("MEMORY", true);
    ASSERT_EQ(DatabaseDataRegistry::Count(), 1);
    // Ending the object removes it from the registry, so the Free in TearDown does not end it a
    // second time.
    data->Free();
    EXPECT_EQ(DatabaseDataRegistry::Count(), 0);
    EXPECT_EQ(FindDatabaseData(true, false, "MEMORY", u""), nullptr);
}

// A database data whose Free() fails after it destroyed itself, as the disk database's
// does when its file was never closed.
class FailingFree : public TDatabaseDataDouble {
public:
    FailingFree(const std::string& name, int* destroyed) : TDatabaseDataDouble(name, true), FDestroyed(destroyed) {}
    // The count lives outside the object, because it is read after the object is gone.
    ~FailingFree() override { ++*FDestroyed; }
    void Free() override {
        // After this statement no member may be touched; the throw below uses none.
        delete this;
        throw std::runtime_error("free failed");
    }

private:
    int* FDestroyed;
};

// A throws from its Free, yet B and C must still be ended, and the error is held back until the
// registry itself is gone.
TEST_F(RegistryTest, FreeingTheRegistryEndsEveryObjectThenRaisesTheFirstError) {
    int destroyed = 0;
    DatabaseDataRegistry::Add(new FailingFree("A", &destroyed));
    Register("B", true);
    DatabaseDataRegistry::Add(new FailingFree("C", &destroyed));
    try {
        DatabaseDataRegistry::Free();
        // FAIL returns from the test without throwing, so the handler below cannot swallow it.
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "free failed");
    }
    // Only the failing doubles are counted, so 2 means that C was still ended after A had thrown.
    EXPECT_EQ(destroyed, 2);
    EXPECT_FALSE(DatabaseDataRegistry::Exists());
    EXPECT_EQ(DatabaseDataRegistry::Count(), 0);
}

}  // namespace
}  // namespace qr4
