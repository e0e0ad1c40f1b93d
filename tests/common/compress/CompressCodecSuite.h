#pragma once
// The parameterized suite that both whole-buffer codecs pass (round trips,
// refused modes, bounds, damage, trailing bytes, growing output). Its tests are
// in CompressCodecSuite_test.cpp and GrowingDecompress_test.cpp; each codec's
// test file instantiates it with its own row.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "tests/common/compress/CompressCorpus.h"

namespace common::test {

struct Codec {
  const char* name;
  bool (*compress)(const uint8_t*, size_t, int, ByteVector&);
  bool (*decompress)(const uint8_t*, size_t, uint8_t*, size_t, size_t&);
  bool (*growing)(const uint8_t*, size_t, size_t, size_t, size_t, ByteVector&);
  bool (*bounded)(const uint8_t*, size_t, size_t, ByteVector&);
  int firstMode;
  int lastMode;
  bool (*directCompress)(const ByteVector&, int, ByteVector&);
  bool (*directDecompress)(const ByteVector&, size_t, ByteVector&);
};

class CompressCodec : public ::testing::TestWithParam<Codec> {
 protected:
  ByteVector Compress(const ByteVector& in, int mode) {
    ByteVector out;
    EXPECT_TRUE(GetParam().compress(in.data(), in.size(), mode, out)) << "mode " << mode;
    return out;
  }

  // Decompresses into a bound followed by guard bytes; the guard must stay.
  bool Decompress(const ByteVector& in, size_t bound, ByteVector& out) {
    ByteVector buffer(bound + kGuardSize, kGuardByte);
    size_t size = 12345;
    const bool ok = GetParam().decompress(in.data(), in.size(), buffer.data(), bound, size);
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

}  // namespace common::test
