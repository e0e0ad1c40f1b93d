#include "common/compress/ZlibFastBlock.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "common/compress/Adler32.h"
#include "common/compress/Zlib.h"

namespace common {
namespace {

// The format's sizes (RFC 1950 and 1951) and the library's settings for level 1 with its
// default window and memory level.
constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 258;
constexpr unsigned kWindowMask = 32767;
constexpr unsigned kHashMask = 32767;  // 15 hash bits
constexpr unsigned kHashShift = 5;
constexpr unsigned kMaxChain = 4;
constexpr int kNiceMatch = 8;
constexpr int kMaxInsert = 4;
constexpr int kLiterals = 256;
constexpr int kEndBlock = 256;
constexpr int kLengthCodes = 29;
constexpr int kLCodes = kLiterals + 1 + kLengthCodes;  // 286
constexpr int kDCodes = 30;
constexpr int kBLCodes = 19;
constexpr int kHeapSize = 2 * kLCodes + 1;
constexpr int kMaxBits = 15;
constexpr int kMaxBLBits = 7;
constexpr int kRep3To6 = 16;
constexpr int kRepZero3To10 = 17;
constexpr int kRepZero11To138 = 18;
// Zero bytes after the buffer: a match comparison reads up to kMaxMatch bytes on.
constexpr size_t kPad = kMaxMatch + 16;

constexpr std::array<int, kLengthCodes> kExtraLBits = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<int, kDCodes> kExtraDBits = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                  6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<int, kBLCodes> kExtraBLBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
constexpr std::array<int, kBLCodes> kBLOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The low Length bits of Code in reverse order (Length 1..15).
unsigned ReverseBits(unsigned Code, int Length) {
  unsigned v = Code & 0xFFFFu;
  v = ((v >> 1) & 0x5555u) | ((v & 0x5555u) << 1);
  v = ((v >> 2) & 0x3333u) | ((v & 0x3333u) << 2);
  v = ((v >> 4) & 0x0F0Fu) | ((v & 0x0F0Fu) << 4);
  v = ((v >> 8) & 0x00FFu) | ((v & 0x00FFu) << 8);
  return v >> (16 - Length);
}

// Whether the four entries From[0..3] are all zero (most lengths of a short block's tree are).
bool FourZero(const uint16_t* From) {
  uint64_t word = 0;
  std::memcpy(&word, From, sizeof word);
  return word == 0;
}

// The first canonical code of each length, from the count of codes of each length.
std::array<unsigned, kMaxBits + 1> FirstCodes(const uint16_t* BitCount) {
  std::array<unsigned, kMaxBits + 1> next{};
  unsigned code = 0;
  for (int bits = 1; bits <= kMaxBits; ++bits) {
    code = (code + BitCount[bits - 1]) << 1;
    next[static_cast<size_t>(bits)] = code;
  }
  return next;
}

// The canonical codes of the lengths Len[0..maxCode], bit-reversed for LSB-first output.
void CanonicalCodes(const uint16_t* Len, uint16_t* Code, int MaxCode, const uint16_t* BitCount) {
  std::array<unsigned, kMaxBits + 1> next = FirstCodes(BitCount);
  for (int n = 0; n <= MaxCode; ++n) {
    const int len = Len[n];
    if (len == 0) continue;
    Code[n] = static_cast<uint16_t>(ReverseBits(next[static_cast<size_t>(len)]++, len));
  }
}

// The format's fixed tables: length and distance codes with their bases, and the fixed
// literal/length and distance trees.
struct Tables {
  std::array<uint8_t, 256> LengthCode{};
  std::array<uint8_t, 512> DistCode{};
  std::array<int, kLengthCodes> BaseLength{};
  std::array<int, kDCodes> BaseDist{};
  std::array<uint16_t, kLCodes + 2> StaticLLen{};
  std::array<uint16_t, kLCodes + 2> StaticLCode{};
  std::array<uint16_t, kDCodes> StaticDLen{};
  std::array<uint16_t, kDCodes> StaticDCode{};

