#pragma once
// The manager bases a table data owns: the abstract record manager the disk, memory and
// temporary record stores implement; the field manager, which owns the field
// definitions and fills default and autoincrement values into new records; and the
// sequence manager, which owns a table's sequences and hands out their values per
// session.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/Stream.h"
#include "qr4/core/base/QR4MetaDefs.h"
#include "qr4/foundation/QR4CriticalSection.h"
#include "qr4/foundation/QR4Records.h"
#include "qr4/foundation/QR4Types.h"

namespace qr4 {

class TQR4BaseSession;
class TQR4DatabaseData;
class TQR4TableData;
class TQR4BaseSequenceManager;

class TQR4BaseRecordManager : public TQR4LockOwner {
public:
    TQR4BaseRecordManager() = default;
    ~TQR4BaseRecordManager() override = default;
    TQR4BaseRecordManager(const TQR4BaseRecordManager&) = delete;
    TQR4BaseRecordManager& operator=(const TQR4BaseRecordManager&) = delete;

    std::string ClassName() const override { return "TQR4BaseRecordManager"; }

    // Virtual operations in slot order. RecordBuffer is a memory record buffer in the
    // field list's layout.
    virtual int64_t GetRecordCount() { return FRecordCount; }
    virtual void Empty(int32_t SessionID) = 0;
    virtual bool AddRecord(uint8_t* RecordBuffer, TQR4RecordID& RecordID, int32_t SessionID) = 0;
    // A record store that cannot update answers false and touches nothing.
    virtual bool UpdateRecord(uint8_t* RecordBuffer, const TQR4RecordID& RecordID, int32_t SessionID);
    virtual bool DeleteRecord(TQR4RecordID& RecordID, int32_t SessionID);
    virtual bool IsRecordExists(TQR4RecordID& RecordID, int32_t SessionID) = 0;
    virtual void GetRecordBuffer(TQR4NavigationInfo& NavigationInfo) = 0;
    virtual int64_t GetApproximateRecNo(const TQR4RecordID& RecordID, int32_t SessionID) = 0;
    virtual void LoadFromStream(platform::TStream& Stream);
    virtual void SaveToStream(platform::TStream& Stream);
    virtual void AddLoadedRecord(uint8_t* RecordBuffer, int64_t& RecordPos);

    // Takes ThreadSync for writing or for reading; Unlock releases it. Inline: the record
    // reads take it around every record.
    void Lock(bool WriteMode) {
        if (WriteMode)
            FThreadSync->WaitAndLockForWrite();
        else
            FThreadSync->WaitAndLockForRead();
    }
    void Unlock() { FThreadSync->Unlock(); }

    TQR4ReadWriteThreadSync* ThreadSync() const { return FThreadSync.get(); }
    int32_t RecordBufferSize() const { return FRecordBufferSize; }
    void SetRecordBufferSize(int32_t Value) { FRecordBufferSize = Value; }
    bool Repair() const { return FRepair; }
    void SetRepair(bool Value) { FRepair = Value; }

protected:
    std::unique_ptr<TQR4ReadWriteThreadSync> FThreadSync;  // made by the implementing class
    int32_t FRecordBufferSize = 0;
    int64_t FRecordCount = 0;
    bool FRepair = false;
};

class TQR4BaseFieldManager {
public:
    // A new empty field list; EngineVersion 4.97.
    TQR4BaseFieldManager(TQR4TableData* TableData, TQR4BaseSequenceManager* SequenceManager);
    virtual ~TQR4BaseFieldManager() = default;
    TQR4BaseFieldManager(const TQR4BaseFieldManager&) = delete;
    TQR4BaseFieldManager& operator=(const TQR4BaseFieldManager&) = delete;

    // The field list with EngineVersion copied into it first.
    virtual void LoadFromStream(platform::TStream& Stream);
    virtual void SaveToStream(platform::TStream& Stream);

