/*
 * Builds condition trees by hand, mainly on the fields of one test record, and checks what the
 * nodes return as a filter result, as a value that may be NULL, or as an error. A condition takes
 * the cursor, has its constants fitted to the fields, is pointed at a record buffer and is then
 * asked for its boolean. BasicNodes runs these steps in one call, while tests that study a single
 * step drive the node themselves. Cursor and record belong to the fixture, so a change to them
 * holds for the rest of a test.
 */
#include "qrd/expressions/QRDExprNodesBasic.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/qrd/expressions/ExprTestSupport.h"

namespace qrd {
namespace {

using namespace expr_test;

class BasicNodes : public ExprFixture {
protected:
    TQRDExprNodePtr F(std::u16string_view Name) { return Field(Name, &Cursor); }

    // Binds as a filter does; the cursor's case flag is the root node's own.
    void Bind(TQRDExprNode* Node) {
        // The cases of a test share one cursor, whose flag would otherwise still be that of the
        // previous case when the next node is bound.
        Cursor.SetCaseInsensitive(Node->CaseInsensitive());
        Node->AssignCursor(&Cursor);
    }

    // A condition as a filter holds it: bound to the cursor, constants adjusted,
    // evaluated on R.
    bool OnR(TQRDExprNodePtr Node) {
        // The node is taken by value and destroyed on return, so a condition can be evaluated here
        // only once. An exception from any step passes to the caller, which the ErrorOf checks
        // rely on.
        Bind(Node.get());
        Node->AdjustConstantTypes();
        Node->AssignCursorBuffer(R.data());
        return Node->GetBooleanValue();
    }
};

TEST_F(BasicNodes, ComparisonsOnARecord) {
    struct Case {
        const char* name;
        TQRDExprNodePtr node;
        bool expected;
    };
    // R holds S = 'abc' and A = 10. Against the text '9', A is compared as text, where '10' sorts
    // before '9'; against the number 9 it is greater. 'abc' < 'ABC' holds when case counts, so the
    // order is not that of character codes, where 'a' (97) follows 'A' (65). The last flag of Cmp
    // asks for a partial match, under which 'abc' equals 'ab'.
    Case cases[] = {
        {"S = 'ABC'", Cmp(doEQ, F(u"S"), Text(u"ABC")), true},
        {"S = 'ABC' case-sensitive", Cmp(doEQ, F(u"S"), Text(u"ABC"), true, false), false},
        {"S < 'ABC' case-sensitive", Cmp(doLT, F(u"S"), Text(u"ABC"), true, false), true},
        {"'ABC' = S", Cmp(doEQ, Text(u"ABC"), F(u"S")), true},
        {"S = 'Smith' partial on 'abc'", Cmp(doEQ, F(u"S"), Text(u"ab"), true, true, true), true},
        {"A > '9'", Cmp(doGT, F(u"A"), Text(u"9")), false},
        {"A > 9", Cmp(doGT, F(u"A"), Int(9)), true},
        {"A = 10.0", Cmp(doEQ, F(u"A"), Dbl(10.0)), true},
        {"B < 1", Cmp(doLT, F(u"B"), Int(1)), true},
        {"D = TS", Cmp(doEQ, F(u"D"), F(u"TS")), true},
        {"TS = D", Cmp(doEQ, F(u"TS"), F(u"D")), true},
        {"M = memo text", Cmp(doEQ, F(u"M"), Text(u"hello world memo text")), true},
        {"W = 'жABC'", Cmp(doEQ, F(u"W"), Text(u"\u0436ABC")), true},
        {"S = 'Жabc' (no narrowing that loses characters)", Cmp(doEQ, F(u"S"), Text(u"\u0416abc")), false},
        {"V = '...'", Cmp(doEQ, F(u"V"), Text(u"...")), true},
        {"C = 'abc'", Cmp(doEQ, F(u"C"), Text(u"abc")), true},
    };
    for (Case& c : cases) EXPECT_EQ(OnR(std::move(c.node)), c.expected) << c.name;
}

TEST_F(BasicNodes, WideConstantNarrowedForAnAnsiField) {
    // '?abc' in S: the wide constant 'Жabc' stays wide and finds nothing.
    SetText(R, u"S", "?abc");
    // A narrowing that put '?' in place of the letter without a byte would turn the constant into
    // '?abc' and match this record, so false shows that no such loss took place.
    EXPECT_FALSE(OnR(Cmp(doEQ, F(u"S"), Text(u"\u0416abc"))));
    auto node = Cmp(doEQ, F(u"S"), Text(u"\u00E9abc"));
    TQRDExprNode* constant = node->Child(1);
    constant->Value.Cast(bftWideVarchar);
    node->AssignCursor(&Cursor);
    node->AdjustConstantTypes();
    EXPECT_EQ(constant->Value.DataType(), bftVarchar) << "a constant whose characters all have a byte is narrowed";
}

TEST_F(BasicNodes, ComparisonErrors) {
    // BL is compared with itself below to show that a BLOB is refused even when both sides have
    // the same type.
    EXPECT_EQ(ErrorOf([&] { OnR(Cmp(doEQ, F(u"D"), Bool(true))); }),
              Error(30044, "Cannot compare Incompatible DataTypes: 'DATE' and 'LOGICAL'"));
    EXPECT_EQ(ErrorOf([&] { OnR(Cmp(doEQ, F(u"BL"), F(u"BL"))); }), Error(30047, "Unknown DataType: 'BLOB'"));
    EXPECT_EQ(ErrorOf([&] { OnR(Cmp(doEQ, F(u"X"), Int(1))); }), Error(30115, "Field 'X' not found"));
    EXPECT_EQ(ErrorOf([&] { OnR(Cmp(doCONCAT, F(u"A"), Int(1))); }), Error(12383, "Unknown operator: '||'"));
}

TEST_F(BasicNodes, TextWithoutAZeroIsComparedWithinTheField) {
    const int32_t no = Cursor.FieldNo(u"S");
    const TQRDFieldDef* def = Cursor.FieldDefs()->FieldDef(no);
    // The fill covers the whole field, so no terminating zero is left in it. A comparison that
    // searched for one would run on into the bytes after the field; the length has to be bounded
    // by the field's size.
    std::fill(R.begin() + def->MemoryOffset, R.begin() + def->MemoryOffset + def->MemoryDataSize, 'x');
    EXPECT_FALSE(OnR(Cmp(doEQ, F(u"S"), Text(u"abc"))));
    EXPECT_TRUE(OnR(Cmp(doGT, F(u"S"), Text(u"xxxx"))));
}

TEST_F(BasicNodes, NullLogicOfDirectComparisons) {
    const TQRDDataOperator ops[] = {doEQ, doNE, doGT, doLT, doGE, doLE};
    struct Row {
        const char* name;
        bool leftNull, rightNull, threeValued;
        bool expected[6];
    };
    // Two-valued logic treats NULL as a value below 5 and equal to itself: NULL against 5 gives
    // true for <>, < and <=, and two NULLs give true for =, >= and <=. Three-valued logic gives
    // false for every operator here except <>, which is true even between two NULLs. The columns
    // follow the order of ops.
    const Row rows[] = {
        {"two-valued, left NULL", true, false, false, {false, true, false, true, false, true}},
        {"two-valued, right NULL", false, true, false, {false, true, true, false, true, false}},
        {"two-valued, both NULL", true, true, false, {true, false, false, false, true, true}},
        {"three-valued, left NULL", true, false, true, {false, true, false, false, false, false}},
        {"three-valued, right NULL", false, true, true, {false, true, false, false, false, false}},
        {"three-valued, both NULL", true, true, true, {false, true, false, false, false, false}},
    };
    for (const Row& row : rows) {
        for (int i = 0; i < 6; ++i) {
            auto node = Cmp(ops[i], row.leftNull ? Null() : Int(5), row.rightNull ? Null() : Int(5), row.threeValued);
            EXPECT_EQ(node->GetBooleanValue(), row.expected[i]) << row.name << " op " << i;
            TQRDVariant* v = node->GetDataValue();
            ASSERT_FALSE(v->IsNull());
            EXPECT_EQ(v->AsBoolean(), row.expected[i]) << row.name << " op " << i;
        }
    }
}

TEST_F(BasicNodes, NullLogicOfFiltersAndValues) {
    struct Case {
        const char* name;
        TQRDExprNodePtr node;
        bool expected;
    };
    // N and L are NULL in R. A filter has to decide, so an unknown result ends as false: N = N
    // fails, and so does TRUE AND L. NOT L is true because the unknown operand counts as false
    // before it is negated.
    Case filters[] = {
        {"N = 5", Cmp(doEQ, F(u"N"), Int(5)), false},
        {"N < 5", Cmp(doLT, F(u"N"), Int(5)), false},
        {"N = N", Cmp(doEQ, F(u"N"), F(u"N")), false},
        {"N <> 5", Cmp(doNE, F(u"N"), Int(5)), true},
        {"N IS NULL", Bln(doISNULL, List(F(u"N"))), true},
        {"L IS NULL", Bln(doISNULL, List(F(u"L"))), true},
        {"A IS NOT NULL", Bln(doISNOTNULL, List(F(u"A"))), true},
        {"NOT L", Bln(doNOT, List(F(u"L"))), true},
        {"TRUE AND L", Bln(doAND, List(Bool(true), F(u"L"))), false},
        {"FALSE OR L", Bln(doOR, List(Bool(false), F(u"L"))), false},
        {"A = 10 OR N = 1", Bln(doOR, List(Cmp(doEQ, F(u"A"), Int(10)), Cmp(doEQ, F(u"N"), Int(1)))), true},
    };
    for (Case& c : filters) EXPECT_EQ(OnR(std::move(c.node)), c.expected) << c.name;

    struct ValueCase {
        const char* name;
        TQRDExprNodePtr node;
        int expected;  // -1 NULL, 0 false, 1 true
    };
    // The same operators asked for a value keep the unknown. NULL comes back unless one operand
    // settles the result by itself: FALSE decides an AND from either side, TRUE decides an OR.
    ValueCase values[] = {
        {"NOT L", Bln(doNOT, List(F(u"L"))), -1},
        {"TRUE AND L", Bln(doAND, List(Bool(true), F(u"L"))), -1},
        {"FALSE AND L", Bln(doAND, List(Bool(false), F(u"L"))), 0},
        {"L AND FALSE", Bln(doAND, List(F(u"L"), Bool(false))), 0},
        {"TRUE OR L", Bln(doOR, List(Bool(true), F(u"L"))), 1},
        {"FALSE OR L", Bln(doOR, List(Bool(false), F(u"L"))), -1},
        {"NOT FALSE", Bln(doNOT, List(Bool(false))), 1},
    };
    for (ValueCase& c : values) {
        Bind(c.node.get());
        c.node->AssignCursorBuffer(R.data());
        TQRDVariant* v = c.node->GetDataValue();
        const int got = v->IsNull() ? -1 : v->AsBoolean() ? 1 : 0;
        EXPECT_EQ(got, c.expected) << c.name;
        if (v->IsNull()) {
            EXPECT_EQ(v->DataType(), bftLogical) << c.name;
        }
    }
}

// IN compares texts with regard to case, although LIKE ignores case under the same default flags.
// 4294967306 is 2^32 + 10, so a list cut to 32 bits would wrongly find A = 10. A NULL in the list
// is passed over, and the 10 behind it is still found. The negated forms are true for the NULL
// field N, being a plain false turned round.
TEST_F(BasicNodes, InBetweenAndLike) {
    struct Case {
        const char* name;
        TQRDExprNodePtr node;
        bool expected;
    };
    // In the LIKE rows the escape character makes the next one literal: 'a\_b' matches 'a_b' but
    // not 'axb'. In 'a\\%' the first backslash escapes the second, so % is still a wildcard and
    // matches the 'b' of 'a\b'. Before an ordinary letter the escape is dropped, and at the end of
    // the pattern it stands for itself. A NULL pattern or escape gives false.
    Case cases[] = {
        {"N IN (1, 2)", Bln(doIN, List(F(u"N"), Int(1), Int(2))), false},
        {"N NOT IN (1, 2)", Bln(doNOTIN, List(F(u"N"), Int(1), Int(2))), true},
        {"S IN ('ABC')", Bln(doIN, List(F(u"S"), Text(u"ABC"))), false},
        {"S IN ('abc')", Bln(doIN, List(F(u"S"), Text(u"abc"))), true},
        {"A IN (1, NULL, 10)", Bln(doIN, List(F(u"A"), Int(1), Null(), Int(10))), true},
        {"A IN (1, NULL)", Bln(doIN, List(F(u"A"), Int(1), Null())), false},
        {"A IN (4294967306) (10 beyond 32 bits)", Bln(doIN, List(F(u"A"), Int(4294967306LL))), false},
        {"A IN (-10, 11)", Bln(doIN, List(F(u"A"), Int(-10), Int(11))), false},
        {"A NOT IN (9, 10)", Bln(doNOTIN, List(F(u"A"), Int(9), Int(10))), false},
        {"A IN (9, 10.0)", Bln(doIN, List(F(u"A"), Int(9), Dbl(10.0))), true},
        {"A IN (9, 10.5)", Bln(doIN, List(F(u"A"), Int(9), Dbl(10.5))), false},
        {"A IN (9, '10')", Bln(doIN, List(F(u"A"), Int(9), Text(u"10"))), true},
        {"B IN (1, 0.5)", Bln(doIN, List(F(u"B"), Int(1), Dbl(0.5))), true},
        {"10.0 IN (A)", Bln(doIN, List(Dbl(10.0), F(u"A"))), true},
        {"5 BETWEEN 5 AND 5", Bln(doBETWEEN, List(Int(5), Int(5), Int(5))), true},
        {"5 BETWEEN NULL AND 9", Bln(doBETWEEN, List(Int(5), Null(), Int(9))), false},
        {"N NOT BETWEEN 1 AND 9", Bln(doNOTBETWEEN, List(F(u"N"), Int(1), Int(9))), true},
        {"S BETWEEN 'AB' AND 'AC'", Bln(doBETWEEN, List(F(u"S"), Text(u"AB"), Text(u"AC"))), true},
        {"S LIKE 'AB%'", Bln(doLIKE, List(F(u"S"), Text(u"AB%"))), true},
        {"S LIKE 'AB%' case-sensitive", Bln(doLIKE, List(F(u"S"), Text(u"AB%")), false), false},
        {"S LIKE NULL", Bln(doLIKE, List(F(u"S"), Null(bftVarchar))), false},
        {"N NOT LIKE 'x'", Bln(doNOTLIKE, List(F(u"N"), Text(u"x"))), true},
        {"A LIKE '1%'", Bln(doLIKE, List(F(u"A"), Text(u"1%"))), true},
        {"W LIKE '%ABC'", Bln(doLIKE, List(F(u"W"), Text(u"%ABC"))), true},
        {"M LIKE 'hello%'", Bln(doLIKE, List(F(u"M"), Text(u"hello%"))), true},
        {"'100%' LIKE '100\\%' ESCAPE '\\'", Bln(doLIKE, List(Text(u"100%"), Text(u"100\\%"), Text(u"\\"))), true},
        {"'100x' LIKE '100\\%' ESCAPE '\\'", Bln(doLIKE, List(Text(u"100x"), Text(u"100\\%"), Text(u"\\"))), false},
        {"'a_b' LIKE 'a\\_b' ESCAPE '\\'", Bln(doLIKE, List(Text(u"a_b"), Text(u"a\\_b"), Text(u"\\"))), true},
        {"'axb' LIKE 'a\\_b' ESCAPE '\\'", Bln(doLIKE, List(Text(u"axb"), Text(u"a\\_b"), Text(u"\\"))), false},
        {"'a\\' LIKE 'a\\' ESCAPE '\\'", Bln(doLIKE, List(Text(u"a\\"), Text(u"a\\"), Text(u"\\"))), true},
        {"'a\\b' LIKE 'a\\\\%' ESCAPE '\\'", Bln(doLIKE, List(Text(u"a\\b"), Text(u"a\\\\%"), Text(u"\\"))), true},
        {"'ABc' LIKE 'ab\\c' ESCAPE '\\'", Bln(doLIKE, List(Text(u"ABc"), Text(u"ab\\c"), Text(u"\\"))), true},
        {"'abc' LIKE 'a%' ESCAPE NULL", Bln(doLIKE, List(Text(u"abc"), Text(u"a%"), Null(bftVarchar))), false},
    };
    for (Case& c : cases) EXPECT_EQ(OnR(std::move(c.node)), c.expected) << c.name;
    EXPECT_EQ(ErrorOf([&] { OnR(Bln(doLIKE, List(F(u"D"), Text(u"2011%")))); }),
              Error(30120, "Not string argument in function 'LIKE'"));
    EXPECT_EQ(ErrorOf([&] { OnR(Bln(doLIKE, List(F(u"S"), Text(u"a%"), Text(u"xy")))); }),
              Error(12541, "Error - the ESCAPE value must be one character, found 'xy'"));
    EXPECT_EQ(ErrorOf([&] { OnR(Bln(doADD, List(F(u"A")))); }), Error(30116, "Unknown operator: '+'"));
}

// A wide text field of a record buffer may start at any byte: LIKE reads value and pattern
// wherever they stand, case-insensitively and not.
TEST_F(BasicNodes, LikeReadsWideTextsAtEveryAlignment) {
    // Copies Text and a two-byte zero to At bytewise, since At may be odd and a char16_t store
    // there would be misaligned. The size given to the node counts the terminator: (3 + 1) * 2 = 8
    // bytes for 'Жук'.
    auto linked = [](unsigned char* At, std::u16string_view Text) {
        std::memcpy(At, Text.data(), Text.size() * sizeof(char16_t));
        std::memset(At + Text.size() * sizeof(char16_t), 0, sizeof(char16_t));
        auto node = std::make_unique<TQRDExprNodeConst>(nullptr);
        node->Value.SetData(At, static_cast<int32_t>((Text.size() + 1) * sizeof(char16_t)), bftWideVarchar, false);
        return node;
    };
    struct Case {
        std::u16string_view value, pattern;
        bool caseInsensitive, expected;
    };
    const Case cases[] = {
        {u"Жук日本", u"%日%", true, true},
        {u"Жук", u"жу%", true, true},
        {u"Жук", u"жу%", false, false},
        {u"abc", u"%日%", true, false},
    };
    for (const Case& c : cases) {
        for (size_t valueAt = 0; valueAt < 4; ++valueAt) {
            for (size_t patternAt = 0; patternAt < 4; ++patternAt) {
                // Aligned to 8, the buffer makes offsets 0 to 3 real alignments, and 48 is a
                // multiple of 8, so value and pattern are shifted independently. The buffer is
                // declared before the node and outlives it.
                alignas(8) unsigned char buffer[96] = {};
                auto node = Bln(doLIKE, List(linked(buffer + valueAt, c.value), linked(buffer + 48 + patternAt, c.pattern)),
                                c.caseInsensitive);
                EXPECT_EQ(OnR(std::move(node)), c.expected) << "value at " << valueAt << ", pattern at " << patternAt;
            }
        }
    }
}

TEST_F(BasicNodes, TwoValuedAndLeavesOutIgnoredNodes) {
    auto node = Bln(doAND, List(Cmp(doEQ, F(u"A"), Int(1)), Cmp(doEQ, F(u"A"), Int(10))));
    auto* boolean = static_cast<TQRDExprNodeBoolean*>(node.get());
    // A = 1 is false for A = 10, so the AND can be true only if this child is skipped. The list
    // holds a plain pointer; the child still belongs to the tree.
    boolean->IgnoreNodes().push_back(node->Child(0));
    Bind(node.get());
    node->AssignCursorBuffer(R.data());
    EXPECT_TRUE(node->GetBooleanValue());
    boolean->IgnoreNodes().clear();
    EXPECT_FALSE(node->GetBooleanValue());
}

TEST_F(BasicNodes, FieldBindingAndEvaluation) {
    EXPECT_EQ(ErrorOf([&] { Field(u"A")->AssignCursor(nullptr); }), Error(30202, "Value is Null"));
    EXPECT_EQ(ErrorOf([&] { Field(u"A")->GetDataValue(); }), Error(30196, "Dataset and AO not assigned"));
    EXPECT_EQ(ErrorOf([&] { Field(u"X", nullptr, u"t")->CheckInvalidFieldNames(); }), Error(11764, "Field 't.X' not found"));
    EXPECT_EQ(ErrorOf([&] { Field(u"X")->CheckInvalidFieldNames(); }), Error(11764, "Field 'X' not found"));

    auto n = F(u"N");
    n->AssignCursorBuffer(R.data());
    TQRDVariant* v = n->GetDataValue();
    EXPECT_TRUE(v->IsNull());
    EXPECT_EQ(v->DataType(), bftSignedInt32);

    auto a = F(u"a");  // names match in any case
    a->AssignCursorBuffer(R.data());
    v = a->GetDataValue();
    EXPECT_EQ(v->AsInteger(), 10);
    // The value points into the record buffer and holds no copy, so it is valid only while R stays
    // in place, and what it shows changes with the buffer's bytes.
    EXPECT_TRUE(v->IsDataLinked());
    EXPECT_EQ(v->PData(), R.data() + Cursor.FieldDefs()->FieldDef(0)->MemoryOffset);
    EXPECT_EQ(a->GetPrecision(), 0);
    EXPECT_EQ(a->GetDataType(), aftInteger);
}

TEST_F(BasicNodes, FieldFoundOnlyAmongTheVisibleFieldsBindsThroughItsReference) {
    // Only the visible definition is renamed, so the lookup has to succeed there and then follow
    // that definition to the field in the record, where 'abc' is stored.
    Cursor.VisibleFieldDefs()->FieldDef(3)->SetName(u"ALIAS");
    auto node = F(u"ALIAS");
    auto* field = static_cast<TQRDExprNodeField*>(node.get());
    EXPECT_EQ(field->FieldNo(), 3);
    node->AssignCursorBuffer(R.data());
    EXPECT_EQ(node->GetDataValue()->AsString(), "abc");
}

TEST_F(BasicNodes, BLOBsAreReadThroughTheCursorWithItsBufferRestored) {
    std::vector<uint8_t> other = Cursor.NewRecord();
    // The cursor stands on another record than the node. Reading the BLOB needs the cursor on R
    // for a moment, and the address checked below tells whether the switch was undone.
    Cursor.SetCurrentRecordBuffer(other.data());
    auto node = F(u"BL");
    node->AssignCursorBuffer(R.data());
    TQRDVariant* v = node->GetDataValue();
    ASSERT_GE(v->DataSize(), 2);  // the cursor adds a terminator
    EXPECT_EQ(static_cast<uint8_t*>(v->PData())[0], 1);
    EXPECT_EQ(static_cast<uint8_t*>(v->PData())[1], 2);
    EXPECT_EQ(Cursor.CurrentRecordBuffer(), other.data());
    // Makes the next BLOB open fail, so that the restoring is checked on the way out through an
    // exception as well.
    Cursor.FailBLOBOpen = Cursor.BLOBOpens + 1;
    EXPECT_EQ(ErrorOf([&] { node->GetDataValue(); }).Code, 99999);
    EXPECT_EQ(Cursor.CurrentRecordBuffer(), other.data());
}

TEST_F(BasicNodes, IsIncompatible) {
    struct Case {
        const char* name;
        TQRDExprNodePtr node;
        bool expected;
    };
    std::u16string twelve(12, u'x');
    // An equality is incompatible when the text is longer than the field can hold. S takes 10
    // characters, so 11 are too many, on either side of the operator. The answer is false when
    // case is ignored, for <>, for NULL and for the memo field with its 12 characters.
    Case cases[] = {
        {"S = 11 chars, case-sensitive", Cmp(doEQ, F(u"S"), Text(u"abcdefghijk"), true, false), true},
        {"S = 11 chars, case-insensitive", Cmp(doEQ, F(u"S"), Text(u"abcdefghijk"), true, true), false},
        {"S = 10 chars, case-sensitive", Cmp(doEQ, F(u"S"), Text(u"abcdefghij"), true, false), false},
        {"W = 11 chars, case-sensitive", Cmp(doEQ, F(u"W"), Text(u"abcdefghijk"), true, false), true},
        {"M = 12 chars, case-sensitive", Cmp(doEQ, F(u"M"), Text(twelve), true, false), false},
        {"V = '...', case-insensitive", Cmp(doEQ, F(u"V"), Text(u"..."), true, true), false},
        {"V = 'ab\\xADc', case-sensitive", Cmp(doEQ, F(u"V"), Text(u"ab\u00ADc"), true, false), false},
        {"S <> 11 chars", Cmp(doNE, F(u"S"), Text(u"abcdefghijk"), true, false), false},
        {"S = NULL", Cmp(doEQ, F(u"S"), Null(bftVarchar), true, false), false},
        {"'11 chars' = S", Cmp(doEQ, Text(u"abcdefghijk"), F(u"S"), true, false), true},
    };
    for (Case& c : cases) {
        Bind(c.node.get());
        EXPECT_EQ(static_cast<TQRDExprNodeComparison*>(c.node.get())->IsIncompatible(), c.expected) << c.name;
    }
}

TEST_F(BasicNodes, EqualityPutsTheFieldFirst) {
    auto node = Cmp(doEQ, Int(1), F(u"A"));
    auto* comparison = static_cast<TQRDExprNodeComparison*>(node.get());
    EXPECT_EQ(comparison->GetFieldNode(), node->Child(1));
    EXPECT_EQ(comparison->GetParameterNode(), node->Child(0));
    TQRDExprNode* n1 = nullptr;
    TQRDExprNode* n2 = nullptr;
    EXPECT_EQ(comparison->FindComaprisonEQWithField(GetNameCRC(u"A", true), n1, n2), node.get());
    EXPECT_EQ(n1, node->Child(1));
    // The AND now owns the comparison, but the object itself stays where it is, so the plain
    // pointer taken above can still be used below.
    auto wrapped = Bln(doAND, List(std::move(node)));
    EXPECT_NE(wrapped->FindComaprisonEQWithField(GetNameCRC(u"A", true), n1, n2), nullptr);
    EXPECT_EQ(comparison->IsJoinCondition(nullptr, nullptr), false);
}

}  // namespace
}  // namespace qrd
