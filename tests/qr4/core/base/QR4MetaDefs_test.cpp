// The definitions and their lists: defaults, copies, sequence steps, sizes, the
// record layout, look-ups, the stream forms byte for byte, and the refusals of
// definitions that cannot be written and of streams that cannot be read.

#include "qr4/core/base/QR4MetaDefs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/text/Errors.h"
#include "qr4/foundation/QR4Like.h"
#include "tests/qr4/core/base/CoreTestSupport.h"

namespace qr4 {
namespace {

using core_test::Bytes;
using core_test::Concat;
using core_test::Error;
using core_test::ErrorOf;
using core_test::Hex;
using core_test::Int32LE;
using core_test::Int64LE;
using core_test::InvalidDataSize;
using core_test::RaisedError;
using core_test::RaisesRangeError;
using core_test::Saved;

// The largest 64-bit value is both the default upper bound of an autoincrement field and the edge
// at which a sequence step would overflow.
constexpr int64_t Int64Max = std::numeric_limits<int64_t>::max();
// The value LoadError gives when the load raised nothing. Comparing with it, rather than with a
// bool, makes a failing test print the code and message that were raised.
const RaisedError None{-1, ""};

// ---- The definitions of the known streams --------------------------------------

std::unique_ptr<TQR4FieldDef> NameField(double version) {
    // The version is a parameter because it changes the stream form: the same definition gives 23
    // bytes at 4.97 and 17 at 1.5.
    auto def = std::make_unique<TQR4FieldDef>();
    def->SetName("NAME");
    def->ObjectID = 3;
    def->SetFieldDefDataType(aftString, 20);
    def->EngineVersion = version;
    return def;
}

// An autoincrement field stores its sequence settings where other fields store a default value, so
// it needs a known stream of its own.
std::unique_ptr<TQR4FieldDef> IdField() {
    auto def = std::make_unique<TQR4FieldDef>();
    def->SetName("ID");
    def->ObjectID = 1;
    def->SetFieldDefDataType(aftAutoInc, 0);
    def->EngineVersion = QR4EngineVersion;
    return def;
}

std::unique_ptr<TQR4IndexDef> IxIndex() {
    auto def = std::make_unique<TQR4IndexDef>();
    def->SetName("IX");
    def->ObjectID = 7;
    def->Unique = true;
    // The lists run in parallel: names, sort orders, case rules. A becomes descending and case
    // sensitive, B ascending and case insensitive, so a swap of the two flags shows in the bytes.
    def->AssignByNames({"A", "B"}, {"DESC", ""}, {"", "NO_CASE"});
    return def;
}

// A template, since NOT NULL and CHECK definitions are both filled through it. SetNames takes
// column, table, schema, while the stream holds them as schema, table, column.
template <class T>
void FillNotNull(T& def) {
    def.SetName("N");
    def.ObjectID = 2;
    def.SetNames("C", "T", "");
}

// Takes the UNIQUE class by reference so that a PRIMARY KEY, which derives from it, can be filled
// in the same way.
void FillUnique(TQR4ConstraintDefUnique& def) {
    def.SetName("U");
    def.ObjectID = 4;
    def.TableName = "T";
    def.IndexName = "I";
    def.IndexObjectID = 7;
    def.Columns = {{"C", 3}};
}

// Serves the plain foreign key as well, which converts to this action class.
void FillForeignKey(TQR4ConstraintDefForeignKeyAction& def) {
    def.SetName("F");
    def.ObjectID = 6;
    def.ReferencedTableName = "P";
    def.DeleteAction = cfkaCascade;
    def.Columns = {{"C", 3}};
}

// Name with its length byte, ObjectID in bytes 5 to 8, two type bytes at 9 and 10, and the field
// size at 11 (14 hex is 20). The default BLOBBlockSize stands at 17: 102400 is 19000 hex, so 00 90
// 01 00. The refusal tests patch these offsets.
const Bytes NameFieldBytes497 = Hex("04 4E 41 4D 45 03 00 00 00 03 02 14 00 00 00 00 00 00 90 01 00 00 FF");
// The form before the BLOB settings of text fields: the six bytes from offset 15 are gone and the
// closing 00 FF follows the size directly.
const Bytes NameFieldBytes15 = Hex("04 4E 41 4D 45 03 00 00 00 03 02 14 00 00 00 00 FF");
// After the field size of 0 come the sequence id -1, the increment 1 and the other 64-bit
// settings, with the maximum last and the cycle flag behind it. No 00 FF of a NULL default closes
// this form.
const Bytes IdFieldBytes = Concat({Hex("02 49 44 01 00 00 00 07 0C 00 00 00 00 FF FF FF FF"), Int64LE(1), Int64LE(0),
                                   Int64LE(0), Hex("FF FF FF FF FF FF FF 7F 00")});
// The empty name is a single zero byte, then ObjectID 5 and the data type. The limits are 64-bit,
// so the default maximum 4294967295 reads FF FF FF FF 00 00 00 00.
const Bytes SequenceBytes = Concat({Hex("00 05 00 00 00 0B"), Int64LE(0), Hex("FF FF FF FF 00 00 00 00"), Int64LE(0),
                                    Int64LE(1), Hex("01")});
// Base part, three flag bytes with Unique in the middle, column count 2, and RootPageNo -1. From
// offset 18 a column is its name with a length byte, then the descending and the case-insensitive
// flag: A gives 01 00, B gives 00 01.
const Bytes IndexBytes = Hex("02 49 58 07 00 00 00 00 01 00 02 00 00 00 FF FF FF FF 01 41 01 00 01 42 00 01");
// A name here is a one-byte count followed by a short string with its own length byte, so the
// count is the length plus one: "T" is 02 01 54 and an empty schema name is 01 00. The table name
// starts at offset 20, the column name at 23.
const Bytes NotNullBytes = Concat({Hex("01 4E 02 00 00 00"), Bytes(12, 0), Hex("01 00 02 01 54 02 01 43")});
// Names have the same count-plus-short-string form as in NOT NULL, but with four-byte counts.
// IndexObjectID is at 14, the schema name at 18, the table name at 23, the index name at 29 and
// the column count at 35. A column is its id followed by its name.
const Bytes UniqueBytes = Hex(
    "01 55 04 00 00 00 00 00 00 00 00 00 00 00 07 00 00 00 01 00 00 00 00 02 00 00 00 01 54 02 00 00 00 01 49 01 00 "
    "00 00 03 00 00 00 02 00 00 00 01 43");
// Names here are a four-byte length and the bare characters, with no inner length byte. The
// referenced table name starts at offset 6 and the column count at 26; the one column is id 3,
// length 1 and "C".
const Bytes ForeignKeyBytes = Hex(
    "01 46 06 00 00 00 01 00 00 00 50 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 01 00 00 00 03 00 00 00 01 00 00 "
    "00 43");

// ---- Defaults ------------------------------------------------------------------

TEST(MetaDefDefaults, ValuesAfterCreation) {
    TQR4FieldDef field;
    EXPECT_EQ(field.ObjectID, -1);
    EXPECT_EQ(field.SchemaID, -1);
    EXPECT_EQ(field.SequenceDefObjectId, -1);
    EXPECT_EQ(field.BLOBBlockSize, 102400);
    EXPECT_EQ(field.AutoincMaxValue, Int64Max);
    EXPECT_EQ(field.AutoincIncrement, 1);
    // A fresh default value is NULL and has no type yet; both are checked because a typed NULL
    // also exists, as an autoincrement field shows after loading.
    EXPECT_TRUE(field.DefaultValue().IsNull());
    EXPECT_EQ(field.DefaultValue().DataType(), bftUnknown);
    EXPECT_EQ(field.EngineVersion, 0);

    TQR4SequenceDef sequence;
    EXPECT_EQ(sequence.DataType, bftUnsignedInt32);
    // The default maximum fits the unsigned 32-bit data type, yet is held as a signed 64-bit
    // number.
    EXPECT_EQ(sequence.MaxValue, 4294967295LL);
    EXPECT_TRUE(sequence.Cycled);

    struct Case {
        const char* name;
        std::unique_ptr<TQR4MetaObjectDef> def;
        // Expected ObjectID and SchemaID. The defaults are not uniform: index, NOT NULL and CHECK
        // definitions start at 0, the key constraints at -1.
        int32_t ids;
        int type;  // constraint type, -1 for none
    };
    Case cases[] = {
        {"index", std::make_unique<TQR4IndexDef>(), 0, -1},
        {"not null", std::make_unique<TQR4ConstraintDefNotNull>(), 0, ctNotNull},
        {"check", std::make_unique<TQR4ConstraintDefCheck>(), 0, ctCheck},
        {"unique", std::make_unique<TQR4ConstraintDefUnique>(), -1, ctUnique},
        {"primary", std::make_unique<TQR4ConstraintDefPrimary>(), -1, ctPK},
        {"action", std::make_unique<TQR4ConstraintDefForeignKeyAction>(), -1, ctFKAction},
        {"foreign key", std::make_unique<TQR4ConstraintDefForeignKey>(), -1, ctFK},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.def->ObjectID, c.ids) << c.name;
        EXPECT_EQ(c.def->SchemaID, c.ids) << c.name;
        // The index definition is no constraint, and casting it to one would be undefined
        // behaviour, so the cast is made just for rows that name a constraint type.
        if (c.type >= 0) {
            EXPECT_EQ(static_cast<TQR4ConstraintDef&>(*c.def).ConstraintType, c.type) << c.name;
        }
    }
    TQR4IndexDef index;
    EXPECT_EQ(index.RootPageNo, -1);
    EXPECT_EQ(index.ColumnCount(), 0);
}

TEST(MetaDefDefaults, NamesAreShortStrings) {
    TQR4FieldDef def;
    // Names are cut to the 255 characters a one-byte length can count, without an error.
    def.SetName(std::string(300, 'x'));
    EXPECT_EQ(def.Name().size(), 255u);
    TQR4ConstraintDefCheck check;
    // The 256 character table name probes the first length that has to be cut.
    check.SetNames(std::string(300, 'c'), std::string(256, 't'), "schema");
    EXPECT_EQ(check.ColumnName.size(), 255u);
    EXPECT_EQ(check.TableName.size(), 255u);
    EXPECT_EQ(check.SchemaName, "schema");
    // SetNames fills SchemaName and leaves TableSchemaName alone.
    EXPECT_TRUE(check.TableSchemaName.empty());
}

// ---- Sizes and types -----------------------------------------------------------

TEST(FieldTypes, DataSizes) {
    struct Case {
        TQR4AdvancedFieldType type;
        int32_t size, memory, disk;
    };
    // Text takes one character more in memory than its size: String 10 gives 11 bytes, WideString
    // 10 gives (10 + 1) * 2 = 22. Both take a fixed 6 bytes on disk, as BLOB and Memo do, while
    // Char and WideChar take the same bytes in both places.
    const Case cases[] = {
        {aftString, 10, 11, 6},  {aftChar, 3, 4, 4},        {aftWideString, 10, 22, 6}, {aftWideChar, 2, 6, 6},
        {aftInteger, 0, 4, 4},   {aftShortint, 0, 1, 1},    {aftSmallint, 0, 2, 2},     {aftLargeint, 0, 8, 8},
        {aftExtended, 0, 10, 10}, {aftBlob, 0, 8, 6},       {aftMemo, 0, 8, 6},         {aftBytes, 7, 7, 7},
        {aftBoolean, 0, 2, 2},   {aftAutoIncCardinal, 0, 4, 4},
    };
    for (const Case& c : cases) {
        TQR4FieldDef def;
        def.SetFieldDefDataType(c.type, c.size);
        EXPECT_EQ(def.MemoryDataSize, c.memory) << c.type;
        EXPECT_EQ(def.DiskDataSize, c.disk) << c.type;
    }
}

TEST(FieldTypes, RefusedTypesAndSizes) {
    TQR4FieldDef def;
    EXPECT_EQ(ErrorOf([&] { def.SetFieldDefDataType(aftUnknown, 0); }).Code, 30007);
    EXPECT_EQ(ErrorOf([&] { def.SetFieldDefDataType(aftUnknown, 0); }),
              Error(30007, "Unsuported data type '" + std::string(AdvancedFieldTypeToSQLName(aftUnknown)) + "'"));

    TQR4FieldDef wide;
    wide.SetFieldDefDataType(aftString, 5);
    // Two bytes for each of 1073741824 + 1 characters make 2147483650, beyond a 32-bit size. The
    // refusal has to come before anything is assigned, so the type, size and memory size set above
    // must survive it.
    EXPECT_TRUE(RaisesRangeError([&] { wide.SetFieldDefDataType(aftWideString, 1073741824); }));
    EXPECT_EQ(wide.AdvancedFieldType, aftString);
    EXPECT_EQ(wide.FieldSize, 5);
    EXPECT_EQ(wide.MemoryDataSize, 6);
    EXPECT_TRUE(RaisesRangeError([&] { wide.SetFieldDefDataType(bftVarchar, -1); }));
    EXPECT_EQ(wide.FieldSize, 5);
    // The largest wide size that fits: (1073741822 + 1) * 2 = 2147483646. One character more would
    // give 2147483648 and overflow.
    wide.SetFieldDefDataType(aftWideString, 1073741822);
    EXPECT_EQ(wide.MemoryDataSize, 2147483646);
}

// ---- Sequences ----------------------------------------------------------------

TEST(SequenceStep, BoundsCyclesAndOverflow) {
    struct Case {
        // One sequence, the values it has to give in order, and what LastValue holds once a step
        // has failed.
        const char* name;
        int64_t min, max, increment, last;
        bool cycled;
        std::vector<int64_t> values;  // then 30009 when failAfter
        bool fails;
        int64_t lastAfterFailure;
    };
    // A cycled sequence that leaves its range restarts at the other end: 5 to 7 from 6 gives 7,
    // then 8 is too high and it gives 5. Downward, -1 is below 0 and it gives the maximum 10.
    // Without a cycle the value out of range stays in LastValue, 8 or -1. At the 64-bit end the
    // sum cannot be formed, so LastValue stays where it was.
    const Case cases[] = {
        {"cycled at 7", 5, 7, 1, 6, true, {7, 5, 6}, false, 0},
        {"not cycled at 7", 5, 7, 1, 6, false, {7}, true, 8},
        {"new sequence", 0, 4294967295LL, 1, 0, true, {1, 2, 3}, false, 0},
        {"Int64 end, cycled", 0, Int64Max, 1, Int64Max, true, {0}, false, 0},
        {"Int64 end, not cycled", 0, Int64Max, 1, Int64Max, false, {}, true, Int64Max},
        {"downward, cycled", 0, 10, -1, 1, true, {0, 10}, false, 0},
        {"downward, not cycled", 0, 10, -1, 1, false, {0}, true, -1},
    };
    for (const Case& c : cases) {
        TQR4SequenceDef def;
        def.SetName("S");
        def.MinValue = c.min;
        def.MaxValue = c.max;
        def.Increment = c.increment;
        def.LastValue = c.last;
        def.Cycled = c.cycled;
        // GetNextVal moves LastValue with every call, so the expected values depend on their
        // order, and the failing call below has to come after them.
        for (int64_t expected : c.values) EXPECT_EQ(def.GetNextVal(), expected) << c.name;
        if (c.fails) {
            EXPECT_EQ(ErrorOf([&] { def.GetNextVal(); }), Error(30009, "Sequence 'S' overflow")) << c.name;
            EXPECT_EQ(def.LastValue, c.lastAfterFailure) << c.name;
        }
    }
}

// ---- Copies ---------------------------------------------------------------------

TEST(DefinitionCopies, FieldAssignLeavesReferenceAndVersion) {
    TQR4FieldDef source;
    source.SetName("A");
    source.ObjectID = 9;
    source.SetFieldDefDataType(aftString, 12);
    source.DefaultValue().SetAsString("x");
    source.FieldNoReference = 4;
    source.EngineVersion = 4.97;
    // Layout offsets are copied too, although RecalcFieldOffsets would normally set them.
    source.MemoryOffset = 3;
    TQR4FieldDef target;
    // Values that differ from both the source and the defaults, so that an accidental copy or
    // reset of these two members would show.
    target.FieldNoReference = 7;
    target.EngineVersion = 1.5;
    target.Assign(source);
    EXPECT_EQ(target.Name(), "A");
    EXPECT_EQ(target.ObjectID, 9);
    EXPECT_EQ(target.MemoryDataSize, 13);
    EXPECT_EQ(target.MemoryOffset, 3);
    EXPECT_EQ(target.DefaultValue().AsString(), "x");
    // Equal text in different buffers: the default value is copied deeply, so changing or freeing
    // one definition leaves the other intact.
    EXPECT_NE(target.DefaultValue().pData(), source.DefaultValue().pData());
    EXPECT_EQ(target.FieldNoReference, 7);
    EXPECT_EQ(target.EngineVersion, 1.5);
    TQR4SequenceDef other;
    // Assign takes the common base type, so a definition of the wrong class is found at run time
    // and raises a cast error.
    EXPECT_THROW(target.Assign(other), platform::EInvalidCast);
}

TEST(DefinitionCopies, IndexAndConstraintCopies) {
    auto index = IxIndex();
    // Temporary is not part of the stream: the bytes still equal those of an index without it.
    // That is why the copied flag needs a check of its own.
    index->Temporary = true;
    TQR4IndexDef copy;
    copy.Assign(*index);
    EXPECT_EQ(Saved(copy), IndexBytes);
    EXPECT_TRUE(copy.Temporary);

    TQR4ConstraintDefCheck check;
    FillNotNull(check);
    // Set so that the comparison of the two streams covers a value bound as well as the names.
    check.MaxValue().SetAsInteger(9);
    TQR4ConstraintDefCheck checkCopy;
    checkCopy.Assign(check);
    EXPECT_EQ(Saved(checkCopy), Saved(check));

    TQR4ConstraintDefForeignKey fk;
    FillForeignKey(fk);
    TQR4ConstraintDefForeignKey fkCopy;
    fkCopy.Assign(fk);
    EXPECT_EQ(Saved(fkCopy), ForeignKeyBytes);

    TQR4ConstraintDefPrimary pk;
    FillUnique(pk);
    TQR4ConstraintDefPrimary pkCopy;
    pkCopy.Assign(pk);
    // A primary key saves the same bytes as a UNIQUE constraint with the same content. The
    // definition does not write its constraint type; the list puts that byte in front of it.
    EXPECT_EQ(Saved(pkCopy), UniqueBytes);
}

// ---- Index columns ------------------------------------------------------------

TEST(IndexDefinition, ColumnsAndNames) {
    auto def = IxIndex();
    // Column look-up ignores case and answers a position, or -1 for a name that is not there.
    EXPECT_EQ(def->FindField("b"), 1);
    EXPECT_EQ(def->FindField("C"), -1);
    EXPECT_TRUE(RaisesRangeError([&] { def->GetColumn(2); }));
    EXPECT_TRUE(RaisesRangeError([&] { def->GetColumn(-1); }));
    // Growing adds a column with an empty name; shrinking below drops columns from the end.
    def->SetColumnCount(3);
    EXPECT_TRUE(def->GetColumn(2).FieldName.empty());
    def->SetColumnCount(1);
    EXPECT_EQ(def->ColumnCount(), 1);
    // L1 is the count of names, L2 that of the list that does not match. The code tells which one
    // it was: 10278 for the sort orders, 10279 for the case rules.
    EXPECT_EQ(ErrorOf([&] { def->AssignByNames({"A", "B"}, {"ASC"}, {"", ""}); }),
              Error(10278, "Error - different lists length. L1 = 2, L2 = 1"));
    EXPECT_EQ(ErrorOf([&] { def->AssignByNames({"A"}, {"ASC"}, {}); }),
              Error(10279, "Error - different lists length. L1 = 1, L2 = 0"));
    def->AssignByNames({"A"}, {"desc"}, {"no_case"});  // keywords are exact
    EXPECT_FALSE(def->GetColumn(0).Descending);
    EXPECT_FALSE(def->GetColumn(0).CaseInsensitive);
}

// ---- Stream forms ---------------------------------------------------------------

struct KnownStream {
    // One row of the round trip: how to build a definition, how to make an empty one of the same
    // class, and the bytes that lie between them.
    const char* name;
    std::function<std::unique_ptr<TQR4MetaObjectDef>()> make;   // the definition written
    std::function<std::unique_ptr<TQR4MetaObjectDef>()> blank;  // the definition read into
    Bytes bytes;
};

std::vector<KnownStream> KnownStreams() {
    // The stream does not hold the engine version, so an empty field must be given the writer's
    // version before it loads. The inner lambda keeps the version by value because it runs after
    // this call has returned.
    auto field = [](double version) {
        return [version] {
            auto def = std::make_unique<TQR4FieldDef>();
            def->EngineVersion = version;
            return std::unique_ptr<TQR4MetaObjectDef>(std::move(def));
        };
    };
    return {
        {"field NAME at 4.97", [] { return std::unique_ptr<TQR4MetaObjectDef>(NameField(4.97)); }, field(4.97),
         NameFieldBytes497},
        {"field NAME at 1.5", [] { return std::unique_ptr<TQR4MetaObjectDef>(NameField(1.5)); }, field(1.5),
         NameFieldBytes15},
        {"field ID", [] { return std::unique_ptr<TQR4MetaObjectDef>(IdField()); }, field(4.97), IdFieldBytes},
        {"sequence",
         [] {
             auto def = std::make_unique<TQR4SequenceDef>();
             def->ObjectID = 5;
             return std::unique_ptr<TQR4MetaObjectDef>(std::move(def));
         },
         [] { return std::make_unique<TQR4SequenceDef>(); }, SequenceBytes},
        {"index IX", [] { return std::unique_ptr<TQR4MetaObjectDef>(IxIndex()); },
         [] { return std::make_unique<TQR4IndexDef>(); }, IndexBytes},
        {"not null",
         [] {
             auto def = std::make_unique<TQR4ConstraintDefNotNull>();
             FillNotNull(*def);
             return std::unique_ptr<TQR4MetaObjectDef>(std::move(def));
         },
         [] { return std::make_unique<TQR4ConstraintDefNotNull>(); }, NotNullBytes},
        {"unique",
         [] {
             auto def = std::make_unique<TQR4ConstraintDefUnique>();
             FillUnique(*def);
             return std::unique_ptr<TQR4MetaObjectDef>(std::move(def));
         },
         [] { return std::make_unique<TQR4ConstraintDefUnique>(); }, UniqueBytes},
        {"foreign key",
         [] {
             auto def = std::make_unique<TQR4ConstraintDefForeignKey>();
             FillForeignKey(*def);
             return std::unique_ptr<TQR4MetaObjectDef>(std::move(def));
         },
         [] { return std::make_unique<TQR4ConstraintDefForeignKey>(); }, ForeignKeyBytes},
    };
}

TEST(DefinitionStreams, KnownBytesReadBackEqual) {
    for (const KnownStream& c : KnownStreams()) {
        auto def = c.make();
        EXPECT_EQ(Saved(*def), c.bytes) << c.name;
        auto read = c.blank();
        platform::TMemoryStream s;
        core_test::Fill(s, c.bytes);
        read->LoadFromStream(s);
        // Ending exactly at the last byte matters because definitions stand back to back in a
        // list; reading one byte too few or too many would spoil the next one.
        EXPECT_EQ(s.Position(), static_cast<int64_t>(c.bytes.size())) << c.name;
        EXPECT_EQ(read->Name(), def->Name()) << c.name;
        // Saving again compares every stored member at once, not just the name.
        EXPECT_EQ(Saved(*read), c.bytes) << c.name;
    }
}

TEST(DefinitionStreams, ConstraintListOfOneNotNull) {
    TQR4ConstraintDefs list;
    FillNotNull(*list.AddNotNull());
    // A list is its item count and, before a constraint, one type byte, here 03 for NOT NULL. On
    // loading, that byte decides which class is created.
    const Bytes expected = Concat({Hex("01 00 00 00 03"), NotNullBytes});
    EXPECT_EQ(Saved(list), expected);
    TQR4ConstraintDefs read;
    EXPECT_EQ(core_test::LoadError(read, expected), None);
    // An assertion, since GetItem would raise on an empty list.
    ASSERT_EQ(read.Count(), 1);
    EXPECT_EQ(read.GetItem(0)->ConstraintType, ctNotNull);
    EXPECT_EQ(static_cast<TQR4ConstraintDefNotNull*>(read.GetItem(0))->TableName, "T");
}

TEST(DefinitionStreams, TheVarcharBLOBSettingsStartAt2099) {
    // The nearest double below 2.099 shows that the limit itself belongs to the newer form.
    const double below = std::nextafter(2.099, 0.0);
    struct Case {
        TQR4AdvancedFieldType type;
        double version;
        // Whether the six bytes of algorithm, mode and block size are in the stream.
        bool carries;
    };
    // The version decides for String and WideString. BLOB and Memo carry the settings even at old
    // versions, and Char does not carry them even at 4.97.
    const Case cases[] = {
        {aftString, 2.099, true}, {aftString, below, false}, {aftString, 4.97, true},  {aftString, 1.5, false},
        {aftWideString, 2.099, true}, {aftBlob, 1.5, true},  {aftMemo, 0, true},        {aftChar, 4.97, false},
    };
    for (const Case& c : cases) {
        TQR4FieldDef def;
        def.SetFieldDefDataType(c.type, c.type == aftBlob || c.type == aftMemo ? 0 : 5);
        def.EngineVersion = c.version;
        // None of these are defaults, so settings that were not stored show up as defaults in the
        // field that is read.
        def.BLOBCompressionAlgorithm = qcaBZIP;
        def.BLOBCompressionMode = 7;
        def.BLOBBlockSize = 4096;
        const Bytes bytes = Saved(def);
        // Eleven bytes are the empty name (1), the id (4), two type bytes and the size (4); two
        // more are the NULL default. That makes 19 bytes with the settings and 13 without.
        EXPECT_EQ(bytes.size(), (c.carries ? 6u : 0u) + 11u + 2u) << c.type << " " << c.version;
        TQR4FieldDef read;
        read.EngineVersion = c.version;
        EXPECT_EQ(core_test::LoadError(read, bytes), None);
        EXPECT_EQ(read.BLOBBlockSize, c.carries ? 4096 : 102400);
        EXPECT_EQ(read.BLOBCompressionAlgorithm, c.carries ? qcaBZIP : qcaNone);
    }
}

TEST(DefinitionStreams, VersionAndValueRules) {
    // An autoincrement field loads with a NULL default of its storage type.
    TQR4FieldDef id;
    id.EngineVersion = 4.97;
    EXPECT_EQ(core_test::LoadError(id, IdFieldBytes), None);
    EXPECT_TRUE(id.DefaultValue().IsNull());
    EXPECT_EQ(id.DefaultValue().DataType(), bftSignedInt32);
    // The memory size is not stored; loading has to derive it from the type.
    EXPECT_EQ(id.MemoryDataSize, 4);

    // A CHECK with only MaxValue writes 00 FF for MinValue.
    TQR4ConstraintDefCheck check;
    check.SetName("K");
    check.MaxValue().SetAsInteger(5);
    const Bytes bytes = Saved(check);
    // MaxValue takes ten bytes: 07 00, the data length 4 and the number 5. A NULL value ends after
    // its two bytes, with no length behind it.
    const Bytes tail = Concat({Hex("00 FF 07 00"), Int32LE(4), Int32LE(5)});
    ASSERT_GE(bytes.size(), tail.size());
    EXPECT_EQ(Bytes(bytes.end() - static_cast<ptrdiff_t>(tail.size()), bytes.end()), tail);
    TQR4ConstraintDefCheck read;
    EXPECT_EQ(core_test::LoadError(read, bytes), None);
    EXPECT_TRUE(read.MinValue().IsNull());
    EXPECT_EQ(read.MaxValue().AsInteger(), 5);

    // A definition with an empty name stores a zero length byte and its id.
    TQR4MetaObjectDef base;
    // 258 is 102 hex, so its two low bytes differ and a wrong byte order would be seen.
    base.ObjectID = 258;
    EXPECT_EQ(Saved(base), Hex("00 02 01 00 00"));
}

TEST(DefinitionStreams, DefinitionsThatCannotBeWritten) {
    TQR4ConstraintDefNotNull notNull;
    FillNotNull(notNull);
    // 255 characters are a valid name, but with the length byte the count becomes 256, which the
    // one-byte count of this form cannot hold.
    notNull.TableName = std::string(255, 'T');
    platform::TMemoryStream s;
    EXPECT_TRUE(RaisesRangeError([&] { notNull.SaveToStream(s); }));
    // Base part, three ids, the schema name: nothing of the table name.
    EXPECT_EQ(core_test::Content(s), Concat({Hex("01 4E 02 00 00 00"), Bytes(12, 0), Hex("01 00")}));

    // Both ends of what an index column's length byte can hold: a length of 0 is refused on
    // writing as it is on reading, and 256 does not fit.
    for (const std::string& name : {std::string(), std::string(256, 'c')}) {
        TQR4IndexDef index;
        index.AssignByNames({name}, {""}, {""});
        platform::TMemoryStream out;
        EXPECT_TRUE(RaisesRangeError([&] { index.SaveToStream(out); })) << name.size();
    }

    TQR4ConstraintDefUnique unique;
    FillUnique(unique);
    unique.TableName = std::string(255, 'T');
    const Bytes bytes = Saved(unique);
    // The same 255 character name can be stored here, as the count has four bytes: 256 is 00 01 00
    // 00, followed by the length byte FF.
    EXPECT_EQ(Bytes(bytes.begin() + 23, bytes.begin() + 28), Hex("00 01 00 00 FF"));
    TQR4ConstraintDefUnique read;
    EXPECT_EQ(core_test::LoadError(read, bytes), None);
    EXPECT_EQ(read.TableName, unique.TableName);
}

// Streams whose counts and lengths do not fit: the reader's code and "Invalid data
// size", or the short-read message, and nothing of the engine memory kept.
TEST(DefinitionStreams, RefusedStreams) {
    // Overwrites bytes in place on a copy, so the shared constants stay intact. The patch must lie
    // within the stream; nothing is made longer.
    auto patch = [](Bytes bytes, size_t at, const Bytes& with) {
        std::copy(with.begin(), with.end(), bytes.begin() + static_cast<ptrdiff_t>(at));
        return bytes;
    };
    struct Case {
        const char* name;
        std::function<RaisedError()> read;
        RaisedError expected;
    };
    // The first 26 bytes end just before the column count, which is replaced by a million with 40
    // bytes behind it.
    const Bytes fkHuge = Concat({Bytes(ForeignKeyBytes.begin(), ForeignKeyBytes.begin() + 26), Int32LE(1000000),
                                 Bytes(40, 0)});
    const Bytes fieldStringSize = Bytes(NameFieldBytes497.begin(), NameFieldBytes497.end());
    const Case cases[] = {
        {"UNIQUE index name count 300",
         [&] {
             // Offset 29 is the count of the index name. A short string with its length byte takes
             // at most 256 bytes, so 300 cannot be right.
             TQR4ConstraintDefUnique d;
             return core_test::LoadError(d, patch(UniqueBytes, 29, Int32LE(300)));
         },
         InvalidDataSize(30396, 300)},
        {"UNIQUE table name count -1",
         [&] {
             TQR4ConstraintDefUnique d;
             return core_test::LoadError(d, patch(UniqueBytes, 23, Int32LE(-1)));
         },
         InvalidDataSize(30307, -1)},
        {"FK referenced table name length -1",
         [&] {
             // Offset 6 directly follows the base part of one name character and the id.
             TQR4ConstraintDefForeignKey d;
             return core_test::LoadError(d, patch(ForeignKeyBytes, 6, Int32LE(-1)));
         },
         InvalidDataSize(11398, -1)},
        {"NOT NULL table name image length 5 in count 3",
         [&] {
             TQR4ConstraintDefNotNull d;
             // A count of 3 leaves room for the length byte and two characters, so an inner length
             // of 5 would reach past the name.
             return core_test::LoadError(d, Concat({Hex("01 4E 02 00 00 00"), Bytes(12, 0), Hex("01 00 03 05 54 54")}));
         },
         InvalidDataSize(10255, 5)},
        {"NOT NULL column name count 0",
         [&] {
             TQR4ConstraintDefNotNull d;
             // The count includes the length byte, so even an empty name has a count of 1.
             return core_test::LoadError(d, patch(NotNullBytes, 23, Hex("00")));
         },
         InvalidDataSize(10256, 0)},
        {"FK column count 1,000,000",
         [&] {
             TQR4ConstraintDefForeignKey d;
             // A column needs at least 8 bytes, its id and its name length, so a million columns
             // need 8000000 while 40 remain after position 30 of 70. The count is refused before
             // the columns are read.
             return core_test::LoadError(d, fkHuge);
         },
         core_test::ShortRead(11404, 30, 70, 8000000, 40)},
        {"field list of 1,000,000 items",
         [&] {
             TQR4FieldDefs d;
             // The smallest definition is 5 bytes, an empty name and an id: 5000000 wanted, 20
             // left after the count.
             return core_test::LoadError(d, Concat({Int32LE(1000000), Bytes(20, 0)}));
         },
         core_test::ShortRead(10159, 4, 24, 5000000, 20)},
        {"field size -1",
         [&] {
             TQR4FieldDef d;
             d.EngineVersion = 4.97;
             return core_test::LoadError(d, patch(fieldStringSize, 11, Int32LE(-1)));
         },
         InvalidDataSize(10189, -1)},
        {"field size 2147483647",
         [&] {
             TQR4FieldDef d;
             d.EngineVersion = 4.97;
             // One character more for the memory size would pass the 32-bit range.
             return core_test::LoadError(d, patch(fieldStringSize, 11, Int32LE(2147483647)));
         },
         InvalidDataSize(10189, 2147483647)},
        {"field size whose text passes the record bound",
         [&] {
             TQR4FieldDef d;
             d.EngineVersion = 4.97;
             // The text takes 1048577 bytes in memory, one more than its size, and that extra byte
             // counts against the record bound.
             return core_test::LoadError(d, patch(fieldStringSize, 11, Int32LE(1048576)));
         },
         InvalidDataSize(10189, 1048576)},
        {"field type byte of no type",
         [&] {
             TQR4FieldDef d;
             d.EngineVersion = 4.97;
             // 63 hex is 99. Offset 9 is the first type byte, which is checked before the public
             // type byte behind it.
             return core_test::LoadError(d, patch(fieldStringSize, 9, Hex("63")));
         },
         Error(10187, "Unknown DataType: '99'")},
        {"field type byte 0",
         [&] {
             TQR4FieldDef d;
             d.EngineVersion = 4.97;
             return core_test::LoadError(d, patch(fieldStringSize, 9, Hex("00")));
         },
         Error(10187, "Unknown DataType: '0'")},
        {"text field's type byte changed to Extended",
         [&] {
             TQR4FieldDef d;
             d.EngineVersion = 4.97;
             // 0E is a type by itself, but it does not go with the public type 2 that follows. The
             // error therefore has the second byte's code and names its value.
             return core_test::LoadError(d, patch(fieldStringSize, 9, Hex("0E")));
         },
         Error(10188, "Unknown DataType: '2'")},
        {"public type byte of no type",
         [&] {
             TQR4FieldDef d;
             d.EngineVersion = 4.97;
             return core_test::LoadError(d, patch(fieldStringSize, 10, Hex("C8")));
         },
         Error(10188, "Unknown DataType: '200'")},
        {"two fields that pass the record bound together",
         [&] {
             TQR4FieldDefs d;
             d.EngineVersion = 4.97;
             // One such field needs 600001 bytes and passes alone; two need 1200002. The bound
             // holds for the sum over the list, so the second field is the one refused.
             const Bytes half = patch(fieldStringSize, 11, Int32LE(600000));
             return core_test::LoadError(d, Concat({Int32LE(2), half, half}));
         },
         InvalidDataSize(10189, 600000)},
        {"index column of length 0",
         [&] {
             TQR4IndexDef d;
             // Offset 18 is the length byte of the first column name.
             return core_test::LoadError(d, patch(IndexBytes, 18, Hex("00")));
         },
         InvalidDataSize(10358, 0)},
        {"constraint type 6",
         [&] {
             TQR4ConstraintDefs d;
             // One item is announced and its type byte is 06, so the list fails before it has a
             // class to create.
             return core_test::LoadError(d, Hex("01 00 00 00 06 00 00 00 00 00"));
         },
         Error(30316, "Unknown Constraint Type: '6'")},
    };
    // Measured once ahead of all rows. The definitions live inside the read functions and are gone
    // when those return, so memory left over by a failed load would raise the total.
    const int64_t before = core_test::EngineMemoryTotal();
    for (const Case& c : cases) {
        EXPECT_EQ(c.read(), c.expected) << c.name;
        EXPECT_EQ(core_test::EngineMemoryTotal(), before) << c.name;
    }
}

TEST(DefinitionStreams, NegativeListCountsReadAsEmpty) {
    TQR4ConstraintDefs list;
    // Starts with a foreign key so that the load must both drop the old item and clear the flag it
    // had set.
    list.AddFK();
    EXPECT_EQ(core_test::LoadError(list, Int32LE(-1)), None);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_FALSE(list.ForeignKeysExists);
    EXPECT_EQ(list.LoadedItemCount(), 0);
}

TEST(DefinitionStreams, ListsWriteTheirItemsWithTheListVersion) {
    TQR4FieldDefs fields;
    fields.EngineVersion = 1.5;
    // The item's own version is 4.97, but the list writes at 1.5, so the short form of 17 bytes is
    // expected. Mixed forms in one list could not be read back with a single version.
    fields.Add(NameField(4.97));
    fields.Add(IdField());
    const Bytes bytes = Saved(fields);
    EXPECT_EQ(bytes, Concat({Int32LE(2), NameFieldBytes15, IdFieldBytes}));
    TQR4FieldDefs read;
    read.EngineVersion = 1.5;
    EXPECT_EQ(core_test::LoadError(read, bytes), None);
    ASSERT_EQ(read.Count(), 2);
    EXPECT_EQ(read.GetItem(1)->AdvancedFieldType, aftAutoInc);
    // Items created while loading take over the list's version.
    EXPECT_EQ(read.GetItem(0)->EngineVersion, 1.5);

    // The sequence list's stream is its count alone.
    TQR4SequenceDefs sequences;
    sequences.AddCreated();
    EXPECT_EQ(Saved(sequences), Int32LE(1));
}

// ---- Lists ----------------------------------------------------------------------

TEST(DefinitionLists, TemporaryIndexesAreNotStored) {
    TQR4IndexDefs list;
    // Temporary indexes stand before and after the stored one. The count written is 1, not 3; a
    // reader would otherwise look for items that are not there.
    list.AddCreated()->Temporary = true;
    list.Add(IxIndex());
    list.AddCreated()->Temporary = true;
    EXPECT_EQ(Saved(list), Concat({Int32LE(1), IndexBytes}));
}

TEST(DefinitionLists, AssignRules) {
    TQR4FieldDefs source;
    source.AddCreated()->SetName("Name");
    // AddCreated and SetName accept names that differ only in case; the duplicate is found when
    // the list is copied.
    source.AddCreated()->SetName("NAME");
    TQR4FieldDefs target;
    EXPECT_EQ(ErrorOf([&] { target.Assign(source); }), Error(10424, "Duplicate field name NAME"));
    // Items are copied one after another and a failure does not undo the earlier ones, so the
    // first field remains in the target.
    ASSERT_EQ(target.Count(), 1);
    EXPECT_EQ(target.GetItem(0)->Name(), "Name");

    // The base list does not know which class to create for a copy; a list class must override
    // InternalAddCreated before Assign can fill it.
    TQR4MetaObjectDefs base, baseSource;
    baseSource.Add(std::make_unique<TQR4MetaObjectDef>());
    EXPECT_EQ(ErrorOf([&] { base.Assign(baseSource); }),
              Error(30339, "The method 'InternalAddCreated' not overrided in class 'TQR4MetaObjectDefs'"));

    TQR4ConstraintDefs constraints;
    FillNotNull(*constraints.AddNotNull());
    FillForeignKey(*constraints.AddFK());
    constraints.AddFKAction()->UpdateAction = cfkaNoAction;
    TQR4ConstraintDefs copy;
    // Copying has to create the right class for each constraint type and bring both foreign key
    // flags up to date.
    copy.Assign(constraints);
    EXPECT_EQ(Saved(copy), Saved(constraints));
    EXPECT_TRUE(copy.ForeignKeysExists);
    EXPECT_TRUE(copy.ForeignKeysActionsExists);

    TQR4ConstraintDefs odd;
    // A type outside the known ones gives Assign no class to create.
    odd.AddCheck()->ConstraintType = static_cast<TQR4ConstraintType>(9);
    EXPECT_EQ(ErrorOf([&] { copy.Assign(odd); }), Error(30035, "Not implemented yet"));
}

TEST(DefinitionLists, ForeignKeyFlags) {
    TQR4ConstraintDefs list;
    list.AddNotNull();
    list.AddFK();
    EXPECT_TRUE(list.ForeignKeysExists);
    // Removing the last foreign key must clear the flag, not leave it as it was set by AddFK.
    list.Delete(1);
    EXPECT_FALSE(list.ForeignKeysExists);

    TQR4ConstraintDefForeignKeyAction* action = list.AddFKAction();
    action->UpdateAction = cfkaNoAction;
    action->DeleteAction = cfkaNoAction;
    EXPECT_FALSE(list.ForeignKeysActionsUpdateExists());
    EXPECT_FALSE(list.ForeignKeysActionsDeleteExists());
    action->DeleteAction = cfkaDefault;  // counts as an action
    EXPECT_TRUE(list.ForeignKeysActionsDeleteExists());
    // The list flag is asked first: with it off, the answer is false although the item still has a
    // delete action.
    list.ForeignKeysActionsExists = false;
    EXPECT_FALSE(list.ForeignKeysActionsDeleteExists());
}

TEST(DefinitionLists, FindIndex) {
    TQR4IndexDefs list;
    TQR4IndexDef* ascending = list.AddCreated();
    ascending->ObjectID = 1;
    // The answers of FindIndex are object ids, not positions, so the two indexes get ids 1 and 2.
    ascending->AssignByNames({"A"}, {""}, {""});
    TQR4IndexDef* descending = list.AddCreated();
    descending->ObjectID = 2;
    descending->AssignByNames({"A", "B"}, {"DESC", ""}, {"", ""});
    // Note the difference between none, a list without entries, and empty, a list holding one
    // empty string.
    const std::vector<std::string> a{"a"}, desc{"DESC"}, empty{""}, none, two{"A", "B"}, one{""};
    // The one column asked for matches the leading column of a two-column index, and "a" finds
    // "A". The sort order rules out index 1.
    EXPECT_EQ(list.FindIndex(&a, &desc, &empty), 2);
    // With no columns to compare, the first index matches.
    EXPECT_EQ(list.FindIndex(&none, &none, &none), 1);
    EXPECT_TRUE(list.IsIndexExists(&a, &empty, &empty));
    const std::vector<std::string> noCase{"NO_CASE"};
    EXPECT_EQ(list.FindIndex(&a, &empty, &noCase), -1);
    // FindIndex has its own codes: 10276 for the sort orders and 10277 for the case rules. The
    // null checks below likewise tell the three lists apart by 10389, 10390 and 10391.
    EXPECT_EQ(ErrorOf([&] { list.FindIndex(&two, &one, &one); }),
              Error(10276, "Error - different lists length. L1 = 2, L2 = 1"));
    EXPECT_EQ(ErrorOf([&] { list.FindIndex(&a, &one, &two); }).Code, 10277);
    EXPECT_EQ(ErrorOf([&] { list.FindIndex(nullptr, &one, &one); }), Error(10389, "Nil pointer occured"));
    EXPECT_EQ(ErrorOf([&] { list.FindIndex(&a, nullptr, &one); }).Code, 10390);
    EXPECT_EQ(ErrorOf([&] { list.FindIndex(&a, &one, nullptr); }).Code, 10391);
    EXPECT_EQ(list.FindPrimaryIndex(), nullptr);
    descending->Primary = true;
    EXPECT_EQ(list.FindPrimaryIndex(), descending);
}

TEST(DefinitionLists, LookUpsAndPositions) {
    TQR4FieldDefs list;
    TQR4FieldDef* accented = list.AddCreated();
    accented->SetName("\xC9T\xC9");  // "ÉTÉ" in the ANSI code page
    accented->ObjectID = 12;
    // Upper and lower case are matched for accented letters of the code page too, but an accent is
    // not dropped: "ete" is another name.
    EXPECT_EQ(list.GetFieldDefByName("\xE9t\xE9"), accented);
    EXPECT_EQ(list.GetDefNumberByName("ete"), -1);
    // Two names of one name CRC are two names.
    list.AddCreated()->SetName("KADTATI");
    // The test depends on this pair having equal CRCs, hence the assertion. A look-up that trusted
    // the CRC alone would find "HOSDWBV" in a list that holds just "KADTATI".
    ASSERT_EQ(GetNameCRC("KADTATI"), GetNameCRC("HOSDWBV"));
    EXPECT_EQ(list.GetDefNumberByName("HOSDWBV"), -1);
    EXPECT_EQ(list.GetDefNumberByName("kadtati"), 1);
    list.Delete(1);
    EXPECT_EQ(list.GetDefByObjectId(12), accented);
    EXPECT_EQ(list.GetDefNumberByObjectId(13), -1);
    EXPECT_THROW(list.GetItem(1), platform::EListError);
    EXPECT_THROW(list.GetItem(-1), platform::EListError);
    EXPECT_THROW(list.Delete(1), platform::EListError);
    // An insert position equal to Count is allowed and appends.
    list.Insert(1, std::make_unique<TQR4FieldDef>());
    // Moving the new field to the front pushes the accented one to position 1.
    list.Move(1, 0);
    EXPECT_EQ(list.GetItem(1), accented);
    // Replaces the item in its place, so the count stays at 2.
    list.SetItem(0, std::make_unique<TQR4FieldDef>());
    EXPECT_EQ(list.Count(), 2);
}

// Every index answers the item at that place, or the list error outside 0 .. Count - 1,
// for an empty list and a filled one alike; Count is the list's GetCount.
TEST(DefinitionLists, ItemBoundsAtEveryIndex) {
    for (const int32_t size : {0, 1, 3}) {
        TQR4FieldDefs list;
        // Plain pointers for comparison; the list owns the fields.
        std::vector<TQR4FieldDef*> made;
        for (int32_t i = 0; i < size; ++i) made.push_back(list.AddCreated());
        ASSERT_EQ(list.Count(), size);
        EXPECT_EQ(list.GetCount(), size);
        // The extremes catch a bounds check that does arithmetic on the index and overflows.
        for (const int32_t index : {INT32_MIN, -1, 0, 1, 2, 3, 4, INT32_MAX}) {
            SCOPED_TRACE(testing::Message() << "size " << size << ", index " << index);
            if (index >= 0 && index < size) {
                EXPECT_EQ(list.GetItem(index), made[static_cast<size_t>(index)]);
            } else {
                EXPECT_THROW(list.GetItem(index), platform::EListError);
            }
        }
    }
}

TEST(DefinitionLists, RecordLayout) {
    TQR4FieldDefs nine;
    // Nine fields are the first count that needs a second byte in the null bitmap, which stands at
    // the start of the record.
    for (int i = 0; i < 9; ++i) nine.AddCreated()->SetFieldDefDataType(aftInteger, 0);
    nine.RecalcFieldOffsets();
    EXPECT_EQ(nine.NullBitmapSize(), 2);
    EXPECT_EQ(nine.GetItem(0)->MemoryOffset, 2);
    EXPECT_EQ(nine.GetItem(0)->DiskOffset, 2);
    // The two bitmap bytes and nine integers of 4 bytes.
    EXPECT_EQ(nine.GetMemoryRecordBufferSize(), 2 + 36);

    TQR4FieldDefs mixed;
    mixed.AddCreated()->SetFieldDefDataType(aftString, 10);
    mixed.AddCreated()->SetFieldDefDataType(aftAutoInc, 0);
    TQR4FieldDef* last = mixed.AddCreated();
    last->SetFieldDefDataType(aftInteger, 0);
    // Three fields need one bitmap byte, so the text field starts at 1. The next one follows at 1
    // + 11 = 12 in memory and at 1 + 6 = 7 on disk.
    mixed.RecalcFieldOffsets();
    EXPECT_EQ(mixed.GetItem(0)->MemoryDataSize, 11);
    EXPECT_EQ(mixed.GetItem(0)->DiskDataSize, 6);
    EXPECT_EQ(mixed.GetItem(1)->MemoryOffset, 12);
    EXPECT_EQ(mixed.GetItem(1)->DiskOffset, 7);
    EXPECT_TRUE(mixed.VarcharOrBLOBFieldsExists());
    EXPECT_TRUE(mixed.AutoIncFieldsExists());
    EXPECT_FALSE(mixed.DefaultValuesExists());
    last->DefaultValue().SetAsInteger(1);
    mixed.RecalcFieldOffsets();
    EXPECT_TRUE(mixed.DefaultValuesExists());

    // The last field starts at 12 + 4 = 16, and adding the largest 32-bit size to that overflows.
    // Both methods have to raise rather than give a wrapped, far too small size.
    last->MemoryDataSize = std::numeric_limits<int32_t>::max();
    EXPECT_THROW(mixed.RecalcFieldOffsets(), platform::EArithmeticError);
    EXPECT_THROW(mixed.GetMemoryRecordBufferSize(), platform::EArithmeticError);
}

}  // namespace
}  // namespace qr4
