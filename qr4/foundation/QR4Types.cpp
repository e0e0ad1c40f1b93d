/*
 * Small stateless helpers for bit maps, elapsed ticks, generated names, wiping text, letter case
 * and string length. Most are independent of each other; only MakeUniqueName builds on another,
 * taking its tick readings from GetTicks.
 */
#include "qr4/foundation/QR4Types.h"

#include <cassert>
#include <cstring>

#include "platform/os/Clock.h"
#include "platform/os/Random.h"
#include "platform/os/Thread.h"
#include "platform/text/CaseMap.h"

namespace qr4 {

bool GetBufferBit(int32_t BitNo, const void* Buffer) noexcept {
    assert(BitNo >= 0);
    const auto* bytes = static_cast<const uint8_t*>(Buffer);
    return (bytes[BitNo / 8] >> (BitNo % 8)) & 1;
}

void SetBufferBit(bool Value, int32_t BitNo, void* Buffer) noexcept {
    assert(BitNo >= 0);
    auto* bytes = static_cast<uint8_t*>(Buffer);
    // Bit 10 lies in byte 1 under mask 0x04. The other seven bits of the byte are kept, but the
    // update is a plain read and write, so threads sharing a byte need a lock.
    const auto mask = static_cast<uint8_t>(1u << (BitNo % 8));
    if (Value)
        bytes[BitNo / 8] |= mask;
    else
        bytes[BitNo / 8] &= static_cast<uint8_t>(~mask);
}

uint32_t GetTicks() { return platform::GetTickCount(); }

uint32_t GetTicksElapsed(uint32_t Now, uint32_t Start) noexcept {
    // Unsigned subtraction is (0xFFFFFFFF - Start) + 1 + Now when the counter wrapped.
    return Now - Start;
}

std::string MakeUniqueName(std::string_view Name) {
    constexpr uint32_t RandomRange = 2147483647u;
    // The results are used in separate statements to fix the order of draws and readings. The name
    // is likely to be unique, not guaranteed.
    const uint32_t r1 = platform::NonSecretRandom32() % RandomRange;
    const uint32_t t1 = GetTicks();
    const uint32_t r2 = platform::NonSecretRandom32() % RandomRange;
    const uint32_t t2 = GetTicks();
    std::string result(Name);
    result += std::to_string(r1 ^ t1 ^ r2 ^ t2);
    result += '-';
    result += std::to_string(platform::CurrentThreadId());
    return result;
}

void WipeAnsiString(std::string& S) noexcept {
    if (!S.empty()) {
        // Volatile stores may not be dropped although the text is released next.
        volatile char* p = S.data();
        for (size_t i = 0; i < S.size(); ++i) p[i] = static_cast<char>(0xFF);
    }
    // Comes last, because the loop above needs the old size.
    S.clear();
}

std::u16string UpperCaseWide(std::u16string_view S) { return platform::UpperCaseWide(S); }

std::u16string LowerCaseWide(std::u16string_view S) { return platform::LowerCaseWide(S); }

int32_t AnsiStrLen(const char* P) noexcept {
    return P == nullptr ? 0 : static_cast<int32_t>(std::strlen(P));
}

}  // namespace qr4
