/*
 * Gives expression tests a small table to evaluate against, ways to get a tree, and short strings
 * to compare the outcome with. A test either parses text with the fixture, which binds the
 * expression to the cursor and then to a record, or assembles nodes by hand with the builders,
 * which pass ownership along in unique pointers. PrintTree shows the shape of a tree, TextOf its
 * value, and RunGroup feeds records to an aggregate. BLOB contents live in the cursor and are
 * shared by its records. The autoincrement double is reached through the global ExprLinks, so its
 * registration must stay alive while expressions use it.
 */
#pragma once
// Test support of the expressions: the table T over the core's test cursor with its
// record R, node builders and a tree printer. Header-only, so the tests of the layers
// above can reuse it.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/text/CaseMap.h"
#include "platform/text/CodePage.h"
#include "platform/text/Unicode.h"
#include "qrd/core/base/QRDRecordBuffer.h"
#include "qrd/expressions/QRDExpressions.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDMemory.h"
#include "tests/qrd/core/base/CoreTestSupport.h"
#include "tests/qrd/core/base/CursorDoubles.h"

namespace qrd::expr_test {

using core_test::Error;
using core_test::ErrorOf;
using core_test::RaisedError;

// The test cursor over table T. Its BLOB opens come from memory streams and can be
// made to fail: the FailBLOBOpen-th open (1 for the first) raises an engine error.
class TExprCursor : public core_test::TCursorDouble {
public:
    struct Field {
        std::u16string Name;
        TQRDBaseFieldType Type;
        int32_t Size;
    };

    // A field's position in Fields becomes its number, so A is 0 and N is 1 in the fixture's
    // table. The steps build on each other: offsets need all definitions, and the projection and
    // the record layout need the definitions already in the cursor. Records made for an earlier
    // table do not fit the new layout.
    void SetTable(const std::vector<Field>& Fields) {
        auto fields = std::make_unique<TQRDFieldDefs>();
        for (size_t i = 0; i < Fields.size(); ++i) {
            TQRDFieldDef* def = fields->AddCreated();
            def->SetName(Fields[i].Name);
            def->SetFieldDefDataType(Fields[i].Type, Fields[i].Size);
            def->FieldNoReference = static_cast<int32_t>(i);
        }
        // Runs once after the loop, since where a field lies depends on the types and sizes of
        // those before it.
        fields->RecalcFieldOffsets();
        FFieldDefs = std::move(fields);
        // Lists every field in table order, so the projection neither drops nor reorders one.
        std::vector<int32_t> all;
        for (size_t i = 0; i < Fields.size(); ++i) all.push_back(static_cast<int32_t>(i));
        Project(all);
        SetRecordLayout();
    }

    // The count goes up before the comparison, so it is at least 1 and FailBLOBOpen = 0 lets the
    // opens through. The failed open counts too: with FailBLOBOpen = 2 the first succeeds, the
    // second raises and the third succeeds again. The count is not reset here, so to fail the next
    // open in mid-test, set FailBLOBOpen to BLOBOpens + 1.
    TQRDStream* InternalCreateBlobStream(bool Flag, int32_t FieldNo, TQRDBLOBOpenMode Mode) override {
        ++BLOBOpens;
        if (FailBLOBOpen == BLOBOpens) RaiseQRDErrorText(99999, u"BLOB open failed");
        return TCursorDouble::InternalCreateBlobStream(Flag, FieldNo, Mode);
    }

    int32_t FieldNo(std::u16string_view Name) const { return FieldDefs()->GetDefNumberByName(Name); }

    // A record buffer of the cursor with every field NULL.
    std::vector<uint8_t> NewRecord() const {
        // The size comes from the current layout, so SetTable must have run. The bytes are zeroed
        // before the NULL flags are set, which leaves no field undefined.
        std::vector<uint8_t> record(static_cast<size_t>(RecordBufferSize()), 0);
        for (int32_t i = 0; i < FieldDefs()->Count(); ++i) SetRecordBufferFieldNull(record.data(), i, true);
        return record;
    }

    // Writes to the record passed in and not to the cursor's current one, so several records can
    // be prepared side by side. Record must come from NewRecord, or be a copy of such a record,
    // under the same table.
    void Set(std::vector<uint8_t>& Record, std::u16string_view Name, TQRDVariant& Value) {
        SetFieldValue(Value, FieldNo(Name), true, Record.data());
    }