  Tables() {
    int length = 0;
    int code = 0;
    for (code = 0; code < kLengthCodes - 1; ++code) {
      BaseLength[static_cast<size_t>(code)] = length;
      for (int n = 0; n < (1 << kExtraLBits[static_cast<size_t>(code)]); ++n)
        LengthCode[static_cast<size_t>(length++)] = static_cast<uint8_t>(code);
    }
    // Length 258 (255 here) has a code of its own.
    LengthCode[static_cast<size_t>(length - 1)] = static_cast<uint8_t>(code);
    int dist = 0;
    for (code = 0; code < 16; ++code) {
      BaseDist[static_cast<size_t>(code)] = dist;
      for (int n = 0; n < (1 << kExtraDBits[static_cast<size_t>(code)]); ++n)
        DistCode[static_cast<size_t>(dist++)] = static_cast<uint8_t>(code);
    }
    dist >>= 7;
    for (; code < kDCodes; ++code) {
      BaseDist[static_cast<size_t>(code)] = dist << 7;
      for (int n = 0; n < (1 << (kExtraDBits[static_cast<size_t>(code)] - 7)); ++n)
        DistCode[static_cast<size_t>(256 + dist++)] = static_cast<uint8_t>(code);
    }
    std::array<uint16_t, kMaxBits + 1> count{};
    for (int n = 0; n < kLCodes + 2; ++n) {
      const int len = n <= 143 ? 8 : n <= 255 ? 9 : n <= 279 ? 7 : 8;
      StaticLLen[static_cast<size_t>(n)] = static_cast<uint16_t>(len);
      ++count[static_cast<size_t>(len)];
    }
    CanonicalCodes(StaticLLen.data(), StaticLCode.data(), kLCodes + 1, count.data());
    for (int n = 0; n < kDCodes; ++n) {
      StaticDLen[static_cast<size_t>(n)] = 5;
      StaticDCode[static_cast<size_t>(n)] = static_cast<uint16_t>(ReverseBits(static_cast<unsigned>(n), 5));
    }
  }
  unsigned DistanceCode(unsigned Dist) const { return Dist < 256 ? DistCode[Dist] : DistCode[256 + (Dist >> 7)]; }
};

const Tables& FixedTables() {
  static const Tables tables;
  return tables;
}

// A Huffman tree's working arrays: frequencies, lengths, codes and parents of its
// leaves and inner nodes.
struct Tree {
  explicit Tree(size_t Nodes) : Freq(Nodes), Len(Nodes), Code(Nodes), Dad(Nodes) {}
  std::vector<uint16_t> Freq, Len, Code, Dad;
  // One bit per leaf counted (leaves 0..319), so that a short block's few symbols are
  // found without walking every leaf.
  std::array<uint64_t, 5> Used{};
  void Count(unsigned Symbol) {
    ++Freq[Symbol];
    Used[Symbol >> 6] |= uint64_t{1} << (Symbol & 63u);
  }
};

// Calls Visit(n) for each leaf n of Used, in increasing order, up to Last.
template <class VisitFn>
void ForEachUsed(const std::array<uint64_t, 5>& Used, int Last, VisitFn&& Visit) {
  for (int w = 0; w <= Last >> 6; ++w) {
    for (uint64_t bits = Used[static_cast<size_t>(w)]; bits != 0; bits &= bits - 1) {
      const int n = w * 64 + __builtin_ctzll(bits);
      if (n > Last) return;
      Visit(n);
    }
  }
}

// What a tree is built from: its static lengths (none for the code-length tree), the
// extra bits of its codes from ExtraBase on, its leaf count and its longest code.
struct TreeKind {
  const uint16_t* StaticLen;
  const int* Extra;
  int ExtraBase;
  int Elems;
  int MaxLength;
};

// LSB-first bits into a byte buffer.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& Out) : out_(Out) {}
  void Put(unsigned Value, int Length) {
    acc_ |= static_cast<uint64_t>(Value) << bits_;
    bits_ += Length;
    while (bits_ >= 8) {
      out_.push_back(static_cast<uint8_t>(acc_));
      acc_ >>= 8;
      bits_ -= 8;
    }
  }
  // Pads the last byte with zero bits.
  void Align() {
    if (bits_ > 0) out_.push_back(static_cast<uint8_t>(acc_));
    acc_ = 0;
    bits_ = 0;
  }
  void Byte(uint8_t Value) { out_.push_back(Value); }

 private:
  std::vector<uint8_t>& out_;
  uint64_t acc_ = 0;
  int bits_ = 0;
};

}  // namespace

