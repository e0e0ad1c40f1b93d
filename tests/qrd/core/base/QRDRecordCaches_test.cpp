#include "qrd/core/base/QRDRecordCaches.h"

#include <gtest/gtest.h>

#include <memory>

#include "qrd/foundation/QRDMemory.h"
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
    void Hold(bool Used) {
        FBuffers.push_back(static_cast<uint8_t*>(MemoryManager().GetMem(FBufferSize)));
        FUsedBuffers.push_back(Used);
    }
};

TEST(QRDRecordBufferCache, ThePoolFreesItsBuffersWhenItGoes) {
    TQRDMemoryManagerHolder memory;
    const int64_t before = memory.Manager().TotalMemAllocated();
    {
        TPoolHoldingBuffers cache(64);
        cache.Hold(true);
        cache.Hold(false);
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
class TExpressionDouble : public TQRDExpressionBase {
public:
    explicit TExpressionDouble(bool* Destroyed) : FDestroyed(Destroyed) {}
    ~TExpressionDouble() override { *FDestroyed = true; }
    void ExtractIndexScanConditions(TQRDIndexDefs*, TQRDScanSearchConditionArray&,
                                    TQRDExtractedConditionsInfo&) override {}
    void AddNode(TQRDExprNode*) override {}

private:
    bool* FDestroyed;
};

class TCacheHoldingItems : public TQRDFindRecordCache {
public:
    using TQRDFindRecordCache::TQRDFindRecordCache;
    void Hold(bool* Destroyed, uint32_t UseCount) {
        auto item = std::make_unique<TQRDFindRecordCacheItem>();
        item->SearchExpression = std::make_unique<TExpressionDouble>(Destroyed);
        item->UseCount = UseCount;
        FItems.push_back(std::move(item));
    }
};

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

}  // namespace
}  // namespace qrd
