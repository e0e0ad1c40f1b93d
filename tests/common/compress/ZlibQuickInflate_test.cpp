// The small inflater of stored and fixed-code streams: the library's bytes for every
// stream it takes, and every damaged, cut or other stream left to the library, which
// then answers as before.

#include "common/compress/ZlibQuickInflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/compress/Zlib.h"
#include "common/compress/ZlibFastBlock.h"
#include "tests/common/compress/CompressCorpus.h"

namespace common::test {
namespace {

// A zlib stream written bit by bit: fixed codes, stored blocks and raw fields.
class StreamWriter {
 public:
  StreamWriter() { Bytes = {0x78, 0x01}; }
  void Put(unsigned Value, int Length) {
    for (int i = 0; i < Length; ++i) Bit((Value >> i) & 1u);
  }
  // A Huffman code, its first bit the code's highest.
  void Code(unsigned Value, int Length) {
    for (int i = Length - 1; i >= 0; --i) Bit((Value >> i) & 1u);
  }
  void Symbol(unsigned S) {
    if (S <= 143) Code(0x30 + S, 8);
    else if (S <= 255) Code(0x190 + S - 144, 9);
    else if (S <= 279) Code(S - 256, 7);
    else Code(0xC0 + S - 280, 8);
  }
  void FixedHead(bool Last) { Put(Last ? 3u : 2u, 3); }
  void Literals(const std::string& Text) {
    for (const char c : Text) Symbol(static_cast<uint8_t>(c));
  }
  // A match by its symbols: length symbol with extra bits, distance symbol with extra bits.
  void Match(unsigned LengthSymbol, unsigned LengthExtra, int LengthBits, unsigned DistanceSymbol,
             unsigned DistanceExtra, int DistanceBits) {
    Symbol(LengthSymbol);
    Put(LengthExtra, LengthBits);
    Code(DistanceSymbol, 5);
    Put(DistanceExtra, DistanceBits);
  }
  void Stored(bool Last, const std::string& Text, unsigned Complement) {
    Put(Last ? 1u : 0u, 3);
    Align();
    const auto size = static_cast<unsigned>(Text.size());
    for (const unsigned v : {size & 0xFF, size >> 8, Complement & 0xFF, Complement >> 8})
      Bytes.push_back(static_cast<uint8_t>(v));
    Bytes.insert(Bytes.end(), Text.begin(), Text.end());
  }
  void Align() { used_ = 0; }
  // The check value of Plain, high byte first.
  ByteVector Finish(const std::string& Plain) {
    Align();
    const auto check = static_cast<uint32_t>(
        adler32(adler32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(Plain.data()), static_cast<uInt>(Plain.size())));
    for (int shift = 24; shift >= 0; shift -= 8) Bytes.push_back(static_cast<uint8_t>(check >> shift));
    return Bytes;
  }
  ByteVector Bytes;

