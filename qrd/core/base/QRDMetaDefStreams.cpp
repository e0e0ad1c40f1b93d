// The stream forms of the definitions and their lists. Every field goes through
// its own read or write with its own error code; counts read from a stream are
// checked against the bytes left before anything is created.

#include "qrd/core/base/QRDMetaDefs.h"

#include <string>

#include "platform/text/Unicode.h"
#include "qrd/crypto/streams/QRDStreamRoutines.h"
#include "qrd/foundation/QRDDamage.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/foundation/QRDValueBytes.h"

namespace qrd {

namespace {

constexpr int32_t MsgUnknownConstraintType = 64683;  // "Unknown Constraint Type: '%d'"

// Minimum stored sizes behind a count.
constexpr int64_t MinDefinitionSize = 8;
// Two flag bytes leave 4 bytes for the column name, the smallest a column can take. The bound must
// stay at or below the true minimum: a larger value would make ReadCount refuse a valid list of
// short names.
constexpr int64_t MinIndexColumnSize = 6;
constexpr int64_t MinConstraintColumnSize = 8;

// The two true bytes differ only when written. ReadBoolField takes any nonzero byte as true, so 1
// and 0xFF load alike, but exchanging them in a writer would change the stored bytes. Here the
// sequence's Cycled uses 1, while the field, index and index column flags use 0xFF.
constexpr uint8_t BooleanTrue = 1;     // a Boolean field's memory byte
constexpr uint8_t ByteBoolTrue = 0xFF;  // a ByteBool field's memory byte

uint8_t ReadByte(platform::TStream& Stream, int32_t Code) {
    uint8_t value = 0;
    ReadBufferFromStream(&value, 1, Stream, Code);
    return value;
}

// Bytes are combined in little-endian order whatever the host's own order, then reinterpreted as
// signed: 01 00 00 00 gives 1 and FF FF FF FF gives -1. ReadCount relies on the sign surviving,
// since it tests for negative counts.
int32_t ReadInt32(platform::TStream& Stream, int32_t Code) {
    uint8_t bytes[4];
    ReadBufferFromStream(bytes, 4, Stream, Code);
    return static_cast<int32_t>(ReadUInt32LE(bytes));
}

int64_t ReadInt64(platform::TStream& Stream, int32_t Code) {
    uint8_t bytes[8];
    ReadBufferFromStream(bytes, 8, Stream, Code);
    return static_cast<int64_t>(ReadUInt64LE(bytes));
}

// Any nonzero byte is true, so a flag written with either true byte is read back correctly.
bool ReadBoolField(platform::TStream& Stream, int32_t Code) { return ReadByte(Stream, Code) != 0; }

void WriteByte(uint8_t Value, platform::TStream& Stream, int32_t Code) { WriteBufferToStream(&Value, 1, Stream, Code); }

void WriteInt32(int32_t Value, platform::TStream& Stream, int32_t Code) {
    uint8_t bytes[4];
    WriteUInt32LE(bytes, static_cast<uint32_t>(Value));
    WriteBufferToStream(bytes, 4, Stream, Code);
}

void WriteInt64(int64_t Value, platform::TStream& Stream, int32_t Code) {
    uint8_t bytes[8];
    WriteUInt64LE(bytes, static_cast<uint64_t>(Value));
    WriteBufferToStream(bytes, 8, Stream, Code);
}

// False is stored as 0 for both kinds of flag; TrueByte matters only when Value is true.
void WriteBoolField(bool Value, uint8_t TrueByte, platform::TStream& Stream, int32_t Code) {
    WriteByte(Value ? TrueByte : 0, Stream, Code);
}

// A count of items of at least MinItemSize bytes each; negative reads as 0, and a
// count that cannot fit in the bytes left raises Code before anything is made.
int32_t ReadCount(platform::TStream& Stream, int32_t Code, int64_t MinItemSize) {
    int32_t count = ReadInt32(Stream, Code);
    if (count < 0) count = 0;
    // The position is taken after the count's own four bytes have been read, so they are not
    // included in what is left for the items.
    const int64_t position = Stream.Position();
    const int64_t size = Stream.GetSize();
    // A position at or past the end gives 0 rather than a negative number, so only a count of 0
    // passes there.
    const int64_t left = size > position ? size - position : 0;
    // The product must be formed in 64 bits. A count of 536870912 with 8-byte items needs
    // 4294967296 bytes, which would wrap to 0 in 32 bits and pass the check below. As a plain
    // case, 1000 items of 8 bytes need 8000, so a stream with 500 bytes left is refused.
    const int64_t needed = static_cast<int64_t>(count) * MinItemSize;
    if (needed > left) RaiseShortStreamRead(Code, position, size, needed, left);
    return count;
}

// Shared by the unique and foreign key constraints. The layout is a count, then an object ID and a
// name for each column; the caller passes its own three error codes so that a failure still points
// to the constraint kind and the field.
void ReadConstraintColumns(TQRDConstraintColumns& Columns, platform::TStream& Stream, int32_t CountCode,
                           int32_t IdCode, int32_t NameCode) {
    // Emptying first makes a repeated load replace the columns, and leaves none of the old ones
    // behind if reading the count raises.
    Columns.clear();
    const int32_t count = ReadCount(Stream, CountCode, MinConstraintColumnSize);
    // The allocation is bounded by the stream's size, because ReadCount has already matched the
    // count against the bytes left.
    Columns.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        TQRDConstraintColumn column;
        column.ColumnObjectID = ReadInt32(Stream, IdCode);
        ReadWideStringFromStream(column.ColumnName, Stream, NameCode);
        Columns.push_back(std::move(column));
    }
}

// Must keep the same order as ReadConstraintColumns: ID before name within each column. The codes
// differ from the reading ones, so an error tells which direction failed.
void WriteConstraintColumns(const TQRDConstraintColumns& Columns, platform::TStream& Stream, int32_t CountCode,
                            int32_t IdCode, int32_t NameCode) {
    WriteInt32(static_cast<int32_t>(Columns.size()), Stream, CountCode);
    for (const TQRDConstraintColumn& column : Columns) {
        WriteInt32(column.ColumnObjectID, Stream, IdCode);
        WriteWideStringToStream(column.ColumnName, Stream, NameCode);
    }
}

}  // namespace

