/*
 * Turns a byte buffer into a parameter word plus range-coded symbols, and back. Encode and Decode
 * run the same loop for each byte: try the current context, on an escape step down the suffix
 * links with the refused symbols masked, then let AfterSymbol adapt the model. Encoding and
 * decoding steps must change model, mask and escape estimators alike and in the same order, since
 * the decoder finds each range from its own model alone. A step reports an escape by leaving
 * foundState_ at 0. The public functions check arguments, restart the thread's model and handle
 * the word.
 */
#include "common/compress/PPMd.h"

#include <memory>

#include "common/compress/PPMdModel.h"

namespace common {
namespace ppmd {

constexpr int kEndMark = -1;  // matches no state

// Codes a yes-or-no choice in a context with one symbol: [0, bound) means the symbol, the rest an
// escape. The counter drifts towards the outcome by about 1/128: from 8192 a hit gives 8192 - 64 +
// 128 = 8256, a miss 8128. A falling counter stops at 95, where (95 + 32) >> 7 is 0, so the hit
// range never becomes empty.
bool Model::EncodeBinary(int symbol, RangeEncoder& encoder) {
  const uint32_t state = OneState(minContext_);
  uint16_t& counter = BinaryCounter(minContext_);
  // counter refers into the model's table, so the old value is kept here: the range must be coded
  // with the value the decoder sees before its own update.
  const uint32_t bound = counter;
  if (static_cast<int>(Symbol(state)) == symbol) {
    foundState_ = state;
    if (Freq(state) < 128) SetFreq(state, Freq(state) + 1);
    counter = static_cast<uint16_t>(bound - ((bound + 32) >> 7) + 128);
    prevSuccess_ = 1;
    return encoder.EncodeShift(0, bound, kBinScaleBits);
  }
  counter = static_cast<uint16_t>(bound - ((bound + 32) >> 7));
  initEsc_ = EscapeStart(counter);
  numMasked_ = 1;
  charMask_[Symbol(state)] = escCount_;
  prevSuccess_ = 0;
  foundState_ = 0;
  return encoder.EncodeShift(bound, kBinScale, kBinScaleBits);
}

// Mirror of EncodeBinary: the side of bound on which the count lies decides, and the counter moves
// by the same formulas. When no count can be had, the step fails before the model changes.
bool Model::DecodeBinary(RangeDecoder& decoder) {
  const uint32_t state = OneState(minContext_);
  uint16_t& counter = BinaryCounter(minContext_);
  const uint32_t bound = counter;
  uint32_t count = 0;
  if (!decoder.GetShiftCount(kBinScaleBits, count)) return false;
  if (count < bound) {
    decoder.Decode(0, bound);
    foundState_ = state;
    if (Freq(state) < 128) SetFreq(state, Freq(state) + 1);
    counter = static_cast<uint16_t>(bound - ((bound + 32) >> 7) + 128);
    prevSuccess_ = 1;
    return true;
  }
  decoder.Decode(bound, kBinScale);
  counter = static_cast<uint16_t>(bound - ((bound + 32) >> 7));
  initEsc_ = EscapeStart(counter);
  numMasked_ = 1;
  charMask_[Symbol(state)] = escCount_;
  prevSuccess_ = 0;
  foundState_ = 0;
  return true;
}

// Codes a symbol in a context with several symbols and nothing masked. The frequencies are laid
// end to end, and what SummFreq holds beyond them is the escape range: the fresh order-0 context
// has 256 ones in a total of 257, so its escape gets 1/257.
bool Model::EncodeFirst(int symbol, RangeEncoder& encoder) {
  const uint32_t ctx = minContext_;
  const uint32_t numStats = NumStats(ctx);
  const uint32_t scale = SummFreq(ctx);
  uint32_t state = Stats(ctx);
  if (static_cast<int>(Symbol(state)) == symbol) {
    const uint32_t high = Freq(state);
    // Notes whether the first symbol held more than half of the total, as 5 of 8 does;
    // BinaryCounter later picks its column by this.
    prevSuccess_ = 2 * high > scale ? 1 : 0;
    if (!encoder.Encode(0, high, scale)) return false;
    foundState_ = state;
    SetFreq(state, high + 4);
    SetSummFreq(ctx, scale + 4);
    if (high + 4 > kMaxFreq) Rescale();
    return true;
  }
  prevSuccess_ = 0;
  uint32_t low = Freq(state);
  for (uint32_t i = 1; i < numStats; ++i) {
    state += kStateSize;
    if (static_cast<int>(Symbol(state)) == symbol) {
      if (!encoder.Encode(low, low + Freq(state), scale)) return false;
      // Update1 raises the frequency and may swap the state forward, so it has to follow the
      // coding of the old range.
      Update1(state, i);
      return true;
    }
    low += Freq(state);
  }
  state = Stats(ctx);
  // A mark is the present escCount_ value, so Update2 can void all marks with one increment
  // instead of clearing the table.
  for (uint32_t i = 0; i < numStats; ++i, state += kStateSize) charMask_[Symbol(state)] = escCount_;
  numMasked_ = numStats;
  foundState_ = 0;
  return encoder.Encode(low, scale, scale);
}

// Finds the state whose range holds count by adding up frequencies in array order, so the order of
// the states matters as much as their values. With frequencies 5, 3, 2 a count of 6 passes the
// first state and stops at the second, range [5, 8). A count at or past the last sum is the
// escape.
bool Model::DecodeFirst(RangeDecoder& decoder) {
  const uint32_t ctx = minContext_;
  const uint32_t numStats = NumStats(ctx);
  const uint32_t scale = SummFreq(ctx);
  uint32_t count = 0;
  if (!decoder.GetCount(scale, count)) return false;
  uint32_t state = Stats(ctx);
  uint32_t high = Freq(state);
  if (count < high) {
    prevSuccess_ = 2 * high > scale ? 1 : 0;
    decoder.Decode(0, high);
    foundState_ = state;
    SetFreq(state, high + 4);
    SetSummFreq(ctx, scale + 4);
    if (high + 4 > kMaxFreq) Rescale();
    return true;
  }
  prevSuccess_ = 0;
  for (uint32_t i = 1; i < numStats; ++i) {
    state += kStateSize;
    const uint32_t low = high;
    high += Freq(state);
    if (count < high) {
      decoder.Decode(low, high);
      Update1(state, i);
      return true;
    }
  }
  state = Stats(ctx);
  for (uint32_t i = 0; i < numStats; ++i, state += kStateSize) charMask_[Symbol(state)] = escCount_;
  numMasked_ = numStats;
  foundState_ = 0;
  decoder.Decode(high, scale);
  return true;
}

// Codes a symbol among those the longer contexts have not refused. Needs NumStats above
// numMasked_, which the suffix loop in Encode ensures. The escape frequency from MakeEscapeFreq
// comes on top of the unmasked total: 10 for the escape and 6 for the symbols make a scale of 16,
// with the escape at [6, 16).
bool Model::EncodeMasked(int symbol, RangeEncoder& encoder) {
  const uint32_t ctx = minContext_;
  const uint32_t numStats = NumStats(ctx);
  uint32_t scale = 0;
  SEE2Context* see = MakeEscapeFreq(numStats - numMasked_, scale);
  uint32_t total = 0;
  uint32_t foundLow = 0;
  uint32_t found = 0;
  uint32_t state = Stats(ctx);
  for (uint32_t i = 0; i < numStats; ++i, state += kStateSize) {
    if (charMask_[Symbol(state)] == escCount_) continue;
    if (static_cast<int>(Symbol(state)) == symbol) {
      foundLow = total;
      found = state;
    }
    // The sum goes on after a match, because the scale needs the later states too.
    total += Freq(state);
  }
  scale += total;
  if (found != 0) {
    if (!encoder.Encode(foundLow, foundLow + Freq(found), scale)) return false;
    SEE2Update(see);
    Update2(found);
    return true;
  }
  // MakeEscapeFreq took the mean out of summ. An escape puts the whole scale in, a found symbol
  // puts nothing back, so estimates rise with escapes and fall with hits.
  see->summ = static_cast<uint16_t>(see->summ + scale);
  state = Stats(ctx);
  for (uint32_t i = 0; i < numStats; ++i, state += kStateSize) charMask_[Symbol(state)] = escCount_;
  numMasked_ = numStats;
  return encoder.Encode(total, scale, scale);
}

// Sums the unmasked frequencies first, since a count can be read only once the scale is known,
// then walks the states again to find the range.
bool Model::DecodeMasked(RangeDecoder& decoder) {
  const uint32_t ctx = minContext_;
  const uint32_t numStats = NumStats(ctx);
  uint32_t scale = 0;
  SEE2Context* see = MakeEscapeFreq(numStats - numMasked_, scale);
  const uint32_t stats = Stats(ctx);
  uint32_t total = 0;
  uint32_t state = stats;
  for (uint32_t i = 0; i < numStats; ++i, state += kStateSize) {
    if (charMask_[Symbol(state)] != escCount_) total += Freq(state);
  }
  scale += total;
  uint32_t count = 0;
  if (!decoder.GetCount(scale, count)) return false;
  if (count < total) {
    uint32_t low = 0;
    state = stats;
    for (uint32_t i = 0; i < numStats; ++i, state += kStateSize) {
      if (charMask_[Symbol(state)] == escCount_) continue;
      const uint32_t high = low + Freq(state);
      if (count < high) {
        decoder.Decode(low, high);
        SEE2Update(see);
        Update2(state);
        return true;
      }
      low = high;
    }
    return false;
  }
  decoder.Decode(total, scale);
  see->summ = static_cast<uint16_t>(see->summ + scale);
  state = stats;
  for (uint32_t i = 0; i < numStats; ++i, state += kStateSize) charMask_[Symbol(state)] = escCount_;
  numMasked_ = numStats;
  foundState_ = 0;
  return true;
}

// Codes the input bytes and then kEndMark, which no state matches, so it escapes down the suffix
// chain until the link is 0. Decode takes that last escape for the end.
bool Model::Encode(const uint8_t* in, size_t inSize, RangeEncoder& encoder) {
  size_t pos = 0;
  for (;;) {
    const int symbol = pos < inSize ? in[pos++] : kEndMark;
    const bool coded = NumStats(minContext_) != 1 ? EncodeFirst(symbol, encoder)
                                                  : EncodeBinary(symbol, encoder);
    if (!coded) return false;
    while (foundState_ == 0) {
      encoder.Normalize();
      // A context with no more symbols than are masked adds nothing new, so both sides pass over
      // it without spending code; orderFall_ still counts the step.
      do {
        ++orderFall_;
        minContext_ = Suffix(minContext_);
        if (minContext_ == 0) {
          // Only the end mark escapes out of the order-0 context.
          if (symbol != kEndMark) return false;
          encoder.Flush();
          return !encoder.Overflowed();
        }
      } while (NumStats(minContext_) <= numMasked_);
      if (!EncodeMasked(symbol, encoder)) return false;
    }
    AfterSymbol();
    encoder.Normalize();
    if (encoder.Overflowed()) return false;
  }
}

// Keeps its whole position in the model and the decoder, so a later call with a new room goes on
// at the next symbol.
DecodeStep Model::Decode(RangeDecoder& decoder, uint8_t* out, size_t room, size_t& produced) {
  produced = 0;
  for (;;) {
    // Tested before a symbol is decoded, so none is lost between calls. Data that fills the room
    // exactly gives OutputFull, as the end mark is still unread.
    if (produced == room) return DecodeStep::OutputFull;
    const bool decoded = NumStats(minContext_) != 1 ? DecodeFirst(decoder) : DecodeBinary(decoder);
    if (!decoded) return DecodeStep::Failed;
    while (foundState_ == 0) {
      decoder.Normalize();
      do {
        ++orderFall_;
        minContext_ = Suffix(minContext_);
        if (minContext_ == 0) return DecodeStep::Ended;  // the end mark
      } while (NumStats(minContext_) <= numMasked_);
      if (!DecodeMasked(decoder)) return DecodeStep::Failed;
    }
    // Taken out before AfterSymbol, which may reorder states or restart the model and set
    // foundState_ to 0.
    out[produced++] = static_cast<uint8_t>(Symbol(foundState_));
    AfterSymbol();
    decoder.Normalize();
  }
}

}  // namespace ppmd

namespace {

// Works byte by byte, so the stored order does not depend on the machine.
void PutWord(uint8_t* out, uint32_t word) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(word >> (8 * i));
}

uint32_t GetWord(const uint8_t* in) {
  uint32_t word = 0;
  for (int i = 3; i >= 0; --i) word = (word << 8) | in[i];
  return word;
}

// The calling thread's model, started afresh for maxOrder in memoryBytes;
// null when the memory cannot be had. The model and its memory stay with the
// thread between calls: taking and touching megabytes of model memory costs
// far more than coding a page, while a restart sets up only what the model
// reads. A call of another memory size replaces the memory.
ppmd::Model* ThreadModel(int maxOrder, uint32_t memoryBytes) {
  thread_local std::unique_ptr<ppmd::Model> model;
  if (!model) model = std::make_unique<ppmd::Model>();
  // Runs on every call and so resets the model an earlier call on this thread returned: finish one
  // buffer before starting the next.
  if (!model->Start(maxOrder, memoryBytes)) return nullptr;
  return model.get();
}

// The thread's model for a coded buffer's parameter word (in holds at least
// the word), started; null for a word of another variant, an order below 2
// or no model memory.
ppmd::Model* ModelForWord(const uint8_t* in) {
  const uint32_t word = GetWord(in);
  // Compares all 20 upper bits. The word 0x60F5 splits into variant 6, memory 0x0F + 1 = 16 MB and
  // order 5 + 1 = 6.
  if ((word >> 12) != kPPMVariantG) return nullptr;
  const int maxOrder = static_cast<int>(word & 0xF) + 1;
  const uint32_t memoryMB = ((word >> 4) & 0xFF) + 1;
  // The 4-bit field cannot give an order above 16, so only the lower limit is tested.
  if (maxOrder < kPPMMinOrder) return nullptr;
  return ThreadModel(maxOrder, memoryMB << 20);
}

// The code after the word as the shared output handling runs it; model and
// decoder outlive the call.
DecodeRun RunOf(ppmd::Model& model, ppmd::RangeDecoder& decoder) {
  // Captures references, so repeated calls and copies of the callback share one stream position.
  return [&model, &decoder](uint8_t* out, size_t room, size_t& produced) {
    return model.Decode(decoder, out, room, produced);
  };
}

}  // namespace

