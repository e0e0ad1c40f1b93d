// Key layouts and their comparison, key paths and the key path cache.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/text/Collation.h"
#include "qr4/foundation/QR4Memory.h"
#include "qr4/foundation/QR4Types.h"
#include "qr4/storage/tables/QR4BTreeIndexKey.h"
#include "tests/qr4/core/base/CoreTestSupport.h"
#include "tests/qr4/storage/tables/BTreeSupport.h"

namespace qr4 {
namespace {

using core_test::Error;
using core_test::ErrorOf;
using core_test::Hex;

// One key part's value: NULL, or its value bytes.
struct TPartValue {
    // Decides the part's first byte in the key: KeyOf writes 1 there for NULL and 0 for a value.
    bool Null = false;
    // Must not be longer than the part's value area, since KeyOf copies these bytes without a
    // length check.
    std::vector<uint8_t> Bytes;
};

TPartValue Null() { return {true, {}}; }
TPartValue Int32(int32_t v) {
    std::vector<uint8_t> b(4);
    qr4_btree_node::WriteInt32(b.data(), v);
    return {false, b};
}
// The cast keeps the four bytes and changes just their reading: 3000000000 passes through as
// -1294967296, and an unsigned part reads it back as 3000000000.
TPartValue UInt32(uint32_t v) { return Int32(static_cast<int32_t>(v)); }
TPartValue Text(const std::string& s) { return {false, std::vector<uint8_t>(s.begin(), s.end())}; }
// Copies the bit pattern rather than converting the number, so a NaN reaches the comparison as a
// NaN.
TPartValue Double(double v) {
    std::vector<uint8_t> b(8);
    std::memcpy(b.data(), &v, 8);
    return {false, b};
}
// Joins the two integers into one eight-byte value with the date in front, matching the eight
// value bytes of a bftDateTime part.
TPartValue DateTime(int32_t date, int32_t time) {
    TPartValue d = Int32(date);
    TPartValue t = Int32(time);
    d.Bytes.insert(d.Bytes.end(), t.Bytes.begin(), t.Bytes.end());
    return d;
}

// A key image of exactly KeySize bytes; value bytes past the given ones stay as Fill.
std::vector<uint8_t> KeyOf(const TQR4BTreeKeyRef& keys, const std::vector<TPartValue>& values, uint8_t fill = 0) {
    std::vector<uint8_t> key(static_cast<size_t>(keys.KeySize()), fill);
    // Values pair with parts by position. Fewer values than parts leave the remaining parts as
    // fill bytes; more values than parts would index past Parts.
    for (size_t i = 0; i < values.size(); ++i) {
        const TQR4KeyPart& part = keys.Parts[i];
        key[static_cast<size_t>(part.OffsetInKeyBuffer)] = values[i].Null ? 1 : 0;
        // Part.Size counts the null byte, so the value area starts one byte after the part's
        // offset and is Size - 1 bytes long.
        std::memset(key.data() + part.OffsetInKeyBuffer + 1, fill, static_cast<size_t>(part.Size - 1));
        // A NULL and an empty text have no bytes, and data() of an empty vector may be a null
        // pointer, which memcpy must not be given even for a length of zero.
        if (!values[i].Bytes.empty())
            std::memcpy(key.data() + part.OffsetInKeyBuffer + 1, values[i].Bytes.data(), values[i].Bytes.size());
    }
    return key;
}

// One AddPart call in table form. MemorySize covers the value bytes alone; the null byte is added
// to it in the key.
struct TPartSpec {
    TQR4BaseFieldType Type;
    int32_t MemorySize;
    bool Descending = false;
    bool CaseInsensitive = false;
};

// A row of the comparison table. The last two members have defaults, so a row that compares all
// parts with zero fill simply ends at Expected.
struct TCompareCase {
    const char* Name;
    std::vector<TPartSpec> Parts;
    std::vector<TPartValue> Key1;
    std::vector<TPartValue> Key2;
    int32_t Expected;
    int32_t CompareCount = -1;  // -1: all parts
    uint8_t Fill2 = 0;          // the second key's unused value bytes
};

// The rows fix the order: NULL sorts before a value, and descending flips that too. NaN equals
// itself and sorts above 1e308, which plain floating-point comparison would not give. Texts follow
// the collation and not their bytes: 0xE9 sorts before 'f' (0x66), and "ABC" after "abc" when case
// counts.
TEST(QR4BTreeKeyRef, ComparesKeysPartByPart) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // In the row with name and id, the names tie without case, so 1 against 2 decides; that is -1
    // ascending and 1 once the descending flag has flipped it. The count rows show the limits: 7
    // acts as both parts, while -3 acts as 0 and makes different keys equal.
    const std::vector<TCompareCase> cases = {
        {"null vs null", {{bftSignedInt32, 4}}, {Null()}, {Null()}, 0},
        {"null vs 5", {{bftSignedInt32, 4}}, {Null()}, {Int32(5)}, -1},
        {"5 vs null", {{bftSignedInt32, 4}}, {Int32(5)}, {Null()}, 1},
        {"null vs 5 descending", {{bftSignedInt32, 4, true}}, {Null()}, {Int32(5)}, 1},
        {"nulls with different bytes", {{bftSignedInt32, 4}}, {Null()}, {Null()}, 0, -1, 0x5A},
        {"ABC vs abc case-insensitive", {{bftVarchar, 10, false, true}}, {Text("ABC")}, {Text("abc")}, 0},
        {"ABC vs abc case-sensitive", {{bftVarchar, 10}}, {Text("ABC")}, {Text("abc")}, 1},
        {"e acute vs f", {{bftChar, 4}}, {Text("\xE9")}, {Text("f")}, -1},
        {"int 3e9 vs 1 unsigned", {{bftUnsignedInt32, 4}}, {UInt32(3000000000u)}, {UInt32(1)}, 1},
        {"date-time", {{bftDateTime, 8}}, {DateTime(5, 100)}, {DateTime(6, 0)}, -1},
        {"NaN vs 1e308", {{bftDouble, 8}}, {Double(nan)}, {Double(1.0e308)}, 1},
        {"NaN vs NaN", {{bftDouble, 8}}, {Double(nan)}, {Double(nan)}, 0},
        {"1e308 vs NaN", {{bftDouble, 8}}, {Double(1.0e308)}, {Double(nan)}, -1},
        {"name ci, id descending", {{bftVarchar, 10, false, true}, {bftSignedInt32, 4, true}},
         {Text("abc"), Int32(1)}, {Text("ABC"), Int32(2)}, 1},
        {"count 1", {{bftSignedInt32, 4}, {bftVarchar, 4}}, {Int32(1), Text("x")}, {Int32(1), Text("y")}, 0, 1},
        {"count 7 clamped", {{bftSignedInt32, 4}, {bftVarchar, 4}}, {Int32(1), Text("x")}, {Int32(1), Text("y")}, -1,
         7},
        {"count 0", {{bftSignedInt32, 4}}, {Int32(1)}, {Int32(2)}, 0, 0},
        {"count -3 clamped", {{bftSignedInt32, 4}}, {Int32(1)}, {Int32(2)}, 0, -3},
    };
    for (const TCompareCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TQR4BTreeKeyRef keys;
        for (const TPartSpec& p : c.Parts) keys.AddPart(p.Type, p.MemorySize, p.Descending, p.CaseInsensitive);
        const std::vector<uint8_t> a = KeyOf(keys, c.Key1);
        // Only the second key takes the row's fill. With 0x5A, two NULL parts differ in their
        // value bytes and must still compare as equal.
        const std::vector<uint8_t> b = KeyOf(keys, c.Key2, c.Fill2);
        // Because -1 stands for all parts here, the row for a negative count uses -3 to get a
        // negative number through to CompareKeys.
        const int32_t count = c.CompareCount == -1 ? keys.PartCount() : c.CompareCount;
        EXPECT_EQ(keys.CompareKeys(a.data(), b.data(), count), c.Expected);
    }
}

// Some collations give a hyphen little or no weight. If that reached the keys, "a-b" and "ab"
// would be taken for the same key.
TEST(QR4BTreeKeyRef, PunctuationIsNotIgnored) {
    TQR4BTreeKeyRef keys;
    keys.AddPart(bftVarchar, 10, false, true);
    const auto a = KeyOf(keys, {Text("a-b")});
    const auto b = KeyOf(keys, {Text("ab")});
    EXPECT_NE(keys.CompareKeys(a.data(), b.data()), 0);
}

TEST(QR4BTreeKeyRef, ATextPartWithoutTerminatorIsReadOnlyWithinThePart) {
    // The text first, then another part; and the text last in a buffer of exactly the
    // key's size, where a read past the part would leave the buffer.
    TQR4BTreeKeyRef first;
    // Ten characters fill all ten value bytes and leave no room for a zero. The next byte is the
    // integer's null byte, 1 in the first key and 0 in the second, so a read that ran on would see
    // two different texts instead of a tie decided by NULL against 5.
    first.AddPart(bftChar, 10);
    first.AddPart(bftSignedInt32, 4);
    const auto a = KeyOf(first, {Text("aaaaaaaaaa"), Null()});
    const auto b = KeyOf(first, {Text("aaaaaaaaaa"), Int32(5)});
    EXPECT_EQ(first.CompareKeys(a.data(), b.data()), -1);

    // The key is 5 + 11 = 16 bytes, and the text's last character is the last byte of the vector.
    TQR4BTreeKeyRef last;
    last.AddPart(bftSignedInt32, 4);
    last.AddPart(bftChar, 10);
    const auto c = KeyOf(last, {Int32(1), Text("bbbbbbbbbb")});
    const auto d = KeyOf(last, {Int32(1), Text("bbbbbbbbbc")});
    EXPECT_EQ(last.CompareKeys(c.data(), d.data()), -1);
    // Equal texts make the comparison go through to the end of the part, where no zero stops it.
    EXPECT_EQ(last.CompareKeys(c.data(), c.data()), 0);
}

// A text shorter than its part ended by its zero, with other bytes after it.
TPartValue AfterZero(const std::string& s, size_t part) {
    // For "ab" in a part of 4 the result is 'a', 'b', 0, 'Q'. A text that already fills the part
    // gets no zero and stays as it is.
    TPartValue v = Text(s);
    if (v.Bytes.size() < part) v.Bytes.push_back(0);
    v.Bytes.resize(part, 'Q');
    return v;
}

// Two text parts (like CITY, NAME) of random texts, ASCII or not, filling their part or
// not: the key order is the collator's order of the first text, then of the second.
TEST(QR4BTreeKeyRef, TextPartsCompareAsTheCollatorOrdersTheirTexts) {
    // The sets mix letter case, spaces, hyphens, apostrophes and bytes above 0x7F, where collation
    // order and byte order part ways.
    const std::string alphabets[] = {"aAbB -", "city01", "eE\xE9\xC9'", "zZ9_\x80\xFF", "nN~!"};
    const TQR4BaseFieldType types[] = {bftVarchar, bftChar};
    // The fixed seed gives the same texts in each run, so a failing pair can be reproduced.
    std::mt19937 random(31);
    auto text = [&random](const std::string& alphabet, size_t most) {
        // Lengths run from 0 to most inclusive, so empty texts and texts without a terminator both
        // occur.
        std::string t(random() % (most + 1), ' ');
        for (char& c : t) c = alphabet[random() % alphabet.size()];
        return t;
    };
    for (const std::string& alphabet : alphabets)
        for (TQR4BaseFieldType type : types)
            for (int mode = 0; mode < 4; ++mode) {
                // Bit 0 of mode turns case-insensitivity on and bit 1 the descending order, so the
                // four modes cover each combination for the first part.
                const bool ci = (mode & 1) != 0, descending = (mode & 2) != 0;
                TQR4BTreeKeyRef keys;
                keys.AddPart(type, 4, descending, ci);
                // The second part has the opposite case rule and stays ascending. A flag applied
                // to the wrong part would therefore change the result.
                keys.AddPart(type, 6, false, !ci);
                for (int i = 0; i < 500; ++i) {
                    const std::string a1 = text(alphabet, 4), a2 = text(alphabet, 6);
                    // One pair in three or so shares its first text. Without that, longer random
                    // texts would seldom tie and the second part would rarely decide.
                    const std::string b1 = random() % 3 == 0 ? a1 : text(alphabet, 4), b2 = text(alphabet, 6);
                    // The expected result is built as the key should be: the first text decides,
                    // flipped when descending, and the second is consulted on a tie alone, without
                    // a flip.
                    int expected = platform::CompareTextAnsi(a1, b1, ci);
                    if (descending) expected = -expected;
                    if (expected == 0) expected = platform::CompareTextAnsi(a2, b2, !ci);
                    const auto a = KeyOf(keys, {Text(a1), Text(a2)});
                    // The first key has zeros after its texts and the second has 'Q' bytes after
                    // the terminator, so equal texts compare equal only if the bytes behind the
                    // zero are ignored.
                    const auto b = KeyOf(keys, {AfterZero(b1, 4), AfterZero(b2, 6)});
                    ASSERT_EQ(keys.CompareKeys(a.data(), b.data()), expected)
                        << a1 << "," << a2 << " | " << b1 << "," << b2;
                    // Swapping the keys must give the exact opposite, which an ordering needs for
                    // sorted pages and searches to work.
                    ASSERT_EQ(keys.CompareKeys(b.data(), a.data()), -expected);
                }
            }
}

TEST(QR4BTreeKeyRef, ABlobPartCannotBeCompared) {
    TQR4BTreeKeyRef keys;
    keys.AddPart(bftBlob, 4);
    const auto a = KeyOf(keys, {Int32(1)});
    // The key is compared with itself, so the error comes from the part's type and not from a
    // difference in the values.
    EXPECT_EQ(ErrorOf([&] { keys.CompareKeys(a.data(), a.data()); }),
              Error(30047, "Unknown DataType: 'BLOB'"));
}

TEST(QR4BTreeKeyRef, AssignLaysOutThePartsFromTheFields) {
    // The index names its columns in the opposite order to the table's fields, so a part's
    // position and its FieldNo differ: part 0 is field 1 and part 1 is field 0.
    btree_test::TBTreeFixture f({{"A", bftVarchar, 20}, {"N", bftSignedInt32, 0}},
                                {{"N", true}, {"A", false, true}});
    const TQR4BTreeKeyRef& keys = f.Index->KeyRef();
    ASSERT_EQ(keys.PartCount(), 2);
    // The integer takes a null byte and 4 value bytes. The text column of 20 takes a null byte and
    // 21 value bytes.
    EXPECT_EQ(keys.KeySize(), 5 + 22);
    // A reference here is a record id: four bytes of page number and two of item number.
    EXPECT_EQ(keys.ReferenceSize(), 6);
    EXPECT_FALSE(keys.KeyIsReference());
    EXPECT_EQ(keys.CompareFieldCount(), 2);
    const TQR4KeyPart& n = keys.Parts[0];
    EXPECT_EQ(n.FieldNo, 1);
    EXPECT_EQ(n.OffsetInKeyBuffer, 0);
    EXPECT_EQ(n.Size, 5);
    EXPECT_EQ(n.DataType, bftSignedInt32);
    EXPECT_TRUE(n.Descending);
    const TQR4KeyPart& a = keys.Parts[1];
    EXPECT_EQ(a.FieldNo, 0);
    EXPECT_EQ(a.OffsetInKeyBuffer, 5);
    // The offset into the record comes from the table's own field layout, and is unrelated to the
    // part's offset in the key.
    EXPECT_EQ(a.OffsetInRecordBuffer, f.Table->Fields().GetItem(0)->MemoryOffset);
    EXPECT_TRUE(a.CaseInsensitive);

    TQR4IndexDef missing;
    missing.SetName("IX2");
    missing.SetColumnCount(1);
    missing.GetColumn(0).FieldName = "NOPE";
    TQR4BTreeKeyRef other;
    // The column is looked up by name in the table, so an unknown name fails in Assign, before a
    // key could be built from it. A null table is refused with its own error code.
    EXPECT_EQ(ErrorOf([&] { other.Assign(missing, f.Table.get()); }),
              Error(20043, "Cannot find index field 'NOPE'"));
    EXPECT_EQ(ErrorOf([&] { other.Assign(missing, nullptr); }), Error(20044, "Pointer is nil"));
}

TEST(QR4BTreeKeyRef, MakesKeysAndZeroesNullParts) {
    btree_test::TBTreeFixture f;
    const TQR4BTreeKeyRef& keys = f.Index->KeyRef();
    // The buffer arrives zero-filled and belongs to the caller, who gives it back through
    // FreeAndNilKeyBuffer.
    uint8_t* key = keys.AllocKeyBuffer();
    EXPECT_EQ(core_test::Bytes(key, key + 5), Hex("00 00 00 00 00"));
    f.Record->SetInt(0, 7);
    keys.MakeKeyFromRecordBuffer(f.Record->Data(), key);
    EXPECT_EQ(core_test::Bytes(key, key + 5), Hex("00 07 00 00 00"));
    f.Record->SetNull(0);
    keys.MakeKeyFromRecordBuffer(f.Record->Data(), key);
    // The buffer still held the 7 of the previous key. Clearing the value bytes gives all NULL
    // parts the same image, whatever was there before.
    EXPECT_EQ(core_test::Bytes(key, key + 5), Hex("01 00 00 00 00"));
    // The pointer is passed by reference and set to null, so the caller is not left with a pointer
    // to freed memory.
    keys.FreeAndNilKeyBuffer(key);
    EXPECT_EQ(key, nullptr);
}

// A key image of an operation lies in the object up to its inline size and comes from
// the memory manager beyond it; either way it starts zero-filled over the whole key.
TEST(QR4IndexKey, SmallKeysNeedNoAllocation) {
    struct TCase {
        int32_t MemoryDataSize;  // of the one part; the key is one byte more
        int64_t Allocations;
    };
    // The two middle sizes sit on the boundary. InlineSize - 1 value bytes plus the null byte just
    // fill the inline room; one more value byte makes the key too large and costs one allocation.
    const TCase cases[] = {{0, 0}, {4, 0}, {TQR4IndexKey::InlineSize - 1, 0}, {TQR4IndexKey::InlineSize, 1},
                           {1000, 1}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.MemoryDataSize);
        TQR4BTreeKeyRef keys;
        keys.AddPart(bftBytes, c.MemoryDataSize);
        // The counters belong to the shared memory manager, so the test compares differences and
        // not totals.
        const int64_t allocsBefore = MemoryManager->AllocMemCallCount();
        const int64_t freesBefore = MemoryManager->FreeMemCallCount();
        {
            TQR4IndexKey key(keys);
            EXPECT_EQ(MemoryManager->AllocMemCallCount() - allocsBefore, c.Allocations);
            const std::vector<uint8_t> zeros(static_cast<size_t>(keys.KeySize()), 0);
            EXPECT_EQ(core_test::Bytes(key.Data(), key.Data() + keys.KeySize()), zeros);
            std::memset(key.Data(), 0xA5, static_cast<size_t>(keys.KeySize()));
        }
        // Read after the inner block, when the key's destructor has run: each allocation must be
        // matched by one free, and an inline key must free nothing.
        EXPECT_EQ(MemoryManager->FreeMemCallCount() - freesBefore, c.Allocations);
    }
}

