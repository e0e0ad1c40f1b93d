#pragma once
// Test support of the older expressions: a fake cursor laid out from (name, type, size)
// triples with record buffers filled from rows of values, parsing helpers and a
// printer of trees.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/Variant.h"
#include "qr4/expressions/QR4Expressions.h"
#include "qr4/foundation/QR4Types.h"
#include "tests/qr4/core/base/CoreTestSupport.h"
#include "tests/qr4/core/base/CursorDoubles.h"

namespace qr4::expr_test {

using core_test::ErrorOf;
using core_test::FieldSpec;
using core_test::RaisedError;
using core_test::WithCode;
using platform::Variant;

// A fake cursor and its rows, each in a record buffer of its own.
class TableFixture {
public:
    explicit TableFixture(const std::vector<FieldSpec>& Fields, std::string Table = "T")
        : Cursor(Fields, std::move(Table)) {
        Cursor.FCurrentRecordBuffer = NewBuffer();
    }
    ~TableFixture() {
        for (uint8_t*& b : FBuffers) Cursor.FreeRecordBuffer(b);
    }
    TableFixture(const TableFixture&) = delete;
    TableFixture& operator=(const TableFixture&) = delete;

    // A record buffer with every field NULL, freed with the fixture.
    uint8_t* NewBuffer() {
        uint8_t* b = Cursor.AllocateRecordBuffer();
        std::fill(b, b + Cursor.FRecordBufferSize, uint8_t{0});
        Cursor.InternalInitRecord(b, false);
        FBuffers.push_back(b);
        return b;
    }
    // Appends a row: one value per field, Null for NULL (a BLOB field only has its NULL
    // bit cleared for a non-NULL value; its bytes come from the cursor's Blobs).
    uint8_t* AddRow(const std::vector<Variant>& Values) {
        uint8_t* b = NewBuffer();
        for (size_t i = 0; i < Values.size(); ++i) {
            if (Values[i].IsNull()) continue;
            const TQR4FieldDef* def = Cursor.FieldDefs()->GetItem(static_cast<int32_t>(i));
            if (IsBLOBFieldType(def->BaseFieldType)) {
                SetBufferBit(false, static_cast<int32_t>(i), b);
                continue;
            }
            TQR4Variant v(bftUnknown);
            v.SetAsVariant(Values[i]);
            Cursor.SetFieldValue(v, static_cast<int32_t>(i), true, b);
        }
        Rows.push_back(b);
        return b;
    }
    // The 1-based numbers of the rows the filter accepts.
    std::vector<int> Matching(TQR4Expression& E) {
        std::vector<int> out;
        for (size_t i = 0; i < Rows.size(); ++i) {
            E.AssignCursorBuffer(Rows[i]);
            if (E.GetResult()) out.push_back(static_cast<int>(i + 1));
        }
        return out;
    }
    std::vector<int> Filter(const std::string& Text, bool CaseInsensitive = false, bool PartialKey = false) {
        TQR4Expression e;
        e.ParseForFilter(&Cursor, Text, CaseInsensitive, PartialKey);
        return Matching(e);
    }

