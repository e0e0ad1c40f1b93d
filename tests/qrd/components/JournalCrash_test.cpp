// A writer killed inside its commits (the component peer, tests/qrd/components/peer,
// killing itself with SIGKILL at a step of the journal): every reopen finds the last
// acknowledged commit, or the one that was not acknowledged yet, whole; never a refusal,
// a damaged table or a record too many or too few. A structure change killed alike
// (JournalStructureCrash) leaves the file as it was before the change or after it.
//
// QRD_JOURNAL_CRASH_POINTS=N runs the kill points 1 to N of every kind of change instead
// of the short list.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/PageJournal.h"
#include "platform/text/Unicode.h"
#include "qrd/components/QRDDatabase.h"
#include "qrd/components/QRDParamEditors.h"
#include "qrd/components/QRDTable.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/storage/pages/QRDDiskPageManager.h"
#include "tests/platform/os/PeerProcess.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qrd/components/ComponentsTestSupport.h"
#include "tests/qrd/components/peer/JournalPeerCommands.h"

namespace qrd {
namespace {

using components_test::DiskDatabase;
using components_test::ErrorOf;

constexpr int64_t RowsPerCommit = 40;
constexpr const char* Password = "journal-secret";

// What a table holds: its ids and the cust of its record 0.
struct TTableState {
    std::set<int64_t> Ids;
    int64_t Cust0 = -1;
    bool operator==(const TTableState&) const = default;
};

// A change of the peer (jrn-commit's modes) and a database with or without a cipher.
struct TChangeKind {
    const char* Name;
    const char* Mode;
    bool Encrypted;
};

class JournalCrash : public ::testing::TestWithParam<TChangeKind> {
protected:
    void SetUp() override { path = Folder / "crash.qrd"; }

    std::string PasswordWord(bool Encrypted) const { return Encrypted ? Password : "-"; }

    std::unique_ptr<TQRDDatabase> Database(const std::string& Name, bool Encrypted) {
        auto database = DiskDatabase(Name, path);
        if (Encrypted) {
            database->CryptoParams()->SetCryptoAlgorithm(craRijndael_128);
            database->CryptoParams()->SetPassword(Password);
        }
        return database;
    }

    // Tables a and b, each with record 0 (cust 0).
    void Create(bool Encrypted) {
        auto database = Database("maker", Encrypted);
        database->CreateDatabase();
        database->Open();
        for (const char16_t* name : {u"a", u"b"}) {
            TQRDTable table(nullptr);
            table.SetDatabaseName("maker");
            table.SetTableName(name);
            table.FieldDefs().Add(u"id", platform::ftInteger, 0, true);
            table.FieldDefs().Add(u"cust", platform::ftInteger);
            table.FieldDefs().Add(u"note", platform::ftWideString, 200);
            table.IndexDefs().Add(u"PK", u"id", platform::TIndexOptions{platform::ixPrimary});
            table.CreateTable();
            table.Open();
            table.Append();
            table.FieldByName(u"id")->SetAsInteger(0);
            table.FieldByName(u"cust")->SetAsInteger(0);
            table.FieldByName(u"note")->SetAsString(components_peer::JournalNote(0));
            table.Post();
            table.Close();
        }
        database->Close();
    }

    // Both tables as a reopen finds them (read through the primary index).
    std::pair<TTableState, TTableState> Read(bool Encrypted) {
        auto database = Database("reader", Encrypted);
        database->Open();
        std::pair<TTableState, TTableState> states;
        for (const char16_t* name : {u"a", u"b"}) {
            TTableState& state = name[0] == u'a' ? states.first : states.second;
            TQRDTable table(nullptr);
            table.SetDatabaseName("reader");
            table.SetTableName(name);
            table.SetIndexName(u"PK");
            table.Open();
            for (table.First(); !table.Eof(); table.Next()) {
                const int64_t id = table.FieldByName(u"id")->AsInteger();
                EXPECT_TRUE(state.Ids.insert(id).second) << "record " << id << " twice";
                EXPECT_TRUE(table.FieldByName(u"note")->AsString() == components_peer::JournalNote(id)) << id;
                if (id == 0) state.Cust0 = table.FieldByName(u"cust")->AsInteger();
            }
            EXPECT_EQ(table.RecordCount(), static_cast<int64_t>(state.Ids.size()));
            table.Close();
        }
        database->Close();
        return states;
    }

