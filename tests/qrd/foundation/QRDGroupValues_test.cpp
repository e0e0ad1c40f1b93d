/*
 * Checks TQRDGroupValues, a store that keeps variants sorted by Compare, against a plain reference
 * built from the same values. Small builders make typed variants, the Draw functions pick random
 * ones, and Model works out which values should survive and in what order. The two randomised
 * tests feed the same sequence to Model and to the store, then compare type and text entry by
 * entry, so the order among equal values counts too. The remaining tests use fixed inputs for
 * reading between additions, length limits, embedded zeros, and memory accounting under a limit.
 */
#include "qrd/foundation/QRDGroupValues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/text/Unicode.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDVariant.h"
#include "tests/qrd/foundation/RaisedError.h"

namespace qrd {
namespace {

using test_support::Raised;
using ValuePtr = std::unique_ptr<TQRDVariant>;

// The number goes in as 64 bits and is then cast, so x should fit the target type; the callers
// here stay within -20 to 40 for signed types and 0 to 999 overall.
ValuePtr Int(TQRDBaseFieldType Type, int64_t x) {
    auto v = std::make_unique<TQRDVariant>(bftSignedInt64);
    v->SetAsInt64(x);
    v->Cast(Type);
    return v;
}
ValuePtr Dbl(double x) {
    auto v = std::make_unique<TQRDVariant>(bftDouble);
    v->SetAsDouble(x);
    return v;
}
ValuePtr Ansi(const std::string& x) {
    auto v = std::make_unique<TQRDVariant>(bftVarchar);
    v->SetAsString(x);
    return v;
}
ValuePtr Wide(const std::u16string& x) {
    auto v = std::make_unique<TQRDVariant>(bftWideVarchar);
    v->SetAsWideString(x);
    return v;
}

// The store's model: the values in arrival order, each kept (or, distinct, the first of
// its equals), then stably sorted by Compare.
std::vector<const TQRDVariant*> Model(const std::vector<ValuePtr>& Values, bool Descending, bool Distinct) {
    // Descending swaps the operands instead of reversing a sorted result. Equal values are then
    // "not less" both ways, so the stable sort leaves them in arrival order in either direction.
    auto less = [Descending](const TQRDVariant* a, const TQRDVariant* b) {
        return (Descending ? b->Compare(*a) : a->Compare(*b)) == cmprLower;
    };
    std::vector<const TQRDVariant*> kept;
    for (const ValuePtr& v : Values) {
        // Two values count as equal when neither is less than the other, so values of different
        // width or spelling can match. The scan looks only at values already kept, which makes the
        // earliest arrival the survivor.
        const bool seen = std::any_of(kept.begin(), kept.end(), [&](const TQRDVariant* k) {
            return !less(k, v.get()) && !less(v.get(), k);
        });
        if (!Distinct || !seen) kept.push_back(v.get());
    }
    std::stable_sort(kept.begin(), kept.end(), less);
    return kept;
}

// A value's type and exact text, which tells apart equal values of different spelling.
std::string Shown(const TQRDVariant& v) {
    // The type number keeps an 8-bit "a" and a wide "a" apart, which would otherwise both show as
    // the same text.
    return std::to_string(static_cast<int>(v.DataType())) + ":" + platform::WideToUtf8(v.AsWideString());
}

using Draw = std::function<ValuePtr(std::mt19937&)>;

ValuePtr DrawInteger(std::mt19937& r) {
    static const TQRDBaseFieldType types[] = {bftSignedInt8, bftSignedInt32, bftSignedInt64, bftUnsignedInt16};
    // The range 0 to 40 fits all four types, and is so narrow that any run of more than 41 values
    // must contain repeats, often in different widths.
    return Int(types[r() % 4], static_cast<int64_t>(r() % 41));
}
ValuePtr DrawNegativeInteger(std::mt19937& r) {
    // The cast comes before the subtraction because the generator returns unsigned numbers: a draw
    // of 5 has to become -15, not wrap to a huge value.
    return Int(r() % 2 ? bftSignedInt32 : bftSignedInt64, static_cast<int64_t>(r() % 41) - 20);
}
ValuePtr DrawDouble(std::mt19937& r) {
    static const double values[] = {-1.5, -0.0, 0.0, 2.25, 1e300, -1e-300, 3.0, -1e300, 0.1};
    return Dbl(values[r() % 9]);
}
ValuePtr DrawText(std::mt19937& r) {
    // Case pairs, prefixes, accented letters as one code point and combined, and both widths.
    static const char16_t* texts[] = {u"a", u"A", u"b", u"B", u"ab", u"Ab", u"", u"a b", u"\u00E1", u"a\u0301",
                                      u"\u00E4", u"z", u"Z9"};
    const std::u16string t = texts[r() % 13];
    // Below 0x80 the UTF-8 form is one identical byte per character, so the text can be stored as
    // 8-bit without depending on a code page. Anything else stays wide.
    const bool ansiFits = std::all_of(t.begin(), t.end(), [](char16_t c) { return c < 0x80; });
    return ansiFits && r() % 2 ? Ansi(platform::WideToUtf8(t)) : Wide(t);
}
ValuePtr DrawMixedNumber(std::mt19937& r) { return r() % 2 ? DrawNegativeInteger(r) : DrawDouble(r); }

TEST(GroupValues, KeepsTheOrderAndEqualityOfCompare) {
    // Declared first so that it is destroyed last, after the variants and the store created while
    // it exists.
    TQRDMemoryManagerHolder memory;
    const struct {
        const char* Label;
        Draw Next;
    } kinds[] = {{"integers of several widths", DrawInteger},
                 {"signed integers", DrawNegativeInteger},
                 {"doubles with both zeros", DrawDouble},
                 {"texts of both widths", DrawText},
                 {"integers and doubles placed by Compare", DrawMixedNumber}};
    // A fixed seed gives the same draws on each run of a build, so the label and trial number in a
    // failure message are enough to find the case again.
    std::mt19937 r(4711);
    for (const auto& kind : kinds) {
        for (int trial = 0; trial < 40; ++trial) {
            // Four trials in a row cover the combinations: 0 is ascending with repeats, 1
            // descending with repeats, 2 ascending distinct, 3 descending distinct.
            const bool descending = trial % 2 == 1;
            const bool distinct = trial % 4 >= 2;
            std::vector<ValuePtr> values;
            const int n = 1 + static_cast<int>(r() % 120);
            for (int i = 0; i < n; ++i) values.push_back(kind.Next(r));
            // The model holds bare pointers into values, so that vector must keep its elements
            // until the comparison is done.
            const std::vector<const TQRDVariant*> expected = Model(values, descending, distinct);

            TQRDGroupValues store(descending, distinct);
            size_t stored = 0;
            // Add reports whether the value was kept. In distinct mode a repeat has to return
            // false, or the total would exceed the model's.
            for (const ValuePtr& v : values) stored += store.Add(*v) ? 1 : 0;
            ASSERT_EQ(stored, expected.size()) << kind.Label;
            ASSERT_EQ(store.Count(), static_cast<int64_t>(expected.size())) << kind.Label;
            std::vector<std::string> got;
            store.ForEach([&](const TQRDVariant& v) { got.push_back(Shown(v)); });
            std::vector<std::string> want;
            for (const TQRDVariant* v : expected) want.push_back(Shown(*v));
            EXPECT_EQ(got, want) << kind.Label << ", trial " << trial;
        }
    }
}

// Random texts: case, digits, punctuation, spaces and empty texts (printable ASCII, keyed
// from the collator's ranks), then letters beyond ASCII, accents (precomposed and
// combined, equal under the collator though not identical) and 8-bit text beyond ASCII,
// arriving first, late or never, in both widths.
std::u16string RandomText(std::mt19937& r, bool BeyondAscii) {
    static const std::u16string ascii = u"aAbBzZ09 -_.,'!~";
    static const char16_t* beyond[] = {u"\u00E1", u"a\u0301", u"\u00C4", u"\u00DF", u"\u0416", u"\u00E9"};
    std::u16string t;
    // About one text in fifty is empty; the others take 1 to 7 picks. A combined accent adds two
    // code units in one pick, so a text can be longer than seven units.
    const size_t length = r() % 50 == 0 ? 0 : 1 + r() % 7;
    for (size_t i = 0; i < length; ++i) {
        // The second branch draws from 0x20 to 0x7E, the whole printable ASCII range, so
        // characters outside the short list turn up as well.
        if (BeyondAscii && r() % 4 == 0) t += beyond[r() % 6];
        else if (r() % 8 == 0) t.push_back(static_cast<char16_t>(0x20 + r() % 95));
        else t.push_back(ascii[r() % ascii.size()]);
    }
    return t;
}

ValuePtr TextOfEitherWidth(std::mt19937& r, const std::u16string& t) {
    const bool ansiFits = std::all_of(t.begin(), t.end(), [](char16_t c) { return c < 0x80; });
    // For ASCII text, half the results are plain 8-bit, one in sixteen is 8-bit with the extra
    // byte, and the rest are wide.
    if (ansiFits && r() % 2) return Ansi(platform::WideToUtf8(t));
    if (ansiFits && r() % 8 == 0) return Ansi(platform::WideToUtf8(t) + "\xE9");  // e acute of the code page
    return Wide(t);
}

TEST(GroupValues, RandomTextsInTheCollatorsOrder) {
    TQRDMemoryManagerHolder memory;
    enum Beyond { Never, Late, First, Anywhere };
    const struct {
        const char* Label;
        Beyond When;
    } arrivals[] = {{"printable ASCII only", Never},
                    {"beyond ASCII after 150 ASCII texts", Late},
                    {"beyond ASCII first", First},
                    {"beyond ASCII anywhere", Anywhere}};
    std::mt19937 r(2026);
    for (const auto& arrival : arrivals) {
        for (int trial = 0; trial < 16; ++trial) {
            const bool descending = trial % 2 == 1;
            const bool distinct = trial % 4 >= 2;
            std::vector<ValuePtr> values;
            const int n = 1 + static_cast<int>(r() % 400);
            for (int i = 0; i < n; ++i) {
                // The late switch depends on the index, so a run of 150 values or fewer never
                // reaches it, while one of 400 has 250 values after it.
                const bool beyond = arrival.When == Anywhere || (arrival.When == Late && i >= 150) ||
                                    (arrival.When == First && i == 0);
                std::u16string t = RandomText(r, beyond);
                // RandomText may pick no accented letter at all, so one is appended to make sure
                // the very first value goes beyond ASCII.
                if (arrival.When == First && i == 0) t += u"\u00E1";
                values.push_back(TextOfEitherWidth(r, t));
            }
            const std::vector<const TQRDVariant*> expected = Model(values, descending, distinct);
            TQRDGroupValues store(descending, distinct);
            size_t stored = 0;
            for (const ValuePtr& v : values) stored += store.Add(*v) ? 1 : 0;
            ASSERT_EQ(stored, expected.size()) << arrival.Label;
            std::vector<std::string> got, want;
            store.ForEach([&](const TQRDVariant& v) { got.push_back(Shown(v)); });
            for (const TQRDVariant* v : expected) want.push_back(Shown(*v));
            EXPECT_EQ(got, want) << arrival.Label << ", trial " << trial;
        }
    }
}

TEST(GroupValues, ReadingBetweenAdditionsKeepsTheOrder) {
    TQRDMemoryManagerHolder memory;
    TQRDGroupValues store(false, false);
    std::vector<std::string> seen;
    // Clearing first means seen holds just the latest pass. The first read is made for its effect
    // on the store, with two additions following it.
    auto read = [&] {
        seen.clear();
        store.ForEach([&](const TQRDVariant& v) { seen.push_back(v.AsString()); });
    };
    // Each variant is a temporary that dies at the end of its statement, so the later reads depend
    // on the store holding its own data.
    store.Add(*Ansi("b"));
    store.Add(*Ansi("B"));
    read();
    store.Add(*Ansi("a"));
    store.Add(*Ansi("b"));
    read();
    // The second "b" arrives after "B" yet must land beside the first "b", since lower case sorts
    // ahead of upper case here.
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "b", "B"}));
}

