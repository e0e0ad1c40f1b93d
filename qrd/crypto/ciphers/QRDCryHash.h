#pragma once
// Hash classes of the cipher library: the block-hash base with its 256-bit
// bit counter, the MD4-family padding, and RIPEMD-128 and RIPEMD-256.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "qrd/crypto/ciphers/QRDCryFmt.h"
#include "qrd/crypto/ciphers/QRDCryUtil.h"

namespace qrd {

class TCryHash;

// Descriptor of a hash class: given name, factory, digest and block size,
// and the class functions that hash in one call through a fresh instance.
struct TCryHashClass : TCryClass {
    int32_t DigestSize = 0;
    int32_t BlockSize = 0;

    // A new hash of the class (nullptr when the class has no factory).
    std::unique_ptr<TCryHash> CreateHash() const;

    // Init, Calc over the bytes, Done; the digest rendered in Format
    // (nullptr: the raw bytes). The instance is wiped when freed.
    std::string CalcBuffer(const void* Buffer, int32_t BufferSize,
                           const TCryFormatClass* Format = nullptr) const;
    std::string CalcBinary(std::string_view Data, const TCryFormatClass* Format = nullptr) const;

    // Digests of Data, the counter (0, 1, ...) as 4 big-endian bytes and
    // Seed, concatenated and cut to MaskSize bytes. MGF1 has no seed.
    std::string KDF2(const void* Data, int32_t DataSize, const void* Seed, int32_t SeedSize,
                     int32_t MaskSize) const;
    std::string KDF2(std::string_view Data, std::string_view Seed, int32_t MaskSize) const;
    std::string MGF1(const void* Data, int32_t DataSize, int32_t MaskSize) const;
    std::string MGF1(std::string_view Data, int32_t MaskSize) const;

    // Mask byte i is the xor of all bytes of the digest of: i (4 bytes
    // big-endian), the mask bytes before it, Index, the seed's length, the
    // seed, the data's length, the data (numbers 4 bytes big-endian).
    // MGFx has no seed.
    std::string KDFx(const void* Data, int32_t DataSize, const void* Seed, int32_t SeedSize,
                     int32_t MaskSize, uint32_t Index) const;
    std::string KDFx(std::string_view Data, std::string_view Seed, int32_t MaskSize,
                     uint32_t Index) const;
    std::string MGFx(const void* Data, int32_t DataSize, int32_t MaskSize, uint32_t Index) const;
    std::string MGFx(std::string_view Data, int32_t MaskSize, uint32_t Index) const;
};

// Base of the block hashes: collects input into blocks and counts its bits.
// Its own block transform, reset and finish do nothing, it has no digest and
// both of its sizes are 0.
class TCryHash : public TCryObject {
public:
    TCryHash() = default;
    ~TCryHash() override;

    static const TCryHashClass* ClassRef();
    const TCryClass& ClassType() const override;
    const TCryHashClass& HashClass() const;

    int32_t DigestSize() const { return HashClass().DigestSize; }
    int32_t BlockSize() const { return HashClass().BlockSize; }

    // The first padding byte; 0 stands for 0x80.
    uint8_t PaddingByte() const noexcept { return FPaddingByte; }
    void SetPaddingByte(uint8_t Value) noexcept { FPaddingByte = Value; }

    // Starts a message: a fresh zeroed block, bit counter 0, initial state.
    void Init();
    // Adds DataSize bytes. DataSize <= 0 does nothing; otherwise the hash
    // must be initialised.
    virtual void Calc(const void* Data, int32_t DataSize);
    // Pads and finishes the digest; the pending block is wiped and released.
    // The MD4 family raises "Hash must be initialized" when not initialised.
    void Done();
    // The digest bytes (DigestSize of them), or nullptr.
    virtual const uint8_t* Digest();
    // The digest rendered in Format (nullptr: the raw bytes).
    virtual std::string DigestStr(const TCryFormatClass* Format = nullptr);

protected:
    virtual void TransformBlock(const uint8_t* Block);
    virtual void ResetDigest();
    virtual void FinishDigest();

    uint32_t FCount[8] = {};             // bits processed, least significant word first
    std::unique_ptr<uint8_t[]> FBuffer;  // the pending block while initialised
    int32_t FBufferSize = 0;             // the block size while initialised, else 0
    int32_t FBufferIndex = 0;            // bytes pending in FBuffer
    uint8_t FPaddingByte = 0;

private:
    void AddBits(int32_t DataSize);
    void ReleaseBuffer() noexcept;
};

// MD4-family base: 64-byte blocks, a chaining state of 32-bit words, the
// padding with a little-endian 64-bit bit count, a 16-byte digest.
class THashBaseMD4 : public TCryHash {
public:
    ~THashBaseMD4() override;

    static const TCryHashClass* ClassRef();
    const TCryClass& ClassType() const override;

    // The state words as little-endian bytes, in order.
    const uint8_t* Digest() override;

protected:
    void ResetDigest() override;
    void FinishDigest() override;

    uint32_t FDigest[8] = {};

private:
    uint8_t FDigestBytes[32] = {};
};

class THash_RipeMD128 : public THashBaseMD4 {
public:
    static const TCryHashClass* ClassRef();
    const TCryClass& ClassType() const override;

protected:
    void TransformBlock(const uint8_t* Block) override;
};

class THash_RipeMD256 : public THashBaseMD4 {
public:
    static const TCryHashClass* ClassRef();
    const TCryClass& ClassType() const override;

protected:
    void TransformBlock(const uint8_t* Block) override;
    void ResetDigest() override;
};

}  // namespace qrd
