// Further cases for the older engine's first layer: the cipher library's own
// message table, the memory limit under concurrent requests, the block step of the
// Square hash against a step-by-step reference, and the order of the adapter's checks.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <latch>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/crypto/Square.h"
#include "platform/text/Errors.h"
#include "qr4/crypto/ciphers/QR4CryUtil.h"
#include "qr4/crypto/ciphers/QR4Crypto.h"
#include "qr4/crypto/ciphers/QR4Hash.h"
#include "qr4/foundation/QR4Memory.h"
#include "qr4/foundation/QR4Messages.h"
#include "qr4/crypto/streams/QR4StartUp.h"

#include "tests/qr4/foundation/ContainersTestSupport.h"

namespace qr4 {
namespace {

using Bytes = std::vector<uint8_t>;

// ---- Library messages ---------------------------------------------------------------

TEST(QR4AuditLibraryMessages, EveryTextByteForByte) {
    struct Case {
        int32_t Id;
        std::string_view Text;
    };
    const Case cases[] = {
        {64144, "String Format \"%d\" not exists."},
        {64145, "Input is not an valid %s Format."},
        {64146, "Input can not be convert to %s Format."},
        {64147, "copy Input to Output"},
        {64148, "Hexadecimal"},
        {64149, "Hexadecimal lowercase"},
        {64150, "MIME Base 64"},
        {64151, "UU Coding"},
        {64152, "XX Coding"},
        {64153, "Length from Encryptionkey is invalid.\r\nKeysize for %s must be to %d-%d bytes"},
        {64154, "%s is not initialized call Init() or InitKey() before."},
        {64155,
         "Invalid Ciphermode selected to produce a MAC.\r\nPlease use Modes cmCBC, cmCTS, cmCFB, cmCBCMAC, "
         "cmCFBMAC or cmCTSMAC for CalcMAC."},
        {64156, "Invalid Random Data detected."},
        {64157, "Random Data are protected."},
    };
    EXPECT_EQ(CryFirstMessageId, 64144);
    EXPECT_EQ(CryLastMessageId, 64157);
    for (const Case& c : cases) {
        EXPECT_EQ(CryMessageText(c.Id), c.Text) << c.Id;
        // The engine's table keeps exactly its own 448 ids; the library's lie below them.
        EXPECT_TRUE(QR4MessageText(c.Id).empty()) << c.Id;
    }
    for (const int32_t id : {64143, 64158, 64160, 0, -1}) EXPECT_TRUE(CryMessageText(id).empty()) << id;
}

// ---- Memory limit under concurrent requests -----------------------------------------

TEST(QR4AuditMemory, LimitHoldsWhenThreadsAskTogether) {
    // Each request fits the limit alone, no two fit together: exactly one is granted
    // however the threads interleave.
    constexpr int ThreadCount = 8;
    TQR4MemoryManager manager(100);
    std::latch start(ThreadCount);
    std::atomic<int> granted{0};
    std::atomic<int> refused{0};
    std::vector<void*> blocks(ThreadCount, nullptr);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < ThreadCount; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                const auto error = test_support::Raised([&] { blocks[static_cast<size_t>(t)] = manager.GetMem(60); });
                if (error.Code == 0) ++granted;
                if (error.Code == 30004) ++refused;
            });
        }
    }
    EXPECT_EQ(granted.load(), 1);
    EXPECT_EQ(refused.load(), ThreadCount - 1);
    EXPECT_EQ(manager.TotalMemAllocated(), 60);
    EXPECT_EQ(manager.MaxMemAllocated(), 60);
    for (void*& block : blocks)
        if (block != nullptr) manager.FreeAndNilMem(block);
    EXPECT_EQ(manager.TotalMemAllocated(), 0);
}

// ---- Square hash against a step-by-step reference -----------------------------------

// The digest starts from the four MD4 start words (little-endian); each 16-byte block
// B turns the digest D into Square(key D, B) xor B; the last block carries 0x80 after
// the data and the bit count, sign-extended to 8 bytes, little-endian in bytes 8..15.
Bytes ReferenceSquareHash(const Bytes& data) {
    const uint32_t start[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
    Bytes digest(16);
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) digest[static_cast<size_t>(4 * i + k)] = static_cast<uint8_t>(start[i] >> (8 * k));
    auto step = [&](const uint8_t* block) {
        uint8_t schedule[common::Square::ScheduleSize];
        uint8_t out[16];
        common::Square::SetupKey(digest.data(), 16, schedule);
        common::Square::EncodeBlock(schedule, block, out);
        for (size_t i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(out[i] ^ block[i]);
    };
    size_t at = 0;
    for (; at + 16 <= data.size(); at += 16) step(data.data() + at);
    uint8_t last[16] = {};
    size_t used = data.size() - at;
    std::copy(data.begin() + static_cast<std::ptrdiff_t>(at), data.end(), last);
    last[used++] = 0x80;
    if (used > 8) {
        step(last);
        std::memset(last, 0, sizeof(last));
    }
    const auto bits = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(data.size() * 8)));
    for (int i = 0; i < 8; ++i) last[8 + i] = static_cast<uint8_t>(bits >> (8 * i));
    step(last);
    return digest;
}

