// Records and BLOBs through the table component of a client database, over the fault relay
// (10 % loss, 5 % duplicates, 5 % reordering, 1-3 ms delay, 1 % corruption each way): every
// value read back equal to the reference, the row count exact, and the server's count of
// executed posts and deletes equal to the client's calls. The 10,000-record soak, with the
// server tests' peer writing the other half, is opt-in (QRD_CLIENT_SOAK=1). Beside them, the
// server's count of loads during a sequential scan.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qrd/client/QRDPacket.h"
#include "qrd/client/QRDRemoteCommands.h"
#include "tests/platform/os/PeerProcess.h"
#include "tests/qrd/server/RemoteTablesFixture.h"
#include "tests/qrd/server/peer/SeededRecords.h"

namespace qrd::remote_test {
namespace {

using server_peer::MakeSeededRecord;
using server_peer::SeededRecord;

constexpr uint32_t Seed = 84;

class DataOverABadNetwork : public RemoteTablesFixture {
protected:
    void OpenItems() {
        MakeItems();
        StartServer(true);
        Relay->SetRates(test::BadNetwork(), test::BadNetwork());
        // 64 KiB datagrams (the QRDLocal preset): a BLOB takes one or two datagrams, so the
        // faults cost less time than with 1,464-byte ones and every kind still happens.
        database = OpenDatabase("items", "items", true);
        items = OpenTable("items", u"items");
        id = items->FieldByName(u"id");
        name = items->FieldByName(u"name");
        data = dynamic_cast<platform::TBlobField*>(items->FieldByName(u"data"));
        ASSERT_NE(data, nullptr);
    }
    void TearDown() override {
        if (Relay) Relay->SetRates({}, {});
        items.reset();
        database.reset();
    }

    void Insert(const SeededRecord& Record) {
        items->Append();
        id->SetAsInteger(Record.Id);
        name->SetAsString(platform::Utf8ToWide(Record.Name));
        data->SetAsBytes(Record.Data);
        items->Post();
        ++posts;
        reference[Record.Id] = Record;
    }

    // Every row read First ... Next equals the reference, each once (the table's physical order:
    // two clients' inserts interleave); the count is exact.
    void ExpectTheReference() {
        EXPECT_EQ(items->RecordCount(), static_cast<int64_t>(reference.size()));
        std::set<int32_t> seen;
        int64_t read = 0;
        int mismatched = 0;
        for (items->First(); !items->Eof() && mismatched <= 5; items->Next(), ++read) {
            const int32_t key = id->AsInteger();
            const auto expected = reference.find(key);
            if (expected == reference.end() || !seen.insert(key).second) {
                ADD_FAILURE() << "row " << read << ": id " << key << (expected == reference.end() ? " unknown" : " twice");
                ++mismatched;
                continue;
            }
            const SeededRecord& r = expected->second;
            if (platform::WideToUtf8(name->AsString()) != r.Name || data->AsBytes() != r.Data) {
                ADD_FAILURE() << "row " << read << ": id " << key << ", expected '" << r.Name << "' of " << r.Data.size()
                              << " bytes; read '" << platform::WideToUtf8(name->AsString()) << "' of "
                              << data->AsBytes().size() << " bytes" << (data->IsNull() ? " (NULL)" : "");
                ++mismatched;
            }
        }
        EXPECT_EQ(mismatched, 0);
        EXPECT_EQ(read, static_cast<int64_t>(reference.size()));
    }

    // Edits the rows whose id is 1 modulo 3 (version 1 of the record) and deletes those
    // whose id is 2 modulo 3, in one walk.
    void EditAThirdAndDeleteAThird() {
        items->First();
        while (!items->Eof()) {
            const int32_t key = id->AsInteger();
            if (key % 3 == 1) {
                const SeededRecord edited = MakeSeededRecord(Seed, key, 1);
                items->Edit();
                name->SetAsString(platform::Utf8ToWide(edited.Name));
                data->SetAsBytes(edited.Data);
                items->Post();
                ++posts;
                reference[key] = edited;
                items->Next();
            } else if (key % 3 == 2) {
                items->Delete();
                ++deletes;
                reference.erase(key);
            } else {
                items->Next();
            }
        }
    }

