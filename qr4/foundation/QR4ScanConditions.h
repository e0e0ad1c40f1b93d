#pragma once
// Index-scan conditions: one condition (a key bound in one index, or an expression still
// to be split) and the list of them that a filter is turned into.

#include <cstdint>
#include <memory>
#include <vector>

#include "qr4/foundation/QR4Records.h"
#include "qr4/foundation/QR4ScanConditionSource.h"

namespace qr4 {

class TQR4ScanSearchCondition {
public:
    TQR4ScanSearchCondition() = default;
    // Copies the five fields; the key buffer and the expression by reference.
    void Assign(const TQR4ScanSearchCondition& Source);

    TQR4SearchCondition Condition = scNone;
    void* KeyRecordBuffer = nullptr;  // owned by whoever made it
    int32_t KeyFieldCount = 0;
    int32_t IndexID = -1;
    TQR4ScanConditionSource* Expression = nullptr;
};

class TQR4ScanSearchConditionArray {
public:
    TQR4ScanSearchConditionArray() = default;
    // Frees every condition; key buffers are not released.
    ~TQR4ScanSearchConditionArray() = default;
    TQR4ScanSearchConditionArray(const TQR4ScanSearchConditionArray&) = delete;
    TQR4ScanSearchConditionArray& operator=(const TQR4ScanSearchConditionArray&) = delete;

    int32_t Count() const { return static_cast<int32_t>(Items.size()); }
    // 10413 outside 0 .. Count - 1, 10414 for an empty item; else frees the condition.
    void Delete(int32_t ItemNo);
    // Appends a condition holding Expression (no key, IndexID -1, scNone).
    void AddExpression(TQR4ScanConditionSource* Expression);
    // Appends a copy of a condition that has an expression or an index; else 10388.
    void AddCondition(const TQR4ScanSearchCondition& ScanSearchCondition);
    // Asks the expression of each condition present on entry to move the comparisons an
    // index of IndexDefs can serve into this list, recording each in ExtractedConditionsInfo.
    void ExtractConditionsFromExpressions(TQR4IndexDefs* IndexDefs,
                                          TQR4ExtractedConditionsInfo& ExtractedConditionsInfo);
    // Gives each extracted node back to its expression and releases its key buffer, in
    // list order; 20060, 20061, 20062 for an entry without expression, node or buffer.
    // Returned entries leave the list (all of them when nothing fails).
    void ReturnConditionsToExpressions(TQR4ExtractedConditionsInfo& ExtractedConditionsInfo);

    std::vector<std::unique_ptr<TQR4ScanSearchCondition>> Items;
};

}  // namespace qr4
