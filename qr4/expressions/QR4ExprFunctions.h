#pragma once
// The string, date and BLOB-literal function nodes, and the bound on text results.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "qr4/expressions/QR4ExprNode.h"
#include "qr4/foundation/QR4DateFormat.h"

namespace qr4 {

class TQR4ExprNodeStringFunction : public TQR4ExprNode {
public:
    using TQR4ExprNode::TQR4ExprNode;

    // CONCAT, UPPER, LOWER, TRIM, LTRIM, RTRIM, LENGTH, POS and SUBSTRING; 30131 for
    // another operator.
    TQR4Variant* GetDataValue() override;
    TQR4AdvancedFieldType GetDataType() override;
    int32_t GetDataSize() override;

private:
    // The first child's value as text (bftVarchar unless it is text already).
    void PrepareText();
    void EvaluateConcat();
    void EvaluateLength();
    void EvaluatePos();
    void EvaluateSubString();
};

class TQR4ExprNodeDateFunction : public TQR4ExprNode {
public:
    using TQR4ExprNode::TQR4ExprNode;
    // One child and the formatter of FormatStr (TODATE, TOSTRING).
    TQR4ExprNodeDateFunction(TQR4DataOperator Op, TQR4ExprNodePtr Node, std::string_view FormatStr);

    // SYSDATE to MSECOND; 30130 for another operator, 11606 for a part without argument.
    TQR4Variant* GetDataValue() override;
    // 30287 for another operator.
    TQR4AdvancedFieldType GetDataType() override;
    int32_t GetDataSize() override;

    std::unique_ptr<TDateFormater> DateFormater;
};

enum TQR4BLOBValueFormat : uint8_t { bvfMIME64, bvfHEX };

class TQR4ExprNodeBLOBFunction : public TQR4ExprNode {
public:
    // Decodes BLOBValue once into the node's value (bftBlob; NULL for no bytes); 11344
    // when it does not decode.
    TQR4ExprNodeBLOBFunction(TQR4DataOperator Op, std::string_view BLOBValue, TQR4BLOBValueFormat BLOBValueFormat);

    // 11343 for an operator other than TOBLOB.
    TQR4Variant* GetDataValue() override;
    TQR4AdvancedFieldType GetDataType() override { return aftBlob; }
    int32_t GetDataSize() override { return 0; }
};

class TQR4LastAutoincSource;

// LASTAUTOINC: the last autoincrement value of a table's column. The table is opened
// through the registered creator while the node is made (the parse) and closed when
// the node goes.
class TQR4ExprNodeSystem : public TQR4ExprNode {
public:
    // The abstract-method error naming TQR4Table without a registered creator; 30337
    // when the table has no such column.
    TQR4ExprNodeSystem(TQR4DataOperator Op, std::string TableName, std::string ColumnName, bool InMemory,
                       std::string SessionName, std::string DatabaseName);
    ~TQR4ExprNodeSystem() override;

    // The value as an Int64 in the storage type of the column's type; 30338 for
    // another operator.
    TQR4Variant* GetDataValue() override;
    TQR4AdvancedFieldType GetDataType() override { return FFieldType; }
    int32_t GetDataSize() override { return 0; }

    const std::string& SessionName() const { return FSessionName; }
    const std::string& DatabaseName() const { return FDatabaseName; }
    const std::string& TableName() const { return FTableName; }
    const std::string& ColumnName() const { return FColumnName; }
    bool InMemory() const { return FInMemory; }

private:
    std::string FSessionName;
    std::string FDatabaseName;
    std::string FTableName;
    std::string FColumnName;
    bool FInMemory;
    std::unique_ptr<TQR4LastAutoincSource> FTable;
    TQR4AdvancedFieldType FFieldType = aftUnknown;
};

// Raises 12542 when appending Part's text to Text would make a result longer than the
// bound (terminator included), before anything is allocated. OperatorText names the
// operator in the message.
void CheckConcatenationSize(const TQR4Variant& Text, const TQR4Variant& Part, std::string_view OperatorText);
// The bound in bytes (2^31 - 1 unless a test lowers it); 0 restores it.
void SetConcatenationLimit(int64_t Bytes);
// 12542 naming the operator when a text result of Bytes bytes (terminator included)
// passes the bound.
void CheckResultSize(int64_t Bytes, std::string_view OperatorText);

}  // namespace qr4
