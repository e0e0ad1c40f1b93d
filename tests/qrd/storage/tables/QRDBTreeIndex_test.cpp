/*
 * Exercises a B-tree index through a fixture that owns a table, a cursor, one record buffer and a
 * counter of page reads. A typical test writes key values into that shared record, inserts or
 * deletes under a record id, and then compares the leaves, the scans or the number of page reads
 * with a known result. Other tests damage nodes on purpose and expect a given error code, or run
 * random operations beside a reference container and compare the two. Later groups check the
 * shortcuts between a unique check and the insert after it, where the count of page reads shows
 * whether the tree was descended again. Since the record buffer is shared, a step that runs
 * between a check and its insert can overwrite the key, which then has to be set again.
 */
#include "qrd/storage/tables/QRDBTreeIndex.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "qrd/core/base/QRDRecordBitmap.h"
#include "qrd/storage/pages/QRDDiskPageManager.h"
#include "qrd/foundation/QRDValueBytes.h"
#include "tests/qrd/foundation/RaisedError.h"
#include "tests/qrd/storage/tables/BTreeTestSupport.h"

namespace qrd {
namespace {

using btree_test::TBTreeFixture;
using test_support::Raised;
using Bytes = std::vector<uint8_t>;
using Ids = std::vector<TQRDRecordID>;

// The tree starts without a page: RootPageNo is -1 until the first insert creates the root, which
// several tests rely on.
std::unique_ptr<TBTreeFixture> IntIndex(bool Unique = false) {
    return std::make_unique<TBTreeFixture>(std::vector<core_test::TFieldSpec>{{u"K", aftInteger, 0}},
                                           std::vector<btree_test::TColumn>{{u"K"}}, Unique);
}

// Keys 1..Count with record ids (key, 0).
void FillInts(TBTreeFixture& F, int32_t Count) {
    for (int32_t k = 1; k <= Count; ++k) F.InsertInt(k, {k, 0});
}

// Turns bare page numbers into record ids with slot 0, the form in which the scan tests expect
// their results.
Ids IdsOf(std::initializer_list<int32_t> Pages) {
    Ids ids;
    for (int32_t p : Pages) ids.push_back({p, 0});
    return ids;
}

// Both ends are included and the direction follows the arguments: Range(300, 400) counts up to 101
// ids, Range(400, 300) gives the same ids from 400 down, and equal arguments give one id.
Ids Range(int32_t From, int32_t To) {
    Ids ids;
    for (int32_t p = From; From <= To ? p <= To : p >= To; p += From <= To ? 1 : -1) ids.push_back({p, 0});
    return ids;
}

// ---- Index operations ----

TEST(BTreeIndex, TheFirstInsertCreatesTheRootAndTheManagersDefinitionCarriesIt) {
    auto f = IntIndex();
    // Paired with ShutDownBTree at the end. The checks in between are EXPECTs, which do not leave
    // the test when they fail, so the pair stays balanced after a failed expectation.
    StartUpBTree();
    TQRDIndexDef* def = f->Table->IndexManager()->IndexDefs()->AddCreated();
    def->Assign(f->Def);
    // Set after Assign, so that nothing copied from the fixture's definition can replace the id
    // under which the index is opened below.
    def->SetObjectID(77);
    f->Record->SetInt(0, 5);
    f->Cursor.CurrentRecordID = {1, 0};
    // Goes through the manager and not through the fixture's own index, so the new root number has
    // to arrive in the manager's definition, which the next line reads.
    f->Table->IndexManager()->InsertRecord(&f->Cursor);
    EXPECT_NE(def->RootPageNo, -1);
    TQRDIndex* open = f->Table->IndexManager()->OpenIndex(77);
    EXPECT_NE(dynamic_cast<TQRDBTreeIndex*>(open), nullptr);
    f->Table->IndexManager()->CloseIndex(77);
    ShutDownBTree();
}

TEST(BTreeIndex, AUniqueIndexRefusesASecondEqualKeyAndASecondNullKey) {
    auto f = IntIndex(true);
    EXPECT_TRUE(f->Index->CanInsertRecord(0, f->Record->Data()));  // no root yet
    f->InsertInt(5, {1, 0});
    f->Record->SetInt(0, 5);
    EXPECT_FALSE(f->Index->CanInsertRecord(0, f->Record->Data()));
    f->Record->SetInt(0, 6);
    EXPECT_TRUE(f->Index->CanInsertRecord(0, f->Record->Data()));
    // Null counts as a key value of its own here: the first null entry goes in, and a second one
    // is refused just as a second 5 is.
    f->Record->SetNull(0, true);
    f->Insert({2, 0});
    EXPECT_FALSE(f->Index->CanInsertRecord(0, f->Record->Data()));
    core_test::TRecord other(f->Table->Fields());
    other.SetInt(0, 5);
    // A record whose key does not change must pass although its key 5 is already stored, since the
    // entry found is its own.
    EXPECT_TRUE(f->Index->CanUpdateRecord(0, other.Data(), other.Data()));
    core_test::TRecord changed(f->Table->Fields());
    changed.SetInt(0, 7);
    // The old record comes first and the new one second. Going from 7 to 5 meets the stored 5 and
    // is refused; 7 itself is not in the index, so it could not be the reason.
    EXPECT_FALSE(f->Index->CanUpdateRecord(0, changed.Data(), other.Data()));
}

TEST(BTreeIndex, UpdateMovesAChangedKeyAndTouchesNoPageForAnUnchangedOne) {
    auto f = IntIndex();
    FillInts(*f, 3);
    core_test::TRecord edit(f->Table->Fields());
    edit.SetInt(0, 2);
    // The edit buffer holds the record before the change and the fixture's record the one after
    // it. With 2 in both, the keys are equal and no page is read; with 2 and then 10, entry 2 is
    // replaced by 10.
    f->Cursor.SetEditRecordBuffer(edit.Data());
    f->Record->SetInt(0, 2);
    f->Cursor.CurrentRecordID = {2, 0};
    const int64_t gets = f->PageGets;
    f->Index->UpdateRecord(&f->Cursor);
    EXPECT_EQ(f->PageGets, gets);
    f->Record->SetInt(0, 10);
    f->Index->UpdateRecord(&f->Cursor);
    std::vector<int32_t> keys;
    for (const auto& e : f->Leaves()) keys.push_back(TBTreeFixture::IntOf(e.Key));
    EXPECT_EQ(keys, (std::vector<int32_t>{1, 3, 10}));
    // The edit record is declared after the fixture and is destroyed before it, so the cursor must
    // let go of the buffer here or it would keep a dangling pointer.
    f->Cursor.SetEditRecordBuffer(nullptr);
}

TEST(BTreeIndex, DeletingAnEntryThatIsNotThereRaises) {
    auto f = IntIndex();
    FillInts(*f, 3);
    // Key 2 is in the tree, but under record id (2, 0). An entry is identified by key and record
    // id together, so asking for (9, 0) finds nothing to delete.
    const auto error = Raised([&] { f->DeleteInt(2, {9, 0}); });
    EXPECT_EQ(error.code, 20027);
    EXPECT_EQ(error.message, "Index error: cannot delete entry. Entry not found - Native error: 20027");
}

TEST(BTreeIndex, DropEmptiesToAFreshRootOrFreesEveryPage) {
    auto f = IntIndex();
    // Taken before the first insert, when the index owns no page yet. One page more than this
    // later means that the root alone is left, and the same count means that the index has given
    // back everything.
    const int32_t before = f->Pages.PageCount();
    FillInts(*f, 1000);
    const int32_t root = f->Index->RootPageNo();
    // With true the root page stays, under the same number, as an empty leaf; with false, further
    // down, the root is freed too.
    f->Index->DropIndex(0, true);
    f->Table->ApplyChanges(0, dbstNone, 0);
    EXPECT_EQ(f->Index->RootPageNo(), root);
    EXPECT_TRUE(f->Leaves().empty());
    EXPECT_EQ(f->Pages.PageCount(), before + 1);
    {
        // The page object lives in its own block, so it is gone before the next fill changes the
        // same root.
        TQRDBTreePage page = f->Index->GetBTreePage(0, root, 1);
        EXPECT_TRUE(page.IsRoot());
        EXPECT_TRUE(page.IsLeaf());
        EXPECT_EQ(page.EntryCount(), 0);
    }
    // Filling again shows that the emptied root can grow a whole tree, and gives the second drop
    // more than one page to free.
    FillInts(*f, 1000);
    f->Index->DropIndex(0, false);
    f->Table->ApplyChanges(0, dbstNone, 0);
    EXPECT_EQ(f->Pages.PageCount(), before);
}

TEST(BTreeIndex, KeysLongerThanAThirdOfAPageAreRefused) {
    // The key is two bytes longer than the declared field: 1354 gives 1356, one above the maximum
    // of 1355, while the 1353 used further down gives exactly 1355 and is accepted.
    TBTreeFixture wide({{u"C", aftChar, 1354}}, {{u"C"}});
    const int32_t before = wide.Pages.PageCount();
    const auto error = Raised([&] { wide.Index->CreateIndex(&wide.Cursor, wide.Def); });
    EXPECT_EQ(error.code, 20081);
    EXPECT_EQ(error.message,
              "Error - invalid index key size = 1356 for index 'IX'. Maximum = 1355, PageSize = 4096 - Native error: "
              "20081");
    EXPECT_EQ(wide.Pages.PageCount(), before);
    wide.Record->SetText(0, "x");
    // An insert into an index without a root would have to create that root, so it must refuse the
    // key size as CreateIndex does, and before it allocates a page.
    EXPECT_EQ(Raised([&] { wide.Insert({1, 0}); }).code, 20081);
    EXPECT_EQ(wide.Pages.PageCount(), before);

    TBTreeFixture longest({{u"C", aftChar, 1353}}, {{u"C"}});
    char text[16];
    for (int32_t i = 0; i < 5000; ++i) {
        // The zero padding makes text order equal to number order, so the entry at leaf position i
        // must carry record id i.
        std::snprintf(text, sizeof text, "%06d", i);
        longest.Record->SetText(0, text);
        longest.Insert({i, 0});
    }
    longest.Index->CheckIntegrity(0);
    const auto leaves = longest.Leaves();
    // An ASSERT, because the loop below indexes 5000 elements and would run past a shorter vector.
    ASSERT_EQ(leaves.size(), 5000u);
    for (int32_t i = 0; i < 5000; ++i) EXPECT_EQ(leaves[static_cast<size_t>(i)].RecordID.PageNo, i);
    TBTreeFixture::TCondition equal(longest, scEqual);
    equal.Key.SetText(0, "004321");
    EXPECT_EQ(longest.Scan(&equal.Scan, nullptr, true), IdsOf({4321}));
}

// ---- Navigation and record numbers ----

// An index over records the table's record manager holds: keys 10, 20, … with ids 1, 2, ….
std::unique_ptr<TBTreeFixture> StoredInts(int32_t Count) {
    // Navigation reads the record behind an entry, so the ids must belong to records that exist;
    // the invented ids of FillInts would not do here.
    auto f = IntIndex();
    for (int32_t i = 1; i <= Count; ++i) {
        f->Record->SetInt(0, i * 10);
        TQRDRecordID id;
        // AddRecord fills in the id, and the entry is then inserted under it with the key still
        // standing in the same record buffer.
        f->Table->Records().AddRecord(f->Record->Data(), id, 0);
        f->Insert(id);
    }
    return f;
}

TEST(BTreeNavigation, MovesInKeyOrderAndStopsAtBothEnds) {
    auto f = StoredInts(5);
    std::vector<uint8_t> buffer(static_cast<size_t>(f->Table->Fields().GetMemoryRecordBufferSize()), 0);
    TQRDNavigationInfo info;
    info.RecordBuffer = buffer.data();
    // The current record cannot be asked for before a move has set a position, so this raises
    // 20053.
    info.GetRecordMode = grmCurrent;
    EXPECT_EQ(Raised([&] { f->Index->GetRecordBuffer(0, info); }).code, 20053);
    info.GetRecordMode = grmNext;
    // With FirstPosition set, a move to the next record delivers record 1. The flag is not reset
    // by the test, yet the following call goes on to record 2, so the move itself must clear it.
    info.FirstPosition = true;
    f->Index->GetRecordBuffer(0, info);
    EXPECT_EQ(info.GetRecordResult, grrOK);
    EXPECT_EQ(info.RecordID.PageNo, 1);
    f->Index->GetRecordBuffer(0, info);
    // The count starts on record 2. The three moves after it go to 3, to 4 and back to 3, and each
    // may read one page.
    const int64_t gets = f->PageGets;
    f->Index->GetRecordBuffer(0, info);
    f->Index->GetRecordBuffer(0, info);
    info.GetRecordMode = grmPrior;
    f->Index->GetRecordBuffer(0, info);
    EXPECT_EQ(info.RecordID.PageNo, 3);
    EXPECT_EQ(core_test::TRecord::IntAt(f->Table->Fields(), buffer.data(), 0), 30);
    EXPECT_EQ(f->PageGets - gets, 3);  // one leaf read per move, no descent
    info.GetRecordMode = grmNext;
    // LastPosition overrides the step: from record 3 a move to the next one delivers 5, not 4. The
    // move after that runs off the end, reports grrEOF and leaves the flag set.
    info.LastPosition = true;
    f->Index->GetRecordBuffer(0, info);
    EXPECT_EQ(info.RecordID.PageNo, 5);
    f->Index->GetRecordBuffer(0, info);
    EXPECT_EQ(info.GetRecordResult, grrEOF);
    EXPECT_TRUE(info.LastPosition);
    info.GetRecordMode = grmPrior;
    info.FirstPosition = true;
    // The end of the file left LastPosition set, so it is cleared by hand before the walk towards
    // the beginning is tried from the other side.
    info.LastPosition = false;
    f->Index->GetRecordBuffer(0, info);
    EXPECT_EQ(info.RecordID.PageNo, 1);
    f->Index->GetRecordBuffer(0, info);
    EXPECT_EQ(info.GetRecordResult, grrBOF);
    EXPECT_TRUE(info.FirstPosition);
}

TEST(BTreeRecordNumbers, CountAlongTheLeavesWithAndWithoutABitmap) {
    auto f = StoredInts(1000);
    // The search by record id also needs the record's key, which leads to the right leaf; the
    // buffer therefore has to hold the key that belongs to the id, such as 7000 for id 700.
    std::vector<uint8_t> record(static_cast<size_t>(f->Table->Fields().GetMemoryRecordBufferSize()), 0);
    core_test::TRecord::SetIntAt(f->Table->Fields(), record.data(), 0, 10);
    EXPECT_EQ(f->Index->GetRecNoByRecordID(0, {1, 0}, record.data(), nullptr), 1);
    core_test::TRecord::SetIntAt(f->Table->Fields(), record.data(), 0, 7000);
    EXPECT_EQ(f->Index->GetRecNoByRecordID(0, {700, 0}, record.data(), nullptr), 700);
    EXPECT_EQ(f->Index->GetRecordIDByRecNo(0, 700, nullptr).PageNo, 700);
    // Record numbers start at 1, and 0 is answered like 1 with the first record. The upper end is
    // strict: 1000 is the last number accepted and 1001 raises.
    EXPECT_EQ(f->Index->GetRecordIDByRecNo(0, 0, nullptr).PageNo, 1);
    EXPECT_EQ(f->Index->GetRecordIDByRecNo(0, 1000, nullptr).PageNo, 1000);
    const auto beyond = Raised([&] { f->Index->GetRecordIDByRecNo(0, 1001, nullptr); });
    EXPECT_EQ(beyond.code, 20075);
    EXPECT_EQ(beyond.message, "Cannot set RecNo greater than RecordCount - Native error: 20075");

    TQRDRecordBitmap bitmap(f->Table.get());
    // Records 3 to 1000 are shown, 998 in all. Hidden entries are not counted, so record 3 gets
    // number 1 and number 999 is already beyond the end.
    for (int32_t i = 3; i <= 1000; ++i) bitmap.ShowRecord({i, 0});
    bitmap.SetActive(true);
    core_test::TRecord::SetIntAt(f->Table->Fields(), record.data(), 0, 30);
    EXPECT_EQ(f->Index->GetRecNoByRecordID(0, {3, 0}, record.data(), &bitmap), 1);
    EXPECT_EQ(f->Index->GetRecordIDByRecNo(0, 1, &bitmap).PageNo, 3);
    EXPECT_EQ(Raised([&] { f->Index->GetRecordIDByRecNo(0, 999, &bitmap); }).code, 20075);

    auto empty = IntIndex();
    empty->InsertInt(1, {1, 0});
    // An index emptied by a delete raises 20074, a different error from the 20075 of a number that
    // is too large for a filled one.
    empty->DeleteInt(1, {1, 0});
    const auto none = Raised([&] { empty->Index->GetRecordIDByRecNo(0, 1, nullptr); });
    EXPECT_EQ(none.code, 20074);
    EXPECT_EQ(none.message, "Cannot retreive record from empty index - Native error: 20074");
}

// ---- Scans and estimates ----

TEST(BTreeScans, RunFromTheStartConditionToTheEndCondition) {
    auto f = IntIndex();
    FillInts(*f, 1000);
    TBTreeFixture::TCondition start(*f, scGreaterEqual);
    start.Key.SetInt(0, 990);
    EXPECT_EQ(f->Scan(&start.Scan, nullptr, true), Range(990, 1000));
    TBTreeFixture::TCondition end(*f, scLowerEqual);
    end.Key.SetInt(0, 400);
    // The condition keeps its key record, so changing the value changes the scan. The last value
    // set here, 300, is also the start of the FindRecord calls at the end of the test.
    start.Key.SetInt(0, 300);
    EXPECT_EQ(f->Scan(&start.Scan, &end.Scan, true), Range(300, 400));
    // A backward scan swaps the roles of the bounds: it starts at the entry that satisfies <= 400
    // and ends once >= 300 no longer holds, so it delivers 400 down to 300.
    TBTreeFixture::TCondition lower(*f, scLowerEqual);
    lower.Key.SetInt(0, 400);
    TBTreeFixture::TCondition upper(*f, scGreaterEqual);
    upper.Key.SetInt(0, 300);
    EXPECT_EQ(f->Scan(&lower.Scan, &upper.Scan, false), Range(400, 300));
    EXPECT_EQ(f->Scan(nullptr, nullptr, true).size(), 1000u);
    TBTreeFixture::TCondition missing(*f, scGreater);
    missing.Key.SetInt(0, 1000);
    EXPECT_TRUE(f->Scan(&missing.Scan, nullptr, true).empty());

    // The search info carries the position from one FindRecord to the next. It serves one search:
    // a second call that asks for a restart, the first true, with a used info raises 20078.
    TQRDIndexSearchInfo* info = f->Index->CreateSearchInfo();
    TQRDRecordID id;
    std::vector<uint8_t> buffer(16, 0);
    ASSERT_TRUE(f->Index->FindRecord(0, true, true, &start.Scan, nullptr, buffer.data(), id, info));
    const auto again = Raised([&] { f->Index->FindRecord(0, true, true, &start.Scan, nullptr, buffer.data(), id, info); });
    EXPECT_EQ(again.code, 20078);
    EXPECT_EQ(again.message, "Index error: invalid params - Native error: 20078");
    f->Index->FreeSearchInfo(info);
    // FreeSearchInfo also sets the caller's pointer to null, so the freed info cannot be passed on
    // by mistake.
    EXPECT_EQ(info, nullptr);
    const auto nil = Raised([&] { f->Index->FindRecord(0, true, true, &start.Scan, nullptr, buffer.data(), id, nullptr); });
    EXPECT_EQ(nil.code, 20077);
    EXPECT_EQ(nil.message, "Pointer is nil - Native error: 20077");
}

TEST(BTreeScans, EstimatesRangeSizesWithinTheTableCount) {
    auto f = IntIndex();
    FillInts(*f, 10);
    TBTreeFixture::TCondition from(*f, scGreaterEqual);
    from.Key.SetInt(0, 1);
    TBTreeFixture::TCondition to(*f, scLowerEqual);
    to.Key.SetInt(0, 10);
    // The result is an estimate: the range 1 to 10 holds ten entries and nine are reported. The
    // bounds are passed as end and start here and the other way round in the large case below, so
    // both orders are accepted.
    EXPECT_EQ(f->Index->GetApproxRangeRecordCount(0, 10, &to.Scan, &from.Scan), 9);
    struct Case {
        TQRDSearchCondition Condition;
        int32_t Expected;
    };
    // The second argument stays the same, so the result depends on the first condition alone: -1
    // for the two that bound from below, 1 for the two that bound from above, and 0 for the
    // others.
    for (const Case& c : {Case{scGreater, -1}, Case{scGreaterEqual, -1}, Case{scLower, 1}, Case{scLowerEqual, 1},
                          Case{scEqual, 0}, Case{scNone, 0}}) {
        TBTreeFixture::TCondition condition(*f, c.Condition);
        EXPECT_EQ(f->Index->CompareConditions(&condition.Scan, &from.Scan), c.Expected);
    }
    auto big = IntIndex();
    FillInts(*big, 100000);
    TBTreeFixture::TCondition all(*big, scGreaterEqual);
    all.Key.SetInt(0, 1);
    TBTreeFixture::TCondition top(*big, scLowerEqual);
    top.Key.SetInt(0, 100000);
    const int64_t estimate = big->Index->GetApproxRangeRecordCount(0, 100000, &all.Scan, &top.Scan);
    // The estimate may fall short by up to one percent of the 100000 entries, but it must not
    // exceed the record count that was passed in.
    EXPECT_LE(estimate, 100000);
    EXPECT_GE(estimate, 99000);
}

// ---- Corrupt nodes ----

TEST(BTreeCorruptNodes, AreRefusedBeforeAnyEntryIsRead) {
    struct Case {
        const char* Name;
        // Gets the root and its second child, reference 1, so that a case can damage a leaf, the
        // link down to it or the links between the leaves.
        std::function<void(TQRDBTreePage& Root, TQRDBTreePage& Child)> Corrupt;
        int32_t Expected;
        bool WalkOnly = false;  // only the walk along the leaves by record number, no scan
    };
    const std::vector<Case> cases = {
        {"entry count 1000", [](TQRDBTreePage&, TQRDBTreePage& Child) { Child.SetEntryCount(1000); }, 20079},
        {"key prefix size", [](TQRDBTreePage&, TQRDBTreePage& Child) { Child.SetKeyPrefixSize(4); }, 20079},
        {"flag 2", [](TQRDBTreePage&, TQRDBTreePage& Child) { Child.PageBuffer()[1] = 2; }, 20079},
        {"child not allocated",
         [](TQRDBTreePage& Root, TQRDBTreePage&) { WriteUInt32LE(Root.GetPReference(1), 999999); }, 20079},
        // The damage lies in the page manager's store; the leaf is read from there again.
        {"keys out of order in a leaf read back",
         [](TQRDBTreePage&, TQRDBTreePage& Child) {
             std::swap_ranges(Child.GetPKey(0), Child.GetPKey(0) + Child.KeyPrefixSize(), Child.GetPKey(1));
             Child.Page()->PageManager()->DirectReadPage(Child.Page());
         },
         20079},
        // The scan's end finds the last leaf with a right neighbour; a walk along the
        // leaves alone goes round until it has visited more nodes than there are pages.
        {"leaves pointing at each other", [](TQRDBTreePage&, TQRDBTreePage& Child) {
             // The child is the second of two leaves, so its left neighbour is the first. Pointing
             // its right link there makes a ring: first, second, first and so on.
             Child.SetRightPageNo(Child.LeftPageNo());
         }, 20079},
        {"leaves pointing at each other, walked", [](TQRDBTreePage&, TQRDBTreePage& Child) {
             Child.SetRightPageNo(Child.LeftPageNo());
         }, 20080, true},
    };
    for (const Case& c : cases) {
        // A new index for each case, since the damage stays in the pages.
        auto f = IntIndex();
        FillInts(*f, 371);  // a root over two leaves
        {
            // Both page objects are released at the end of this block, before the search starts.
            TQRDBTreePage root = f->Index->GetBTreePage(0, f->Index->RootPageNo(), 1);
            TQRDBTreePage child =
                f->Index->GetBTreePage(0, static_cast<int32_t>(ReadUInt32LE(root.GetPReference(1))), 1);
            // The damage is done through the pages' own setters or buffers, so the index gets no
            // notice of it and has to find it while reading.
            c.Corrupt(root, child);
        }
        const auto error = Raised([&] {
            if (!c.WalkOnly) {
                TBTreeFixture::TCondition all(*f, scGreaterEqual);
                // Keys start at 1, so >= 0 takes in every entry and the scan has to pass the
                // damaged second leaf.
                all.Key.SetInt(0, 0);
                f->Scan(&all.Scan, nullptr, true);
            }
            // The number lies far beyond the 371 entries, so the walk goes along the leaves as far
            // as they lead. On a whole tree it would end with 20075, so damage that passes
            // unnoticed still shows up as a wrong code.
            f->Index->GetRecordIDByRecNo(0, 1000000, nullptr);
        });
        EXPECT_EQ(error.code, c.Expected) << c.Name;
    }
}

// A table data of a disk database whose cache knows its table id.
class TDiskIndexTable : public core_test::TManagedTableData {
public:
    using core_test::TManagedTableData::TManagedTableData;
    int32_t GetTableID() override { return 77; }
};

// An index of a disk table, keys 1..Count (371: a root over two leaves) on records of a
// page inside the file, so that a leaf's references are checked too.
class TDiskIndex {
public:
    // Builds the table and the index on a database file in a folder of its own and fills the tree
    // in ascending order. The page manager must be open and known to the database data before the
    // table is created on it.
    explicit TDiskIndex(int32_t Count = 371) : FManager(TQRDLockParams{1000, 1}), FFolder(TempFolder()) {
        FManager.CreateAndOpenDatabase(FFolder + "/index.qrd", u"", 100, 4096, 8, true);
        FData.SetPageManager(&FManager);
        FTable = std::make_unique<TDiskIndexTable>(&FData, u"T");
        FTable->UseManagers({{u"K", aftInteger, 0}});
        TQRDIndexDef def;
        def.SetName(u"IX");
        def.SetColumnCount(1);
        def.Columns(0).SetFieldName(u"K");
        Index = std::make_unique<TQRDBTreeIndex>(FTable->IndexManager());
        Index->OpenIndex(def);
        core_test::TRecord record(FTable->Fields());
        core_test::TCursorDouble cursor;
        cursor.SetCurrentRecordBuffer(record.Data());
        for (int32_t k = 1; k <= Count; ++k) {
            record.SetInt(0, k);
            // The record id varies in its slot and not in its page, unlike in the other tests:
            // page 3 lies inside the file, and the key is the slot number. Count therefore has to
            // fit into 16 bits.
            cursor.CurrentRecordID = {3, static_cast<uint16_t>(k)};
            Index->InsertRecord(&cursor);
        }
        // Raises if the tree is not whole, so an error that a test sees later comes from the
        // damage that the test has done.
        Index->CheckIntegrity(0);
    }
    ~TDiskIndex() {
        // Pending changes, damaged pages among them, are dropped first. Then the index goes before
        // the table whose manager it uses, the table before the database closes, and the folder
        // last, once the file is closed.
        FTable->CancelChanges();
        Index.reset();
        FTable.reset();
        FManager.CloseDatabase();
        // With an error code to fill, remove_all does not throw when a file cannot be removed,
        // which matters inside a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(FFolder, ignored);
    }
    TQRDDiskPageManager& Manager() { return FManager; }
    // The error of a search for Key from the root.
    test_support::RaisedError Find(int32_t Key) {
        core_test::TRecord key(FTable->Fields());
        key.SetInt(0, Key);
        TQRDScanSearchCondition equal;
        equal.Condition = scEqual;
        equal.KeyFieldCount = 1;
        equal.KeyRecordBuffer = key.Data();
        std::unique_ptr<TQRDIndexSearchInfo> info(Index->CreateSearchInfo());
        TQRDRecordID found;
        return Raised([&] { Index->FindRecord(0, true, true, &equal, nullptr, key.Data(), found, info.get()); });
    }

