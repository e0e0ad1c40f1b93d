#include "common/LikeMatch.h"

#include <cstring>

#include "common/LikeScan.h"

namespace common {

namespace {

using like_detail::TUnitFilter;

constexpr size_t NotFound = static_cast<size_t>(-1);

template <class Unit>
constexpr Unit AnyRun = static_cast<Unit>('%');
template <class Unit>
constexpr Unit AnyChar = static_cast<Unit>('_');

// Units before Limit and before the first zero.
size_t TextLength(const uint8_t* text, size_t limit) {
    if (limit == ZeroTerminated) return std::strlen(reinterpret_cast<const char*>(text));
    if (limit == 0) return 0;
    const void* zero = std::memchr(text, 0, limit);
    return zero == nullptr ? limit : static_cast<size_t>(static_cast<const uint8_t*>(zero) - text);
}

size_t TextLength(const char16_t* text, size_t limit) {
    if (limit == ZeroTerminated) return like_detail::WideLength(text);
    return like_detail::scan::Scan(text, 0, limit, TUnitFilter<char16_t>{{0, 0, 0, 0}, 1, false, 0},
                                   [](size_t) { return true; });
}

// One match: the pattern's runs placed on the value from left to right. The value's
// length is found only when a run has to be looked for or must end the value.
template <class Unit>
class TLikeMatcher {
public:
    TLikeMatcher(const Unit* value, size_t valueLimit, const Unit* pattern, size_t patternLength,
                 const TLikeClasses<Unit>* classes)
        : FValue(value), FLimit(valueLimit), FPattern(pattern), FPatternLength(patternLength), FClasses(classes) {}

    bool Run() {
        const size_t m = FPatternLength;
        size_t firstAny = 0;
        while (firstAny < m && FPattern[firstAny] != AnyRun<Unit>) ++firstAny;
        if (!StartMatches(firstAny)) return false;
        if (firstAny == m) return EndsAt(m);
        size_t lastAny = m - 1;
        while (FPattern[lastAny] != AnyRun<Unit>) --lastAny;
        // Characters the runs after the first "%" take, whatever the "%" between them take.
        size_t fixed = 0;
        for (size_t j = firstAny + 1; j < m; ++j) fixed += FPattern[j] != AnyRun<Unit>;
        if (fixed == 0) return true;
        const size_t n = TextLength(FValue, FLimit);
        size_t pos = firstAny;
        if (n < pos || n - pos < fixed) return false;
        for (size_t j = firstAny + 1; j < lastAny;) {
            if (FPattern[j] == AnyRun<Unit>) {
                ++j;
                continue;
            }
            size_t end = j;
            while (FPattern[end] != AnyRun<Unit>) ++end;
            const size_t length = end - j;
            const size_t at = FindRun(j, length, pos, n - fixed);
            if (at == NotFound) return false;
            pos = at + length;
            fixed -= length;
            j = end;
        }
        // The run after the last "%" ends the value; the runs before left room for it.
        return RunMatchesAt(n - fixed, lastAny + 1, fixed);
    }

private:
    const Unit* FValue;
    size_t FLimit;
    const Unit* FPattern;
    size_t FPatternLength;
    const TLikeClasses<Unit>* FClasses;

    // The C library's scan for one byte; it is only ever asked of 8-bit text.
    template <class Accept>
    size_t FindByte(size_t from, size_t to, Unit byte, Accept& accept) const {
        while (from < to) {
            const void* found = std::memchr(FValue + from, byte, to - from);
            if (found == nullptr) return to;
            const auto at = static_cast<size_t>(static_cast<const Unit*>(found) - FValue);
            if (accept(at)) return at;
            from = at + 1;
        }
        return to;
    }

    Unit ClassOf(Unit unit) const { return FClasses != nullptr ? FClasses->Class[unit] : unit; }

    // The first Length pattern characters against the value's start, read one by one
    // so that nothing past them is touched.
    bool StartMatches(size_t length) const {
        for (size_t i = 0; i < length; ++i) {
            if (i == FLimit || FValue[i] == 0) return false;
            const Unit p = FPattern[i];
            if (p != AnyChar<Unit> && ClassOf(p) != ClassOf(FValue[i])) return false;
        }
        return true;
    }