// A key image made anew, whatever the bytes its place held before, is zero over the
// whole key, for keys of up to and past the short fill.
TEST(QR4IndexKey, StartsZeroOverTheWholeKeyAfterADirtiedOne) {
    // Keys of 1 to 41 bytes, counting the null byte, so lengths that are not a multiple of a
    // machine word are covered too.
    for (int32_t size = 0; size <= 40; ++size) {
        SCOPED_TRACE(size);
        TQR4BTreeKeyRef keys;
        keys.AddPart(bftBytes, size);
        const std::vector<uint8_t> zeros(static_cast<size_t>(keys.KeySize()), 0);
        // The second round constructs its key after the first was overwritten. It will usually get
        // the same stack place, so bytes the constructor fails to clear show up as 0xA5.
        for (int round = 0; round < 2; ++round) {
            TQR4IndexKey key(keys);
            EXPECT_EQ(core_test::Bytes(key.Data(), key.Data() + keys.KeySize()), zeros);
            // Writing InlineSize bytes stays in bounds either way: an inline key has that much
            // room, and an allocated one is larger still.
            std::memset(key.Data(), 0xA5, TQR4IndexKey::InlineSize);
        }
    }
}

// The key of a record buffer against the reference: each part's null byte from the
// field's bit of the null bitmap (GetBufferBit), then its value bytes or zeros.
TEST(QR4BTreeKeyRef, MakesEachPartFromTheNullBitAndTheFieldBytesAsTheReference) {
    struct TCase {
        const char* Name;
        std::vector<int32_t> Sizes;  // memory data size of each part, fields 0, 3, 9, 17, ...
    };
    const TCase cases[] = {{"one integer", {4}},
                           {"one large integer", {8}},
                           {"small numbers", {1, 2}},
                           {"a text of 40", {41}},
                           {"mixed parts past the first bitmap byte", {4, 8, 41, 2, 1, 12, 4}},
                           {"an empty part", {0, 4}}};
    std::mt19937 g(5);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TQR4BTreeKeyRef keys;
        int32_t offset = 8;  // after the null bitmap
        for (size_t i = 0; i < c.Sizes.size(); ++i) {
            // The formula gives field numbers 0, 3, 6, 14, 17, 20 and 28 for seven parts. They are
            // spread over several bitmap bytes and leave gaps, so a part's index cannot pass for
            // its field number.
            keys.AddPart(bftBytes, c.Sizes[i], false, false, offset, static_cast<int32_t>(i * 3 + i / 3 * 5));
            offset += c.Sizes[i];
        }
        // Each value is a pattern of three bits, and part i follows bit i % 3. With nulls = 5,
        // parts 0, 2, 3, 5 and 6 are NULL while 1 and 4 hold values.
        for (uint32_t nulls = 0; nulls < 8; ++nulls) {
            std::vector<uint8_t> record(static_cast<size_t>(offset) + 8);
            // The bitmap is filled with random bytes as well. Just the bits of the key's fields
            // are set afterwards, so reading a neighbouring bit would give a wrong null byte in
            // some of the records.
            for (uint8_t& b : record) b = static_cast<uint8_t>(g());
            for (size_t i = 0; i < keys.Parts.size(); ++i)
                SetBufferBit(((nulls >> (i % 3)) & 1) != 0, keys.Parts[i].FieldNo, record.data());
            // The two images start from different fills, 0x5A here and 0xA5 for the real key, so a
            // byte that neither side writes shows up as a difference.
            std::vector<uint8_t> expected(static_cast<size_t>(keys.KeySize()), 0x5A);
            for (const TQR4KeyPart& part : keys.Parts) {
                uint8_t* at = expected.data() + part.OffsetInKeyBuffer;
                const bool isNull = GetBufferBit(part.FieldNo, record.data());
                at[0] = isNull ? 1 : 0;
                for (int32_t b = 1; b < part.Size; ++b)
                    at[b] = isNull ? 0 : record[static_cast<size_t>(part.OffsetInRecordBuffer + b - 1)];
            }
            std::vector<uint8_t> key(static_cast<size_t>(keys.KeySize()), 0xA5);
            keys.MakeKeyFromRecordBuffer(record.data(), key.data());
            EXPECT_EQ(key, expected) << nulls;
        }
    }
}

