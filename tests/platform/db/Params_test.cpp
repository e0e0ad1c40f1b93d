/*
 * Checks how a TParams list is filled from SQL text, searched by name and copied, and how a TParam
 * ties its value to a field type. ParseSQL turns named markers into question marks and, on
 * request, adds a parameter for each new name. Those parameters start untyped and unbound, and a
 * later value or typed setter gives them a type and marks them bound. Names match without regard
 * to case throughout, and the first spelling is the one kept.
 */
#include "platform/db/Params.h"

#include <gtest/gtest.h>

#include <functional>

#include <string>
#include <vector>

#include "platform/text/Exception.h"

namespace {

using namespace platform;

// Reads the names in index order, so a comparison with an expected list checks count, order and
// spelling at once.
std::vector<std::u16string> Names(const TParams& p) {
    std::vector<std::u16string> names;
    for (int i = 0; i < p.Count(); ++i) names.push_back(p.Items(i)->Name());
    return names;
}

// Each case gives the SQL, the names expected in order of first use, and the rewritten text. In
// the first case :a, :B and :A become three question marks but only two parameters, a and B.
// Blanks between the colon and the name are skipped, a quoted name loses its quotes and doubled
// quote marks, and := or :: is left as it stands.
TEST(ParamsTest, ParseSQLFindsMarkersOutsideQuotesAndComments) {
    struct Case {
        std::u16string SQL;
        std::vector<std::u16string> Names;
        std::u16string Text;
    } cases[] = {
        {u"SELECT * FROM t WHERE a = :a AND b = :B OR c = :A", {u"a", u"B"},
         u"SELECT * FROM t WHERE a = ? AND b = ? OR c = ?"},
        {u"x = ':a' AND y = \":b\" AND [c:d] AND `e:f`", {}, u"x = ':a' AND y = \":b\" AND [c:d] AND `e:f`"},
        {u"x = 'it''s :a' AND y = :b", {u"b"}, u"x = 'it''s :a' AND y = ?"},
        {u"-- :a\n/* :b */ :c", {u"c"}, u"-- :a\n/* :b */ ?"},
        {u"// :a\r\n:c", {u"c"}, u"// :a\r\n?"},
        {u"SET x := 5; y = : p1", {u"p1"}, u"SET x := 5; y = ?"},
        {u"a = :\"my param\"", {u"my param"}, u"a = ?"},
        {u"a = :'it''s'", {u"it's"}, u"a = ?"},
        {u"f(:p1+:p2)", {u"p1", u"p2"}, u"f(?+?)"},
        {u"t.a = :QRD_MS_Param0", {u"QRD_MS_Param0"}, u"t.a = ?"},
        {u"a = :x.y, b = :\n\tz;", {u"x", u"z"}, u"a = ?.y, b = ?;"},
        {u"a[:b] = :[c] :: :", {}, u"a[:b] = :[c] :: :"},
        // unclosed regions run to the end of the text
        {u"a = ':x", {}, u"a = ':x"},
        {u"/* :x", {}, u"/* :x"},
        {u"a = :\"x", {}, u"a = :\"x"},
        {u"[ :x", {}, u"[ :x"},
    };
    // A new list for each case keeps the names of one case out of the next, since ParseSQL keeps
    // parameters that are already there.
    for (const Case& c : cases) {
        TParams p;
        EXPECT_EQ(p.ParseSQL(c.SQL, true), c.Text);
        EXPECT_EQ(Names(p), c.Names);
        for (int i = 0; i < p.Count(); ++i) {
            EXPECT_EQ(p.Items(i)->DataType(), ftUnknown);
            EXPECT_TRUE(p.Items(i)->Value().IsNull());
            EXPECT_FALSE(p.Items(i)->Bound());
        }
    }
    // With false the text is still rewritten, but no parameter is created.
    TParams none;
    EXPECT_EQ(none.ParseSQL(u"a = :a", false), u"a = ?");
    EXPECT_EQ(none.Count(), 0);
    // The marker :a finds the existing A, so only b is added, behind it.
    TParams existing;
    existing.CreateParam(ftInteger, u"A");
    existing.ParseSQL(u":a, :b", true);
    EXPECT_EQ(Names(existing), (std::vector<std::u16string>{u"A", u"b"}));
}

TEST(ParamsTest, LookUpsAndAssignment) {
    // The owner's name becomes the prefix of the error message checked below. It is declared
    // before the list, so it outlives it.
    TComponent owner(nullptr);
    owner.SetName(u"Q1");
    TParams p(&owner);
    p.CreateParam(ftInteger, u"p1");
    EXPECT_EQ(p.ParamByName(u"P1"), p.Items(0));
    // An unknown name gives nullptr from FindParam but an exception from ParamByName.
    EXPECT_EQ(p.FindParam(u"zz"), nullptr);
    try {
        p.ParamByName(u"zz");
        // FAIL() ends the test here, so a call that does not throw cannot pass unnoticed.
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), u"Q1: Parameter 'zz' not found");
    }

    TParams src;
    src.CreateParam(ftString, u"P1")->SetAsString(u"é");
    src.CreateParam(ftFloat, u"Other")->SetAsFloat(2.5);
    // AssignValues only fills parameters that both lists have. P1 matches p1, which keeps its own
    // spelling but goes from ftInteger to ftString; Other has no partner and is not added, so the
    // count stays 1.
    p.AssignValues(src);
    EXPECT_EQ(p.Count(), 1);
    EXPECT_EQ(p.Items(0)->Name(), u"p1");
    EXPECT_EQ(p.Items(0)->DataType(), ftString);
    EXPECT_EQ(p.Items(0)->Value(), Variant::FromAnsiString("\xE9"));
    EXPECT_TRUE(p.Items(0)->Bound());

    TParams copy;
    copy.CreateParam(ftBlob, u"gone");
    // Assign replaces the whole list, unlike AssignValues: the parameter "gone" disappears and
    // both source parameters arrive with type, value and bound state.
    copy.Assign(&src);
    ASSERT_EQ(Names(copy), (std::vector<std::u16string>{u"P1", u"Other"}));
    EXPECT_EQ(copy.Items(1)->DataType(), ftFloat);
    EXPECT_EQ(copy.Items(1)->AsFloat(), 2.5);
    EXPECT_TRUE(copy.Items(1)->Bound());
}

