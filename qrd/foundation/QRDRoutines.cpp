/*
 * Supplies free-standing helpers: tick arithmetic and wait levels, unique names, wiping of texts,
 * a hash mixing step, and small checks on texts, record IDs and dates. Most work on their
 * arguments alone. The shared state is one optional random engine behind a mutex, set by
 * SetFixedRandomSeed and drawn from by NextFixedRandom. MakeUniqueName does not use that engine,
 * so its names still vary while a seed is fixed.
 */
#include "qrd/foundation/QRDRoutines.h"

#include <array>
#include <cstring>
#include <mutex>
#include <random>

#include "platform/os/Clock.h"
#include "platform/os/Random.h"
#include "platform/os/Thread.h"
#include "qrd/foundation/QRDConst.h"

namespace qrd {

namespace {

// A pseudo-random number from 0 to 2^31 - 2.
uint32_t RandomBelowMaxInt() {
    return platform::NonSecretRandom32() % 0x7FFFFFFFu;
}

void AppendDecimal(std::u16string& out, uint64_t value) {
    for (char c : std::to_string(value)) out.push_back(static_cast<char16_t>(c));
}

// Byte permutations of CombineHashValues: for each Index mod 12, the byte of Value
// that goes to result bytes 3, 2, 1 and 0 (byte 0 the least significant).
constexpr std::array<std::array<uint8_t, 4>, 12> HashPermutations = {{
    {0, 1, 2, 3},
    {0, 3, 1, 2},
    {3, 1, 2, 0},
    {2, 3, 1, 0},
    {2, 0, 3, 1},
    {2, 1, 0, 3},
    {3, 0, 2, 1},
    {1, 3, 0, 2},
    {1, 0, 3, 2},
    {0, 3, 2, 1},
    {2, 1, 3, 0},
    {1, 0, 2, 3},
}};

// With the flag off the text is overwritten in every case; with it on, the global EncryptionInUse
// decides at the moment of the call.
bool ShouldOverwrite(bool onlyIfEncrypted) {
    return !onlyIfEncrypted || EncryptionInUse.load();
}

}  // namespace

uint32_t GetTicks() {
    return platform::GetTickCount();
}

namespace {

// An empty Engine means that no seed is fixed. Guard must be held for each access, since a draw
// also changes the engine.
struct FixedRandom {
    std::mutex Guard;
    std::optional<std::mt19937> Engine;
};

FixedRandom& Fixed() {
    static FixedRandom fixed;
    return fixed;
}

}  // namespace

void SetFixedRandomSeed(std::optional<uint32_t> Seed) {
    FixedRandom& fixed = Fixed();
    std::lock_guard<std::mutex> hold(fixed.Guard);
    // Fixing the same seed again builds a new engine, so the sequence restarts from its first
    // value.
    if (Seed)
        fixed.Engine.emplace(*Seed);
    else
        fixed.Engine.reset();
}

// The test and the draw share one lock. A caller that asks RandomSeedFixed first can still get
// nullopt here when another thread clears the seed in between.
std::optional<uint32_t> NextFixedRandom() {
    FixedRandom& fixed = Fixed();
    std::lock_guard<std::mutex> hold(fixed.Guard);
    if (!fixed.Engine) return std::nullopt;
    return static_cast<uint32_t>((*fixed.Engine)());
}

bool RandomSeedFixed() {
    FixedRandom& fixed = Fixed();
    std::lock_guard<std::mutex> hold(fixed.Guard);
    return fixed.Engine.has_value();
}

uint32_t GetTicksElapsed(uint32_t Now, uint32_t Start) {
    if (Now >= Start) return Now - Start;
    // The counter wrapped once: Start 0xFFFFFFF0 and Now 0x10 give 0xF + 1 + 0x10 = 32.
    return (0xFFFFFFFFu - Start) + 1u + Now;
}

uint8_t GetWaitLevel(uint32_t StartTicks, uint32_t MaxWait) {
    if (MaxWait == 0) return 255;
    const uint32_t elapsed = GetTicksElapsed(GetTicks(), StartTicks);
    if (elapsed <= 1) return 0;
    if (elapsed >= MaxWait) return 255;
    // Rounding the divisor up keeps the level below 255 until the wait runs out. MaxWait 1000
    // gives 1000 / 255 + 1 = 4, so 999 ms elapsed is level 249.
    const uint32_t divisor = MaxWait <= 255 ? 1u : MaxWait / 255u + 1u;
    return static_cast<uint8_t>(elapsed / divisor);
}

uint32_t GetLockWaitTime(const TQRDLockParams& LockParams) {
    const uint64_t retries = LockParams.RetryCount > 0 ? static_cast<uint64_t>(LockParams.RetryCount) : 0u;
    const uint64_t delay = LockParams.Delay > 0 ? static_cast<uint64_t>(LockParams.Delay) : 0u;
    // Both factors are below 2^31, so the 64-bit product cannot overflow; 1000000 retries of 10000
    // are 10^10 and saturate.
    const uint64_t total = delay == 0 ? retries : retries * delay;
    return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(total);
}

std::u16string MakeUniqueName(std::u16string_view Name) {
    const uint32_t r1 = RandomBelowMaxInt();
    const uint32_t t1 = GetTicks();
    const uint32_t r2 = RandomBelowMaxInt();
    const uint32_t t2 = GetTicks();
    std::u16string result(Name);
    AppendDecimal(result, r1 ^ t1 ^ r2 ^ t2);
    result.push_back(u'_');
    AppendDecimal(result, platform::CurrentThreadId());
    return result;
}

void WipeMemory(void* Data, size_t Size) {
    if (Size == 0) return;
    std::memset(Data, 0xFF, Size);
    // The compiler must assume the memory is read here, so the fill is kept even though
    // the memory is released next.
    asm volatile("" : : "r"(Data) : "memory");
}

void WipeAnsiString(std::string& S, bool OnlyIfEncrypted) {
    if (ShouldOverwrite(OnlyIfEncrypted) && !S.empty()) WipeMemory(S.data(), S.size());
    // The swap hands the buffer to a temporary that frees it at once; clear() could keep the
    // memory allocated.
    std::string().swap(S);
}

void WipeWideString(std::u16string& S, bool OnlyIfEncrypted) {
    if (ShouldOverwrite(OnlyIfEncrypted) && !S.empty()) WipeMemory(S.data(), S.size() * sizeof(char16_t));
    std::u16string().swap(S);
}

uint32_t CombineHashValues(uint32_t Hash, uint32_t Value, int32_t Index) {
    // The cast to unsigned keeps the row within the table for a negative Index too.
    const auto& perm = HashPermutations[static_cast<uint32_t>(Index) % 12u];
    uint32_t mixed = 0;
    for (int k = 3; k >= 0; --k) {
        // perm lists the top result byte first, hence 3 - k. With Index 1 and Value 0x11223344,
        // the row {0, 3, 1, 2} gives 0x44113322.
        const uint32_t source = (Value >> (8u * perm[3 - k])) & 0xFFu;
        mixed |= source << (8u * static_cast<uint32_t>(k));
    }
    return Hash ^ mixed;
}

bool HasWideChars(std::u16string_view Text) {
    for (char16_t c : Text) {
        if (c > 0x00FF) return true;
    }
    return false;
}

bool IsSameRecordID(const TQRDRecordID& A, const TQRDRecordID& B) {
    return A.PageNo == B.PageNo && A.PageItemNo == B.PageItemNo;
}

int32_t DivideOrZero(int32_t A, int32_t B) {
    if (A <= 0 || B <= 0) return 0;
    return A / B;
}

int32_t DaysInMonth(int32_t Month, int32_t Year) {
    switch (Month) {
        case 2: {
            // Century years are leap only when divisible by 400: 2000 has 29 days in February,
            // 1900 has 28.
            const bool leap = (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
            return leap ? 29 : 28;
        }
        case 4:
        case 6:
        case 9:
        case 11:
            return 30;
        default:
            return 31;
    }
}

}  // namespace qrd
