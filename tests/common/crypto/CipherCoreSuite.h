#pragma once
// The parameterized suites that every single-block cipher core passes: known
// answers, round trips and key-length rules. The suites' tests are in
// CipherCoreSuite_test.cpp; each core's test file instantiates them with its
// own cases.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/crypto/Blowfish.h"
#include "common/crypto/DES.h"
#include "common/crypto/Rijndael.h"
#include "common/crypto/Square.h"
#include "common/crypto/Twofish.h"
#include "tests/common/CipherTestBytes.h"

namespace common::test {

enum class Core { Aes, AesLegacy, Twofish, TwofishLegacy, Blowfish, Square, Des };

// One keyed core over its own schedule buffer, the way a cipher class holds it.
class KeyedCore {
 public:
  KeyedCore(Core core, const Bytes& key) : core_(core) {
    switch (core) {
      case Core::Aes:
      case Core::AesLegacy:
        schedule_.resize(Rijndael::ScheduleSize);
        rounds_ = Rijndael::SetupKey(key.data(), key.size(), schedule_.data(),
                                     core == Core::Aes ? RijndaelKeyExpansion::Fips197
                                                       : RijndaelKeyExpansion::Legacy32Byte);
        break;
      case Core::Twofish:
      case Core::TwofishLegacy:
        schedule_.resize(Twofish::ScheduleSize);
        Twofish::SetupKey(key.data(), key.size(), schedule_.data(),
                          core == Core::Twofish ? TwofishOddSubkeys::Published : TwofishOddSubkeys::Legacy);
        break;
      case Core::Blowfish:
        schedule_.resize(Blowfish::ScheduleSize);
        Blowfish::SetupKey(key.data(), key.size(), schedule_.data());
        break;
      case Core::Square:
        schedule_.resize(Square::ScheduleSize);
        Square::SetupKey(key.data(), key.size(), schedule_.data());
        break;
      case Core::Des:
        schedule_.resize(DES::SetupSize);
        DES::SetupKey(key.data(), key.size(), schedule_.data());
        break;
    }
  }

  std::size_t BlockSize() const {
    return core_ == Core::Blowfish || core_ == Core::Des ? 8 : 16;
  }

  void Encode(const std::uint8_t* source, std::uint8_t* dest) const {
    const std::uint8_t* s = schedule_.data();
    switch (core_) {
      case Core::Aes:
      case Core::AesLegacy: Rijndael::EncodeBlock(s, rounds_, source, dest); break;
      case Core::Twofish:
      case Core::TwofishLegacy: Twofish::EncodeBlock(s, source, dest); break;
      case Core::Blowfish: Blowfish::EncodeBlock(s, source, dest); break;
      case Core::Square: Square::EncodeBlock(s, source, dest); break;
      case Core::Des: DES::TransformBlock(s, source, dest); break;
    }
  }

  void Decode(const std::uint8_t* source, std::uint8_t* dest) const {
    const std::uint8_t* s = schedule_.data();
    switch (core_) {
      case Core::Aes:
      case Core::AesLegacy: Rijndael::DecodeBlock(s, rounds_, source, dest); break;
      case Core::Twofish:
      case Core::TwofishLegacy: Twofish::DecodeBlock(s, source, dest); break;
      case Core::Blowfish: Blowfish::DecodeBlock(s, source, dest); break;
      case Core::Square: Square::DecodeBlock(s, source, dest); break;
      case Core::Des: DES::TransformBlock(s + DES::ScheduleSize, source, dest); break;
    }
  }

  Bytes Encode(const Bytes& block) const {
    Bytes out(block.size());
    Encode(block.data(), out.data());
    return out;
  }

  Bytes Decode(const Bytes& block) const {
    Bytes out(block.size());
    Decode(block.data(), out.data());
    return out;
  }

  int Rounds() const { return rounds_; }
  const Bytes& Schedule() const { return schedule_; }

 private:
  Core core_;
  Bytes schedule_;
  int rounds_ = 0;
};

// A known answer: published vectors (FIPS-197 appendix C, the Twofish and
// Blowfish designers' vectors, the Square designers' vector, FIPS/NBS DES
// vectors), and the older engine's two schedule variants.
struct VectorCase {
  const char* name;
  Core core;
  const char* key;
  const char* plain;
  const char* cipher;
};

class CipherCoreVectors : public testing::TestWithParam<VectorCase> {};

// Round trips over many keys and blocks for every core.
struct RoundTripCase {
  const char* name;
  Core core;
  std::size_t keySize;
};

class CipherCoreRoundTrip : public testing::TestWithParam<RoundTripCase> {};

// Key-length rules: a key equals its zero-padded or cut form.
struct KeyRuleCase {
  const char* name;
  Core core;
  std::size_t shortSize;  // the key as given
  std::size_t longSize;   // the equivalent key: padded with zeros or cut
  bool padded;            // true: the long key is the short one plus zeros
};

class CipherCoreKeyRules : public testing::TestWithParam<KeyRuleCase> {};

// Names each instance after its case.
struct CaseName {
  template <class Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return info.param.name;
  }
};

}  // namespace common::test
