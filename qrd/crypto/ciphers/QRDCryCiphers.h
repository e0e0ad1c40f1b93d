#pragma once
// The concrete block ciphers of the cipher library: four published ciphers
// (Rijndael, Twofish, Blowfish, Square), single DES, and the library's own
// double and triple DES compositions. Each class supplies its context, its key
// setup and the one-block transforms; the modes, the vector and the work area
// are the base's. Every key schedule lives in the base's work area (FUser) in
// the layout the common cores write.
//
// Class tree:
//   TCryCipher > TCipher_Blowfish, TCipher_Twofish, TCipher_Rijndael,
//                TCipher_Square, TCipher_1DES
//   TCipher_1DES > TCipher_2DES > TCipher_2DDES
//   TCipher_1DES > TCipher_3DES > TCipher_3DDES, TCipher_3TDES

#include <cstdint>

#include "qrd/crypto/ciphers/QRDCryCipher.h"

namespace qrd {

// Blowfish, 8-byte block; schedule: the four S-boxes, then the P-array.
class TCipher_Blowfish : public TCryCipher {
public:
    TCipher_Blowfish();
    static const TCryCipherClass* ClassRef();
    const TCryClass& ClassType() const override;

    void EncodeBlock(const void* source, void* dest, int32_t size) override;
    void DecodeBlock(const void* source, void* dest, int32_t size) override;

protected:
    // Every key byte counts (cyclically over the P-array); an empty key skips
    // the key xoring.
    void SetupKey(const void* key, int32_t size) override;
};

// Twofish, 16-byte block; schedule: 40 subkeys, then four key tables.
class TCipher_Twofish : public TCryCipher {
public:
    TCipher_Twofish();
    static const TCryCipherClass* ClassRef();
    const TCryClass& ClassType() const override;

    void EncodeBlock(const void* source, void* dest, int32_t size) override;
    void DecodeBlock(const void* source, void* dest, int32_t size) override;

protected:
    // The first min(size, 32) bytes, zero-padded to 16, 24 or 32.
    void SetupKey(const void* key, int32_t size) override;
};

// AES (Rijndael with a 16-byte block); schedule: encryption round keys in
// the first 240 bytes, decryption round keys in the second 240.
class TCipher_Rijndael : public TCryCipher {
public:
    TCipher_Rijndael();
    static const TCryCipherClass* ClassRef();
    const TCryClass& ClassType() const override;

    // 10, 12 or 14 after SetupKey (0 before the first key).
    int32_t Rounds() const noexcept { return FRounds; }

    void EncodeBlock(const void* source, void* dest, int32_t size) override;
    void DecodeBlock(const void* source, void* dest, int32_t size) override;
    // Several blocks in flight where no chain runs between them.
    void EncodeBlocks(const uint8_t* source, uint8_t* dest, int32_t count) override;
    void DecodeBlocks(const uint8_t* source, uint8_t* dest, int32_t count) override;
    void EncodeChain(uint8_t* data, int32_t count, bool xorFeedback) override;
    void DecodeChain(uint8_t* data, int32_t count, bool xorFeedback) override;

protected:
    // Rounds 10 for up to 16 bytes, 12 up to 24, else 14; the key is
    // zero-padded and bytes beyond 32 are ignored.
    void SetupKey(const void* key, int32_t size) override;

private:
    int32_t FRounds = 0;
};

// Square, 16-byte block and key, 8 rounds.
class TCipher_Square : public TCryCipher {
public:
    TCipher_Square();
    static const TCryCipherClass* ClassRef();
    const TCryClass& ClassType() const override;

    void EncodeBlock(const void* source, void* dest, int32_t size) override;
    void DecodeBlock(const void* source, void* dest, int32_t size) override;

protected:
    // The first min(size, 16) bytes, zero-padded.
    void SetupKey(const void* key, int32_t size) override;
};

// Single DES, 8-byte block. Schedules of 128 bytes each: encryption, then
// decryption.
class TCipher_1DES : public TCryCipher {
public:
    TCipher_1DES();
    static const TCryCipherClass* ClassRef();
    const TCryClass& ClassType() const override;