    int FailBLOBOpen = 0;
    int BLOBOpens = 0;
};

// Table T: A, N Int32; B Double; S Varchar(10); C Char(3); V Varchar(1); W WideVarchar(10);
// D Date; TS DateTime; L Logical; M CLOB; BL BLOB. Record R holds A = 10, N NULL,
// B = 0.5, S 'abc', C 'abc', V the byte 0x85, W 'Жabc', D 2011-03-05,
// TS 2011-03-05 12:00:00, L NULL, M 'hello world memo text', BL the bytes 01 02.
class ExprFixture : public ::testing::Test {
protected:
    ExprFixture() {
        Cursor.SetTable({{u"A", bftSignedInt32, 0},
                         {u"N", bftSignedInt32, 0},
                         {u"B", bftDouble, 0},
                         {u"S", bftVarchar, 10},
                         {u"C", bftChar, 3},
                         {u"V", bftVarchar, 1},
                         {u"W", bftWideVarchar, 10},
                         {u"D", bftDate, 0},
                         {u"TS", bftDateTime, 0},
                         {u"L", bftLogical, 0},
                         {u"M", bftClob, 0},
                         {u"BL", bftBlob, 0}});
        // N and L are NULL in R only because nothing below sets them after NewRecord.
        R = Cursor.NewRecord();
        SetInt(R, u"A", 10);
        TQRDVariant b(bftDouble);
        b.SetAsDouble(0.5);
        Cursor.Set(R, u"B", b);
        SetText(R, u"S", "abc");
        SetText(R, u"C", "abc");
        // A byte outside ASCII, so its wide form depends on the code page in use.
        SetText(R, u"V", "\x85");
        // SetText takes narrow text, so the value with U+0416 is set through a wide variant
        // instead.
        TQRDVariant w(bftWideVarchar);
        w.SetAsWideString(u"\u0416abc");
        Cursor.Set(R, u"W", w);
        SetCast(R, u"D", "2011-03-05", bftDate);
        SetCast(R, u"TS", "2011-03-05 12:00:00", bftDateTime);
        const std::string memo = "hello world memo text";
        // The contents are kept in the cursor under the field number and not in the record, so R
        // and R2 read the same memo and bytes.
        Cursor.BLOBContents[Cursor.FieldNo(u"M")] = std::vector<uint8_t>(memo.begin(), memo.end());
        Cursor.BLOBContents[Cursor.FieldNo(u"BL")] = {1, 2};
        // NewRecord flagged both fields NULL. Unless the flags are cleared, the record would still
        // say NULL although the cursor has contents for them.
        SetRecordBufferFieldNull(R.data(), Cursor.FieldNo(u"M"), false);
        SetRecordBufferFieldNull(R.data(), Cursor.FieldNo(u"BL"), false);
        // R2: as R, but S and N NULL and A = 7.
        R2 = R;
        SetInt(R2, u"A", 7);
        SetRecordBufferFieldNull(R2.data(), Cursor.FieldNo(u"S"), true);
        // N is NULL in R already, so the two records really differ in A and S only.
        SetRecordBufferFieldNull(R2.data(), Cursor.FieldNo(u"N"), true);
        // R is the current record from the start; a test that wants R2 has to select it.
        Cursor.SetCurrentRecordBuffer(R.data());
    }

    // A value expression parsed over the cursor (case-insensitive), bound to record R.
    std::unique_ptr<TQRDExpression> ParseValue(std::u16string_view Text) {
        // The cursor and the case setting come before the parse, because field names refer to the
        // cursor and comparison nodes take the case flag when they are constructed. The record is
        // bound last, once the nodes exist. To evaluate the same expression over R2, call
        // AssignCursorBuffer with R2.data() afterwards.
        auto expression = std::make_unique<TQRDExpression>(nullptr, nullptr);
        expression->SetCursor(&Cursor);
        expression->SetCaseInsensitive(true);
        TQRDLexer lexer(Text, nullptr);
        lexer.GetNextCommand();
        expression->ParseForValueExpression(&lexer);
        expression->AssignCursorBuffer(R.data());
        return expression;
    }