    // Declared before the manager and the table, so by default it would be destroyed after them.
    // The destructor resets it explicitly to turn that order round.
    std::unique_ptr<TQRDBTreeIndex> Index;

private:
    static std::string TempFolder() {
        std::string folder = (std::filesystem::temp_directory_path() / "qrd-btree-XXXXXX").string();
        // mkdtemp replaces the six X's in the string's own buffer, so the name returned is that of
        // the folder it has created.
        if (::mkdtemp(folder.data()) == nullptr) throw std::runtime_error("no temporary folder");
        return folder;
    }
    TQRDDiskPageManager FManager;
    std::string FFolder;
    core_test::TDatabaseDataDouble FData;
    std::unique_ptr<TDiskIndexTable> FTable;
};

TEST(BTreeCorruptNodes, AChildPageBeyondADiskFileIsRefused) {
    TDiskIndex disk;
    {
        TQRDBTreePage root = disk.Index->GetBTreePage(0, disk.Index->RootPageNo(), 1);
        // Ten pages past the end of the file. The block then releases the root, and the search has
        // to follow the changed reference by itself.
        WriteUInt32LE(root.GetPReference(1), static_cast<uint32_t>(disk.Manager().GetTotalPageCount() + 10));
    }
    // 371 is the highest key and lies in the second leaf, so the descent takes exactly the
    // reference that was changed.
    const auto error = disk.Find(371);
    EXPECT_EQ(error.code, 20079);
    // rfind with position 0 tests only the beginning of the message, since the page number that
    // follows depends on the file.
    EXPECT_EQ(error.message.rfind("Index integrity violated. PageNo=", 0), 0u) << error.message;
}

// The tree's own pages are not checked again, but a leaf whose keys were damaged in the
// file is refused when it is read back, before its entries lead the search astray.
TEST(BTreeCorruptNodes, ALeafDamagedInTheFileIsRefusedWhenReadBack) {
    TDiskIndex disk(2000);  // a root over leaves past the file's system pages
    // The search for the same key passes before the damage, so the error at the end is due to the
    // damage alone.
    EXPECT_EQ(disk.Find(2000).code, 0);
    int32_t leafNo = -1;
    {
        TQRDBTreePage root = disk.Index->GetBTreePage(0, disk.Index->RootPageNo(), 1);
        ASSERT_FALSE(root.IsLeaf());
        // The last reference of the root leads to the highest keys, so the search for 2000 must
        // pass through this page.
        leafNo = static_cast<int32_t>(ReadUInt32LE(root.GetPReference(root.EntryCount() - 1)));
    }
    ASSERT_FALSE(disk.Manager().IsSystemPage(leafNo));
    {
        TQRDBTreePage leaf = disk.Index->GetBTreePage(0, leafNo, 1);
        const int32_t last = leaf.EntryCount() - 1;
        // Exchanges the lowest and the highest key of the leaf, which breaks the order between
        // entries without touching the counts or the links.
        std::swap_ranges(leaf.GetPKey(0), leaf.GetPKey(0) + leaf.KeyPrefixSize(), leaf.GetPKey(last));
        // The damaged buffer goes into the file first and is then read back from there. The order
        // matters, because it is the reading that subjects the leaf to a check again.
        disk.Manager().DirectWritePage(leaf.Page());
        disk.Manager().DirectReadPage(leaf.Page());
    }
    const auto error = disk.Find(2000);
    EXPECT_EQ(error.code, 20079);
    EXPECT_EQ(error.message.rfind("Index integrity violated. PageNo=" + std::to_string(leafNo), 0), 0u)
        << error.message;
}

// ---- Random operations against a reference ----

// A reference ordered by the index's key comparison; equal keys compare as multisets
// of record ids.
class TReference {
public:
    // Keeps a pointer to the index's own key description, so the index must outlive the reference.
    // Comparing with the same rules makes descending and case-insensitive parts order alike on
    // both sides.
    explicit TReference(const TQRDBTreeKeyRef& Keys) : FKeys(&Keys) {}
    void Insert(const Bytes& Key, const TQRDRecordID& Id) { FEntries.push_back({Key, Id}); }
    // At is a position in insertion order, the same numbering that At() uses. The entries behind
    // it move up, so a position taken earlier may name another entry afterwards.
    void Erase(size_t At) { FEntries.erase(FEntries.begin() + static_cast<std::ptrdiff_t>(At)); }
    size_t Size() const { return FEntries.size(); }
    const btree_test::TLeafEntry& At(size_t I) const { return FEntries[I]; }
    // Entries sorted by key, equal keys by record id.
    std::vector<btree_test::TLeafEntry> Sorted(std::vector<btree_test::TLeafEntry> Entries) const {
        std::stable_sort(Entries.begin(), Entries.end(), [this](const auto& a, const auto& b) {
            const int32_t c = FKeys->CompareKeys(a.Key.data(), b.Key.data());
            if (c != 0) return c < 0;
            // The page number alone breaks ties, which is enough because the random runs give each
            // entry its own page number and leave the slot at 0.
            return a.RecordID.PageNo < b.RecordID.PageNo;
        });
        return Entries;
    }
    std::vector<btree_test::TLeafEntry> All() const { return Sorted(FEntries); }
    // The record ids of the sorted entries whose keys satisfy Condition against Key.
    std::vector<int32_t> Matching(const Bytes& Key, TQRDSearchCondition Condition) const {
        // Goes through the whole reference and tests each key against the condition, without any
        // use of order, so it can judge the tree's search independently.
        std::vector<int32_t> ids;
        for (const auto& e : All()) {
            const int32_t c = FKeys->CompareKeys(e.Key.data(), Key.data());
            const bool match = Condition == scEqual ? c == 0 : Condition == scLower ? c < 0 : Condition == scGreater ? c > 0
                               : Condition == scLowerEqual ? c <= 0 : Condition == scGreaterEqual ? c >= 0 : true;
            if (match) ids.push_back(e.RecordID.PageNo);
        }
        return ids;
    }

private:
    const TQRDBTreeKeyRef* FKeys;
    std::vector<btree_test::TLeafEntry> FEntries;
};

void ExpectSameEntries(const TReference& Reference, TBTreeFixture& F, const std::string& Where) {
    const auto leaves = F.Leaves();
    const auto& keys = F.Index->KeyRef();
    // The order is checked on the leaves as they stand, before anything is sorted. Equal
    // neighbours are allowed, since duplicates may follow each other.
    for (size_t i = 1; i < leaves.size(); ++i)
        ASSERT_LE(keys.CompareKeys(leaves[i - 1].Key.data(), leaves[i].Key.data()), 0) << Where;
    // Both sides are sorted by key and then by record id, so duplicates that the tree holds in
    // another order still compare as equal.
    const auto mine = Reference.Sorted(leaves);
    const auto theirs = Reference.All();
    ASSERT_EQ(mine.size(), theirs.size()) << Where;
    for (size_t i = 0; i < mine.size(); ++i) {
        ASSERT_EQ(keys.CompareKeys(mine[i].Key.data(), theirs[i].Key.data()), 0) << Where << " at " << i;
        ASSERT_EQ(mine[i].RecordID, theirs[i].RecordID) << Where << " at " << i;
    }
}

// Runs Steps random inserts and deletes; SetKey writes a random key into the record.
void RunRandom(TBTreeFixture& F, uint32_t Seed, int32_t Steps, int32_t IntegrityEvery,
               const std::function<void(std::mt19937&, core_test::TRecord&)>& SetKey) {
    std::mt19937 random(Seed);
    TReference reference(F.Index->KeyRef());
    int32_t nextId = 1;
    Bytes key(static_cast<size_t>(F.Index->KeyRef().KeySize()));
    for (int32_t step = 1; step <= Steps; ++step) {
        // Sixty inserts to forty deletes let the tree grow by about one entry in five steps, so
        // 5000 steps leave roughly 1000 entries. An empty reference forces an insert, as there is
        // nothing to delete.
        const bool insert = reference.Size() == 0 || random() % 100 < 60;
        if (insert) {
            SetKey(random, *F.Record);
            // Ids are never reused within a run, so an entry can be told from others with the same
            // key, both when it is deleted and when the sides are compared.
            const TQRDRecordID id{nextId++, 0};
            F.Insert(id);
            // The reference stores the key bytes that the index's own description makes from the
            // record, so they can later be compared and turned back into a record.
            F.Index->KeyRef().MakeKeyFromRecordBuffer(F.Record->Data(), key.data());
            reference.Insert(key, id);
        } else {
            const size_t at = random() % reference.Size();
            const btree_test::TLeafEntry entry = reference.At(at);
            // The record's key fields from the stored key: the delete makes its key again.
            for (const TQRDKeyPart& part : F.Index->KeyRef().Parts) {
                // Each part of a stored key begins with one byte that is not zero for null,
                // followed by the Size - 1 bytes of the value. Copying them back lets the delete
                // build the same key from the record.
                const uint8_t* value = entry.Key.data() + part.OffsetInKeyBuffer;
                F.Record->SetNull(part.FieldNo, value[0] != 0);
                std::memcpy(F.Record->Data() + part.OffsetInRecordBuffer, value + 1,
                            static_cast<size_t>(part.Size - 1));
            }
            F.Delete(entry.RecordID);
            reference.Erase(at);
        }
        if (step % IntegrityEvery == 0) {
            const auto error = Raised([&] { F.Index->CheckIntegrity(F.Session); });
            ASSERT_EQ(error.code, 0) << "seed " << Seed << " step " << step << ": " << error.message;
        }
        if (step % 100 == 0) ExpectSameEntries(reference, F, "seed " + std::to_string(Seed) + " step " + std::to_string(step));
        // A failed ASSERT in ExpectSameEntries leaves that helper only, so the run has to stop
        // here by itself.
        if (::testing::Test::HasFatalFailure()) return;
    }
    // Scans with every condition and random bounds, both ways.
    for (int round = 0; round < 20; ++round) {
        // The bound is drawn like an inserted key, so it may or may not be in the tree, and the
        // scans are tried with both kinds.
        SetKey(random, *F.Record);
        F.Index->KeyRef().MakeKeyFromRecordBuffer(F.Record->Data(), key.data());
        for (TQRDSearchCondition condition : {scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual}) {
            TBTreeFixture::TCondition start(F, condition, F.Index->KeyRef().PartCount());
            std::memcpy(start.Key.Data(), F.Record->Data(), start.Key.Bytes().size());
            std::vector<int32_t> expected = reference.Matching(key, condition);
            std::vector<int32_t> forward;
            for (const auto& id : F.Scan(&start.Scan, nullptr, true)) forward.push_back(id.PageNo);
            std::vector<int32_t> backward;
            for (const auto& id : F.Scan(&start.Scan, nullptr, false)) backward.push_back(id.PageNo);
            std::reverse(backward.begin(), backward.end());
            // Equal keys may stand in any order: compare the runs as sets.
            auto sorted = [](std::vector<int32_t> v) {
                std::sort(v.begin(), v.end());
                return v;
            };
            EXPECT_EQ(sorted(forward), sorted(expected)) << "seed " << Seed << " condition " << int(condition);
            EXPECT_EQ(sorted(backward), sorted(expected)) << "seed " << Seed << " condition " << int(condition);
        }
    }
    // Navigation from the first entry to the last and back.
    std::vector<int32_t> forward;
    TQRDKeyPath path;
    if (F.Index->GoToFirstPosition(F.Session, path)) {
        // The path already stands on an entry after GoToFirstPosition, so the entry is read before
        // the first move. On an empty tree the call returns false and the list stays empty.
        do {
            uint8_t reference6[6];
            F.Index->GetReferenceAtPosition(F.Session, path, reference6);
            forward.push_back(ReadQRDRecordID(reference6).PageNo);
        } while (F.Index->GoToNextPosition(F.Session, path));
    }
    std::vector<int32_t> backward;
    if (F.Index->GoToLastPosition(F.Session, path)) {
        do {
            uint8_t reference6[6];
            F.Index->GetReferenceAtPosition(F.Session, path, reference6);
            backward.push_back(ReadQRDRecordID(reference6).PageNo);
        } while (F.Index->GoToPriorPosition(F.Session, path));
    }
    std::reverse(backward.begin(), backward.end());
    // Unlike the scans above, this compares the exact order: walking back must visit the same
    // entries in reverse, including those with equal keys.
    EXPECT_EQ(forward, backward);
    EXPECT_EQ(forward.size(), reference.Size());
}

TEST(BTreeRandom, IntegerKeysWithManyDuplicates) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        auto f = IntIndex();
        RunRandom(*f, seed, 5000, 1, [](std::mt19937& r, core_test::TRecord& rec) {
            // Only 50 different keys for some 1000 entries, about 20 to a key, so deletes often
            // have to pick one entry out of a long run of duplicates.
            rec.SetInt(0, static_cast<int32_t>(r() % 50));
        });
        if (HasFatalFailure()) return;
    }
}

