// Building a B-tree index over a table's existing records through the private local
// cursor. Skipped while no private-cursor creator is registered.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/text/Errors.h"
#include "qr4/core/base/QR4Creators.h"
#include "qr4/crypto/streams/QR4StartUp.h"
#include "qr4/storage/tables/QR4BTree.h"
#include "tests/qr4/storage/tables/BTreeSupport.h"
#include "tests/qr4/storage/tables/DiskTableSupport.h"

namespace qr4_tables_test {
namespace {

// Compares an index built over records already in a table with one filled insert by insert, and
// checks that a refused build leaves page count and definitions as they were. The fixture probes
// for the private-cursor creator before the disk table is set up, and fails the test when there is
// none. Each test fills a table through a test cursor and hands that cursor to AddIndex. Entries
// then walks a finished index into a plain vector, so that two indexes can be sorted and compared.
bool PrivateCursorRegistered() {
    try {
        std::unique_ptr<qr4::TQR4Cursor> probe = qr4::TQR4Creators::CreatePrivateLocalCursor(nullptr, "T", false, nullptr);
    } catch (const platform::EAbstractError&) {
        return false;
    }
    return true;
}

class BTreeIndexBuild : public DiskTableTest {
protected:
    void SetUp() override {
        qr4::StartUp();
        if (!PrivateCursorRegistered())
            FAIL() << "the index build reads the table through TQR4LocalCursor, whose private-cursor creator "
                      "is not registered";
        DiskTableTest::SetUp();
    }
    void TearDown() override {
        // GoogleTest calls TearDown even when SetUp stopped at FAIL, and in that case the base
        // set-up never ran. A null Data marks this, and the base tear-down is then left out.
        if (Data != nullptr) DiskTableTest::TearDown();
    }

    // The entries of an index in key order: key bytes and record id.
    std::vector<std::pair<std::vector<uint8_t>, int64_t>> Entries(qr4::TQR4DiskTableData* Table, int32_t IndexID) {
        auto* index = static_cast<qr4::TQR4BTreeIndex*>(Table->IndexManager()->OpenIndex(IndexID));
        const int32_t session = Session1->SessionID();
        std::vector<std::pair<std::vector<uint8_t>, int64_t>> result;
        qr4::TQR4KeyPath path;
        // An empty index has no first position, so the result stays empty and path.Last() is not
        // touched.
        if (!index->GotoFirstPosition(session, path)) return result;
        do {
            // The last step of the path names the leaf and the entry in it, and the level to check
            // comes from the depth of the path.
            qr4::TQR4BTreePage leaf = index->GetPage(session, path.Last().PageNo, index->PartCount(),
                                                     qr4::TQR4BTreeIndex::LevelCheck(path.Count - 1));
            const uint8_t* key = leaf.GetPKey(path.Last().EntryNo);
            const qr4::TQR4RecordID id = qr4::TQR4RecordID::ReadFrom(leaf.GetPReference(path.Last().EntryNo));
            // The key bytes are copied because the leaf lives for one turn of the loop only. The
            // record id becomes one sortable number: page 3, item 5 gives 3 * 65536 + 5 = 196613.
            result.push_back({std::vector<uint8_t>(key, key + leaf.KeyPrefixSize()),
                              int64_t{id.PageNo} * 65536 + id.PageItemNo});
        } while (index->GotoNextPosition(session, path));
        return result;
    }

    qr4::btree_test::TBTreeCreatorScope Creator;
};

void IndexOn(qr4::TQR4IndexDef& Def, const std::string& Name, const std::string& Field) {
    Def.SetName(Name);
    Def.SetColumnCount(1);
    Def.GetColumn(0).FieldName = Field;
}

TEST_F(BTreeIndexBuild, ABuildOverRecordsHoldsWhatInsertingThemOneByOneHolds) {
    const CoreFields fields = {{"N", qr4::aftInteger}};
    qr4::TQR4IndexDefs indexes;
    IndexOn(*indexes.AddCreated(), "IX_ONE_BY_ONE", "N");
    qr4::TQR4DiskTableData* table = Create("T", fields, &indexes);
    TTableCursor* c = Open(table, fields, Session1.get(), true);
    // 7919 and 1000 share no factor, so the keys come out of order (0, 919, 838, ...) and each of
    // the 1000 values occurs ten times.
    for (int32_t i = 0; i < 10000; ++i) c->InsertInts({{"N", (i * 7919) % 1000}});
    qr4::TQR4IndexDef built;
    IndexOn(built, "IX_BUILT", "N");
    table->AddIndex(&built, c);
    const auto& defs = table->IndexManager()->IndexDefs();
    auto oneByOne = Entries(table, defs.GetDefByName("IX_ONE_BY_ONE")->ObjectID);
    auto fromBuild = Entries(table, defs.GetDefByName("IX_BUILT")->ObjectID);
    // Checked first, since two indexes that lack the same entries would still compare equal.
    ASSERT_EQ(fromBuild.size(), 10000u);
    // Equal keys hold the same records; their order among themselves is free.
    std::sort(oneByOne.begin(), oneByOne.end());
    std::sort(fromBuild.begin(), fromBuild.end());
    EXPECT_EQ(fromBuild, oneByOne);
}

TEST_F(BTreeIndexBuild, AFailedBuildLeavesNoPageAndNoDefinition) {
    const CoreFields fields = {{"N", qr4::aftInteger}, {"B", qr4::aftBlob}};
    qr4::TQR4DiskTableData* table = Create("T", fields);
    TTableCursor* c = Open(table, fields, Session1.get(), true);
    for (int32_t i = 0; i < 3; ++i) {
        c->InternalInitRecord(c->FCurrentRecordBuffer, true);
        c->SetInt("N", i);
        std::unique_ptr<qr4::TQR4Stream> stream = table->InternalCreateBlobStream(c, true, 1, qr4::bomWrite);
        const std::string value = "value " + std::to_string(i);
        stream->WriteBuffer(value.data(), static_cast<int64_t>(value.size()));
        table->WriteBLOBFieldToRecordBuffer(c, 1, stream.get());
        table->InsertRecord(c);
    }
    // Counted after the records and their BLOBs are stored, so the comparison at the end covers
    // only what AddIndex took.
    const int32_t pages = PagesInUse();
    qr4::TQR4IndexDef def;
    IndexOn(def, "IX_B", "B");
    EXPECT_EQ(ErrorOf([&] { table->AddIndex(&def, c); }).Code, 30047);
    EXPECT_EQ(table->IndexManager()->IndexDefs().Count(), 0);
    EXPECT_EQ(PagesInUse(), pages);
}

}  // namespace
}  // namespace qr4_tables_test
