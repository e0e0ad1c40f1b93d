/*
 * Each enumerator's numeric value picks one bit of a 32-bit word, so membership tests, union (+),
 * difference (-) and intersection (*) are plain bitwise operations. Include and Exclude change the
 * set in place, while the operators return a new one.
 */
#pragma once
// A set over a small enumeration (at most 32 values), held as a bit mask.

#include <cstdint>
#include <initializer_list>

namespace platform {

template <typename E>
class TSet {
public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> items) {
        for (E item : items) FBits |= Bit(item);
    }

    constexpr bool Contains(E item) const { return (FBits & Bit(item)) != 0; }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr TSet& Include(E item) { FBits |= Bit(item); return *this; }
    constexpr TSet& Exclude(E item) { FBits &= ~Bit(item); return *this; }
    constexpr uint32_t Bits() const { return FBits; }

    constexpr TSet operator+(TSet other) const { return FromBits(FBits | other.FBits); }
    constexpr TSet operator-(TSet other) const { return FromBits(FBits & ~other.FBits); }
    constexpr TSet operator*(TSet other) const { return FromBits(FBits & other.FBits); }
    constexpr bool operator==(const TSet& other) const = default;

private:
    // The enumerator's value must lie in 0..31, because shifting a 32-bit word further is
    // undefined. Value 3 gives the mask 8.
    static constexpr uint32_t Bit(E item) { return uint32_t{1} << static_cast<unsigned>(item); }
    static constexpr TSet FromBits(uint32_t bits) {
        TSet s;
        s.FBits = bits;
        return s;
    }

    uint32_t FBits = 0;
};

}  // namespace platform
