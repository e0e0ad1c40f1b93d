#pragma once
// The leaves and the logic of conditions: constants and parameters, fields bound to a
// cursor or a record buffer, the six comparisons, the Boolean connectives with IN,
// BETWEEN, LIKE and IS NULL, and the ISNULL function.

#include <cstdint>
#include <string>
#include <vector>

#include "qr4/expressions/QR4ExprNode.h"
#include "qr4/foundation/QR4ScanConditionSource.h"

namespace qr4 {

class TQR4IndexDef;
class TQR4ScanSearchConditionArray;

// A numeric constant converted once to the type its comparison partner meets it in, so
// that comparing it with every record converts nothing. Kept while the constant holds
// the same type and bytes.
class TQR4ConvertedConstant {
public:
    // The operand to compare with Other: Operand itself unless Node is a constant whose
    // numeric value a comparison with Other would convert (integers meet exactly).
    const TQR4Variant* Operand(const TQR4ExprNode* Node, const TQR4Variant* Operand, const TQR4Variant* Other);

private:
    TQR4Variant FValue{bftUnknown};
    int8_t FNodeIsConstant = -1;  // not yet known
    TQR4BaseFieldType FDecidedOwn = bftUnknown;
    TQR4BaseFieldType FDecidedOther = bftUnknown;
    bool FConverts = false;
    TQR4BaseFieldType FSourceType = bftUnknown;
    TQR4BaseFieldType FType = bftUnknown;
    int32_t FSourceSize = -1;
    uint8_t FSourceBytes[16] = {};
};

// A Boolean value read without conversion when it is stored as one.
bool IsTrueValue(const TQR4Variant& Value);

class TQR4ExprNodeConst : public TQR4ExprNode {
public:
    using TQR4ExprNode::TQR4ExprNode;
    TQR4ExprNodeConst() : TQR4ExprNode(true, false) {}

    TQR4Variant* GetDataValue() override { return &Value; }
    // Copies NewValue into the constant.
    void SetDataValue(const TQR4Variant& NewValue) { Value.Assign(NewValue, true); }
    // The public type of the value's storage type.
    TQR4AdvancedFieldType GetDataType() override;
    // The text's bytes less the terminator; 0 for NULL and non-text values.
    int32_t GetDataSize() override;
    bool CanBeAssigned(TQR4AOBase*) override { return true; }
    void ExtractAllParameterNodes(std::vector<TQR4ExprNode*>& NodeList) override;
};

class TQR4ExprNodeField : public TQR4ExprNode {
public:
    // Case-insensitive, no partial key; binds at once when Cursor is given.
    TQR4ExprNodeField(TQR4Cursor* Cursor, std::string FieldName, std::string TableName);

    // 30202 for nil; the field by name among all fields, else among the visible ones
    // (taking the real field they refer to), else 30115; then the cursor's buffer.
    void AssignCursor(TQR4Cursor* Cursor) override;
    void AssignCursorBuffer(const uint8_t* Buffer) override { LRecordBuffer = Buffer; }
    // Drops the cursor and buffer; the operator (nil allowed) must find exactly one
    // field of the name (30197 naming table "." field), whose number, type, size and
    // precision the node takes.
    void AssignAO(TQR4AOBase* AO) override;
    // The field of the bound record buffer: NULL of the field's storage type when its
    // NULL bit is set, else linked to the buffer; without a buffer, the operator's
    // value of the field. 11300 with a buffer but no cursor, 30196 bound to nothing.
    TQR4Variant* GetDataValue() override;
    // 30284 while unbound.
    TQR4AdvancedFieldType GetDataType() override;
    int32_t GetDataSize() override { return FFieldSize; }
    int32_t GetPrecision() override { return FFieldPrecision; }
    // Whether AO (not nil) resolves the name to exactly one field.
    bool CanBeAssigned(TQR4AOBase* AO) override;
    // Bound to AO, and AO's source table has a field of the name.
    bool IsLinkedToSourceDataset(TQR4AOBase* AO) override;
    bool HasFieldLinkedToAO(TQR4AOBase* AO) override { return CanBeAssigned(AO); }
    // A node without table name takes the table and field of the first item that is no
    // expression and whose alias equals its name (upper-cased).
    void ReplacePseudonyms(std::span<const TQR4SelectListItem> Items) override;
    // The item's table and field name become the node's.
    void FillItem(TQR4SelectListItem& Item) const;
    void GetAllNodeFieldNames(std::vector<std::string>& NamesList) override { NamesList.push_back(FFieldName); }
    // 11764 naming the field.
    void CheckInvalidFieldNames() override;

