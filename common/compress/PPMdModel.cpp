/*
 * Builds and adapts the context tree that predicts the next byte. Contexts and state arrays are
 * offsets into mem_; a state holds a symbol, a frequency and a link to the context that follows.
 * The coding steps set foundState_ and escapes lower minContext_; then AfterSymbol follows the
 * link or runs UpdateModel, which adds the symbol to the contexts that escaped, while
 * CreateSuccessors replaces placeholders (NumStats 0) with real contexts. When memory runs out,
 * Restart rebuilds the start model; encoder and decoder reach that point at the same symbol, so
 * nothing is signalled.
 */
#include "common/compress/PPMdModel.h"

#include <algorithm>

namespace common::ppmd {
namespace {

// Start values of the single-symbol counters, by column.
constexpr uint16_t kInitBinEsc[16] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x5FFB, 0x5545,
                                      0x63D1, 0x5D9D, 0x64A1, 0x5ABC, 0x6632, 0x6051,
                                      0x68F6, 0x549B, 0x6BCA, 0x3AB0};

// Escape start values by the top 4 bits of a single-symbol counter.
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

constexpr uint32_t kMaxCollected = 64;
constexpr uint32_t kSuffixFreqLimit = 108;
constexpr uint32_t kPeriodBits = 7;

}  // namespace

Model::Model() {
  // Suffix-size index of single-symbol contexts, by the suffix's NumStats - 1.
  for (uint32_t v = 0; v < 256; ++v) {
    // The values are even so that BinaryCounter can add prevSuccess_, 0 or 1, without two sizes
    // sharing a column; the highest column is 14 + 1 = 15.
    if (v < 6) {
      ns2BSIndx_[v] = static_cast<uint8_t>(2 * v);
    } else if (v < 50) {
      ns2BSIndx_[v] = 12;
    } else {
      ns2BSIndx_[v] = 14;
    }
  }
  // Escape-estimation row, by the number of unmasked symbols - 1.
  for (uint32_t v = 0; v < 256; ++v) {
    // The steps widen from 1 to 2, 4 and 8 values per row; 255 gives 16 + 211 / 8 = 42, the last
    // of the 43 rows.
    uint32_t row;
    if (v < 4) {
      row = v;
    } else if (v < 12) {
      row = 4 + (v - 4) / 2;
    } else if (v < 44) {
      row = 8 + (v - 12) / 4;
    } else {
      row = 16 + (v - 44) / 8;
    }
    ns2Indx_[v] = static_cast<uint8_t>(row);
  }
}

bool Model::Start(int maxOrder, uint32_t memoryBytes) {
  maxOrder_ = maxOrder;
  if (!mem_.Allocate(memoryBytes)) return false;
  Restart();
  return true;
}

void Model::SetState(uint32_t state, uint32_t symbol, uint32_t freq, uint32_t successor) {
  mem_.SetByte(state, static_cast<uint8_t>(symbol));
  mem_.SetByte(state + 1, static_cast<uint8_t>(freq));
  mem_.SetU32(state + 2, successor);
}

void Model::SwapStates(uint32_t a, uint32_t b) {
  uint8_t tmp[kStateSize];
  for (uint32_t i = 0; i < kStateSize; ++i) tmp[i] = mem_.Byte(a + i);
  mem_.Copy(a, b, kStateSize);
  for (uint32_t i = 0; i < kStateSize; ++i) mem_.SetByte(b + i, tmp[i]);
}

// The state for symbol in ctx (the single state of a single-symbol
// context); the last state when the symbol is missing, which a model built
// by these steps never has.
uint32_t Model::FindState(uint32_t ctx, uint32_t symbol) const {
  const uint32_t numStats = NumStats(ctx);
  if (numStats <= 1) return OneState(ctx);
  const uint32_t stats = Stats(ctx);
  uint32_t state = stats;
  for (uint32_t i = 0; i < numStats; ++i, state += kStateSize) {
    if (Symbol(state) == symbol) return state;
  }
  return state - kStateSize;
}