    void SetInt(std::vector<uint8_t>& Record, std::u16string_view Name, int32_t Value) {
        TQRDVariant v(bftSignedInt32);
        v.SetAsInteger(Value);
        Cursor.Set(Record, Name, v);
    }
    // The value is a Varchar whatever the column's type, and it fills the Char(3) column C as
    // well. There 'abc' takes up the full width, so padding plays no part.
    void SetText(std::vector<uint8_t>& Record, std::u16string_view Name, std::string_view Text) {
        TQRDVariant v(bftVarchar);
        v.SetAsString(Text);
        Cursor.Set(Record, Name, v);
    }
    // Lets dates be written as readable text: the variant starts as a Varchar and Cast turns it
    // into Type, which should be the column's own type, as for D and TS.
    void SetCast(std::vector<uint8_t>& Record, std::u16string_view Name, std::string_view Text,
                 TQRDBaseFieldType Type) {
        TQRDVariant v(bftVarchar);
        v.SetAsString(Text);
        v.Cast(Type);
        Cursor.Set(Record, Name, v);
    }

    // Declared first and therefore destroyed last, after the cursor and the records.
    TQRDMemoryManagerHolder Memory;
    TExprCursor Cursor;
    std::vector<uint8_t> R;
    std::vector<uint8_t> R2;
};

// ---- Node builders ------------------------------------------------------------------

inline TQRDExprNodePtr Field(std::u16string_view Name, TQRDCursor* Cursor = nullptr, std::u16string_view Table = u"") {
    // Has no parent expression, like the nodes of the other builders. With the table given,
    // PrintTree puts it in front: Field(u"A", nullptr, u"T") prints as T.A, without it as A.
    return std::make_unique<TQRDExprNodeField>(nullptr, Cursor, Name, Table);
}

// The constant is 64-bit even for small values, so a comparison with column A, an Int32, mixes two
// widths.
inline TQRDExprNodePtr Int(int64_t Value) {
    auto node = std::make_unique<TQRDExprNodeConst>(nullptr);
    node->Value.SetDataType(bftSignedInt64);
    node->Value.SetAsInt64(Value);
    return node;
}

inline TQRDExprNodePtr Dbl(double Value) {
    auto node = std::make_unique<TQRDExprNodeConst>(nullptr);
    node->Value.SetDataType(bftDouble);
    node->Value.SetAsDouble(Value);
    return node;
}

// The NULL still has a data type, which matters where an operator derives its result type from its
// operands.
inline TQRDExprNodePtr Null(TQRDBaseFieldType Type = bftSignedInt32) {
    auto node = std::make_unique<TQRDExprNodeConst>(nullptr);
    node->Value.Clear(Type);
    return node;
}

inline TQRDExprNodePtr Bool(bool Value) {
    auto node = std::make_unique<TQRDExprNodeConst>(nullptr);
    node->Value.SetDataType(bftLogical);
    node->Value.SetAsBoolean(Value);
    return node;
}

// A text constant as a quoted literal becomes: wide, then narrowed when it can be.
inline TQRDExprNodePtr Text(std::u16string_view Value) {
    auto node = std::make_unique<TQRDExprNodeConst>(nullptr);
    node->Value.SetDataType(bftWideVarchar);
    node->Value.SetAsWideString(Value);
    // The constant's final type thus depends on the characters in Value, not on the builder.
    node->Value.ConvertWideStringToAnsiStringIfNotUnicode();
    return node;
}

// Takes over both operands: a pointer moved in is null afterwards, so a subtree can't be used in
// two trees. Since the flags are positional, passing PartialKey means spelling out the two before
// it.
inline TQRDExprNodePtr Cmp(TQRDDataOperator Op, TQRDExprNodePtr Left, TQRDExprNodePtr Right, bool ThreeValued = true,
                           bool CaseInsensitive = true, bool PartialKey = false) {
    return std::make_unique<TQRDExprNodeComparison>(nullptr, Op, std::move(Left), std::move(Right), ThreeValued,
                                                    CaseInsensitive, PartialKey);
}

// The children are added in the order of the vector, which is the order PrintTree shows. List
// makes the vector from separate nodes.
inline TQRDExprNodePtr Bln(TQRDDataOperator Op, std::vector<TQRDExprNodePtr> Children, bool CaseInsensitive = true) {
    auto node = std::make_unique<TQRDExprNodeBoolean>(nullptr, Op, CaseInsensitive, false);
    for (auto& child : Children) node->AddChild(std::move(child));
    return node;
}

// Stands in for a braced list, which would have to copy its elements, and unique pointers can only
// be moved. The fold pushes from left to right, so the order of the arguments is kept. Pass
// temporaries or moved pointers; a plain variable would call for a copy and not compile.
template <class... Nodes>
std::vector<TQRDExprNodePtr> List(Nodes&&... nodes) {
    std::vector<TQRDExprNodePtr> list;
    (list.push_back(std::forward<Nodes>(nodes)), ...);
    return list;
}

// ---- Tree printer ---------------------------------------------------------------------


inline std::string OperatorName(TQRDDataOperator Op) {
    // Indexed by the operator's numeric value, so the order must match TQRDDataOperator: 1 is EQ
    // and 8, the first of the second row, is AND. An operator inserted into the enumeration needs
    // its name at the same place here, or all later names shift.
    static const char* const names[] = {
        "UNDEFINED", "EQ", "NE", "GT", "LT", "GE", "LE", "NOT",
        "AND", "OR", "IN", "NOTIN", "BETWEEN", "NOTBETWEEN", "LIKE", "NOTLIKE",
        "ISNULLFUNCTION", "ISNULL", "ISNOTNULL", "TRUE", "FALSE", "ADD", "SUB", "MUL",
        "DIV", "CONCAT", "UPPER", "LOWER", "TRIM", "LTRIM", "RTRIM", "LENGTH",
        "POS", "SUBString", "SUM", "AVG", "MIN", "MAX", "COUNT", "COUNTALL",
        "SYSDATE", "CURRENT_DATE", "CURRENT_TIME", "TODATE", "TOString", "YEAR", "QUARTER", "MONTH",
        "DAY", "WEEKDAY", "DAYOFWEEK", "DAYNAME", "MONTHNAME", "HOUR", "MINUTE", "SECOND",
        "MSECOND", "ABS", "CEILING", "FLOOR", "MOD", "POWER", "RANDOM", "ROUND",
        "SIGN", "TRUNCATE", "BitwiseNOT", "BitwiseAND", "BitwiseOR", "SHL", "SHR", "XOR",
        "HEX", "CAST", "LASTAUTOINC", "TOBLOB", "CUMSUM", "CUMPROD", "GROUP_CONCAT", "NULLIFFUNCTION",
        "SubQuery", "SubQueryIN", "SubQueryEXISTS", "SubQueryANY", "SubQueryALL", "DAYOFYEAR", "ISOWEEK", "WEEK",
        "STDDEV", "ASCII", "CHR", "REPEAT", "REPLACE", "EXP", "LOG", "LOG10",
        "COS", "SIN", "ACOS", "ASIN", "ATAN", "ATAN2", "COT", "TAN",
        "SQR", "SQRT", "DEGREES", "RADIANS", "PI",
    };
    // The table has 109 names, 0 to 108. A value past them, such as 109, gives "op109" instead of
    // reading beyond the array.
    if (Op < sizeof(names) / sizeof(names[0])) return names[Op];
    return "op" + std::to_string(static_cast<int>(Op));
}

// A node of a test double that prints itself.
class TPrintableNode {
public:
    // Not a node itself: a double derives from it alongside TQRDExprNode, and PrintTree gets from
    // the node to Print with a dynamic_cast across the two bases.
    virtual ~TPrintableNode() = default;
    virtual std::string Print() const = 0;
};

// OPERATOR(children…) with the operator's name without "do", fields by name and
// constants by value, e.g. AND(OR(a,b),c).
inline std::string PrintTree(const TQRDExprNode* Node) {
    if (Node == nullptr) return "nil";
    // Asked before the known node classes, so a double's own text wins even if it derives from one
    // of them.
    if (const auto* printable = dynamic_cast<const TPrintableNode*>(Node)) return printable->Print();
    if (const auto* field = dynamic_cast<const TQRDExprNodeField*>(Node)) {
        std::string name = platform::WideToUtf8(field->FieldName());
        if (!field->TableName().empty()) name = platform::WideToUtf8(field->TableName()) + "." + name;
        return name;
    }
    if (dynamic_cast<const TQRDExprNodeConst*>(Node) != nullptr) {
        // NULL is tested first because a NULL constant has a type too and would otherwise be
        // printed as a value of it. The quotes below keep the text '1' apart from the number 1.
        if (Node->Value.IsNull()) return "NULL";
        if (Node->Value.IsStringDataType()) return "'" + platform::WideToUtf8(Node->Value.AsWideString()) + "'";
        return platform::WideToUtf8(platform::AnsiToWide(Node->Value.AsString()));
    }
    std::string name = OperatorName(Node->Operator);
    // For these four classes the node's class decides the name, whatever its Operator holds.
    if (dynamic_cast<const TQRDExprNodeCoalesceFunction*>(Node) != nullptr) name = "COALESCE";
    if (dynamic_cast<const TQRDExprNodeCase*>(Node) != nullptr) name = "CASE";
    if (dynamic_cast<const TQRDExprNodeDateAddFunction*>(Node) != nullptr) name = "DATEADD";
    if (dynamic_cast<const TQRDExprNodeDateDiffFunction*>(Node) != nullptr) name = "DATEDIFF";
    std::string text = name + "(";
    // Children are printed recursively, separated by commas. A node without children keeps its
    // parentheses, so the operator PI prints as PI().
    for (int32_t i = 0; i < Node->ChildrenCount(); ++i) {
        if (i > 0) text += ",";
        text += PrintTree(Node->Child(i));
    }
    return text + ")";
}

// The value of an expression as text (UTF-8), "NULL" for a NULL value.
inline std::string TextOf(const TQRDVariant* Value) {
    // A missing value and a NULL one read the same. Unlike PrintTree, this function puts no quotes
    // around text.
    if (Value == nullptr || Value->IsNull()) return "NULL";
    if (Value->IsStringDataType() || IsStringFieldType(Value->DataType())) {
        return platform::WideToUtf8(Value->AsWideString());
    }
    // Casts a copy, so the value handed in keeps its type and can be examined further.
    TQRDVariant text(bftWideVarchar);
    text.Assign(Value, true, true);
    text.Cast(bftWideVarchar);
    return platform::WideToUtf8(text.AsWideString());
}

// The LASTAUTOINC source of table T, whose autoincrement column ID last gave 42. It
// notes the arguments it was made with.
class TFakeLastAutoincSource : public TQRDLastAutoincSource {
public:
    struct Made {
        std::string SessionName;
        std::string DatabaseName;
        std::u16string TableName;
        bool InMemory = false;
    };
    // Keeps a reference to the log, which must therefore outlive the source.
    explicit TFakeLastAutoincSource(std::vector<Made>& Log) : FLog(Log) {}
    TQRDAdvancedFieldType ColumnType(std::u16string_view ColumnName) override {
        // Names are compared in upper case, so id and ID both match. Any other column raises
        // 30337, which lets a test see how an unknown column is reported.
        if (platform::UpperCaseWide(ColumnName) != u"ID") {
            RaiseQRDErrorText(30337, u"Field '%s' not found", {ColumnName});
        }
        return aftAutoInc;
    }
    // Ignores the name; only ColumnType refuses an unknown column.
    int64_t LastAutoincValue(std::u16string_view) override { return 42; }

