#pragma once
// Scalar nodes: arithmetic and bitwise operators, the string functions (concatenation
// so far) and CAST.

#include <cstdint>
#include <memory>

#include "qrd/expressions/QRDExprNode.h"

namespace qrd {

enum TQRDTrimType : uint8_t { attLeading, attTrailing, attBoth };

class TQRDExprNodeArithmetic : public TQRDExprNode {
public:
    using TQRDExprNode::TQRDExprNode;
    TQRDExprNodeArithmetic(TQRDExpression* aParentExpr, TQRDDataOperator Op, TQRDExprNodePtr Node);

    std::u16string_view ClassName() const override { return u"TQRDExprNodeArithmetic"; }
    TQRDVariant* GetDataValue() override;
    TQRDAdvancedFieldType GetDataType() override;
    int32_t GetDataSize() override;
    TQRDExprNodePtr CreateBlankNode(TQRDExpression* aParentExpr) override;
    void Assign(const TQRDExprNode* Source) override;

private:
    std::unique_ptr<TQRDVariant> FPriorValue;  // running totals, with the functions that use them
};

class TQRDExprNodeStringFunction : public TQRDExprNode {
public:
    using TQRDExprNode::TQRDExprNode;
    TQRDExprNodeStringFunction(TQRDExpression* aParentExpr, TQRDDataOperator Op, TQRDExprNodePtr Node1,
                               TQRDExprNodePtr Node2, TQRDTrimType aTrimType, bool CaseInsensitive, bool PartialKey);

    std::u16string_view ClassName() const override { return u"TQRDExprNodeStringFunction"; }
    TQRDVariant* GetDataValue() override;
    TQRDAdvancedFieldType GetDataType() override;
    int32_t GetDataSize() override;
    TQRDExprNodePtr CreateBlankNode(TQRDExpression* aParentExpr) override;
    void Assign(const TQRDExprNode* Source) override;

    // The concatenation's type: the common type of its text operands, every other
    // operand cast to it; the size the sum of the text operands' sizes, or 1024 when
    // some operand is no text. Runs once unless forced.
    void DetectConcatResultType(bool bForceDetect);

    TQRDTrimType TrimType() const { return FTrimType; }

private:
    TQRDTrimType FTrimType = attBoth;
    int32_t FConcatDataSize = 0;
    TQRDAdvancedFieldType FConcatDataType = aftUnknown;
};

class TQRDExprNodeCast : public TQRDExprNode {
public:
    TQRDExprNodeCast(TQRDExpression* aParentExpr, TQRDExprNodePtr Node, TQRDAdvancedFieldType CastType,
                     TQRDExprNodePtr SizeNode);

    std::u16string_view ClassName() const override { return u"TQRDExprNodeCast"; }
    TQRDVariant* GetDataValue() override;
    TQRDAdvancedFieldType GetDataType() override { return FCastType; }
    TQRDExprNodePtr CreateBlankNode(TQRDExpression* aParentExpr) override;
    void Assign(const TQRDExprNode* Source) override;

    TQRDAdvancedFieldType CastType() const { return FCastType; }

private:
    TQRDAdvancedFieldType FCastType;
};

}  // namespace qrd