    void EncodeBlock(const void* source, void* dest, int32_t size) override;
    void DecodeBlock(const void* source, void* dest, int32_t size) override;

protected:
    explicit TCipher_1DES(const TCipherContext& context);

    // The first min(size, 8) bytes, zero-padded; parity bits ignored.
    void SetupKey(const void* key, int32_t size) override;

    // Schedule number index (128 bytes each) in the work area.
    const uint8_t* Schedule(int index) const noexcept;
    // Builds one DES schedule per entry of plan from the given 8-byte key
    // groups of the zero-padded key (the first keyBytes bytes of key).
    struct ScheduleStep {
        int KeyGroup;  // 0 for K1, 1 for K2, 2 for K3
        bool Decode;
    };
    void SetupSchedules(const void* key, int32_t size, int32_t keyBytes, const ScheduleStep* plan,
                        int count);
};

// Double DES with an 8-byte block. Schedules: DESe(K1), DESd(K2), DESd(K1),
// DESe(K2). Every stage reads the block from source and writes it to dest, so
// apart only the last stage's result remains.
class TCipher_2DES : public TCipher_1DES {
public:
    TCipher_2DES();
    static const TCryCipherClass* ClassRef();
    const TCryClass& ClassType() const override;

    void EncodeBlock(const void* source, void* dest, int32_t size) override;
    void DecodeBlock(const void* source, void* dest, int32_t size) override;

protected:
    explicit TCipher_2DES(const TCipherContext& context);

    // The first min(size, 16) bytes, zero-padded.
    void SetupKey(const void* key, int32_t size) override;
};

// Triple DES with an 8-byte block. Schedules: DESe(K1), DESd(K2), DESe(K3),
// DESd(K3), DESe(K2), DESd(K1). Stages read source as in TCipher_2DES.
class TCipher_3DES : public TCipher_1DES {
public:
    TCipher_3DES();
    static const TCryCipherClass* ClassRef();
    const TCryClass& ClassType() const override;

    void EncodeBlock(const void* source, void* dest, int32_t size) override;
    void DecodeBlock(const void* source, void* dest, int32_t size) override;

protected:
    explicit TCipher_3DES(const TCipherContext& context);

    // The first min(size, 24) bytes, zero-padded.
    void SetupKey(const void* key, int32_t size) override;
};

// Double DES over a 16-byte block of two halves, with byte exchanges between
// the stages; keys and schedules as TCipher_2DES.
class TCipher_2DDES : public TCipher_2DES {
public:
    TCipher_2DDES();
    static const TCryCipherClass* ClassRef();
    const TCryClass& ClassType() const override;

    void EncodeBlock(const void* source, void* dest, int32_t size) override;
    void DecodeBlock(const void* source, void* dest, int32_t size) override;
};

// Triple DES over a 16-byte block of two halves, with byte exchanges between
// the stages; keys and schedules as TCipher_3DES.
class TCipher_3DDES : public TCipher_3DES {
public:
    TCipher_3DDES();
    static const TCryCipherClass* ClassRef();
    const TCryClass& ClassType() const override;

    void EncodeBlock(const void* source, void* dest, int32_t size) override;
    void DecodeBlock(const void* source, void* dest, int32_t size) override;
};

// Triple DES over a 24-byte block of three thirds, with byte exchanges
// between the stages; keys and schedules as TCipher_3DES.
class TCipher_3TDES : public TCipher_3DES {
public:
    TCipher_3TDES();
    static const TCryCipherClass* ClassRef();
    const TCryClass& ClassType() const override;

    void EncodeBlock(const void* source, void* dest, int32_t size) override;
    void DecodeBlock(const void* source, void* dest, int32_t size) override;
};

}  // namespace qrd