    void ExpectTheServersCounts() {
        EXPECT_EQ(Handler->Statistics().Executed(qrcrqInternalPost), posts);
        EXPECT_EQ(Handler->Statistics().Executed(qrcrqInternalDelete), deletes);
    }

    std::unique_ptr<TQRDDatabase> database;
    std::unique_ptr<TQRDTable> items;
    platform::TField* id = nullptr;
    platform::TField* name = nullptr;
    platform::TBlobField* data = nullptr;
    std::map<int32_t, SeededRecord> reference;
    int64_t posts = 0;
    int64_t deletes = 0;
};

TEST_F(DataOverABadNetwork, TwoHundredRecordsWithBLOBsInsertedReadEditedAndDeleted) {
    OpenItems();
    for (int32_t key = 1; key <= 200; ++key) Insert(MakeSeededRecord(Seed, key, 0));
    ExpectTheReference();
    EditAThirdAndDeleteAThird();
    EXPECT_EQ(deletes, 67);
    ExpectTheReference();
    ExpectTheServersCounts();
    // Every kind of fault happened on the way.
    EXPECT_GT(Relay->Up.Dropped + Relay->Down.Dropped, 0u);
    EXPECT_GT(Relay->Up.Duplicated + Relay->Down.Duplicated, 0u);
    EXPECT_GT(Relay->Up.Reordered + Relay->Down.Reordered, 0u);
    EXPECT_GT(Relay->Up.Corrupted + Relay->Down.Corrupted, 0u);
}

// Opt-in (QRD_CLIENT_SOAK=1): 10,000 records, the peer process writing the upper half while
// this one writes the lower half.
TEST_F(DataOverABadNetwork, SoakOfTenThousandRecordsFromTwoClientProcesses) {
    const char* soak = std::getenv("QRD_CLIENT_SOAK");
    if (soak == nullptr || std::string(soak) != "1") GTEST_SKIP() << "set QRD_CLIENT_SOAK=1 to run the soak";
    constexpr int32_t Records = 10000;
    peer_test::PeerProcess peer{QRD_SERVER_PEER};
    ASSERT_TRUE(peer.Valid());
    OpenItems();
    ASSERT_EQ(peer.Ask("connect 127.0.0.1 " + std::to_string(ClientPort()) + " items"), "ok");
    ASSERT_EQ(peer.Ask("open items shared"), "ok");
    std::string peerAnswer;
    std::thread peerWrites([&] {
        peerAnswer = peer.Ask("write " + std::to_string(Seed) + " " + std::to_string(Records / 2 + 1) + " " +
                                  std::to_string(Records / 2),
                              3600000);
    });
    for (int32_t key = 1; key <= Records / 2; ++key) Insert(MakeSeededRecord(Seed, key, 0));
    peerWrites.join();
    ASSERT_EQ(peerAnswer, "ok " + std::to_string(Records / 2));
    posts += Records / 2;
    for (int32_t key = Records / 2 + 1; key <= Records; ++key) reference[key] = MakeSeededRecord(Seed, key, 0);
    items->Refresh();
    ExpectTheReference();
    EditAThirdAndDeleteAThird();
    ExpectTheReference();
    ExpectTheServersCounts();
    EXPECT_EQ(peer.Ask("count"), "ok " + std::to_string(reference.size()));
    EXPECT_EQ(peer.Ask("exit"), "ok");
}

// A sequential scan with the default cache sizes: each load asks for twice the records of
// the one before, from MinCacheSize / RecordSize up to MaxCacheSize / RecordSize, and the
// server counts no more than 12 loads for 10,000 records of about 60 bytes.
TEST_F(RemoteTablesFixture, ASequentialScanDoublesItsBlocksAndLoadsAtMostTwelveTimes) {
    constexpr int32_t Records = 10000;
    components_test::WithCoreSession(Folder / "rows.qdb", true, [](TQRDLocalSession& Session) {
        core_test::TTableDefs defs;
        defs.Field(u"id", aftInteger);
        defs.Field(u"name", aftString, 20);
        defs.Field(u"amount", aftDouble);
        defs.Field(u"born", aftDate);
        fk_test::AddPrimaryKey(defs, u"PK", u"id");
        local_test::CreateTable(Session, u"t", defs);
        local_test::Cursor c(Session, u"t");
        c.Open();
        for (int32_t i = 1; i <= Records; ++i) {
            c.NewRecord();
            c.SetInt(0, i);
            c.SetText(1, "name " + std::to_string(i));
            const double amount = i * 1.25;
            c->SetFieldData(2, &amount, c.Current());
            const int32_t day = 730000 + i % 3650;
            c->SetFieldData(3, &day, c.Current());
            c->InternalPost(true);
            ASSERT_EQ(c->ErrorCode(), 0);
        }
        c->CloseTable();
    });
    StartServer(true);
    // The wanted counts of the loads, read from the requests on their way up (each request once).
    std::mutex lock;
    std::set<int32_t> seen;
    std::vector<int32_t> wanted;
    Relay->SetDropIf([&](const std::vector<uint8_t>& datagram, bool up) {
        if (!up || datagram.size() < PacketHeaderSize + 2 || datagram[PacketHeaderSize] != qrcrqLoadRecords) return false;
        TQRDMemoryStream s;
        s.Write(datagram.data() + PacketHeaderSize + 2, static_cast<int64_t>(datagram.size() - PacketHeaderSize - 2));
        s.SetPosition(0);
        TQRDLoadRecordsRequest request;
        try {
            ReadLoadRecordsRequest(s, request);
        } catch (const EQRDException&) {
            return false;
        }
        std::lock_guard guard(lock);
        if (seen.insert(TQRDPacketHeader::Read(datagram.data()).RequestID).second) wanted.push_back(request.WantedCount);
        return false;
    });
    auto database = OpenDatabase("rows", "rows");
    const int64_t loadsBefore = Handler->Statistics().Executed(qrcrqLoadRecords);
    auto table = OpenTable("rows", u"t");
    int32_t read = 0;
    int32_t ordered = 0;
    for (table->First(); !table->Eof(); table->Next())
        if (table->FieldByName(u"id")->AsInteger() == ++read) ++ordered;
    EXPECT_EQ(read, Records);
    EXPECT_EQ(ordered, Records);
    const int64_t loads = Handler->Statistics().Executed(qrcrqLoadRecords) - loadsBefore;
    EXPECT_LE(loads, 12);
    const int32_t recordSize = table->Handle()->RecordSize();
    std::lock_guard guard(lock);
    ASSERT_EQ(static_cast<int64_t>(wanted.size()), loads);
    ASSERT_GE(wanted.size(), 2u);
    EXPECT_EQ(wanted[0], 1429 / recordSize);
    for (size_t i = 1; i < wanted.size(); ++i)
        EXPECT_EQ(wanted[i], std::min(wanted[i - 1] * 2, 1048576 / recordSize)) << i;
}

// A BLOB emptied by an edit is NULL after the post, on a remote table as on a local one.
TEST_F(RemoteTablesFixture, ABLOBEmptiedByAnEditIsNullOnARemoteTableAsOnALocalOne) {
    MakeItems();
    StartServer();
    for (const bool local : {true, false}) {
        SCOPED_TRACE(local ? "local" : "remote");
        std::unique_ptr<TQRDDatabase> database;
        if (local) {
            database = std::make_unique<TQRDDatabase>(nullptr);
            database->SetDatabaseName("items");
            database->SetDatabaseFileNameAnsi(Folder / "items.qdb");
            database->Open();
        } else {
            database = OpenDatabase("items", "items");
        }
        auto items = OpenTable("items", u"items");
        const auto data = [&] { return dynamic_cast<platform::TBlobField*>(items->FieldByName(u"data")); };
        items->Append();
        items->FieldByName(u"id")->SetAsInteger(local ? 1 : 2);
        data()->SetAsBytes(std::vector<uint8_t>(100, 7));
        items->Post();
        items->Edit();
        data()->SetAsBytes(std::vector<uint8_t>{});
        items->Post();
        EXPECT_TRUE(data()->IsNull());
        items->Close();
        items->Open();
        items->Last();
        EXPECT_TRUE(data()->IsNull());
        EXPECT_EQ(data()->AsBytes().size(), 0u);
    }
}

}  // namespace
}  // namespace qrd::remote_test
