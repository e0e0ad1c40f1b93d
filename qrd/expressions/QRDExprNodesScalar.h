#pragma once
// Scalar nodes: arithmetic, bitwise and mathematical operators with the running
// totals, the string functions and CAST.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "qrd/expressions/QRDExprNode.h"

namespace qrd {

enum TQRDTrimType : uint8_t { attLeading, attTrailing, attBoth };

class TQRDExprNodeArithmetic final : public TQRDExprNode {
public:
    using TQRDExprNode::TQRDExprNode;
    TQRDExprNodeArithmetic(TQRDExpression* aParentExpr, TQRDDataOperator Op, TQRDExprNodePtr Node);

    std::u16string_view ClassName() const override { return u"TQRDExprNodeArithmetic"; }
    static constexpr TNodeKind NodeKind = nkArithmetic;
    TNodeKind Kind() const override { return NodeKind; }
    TQRDVariant* GetDataValue() override;
    TQRDAdvancedFieldType GetDataType() override;
    int32_t GetDataSize() override;
    TQRDExprNodePtr CreateBlankNode(TQRDExpression* aParentExpr) override;
    void Assign(const TQRDExprNode* Source) override;
    // Binding the node again starts its running total afresh.
    void AssignAO(TQRDAOBase* AO) override;
    void AssignCursor(TQRDCursor* Cursor) override;
    void ResetRunningTotals() override;

    // A "+" chain grows one operand at a time while it is parsed: the parser keeps the
    // common type of the operands read so far here, so that each step reads only the new
    // operand's type. Only the parser reads it; nothing else keeps it current.
    std::optional<TQRDAdvancedFieldType> ParsedSumType;

private:
    // Raises the operand-count error of the operator unless it has Expected children.
    void CheckOperandCount(int32_t Expected, int32_t Code) const;
    void RunningTotal();
    void DropRunningTotal();

    std::unique_ptr<TQRDVariant> FPriorValue;  // the last operand value taken into the running total
};

// The largest text result in bytes, terminator included, that the string functions,
// concatenation and GROUP_CONCAT make; a larger one raises 12542. Tests lower it.
int64_t TextResultLimit();
void SetTextResultLimit(int64_t Limit);
// Raises 12542 when Bytes exceeds the limit; Function names the operation.
void CheckTextResultSize(int64_t Bytes, std::u16string_view Function);

class TQRDExprNodeStringFunction final : public TQRDExprNode {
public:
    using TQRDExprNode::TQRDExprNode;
    TQRDExprNodeStringFunction(TQRDExpression* aParentExpr, TQRDDataOperator Op, TQRDExprNodePtr Node1,
                               TQRDExprNodePtr Node2, TQRDTrimType aTrimType, bool CaseInsensitive, bool PartialKey);

    std::u16string_view ClassName() const override { return u"TQRDExprNodeStringFunction"; }
    static constexpr TNodeKind NodeKind = nkStringFunction;
    TNodeKind Kind() const override { return NodeKind; }
    TQRDVariant* GetDataValue() override;
    TQRDAdvancedFieldType GetDataType() override;
    int32_t GetDataSize() override;
    TQRDExprNodePtr CreateBlankNode(TQRDExpression* aParentExpr) override;
    void Assign(const TQRDExprNode* Source) override;

    // The concatenation's type: the common type of its text operands, every other
    // operand cast to it; the size the sum of the text operands' sizes, or 1024 when
    // some operand is no text. Runs once unless forced.
    void DetectConcatResultType(bool bForceDetect);
    // Appends one operand to a concatenation whose type was detected, and takes only that
    // operand into the detection: the result is the same as a forced detection over all.
    void AppendConcatOperand(TQRDExprNodePtr Operand);

    TQRDTrimType TrimType() const { return FTrimType; }

private:
    void Concatenate();
    void CaseMap();
    void Trim();
    void TrimCharacter();
    void Length();
    void Position();
    void Substring();
    void Ascii();
    void Chr();
    void Repeat();
    void Replace();
    // The text operand's value in the node's own value, made text.
    bool LoadText(int32_t Index);

    TQRDVariant FScratch{bftUnknown};  // an operand converted for reading
    TQRDTrimType FTrimType = attBoth;
    int32_t FConcatDataSize = 0;
    TQRDAdvancedFieldType FConcatDataType = aftUnknown;
    // The detection's running state over the operands scanned so far.
    struct TConcatScan {
        bool Valid = false;
        bool SawText = false;
        TQRDAdvancedFieldType Type = aftUnknown;
        int64_t Size = 0;  // -1 once some operand is no text
        // Some operand's type is not known yet (a field not yet bound): the result type
        // is left open, and detected again once asked for.
        bool Unresolved = false;
    };
    TConcatScan FConcatScan;
    // The present operands of one concatenation, read before its text is built.
    std::vector<const TQRDVariant*> FConcatParts;
    // Takes operand Index into FConcatScan; true when it is no text and must be cast.
    bool ScanConcatOperand(size_t Index);
    // Sets the detected type and size from FConcatScan and casts the listed operands.
    void FinishConcatDetection(const std::vector<size_t>& Others);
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