struct FastBlockDeflater::State {
  const Tables& T = FixedTables();
  std::vector<uint8_t> Window = std::vector<uint8_t>(kMaxInput + kPad, 0);
  std::vector<uint16_t> Head = std::vector<uint16_t>(kHashMask + 1, 0);
  std::vector<uint16_t> Prev = std::vector<uint16_t>(kWindowMask + 1, 0);
  std::vector<uint16_t> UsedHeads;
  // The symbols: a distance (0 for a literal) and a literal or a length less 3.
  std::vector<uint16_t> SymDist;
  std::vector<uint8_t> SymLC;
  Tree LTree{kHeapSize};
  Tree DTree{2 * kDCodes + 1};
  Tree BLTree{2 * kBLCodes + 1};
  std::array<int, kHeapSize> Heap{};
  std::array<uint8_t, kHeapSize> Depth{};
  std::array<uint16_t, kMaxBits + 1> BitCount{};
  int HeapLen = 0;
  int HeapMax = 0;
  uint64_t OptLen = 0;
  uint64_t StaticLen = 0;
  int LMaxCode = 0;
  int DMaxCode = 0;
  int BLMaxCode = 0;
  // The match search.
  unsigned InsHash = 0;
  unsigned StrStart = 0;
  unsigned Lookahead = 0;
  unsigned MatchStart = 0;
  std::vector<uint8_t> Bytes;

  void Insert(unsigned Position, unsigned& HashHead) {
    InsHash = ((InsHash << kHashShift) ^ Window[Position + kMinMatch - 1]) & kHashMask;
    HashHead = Head[InsHash];
    Prev[Position & kWindowMask] = static_cast<uint16_t>(HashHead);
    Head[InsHash] = static_cast<uint16_t>(Position);
    UsedHeads.push_back(static_cast<uint16_t>(InsHash));
  }
  int LongestMatch(unsigned CurMatch);
  void Tokenize(size_t Size);
  void LiteralSymbol(uint8_t Literal) {
    SymDist.push_back(0);
    SymLC.push_back(Literal);
    LTree.Count(Literal);
  }
  void MatchSymbol(unsigned Distance, unsigned LengthLess3) {
    SymDist.push_back(static_cast<uint16_t>(Distance));
    SymLC.push_back(static_cast<uint8_t>(LengthLess3));
    LTree.Count(T.LengthCode[LengthLess3] + kLiterals + 1u);
    DTree.Count(T.DistanceCode(Distance - 1));
  }
  bool Smaller(const Tree& t, int N, int M) const {
    return t.Freq[static_cast<size_t>(N)] < t.Freq[static_cast<size_t>(M)] ||
           (t.Freq[static_cast<size_t>(N)] == t.Freq[static_cast<size_t>(M)] &&
            Depth[static_cast<size_t>(N)] <= Depth[static_cast<size_t>(M)]);
  }
  void DownHeap(const Tree& t, int K);
  int BuildTree(Tree& t, const TreeKind& Kind);
  void BitLengths(Tree& t, const TreeKind& Kind, int MaxCode);
  void ScanTree(Tree& t, int MaxCode);
  void SendTree(BitWriter& W, const Tree& t, int MaxCode) const;
  void SendCode(BitWriter& W, const Tree& t, int C) const {
    W.Put(t.Code[static_cast<size_t>(C)], t.Len[static_cast<size_t>(C)]);
  }
  void CompressSymbols(BitWriter& W, const uint16_t* LCode, const uint16_t* LLen, const uint16_t* DCode,
                       const uint16_t* DLen) const;
  // The fixed block's bits (its codes and their extra bits) and a lower bound of the
  // dynamic block's, both from the symbols' counts alone (see FixedIsNoLonger).
  void CountBlockBits(uint64_t& FixedBits, uint64_t& DynamicAtLeast) const;
  // Builds the three trees; answers the last code-length code sent (OptLen complete).
  int BuildTrees();
  void FlushBlock(BitWriter& W, const uint8_t* In, size_t Size);
  void Clear();
};

