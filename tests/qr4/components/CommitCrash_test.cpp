// Commits that a death interrupts: the writer (the components' peer, a real process) is
// ended with SIGKILL at steps of its journal inside commits of one and of several
// tables, with and without encryption; and a writer of this process is stopped at each
// kind of step by keeping the files as they stand there. Every reopen must show the
// last acknowledged commit, or the one after it when that one had not been
// acknowledged yet: never a refusal, a damaged table, a missing or an extra row.
//
// QR4_CRASH_SWEEP=1 kills the writer at every step of its commits instead of a spread.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/PageJournal.h"
#include "tests/qr4/components/CommitWorkload.h"
#include "tests/qr4/components/ComponentsFixture.h"
#include "tests/qr4/components/ComponentsPeerProcess.h"

namespace qr4::components_test {
namespace {

namespace wl = commit_workload;
namespace fs = std::filesystem;

constexpr int32_t Commits = 3;

struct Config {
    int32_t Tables;
    bool Encrypted;
};

class CommitCrash : public ComponentsTest {
protected:
    void SetUp() override {
        ComponentsTest::SetUp();
        Base = Path("base.qr4");
        Work = Path("work.qr4");
    }

    void MakeBase(const Config& C) {
        fs::remove(Base);
        wl::MakeWorkloadDatabase(Base, C.Tables, C.Encrypted);
    }
    // Work as Base, without a journal.
    void FreshWork() {
        fs::remove(common::PageJournalName(Work));
        fs::copy_file(Base, Work, fs::copy_options::overwrite_existing);
    }

    // The state every table of File shows after an open of the kind asked: the commit
    // whose rows each holds (-1 for rows of no commit). Fails the test on any error.
    std::vector<int32_t> StatesOf(const std::string& File, const Config& C, bool ReadOnly) {
        std::vector<int32_t> states;
        try {
            auto database = wl::WorkloadDatabase("CHECK", File, C.Encrypted);
            database->SetReadOnly(ReadOnly);
            database->Open();
            for (int32_t t = 0; t < C.Tables; ++t) {
                const std::vector<std::string> rows = wl::TableRows(*database, t);
                int32_t state = -1;
                for (int32_t k = 0; k <= Commits && state < 0; ++k)
                    if (rows == wl::CommittedRows(k)) state = k;
                states.push_back(state);
            }
            database->Close();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "reopen failed: " << e.what();
        }
        EXPECT_FALSE(fs::exists(common::PageJournalName(File))) << "the open left the journal";
        return states;
    }

    // Runs the workload in the peer on a fresh Work, killed at step N (0: never); the
    // last acknowledged commit comes back, and with N = 0 the steps counted after each.
    int32_t RunPeer(const Config& C, int64_t N, std::vector<int64_t>* StepsAfter = nullptr) {
        FreshWork();
        ComponentsPeerProcess peer;
        EXPECT_TRUE(peer.Valid());
        EXPECT_EQ(peer.Ask("wlopen " + Work + (C.Encrypted ? " 1" : " 0")), "ok");
        EXPECT_EQ(peer.Ask("crashat " + std::to_string(N)), "ok");
        int32_t acknowledged = 0;
        for (int32_t k = 1; k <= Commits; ++k) {
            const std::string answer = peer.Ask("wlcommit " + std::to_string(C.Tables) + " " + std::to_string(k));
            if (answer != "ok") {
                EXPECT_EQ(answer, "broken") << "commit " << k;
                break;
            }
            acknowledged = k;
            if (StepsAfter != nullptr) {
                const std::string steps = peer.Ask("steps");
                StepsAfter->push_back(std::stoll(steps.substr(3)));
            }
        }
        if (acknowledged == Commits) {
            EXPECT_EQ(peer.Ask("wlclose"), "ok");
        }
        return acknowledged;
    }

