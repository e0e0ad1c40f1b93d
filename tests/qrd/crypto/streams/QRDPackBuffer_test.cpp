// Packing buffers: the three packed forms, their checksums, damaged and short
// buffers, and the validation errors of both directions.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "qrd/crypto/streams/QRDCompression.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDValueBytes.h"
#include "qrd/crypto/streams/QRDPackBuffer.h"
#include "tests/common/AllocationCap.h"
#include "tests/qrd/foundation/EngineErrorSupport.h"

namespace {

using dbfile_test::ErrorOf;
using dbfile_test::RaisedError;
using dbfile_test::WithCode;
using Bytes = std::vector<uint8_t>;

qrd::TQRDCryptoInfo Cipher(uint8_t algorithm, uint8_t mode) {
    qrd::TQRDCryptoInfo info;
    info.CryptoAlgorithm = algorithm;
    info.CryptoMode = mode;
    // Without a cipher the password stays unset, so the info describes plain data.
    if (algorithm != qrd::craNone) info.SetPassword("pack-test password");
    return info;
}

// The repeated phrase makes the bytes compress well, and the shift by 0, 1 or 2, which changes
// every 997 bytes, keeps them from being one plain repetition. The result depends on the size
// alone, so a test can build the same input again.
Bytes SampleText(size_t size) {
    Bytes bytes(size);
    const std::string words = "internal files keep their compressed form; ";
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(words[i % words.size()] + (i / 997) % 3);
    return bytes;
}

// A block of the memory manager holding a copy of `bytes`, released at the end.
class ManagedBuffer {
public:
    // UnpackBuffer may free or replace the block it is given, so the bytes have to be in a block
    // of the memory manager and not in a vector. At least 1 byte is asked for, which gives empty
    // input a block too, while the size stays 0.
    explicit ManagedBuffer(const Bytes& bytes) : FSize(static_cast<int32_t>(bytes.size())) {
        FData = static_cast<char*>(qrd::MemoryManager().GetMem(std::max<int64_t>(1, FSize)));
        std::memcpy(FData, bytes.data(), bytes.size());
    }
    ~ManagedBuffer() { Release(); }
    // A copy would own the same block and free it a second time.
    ManagedBuffer(const ManagedBuffer&) = delete;
    ManagedBuffer& operator=(const ManagedBuffer&) = delete;

    // Data and Size give references because UnpackBuffer exchanges the pointer and the size in
    // place. The destructor then frees whatever block is held at the end.
    char*& Data() { return FData; }
    int32_t& Size() { return FSize; }
    Bytes Contents() const { return Bytes(FData, FData + FSize); }
    void Release() {
        // After a refused unpack the pointer can be null already, and then there is nothing to
        // free.
        if (FData == nullptr) return;
        void* p = FData;
        qrd::MemoryManager().FreeAndNilMem(p);
        FData = nullptr;
    }

private:
    char* FData = nullptr;
    int32_t FSize;
};

class PackBufferTest : public ::testing::Test {
protected:
    // Packs `input`; the result is a buffer of the memory manager.
    Bytes Pack(const qrd::TQRDCryptoInfo& info, uint8_t algorithm, uint8_t mode, Bytes input) {
        char* out = nullptr;
        int32_t outSize = 0;
        // Not for the case without compression and cipher: PackBuffer then hands back the input
        // pointer, and the free below would be given the memory of the vector.
        qrd::PackBuffer(info, algorithm, mode, reinterpret_cast<char*>(input.data()),
                        static_cast<int32_t>(input.size()), out, outSize);
        // The result is copied before its block is freed, so callers hold a plain vector and have
        // nothing to release.
        Bytes packed(out, out + outSize);
        void* p = out;
        qrd::MemoryManager().FreeAndNilMem(p);
        return packed;
    }