int FastBlockDeflater::State::LongestMatch(unsigned CurMatch) {
  unsigned chain = kMaxChain;
  const uint8_t* scan = Window.data() + StrStart;
  int bestLen = kMinMatch - 1;
  int nice = kNiceMatch;
  if (static_cast<unsigned>(nice) > Lookahead) nice = static_cast<int>(Lookahead);
  do {
    const uint8_t* match = Window.data() + CurMatch;
    if (match[bestLen] != scan[bestLen] || match[bestLen - 1] != scan[bestLen - 1] || match[0] != scan[0] ||
        match[1] != scan[1])
      continue;
    // Equal hashes and equal first two bytes make the third equal.
    int len = kMinMatch;
    while (len < kMaxMatch && scan[len] == match[len]) ++len;
    if (len > bestLen) {
      MatchStart = CurMatch;
      bestLen = len;
      if (len >= nice) break;
    }
  } while ((CurMatch = Prev[CurMatch & kWindowMask]) > 0 && --chain != 0);
  return static_cast<unsigned>(bestLen) <= Lookahead ? bestLen : static_cast<int>(Lookahead);
}

void FastBlockDeflater::State::Tokenize(size_t Size) {
  StrStart = 0;
  Lookahead = static_cast<unsigned>(Size);
  InsHash = 0;
  int matchLength = kMinMatch - 1;
  if (Size >= static_cast<size_t>(kMinMatch)) {
    InsHash = Window[0];
    InsHash = ((InsHash << kHashShift) ^ Window[1]) & kHashMask;
  }
  while (Lookahead > 0) {
    unsigned hashHead = 0;
    if (Lookahead >= static_cast<unsigned>(kMinMatch)) Insert(StrStart, hashHead);
    if (hashHead != 0) matchLength = LongestMatch(hashHead);
    if (matchLength >= kMinMatch) {
      MatchSymbol(StrStart - MatchStart, static_cast<unsigned>(matchLength - kMinMatch));
      Lookahead -= static_cast<unsigned>(matchLength);
      if (matchLength <= kMaxInsert && Lookahead >= static_cast<unsigned>(kMinMatch)) {
        --matchLength;
        do {
          ++StrStart;
          Insert(StrStart, hashHead);
        } while (--matchLength != 0);
        ++StrStart;
      } else {
        StrStart += static_cast<unsigned>(matchLength);
        matchLength = 0;
        InsHash = Window[StrStart];
        InsHash = ((InsHash << kHashShift) ^ Window[StrStart + 1]) & kHashMask;
      }
    } else {
      LiteralSymbol(Window[StrStart]);
      --Lookahead;
      ++StrStart;
    }
  }
}

void FastBlockDeflater::State::DownHeap(const Tree& t, int K) {
  const int v = Heap[static_cast<size_t>(K)];
  int j = K << 1;
  while (j <= HeapLen) {
    if (j < HeapLen && Smaller(t, Heap[static_cast<size_t>(j + 1)], Heap[static_cast<size_t>(j)])) ++j;
    if (Smaller(t, v, Heap[static_cast<size_t>(j)])) break;
    Heap[static_cast<size_t>(K)] = Heap[static_cast<size_t>(j)];
    K = j;
    j <<= 1;
  }
  Heap[static_cast<size_t>(K)] = v;
}

void FastBlockDeflater::State::BitLengths(Tree& t, const TreeKind& Kind, int MaxCode) {
  BitCount.fill(0);
  int overflow = 0;
  t.Len[static_cast<size_t>(Heap[static_cast<size_t>(HeapMax)])] = 0;
  int h = HeapMax + 1;
  for (; h < kHeapSize; ++h) {
    const int n = Heap[static_cast<size_t>(h)];
    int bits = t.Len[t.Dad[static_cast<size_t>(n)]] + 1;
    if (bits > Kind.MaxLength) {
      bits = Kind.MaxLength;
      ++overflow;
    }
    t.Len[static_cast<size_t>(n)] = static_cast<uint16_t>(bits);
    if (n > MaxCode) continue;
    ++BitCount[static_cast<size_t>(bits)];
    int extra = 0;
    if (n >= Kind.ExtraBase) extra = Kind.Extra[n - Kind.ExtraBase];
    const uint64_t f = t.Freq[static_cast<size_t>(n)];
    OptLen += f * static_cast<unsigned>(bits + extra);
    if (Kind.StaticLen != nullptr) StaticLen += f * static_cast<unsigned>(Kind.StaticLen[n] + extra);
  }
  if (overflow == 0) return;
  do {
    int bits = Kind.MaxLength - 1;
    while (BitCount[static_cast<size_t>(bits)] == 0) --bits;
    --BitCount[static_cast<size_t>(bits)];
    BitCount[static_cast<size_t>(bits + 1)] += 2;
    --BitCount[static_cast<size_t>(Kind.MaxLength)];
    overflow -= 2;
  } while (overflow > 0);
  for (int bits = Kind.MaxLength; bits != 0; --bits) {
    int n = BitCount[static_cast<size_t>(bits)];
    while (n != 0) {
      const int m = Heap[static_cast<size_t>(--h)];
      if (m > MaxCode) continue;
      if (t.Len[static_cast<size_t>(m)] != static_cast<unsigned>(bits)) {
        OptLen += (static_cast<uint64_t>(bits) - t.Len[static_cast<size_t>(m)]) * t.Freq[static_cast<size_t>(m)];
        t.Len[static_cast<size_t>(m)] = static_cast<uint16_t>(bits);
      }
      --n;
    }
  }
}

