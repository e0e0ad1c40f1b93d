// The value layer's cost beside the plain operation it wraps: comparison, hashing,
// arithmetic, conversion to and from text, and LIKE.

#include <benchmark/benchmark.h>
#include <unicode/ucol.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <string>

#include "common/CRC32.h"
#include "qrd/foundation/QRDLikePattern.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDVariant.h"

namespace {

using qrd::TQRDVariant;

// First is an offset into the alphabet, not a character. Steps of 7 visit all 26 letters before
// repeating, as 7 and 26 share no factor: with First 0 the text starts a, h, o, v, c.
std::u16string MakeText(size_t Length, char16_t First) {
    std::u16string text;
    for (size_t i = 0; i < Length; ++i) text.push_back(static_cast<char16_t>(u'a' + (First + i * 7) % 26));
    return text;
}

// Lets unique_ptr close the ICU collator when it goes out of scope.
struct CollatorCloser {
    void operator()(UCollator* c) const noexcept { ucol_close(c); }
};

std::unique_ptr<UCollator, CollatorCloser> OpenCollator(bool CaseInsensitive) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCollator, CollatorCloser> c(ucol_open("", &status));
    // Secondary strength drops the tertiary level, where ICU ranks case differences, while accents
    // still count.
    if (CaseInsensitive) ucol_setStrength(c.get(), UCOL_SECONDARY);
    return c;
}

// Arguments: text length, case-insensitive (0/1).
void BM_CompareWideVarchar(benchmark::State& state) {
    // Declared ahead of the variants so that it outlives them, since locals are destroyed in
    // reverse order.
    qrd::TQRDMemoryManagerHolder memory;
    const auto length = static_cast<size_t>(state.range(0));
    TQRDVariant a;
    TQRDVariant b;
    std::u16string left = MakeText(length, 0);
    std::u16string right = left;
    // The texts differ only in their last letter, so a comparison cannot be settled early: at
    // length 20 it is d against z, at 200 p against z. back() needs a text that is not empty.
    right.back() = u'z';
    a.SetAsWideString(left);
    b.SetAsWideString(right);
    const bool ci = state.range(1) != 0;
    for (auto _ : state) benchmark::DoNotOptimize(a.Compare(b, false, ci));
}
BENCHMARK(BM_CompareWideVarchar)->Args({20, 0})->Args({20, 1})->Args({200, 0})->Args({200, 1});

