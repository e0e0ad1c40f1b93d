/*
 * Decodes a whole zlib stream made of stored and fixed-code blocks straight into the caller's
 * buffer, and gives up with false on a dynamic block, malformed or short input, or too little
 * room. QuickInflate checks the two header bytes, then hands each block to StoredBlock or
 * FixedBlock. Both advance the same BitReader and the same output position, so a match can reach
 * back into earlier blocks. The checksum comes last, so after a failure the buffer may hold
 * partial output while the produced size stays 0.
 */
#include "common/compress/ZlibQuickInflate.h"

#include <array>
#include <cstring>

#include "common/compress/Adler32.h"

namespace common {
namespace {

constexpr int kLengthSymbols = 29;
constexpr int kDistanceSymbols = 30;

// Indexed by symbol minus 257. Symbol 266 gives index 9: base 13 plus one extra bit, so length 13
// or 14.
constexpr std::array<uint16_t, kLengthSymbols> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,
                                                              15, 17, 19, 23, 27, 31, 35, 43,  51,  59,
                                                              67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, kLengthSymbols> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint16_t, kDistanceSymbols> kDistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint8_t, kDistanceSymbols> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                                  6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Huffman codes are packed from their top bit down, while the reader delivers the lowest bit
// first, so table indexes need the code mirrored: 110 becomes 011.
unsigned Reversed(unsigned Code, int Length) {
  unsigned r = 0;
  for (int i = 0; i < Length; ++i, Code >>= 1) r = (r << 1) | (Code & 1u);
  return r;
}

// The fixed codes as look-up tables of the next 9 (5) bits in reading order: for the
// literal/length code the symbol times 16 plus the code's length, for the distance
// code the symbol.
struct FixedCodes {
  std::array<uint16_t, 512> Literal{};
  std::array<uint8_t, 32> Distance{};

