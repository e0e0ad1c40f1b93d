/*
 * Maintains the field, index and sequence definitions behind a table and applies record changes to
 * them. Autoincrement fields are filled straight in the raw record buffer, each from the sequence
 * its definition names by object ID. Index definitions and open index objects are kept apart: an
 * object is opened from its definition on demand, stays in a list guarded by FOpenIndexLock, and
 * is freed by CloseIndex or with the manager. FLastOpened is a shortcut into that list, so the two
 * must change together. Sequence values go both to the shared definition and to the asking
 * session, which is where a session's last value is read from later.
 */
#include "qrd/core/base/QRDTableManagers.h"

#include <cstring>

#include "platform/os/Random.h"
#include "qrd/core/base/QRDCreators.h"
#include "qrd/core/base/QRDCursor.h"
#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/core/base/QRDSession.h"
#include "qrd/core/base/QRDTableData.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/storage/pages/QRDPageArrays.h"
#include "qrd/storage/pages/QRDPageManager.h"

namespace qrd {

namespace {

// Message numbers are separate from error codes: this one goes out with 30010, 30011, 30013 or
// 12296, depending on which method searched for the sequence.
constexpr int32_t MsgSequenceNotFound = 64741;    // "Sequence #%d not found"
constexpr int32_t MsgNoSequenceLastValue = 64742;  // "No SequenceLastValue in session for sequence '%s'. ..."
constexpr int32_t MsgIndexNotFound = 64797;        // "Index not found"
constexpr int32_t MsgCannotFindIndexByID = 64993;  // "Cannot find index by ID = %d"

bool IsSignedBaseType(TQRDBaseFieldType Type) {
    return Type == bftSignedInt8 || Type == bftSignedInt16 || Type == bftSignedInt32 || Type == bftSignedInt64;
}

// The record buffer starts with one bit per field, lowest bit first, and a set bit means null:
// field 10 is bit 2 of byte 1.
bool IsNullBitSet(const uint8_t* RecordBuffer, int32_t FieldNo) {
    return (RecordBuffer[FieldNo / 8] & (1u << (FieldNo % 8))) != 0;
}

void ClearNullBit(uint8_t* RecordBuffer, int32_t FieldNo) {
    RecordBuffer[FieldNo / 8] = static_cast<uint8_t>(RecordBuffer[FieldNo / 8] & ~(1u << (FieldNo % 8)));
}

// The little-endian integer of Size bytes at Data, sign-extended for a signed
// base type and zero-extended otherwise.
int64_t ReadExplicitValue(const uint8_t* Data, int32_t Size, TQRDBaseFieldType Type) {
    uint64_t value = 0;
    // Of a field wider than eight bytes only the first eight are read, as the result has no room
    // for more.
    const int32_t n = Size < 8 ? Size : 8;
    for (int32_t i = 0; i < n; ++i) value |= static_cast<uint64_t>(Data[i]) << (8 * i);
    // With the bytes FE FF, a signed type gives -2 and an unsigned one 65534. The test n > 0 keeps
    // Data[n - 1] inside the field, and n < 8 keeps the shift below 64 bits, where it would be
    // undefined.
    if (IsSignedBaseType(Type) && n > 0 && n < 8 && (Data[n - 1] & 0x80) != 0) value |= ~0ULL << (8 * n);
    return static_cast<int64_t>(value);
}

// The counterpart of ReadExplicitValue: the low bytes go first and the high bytes that do not fit
// are dropped, so 300 in a one-byte field is stored as 44. Bytes after the eighth keep their
// content.
void WriteValue(uint8_t* Data, int32_t Size, int64_t Value) {
    const auto v = static_cast<uint64_t>(Value);
    const int32_t n = Size < 8 ? Size : 8;
    for (int32_t i = 0; i < n; ++i) Data[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// ---- Field manager ----

TQRDBaseFieldManager::TQRDBaseFieldManager(TQRDTableData* TableData, TQRDBaseSequenceManager* SequenceManager)
    : FFieldDefs(std::make_unique<TQRDFieldDefs>()), FTableData(TableData), FSequenceManager(SequenceManager) {}

TQRDBaseFieldManager::~TQRDBaseFieldManager() = default;

void TQRDBaseFieldManager::LoadFromStream(platform::TStream& Stream) {
    // The version is set before the stream is read, so that the definitions already have it while
    // they load.
    FFieldDefs->EngineVersion = FEngineVersion;
    FFieldDefs->LoadFromStream(Stream);
}

void TQRDBaseFieldManager::SaveToStream(platform::TStream& Stream) {
    FFieldDefs->EngineVersion = FEngineVersion;
    FFieldDefs->SaveToStream(Stream);
}

// A null autoincrement field takes the next value of its sequence; one the caller filled keeps its
// value, and the sequence is told of it. The null bit is found by the field's position in
// FFieldDefs, the data by its MemoryOffset, so the buffer must be laid out by these same
// definitions.
void TQRDBaseFieldManager::ApplyAutoIncValuesToRecordBuffer(TQRDBaseSession* Session, uint8_t* RecordBuffer) {
    if (!FFieldDefs->AutoIncFieldsExists()) return;
    for (int32_t i = 0; i < FFieldDefs->Count(); ++i) {
        const TQRDFieldDef* def = FFieldDefs->FieldDef(i);
        if (!IsAutoincFieldType(def->AdvancedFieldType)) continue;
        uint8_t* data = RecordBuffer + def->MemoryOffset;
        int64_t value;
        if (IsNullBitSet(RecordBuffer, i)) {
            value = FSequenceManager->GetNextVal(Session, def->SequenceDefObjectId);
        } else {
            value = ReadExplicitValue(data, def->MemoryDataSize, def->BaseFieldType);
            // This overload returns nothing and only moves the sequence: with Increment 1 and
            // LastValue 5, an explicit 9 makes LastValue 9, so that generated values go on from
            // there.
            FSequenceManager->GetNextVal(Session, def->SequenceDefObjectId, value);
        }
        // For an explicit value this puts back the bytes just read and clears a bit that is
        // already clear; only a generated value changes the buffer.
        WriteValue(data, def->MemoryDataSize, value);
        ClearNullBit(RecordBuffer, i);
    }
}

// ---- Index manager ----

TQRDBaseIndexManager::TQRDBaseIndexManager(TQRDTableData* aTableData)
    : LTableData(aTableData), FIndexDefs(std::make_unique<TQRDIndexDefs>()) {}

TQRDBaseIndexManager::~TQRDBaseIndexManager() {
    // The index objects were created with this manager as argument, so they go first, while the
    // definitions still exist.
    FOpenIndexList.clear();
    FIndexDefs.reset();
}

// The definitions come first in the stream and the page manager's data follows. SaveToStream
// writes in the same order, and the two must be changed together.
void TQRDBaseIndexManager::LoadFromStream(platform::TStream& Stream) {
    FIndexDefs->LoadFromStream(Stream);
    if (TQRDPageManager* pages = LTableData->PageManager(); pages != nullptr) pages->LoadFromStream(Stream);
}

void TQRDBaseIndexManager::SaveToStream(platform::TStream& Stream) {
    FIndexDefs->SaveToStream(Stream);
    if (TQRDPageManager* pages = LTableData->PageManager(); pages != nullptr) pages->SaveToStream(Stream);
}

void TQRDBaseIndexManager::CreateIndexDefs(TQRDIndexDefs* aIndexDefs) {
    // A nil list leaves the present definitions as they are.
    if (aIndexDefs != nullptr) FIndexDefs->Assign(*aIndexDefs);
}

bool TQRDBaseIndexManager::IsIndexExists(const TQRDWideStringList* FieldNames, const TQRDWideStringList* AscDescList,
                                         const TQRDWideStringList* CaseSensitivityList) {
    return FIndexDefs->IsIndexExists(FieldNames, AscDescList, CaseSensitivityList);
}

int32_t TQRDBaseIndexManager::FindIndex(const TQRDWideStringList* FieldNames, const TQRDWideStringList* AscDescList,
                                        const TQRDWideStringList* CaseSensitivityList) {
    return FIndexDefs->FindIndex(FieldNames, AscDescList, CaseSensitivityList);
}

void TQRDBaseIndexManager::ClearIndexCache(int32_t SessionID) {
    std::lock_guard guard(FOpenIndexLock);
    for (auto& index : FOpenIndexList) index->ClearIndexCache(SessionID);
}

// The list keeps ownership: the pointer returned is good only until CloseIndex is called for that
// ID.
TQRDIndex* TQRDBaseIndexManager::FindOpenIndex(int32_t IndexID) {
    std::lock_guard guard(FOpenIndexLock);
    return FindListedIndex(IndexID);
}

// Takes no lock itself; the caller holds FOpenIndexLock. An open index without a definition never
// matches.
TQRDIndex* TQRDBaseIndexManager::FindListedIndex(int32_t IndexID) const {
    for (const auto& index : FOpenIndexList)
        if (index->IndexDef() != nullptr && index->IndexDef()->ObjectID() == IndexID) return index.get();
    return nullptr;
}

// The definition is listed under a new object ID, which the caller's IndexDef receives too, before
// the index is built. The builder is a temporary object that never enters FOpenIndexList, so the
// first use of the new index opens an object of its own.
int32_t TQRDBaseIndexManager::CreateIndex(TQRDCursor* Cursor, TQRDIndexDef* IndexDef) {
    IndexDef->SetObjectID(LTableData->DatabaseData()->GetNewObjectId());
    TQRDIndexDef* stored = FIndexDefs->AddCreated();
    stored->Assign(*IndexDef);
    std::unique_ptr<TQRDIndex> builder(TQRDCreators::CreateIndex(this));
    try {
        builder->CreateIndex(Cursor, *IndexDef);
        // The stored copy was made before the build, so it takes over the definition as the
        // builder left it.
        if (builder->IndexDef() != nullptr) stored->Assign(*builder->IndexDef());
    } catch (...) {
        // The build failed, so the definition listed above is taken out again; its position is
        // looked up by ID at this point.
        const int32_t at = FIndexDefs->GetDefNumberByObjectId(IndexDef->ObjectID());
        if (at >= 0) FIndexDefs->Delete(at);
        throw;
    }
    return IndexDef->ObjectID();
}

// Tries the last opened index first, without the lock, then the list, and only then makes a new
// object from the definition. An ID without a definition raises 20018.
TQRDIndex* TQRDBaseIndexManager::OpenIndex(int32_t IndexID) {
    if (TQRDIndex* last = FLastOpened.load(std::memory_order_acquire);
        last != nullptr && last->IndexDef() != nullptr && last->IndexDef()->ObjectID() == IndexID)
        return last;
    if (TQRDIndex* open = FindOpenIndex(IndexID); open != nullptr) {
        FLastOpened.store(open, std::memory_order_release);
        return open;
    }
    auto* def = static_cast<TQRDIndexDef*>(FIndexDefs->GetDefByObjectId(IndexID));
    if (def == nullptr) RaiseQRDError(20018, MsgIndexNotFound);
    std::unique_ptr<TQRDIndex> index(TQRDCreators::CreateIndex(this));
    index->OpenIndex(*def);
    std::lock_guard guard(FOpenIndexLock);
    // The new object was opened outside the lock, so another thread may have listed the same index
    // meanwhile. Then the listed one wins and this one is freed; being declared before the guard,
    // it is destroyed after the lock is released.
    TQRDIndex* open = FindListedIndex(IndexID);
    if (open == nullptr) {
        FOpenIndexList.push_back(std::move(index));
        open = FOpenIndexList.back().get();
    }
    FLastOpened.store(open, std::memory_order_release);
    return open;
}

// Closes the open object only; the definition stays, so OpenIndex can make a new one. An ID that
// is not open is ignored.
void TQRDBaseIndexManager::CloseIndex(int32_t IndexID) {
    std::unique_ptr<TQRDIndex> closed;  // freed once out of the list and the lock
    std::lock_guard guard(FOpenIndexLock);
    for (auto it = FOpenIndexList.begin(); it != FOpenIndexList.end(); ++it) {
        if ((*it)->IndexDef() != nullptr && (*it)->IndexDef()->ObjectID() == IndexID) {
            // Without this reset, the shortcut in OpenIndex would go on pointing to the freed
            // object.
            if (FLastOpened.load(std::memory_order_acquire) == it->get())
                FLastOpened.store(nullptr, std::memory_order_release);
            closed = std::move(*it);
            FOpenIndexList.erase(it);
            return;
        }
    }
}

// The definition goes last, because OpenIndex needs it and because a failed drop must leave it
// listed. The object is closed either way.
void TQRDBaseIndexManager::DropIndex(int32_t SessionID, int32_t IndexID) {
    TQRDIndex* index = OpenIndex(IndexID);
    try {
        index->DropIndex(SessionID, false);
    } catch (...) {
        CloseIndex(IndexID);
        throw;
    }
    CloseIndex(IndexID);
    const int32_t at = FIndexDefs->GetDefNumberByObjectId(IndexID);
    if (at >= 0) FIndexDefs->Delete(at);
}

// Each drop shortens the list, so the loop takes item 0 every time instead of counting up. An
// error ends it with the remaining indexes still defined.
void TQRDBaseIndexManager::DropAllIndexes(int32_t SessionID) {
    while (FIndexDefs->Count() > 0) DropIndex(SessionID, FIndexDefs->Items(0)->ObjectID());
}

// Unlike DropIndex it passes true to the index and keeps the definition. The object is closed
// afterwards, so the next use starts with a new one.
void TQRDBaseIndexManager::EmptyIndex(int32_t SessionID, int32_t IndexID) {
    TQRDIndex* index = OpenIndex(IndexID);
    try {
        index->DropIndex(SessionID, true);
    } catch (...) {
        CloseIndex(IndexID);
        throw;
    }
    CloseIndex(IndexID);
}

void TQRDBaseIndexManager::EmptyAllIndexes(int32_t SessionID) {
    for (int32_t i = 0; i < FIndexDefs->Count(); ++i) EmptyIndex(SessionID, FIndexDefs->Items(i)->ObjectID());
}

void TQRDBaseIndexManager::GetRecordBuffer(int32_t SessionID, TQRDNavigationInfo& NavigationInfo) {
    if (!NavigationInfo.FirstPosition && !NavigationInfo.LastPosition) {
        // The current record is read through a copy, so that NavigationInfo keeps its own IndexID
        // and GetRecordMode for the index step that follows.
        TQRDNavigationInfo current = NavigationInfo;
        current.GetRecordMode = grmCurrent;
        current.IndexID = -1;
        LTableData->ReadRecord(SessionID, current);
        if (current.GetRecordResult == grrError) return;
    }
    OpenIndex(NavigationInfo.IndexID)->GetRecordBuffer(SessionID, NavigationInfo);
}

// Adds the record's key to the indexes in the order of their definitions; when one of them fails,
// the keys already added are removed and the error is passed on.
void TQRDBaseIndexManager::InsertRecord(TQRDCursor* Cursor) {
    for (int32_t i = 0; i < FIndexDefs->Count(); ++i) {
        TQRDIndexDef* def = FIndexDefs->GetIndexDef(i);
        TQRDIndex* index = OpenIndex(def->ObjectID());
        try {
            index->InsertRecord(Cursor);
        } catch (...) {
            // Passing i leaves out the index that failed: a failure at index 2 removes the keys
            // from index 1 and then index 0.
            DeleteInsertedKeys(Cursor, i);
            throw;
        }
        // An insert may give the index a new root page. The listed definition must follow, since
        // it is what SaveToStream writes and what a later OpenIndex starts from.
        if (index->IndexDef() != nullptr && index->IndexDef()->RootPageNo != def->RootPageNo)
            def->RootPageNo = index->IndexDef()->RootPageNo;
        index->ClearIndexCache(-1);
    }
}

// Each index has its own try block, so a failure in one does not keep the others from being
// undone, and InsertRecord can still rethrow the error that started it.
void TQRDBaseIndexManager::DeleteInsertedKeys(TQRDCursor* Cursor, int32_t Count) noexcept {
    for (int32_t i = Count - 1; i >= 0; --i) {
        try {
            TQRDIndex* index = OpenIndex(FIndexDefs->GetIndexDef(i)->ObjectID());
            index->DeleteRecord(Cursor);
            index->ClearIndexCache(-1);
        } catch (...) {
        }
    }
}

void TQRDBaseIndexManager::UpdateRecord(TQRDCursor* Cursor) {
    for (int32_t i = 0; i < FIndexDefs->Count(); ++i) {
        TQRDIndex* index = OpenIndex(FIndexDefs->Items(i)->ObjectID());
        index->UpdateRecord(Cursor);
        index->ClearIndexCache(-1);
    }
}

void TQRDBaseIndexManager::DeleteRecord(TQRDCursor* Cursor) {
    if (FIndexDefs->Count() == 0) return;
    TQRDNavigationInfo info;
    info.SessionID = Cursor->Session() != nullptr ? Cursor->Session()->SessionID() : -1;
    info.GetRecordMode = grmCurrent;
    info.IndexID = -1;
    info.RecordID = Cursor->CurrentRecordID;
    info.RecordBuffer = Cursor->CurrentRecordBuffer();
    info.FirstPosition = false;
    info.LastPosition = false;
    // IndexID -1 and grmCurrent fetch the record at the cursor's CurrentRecordID into its buffer
    // before the cursor is handed to the indexes.
    LTableData->ReadRecord(info.SessionID, info);
    if (info.GetRecordResult == grrError) return;
    for (int32_t i = 0; i < FIndexDefs->Count(); ++i) {
        TQRDIndex* index = OpenIndex(FIndexDefs->Items(i)->ObjectID());
        index->DeleteRecord(Cursor);
        index->ClearIndexCache(-1);
    }
}

int32_t TQRDBaseIndexManager::CompareRecordBuffersByIndex(int32_t IndexID, const uint8_t* Buffer1,
                                                          const uint8_t* Buffer2, int32_t IndexFieldCount) {
    auto* def = static_cast<TQRDIndexDef*>(FIndexDefs->GetDefByObjectId(IndexID));
    // Checked before OpenIndex, so that an unknown ID raises 11497 here and not 20018.
    if (def == nullptr) RaiseQRDError(11497, MsgCannotFindIndexByID, {IndexID});
    // Zero stands for all columns: for a three-column index 0 becomes 3, while 2 is passed on as
    // given.
    if (IndexFieldCount == 0) IndexFieldCount = def->ColumnCount();
    // The index stays open: another thread of the table may be using the same index
    // object (a key search reading its record), and closing it here would free it
    // under that thread.
    return OpenIndex(IndexID)->CompareRecordBuffersByIndex(Buffer1, Buffer2, IndexFieldCount);
}

// Builds every index already defined: one page per index is requested in a single call, and page i
// goes to definition i. The definitions must have their object IDs, since each index is opened by
// ID.
void TQRDBaseIndexManager::CreateAllIndexes(int32_t SessionID) {
    const int32_t n = FIndexDefs->Count();
    if (n < 1) return;
    TQRDPageArray pages(0, 16, 1024);
    LTableData->AddPages(pages, static_cast<uint32_t>(n), false, SessionID, dbstIndex,
                         LTableData->TableState().TableState, true);
    for (int32_t i = 0; i < n; ++i) {
        TQRDIndexDef* def = FIndexDefs->GetIndexDef(i);
        const int32_t id = def->ObjectID();
        TQRDIndex* index = OpenIndex(id);
        try {
            index->CreateIndex(SessionID, pages.PageNoAt(i), *def);
            // The root page must be copied before CloseIndex, which frees the object that holds
            // it.
            if (index->IndexDef() != nullptr) def->RootPageNo = index->IndexDef()->RootPageNo;
        } catch (...) {
            CloseIndex(id);
            throw;
        }
        CloseIndex(id);
    }
}

// ---- Sequence manager ----

TQRDBaseSequenceManager::TQRDBaseSequenceManager(TQRDDatabaseData* DatabaseData)
    : FSequenceDefs(std::make_unique<TQRDSequenceDefs>()), FDatabaseData(DatabaseData) {}

TQRDBaseSequenceManager::~TQRDBaseSequenceManager() = default;

// A new definition gets only its name and a new object ID here; everything else keeps its
// defaults. FSequenceDefs owns the result.
TQRDSequenceDef* TQRDBaseSequenceManager::GetOrCreateSequenceDefByName(const std::u16string& SequenceName) {
    if (TQRDSequenceDef* def = FSequenceDefs->GetSequenceDefByName(SequenceName); def != nullptr) return def;
    TQRDSequenceDef* def = FSequenceDefs->AddCreated();
    def->SetName(SequenceName);
    def->SetObjectID(FDatabaseData->GetNewObjectId());
    return def;
}

namespace {

// Raises with the caller's own error code when the ID is unknown, so the callers use the result
// without a nil test.
TQRDSequenceDef* FindSequence(TQRDSequenceDefs* Defs, int32_t SequenceID, int32_t ErrorCode) {
    auto* def = static_cast<TQRDSequenceDef*>(Defs->GetDefByObjectId(SequenceID));
    if (def == nullptr) RaiseQRDError(ErrorCode, MsgSequenceNotFound, {SequenceID});
    return def;
}

}  // namespace

TQRDSequenceDef* TQRDBaseSequenceManager::GetSequenceDef(int32_t SequenceID) {
    return FindSequence(FSequenceDefs.get(), SequenceID, 30013);
}

// The value is also stored in the session under the sequence's name, where GetLastVal finds it.
// Without a session the sequence advances all the same.
int64_t TQRDBaseSequenceManager::GetNextVal(TQRDBaseSession* Session, int32_t SequenceID) {
    TQRDSequenceDef* def = FindSequence(FSequenceDefs.get(), SequenceID, 30010);
    const int64_t value = def->GetNextVal();
    if (Session != nullptr) Session->SetSequenceValue(def->Name(), value);
    return value;
}

// Takes note of a value chosen by the caller. LastValue moves only in the direction of Increment:
// with Increment 1 and LastValue 10, 15 becomes the new last value and 7 changes nothing; with
// Increment -1 and LastValue -10, -15 is taken and -7 is not.
void TQRDBaseSequenceManager::GetNextVal(TQRDBaseSession* Session, int32_t SequenceID, int64_t Value) {
    TQRDSequenceDef* def = FindSequence(FSequenceDefs.get(), SequenceID, 12296);
    if (def->Increment > 0) {
        if (Value > def->LastValue) def->LastValue = Value;
    } else if (Value < def->LastValue) {
        def->LastValue = Value;
    }
    // The session records the value even when LastValue did not move.
    if (Session != nullptr) Session->SetSequenceValue(def->Name(), Value);
}

// Answers with the value this session last got or set, not with the definition's LastValue, which
// other sessions move as well.
int64_t TQRDBaseSequenceManager::GetLastVal(TQRDBaseSession* Session, int32_t SequenceID) {
    TQRDSequenceDef* def = FindSequence(FSequenceDefs.get(), SequenceID, 30011);
    const auto* value = Session != nullptr
                            ? dynamic_cast<const TQRDSessionNamedObjectSequenceValue*>(Session->GetNamedObject(def->Name()))
                            : nullptr;
    // Reached without a session, when the session has no value for this sequence yet, and when the
    // object under that name is of another type, as the dynamic_cast then gives nil.
    if (value == nullptr) RaiseQRDError(30012, MsgNoSequenceLastValue, {def->Name()});
    return value->Value();
}

// For column Id of table Orders the autoincrement name is $S_Autoinc$Orders$Id, the table before
// the column. The name is not reserved: it counts as taken only once a definition with it is
// added.
std::u16string TQRDBaseSequenceManager::GenerateSequenceName(bool isAutoinc, const std::u16string& ColumnName,
                                                             const std::u16string& TableName) {
    // Appended piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict) on the chain of operator+.
    std::u16string base = u"$";
    base += isAutoinc ? u"S_Autoinc" : u"S_Linked";
    base += u'$';
    base += TableName;
    base += u'$';
    base += ColumnName;
    std::u16string name = base;
    while (FSequenceDefs->GetSequenceDefByName(name) != nullptr) {
        const uint32_t suffix = platform::NonSecretRandom32() % 65535u;
        const std::string digits = std::to_string(suffix);
        // Every try starts from base again, so suffixes from 0 to 65534 replace one another
        // instead of piling up.
        name = base + std::u16string(digits.begin(), digits.end());
    }
    return name;
}

}  // namespace qrd
