#pragma once
// The leaves and conditions of expression trees: constants and parameters, field
// references, comparisons and the Boolean connectives with IN, BETWEEN and LIKE.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qrd/core/base/QRDRecordBuffer.h"
#include "qrd/expressions/QRDExprNode.h"

namespace qrd {

class TQRDIndexDef;
class TQRDScanSearchConditionArray;
class TQRDExtractedConditionsInfo;

class TQRDExprNodeConst final : public TQRDExprNode {
public:
    using TQRDExprNode::TQRDExprNode;

    std::u16string_view ClassName() const override { return u"TQRDExprNodeConst"; }
    static constexpr TNodeKind NodeKind = nkConst;
    TNodeKind Kind() const override { return NodeKind; }
    // Copies NewValue, or links to its buffer without CopyFlag.
    void SetDataValue(const TQRDVariant* NewValue, bool CopyFlag);

    TQRDVariant* GetDataValue() override { return &Value; }
    TQRDAdvancedFieldType GetDataType() override;
    int32_t GetDataSize() override;
    bool CanBeAssigned(TQRDAOBase*) override { return true; }
    void ExtractAllParameterNodes(std::vector<TQRDExprNode*>& NodeList) override;
    TQRDExprNodePtr CreateBlankNode(TQRDExpression* aParentExpr) override;
};

class TQRDExprNodeField final : public TQRDExprNode {
public:
    TQRDExprNodeField(TQRDExpression* aParentExpr, TQRDCursor* Cursor, std::u16string_view FieldName,
                      std::u16string_view TableName);
    // A node of Bound's name, bound as Bound is, without a look-up: a parser's next
    // reference to the name it has just bound.
    TQRDExprNodeField(TQRDExpression* aParentExpr, const TQRDExprNodeField& Bound);
    ~TQRDExprNodeField() override;
    // Takes Source's names and binding (the earlier names wiped).
    void TakeNameAndBinding(const TQRDExprNodeField& Source);

    std::u16string_view ClassName() const override { return u"TQRDExprNodeField"; }
    static constexpr TNodeKind NodeKind = nkField;
    TNodeKind Kind() const override { return NodeKind; }
    void FillItem(TQRDSelectListItem& Item) const;

    bool IsAssignedToSourceDataset(TQRDAOBase* AO) override;
    bool IsFieldLinkedToAO(TQRDAOBase* AO) override { return CanBeAssigned(AO); }
    TQRDVariant* GetDataValue() override;
    // A Double held in the record buffer; every other case is GetDataValue's. Inline,
    // so that a caller holding this node reads it without a call.
    const uint8_t* DoubleInPlace(bool& Null) override {
        if (FBaseFieldType != bftDouble || FIsBlob || FFieldSize < 8 || LRecordBuffer == nullptr || LAO != nullptr ||
            LCursor == nullptr || FFieldNo < 0) {
            return nullptr;
        }
        Null = IsRecordBufferFieldNull(LRecordBuffer, FFieldNo);
        return LRecordBuffer + FFieldOffsetInBuffer;
    }
    void AssignAO(TQRDAOBase* AO) override;
    void AssignCursor(TQRDCursor* Cursor) override;
    void AssignCursorBuffer(uint8_t* Buffer) override { TakeRecordBuffer(Buffer); }
    // AssignCursorBuffer without the virtual call, for an expression's pass per record.
    void TakeRecordBuffer(uint8_t* Buffer) {
        if (LAO == nullptr) LRecordBuffer = Buffer;
    }
    TQRDAdvancedFieldType GetDataType() override { return FFieldType; }
    int32_t GetDataSize() override { return FFieldSize; }
    bool CanBeAssigned(TQRDAOBase* AO) override;
    void ReplacePseudonyms(std::span<const TQRDSelectListItem> Items) override;
    bool ExtractAllExternalFieldNodes(std::vector<TQRDExprNodePtr>& FieldNodeList,
                                      std::vector<TQRDExprNode*>& ConstNodeList, TQRDAOBase* AO) override;
    void CheckInvalidFieldNames() override;
    TQRDExprNodePtr CreateBlankNode(TQRDExpression* aParentExpr) override;
    void Assign(const TQRDExprNode* Source) override;

    const std::u16string& TableName() const { return FTableName; }
    uint32_t TableNameCRC() const { return FTableNameCRC; }
    const std::u16string& FieldName() const { return FFieldName; }
    uint32_t FieldNameCRC() const { return FFieldNameCRC; }
    int32_t FieldNo() const { return FFieldNo; }
    int32_t FieldOffsetInBuffer() const { return FFieldOffsetInBuffer; }
    TQRDBaseFieldType BaseFieldType() const { return FBaseFieldType; }
    int32_t FieldSize() const { return FFieldSize; }
    bool IsBlob() const { return FIsBlob; }
    TQRDCursor* Cursor() const { return LCursor; }
    TQRDAOBase* AO() const { return LAO; }
    uint8_t* RecordBuffer() const { return LRecordBuffer; }

private:
    void SetNames(std::u16string_view FieldName, std::u16string_view TableName);

