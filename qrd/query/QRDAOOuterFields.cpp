// The operator base's part in correlated sub-queries: the field nodes of a sub-query's
// tree that refer to the outer query are taken out of its expressions, bound to the
// outer operator, and copied into constants that stand in their places before each run.

#include <utility>

#include "qrd/core/base/QRDCursor.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/query/QRDAO.h"
#include "qrd/query/QRDQueryMessages.h"

namespace qrd {

bool TQRDAO::FindExternalFieldNodes() {
    std::vector<std::pair<TQRDExpression*, TQRDAO*>> expressions;
    CollectExpressions(expressions, false);
    const size_t before = FExternalFieldNodes.size();
    for (auto& [expression, owner] : expressions)
        expression->ExtractAllExternalFieldNodes(FExternalFieldNodes, FExternalConstNodes, owner);
    return FExternalFieldNodes.size() > before;
}

void TQRDAO::AssignExternalFieldNodes(TQRDAO& SubQueryAO) {
    for (TQRDExprNodePtr& node : SubQueryAO.FExternalFieldNodes) {
        auto* field = ExactNodeCast<TQRDExprNodeField>(node.get());
        if (field == nullptr) continue;
        if (FIsAOTable) {
            TQRDFieldNumbers found;
            FieldExists(field->FieldName(), field->TableName(), true, &found, false);
            if (found.empty()) RaiseQRDError(12432, query_msg::CannotFindFieldInTable, {field->FieldName(), FTableName});
        }
        // The node reads the operator's field of its current row, whichever place (the
        // source, a result table, an expression) the operator takes it from.
        field->AssignAO(this);
    }
}

void TQRDAO::SetExternalFieldNodesCursor(TQRDCursor* Cursor) {
    if (Cursor == nullptr) return;
    const uint32_t crc = GetNameCRC(Cursor->TableName(), true);
    for (TQRDExprNodePtr& node : FExternalFieldNodes) {
        auto* field = ExactNodeCast<TQRDExprNodeField>(node.get());
        if (field == nullptr || field->TableNameCRC() != crc) continue;
        try {
            field->AssignCursor(Cursor);
        } catch (...) {
        }
    }
}

void TQRDAO::SetExternalFieldNodesCursorBuffer(uint8_t* Buffer) {
    for (TQRDExprNodePtr& node : FExternalFieldNodes) node->AssignCursorBuffer(Buffer);
}

void TQRDAO::SetExternalFieldValues() {
    for (size_t i = 0; i < FExternalFieldNodes.size() && i < FExternalConstNodes.size(); ++i) {
        TQRDVariant* value = FExternalFieldNodes[i]->GetDataValue();
        auto* constant = static_cast<TQRDExprNodeConst*>(FExternalConstNodes[i]);
        if (value == nullptr)
            constant->Value.Clear(constant->Value.DataType());
        else
            constant->SetDataValue(value, true);
    }
}

void TQRDAO::TakeExternalFieldNodes(TQRDAO& Source) {
    if (Source.FExternalFieldNodes.size() != FExternalFieldNodes.size())
        RaiseQRDError(12423, query_msg::NilPointer);
    for (size_t i = 0; i < FExternalFieldNodes.size(); ++i) std::swap(FExternalFieldNodes[i], Source.FExternalFieldNodes[i]);
}

}  // namespace qrd