int FastBlockDeflater::State::BuildTree(Tree& t, const TreeKind& Kind) {
  int maxCode = -1;
  HeapLen = 0;
  HeapMax = kHeapSize;
  // The leaves counted, in symbol order; an unused symbol's length is zero already (Clear).
  ForEachUsed(t.Used, Kind.Elems - 1, [&](int n) {
    Heap[static_cast<size_t>(++HeapLen)] = maxCode = n;
    Depth[static_cast<size_t>(n)] = 0;
  });
  // At least two codes, even with one symbol or none.
  while (HeapLen < 2) {
    const int node = Heap[static_cast<size_t>(++HeapLen)] = (maxCode < 2 ? ++maxCode : 0);
    t.Freq[static_cast<size_t>(node)] = 1;
    t.Used[0] |= uint64_t{1} << node;  // a leaf with a length like the others
    Depth[static_cast<size_t>(node)] = 0;
    --OptLen;
    if (Kind.StaticLen != nullptr) StaticLen -= Kind.StaticLen[node];
  }
  for (int n = HeapLen / 2; n >= 1; --n) DownHeap(t, n);
  int node = Kind.Elems;
  do {
    const int n = Heap[1];
    Heap[1] = Heap[static_cast<size_t>(HeapLen--)];
    DownHeap(t, 1);
    const int m = Heap[1];
    Heap[static_cast<size_t>(--HeapMax)] = n;
    Heap[static_cast<size_t>(--HeapMax)] = m;
    t.Freq[static_cast<size_t>(node)] =
        static_cast<uint16_t>(t.Freq[static_cast<size_t>(n)] + t.Freq[static_cast<size_t>(m)]);
    Depth[static_cast<size_t>(node)] = static_cast<uint8_t>(
        std::max(Depth[static_cast<size_t>(n)], Depth[static_cast<size_t>(m)]) + 1);
    t.Dad[static_cast<size_t>(n)] = t.Dad[static_cast<size_t>(m)] = static_cast<uint16_t>(node);
    Heap[1] = node++;
    DownHeap(t, 1);
  } while (HeapLen >= 2);
  Heap[static_cast<size_t>(--HeapMax)] = Heap[1];
  BitLengths(t, Kind, maxCode);
  // The leaves with a length are the leaves counted.
  std::array<unsigned, kMaxBits + 1> next = FirstCodes(BitCount.data());
  ForEachUsed(t.Used, maxCode, [&](int n) {
    const int len = t.Len[static_cast<size_t>(n)];
    t.Code[static_cast<size_t>(n)] = static_cast<uint16_t>(ReverseBits(next[static_cast<size_t>(len)]++, len));
  });
  return maxCode;
}

