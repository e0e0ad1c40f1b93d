/*
 * Builds an open cursor from a list of field specifications, so that code working on record
 * buffers can run with no table behind it. The constructor fills the field definitions, and LayOut
 * derives the visible fields, offsets and buffer sizes from them. RecordBufferScope then takes its
 * buffer by those sizes, so the layout has to be final before a scope is made. Apart from record
 * initialisation and the BLOB open and close, the overridden slots do nothing or give a fixed
 * answer.
 */
#pragma once
// A fake cursor: the abstract slots trivial, the BLOB streams over memory streams, and
// the record layout set as the local cursor sets it when it opens a table. Header-only,
// so the tests of the layers above can reuse it.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qr4/core/base/QR4Base.h"
#include "qr4/crypto/streams/QR4Streams.h"
#include "qr4/foundation/QR4Memory.h"
#include "qr4/foundation/QR4Types.h"

namespace qr4::core_test {

struct FieldSpec {
    std::string Name;
    TQR4AdvancedFieldType Type;
    // Handed on to SetFieldDefDataType as it stands; an integer field can leave it at 0.
    int32_t Size = 0;
};

// Holds no records: GetRecordCount gives 0 and GetRecordBuffer gives grrEOF, so a test fills a
// record buffer itself.
class TCursorDouble : public TQR4Cursor {
public:
    // Every field visible, in table order; the bookmark and flag after the last field.
    explicit TCursorDouble(const std::vector<FieldSpec>& Fields, std::string Table = "T") {
        FTableName = std::move(Table);
        FFieldDefs = std::make_unique<TQR4FieldDefs>();
        FVisibleFieldDefs = std::make_unique<TQR4FieldDefs>();
        FIndexDefs = std::make_unique<TQR4IndexDefs>();
        FConstraintDefs = std::make_unique<TQR4ConstraintDefs>();
        int32_t id = 1;
        for (const FieldSpec& wanted : Fields) {
            TQR4FieldDef* field = FFieldDefs->AddCreated();
            field->SetName(wanted.Name);
            // IDs count from 1 but list positions from 0: three fields get IDs 1 to 3 at positions
            // 0 to 2.
            field->ObjectID = id++;
            field->SetFieldDefDataType(wanted.Type, wanted.Size);
        }
        // Needs every definition in place, since the end of the record is taken from the last one.
        LayOut();
        FIsOpen = true;
    }

    // The visible fields and the record layout of the field definitions in FFieldDefs.
    void LayOut() {
        FFieldDefs->RecalcFieldOffsets();
        // Clearing first lets LayOut run again after FFieldDefs has changed; without it the
        // visible fields would be doubled.
        FVisibleFieldDefs->Clear();
        for (int32_t i = 0; i < FFieldDefs->Count(); ++i) {
            TQR4FieldDef* visible = FVisibleFieldDefs->AddCreated();
            visible->Assign(*FFieldDefs->GetItem(i));
            // Set after Assign, so that the table position stands whatever Assign copied. As no
            // field is hidden, visible field i refers to table field i.
            visible->FieldNoReference = i;
        }
        FVisibleFieldDefs->RecalcFieldOffsets();
        // With no fields the record is just the null bitmap, and FFieldValuesOffset keeps its
        // earlier value.
        int32_t end = FFieldDefs->NullBitmapSize();
        if (FFieldDefs->Count() > 0) {
            const TQR4FieldDef* last = FFieldDefs->GetItem(FFieldDefs->Count() - 1);
            end = last->MemoryOffset + last->MemoryDataSize;
            FFieldValuesOffset = FFieldDefs->GetItem(0)->MemoryOffset;
        }
        // The tail is counted from the end of the last field. If that field starts at offset 16
        // and takes 4 bytes, end is 20: the bookmark and the key start at 20, the key buffer is 26
        // bytes and the record 27, its last byte lying outside the key.
        FBookmarkOffset = FKeyOffset = end;
        FKeyBufferSize = end + 6;
        // Calculated fields would start exactly where the buffer ends, so this layout has no room
        // for them.
        FRecordSize = FRecordBufferSize = FCalculatedFieldsOffset = end + 7;
    }

    // ---- The slots the tests reach ----
    void InternalInitRecord(uint8_t* RecordBuffer, bool) override {
        // A set bit marks its field NULL. The field bytes are left untouched, so a caller wanting
        // them zero must clear the buffer beforehand.
        for (int32_t i = 0; i < FFieldDefs->Count(); ++i) SetBufferBit(true, i, RecordBuffer);
    }
    TQR4Stream* InternalCreateBlobStream(bool, int32_t FieldNo, TQR4BLOBOpenMode) override {
        ++BlobOpens;
        // Indexing the map adds an empty entry for an unknown field number, so a BLOB no test has
        // filled opens as an empty stream.
        const std::vector<uint8_t>& bytes = Blobs[FieldNo];
        auto stream = std::make_unique<TQR4MemoryStream>();
        if (!bytes.empty()) stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        // Writing leaves the position at the end, where a reader would find nothing.
        stream->SetPosition(0);
        // One stream is held at a time: a second open destroys the first, and a pointer returned
        // for it dangles.
        FOpenBlob = std::move(stream);
        return FOpenBlob.get();
    }
    void InternalCloseBLOB(int32_t) override {
        // Counted even when no stream is open. Anything written to the stream is dropped here, not
        // carried back to Blobs.
        ++BlobCloses;
        FOpenBlob.reset();
    }