// The floor for BM_CompareWideVarchar: the same texts and argument pairs handed straight to ICU.
// The collator is opened before the loop, so its cost stays out of the figure.
void BM_CompareIcuDirect(benchmark::State& state) {
    const auto length = static_cast<size_t>(state.range(0));
    std::u16string left = MakeText(length, 0);
    std::u16string right = left;
    right.back() = u'z';
    const auto collator = OpenCollator(state.range(1) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(ucol_strcoll(collator.get(), left.data(), static_cast<int32_t>(left.size()),
                                              right.data(), static_cast<int32_t>(right.size())));
}
BENCHMARK(BM_CompareIcuDirect)->Args({20, 0})->Args({20, 1})->Args({200, 0})->Args({200, 1});

void BM_CompareInt32(benchmark::State& state) {
    qrd::TQRDMemoryManagerHolder memory;
    TQRDVariant a;
    TQRDVariant b;
    a.SetAsInteger(12345);
    b.SetAsInteger(12346);
    for (auto _ : state) benchmark::DoNotOptimize(a.Compare(b));
}
BENCHMARK(BM_CompareInt32);

void BM_CompareDouble(benchmark::State& state) {
    qrd::TQRDMemoryManagerHolder memory;
    TQRDVariant a;
    TQRDVariant b;
    a.SetAsDouble(1.25);
    b.SetAsDouble(1.5);
    for (auto _ : state) benchmark::DoNotOptimize(a.Compare(b));
}
BENCHMARK(BM_CompareDouble);

// A three-way comparison in plain C++, giving -1 here as 12345 is below 12346; the int32_t row
// uses the same numbers as BM_CompareInt32.
template <class T>
void BM_CompareNative(benchmark::State& state) {
    T a = static_cast<T>(12345);
    T b = static_cast<T>(12346);
    for (auto _ : state) {
        // Makes the compiler treat the operands as unknown on each pass; otherwise it could work
        // out the result once and leave an empty loop.
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        benchmark::DoNotOptimize(a < b ? -1 : (b < a ? 1 : 0));
    }
}
BENCHMARK(BM_CompareNative<int32_t>);
BENCHMARK(BM_CompareNative<double>);

void BM_HashInt32(benchmark::State& state) {
    qrd::TQRDMemoryManagerHolder memory;
    TQRDVariant a;
    a.SetAsInteger(12345);
    for (auto _ : state) benchmark::DoNotOptimize(a.GetBinaryHash());
}
BENCHMARK(BM_HashInt32);

void BM_HashText32(benchmark::State& state) {
    qrd::TQRDMemoryManagerHolder memory;
    TQRDVariant a;
    // The same 32 bytes of q that BM_UpdateCRC32 reads with argument 32, so the two rows can be
    // set side by side.
    a.SetAsString(std::string(32, 'q'));
    for (auto _ : state) benchmark::DoNotOptimize(a.GetBinaryHash());
}
BENCHMARK(BM_HashText32);

// Arguments: byte count (4 for an Int32, 32 for the text).
void BM_UpdateCRC32(benchmark::State& state) {
    const std::string bytes(static_cast<size_t>(state.range(0)), 'q');
    // Each pass starts from the same seed instead of the previous result, so the passes do equal,
    // independent work.
    for (auto _ : state) benchmark::DoNotOptimize(common::UpdateCRC32(0xFFFFFFFF, bytes.data(), state.range(0)));
}
BENCHMARK(BM_UpdateCRC32)->Arg(4)->Arg(32);

void BM_AddInt32(benchmark::State& state) {
    qrd::TQRDMemoryManagerHolder memory;
    TQRDVariant a;
    TQRDVariant b;
    b.SetAsInteger(1);
    for (auto _ : state) {
        // Set again on each pass so that the sum is 1001 every time instead of growing; the figure
        // therefore covers this assignment as well as Add.
        a.SetAsInteger(1000);
        a.Add(b);
        benchmark::DoNotOptimize(a.PData());
    }
}
BENCHMARK(BM_AddInt32);

void BM_AddNative(benchmark::State& state) {
    int32_t b = 1;
    for (auto _ : state) {
        int32_t a = 1000;
        // Hides the value of b, without which the sum could be folded to the constant 1001.
        benchmark::DoNotOptimize(b);
        a += b;
        benchmark::DoNotOptimize(a);
    }
}
BENCHMARK(BM_AddNative);

void BM_Int32ToText(benchmark::State& state) {
    qrd::TQRDMemoryManagerHolder memory;
    TQRDVariant a;
    a.SetAsInteger(123456789);
    for (auto _ : state) benchmark::DoNotOptimize(a.AsString());
}
BENCHMARK(BM_Int32ToText);

void BM_ToChars(benchmark::State& state) {
    // Room for the longest int32_t, -2147483648 with its 11 characters, so to_chars cannot run out
    // of space. It writes no terminator.
    char buffer[16];
    int32_t x = 123456789;
    for (auto _ : state) {
        benchmark::DoNotOptimize(x);
        benchmark::DoNotOptimize(std::to_chars(buffer, buffer + sizeof(buffer), x).ptr);
    }
}
BENCHMARK(BM_ToChars);

void BM_TextToDouble(benchmark::State& state) {
    qrd::TQRDMemoryManagerHolder memory;
    TQRDVariant a;
    // Set once before the loop, which then times AsDouble alone; BM_FromChars parses the same nine
    // characters.
    a.SetAsString("12345.678");
    for (auto _ : state) benchmark::DoNotOptimize(a.AsDouble());
}
BENCHMARK(BM_TextToDouble);

void BM_FromChars(benchmark::State& state) {
    const std::string text = "12345.678";
    for (auto _ : state) {
        // from_chars leaves its target untouched when nothing parses, so x gets a defined value
        // first.
        double x = 0;
        std::from_chars(text.data(), text.data() + text.size(), x);
        benchmark::DoNotOptimize(x);
    }
}
BENCHMARK(BM_FromChars);

// LIKE '%a%b%c%' over a value of the given length with the match at its end.
std::u16string LikeValue(size_t Length) {
    // Length must be at least 3, as the unsigned subtraction would wrap below that. For 100 this
    // gives 97 x's, then a, b and c at indexes 97 to 99.
    std::u16string value(Length - 3, u'x');
    value += u"abc";
    return value;
}

// The filler holds none of the pattern's letters, so no literal can be found before the last three
// characters and the whole value has to be passed over.
void BM_LikeWide(benchmark::State& state) {
    const std::u16string value = LikeValue(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(qrd::MatchLikePatternWide(value, u"%a%b%c%", false));
    state.SetComplexityN(state.range(0));
}
// Complexity() fits a growth curve to the times at the three lengths, using the N set in the
// benchmark, and shows whether matching stays linear.
BENCHMARK(BM_LikeWide)->Arg(100)->Arg(1000)->Arg(10000)->Complexity();

void BM_LikeFindLiterals(benchmark::State& state) {
    const std::u16string value = LikeValue(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        size_t pos = value.find(u'a');
        // Searching from pos + 1 keeps the letters in pattern order. Taking the leftmost hit each
        // time is enough for single letters between % signs. The npos test matters because npos +
        // 1 wraps to 0 and would restart the search at the front.
        if (pos != std::u16string::npos) pos = value.find(u'b', pos + 1);
        if (pos != std::u16string::npos) pos = value.find(u'c', pos + 1);
        benchmark::DoNotOptimize(pos);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LikeFindLiterals)->Arg(100)->Arg(1000)->Arg(10000)->Complexity();

}  // namespace
