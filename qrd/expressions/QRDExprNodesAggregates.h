#pragma once
// The aggregate node (SUM, AVG, MIN, MAX, COUNT, COUNT(*), GROUP_CONCAT, STDDEV) with
// the ordered store of a group's values, and the NULL functions ISNULL, NULLIF,
// COALESCE and CASE.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qrd/expressions/QRDExprNode.h"
#include "qrd/foundation/QRDGroupValues.h"
#include "qrd/foundation/QRDMemory.h"

namespace qrd {

class TQRDExprNodeField;

class TQRDExprNodeAggregated : public TQRDExprNode {
public:
    // COUNT(*): no operand.
    TQRDExprNodeAggregated(TQRDExpression* aParentExpr, TQRDDataOperator Op);
    TQRDExprNodeAggregated(TQRDExpression* aParentExpr, TQRDDataOperator Op, bool aDistinct, TQRDExprNodePtr Node,
                           bool aDesc);
    // GROUP_CONCAT with a separator operand as Node2.
    TQRDExprNodeAggregated(TQRDExpression* aParentExpr, TQRDDataOperator Op, bool aDistinct, TQRDExprNodePtr Node1,
                           TQRDExprNodePtr Node2, bool aDesc);
    ~TQRDExprNodeAggregated() override;

    std::u16string_view ClassName() const override { return u"TQRDExprNodeAggregated"; }
    TQRDVariant* GetDataValue() override;
    TQRDAdvancedFieldType GetDataType() override;
    bool IsAggregated() override { return true; }
    bool IsCountAll() override { return Operator == doCOUNTALL; }
    void Init() override;
    void Accumulate(int32_t Increment) override;
    TQRDExprNodePtr CreateBlankNode(TQRDExpression* aParentExpr) override;
    void Assign(const TQRDExprNode* Source) override;

    int32_t count = 0;
    double xm = 0;
    bool distinct = false;
    bool desc = false;
    TQRDVariant AvgSum{bftUnknown};

    const std::string& GroupConcatSeparatorAnsi() const { return FGroupConcatSeparatorAnsi; }
    const std::u16string& GroupConcatSeparatorWide() const { return FGroupConcatSeparatorWide; }

private:
    bool NeedsStore() const { return distinct || Operator == doGROUP_CONCAT || Operator == doSTDDEV; }
    bool KeepsDoubles() const { return Operator == doSTDDEV && !distinct; }
    void AddCount(int32_t Increment);
    // Stores the taken value unless distinct and already there; true when stored.
    bool Store(const TQRDVariant& Taken);
    void AddNumber(TQRDVariant& Sum, const TQRDVariant& Taken, bool Integer);
    // STDDEV without DISTINCT over an operand that gives its Double in place: the row
    // taken so; false when the operand cannot.
    bool AccumulateDoubleInPlace();
    void KeepDouble(double Value);
    // The count and the sum of the kept doubles, left as they are when none is kept.
    void DoubleTotals(int32_t& Count, double& Sum) const;
    void GrowDoubles();
    void BuildGroupConcat();
    // The text when every stored value is 8-bit variable text; false otherwise.
    bool BuildVarcharGroupConcat();
    void StandardDeviation();

    std::string FGroupConcatSeparatorAnsi;
    std::u16string FGroupConcatSeparatorWide;
    std::unique_ptr<TQRDGroupValues> FValues;
    // The values of a STDDEV without DISTINCT: no order is needed, so they are kept as
    // doubles in one growing block of the engine's memory.
    TQRDMemoryBlock FDoubles;
    // The operand of a STDDEV without DISTINCT when it is a field node, found by Init:
    // its Double is then read without a virtual call.
    TQRDExprNodeField* FDoubleField = nullptr;
    int64_t FDoubleCount = 0;
    int64_t FDoubleRoom = 0;  // the doubles the block has room for
    TQRDVariant FProbe{bftUnknown};  // the taken value as the store keeps it
    TQRDVariant FCount{bftSignedInt32};
};

class TQRDExprNodeIsNullFunction : public TQRDExprNode {
public:
    TQRDExprNodeIsNullFunction(TQRDExpression* aParentExpr, TQRDDataOperator Op, TQRDExprNodePtr Node1,
                               TQRDExprNodePtr Node2);

