/*
 * Checks named SQL parameters and their list: names with their CRC, copying and linking of values,
 * the byte form in streams, look-up, hashing and exchange with variants. Saved and Load carry an
 * object to bytes and back through a memory stream, so a test can compare a form byte for byte or
 * feed in a damaged one. LimitedStream stops accepting bytes at a chosen point to provoke write
 * errors. The fixture puts a memory balance around each test: what the test takes from the
 * engine's manager must be released by the time its body ends.
 */
#include "qrd/foundation/QRDSQLParams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/os/Stream.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDRoutines.h"
#include "tests/qrd/foundation/RaisedError.h"

namespace qrd {
namespace {

using Bytes = std::vector<uint8_t>;
using test_support::Raised;

// A value without a buffer gives an empty vector, so NULLs can be compared in the same way as
// present values.
Bytes BytesOf(const TQRDVariant& v) {
    if (v.PData() == nullptr) return {};
    const auto* p = static_cast<const uint8_t*>(v.PData());
    return Bytes(p, p + v.DataSize());
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

template <class T>
Bytes Saved(const T& object) {
    platform::TMemoryStream stream;
    object.SaveToStream(stream);
    return Bytes(stream.Memory(), stream.Memory() + stream.Size());
}

template <class T>
void Load(T& object, const Bytes& bytes) {
    platform::TMemoryStream stream;
    if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    // Writing leaves the position at the end of the bytes, so loading without this step would find
    // nothing to read.
    stream.SetPosition(0);
    object.LoadFromStream(stream);
}

// A stream that takes at most Limit bytes and then refuses to write.
class LimitedStream : public platform::TStream {
public:
    explicit LimitedStream(int64_t Limit) : FLimit(Limit) {}
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void*, int64_t Count) override {
        // A request that does not fit is taken in part: with a limit of 6 and 4 bytes written, a
        // block of 4 returns 2. The short count is the sign of failure the saving code gets;
        // nothing is thrown here.
        const int64_t n = std::clamp<int64_t>(FLimit - FSize, 0, Count);
        FSize += n;
        return n;
    }
    int64_t Seek(int64_t, platform::TSeekOrigin) override { return FSize; }
    void SetSize(int64_t) override {}
    int64_t GetSize() override { return FSize; }

private:
    int64_t FLimit;
    int64_t FSize = 0;
};

// Type byte 7, the flag 0 for a present value, the length 4 and the value 5, the last two as
// little-endian 32-bit numbers. The next constant copies these bytes while it is initialised, so
// this one has to stay above it.
const Bytes Int32FiveForm = {0x07, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00};
// The name comes first, with its length in bytes and not in characters: 2 for the single UTF-16
// unit P.
const Bytes ParamP5Form = Concat({{0x02, 0x00, 0x00, 0x00, 0x50, 0x00}, Int32FiveForm});

class QRDSQLParamsFixture : public ::testing::Test {
protected:
    void SetUp() override { FBefore = FHolder.Manager().TotalMemAllocated(); }
    // Runs after the locals of the test body are destroyed, so memory still counted here was not
    // released by its owner.
    void TearDown() override {
        EXPECT_EQ(FHolder.Manager().TotalMemAllocated(), FBefore) << "engine memory leaked";
    }
    TQRDSQLParam* Add(TQRDSQLParams& list, std::u16string_view name, int32_t value) {
        TQRDSQLParam* p = list.AddCreated();
        p->SetName(name);
        p->SetAsInteger(value);
        return p;
    }

