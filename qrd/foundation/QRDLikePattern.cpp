/*
 * Decides whether a whole text matches a LIKE pattern, for 8-bit and 16-bit text. Patterns in
 * which the escape character really occurs go to MatchEscaped, which parses them into elements and
 * tracks the reachable text positions; the others go to common::MatchLike. Ignoring case means
 * comparing character classes from a platform table, which is fetched only when it is needed.
 */
#include "qrd/foundation/QRDLikePattern.h"

#include <cstdint>
#include <vector>

#include "common/LikeMatch.h"
#include "platform/text/CharClasses.h"

namespace qrd {

namespace {

// A pattern with escaped characters, matched over a row of reachable text positions
// per pattern element: time grows with value length x pattern length.
template <class Unit, class Equal>
bool MatchEscaped(std::basic_string_view<Unit> Value, std::basic_string_view<Unit> Pattern, Unit Escape,
                  Equal equal) {
    const size_t zero = Value.find(Unit(0));
    if (zero != Value.npos) Value = Value.substr(0, zero);
    // Cut before parsing, so an escape character just before the zero counts as the pattern's last
    // and stands for itself.
    const size_t patternZero = Pattern.find(Unit(0));
    if (patternZero != Pattern.npos) Pattern = Pattern.substr(0, patternZero);

    enum : uint8_t { Literal, AnyOne, AnyRun };
    struct Element {
        uint8_t Kind;
        Unit Ch;
    };
    std::vector<Element> elements;
    for (size_t i = 0; i < Pattern.size(); ++i) {
        const Unit c = Pattern[i];
        // Tested before the wildcards, so an escape character that is itself "%" or "_" loses its
        // wildcard meaning.
        if (c == Escape) {
            elements.push_back({Literal, i + 1 < Pattern.size() ? Pattern[++i] : c});
        } else if (c == Unit('%')) {
            // Adjacent runs match the same as one, so they are merged to save a pass. An escaped
            // "%" is a Literal and is not merged.
            if (elements.empty() || elements.back().Kind != AnyRun) elements.push_back({AnyRun, c});
        } else if (c == Unit('_')) {
            elements.push_back({AnyOne, c});
        } else {
            elements.push_back({Literal, c});
        }
    }
    const size_t n = Value.size();
    std::vector<uint8_t> reach(n + 1, 0), next(n + 1, 0);
    // reach[j] says whether the elements handled so far match exactly the first j characters.
    // Value "a%b" with pattern "a!%_" and escape "!" moves the single 1 from position 0 to 1, 2
    // and 3, so it matches.
    reach[0] = 1;
    for (const Element& e : elements) {
        if (e.Kind == AnyRun) {
            // A run may end anywhere from where it starts, so each position becomes reachable once
            // an earlier one or itself was.
            uint8_t any = 0;
            for (size_t j = 0; j <= n; ++j) {
                any = static_cast<uint8_t>(any | reach[j]);
                next[j] = any;
            }
        } else {
            // Literal and AnyOne consume exactly one Unit, so position 0 is lost. A surrogate pair
            // in 16-bit text therefore needs two "_" here.
            next[0] = 0;
            for (size_t j = 1; j <= n; ++j)
                next[j] = static_cast<uint8_t>(reach[j - 1] && (e.Kind == AnyOne || equal(Value[j - 1], e.Ch)));
        }
        reach.swap(next);
    }
    return reach[n] != 0;
}

}  // namespace

bool MatchLikePattern(std::string_view Value, std::string_view Pattern, bool CaseInsensitive, bool HasEscape,
                      char Escape) {
    if (HasEscape && Pattern.find(Escape) != std::string_view::npos) {
        if (!CaseInsensitive) return MatchEscaped<char>(Value, Pattern, Escape, [](char a, char b) { return a == b; });
        const platform::TAnsiCharClasses& table = platform::IgnoreCaseClassesAnsi();
        // The casts keep the index in range where char is signed: 0xE9 would otherwise index at
        // -23.
        return MatchEscaped<char>(Value, Pattern, Escape, [&table](char a, char b) {
            return table.Class[static_cast<uint8_t>(a)] == table.Class[static_cast<uint8_t>(b)];
        });
    }
    if (!CaseInsensitive) return common::MatchLike(Value.data(), Value.size(), Pattern.data(), Pattern.size(), nullptr);
    const platform::TAnsiCharClasses& table = platform::IgnoreCaseClassesAnsi();
    const common::TLikeClasses<uint8_t> classes{table.Class.data(), table.Next.data()};
    return common::MatchLike(Value.data(), Value.size(), Pattern.data(), Pattern.size(), &classes);
}

bool MatchLikePatternWide(std::u16string_view Value, std::u16string_view Pattern, bool CaseInsensitive,
                          bool HasEscape, char16_t Escape) {
    if (HasEscape && Pattern.find(Escape) != std::u16string_view::npos) {
        if (!CaseInsensitive) {
            return MatchEscaped<char16_t>(Value, Pattern, Escape, [](char16_t a, char16_t b) { return a == b; });
        }
        const platform::TWideCharClasses& table = platform::IgnoreCaseClassesWide();
        // char16_t is unsigned, so the characters index the table directly, without the casts of
        // the 8-bit version.
        return MatchEscaped<char16_t>(Value, Pattern, Escape,
                                      [&table](char16_t a, char16_t b) { return table.Class[a] == table.Class[b]; });
    }
    if (!CaseInsensitive) return common::MatchLike(Value.data(), Value.size(), Pattern.data(), Pattern.size(), nullptr);
    const platform::TWideCharClasses& table = platform::IgnoreCaseClassesWide();
    const common::TLikeClasses<char16_t> classes{table.Class.data(), table.Next.data()};
    return common::MatchLike(Value.data(), Value.size(), Pattern.data(), Pattern.size(), &classes);
}

}  // namespace qrd
