#pragma once
// The hash side of the older cipher library: the abstract THash, MD4, MD5,
// RIPEMD-128/160/256/320, SHA (the first version) and SHA-1, a hash over the Square
// cipher, the checksums, the password-keying protection TMAC and the registry of hash
// classes.
//
// A hash class is represented by its class record (THashClass): its given name, its
// parent, its digest size, its known answer and a factory, with the class-level
// operations (CalcBuffer, CalcAnsiString, CalcStream, CalcFile, SelfTest).
// A protection handed to a hash is referenced by it: the caller holds it through a
// TRef, so the hash's release never frees it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qr4/crypto/ciphers/QR4Protection.h"

namespace qr4 {

class THash;
struct THashClassRec;
using THashClass = const THashClassRec*;

struct THashClassRec {
    std::string_view ClassName;
    THashClass Parent;
    int32_t DigestKeySize;
    THash* (*Create)(TProtection* AProtection);
    // The digest of the library's 32-byte test buffer (DigestKeySize bytes).
    const uint8_t* KnownAnswer;

    bool InheritsFrom(THashClass Other) const;
    // One digest of the data as text of the given text format.
    std::string CalcBuffer(const void* Buffer, int32_t BufferSize, TProtection* Protection, int32_t Format) const;
    std::string CalcAnsiString(const std::string& Data, TProtection* Protection, int32_t Format) const;
    // StreamSize < 0 hashes the whole stream from position 0.
    std::string CalcStream(platform::TStream* Stream, int32_t StreamSize, TProtection* Protection,
                           int32_t Format) const;
    std::string CalcFile(const std::string& FileName, TProtection* Protection, int32_t Format) const;
    bool SelfTest() const;
};

// The library's 32-byte test buffer: the bytes 0x00 to 0x1F.
extern const uint8_t HashTestBuffer[32];

class THash : public TProtection {
public:
    explicit THash(TProtection* AProtection) : TProtection(AProtection) {}

    std::string_view ClassName() const override;
    virtual THashClass ClassType() const;
    static THashClass Class();

    void StartAction(TPAction Action) override;
    void FinishAction(TPAction Action) override;
    void ProcessData(void* Buffer, int32_t Size, TPAction Action) override;

    virtual void Init();
    virtual void Calc(const void* Data, int32_t DataSize);
    virtual void Done();
    virtual uint8_t* DigestKey();
    int32_t DigestKeySize() const { return ClassType()->DigestKeySize; }
    std::string DigestStr(int32_t Format);

protected:
    // Hands the digest to the protection: the start side after Init, the finish side
    // after Done.
    void ProtectDigest(bool FinishSide);
    // Refuses a nil Data with a positive DataSize with the engine's nil-buffer error
    // (10705), as the cipher buffers do.
    static void CheckCalcData(const void* Data, int32_t DataSize);
};

// ---- MD4 family --------------------------------------------------------------------

class THash_MD4 : public THash {
public:
    explicit THash_MD4(TProtection* AProtection) : THash(AProtection) {}
    ~THash_MD4() override;
    THashClass ClassType() const override;
    static THashClass Class();

    void Init() override;
    void Calc(const void* Data, int32_t DataSize) override;
    void Done() override;
    uint8_t* DigestKey() override;
    // One 64-byte block into the chaining words.
    virtual void CompressBlock(const uint8_t* Block);

protected:
    virtual void SetStartWords();
    // SHA and SHA-1 store the length and the digest words big-endian.
    virtual bool BigEndianWords() const { return false; }

