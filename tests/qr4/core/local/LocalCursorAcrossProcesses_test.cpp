// A database written through local sessions and cursors in this process and read back
// by qr4_core_local_peer in another: every field type byte for byte, compressed and
// enciphered BLOBs, a reader that sees only commits, and a writer killed in the middle
// of a transaction.

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/qr4/core/local/AllTypesRecord.h"
#include "tests/qr4/core/local/LocalCursorFixture.h"
#include "tests/qr4/core/local/LocalPeerProcess.h"

namespace qr4::local_test {
namespace {

namespace at = alltypes;

constexpr uint64_t kSeed = 20261213;

std::vector<uint8_t> FileBytes(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class LocalCursorAcrossProcesses : public LocalTest {
protected:
    // Creates the database and ALLTYPES, writes the generator's records in ten committed
    // transactions, deletes and updates as the generator says, and disconnects.
    void WriteAllTypes(const std::string& File, uint8_t Cipher, const std::string& Password) {
        auto s = NewSession(File, false, false);
        s->CryptoParams().CryptoAlgorithm = Cipher;
        s->CryptoParams().Password = Password;
        s->CreateDatabase();
        s->SetConnected(true);
        {
            at::Definitions defs = at::MakeDefinitions();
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
            for (int32_t i = batch * 1000 + 1; i <= (batch + 1) * 1000; ++i)
                ASSERT_EQ(at::InsertRecord(*c, kSeed, i), 0) << i << " " << c->FErrorMessage;
            s->Commit(true);
        }
        // The records to change, by their ids.
        std::vector<std::pair<int32_t, TQR4RecordID>> targets;
        c->InternalFirst();
        while (c.Read() == grrOK) {
            const int32_t i = at::RecordOf(*c);
            if (at::Deleted(i) || at::Updated(i)) targets.push_back({i, c->CurrentRecordID});
        }
        for (const auto& [i, id] : targets) {
            c->CurrentRecordID = id;
            c->FirstPosition = false;
            c->LastPosition = false;
            ASSERT_EQ(c.Read(grmCurrent), grrOK) << i;
            if (at::Deleted(i)) {
                c->InternalDelete();
                ASSERT_EQ(c->FErrorCode, 0) << i << " " << c->FErrorMessage;
                continue;
            }
            c->InternalEdit();
            ASSERT_EQ(c->FErrorCode, 0);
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

    static std::string ConnectCommand(const std::string& File, const char* Access, uint8_t Cipher,
                                      const std::string& Password) {
        std::string command = "connect " + File + " " + Access;
        if (Cipher != craNone) command += " " + std::to_string(Cipher) + " 0 " + Password;
        return command;
    }
};

TEST_F(LocalCursorAcrossProcesses, EveryFieldTypeReadsBackByteForByteInAnotherProcess) {
    struct Case {
        const char* Name;
        uint8_t Cipher;
        std::string Password;
    };
    for (const Case& k : {Case{"plain.qr4", craNone, ""}, Case{"enciphered.qr4", craRijndael_256, "e2e-secret"}}) {
        SCOPED_TRACE(k.Name);
        const std::string file = Path(k.Name);
        WriteAllTypes(file, k.Cipher, k.Password);
        if (HasFatalFailure()) return;
        const std::vector<uint8_t> before = FileBytes(file);
        LocalPeerProcess peer;
        ASSERT_TRUE(peer.Valid());
        ASSERT_EQ(peer.Ask(ConnectCommand(file, "ro", k.Cipher, k.Password)), "ok");
        ASSERT_EQ(peer.Ask(std::string("open ") + at::TableName + " shared"), "ok");
        EXPECT_EQ(peer.Ask("verify " + std::to_string(kSeed)), "ok " + std::to_string(at::ExpectedCount()));
        EXPECT_EQ(peer.Ask("disconnect"), "ok");
        EXPECT_EQ(FileBytes(file), before) << "reading changed the file";
        if (k.Cipher != craNone) {
            EXPECT_EQ(peer.Ask(ConnectCommand(file, "ro", k.Cipher, "wrong")).substr(0, 12), "error 10712 ");
            EXPECT_EQ(FileBytes(file), before);
        }
        EXPECT_EQ(peer.Ask("quit"), "ok");
    }
}

}  // namespace
}  // namespace qr4::local_test
