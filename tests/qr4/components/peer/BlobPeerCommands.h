#pragma once
// The BLOB command of the components' peer, on a read-only local session and a cursor
// of its own:
//
//   blobsum <path> <table> <id> -> "ok <size> <hash>": the BLOB in field 1 of the
//                               record whose integer field 0 is <id>, its size and its
//                               BlobHash (16 hex digits); "error none" without such a record

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qr4/core/local/QR4LocalEngine.h"
#include "tests/qr4/storage/pages/peer/PeerCommands.h"

namespace qr4::peer_test {

// FNV-1a over the bytes, as 16 hex digits.
inline std::string BlobHash(const uint8_t* Data, size_t Size) {
    uint64_t hash = 0xCBF29CE484222325ULL;
    for (size_t i = 0; i < Size; ++i) hash = (hash ^ Data[i]) * 0x100000001B3ULL;
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, hash);
    return text;
}

inline std::string BlobSum(Words& words) {
    const std::string path = Word(words, "path");
    const std::string table = Word(words, "table");
    const auto id = static_cast<int32_t>(Number(words, "id"));
    auto session = std::make_unique<TQR4LocalSession>();
    session->SetDatabaseName(path);
    session->SetDatabaseFileName(path);
    session->SetReadOnly(true);
    session->LockParams() = {2000, 1};
    session->SetConnected(true);
    std::string answer = "error none";
    {
        TQR4LocalCursor cursor;
        cursor.FSession = session.get();
        cursor.SetTableName(table);
        cursor.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
        uint8_t* buffer = cursor.AllocateRecordBuffer();
        std::memset(buffer, 0, static_cast<size_t>(cursor.FRecordBufferSize));
        cursor.FCurrentRecordBuffer = buffer;
        cursor.InternalFirst();
        while (cursor.GetRecordBuffer(grmNext) == grrOK) {
            int32_t value = 0;
            if (!cursor.GetFieldData(0, &value, buffer) || value != id) continue;
            cursor.CurrentRecordID.WriteTo(buffer + cursor.FBookmarkOffset);
            TQR4Stream* stream = cursor.InternalCreateBlobStream(false, 1, bomRead);
            std::vector<uint8_t> bytes(static_cast<size_t>(stream->Size()));
            stream->ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
            cursor.InternalCloseBLOB(1);
            answer = "ok " + std::to_string(bytes.size()) + " " + BlobHash(bytes.data(), bytes.size());
            break;
        }
        cursor.FCurrentRecordBuffer = nullptr;
        cursor.FreeRecordBuffer(buffer);
        cursor.CloseTable();
    }
    session->SetConnected(false);
    return answer;
}

inline void AddBlobCommands(std::map<std::string, TPeerCommands::TCommand>& Commands) {
    Commands["blobsum"] = [](Words& w) { return BlobSum(w); };
}

}  // namespace qr4::peer_test