 private:
  void Bit(unsigned B) {
    if (used_ == 0) Bytes.push_back(0);
    Bytes.back() = static_cast<uint8_t>(Bytes.back() | (B << used_));
    used_ = (used_ + 1) % 8;
  }
  int used_ = 0;
};

ByteVector AsBytes(const std::string& Text) { return ByteVector(Text.begin(), Text.end()); }

// What the quick path gives in a room with a guard behind it.
struct QuickResult {
  bool taken;
  ByteVector bytes;
  bool guardIntact;
};

QuickResult Quick(const ByteVector& In, size_t Room) {
  ByteVector room(Room + kGuardSize, kGuardByte);
  size_t produced = 12345;
  const bool taken = QuickInflate(In.data(), In.size(), room.data(), Room, produced);
  QuickResult r{taken, {}, GuardIntact(room, Room)};
  if (taken) r.bytes.assign(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(produced));
  else EXPECT_EQ(produced, 0u);
  return r;
}

// The kept inflater (quick path first) against the library alone.
void ExpectInflaterLikeLibrary(const ByteVector& In, size_t Bound) {
  ZlibInflater inflater;
  ByteVector expected, got{9, 9};
  const bool expectedOk = ZlibDecompressBounded(In.data(), In.size(), Bound, expected);
  EXPECT_EQ(inflater.DecompressBounded(In.data(), In.size(), Bound, got), expectedOk);
  EXPECT_EQ(got, expected);
}

TEST(QuickInflate, TakesStoredAndFixedStreamsWithTheLibrarysBytes) {
  const std::string text = "abcabcabcabcabc the end";
  struct Stream {
    const char* name;
    ByteVector bytes;
    std::string plain;
  };
  std::vector<Stream> streams;
  {
    StreamWriter w;  // literals, then a match (length 12, distance 3) reaching over its own bytes
    w.FixedHead(true);
    w.Literals("abc");
    w.Match(265, 1, 1, 2, 0, 0);
    w.Literals(" the end");
    w.Symbol(256);
    streams.push_back({"fixed with an overlapping match", w.Finish(text), text});
  }
  {
    StreamWriter w;  // a stored block, then a fixed block whose match (9, distance 6) reads the stored bytes
    w.Stored(false, "abcabc", 6u ^ 0xFFFFu);
    w.FixedHead(true);
    w.Match(263, 0, 0, 4, 1, 1);
    w.Literals(" the end");
    w.Symbol(256);
    streams.push_back({"stored then fixed", w.Finish(text), text});
  }
  {
    StreamWriter w;
    w.Stored(true, "", 0xFFFFu);
    streams.push_back({"empty stored", w.Finish(""), ""});
  }
  {
    StreamWriter w;  // the longest match (258, symbol 285) at distance 1
    w.FixedHead(true);
    w.Literals("x");
    w.Match(285, 0, 0, 0, 0, 0);
    w.Symbol(256);
    streams.push_back({"longest match", w.Finish(std::string(259, 'x')), std::string(259, 'x')});
  }
  {
    StreamWriter w;  // two fixed blocks, a match reaching from the second into the first
    w.FixedHead(false);
    w.Literals("abcdefgh");
    w.Symbol(256);
    w.FixedHead(true);
    w.Match(258, 0, 0, 5, 1, 1);  // length 4, distance 7 + 1 = 8
    w.Symbol(256);
    streams.push_back({"two fixed blocks", w.Finish("abcdefghabcd"), "abcdefghabcd"});
  }
  for (const Stream& s : streams) {
    SCOPED_TRACE(s.name);
    ByteVector expected;
    const bool libraryOk = ZlibDecompressBounded(s.bytes.data(), s.bytes.size(), 1000, expected);
    ASSERT_TRUE(libraryOk);
    EXPECT_EQ(expected, AsBytes(s.plain));
    const QuickResult r = Quick(s.bytes, 1000);
    EXPECT_TRUE(r.taken);
    EXPECT_EQ(r.bytes, expected);
    EXPECT_TRUE(r.guardIntact);
    // Exactly the room it needs, and one byte less (left to the library).
    EXPECT_TRUE(Quick(s.bytes, expected.size()).taken);
    if (!expected.empty()) {
      const QuickResult tight = Quick(s.bytes, expected.size() - 1);
      EXPECT_FALSE(tight.taken);
      EXPECT_TRUE(tight.guardIntact);
      ExpectInflaterLikeLibrary(s.bytes, expected.size() - 1);
    }
    ExpectInflaterLikeLibrary(s.bytes, std::max<size_t>(expected.size(), 1));
    ExpectInflaterLikeLibrary(s.bytes, expected.size() + 1);
  }
}

// Level 0 and level 1 buffers of every kind: each one taken gives the input back; the
// short level-1 ones (fixed codes) and every level-0 one are taken.
TEST(QuickInflate, GivesBackWhatTheLibraryPacked) {
  std::vector<ByteVector> inputs = {AsBytes("a"), AsBytes(std::string(100, 'a')), AsBytes("the record number 12"),
                                    RandomBytes(300, 5), RecordText(1000, 6), RecordText(16000, 7)};
  for (const CorpusCase& c : CompressCorpus())
    if (!c.bytes.empty() && c.bytes.size() <= 65536) inputs.push_back(c.bytes);
  for (const ByteVector& input : inputs) {
    for (const int level : {0, 1, 6}) {
      SCOPED_TRACE(testing::Message() << input.size() << " bytes, level " << level);
      ByteVector packed;
      ASSERT_TRUE(ZlibCompress(input.data(), input.size(), level, packed));
      const QuickResult r = Quick(packed, input.size());
      EXPECT_TRUE(r.guardIntact);
      if (r.taken) {
        EXPECT_EQ(r.bytes, input);
      }
      if (level == 0 || (level == 1 && input.size() <= 100)) {
        EXPECT_TRUE(r.taken);
      }
      ExpectInflaterLikeLibrary(packed, input.size());
    }
  }
}

// Damaged, cut and other streams: never taken, never written past the room, and the
// kept inflater answers exactly what the library answers.
TEST(QuickInflate, LeavesDamagedCutAndOtherStreamsToTheLibrary) {
  const std::string plain(100, 'a');
  ByteVector good;
  ASSERT_TRUE(ZlibCompress(AsBytes(plain).data(), plain.size(), 1, good));
  ASSERT_TRUE(Quick(good, plain.size()).taken);
  const auto fixed = [](const std::function<void(StreamWriter&)>& Body, const std::string& Plain) {
    StreamWriter w;
    Body(w);
    return w.Finish(Plain);
  };
  const auto withByte = [&](size_t At, uint8_t Value) {
    ByteVector b = good;
    b[At] = Value;
    return b;
  };
  ByteVector window64 = withByte(0, 0x88);
  window64[1] = 0x1C;  // header check right for the larger window
  ByteVector badCheck = good;
  ASSERT_EQ(good[0], 0x78);
  ASSERT_EQ(good[1], 0x01);
  badCheck.back() ^= 0x01;
  ByteVector dictionary = {0x78, 0x20};  // FDICT set, header check kept right below
  dictionary[1] = static_cast<uint8_t>(dictionary[1] + (31 - ((0x78 * 256 + dictionary[1]) % 31)) % 31);
  dictionary.insert(dictionary.end(), good.begin() + 2, good.end());
  const struct {
    const char* name;
    ByteVector in;
  } cases[] = {
      {"header check wrong", withByte(1, 0x02)},
      {"method 7", withByte(0, 0x77)},
      {"window of 64 KiB", window64},
      {"preset dictionary", dictionary},
      {"check value wrong", badCheck},
      {"stored lengths disagree", fixed([](StreamWriter& w) { w.Stored(true, "abc", 3u); }, "abc")},
      {"stored block past the input", ByteVector{0x78, 0x01, 0x01, 0x10, 0x00, 0xEF, 0xFF, 'a', 'b'}},
      {"block type 3", fixed([](StreamWriter& w) { w.Put(7u, 3); }, "")},
      {"dynamic block", fixed([](StreamWriter& w) { w.Put(5u, 3); }, "")},
      {"length symbol 286", fixed([](StreamWriter& w) { w.FixedHead(true); w.Literals("a"); w.Symbol(286); w.Code(0, 5); w.Symbol(256); }, "aaaa")},
      {"length symbol 287", fixed([](StreamWriter& w) { w.FixedHead(true); w.Literals("a"); w.Symbol(287); w.Code(0, 5); w.Symbol(256); }, "aaaa")},
      {"distance symbol 30", fixed([](StreamWriter& w) { w.FixedHead(true); w.Literals("a"); w.Match(257, 0, 0, 30, 0, 0); w.Symbol(256); }, "aaaa")},
      {"distance symbol 31", fixed([](StreamWriter& w) { w.FixedHead(true); w.Literals("a"); w.Match(257, 0, 0, 31, 0, 0); w.Symbol(256); }, "aaaa")},
      {"distance too far back", fixed([](StreamWriter& w) { w.FixedHead(true); w.Literals("a"); w.Match(257, 0, 0, 1, 0, 0); w.Symbol(256); }, "aaaa")},
      {"match before any byte", fixed([](StreamWriter& w) { w.FixedHead(true); w.Match(257, 0, 0, 0, 0, 0); w.Symbol(256); }, "aaa")},
      {"no last block", fixed([](StreamWriter& w) { w.FixedHead(false); w.Literals("a"); w.Symbol(256); }, "a")},
      {"two bytes", ByteVector{0x78, 0x01}},
      {"one byte", ByteVector{0x78}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const size_t room : {size_t{0}, size_t{3}, size_t{100}, size_t{1000}}) {
      const QuickResult r = Quick(c.in, room);
      EXPECT_FALSE(r.taken) << room;
      EXPECT_TRUE(r.guardIntact) << room;
      if (room != 0) ExpectInflaterLikeLibrary(c.in, room);
    }
  }
  // Cut short anywhere, a good stored stream and a good fixed one.
  ByteVector stored;
  ASSERT_TRUE(ZlibCompress(AsBytes(plain).data(), plain.size(), 0, stored));
  for (const ByteVector* whole : {&good, &stored}) {
    for (size_t size = 0; size < whole->size(); ++size) {
      SCOPED_TRACE(testing::Message() << "cut to " << size << " of " << whole->size());
      const ByteVector cut(whole->begin(), whole->begin() + static_cast<std::ptrdiff_t>(size));
      const QuickResult r = Quick(cut, plain.size());
      EXPECT_FALSE(r.taken);
      EXPECT_TRUE(r.guardIntact);
      if (!cut.empty()) ExpectInflaterLikeLibrary(cut, plain.size());
    }
  }
}

}  // namespace
}  // namespace common::test