    // What commits 1 to K of Mode leave.
    static std::pair<TTableState, TTableState> Expected(const std::string& Mode, int64_t K) {
        TTableState a{{0}, 0}, b{{0}, 0};
        for (int64_t k = 1; k <= K; ++k) {
            if (Mode == "auto") {
                a.Ids.insert(k);
                continue;
            }
            for (int64_t i = 0; i < RowsPerCommit; ++i) a.Ids.insert(k * RowsPerCommit + i);
            a.Cust0 = k;
        }
        if (Mode == "two") b = a;
        return {a, b};
    }

    // Starts a peer that kills itself at the step KillCommand names and commits from
    // FirstK on until it dies; answers the last commit acknowledged.
    int64_t CommitUntilKilled(const TChangeKind& Kind, int64_t FirstK, const std::string& KillCommand) {
        peer_test::PeerProcess peer(QRD_COMPONENTS_PEER);
        EXPECT_TRUE(peer.Valid());
        const std::string opened = peer.Ask("jrn-open " + path + " " + PasswordWord(Kind.Encrypted));
        EXPECT_EQ(opened, "ok");
        EXPECT_EQ(peer.Ask(KillCommand), "ok");
        if (opened != "ok") return FirstK - 1;
        const int64_t rows = std::string(Kind.Mode) == "auto" ? 1 : RowsPerCommit;
        int64_t k = FirstK;
        for (; k < FirstK + 200; ++k) {
            const std::string answer = peer.Ask("jrn-commit " + std::string(Kind.Mode) + " " + std::to_string(k) +
                                                " " + std::to_string(rows));
            if (answer == "broken") break;
            if (answer != "ok") {
                ADD_FAILURE() << "commit " << k << ": " << answer;
                return k - 1;
            }
        }
        EXPECT_LT(k, FirstK + 200) << "the peer was never killed";
        return k - 1;
    }

    // The reopened state is that of commit Acknowledged or of the one after it; answers
    // which.
    int64_t CheckReopened(const TChangeKind& Kind, int64_t Acknowledged) {
        const auto states = Read(Kind.Encrypted);
        EXPECT_FALSE(common::PageJournalExists(common::PageJournalName(path))) << "the reopen leaves no journal";
        for (const int64_t k : {Acknowledged, Acknowledged + 1})
            if (states == Expected(Kind.Mode, k)) return k;
        ADD_FAILURE() << "neither commit " << Acknowledged << " nor the next: a holds " << states.first.Ids.size()
                      << " records (cust0 " << states.first.Cust0 << "), b " << states.second.Ids.size()
                      << " (cust0 " << states.second.Cust0 << ")";
        return Acknowledged;
    }