// The longest random runs take one seed each, so that they run side by side.
class BTreeRandomSeeded : public ::testing::TestWithParam<uint32_t> {};

TEST_P(BTreeRandomSeeded, TwoPartKeysOfCaseInsensitiveTextAndDescendingIntegersWithNulls) {
    // The offset gives this test the seeds 4 and 5. The other runs use 1 to 3, 6, and 7 and 8, so
    // no two of them share a seed.
    const uint32_t seed = GetParam() + 4;
    TBTreeFixture f({{u"S", aftWideString, 100}, {u"N", aftInteger, 0}},
                    {{u"S", false, true}, {u"N", true, false}});
    RunRandom(f, seed, 5000, 1, [&f](std::mt19937& r, core_test::TRecord& rec) {
        const TQRDFieldDef* def = f.Table->Fields().FieldDef(0);
        std::u16string text(static_cast<size_t>(60 + r() % 40), u'a');
        // The letters a to c, each at random in upper or lower case, make texts whose byte order
        // differs from the case-insensitive order that the index must keep.
        for (char16_t& c : text) c = static_cast<char16_t>((r() % 2 ? u'a' : u'A') + r() % 3);
        uint8_t* at = rec.Data() + def->MemoryOffset;
        // Clears the whole field, so a shorter text is not followed by the rest of the text from
        // the step before.
        std::memset(at, 0, static_cast<size_t>(def->MemoryDataSize));
        // The second condition makes sure that both bytes of a character still fit into the field.
        for (size_t i = 0; i < text.size() && 2 * i + 1 < static_cast<size_t>(def->MemoryDataSize); ++i)
            WriteUInt16LE(at + 2 * i, text[i]);
        // Called with true or false at each step, because the record is reused and would otherwise
        // stay null after the first null.
        rec.SetNull(0, r() % 10 == 0);
        if (r() % 10 == 0)
            rec.SetNull(1, true);
        else
            rec.SetInt(1, static_cast<int32_t>(r() % 20) - 10);
    });
    // Three levels mean that there are inner nodes below the root, so splits and merges between
    // them are part of the run.
    EXPECT_GE(f.Height(), 3);
}

