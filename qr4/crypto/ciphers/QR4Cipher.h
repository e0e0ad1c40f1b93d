#pragma once
// TCipher: the abstract block cipher of the cipher library. It owns the block-sized
// work areas and the key schedule, keys itself from raw key bytes or from a password
// through a hash class, runs the eight block modes over buffers, byte strings,
// streams and files, computes message authentication codes and serves as a link of
// a protection chain. An algorithm class supplies only its sizes, its key schedule
// and the enciphering and deciphering of one block in place; one that can keep
// several blocks in flight also overrides the multi-block forms the modes hand runs to.
//
// The bytes these modes produce are stored in format-4 files (pages, headers,
// backups): every step that touches data is part of that format.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/Stream.h"
#include "platform/text/Exception.h"
#include "qr4/crypto/ciphers/QR4CryUtil.h"
#include "qr4/crypto/ciphers/QR4Hash.h"

namespace qr4 {

// The block mode. The last three only advance the feedback register and never
// write output.
enum TCipherMode : uint8_t { cmCTS, cmCBC, cmCFB, cmOFB, cmECB, cmCTSMAC, cmCBCMAC, cmCFBMAC };

// Error codes of ECipherException.
inline constexpr int32_t CipherErrorKeySize = 1;
inline constexpr int32_t CipherErrorNotInitialized = 3;
inline constexpr int32_t CipherErrorMACMode = 4;

// The cipher library's own cipher errors.
class ECipherException : public platform::Exception {
public:
    ECipherException(int32_t errorCode, std::u16string message);
    int32_t ErrorCode;
};

class TCipher;

// A class reference of a cipher class: its name, its sizes and what the class itself
// answers (known answer, self test, a new instance).
struct TCipherClass {
    std::string_view Name;
    int32_t BufSize;   // block bytes
    int32_t KeySize;   // largest key in bytes
    int32_t UserSize;  // key schedule bytes
    const uint8_t* KnownAnswerData;  // 32 bytes
    TCipher* (*NewInstance)();       // an unkeyed instance with no references yet

    void GetSizes(int32_t& ABufSize, int32_t& AKeySize, int32_t& AUserSize) const;
    int32_t MaxKeySize() const { return KeySize; }
    const uint8_t* KnownAnswer() const { return KnownAnswerData; }
    // Creates a cipher of the class; a non-empty password keys it through InitKey.
    TRef<TCipher> Create(const std::string& Password = {}, TProtection* AProtection = nullptr) const;
    // Keys an instance with the class name, enciphers the library's 32-byte test
    // buffer (HashTestBuffer) in cmCTS, compares with KnownAnswer, then deciphers and compares with the buffer.
    bool SelfTest() const;
};

class TCipher : public TProtection {
public:
    ~TCipher() override;

    std::string_view ClassName() const override { return CipherClass().Name; }
    // The class reference of the object's most derived class.
    virtual const TCipherClass& CipherClass() const = 0;

    TCipherMode Mode() const { return FMode; }
    void SetMode(TCipherMode Value) { FMode = Value; }
    // The key hash object, created from HashClass when missing.
    THash* Hash();
    THashClass HashClass() const { return FHashClass; }
    // A new class drops the current key hash object; nil means THash_RipeMD256.
    void SetHashClass(THashClass Value);
    int32_t KeySize() const { return FKeySize; }
    int32_t BufSize() const { return FBufSize; }
    bool Initialized() const { return (FFlags & FlagInitialized) != 0; }
    bool HasHashKey() const { return (FFlags & FlagHasHashKey) != 0; }
    const uint8_t* Vector() const { return FVector.data(); }
    const uint8_t* Feedback() const { return FFeedback.data(); }
    // The work block (read only; for inspection).
    const uint8_t* Buffer() const { return FBuffer.data(); }

    // Keys the cipher with Size raw key bytes (negative counts as 0, longer keys are
    // cut to KeySize). IVector nil: the vector is the 0xFF block enciphered under the
    // key; otherwise BufSize bytes are copied from IVector.
    virtual void Init(const void* Key, int32_t Size, const void* IVector) = 0;
    // Keys the cipher from a password through the key hash.
    void InitKey(const std::string& Key, const void* IVector);
    // Restarts the feedback from the vector (the running feedback goes to the work block).
    virtual void Done();
    // Wipes the secret areas and returns to the unkeyed state.
    virtual void Protect();

