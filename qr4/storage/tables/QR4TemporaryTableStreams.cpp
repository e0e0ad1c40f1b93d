// Temporary tables: BLOB values in the append-only BLOB store, and the table's stream
// form (field list, index definitions and pages, record store, BLOB store), a plain
// sequence of sections without a header.

#include <algorithm>
#include <cstring>
#include <vector>

#include "qr4/core/base/QR4ConstraintManager.h"
#include "qr4/core/base/QR4Cursor.h"
#include "qr4/core/base/QR4IndexManager.h"
#include "qr4/core/base/QR4LocalBLOBStream.h"
#include "qr4/crypto/streams/QR4BlobStream.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4FieldTypes.h"
#include "qr4/foundation/QR4StreamRoutines.h"
#include "qr4/foundation/QR4Types.h"
#include "qr4/storage/pages/QR4StoreStreamItems.h"
#include "qr4/storage/tables/QR4TemporaryTableData.h"

namespace qr4 {

namespace {

constexpr int32_t MsgNilPointer = 64424;          // "Nil pointer occured"
constexpr int32_t MsgBLOBBlockSize = 64460;       // "BLOB block size should be > 0 for field %s"
constexpr int32_t MsgCannotSetPosition = 64415;   // "Cannot set stream position to %d. ..."
constexpr int32_t MsgCannotWrite = 64387;         // "Cannot write to stream. ..."
constexpr char TemporaryTablePrefix[] = "TEMPORARY_TABLE_";

// A BLOB item: Int32 NumBlocks, Int64 UncompressedSize, Int64 DataSize, then the bytes.
constexpr int32_t ItemHeaderSize = 20;
// Each offset is the sum of the widths before it: 4 bytes of NumBlocks put UncompressedSize at 4,
// its 8 bytes put DataSize at 12, and 8 more end the header at 20.
constexpr int32_t ItemNumBlocks = 0;
constexpr int32_t ItemUncompressedSize = 4;
constexpr int32_t ItemDataSize = 12;

// Starts at the last byte, which is the highest, and shifts the value up for each byte below it.
// The bytes 2C 01 00 00 with Width 4 give 0x012C, which is 300, whatever the byte order of the
// machine.
uint64_t ReadLE(const uint8_t* Data, int Width) {
    uint64_t value = 0;
    for (int i = Width - 1; i >= 0; --i) value = (value << 8) | Data[i];
    return value;
}

// The counterpart of ReadLE: 300 with Width 4 is stored as 2C 01 00 00. Bits above Width bytes are
// dropped.
void WriteLE(uint8_t* Data, uint64_t Value, int Width) {
    for (int i = 0; i < Width; ++i) Data[i] = static_cast<uint8_t>(Value >> (8 * i));
}

// A position beyond the end gives 0 instead of a negative count, so comparisons with a wanted size
// still hold.
int64_t BytesLeft(platform::TStream& Stream) { return std::max<int64_t>(0, Stream.Size() - Stream.Position()); }

// Copies Count bytes from Source's position to Dest's position in pieces.
void CopyBytes(platform::TStream& Source, platform::TStream& Dest, int64_t Count, int32_t ReadCode,
               int32_t WriteCode) {
    // The piece is as large as Count but at most 64 KB, and at least one byte so that the buffer
    // is never empty. A Count of 150000 goes over as 65536, 65536 and 18928 bytes; a Count of 0
    // copies nothing.
    std::vector<uint8_t> piece(static_cast<size_t>(std::clamp<int64_t>(Count, 1, 65536)));
    for (int64_t left = Count; left > 0;) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(left, static_cast<int64_t>(piece.size())));
        ReadBufferFromStream(piece.data(), n, Source, ReadCode);
        WriteBufferToStream(piece.data(), n, Dest, WriteCode);
        left -= n;
    }
}


}  // namespace

// ---- BLOB values -------------------------------------------------------------------