// ReadCount is local to this source file, so this member is how list code elsewhere can apply the
// same check. A negative stored count comes back as 0 here too.
int32_t TQRDMetaObjectDefs::ReadListCount(platform::TStream& Stream, int32_t ReadCode, int64_t MinItemSize) {
    return ReadCount(Stream, ReadCode, MinItemSize);
}

// ---- Definitions ----------------------------------------------------------------

void TQRDMetaObjectDef::LoadFromStream(platform::TStream& Stream) {
    // The name is read into a local and handed to SetName, so loading does not bypass the setter
    // by filling FName directly.
    std::u16string name;
    ReadWideStringFromStream(name, Stream, 10166);
    SetName(name);
    FObjectID = ReadInt32(Stream, 10169);
}

// Name and object ID form the common head of a stored definition. The derived classes here call
// this before writing their own fields, and their loads call the base load first, so a change to
// this layout shifts all of them.
void TQRDMetaObjectDef::SaveToStream(platform::TStream& Stream) {
    WriteWideStringToStream(FName, Stream, 10164);
    WriteInt32(FObjectID, Stream, 10168);
}

// After the common head come a fixed 34 bytes: one for the type, four 8-byte numbers and one flag.
// There is no length or tag between them, so order and widths must match SaveToStream exactly.
void TQRDSequenceDef::LoadFromStream(platform::TStream& Stream) {
    TQRDMetaObjectDef::LoadFromStream(Stream);
    DataType = static_cast<TQRDBaseFieldType>(ReadByte(Stream, 10212));
    MinValue = ReadInt64(Stream, 10213);
    MaxValue = ReadInt64(Stream, 10214);
    LastValue = ReadInt64(Stream, 10215);
    Increment = ReadInt64(Stream, 10216);
    Cycled = ReadBoolField(Stream, 10217);
}

