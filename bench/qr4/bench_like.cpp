// SQL LIKE of the older engine (MatchLikePattern, MatchLikePatternWide) against one
// memchr pass over the same text, the floor of any scan.
//
// Text: "abc" followed by record-like words holding many "a" and no "b", so that
// "%a%a%a%a%b" reads the whole text and fails at its end while "abc%" matches.
// Families, each fitted to a growth curve by the library (the "_BigO" line):
//   Like{Ansi,Wide}/<pattern>/ci:<0|1>  text of 1,000, 10,000 and 100,000 characters;
//   LikeAnsiPatternLength/ci:<0|1>      10,000 "a" against "%" + k x "a" + "b" for k
//                                        of 1 to 64, the worst case of a greedy scan
//                                        (k comparisons before each "%" resumes);
// growth is expected linear in each (text length times pattern length), never
// exponential.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "qr4/foundation/QR4Like.h"
#include "qr4/crypto/streams/QR4StartUp.h"

namespace {

// Passes a value through memory, so the compiler can neither drop the work behind it
// nor fold it into a constant. (The library's DoNotOptimize on a non-const lvalue
// uses a two-alternative in/out constraint that this compiler can mistranslate.)
template <class T>
inline void Opaque(T& value) {
    asm volatile("" : "+m"(value) : : "memory");
}

constexpr const char* Patterns[] = {"%a%a%a%a%b", "abc%"};

std::string MakeText(size_t length) {
    static const char* const words[] = {"alpha ", "Customer ", "London ", "data ", "area ", "Invoice "};
    std::string text = "abc";
    for (size_t i = 0; text.size() < length; ++i) text += words[i % 6];
    text.resize(length);
    return text;
}

std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

void Report(benchmark::State& state, size_t length) {
    state.SetComplexityN(static_cast<int64_t>(length));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
}

void LikeAnsi(benchmark::State& state, const char* pattern, bool caseInsensitive) {
    qr4::StartUp();
    const std::string text = MakeText(static_cast<size_t>(state.range(0)));
    bool matched = false;
    for (auto _ : state) {
        matched = qr4::MatchLikePattern(text.c_str(), pattern, caseInsensitive);
        Opaque(matched);
    }
    state.counters["matched"] = matched;
    Report(state, text.size());
}

void LikeWide(benchmark::State& state, const char* pattern, bool caseInsensitive) {
    qr4::StartUp();
    const std::u16string text = Widen(MakeText(static_cast<size_t>(state.range(0))));
    const std::u16string widePattern = Widen(pattern);
    bool matched = false;
    for (auto _ : state) {
        matched = qr4::MatchLikePatternWide(text.c_str(), widePattern.c_str(), caseInsensitive);
        Opaque(matched);
    }
    state.counters["matched"] = matched;
    Report(state, text.size());
}

void LikeAnsiPatternLength(benchmark::State& state, bool caseInsensitive) {
    qr4::StartUp();
    const std::string text(10000, 'a');
    std::string pattern(static_cast<size_t>(state.range(0)) + 2, 'a');
    pattern.front() = '%';
    pattern.back() = 'b';
    bool matched = false;
    for (auto _ : state) {
        matched = qr4::MatchLikePattern(text.c_str(), pattern.c_str(), caseInsensitive);
        Opaque(matched);
    }
    state.counters["matched"] = matched;
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// One pass over the same text for a byte it does not hold.
void BM_MemchrPass(benchmark::State& state) {
    const std::string text = MakeText(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        const void* found = std::memchr(text.data(), '\x01', text.size());
        Opaque(found);
    }
    Report(state, text.size());
}
BENCHMARK(BM_MemchrPass)->RangeMultiplier(10)->Range(1000, 100000)->Complexity();

[[maybe_unused]] const int registered = [] {
    for (const char* pattern : Patterns) {
        for (const bool ci : {false, true}) {
            std::string suffix = "/";
            suffix.append(pattern).append(ci ? "/ci:1" : "/ci:0");
            benchmark::RegisterBenchmark(std::string("BM_LikeAnsi").append(suffix).c_str(), LikeAnsi, pattern, ci)
                ->RangeMultiplier(10)
                ->Range(1000, 100000)
                ->Complexity();
            benchmark::RegisterBenchmark(std::string("BM_LikeWide").append(suffix).c_str(), LikeWide, pattern, ci)
                ->RangeMultiplier(10)
                ->Range(1000, 100000)
                ->Complexity();
        }
    }
    for (const bool ci : {false, true}) {
        benchmark::RegisterBenchmark(ci ? "BM_LikeAnsiPatternLength/ci:1" : "BM_LikeAnsiPatternLength/ci:0",
                                     LikeAnsiPatternLength, ci)
            ->RangeMultiplier(4)
            ->Range(1, 64)
            ->Complexity();
    }
    return 0;
}();

}  // namespace
