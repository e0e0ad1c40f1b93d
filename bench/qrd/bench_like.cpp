// SQL LIKE of the current engine (MatchLikePattern, MatchLikePatternWide) beside memchr
// and memmem over the same texts; the texts, patterns and families are described in
// bench/common/LikeBench.h.

#include <benchmark/benchmark.h>

#include <string>

#include "bench/common/LikeBench.h"
#include "qrd/foundation/QRDLikePattern.h"

namespace {

[[maybe_unused]] const int registered = [] {
    bench::LikeReferences();
    bench::LikeFamilies(
        [] {},
        [](const std::string& text, const std::string& pattern, bool ci) {
            return qrd::MatchLikePattern(text, pattern, ci);
        },
        [](const std::u16string& text, const std::u16string& pattern, bool ci) {
            return qrd::MatchLikePatternWide(text, pattern, ci);
        });
    return 0;
}();

}  // namespace
