// The memory-table stream: the header, the data section with its optional compression,
// the records and their BLOB items, and the whole-database stream. Every size, count
// and position a stream gives is checked against the bytes left before it is followed.

#include <bit>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "platform/text/Errors.h"
#include "qr4/core/base/QR4BlobBlocks.h"
#include "qr4/core/base/QR4ConstraintManager.h"
#include "qr4/core/base/QR4Creators.h"
#include "qr4/core/base/QR4Cursor.h"
#include "qr4/core/base/QR4DefStreamIO.h"
#include "qr4/core/base/QR4IndexManager.h"
#include "qr4/core/base/QR4Session.h"
#include "qr4/crypto/streams/QR4Compression.h"
#include "qr4/crypto/streams/QR4Streams.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4FieldTypes.h"
#include "qr4/foundation/QR4Memory.h"
#include "qr4/storage/tables/QR4DiskTableParts.h"
#include "qr4/storage/tables/QR4MemoryTableData.h"

namespace qr4 {

namespace {

constexpr int32_t MsgInvalidSignature = 64369;  // "Invalid signature = %s. Should be %s"
constexpr int32_t MsgInvalidVersion = 64370;    // "Invalid version number = %f. Should be %f"
constexpr int32_t MsgCannotSetPosition = 64415;  // "Cannot set stream position to %d. Position = %d, Size = %d"
constexpr char TextCannotCompress[] =
    "Error - cannot compress table '%s'. CompressionAlgorithm = %d, CompressionMode = %d";
constexpr char TextCannotDecompress[] =
    "Error - cannot decompress table '%s'. CompressionAlgorithm = %d, CompressedSize = %d, UncompressedSize = %d";
constexpr char TextInvalidFieldDataSize[] =
    "Error - invalid field data size. FieldName = %s, BaseFieldType = %d, AdvancedFieldType = %d, "
    "MemoryDataSize = %d, DiskDataSize = %d";

// The 20-byte header of a BLOB item: NumBlocks, UncompressedSize, DataSize.
constexpr int32_t BLOBItemHeaderSize = 20;
// DataSize fills the 8 bytes from here to the end of the item header.
constexpr int32_t BLOBItemOffsetDataSize = 12;

// Writes the low Width bytes, lowest first, whatever the byte order of the host: 0x1234 in two
// bytes becomes 34 12.
void WriteLE(uint8_t* Data, uint64_t Value, int Width) {
    for (int i = 0; i < Width; ++i) Data[i] = static_cast<uint8_t>(Value >> (8 * i));
}

// The reverse of WriteLE. It starts at the highest byte and shifts, so fewer than 8 bytes give a
// value with zero upper bits; the caller casts to get a sign back.
uint64_t ReadLE(const uint8_t* Data, int Width) {
    uint64_t value = 0;
    for (int i = Width - 1; i >= 0; --i) value = (value << 8) | Data[i];
    return value;
}

// For clean-up while another exception is on its way or inside a noexcept method: a second failure
// is dropped, so the caller sees the first.
template <class Step>
void Quietly(Step&& step) noexcept {
    try {
        step();
    } catch (...) {
    }
}


// The table lock for the length of a scope.
using TTableLock = TWriteGuard;

}  // namespace

// ---- The header -------------------------------------------------------------------------

void TQR4MemoryTableHeader::Write(uint8_t* Bytes) const {
    // Fields are placed at fixed offsets without padding, 43 bytes in all. Read has to use the
    // same offsets. The name length must stay the last byte, because ReadTableNameFromStream takes
    // it from there.
    std::memcpy(Bytes, Signature, 4);
    WriteLE(Bytes + 4, std::bit_cast<uint64_t>(Version), 8);
    WriteLE(Bytes + 12, static_cast<uint64_t>(RecordCount), 8);
    WriteLE(Bytes + 20, static_cast<uint64_t>(UncompressedSize), 8);
    WriteLE(Bytes + 28, static_cast<uint64_t>(NumBlocks), 8);
    WriteLE(Bytes + 36, static_cast<uint32_t>(BlockSize), 4);
    Bytes[40] = CompressionAlgorithm;
    Bytes[41] = CompressionMode;
    Bytes[42] = NameLength;
}

void TQR4MemoryTableHeader::Read(const uint8_t* Bytes) {
    std::memcpy(Signature, Bytes, 4);
    Version = std::bit_cast<double>(ReadLE(Bytes + 4, 8));
    RecordCount = static_cast<int64_t>(ReadLE(Bytes + 12, 8));
    UncompressedSize = static_cast<int64_t>(ReadLE(Bytes + 20, 8));
    NumBlocks = static_cast<int64_t>(ReadLE(Bytes + 28, 8));
    BlockSize = static_cast<int32_t>(ReadLE(Bytes + 36, 4));
    CompressionAlgorithm = Bytes[40];
    CompressionMode = Bytes[41];
    NameLength = Bytes[42];
}

// Writes the fixed header, the name and the last object id. For the same table the length is the
// same each time, which lets SaveTableToStream write it again over the first one.
void TQR4MemoryTableData::WriteTableStreamHeader(platform::TStream& Stream, const TQR4MemoryTableHeader& Header) {
    uint8_t bytes[QR4MemoryTableHeaderSize];
    Header.Write(bytes);
    WriteBufferToStream(bytes, QR4MemoryTableHeaderSize, Stream, 10156);
    WriteBufferToStream(FTableName.data(), Header.NameLength, Stream, 10157);
    defstream::WriteInt64(FDatabaseData->ObjectIdSequence()->LastValue, Stream, 10416);
}

// Reads the fixed part, checks it, and then takes the name and the object id that follow. The
// table name changes here, so the caller keeps the old one for the case that a later step fails.
void TQR4MemoryTableData::ReadTableStreamHeader(platform::TStream& Stream, TQR4MemoryTableHeader& Header) {
    uint8_t bytes[QR4MemoryTableHeaderSize];
    ReadBufferFromStream(bytes, QR4MemoryTableHeaderSize, Stream, 10160);
    Header.Read(bytes);
    if (std::memcmp(Header.Signature, QR4MemoryTableSignature, 4) != 0)
        RaiseQR4Error(10161, MsgInvalidSignature,
                      {std::string(Header.Signature, 4), std::string(QR4MemoryTableSignature)});
    const double version = Header.Version;
    // Written as a negated comparison so that a NaN, which fails every ordered comparison, is
    // refused as well.
    if (!(version <= 4.9701)) RaiseQR4Error(10162, MsgInvalidVersion, {version, QR4MemoryTableVersion});
    // The three lower bounds differ in their error code; together they refuse anything below
    // 1.020001, so 1.02 itself is too old.
    if (version < 1.0001) RaiseQR4Error(10443, MsgInvalidVersion, {version, QR4MemoryTableVersion});
    if (version < 1.010001) RaiseQR4Error(10454, MsgInvalidVersion, {version, QR4MemoryTableVersion});
    if (version < 1.020001) RaiseQR4Error(10455, MsgInvalidVersion, {version, QR4MemoryTableVersion});
    // The count is kept as a 32-bit number below, so a larger one has to be refused before the
    // cast.
    if (Header.RecordCount < 0 || Header.RecordCount > INT32_MAX)
        defstream::RaiseInvalidDataSize(10160, Header.RecordCount);
    std::string name;
    defstream::ReadChars(name, Header.NameLength, Stream, 10163);
    SetTableName(name);
    FDatabaseData->AdvanceObjectIdSequence(defstream::ReadInt64(Stream, 10417));
    FLoadedRecordCount = static_cast<int32_t>(Header.RecordCount);
}

// ---- Records ----------------------------------------------------------------------------

std::vector<TQR4MemoryTableData::TBLOBItem> TQR4MemoryTableData::PrepareRecordBLOBsForTableStream(
    uint8_t* Image, int64_t Position) {
    // Replaces the handle of each BLOB value in Image by the stream position its item will get,
    // and returns the blocks in the same order. Position is where the first item starts. From
    // 1000, values of 50 and 30 bytes get 1000 and 1070, as each item has 20 bytes of header
    // before its data. The pointers returned still belong to the block registry.
    std::vector<TBLOBItem> items;
    const TQR4FieldDefs& fields = FFieldManager->FieldDefs();
    for (int32_t i = 0; i < fields.Count(); ++i) {
        const TQR4FieldDef* field = fields.GetItem(i);
        if (!IsBLOBFieldType(field->BaseFieldType) || GetBufferBit(i, Image)) continue;
        uint8_t* slot = Image + field->MemoryOffset;
        const uint8_t* block = TQR4BlobBlocks::Find(ReadBlobSlotHandle(slot));
        if (block == nullptr) RaiseQR4Error(10196, MsgNilPointer);
        // The block does not need to carry its data size; it follows from the size of the
        // allocation.
        const int64_t dataSize = MemoryManager->GetMemoryBufferSize(block) - QR4BlobBlockHeaderSize;
        WriteLE(slot, static_cast<uint64_t>(Position), 8);
        items.push_back({block, dataSize});
        Position += BLOBItemHeaderSize + dataSize;
    }
    return items;
}

// Writes one record, followed directly by its BLOB items. The positions count from the start of
// Target, so the reader must meet the record at the same offset in its stream. For a compressed
// table Target is the plain buffer, and the positions count within that.
void TQR4MemoryTableData::WriteRecordToTableStream(const uint8_t* RecordBuffer, platform::TStream& Target) {
    const int32_t size = FRecordManager->RecordBufferSize();
    if (!FBLOBFieldsPresent) {
        WriteBufferToStream(RecordBuffer, size, Target, 10200);
        return;
    }
    // The positions go into a copy of the record; the stored slot keeps its handles.
    std::vector<uint8_t> image(RecordBuffer, RecordBuffer + size);
    const std::vector<TBLOBItem> items = PrepareRecordBLOBsForTableStream(image.data(), Target.Position() + size);
    WriteBufferToStream(image.data(), size, Target, 10197);
    for (const TBLOBItem& item : items) {
        uint8_t header[BLOBItemHeaderSize];
        std::memcpy(header, item.Block, QR4BlobBlockHeaderSize);
        // Put in after the copy of the block header, since the item has to state its length for
        // the reader.
        WriteLE(header + BLOBItemOffsetDataSize, static_cast<uint64_t>(item.DataSize), 8);
        WriteBufferToStream(header, BLOBItemHeaderSize, Target, 10198);
        WriteBufferToStream(item.Block + QR4BlobBlockHeaderSize, static_cast<int32_t>(item.DataSize), Target, 10199);
    }
}

void TQR4MemoryTableData::SaveRecordsToTableStream(platform::TStream& Target) {
    TQR4MemoryRecordManager* store = MemoryRecordManager();
    // An empty store writes no section at all. The loader matches this by stopping when the header
    // gives no records.
    if (store == nullptr || store->GetRecordCount() == 0) return;
    store->SaveToStream(Target);
    TQR4MemoryBlock scratch(*MemoryManager, store->RecordBufferSize(), true);
    TQR4NavigationInfo info;
    info.GetRecordMode = grmNext;
    info.FirstPosition = true;
    info.RecordBuffer = scratch.As<uint8_t>();
    // Navigation passes over deleted slots and goes up through the live ones. AddLoadedRecord
    // counts on that order when it spreads the records over the live slots again.
    for (store->GetRecordBuffer(info); info.GetRecordResult == grrOK; store->GetRecordBuffer(info))
        WriteRecordToTableStream(info.RecordBuffer, Target);
}

// Requires a terminator inside each text field that has a value. Without one, a reader that looks
// for the end of the text would run on into the next field.
void TQR4MemoryTableData::CheckTextFields(const uint8_t* RecordBuffer) {
    const TQR4FieldDefs& fields = FFieldManager->FieldDefs();
    for (int32_t i = 0; i < fields.Count(); ++i) {
        const TQR4FieldDef* field = fields.GetItem(i);
        if (GetBufferBit(i, RecordBuffer)) continue;
        const uint8_t* at = RecordBuffer + field->MemoryOffset;
        const auto size = static_cast<size_t>(field->MemoryDataSize);
        bool terminated = true;
        if (field->BaseFieldType == bftChar || field->BaseFieldType == bftVarchar) {
            terminated = std::memchr(at, 0, size) != nullptr;
        } else if (field->BaseFieldType == bftWideChar || field->BaseFieldType == bftWideVarchar) {
            terminated = false;
            // Looks at whole two-byte characters: in a 6-byte field the pairs at 0, 2 and 4 are
            // tested. Two zero bytes at 1 and 2 belong to different characters and do not end the
            // text.
            for (size_t c = 0; c + 1 < size && !terminated; c += 2) terminated = at[c] == 0 && at[c + 1] == 0;
        }
        if (!terminated)
            RaiseQR4ErrorText(12630, TextInvalidFieldDataSize,
                              {field->Name(), static_cast<int32_t>(field->BaseFieldType),
                               static_cast<int32_t>(field->AdvancedFieldType), field->MemoryDataSize,
                               field->DiskDataSize});
    }
}

// Turns one stored item into a block in memory and returns its handle, which the caller then has
// to release. The stream is left behind the item's data.
uint32_t TQR4MemoryTableData::ReadBLOBFromTableStream(platform::TStream& Source, int64_t Position) {
    SetStreamPosition(Source, Position, 10202);
    uint8_t header[BLOBItemHeaderSize];
    ReadBufferFromStream(header, BLOBItemHeaderSize, Source, 10203);
    const auto dataSize = static_cast<int64_t>(ReadLE(header + BLOBItemOffsetDataSize, 8));
    const int64_t left = defstream::BytesLeft(Source);
    // The length is compared with what the stream still holds before it is used to allocate the
    // block.
    if (dataSize < 0 || dataSize > left) defstream::RaiseShortRead(10204, Source, dataSize, left);
    TQR4MemoryBlock block(*MemoryManager, QR4BlobBlockHeaderSize + dataSize);
    std::memcpy(block.Data(), header, QR4BlobBlockHeaderSize);
    ReadBufferFromStream(block.As<uint8_t>() + QR4BlobBlockHeaderSize, static_cast<int32_t>(dataSize), Source, 10204);
    // Detach hands the memory over to the registry; a failure before this point leaves it to the
    // block object to free.
    return TQR4BlobBlocks::Add(static_cast<uint8_t*>(block.Detach()));
}

// Fills RecordBuffer from the stream and exchanges the stored positions for handles. If it throws,
// the handles made so far have been removed, so the caller has no values to release.
void TQR4MemoryTableData::ReadRecordFromTableStream(uint8_t* RecordBuffer, platform::TStream& Source) {
    const int32_t size = FRecordManager->RecordBufferSize();
    ReadBufferFromStream(RecordBuffer, size, Source, 10201);
    // Comes before the BLOB items are read, so a refused text field leaves nothing to undo.
    CheckTextFields(RecordBuffer);
    if (!FBLOBFieldsPresent) return;
    const TQR4FieldDefs& fields = FFieldManager->FieldDefs();
    // Each BLOB field's slot holds a position until its value is read; a failure
    // releases the values read so far and leaves no position to be taken for a handle.
    std::vector<int32_t> done;
    try {
        int64_t expected = Source.Position();
        for (int32_t i = 0; i < fields.Count(); ++i) {
            const TQR4FieldDef* field = fields.GetItem(i);
            if (!IsBLOBFieldType(field->BaseFieldType) || GetBufferBit(i, RecordBuffer)) continue;
            uint8_t* slot = RecordBuffer + field->MemoryOffset;
            const auto position = static_cast<int64_t>(ReadLE(slot, 8));
            // Items must follow the record without gaps, in field order, as the writer lays them
            // out. A position that points back or skips ahead is refused, so two fields can't
            // share an item.
            if (position != expected)
                RaiseQR4Error(10202, MsgCannotSetPosition, {position, Source.Position(), Source.Size()});
            const uint32_t handle = ReadBLOBFromTableStream(Source, position);
            WriteBlobSlotHandle(slot, handle);
            SetBLOBModified(false, RecordBuffer, field);
            // Noted after the handle is in the slot, because the clean-up reads the handle from
            // there.
            done.push_back(i);
            expected = Source.Position();
        }
    } catch (...) {
        // Fields not in the list still hold positions, and removing those as handles could hit the
        // values of other records.
        for (int32_t i : done) TQR4BlobBlocks::Remove(ReadBlobSlotHandle(RecordBuffer + fields.GetItem(i)->MemoryOffset));
        throw;
    }
}

// Loads the slot layout and then the records one by one into the live slots.
void TQR4MemoryTableData::LoadRecordsFromTableStream(platform::TStream& Source) {
    if (FLoadedRecordCount <= 0) return;
    const int32_t size = FRecordManager->RecordBufferSize();
    // A lower bound: flags and BLOB items come on top. It is worked out in 64 bits, since
    // 2,000,000 records of 2000 bytes already exceed a 32-bit number.
    const int64_t needed = static_cast<int64_t>(FLoadedRecordCount) * size;
    const int64_t left = defstream::BytesLeft(Source);
    if (needed > left) defstream::RaiseShortRead(10201, Source, needed, left);
    TQR4MemoryRecordManager* store = MemoryRecordManager();
    // Passing the header's count makes the store refuse flags with another number of live slots,
    // so the loop below has a slot for each record.
    store->LoadFromStream(Source, FLoadedRecordCount);
    TQR4MemoryBlock scratch(*MemoryManager, size, true);
    auto* record = scratch.As<uint8_t>();
    int64_t position = -1;
    for (int32_t n = 0; n < FLoadedRecordCount; ++n) {
        ReadRecordFromTableStream(record, Source);
        try {
            store->AddLoadedRecord(record, position);
        } catch (...) {
            // The record was read but not placed, so its BLOB values hang on the scratch buffer
            // alone. Once placed, they are released through the slot.
            Quietly([&] { ClearBLOBFieldsInRecordBuffer(record); });
            throw;
        }
        // Marks how far the slots are filled, which tells LoadFailed whose BLOB values to release.
        FLoadedRecordPos = position;
    }
}

// ---- The data section -------------------------------------------------------------------

void TQR4MemoryTableData::SaveDataSection(platform::TStream& Target) {
    // The parts carry no marks of their own, so their order is the format: sequences, fields,
    // constraints, indexes, records. LoadDataSection has to read them in the same order.
    TQR4StreamView view(Target);
    SaveSequencesToStream(Target);
    FFieldManager->EngineVersion = QR4EngineVersion;
    FFieldManager->SaveToStream(Target);
    FConstraintManager->SaveToStream(Target);
    FIndexManager->SaveToStream(view);
    SaveRecordsToTableStream(Target);
}

// Each part is loaded into the manager made for it, and the records come last because they need
// the field definitions to be read.
void TQR4MemoryTableData::LoadDataSection(platform::TStream& Source) {
    TQR4StreamView view(Source);
    LoadSequencesFromStream(Source);
    FFieldManager->EngineVersion = QR4EngineVersion;
    FFieldManager->LoadFromStream(Source);
    // The record code finds the fields through their memory offsets, so these are worked out
    // before any record is read.
    FFieldManager->FieldDefs().RecalcFieldOffsets();
    FConstraintManager->LoadFromStream(Source);
    FIndexManager->LoadFromStream(view);
    // Set anew from the loaded definitions. It decides whether ReadRecordFromTableStream looks for
    // BLOB items, so it must be right before the records are loaded.
    FBLOBFieldsPresent = false;
    const TQR4FieldDefs& fields = FFieldManager->FieldDefs();
    for (int32_t i = 0; i < fields.Count(); ++i)
        if (IsBLOBFieldType(fields.GetItem(i)->BaseFieldType)) FBLOBFieldsPresent = true;
    CreateRecordManager(0);
    LoadRecordsFromTableStream(Source);
}

// Writes the header first, then the data section, and then the header again with the final values.
// The stream must therefore allow going back. With compression the section is built in memory,
// since its packed size is known only afterwards.
void TQR4MemoryTableData::SaveTableToStream(platform::TStream& Stream, TQR4CompressionAlgorithm CompressionAlgorithm,
                                            uint8_t CompressionMode, int32_t BlockSize, bool SkipCheckIsTableOpened) {
    TTableLock lock(*this);
    TQR4TableData::SaveTableToStream(Stream, CompressionAlgorithm, CompressionMode, BlockSize,
                                     SkipCheckIsTableOpened);
    // A name the length byte cannot hold: nothing is written.
    if (FTableName.size() > 255) throw platform::EArithmeticError(platform::ArithmeticErrorKind::RangeError);
    TQR4MemoryTableHeader header;
    header.CompressionAlgorithm = CompressionAlgorithm;
    // Mode 0 is replaced by 1, and the value in the header is also the one handed to
    // CompressBuffer.
    header.CompressionMode = CompressionMode == 0 ? 1 : CompressionMode;
    header.BlockSize = BlockSize;
    header.RecordCount = FRecordManager != nullptr ? FRecordManager->GetRecordCount() : 0;
    header.NameLength = static_cast<uint8_t>(FTableName.size());
    // Need not be 0: in a database stream the tables stand one behind the other.
    const int64_t headerPosition = Stream.Position();
    WriteTableStreamHeader(Stream, header);
    const auto rewriteHeader = [&] {
        // The end is noted first and restored afterwards, so whatever is written next follows the
        // data and does not overwrite it.
        const int64_t end = Stream.Position();
        SetStreamPosition(Stream, headerPosition, 10155);
        WriteTableStreamHeader(Stream, header);
        SetStreamPosition(Stream, end, 10155);
    };
    try {
        if (CompressionAlgorithm == qcaNone) {
            SaveDataSection(Stream);
        } else {
            TQR4MemoryStream plain;
            SaveDataSection(plain);
            std::vector<uint8_t> packed;
            int32_t packedSize = 0;
            const auto plainSize = static_cast<int32_t>(plain.GetSize());
            if (!CompressBuffer(CompressionAlgorithm, header.CompressionMode, plain.Buffer(), plainSize, packed,
                                packedSize)) {
                // The header claims no compressed block; the stream ends after it.
                header.CompressionAlgorithm = qcaNone;
                rewriteHeader();
                RaiseQR4ErrorText(12628, TextCannotCompress,
                                  {FTableName, static_cast<int32_t>(CompressionAlgorithm),
                                   static_cast<int32_t>(header.CompressionMode)});
            }
            // For a compressed table the block size is the packed length, which the loader needs
            // to know how much to read. Without compression the caller's value stays.
            header.BlockSize = packedSize;
            header.UncompressedSize = plainSize;
            WriteBufferToStream(packed.data(), packedSize, Stream, 10159);
        }
    } catch (...) {
        Quietly(rewriteHeader);
        throw;
    }
    rewriteHeader();
}

// Releases the BLOB values of the slots up to LastPlaced, then the store itself. Live slots behind
// it were not filled and hold no handles; -1 means that nothing was placed.
void TQR4MemoryTableData::ReleaseLoadedRecords(int64_t LastPlaced) noexcept {
    TQR4MemoryRecordManager* store = MemoryRecordManager();
    if (store == nullptr) return;
    if (FBLOBFieldsPresent && LastPlaced >= 0) {
        // Deleted slots are passed over because the load puts no record into them.
        for (int32_t slot = 0; slot <= LastPlaced && slot < store->AllocatedRecordCount(); ++slot)
            if (!store->IsSlotDeleted(slot)) Quietly([&] { ClearBLOBFieldsInRecordBuffer(store->SlotBuffer(slot)); });
    }
    Quietly([&] { store->Empty(-1); });
}

// Clears up after a failed data section. The records go first, while the field definitions and the
// store that lead to their BLOB values still exist.
void TQR4MemoryTableData::LoadFailed(TQR4Cursor* Cursor) noexcept {
    ReleaseLoadedRecords(FLoadedRecordPos);
    // A page store loaded in part is released whole; no tree of it is walked.
    FIndexManager.reset();
    Quietly([&] { FPageManager = std::make_unique<TQR4MemoryPageManager>(); });
    if (Cursor->FSession != nullptr)
        Quietly([&] { TQR4TableData::DeleteTable(Cursor->FSession, true, false); });
}

// Loads in two stages with different clean-up. Until the data is unpacked, a failure puts the old
// table name back. Once the data section has begun to fill the managers, LoadFailed releases what
// was loaded. In both cases the exception goes on to the caller.
void TQR4MemoryTableData::LoadTableFromStream(TQR4Cursor* Cursor, platform::TStream& Stream) {
    if (Cursor == nullptr) RaiseQR4Error(11607, MsgNilPointer);
    TTableLock lock(*this);
    TQR4TableData::LoadTableFromStream(Cursor, Stream);
    // Taken before the header is read, since that sets the name found in the stream.
    const std::string keptName = Cursor->TableName();
    CreateSequenceManager();
    FFieldManager = std::make_unique<TQR4BaseFieldManager>(this, FSequenceManager.get());
    if (FConstraintManager == nullptr) FConstraintManager = QR4Own(new TQR4BaseConstraintManager(this));
    FIndexManager = QR4Own(new TQR4BaseIndexManager(this));
    // Until the first record is placed, a failure must find no slots to release.
    FLoadedRecordPos = -1;
    TQR4MemoryTableHeader header;
    std::unique_ptr<TQR4MemoryStream> plain;
    try {
        ReadTableStreamHeader(Stream, header);
        if (header.CompressionAlgorithm != qcaNone) {
            const int64_t left = defstream::BytesLeft(Stream);
            if (header.BlockSize < 0 || header.BlockSize > left)
                defstream::RaiseShortRead(12627, Stream, header.BlockSize, left);
            // The unpacked length is handed on as a 32-bit number, so anything larger is refused
            // before the cast.
            if (header.UncompressedSize < 0 || header.UncompressedSize > INT32_MAX)
                defstream::RaiseInvalidDataSize(12629, header.UncompressedSize);
            std::vector<uint8_t> packed(static_cast<size_t>(header.BlockSize));
            ReadBufferFromStream(packed.data(), header.BlockSize, Stream, 12627);
            std::vector<uint8_t> bytes;
            auto size = static_cast<int32_t>(header.UncompressedSize);
            // The size goes in as the expected length and comes back as the actual one. A block
            // that unpacks to another length is refused like one that fails to unpack.
            if (!DecompressBuffer(header.CompressionAlgorithm, packed.data(), header.BlockSize, bytes, size) ||
                size != header.UncompressedSize)
                RaiseQR4ErrorText(12629, TextCannotDecompress,
                                  {FTableName, static_cast<int32_t>(header.CompressionAlgorithm), header.BlockSize,
                                   header.UncompressedSize});
            plain = std::make_unique<TQR4MemoryStream>();
            WriteBufferToStream(bytes.data(), size, *plain, 12629);
            // Writing left the position at the end, and the data section is read from the start.
            // BLOB positions also count from there, as they did when it was saved.
            plain->SetPosition(0);
        }
    } catch (...) {
        SetTableName(keptName);
        throw;
    }
    try {
        LoadDataSection(plain != nullptr ? static_cast<platform::TStream&>(*plain) : Stream);
    } catch (...) {
        LoadFailed(Cursor);
        throw;
    }
    // The mark serves the clean-up of a running load and is put back once the records are in
    // place.
    FLoadedRecordPos = -1;
}

// ---- Names and databases ----------------------------------------------------------------

void ReadTableNameFromStream(platform::TStream& Stream, std::string& Name) {
    // Looks at the name and puts the stream back where it was, so that the table can be loaded
    // from the same position. A stream too short for it gives an empty name and no exception. The
    // signature and version are not checked here.
    Name.clear();
    const int64_t position = Stream.Position();
    try {
        uint8_t bytes[QR4MemoryTableHeaderSize];
        ReadBufferFromStream(bytes, QR4MemoryTableHeaderSize, Stream, 11723);
        defstream::ReadChars(Name, bytes[QR4MemoryTableHeaderSize - 1], Stream, 11724);
    } catch (...) {
        Name.clear();
    }
    Quietly([&] { Stream.SetPosition(position); });
}

namespace {

// The private local cursor of the database streams: in memory, read-only, shared, the
// table's existence not checked.
std::unique_ptr<TQR4Cursor> StreamCursor(TQR4BaseSession* Session, const std::string& TableName) {
    std::unique_ptr<TQR4Cursor> cursor = TQR4Creators::CreatePrivateLocalCursor(Session, TableName, true, nullptr);
    cursor->FSkipTableExistsCheck = true;
    cursor->FExclusive = false;
    cursor->FReadOnly = true;
    cursor->FInMemory = true;
    cursor->FTemporary = false;
    return cursor;
}

// The database-data write lock for the length of a scope.
class TDatabaseLock {
public:
    explicit TDatabaseLock(TQR4DatabaseData& Data) : FData(Data) { FData.Lock(true); }
    ~TDatabaseLock() { FData.Unlock(); }
    TDatabaseLock(const TDatabaseLock&) = delete;
    TDatabaseLock& operator=(const TDatabaseLock&) = delete;

private:
    TQR4DatabaseData& FData;
};

}  // namespace

// Writes the number of tables, then one complete table stream for each, without separators. The
// lock is held throughout, from taking the list of names to the last table. With no tables the
// stream is the count 0 alone.
void TQR4MemoryDatabaseData::SaveDatabaseToStream(TQR4BaseSession* Session, platform::TStream& Stream,
                                                  TQR4CompressionAlgorithm CompressionAlgorithm,
                                                  uint8_t CompressionMode, int32_t BlockSize) {
    TDatabaseLock lock(*this);
    std::vector<std::string> names;
    GetTablesList(names);
    defstream::WriteInt32(static_cast<int32_t>(names.size()), Stream, 11759);
    for (const std::string& name : names) {
        std::unique_ptr<TQR4Cursor> cursor = StreamCursor(Session, name);
        cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
        // The two try blocks undo one step each: the inner one the read lock, the outer one the
        // open table. An exception from the save passes both and reaches the caller unchanged.
        try {
            cursor->LockTableForRead();
            try {
                cursor->InternalInitFieldDefs();
                cursor->SaveTableToStream(Stream, CompressionAlgorithm, CompressionMode, BlockSize, true, true);
            } catch (...) {
                Quietly([&] { cursor->UnlockTableForRead(); });
                throw;
            }
            // Stands inside the outer try, so the table is still closed if the unlock fails.
            // Outside Quietly, such a failure is reported.
            cursor->UnlockTableForRead();
        } catch (...) {
            Quietly([&] { cursor->CloseTable(); });
            throw;
        }
        cursor->CloseTable();
    }
}

// Reads the table count and loads that many tables through one cursor. If one fails, the tables
// loaded before it are not removed here.
void TQR4MemoryDatabaseData::LoadDatabaseFromStream(TQR4BaseSession* Session, platform::TStream& Stream) {
    TDatabaseLock lock(*this);
    std::unique_ptr<TQR4Cursor> cursor = StreamCursor(Session, std::string());
    try {
        const int32_t count = defstream::ReadInt32(Stream, 11760);
        const int64_t left = defstream::BytesLeft(Stream);
        if (count < 0) defstream::RaiseInvalidDataSize(11760, count);
        // Each table takes at least the smallest stream size, so the bytes left limit the count
        // before the first table is created.
        if (count > left / QR4SmallestTableStreamSize)
            defstream::RaiseShortRead(11760, Stream, static_cast<int64_t>(count) * QR4SmallestTableStreamSize, left);
        for (int32_t i = 0; i < count; ++i) cursor->LoadTableFromStream(Stream);
    } catch (...) {
        // The cursor is destroyed when the exception leaves the method, and by then it no longer
        // refers to the session. It is declared after the lock, so it goes while the database is
        // still locked.
        cursor->FSession = nullptr;
        throw;
    }
}

}  // namespace qr4
