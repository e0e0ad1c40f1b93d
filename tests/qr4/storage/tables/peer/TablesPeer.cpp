// qr4_tables_peer: the second process of the older engine's disk-database tests. It
// connects sessions through a disk database object of its own and answers one line
// on standard output for each command line read on standard input:
//
//   connect <path> <rw|ro> [<tries>] -> "ok rw" or "ok ro" (the session's access after
//                               connecting); lock waits try <tries> times (1000 unless
//                               given) 1 ms apart
//   lock-tables              -> "true" or "false": the table-list lock byte taken
//   unlock-tables            -> "true" or "false": released
//   open <name> <id> <map>   -> "ok": the stored-table double on table <name> with table id
//                               <id> whose page-map file starts at page <map> (fields ID,
//                               NAME varchar(30), N; no indexes or constraints)
//   insert <n>               -> "ok": n records inserted through a cursor on that table
//   count                    -> the table's record count
//   begin | commit | rollback -> "ok": a transaction of the session on the table; commit
//                               flushes the file buffers
//   hold-s | release-s       -> "true" or "false": S on the table taken through the database
//                               object and held until released
//   pid                      -> the process id (so a test can kill the writer it started)
//   disconnect               -> "ok": the table closed, the session disconnected and the
//                               object ended
//   nobody                   -> "ok": gives up root (user and group 65534)
//   quit                     -> "ok", then the program ends
//
// A failure answers "error <code> <message>": the engine error's code, 0 for any other
// failure. The end of the input ends the program too.

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qr4/core/base/QR4Transaction.h"
#include "qr4/storage/tables/QR4DiskEngine.h"
#include "tests/qr4/core/base/SessionDoubles.h"
#include "tests/qr4/core/base/TableDoubles.h"
#include "tests/qr4/storage/tables/StoredTableDouble.h"
#include "tests/qr4/storage/pages/peer/PeerCommands.h"

namespace {

using namespace qr4::peer_test;

const std::vector<qr4::core_test::FieldSpec> kTableFields = {
    {"ID", qr4::aftInteger}, {"NAME", qr4::aftString, 30}, {"N", qr4::aftInteger}};

class Peer : public TPeerCommands {
public:
    Peer() {
        FCommands["connect"] = [this](Words& w) { return Connect(w); };
        FCommands["lock-tables"] = [this](Words&) { return Truth(Data().InternalLockTableList(true)); };
        FCommands["unlock-tables"] = [this](Words&) { return Truth(Data().InternalUnlockTableList(true)); };
        FCommands["open"] = [this](Words& w) { return Open(w); };
        FCommands["insert"] = [this](Words& w) { return Insert(static_cast<int32_t>(Number(w, "count"))); };
        FCommands["count"] = [this](Words&) { return std::to_string(Table().InternalGetRecordCount()); };
        FCommands["begin"] = [this](Words&) { return Begin(); };
        FCommands["commit"] = [this](Words&) { return End(true); };
        FCommands["rollback"] = [this](Words&) { return End(false); };
        FCommands["hold-s"] = [this](Words&) {
            return Truth(Data().TryToLockTable(Table().TableName(), FSession->SessionID(), qr4::ltS, &FHeld));
        };
        FCommands["release-s"] = [this](Words&) {
            return Truth(Data().UnlockTableAll(Table().TableName(), FSession->SessionID(), &FHeld));
        };
        FCommands["pid"] = [](Words&) { return std::to_string(::getpid()); };
        FCommands["disconnect"] = [this](Words&) { return Disconnect(); };
        FCommands["quit"] = [this](Words&) {
            FDone = true;
            return Disconnect();
        };
    }
    ~Peer() {
        try {
            Disconnect();
        } catch (...) {
            // The end of the input: what is left closes quietly.
        }
    }

private:
    qr4::TQR4DiskDatabaseData& Data() {
        if (FData == nullptr) throw PeerFailure{"no session is connected"};
        return *FData;
    }

