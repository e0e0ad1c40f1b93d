#pragma once
// Random values and patterns for the LIKE tests of both engines: a value from a few
// characters, and a pattern that is either made up at random or derived from the value
// (characters kept, turned into "_" or into another character, spans turned into "%"),
// so that matches and near misses are both common.

#include <cstdint>
#include <random>
#include <string>

namespace liketest {

template <class Char, size_t N>
std::basic_string<Char> RandomWord(std::mt19937& random, const Char (&chars)[N], size_t maxLength) {
    std::basic_string<Char> word(random() % (maxLength + 1), Char{});
    for (auto& c : word) c = chars[random() % N];
    return word;
}

template <class Char, size_t N>
std::basic_string<Char> RandomPattern(std::mt19937& random, const Char (&chars)[N], const std::basic_string<Char>& value) {
    std::basic_string<Char> pattern;
    if (random() % 4 == 0) {
        // Made up: about one wildcard in three characters.
        const size_t length = random() % 11;
        for (size_t i = 0; i < length; ++i) {
            const uint32_t pick = random() % 6;
            pattern += pick == 0 ? Char('%') : pick == 1 ? Char('_') : chars[random() % N];
        }
        return pattern;
    }
    for (size_t i = 0; i < value.size();) {
        const uint32_t pick = random() % 20;
        if (pick < 3) {
            pattern += Char('_');
            ++i;
        } else if (pick < 6) {
            pattern += Char('%');
            i += random() % 4;
        } else if (pick < 8) {
            pattern += chars[random() % N];
            ++i;
        } else {
            pattern += value[i++];
        }
    }
    if (random() % 4 == 0) pattern += Char('%');
    return pattern;
}

}  // namespace liketest
