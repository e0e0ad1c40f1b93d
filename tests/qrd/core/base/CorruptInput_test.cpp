// Damaged definition streams: every read of a field, index, constraint or view
// list with a hostile length or count, or with one byte changed, ends in a clean
// read or an engine error, and once the lists are freed the engine memory is back.

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "qrd/core/base/QRDMetaDefs.h"
#include "tests/platform/os/CorruptInputSupport.h"
#include "tests/qrd/core/base/CoreTestSupport.h"
#include "tests/qrd/core/base/TableDataFixture.h"
#include "tests/qrd/core/base/TestIndex.h"

namespace qrd {
namespace {

using core_test::Bytes;

// Builds intact streams from small definition lists and tables, damages copies of them and feeds
// each copy to the reader of its kind. A case pairs saved bytes with a function that reads them
// into objects it creates and frees itself, so one loop serves every kind of stream. Damage comes
// in two patterns: four bytes overwritten at each offset, and one byte drawn from a seeded
// generator. These tests take the engine memory total before their cases are built and compare it
// after the last read. One further test loads undamaged metadata and compares it with its source.
struct ListCase {
    const char* name;
    Bytes bytes;
    std::function<void(platform::TStream&)> read;
};

Bytes FieldListBytes() {
    TQRDFieldDefs list;
    // Must match the version the reader in ListCases sets before it loads.
    list.EngineVersion = 6.0;
    TQRDFieldDef* id = list.AddCreated();
    id->SetName(u"ID");
    id->SetFieldDefDataType(aftInteger, 0);
    // An integer default here, a string default on NAME and none on N put three different default
    // states into the stream.
    id->DefaultValue().SetAsInteger(5);
    TQRDFieldDef* name = list.AddCreated();
    name->SetName(u"NAME");
    name->SetFieldDefDataType(aftString, 20);
    name->DefaultValue().SetAsString("none");
    TQRDFieldDef* counter = list.AddCreated();
    counter->SetName(u"N");
    counter->SetFieldDefDataType(aftAutoInc, 0);
    return core_test::Saved(list);
}

Bytes IndexListBytes() {
    TQRDIndexDefs list;
    TQRDIndexDef* pk = list.AddCreated();
    pk->SetName(u"PK");
    pk->Primary = true;
    // The three lists run in parallel: column A gets two empty options, column B gets DESC and
    // NO_CASE.
    pk->AssignByNames({u"A", u"B"}, {u"", u"DESC"}, {u"", u"NO_CASE"});
    // A second index with a name and no columns assigned, so the stream also holds a nearly bare
    // entry.
    list.AddCreated()->SetName(u"I");
    return core_test::Saved(list);
}

Bytes ConstraintListBytes() {
    TQRDConstraintDefs list;
    TQRDConstraintDefNotNull* notNull = list.AddNotNull();
    notNull->SetName(u"N");
    notNull->SetNames(u"ID");
    TQRDConstraintDefCheck* check = list.AddCheck();
    check->SetName(u"C");
    // The bounds differ in type on purpose of coverage: an integer minimum and a string maximum
    // make the reader handle both value forms in one constraint.
    check->MinValue().SetAsInteger(1);
    check->MaxValue().SetAsString("zz");
    TQRDConstraintDefUnique* unique = list.AddPK();
    unique->SetName(u"PK");
    unique->IndexName = u"I";
    unique->Columns = {{u"A", 1}, {u"B", 2}};
    TQRDConstraintDefForeignKey* fk = list.AddFK();
    fk->SetName(u"F");
    fk->ReferencedTableName = u"T";
    fk->ReferencedFKName = u"F_Action";
    fk->Columns = {{u"A", 1}};
    return core_test::Saved(list);
}

Bytes ViewListBytes() {
    TQRDViewDefs list;
    TQRDObjectNameArray children, columns;
    children.Add(u"T");
    children.Add(u"U");
    columns.Add(u"X");
    list.Add(std::make_unique<TQRDViewDef>(u"V", u"SELECT * FROM T, U", children, &columns, true, u"c"));
    return core_test::Saved(list);
}

std::vector<ListCase> ListCases() {
    return {
        {"field list", FieldListBytes(),
         [](platform::TStream& s) {
             TQRDFieldDefs list;
             // Set before the load, to the version FieldListBytes saved with.
             list.EngineVersion = 6.0;
             list.LoadFromStream(s);
             // Damaged types and sizes that survive the load go through the offset calculation
             // too, which must also end cleanly.
             list.RecalcFieldOffsets();
         }},
        {"index list", IndexListBytes(), [](platform::TStream& s) { TQRDIndexDefs().LoadFromStream(s); }},
        {"constraint list", ConstraintListBytes(),
         [](platform::TStream& s) { TQRDConstraintDefs().LoadFromStream(s); }},
        {"view list", ViewListBytes(), [](platform::TStream& s) { TQRDViewDefs().LoadFromStream(s); }},
    };
}

// Every Int32 position of the bytes (every count and length field among them)
// set in turn to each hostile value.
TEST(CorruptDefinitionStreams, HostileLengthsAndCounts) {
    core_test::EngineMemory memory;
    const int64_t before = memory.Total();
    int iteration = 0;
    for (const ListCase& c : ListCases()) {
        // Moves on by one byte, not four, so fields at unaligned offsets are hit as well. A stream
        // of 10 bytes is damaged at offsets 0 to 6; the sum in the condition keeps a stream
        // shorter than 4 bytes from wrapping around.
        for (size_t at = 0; at + 4 <= c.bytes.size(); ++at) {
            for (uint32_t value : corrupt_test::NastyLengths) {
                Bytes damaged = c.bytes;
                // Writes the value low byte first: 0x01020304 becomes 04 03 02 01.
                for (int b = 0; b < 4; ++b) damaged[at + static_cast<size_t>(b)] = static_cast<uint8_t>(value >> (8 * b));
                platform::TMemoryStream s;
                corrupt_test::Fill(s, damaged);
                // The number runs on across the lists, so no two reads of the test share one.
                corrupt_test::ExpectCleanOutcome([&] { c.read(s); }, iteration++);
            }
        }
    }
    EXPECT_EQ(memory.Total(), before);
}

TEST(CorruptDefinitionStreams, SeededSingleByteChanges) {
    core_test::EngineMemory memory;
    const int64_t before = memory.Total();
    // The fixed seed makes each run produce the same damage, so a failing iteration can be
    // repeated. Adding, removing or reordering cases shifts the draws of those that follow.
    std::mt19937 generator(20261212);
    int iteration = 0;
    for (const ListCase& c : ListCases()) {
        for (int i = 0; i < 2000; ++i) {
            Bytes damaged = c.bytes;
            // The right side is evaluated first, so one draw gives the new byte (its low 8 bits)
            // and the next the position. The new byte can equal the old one, which leaves the
            // stream intact; a clean read is accepted too.
            damaged[generator() % damaged.size()] = static_cast<uint8_t>(generator());
            platform::TMemoryStream s;
            corrupt_test::Fill(s, damaged);
            corrupt_test::ExpectCleanOutcome([&] { c.read(s); }, iteration++);
        }
    }
    EXPECT_EQ(memory.Total(), before);
}

// ---- The table metadata and sequences streams ----

// The round-trip table: ID (autoincrement), NAME varchar(20), NOTE memo, N
// integer; a primary index PK on ID and IX on N descending; NOT NULL on NAME and
// CHECK 0 - 100 on N.
void CreateRoundTripTable(core_test::TManagedTableData& Table) {
    // The order of the additions matters: the read-back test finds N as field 3, IX as index 1 and
    // CK as constraint 1.
    core_test::TTableDefs defs;
    defs.Field(u"ID", aftAutoInc);
    defs.Field(u"NAME", aftString, 20);
    defs.Field(u"NOTE", aftMemo);
    defs.Field(u"N", aftInteger);
    defs.Index(u"PK", {u"ID"}, true, true);
    defs.Index(u"IX", {u"N"})->Columns(0).Descending = true;
    defs.NotNull(u"NN", u"NAME");
    TQRDConstraintDefCheck* check = defs.Check(u"CK", u"N");
    check->MinValue().SetAsInteger(0);
    check->MaxValue().SetAsInteger(100);
    Table.Create(defs.Fields.get(), defs.Indexes.get(), defs.Constraints.get());
}

// The three parts follow each other with nothing written between them here, so a reader has to
// load them in this same order.
Bytes MetadataBytes(core_test::TManagedTableData& Table) {
    platform::TMemoryStream s;
    Table.FieldManager()->SaveToStream(s);
    Table.IndexManager()->SaveToStream(s);
    Table.ConstraintManager()->SaveToStream(s);
    return core_test::Content(s);
}

// The managers of a fresh table read the stream in the order they write it.
void LoadMetadata(core_test::TDatabaseDataDouble& Data, platform::TStream& Stream) {
    // Local to the call, so an error from any of the loads below destroys the table and whatever
    // it had read so far.
    core_test::TManagedTableData table(&Data, u"T");
    table.UseManagers({});
    table.FieldManager()->LoadFromStream(Stream);
    table.IndexManager()->LoadFromStream(Stream);
    table.ConstraintManager()->LoadFromStream(Stream);
    table.FieldManager()->FieldDefs()->RecalcFieldOffsets();
}

Bytes SequencesBytes(core_test::TManagedTableData& Table) {
    platform::TMemoryStream s;
    Table.SaveSequencesToStream(s);
    return core_test::Content(s);
}

void LoadSequences(core_test::TDatabaseDataDouble& Data, platform::TStream& Stream) {
    core_test::TManagedTableData table(&Data, u"T");
    // No field definitions are loaded first; the sequences are read into a table that has only its
    // managers.
    table.UseManagers({});
    table.LoadSequencesFromStream(Stream);
}

TEST(TableMetadataStreams, TheDefinitionsReadBackEqual) {
    core_test::TDatabaseDataDouble data;
    core_test::TTestIndexStore indexes;
    core_test::TManagedTableData table(&data, u"T");
    CreateRoundTripTable(table);
    const Bytes saved = MetadataBytes(table);
    core_test::TManagedTableData copy(&data, u"T");
    copy.UseManagers({});
    platform::TMemoryStream s;
    corrupt_test::Fill(s, saved);
    copy.FieldManager()->LoadFromStream(s);
    copy.IndexManager()->LoadFromStream(s);
    copy.ConstraintManager()->LoadFromStream(s);
    // The three loads together must consume the stream exactly, with no byte left over.
    EXPECT_EQ(s.Position(), s.GetSize());
    // Saving the copy must give the same bytes. The checks below compare the objects themselves,
    // since a property left out of the stream would not show in this comparison.
    EXPECT_EQ(MetadataBytes(copy), saved);
    const TQRDFieldDefs& a = *table.FieldManager()->FieldDefs();
    const TQRDFieldDefs& b = *copy.FieldManager()->FieldDefs();
    // Stops the test on a wrong count, because the loop reads items 0 to 3.
    ASSERT_EQ(b.Count(), 4);
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(b.Items(i)->Name(), a.Items(i)->Name());
        EXPECT_EQ(b.Items(i)->ObjectID(), a.Items(i)->ObjectID());
        EXPECT_EQ(b.FieldDef(i)->AdvancedFieldType, a.FieldDef(i)->AdvancedFieldType);
        EXPECT_EQ(b.FieldDef(i)->FieldSize, a.FieldDef(i)->FieldSize);
    }
    const TQRDIndexDefs& ia = *table.IndexManager()->IndexDefs();
    const TQRDIndexDefs& ib = *copy.IndexManager()->IndexDefs();
    ASSERT_EQ(ib.Count(), 2);
    EXPECT_TRUE(ib.GetIndexDef(0)->Primary);
    EXPECT_TRUE(ib.GetIndexDef(1)->Columns(0).Descending);
    // Compared with the source table, as the page number is assigned during creation and not set
    // by the test.
    EXPECT_EQ(ib.GetIndexDef(1)->RootPageNo, ia.GetIndexDef(1)->RootPageNo);
    const TQRDConstraintDefs& cb = *copy.ConstraintManager()->ConstraintDefs();
    ASSERT_EQ(cb.Count(), 2);
    EXPECT_FALSE(copy.ConstraintManager()->Empty());
    // NN was added before CK, so the check is at 1. The cast gives null if the constraint came
    // back as another kind.
    const auto* check = dynamic_cast<const TQRDConstraintDefCheck*>(cb.ConstraintDef(1));
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->MaxValue().AsInteger(), 100);
    // The check was defined on the name N; after loading it must still point to that field, item
    // 3, by object ID.
    EXPECT_EQ(check->ColumnObjectID, a.Items(3)->ObjectID());
}