    TQRDMemoryManagerHolder FHolder;
    int64_t FBefore = 0;
};

// ---- Parameter ------------------------------------------------------------------

TEST_F(QRDSQLParamsFixture, NameAndCrcChangeTogether) {
    TQRDSQLParam p;
    EXPECT_EQ(p.Name(), u"");
    EXPECT_EQ(p.NameCRC(), 0u);
    EXPECT_EQ(p.DataType(), bftUnknown);
    EXPECT_TRUE(p.IsNull());
    p.SetName(u"Param1");
    EXPECT_EQ(p.Name(), u"Param1");
    // The CRC is that of the upper-case name, which makes names that differ in case alone share
    // it.
    EXPECT_EQ(p.NameCRC(), GetNameCRC(u"PARAM1", false));
    p.SetName(p.Name());  // its own name again
    EXPECT_EQ(p.Name(), u"Param1");
    p.SetName(u"");
    EXPECT_EQ(p.NameCRC(), 0u);
}

TEST_F(QRDSQLParamsFixture, ParamAssignCopiesValueAndName) {
    struct Case {
        const char* What;
        bool SourceIsParam;
        bool CopyData;
        bool AssignName;
        std::u16string ExpectedName;
        bool Linked;
    };
    const Case cases[] = {
        {"param, copy, name", true, true, true, u"Src", false},
        {"param, copy, keep name", true, true, false, u"Dst", false},
        {"param, link, name", true, false, true, u"Src", true},
        {"plain value keeps name", false, true, true, u"Dst", false},
    };
    for (const Case& c : cases) {
        TQRDSQLParam source;
        source.SetName(u"Src");
        TQRDVariant plain;
        // Assign receives a plain variant pointer in both cases and must find out from the object
        // whether there is a name to copy. The last row asks for the name, but a plain value has
        // none, so Dst stays.
        TQRDVariant& from = c.SourceIsParam ? static_cast<TQRDVariant&>(source) : plain;
        from.SetAsString("abc");
        TQRDSQLParam target;
        target.SetName(u"Dst");
        target.Assign(&from, c.CopyData, c.AssignName);
        EXPECT_EQ(target.Name(), c.ExpectedName) << c.What;
        EXPECT_EQ(target.NameCRC(), GetNameCRC(c.ExpectedName, true)) << c.What;
        EXPECT_EQ(target.AsString(), "abc") << c.What;
        EXPECT_EQ(target.IsDataLinked(), c.Linked) << c.What;
        target.Clear();  // forget a linked buffer before the source goes
    }
    TQRDSQLParam self;
    self.SetName(u"Me");
    self.SetAsInteger(3);
    // Assigning a parameter to itself must not clear the name or value before they are read.
    self.Assign(&self);
    EXPECT_EQ(self.Name(), u"Me");
    EXPECT_EQ(self.AsInteger(), 3);
}

// ---- Stream forms ---------------------------------------------------------------

TEST_F(QRDSQLParamsFixture, StreamFormsByteForByte) {
    TQRDSQLParam p;
    p.SetName(u"P");
    p.SetAsInteger(5);
    EXPECT_EQ(Saved(p), ParamP5Form);

    TQRDSQLParams list;
    EXPECT_EQ(Saved(list), (Bytes{0, 0, 0, 0}));
    Add(list, u"P", 5);
    EXPECT_EQ(Saved(list), Concat({{0x01, 0x00, 0x00, 0x00}, ParamP5Form}));

    TQRDSQLParam unnamedNull;
    unnamedNull.SetDataType(bftVarchar);
    // A NULL ends after its flag 0xFF: no length and no value follow.
    EXPECT_EQ(Saved(unnamedNull), (Bytes{0, 0, 0, 0, 0x03, 0xFF}));
}

TEST_F(QRDSQLParamsFixture, LoadingReadsTheForms) {
    struct Case {
        const char* What;
        Bytes Form;
        int32_t Count;
        std::u16string FirstName;
        TQRDBaseFieldType FirstType;
        bool FirstNull;
    };
    // In the fourth row the length -2 reads as no name, and the value after it is marked present
    // with length 0, which loads as NULL. In the fifth, 3 name bytes hold one whole UTF-16 unit;
    // the spare x is consumed but dropped, so the type byte 7 is still found in its place.
    const Case cases[] = {
        {"one parameter", Concat({{1, 0, 0, 0}, ParamP5Form}), 1, u"P", bftSignedInt32, false},
        {"empty list", {0, 0, 0, 0}, 0, u"", bftUnknown, true},
        {"negative count is empty", {0xFF, 0xFF, 0xFF, 0xFF}, 0, u"", bftUnknown, true},
        {"negative name length is empty", {1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00},
         1, u"", bftSignedInt32, true},
        {"odd name byte dropped", {1, 0, 0, 0, 3, 0, 0, 0, 'Q', 0, 'x', 0x07, 0xFF}, 1, u"Q", bftSignedInt32, true},
    };
    for (const Case& c : cases) {
        TQRDSQLParams list;
        // These two entries show that loading replaces the content instead of adding to it.
        Add(list, u"Old", 1);
        Add(list, u"Older", 2);
        Load(list, c.Form);
        ASSERT_EQ(list.Count(), c.Count) << c.What;
        if (c.Count == 0) continue;
        EXPECT_EQ(list.Items(0)->Name(), c.FirstName) << c.What;
        EXPECT_EQ(list.Items(0)->NameCRC(), GetNameCRC(c.FirstName, true)) << c.What;
        EXPECT_EQ(list.Items(0)->DataType(), c.FirstType) << c.What;
        EXPECT_EQ(list.Items(0)->IsNull(), c.FirstNull) << c.What;
    }
}

TEST_F(QRDSQLParamsFixture, ListRoundTripsEveryStorageType) {
    TQRDSQLParams list;
    for (int t = bftUnknown; t <= bftBFile; ++t) {
        const auto type = static_cast<TQRDBaseFieldType>(t);
        // One present value of raw bytes and one NULL of each type, under names in
        // several scripts.
        TQRDSQLParam* present = list.AddCreated();
        present->SetName(u"\u0414\u0430\u0442\u0430_" + std::u16string(1, static_cast<char16_t>(u'A' + t)));
        // Lengths run from 1 to 7 whatever the type: t = 3 gives the 4 bytes 0x33 to 0x36. The
        // list has to carry the bytes as they are, without regard to the natural size of the type.
        Bytes raw(static_cast<size_t>(t % 7 + 1));
        for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(0x30 + t + i);
        present->SetData(raw.data(), static_cast<int32_t>(raw.size()), type, true);
        TQRDSQLParam* null = list.AddCreated();
        null->SetName(u"\u540D\u524D" + std::u16string(1, static_cast<char16_t>(u'a' + t)));
        null->Clear(type);
    }
    TQRDSQLParams copy;
    Load(copy, Saved(list));
    ASSERT_EQ(copy.Count(), list.Count());
    for (int32_t i = 0; i < list.Count(); ++i) {
        const TQRDSQLParam* a = list.Items(i);
        const TQRDSQLParam* b = copy.Items(i);
        EXPECT_EQ(b->Name(), a->Name()) << i;
        EXPECT_EQ(b->NameCRC(), a->NameCRC()) << i;
        EXPECT_EQ(b->DataType(), a->DataType()) << i;
        EXPECT_EQ(b->IsNull(), a->IsNull()) << i;
        EXPECT_EQ(BytesOf(*b), BytesOf(*a)) << i;
    }
    EXPECT_EQ(copy.GetHashValue(), list.GetHashValue());
}

TEST_F(QRDSQLParamsFixture, StreamErrors) {
    struct Case {
        const char* What;
        Bytes Form;
        int32_t Code;
        std::string Message;  // empty: only the code is checked
    };
    // The smallest parameter takes 6 bytes: 4 for the name length, 1 for the type and 1 for the
    // NULL flag. The count is checked against what is left before parameters are read, so
    // 1,000,000 asks for 6,000,000 bytes and fails. The row with the missing type byte passes that
    // check with exactly 6 left and fails later, with 10183.
    const Case cases[] = {
        {"count 1,000,000 with 10 bytes left", Concat({{0x40, 0x42, 0x0F, 0x00}, Bytes(10, 0)}), 11188,
         "Cannot read from stream. Position = 4, Stream size = 14, Block size = 6000000, Bytes Read = 10 - Native "
         "error: 11188"},
        {"short count", {1, 0}, 11188,
         "Cannot read from stream. Position = 0, Stream size = 2, Block size = 4, Bytes Read = 2 - Native error: "
         "11188"},
        {"name longer than the stream", {1, 0, 0, 0, 0x10, 0, 0, 0, 'A', 0}, 11191, ""},
        {"count 1 with 2 bytes left", {1, 0, 0, 0, 1, 0}, 11188, ""},
        {"missing type byte", {1, 0, 0, 0, 2, 0, 0, 0, 'P', 0}, 10183, ""},
        {"value claiming 1,000 bytes with 4 left", {1, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0xE8, 3, 0, 0, 1, 2, 3, 4}, 10186,
         ""},
    };
    for (const Case& c : cases) {
        TQRDSQLParams list;
        const auto raised = Raised([&] { Load(list, c.Form); });
        EXPECT_EQ(raised.code, c.Code) << c.What;
        if (!c.Message.empty()) {
            EXPECT_EQ(raised.message, c.Message) << c.What;
        }
    }
    TQRDSQLParam param;
    // A single parameter has no count in front, so the 2 bytes fall short of its 4-byte name
    // length.
    EXPECT_EQ(Raised([&] { Load(param, {1, 0}); }).code, 11191);
}

TEST_F(QRDSQLParamsFixture, LoadKeepsParametersReadBeforeAFailure) {
    // After the count 22 bytes remain, more than the 12 that two parameters need at least, so the
    // failure comes at the type byte of Q. A parameter joins the list before its bytes are read,
    // which is why the half-read Q is counted.
    const Bytes form = Concat({{2, 0, 0, 0}, ParamP5Form, {2, 0, 0, 0, 'Q', 0}});
    TQRDSQLParams list;
    EXPECT_EQ(Raised([&] { Load(list, form); }).code, 10183);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Items(0)->Name(), u"P");
    EXPECT_EQ(list.Items(0)->AsInteger(), 5);
    EXPECT_EQ(list.Items(1)->Name(), u"Q");
}

TEST_F(QRDSQLParamsFixture, WriteErrors) {
    struct Case {
        const char* What;
        int64_t Limit;
        bool WholeList;
        int32_t Code;
    };
    // The limits follow the layout: 2 cuts the 4-byte count, 4 lets the count through and stops
    // the parameter at its start, and 10 ends just behind the name P, so the type is the first
    // thing refused.
    const Case cases[] = {
        {"list count", 2, true, 11189},
        {"parameter name length", 4, true, 11193},
        {"parameter name", 6, true, 11193},
        {"value type", 10, true, 10179},
        {"parameter alone", 0, false, 11193},
    };
    for (const Case& c : cases) {
        TQRDSQLParams list;
        Add(list, u"P", 5);
        LimitedStream stream(c.Limit);
        const auto raised = Raised([&] {
            if (c.WholeList)
                list.SaveToStream(stream);
            else
                list.Items(0)->SaveToStream(stream);
        });
        EXPECT_EQ(raised.code, c.Code) << c.What;
    }
    TQRDSQLParams list;
    // An empty list still writes its 4-byte count, so it fails on a stream that takes nothing.
    LimitedStream none(0);
    EXPECT_EQ(Raised([&] { list.SaveToStream(none); }).message,
              "Cannot write to stream. Position = 0, Stream size = 0, Block size = 4, Bytes Write = 0 - Native error: "
              "11189");
}

// ---- List -------------------------------------------------------------------------

TEST_F(QRDSQLParamsFixture, LookUpByName) {
    const std::u16string selekt = u"SELEKT\u7C75\u58B7";
    // These two different names share one CRC. The look-up cases rest on that, so it is asserted
    // first.
    ASSERT_EQ(GetNameCRC(u"SELECT", true), 0x45A767E6u);
    ASSERT_EQ(GetNameCRC(selekt, true), 0x45A767E6u);

    TQRDSQLParams list;
    Add(list, u"Param1", 1);
    Add(list, u"SELECT", 2);
    Add(list, u"param1", 3);
    struct Case {
        std::u16string Name;
        int32_t Index;
    };
    // A search by name compares the text as well as the CRC, so the colliding name is not taken
    // for SELECT. Of Param1 and param1, equal apart from case, the first in the list wins.
    const Case cases[] = {
        {u"PARAM1", 0}, {u"param1", 0}, {u"Select", 1}, {selekt, -1}, {u"Param2", -1}, {u"", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(list.GetParamIndexByName(c.Name), c.Index);
        const TQRDSQLParam* found = list.GetParamByName(c.Name);
        EXPECT_EQ(found, c.Index >= 0 ? list.Items(c.Index) : nullptr);
    }
    // With the CRC alone there is no text to compare, and the first parameter with that value is
    // returned.
    EXPECT_EQ(list.FindByNameCRC(0x45A767E6u), 1);
    EXPECT_EQ(list.FindByNameCRC(GetNameCRC(u"PARAM1", true)), 0);
    EXPECT_EQ(list.FindByNameCRC(0x12345678u), -1);
}

TEST_F(QRDSQLParamsFixture, ItemsOutsideTheListRaiseTheListError) {
    TQRDSQLParams list;
    Add(list, u"A", 1);
    EXPECT_EQ(Raised([&] { list.Items(1); }).code, 11611);
    EXPECT_EQ(Raised([&] { list.Items(-1); }).code, 11611);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.AddCreated()->DataType(), bftUnknown);
}

TEST_F(QRDSQLParamsFixture, AssignCopiesEveryParameter) {
    TQRDSQLParams source;
    Add(source, u"A", 1);
    TQRDSQLParam* text = source.AddCreated();
    text->SetName(u"B");
    text->SetAsString("abc");
    source.AddCreated()->SetName(u"C");  // NULL

    TQRDSQLParams copy;
    Add(copy, u"Old", 9);
    copy.Assign(&source);
    ASSERT_EQ(copy.Count(), 3);
    // Changing the source afterwards shows whether the copy holds names and values of its own or
    // still refers to the source.
    source.Items(0)->SetAsInteger(7);
    source.Items(0)->SetName(u"Z");
    source.Items(1)->SetAsString("xyz");
    EXPECT_EQ(copy.Items(0)->Name(), u"A");
    EXPECT_EQ(copy.Items(0)->AsInteger(), 1);
    EXPECT_EQ(copy.Items(1)->AsString(), "abc");
    EXPECT_FALSE(copy.Items(1)->IsDataLinked());
    EXPECT_EQ(copy.Items(2)->Name(), u"C");
    EXPECT_TRUE(copy.Items(2)->IsNull());

    copy.Assign(&copy);
    EXPECT_EQ(copy.Count(), 3);
    const auto raised = Raised([&] { copy.Assign(nullptr); });
    EXPECT_EQ(raised.code, 12092);
    EXPECT_EQ(raised.message, "Nil pointer occured - Native error: 12092");
}

TEST_F(QRDSQLParamsFixture, HashValue) {
    TQRDSQLParams list;
    EXPECT_EQ(list.GetHashValue(), 0xF37ADE3Bu);
    Add(list, u"P", 5);
    EXPECT_EQ(list.GetHashValue(), 0xFF6A6C9Eu);
    // Names take no part; values and their order do.
    list.Items(0)->SetName(u"Other");
    EXPECT_EQ(list.GetHashValue(), 0xFF6A6C9Eu);

    TQRDSQLParams many;
    uint32_t expected = 0xF37ADE3B;
    for (int32_t i = 0; i < 300; ++i) {
        const TQRDSQLParam* p = Add(many, u"", i);
        // Repeats the list's calculation by hand: starting from the value of the empty list, the
        // hash of each parameter is mixed in together with its position, which is what makes the
        // order count.
        expected = CombineHashValues(expected, p->GetBinaryHash(), i);
    }
    EXPECT_EQ(many.GetHashValue(), expected);
}

TEST_F(QRDSQLParamsFixture, VariantExchange) {
    using platform::Variant;
    TQRDSQLParams list;
    // The shape depends on the count: Null for no parameter, the plain value for one, an array
    // from two on.
    EXPECT_TRUE(list.AsVariant().IsNull());
    Add(list, u"A", 5);
    EXPECT_EQ(list.AsVariant(), Variant::FromInt32(5));
    Add(list, u"B", 6);
    list.AddCreated()->SetAsString("x");
    EXPECT_EQ(list.AsVariant(),
              Variant::FromArray({Variant::FromInt32(5), Variant::FromInt32(6), Variant::FromAnsiString("x")}));

    struct Case {
        const char* What;
        int32_t Before;
        Variant Written;
        int32_t After;
        std::vector<int32_t> Values;  // of the first parameters
    };
    // Elements are matched by their place in the array, so one with low bound 5 still starts at
    // the first parameter. The list grows for a longer array but does not shrink for a shorter
    // one; Null is what empties it.
    const Case cases[] = {
        {"array of 3 into a list of 1", 1,
         Variant::FromArray({Variant::FromInt32(1), Variant::FromInt32(2), Variant::FromInt32(3)}), 3, {1, 2, 3}},
        {"array with low bound 5", 1, Variant::FromArray({Variant::FromInt32(8), Variant::FromInt32(9)}, 5), 2,
         {8, 9}},
        {"short array leaves extra parameters", 4, Variant::FromArray({Variant::FromInt32(4)}), 4, {4, 1, 2, 3}},
        {"scalar into an empty list", 0, Variant::FromInt32(7), 1, {7}},
        {"scalar into the first", 2, Variant::FromInt32(7), 2, {7, 1}},
        {"Null clears", 3, Variant::Null(), 0, {}},
    };
    for (const Case& c : cases) {
        TQRDSQLParams target;
        // Each value starts as its position, so untouched parameters can be told apart: after the
        // short array, 4 has replaced 0 while 1, 2 and 3 remain.
        for (int32_t i = 0; i < c.Before; ++i) Add(target, u"", i);
        target.SetAsVariant(c.Written);
        ASSERT_EQ(target.Count(), c.After) << c.What;
        for (size_t i = 0; i < c.Values.size(); ++i)
            EXPECT_EQ(target.Items(static_cast<int32_t>(i))->AsInteger(), c.Values[i]) << c.What << " " << i;
    }
}

}  // namespace
}  // namespace qrd