void TQRDSequenceDef::SaveToStream(platform::TStream& Stream) {
    TQRDMetaObjectDef::SaveToStream(Stream);
    WriteByte(DataType, Stream, 10206);
    WriteInt64(MinValue, Stream, 10207);
    WriteInt64(MaxValue, Stream, 10208);
    WriteInt64(LastValue, Stream, 10209);
    WriteInt64(Increment, Stream, 10210);
    WriteBoolField(Cycled, BooleanTrue, Stream, 10211);
}

void TQRDFieldDef::LoadFromStream(platform::TStream& Stream) {
    TQRDMetaObjectDef::LoadFromStream(Stream);
    BaseFieldType = static_cast<TQRDBaseFieldType>(ReadByte(Stream, 10187));
    AdvancedFieldType = static_cast<TQRDAdvancedFieldType>(ReadByte(Stream, 10188));
    FieldSize = ReadInt32(Stream, 10189);
    // An auto-increment field has no default value in the stream, so without this a reused object
    // would keep the default from its earlier contents.
    FDefaultValue.Clear();
    // Asked only after both types and the size are set from the stream. SaveToStream asks the same
    // question; if the two answers differed for one field, the reader would take these 6 bytes for
    // something else and misread all that follows. When the answer is no, the BLOB members keep
    // their present values.
    if (HasBLOBSettingsInStream()) {
        BLOBCompressionAlgorithm = static_cast<TQRDCompressionAlgorithm>(ReadByte(Stream, 10192));
        BLOBCompressionMode = ReadByte(Stream, 10193);
        BLOBBlockSize = ReadInt32(Stream, 10194);
    }
    // The stream holds either the 37 bytes of auto-increment settings or a default value, never
    // both, and nothing but the advanced type read above tells which.
    if (IsAutoincFieldType(AdvancedFieldType)) {
        SequenceDefObjectId = ReadInt32(Stream, 10195);
        AutoincIncrement = ReadInt64(Stream, 10690);
        AutoincInitialValue = ReadInt64(Stream, 10691);
        AutoincMinValue = ReadInt64(Stream, 10692);
        AutoincMaxValue = ReadInt64(Stream, 10693);
        AutoincCycled = ReadBoolField(Stream, 10694);
    } else {
        FDefaultValue.LoadFromStream(Stream);
    }
    // Sized only when the type and size are sound; the list refuses the others. A storage
    // type without a size is refused here already (30050).
    if (StoredFormFault().empty() || BaseFieldType == bftUnknown || BaseFieldType >= bftBFile) RecalcDataSizes();
}

// Returns an empty string for a sound definition, otherwise a phrase naming the field and the
// first fault found. It only inspects members, so it can run on a definition whose load has
// raised; TQRDFieldDefs uses it that way to word its error.
std::string TQRDFieldDef::StoredFormFault() const {
    const std::string field = "field '" + platform::WideToUtf8(Name()) + "'";
    // The storage type is derived again from the advanced type, so the two stored bytes can be
    // checked against each other.
    const TQRDBaseFieldType base = AdvancedToBaseFieldType(AdvancedFieldType);
    // This has to come before the comparison: if both types were unknown they would be equal, and
    // the field would pass as sound.
    if (base == bftUnknown) return field + " has the unknown type " + std::to_string(AdvancedFieldType);
    if (base != BaseFieldType)
        return field + " of type " + std::to_string(AdvancedFieldType) + " has the storage type " +
               std::to_string(BaseFieldType) + " instead of " + std::to_string(base);
    switch (base) {
        case bftChar:
        case bftVarchar:
        case bftWideChar:
        case bftWideVarchar:
        case bftBytes:
        case bftVarBytes: {
            // Size in bytes is characters plus terminator, times width. A size of 100 gives (100 +
            // 1) * 2 = 202 for the wide types, 101 for char and varchar, and 100 for the byte
            // types, which have no terminator.
            const int64_t width = base == bftWideChar || base == bftWideVarchar ? 2 : 1;
            const int64_t terminator = base == bftBytes || base == bftVarBytes ? 0 : 1;
            if (FieldSize < 0 || (FieldSize + terminator) * width > QRDMaxRecordSize)
                return field + " has the size " + std::to_string(FieldSize);
            break;
        }
        default:
            break;
    }
    // The algorithm is judged only when it came from the stream; otherwise the member says nothing
    // about the stored form.
    if (HasBLOBSettingsInStream() && BLOBCompressionAlgorithm > qcaPPM)
        return field + " has the unknown compression " + std::to_string(BLOBCompressionAlgorithm);
    return {};
}

