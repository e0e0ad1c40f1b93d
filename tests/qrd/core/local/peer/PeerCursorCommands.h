#pragma once
// The local-cursor commands of the local peer: one local cursor of the peer's
// session, with its own current record buffer and key buffers. Fields are named;
// values are 32-bit integers or "null".
//
//   cur-open <table> <shared|exclusive> [index] -> "ok"
//   cur-close                                   -> "ok"
//   cur-first                                   -> "ok": before the first record
//   cur-next | cur-read                         -> "ok <result> <field values>" (grmNext / grmCurrent;
//                                                  result 0 OK, 1 BOF, 2 EOF, 3 error)
//   cur-count                                   -> "ok <records>"
//   cur-findkey <eq|lt|gt|le|ge> <field=value>… -> "ok true|false"; the key field count is the
//                                                  number of values
//   cur-range <field=value,…|-> <field=value,…|-> -> "ok": ApplyRange, both ends inclusive ("-": none)
//   cur-reset-range                             -> "ok"
//   cur-insert                                  -> "ok": a new record with every field NULL
//   cur-edit                                    -> "ok <ErrorCode> <ErrorMessage>"
//   cur-set <field> <value|null>                -> "ok"
//   cur-post <insert|update>                    -> "ok <ErrorCode> <ErrorMessage>"
//   cur-cancel                                  -> "ok <ErrorCode> <ErrorMessage>"
//   cur-delete                                  -> "ok <ErrorCode> <ErrorMessage>"
//
// Engine errors are answered by the peer's loop as "error <code> <text>".

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text/Unicode.h"
#include "qrd/core/local/QRDLocalCursor.h"
#include "tests/qrd/storage/pages/peer/StoragePeerCommands.h"

namespace local_peer {

using storage_peer::PeerError;

class PeerCursor {
public:
    ~PeerCursor() { Close(); }

    // Answers a "cur-" command of Session.
    std::string Execute(const std::string& Verb, std::istringstream& Words, qrd::TQRDBaseSession& Session) {
        if (Verb == "cur-open") return Open(Words, Session);
        if (Verb == "cur-close") {
            Close();
            return "ok";
        }
        qrd::TQRDLocalCursor& cursor = Opened();
        if (Verb == "cur-first") cursor.InternalFirst();
        else if (Verb == "cur-next") return Read(qrd::grmNext);
        else if (Verb == "cur-read") return Read(qrd::grmCurrent);
        else if (Verb == "cur-count") return "ok " + std::to_string(cursor.GetRecordCount());
        else if (Verb == "cur-findkey") return FindKey(Words);
        else if (Verb == "cur-range") Range(Words);
        else if (Verb == "cur-reset-range") cursor.ResetRange();
        else if (Verb == "cur-insert") {
            std::memset(FCurrent, 0, static_cast<size_t>(cursor.RecordBufferSize()));
            cursor.InternalInitRecord(FCurrent, true);
        } else if (Verb == "cur-edit") {
            // The record as read is kept for the update, as a dataset keeps it.
            std::memcpy(FOld, FCurrent, static_cast<size_t>(cursor.RecordBufferSize()));
            cursor.InternalEdit();
            return Outcome();
        } else if (Verb == "cur-set") {
            const std::string field = Word(Words, "field");
            Set(field, Word(Words, "value"), FCurrent);
        } else if (Verb == "cur-post") {
            cursor.InternalPost(Word(Words, "mode") == "insert");
            return Outcome();
        } else if (Verb == "cur-cancel") {
            cursor.InternalCancel(false);
            return Outcome();
        } else if (Verb == "cur-delete") {
            cursor.InternalDelete();
            return Outcome();
        } else {
            throw PeerError{"unknown command '" + Verb + "'"};
        }
        return "ok";
    }

    void Close() {
        if (!FCursor) return;
        try {
            FCursor->CloseTable();
        } catch (...) {
        }
        FCursor->SetCurrentRecordBuffer(nullptr);
        FCursor->SetKeyBuffer(nullptr);
        FCursor->SetEditRecordBuffer(nullptr);
        FCursor->FreeRecordBuffer(FCurrent);
        FCursor->FreeRecordBuffer(FOld);
        for (uint8_t*& key : FKeys) FCursor->FreeRecordBuffer(key);
        FKeys.clear();
        FCursor.reset();
    }

private:
    static std::string Word(std::istringstream& Words, const char* What) {
        std::string word;
        if (!(Words >> word)) throw PeerError{std::string("missing ") + What};
        return word;
    }

    qrd::TQRDLocalCursor& Opened() {
        if (!FCursor) throw PeerError{"no cursor is open"};
        return *FCursor;
    }

