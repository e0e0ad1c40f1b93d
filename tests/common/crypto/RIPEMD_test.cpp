/*
 * Checks the RIPEMD-128 and RIPEMD-256 compression functions by building whole digests from them
 * and comparing the hex with fixed answers. One template does the padding and the block loop, and
 * two thin wrappers supply the compression function and its initial state. The length of that
 * state array sets the digest size, and one case table drives both variants.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/crypto/CipherBytes.h"
#include "common/crypto/RIPEMD.h"
#include "tests/common/CipherTestBytes.h"

namespace common::test {
namespace {

// Minimal MD4-family padding around a compression function: 0x80, zeros,
// the 64-bit little-endian bit count.
template <std::size_t Words>
std::string Digest(const std::string& message, void (*compress)(std::uint32_t*, const std::uint8_t*),
                   const std::uint32_t (&initial)[Words]) {
  // The compression function updates the state in place, so it works on a copy and the shared
  // initial state stays intact for the next digest.
  std::uint32_t state[Words];
  std::memcpy(state, initial, sizeof state);
  Bytes data(message.begin(), message.end());
  // The count must be taken before the padding is added, or the padding would be counted too.
  const std::uint64_t bits = 8 * static_cast<std::uint64_t>(data.size());
  // For "abc" the 0x80 makes 4 bytes, 52 zeros make 56 and the count fills the block to 64. A
  // 56-byte message has 57 bytes after the 0x80, so the zeros run on to 120 and a second block is
  // needed.
  data.push_back(0x80);
  while (data.size() % 64 != 56) data.push_back(0);
  for (int i = 0; i < 8; ++i) data.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  // The padded size is a multiple of 64, so the last call also reads a full block.
  for (std::size_t offset = 0; offset < data.size(); offset += 64) compress(state, data.data() + offset);
  std::uint8_t out[4 * Words];
  for (std::size_t i = 0; i < Words; ++i) cipher_bytes::StoreLE32(out + 4 * i, state[i]);
  return ToHex(out, sizeof out);
}

std::string RipeMD128(const std::string& message) {
  return Digest(message, &RipeMD::Compress128, RipeMD::InitialState128);
}

std::string RipeMD256(const std::string& message) {
  return Digest(message, &RipeMD::Compress256, RipeMD::InitialState256);
}

// One input carries the expected hex of both digests, so a new case needs both.
struct DigestCase {
  const char* name;
  std::string input;
  const char* ripemd128;
  const char* ripemd256;
};

std::string Repeat(const std::string& text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

// The designers' published test values.
const DigestCase kDigests[] = {
    {"Empty", "", "cdf26213a150dc3ecb610f18f6b38b46",
     "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"},
    {"A", "a", "86be7afa339d0fc7cfc785e72f578d33",
     "f9333e45d857f5d90a91bab70a1eba0cfb1be4b0783c9acfcd883a9134692925"},
    {"Abc", "abc", "c14a12199c66e4ba84636b0f69144c77",
     "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"},
    {"MessageDigest", "message digest", "9e327b3d6e523062afc1132d7df9d1b8",
     "87e971759a1ce47a514d5c914c392c9018c7c46bc14465554afcdf54a5070c0e"},
    {"Alphabet", "abcdefghijklmnopqrstuvwxyz", "fd2aa607f71dc8f510714922b371834e",
     "649d3034751ea216776bf9a18acc81bc7896118a5197968782dd1fd97d8d5133"},
    {"TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "a1aa0689d0fafa2ddc22e88b49133a06",
     "3843045583aac6c8c8d9128573e7a9809afb2a0f34ccc36ea9e72f16f6368e3f"},
    {"AlphaNumeric", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d1e959eb179c911faea4624c60c5c702", "5740a408ac16b720b84424ae931cbb1fe363d1d0bf4017f1a89f7ea6de77a0b8"},
    {"Digits80", Repeat("1234567890", 8), "3f45ef194732c2dbb2c4a2c769795fa3",
     "06fdcc7a409548aaf91368c06a6275b553e3f099bf0ea4edfd6778df89a890dd"},
};

class RipeMDDigests : public testing::TestWithParam<DigestCase> {};

TEST_P(RipeMDDigests, RipeMD128) { EXPECT_EQ(RipeMD128(GetParam().input), GetParam().ripemd128); }

TEST_P(RipeMDDigests, RipeMD256) { EXPECT_EQ(RipeMD256(GetParam().input), GetParam().ripemd256); }

// The case name becomes part of the test name, so it must be unique and hold no spaces or hyphens.
INSTANTIATE_TEST_SUITE_P(Published, RipeMDDigests, testing::ValuesIn(kDigests),
                         [](const testing::TestParamInfo<DigestCase>& info) { return info.param.name; });

}  // namespace
}  // namespace common::test
