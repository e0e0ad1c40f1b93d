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
//   disk-open <name>         -> "ok": the disk table <name> made through the database object
//                               and opened by a shared cursor (fields ID, NAME varchar(30), N)
//   disk-insert <n>          -> "ok": n records of the benchmark's kind inserted through it,
//                               inside the disk transaction when one runs
//   disk-count               -> the disk table's record count through the cursor
//   disk-digest              -> "<count> <sum of ID> <sum of N>" of all records read in order
//   disk-ids                 -> "<count> <distinct>": the records read in order and how many
//                               different record ids (page, item) they have
//   disk-churn <n>           -> "ok": n times every record deleted and 50 inserted again
//   disk-delete-even         -> the number of records deleted: every record whose ID is
//                               even, one by one through the cursor, inside the disk
//                               transaction when one runs
//   disk-begin | disk-commit | disk-rollback -> "ok": a transaction of the session (the
//                               session answers it to the disk table); commit flushes
//   disk-read-lock | disk-read-unlock -> "ok": a read lock on the disk table, held until
//                               released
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
#include <set>
#include <string>
#include <vector>

#include "qr4/core/base/QR4Transaction.h"
#include "qr4/storage/tables/QR4BTreeIndex.h"
#include "qr4/storage/tables/QR4DiskEngine.h"
#include "tests/qr4/core/base/SessionDoubles.h"
#include "tests/qr4/core/base/TableDoubles.h"
#include "tests/qr4/storage/tables/StoredTableDouble.h"
#include "tests/qr4/storage/pages/peer/PeerCommands.h"

