/*
 * Implements the temporary database and its tables. A table keeps its records in a
 * TQRDTemporaryRecordManager, its BLOB values in a temporary stream that is only appended to, and
 * its index pages in a page manager and cache of its own. CreateTableData makes and lists the
 * object, CreateTable or LoadTableFromStream gives it its managers, and closing the last cursor
 * normally deletes it. Emptying, deleting and adding an index end in ApplyOwnChanges, or cancel
 * the cache's changes and rethrow. A BLOB field in a record buffer holds only the position of its
 * entry in the BLOB stream, so records and that stream must be saved, loaded and emptied together.
 */
#include "qrd/storage/tables/QRDTempEngineTables.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/text/DateTime.h"
#include "platform/text/Errors.h"
#include "qrd/core/base/QRDBLOBValues.h"
#include "qrd/core/base/QRDConstraintManager.h"
#include "qrd/core/base/QRDLocalBLOBStream.h"
#include "qrd/core/base/QRDCursor.h"
#include "qrd/core/base/QRDRecordBitmap.h"
#include "qrd/core/base/QRDSession.h"
#include "qrd/core/base/QRDTableManagers.h"
#include "qrd/crypto/streams/QRDBlobStream.h"
#include "qrd/crypto/streams/QRDStreamRoutines.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDRoutines.h"
#include "qrd/foundation/QRDValueBytes.h"
#include "qrd/storage/pages/QRDCache.h"
#include "qrd/storage/tables/QRDBTreeIndex.h"