TEST(BTreeRandom, DateTimeKeys) {
    TBTreeFixture f({{u"D", aftDateTime, 0}}, {{u"D"}});
    RunRandom(f, 6, 5000, 1, [](std::mt19937& r, core_test::TRecord& rec) {
        // At most 40 times 5, or 200, different values. Some differ by just 1 at a large
        // magnitude, so a comparison that loses precision would mix them up.
        rec.SetDouble(0, static_cast<double>(r() % 40) * 86400000.0 + static_cast<double>(r() % 5));
    });
}

TEST_P(BTreeRandomSeeded, LongestKeysMakeOneEntryInnerNodes) {
    const uint32_t seed = GetParam() + 7;
    // The longest field that still gives an allowed key, 1355 bytes. Integrity is checked at each
    // fifth step here, not at each one.
    TBTreeFixture f({{u"C", aftChar, 1353}}, {{u"C"}});
    RunRandom(f, seed, 5000, 5, [](std::mt19937& r, core_test::TRecord& rec) {
        char text[16];
        std::snprintf(text, sizeof text, "%06u", static_cast<unsigned>(r() % 3000));
        rec.SetText(0, text);
    });
}

INSTANTIATE_TEST_SUITE_P(TwoSeeds, BTreeRandomSeeded, ::testing::Values(0u, 1u));