    // Registers the creator for as long as the returned guard lives.
    struct Registration {
        std::vector<Made> Log;
        // The creator captures this and the sources refer to Log, so the guard must stay where it
        // was constructed and outlive every expression that uses a source. Log gets one entry per
        // source made, in order.
        Registration() {
            ExprLinks().LastAutoincSourceCreator = [this](const std::string& Session, const std::string& Database,
                                                          std::u16string_view Table, bool InMemory) {
                Log.push_back({Session, Database, std::u16string(Table), InMemory});
                return std::make_unique<TFakeLastAutoincSource>(Log);
            };
        }
        // Clears the creator rather than bringing back an earlier one, so the lifetimes of two
        // guards must not overlap.
        ~Registration() { ExprLinks().LastAutoincSourceCreator = nullptr; }
    };

private:
    std::vector<Made>& FLog;
};

// Drives an aggregate tree as the grouping operator does: Init, then per record the
// buffer and one Accumulate, and finally the value.
inline TQRDVariant* RunGroup(TQRDExpression& Expression, std::vector<std::vector<uint8_t>*> Records) {
    // Init comes first so that nothing of an earlier group is left in the result. With no records
    // the loop is skipped and the value of an empty group comes back. Afterwards the expression is
    // still bound to the last record.
    Expression.Init();
    for (auto* record : Records) {
        Expression.AssignCursorBuffer(record->data());
        Expression.Accumulate(1);
    }
    return Expression.GetValue();
}

}  // namespace qrd::expr_test

