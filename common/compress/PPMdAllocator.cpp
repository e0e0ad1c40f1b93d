/*
 * Manages one stretch of memory for the PPM model and hands out offsets into it, with 0 meaning
 * none. Unit blocks grow up from lo_, contexts come down from hi_, and freed blocks go to one list
 * per size class. When neither the fitting list nor the gap can serve a request, a reserve at the
 * bottom is released and larger free blocks are split. Allocate must succeed and Reset must run
 * before a block is asked for.
 */
#include "common/compress/PPMdModel.h"

#include <array>

namespace common::ppmd {
namespace {

// Block sizes in units: 1, 2, 3, 4, 6, 8, 10, 12, 15, 18, 21, 24, then 28
// to 128 in steps of 4.
constexpr std::array<uint8_t, kUnitClasses> MakeClassUnits() {
  std::array<uint8_t, kUnitClasses> units{};
  int i = 0;
  int step = 1;
  uint32_t size = 1;
  for (; i < 4; ++i, size += step) units[i] = static_cast<uint8_t>(size);
  // The old step has already been added, so one more gives the new step: 4 + 1 + 1 = 6, later 12 +
  // 2 + 1 = 15.
  for (step = 2, ++size; i < 8; ++i, size += step) units[i] = static_cast<uint8_t>(size);
  for (step = 3, ++size; i < 12; ++i, size += step) units[i] = static_cast<uint8_t>(size);
  for (step = 4, ++size; i < kUnitClasses; ++i, size += step) {
    units[i] = static_cast<uint8_t>(size);
  }
  return units;
}

constexpr std::array<uint8_t, kUnitClasses> kClassUnits = MakeClassUnits();

constexpr std::array<uint8_t, kMaxUnits> MakeUnitsToClass() {
  std::array<uint8_t, kMaxUnits> classes{};
  int unitClass = 0;
  for (uint32_t units = 1; units <= kMaxUnits; ++units) {
    // Picks the smallest class that fits: 5 units go to the class of 6, 125 to that of 128.
    if (kClassUnits[unitClass] < units) ++unitClass;
    classes[units - 1] = static_cast<uint8_t>(unitClass);
  }
  return classes;
}

constexpr std::array<uint8_t, kMaxUnits> kUnitsToClass = MakeUnitsToClass();

static_assert(kClassUnits[11] == 24 && kClassUnits[12] == 28 && kClassUnits[37] == 128);
static_assert(kUnitsToClass[4] == 4 && kUnitsToClass[127] == 37 && kUnitsToClass[124] == 37);

}  // namespace

uint32_t ClassUnits(int unitClass) { return kClassUnits[unitClass]; }
int UnitsToClass(uint32_t units) { return kUnitsToClass[units - 1]; }

bool SubAllocator::Allocate(uint32_t bytes) {
  if (base_ && size_ == bytes) return true;  // kept: Reset starts it afresh
  base_.reset();
  size_ = 0;
  // The extra unit in front keeps offset 0 out of use.
  base_.reset(static_cast<uint8_t*>(std::malloc(size_t{kUnitSize} + bytes)));
  if (base_) size_ = bytes;
  return base_ != nullptr;
}

void SubAllocator::Reset() {
  for (uint32_t& head : freeList_) head = 0;
  // The reserve below lo_ stays out of the gap until AllocUnitsRare puts it on a free list.
  lo_ = kUnitSize + kReserveBytes;
  hi_ = kUnitSize + size_ / kUnitSize * kUnitSize;
  reserveReleased_ = false;
}

// The link lives in the block's own first 4 bytes, so whatever is needed from a block must be read
// before it is pushed.
void SubAllocator::Push(int unitClass, uint32_t block) {
  SetU32(block, freeList_[unitClass]);
  freeList_[unitClass] = block;
}

// The list must not be empty; callers test its head first.
uint32_t SubAllocator::Pop(int unitClass) {
  const uint32_t block = freeList_[unitClass];
  freeList_[unitClass] = U32(block);
  return block;
}

uint32_t SubAllocator::AllocContext() {
  if (hi_ != lo_) {
    hi_ -= kUnitSize;
    return hi_;
  }
  return AllocUnits(1);
}

uint32_t SubAllocator::AllocUnits(uint32_t units) {
  const int unitClass = UnitsToClass(units);
  if (freeList_[unitClass] != 0) return Pop(unitClass);
  const uint32_t bytes = kClassUnits[unitClass] * kUnitSize;
  if (hi_ - lo_ >= bytes) {
    const uint32_t block = lo_;
    lo_ += bytes;
    return block;
  }
  return AllocUnitsRare(unitClass);
}

uint32_t SubAllocator::AllocUnitsRare(int unitClass) {
  if (!reserveReleased_) {
    // Pushed in address order, so the highest block comes out first.
    const uint32_t blockBytes = kMaxUnits * kUnitSize;
    for (uint32_t block = kUnitSize; block < kUnitSize + kReserveBytes; block += blockBytes) {
      Push(kUnitClasses - 1, block);
    }
    reserveReleased_ = true;
  }
  for (int larger = unitClass + 1; larger < kUnitClasses; ++larger) {
    if (freeList_[larger] != 0) {
      const uint32_t block = Pop(larger);
      SplitBlock(block, larger, unitClass);
      return block;
    }
  }
  return 0;
}

// Keeps toClass at the front and frees the remainder as one or two blocks; fromClass must be the
// larger. From 128 units to 6, 122 are left: no class has 122, so 120 go first, then 2.
// Neighbouring classes are at most 4 apart, so a second part is 1 to 3 units and fits exactly.
void SubAllocator::SplitBlock(uint32_t block, int fromClass, int toClass) {
  uint32_t rest = kClassUnits[fromClass] - kClassUnits[toClass];
  uint32_t part = block + kClassUnits[toClass] * kUnitSize;
  int restClass = UnitsToClass(rest);
  if (kClassUnits[restClass] != rest) {
    --restClass;  // the largest class below the rest goes first
    Push(restClass, part);
    part += kClassUnits[restClass] * kUnitSize;
    rest -= kClassUnits[restClass];
    restClass = UnitsToClass(rest);
  }
  Push(restClass, part);
}

// Makes room for one more unit: 5 to 6 stays in place, as both use the class of 6, while 4 to 5
// moves. On failure the old block stays valid.
uint32_t SubAllocator::ExpandUnits(uint32_t block, uint32_t oldUnits) {
  const int oldClass = UnitsToClass(oldUnits);
  if (oldClass == UnitsToClass(oldUnits + 1)) return block;
  const uint32_t grown = AllocUnits(oldUnits + 1);
  if (grown != 0) {
    Copy(grown, block, oldUnits * kUnitSize);
    Push(oldClass, block);
  }
  return grown;
}

uint32_t SubAllocator::ShrinkUnits(uint32_t block, uint32_t oldUnits, uint32_t newUnits) {
  const int oldClass = UnitsToClass(oldUnits);
  const int newClass = UnitsToClass(newUnits);
  if (oldClass == newClass) return block;
  // Moving to a free block of the right size gives the larger one back whole instead of splitting
  // it.
  if (freeList_[newClass] != 0) {
    const uint32_t moved = Pop(newClass);
    Copy(moved, block, newUnits * kUnitSize);
    Push(oldClass, block);
    return moved;
  }
  SplitBlock(block, oldClass, newClass);
  return block;
}

void SubAllocator::FreeUnits(uint32_t block, uint32_t units) { Push(UnitsToClass(units), block); }

}  // namespace common::ppmd
