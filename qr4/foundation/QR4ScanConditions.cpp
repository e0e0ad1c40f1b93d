/*
 * Holds the scan conditions of a filter, moves comparisons out of its expressions into index keys,
 * and undoes that afterwards. The extraction pass lets expressions append key conditions to this
 * list and log each node they gave up; the return pass walks that log to reattach the nodes and
 * free the key buffers. A condition in the list shares its buffer with the log entry, so its key
 * must not be read once the return pass has run.
 */
#include "qr4/foundation/QR4ScanConditions.h"

#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Memory.h"

namespace qr4 {

namespace {

constexpr int32_t MsgInvalidScanCondition = 64380;  // "Invalid scan condition - indexID = %d, count = %d"
constexpr int32_t MsgInvalidItemNo = 64421;         // "Invalid item number - ItemNo = %d, ItemCount = %d"
constexpr int32_t MsgNilPointer = 64424;            // "Nil pointer occured"
constexpr int32_t MsgPointerIsNil = 64326;          // "Pointer is nil"

}  // namespace

void TQR4ScanSearchCondition::Assign(const TQR4ScanSearchCondition& Source) {
    Condition = Source.Condition;
    KeyRecordBuffer = Source.KeyRecordBuffer;
    KeyFieldCount = Source.KeyFieldCount;
    IndexID = Source.IndexID;
    Expression = Source.Expression;
}

void TQR4ScanSearchConditionArray::Delete(int32_t ItemNo) {
    if (ItemNo < 0 || ItemNo >= Count()) RaiseQR4Error(10413, MsgInvalidItemNo, {ItemNo, Count()});
    if (Items[ItemNo] == nullptr) RaiseQR4Error(10414, MsgNilPointer);
    // Erasing destroys the condition and shifts later ones down: after deleting item 1 of 4, the
    // old item 2 is item 1.
    Items.erase(Items.begin() + ItemNo);
    Items.shrink_to_fit();
}

void TQR4ScanSearchConditionArray::AddExpression(TQR4ScanConditionSource* Expression) {
    auto condition = std::make_unique<TQR4ScanSearchCondition>();
    condition->Expression = Expression;
    Items.push_back(std::move(condition));
}

void TQR4ScanSearchConditionArray::AddCondition(const TQR4ScanSearchCondition& ScanSearchCondition) {
    // Either part is enough: IndexID 3 without an expression passes, and so does an expression
    // with IndexID -1.
    if (ScanSearchCondition.Expression == nullptr && ScanSearchCondition.IndexID == -1)
        RaiseQR4Error(10388, MsgInvalidScanCondition, {ScanSearchCondition.IndexID, Count()});
    auto condition = std::make_unique<TQR4ScanSearchCondition>();
    condition->Assign(ScanSearchCondition);
    Items.push_back(std::move(condition));
}

void TQR4ScanSearchConditionArray::ExtractConditionsFromExpressions(
    TQR4IndexDefs* IndexDefs, TQR4ExtractedConditionsInfo& ExtractedConditionsInfo) {
    // The expressions append to this list while it is walked: only the conditions
    // present on entry are asked, by index.
    const int32_t count = Count();
    for (int32_t i = 0; i < count; ++i) {
        // Looked up afresh each turn, since an append may reallocate the vector. With 2 entries on
        // entry and 3 appended by the first, the loop still stops after item 1.
        TQR4ScanConditionSource* expression = Items[i] != nullptr ? Items[i]->Expression : nullptr;
        if (expression != nullptr) expression->ExtractIndexScanConditions(IndexDefs, *this, ExtractedConditionsInfo);
    }
}

void TQR4ScanSearchConditionArray::ReturnConditionsToExpressions(
    TQR4ExtractedConditionsInfo& ExtractedConditionsInfo) {
    size_t returned = 0;
    try {
        for (TQR4ExtractedConditionInfo& info : ExtractedConditionsInfo) {
            if (info.Expression == nullptr) RaiseQR4Error(20060, MsgPointerIsNil);
            if (info.Node == nullptr) RaiseQR4Error(20061, MsgPointerIsNil);
            if (info.KeyRecordBuffer == nullptr) RaiseQR4Error(20062, MsgPointerIsNil);
            info.Expression->AddNode(info.Node);
            info.Node = nullptr;
            ++returned;  // the node is back; the buffer is released even when it reports an overrun
            MemoryManager->FreeAndNilMem(info.KeyRecordBuffer);
        }
    } catch (...) {
        // Drops only the finished prefix: if the third of 5 entries raises in AddNode, returned is
        // 2 and three entries remain, so a repeated call cannot add the first two nodes twice.
        ExtractedConditionsInfo.erase(ExtractedConditionsInfo.begin(),
                                      ExtractedConditionsInfo.begin() + static_cast<std::ptrdiff_t>(returned));
        throw;
    }
    ExtractedConditionsInfo.clear();
}

}  // namespace qr4
