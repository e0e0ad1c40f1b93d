// Lending comparisons to index scans: which comparison an index can serve, the scan
// condition and key that serve it, and taking the served comparisons out of the tree.

#include <cstddef>
#include <utility>

#include "platform/text/CaseMap.h"
#include "platform/text/Errors.h"
#include "qrd/core/base/QRDCursor.h"
#include "qrd/core/base/QRDMetaDefs.h"
#include "qrd/expressions/QRDExprMessages.h"
#include "qrd/expressions/QRDExprNodesScalar.h"
#include "qrd/expressions/QRDExpressions.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDScanConditions.h"
#include "qrd/foundation/QRDTypeConversion.h"

namespace qrd {

namespace {

// A record buffer of the cursor with every field NULL, released unless handed on.
class TKeyBuffer {
public:
    explicit TKeyBuffer(TQRDCursor* Cursor) : FCursor(Cursor), FBuffer(Cursor->AllocateRecordBuffer()) {
        FCursor->InternalInitKeyBuffer(FBuffer);
    }
    ~TKeyBuffer() {
        if (FBuffer != nullptr) FCursor->FreeRecordBuffer(FBuffer);
    }
    TKeyBuffer(const TKeyBuffer&) = delete;
    TKeyBuffer& operator=(const TKeyBuffer&) = delete;

