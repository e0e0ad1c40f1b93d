#include "platform/text/Collation.h"

#include <unicode/ucol.h>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/text/CodePage.h"

namespace platform {

namespace {

struct CollatorCloser {
    void operator()(UCollator* c) const noexcept { ucol_close(c); }
};
using CollatorPtr = std::unique_ptr<UCollator, CollatorCloser>;

// A root-locale collator with the given strength; punctuation is never ignored.
// Configured here once, then only read.
CollatorPtr OpenCollator(UColAttributeValue strength) {
    UErrorCode status = U_ZERO_ERROR;
    CollatorPtr collator(ucol_open("", &status));
    if (U_FAILURE(status) || !collator) throw CollationError{static_cast<int>(status)};
    ucol_setAttribute(collator.get(), UCOL_STRENGTH, strength, &status);
    ucol_setAttribute(collator.get(), UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    if (U_FAILURE(status)) throw CollationError{static_cast<int>(status)};
    return collator;
}

// Created on first use (thread-safe); a failed creation is tried again by the next call.
const UCollator* CaseSensitiveCollator() {
    static const CollatorPtr collator = OpenCollator(UCOL_TERTIARY);
    return collator.get();
}

const UCollator* CaseInsensitiveCollator() {
    static const CollatorPtr collator = OpenCollator(UCOL_SECONDARY);
    return collator.get();
}

int32_t IcuLength(size_t size) {
    if (size > static_cast<size_t>(INT32_MAX)) throw CollationError{static_cast<int>(U_ILLEGAL_ARGUMENT_ERROR)};
    return static_cast<int32_t>(size);
}

// ICU refuses a null pointer even with length 0; an empty view may have one.
const UChar* IcuText(std::u16string_view s) { return s.data() ? s.data() : u""; }

constexpr char16_t FirstPrintable = 0x20;
constexpr char16_t LastPrintable = 0x7E;
// Sort keys end each level with this byte, below every weight.
constexpr char LevelSeparator = 0x01;

// The case-sensitive collator's weights of the printable ASCII characters, each brought
// down to its rank: Primary from 2 up (0 for any other character; 1 is the separator
// of the two levels in a key), Tertiary from 0 up among the characters of one primary.
struct AsciiWeights {
    bool Usable = false;
    std::array<uint8_t, 128> Primary{};
    std::array<uint8_t, 128> Tertiary{};
};

// A character's sort key split at the level separators.
std::array<std::string, 3> LevelsOf(const std::string& key, bool& ok) {
    std::array<std::string, 3> levels;
    size_t level = 0;
    for (char c : key) {
        if (c != LevelSeparator) levels[level].push_back(c);
        else if (++level == levels.size()) ok = false;
    }
    if (level != 2) ok = false;
    return levels;
}

// Read from the collator's own keys of the single characters. Usable only when each
// character is one element (one secondary and one tertiary byte) of one shared secondary
// weight: then the key of a text orders first by its characters' primaries, then by
// their tertiaries, and the ranks order the same way.
AsciiWeights MakeAsciiWeights() {
    AsciiWeights weights;
    struct Weighed {
        char16_t Char;
        std::array<std::string, 3> Levels;
    };
    std::vector<Weighed> chars;
    bool ok = true;
    for (char16_t c = FirstPrintable; c <= LastPrintable; ++c)
        chars.push_back({c, LevelsOf(CollationKey(std::u16string_view(&c, 1), false), ok)});
    for (const Weighed& w : chars) {
        ok = ok && !w.Levels[0].empty() && w.Levels[1] == chars.front().Levels[1] && w.Levels[1].size() == 1 &&
             w.Levels[2].size() == 1;
    }
    if (!ok) return weights;
    std::stable_sort(chars.begin(), chars.end(), [](const Weighed& a, const Weighed& b) { return a.Levels < b.Levels; });
    uint8_t primary = 1;
    uint8_t tertiary = 0;
    for (size_t i = 0; i < chars.size(); ++i) {
        const Weighed& w = chars[i];
        if (i == 0 || w.Levels[0] != chars[i - 1].Levels[0]) {
            ++primary;
            tertiary = 0;
        } else if (w.Levels[2] != chars[i - 1].Levels[2]) {
            ++tertiary;
        }
        weights.Primary[w.Char] = primary;
        weights.Tertiary[w.Char] = tertiary;
    }
    weights.Usable = true;
    return weights;
}

const AsciiWeights& CaseSensitiveAsciiWeights() {
    static const AsciiWeights weights = MakeAsciiWeights();
    return weights;
}

// The primaries' ranks, the separator, then the tertiaries' ranks without their
// trailing zeros (texts whose primaries are equal have as many tertiaries, and among
// sequences of one length, dropping the lowest rank at the end keeps the order).
template <class Unit>
bool AsciiKeyOf(std::basic_string_view<Unit> text, std::string& key) {
    const AsciiWeights& weights = CaseSensitiveAsciiWeights();
    if (!weights.Usable) return false;
    const size_t n = text.size();
    key.resize(2 * n + 1);
    auto* out = reinterpret_cast<uint8_t*>(key.data());
    size_t end = n + 1;
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<std::make_unsigned_t<Unit>>(text[i]);
        if (c >= weights.Primary.size() || weights.Primary[c] == 0) return false;
        out[i] = weights.Primary[c];
        out[n + 1 + i] = weights.Tertiary[c];
        if (weights.Tertiary[c] != 0) end = n + 2 + i;
    }
    out[n] = LevelSeparator;
    key.resize(end);
    return true;
}

// Texts compared are short: a plain loop that stops at the first other character.
template <class Unit>
bool AllPrintableAscii(std::basic_string_view<Unit> text) {
    for (Unit unit : text) {
        const auto c = static_cast<std::make_unsigned_t<Unit>>(unit);
        if (c < FirstPrintable || c > LastPrintable) return false;
    }
    return true;
}

// The primaries decide first, a shorter text whose primaries begin the other's comes
// first, then the tertiaries decide when case matters: the order of the ASCII keys.
// Up to the first unit that differs both texts weigh the same; from there on the
// weights are looked up.
template <class Unit>
bool AsciiCompareOf(std::basic_string_view<Unit> a, std::basic_string_view<Unit> b, bool caseInsensitive,
                    int& result) {
    if (!AllPrintableAscii(a) || !AllPrintableAscii(b)) return false;
    const AsciiWeights& weights = CaseSensitiveAsciiWeights();
    if (!weights.Usable) return false;
    const size_t common = std::min(a.size(), b.size());
    size_t i = 0;
    while (i < common && a[i] == b[i]) ++i;
    int tertiary = 0;
    for (; i < common; ++i) {
        const auto x = static_cast<size_t>(a[i]);
        const auto y = static_cast<size_t>(b[i]);
        if (weights.Primary[x] != weights.Primary[y]) {
            result = weights.Primary[x] < weights.Primary[y] ? -1 : 1;
            return true;
        }
        if (tertiary == 0 && weights.Tertiary[x] != weights.Tertiary[y])
            tertiary = weights.Tertiary[x] < weights.Tertiary[y] ? -1 : 1;
    }
    if (a.size() != b.size())
        result = a.size() < b.size() ? -1 : 1;
    else
        result = caseInsensitive ? 0 : tertiary;
    return true;
}

// Eight 8-bit units at p as one word, the first unit lowest.
uint64_t LoadWord(const char* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}

// The high bit of each unit of the word that is not printable ASCII (below 0x20 or above
// 0x7E, a zero among them). Borrows and carries run only from a marked unit upwards, so
// the lowest marked unit is always a true one.
uint64_t NotPrintableUnits(uint64_t word) {
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t highs = 0x8080808080808080ull;
    const uint64_t below = (word - ones * FirstPrintable) & ~word & highs;
    const uint64_t above = ((word + ones * (0x7F - LastPrintable)) | word) & highs;
    return below | above;
}

size_t FirstMarkedUnit(uint64_t marks) { return static_cast<size_t>(__builtin_ctzll(marks)) / 8; }

bool IsPrintable(unsigned char c) { return c >= FirstPrintable && c <= LastPrintable; }

// The end of the text at s (its zero, or bound) looked for from the unit `from` on; false
// when a unit before that end is not printable ASCII.
bool PrintableEnd(const char* s, size_t from, size_t bound, size_t& end) {
    size_t i = from;
    for (; i + 8 <= bound; i += 8) {
        const uint64_t marks = NotPrintableUnits(LoadWord(s + i));
        if (marks == 0) continue;
        const size_t at = i + FirstMarkedUnit(marks);
        end = at;
        return s[at] == 0;
    }
    for (; i < bound && s[i] != 0; ++i)
        if (!IsPrintable(static_cast<unsigned char>(s[i]))) return false;
    end = i;
    return true;
}

// The answer from the first unit that differs (at) on, as AsciiCompareOf gives it.
bool AsciiCompareFrom(const char* a, const char* b, size_t at, size_t bound, bool caseInsensitive, int& result) {
    size_t endA = 0;
    size_t endB = 0;
    if (!PrintableEnd(a, at, bound, endA) || !PrintableEnd(b, at, bound, endB)) return false;
    const AsciiWeights& weights = CaseSensitiveAsciiWeights();
    if (!weights.Usable) return false;
    const size_t common = std::min(endA, endB);
    int tertiary = 0;
    for (size_t i = at; i < common; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (weights.Primary[x] != weights.Primary[y]) {
            result = weights.Primary[x] < weights.Primary[y] ? -1 : 1;
            return true;
        }
        if (tertiary == 0 && weights.Tertiary[x] != weights.Tertiary[y])
            tertiary = weights.Tertiary[x] < weights.Tertiary[y] ? -1 : 1;
    }
    if (endA != endB)
        result = endA < endB ? -1 : 1;
    else
        result = caseInsensitive ? 0 : tertiary;
    return true;
}

}  // namespace

int CompareText(std::u16string_view a, std::u16string_view b, bool caseInsensitive) {
    const UCollator* collator = caseInsensitive ? CaseInsensitiveCollator() : CaseSensitiveCollator();
    const UCollationResult r = ucol_strcoll(collator, IcuText(a), IcuLength(a.size()), IcuText(b), IcuLength(b.size()));
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

int CompareTextAnsi(std::string_view a, std::string_view b, bool caseInsensitive) {
    return CompareText(AnsiToWide(a), AnsiToWide(b), caseInsensitive);
}

std::string CollationKey(std::u16string_view text, bool caseInsensitive) {
    const UCollator* collator = caseInsensitive ? CaseInsensitiveCollator() : CaseSensitiveCollator();
    const int32_t length = IcuLength(text.size());
    // Short texts fit the first try; the size ICU reports counts the key's closing zero.
    std::string key(32, '\0');
    for (;;) {
        const int32_t needed = ucol_getSortKey(collator, IcuText(text), length, reinterpret_cast<uint8_t*>(key.data()),
                                               static_cast<int32_t>(key.size()));
        if (needed <= 0) throw CollationError{static_cast<int>(U_INTERNAL_PROGRAM_ERROR)};
        if (static_cast<size_t>(needed) <= key.size()) {
            key.resize(static_cast<size_t>(needed) - 1);
            return key;
        }
        key.assign(static_cast<size_t>(needed), '\0');
    }
}

bool AsciiCollationKey(std::string_view text, std::string& key) { return AsciiKeyOf(text, key); }

bool AsciiCollationKey(std::u16string_view text, std::string& key) { return AsciiKeyOf(text, key); }

bool CompareAsciiText(std::string_view a, std::string_view b, bool caseInsensitive, int& result) {
    return AsciiCompareOf(a, b, caseInsensitive, result);
}

bool CompareAsciiText(std::u16string_view a, std::u16string_view b, bool caseInsensitive, int& result) {
    return AsciiCompareOf(a, b, caseInsensitive, result);
}

bool CompareAsciiTextInPlace(const char* a, const char* b, size_t bound, bool caseInsensitive, int& result) {
    // The common start, eight units at a time while both hold printable ASCII; the first
    // unit that differs, ends a text or is another character is taken one by one.
    size_t i = 0;
    for (; i + 8 <= bound; i += 8) {
        const uint64_t wordA = LoadWord(a + i);
        const uint64_t wordB = LoadWord(b + i);
        const uint64_t marks = NotPrintableUnits(wordA);
        if (wordA == wordB && marks == 0) continue;
        if (wordA != wordB) {
            const uint64_t differ = wordA ^ wordB;
            const size_t first = FirstMarkedUnit(differ);
            if (marks == 0 || FirstMarkedUnit(marks) >= first)
                return AsciiCompareFrom(a, b, i + first, bound, caseInsensitive, result);
        }
        // A unit both hold, before any difference, that is not printable: the end of both
        // texts when it is a zero.
        if (a[i + FirstMarkedUnit(marks)] != 0) return false;
        if (!CaseSensitiveAsciiWeights().Usable) return false;
        result = 0;
        return true;
    }
    for (; i < bound; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        if (x != static_cast<unsigned char>(b[i])) return AsciiCompareFrom(a, b, i, bound, caseInsensitive, result);
        if (x == 0) break;
        if (!IsPrintable(x)) return false;
    }
    if (!CaseSensitiveAsciiWeights().Usable) return false;
    result = 0;
    return true;
}

bool AsciiCollationKeysUsable() { return CaseSensitiveAsciiWeights().Usable; }

}  // namespace platform
