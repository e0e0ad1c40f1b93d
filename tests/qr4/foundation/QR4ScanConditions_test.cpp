/*
 * Checks how index scan conditions are copied, listed, taken out of expressions and given back. A
 * fake expression stands for the source: extracting turns its nodes into conditions with key
 * buffers and notes each buffer, node and source in an info list. Returning walks that list, hands
 * the nodes back and frees the buffers. The memory manager's running total shows whether every
 * buffer was released, so each test that allocates compares it with the total at its start.
 */
#include "qr4/foundation/QR4ScanConditions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "tests/qr4/foundation/ContainersTestSupport.h"

namespace qr4 {
namespace {

using test_support::Raised;
using ScanConditionsTest = test_support::WithMemoryManager;

// Node stand-ins: addresses that are never dereferenced.
std::array<int, 8> NodeStorage{};
// The pointers only serve as distinct identities to compare and pass around; reading through one
// would be wrong, since an int lies there.
TQR4ExprNode* Node(int i) { return reinterpret_cast<TQR4ExprNode*>(&NodeStorage[i]); }

// An expression whose every node can be served by index IndexID.
class FakeExpression : public TQR4ScanConditionSource {
public:
    FakeExpression(std::vector<TQR4ExprNode*> nodes, int32_t indexID) : Nodes(std::move(nodes)), IndexID(indexID) {}

    // Makes one condition and one info entry for each node; both hold the same key buffer. The
    // entry is what later lets the buffer be freed and the node find its way back to this
    // expression.
    void ExtractIndexScanConditions(TQR4IndexDefs*, TQR4ScanSearchConditionArray& ScanConditions,
                                    TQR4ExtractedConditionsInfo& Info) override {
        for (TQR4ExprNode* node : Nodes) {
            TQR4ScanSearchCondition condition;
            condition.Condition = scEqual;
            condition.IndexID = IndexID;
            condition.KeyFieldCount = 1;
            // Must come from the memory manager, because returning the conditions releases it
            // there and the tests count those bytes.
            condition.KeyRecordBuffer = MemoryManager->GetMem(16);
            ScanConditions.AddCondition(condition);
            Info.push_back({condition.KeyRecordBuffer, node, this});
        }
        // The nodes now live only in Info; if they stayed here as well, returning them through
        // AddNode would double them.
        Nodes.clear();
    }
    void AddNode(TQR4ExprNode* N) override { Nodes.push_back(N); }
    void AssignCursorBuffer(const uint8_t*) override {}
    bool GetResult() override { return false; }
    bool IsEmpty() override { return Nodes.empty(); }
    bool IsIncompatible() override { return false; }
    void PrepareForeignKeyCheck(TQR4Cursor*, TQR4Cursor*, TQR4ConstraintDefForeignKey*, TQR4IndexDef*) override {}
    void PrepareForeignKeyActionFilter(TQR4Cursor*, TQR4Cursor*, TQR4ConstraintDefForeignKeyAction*,
                                       TQR4IndexDef*) override {}