    uint8_t* Buffer() const { return FBuffer; }
    uint8_t* Release() { return std::exchange(FBuffer, nullptr); }

private:
    TQRDCursor* FCursor;
    uint8_t* FBuffer;
};

class TCurrentBufferSwap {
public:
    TCurrentBufferSwap(TQRDCursor* Cursor, uint8_t* Buffer) : FCursor(Cursor), FSaved(Cursor->CurrentRecordBuffer()) {
        FCursor->SetCurrentRecordBuffer(Buffer);
    }
    ~TCurrentBufferSwap() { FCursor->SetCurrentRecordBuffer(FSaved); }
    TCurrentBufferSwap(const TCurrentBufferSwap&) = delete;
    TCurrentBufferSwap& operator=(const TCurrentBufferSwap&) = delete;

private:
    TQRDCursor* FCursor;
    uint8_t* FSaved;
};

// A constant, a variable, or arithmetic over those alone ("x + 1000", "-1"): a value
// that is the same for every record, computed once for the key of a scan.
bool IsValueOperand(TQRDExprNode* Node) {
    if (Node == nullptr) return false;
    if (dynamic_cast<TQRDExprNodeConst*>(Node) != nullptr || Node->IsVariableNode()) return true;
    if (dynamic_cast<TQRDExprNodeArithmetic*>(Node) == nullptr || Node->ChildrenCount() == 0) return false;
    switch (Node->Operator) {
        case doADD: case doSUB: case doMUL: case doDIV: case doMOD: break;
        default: return false;
    }
    for (int32_t i = 0; i < Node->ChildrenCount(); ++i)
        if (!IsValueOperand(Node->Child(i))) return false;
    return true;
}


bool IsPlainText(TQRDBaseFieldType Type) {
    return Type == bftChar || Type == bftVarchar || Type == bftWideChar || Type == bftWideVarchar;
}

// Whether two types compare in Left's order: integers compare by exact value whatever
// their width, and texts of one width collate alike whatever their length.
bool SameOrder(TQRDBaseFieldType Left, TQRDBaseFieldType Right) {
    if (IsIntegerFieldType(Left) && IsIntegerFieldType(Right)) return true;
    return IsPlainText(Left) && IsPlainText(Right) && IsSameStringWidth(Left, Right);
}

bool SameName(const TQRDExprNodeField& Field, const TQRDIndexColumn& Column) {
    if (Column.NameCRC() != ObjectNameCRC(Field.FieldName())) return false;
    return platform::UpperCaseWide(Column.FieldName()) == platform::UpperCaseWide(Field.FieldName());
}

}  // namespace

// ---- The comparison node -------------------------------------------------------------

TQRDExprNodeField* TQRDExprNodeComparison::IndexField() const {
    if (ChildrenCount() < 2) return nullptr;
    if (auto* field = dynamic_cast<TQRDExprNodeField*>(Child(1))) return field;
    return dynamic_cast<TQRDExprNodeField*>(Child(0));
}

TQRDExprNode* TQRDExprNodeComparison::IndexValue() const {
    if (ChildrenCount() < 2) return nullptr;
    if (IsValueOperand(Child(1))) return Child(1);
    return IsValueOperand(Child(0)) ? Child(0) : nullptr;
}

TQRDDataOperator TQRDExprNodeComparison::FieldFirstOperator(const TQRDExprNodeField* Field) const {
    if (FNode1() == Field) return Operator;
    // 5 < A is served as A > 5.
    switch (Operator) {
        case doGT: return doLT;
        case doLT: return doGT;
        case doGE: return doLE;
        case doLE: return doGE;
        default: return Operator;
    }
}

bool TQRDExprNodeComparison::KeyKeepsValue(TQRDExprNodeField* Field, const TQRDVariant& Value) {
    TQRDCursor* cursor = Field->Cursor();
    try {
        TKeyBuffer key(cursor);
        TQRDVariant written(bftUnknown);
        written.Assign(&Value, true);
        cursor->SetFieldValue(written, Field->FieldNo(), true, key.Buffer());
        TQRDVariant readBack(bftUnknown);
        {
            TCurrentBufferSwap swap(cursor, key.Buffer());
            cursor->GetFieldValue(readBack, Field->FieldNo(), true, true);
        }
        return readBack.Compare(Value, false, FCaseInsensitive, false) == cmprEqual;
    } catch (const platform::Exception&) {
        // A value the field cannot hold is no key; the comparison stays a filter.
        return false;
    }
}

bool TQRDExprNodeComparison::LeavesNullKeysOut() const {
    TQRDExprNodeField* field = IndexField();
    if (field == nullptr || !F3ValueLogic) return false;
    const TQRDDataOperator op = FieldFirstOperator(field);
    return op == doEQ || op == doGT || op == doGE;
}

bool TQRDExprNodeComparison::CanUseIndex(const TQRDIndexDef* IndexDef, bool NullKeysExcluded) {
    TQRDExprNodeField* field = IndexField();
    TQRDExprNode* valueNode = IndexValue();
    if (field == nullptr || valueNode == nullptr || FPartialKey) return false;
    if (IndexDef == nullptr || IndexDef->ColumnCount() == 0) return false;
    if (field->Cursor() == nullptr || field->FieldNo() < 0 || field->IsBlob()) return false;
    const TQRDDataOperator op = FieldFirstOperator(field);
    if (op != doEQ && op != doGT && op != doLT && op != doGE && op != doLE) return false;
    const TQRDIndexColumn& column = IndexDef->Columns(0);
    if (!SameName(*field, column)) return false;
    const TQRDBaseFieldType fieldType = field->BaseFieldType();
    if (IsStringFieldType(fieldType) && column.CaseInsensitive != FCaseInsensitive) return false;
    // NULL keys sort below every value in either direction of the key order, so a
    // range below a value holds the NULL records, which three-valued logic excludes,
    // unless another bound served on the same index leaves them out.
    if (F3ValueLogic && (op == doLT || op == doLE) && !NullKeysExcluded) return false;
    const TQRDVariant* value = nullptr;
    try {
        value = valueNode->GetDataValue();
    } catch (const platform::Exception&) {
        // Arithmetic that fails (a division by zero) stays a filter and fails there.
        return false;
    }
    if (value == nullptr) return false;
    // A NULL key finds the NULL records, which only two-valued logic matches.
    if (value->IsNull()) return !F3ValueLogic;
    // The key orders as the field does; the comparison must order alike.
    const TQRDBaseFieldType valueType = value->DataType();
    const bool fieldLeft = FNode1() == field;
    const TQRDBaseFieldType left = fieldLeft ? fieldType : valueType;
    const TQRDBaseFieldType right = fieldLeft ? valueType : fieldType;
    const TQRDBaseFieldType common = left == right ? left : GetCompatibleBaseFieldType(left, right);
    if (common != fieldType && !SameOrder(fieldType, common)) return false;
    return KeyKeepsValue(field, *value);
}

void TQRDExprNodeComparison::AddAsIndexScanCondition(TQRDScanSearchConditionArray& ScanConditions,
                                                     const TQRDIndexDef* IndexDef,
                                                     TQRDExtractedConditionsInfo& ExtractedConditionsInfo,
                                                     TQRDExpression* Expression) {
    TQRDExprNodeField* field = IndexField();
    TQRDExprNode* valueNode = IndexValue();
    if (field == nullptr || valueNode == nullptr) RaiseQRDError(20055, ExprMsgPointerIsNil);
    if (field->Cursor() == nullptr) RaiseQRDError(20054, ExprMsgPointerIsNil);
    if (IndexDef == nullptr || IndexDef->ColumnCount() == 0) RaiseQRDError(20057, ExprMsgInvalidIndexForSearch);
    const bool descending = IndexDef->Columns(0).Descending;
    TQRDSearchCondition condition = scNone;
    switch (FieldFirstOperator(field)) {
        case doEQ: condition = scEqual; break;
        case doGT: condition = descending ? scLower : scGreater; break;
        case doLT: condition = descending ? scGreater : scLower; break;
        case doGE: condition = descending ? scLowerEqual : scGreaterEqual; break;
        case doLE: condition = descending ? scGreaterEqual : scLowerEqual; break;
        default: RaiseQRDError(20057, ExprMsgInvalidIndexForSearch);
    }
    TKeyBuffer key(field->Cursor());
    // A copy is written: writing casts the value in place, and the operand keeps its type.
    TQRDVariant written(bftUnknown);
    written.Assign(valueNode->GetDataValue(), true);
    field->Cursor()->SetFieldValue(written, field->FieldNo(), true, key.Buffer());
    TQRDScanSearchCondition scan;
    scan.Condition = condition;
    scan.KeyRecordBuffer = key.Buffer();
    scan.KeyFieldCount = 1;
    scan.IndexID = IndexDef->ObjectID();
    scan.Expression = nullptr;
    ScanConditions.AddCondition(scan);
    try {
        ExtractedConditionsInfo.Add({key.Buffer(), this, Expression});
    } catch (...) {
        ScanConditions.Delete(ScanConditions.Count() - 1);
        throw;
    }
    key.Release();
}

// ---- The expression ------------------------------------------------------------------

void TQRDExpression::ExtractIndexScanConditions(TQRDIndexDefs* IndexDefs, TQRDScanSearchConditionArray& ScanConditions,
                                                TQRDExtractedConditionsInfo& ExtractedConditionsInfo) {
    if (!FRootExprNode || IndexDefs == nullptr) return;
    std::vector<TQRDExprNodeComparison*> parts;
    if (FRootExprNode->Operator == doAND && dynamic_cast<TQRDExprNodeBoolean*>(FRootExprNode.get()) != nullptr) {
        for (auto& child : FRootExprNode->Children)
            if (auto* comparison = dynamic_cast<TQRDExprNodeComparison*>(child.get())) parts.push_back(comparison);
    } else if (auto* comparison = dynamic_cast<TQRDExprNodeComparison*>(FRootExprNode.get())) {
        parts.push_back(comparison);
    }
    const int32_t firstEntry = ExtractedConditionsInfo.Count();
    const int32_t firstCondition = ScanConditions.Count();
    try {
        // One index per comparison, the first that serves it. Then an upper bound that
        // three-valued logic keeps as a filter is served too on an index where a lower
        // bound or an equality of the same AND leaves the NULL keys out.
        std::vector<const TQRDIndexDef*> served(parts.size(), nullptr);
        std::vector<const TQRDIndexDef*> nullFree;
        for (size_t p = 0; p < parts.size(); ++p) {
            for (int32_t i = 0; i < IndexDefs->Count() && served[p] == nullptr; ++i) {
                const TQRDIndexDef* index = IndexDefs->GetIndexDef(i);
                if (!parts[p]->CanUseIndex(index)) continue;
                served[p] = index;
                if (parts[p]->LeavesNullKeysOut()) nullFree.push_back(index);
            }
        }
        for (size_t p = 0; p < parts.size() && !nullFree.empty(); ++p) {
            for (const TQRDIndexDef* index : nullFree) {
                if (served[p] != nullptr) break;
                if (parts[p]->CanUseIndex(index, true)) served[p] = index;
            }
        }
        for (size_t p = 0; p < parts.size(); ++p)
            if (served[p] != nullptr)
                parts[p]->AddAsIndexScanCondition(ScanConditions, served[p], ExtractedConditionsInfo, this);
        RemoveExtractedNodes(ExtractedConditionsInfo, firstEntry);
    } catch (...) {
        // Nothing of this call stays: its nodes are still in the tree, so its
        // conditions and entries go and their keys are released.
        while (ScanConditions.Count() > firstCondition) ScanConditions.Delete(ScanConditions.Count() - 1);
        auto& entries = ExtractedConditionsInfo.Items;
        for (size_t e = static_cast<size_t>(firstEntry); e < entries.size(); ++e)
            MemoryManager().FreeAndNilMem(entries[e].KeyRecordBuffer);
        entries.resize(static_cast<size_t>(firstEntry));
        throw;
    }
}

void TQRDExpression::RemoveExtractedNodes(const TQRDExtractedConditionsInfo& ExtractedConditionsInfo,
                                          int32_t FirstEntry) {
    auto positionOf = [this](const TQRDExprNode* Node) -> int32_t {
        if (!FRootExprNode) return -1;
        for (int32_t i = 0; i < FRootExprNode->ChildrenCount(); ++i)
            if (FRootExprNode->Child(i) == Node) return i;
        return -1;
    };
    const auto& entries = ExtractedConditionsInfo.Items;
    const size_t first = static_cast<size_t>(FirstEntry);
    // Every entry is checked before the tree changes.
    for (size_t e = first; e < entries.size(); ++e) {
        const TQRDExtractedConditionInfo& info = entries[e];
        if (info.Expression != this || (FRootExprNode && info.Node == FRootExprNode.get())) continue;
        if (positionOf(info.Node) < 0) RaiseQRDError(20059, ExprMsgInvalidIndexNo);
    }
    FBufferNodesValid = false;
    for (size_t e = first; e < entries.size(); ++e) {
        const TQRDExtractedConditionInfo& info = entries[e];
        if (info.Expression != this || !FRootExprNode) continue;
        if (info.Node == FRootExprNode.get()) {
            // The entry owns the node until AddNode takes it back.
            (void)FRootExprNode.release();
            continue;
        }
        const int32_t at = positionOf(info.Node);
        auto& children = FRootExprNode->Children;
        (void)children[static_cast<size_t>(at)].release();
        children.erase(children.begin() + at);
        if (children.empty()) FRootExprNode.reset();
    }
}

}  // namespace qrd
