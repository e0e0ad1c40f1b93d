#pragma once
// Index scan conditions: the comparisons of filter expressions that an index scan
// serves, either lent by an expression (and given back afterwards) or added directly.

#include <cstdint>
#include <memory>
#include <vector>

#include "qrd/foundation/QRDExpressionBase.h"
#include "qrd/foundation/QRDTypes.h"

namespace qrd {

class TQRDScanSearchCondition {
public:
    TQRDScanSearchCondition() = default;
    virtual ~TQRDScanSearchCondition() = default;
    TQRDScanSearchCondition(const TQRDScanSearchCondition&) = delete;
    TQRDScanSearchCondition& operator=(const TQRDScanSearchCondition&) = delete;

    // Copies the five fields.
    void Assign(const TQRDScanSearchCondition& ScanSearchCondition);

    TQRDSearchCondition Condition = scNone;
    void* KeyRecordBuffer = nullptr;  // a key record, not owned
    int32_t KeyFieldCount = 0;
    int32_t IndexID = -1;  // -1: no index
    TQRDExpressionBase* Expression = nullptr;  // not owned
};

class TQRDScanSearchConditionArray {
public:
    TQRDScanSearchConditionArray() = default;
    virtual ~TQRDScanSearchConditionArray() = default;
    TQRDScanSearchConditionArray(const TQRDScanSearchConditionArray&) = delete;
    TQRDScanSearchConditionArray& operator=(const TQRDScanSearchConditionArray&) = delete;

    int32_t Count() const { return static_cast<int32_t>(Items.size()); }

    // Frees the condition and closes the gap: 10413 outside the range, 10414 for an
    // empty slot.
    void Delete(int32_t ItemNo);
    // Appends a new condition that holds only the expression.
    void AddExpression(TQRDExpressionBase* Expression);
    // Appends a copy; 10388 for a condition with neither expression nor index.
    void AddCondition(const TQRDScanSearchCondition& ScanSearchCondition);
    // For each condition present at the call that holds an expression, in order, lets
    // the expression append the index conditions it can give up for IndexDefs and
    // record the nodes taken in ExtractedConditionsInfo.
    void ExtractConditionsFromExpressions(TQRDIndexDefs* IndexDefs,
                                          TQRDExtractedConditionsInfo& ExtractedConditionsInfo);
    // For each entry in order: gives the node back to its expression, then frees the
    // key buffer and the entry. An entry without expression, node or key buffer raises
    // 20060, 20061 or 20062 and stays in the list, as do the entries behind it.
    void ReturnConditionsToExpressions(TQRDExtractedConditionsInfo& ExtractedConditionsInfo);

    std::vector<std::unique_ptr<TQRDScanSearchCondition>> Items;
};

}  // namespace qrd
