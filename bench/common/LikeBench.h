#pragma once
// The LIKE benchmarks of both engines: the same texts, patterns and reference passes
// in every program, so that each engine's matcher stands beside memchr and memmem
// over the same bytes in the same run.
//
// Text: "abc" followed by record-like words holding many "a" and no "b", so that
// "abc%" matches at once, "%a%a%a%a%b" and "%a%a%a%a%b%" fail (the second has to look
// for a "b" through the whole text) and "%voicf%" fails after trying every "v" of
// "Invoice". Families, each fitted to a growth curve by the library (the "_BigO" line):
//   BM_Like{Ansi,Wide}/<pattern>/ci:<0|1>  texts of 1,000, 10,000 and 100,000 characters;
//   BM_LikeAnsiPatternLength/ci:<0|1>      10,000 "a" against "%" + k x "a" + "b" for k
//                                          of 1 to 64;
//   BM_LikeAnsiSegmentLength/ci:<0|1>      10,000 "a" against "%" + k x "a" + "ba%": the
//                                          run's first and last letters are found at
//                                          every position and it fails only at its "b",
//                                          k comparisons at each one, the worst case;
// References, over the same texts:
//   BM_MemchrPass        memchr for a byte the ANSI text does not hold (n bytes);
//   BM_MemchrPassWide    the same over the wide text's bytes (2n bytes);
//   BM_MemmemPass        memmem of "voicf" in the ANSI text;
//   BM_MemmemPassWide    memmem of the wide "voicf" in the wide text's bytes.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

namespace bench {

// Passes a value through memory, so the compiler can neither drop the work behind it
// nor fold it into a constant. (The library's DoNotOptimize on a non-const lvalue
// uses a two-alternative in/out constraint that this compiler can mistranslate.)
template <class T>
inline void Opaque(T& value) {
    asm volatile("" : "+m"(value) : : "memory");
}

inline constexpr const char* LikePatterns[] = {"%a%a%a%a%b", "abc%", "%a%a%a%a%b%", "%voicf%"};
inline constexpr const char* LikeAbsentRun = "voicf";

inline std::string MakeLikeText(size_t length) {
    static const char* const words[] = {"alpha ", "Customer ", "London ", "data ", "area ", "Invoice "};
    std::string text = "abc";
    for (size_t i = 0; text.size() < length; ++i) text += words[i % 6];
    text.resize(length);
    return text;
}

inline std::u16string WidenLikeText(const std::string& text) { return std::u16string(text.begin(), text.end()); }

inline void ReportLikeText(benchmark::State& state, size_t length) {
    state.SetComplexityN(static_cast<int64_t>(length));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
}

// The matchers under test: (text, pattern, case-insensitive) -> matched.
using AnsiLike = std::function<bool(const std::string&, const std::string&, bool)>;
using WideLike = std::function<bool(const std::u16string&, const std::u16string&, bool)>;

inline void LikeReferences() {
    benchmark::RegisterBenchmark("BM_MemchrPass", [](benchmark::State& state) {
        const std::string text = MakeLikeText(static_cast<size_t>(state.range(0)));
        for (auto _ : state) {
            const void* found = std::memchr(text.data(), '\x01', text.size());
            Opaque(found);
        }
        ReportLikeText(state, text.size());
    })->RangeMultiplier(10)->Range(1000, 100000)->Complexity();
    benchmark::RegisterBenchmark("BM_MemchrPassWide", [](benchmark::State& state) {
        const std::u16string text = WidenLikeText(MakeLikeText(static_cast<size_t>(state.range(0))));
        for (auto _ : state) {
            const void* found = std::memchr(text.data(), '\x01', text.size() * 2);
            Opaque(found);
        }
        ReportLikeText(state, text.size());
    })->RangeMultiplier(10)->Range(1000, 100000)->Complexity();
    benchmark::RegisterBenchmark("BM_MemmemPass", [](benchmark::State& state) {
        const std::string text = MakeLikeText(static_cast<size_t>(state.range(0)));
        for (auto _ : state) {
            const void* found = memmem(text.data(), text.size(), LikeAbsentRun, std::strlen(LikeAbsentRun));
            Opaque(found);
        }
        ReportLikeText(state, text.size());
    })->RangeMultiplier(10)->Range(1000, 100000)->Complexity();
    benchmark::RegisterBenchmark("BM_MemmemPassWide", [](benchmark::State& state) {
        const std::u16string text = WidenLikeText(MakeLikeText(static_cast<size_t>(state.range(0))));
        const std::u16string needle = WidenLikeText(LikeAbsentRun);
        for (auto _ : state) {
            const void* found = memmem(text.data(), text.size() * 2, needle.data(), needle.size() * 2);
            Opaque(found);
        }
        ReportLikeText(state, text.size());
    })->RangeMultiplier(10)->Range(1000, 100000)->Complexity();
}

// SetUp runs before each benchmark's timed loop (an engine's start-up).
inline void LikeFamilies(const std::function<void()>& setUp, const AnsiLike& ansi, const WideLike& wide) {
    for (const char* pattern : LikePatterns) {
        for (const bool ci : {false, true}) {
            std::string suffix = "/";
            suffix.append(pattern).append(ci ? "/ci:1" : "/ci:0");
            benchmark::RegisterBenchmark(("BM_LikeAnsi" + suffix).c_str(), [=](benchmark::State& state) {
                setUp();
                const std::string text = MakeLikeText(static_cast<size_t>(state.range(0)));
                const std::string ansiPattern = pattern;
                bool matched = ansi(text, ansiPattern, ci);  // one-time set-up out of the timing
                for (auto _ : state) {
                    matched = ansi(text, ansiPattern, ci);
                    Opaque(matched);
                }
                state.counters["matched"] = matched;
                ReportLikeText(state, text.size());
            })->RangeMultiplier(10)->Range(1000, 100000)->Complexity();
            benchmark::RegisterBenchmark(("BM_LikeWide" + suffix).c_str(), [=](benchmark::State& state) {
                setUp();
                const std::u16string text = WidenLikeText(MakeLikeText(static_cast<size_t>(state.range(0))));
                const std::u16string widePattern = WidenLikeText(pattern);
                bool matched = wide(text, widePattern, ci);
                for (auto _ : state) {
                    matched = wide(text, widePattern, ci);
                    Opaque(matched);
                }
                state.counters["matched"] = matched;
                ReportLikeText(state, text.size());
            })->RangeMultiplier(10)->Range(1000, 100000)->Complexity();
        }
    }
    for (const bool trailing : {false, true}) {
        for (const bool ci : {false, true}) {
            std::string name = trailing ? "BM_LikeAnsiSegmentLength" : "BM_LikeAnsiPatternLength";
            name.append(ci ? "/ci:1" : "/ci:0");
            benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
                setUp();
                const std::string text(10000, 'a');
                std::string pattern(static_cast<size_t>(state.range(0)) + 2, 'a');
                pattern.front() = '%';
                pattern.back() = 'b';
                if (trailing) pattern += "a%";
                bool matched = ansi(text, pattern, ci);
                for (auto _ : state) {
                    matched = ansi(text, pattern, ci);
                    Opaque(matched);
                }
                state.counters["matched"] = matched;
                state.SetComplexityN(state.range(0));
                state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
            })->RangeMultiplier(4)->Range(1, 64)->Complexity();
        }
    }
}

}  // namespace bench