    // ---- Trivial slots ----
    void CreateTable(TQR4FieldDefs*, TQR4IndexDefs*, TQR4ConstraintDefs*) override {}
    void DeleteTable(bool) override {}
    void EmptyTable() override {}
    void RenameTable(const std::string&) override {}
    bool RepairTable(std::string&, TQR4BaseSession*) override { return true; }
    void AddForeignKey(TQR4ConstraintDefForeignKey*) override {}
    void DeleteConstraint(const std::string&, bool, bool) override {}
    void LoadTableFromStream(platform::TStream&) override {}
    void SaveTableToStream(platform::TStream&, TQR4CompressionAlgorithm, uint8_t, int32_t, bool, bool) override {}
    std::string ExportTableToSQL(bool, bool, bool, bool, bool, bool, bool) override { return {}; }
    void InternalInitFieldDefs() override {}
    void OpenTableByFieldDefs(TQR4FieldDefs*, TQR4IndexDefs*, TQR4ConstraintDefs*) override {}
    void CloseTable() override {}
    void AddIndex(TQR4IndexDef*) override {}
    void DeleteIndex(const std::string&) override {}
    void DeleteAllIndexes() override {}
    std::string FindIndex(std::vector<std::string>*, std::vector<std::string>*, std::vector<std::string>*) override {
        return {};
    }
    std::string FindOrCreateIndex(std::vector<std::string>*, std::vector<std::string>*,
                                  std::vector<std::string>*) override {
        return {};
    }
    bool IsTemporaryTable() override { return false; }
    bool IsMemoryTable() override { return false; }
    bool IsRecordExists() override { return false; }
    int64_t GetRecordCount() override { return 0; }
    TQR4GetRecordResult GetRecordBuffer(TQR4GetRecordMode) override { return grrEOF; }
    void SetRecNo(int64_t) override {}
    int64_t GetRecNo() override { return 0; }
    void InternalInsert() override {}
    void InternalEdit() override {}
    void InternalCancel(bool) override {}
    void InternalPost(bool) override {}
    void InternalDelete() override {}
    void DeleteVisibleRecords() override {}
    void UpdateVisibleRecords(const std::vector<std::string>&, const std::vector<TQR4Variant*>&, bool) override {}
    void DisableRecordBitmap() override {}
    void ApplyDistinct(std::vector<std::string>*, std::vector<std::string>*, std::vector<std::string>*) override {}
    void ApplyProjection(std::vector<std::string>*, std::vector<std::string>*) override {}
    void ActivateFilters(const std::string&, bool, bool) override {}
    void DeactivateFilters() override {}
    bool Locate(const std::string&, const platform::Variant&, bool, bool) override { return false; }
    bool FindKey(TQR4SearchCondition) override { return false; }
    void ResetRange() override {}
    void ApplyRange(uint8_t*, uint8_t*, int32_t, int32_t, bool, bool) override {}
    void SetSQLFilter(TQR4ScanConditionSource*) override {}
    void ClearBLOBStreams(bool) override {}
    int64_t LastAutoincValue(int32_t) override { return 0; }
    void SetLastAutoincValue(int64_t, int32_t) override {}
    void LockTableForRead() override {}
    void UnlockTableForRead() override {}
    void LockTableS(int32_t) override {}
    void UnlockTableS(int32_t) override {}
    void LockTableIRW(int32_t) override {}
    void UnlockTableIRW(int32_t) override {}
    void LockTableRW(int32_t) override {}
    void UnlockTableRW(int32_t) override {}
    // The attempts succeed without recording a lock, so callers go on at once but a test can't
    // learn from here what is held.
    bool TryToLockTableS() override { return true; }
    bool TryToUnlockTableS() override { return true; }
    bool TryToLockTableIRW() override { return true; }
    bool TryToUnlockTableIRW() override { return true; }
    bool TryToLockTableRW() override { return true; }
    bool TryToUnlockTableRW() override { return true; }

    // The bytes of each BLOB field (by the field number the cursor is asked with).
    std::map<int32_t, std::vector<uint8_t>> Blobs;
    // Counts calls, not open streams: two opens and one close give 2 and 1, yet no stream is left.
    int BlobOpens = 0;
    int BlobCloses = 0;

private:
    std::unique_ptr<TQR4MemoryStream> FOpenBlob;
};

// A record buffer of the cursor's size from the engine memory manager, every field NULL.
class RecordBufferScope {
public:
    // The cursor is kept by reference and must outlive the scope, because the destructor frees the
    // buffer through it.
    explicit RecordBufferScope(TQR4Cursor& Cursor) : FCursor(Cursor), FBuffer(Cursor.AllocateRecordBuffer()) {
        // Has to come before InternalInitRecord; zeroing afterwards would wipe the NULL bits it
        // sets.
        std::fill(FBuffer, FBuffer + Cursor.FRecordBufferSize, uint8_t{0});
        Cursor.InternalInitRecord(FBuffer, true);
    }
    ~RecordBufferScope() { FCursor.FreeRecordBuffer(FBuffer); }
    // A copy would free the same buffer a second time.
    RecordBufferScope(const RecordBufferScope&) = delete;
    RecordBufferScope& operator=(const RecordBufferScope&) = delete;
    // The scope keeps ownership, so the pointer is good only while the scope lives.
    uint8_t* Get() const { return FBuffer; }

private:
    TQR4Cursor& FCursor;
    uint8_t* FBuffer;
};

}  // namespace qr4::core_test