    // After StartMatches(Length): whether the value ends there.
    bool EndsAt(size_t length) const { return length == FLimit || FValue[length] == 0; }

    // The run of Length pattern characters from J against the value from At (inside it).
    bool RunMatchesAt(size_t at, size_t j, size_t length) const {
        for (size_t i = 0; i < length; ++i) {
            const Unit p = FPattern[j + i];
            if (p != AnyChar<Unit> && ClassOf(p) != ClassOf(FValue[at + i])) return false;
        }
        return true;
    }

    // The value units equal to the pattern character P: its class's members when there
    // are at most four; else those below 0x80 (a class lists them first) and every unit
    // from the next member up, which the comparison after the scan sorts out.
    TUnitFilter<Unit> FilterFor(Unit p) const {
        TUnitFilter<Unit> filter{{p, p, p, p}, 1, false, 0};
        if (FClasses == nullptr) return filter;
        const Unit first = FClasses->Class[p];
        Unit member = first;
        int count = 0;
        do {
            if (count == 4) break;
            filter.Values[count++] = member;
            member = FClasses->Next[member];
        } while (member != first);
        filter.Count = count;
        if (member == first) return filter;
        count = 0;
        member = first;
        while (member < 0x80 && count < 4) {
            filter.Values[count++] = member;
            member = FClasses->Next[member];
        }
        filter.Count = count > 0 ? count : 1;
        if (count == 0) filter.Values[0] = first;
        filter.HasThreshold = true;
        filter.Threshold = member;
        return filter;
    }

    // The leftmost place in [From, LastStart] where the run of Length pattern characters
    // from J matches; NotFound when there is none.
    size_t FindRun(size_t j, size_t length, size_t from, size_t lastStart) const {
        size_t firstLiteral = 0;
        while (firstLiteral < length && FPattern[j + firstLiteral] == AnyChar<Unit>) ++firstLiteral;
        if (firstLiteral == length) return from;
        size_t lastLiteral = length - 1;
        while (FPattern[j + lastLiteral] == AnyChar<Unit>) --lastLiteral;
        const TUnitFilter<Unit> first = FilterFor(FPattern[j + firstLiteral]);
        const TUnitFilter<Unit> last = FilterFor(FPattern[j + lastLiteral]);
        const size_t distance = lastLiteral - firstLiteral;
        const size_t end = lastStart + firstLiteral + 1;  // past the last place of the first literal
        const size_t begin = from + firstLiteral;
        auto runMatches = [&](size_t at) { return RunMatchesAt(at - firstLiteral, j, length); };
        size_t at;
        if (distance != 0)
            at = like_detail::scan::ScanPair(FValue, begin, end, first, distance, last, runMatches);
        else if (sizeof(Unit) == 1 && like_detail::scan::IsSingle(first))
            at = FindByte(begin, end, first.Values[0], runMatches);
        else
            at = like_detail::scan::Scan(FValue, begin, end, first, runMatches);
        return at == end ? NotFound : at - firstLiteral;
    }
};

template <class Unit>
bool Match(const Unit* value, size_t valueLength, const Unit* pattern, size_t patternLength,
           const TLikeClasses<Unit>* classes) {
    const size_t m = TextLength(pattern, patternLength);
    return TLikeMatcher<Unit>(value, valueLength, pattern, m, classes).Run();
}

}  // namespace

bool MatchLike(const char* Value, size_t ValueLength, const char* Pattern, size_t PatternLength,
               const TLikeClasses<uint8_t>* Classes) {
    return Match(reinterpret_cast<const uint8_t*>(Value), ValueLength, reinterpret_cast<const uint8_t*>(Pattern),
                 PatternLength, Classes);
}

bool MatchLike(const char16_t* Value, size_t ValueLength, const char16_t* Pattern, size_t PatternLength,
               const TLikeClasses<char16_t>* Classes) {
    return Match(Value, ValueLength, Pattern, PatternLength, Classes);
}

}  // namespace common