// Walks the code lengths Len[0..MaxCode] (Len[MaxCode + 1] a guard no length equals) as
// the format sends them: a length alone, a repeat of the previous length (16, 3..6
// times) or a run of zeros (17: 3..10, 18: 11..138). Emit(Symbol, Extra, ExtraBits)
// is called once per code-length symbol, in order.
namespace {

template <class EmitFn>
void WalkLengthRuns(const uint16_t* Len, int MaxCode, EmitFn&& Emit) {
  int prevLen = -1;
  int nextLen = Len[0];
  int count = 0;
  int maxCount = nextLen == 0 ? 138 : 7;
  int minCount = nextLen == 0 ? 3 : 4;
  for (int n = 0; n <= MaxCode; ++n) {
    const int curLen = nextLen;
    if (curLen == 0 && count == 0) {
      // A whole run of zeros at once: runs of 138, then the rest, as the steps below send them.
      int end = n + 1;
      while (end + 3 <= MaxCode && FourZero(Len + end)) end += 4;
      while (end <= MaxCode && Len[end] == 0) ++end;
      int zeros = end - n;
      for (; zeros > 138; zeros -= 138) Emit(kRepZero11To138, 127u, 7);
      if (zeros < 3) {
        for (; zeros > 0; --zeros) Emit(0, 0u, 0);
      } else if (zeros <= 10) {
        Emit(kRepZero3To10, static_cast<unsigned>(zeros - 3), 3);
      } else {
        Emit(kRepZero11To138, static_cast<unsigned>(zeros - 11), 7);
      }
      prevLen = 0;
      nextLen = Len[end];
      maxCount = 7, minCount = 4;
      n = end - 1;
      continue;
    }
    nextLen = Len[n + 1];
    if (++count < maxCount && curLen == nextLen) continue;
    if (count < minCount) {
      for (; count > 0; --count) Emit(curLen, 0u, 0);
    } else if (curLen != 0) {
      if (curLen != prevLen) {
        Emit(curLen, 0u, 0);
        --count;
      }
      Emit(kRep3To6, static_cast<unsigned>(count - 3), 2);
    } else if (count <= 10) {
      Emit(kRepZero3To10, static_cast<unsigned>(count - 3), 3);
    } else {
      Emit(kRepZero11To138, static_cast<unsigned>(count - 11), 7);
    }
    count = 0;
    prevLen = curLen;
    if (nextLen == 0) {
      maxCount = 138, minCount = 3;
    } else if (curLen == nextLen) {
      maxCount = 6, minCount = 3;
    } else {
      maxCount = 7, minCount = 4;
    }
  }
}

}  // namespace

void FastBlockDeflater::State::ScanTree(Tree& t, int MaxCode) {
  t.Len[static_cast<size_t>(MaxCode + 1)] = 0xffff;  // guard
  WalkLengthRuns(t.Len.data(), MaxCode,
                 [this](int Symbol, unsigned, int) { BLTree.Count(static_cast<unsigned>(Symbol)); });
}

void FastBlockDeflater::State::SendTree(BitWriter& W, const Tree& t, int MaxCode) const {
  WalkLengthRuns(t.Len.data(), MaxCode, [&](int Symbol, unsigned Extra, int ExtraBits) {
    SendCode(W, BLTree, Symbol);
    if (ExtraBits != 0) W.Put(Extra, ExtraBits);
  });
}

void FastBlockDeflater::State::CompressSymbols(BitWriter& W, const uint16_t* LCode, const uint16_t* LLen,
                                               const uint16_t* DCode, const uint16_t* DLen) const {
  for (size_t i = 0; i < SymDist.size(); ++i) {
    unsigned dist = SymDist[i];
    unsigned lc = SymLC[i];
    if (dist == 0) {
      W.Put(LCode[lc], LLen[lc]);
      continue;
    }
    unsigned code = T.LengthCode[lc];
    W.Put(LCode[code + kLiterals + 1], LLen[code + kLiterals + 1]);
    int extra = kExtraLBits[code];
    if (extra != 0) W.Put(lc - static_cast<unsigned>(T.BaseLength[code]), extra);
    --dist;
    code = T.DistanceCode(dist);
    W.Put(DCode[code], DLen[code]);
    extra = kExtraDBits[code];
    if (extra != 0) W.Put(dist - static_cast<unsigned>(T.BaseDist[code]), extra);
  }
  W.Put(LCode[kEndBlock], LLen[kEndBlock]);
}

namespace {

// The least bits a code-length walk sends for a run of Zeros zero lengths: each symbol
// at least one bit besides its extra bits (18: 7, 17: 3, a single zero none).
uint64_t ZeroRunBitsAtLeast(int Zeros) {
  uint64_t bits = 0;
  for (; Zeros > 138; Zeros -= 138) bits += 1 + 7;
  if (Zeros < 3) return bits + static_cast<uint64_t>(Zeros);
  return bits + (Zeros <= 10 ? 1 + 3 : 1 + 7);
}

// Whether the library takes the fixed (or stored) block without looking at the dynamic
// one: it sends the fixed codes when their bytes are no more than the dynamic block's,
// and a dynamic block is never shorter than DynamicAtLeast bits.
bool FixedIsNoLonger(uint64_t FixedBits, uint64_t DynamicAtLeast) {
  return ((FixedBits + 3 + 7) >> 3) <= ((DynamicAtLeast + 3 + 7) >> 3);
}

}  // namespace

