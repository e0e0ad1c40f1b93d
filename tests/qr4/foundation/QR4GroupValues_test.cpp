/*
 * Tests the sorted store for group values against a slow but simple model. Random values go into
 * the store and into a vector in the same order. ForEach must then visit exactly the sequence that
 * Model builds from the vector, for both directions and with or without removal of equals. The
 * generators have fixed seeds, so a failing trial comes back on the next run. The last test
 * watches the memory manager's total instead, through filling, clearing, a refused allocation and
 * destruction.
 */
#include "qr4/foundation/QR4GroupValues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/text/Unicode.h"
#include "tests/qr4/foundation/ContainersTestSupport.h"

namespace qr4 {
namespace {

using test_support::Raised;
using test_support::WithMemoryManager;
using ValuePtr = std::unique_ptr<TQR4Variant>;

// Sets the number at full width and then casts, so one setter serves all integer types. The
// callers keep x within the range of the target type, such as 0 to 40 for the 8-bit one.
ValuePtr Int(TQR4BaseFieldType Type, int64_t x) {
    auto v = std::make_unique<TQR4Variant>(bftSignedInt64);
    v->SetAsInt64(x);
    v->Cast(Type);
    return v;
}
ValuePtr Dbl(double x) {
    auto v = std::make_unique<TQR4Variant>(bftDouble);
    v->SetAsDouble(x);
    return v;
}
ValuePtr Text(TQR4BaseFieldType Type, const std::u16string& x) {
    auto v = std::make_unique<TQR4Variant>(Type);
    // The setter has to fit the storage width. ASCII has the same bytes in UTF-8 and in an 8-bit
    // code page, so the conversion cannot alter such texts.
    if (IsWideStringFieldType(Type)) v->SetAsWideString(x);
    else v->SetAsString(platform::WideToUtf8(x));  // ASCII texts only
    return v;
}

using Draw = std::function<ValuePtr(std::mt19937&)>;

// The store's model: the values in arrival order, each kept (or, distinct, the first of
// its equals), then stably sorted by Compare.
std::vector<std::string> Model(const std::vector<ValuePtr>& Values, bool Descending, bool Distinct) {
    // Descending swaps the operands instead of negating the result. Equal values thus stay equal
    // in both directions, which stable_sort needs, and they keep their order of arrival even when
    // the sort is descending.
    auto less = [Descending](const TQR4Variant* a, const TQR4Variant* b) {
        return (Descending ? b->Compare(*a, false, false, false) : a->Compare(*b, false, false, false)) == cmprLower;
    };
    std::vector<const TQR4Variant*> kept;
    for (const ValuePtr& v : Values) {
        // Two values are equal when neither is lower than the other. That is wider than being
        // identical: an integer 2 and a double 2.0 can meet here, and the one that came first is
        // kept.
        const bool seen = std::any_of(kept.begin(), kept.end(),
                                      [&](const TQR4Variant* k) { return !less(k, v.get()) && !less(v.get(), k); });
        if (!Distinct || !seen) kept.push_back(v.get());
    }
    std::stable_sort(kept.begin(), kept.end(), less);
    std::vector<std::string> shown;
    for (const TQR4Variant* v : kept)
        shown.push_back(std::to_string(static_cast<int>(v->DataType())) + ":" + platform::WideToUtf8(v->AsWideString()));
    return shown;
}

TEST_F(WithMemoryManager, GroupValuesKeepTheOrderAndEqualityOfCompare) {
    // The first eight entries are ASCII, and the 8-bit generators draw from these alone. The wide
    // generator uses all eleven, among them an accented letter in its single and its combined
    // form.
    static const char16_t* texts[] = {u"a", u"A", u"b", u"B", u"ab", u"Ab", u"", u"a b", u"\u00E1", u"a\u0301", u"z"};
    const struct {
        const char* Label;
        Draw Next;
    } kinds[] = {
        {"integers of several widths",
         [](std::mt19937& r) {
             static const TQR4BaseFieldType types[] = {bftSignedInt8, bftSignedInt32, bftSignedInt64, bftUnsignedInt16};
             return Int(types[r() % 4], static_cast<int64_t>(r() % 41));
         }},
        {"doubles with both zeros",
         [](std::mt19937& r) {
             // The two zeros compare equal although their bits differ, so ordering by the raw bits
             // would separate them. The very large and very small values test sign and exponent.
             static const double values[] = {-1.5, -0.0, 0.0, 2.25, 1e300, -1e-300, 3.0, -1e300};
             return Dbl(values[r() % 8]);
         }},
        {"wide texts", [](std::mt19937& r) { return Text(bftWideVarchar, texts[r() % 11]); }},
        {"8-bit texts", [](std::mt19937& r) { return Text(bftVarchar, texts[r() % 8]); }},
        {"texts of both widths, placed by Compare",
         [](std::mt19937& r) { return Text(r() % 2 ? bftVarchar : bftWideVarchar, texts[r() % 8]); }},
        {"integers and doubles, placed by Compare",
         [](std::mt19937& r) {
             // The doubles run from -2.0 to 2.0 in steps of 0.5, so the whole ones coincide with
             // integers. The cast comes before the subtraction because the generator's result is
             // unsigned and would wrap below zero.
             return r() % 2 ? Int(bftSignedInt32, static_cast<int64_t>(r() % 21) - 10) : Dbl((r() % 9) * 0.5 - 2);
         }},
    };
    std::mt19937 r(815);
    for (const auto& kind : kinds) {
        for (int trial = 0; trial < 40; ++trial) {
            // Four consecutive trials cover every pairing of direction and distinctness, so 40
            // trials give ten of each.
            const bool descending = trial % 2 == 1;
            const bool distinct = trial % 4 >= 2;
            std::vector<ValuePtr> values;
            const int n = 1 + static_cast<int>(r() % 100);
            for (int i = 0; i < n; ++i) values.push_back(kind.Next(r));

            TQR4GroupValues store(descending, distinct);
            for (const ValuePtr& v : values) store.Add(*v);
            std::vector<std::string> got;
            store.ForEach([&](const TQR4Variant& v) {
                got.push_back(std::to_string(static_cast<int>(v.DataType())) + ":" +
                              platform::WideToUtf8(v.AsWideString()));
            });
            EXPECT_EQ(got, Model(values, descending, distinct)) << kind.Label << ", trial " << trial;
            // Count must give the values kept, which in a distinct store can be fewer than the
            // values added.
            EXPECT_EQ(store.Count(), static_cast<int64_t>(got.size())) << kind.Label;
        }
    }
}

// Random texts of one storage type: case, digits, punctuation and spaces (printable
// ASCII, keyed from the collator's ranks), then letters beyond ASCII and
// accents (precomposed and combined, equal under the collator though not identical;
// 8-bit: bytes of the code page), arriving late, first or never.
TEST_F(WithMemoryManager, GroupValuesKeepTheCollatorsOrderOfRandomTexts) {
    // A small alphabet of case pairs and punctuation makes equal and neighbouring texts frequent.
    static const std::u16string ascii = u"aAbBzZ09 -_.,'!~";
    static const char16_t* wideBeyond[] = {u"\u00E1", u"a\u0301", u"\u00C4", u"\u00DF", u"\u0416", u"\u00E9"};
    static const char* ansiBeyond[] = {"\xE1", "\xC4", "\xDF", "\xE9", "\xFF", "\x9F"};
    enum Beyond { Never, Late, First };
    const struct {
        const char* Label;
        TQR4BaseFieldType Type;
        Beyond When;
    } cases[] = {{"wide, printable ASCII only", bftWideVarchar, Never},
                 {"wide, beyond ASCII after 150 texts", bftWideVarchar, Late},
                 {"wide, beyond ASCII first", bftWideVarchar, First},
                 {"8-bit, printable ASCII only", bftVarchar, Never},
                 {"8-bit, beyond ASCII after 150 texts", bftVarchar, Late},
                 {"8-bit, beyond ASCII first", bftVarchar, First}};
    std::mt19937 r(1907);
    for (const auto& c : cases) {
        for (int trial = 0; trial < 12; ++trial) {
            const bool descending = trial % 2 == 1;
            const bool distinct = trial % 4 >= 2;
            std::vector<ValuePtr> values;
            const int n = 1 + static_cast<int>(r() % 400);
            for (int i = 0; i < n; ++i) {
                // Late begins at index 150, so a trial with fewer texts remains pure ASCII. With
                // First, the letter comes in the very first text, before the store has seen any
                // other.
                const bool beyond = (c.When == Late && i >= 150) || (c.When == First && i == 0);
                std::u16string wide;
                std::string ansi;
                const size_t length = 1 + r() % 7;  // an empty text is NULL, placed by Compare
                for (size_t k = 0; k < length; ++k) {
                    // About one character in four is replaced. The extra condition makes sure that
                    // the opening text of a First case really contains such a letter.
                    if (beyond && (r() % 4 == 0 || (c.When == First && k == 0))) {
                        // Both strings are extended with separate draws, whichever will be used.
                        // They are not translations of each other, and one of the two is thrown
                        // away.
                        wide += wideBeyond[r() % 6];
                        ansi += ansiBeyond[r() % 6];
                        continue;
                    }
                    // One character in eight comes from the full printable range, 0x20 to 0x7E,
                    // and the rest from the small alphabet.
                    const char16_t ch = r() % 8 == 0 ? static_cast<char16_t>(0x20 + r() % 95) : ascii[r() % ascii.size()];
                    wide.push_back(ch);
                    ansi.push_back(static_cast<char>(ch));
                }
                auto v = std::make_unique<TQR4Variant>(c.Type);
                // The 8-bit bytes are stored as they are. Going through UTF-8, as Text does, would
                // turn one byte such as 0xE1 into two.
                if (IsWideStringFieldType(c.Type)) v->SetAsWideString(wide);
                else v->SetAsString(ansi);
                values.push_back(std::move(v));
            }
            TQR4GroupValues store(descending, distinct);
            for (const ValuePtr& v : values) store.Add(*v);
            std::vector<std::string> got;
            store.ForEach([&](const TQR4Variant& v) {
                got.push_back(std::to_string(static_cast<int>(v.DataType())) + ":" +
                              platform::WideToUtf8(v.AsWideString()));
            });
            EXPECT_EQ(got, Model(values, descending, distinct)) << c.Label << ", trial " << trial;
        }
    }
}

TEST_F(WithMemoryManager, GroupValuesLiveInTheEnginesMemory) {
    const int64_t before = Manager().TotalMemAllocated();
    {
        TQR4GroupValues store(false, true);
        // The numbers 0 to 699 arrive first and then 0 to 299 again, so 700 distinct values
        // remain.
        for (int i = 0; i < 1000; ++i) store.Add(*Int(bftSignedInt32, i % 700));
        EXPECT_EQ(store.Count(), 700);
        EXPECT_GT(Manager().TotalMemAllocated(), before + 700 * 8);
        store.Clear();
        // Clear returns everything to the manager, and the store stays usable: the next part fills
        // the same object.
        EXPECT_EQ(Manager().TotalMemAllocated(), before);

        // A refused allocation raises 30004 and leaves what was stored whole.
        int added = 0;
        Manager().RefuseAllocation(5);
        const auto error = Raised([&] {
            // The counter moves only after an Add has returned, so the refused value is not
            // counted. Every text is different, so each successful Add raises Count by one even
            // though the store is distinct.
            for (int i = 0; i < 100000; ++i, ++added) store.Add(*Text(bftVarchar, platform::Utf8ToWide(std::to_string(i))));
        });
        // Turned off before the checks, so that reading the store is not refused memory as well.
        Manager().RefuseAllocation(0);
        EXPECT_EQ(error.Code, 30004);
        EXPECT_EQ(store.Count(), added);
        int64_t visited = 0;
        store.ForEach([&](const TQR4Variant&) { ++visited; });
        EXPECT_EQ(visited, added);
    }
    // The store still held values when it went out of scope, so this checks the destructor rather
    // than Clear.
    EXPECT_EQ(Manager().TotalMemAllocated(), before);
}

}  // namespace
}  // namespace qr4
