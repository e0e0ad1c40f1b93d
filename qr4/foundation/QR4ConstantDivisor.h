#pragma once
// Quotient and remainder of 32-bit unsigned numbers by a divisor fixed for an object's
// life, by multiplications instead of a divide instruction (which costs tens of cycles
// on the paths that map a page number to its slot at every record).
//
// The multiplier is ceil(2^64 / D): the top 64 bits of Multiplier * N are N / D for every
// 32-bit N, and the low 64 bits, times D, carry N % D in their top 64 bits. A divisor of
// 1, whose multiplier would be 2^64, uses the divide instruction, and so does 0
// (as a division by 0 would).

#include <cstdint>

namespace qr4 {

class TQR4ConstantDivisor {
public:
    explicit TQR4ConstantDivisor(uint32_t Divisor = 1)
        : FDivisor(Divisor), FMultiplier(Divisor > 1 ? ~uint64_t{0} / Divisor + 1 : 0) {}

    uint32_t Divisor() const { return FDivisor; }
    uint32_t Quotient(uint32_t N) const {
        if (FMultiplier == 0) return N / FDivisor;
        return static_cast<uint32_t>(static_cast<Wide>(FMultiplier) * N >> 64);
    }
    uint32_t Remainder(uint32_t N) const {
        if (FMultiplier == 0) return N % FDivisor;
        const uint64_t low = FMultiplier * N;
        return static_cast<uint32_t>(static_cast<Wide>(low) * FDivisor >> 64);
    }

private:
    __extension__ typedef unsigned __int128 Wide;

    uint32_t FDivisor;
    uint64_t FMultiplier;
};

}  // namespace qr4
