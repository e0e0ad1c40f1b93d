#include "qrd/expressions/QRDExprNodesScalar.h"

#include "qrd/expressions/QRDExprMessages.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/foundation/QRDTypeConversion.h"

namespace qrd {

namespace {

bool IsTextType(TQRDAdvancedFieldType Type) {
    return Type == aftChar || Type == aftString || Type == aftWideChar || Type == aftWideString;
}

// The node's own value as a copy of an operand's, to be changed in place. A number,
// date or Boolean is copied into the block the value already owns, so the node keeps
// its result buffer from row to row; text and NULL take the general copy.
void StartFrom(TQRDVariant& Value, const TQRDVariant* Operand) {
    Value.SetMaxStrLen(0);
    if (Operand != nullptr && Operand != &Value && !Operand->IsNull() && !IsStringFieldType(Operand->DataType()) &&
        !IsBLOBFieldType(Operand->DataType())) {
        Value.SetData(Operand->PData(), Operand->DataSize(), Operand->DataType(), true);
        Value.SetMaxStrLen(Operand->MaxStrLen());
        return;
    }
    Value.Assign(Operand, true, true);
}

}  // namespace

// ---- Arithmetic -------------------------------------------------------------------

TQRDExprNodeArithmetic::TQRDExprNodeArithmetic(TQRDExpression* aParentExpr, TQRDDataOperator Op, TQRDExprNodePtr Node)
    : TQRDExprNode(aParentExpr, Op, std::move(Node), true, false) {}

TQRDVariant* TQRDExprNodeArithmetic::GetDataValue() {
    const int32_t count = ChildrenCount();
    auto operand = [this](int32_t i) { return Child(i)->GetDataValue(); };
    auto binary = [&](void (TQRDVariant::*Op)(const TQRDVariant&)) {
        StartFrom(Value, operand(0));
        for (int32_t i = 1; i < count; ++i) {
            Value.SetMaxStrLen(0);
            (Value.*Op)(*operand(i));
        }
    };
    switch (Operator) {
        case doADD: binary(&TQRDVariant::Add); break;
        case doMUL: binary(&TQRDVariant::Mul); break;
        case doDIV: binary(&TQRDVariant::Division); break;
        case doBitwiseAND: binary(&TQRDVariant::AndData); break;
        case doBitwiseOR: binary(&TQRDVariant::OrData); break;
        case doXOR: binary(&TQRDVariant::XorData); break;
        case doSHL: binary(&TQRDVariant::ShlData); break;
        case doSHR: binary(&TQRDVariant::ShrData); break;
        case doSUB:
            if (count == 1) {
                StartFrom(Value, operand(0));
                Value.InvertValue();
            } else {
                binary(&TQRDVariant::Sub);
            }
            break;
        case doMOD:
            StartFrom(Value, operand(0));
            Value.ModData(*operand(1));
            break;
        case doBitwiseNOT:
            StartFrom(Value, operand(0));
            Value.NotData();
            break;
        default:
            RaiseQRDError(30121, ExprMsgUnknownOperator, {DataOperatorToText(Operator)});
    }
    return &Value;
}

TQRDAdvancedFieldType TQRDExprNodeArithmetic::GetDataType() {
    if (Operator == doMOD) return aftLargeint;
    return TQRDExprNode::GetDataType();
}

int32_t TQRDExprNodeArithmetic::GetDataSize() { return TQRDExprNode::GetDataSize(); }

TQRDExprNodePtr TQRDExprNodeArithmetic::CreateBlankNode(TQRDExpression* aParentExpr) {
    return std::make_unique<TQRDExprNodeArithmetic>(aParentExpr);
}

void TQRDExprNodeArithmetic::Assign(const TQRDExprNode* Source) {
    TQRDExprNode::Assign(Source);
    FPriorValue.reset();  // a copy starts its running totals afresh
}

// ---- String functions ---------------------------------------------------------------

TQRDExprNodeStringFunction::TQRDExprNodeStringFunction(TQRDExpression* aParentExpr, TQRDDataOperator Op,
                                                       TQRDExprNodePtr Node1, TQRDExprNodePtr Node2,
                                                       TQRDTrimType aTrimType, bool CaseInsensitive, bool PartialKey)
    : TQRDExprNode(aParentExpr, Op, std::move(Node1), std::move(Node2), CaseInsensitive, PartialKey),
      FTrimType(aTrimType) {}

void TQRDExprNodeStringFunction::DetectConcatResultType(bool bForceDetect) {
    if (!bForceDetect && (FConcatDataType != aftUnknown || Children.empty())) return;
    TQRDAdvancedFieldType type = aftUnknown;
    int64_t size = 0;
    bool sawText = false;
    std::vector<size_t> others;
    for (size_t i = 0; i < Children.size(); ++i) {
        TQRDExprNode* child = Children[i].get();
        // A cast made here for a non-text operand still counts as that operand.
        auto* cast = dynamic_cast<TQRDExprNodeCast*>(child);
        const bool castOfOther = cast != nullptr && cast->ChildrenCount() == 1 && !IsTextType(cast->Child(0)->GetDataType());
        const TQRDAdvancedFieldType childType = child->GetDataType();
        if (castOfOther || !IsTextType(childType)) {
            if (!castOfOther) others.push_back(i);
            size = -1;
            continue;
        }
        type = sawText ? GetCompatibleAdvancedFieldType(type, childType) : childType;
        sawText = true;
        if (size >= 0) size += child->GetDataSize();
    }
    if (!sawText) type = aftString;
    FConcatDataType = type;
    FConcatDataSize = size < 0 || !sawText ? 1024 : static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
    for (size_t i : others) {
        Children[i] = std::make_unique<TQRDExprNodeCast>(LParentExpr, std::move(Children[i]), FConcatDataType, nullptr);
    }
}

TQRDVariant* TQRDExprNodeStringFunction::GetDataValue() {
    if (Operator != doCONCAT) RaiseQRDError(30131, ExprMsgUnknownOperator, {DataOperatorToText(Operator)});
    DetectConcatResultType(false);
    StartFrom(Value, Child(0)->GetDataValue());
    if (!Value.IsNull() && !Value.IsStringDataType()) Value.Cast(bftVarchar);
    for (int32_t i = 1; i < ChildrenCount(); ++i) {
        const TQRDVariant* next = Child(i)->GetDataValue();
        if (next->IsNull()) continue;  // a NULL operand counts as empty text
        if (Value.IsNull()) {
            StartFrom(Value, next);
            continue;
        }
        Value.SetMaxStrLen(0);
        Value.Add(*next);
    }
    return &Value;
}

TQRDAdvancedFieldType TQRDExprNodeStringFunction::GetDataType() {
    if (Operator != doCONCAT) return TQRDExprNode::GetDataType();
    DetectConcatResultType(false);
    return FConcatDataType;
}

int32_t TQRDExprNodeStringFunction::GetDataSize() {
    if (Operator != doCONCAT) return TQRDExprNode::GetDataSize();
    DetectConcatResultType(false);
    return FConcatDataSize;
}

TQRDExprNodePtr TQRDExprNodeStringFunction::CreateBlankNode(TQRDExpression* aParentExpr) {
    return std::make_unique<TQRDExprNodeStringFunction>(aParentExpr);
}

void TQRDExprNodeStringFunction::Assign(const TQRDExprNode* Source) {
    TQRDExprNode::Assign(Source);
    const auto* src = static_cast<const TQRDExprNodeStringFunction*>(Source);
    FTrimType = src->FTrimType;
    FConcatDataSize = src->FConcatDataSize;
    FConcatDataType = src->FConcatDataType;
}

// ---- Cast ---------------------------------------------------------------------------

TQRDExprNodeCast::TQRDExprNodeCast(TQRDExpression* aParentExpr, TQRDExprNodePtr Node, TQRDAdvancedFieldType CastType,
                                   TQRDExprNodePtr SizeNode)
    : TQRDExprNode(aParentExpr, doCAST, std::move(Node), std::move(SizeNode), true, false), FCastType(CastType) {}

TQRDVariant* TQRDExprNodeCast::GetDataValue() {
    int32_t maxLength = 0;
    if (ChildrenCount() > 1) maxLength = Child(1)->GetDataValue()->AsInteger();
    const TQRDVariant* operand = Child(0)->GetDataValue();
    Value.SetMaxStrLen(maxLength);
    Value.Assign(operand, true, true);
    const TQRDBaseFieldType target = AdvancedToBaseFieldType(FCastType);
    if (Value.IsNull()) {
        Value.Clear(target);
    } else {
        Value.Cast(target);
    }
    return &Value;
}

TQRDExprNodePtr TQRDExprNodeCast::CreateBlankNode(TQRDExpression* aParentExpr) {
    return std::make_unique<TQRDExprNodeCast>(aParentExpr, nullptr, aftUnknown, nullptr);
}

void TQRDExprNodeCast::Assign(const TQRDExprNode* Source) {
    TQRDExprNode::Assign(Source);
    FCastType = static_cast<const TQRDExprNodeCast*>(Source)->FCastType;
}

}  // namespace qrd
