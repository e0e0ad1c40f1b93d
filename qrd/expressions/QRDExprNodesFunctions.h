/*
 * Declares expression nodes that need more than an operator and children: a formatter, a date
 * part, a table source or decoded bytes. They plug into the tree through the virtual methods of
 * TQRDExprNode, where GetDataType and GetDataSize describe the result and GetDataValue produces it
 * in the inherited Value. Operands belong to the tree as children, and the two-operand nodes
 * remember positions instead of pointers. Assign is overridden where fields of a class must follow
 * the children into a copy.
 */
#pragma once
// Function nodes with state of their own: the date and time functions, DATEADD and
// DATEDIFF, LASTAUTOINC and the BLOB literal of TOBLOB.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "qrd/expressions/QRDExprNode.h"
#include "qrd/foundation/QRDDateFormat.h"

namespace qrd {

// The constructor of the BLOB node tests for bvfMIME64 and decodes anything else as hexadecimal,
// so a further format needs a branch there.
enum TQRDBLOBValueFormat : uint8_t { bvfMIME64, bvfHEX };

// One class for many functions, told apart by Operator: the current date and time, conversion
// between text and dates, and the extraction of a single part. The operand, where there is one, is
// the first child.
class TQRDExprNodeDateFunction : public TQRDExprNode {
public:
    TQRDExprNodeDateFunction(TQRDExpression* aParentExpr, TQRDDataOperator Op, TQRDExprNodePtr Node,
                             std::u16string_view FormatStr);

    std::u16string_view ClassName() const override { return u"TQRDExprNodeDateFunction"; }
    TQRDVariant* GetDataValue() override;
    TQRDAdvancedFieldType GetDataType() override;
    int32_t GetDataSize() override;
    TQRDExprNodePtr CreateBlankNode(TQRDExpression* aParentExpr) override;
    void Assign(const TQRDExprNode* Source) override;

    // The reference stays valid as long as the node does, since the formatter is created in the
    // constructor and never replaced, even by Assign.
    const TDateFormater& DateFormater() const { return *FDateFormater; }

private:
    void DatePart(double DateTime);

    // Owned by this node and present whatever the operator, though only TODATE and TOString use
    // it.
    std::unique_ptr<TDateFormater> FDateFormater;
};

// Adds a number of FDatePart units to a date. The inherited operator stays doUNDEFINED, because
// the class itself tells which function is meant.
class TQRDExprNodeDateAddFunction : public TQRDExprNode {
public:
    TQRDExprNodeDateAddFunction(TQRDExpression* aParentExpr, TQRDDatePart DatePart, TQRDExprNodePtr Number,
                                TQRDExprNodePtr Date);

    std::u16string_view ClassName() const override { return u"TQRDExprNodeDateAddFunction"; }
    TQRDVariant* GetDataValue() override;
    TQRDAdvancedFieldType GetDataType() override;
    int32_t GetDataSize() override { return 0; }
    TQRDExprNodePtr CreateBlankNode(TQRDExpression* aParentExpr) override;
    void Assign(const TQRDExprNode* Source) override;

    TQRDDatePart DatePart() const { return FDatePart; }
    // The operands: children at fixed positions (date, then number), so that a child
    // replaced in the tree is the one read.
    TQRDExprNode* FDate() const { return FDateIndex >= 0 ? Child(FDateIndex) : nullptr; }
    TQRDExprNode* FNumber() const { return FNumberIndex >= 0 ? Child(FNumberIndex) : nullptr; }

private:
    TQRDDatePart FDatePart;
    // -1 marks an operand that was not given; the accessor then returns nullptr and evaluation
    // raises an error.
    int32_t FDateIndex = -1;
    int32_t FNumberIndex = -1;
};

// Measures from the start date to the end date in FDatePart units. The result is announced as an
// integer whatever the types of the operands.
class TQRDExprNodeDateDiffFunction : public TQRDExprNode {
public:
    TQRDExprNodeDateDiffFunction(TQRDExpression* aParentExpr, TQRDDatePart DatePart, TQRDExprNodePtr StartDate,
                                 TQRDExprNodePtr EndDate);

