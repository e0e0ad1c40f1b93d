// The node controllers: searches on a leaf, splits, merges, the root's collapse and
// the emptying of a tree.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "tests/qr4/core/base/CoreTestSupport.h"
#include "tests/qr4/storage/tables/BTreeSupport.h"

namespace qr4 {
namespace {

using btree_test::IntOf;
using btree_test::Rid;
using btree_test::TBTreeFixture;
using TEntry = TBTreeFixture::TNodeEntry;

// Checks how a B-tree changes shape as keys come and go. Trees are grown by inserts through the
// fixture or written page by page, then one insert or delete forces a split, a merge or a collapse
// of the root. The tests then read nodes back as plain lists of keys and child pages, and most of
// them also run the index's integrity check. Page changes belong to the fixture's session, so the
// tests look at page allocation after Apply. The two constants tell GetPage whether a page is
// expected to be the root or a child.
constexpr TQR4NodeCheck RootCheck{TQR4NodeRole::Root, -1};
constexpr TQR4NodeCheck ChildCheck{TQR4NodeRole::Child, -1};

// ---- Leaf searches ----

struct TLeafSearchCase {
    TQR4SearchCondition Condition;
    int32_t Key;
    int32_t First;  // -1: not found
    // Entry numbers count from 0. A case has -1 here when First is -1 too, so it is a miss in both
    // directions or in neither.
    int32_t Last;
};

// The keys 1 2 2 2 3 take entries 0 to 4. The run of equal keys makes the two directions differ:
// for scEqual 2 the first match is entry 1 and the last is entry 3, while scLower 2 leaves just
// entry 0. scNone ignores the key and spans the whole leaf.
TEST(QR4BTreeLeafController, FindsTheFirstAndLastEntryMeetingEachCondition) {
    TBTreeFixture f;
    for (int32_t key : {1, 2, 2, 2, 3}) f.InsertInt(key, Rid(key));
    const std::vector<TLeafSearchCase> cases = {
        {scEqual, 0, -1, -1},       {scEqual, 2, 1, 3},          {scEqual, 4, -1, -1},
        {scLower, 0, -1, -1},       {scLower, 2, 0, 0},          {scLower, 4, 0, 4},
        {scLowerEqual, 0, -1, -1},  {scLowerEqual, 2, 0, 3},     {scLowerEqual, 4, 0, 4},
        {scGreater, 0, 0, 4},       {scGreater, 2, 4, 4},        {scGreater, 4, -1, -1},
        {scGreaterEqual, 0, 0, 4},  {scGreaterEqual, 2, 1, 4},   {scGreaterEqual, 4, -1, -1},
        {scNone, 0, 0, 4},          {scNone, 2, 0, 4},           {scNone, 4, 0, 4},
    };
    // Five entries fit in one node, so the root page 0 is itself the leaf, and each path found
    // below has one level.
    TQR4BTreePage leaf = f.Index->GetPage(f.Session, 0, 1, RootCheck);
    for (const TLeafSearchCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Condition) + " key " + std::to_string(c.Key));
        const auto key = TBTreeFixture::IntKey(c.Key);
        for (bool first : {true, false}) {
            TQR4KeyPath path;
            const bool found = leaf.FindByCondition(f.Session, first, key.data(), c.Condition, path);
            const int32_t expected = first ? c.First : c.Last;
            ASSERT_EQ(found, expected != -1);
            if (found) {
                EXPECT_EQ(path.Count, 1);
                EXPECT_EQ(path.Last().EntryNo, expected);
                EXPECT_EQ(path.Last().EntryCount, 5);
            }
        }
    }
    const auto two = TBTreeFixture::IntKey(2);
    TQR4KeySearchOutcome outcome;
    // Among equal keys the mode picks the entry: Leftmost gives 1, Rightmost 3, and Any may stop
    // at a match between them, here 2.
    EXPECT_EQ(leaf.Controller().SearchKey(two.data(), 0, outcome, TQR4KeySearchMode::Leftmost), 1);
    EXPECT_EQ(leaf.Controller().SearchKey(two.data(), 0, outcome, TQR4KeySearchMode::Rightmost), 3);
    EXPECT_EQ(leaf.Controller().SearchKey(two.data(), 0, outcome, TQR4KeySearchMode::Any), 2);
    EXPECT_EQ(outcome, TQR4KeySearchOutcome::Found);
    const auto four = TBTreeFixture::IntKey(4);
    // A miss still returns a position. Key 4 is above all five entries, so the result is 5, one
    // past the last, and the outcome is what tells it from a hit.
    EXPECT_EQ(leaf.Controller().SearchKey(four.data(), 0, outcome, TQR4KeySearchMode::Any), 5);
    EXPECT_EQ(outcome, TQR4KeySearchOutcome::NotFound);
}

