#pragma once
// The local peer: the second process of the local-session tests, shared with the peers
// of the layers above. It answers the commands of the storage peer
// (StoragePeerCommands.h) and these, through one local session of this process:
//
//   session <path>                  -> "ok <session id>": a shared session, RetryCount
//                                      2,000 and Delay 1
//   disconnect                      -> "ok"
//   insert <table> <n>              -> "ok": n records (ID NULL, N = 1 .. n)
//   count <table>                   -> "ok <records>"
//   start | commit | rollback       -> "ok": the session's transaction
//   open <table> <shared|exclusive> -> "ok": a cursor kept open on the table
//   close                           -> "ok": closes that cursor
//   hold <S|RW> <table>             -> "ok": the table's lock, held until release
//   release                         -> "ok"
//   die                             -> ends the process at once, as a kill would
//   cur-…                           -> one local cursor of the session
//                                      (PeerCursorCommands.h)
//
// A failure answers "error <code> <text>".

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>

#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/core/local/QRDLocalEngine.h"
#include "qrd/storage/tables/QRDDiskTables.h"
#include "tests/qrd/storage/pages/peer/StoragePeerCommands.h"
#include "tests/qrd/core/local/peer/PeerCursorCommands.h"
#include "tests/qrd/storage/tables/DiskTableTestSupport.h"

namespace local_peer {

using storage_peer::PeerError;

class LocalPeer : public storage_peer::StoragePeer {
public:
    LocalPeer() {
        qrd::TQRDDatabaseDataRegistry::Create();
        qrd::StartUpStorageTables();
    }
    ~LocalPeer() override {
        Close();
        qrd::ShutDownStorageTables();
        qrd::TQRDDatabaseDataRegistry::Free();
    }

protected:
    std::string ExecuteMore(const std::string& verb, std::istringstream& words) override {
        if (verb.rfind("cur-", 0) == 0) return FCursor.Execute(verb, words, Session());
        if (verb == "session") return Connect(Word(words, "path"));
        if (verb == "disconnect") {
            Disconnect();
            return "ok";
        }
        if (verb == "insert") {
            const std::string table = Word(words, "table");
            return Insert(table, Number(words, "count"));
        }
        if (verb == "count") return "ok " + std::to_string(Count(Word(words, "table")));
        if (verb == "start") Session().StartTransaction();
        else if (verb == "commit") Session().Commit(false);
        else if (verb == "rollback") Session().Rollback();
        else if (verb == "open") {
            const std::string table = Word(words, "table");
            Open(table, Word(words, "mode") == "exclusive");
        }
        else if (verb == "close") FOpen.reset();
        else if (verb == "hold") {
            const bool write = Word(words, "lock") == "RW";
            Hold(write, Word(words, "table"));
        }
        else if (verb == "release") Release();
        else if (verb == "die") ::kill(::getpid(), SIGKILL);
        else return StoragePeer::ExecuteMore(verb, words);
        return "ok";
    }

    std::string Close() override {
        Disconnect();
        return StoragePeer::Close();
    }

private:
    qrd::TQRDLocalSession& Session() {
        if (!FSession) throw PeerError{"no session is connected"};
        return *FSession;
    }

    std::string Connect(const std::string& path) {
        auto session = std::make_unique<qrd::TQRDLocalSession>();
        session->SetDatabaseName(path);
        session->SetDatabaseFileName(path);
        session->SetExclusive(false);
        session->Options() = qrd::TQRDOptions{100, 4096, 8, 5};
        session->LockParams() = qrd::TQRDLockParams{2000, 1};
        session->SetConnected(true);
        FSession = std::move(session);
        return "ok " + std::to_string(FSession->SessionID());
    }

    void Disconnect() {
        if (!FSession) return;
        try {
            Release();
        } catch (...) {
        }
        FCursor.Close();
        FOpen.reset();
        FCursors.clear();
        FSession->SetConnected(false);
        FSession.reset();
    }

    // The cursor of this session on a table, opened at its first use.
    tables_test::DiskCursor& CursorOn(const std::string& table) {
        std::unique_ptr<tables_test::DiskCursor>& cursor = FCursors[table];
        if (!cursor) {
            cursor = std::make_unique<tables_test::DiskCursor>(Session().DatabaseData(), &Session(),
                                                               platform::Utf8ToWide(table));
            cursor->Open();
        }
        return *cursor;
    }

    std::string Insert(const std::string& table, int64_t count) {
        tables_test::DiskCursor& cursor = CursorOn(table);
        const qrd::TQRDFieldDefs& fields = *cursor.OpenTable()->FieldManager()->FieldDefs();
        for (int64_t i = 1; i <= count; ++i) {
            uint8_t* buffer = cursor.Current();
            std::memset(buffer, 0, static_cast<size_t>(cursor.RecordBufferSize()));
            buffer[0] = 1;  // ID NULL, N set
            const auto value = static_cast<int32_t>(i);
            std::memcpy(buffer + fields.FieldDef(1)->MemoryOffset, &value, 4);
            cursor.OpenTable()->InsertRecord(&cursor);
        }
        return "ok";
    }

    int64_t Count(const std::string& table) {
        tables_test::DiskCursor& cursor = CursorOn(table);
        return cursor.OpenTable()->GetRecordCount(&cursor, false);
    }

    void Open(const std::string& table, bool exclusive) {
        FOpen = std::make_unique<tables_test::DiskCursor>(Session().DatabaseData(), &Session(),
                                                          platform::Utf8ToWide(table), exclusive);
        try {
            FOpen->Open();
        } catch (...) {
            FOpen.reset();
            throw;
        }
    }

    void Hold(bool write, const std::string& table) {
        tables_test::DiskCursor& cursor = CursorOn(table);
        cursor.OpenTable()->LockTable(write, &Session(), 0, true);
        FHeld = cursor.OpenTable();
        FHeldWrite = write;
    }

    void Release() {
        if (FHeld == nullptr) return;
        qrd::TQRDTableData* table = std::exchange(FHeld, nullptr);
        table->UnlockTable(FHeldWrite, &Session(), true);
    }

    std::unique_ptr<qrd::TQRDLocalSession> FSession;
    std::map<std::string, std::unique_ptr<tables_test::DiskCursor>> FCursors;
    std::unique_ptr<tables_test::DiskCursor> FOpen;
    local_peer::PeerCursor FCursor;
    qrd::TQRDTableData* FHeld = nullptr;
    bool FHeldWrite = false;
};

}  // namespace local_peer
