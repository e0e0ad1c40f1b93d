// SQL LIKE of the older engine (MatchLikePattern, MatchLikePatternWide) beside memchr
// and memmem over the same texts; the texts, patterns and families are described in
// bench/common/LikeBench.h.

#include <benchmark/benchmark.h>

#include <string>

#include "bench/common/LikeBench.h"
#include "qr4/foundation/QR4Like.h"
#include "qr4/crypto/streams/QR4StartUp.h"

namespace {

[[maybe_unused]] const int registered = [] {
    bench::LikeReferences();
    bench::LikeFamilies(
        [] { qr4::StartUp(); },
        [](const std::string& text, const std::string& pattern, bool ci) {
            return qr4::MatchLikePattern(text.c_str(), pattern.c_str(), ci);
        },
        [](const std::u16string& text, const std::u16string& pattern, bool ci) {
            return qr4::MatchLikePatternWide(text.c_str(), pattern.c_str(), ci);
        });
    return 0;
}();

}  // namespace