namespace qrd {

namespace {

constexpr int32_t MsgNoFields = 64989;        // "Error creating table - no fields were specified"
constexpr int32_t MsgNotSupported = 65084;    // "Error - operation is not supported"
constexpr int32_t MsgNoForeignKeys = 65133;   // "Foreign keys are not supported in temporary tables"
constexpr int32_t MsgNilPointer = 64980;      // "Nil pointer occured"
constexpr char16_t TemporaryTablePrefix[] = u"TEMPORARY_TABLE_";

bool IsBLOBType(TQRDBaseFieldType Type) { return Type == bftBlob || Type == bftClob || Type == bftWideClob; }
int64_t BytesLeft(platform::TStream& Stream) { return Stream.Size() - Stream.Position(); }

}  // namespace

// ---- Database ----

TQRDTemporaryDatabaseData::TQRDTemporaryDatabaseData() {
    FTemporary = true;
    FInMemory = false;
    FDatabaseName = "TEMP";
    FDatabaseNameUnicode = u"TEMP";
}

// The id is set after the base call, so the session ends with 0 whatever the base call may have
// set.
void TQRDTemporaryDatabaseData::ConnectSession(TQRDBaseSession* Session) {
    TQRDDatabaseData::ConnectSession(Session);
    Session->SetSessionID(0);
}

// The temporary database cannot be streamed as a whole; a single table can, through
// SaveTableToStream and LoadTableFromStream.
void TQRDTemporaryDatabaseData::LoadDatabaseFromStream(TQRDBaseSession*, platform::TStream&) {
    throw platform::EAbstractError("TQRDTemporaryDatabaseData", "LoadDatabaseFromStream");
}

void TQRDTemporaryDatabaseData::SaveDatabaseToStream(TQRDBaseSession*, platform::TStream&, TQRDCompressionAlgorithm,
                                                     uint8_t, int32_t) {
    throw platform::EAbstractError("TQRDTemporaryDatabaseData", "SaveDatabaseToStream");
}

TQRDTableData* TQRDTemporaryDatabaseData::CreateTableData(TQRDCursor* Cursor) {
    auto table = std::make_unique<TQRDTemporaryTableData>(this, 10, 1000);
    // The lock covers both the search for a free name and the listing, so two sessions cannot
    // settle on the same name.
    Lock(true);
    try {
        std::u16string name;
        do {
            name = MakeUniqueName(TemporaryTablePrefix);
        } while (FindTableDataUnlocked(name) != nullptr);
        table->SetTableName(name);
        Cursor->SetTableName(name);
        // The list gets a plain pointer while the unique_ptr still owns the table, so an exception
        // up to here frees the object.
        FTableDataList.push_back(table.get());
    } catch (...) {
        Unlock();
        throw;
    }
    Unlock();
    // From here on no smart pointer owns the table; DeleteTable ends its life with delete this.
    return table.release();
}

// ---- Table ----

TQRDTemporaryTableData::TQRDTemporaryTableData(TQRDDatabaseData* aDatabaseData, int32_t RecordsPerPage,
                                               int32_t AllocRecordsBy)
    : TQRDTableData(aDatabaseData), FRecordsPerPage(RecordsPerPage), FAllocRecordsBy(AllocRecordsBy) {
    FPageManager = std::make_unique<TQRDTemporaryPageManager>();
    // The cache is built on the page manager, so the page manager must be made first and freed
    // last.
    FCache = std::make_unique<TQRDTableCache>(FPageManager.get(), FPageManager->Cache());
    FInMemory = false;
    FTemporary = true;
}

TQRDTemporaryTableData::~TQRDTemporaryTableData() {
    try {
        if (FCache != nullptr) FCache->CancelChanges();
    } catch (...) {
    }
    // Users go before what they use: the managers first, then the cache, and the page manager it
    // points to at the end.
    FIndexManager.reset();
    FRecordManager.reset();
    FCache.reset();
    FBLOBFile.reset();
    FPageManager.reset();
}

// Needs the field definitions in place, as the record size comes from them; both callers set up
// the field manager first.
void TQRDTemporaryTableData::CreateRecordManager() {
    // Frees the old blocks and spill file before the new manager is built, so the two do not exist
    // side by side.
    FRecordManager.reset();
    FRecordManager = std::make_unique<TQRDTemporaryRecordManager>(GetRecordSize(), FRecordsPerPage, FAllocRecordsBy);
}

// Records and BLOB bytes do not pass through FCache, so this matters to operations that change
// index pages.
void TQRDTemporaryTableData::ApplyOwnChanges() { FCache->ApplyChanges(FTableState.TableState, dbstNone, 0); }

void TQRDTemporaryTableData::CreateTable(TQRDCursor* Cursor, TQRDFieldDefs* FieldDefs, TQRDIndexDefs* IndexDefs,
                                         TQRDConstraintDefs* ConstraintDefs) {
    // The checks for missing fields, key sizes and foreign keys come before the first change to
    // this object, so a definition refused by them leaves the table as it was.
    if (FieldDefs == nullptr || FieldDefs->Count() == 0) RaiseQRDError(10132, MsgNoFields);
    CheckIndexKeySizes(FieldDefs, IndexDefs, FPageManager->PageSize());
    if (ConstraintDefs != nullptr)
        for (int32_t i = 0; i < ConstraintDefs->Count(); ++i)
            if (dynamic_cast<TQRDConstraintDefForeignKey*>(ConstraintDefs->Items(i)) != nullptr)
                RaiseQRDError(11426, MsgNoForeignKeys);
    if (Cursor != nullptr) SetTableName(Cursor->TableName());
    CheckFieldDefs(FieldDefs);
    CheckIndexDefs(IndexDefs);
    CheckConstraintDefs(ConstraintDefs);
    // The order counts: the field manager works with the sequence manager, as LoadTableFromStream
    // shows, and the record manager needs the record size that follows from the fields.
    CreateSequenceManager();
    CreateFieldManager(FieldDefs);
    CreateIndexManager(IndexDefs);
    CreateConstraintManager(ConstraintDefs);
    CreateRecordManager();
    if (Cursor != nullptr) InitCursorRecordLayout(Cursor);
    FBLOBFile.reset();
    // A table without BLOB fields has no BLOB file, and the BLOB methods then raise 10140 or
    // 10144.
    if (FBLOBFieldsPresent) FBLOBFile = std::make_unique<TQRDTemporaryStream>();
    FCreationDate = platform::Now();
}

void TQRDTemporaryTableData::DeleteTable(TQRDBaseSession* Session, bool Cascade, bool DesignMode) {
    try {
        TQRDTableData::DeleteTable(Session, Cascade, DesignMode);
        if (FIndexManager != nullptr && FIndexManager->IndexDefs()->Count() > 0) {
            // Dropping indexes needs a session id, so a null session gets past this point only for
            // a table without indexes.
            if (Session == nullptr) RaiseQRDError(11886, MsgNilPointer);
            FIndexManager->DropAllIndexes(Session->SessionID());
        }
        if (FRecordManager != nullptr) FRecordManager->Empty(Session != nullptr ? Session->SessionID() : 0);
        FBLOBFile.reset();
        ApplyOwnChanges();
    } catch (...) {
        try {
            // The page changes are dropped and the object stays alive; the caller gets the first
            // exception, not one from the cancelling.
            FCache->CancelChanges();
        } catch (...) {
        }
        throw;
    }
    // In design mode a table that still has cursors is emptied but kept, since those cursors still
    // refer to it.
    if (DesignMode && !FCursorList.empty()) return;
    // Off the database's list before this class's parts go (the base's destructor would
    // unlist it only after them): another session's disconnect walks that list.
    if (FDatabaseData != nullptr && !DoNotLockDatabaseData()) {
        try {
            FDatabaseData->RemoveTableData(this);
        } catch (...) {
        }
    }
    // No member may be touched after this, neither here nor in a caller; CloseTable therefore
    // calls DeleteTable as its last step.
    delete this;
}

void TQRDTemporaryTableData::EmptyTable(TQRDCursor* Cursor, bool SkipFKCheck) {
    try {
        TQRDTableData::EmptyTable(Cursor, SkipFKCheck);
        if (FRecordManager != nullptr) FRecordManager->Empty(0);
        // A fresh stream drops all values at once. That is possible because the records that held
        // positions in the old one have just been removed.
        if (FBLOBFieldsPresent) FBLOBFile = std::make_unique<TQRDTemporaryStream>();
        ApplyOwnChanges();
    } catch (...) {
        try {
            FCache->CancelChanges();
        } catch (...) {
        }
        throw;
    }
}

// The cursor list changes under its lock: a session that disconnects reads the lists of
// every table of the database, this session's temporary tables too.
void TQRDTemporaryTableData::OpenTable(TQRDCursor* Cursor) {
    SetTableName(Cursor->TableName());
    LockCursorList(true);
    try {
        TQRDTableData::OpenTable(Cursor);
    } catch (...) {
        UnlockCursorList();
        throw;
    }
    UnlockCursorList();
}

void TQRDTemporaryTableData::CloseTable(TQRDCursor* Cursor) {
    LockCursorList(true);
    bool noneLeft = false;
    try {
        TQRDTableData::CloseTable(Cursor);
        // Read while the list is still locked, because another session may change it after the
        // unlock.
        noneLeft = FCursorList.empty();
    } catch (...) {
        UnlockCursorList();
        throw;
    }
    UnlockCursorList();
    // Runs after the unlock because DeleteTable destroys this object. With two cursors open, the
    // first close leaves the table and the second deletes it, unless the cursor is still in the
    // middle of creating it.
    if (noneLeft && !Cursor->CreateTableStarted()) DeleteTable(Cursor->Session(), true, false);
}

void TQRDTemporaryTableData::AddIndex(TQRDIndexDef* IndexDef, TQRDCursor* Cursor) {
    try {
        TQRDTableData::AddIndex(IndexDef, Cursor);
        // Reached only when the base class has built the whole index, so a half-built tree is not
        // applied.
        ApplyOwnChanges();
    } catch (...) {
        // The pages of a tree that was not finished go with the rest of the change.
        try {
            FCache->CancelChanges();
        } catch (...) {
        }
        throw;
    }
}

// Compares the 48-bit record numbers, not the two fields in turn, because PageItemNo is the high
// part: PageNo 5 with PageItemNo 1 is 4294967301 and comes after PageNo 9 with PageItemNo 0, which
// is 9.
int32_t TQRDTemporaryTableData::CompareRecordID(const TQRDRecordID& RecordID1, const TQRDRecordID& RecordID2) {
    const int64_t a = TemporaryRecordNumber(RecordID1);
    const int64_t b = TemporaryRecordNumber(RecordID2);
    return a == b ? 0 : (a > b ? 1 : -1);
}

bool TQRDTemporaryTableData::InsertRecord(TQRDCursor* Cursor) {
    if (FRecordManager == nullptr) RaiseQRDError(10134, MsgNilPointer);
    if (Cursor->CurrentRecordBuffer() == nullptr) RaiseQRDError(10135, MsgNilPointer);
    // Taken before CurrentRecordID is overwritten, since UpdateCursorAfterInsert needs the old
    // place. Each way out below has to free it.
    void* position = Cursor->SavePosition();
    try {
        TQRDRecordID id;
        // When there is no room for the record, the cursor keeps its old record id and the caller
        // gets false instead of an exception.
        if (!FRecordManager->AddRecord(Cursor->CurrentRecordBuffer(), id,
                                       Cursor->Session() != nullptr ? Cursor->Session()->SessionID() : 0)) {
            Cursor->FreePosition(position);
            return false;
        }
        // The index manager is handed only the cursor, so the new id must be in it before the
        // call.
        Cursor->CurrentRecordID = id;
        if (FIndexManager != nullptr && FIndexManager->IndexDefs()->Count() > 0) {
            FIndexManager->InsertRecord(Cursor);
            // Without indexes no page has changed, so this step is left to tables that have them.
            ApplyOwnChanges();
        }
        // The cursor now stands on the new record, so neither end flag may stay set;
        // GetRecordBuffer would otherwise navigate from that end.
        Cursor->FirstPosition = false;
        Cursor->LastPosition = false;
        if (Cursor->RecordBitmap() != nullptr && Cursor->RecordBitmap()->Active())
            UpdateCursorAfterInsert(Cursor, position);
    } catch (...) {
        Cursor->FreePosition(position);
        throw;
    }
    Cursor->FreePosition(position);
    return true;
}

// The record manager can append and empty but not remove single records.
void TQRDTemporaryTableData::DeleteVisibleRecords(TQRDCursor*) { RaiseQRDError(11301, MsgNotSupported); }

void TQRDTemporaryTableData::InternalSetRecNo(TQRDCursor* Cursor, int64_t RecNo) {
    if (FRecordManager == nullptr) RaiseQRDError(10136, MsgNilPointer);
    // RecNo counts from 1 and record ids from 0: 5 gives id 4, while 1, 0 and negative numbers all
    // give the first record.
    Cursor->CurrentRecordID = TemporaryRecordID(RecNo < 2 ? 0 : RecNo - 1);
}

int64_t TQRDTemporaryTableData::InternalGetRecNo(TQRDCursor* Cursor) {
    if (FRecordManager == nullptr) RaiseQRDError(10137, MsgNilPointer);
    // The reverse of InternalSetRecNo: id 4 gives 5.
    return TemporaryRecordNumber(Cursor->CurrentRecordID) + 1;
}

// ---- BLOB values ----

namespace {

// The 20-byte header of a BLOB file entry: block count, uncompressed size, compressed size.
constexpr int32_t BLOBEntryHeaderSize = 20;

// The record buffer starts with one bit per field, and a set bit means null. Field 10 is bit 2 of
// byte 1, mask 4.
bool IsNullIn(const uint8_t* RecordBuffer, int32_t FieldNo) {
    return (RecordBuffer[FieldNo / 8] & (1u << (FieldNo % 8))) != 0;
}
// Changes only this field's bit; the other seven in the byte belong to other fields.
void SetNullIn(uint8_t* RecordBuffer, int32_t FieldNo, bool Null) {
    const auto bit = static_cast<uint8_t>(1u << (FieldNo % 8));
    RecordBuffer[FieldNo / 8] =
        static_cast<uint8_t>(Null ? RecordBuffer[FieldNo / 8] | bit : RecordBuffer[FieldNo / 8] & ~bit);
}

}  // namespace

// The stream returned works on a private copy in a temporary stream, so edits do not reach
// FBLOBFile until WriteBLOBFieldToRecordBuffer appends them.
std::unique_ptr<TQRDStream> TQRDTemporaryTableData::InternalCreateBlobStream(TQRDCursor* Cursor, bool ToInsert,
                                                                             int32_t FieldNo,
                                                                             TQRDBLOBOpenMode OpenMode) {
    if (!FBLOBFile) RaiseQRDError(10140, MsgNilPointer);
    const TQRDFieldDef* def = FFieldManager->FieldDefs()->FieldDef(FieldNo);
    TQRDBLOBDescriptor descriptor;
    descriptor.BlockSize = def->BLOBBlockSize;
    descriptor.CompressionAlgorithm = def->BLOBCompressionAlgorithm;
    descriptor.CompressionMode = def->BLOBCompressionMode;
    auto data = std::make_unique<TQRDTemporaryStream>();
    const uint8_t* buffer = Cursor->CurrentRecordBuffer();
    std::unique_ptr<TQRDStream> value;
    // These cases start from an empty value: a new record, opening for write (which replaces the
    // old value), no record buffer, or a null field, whose stored position must not be used.
    if (ToInsert || OpenMode == bomWrite || buffer == nullptr || IsNullIn(buffer, FieldNo)) {
        value = std::make_unique<TQRDCompressedBLOBStream>(*data, descriptor, true, false);
    } else {
        // The entry must lie inside the BLOB file, header and bytes.
        const auto position = static_cast<int64_t>(ReadUInt64LE(buffer + def->MemoryOffset));
        const int64_t fileSize = FBLOBFile->Size();
        // Subtracting from the file size, instead of adding to the position, keeps a huge stored
        // position from overflowing. In a file of 100 bytes, 80 is the last position accepted.
        if (position < 0 || position > fileSize - BLOBEntryHeaderSize)
            RaiseShortStreamRead(10141, FBLOBFile->Position(), fileSize, BLOBEntryHeaderSize, 0);
        SetStreamPosition(*FBLOBFile, position, 10141);
        uint8_t header[BLOBEntryHeaderSize];
        ReadBufferFromStream(header, BLOBEntryHeaderSize, *FBLOBFile, 10142);
        // The header holds the block count at offset 0 (4 bytes), the uncompressed size at 4 and
        // the compressed size at 12 (8 bytes each).
        const auto compressed = static_cast<int64_t>(ReadUInt64LE(header + 12));
        // With a file of 100 bytes and an entry at 60, at most 20 compressed bytes can follow the
        // header.
        if (compressed < 0 || compressed > fileSize - position - BLOBEntryHeaderSize)
            RaiseShortStreamRead(10142, FBLOBFile->Position(), fileSize, compressed, 0);
        std::vector<uint8_t> chunk(65536);
        // Copies in pieces so that a large value needs only a 64 KB buffer: 150,000 bytes go as
        // 65,536, 65,536 and 18,928.
        for (int64_t left = compressed; left > 0;) {
            const auto n = static_cast<int32_t>(std::min<int64_t>(left, static_cast<int64_t>(chunk.size())));
            ReadBufferFromStream(chunk.data(), n, *FBLOBFile, 10142);
            WriteBufferToStream(chunk.data(), n, *data, 10142);
            left -= n;
        }
        // The copy left the stream at its end; the compressed stream built on it has to start
        // reading at the beginning.
        data->SetPosition(0);
        descriptor.NumBlocks = static_cast<int32_t>(ReadUInt32LE(header));
        descriptor.UncompressedSize = static_cast<int64_t>(ReadUInt64LE(header + 4));
        value = std::make_unique<TQRDCompressedBLOBStream>(*data, descriptor, false, false);
    }
    // The value stream works on the object behind data, so both are handed over together and data
    // must not be freed first.
    return std::make_unique<TQRDLocalBLOBStream>(std::move(value), Cursor, OpenMode, FieldNo, std::move(data));
}

// Appends the value as a new entry and puts its position in the record buffer. An entry the field
// pointed to before is neither overwritten nor removed.
void TQRDTemporaryTableData::WriteBLOBFieldToRecordBuffer(TQRDCursor* Cursor, int32_t FieldNo,
                                                          TQRDStream* BLOBStream) {
    if (!FBLOBFile) RaiseQRDError(10144, MsgNilPointer);
    // An unchanged value keeps its entry and position, which avoids a second copy in the file.
    if (!BLOBStream->Modified()) return;
    const TQRDFieldDef* def = FFieldManager->FieldDefs()->FieldDef(FieldNo);
    uint8_t* buffer = Cursor->CurrentRecordBuffer();
    // An empty value is stored as null, with no entry in the BLOB file.
    if (BLOBStream->GetSize() == 0) {
        SetNullIn(buffer, FieldNo, true);
        return;
    }
    // The compressed bytes can be taken only from a stream shaped like those
    // InternalCreateBlobStream returns: a local BLOB stream around a compressed one.
    auto* local = dynamic_cast<TQRDLocalBLOBStream*>(BLOBStream);
    auto* value = local != nullptr ? dynamic_cast<TQRDCompressedBLOBStream*>(local->TemporaryStream()) : nullptr;
    if (value == nullptr) RaiseQRDError(10144, MsgNilPointer);
    // The value block holds the entry's first 12 bytes and the compressed bytes.
    void* block = CreateBLOBValueBlock(*value, 10145);
    TQRDMemoryManager& memory = MemoryManager();
    try {
        const auto* bytes = static_cast<const uint8_t*>(block);
        // The block carries no compressed length of its own, so it is worked out from the block's
        // size less the header.
        const int64_t compressed = memory.GetMemoryBufferSize(block) - BLOBValueHeaderSize;
        const int64_t position = FBLOBFile->Size();
        SetStreamPosition(*FBLOBFile, position, 10422);
        uint8_t header[BLOBEntryHeaderSize];
        std::memcpy(header, bytes, BLOBValueHeaderSize);
        // The 12 bytes copied from the block fill the block count and uncompressed size; the
        // compressed size completes the 20-byte header that reading expects.
        WriteUInt64LE(header + 12, static_cast<uint64_t>(compressed));
        WriteBufferToStream(header, BLOBEntryHeaderSize, *FBLOBFile, 10145);
        if (compressed > 0)
            WriteBufferToStream(bytes + BLOBValueHeaderSize, static_cast<int32_t>(compressed), *FBLOBFile, 10145);
        // Set only after header and bytes are written, so a failed write leaves the record buffer
        // with its old position and null bit.
        WriteUInt64LE(buffer + def->MemoryOffset, static_cast<uint64_t>(position));
        SetNullIn(buffer, FieldNo, false);
    } catch (...) {
        // The block belongs to this method, so it is freed on failure as well as on success.
        memory.FreeAndNilMem(block);
        throw;
    }
    memory.FreeAndNilMem(block);
}

// ---- Streams ----

void TQRDTemporaryTableData::SaveTableToStream(platform::TStream& Stream, TQRDCompressionAlgorithm, uint8_t, int32_t,
                                               bool) {
    // LoadTableFromStream reads the parts back in this same order: fields, indexes, records, BLOB
    // bytes. Neither the table name nor the constraints are written.
    FFieldManager->SaveToStream(Stream);
    FIndexManager->SaveToStream(Stream);
    FRecordManager->SaveToStream(Stream);
    // A table without a BLOB file writes size 0, so the loader finds the 8 size bytes in either
    // case.
    const int64_t blobSize = FBLOBFile ? FBLOBFile->Size() : 0;
    uint8_t size[8];
    WriteUInt64LE(size, static_cast<uint64_t>(blobSize));
    WriteBufferToStream(size, 8, Stream, 11194);
    if (blobSize > 0) {
        // Moves the BLOB file's position, which does no harm because reading and appending a value
        // each set their own.
        FBLOBFile->SetPosition(0);
        std::vector<uint8_t> chunk(65536);
        for (int64_t left = blobSize; left > 0;) {
            const auto n = static_cast<int32_t>(std::min<int64_t>(left, static_cast<int64_t>(chunk.size())));
            ReadBufferFromStream(chunk.data(), n, *FBLOBFile, 11194);
            WriteBufferToStream(chunk.data(), n, Stream, 11194);
            left -= n;
        }
    }
    Stream.Seek(0, platform::soEnd);
}

void TQRDTemporaryTableData::LoadTableFromStream(TQRDCursor* Cursor, platform::TStream& Stream) {
    std::u16string name;
    // The stream holds no name, so the loaded table gets a new one that is not yet taken in this
    // database.
    do {
        name = MakeUniqueName(TemporaryTablePrefix);
    } while (FDatabaseData->TableExists(Cursor != nullptr ? Cursor->Session() : nullptr, name));
    SetTableName(name);
    CreateSequenceManager();
    FFieldManager = std::make_unique<TQRDBaseFieldManager>(this, FSequenceManager.get());
    FFieldManager->FieldDefs()->TableName = FTableName;
    FFieldManager->LoadFromStream(Stream);
    TQRDFieldDefs* fields = FFieldManager->FieldDefs();
    // Must come before CreateRecordManager, which takes its record size from the field layout.
    fields->RecalcFieldOffsets();
    FBLOBFieldsPresent = false;
    for (int32_t i = 0; i < fields->Count(); ++i) {
        const TQRDFieldDef* def = fields->FieldDef(i);
        if (!IsBLOBType(def->BaseFieldType)) continue;
        FBLOBFieldsPresent = true;
        if (def->BLOBBlockSize <= 0)
            RaiseQRDErrorText(11333, u"BLOB block size should be > 0 for field %s", {def->Name()});
    }
    // The stream holds no constraints, so the loaded table starts with an empty manager.
    FConstraintManager = std::make_unique<TQRDBaseConstraintManager>(this);
    FIndexManager = std::make_unique<TQRDBaseIndexManager>(this);
    FIndexManager->LoadFromStream(Stream);
    // The record manager gets its size from the loaded fields first; its own load then refuses a
    // stream whose stored record size differs.
    CreateRecordManager();
    FRecordManager->LoadFromStream(Stream);
    uint8_t size[8];
    ReadBufferFromStream(size, 8, Stream, 11195);
    const auto blobSize = static_cast<int64_t>(ReadUInt64LE(size));
    // Checked before any byte is copied, so a wrong size cannot start a long loop.
    if (blobSize < 0 || blobSize > BytesLeft(Stream))
        RaiseShortStreamRead(11195, Stream.Position(), Stream.Size(), blobSize, BytesLeft(Stream));
    FBLOBFile.reset();
    if (FBLOBFieldsPresent) FBLOBFile = std::make_unique<TQRDTemporaryStream>();
    if (blobSize > 0) {
        std::vector<uint8_t> chunk(65536);
        for (int64_t left = blobSize; left > 0;) {
            const auto n = static_cast<int32_t>(std::min<int64_t>(left, static_cast<int64_t>(chunk.size())));
            ReadBufferFromStream(chunk.data(), n, Stream, 11195);
            // Without BLOB fields the bytes are still read, so the stream moves past them, but
            // they are dropped.
            if (FBLOBFile) WriteBufferToStream(chunk.data(), n, *FBLOBFile, 11195);
            left -= n;
        }
    }
    // The cursor takes the new name only after everything is loaded, so a failed load leaves its
    // name alone.
    if (Cursor != nullptr) Cursor->SetTableName(name);
}

// ---- Start-up ----

namespace {

// A static inside the function is made at the first call, so the holder does not depend on the
// order in which globals of different sources are initialised.
std::unique_ptr<TQRDMemoryManagerHolder>& TempEngineMemory() {
    static std::unique_ptr<TQRDMemoryManagerHolder> holder;
    return holder;
}

}  // namespace

void StartUpTempEngine() {
    TempEngineMemory() = std::make_unique<TQRDMemoryManagerHolder>();
    // The registry may already exist, so it is created only when there is none.
    if (!TQRDDatabaseDataRegistry::Exists()) TQRDDatabaseDataRegistry::Create();
    // Nothing here keeps the pointer or deletes the database; after this call it is reached
    // through the registry.
    TQRDDatabaseDataRegistry::Add(new TQRDTemporaryDatabaseData());
}

// Releases only the memory manager holder; the registered database is left in the registry.
void ShutDownTempEngine() { TempEngineMemory().reset(); }

}  // namespace qrd