TEST(GroupValues, TextKeepsItsLengthLimitAsACopyWould) {
    TQRDMemoryManagerHolder memory;
    TQRDGroupValues store(false, false);
    ValuePtr v = Ansi("abcdef");
    v->SetMaxStrLen(3);
    TQRDVariant copy(bftUnknown);
    // The expected text and size come from a copy made by Assign, not from literals, so the store
    // is held to the variant's own copying rule.
    copy.Assign(v.get(), true, true);
    store.Add(*v);
    store.ForEach([&](const TQRDVariant& stored) {
        EXPECT_EQ(stored.AsString(), copy.AsString());
        EXPECT_EQ(stored.DataSize(), copy.DataSize());
    });
}

// 8-bit variable text is kept up to its first zero: it reads as a copy of the value
// reads, and its characters are its stored bytes but the last.
TEST(GroupValues, VariableTextIsKeptUpToItsFirstZero) {
    TQRDMemoryManagerHolder memory;
    const struct {
        const char* Label;
        // Built with an explicit length where zeros are embedded, because a plain literal would
        // stop at the first one.
        std::string Bytes;
        int32_t MaxStrLen;
        // Characters expected after both cuts. With limit 5 and a zero at index 2 the zero wins,
        // giving 2; with limit 3 on "abcdef" the limit wins, giving 3. A limit of 0 cuts nothing.
        int32_t Chars;
    } cases[] = {
        {"terminated", std::string("abc\0", 4), 0, 3},
        {"bytes after a zero", std::string("abc\0xyz\0", 8), 0, 3},
        {"a record's padding", std::string("ab\0\0\0\0\0\0", 8), 0, 2},
        {"beyond ASCII, bytes after a zero", std::string("ab\xE9\0zz\0", 7), 0, 3},
        {"no zero", "abc", 0, 2},
        {"cut by its limit", std::string("abcdef\0", 7), 3, 3},
        {"cut, no zero", "abcdef", 4, 4},
        {"limit beyond the zero", std::string("ab\0cdef\0", 8), 5, 2},
        {"empty", std::string("\0\0\0", 3), 0, 0},
    };
    for (const auto& c : cases) {
        TQRDVariant v(bftVarchar);
        std::string bytes = c.Bytes;
        v.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), bftVarchar, true);
        v.SetMaxStrLen(c.MaxStrLen);
        TQRDVariant copy(bftUnknown);
        copy.Assign(&v, true, true);
        TQRDGroupValues store(false, false);
        store.Add(v);
        store.ForEach([&](const TQRDVariant& stored) {
            EXPECT_EQ(stored.AsString(), copy.AsString()) << c.Label;
            EXPECT_EQ(stored.StrLen(), copy.StrLen()) << c.Label;
            EXPECT_EQ(stored.Compare(copy, false, false, false), cmprEqual) << c.Label;
        });
        store.ForEachEntry([&](const common::TGroupEntry& e) {
            EXPECT_EQ(e.DataSize - 1, c.Chars) << c.Label;
            // A shortened entry must end in a zero: "abcdef" with limit 4 is stored as 5 bytes,
            // the last being zero. An entry of unchanged size, such as "abc" without a zero, keeps
            // its own last byte and is not checked.
            if (e.DataSize < static_cast<int32_t>(c.Bytes.size())) {
                EXPECT_EQ(e.Data()[e.DataSize - 1], 0) << c.Label;
            }
        });
    }
}

