#pragma once
// The managers a table data owns besides its record manager and constraint
// manager: the field manager (field definitions and autoincrement values), the
// index manager (index definitions and the open index objects) and the sequence
// manager (the table's sequences). The table metadata is written by the field,
// index and constraint managers in this order, and read back in the same order.

#include <cstdint>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/Stream.h"
#include "qrd/core/base/QRDIndex.h"
#include "qrd/core/base/QRDMetaDefs.h"
#include "qrd/crypto/streams/QRDWideStringList.h"
#include "qrd/foundation/QRDTypes.h"

namespace qrd {

class TQRDBaseSequenceManager;
class TQRDBaseSession;
class TQRDCursor;
class TQRDDatabaseData;
class TQRDTableData;

class TQRDBaseFieldManager {
public:
    // Empty field definitions, engine version 6.0.
    TQRDBaseFieldManager(TQRDTableData* TableData, TQRDBaseSequenceManager* SequenceManager);
    TQRDBaseFieldManager(const TQRDBaseFieldManager&) = delete;
    TQRDBaseFieldManager& operator=(const TQRDBaseFieldManager&) = delete;
    virtual ~TQRDBaseFieldManager();

    // The field definitions' stream form, with EngineVersion handed to them first.
    virtual void LoadFromStream(platform::TStream& Stream);
    virtual void SaveToStream(platform::TStream& Stream);

    // Fills the autoincrement fields of RecordBuffer: a NULL field takes the next
    // value of its sequence, an explicit value is recorded in the sequence.
    void ApplyAutoIncValuesToRecordBuffer(TQRDBaseSession* Session, uint8_t* RecordBuffer);

    TQRDFieldDefs* FieldDefs() const { return FFieldDefs.get(); }
    TQRDTableData* TableData() const { return FTableData; }
    TQRDBaseSequenceManager* SequenceManager() const { return FSequenceManager; }
    // The database file's engine version, set by the disk table before it loads or saves.
    double EngineVersion() const { return FEngineVersion; }
    void SetEngineVersion(double Value) { FEngineVersion = Value; }

protected:
    std::unique_ptr<TQRDFieldDefs> FFieldDefs;
    TQRDTableData* FTableData;
    TQRDBaseSequenceManager* FSequenceManager;  // not owned
    double FEngineVersion = 6.0;
};

class TQRDBaseIndexManager {
public:
    // No definitions and no open index.
    explicit TQRDBaseIndexManager(TQRDTableData* aTableData);
    TQRDBaseIndexManager(const TQRDBaseIndexManager&) = delete;
    TQRDBaseIndexManager& operator=(const TQRDBaseIndexManager&) = delete;
    // Frees the open index objects, then the definitions.
    virtual ~TQRDBaseIndexManager();

    // The index definitions' stream form, then the stream form of the table's page manager.
    virtual void LoadFromStream(platform::TStream& Stream);
    virtual void SaveToStream(platform::TStream& Stream);
    // Takes the definitions.
    virtual void CreateIndexDefs(TQRDIndexDefs* aIndexDefs);

    bool IsIndexExists(const TQRDWideStringList* FieldNames, const TQRDWideStringList* AscDescList,
                       const TQRDWideStringList* CaseSensitivityList);
    // The object id of the first matching index definition; -1 when none.
    int32_t FindIndex(const TQRDWideStringList* FieldNames, const TQRDWideStringList* AscDescList,
                      const TQRDWideStringList* CaseSensitivityList);
    // Runs also beside an operation of another session: a closing cursor calls it
    // holding only the table's cursor-list lock.
    void ClearIndexCache(int32_t SessionID);
    // The open index object of IndexID, or nil.
    TQRDIndex* FindOpenIndex(int32_t IndexID);
    // Appends and builds a new index; the result is its new object id.
    int32_t CreateIndex(TQRDCursor* Cursor, TQRDIndexDef* IndexDef);
    // The open index object of IndexID, opened first when it is not; 20018 for an
    // unknown id. Virtual so that a test's manager can stand in for it.
    virtual TQRDIndex* OpenIndex(int32_t IndexID);
    void CloseIndex(int32_t IndexID);
    void DropIndex(int32_t SessionID, int32_t IndexID);
    void DropAllIndexes(int32_t SessionID);
    void EmptyIndex(int32_t SessionID, int32_t IndexID);
    void EmptyAllIndexes(int32_t SessionID);
    // Navigation in the order of the index NavigationInfo.IndexID.
    void GetRecordBuffer(int32_t SessionID, TQRDNavigationInfo& NavigationInfo);
    // Every index takes the cursor's record; when one fails, the indexes before it give
    // the record back up before the error leaves (the failed one's own pages are the
    // cancel's to undo).
    void InsertRecord(TQRDCursor* Cursor);
    // Takes the cursor's record out of every index again after a whole InsertRecord,
    // for an insert that failed later; errors are dropped.
    void UndoInsertRecord(TQRDCursor* Cursor) noexcept { DeleteInsertedKeys(Cursor, FIndexDefs->Count()); }
    void UpdateRecord(TQRDCursor* Cursor);
    void DeleteRecord(TQRDCursor* Cursor);
    // IndexFieldCount 0 compares all columns of the index.
    int32_t CompareRecordBuffersByIndex(int32_t IndexID, const uint8_t* Buffer1, const uint8_t* Buffer2,
                                        int32_t IndexFieldCount);
    // Creates every index of a new table, each on a new page of its own.
    void CreateAllIndexes(int32_t SessionID);

