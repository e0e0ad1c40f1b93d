// The local cursor's table repair: the readable records copied into a new table N,
// which then takes the old table's place.
//
// The records are read in repair mode, first forward from the start; when that scan
// fails, backward from the end up to where the forward scan stopped. A record that
// cannot be read or inserted is named in the log and left out; an error that escapes
// the copy (memory exhausted, for example) deletes N's table and leaves the old table
// as it was. The answer is true only when every record came over. A table that takes part in a foreign key is refused before N is made,
// since its deletion at the end would be refused.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/text/CodePage.h"
#include "platform/text/Exception.h"
#include "qr4/core/local/QR4LocalEngine.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Messages.h"
#include "qr4/foundation/QR4Types.h"

namespace qr4 {

namespace {

inline constexpr int32_t ErrRepairNotExclusive = 11165;
inline constexpr int32_t ErrRepairForwardRead = 11167;
inline constexpr int32_t ErrRepairBackwardRead = 11168;
inline constexpr int32_t ErrRepairForeignKeys = 11481;
inline constexpr int32_t MsgDeleteTableFK = 64582;  // "Cannot delete table '%s' - foreign key constraint(s) violated"
inline constexpr const char* CRLF = "\r\n";
inline constexpr const char* RepairedSuffix = "_REPAIRED_";

std::string MessageOf(const platform::Exception& E) { return platform::WideToAnsi(E.Message()); }

bool HasForeignKeys(const TQR4ConstraintDefs* Defs) {
    if (Defs == nullptr) return false;
    for (int32_t i = 0; i < Defs->Count(); ++i) {
        const TQR4ConstraintType type = Defs->GetItem(i)->ConstraintType;
        if (type == ctFK || type == ctFKAction) return true;
    }
    return false;
}

bool IsAutoincType(TQR4AdvancedFieldType T) { return T >= aftAutoInc && T <= aftAutoIncCardinal; }

// The table name cut so that it, the suffix and the unique part fit a short string.
std::string RepairTableName(const std::string& TableName) {
    const std::string unique = MakeUniqueName("");
    const std::string suffix = RepairedSuffix + unique;
    const size_t room = ShortStringMaxLength > static_cast<int32_t>(suffix.size())
                            ? static_cast<size_t>(ShortStringMaxLength) - suffix.size()
                            : 0;
    return TableName.substr(0, std::min(room, TableName.size())) + suffix;
}

// A record buffer of a cursor that takes the place of its current one while the copy
// runs; the cursor gets its own back afterwards.
class TCurrentBufferScope {
public:
    explicit TCurrentBufferScope(TQR4Cursor& Cursor) : FCursor(Cursor), FSaved(Cursor.FCurrentRecordBuffer) {
        FBuffer = FCursor.AllocateRecordBuffer();
        std::memset(FBuffer, 0, static_cast<size_t>(FCursor.FRecordBufferSize));
        FCursor.FCurrentRecordBuffer = FBuffer;
    }
    ~TCurrentBufferScope() {
        FCursor.FCurrentRecordBuffer = FSaved;
        FCursor.FreeRecordBuffer(FBuffer);
    }
    TCurrentBufferScope(const TCurrentBufferScope&) = delete;
    TCurrentBufferScope& operator=(const TCurrentBufferScope&) = delete;

private:
    TQR4Cursor& FCursor;
    uint8_t* FSaved;
    uint8_t* FBuffer = nullptr;
};

// The copy of the readable records of Source into N (both open, with the same fields).
class TRepairCopy {
public:
    TRepairCopy(TQR4LocalCursor& Source, TQR4Cursor& N, std::string& Log) : FSource(Source), FN(N), FLog(Log) {
        for (int32_t i = 0; i < FSource.FFieldDefs->Count(); ++i) {
            const TQR4FieldDef* field = FSource.FFieldDefs->GetItem(i);
            if (IsAutoincType(field->AdvancedFieldType) && !field->AutoincCycled)
                FSlots.push_back({i, field->AutoincIncrement < 0, 0});
        }
    }

    void Run() {
        FSource.FRepair = true;
        try {
            TCurrentBufferScope sourceBuffer(FSource);
            TCurrentBufferScope newBuffer(FN);
            if (!ForwardScan()) BackwardScan();
        } catch (...) {
            FSource.FRepair = false;
            throw;
        }
        FSource.FRepair = false;
        // The repaired table continues its sequences after the copied values.
        if (FCopied > 0)
            for (const TSlot& slot : FSlots) FN.SetLastAutoincValue(slot.Value, slot.FieldNo);
    }

private:
    struct TSlot {
        int32_t FieldNo;
        bool Descending;
        int64_t Value;
    };

