/*
 * Checks the list of scan search conditions and the way conjuncts travel between expressions and
 * an index scan. A fake expression gives up chosen nodes: for each it appends a condition to the
 * list and an entry to the extraction info, which keeps the node, its expression and the key
 * buffer together. Returning works from that info, handing the nodes back to their expressions and
 * releasing the buffers. Extraction therefore has to come before the return, and the same info
 * object has to serve both. Memory totals before and after show that no key buffer is left behind.
 */
#include "qrd/foundation/QRDScanConditions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "qrd/foundation/QRDExcept.h"
#include "tests/qrd/foundation/ExpressionBaseDouble.h"
#include "tests/qrd/foundation/RaisedError.h"
#include "qrd/foundation/QRDMemory.h"

namespace qrd {
namespace {

using test_support::Raised;
using test_support::RaisedError;

// Stand-in nodes: only their addresses are used.
int NodeStore[8];
// The pointers are compared and passed on but must not be followed, since plain ints lie behind
// them. Distinct slots give distinct identities; slot 7 is used further down as the index
// definitions.
TQRDExprNode* Node(int i) { return reinterpret_cast<TQRDExprNode*>(&NodeStore[i]); }

// An expression whose conjuncts are a list of nodes; the nodes marked indexable are
// lent to an index scan with a 16-byte key buffer each.
class TFakeExpression : public TExpressionBaseDouble {
public:
    TFakeExpression(std::vector<TQRDExprNode*> nodes, std::vector<TQRDExprNode*> indexable, int32_t indexID)
        : Conjuncts(std::move(nodes)), FIndexable(std::move(indexable)), FIndexID(indexID) {}

    void ExtractIndexScanConditions(TQRDIndexDefs* IndexDefs, TQRDScanSearchConditionArray& ScanConditions,
                                    TQRDExtractedConditionsInfo& ExtractedConditionsInfo) override {
        ++ExtractCalls;
        LastIndexDefs = IndexDefs;
        std::vector<TQRDExprNode*> kept;
        for (TQRDExprNode* node : Conjuncts) {
            if (std::find(FIndexable.begin(), FIndexable.end(), node) == FIndexable.end()) {
                kept.push_back(node);
                continue;
            }
            TQRDScanSearchCondition condition;
            condition.Condition = scEqual;
            // The condition and the info entry share this one buffer. The info is the side that
            // releases it, on return or with its own destruction; the condition just points at it.
            condition.KeyRecordBuffer = MemoryManager().GetMem(16);
            condition.KeyFieldCount = 1;
            condition.IndexID = FIndexID;
            condition.Expression = this;  // a result carrying its expression is not a source again
            ScanConditions.AddCondition(condition);
            ExtractedConditionsInfo.Add({condition.KeyRecordBuffer, node, this});
        }
        // Replaced after the loop, because the loop is still walking over the old list.
        Conjuncts = kept;
    }

    // A returned node goes behind those that were kept.
    void AddNode(TQRDExprNode* Node) override { Conjuncts.push_back(Node); }