    TQRDTableData* TableData() const { return LTableData; }
    TQRDIndexDefs* IndexDefs() const { return FIndexDefs.get(); }
    const std::vector<std::unique_ptr<TQRDIndex>>& OpenIndexList() const { return FOpenIndexList; }

protected:
    TQRDTableData* LTableData;
    std::unique_ptr<TQRDIndexDefs> FIndexDefs;
    // Changed by OpenIndex and CloseIndex, which the table's operations call under
    // the table's operation lock, and walked by ClearIndexCache, which a closing
    // cursor calls without it: FOpenIndexLock guards the list itself. An index
    // object OpenIndex hands out stays valid while its caller holds the operation
    // lock, since only CloseIndex frees one.
    std::vector<std::unique_ptr<TQRDIndex>> FOpenIndexList;

private:
    // The listed index of IndexID, or nil; the caller holds FOpenIndexLock.
    TQRDIndex* FindListedIndex(int32_t IndexID) const;
    // Deletes the cursor's record from the first Count indexes, last first; errors are
    // dropped.
    void DeleteInsertedKeys(TQRDCursor* Cursor, int32_t Count) noexcept;

    // Taken after the table's locks and its cursor-list lock, never before them.
    std::mutex FOpenIndexLock;
    // The index OpenIndex handed out last, or nil: asked first, without FOpenIndexLock
    // (every insert opens its indexes twice). CloseIndex drops it before the index goes;
    // a caller holds the operation lock, so the index it names stays valid meanwhile.
    std::atomic<TQRDIndex*> FLastOpened{nullptr};
};

class TQRDBaseSequenceManager {
public:
    // Empty sequence definitions; object ids come from DatabaseData.
    explicit TQRDBaseSequenceManager(TQRDDatabaseData* DatabaseData);
    TQRDBaseSequenceManager(const TQRDBaseSequenceManager&) = delete;
    TQRDBaseSequenceManager& operator=(const TQRDBaseSequenceManager&) = delete;
    virtual ~TQRDBaseSequenceManager();

    // The definition named SequenceName, else a new one with a new object id.
    TQRDSequenceDef* GetOrCreateSequenceDefByName(const std::u16string& SequenceName);
    TQRDSequenceDef* GetSequenceDef(int32_t SequenceID);
    // The next value; the session keeps it as its last value of the sequence.
    int64_t GetNextVal(TQRDBaseSession* Session, int32_t SequenceID);
    // Records an explicit value past the sequence's last value.
    void GetNextVal(TQRDBaseSession* Session, int32_t SequenceID, int64_t Value);
    int64_t GetLastVal(TQRDBaseSession* Session, int32_t SequenceID);
    // "$S_Autoinc$" or "$S_Linked$", the table name, "$", the column name; a random
    // suffix while the name is taken.
    std::u16string GenerateSequenceName(bool isAutoinc, const std::u16string& ColumnName,
                                        const std::u16string& TableName);

    TQRDSequenceDefs* SequenceDefs() const { return FSequenceDefs.get(); }
    TQRDDatabaseData* DatabaseData() const { return FDatabaseData; }

protected:
    std::unique_ptr<TQRDSequenceDefs> FSequenceDefs;
    TQRDDatabaseData* FDatabaseData;
};

}  // namespace qrd