// ---- Key paths ----

TQR4KeyPath PathOf(const std::vector<TQR4KeyPathItem>& items) {
    // Items go in from the root down to the leaf. After the last AddItem the path's level stands
    // one past that item.
    TQR4KeyPath path;
    for (const TQR4KeyPathItem& item : items) path.AddItem(item.PageNo, item.EntryNo, item.EntryCount);
    return path;
}

TEST(QR4KeyPath, EstimatesTheShareOfEntriesBefore) {
    // Each level narrows the share of the one above: 1/4 from the root, then 5/10 of a quarter,
    // makes 0.25 + 0.125 = 0.375.
    EXPECT_DOUBLE_EQ(PathOf({{9, 1, 4}, {3, 5, 10}}).GetApproxRecNoInPercents(), 0.375);
    EXPECT_DOUBLE_EQ(TQR4KeyPath().GetApproxRecNoInPercents(), 0.0);
    TQR4KeyPath deep;
    // Entry numbers near the end push the share close to 1, and the product of 32 counts of 453 is
    // far beyond a 64-bit integer. The result must still stay between 0 and 1.
    for (int32_t i = 0; i < 32; ++i) deep.AddItem(i, 452 - i, 453);
    const double share = deep.GetApproxRecNoInPercents();
    EXPECT_GE(share, 0.0);
    EXPECT_LE(share, 1.0);
}