    std::vector<TQRDExprNode*> Conjuncts;
    int ExtractCalls = 0;
    TQRDIndexDefs* LastIndexDefs = nullptr;

private:
    std::vector<TQRDExprNode*> FIndexable;
    int32_t FIndexID;
};

class QRDScanConditionsTest : public ::testing::Test {
protected:
    TQRDMemoryManagerHolder FHolder;
    // The totals read here also count what MemoryManager().GetMem hands out, and the balance
    // checks rest on that.
    TQRDMemoryManager& Memory() { return FHolder.Manager(); }
};

TEST_F(QRDScanConditionsTest, NewConditionAndAssign) {
    TQRDScanSearchCondition fresh;
    EXPECT_EQ(fresh.Condition, scNone);
    EXPECT_EQ(fresh.KeyRecordBuffer, nullptr);
    EXPECT_EQ(fresh.KeyFieldCount, 0);
    EXPECT_EQ(fresh.IndexID, -1);
    EXPECT_EQ(fresh.Expression, nullptr);

    TFakeExpression expression({}, {}, 0);
    int key = 0;
    TQRDScanSearchCondition source;
    source.Condition = scGreaterEqual;
    // A condition does not own its key buffer: the address of a local variable will do here, and
    // Assign copies that address alone.
    source.KeyRecordBuffer = &key;
    source.KeyFieldCount = 2;
    source.IndexID = 4;
    source.Expression = &expression;
    fresh.Assign(source);
    EXPECT_EQ(fresh.Condition, scGreaterEqual);
    EXPECT_EQ(fresh.KeyRecordBuffer, &key);
    EXPECT_EQ(fresh.KeyFieldCount, 2);
    EXPECT_EQ(fresh.IndexID, 4);
    EXPECT_EQ(fresh.Expression, &expression);
}

TEST_F(QRDScanConditionsTest, ExtractThenReturnGivesEveryNodeBackInOrder) {
    const int64_t startTotal = Memory().TotalMemAllocated();
    TFakeExpression first({Node(1), Node(2), Node(3)}, {Node(1), Node(3)}, 5);
    TFakeExpression second({Node(4)}, {Node(4)}, 6);
    TFakeExpression none({Node(5)}, {}, 7);

    TQRDScanSearchConditionArray conditions;
    conditions.AddExpression(&first);
    TQRDScanSearchCondition direct;
    direct.IndexID = 2;
    direct.Condition = scLower;
    conditions.AddCondition(direct);
    conditions.AddExpression(&second);
    conditions.AddExpression(&none);
    // The list now holds first, direct, second and none, at positions 0 to 3.
    ASSERT_EQ(conditions.Count(), 4);
    EXPECT_EQ(conditions.Items[1]->Condition, scLower);
    EXPECT_EQ(conditions.Items[2]->Expression, &second);
    // An entry added by AddExpression names its expression but has no index yet, hence -1.
    EXPECT_EQ(conditions.Items[2]->IndexID, -1);

    auto* indexDefs = reinterpret_cast<TQRDIndexDefs*>(&NodeStore[7]);
    {
        TQRDExtractedConditionsInfo info;
        conditions.ExtractConditionsFromExpressions(indexDefs, info);
        // Each expression asked once, the conditions it appended not asked again.
        EXPECT_EQ(first.ExtractCalls, 1);
        EXPECT_EQ(second.ExtractCalls, 1);
        EXPECT_EQ(none.ExtractCalls, 1);
        EXPECT_EQ(first.LastIndexDefs, indexDefs);
        // The four entries from before stay, and three conditions follow at positions 4 to 6: two
        // taken from first and one from second.
        ASSERT_EQ(conditions.Count(), 7);
        const int32_t indexIDs[] = {5, 5, 6};
        for (int32_t i = 0; i < 3; ++i)
            EXPECT_EQ(conditions.Items[4 + i]->IndexID, indexIDs[i]);
        ASSERT_EQ(info.Count(), 3);
        const TQRDExprNode* takenNodes[] = {Node(1), Node(3), Node(4)};
        for (int32_t i = 0; i < 3; ++i)
            EXPECT_EQ(info.Items[i].Node, takenNodes[i]);
        EXPECT_EQ(first.Conjuncts, std::vector<TQRDExprNode*>{Node(2)});
        EXPECT_TRUE(second.Conjuncts.empty());
        EXPECT_EQ(Memory().TotalMemAllocated() - startTotal, 3 * 16);

        conditions.ReturnConditionsToExpressions(info);
        EXPECT_EQ(info.Count(), 0);
        // Node 2 never left, so 1 and 3 now stand behind it, in the order in which they were
        // taken.
        EXPECT_EQ(first.Conjuncts, (std::vector<TQRDExprNode*>{Node(2), Node(1), Node(3)}));
        EXPECT_EQ(second.Conjuncts, std::vector<TQRDExprNode*>{Node(4)});
        EXPECT_EQ(none.Conjuncts, std::vector<TQRDExprNode*>{Node(5)});
        // Checked while info still exists, so it is the return that released the buffers and not
        // the destructor of info.
        EXPECT_EQ(Memory().TotalMemAllocated(), startTotal);
    }
    EXPECT_EQ(Memory().TotalMemAllocated(), startTotal);
}

TEST_F(QRDScanConditionsTest, ReturnRefusesIncompleteEntries) {
    struct Case {
        const char* what;
        bool expression;
        bool node;
        bool buffer;
        int32_t code;
    };
    // Each row leaves out one of the three pointers, and the error code tells which one was
    // missing.
    const Case cases[] = {
        {"no expression", false, true, true, 20060},
        {"no node", true, false, true, 20061},
        {"no key buffer", true, true, false, 20062},
    };
    const int64_t startTotal = Memory().TotalMemAllocated();
    for (const Case& c : cases) {
        TFakeExpression expression({}, {}, 0);
        TQRDScanSearchConditionArray conditions;
        {
            // The inner scope destroys info before the memory total is compared.
            TQRDExtractedConditionsInfo info;
            info.Add({MemoryManager().GetMem(8), Node(1), &expression});  // a good entry first
            info.Add({c.buffer ? MemoryManager().GetMem(8) : nullptr, c.node ? Node(2) : nullptr,
                      c.expression ? &expression : nullptr});
            const RaisedError e = Raised([&] { conditions.ReturnConditionsToExpressions(info); });
            EXPECT_EQ(e.code, c.code) << c.what;
            EXPECT_EQ(e.message, "Pointer is nil - Native error: " + std::to_string(c.code)) << c.what;
            // The good entry went back; the bad one stays in the list untouched.
            EXPECT_EQ(expression.Conjuncts, std::vector<TQRDExprNode*>{Node(1)}) << c.what;
            // Entries are handled from the front and leave the list once they are done, so the
            // failure on the second leaves one.
            ASSERT_EQ(info.Count(), 1) << c.what;
            EXPECT_EQ(info.Items[0].KeyRecordBuffer != nullptr, c.buffer) << c.what;
        }
        // The list releases the key buffers it still holds.
        EXPECT_EQ(Memory().TotalMemAllocated(), startTotal) << c.what;
    }
}

TEST_F(QRDScanConditionsTest, AddConditionAndDeleteErrors) {
    TQRDScanSearchConditionArray conditions;
    TQRDScanSearchCondition neither;
    // A condition needs an expression or an index id of 0 or more. This one has neither and is
    // refused before it is added, so the count stays 0.
    neither.Condition = scEqual;
    const RaisedError e = Raised([&] { conditions.AddCondition(neither); });
    EXPECT_EQ(e.code, 10388);
    EXPECT_EQ(e.message, "Invalid scan condition - indexID = -1, count = 0 - Native error: 10388");
    EXPECT_EQ(conditions.Count(), 0);

    TFakeExpression expression({}, {}, 0);
    TQRDScanSearchCondition withExpression;
    withExpression.Expression = &expression;
    conditions.AddCondition(withExpression);
    TQRDScanSearchCondition withIndex;
    withIndex.IndexID = 0;
    conditions.AddCondition(withIndex);
    conditions.AddExpression(&expression);
    ASSERT_EQ(conditions.Count(), 3);

    struct Case {
        int32_t itemNo;
        int32_t code;
        const char* message;
    };
    // Valid numbers run from 0 to the count less 1, so with three entries 3 is the first one
    // refused.
    const Case cases[] = {
        {3, 10413, "Invalid item number - ItemNo = 3, ItemCount = 3 - Native error: 10413"},
        {-1, 10413, "Invalid item number - ItemNo = -1, ItemCount = 3 - Native error: 10413"},
    };
    for (const Case& c : cases) {
        const RaisedError d = Raised([&] { conditions.Delete(c.itemNo); });
        EXPECT_EQ(d.code, c.code) << c.itemNo;
        EXPECT_EQ(d.message, c.message) << c.itemNo;
    }
    // Emptying the slot leaves the count at 3, so number 2 passes the range check and fails on the
    // empty entry, with a code of its own.
    conditions.Items[2].reset();
    const RaisedError empty = Raised([&] { conditions.Delete(2); });
    EXPECT_EQ(empty.code, 10414);
    EXPECT_EQ(empty.message, "Nil pointer occured - Native error: 10414");

    conditions.Delete(0);  // the gap closes
    ASSERT_EQ(conditions.Count(), 2);
    // The condition with index id 0 has moved from position 1 to 0.
    EXPECT_EQ(conditions.Items[0]->IndexID, 0);
}

}  // namespace
}  // namespace qrd