namespace qrd::expr_test {

// A relational-algebra operator with named output columns and a current row.
class TFakeAO : public TQRDAOBase {
public:
    // Holds both the definition of a column and its value in the current row, so a test moves to
    // another row by changing Value and IsNull.
    struct Column {
        std::u16string Table;
        std::u16string Field;
        TQRDAdvancedFieldType Type = aftInteger;
        int32_t Size = 0;
        int64_t Value = 0;
        bool IsNull = false;
    };

    // Returns how many columns match and puts the first match in FieldNo, so a caller can tell an
    // ambiguous name from a missing one. With T1.ID and T2.ID, ID alone gives 2 and FieldNo 0, T2
    // with ID gives 1 and FieldNo 1, and an unknown name gives 0 and -1. An empty table name
    // matches every table.
    int32_t FieldExists(std::u16string_view TableName, std::u16string_view FieldName, bool, bool,
                        int32_t& FieldNo) override {
        int32_t count = 0;
        FieldNo = -1;
        for (size_t i = 0; i < Columns.size(); ++i) {
            const Column& c = Columns[i];
            if (platform::UpperCaseWide(c.Field) != platform::UpperCaseWide(FieldName)) continue;
            if (!TableName.empty() && platform::UpperCaseWide(c.Table) != platform::UpperCaseWide(TableName)) continue;
            // Only the first match sets FieldNo; the loop goes on because the later ones still
            // have to be counted.
            if (count++ == 0) FieldNo = static_cast<int32_t>(i);
        }
        return count;
    }
    void GetFieldValue(TQRDVariant& Value, int32_t FieldNo, bool, bool) override {
        // FieldNo must be an index that FieldExists gave with a count above 0; the -1 of a missing
        // name is not a column.
        const Column& c = Columns[static_cast<size_t>(FieldNo)];
        // Clear leaves a typed NULL, which is the result for a NULL column. The variant is 64-bit
        // whatever Type says.
        Value.Clear(bftSignedInt64);
        if (!c.IsNull) Value.SetAsInt64(c.Value);
    }
    TQRDAdvancedFieldType GetFieldType(int32_t FieldNo) override { return Columns[static_cast<size_t>(FieldNo)].Type; }
    int32_t GetFieldSize(int32_t FieldNo) override { return Columns[static_cast<size_t>(FieldNo)].Size; }
    int32_t GetFieldPrecision(int32_t) override { return 0; }
    // The operator owns its filter and join condition, and setting a new one destroys the old.
    // Pointers from FilterExpr and JoinOnExpr are valid only until then.
    void SetFilter(std::unique_ptr<TQRDExpression> Filter) override { FFilter = std::move(Filter); }
    TQRDExpression* FilterExpr() const override { return FFilter.get(); }
    void SetJoinOn(std::unique_ptr<TQRDExpression> JoinOn) override { FJoinOn = std::move(JoinOn); }
    TQRDExpression* JoinOnExpr() const override { return FJoinOn.get(); }
    // Join and Kind are set independently by the test, so GetJoinType gives ajtInner by default
    // even when this is false.
    bool JoinType() const override { return Join; }
    TQRDJoinType GetJoinType() const override { return Kind; }
    TQRDCursor* SourceCursor() const override { return Source; }
    // True only if a column has the name and Source is set; the column's table is not looked at.
    bool SourceHasField(std::u16string_view Name) const override {
        for (const Column& c : Columns)
            if (platform::UpperCaseWide(c.Field) == platform::UpperCaseWide(Name)) return Source != nullptr;
        return false;
    }

    std::vector<Column> Columns;
    bool Join = false;
    TQRDJoinType Kind = ajtInner;
    // Not owned: the test keeps the cursor alive.
    TQRDCursor* Source = nullptr;
    std::unique_ptr<TQRDExpression> FFilter;
    std::unique_ptr<TQRDExpression> FJoinOn;
};

}  // namespace qrd::expr_test
