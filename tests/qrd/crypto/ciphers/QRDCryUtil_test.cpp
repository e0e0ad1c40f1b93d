// Wipe and byte routines, class identity and the class registry.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/CRC32.h"
#include "qrd/crypto/ciphers/QRDCryUtil.h"

namespace {

TEST(CryUtil, WipeBufferZeroesOnlyTheGivenBytes) {
    // Bytes 0 to 3 and 36 to 39 are guards around the 32 wiped ones, so a wipe that starts early
    // or runs on shows up. The calls further down change nothing: zero size, negative size, null
    // pointer.
    std::vector<uint8_t> buffer(40, 0x37);
    qrd::WipeBuffer(buffer.data() + 4, 32);
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        EXPECT_EQ(buffer[i], (i < 4 || i >= 36) ? 0x37 : 0x00) << i;
    }
    qrd::WipeBuffer(buffer.data(), 0);
    qrd::WipeBuffer(buffer.data(), -5);
    qrd::WipeBuffer(nullptr, 10);
    EXPECT_EQ(buffer[0], 0x37);
}

TEST(CryUtil, WipeByteStringEmptiesTheString) {
    std::string s = "secret password bytes beyond any small-string buffer";
    // Shrinking keeps the allocated buffer, so bytes beyond the tenth are still in it when the
    // wipe runs.
    s.resize(10);
    qrd::WipeByteString(s);
    EXPECT_TRUE(s.empty());
    std::string empty;
    qrd::WipeByteString(empty);
    EXPECT_TRUE(empty.empty());
}

TEST(CryUtil, XorBytesIntoEitherSource) {
    uint8_t a[4] = {0x0F, 0xF0, 0xAA, 0x55};
    uint8_t b[4] = {0xFF, 0xFF, 0x0F, 0x55};
    uint8_t d[4] = {1, 2, 3, 4};
    // A count of 3 leaves the last destination byte at 4.
    qrd::XorBytes(a, b, 3, d);
    EXPECT_EQ(std::vector<uint8_t>(d, d + 4), std::vector<uint8_t>({0xF0, 0x0F, 0xA5, 4}));
    qrd::XorBytes(a, b, 4, a);
    EXPECT_EQ(std::vector<uint8_t>(a, a + 4), std::vector<uint8_t>({0xF0, 0x0F, 0xA5, 0x00}));
    // a already holds a xor b, so xoring b in again gives the first a back, now stored in b.
    qrd::XorBytes(a, b, 4, b);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 4), std::vector<uint8_t>({0x0F, 0xF0, 0xAA, 0x55}));
}

TEST(CryUtil, ReverseBytes32) {
    static_assert(qrd::ReverseBytes32(0x12345678u) == 0x78563412u);
    EXPECT_EQ(qrd::ReverseBytes32(0x000000FFu), 0xFF000000u);
    EXPECT_EQ(qrd::ReverseBytes32(0u), 0u);
}

TEST(CryUtil, ShortClassNames) {
    struct Case {
        const char* name;
        const char* shortName;
    };
    // The cut is after the first underscore only, so "A_B_C" keeps "B_C". Without an underscore
    // the whole name comes back, and nothing after it gives an empty text.
    const Case cases[] = {
        {"TFormat_HEX", "HEX"},        {"TCipher_3DES", "3DES"},   {"THash_RipeMD128", "RipeMD128"},
        {"TCryCipher", "TCryCipher"},  {"A_B_C", "B_C"},           {"Trailing_", ""},
        {"", ""},
    };
    for (const Case& tc : cases) EXPECT_EQ(qrd::GetShortClassName(tc.name), tc.shortName) << tc.name;
}

// The identity text: letters Z up to 256 characters, then the upper-cased
// name, as UTF-16 little-endian bytes through the inverted CRC-32.
uint32_t ReferenceIdentity(const std::string& upperName) {
    // The subtraction is unsigned, so the name must not be longer than 256 characters.
    // "THASH_RIPEMD128" has 15 and gets 241 letters Z in front.
    std::string text(256 - upperName.size(), 'Z');
    text += upperName;
    std::vector<uint8_t> bytes;
    for (char c : text) {
        bytes.push_back(static_cast<uint8_t>(c));
        // All characters are ASCII, so the high byte of each UTF-16 unit is zero; 256 characters
        // give 512 bytes.
        bytes.push_back(0);
    }
    return ~common::UpdateCRC32(~0x25844852u, bytes.data(), static_cast<int64_t>(bytes.size()));
}

TEST(CryUtil, IdentityOfClassNames) {
    EXPECT_EQ(qrd::TCryObject::Identity("TCipher_Rijndael"), ReferenceIdentity("TCIPHER_RIJNDAEL"));
    EXPECT_EQ(qrd::TCryObject::Identity("THash_RipeMD128"), ReferenceIdentity("THASH_RIPEMD128"));
    EXPECT_EQ(qrd::TCryObject::Identity("tformat_hex"), qrd::TCryObject::Identity("TFormat_HEX"));
    EXPECT_NE(qrd::TCryObject::Identity("TCipher_1DES"), qrd::TCryObject::Identity("TCipher_2DES"));
}

TEST(CryUtil, RegisterRefusesASecondClassWithTheSameIdentity) {
    // Static, so that a registry entry referring to one of them stays valid after the test
    // returns. The second name differs from the first only in case, and identity is taken from the
    // upper-cased name, so the two collide.
    static const qrd::TCryClass first{"TRegistryProbe_One", nullptr};
    static const qrd::TCryClass again{"TREGISTRYPROBE_ONE", nullptr};
    static const qrd::TCryClass other{"TRegistryProbe_Two", nullptr};
    EXPECT_FALSE(qrd::TCryObject::IsRegistered(first));
    qrd::TCryObject::Register(first);
    qrd::TCryObject::Register(first);  // already there: nothing happens
    qrd::TCryObject::Register(other);
    EXPECT_TRUE(qrd::TCryObject::IsRegistered(first));
    EXPECT_TRUE(qrd::TCryObject::IsRegistered(other));
    try {
        qrd::TCryObject::Register(again);
        FAIL() << "no exception";
    } catch (const qrd::ECryException& e) {
        EXPECT_EQ(e.Message(),
                  u"Another class \"TRegistryProbe_One\" with the same identity as \"TREGISTRYPROBE_ONE\" "
                  u"has already been registered.");
    }
    // The identity is taken, yet the answer is false: the question is about this class object, not
    // about its identity.
    EXPECT_FALSE(qrd::TCryObject::IsRegistered(again));
}

}  // namespace