// ---- The unique check's place reused by the insert ----

// A unique index of the even keys 2 .. 2 * Count; the leaves of an ascending fill are
// half full, so an odd key goes in without a split.
std::unique_ptr<TBTreeFixture> EvenKeys(int32_t Count) {
    auto f = IntIndex(true);
    // The record id equals the key, so a test can delete an entry by writing the key twice.
    for (int32_t k = 1; k <= Count; ++k) f->InsertInt(2 * k, {2 * k, 0});
    return f;
}

// The page reads of the insert of Key after a passed unique check, with Between run
// after the check.
int64_t PageGetsOfCheckedInsert(TBTreeFixture& F, int32_t Key, int32_t CheckSession,
                                const std::function<void(TBTreeFixture&)>& Between) {
    F.Record->SetInt(0, Key);
    EXPECT_TRUE(F.Index->CanInsertRecord(CheckSession, F.Record->Data()));
    Between(F);
    // The step in between may have written another key into the shared record, so the key is set
    // again. The count starts after that, which keeps the reads of that step out of the result.
    F.Record->SetInt(0, Key);
    const int64_t gets = F.PageGets;
    F.Insert({Key, 0});
    return F.PageGets - gets;
}

TEST(BTreeInsertPlace, TheInsertAfterItsUniqueCheckReadsOnlyTheLeafUnlessTheTreeOrTheCallerChanged) {
    struct Case {
        const char* name;
        int32_t checkSession;
        std::function<void(TBTreeFixture&)> between;
        // True when the insert may go straight to the leaf that the check found; otherwise it has
        // to descend from the root.
        bool placeTaken;
    };
    const Case cases[] = {
        {"nothing in between", 0, [](TBTreeFixture&) {}, true},
        {"a check by another session", 1, [](TBTreeFixture&) {}, false},
        {"another key inserted", 0, [](TBTreeFixture& F) { F.InsertInt(1001, {1001, 0}); }, false},
        {"a key deleted", 0, [](TBTreeFixture& F) { F.DeleteInt(1000, {1000, 0}); }, false},
        {"the cached paths cleared", 0, [](TBTreeFixture& F) { F.Index->ClearIndexCache(5); }, false},
        {"a check of another key", 0,
         [](TBTreeFixture& F) {
             F.Record->SetInt(0, 3);
             EXPECT_TRUE(F.Index->CanInsertRecord(0, F.Record->Data()));
         },
         false},
    };
    for (const Case& c : cases) {
        auto f = EvenKeys(2000);
        ASSERT_EQ(f->Height(), 2) << c.name;
        const int64_t gets = PageGetsOfCheckedInsert(*f, 1003, c.checkSession, c.between);
        // With two levels, a place that is used costs one read, the leaf, and a new descent costs
        // two, the root and the leaf.
        EXPECT_EQ(gets, c.placeTaken ? 1 : f->Height()) << c.name;
        // The insert gives up the place whether it used it or not, so it cannot serve a second
        // insert.
        EXPECT_FALSE(f->Index->InsertPlace().Held()) << c.name;
        EXPECT_EQ(Raised([&] { f->Index->CheckIntegrity(0); }).code, 0) << c.name;
        f->Record->SetInt(0, 1003);
        // The check now has to find 1003, which shows that the entry went to where a descent looks
        // for it.
        EXPECT_FALSE(f->Index->CanInsertRecord(0, f->Record->Data())) << c.name;
    }
}