void Model::InitTables() {
  for (uint32_t i = 0; i < 128; ++i) {
    for (uint32_t k = 0; k < 16; ++k) {
      binSumm_[i][k] = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
    }
  }
  for (uint32_t row = 0; row < 43; ++row) {
    for (SEE2Context& see : see2_[row]) {
      // With shift 3 the first mean is 4 * row + 10, so row 0 starts at 10 and row 42 at 178.
      see.summ = static_cast<uint16_t>((4 * row + 10) << 3);
      see.shift = 3;
      see.count = 3;
    }
  }
  // A shift of kPeriodBits makes SEE2Update leave this one alone.
  dummySee2_ = SEE2Context{0, kPeriodBits, 0};
}

void Model::ClearMask() {
  std::fill(std::begin(charMask_), std::end(charMask_), uint8_t{0});
  escCount_ = 1;
}

// Model start, also the restart when the memory ran out (the memory itself
// is not cleared).
void Model::Restart() {
  mem_.Reset();
  const uint32_t order0 = mem_.AllocContext();
  SetSuffix(order0, 0);
  SetNumStats(order0, 256);
  SetSummFreq(order0, 257);
  const uint32_t stats = mem_.AllocUnits(128);
  SetStats(order0, stats);
  for (uint32_t symbol = 0; symbol < 256; ++symbol) {
    SetState(StateAt(stats, symbol), symbol, 1, 0);
  }
  prevSuccess_ = 0;
  // Coding starts in the chain's context one order below the top, hence a fall of 1.
  orderFall_ = 1;

  // A chain for symbol 0 up to the top order, whose last link waits as the
  // newest placeholder.
  uint32_t previous = order0;
  uint32_t belowTop = order0;
  for (int order = 1; order <= maxOrder_; ++order) {
    const uint32_t ctx = mem_.AllocContext();
    SetSuffix(ctx, previous);
    SetSuccessor(FindState(previous, 0), ctx);
    if (order < maxOrder_) {
      SetNumStats(ctx, 1);
      SetState(OneState(ctx), 0, 1, 0);
      belowTop = ctx;
    } else {
      // Old bytes survive a restart, so even zero fields have to be written.
      SetNumStats(ctx, 0);
      SetState(OneState(ctx), 0, 0, 0);
      placeholder_ = ctx;
    }
    previous = ctx;
  }
  minContext_ = maxContext_ = belowTop;
  foundState_ = 0;
  numMasked_ = 0;
  initEsc_ = 0;
  InitTables();
  ClearMask();
}

