// The stream forms of the definitions and their lists. Every field goes through its
// own read or write with its own error code; a count or length read from a stream is
// checked before anything is made from it or read into a name.

#include <string>

#include "qr4/core/base/QR4DefStreamIO.h"
#include "qr4/core/base/QR4MetaDefs.h"
#include "platform/text/Errors.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4StreamRoutines.h"

namespace qr4 {

using namespace defstream;

namespace {

constexpr int32_t MsgUnknownConstraintType = 64203;  // "Unknown Constraint Type: '%d'"
constexpr int32_t MsgUnknownDataType = 64271;        // "Unknown DataType: '%s'"

// The least stored sizes behind a count.
constexpr int64_t MinDefinitionSize = 5;        // name length byte and object id
// The one character is certain because TQR4IndexColumn::LoadFromStream refuses an empty column
// name.
constexpr int64_t MinIndexColumnSize = 4;       // length byte, one character, two flags
constexpr int64_t MinUniqueColumnSize = 9;      // id, image count, image length byte
// An empty name stores no characters after its length, so two Int32 values are the least a column
// takes.
constexpr int64_t MinForeignKeyColumnSize = 8;  // id, name length

[[noreturn]] void RaiseRangeError() { throw platform::EArithmeticError(platform::ArithmeticErrorKind::RangeError); }

// A short string's image: its length byte, then the characters.
void WriteImage(const std::string& Name, platform::TStream& Stream, int32_t Code) {
    // The length goes into one byte, so Name may hold at most 255 characters; the callers check
    // that before they come here. "ABC" becomes the four bytes 3, A, B, C.
    std::string image(1, static_cast<char>(Name.size()));
    image += Name;
    WriteBufferToStream(image.data(), static_cast<int32_t>(image.size()), Stream, Code);
}

// Reads an image of Count bytes (1..256); its own length byte must leave room.
std::string ReadImage(int32_t Count, platform::TStream& Stream, int32_t Code) {
    // The buffer holds the length byte and the longest short string. Count is not tested here, so
    // a caller must have limited it to the buffer's size.
    uint8_t image[ShortStringMaxLength + 1];
    ReadBufferFromStream(image, Count, Stream, Code);
    // With Count 4 the length byte may be at most 3. A smaller one is accepted, and the bytes
    // after the name are read but dropped.
    if (image[0] > Count - 1) RaiseInvalidDataSize(Code, image[0]);
    return std::string(reinterpret_cast<const char*>(image + 1), image[0]);
}

// Int32 count (length + 1), then the image.
void WriteCountedImage(const std::string& Name, platform::TStream& Stream, int32_t CountCode, int32_t ImageCode) {
    // Tested before the count is written, so a name that is too long leaves neither a count nor a
    // cut image in the stream.
    if (Name.size() > static_cast<size_t>(ShortStringMaxLength)) RaiseRangeError();
    // The count includes the image's own length byte: "ID" is stored as the Int32 3, then the
    // bytes 2, I, D.
    WriteInt32(static_cast<int32_t>(Name.size()) + 1, Stream, CountCode);
    WriteImage(Name, Stream, ImageCode);
}

std::string ReadCountedImage(platform::TStream& Stream, int32_t CountCode, int32_t ImageCode) {
    const int32_t count = ReadInt32(Stream, CountCode);
    // An empty name has the count 1, so 0 is damage. The upper bound keeps the image within
    // ReadImage's buffer.
    if (count < 1 || count > ShortStringMaxLength + 1) RaiseInvalidDataSize(CountCode, count);
    return ReadImage(count, Stream, ImageCode);
}

// Int32 length, then the characters.
void WriteLengthAndChars(const std::string& Name, platform::TStream& Stream, int32_t LengthCode, int32_t CharsCode) {
    if (Name.size() > static_cast<size_t>(ShortStringMaxLength)) RaiseRangeError();
    WriteInt32(static_cast<int32_t>(Name.size()), Stream, LengthCode);
    // For an empty name the zero length is the whole stored form. Unlike the counted image, the
    // length here does not count itself: "ID" is stored as 2, I, D.
    if (!Name.empty()) WriteBufferToStream(Name.data(), static_cast<int32_t>(Name.size()), Stream, CharsCode);
}

std::string ReadLengthAndChars(platform::TStream& Stream, int32_t LengthCode, int32_t CharsCode) {
    const int32_t length = ReadInt32(Stream, LengthCode);
    // A damaged length is refused before ReadChars takes it as the number of characters to read.
    if (length < 0 || length > ShortStringMaxLength) RaiseInvalidDataSize(LengthCode, length);
    std::string name;
    ReadChars(name, length, Stream, CharsCode);
    return name;
}

// A stored size that a created table can have: a text or byte field's memory size
// within the record bound.
bool IsStoredFieldSizeValid(TQR4BaseFieldType BaseType, int32_t Size) {
    // The type's own rule comes first, so the memory size below is computed only from a size the
    // type accepts.
    if (!IsValidFieldSize(BaseType, Size)) return false;
    switch (BaseType) {
        case bftChar:
        case bftVarchar:
        case bftWideChar:
        case bftWideVarchar:
        case bftBytes:
        case bftVarBytes: return GetBaseFieldTypeSize(BaseType, Size) <= QR4MaxRecordSize;
        default: return true;
    }
}

}  // namespace

// ---- Definitions ----------------------------------------------------------------

void TQR4MetaObjectDef::LoadFromStream(platform::TStream& Stream) {
    // The common head of a stored definition: length byte, name, object id. The derived
    // definitions in this file read it before their own fields, and the order must stay that of
    // SaveToStream because the stream carries no field tags.
    const uint8_t length = ReadByte(Stream, 10166);
    ReadChars(FName, length, Stream, 10167);
    ObjectID = ReadInt32(Stream, 10169);
}

void TQR4MetaObjectDef::SaveToStream(platform::TStream& Stream) {
    // One byte holds the length, so FName must not exceed 255 characters; a longer name would be
    // written in full behind a length that does not match it.
    WriteByte(static_cast<uint8_t>(FName.size()), Stream, 10164);
    if (!FName.empty()) WriteBufferToStream(FName.data(), static_cast<int32_t>(FName.size()), Stream, 10165);
    WriteInt32(ObjectID, Stream, 10168);
}

void TQR4SequenceDef::LoadFromStream(platform::TStream& Stream) {
    TQR4MetaObjectDef::LoadFromStream(Stream);
    DataType = static_cast<TQR4BaseFieldType>(ReadByte(Stream, 10212));
    MinValue = ReadInt64(Stream, 10213);
    MaxValue = ReadInt64(Stream, 10214);
    // The last value is stored with the limits, so a loaded sequence continues from where it stood
    // when saved.
    LastValue = ReadInt64(Stream, 10215);
    Increment = ReadInt64(Stream, 10216);
    Cycled = ReadBool(Stream, 10217);
}

// After the common head this takes 34 bytes: the type byte, four Int64 values and the flag. Write
// and read codes differ, so an error code also tells the direction.
void TQR4SequenceDef::SaveToStream(platform::TStream& Stream) {
    TQR4MetaObjectDef::SaveToStream(Stream);
    WriteByte(DataType, Stream, 10206);
    WriteInt64(MinValue, Stream, 10207);
    WriteInt64(MaxValue, Stream, 10208);
    WriteInt64(LastValue, Stream, 10209);
    WriteInt64(Increment, Stream, 10210);
    WriteBool(Cycled, Stream, 10211);
}

void TQR4FieldDef::LoadFromStream(platform::TStream& Stream) {
    TQR4MetaObjectDef::LoadFromStream(Stream);
    const uint8_t baseType = ReadByte(Stream, 10187);
    const uint8_t advancedType = ReadByte(Stream, 10188);
    // Both types come from the public type when a field is made: a stored pair that no
    // field can have is damage, refused before any size is taken from it.
    if (baseType == bftUnknown || baseType >= QR4BaseFieldTypeCount)
        RaiseQR4Error(10187, MsgUnknownDataType, {std::to_string(baseType)});
    // The range test stands first so that AdvancedToBaseFieldType is only asked about a known
    // type. The pair must agree: an advanced type that maps to another base type than the stored
    // one raises 10188.
    if (advancedType >= QR4AdvancedFieldTypeCount ||
        AdvancedToBaseFieldType(static_cast<TQR4AdvancedFieldType>(advancedType)) != baseType)
        RaiseQR4Error(10188, MsgUnknownDataType, {std::to_string(advancedType)});
    BaseFieldType = static_cast<TQR4BaseFieldType>(baseType);
    AdvancedFieldType = static_cast<TQR4AdvancedFieldType>(advancedType);
    const int32_t size = ReadInt32(Stream, 10189);
    if (!IsStoredFieldSizeValid(BaseFieldType, size)) RaiseInvalidDataSize(10189, size);
    FieldSize = size;
    // An autoincrement field has no default in the stream, so this cleared value is the one it
    // keeps.
    FDefaultValue.Clear(BaseFieldType);
    // The stream does not say whether the settings are there, so the answer must be the same as on
    // saving; otherwise everything after this point is read from the wrong place. The types and
    // the size are already set when it is asked.
    if (HasBLOBSettingsInStream()) {
        const uint8_t algorithm = ReadByte(Stream, 10192);
        // No field is made with an unknown compression, nor a BLOB field with a block
        // size below 1: such stored settings are damage.
        if (algorithm > qcaPPM)
            RaiseQR4ErrorText(10192, "Invalid BLOB compression algorithm = %d", {static_cast<int32_t>(algorithm)});
        BLOBCompressionAlgorithm = static_cast<TQR4CompressionAlgorithm>(algorithm);
        BLOBCompressionMode = ReadByte(Stream, 10193);
        BLOBBlockSize = ReadInt32(Stream, 10194);
        // The settings can also be stored for a field that is no BLOB, and its block size is then
        // left unchecked.
        if (IsBLOBFieldType(BaseFieldType) && BLOBBlockSize < 1) RaiseInvalidDataSize(10194, BLOBBlockSize);
    }
    // An autoincrement field stores its sequence's object id and numbering settings in the place
    // where other fields store a default value.
    if (IsAutoincFieldType(AdvancedFieldType)) {
        SequenceDefObjectId = ReadInt32(Stream, 10195);
        AutoincIncrement = ReadInt64(Stream, 10690);
        AutoincInitialValue = ReadInt64(Stream, 10691);
        AutoincMinValue = ReadInt64(Stream, 10692);
        AutoincMaxValue = ReadInt64(Stream, 10693);
        AutoincCycled = ReadBool(Stream, 10694);
    } else {
        FDefaultValue.LoadFromStream(Stream);
    }
    // Comes last because type and size must be known. TQR4FieldDefs::LoadFromStream adds up
    // MemoryDataSize right after this call.
    RecalcDataSizes();
}

void TQR4FieldDef::SaveToStream(platform::TStream& Stream) {
    TQR4MetaObjectDef::SaveToStream(Stream);
    WriteByte(BaseFieldType, Stream, 10170);
    WriteByte(AdvancedFieldType, Stream, 10171);
    WriteInt32(FieldSize, Stream, 10172);
    if (HasBLOBSettingsInStream()) {
        WriteByte(BLOBCompressionAlgorithm, Stream, 10175);
        WriteByte(BLOBCompressionMode, Stream, 10176);
        WriteInt32(BLOBBlockSize, Stream, 10177);
    }
    // The same test as in LoadFromStream decides which of the two forms follows. The autoincrement
    // form takes 37 bytes: an Int32, four Int64 values and a flag.
    if (IsAutoincFieldType(AdvancedFieldType)) {
        WriteInt32(SequenceDefObjectId, Stream, 10178);
        WriteInt64(AutoincIncrement, Stream, 10685);
        WriteInt64(AutoincInitialValue, Stream, 10686);
        WriteInt64(AutoincMinValue, Stream, 10687);
        WriteInt64(AutoincMaxValue, Stream, 10688);
        WriteBool(AutoincCycled, Stream, 10689);
    } else {
        FDefaultValue.SaveToStream(Stream);
    }
}

void TQR4IndexColumn::LoadFromStream(platform::TStream& Stream) {
    const uint8_t length = ReadByte(Stream, 10358);
    // A column without a name cannot refer to a field, and SaveToStream never writes one.
    if (length == 0) RaiseInvalidDataSize(10358, 0);
    ReadChars(FieldName, length, Stream, 10359);
    Descending = ReadBool(Stream, 10360);
    CaseInsensitive = ReadBool(Stream, 10361);
}

void TQR4IndexColumn::SaveToStream(platform::TStream& Stream) const {
    // Refused before the first byte goes out, so the length byte below always equals the number of
    // characters written.
    if (FieldName.empty() || FieldName.size() > static_cast<size_t>(ShortStringMaxLength)) RaiseRangeError();
    WriteByte(static_cast<uint8_t>(FieldName.size()), Stream, 10354);
    WriteBufferToStream(FieldName.data(), static_cast<int32_t>(FieldName.size()), Stream, 10355);
    WriteBool(Descending, Stream, 10356);
    WriteBool(CaseInsensitive, Stream, 10357);
}

void TQR4IndexDef::LoadFromStream(platform::TStream& Stream) {
    TQR4MetaObjectDef::LoadFromStream(Stream);
    // TQR4IndexDefs::SaveToStream leaves temporary indexes out, so an index that comes from a
    // stream is a lasting one.
    Temporary = false;
    IndexType = static_cast<TQR4IndexType>(ReadByte(Stream, 10349));
    Unique = ReadBool(Stream, 10350);
    Primary = ReadBool(Stream, 10351);
    // The old columns go before the count is read: if ReadCount raises, the index has no columns
    // instead of those of its former definition.
    SetColumnCount(0);
    const int32_t count = ReadCount(Stream, 10352, MinIndexColumnSize);
    // The root page number lies between the count and the columns, so the columns can be read only
    // after it.
    RootPageNo = ReadInt32(Stream, 10353);
    SetColumnCount(count);
    for (int32_t i = 0; i < count; ++i) GetColumn(i).LoadFromStream(Stream);
}

// Writes the index whether or not it is temporary; leaving temporary ones out is the list's task.
void TQR4IndexDef::SaveToStream(platform::TStream& Stream) {
    TQR4MetaObjectDef::SaveToStream(Stream);
    WriteByte(IndexType, Stream, 10344);
    WriteBool(Unique, Stream, 10345);
    WriteBool(Primary, Stream, 10346);
    WriteInt32(ColumnCount(), Stream, 10347);
    WriteInt32(RootPageNo, Stream, 10348);
    for (int32_t i = 0; i < ColumnCount(); ++i) GetColumn(i).SaveToStream(Stream);
}

void TQR4ConstraintColumnNames::SaveNames(platform::TStream& Stream, const StreamCodes& Codes) const {
    WriteInt32(TableSchemaObjectID, Stream, Codes.Ids[0]);
    WriteInt32(TableObjectID, Stream, Codes.Ids[1]);
    WriteInt32(ColumnObjectID, Stream, Codes.Ids[2]);
    // The order schema, table, column is also that of the Counts and Images codes, so position i
    // picks the name and its two codes together.
    const std::string* names[3] = {&TableSchemaName, &TableName, &ColumnName};
    for (int i = 0; i < 3; ++i) {
        // The count byte holds length + 1, so 255 characters cannot be written.
        if (names[i]->size() + 1 > static_cast<size_t>(ShortStringMaxLength)) RaiseRangeError();
        // The count is one byte here, not the Int32 of WriteCountedImage. "T1" is stored as 3,
        // then the image 2, T, 1.
        WriteByte(static_cast<uint8_t>(names[i]->size() + 1), Stream, Codes.Counts[i]);
        WriteImage(*names[i], Stream, Codes.Images[i]);
    }
}

void TQR4ConstraintColumnNames::LoadNames(platform::TStream& Stream, const StreamCodes& Codes) {
    TableSchemaObjectID = ReadInt32(Stream, Codes.Ids[0]);
    TableObjectID = ReadInt32(Stream, Codes.Ids[1]);
    ColumnObjectID = ReadInt32(Stream, Codes.Ids[2]);
    std::string* names[3] = {&TableSchemaName, &TableName, &ColumnName};
    for (int i = 0; i < 3; ++i) {
        // A byte gives at most 255, which fits ReadImage's buffer, so only 0 has to be refused:
        // even an empty name has the count 1.
        const uint8_t count = ReadByte(Stream, Codes.Counts[i]);
        if (count == 0) RaiseInvalidDataSize(Codes.Counts[i], 0);
        *names[i] = ReadImage(count, Stream, Codes.Images[i]);
    }
}

namespace {

// Each set lists the codes of the three ids, then of the three count bytes, then of the three
// images. An error on the table name of a NOT NULL constraint being saved is 10245 for its count
// and 10246 for its image.
constexpr TQR4ConstraintColumnNames::StreamCodes NotNullWrite = {{10240, 10241, 10242}, {10243, 10245, 10247}, {10244, 10246, 10248}};
constexpr TQR4ConstraintColumnNames::StreamCodes NotNullRead = {{10249, 10250, 10251}, {10252, 10254, 10256}, {10253, 10255, 10257}};
constexpr TQR4ConstraintColumnNames::StreamCodes CheckWrite = {{10227, 10228, 10229}, {10221, 10223, 10225}, {10222, 10224, 10226}};
constexpr TQR4ConstraintColumnNames::StreamCodes CheckRead = {{10230, 10231, 10232}, {10233, 10235, 10237}, {10234, 10236, 10238}};

}  // namespace

// The constraint's type byte is not read here: TQR4ConstraintDefs::LoadFromStream has already used
// it to choose this class.
void TQR4ConstraintDefNotNull::LoadFromStream(platform::TStream& Stream) {
    TQR4MetaObjectDef::LoadFromStream(Stream);
    LoadNames(Stream, NotNullRead);
}

void TQR4ConstraintDefNotNull::SaveToStream(platform::TStream& Stream) {
    TQR4MetaObjectDef::SaveToStream(Stream);
    SaveNames(Stream, NotNullWrite);
}

void TQR4ConstraintDefCheck::LoadFromStream(platform::TStream& Stream) {
    TQR4MetaObjectDef::LoadFromStream(Stream);
    LoadNames(Stream, CheckRead);
    // The two bounds carry no mark of which is which, so minimum before maximum must hold in both
    // directions.
    FMinValue.LoadFromStream(Stream);
    FMaxValue.LoadFromStream(Stream);
}

void TQR4ConstraintDefCheck::SaveToStream(platform::TStream& Stream) {
    TQR4MetaObjectDef::SaveToStream(Stream);
    SaveNames(Stream, CheckWrite);
    FMinValue.SaveToStream(Stream);
    FMaxValue.SaveToStream(Stream);
}

void TQR4ConstraintDefUnique::LoadFromStream(platform::TStream& Stream) {
    TQR4MetaObjectDef::LoadFromStream(Stream);
    TableSchemaObjectID = ReadInt32(Stream, 30303);
    TableObjectID = ReadInt32(Stream, 30304);
    IndexObjectID = ReadInt32(Stream, 30317);
    // The three names follow the three ids as a group, each with an Int32 count, unlike the byte
    // counts of the NOT NULL and CHECK constraints.
    TableSchemaName = ReadCountedImage(Stream, 30305, 30306);
    TableName = ReadCountedImage(Stream, 30307, 30308);
    IndexName = ReadCountedImage(Stream, 30396, 30398);
    // Cleared first, so a refused count leaves no columns of an earlier definition behind.
    Columns.clear();
    const int32_t count = ReadCount(Stream, 30309, MinUniqueColumnSize);
    // The columns are made in one step and then filled in stream order; ReadCount has to pass the
    // count before it sizes the vector.
    Columns.resize(static_cast<size_t>(count));
    for (TQR4ConstraintColumn& column : Columns) {
        column.ColumnObjectID = ReadInt32(Stream, 30310);
        column.ColumnName = ReadCountedImage(Stream, 30311, 30312);
    }
}

void TQR4ConstraintDefUnique::SaveToStream(platform::TStream& Stream) {
    TQR4MetaObjectDef::SaveToStream(Stream);
    WriteInt32(TableSchemaObjectID, Stream, 30313);
    WriteInt32(TableObjectID, Stream, 30314);
    WriteInt32(IndexObjectID, Stream, 30318);
    WriteCountedImage(TableSchemaName, Stream, 30315, 30316);
    WriteCountedImage(TableName, Stream, 30317, 30318);
    WriteCountedImage(IndexName, Stream, 30400, 30401);
    // The number of columns goes ahead of them because LoadFromStream has no other way to tell
    // where the definition ends.
    WriteInt32(static_cast<int32_t>(Columns.size()), Stream, 30394);
    for (const TQR4ConstraintColumn& column : Columns) {
        WriteInt32(column.ColumnObjectID, Stream, 30395);
        WriteCountedImage(column.ColumnName, Stream, 30397, 30399);
    }
}

void TQR4ConstraintDefForeignKeyAction::LoadFromStream(platform::TStream& Stream) {
    TQR4MetaObjectDef::LoadFromStream(Stream);
    // Names are stored here as an Int32 length and the characters, without an image's length byte,
    // so the counted image readers cannot be used for them.
    ReferencedTableName = ReadLengthAndChars(Stream, 11398, 11399);
    ReferencedTableObjectID = ReadInt32(Stream, 11400);
    ReferencedFKName = ReadLengthAndChars(Stream, 11439, 11440);
    ReferencedFKObjectID = ReadInt32(Stream, 11441);
    // The stored order is delete, update, match type. The error codes are numbered in another
    // order and do not show it.
    DeleteAction = static_cast<TQR4ConstraintForeignKeyAction>(ReadByte(Stream, 11402));
    UpdateAction = static_cast<TQR4ConstraintForeignKeyAction>(ReadByte(Stream, 11403));
    MatchType = static_cast<TQR4ConstraintForeignKeyMatchType>(ReadByte(Stream, 11401));
    Columns.clear();
    const int32_t count = ReadCount(Stream, 11404, MinForeignKeyColumnSize);
    Columns.resize(static_cast<size_t>(count));
    for (TQR4ConstraintColumn& column : Columns) {
        column.ColumnObjectID = ReadInt32(Stream, 11405);
        column.ColumnName = ReadLengthAndChars(Stream, 11406, 11407);
    }
}

void TQR4ConstraintDefForeignKeyAction::SaveToStream(platform::TStream& Stream) {
    TQR4MetaObjectDef::SaveToStream(Stream);
    WriteLengthAndChars(ReferencedTableName, Stream, 11408, 11409);
    WriteInt32(ReferencedTableObjectID, Stream, 11410);
    WriteLengthAndChars(ReferencedFKName, Stream, 11436, 11437);
    WriteInt32(ReferencedFKObjectID, Stream, 11438);
    WriteByte(DeleteAction, Stream, 11412);
    WriteByte(UpdateAction, Stream, 11413);
    WriteByte(MatchType, Stream, 11411);
    // Each column then takes at least 8 bytes, an id and a length, which is the minimum
    // LoadFromStream passes to ReadCount.
    WriteInt32(static_cast<int32_t>(Columns.size()), Stream, 11414);
    for (const TQR4ConstraintColumn& column : Columns) {
        WriteInt32(column.ColumnObjectID, Stream, 11415);
        WriteLengthAndChars(column.ColumnName, Stream, 11416, 11417);
    }
}

// ---- Lists ----------------------------------------------------------------------

int32_t TQR4MetaObjectDefs::ReadListCount(platform::TStream& Stream, int32_t ReadCode) {
    // A definition saved through TQR4MetaObjectDef::SaveToStream takes at least 5 bytes even with
    // an empty name, so the minimum holds whatever the derived class adds.
    return ReadCount(Stream, ReadCode, MinDefinitionSize);
}

void TQR4MetaObjectDefs::LoadFromStream(platform::TStream& Stream) {
    Clear();
    // Reads the count and no items; a derived list calls this first and then reads that many. The
    // count has its own member because Count() is 0 after Clear and grows as items are added.
    FLoadedItemCount = ReadListCount(Stream, 10159);
}

// Writes only the count; the derived list writes the definitions after it.
void TQR4MetaObjectDefs::SaveToStream(platform::TStream& Stream) { WriteInt32(Count(), Stream, 10158); }

void TQR4FieldDefs::LoadFromStream(platform::TStream& Stream) {
    TQR4MetaObjectDefs::LoadFromStream(Stream);
    // No table is made with a larger record: the field that passes the bound carries a
    // damaged size, refused before any buffer is made for it.
    int64_t recordSize = (int64_t{FLoadedItemCount} + 7) / 8;
    // The running size starts with the NULL bitmap, one bit per field rounded up to whole bytes: 9
    // fields give (9 + 7) / 8 = 2.
    for (int32_t i = 0; i < FLoadedItemCount; ++i) {
        auto def = std::make_unique<TQR4FieldDef>();
        // Set before the definition is read, so that it is in place while the field's own stream
        // form is worked out. SaveToStream does the same.
        def->EngineVersion = EngineVersion;
        def->LoadFromStream(Stream);
        // Tested after every field, so reading stops at the one that crosses the bound and not at
        // the end of the list.
        recordSize += def->MemoryDataSize;
        if (recordSize > QR4MaxRecordSize) RaiseInvalidDataSize(10189, def->FieldSize);
        // A field joins the list only once it is fully read and within the bound; if one fails,
        // those before it stay. The record offsets are not set here but by RecalcFieldOffsets.
        Add(std::move(def));
    }
}

void TQR4FieldDefs::SaveToStream(platform::TStream& Stream) {
    TQR4MetaObjectDefs::SaveToStream(Stream);
    for (int32_t i = 0; i < Count(); ++i) {
        TQR4FieldDef* def = GetItem(i);
        def->EngineVersion = EngineVersion;
        def->SaveToStream(Stream);
    }
}

void TQR4IndexDefs::LoadFromStream(platform::TStream& Stream) {
    TQR4MetaObjectDefs::LoadFromStream(Stream);
    for (int32_t i = 0; i < FLoadedItemCount; ++i) {
        auto def = std::make_unique<TQR4IndexDef>();
        def->LoadFromStream(Stream);
        Add(std::move(def));
    }
}

// Does not use the base SaveToStream, which would write Count() with the temporary indexes
// included. Of three indexes with one temporary, the stored count is 2.
void TQR4IndexDefs::SaveToStream(platform::TStream& Stream) {
    int32_t stored = 0;
    for (int32_t i = 0; i < Count(); ++i)
        if (!GetIndexDef(i)->Temporary) ++stored;
    WriteInt32(stored, Stream, 10343);
    // Must skip exactly the indexes left out of the count above, or a reader would expect more or
    // fewer definitions than follow.
    for (int32_t i = 0; i < Count(); ++i)
        if (!GetIndexDef(i)->Temporary) GetIndexDef(i)->SaveToStream(Stream);
}

void TQR4ConstraintDefs::LoadFromStream(platform::TStream& Stream) {
    TQR4MetaObjectDefs::LoadFromStream(Stream);
    // AddByType raises the flags again as foreign keys and actions come in, so they must be down
    // before the loop.
    ForeignKeysExists = false;
    ForeignKeysActionsExists = false;
    for (int32_t i = 0; i < FLoadedItemCount; ++i) {
        // The type byte stands in front of the definition because the class has to be known before
        // anything of it can be read.
        const uint8_t type = ReadByte(Stream, 10220);
        TQR4ConstraintDef* def = AddByType(type);
        if (def == nullptr) RaiseQR4Error(30316, MsgUnknownConstraintType, {static_cast<int32_t>(type)});
        // The constraint is already in the list while it is being read, unlike fields and indexes,
        // which are added afterwards.
        def->LoadFromStream(Stream);
    }
}

void TQR4ConstraintDefs::SaveToStream(platform::TStream& Stream) {
    TQR4MetaObjectDefs::SaveToStream(Stream);
    for (int32_t i = 0; i < Count(); ++i) {
        TQR4ConstraintDef* def = GetItem(i);
        // Written by the list and not by the definition, so that LoadFromStream can pick the class
        // from it.
        WriteByte(def->ConstraintType, Stream, 10219);
        def->SaveToStream(Stream);
    }
}

}  // namespace qr4