    std::vector<TQR4ExprNode*> Nodes;
    int32_t IndexID;
};

TEST_F(ScanConditionsTest, NewConditionAndAssign) {
    TQR4ScanSearchCondition fresh;
    EXPECT_EQ(fresh.Condition, scNone);
    EXPECT_EQ(fresh.KeyRecordBuffer, nullptr);
    EXPECT_EQ(fresh.KeyFieldCount, 0);
    EXPECT_EQ(fresh.IndexID, -1);
    EXPECT_EQ(fresh.Expression, nullptr);
    FakeExpression expression({}, 1);
    int key = 0;
    TQR4ScanSearchCondition source;
    source.Condition = scGreaterEqual;
    source.KeyRecordBuffer = &key;
    source.KeyFieldCount = 2;
    source.IndexID = 5;
    source.Expression = &expression;
    // All five fields are taken over, and the two pointers as they are: both conditions then refer
    // to the same key and the same expression.
    fresh.Assign(source);
    EXPECT_EQ(fresh.Condition, scGreaterEqual);
    EXPECT_EQ(fresh.KeyRecordBuffer, &key);
    EXPECT_EQ(fresh.KeyFieldCount, 2);
    EXPECT_EQ(fresh.IndexID, 5);
    EXPECT_EQ(fresh.Expression, &expression);
}

TEST_F(ScanConditionsTest, AddAndDelete) {
    TQR4ScanSearchConditionArray conditions;
    FakeExpression expression({}, 1);
    // A new condition has index -1 and no expression, so it names nothing to scan by and is
    // refused before the list grows.
    TQR4ScanSearchCondition neither;
    auto error = Raised([&] { conditions.AddCondition(neither); });
    EXPECT_EQ(error.Code, 10388);
    EXPECT_EQ(error.Message, "Invalid scan condition - indexID = -1, count = 0 - Native error: 10388");
    TQR4ScanSearchCondition byIndex;
    byIndex.IndexID = 3;
    conditions.AddCondition(byIndex);
    conditions.AddExpression(&expression);
    ASSERT_EQ(conditions.Count(), 2);
    EXPECT_EQ(conditions.Items[0]->IndexID, 3);
    // The list holds its own copy, so the caller's local condition may change or go.
    EXPECT_NE(conditions.Items[0].get(), &byIndex);
    EXPECT_EQ(conditions.Items[1]->Expression, &expression);
    EXPECT_EQ(conditions.Items[1]->IndexID, -1);
    // One past the end and one before the start; neither attempt alters the count of 2.
    for (int32_t itemNo : {2, -1}) {
        error = Raised([&] { conditions.Delete(itemNo); });
        EXPECT_EQ(error.Code, 10413);
        EXPECT_EQ(error.Message, "Invalid item number - ItemNo = " + std::to_string(itemNo) +
                                     ", ItemCount = 2 - Native error: 10413");
    }
    // A valid number whose slot is empty has its own code, 10414, apart from the 10413 of a bad
    // number. The slot is filled again below so that the deletion can succeed.
    conditions.Items[0].reset();
    EXPECT_EQ(Raised([&] { conditions.Delete(0); }).Code, 10414);
    conditions.Items[0] = std::make_unique<TQR4ScanSearchCondition>();
    conditions.Delete(0);
    ASSERT_EQ(conditions.Count(), 1);
    // The later item moves down to take the deleted place.
    EXPECT_EQ(conditions.Items[0]->Expression, &expression);
}

TEST_F(ScanConditionsTest, ExtractThenReturn) {
    const int64_t before = Manager().TotalMemAllocated();
    FakeExpression first({Node(0), Node(1)}, 4);
    FakeExpression second({Node(2)}, 6);
    TQR4ScanSearchConditionArray conditions;
    conditions.AddExpression(&first);
    conditions.AddExpression(&second);
    TQR4ExtractedConditionsInfo info;
    conditions.ExtractConditionsFromExpressions(nullptr, info);
    // The two expression entries stay at the front and the three extracted conditions follow in
    // the order of their expressions: items 2 and 3 from the first, item 4 from the second.
    ASSERT_EQ(conditions.Count(), 5);
    EXPECT_EQ(conditions.Items[2]->IndexID, 4);
    EXPECT_EQ(conditions.Items[4]->IndexID, 6);
    ASSERT_EQ(info.size(), 3u);
    EXPECT_TRUE(first.Nodes.empty());
    // Three key buffers of 16 bytes each; nothing else taken since the start counts in this total.
    EXPECT_EQ(Manager().TotalMemAllocated(), before + 48);

    conditions.ReturnConditionsToExpressions(info);
    EXPECT_EQ(first.Nodes, (std::vector<TQR4ExprNode*>{Node(0), Node(1)}));
    EXPECT_EQ(second.Nodes, (std::vector<TQR4ExprNode*>{Node(2)}));
    EXPECT_EQ(Manager().TotalMemAllocated(), before);
    EXPECT_TRUE(info.empty());
}

TEST_F(ScanConditionsTest, DamagedEntriesAreRefused) {
    struct Case {
        const char* Name;
        bool Source;
        bool NodeSet;
        bool Buffer;
        int32_t Code;
    };
    // Each row spoils one field of the entry, and each field has its own code.
    const Case cases[] = {
        {"no source", false, true, true, 20060},
        {"no node", true, false, true, 20061},
        {"no buffer", true, true, false, 20062},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const int64_t before = Manager().TotalMemAllocated();
        FakeExpression expression({}, 1);
        TQR4ScanSearchConditionArray conditions;
        TQR4ExtractedConditionsInfo info;
        info.push_back({MemoryManager->GetMem(8), Node(3), &expression});  // a sound entry first
        void* damagedBuffer = c.Buffer ? MemoryManager->GetMem(8) : nullptr;
        info.push_back({damagedBuffer, c.NodeSet ? Node(4) : nullptr, c.Source ? &expression : nullptr});
        const auto error = Raised([&] { conditions.ReturnConditionsToExpressions(info); });
        EXPECT_EQ(error.Code, c.Code);
        EXPECT_EQ(error.Message, "Pointer is nil - Native error: " + std::to_string(c.Code));
        // Only the node of the sound entry came back. In the row without a buffer the damaged
        // entry has both source and node, yet Node(4) is not handed over, so the entry is checked
        // in full first.
        EXPECT_EQ(expression.Nodes, (std::vector<TQR4ExprNode*>{Node(3)}));
        ASSERT_EQ(info.size(), 1u);  // the returned entry left the list; the damaged one stays
        // The refused call did not free the damaged entry's buffer, so the test does it to bring
        // the total back to its start.
        if (damagedBuffer != nullptr) MemoryManager->FreeAndNilMem(damagedBuffer);
        EXPECT_EQ(Manager().TotalMemAllocated(), before);
    }
}

}  // namespace
}  // namespace qr4