    std::string Base;
    std::string Work;
};

// The kill points: every step under QR4_CRASH_SWEEP, else four in each commit: its first
// and last steps and two between.
std::vector<int64_t> KillPoints(const std::vector<int64_t>& StepsAfter) {
    const int64_t total = StepsAfter.empty() ? 0 : StepsAfter.back();
    std::set<int64_t> points;
    const char* sweep = std::getenv("QR4_CRASH_SWEEP");
    if (sweep != nullptr && std::string(sweep) == "1") {
        for (int64_t n = 1; n <= total; ++n) points.insert(n);
    } else {
        int64_t before = 0;
        for (const int64_t after : StepsAfter) {
            points.insert(before + 1);
            points.insert(before + (after - before) / 3);
            points.insert(before + (after - before) * 2 / 3);
            points.insert(after);
            before = after;
        }
    }
    points.erase(0);
    return {points.begin(), points.end()};
}

TEST_F(CommitCrash, AKilledWriterLeavesTheLastAcknowledgedCommitOrTheNext) {
    const Config configs[] = {{1, false}, {3, false}, {1, true}, {3, true}};
    for (const Config& c : configs) {
        SCOPED_TRACE("tables " + std::to_string(c.Tables) + (c.Encrypted ? ", enciphered" : ""));
        MakeBase(c);
        std::vector<int64_t> stepsAfter;
        ASSERT_EQ(RunPeer(c, 0, &stepsAfter), Commits);
        ASSERT_EQ(stepsAfter.size(), static_cast<size_t>(Commits));
        EXPECT_EQ(StatesOf(Work, c, false), std::vector<int32_t>(static_cast<size_t>(c.Tables), Commits));
        bool readOnly = false;
        for (const int64_t n : KillPoints(stepsAfter)) {
            SCOPED_TRACE("killed at step " + std::to_string(n));
            const int32_t acknowledged = RunPeer(c, n);
            ASSERT_LT(acknowledged, Commits);
            // Opens of both kinds roll back what the writer left.
            readOnly = !readOnly;
            const std::vector<int32_t> states = StatesOf(Work, c, readOnly);
            ASSERT_EQ(states.size(), static_cast<size_t>(c.Tables));
            for (const int32_t state : states) {
                EXPECT_TRUE(state == acknowledged || state == acknowledged + 1)
                    << "state " << state << " after commit " << acknowledged << " was acknowledged";
                EXPECT_EQ(state, states[0]) << "the tables of one commit disagree";
            }
        }
    }
}

// A writer of this process stopped at each kind of step: the database file and its
// journal are kept as they stand at every occurrence of the step in commit 2, then opened
// as a writer that died there would have left them. Each shows commit 1 or commit 2 in
// every table, never going back once commit 2 showed; a stop before the journal of the
// commit went shows commit 1, and the journal's removal shows commit 2.
TEST_F(CommitCrash, AWriterStoppedAtEachStepLeavesOneWholeCommit) {
    using common::TPageJournalStep;
    const Config c{2, true};
    MakeBase(c);
    const struct {
        const char* Name;
        TPageJournalStep Step;
    } cases[] = {
        {"journal written", TPageJournalStep::JournalWritten},
        {"journal flushed", TPageJournalStep::JournalFlushed},
        {"page written", TPageJournalStep::PageWritten},
        {"database flushed", TPageJournalStep::DatabaseFlushed},
        {"journal removed", TPageJournalStep::JournalRemoved},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.Name);
        FreshWork();
        std::vector<std::string> kept;
        {
            auto database = wl::WorkloadDatabase("WRITER", Work, c.Encrypted);
            database->Open();
            wl::RunCommit(*database, c.Tables, 1);
            common::SetPageJournalStepHook([&](TPageJournalStep Step) {
                if (Step != k.Step) return;
                const std::string copy = Path("stop" + std::to_string(kept.size()) + ".qr4");
                fs::copy_file(Work, copy, fs::copy_options::overwrite_existing);
                fs::remove(common::PageJournalName(copy));
                if (fs::exists(common::PageJournalName(Work)))
                    fs::copy_file(common::PageJournalName(Work), common::PageJournalName(copy));
                kept.push_back(copy);
            });
            try {
                wl::RunCommit(*database, c.Tables, 2);
            } catch (...) {
                common::SetPageJournalStepHook({});
                throw;
            }
            common::SetPageJournalStepHook({});
            database->Close();
        }
        ASSERT_FALSE(kept.empty());
        std::vector<int32_t> shown;
        for (size_t i = 0; i < kept.size(); ++i) {
            SCOPED_TRACE("occurrence " + std::to_string(i + 1) + " of " + std::to_string(kept.size()));
            const std::vector<int32_t> states = StatesOf(kept[i], c, i % 2 == 1);
            ASSERT_EQ(states.size(), static_cast<size_t>(c.Tables));
            EXPECT_TRUE(states[0] == 1 || states[0] == 2) << states[0];
            EXPECT_EQ(states, std::vector<int32_t>(states.size(), states[0])) << "the tables of one commit disagree";
            if (!shown.empty()) {
                EXPECT_GE(states[0], shown.back()) << "a later stop shows an earlier commit";
            }
            shown.push_back(states[0]);
        }
        if (k.Step == TPageJournalStep::JournalRemoved) {
            EXPECT_EQ(shown.back(), 2);
        } else {
            EXPECT_EQ(shown.front(), 1);
        }
        EXPECT_EQ(StatesOf(Work, c, false), std::vector<int32_t>(static_cast<size_t>(c.Tables), 2));
    }
}

}  // namespace
}  // namespace qr4::components_test
