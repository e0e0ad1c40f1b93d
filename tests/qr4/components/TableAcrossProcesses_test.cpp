// Table components of two processes on one database file: what one creates and fills
// the other reads through its fields; exclusive opens, interleaved inserts and
// enciphered files. A format-4 file has one writing process at a time: the processes
// take turns as writer, and a reader opens the file read-only.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/qr4/components/AllTypesFields.h"
#include "tests/qr4/components/ComponentsFixture.h"
#include "tests/qr4/components/ComponentsPeerProcess.h"
#include "tests/qr4/components/DefinitionsText.h"

namespace qr4::components_test {
namespace {

// Holds this process's side of each test; the peer process is driven by text commands that answer
// ok or an error. SetUp only fixes the path, so a test first makes the file itself, with or
// without a cipher. Control of the file then passes back and forth: whoever is done closes its
// database before the other opens it.
class TableAcrossProcesses : public ComponentsTest {
protected:
    void SetUp() override {
        ComponentsTest::SetUp();
        File = Path("p.qr4");
    }
    void TearDown() override {
        Tables.clear();
        Db.reset();
        ComponentsTest::TearDown();
    }
    // A shared database component on File.
    void OpenDatabase(const Cipher& Crypto = {}) {
        // Only sets the component up, despite the name. The connection is made later, by the first
        // table operation that needs it, so connection errors come out of that operation.
        Db = NewDatabase("DB", File);
        Db->SetExclusive(false);
        if (Crypto.Algorithm != craNone) {
            TQR4CryptoInfo info;
            info.CryptoAlgorithm = Crypto.Algorithm;
            info.CryptoMode = Crypto.Mode;
            info.Password = Crypto.Password;
            info.KeyInfo.KeySize = 56;
            Db->CryptoParams().SetCryptoParams(info);
        }
    }
    TQR4Table& Table(const std::string& Name) {
        Tables.push_back(NewTable("DB", Name));
        return *Tables.back();
    }

