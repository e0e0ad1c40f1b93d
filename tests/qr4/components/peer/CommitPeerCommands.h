#pragma once
// The commit commands of the components' peer, for the crash tests: a writer that a
// step of its own journal ends with SIGKILL.
//
//   wlopen <path> <encrypted 0|1> -> "ok": the workload's database component on the file
//   wlcommit <tables> <k>    -> "ok" once commit k of the workload over the first
//                               <tables> tables is acknowledged (CommitWorkload.h)
//   crashat <n>              -> "ok": from now on the steps of the journals are counted,
//                               and the n-th ends this process (SIGKILL); 0 only counts
//   steps                    -> "ok <steps counted since crashat>"
//   wlclose                  -> "ok": the component closed and freed

#include <atomic>
#include <csignal>
#include <map>
#include <memory>
#include <string>

#include "common/PageJournal.h"
#include "tests/qr4/components/CommitWorkload.h"
#include "tests/qr4/storage/pages/peer/PeerCommands.h"

namespace qr4::peer_test {

class TCommitPeerCommands {
public:
    ~TCommitPeerCommands() { common::SetPageJournalStepHook({}); }

    void Register(std::map<std::string, TPeerCommands::TCommand>& Commands) {
        Commands["wlopen"] = [this](Words& w) {
            const std::string path = Word(w, "path");
            const bool encrypted = Number(w, "encrypted") != 0;
            FDatabase.reset();
            FDatabase = commit_workload::WorkloadDatabase("WORKLOAD", path, encrypted);
            FDatabase->Open();
            return std::string("ok");
        };
        Commands["wlcommit"] = [this](Words& w) {
            if (FDatabase == nullptr) throw PeerFailure{"no workload database is open"};
            const auto tables = static_cast<int32_t>(Number(w, "tables"));
            commit_workload::RunCommit(*FDatabase, tables, static_cast<int32_t>(Number(w, "k")));
            return std::string("ok");
        };
        Commands["crashat"] = [this](Words& w) {
            FSteps = 0;
            FKillAt = Number(w, "n");
            common::SetPageJournalStepHook([this](common::TPageJournalStep) {
                if (++FSteps == FKillAt) std::raise(SIGKILL);
            });
            return std::string("ok");
        };
        Commands["steps"] = [this](Words&) { return "ok " + std::to_string(FSteps.load()); };
        Commands["wlclose"] = [this](Words&) {
            FDatabase.reset();
            return std::string("ok");
        };
    }

private:
    std::unique_ptr<TQR4Database> FDatabase;
    std::atomic<int64_t> FSteps{0};
    int64_t FKillAt = 0;
};

}  // namespace qr4::peer_test