std::unique_ptr<TQR4Stream> TQR4TemporaryTableData::InternalCreateBlobStream(TQR4Cursor* Cursor, bool ToInsert,
                                                                             int32_t FieldNo,
                                                                             TQR4BLOBOpenMode OpenMode) {
    if (!FBLOBFile) RaiseQR4Error(10140, MsgNilPointer);
    const TQR4FieldDef* field = FFieldManager->FieldDefs().GetItem(FieldNo);
    TQR4BLOBDescriptor descriptor;
    descriptor.BlockSize = field->BLOBBlockSize;
    descriptor.CompressionAlgorithm = field->BLOBCompressionAlgorithm;
    descriptor.CompressionMode = field->BLOBCompressionMode;
    descriptor.StartPosition = 0;
    // The value's compressed bytes are copied into a stream of their own, so the opened BLOB does
    // not depend on the shared store, whose position moves with other reads and appends.
    auto bytes = std::make_unique<TQR4TemporaryStream>();
    const uint8_t* record = Cursor->FCurrentRecordBuffer;
    // A value is read only when an existing record is opened for something other than writing and
    // its NULL bit is clear. In the other cases the 8 bytes in the record are not looked at.
    const bool stored = !ToInsert && OpenMode != bomWrite && record != nullptr && !GetBufferBit(FieldNo, record);
    if (stored) {
        // The item, header and bytes, must lie inside the store before anything is copied.
        const auto position = static_cast<int64_t>(ReadLE(record + field->MemoryOffset, 8));
        const int64_t storeSize = FBLOBFile->Size();
        // The header size is subtracted from the store size, not added to the position, so a huge
        // position cannot overflow. In a store of 100 bytes the last position allowed is 80; in
        // one shorter than 20 bytes the limit is negative and no position passes.
        if (position < 0 || position > storeSize - ItemHeaderSize)
            RaiseQR4Error(10141, MsgCannotSetPosition, {position, FBLOBFile->Position(), storeSize});
        SetStreamPosition(*FBLOBFile, position, 10141);
        uint8_t header[ItemHeaderSize];
        ReadBufferFromStream(header, ItemHeaderSize, *FBLOBFile, 10142);
        const auto dataSize = static_cast<int64_t>(ReadLE(header + ItemDataSize, 8));
        // The header has been read by now, so what is left is counted from the first data byte.
        if (dataSize < 0 || dataSize > BytesLeft(*FBLOBFile))
            RaiseQR4Error(10142, store_items::MsgCannotRead,
                          {FBLOBFile->Position(), storeSize, dataSize, BytesLeft(*FBLOBFile)});
        CopyBytes(*FBLOBFile, *bytes, dataSize, 10142, 10142);
        bytes->Seek(0, platform::soBeginning);
        descriptor.NumBlocks = static_cast<int32_t>(ReadLE(header + ItemNumBlocks, 4));
        descriptor.UncompressedSize = static_cast<int64_t>(ReadLE(header + ItemUncompressedSize, 8));
    }
    auto compressed = std::make_unique<TQR4CompressedBLOBStream>(*bytes, descriptor, !stored, false);
    // The compressed stream was built on *bytes, so both go to the returned stream together.
    // Moving the unique_ptr does not move the object, and the reference stays good.
    return std::make_unique<TQR4LocalBLOBStream>(std::move(compressed), std::move(bytes), Cursor, OpenMode, FieldNo);
}

void TQR4TemporaryTableData::WriteBLOBFieldToRecordBuffer(TQR4Cursor* Cursor, int32_t FieldNo,
                                                          TQR4Stream* BLOBStream) {
    if (!FBLOBFile) RaiseQR4Error(10144, MsgNilPointer);
    auto* stream = dynamic_cast<TQR4LocalBLOBStream*>(BLOBStream);
    // An unmodified value leaves the record as it is: its NULL bit and its stored position still
    // describe the old item.
    if (stream == nullptr || !stream->Modified()) return;
    uint8_t* record = Cursor->FCurrentRecordBuffer;
    if (stream->GetSize() == 0) {
        SetBufferBit(true, FieldNo, record);
        return;
    }
    const TQR4FieldDef* field = FFieldManager->FieldDefs().GetItem(FieldNo);
    TQR4CompressedBLOBStream* compressed = stream->TemporaryStream();
    TQR4TemporaryStream* bytes = stream->CompressedBytes();
    const int64_t dataSize = bytes->GetSize();
    uint8_t header[ItemHeaderSize];
    WriteLE(header + ItemNumBlocks, static_cast<uint32_t>(compressed->BLOBDescriptor().NumBlocks), 4);
    WriteLE(header + ItemUncompressedSize, static_cast<uint64_t>(compressed->BLOBDescriptor().UncompressedSize), 8);
    WriteLE(header + ItemDataSize, static_cast<uint64_t>(dataSize), 8);
    // Items are appended and never overwritten, so positions held by other records stay valid.
    // With 100 bytes in the store and 30 bytes of data, the header goes to 100, the data to 120,
    // and the store ends at 150.
    const int64_t position = FBLOBFile->Size();
    SetStreamPosition(*FBLOBFile, position, 10422);
    const int64_t written = FBLOBFile->Write(header, ItemHeaderSize);
    if (written != ItemHeaderSize)
        RaiseQR4Error(10145, MsgCannotWrite, {position, FBLOBFile->Size(), int64_t{ItemHeaderSize}, written});
    bytes->Seek(0, platform::soBeginning);
    bytes->SaveToStream(*FBLOBFile);
    // The record is changed last. If writing the item raises, the record still has its former
    // position and NULL bit.
    WriteLE(record + field->MemoryOffset, static_cast<uint64_t>(position), 8);
    SetBufferBit(false, FieldNo, record);
}

