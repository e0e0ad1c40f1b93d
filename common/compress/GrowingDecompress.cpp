#include "common/compress/GrowingDecompress.h"

#include <string.h>

#include <algorithm>
#include <cstring>

namespace common {
namespace {

// After the room is full: the stream must end without another byte.
bool EndsHere(const DecodeRun& run) {
  uint8_t probe = 0;
  size_t extra = 0;
  return run(&probe, 1, extra) == DecodeStep::Ended && extra == 0;
}

// Decoded bytes may be plain data of enciphered files: a room that is given
// up is cleared before its memory goes back to the heap.
void Discard(std::vector<uint8_t>& out) {
  if (!out.empty()) ::explicit_bzero(out.data(), out.size());
  std::vector<uint8_t>().swap(out);
}

void MoveToLargerRoom(std::vector<uint8_t>& out, size_t used, size_t room) {
  std::vector<uint8_t> larger(room);
  if (used != 0) std::memcpy(larger.data(), out.data(), used);
  Discard(out);
  out.swap(larger);
}

// Runs the stream into out, whose room starts at firstSize (at least 1) and
// then takes the larger size nextRoom gives for the current one, never
// beyond maxSize. On failure out is empty and its memory released.
template <class NextRoom>
bool DecodeInGrowingRoom(const DecodeRun& run, size_t firstSize, size_t maxSize, NextRoom nextRoom,
                         std::vector<uint8_t>& out) {
  out.resize(std::min(std::max<size_t>(firstSize, 1), maxSize));
  size_t total = 0;
  for (;;) {
    size_t produced = 0;
    const DecodeStep step = run(out.data() + total, out.size() - total, produced);
    total += produced;
    if (step == DecodeStep::Ended) break;
    if (step == DecodeStep::Failed) {
      Discard(out);
      return false;
    }
    if (out.size() >= maxSize) {
      if (!EndsHere(run)) {
        Discard(out);
        return false;
      }
      break;
    }
    MoveToLargerRoom(out, total, std::min(nextRoom(out.size()), maxSize));
  }
  out.resize(total);
  return true;
}

}  // namespace

bool DecodeIntoRoom(const DecodeRun& run, uint8_t* out, size_t capacity, size_t& outSize) {
  outSize = 0;
  size_t produced = 0;
  const DecodeStep step = run(out, capacity, produced);
  if (step == DecodeStep::Failed) return false;
  if (step == DecodeStep::OutputFull && !EndsHere(run)) return false;
  outSize = produced;
  return true;
}

bool DecodeGrowing(const DecodeRun& run, size_t firstSize, size_t growStep, size_t maxSize,
                   std::vector<uint8_t>& out) {
  growStep = std::max<size_t>(growStep, 1);
  return DecodeInGrowingRoom(
      run, firstSize, maxSize,
      [growStep, maxSize](size_t room) { return room + std::min(growStep, maxSize - room); }, out);
}

bool DecodeBounded(const DecodeRun& run, size_t maxSize, std::vector<uint8_t>& out) {
  return DecodeInGrowingRoom(
      run, kBoundedFirstRoom, maxSize,
      [maxSize](size_t room) { return room <= maxSize / 2 ? 2 * room : maxSize; }, out);
}

}  // namespace common