    uint64_t FCount = 0;
    uint8_t FBuffer[64] = {};
    uint32_t FDigest[10] = {};
};

class THash_MD5 : public THash_MD4 {
public:
    using THash_MD4::THash_MD4;
    THashClass ClassType() const override;
    static THashClass Class();
    void CompressBlock(const uint8_t* Block) override;
};

class THash_RipeMD128 : public THash_MD4 {
public:
    using THash_MD4::THash_MD4;
    THashClass ClassType() const override;
    static THashClass Class();
    void CompressBlock(const uint8_t* Block) override;
};

class THash_RipeMD160 : public THash_MD4 {
public:
    using THash_MD4::THash_MD4;
    THashClass ClassType() const override;
    static THashClass Class();
    void CompressBlock(const uint8_t* Block) override;
};

class THash_RipeMD256 : public THash_MD4 {
public:
    using THash_MD4::THash_MD4;
    THashClass ClassType() const override;
    static THashClass Class();
    void CompressBlock(const uint8_t* Block) override;

protected:
    void SetStartWords() override;
};

class THash_RipeMD320 : public THash_MD4 {
public:
    using THash_MD4::THash_MD4;
    THashClass ClassType() const override;
    static THashClass Class();
    void CompressBlock(const uint8_t* Block) override;
};

class THash_SHA : public THash_RipeMD160 {
public:
    using THash_RipeMD160::THash_RipeMD160;
    THashClass ClassType() const override;
    static THashClass Class();
    void CompressBlock(const uint8_t* Block) override;

protected:
    bool BigEndianWords() const override { return true; }
    // The SHA-1 expansion (one-bit rotation of the expanded words).
    bool FRotate = false;
};

class THash_SHA1 : public THash_SHA {
public:
    explicit THash_SHA1(TProtection* AProtection) : THash_SHA(AProtection) { FRotate = true; }
    THashClass ClassType() const override;
    static THashClass Class();
    void Init() override;
};

// ---- Square hash -------------------------------------------------------------------

class THash_Square : public THash {
public:
    explicit THash_Square(TProtection* AProtection) : THash(AProtection) {}
    ~THash_Square() override;
    THashClass ClassType() const override;
    static THashClass Class();

    void Init() override;
    void Calc(const void* Data, int32_t DataSize) override;
    void Done() override;
    uint8_t* DigestKey() override { return FDigest; }

private:
    void CompressBlock(const uint8_t* Block);

    int32_t FCount = 0;
    uint8_t FBuffer[16] = {};
    uint8_t FDigest[16] = {};
};

// ---- Checksums ---------------------------------------------------------------------

class TChecksum : public THash {
public:
    using THash::THash;
    THashClass ClassType() const override;
    static THashClass Class();
};

class THash_XOR16 : public TChecksum {
public:
    using TChecksum::TChecksum;
    ~THash_XOR16() override;
    THashClass ClassType() const override;
    static THashClass Class();
    void Init() override;
    void Calc(const void* Data, int32_t DataSize) override;
    uint8_t* DigestKey() override { return FCRCBytes; }

protected:
    void SetCRC(uint16_t Value);
    uint16_t CRC() const;

private:
    // FCRC in memory order (little-endian).
    uint8_t FCRCBytes[2] = {};
};

class THash_XOR32 : public TChecksum {
public:
    using TChecksum::TChecksum;
    ~THash_XOR32() override;
    THashClass ClassType() const override;
    static THashClass Class();
    void Init() override;
    void Calc(const void* Data, int32_t DataSize) override;
    uint8_t* DigestKey() override { return FCRCBytes; }

protected:
    void SetCRC(uint32_t Value);
    uint32_t CRC() const;

private:
    uint8_t FCRCBytes[4] = {};
};

class THash_CRC32 : public THash_XOR32 {
public:
    using THash_XOR32::THash_XOR32;
    THashClass ClassType() const override;
    static THashClass Class();
    void Init() override;
    void Calc(const void* Data, int32_t DataSize) override;
    void Done() override;
};

class THash_CRC16_CCITT : public THash_XOR16 {
public:
    using THash_XOR16::THash_XOR16;
    THashClass ClassType() const override;
    static THashClass Class();
    void Init() override;
    void Calc(const void* Data, int32_t DataSize) override;
};

class Thash_CRC16_Standard : public THash_XOR16 {
public:
    using THash_XOR16::THash_XOR16;
    THashClass ClassType() const override;
    static THashClass Class();
    void Calc(const void* Data, int32_t DataSize) override;
};

// ---- TMAC --------------------------------------------------------------------------

// Keys a hash with a password: the hash starts from its start values XORed with the
// password's digest.
class TMAC : public TProtection {
public:
    TMAC(const std::string& Password, TProtection* AProtection);
    ~TMAC() override;
    std::string_view ClassName() const override { return "TMAC"; }

    virtual void KeyHash(THash* Hash);
    virtual void SealDigest(THash* Hash);

private:
    std::string FPassword;
};

// ---- Registry ----------------------------------------------------------------------

struct THashRegistryEntry {
    std::string Text;  // name "=" kind
    THashClass Class;
};

// Registers a class under a name and a kind; false for a nil class. A blank name
// becomes the class name without "T" and without everything up to its first "_".
bool RegisterHashClass(THashClass Class, std::string_view Name, std::string_view Kind);
// The registered classes in registration order (a copy).
std::vector<THashRegistryEntry> HashRegistry();

// Registers the library's hash classes in their fixed order; shut-down frees the registry.
void QR4HashStartUp();
void QR4HashShutDown();

}  // namespace qr4