    std::string Open(std::istringstream& Words, qrd::TQRDBaseSession& Session) {
        Close();
        const std::string table = Word(Words, "table");
        const bool exclusive = Word(Words, "mode") == "exclusive";
        std::string index;
        Words >> index;
        auto cursor = std::make_unique<qrd::TQRDLocalCursor>();
        cursor->SetSession(&Session);
        cursor->SetTableName(platform::Utf8ToWide(table));
        cursor->SetExclusive(exclusive);
        cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
        if (!index.empty()) cursor->SetIndexName(platform::Utf8ToWide(index));
        FCursor = std::move(cursor);
        FCurrent = FCursor->AllocateRecordBuffer();
        FCursor->SetCurrentRecordBuffer(FCurrent);
        FOld = FCursor->AllocateRecordBuffer();
        FCursor->SetEditRecordBuffer(FOld);
        for (int i = 0; i < 3; ++i) FKeys.push_back(FCursor->AllocateKeyRecordBuffer());
        FCursor->SetKeyBuffer(FKeys[0]);
        return "ok";
    }

    int32_t FieldNo(const std::string& Name) {
        const qrd::TQRDFieldDefs& fields = *FCursor->VisibleFieldDefs();
        for (int32_t i = 0; i < fields.Count(); ++i)
            if (platform::WideToUtf8(fields.FieldDef(i)->Name()) == Name) return i;
        throw PeerError{"no field " + Name};
    }

    void Set(const std::string& Field, const std::string& Value, uint8_t* Buffer) {
        const int32_t no = FieldNo(Field);
        if (Value == "null") {
            FCursor->SetFieldData(no, nullptr, Buffer);
            return;
        }
        const int32_t number = std::stoi(Value);
        FCursor->SetFieldData(no, &number, Buffer);
    }

    // "A=1,B=2" (or words "A=1" "B=2") into a key buffer; the number of values.
    int32_t FillKey(const std::vector<std::string>& Pairs, uint8_t* Key) {
        FCursor->InternalInitKeyBuffer(Key);
        for (const std::string& pair : Pairs) {
            const size_t at = pair.find('=');
            if (at == std::string::npos) throw PeerError{"bad key value " + pair};
            Set(pair.substr(0, at), pair.substr(at + 1), Key);
        }
        return static_cast<int32_t>(Pairs.size());
    }

    static std::vector<std::string> Split(const std::string& List) {
        std::vector<std::string> parts;
        std::istringstream in(List);
        for (std::string part; std::getline(in, part, ',');)
            if (!part.empty()) parts.push_back(part);
        return parts;
    }

    std::string FindKey(std::istringstream& Words) {
        static const std::pair<const char*, qrd::TQRDSearchCondition> conditions[] = {
            {"eq", qrd::scEqual}, {"lt", qrd::scLower}, {"gt", qrd::scGreater},
            {"le", qrd::scLowerEqual}, {"ge", qrd::scGreaterEqual}};
        const std::string name = Word(Words, "condition");
        qrd::TQRDSearchCondition condition = qrd::scNone;
        for (const auto& [text, value] : conditions)
            if (name == text) condition = value;
        std::vector<std::string> pairs;
        for (std::string pair; Words >> pair;) pairs.push_back(pair);
        FCursor->SetKeyFieldCount(FillKey(pairs, FKeys[0]));
        FCursor->SetKeyBuffer(FKeys[0]);
        return FCursor->FindKey(condition) ? "ok true" : "ok false";
    }

    void Range(std::istringstream& Words) {
        const std::string start = Word(Words, "start");
        const std::string end = Word(Words, "end");
        const int32_t startCount = start == "-" ? 0 : FillKey(Split(start), FKeys[1]);
        const int32_t endCount = end == "-" ? 0 : FillKey(Split(end), FKeys[2]);
        FCursor->ApplyRange(start == "-" ? nullptr : FKeys[1], end == "-" ? nullptr : FKeys[2], startCount,
                            endCount, false, false);
    }

    std::string Read(qrd::TQRDGetRecordMode Mode) {
        const qrd::TQRDGetRecordResult result = FCursor->GetRecordBuffer(Mode);
        std::string reply = "ok " + std::to_string(static_cast<int>(result));
        if (result != qrd::grrOK) return reply;
        const qrd::TQRDFieldDefs& fields = *FCursor->VisibleFieldDefs();
        for (int32_t i = 0; i < fields.Count(); ++i) {
            int32_t value = 0;
            reply += FCursor->GetFieldData(i, &value, FCurrent) ? " " + std::to_string(value) : " null";
        }
        return reply;
    }

    std::string Outcome() {
        return "ok " + std::to_string(FCursor->ErrorCode()) + " " + platform::WideToUtf8(FCursor->ErrorMessage());
    }

    std::unique_ptr<qrd::TQRDLocalCursor> FCursor;
    uint8_t* FCurrent = nullptr;
    uint8_t* FOld = nullptr;
    std::vector<uint8_t*> FKeys;
};

}  // namespace local_peer
