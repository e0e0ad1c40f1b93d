/*
 * Keeps a table wholly in memory and converts it to and from a stream. Rows sit in a record
 * manager and carry handles to BLOB values stored apart, while index pages go through a cache over
 * a private page manager, so structural changes end in ApplyChanges or, on failure, CancelChanges.
 * Saving writes a provisional header, the definitions and the live records, then returns to
 * complete the header; loading reads the same parts in the same order and clears away a half-built
 * table. Fields must be in place before the record manager, which is built for a fixed record
 * size. Cursors take a shared or exclusive table lock on opening and give it back on closing.
 */
#include "qrd/storage/tables/QRDMemEngineTables.h"

#include <bit>
#include <cstring>
#include <vector>

#include "platform/text/DateTime.h"
#include "qrd/core/base/QRDBLOBValues.h"
#include "qrd/core/base/QRDConstraintManager.h"
#include "qrd/core/base/QRDCursor.h"
#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/core/base/QRDSession.h"
#include "qrd/core/base/QRDTableManagers.h"
#include "qrd/crypto/streams/QRDCompression.h"
#include "qrd/crypto/streams/QRDStreamRoutines.h"
#include "qrd/crypto/streams/QRDStreams.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDValueBytes.h"
#include "qrd/storage/pages/QRDCache.h"
#include "qrd/storage/tables/QRDBTreeIndex.h"
#include "qrd/storage/tables/QRDMemEngineDatabase.h"
#include "qrd/storage/tables/QRDTableListFile.h"

