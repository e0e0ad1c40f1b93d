#pragma once
// Seedable pseudo-random generators that are also protection objects (they
// encode data by xoring it with their output): TRandom, a 32-bit generator,
// and TRandom_LFSR, a byte-wise linear-feedback shift register of 32 to 2032
// bits. Not for key material: the engine takes its random bytes from the
// operating system.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/os/Stream.h"
#include "platform/text/Exception.h"
#include "qrd/crypto/ciphers/QRDCryProtection.h"

namespace qrd {

class ERandom : public platform::Exception {
public:
    using platform::Exception::Exception;
};

// The fixed value mixed into every seeding unless BasicSeed is changed.
inline constexpr int32_t DefaultBasicSeed = 0x5A3C96E1;

class TRandom : public TProtection {
public:
    // A generator with the protection object behind it; when ASize > 0 it is
    // seeded from the clock (ARandomize) or from the password.
    static std::shared_ptr<TRandom> Create(const std::string& APassword, int ASize, bool ARandomize,
                                           std::shared_ptr<TProtection> AProtection);

    // Use Create: the constructor leaves the generator unsized and unseeded.
    TRandom(const std::string& APassword, std::shared_ptr<TProtection> AProtection);
    // Wipes the password and the register.
    ~TRandom() override;

    std::string_view ClassName() const override;

    // Sizes the register (the base generator is always 32 bits).
    virtual void AssignSize(int Value);
    // The generator's state as Base64 text, and its reverse.
    virtual std::string BuildStateText();
    virtual void ApplyStateText(const std::string& Value);
    // ABuffer with ASize > 0: seed from those bytes; ASize < 0: from the
    // clock; otherwise from BasicSeed alone.
    virtual void Seed(const void* ABuffer, int ASize);
    // Fills ASize bytes with generator output.
    virtual void Buffer(void* ABuffer, int ASize);
    // A value in 0..ARange (ARange > 0), -|ARange|..|ARange| (ARange < 0) or
    // any value (ARange = 0).
    virtual int32_t Int(int32_t ARange);
    // The class's short name, the length of the state text as 4 hex digits,
    // CR LF and the state text in lines of 64 characters.
    virtual void SaveToStream(platform::TStream& Stream);
    // Raises platform::EAbort when the stream holds another generator class.
    virtual void LoadFromStream(platform::TStream& Stream);
    void SaveToFile(const std::string& FileName);
    void LoadFromFile(const std::string& FileName);

    std::string State() { return BuildStateText(); }
    void SetState(const std::string& Value) { ApplyStateText(Value); }

    int32_t Count() const { return FCount; }
    void SetCount(int32_t Value) { FCount = Value; }
    int32_t Size() const { return FSize; }
    int32_t BasicSeed() const { return FBasicSeed; }
    void SetBasicSeed(int32_t Value) { FBasicSeed = Value; }

    // The protection role: reseed around every action and xor the data with
    // generator output.
    void BeginAction(TPAction Action) override;
    void EndAction(TPAction Action) override;
    void ProcessBuffer(void* Buffer, int Size, TPAction Action) override;

protected:
    // Sizes and seeds a new generator as Create describes.
    void Setup(int ASize, bool ARandomize);
    // Passes bytes through the chained protection with paScramble.
    void Scramble(void* Data, int Size);
    // Appends the checksum and the flags to the state bytes (encoding them by
    // the chained protection first, when there is one) and makes the text.
    std::string FinishStateText(std::string& Data);
    // The state bytes of a text, checked, without checksum and flags.
    std::string OpenStateText(const std::string& Value);
    // Two bytes of noise that open every state.
    static std::string StateNoise();
    [[noreturn]] static void RaiseInvalidData();

    int32_t FSize = -1;
    int32_t FCount = 0;
    int32_t FBasicSeed = DefaultBasicSeed;

private:
    void Reseed(TPAction Action);

    uint32_t FRegister = 0;
    std::string FPassword;
};

class TRandom_LFSR : public TRandom {
public:
    static std::shared_ptr<TRandom_LFSR> Create(const std::string& APassword, int ASize, bool ARandomize,
                                                std::shared_ptr<TProtection> AProtection);

    TRandom_LFSR(const std::string& APassword, std::shared_ptr<TProtection> AProtection);
    ~TRandom_LFSR() override;

    std::string_view ClassName() const override;

    // Value < 1 means 128; otherwise the longest supported length not above
    // Value (128 bits below 32). Reseeds from BasicSeed.
    void AssignSize(int Value) override;
    std::string BuildStateText() override;
    void ApplyStateText(const std::string& Value) override;
    void Seed(const void* ABuffer, int ASize) override;
    void Buffer(void* ABuffer, int ASize) override;

    // Index of the last register byte (register length / 8 - 1).
    int32_t Last() const { return FLast; }
    // Whether the routine dedicated to 128 bits is in use.
    bool UsesRoutine128() const { return FFunc == &TRandom_LFSR::Generate128; }

    // The supported register lengths in bits, shortest first.
    static constexpr int LengthCount = 34;
    static int RegisterLength(int Row);

private:
    using TGenerator = void (TRandom_LFSR::*)(uint8_t* Dest, int Size);

    void Generate(uint8_t* Dest, int Size);
    void Generate128(uint8_t* Dest, int Size);
    void BuildTable(uint8_t Taps);

    int32_t FPtr = 0;
    int32_t FLast = 0;
    uint16_t FTable[256] = {};
    uint8_t FRegister[256] = {};
    TGenerator FFunc = &TRandom_LFSR::Generate;
};

}  // namespace qrd