    TQRDCursor* LCursor = nullptr;
    TQRDAOBase* LAO = nullptr;
    uint8_t* LRecordBuffer = nullptr;
    std::u16string FTableName;
    uint32_t FTableNameCRC = 0;
    std::u16string FFieldName;
    uint32_t FFieldNameCRC = 0;
    int32_t FFieldNo = -1;
    int32_t FFieldOffsetInBuffer = 0;
    TQRDAdvancedFieldType FFieldType = aftUnknown;
    TQRDBaseFieldType FBaseFieldType = bftUnknown;
    int32_t FFieldSize = 0;
    int32_t FFieldPrecision = 0;
    bool FIsBlob = false;
};

class TQRDExprNodeComparison : public TQRDExprNode {
public:
    TQRDExprNodeComparison(TQRDExpression* aParentExpr, TQRDDataOperator Op, TQRDExprNodePtr Node1,
                           TQRDExprNodePtr Node2, bool TrueFalseNullLogic, bool CaseInsensitive, bool PartialKey);
    // An empty comparison, as CreateBlankNode makes it.
    explicit TQRDExprNodeComparison(TQRDExpression* aParentExpr);

    std::u16string_view ClassName() const override { return u"TQRDExprNodeComparison"; }
    void AdjustConstantTypes() override;
    TQRDVariant* GetDataValue() override;
    bool GetBooleanValue() override;
    TQRDAdvancedFieldType GetDataType() override { return aftBoolean; }
    int32_t GetDataSize() override { return 0; }
    bool IsJoinCondition(TQRDAOBase* AO1, TQRDAOBase* AO2) override;
    TQRDExprNodePtr CreateBlankNode(TQRDExpression* aParentExpr) override;
    void Assign(const TQRDExprNode* Source) override;
    TQRDExprNode* FindComaprisonEQWithField(uint32_t FieldNameCRC, TQRDExprNode*& Node1,
                                            TQRDExprNode*& Node2) override;
    TQRDExprNode* GetParameterNode() override { return FNode2(); }
    TQRDExprNode* GetFieldNode() override { return FNode1(); }

    // True when no record can hold the field value the constant asks for.
    bool IsIncompatible();
    // Whether an index scan on IndexDef's first column finds exactly the records this
    // comparison holds for: a field compared with a constant or variable by =, >, <, >=
    // or <=, the value kept as it is when written as the field's key. The value may be
    // arithmetic over constants and variables. Under three-valued logic < and <= are
    // served only when NullKeysExcluded (another served bound leaves the NULL keys out).
    bool CanUseIndex(const TQRDIndexDef* IndexDef, bool NullKeysExcluded = false);
    // Whether this comparison, once served on an index under three-valued logic, leaves
    // the NULL keys out of the scan: an equality or a lower bound (its value is never
    // NULL when served).
    bool LeavesNullKeysOut() const;
    // Appends the scan condition over IndexDef that serves this comparison, and records
    // this node with its key buffer in ExtractedConditionsInfo; the field stands on the
    // left of the condition. 20055 without field or value, 20054 for an unbound field,
    // 20057 for an index without columns.
    void AddAsIndexScanCondition(TQRDScanSearchConditionArray& ScanConditions, const TQRDIndexDef* IndexDef,
                                 TQRDExtractedConditionsInfo& ExtractedConditionsInfo, TQRDExpression* Expression);

    bool TrueFalseNullLogic() const { return F3ValueLogic; }
    // The operands as compared: children at two positions, so that a child replaced
    // in the tree is the one compared.
    TQRDExprNode* FNode1() const { return FNode1Index < ChildrenCount() ? Child(FNode1Index) : nullptr; }
    TQRDExprNode* FNode2() const { return FNode2Index < ChildrenCount() ? Child(FNode2Index) : nullptr; }

private:
    bool Evaluate();
    // The field operand (the second child when that is a field, else the first) and the
    // value operand (a constant or variable, chosen likewise); nil when missing.
    TQRDExprNodeField* IndexField() const;
    TQRDExprNode* IndexValue() const;
    // The operator with the field on its left.
    TQRDDataOperator FieldFirstOperator(const TQRDExprNodeField* Field) const;
    // Whether Value, written into a key buffer as Field's column, reads back equal.
    bool KeyKeepsValue(TQRDExprNodeField* Field, const TQRDVariant& Value);

    bool F3ValueLogic = false;
    int32_t FNode1Index = 0;
    int32_t FNode2Index = 1;
};

class TQRDExprNodeBoolean final : public TQRDExprNode {
public:
    using TQRDExprNode::TQRDExprNode;
    ~TQRDExprNodeBoolean() override;

    std::u16string_view ClassName() const override { return u"TQRDExprNodeBoolean"; }
    static constexpr TNodeKind NodeKind = nkBoolean;
    TNodeKind Kind() const override { return NodeKind; }
    TQRDVariant* GetDataValue() override;
    bool GetBooleanValue() override;
    TQRDAdvancedFieldType GetDataType() override { return aftBoolean; }
    TQRDExprNodePtr CreateBlankNode(TQRDExpression* aParentExpr) override;

    // Children that the two-valued AND leaves out; refers to children only.
    std::vector<TQRDExprNode*>& IgnoreNodes() { return FIgnoreNodes; }

    TQRDVariant TempVal{bftLogical};

private:
    bool EvaluateIn();
    bool EvaluateBetween();
    bool EvaluateLike();

    std::vector<TQRDExprNode*> FIgnoreNodes;
};

}  // namespace qrd
