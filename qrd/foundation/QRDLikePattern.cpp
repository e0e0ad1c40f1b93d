#include "qrd/foundation/QRDLikePattern.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/text/CodePage.h"
#include "platform/text/Collation.h"

namespace qrd {
namespace {

constexpr char16_t AnyRun = u'%';
constexpr char16_t AnyChar = u'_';

template <class CharT>
std::basic_string_view<CharT> UpToZero(std::basic_string_view<CharT> text) {
    const auto zero = text.find(CharT{0});
    return zero == std::basic_string_view<CharT>::npos ? text : text.substr(0, zero);
}

char16_t AsciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// Character equality of one match; the collator's answers are remembered per pair.
class TCharEquality {
public:
    explicit TCharEquality(bool caseInsensitive) : FCaseInsensitive(caseInsensitive) {}

    bool Equal(char16_t patternChar, char16_t valueChar) {
        if (patternChar == valueChar)
            return true;
        if (!FCaseInsensitive)
            return false;
        if (patternChar < 0x80 && valueChar < 0x80)
            return AsciiLower(patternChar) == AsciiLower(valueChar);
        const uint32_t key = (static_cast<uint32_t>(patternChar) << 16) | valueChar;
        const auto found = FKnown.find(key);
        if (found != FKnown.end())
            return found->second;
        const bool equal = platform::CompareText(std::u16string_view(&patternChar, 1),
                                                 std::u16string_view(&valueChar, 1), true) == 0;
        FKnown.emplace(key, equal);
        return equal;
    }

private:
    bool FCaseInsensitive;
    std::unordered_map<uint32_t, bool> FKnown;
};

// Row by row from the end of the value: next[j] tells whether the pattern from j
// matches the value from i + 1, row[j] the same from i.
bool Match(std::u16string_view value, std::u16string_view pattern, bool caseInsensitive) {
    TCharEquality equality(caseInsensitive);
    const std::size_t n = value.size();
    const std::size_t m = pattern.size();
    std::vector<uint8_t> next(m + 1, 0);
    std::vector<uint8_t> row(m + 1, 0);
    // At the end of the value only a pattern rest of "%" characters matches.
    next[m] = 1;
    for (std::size_t j = m; j-- > 0;)
        next[j] = pattern[j] == AnyRun && next[j + 1];
    for (std::size_t i = n; i-- > 0;) {
        row[m] = 0;
        for (std::size_t j = m; j-- > 0;) {
            const char16_t p = pattern[j];
            if (p == AnyRun)
                row[j] = row[j + 1] || next[j];
            else if (p == AnyChar || equality.Equal(p, value[i]))
                row[j] = next[j + 1];
            else
                row[j] = 0;
        }
        row.swap(next);
    }
    return next[0] != 0;
}

}  // namespace

bool MatchLikePattern(std::string_view Value, std::string_view Pattern, bool CaseInsensitive) {
    // The code page maps every byte to its own character, so equality is kept.
    return Match(platform::AnsiToWide(UpToZero(Value)), platform::AnsiToWide(UpToZero(Pattern)), CaseInsensitive);
}

bool MatchLikePatternWide(std::u16string_view Value, std::u16string_view Pattern, bool CaseInsensitive) {
    return Match(UpToZero(Value), UpToZero(Pattern), CaseInsensitive);
}

}  // namespace qrd