    // Fills each field that has a default (cut to the field: text so that its
    // terminator fits) and, when InsertMode, each autoincrement field with the next
    // value of its sequence, clearing their NULL bits. A value that its field's storage
    // type cannot hold raises 30009 with the sequence's name, leaving that field and its
    // bit as they were and the sequence advanced; the fields before it stay filled.
    // Given Unnumbered, such a field is listed there instead (with the overflow, the
    // sequence put back as it was) and the other fields are filled: a record that
    // brings its own value never needs one from an exhausted sequence.
    // Every insert passes here: a list with neither returns before the loop's set-up.
    void ApplyDefaultValuesToRecordBuffer(TQR4BaseSession* Session, uint8_t* RecordBuffer, bool InsertMode,
                                          std::vector<TQR4UnnumberedField>* Unnumbered = nullptr) {
        if (FFieldDefs->AutoIncFieldsExists() || FFieldDefs->DefaultValuesExists())
            ApplyFieldDefaults(Session, RecordBuffer, InsertMode, Unnumbered);
    }

    TQR4FieldDefs& FieldDefs() const { return *FFieldDefs; }
    TQR4TableData* TableData() const { return FTableData; }
    TQR4BaseSequenceManager* SequenceManager() const { return FSequenceManager; }
    double EngineVersion = QR4EngineVersion;

private:
    // The loop of ApplyDefaultValuesToRecordBuffer over a list with a default or an
    // autoincrement field.
    void ApplyFieldDefaults(TQR4BaseSession* Session, uint8_t* RecordBuffer, bool InsertMode,
                            std::vector<TQR4UnnumberedField>* Unnumbered);

    std::unique_ptr<TQR4FieldDefs> FFieldDefs;
    TQR4TableData* FTableData;
    TQR4BaseSequenceManager* FSequenceManager;
};

class TQR4BaseSequenceManager {
public:
    // A new empty sequence list; DatabaseData hands out the object ids of new sequences.
    explicit TQR4BaseSequenceManager(TQR4DatabaseData* DatabaseData);
    virtual ~TQR4BaseSequenceManager() = default;
    TQR4BaseSequenceManager(const TQR4BaseSequenceManager&) = delete;
    TQR4BaseSequenceManager& operator=(const TQR4BaseSequenceManager&) = delete;

    // Virtual operations in slot order.
    // The sequence of that object id; 30013 when none.
    virtual TQR4SequenceDef* GetSequenceDef(int32_t SequenceID);
    // Steps the sequence (30010 when none; 30009 passes through) and keeps the value
    // in the session under the sequence's name.
    virtual int64_t GetNextVal(TQR4BaseSession* Session, int32_t SequenceID);
    // The session's last value of the sequence (30011 when none); 30012 when this
    // session never took one.
    virtual int64_t GetLastVal(TQR4BaseSession* Session, int32_t SequenceID);

    // The sequence of that name (any case), else a new one with the defaults, the name
    // cut to 255 characters and a fresh object id of the database data.
    TQR4SequenceDef* GetOrCreateSequenceDefByName(std::string_view SequenceName);
    // "$S_Autoinc$" or "$S_Linked$", the table name, "$", the column name; when a
    // sequence has that name, the first such text followed by a random number 0..65534
    // that no sequence has.
    std::string GenerateSequenceName(bool isAutoinc, std::string_view ColumnName, std::string_view TableName) const;

    TQR4SequenceDefs& SequenceDefs() const { return *FSequenceDefs; }
    void SetSequenceDefs(std::unique_ptr<TQR4SequenceDefs> Value) { FSequenceDefs = std::move(Value); }
    TQR4DatabaseData* DatabaseData() const { return FDatabaseData; }

private:
    TQR4SequenceDef* FindSequence(int32_t SequenceID, int32_t NotFoundCode) const;

    std::unique_ptr<TQR4SequenceDefs> FSequenceDefs;
    TQR4DatabaseData* FDatabaseData;
};

}  // namespace qr4
