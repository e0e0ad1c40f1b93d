// The repair of a damaged table: every record that can still be read is copied,
// buffer to buffer with its BLOB values and autoincrement values, into a new
// table under a generated name, which then takes the damaged table's place.
//
// Read failures are written to the log and end a pass: the copy reads forward
// from the first record until a read fails, then backward from the last record
// until it meets the same place. A record the new table refuses is logged with
// its place, so a log without entries means that nothing was lost, and only then is
// the answer true. When an error escapes the copy itself, the new table is dropped
// and the old one stays.

#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/text/CodePage.h"
#include "platform/text/Exception.h"
#include "platform/text/Format.h"
#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/core/base/QRDSession.h"
#include "qrd/core/local/QRDLocalCursor.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDMessages.h"
#include "qrd/foundation/QRDRoutines.h"
#include "qrd/storage/pages/QRDPageManager.h"

namespace qrd {

namespace {

inline constexpr int32_t ErrRepairShared = 11165;
inline constexpr int32_t ErrRepairReadForward = 11167;
inline constexpr int32_t ErrRepairReadBackward = 11168;
inline constexpr int32_t ErrRepairForeignKeys = 11481;
inline constexpr int32_t MsgBLOBReadFailed = 64829;      // "Error during table repairing. Cannot read BLOB values, field: "
inline constexpr int32_t MsgCannotGetRecord = 65072;     // "Error during table repairing. Cannot get record, PageNo = %d, ..."
inline constexpr int32_t MsgFromFirstFailed = 65073;     // "... Cannot get records from first, table: "
inline constexpr int32_t MsgFromLastFailed = 65074;      // "... Cannot get records from last, table: "
inline constexpr int32_t MsgCannotCreateTable = 65075;   // "Error - repair table failed. Cannot create new table: "
inline constexpr int32_t MsgInsertFailed = 65103;        // "Error during table repairing. Cannot insert recird, field :"
inline constexpr int32_t MsgForeignKeysViolated = 65147; // "Cannot delete table '%s' - foreign key constraint(s) violated"

constexpr std::u16string_view InsertRefusedText =
    u"Error during table repairing. Cannot insert record (PageNo = %d, PageItemNo = %d), table: ";
constexpr std::string_view CRLF = "\r\n";

std::string Ansi(std::u16string_view Text) { return platform::WideToAnsi(Text); }

// One log entry: the text, the table's name, then the error's message, each line
// ending in CR LF.
void LogEntry(std::string& Log, std::u16string_view Text, const std::u16string& TableName,
              const std::u16string& Message) {
    Log += Ansi(Text);
    Log += Ansi(TableName);
    Log += CRLF;
    Log += Ansi(Message);
    Log += CRLF;
}

// The visible field that stands for table field FieldNo (-1 when none).
int32_t VisibleNumber(const TQRDFieldDefs* Visible, int32_t FieldNo) {
    for (int32_t v = 0; Visible != nullptr && v < Visible->Count(); ++v)
        if (Visible->FieldDef(v)->FieldNoReference == FieldNo) return v;
    return -1;
}

// The largest (or, for a negative increment, smallest) value copied into each
// autoincrement field whose sequence is not cycled.
struct TAutoincTrack {
    int32_t FieldNo;
    bool Descending;
    int64_t Value = 0;
};

// A current and an edit record buffer lent to a cursor for a scope; the cursor's
// own buffers come back afterwards.
class TLentBuffers {
public:
    explicit TLentBuffers(TQRDCursor& Cursor)
        : FCursor(Cursor), FOldCurrent(Cursor.CurrentRecordBuffer()), FOldEdit(Cursor.EditRecordBuffer()) {
        FCurrent = Cursor.AllocateRecordBuffer();
        try {
            FEdit = Cursor.AllocateRecordBuffer();
        } catch (...) {
            Cursor.FreeRecordBuffer(FCurrent);
            throw;
        }
        std::memset(FCurrent, 0, static_cast<size_t>(Cursor.RecordBufferSize()));
        std::memset(FEdit, 0, static_cast<size_t>(Cursor.RecordBufferSize()));
        Cursor.SetCurrentRecordBuffer(FCurrent);
        Cursor.SetEditRecordBuffer(FEdit);
    }
    ~TLentBuffers() {
        FCursor.SetCurrentRecordBuffer(FOldCurrent);
        FCursor.SetEditRecordBuffer(FOldEdit);
        FCursor.FreeRecordBuffer(FCurrent);
        FCursor.FreeRecordBuffer(FEdit);
    }
    TLentBuffers(const TLentBuffers&) = delete;
    TLentBuffers& operator=(const TLentBuffers&) = delete;

private:
    TQRDCursor& FCursor;
    uint8_t* FOldCurrent;
    uint8_t* FOldEdit;
    uint8_t* FCurrent = nullptr;
    uint8_t* FEdit = nullptr;
};

// Closes a cursor, ignoring its errors.
void CloseQuietly(TQRDCursor& Cursor) noexcept {
    try {
        Cursor.CloseTable();
    } catch (...) {
    }
}

// Drops the new table, ignoring its errors.
void DropQuietly(TQRDLocalCursor& Cursor) noexcept {
    try {
        Cursor.DeleteTable(false);
    } catch (...) {
    }
}

}  // namespace

// The state of one repair's copy.
struct TQRDLocalCursor::TRepairCopy {
    TQRDLocalCursor& Target;
    std::string& Log;
    std::vector<TAutoincTrack> Autoinc;
    bool FirstRecord = true;
};

bool TQRDLocalCursor::RepairTable(std::string& Log, void* NewSession, TQRDConstraintDefs* ConstraintDefs) {
    CloseTable();
    if (FInMemory || FTemporary) return true;
    if (!FExclusive) RaiseQRDError(ErrRepairShared, LocalMsgNotExclusive, {FTableName});
    try {
        OpenTableByFieldDefs(nullptr, nullptr, nullptr);
        InternalInitFieldDefs();
    } catch (...) {
        CloseQuietly(*this);
        return false;
    }
    // Without a new session the old table is deleted at the end, which a table
    // with foreign keys refuses: refused here, before anything is made.
    if (NewSession == nullptr && FConstraintDefs != nullptr &&
        (FConstraintDefs->ForeignKeysExists || FConstraintDefs->ForeignKeysActionsExists)) {
        CloseQuietly(*this);
        RaiseQRDError(ErrRepairForeignKeys, MsgForeignKeysViolated, {FTableName});
    }

    // Repaired in its own file, the repair is one atomic change of it: a process that
    // dies in the middle leaves the table as it was or repaired, never both or neither.
    std::optional<TQRDAtomicChange> change;
    if (NewSession == nullptr) {
        try {
            change.emplace(FDatabaseData != nullptr ? FDatabaseData->PageManager() : nullptr);
        } catch (...) {
            CloseQuietly(*this);
            throw;
        }
    }
    auto target = std::make_unique<TQRDLocalCursor>();
    target->SetDirectSetAutoInc(true);
    target->SetInMemory(false);
    target->SetTemporary(false);
    target->SetExclusive(true);
    target->SetSession(NewSession != nullptr ? static_cast<TQRDBaseSession*>(NewSession) : FSession);
    target->SetComment(FComment);
    if (!CreateRepairTable(*target, Log, ConstraintDefs)) {
        CloseQuietly(*this);
        return false;
    }

    const size_t logAtCopy = Log.size();
    std::exception_ptr copyError;
    try {
        CopyRecordsForRepair(*target, Log);
    } catch (...) {
        copyError = std::current_exception();
    }
    CloseQuietly(*target);
    CloseQuietly(*this);
    if (copyError) {
        // The old table stays as it was; the partial copy goes.
        DropQuietly(*target);
        std::rethrow_exception(copyError);
    }
    if (NewSession == nullptr) {
        try {
            DeleteTable(false);
        } catch (...) {
            DropQuietly(*target);
            throw;
        }
    }
    // A failed rename leaves the records under the generated name, which the error names.
    target->RenameTable(FTableName);
    if (change) change->End(false);
    // The readable records took the table's place; a record the log names is lost.
    return Log.size() == logAtCopy;
}

bool TQRDLocalCursor::CreateRepairTable(TQRDLocalCursor& Target, std::string& Log,
                                        TQRDConstraintDefs* ConstraintDefs) {
    TQRDBaseSession* session = Target.Session();
    const std::u16string stem = FTableName + u"_REPAIRED_";
    std::u16string name = MakeUniqueName(stem);
    bool created = false;
    try {
        while (session->TableExists(name)) name = MakeUniqueName(stem);
        Target.SetTableName(name);
        // Copies, since the creation changes the definitions it is given.
        TQRDFieldDefs fields;
        fields.Assign(*FFieldDefs);
        TQRDIndexDefs indexes;
        if (TQRDIndexDefs* own = GetIndexDefs(); own != nullptr) indexes.Assign(*own);
        TQRDConstraintDefs constraints;
        if (FConstraintDefs != nullptr) constraints.Assign(*FConstraintDefs);
        // The caller adds the foreign keys back later.
        if (ConstraintDefs != nullptr) constraints.ExtractForeignKeys(ConstraintDefs);
        Target.CreateTable(&fields, &indexes, &constraints);
        created = true;
        Target.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
        Target.InternalInitFieldDefs();
    } catch (...) {
        Log += Ansi(QRDMessageText(MsgCannotCreateTable));
        Log += Ansi(name);
        Log += CRLF;
        CloseQuietly(Target);
        if (created) DropQuietly(Target);
        return false;
    }
    return true;
}

namespace {

// A record the repair cannot read is reported by the repair with the place it reached;
// the read's own error is not needed for that.
TQRDGetRecordResult ReadOrError(TQRDLocalCursor& Cursor, TQRDGetRecordMode Mode) {
    try {
        return Cursor.GetRecordBuffer(Mode);
    } catch (const platform::Exception&) {
        return grrError;
    }
}

}  // namespace

void TQRDLocalCursor::CopyRecordsForRepair(TQRDLocalCursor& Target, std::string& Log) {
    TRepairCopy copy{Target, Log, {}};
    for (int32_t i = 0; i < FFieldDefs->Count(); ++i) {
        const TQRDFieldDef* def = FFieldDefs->FieldDef(i);
        if (IsAutoincFieldType(def->AdvancedFieldType) && !def->AutoincCycled)
            copy.Autoinc.push_back({i, def->AutoincIncrement < 0});
    }
    FRepair = true;
    struct TResetRepair {
        bool& Flag;
        ~TResetRepair() { Flag = false; }
    } resetRepair{FRepair};
    TLentBuffers ownBuffers(*this);
    TLentBuffers targetBuffers(Target);

    try {
        InternalFirst();
        for (;;) {
            const TQRDGetRecordResult read = ReadOrError(*this, grmNext);
            if (read == grrEOF) break;
            if (read != grrOK)
                RaiseQRDError(ErrRepairReadForward, MsgCannotGetRecord,
                              {CurrentRecordID.PageNo, static_cast<int32_t>(CurrentRecordID.PageItemNo)});
            CopyRecordForRepair(copy);
        }
    } catch (const platform::Exception& e) {
        LogEntry(Log, QRDMessageText(MsgFromFirstFailed), FTableName, e.Message());
        // Backward from the last record until the place the forward pass reached.
        const TQRDRecordID reached = CurrentRecordID;
        const bool reachedNothing = FirstPosition;
        try {
            InternalLast();
            for (;;) {
                const TQRDGetRecordResult read = ReadOrError(*this, grmPrior);
                if (read == grrBOF) break;
                if (read != grrOK)
                    RaiseQRDError(ErrRepairReadBackward, MsgCannotGetRecord,
                                  {CurrentRecordID.PageNo, static_cast<int32_t>(CurrentRecordID.PageItemNo)});
                if (!reachedNothing && CurrentRecordID.PageNo == reached.PageNo &&
                    CurrentRecordID.PageItemNo == reached.PageItemNo)
                    break;
                CopyRecordForRepair(copy);
            }
        } catch (const platform::Exception& backward) {
            LogEntry(Log, QRDMessageText(MsgFromLastFailed), FTableName, backward.Message());
        }
    }
    // The largest values copied become the new table's last values.
    if (!copy.FirstRecord)
        for (const TAutoincTrack& track : copy.Autoinc) Target.SetLastAutoincValue(track.Value, track.FieldNo);
}

void TQRDLocalCursor::CopyRecordForRepair(TRepairCopy& Copy) {
    TQRDLocalCursor& target = Copy.Target;
    ProcessMessagesIfDue();
    std::u16string fieldName;
    try {
        std::memcpy(target.CurrentRecordBuffer(), FCurrentRecordBuffer, static_cast<size_t>(FRecordBufferSize));
        target.InternalInsert();
        bool streamsUsed = false;
        if (FFieldDefs->VarcharOrBLOBFieldsExists())
            for (int32_t i = 0; i < FFieldDefs->Count(); ++i) {
                const TQRDFieldDef* def = FFieldDefs->FieldDef(i);
                if (!IsBLOBFieldType(def->BaseFieldType)) continue;
                fieldName = def->Name();
                streamsUsed = true;
                CopyBLOBForRepair(Copy, i);
            }
        target.InternalPost(true);
        if (target.ErrorCode() != 0) {
            // Never dropped silently: the log names the record's place.
            Copy.Log += Ansi(platform::Format(InsertRefusedText, {CurrentRecordID.PageNo,
                                                                  static_cast<int32_t>(CurrentRecordID.PageItemNo)})
                                 .value_or(std::u16string(InsertRefusedText)));
            Copy.Log += Ansi(FTableName);
            Copy.Log += CRLF;
            Copy.Log += Ansi(target.ErrorMessage());
            Copy.Log += CRLF;
        } else {
            TQRDVariant value;
            for (TAutoincTrack& track : Copy.Autoinc) {
                fieldName = FFieldDefs->FieldDef(track.FieldNo)->Name();
                target.GetFieldValue(value, track.FieldNo, true, false);
                if (value.IsNull()) continue;
                const int64_t copied = value.AsInt64();
                if (Copy.FirstRecord || (track.Descending ? copied < track.Value : copied > track.Value))
                    track.Value = copied;
            }
            Copy.FirstRecord = false;
        }
        if (streamsUsed) ClearBLOBStreams(false);
    } catch (const platform::Exception& e) {
        LogEntry(Copy.Log, QRDMessageText(MsgInsertFailed), fieldName + u"." + FTableName, e.Message());
    }
}

void TQRDLocalCursor::CopyBLOBForRepair(TRepairCopy& Copy, int32_t FieldNo) {
    TQRDLocalCursor& target = Copy.Target;
    const int32_t own = VisibleNumber(FVisibleFieldDefs.get(), FieldNo);
    const int32_t theirs = VisibleNumber(target.VisibleFieldDefs(), FieldNo);
    TQRDStream* writer = target.InternalCreateBlobStream(true, theirs, bomWrite);
    try {
        TQRDStream* reader = InternalCreateBlobStream(false, own, bomRead);
        try {
            writer->LoadFromStream(*reader);
        } catch (...) {
            FreeBLOBStream(reader);
            throw;
        }
        FreeBLOBStream(reader);
        writer->SetModified(true);
    } catch (const platform::Exception& e) {
        writer->Reset();
        writer->SetModified(true);
        LogEntry(Copy.Log, QRDMessageText(MsgBLOBReadFailed),
                 FFieldDefs->FieldDef(FieldNo)->Name() + u"." + FTableName, e.Message());
    }
    target.InternalCloseBLOB(theirs);
}

}  // namespace qrd
