/*
 * Checks keys, paths and small caches of a B-tree index by feeding them hand-built bytes. The
 * helpers at the top lay out one-part keys, and the tests join them when a key has several parts.
 * A TQRDBTreeKeyRef is told its parts first, and then compares keys or builds them from record
 * buffers. The path tests treat a descent through the tree as a list of page, entry and entry
 * count. The two caches under test hold state between calls, so in those tests the order of the
 * calls is part of what is checked.
 */
#include "qrd/storage/tables/QRDBTreeKeys.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "qrd/foundation/QRDValueBytes.h"
#include "tests/qrd/foundation/RaisedError.h"

namespace qrd {
namespace {

using test_support::Raised;
using Bytes = std::vector<uint8_t>;

// A one-part key: the null byte then the value bytes, padded to the part's size.
Bytes Key(int32_t ValueSize, const Bytes& Value, bool Null = false) {
    // The vector starts zeroed, so a short value leaves zero padding and a null key has zeros for
    // its value. Key(8, Wide(u"ABC")) gives nine bytes: the null byte, six bytes of text and two
    // zeros.
    Bytes key(static_cast<size_t>(ValueSize + 1), 0);
    key[0] = Null ? 1 : 0;
    // A value longer than the part is cut to ValueSize. A null key skips the copy, so callers can
    // pass an empty Value with it.
    if (!Null) std::memcpy(key.data() + 1, Value.data(), std::min(Value.size(), static_cast<size_t>(ValueSize)));
    return key;
}
Bytes Int32(int32_t v) {
    Bytes b(4);
    // The cast keeps the bit pattern: -1 becomes four FF bytes, and an unsigned 3000000000 can be
    // passed in as a negative int32_t.
    WriteUInt32LE(b.data(), static_cast<uint32_t>(v));
    return b;
}
Bytes Double(double v) {
    Bytes b(8);
    // bit_cast stores the exact bits of the double, which lets a NaN reach the key intact.
    WriteUInt64LE(b.data(), std::bit_cast<uint64_t>(v));
    return b;
}
Bytes Wide(const std::u16string& s) {
    Bytes b;
    // Two bytes per character, low byte first, with no terminator added: u"ABC" becomes 41 00 42
    // 00 43 00. Zeros after the text come from the padding in Key.
    for (char16_t c : s) {
        b.push_back(static_cast<uint8_t>(c & 0xFF));
        b.push_back(static_cast<uint8_t>(c >> 8));
    }
    return b;
}
Bytes Ansi(const std::string& s) { return Bytes(s.begin(), s.end()); }
// The first argument is taken by value, so the caller's bytes stay unchanged while the copy grows.
Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The value lies outside the -1, 0 and 1 the other rows expect, so the loop can tell it from a
// real result.
constexpr int32_t Unequal = 2;  // any order, but not equal

// One row of the comparison table. Size counts the value bytes alone, while A and B are whole keys
// of Size + 1 bytes. Expected is the result of comparing A with B, in that order.
struct CompareCase {
    const char* Name;
    TQRDBaseFieldType Type;
    int32_t Size;
    bool Descending;
    bool CaseInsensitive;
    Bytes A;
    Bytes B;
    int32_t Expected;
};

TEST(BTreeKeyRef, ComparesOnePartKeysByItsType) {
    // A NaN must have a fixed place in the key order: equal to itself and above 1e308. The plain
    // double operators would call it unequal to everything, itself included.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Several rows would fail under a plain byte comparison. E-acute is 0xE9 and f is 0x66, yet
    // the accented letter sorts first; ABC sorts after abc although A has the lower code. Byte
    // 0x80 is -128 as a signed value and 128 as an unsigned one, so its order against 0x7F flips
    // with the type. Logical values 01 00 and FF FF count as the same true. NULL sorts below a
    // value, and a descending part reverses that too.
    const std::vector<CompareCase> cases = {
        {"NULL vs NULL", bftSignedInt32, 4, false, false, Key(4, {}, true), Key(4, {}, true), 0},
        {"NULL vs 5", bftSignedInt32, 4, false, false, Key(4, {}, true), Key(4, Int32(5)), -1},
        {"5 vs NULL", bftSignedInt32, 4, false, false, Key(4, Int32(5)), Key(4, {}, true), 1},
        {"NULL vs 5 descending", bftSignedInt32, 4, true, false, Key(4, {}, true), Key(4, Int32(5)), 1},
        {"-1 vs 1", bftSignedInt32, 4, false, false, Key(4, Int32(-1)), Key(4, Int32(1)), -1},
        {"ABC vs abc insensitive", bftWideVarchar, 8, false, true, Key(8, Wide(u"ABC")), Key(8, Wide(u"abc")), 0},
        {"ABC vs abc sensitive", bftWideVarchar, 8, false, false, Key(8, Wide(u"ABC")), Key(8, Wide(u"abc")), 1},
        {"e-acute vs f", bftChar, 4, false, false, Key(4, {0xE9}), Key(4, Ansi("f")), -1},
        {"a-b vs ab", bftVarchar, 6, false, true, Key(6, Ansi("a-b")), Key(6, Ansi("ab")), Unequal},
        {"date-time by date first", bftDateTime, 8, false, false, Key(8, Concat(Int32(5), Int32(100))),
         Key(8, Concat(Int32(6), Int32(0))), -1},
        {"logical 01 00 vs FF FF", bftLogical, 2, false, false, Key(2, {1, 0}), Key(2, {0xFF, 0xFF}), 0},
        {"logical 00 00 vs 01 00", bftLogical, 2, false, false, Key(2, {0, 0}), Key(2, {1, 0}), -1},
        {"unsigned 3e9 vs 1", bftUnsignedInt32, 4, false, false, Key(4, Int32(static_cast<int32_t>(3000000000u))),
         Key(4, Int32(1)), 1},
        {"NaN vs 1e308", bftDouble, 8, false, false, Key(8, Double(nan)), Key(8, Double(1.0e308)), 1},
        {"NaN vs NaN", bftDouble, 8, false, false, Key(8, Double(nan)), Key(8, Double(nan)), 0},
        {"signed int8", bftSignedInt8, 1, false, false, Key(1, {0x80}), Key(1, {0x7F}), -1},
        {"unsigned int8", bftUnsignedInt8, 1, false, false, Key(1, {0x80}), Key(1, {0x7F}), 1},
    };
    for (const CompareCase& c : cases) {
        TQRDBTreeKeyRef keys;
        keys.AddPart(c.Type, c.Size, c.Descending, c.CaseInsensitive);
        // For these rows the sign is left open, so the test holds whichever way the text order
        // places the pair.
        if (c.Expected == Unequal) {
            EXPECT_NE(keys.CompareKeys(c.A.data(), c.B.data()), 0) << c.Name;
            continue;
        }
        EXPECT_EQ(keys.CompareKeys(c.A.data(), c.B.data()), c.Expected) << c.Name;
        // Swapping the operands must flip the sign, or the order would not be consistent enough to
        // search a tree by.
        if (c.Expected != 0) {
            EXPECT_EQ(keys.CompareKeys(c.B.data(), c.A.data()), -c.Expected) << c.Name;
        }
    }
}

TEST(BTreeKeyRef, ATextPartWithoutTerminatorIsReadOnlyWithinThePart) {
    TQRDBTreeKeyRef keys;
    // Ten letters fill this part, so it holds no zero byte to end the text. In the joined key the
    // text takes offsets 1 to 10, the null byte of the integer part is at 11 and the integer at 12
    // to 15.
    keys.AddPart(bftChar, 10);
    keys.AddPart(bftSignedInt32, 4);
    // Two keys whose text fills its part; the integers after them differ.
    Bytes a = Concat(Key(10, Ansi("abcdefghij")), Key(4, Int32(1)));
    Bytes b = Concat(Key(10, Ansi("abcdefghij")), Key(4, Int32(2)));
    // With a count of one the integers are ignored and the equal texts decide. Without a count the
    // comparison goes on to the second part, where 1 is below 2.
    EXPECT_EQ(keys.CompareKeys(a.data(), b.data(), 1), 0);
    EXPECT_EQ(keys.CompareKeys(a.data(), b.data()), -1);
}

TEST(BTreeKeyRef, ACompareCountOfOneLooksAtTheFirstPartOnly) {
    TQRDBTreeKeyRef keys;
    keys.AddPart(bftSignedInt32, 4);
    keys.AddPart(bftChar, 2);
    const Bytes a = Concat(Key(4, Int32(1)), Key(2, Ansi("x")));
    const Bytes b = Concat(Key(4, Int32(1)), Key(2, Ansi("y")));
    EXPECT_EQ(keys.CompareKeys(a.data(), b.data(), 1), 0);
    EXPECT_EQ(keys.CompareKeys(a.data(), b.data()), -1);
    EXPECT_EQ(keys.CompareFieldCount(), 2);
    // A null byte belongs to each part: (1 + 4) + (1 + 2) = 8.
    EXPECT_EQ(keys.KeySize(), 8);
}

TEST(BTreeKeyRef, ABlobPartIsNotComparable) {
    TQRDBTreeKeyRef keys;
    keys.AddPart(bftBlob, 4);
    const Bytes a = Key(4, Int32(1));
    // The part type is refused when keys are compared, not when the part is added. Comparing a key
    // with itself shows that identical bytes do not bypass the type check.
    const auto error = Raised([&] { keys.CompareKeys(a.data(), a.data()); });
    EXPECT_EQ(error.code, 30047);
    EXPECT_EQ(error.message, "Unknown DataType: 'bftBlob' - Native error: 30047");
}

TEST(BTreeKeyRef, MakesKeysFromRecordsWithNullPartsZeroed) {
    TQRDBTreeKeyRef keys;
    // Field 0 at offset 1 (after a one-byte null bitmap), four bytes.
    keys.AddPart(bftSignedInt32, 4, false, false, 1, 0);
    Bytes record = {0x00, 7, 0, 0, 0};
    // The 0xAA filler makes a byte that was left unwritten show up in the comparison below.
    Bytes key(5, 0xAA);
    keys.MakeKeyFromRecordBuffer(record.data(), key.data());
    EXPECT_EQ(key, (Bytes{0, 7, 0, 0, 0}));
    // The record still holds 7 in the field, but the null bit wins and the key gets zeros. Null
    // keys therefore have the same bytes whatever the record had left behind.
    record[0] = 0x01;  // NULL
    key.assign(5, 0xAA);
    keys.MakeKeyFromRecordBuffer(record.data(), key.data());
    EXPECT_EQ(key, (Bytes{1, 0, 0, 0, 0}));
    // The buffer comes zeroed and spans the whole key, here 1 + 4 bytes. It goes back through the
    // same object, which also sets the caller's pointer to null.
    uint8_t* buffer = keys.AllocKeyBuffer();
    EXPECT_EQ(Bytes(buffer, buffer + 5), Bytes(5, 0));
    keys.FreeAndNilKeyBuffer(buffer);
    EXPECT_EQ(buffer, nullptr);
    const Bytes r1 = {1, 2, 3};
    const Bytes r2 = {1, 2, 4};
    // The last argument is the number of bytes compared: the first two agree, the third differs.
    EXPECT_TRUE(TQRDBTreeKeyRef::CompareReferences(r1.data(), r2.data(), 2));
    EXPECT_FALSE(TQRDBTreeKeyRef::CompareReferences(r1.data(), r2.data(), 3));
}

TEST(BTreeKeyRef, MakesKeysOfEveryValueSizeByteForByte) {
    // One part per row, its field 0 after a one-byte null bitmap: the sizes copied
    // without a library call (1, 2, 4, 8) and others on either side of them.
    const struct {
        TQRDBaseFieldType Type;
        int32_t Size;
    } cases[] = {{bftUnsignedInt8, 1}, {bftSignedInt16, 2}, {bftChar, 3},    {bftSignedInt32, 4},
                 {bftChar, 5},         {bftDouble, 8},      {bftExtended, 10}, {bftChar, 33}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Size);
        TQRDBTreeKeyRef keys;
        keys.AddPart(c.Type, c.Size, false, false, 1, 0);
        // One bitmap byte, the value, then one extra byte that must stay out of the key.
        Bytes record(static_cast<size_t>(c.Size) + 2, 0);
        // Values run from 0x41 upwards without repeating, so a byte that is skipped, shifted or
        // swapped is noticed.
        for (int32_t i = 0; i < c.Size; ++i) record[static_cast<size_t>(i) + 1] = static_cast<uint8_t>(0x41 + i);
        record.back() = 0xEE;  // past the value: not copied
        // The key needs Size + 1 bytes; the one after it is a guard that must still be 0xAA
        // afterwards.
        Bytes key(static_cast<size_t>(c.Size) + 2, 0xAA);
        keys.MakeKeyFromRecordBuffer(record.data(), key.data());
        // The record without its last byte already has the key's layout. For Size 2 the expected
        // bytes are 00 41 42 AA.
        Bytes expected(record.begin(), record.end() - 1);
        expected[0] = 0;
        expected.push_back(0xAA);
        EXPECT_EQ(key, expected);
        record[0] = 0x01;  // NULL: the value bytes zeroed
        // The key still holds the value from the first call, so the zeros have to be written and
        // cannot be left over.
        keys.MakeKeyFromRecordBuffer(record.data(), key.data());
        Bytes null(static_cast<size_t>(c.Size) + 1, 0);
        null[0] = 1;
        null.push_back(0xAA);
        EXPECT_EQ(key, null);
    }
}

TEST(KeyPath, ApproximatePositionReadsTheLevelsAsDigits) {
    TQRDKeyPath path;
    path.AddItem(10, 1, 2);
    path.AddItem(11, 3, 4);
    // AddItem takes page, entry and entry count. Entry 1 of 2 gives 1/2, and entry 3 of 4 divides
    // that half further: 1/2 + 3/4 × 1/2 = 0.875. The result is a fraction of one, not a number up
    // to 100.
    EXPECT_DOUBLE_EQ(path.GetApproxRecNoInPercents(), 0.875);
    TQRDKeyPath first;
    first.AddItem(10, 0, 7);
    EXPECT_DOUBLE_EQ(first.GetApproxRecNoInPercents(), 0.0);
    TQRDKeyPath last;
    last.AddItem(10, 6, 7);
    // Entries count from zero, so the last of seven gives 6/7 and not 1.
    EXPECT_DOUBLE_EQ(last.GetApproxRecNoInPercents(), 6.0 / 7.0);
}

TEST(KeyPath, ComparesPathsOfOneIndex) {
    TQRDKeyPath a;
    a.AddItem(1, 0, 2);
    a.AddItem(5, 3, 9);
    TQRDKeyPath b;
    b.AddItem(1, 0, 2);
    b.AddItem(5, 4, 9);
    // Both paths pass through the same pages, so the first differing entry decides: 3 against 4 on
    // page 5.
    EXPECT_EQ(a.Compare(b), -1);
    EXPECT_EQ(b.Compare(a), 1);
    EXPECT_EQ(a.Compare(a), 0);
    TQRDKeyPath shorter;
    shorter.AddItem(1, 0, 2);
    // Paths of different depth have no order and raise an error instead of a result.
    EXPECT_EQ(Raised([&] { a.Compare(shorter); }).code, 20051);
    TQRDKeyPath otherPage;
    otherPage.AddItem(1, 0, 2);
    // The level above takes the same entry, which must lead to the same page. Page 6 against page
    // 5 is therefore an error, not an order.
    otherPage.AddItem(6, 3, 9);
    const auto error = Raised([&] { a.Compare(otherPage); });
    EXPECT_EQ(error.code, 20052);
    EXPECT_EQ(error.message, "Invalid index key path - Native error: 20052");
    EXPECT_TRUE(a.PageExists(5));
    EXPECT_FALSE(a.PageExists(7));
}

TEST(KeyPath, TheThirtyThirdItemIsRefusedAndThePathUnchanged) {
    TQRDKeyPath path;
    // Thirty-two items are the most a path takes, at indexes 0 to 31. The refused one would have
    // had index 32, the ItemNo in the message.
    for (int32_t i = 0; i < 32; ++i) path.AddItem(i, i, 40);
    const auto error = Raised([&] { path.AddItem(99, 1, 2); });
    EXPECT_EQ(error.code, 11660);
    EXPECT_EQ(error.message,
              "Error in index system: adding item to key path with invalid ItemNo = 32. PageNo = 99, EntryNo = 1, "
              "EntryCount = 2 - Native error: 11660");
    EXPECT_EQ(path.Count, 32);
    EXPECT_EQ(path.ItemNo, 32);
    EXPECT_EQ(path.Item(31).PageNo, 31);
    TQRDKeyPath copy;
    copy.Assign(path);
    EXPECT_EQ(copy.Compare(path), 0);
    path.DeleteLastItem();
    EXPECT_EQ(path.Count, 31);
}

TEST(KeyPathCache, KeepsOnePathPerSession) {
    TQRDKeyPathCache cache;
    const TQRDRecordID r1{3, 1};
    const TQRDRecordID r2{3, 2};
    EXPECT_EQ(cache.GetKeyPath(1, r1, false)->Count, 0);  // a new session gets an item
    TQRDKeyPath path;
    path.AddItem(8, 2, 5);
    cache.SetKeyPath(1, r1, path);
    EXPECT_EQ(cache.GetKeyPath(1, r1, false)->Count, 1);
    EXPECT_EQ(cache.GetKeyPath(1, r2, false)->Count, 0);  // another record: cleared
    // The item was last asked for with r2, yet setting a path for r1 succeeds: the session finds
    // the item, and the record given here replaces the old one.
    cache.SetKeyPath(1, r1, path);
    EXPECT_EQ(cache.GetKeyPath(1, r1, true)->Count, 0);  // Clear asked
    // Setting a path does not create an item. Session 2 has not asked for a path yet, so this
    // raises, and the count of 1 in the message is session 1's item.
    const auto error = Raised([&] { cache.SetKeyPath(2, r2, path); });
    EXPECT_EQ(error.code, 11630);
    EXPECT_EQ(error.message,
              "Index error - cannot find the key path: SessionID = 2, RecordID.PageNo = 3, RecordID.PageItemNo = 2, "
              "Items.Count = 1 - Native error: 11630");
    cache.GetKeyPath(2, r2, false);
    EXPECT_EQ(cache.Count(), 2);
    cache.Clear(1);
    EXPECT_EQ(cache.Count(), 1);
    // A session of -1 clears the items of all sessions.
    cache.Clear(-1);
    EXPECT_EQ(cache.Count(), 0);
}

TEST(RightmostLeaf, IsFoundOnlyBySessionAndStampItWasKeptWithForAKeyAboveItsLastKey) {
    TQRDBTreeKeyRef keys;
    keys.AddPart(bftSignedInt32, 4);
    const Bytes last = Key(4, Int32(50));
    const Bytes above = Key(4, Int32(51));
    TQRDRightmostLeaf leaf;
    const TQRDBTreeStamp stamp{4, 1, 7, 2};
    // The start value differs from the kept entry counts, so a count of 40 must have been written
    // by the call.
    int32_t count = -1;
    EXPECT_EQ(leaf.FindAbove(0, stamp, keys, 1, above.data(), count), -1);  // nothing kept yet
    leaf.Keep(3, 12, 40, last.data(), keys.KeySize(), stamp);
    EXPECT_EQ(leaf.FindAbove(3, stamp, keys, 1, above.data(), count), 12);
    EXPECT_EQ(count, 40);
    EXPECT_EQ(leaf.FindAbove(3, stamp, keys, 1, above.data(), count), 12);  // finding keeps it
    EXPECT_EQ(leaf.FindAbove(4, stamp, keys, 1, above.data(), count), -1);  // another session
    // Each of these differs from the kept stamp in a single field, so a match has to look at all
    // four.
    const TQRDBTreeStamp others[] = {{5, 1, 7, 2}, {4, 2, 7, 2}, {4, 1, 8, 2}, {4, 1, 7, 3}};
    for (const TQRDBTreeStamp& other : others) EXPECT_EQ(leaf.FindAbove(3, other, keys, 1, above.data(), count), -1);
    // The last key itself, a key below it and a NULL key are not above it.
    for (const Bytes& key : {last, Key(4, Int32(49)), Key(4, Int32(-5)), Key(4, {}, true)})
        EXPECT_EQ(leaf.FindAbove(3, stamp, keys, 1, key.data(), count), -1);
    leaf.Keep(4, 20, 7, above.data(), keys.KeySize(), others[0]);  // a later keep replaces it
    EXPECT_EQ(leaf.FindAbove(3, stamp, keys, 1, above.data(), count), -1);
    EXPECT_EQ(leaf.FindAbove(4, others[0], keys, 1, above.data(), count), -1);  // the new last key
    // The leaf kept last ends at 51, so 52 is the first integer key that finds it.
    EXPECT_EQ(leaf.FindAbove(4, others[0], keys, 1, Key(4, Int32(52)).data(), count), 20);
    EXPECT_EQ(count, 7);
    // Keys of another size than the kept one find nothing.
    TQRDBTreeKeyRef wider;
    wider.AddPart(bftSignedInt64, 8);
    // Low byte first, this is a very large positive integer. Its value cannot be the reason for
    // the refusal, which leaves the key size: 9 bytes against the 5 kept.
    const Bytes wide = Key(8, Bytes{0, 0, 0, 0, 0, 0, 0, 0x40});
    EXPECT_EQ(leaf.FindAbove(4, others[0], wider, 1, wide.data(), count), -1);
}

// A check above the kept leaf keeps the leaf's end as the key's place: the insert of the
// same key by the same session at the same whole stamp takes it, once.
TEST(RightmostLeaf, ACheckAboveTheLeafKeepsItsEndForTheSameKeySessionAndStamp) {
    TQRDBTreeKeyRef keys;
    keys.AddPart(bftSignedInt32, 4);
    const Bytes last = Key(4, Int32(50));
    const Bytes above = Key(4, Int32(51));
    const Bytes higher = Key(4, Int32(52));
    // The two stamps differ in their first field alone. The leaf is kept and looked up by the page
    // stamp, while the checked place is taken by the whole stamp.
    const TQRDBTreeStamp pages{4, 1, 7, 2};
    const TQRDBTreeStamp whole{9, 1, 7, 2};
    // One attempt to take the checked place. The first row matches in everything; the others
    // change one thing each. The right keySize is 5, the null byte and four value bytes.
    struct Case {
        const char* name;
        int32_t session;
        TQRDBTreeStamp stamp;
        Bytes key;
        int32_t keySize;
        bool taken;
    };
    const Case cases[] = {
        {"the same key, session and stamp", 3, whole, above, 5, true},
        {"another session", 4, whole, above, 5, false},
        {"another whole stamp", 3, {10, 1, 7, 2}, above, 5, false},
        {"the page stamp", 3, pages, above, 5, false},
        {"another key", 3, whole, higher, 5, false},
        {"another key size", 3, whole, above, 4, false},
    };
    for (const Case& c : cases) {
        // A new leaf for each row, since an attempt uses up the place.
        TQRDRightmostLeaf leaf;
        int32_t count = -1;
        EXPECT_EQ(leaf.CheckAbove(3, pages, whole, keys, 1, above.data(), count), -1) << c.name;  // nothing kept
        EXPECT_FALSE(leaf.CheckHeld()) << c.name;
        EXPECT_EQ(leaf.TakeChecked(3, whole, above.data(), 5, count), -1) << c.name;
        leaf.Keep(3, 12, 40, last.data(), keys.KeySize(), pages);
        count = -1;
        EXPECT_EQ(leaf.CheckAbove(3, pages, whole, keys, 1, above.data(), count), 12) << c.name;
        EXPECT_EQ(count, 40) << c.name;
        EXPECT_TRUE(leaf.CheckHeld()) << c.name;
        // Reset so that the 40 expected after a successful take cannot be left from the check.
        count = -1;
        EXPECT_EQ(leaf.TakeChecked(c.session, c.stamp, c.key.data(), c.keySize, count), c.taken ? 12 : -1) << c.name;
        if (c.taken) {
            EXPECT_EQ(count, 40) << c.name;
        }
        EXPECT_FALSE(leaf.CheckHeld()) << c.name;  // used up either way
        // Even the right session, stamp and key find nothing now, so a failed attempt cannot be
        // repeated with better arguments.
        EXPECT_EQ(leaf.TakeChecked(3, whole, above.data(), 5, count), -1) << c.name;
        // The leaf itself stays kept.
        EXPECT_EQ(leaf.FindAbove(3, pages, keys, 1, above.data(), count), 12) << c.name;
    }
}

TEST(RightmostLeaf, ACheckThatFindsNothingOrANewKeepLeavesNoPlace) {
    TQRDBTreeKeyRef keys;
    keys.AddPart(bftSignedInt32, 4);
    const Bytes last = Key(4, Int32(50));
    const Bytes above = Key(4, Int32(51));
    const TQRDBTreeStamp pages{4, 1, 7, 2};
    const TQRDBTreeStamp whole{9, 1, 7, 2};
    TQRDRightmostLeaf leaf;
    leaf.Keep(3, 12, 40, last.data(), keys.KeySize(), pages);
    int32_t count = -1;
    // The last key itself is not above it; another session or page stamp finds nothing.
    EXPECT_EQ(leaf.CheckAbove(3, pages, whole, keys, 1, last.data(), count), -1);
    EXPECT_EQ(leaf.CheckAbove(4, pages, whole, keys, 1, above.data(), count), -1);
    // The whole stamp is passed where the page stamp belongs, and it does not match the one the
    // leaf was kept with.
    EXPECT_EQ(leaf.CheckAbove(3, whole, whole, keys, 1, above.data(), count), -1);
    EXPECT_FALSE(leaf.CheckHeld());
    // A later check replaces the kept place; a keep of the leaf drops it.
    ASSERT_EQ(leaf.CheckAbove(3, pages, whole, keys, 1, above.data(), count), 12);
    const Bytes higher = Key(4, Int32(60));
    ASSERT_EQ(leaf.CheckAbove(3, pages, whole, keys, 1, higher.data(), count), 12);
    // The check for 60 replaced the place held for 51, so the earlier key no longer finds it.
    EXPECT_EQ(leaf.TakeChecked(3, whole, above.data(), 5, count), -1);
    // A check that finds nothing drops it.
    ASSERT_EQ(leaf.CheckAbove(3, pages, whole, keys, 1, higher.data(), count), 12);
    // The leaf is kept but its own last key is not above it. This failed check must also drop the
    // place the check before it had set.
    EXPECT_EQ(leaf.CheckAbove(3, pages, whole, keys, 1, last.data(), count), -1);
    EXPECT_FALSE(leaf.CheckHeld());
    EXPECT_EQ(leaf.TakeChecked(3, whole, higher.data(), 5, count), -1);
    ASSERT_EQ(leaf.CheckAbove(3, pages, whole, keys, 1, higher.data(), count), 12);
    // Session and page stamp are unchanged and 60 is still above the new last key 51, so it is the
    // keep itself that drops the place.
    leaf.Keep(3, 12, 41, above.data(), keys.KeySize(), pages);
    EXPECT_FALSE(leaf.CheckHeld());
    EXPECT_EQ(leaf.TakeChecked(3, whole, higher.data(), 5, count), -1);
}

TEST(KeyPathCache, AClearOfAnEmptyCacheLeavesLaterItemsToTheirOwnClears) {
    TQRDKeyPathCache cache;
    // Clearing all sessions, or one that has no item, must do nothing on an empty cache and must
    // not affect items added later.
    cache.Clear(-1);
    cache.Clear(2);
    EXPECT_EQ(cache.Count(), 0);
    const TQRDRecordID record{3, 2};
    TQRDKeyPath path;
    path.AddItem(7, 1, 4);
    // The path has to be asked for first: this creates the session's item, without which
    // SetKeyPath raises.
    cache.GetKeyPath(1, record, false);
    cache.SetKeyPath(1, record, path);
    EXPECT_EQ(cache.GetKeyPath(1, record, false)->Count, 1);
    cache.Clear(2);  // another session's clear keeps it
    EXPECT_EQ(cache.GetKeyPath(1, record, false)->Count, 1);
    cache.Clear(1);
    EXPECT_EQ(cache.Count(), 0);
    cache.Clear(1);  // empty again: nothing to clear
    cache.GetKeyPath(1, record, false);
    // The cache must work as before after being emptied twice, so the item is built again and then
    // removed by the clear of all sessions.
    cache.SetKeyPath(1, record, path);
    cache.Clear(-1);
    EXPECT_EQ(cache.Count(), 0);
    EXPECT_EQ(cache.GetKeyPath(1, record, false)->Count, 0);  // a new item starts empty
}

}  // namespace
}  // namespace qrd
