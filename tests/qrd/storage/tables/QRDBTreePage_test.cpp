/*
 * Checks B-tree index pages both byte by byte and as whole trees over one integer column. The
 * single-leaf tests insert entries through the index or the page's controller, then compare raw
 * bytes, error codes and search positions. The split and merge tests insert and delete through the
 * fixture, or write nodes by hand, then read the root, follow its child page numbers and compare
 * entry counts, separators and neighbour links. Their key counts are built around a leaf capacity
 * of 370 entries, so a change to the entry or header size shifts the expected numbers.
 */
#include "qrd/storage/tables/QRDBTreePage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "qrd/foundation/QRDValueBytes.h"
#include "tests/qrd/foundation/RaisedError.h"
#include "tests/qrd/storage/tables/BTreeTestSupport.h"

namespace qrd {
namespace {

using btree_test::TBTreeFixture;
using test_support::Raised;
using Bytes = std::vector<uint8_t>;

std::unique_ptr<TBTreeFixture> IntIndex() {
    return std::make_unique<TBTreeFixture>(std::vector<core_test::TFieldSpec>{{u"K", aftInteger, 0}},
                                           std::vector<btree_test::TColumn>{{u"K"}});
}

// Builds the stored form of a non-null key: byte 0 stays 0 as the null marker and the value
// follows in little-endian order, so 7 becomes 00 07 00 00 00. Negative values go in as their
// unsigned bit pattern.
Bytes IntKey(int32_t v) {
    Bytes key(5, 0);
    WriteUInt32LE(key.data() + 1, static_cast<uint32_t>(v));
    return key;
}

// Collects the keys in the order the leaves hold them, so one vector comparison catches lost,
// doubled and misplaced entries.
std::vector<int32_t> LeafInts(TBTreeFixture& F) {
    std::vector<int32_t> result;
    for (const auto& entry : F.Leaves()) result.push_back(TBTreeFixture::IntOf(entry.Key));
    return result;
}

TEST(BTreePage, AFreshRootAndALeafEntryHaveTheirBytes) {
    auto f = IntIndex();
    {
        TQRDBTreePage page = f->Index->AddBTreePage(0, 1);
        page.InitAsRoot();
        EXPECT_EQ(Bytes(page.PageBuffer(), page.PageBuffer() + 18),
                  (Bytes{0x01, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x05, 0x00, 0x00,
                         0x00, 0x00, 0x00}));
        // Five key bytes plus a six-byte record reference make 11. The entries start right behind
        // the 18 header bytes compared above.
        EXPECT_EQ(page.EntrySize(), 11);
        EXPECT_EQ(page.EntriesOffset(), 18);
    }
    f->InsertInt(7, {3, 2});
    TQRDBTreePage root = f->Index->GetBTreePage(0, f->Index->RootPageNo(), 1);
    EXPECT_EQ(root.EntryCount(), 1);
    // One whole entry: null marker 0, key 7 in four bytes, then the record id as page number 3 in
    // four bytes and its second part 2 in two bytes.
    EXPECT_EQ(Bytes(root.PageBuffer() + 18, root.PageBuffer() + 29),
              (Bytes{0x00, 0x07, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x00}));
    EXPECT_EQ(f->Def.RootPageNo, -1);  // the caller's definition; the index keeps its own
    EXPECT_EQ(f->Index->IndexDef()->RootPageNo, root.PageNo());
}

TEST(BTreePage, ANullKeyPartIsTheByteOneWithZeroValueBytes) {
    auto f = IntIndex();
    // The value is set before the null flag so that leftover bytes 77 77 would show up in the key
    // if a null part were not written as zeros.
    f->Record->SetInt(0, 0x7777);
    f->Record->SetNull(0, true);
    f->Insert({1, 0});
    const auto leaves = f->Leaves();
    ASSERT_EQ(leaves.size(), 1u);
    EXPECT_EQ(leaves[0].Key, (Bytes{1, 0, 0, 0, 0}));
}

TEST(BTreePage, AnEntryInsertedAtAPositionMovesTheLaterOnesAndANullKeyIsZeroed) {
    auto f = IntIndex();
    TQRDBTreePage page = f->Index->AddBTreePage(0, 1);
    page.InitAsRoot();
    // Each reference starts with a different byte, so the checks below can tell whether a
    // reference moved together with its key.
    const uint8_t ref1[6] = {1, 0, 0, 0, 0, 0}, ref2[6] = {2, 0, 0, 0, 0, 0}, ref3[6] = {3, 0, 0, 0, 0, 0},
                  ref4[6] = {4, 0, 0, 0, 0, 0};
    const Bytes ten = IntKey(10), thirty = IntKey(30), twenty = IntKey(20);
    page.Controller().InsertEntryAt(ten.data(), ref1, 0);     // into an empty leaf
    page.Controller().InsertEntryAt(thirty.data(), ref2, 1);  // at the end
    page.Controller().InsertEntryAt(twenty.data(), ref3, 1);  // between: 30 moves up
    ASSERT_EQ(page.EntrySize(), 11);
    // Copies key and reference as one block of 11 bytes, which is the entry size asserted just
    // above.
    const auto entry = [&](int32_t No) { return Bytes(page.GetPKey(No), page.GetPKey(No) + 11); };
    const auto with = [](Bytes Key, const uint8_t* Reference) {
        Key.insert(Key.end(), Reference, Reference + 6);
        return Key;
    };
    EXPECT_EQ(page.EntryCount(), 3);
    EXPECT_EQ(entry(0), with(ten, ref1));
    EXPECT_EQ(entry(1), with(twenty, ref3));
    EXPECT_EQ(entry(2), with(thirty, ref2));
    // Stale bytes where the next entry goes: a key-less entry zeroes its key prefix.
    std::fill(page.GetPKey(3), page.GetPKey(3) + 11, 0x5A);
    // Position 3 equals the entry count, so nothing is moved over the stale bytes; only the insert
    // itself can clear the five key bytes. The reference is still written behind them.
    page.Controller().InsertEntryAt(nullptr, ref4, 3);
    EXPECT_EQ(page.EntryCount(), 4);
    EXPECT_EQ(entry(2), with(thirty, ref2));
    EXPECT_EQ(entry(3), (Bytes{0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0}));
}

TEST(BTreePage, NodeOnlyOperationsOnALeafAreInternalErrors) {
    auto f = IntIndex();
    f->InsertInt(1, {1, 0});
    TQRDBTreePage root = f->Index->GetBTreePage(0, f->Index->RootPageNo(), 1);
    TQRDKeyPath path;
    const Bytes key = IntKey(1);
    const uint8_t reference[4] = {};
    // With a single entry the root is still a leaf, and the call is refused with an error instead
    // of writing a child reference among record references.
    const auto insert = Raised([&] { root.InsertNodeEntry(0, key.data(), reference, path); });
    EXPECT_EQ(insert.code, 20020);
    EXPECT_EQ(insert.message, "Internal index error - Native error: 20020");
    EXPECT_EQ(Raised([&] { root.DeleteNodeEntry(0, path, true); }).code, 20024);
    // Removes the only entry, so the next delete at the same position meets an empty page and
    // raises its own error, 20025.
    root.Controller().DeleteEntryAt(0);
    const auto empty = Raised([&] { root.Controller().DeleteEntryAt(0); });
    EXPECT_EQ(empty.code, 20025);
    EXPECT_EQ(empty.message, "Index error: page is empty - Native error: 20025");
}

// The leaf holds 1, 2, 2, 2, 3 at positions 0 to 4. The searched keys lie below all entries (0),
// on the duplicates (2) and above all entries (4). For key 2, equal spans 1 to 3, lower ends at 0,
// greater starts at 4, and lower-or-equal spans 0 to 3.
TEST(BTreeLeafSearches, FindTheFirstAndLastEntryOfEachCondition) {
    auto f = IntIndex();
    uint16_t id = 0;
    // The running id gives the three equal keys different record ids, so they are separate
    // entries.
    for (int32_t v : {1, 2, 2, 2, 3}) f->InsertInt(v, {v, ++id});
    TQRDBTreePage leaf = f->Index->GetBTreePage(0, f->Index->RootPageNo(), 1);
    ASSERT_EQ(leaf.EntryCount(), 5);
    struct Case {
        TQRDSearchCondition Condition;
        int32_t Key;
        int32_t First;  // -1: nothing found
        int32_t Last;
    };
    const std::vector<Case> cases = {
        {scNone, 0, 0, 4},         {scEqual, 0, -1, -1},       {scEqual, 2, 1, 3},
        {scEqual, 4, -1, -1},      {scLower, 0, -1, -1},       {scLower, 2, 0, 0},
        {scLower, 4, 0, 4},        {scGreater, 0, 0, 4},       {scGreater, 2, 4, 4},
        {scGreater, 4, -1, -1},    {scLowerEqual, 0, -1, -1},  {scLowerEqual, 2, 0, 3},
        {scLowerEqual, 4, 0, 4},   {scGreaterEqual, 0, 0, 4},  {scGreaterEqual, 2, 1, 4},
        {scGreaterEqual, 4, -1, -1},
    };
    for (const Case& c : cases) {
        const Bytes key = IntKey(c.Key);
        for (bool first : {true, false}) {
            TQRDKeyPath path;
            const bool found = first ? leaf.Controller().FindFirstByCondition(key.data(), c.Condition, path)
                                     : leaf.Controller().FindLastByCondition(key.data(), c.Condition, path);
            const int32_t expected = first ? c.First : c.Last;
            EXPECT_EQ(found, expected != -1) << int(c.Condition) << " " << c.Key << " " << first;
            if (found && expected != -1) {
                // The root is itself the leaf here, so the path has its position at level 0.
                EXPECT_EQ(path.Item(0).EntryNo, expected) << int(c.Condition) << " " << c.Key;
            }
        }
    }
    uint8_t state = 0;
    const Bytes two = IntKey(2);
    // The arguments are key, low bound, resulting state and mode. Mode 0 gives the first of the
    // equal entries, position 1, and mode 1 below gives the last, position 3.
    EXPECT_EQ(leaf.Controller().FindKeyPosition(two.data(), 0, state, 0), 1);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(leaf.Controller().FindKeyPosition(two.data(), 0, state, 1), 3);
    const Bytes five = IntKey(5);
    // A key above all entries gives the entry count, 5, which is the place where it would be
    // inserted.
    EXPECT_EQ(leaf.Controller().FindKeyPosition(five.data(), 0, state, 2), 5);
    EXPECT_EQ(state, 2);
    // A low bound past the last entry answers there without a probe.
    EXPECT_EQ(leaf.Controller().FindKeyPosition(two.data(), 5, state, 0), 5);
    EXPECT_EQ(state, 2);
}

// The leaf holds 1, 2, 2, 5, 5, 5 at positions 0 to 5. A low bound hides the entries before it:
// key 5 from bound 4 in mode 0 gives 4, although the first 5 is at 3. Key 4 belongs at 3, but from
// bound 4 the answer is 4, not found. Key 1 from bound 6 is not found, although it exists at 0.
TEST(BTreeLeafSearches, KeyPositionsAtTheEndsOfALeafWithDuplicates) {
    auto f = IntIndex();
    uint16_t id = 0;
    for (int32_t v : {1, 2, 2, 5, 5, 5}) f->InsertInt(v, {v, ++id});
    TQRDBTreePage leaf = f->Index->GetBTreePage(0, f->Index->RootPageNo(), 1);
    ASSERT_EQ(leaf.EntryCount(), 6);
    // Mode 0: the first equal entry, 1: the last, 2: any. State 1 found, 2 not found.
    const struct {
        int32_t Key;
        int32_t LowBound;
        uint8_t Mode;
        int32_t Position;
        uint8_t State;
    } cases[] = {
        {6, 0, 0, 6, 2}, {6, 5, 2, 6, 2}, {5, 0, 0, 3, 1}, {5, 0, 1, 5, 1}, {5, 4, 0, 4, 1},
        {5, 5, 0, 5, 1}, {4, 0, 0, 3, 2}, {4, 4, 1, 4, 2}, {0, 0, 0, 0, 2}, {2, 0, 0, 1, 1},
        {2, 0, 1, 2, 1}, {3, 0, 2, 3, 2}, {1, 6, 0, 6, 2},
    };
    for (const auto& c : cases) {
        const Bytes key = IntKey(c.Key);
        // Starts at a value that is neither found nor not found, so a call that left the state
        // unset would fail the check.
        uint8_t state = 0;
        EXPECT_EQ(leaf.Controller().FindKeyPosition(key.data(), c.LowBound, state, c.Mode), c.Position)
            << c.Key << " " << c.LowBound << " " << int(c.Mode);
        EXPECT_EQ(state, c.State) << c.Key << " " << c.LowBound << " " << int(c.Mode);
    }
}

// A page's own buffer is of its page's size: none is left enlarged by a split (a
// borrowed buffer is the page manager's).
bool FitsItsPage(const TQRDPage& Page) { return !Page.OwnBuffer() || Page.HasOwnPageSizeBuffer(); }

TEST(BTreeSplits, AFullRootLeafSplitsIntoTwoLinkedLeavesUnderTheSameRootPage) {
    auto f = IntIndex();
    // Steps of ten leave gaps between the keys, which the second half of the test fills to
    // overflow the left leaf. The 370 entries of 11 bytes and the 18 header bytes take 4088 bytes;
    // one more would need 4099.
    for (int32_t i = 1; i <= 370; ++i) f->InsertInt(i * 10, {i, 0});
    const int32_t rootPageNo = f->Index->RootPageNo();
    {
        TQRDBTreePage root = f->Index->GetBTreePage(0, rootPageNo, 1);
        EXPECT_TRUE(root.IsLeaf());
        EXPECT_EQ(root.EntryCount(), 370);  // exactly full
    }
    f->InsertInt(3710, {371, 0});
    // The root keeps its page number when it splits: its entries go to two other pages and the
    // root page becomes the inner node above them.
    EXPECT_EQ(f->Index->RootPageNo(), rootPageNo);
    int32_t a = 0;
    int32_t b = 0;
    {
        TQRDBTreePage root = f->Index->GetBTreePage(0, rootPageNo, 1);
        EXPECT_FALSE(root.IsLeaf());
        EXPECT_TRUE(root.IsRoot());
        ASSERT_EQ(root.EntryCount(), 2);
        // The leftmost separator is a zero key, not the lowest key 10. The second is the first key
        // of the right leaf: 185 entries from 10 to 1850 stay left, so the right one starts at
        // 1860.
        EXPECT_EQ(Bytes(root.GetPKey(0), root.GetPKey(0) + 5), Bytes(5, 0));
        EXPECT_EQ(Bytes(root.GetPKey(1), root.GetPKey(1) + 5), IntKey(1860));
        // In an inner node the reference holds the child's page number in its first four bytes.
        a = static_cast<int32_t>(ReadUInt32LE(root.GetPReference(0)));
        b = static_cast<int32_t>(ReadUInt32LE(root.GetPReference(1)));
    }
    {
        TQRDBTreePage left = f->Index->GetBTreePage(0, a, 1);
        TQRDBTreePage right = f->Index->GetBTreePage(0, b, 1);
        EXPECT_EQ(left.EntryCount(), 185);
        EXPECT_EQ(right.EntryCount(), 186);
        EXPECT_FALSE(left.IsRoot());
        EXPECT_TRUE(left.IsLeaf());
        EXPECT_EQ(left.RightPageNo(), b);
        EXPECT_EQ(right.LeftPageNo(), a);
        EXPECT_EQ(left.LeftPageNo(), -1);
        EXPECT_EQ(right.RightPageNo(), -1);
        // The split root held one entry over its page; it fits its page again.
        EXPECT_TRUE(FitsItsPage(*f->Index->GetBTreePage(0, rootPageNo, 1).Page()));
    }
    // Fill the left leaf and split it: the new node goes between it and its neighbour.
    for (int32_t i = 1; i <= 185; ++i) f->InsertInt(i * 10 + 1, {1000 + i, 0});
    // The loop brought the left leaf back to 370 entries, its highest key 1851 still being below
    // the separator 1860. Key 12 is therefore the entry that overflows it.
    f->InsertInt(12, {2000, 0});
    TQRDBTreePage root = f->Index->GetBTreePage(0, rootPageNo, 1);
    ASSERT_EQ(root.EntryCount(), 3);
    // The new node takes position 1, and the two old children keep their page numbers on either
    // side of it.
    const int32_t c = static_cast<int32_t>(ReadUInt32LE(root.GetPReference(1)));
    EXPECT_EQ(static_cast<int32_t>(ReadUInt32LE(root.GetPReference(0))), a);
    EXPECT_EQ(static_cast<int32_t>(ReadUInt32LE(root.GetPReference(2))), b);
    TQRDBTreePage left = f->Index->GetBTreePage(0, a, 1);
    TQRDBTreePage middle = f->Index->GetBTreePage(0, c, 1);
    TQRDBTreePage right = f->Index->GetBTreePage(0, b, 1);
    EXPECT_EQ(left.EntryCount(), 185);
    EXPECT_EQ(middle.EntryCount(), 186);
    EXPECT_EQ(left.RightPageNo(), c);
    EXPECT_EQ(middle.LeftPageNo(), a);
    EXPECT_EQ(middle.RightPageNo(), b);
    EXPECT_EQ(right.LeftPageNo(), c);
    // The left leaf keeps 10, 11, 12 and the pairs from 20, 21 up to 920, 921, which are 185
    // entries. The middle leaf starts at 930, and that must also be its separator in the root.
    EXPECT_EQ(Bytes(root.GetPKey(1), root.GetPKey(1) + 5), Bytes(middle.GetPKey(0), middle.GetPKey(0) + 5));
    EXPECT_TRUE(FitsItsPage(*left.Page()));
    f->Index->CheckIntegrity(0);
}

TEST(BTreeMerges, AnUnderfilledLeafMergesLeftAndTheTreeKeepsItsHeight) {
    auto f = IntIndex();
    for (int32_t i = 1; i <= 371; ++i) f->InsertInt(i, {i, 0});
    ASSERT_EQ(f->Height(), 2);
    // Inserting 371 keys left 185 and 186 entries. After this delete both leaves hold 185, and
    // their 370 entries exactly fill one page.
    f->DeleteInt(371, {371, 0});  // the right leaf: 185 entries, both fit one page
    {
        TQRDBTreePage root = f->Index->GetBTreePage(0, f->Index->RootPageNo(), 1);
        // The merge leaves the root with one child. It is not folded back into a leaf, which is
        // why the height stays at 2.
        EXPECT_EQ(root.EntryCount(), 1);
        EXPECT_FALSE(root.IsLeaf());
    }
    EXPECT_EQ(f->Height(), 2);
    std::vector<int32_t> expected;
    for (int32_t i = 1; i <= 370; ++i) expected.push_back(i);
    EXPECT_EQ(LeafInts(*f), expected);
    f->Index->CheckIntegrity(0);
    // A leaf without neighbours stays, down to no entries.
    for (int32_t i = 1; i <= 370; ++i) f->DeleteInt(i, {i, 0});
    EXPECT_TRUE(LeafInts(*f).empty());
    EXPECT_EQ(f->Height(), 1);  // no first position: the root's only leaf is empty
    TQRDBTreePage root = f->Index->GetBTreePage(0, f->Index->RootPageNo(), 1);
    EXPECT_EQ(root.EntryCount(), 1);
}

// Writes a node by hand: keys, and references that are record ids (leaves) or child
// page numbers (inner nodes).
void WriteNode(TQRDBTreePage& Page, bool Root, bool Leaf, const std::vector<int32_t>& Keys,
               const std::vector<int32_t>& References, int32_t Left, int32_t Right) {
    // Goes first because it writes a fresh root header; the flags and neighbours set before it
    // would be lost.
    Page.InitAsRoot();
    Page.SetIsRoot(Root);
    Page.SetIsLeaf(Leaf);
    Page.SetLeftPageNo(Left);
    Page.SetRightPageNo(Right);
    // Entries are appended by position without a search, so the keys must be given in ascending
    // order, with a reference for each.
    for (size_t i = 0; i < Keys.size(); ++i) {
        const Bytes key = IntKey(Keys[i]);
        uint8_t reference[6] = {};
        WriteUInt32LE(reference, static_cast<uint32_t>(References[i]));
        Page.Controller().InsertEntryAt(key.data(), reference, static_cast<int32_t>(i));
    }
    // Hands the finished page to the index, so that the later lookups by page number find this
    // content.
    Page.Index().UpdateBTreePage(0, Page.Page());
}

// The tree has three levels: the root over W, X and Y, W over A and B, X over C alone, Y over D
// and E. Emptying C must take X out as well, since C is its only child.
TEST(BTreeMerges, AnEmptiedInnerNodeLeavesItsLevelAndTheSeparatorAboveStaysRight) {
    auto f = IntIndex();
    TQRDBTreeIndex& index = *f->Index;
    TQRDPageArray pages(0, 16, 1024);
    f->Table->AddPages(pages, 9, false, 0, dbstIndex, f->Table->TableState().TableState, true);
    auto no = [&](int32_t i) { return pages.PageNoAt(i); };
    index.CreateIndex(0, no(0), f->Def);
    // The names index the nine added pages, so their order and number must match the pages. A to E
    // are leaves, W to Y are inner nodes.
    enum { Root, A, B, C, D, E, W, X, Y };
    // Keys 100 to 469 are 370 entries, which fill B completely, so that C cannot merge to the left
    // and has to join D.
    std::vector<int32_t> bKeys;
    for (int32_t k = 100; k <= 469; ++k) bKeys.push_back(k);
    {
        TQRDBTreePage root = index.GetBTreePage(0, no(Root), 1);
        TQRDBTreePage a(index, f->Table->GetPage(0, no(A), dbstIndex, 0, true, false, false), true, 1);
        TQRDBTreePage b(index, f->Table->GetPage(0, no(B), dbstIndex, 0, true, false, false), true, 1);
        TQRDBTreePage c(index, f->Table->GetPage(0, no(C), dbstIndex, 0, true, false, false), true, 1);
        TQRDBTreePage d(index, f->Table->GetPage(0, no(D), dbstIndex, 0, true, false, false), true, 1);
        TQRDBTreePage e(index, f->Table->GetPage(0, no(E), dbstIndex, 0, true, false, false), true, 1);
        TQRDBTreePage w(index, f->Table->GetPage(0, no(W), dbstIndex, 0, true, false, false), true, 1);
        TQRDBTreePage x(index, f->Table->GetPage(0, no(X), dbstIndex, 0, true, false, false), true, 1);
        TQRDBTreePage y(index, f->Table->GetPage(0, no(Y), dbstIndex, 0, true, false, false), true, 1);
        WriteNode(a, false, true, {5, 10}, {5, 10}, -1, no(B));
        WriteNode(b, false, true, bKeys, bKeys, no(A), no(C));
        WriteNode(c, false, true, {500, 510}, {500, 510}, no(B), no(D));
        WriteNode(d, false, true, {600, 610}, {600, 610}, no(C), no(E));
        WriteNode(e, false, true, {700, 710}, {700, 710}, no(D), -1);
        WriteNode(w, false, false, {0, 100}, {no(A), no(B)}, -1, no(X));
        // The key in X, 550, differs from both C's first key 500 and the root's entry 500 for X,
        // so a wrong choice of separator after the merge becomes visible.
        WriteNode(x, false, false, {550}, {no(C)}, no(W), no(Y));
        WriteNode(y, false, false, {600, 700}, {no(D), no(E)}, no(X), -1);
        WriteNode(root, true, false, {0, 500, 600}, {no(W), no(X), no(Y)}, -1, -1);
    }
    index.CheckIntegrity(0);
    // C keeps only 500 and merges into D. X then has no child and leaves its level, and the root
    // drops from three entries to two.
    f->DeleteInt(510, {510, 0});
    {
        TQRDBTreePage root = index.GetBTreePage(0, no(Root), 1);
        ASSERT_EQ(root.EntryCount(), 2);
        // The separator above Y must fall from 600 to 500, because D now begins with 500. With 550
        // or 600 here, a search for 500 would descend into W and miss it.
        EXPECT_EQ(TBTreeFixture::IntOf(Bytes(root.GetPKey(1), root.GetPKey(1) + 5)), 500);
        EXPECT_EQ(static_cast<int32_t>(ReadUInt32LE(root.GetPReference(0))), no(W));
        EXPECT_EQ(static_cast<int32_t>(ReadUInt32LE(root.GetPReference(1))), no(Y));
        TQRDBTreePage d = index.GetBTreePage(0, no(D), 1);
        // D now holds 500, 600 and 610, and its left neighbour is B because C is gone from the
        // chain.
        EXPECT_EQ(d.EntryCount(), 3);
        EXPECT_EQ(d.LeftPageNo(), no(B));
    }
    index.CheckIntegrity(0);
    TBTreeFixture::TCondition equal(*f, scEqual);
    equal.Key.SetInt(0, 500);
    // Searches from the root, so the moved entry is found only if the separators on the way down
    // are right.
    EXPECT_EQ(f->Scan(&equal.Scan, nullptr, true), (std::vector<TQRDRecordID>{{500, 0}}));
}

TEST(BTreeMerges, TheRootKeepsItsZeroKeyAndLowerSearchesStillFindNegativeKeys) {
    auto f = IntIndex();
    // The 371 keys split into -185 to -1 on the left and 0 to 185 on the right. Deleting 185 lets
    // both halves merge into one leaf under a root with a single entry.
    for (int32_t k = -185; k <= 185; ++k) f->InsertInt(k, {k + 1000, 0});
    f->DeleteInt(185, {1185, 0});
    {
        TQRDBTreePage root = f->Index->GetBTreePage(0, f->Index->RootPageNo(), 1);
        ASSERT_EQ(root.EntryCount(), 1);
        // This zero key is greater than the negative keys below it, so it is no true lower bound
        // for its child. A search must descend through it anyway.
        EXPECT_EQ(Bytes(root.GetPKey(0), root.GetPKey(0) + 5), Bytes(5, 0));
    }
    const Bytes zero = IntKey(0);
    TQRDKeyPath first;
    TQRDKeyPath last;
    {
        TQRDBTreePage root = f->Index->GetBTreePage(0, f->Index->RootPageNo(), 1);
        ASSERT_TRUE(root.FindByCondition(0, true, zero.data(), scLower, first));
        // Below 0 the first entry is -185 and the last is -1. Their record page numbers are the
        // keys plus 1000, 815 and 999, which keeps them positive.
        ASSERT_TRUE(root.FindByCondition(0, false, zero.data(), scLower, last));
    }
    uint8_t reference[6];
    f->Index->GetReferenceAtPosition(0, first, reference);
    EXPECT_EQ(ReadQRDRecordID(reference).PageNo, -185 + 1000);
    f->Index->GetReferenceAtPosition(0, last, reference);
    EXPECT_EQ(ReadQRDRecordID(reference).PageNo, -1 + 1000);
}

}  // namespace
}  // namespace qrd