void TQRDFieldDef::SaveToStream(platform::TStream& Stream) {
    TQRDMetaObjectDef::SaveToStream(Stream);
    WriteByte(BaseFieldType, Stream, 10170);
    WriteByte(AdvancedFieldType, Stream, 10171);
    WriteInt32(FieldSize, Stream, 10172);
    // The same two conditions as in LoadFromStream choose the optional parts, so any change here
    // needs its counterpart there.
    if (HasBLOBSettingsInStream()) {
        WriteByte(BLOBCompressionAlgorithm, Stream, 10175);
        WriteByte(BLOBCompressionMode, Stream, 10176);
        WriteInt32(BLOBBlockSize, Stream, 10177);
    }
    if (IsAutoincFieldType(AdvancedFieldType)) {
        WriteInt32(SequenceDefObjectId, Stream, 10178);
        WriteInt64(AutoincIncrement, Stream, 10685);
        WriteInt64(AutoincInitialValue, Stream, 10686);
        WriteInt64(AutoincMinValue, Stream, 10687);
        WriteInt64(AutoincMaxValue, Stream, 10688);
        WriteBoolField(AutoincCycled, ByteBoolTrue, Stream, 10689);
    } else {
        FDefaultValue.SaveToStream(Stream);
    }
}

void TQRDIndexColumn::LoadFromStream(platform::TStream& Stream) {
    std::u16string name;
    ReadWideStringFromStream(name, Stream, 10358);
    SetFieldName(name);
    Descending = ReadBoolField(Stream, 10360);
    CaseInsensitive = ReadBoolField(Stream, 10361);
}

void TQRDIndexColumn::SaveToStream(platform::TStream& Stream) const {
    WriteWideStringToStream(FFieldName, Stream, 10354);
    WriteBoolField(Descending, ByteBoolTrue, Stream, 10356);
    WriteBoolField(CaseInsensitive, ByteBoolTrue, Stream, 10357);
}

void TQRDIndexDef::LoadFromStream(platform::TStream& Stream) {
    TQRDMetaObjectDef::LoadFromStream(Stream);
    // Temporary is not stored. TQRDIndexDefs skips temporary indexes when saving, so an index that
    // comes from a stream is a permanent one.
    Temporary = false;
    IndexType = static_cast<TQRDIndexType>(ReadByte(Stream, 10349));
    Unique = ReadBoolField(Stream, 10350);
    Primary = ReadBoolField(Stream, 10351);
    // Old columns are dropped before the count is read, so an error there cannot leave them
    // attached to the newly read head.
    SetColumnCount(0);
    // The count comes before the root page number; it is checked as soon as it is read.
    const int32_t count = ReadCount(Stream, 10352, MinIndexColumnSize);
    // These four bytes lie between the count and the columns, so the check above is only a lower
    // bound: 3 columns ask for 18 bytes, though 22 must still follow.
    RootPageNo = ReadInt32(Stream, 10353);
    // Creates the columns that the loop then fills in place by index.
    SetColumnCount(count);
    for (int32_t i = 0; i < count; ++i) Columns(i).LoadFromStream(Stream);
}