    // As a member of the fixture the holder outlives the buffers local to a test body, whose
    // destructors still call the memory manager.
    qrd::TQRDMemoryManagerHolder FMemory;
};

TEST_F(PackBufferTest, NoCompressionNoCipherGivesTheInputItself) {
    Bytes input = SampleText(100);
    char* out = nullptr;
    int32_t outSize = 0;
    qrd::PackBuffer(Cipher(0, 0), qrd::qcaNone, 0, reinterpret_cast<char*>(input.data()), 100, out, outSize);
    // No copy is made: the output is the input pointer, so a caller must compare the two before
    // freeing both.
    EXPECT_EQ(out, reinterpret_cast<char*>(input.data()));
    EXPECT_EQ(outSize, 100);

    ManagedBuffer buffer(input);
    char* const before = buffer.Data();
    EXPECT_TRUE(qrd::UnpackBuffer(Cipher(0, 0), qrd::qcaNone, 0, buffer.Data(), buffer.Size()));
    EXPECT_EQ(buffer.Data(), before);
    EXPECT_EQ(buffer.Size(), 100);
}

// The first 4 bytes hold the uncompressed size, little-endian, and the rest is an ordinary zlib
// stream. Inflating it with zlib directly checks the form without relying on UnpackBuffer, which
// could share a mistake with PackBuffer.
TEST_F(PackBufferTest, CompressedFormIsSizeThenZlibStream) {
    const Bytes input = SampleText(5000);
    const Bytes packed = Pack(Cipher(0, 0), qrd::qcaZLIB, 1, input);
    ASSERT_GT(packed.size(), 4u);
    EXPECT_EQ(qrd::ReadUInt32LE(packed.data()), 5000u);
    Bytes inflated(5000);
    uLongf inflatedSize = 5000;
    ASSERT_EQ(::uncompress(inflated.data(), &inflatedSize, packed.data() + 4, packed.size() - 4), Z_OK);
    EXPECT_EQ(inflated, input);

    ManagedBuffer buffer(packed);
    ASSERT_TRUE(qrd::UnpackBuffer(Cipher(0, 0), qrd::qcaZLIB, 1, buffer.Data(), buffer.Size()));
    EXPECT_EQ(buffer.Contents(), input);
}

// The checksum is taken over the plain input and stored unenciphered in front, so 3 bytes become 4
// + 3 = 7. The cipher does not change the length.
TEST_F(PackBufferTest, CipherOnlyFormIsChecksumThenEncipheredInput) {
    const Bytes input = {'a', 'b', 'c'};
    const qrd::TQRDCryptoInfo info = Cipher(qrd::craRijndael_256, qrd::qcmCBC);
    const Bytes packed = Pack(info, qrd::qcaNone, 0, input);
    ASSERT_EQ(packed.size(), 7u);
    EXPECT_EQ(qrd::ReadUInt32LE(packed.data()), 0xCA6598D0u);  // CRC-32 of "abc" from 0, no inversion
    // EncryptBuffer works in place, so it gets a copy and the input stays usable for the
    // comparison below.
    Bytes enciphered(input);
    qrd::QRDCrypto::EncryptBuffer(info, enciphered.data(), 3);
    EXPECT_EQ(Bytes(packed.begin() + 4, packed.end()), enciphered);

    ManagedBuffer buffer(packed);
    ASSERT_TRUE(qrd::UnpackBuffer(info, qrd::qcaNone, 0, buffer.Data(), buffer.Size()));
    EXPECT_EQ(buffer.Contents(), input);
}

// Every case has to come back unchanged, and has to be refused after a single bit is flipped.
// Damage is reported by the result false and not by an exception. The last case has no checksum
// word in front, so there the refusal has to come from the decompression.
TEST_F(PackBufferTest, RoundTripsAndDamage) {
    struct Case {
        const char* Name;
        uint8_t Algorithm;
        uint8_t Mode;
        uint8_t Choice;
        uint8_t CipherMode;
    };
    const Case cases[] = {
        {"zlib with Rijndael CBC", qrd::qcaZLIB, 1, qrd::craRijndael_256, qrd::qcmCBC},
        {"bzip2 with Blowfish CTS", qrd::qcaBZIP, 9, qrd::craBlowfish, qrd::qcmCTS},
        {"PPM with triple DES CFB", qrd::qcaPPM, 1, qrd::craDES_Triple_24, qrd::qcmCFB},
        {"Twofish OFB8 alone", qrd::qcaNone, 0, qrd::craTwofish_128, qrd::qcmOFB8},
        {"zlib alone", qrd::qcaZLIB, 9, qrd::craNone, 0},
    };
    const Bytes input = SampleText(3000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const qrd::TQRDCryptoInfo info = Cipher(c.Choice, c.CipherMode);
        const Bytes packed = Pack(info, c.Algorithm, c.Mode, input);
        {
            ManagedBuffer buffer(packed);
            ASSERT_TRUE(qrd::UnpackBuffer(info, c.Algorithm, c.Mode, buffer.Data(), buffer.Size()));
            EXPECT_EQ(buffer.Contents(), input);
        }
        Bytes damaged = packed;
        // The middle byte lies well behind the words in front, which take 8 bytes at most.
        damaged[damaged.size() / 2] ^= 0x10;  // inside the enciphered or compressed part
        ManagedBuffer buffer(damaged);
        EXPECT_FALSE(qrd::UnpackBuffer(info, c.Algorithm, c.Mode, buffer.Data(), buffer.Size()));
    }
}

// A buffer no longer than its leading words is refused before anything is touched: 4 bytes of
// checksum, 4 of size, or 8 with both. Nine bytes pass that test, so the work starts, the content
// proves wrong and the block is released.
TEST_F(PackBufferTest, ShortBuffersDoNotUnpack) {
    const qrd::TQRDCryptoInfo cipher = Cipher(qrd::craRijndael_128, qrd::qcmCBC);
    struct Case {
        const char* Name;
        uint8_t Algorithm;
        uint8_t Choice;
        size_t Size;
        // True if the refused buffer still holds its bytes; otherwise the pointer must be null and
        // the size 0.
        bool InputKept;
    };
    const Case cases[] = {
        {"compressed and enciphered, 8 bytes", qrd::qcaZLIB, qrd::craRijndael_128, 8, true},
        {"compressed, 3 bytes", qrd::qcaZLIB, qrd::craNone, 3, true},
        {"enciphered, 4 bytes", qrd::qcaNone, qrd::craRijndael_128, 4, true},
        {"compressed and enciphered, 9 damaged bytes", qrd::qcaZLIB, qrd::craRijndael_128, 9, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const qrd::TQRDCryptoInfo info = c.Choice == qrd::craNone ? Cipher(0, 0) : cipher;
        const Bytes bytes(c.Size, 0x33);
        ManagedBuffer buffer(bytes);
        EXPECT_FALSE(qrd::UnpackBuffer(info, c.Algorithm, 1, buffer.Data(), buffer.Size()));
        if (c.InputKept) {
            EXPECT_EQ(buffer.Contents(), bytes);
        } else {
            EXPECT_EQ(buffer.Data(), nullptr);
            EXPECT_EQ(buffer.Size(), 0);
        }
    }

    // An empty buffer unpacks to nothing.
    char* none = nullptr;
    int32_t size = 0;
    EXPECT_TRUE(qrd::UnpackBuffer(cipher, qrd::qcaZLIB, 1, none, size));
    EXPECT_EQ(none, nullptr);

    // A block handed in with size 0 is released, not lost.
    const int64_t before = qrd::MemoryManager().TotalMemAllocated();
    char* empty = static_cast<char*>(qrd::MemoryManager().GetMem(16));
    size = 0;
    EXPECT_TRUE(qrd::UnpackBuffer(cipher, qrd::qcaZLIB, 1, empty, size));
    EXPECT_EQ(empty, nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(qrd::MemoryManager().TotalMemAllocated(), before);
}

// The uncompressed size word of a packed buffer is stored data: a size that
// lies (huge, one more or one less than the data hold) or data unpacked with
// another algorithm are refused, and nothing is allocated from the word.
class PackedSizeTest : public PackBufferTest {
protected:
    // The compressed-only form with its size word replaced.
    static Bytes WithSize(Bytes packed, uint32_t size) {
        // Only the first 4 bytes change. The form is passed by value, so the caller's packed bytes
        // can be used for the next size.
        qrd::WriteUInt32LE(packed.data(), size);
        return packed;
    }
    // The compressed and enciphered form of a compressed-only form: checksum,
    // then the form enciphered.
    static Bytes Sealed(const qrd::TQRDCryptoInfo& info, Bytes form) {
        Bytes sealed(4);
        // The checksum has to be taken before the form is enciphered in place. It then matches the
        // altered form, so a refusal comes from the size or the data and not from the checksum.
        qrd::WriteUInt32LE(sealed.data(), qrd::UpdateCRC32(0, form.data(), static_cast<int64_t>(form.size())));
        qrd::QRDCrypto::EncryptBuffer(info, form.data(), static_cast<int32_t>(form.size()));
        sealed.insert(sealed.end(), form.begin(), form.end());
        return sealed;
    }
    // Unpacks; the outcome must be a refusal that leaves nothing behind, with
    // no block above the cap asked for on the way.
    void ExpectRefused(const qrd::TQRDCryptoInfo& info, uint8_t algorithm, uint8_t mode, const Bytes& packed) {
        // The input copy is made before the measuring starts, so its own block is not counted as
        // the largest.
        ManagedBuffer buffer(packed);
        common::test::LargestAllocation largest;
        EXPECT_FALSE(qrd::UnpackBuffer(info, algorithm, mode, buffer.Data(), buffer.Size()));
        // This bound is what shows that the stored size is not used for an allocation: a block of
        // 0x7FFFFFFF bytes would exceed the cap even if the result were still false.
        EXPECT_LE(largest.Largest(), common::test::kSmallAllocationCap);
        EXPECT_EQ(buffer.Data(), nullptr);
        EXPECT_EQ(buffer.Size(), 0);
    }
};

struct PackedKind {
    const char* Name;
    uint8_t Algorithm;
    uint8_t Mode;
    uint8_t OtherAlgorithm;  // another algorithm that cannot read the data
};

// The other algorithms form a ring, so each one is also tried on data that it did not write.
const PackedKind PackedKinds[] = {
    {"zlib", qrd::qcaZLIB, 6, qrd::qcaBZIP},
    {"bzip2", qrd::qcaBZIP, 9, qrd::qcaPPM},
    {"PPM", qrd::qcaPPM, 3, qrd::qcaZLIB},
};

// The decompressed length has to equal the size word exactly; a difference of one in either
// direction is refused like a huge one. Each wrong size is tried in the plain compressed form and
// in the enciphered one, because both carry the word.
TEST_F(PackedSizeTest, SizeWordThatDoesNotMatchTheDataIsRefused) {
    const Bytes input = SampleText(70000);  // past the first room of the growing output
    const uint32_t real = static_cast<uint32_t>(input.size());
    // Read as a signed 32-bit number, 0xFFFFFFF0 is -16.
    const struct {
        const char* Name;
        uint32_t Size;
    } sizes[] = {
        {"huge", 0x7FFFFFFF}, {"one more", real + 1}, {"one less", real - 1},
        {"zero", 0},          {"negative", 0xFFFFFFF0},
    };
    const qrd::TQRDCryptoInfo cipher = Cipher(qrd::craRijndael_256, qrd::qcmCBC);
    for (const PackedKind& kind : PackedKinds) {
        const Bytes packed = Pack(Cipher(0, 0), kind.Algorithm, kind.Mode, input);
        ASSERT_EQ(qrd::ReadUInt32LE(packed.data()), real);
        for (const auto& size : sizes) {
            SCOPED_TRACE(std::string(kind.Name) + ", size " + size.Name);
            ExpectRefused(Cipher(0, 0), kind.Algorithm, kind.Mode, WithSize(packed, size.Size));
            ExpectRefused(cipher, kind.Algorithm, kind.Mode, Sealed(cipher, WithSize(packed, size.Size)));
        }
        // The true size still unpacks, in both forms.
        const struct {
            // This also shows that Sealed builds a form UnpackBuffer accepts; otherwise the
            // refusals above could come from a badly built buffer.
            qrd::TQRDCryptoInfo Info;
            Bytes Packed;
        } goods[] = {{Cipher(0, 0), packed}, {cipher, Sealed(cipher, packed)}};
        for (const auto& good : goods) {
            ManagedBuffer buffer(good.Packed);
            ASSERT_TRUE(qrd::UnpackBuffer(good.Info, kind.Algorithm, kind.Mode, buffer.Data(), buffer.Size()));
            EXPECT_EQ(buffer.Contents(), input);
        }
    }
}

TEST_F(PackedSizeTest, DataUnpackedWithAnotherAlgorithmAreRefused) {
    const Bytes input = SampleText(5000);
    const qrd::TQRDCryptoInfo cipher = Cipher(qrd::craBlowfish, qrd::qcmCBC);
    for (const PackedKind& kind : PackedKinds) {
        SCOPED_TRACE(kind.Name);
        const Bytes packed = Pack(Cipher(0, 0), kind.Algorithm, kind.Mode, input);
        ExpectRefused(Cipher(0, 0), kind.OtherAlgorithm, kind.Mode, packed);
        // The checksum is right here, so the decompression itself has to notice the foreign data.
        ExpectRefused(cipher, kind.OtherAlgorithm, kind.Mode, Sealed(cipher, packed));
        // Bytes stored without compression, read as packed: their first four
        // bytes ("inte", about 1.7 GB) stand where the size word would be.
        ExpectRefused(Cipher(0, 0), kind.Algorithm, kind.Mode, input);
    }
}

// Packing and unpacking check the same four parameters and share the message text, but each
// direction has its own code, so an error tells which one raised it. One parameter is wrong in
// each case.
TEST_F(PackBufferTest, InvalidParametersRaise) {
    struct Case {
        const char* Name;
        uint8_t Algorithm;
        uint8_t Mode;
        uint8_t Choice;
        uint8_t CipherMode;
        int32_t PackCode;
        int32_t UnpackCode;
        std::string Text;
    };
    const Case cases[] = {
        {"algorithm 4", 4, 1, 0, 0, 12246, 12250, "Error - invalid compression algorithm = 4"},
        {"mode 10", 1, 10, 0, 0, 12247, 12251, "Error - invalid compression mode = 10"},
        {"choice 13", 1, 1, 13, 0, 12248, 12252, "Error - invalid crypto algorithm = 13"},
        {"cipher mode 9", 1, 1, 2, 9, 12249, 12253, "Error - invalid crypto mode = 9"},
    };
    Bytes input = SampleText(10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The fields are set directly and no password is given, so the range checks have to report
        // before a missing key could matter.
        qrd::TQRDCryptoInfo info;
        info.CryptoAlgorithm = c.Choice;
        info.CryptoMode = c.CipherMode;
        char* out = nullptr;
        int32_t outSize = 0;
        EXPECT_EQ(ErrorOf([&] {
                      qrd::PackBuffer(info, c.Algorithm, c.Mode, reinterpret_cast<char*>(input.data()), 10, out,
                                      outSize);
                  }),
                  (RaisedError{c.PackCode, WithCode(c.Text, c.PackCode)}));
        ManagedBuffer buffer(input);
        EXPECT_EQ(ErrorOf([&] { qrd::UnpackBuffer(info, c.Algorithm, c.Mode, buffer.Data(), buffer.Size()); }),
                  (RaisedError{c.UnpackCode, WithCode(c.Text, c.UnpackCode)}));
        // A call refused for its parameters leaves the buffer and its size alone, unlike damaged
        // data, which costs the caller the block.
        EXPECT_EQ(buffer.Contents(), input);
    }
}

}  // namespace
