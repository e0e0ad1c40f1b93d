// Comparisons lent to index scans: which ones an index takes, the conditions and keys
// made for them, their way out of the tree and back, and that a key condition finds
// exactly the records its comparison holds for.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qrd/core/base/QRDMetaDefs.h"
#include "qrd/expressions/QRDExpressions.h"
#include "qrd/expressions/QRDExpressionsStartup.h"
#include "qrd/foundation/QRDScanConditions.h"
#include "qrd/storage/tables/QRDBTreeKeys.h"
#include "tests/qrd/expressions/ExprTestSupport.h"

namespace qrd {
namespace {

using namespace expr_test;

// Each row describes an index of exactly one column. The ID is what a scan condition carries, so
// it must be unique here: Conditions() uses it to find the field whose value it prints from the
// key.
struct IndexSpec {
    const char* Name;
    const char16_t* Field;
    bool Descending;
    bool CaseInsensitive;
    int32_t ID;
};

// IA (A ascending), IAD (A descending), IB, ISI (S case-insensitive), ISC (S
// case-sensitive), ITS.
const IndexSpec Indexes[] = {
    {"IA", u"A", false, false, 1},  {"IAD", u"A", true, false, 2},  {"IB", u"B", false, false, 3},
    {"ISI", u"S", false, true, 4},  {"ISC", u"S", false, false, 5}, {"ITS", u"TS", false, false, 6},
};

// The outer loop runs over Names, so the indexes are created in the order the test lists them, not
// in the order of the table. That order matters where several indexes could serve a comparison:
// with {"IB", "IAD", "IA"} the comparison A > 1 goes to ID 2, not to ID 1. A name missing from the
// table adds nothing.
std::unique_ptr<TQRDIndexDefs> MakeIndexes(const std::vector<std::string>& Names) {
    auto defs = std::make_unique<TQRDIndexDefs>();
    for (const std::string& name : Names) {
        for (const IndexSpec& wanted : Indexes) {
            if (name != wanted.Name) continue;
            TQRDIndexDef* def = defs->AddCreated();
            def->SetName(platform::Utf8ToWide(wanted.Name));
            def->SetObjectID(wanted.ID);
            def->SetColumnCount(1);
            def->Columns(0).SetFieldName(wanted.Field);
            def->Columns(0).Descending = wanted.Descending;
            def->Columns(0).CaseInsensitive = wanted.CaseInsensitive;
        }
    }
    return defs;
}

// Conditions outside these five print as "scNone", so an unexpected one shows up as a text
// difference in the test.
const char* ConditionName(TQRDSearchCondition Condition) {
    switch (Condition) {
        case scEqual: return "scEqual";
        case scLower: return "scLower";
        case scGreater: return "scGreater";
        case scLowerEqual: return "scLowerEqual";
        case scGreaterEqual: return "scGreaterEqual";
        default: return "scNone";
    }
}

// An expression lent through a scan-condition array, as a table search does it.
class IndexScan : public ExprFixture {
protected:
    // The field value of a key buffer as text, "NULL" when NULL.
    std::string KeyValue(void* Key, std::u16string_view Name) {
        TQRDVariant value(bftUnknown);
        // The cursor reads fields out of its current record buffer. The key has the layout of a
        // record, so it is swapped in for one read and the former buffer is put back for whoever
        // reads next.
        uint8_t* saved = Cursor.CurrentRecordBuffer();
        Cursor.SetCurrentRecordBuffer(static_cast<uint8_t*>(Key));
        Cursor.GetFieldValue(value, Cursor.FieldNo(Name), true, true);
        Cursor.SetCurrentRecordBuffer(saved);
        return TextOf(&value);
    }
    // Every field of the key buffer but Name is NULL.
    bool OthersNull(void* Key, std::u16string_view Name) {
        // Field numbers count from 0 here, in step with FieldNo. A key may set only the indexed
        // column; a value left in another field would mean that the key was built from more than
        // the comparison.
        for (int32_t i = 0; i < Cursor.FieldDefs()->Count(); ++i) {
            if (i == Cursor.FieldNo(Name)) continue;
            if (!IsRecordBufferFieldNull(static_cast<const uint8_t*>(Key), i)) return false;
        }
        return true;
    }
    // "scEqual 1 A=1" per index condition, the conditions after the expression's own.
    std::string Conditions(TQRDScanSearchConditionArray& Array) {
        std::string text;
        // Item 0 is the condition AddExpression made for the whole expression. The extracted ones
        // follow it, so an array holding just that one gives "none".
        for (int32_t i = 1; i < Array.Count(); ++i) {
            const TQRDScanSearchCondition& c = *Array.Items[static_cast<size_t>(i)];
            std::u16string field;
            // The condition knows its index only by ID, so the field name is looked up in the
            // table. An ID that is not in the table would leave the name empty.
            for (const IndexSpec& wanted : Indexes)
                if (wanted.ID == c.IndexID) field = wanted.Field;
            if (!text.empty()) text += "; ";
            text += std::string(ConditionName(c.Condition)) + " " + std::to_string(c.IndexID) + " " +
                    platform::WideToUtf8(field) + "=" + KeyValue(c.KeyRecordBuffer, field) + " n" +
                    std::to_string(c.KeyFieldCount);
            // A lent condition stands on its key alone. The link back to its expression is kept in
            // the extracted-conditions info instead.
            EXPECT_EQ(c.Expression, nullptr);
            EXPECT_TRUE(OthersNull(c.KeyRecordBuffer, field)) << text;
        }
        return text.empty() ? "none" : text;
    }
};

TEST_F(IndexScan, FiltersGiveUpWhatAnIndexServesAndTakeItBack) {
    // During is the tree while the index holds the comparisons, After the tree once they are back.
    // After is spelled out in full because a returned comparison is appended at the end of the
    // AND: A = 1 AND B > 2 comes back as AND(GT(B,2),EQ(A,1)).
    struct Case {
        const char16_t* Filter;
        std::vector<std::string> Indexes;
        bool CaseInsensitive;
        const char* Conditions;
        const char* During;  // "same" when unchanged
        const char* After;
    };
    // With the constant on the left the operator is mirrored, so 5 < A is read as A > 5 and gives
    // scGreater on IA. IAD stores large values first, so the same comparison becomes scLower
    // there. An AND left with one child stays an AND, while a tree whose comparisons are all taken
    // becomes nil. An OR is never split, as neither side alone has to hold.
    const Case cases[] = {
        {u"A = 1 AND B > 2", {"IA"}, true, "scEqual 1 A=1 n1", "AND(GT(B,2))", "AND(GT(B,2),EQ(A,1))"},
        {u"5 < A", {"IA"}, true, "scGreater 1 A=5 n1", "nil", "LT(5,A)"},
        {u"5 < A", {"IAD"}, true, "scLower 2 A=5 n1", "nil", "LT(5,A)"},
        {u"A >= 3", {"IAD"}, true, "scLowerEqual 2 A=3 n1", "nil", "GE(A,3)"},
        {u"A = 1 OR B = 2", {"IA"}, true, "none", "same", "OR(EQ(A,1),EQ(B,2))"},
        {u"S = 'x'", {"ISI"}, true, "scEqual 4 S=x n1", "nil", "EQ(S,'x')"},
        {u"S = 'x'", {"ISC"}, true, "none", "same", "EQ(S,'x')"},
        {u"S = 'x'", {"ISC"}, false, "scEqual 5 S=x n1", "nil", "EQ(S,'x')"},
        {u"B = 3", {"IB"}, true, "scEqual 3 B=3 n1", "nil", "EQ(B,3)"},
        {u"TS = '2011-03-05 12:00:00'", {"ITS"}, true, "scEqual 6 TS=2011-03-05 12:00:00 n1", "nil",
         "EQ(TS,'2011-03-05 12:00:00')"},
        {u"A = 2.5", {"IA"}, true, "none", "same", "EQ(A,2.5)"},
        {u"A = 5000000000", {"IA"}, true, "none", "same", "EQ(A,5000000000)"},
        {u"A > '9'", {"IA"}, true, "none", "same", "GT(A,'9')"},
        {u"S = 'abcdefghijkl'", {"ISI"}, true, "none", "same", "EQ(S,'abcdefghijkl')"},
        // Three-valued: a range below a value would hold the NULL records.
        {u"A < 5", {"IA"}, true, "none", "same", "LT(A,5)"},
        {u"A <= 5", {"IAD"}, true, "none", "same", "LE(A,5)"},
        // One index per comparison, the first that serves it; the others stay filters.
        // An upper bound joins the index on which a lower bound of the same AND leaves
        // the NULL keys out.
        {u"B = 1 AND A > 1 AND A < 9 AND S = 'q'", {"IB", "IAD", "IA"}, true,
         "scEqual 3 B=1 n1; scLower 2 A=1 n1; scGreater 2 A=9 n1", "AND(EQ(S,'q'))",
         "AND(EQ(S,'q'),EQ(B,1),GT(A,1),LT(A,9))"},
        {u"A < 9 AND A >= 1", {"IA"}, true, "scLower 1 A=9 n1; scGreaterEqual 1 A=1 n1", "nil",
         "AND(LT(A,9),GE(A,1))"},
        {u"A <= 9 AND A = 4", {"IAD"}, true, "scGreaterEqual 2 A=9 n1; scEqual 2 A=4 n1", "nil",
         "AND(LE(A,9),EQ(A,4))"},
        {u"A < 9 AND B > 1", {"IA", "IB"}, true, "scGreater 3 B=1 n1", "AND(LT(A,9))", "AND(LT(A,9),GT(B,1))"},
        // Arithmetic over constants is a value: computed once for the key.
        {u"A >= 2 AND A < 2 + 3 * 4", {"IA"}, true, "scGreaterEqual 1 A=2 n1; scLower 1 A=14 n1", "nil",
         "AND(GE(A,2),LT(A,ADD(2,MUL(3,4))))"},
        {u"A > -3", {"IA"}, true, "scGreater 1 A=-3 n1", "nil", "GT(A,SUB(3))"},
        {u"A > B + 1", {"IA"}, true, "none", "same", "GT(A,ADD(B,1))"},
        {u"A > 1 / 0", {"IA"}, true, "none", "same", "GT(A,DIV(1,0))"},
        // Nested ANDs are lifted to the root; the comparison under NOT is never used.
        {u"A <> 1 AND (A = 3 AND B = 1) AND NOT (A = 2)", {"IA"}, true, "scEqual 1 A=3 n1",
         "AND(NE(A,1),NOT(EQ(A,2)),EQ(B,1))", "AND(NE(A,1),NOT(EQ(A,2)),EQ(B,1),EQ(A,3))"},
        {u"(A = 1 OR B = 1) AND (A = 2 OR A = 3)", {"IA"}, true, "none", "same",
         "AND(OR(EQ(A,1),EQ(B,1)),OR(EQ(A,2),EQ(A,3)))"},
        {u"A = B", {"IA", "IB"}, true, "none", "same", "EQ(A,B)"},
        {u"A IS NULL", {"IA"}, true, "none", "same", "ISNULL(A)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.Filter));
        TQRDExpression e(nullptr, nullptr);
        e.ParseForFilter(&Cursor, c.Filter, c.CaseInsensitive, false);
        // Taken before the extraction, which changes the tree in place. Cases marked "same" are
        // compared with this text.
        const std::string before = PrintTree(e.RootExprNode());
        auto defs = MakeIndexes(c.Indexes);
        TQRDScanSearchConditionArray array;
        array.AddExpression(&e);
        TQRDExtractedConditionsInfo info;
        // For each comparison an index takes, this adds a condition with its key to the array,
        // notes the node in info and takes the node out of the tree. The rest of the tree remains
        // as the filter for the records the scan finds.
        array.ExtractConditionsFromExpressions(defs.get(), info);
        EXPECT_EQ(Conditions(array), c.Conditions);
        EXPECT_EQ(PrintTree(e.RootExprNode()), std::string(c.During) == "same" ? before : c.During);
        // One info entry belongs to each added condition; the subtracted one is the expression's
        // own item 0.
        EXPECT_EQ(info.Count(), array.Count() - 1);
        // Puts the nodes back and empties info, so the expression is complete again and can be
        // evaluated or lent once more.
        array.ReturnConditionsToExpressions(info);
        EXPECT_EQ(info.Count(), 0);
        EXPECT_EQ(PrintTree(e.RootExprNode()), c.After);
    }
}

// Making the key must not convert the constant inside the node. The node goes back into the tree
// later and has to compare as it did before.
TEST_F(IndexScan, TheWrittenValueKeepsItsType) {
    TQRDExpression e(nullptr, nullptr);
    e.ParseForFilter(&Cursor, u"A = 7", true, false);
    auto defs = MakeIndexes({"IA"});
    TQRDScanSearchConditionArray array;
    array.AddExpression(&e);
    TQRDExtractedConditionsInfo info;
    array.ExtractConditionsFromExpressions(defs.get(), info);
    // An assertion that stops the test, because the lines below read entry 0 of info and item 1 of
    // the array.
    ASSERT_EQ(info.Count(), 1);
    EXPECT_EQ(info.Items[0].Node->Child(1)->Value.DataType(), bftSignedInt64);
    EXPECT_EQ(info.Items[0].Expression, &e);
    // Both sides point to the same key buffer, not to two equal ones, so the entry can be matched
    // to its condition by address.
    EXPECT_EQ(info.Items[0].KeyRecordBuffer, array.Items[1]->KeyRecordBuffer);
    array.ReturnConditionsToExpressions(info);
    // In R2 the field A is 7, so a true result shows that the returned comparison still works
    // after its time outside the tree.
    e.AssignCursorBuffer(R2.data());
    EXPECT_TRUE(e.GetResult());
}

// In three-valued logic A = NULL holds for no record, yet an index does hold NULL keys and scEqual
// would find them. The comparison may therefore be lent only under two-valued logic, where NULL
// equals NULL, as Locate has it.
TEST_F(IndexScan, NullValuesOnlyUnderTwoValuedLogic) {
    auto defs = MakeIndexes({"IA"});
    {
        // A parameter holding NULL, three-valued as filters are.
        TQRDSQLParams params;
        TQRDSQLParam* p = params.AddCreated();
        p->SetName(u"P");
        p->Clear(bftSignedInt32);
        TQRDExpression e(nullptr, &params);
        // This way of parsing takes no cursor argument, so the cursor has to be set first for A to
        // be bound to its field.
        e.SetCursor(&Cursor);
        TQRDLexer lexer(u"A = :p", &params);
        lexer.GetNextCommand();
        e.ParseForBooleanExpression(&lexer);
        // Checks the starting point: the parameter has to appear as a NULL value, or the "none"
        // below would prove nothing about NULL.
        ASSERT_EQ(PrintTree(e.RootExprNode()), "EQ(A,NULL)");
        TQRDScanSearchConditionArray array;
        array.AddExpression(&e);
        TQRDExtractedConditionsInfo info;
        array.ExtractConditionsFromExpressions(defs.get(), info);
        EXPECT_EQ(Conditions(array), "none");
    }
    {
        TQRDExpression e(nullptr, nullptr);
        // A locate for NULL looks for the records where A is NULL, so the comparison is taken and
        // the key carries NULL in A.
        e.ParseForLocate(&Cursor, u"A", platform::Variant::Null(), false, false);
        TQRDScanSearchConditionArray array;
        array.AddExpression(&e);
        TQRDExtractedConditionsInfo info;
        array.ExtractConditionsFromExpressions(defs.get(), info);
        EXPECT_EQ(Conditions(array), "scEqual 1 A=NULL n1");
        array.ReturnConditionsToExpressions(info);
        EXPECT_EQ(PrintTree(e.RootExprNode()), "EQ(A,NULL)");
    }
}

// Calls AddAsIndexScanCondition directly, without asking CanUseIndex first as a careful caller
// would, to reach the errors it raises itself. The second half puts similar unusable pairs to
// CanUseIndex, which answers false instead of raising.
TEST_F(IndexScan, ComparisonErrors) {
    auto defs = MakeIndexes({"IA"});
    TQRDIndexDef* ia = defs->GetIndexDef(0);
    TQRDScanSearchConditionArray array;
    TQRDExtractedConditionsInfo info;
    TQRDExpression e(nullptr, nullptr);
    // The lambda owns the node only for the length of the call, while info keeps plain pointers to
    // nodes. It therefore suits only calls that fail and add nothing, which the two counts below
    // confirm.
    auto add = [&](TQRDExprNodePtr Node, TQRDIndexDef* Index) {
        auto* comparison = static_cast<TQRDExprNodeComparison*>(Node.get());
        return ErrorOf([&] { comparison->AddAsIndexScanCondition(array, Index, info, &e); });
    };
    // A condition needs one field and one value. Two fields give no value for the key, and the two
    // constants on the next line give no field, so both end in error 20055.
    EXPECT_EQ(add(Cmp(doEQ, Field(u"A", &Cursor), Field(u"B", &Cursor)), ia), Error(20055, "Pointer is nil"));
    EXPECT_EQ(add(Cmp(doEQ, Int(1), Int(2)), ia), Error(20055, "Pointer is nil"));
    // This field has no cursor, so there is no record layout to build a key in. It has its own
    // code, 20054, although the text is the same.
    EXPECT_EQ(add(Cmp(doEQ, Field(u"A"), Int(1)), ia), Error(20054, "Pointer is nil"));
    TQRDIndexDef empty;
    EXPECT_EQ(add(Cmp(doEQ, Field(u"A", &Cursor), Int(1)), &empty), Error(20057, "Invalid index for search"));
    // A refused comparison must leave no trace: a condition without an info entry, or the reverse,
    // would break the pairing that the return step relies on.
    EXPECT_EQ(array.Count(), 0);
    EXPECT_EQ(info.Count(), 0);
    // No index, no use: an unbound field, an index without columns, a partial key.
    EXPECT_FALSE(static_cast<TQRDExprNodeComparison*>(Cmp(doEQ, Field(u"A"), Int(1)).get())->CanUseIndex(ia));
    EXPECT_FALSE(static_cast<TQRDExprNodeComparison*>(Cmp(doEQ, Field(u"A", &Cursor), Int(1)).get())
                     ->CanUseIndex(&empty));
    EXPECT_FALSE(
        static_cast<TQRDExprNodeComparison*>(Cmp(doEQ, Field(u"A", &Cursor), Int(1), true, true, true).get())
            ->CanUseIndex(ia));
    // The field is written as a lower-case "a" and the index column as "A"; names are matched
    // without regard to case.
    EXPECT_TRUE(static_cast<TQRDExprNodeComparison*>(Cmp(doEQ, Field(u"a", &Cursor), Int(1)).get())
                    ->CanUseIndex(ia));
}

// One locate expression is used for several searches. Its values change between them, so each
// extraction has to build its keys from the parameters as they are at that moment, and each must
// be undone before the next.
TEST_F(IndexScan, LocateParametersServeAsKeys) {
    StartUpExpressions();
    {
        auto defs = MakeIndexes({"IA", "ISI"});
        TQRDSQLParams params;
        // One parameter for each of the two located fields, left without name or value;
        // SetLocateParams fills them in by position.
        params.AddCreated();
        params.AddCreated();
        TQRDExpression e(nullptr, &params);
        TQRDWideStringList names;
        names.Add(u"A");
        names.Add(u"S");
        e.ParseForLocate(&Cursor, names, true, false);
        // The second round would fail if the keys of the first were kept, or if the comparisons
        // had not come back into the tree.
        for (int32_t a : {10, 11}) {
            e.SetLocateParams(platform::Variant::FromArray(
                {platform::Variant::FromInt32(a), platform::Variant::FromWideString(u"abc")}));
            TQRDScanSearchConditionArray array;
            array.AddExpression(&e);
            TQRDExtractedConditionsInfo info;
            array.ExtractConditionsFromExpressions(defs.get(), info);
            EXPECT_EQ(Conditions(array), "scEqual 1 A=" + std::to_string(a) + " n1; scEqual 4 S=abc n1");
            // Both comparisons have found an index, A in IA and S in ISI, so no filter remains.
            EXPECT_EQ(PrintTree(e.RootExprNode()), "nil");
            array.ReturnConditionsToExpressions(info);
            e.AssignCursorBuffer(R.data());
            // R holds 10 in A and matches 'abc' in S, so the returned expression is true in the
            // first round and false for 11.
            EXPECT_EQ(e.GetResult(), a == 10);
        }
    }
    // Comes after the inner block, so that the expression and its parameters are gone before the
    // shutdown.
    ShutDownExpressions();
}

// A comparison with a date looks only at the day, so it holds for every time on 2011-03-05. A key
// in ITS holds one exact date and time, and scEqual on it would miss the other records of that
// day.
TEST_F(IndexScan, ADateTimeComparedWithADateStaysAFilter) {
    auto date = std::make_unique<TQRDExprNodeConst>(nullptr);
    // The value is set as text first and then cast, which gives a constant of type bftDate rather
    // than a string or a date with time.
    date->Value.SetDataType(bftVarchar);
    date->Value.SetAsString("2011-03-05");
    date->Value.Cast(bftDate);
    TQRDExpression e(nullptr, nullptr);
    // The raw pointer is released to the expression, which owns the node from here on.
    e.AddNode(Cmp(doEQ, Field(u"TS", &Cursor), std::move(date)).release());
    e.AssignCursorBuffer(R.data());
    ASSERT_TRUE(e.GetResult()) << "compared as dates";
    auto defs = MakeIndexes({"ITS"});
    TQRDScanSearchConditionArray array;
    array.AddExpression(&e);
    TQRDExtractedConditionsInfo info;
    array.ExtractConditionsFromExpressions(defs.get(), info);
    EXPECT_EQ(Conditions(array), "none");
}

// The expression with its tree-removal step open to the test.
class TOpenExpression : public TQRDExpression {
public:
    using TQRDExpression::RemoveExtractedNodes;
    using TQRDExpression::TQRDExpression;
};

// The removal has to find all the nodes before it moves the first. Otherwise an error halfway
// would leave comparisons that are neither in the tree nor properly lent.
TEST_F(IndexScan, ALostNodeIsRefusedBeforeTheTreeChanges) {
    TOpenExpression e(nullptr, nullptr);
    e.ParseForFilter(&Cursor, u"A = 1 AND B = 2", true, false);
    // Reads the same as the A = 1 in the tree but is another object. Nodes are looked up by
    // identity, so equal contents do not make it a match.
    TQRDExprNodePtr stray = Cmp(doEQ, Field(u"A", &Cursor), Int(1));
    TQRDExtractedConditionsInfo info;
    // The valid entry comes first on purpose: a removal working entry by entry would already have
    // taken B = 2 out when it reached the stray one.
    info.Add({nullptr, e.RootExprNode()->Child(1), &e});
    info.Add({nullptr, stray.get(), &e});
    EXPECT_EQ(ErrorOf([&] { e.RemoveExtractedNodes(info, 0); }), Error(20059, "Invalid index No (IndexOf)"));
    EXPECT_EQ(PrintTree(e.RootExprNode()), "AND(EQ(A,1),EQ(B,2))");
}

// For every comparison an index takes, the key condition, read as the scan reads it,
// holds for a record exactly when the comparison does.
class IndexScanAgreement : public IndexScan {
protected:
    // Builds a one-part key from the record and another from the condition's buffer by the same
    // steps, then compares them as index keys. Descending reverses the order: for A > 5 on IAD the
    // condition is scLower, and a record with 10 sorts before the key 5, so order is below 0 and
    // the condition holds.
    bool KeyHolds(const TQRDScanSearchCondition& Condition, std::u16string_view Name, bool Descending,
                  bool CaseInsensitive, const std::vector<uint8_t>& Record) {
        const int32_t no = Cursor.FieldNo(Name);
        const TQRDFieldDef* def = Cursor.FieldDefs()->FieldDef(no);
        TQRDBTreeKeyRef keys;
        // The part takes type, size and offset from the field definition, so both keys are read
        // from the same place in their record buffers.
        keys.AddPart(def->BaseFieldType, def->MemoryDataSize, Descending, CaseInsensitive, def->MemoryOffset, no);
        std::vector<uint8_t> recordKey(static_cast<size_t>(keys.KeySize()));
        std::vector<uint8_t> conditionKey(static_cast<size_t>(keys.KeySize()));
        keys.MakeKeyFromRecordBuffer(Record.data(), recordKey.data());
        keys.MakeKeyFromRecordBuffer(static_cast<const uint8_t*>(Condition.KeyRecordBuffer), conditionKey.data());
        const int32_t order = keys.CompareKeys(recordKey.data(), conditionKey.data(), 1);
        switch (Condition.Condition) {
            case scEqual: return order == 0;
            case scLower: return order < 0;
            case scGreater: return order > 0;
            case scLowerEqual: return order <= 0;
            case scGreaterEqual: return order >= 0;
            default: return false;
        }
    }

    // Tries every operator with Value on either side, two- and three-valued, over each
    // index; returns how many comparisons were extracted.
    int Check(std::u16string_view Name, const std::vector<std::string>& IndexNames,
              const std::vector<std::function<TQRDExprNodePtr()>>& Values, bool CaseInsensitive,
              const std::vector<std::vector<uint8_t>>& Records) {
        int extracted = 0;
        for (const std::string& indexName : IndexNames) {
            // One index at a time, so the extraction cannot choose another, and the result can be
            // checked against this column's direction and case rule.
            auto defs = MakeIndexes({indexName});
            const TQRDIndexColumn& column = defs->GetIndexDef(0)->Columns(0);
            // The values are functions because each comparison owns its value node; every round
            // needs a fresh one.
            for (const auto& value : Values) {
                // Walks the operators by number from doEQ to doLE, so it depends on the comparison
                // operators lying next to each other in the enum.
                for (int op = doEQ; op <= doLE; ++op) {
                    for (bool threeValued : {false, true}) {
                        for (bool fieldLeft : {true, false}) {
                            TQRDExprNodePtr node =
                                fieldLeft ? Cmp(static_cast<TQRDDataOperator>(op), Field(Name, &Cursor), value(),
                                                threeValued, CaseInsensitive)
                                          : Cmp(static_cast<TQRDDataOperator>(op), value(), Field(Name, &Cursor),
                                                threeValued, CaseInsensitive);
                            // Printed for the failure message while the node is still at hand;
                            // after the extraction the expression's tree may be nil.
                            const std::string tree = PrintTree(node.get());
                            TQRDExpression e(nullptr, nullptr);
                            e.AddNode(node.release());
                            TQRDScanSearchConditionArray array;
                            array.AddExpression(&e);
                            TQRDExtractedConditionsInfo info;
                            array.ExtractConditionsFromExpressions(defs.get(), info);
                            // The tree is a single comparison, so the count is 0 or 1. A
                            // comparison that is not taken is passed over silently, which is why
                            // callers must check the returned total: without it, an index that
                            // took nothing would pass.
                            if (info.Count() == 1) {
                                ++extracted;
                                // The node is out of the tree at this point, so it is evaluated
                                // directly through info and not through the expression.
                                TQRDExprNode* comparison = info.Items[0].Node;
                                for (const auto& record : Records) {
                                    comparison->AssignCursorBuffer(const_cast<uint8_t*>(record.data()));
                                    const bool expected = comparison->GetBooleanValue();
                                    EXPECT_EQ(KeyHolds(*array.Items[1], Name, column.Descending,
                                                       column.CaseInsensitive, record),
                                              expected)
                                        << indexName << " " << tree << (threeValued ? " 3VL" : " 2VL")
                                        << " record " << KeyValue(const_cast<uint8_t*>(record.data()), Name);
                                }
                            }
                            // Done in every round, also when nothing was taken, so that the
                            // expression has its node back before it goes out of scope.
                            array.ReturnConditionsToExpressions(info);
                        }
                    }
                }
            }
        }
        return extracted;
    }
};

// The records lie on and around the constants: -3 and 2 match exactly, -2 and 3 are their
// neighbours, and 2147483647 is the largest 32-bit value. The expected total is 2 * (30 + 12) = 84
// comparisons for the two indexes.
TEST_F(IndexScanAgreement, IntegerKeys) {
    std::vector<std::vector<uint8_t>> records;
    for (int64_t a : {int64_t(-1000), int64_t(-3), int64_t(-2), int64_t(2), int64_t(3), int64_t(10),
                      int64_t(2147483647)}) {
        // A new record starts with its fields NULL, so leaving A unset is enough to make the NULL
        // record.
        std::vector<uint8_t> record = Cursor.NewRecord();
        if (a != -1000) SetInt(record, u"A", static_cast<int32_t>(a));  // -1000 stands for NULL
        records.push_back(record);
    }
    // The fractions, 5000000000 and the text '9' are there to be refused in every combination.
    // They add nothing to the total, so taking one of them would raise it.
    const std::vector<std::function<TQRDExprNodePtr()>> values = {
        [] { return Int(-3); },         [] { return Int(2); },    [] { return Dbl(2.5); },
        [] { return Dbl(-2.5); },       [] { return Int(5000000000); },
        [] { return Text(u"9"); },      [] { return Null(); },
    };
    // Over each index: = > < >= <= on both sides with -3, 2 and NULL two-valued, and
    // with -3 and 2 only = > >= (field first) three-valued.
    EXPECT_EQ(Check(u"A", {"IA", "IAD"}, values, true, records), 2 * (3 * 5 * 2 + 2 * 3 * 2));
}

TEST_F(IndexScanAgreement, TextKeys) {
    std::vector<std::vector<uint8_t>> records;
    // Has the same word in different case, a prefix, a longer text, neighbours on both sides and a
    // NULL. An index that treated case or length differently from the comparison would disagree on
    // at least one of them.
    for (const char* s : {"", "abc", "ABC", "Abc", "abd", "ab", "abcdefghij", "b", "ABD"}) {
        std::vector<uint8_t> record = Cursor.NewRecord();
        if (*s != 0) SetText(record, u"S", s);  // "" stands for NULL
        records.push_back(record);
    }
    const std::vector<std::function<TQRDExprNodePtr()>> values = {
        [] { return Text(u"abc"); }, [] { return Text(u"ABC"); }, [] { return Text(u"abcdefghijkl"); }};
    // Case-insensitive comparisons go to ISI only, case-sensitive ones to ISC only.
    const int insensitive = Check(u"S", {"ISI", "ISC"}, values, true, records);
    const int sensitive = Check(u"S", {"ISI", "ISC"}, values, false, records);
    // Two of the three values are taken, as the 12-character text is refused: 2 * 5 * 2 = 20
    // two-valued and 2 * 3 * 2 = 12 three-valued, 32 in all. There is no factor for the two
    // indexes because only one of them fits each case rule.
    EXPECT_EQ(insensitive, 2 * 5 * 2 + 2 * 3 * 2);
    EXPECT_EQ(sensitive, insensitive);
}

}  // namespace
}  // namespace qrd