    platform_test::TempFolder Folder;
    std::string path;
};

std::vector<int> KillPoints() {
    if (const char* text = std::getenv("QRD_JOURNAL_CRASH_POINTS")) {
        std::vector<int> all;
        for (int n = 1; n <= std::atoi(text); ++n) all.push_back(n);
        return all;
    }
    return {1, 2, 3, 5, 8, 13, 21, 34};
}

TEST_P(JournalCrash, EveryReopenFindsTheLastAcknowledgedCommitOrTheNextOneWhole) {
    const TChangeKind& kind = GetParam();
    Create(kind.Encrypted);
    int64_t committed = 0;
    for (const int point : KillPoints()) {
        SCOPED_TRACE("killed at step " + std::to_string(point));
        const int64_t acknowledged = CommitUntilKilled(kind, committed + 1, "jrn-kill-at " + std::to_string(point));
        committed = CheckReopened(kind, acknowledged);
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, JournalCrash,
                         ::testing::Values(TChangeKind{"OneTable", "one", false}, TChangeKind{"TwoTables", "two", false},
                                           TChangeKind{"OneTableEncrypted", "one", true},
                                           TChangeKind{"TwoTablesEncrypted", "two", true},
                                           TChangeKind{"OutsideTransactions", "auto", false}),
                         [](const ::testing::TestParamInfo<TChangeKind>& info) { return info.param.Name; });

// The writer stopped at one step of its second commit: up to the database's flush the
// reopen rolls the commit back; once the journal is invalidated the commit stays.
struct TStopStep {
    const char* Name;
    common::TPageJournalStep Step;
    int Occurrence;
    bool JournalLeft;
    int64_t Reopened;  // the commit the reopen finds
};

class JournalStop : public JournalCrash {};

TEST_F(JournalStop, AWriterStoppedAtEachStepLeavesTheCommitWholeOrNotAtAll) {
    using enum common::TPageJournalStep;
    const TStopStep steps[] = {
        {"first record written", JournalWritten, 1, true, 1},
        {"third record written", JournalWritten, 3, true, 1},
        {"journal flushed", JournalFlushed, 1, true, 1},
        {"first page written", PageWritten, 1, true, 1},
        {"fourth page written", PageWritten, 4, true, 1},
        {"database flushed", DatabaseFlushed, 1, true, 1},
        // The invalidated journal stays for the writer's next change; the reopen removes it.
        {"journal invalidated", JournalRemoved, 1, true, 2},
    };
    const TChangeKind kind{"TwoTables", "two", false};
    for (const TStopStep& stop : steps) {
        SCOPED_TRACE(stop.Name);
        std::filesystem::remove(path);
        Create(false);
        {
            peer_test::PeerProcess peer(QRD_COMPONENTS_PEER);
            ASSERT_EQ(peer.Ask("jrn-open " + path + " -"), "ok");
            ASSERT_EQ(peer.Ask("jrn-commit two 1 " + std::to_string(RowsPerCommit)), "ok");
            ASSERT_EQ(peer.Ask("jrn-kill-at-step " + std::to_string(static_cast<int>(stop.Step)) + " " +
                               std::to_string(stop.Occurrence)),
                      "ok");
            EXPECT_EQ(peer.Ask("jrn-commit two 2 " + std::to_string(RowsPerCommit)), "broken");
        }
        EXPECT_EQ(common::PageJournalExists(common::PageJournalName(path)), stop.JournalLeft);
        EXPECT_EQ(Read(false), Expected(kind.Mode, stop.Reopened));
        EXPECT_FALSE(common::PageJournalExists(common::PageJournalName(path)));
    }
}

// A commit flushes its journal once, whatever it writes in place (its tables' marks come
// before their pages), and the journal's file stays, invalid, between commits.
TEST_F(JournalStop, ACommitFlushesItsJournalOnceAndKeepsItsFileInvalidBetweenCommits) {
    Create(false);
    auto database = Database("w", false);
    database->Open();
    TQRDTable table(nullptr);
    table.SetDatabaseName("w");
    table.SetTableName(u"a");
    table.Open();
    std::map<common::TPageJournalStep, int> steps;
    common::SetPageJournalStepHook([&](common::TPageJournalStep Step) { ++steps[Step]; });
    for (int64_t k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        steps.clear();
        database->StartTransaction();
        table.Append();
        table.FieldByName(u"id")->SetAsLargeInt(k);
        table.FieldByName(u"cust")->SetAsLargeInt(k);
        table.FieldByName(u"note")->SetAsString(components_peer::JournalNote(k));
        table.Post();
        database->Commit(true);
        EXPECT_GE(steps[common::TPageJournalStep::JournalWritten], 2);
        EXPECT_EQ(steps[common::TPageJournalStep::JournalFlushed], 1);
        EXPECT_EQ(steps[common::TPageJournalStep::DatabaseFlushed], 1);
        common::TPageJournalReader reader;
        EXPECT_EQ(reader.Open(common::PageJournalName(path)), common::TPageJournalState::Invalid);
        EXPECT_TRUE(reader.Finished());
    }
    common::SetPageJournalStepHook({});
    table.Close();
    database->Close();
    EXPECT_FALSE(common::PageJournalExists(common::PageJournalName(path))) << "the close removes it";
    EXPECT_EQ(Read(false).first.Ids, (std::set<int64_t>{0, 1, 2, 3}));
}

// A journal left by a killed writer.
void KillInsideSecondCommit(const std::string& Path) {
    peer_test::PeerProcess peer(QRD_COMPONENTS_PEER);
    ASSERT_EQ(peer.Ask("jrn-open " + Path + " -"), "ok");
    ASSERT_EQ(peer.Ask("jrn-commit one 1 " + std::to_string(RowsPerCommit)), "ok");
    ASSERT_EQ(peer.Ask("jrn-kill-at-step " + std::to_string(static_cast<int>(common::TPageJournalStep::PageWritten)) +
                       " 2"),
              "ok");
    ASSERT_EQ(peer.Ask("jrn-commit one 2 " + std::to_string(RowsPerCommit)), "broken");
    ASSERT_TRUE(common::PageJournalExists(common::PageJournalName(Path)));
}

TEST_F(JournalStop, AReadOnlyOpenRefusesAJournalToRollBackAndAnExclusiveOpenRecovers) {
    Create(false);
    KillInsideSecondCommit(path);
    const std::filesystem::path journal = common::PageJournalName(path);
    const auto journalSize = std::filesystem::file_size(journal);
    auto reader = DiskDatabase("ro", path);
    reader->SetReadOnly(true);
    const auto error = ErrorOf([&] { reader->Open(); });
    EXPECT_EQ(error.first, QRDErrJournalNeedsRecovery);
    EXPECT_EQ(error.second, "Error - database file '" + path +
                                "' holds a change that was never finished; open it exclusively for writing to roll "
                                "the change back from its journal - Native error: 12710");
    reader.reset();
    EXPECT_EQ(std::filesystem::file_size(journal), journalSize) << "the refusal leaves the journal as it was";
    auto recoverer = DiskDatabase("x", path);
    recoverer->SetExclusive(true);
    recoverer->Open();
    recoverer->Close();
    EXPECT_FALSE(std::filesystem::exists(journal));
    EXPECT_EQ(Read(false), Expected("one", 1));
}

TEST_F(JournalStop, ATornJournalIsIgnoredAndRemoved) {
    Create(false);
    {
        peer_test::PeerProcess peer(QRD_COMPONENTS_PEER);
        ASSERT_EQ(peer.Ask("jrn-open " + path + " -"), "ok");
        ASSERT_EQ(peer.Ask("jrn-commit one 1 " + std::to_string(RowsPerCommit)), "ok");
    }
    const std::string journal = common::PageJournalName(path);
    for (const size_t size : {size_t{0}, size_t{100}, size_t{4096}}) {
        SCOPED_TRACE(size);
        std::ofstream(journal, std::ios::binary) << std::string(size, '\x5A');
        EXPECT_EQ(Read(false), Expected("one", 1));
        EXPECT_FALSE(std::filesystem::exists(journal));
    }
}

// A structure change of the peer (jrn-struct) killed at a step of its journal: every
// reopen finds the file as it was before the change or as the change left it, and the
// file takes the change, and others, afterwards.
class JournalStructureCrash : public JournalCrash {
protected:
    // Per table of the file: its columns, then per index (natural order first) the ids
    // read through it, each record's note checked on the way.
    using TFileState = std::map<std::u16string, std::vector<std::string>>;

    TFileState Snapshot() {
        auto database = Database("snap", false);
        database->Open();
        std::vector<std::u16string> names;
        database->GetTablesList(&names);
        TFileState state;
        for (const std::u16string& name : names) {
            std::vector<std::string>& lines = state[name];
            TQRDTable table(nullptr);
            table.SetDatabaseName("snap");
            table.SetTableName(name);
            table.Open();
            std::string columns;
            for (int i = 0; i < table.Fields().Count(); ++i)
                columns += platform::WideToUtf8(table.Fields()[i]->FieldName()) + " ";
            lines.push_back(columns);
            std::vector<std::u16string> indexes;
            table.GetIndexNames(indexes);
            indexes.insert(indexes.begin(), u"");
            for (const std::u16string& index : indexes) {
                table.SetIndexName(index);
                std::set<int64_t> ids;
                int64_t read = 0;
                for (table.First(); !table.Eof(); table.Next(), ++read) {
                    const int64_t id = table.FieldByName(u"id")->AsInteger();
                    ids.insert(id);
                    EXPECT_TRUE(table.FieldByName(u"note")->AsString() == components_peer::JournalNote(id)) << id;
                }
                EXPECT_EQ(read, static_cast<int64_t>(ids.size())) << "a record read twice through " << platform::WideToUtf8(index);
                EXPECT_EQ(table.RecordCount(), read);
                std::string line = platform::WideToUtf8(index) + ":";
                for (const int64_t id : ids) line += " " + std::to_string(id);
                lines.push_back(line);
            }
            table.Close();
        }
        database->Close();
        return state;
    }

    // Tables a and b with 41 records each, kept as the start of every case.
    void MakeBase() {
        Create(false);
        {
            peer_test::PeerProcess peer(QRD_COMPONENTS_PEER);
            ASSERT_EQ(peer.Ask("jrn-open " + path + " -"), "ok");
            ASSERT_EQ(peer.Ask("jrn-commit two 1 " + std::to_string(RowsPerCommit)), "ok");
        }
        std::filesystem::copy_file(path, BasePath(), std::filesystem::copy_options::overwrite_existing);
    }

    std::string BasePath() const { return Folder / "base.qrd"; }

    void Restore() {
        std::filesystem::remove(common::PageJournalName(path));
        std::filesystem::copy_file(BasePath(), path, std::filesystem::copy_options::overwrite_existing);
    }

    // The change in a peer that kills itself at the KillAt-th step of the journal (none
    // when 0); answers the change's answer, "broken" when the peer died.
    std::string Change(const std::string& Name, int KillAt) {
        peer_test::PeerProcess peer(QRD_COMPONENTS_PEER);
        const std::string opened = peer.Ask("jrn-open " + path + " -");
        if (opened != "ok") return "open: " + opened;
        if (KillAt > 0) {
            EXPECT_EQ(peer.Ask("jrn-kill-at " + std::to_string(KillAt)), "ok");
        }
        return peer.Ask("jrn-struct " + Name);
    }

    // Another table made, filled and dropped in the file.
    void CreateAndDropAnother() {
        auto database = Database("other", false);
        database->Open();
        {
            TQRDTable table(nullptr);
            table.SetDatabaseName("other");
            table.SetTableName(u"z");
            table.FieldDefs().Add(u"id", platform::ftInteger, 0, true);
            table.IndexDefs().Add(u"PK", u"id", platform::TIndexOptions{platform::ixPrimary});
            table.CreateTable();
            table.Open();
            table.Append();
            table.FieldByName(u"id")->SetAsInteger(7);
            table.Post();
            EXPECT_EQ(table.RecordCount(), 1);
            table.Close();
            table.DeleteTable();
        }
        database->Close();
    }
};

TEST_F(JournalStructureCrash, EveryReopenFindsTheFileBeforeOrAfterTheChangeAndTakesItAgain) {
    MakeBase();
    for (const char* name : {"create", "drop", "empty", "index", "alter"}) {
        SCOPED_TRACE(name);
        Restore();
        const TFileState before = Snapshot();
        Restore();
        ASSERT_EQ(Change(name, 0), "ok");
        const TFileState after = Snapshot();
        ASSERT_NE(before, after);
        for (const int point : KillPoints()) {
            SCOPED_TRACE("killed at step " + std::to_string(point));
            Restore();
            const std::string answer = Change(name, point);
            EXPECT_TRUE(answer == "ok" || answer == "broken") << answer;
            const TFileState reopened = Snapshot();
            EXPECT_FALSE(common::PageJournalExists(common::PageJournalName(path))) << "the reopen leaves no journal";
            if (answer == "ok") {
                EXPECT_EQ(reopened, after);
            } else if (reopened == before) {
                EXPECT_EQ(Change(name, 0), "ok") << "the change made again";
                EXPECT_EQ(Snapshot(), after);
            } else {
                EXPECT_EQ(reopened, after) << "neither before nor after the change";
            }
            CreateAndDropAnother();
            if (HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace qrd
