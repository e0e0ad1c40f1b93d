/*
 * Tests the lists of field and index definitions together with the helpers that compare names and
 * compute native sizes. Owner plays the dataset's part: Update calls back into it to fill a list,
 * changes to a list or one of its items arrive at DefChanged, and its component name begins the
 * error texts. The tests add definitions, then check look-up, copying, refusal of bad sizes and
 * the exact number of reports. The last two are plain tables that need no Owner.
 */
#include "platform/db/Definitions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/Exception.h"
#include "platform/text/Unicode.h"

namespace {

using namespace platform;

// A dataset stand-in that counts what the definitions ask of it.
class Owner : public TComponent, public TDefinitionsOwner {
public:
    // The name matters: the messages expected below begin with "T1: ", and an Owner without it
    // would break them.
    Owner() : TComponent(nullptr), FieldDefs(this), IndexDefs(this) { SetName(u"T1"); }
    TFieldDefs FieldDefs;
    TIndexDefs IndexDefs;
    int InitCalls = 0;
    int UpdateCalls = 0;
    std::vector<TPersistent*> Changes;

protected:
    // Adds one definition per call, so a test can tell from Count as well as from InitCalls
    // whether Update filled the list again.
    void InitFieldDefs() override {
        ++InitCalls;
        FieldDefs.Add(u"Id", ftInteger);
    }
    void UpdateIndexDefs() override { ++UpdateCalls; }
    // Sender is the list itself, even when a single definition in it was changed; the comparisons
    // below rely on that.
    void DefChanged(TPersistent* Sender) override { Changes.push_back(Sender); }
    const TComponent* DefinitionsComponent() const override { return this; }
};

std::u16string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return u"(none)";
}

TEST(DefinitionsTest, FieldDefsLookUpNamesUpperCased) {
    Owner o;
    o.FieldDefs.Add(u"Customer", ftString, 20, true);
    o.FieldDefs.Add(u"äb", ftInteger);
    o.FieldDefs.Add(u"straße", ftInteger);
    o.FieldDefs.Add(u"Customer", ftFloat);  // duplicates accepted; look-ups find the first
    EXPECT_EQ(o.FieldDefs.IndexOf(u"CUSTOMER"), 0);
    EXPECT_EQ(o.FieldDefs.IndexOf(u"customer"), 0);
    EXPECT_EQ(o.FieldDefs.IndexOf(u"ÄB"), 1);
    // Upper-casing maps one character to one and does not expand ß to SS. The stored name keeps 6
    // characters and cannot equal the 7 of STRASSE.
    EXPECT_EQ(o.FieldDefs.IndexOf(u"STRASSE"), -1);
    EXPECT_EQ(o.FieldDefs.IndexOf(u"X"), -1);
    // FieldNo counts from 1 while IndexOf counts from 0, so the definition at index 1 has number
    // 2.
    EXPECT_EQ(o.FieldDefs.Find(u"äB")->FieldNo(), 2);
    EXPECT_EQ(ErrorOf([&] { o.FieldDefs.Find(u"X"); }), u"T1: Field 'X' not found");
    TFieldDef* c = o.FieldDefs.Items(0);
    EXPECT_EQ(c->DataType(), ftString);
    EXPECT_EQ(c->Size(), 20);
    EXPECT_TRUE(c->Required());
}

TEST(DefinitionsTest, FieldDefsAssignCopiesAndRenumbers) {
    Owner a, b;
    a.FieldDefs.Add(u"A", ftInteger);
    a.FieldDefs.Add(u"B", ftString, 10, true);
    a.FieldDefs.Add(u"C", ftWideString, 3);
    // B moves up from number 2 to 1, since numbers follow the positions in the list.
    a.FieldDefs.Delete(0);
    EXPECT_EQ(a.FieldDefs.Items(0)->FieldNo(), 1);
    b.FieldDefs.Add(u"Old", ftFloat);
    // The Add above was reported too. Once cleared, the list shows that Assign reports once,
    // although it drops one definition and copies two.
    b.Changes.clear();
    b.FieldDefs.Assign(&a.FieldDefs);
    ASSERT_EQ(b.FieldDefs.Count(), 2);
    EXPECT_EQ(b.FieldDefs.Items(0)->Name(), u"B");
    EXPECT_EQ(b.FieldDefs.Items(0)->Size(), 10);
    EXPECT_TRUE(b.FieldDefs.Items(0)->Required());
    EXPECT_EQ(b.FieldDefs.Items(1)->DataType(), ftWideString);
    EXPECT_EQ(b.FieldDefs.Items(1)->FieldNo(), 2);
    EXPECT_EQ(b.Changes, (std::vector<TPersistent*>{&b.FieldDefs}));
    EXPECT_THROW(b.FieldDefs.Assign(&a.IndexDefs), Exception);
}