void TQRDIndexDef::SaveToStream(platform::TStream& Stream) {
    TQRDMetaObjectDef::SaveToStream(Stream);
    WriteByte(IndexType, Stream, 10344);
    WriteBoolField(Unique, ByteBoolTrue, Stream, 10345);
    WriteBoolField(Primary, ByteBoolTrue, Stream, 10346);
    WriteInt32(ColumnCount(), Stream, 10347);
    WriteInt32(RootPageNo, Stream, 10348);
    for (int32_t i = 0; i < ColumnCount(); ++i) Columns(i).SaveToStream(Stream);
}

void TQRDConstraintDefNotNull::LoadFromStream(platform::TStream& Stream) {
    TQRDMetaObjectDef::LoadFromStream(Stream);
    ColumnObjectID = ReadInt32(Stream, 10251);
    ReadWideStringFromStream(ColumnName, Stream, 10256);
}

void TQRDConstraintDefNotNull::SaveToStream(platform::TStream& Stream) {
    TQRDMetaObjectDef::SaveToStream(Stream);
    WriteInt32(ColumnObjectID, Stream, 10242);
    WriteWideStringToStream(ColumnName, Stream, 10247);
}

void TQRDConstraintDefCheck::LoadFromStream(platform::TStream& Stream) {
    TQRDMetaObjectDef::LoadFromStream(Stream);
    ColumnObjectID = ReadInt32(Stream, 10232);
    ReadWideStringFromStream(ColumnName, Stream, 10237);
    // The bounds read themselves, minimum first, as SaveToStream writes them.
    FMinValue.LoadFromStream(Stream);
    FMaxValue.LoadFromStream(Stream);
}

void TQRDConstraintDefCheck::SaveToStream(platform::TStream& Stream) {
    TQRDMetaObjectDef::SaveToStream(Stream);
    WriteInt32(ColumnObjectID, Stream, 10229);
    WriteWideStringToStream(ColumnName, Stream, 10225);
    FMinValue.SaveToStream(Stream);
    FMaxValue.SaveToStream(Stream);
}

void TQRDConstraintDefUnique::LoadFromStream(platform::TStream& Stream) {
    TQRDMetaObjectDef::LoadFromStream(Stream);
    IndexObjectID = ReadInt32(Stream, 30317);
    ReadWideStringFromStream(IndexName, Stream, 30396);
    // The codes go in the order count, ID, name.
    ReadConstraintColumns(Columns, Stream, 30309, 30310, 30311);
}

void TQRDConstraintDefUnique::SaveToStream(platform::TStream& Stream) {
    TQRDMetaObjectDef::SaveToStream(Stream);
    WriteInt32(IndexObjectID, Stream, 30318);
    WriteWideStringToStream(IndexName, Stream, 30400);
    WriteConstraintColumns(Columns, Stream, 30394, 30395, 30397);
}

// Names come before their IDs here, while the other constraints store the ID first. The numbers of
// the error codes do not follow the stored order either: the match type has the code 11401 but is
// read after 11402 and 11403. The order to keep is that of SaveToStream.
void TQRDConstraintDefForeignKeyAction::LoadFromStream(platform::TStream& Stream) {
    TQRDMetaObjectDef::LoadFromStream(Stream);
    ReadWideStringFromStream(ReferencedTableName, Stream, 11398);
    ReferencedTableObjectID = ReadInt32(Stream, 11400);
    ReadWideStringFromStream(ReferencedFKName, Stream, 11439);
    ReferencedFKObjectID = ReadInt32(Stream, 11441);
    DeleteAction = static_cast<TQRDConstraintForeignKeyAction>(ReadByte(Stream, 11402));
    UpdateAction = static_cast<TQRDConstraintForeignKeyAction>(ReadByte(Stream, 11403));
    MatchType = static_cast<TQRDConstraintForeignKeyMatchType>(ReadByte(Stream, 11401));
    ReadConstraintColumns(Columns, Stream, 11404, 11405, 11406);
}

