#include "qrd/crypto/streams/QRDPackBuffer.h"

#include <string.h>

#include <cstring>
#include <vector>

#include "qrd/crypto/streams/QRDCompression.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDValueBytes.h"

namespace qrd {

namespace {

constexpr int32_t MsgInvalidCryptoAlgorithm = 64816;
constexpr int32_t MsgInvalidCryptoMode = 64817;
constexpr int32_t MsgInvalidCompressionAlgorithm = 64846;
constexpr int32_t MsgInvalidCompressionMode = 64847;

constexpr uint8_t MaxCompressionAlgorithm = 3;
constexpr uint8_t MaxCompressionMode = 9;
constexpr uint8_t MaxCryptoAlgorithm = 12;
constexpr uint8_t MaxCryptoMode = 8;

// Bytes of the checksum and of the uncompressed size in front of packed data.
constexpr int32_t WordSize = 4;

// The unit holds one reference on the shared memory manager for its lifetime.
const TQRDMemoryManagerHolder UnitMemoryReference;

// The four raise codes of one routine, in the order of the checks.
struct ValidationCodes {
    int32_t CompressionAlgorithm;
    int32_t CompressionMode;
    int32_t CryptoAlgorithm;
    int32_t CryptoMode;
};

constexpr ValidationCodes PackCodes{QRDErrPackInvalidCompressionAlgorithm, QRDErrPackInvalidCompressionMode,
                                    QRDErrPackInvalidCryptoAlgorithm, QRDErrPackInvalidCryptoMode};
constexpr ValidationCodes UnpackCodes{QRDErrUnpackInvalidCompressionAlgorithm, QRDErrUnpackInvalidCompressionMode,
                                      QRDErrUnpackInvalidCryptoAlgorithm, QRDErrUnpackInvalidCryptoMode};

void Validate(const TQRDCryptoInfo& info, uint8_t algorithm, uint8_t mode, const ValidationCodes& codes) {
    if (algorithm > MaxCompressionAlgorithm)
        RaiseQRDError(codes.CompressionAlgorithm, MsgInvalidCompressionAlgorithm, {int32_t{algorithm}});
    if (mode > MaxCompressionMode) RaiseQRDError(codes.CompressionMode, MsgInvalidCompressionMode, {int32_t{mode}});
    if (info.CryptoAlgorithm > MaxCryptoAlgorithm)
        RaiseQRDError(codes.CryptoAlgorithm, MsgInvalidCryptoAlgorithm, {int32_t{info.CryptoAlgorithm}});
    if (info.CryptoMode > MaxCryptoMode)
        RaiseQRDError(codes.CryptoMode, MsgInvalidCryptoMode, {int32_t{info.CryptoMode}});
}

uint8_t* Bytes(char* p) { return reinterpret_cast<uint8_t*>(p); }

uint32_t Checksum(const void* data, int32_t size) { return UpdateCRC32(0, data, size); }

// Plain data of an enciphered buffer never stay behind in released memory.
void Wipe(std::vector<uint8_t>& data) noexcept {
    if (!data.empty()) ::explicit_bzero(data.data(), data.size());
}

// A block of the shared manager, wiped (when asked) and released unless handed on.
class Block {
public:
    explicit Block(int64_t size, bool wipe) : FSize(size), FWipe(wipe) {
        FData = static_cast<char*>(MemoryManager().GetMem(size));
    }
    ~Block() {
        if (FData == nullptr) return;
        if (FWipe) ::explicit_bzero(FData, static_cast<size_t>(FSize));
        try {
            MemoryManager().FreeAndNilMem(FData);
        } catch (...) {
        }
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    char* Data() const { return FData; }
    char* Release() noexcept {
        char* data = FData;
        FData = nullptr;
        return data;
    }

private:
    char* FData = nullptr;
    int64_t FSize;
    bool FWipe;
};

void FreeBuffer(char*& buffer) {
    void* p = buffer;
    MemoryManager().FreeAndNilMem(p);
    buffer = nullptr;
}

// Decompresses `size` bytes behind the uncompressed size word into a new
// block; nil when they do not decompress to exactly the stored size. The
// stored size only bounds the output, which grows as the data decompress: a
// damaged size word never takes memory by itself, and a size that does not
// match the data is refused rather than handed on.
char* DecompressToBlock(uint8_t algorithm, const uint8_t* packed, int32_t size, int32_t& outSize, bool wipe,
                        int32_t maxSize) {
    const auto storedSize = static_cast<int32_t>(ReadUInt32LE(packed));
    outSize = 0;
    if (storedSize > maxSize) return nullptr;
    outSize = storedSize;
    std::vector<uint8_t> plain;
    const bool ok = DecompressBuffer(algorithm, packed + WordSize, size - WordSize, plain, outSize);
    if (!ok || outSize <= 0 || outSize != storedSize || plain.size() != static_cast<size_t>(storedSize)) {
        if (wipe) Wipe(plain);
        outSize = 0;
        return nullptr;
    }
    Block result(outSize, false);
    std::memcpy(result.Data(), plain.data(), static_cast<size_t>(outSize));
    if (wipe) Wipe(plain);
    return result.Release();
}

// Deciphers a copy of the bytes after the checksum and compares the checksum;
// nil (nothing kept) on a mismatch or a cipher failure.
char* DecipheredCopy(const TQRDCryptoInfo& info, char* buffer, int32_t size) {
    const int32_t dataSize = size - WordSize;
    Block copy(dataSize, true);
    std::memcpy(copy.Data(), buffer + WordSize, static_cast<size_t>(dataSize));
    try {
        QRDCrypto::DecryptBuffer(info, copy.Data(), dataSize);
    } catch (...) {
        return nullptr;
    }
    if (Checksum(copy.Data(), dataSize) != ReadUInt32LE(Bytes(buffer))) return nullptr;
    return copy.Release();
}

}  // namespace

void PackBuffer(const TQRDCryptoInfo& CryptoInfo, uint8_t CompressionAlgorithm, uint8_t CompressionMode,
                char* InBuffer, int32_t InSize, char*& OutBuffer, int32_t& OutSize) {
    Validate(CryptoInfo, CompressionAlgorithm, CompressionMode, PackCodes);
    const bool ciphered = CryptoInfo.CryptoAlgorithm != craNone;
    if ((CompressionAlgorithm == qcaNone && !ciphered) || InSize <= 0 || InBuffer == nullptr) {
        OutBuffer = InBuffer;
        OutSize = InSize;
        return;
    }
    if (CompressionAlgorithm != qcaNone) {
        std::vector<uint8_t> packed;
        int32_t packedSize = 0;
        if (!CompressBuffer(CompressionAlgorithm, CompressionMode, InBuffer, InSize, packed, packedSize) ||
            packedSize <= 0)
            return;
        const int32_t head = ciphered ? 2 * WordSize : WordSize;
        Block result(int64_t{packedSize} + head, false);
        uint8_t* out = Bytes(result.Data());
        WriteUInt32LE(out + head - WordSize, static_cast<uint32_t>(InSize));
        std::memcpy(out + head, packed.data(), static_cast<size_t>(packedSize));
        if (ciphered) {
            Wipe(packed);
            WriteUInt32LE(out, Checksum(out + WordSize, packedSize + WordSize));
            QRDCrypto::EncryptBuffer(CryptoInfo, out + WordSize, packedSize + WordSize);
        }
        OutSize = packedSize + head;
        OutBuffer = result.Release();
        return;
    }
    Block result(int64_t{InSize} + WordSize, false);
    uint8_t* out = Bytes(result.Data());
    WriteUInt32LE(out, Checksum(InBuffer, InSize));
    std::memcpy(out + WordSize, InBuffer, static_cast<size_t>(InSize));
    QRDCrypto::EncryptBuffer(CryptoInfo, out + WordSize, InSize);
    OutSize = InSize + WordSize;
    OutBuffer = result.Release();
}

bool UnpackBuffer(const TQRDCryptoInfo& CryptoInfo, uint8_t CompressionAlgorithm, uint8_t CompressionMode,
                  char*& Buffer, int32_t& BufferSize, int32_t MaxSize, int64_t* StoredSize) {
    Validate(CryptoInfo, CompressionAlgorithm, CompressionMode, UnpackCodes);
    if (StoredSize != nullptr) *StoredSize = -1;
    if (BufferSize <= 0 || Buffer == nullptr) {
        // The buffer is replaced by nil; a block handed in empty is released
        // rather than lost.
        if (Buffer != nullptr) FreeBuffer(Buffer);
        Buffer = nullptr;
        BufferSize = 0;
        return true;
    }
    const bool ciphered = CryptoInfo.CryptoAlgorithm != craNone;
    if (CompressionAlgorithm == qcaNone && !ciphered) return true;

    if (CompressionAlgorithm != qcaNone && ciphered) {
        if (BufferSize <= 2 * WordSize) return false;
        const int32_t storedSize = BufferSize;
        char* copy = DecipheredCopy(CryptoInfo, Buffer, storedSize);
        FreeBuffer(Buffer);
        BufferSize = 0;
        if (copy == nullptr) return false;
        if (StoredSize != nullptr) *StoredSize = ReadUInt32LE(Bytes(copy));
        int32_t plainSize = 0;
        char* plain = DecompressToBlock(CompressionAlgorithm, Bytes(copy), storedSize - WordSize, plainSize, true, MaxSize);
        ::explicit_bzero(copy, static_cast<size_t>(storedSize - WordSize));
        FreeBuffer(copy);
        if (plain == nullptr) return false;
        Buffer = plain;
        BufferSize = plainSize;
        return true;
    }

    if (CompressionAlgorithm != qcaNone) {
        if (BufferSize < WordSize) return false;
        if (StoredSize != nullptr) *StoredSize = ReadUInt32LE(Bytes(Buffer));
        int32_t plainSize = 0;
        char* plain = DecompressToBlock(CompressionAlgorithm, Bytes(Buffer), BufferSize, plainSize, false, MaxSize);
        FreeBuffer(Buffer);
        BufferSize = 0;
        if (plain == nullptr) return false;
        Buffer = plain;
        BufferSize = plainSize;
        return true;
    }

    if (BufferSize <= WordSize) return false;
    char* copy = DecipheredCopy(CryptoInfo, Buffer, BufferSize);
    if (copy == nullptr) return false;  // the input stays
    FreeBuffer(Buffer);
    Buffer = copy;
    BufferSize -= WordSize;
    return true;
}

}  // namespace qrd