    core_test::TCursorDouble Cursor;
    std::vector<uint8_t*> Rows;

private:
    std::vector<uint8_t*> FBuffers;
};

// The node's operator without "do".
inline std::string OperatorName(TQR4DataOperator Op) {
    static const char* const names[] = {
        "UNDEFINED", "EQ", "NE", "GT", "LT", "GE", "LE", "NOT", "AND", "OR", "IN", "NOTIN", "BETWEEN", "NOTBETWEEN",
        "LIKE", "NOTLIKE", "ISNULLFUNCTION", "ISNULL", "ISNOTNULL", "TRUE", "FALSE", "ADD", "SUB", "MUL", "DIV",
        "CONCAT", "UPPER", "LOWER", "TRIM", "LTRIM", "RTRIM", "LENGTH", "POS", "SUBString", "SUM", "AVG", "MIN", "MAX",
        "COUNT", "COUNTALL", "SYSDATE", "CURRENT_DATE", "CURRENT_TIME", "TODATE", "TOString", "YEAR", "QUARTER",
        "MONTH", "DAY", "WEEKDAY", "DAYOFWEEK", "DAYNAME", "MONTHNAME", "HOUR", "MINUTE", "SECOND", "MSECOND", "ABS",
        "CEILING", "FLOOR", "MOD", "POWER", "RANDOM", "ROUND", "SIGN", "TRUNCATE", "BitwiseNOT", "BitwiseAND",
        "BitwiseOR", "SHL", "SHR", "XOR", "HEX", "CAST", "LASTAUTOINC", "TOBLOB", "CUMSUM", "CUMPROD", "GROUP_CONCAT"};
    return names[Op];
}

// "OR(EQ(a, 1), ...)": constants as written (texts quoted, NULL), fields by name.
inline std::string TreeText(const TQR4ExprNode* Node) {
    if (Node == nullptr) return "nil";
    if (auto* c = dynamic_cast<const TQR4ExprNodeConst*>(Node)) {
        if (c->Value.IsNull()) return "NULL";
        if (c->Value.IsStringDataType()) return "'" + c->Value.AsString() + "'";
        if (c->Value.DataType() == bftLogical) return c->Value.AsBoolean() ? "TRUE" : "FALSE";
        return c->Value.AsString();
    }
    if (auto* f = dynamic_cast<const TQR4ExprNodeField*>(Node)) {
        return f->TableName().empty() ? f->FieldName() : f->TableName() + "." + f->FieldName();
    }
    std::string out = OperatorName(Node->Operator);
    if (Node->ChildCount() == 0) return out;
    out += "(";
    for (int32_t i = 0; i < Node->ChildCount(); ++i) {
        if (i > 0) out += ", ";
        out += TreeText(Node->Child(i));
    }
    return out + ")";
}

// A lexer over Text moved to its first command, and an expression parsed from it.
struct Parsed {
    std::unique_ptr<TQR4Lexer> Lexer;
    TQR4Expression Expression;
};

inline std::unique_ptr<Parsed> ParseCondition(const std::string& Text, TQR4Cursor* Cursor = nullptr,
                                              bool CaseInsensitive = false, bool PartialKey = false,
                                              TQR4SQLParams* Params = nullptr) {
    auto p = std::make_unique<Parsed>();
    p->Lexer = std::make_unique<TQR4Lexer>(Text, Params);
    p->Lexer->GetNextCommand();
    p->Expression.SetCaseInsensitive(CaseInsensitive);
    p->Expression.SetPartialKey(PartialKey);
    if (Cursor != nullptr) {
        // A filter parse binds at once; a condition over a lexer is bound afterwards.
        p->Expression.ParseForBooleanExpression(p->Lexer.get());
        p->Expression.AssignCursor(Cursor);
    } else {
        p->Expression.ParseForBooleanExpression(p->Lexer.get());
    }
    return p;
}

inline std::unique_ptr<Parsed> ParseValue(const std::string& Text, TQR4SQLParams* Params = nullptr) {
    auto p = std::make_unique<Parsed>();
    p->Lexer = std::make_unique<TQR4Lexer>(Text, Params);
    p->Lexer->GetNextCommand();
    p->Expression.ParseForValueExpression(p->Lexer.get());
    return p;
}

inline std::string ConditionTree(const std::string& Text, bool PartialKey = false) {
    return TreeText(ParseCondition(Text, nullptr, false, PartialKey)->Expression.Root());
}

inline RaisedError ParseError(const std::string& Text) {
    return ErrorOf([&] { ParseCondition(Text); });
}

}  // namespace qr4::expr_test

namespace qr4::expr_test {

// The value of Text parsed as a value expression, bound to Row of Table when given; a
// copy, with the expression's result type.
struct Evaluated {
    std::unique_ptr<TQR4Variant> Value;
    TQR4AdvancedFieldType Type = aftUnknown;
    int32_t Size = 0;
};

inline Evaluated EvalValue(const std::string& Text, TableFixture* Table = nullptr, int Row = 1) {
    auto p = ParseValue(Text);
    EXPECT_FALSE(p->Expression.IsEmpty()) << Text;
    if (p->Expression.IsEmpty()) return {};
    if (Table != nullptr) {
        p->Expression.AssignCursor(&Table->Cursor);
        p->Expression.AssignCursorBuffer(Table->Rows[static_cast<size_t>(Row - 1)]);
    }
    Evaluated out;
    out.Value = std::make_unique<TQR4Variant>(bftUnknown);
    out.Value->Assign(*p->Expression.GetValue(true), true);
    out.Type = p->Expression.GetDataType();
    out.Size = p->Expression.GetDataSize();
    return out;
}

// The error that evaluating Text raises.
inline RaisedError EvalError(const std::string& Text) { return ErrorOf([&] { EvalValue(Text); }); }

}  // namespace qr4::expr_test