TEST(GroupValues, MemoryComesFromTheEngineAndItsLimitHolds) {
    TQRDMemoryManagerHolder memory;
    TQRDMemoryManager& manager = memory.Manager();
    const int64_t before = manager.TotalMemAllocated();
    {
        // The inner scope destroys the store before the final check, which expects the total to be
        // back at the starting figure.
        TQRDGroupValues store(false, true);
        for (int i = 0; i < 1000; ++i) store.Add(*Int(bftSignedInt32, i));
        EXPECT_GT(manager.TotalMemAllocated(), before + 1000 * 8);
        store.Clear();
        EXPECT_EQ(manager.TotalMemAllocated(), before);

        // The 100000 different texts cannot fit: even two bytes for each would use up the whole
        // 200000, so an addition has to fail along the way.
        const int64_t limit = before + 200000;
        manager.SetMaxMemorySize(limit);
        const auto error = Raised([&] {
            for (int i = 0; i < 100000; ++i) store.Add(*Wide(u"text " + platform::Utf8ToWide(std::to_string(i))));
        });
        // The ceiling is taken away before the checks, so that reading the values back does not
        // run into it.
        manager.SetMaxMemorySize(0);
        EXPECT_EQ(error.code, 30004);
        // What was stored before the limit stays whole and in order.
        std::string previous;
        int64_t visited = 0;
        store.ForEach([&](const TQRDVariant& v) {
            const std::string text = v.AsString();
            // Byte order is a fair test because the texts differ only in their digits: "text 10"
            // comes before "text 2" either way.
            EXPECT_LE(previous, text);
            previous = text;
            ++visited;
        });
        // The addition that failed must not be counted without being stored, so the number visited
        // has to match Count.
        EXPECT_EQ(visited, store.Count());
        EXPECT_GT(visited, 0);
    }
    EXPECT_EQ(manager.TotalMemAllocated(), before);
}

}  // namespace
}  // namespace qrd
