// B-tree nodes damaged in the store: every operation that reads one raises an engine
// error, reads nothing outside the page and changes no page.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/qr4/core/base/CoreTestSupport.h"
#include "tests/qr4/storage/tables/BTreeSupport.h"
#include "tests/qr4/storage/tables/DiskTableSupport.h"

namespace qr4 {
namespace {

using btree_test::Rid;
using btree_test::TBTreeFixture;
using core_test::Error;
using core_test::ErrorOf;
using core_test::RaisedError;
using TEntry = TBTreeFixture::TNodeEntry;

// EntryNo=-1 marks a page refused as a whole, before one of its entries is at fault; failures tied
// to an entry carry its number instead, as in the separator test below.
std::string Integrity(int32_t pageNo) {
    return "Index integrity violated. PageNo=" + std::to_string(pageNo) + " EntryNo=-1";
}

// The bytes of every allocated page.
std::map<int32_t, core_test::Bytes> Snapshot(TBTreeFixture& f) {
    // Pages that are not allocated are left out, so a page freed or allocated by an operation
    // shows as a missing or extra key and a changed byte as a different value. Comparing two maps
    // therefore covers both.
    std::map<int32_t, core_test::Bytes> pages;
    for (int32_t n = 0; n <= f.Pages.LastAllocatedPageNo(); ++n)
        if (f.Pages.IsPageAllocated(n)) pages[n] = f.NodeBytes(n, 0, f.Pages.PageSize());
    return pages;
}

// The operations that read the tree from its root, each through its first child.
std::vector<std::pair<const char*, std::function<void(TBTreeFixture&)>>> Operations() {
    // Key 7 lies between the separators 0 and 9 that WriteTwoLeaves puts in the root, so the
    // insert descends into the left leaf. An operation added here must also reach the first child,
    // or the cases that damage a child would raise nothing for it.
    return {
        {"insert", [](TBTreeFixture& f) { f.InsertInt(7, Rid(70)); }},
        {"delete", [](TBTreeFixture& f) { f.DeleteInt(9, Rid(9)); }},
        {"first position", [](TBTreeFixture& f) { f.Leaves(); }},
        {"check", [](TBTreeFixture& f) { f.Index->CheckIntegrity(f.Session); }},
        {"record number", [](TBTreeFixture& f) { f.Index->GetRecordIDByRecNo(f.Session, 3, nullptr); }},
        {"scan", [](TBTreeFixture& f) { f.Scan(nullptr, nullptr, true); }},
        {"drop", [](TBTreeFixture& f) { f.Index->DropIndex(f.Session); }},
    };
}

// The page answered need not be the page changed: the unallocated child is written into root page
// 0, yet the error names page 40, where the descent ends.
struct TCorruptCase {
    const char* Name;
    // Writes the tree; answers the page whose check fails.
    std::function<int32_t(TBTreeFixture&)> Write;
};

// A root over two leaves, the leaves' pages given.
void WriteTwoLeaves(TBTreeFixture& f, int32_t root, int32_t left, int32_t right, bool rootFlag = true,
                    bool childRootFlag = false) {
    // Leaf entries carry a record id and child 0, inner entries a child page and an empty record
    // id; -1 means no neighbour. With default flags the tree is consistent: 1 and 3 on the left, 9
    // and 11 on the right, under separators 0 and 9 that do not exceed the first key of their
    // leaf.
    const auto k = TBTreeFixture::IntKey;
    f.WriteNode(left, childRootFlag, true, -1, right, {{k(1), 0, Rid(1)}, {k(3), 0, Rid(3)}});
    f.WriteNode(right, false, true, left, -1, {{k(9), 0, Rid(9)}, {k(11), 0, Rid(11)}});
    f.WriteNode(root, rootFlag, false, -1, -1, {{k(0), left, {}}, {k(9), right, {}}});
}

TEST(CorruptIndexes, ANodeThatFailsItsChecksIsRefusedBeforeAnyEntryIsRead) {
    const std::vector<TCorruptCase> cases = {
        {"entry count 1000",
         [](TBTreeFixture& f) {
             WriteTwoLeaves(f, 0, 1, 2);
             // The root holds two entries; a reader that went by the count of 1000 would take the
             // bytes behind them for entries.
             qr4_btree_node::WriteUInt16(f.Pages.DataPtr(0) + 14, 1000);
             return 0;
         }},
        {"key prefix size 4",
         [](TBTreeFixture& f) {
             WriteTwoLeaves(f, 0, 1, 2);
             qr4_btree_node::WriteUInt16(f.Pages.DataPtr(0) + 12, 4);
             return 0;
         }},
        {"IsLeaf 2",
         [](TBTreeFixture& f) {
             WriteTwoLeaves(f, 0, 1, 2);
             f.Pages.DataPtr(0)[1] = 2;
             return 0;
         }},
        {"the root's IsRoot 0", [](TBTreeFixture& f) { WriteTwoLeaves(f, 0, 1, 2, false); return 0; }},
        {"a child's IsRoot 1", [](TBTreeFixture& f) { WriteTwoLeaves(f, 0, 1, 2, true, true); return 1; }},
        {"a child page not allocated",
         [](TBTreeFixture& f) {
             WriteTwoLeaves(f, 0, 1, 2);
             // Entries start at byte 18 and an integer key takes five bytes, a flag and the value,
             // so 18 + 5 is the child page of entry 0. The test allocates three pages, 0 to 2, so
             // page 40 does not exist.
             qr4_btree_node::WriteInt32(f.Pages.DataPtr(0) + 18 + 5, 40);
             return 40;
         }},
    };
    for (const TCorruptCase& c : cases) {
        for (const auto& [name, operation] : Operations()) {
            SCOPED_TRACE(std::string(c.Name) + ", " + name);
            // A new tree for each pair of damage and operation keeps one operation's effects out
            // of the next comparison.
            TBTreeFixture f;
            for (int i = 0; i < 3; ++i) f.NewPageNo();
            const int32_t failing = c.Write(f);
            f.SetRoot(0);
            // Taken after the damage, so the damaged bytes are part of what must stay unchanged.
            const auto before = Snapshot(f);
            const RaisedError raised = ErrorOf([&] { operation(f); });
            EXPECT_EQ(raised, Error(20079, Integrity(failing)));
            // Applying after the error brings out changes the operation may have made before it
            // stopped; without it they could stay pending and go unnoticed.
            f.Apply();
            EXPECT_EQ(Snapshot(f), before);
        }
    }
}

// The right links run 1, 2, 1 and so on. Record number 100 lies far beyond the four entries, so
// the walk cannot end by finding it and has to notice that it is back at a leaf it has passed.
TEST(CorruptIndexes, LeavesLinkedInACircleStopTheWalk) {
    TBTreeFixture f;
    for (int i = 0; i < 3; ++i) f.NewPageNo();
    WriteTwoLeaves(f, 0, 1, 2);
    qr4_btree_node::WriteInt32(f.Pages.DataPtr(2) + 6, 1);  // the right leaf's right is the left one
    f.SetRoot(0);
    const RaisedError raised = ErrorOf([&] { f.Index->GetRecordIDByRecNo(f.Session, 100, nullptr); });
    EXPECT_EQ(raised.Code, 20080);
    // Just the start of the message is compared, which leaves open at which leaf the circle is
    // noticed.
    EXPECT_EQ(raised.Message.rfind("Index integrity violated. Circular links. PageNo=", 0), 0u) << raised.Message;
}

// Entry 0 of inner page 1 points to page 1 itself, so a drop that descends before it frees would
// come back to the same page. Both the drop and the check name that entry, with codes 20080 and
// 20032.
TEST(CorruptIndexes, AnInnerNodeThatIsItsOwnChildIsNeverFreedTwice) {
    TBTreeFixture f;
    for (int i = 0; i < 3; ++i) f.NewPageNo();
    const auto k = TBTreeFixture::IntKey;
    f.WriteNode(1, false, false, -1, 2, {{k(0), 1, {}}});
    f.WriteNode(2, false, true, 1, -1, {{k(9), 0, Rid(9)}});
    f.WriteNode(0, true, false, -1, -1, {{k(0), 1, {}}, {k(9), 2, {}}});
    f.SetRoot(0);
    EXPECT_EQ(ErrorOf([&] { f.Index->DropIndex(f.Session); }),
              Error(20080, "Index integrity violated. Circular links. PageNo=1 EntryNo=0"));
    f.Apply();
    // All three pages are still there after the apply: the refused drop has freed none, and the
    // check that follows can read the same tree.
    EXPECT_EQ(f.Pages.PageCount(), 3);
    EXPECT_EQ(ErrorOf([&] { f.Index->CheckIntegrity(f.Session); }),
              Error(20032, "Index integrity violated. Circular links. PageNo=1 EntryNo=0"));
}

TEST(CorruptIndexes, TheCheckFindsEverySeparatorOutOfPlace) {
    TBTreeFixture f;
    for (int i = 0; i < 3; ++i) f.NewPageNo();
    WriteTwoLeaves(f, 0, 1, 2);
    // Child 1 begins with 9, below its separator 10.
    qr4_btree_node::WriteInt32(f.Pages.DataPtr(0) + 18 + 9 + 1, 10);
    f.SetRoot(0);
    // The changed bytes are the key of entry 1: 18 for the header, 9 for entry 0 (five of key,
    // four of child page) and 1 for the key's flag byte.
    EXPECT_EQ(ErrorOf([&] { f.Index->CheckIntegrity(f.Session); }),
              Error(20031, "Index integrity violated. PageNo=0 EntryNo=1"));
    // The last key of child 0 above separator 1.
    qr4_btree_node::WriteInt32(f.Pages.DataPtr(0) + 18 + 9 + 1, 2);
    // The left leaf ends with 3, above the new separator 2. The error names entry 1 again, but the
    // code 20030 tells this side of the separator from the other.
    EXPECT_EQ(ErrorOf([&] { f.Index->CheckIntegrity(f.Session); }),
              Error(20030, "Index integrity violated. PageNo=0 EntryNo=1"));
}

TEST(CorruptIndexes, TextKeysInAnotherOrderAreReportedAndStillRead) {
    TBTreeFixture f({{"C", bftVarchar, 8}}, {{"C"}});
    f.NewPageNo();
    // Byte order, as another system may have written it: every upper-case key first.
    std::vector<TEntry> entries;
    for (const char* prefix : {"K", "k"})
        for (int32_t n = 0; n < 50; ++n) {
            std::string text = prefix + std::to_string(100 + n);
            // One flag byte, eight characters and a terminator make ten bytes; the zero fill
            // supplies the terminator and the padding behind the four characters.
            std::vector<uint8_t> key(10, 0);
            std::copy(text.begin(), text.end(), key.begin() + 1);
            entries.push_back({key, 0, Rid(static_cast<int32_t>(entries.size()))});
        }
    f.WriteNode(0, true, true, -1, -1, entries);
    f.SetRoot(0);
    // The order K100 to K149, then k100 to k149 fails the check, while the walk over the leaves
    // still returns all 100 entries.
    EXPECT_EQ(ErrorOf([&] { f.Index->CheckIntegrity(f.Session); }).Code, 20028);
    EXPECT_EQ(f.Leaves().size(), 100u);
}

}  // namespace
}  // namespace qr4