  FixedCodes() {
    std::array<uint8_t, 288> lengths{};
    std::array<unsigned, 10> count{};
    for (int s = 0; s < 288; ++s) {
      lengths[static_cast<size_t>(s)] = static_cast<uint8_t>(s <= 143 ? 8 : s <= 255 ? 9 : s <= 279 ? 7 : 8);
      ++count[lengths[static_cast<size_t>(s)]];
    }
    std::array<unsigned, 10> next{};
    unsigned code = 0;
    for (int bits = 1; bits <= 9; ++bits) {
      // Canonical first code of each length: 24 codes of 7 bits start at 0, 152 of 8 bits at (0 +
      // 24) * 2 = 48, and those of 9 bits at (48 + 152) * 2 = 400.
      code = (code + count[static_cast<size_t>(bits - 1)]) << 1;
      next[static_cast<size_t>(bits)] = code;
    }
    for (int s = 0; s < 288; ++s) {
      const int length = lengths[static_cast<size_t>(s)];
      const unsigned first = Reversed(next[static_cast<size_t>(length)]++, length);
      // A code shorter than 9 bits fills every slot whose low bits match it, whatever bits follow.
      // Symbol 256, seven zero bits, takes slots 0, 128, 256 and 384.
      for (unsigned high = 0; high < (1u << (9 - length)); ++high)
        Literal[first | (high << length)] = static_cast<uint16_t>(s * 16 + length);
    }
    for (unsigned s = 0; s < 32; ++s) Distance[Reversed(s, 5)] = static_cast<uint8_t>(s);
  }
};

const FixedCodes& Fixed() {
  static const FixedCodes codes;
  return codes;
}

// LSB-first bits of the input, never read past its end.
class BitReader {
 public:
  BitReader(const uint8_t* In, size_t Size) : p_(In), end_(In + Size) {}
  // At least Count (at most 56) bits in hand; false when the input ends first.
  bool Fill(unsigned Count) {
    // Whole bytes are loaded, so up to 7 bits more than asked can remain; with Count at most 56
    // that is 63, which still fits the accumulator.
    while (bits_ < Count) {
      if (p_ == end_) return false;
      acc_ |= static_cast<uint64_t>(*p_++) << bits_;
      bits_ += 8;
    }
    return true;
  }
  unsigned Peek(unsigned Count) const { return static_cast<unsigned>(acc_ & ((uint64_t{1} << Count) - 1)); }
  void Drop(unsigned Count) {
    acc_ >>= Count;
    bits_ -= Count;
  }
  bool Take(unsigned Count, unsigned& Value) {
    if (!Fill(Count)) return false;
    Value = Peek(Count);
    Drop(Count);
    return true;
  }
  // Since loading is by whole bytes, the count modulo 8 is what remains of the current byte.
  void AlignToByte() { Drop(bits_ & 7u); }
  // Count whole bytes (after AlignToByte) into Out.
  bool Bytes(uint8_t* Out, size_t Count) {
    // Earlier fills may have loaded bytes ahead, so these must be handed out before copying from
    // the input pointer.
    for (; Count > 0 && bits_ > 0; --Count) {
      *Out++ = static_cast<uint8_t>(acc_);
      Drop(8);
    }
    if (static_cast<size_t>(end_ - p_) < Count) return false;
    if (Count > 0) std::memcpy(Out, p_, Count);
    p_ += Count;
    return true;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
  uint64_t acc_ = 0;
  unsigned bits_ = 0;
};

// One stored block's bytes (its three header bits already taken).
bool StoredBlock(BitReader& In, uint8_t* Out, size_t Room, size_t& Pos) {
  In.AlignToByte();
  unsigned length = 0;
  unsigned complement = 0;
  if (!In.Take(16, length) || !In.Take(16, complement) || length != (complement ^ 0xFFFFu)) return false;
  // Pos never exceeds Room, so the subtraction cannot wrap. A length of 0 is valid and copies
  // nothing.
  if (length > Room - Pos || !In.Bytes(Out + Pos, length)) return false;
  Pos += length;
  return true;
}

// One fixed-code block's symbols up to and with its end code.
bool FixedBlock(BitReader& In, uint8_t* Out, size_t Room, size_t& Pos) {
  const FixedCodes& codes = Fixed();
  for (;;) {
    // Nine bits are required even where a 7-bit code follows; in a complete stream the four
    // checksum bytes after the last block supply the surplus.
    if (!In.Fill(9)) return false;
    const unsigned entry = codes.Literal[In.Peek(9)];
    In.Drop(entry & 15u);
    const unsigned symbol = entry >> 4;
    if (symbol < 256) {
      if (Pos == Room) return false;
      Out[Pos++] = static_cast<uint8_t>(symbol);
      continue;
    }
    if (symbol == 256) return true;
    if (symbol > 285) return false;
    const size_t l = symbol - 257;
    unsigned extra = 0;
    if (!In.Take(kLengthExtra[l], extra)) return false;
    const size_t length = kLengthBase[l] + extra;
    unsigned d = 0;
    if (!In.Fill(5)) return false;
    d = codes.Distance[In.Peek(5)];
    In.Drop(5);
    // The range test must come first, because distance codes 30 and 31 are in the look-up table
    // but have no entry in the base and extra tables.
    if (d >= kDistanceSymbols || !In.Take(kDistanceExtra[d], extra)) return false;
    const size_t distance = kDistanceBase[d] + extra;
    // A match may not start before the output's first byte nor run past the room.
    if (distance > Pos || length > Room - Pos) return false;
    uint8_t* to = Out + Pos;
    const uint8_t* from = to - distance;
    if (distance >= length) {
      std::memcpy(to, from, length);
    } else if (distance == 1) {
      std::memset(to, *from, length);
    } else {
      // Source and target overlap, so bytes go forward one at a time and reread what was just
      // written: distance 3 and length 8 after "abc" append "abcabcab".
      for (size_t i = 0; i < length; ++i) to[i] = from[i];
    }
    Pos += length;
  }
}

}  // namespace

bool QuickInflate(const uint8_t* in, size_t inSize, uint8_t* out, size_t room, size_t& produced) {
  produced = 0;
  if (in == nullptr || out == nullptr || inSize < 2) return false;
  // The header the library takes with its default window: deflate, a window of at most
  // 32 KiB, the check bits right, no preset dictionary.
  const unsigned cmf = in[0];
  const unsigned flg = in[1];
  if ((cmf & 0x0Fu) != 8 || (cmf >> 4) > 7 || ((cmf << 8) | flg) % 31 != 0 || (flg & 0x20u) != 0) return false;
  BitReader bits(in + 2, inSize - 2);
  size_t pos = 0;
  for (bool last = false; !last;) {
    unsigned head = 0;
    if (!bits.Take(3, head)) return false;
    last = (head & 1u) != 0;
    const unsigned type = head >> 1;
    // Types 2 and 3 both yield false here, which ends the decoding.
    const bool ok = type == 0 ? StoredBlock(bits, out, room, pos) : type == 1 && FixedBlock(bits, out, room, pos);
    if (!ok) return false;
  }
  bits.AlignToByte();
  uint8_t check[4];
  if (!bits.Bytes(check, 4)) return false;
  // The checksum is stored high byte first, unlike the block fields. Input beyond these four bytes
  // is not examined.
  const uint32_t stored = (uint32_t{check[0]} << 24) | (uint32_t{check[1]} << 16) | (uint32_t{check[2]} << 8) | check[3];
  const uint32_t actual = Adler32(out, pos);
  if (stored != actual) return false;
  produced = pos;
  return true;
}

}  // namespace common
