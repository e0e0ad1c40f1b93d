// The table data's BLOB values in record buffers: the local BLOB stream over a field's
// value block, storing a written stream back, clearing values and their modified
// markers, and dropping the values of a cancelled edit.

#include <cstring>
#include <typeinfo>

#include "qr4/core/base/QR4BlobBlocks.h"
#include "qr4/core/base/QR4Cursor.h"
#include "qr4/core/base/QR4LocalBLOBStream.h"
#include "qr4/core/base/QR4TableData.h"
#include "qr4/core/base/QR4TableDataParts.h"
#include "qr4/foundation/QR4Const.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Memory.h"

namespace qr4 {

namespace {

// A BLOB field's two-byte marker in the record buffer holds one of these two values. Only
// MarkerModified is ever compared against, so any other content, zeroed memory included, counts as
// not modified.
constexpr uint16_t MarkerModified = 0x0F0F;
constexpr uint16_t MarkerNotModified = 0xF0F0;

// Builds the value from the highest byte down, so the lowest address ends up as the lowest byte:
// 2C 01 with Width 2 gives 300. Nothing is sign-extended below eight bytes, so four bytes FF come
// back as 4294967295 and a caller that wants a signed 32-bit number has to narrow the result.
int64_t ReadLE(const uint8_t* Data, int Width) {
    uint64_t value = 0;
    for (int i = Width - 1; i >= 0; --i) value = (value << 8) | Data[i];
    return static_cast<int64_t>(value);
}

// The mirror of ReadLE: 300 with Width 2 is stored as 2C 01. Bits above Width bytes are dropped
// without an error.
void WriteLE(uint8_t* Data, uint64_t Value, int Width) {
    for (int i = 0; i < Width; ++i) Data[i] = static_cast<uint8_t>(Value >> (8 * i));
}

// The stream as a local BLOB stream, nil for nil and for a stream of another class: the
// exact class is told by its type first, without the search of a cast (every record's
// BLOB write comes here); a class derived from it still goes through the cast.
TQR4LocalBLOBStream* AsLocalBLOBStream(TQR4Stream* Stream) {
    if (Stream != nullptr && typeid(*Stream) == typeid(TQR4LocalBLOBStream))
        return static_cast<TQR4LocalBLOBStream*>(Stream);
    return dynamic_cast<TQR4LocalBLOBStream*>(Stream);
}

}  // namespace

// The marker sits directly behind the field's DiskDataSize bytes, so both this method and
// SetBLOBModified are meaningful only for a BLOB field.
bool TQR4TableData::IsBLOBModified(const uint8_t* RecordBuffer, const TQR4FieldDef* FieldDef) const {
    const uint8_t* marker = RecordBuffer + FieldDef->MemoryOffset + FieldDef->DiskDataSize;
    return static_cast<uint16_t>(ReadLE(marker, 2)) == MarkerModified;
}

void TQR4TableData::SetBLOBModified(bool Modified, uint8_t* RecordBuffer, const TQR4FieldDef* FieldDef) const {
    uint8_t* marker = RecordBuffer + FieldDef->MemoryOffset + FieldDef->DiskDataSize;
    WriteLE(marker, Modified ? MarkerModified : MarkerNotModified, 2);
}

// The stream works on its own copy of the value: the block's bytes are copied into a temporary
// stream, and nothing reaches the record buffer until WriteBLOBFieldToRecordBuffer is called with
// the stream.
std::unique_ptr<TQR4Stream> TQR4TableData::InternalCreateBlobStream(TQR4Cursor* Cursor, bool ToInsert,
                                                                    int32_t FieldNo, TQR4BLOBOpenMode OpenMode) {
    (void)ToInsert;
    const TQR4FieldDef* field = FFieldManager->FieldDefs().GetItem(FieldNo);
    if (field->BLOBBlockSize == 0) RaiseQR4Error(10420, MsgBlockSizeZero);
    TQR4BLOBDescriptor descriptor;
    descriptor.BlockSize = field->BLOBBlockSize;
    descriptor.CompressionAlgorithm = field->BLOBCompressionAlgorithm;
    descriptor.CompressionMode = field->BLOBCompressionMode;
    auto bytes = std::make_unique<TQR4TemporaryStream>();
    const uint8_t* record = Cursor->FCurrentRecordBuffer;
    // A set buffer bit means NULL. The record pointer is tested before the bit because
    // GetBufferBit reads from the record, and bomWrite starts empty whatever the field holds.
    const bool empty = OpenMode == bomWrite || record == nullptr || GetBufferBit(FieldNo, record);
    bool toCreate = true;
    if (!empty) {
        const uint8_t* block = TQR4BlobBlocks::Find(ReadBlobSlotHandle(record + field->MemoryOffset));
        if (block == nullptr) RaiseQR4Error(10112, MsgNilPointer);
        descriptor.NumBlocks = static_cast<int32_t>(ReadLE(block + QR4BlobBlockOffsetNumBlocks, 4));
        descriptor.UncompressedSize = ReadLE(block + QR4BlobBlockOffsetUncompressedSize, 8);
        // The block has no field for its compressed length; it is the size of the allocation less
        // the header. A block therefore has to be allocated at exactly header plus data, as
        // WriteBLOBFieldToRecordBuffer does.
        const int64_t size = MemoryManager->GetMemoryBufferSize(block) - QR4BlobBlockHeaderSize;
        if (size > 0) bytes->Write(block + QR4BlobBlockHeaderSize, size);
        // Writing left the position at the end; the compressed stream is opened over the bytes
        // from their start.
        bytes->Seek(0, platform::soBeginning);
        toCreate = false;
    }
    // The compressed stream is built over *bytes, so the local stream takes over both objects.
    // Moving the unique_ptr does not move the stream itself, and the reference stays good.
    auto compressed = std::make_unique<TQR4CompressedBLOBStream>(*bytes, descriptor, toCreate, false);
    return std::make_unique<TQR4LocalBLOBStream>(std::move(compressed), std::move(bytes), Cursor, OpenMode, FieldNo);
}

// Stores a changed stream as a new value block and puts its handle into the field's slot. A stream
// that is not a local BLOB stream, or was not modified, leaves the record untouched.
void TQR4TableData::WriteBLOBFieldToRecordBuffer(TQR4Cursor* Cursor, int32_t FieldNo, TQR4Stream* BLOBStream) {
    auto* stream = AsLocalBLOBStream(BLOBStream);
    if (stream == nullptr || !stream->Modified()) return;
    uint8_t* record = Cursor->FCurrentRecordBuffer;
    const TQR4FieldDef* field = FFieldManager->FieldDefs().GetItem(FieldNo);
    uint8_t* slot = record + field->MemoryOffset;
    // Only a block marked as modified is released here, before its handle is overwritten.
    if (IsBLOBModified(record, field)) ClearBLOBFieldInRecordBuffer(record, FieldNo);
    // An empty value is kept as NULL with handle 0 and gets no block. The marker needs no reset,
    // since ClearBLOBFieldInRecordBuffer stops at the NULL bit before it looks at the handle.
    if (stream->GetSize() == 0) {
        WriteBlobSlotHandle(slot, 0);
        SetBufferBit(true, FieldNo, record);
        return;
    }
    TQR4CompressedBLOBStream* compressed = stream->TemporaryStream();
    TQR4TemporaryStream* bytes = stream->CompressedBytes();
    const int64_t size = bytes->GetSize();
    auto* block = static_cast<uint8_t*>(MemoryManager->GetMem(size + QR4BlobBlockHeaderSize));
    const TQR4BLOBDescriptor& descriptor = compressed->BLOBDescriptor();
    WriteLE(block + QR4BlobBlockOffsetNumBlocks, static_cast<uint32_t>(descriptor.NumBlocks), 4);
    WriteLE(block + QR4BlobBlockOffsetUncompressedSize, static_cast<uint64_t>(descriptor.UncompressedSize), 8);
    int64_t read = 0;
    // Until TQR4BlobBlocks::Add has taken the block, this method owns it and must free it on every
    // failure.
    try {
        bytes->Seek(0, platform::soBeginning);
        read = bytes->Read(block + QR4BlobBlockHeaderSize, size);
    } catch (...) {
        MemoryManager->FreeAndNilMem(block);
        throw;
    }
    // A short read would leave the tail of the block unfilled, so the block is dropped. With
    // encryption in use its content is wiped before the memory goes back.
    if (read < size) {
        if (EncryptionInUse) std::memset(block, 0, static_cast<size_t>(size + QR4BlobBlockHeaderSize));
        MemoryManager->FreeAndNilMem(block);
        RaiseQR4Error(10117, MsgStreamRead, {int64_t{0}, size, size, read});
    }
    WriteBlobSlotHandle(slot, TQR4BlobBlocks::Add(block));
    SetBLOBModified(true, record, field);
    SetBufferBit(false, FieldNo, record);
}

// Releases the field's block, zeroes the slot and sets the NULL bit. That bit makes a second call
// for the same field return at once, so the block is not removed twice.
void TQR4TableData::ClearBLOBFieldInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo) {
    if (!FBLOBFieldsPresent || GetBufferBit(FieldNo, RecordBuffer)) return;
    const TQR4FieldDef* field = FFieldManager->FieldDefs().GetItem(FieldNo);
    uint8_t* slot = RecordBuffer + field->MemoryOffset;
    const uint32_t handle = ReadBlobSlotHandle(slot);
    if (TQR4BlobBlocks::Find(handle) == nullptr) RaiseQR4Error(10118, MsgNilPointer);
    TQR4BlobBlocks::Remove(handle);
    WriteBlobSlotHandle(slot, 0);
    SetBufferBit(true, FieldNo, RecordBuffer);
}

