#pragma once
// Internals of the PPM coder: the unit sub-allocator, the range coder and
// the variant G context model. Used only by PPMd.cpp and its tests.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/compress/GrowingDecompress.h"

namespace common::ppmd {

constexpr uint32_t kUnitSize = 12;
constexpr uint32_t kStateSize = 6;
constexpr int kUnitClasses = 38;
constexpr uint32_t kMaxUnits = 128;
constexpr uint32_t kReserveBytes = 196608;  // 128 blocks of 128 units
constexpr uint32_t kMaxFreq = 124;
constexpr uint32_t kBinScaleBits = 14;
constexpr uint32_t kBinScale = 1u << kBinScaleBits;

// Units of a class, and the smallest class that holds n units (1..128).
uint32_t ClassUnits(int unitClass);
int UnitsToClass(uint32_t units);

struct HeapFree {
  void operator()(uint8_t* block) const { std::free(block); }
};

// Model memory: one block cut into 12-byte units. Blocks are named by their
// offset into the memory; offset 0 is never a unit (the memory starts with
// one spare unit), so 0 stands for "none". The model writes every byte of a
// unit before it reads it, so the memory is never cleared: neither when it
// is taken nor when a restart hands it out again.
class SubAllocator {
 public:
  // Takes memory of bytes, or keeps the block already held when it has that
  // size. False when the memory cannot be had.
  bool Allocate(uint32_t bytes);
  // Empties the memory: every unit free again, the reserve held back.
  void Reset();

  uint32_t AllocContext();
  uint32_t AllocUnits(uint32_t units);
  uint32_t ExpandUnits(uint32_t block, uint32_t oldUnits);
  uint32_t ShrinkUnits(uint32_t block, uint32_t oldUnits, uint32_t newUnits);
  void FreeUnits(uint32_t block, uint32_t units);

  uint8_t Byte(uint32_t offset) const { return base_[offset]; }
  void SetByte(uint32_t offset, uint8_t value) { base_[offset] = value; }
  uint16_t U16(uint32_t offset) const {
    uint16_t value;
    std::memcpy(&value, base_.get() + offset, sizeof value);
    return value;
  }
  void SetU16(uint32_t offset, uint32_t value) {
    const auto narrow = static_cast<uint16_t>(value);
    std::memcpy(base_.get() + offset, &narrow, sizeof narrow);
  }
  uint32_t U32(uint32_t offset) const {
    uint32_t value;
    std::memcpy(&value, base_.get() + offset, sizeof value);
    return value;
  }
  void SetU32(uint32_t offset, uint32_t value) {
    std::memcpy(base_.get() + offset, &value, sizeof value);
  }
  void Copy(uint32_t to, uint32_t from, uint32_t bytes) {
    std::memmove(base_.get() + to, base_.get() + from, bytes);
  }

 private:
  uint32_t AllocUnitsRare(int unitClass);
  void SplitBlock(uint32_t block, int fromClass, int toClass);
  void Push(int unitClass, uint32_t block);
  uint32_t Pop(int unitClass);

  std::unique_ptr<uint8_t[], HeapFree> base_;
  uint32_t size_ = 0;  // usable bytes after the spare unit
  uint32_t lo_ = 0;
  uint32_t hi_ = 0;
  bool reserveReleased_ = false;
  uint32_t freeList_[kUnitClasses] = {};
};

// Carry-less range coder, top 2^24, bottom 2^15.
constexpr uint32_t kRangeTop = 1u << 24;
constexpr uint32_t kRangeBottom = 1u << 15;

class RangeEncoder {
 public:
  RangeEncoder(uint8_t* out, size_t capacity) : out_(out), capacity_(capacity) {}

  // Codes [lowCount, highCount) of scale; false when the range is used up
  // (the interval cannot be told apart any more).
  bool Encode(uint32_t lowCount, uint32_t highCount, uint32_t scale) {
    range_ /= scale;
    low_ += range_ * lowCount;
    range_ *= highCount - lowCount;
    return range_ != 0;
  }
  bool EncodeShift(uint32_t lowCount, uint32_t highCount, uint32_t shift) {
    range_ >>= shift;
    low_ += range_ * lowCount;
    range_ *= highCount - lowCount;
    return range_ != 0;
  }
  void Normalize() {
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kRangeTop) {
        if (range_ >= kRangeBottom) return;
        range_ = (0u - low_) & (kRangeBottom - 1);
      }
      Put(static_cast<uint8_t>(low_ >> 24));
      range_ <<= 8;
      low_ <<= 8;
    }
  }
  void Flush() {
    for (int i = 0; i < 4; ++i) {
      Put(static_cast<uint8_t>(low_ >> 24));
      low_ <<= 8;
    }
  }
  bool Overflowed() const { return overflowed_; }
  size_t Written() const { return written_; }

 private:
  void Put(uint8_t value) {
    if (written_ < capacity_) {
      out_[written_++] = value;
    } else {
      overflowed_ = true;
    }
  }

  uint32_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
  uint8_t* out_;
  size_t capacity_;
  size_t written_ = 0;
  bool overflowed_ = false;
};

class RangeDecoder {
 public:
  RangeDecoder(const uint8_t* in, size_t size) : in_(in), size_(size) {
    for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | Next();
  }

