// Database names as file paths and identities, and random table ids.

#include "qrd/core/base/QRDDatabaseNames.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "tests/platform/os/TempFolder.h"

namespace qrd {
namespace {

// A wide name makes the ANSI name irrelevant: a.qdb with b.qdb gives b.qdb. Wide names become
// UTF-8, so U+00E9 turns into the bytes C3 A9.
TEST(DatabaseNames, TheWideNameWinsAndAnsiNamesAreThePathBytes) {
    EXPECT_EQ(DatabaseFilePath("a.qdb", u""), "a.qdb");
    EXPECT_EQ(DatabaseFilePath("a.qdb", u"b.qdb"), "b.qdb");
    EXPECT_EQ(DatabaseFilePath("", u"\u00E9t\u00E9.qdb"), "\xC3\xA9t\xC3\xA9.qdb");
    EXPECT_EQ(DatabaseFilePath("\xC3\xA9.qdb", u""), "\xC3\xA9.qdb") << "never converted through the code page";
}

TEST(DatabaseNames, AnsiAndWideNamesOfOneFileAreOneIdentity) {
    platform_test::TempFolder folder;
    ASSERT_TRUE(folder.Valid());
    // The file has to be on disk first, because the identity reports whether it exists and is then
    // compared through both spellings.
    std::ofstream(folder / "\xC3\xA9.qdb") << "x";
    const std::u16string wide = u"\u00E9.qdb";
    const std::string folderPath = folder.Path() + "/";
    std::u16string wideFolder(folderPath.begin(), folderPath.end());  // ASCII temporary folder
    const platform::FileIdentity ansi = DatabaseFileIdentity(folder / "\xC3\xA9.qdb", u"");
    ASSERT_TRUE(ansi.Exists);
    EXPECT_TRUE(DatabaseFileIdentity("", wideFolder + wide).SameAs(ansi));
}

TEST(DatabaseNames, RandomIdsAreNeverMinusOne) {
    std::set<int32_t> seen;
    for (int i = 0; i < 1000; ++i) {
        const int32_t id = GenerateRandomID();
        EXPECT_NE(id, -1);
        seen.insert(id);
    }
    // Tolerates up to nine repeats in 1000 draws: random IDs are not promised to be unique, only
    // never to be -1.
    EXPECT_GT(seen.size(), 990u);
}

}  // namespace
}  // namespace qrd