    void EncodeBuffer(const void* Source, void* Dest, int32_t DataSize);
    void DecodeBuffer(const void* Source, void* Dest, int32_t DataSize);
    std::string EncodeAnsiString(const std::string& Source);
    std::string DecodeAnsiString(const std::string& Source);
    void EncodeStream(platform::TStream* Source, platform::TStream* Dest, int32_t DataSize);
    void DecodeStream(platform::TStream* Source, platform::TStream* Dest, int32_t DataSize);
    void EncodeFile(const std::string& Source, const std::string& Dest);
    void DecodeFile(const std::string& Source, const std::string& Dest);
    // The MAC of everything coded since the last reset, as text of Format.
    std::string CalcMAC(int32_t Format);

    void StartAction(TPAction Action) override;
    void FinishAction(TPAction Action) override;
    void ProcessData(void* Buffer, int32_t Size, TPAction Action) override;

    // One block in place (the algorithm's own).
    virtual void EncipherBlock(void* Data) = 0;
    virtual void DecipherBlock(void* Data) = 0;

    // Several blocks at once, as the modes hand them over; the results are those of
    // the one-block operations, which is all the base runs. An algorithm that keeps
    // several blocks in flight overrides them.
    // Count blocks in place, each on its own.
    virtual void EncipherBlocks(uint8_t* Data, int32_t Count);
    virtual void DecipherBlocks(uint8_t* Data, int32_t Count);
    // The whole blocks of cmCBC (XorFeedback false: F := Y) and cmCTS (XorFeedback
    // true: F := F xor Y), chained through the feedback register. EncipherChain reads
    // each block from Source before it writes it to Dest (the same memory or apart).
    virtual void EncipherChain(const uint8_t* Source, uint8_t* Dest, int32_t Count, bool XorFeedback);
    virtual void DecipherChain(uint8_t* Data, int32_t Count, bool XorFeedback);

protected:
    // Allocates the areas for the class's sizes and protects them.
    TCipher(const TCipherClass& Class, TProtection* AProtection);

    // Start of every Init: clears Initialized, protects, returns the clamped size.
    int32_t StartKeySetup(int32_t Size);
    // End of every Init: sets the vector and the feedback, then Initialized.
    void FinishKeySetup(const void* IVector);
    void WriteFlag(int32_t Index, bool Value);

    uint8_t* User() { return FUser.data(); }
    uint8_t* FeedbackRegister() { return FFeedback.data(); }

private:
    static constexpr int32_t FlagHasHashKey = 1;
    static constexpr int32_t FlagInitialized = 2;

    void CheckInitialized() const;
    bool IsMACMode() const { return FMode >= cmCTSMAC; }
    void EncodeBlocks(const uint8_t* src, uint8_t* dst, int32_t size);
    void DecodeBlocks(uint8_t* data, int32_t size);
    void MACBlocks(const uint8_t* src, int32_t size);
    void FinalPart(const uint8_t* src, uint8_t* dst, int32_t r);
    void ByteFeedback(const uint8_t* src, uint8_t* dst, int32_t size, bool encode);
    void DecodeCFB(const uint8_t* src, uint8_t* dst, int32_t size);
    void ShiftFeedback(uint8_t last);
    void TransformStream(platform::TStream* Source, platform::TStream* Dest, int32_t DataSize, bool Encode);
    void TransformFile(const std::string& Source, const std::string& Dest, bool Encode);
    std::string TransformString(const std::string& Source, bool Encode);

    TCipherMode FMode = cmCTS;
    TRef<THash> FHash;
    THashClass FHashClass;
    int32_t FKeySize = 0;
    int32_t FBufSize = 0;
    int32_t FUserSize = 0;
    std::vector<uint8_t> FBuffer;
    std::vector<uint8_t> FVector;
    std::vector<uint8_t> FFeedback;
    std::vector<uint8_t> FUser;
    int32_t FFlags = 0;
};

// ---- Registry of cipher classes ----------------------------------------------------

struct TCipherRegistryEntry {
    std::string Text;  // name "=" kind
    const TCipherClass* Class;
};

// False for a nil class. The entry name is Name trimmed, or else the class name
// without a leading "T" and up to its first "_"; an already registered class has its
// text replaced, otherwise the entry is appended.
bool RegisterCipherClass(const TCipherClass* Class, std::string_view Name = {}, std::string_view Kind = {});
// The registered entries in order, a copy (empty before start-up and after shut-down).
std::vector<TCipherRegistryEntry> CipherRegistry();

// Registers the ten cipher classes; shut-down frees the registry.
void QR4CipherStartUp();
void QR4CipherShutDown();

}  // namespace qr4