struct StreamCase {
    const char* name;
    Bytes bytes;
    std::function<void(platform::TStream&)> read;
};

// The tables live only during this call; the cases keep their saved bytes. The read functions hold
// a reference to Data, which must therefore outlive the returned cases.
std::vector<StreamCase> TableStreamCases(core_test::TDatabaseDataDouble& Data) {
    core_test::TManagedTableData table(&Data, u"T");
    CreateRoundTripTable(table);
    core_test::TManagedTableData twoSequences(&Data, u"T2");
    core_test::TTableDefs defs;
    defs.Field(u"A", aftAutoInc);
    defs.Field(u"B", aftAutoIncLargeint);
    twoSequences.Create(defs.Fields.get());
    return {
        {"metadata", MetadataBytes(table), [&Data](platform::TStream& s) { LoadMetadata(Data, s); }},
        {"sequences", SequencesBytes(twoSequences), [&Data](platform::TStream& s) { LoadSequences(Data, s); }},
    };
}

TEST(TableMetadataStreams, HostileLengthsAndCounts) {
    core_test::EngineMemory memory;
    core_test::TTestIndexStore indexes;
    core_test::TDatabaseDataDouble data;
    // Taken after the index store and the database double exist, so what they hold already counts
    // in the baseline.
    const int64_t before = memory.Total();
    int iteration = 0;
    for (const StreamCase& c : TableStreamCases(data)) {
        for (size_t at = 0; at + 4 <= c.bytes.size(); ++at) {
            for (uint32_t value : corrupt_test::NastyLengths) {
                Bytes damaged = c.bytes;
                for (int b = 0; b < 4; ++b) damaged[at + static_cast<size_t>(b)] = static_cast<uint8_t>(value >> (8 * b));
                platform::TMemoryStream s;
                corrupt_test::Fill(s, damaged);
                corrupt_test::ExpectCleanOutcome([&] { c.read(s); }, iteration++);
            }
        }
    }
    // The database double and index store are still alive here, so engine memory that a failed
    // load left behind in them would show as a difference.
    EXPECT_EQ(memory.Total(), before);
}

TEST(TableMetadataStreams, SeededSingleByteChanges) {
    core_test::EngineMemory memory;
    core_test::TTestIndexStore indexes;
    core_test::TDatabaseDataDouble data;
    const int64_t before = memory.Total();
    std::mt19937 generator(20261213);
    int iteration = 0;
    for (const StreamCase& c : TableStreamCases(data)) {
        // Two streams with 2000 changes each give iterations 0 to 3999.
        for (int i = 0; i < 2000; ++i) {
            Bytes damaged = c.bytes;
            damaged[generator() % damaged.size()] = static_cast<uint8_t>(generator());
            platform::TMemoryStream s;
            corrupt_test::Fill(s, damaged);
            corrupt_test::ExpectCleanOutcome([&] { c.read(s); }, iteration++);
        }
    }
    EXPECT_EQ(memory.Total(), before);
}

}  // namespace
}  // namespace qrd
