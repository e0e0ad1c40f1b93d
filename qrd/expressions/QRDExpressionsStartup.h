#pragma once
// Start-up and shut-down of the expressions library: the core's expression creator
// and the Locate placeholder, set before any parse and unset after the last.

#include <cstdint>
#include <string_view>

#include "qrd/expressions/QRDExprNode.h"

namespace qrd {

// Takes a reference on the memory manager and registers the creators; each start-up
// is undone by one shut-down.
void StartUpExpressions();
void ShutDownExpressions();

// The variable node of the Locate list form until query processing registers its
// own: it reads entry ParamIndex of its expression's parameter list.
class TQRDLocateParamNode : public TQRDExprNode {
public:
    TQRDLocateParamNode(TQRDExpression* aParentExpr, int32_t ParamIndex);

    std::u16string_view ClassName() const override { return u"TQRDLocateParamNode"; }
    bool IsVariableNode() const override { return true; }
    TQRDVariant* GetDataValue() override;
    TQRDAdvancedFieldType GetDataType() override;
    TQRDExprNodePtr CreateBlankNode(TQRDExpression* aParentExpr) override;
    void Assign(const TQRDExprNode* Source) override;

    int32_t ParamIndex() const { return FParamIndex; }

private:
    int32_t FParamIndex;
};

}  // namespace qrd