  // The count within scale that the code points at; false when the code
  // lies outside every interval of scale (input the encoder cannot make).
  bool GetCount(uint32_t scale, uint32_t& count) {
    range_ /= scale;
    return Check(scale, count);
  }
  bool GetShiftCount(uint32_t shift, uint32_t& count) {
    range_ >>= shift;
    return Check(1u << shift, count);
  }
  void Decode(uint32_t lowCount, uint32_t highCount) {
    low_ += range_ * lowCount;
    range_ *= highCount - lowCount;
  }
  void Normalize() {
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kRangeTop) {
        if (range_ >= kRangeBottom) return;
        range_ = (0u - low_) & (kRangeBottom - 1);
      }
      code_ = (code_ << 8) | Next();
      range_ <<= 8;
      low_ <<= 8;
    }
  }

 private:
  // A byte past the end reads as -1: every bit of the code becomes 1.
  uint32_t Next() { return pos_ < size_ ? in_[pos_++] : 0xFFFFFFFFu; }
  bool Check(uint32_t scale, uint32_t& count) {
    if (range_ == 0) return false;
    count = (code_ - low_) / range_;
    return count < scale;
  }

  uint32_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
  uint32_t code_ = 0;
  const uint8_t* in_;
  size_t size_;
  size_t pos_ = 0;
};

// Secondary escape estimation context.
struct SEE2Context {
  uint16_t summ;
  uint8_t shift;
  uint8_t count;
};

// The variant G context model. Contexts are 12-byte units:
//   0 NumStats (u16; 0 marks a placeholder for a context not built yet)
//   2 SummFreq (u16) and 4 Stats (u32) for two or more symbols, or the
//     single 6-byte state in place of both
//   8 Suffix (u32)
// A state is 6 bytes: Symbol, Freq, Successor (u32).
// A placeholder's state holds the symbol that came next and the next
// placeholder, so the chain of placeholders records the recent input.
class Model {
 public:
  Model();

  // Takes memory of memoryBytes (keeping the memory of an earlier start of
  // the same size) and starts the model afresh.
  bool Start(int maxOrder, uint32_t memoryBytes);

  // Codes every input byte and the end mark; false when the output would
  // pass its room.
  bool Encode(const uint8_t* in, size_t inSize, RangeEncoder& encoder);
  // Decodes into out[0..room) and stops at the end mark (Ended), when the
  // room is full before the next symbol (OutputFull; a later call goes on
  // from there) or at a code outside the intervals (Failed). produced is
  // the count written.
  DecodeStep Decode(RangeDecoder& decoder, uint8_t* out, size_t room, size_t& produced);

 private:
  // Field access.
  uint32_t NumStats(uint32_t ctx) const { return mem_.U16(ctx); }
  void SetNumStats(uint32_t ctx, uint32_t value) { mem_.SetU16(ctx, value); }
  uint32_t SummFreq(uint32_t ctx) const { return mem_.U16(ctx + 2); }
  void SetSummFreq(uint32_t ctx, uint32_t value) { mem_.SetU16(ctx + 2, value); }
  uint32_t Stats(uint32_t ctx) const { return mem_.U32(ctx + 4); }
  void SetStats(uint32_t ctx, uint32_t value) { mem_.SetU32(ctx + 4, value); }
  uint32_t Suffix(uint32_t ctx) const { return mem_.U32(ctx + 8); }
  void SetSuffix(uint32_t ctx, uint32_t value) { mem_.SetU32(ctx + 8, value); }
  static uint32_t OneState(uint32_t ctx) { return ctx + 2; }
  static uint32_t StateAt(uint32_t stats, uint32_t index) { return stats + index * kStateSize; }
  uint32_t Symbol(uint32_t state) const { return mem_.Byte(state); }
  uint32_t Freq(uint32_t state) const { return mem_.Byte(state + 1); }
  void SetFreq(uint32_t state, uint32_t value) {
    mem_.SetByte(state + 1, static_cast<uint8_t>(value));
  }
  uint32_t Successor(uint32_t state) const { return mem_.U32(state + 2); }
  void SetSuccessor(uint32_t state, uint32_t value) { mem_.SetU32(state + 2, value); }
  void SetState(uint32_t state, uint32_t symbol, uint32_t freq, uint32_t successor);
  void SwapStates(uint32_t a, uint32_t b);
  uint32_t FindState(uint32_t ctx, uint32_t symbol) const;

  // Model steps (PPMdModel.cpp).
  void Restart();
  void InitTables();
  void ClearMask();
  void Rescale();
  void UpdateModel();
  bool CreateSuccessors(int skipMode, uint32_t startState);
  void Update1(uint32_t state, uint32_t index);
  void Update2(uint32_t state);
  void AfterSymbol();
  SEE2Context* MakeEscapeFreq(uint32_t unmasked, uint32_t& scale);
  uint16_t& BinaryCounter(uint32_t ctx);
  static uint32_t EscapeStart(uint32_t counter);
  void SEE2Update(SEE2Context* see);

  // Symbol coding (PPMd.cpp).
  bool EncodeBinary(int symbol, RangeEncoder& encoder);
  bool EncodeFirst(int symbol, RangeEncoder& encoder);
  bool EncodeMasked(int symbol, RangeEncoder& encoder);
  bool DecodeBinary(RangeDecoder& decoder);
  bool DecodeFirst(RangeDecoder& decoder);
  bool DecodeMasked(RangeDecoder& decoder);

  SubAllocator mem_;
  int maxOrder_ = 0;
  uint32_t minContext_ = 0;
  uint32_t maxContext_ = 0;
  uint32_t placeholder_ = 0;  // the newest placeholder
  uint32_t foundState_ = 0;
  uint32_t numMasked_ = 0;
  uint32_t initEsc_ = 0;
  int orderFall_ = 0;
  uint8_t escCount_ = 0;
  uint8_t prevSuccess_ = 0;
  uint8_t charMask_[256] = {};
  uint16_t binSumm_[128][16] = {};
  SEE2Context see2_[43][8] = {};
  SEE2Context dummySee2_ = {};
  uint8_t ns2Indx_[256] = {};
  uint8_t ns2BSIndx_[256] = {};
};

}  // namespace common::ppmd
