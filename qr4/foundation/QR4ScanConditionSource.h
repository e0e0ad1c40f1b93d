#pragma once
// What the scan-condition list asks of an expression of the older expression engine:
// hand over the comparisons an index can serve, and take a comparison node back. The
// expression classes implement it; index definitions and nodes belong to later layers.

#include <vector>

namespace qr4 {

class TQR4IndexDefs;
class TQR4ExprNode;
class TQR4ScanSearchConditionArray;
class TQR4ScanConditionSource;

// One comparison taken out of an expression: the key buffer of its scan condition
// (an engine memory block), the node, and the expression it came from.
struct TQR4ExtractedConditionInfo {
    void* KeyRecordBuffer = nullptr;
    TQR4ExprNode* Node = nullptr;
    TQR4ScanConditionSource* Expression = nullptr;
};
using TQR4ExtractedConditionsInfo = std::vector<TQR4ExtractedConditionInfo>;

class TQR4ScanConditionSource {
public:
    virtual ~TQR4ScanConditionSource() = default;

    // Offers each comparison of the expression (the children of an AND root, or a root
    // that is itself a comparison) to the index definitions in order; the first index
    // that can serve one receives it: a scan condition is added to ScanConditions through
    // AddCondition, a record to ExtractedConditionsInfo, and the node leaves the expression.
    virtual void ExtractIndexScanConditions(TQR4IndexDefs* IndexDefs, TQR4ScanSearchConditionArray& ScanConditions,
                                            TQR4ExtractedConditionsInfo& ExtractedConditionsInfo) = 0;
    // Puts a node back: a child of the root, or the root when there is none.
    virtual void AddNode(TQR4ExprNode* Node) = 0;
};

}  // namespace qr4