    const std::string& TableName() const { return FTableName; }
    const std::string& FieldName() const { return FFieldName; }
    int32_t FieldNo() const { return FFieldNo; }
    TQR4BaseFieldType BaseFieldType() const { return FBaseFieldType; }
    TQR4AdvancedFieldType FieldType() const { return FFieldType; }
    int32_t FieldSize() const { return FFieldSize; }
    TQR4Cursor* Cursor() const { return LCursor; }
    TQR4AOBase* AO() const { return LAO; }

private:
    TQR4Cursor* LCursor = nullptr;
    TQR4AOBase* LAO = nullptr;
    const uint8_t* LRecordBuffer = nullptr;
    std::string FTableName;
    std::string FFieldName;
    int32_t FFieldNo = -1;
    int32_t FFieldOffsetInBuffer = 0;
    TQR4AdvancedFieldType FFieldType = aftUnknown;
    TQR4BaseFieldType FBaseFieldType = bftUnknown;
    int32_t FFieldSize = 0;
    int32_t FFieldPrecision = 0;
};

class TQR4ExprNodeComparison : public TQR4ExprNode {
public:
    TQR4ExprNodeComparison(TQR4DataOperator Op, TQR4ExprNodePtr Node1, TQR4ExprNodePtr Node2, bool TrueFalseNullLogic,
                           bool CaseInsensitive, bool PartialKey);

    // A wide constant compared with an 8-bit text field becomes 8-bit text when every
    // character has a byte in the code page.
    void PrepareConstants() override;
    TQR4Variant* GetDataValue() override;

    // Index scans: the field and the constant operand (the second child when both
    // children are of one kind).
    bool CanUseIndex(TQR4IndexDef* IndexDef);
    void AddAsIndexScanCondition(TQR4ScanSearchConditionArray& ScanConditions, TQR4IndexDef* IndexDef,
                                 TQR4ExtractedConditionsInfo& ExtractedConditionsInfo,
                                 TQR4ScanConditionSource* Expression);
    // True only when the comparison can hold for no record (an equality of a text field
    // with a longer printable constant).
    bool IsIncompatible();
    // An equality of two fields, each found exactly once over AO1 and AO2, in different
    // operators; a field found more than once raises 10404 (first) or 10405 (second).
    bool IsJoinCondition(TQR4AOBase* AO1, TQR4AOBase* AO2) override;

    bool TrueFalseNullLogic() const { return F3ValueLogic; }

private:
    void FindOperands(TQR4ExprNodeField*& Field, TQR4ExprNodeConst*& Constant) const;
    // The operator as if the field stood first.
    TQR4DataOperator FieldFirstOperator() const;
    // The constant written into a key buffer as the field holds it reads back equal.
    bool KeyKeepsValue(TQR4ExprNodeField* Field, TQR4ExprNodeConst* Constant);

    bool F3ValueLogic;
    TQR4ConvertedConstant FConverted[2];
    // The last field and the last constant among the children, found once.
    bool FOperandsFound = false;
    TQR4ExprNodeField* FLastField = nullptr;
    TQR4ExprNodeConst* FLastConstant = nullptr;
};

class TQR4ExprNodeBoolean : public TQR4ExprNode {
public:
    TQR4ExprNodeBoolean(bool CaseInsensitive, bool PartialKey);
    TQR4ExprNodeBoolean(TQR4DataOperator Op, bool CaseInsensitive, bool PartialKey);
    TQR4ExprNodeBoolean(TQR4DataOperator Op, TQR4ExprNodePtr Node, bool CaseInsensitive, bool PartialKey);
    TQR4ExprNodeBoolean(TQR4DataOperator Op, TQR4ExprNodePtr Node1, TQR4ExprNodePtr Node2, bool CaseInsensitive,
                        bool PartialKey);
    TQR4ExprNodeBoolean(TQR4DataOperator Op, TQR4ExprNodePtr Node1, TQR4ExprNodePtr Node2, TQR4ExprNodePtr Node3,
                        bool CaseInsensitive, bool PartialKey);

    // NULL carried as unknown; 30116 for an operator it does not handle.
    TQR4Variant* GetDataValue() override;
    TQR4AdvancedFieldType GetDataType() override { return aftBoolean; }

    TQR4Variant TempVal{bftLogical};

private:
    void EvaluateInList();
    void EvaluateBetween();
    void EvaluateLike();
    void SetResult(bool Result);

    TQR4ConvertedConstant FConverted[3];
};

class TQR4ExprNodeIsNullFunction : public TQR4ExprNode {
public:
    using TQR4ExprNode::TQR4ExprNode;
    TQR4ExprNodeIsNullFunction(TQR4DataOperator Op, TQR4ExprNodePtr Node1, TQR4ExprNodePtr Node2);

    // One child: whether it is NULL. Two: the first value, or else the second converted
    // to the storage type of the first argument's type (11600 when the types differ).
    TQR4Variant* GetDataValue() override;
    TQR4AdvancedFieldType GetDataType() override;
    int32_t GetDataSize() override;

private:
    TQR4AdvancedFieldType FType1 = aftUnknown;
    TQR4AdvancedFieldType FType2 = aftUnknown;
};

}  // namespace qr4