    std::u16string_view ClassName() const override { return u"TQRDExprNodeIsNullFunction"; }
    TQRDVariant* GetDataValue() override;
    TQRDAdvancedFieldType GetDataType() override;
    int32_t GetDataSize() override;
    bool HasNullValues() override;
    TQRDExprNodePtr CreateBlankNode(TQRDExpression* aParentExpr) override;
    void Assign(const TQRDExprNode* Source) override;

private:
    TQRDAdvancedFieldType FType1 = aftUnknown;
    TQRDAdvancedFieldType FType2 = aftUnknown;
};

class TQRDExprNodeNullIfFunction : public TQRDExprNode {
public:
    TQRDExprNodeNullIfFunction(TQRDExpression* aParentExpr, TQRDDataOperator Op, TQRDExprNodePtr Node1,
                               TQRDExprNodePtr Node2);

    std::u16string_view ClassName() const override { return u"TQRDExprNodeNullIfFunction"; }
    TQRDVariant* GetDataValue() override;
    TQRDAdvancedFieldType GetDataType() override;
    int32_t GetDataSize() override;
    bool HasNullValues() override;
    TQRDExprNodePtr CreateBlankNode(TQRDExpression* aParentExpr) override;
};

// The common base of COALESCE and CASE: the result type of the operands that take
// part in it. It cannot be copied itself.
class TQRDExprNodeVarcharResultFunction : public TQRDExprNode {
public:
    TQRDExprNodeVarcharResultFunction(TQRDExpression* aParentExpr, std::vector<TQRDExprNodePtr> NodeList);

    std::u16string_view ClassName() const override { return u"TQRDExprNodeVarcharResultFunction"; }
    TQRDAdvancedFieldType GetDataType() override;
    int32_t GetDataSize() override;
    void Assign(const TQRDExprNode* Source) override;
    virtual bool IsExcludedFromResultType(int32_t) { return false; }

    void DetectResultType();

protected:
    TQRDBaseFieldType FBaseType = bftUnknown;
    TQRDAdvancedFieldType FType = aftUnknown;
    int32_t FSize = 0;
};

class TQRDExprNodeCoalesceFunction : public TQRDExprNodeVarcharResultFunction {
public:
    TQRDExprNodeCoalesceFunction(TQRDExpression* aParentExpr, std::vector<TQRDExprNodePtr> NodeList);

    std::u16string_view ClassName() const override { return u"TQRDExprNodeCoalesceFunction"; }
    TQRDVariant* GetDataValue() override;
    bool HasNullValues() override;
    TQRDExprNodePtr CreateBlankNode(TQRDExpression* aParentExpr) override;
};

class TQRDExprNodeCase : public TQRDExprNodeVarcharResultFunction {
public:
    TQRDExprNodeCase(TQRDExpression* aParentExpr, bool aSimpleForm, int32_t aNumWhen,
                     std::vector<TQRDExprNodePtr> NodeList);

    std::u16string_view ClassName() const override { return u"TQRDExprNodeCase"; }
    TQRDVariant* GetDataValue() override;
    bool HasNullValues() override;
    bool IsExcludedFromResultType(int32_t Index) override;
    TQRDExprNodePtr CreateBlankNode(TQRDExpression* aParentExpr) override;
    void Assign(const TQRDExprNode* Source) override;

    bool SimpleForm() const { return FSimpleForm; }
    int32_t NumWhen() const { return FNumWhen; }

private:
    bool FSimpleForm = false;
    bool FElseExists = false;
    int32_t FNumWhen = 0;
};

}  // namespace qrd