TEST(DefinitionsTest, InvalidSizesAreRefused) {
    Owner o;
    // The native size must fit in 31 bits. A wide text takes 2 * (Size + 1) bytes, so 1073741822
    // gives 2147483646 and is the largest size allowed. An ftString of 2147483647 would need one
    // byte more for its terminator, while ftBytes has none and fits. The size of an ftInteger is
    // checked as well, though its native form does not use it.
    struct Case {
        TFieldType Type;
        int64_t Size;
        std::u16string Error;
    } cases[] = {
        {ftWideString, 2147483646, u"T1: Invalid size 2147483646 for field 'W'"},
        {ftString, 2147483647, u"T1: Invalid size 2147483647 for field 'W'"},
        {ftBytes, -1, u"T1: Invalid size -1 for field 'W'"},
        {ftInteger, 5000000000, u"T1: Invalid size 5000000000 for field 'W'"},
        {ftWideString, 1073741822, u"(none)"},
        {ftBytes, 2147483647, u"(none)"},
    };
    for (const Case& c : cases) {
        int before = o.FieldDefs.Count();
        std::u16string error = ErrorOf([&] { o.FieldDefs.Add(u"W", c.Type, c.Size); });
        EXPECT_EQ(error, c.Error);
        // A refused Add leaves no half-made definition behind. The accepted ones all share the
        // name W, which the list allows.
        EXPECT_EQ(o.FieldDefs.Count(), before + (c.Error == u"(none)" ? 1 : 0));
    }
    TFieldDef* d = o.FieldDefs.Add(u"S", ftString, 5);
    EXPECT_EQ(ErrorOf([&] { d->SetSize(-3); }), u"T1: Invalid size -3 for field 'S'");
    EXPECT_EQ(d->Size(), 5);
}

TEST(DefinitionsTest, UpdateFillsOnceAndChangesAreReported) {
    Owner o;
    o.FieldDefs.Update();
    o.FieldDefs.Update();
    EXPECT_EQ(o.InitCalls, 1);
    EXPECT_EQ(o.FieldDefs.Count(), 1);
    o.IndexDefs.Update();
    o.IndexDefs.Update();
    EXPECT_EQ(o.UpdateCalls, 1);
    // Update fills a list just while it is not marked as updated; clearing the mark makes the next
    // call ask the owner again.
    o.FieldDefs.SetUpdated(false);
    o.FieldDefs.Update();
    EXPECT_EQ(o.InitCalls, 2);

    o.Changes.clear();
    TFieldDef* f = o.FieldDefs.AddFieldDef();
    f->SetName(u"N");
    f->SetDataType(ftString);
    f->SetSize(4);
    f->SetRequired(true);
    o.FieldDefs.Delete(0);
    o.FieldDefs.Clear();
    // One report for each of the seven calls since the clear: AddFieldDef, four setters, Delete
    // and Clear.
    EXPECT_EQ(o.Changes.size(), 7u);
    o.Changes.clear();
    TIndexDef* x = o.IndexDefs.AddIndexDef();
    x->SetName(u"I");
    x->SetFields(u"A");
    x->SetDescFields(u"A");
    x->SetCaseInsFields(u"A");
    x->SetOptions({ixUnique});
    o.IndexDefs.Add(u"J", u"B", {});
    o.IndexDefs.Delete(0);
    o.IndexDefs.Clear();
    // Nine calls, nine reports: AddIndexDef, five setters, Add, Delete and Clear. Add reports once
    // although it sets name, fields and options together.
    EXPECT_EQ(o.Changes, std::vector<TPersistent*>(9, &o.IndexDefs));
}