TEST(QR4KeyPath, ComparesPathsLevelByLevel) {
    const TQR4KeyPath a = PathOf({{0, 1, 3}, {5, 2, 9}});
    EXPECT_EQ(a.Compare(PathOf({{0, 1, 3}, {5, 4, 9}})), -1);
    EXPECT_EQ(a.Compare(PathOf({{0, 1, 3}, {5, 0, 9}})), 1);
    // The upper level settles it, 1 before 2, so the differing pages below are not an error.
    EXPECT_EQ(a.Compare(PathOf({{0, 2, 3}, {6, 0, 9}})), -1);
    EXPECT_EQ(a.Compare(a), 0);
    // Equal so far, but one path ends a level earlier. Paths of different depth have no order and
    // are refused.
    EXPECT_EQ(ErrorOf([&] { a.Compare(PathOf({{0, 1, 3}})); }), Error(20051, "Invalid index key path"));
    // The same root entry cannot lead to both page 5 and page 7, so these paths contradict each
    // other and get a separate error code.
    EXPECT_EQ(ErrorOf([&] { a.Compare(PathOf({{0, 1, 3}, {7, 2, 9}})); }), Error(20052, "Invalid index key path"));
}

TEST(QR4KeyPath, RefusesAThirtyThirdLevel) {
    TQR4KeyPath path;
    for (int32_t i = 0; i < 32; ++i) path.AddItem(i, 0, 1);
    // The limit is 32 levels, with indexes 0 to 31. The message reports 32, the slot the item
    // would have taken.
    EXPECT_EQ(ErrorOf([&] { path.AddItem(9, 0, 1); }),
              Error(11660, "Error in index system: adding item to key path with invalid ItemNo = 32. PageNo = 9, "
                           "EntryNo = 0, EntryCount = 1"));
    // The refused item must leave the path as it was, with the count, the level and the last item
    // unchanged.
    EXPECT_EQ(path.Count, 32);
    EXPECT_EQ(path.ItemNo, 32);
    EXPECT_EQ(path.Item(31).PageNo, 31);
}

