#include "qrd/foundation/QRDScanConditions.h"

#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {

constexpr int32_t MsgPointerIsNil = 64812;          // "Pointer is nil"
constexpr int32_t MsgInvalidScanCondition = 64936;  // "Invalid scan condition - indexID = %d, count = %d"
constexpr int32_t MsgInvalidItemNumber = 64977;     // "Invalid item number - ItemNo = %d, ItemCount = %d"
constexpr int32_t MsgNilPointer = 64980;            // "Nil pointer occured"

}  // namespace

void TQRDScanSearchCondition::Assign(const TQRDScanSearchCondition& ScanSearchCondition) {
    Condition = ScanSearchCondition.Condition;
    KeyRecordBuffer = ScanSearchCondition.KeyRecordBuffer;
    KeyFieldCount = ScanSearchCondition.KeyFieldCount;
    IndexID = ScanSearchCondition.IndexID;
    Expression = ScanSearchCondition.Expression;
}

void TQRDScanSearchConditionArray::Delete(int32_t ItemNo) {
    if (ItemNo < 0 || ItemNo >= Count())
        RaiseQRDError(10413, MsgInvalidItemNumber, {ItemNo, Count()});
    if (!Items[static_cast<size_t>(ItemNo)])
        RaiseQRDError(10414, MsgNilPointer);
    Items.erase(Items.begin() + ItemNo);
}

void TQRDScanSearchConditionArray::AddExpression(TQRDExpressionBase* Expression) {
    auto condition = std::make_unique<TQRDScanSearchCondition>();
    condition->Expression = Expression;
    Items.push_back(std::move(condition));
}

void TQRDScanSearchConditionArray::AddCondition(const TQRDScanSearchCondition& ScanSearchCondition) {
    if (ScanSearchCondition.Expression == nullptr && ScanSearchCondition.IndexID < 0)
        RaiseQRDError(10388, MsgInvalidScanCondition, {ScanSearchCondition.IndexID, Count()});
    auto condition = std::make_unique<TQRDScanSearchCondition>();
    condition->Assign(ScanSearchCondition);
    Items.push_back(std::move(condition));
}

void TQRDScanSearchConditionArray::ExtractConditionsFromExpressions(
    TQRDIndexDefs* IndexDefs, TQRDExtractedConditionsInfo& ExtractedConditionsInfo) {
    // The conditions appended by the expressions are results, not sources.
    const int32_t count = Count();
    for (int32_t i = 0; i < count; ++i) {
        TQRDScanSearchCondition* condition = Items[static_cast<size_t>(i)].get();
        if (condition != nullptr && condition->Expression != nullptr)
            condition->Expression->ExtractIndexScanConditions(IndexDefs, *this, ExtractedConditionsInfo);
    }
}

void TQRDScanSearchConditionArray::ReturnConditionsToExpressions(
    TQRDExtractedConditionsInfo& ExtractedConditionsInfo) {
    auto& entries = ExtractedConditionsInfo.Items;
    while (!entries.empty()) {
        TQRDExtractedConditionInfo& entry = entries.front();
        if (entry.Expression == nullptr)
            RaiseQRDError(20060, MsgPointerIsNil);
        if (entry.Node == nullptr)
            RaiseQRDError(20061, MsgPointerIsNil);
        if (entry.KeyRecordBuffer == nullptr)
            RaiseQRDError(20062, MsgPointerIsNil);
        entry.Expression->AddNode(entry.Node);
        // The entry leaves the list before its buffer is released, so that a release
        // error never leaves a given-back node or a released buffer behind in it.
        void* keyBuffer = entry.KeyRecordBuffer;
        entries.erase(entries.begin());
        MemoryManager().FreeAndNilMem(keyBuffer);
    }
}

}  // namespace qrd
