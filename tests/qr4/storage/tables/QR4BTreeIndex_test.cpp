// The B-tree index object: records entering, moving and leaving, unique keys, the
// key-size limit, building and dropping, and long random runs against a reference.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qr4/core/base/QR4Creators.h"
#include "qr4/storage/pages/QR4MemoryPageManager.h"
#include "qr4/storage/pages/QR4Page.h"
#include "tests/qr4/core/base/CoreTestSupport.h"
#include "tests/qr4/storage/tables/BTreeSupport.h"

namespace qr4 {
namespace {

using btree_test::Rid;
using btree_test::TBTreeCreatorScope;
using btree_test::TBTreeFixture;
using core_test::Error;
using core_test::ErrorOf;

const char* const KeySizeText =
    "Error - invalid index key size = 1356 for index 'IX'. Maximum = 1355, PageSize = 4096";

TQR4IndexDef* AddDef(TBTreeFixture& f, int32_t ObjectID, const std::string& Field, bool Unique = false) {
    TQR4IndexDef* def = f.Table->IndexManager()->IndexDefs().AddCreated();
    def->SetName("IX");
    def->ObjectID = ObjectID;
    def->Unique = Unique;
    def->SetColumnCount(1);
    def->GetColumn(0).FieldName = Field;
    return def;
}

TEST(QR4BTreeIndex, TheFirstRecordMakesTheRootAndTheManagerKeepsIt) {
    TBTreeCreatorScope creator;
    TBTreeFixture f;
    TQR4IndexDef* def = AddDef(f, 77, "N");
    ASSERT_EQ(def->RootPageNo, -1);
    f.Record->SetInt(0, 3);
    f.Cursor->CurrentRecordID = Rid(1);
    f.Table->IndexManager()->InsertRecord(f.Cursor.get());
    EXPECT_EQ(def->RootPageNo, 0);
    EXPECT_EQ(f.Table->IndexManager()->FindOpenIndex(77)->IndexDef()->RootPageNo, 0);
}

TEST(QR4BTreeIndex, AUniqueIndexTakesOneRecordPerKeyAndOneNullKey) {
    TBTreeFixture f({{"N", bftSignedInt32, 0}}, {{"N"}}, true);
    EXPECT_TRUE(f.Index->CanInsertRecord(f.Session, f.Record->Data()));  // no root yet
    f.InsertInt(5, Rid(1));
    btree_test::TKeyRecord other(f.Table->Fields());
    other.SetInt(0, 5);
    EXPECT_FALSE(f.Index->CanInsertRecord(f.Session, other.Data()));
    other.SetInt(0, 6);
    EXPECT_TRUE(f.Index->CanInsertRecord(f.Session, other.Data()));
    f.Record->SetNull(0);
    f.Insert(Rid(2));
    other.SetNull(0);
    EXPECT_FALSE(f.Index->CanInsertRecord(f.Session, other.Data()));
    btree_test::TKeyRecord same(f.Table->Fields());
    same.SetInt(0, 5);
    btree_test::TKeyRecord five(f.Table->Fields());
    five.SetInt(0, 5);
    EXPECT_TRUE(f.Index->CanUpdateRecord(f.Session, five.Data(), same.Data()));
    same.SetNull(0);
    EXPECT_FALSE(f.Index->CanUpdateRecord(f.Session, five.Data(), same.Data()));
    // Not unique: every key is welcome.
    TBTreeFixture plain;
    plain.InsertInt(5, Rid(1));
    EXPECT_TRUE(plain.Index->CanInsertRecord(plain.Session, other.Data()));
}

// ---- The place a unique check keeps for the insert ----

// Pages the index asked for (got, added or removed) since the hook was cleared.
int32_t PageOperations(const TBTreeFixture& f) { return f.Hook.Total(); }

// The unique check of the record's key; true when the key is free.
bool Check(TBTreeFixture& f, int32_t Key, int32_t SessionID = -2) {
    btree_test::TKeyRecord probe(f.Table->Fields());
    probe.SetInt(0, Key);
    return f.Index->CanInsertRecord(SessionID, probe.Data());
}

TEST(QR4BTreeIndex, UniqueChecksKeepThePlaceOfTheInsertAgainstAModel) {
    for (uint32_t seed : {1u, 2u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TBTreeFixture f({{"N", bftSignedInt32, 0}}, {{"N"}}, true);
        std::mt19937 g(seed);
        std::map<int32_t, int32_t> model;  // key -> record number
        int32_t kept = 0;
        for (int32_t step = 1; step <= 4000; ++step) {
            const int32_t key = static_cast<int32_t>(g() % 2500);
            if (model.count(key) > 0 && g() % 4 == 0) {
                f.DeleteInt(key, Rid(model[key]));
                model.erase(key);
                continue;
            }
            const bool free = Check(f, key);
            ASSERT_EQ(free, model.count(key) == 0) << "step " << step;
            if (!free) {
                EXPECT_FALSE(f.Index->InsertPlace().Held());
                continue;
            }
            f.Hook.Clear();
            f.InsertInt(key, Rid(step));
            model[key] = step;
            if (PageOperations(f) == 1) ++kept;
            EXPECT_FALSE(f.Index->InsertPlace().Held());
            if (step % 250 == 0) {
                ASSERT_EQ(ErrorOf([&] { f.Index->CheckIntegrity(f.Session); }).Code, -1) << "step " << step;
                std::vector<int32_t> expected;
                for (const auto& [k, id] : model) expected.push_back(k);
                ASSERT_EQ(f.LeafInts(), expected) << "step " << step;
            }
        }
        EXPECT_GT(f.Height(), 1);
        // Most inserts took the kept leaf alone; splits and the first root go the long way.
        EXPECT_GT(kept, 1000);
    }
}

// Keys that come after every entry (a copy in key order) are placed by one comparison
// with the last entry of each node on the way down; keys before it, equal to it and in
// the reverse order go through the whole search. The checks and the tree agree with a
// model for each order, ascending and descending indexes alike.
TEST(QR4BTreeIndex, UniqueChecksInKeyOrderAndAgainstItAgreeWithAModel) {
    struct Case {
        const char* Name;
        bool Descending;
        std::function<int32_t(int32_t)> KeyOf;  // the key of step 0 .. 2999
    };
    const std::vector<Case> cases = {
        {"ascending", false, [](int32_t i) { return i * 2; }},
        {"descending", false, [](int32_t i) { return 6000 - i * 2; }},
        {"ascending into a descending index", true, [](int32_t i) { return i * 2; }},
        {"descending into a descending index", true, [](int32_t i) { return 6000 - i * 2; }},
        {"ascending with every fifth key behind", false, [](int32_t i) { return i % 5 == 4 ? i * 2 - 5 : i * 2; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TBTreeFixture f({{"N", bftSignedInt32, 0}}, {{"N", c.Descending}}, true);
        std::set<int32_t> model;
        int32_t kept = 0;
        for (int32_t step = 0; step < 3000; ++step) {
            const int32_t key = c.KeyOf(step);
            ASSERT_EQ(Check(f, key), model.count(key) == 0) << "step " << step;
            if (model.count(key) > 0) continue;
            f.Hook.Clear();
            f.InsertInt(key, Rid(step + 1));
            model.insert(key);
            if (PageOperations(f) == 1) ++kept;
            // The key just placed is held now: the check finds it, also as the last entry.
            ASSERT_FALSE(Check(f, key)) << "step " << step;
        }
        ASSERT_EQ(ErrorOf([&] { f.Index->CheckIntegrity(f.Session); }).Code, -1);
        std::vector<int32_t> expected(model.begin(), model.end());
        if (c.Descending) std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(f.LeafInts(), expected);
        EXPECT_GT(f.Height(), 1);
        EXPECT_GT(kept, 2000);
    }
}

struct TBetween {
    const char* Name;
    // Runs between the check of 1001 and its insert.
    std::function<void(TBTreeFixture&)> Change;
};

TEST(QR4BTreeIndex, AnyChangeBetweenTheCheckAndTheInsertSendsTheInsertDownTheTree) {
    const std::vector<TBetween> cases = {
        {"nothing (the place is used)", [](TBTreeFixture&) {}},
        {"an insert of another key", [](TBTreeFixture& f) { f.InsertInt(1003, Rid(9003)); }},
        {"a delete", [](TBTreeFixture& f) { f.DeleteInt(1002, Rid(1002)); }},
        {"the session's changes cancelled", [](TBTreeFixture& f) { f.Pages.CancelChanges(f.Session); }},
        {"the changes applied", [](TBTreeFixture& f) { f.Apply(); }},
        {"the index cache cleared", [](TBTreeFixture& f) { f.Index->ClearIndexCache(-1); }},
        {"the definition opened again",
         [](TBTreeFixture& f) {
             f.Def.RootPageNo = f.Index->RootPageNo();
             f.Index->OpenIndex(f.Def);
         }},
        {"the check of another key", [](TBTreeFixture& f) { EXPECT_TRUE(Check(f, 1005)); }},
        {"the check by another session", [](TBTreeFixture& f) { EXPECT_TRUE(Check(f, 1001, 7)); }},
    };
    for (const TBetween& c : cases) {
        SCOPED_TRACE(c.Name);
        TBTreeFixture f({{"N", bftSignedInt32, 0}}, {{"N"}}, true);
        // Even keys up to 2000, applied; then 1002 and 1004 as the session's own changes.
        for (int32_t n = 2; n <= 2000; n += 2)
            if (n != 1002 && n != 1004) f.InsertInt(n, Rid(n));
        f.Apply();
        f.InsertInt(1002, Rid(1002));
        f.InsertInt(1004, Rid(1004));
        ASSERT_GT(f.Height(), 1);
        std::vector<int32_t> expected = f.LeafInts();
        ASSERT_TRUE(Check(f, 1001));
        ASSERT_TRUE(f.Index->InsertPlace().Held());
        c.Change(f);
        expected = f.LeafInts();
        f.Hook.Clear();
        f.InsertInt(1001, Rid(1001));
        EXPECT_EQ(PageOperations(f) == 1, std::string(c.Name) == "nothing (the place is used)");
        EXPECT_FALSE(f.Index->InsertPlace().Held());
        ASSERT_EQ(ErrorOf([&] { f.Index->CheckIntegrity(f.Session); }).Code, -1);
        expected.insert(std::lower_bound(expected.begin(), expected.end(), 1001), 1001);
        EXPECT_EQ(f.LeafInts(), expected);
        EXPECT_FALSE(Check(f, 1001));
    }
}

// ---- The copies of inner nodes that descents keep ----

// Keys from First in steps of Step, Count of them.
std::vector<int32_t> Keys(int32_t First, int32_t Step, int32_t Count) {
    std::vector<int32_t> keys;
    for (int32_t i = 0; i < Count; ++i) keys.push_back(First + i * Step);
    return keys;
}

// The tree's keys and integrity against a model of the session's view.
void ExpectTree(TBTreeFixture& f, const std::set<int32_t>& Model) {
    ASSERT_EQ(ErrorOf([&] { f.Index->CheckIntegrity(f.Session); }).Code, -1);
    EXPECT_EQ(f.LeafInts(), std::vector<int32_t>(Model.begin(), Model.end()));
}

struct TInnerChange {
    const char* Name;
    // Runs after descents have kept copies of the inner nodes; keeps the model. (A store
    // with views of its own per session, and rollbacks: the disk table's tests.)
    std::function<void(TBTreeFixture&, std::set<int32_t>&)> Change;
};

TEST(QR4BTreeIndex, DescentsReadKeptInnerNodesUntilAChangeMayHaveTouchedThem) {
    const std::vector<TInnerChange> cases = {
        {"nothing (the copies answer)", [](TBTreeFixture&, std::set<int32_t>&) {}},
        {"the changes applied", [](TBTreeFixture& f, std::set<int32_t>&) { f.Apply(); }},
        {"splits by this session to the right",
         [](TBTreeFixture& f, std::set<int32_t>& model) {
             for (int32_t key : Keys(1603, 4, 400)) {
                 f.InsertInt(key, Rid(key));
                 model.insert(key);
             }
         }},
        {"leaves merged by deletes",
         [](TBTreeFixture& f, std::set<int32_t>& model) {
             for (int32_t key : Keys(1, 4, 400)) {
                 f.DeleteInt(key, Rid(key));
                 model.erase(key);
             }
         }},
        {"the definition opened again",
         [](TBTreeFixture& f, std::set<int32_t>&) {
             f.Def.RootPageNo = f.Index->RootPageNo();
             f.Index->OpenIndex(f.Def);
         }},
        {"the check by another session", [](TBTreeFixture& f, std::set<int32_t>&) { EXPECT_TRUE(Check(f, 1599, 7)); }},
    };
    for (const TInnerChange& c : cases) {
        SCOPED_TRACE(c.Name);
        TBTreeFixture f({{"N", bftSignedInt32, 0}}, {{"N"}}, true);
        f.Pages.SetPageOperationHook(nullptr);  // a hook would see every get
        std::set<int32_t> model;
        // Multiples of 4, applied; then 4k+1, which split leaves and so change the root.
        for (int32_t key : Keys(4, 4, 800)) {
            f.InsertInt(key, Rid(key));
            model.insert(key);
        }
        f.Apply();
        for (int32_t key : Keys(1, 4, 400)) {
            f.InsertInt(key, Rid(key));
            model.insert(key);
        }
        ASSERT_EQ(f.Height(), 2);
        // Unique checks and inserts without splits: every descent after the first reads
        // the root from its copy.
        const int64_t before = f.Index->InnerNodeCopies().Answers();
        for (int32_t key : Keys(3, 400, 4)) {
            ASSERT_TRUE(Check(f, key));
            f.InsertInt(key, Rid(key));
            model.insert(key);
        }
        EXPECT_GE(f.Index->InnerNodeCopies().Answers() - before, 3);
        c.Change(f, model);
        // 4k+2 lands in the leaves split before.
        for (int32_t key : Keys(2, 4, 400)) {
            ASSERT_TRUE(Check(f, key)) << key;
            f.InsertInt(key, Rid(key));
            model.insert(key);
        }
        ExpectTree(f, model);
    }
}

// Unique checks and inserts of keys From, From + 1, .. To - 1 against the model.
void CheckAndInsertAscending(TBTreeFixture& f, std::set<int32_t>& Model, int32_t From, int32_t To) {
    for (int32_t key = From; key < To; ++key) {
        ASSERT_EQ(Check(f, key), Model.count(key) == 0) << key;
        if (Model.count(key) > 0) continue;
        f.InsertInt(key, Rid(key));
        Model.insert(key);
    }
}

// Changes made to a tree of ascending keys between two runs of checks and inserts of
// keys after its last one; each case also keeps the model of the tree's keys.
std::vector<TInnerChange> ChangesAfterAscendingKeys() {
    return {
        {"nothing", [](TBTreeFixture&, std::set<int32_t>&) {}},
        {"the check of a key before the last",
         [](TBTreeFixture& f, std::set<int32_t>&) { EXPECT_TRUE(Check(f, -5)); }},
        {"the check of the last key", [](TBTreeFixture& f, std::set<int32_t>&) { EXPECT_FALSE(Check(f, 2999)); }},
        {"the check of a key far after, not inserted",
         [](TBTreeFixture& f, std::set<int32_t>&) { EXPECT_TRUE(Check(f, 5000)); }},
        {"the changes applied", [](TBTreeFixture& f, std::set<int32_t>&) { f.Apply(); }},
        {"the index cache cleared", [](TBTreeFixture& f, std::set<int32_t>&) { f.Index->ClearIndexCache(-1); }},
        {"the definition opened again",
         [](TBTreeFixture& f, std::set<int32_t>&) {
             f.Def.RootPageNo = f.Index->RootPageNo();
             f.Index->OpenIndex(f.Def);
         }},
        {"the check by another session", [](TBTreeFixture& f, std::set<int32_t>&) { EXPECT_TRUE(Check(f, 3001, 7)); }},
        {"the last 600 keys deleted",
         [](TBTreeFixture& f, std::set<int32_t>& model) {
             for (int32_t key = 2400; key < 3000; ++key) {
                 f.DeleteInt(key, Rid(key));
                 model.erase(key);
             }
         }},
        {"keys inserted before the last",
         [](TBTreeFixture& f, std::set<int32_t>& model) {
             for (int32_t key : Keys(-3000, 1, 1500)) {
                 f.InsertInt(key, Rid(key + 10000));
                 model.insert(key);
             }
         }},
    };
}

// A check of a key after every key of the tree follows the inner nodes the last such
// check passed, without reading them again, while no inner node may have changed and
// its key comes after the last one's; anything else descends from the root.
TEST(QR4BTreeIndex, ChecksPastEveryKeyFollowTheLastSuchDescentWhileItsInnerNodesStand) {
    const std::vector<TInnerChange> cases = ChangesAfterAscendingKeys();
    for (const TInnerChange& c : cases) {
        SCOPED_TRACE(c.Name);
        TBTreeFixture f({{"N", bftSignedInt32, 0}}, {{"N"}}, true);
        f.Pages.SetPageOperationHook(nullptr);  // a hook would see every get
        std::set<int32_t> model;
        CheckAndInsertAscending(f, model, 0, 2000);
        ASSERT_GE(f.Height(), 2);
        // 1,000 more: the root is read again only after a leaf split changed it.
        const int64_t before = f.Index->InnerNodeCopies().Answers();
        CheckAndInsertAscending(f, model, 2000, 3000);
        EXPECT_LT(f.Index->InnerNodeCopies().Answers() - before, 100);
        c.Change(f, model);
        CheckAndInsertAscending(f, model, 3000, 4000);
        ExpectTree(f, model);
        for (int32_t key : {-3001, -1, 0, 1999, 3999, 4000})
            EXPECT_EQ(Check(f, key), model.count(key) == 0) << key;
    }
}

TEST(QR4BTreeIndex, ChecksPastEveryKeyOfADeeperTreeAgreeWithAModel) {
    // Keys of 200 characters: some 20 to a node, three levels and more.
    TBTreeFixture f({{"C", bftChar, 200}}, {{"C"}}, true);
    f.Pages.SetPageOperationHook(nullptr);
    char text[16];
    const auto check = [&](int32_t N) {
        std::snprintf(text, sizeof text, "%06d", N);
        btree_test::TKeyRecord probe(f.Table->Fields());
        probe.SetText(0, text);
        return f.Index->CanInsertRecord(f.Session, probe.Data());
    };
    std::set<int32_t> model;
    for (int32_t n = 0; n < 6000; n += 2) {
        // Every 50th step a key before the last, and the last key again.
        if (n % 100 == 50) {
            ASSERT_TRUE(check(n - 41)) << n;
            ASSERT_FALSE(check(n - 2)) << n;
        }
        ASSERT_TRUE(check(n)) << n;
        std::snprintf(text, sizeof text, "%06d", n);
        f.Record->SetText(0, text);
        f.Insert(Rid(n));
        model.insert(n);
    }
    EXPECT_GE(f.Height(), 3);
    ASSERT_EQ(ErrorOf([&] { f.Index->CheckIntegrity(f.Session); }).Code, -1);
    EXPECT_EQ(f.Leaves().size(), model.size());
    for (int32_t n = 0; n < 6002; ++n) ASSERT_EQ(check(n), model.count(n) == 0) << n;
}

// A check of a key after the last key of the tree, as the last insert at the end of the
// rightmost leaf left it, answers from that leaf as kept while no page of the tree has
// changed; any change of a page, of the page store or of the definition, a hook, another
// session or a key not after the last one goes down the tree, and every answer agrees
// with the model.
TEST(QR4BTreeIndex, ChecksAfterTheLastKeyAnswerFromTheKeptRightmostLeafWhileNoPageChanged) {
    std::vector<TInnerChange> cases = ChangesAfterAscendingKeys();
    cases.insert(cases.end(), {
        {"the changes applied, keys after the last checked and inserted, then the changes cancelled",
         [](TBTreeFixture& f, std::set<int32_t>& model) {
             f.Apply();
             CheckAndInsertAscending(f, model, 3000, 3100);
             f.Pages.CancelChanges(f.Session);
             const std::vector<int32_t> now = f.LeafInts();
             model = std::set<int32_t>(now.begin(), now.end());
         }},
        {"the last key deleted",
         [](TBTreeFixture& f, std::set<int32_t>& model) {
             f.DeleteInt(2999, Rid(2999));
             model.erase(2999);
         }},
        {"a key after the last inserted without a check",
         [](TBTreeFixture& f, std::set<int32_t>& model) {
             f.InsertInt(3500, Rid(3500));
             model.insert(3500);
         }},
    });
    for (const TInnerChange& c : cases) {
        SCOPED_TRACE(c.Name);
        TBTreeFixture f({{"N", bftSignedInt32, 0}}, {{"N"}}, true);
        f.Pages.SetPageOperationHook(nullptr);  // a hook would see every get
        std::set<int32_t> model;
        CheckAndInsertAscending(f, model, 0, 2000);
        ASSERT_GE(f.Height(), 2);
        ASSERT_TRUE(f.Index->RightmostLeaf().Held());
        // 1,000 more: all but the checks after a leaf split answer from the kept leaf.
        const int64_t before = f.Index->RightmostLeaf().Answers();
        CheckAndInsertAscending(f, model, 2000, 3000);
        EXPECT_GT(f.Index->RightmostLeaf().Answers() - before, 900);
        c.Change(f, model);
        CheckAndInsertAscending(f, model, 3000, 4000);
        ExpectTree(f, model);
        for (int32_t key : {-3001, -1, 0, 1999, 2400, 2999, 3499, 3500, 3999, 4000})
            EXPECT_EQ(Check(f, key), model.count(key) == 0) << key;
    }
}

// The place a check answered by the kept rightmost leaf keeps goes to the insert of the
// same key by the same session only while nothing changed in between; the insert goes
// down the tree otherwise, and every way the tree ends the same.
TEST(QR4BTreeIndex, AChangeBetweenACheckAfterTheLastKeyAndItsInsertSendsTheInsertDownTheTree) {
    const std::vector<TBetween> cases = {
        {"nothing (the place is used)", [](TBTreeFixture&) {}},
        {"an insert of a key after it", [](TBTreeFixture& f) { f.InsertInt(5000, Rid(5000)); }},
        {"the index cache cleared", [](TBTreeFixture& f) { f.Index->ClearIndexCache(-1); }},
        {"the definition opened again",
         [](TBTreeFixture& f) {
             f.Def.RootPageNo = f.Index->RootPageNo();
             f.Index->OpenIndex(f.Def);
         }},
        {"the check of another key", [](TBTreeFixture& f) { EXPECT_TRUE(Check(f, 4000)); }},
        {"the check of a key before the last", [](TBTreeFixture& f) { EXPECT_TRUE(Check(f, -1)); }},
        {"the check by another session", [](TBTreeFixture& f) { EXPECT_TRUE(Check(f, 3000, 7)); }},
    };
    for (const TBetween& c : cases) {
        SCOPED_TRACE(c.Name);
        TBTreeFixture f({{"N", bftSignedInt32, 0}}, {{"N"}}, true);
        f.Pages.SetPageOperationHook(nullptr);
        std::set<int32_t> model;
        CheckAndInsertAscending(f, model, 0, 2000);
        const int64_t before = f.Index->RightmostLeaf().Answers();
        ASSERT_TRUE(Check(f, 3000));
        ASSERT_EQ(f.Index->RightmostLeaf().Answers(), before + 1);
        ASSERT_TRUE(f.Index->RightmostLeaf().CheckHeld());
        c.Change(f);
        f.InsertInt(3000, Rid(3000));
        EXPECT_FALSE(f.Index->RightmostLeaf().CheckHeld());
        const std::vector<int32_t> now = f.LeafInts();
        model = std::set<int32_t>(now.begin(), now.end());
        EXPECT_EQ(model.count(3000), 1u);
        ASSERT_EQ(now.size(), model.size());  // every key once
        ExpectTree(f, model);
        CheckAndInsertAscending(f, model, 5001, 5200);
        ExpectTree(f, model);
        EXPECT_FALSE(Check(f, 3000));
    }
}

// With a page-operation hook every check gets its pages: the kept leaf does not answer.
TEST(QR4BTreeIndex, TheKeptRightmostLeafAnswersNoCheckWhileAHookIsSet) {
    TBTreeFixture f({{"N", bftSignedInt32, 0}}, {{"N"}}, true);
    std::set<int32_t> model;
    CheckAndInsertAscending(f, model, 0, 1000);
    EXPECT_FALSE(f.Index->RightmostLeaf().Held());
    EXPECT_EQ(f.Index->RightmostLeaf().Answers(), 0);
    f.Pages.SetPageOperationHook(nullptr);
    CheckAndInsertAscending(f, model, 1000, 1200);
    EXPECT_TRUE(f.Index->RightmostLeaf().Held());
    f.Pages.SetPageOperationHook(&f.Hook);
    const int64_t before = f.Index->RightmostLeaf().Answers();
    f.Hook.Clear();
    EXPECT_TRUE(Check(f, 1200));
    EXPECT_GE(PageOperations(f), 2);
    EXPECT_EQ(f.Index->RightmostLeaf().Answers(), before);
    CheckAndInsertAscending(f, model, 1200, 1300);
    ExpectTree(f, model);
}

// Every page of the store, after the session's changes are applied.
std::vector<core_test::Bytes> StoredPages(TBTreeFixture& f) {
    f.Apply();
    std::vector<core_test::Bytes> pages;
    for (int32_t n = 0; n < f.Pages.DataPtrCount(); ++n)
        if (const uint8_t* block = f.Pages.DataPtr(n)) pages.emplace_back(block, block + f.Pages.PageSize());
    return pages;
}

// Inserts without a unique check (an autoincrement key) of keys after the last key go
// to the end of the rightmost leaf the last insert at its end kept, while no page of the
// tree changed; after any change they go down the tree. The pages written are byte for
// byte those of the same inserts with a page-operation hook set, which keeps the leaf
// from answering, for unique and plain, ascending and descending indexes.
TEST(QR4BTreeIndex, InsertsAfterTheLastKeyWithoutACheckGoToTheKeptRightmostLeafAsDownTheTree) {
    struct Index {
        const char* Name;
        bool Unique;
        bool Descending;
    };
    // The key of the n-th insert: after every key before it in the index's order.
    struct Run {
        TBTreeFixture& F;
        const Index& Ix;
        std::set<int32_t> Model;
        int32_t KeyOf(int32_t N) const { return Ix.Descending ? 10000 - N : N; }
        void Insert(int32_t From, int32_t To) {
            for (int32_t n = From; n < To; ++n) {
                F.InsertInt(KeyOf(n), Rid(n));
                Model.insert(KeyOf(n));
            }
        }
    };
    struct Change {
        const char* Name;
        std::function<void(Run&)> Make;
    };
    const std::vector<Index> indexes = {
        {"unique", true, false}, {"plain", false, false}, {"unique descending", true, true}};
    const std::vector<Change> changes = {
        {"nothing", [](Run&) {}},
        {"the changes applied", [](Run& r) { r.F.Apply(); }},
        {"the index cache cleared", [](Run& r) { r.F.Index->ClearIndexCache(-1); }},
        {"the definition opened again",
         [](Run& r) {
             r.F.Def.RootPageNo = r.F.Index->RootPageNo();
             r.F.Index->OpenIndex(r.F.Def);
         }},
        {"a unique check of a key after the last", [](Run& r) { (void)Check(r.F, r.KeyOf(5000)); }},
        {"a key inserted before the last",
         [](Run& r) {
             r.F.InsertInt(r.KeyOf(-5), Rid(90000));
             r.Model.insert(r.KeyOf(-5));
         }},
        {"the last 600 keys deleted",
         [](Run& r) {
             for (int32_t n = 2400; n < 3000; ++n) {
                 r.F.DeleteInt(r.KeyOf(n), Rid(n));
                 r.Model.erase(r.KeyOf(n));
             }
         }},
    };
    for (const Index& index : indexes) {
        for (const Change& c : changes) {
            SCOPED_TRACE(std::string(index.Name) + ", " + c.Name);
            const auto pagesOf = [&](bool Hooked, int64_t& Answers) {
                TBTreeFixture f({{"N", bftSignedInt32, 0}}, {{"N", index.Descending}}, index.Unique);
                if (!Hooked) f.Pages.SetPageOperationHook(nullptr);
                Run r{f, index, {}};
                r.Insert(0, 2000);
                EXPECT_EQ(f.Index->RightmostLeaf().Held(), !Hooked);
                const int64_t before = f.Index->RightmostLeaf().InsertAnswers();
                r.Insert(2000, 3000);
                Answers = f.Index->RightmostLeaf().InsertAnswers() - before;
                c.Make(r);
                r.Insert(3000, 4000);
                EXPECT_EQ(ErrorOf([&] { f.Index->CheckIntegrity(f.Session); }).Code, -1);
                std::vector<int32_t> keys(r.Model.begin(), r.Model.end());
                if (index.Descending) std::reverse(keys.begin(), keys.end());
                EXPECT_EQ(f.LeafInts(), keys);
                return StoredPages(f);
            };
            int64_t kept = 0;
            int64_t hooked = 0;
            const std::vector<core_test::Bytes> pages = pagesOf(false, kept);
            EXPECT_EQ(pages, pagesOf(true, hooked));
            // All but the inserts after a leaf split.
            EXPECT_GT(kept, 900);
            EXPECT_EQ(hooked, 0);
        }
    }
}

// Checks and inserts in the order of a descending index, with now and then a key held
// already and a key far after the last, and every key checked at the end.
TEST(QR4BTreeIndex, ChecksAfterTheLastKeyOfADescendingIndexAgreeWithAModel) {
    TBTreeFixture f({{"N", bftSignedInt32, 0}}, {{"N", true}}, true);
    f.Pages.SetPageOperationHook(nullptr);
    std::set<int32_t> model;
    // A descending index: its last key is the smallest.
    for (int32_t key = 3000; key > 0; --key) {
        if (key % 97 == 0) {
            ASSERT_FALSE(Check(f, key + 1)) << key;
            ASSERT_TRUE(Check(f, key + 5000)) << key;
        }
        ASSERT_TRUE(Check(f, key)) << key;
        f.InsertInt(key, Rid(key));
        model.insert(key);
    }
    EXPECT_GT(f.Index->RightmostLeaf().Answers(), 2500);
    ASSERT_EQ(ErrorOf([&] { f.Index->CheckIntegrity(f.Session); }).Code, -1);
    for (int32_t key = -2; key < 3003; ++key) ASSERT_EQ(Check(f, key), model.count(key) == 0) << key;
}

// The key of a record holding Value in the fixture's first field.
std::vector<uint8_t> IntKey(TBTreeFixture& f, int32_t Value) {
    btree_test::TKeyRecord record(f.Table->Fields());
    record.SetInt(0, Value);
    std::vector<uint8_t> key(static_cast<size_t>(f.Index->KeyRef().KeySize()));
    f.Index->KeyRef().MakeKeyFromRecordBuffer(record.Data(), key.data());
    return key;
}

// The kept leaf is shared by every session of the table: a keep on one thread and the
// checks and takes on others never see one keep's path beside another keep's leaf, and
// a check's place goes to the take of its own key only. Every keep writes the same
// number into the leaf's page, its entry, its state and its key.
TEST(QR4BTreeIndex, TheKeptRightmostLeafHandsOutOneKeepWholeToEveryThread) {
    TBTreeFixture f({{"N", bftSignedInt32, 0}}, {{"N"}}, true);
    const TQR4BTreeKeyRef& keyRef = f.Index->KeyRef();
    const auto keyOf = [&](int32_t Value) { return IntKey(f, Value); };
    const std::vector<uint8_t> first = keyOf(-1);
    const std::vector<uint8_t> far = keyOf(1 << 30);
    const TQR4BTreePageStamp stamp{7, &f.Pages, 1, 1, 3};
    const TQR4BTreeStamp checkStamp{1, 1, 3};
    constexpr int32_t Keeps = 20000;
    TQR4RightmostLeaf leaf;
    std::atomic<bool> done = false;
    std::atomic<int32_t> faults = 0;
    std::atomic<int64_t> taken = 0;
    // The path, the leaf and the key a take hands out all come from one keep.
    const auto whole = [&](const TQR4KeyPath& Path, const TQR4InsertPlace::TLeaf& Leaf) {
        const int32_t n = Path.Last().PageNo;
        return Path.Count == 2 && Path.Item(0).PageNo == 3 && Path.Last().EntryNo == n % 100 &&
               Leaf.State == static_cast<uint32_t>(n) && Leaf.Version.Serial == static_cast<uint64_t>(n);
    };
    const auto keeper = [&] {
        for (int32_t n = 1; n <= Keeps; ++n) {
            TQR4KeyPath path;
            path.AddItem(3, 0, 1);
            path.AddItem(n, n % 100, n % 100);
            const std::vector<uint8_t> key = keyOf(n);
            leaf.Keep(stamp, key.data(), keyRef.KeySize(), path,
                      {{static_cast<uint64_t>(n), 0}, static_cast<uint32_t>(n)});
        }
        done = true;
    };
    const auto taker = [&] {
        while (!done) {
            TQR4KeyPath path;
            TQR4InsertPlace::TLeaf kept;
            if (!leaf.TakeAfter(stamp, far.data(), keyRef, 1, path, kept)) continue;
            ++taken;
            if (!whole(path, kept)) ++faults;
        }
    };
    const auto checker = [&] {
        while (!done) {
            uint32_t state = 0;
            if (!leaf.CheckAfter(stamp, checkStamp, far.data(), keyRef, 1, state)) continue;
            TQR4KeyPath path;
            TQR4InsertPlace::TLeaf kept;
            if (leaf.TakeChecked(7, checkStamp, first.data(), keyRef.KeySize(), path, kept)) ++faults;
            if (!leaf.CheckAfter(stamp, checkStamp, far.data(), keyRef, 1, state)) continue;
            if (leaf.TakeChecked(7, checkStamp, far.data(), keyRef.KeySize(), path, kept) && !whole(path, kept))
                ++faults;
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(keeper);
    threads.emplace_back(taker);
    threads.emplace_back(checker);
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(faults, 0);
    EXPECT_TRUE(leaf.Held());
    // After the last keep: a key after its key is taken, its own key is not.
    TQR4KeyPath path;
    TQR4InsertPlace::TLeaf kept;
    ASSERT_TRUE(leaf.TakeAfter(stamp, far.data(), keyRef, 1, path, kept));
    EXPECT_EQ(path.Last().PageNo, Keeps);
    EXPECT_TRUE(whole(path, kept));
    const std::vector<uint8_t> last = keyOf(Keeps);
    EXPECT_FALSE(leaf.TakeAfter(stamp, last.data(), keyRef, 1, path, kept));
    EXPECT_EQ(leaf.InsertAnswers(), taken + 1);
}

// An insert at the end of the kept leaf advances the kept path and leaf in place: what
// it keeps then is what a full keep of the same path, leaf and key keeps, and nothing
// is advanced when a keep came between the take and the insert, or the leaf or the key
// size is another's.
TEST(QR4BTreeIndex, TheKeptRightmostLeafAdvancesAsAFreshKeepOfTheSamePlace) {
    TBTreeFixture f({{"N", bftSignedInt32, 0}}, {{"N"}}, true);
    const TQR4BTreeKeyRef& keyRef = f.Index->KeyRef();
    const auto keyOf = [&](int32_t Value) { return IntKey(f, Value); };
    const auto pathOf = [](int32_t LeafPageNo, int32_t Count) {
        TQR4KeyPath path;
        path.AddItem(3, 1, 2);
        path.AddItem(LeafPageNo, Count, Count);
        return path;
    };
    const TQR4BTreePageStamp first{7, &f.Pages, 1, 1, 3};
    const TQR4BTreePageStamp second{7, &f.Pages, 2, 1, 3};
    const TQR4InsertPlace::TLeaf after{{6, 0}, 66};
    struct TCase {
        const char* Name;
        std::function<void(TQR4RightmostLeaf&)> Between;
        int32_t LeafPageNo;
        int32_t KeySize;  // 0: the index's
        bool Advanced;
    };
    const std::vector<TCase> cases = {
        {"nothing", [](TQR4RightmostLeaf&) {}, 10, 0, true},
        {"another take",
         [&](TQR4RightmostLeaf& leaf) {
             TQR4KeyPath path;
             TQR4InsertPlace::TLeaf kept;
             EXPECT_TRUE(leaf.TakeAfter(first, keyOf(900).data(), keyRef, 1, path, kept));
         },
         10, 0, true},
        {"a check", [&](TQR4RightmostLeaf& leaf) {
             uint32_t state = 0;
             EXPECT_TRUE(leaf.CheckAfter(first, {1, 1, 3}, keyOf(900).data(), keyRef, 1, state));
         },
         10, 0, true},
        {"another keep",
         [&](TQR4RightmostLeaf& leaf) {
             leaf.Keep(first, keyOf(600).data(), keyRef.KeySize(), pathOf(11, 4), {{4, 0}, 44});
         },
         10, 0, false},
        {"another leaf", [](TQR4RightmostLeaf&) {}, 12, 0, false},
        {"another key size", [](TQR4RightmostLeaf&) {}, 10, 3, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TQR4RightmostLeaf leaf;
        leaf.Keep(first, keyOf(500).data(), keyRef.KeySize(), pathOf(10, 5), {{5, 0}, 55});
        TQR4KeyPath taken;
        TQR4InsertPlace::TLeaf place;
        ASSERT_TRUE(leaf.TakeAfter(first, keyOf(501).data(), keyRef, 1, taken, place));
        EXPECT_NE(place.KeepNo, 0u);
        c.Between(leaf);
        const int32_t keySize = c.KeySize != 0 ? c.KeySize : keyRef.KeySize();
        EXPECT_EQ(leaf.Advance(place.KeepNo, second, keyOf(501).data(), keySize, c.LeafPageNo, 6, after),
                  c.Advanced);
        // The reference: the same keeps and takes, then a keep afresh when it advanced.
        TQR4RightmostLeaf reference;
        reference.Keep(first, keyOf(500).data(), keyRef.KeySize(), pathOf(10, 5), {{5, 0}, 55});
        c.Between(reference);
        if (c.Advanced) reference.Keep(second, keyOf(501).data(), keyRef.KeySize(), pathOf(10, 6), after);
        for (const TQR4BTreePageStamp& stamp : {first, second}) {
            for (int32_t value : {499, 500, 501, 502, 600, 601}) {
                SCOPED_TRACE(value);
                TQR4KeyPath path;
                TQR4InsertPlace::TLeaf kept;
                TQR4KeyPath expectedPath;
                TQR4InsertPlace::TLeaf expected;
                const bool answered = leaf.TakeAfter(stamp, keyOf(value).data(), keyRef, 1, path, kept);
                ASSERT_EQ(answered, reference.TakeAfter(stamp, keyOf(value).data(), keyRef, 1, expectedPath, expected));
                if (!answered) continue;
                ASSERT_EQ(path.Count, expectedPath.Count);
                EXPECT_EQ(path.ItemNo, expectedPath.ItemNo);
                for (int32_t i = 0; i < path.Count; ++i) {
                    EXPECT_EQ(path.Item(i).PageNo, expectedPath.Item(i).PageNo);
                    EXPECT_EQ(path.Item(i).EntryNo, expectedPath.Item(i).EntryNo);
                    EXPECT_EQ(path.Item(i).EntryCount, expectedPath.Item(i).EntryCount);
                }
                EXPECT_TRUE(kept.Version == expected.Version);
                EXPECT_EQ(kept.State, expected.State);
            }
        }
    }
}

// Checks and inserts in the index's order, with keys equal to the last refused, now and
// then a change between a check and its insert: the kept leaf that advances in place
// writes the pages a page-operation hook (which keeps the leaf from answering) writes,
// for ascending, descending and case-insensitive unique indexes.
TEST(QR4BTreeIndex, ChecksAndInsertsAtTheKeptLeafWriteThePagesOfTheDescents) {
    struct TIndex {
        const char* Name;
        bool Text;
        bool Descending;
    };
    const std::vector<TIndex> indexes = {
        {"ascending", false, false}, {"descending", false, true}, {"case-insensitive text", true, false}};
    const std::vector<TBetween> changes = {
        {"nothing", [](TBTreeFixture&) {}},
        {"the index cache cleared", [](TBTreeFixture& f) { f.Index->ClearIndexCache(-1); }},
        {"the changes applied", [](TBTreeFixture& f) { f.Apply(); }},
    };
    for (const TIndex& index : indexes) {
        for (const TBetween& change : changes) {
            SCOPED_TRACE(std::string(index.Name) + ", " + change.Name);
            const auto run = [&](bool Hooked, std::vector<bool>& Answers) {
                TBTreeFixture f(index.Text ? std::vector<btree_test::TField>{{"C", bftChar, 12}}
                                           : std::vector<btree_test::TField>{{"N", bftSignedInt32, 0}},
                                {{index.Text ? "C" : "N", index.Descending, index.Text}}, true);
                if (!Hooked) f.Pages.SetPageOperationHook(nullptr);
                const auto set = [&](btree_test::TKeyRecord& Record, int32_t N, bool Upper) {
                    const int32_t value = index.Descending ? 100000 - N : N;
                    char text[16];
                    std::snprintf(text, sizeof text, Upper ? "K%06d" : "k%06d", value);
                    if (index.Text)
                        Record.SetText(0, text);
                    else
                        Record.SetInt(0, value);
                };
                for (int32_t n = 0; n < 3000; ++n) {
                    btree_test::TKeyRecord probe(f.Table->Fields());
                    set(probe, n, n % 2 == 0);
                    Answers.push_back(f.Index->CanInsertRecord(-2, probe.Data()));
                    if (n % 97 == 0) change.Change(f);
                    set(*f.Record, n, n % 2 == 0);
                    f.Insert(Rid(n));
                    // The key just inserted, in the other case for the text index: refused.
                    set(probe, n, n % 2 != 0);
                    Answers.push_back(f.Index->CanInsertRecord(-2, probe.Data()));
                }
                EXPECT_EQ(ErrorOf([&] { f.Index->CheckIntegrity(f.Session); }).Code, -1);
                return StoredPages(f);
            };
            std::vector<bool> kept;
            std::vector<bool> hooked;
            const std::vector<core_test::Bytes> pages = run(false, kept);
            EXPECT_EQ(pages, run(true, hooked));
            EXPECT_EQ(kept, hooked);
            ASSERT_EQ(kept.size(), 6000u);
            for (size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(kept[i], i % 2 == 0) << i;
        }
    }
}

// Steps from the held position read the leaf from its copy while the cache shows it
// unchanged: with changes the index is not told of between the steps (its leaf's bytes
// rewritten, two references swapped, changes cancelled or applied, another session's
// step), every step answers as it does with a page operation hook set, which keeps the
// copies from answering.
TEST(QR4BTreeIndex, StepsInALeafAnswerFromItsCopyAsFromThePage) {
    const auto run = [](bool Hooked, int64_t& Answers) {
        TBTreeFixture f;
        if (!Hooked) f.Pages.SetPageOperationHook(nullptr);
        f.InsertAscending(600);
        f.Apply();
        // Rewrites the held leaf through the cache, when a path is kept: Change gets the
        // leaf and the entry.
        const auto changeLeaf = [&](const TQR4NavigationInfo& Info,
                                    const std::function<void(TQR4BTreePage&, int32_t)>& Change) {
            TQR4KeyPath path;
            if (!f.Index->KeyPathCache().ReadPath(f.Session, Info.RecordID, path) || path.Count == 0) return;
            TQR4BTreePage leaf = f.Index->GetPage(f.Session, path.Last().PageNo, f.Index->PartCount(),
                                                  TQR4BTreeIndex::LevelCheck(path.Count - 1));
            Change(leaf, path.Last().EntryNo);
            leaf.MarkDirty();
        };
        const std::vector<std::function<void(const TQR4NavigationInfo&)>> changes = {
            [](const TQR4NavigationInfo&) {},
            [](const TQR4NavigationInfo&) {},
            [&](const TQR4NavigationInfo& Info) { changeLeaf(Info, [](TQR4BTreePage&, int32_t) {}); },
            [&, swaps = 0](const TQR4NavigationInfo& Info) mutable {
                // The next two entries' references swapped (one time in ten): a step onto
                // them reads a record without the entry's key and is refused.
                if (swaps++ % 10 != 9) return;
                changeLeaf(Info, [](TQR4BTreePage& Leaf, int32_t Entry) {
                    if (Entry + 2 >= Leaf.EntryCount()) return;
                    uint8_t a[TQR4RecordID::StoredSize];
                    std::memcpy(a, Leaf.GetPReference(Entry + 1), sizeof a);
                    std::memcpy(Leaf.GetPReference(Entry + 1), Leaf.GetPReference(Entry + 2), sizeof a);
                    std::memcpy(Leaf.GetPReference(Entry + 2), a, sizeof a);
                });
            },
            [](const TQR4NavigationInfo&) {},
            [&](const TQR4NavigationInfo& Info) {
                // The held entry's reference changed: the kept path no longer holds.
                changeLeaf(Info, [](TQR4BTreePage& Leaf, int32_t Entry) {
                    TQR4RecordID{9999, 0}.WriteTo(Leaf.GetPReference(Entry));
                });
            },
            [&](const TQR4NavigationInfo&) { f.Pages.CancelChanges(f.Session); },
            [&](const TQR4NavigationInfo&) { f.Apply(); },
            [&](const TQR4NavigationInfo& Info) {
                // Another session steps from its own first record.
                TQR4NavigationInfo other;
                other.FirstPosition = true;
                f.Navigate(other, grmNext, -3);
                (void)Info;
            },
        };
        std::vector<std::string> seen;
        TQR4NavigationInfo info;
        info.FirstPosition = true;
        f.Navigate(info, grmNext);
        for (size_t n = 0; n < 700; ++n) {
            if (info.GetRecordResult != grrOK) {
                info = TQR4NavigationInfo();
                info.FirstPosition = true;
                f.Navigate(info, grmNext);
            }
            changes[n % changes.size()](info);
            info.GetRecordMode = n % 50 < 40 ? grmNext : grmPrior;
            info.RecordBuffer = f.NavigationBuffer.data();
            info.SessionID = f.Session;
            // A step onto an entry whose reference names another record's row is refused
            // (20079), from the copy as from the page.
            try {
                const bool held = f.Index->StepFromHeldPosition(f.Session, info);
                if (!held) f.Navigate(info, info.GetRecordMode);
                seen.push_back(std::to_string(held) + ":" + std::to_string(info.GetRecordResult) + ":" +
                               std::to_string(info.RecordID.PageNo) + "." + std::to_string(info.RecordID.PageItemNo));
            } catch (const EQR4Exception& e) {
                seen.push_back("error " + std::to_string(e.NativeError));
                info.GetRecordResult = grrError;
            }
        }
        Answers = f.Index->LeafCopyAnswers();
        return seen;
    };
    int64_t hookedAnswers = 0;
    int64_t answers = 0;
    const std::vector<std::string> hooked = run(true, hookedAnswers);
    EXPECT_EQ(run(false, answers), hooked);
    EXPECT_EQ(hookedAnswers, 0);
    EXPECT_GT(answers, 10);
    EXPECT_EQ(hooked.size(), 700u);
}

TEST(QR4BTreeIndex, KeptInnerNodesAgreeWithAModelThroughRandomChanges) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TBTreeFixture f({{"N", bftSignedInt32, 0}}, {{"N"}}, true);
        f.Pages.SetPageOperationHook(nullptr);
        std::mt19937 g(seed);
        std::set<int32_t> model;
        for (int32_t step = 1; step <= 6000; ++step) {
            const int32_t key = static_cast<int32_t>(g() % 5000);
            const uint32_t roll = g() % 100;
            if (roll == 0) {
                f.Apply();
            } else if (roll == 1) {
                f.Def.RootPageNo = f.Index->RootPageNo();
                f.Index->OpenIndex(f.Def);
            } else if (model.count(key) > 0) {
                if (roll < 40) {
                    f.DeleteInt(key, Rid(key));
                    model.erase(key);
                } else {
                    ASSERT_FALSE(Check(f, key)) << "step " << step;
                }
            } else {
                ASSERT_TRUE(Check(f, key)) << "step " << step;
                f.InsertInt(key, Rid(key));
                model.insert(key);
            }
            if (step % 500 == 0) {
                SCOPED_TRACE("step " + std::to_string(step));
                ExpectTree(f, model);
            }
        }
        EXPECT_GT(f.Index->InnerNodeCopies().Answers(), 1000);
    }
}

// Dropping a page forgets its copy and moves the changes; a page without a copy,
// also one whose number shares a filter bit with a kept page (64 apart), leaves the
// copies and the count as they were.
TEST(QR4BTreeIndex, ADropForgetsOnlyACopyThatIsKept) {
    TQR4MemoryPageManager pages;
    std::vector<uint8_t> bytes(static_cast<size_t>(pages.PageSize()), 0x5A);
    auto pageOf = [&](int32_t PageNo) {
        auto page = std::make_unique<TQR4Page>(&pages);
        page->SetPageNo(PageNo);
        page->SetPageBuffer(bytes.data());
        page->SetOwnBuffer(false);
        return page;
    };
    const TQR4InnerNodeStamp stamp{1, &pages, 0, 0, 7};
    struct TCase {
        const char* Name;
        std::vector<int32_t> Kept;
        int32_t Dropped;
        bool Forgets;
    };
    const std::vector<TCase> cases = {
        {"nothing kept", {}, 10, false},
        {"another page kept", {7}, 10, false},
        {"a page 64 further kept", {74}, 10, false},
        {"the page kept", {10}, 10, true},
        {"the page and one 64 further kept", {10, 74}, 74, true},
        {"a negative page number", {-3}, -3, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TQR4InnerNodeCopies copies;
        for (int32_t pageNo : c.Kept) copies.Keep(stamp, *pageOf(pageNo), TQR4NodeRole::Root);
        const uint64_t changes = copies.Changes();
        copies.Drop(c.Dropped);
        EXPECT_EQ(copies.Count(), c.Kept.size() - (c.Forgets ? 1 : 0));
        EXPECT_EQ(copies.Changes() - changes, c.Forgets ? 1u : 0u);
        EXPECT_EQ(copies.Find(stamp, c.Dropped), nullptr);
        for (int32_t pageNo : c.Kept) {
            if (pageNo == c.Dropped) continue;
            EXPECT_NE(copies.Find(stamp, pageNo), nullptr) << pageNo;
        }
        // Emptied, the copies take the page again and forget it again.
        copies.Clear();
        copies.Drop(c.Dropped);
        copies.Keep(stamp, *pageOf(c.Dropped), TQR4NodeRole::Root);
        copies.Drop(c.Dropped);
        EXPECT_EQ(copies.Count(), 0u);
    }
}

TEST(QR4BTreeIndex, KeptInnerNodesAnswerNoGetWhileAHookIsSet) {
    TBTreeFixture f;
    f.InsertAscending(2000);
    ASSERT_EQ(f.Height(), 2);
    f.Hook.Clear();
    f.InsertInt(2001, Rid(2001));
    f.InsertInt(2002, Rid(2002));
    EXPECT_EQ(f.Index->InnerNodeCopies().Answers(), 0);
    EXPECT_EQ(f.Index->InnerNodeCopies().Count(), 0u);
    EXPECT_GE(f.Hook.Count(TQR4PageOperation::GetPage, f.Index->RootPageNo()), 2);
}

TEST(QR4BTreeIndex, UpdatesMoveAnEntryOnlyWhenItsKeyChanges) {
    TBTreeFixture f;
    f.InsertAscending(5);
    btree_test::TKeyRecord old(f.Table->Fields());
    old.SetInt(0, 3);
    f.Cursor->FEditRecordBuffer = old.Data();
    f.Cursor->CurrentRecordID = Rid(3);
    f.Record->SetInt(0, 3);
    f.Hook.Clear();
    f.Index->UpdateRecord(f.Cursor.get());
    EXPECT_EQ(f.Hook.Total(), 0);
    f.Record->SetInt(0, 30);
    f.Index->UpdateRecord(f.Cursor.get());
    EXPECT_EQ(f.LeafInts(), (std::vector<int32_t>{1, 2, 4, 5, 30}));
    // The old key is gone now.
    EXPECT_EQ(ErrorOf([&] { f.Index->UpdateRecord(f.Cursor.get()); }),
              Error(20027, "Index error: cannot delete entry. Entry not found"));
    EXPECT_EQ(ErrorOf([&] { f.DeleteInt(3, Rid(3)); }),
              Error(20027, "Index error: cannot delete entry. Entry not found"));
    EXPECT_EQ(ErrorOf([&] { f.DeleteInt(4, Rid(9)); }),
              Error(20027, "Index error: cannot delete entry. Entry not found"));
}

TEST(QR4BTreeIndex, DropReleasesEveryPageOfTheTree) {
    TBTreeFixture f({{"C", bftChar, 200}}, {{"C"}});
    char text[16];
    for (int32_t n = 0; n < 1000; ++n) {
        std::snprintf(text, sizeof text, "%06d", n);
        f.Record->SetText(0, text);
        f.Insert(Rid(n));
    }
    ASSERT_EQ(f.Height(), 3);
    f.Apply();
    ASSERT_GT(f.Pages.PageCount(), 50);
    f.Index->DropIndex(f.Session);
    f.Apply();
    EXPECT_EQ(f.Pages.PageCount(), 0);
}

TEST(QR4BTreeIndex, AKeyLongerThanThreeInnerEntriesPerPageIsRefused) {
    TBTreeCreatorScope creator;
    TBTreeFixture f({{"C", bftChar, 1354}}, {{"C"}});
    // Built through the manager: refused before any page, the definition gone.
    TQR4IndexDef def;
    def.SetName("IX");
    def.SetColumnCount(1);
    def.GetColumn(0).FieldName = "C";
    f.Hook.Clear();
    EXPECT_EQ(ErrorOf([&] { f.Table->IndexManager()->CreateIndex(f.Cursor.get(), def); }), Error(20081, KeySizeText));
    EXPECT_EQ(f.Hook.Total(), 0);
    EXPECT_EQ(f.Table->IndexManager()->IndexDefs().Count(), 0);
    // Opened from a definition written elsewhere: it opens, and refuses a record.
    f.Record->SetText(0, "x");
    EXPECT_EQ(ErrorOf([&] { f.Insert(Rid(1)); }), Error(20081, KeySizeText));
    EXPECT_EQ(f.Hook.Total(), 0);
    EXPECT_EQ(f.Index->RootPageNo(), -1);
}

TEST(QR4BTreeIndex, TheLongestKeyTakesFiveThousandAscendingKeys) {
    TBTreeFixture f({{"C", bftChar, 1353}}, {{"C"}});
    ASSERT_EQ(f.Index->KeyRef().KeySize(), 1355);
    char text[16];
    for (int32_t n = 0; n < 5000; ++n) {
        std::snprintf(text, sizeof text, "%06d", n);
        f.Record->SetText(0, text);
        f.Insert(Rid(n));
    }
    f.Index->CheckIntegrity(f.Session);
    TQR4IndexPosition* position = f.Index->CreateIndexPosition();
    for (int32_t n = 0; n < 5000; ++n) {
        std::snprintf(text, sizeof text, "%06d", n);
        f.Record->SetText(0, text);
        ASSERT_TRUE(f.Index->GetIndexPosition(f.Session, Rid(n), f.Record->Data(), position)) << n;
    }
    f.Index->FreeIndexPosition(position);
    EXPECT_EQ(position, nullptr);
    EXPECT_EQ(f.Leaves().size(), 5000u);
}

TEST(QR4BTreeIndex, ComparesPositionsAndRecordBuffers) {
    TBTreeFixture f({{"A", bftSignedInt32, 0}, {"B", bftSignedInt32, 0}}, {{"A"}, {"B"}});
    btree_test::TKeyRecord one(f.Table->Fields());
    btree_test::TKeyRecord two(f.Table->Fields());
    one.SetInt(0, 1).SetInt(1, 1);
    two.SetInt(0, 1).SetInt(1, 2);
    EXPECT_EQ(f.Index->CompareRecordBuffersByIndex(one.Data(), two.Data(), 1), 0);
    EXPECT_EQ(f.Index->CompareRecordBuffersByIndex(one.Data(), two.Data(), 2), -1);
    EXPECT_EQ(f.Index->KeyRef().CompareFieldCount(), 2);
    TQR4IndexPosition* p = f.Index->CreateIndexPosition();
    EXPECT_EQ(ErrorOf([&] { f.Index->CompareRecordPositionsInIndex(nullptr, p); }),
              Error(10384, "Nil pointer occured"));
    EXPECT_EQ(ErrorOf([&] { f.Index->CompareRecordPositionsInIndex(p, nullptr); }),
              Error(10385, "Nil pointer occured"));
    f.Index->FreeIndexPosition(p);
}

// ---- Building over existing records ----

// A private cursor that reads the table's stored records in id order; it can fail at
// a chosen record.
class TStoredRecordsCursor : public core_test::TCursorDouble {
public:
    TStoredRecordsCursor(btree_test::TBTreeTable& Table, int32_t FailAt)
        : core_test::TCursorDouble({}), FTable(Table), FFailAt(FailAt) {
        FRecordBufferSize = Table.Fields().GetMemoryRecordBufferSize() + 16;
    }
    TQR4GetRecordResult GetRecordBuffer(TQR4GetRecordMode) override {
        auto& records = FTable.Slots->Records;
        auto at = FirstPosition ? records.begin() : records.upper_bound(FLast);
        FirstPosition = false;
        if (at == records.end()) return grrEOF;
        if (FRead++ == FFailAt) RaiseQR4Error(30004, 64326);
        FLast = at->first;
        std::copy(at->second.begin(), at->second.end(), FCurrentRecordBuffer);
        CurrentRecordID = Rid(static_cast<int32_t>(at->first / 65536), static_cast<uint16_t>(at->first % 65536));
        return grrOK;
    }

private:
    btree_test::TBTreeTable& FTable;
    int32_t FFailAt;
    int32_t FRead = 0;
    int64_t FLast = 0;
};

class TStoredRecordsCursorScope {
public:
    TStoredRecordsCursorScope(btree_test::TBTreeTable& Table, int32_t FailAt = -1) {
        TQR4Creators::SetPrivateLocalCursor(
            [&Table, FailAt](TQR4BaseSession*, const std::string&, bool, TQR4TableData*) -> TQR4Cursor* {
                return new TStoredRecordsCursor(Table, FailAt);
            });
    }
    ~TStoredRecordsCursorScope() { TQR4Creators::SetPrivateLocalCursor({}); }
    TStoredRecordsCursorScope(const TStoredRecordsCursorScope&) = delete;
    TStoredRecordsCursorScope& operator=(const TStoredRecordsCursorScope&) = delete;
};

TEST(QR4BTreeIndex, BuildsOverTheTableRecordsAndFreesAFailedBuild) {
    TBTreeCreatorScope creator;
    TBTreeFixture f;
    std::mt19937 random(5);
    for (int32_t n = 0; n < 2000; ++n) {
        f.Record->SetInt(0, static_cast<int32_t>(random() % 500));
        f.Table->Slots->Put(Rid(n), f.Record->Data(), f.Table->Fields().GetMemoryRecordBufferSize());
    }
    {
        TStoredRecordsCursorScope cursors(*f.Table);
        TQR4IndexDef def;
        def.SetName("IX");
        def.SetColumnCount(1);
        def.GetColumn(0).FieldName = "N";
        const int32_t id = f.Table->IndexManager()->CreateIndex(f.Cursor.get(), def);
        EXPECT_EQ(def.RootPageNo, 0);
        TQR4Index* built = f.Table->IndexManager()->OpenIndex(id);
        EXPECT_EQ(built->GetRecordIDByRecNo(f.Session, 2000, nullptr).PageNo >= 0, true);
        EXPECT_EQ(ErrorOf([&] { built->GetRecordIDByRecNo(f.Session, 2001, nullptr); }).Code, 20075);
        static_cast<TQR4BTreeIndex*>(built)->CheckIntegrity(f.Session);
        f.Table->IndexManager()->DropIndex(f.Session, id);
    }
    f.Apply();
    ASSERT_EQ(f.Pages.PageCount(), 0);
    {
        TStoredRecordsCursorScope cursors(*f.Table, 1500);
        TQR4IndexDef def;
        def.SetName("IX");
        def.SetColumnCount(1);
        def.GetColumn(0).FieldName = "N";
        EXPECT_EQ(ErrorOf([&] { f.Table->IndexManager()->CreateIndex(f.Cursor.get(), def); }).Code, 30004);
        EXPECT_EQ(f.Table->IndexManager()->IndexDefs().Count(), 0);
    }
    f.Apply();
    EXPECT_EQ(f.Pages.PageCount(), 0);
}

// ---- Random runs against a reference ----

// The reference of a run: entries ordered by the index's comparison; equal keys form
// groups whose record ids compare as multisets.
class TReference {
public:
    explicit TReference(const TQR4BTreeKeyRef& Keys) : FKeys(Keys), FEntries(Less{&Keys}) {}

    void Insert(const std::vector<uint8_t>& Key, const TQR4RecordID& Id) { FEntries.emplace(Key, Id); }
    void Erase(const std::vector<uint8_t>& Key, const TQR4RecordID& Id) {
        auto [from, to] = FEntries.equal_range(Key);
        for (auto at = from; at != to; ++at)
            if (at->second == Id) {
                FEntries.erase(at);
                return;
            }
        FAIL() << "not in the reference";
    }
    size_t Size() const { return FEntries.size(); }
    std::pair<std::vector<uint8_t>, TQR4RecordID> At(size_t n) const {
        auto at = FEntries.begin();
        std::advance(at, static_cast<std::ptrdiff_t>(n));
        return *at;
    }
    // Equal to the leaves in order, group by group.
    void ExpectLeaves(const std::vector<btree_test::TLeafEntry>& Leaves) const {
        ASSERT_EQ(Leaves.size(), FEntries.size());
        auto at = FEntries.begin();
        size_t i = 0;
        while (at != FEntries.end()) {
            auto groupEnd = FEntries.upper_bound(at->first);
            std::vector<int64_t> expected;
            std::vector<int64_t> actual;
            for (auto g = at; g != groupEnd; ++g, ++i) {
                expected.push_back(Code(g->second));
                ASSERT_EQ(FKeys.CompareKeys(Leaves[i].Key.data(), g->first.data()), 0) << "entry " << i;
                actual.push_back(Code(Leaves[i].RecordID));
            }
            std::sort(expected.begin(), expected.end());
            std::sort(actual.begin(), actual.end());
            ASSERT_EQ(actual, expected) << "group ending at " << i;
            at = groupEnd;
        }
    }
    // The record ids whose first key part meets the condition against Bound.
    std::vector<int64_t> Meeting(TQR4SearchCondition Condition, const std::vector<uint8_t>& Bound) const {
        std::vector<int64_t> result;
        for (const auto& [key, id] : FEntries) {
            const int32_t c = FKeys.CompareKeys(key.data(), Bound.data(), 1);
            const bool meets = Condition == scEqual ? c == 0
                             : Condition == scLower ? c < 0
                             : Condition == scGreater ? c > 0
                             : Condition == scLowerEqual ? c <= 0
                             : Condition == scGreaterEqual ? c >= 0 : true;
            if (meets) result.push_back(Code(id));
        }
        std::sort(result.begin(), result.end());
        return result;
    }
    static int64_t Code(const TQR4RecordID& Id) { return int64_t{Id.PageNo} * 65536 + Id.PageItemNo; }

private:
    struct Less {
        const TQR4BTreeKeyRef* Keys;
        bool operator()(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const {
            return Keys->CompareKeys(a.data(), b.data()) < 0;
        }
    };
    const TQR4BTreeKeyRef& FKeys;
    std::multimap<std::vector<uint8_t>, TQR4RecordID, Less> FEntries;
};

struct TRunSet {
    const char* Name;
    std::vector<btree_test::TField> Fields;
    std::vector<btree_test::TColumn> Columns;
    // Fills the record's key fields with a random key.
    std::function<void(btree_test::TKeyRecord&, std::mt19937&)> Fill;
    int32_t Steps;
};

std::vector<TRunSet> RunSets() {
    return {
        {"int over 50 values", {{"N", bftSignedInt32, 0}}, {{"N"}},
         [](btree_test::TKeyRecord& r, std::mt19937& g) { r.SetInt(0, static_cast<int32_t>(g() % 50)); }, 5000},
        {"wide text ci and int descending, with NULLs",
         {{"W", bftWideVarchar, 100}, {"N", bftSignedInt32, 0}},
         {{"W", false, true}, {"N", true}},
         [](btree_test::TKeyRecord& r, std::mt19937& g) {
             static const char16_t* texts[] = {u"alpha", u"ALPHA", u"Beta", u"beta", u"gamma", u"d\u00E9lta", u"delta"};
             if (g() % 10 == 0)
                 r.SetNull(0);
             else
                 r.SetWide(0, texts[g() % 7]);
             if (g() % 10 == 0)
                 r.SetNull(1);
             else
                 r.SetInt(1, static_cast<int32_t>(g() % 20));
         },
         5000},
        {"date-time", {{"D", bftDateTime, 0}}, {{"D"}},
         [](btree_test::TKeyRecord& r, std::mt19937& g) {
             r.SetDateTime(0, static_cast<int32_t>(g() % 40), static_cast<int32_t>(g() % 5));
         },
         5000},
        {"the longest text key", {{"C", bftChar, 1353}}, {{"C"}},
         [](btree_test::TKeyRecord& r, std::mt19937& g) {
             char text[16];
             std::snprintf(text, sizeof text, "%08u", static_cast<unsigned>(g() % 3000));
             r.SetText(0, text);
         },
         5000},
    };
}

std::vector<uint8_t> KeyOfRecord(TBTreeFixture& f, uint8_t* Record) {
    std::vector<uint8_t> key(static_cast<size_t>(f.Index->KeyRef().KeySize()));
    f.Index->KeyRef().MakeKeyFromRecordBuffer(Record, key.data());
    return key;
}

// The record ids of a path walk from one end to the other.
std::vector<btree_test::TLeafEntry> Walk(TBTreeFixture& f, bool Forward) {
    std::vector<btree_test::TLeafEntry> result;
    TQR4KeyPath path;
    if (!f.Index->MovePosition(f.Session, true, Forward, path)) return result;
    do {
        TQR4BTreePage leaf = f.Index->GetPage(f.Session, path.Last().PageNo, f.Index->PartCount(),
                                              TQR4BTreeIndex::LevelCheck(path.Count - 1));
        const uint8_t* key = leaf.GetPKey(path.Last().EntryNo);
        result.push_back({std::vector<uint8_t>(key, key + leaf.KeyPrefixSize()),
                          f.Index->GetReferenceAtPosition(f.Session, path)});
    } while (f.Index->MovePosition(f.Session, false, Forward, path));
    if (!Forward) std::reverse(result.begin(), result.end());
    return result;
}

void ExpectScans(TBTreeFixture& f, const TReference& reference, std::mt19937& g, const TRunSet& set) {
    static const TQR4SearchCondition conditions[] = {scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual};
    for (TQR4SearchCondition condition : conditions) {
        TBTreeFixture::TCondition bound(f, condition, 1);
        set.Fill(bound.Key, g);
        const std::vector<uint8_t> boundKey = KeyOfRecord(f, bound.Key.Data());
        const std::vector<int64_t> expected = reference.Meeting(condition, boundKey);
        for (bool forward : {true, false}) {
            std::vector<int64_t> actual;
            for (const TQR4RecordID& id : f.Scan(&bound.Scan, nullptr, forward))
                actual.push_back(TReference::Code(id));
            std::sort(actual.begin(), actual.end());
            ASSERT_EQ(actual, expected) << "condition " << condition << (forward ? " forward" : " backward");
        }
    }
}

class QR4BTreeRandomRuns : public ::testing::TestWithParam<size_t> {};

TEST_P(QR4BTreeRandomRuns, MatchTheReference) {
    const TRunSet set = RunSets()[GetParam()];
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(std::string(set.Name) + ", seed " + std::to_string(seed));
        TBTreeFixture f(set.Fields, set.Columns);
        TReference reference(f.Index->KeyRef());
        std::mt19937 g(seed);
        int32_t nextId = 0;
        std::map<int64_t, std::vector<uint8_t>> records;
        for (int32_t step = 1; step <= set.Steps; ++step) {
            if (reference.Size() > 0 && g() % 100 < 45) {
                const auto [key, id] = reference.At(g() % reference.Size());
                const std::vector<uint8_t>& stored = records.at(TReference::Code(id));
                std::copy(stored.begin(), stored.end(), f.Record->Data());
                ASSERT_EQ(ErrorOf([&] { f.Delete(id); }).Code, -1) << "step " << step;
                reference.Erase(key, id);
            } else {
                set.Fill(*f.Record, g);
                const TQR4RecordID id = Rid(++nextId, static_cast<uint16_t>(g() % 3));
                records[TReference::Code(id)] =
                    std::vector<uint8_t>(f.Record->Data(), f.Record->Data() + f.Table->Fields().GetMemoryRecordBufferSize());
                f.Insert(id);
                reference.Insert(KeyOfRecord(f, f.Record->Data()), id);
            }
            ASSERT_EQ(ErrorOf([&] { f.Index->CheckIntegrity(f.Session); }).Code, -1) << "step " << step;
            if (step % 100 == 0) {
                ASSERT_NO_FATAL_FAILURE(reference.ExpectLeaves(f.Leaves())) << "step " << step;
                if (step % 1000 == 0) {
                    ASSERT_NO_FATAL_FAILURE(reference.ExpectLeaves(Walk(f, true)));
                    ASSERT_NO_FATAL_FAILURE(reference.ExpectLeaves(Walk(f, false)));
                    ASSERT_NO_FATAL_FAILURE(ExpectScans(f, reference, g, set));
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(KeySets, QR4BTreeRandomRuns, ::testing::Values(0u, 1u, 2u, 3u));

}  // namespace
}  // namespace qr4

namespace qr4 {
namespace {

TEST(QR4BTreeIndexRegistration, TheIndexManagerMakesBTreeIndexesWhileRegistered) {
    btree_test::TBTreeFixture f;
    TQR4IndexDef* def = f.Table->IndexManager()->IndexDefs().AddCreated();
    def->SetName("IX");
    def->ObjectID = 5;
    def->SetColumnCount(1);
    def->GetColumn(0).FieldName = "N";
    RegisterBTreeIndex();
    TQR4Index* index = f.Table->IndexManager()->OpenIndex(5);
    EXPECT_NE(dynamic_cast<TQR4BTreeIndex*>(index), nullptr);
    f.Table->IndexManager()->CloseIndex(5);
    UnregisterBTreeIndex();
    bool abstract = false;
    try {
        f.Table->IndexManager()->OpenIndex(5);
    } catch (const platform::EAbstractError&) {
        abstract = true;
    }
    EXPECT_TRUE(abstract);
}

}  // namespace
}  // namespace qr4
