#pragma once
// The command handling of the local engine's peer programs: a local session and a
// local cursor of the peer's own, driven by one command line each (the line protocol
// of the older engine's peers). qr4_core_local_peer runs these commands alone; the
// components' peer adds its own. The program starts the units it needs before the
// commands run and calls Disconnect() before it shuts them down.
//
//   connect <path> <rw|ro> [<cipher> <mode> <password>] -> "ok": the session connected;
//                               lock waits try 2000 times 1 ms apart; cipher 0 for none
//   disconnect               -> "ok": the cursor closed and the session disconnected
//   open <table> <shared|exclusive> -> "ok": the table opened through a local cursor
//   close                    -> "ok"
//   count                    -> the table's record count
//   insert <n> [<seed>]      -> "ok": n records of the ALLTYPES generator inserted, after
//                               the ones this peer inserted before
//   begin | commit | rollback -> "ok": a transaction of the session; commit flushes
//   verify <seed>            -> "ok <count>" or the first mismatch (record, field, expected
//                               and read bytes) of the ALLTYPES table
//   scan <seed> <count>      -> "ok <records> <plain mismatches> <BLOB mismatches> <read
//                               errors>" of ALLTYPES holding the generator's records
//                               1 .. count, each field read on its own
//   pid                      -> the process id (so a test can kill the writer)
//   quit                     -> "ok", then the program ends
//
// A failure answers "error <code> <message>".

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "qr4/core/local/QR4LocalEngine.h"
#include "tests/qr4/core/local/AllTypesRecord.h"
#include "tests/qr4/storage/pages/peer/PeerCommands.h"

namespace qr4::peer_test {

namespace alltypes = qr4::local_test::alltypes;

class TLocalPeerCommands : public TPeerCommands {
public:
    TLocalPeerCommands() {
        FCommands["connect"] = [this](Words& w) { return Connect(w); };
        FCommands["disconnect"] = [this](Words&) { return Disconnect(); };
        FCommands["open"] = [this](Words& w) { return Open(w); };
        FCommands["close"] = [this](Words&) {
            CloseCursor();
            return std::string("ok");
        };
        FCommands["count"] = [this](Words&) { return std::to_string(Cursor().GetRecordCount()); };
        FCommands["insert"] = [this](Words& w) { return Insert(w); };
        FCommands["begin"] = [this](Words&) {
            Session().StartTransaction();
            return std::string("ok");
        };
        FCommands["commit"] = [this](Words&) {
            Session().Commit(true);
            return std::string("ok");
        };
        FCommands["rollback"] = [this](Words&) {
            Session().Rollback();
            return std::string("ok");
        };
        FCommands["verify"] = [this](Words& w) {
            return alltypes::Verify(Cursor(), static_cast<uint64_t>(Number(w, "seed")));
        };
        FCommands["scan"] = [this](Words& w) {
            const auto seed = static_cast<uint64_t>(Number(w, "seed"));
            return alltypes::Scan(Cursor(), seed, static_cast<int32_t>(Number(w, "count")));
        };
        FCommands["pid"] = [](Words&) { return std::to_string(::getpid()); };
        FCommands["quit"] = [this](Words&) {
            FDone = true;
            return Disconnect();
        };
    }
protected:
    // The program disconnects (Disconnect()) before it shuts the units down.
    ~TLocalPeerCommands() = default;

    std::string Disconnect() {
        CloseCursor();
        if (FSession != nullptr) {
            std::unique_ptr<qr4::TQR4LocalSession> session = std::move(FSession);
            session->SetConnected(false);
        }
        return "ok";
    }

private:
    qr4::TQR4LocalSession& Session() {
        if (FSession == nullptr) throw PeerFailure{"no session is connected"};
        return *FSession;
    }
    qr4::TQR4LocalCursor& Cursor() {
        if (FCursor == nullptr) throw PeerFailure{"no table is open"};
        return *FCursor;
    }

    std::string Connect(Words& words) {
        const std::string path = Word(words, "path");
        const bool readOnly = Word(words, "access") == "ro";
        Disconnect();
        auto session = std::make_unique<qr4::TQR4LocalSession>();
        session->SetDatabaseName(path);
        session->SetDatabaseFileName(path);
        session->SetReadOnly(readOnly);
        session->LockParams() = {2000, 1};
        if ((words >> std::ws, !words.eof())) {
            session->CryptoParams().CryptoAlgorithm = static_cast<uint8_t>(Number(words, "cipher"));
            session->CryptoParams().CryptoMode = static_cast<uint8_t>(Number(words, "mode"));
            session->CryptoParams().Password = Word(words, "password");
        }
        session->SetConnected(true);
        FSession = std::move(session);
        return "ok";
    }

    std::string Open(Words& words) {
        const std::string table = Word(words, "table");
        const bool exclusive = Word(words, "mode") == "exclusive";
        CloseCursor();
        auto cursor = std::make_unique<qr4::TQR4LocalCursor>();
        cursor->FSession = &Session();
        cursor->SetTableName(table);
        cursor->FExclusive = exclusive;
        cursor->FReadOnly = Session().ReadOnly();
        cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
        FBuffer = cursor->AllocateRecordBuffer();
        std::memset(FBuffer, 0, static_cast<size_t>(cursor->FRecordBufferSize));
        cursor->FCurrentRecordBuffer = FBuffer;
        FCursor = std::move(cursor);
        return "ok";
    }

    std::string Insert(Words& words) {
        const auto count = static_cast<int32_t>(Number(words, "count"));
        uint64_t seed = 1;
        if ((words >> std::ws, !words.eof())) seed = static_cast<uint64_t>(Number(words, "seed"));
        for (int32_t i = 0; i < count; ++i) {
            ++FInserted;
            if (alltypes::InsertRecord(Cursor(), seed, FInserted) != 0)
                throw PeerFailure{"insert refused: " + Cursor().FErrorMessage};
        }
        return "ok";
    }

    void CloseCursor() {
        if (FCursor == nullptr) return;
        std::unique_ptr<qr4::TQR4LocalCursor> cursor = std::move(FCursor);
        cursor->InternalCancel(true);
        cursor->FCurrentRecordBuffer = nullptr;
        cursor->FreeRecordBuffer(FBuffer);
        cursor->CloseTable();
    }

    std::unique_ptr<qr4::TQR4LocalSession> FSession;
    std::unique_ptr<qr4::TQR4LocalCursor> FCursor;
    uint8_t* FBuffer = nullptr;
    int32_t FInserted = 0;
};

}  // namespace qr4::peer_test