TEST(QR4KeyPath, StepsLevelsAndCopies) {
    TQR4KeyPath path = PathOf({{4, 0, 2}, {8, 1, 3}});
    EXPECT_TRUE(path.PageExists(8));
    EXPECT_FALSE(path.PageExists(9));
    // The level starts at 2, past the last item, so the first step down reaches page 8 and the
    // second page 4.
    path.DecLevel();
    EXPECT_EQ(path.CurrentPageNo(), 8);
    path.DecLevel();
    EXPECT_EQ(path.CurrentPageNo(), 4);
    // Two steps bring the level back to where PathOf left it before the path is copied.
    path.IncLevel();
    path.IncLevel();
    TQR4KeyPath copy;
    copy.Assign(path);
    EXPECT_EQ(copy.Count, 2);
    EXPECT_EQ(copy.Compare(path), 0);
    path.DeleteLastItem();
    EXPECT_EQ(path.Count, 1);
    path.Clear();
    EXPECT_EQ(path.Count, 0);
    EXPECT_EQ(path.ItemNo, 0);
}

TEST(QR4KeyPathCache, KeepsOnePathPerSession) {
    TQR4ReadWriteThreadSyncBySingleCriticalSection sync;
    TQR4KeyPathCache cache(sync);
    const TQR4RecordID r1{1, 0};
    const TQR4RecordID r2{2, 0};
    // The first request for a session creates its item with an empty path. SetKeyPath relies on
    // that item, as the error for session 6 below shows.
    EXPECT_EQ(cache.GetKeyPath(5, r1, false)->Count, 0);
    cache.SetKeyPath(5, r1, PathOf({{0, 3, 9}}));
    EXPECT_EQ(cache.GetKeyPath(5, r1, false)->Count, 1);
    EXPECT_EQ(cache.GetKeyPath(5, r2, false)->Count, 0);  // another record empties it
    cache.SetKeyPath(5, r1, PathOf({{0, 3, 9}}));
    EXPECT_EQ(cache.GetKeyPath(5, r1, true)->Count, 0);   // Clear empties it
    // Items.Count in the message is the number of sessions in the cache, here session 5 alone, and
    // not the length of the path passed in.
    EXPECT_EQ(ErrorOf([&] { cache.SetKeyPath(6, TQR4RecordID{7, 3}, PathOf({})); }),
              Error(11630, "Index error - cannot find the key path: SessionID = 6, RecordID.PageNo = 7, "
                           "RecordID.PageItemNo = 3, Items.Count = 1"));
    cache.GetKeyPath(6, r1, false);
    EXPECT_EQ(cache.Count(), 2);
    cache.Clear(5);
    EXPECT_EQ(cache.Count(), 1);
    // -1 removes the items of all sessions, where a session number removes just that one.
    cache.Clear(-1);
    EXPECT_EQ(cache.Count(), 0);
}

