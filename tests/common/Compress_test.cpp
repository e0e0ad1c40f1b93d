/*
 * Puts two compression wrappers through the same tests by way of a table of function pointers, one
 * row per library. The fixture packs and unpacks through the row's functions and surrounds the
 * output with guard bytes, so a write past the bound shows up. A second pair of functions in the
 * row calls the library directly, which lets the tests compare streams in both directions. The
 * remaining tests cover failures, output limits and growing buffers, and then header bytes
 * particular to one format.
 */
#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/compress/BZip2.h"
#include "common/compress/Zlib.h"
#include "tests/common/CompressCorpus.h"

namespace common::test {
namespace {

// Direct library calls, to show that the stream formats are the libraries'.
bool ZlibDirectCompress(const ByteVector& in, int level, ByteVector& out) {
  // size works both ways: it goes in as the room available and comes back as the bytes written.
  // compressBound is the worst case for this input length, so lack of room cannot make the call
  // fail; the second resize cuts off the unused part.
  uLongf size = compressBound(in.size());
  out.resize(size);
  if (compress2(out.data(), &size, in.data(), in.size(), level) != Z_OK) return false;
  out.resize(size);
  return true;
}

bool ZlibDirectDecompress(const ByteVector& in, size_t expected, ByteVector& out) {
  uLongf size = expected;
  // An empty vector may have a null data pointer, so there is at least one byte behind it. size
  // still tells the library the true room, which may be 0.
  out.resize(std::max<size_t>(expected, 1));
  if (uncompress(out.data(), &size, in.data(), in.size()) != Z_OK) return false;
  out.resize(size);
  return true;
}

// bzlib takes char pointers without const even for its input, which it just reads. For output the
// caller passes a vector that is not const itself, so writing through the result is allowed.
char* Chars(const ByteVector& bytes) {
  return const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
}

bool BZip2DirectCompress(const ByteVector& in, int blockSize, ByteVector& out) {
  // bzip2 can make data that does not compress slightly larger; one percent plus 600 bytes is
  // enough room for that. 1000 bytes of input get 1000 + 10 + 600 = 1610.
  unsigned size = static_cast<unsigned>(in.size() + in.size() / 100 + 600);
  out.resize(size);
  if (BZ2_bzBuffToBuffCompress(Chars(out), &size, Chars(in), static_cast<unsigned>(in.size()),
                               blockSize, 0, 0) != BZ_OK) {
    return false;
  }
  out.resize(size);
  return true;
}

bool BZip2DirectDecompress(const ByteVector& in, size_t expected, ByteVector& out) {
  unsigned size = static_cast<unsigned>(expected);
  out.resize(std::max<size_t>(expected, 1));
  if (BZ2_bzBuffToBuffDecompress(Chars(out), &size, Chars(in), static_cast<unsigned>(in.size()),
                                 0, 0) != BZ_OK) {
    return false;
  }
  out.resize(size);
  return true;
}

// One library as the tests see it. The int of compress is the mode, a level for zlib and a block
// size for bzip2, and firstMode to lastMode is the accepted range with both ends included. The
// three sizes at the end of growing are the first room, the step and the largest output allowed.
struct Codec {
  const char* name;
  bool (*compress)(const uint8_t*, size_t, int, ByteVector&);
  bool (*decompress)(const uint8_t*, size_t, uint8_t*, size_t, size_t&);
  bool (*growing)(const uint8_t*, size_t, size_t, size_t, size_t, ByteVector&);
  int firstMode;
  int lastMode;
  bool (*directCompress)(const ByteVector&, int, ByteVector&);
  bool (*directDecompress)(const ByteVector&, size_t, ByteVector&);
};

const Codec kCodecs[] = {
    {"Zlib", ZlibCompress, ZlibDecompress, ZlibDecompressGrowing, 0, 9, ZlibDirectCompress,
     ZlibDirectDecompress},
    {"BZip2", BZip2Compress, BZip2Decompress, BZip2DecompressGrowing, 1, 9, BZip2DirectCompress,
     BZip2DirectDecompress},
};

class CompressCodec : public ::testing::TestWithParam<Codec> {
 protected:
  ByteVector Compress(const ByteVector& in, int mode) {
    ByteVector out;
    // A helper that returns a value cannot use ASSERT_TRUE, which needs a void function. After a
    // failure the test goes on with whatever out holds.
    EXPECT_TRUE(GetParam().compress(in.data(), in.size(), mode, out)) << "mode " << mode;
    return out;
  }

