// Whole-database operations seen from a second process: a rebuild refused while the
// peer holds the database, the peer reading what a compact, a restore and a backup
// made here, and a compact killed right before and right after its replacing rename.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/qr4/components/ComponentsFixture.h"
#include "tests/qr4/components/ComponentsPeerProcess.h"

namespace qr4::components_test {
namespace {

std::string FileBytes(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class DatabaseAcrossProcesses : public ComponentsTest {
protected:
    void SetUp() override {
        ComponentsTest::SetUp();
        File = Path("p.qr4");
        std::vector<int32_t> ids;
        for (int32_t i = 1; i <= 200; ++i) ids.push_back(i);
        MakeIdNameTable(File, "A", ids);
        MakeIdNameTable(File, "BC", {1, 2, 3});
        Db = NewDatabase("D", File);
        auto t = NewTable("D", "A");
        t->Open();
        for (t->First(); !t->Eof();) {
            if (t->FieldByName(u"ID")->AsInteger() % 4 != 0)
                t->Delete();
            else
                t->Next();
        }
        t->Close();
        Db->Close();
    }
    void TearDown() override {
        Db.reset();
        ComponentsTest::TearDown();
    }

    std::string File;
    std::unique_ptr<TQR4Database> Db;
};

// While the peer has the database open a shared compact is refused before anything
// is made and an exclusive one cannot open it; the peer then reads the compacted, the
// restored database and a backup made here.
TEST_F(DatabaseAcrossProcesses, PeerSeesCompactRestoreAndBackup) {
    ComponentsPeerProcess peer;
    ASSERT_TRUE(peer.Valid());
    ASSERT_EQ(peer.Ask("dbopen " + File), "ok");
    Db->SetExclusive(false);
    EXPECT_EQ(ErrorOf([&] { Db->CompactDatabase(); }).Code, 10743);
    Db->SetExclusive(true);
    Db->LockParams().SetRetryCount(3);
    const std::string original = FileBytes(File);
    EXPECT_EQ(ErrorOf([&] { Db->CompactDatabase(); }).Code, 10739);
    EXPECT_TRUE(FileBytes(File) == original);
    ASSERT_EQ(peer.Ask("dbclose"), "ok");

    Db->LockParams().SetRetryCount(2000);
    Db->CompactDatabase();
    ASSERT_EQ(peer.Ask("dbopen " + File), "ok");
    ASSERT_EQ(peer.Ask("topen A shared"), "ok");
    EXPECT_EQ(peer.Ask("tcount"), "ok 50");
    ASSERT_EQ(peer.Ask("dbclose"), "ok");

    const std::string backup = Path("p.bak");
    Db->BackupParams().Description = "Nightly";
    Db->BackupParams().CompressionAlgorithm = caZLIB;
    Db->Backup(backup);
    EXPECT_EQ(peer.Ask("backupinfo " + backup), "ok 2 Nightly A BC");
    auto t = NewTable("D", "A");
    t->EmptyTable();
    Db->Close();
    Db->Restore(backup);
    ASSERT_EQ(peer.Ask("dbopen " + File), "ok");
    ASSERT_EQ(peer.Ask("topen A shared"), "ok");
    EXPECT_EQ(peer.Ask("tcount"), "ok 50");
    ASSERT_EQ(peer.Ask("dbclose"), "ok");

    // Enciphered by a settings change: the peer reads it with the password only.
    TQR4CryptoParamsEditor twofish;
    twofish.SetCryptoAlgorithm(craTwofish_256);
    twofish.SetCryptoMode(qcmCTS);
    twofish.SetPassword("pw");
    ASSERT_TRUE(Db->ChangeDatabaseSettings(nullptr, &twofish));
    EXPECT_TRUE(Db->IsDatabaseEncrypted());
    EXPECT_EQ(peer.Ask("dbopen " + File + " 5 0 pw"), "ok");
    ASSERT_EQ(peer.Ask("topen A shared"), "ok");
    EXPECT_EQ(peer.Ask("tcount"), "ok 50");
    ASSERT_EQ(peer.Ask("topen BC shared"), "ok");
    EXPECT_EQ(peer.Ask("tcount"), "ok 3");
    ASSERT_EQ(peer.Ask("dbclose"), "ok");
    EXPECT_NE(peer.Ask("dbopen " + File + " 5 0 wrong").rfind("error", 0), std::string::npos);
    EXPECT_EQ(peer.Ask("quit"), "ok");
}

// A compact killed right before its rename leaves the old file, killed right after it
// the new one; either way the database opens with all its records.
TEST_F(DatabaseAcrossProcesses, CompactKilledAroundTheRename) {
    const std::vector<int32_t> ids = IdsOf(File, "A");
    ASSERT_EQ(ids.size(), 50u);
    for (const char* when : {"before", "after"}) {
        SCOPED_TRACE(when);
        const std::string original = FileBytes(File);
        {
            ComponentsPeerProcess peer;
            ASSERT_TRUE(peer.Valid());
            EXPECT_EQ(peer.Ask(std::string("compactdie ") + File + " " + when), "broken");
        }
        EXPECT_EQ(std::string(when) == "before", FileBytes(File) == original);
        EXPECT_EQ(IdsOf(File, "A"), ids);
        EXPECT_EQ(IdsOf(File, "BC"), (std::vector<int32_t>{1, 2, 3}));
    }
}

}  // namespace
}  // namespace qr4::components_test