// ---- Splits ----

struct TNodeView {
    bool IsLeaf;
    int32_t Left;
    int32_t Right;
    std::vector<int32_t> Keys;  // inner nodes: the keys of entries 1 ..
    std::vector<int32_t> Refs;  // inner nodes: the children
};

// Copies a node into plain values, so a test can compare it whole and keep it after the page
// changes. The root flag must fit the page, as it chooses the check handed to GetPage.
TNodeView ViewOf(TBTreeFixture& f, int32_t pageNo, bool root) {
    TQR4BTreePage page = f.Index->GetPage(f.Session, pageNo, 1, root ? RootCheck : ChildCheck);
    TNodeView view{page.IsLeaf(), page.LeftPageNo(), page.RightPageNo(), {}, {}};
    for (int32_t i = 0; i < page.EntryCount(); ++i) {
        // A key here is 5 bytes, the Int32 form that IntOf reads. Nodes with longer keys can be
        // viewed only when they are empty, as at the end of the long-key test.
        view.Keys.push_back(IntOf(std::vector<uint8_t>(page.GetPKey(i), page.GetPKey(i) + 5)));
        if (!page.IsLeaf()) view.Refs.push_back(page.NodeController().ChildPageNo(i));
    }
    return view;
}

// Both ends are included: Range(186, 370) has 185 numbers. The upper end must not be more than one
// below the lower, or the size would be negative before its cast.
std::vector<int32_t> Range(int32_t from, int32_t to) {
    std::vector<int32_t> r(static_cast<size_t>(to - from + 1));
    std::iota(r.begin(), r.end(), from);
    return r;
}