  // Decompresses into a bound followed by guard bytes; the guard must stay.
  bool Decompress(const ByteVector& in, size_t bound, ByteVector& out) {
    // The guard also keeps the pointer valid when bound is 0.
    ByteVector buffer(bound + kGuardSize, kGuardByte);
    // A value no call should leave behind: a failing decompress has to overwrite it with 0, which
    // is checked below.
    size_t size = 12345;
    const bool ok = GetParam().decompress(in.data(), in.size(), buffer.data(), bound, size);
    // Tested before looking at ok, because a call that fails must respect the bound too.
    EXPECT_TRUE(GuardIntact(buffer, bound)) << "written past the bound";
    if (!ok) {
      EXPECT_EQ(size, 0u);
      return false;
    }
    EXPECT_LE(size, bound);
    out.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size));
    return true;
  }
};

TEST_P(CompressCodec, RoundTripsEveryModeOverTheCorpus) {
  const Codec& codec = GetParam();
  for (const CorpusCase& input : CompressCorpus()) {
    for (int mode = codec.firstMode; mode <= codec.lastMode; ++mode) {
      SCOPED_TRACE(std::string(input.name) + " mode " + std::to_string(mode));
      const ByteVector packed = Compress(input.bytes, mode);
      ByteVector back;
      ASSERT_TRUE(Decompress(packed, input.bytes.size(), back));
      EXPECT_EQ(back, input.bytes);
      // A larger bound gives the same bytes and the real size.
      ASSERT_TRUE(Decompress(packed, input.bytes.size() + 100, back));
      EXPECT_EQ(back, input.bytes);
      // The library itself reads our output, and we read the library's.
      ASSERT_TRUE(codec.directDecompress(packed, input.bytes.size(), back));
      EXPECT_EQ(back, input.bytes);
      ByteVector direct;
      ASSERT_TRUE(codec.directCompress(input.bytes, mode, direct));
      // Byte equality, not just readability: the wrapper has to pass the library the same settings
      // and add nothing of its own around the stream.
      EXPECT_EQ(direct, packed);
    }
  }
}

// Nothing still packs into a stream with a header and an end, so packed is not empty. Unpacking it
// with no room at all must count as success, with a size of 0.
TEST_P(CompressCodec, EmptyInputGivesAStreamOfNothing) {
  const ByteVector packed = Compress(ByteVector{}, GetParam().lastMode);
  ASSERT_FALSE(packed.empty());
  ByteVector back{1, 2, 3};
  ASSERT_TRUE(Decompress(packed, 0, back));
  EXPECT_TRUE(back.empty());
}

TEST_P(CompressCodec, RefusesModesOutsideItsRange) {
  const ByteVector input = RecordText(100, 3);
  // For zlib the first value is -1, which the library itself would take as its default level; the
  // wrapper must refuse it. For bzip2 the edges are 0 and 10.
  for (int mode : {GetParam().firstMode - 1, GetParam().lastMode + 1, -5, 100}) {
    // Starts with one byte in it, so the check below shows that a refused call clears the output.
    ByteVector out{1};
    EXPECT_FALSE(GetParam().compress(input.data(), input.size(), mode, out)) << mode;
    EXPECT_TRUE(out.empty());
  }
}

TEST_P(CompressCodec, BoundOneByteShortFailsWithoutWritingPastIt) {
  for (const CorpusCase& input : CompressCorpus()) {
    SCOPED_TRACE(input.name);
    const ByteVector packed = Compress(input.bytes, GetParam().lastMode);
    ByteVector back;
    // Needs corpus entries of at least one byte, since 0 - 1 would wrap around to a huge bound.
    EXPECT_FALSE(Decompress(packed, input.bytes.size() - 1, back));
    EXPECT_FALSE(Decompress(packed, 0, back));
  }
}

// A way to spoil a packed stream in place. The functions index and shorten without checks, so the
// stream must hold at least two bytes.
struct Damage {
  const char* name;
  void (*apply)(ByteVector&);
};

// The cuts test for a missing end, the flips for wrong content. In a zlib stream the last four
// bytes are the Adler-32 checksum, so with LastByteFlipped all data unpacks well and the checksum
// alone gives the damage away.
const Damage kDamages[] = {
    {"CutInHalf", [](ByteVector& b) { b.resize(b.size() / 2); }},
    {"LastByteMissing", [](ByteVector& b) { b.pop_back(); }},
    {"HeaderOnly", [](ByteVector& b) { b.resize(2); }},
    {"OneByte", [](ByteVector& b) { b.resize(1); }},
    {"Empty", [](ByteVector& b) { b.clear(); }},
    {"LastByteFlipped", [](ByteVector& b) { b.back() ^= 0x55; }},
    {"MiddleByteFlipped", [](ByteVector& b) { b[b.size() / 2] ^= 0x10; }},
    {"FirstByteFlipped", [](ByteVector& b) { b[0] ^= 0xFF; }},
};