    // True when the scan reached the end; a read error is logged.
    bool ForwardScan() {
        try {
            FSource.InternalFirst();
            for (;;) {
                const TQR4GetRecordResult result = FSource.GetRecordBuffer(grmNext);
                if (result == grrEOF) return true;
                if (result == grrError) RaiseReadError(ErrRepairForwardRead);
                if (result == grrOK) CopyRecord();
            }
        } catch (const platform::Exception& e) {
            FLog += std::string(QR4MessageText(LocalMsgRepairFromFirst)) + FSource.TableName() + CRLF + MessageOf(e) +
                    CRLF;
            return false;
        }
    }

    // From the end back to the record where the forward scan stopped.
    void BackwardScan() {
        const TQR4RecordID stop = FSource.CurrentRecordID;
        const bool forwardRead = FRead > 0 && !FSource.FirstPosition;
        try {
            FSource.InternalLast();
            for (;;) {
                const TQR4GetRecordResult result = FSource.GetRecordBuffer(grmPrior);
                if (forwardRead && FSource.CurrentRecordID == stop) return;
                if (result == grrBOF) return;
                if (result == grrError) RaiseReadError(ErrRepairBackwardRead);
                if (result == grrOK) CopyRecord();
            }
        } catch (const platform::Exception& e) {
            FLog += std::string(QR4MessageText(LocalMsgRepairFromLast)) + FSource.TableName() + CRLF + MessageOf(e) +
                    CRLF;
        }
    }

    [[noreturn]] void RaiseReadError(int32_t Code) {
        const TQR4RecordID& id = FSource.CurrentRecordID;
        RaiseQR4ErrorText(Code, std::string(QR4MessageText(LocalMsgRepairCannotGetRecord)) + "%s",
                          {id.PageNo, int32_t{id.PageItemNo}, FSource.TableName()});
    }

    // One record into N; its failure is logged and the scan goes on.
    void CopyRecord() {
        ++FRead;
        try {
            std::memcpy(FN.FCurrentRecordBuffer, FSource.FCurrentRecordBuffer,
                        static_cast<size_t>(FSource.FRecordBufferSize));
            FN.InternalInsert();
            if (FSource.FFieldDefs->VarcharOrBLOBFieldsExists()) CopyBLOBValues();
            FN.InternalPost(true);
            if (FN.FErrorCode != 0) {
                // The refused record's BLOB values go with it.
                FN.InternalCancel(true);
                const TQR4RecordID& id = FSource.CurrentRecordID;
                FLog += "Error during table repairing. Cannot insert record (PageNo = " + std::to_string(id.PageNo) +
                        ", PageItemNo = " + std::to_string(id.PageItemNo) + "), table: " + FSource.TableName() + CRLF +
                        FN.FErrorMessage + CRLF;
                return;
            }
            TakeAutoincValues();
            ++FCopied;
        } catch (const platform::Exception& e) {
            CancelQuietly();
            FLog += std::string(QR4MessageText(LocalMsgRepairCannotInsert)) + FSource.TableName() + CRLF +
                    MessageOf(e) + CRLF;
        }
    }

    void CancelQuietly() noexcept {
        try {
            FN.InternalCancel(true);
        } catch (...) {
        }
    }

    // Each BLOB value read whole from the old table and written through N's stream; a
    // value that cannot be read is stored empty.
    void CopyBLOBValues() {
        for (int32_t i = 0; i < FSource.FFieldDefs->Count(); ++i) {
            if (!IsBLOBFieldType(FSource.FFieldDefs->GetItem(i)->BaseFieldType)) continue;
            TQR4Stream* writer = FN.InternalCreateBlobStream(true, i, bomWrite);
            try {
                std::vector<uint8_t> bytes = ReadBLOB(i);
                if (!bytes.empty()) writer->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
            } catch (const platform::Exception&) {
                writer->SetSize(0);
            }
            writer->SetModified(true);
            FN.InternalCloseBLOB(i);
        }
    }