Bytes SquareHash(const Bytes& data, size_t firstPiece) {
    TRef<THash> hash(THash_Square::Class()->Create(nullptr));
    hash->Init();
    const size_t first = std::min(firstPiece, data.size());
    hash->Calc(data.data(), static_cast<int32_t>(first));
    hash->Calc(data.data() + first, static_cast<int32_t>(data.size() - first));
    hash->Done();
    return Bytes(hash->DigestKey(), hash->DigestKey() + 16);
}

TEST(QR4AuditSquareHash, BlockStepAndPaddingFollowTheReference) {
    StartUp();
    for (size_t size : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 24u, 25u, 32u, 100u}) {
        Bytes data(size);
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 29 + 3);
        const Bytes expected = ReferenceSquareHash(data);
        for (size_t split : {size, size_t{1}, size_t{5}, size_t{16}}) {
            EXPECT_EQ(SquareHash(data, split), expected) << size << " split " << split;
        }
    }
}

// ---- Crypto adapter ----------------------------------------------------------------

std::u16string AdapterError(const std::function<void()>& action) {
    try {
        action();
    } catch (const platform::Exception& e) {
        return e.Message();
    }
    return u"(nothing raised)";
}

TEST(QR4AuditCrypto, SizeCheckComesBeforeAnyCipherIsMade) {
    StartUp();
    struct Case {
        const char* Name;
        uint8_t Algorithm;
        uint8_t Mode;
        int32_t Size;
        bool Encrypt;
        std::u16string Expected;
    };
    // A Blowfish raw key of 0 bytes would make the cipher fail (decision of the adapter:
    // an ECipherException); the size check answers first.
    const Case cases[] = {
        {"encipher", craBlowfish, 4, 12, true,
         u"Error - crypto mode = 4 cannot encipher 12 bytes: the size is not a multiple of the cipher block "
         u"size 8 - Native error: 10703"},
        {"decipher", craBlowfish, 4, 12, false,
         u"Error - data enciphered with crypto mode = 4 is unreadable: 12 bytes are not a multiple of the cipher "
         u"block size 8 - Native error: 10704"},
        {"unknown choice first", 13, 4, 12, true, u"Error - unknown crypto algorithm = 13 - Native error: 10699"},
        {"whole blocks reach the cipher", craBlowfish, 4, 16, true,
         u"Length from Encryptionkey is invalid.\r\nKeysize for TCipher_Blowfish must be to 1-56 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TQR4CryptoInfo info;
        info.CryptoAlgorithm = c.Algorithm;
        info.CryptoMode = c.Mode;
        Bytes data(static_cast<size_t>(c.Size), 0x42);
        const Bytes before = data;
        EXPECT_EQ(AdapterError([&] {
                      if (c.Encrypt)
                          QR4Crypto::EncryptBuffer(info, data.data(), c.Size);
                      else
                          QR4Crypto::DecryptBuffer(info, data.data(), c.Size);
                  }),
                  c.Expected);
        EXPECT_EQ(data, before);
    }
    QR4Crypto::ReleaseThreadCipher();
}

TEST(QR4AuditCrypto, NegativeCRCSizeIsARangeCheckError) {
    const char data[4] = {1, 2, 3, 4};
    for (const int32_t size : {-1, -4096}) {
        try {
            QR4Crypto::UpdateCRC32(0, data, size);
            FAIL() << "no error for " << size;
        } catch (const platform::EArithmeticError& e) {
            EXPECT_EQ(e.Kind(), platform::ArithmeticErrorKind::RangeError);
            EXPECT_EQ(e.Message(), u"Range check error");
        }
    }
    EXPECT_EQ(QR4Crypto::UpdateCRC32(0x55u, nullptr, 0), 0x55u);
}

TEST(QR4AuditCrypto, KeptCipherIsDroppedAtShutDown) {
    // After a shut-down and a new start-up the adapter still answers as a fresh
    // cipher would, both for the same parameters and for others.
    StartUp();
    TQR4CryptoInfo info;
    info.CryptoAlgorithm = craRijndael_256;
    info.CryptoMode = 1;
    info.SetPassword("kept");
    Bytes page(256);
    for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i);
    Bytes first = page;
    QR4Crypto::EncryptBuffer(info, first.data(), 256);
    ShutDown();
    StartUp();
    Bytes again = page;
    QR4Crypto::EncryptBuffer(info, again.data(), 256);
    EXPECT_EQ(again, first);
    QR4Crypto::DecryptBuffer(info, again.data(), 256);
    EXPECT_EQ(again, page);
    QR4Crypto::ReleaseThreadCipher();
}

}  // namespace
}  // namespace qr4