TEST_P(CompressCodec, DamagedStreamFails) {
  const ByteVector input = RecordText(20000, 4);
  const ByteVector packed = Compress(input, GetParam().lastMode);
  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.name);
    ByteVector broken = packed;
    damage.apply(broken);
    ByteVector back;
    // The bound is 1000 bytes more than needed, so a failure comes from the damage and not from
    // lack of room.
    EXPECT_FALSE(Decompress(broken, input.size() + 1000, back));
    EXPECT_FALSE(GetParam().growing(broken.data(), broken.size(), 256, 256, 1 << 20, back));
    EXPECT_TRUE(back.empty());
  }
}

TEST_P(CompressCodec, BytesAfterTheStreamAreIgnored) {
  const ByteVector input = RecordText(5000, 5);
  ByteVector packed = Compress(input, GetParam().lastMode);
  packed.insert(packed.end(), {0xDE, 0xAD, 0xBE, 0xEF});
  ByteVector back;
  ASSERT_TRUE(Decompress(packed, input.size(), back));
  EXPECT_EQ(back, input);
}

// 16 MiB of zeros pack into very little, so the size of the input says nothing about the output.
// Both ways of unpacking must give up at 1 MiB, and the growing one must not hand back the part it
// had already unpacked.
TEST_P(CompressCodec, ZerosBombStopsAtTheBound) {
  const ByteVector zeros(16u << 20, 0);
  const ByteVector packed = Compress(zeros, GetParam().lastMode);
  ByteVector back;
  EXPECT_FALSE(Decompress(packed, 1u << 20, back));
  EXPECT_FALSE(GetParam().growing(packed.data(), packed.size(), 4096, 1 << 16, 1u << 20, back));
  EXPECT_TRUE(back.empty());
}

struct GrowCase {
  const char* name;
  size_t first;
  size_t step;
  // Signed, so that a row can ask for a limit below the real size.
  long maxDelta;  // maxSize relative to the real size
  bool ok;
};

// A step rarely lands on the limit by itself, so MaxIsExactSize needs the last growth to stop at
// maxSize, and MaxOneShort shows that one byte less fails. ZeroStep starts with no room and a step
// of 0, and growth must still move forward.
const GrowCase kGrowCases[] = {
    {"FromNothingInSmallSteps", 0, 256, 1000, true},
    {"FromOneByte", 1, 1, 0, true},
    {"FirstRoomTooLarge", 1 << 20, 256, 1 << 20, true},
    {"MaxIsExactSize", 1000, 1000, 0, true},
    {"MaxOneShort", 1000, 1000, -1, false},
    {"ZeroStep", 0, 0, 5, true},
};

TEST_P(CompressCodec, GrowingDecompressionFindsTheSize) {
  const ByteVector input = RecordText(30000, 6);
  const ByteVector packed = Compress(input, GetParam().lastMode);
  for (const GrowCase& c : kGrowCases) {
    SCOPED_TRACE(c.name);
    ByteVector back;
    // The sum is done in long, where adding -1 to the size is plain arithmetic, and converted back
    // afterwards.
    const size_t maxSize = static_cast<size_t>(static_cast<long>(input.size()) + c.maxDelta);
    EXPECT_EQ(GetParam().growing(packed.data(), packed.size(), c.first, c.step, maxSize, back), c.ok);
    if (c.ok) {
      EXPECT_EQ(back, input);
    } else {
      EXPECT_TRUE(back.empty());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Libraries, CompressCodec, ::testing::ValuesIn(kCodecs),
                         [](const auto& info) { return std::string(info.param.name); });

// 0x78 names deflate with a 32 KiB window, and 0x01 marks the lowest level; together they must
// divide by 31, and 0x7801 = 30721 = 31 * 991. Stored data grows by at least 11 bytes: 2 of
// header, 5 for the block and 4 of checksum.
TEST(ZlibCompress, LevelZeroStoresWithAZlibHeader) {
  const ByteVector input = RandomBytes(1000, 8);
  ByteVector packed;
  ASSERT_TRUE(ZlibCompress(input.data(), input.size(), 0, packed));
  ASSERT_GE(packed.size(), 2u);
  EXPECT_EQ(packed[0], 0x78);
  EXPECT_EQ(packed[1], 0x01);
  EXPECT_GT(packed.size(), input.size());
}

// The fourth byte is the block size in units of 100,000 bytes, written as a character: mode 9
// gives '9'.
TEST(BZip2Compress, BlockSizeDigitFollowsTheMode) {
  const ByteVector input = RecordText(1000, 9);
  for (int mode = 1; mode <= 9; ++mode) {
    ByteVector packed;
    ASSERT_TRUE(BZip2Compress(input.data(), input.size(), mode, packed));
    ASSERT_GE(packed.size(), 4u);
    EXPECT_EQ(std::string(packed.begin(), packed.begin() + 3), "BZh");
    EXPECT_EQ(packed[3], '0' + mode);
  }
}

}  // namespace
}  // namespace common::test