    // Through a read stream of the table field that never joins the cursor's list.
    std::vector<uint8_t> ReadBLOB(int32_t FieldNo) {
        const std::unique_ptr<TQR4Stream> reader =
            FSource.TableData()->InternalCreateBlobStream(&FSource, false, FieldNo, bomRead);
        std::vector<uint8_t> bytes;
        if (reader == nullptr) return bytes;
        bytes.resize(static_cast<size_t>(reader->Size()));
        reader->SetPosition(0);
        if (!bytes.empty()) reader->ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        return bytes;
    }

    // The inserted values of the non-cycled autoincrement fields: the first record sets
    // each slot, later ones keep the larger value (the smaller one for a negative
    // increment).
    void TakeAutoincValues() {
        for (TSlot& slot : FSlots) {
            TQR4Variant value;
            FN.GetFieldValue(value, slot.FieldNo, true, true);
            if (value.IsNull()) continue;
            const int64_t v = value.AsInt64();
            if (FCopied == 0)
                slot.Value = v;
            else
                slot.Value = slot.Descending ? std::min(slot.Value, v) : std::max(slot.Value, v);
        }
    }

    TQR4LocalCursor& FSource;
    TQR4Cursor& FN;
    std::string& FLog;
    std::vector<TSlot> FSlots;
    int64_t FRead = 0;
    int64_t FCopied = 0;
};

// Closes the cursor and deletes its table, dropping every error.
void DropQuietly(TQR4Cursor& Cursor) noexcept {
    try {
        Cursor.CloseTable();
    } catch (...) {
    }
    try {
        Cursor.DeleteTable(false);
    } catch (...) {
    }
}

// Whether the session still reports the table; false when it cannot tell, so that
// the copy is kept.
bool OldTableRemains(TQR4Cursor& Cursor, const std::string& Name) noexcept {
    try {
        return Cursor.FSession->TableExists(Name);
    } catch (...) {
        return false;
    }
}

}  // namespace

bool TQR4LocalCursor::RepairTable(std::string& Log, TQR4BaseSession* NewSession) {
    if (FInMemory || FTemporary) return true;
    if (!FExclusive) RaiseQR4Error(ErrRepairNotExclusive, LocalMsgNotExclusive, {FTableName});
    try {
        OpenTableByFieldDefs(nullptr, nullptr, nullptr);
        InternalInitFieldDefs();
    } catch (const platform::Exception&) {
        return false;
    }
    if (HasForeignKeys(FConstraintDefs.get())) RaiseQR4Error(ErrRepairForeignKeys, MsgDeleteTableFK, {FTableName});

    auto n = std::make_unique<TQR4LocalCursor>();
    n->FSession = NewSession != nullptr ? NewSession : FSession;
    n->FInMemory = false;
    n->FTemporary = false;
    n->FExclusive = true;
    do {
        n->SetTableName(RepairTableName(FTableName));
    } while (n->FSession->TableExists(n->TableName()));

    // N's table takes copies: creating a table assigns ids and root pages.
    TQR4FieldDefs fields;
    fields.Assign(*FFieldDefs);
    TQR4IndexDefs indexes;
    if (TQR4IndexDefs* own = GetIndexDefs(); own != nullptr) indexes.Assign(*own);
    TQR4ConstraintDefs constraints;
    if (FConstraintDefs != nullptr) constraints.Assign(*FConstraintDefs);
    bool created = false;
    try {
        n->CreateTable(&fields, &indexes, &constraints);
        created = true;
        n->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
        n->InternalInitFieldDefs();
    } catch (const platform::Exception&) {
        Log += std::string(QR4MessageText(LocalMsgRepairCannotCreate)) + n->TableName() + CRLF;
        if (created) DropQuietly(*n);
        return false;
    }

    const size_t logAtCopy = Log.size();
    try {
        TRepairCopy(*this, *n, Log).Run();
        n->CloseTable();
        CloseTable();
    } catch (...) {
        DropQuietly(*n);
        throw;
    }
    const std::string oldName = FTableName;
    try {
        DeleteTable(false);
    } catch (...) {
        // N's copy goes only while the old table is still there: a deletion that failed
        // after the table left the file keeps the copy under N's name.
        if (OldTableRemains(*this, oldName)) DropQuietly(*n);
        throw;
    }
    // Should the rename fail, the copied records stay in N's table under N's name.
    n->RenameTable(oldName);
    // The readable records took the table's place; a record the log names is lost.
    return Log.size() == logAtCopy;
}

}  // namespace qr4