// ---- In a database file ----

namespace qr4_tables_test {
namespace {

class CorruptDiskIndexes : public DiskTableTest {
protected:
    qr4::btree_test::TBTreeCreatorScope Creator;

    // Table T of one integer N indexed by IX_N, keys 0..399 inserted; its index, open.
    qr4::TQR4BTreeIndex* IndexOfFourHundredInts() {
        const CoreFields fields = {{"N", qr4::aftInteger}};
        qr4::TQR4IndexDefs indexes;
        qr4::TQR4IndexDef* def = indexes.AddCreated();
        def->SetName("IX_N");
        def->SetColumnCount(1);
        def->GetColumn(0).FieldName = "N";
        qr4::TQR4DiskTableData* table = Create("T", fields, &indexes);
        TTableCursor* c = Open(table, fields, Session1.get());
        InsertInts(c, 0, 400);
        // The id is read from the table's own definitions after the creation, not from the local
        // def. The cast below relies on the index being a B-tree.
        const int32_t indexID = table->IndexManager()->IndexDefs().GetIndexDef(0)->ObjectID;
        return static_cast<qr4::TQR4BTreeIndex*>(table->IndexManager()->OpenIndex(indexID));
    }
};

TEST_F(CorruptDiskIndexes, AChildPageBeyondTheFileIsRefused) {
    qr4::TQR4BTreeIndex* index = IndexOfFourHundredInts();
    const int32_t root = index->RootPageNo();
    ASSERT_GE(root, 3);
    const int32_t session = Session1->SessionID();
    {
        qr4::TQR4Page* page = Pages()->GetPage(session, root);
        ASSERT_EQ(page->PageBuffer()[1], 0);  // an inner node
        // Offset 18 + 9 + 5 skips the header, entry 0 and the key of entry 1, and so hits the
        // second child page.
        qr4::qr4_btree_node::WriteInt32(page->PageBuffer() + 18 + 9 + 5, 1000000);
        page->SetIsDirty(true);
        Pages()->PutPage(page);
        Pages()->ApplyChanges(session);
    }
    qr4::TQR4KeyPath path;
    EXPECT_EQ(ErrorOf([&] { index->GotoLastPosition(session, path); }),
              Error(20079, "Index integrity violated. PageNo=1000000 EntryNo=-1"));
    // The way to the first position goes through entry 0, which is untouched, so the damage stops
    // just the descents that need the bad child.
    EXPECT_TRUE(index->GotoFirstPosition(session, path));
}

// A kept path whose leaf is no page the file holds for tables (beyond its pages, below
// the first page a table can have, no page at all) gives no step from it: the caller
// then takes the path from the root. The kept position and the record are left as they were.
TEST_F(CorruptDiskIndexes, AKeptLeafOutsideTheTablePagesGivesNoHeldStep) {
    qr4::TQR4BTreeIndex* index = IndexOfFourHundredInts();
    const int32_t session = Session1->SessionID();
    const qr4::TQR4RecordID held{5, 1};
    index->KeyPathCache().GetKeyPath(session, held, true);
    for (const int32_t pageNo : {1000000, 2, 0, -1}) {
        qr4::TQR4KeyPath path;
        path.AddItem(pageNo, 1, 5);
        index->KeyPathCache().SetKeyPath(session, held, path, true);
        for (const qr4::TQR4GetRecordMode mode : {qr4::grmNext, qr4::grmPrior}) {
            qr4::TQR4NavigationInfo info;
            info.SessionID = session;
            info.RecordID = held;
            info.GetRecordMode = mode;
            EXPECT_FALSE(index->StepFromHeldPosition(session, info)) << pageNo;
            // The caller starts again from the root with this same info, so a refused step must
            // not have moved the record or altered the mode.
            EXPECT_EQ(info.RecordID, held) << pageNo;
            EXPECT_EQ(info.GetRecordMode, mode) << pageNo;
            qr4::TQR4KeyPath kept;
            ASSERT_TRUE(index->KeyPathCache().ReadPath(session, held, kept)) << pageNo;
            ASSERT_EQ(kept.Count, 1);
            EXPECT_EQ(kept.Last().PageNo, pageNo);
            EXPECT_EQ(kept.Last().EntryNo, 1);
        }
    }
}

}  // namespace
}  // namespace qr4_tables_test