// A kept path counts as a held position only for its record, after a read without an
// error, until the path is emptied or replaced.
TEST(QR4KeyPathCache, HoldsAPositionOnlyAfterAReadOfItsRecord) {
    TQR4ReadWriteThreadSyncBySingleCriticalSection sync;
    TQR4KeyPathCache cache(sync);
    const TQR4RecordID r1{1, 0};
    const TQR4RecordID r2{2, 0};
    TQR4KeyPath path;
    EXPECT_FALSE(cache.ReadPath(5, r1, path));  // no item for the session
    cache.GetKeyPath(5, r1, false);
    // Without the last argument the path is stored but not marked as read, so GetKeyPath would
    // return it while ReadPath does not.
    cache.SetKeyPath(5, r1, PathOf({{4, 1, 2}, {9, 3, 7}}));  // kept without a read
    EXPECT_FALSE(cache.ReadPath(5, r1, path));
    cache.SetKeyPath(5, r1, PathOf({{4, 1, 2}, {9, 3, 7}}), true);
    ASSERT_TRUE(cache.ReadPath(5, r1, path));
    EXPECT_EQ(path.Count, 2);
    EXPECT_EQ(path.Last().PageNo, 9);
    EXPECT_EQ(path.Last().EntryNo, 3);
    EXPECT_EQ(path.Last().EntryCount, 7);
    EXPECT_EQ(path.Item(0).PageNo, 4);
    EXPECT_FALSE(cache.ReadPath(5, r2, path));  // another record
    EXPECT_FALSE(cache.ReadPath(6, r1, path));  // another session
    cache.GetKeyPath(5, r1, false);              // a hit leaves it held
    // The two failed ReadPath calls above changed nothing either: asking for another record this
    // way leaves the kept path alone, unlike GetKeyPath, which empties it.
    EXPECT_TRUE(cache.ReadPath(5, r1, path));
    cache.GetKeyPath(5, r1, true);  // emptied
    cache.SetKeyPath(5, r1, PathOf({{4, 1, 2}}), true);
    // The path was held for r1 and is emptied when r2 takes over the session's item, so neither
    // record has a position afterwards.
    cache.GetKeyPath(5, r2, false);  // emptied by another record
    EXPECT_FALSE(cache.ReadPath(5, r1, path));
    EXPECT_FALSE(cache.ReadPath(5, r2, path));
    cache.SetKeyPath(5, r2, PathOf({}), true);  // an empty path holds nothing
    EXPECT_FALSE(cache.ReadPath(5, r2, path));
    cache.SetKeyPath(5, r2, PathOf({{4, 1, 2}}), true);
    cache.Clear(5);
    EXPECT_FALSE(cache.ReadPath(5, r2, path));
}