// ---- The stream form -----------------------------------------------------------------

void TQR4TemporaryTableData::SaveTableToStream(platform::TStream& Stream, TQR4CompressionAlgorithm, uint8_t,
                                               int32_t, bool) {
    // The managers write to a TQR4Stream. A stream that already is one is used directly, any other
    // goes through the view.
    TQR4StreamView view(Stream);
    TQR4Stream& out = dynamic_cast<TQR4Stream*>(&Stream) != nullptr ? static_cast<TQR4Stream&>(Stream) : view;
    // LoadTableFromStream reads the sections in exactly this order, and nothing in the stream
    // marks where one begins, so the two methods must change together.
    FFieldManager->SaveToStream(out);
    FIndexManager->SaveToStream(out);
    FRecordManager->SaveToStream(out);
    // A table without a BLOB store still writes a size, 0, because the loader expects the number
    // in any case.
    const int64_t blobSize = FBLOBFile ? FBLOBFile->Size() : 0;
    store_items::WriteInt64(out, blobSize, 11194);
    if (blobSize > 0) {
        // The store's position is wherever the last read or append left it, and the copy has to
        // begin with the first item.
        FBLOBFile->Seek(0, platform::soBeginning);
        CopyBytes(*FBLOBFile, out, blobSize, 11194, 11194);
    }
    Stream.Seek(0, platform::soEnd);
}

void TQR4TemporaryTableData::LoadTableFromStream(TQR4Cursor*, platform::TStream& Stream) {
    TQR4StreamView view(Stream);
    TQR4Stream& in = dynamic_cast<TQR4Stream*>(&Stream) != nullptr ? static_cast<TQR4Stream&>(Stream) : view;
    std::string name;
    do {
        name = MakeUniqueName(TemporaryTablePrefix);
    } while (FDatabaseData->TableExists(name));
    SetTableName(name);
    // The old managers are replaced one by one while the stream is read, so an error half way
    // leaves the table partly loaded under its new name.
    FFieldManager.reset();
    FFieldManager = std::make_unique<TQR4BaseFieldManager>(this, FSequenceManager.get());
    FFieldManager->LoadFromStream(in);
    TQR4FieldDefs& fields = FFieldManager->FieldDefs();
    // The offsets must stand before records are used: BLOB positions are read and written at each
    // field's MemoryOffset.
    fields.RecalcFieldOffsets();
    FBLOBFieldsPresent = false;
    for (int32_t i = 0; i < fields.Count(); ++i) {
        const TQR4FieldDef* field = fields.GetItem(i);
        if (!IsBLOBFieldType(field->BaseFieldType)) continue;
        FBLOBFieldsPresent = true;
        // BLOBBlockSize is later handed to the compressed stream in InternalCreateBlobStream, so a
        // size of 0 or less is refused here, before records are loaded.
        if (field->BLOBBlockSize <= 0) RaiseQR4Error(11333, MsgBLOBBlockSize, {field->Name()});
    }
    // The stream has no section for constraints, so the loaded table starts with a new constraint
    // manager.
    FConstraintManager.reset();
    FConstraintManager = QR4Own(new TQR4BaseConstraintManager(this));
    FIndexManager.reset();
    FIndexManager = QR4Own(new TQR4BaseIndexManager(this));
    FIndexManager->LoadFromStream(in);
    CreateRecordManager(0);
    FRecordManager->LoadFromStream(in);
    const int64_t blobSize = store_items::ReadInt64(in, 11195);
    // BLOB bytes without a BLOB field are refused because CreateBLOBFile would then make no store
    // to copy them into.
    if (blobSize < 0 || (blobSize > 0 && !FBLOBFieldsPresent)) store_items::RaiseInvalidSize(11195, blobSize);
    // Checked before the store is made, so a size larger than the rest of the stream fails without
    // copying a part of it.
    store_items::RequireBytesLeft(in, blobSize, 11195);
    CreateBLOBFile();
    // The store is copied byte for byte from its start, so the positions kept in the loaded
    // records fit without change.
    if (blobSize > 0) CopyBytes(in, *FBLOBFile, blobSize, 11195, 11195);
}

}  // namespace qr4
