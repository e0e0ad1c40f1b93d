// The backup body: its three forms block by block, progress and abort, damaged
// records refused before any of their bytes is written, and the compressor that
// yields nothing.

#include "qrd/core/base/QRDBackupBody.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qrd/crypto/streams/QRDCompression.h"
#include "qrd/crypto/streams/QRDPackBuffer.h"
#include "qrd/foundation/QRDValueBytes.h"
#include "tests/qrd/core/base/CoreTestSupport.h"

namespace qrd {
namespace {

using core_test::Bytes;
using core_test::Error;
using core_test::ErrorOf;

// Sends a fixed 40,960-byte pattern through WriteBackupStream and ReadBackupStream and checks both
// the body in between and the restored bytes. The fixture owns the source stream, and its Write
// and Restore helpers carry the bodies, so tests can compare, damage or cut them as plain byte
// vectors. Compressed bodies are walked by the sizes in their record headers. Later tests use
// hooks that reach beyond one call: FailNextCompressBuffer arms a failure for a coming
// compression, and the wipe watch stays set until it is taken off.
constexpr int32_t DatabaseSize = 40960;

Bytes DatabaseBytes() {
    Bytes bytes(DatabaseSize);
    // Blocks start with different values, so swapped blocks would show: byte 0 is 0, and byte 4096
    // is (28672 + 8) % 251 = 66. Within 512 bytes the pattern repeats after 251, which gives the
    // compressor something to work on.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 7 + i / 512) % 251);
    return bytes;
}

TQRDCryptoInfo Cipher(uint8_t algorithm, uint8_t mode) {
    TQRDCryptoInfo info;
    info.CryptoAlgorithm = algorithm;
    info.CryptoMode = mode;
    info.SetPassword("backup");
    return info;
}

Bytes StreamBytes(TQRDMemoryStream& s) {
    // The pointer range is formed only when there are bytes, so Buffer() is not asked for on an
    // empty stream.
    return s.StreamSize() == 0 ? Bytes{} : Bytes(s.Buffer(), s.Buffer() + s.StreamSize());
}

class BackupBody : public ::testing::Test {
protected:
    void SetUp() override {
        const Bytes bytes = DatabaseBytes();
        database.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        database.SetPosition(0);
    }
    Bytes Write(const TQRDCryptoInfo& info, uint8_t algorithm, int32_t blockSize,
                const TQRDProgressEvent& progress = nullptr) {
        platform::TMemoryStream backup;
        // Rewinds so that a test can write several bodies from the same database, as an earlier
        // write leaves the position moved.
        database.SetPosition(0);
        WriteBackupStream(info, algorithm, 1, blockSize, database, backup, progress);
        return core_test::Content(backup);
    }
    // Algorithm, cipher settings and block size must match those of the write. A cipher-only body
    // is as long as the database and carries no header that could tell them.
    Bytes Restore(const TQRDCryptoInfo& info, uint8_t algorithm, int32_t blockSize, const Bytes& body) {
        platform::TMemoryStream backup;
        core_test::Fill(backup, body);
        TQRDMemoryStream restored;
        ReadBackupStream(info, algorithm, 1, blockSize, backup, restored, nullptr);
        return StreamBytes(restored);
    }
    core_test::EngineMemory memory;
    TQRDMemoryStream database;
};

TEST_F(BackupBody, PlainBodyIsTheDatabaseItself) {
    const Bytes body = Write(TQRDCryptoInfo(), qcaNone, 4096);
    EXPECT_EQ(body, DatabaseBytes());
    EXPECT_EQ(Restore(TQRDCryptoInfo(), qcaNone, 4096, body), DatabaseBytes());
}

TEST_F(BackupBody, CompressedBodyIsOneRecordPerBlock) {
    const Bytes body = Write(TQRDCryptoInfo(), qcaZLIB, 4096);
    size_t at = 0;
    int records = 0;
    while (at < body.size()) {
        // A record is a packed size and a plain size, four bytes each with the low byte first,
        // then the packed data. A packed size of 600 would put the next record 608 bytes on.
        const uint32_t packed = ReadUInt32LE(&body[at]);
        EXPECT_EQ(ReadUInt32LE(&body[at + 4]), 4096u);
        at += 8 + packed;
        ++records;
    }
    // Landing exactly on the end shows that the sizes add up and nothing follows the last record.
    EXPECT_EQ(at, body.size());
    EXPECT_EQ(records, 10);
    EXPECT_EQ(Restore(TQRDCryptoInfo(), qcaZLIB, 4096, body), DatabaseBytes());
}

TEST_F(BackupBody, CipherOnlyBodyEnciphersEachBlockByItself) {
    const TQRDCryptoInfo info = Cipher(craRijndael_256, qcmCBC);
    const Bytes body = Write(info, qcaNone, 4000);
    ASSERT_EQ(body.size(), static_cast<size_t>(DatabaseSize));
    Bytes expected = DatabaseBytes();
    for (size_t at = 0; at < expected.size(); at += 4000) {
        // 40,960 is ten blocks of 4,000 and a last one of 960, so this also covers a short final
        // block.
        const auto count = static_cast<int32_t>(std::min<size_t>(4000, expected.size() - at));
        // Each block is enciphered by a separate call, so nothing chains from one block to the
        // next. One call over the whole database would not be the expected body.
        QRDCrypto::EncryptBuffer(info, &expected[at], count);
    }
    EXPECT_EQ(body, expected);
    EXPECT_EQ(Restore(info, qcaNone, 4000, body), DatabaseBytes());
}

TEST_F(BackupBody, CompressedAndCipheredBodyKeepsItsHeadersPlain) {
    const TQRDCryptoInfo info = Cipher(3, qcmCTS);
    const Bytes body = Write(info, qcaZLIB, 4096);
    const Bytes plain = Write(TQRDCryptoInfo(), qcaZLIB, 4096);
    // Equal lengths mean the cipher adds no padding, so the packed size in the plain header also
    // fits the ciphered record.
    ASSERT_EQ(body.size(), plain.size());
    EXPECT_EQ(Bytes(body.begin(), body.begin() + 8), Bytes(plain.begin(), plain.begin() + 8));
    const uint32_t packed = ReadUInt32LE(&plain[0]);
    Bytes data(plain.begin() + 8, plain.begin() + 8 + packed);
    // Compression comes first and the cipher then covers the packed bytes alone. Enciphering the
    // plain record's data therefore has to give the ciphered record's data.
    QRDCrypto::EncryptBuffer(info, data.data(), static_cast<int32_t>(packed));
    EXPECT_EQ(Bytes(body.begin() + 8, body.begin() + 8 + packed), data);
    EXPECT_EQ(Restore(info, qcaZLIB, 4096, body), DatabaseBytes());
}

TEST_F(BackupBody, ProgressAndAbort) {
    std::vector<double> reports;
    std::vector<TQRDStream*> senders;
    Write(TQRDCryptoInfo(), qcaZLIB, 4096, [&](TQRDStream* sender, double percent, bool&) {
        reports.push_back(percent);
        senders.push_back(sender);
    });
    // Twelve reports for ten blocks: 0 before the first, one after each block, and a closing 100.
    const std::vector<double> expected = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 100};
    ASSERT_EQ(reports.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(reports[i], expected[i], 1e-9) << i;
    for (TQRDStream* s : senders) EXPECT_EQ(s, &database);

    reports.clear();
    const Bytes body = Write(TQRDCryptoInfo(), qcaZLIB, 4096, [&](TQRDStream*, double percent, bool& abort) {
        reports.push_back(percent);
        // The first report above zero is 10, made after block 0 is written. The abort keeps that
        // record, and neither further blocks nor a closing 100 follow.
        if (percent > 0) abort = true;
    });
    EXPECT_EQ(reports, (std::vector<double>{0, 10}));
    EXPECT_EQ(body.size(), 8 + ReadUInt32LE(&body[0])) << "one block";
}

TEST_F(BackupBody, RestoreReportsTheBackupStreamWhenItIsAnEngineStream) {
    const Bytes body = Write(TQRDCryptoInfo(), qcaZLIB, 4096);
    TQRDMemoryStream backup;
    backup.WriteBuffer(body.data(), static_cast<int64_t>(body.size()));
    backup.SetPosition(0);
    TQRDMemoryStream restored;
    std::vector<TQRDStream*> senders;
    EXPECT_TRUE(ReadBackupStream(TQRDCryptoInfo(), qcaZLIB, 1, 4096, backup, restored,
                                 [&](TQRDStream* sender, double, bool&) { senders.push_back(sender); }));
    // Stops the test here if reports are missing, since front() on an empty vector is undefined.
    ASSERT_EQ(senders.size(), 12u);
    EXPECT_EQ(senders.front(), &backup);
    platform::TMemoryStream plainBackup;
    core_test::Fill(plainBackup, body);
    TQRDMemoryStream again;
    // A platform stream is no TQRDStream, so the callback gets a null sender and must not
    // dereference it.
    ReadBackupStream(TQRDCryptoInfo(), qcaZLIB, 1, 4096, plainBackup, again,
                     [&](TQRDStream* sender, double, bool&) { EXPECT_EQ(sender, nullptr); });
}

TEST_F(BackupBody, DamagedRecordsAreRefusedBeforeAnyOfTheirBytesIsWritten) {
    const Bytes body = Write(TQRDCryptoInfo(), qcaZLIB, 4096);
    std::vector<size_t> starts;
    // Records vary in length, so their starts are found by hopping from header to header.
    for (size_t at = 0; at < body.size(); at += 8 + ReadUInt32LE(&body[at])) starts.push_back(at);
    ASSERT_EQ(starts.size(), 10u);
    const Bytes original = DatabaseBytes();
    const Bytes firstFour(original.begin(), original.begin() + 4 * 4096);

    Bytes flipped = body;
    // Skips the eight header bytes and flips one bit in the packed data, leaving both sizes
    // believable.
    flipped[starts[4] + 8 + 5] ^= 0x40;
    Bytes oversized = body;
    // A packed size far beyond the bytes that remain. It must be refused before a buffer of that
    // size is requested.
    WriteUInt32LE(&oversized[starts[4]], 0x7FFFFFF0u);
    Bytes tooLarge = body;
    // A plain size one above the block size of 4,096, the smallest value that is too large.
    WriteUInt32LE(&tooLarge[starts[4] + 4], 4097u);
    for (const Bytes* damaged : {&flipped, &oversized, &tooLarge}) {
        platform::TMemoryStream backup;
        core_test::Fill(backup, *damaged);
        TQRDMemoryStream restored;
        const int64_t before = memory.Total();
        EXPECT_EQ(ErrorOf([&] { ReadBackupStream(TQRDCryptoInfo(), qcaZLIB, 1, 4096, backup, restored, nullptr); }),
                  Error(11376, "Error - backup block 4 is damaged. Position = " + std::to_string(starts[4])));
        EXPECT_EQ(StreamBytes(restored), firstFour);
        // The restored stream is still alive here, so its own buffer is the one growth allowed in
        // the total.
        EXPECT_EQ(memory.Total() - before, restored.BufferSize()) << "nothing allocated for the damaged record";
    }
}

TEST_F(BackupBody, BlockSizeZeroIsRefusedInEveryForm) {
    const TQRDCryptoInfo cipher = Cipher(craRijndael_256, qcmCBC);
    const TQRDCryptoInfo none;
    for (const auto& [info, algorithm] : {std::pair{&none, qcaNone}, std::pair{&none, qcaZLIB},
                                          std::pair{&cipher, qcaNone}, std::pair{&cipher, qcaZLIB}}) {
        // A negative size is refused like zero, with the same code and even the same text.
        for (int32_t blockSize : {0, -1}) {
            platform::TMemoryStream backup;
            EXPECT_EQ(ErrorOf([&] { WriteBackupStream(*info, algorithm, 1, blockSize, database, backup, nullptr); }),
                      Error(11378, "Stream block size = 0 is not allowed"));
            TQRDMemoryStream restored;
            // The backup is empty at this point, so the error comes from the block size and not
            // from the content.
            EXPECT_EQ(ErrorOf([&] { ReadBackupStream(*info, algorithm, 1, blockSize, backup, restored, nullptr); }).Code,
                      11378);
        }
    }
}

TEST_F(BackupBody, TheCompressorYieldingNothing) {
    platform::TMemoryStream backup;
    FailNextCompressBuffer();
    EXPECT_EQ(ErrorOf([&] { WriteBackupStream(TQRDCryptoInfo(), qcaZLIB, 1, 4096, database, backup, nullptr); }),
              Error(11377, "Error - cannot compress backup block 0"));
    // The header needs the packed size, so it too must wait until compression has succeeded.
    EXPECT_EQ(backup.GetSize(), 0) << "no byte of the block";

    const int64_t before = memory.Total();
    std::string input(1000, 'a');
    char* out = nullptr;
    int32_t outSize = 0;
    // Armed again because the failure above was used up by that one compression.
    FailNextCompressBuffer();
    PackBuffer(TQRDCryptoInfo(), qcaZLIB, 1, input.data(), static_cast<int32_t>(input.size()), out, outSize);
    // A failed pack reports itself through a null pointer and size 0, and leaves no buffer for the
    // caller to free.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(outSize, 0);
    EXPECT_EQ(memory.Total(), before);
}

// The plain buffers a body wiped, as its wipe watch saw them.
struct WipedBuffer {
    size_t Size;
    bool Filled;  // every byte the wipe's 0xFF
};
// WatchWipe is a plain function without a context argument, so its findings are gathered here.
// Clear it before a run that is to be judged by itself.
std::vector<WipedBuffer> Wiped;

void WatchWipe(const uint8_t* Data, size_t Size) {
    // The bytes are judged during the call and only the result is kept, because the buffer is
    // about to go and its pointer must not be stored.
    Wiped.push_back({Size, std::all_of(Data, Data + Size, [](uint8_t b) { return b == 0xFF; })});
}

// A backup stream that takes Room bytes and then refuses to write.
class FullStream : public platform::TMemoryStream {
public:
    explicit FullStream(int64_t Room) : FRoom(Room) {}
    int64_t Write(const void* Buffer, int64_t Count) override {
        // Room is counted over the whole stream. With 600 free, a first write of 4,096 takes 600
        // and the next takes 0. Count must not be negative, as clamp needs its lower bound not to
        // exceed the upper.
        const int64_t taken = std::clamp<int64_t>(FRoom - GetSize(), 0, Count);
        return taken == 0 ? 0 : platform::TMemoryStream::Write(Buffer, taken);
    }

private:
    int64_t FRoom;
};

// A backup stream whose reads stop short at Limit.
class ShortReads : public platform::TMemoryStream {
public:
    explicit ShortReads(int64_t Limit) : FLimit(Limit) {}
    int64_t Read(void* Buffer, int64_t Count) override {
        // Past the limit the difference would be negative, so it is held at 0 and the read returns
        // no bytes. With a limit of 16,484 and the position at 16,384, a request for 4,096 gets
        // 100.
        return platform::TMemoryStream::Read(Buffer, std::min(Count, std::max<int64_t>(FLimit - Position(), 0)));
    }

private:
    int64_t FLimit;
};

// Every buffer that held the database's plain bytes (the block of 4,096, the compressed
// bytes of a compressed body) is overwritten when it goes, whether the body was written or
// restored whole or an error stopped it half way.
TEST_F(BackupBody, PlainBuffersAreWipedBeforeTheyGoOnSuccessAndOnError) {
    const TQRDCryptoInfo cipher = Cipher(craRijndael_256, qcmCBC);
    const TQRDCryptoInfo none;
    struct Form {
        const char* Name;
        const TQRDCryptoInfo* Info;
        uint8_t Algorithm;
    };
    const Form forms[] = {{"cipher only", &cipher, qcaNone},
                          {"compressed", &none, qcaZLIB},
                          {"compressed and ciphered", &cipher, qcaZLIB}};
    SetBackupWipeWatch(WatchWipe);
    for (const Form& form : forms) {
        const bool compressed = form.Algorithm != qcaNone;
        const Bytes body = Write(*form.Info, form.Algorithm, 4096);
        // A changed byte in the fifth block's data (compressed), or a backup whose reads
        // stop inside the fifth block (cipher only, where no change is refused).
        Bytes damaged = body;
        if (compressed) {
            size_t at = 0;
            // Headers stay plain in the ciphered form too, so the same walk over four records
            // finds the fifth in both compressed forms.
            for (int record = 0; record < 4; ++record) at += 8 + ReadUInt32LE(&body[at]);
            damaged[at + 8 + 5] ^= 0x40;
        }
        // The lambdas hold form, body and damaged by reference, so they may run only within this
        // pass of the loop.
        const std::vector<std::pair<std::string, std::function<void()>>> runs = {
            {"write", [&] { Write(*form.Info, form.Algorithm, 4096); }},
            {"restore", [&] { EXPECT_EQ(Restore(*form.Info, form.Algorithm, 4096, body), DatabaseBytes()); }},
            {"write into a full stream",
             [&] {
                 FullStream backup(600);
                 // This run bypasses the fixture's Write, so it has to rewind the database itself.
                 database.SetPosition(0);
                 EXPECT_NE(ErrorOf([&] { WriteBackupStream(*form.Info, form.Algorithm, 1, 4096, database, backup,
                                                           nullptr); }).Code,
                           -1);
             }},
            {"restore of a damaged body",
             [&] {
                 // The cipher-only limit is 16,484 bytes: four whole blocks and 100 bytes of the
                 // fifth. Compressed bodies are read without a limit, since their changed byte
                 // causes the error.
                 ShortReads backup(compressed ? INT64_MAX : 4 * 4096 + 100);
                 core_test::Fill(backup, damaged);
                 TQRDMemoryStream restored;
                 EXPECT_NE(ErrorOf([&] {
                               ReadBackupStream(*form.Info, form.Algorithm, 1, 4096, backup, restored, nullptr);
                           }).Code,
                           -1);
             }},
        };
        for (const auto& [what, run] : runs) {
            SCOPED_TRACE(std::string(form.Name) + ", " + what);
            // Drops what the preparing Write and the runs before this one recorded, which would
            // otherwise hide a run that wipes nothing.
            Wiped.clear();
            run();
            // Without this check the loop below would pass on an empty list.
            ASSERT_FALSE(Wiped.empty()) << "nothing wiped";
            for (const WipedBuffer& buffer : Wiped) EXPECT_TRUE(buffer.Filled) << buffer.Size << " bytes";
            const auto block = std::count_if(Wiped.begin(), Wiped.end(), [](const WipedBuffer& b) {
                // At least 4,096 rather than exactly, so a buffer larger than the block counts as
                // well.
                return b.Size >= 4096;
            });
            EXPECT_GE(block, 1) << "the block of plain pages";
            if (compressed) {
                // The block and the packed bytes lie in separate buffers, so a compressed form
                // must report two wipes or more.
                EXPECT_GE(Wiped.size(), 2u) << "the compressed bytes too";
            }
        }
    }
    // Takes the watch off so that bodies handled by later tests no longer add to Wiped.
    SetBackupWipeWatch(nullptr);
}

}  // namespace
}  // namespace qrd
