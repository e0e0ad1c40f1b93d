/*
 * Checks how FindDatabaseData picks an instance out of the process-wide registry, and who frees
 * the instances. The fixture fills the registry with one entry of each kind, and each lookup
 * passes a memory flag, a temporary flag, and a narrow or a UTF-16 name. Disk lookups compare the
 * file that a path reaches, while the other kinds compare names. The registry is shared static
 * state, so it is created before the first Add and freed at the end of each test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "qrd/core/base/QRDDatabaseData.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qrd/core/base/DatabaseDataDoubles.h"

namespace qrd {
namespace {

using core_test::TDatabaseDataDouble;

// A registry holding a disk entry for dir/a.qdb, a memory database "MEMORY" and a
// temporary database "TEMP"; freed with every instance still in it.
class QRDDatabaseDataRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.Valid());
        std::filesystem::create_directory(folder / "dir");
        std::ofstream(folder / "dir/a.qdb") << "x";
        // Differs from a.qdb only in case, so a disk lookup that ignored case would wrongly return
        // the a.qdb entry.
        std::ofstream(folder / "dir/A.qdb") << "y";
        TQRDDatabaseDataRegistry::Create();
        disk = new TDatabaseDataDouble(folder / "dir/a.qdb");
        memory = new TDatabaseDataDouble("MEMORY", true, false);
        temp = new TDatabaseDataDouble("TEMP", false, true);
        for (TQRDDatabaseData* d : {disk, memory, temp}) TQRDDatabaseDataRegistry::Add(d);
    }
    // Frees the instances still registered, so a test must not delete them itself.
    void TearDown() override { TQRDDatabaseDataRegistry::Free(); }

    platform_test::TempFolder folder;
    TQRDDatabaseData* disk = nullptr;
    TQRDDatabaseData* memory = nullptr;
    TQRDDatabaseData* temp = nullptr;
};

TEST_F(QRDDatabaseDataRegistryTest, DiskLookUpsGoByTheFileTheNameReaches) {
    std::filesystem::create_symlink(folder / "dir/a.qdb", folder / "link.qdb");
    EXPECT_EQ(FindDatabaseData(false, false, folder / "dir/a.qdb", u""), disk);
    EXPECT_EQ(FindDatabaseData(false, false, folder / "link.qdb", u""), disk);
    EXPECT_EQ(FindDatabaseData(false, false, folder / "dir/../dir/a.qdb", u""), disk);
    // Despite its name this is a narrow string; copying it char by char into UTF-16 is right only
    // while the path is ASCII.
    const std::string wide = folder / "dir/a.qdb";
    EXPECT_EQ(FindDatabaseData(false, false, "", std::u16string(wide.begin(), wide.end())), disk);
    EXPECT_EQ(FindDatabaseData(false, false, folder / "dir/A.qdb", u""), nullptr) << "another file";
    EXPECT_EQ(FindDatabaseData(false, false, "MEMORY", u""), nullptr) << "a disk look-up finds disk entries only";
}

TEST_F(QRDDatabaseDataRegistryTest, AnEntryKeepsTheIdentityRecordedAtOpen) {
    disk->SetFileIdentity(platform::GetFileIdentity(folder / "dir/a.qdb"));
    // A rename keeps the file's identity, so the new path matches what was recorded above. The
    // entry's own name still ends in a.qdb, yet the old path finds nothing: a recorded identity
    // outranks the name.
    std::filesystem::rename(folder / "dir/a.qdb", folder / "dir/moved.qdb");
    EXPECT_EQ(FindDatabaseData(false, false, folder / "dir/moved.qdb", u""), disk);
    EXPECT_EQ(FindDatabaseData(false, false, folder / "dir/a.qdb", u""), nullptr);
}

TEST_F(QRDDatabaseDataRegistryTest, MemoryAndTemporaryLookUpsGoByNameWithinTheirKind) {
    // The lower-case spelling still matches "MEMORY".
    EXPECT_EQ(FindDatabaseData(true, false, "memory", u""), memory);
    EXPECT_EQ(FindDatabaseData(false, true, "TEMP", u""), temp);
    EXPECT_EQ(FindDatabaseData(false, true, "MEMORY", u""), nullptr);
    EXPECT_EQ(FindDatabaseData(true, false, "TEMP", u""), nullptr);
    // Both flags together match neither entry, as each was built with just one of them set.
    EXPECT_EQ(FindDatabaseData(true, true, "MEMORY", u""), nullptr);
    EXPECT_EQ(FindDatabaseData(true, true, "TEMP", u""), nullptr);
}

TEST_F(QRDDatabaseDataRegistryTest, ANameWithoutAFileFindsTheEntryOfThatName) {
    // No such file is on disk, so there is no identity to compare and the match falls back to the
    // name.
    auto* fresh = new TDatabaseDataDouble(folder / "dir/new.qdb");
    TQRDDatabaseDataRegistry::Add(fresh);
    EXPECT_EQ(FindDatabaseData(false, false, folder / "dir/new.qdb", u""), fresh);
    EXPECT_EQ(FindDatabaseData(false, false, folder / "dir/other.qdb", u""), nullptr);
}

TEST_F(QRDDatabaseDataRegistryTest, FreeingAnInstanceRemovesItFromTheRegistry) {
    EXPECT_EQ(TQRDDatabaseDataRegistry::Count(), 3);
    memory->Free();
    memory = nullptr;
    EXPECT_EQ(TQRDDatabaseDataRegistry::Count(), 2);
    EXPECT_EQ(FindDatabaseData(true, false, "MEMORY", u""), nullptr);
}

// Uses no fixture, because the test must free the registry itself and then inspect what is left.
TEST(QRDDatabaseDataRegistry, FreeingTheRegistryFreesEveryInstance) {
    TQRDDatabaseDataRegistry::Create();
    core_test::TTableDataDouble::Record seen;
    auto* data = new TDatabaseDataDouble("x.qdb");
    // The table reports its destruction into seen, which outlives it on the stack, showing that
    // freeing runs from registry to database to table.
    core_test::AddTableDataDouble(data, u"t", &seen);
    TQRDDatabaseDataRegistry::Add(data);
    TQRDDatabaseDataRegistry::Add(new TDatabaseDataDouble("MEMORY", true, false));
    TQRDDatabaseDataRegistry::Free();
    EXPECT_FALSE(TQRDDatabaseDataRegistry::Exists());
    EXPECT_EQ(TQRDDatabaseDataRegistry::Count(), 0);
    EXPECT_TRUE(seen.Destroyed);  // and LeakSanitizer sees both instances gone
    EXPECT_EQ(FindDatabaseData(true, false, "MEMORY", u""), nullptr);
}

}  // namespace
}  // namespace qrd