// Halves the frequencies in minContext_ once one has passed kMaxFreq, with the found state moved
// to the front and the rest kept sorted. States can move or vanish, so afterwards only foundState_
// is valid, not a state offset taken before.
void Model::Rescale() {
  const uint32_t ctx = minContext_;
  const uint32_t stats = Stats(ctx);
  const uint32_t oldNumStats = NumStats(ctx);
  for (uint32_t state = foundState_; state != stats; state -= kStateSize) {
    SwapStates(state, state - kStateSize);
  }
  SetFreq(stats, Freq(stats) + 4);
  SetSummFreq(ctx, SummFreq(ctx) + 4);
  int32_t escFreq = static_cast<int32_t>(SummFreq(ctx)) - static_cast<int32_t>(Freq(stats));
  // With adder 1 a frequency of 1 becomes (1 + 1) >> 1 = 1 and the symbol stays. When orderFall_
  // is 0 it becomes 0 and the symbol is dropped below.
  const uint32_t adder = orderFall_ != 0 ? 1 : 0;
  uint32_t newFreq = (Freq(stats) + adder) >> 1;
  SetFreq(stats, newFreq);
  uint32_t summ = newFreq;
  for (uint32_t i = 1; i < oldNumStats; ++i) {
    const uint32_t state = StateAt(stats, i);
    escFreq -= static_cast<int32_t>(Freq(state));
    newFreq = (Freq(state) + adder) >> 1;
    SetFreq(state, newFreq);
    summ += newFreq;
    if (newFreq > Freq(state - kStateSize)) {
      // Keep the array sorted: move it forward past every smaller state.
      uint8_t moving[kStateSize];
      for (uint32_t b = 0; b < kStateSize; ++b) moving[b] = mem_.Byte(state + b);
      uint32_t at = state;
      do {
        mem_.Copy(at, at - kStateSize, kStateSize);
        at -= kStateSize;
      } while (at != stats && newFreq > Freq(at - kStateSize));
      for (uint32_t b = 0; b < kStateSize; ++b) mem_.SetByte(at + b, moving[b]);
    }
  }

  uint32_t numStats = oldNumStats;
  uint32_t last = StateAt(stats, oldNumStats - 1);
  // Sorting has put the zeros last. The loop needs no bound, since the first state, the one that
  // passed kMaxFreq, stays above 0. Each dropped symbol adds 1 to the escape share.
  if (Freq(last) == 0) {
    uint32_t zeros = 0;
    do {
      ++zeros;
      last -= kStateSize;
    } while (Freq(last) == 0);
    escFreq += static_cast<int32_t>(zeros);
    numStats -= zeros;
    SetNumStats(ctx, numStats);
    if (numStats == 1) {
      // Read before FreeUnits, which overwrites the start of the array with a list link.
      const uint32_t symbol = Symbol(stats);
      uint32_t freq = Freq(stats);
      const uint32_t successor = Successor(stats);
      // Lowers the frequency along with the escape share: 60 with a share of 5 becomes 30 with 2,
      // then 15 with 1.
      do {
        freq -= freq >> 1;
        escFreq >>= 1;
      } while (escFreq > 1);
      mem_.FreeUnits(stats, (oldNumStats + 1) >> 1);
      foundState_ = OneState(ctx);
      SetState(foundState_, symbol, freq, successor);
      return;
    }
  }
  escFreq -= escFreq >> 1;
  SetSummFreq(ctx, summ + static_cast<uint32_t>(escFreq));
  const uint32_t oldUnits = (oldNumStats + 1) >> 1;
  const uint32_t newUnits = (numStats + 1) >> 1;
  // The array's units must match NumStats at two states per unit, because UpdateModel tells from
  // the count alone when the array is full. Shrinking may move it, so foundState_ is read anew.
  if (oldUnits != newUnits) SetStats(ctx, mem_.ShrinkUnits(stats, oldUnits, newUnits));
  foundState_ = Stats(ctx);
}

// A state other than the first was found in the first try.
void Model::Update1(uint32_t state, uint32_t index) {
  foundState_ = state;
  SetFreq(state, Freq(state) + 4);
  SetSummFreq(minContext_, SummFreq(minContext_) + 4);
  // One swap keeps a risen state ahead of its smaller neighbour. As long as no other state is
  // above kMaxFreq, a state that passes the limit also passes its predecessor, so the rescale test
  // is needed only in this branch.
  if (index > 0 && Freq(state) > Freq(state - kStateSize)) {
    SwapStates(state, state - kStateSize);
    foundState_ = state - kStateSize;
    if (Freq(foundState_) > kMaxFreq) Rescale();
  }
}

// A state was found in a masked context.
void Model::Update2(uint32_t state) {
  foundState_ = state;
  SetFreq(state, Freq(state) + 4);
  SetSummFreq(minContext_, SummFreq(minContext_) + 4);
  if (Freq(state) > kMaxFreq) Rescale();
  // Voids all marks at once. When the count wraps to 0, AfterSymbol clears the table, as old marks
  // could match again.
  ++escCount_;
}

// The row comes from the symbol's frequency, the column from the suffix's size and prevSuccess_:
// frequency 3, a suffix of 4 symbols and prevSuccess_ 1 give row 2, column 6 + 1 = 7. The
// reference lets the coding step adapt the counter in place.
uint16_t& Model::BinaryCounter(uint32_t ctx) {
  const uint32_t suffix = Suffix(ctx);
  const uint32_t suffixStats = suffix != 0 ? std::clamp<uint32_t>(NumStats(suffix), 1, 256) : 1;
  const uint32_t freq = std::clamp<uint32_t>(Freq(OneState(ctx)), 1, 128);
  return binSumm_[freq - 1][prevSuccess_ + ns2BSIndx_[suffixStats - 1]];
}

