/*
 * Checks the record buffer pool and the cache of parsed Locate expressions, each through its own
 * group of tests. The pool tests compare the engine's allocated total before and after a pool's
 * life, so a block that is not given back shows as a difference. The cache tests install an
 * expression factory that counts live expressions and records each parse, which tells a cache hit
 * from a new item. Two small subclasses put entries straight into the protected lists, so
 * destruction is tested apart from the normal hand-out calls.
 */
#include "qrd/core/base/QRDRecordCaches.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qrd/core/base/QRDCreators.h"
#include "qrd/crypto/streams/QRDWideStringList.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDMemory.h"
#include "tests/qrd/foundation/ExpressionBaseDouble.h"
#include "tests/qrd/core/base/CoreTestSupport.h"
#include "tests/qrd/core/base/DatabaseDataDoubles.h"

namespace qrd {
namespace {

TEST(QRDRecordBufferCache, ANewPoolIsEmpty) {
    TQRDRecordBufferCache cache(40);
    EXPECT_EQ(cache.BufferSize(), 40);
    EXPECT_TRUE(cache.Buffers().empty());
    EXPECT_TRUE(cache.UsedBuffers().empty());
}

// A pool that takes buffers as GetBuffer makes them: engine memory blocks.
class TPoolHoldingBuffers : public TQRDRecordBufferCache {
public:
    using TQRDRecordBufferCache::TQRDRecordBufferCache;
    // The two lists run in parallel: entry i of FUsedBuffers is the state of entry i of FBuffers,
    // so both must grow together. The block comes from the engine's memory manager because the
    // pool gives it back there.
    void Hold(bool Used) {
        FBuffers.push_back(static_cast<uint8_t*>(MemoryManager().GetMem(FBufferSize)));
        FUsedBuffers.push_back(Used);
    }
};

// One buffer is marked used and one free, so the pool has to release both whatever their state.
// The total is read again only after the inner block ends, when the destructor has run.
TEST(QRDRecordBufferCache, ThePoolFreesItsBuffersWhenItGoes) {
    TQRDMemoryManagerHolder memory;
    const int64_t before = memory.Manager().TotalMemAllocated();
    {
        TPoolHoldingBuffers cache(64);
        cache.Hold(true);
        cache.Hold(false);
        // Proves that the blocks are counted at all; without it the final comparison could pass on
        // a total that never moves.
        EXPECT_GT(memory.Manager().TotalMemAllocated(), before);
    }
    EXPECT_EQ(memory.Manager().TotalMemAllocated(), before);
}

TEST(QRDFindRecordCache, ANewCacheHoldsNoItem) {
    core_test::TDatabaseDataDouble data;
    core_test::TTableDataDouble tableData(&data, u"T");
    TQRDFindRecordCache cache(&tableData);
    EXPECT_EQ(cache.TableData(), &tableData);
    EXPECT_TRUE(cache.Items().empty());
}

// An expression that tells when it is freed.
class TExpressionDouble : public TExpressionBaseDouble {
public:
    explicit TExpressionDouble(bool* Destroyed) : FDestroyed(Destroyed) {}
    ~TExpressionDouble() override { *FDestroyed = true; }

private:
    // Points at a flag of the test, which must outlive the expression because the destructor
    // writes through it.
    bool* FDestroyed;
};

class TCacheHoldingItems : public TQRDFindRecordCache {
public:
    using TQRDFindRecordCache::TQRDFindRecordCache;
    // Builds an item without a parse or a factory. UseCount is set directly, so a test can leave
    // an item held when the cache goes.
    void Hold(bool* Destroyed, uint32_t UseCount) {
        auto item = std::make_unique<TQRDFindRecordCacheItem>();
        item->SearchExpression = std::make_unique<TExpressionDouble>(Destroyed);
        item->UseCount = UseCount;
        FItems.push_back(std::move(item));
    }
};

// Use counts 0 and 2 show that destruction ignores holds: an item that is still in use is freed
// with its expression just like an idle one.
TEST(QRDFindRecordCache, TheCacheFreesEveryItemAndItsExpressionWhenItGoes) {
    core_test::TDatabaseDataDouble data;
    core_test::TTableDataDouble tableData(&data, u"T");
    bool destroyed[2] = {false, false};
    {
        TCacheHoldingItems cache(&tableData);
        cache.Hold(&destroyed[0], 0);
        cache.Hold(&destroyed[1], 2);
    }
    EXPECT_TRUE(destroyed[0]);
    EXPECT_TRUE(destroyed[1]);
}

// Follows the used flags through the pool's life: two buffers taken give {true, true}, freeing the
// first gives {false, true}, and the next GetBuffer returns that same address instead of growing
// the list. Only when no flag is false does the pool allocate, which takes it from 2 buffers to 3.
TEST(QRDRecordBufferCache, AFreedBufferIsHandedOutAgain) {
    TQRDMemoryManagerHolder memory;
    const int64_t before = memory.Manager().TotalMemAllocated();
    {
        TQRDRecordBufferCache cache(32);
        uint8_t* first = cache.GetBuffer();
        uint8_t* second = cache.GetBuffer();
        ASSERT_NE(first, nullptr);
        EXPECT_NE(first, second);
        // The block has exactly the size given to the constructor, here 32 bytes.
        EXPECT_EQ(memory.Manager().GetMemoryBufferSize(first), 32);
        EXPECT_EQ(cache.UsedBuffers(), (std::vector<bool>{true, true}));
        cache.FreeBuffer(first);
        EXPECT_EQ(cache.UsedBuffers(), (std::vector<bool>{false, true}));
        EXPECT_EQ(cache.GetBuffer(), first);
        EXPECT_EQ(cache.Buffers().size(), 2u);
        // An address the pool does not hold changes nothing.
        uint8_t outside = 0;
        cache.FreeBuffer(&outside);
        cache.FreeBuffer(nullptr);
        EXPECT_EQ(cache.UsedBuffers(), (std::vector<bool>{true, true}));
        // Every buffer handed out: a third one is made.
        uint8_t* third = cache.GetBuffer();
        EXPECT_NE(third, first);
        EXPECT_NE(third, second);
        EXPECT_EQ(cache.Buffers().size(), 3u);
    }
    EXPECT_EQ(memory.Manager().TotalMemAllocated(), before);
}

// A Locate expression that records how it was parsed, and fails on request.
struct TLocateParse {
    std::vector<std::u16string> Names;
    bool CaseInsensitive = false;
    bool PartialKey = false;
};

// Counts itself in Alive from constructor to destructor, so the counter equals the number of
// expressions that exist at that moment.
class TLocateExpression : public TExpressionBaseDouble {
public:
    TLocateExpression(std::vector<TLocateParse>* Parses, int* Alive, bool Fail)
        : FParses(Parses), FAlive(Alive), FFail(Fail) {
        ++*FAlive;
    }
    ~TLocateExpression() override { --*FAlive; }
    void ParseForLocate(TQRDCursor*, const TQRDWideStringList& FieldNamesList, bool CaseInsensitive,
                        bool PartialKey) override {
        // Raises after the constructor has already raised Alive, so the count shows whether the
        // caller frees a half-made item.
        if (FFail) RaiseQRDErrorText(12390, u"Empty string passed");
        TLocateParse parse{{}, CaseInsensitive, PartialKey};
        // Copies the names as they arrive, which lets a test see both how the field list was split
        // and which letter case reached the parser.
        for (int32_t i = 0; i < FieldNamesList.Count(); ++i) parse.Names.push_back(FieldNamesList.GetStrings(i));
        FParses->push_back(parse);
    }

private:
    std::vector<TLocateParse>* FParses;
    int* FAlive;
    bool FFail;
};

class FindRecordCacheTest : public testing::Test {
protected:
    // The factory captures the fixture and reads fail on each call, so a test can switch failure
    // on after some items are cached. It returns a raw pointer that the fixture never deletes: the
    // expression belongs to whoever asked for it.
    void SetUp() override {
        TQRDCreators::SetCursorExpression(
            [this](TQRDBaseSession*) -> TQRDExpressionBase* { return new TLocateExpression(&parses, &alive, fail); });
    }
    // The factory is global and holds a pointer to this fixture, so it must be removed before the
    // fixture goes.
    void TearDown() override { TQRDCreators::SetCursorExpression({}); }