TEST(BTreeInsertPlace, ACheckThatFindsTheKeyOrAnEqualSeparatorKeepsNoPlace) {
    auto f = EvenKeys(2000);
    // 1002 is in the tree, so the check fails. There is no insert to prepare for and no place is
    // kept.
    f->Record->SetInt(0, 1002);
    EXPECT_FALSE(f->Index->CanInsertRecord(0, f->Record->Data()));
    EXPECT_FALSE(f->Index->InsertPlace().Held());
    // The first key of the second leaf is a separator in the root. With the leaf
    // filled up, deleting that key leaves the separator; the check of the key then
    // looks at both leaves beside the separator and keeps no place.
    TQRDKeyPath path;
    ASSERT_TRUE(f->Index->GoToFirstPosition(0, path));
    int32_t second = -1;
    {
        TQRDBTreePage first = f->Index->GetBTreePage(0, path.Item(path.Count - 1).PageNo, 1);
        // The last item of the path is the leaf, and its right link leads to the second one
        // without going through the root.
        second = first.RightPageNo();
    }
    int32_t separator = 0;
    {
        TQRDBTreePage leaf = f->Index->GetBTreePage(0, second, 1);
        // An integer key is stored in five bytes, one for null and four for the value.
        separator = TBTreeFixture::IntOf(std::vector<uint8_t>(leaf.GetPKey(0), leaf.GetPKey(0) + 5));
    }
    // Adds the 100 odd keys from separator + 1 to separator + 199, so that the leaf is well filled
    // when its first key is deleted.
    for (int32_t k = separator + 1; k < separator + 200; k += 2) f->InsertInt(k, {k, 0});
    f->DeleteInt(separator, {separator, 0});
    f->Record->SetInt(0, separator);
    EXPECT_TRUE(f->Index->CanInsertRecord(0, f->Record->Data()));
    EXPECT_FALSE(f->Index->InsertPlace().Held());
    const int64_t gets = f->PageGets;
    f->Insert({separator, 0});
    // Without a place the insert descends by itself and reads the root and the leaf.
    EXPECT_EQ(f->PageGets - gets, 2);
    EXPECT_EQ(Raised([&] { f->Index->CheckIntegrity(0); }).code, 0);
    // The 2000 even keys and the 100 odd ones; the separator was deleted once and inserted again.
    EXPECT_EQ(f->Leaves().size(), 2000u + 100u);
}

TEST(BTreeInsertPlace, APlaceKeptBeforeTheCacheCancelledItsChangesIsNotUsed) {
    auto f = EvenKeys(2000);
    // Applies the fill, so that the cancel further down takes back the odd keys alone and leaves
    // the even ones.
    f->Table->ApplyChanges(0, dbstNone, 0);
    // Pending changes split the leaf of 1003 and move its entries; then the check
    // keeps a place in the pending tree and the cache cancels the changes.
    for (int32_t k = 901; k <= 1199; k += 2)
        if (k != 1003) f->InsertInt(k, {k, 0});
    f->Record->SetInt(0, 1003);
    ASSERT_TRUE(f->Index->CanInsertRecord(0, f->Record->Data()));
    ASSERT_TRUE(f->Index->InsertPlace().Held());
    // Takes the tree back to its applied state. The place names a position in a leaf as it was
    // after the splits, and using it now would put 1003 among the wrong entries.
    f->Table->Cache()->CancelChanges();
    f->Insert({1003, 0});
    EXPECT_EQ(Raised([&] { f->Index->CheckIntegrity(0); }).code, 0);
    std::vector<int32_t> keys;
    for (const auto& e : f->Leaves()) keys.push_back(TBTreeFixture::IntOf(e.Key));
    std::vector<int32_t> expected;
    for (int32_t k = 1; k <= 2000; ++k) expected.push_back(2 * k);
    // lower_bound finds the position between 1002 and 1004, so the expected list stays sorted and
    // holds 2001 keys.
    expected.insert(std::lower_bound(expected.begin(), expected.end(), 1003), 1003);
    EXPECT_EQ(keys, expected);
}

// The tree's integrity check: the message of the error it raised, empty when none.
std::string IntegrityError(TBTreeFixture& F) {
    const auto error = Raised([&] { F.Index->CheckIntegrity(0); });
    return error.code == 0 ? std::string() : std::to_string(error.code) + ": " + error.message;
}

// Deletes one entry of Model, chosen by Random, from the tree and the model.
void DeleteRandomEntry(TBTreeFixture& F, std::map<int32_t, int32_t>& Model, std::mt19937& Random) {
    auto it = Model.begin();
    // Model must not be empty, as the remainder would divide by zero; the callers test this first.
    // The key and its record id are both taken from the model, so the entry is sure to be in the
    // tree.
    std::advance(it, static_cast<std::ptrdiff_t>(Random() % Model.size()));
    F.DeleteInt(it->first, {it->second, 0});
    Model.erase(it);
}

// The leaves hold Model's keys with their record ids, in order, in a tree of two levels at least.
void ExpectLeavesHold(TBTreeFixture& F, const std::map<int32_t, int32_t>& Model, uint32_t Seed) {
    std::vector<std::pair<int32_t, int32_t>> entries;
    for (const auto& e : F.Leaves()) entries.emplace_back(TBTreeFixture::IntOf(e.Key), e.RecordID.PageNo);
    // A map runs through its keys in ascending order, so the leaves can be compared with it
    // directly, without sorting.
    const std::vector<std::pair<int32_t, int32_t>> expected(Model.begin(), Model.end());
    EXPECT_EQ(entries, expected) << "seed " << Seed;
    EXPECT_GE(F.Height(), 2) << "seed " << Seed;
}