// A low counter, from a symbol that often missed, gives a high start: 900 gives 25, 8128 gives 4.
// UpdateModel uses it as the escape share when a context gets its second symbol.
uint32_t Model::EscapeStart(uint32_t counter) { return kExpEscape[(counter >> 10) & 15]; }

// Picks an escape estimator for minContext_ and returns its mean in scale; unmasked must be at
// least 1. Of 5 symbols with 2 masked, 3 are left, which is row 2. A suffix of 9 symbols adds 1 to
// the column (3 < 9 - 5), a SummFreq of 40 adds 2 (40 < 55), and 2 masked against 3 unmasked add
// nothing: column 3.
SEE2Context* Model::MakeEscapeFreq(uint32_t unmasked, uint32_t& scale) {
  const uint32_t ctx = minContext_;
  const uint32_t numStats = NumStats(ctx);
  if (numStats == 256) {
    scale = 1;
    return &dummySee2_;
  }
  const uint32_t suffix = Suffix(ctx);
  const int suffixStats = suffix != 0 ? static_cast<int>(NumStats(suffix)) : 0;
  const uint32_t column = (static_cast<int>(unmasked) < suffixStats - static_cast<int>(numStats) ? 1 : 0) +
                          (SummFreq(ctx) < 11 * numStats ? 2 : 0) +
                          (numMasked_ > unmasked ? 4 : 0);
  SEE2Context* see = &see2_[ns2Indx_[unmasked - 1]][column];
  const uint32_t mean = see->summ >> see->shift;
  see->summ = static_cast<uint16_t>(see->summ - mean);
  scale = mean & 1023;
  // An escape frequency of 0 would leave the escape without a range.
  if (scale == 0) scale = 1;
  return see;
}

// Called after a hit. Doubling summ while raising shift keeps the mean but makes it adapt more
// slowly. The waits grow from 3 to 24, 48, 96 and 192 hits, which still fits a byte, and end when
// shift reaches kPeriodBits.
void Model::SEE2Update(SEE2Context* see) {
  if (see->shift < kPeriodBits && --see->count == 0) {
    see->summ = static_cast<uint16_t>(see->summ * 2);
    see->count = static_cast<uint8_t>(3u << see->shift);
    ++see->shift;
  }
}

void Model::AfterSymbol() {
  const uint32_t successor = Successor(foundState_);
  // With orderFall_ at 0 there was no escape, so no context lacks the symbol and escCount_ has not
  // moved; the link can be followed without an update.
  if (orderFall_ == 0 && successor != 0 && NumStats(successor) != 0) {
    minContext_ = maxContext_ = successor;
    return;
  }
  UpdateModel();
  if (escCount_ == 0) ClearMask();
}