    std::string File;
    std::unique_ptr<TQR4Database> Db;
    std::vector<std::unique_ptr<TQR4Table>> Tables;
};

TEST_F(TableAcrossProcesses, AllTypesTableCreatedHereReadsTheSameInThePeer) {
    MakeDatabase(File);
    OpenDatabase();
    TQR4Table& created = Table(alltypes::TableName);
    DefineAllTypes(created);
    created.CreateTable();
    // Writes the rows by the file's path; the table component opened next must find all 1000.
    InsertAllTypes(File, 1, 1000);

    TQR4Table& t = Table(alltypes::TableName);
    t.Open();
    EXPECT_EQ(t.RecordCount(), 1000);
    // Kept as text while the table is open, since the peer is asked for its own reading of the
    // same definitions after this side has closed.
    const std::string definitions = DefinitionsText(t);
    t.Close();
    // The file has to be let go before the peer's dbopen, or the peer would meet a writer still
    // holding it.
    Db->Close();

    ComponentsPeerProcess peer;
    ASSERT_TRUE(peer.Valid());
    ASSERT_EQ(peer.Ask("dbopen " + File), "ok");
    ASSERT_EQ(peer.Ask("topen ALLTYPES shared"), "ok");
    EXPECT_EQ(peer.Ask("tcount"), "ok 1000");
    EXPECT_EQ(peer.Ask("tdefs"), "ok " + definitions);
    // The peer is handed only the seed, not the rows, and must report all 1000 as matching.
    EXPECT_EQ(peer.Ask("tverify " + std::to_string(kAllTypesSeed)), "ok 1000");
    EXPECT_EQ(peer.Ask("quit"), "ok");
}

TEST_F(TableAcrossProcesses, KeysIndexesAndForeignKeysMadeHereReadTheSameInThePeer) {
    MakeIdNameTable(File, "P", {1, 2});
    OpenDatabase();
    TQR4Table& t = Table("T");
    t.AdvFieldDefs().Add("ID", aftInteger, 0, true);
    t.AdvFieldDefs().Add("NAME", aftString, 20);
    t.IndexDefs().Add(u"PK_T", u"ID", {platform::ixPrimary, platform::ixUnique});
    t.IndexDefs().Add(u"IX_NAME", u"NAME", {platform::ixDescending, platform::ixCaseInsensitive});
    TQR4ForeignKeyDef* key = t.ForeignKeyDefs().Add("FK_P", "ID", "P");
    // Add returns the definition held in the list, so the action set here is still picked up by
    // CreateTable, as the fk text below shows.
    key->DeleteAction = fkaCascade;
    t.CreateTable();
    t.Open();
    const std::string definitions = DefinitionsText(t);
    t.Close();
    Db->Close();
    ComponentsPeerProcess peer;
    ASSERT_TRUE(peer.Valid());
    ASSERT_EQ(peer.Ask("dbopen " + File), "ok");
    ASSERT_EQ(peer.Ask("topen T shared"), "ok");
    EXPECT_EQ(peer.Ask("tdefs"), "ok " + definitions);
    // Agreement with the peer would also hold if both sides had lost an option, so the text is
    // checked here for the descending, case-insensitive index and the cascade.
    EXPECT_NE(definitions.find("index IX_NAME NAME - desc=NAME ci=NAME"), std::string::npos) << definitions;
    EXPECT_NE(definitions.find("fk FK_P ID -> P 0 " + std::to_string(fkaCascade) + " 0"), std::string::npos)
        << definitions;
    EXPECT_EQ(peer.Ask("quit"), "ok");
}

// Table locks of this engine stay within a process; across processes the file's one
// writer is what keeps them apart.
TEST_F(TableAcrossProcesses, ATableThePeerHoldsForWritingOpensHereOnceThePeerLetsGo) {
    MakeIdNameTable(File, "T", {1, 2, 3});
    OpenDatabase();
    ComponentsPeerProcess peer;
    ASSERT_TRUE(peer.Valid());
    ASSERT_EQ(peer.Ask("dbopen " + File), "ok");
    ASSERT_EQ(peer.Ask("topen T exclusive"), "ok");
    TQR4Table& t = Table("T");
    // The message is checked by its beginning, rfind at position 0 being a prefix test, and then
    // by the system's own text for a busy file.
    const std::string refused = Failure([&] { t.Open(); });
    // The binding's error keeps the cause that stopped the open.
    EXPECT_EQ(refused.rfind("Cannot open database 'DB': Database open error: Cannot open file:'" + File + "'", 0), 0u)
        << refused;
    EXPECT_NE(refused.find("Device or resource busy"), std::string::npos) << refused;
    // A failed open must leave neither the table active nor the database connected; the second
    // t.Open below then starts from nothing.
    EXPECT_FALSE(t.Active());
    EXPECT_FALSE(Db->Connected());
    ASSERT_EQ(peer.Ask("tclose"), "ok");
    // Closing the table alone would keep the file open in the peer. Its database has to close too
    // before this process can become the writer.
    ASSERT_EQ(peer.Ask("dbclose"), "ok");
    t.Open();
    EXPECT_EQ(t.RecordCount(), 3);
    t.Close();
    EXPECT_EQ(peer.Ask("quit"), "ok");
}

TEST_F(TableAcrossProcesses, InsertsOfBothProcessesInterleavedKeepEveryRecord) {
    MakeDatabase(File);
    OpenDatabase();
    TQR4Table& created = Table("P");
    created.AdvFieldDefs().Add("ID", aftAutoInc);
    created.AdvFieldDefs().Add("NAME", aftString, 20);
    created.IndexDefs().Add(u"PK_P", u"ID", {platform::ixPrimary, platform::ixUnique});
    created.CreateTable();

    Db->Close();
    ComponentsPeerProcess peer;
    ASSERT_TRUE(peer.Valid());
    TQR4Table& t = Table("P");
    // Ten rounds of 50 rows here and 50 in the peer make 1000. Both sides reopen the file in each
    // round, so each must carry on the ID sequence from what the other stored, not from a value it
    // remembers.
    for (int round = 0; round < 10; ++round) {
        t.Open();
        for (int i = 0; i < 50; ++i) {
            t.Append();
            t.FieldByName(u"NAME")->SetAsString(u"H");
            t.Post();
        }
        t.Close();
        // Closing the table doesn't close the database, and the peer's dbopen needs the file free.
        Db->Close();
        ASSERT_EQ(peer.Ask("dbopen " + File), "ok") << round;
        ASSERT_EQ(peer.Ask("topen P shared"), "ok");
        ASSERT_EQ(peer.Ask("tappend 50"), "ok") << round;
        ASSERT_EQ(peer.Ask("dbclose"), "ok");
    }
    EXPECT_EQ(peer.Ask("quit"), "ok");

    const std::vector<int32_t> ids = IdsOf(File, "P");
    EXPECT_EQ(ids.size(), 1000u);
    // The size above shows that no row was lost; the set shows that no ID was handed out twice.
    EXPECT_EQ(std::set<int32_t>(ids.begin(), ids.end()).size(), 1000u);
}

TEST_F(TableAcrossProcesses, RenamedEmptiedAndDeletedTablesAsTheOtherProcessSeesThem) {
    MakeIdNameTable(File, "T", {1, 2, 3});
    MakeIdNameTable(File, "U", {4});
    OpenDatabase();
    TQR4Table& t = Table("T");
    t.RenameTable("T2");
    Table("U").DeleteTable();
    Db->Close();
    ComponentsPeerProcess peer;
    ASSERT_TRUE(peer.Valid());
    ASSERT_EQ(peer.Ask("dbopen " + File), "ok");
    // One answer covers both changes: T appears under its new name and U is gone.
    EXPECT_EQ(peer.Ask("tables"), "ok T2");
    ASSERT_EQ(peer.Ask("topen T2 shared"), "ok");
    EXPECT_EQ(peer.Ask("tcount"), "ok 3");
    ASSERT_EQ(peer.Ask("dbclose"), "ok");
    // The component has followed the rename to T2 and reconnects its closed database by itself.
    // The peer had to close first, because emptying writes to the file.
    t.EmptyTable();
    Db->Close();
    ASSERT_EQ(peer.Ask("dbopen " + File), "ok");
    ASSERT_EQ(peer.Ask("topen T2 shared"), "ok");
    EXPECT_EQ(peer.Ask("tcount"), "ok 0");
    EXPECT_EQ(peer.Ask("quit"), "ok");
}

TEST_F(TableAcrossProcesses, AnEncipheredDatabaseOpensInThePeerOnlyWithItsPassword) {
    const Cipher blowfish{craBlowfish, 0, "pw"};
    MakeAllTypesTable(File, 20, kAllTypesSeed, blowfish);
    ComponentsPeerProcess peer;
    ASSERT_TRUE(peer.Valid());
    // Algorithm and mode are right and only the password differs, px for pw, so nothing else can
    // explain the refusal.
    const std::string wrong = peer.Ask("dbopen " + File + " " + std::to_string(craBlowfish) + " 0 px");
    EXPECT_EQ(wrong.rfind("error 0 Database open error: ", 0), 0u) << wrong;
    EXPECT_NE(wrong.find("Native error: 10712"), std::string::npos) << wrong;
    // Asked of the same peer process, so the failed attempt must not hinder a later one with the
    // right password.
    ASSERT_EQ(peer.Ask("dbopen " + File + " " + std::to_string(craBlowfish) + " 0 pw"), "ok");
    ASSERT_EQ(peer.Ask("topen ALLTYPES shared"), "ok");
    EXPECT_EQ(peer.Ask("tverify " + std::to_string(kAllTypesSeed)), "ok 20");
    EXPECT_EQ(peer.Ask("quit"), "ok");
}

}  // namespace
}  // namespace qr4::components_test
