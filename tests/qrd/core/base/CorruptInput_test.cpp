// Damaged definition streams: every read of a field, index, constraint or view
// list with a hostile length or count, or with one byte changed, ends in a clean
// read or an engine error, and once the lists are freed the engine memory is back.

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "qrd/core/base/QRDMetaDefs.h"
#include "tests/platform/os/CorruptInputSupport.h"
#include "tests/qrd/core/base/CoreTestSupport.h"

namespace qrd {
namespace {

using core_test::Bytes;

struct ListCase {
    const char* name;
    Bytes bytes;
    std::function<void(platform::TStream&)> read;
};

Bytes FieldListBytes() {
    TQRDFieldDefs list;
    list.EngineVersion = 6.0;
    TQRDFieldDef* id = list.AddCreated();
    id->SetName(u"ID");
    id->SetFieldDefDataType(aftInteger, 0);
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
    pk->AssignByNames({u"A", u"B"}, {u"", u"DESC"}, {u"", u"NO_CASE"});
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
             list.EngineVersion = 6.0;
             list.LoadFromStream(s);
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
    EXPECT_EQ(memory.Total(), before);
}

TEST(CorruptDefinitionStreams, SeededSingleByteChanges) {
    core_test::EngineMemory memory;
    const int64_t before = memory.Total();
    std::mt19937 generator(20261212);
    int iteration = 0;
    for (const ListCase& c : ListCases()) {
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