// Builds the contexts that follow the found state up to the one being
// coded. skipMode 0 collects the found state first; 1 leaves it out; 2
// also starts the walk one context lower. startState is the found symbol's
// state in the suffix when the update already looked it up.
bool Model::CreateSuccessors(int skipMode, uint32_t startState) {
  // upBranch is the placeholder that states of this symbol still link to. The walk down the
  // suffixes collects such states and stops at the first with another link, which leads to the
  // existing context that the new ones are built on.
  const uint32_t upBranch = Successor(foundState_);
  const uint32_t symbol = Symbol(foundState_);
  uint32_t collected[kMaxCollected];
  uint32_t count = 0;
  uint32_t ctx = minContext_;
  bool walk = true;

  if (skipMode == 0) {
    collected[count++] = foundState_;
    walk = Suffix(ctx) != 0;
  } else if (skipMode == 2) {
    ctx = Suffix(ctx);
    walk = ctx != 0;
    if (!walk) ctx = minContext_;
  }
  if (walk && startState != 0) {
    ctx = Suffix(ctx);
    if (Successor(startState) != upBranch) {
      ctx = Successor(startState);
      walk = false;
    } else {
      collected[count++] = startState;
    }
  }
  while (walk && Suffix(ctx) != 0 && count < kMaxCollected) {
    ctx = Suffix(ctx);
    const uint32_t state = FindState(ctx, symbol);
    if (Successor(state) != upBranch) {
      ctx = Successor(state);
      break;
    }
    collected[count++] = state;
  }

  // The state the new contexts start with: the placeholder's own, with a
  // frequency taken from the context built on.
  const uint32_t upState = OneState(upBranch);
  uint32_t upFreq;
  // Scales the symbol's weight in ctx to a start frequency. With cf 3 and s0 10, 6 <= 10 and 15 >
  // 10 give 2; with cf 8 and s0 5 the result is 1 + (16 + 15 - 1) / 10 = 4.
  if (NumStats(ctx) >= 2) {
    const uint32_t cf = Freq(FindState(ctx, Symbol(upState))) - 1;
    const uint32_t s0 = SummFreq(ctx) - NumStats(ctx) - cf;
    if (2 * cf <= s0) {
      upFreq = 1 + (5 * cf > s0 ? 1 : 0);
    } else {
      upFreq = 1 + (2 * cf + 3 * s0 - 1) / std::max<uint32_t>(2 * s0, 1);
    }
  } else {
    upFreq = Freq(OneState(ctx));
  }
  SetFreq(upState, upFreq);

  while (count != 0) {
    const uint32_t child = mem_.AllocContext();
    // Leaves a half-built chain behind; the callers answer false with a restart.
    if (child == 0) return false;
    SetNumStats(child, 1);
    mem_.Copy(OneState(child), upState, kStateSize);
    SetSuffix(child, ctx);
    // States were collected from the longest context down, so taking them from the end makes each
    // new context the suffix of the next longer one.
    SetSuccessor(collected[--count], child);
    ctx = child;
  }
  // At the top order the placeholder itself becomes the real context above the new chain.
  if (orderFall_ == 0) {
    SetNumStats(upBranch, 1);
    SetSuffix(upBranch, ctx);
  }
  return true;
}

