// Statement parameters: names and their CRCs, the stream forms, the list's look-ups
// and the hash of the values.

#include "qr4/foundation/QR4SQLParams.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/Stream.h"
#include "platform/text/Errors.h"
#include "qr4/foundation/QR4Like.h"
#include "tests/qr4/foundation/ContainersTestSupport.h"
#include "tests/qr4/foundation/FoundationStartUp.h"

namespace qr4 {
namespace {

using test_support::Raised;
using Bytes = std::vector<uint8_t>;

// Each test body runs after StartFoundationUnits, so the tests themselves make no start-up call.
class SQLParamsTest : public ::testing::Test {
protected:
    void SetUp() override { StartFoundationUnits(); }
};

// Writes the object to a fresh memory stream and copies the bytes out. The copy is built before
// the local stream is destroyed, so the result does not depend on it.
template <class T>
Bytes Saved(const T& object) {
    platform::TMemoryStream s;
    object.SaveToStream(s);
    return Bytes(s.Memory(), s.Memory() + s.Size());
}

template <class T>
void LoadBytes(T& object, const Bytes& b) {
    platform::TMemoryStream s;
    // An empty vector may hand out a null data pointer, so nothing is written for it and the load
    // meets a stream of size 0.
    if (!b.empty()) s.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
    // Writing leaves the position behind the last byte; without this step the load would start at
    // the end and find nothing to read.
    s.SetPosition(0);
    object.LoadFromStream(s);
}

// Gives the little-endian form whatever the host's byte order: 5 becomes 05 00 00 00. The unsigned
// copy keeps the shifts plain for negative values, so -1 becomes four FF bytes.
Bytes Int32Bytes(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    return {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
            static_cast<uint8_t>(u >> 24)};
}

// AddCreated has already put the parameter in the list, so the returned pointer only serves to
// fill it in and must not be added again.
void AddInt(TQR4SQLParams& list, const std::string& name, int32_t v) {
    TQR4SQLParam* p = list.AddCreated();
    p->SetName(name);
    p->SetDataType(bftSignedInt32);
    p->SetAsInteger(v);
}

void AddText(TQR4SQLParams& list, const std::string& name, const std::string& v) {
    TQR4SQLParam* p = list.AddCreated();
    p->SetName(name);
    p->SetDataType(bftVarchar);
    p->SetAsString(v);
}

// Sets neither a type nor a value, so the parameter stays the unknown-typed NULL that AddCreated
// made.
void AddNull(TQR4SQLParams& list, const std::string& name) { list.AddCreated()->SetName(name); }

// ---- One parameter -----------------------------------------------------------------

TEST_F(SQLParamsTest, NameSetsTheCRCOfTheUpperCasedName) {
    TQR4SQLParam p;
    EXPECT_EQ(p.NameCRC(), 0u);
    p.SetName("id");
    EXPECT_EQ(p.Name(), "id");
    // The name keeps the case it was given, while its CRC is that of "ID"; names that differ only
    // in case therefore share one CRC.
    EXPECT_EQ(p.NameCRC(), GetNameCRC("ID", false));
    // Clearing the name must also reset the CRC to the 0 of a new parameter, not leave the old one
    // behind.
    p.SetName("");
    EXPECT_EQ(p.NameCRC(), 0u);
}

TEST_F(SQLParamsTest, ParameterStreamFormsGoldenBytes) {
    TQR4SQLParams list;
    AddInt(list, "ID", 5);
    AddNull(list, "N");
    AddInt(list, "", 7);
    // The form is a 4-byte name length, the name, a type byte and a NULL byte, then a 4-byte value
    // size and the value. For "ID" = 5 that is 4 + 2 + 1 + 1 + 4 + 4 = 16 bytes; without a name it
    // is 14, and the NULL parameter "N" takes 7.
    struct Case {
        int32_t Index;
        Bytes Expected;
    } cases[] = {
        {0, {0x02, 0x00, 0x00, 0x00, 0x49, 0x44, 0x07, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00}},
        // A NULL parameter ends after its NULL byte.
        {1, {0x01, 0x00, 0x00, 0x00, 0x4E, 0x00, 0xFF}},
        // An empty name: NameLength 0 and no name bytes.
        {2, {0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x04, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        const TQR4SQLParam& p = *list.Items(c.Index);
        EXPECT_EQ(Saved(p), c.Expected) << c.Index;
        TQR4SQLParam back;
        // The old name shows that loading replaces what was there: the case with an empty name
        // must end with no name and CRC 0, not with "OLD".
        back.SetName("OLD");
        LoadBytes(back, c.Expected);
        EXPECT_EQ(back.Name(), p.Name());
        EXPECT_EQ(back.NameCRC(), p.NameCRC());
        EXPECT_EQ(back.DataType(), p.DataType());
        EXPECT_EQ(back.IsNull(), p.IsNull());
        if (!p.IsNull()) {
            EXPECT_EQ(back.AsInteger(), p.AsInteger());
        }
    }
}

TEST_F(SQLParamsTest, AssignTakesTheNameOnlyFromAParameter) {
    TQR4SQLParam source;
    source.SetName("Src");
    source.SetDataType(bftSignedInt32);
    source.SetAsInteger(9);
    TQR4SQLParam target;
    target.SetName("Dst");
    target.Assign(source, true);
    EXPECT_EQ(target.Name(), "Src");
    EXPECT_EQ(target.NameCRC(), source.NameCRC());
    EXPECT_EQ(target.AsInteger(), 9);

    // A plain variant has no name to give, so assigning it changes the value to 3 and leaves "Src"
    // from the earlier assignment in place.
    TQR4Variant plain(bftSignedInt32);
    plain.SetAsInteger(3);
    target.Assign(plain, true);
    EXPECT_EQ(target.Name(), "Src");
    EXPECT_EQ(target.AsInteger(), 3);
}

// ---- The list ----------------------------------------------------------------------

TEST_F(SQLParamsTest, AddCreatedAppendsAnUnnamedNullUnknown) {
    TQR4SQLParams list;
    TQR4SQLParam* p = list.AddCreated();
    EXPECT_EQ(list.Count(), 1);
    // The returned pointer is the list's own item, not a copy, which is what lets the helpers
    // above fill it in after the call.
    EXPECT_EQ(list.Items(0), p);
    EXPECT_EQ(p->Name(), "");
    EXPECT_TRUE(p->IsNull());
    EXPECT_EQ(p->DataType(), bftUnknown);
}

TEST_F(SQLParamsTest, ItemsOutsideTheListRaiseTheListError) {
    TQR4SQLParams list;
    AddInt(list, "A", 1);
    // With one item, -1 and 1 are the nearest indexes outside the list on either side.
    for (int32_t index : {-1, 1}) EXPECT_THROW(list.Items(index), platform::EListError) << index;
}

TEST_F(SQLParamsTest, LookUpsByNameAndByNameCRC) {
    TQR4SQLParams list;
    AddInt(list, "X", 1);
    AddInt(list, "ID", 2);
    AddInt(list, "id", 3);
    // The look-up ignores case and returns the first match: "id" gives item 1, named "ID",
    // although item 2 has exactly the spelling asked for.
    EXPECT_EQ(list.GetParamByName("id"), list.Items(1));
    EXPECT_EQ(list.GetParamByName("Id"), list.Items(1));
    EXPECT_EQ(list.GetParamByName("missing"), nullptr);

    TQR4SQLParams lower;
    AddInt(lower, "a", 1);
    AddInt(lower, "id", 2);
    // The stored name is in lower case, yet the CRC of "ID" finds it, because the CRC comes from
    // the upper-cased name. This look-up returns an index, so a miss is -1 and not a null pointer.
    EXPECT_EQ(lower.FindByNameCRC(GetNameCRC("ID")), 1);
    EXPECT_EQ(lower.FindByNameCRC(GetNameCRC("NONE")), -1);
}

TEST_F(SQLParamsTest, LookUpByNameIgnoresTheCaseOfAccentedLetters) {
    TQR4SQLParams list;
    AddInt(list, "\xC9T\xC9", 1);  // "ÉTÉ" in the ANSI code page
    // The bytes C9 and E9 must compare as one letter, so folding only A to Z would not be enough
    // here.
    EXPECT_EQ(list.GetParamByName("\xE9t\xE9"), list.Items(0));
}

TEST_F(SQLParamsTest, AssignCopiesNamesAndValues) {
    TQR4SQLParams source;
    AddInt(source, "A", 1);
    AddText(source, "B", "bee");
    AddNull(source, "C");
    TQR4SQLParams target;
    // The target starts with one parameter and the source has three, so the assignment has to
    // replace the contents and change the length.
    AddInt(target, "OLD", 9);
    target.Assign(source);
    ASSERT_EQ(target.Count(), 3);
    // Comparing the stream forms checks count, names, types, NULL flags and values in one step.
    EXPECT_EQ(Saved(target), Saved(source));
    // Copies, not links: the source's values may go.
    source.Clear();
    EXPECT_EQ(target.Items(1)->AsString(), "bee");
}

// A list of the same length takes the source's parameters in place: names (and their
// CRCs), types, NULL flags and values all come from the source, in any mix of kinds.
TEST_F(SQLParamsTest, AssignOverAListOfTheSameLengthCopiesInPlace) {
    TQR4SQLParams source;
    AddInt(source, "A", 1);
    AddText(source, "B", "a longer text than before");
    AddNull(source, "C");
    TQR4SQLParams target;
    // Each place changes its kind: text becomes an integer, a NULL becomes a longer text and an
    // integer becomes a NULL.
    AddText(target, "X", "xx");
    AddNull(target, "B");
    AddInt(target, "c", 7);
    // Kept to show that the parameter object itself is reused; a list that was cleared and
    // refilled would not promise the same address.
    const TQR4SQLParam* first = target.Items(0);
    target.Assign(source);
    ASSERT_EQ(target.Count(), 3);
    EXPECT_EQ(target.Items(0), first);
    EXPECT_EQ(Saved(target), Saved(source));
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(target.Items(i)->NameCRC(), source.Items(i)->NameCRC()) << i;
    EXPECT_EQ(target.GetParamByName("a"), target.Items(0));
    EXPECT_TRUE(target.Items(2)->IsNull());
    source.Clear();
    EXPECT_EQ(target.Items(1)->AsString(), "a longer text than before");
}

TEST_F(SQLParamsTest, ListStreamFormRoundTrips) {
    TQR4SQLParams list;
    AddInt(list, "ID", 5);
    AddText(list, "Name", "abc");
    AddNull(list, "");
    const Bytes bytes = Saved(list);
    // The list's form is a 4-byte count followed by each parameter's own form, with nothing in
    // between.
    Bytes expected = Int32Bytes(3);
    for (int32_t i = 0; i < 3; ++i) {
        const Bytes one = Saved(*list.Items(i));
        expected.insert(expected.end(), one.begin(), one.end());
    }
    EXPECT_EQ(bytes, expected);
    TQR4SQLParams back;
    LoadBytes(back, bytes);
    EXPECT_EQ(Saved(back), bytes);
    // The CRC is not part of the stream form, so loading has to work it out again from the name.
    EXPECT_EQ(back.Items(1)->NameCRC(), GetNameCRC("NAME"));
}

// The order of the values matters, as the last two rows show, and a NULL counts as a value: a list
// of one NULL does not hash to the 0 of an empty list.
TEST_F(SQLParamsTest, HashOfTheValues) {
    struct Case {
        const char* Label;
        void (*Fill)(TQR4SQLParams&);
        uint32_t Expected;
    } cases[] = {
        {"[]", [](TQR4SQLParams&) {}, 0x00000000u},
        {"[5]", [](TQR4SQLParams& l) { AddInt(l, "A", 5); }, 0xA0E755D4u},
        {"[NULL]", [](TQR4SQLParams& l) { AddNull(l, "A"); }, 0xFF4410E2u},
        {"[5, abc]", [](TQR4SQLParams& l) { AddInt(l, "A", 5); AddText(l, "B", "abc"); }, 0x8A1D19BDu},
        {"[abc, 5]", [](TQR4SQLParams& l) { AddText(l, "A", "abc"); AddInt(l, "B", 5); }, 0xF1FA314Du},
    };
    for (const auto& c : cases) {
        TQR4SQLParams list;
        c.Fill(list);
        EXPECT_EQ(list.GetHashValue(), c.Expected) << c.Label;
    }
}

TEST_F(SQLParamsTest, NamesDoNotEnterTheHash) {
    TQR4SQLParams a;
    AddInt(a, "A", 5);
    AddText(a, "B", "abc");
    TQR4SQLParams b;
    AddInt(b, "OTHER", 5);
    AddText(b, "NAMES", "abc");
    EXPECT_EQ(a.GetHashValue(), b.GetHashValue());
}

// ---- Refused streams ---------------------------------------------------------------

TEST_F(SQLParamsTest, CountTheStreamCannotHoldIsRefusedBeforeTheListIsCleared) {
    // A parameter takes at least 6 bytes (name length, type and NULL byte), so a count of 1000000
    // needs 6000000. Only 30 bytes follow the count, hence position 4 and size 34 in the message.
    Bytes bytes = Int32Bytes(1000000);
    bytes.resize(bytes.size() + 30, 0);
    TQR4SQLParams list;
    AddInt(list, "KEEP", 1);
    const auto e = Raised([&] { LoadBytes(list, bytes); });
    EXPECT_EQ(e.Code, 11188);
    EXPECT_EQ(e.Message,
              "Cannot read from stream. Position = 4, Stream size = 34, Block size = 6000000, "
              "Bytes Read = 30 - Native error: 11188");
    // The check comes before the clearing, so a refused count leaves the old contents usable.
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Items(0)->Name(), "KEEP");
}

TEST_F(SQLParamsTest, NameLengthsRefusedBeforeAnythingIsAllocated) {
    struct Case {
        Bytes Stream;
        int32_t Code;
        std::string Message;
    } cases[] = {
        {Int32Bytes(-1), 11191, "Invalid data size = -1 - Native error: 11191"},
        {Int32Bytes(1000), 11191,
         "Cannot read from stream. Position = 4, Stream size = 4, Block size = 1000, Bytes Read = 0 - "
         "Native error: 11191"},
        {Bytes{0x01, 0x00}, 11190,
         "Cannot read from stream. Position = 0, Stream size = 2, Block size = 4, Bytes Read = 2 - "
         "Native error: 11190"},
    };
    for (const auto& c : cases) {
        TQR4SQLParam p;
        const auto e = Raised([&] { LoadBytes(p, c.Stream); });
        EXPECT_EQ(e.Code, c.Code);
        EXPECT_EQ(e.Message, c.Message);
    }
}

TEST_F(SQLParamsTest, ListThatFailsWhileLoadingKeepsTheParametersReadSoFar) {
    TQR4SQLParams source;
    AddInt(source, "A", 1);
    AddInt(source, "B", 2);
    Bytes bytes = Saved(source);
    bytes.resize(bytes.size() - 3);  // the second value is cut short
    TQR4SQLParams list;
    EXPECT_NE(Raised([&] { LoadBytes(list, bytes); }).Code, 0);
    // At least one, not exactly one: the test leaves open whether the half-read second parameter
    // stays in the list.
    ASSERT_GE(list.Count(), 1);
    EXPECT_EQ(list.Items(0)->Name(), "A");
    EXPECT_EQ(list.Items(0)->AsInteger(), 1);
}

TEST_F(SQLParamsTest, WriteFailuresCarryTheirStepCodes) {
    TQR4SQLParams list;
    AddInt(list, "ID", 5);
    struct Case {
        int64_t Limit;
        int32_t Code;
    } cases[] = {{0, 11189}, {4, 11192}, {8, 11193}};
    for (const auto& c : cases) {
        // Takes only the bytes that fit below the limit and reports the smaller number instead of
        // raising, so the error has to come from the code that called Write.
        class Short : public platform::TMemoryStream {
        public:
            explicit Short(int64_t limit) : FLimit(limit) {}
            int64_t Write(const void* Buffer, int64_t Count) override {
                // Held at 0 so that a position beyond the limit cannot give a negative count.
                const int64_t room = std::max<int64_t>(0, FLimit - Position());
                return platform::TMemoryStream::Write(Buffer, std::min(Count, room));
            }

        private:
            int64_t FLimit;
        } stream(c.Limit);
        EXPECT_EQ(Raised([&] { list.SaveToStream(stream); }).Code, c.Code) << c.Limit;
    }
}

}  // namespace
}  // namespace qr4