// Both arguments must be in range already, or the order would spill into the memory bits.
uint32_t PPMParameterWord(int maxOrder, int memoryMB) {
  return static_cast<uint32_t>(maxOrder - 1) | (static_cast<uint32_t>(memoryMB - 1) << 4) |
         (kPPMVariantG << 12);
}

size_t PPMEncode(const uint8_t* in, size_t inSize, uint8_t* out, size_t capacity, int maxOrder,
                 int memoryMB) {
  if (maxOrder < kPPMMinOrder || maxOrder > kPPMMaxOrder) return 0;
  if (memoryMB < kPPMMinMemoryMB || memoryMB > kPPMMaxMemoryMB) return 0;
  if (out == nullptr || capacity < kPPMParameterWordSize || (in == nullptr && inSize != 0)) {
    return 0;
  }
  ppmd::Model* model = ThreadModel(maxOrder, static_cast<uint32_t>(memoryMB) << 20);
  if (model == nullptr) return 0;
  PutWord(out, PPMParameterWord(maxOrder, memoryMB));
  ppmd::RangeEncoder encoder(out + kPPMParameterWordSize, capacity - kPPMParameterWordSize);
  // A failed run returns 0 but may have written part of out.
  if (!model->Encode(in, inSize, encoder)) return 0;
  return kPPMParameterWordSize + encoder.Written();
}

