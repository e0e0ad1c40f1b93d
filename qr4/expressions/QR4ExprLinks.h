#pragma once
// What the expressions use of the classes of query processing and of the table and
// query components, which live in higher layers: an operator base that the relational
// operators derive from, and the sources through which sub-queries and LASTAUTOINC run
// a query or read a table. The components register the creators of the sources at
// start-up; the expressions never include those layers.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/db/Params.h"
#include "platform/db/Variant.h"
#include "qr4/foundation/QR4FieldTypes.h"
#include "qr4/foundation/QR4Records.h"
#include "qr4/foundation/QR4Variant.h"

namespace qr4 {

class TQR4Cursor;
class TQR4Expression;
class TQR4IntegerArray;

// A relational operator, as far as the expressions see it.
class TQR4AOBase {
public:
    TQR4AOBase();
    virtual ~TQR4AOBase();
    TQR4AOBase(const TQR4AOBase&) = delete;
    TQR4AOBase& operator=(const TQR4AOBase&) = delete;

    // How many of the operator's fields match FieldName (of TableName when it is not
    // empty); their numbers are appended to FieldNumbers (when given) without
    // duplicates, and Unhide makes them visible.
    virtual int32_t FieldExists(const std::string& FieldName, const std::string& TableName, bool Unhide,
                                TQR4IntegerArray* FieldNumbers, bool UnhideChildrenOnly) = 0;
    virtual void GetFieldValue(TQR4Variant& Value, int32_t FieldNo, bool bCopy, bool AccessToHidden) = 0;
    virtual TQR4AdvancedFieldType GetFieldType(int32_t FieldNo) = 0;
    virtual int32_t GetFieldSize(int32_t FieldNo) = 0;
    virtual int32_t GetFieldPrecision(int32_t FieldNo) = 0;
    // Takes the condition over and frees the one before.
    virtual void SetFilter(std::unique_ptr<TQR4Expression> FilterExpr);
    // The kind of join in Type; False when the operator is no join.
    virtual bool JoinType(TQR4JoinType& Type) const;
    // The cursor of a table operator's source table; nil for other operators.
    virtual TQR4Cursor* SourceCursor() const { return nullptr; }
    // Whether a table operator's source table has a field definition of that name
    // (compared upper-cased); False for other operators.
    virtual bool SourceHasField(const std::string& Name) const;

    std::unique_ptr<TQR4Expression> FFilterExpr;  // owned, or nil
    // The inputs; their ownership lies with the operator classes.
    TQR4AOBase* FLeftAO = nullptr;
    TQR4AOBase* FRightAO = nullptr;
};

// A query of a sub-query: prepared from its SQL text at creation, its parameters taken
// by name from the creator's list.
class TQR4SubQuerySource {
public:
    virtual ~TQR4SubQuerySource() = default;
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual bool Eof() = 0;
    virtual void Next() = 0;
    // The value and the name of the result's first field.
    virtual void FieldValue(TQR4Variant& Value) = 0;
    virtual std::string FieldName() = 0;
    // Moves to the first row whose field equals Value; without options.
    virtual bool Locate(const std::string& FieldName, const platform::Variant& Value) = 0;
    // Copies the values of the parameters found by name in Params, as at creation.
    virtual void TakeParamValues(const platform::TParams* Params) = 0;
};

// A table opened read-only for LASTAUTOINC; closed and freed with the object.
class TQR4LastAutoincSource {
public:
    virtual ~TQR4LastAutoincSource() = default;
    // The column's public type; 30337 "Field '%s' not found" when it has no such column.
    virtual TQR4AdvancedFieldType ColumnType(const std::string& ColumnName) = 0;
    virtual int64_t LastAutoincValue(const std::string& ColumnName) = 0;
};

// The creators of the sources. The components set them at start-up; an unset one makes
// the parse raise the abstract-method error naming the component.
struct TQR4ExprLinkCreators {
    std::function<std::unique_ptr<TQR4SubQuerySource>(const std::string& QueryText, const platform::TParams* Params,
                                                      bool InMemory, const std::string& DatabaseName,
                                                      const std::string& SessionName)>
        SubQuerySourceCreator;
    std::function<std::unique_ptr<TQR4LastAutoincSource>(const std::string& SessionName,
                                                         const std::string& DatabaseName, const std::string& TableName,
                                                         bool InMemory)>
        LastAutoincSourceCreator;
};

// The process-wide record.
TQR4ExprLinkCreators& QR4ExprLinkCreators();

}  // namespace qr4