// A leaf holds 370 of these keys, so the 371st splits it into 185 and 186 entries. The root stays
// on page 0 and its content moves to pages 1 and 2. The separator 186 is the first key of the
// right leaf; entry 0 of the root shows 0, as no key bounds its child from below.
TEST(QR4BTreeNodeController, AscendingKeysSplitTheRootAndThenTheRightLeaf) {
    TBTreeFixture f;
    f.InsertAscending(371);
    const TNodeView root = ViewOf(f, 0, true);
    EXPECT_FALSE(root.IsLeaf);
    EXPECT_EQ(root.Keys, (std::vector<int32_t>{0, 186}));
    EXPECT_EQ(root.Refs, (std::vector<int32_t>{1, 2}));
    const TNodeView one = ViewOf(f, 1, false);
    EXPECT_EQ(one.Keys, Range(1, 185));
    EXPECT_EQ(one.Right, 2);
    const TNodeView two = ViewOf(f, 2, false);
    EXPECT_EQ(two.Keys, Range(186, 371));
    EXPECT_EQ(two.Left, 1);

    // The right leaf starts with 186 entries and is one over its room at 371, which key 556 brings
    // about. It then splits into 186 .. 370 and 371 .. 556, and the new page must be linked in as
    // the last leaf.
    for (int32_t n = 372; n <= 556; ++n) f.InsertInt(n, Rid(n));
    const TNodeView after = ViewOf(f, 0, true);
    EXPECT_EQ(after.Keys, (std::vector<int32_t>{0, 186, 371}));
    EXPECT_EQ(after.Refs, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(ViewOf(f, 2, false).Keys, Range(186, 370));
    EXPECT_EQ(ViewOf(f, 2, false).Right, 3);
    const TNodeView three = ViewOf(f, 3, false);
    EXPECT_EQ(three.Keys, Range(371, 556));
    EXPECT_EQ(three.Left, 2);
    EXPECT_EQ(three.Right, -1);
    f.Index->CheckIntegrity(f.Session);
}

// With equal keys the newest entry comes first, so the key alone can't name an entry and a delete
// must also match the record id.
TEST(QR4BTreeNodeController, DuplicatesGoInFrontAndDeletesFindTheirRecord) {
    TBTreeFixture f;
    f.InsertInt(5, Rid(1));
    f.InsertInt(5, Rid(2));
    std::vector<btree_test::TLeafEntry> leaves = f.Leaves();
    ASSERT_EQ(leaves.size(), 2u);
    EXPECT_EQ(leaves[0].RecordID, Rid(2));
    // 400 equal keys span two leaves; each delete removes exactly its record.
    TBTreeFixture g;
    // Each insert goes in front, so the ids run downwards along the leaves. With a split into 185
    // and 186 entries as above, 370 .. 186 go left and 185 .. 0 right, which puts the deleted ids
    // 186 and 185 on either side of the border; 399 and 0 are the two ends.
    for (int32_t n = 0; n < 400; ++n) g.InsertInt(7, Rid(n));
    ASSERT_EQ(g.Height(), 2);
    for (int32_t n : {0, 399, 200, 185, 186}) {
        g.DeleteInt(7, Rid(n));
        for (const auto& entry : g.Leaves()) EXPECT_FALSE(entry.RecordID == Rid(n));
    }
    // The loop shows that the wanted records went; 400 - 5 = 395 shows that no others went with
    // them.
    EXPECT_EQ(g.Leaves().size(), 395u);
    g.Index->CheckIntegrity(g.Session);
}

// ---- Merges and collapse ----

TEST(QR4BTreeNodeController, AMergeThatLeavesTheRootOneChildCollapsesIt) {
    // One delete brings the two leaves to 370 entries together, which fit in one node. Key 371
    // starts the merge from the right leaf and key 1 from the left, and both must end with the
    // root as a leaf without neighbours.
    for (int32_t deleted : {371, 1}) {
        SCOPED_TRACE(deleted);
        TBTreeFixture f;
        f.InsertAscending(371);
        f.DeleteInt(deleted, Rid(deleted));
        const TNodeView root = ViewOf(f, 0, true);
        EXPECT_TRUE(root.IsLeaf);
        EXPECT_EQ(root.Keys.size(), 370u);
        EXPECT_EQ(root.Left, -1);
        EXPECT_EQ(root.Right, -1);
        f.Apply();
        EXPECT_EQ(f.Pages.PageCount(), 1);
        EXPECT_FALSE(f.Pages.IsPageAllocated(1));
        EXPECT_FALSE(f.Pages.IsPageAllocated(2));
        f.Index->CheckIntegrity(f.Session);
    }
}

// Long keys leave room for few entries in a page, so 1000 of them need three levels. Deleting in
// another random order makes merges happen at many places in the tree.
TEST(QR4BTreeNodeController, RandomKeysOfThreeLevelsEmptyToOneRootLeaf) {
    TBTreeFixture f({{"C", bftChar, 200}}, {{"C"}});
    ASSERT_EQ(f.Index->KeyRef().KeySize(), 202);
    std::vector<int32_t> keys = Range(0, 999);
    // The fixed seed repeats the same order on every run with one standard library; std::shuffle
    // may order the keys differently in another.
    std::mt19937 random(30);
    std::shuffle(keys.begin(), keys.end(), random);
    char text[16];
    const auto textOf = [&](int32_t n) {
        std::snprintf(text, sizeof text, "%06d", n);
        return std::string(text);
    };
    for (int32_t n : keys) {
        // Insert and Delete take the key from the fixture's record, so the text must be set before
        // each call.
        f.Record->SetText(0, textOf(n));
        f.Insert(Rid(n));
    }
    EXPECT_EQ(f.Height(), 3);
    f.Index->CheckIntegrity(f.Session);
    std::shuffle(keys.begin(), keys.end(), random);
    for (int32_t n : keys) {
        f.Record->SetText(0, textOf(n));
        f.Delete(Rid(n));
        // Checking after each delete shows a broken link or separator at the step that made it,
        // before later merges can hide it.
        f.Index->CheckIntegrity(f.Session);
    }
    EXPECT_EQ(f.Index->RootPageNo(), 0);
    const TNodeView root = ViewOf(f, 0, true);
    EXPECT_TRUE(root.IsLeaf);
    EXPECT_TRUE(root.Keys.empty());
    f.Apply();
    EXPECT_EQ(f.Pages.PageCount(), 1);
}

// A node takes one entry beyond its room in an enlarged buffer until the split that
// follows; the split gives the buffer back at the page's size, so that no node keeps
// more than a page in memory (a disk store parks only such pages). Ascending Int32 keys
// split leaves under a root leaf and then an inner root; shuffled long keys split
// inner nodes below the root too.
TEST(QR4BTreeNodeController, SplitNodesKeepBuffersOfThePageSize) {
    struct TCase {
        bool LongKeys;
        int32_t Count;
        int32_t Height;
    };
    // Ascending Int32 keys leave 185 entries behind at each split, so 3000 of them fill 15 such
    // leaves and a last one of 225, still under a single root.
    for (const TCase c : {TCase{false, 3000, 2}, TCase{true, 1000, 3}}) {
        SCOPED_TRACE(c.LongKeys ? "Char(200), shuffled" : "Int32, ascending");
        TBTreeFixture f = c.LongKeys ? TBTreeFixture({{"C", bftChar, 200}}, {{"C"}}) : TBTreeFixture();
        std::vector<int32_t> keys = Range(1, c.Count);
        if (c.LongKeys) std::shuffle(keys.begin(), keys.end(), std::mt19937(41));
        char text[16];
        for (int32_t n : keys) {
            if (c.LongKeys) {
                std::snprintf(text, sizeof text, "%06d", n);
                f.Record->SetText(0, text);
                f.Insert(Rid(n));
            } else {
                f.InsertInt(n, Rid(n));
            }
        }
        EXPECT_EQ(f.Height(), c.Height);
        f.Index->CheckIntegrity(f.Session);
        int32_t ownBuffers = 0;
        const auto check = [&](const TQR4Page* page) {
            // Pages without a buffer, or with one they do not own, say nothing about what a split
            // gave back and are passed over.
            if (page->PageBuffer() == nullptr || !page->OwnBuffer()) return;
            ++ownBuffers;
            EXPECT_TRUE(page->HasOwnPageSizeBuffer()) << "page " << page->PageNo();
        };
        // The session's changed pages and the shared pages are kept apart, so both lists are
        // walked.
        for (const TQR4Page* page : f.Pages.FindSessionInfo(f.Session)->DirtyPages) check(page);
        for (const TQR4Page* page : f.Pages.SharedPages()) check(page);
        // Guards against a run in which the check skipped nearly every page and so proved nothing.
        EXPECT_GT(ownBuffers, 5);
        if (!c.LongKeys) {
            EXPECT_EQ(f.LeafInts(), Range(1, c.Count));
        }
    }
}

// Hand-made trees: the pages are numbered in the order given.
struct THandTree {
    // Takes the page numbers before any node is written, since neighbours and parents refer to
    // each other by number.
    explicit THandTree(TBTreeFixture& f, int32_t count) {
        for (int32_t i = 0; i < count; ++i) Pages.push_back(f.NewPageNo());
    }
    std::vector<int32_t> Pages;
};

// C is the only child of X and its left neighbour B is full, so the entry left in C after the
// delete has to go right, under Y. X is then empty and must leave both the root and the chain of
// its level.
TEST(QR4BTreeNodeController, AnEmptiedInnerNodeLeavesItsLevelAndSeparatorsStayExact) {
    TBTreeFixture f;
    // Leaves A B C D E, inner nodes W X Y, root.
    THandTree t(f, 9);
    const int32_t A = t.Pages[0], B = t.Pages[1], C = t.Pages[2], D = t.Pages[3], E = t.Pages[4];
    const int32_t W = t.Pages[5], X = t.Pages[6], Y = t.Pages[7], R = t.Pages[8];
    const auto k = TBTreeFixture::IntKey;
    // The arguments after the page number are root flag, leaf flag, left and right neighbour, with
    // -1 for none. An entry holds a key, a child page for inner nodes and a record id for leaves.
    f.WriteNode(A, false, true, -1, B, {{k(5), 0, Rid(5)}, {k(10), 0, Rid(10)}});
    std::vector<TEntry> full;
    // 100 .. 469 are 370 entries, the most a leaf takes, so B has no room for even one more.
    for (int32_t n = 100; n < 470; ++n) full.push_back({k(n), 0, Rid(n)});
    f.WriteNode(B, false, true, A, C, full);
    f.WriteNode(C, false, true, B, D, {{k(500), 0, Rid(500)}, {k(510), 0, Rid(510)}});
    f.WriteNode(D, false, true, C, E, {{k(600), 0, Rid(600)}, {k(610), 0, Rid(610)}});
    f.WriteNode(E, false, true, D, -1, {{k(700), 0, Rid(700)}, {k(710), 0, Rid(710)}});
    f.WriteNode(W, false, false, -1, X, {{k(0), A, {}}, {k(100), B, {}}});
    // The key 550 is above C's first key 500, and the integrity check below still accepts the
    // tree: the first key of an inner node is not used as a bound.
    f.WriteNode(X, false, false, W, Y, {{k(550), C, {}}});
    f.WriteNode(Y, false, false, X, -1, {{k(600), D, {}}, {k(700), E, {}}});
    f.WriteNode(R, true, false, -1, -1, {{k(0), W, {}}, {k(500), X, {}}, {k(600), Y, {}}});
    f.SetRoot(R);
    f.Index->CheckIntegrity(f.Session);

    f.DeleteInt(510, Rid(510));
    const TNodeView root = ViewOf(f, R, true);
    // Y now begins with key 500, so its separator must drop from 600 to 500.
    EXPECT_EQ(root.Keys, (std::vector<int32_t>{0, 500}));
    EXPECT_EQ(root.Refs, (std::vector<int32_t>{W, Y}));
    f.Apply();
    EXPECT_FALSE(f.Pages.IsPageAllocated(X));
    EXPECT_FALSE(f.Pages.IsPageAllocated(C));
    f.Index->CheckIntegrity(f.Session);
    TBTreeFixture::TCondition equal(f, scEqual);
    equal.Key.SetInt(0, 500);
    // With the old separator 600 a search for 500 would go down into W and miss the record.
    EXPECT_EQ(f.Scan(&equal.Scan, nullptr, true), (std::vector<TQR4RecordID>{Rid(500)}));
}

// X and Y have one child each. Deleting 5 empties L1 and with it X, which leaves the root with Y
// alone, and Y with L2 alone. One collapse would stop at an inner root with one child, so it has
// to repeat until the root is the leaf.
TEST(QR4BTreeNodeController, TheRootCollapsesAsLongAsItHasOneChild) {
    TBTreeFixture f;
    THandTree t(f, 5);
    const int32_t L1 = t.Pages[0], L2 = t.Pages[1], X = t.Pages[2], Y = t.Pages[3], R = t.Pages[4];
    const auto k = TBTreeFixture::IntKey;
    f.WriteNode(L1, false, true, -1, L2, {{k(5), 0, Rid(5)}});
    f.WriteNode(L2, false, true, L1, -1, {{k(9), 0, Rid(9)}});
    f.WriteNode(X, false, false, -1, Y, {{k(0), L1, {}}});
    f.WriteNode(Y, false, false, X, -1, {{k(9), L2, {}}});
    f.WriteNode(R, true, false, -1, -1, {{k(0), X, {}}, {k(9), Y, {}}});
    f.SetRoot(R);

    f.DeleteInt(5, Rid(5));
    const TNodeView root = ViewOf(f, R, true);
    EXPECT_TRUE(root.IsLeaf);
    EXPECT_EQ(root.Keys, (std::vector<int32_t>{9}));
    f.Apply();
    EXPECT_EQ(f.Pages.PageCount(), 1);
    // The last entry has no node to merge with, so the root stays as an empty leaf.
    f.DeleteInt(9, Rid(9));
    EXPECT_TRUE(ViewOf(f, R, true).Keys.empty());
}

}  // namespace
}  // namespace qr4
