#pragma once
// Arithmetic, bitwise and numeric-function nodes with the running totals, and CAST.

#include <cstdint>
#include <memory>

#include "qr4/expressions/QR4ExprNode.h"

namespace qr4 {

class TQR4ExprNodeArithmetic : public TQR4ExprNode {
public:
    using TQR4ExprNode::TQR4ExprNode;
    // One child, case-insensitive, no partial key.
    TQR4ExprNodeArithmetic(TQR4DataOperator Op, TQR4ExprNodePtr Node);

    // The first child's value (linked) with the operation applied; 30121 for an
    // operator it does not handle. CUMSUM and CUMPROD keep their total from row to row.
    TQR4Variant* GetDataValue() override;
    TQR4AdvancedFieldType GetDataType() override;
    // Binding again starts the running totals anew.
    void AssignCursor(TQR4Cursor* Cursor) override;
    void AssignAO(TQR4AOBase* AO) override;
    void ResetRunningTotals() override;

private:
    void RunningTotal();
    TQR4Variant* SumOrProduct();
    void StartFrom(const TQR4Variant& First, const TQR4Variant& Next);

    std::unique_ptr<TQR4Variant> FPriorValue;
    TQR4Variant FArgument{bftUnknown};  // a work copy of an argument the operation casts
};

class TQR4ExprNodeCast : public TQR4ExprNode {
public:
    TQR4ExprNodeCast(TQR4ExprNodePtr Node, TQR4AdvancedFieldType CastType);

    // The child's value converted to the storage type of the cast type; a NULL only
    // takes the type.
    TQR4Variant* GetDataValue() override;
    TQR4AdvancedFieldType GetDataType() override { return FCastType; }

private:
    TQR4AdvancedFieldType FCastType;
};

}  // namespace qr4