// Random checked inserts and deletes of a unique index against a set: every check
// answers as the set does, and every insert after a passed check uses its place
// unless something ran in between; the tree stays whole.
TEST(BTreeInsertPlace, RandomCheckedInsertsAndDeletesMatchASet) {
    for (uint32_t seed : {11u, 12u, 13u}) {
        auto f = IntIndex(true);
        std::mt19937 random(seed);
        std::map<int32_t, int32_t> model;  // key -> record id
        int32_t nextId = 1;
        int64_t taken = 0;
        for (int32_t step = 1; step <= 6000; ++step) {
            if (model.empty() || random() % 100 < 65) {
                const int32_t key = static_cast<int32_t>(random() % 4000);
                f->Record->SetInt(0, key);
                // Without a root the check is skipped and the key counts as free, which is right
                // for a tree that holds nothing.
                const bool free = f->Index->RootPageNo() == -1 || f->Index->CanInsertRecord(0, f->Record->Data());
                ASSERT_EQ(free, !model.contains(key)) << "seed " << seed << " step " << step;
                if (!free) continue;
                // Read before the step in between, which can drop the place. It is counted below
                // only if nothing ran before the insert.
                const bool held = f->Index->InsertPlace().Held();
                if (random() % 10 == 0 && !model.empty()) {
                    // Something in between: a delete of another key.
                    auto it = model.begin();
                    std::advance(it, static_cast<std::ptrdiff_t>(random() % model.size()));
                    f->DeleteInt(it->first, {it->second, 0});
                    model.erase(it);
                    // The delete has written its own key into the shared record, so the key to be
                    // inserted is put back.
                    f->Record->SetInt(0, key);
                } else if (held) {
                    ++taken;
                }
                f->Insert({nextId, 0});
                model[key] = nextId++;
            } else {
                DeleteRandomEntry(*f, model, random);
            }
            // Reached after an insert as well as after a delete: neither leaves a place behind for
            // the next step.
            EXPECT_FALSE(f->Index->InsertPlace().Held());
            if (step % 50 == 0) {
                ASSERT_EQ(IntegrityError(*f), "") << "seed " << seed << " step " << step;
            }
        }
        ExpectLeavesHold(*f, model, seed);
        // Makes sure that the shortcut was really exercised. If no check ever kept a place, the
        // comparisons above would still pass.
        EXPECT_GT(taken, 1000) << "seed " << seed;
    }
}

// ---- The unique check from the rightmost leaf alone ----

// The page reads of a unique check of Key by Session; Free gets its answer.
int64_t PageGetsOfCheck(TBTreeFixture& F, int32_t Key, int32_t Session, bool& Free) {
    F.Record->SetInt(0, Key);
    const int64_t gets = F.PageGets;
    // Free is set by this call, so a caller can rely on it only after the function has returned.
    Free = F.Index->CanInsertRecord(Session, F.Record->Data());
    return F.PageGets - gets;
}

// A checked insert of Key (record id Key) by session 0, as a table's insert makes it:
// the check first (none while the tree is empty), then the insert.
int64_t CheckedInsert(TBTreeFixture& F, int32_t Key) {
    bool free = true;
    // Returns the reads of the check alone; those of the insert that follows are not part of the
    // count.
    const int64_t gets = F.Index->RootPageNo() == -1 ? 0 : PageGetsOfCheck(F, Key, 0, free);
    EXPECT_TRUE(free) << Key;
    F.InsertInt(Key, {Key, 0});
    return gets;
}

// Each leaf's page number and entry count, from the first leaf along the right links.
std::vector<std::pair<int32_t, int32_t>> LeafPages(TBTreeFixture& F) {
    std::vector<std::pair<int32_t, int32_t>> result;
    TQRDKeyPath path;
    if (!F.Index->GoToFirstPosition(F.Session, path)) return result;
    // Starts at the leaf of the first position and follows the right links until -1 marks the last
    // leaf. A tree without entries gives an empty list.
    for (int32_t pageNo = path.Item(path.Count - 1).PageNo; pageNo != -1;) {
        TQRDBTreePage leaf = F.Index->GetBTreePage(F.Session, pageNo, 1);
        result.emplace_back(pageNo, leaf.EntryCount());
        pageNo = leaf.RightPageNo();
    }
    return result;
}

TEST(BTreeRightmostLeaf, AscendingCheckedInsertsReadNoPageAndBuildTheTreeOfPlainInserts) {
    auto checked = IntIndex(true);
    auto plain = IntIndex(true);
    int64_t descents = 0;
    for (int32_t k = 1; k <= 6000; ++k) {
        // Taken before the insert, which may split the root and add a level; the reads of the
        // check belong to the height before that. There is no root yet for the first key.
        const int32_t height = k > 1 ? checked->Height() : 0;
        const int64_t gets = CheckedInsert(*checked, k);
        // No page read: the kept leaf's last key answered; else (after a split, or with
        // a full leaf) the descent.
        if (k > 1 && gets != 0) {
            ++descents;
            EXPECT_EQ(gets, height) << k;
        }
        plain->InsertInt(k, {k, 0});
    }
    EXPECT_GE(checked->Height(), 2);
    // Descents must be tied to the leaves and not to the keys: fewer than two for each leaf,
    // against 6000 inserts.
    EXPECT_LT(descents, 2 * static_cast<int64_t>(LeafPages(*checked).size()));
    // Equal page numbers as well as equal counts: the shortcut must split at the same points and
    // allocate pages in the same order as plain inserts.
    EXPECT_EQ(LeafPages(*checked), LeafPages(*plain));
    std::vector<std::pair<Bytes, int32_t>> a, b;
    for (const auto& e : checked->Leaves()) a.emplace_back(e.Key, e.RecordID.PageNo);
    for (const auto& e : plain->Leaves()) b.emplace_back(e.Key, e.RecordID.PageNo);
    EXPECT_EQ(a, b);
    EXPECT_EQ(checked->Height(), plain->Height());
    EXPECT_EQ(Raised([&] { checked->Index->CheckIntegrity(0); }).code, 0);
}

TEST(BTreeRightmostLeaf, TheCheckDescendsWhenTheTreeTheSessionOrTheKeyDoesNotAllowTheLeaf) {
    struct Case {
        const char* name;
        std::function<void(TBTreeFixture&)> between;
        int32_t key;
        int32_t session;
        bool descends;  // otherwise the check reads no page
        bool free;
    };
    // Clearing the paths or applying the changes leaves the kept last key usable. A delete, even
    // of a key in another leaf, an insert without a check, cancelled changes and another session
    // do not, and a key that is not above the last one always needs the descent.
    const Case cases[] = {
        {"nothing in between", [](TBTreeFixture&) {}, 1001, 0, false, true},
        {"the cached paths cleared", [](TBTreeFixture& F) { F.Index->ClearIndexCache(5); }, 1001, 0, false, true},
        {"a check by another session", [](TBTreeFixture& F) { F.Table->ApplyChanges(0, dbstNone, 0); }, 1001, 1,
         true, true},
        {"the changes applied", [](TBTreeFixture& F) { F.Table->ApplyChanges(0, dbstNone, 0); }, 1001, 0, false,
         true},
        {"a key deleted", [](TBTreeFixture& F) { F.DeleteInt(10, {10, 0}); }, 1001, 0, true, true},
        {"a key inserted without a check", [](TBTreeFixture& F) { F.InsertInt(1005, {1005, 0}); }, 1001, 0, true,
         true},
        {"the cache's changes cancelled",
         [](TBTreeFixture& F) {
             F.Table->ApplyChanges(0, dbstNone, 0);
             // The two inserts move the last key to 1004, and the cancel brings it back to 1000. A
             // kept 1004 would no longer match the tree, so the check of 1001 has to descend.
             CheckedInsert(F, 1002);
             CheckedInsert(F, 1004);
             F.Table->Cache()->CancelChanges();
         },
         1001, 0, true, true},
        {"a key below the last", [](TBTreeFixture&) {}, 999, 0, true, true},
        {"the last key", [](TBTreeFixture&) {}, 1000, 0, true, false},
        {"a key within the tree", [](TBTreeFixture&) {}, 500, 0, true, false},
    };
    for (const Case& c : cases) {
        auto f = IntIndex(true);
        // Built with checked inserts, so that the last key of the rightmost leaf is kept when the
        // case begins: 500 even keys on two levels.
        for (int32_t k = 2; k <= 1000; k += 2) CheckedInsert(*f, k);
        ASSERT_EQ(f->Height(), 2) << c.name;
        c.between(*f);
        bool free = false;
        const int64_t gets = PageGetsOfCheck(*f, c.key, c.session, free);
        EXPECT_EQ(free, c.free) << c.name;
        EXPECT_EQ(gets, c.descends ? f->Height() : 0) << c.name;
        // The refused keys are in the tree already, so there is nothing to insert.
        if (!free) continue;
        f->Insert({c.key, 0});
        EXPECT_EQ(Raised([&] { f->Index->CheckIntegrity(0); }).code, 0) << c.name;
        f->Record->SetInt(0, c.key);
        EXPECT_FALSE(f->Index->CanInsertRecord(0, f->Record->Data())) << c.name;
    }
}