namespace {

using namespace qr4::peer_test;

const std::vector<qr4::core_test::FieldSpec> kTableFields = {
    {"ID", qr4::aftInteger}, {"NAME", qr4::aftString, 30}, {"N", qr4::aftInteger}};

// A session whose transaction the peer sets, as the local session answers it.
class TPeerSession : public qr4::core_test::TSessionDouble {
public:
    bool GetInTransaction() override { return Transaction != nullptr; }
    qr4::TQR4Transaction* GetTransaction() override { return Transaction.get(); }
    std::unique_ptr<qr4::TQR4Transaction> Transaction;
};

class Peer : public TPeerCommands {
public:
    // The tables' B-tree index creator is registered for the peer's whole life.
    Peer() {
        qr4::RegisterBTreeIndex();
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
        FCommands["disk-open"] = [this](Words& w) { return DiskOpen(Word(w, "table name")); };
        FCommands["disk-insert"] = [this](Words& w) { return DiskInsert(static_cast<int32_t>(Number(w, "count"))); };
        FCommands["disk-count"] = [this](Words&) { return std::to_string(DiskCursor().GetRecordCount()); };
        FCommands["disk-digest"] = [this](Words&) { return DiskDigest(); };
        FCommands["disk-ids"] = [this](Words&) { return DiskIds(); };
        FCommands["disk-churn"] = [this](Words& w) {
            const auto rounds = static_cast<int32_t>(Number(w, "rounds"));
            for (int32_t i = 0; i < rounds; ++i) {
                FDiskTable->DeleteVisibleRecords(&DiskCursor());
                DiskInsert(50);
            }
            return std::string("ok");
        };
        FCommands["disk-delete-even"] = [this](Words&) { return DiskDeleteEven(); };
        FCommands["disk-begin"] = [this](Words&) { return DiskBegin(); };
        FCommands["disk-commit"] = [this](Words&) { return DiskEnd(true); };
        FCommands["disk-rollback"] = [this](Words&) { return DiskEnd(false); };
        FCommands["disk-read-lock"] = [this](Words&) {
            DiskCursor();
            FDiskTable->LockTableForRead(FSession->SessionID());
            return std::string("ok");
        };
        FCommands["disk-read-unlock"] = [this](Words&) {
            DiskCursor();
            FDiskTable->UnlockTableForRead(FSession->SessionID());
            return std::string("ok");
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
        qr4::UnregisterBTreeIndex();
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
        auto session = std::make_unique<TPeerSession>();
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

    qr4::core_test::TTableCursor& DiskCursor() {
        if (FDiskCursor == nullptr) throw PeerFailure{"no disk table is open"};
        return *FDiskCursor;
    }

    std::string DiskOpen(const std::string& Name) {
        CloseDiskTable();
        qr4::core_test::TCursorDouble probe({}, Name);
        FDiskTable = static_cast<qr4::TQR4DiskTableData*>(Data().FindOrCreateTableData(&probe));
        auto cursor = std::make_unique<qr4::core_test::TTableCursor>(*FDiskTable, kTableFields, FSession.get());
        FDiskTable->OpenTable(cursor.get());
        FDiskCursor = std::move(cursor);
        return "ok";
    }

    std::string DiskInsert(int32_t count) {
        qr4::core_test::TTableCursor& cursor = DiskCursor();
        for (int32_t i = 0; i < count; ++i) {
            ++FInserted;
            cursor.InternalInitRecord(cursor.FCurrentRecordBuffer, true);
            cursor.SetInt("ID", 1000000 + FInserted);
            cursor.SetInt("N", FInserted);
            qr4::SetRecordBufferFieldData(1, *cursor.FieldDefs(), "peer", cursor.FCurrentRecordBuffer);
            FDiskTable->InsertRecord(&cursor);
        }
        return "ok";
    }

    std::string DiskDigest() {
        qr4::core_test::TTableCursor& cursor = DiskCursor();
        cursor.FirstPosition = true;
        cursor.LastPosition = false;
        int64_t count = 0, ids = 0, ns = 0;
        while (cursor.GetRecordBuffer(qr4::grmNext) == qr4::grrOK) {
            ++count;
            ids += cursor.GetInt("ID");
            ns += cursor.GetInt("N");
        }
        return std::to_string(count) + " " + std::to_string(ids) + " " + std::to_string(ns);
    }

    std::string DiskIds() {
        qr4::core_test::TTableCursor& cursor = DiskCursor();
        cursor.FirstPosition = true;
        cursor.LastPosition = false;
        std::set<std::pair<int32_t, int32_t>> ids;
        int64_t count = 0;
        while (cursor.GetRecordBuffer(qr4::grmNext) == qr4::grrOK) {
            ++count;
            ids.insert({cursor.CurrentRecordID.PageNo, int32_t{cursor.CurrentRecordID.PageItemNo}});
        }
        return std::to_string(count) + " " + std::to_string(ids.size());
    }

    std::string DiskDeleteEven() {
        qr4::core_test::TTableCursor& cursor = DiskCursor();
        cursor.FirstPosition = true;
        cursor.LastPosition = false;
        std::vector<qr4::TQR4RecordID> even;
        while (cursor.GetRecordBuffer(qr4::grmNext) == qr4::grrOK)
            if (cursor.GetInt("ID") % 2 == 0) even.push_back(cursor.CurrentRecordID);
        for (const qr4::TQR4RecordID& id : even) {
            cursor.FirstPosition = false;
            cursor.LastPosition = false;
            cursor.CurrentRecordID = id;
            if (cursor.GetRecordBuffer(qr4::grmCurrent) != qr4::grrOK) throw PeerFailure{"a record went missing"};
            if (!FDiskTable->DeleteRecord(&cursor)) throw PeerFailure{"a delete was refused"};
        }
        return std::to_string(even.size());
    }

    std::string DiskBegin() {
        DiskCursor();
        if (FSession->Transaction != nullptr) throw PeerFailure{"a transaction is running"};
        FSession->Transaction = std::make_unique<qr4::TQR4Transaction>(FSession.get(), &Data());
        return "ok";
    }

    std::string DiskEnd(bool commit) {
        if (FSession == nullptr || FSession->Transaction == nullptr) throw PeerFailure{"no transaction is running"};
        std::unique_ptr<qr4::TQR4Transaction> transaction = std::move(FSession->Transaction);
        if (commit)
            transaction->Commit(true);
        else
            transaction->Rollback();
        return "ok";
    }

    void CloseDiskTable() {
        if (FSession != nullptr) FSession->Transaction.reset();
        if (FDiskCursor != nullptr) {
            FDiskTable->CloseTable(FDiskCursor.get());
            FDiskCursor.reset();
        }
        FDiskTable = nullptr;
    }

    std::string Disconnect() {
        CloseDiskTable();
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

    std::unique_ptr<TPeerSession> FSession;
    qr4::TQR4DiskTableData* FDiskTable = nullptr;  // owned by the database object
    std::unique_ptr<qr4::core_test::TTableCursor> FDiskCursor;
    qr4::TQR4DiskDatabaseData* FData = nullptr;
    std::unique_ptr<qr4_tables_test::TStoredTableDouble> FTable;
    std::unique_ptr<qr4::core_test::TTableCursor> FCursor;
    std::unique_ptr<qr4::TQR4Transaction> FTransaction;
    qr4::TQR4TableLockInfo FHeld;
    int32_t FInserted = 0;
};

}  // namespace

int main() { return RunPeer<Peer>(); }
