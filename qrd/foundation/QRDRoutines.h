#pragma once
// Small routines used across the engine: the millisecond clock and its wrap-around
// arithmetic, wait levels of the timed locks, unique names, wiping of secret texts,
// the row hash mix and a few helpers for lock parameters, record IDs and calendars.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qrd/foundation/QRDTypes.h"

namespace qrd {

// The millisecond tick count of the platform clock (wraps about every 49.7 days).
uint32_t GetTicks();

// Milliseconds from Start to Now, measured correctly across one wrap of the counter.
uint32_t GetTicksElapsed(uint32_t Now, uint32_t Start);

// For tests that build the same file twice: while a seed is fixed, the engine's
// non-secret draws that reach a file (the ids and states of tables, the seeds of the
// room search) come from one sequence started at Seed, with no clock reading mixed in;
// nullopt gives them back to the process's random source. The engine never fixes one.
void SetFixedRandomSeed(std::optional<uint32_t> Seed);
// The fixed sequence's next value; nullopt while no seed is fixed.
std::optional<uint32_t> NextFixedRandom();
// Whether a seed is fixed (no value is drawn).
bool RandomSeedFixed();

// Wait level 0..255 of a waiter that started at StartTicks; 255 when MaxWait is 0.
uint8_t GetWaitLevel(uint32_t StartTicks, uint32_t MaxWait);

// RetryCount x Delay (or RetryCount when Delay is 0), computed in 64 bits and
// saturated at 0xFFFFFFFF; a negative field counts as 0.
uint32_t GetLockWaitTime(const TQRDLockParams& LockParams);

// Name + decimal digits of a random/tick mix + "_" + the calling thread's id.
std::u16string MakeUniqueName(std::u16string_view Name);

// Overwrites Size bytes at Data with 0xFF through writes the compiler keeps.
void WipeMemory(void* Data, size_t Size);

// Overwrite the text's characters with 0xFF bytes (unless OnlyIfEncrypted is set and
// no encryption is in use), then release the text.
void WipeAnsiString(std::string& S, bool OnlyIfEncrypted);
void WipeWideString(std::u16string& S, bool OnlyIfEncrypted);

// Mixes Value into Hash with a byte permutation chosen by Index mod 12.
uint32_t CombineHashValues(uint32_t Hash, uint32_t Value, int32_t Index);

// True when some character is above U+00FF.
bool HasWideChars(std::u16string_view Text);

bool IsSameRecordID(const TQRDRecordID& A, const TQRDRecordID& B);

// A div B, or 0 when A or B is 0 or negative.
int32_t DivideOrZero(int32_t A, int32_t B);

// Days of the month in the Gregorian calendar; any month number other than
// 2, 4, 6, 9 and 11 has 31 days.
int32_t DaysInMonth(int32_t Month, int32_t Year);

}  // namespace qrd
