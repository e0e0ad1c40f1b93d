#include "platform/text/CharClasses.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/text/CodePage.h"
#include "platform/text/Collation.h"

namespace platform {

namespace {

// Groups the characters 0 .. Count - 1 by the case-insensitive sort key of each one
// (CharOf gives the UTF-16 code unit of a character); a character whose key is that of
// the empty text stays alone. Class gets the smallest character of each group, Next
// links each group in ascending order, round to its start.
template <class Unit, size_t Count, class CharOf>
void BuildClasses(std::array<Unit, Count>& Class, std::array<Unit, Count>& Next, CharOf charOf) {
    const std::string ignored = CollationKey(std::u16string_view(), true);
    std::unordered_map<std::string, Unit> firstOfKey;
    firstOfKey.reserve(Count);
    std::vector<Unit> lastOfClass(Count);
    for (size_t c = 0; c < Count; ++c) {
        const auto unit = static_cast<Unit>(c);
        const char16_t ch = charOf(unit);
        std::string key = CollationKey(std::u16string_view(&ch, 1), true);
        Unit first = unit;
        if (key != ignored) first = firstOfKey.try_emplace(std::move(key), unit).first->second;
        Class[c] = first;
        Next[c] = first;  // the largest member so far closes the ring
        if (first != unit) Next[lastOfClass[first]] = unit;
        lastOfClass[first] = unit;
    }
}

std::unique_ptr<TWideCharClasses> BuildWide() {
    auto classes = std::make_unique<TWideCharClasses>();
    BuildClasses(classes->Class, classes->Next, [](char16_t c) { return c; });
    return classes;
}

TAnsiCharClasses BuildAnsi() {
    TAnsiCharClasses classes;
    BuildClasses(classes.Class, classes.Next, [](uint8_t c) { return AnsiCharToWide(c); });
    return classes;
}

}  // namespace

const TWideCharClasses& IgnoreCaseClassesWide() {
    static const std::unique_ptr<TWideCharClasses> classes = BuildWide();
    return *classes;
}

const TAnsiCharClasses& IgnoreCaseClassesAnsi() {
    static const TAnsiCharClasses classes = BuildAnsi();
    return classes;
}

}  // namespace platform