TEST(DefinitionsTest, IndexDefsAssignAndLookUps) {
    Owner a, b;
    TIndexDef* i = a.IndexDefs.Add(u"ByAB", u"A;B", {ixPrimary, ixUnique});
    i->SetDescFields(u"B");
    i->SetCaseInsFields(u"A");
    a.IndexDefs.Add(u"ByB", u"B", {});
    b.IndexDefs.Assign(&a.IndexDefs);
    ASSERT_EQ(b.IndexDefs.Count(), 2);
    TIndexDef* c = b.IndexDefs.Items(0);
    EXPECT_EQ(c->Name(), u"ByAB");
    EXPECT_EQ(c->Fields(), u"A;B");
    EXPECT_EQ(c->DescFields(), u"B");
    EXPECT_EQ(c->CaseInsFields(), u"A");
    EXPECT_EQ(c->Options(), (TIndexOptions{ixPrimary, ixUnique}));
    EXPECT_EQ(b.IndexDefs.IndexOf(u"byb"), 1);
    EXPECT_EQ(ErrorOf([&] { b.IndexDefs.Find(u"Z"); }), u"T1: Index 'Z' not found");

    EXPECT_EQ(b.IndexDefs.FindIndexForFields(u"a;b"), c);
    EXPECT_EQ(b.IndexDefs.FindIndexForFields(u"A"), c);  // prefix
    // Spaces around a name are ignored. ByAB does not serve here, because B is not the start of
    // A;B.
    EXPECT_EQ(b.IndexDefs.FindIndexForFields(u" b "), b.IndexDefs.Items(1));
    EXPECT_EQ(ErrorOf([&] { b.IndexDefs.FindIndexForFields(u"B;A"); }), u"T1: No index for fields 'B;A'");
    // The order of the fields counts, so B;A matches nothing. GetIndexForFields answers null where
    // FindIndexForFields raises an error.
    EXPECT_EQ(b.IndexDefs.GetIndexForFields(u"B;A"), nullptr);
    EXPECT_EQ(b.IndexDefs.GetIndexForFields(u""), nullptr);
}

TEST(DefinitionsTest, DataSizesOfTheFieldTypes) {
    // Texts carry a terminator: 5 characters take 6 bytes, and 3 wide ones take 2 * (3 + 1) = 8.
    // Byte fields take exactly their size, and blobs count 0 because their content is not held in
    // the record.
    struct Case {
        TFieldType Type;
        int64_t Size;
        int64_t DataSize;
    } cases[] = {
        {ftString, 5, 6},   {ftFixedChar, 5, 6},  {ftGuid, 38, 39},     {ftWideString, 3, 8},
        {ftShortint, 0, 1}, {ftSmallint, 0, 2},   {ftInteger, 0, 4},    {ftByte, 0, 1},
        {ftWord, 0, 2},     {ftLongWord, 0, 4},   {ftAutoInc, 0, 4},    {ftLargeint, 0, 8},
        {ftFloat, 0, 8},    {ftCurrency, 0, 8},   {ftBoolean, 0, 2},    {ftDate, 0, 4},
        {ftTime, 0, 4},     {ftDateTime, 0, 8},   {ftTimeStamp, 0, 16}, {ftBytes, 4, 4},
        {ftVarBytes, 7, 7}, {ftBlob, 0, 0},       {ftMemo, 0, 0},       {ftWideMemo, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(FieldDataSize(c.Type, c.Size), c.DataSize) << FieldTypeName(c.Type);
}

// Names of ASCII letters compare without case mapping; any other letter goes through the
// engine-wide upper-casing.
TEST(DefinitionsTest, SameNameIgnoresCaseWhateverTheLetters) {
    struct Case {
        std::u16string_view a, b;
        bool same;
    };
    // The pair @ and ` differs by the same bit as an ASCII letter and its other case, so a
    // comparison that masked that bit everywhere would wrongly match it. U+212A lower-cases to k,
    // but k upper-cases to a plain K, so the two stay different.
    const Case cases[] = {
        {u"abc", u"ABC", true},          {u"Abc_1", u"aBC_1", true},   {u"abc", u"abd", false},
        {u"ab", u"abc", false},          {u"", u"", true},             {u"a", u"", false},
        {u"[x]", u"[X]", true},          {u"@", u"`", false},          {u"\u00e9t\u00e9", u"\u00c9T\u00c9", true},
        {u"\u0436\u0443\u043a", u"\u0416\u0423\u041a", true}, {u"k", u"\u212a", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SameName(c.a, c.b), c.same) << platform::WideToUtf8(c.a) << " ~ " << platform::WideToUtf8(c.b);
        // Run with the sides swapped as well, since the answer must not depend on the order.
        EXPECT_EQ(SameName(c.b, c.a), c.same) << platform::WideToUtf8(c.b) << " ~ " << platform::WideToUtf8(c.a);
    }
}

}  // namespace