// Teaches the model the symbol just coded: first the suffix of minContext_, then the old
// placeholder, then the contexts that escaped, and last it picks the next context. The found
// state's values are copied first because these steps change frequencies and links. A failed
// allocation at any point ends in Restart, with escCount_ set to 0 so that AfterSymbol clears the
// mask.
void Model::UpdateModel() {
  const uint32_t found = foundState_;
  const uint32_t symbol = Symbol(found);
  const uint32_t foundFreq = Freq(found);
  const uint32_t upBranch = Successor(found);
  uint32_t suffixState = 0;

  if (foundFreq < kMaxFreq / 4 && Suffix(minContext_) != 0) {
    const uint32_t suffix = Suffix(minContext_);
    if (NumStats(suffix) != 1) {
      const uint32_t stats = Stats(suffix);
      uint32_t state = FindState(suffix, symbol);
      // Swapped before the increase, since adding 2 to one of two equal frequencies would break
      // the order.
      if (state != stats && Freq(state) >= Freq(state - kStateSize)) {
        SwapStates(state, state - kStateSize);
        state -= kStateSize;
      }
      if (Freq(state) < kSuffixFreqLimit) {
        SetFreq(state, Freq(state) + 2);
        SetSummFreq(suffix, SummFreq(suffix) + 2);
      }
      suffixState = state;
    } else {
      suffixState = OneState(suffix);
      if (Freq(suffixState) < 32) SetFreq(suffixState, Freq(suffixState) + 1);
    }
  }

  if (orderFall_ == 0) {
    if (!CreateSuccessors(2, 0)) {
      Restart();
      escCount_ = 0;
      return;
    }
    minContext_ = maxContext_ = upBranch;
    return;
  }

  --orderFall_;
  const bool top = orderFall_ == 0;
  uint32_t successor;
  if (top) {
    // One step below the top, the found link already leads to the longest context allowed, so no
    // new placeholder is taken.
    successor = upBranch;
  } else {
    successor = mem_.AllocContext();
    if (successor == 0) {
      Restart();
      escCount_ = 0;
      return;
    }
    SetNumStats(successor, 0);
    SetState(OneState(successor), 0, 0, 0);
    SetSuffix(successor, 0);
  }
  // The last placeholder stands for the context this symbol followed. Its symbol is now known and
  // is stored for the time when CreateSuccessors copies it.
  if (placeholder_ != 0 && NumStats(placeholder_) == 0) {
    mem_.SetByte(OneState(placeholder_), static_cast<uint8_t>(symbol));
    SetSuccessor(OneState(placeholder_), successor);
  }

  const uint32_t ns = NumStats(minContext_);
  const uint32_t s0 = SummFreq(minContext_) - ns - (foundFreq - 1);
  // These contexts escaped, so none holds the symbol and it is appended without a search.
  for (uint32_t ctx = maxContext_; ctx != minContext_ && ctx != 0; ctx = Suffix(ctx)) {
    const uint32_t ns1 = NumStats(ctx);
    if (ns1 != 1) {
      // At two states per unit an even count means that the last unit is full.
      if ((ns1 & 1) == 0) {
        const uint32_t grown = mem_.ExpandUnits(Stats(ctx), ns1 >> 1);
        if (grown == 0) {
          Restart();
          escCount_ = 0;
          return;
        }
        SetStats(ctx, grown);
      }
      const uint32_t summ = SummFreq(ctx);
      // Gives the escape more weight where this context has few symbols beside minContext_: 2
      // against 9 with a summ of 12 adds 1 + 2 = 3.
      SetSummFreq(ctx, summ + (2 * ns1 < ns ? 1 : 0) +
                           ((4 * ns1 <= ns && summ <= 8 * ns1) ? 2 : 0));
    } else {
      const uint32_t array = mem_.AllocUnits(1);
      if (array == 0) {
        Restart();
        escCount_ = 0;
        return;
      }
      mem_.Copy(array, OneState(ctx), kStateSize);
      SetStats(ctx, array);
      uint32_t freq = Freq(array);
      // A lone symbol's frequency is doubled for its new array, 10 to 20, and capped below
      // kMaxFreq.
      freq = freq < kMaxFreq / 4 - 1 ? freq * 2 : kMaxFreq - 4;
      SetFreq(array, freq);
      SetSummFreq(ctx, freq + initEsc_ + (ns > 3 ? 1 : 0));
    }
    const uint32_t summ = SummFreq(ctx);
    // Derives the new symbol's frequency from its weight in minContext_. With foundFreq 2, summ 10
    // and s0 20, cf is 64 and sf 30: below 180, so the frequency is 2 and summ grows by 3. With
    // foundFreq 20 and s0 10, 640 against 20 gives the maximum, 7.
    uint32_t cf = 2 * foundFreq * (summ + 6);
    const uint32_t sf = s0 + summ;
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf ? 1 : 0) + (cf >= 4 * sf ? 1 : 0);
      SetSummFreq(ctx, summ + 3);
    } else {
      cf = 4 + (cf >= 9 * sf ? 1 : 0) + (cf >= 12 * sf ? 1 : 0) + (cf >= 15 * sf ? 1 : 0);
      SetSummFreq(ctx, summ + cf);
    }
    SetState(StateAt(Stats(ctx), ns1), symbol, cf, successor);
    SetNumStats(ctx, ns1 + 1);
  }

  if (upBranch != 0) {
    if (NumStats(upBranch) == 0 && !CreateSuccessors(top ? 1 : 0, suffixState)) {
      Restart();
      escCount_ = 0;
      return;
    }
    // Read after CreateSuccessors, which may have linked the found state to a new context.
    minContext_ = Successor(found);
  } else {
    // The state had no link yet: it gets the new placeholder, minContext_ stays, and the decrement
    // of orderFall_ above is undone.
    SetSuccessor(found, successor);
    ++orderFall_;
  }
  maxContext_ = minContext_;
  placeholder_ = successor;
}

}  // namespace common::ppmd
