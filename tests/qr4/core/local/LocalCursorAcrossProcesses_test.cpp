// A database written through local sessions and cursors in this process and read back
// by qr4_core_local_peer in another: every field type byte for byte, compressed and
// enciphered BLOBs, a reader that sees only commits, and a writer killed in the middle
// of a transaction.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "qr4/storage/pages/QR4InternalFiles.h"
#include "qr4/storage/tables/QR4DiskTableData.h"
#include "tests/qr4/core/local/AllTypesRecord.h"
#include "tests/qr4/core/local/LocalCursorFixture.h"
#include "tests/qr4/core/local/LocalPeerProcess.h"

namespace qr4::local_test {
namespace {

namespace at = alltypes;

// Writes databases through local sessions and drives a second process with text commands, whose
// replies are compared as strings, so each side sees the other's work only through the database
// file. The fixture's helpers make the file with its table and build the peer's connect command;
// each test then has the peer connect, open the table and answer queries. Inserted records follow
// from a seed and a record number, which lets the peer check or extend the data when it is sent
// the seed. A local table is closed and its session disconnected before the file's bytes are
// compared.
constexpr uint64_t kSeed = 20261213;

// Opening at the end makes tellg return the size. A file that cannot be opened gives -1, which the
// clamp turns into an empty vector instead of an enormous allocation.
std::vector<uint8_t> FileBytes(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

class LocalCursorAcrossProcesses : public LocalTest {
protected:
    // Creates the database and ALLTYPES, writes the generator's records in ten committed
    // transactions, deletes and updates as the generator says, and disconnects.
    void WriteAllTypes(const std::string& File, uint8_t Cipher, const std::string& Password) {
        auto s = NewSession(File, false, false);
        // Cipher and password are set before CreateDatabase, so that the file is created with
        // them.
        s->CryptoParams().CryptoAlgorithm = Cipher;
        s->CryptoParams().Password = Password;
        s->CreateDatabase();
        s->SetConnected(true);
        {
            at::Definitions defs = at::MakeDefinitions();
            // The table data is looked up through a cursor, so a bare one with only a session and
            // a table name is enough to create the table. It is gone before the working cursor
            // opens.
            TQR4LocalCursor probe;
            probe.FSession = s.get();
            probe.SetTableName(at::TableName);
            s->DatabaseData()->FindOrCreateTableData(&probe)->CreateTable(&probe, defs.FieldDefs.get(),
                                                                          defs.IndexDefs.get(),
                                                                          defs.ConstraintDefs.get());
        }
        Cursor c(*s, at::TableName, true);
        c.Open();
        for (int32_t batch = 0; batch < 10; ++batch) {
            s->StartTransaction();
            // Batch 0 inserts records 1 to 1000 and batch 9 inserts 9001 to 10000, 10,000 in all.
            for (int32_t i = batch * 1000 + 1; i <= (batch + 1) * 1000; ++i)
                ASSERT_EQ(at::InsertRecord(*c, kSeed, i), 0) << i << " " << c->FErrorMessage;
            s->Commit(true);
        }
        // The records to change, by their ids.
        std::vector<std::pair<int32_t, TQR4RecordID>> targets;
        // The ids are gathered in a full pass first, so that the scan does not walk over records
        // while they are being deleted or rewritten.
        c->InternalFirst();
        while (c.Read() == grrOK) {
            const int32_t i = at::RecordOf(*c);
            if (at::Deleted(i) || at::Updated(i)) targets.push_back({i, c->CurrentRecordID});
        }
        for (const auto& [i, id] : targets) {
            // Places the cursor by hand: with the id set and both end flags cleared, a grmCurrent
            // read fetches exactly that record into the current buffer, which the edit below
            // copies.
            c->CurrentRecordID = id;
            c->FirstPosition = false;
            c->LastPosition = false;
            ASSERT_EQ(c.Read(grmCurrent), grrOK) << i;
            // Deletion is tested first, so a record chosen for both is deleted and not updated.
            if (at::Deleted(i)) {
                c->InternalDelete();
                ASSERT_EQ(c->FErrorCode, 0) << i << " " << c->FErrorMessage;
                continue;
            }
            c->InternalEdit();
            ASSERT_EQ(c->FErrorCode, 0);
            // Fills the edit buffer with the stored record so that fields not set below keep their
            // values. It has to come before the setters, or it would overwrite what they put
            // there.
            std::memcpy(c->FEditRecordBuffer, c.Current(), static_cast<size_t>(c->FRecordBufferSize));
            at::SetPlain(*c, at::FieldNo("S"), at::Plain(kSeed, i, at::FieldNo("S"), 1));
            at::SetPlain(*c, at::FieldNo("I32"), at::Plain(kSeed, i, at::FieldNo("I32"), 1));
            at::SetBLOB(*c, at::FieldNo("ME"), at::BLOB(kSeed, i, at::FieldNo("ME"), 1), false);
            c->InternalPost(false);
            ASSERT_EQ(c->FErrorCode, 0) << i << " " << c->FErrorMessage;
        }
        c->CloseTable();
        s->SetConnected(false);
    }

    // Creates the database (room for 100 sessions) with an empty ALLTYPES table; the
    // session stays connected with lock waits of 2,000 tries 1 ms apart.
    std::unique_ptr<TQR4LocalSession> CreateAllTypes(const std::string& File) {
        auto s = NewSession(File, true);
        // Allows about two seconds of waiting for a lock, since the peer uses the same file while
        // this session stays connected.
        s->LockParams() = TQR4LockParams{2000, 1};
        at::Definitions defs = at::MakeDefinitions();
        TQR4LocalCursor probe;
        probe.FSession = s.get();
        probe.SetTableName(at::TableName);
        s->DatabaseData()->FindOrCreateTableData(&probe)->CreateTable(&probe, defs.FieldDefs.get(), defs.IndexDefs.get(),
                                                                      defs.ConstraintDefs.get());
        return s;
    }

    static std::string ConnectCommand(const std::string& File, const char* Access, uint8_t Cipher,
                                      const std::string& Password) {
        std::string command = "connect " + File + " " + Access;
        if (Cipher != craNone) command += " " + std::to_string(Cipher) + " 0 " + Password;
        return command;
    }
};

// One database per test, so that the two run side by side.
class AllTypesAcrossProcesses : public LocalCursorAcrossProcesses,
                                public ::testing::WithParamInterface<std::pair<uint8_t, std::string>> {};

TEST_P(AllTypesAcrossProcesses, EveryFieldTypeReadsBackByteForByteInAnotherProcess) {
    const auto& [cipher, password] = GetParam();
    const std::string file = Path("alltypes.qr4");
    WriteAllTypes(file, cipher, password);
    // An ASSERT inside WriteAllTypes returns only from that helper, so the test has to stop itself
    // here.
    if (HasFatalFailure()) return;
    // Taken after the writer has disconnected and before the peer connects, so any later
    // difference comes from the peer.
    const std::vector<uint8_t> before = FileBytes(file);
    LocalPeerProcess peer;
    ASSERT_TRUE(peer.Valid());
    ASSERT_EQ(peer.Ask(ConnectCommand(file, "ro", cipher, password)), "ok");
    ASSERT_EQ(peer.Ask(std::string("open ") + at::TableName + " shared"), "ok");
    // Reading every record of every type takes the peer long on a loaded machine.
    EXPECT_EQ(peer.Ask("verify " + std::to_string(kSeed), 600000), "ok " + std::to_string(at::ExpectedCount()));
    EXPECT_EQ(peer.Ask("disconnect"), "ok");
    EXPECT_EQ(FileBytes(file), before) << "reading changed the file";
    if (cipher != craNone) {
        // Only the first 12 characters, "error 10712 ", are compared, which leaves the message
        // text free. The plain case skips this because ConnectCommand sends no password without a
        // cipher.
        EXPECT_EQ(peer.Ask(ConnectCommand(file, "ro", cipher, "wrong")).substr(0, 12), "error 10712 ");
        EXPECT_EQ(FileBytes(file), before);
    }
    EXPECT_EQ(peer.Ask("quit"), "ok");
}

TEST_F(LocalCursorAcrossProcesses, AReaderSeesOnlyCommittedRecords) {
    const std::string file = Path("commits.qr4");
    auto s = CreateAllTypes(file);
    Cursor c(*s, at::TableName);
    c.Open();
    LocalPeerProcess peer;
    ASSERT_TRUE(peer.Valid());
    ASSERT_EQ(peer.Ask(ConnectCommand(file, "ro", craNone, "")), "ok");
    ASSERT_EQ(peer.Ask(std::string("open ") + at::TableName + " shared"), "ok");
    // The peer's count stays 0 while the 1000 inserts are uncommitted and becomes 1000 after the
    // commit. The insert after that has no explicit transaction and is visible at once, giving
    // 1001.
    s->StartTransaction();
    for (int32_t i = 1; i <= 1000; ++i) ASSERT_EQ(at::InsertRecord(*c, kSeed, i), 0) << c->FErrorMessage;
    EXPECT_EQ(peer.Ask("count"), "0");
    s->Commit(true);
    EXPECT_EQ(peer.Ask("count"), "1000");
    ASSERT_EQ(at::InsertRecord(*c, kSeed, 1001), 0) << c->FErrorMessage;
    EXPECT_EQ(peer.Ask("count"), "1001");
    EXPECT_EQ(peer.Ask("quit"), "ok");
}

// A reading process looks at the file's change counters once per read: while nothing
// is committed its reads take the table's page maps and most-updated data from memory,
// and the writer's next commit makes the next read take them from the file again.
TEST_F(LocalCursorAcrossProcesses, AReaderReadsTheTableFilesAgainOnlyAfterACommit) {
    const std::string file = Path("reader.qr4");
    {
        auto s = CreateAllTypes(file);
        Cursor c(*s, at::TableName);
        c.Open();
        s->StartTransaction();
        for (int32_t i = 1; i <= 200; ++i) ASSERT_EQ(at::InsertRecord(*c, kSeed, i), 0) << c->FErrorMessage;
        s->Commit(true);
        c->CloseTable();
        s->SetConnected(false);
    }
    LocalPeerProcess writer;
    ASSERT_TRUE(writer.Valid());
    ASSERT_EQ(writer.Ask(ConnectCommand(file, "rw", craNone, "")), "ok");
    ASSERT_EQ(writer.Ask(std::string("open ") + at::TableName + " shared"), "ok");

    auto reader = NewSession(file, false, false);
    reader->SetReadOnly(true);
    reader->LockParams() = TQR4LockParams{2000, 1};
    reader->SetConnected(true);
    Cursor c(*reader, at::TableName);
    c.Open();
    // The page number is taken from the opened table, and the hook's read counts for this page
    // show whether a scan went to the file or was served from memory.
    const int32_t maps = static_cast<TQR4DiskTableData*>(c->TableData())->TableItem().PFSPageMapFilePageNo;
    TQR4InternalFileHook files;
    // Installed after the table is open, so reads made by connecting and opening are not counted.
    // The hook sees this process only, not the writer's.
    TQR4InternalDBFile::SetHook(&files);
    // Declared after the hook object, so it is destroyed first and clears the pointer before the
    // object goes, even when an ASSERT leaves the test early.
    struct Unhook {
        ~Unhook() { TQR4InternalDBFile::SetHook(nullptr); }
    } unhook;

    EXPECT_EQ(c.Ints().size(), 200u);
    const int32_t first = files.Reads(maps);
    EXPECT_GE(first, 1);
    // A second scan with no commit in between returns the same 200 records without another read of
    // the page map.
    EXPECT_EQ(c.Ints().size(), 200u);
    EXPECT_EQ(files.Reads(maps), first);

    // This insert is outside a transaction, so the reader finds 230 records and must have read the
    // map again. The next 20 are inside one and stay hidden until the commit brings the count to
    // 250.
    ASSERT_EQ(writer.Ask("insert 30 " + std::to_string(kSeed)), "ok");
    EXPECT_EQ(c.Ints().size(), 230u);
    EXPECT_GT(files.Reads(maps), first);
    ASSERT_EQ(writer.Ask("begin"), "ok");
    ASSERT_EQ(writer.Ask("insert 20 " + std::to_string(kSeed)), "ok");
    EXPECT_EQ(c.Ints().size(), 230u);
    ASSERT_EQ(writer.Ask("commit"), "ok");
    EXPECT_EQ(c.Ints().size(), 250u);
    EXPECT_EQ(writer.Ask("quit"), "ok");
}

TEST_F(LocalCursorAcrossProcesses, AKilledWritersTransactionIsGone) {
    const std::string file = Path("killed.qr4");
    // The returned session is a temporary that is destroyed at the end of this statement, leaving
    // an empty table on disk for the writer.
    CreateAllTypes(file)->SetConnected(false);
    {
        LocalPeerProcess writer;
        ASSERT_TRUE(writer.Valid());
        ASSERT_EQ(writer.Ask(ConnectCommand(file, "rw", craNone, "")), "ok");
        ASSERT_EQ(writer.Ask(std::string("open ") + at::TableName + " shared"), "ok");
        ASSERT_EQ(writer.Ask("begin"), "ok");
        ASSERT_EQ(writer.Ask("insert 100 " + std::to_string(kSeed)), "ok");
        ASSERT_EQ(writer.Ask("commit"), "ok");
        // The second transaction is left open with 500 inserts; only the 100 committed before it
        // may survive.
        ASSERT_EQ(writer.Ask("begin"), "ok");
        ASSERT_EQ(writer.Ask("insert 500 " + std::to_string(kSeed)), "ok");
        const int pid = std::stoi(writer.Ask("pid"));
        // SIGKILL cannot be caught, so the writer gets no chance to roll back, release locks or
        // close the file.
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
    }
    {
        auto s = NewSession(file);
        s->LockParams() = TQR4LockParams{2000, 1};
        Cursor c(*s, at::TableName);
        c.Open();
        EXPECT_EQ(c.Count(), 100);
        // Inserting and committing one more record shows that the dead writer's unfinished
        // transaction does not block new writes.
        s->StartTransaction();
        ASSERT_EQ(at::InsertRecord(*c, kSeed, 101), 0) << c->FErrorMessage;
        s->Commit(true);
        c->CloseTable();
    }
    // The earlier session has been destroyed with its block, so this one reads the file afresh and
    // finds 100 + 1 records.
    auto later = NewSession(file);
    Cursor c(*later, at::TableName);
    c.Open();
    EXPECT_EQ(c.Count(), 101);
}

// The test runs once without a cipher and once with one; the wrong-password check takes place only
// in the second run.
INSTANTIATE_TEST_SUITE_P(PlainAndEnciphered, AllTypesAcrossProcesses,
                         ::testing::Values(std::make_pair(uint8_t{craNone}, std::string()),
                                           std::make_pair(uint8_t{craRijndael_256}, std::string("e2e-secret"))));

}  // namespace
}  // namespace qr4::local_test