void TQRDConstraintDefForeignKeyAction::SaveToStream(platform::TStream& Stream) {
    TQRDMetaObjectDef::SaveToStream(Stream);
    WriteWideStringToStream(ReferencedTableName, Stream, 11408);
    WriteInt32(ReferencedTableObjectID, Stream, 11410);
    WriteWideStringToStream(ReferencedFKName, Stream, 11436);
    WriteInt32(ReferencedFKObjectID, Stream, 11438);
    WriteByte(DeleteAction, Stream, 11412);
    WriteByte(UpdateAction, Stream, 11413);
    WriteByte(MatchType, Stream, 11411);
    WriteConstraintColumns(Columns, Stream, 11414, 11415, 11416);
}

void TQRDViewDef::LoadFromStream(platform::TStream& Stream) {
    TQRDMetaObjectDef::LoadFromStream(Stream);
    ReadWideStringFromStream(SelectStatement, Stream, 12555);
    ReadWideStringFromStream(Comment, Stream, 12576);
    ReadBooleanFromStream(WithCheckOption, Stream, 12556);
    FChildrenNames.LoadFromStream(Stream);
    // The checksum is not in the stream; it is rebuilt here and so must follow the loading of the
    // children's names.
    RebuildChildrenCRC();
    FColumnNames.LoadFromStream(Stream);
}

void TQRDViewDef::SaveToStream(platform::TStream& Stream) {
    TQRDMetaObjectDef::SaveToStream(Stream);
    WriteWideStringToStream(SelectStatement, Stream, 12558);
    WriteWideStringToStream(Comment, Stream, 12559);
    WriteBooleanToStream(WithCheckOption, Stream, 12575);
    FChildrenNames.SaveToStream(Stream, false);
    FColumnNames.SaveToStream(Stream, false);
}

// ---- Lists ----------------------------------------------------------------------

void TQRDMetaObjectDefs::LoadFromStream(platform::TStream& Stream) {
    // The base load only empties the list and records the checked count. Creating the items is
    // left to the derived lists, which know the type to make and loop up to FLoadedItemCount.
    Clear();
    FLoadedItemCount = ReadListCount(Stream, 10159, MinDefinitionSize);
}

// Writes the count alone; the derived lists that call this write their items right after it.
void TQRDMetaObjectDefs::SaveToStream(platform::TStream& Stream) { WriteInt32(Count(), Stream, 10158); }

void TQRDFieldDefs::LoadFromStream(platform::TStream& Stream) {
    TQRDMetaObjectDefs::LoadFromStream(Stream);
    // No table is made with a larger record: a list that passes the bound carries a
    // damaged size, refused before any buffer is made for it.
    int64_t recordSize = (int64_t{FLoadedItemCount} + 7) / 8;
    // The running record size starts with one bit per field rounded up to whole bytes, so 8 fields
    // give 1 and 9 give 2. Each field read then adds its memory size.
    for (int32_t i = 0; i < FLoadedItemCount; ++i) {
        auto def = std::make_unique<TQRDFieldDef>();
        // Set before the load, so that the field is read under the list's version; SaveToStream
        // hands it down in the same way.
        def->EngineVersion = EngineVersion;
        // The move below empties def, so the object is reached through this pointer. The list owns
        // it, and it stays at the same address when the list grows.
        TQRDFieldDef* read = def.get();
        // A definition read partly stays in the list.
        FDefsList.push_back(std::move(def));
        try {
            read->LoadFromStream(Stream);
        } catch (const EQRDException& e) {
            // A storage type without a size, in a table's definitions: the table is named.
            if (e.NativeError != 30050 || TableName.empty()) throw;
            // Only error 30050 in a list with a table name is turned into a damage report;
            // everything else passes on unchanged. The sizes are calculated as the last step of a
            // field's load, so by then its types and size are in place for StoredFormFault to
            // describe.
            RaiseTableDamaged(QRDErrDamagedDefinitions, TableName, read->StoredFormFault());
        }
        // Must precede the sum: a field with a fault may have skipped its size calculation, and
        // its MemoryDataSize would then mean nothing.
        const std::string fault = read->StoredFormFault();
        if (!fault.empty()) RaiseTableDamaged(QRDErrDamagedDefinitions, TableName, fault);
        recordSize += read->MemoryDataSize;
        // Checked after each field, so loading stops at the first one that passes the limit. A
        // record of exactly QRDMaxRecordSize is accepted.
        if (recordSize > QRDMaxRecordSize)
            RaiseTableDamaged(QRDErrDamagedDefinitions, TableName,
                              "the fields' record size " + std::to_string(recordSize) + " is above the limit of " +
                                  std::to_string(QRDMaxRecordSize) + " bytes");
    }
}