    TQRDFindRecordCacheItem* Get(const std::u16string& KeyFields, bool CaseInsensitive = false,
                                 bool PartialKey = false) {
        return cache.GetCacheItem(nullptr, KeyFields, platform::Variant(), CaseInsensitive, PartialKey);
    }

    // Order matters here: members are destroyed from last to first, so the cache goes before its
    // table data and before alive, which the expressions still decrement when the cache frees
    // them.
    std::vector<TLocateParse> parses;
    int alive = 0;
    bool fail = false;
    core_test::TDatabaseDataDouble data;
    core_test::TTableDataDouble tableData{&data, u"T"};
    TQRDFindRecordCache cache{&tableData};
};

// Lookup ignores the letter case of the field list but not the two options. "A;B" and "a;b" share
// one item with UseCount 2 and a single parse, while case-insensitive and partial-key requests for
// the same fields each add an item, 3 in all.
TEST_F(FindRecordCacheTest, TheKeyIsTheUpperCasedFieldListWithTheOptions) {
    TQRDFindRecordCacheItem* item = Get(u"A;B");
    EXPECT_EQ(Get(u"a;b"), item);
    ASSERT_EQ(cache.Items().size(), 1u);
    EXPECT_EQ(item->UseCount, 2u);
    EXPECT_EQ(item->FieldNames, u"A;B");
    EXPECT_EQ(item->FieldNamesCRC, GetNameCRC(u"a;b", true));
    ASSERT_EQ(parses.size(), 1u);
    EXPECT_EQ(parses[0].Names, (std::vector<std::u16string>{u"A", u"B"}));

    TQRDFindRecordCacheItem* other = Get(u"a;b", true, false);
    TQRDFindRecordCacheItem* partial = Get(u"a;b", false, true);
    EXPECT_NE(other, item);
    EXPECT_NE(partial, item);
    EXPECT_NE(partial, other);
    EXPECT_EQ(cache.Items().size(), 3u);
    ASSERT_EQ(parses.size(), 3u);
    // The parser gets the caller's own spelling; only the lookup key is upper-cased.
    EXPECT_EQ(parses[1].Names, (std::vector<std::u16string>{u"a", u"b"}));
    EXPECT_TRUE(parses[1].CaseInsensitive);
    EXPECT_FALSE(parses[1].PartialKey);
    EXPECT_TRUE(parses[2].PartialKey);
    // A comma separates fields as a semicolon does, and the blank after it is dropped from the
    // parsed name but stays in the key.
    EXPECT_EQ(Get(u"A, C")->FieldNames, u"A, C");
    EXPECT_EQ(parses[3].Names, (std::vector<std::u16string>{u"A", u"C"}));
}

// A is taken twice and B once, so one Put leaves A at 1 and B at 0. Clear(false) then removes B
// alone, and alive falls from 2 to 1.
TEST_F(FindRecordCacheTest, PutReleasesOneHoldAndClearFreesWhatNoOneHolds) {
    TQRDFindRecordCacheItem* held = Get(u"A");
    TQRDFindRecordCacheItem* released = Get(u"B");
    Get(u"A");
    cache.PutCacheItem(released);
    cache.PutCacheItem(released);  // never below 0
    EXPECT_EQ(released->UseCount, 0u);
    cache.PutCacheItem(held);
    EXPECT_EQ(held->UseCount, 1u);
    TQRDFindRecordCacheItem outside;
    outside.UseCount = 3;
    cache.PutCacheItem(&outside);  // not in the cache: unchanged
    EXPECT_EQ(outside.UseCount, 3u);

    EXPECT_EQ(alive, 2);
    cache.Clear(false);
    ASSERT_EQ(cache.Items().size(), 1u);
    EXPECT_EQ(cache.Items()[0].get(), held);
    EXPECT_EQ(alive, 1);
    // Clear(true) frees held items too, so held must not be used after this call.
    cache.Clear(true);
    EXPECT_TRUE(cache.Items().empty());
    EXPECT_EQ(alive, 0);
}

TEST_F(FindRecordCacheTest, AParseFailureFreesTheNewItemAndPassesTheErrorOn) {
    Get(u"A");
    fail = true;
    // The failed Get has to destroy its new expression before the error leaves: alive is back at
    // 1, which is A's, and no item for B stays in the list.
    EXPECT_EQ(core_test::ErrorOf([&] { Get(u"B"); }), core_test::Error(12390, "Empty string passed"));
    EXPECT_EQ(cache.Items().size(), 1u);
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(Get(u"a")->UseCount, 2u);  // a cached item needs no parse
}

}  // namespace
}  // namespace qrd
