#pragma once
// The output handling shared by the whole-buffer decompressors: one stream run
// into a fixed room, or into a buffer that grows step by step up to a limit.
// The part that knows the format is a callback that runs the stream on.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace common {

enum class DecodeStep { Ended, OutputFull, Failed };

// Runs the stream on into out[0..room); produced is the count written there.
// Ended: the stream ended; OutputFull: the room is full and the stream goes
// on; Failed: damaged or cut short.
using DecodeRun = std::function<DecodeStep(uint8_t* out, size_t room, size_t& produced)>;

// Decodes into out[0..capacity). Succeeds only when the stream ends within
// the room; outSize is then the produced length.
bool DecodeIntoRoom(const DecodeRun& run, uint8_t* out, size_t capacity, size_t& outSize);

// Decodes into out, starting with firstSize bytes of room (at least 1) and
// growing by growStep bytes (at least 1) while the stream needs more, never
// beyond maxSize bytes. On failure out is left empty.
bool DecodeGrowing(const DecodeRun& run, size_t firstSize, size_t growStep, size_t maxSize,
                   std::vector<uint8_t>& out);

// The room a bounded decode starts with (or maxSize when that is smaller).
constexpr size_t kBoundedFirstRoom = size_t{64} << 10;

// Decodes into out, never beyond maxSize bytes, for a bound that comes from
// stored data and may be anything: the room starts at kBoundedFirstRoom and
// doubles (up to maxSize) only while the stream really produces more, so the
// memory taken follows the decoded bytes (at most about twice them) and not
// the bound. Fails like DecodeGrowing; on failure out is left empty.
bool DecodeBounded(const DecodeRun& run, size_t maxSize, std::vector<uint8_t>& out);

}  // namespace common
