#pragma once
// What the expressions need of the query-processing classes, which live in a higher
// layer: abstract bases that those classes derive from. The expressions never include
// query processing; query processing registers its classes at start-up.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "qrd/core/base/QRDSession.h"
#include "qrd/core/base/QRDStoredFunctionManager.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/foundation/QRDVariant.h"

namespace qrd {

class TQRDBaseSession;
class TQRDCursor;
class TQRDExpression;
class TQRDExpressions;
class TQRDSQLParams;

// A relational-algebra operator: named output columns, optional inputs and a filter.
class TQRDAOBase {
public:
    virtual ~TQRDAOBase() = default;

    // The number of output columns named FieldName (of TableName when it is not empty);
    // FieldNo receives the first one's number, or -1.
    virtual int32_t FieldExists(std::u16string_view TableName, std::u16string_view FieldName, bool Unhide,
                                bool UnhideChildrenOnly, int32_t& FieldNo) = 0;
    virtual void GetFieldValue(TQRDVariant& Value, int32_t FieldNo, bool bCopy, bool AccessToHidden) = 0;
    virtual TQRDAdvancedFieldType GetFieldType(int32_t FieldNo) = 0;
    virtual int32_t GetFieldSize(int32_t FieldNo) = 0;
    virtual int32_t GetFieldPrecision(int32_t FieldNo) = 0;
    virtual void SetFilter(std::unique_ptr<TQRDExpression> Filter) = 0;
    // The operator's filter; nil when it has none.
    virtual TQRDExpression* FilterExpr() const { return nullptr; }
    // The join condition of an outer join: the parts of its ON condition that decide
    // which rows match, kept apart from its filter. Nil when it has none.
    virtual TQRDExpression* JoinOnExpr() const { return nullptr; }
    virtual void SetJoinOn(std::unique_ptr<TQRDExpression> JoinOn) = 0;
    // False when the operator is no join.
    virtual bool JoinType() const { return false; }
    // The kind of join; read only when JoinType answers true.
    virtual TQRDJoinType GetJoinType() const { return ajtInner; }
    // Nil and false when the operator is no table operator.
    virtual TQRDCursor* SourceCursor() const { return nullptr; }
    virtual bool SourceHasField(std::u16string_view) const { return false; }

    TQRDAOBase* FLeftAO = nullptr;
    TQRDAOBase* FRightAO = nullptr;
    bool FCaseInsensitive = false;
    TQRDBaseSession* LSession = nullptr;
    TQRDSQLParams* LParams = nullptr;
};

// A stored function being compiled or run: the catalog's function (whose name is
// FunctionName) with its variables.
class TQRDStoredFunctionBase : public TQRDStoredFunction {
public:
    using TQRDStoredFunction::TQRDStoredFunction;
    // The index of a parameter or variable, RESULT included; -1 when there is none.
    virtual int32_t GetParamIndex(std::u16string_view Name) const = 0;
};

// An SQL statement that owns expressions.
class TQRDSQLCommandBase {
public:
    virtual ~TQRDSQLCommandBase() = default;
    TQRDStoredFunctionBase* LStoredFunction = nullptr;
};

}  // namespace qrd

#include <functional>

namespace qrd {

class TQRDExprNode;
class TQRDLexer;
enum TQRDDataOperator : uint8_t;

// The last autoincrement values of one table, opened read-only for the LASTAUTOINC
// function; the table is closed when the object goes.
class TQRDLastAutoincSource {
public:
    virtual ~TQRDLastAutoincSource() = default;
    // The column's public type; 30337 "Field '%s' not found" for a missing column.
    virtual TQRDAdvancedFieldType ColumnType(std::u16string_view ColumnName) = 0;
    virtual int64_t LastAutoincValue(std::u16string_view ColumnName) = 0;
};

// The creators of the nodes that query processing owns. Each is set at start-up by
// the library that owns the class; an unset one makes the parser raise the
// abstract-method error naming the class.
struct TQRDExprLinks {
    // Parses the query from the lexer's current token and returns its node; Source is
    // the tested operand of IN, ANY and ALL (nil otherwise).
    std::function<std::unique_ptr<TQRDExprNode>(const TQRDSQLDatabaseParams& Params, TQRDLexer& Lexer,
                                                TQRDExpression* Expression, TQRDDataOperator Op, bool NotFlag,
                                                std::unique_ptr<TQRDExprNode> Source, TQRDDataOperator CompareOp)>
        SubQueryCreator;
    // A variable: a session variable (no function, index -1), a stored function's
    // parameter or result, or an entry of the expression's parameter list.
    std::function<std::unique_ptr<TQRDExprNode>(TQRDExpression* Expression, std::u16string_view Name,
                                                TQRDStoredFunctionBase* Function, int32_t ParamIndex)>
        VariableCreator;
    // A call of the stored function Name with the argument expressions the catalog
    // parsed (nil when the call has none), which the node owns.
    std::function<std::unique_ptr<TQRDExprNode>(TQRDExpression* Expression, std::u16string_view Name,
                                                std::unique_ptr<TQRDExpressions> Params)>
        StoredFunctionCallCreator;
    // Opens the table of a LASTAUTOINC call (set by the components).
    std::function<std::unique_ptr<TQRDLastAutoincSource>(const std::string& SessionName,
                                                         const std::string& DatabaseName,
                                                         std::u16string_view TableName, bool InMemory)>
        LastAutoincSourceCreator;
};

// The process-wide record; set at start-up, before any parse.
TQRDExprLinks& ExprLinks();

}  // namespace qrd