void TQRDFieldDefs::SaveToStream(platform::TStream& Stream) {
    TQRDMetaObjectDefs::SaveToStream(Stream);
    for (int32_t i = 0; i < Count(); ++i) {
        TQRDFieldDef* def = FieldDef(i);
        // Saving changes the definitions: each takes over the list's version before it is written.
        def->EngineVersion = EngineVersion;
        def->SaveToStream(Stream);
    }
}

void TQRDIndexDefs::LoadFromStream(platform::TStream& Stream) {
    TQRDMetaObjectDefs::LoadFromStream(Stream);
    for (int32_t i = 0; i < FLoadedItemCount; ++i) AddCreated()->LoadFromStream(Stream);
}

// Does not use the base save, because Count() includes the temporary indexes. With 5 indexes of
// which 2 are temporary, 3 is written.
void TQRDIndexDefs::SaveToStream(platform::TStream& Stream) {
    int32_t stored = 0;
    for (int32_t i = 0; i < Count(); ++i)
        if (!GetIndexDef(i)->Temporary) ++stored;
    WriteInt32(stored, Stream, 10343);
    // The test must be the same as in the counting loop, or the stored count would not match the
    // items that follow it.
    for (int32_t i = 0; i < Count(); ++i)
        if (!GetIndexDef(i)->Temporary) GetIndexDef(i)->SaveToStream(Stream);
}

void TQRDConstraintDefs::LoadFromStream(platform::TStream& Stream) {
    TQRDMetaObjectDefs::LoadFromStream(Stream);
    ForeignKeysExists = false;
    ForeignKeysActionsExists = false;
    for (int32_t i = 0; i < FLoadedItemCount; ++i) {
        // The type byte stands before the definition because the class to create must be known
        // before its own LoadFromStream can run.
        const uint8_t type = ReadByte(Stream, 10220);
        TQRDConstraintDef* def =
            type <= ctFKAction ? AddByType(static_cast<TQRDConstraintType>(type)) : nullptr;
        // One error serves both cases: a byte above ctFKAction, which is never cast to the enum,
        // and a type for which AddByType gives no object.
        if (def == nullptr) RaiseQRDError(30316, MsgUnknownConstraintType, {static_cast<int32_t>(type)});
        def->LoadFromStream(Stream);
    }
}

void TQRDConstraintDefs::SaveToStream(platform::TStream& Stream) {
    TQRDMetaObjectDefs::SaveToStream(Stream);
    for (int32_t i = 0; i < Count(); ++i) {
        TQRDConstraintDef* def = ConstraintDef(i);
        // The list writes this byte, not the definition, just as the list's load consumes it; a
        // constraint's own stream form begins with its name.
        WriteByte(def->ConstraintType(), Stream, 10219);
        def->SaveToStream(Stream);
    }
}

void TQRDViewDefs::LoadFromStream(platform::TStream& Stream) {
    TQRDMetaObjectDefs::LoadFromStream(Stream);
    // As with the indexes, each view is added first and then filled in place.
    for (int32_t i = 0; i < FLoadedItemCount; ++i) AddCreated()->LoadFromStream(Stream);
}

void TQRDViewDefs::SaveToStream(platform::TStream& Stream) {
    TQRDMetaObjectDefs::SaveToStream(Stream);
    for (int32_t i = 0; i < Count(); ++i) ViewDef(i)->SaveToStream(Stream);
}

}  // namespace qrd