void TQR4TableData::ClearBLOBFieldsInRecordBuffer(uint8_t* RecordBuffer) {
    if (!FBLOBFieldsPresent) return;
    const TQR4FieldDefs& fields = FFieldManager->FieldDefs();
    for (int32_t i = 0; i < fields.Count(); ++i)
        if (IsBLOBFieldType(fields.GetItem(i)->BaseFieldType)) ClearBLOBFieldInRecordBuffer(RecordBuffer, i);
}

// Drops only the values marked as modified; those with the other marker keep their block and
// handle.
void TQR4TableData::ClearTemporaryBLOBValues(TQR4Cursor* Cursor) {
    if (!FBLOBFieldsPresent) return;
    uint8_t* record = Cursor->FCurrentRecordBuffer;
    const TQR4FieldDefs& fields = FFieldManager->FieldDefs();
    for (int32_t i = 0; i < fields.Count(); ++i) {
        const TQR4FieldDef* field = fields.GetItem(i);
        if (IsBLOBFieldType(field->BaseFieldType) && IsBLOBModified(record, field))
            ClearBLOBFieldInRecordBuffer(record, i);
    }
}

// Remarks every BLOB field that has a value. NULL fields are passed over, as they have no block
// for the marker to describe.
void TQR4TableData::SetBLOBValuesModified(bool Modified, TQR4Cursor* Cursor) {
    if (!FBLOBFieldsPresent) return;
    uint8_t* record = Cursor->FCurrentRecordBuffer;
    const TQR4FieldDefs& fields = FFieldManager->FieldDefs();
    for (int32_t i = 0; i < fields.Count(); ++i) {
        const TQR4FieldDef* field = fields.GetItem(i);
        if (IsBLOBFieldType(field->BaseFieldType) && !GetBufferBit(i, record)) SetBLOBModified(Modified, record, field);
    }
}

void TQR4TableData::CancelRecord(TQR4Cursor* Cursor, bool ToInsert) {
    (void)ToInsert;
    ClearTemporaryBLOBValues(Cursor);
}

}  // namespace qr4