// The leaf alone answers as the whole copy does, in every state of the cache.
TEST(QR4KeyPathCache, ReadsTheLeafAsTheWholePath) {
    TQR4ReadWriteThreadSyncBySingleCriticalSection sync;
    TQR4KeyPathCache cache(sync);
    const TQR4RecordID r1{1, 0};
    const TQR4RecordID r2{2, 0};
    struct TCase {
        const char* Name;
        std::function<void()> Arrange;
        TQR4RecordID Asked;
    };
    const std::vector<TCase> cases = {
        {"no item", [] {}, r1},
        {"kept without a read",
         [&] {
             cache.GetKeyPath(5, r1, false);
             cache.SetKeyPath(5, r1, PathOf({{4, 1, 2}}));
         },
         r1},
        {"read, one level", [&] { cache.SetKeyPath(5, r1, PathOf({{4, 1, 2}}), true); }, r1},
        {"read, three levels",
         [&] { cache.SetKeyPath(5, r1, PathOf({{4, 1, 2}, {6, 0, 3}, {9, 5, 8}}), true); }, r1},
        {"another record", [] {}, r2},
        {"emptied", [&] { cache.GetKeyPath(5, r1, true); }, r1},
        {"an empty path read", [&] { cache.SetKeyPath(5, r1, PathOf({}), true); }, r1},
        {"another session's",
         [&] {
             cache.Clear(5);
             cache.GetKeyPath(6, r1, false);
         },
         r1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Arrange();
        TQR4KeyPath path;
        // The -7 values match no result expected here, so a ReadLeaf that reports success without
        // filling its outputs is noticed.
        TQR4KeyPathItem leaf{-7, -7, -7};
        int32_t depth = -7;
        const bool whole = cache.ReadPath(5, c.Asked, path);
        ASSERT_EQ(cache.ReadLeaf(5, c.Asked, leaf, depth), whole);
        // With nothing held, the two calls need agree just on the refusal; the leaf and depth are
        // then not looked at.
        if (!whole) continue;
        // Depth is the number of levels in the kept path, 3 for the three-level case, so a caller
        // can learn it without copying the path.
        EXPECT_EQ(depth, path.Count);
        EXPECT_EQ(leaf.PageNo, path.Last().PageNo);
        EXPECT_EQ(leaf.EntryNo, path.Last().EntryNo);
        EXPECT_EQ(leaf.EntryCount, path.Last().EntryCount);
    }
}

// Moving the leaf entry in place keeps what SetKeyPath of the moved copy would keep.
TEST(QR4KeyPathCache, MovesTheLeafEntryAsACopyWouldBeKept) {
    const TQR4RecordID r1{1, 0};
    const TQR4RecordID r2{3, 7};
    struct TCase {
        const char* Name;
        TQR4KeyPath Kept;
        int32_t EntryNo;
        bool Read;
    };
    const std::vector<TCase> cases = {
        {"one level, read", PathOf({{4, 1, 9}}), 2, true},
        {"two levels, read", PathOf({{4, 1, 2}, {9, 3, 7}}), 4, true},
        {"two levels, back, read", PathOf({{4, 1, 2}, {9, 3, 7}}), 2, true},
        {"a failed read", PathOf({{4, 1, 2}, {9, 3, 7}}), 4, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TQR4ReadWriteThreadSyncBySingleCriticalSection sync;
        TQR4KeyPathCache inPlace(sync);
        TQR4KeyPathCache copied(sync);
        // Both caches get the same starting state. GetKeyPath comes first because SetKeyPath needs
        // the session's item to exist.
        for (TQR4KeyPathCache* cache : {&inPlace, &copied}) {
            cache->GetKeyPath(5, r1, false);
            cache->SetKeyPath(5, r1, c.Kept, true);
        }
        inPlace.SetLeafEntry(5, r2, c.EntryNo, c.Read);
        TQR4KeyPath moved = c.Kept;
        // The move touches the last item's entry number; its page, its entry count and the levels
        // above stay as they were.
        moved.Last().EntryNo = c.EntryNo;
        copied.SetKeyPath(5, r2, moved, c.Read);
        for (const TQR4RecordID& asked : {r1, r2}) {
            TQR4KeyPath a;
            TQR4KeyPath b;
            ASSERT_EQ(inPlace.ReadPath(5, asked, a), copied.ReadPath(5, asked, b));
            EXPECT_EQ(a.Count, b.Count);
            for (int32_t i = 0; i < a.Count && i < b.Count; ++i) {
                EXPECT_EQ(a.Item(i).PageNo, b.Item(i).PageNo);
                EXPECT_EQ(a.Item(i).EntryNo, b.Item(i).EntryNo);
                EXPECT_EQ(a.Item(i).EntryCount, b.Item(i).EntryCount);
            }
            EXPECT_EQ(inPlace.GetKeyPath(5, asked, false)->Count, copied.GetKeyPath(5, asked, false)->Count);
        }
    }
}

TEST(QR4KeyPathCache, MovesNoLeafOfAnEmptiedOrMissingPath) {
    TQR4ReadWriteThreadSyncBySingleCriticalSection sync;
    TQR4KeyPathCache cache(sync);
    const TQR4RecordID r1{1, 0};
    // A leaf cannot be moved for a session without an item. The cache is still empty, hence the
    // count of 0 in the message.
    EXPECT_EQ(ErrorOf([&] { cache.SetLeafEntry(6, TQR4RecordID{7, 3}, 2, true); }),
              Error(11630, "Index error - cannot find the key path: SessionID = 6, RecordID.PageNo = 7, "
                           "RecordID.PageItemNo = 3, Items.Count = 0"));
    cache.GetKeyPath(5, r1, false);  // an item with an empty path
    // An empty path has no leaf to move, so the call does nothing and raises no error. Even with
    // the read flag set, it must not turn the empty path into a held position.
    cache.SetLeafEntry(5, r1, 2, true);
    TQR4KeyPath path;
    TQR4KeyPathItem leaf;
    int32_t depth = 0;
    EXPECT_FALSE(cache.ReadPath(5, r1, path));
    EXPECT_FALSE(cache.ReadLeaf(5, r1, leaf, depth));
    EXPECT_EQ(cache.GetKeyPath(5, r1, false)->Count, 0);
}

}  // namespace
}  // namespace qr4