// The insert after a check that read no page takes the place that check kept at the
// leaf's end: one page read, the leaf. Anything that would make a descent's place
// unusable makes it descend too.
TEST(BTreeRightmostLeaf, TheInsertAfterACheckThatReadNoPageReadsOnlyTheLeaf) {
    struct Case {
        const char* name;
        std::function<void(TBTreeFixture&)> between;
        bool placeTaken;
    };
    const Case cases[] = {
        {"nothing in between", [](TBTreeFixture&) {}, true},
        {"the cached paths cleared", [](TBTreeFixture& F) { F.Index->ClearIndexCache(5); }, false},
        {"a check of a higher key",
         [](TBTreeFixture& F) {
             // The new check replaces the kept one. The insert of 1003 then finds a check that was
             // made for 1009 and must not use its place.
             F.Record->SetInt(0, 1009);
             EXPECT_TRUE(F.Index->CanInsertRecord(0, F.Record->Data()));
         },
         false},
        {"a check of a key within the tree",
         [](TBTreeFixture& F) {
             F.Record->SetInt(0, 501);
             EXPECT_TRUE(F.Index->CanInsertRecord(0, F.Record->Data()));
         },
         false},
        {"another key inserted", [](TBTreeFixture& F) { F.InsertInt(1005, {1005, 0}); }, false},
        {"a key deleted", [](TBTreeFixture& F) { F.DeleteInt(10, {10, 0}); }, false},
    };
    for (const Case& c : cases) {
        auto f = IntIndex(true);
        for (int32_t k = 2; k <= 1000; k += 2) CheckedInsert(*f, k);
        ASSERT_EQ(f->Height(), 2) << c.name;
        bool free = false;
        ASSERT_EQ(PageGetsOfCheck(*f, 1003, 0, free), 0) << c.name;
        ASSERT_TRUE(free) << c.name;
        // A check that read no page is remembered by the rightmost leaf and not as an insert
        // place, so the two are asked separately.
        EXPECT_TRUE(f->Index->RightmostLeaf().CheckHeld()) << c.name;
        EXPECT_FALSE(f->Index->InsertPlace().Held()) << c.name;
        c.between(*f);
        f->Record->SetInt(0, 1003);
        const int64_t gets = f->PageGets;
        f->Insert({1003, 0});
        // Else the insert's own descent, which reads the root and the leaf at least.
        if (c.placeTaken) {
            EXPECT_EQ(f->PageGets - gets, 1) << c.name;
        } else {
            EXPECT_GE(f->PageGets - gets, f->Height()) << c.name;
        }
        // As with the insert place, the kept check is used up by the insert, whichever way it
        // went.
        EXPECT_FALSE(f->Index->RightmostLeaf().CheckHeld()) << c.name;
        EXPECT_EQ(Raised([&] { f->Index->CheckIntegrity(0); }).code, 0) << c.name;
        f->Record->SetInt(0, 1003);
        EXPECT_FALSE(f->Index->CanInsertRecord(0, f->Record->Data())) << c.name;
    }
}

// A key inserted inside the rightmost leaf, not at its end, leaves the leaf's own last
// key kept: a check of a key between the inserted key and that last key descends and
// finds it, one above the last key reads no page.
TEST(BTreeRightmostLeaf, AnInsertInsideTheLeafKeepsTheLeafsLastKey) {
    auto f = IntIndex(true);
    for (int32_t k = 2; k <= 1000; k += 2) CheckedInsert(*f, k);
    ASSERT_EQ(f->Height(), 2);
    CheckedInsert(*f, 995);  // inside the rightmost leaf, below its last key 1000
    bool free = false;
    // 998 lies between the inserted 995 and the last key 1000. Had the insert made 995 the kept
    // last key, 998 would count as lying above it and pass as free.
    EXPECT_EQ(PageGetsOfCheck(*f, 998, 0, free), f->Height());
    EXPECT_FALSE(free);
    EXPECT_EQ(PageGetsOfCheck(*f, 997, 0, free), f->Height());
    EXPECT_TRUE(free);
    // The record still holds 997 from the check just made, so no key has to be set.
    f->Insert({997, 0});
    EXPECT_EQ(PageGetsOfCheck(*f, 1000, 0, free), f->Height());
    EXPECT_FALSE(free);
    // 1001 is above the last key, and two inserts inside the leaf have not cost the check its
    // shortcut.
    EXPECT_EQ(PageGetsOfCheck(*f, 1001, 0, free), 0);
    EXPECT_TRUE(free);
    f->Insert({1001, 0});
    EXPECT_EQ(Raised([&] { f->Index->CheckIntegrity(0); }).code, 0);
    f->Record->SetInt(0, 1001);
    EXPECT_FALSE(f->Index->CanInsertRecord(0, f->Record->Data()));
}

// Mostly ascending checked inserts, with deletes, lower keys, checks by another
// session and cleared paths in between, against a set: every check answers as the set
// does and the tree stays whole.
TEST(BTreeRightmostLeaf, MostlyAscendingCheckedInsertsMatchASet) {
    for (uint32_t seed : {21u, 22u}) {
        auto f = IntIndex(true);
        std::mt19937 random(seed);
        std::map<int32_t, int32_t> model;  // key -> record id
        int32_t next = 1;
        int32_t nextId = 1;
        int64_t oneLeaf = 0;
        for (int32_t step = 1; step <= 6000; ++step) {
            // One draw decides the step: below 5 a delete, 5 to 7 cleared paths before the insert,
            // below 15 a key from the whole range, and from 15 on an ascending key. Of these, 15
            // to 17 are checked by session 1.
            const uint32_t roll = random() % 100;
            if (roll < 5 && !model.empty()) {
                DeleteRandomEntry(*f, model, random);
                continue;
            }
            if (roll < 8) f->Index->ClearIndexCache(static_cast<int32_t>(random() % 3) - 1);
            // A key from the range can be as high as next + 1, so a later ascending key may meet
            // it. The check then has to refuse that key, and the model tells when.
            const int32_t key = roll < 15 ? static_cast<int32_t>(random() % static_cast<uint32_t>(next + 2))
                                          : (next += 1 + static_cast<int32_t>(random() % 3));
            const int32_t session = roll >= 15 && roll < 18 ? 1 : 0;
            bool free = true;
            // Without a root the check is not made and free keeps its true. Otherwise no page read
            // means that the kept last key gave the answer.
            if (f->Index->RootPageNo() != -1 && PageGetsOfCheck(*f, key, session, free) == 0) ++oneLeaf;
            ASSERT_EQ(free, !model.contains(key)) << "seed " << seed << " step " << step;
            if (!free) continue;
            f->Record->SetInt(0, key);
            f->Insert({nextId, 0});
            model[key] = nextId++;
            // Steps that delete or that meet a stored key have gone on to the next one before
            // this, so the tree is checked only in those hundredth steps that insert.
            if (step % 100 == 0) {
                ASSERT_EQ(IntegrityError(*f), "") << "seed " << seed << " step " << step;
            }
        }
        ExpectLeavesHold(*f, model, seed);
        // Guards against a run in which the checks are right but the shortcut is hardly ever
        // taken.
        EXPECT_GT(oneLeaf, 2000) << "seed " << seed;
    }
}

// ---- Concurrent searches ----

TEST(BTreeConcurrency, TwoThreadsScanOneIndexWithTheirOwnKeyFieldCounts) {
    TBTreeFixture f({{u"A", aftInteger, 0}, {u"B", aftInteger, 0}}, {{u"A"}, {u"B"}});
    int32_t id = 0;
    for (int32_t a = 0; a < 10; ++a)
        for (int32_t b = 0; b < 10; ++b) {
            f.Record->SetInt(0, a);
            f.Record->SetInt(1, b);
            f.Insert({++id, 0});
        }
    auto run = [&f](int32_t FieldCount, size_t Expected, bool& Ok) {
        // The condition, the search info and the buffer belong to the thread; the index alone is
        // shared. The number of key fields must come from the condition, or one thread would
        // search with the other's.
        TBTreeFixture::TCondition start(f, scEqual, FieldCount);
        start.Key.SetInt(0, 4);
        // Set for both threads. With one key field it has to be ignored: A = 4 matches ten
        // entries, while A = 4 and B = 4 match one.
        start.Key.SetInt(1, 4);
        Ok = true;
        for (int round = 0; round < 10000 && Ok; ++round) {
            // A new info for each round, because a used one refuses to start again.
            TQRDIndexSearchInfo* info = f.Index->CreateSearchInfo();
            TQRDRecordID rid;
            uint8_t buffer[16] = {};
            size_t n = 0;
            bool restart = true;
            while (f.Index->FindRecord(0, restart, true, &start.Scan, nullptr, buffer, rid, info)) {
                ++n;
                restart = false;
            }
            f.Index->FreeSearchInfo(info);
            // The first wrong count ends the loop and stays in Ok, which the main thread reads
            // once both threads are done.
            Ok = n == Expected;
        }
    };
    bool ok1 = false;
    bool ok2 = false;
    {
        // A jthread joins in its destructor, so both threads have ended when this block is left
        // and the two results can be read without a lock.
        std::jthread one([&] { run(1, 10, ok1); });
        std::jthread two([&] { run(2, 1, ok2); });
    }
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
}

}  // namespace
}  // namespace qrd