// The dynamic block's bits are its header (14), at least four code-length lengths (12),
// the code-length symbols of both trees' descriptions and every symbol's code (at least
// one bit each) with its extra bits. Of the descriptions only what the counts fix is
// counted: the literal/length tree's runs of unused leaves (the walk sends each the same
// way whatever the lengths) and at least one symbol for each run of used leaves, and one
// symbol for the distance tree (it has two codes at least). The fixed bits are what the
// library's static length adds up (a leaf it adds to a tree of fewer than two leaves
// adds nothing there).
void FastBlockDeflater::State::CountBlockBits(uint64_t& FixedBits, uint64_t& DynamicAtLeast) const {
  FixedBits = 0;
  DynamicAtLeast = 14 + 12 + 1;
  int previous = -1;
  ForEachUsed(LTree.Used, kLCodes - 1, [&](int n) {
    const uint64_t f = LTree.Freq[static_cast<size_t>(n)];
    const unsigned extra =
        n > kLiterals ? static_cast<unsigned>(kExtraLBits[static_cast<size_t>(n - kLiterals - 1)]) : 0;
    FixedBits += f * (T.StaticLLen[static_cast<size_t>(n)] + extra);
    DynamicAtLeast += f * (1 + extra);
    // A run of used leaves starts here: the unused ones before it, then its first symbol.
    if (previous < 0 || n - previous > 1) DynamicAtLeast += ZeroRunBitsAtLeast(n - previous - 1) + 1;
    previous = n;
  });
  ForEachUsed(DTree.Used, kDCodes - 1, [&](int n) {
    const uint64_t f = DTree.Freq[static_cast<size_t>(n)];
    const auto extra = static_cast<unsigned>(kExtraDBits[static_cast<size_t>(n)]);
    FixedBits += f * (T.StaticDLen[static_cast<size_t>(n)] + extra);
    DynamicAtLeast += f * (1 + extra);
  });
}

int FastBlockDeflater::State::BuildTrees() {
  const TreeKind lKind{T.StaticLLen.data(), kExtraLBits.data(), kLiterals + 1, kLCodes, kMaxBits};
  const TreeKind dKind{T.StaticDLen.data(), kExtraDBits.data(), 0, kDCodes, kMaxBits};
  const TreeKind blKind{nullptr, kExtraBLBits.data(), 0, kBLCodes, kMaxBLBits};
  LMaxCode = BuildTree(LTree, lKind);
  DMaxCode = BuildTree(DTree, dKind);
  ScanTree(LTree, LMaxCode);
  ScanTree(DTree, DMaxCode);
  BLMaxCode = BuildTree(BLTree, blKind);
  int maxBLIndex = kBLCodes - 1;
  for (; maxBLIndex >= 3; --maxBLIndex)
    if (BLTree.Len[static_cast<size_t>(kBLOrder[static_cast<size_t>(maxBLIndex)])] != 0) break;
  OptLen += 3 * (static_cast<uint64_t>(maxBLIndex) + 1) + 5 + 5 + 4;
  return maxBLIndex;
}

void FastBlockDeflater::State::FlushBlock(BitWriter& W, const uint8_t* In, size_t Size) {
  uint64_t fixedBits = 0;
  uint64_t dynamicAtLeast = 0;
  CountBlockBits(fixedBits, dynamicAtLeast);
  // A block whose fixed codes are provably no longer is sent as the library would send
  // it then, fixed or stored, without building the trees.
  const bool fixedOnly = FixedIsNoLonger(fixedBits, dynamicAtLeast);
  const int maxBLIndex = fixedOnly ? 0 : BuildTrees();
  const uint64_t staticBytes = ((fixedOnly ? fixedBits : StaticLen) + 3 + 7) >> 3;
  uint64_t optBytes = fixedOnly ? staticBytes : (OptLen + 3 + 7) >> 3;
  if (staticBytes <= optBytes) optBytes = staticBytes;
  if (Size + 4 <= optBytes) {
    // Stored, the last block.
    W.Put(1, 3);
    W.Align();
    W.Byte(static_cast<uint8_t>(Size));
    W.Byte(static_cast<uint8_t>(Size >> 8));
    W.Byte(static_cast<uint8_t>(~Size));
    W.Byte(static_cast<uint8_t>(~Size >> 8));
    for (size_t i = 0; i < Size; ++i) W.Byte(In[i]);
  } else if (staticBytes == optBytes) {
    W.Put((1 << 1) + 1, 3);
    CompressSymbols(W, T.StaticLCode.data(), T.StaticLLen.data(), T.StaticDCode.data(), T.StaticDLen.data());
  } else {
    W.Put((2 << 1) + 1, 3);
    const int lCodes = LMaxCode + 1;
    const int dCodes = DMaxCode + 1;
    const int blCodes = maxBLIndex + 1;
    W.Put(static_cast<unsigned>(lCodes - 257), 5);
    W.Put(static_cast<unsigned>(dCodes - 1), 5);
    W.Put(static_cast<unsigned>(blCodes - 4), 4);
    for (int rank = 0; rank < blCodes; ++rank)
      W.Put(BLTree.Len[static_cast<size_t>(kBLOrder[static_cast<size_t>(rank)])], 3);
    SendTree(W, LTree, lCodes - 1);
    SendTree(W, DTree, dCodes - 1);
    CompressSymbols(W, LTree.Code.data(), LTree.Len.data(), DTree.Code.data(), DTree.Len.data());
  }
  W.Align();
}