    std::u16string_view ClassName() const override { return u"TQRDExprNodeDateDiffFunction"; }
    TQRDVariant* GetDataValue() override;
    TQRDAdvancedFieldType GetDataType() override { return aftInteger; }
    int32_t GetDataSize() override { return 0; }
    TQRDExprNodePtr CreateBlankNode(TQRDExpression* aParentExpr) override;
    void Assign(const TQRDExprNode* Source) override;

    TQRDDatePart DatePart() const { return FDatePart; }
    TQRDExprNode* FStartDate() const { return FStartIndex >= 0 ? Child(FStartIndex) : nullptr; }
    TQRDExprNode* FEndDate() const { return FEndIndex >= 0 ? Child(FEndIndex) : nullptr; }

private:
    TQRDDatePart FDatePart;
    int32_t FStartIndex = -1;
    int32_t FEndIndex = -1;
    // The operands' values as handed to the value layer, which casts them in place.
    TQRDVariant FStartValue{bftUnknown};
    TQRDVariant FEndValue{bftUnknown};
};

// LASTAUTOINC: holds the table's source from construction to destruction.
class TQRDExprNodeSystem : public TQRDExprNode {
public:
    TQRDExprNodeSystem(TQRDExpression* aParentExpr, TQRDDataOperator Operator, std::u16string_view TableName,
                       std::u16string_view ColumnName, bool InMemory, std::string SessionName,
                       std::string DatabaseName);
    // An empty node, as CreateBlankNode makes it.
    explicit TQRDExprNodeSystem(TQRDExpression* aParentExpr);
    ~TQRDExprNodeSystem() override;

    std::u16string_view ClassName() const override { return u"TQRDExprNodeSystem"; }
    TQRDVariant* GetDataValue() override;
    // Known from the moment the table has been opened; a blank node answers aftUnknown until
    // Assign.
    TQRDAdvancedFieldType GetDataType() override { return FFieldType; }
    int32_t GetDataSize() override { return 0; }
    TQRDExprNodePtr CreateBlankNode(TQRDExpression* aParentExpr) override;
    void Assign(const TQRDExprNode* Source) override;

    const std::u16string& TableName() const { return FTableName; }
    const std::u16string& ColumnName() const { return FColumnName; }
    bool InMemory() const { return FInMemory; }

private:
    // Fills FTable and FFieldType from the four names and FInMemory, so these must be set first.
    void Open();

    std::string FSessionName;
    std::string FDatabaseName;
    std::u16string FTableName;
    std::u16string FColumnName;
    bool FInMemory = false;
    // Owned by this node alone; a copy opens its own from the same names. Null in a blank node
    // until Assign.
    std::unique_ptr<TQRDLastAutoincSource> FTable;
    TQRDAdvancedFieldType FFieldType = aftUnknown;
};

// A constant in effect: it has no operands, and evaluation checks the operator and returns what
// the constructor decoded.
class TQRDExprNodeBLOBFunction : public TQRDExprNode {
public:
    // Decodes the literal at once (11344 when it cannot be read).
    TQRDExprNodeBLOBFunction(TQRDExpression* aParentExpr, TQRDDataOperator Op, const std::string& BLOBValue,
                             TQRDBLOBValueFormat BLOBValueFormat);
    // Makes an empty node for CreateBlankNode, with nothing decoded.
    explicit TQRDExprNodeBLOBFunction(TQRDExpression* aParentExpr);

    std::u16string_view ClassName() const override { return u"TQRDExprNodeBLOBFunction"; }
    TQRDVariant* GetDataValue() override;
    TQRDAdvancedFieldType GetDataType() override { return aftBlob; }
    int32_t GetDataSize() override { return 0; }
    TQRDExprNodePtr CreateBlankNode(TQRDExpression* aParentExpr) override;
};

}  // namespace qrd