namespace qrd {

namespace {

// One message can serve several places, and the number passed before it at each raise tells them
// apart: MsgNilPointer goes out with 12401, 11885 and 10196, among others.
constexpr int32_t MsgInvalidSignature = 64957;  // "Invalid signature = %s. Should be %s"
constexpr int32_t MsgInvalidVersion = 64958;    // "Invalid version number = %f. Should be %f"
constexpr int32_t MsgNoFields = 64989;          // "Error creating table - no fields were specified"
constexpr int32_t MsgNotExclusive = 65024;      // "Error - table '%s' is not opened in exclusive mode"
constexpr int32_t MsgCannotLock = 65031;  // "Error - cannot lock table in '%s' mode, table name = '%s', SessionID = %d"
constexpr int32_t MsgNilPointer = 64980;  // "Nil pointer occured"
constexpr int32_t MsgEmptyReferenced = 65141;  // "Cannot empty table '%s' - foreign key(s) with delete ..."
constexpr int32_t MsgRenameExists = 65142;     // "Cannot rename table '%s' to '%s' - table with such ..."
constexpr char16_t TextCannotCompress[] =
    u"Error - cannot compress table '%s'. CompressionAlgorithm = %d, CompressionMode = %d";
constexpr char16_t TextCannotDecompress[] =
    u"Error - cannot decompress table '%s'. CompressionAlgorithm = %d, CompressedSize = %d, UncompressedSize = %d";
constexpr char16_t TextInvalidFieldDataSize[] =
    u"Error - invalid field data size. FieldName = %s, BaseFieldType = %d, AdvancedFieldType = %d, "
    u"MemoryDataSize = %d, DiskDataSize = %d";

// The 20-byte header of a BLOB value in a record's stream form.
constexpr int32_t BLOBItemHeaderSize = 20;

bool IsBLOBType(TQRDBaseFieldType Type) { return Type == bftBlob || Type == bftClob || Type == bftWideClob; }
// The record image begins with one null bit per field, lowest bit first, and a set bit means null.
// Field 10 is bit 2 of byte 1, mask 4.
bool IsNullIn(const uint8_t* RecordBuffer, int32_t FieldNo) {
    return (RecordBuffer[FieldNo / 8] & (1u << (FieldNo % 8))) != 0;
}

// The bytes are put in little-endian order explicitly, so the stream does not depend on the byte
// order of the machine. ReadInt64 must stay its exact mirror.
void WriteInt64(platform::TStream& Stream, int64_t Value, int32_t ErrorCode) {
    uint8_t bytes[8];
    WriteUInt64LE(bytes, static_cast<uint64_t>(Value));
    WriteBufferToStream(bytes, 8, Stream, ErrorCode);
}
int64_t ReadInt64(platform::TStream& Stream, int32_t ErrorCode) {
    uint8_t bytes[8];
    ReadBufferFromStream(bytes, 8, Stream, ErrorCode);
    return static_cast<int64_t>(ReadUInt64LE(bytes));
}
// The bit pattern travels as an integer, so ReadDouble gets back exactly the same value with no
// rounding through text.
void WriteDouble(platform::TStream& Stream, double Value, int32_t ErrorCode) {
    WriteInt64(Stream, std::bit_cast<int64_t>(Value), ErrorCode);
}
double ReadDouble(platform::TStream& Stream, int32_t ErrorCode) {
    return std::bit_cast<double>(ReadInt64(Stream, ErrorCode));
}
int64_t BytesLeft(platform::TStream& Stream) { return Stream.Size() - Stream.Position(); }

}  // namespace

// ---- Header ----

void TQRDMemoryTableHeader::Write(uint8_t* Bytes) const {
    // The fields are packed at fixed offsets without the padding the struct has in memory. The
    // last byte is at offset 41, which gives the 42 bytes of QRDMemoryTableHeaderSize; moving a
    // field here needs the same move in Read.
    std::memcpy(Bytes, Signature, 4);
    WriteUInt64LE(Bytes + 4, std::bit_cast<uint64_t>(Version));
    WriteUInt64LE(Bytes + 12, static_cast<uint64_t>(RecordCount));
    WriteUInt64LE(Bytes + 20, static_cast<uint64_t>(UncompressedSize));
    WriteUInt64LE(Bytes + 28, static_cast<uint64_t>(Reserved));
    WriteUInt32LE(Bytes + 36, static_cast<uint32_t>(CompressedSize));
    Bytes[40] = CompressionAlgorithm;
    Bytes[41] = CompressionMode;
}

// Needs 42 readable bytes and takes them as they come. LoadTableFromStream checks the signature,
// version, record count and sizes before it relies on them.
void TQRDMemoryTableHeader::Read(const uint8_t* Bytes) {
    std::memcpy(Signature, Bytes, 4);
    Version = std::bit_cast<double>(ReadUInt64LE(Bytes + 4));
    RecordCount = static_cast<int64_t>(ReadUInt64LE(Bytes + 12));
    UncompressedSize = static_cast<int64_t>(ReadUInt64LE(Bytes + 20));
    Reserved = static_cast<int64_t>(ReadUInt64LE(Bytes + 28));
    CompressedSize = static_cast<int32_t>(ReadUInt32LE(Bytes + 36));
    CompressionAlgorithm = Bytes[40];
    CompressionMode = Bytes[41];
}

// ---- Table ----

TQRDMemoryTableData::TQRDMemoryTableData(TQRDDatabaseData* aDatabaseData, int32_t AllocRecordsBy)
    : TQRDAdvancedTableData(aDatabaseData), FAllocRecordsBy(AllocRecordsBy) {
    // The cache is given a plain pointer to the page manager, so the page manager has to be
    // created first and outlive the cache.
    FPageManager = std::make_unique<TQRDMemoryPageManager>();
    FCache = std::make_unique<TQRDTableCache>(FPageManager.get(), FPageManager->Cache());
    FInMemory = true;
    FTemporary = false;
    FLockManager = std::make_unique<TQRDTableLockManager>(this, false);
}

// Each step has its own try block, so a failure in one does not keep the later ones from running.
// No exception may leave a destructor, as that would end the program.
TQRDMemoryTableData::~TQRDMemoryTableData() {
    try {
        LockCursorList(true);
        // The loop walks a copy taken under the lock, because closing a cursor can change the
        // list. The lock is released first, since CloseTable of this class takes it again.
        const std::vector<TQRDCursor*> cursors = FCursorList;
        UnlockCursorList();
        for (TQRDCursor* cursor : cursors) {
            try {
                cursor->CloseTable();
            } catch (...) {
            }
        }
    } catch (...) {
    }
    try {
        // Indexes are dropped while the cache and page manager still exist, as their trees live in
        // those pages.
        if (FIndexManager != nullptr) FIndexManager->DropAllIndexes(0);
    } catch (...) {
    }
    try {
        EmptyRecords(0);
    } catch (...) {
    }
    try {
        if (FCache != nullptr) FCache->CancelChanges();
    } catch (...) {
    }
    // The order matters: the index manager goes before the cache its pages pass through, and the
    // cache before the page manager it points to. Left to the default order, FPageManager, a
    // member of this class, would be destroyed before FCache, which belongs to a base class.
    FIndexManager.reset();
    FCache.reset();
    FPageManager.reset();
}

// The old manager and its records go before the new one is built. The record size is taken at this
// moment, so the field definitions and their offsets must be final by now; CreateTable and
// LoadBody both call this after setting up the fields.
void TQRDMemoryTableData::CreateRecordManager() {
    FRecordManager.reset();
    FRecordManager = std::make_unique<TQRDMemoryRecordManager>(this, GetRecordSize(), FAllocRecordsBy);
}

void TQRDMemoryTableData::CreateIndexManager(TQRDIndexDefs* IndexDefs) { TQRDTableData::CreateIndexManager(IndexDefs); }

void TQRDMemoryTableData::CreateTable(TQRDCursor* Cursor, TQRDFieldDefs* FieldDefs, TQRDIndexDefs* IndexDefs,
                                      TQRDConstraintDefs* ConstraintDefs) {
    // Missing or empty field definitions are refused before anything is created.
    if (FieldDefs == nullptr) RaiseQRDError(12401, MsgNilPointer);
    if (FieldDefs->Count() == 0) RaiseQRDError(11989, MsgNoFields);
    // Index keys are checked against the size of a page, because the index trees are stored in
    // pages.
    CheckIndexKeySizes(FieldDefs, IndexDefs, FPageManager->PageSize());
    if (Cursor != nullptr) SetTableName(Cursor->TableName());
    CheckFieldDefs(FieldDefs);
    CheckIndexDefs(IndexDefs);
    CheckConstraintDefs(ConstraintDefs);
    // The sequence manager comes before the field manager, which is built on top of it, and the
    // constraint and index definitions come after the fields they refer to.
    CreateSequenceManager();
    CreateFieldManager(FieldDefs);
    CreateIndexManager(IndexDefs);
    CreateConstraintManager(ConstraintDefs);
    CreateAutoincSequences();
    // Registering foreign keys needs a cursor. Without one the table is still created, but this
    // step, the record layout and the comment are skipped.
    if (ConstraintDefs != nullptr && ConstraintDefs->ForeignKeysExists && Cursor != nullptr)
        RegisterForeignKeys(Cursor);
    CreateRecordManager();
    if (Cursor != nullptr) {
        InitCursorRecordLayout(Cursor);
        FComment = Cursor->Comment();
    }
    FCreationDate = platform::Now();
}

void TQRDMemoryTableData::DeleteTable(TQRDBaseSession* Session, bool Cascade, bool DesignMode) {
    // A view's name: only the view goes.
    if (auto* memory = dynamic_cast<TQRDMemoryDatabaseData*>(FDatabaseData);
        memory != nullptr && memory->CheckDeleteTableOrView(FTableName, Cascade))
        return;
    // A session is required only from here on, since the deletion of a view has already returned.
    // Its ID is the owner of the exclusive lock taken next, which fails while another session has
    // the table open.
    if (Session == nullptr) RaiseQRDError(11885, MsgNilPointer);
    const int32_t session = Session->SessionID();
    if (!TryToLockTableX(session)) RaiseQRDError(11893, MsgNotExclusive, {FTableName});
    try {
        TQRDTableData::DeleteTable(Session, Cascade, DesignMode);
        if (FIndexManager != nullptr && FIndexManager->IndexDefs()->Count() > 0)
            FIndexManager->DropAllIndexes(session);
        // Emptying the records also frees their BLOB values, which dropping the record slots alone
        // would leave behind.
        EmptyRecords(session);
        FCache->ApplyChanges(0, dbstNone, 0);
    } catch (...) {
        // Errors during the clean-up are swallowed, so that the rethrow below passes on the error
        // that stopped the deletion and not a later one.
        try {
            FCache->CancelChanges();
            TryToUnlockTableX(session);
        } catch (...) {
        }
        throw;
    }
    TryToUnlockTableX(session);
}

void TQRDMemoryTableData::EmptyTable(TQRDCursor* Cursor, bool SkipFKCheck) {
    // Emptying would leave rows of other tables referring to nothing.
    if (!SkipFKCheck && FConstraintManager != nullptr &&
        FConstraintManager->ConstraintDefs()->ForeignKeysActionsDeleteExists())
        RaiseQRDError(11494, MsgEmptyReferenced, {FTableName});
    try {
        // The base class goes first, then the records are emptied under the cursor's session, or
        // session 0 when there is none. The state counter moves only after the records are gone,
        // so a failure in emptying does not advance it.
        TQRDTableData::EmptyTable(Cursor, SkipFKCheck);
        EmptyRecords(Cursor != nullptr && Cursor->Session() != nullptr ? Cursor->Session()->SessionID() : 0);
        IncTableState(ltoEmpty);
        FCache->ApplyChanges(0, dbstNone, 0);
    } catch (...) {
        try {
            FCache->CancelChanges();
        } catch (...) {
        }
        throw;
    }
}

// The new name is looked up through the cursor's session, which may be null, and a name already
// taken is refused before the base class changes anything.
void TQRDMemoryTableData::RenameTable(TQRDCursor* Cursor, const std::u16string& NewTableName) {
    TQRDBaseSession* session = Cursor != nullptr ? Cursor->Session() : nullptr;
    if (FDatabaseData->TableExists(session, NewTableName))
        RaiseQRDError(11491, MsgRenameExists, {FTableName, NewTableName});
    TQRDAdvancedTableData::RenameTable(Cursor, NewTableName);
}

template <class F>
void TQRDMemoryTableData::ChangeUnderLock(bool LockCursors, F&& Work) {
    // The table lock is taken before the cursor-list lock and the two are released in reverse.
    // Keep this order wherever both are held, since taking them the other way round in another
    // thread could deadlock.
    Lock(true);
    if (LockCursors) LockCursorList(true);
    // One lambda serves both the normal and the failing exit, so the two cannot come to release
    // different locks.
    auto unlock = [&] {
        if (LockCursors) UnlockCursorList();
        Unlock();
    };
    try {
        // Work runs with the table lock already held, so it should call the base-class methods by
        // qualified name. A plain call to an override in this class would come straight back to
        // ChangeUnderLock.
        Work();
        FCache->ApplyChanges(0, dbstNone, 0);
    } catch (...) {
        try {
            FCache->CancelChanges();
        } catch (...) {
        }
        // The locks are released after the cache has dropped its changes, so no other thread gets
        // in between the failure and the cancel. The rethrow then passes on the original error.
        unlock();
        throw;
    }
    unlock();
}

void TQRDMemoryTableData::DeleteConstraint(TQRDCursor* Cursor, const std::u16string& Name, bool Cascade,
                                           bool FKPartialDelete) {
    ChangeUnderLock(false, [&] { TQRDAdvancedTableData::DeleteConstraint(Cursor, Name, Cascade, FKPartialDelete); });
}

// Adding and deleting an index also hold the cursor-list lock, so no cursor can be attached or
// detached through OpenTable or CloseTable while the set of indexes changes.
void TQRDMemoryTableData::AddIndex(TQRDIndexDef* IndexDef, TQRDCursor* Cursor) {
    ChangeUnderLock(true, [&] { TQRDAdvancedTableData::AddIndex(IndexDef, Cursor); });
}

void TQRDMemoryTableData::DeleteIndex(int32_t IndexID, TQRDCursor* Cursor) {
    ChangeUnderLock(true, [&] { TQRDAdvancedTableData::DeleteIndex(IndexID, Cursor); });
}

void TQRDMemoryTableData::EmptyIndex(int32_t IndexID, int32_t SessionID) {
    ChangeUnderLock(false, [&] { TQRDAdvancedTableData::EmptyIndex(IndexID, SessionID); });
}

void TQRDMemoryTableData::DeleteAllIndexes(TQRDCursor* Cursor) {
    // The base's deletion of each index, not the locking override: the lock is held.
    ChangeUnderLock(false, [&] {
        // Each pass deletes the first index and counts again, because the list shrinks under the
        // loop. Walking it with a rising position would skip entries: after item 0 goes, the
        // former item 1 is item 0.
        while (FIndexManager != nullptr && FIndexManager->IndexDefs()->Count() > 0)
            TQRDAdvancedTableData::DeleteIndex(FIndexManager->IndexDefs()->Items(0)->ObjectID(), Cursor);
    });
}

void TQRDMemoryTableData::EmptyAllIndexes(int32_t SessionID) {
    ChangeUnderLock(false, [&] { TQRDAdvancedTableData::EmptyAllIndexes(SessionID); });
}

// An exclusive cursor takes the X lock and an ordinary one the IS lock. Several IS holders can
// share the table, while X shuts the others out. A cursor without a session locks as session 0.
void TQRDMemoryTableData::OpenTable(TQRDCursor* Cursor) {
    SetTableName(Cursor->TableName());
    const int32_t session = Cursor->Session() != nullptr ? Cursor->Session()->SessionID() : 0;
    if (Cursor->Exclusive()) {
        if (!TryToLockTableX(session)) RaiseQRDError(11912, MsgCannotLock, {u"X", FTableName, session});
    } else if (!TryToLockTableIS(session)) {
        RaiseQRDError(11913, MsgCannotLock, {u"IS", FTableName, session});
    }
    // The cursor list changes under its lock, as a disconnecting session reads it.
    LockCursorList(true);
    // The flag is set only once the base class has accepted the cursor, and the list lock is
    // released on both ways out.
    try {
        TQRDTableData::OpenTable(Cursor);
        FIsTableOpened = true;
    } catch (...) {
        UnlockCursorList();
        throw;
    }
    UnlockCursorList();
}

// The kind of lock to release is worked out again from the cursor, so Exclusive and the session
// must still be what they were in OpenTable. Otherwise the lock really held would not be the one
// given back.
void TQRDMemoryTableData::CloseTable(TQRDCursor* Cursor) {
    const int32_t session = Cursor->Session() != nullptr ? Cursor->Session()->SessionID() : 0;
    if (Cursor->Exclusive())
        TryToUnlockTableX(session);
    else
        TryToUnlockTableIS(session);
    LockCursorList(true);
    try {
        TQRDTableData::CloseTable(Cursor);
        // The table counts as open until the last cursor has left the list, so closing one of
        // several cursors leaves the flag set.
        if (FCursorList.empty()) FIsTableOpened = false;
    } catch (...) {
        UnlockCursorList();
        throw;
    }
    UnlockCursorList();
}

// PageNo alone decides, because for these tables it holds the slot number and the other part of
// the ID is set to 0. Comparing, not subtracting, avoids integer overflow.
int32_t TQRDMemoryTableData::CompareRecordID(const TQRDRecordID& RecordID1, const TQRDRecordID& RecordID2) {
    return RecordID1.PageNo < RecordID2.PageNo ? -1 : (RecordID1.PageNo > RecordID2.PageNo ? 1 : 0);
}

void TQRDMemoryTableData::InternalSetRecNo(TQRDCursor* Cursor, int64_t RecNo) {
    if (FRecordManager == nullptr) RaiseQRDError(10074, MsgNilPointer);
    // RecNo counts from 1 while the lookup counts from 0, so RecNo 1 asks for position 0. A result
    // of -1 means there is no such record, and the cursor then stays where it was.
    const int64_t slot = GetRecordPosByRecNo(MemoryRecords(), RecNo - 1);
    if (slot != -1) Cursor->CurrentRecordID = {static_cast<int32_t>(slot), 0};
}

int64_t TQRDMemoryTableData::InternalGetRecNo(TQRDCursor* Cursor) {
    if (FRecordManager == nullptr) RaiseQRDError(10033, MsgNilPointer);
    // The cursor's PageNo is the slot number, which is turned into a record number by going
    // through the record manager.
    return GetRecNoByRecordPos(MemoryRecords(), Cursor->CurrentRecordID.PageNo);
}

// BLOB values have to be freed before the slots are emptied, because the slots hold the handles
// that lead to them. Does nothing before a record manager exists, so clean-up code can call it on
// a half-built table.
void TQRDMemoryTableData::EmptyRecords(int32_t SessionID) {
    if (FRecordManager == nullptr) return;
    TQRDMemoryRecordManager* records = MemoryRecords();
    if (FBLOBFieldsPresent && records->GetRecordCount() > 0) {
        // Both ends of the slot range are included. Deleted slots are passed over, and
        // NoRecordsDeleted spares the test of each slot when there are none.
        for (int32_t slot = records->FirstRecordID(); slot <= records->LastRecordID(); ++slot)
            if (records->NoRecordsDeleted() || !records->IsSlotDeleted(slot))
                ClearBLOBFieldsInRecordBuffer(records->SlotBuffer(slot));
    }
    records->Empty(SessionID);
}

// ---- Records in streams ----

void TQRDMemoryTableData::WriteRecordToStream(const uint8_t* RecordBuffer, platform::TStream& Stream) {
    // Works in two passes. The first computes where each value will lie and puts that position
    // into the copied image; the second writes the values in the same order. The two must agree on
    // order and sizes, or the positions in the image point to the wrong bytes.
    const int32_t size = GetRecordSize();
    if (!FBLOBFieldsPresent) {
        WriteBufferToStream(RecordBuffer, size, Stream, 10200);
        return;
    }
    // The positions go into a copy of the image; the stored slot keeps its handles.
    std::vector<uint8_t> image(RecordBuffer, RecordBuffer + size);
    const TQRDFieldDefs* fields = FFieldManager->FieldDefs();
    struct Value {
        const uint8_t* Block;
        int64_t CompressedSize;
    };
    std::vector<Value> values;
    // Positions are absolute in the stream, so a record has to be read back from the same stream
    // position at which it was written. With the record starting at 1000, an image of 100 bytes
    // and values of 30 and 50 bytes, the value headers lie at 1100 and 1150 and the record ends at
    // 1220.
    int64_t position = Stream.Position() + size;
    TQRDMemoryManager& memory = FMemory.Manager();
    for (int32_t i = 0; i < fields->Count(); ++i) {
        const TQRDFieldDef* def = fields->FieldDef(i);
        // A null BLOB gets no position and no value, so the reader must apply the same null test
        // before using the slot.
        if (!IsBLOBType(def->BaseFieldType) || IsNullIn(RecordBuffer, i)) continue;
        const auto* block = static_cast<const uint8_t*>(TQRDBLOBValueTable::Find(ReadBLOBSlotHandle(RecordBuffer, *def)));
        if (block == nullptr) RaiseQRDError(10196, MsgNilPointer);
        // The length of the value is not taken from its header but from the size of the memory
        // block, less the header in front of the data.
        const int64_t compressed = memory.GetMemoryBufferSize(block) - BLOBValueHeaderSize;
        WriteUInt64LE(image.data() + def->MemoryOffset, static_cast<uint64_t>(position));
        values.push_back({block, compressed});
        position += BLOBItemHeaderSize + compressed;
    }
    WriteBufferToStream(image.data(), size, Stream, 10197);
    for (const Value& value : values) {
        uint8_t header[BLOBItemHeaderSize];
        // The front of the stream header is the block's own header, and the compressed size goes
        // in as eight bytes at offset 12, which fills the 20 bytes.
        std::memcpy(header, value.Block, BLOBValueHeaderSize);
        WriteUInt64LE(header + 12, static_cast<uint64_t>(value.CompressedSize));
        WriteBufferToStream(header, BLOBItemHeaderSize, Stream, 10198);
        WriteBufferToStream(value.Block + BLOBValueHeaderSize, static_cast<int32_t>(value.CompressedSize), Stream,
                            10199);
    }
}

// An image read from a stream is used in place as the record, so text must end within its field.
// Without a terminator, code that looks for one would run on into the next field or past the
// record. Null fields are skipped, and other types pass.
void TQRDMemoryTableData::CheckTextFields(const uint8_t* RecordBuffer) {
    const TQRDFieldDefs* fields = FFieldManager->FieldDefs();
    for (int32_t i = 0; i < fields->Count(); ++i) {
        const TQRDFieldDef* def = fields->FieldDef(i);
        if (IsNullIn(RecordBuffer, i)) continue;
        const uint8_t* at = RecordBuffer + def->MemoryOffset;
        bool terminated = true;
        if (def->BaseFieldType == bftChar || def->BaseFieldType == bftVarchar) {
            terminated = std::memchr(at, 0, static_cast<size_t>(def->MemoryDataSize)) != nullptr;
        } else if (def->BaseFieldType == bftWideChar || def->BaseFieldType == bftWideVarchar) {
            terminated = false;
            // The scan goes in whole two-byte units, so zero bytes from two neighbouring
            // characters do not count as an end: 41 00 00 01 holds none. With a size of 6 it tests
            // offsets 0, 2 and 4; an odd last byte is left out.
            for (int32_t c = 0; c + 1 < def->MemoryDataSize && !terminated; c += 2)
                terminated = at[c] == 0 && at[c + 1] == 0;
        }
        if (!terminated)
            RaiseQRDErrorText(12630, TextInvalidFieldDataSize,
                              {def->Name(), static_cast<int32_t>(def->BaseFieldType),
                               static_cast<int32_t>(def->AdvancedFieldType), def->MemoryDataSize, def->DiskDataSize});
    }
}

void TQRDMemoryTableData::ReadRecordFromStream(uint8_t* RecordBuffer, platform::TStream& Stream) {
    const int32_t size = GetRecordSize();
    // The start position is kept to check the value positions below. On return the stream stands
    // after the last value, or after the image when there are no values, which is where SaveBody
    // puts the next record.
    const int64_t start = Stream.Position();
    ReadBufferFromStream(RecordBuffer, size, Stream, 10201);
    CheckTextFields(RecordBuffer);
    if (!FBLOBFieldsPresent) return;
    const TQRDFieldDefs* fields = FFieldManager->FieldDefs();
    TQRDMemoryManager& memory = FMemory.Manager();
    // Clear every BLOB slot first, so a failure leaves no position read as a handle.
    std::vector<std::pair<int32_t, int64_t>> positions;
    for (int32_t i = 0; i < fields->Count(); ++i) {
        const TQRDFieldDef* def = fields->FieldDef(i);
        if (!IsBLOBType(def->BaseFieldType) || IsNullIn(RecordBuffer, i)) continue;
        // The slot holds a stream position at this point, so it is saved and the slot set to 0
        // before any value is loaded.
        positions.push_back({i, static_cast<int64_t>(ReadUInt64LE(RecordBuffer + def->MemoryOffset))});
        WriteBLOBSlotHandle(RecordBuffer, *def, 0);
    }
    // Counts the fields whose values are loaded and registered, which is exactly the set the catch
    // block has to undo.
    size_t done = 0;
    try {
        for (; done < positions.size(); ++done) {
            const auto [fieldNo, position] = positions[done];
            const TQRDFieldDef* def = fields->FieldDef(fieldNo);
            // A value cannot begin inside the image and must leave room for its 20-byte header.
            // For a record at 1000 with an image of 100 bytes the lowest valid position is 1100. A
            // stored number too large for a signed integer turns negative and fails the first
            // test.
            if (position < start + size || position > Stream.Size() - BLOBItemHeaderSize)
                RaiseShortStreamRead(10202, Stream.Position(), Stream.Size(), BLOBItemHeaderSize, 0);
            SetStreamPosition(Stream, position, 10202);
            uint8_t header[BLOBItemHeaderSize];
            ReadBufferFromStream(header, BLOBItemHeaderSize, Stream, 10203);
            const int64_t compressed = static_cast<int64_t>(ReadUInt64LE(header + 12));
            // The size is checked before memory is requested, so a damaged one cannot cause a huge
            // allocation. The last limit keeps the size plus the block header within 32 bits.
            if (compressed < 0 || compressed > BytesLeft(Stream) || compressed > INT32_MAX - BLOBValueHeaderSize)
                RaiseShortStreamRead(10204, Stream.Position(), Stream.Size(), compressed, BytesLeft(Stream));
            auto* block = static_cast<uint8_t*>(memory.GetMem(compressed + BLOBValueHeaderSize));
            std::memcpy(block, header, BLOBValueHeaderSize);
            try {
                ReadBufferFromStream(block + BLOBValueHeaderSize, static_cast<int32_t>(compressed), Stream, 10204);
            } catch (...) {
                // No handle refers to the block yet, so it must be freed here; the outer catch can
                // release only registered values.
                memory.FreeAndNilMem(block);
                throw;
            }
            // From here the value is reached through the handle in the record buffer, and the
            // caller becomes responsible for clearing it if the record is not stored.
            WriteBLOBSlotHandle(RecordBuffer, *def, TQRDBLOBValueTable::Add(block));
            WriteBLOBSlotMarker(RecordBuffer, *def, QRDBLOBMarkerNotModified);
        }
    } catch (...) {
        // Releases the values loaded before the failure, so the caller has no BLOB values to free
        // when this method throws.
        for (size_t i = 0; i < done; ++i) {
            const TQRDFieldDef* def = fields->FieldDef(positions[i].first);
            TQRDBLOBValueTable::Remove(ReadBLOBSlotHandle(RecordBuffer, *def));
        }
        throw;
    }
}

// ---- Table streams ----

void TQRDMemoryTableData::WriteHeaderPart(platform::TStream& Stream, const TQRDMemoryTableHeader& Header) {
    // LoadTableFromStream reads these parts in this order, and ReadTableNameFromStream relies on
    // the name coming right after the fixed header. The whole part must take the same number of
    // bytes each time it is written for one save, since the second writing lies over the first.
    uint8_t bytes[QRDMemoryTableHeaderSize];
    Header.Write(bytes);
    WriteBufferToStream(bytes, QRDMemoryTableHeaderSize, Stream, 10156);
    WriteWideStringToStream(FTableName, Stream, 10157);
    WriteDouble(Stream, FCreationDate, 11982);
    uint8_t state[16] = {};
    WriteTableState(state, FTableState);
    WriteBufferToStream(state, 16, Stream, 11983);
    WriteWideStringToStream(FComment, Stream, 11962);
    // The last object ID in use goes along, so that the loading database can move its own sequence
    // past it.
    WriteInt64(Stream, FDatabaseData->ObjectIdSequence()->LastValue, 10416);
}

// LoadBody must read these sections in the same order, as nothing in between marks where one ends.
// An empty table stops after the indexes, without the record manager's own data, and LoadBody
// stops at the same place when the count is 0.
void TQRDMemoryTableData::SaveBody(platform::TStream& Stream) {
    SaveSequencesToStream(Stream);
    FFieldManager->SaveToStream(Stream);
    FConstraintManager->SaveToStream(Stream);
    FIndexManager->SaveToStream(Stream);
    TQRDMemoryRecordManager* records = MemoryRecords();
    if (records->GetRecordCount() == 0) return;
    records->SaveToStream(Stream);
    // Deleted slots are left out, so the slots written have to match the record count in the
    // header, which tells LoadBody how many to read.
    for (int32_t slot = records->FirstRecordID(); slot <= records->LastRecordID(); ++slot)
        if (records->NoRecordsDeleted() || !records->IsSlotDeleted(slot))
            WriteRecordToStream(records->SlotBuffer(slot), Stream);
}

void TQRDMemoryTableData::SaveTableToStream(platform::TStream& Stream, TQRDCompressionAlgorithm CompressionAlgorithm,
                                            uint8_t CompressionMode, int32_t BlockSize, bool SkipCheckIsTableOpened) {
    // The write lock is held throughout, so the records, name and comment cannot change between
    // the first and the second writing of the header.
    Lock(true);
    try {
        TQRDTableData::SaveTableToStream(Stream, CompressionAlgorithm, CompressionMode, BlockSize,
                                         SkipCheckIsTableOpened);
        TQRDMemoryTableHeader header;
        header.CompressionAlgorithm = CompressionAlgorithm;
        // A mode of 0 is stored and used as 1. The block size stands in for the compressed size
        // until the real one is known, and it stays there for an uncompressed table, where loading
        // does not look at it.
        header.CompressionMode = CompressionMode == 0 ? 1 : CompressionMode;
        header.CompressedSize = BlockSize;
        header.RecordCount = FRecordManager != nullptr ? FRecordManager->GetRecordCount() : 0;
        const int64_t headerPosition = Stream.Position();
        WriteHeaderPart(Stream, header);
        // Captures the header by reference, so sizes set later are included. The stream must allow
        // seeking; it is put back at the end afterwards, so the caller can go on writing there.
        auto rewriteHeader = [&]() {
            const int64_t end = Stream.Position();
            SetStreamPosition(Stream, headerPosition, 10155);
            WriteHeaderPart(Stream, header);
            SetStreamPosition(Stream, end, 10155);
        };
        try {
            if (CompressionAlgorithm == qcaNone) {
                SaveBody(Stream);
            } else {
                // The body is built in a stream of its own that starts at 0, so the BLOB positions
                // count from the start of the body. Loading unpacks into a stream that also starts
                // at 0, and the positions fit again.
                TQRDMemoryStream body;
                SaveBody(body);
                std::vector<uint8_t> plain(static_cast<size_t>(body.Size()));
                body.SetPosition(0);
                if (!plain.empty()) ReadBufferFromStream(plain.data(), static_cast<int32_t>(plain.size()), body, 10158);
                std::vector<uint8_t> packed;
                int32_t packedSize = 0;
                // Set before compression is tried, so the header written after a failure already
                // has the true uncompressed size.
                header.UncompressedSize = static_cast<int64_t>(plain.size());
                if (!CompressBuffer(CompressionAlgorithm, header.CompressionMode, plain.data(),
                                    static_cast<int32_t>(plain.size()), packed, packedSize)) {
                    rewriteHeader();
                    RaiseQRDErrorText(12628, TextCannotCompress,
                                      {FTableName, static_cast<int32_t>(CompressionAlgorithm),
                                       static_cast<int32_t>(header.CompressionMode)});
                }
                header.CompressedSize = packedSize;
                WriteBufferToStream(packed.data(), packedSize, Stream, 10159);
            }
        } catch (...) {
            // The header is completed even when the body failed, and an error in doing so is
            // dropped in favour of the first one.
            try {
                rewriteHeader();
            } catch (...) {
            }
            throw;
        }
        rewriteHeader();
    } catch (...) {
        Unlock();
        throw;
    }
    Unlock();
}

void TQRDMemoryTableData::LoadBody(platform::TStream& Stream) {
    LoadSequencesFromStream(Stream);
    // The definitions get the table's new name before their content is read. The offsets are then
    // recalculated, which must happen before CreateRecordManager asks for the record size.
    FFieldManager->FieldDefs()->TableName = FTableName;
    FFieldManager->LoadFromStream(Stream);
    FFieldManager->FieldDefs()->RecalcFieldOffsets();
    FConstraintManager->LoadFromStream(Stream);
    FIndexManager->LoadFromStream(Stream);
    // Worked out afresh from the loaded fields, because ReadRecordFromStream uses this flag to
    // decide whether values follow an image.
    FBLOBFieldsPresent = false;
    const TQRDFieldDefs* fields = FFieldManager->FieldDefs();
    for (int32_t i = 0; i < fields->Count(); ++i)
        if (IsBLOBType(fields->FieldDef(i)->BaseFieldType)) FBLOBFieldsPresent = true;
    CreateRecordManager();
    if (FLoadedRecordCount <= 0) return;
    const int32_t size = GetRecordSize();
    // A lower bound checked before any record is read, as BLOB values come on top of it. The
    // product is taken in 64 bits: 3,000,000 records of 1,000 bytes need 3,000,000,000 bytes, more
    // than a 32-bit integer holds.
    if (static_cast<int64_t>(FLoadedRecordCount) * size > BytesLeft(Stream))
        RaiseShortStreamRead(10201, Stream.Position(), Stream.Size(), static_cast<int64_t>(FLoadedRecordCount) * size,
                             BytesLeft(Stream));
    TQRDMemoryRecordManager* records = MemoryRecords();
    records->LoadFromStream(Stream, FLoadedRecordCount);
    std::vector<uint8_t> work(static_cast<size_t>(size));
    int32_t position = -1;
    for (int32_t i = 0; i < FLoadedRecordCount; ++i) {
        // Stands outside the try block because ReadRecordFromStream frees its own values when it
        // fails. The buffer is reused, as each image overwrites it in full.
        ReadRecordFromStream(work.data(), Stream);
        try {
            records->AddLoadedRecord(work.data(), position);
        } catch (...) {
            // The record was read but not stored, so the handles in the work buffer are the last
            // way to its BLOB values.
            ClearBLOBFieldsInRecordBuffer(work.data());
            throw;
        }
    }
}

void TQRDMemoryTableData::LoadTableFromStream(TQRDCursor* Cursor, platform::TStream& Stream) {
    if (Cursor == nullptr) RaiseQRDError(11607, MsgNilPointer);
    Lock(true);
    // Kept so that a failure in the header stage can put the old name back, as SetTableName is
    // called before that stage is over.
    const std::u16string keptName = FTableName;
    try {
        TQRDTableData::LoadTableFromStream(Cursor, Stream);
        TQRDMemoryTableHeader header;
        try {
            // The managers are built anew before the stream is read, and the field manager needs
            // the new sequence manager. An existing constraint manager is kept and loaded into
            // later.
            CreateSequenceManager();
            FFieldManager = std::make_unique<TQRDBaseFieldManager>(this, FSequenceManager.get());
            if (FConstraintManager == nullptr) FConstraintManager = std::make_unique<TQRDBaseConstraintManager>(this);
            FIndexManager = std::make_unique<TQRDBaseIndexManager>(this);
            uint8_t bytes[QRDMemoryTableHeaderSize];
            ReadBufferFromStream(bytes, QRDMemoryTableHeaderSize, Stream, 10160);
            header.Read(bytes);
            if (std::memcmp(header.Signature, QRDMemoryTableSignature, 4) != 0)
                RaiseQRDError(10161, MsgInvalidSignature, {std::string(header.Signature, 4), std::string("QRS5")});
            const double version = header.Version;
            // Written as a negated comparison so that a NaN version is refused too. The small
            // margin allows for the inexact form of a double.
            if (!(version <= 6.0001)) RaiseQRDError(10162, MsgInvalidVersion, {version, QRDMemoryTableVersion});
            // The three lower limits differ in the error number they report: 1.0 gives 10443, 1.01
            // gives 10454 and 1.02 gives 10455. What passes lies between 1.020001 and 6.0001.
            if (version < 1.0001) RaiseQRDError(10443, MsgInvalidVersion, {version, QRDMemoryTableVersion});
            if (version < 1.010001) RaiseQRDError(10454, MsgInvalidVersion, {version, QRDMemoryTableVersion});
            if (version < 1.020001) RaiseQRDError(10455, MsgInvalidVersion, {version, QRDMemoryTableVersion});
            std::u16string name;
            ReadWideStringFromStream(name, Stream, 10163);
            // Streams below 5.0 have no creation date, state or comment, so reading them would
            // take the object ID for a date. The comment is cleared to keep none from earlier; the
            // other two stay as they were.
            if (version >= 5.0) {
                FCreationDate = ReadDouble(Stream, 11980);
                uint8_t state[16];
                ReadBufferFromStream(state, 16, Stream, 11981);
                FTableState = ReadTableState(state);
                ReadWideStringFromStream(FComment, Stream, 11963);
            } else {
                FComment.clear();
            }
            SetTableName(name);
            const int64_t objectID = ReadInt64(Stream, 10417);
            TQRDSequenceDef* ids = FDatabaseData->ObjectIdSequence();
            // The sequence only moves forward, so IDs already given out are not used again. A
            // stored 120 raises 80 to 120 but leaves 200 alone.
            if (ids != nullptr && objectID > ids->LastValue) ids->LastValue = objectID;
            // The count is kept in 32 bits from here on, so it is checked before the narrowing
            // cast.
            if (header.RecordCount < 0 || header.RecordCount > INT32_MAX)
                RaiseShortStreamRead(10160, Stream.Position(), Stream.Size(), header.RecordCount, BytesLeft(Stream));
            FLoadedRecordCount = static_cast<int32_t>(header.RecordCount);
        } catch (...) {
            SetTableName(keptName);
            throw;
        }
        try {
            if (header.CompressionAlgorithm != qcaNone) {
                // Both sizes come from the header and decide how much memory is set aside, so they
                // are checked first. The uncompressed size must also fit the 32-bit size that
                // DecompressBuffer takes.
                if (header.CompressedSize < 0 || header.CompressedSize > BytesLeft(Stream))
                    RaiseShortStreamRead(12627, Stream.Position(), Stream.Size(), header.CompressedSize,
                                         BytesLeft(Stream));
                if (header.UncompressedSize < 0 || header.UncompressedSize > INT32_MAX)
                    RaiseShortStreamRead(12629, Stream.Position(), Stream.Size(), header.UncompressedSize, 0);
                std::vector<uint8_t> packed(static_cast<size_t>(header.CompressedSize));
                if (!packed.empty()) ReadBufferFromStream(packed.data(), header.CompressedSize, Stream, 12627);
                std::vector<uint8_t> plain;
                int32_t plainSize = static_cast<int32_t>(header.UncompressedSize);
                // Unpacking must succeed and give exactly the size in the header. A shorter or
                // longer result is refused, as the body would not be the one that was saved.
                if (!DecompressBuffer(header.CompressionAlgorithm, packed.data(), header.CompressedSize, plain,
                                      plainSize) ||
                    plainSize != header.UncompressedSize)
                    RaiseQRDErrorText(12629, TextCannotDecompress,
                                      {FTableName, static_cast<int32_t>(header.CompressionAlgorithm),
                                       header.CompressedSize, header.UncompressedSize});
                TQRDMemoryStream body;
                if (plainSize > 0) WriteBufferToStream(plain.data(), plainSize, body, 12629);
                body.SetPosition(0);
                LoadBody(body);
            } else {
                LoadBody(Stream);
            }
            Cursor->SetComment(FComment);
        } catch (...) {
            // A failed body can leave indexes and records half loaded. The indexes are dropped
            // first, then the records with their BLOB values, then the pending page changes, and
            // each group's errors are swallowed so that the load error is the one reported.
            try {
                if (FIndexManager != nullptr) FIndexManager->DropAllIndexes(0);
            } catch (...) {
            }
            try {
                EmptyRecords(0);
                FCache->CancelChanges();
            } catch (...) {
            }
            // DeleteTable needs a session for its exclusive lock, so this step is left out when
            // the cursor has none.
            if (Cursor->Session() != nullptr) {
                try {
                    DeleteTable(Cursor->Session(), true, false);
                } catch (...) {
                }
            }
            throw;
        }
    } catch (...) {
        Unlock();
        throw;
    }
    Unlock();
}

void ReadTableNameFromStream(platform::TStream& Stream, std::u16string& TableName) {
    TableName.clear();
    const int64_t position = Stream.Position();
    try {
        uint8_t bytes[QRDMemoryTableHeaderSize];
        // The fixed header is read just to step over it to the name. Neither signature nor version
        // is tested here, so a name that comes back does not show that the stream can be loaded;
        // LoadTableFromStream decides that.
        ReadBufferFromStream(bytes, QRDMemoryTableHeaderSize, Stream, 11723);
        ReadWideStringFromStream(TableName, Stream, 11724);
    } catch (...) {
        // A read that breaks off may have filled part of the name, so it is cleared again.
        TableName.clear();
    }
    try {
        Stream.SetPosition(position);
    } catch (...) {
    }
}

}  // namespace qrd