// Back to the state of a fresh stream: the heads used cleared, the trees' counts zero.
void FastBlockDeflater::State::Clear() {
  for (const uint16_t h : UsedHeads) Head[h] = 0;
  UsedHeads.clear();
  SymDist.clear();
  SymLC.clear();
  for (Tree* t : {&LTree, &DTree, &BLTree}) {
    std::fill(t->Freq.begin(), t->Freq.end(), uint16_t{0});
    std::fill(t->Len.begin(), t->Len.end(), uint16_t{0});
    t->Used.fill(0);
  }
  LTree.Count(kEndBlock);
  OptLen = 0;
  StaticLen = 0;
}

FastBlockDeflater::FastBlockDeflater() : state_(std::make_unique<State>()) {
  state_->Clear();
  // Probes: text, runs, noise and the edges of the symbol kinds, each against a fresh
  // library stream.
  active_ = true;
  std::vector<uint8_t> probe;
  std::vector<uint8_t> expected;
  std::vector<uint8_t> made(ZlibCompressBound(4096));
  uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<uint8_t>(seed >> 16);
  };
  for (const size_t size : {size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{9}, size_t{100}, size_t{300},
                            size_t{1000}, size_t{4096}}) {
    for (int kind = 0; kind < 4 && active_; ++kind) {
      probe.resize(size);
      for (size_t i = 0; i < size; ++i) {
        switch (kind) {
          case 0: probe[i] = static_cast<uint8_t>('a' + (i % 26)); break;
          case 1: probe[i] = 'q'; break;
          case 2: probe[i] = next(); break;
          default: probe[i] = static_cast<uint8_t>("the quick brown fox "[next() % 20] ^ (next() < 8 ? 0x20 : 0));
        }
      }
      size_t madeSize = 0;
      active_ = ZlibCompress(probe.data(), size, 1, expected) &&
                Compress(probe.data(), size, made.data(), made.size(), madeSize) && madeSize == expected.size() &&
                std::memcmp(made.data(), expected.data(), madeSize) == 0;
    }
  }
}

FastBlockDeflater::~FastBlockDeflater() = default;

bool FastBlockDeflater::Active() const { return active_; }

bool FastBlockDeflater::Compress(const uint8_t* in, size_t inSize, uint8_t* out, size_t capacity, size_t& outSize) {
  outSize = 0;
  if (!active_ || in == nullptr || out == nullptr || inSize == 0 || inSize > kMaxInput) return false;
  State& s = *state_;
  std::memcpy(s.Window.data(), in, inSize);
  std::memset(s.Window.data() + inSize, 0, kPad);
  s.Tokenize(inSize);
  s.Bytes.clear();
  BitWriter w(s.Bytes);
  // The header of a 32 KiB window at level 1, then the one last block, then Adler-32.
  w.Byte(0x78);
  w.Byte(0x01);
  s.FlushBlock(w, in, inSize);
  const uint32_t check = Adler32(in, inSize);
  for (int shift = 24; shift >= 0; shift -= 8) w.Byte(static_cast<uint8_t>(check >> shift));
  s.Clear();
  if (s.Bytes.size() > capacity) return false;
  std::memcpy(out, s.Bytes.data(), s.Bytes.size());
  outSize = s.Bytes.size();
  return true;
}

}  // namespace common