size_t PPMDecode(const uint8_t* in, size_t inSize, uint8_t* out, size_t capacity) {
  if (in == nullptr || inSize < kPPMParameterWordSize || (out == nullptr && capacity != 0)) {
    return 0;
  }
  ppmd::Model* model = ModelForWord(in);
  if (model == nullptr) return 0;
  ppmd::RangeDecoder decoder(in + kPPMParameterWordSize, inSize - kPPMParameterWordSize);
  size_t decoded = 0;
  // An empty result is 0 here as well; PPMDecodeBounded tells it apart from a failure.
  if (!DecodeIntoRoom(RunOf(*model, decoder), out, capacity, decoded)) return 0;
  return decoded;
}

bool PPMDecodeBounded(const uint8_t* in, size_t inSize, size_t maxSize, std::vector<uint8_t>& out) {
  // Cleared before the checks, so the early returns leave out empty.
  out.clear();
  if (in == nullptr || inSize < kPPMParameterWordSize) return false;
  ppmd::Model* model = ModelForWord(in);
  if (model == nullptr) return false;
  ppmd::RangeDecoder decoder(in + kPPMParameterWordSize, inSize - kPPMParameterWordSize);
  return DecodeBounded(RunOf(*model, decoder), maxSize, out);
}

}  // namespace common