TEST(ParamsTest, ValueTakesTheTypeOfItsKind) {
    struct Case {
        Variant Value;
        TFieldType Type;
    } cases[] = {
        {Variant::FromBoolean(true), ftBoolean},   {Variant::FromInt8(1), ftShortint},
        {Variant::FromInt16(1), ftSmallint},       {Variant::FromInt32(5), ftInteger},
        {Variant::FromInt64(1), ftLargeint},       {Variant::FromUInt8(1), ftByte},
        {Variant::FromUInt16(1), ftWord},          {Variant::FromUInt32(1), ftLongWord},
        {Variant::FromSingle(1), ftFloat},         {Variant::FromDouble(1), ftFloat},
        {Variant::FromCurrency(1), ftCurrency},    {Variant::FromDateTime(1), ftDateTime},
        {Variant::FromAnsiString("a"), ftString},  {Variant::FromWideString(u"a"), ftWideString},
        {Variant::FromBytes({1}), ftBlob},         {Variant::Null(), ftUnknown},
        {Variant(), ftUnknown},                    {Variant::FromArray({}), ftUnknown},
    };
    // An untyped parameter takes its type from the kind of the value. Empty, Null and array values
    // leave it ftUnknown, yet the parameter still counts as bound.
    for (const Case& c : cases) {
        TParam p(ftUnknown, u"p");
        p.SetValue(c.Value);
        EXPECT_EQ(p.DataType(), c.Type) << VariantKindName(c.Value.Kind());
        EXPECT_TRUE(p.Bound());
    }
    // A type that is already set wins over the kind of the value: a double put into an ftSmallint
    // parameter does not make it ftFloat.
    TParam typed(ftSmallint, u"p");
    typed.SetValue(Variant::FromDouble(1.5));
    EXPECT_EQ(typed.DataType(), ftSmallint);
}

TEST(ParamsTest, TypedSettersAndBlobReads) {
    TParam p;
    struct Case {
        std::function<void(TParam&)> Set;
        TFieldType Type;
        VariantKind Kind;
    } cases[] = {
        {[](TParam& x) { x.SetAsString(u"Größe"); }, ftString, VariantKind::AnsiString},
        {[](TParam& x) { x.SetAsWideString(u"Größe"); }, ftWideString, VariantKind::WideString},
        {[](TParam& x) { x.SetAsInteger(-7); }, ftInteger, VariantKind::Int32},
        {[](TParam& x) { x.SetAsLargeInt(1LL << 40); }, ftLargeint, VariantKind::Int64},
        {[](TParam& x) { x.SetAsFloat(1.5); }, ftFloat, VariantKind::Double},
        {[](TParam& x) { x.SetAsBoolean(true); }, ftBoolean, VariantKind::Boolean},
        {[](TParam& x) { x.SetAsDateTime(40000.5); }, ftDateTime, VariantKind::DateTime},
        {[](TParam& x) { x.SetAsBlob({0, 255}); }, ftBlob, VariantKind::ByteArray},
    };
    // Each typed setter fixes both the field type and the kind of the stored value.
    for (const Case& c : cases) {
        TParam x;
        c.Set(x);
        EXPECT_EQ(x.DataType(), c.Type);
        EXPECT_EQ(x.Value().Kind(), c.Kind);
        EXPECT_TRUE(x.Bound());
        EXPECT_FALSE(x.IsNull());
    }
    // The same parameter is reused on purpose: unlike SetValue, the typed setters replace a type
    // set earlier. AsBlob gives text as single-byte characters, so é is the one byte E9, and a
    // number as its digits, so 42 is the two bytes '4' and '2'.
    p.SetAsWideString(u"é");
    EXPECT_EQ(p.AsBlob(), (std::vector<uint8_t>{0xE9}));
    p.SetAsBlob({0, 255});
    EXPECT_EQ(p.AsBlob(), (std::vector<uint8_t>{0, 255}));
    p.SetAsInteger(42);
    EXPECT_EQ(p.AsBlob(), (std::vector<uint8_t>{'4', '2'}));
    EXPECT_EQ(p.AsString(), u"42");
    // Clear drops the value but keeps the type left by the last setter, here ftInteger.
    p.Clear();
    EXPECT_TRUE(p.IsNull());
    EXPECT_TRUE(p.AsBlob().empty());
    EXPECT_EQ(p.DataType(), ftInteger);
}

}  // namespace