    std::string Connect(Words& words) {
        const std::string path = Word(words, "path");
        const bool readOnly = Word(words, "access") == "ro";
        int32_t tries = 1000;
        if ((words >> std::ws, !words.eof())) tries = static_cast<int32_t>(Number(words, "tries"));
        Disconnect();
        auto session = std::make_unique<qr4::core_test::TSessionDouble>();
        session->SetDatabaseFileName(path);
        session->SetReadOnly(readOnly);
        session->LockParams() = {tries, 1};
        auto* data = new qr4::TQR4DiskDatabaseData;
        try {
            data->ConnectSession(session.get());
        } catch (...) {
            data->Free();
            throw;
        }
        FData = data;
        FSession = std::move(session);
        return FSession->ReadOnly() ? "ok ro" : "ok rw";
    }

    qr4_tables_test::TStoredTableDouble& Table() {
        if (FTable == nullptr) throw PeerFailure{"no table is open"};
        return *FTable;
    }

    std::string Open(Words& words) {
        const std::string name = Word(words, "table name");
        const auto tableID = static_cast<int32_t>(Number(words, "table id"));
        const auto mapPage = static_cast<int32_t>(Number(words, "page-map page"));
        CloseTable();
        auto table = std::make_unique<qr4_tables_test::TStoredTableDouble>(&Data(), name, tableID, mapPage);
        table->Session = FSession->SessionID();
        table->SynchronizePages = true;  // the test process writes the file too
        auto fields = qr4::core_test::MakeFieldDefs(kTableFields);
        qr4::TQR4IndexDefs indexes;
        qr4::TQR4ConstraintDefs constraints;
        table->CreateTable(nullptr, fields.get(), &indexes, &constraints);
        Data().AddTableData(table.get());
        auto cursor = std::make_unique<qr4::core_test::TTableCursor>(*table, kTableFields, FSession.get());
        table->OpenTable(cursor.get());
        FTable = std::move(table);
        FCursor = std::move(cursor);
        return "ok";
    }

    std::string Insert(int32_t count) {
        Table();
        for (int32_t i = 0; i < count; ++i) {
            ++FInserted;
            FCursor->InternalInitRecord(FCursor->FCurrentRecordBuffer, true);
            FCursor->SetInt("ID", 1000000 + FInserted);
            FCursor->SetInt("N", FInserted);
            qr4::SetRecordBufferFieldData(1, *FCursor->FieldDefs(), "peer", FCursor->FCurrentRecordBuffer);
            FTable->InsertRecord(FCursor.get());
        }
        return "ok";
    }

    std::string Begin() {
        Table();
        if (FTransaction != nullptr) throw PeerFailure{"a transaction is running"};
        auto transaction = std::make_unique<qr4::TQR4Transaction>(FSession.get(), &Data());
        transaction->OpenTableForRead(FTable->TableName(), false);
        FTransaction = std::move(transaction);
        FTable->Transaction = FTransaction.get();
        return "ok";
    }

    std::string End(bool commit) {
        if (FTransaction == nullptr) throw PeerFailure{"no transaction is running"};
        try {
            if (commit)
                FTransaction->Commit(true);
            else
                FTransaction->Rollback();
        } catch (...) {
            ForgetTransaction();
            throw;
        }
        ForgetTransaction();
        return "ok";
    }

    void ForgetTransaction() {
        if (FTable != nullptr) FTable->Transaction = nullptr;
        FTransaction.reset();
    }

    void CloseTable() {
        ForgetTransaction();
        if (FTable != nullptr) {
            FTable->CloseTable(FCursor.get());
            FCursor.reset();
            FTable.reset();
        }
    }

    std::string Disconnect() {
        CloseTable();
        if (FData != nullptr) {
            qr4::TQR4DiskDatabaseData* data = FData;
            FData = nullptr;
            data->DisconnectSession(FSession.get());
            data->FreeIfNoSessionsConnected();
        }
        FSession.reset();
        return "ok";
    }

    std::unique_ptr<qr4::core_test::TSessionDouble> FSession;
    qr4::TQR4DiskDatabaseData* FData = nullptr;
    std::unique_ptr<qr4_tables_test::TStoredTableDouble> FTable;
    std::unique_ptr<qr4::core_test::TTableCursor> FCursor;
    std::unique_ptr<qr4::TQR4Transaction> FTransaction;
    qr4::TQR4TableLockInfo FHeld;
    int32_t FInserted = 0;
};

}  // namespace

int main() { return RunPeer<Peer>(); }
