#pragma once
// The pseudo-random generators of the cipher library: TRandom, a 32-bit linear
// congruential generator, and TRandom_LFSR, a byte-wise linear feedback shift
// register of 32 to 2032 bits. Both are protections: a chained protection scrambles
// their output, and they serve as a keystream link of a protection chain.
//
// No secret comes from these generators: the crypto adapter takes its random bytes
// from the operating system. Their exact output is part of no file; only the State
// text and the stream form below are formats.
//
// Generators are created through Create (sized and seeded like a virtual constructor)
// and held through TRef.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/os/Stream.h"
#include "platform/text/Exception.h"
#include "qr4/crypto/ciphers/QR4Protection.h"

namespace qr4 {

// Errors of the generators' state text; they carry only a message.
class ERandom : public platform::Exception {
public:
    using Exception::Exception;
    explicit ERandom(std::string_view ansiText);
};

// The basic seed every generator starts with: a fixed constant of this library.
inline constexpr int32_t DefaultBasicSeed = 0x2F6B91C5;

class TRandom : public TProtection {
public:
    // A generator with Size set from ASize; when ASize > 0 it is seeded from the clock
    // (ARandomize) or else from the password's bytes (an empty password: the basic seed).
    static TRef<TRandom> Create(const std::string& APassword, int32_t ASize, bool ARandomize,
                                TProtection* AProtection);
    // The register and the password are wiped.
    ~TRandom() override;

    std::string_view ClassName() const override { return "TRandom"; }

    // ABuffer with ASize > 0: seed from its bytes; ASize < 0: from the clock; otherwise
    // from the basic seed alone.
    virtual void Seed(const void* ABuffer, int32_t ASize);
    // Fills ASize bytes with generator output.
    virtual void Buffer(void* ABuffer, int32_t ASize);
    // ARange 0: the raw value; ARange > 0: 0..ARange; ARange < 0: -|ARange|..|ARange|.
    virtual int32_t Int(int32_t ARange);

    // The short class name, the length of the wrapped state text as 4 upper-case
    // hexadecimal digits, CR LF, and the state text in lines of 64 characters.
    virtual void SaveToStream(platform::TStream* Stream);
    // Raises the platform's silent abort when the stream holds another class's name.
    virtual void LoadFromStream(platform::TStream* Stream);
    void SaveToFile(const std::string& FileName);
    void LoadFromFile(const std::string& FileName);

    int32_t Count() const { return FCount; }
    void SetCount(int32_t Value) { FCount = Value; }
    int32_t Size() const { return FSize; }
    virtual void SetSize(int32_t Value);
    int32_t BasicSeed() const { return FBasicSeed; }
    void SetBasicSeed(int32_t Value) { FBasicSeed = Value; }
    // The state as MIME Base 64 text, and its reverse.
    std::string State() { return GetState(); }
    virtual std::string GetState();
    virtual void SetState(const std::string& Value);

    // The generator as a link of a protection chain: reseeded around every action,
    // the data XORed with its output.
    void StartAction(TPAction Action) override;
    void FinishAction(TPAction Action) override;
    void ProcessData(void* Buffer, int32_t Size, TPAction Action) override;

protected:
    TRandom(const std::string& APassword, TProtection* AProtection);
    // The sizing and seeding of Create.
    void Setup(int32_t ASize, bool ARandomize);
    // Passes bytes through the chained protection with paScramble.
    void Scramble(void* Data, int32_t Size);
    // Two filler bytes that open every state.
    static std::string StateFiller();
    // Appends the check and the flags (enciphering the bytes before the flags when a
    // protection is attached) and returns the text.
    std::string FinishState(std::string& Data);
    // The checked bytes of a state text, without check and flags.
    std::string OpenState(const std::string& Value);
    [[noreturn]] static void RaiseInvalidData();

    int32_t FCount = 0;
    int32_t FSize = -1;
    int32_t FBasicSeed = DefaultBasicSeed;

private:
    void SeedForAction(TPAction Action);

    int32_t FRegister = 0;
    std::string FPassword;
};

class TRandom_LFSR : public TRandom {
public:
    static TRef<TRandom_LFSR> Create(const std::string& APassword, int32_t ASize, bool ARandomize,
                                     TProtection* AProtection);
    ~TRandom_LFSR() override;

    std::string_view ClassName() const override { return "TRandom_LFSR"; }

    void Seed(const void* ABuffer, int32_t ASize) override;
    // Fills the buffer from its last byte towards its first.
    void Buffer(void* ABuffer, int32_t ASize) override;
    // Below 1 means 128; otherwise the largest table size not above Value (values below
    // 32 take 128). A change rebuilds the feedback table and seeds from the basic seed.
    void SetSize(int32_t Value) override;
    std::string GetState() override;
    void SetState(const std::string& Value) override;

    // The index of the last register byte in use (Size / 8 - 1).
    int32_t Last() const { return FLast; }
    // The feedback table entry of a byte value.
    uint16_t TableEntry(uint8_t Value) const { return FTable[Value]; }

    // The register sizes in bits and their feedback bytes, smallest first.
    static constexpr int32_t SizeTableCount = 34;
    static int32_t TableSize(int32_t Row);
    static uint8_t TableFeedback(int32_t Row);

private:
    TRandom_LFSR(const std::string& APassword, TProtection* AProtection);
    using TStepFunc = void (TRandom_LFSR::*)(uint8_t* Dest, int32_t Size);

    void BuildTable(uint8_t Feedback);
    // The general stepping routine and the one for 16 register bytes (same results).
    void Step(uint8_t* Dest, int32_t Size);
    void Step128(uint8_t* Dest, int32_t Size);

    int32_t FPtr = 0;
    int32_t FLast = 0;
    uint16_t FTable[256] = {};
    uint8_t FRegister[256] = {};
    TStepFunc FFunc = &TRandom_LFSR::Step;
};

// The unit keeps no process-wide generator; kept for the start-up order.
void QR4RngStartUp();
void QR4RngShutDown();

}  // namespace qr4
