#include "common/compress/GrowingDecompress.h"

#include <algorithm>

namespace common {
namespace {

// After the room is full: the stream must end without another byte.
bool EndsHere(const DecodeRun& run) {
  uint8_t probe = 0;
  size_t extra = 0;
  return run(&probe, 1, extra) == DecodeStep::Ended && extra == 0;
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
  out.resize(std::min(std::max<size_t>(firstSize, 1), maxSize));
  size_t total = 0;
  for (;;) {
    size_t produced = 0;
    const DecodeStep step = run(out.data() + total, out.size() - total, produced);
    total += produced;
    if (step == DecodeStep::Ended) break;
    if (step == DecodeStep::Failed) {
      out.clear();
      return false;
    }
    if (out.size() >= maxSize) {
      if (!EndsHere(run)) {
        out.clear();
        return false;
      }
      break;
    }
    out.resize(out.size() + std::min(growStep, maxSize - out.size()));
  }
  out.resize(total);
  return true;
}

}  // namespace common
